// Text forms the browser phone's pieces show or send: base64 (WebSocket
// keys, the public key's hash) and a certificate's SHA-256 fingerprint as
// browsers show it ("AB:CD:...", 32 pairs). Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <openssl/x509.h>

namespace quillonex {

std::string base64_text(std::span<const std::uint8_t> bytes);

// Empty when the digest cannot be taken.
std::string certificate_fingerprint(const X509* certificate);

}  // namespace quillonex
