# Video payloads from the phone as the decoder chain reads them: JPEG images,
# raw RGBA pictures and the parameter sets of H.264 / HEVC streams.
# The decoder's own sources are built here into a small library, so these
# targets need nothing else of the desktop (its network code is not part of
# what they exercise).
set(decoder_dir ${PROJECT_SOURCE_DIR}/desktop)
add_library(quillonex_decoder_fuzz_core STATIC
  ${decoder_dir}/video_decoder.cpp ${decoder_dir}/frame_pool.cpp ${decoder_dir}/ffmpeg_decoder.cpp
  ${decoder_dir}/openh264_decoder.cpp ${decoder_dir}/mjpeg_decoder.cpp ${decoder_dir}/decoder_stream_limits.cpp
  ${decoder_dir}/yuv_to_rgba.cpp ${decoder_dir}/yuv_to_rgba_avx2.cpp)
target_include_directories(quillonex_decoder_fuzz_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quillonex_decoder_fuzz_core PUBLIC quillonex_protocol quillonex_platform
  PkgConfig::OPENH264 PkgConfig::AVCODEC PkgConfig::TURBOJPEG)
quillonex_warnings(quillonex_decoder_fuzz_core)

quillonex_fuzz_target(decoder_jpeg_fuzz DEPS quillonex_decoder_fuzz_core)
quillonex_fuzz_target(decoder_raw_fuzz DEPS quillonex_decoder_fuzz_core)
quillonex_fuzz_target(decoder_sps_fuzz DEPS quillonex_decoder_fuzz_core)
