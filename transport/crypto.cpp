#include "transport/crypto.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sodium.h>

#include "base/endian.h"
#include "base/utf8.h"
#include "transport/e2ee_constants.h"

namespace quillonex {
namespace {

// libsodium picks its implementations and opens the random source once per
// process. It fails only when the system has no random source at all, and
// keys cannot be made without one.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// X25519 scalar clamping (RFC 7748): a multiple of the cofactor, top bit fixed.
void clamp_scalar(SecretBytes& scalar) {
  scalar.data()[0] &= 248;
  scalar.data()[31] &= 127;
  scalar.data()[31] |= 64;
}

std::optional<std::uint8_t> hex_digit_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// The frame in an opened envelope, checked as decode_frame checks it. The
// payload keeps the opened buffer (its header bytes moved out) instead of
// being copied into a second one.
Result<StreamFrame, TransportError> inner_frame_of(ByteVector plaintext) {
  if (plaintext.size() < kFrameHeaderSize) return unexpected(TransportError::frame(FrameError::incomplete()));
  auto header = parse_frame_header(std::span(plaintext).first<kFrameHeaderSize>());
  if (!header) return unexpected(TransportError::frame(std::move(header).error()));
  if (plaintext.size() - kFrameHeaderSize < header->payload_length) {
    return unexpected(TransportError::frame(FrameError::incomplete()));
  }
  plaintext.erase(plaintext.begin(), plaintext.begin() + kFrameHeaderSize);
  plaintext.resize(header->payload_length);  // bytes beyond the frame are ignored
  return StreamFrame{
      .version = kProtocolVersion,
      .packet_type = header->packet_type,
      .flags = header->flags,
      .sequence = header->sequence,
      .timestamp_us = header->timestamp_us,
      .payload = SharedBytes(std::move(plaintext)),
  };
}

}  // namespace

// ---- SecretBytes -----------------------------------------------------------

SecretBytes::SecretBytes(std::span<const std::uint8_t, 32> bytes) { std::memcpy(bytes_.data(), bytes.data(), 32); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    other.wipe();
  }
  return *this;
}

void SecretBytes::wipe() { sodium_memzero(bytes_.data(), bytes_.size()); }

// ---- keys ------------------------------------------------------------------

EphemeralKeyPair generate_key_pair() {
  ensure_sodium();
  EphemeralKeyPair pair;
  randombytes_buf(pair.secret.data(), kX25519KeySize);
  pair.public_key_hex = public_key_hex_of(pair.secret);
  return pair;
}

std::string public_key_hex_of(const SecretBytes& secret) {
  ensure_sodium();
  SecretBytes scalar(secret.bytes());
  clamp_scalar(scalar);
  PublicKey public_key;
  crypto_scalarmult_curve25519_base(public_key.data(), scalar.data());
  std::array<char, kPublicKeyHexLength + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), public_key.data(), public_key.size());
  return std::string(hex.data(), kPublicKeyHexLength);
}

Result<PublicKey, TransportError> parse_public_key(std::string_view hex) {
  if (hex.size() != kPublicKeyHexLength) {
    return unexpected(
        TransportError::crypto("expected 64 hex chars for X25519 key, got " + std::to_string(hex.size())));
  }
  PublicKey key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto high_char = static_cast<std::uint8_t>(hex[2 * i]);
    const auto low_char = static_cast<std::uint8_t>(hex[2 * i + 1]);
    // Each pair of characters, read on its own, must be valid UTF-8 (two
    // ASCII characters or one two-byte sequence) before it is read as hex.
    if (!is_valid_utf8(hex.substr(2 * i, 2))) return unexpected(TransportError::crypto("invalid utf8 in key hex"));
    const auto high = hex_digit_value(high_char);
    const auto low = hex_digit_value(low_char);
    if (!high || !low) return unexpected(TransportError::crypto("invalid hex digit in key"));
    key[i] = static_cast<std::uint8_t>(*high << 4 | *low);
  }
  return key;
}

std::string_view direct_link_salt(std::string_view passphrase) {
  return passphrase.empty() ? kE2eeDefaultSalt : passphrase;
}

// ---- HKDF-SHA-256 ----------------------------------------------------------

SecretBytes hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key_material) {
  ensure_sodium();
  // libsodium's HMAC hashes a key longer than the block size, as HMAC prescribes.
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, salt.data(), salt.size());
  crypto_auth_hmacsha256_update(&state, input_key_material.data(), input_key_material.size());
  SecretBytes prk;
  crypto_auth_hmacsha256_final(&state, prk.data());
  sodium_memzero(&state, sizeof state);
  return prk;
}

