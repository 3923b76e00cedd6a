// Process-wide logging with one target per module ("quillonex_desktop",
// "quillonex_transport::framing", ...) and a filter of the form
// "target=level,target=level" (a bare "level" sets the level of every other
// target). A directive for a target also covers its "::" children; the most
// specific directive wins. Targets no directive covers log nothing.
//
// Lines go to standard error. Thread-safe: loggers may be fetched and used
// from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/result.h"

namespace quillonex::log {

inline constexpr std::string_view kDefaultFilter = "quillonex_desktop=info,quillonex_transport=info";
inline constexpr const char* kFilterVariable = "QUILLONEX_LOG";

class LogFilter {
 public:
  // Parses a filter text; an unknown level or an empty target is an error.
  static Result<LogFilter, std::string> parse(std::string_view text);
  // The level for `target` (spdlog::level::off when nothing covers it).
  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    spdlog::level::level_enum level;
  };
  std::vector<Directive> directives_;
};

// Installs `filter` for every existing and future logger. The filter starts
// as the default filter.
void install(const LogFilter& filter);
// The filter from QUILLONEX_LOG when it is set and parses, else the default.
LogFilter filter_from_environment();

// The logger of `target`, created on first use with the installed filter.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace quillonex::log
