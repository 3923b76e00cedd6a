quillonex_fuzz_target(frame_fuzz DEPS quillonex_protocol)
# Hello records up to a few MiB, past the handshake record limit, and
# nesting past the depth limit.
quillonex_fuzz_target(hello_fuzz DEPS quillonex_protocol
  ARGS -max_len=4194304
  SEEDS "deep={\"client_name\":+{\"a\":*40+1+}*41"
        "oversized={\"client_name\":\"+x*70000+\",\"role\":\"phone\",\"public_key_hex\":\"\",\"supports_e2ee\":false}")