void hkdf_expand(const SecretBytes& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  ensure_sodium();
  constexpr std::size_t kBlockSize = crypto_auth_hmacsha256_BYTES;
  std::array<std::uint8_t, kBlockSize> block{};  // T(i); T(0) is empty
  std::size_t previous_size = 0;
  std::uint8_t counter = 1;
  for (std::size_t offset = 0; offset < out.size(); offset += kBlockSize, ++counter) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.data(), kX25519KeySize);
    crypto_auth_hmacsha256_update(&state, block.data(), previous_size);
    crypto_auth_hmacsha256_update(&state, info.data(), info.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    previous_size = kBlockSize;
    std::memcpy(out.data() + offset, block.data(), std::min(kBlockSize, out.size() - offset));
  }
  sodium_memzero(block.data(), block.size());
}

Result<std::shared_ptr<SessionCipher>, TransportError> derive_session_keys(const SecretBytes& our_secret,
                                                                           std::string_view peer_public_key_hex,
                                                                           std::string_view salt, CipherSide side) {
  ensure_sodium();
  auto peer_key = parse_public_key(peer_public_key_hex);
  if (!peer_key) return unexpected(std::move(peer_key).error());

  SecretBytes scalar(our_secret.bytes());
  clamp_scalar(scalar);
  SecretBytes shared_secret;
  // libsodium refuses (returns -1) when the result is all zeros: a low-order
  // peer key would make the "shared" secret known to everybody.
  if (crypto_scalarmult_curve25519(shared_secret.data(), scalar.data(), peer_key->data()) != 0) {
    return unexpected(TransportError::crypto("peer key gives an all-zero X25519 shared secret"));
  }

  const SecretBytes prk = hkdf_extract(as_bytes(salt), shared_secret.bytes());
  SecretBytes desktop_to_phone;
  SecretBytes phone_to_desktop;
  hkdf_expand(prk, as_bytes(kDesktopToPhoneLabel), std::span(desktop_to_phone.data(), kX25519KeySize));
  hkdf_expand(prk, as_bytes(kPhoneToDesktopLabel), std::span(phone_to_desktop.data(), kX25519KeySize));
  if (side == CipherSide::Desktop) {
    return std::make_shared<SessionCipher>(std::move(desktop_to_phone), std::move(phone_to_desktop));
  }
  return std::make_shared<SessionCipher>(std::move(phone_to_desktop), std::move(desktop_to_phone));
}

// ---- sealing and opening ---------------------------------------------------

Result<ByteVector, TransportError> SessionCipher::seal(const StreamFrame& inner) {
  const std::size_t inner_size = kFrameHeaderSize + inner.payload.size();
  if (inner_size > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return unexpected(TransportError::crypto("AEAD encrypt failed: message too long"));
  }
  std::array<std::uint8_t, kEnvelopeNonceSize> nonce{};
  store_le<std::uint64_t>(nonce.data() + 4, send_counter_.fetch_add(1, std::memory_order_relaxed));
  std::array<std::uint8_t, kFrameHeaderSize> header;
  write_frame_header(inner, header);

  // One allocation: nonce, then the plaintext frame that is sealed in place,
  // then room for the tag. Appending avoids a zero fill of the payload bytes.
  ByteVector out;
  out.reserve(kEnvelopeOverhead + inner_size);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), inner.payload.data(), inner.payload.data() + inner.payload.size());
  out.resize(out.size() + kEnvelopeTagSize);

  std::uint8_t* text = out.data() + kEnvelopeNonceSize;
  if (crypto_aead_chacha20poly1305_ietf_encrypt_detached(text, text + inner_size, nullptr, text, inner_size, nullptr,
                                                         0, nullptr, nonce.data(), send_key_.data()) != 0) {
    return unexpected(TransportError::crypto("AEAD encrypt failed: libsodium refused the message"));
  }
  return out;
}

Result<StreamFrame, TransportError> SessionCipher::open(const StreamFrame& envelope) {
  const std::span<const std::uint8_t> payload = envelope.payload.span();
  if (payload.size() < kEnvelopeOverhead) return unexpected(TransportError::crypto("encrypted payload too short"));
  const auto nonce = payload.first<kEnvelopeNonceSize>();
  const auto ciphertext = payload.subspan(kEnvelopeNonceSize, payload.size() - kEnvelopeOverhead);
  const auto tag = payload.last<kEnvelopeTagSize>();
  const auto failed = [] {
    return unexpected(TransportError::crypto("AEAD decryption failed (wrong room passphrase or tampered frame)"));
  };

  // A frame seen before (or overtaken by a later one) is refused before any
  // work; the counter only advances once the tag has verified, so forged
  // envelopes cannot push it ahead.
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < 8; ++i) counter |= std::uint64_t{nonce[4 + i]} << (8 * i);
  if (counter <= last_recv_counter_) return failed();

  // libsodium verifies the tag in constant time before it decrypts anything.
  ByteVector plaintext(ciphertext.begin(), ciphertext.end());
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(plaintext.data(), nullptr, plaintext.data(),
                                                         plaintext.size(), tag.data(), nullptr, 0, nonce.data(),
                                                         recv_key_.data()) != 0) {
    return failed();
  }
  last_recv_counter_ = counter;
  return inner_frame_of(std::move(plaintext));
}

}  // namespace quillonex
