// Names for the system objects a test creates (shared memory, events,
// single-instance claims): unique to this run, so tests running at the same
// time on one machine, and a receiver that is running, never meet.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace quillonex::test_support {

// "<prefix>_<test name>_<random>_<counter>": the current test's name (when a
// test runs) with everything but letters and digits made '_', a random
// number drawn once per process and a per-process counter. Fits the name
// rules of POSIX shared memory and semaphores and of Win32 kernel objects.
inline std::string unique_object_name(std::string_view prefix) {
  static const std::uint64_t process_tag = [] {
    std::random_device device;
    const auto clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (std::uint64_t{device()} << 32 ^ device()) ^ clock;
  }();
  static std::atomic<std::uint32_t> counter{0};
  std::string name(prefix);
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name += '_';
    for (char c : std::string(test->name())) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  name += '_' + std::to_string(process_tag % 1'000'000'000'000ull) + '_' + std::to_string(counter++);
  return name;
}

}  // namespace quillonex::test_support
