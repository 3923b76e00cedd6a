// The next "stats" line of a quillonex_cli started with --json by a test:
// nothing when the program ends or stays silent for 20 s; a line that is not
// JSON fails the test and ends the wait.
#pragma once

#include <chrono>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"

namespace quillonex::testing {

inline std::optional<nlohmann::json> next_stats(ChildProcess& cli) {
  while (auto line = cli.read_line(std::chrono::seconds(20))) {
    nlohmann::json json = nlohmann::json::parse(*line, nullptr, false);
    if (json.is_discarded()) {
      ADD_FAILURE() << "not JSON: " << *line;
      return std::nullopt;
    }
    if (json.value("type", "") == "stats") return json;
  }
  return std::nullopt;
}

}  // namespace quillonex::testing
