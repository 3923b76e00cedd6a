# Libraries of the mingw-w64 build. Header-only libraries come from the host's
# Debian packages through a shim folder that exposes only them (never the
# whole of /usr/include, whose glibc headers would shadow mingw's).
set(shim ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${shim})
foreach(entry nlohmann asio asio.hpp)
  if(EXISTS /usr/include/${entry} AND NOT EXISTS ${shim}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${shim}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${shim})
add_library(quillonex_asio INTERFACE)
target_include_directories(quillonex_asio SYSTEM INTERFACE ${shim})
target_link_libraries(quillonex_asio INTERFACE ws2_32 mswsock)

# GoogleTest built from the source Debian ships in libgtest-dev.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Recent GoogleTest sources define these aliases themselves.
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gmock ALIAS gmock)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
