# Discovery beacons and the adb device list: both come from outside.
quillonex_fuzz_target(beacon_fuzz DEPS quillonex_transport)
quillonex_fuzz_target(device_list_fuzz DEPS quillonex_transport)
