# Libraries of the mingw-w64 build, under the same target names as the
# native build (cmake/LinuxDeps.cmake) so that module CMakeLists never branch
# on the platform.
#
# Compiled libraries come from the static prefix that scripts/windows-deps.sh
# builds from Debian's sources; pass it as QUILLONEX_WINDOWS_DEPS. Without it
# only the portable modules, the Win32 platform layer and the virtual camera
# are built (QUILLONEX_WINDOWS_RECEIVER is then OFF).
#
# Header-only libraries come from the host's Debian packages through a shim
# folder that exposes only them (never the whole of /usr/include, whose glibc
# headers would shadow mingw's).
set(QUILLONEX_WINDOWS_DEPS "" CACHE PATH "Prefix built by scripts/windows-deps.sh")

set(shim ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${shim})
foreach(entry nlohmann asio asio.hpp CLI spdlog fmt)
  if(EXISTS /usr/include/${entry} AND NOT EXISTS ${shim}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${shim}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${shim})
add_library(quillonex_asio INTERFACE)
target_include_directories(quillonex_asio SYSTEM INTERFACE ${shim})
# Asio brings in <windows.h> wherever it is used: without GDI, whose
# function-name macros (DeviceCapabilities, ...) would rename portable names,
# and without min/max; for Windows 10 and later (the compiler's own default,
# stated because Asio looks for it before any system header sets it).
target_compile_definitions(quillonex_asio INTERFACE ASIO_NO_DEPRECATED WIN32_LEAN_AND_MEAN NOGDI NOMINMAX _WIN32_WINNT=0x0A00)
target_link_libraries(quillonex_asio INTERFACE ws2_32 mswsock)

# spdlog and fmt header-only: Debian's spdlog is configured for an external
# fmt, which here is compiled into every user from its headers.
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${shim})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${shim})
add_library(Threads::Threads INTERFACE IMPORTED)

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

if(NOT QUILLONEX_WINDOWS_DEPS)
  set(QUILLONEX_WINDOWS_RECEIVER OFF)
  return()
endif()
if(NOT EXISTS ${QUILLONEX_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "QUILLONEX_WINDOWS_DEPS (${QUILLONEX_WINDOWS_DEPS}) is not a prefix completed by scripts/windows-deps.sh")
endif()
set(QUILLONEX_WINDOWS_RECEIVER ON)
set(deps ${QUILLONEX_WINDOWS_DEPS})

# quillonex_windows_library(<target> LIBS <archive names> [SYSTEM <system libraries>]
#                           [INCLUDES <folders>] [DEFINES <definitions>] [DEPS <targets>])
# One imported target over static archives of the prefix.
function(quillonex_windows_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;SYSTEM;INCLUDES;DEFINES;DEPS" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(archives)
  foreach(lib ${ARG_LIBS})
    set(archive ${deps}/lib/lib${lib}.a)
    if(NOT EXISTS ${archive})
      message(FATAL_ERROR "${archive} is missing from the Windows prefix")
    endif()
    list(APPEND archives ${archive})
  endforeach()
  set(includes ${deps}/include)
  foreach(folder ${ARG_INCLUDES})
    list(APPEND includes ${deps}/include/${folder})
  endforeach()
  target_include_directories(${target} SYSTEM INTERFACE ${includes})
  target_compile_definitions(${target} INTERFACE ${ARG_DEFINES})
  target_link_libraries(${target} INTERFACE ${archives} ${ARG_DEPS} ${ARG_SYSTEM})
endfunction()

add_library(OpenGL::GL INTERFACE IMPORTED)
target_link_libraries(OpenGL::GL INTERFACE opengl32)

# The program keeps its own main(); SDL's WinMain wrapper is not linked.
quillonex_windows_library(SDL2::SDL2 LIBS SDL2 INCLUDES SDL2 DEFINES SDL_MAIN_HANDLED
  SYSTEM kernel32 user32 gdi32 winmm imm32 ole32 oleaut32 version uuid advapi32 setupapi shell32)
quillonex_windows_library(PkgConfig::IMGUI LIBS imgui INCLUDES imgui DEPS SDL2::SDL2 OpenGL::GL)
quillonex_windows_library(PkgConfig::SODIUM LIBS sodium DEFINES SODIUM_STATIC SYSTEM pthread advapi32)
quillonex_windows_library(PkgConfig::OPENH264 LIBS openh264)
quillonex_windows_library(PkgConfig::TURBOJPEG LIBS turbojpeg)
quillonex_windows_library(PkgConfig::AVCODEC LIBS avcodec swscale avutil SYSTEM bcrypt user32)
quillonex_windows_library(quillonex_stb LIBS stb INCLUDES stb)
quillonex_windows_library(OpenSSL::Crypto LIBS crypto SYSTEM ws2_32 crypt32 bcrypt advapi32 user32)
quillonex_windows_library(OpenSSL::SSL LIBS ssl DEPS OpenSSL::Crypto)
quillonex_windows_library(PkgConfig::QRENCODE LIBS qrencode)

