# Phone records, camera commands and raw RGBA payloads from outside input.
# Records up to a few MiB, past the record size limit, and nesting past the
# depth limit.
quillonex_fuzz_target(records_fuzz DEPS quillonex_protocol
  ARGS -max_len=4194304
  SEEDS "deep={\"device_name\":*1+{\"a\":*40+1+}*41"
        "oversized={\"device_name\":\"+x*300000+\"}")
quillonex_fuzz_target(commands_fuzz DEPS quillonex_protocol)
