// The relay scale benchmark's baseline: the least a forwarding server can do
// on the same run time and thread count as quillonex_relay. Two connections
// that name the same room (a 4-byte little-endian room number and a 1-byte
// role, 0 desktop / 1 phone) are paired; each gets the byte 'G', and from
// then on bytes are copied both ways through one 64 KiB buffer per
// direction, with no framing, no queue and no control messages.
#pragma once

#include <cstdint>

namespace quillonex::bench {

inline constexpr std::uint8_t kPairedSignal = 'G';

// Listens on 127.0.0.1 (any free port), prints "listening on tcp P", serves
// on the calling thread until SIGINT or SIGTERM; returns the exit code.
int run_plain_forwarder();

}  // namespace quillonex::bench
