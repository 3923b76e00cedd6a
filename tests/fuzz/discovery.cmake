# Discovery beacons and the adb device list: both come from outside. The
# parsers' own sources are compiled in, not the whole transport library (its
# coroutine code needs a newer clang than the fuzz build may have).
quillonex_fuzz_target(beacon_fuzz DEPS quillonex_protocol)
target_sources(beacon_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/transport/discovery_beacon.cpp)
quillonex_fuzz_target(device_list_fuzz DEPS quillonex_protocol quillonex_platform)
target_sources(device_list_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/transport/adb.cpp
                                        ${PROJECT_SOURCE_DIR}/transport/transport_error.cpp)
