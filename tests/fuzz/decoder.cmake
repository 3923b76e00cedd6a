# Video payloads from the phone as the decoder chain reads them: JPEG images,
# raw RGBA pictures and the parameter sets of H.264 / HEVC streams. The
# targets link the decode stage alone; nothing of the network is exercised.
quillonex_fuzz_target(decoder_jpeg_fuzz DEPS quillonex_desktop_decode)
quillonex_fuzz_target(decoder_raw_fuzz DEPS quillonex_desktop_decode)
quillonex_fuzz_target(decoder_sps_fuzz DEPS quillonex_desktop_decode)
