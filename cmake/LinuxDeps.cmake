# Libraries of the native build, all from Debian packages
# (scripts/install-deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# The browser phone's server (TLS, its certificate) and the QR code of its address.
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The Linux camera and microphone nodes (desktop/pipewire); Linux only.
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(quillonex_asio INTERFACE)
target_include_directories(quillonex_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio picks aligned_alloc/free or operator new/delete for its coroutine
# frames by a library macro that is set only when a standard header came
# before Asio's, so files that include Asio first would allocate a frame one
# way and other files free it the other (the sanitizers report the mismatch).
# One way for every file: operator new/delete.
target_compile_definitions(quillonex_asio INTERFACE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(quillonex_asio INTERFACE Threads::Threads)

find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(YUV_LIBRARY yuv REQUIRED)
add_library(quillonex_yuv INTERFACE)
target_include_directories(quillonex_yuv SYSTEM INTERFACE ${YUV_INCLUDE_DIR})
target_link_libraries(quillonex_yuv INTERFACE ${YUV_LIBRARY})

find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
find_library(STB_LIBRARY stb REQUIRED)
add_library(quillonex_stb INTERFACE)
target_include_directories(quillonex_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR})
target_link_libraries(quillonex_stb INTERFACE ${STB_LIBRARY})

find_program(CLANGXX clang++)
