#include "transport/transport_error.h"

namespace quillonex {

std::string TransportError::text() const {
  switch (kind) {
    case Kind::Io: return "I/O error: " + detail;
    case Kind::Frame: return "protocol frame error: " + frame_error.text();
    case Kind::Crypto: return "encryption/decryption error: " + detail;
    case Kind::Handshake: return "handshake failed: " + detail;
    case Kind::Adb: return "ADB error: " + detail;
    case Kind::Relay: return "relay error: " + detail;
    case Kind::ConnectionClosed: return "connection closed";
  }
  return "transport error";
}

}  // namespace quillonex
