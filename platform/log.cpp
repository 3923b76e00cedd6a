/*
 * Parses filter text into directives and applies them to named loggers that share one sink. A
 * single registry holds the filter in force and every logger handed out so far. Both get() and
 * install() work under its mutex, so a logger ends up with the installed level whichever of the
 * two runs first.
 */
#include "platform/log.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace quillonex::log {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off},
  };
  std::string lower(text);
  // Levels match in any letter case. The cast to unsigned char is needed because std::tolower is
  // undefined for negative values.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, level] : kLevels) {
    if (name == lower) return level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Matches whole "::" segments, not bare prefixes: "a" covers "a" and "a::b" but not "ab".
bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  if (target.substr(0, directive_target.size()) != directive_target) return false;
  return target.size() == directive_target.size() || target.substr(directive_target.size(), 2) == "::";
}

// The registry of our loggers: one sink, one filter.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::sink> sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  // Dereferenced without a check, so kDefaultFilter must stay a text that parses.
  LogFilter filter = *LogFilter::parse(kDefaultFilter);
};

// Built on first use, so loggers can be fetched during static initialisation; the language makes
// that construction thread-safe.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

Result<LogFilter, std::string> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Stray commas are harmless. Text with no items at all yields a filter without directives,
    // which turns every target off.
    if (item.empty()) continue;
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) return unexpected("unknown log level `" + std::string(item) + "`");
      // The empty target covers everything but has length 0, so a named directive that also covers
      // the target beats it.
      filter.directives_.push_back({"", *level});
      continue;
    }
    const auto target = trim(item.substr(0, equals));
    auto level = parse_level(trim(item.substr(equals + 1)));
    if (target.empty()) return unexpected(std::string("empty log target"));
    if (!level) return unexpected("unknown log level in `" + std::string(item) + "`");
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    // The longest covering target wins, and >= lets the later of two equals win: "a=info,a=debug"
    // gives debug.
    if (covers(directive.target, target) && (!best || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  return best ? best->level : spdlog::level::off;
}

void install(const LogFilter& filter) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = filter;
  for (auto& [target, logger] : r.loggers) logger->set_level(filter.level_for(target));
}

LogFilter filter_from_environment() {
  if (const char* text = std::getenv(kFilterVariable)) {
    // A variable that is set but empty parses successfully, so it silences all logging instead of
    // selecting the default.
    if (auto parsed = LogFilter::parse(text)) return *parsed;
  }
  return *LogFilter::parse(kDefaultFilter);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The transparent std::less<> comparator lets the map be searched by string_view without
  // building a string.
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
  // Set before the lock is released, so a concurrent install() either supplied this filter or will
  // find the logger in the map.
  logger->set_level(r.filter.level_for(target));
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace quillonex::log
