/*
 * Checks the session encryption from its key material upwards: HKDF against known outputs, then
 * key parsing and derivation, then sealed envelopes. The envelope tests mostly take two ciphers
 * from derive_pair, seal with one and open with the other, so both ends of the derivation have to
 * agree. A cipher remembers what it has opened, so the order of seal and open calls within a test
 * matters. seal_raw bypasses SessionCipher to build envelopes with a chosen plaintext and counter,
 * which reaches the frame checks behind the tag.
 */
#include "transport/crypto.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "transport/e2ee_constants.h"

namespace quillonex {
namespace {

// A wrong passphrase, a changed byte and a replayed counter are all compared with this one string,
// so the tests also pin that the text does not tell these cases apart.
const std::string kAeadFailure =
    "encryption/decryption error: AEAD decryption failed (wrong room passphrase or tampered frame)";

// Two digits make one byte: "0b1f" gives 0x0b and 0x1f. Needs an even number of hex digits, as
// std::stoi throws on a pair it cannot start to read. Empty text gives an empty vector, which the
// HKDF case without salt and info uses.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return bytes;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : bytes) {
    // High half first: 0xA5 gives 'a', then '5'. The digits are lower case because the expected
    // strings are compared as text.
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

// Needs at least 64 digits: the fixed-size span covers 32 bytes without checking how many the
// vector holds.
SecretBytes secret_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  return SecretBytes(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// A view and not a copy, so the text has to outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The sequence has four different bytes with the top bit set, and the timestamp needs more than 32
// bits. A field that is cut, sign-extended or byte-swapped on one side therefore shows up in the
// round trip.
StreamFrame sample_frame(std::string_view payload = "{\"battery_percent\":80}") {
  return StreamFrame{
      .packet_type = PacketType::Telemetry,
      .flags = 0x0014,
      .sequence = 0xA1B2C3D4,
      .timestamp_us = 1'765'000'000'123'456ull,
      .payload = SharedBytes::copy_of(payload),
  };
}

// Sequence and timestamp of the outer frame stay at their defaults; the values that the tests
// compare come from the sealed inner frame. The bytes are taken by value, so a caller can pass the
// same envelope again to replay it.
StreamFrame envelope_of(ByteVector sealed) {
  return StreamFrame{.packet_type = PacketType::EncryptedEnvelope, .flags = FLAG_ENCRYPTED, .payload = SharedBytes(std::move(sealed))};
}

struct CipherPair {
  std::shared_ptr<SessionCipher> desktop;
  std::shared_ptr<SessionCipher> phone;
};

// New key pairs on each call, so sealed bytes differ from run to run and cannot be compared with
// fixed ones. The salts are separate arguments so that a test can make them disagree; derivation
// is expected to succeed even then, and the mismatch shows at the first open.
CipherPair derive_pair(std::string_view desktop_salt, std::string_view phone_salt) {
  const auto desktop_keys = generate_key_pair();
  const auto phone_keys = generate_key_pair();
  auto desktop = derive_session_keys(desktop_keys.secret, phone_keys.public_key_hex, desktop_salt, CipherSide::Desktop);
  auto phone = derive_session_keys(phone_keys.secret, desktop_keys.public_key_hex, phone_salt, CipherSide::Phone);
  EXPECT_TRUE(desktop.has_value() && phone.has_value());
  return {*desktop, *phone};
}

// ---- HKDF ------------------------------------------------------------------

struct HkdfCase {
  const char* name;
  // All in hex. The length of okm also sets how many bytes the expand step is asked for.
  std::string ikm, salt, info, prk, okm;
};

TEST(Hkdf, MatchesRfc5869Vectors) {
  const HkdfCase cases[] = {
      {"test case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"test case 3 (empty salt and info)", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Salt first, key material second. Both are plain bytes, so swapped arguments would compile
    // and give a different key.
    const SecretBytes prk = hkdf_extract(from_hex(c.salt), from_hex(c.ikm));
    EXPECT_EQ(to_hex(prk.bytes()), c.prk);
    // 84 hex digits ask for 42 bytes. That is more than one 32-byte HMAC output, so the expand
    // step has to chain a second block and use 10 bytes of it.
    std::vector<std::uint8_t> okm(c.okm.size() / 2);
    hkdf_expand(prk, from_hex(c.info), okm);
    EXPECT_EQ(to_hex(okm), c.okm);
  }
}

// HMAC-SHA-256 works on 64-byte blocks and replaces a longer key by its digest. The salt is the
// HMAC key of the extract step, so the 100-byte salt and its 32-byte SHA-256 must give the same
// result. Cutting the salt at 64 bytes would fail here.
TEST(Hkdf, SaltLongerThanHmacBlockIsHashedFirst) {
  const std::string long_salt(100, 'p');  // a 100-byte passphrase
  std::array<std::uint8_t, 32> hashed;
  crypto_hash_sha256(hashed.data(), bytes_of(long_salt).data(), long_salt.size());
  const auto ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  EXPECT_EQ(to_hex(hkdf_extract(bytes_of(long_salt), ikm).bytes()), to_hex(hkdf_extract(hashed, ikm).bytes()));
}

// ---- keys ------------------------------------------------------------------

TEST(PublicKeyHex, ParsesOnlySixtyFourHexDigits) {
  const std::string valid = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  std::string upper = valid;
  // Digits pass through toupper unchanged; only a to f differ.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Length is counted in bytes, and the strings meant for later checks are filled up to 64 of
  // them, such as 62 digits plus one two-byte character. Text is read in pairs: c3 a9 as one pair
  // is valid UTF-8 but not hex, while 'a' with c3 splits the character and gives the utf8 text.
  // The "+f" case matters because common number parsers accept a sign.
  const Case cases[] = {
      {"lower case", valid, ""},
      {"upper case", upper, ""},
      {"63 characters", valid.substr(1), "expected 64 hex chars for X25519 key, got 63"},
      {"65 characters", valid + "0", "expected 64 hex chars for X25519 key, got 65"},
      {"empty", "", "expected 64 hex chars for X25519 key, got 0"},
      {"non-hex pair", "zz" + valid.substr(2), "invalid hex digit in key"},
      {"sign in a pair", valid.substr(0, 10) + "+f" + valid.substr(12), "invalid hex digit in key"},
      {"two-byte character as a pair", valid.substr(0, 62) + "\xc3\xa9", "invalid hex digit in key"},
      {"pair that is not utf-8", "a\xff" + valid.substr(2), "invalid utf8 in key hex"},
      {"character split across pairs", "a\xc3\xa9" + valid.substr(3), "invalid utf8 in key hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = parse_public_key(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(key.has_value()) << key.error().text();
      // to_hex writes lower case, so the upper-case input is compared by its bytes and not by its
      // spelling.
      EXPECT_EQ(to_hex(*key), valid);
    } else {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().kind, TransportError::Kind::Crypto);
      EXPECT_EQ(key.error().text(), "encryption/decryption error: " + c.error);
    }
  }
}

TEST(KeyPair, FreshLowercasePublicKeyEachTime) {
  const auto first = generate_key_pair();
  const auto second = generate_key_pair();
  EXPECT_EQ(first.public_key_hex.size(), 64u);
  EXPECT_EQ(first.public_key_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Recomputing the public key from the secret shows that the two halves of the pair belong
  // together.
  EXPECT_EQ(first.public_key_hex, public_key_hex_of(first.secret));
  EXPECT_NE(first.public_key_hex, second.public_key_hex);
}

TEST(KeyDerivation, DirectLinksUseTheDefaultSaltWhenThePassphraseIsEmpty) {
  EXPECT_EQ(direct_link_salt(""), kE2eeDefaultSalt);
  // A passphrase passes through unchanged, so both devices need exactly the same bytes.
  EXPECT_EQ(direct_link_salt("open sesame"), "open sesame");
}

// RFC 7748 section 6.1 key pairs; the expected direction keys were computed
// independently (HMAC-SHA-256 of the RFC's shared secret), so this pins the
// derivation a phone application must reproduce.
TEST(KeyDerivation, MatchesIndependentlyComputedKeys) {
  const SecretBytes alice = secret_from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const std::string bob_public = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
  // Checks the curve arithmetic alone. If this fails, the cases below say nothing about the HKDF
  // part.
  EXPECT_EQ(public_key_hex_of(alice), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");

  struct Case {
    // One key per direction, both from the same shared secret and salt.
    std::string salt, desktop_to_phone, phone_to_desktop;
  };
  const Case cases[] = {
      {std::string(kE2eeDefaultSalt), "ccb69fe25b363f05cb7227889eb763fdf381bde58ece5c75f8648ca4b560da31",
       "67948f21d35d3981f7aa494cd15f8d2223834d22a4aea0a1b10303f6d2b39667"},
      {"open sesame", "449d058cc66d9265d353a76621ce5952e4282fd147c188ee8cae92c848ea6dec",
       "63fc26cce797399daba90c0181b3b0cbc973b886b142f09e430d78924d638813"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.salt);
    auto desktop = derive_session_keys(alice, bob_public, c.salt, CipherSide::Desktop);
    ASSERT_TRUE(desktop.has_value()) << desktop.error().text();
    // A phone holding the expected keys must read what the desktop seals, and the reverse.
    SessionCipher phone(secret_from_hex(c.phone_to_desktop), secret_from_hex(c.desktop_to_phone));
    // The phone's constructor took its sending key first and its receiving key second, hence
    // phone_to_desktop in front. Swapping them would make both opens below fail.
    auto to_phone = phone.open(envelope_of(*(*desktop)->seal(sample_frame())));
    ASSERT_TRUE(to_phone.has_value()) << to_phone.error().text();
    EXPECT_EQ(to_phone->payload.text(), sample_frame().payload.text());
    auto to_desktop = (*desktop)->open(envelope_of(*phone.seal(sample_frame("pong"))));
    ASSERT_TRUE(to_desktop.has_value()) << to_desktop.error().text();
    EXPECT_EQ(to_desktop->payload.text(), "pong");
  }
}

// X25519 scalars are multiples of 8, so a peer point whose order divides 8 gives zero for any
// secret of ours. The session keys would then depend on the salt alone, so the derivation has to
// return an error instead of a cipher.
TEST(KeyDerivation, RefusesPeerKeysGivingAnAllZeroSharedSecret) {
  const auto ours = generate_key_pair();
  const std::string low_order_points[] = {
      std::string(64, '0'),                                                // 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
  };
  for (const auto& point : low_order_points) {
    SCOPED_TRACE(point);
    auto cipher = derive_session_keys(ours.secret, point, kE2eeDefaultSalt, CipherSide::Desktop);
    ASSERT_FALSE(cipher.has_value());
    EXPECT_EQ(cipher.error().kind, TransportError::Kind::Crypto);
  }
}

// ---- sealing and opening ---------------------------------------------------

TEST(Envelope, RoundTripsTheCompleteInnerFrameBothWays) {
  auto [desktop, phone] = derive_pair(kE2eeDefaultSalt, kE2eeDefaultSalt);
  for (const auto& frame : {sample_frame(), sample_frame("")}) {
    auto sealed = desktop->seal(frame);
    ASSERT_TRUE(sealed.has_value());
    // 28 is the 12-byte nonce plus the 16-byte tag. Encryption adds no padding, so an empty
    // payload seals to the header size plus 28.
    EXPECT_EQ(sealed->size(), kFrameHeaderSize + frame.payload.size() + 28);
    auto opened = phone->open(envelope_of(*sealed));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    EXPECT_EQ(opened->packet_type, frame.packet_type);
    EXPECT_EQ(opened->flags, frame.flags);
    EXPECT_EQ(opened->sequence, frame.sequence);
    EXPECT_EQ(opened->timestamp_us, frame.timestamp_us);
    EXPECT_EQ(opened->payload.text(), frame.payload.text());
    // Each direction has its own key: a frame does not open on the side that sealed it.
    EXPECT_FALSE(desktop->open(envelope_of(*sealed)).has_value());
  }
  // The desktop has just failed to open envelopes with counters 1 and 2. Those failures must not
  // count as received, or the phone's first frame, with counter 1, would be refused.
  EXPECT_TRUE(desktop->open(envelope_of(*phone->seal(sample_frame()))).has_value());
}

TEST(Envelope, NonceIsZeroPrefixAndCounterFromOne) {
  auto [desktop, phone] = derive_pair(kE2eeDefaultSalt, kE2eeDefaultSalt);
  // Reports the counter that the next seal will use; asking does not use it up.
  EXPECT_EQ(desktop->next_send_counter(), 1u);
  for (std::uint64_t expected = 1; expected <= 3; ++expected) {
    auto sealed = desktop->seal(sample_frame());
    ASSERT_TRUE(sealed.has_value());
    const std::vector<std::uint8_t> nonce(sealed->begin(), sealed->begin() + 12);
    std::vector<std::uint8_t> want(12, 0);
    // Bytes 4 to 11 hold the counter with its low byte first, so the second frame has 2 in byte 4
    // and zeros elsewhere. The counter must not repeat under one key, because ChaCha20-Poly1305
    // breaks when a nonce is used twice.
    want[4] = static_cast<std::uint8_t>(expected);
    EXPECT_EQ(nonce, want);
  }
  // The phone's counter is its own.
  EXPECT_EQ(phone->next_send_counter(), 1u);
}

TEST(Envelope, AnyFlippedBitFailsToOpen) {
  auto [desktop, phone] = derive_pair(kE2eeDefaultSalt, kE2eeDefaultSalt);
  const ByteVector sealed = *desktop->seal(sample_frame());
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t mask;
  };
  // The nonce fills bytes 0 to 11, the ciphertext starts at 12 and the tag is the last 16 bytes,
  // so size - 17 is the last ciphertext byte. Mask 0x80 on byte 4 turns counter 1 into 129, which
  // is ahead of anything seen, so the tag check has to refuse it and not the replay check.
  const Case cases[] = {
      {"nonce prefix", 0, 0x01},
      {"nonce counter", 4, 0x80},
      {"first ciphertext byte", 12, 0x01},
      {"last ciphertext byte", sealed.size() - 17, 0x40},
      {"first tag byte", sealed.size() - 16, 0x01},
      {"last tag byte", sealed.size() - 1, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteVector tampered = sealed;
    tampered[c.offset] ^= c.mask;
    auto opened = phone->open(envelope_of(std::move(tampered)));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), kAeadFailure);
  }
  // Counter 1 still opens after six refusals, one of which claimed counter 129.
  EXPECT_TRUE(phone->open(envelope_of(sealed)).has_value());
}

TEST(Envelope, DifferentPassphrasesFailAtTheFirstSealedFrame) {
  // One letter apart. The key exchange itself does not reveal the difference.
  auto [desktop, phone] = derive_pair("room passphrase", "room passphrasf");
  auto opened = phone->open(envelope_of(*desktop->seal(sample_frame())));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(), kAeadFailure);
}

TEST(Envelope, ReplayedOrReorderedFramesAreRefused) {
  auto [desktop, phone] = derive_pair(kE2eeDefaultSalt, kE2eeDefaultSalt);
  std::vector<ByteVector> sealed;
  // Counters 1 to 5, sealed ahead so that the steps can deliver them out of order.
  for (int i = 0; i < 5; ++i) sealed.push_back(*phone->seal(sample_frame()));
  struct Step {
    const char* name;
    std::size_t index;  // sealed[index] carries counter index + 1
    bool opens;
  };
  // A frame opens if its counter is above the highest one opened so far. After index 2 (counter
  // 3), counter 2 is refused although it was not opened before, and counter 4 passes. Gaps are
  // allowed, late arrivals are not.
  const Step steps[] = {
      {"first", 0, true},
      {"same frame again", 0, false},
      {"a later one, skipping the second", 2, true},
      {"the skipped one arrives late", 1, false},
      {"the latest again", 2, false},
      {"the next after a refusal", 3, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto opened = desktop->open(envelope_of(sealed[step.index]));
    EXPECT_EQ(opened.has_value(), step.opens);
    if (!opened) {
      EXPECT_EQ(opened.error().text(), kAeadFailure);
    }
  }
  // A forged envelope with a high counter does not move the bar.
  ByteVector forged = sealed[4];
  // Byte 11 is the top byte of the counter, so the envelope claims 0x7F00000000000005. If that
  // were stored before the tag was checked, this one envelope would block the rest of the session.
  forged[11] = 0x7F;
  forged.back() ^= 1;
  EXPECT_FALSE(desktop->open(envelope_of(std::move(forged))).has_value());
  EXPECT_TRUE(desktop->open(envelope_of(sealed[4])).has_value());
}

// Seals arbitrary bytes as a peer could, to reach the checks after the tag.
ByteVector seal_raw(std::span<const std::uint8_t> plaintext, const std::vector<std::uint8_t>& key,
                    std::uint8_t counter) {
  // Same layout as a real envelope; the zero fill supplies the other nonce bytes.
  ByteVector sealed(kEnvelopeOverhead + plaintext.size(), 0);
  sealed[4] = counter;
  // The nonce argument points at the start of the same buffer, so the counter has to be written
  // before this call. No associated data is used.
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(sealed.data() + 12, sealed.data() + 12 + plaintext.size(),
                                                     nullptr, plaintext.data(), plaintext.size(), nullptr, 0,
                                                     nullptr, sealed.data(), key.data());
  return sealed;
}

TEST(Envelope, OpenedBytesAreCheckedAsAFrame) {
  const auto key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::span<const std::uint8_t, 32> key_bytes(key.data(), 32);
  // One key for both directions, so seal_raw's key fits whichever one the cipher opens with.
  SessionCipher cipher{SecretBytes(key_bytes), SecretBytes(key_bytes)};

  // One byte less than nonce and tag together, so it is reported as too short and not as a failed
  // tag.
  auto too_short = cipher.open(envelope_of(ByteVector(27, 0)));
  ASSERT_FALSE(too_short.has_value());
  EXPECT_EQ(too_short.error().text(), "encryption/decryption error: encrypted payload too short");

  const ByteVector valid = encode_frame(sample_frame("0123456789"));
  // Each copy spoils one thing in an otherwise valid frame, so the error text points at one check.
  ByteVector bad_magic = valid;
  bad_magic[3] = 'Y';
  ByteVector bad_type = valid;
  bad_type[5] = 41;
  ByteVector truncated = valid;
  truncated.pop_back();
  struct Case {
    const char* name;
    ByteVector plaintext;
    std::string error;  // empty: opens
  };
  const Case cases[] = {
      {"empty (a 28-byte envelope)", {}, "protocol frame error: incomplete frame header or payload"},
      {"23 bytes", ByteVector(valid.begin(), valid.begin() + 23), "protocol frame error: incomplete frame header or payload"},
      {"payload one byte short", truncated, "protocol frame error: incomplete frame header or payload"},
      {"bad magic", bad_magic, "protocol frame error: invalid frame magic bytes"},
      {"unknown type", bad_type, "protocol frame error: unknown packet type: 41"},
      {"trailing bytes", [&] { ByteVector v = valid; v.push_back(0xEE); return v; }(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c refers into the array, so the pointer difference is its index and the first case gets
    // counter 1. Copying c in the loop would break this.
    const auto counter = static_cast<std::uint8_t>(&c - cases + 1);  // rising, as a peer sends them
    auto opened = cipher.open(envelope_of(seal_raw(c.plaintext, key, counter)));
    if (c.error.empty()) {
      ASSERT_TRUE(opened.has_value()) << opened.error().text();
      // The case that opens has an extra byte after the frame: the length in the header decides
      // where the payload ends.
      EXPECT_EQ(opened->payload.text(), "0123456789");
    } else {
      ASSERT_FALSE(opened.has_value());
      // The tag was right, so the error is of kind Frame and not Crypto.
      EXPECT_EQ(opened.error().kind, TransportError::Kind::Frame);
      EXPECT_EQ(opened.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace quillonex
