// Sealing and opening envelopes beside libsodium's bare AEAD calls on the
// same bytes, for 64 KiB and 1 MiB frames. The difference is our envelope's
// own cost: the output allocation, the header, the payload copy and, when
// opening, the inner frame's decode.
//
//   build/bench/crypto_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sodium.h>

#include "transport/crypto.h"

namespace quillonex {
namespace {

// The bytes count up from the seed: seed 1 gives 1 to 32, seed 2 gives 2 to 33. Equal seeds give
// equal keys, which is how the bare libsodium calls can use the key a SessionCipher was built
// with.
SecretBytes fixed_key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
  return SecretBytes(bytes);
}

// The payload follows a fixed pattern and the sequence and timestamp are constants, so for a given
// size each benchmark works on identical frame bytes.
StreamFrame video_frame(std::size_t payload_size) {
  ByteVector payload(payload_size);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
  // Copied, not moved: GCC 12 at -O3 takes the moved-from vector's release
  // for a free of a non-heap pointer (a false -Wfree-nonheap-object).
  return StreamFrame{.packet_type = PacketType::VideoFrame, .flags = FLAG_KEYFRAME, .sequence = 1,
                     .timestamp_us = 1, .payload = SharedBytes::copy_of(payload)};
}

// Desktop side seals, phone side opens (same keys, reversed).
struct CipherPair {
  // The argument order matters: the first key is the one desktop seals with, as BM_BareDecrypt
  // shows by opening desktop's output with fixed_key(1). Phone takes the same two keys swapped, or
  // its open() would fail.
  SessionCipher desktop{fixed_key(1), fixed_key(2)};
  SessionCipher phone{fixed_key(2), fixed_key(1)};
};

const std::array<std::uint8_t, 12> kNonce = {0, 0, 0, 0, 1};

void BM_SealFrame(benchmark::State& state) {
  CipherPair ciphers;
  const StreamFrame frame = video_frame(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The sealed result is created and destroyed within each iteration, so its allocation and
    // release are part of the measured time.
    auto sealed = ciphers.desktop.seal(frame);
    benchmark::DoNotOptimize(sealed);
  }
  // Only the payload size is counted, 65,536 bytes per iteration for the small frame, not the
  // header or tag. The other benchmarks count the same way, so their rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_BareEncrypt(benchmark::State& state) {
  const SecretBytes key = fixed_key(1);
  // The plaintext is the encoded frame, header included, because those are the bytes that seal()
  // has to encrypt as well.
  const ByteVector plaintext = encode_frame(video_frame(static_cast<std::size_t>(state.range(0))));
  ByteVector ciphertext(plaintext.size());
  std::array<std::uint8_t, 16> tag;
  for (auto _ : state) {
    // Output and tag go to buffers made before the loop, so this measures the cipher without any
    // allocation.
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(ciphertext.data(), tag.data(), nullptr, plaintext.data(),
                                                       plaintext.size(), nullptr, 0, nullptr, kNonce.data(),
                                                       key.data());
    benchmark::DoNotOptimize(ciphertext.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenEnvelope(benchmark::State& state) {
  CipherPair ciphers;
  // Sealing happens once, outside the timing. The loop then opens this same envelope again and
  // again, so it depends on open() accepting a repeat.
  const StreamFrame envelope{.packet_type = PacketType::EncryptedEnvelope, .flags = FLAG_ENCRYPTED,
                             .payload = SharedBytes(*ciphers.desktop.seal(video_frame(static_cast<std::size_t>(state.range(0)))))};
  for (auto _ : state) {
    auto opened = ciphers.phone.open(envelope);
    if (!opened) state.SkipWithError("envelope did not open");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_BareDecrypt(benchmark::State& state) {
  CipherPair ciphers;
  const ByteVector sealed = *ciphers.desktop.seal(video_frame(static_cast<std::size_t>(state.range(0))));
  const SecretBytes key = fixed_key(1);
  // The call below reads the nonce at offset 0, the ciphertext at 12 and the 16-byte tag right
  // after the text, so kEnvelopeOverhead has to cover nonce and tag together.
  const std::size_t text_size = sealed.size() - kEnvelopeOverhead;
  ByteVector plaintext(text_size);
  for (auto _ : state) {
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(plaintext.data(), nullptr, sealed.data() + 12, text_size,
                                                           sealed.data() + 12 + text_size, nullptr, 0,
                                                           sealed.data(), key.data()) != 0) {
      state.SkipWithError("tag did not verify");
    }
    benchmark::DoNotOptimize(plaintext.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t k64KiB = 64 << 10;
constexpr std::int64_t k1MiB = 1 << 20;

BENCHMARK(BM_SealFrame)->Arg(k64KiB)->Arg(k1MiB);
BENCHMARK(BM_BareEncrypt)->Arg(k64KiB)->Arg(k1MiB);
BENCHMARK(BM_OpenEnvelope)->Arg(k64KiB)->Arg(k1MiB);
BENCHMARK(BM_BareDecrypt)->Arg(k64KiB)->Arg(k1MiB);

}  // namespace
}  // namespace quillonex

BENCHMARK_MAIN();
