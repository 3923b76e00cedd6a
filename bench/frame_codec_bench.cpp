// Frame codec throughput: encode_frame and decode_frame of a 1 MiB video
// frame and of small control frames, beside a plain memcpy of the same size
// (the floor any codec that copies the payload once can reach).
//   build/bench/frame_codec_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstring>

#include "protocol/frame.h"
#include "protocol/hello.h"

namespace quillonex {
namespace {

StreamFrame frame_of_size(std::size_t size) {
  ByteVector payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 131);
  return StreamFrame{.packet_type = PacketType::VideoFrame, .flags = FLAG_KEYFRAME, .sequence = 7,
                     .timestamp_us = 1'700'000'000'000'000, .payload = SharedBytes(std::move(payload))};
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) + kFrameHeaderSize;
  ByteVector source(size, 0x5A);
  ByteVector destination(size);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), size);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_EncodeFrame(benchmark::State& state) {
  const StreamFrame frame = frame_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ByteVector bytes = encode_frame(frame);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (frame.payload.size() + kFrameHeaderSize)));
}

void BM_DecodeFrame(benchmark::State& state) {
  const ByteVector bytes = encode_frame(frame_of_size(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto frame = decode_frame(bytes);
    benchmark::DoNotOptimize(frame->payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_PingRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    const ByteVector bytes = encode_frame(ping_frame(1'700'000'000'000'000, 3));
    auto frame = decode_frame(bytes);
    benchmark::DoNotOptimize(pong_round_trip_ms(frame->payload, 1'700'000'000'025'000));
  }
}

// 1 MiB video frame and a 64-byte control payload.
BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(64);
BENCHMARK(BM_EncodeFrame)->Arg(1 << 20)->Arg(64);
BENCHMARK(BM_DecodeFrame)->Arg(1 << 20)->Arg(64);
BENCHMARK(BM_PingRoundTrip);

}  // namespace
}  // namespace quillonex

BENCHMARK_MAIN();
