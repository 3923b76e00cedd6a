# The relay's records from outside input: RelayControl payloads and UDP punch datagrams.
quillonex_fuzz_target(relay_message_fuzz DEPS quillonex_protocol)
quillonex_fuzz_target(punch_packet_fuzz DEPS quillonex_protocol)
