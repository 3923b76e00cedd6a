# Phone records, camera commands and raw RGBA payloads from outside input.
quillonex_fuzz_target(records_fuzz DEPS quillonex_protocol)
quillonex_fuzz_target(commands_fuzz DEPS quillonex_protocol)
