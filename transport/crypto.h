// End-to-end encryption of a link: key agreement, key derivation and the
// sealing of frames into EncryptedEnvelope payloads.
//
// Key agreement: each end draws an ephemeral X25519 key pair per connection
// attempt and sends the public key in its hello. Both compute the shared
// secret; HKDF-SHA-256 (salt = passphrase-derived text, info = direction
// label) gives one 32-byte key per direction. The desktop seals with the
// desktop->phone key and opens with the phone->desktop key; the phone the
// other way round.
//
// Envelope payload (after the envelope frame's own 24-byte header):
//
//   offset  size  field
//   0       4     nonce prefix, zero
//   4       8     nonce counter, little-endian (the sender's send counter)
//   12      n     ChaCha20 ciphertext of the complete inner frame (header + payload)
//   12+n    16    Poly1305 tag (RFC 8439 AEAD, empty associated data)
//
// Secrets (ephemeral secrets, shared secrets, PRKs, session keys) live in
// SecretBytes, which wipes itself when it ends; nothing here logs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "protocol/frame.h"
#include "base/result.h"
#include "transport/frame_cipher.h"
#include "transport/transport_error.h"

namespace quillonex {

inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kPublicKeyHexLength = 2 * kX25519KeySize;
inline constexpr std::size_t kEnvelopeNonceSize = 12;
inline constexpr std::size_t kEnvelopeTagSize = 16;
inline constexpr std::size_t kEnvelopeOverhead = kEnvelopeNonceSize + kEnvelopeTagSize;

using PublicKey = std::array<std::uint8_t, kX25519KeySize>;

// 32 secret bytes, overwritten with zeros when the object ends or is moved from.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t, 32> bytes);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  void wipe();
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<const std::uint8_t, 32> bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

// One end's ephemeral key pair; the secret wipes itself when the pair ends.
struct EphemeralKeyPair {
  SecretBytes secret;          // 32 random bytes (clamped when used)
  std::string public_key_hex;  // 64 lowercase hex digits
};

// Draws a new pair from the system's cryptographic random generator.
EphemeralKeyPair generate_key_pair();
// The X25519 public key of `secret` (clamped first) as 64 lowercase hex digits.
std::string public_key_hex_of(const SecretBytes& secret);

// The peer's 32-byte public key from its hex text (either letter case), or a
// Crypto error: "expected 64 hex chars for X25519 key, got {length}",
// "invalid utf8 in key hex" or "invalid hex digit in key".
Result<PublicKey, TransportError> parse_public_key(std::string_view hex);

// HKDF salt of the direct Wi-Fi and Wi-Fi server paths: the passphrase, or
// the shared default salt when it is empty.
std::string_view direct_link_salt(std::string_view passphrase);

// HKDF-SHA-256 (RFC 5869) over HMAC-SHA-256. Extract returns the PRK; a salt
// longer than the 64-byte HMAC block is hashed first, as HMAC prescribes.
SecretBytes hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key_material);
// Fills `out` (at most 255 * 32 bytes) with the HKDF output for `info`.
void hkdf_expand(const SecretBytes& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

// The per-link cipher, shared (through a shared_ptr) by the link's reader and
// writer task: `seal` runs on the writer, `open` on the reader. The keys are
// read-only after construction; the send counter is one atomic, advanced by a
// single fetch-and-add per sealed frame, so no nonce repeats under a key.
class SessionCipher final : public FrameCipher {
 public:
  SessionCipher(SecretBytes send_key, SecretBytes recv_key)
      : send_key_(std::move(send_key)), recv_key_(std::move(recv_key)) {}

  // Envelope payload of encode_frame(inner): one allocation, sealed in place.
  Result<ByteVector, TransportError> seal(const StreamFrame& inner) override;
  // The inner frame of an envelope frame; Crypto when the payload is short or
  // the tag does not verify, Frame when the opened bytes are no valid frame.
  // The peer's counters must rise: an envelope whose nonce counter is not
  // above the last one that verified (a replayed or reordered frame) fails
  // like a tampered one. Runs on the link's reader only.
  Result<StreamFrame, TransportError> open(const StreamFrame& envelope) override;

  // The counter value the next sealed frame will carry (starts at 1).
  std::uint64_t next_send_counter() const { return send_counter_.load(std::memory_order_relaxed); }

 private:
  SecretBytes send_key_;
  SecretBytes recv_key_;
  std::atomic<std::uint64_t> send_counter_{1};
  std::uint64_t last_recv_counter_ = 0;  // the reader's; the peer's counters start at 1
};

enum class CipherSide { Desktop, Phone };

// X25519 with our secret and the peer's key, then HKDF with `salt`; `side`
// decides which direction key seals. Refuses, with a Crypto error, a peer key
// that makes the shared secret all zeros (a low-order point, whose "secret"
// anyone can compute). The shared secret and PRK are wiped before returning;
// `our_secret` is the caller's to wipe (it ends with the handshake).
Result<std::shared_ptr<SessionCipher>, TransportError> derive_session_keys(const SecretBytes& our_secret,
                                                                           std::string_view peer_public_key_hex,
                                                                           std::string_view salt, CipherSide side);

inline Result<ByteVector, TransportError> seal_frame(SessionCipher& cipher, const StreamFrame& inner) {
  return cipher.seal(inner);
}
inline Result<StreamFrame, TransportError> open_envelope(SessionCipher& cipher, const StreamFrame& envelope) {
  return cipher.open(envelope);
}

}  // namespace quillonex
