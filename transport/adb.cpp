#include "transport/adb.h"

#include <algorithm>
#include <system_error>

#include "base/utf8.h"
#include "platform/log.h"
#include "platform/process.h"

namespace quillonex {
namespace {

constexpr std::string_view kHeader = "List of devices attached";
constexpr std::string_view kWhitespace = " \t\r\n\v\f";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  for (;;) {
    const auto start = line.find_first_not_of(kWhitespace);
    if (start == std::string_view::npos) return words;
    line.remove_prefix(start);
    const auto end = line.find_first_of(kWhitespace);
    words.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return words;
    line.remove_prefix(end);
  }
}

std::string time_limit_text(const AdbTool& tool) {
  log::get("quillonex_transport")->warn("adb gave no answer within its time limit and was stopped");
  return "no answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(tool.time_limit).count()) +
         " s (stopped)";
}

}  // namespace

std::optional<std::filesystem::path> find_adb(const platform::EnvironmentLookup& lookup) {
  for (const auto& candidate : platform::adb_candidates(lookup)) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_adb() { return find_adb(platform::environment_variable); }

std::vector<UsbPhone> parse_device_list(std::string_view output) {
  const std::string text = utf8_lossy(output);
  std::vector<UsbPhone> phones;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.empty() || line.front() == '*' || line == kHeader) continue;
    const auto words = words_of(line);
    if (words.size() < 2) continue;
    UsbPhone phone{std::string(words[0]), std::string(words[1]), std::nullopt, std::nullopt};
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (words[i].starts_with("model:")) {
        std::string model(words[i].substr(6));
        std::replace(model.begin(), model.end(), '_', ' ');
        phone.model = std::move(model);
      } else if (words[i].starts_with("product:")) {
        phone.product = std::string(words[i].substr(8));
      }
    }
    phones.push_back(std::move(phone));
  }
  return phones;
}

Result<std::vector<UsbPhone>, TransportError> list_usb_phones(const AdbTool& tool) {
  if (!tool.path) return unexpected(TransportError::adb(std::string(platform::adb_not_found_text())));
  auto run = platform::run_process(*tool.path, {"devices", "-l"}, tool.time_limit);
  if (!run) {
    if (run.error().kind == platform::ProcessFailure::Kind::kTimedOut) {
      return unexpected(TransportError::adb("adb devices failed: " + time_limit_text(tool)));
    }
    return unexpected(TransportError::adb("Failed to run adb: " + run.error().text));
  }
  if (run->exit_code != 0) {
    return unexpected(TransportError::adb("adb devices failed: " +
                                          std::string(trim_trailing_line_breaks(utf8_lossy(run->standard_error)))));
  }
  return parse_device_list(run->standard_output);
}

namespace {

// `adb -s SERIAL <verb> tcp:A tcp:B`; failures say which verb failed.
Status<TransportError> add_port_route(const AdbTool& tool, std::string_view verb, std::string_view serial,
                                      std::uint16_t from_port, std::uint16_t to_port) {
  if (!tool.path) return unexpected(TransportError::adb("adb binary not found"));
  const std::vector<std::string> arguments = {"-s", std::string(serial), std::string(verb),
                                              "tcp:" + std::to_string(from_port), "tcp:" + std::to_string(to_port)};
  auto run = platform::run_process(*tool.path, arguments, tool.time_limit);
  const std::string failed = "adb " + std::string(verb) + " failed";
  if (!run) {
    if (run.error().kind == platform::ProcessFailure::Kind::kTimedOut) {
      return unexpected(TransportError::adb(failed + " (" + std::string(serial) + "): " + time_limit_text(tool)));
    }
    return unexpected(TransportError::adb(failed + ": " + run.error().text));
  }
  if (run->exit_code != 0) {
    return unexpected(TransportError::adb(failed + " (" + std::string(serial) + "): " +
                                          std::string(trim_trailing_line_breaks(utf8_lossy(run->standard_error)))));
  }
  return Ok{};
}

void remove_port_route(const AdbTool& tool, std::string_view verb, std::string_view serial, std::uint16_t from_port) {
  if (!tool.path) return;
  auto run = platform::run_process(
      *tool.path, {"-s", std::string(serial), std::string(verb), "--remove", "tcp:" + std::to_string(from_port)},
      tool.time_limit);
  if (!run || run->exit_code != 0) {
    log::get("quillonex_transport")->debug("adb {} --remove tcp:{} ({}) did not succeed", verb, from_port, serial);
  }
}

}  // namespace

Status<TransportError> adb_forward(const AdbTool& tool, std::string_view serial, std::uint16_t pc_port,
                                   std::uint16_t phone_port) {
  return add_port_route(tool, "forward", serial, pc_port, phone_port);
}

void adb_forward_remove(const AdbTool& tool, std::string_view serial, std::uint16_t pc_port) {
  remove_port_route(tool, "forward", serial, pc_port);
}

Status<TransportError> adb_reverse(const AdbTool& tool, std::string_view serial, std::uint16_t phone_port,
                                   std::uint16_t pc_port) {
  return add_port_route(tool, "reverse", serial, phone_port, pc_port);
}

void adb_reverse_remove(const AdbTool& tool, std::string_view serial, std::uint16_t phone_port) {
  remove_port_route(tool, "reverse", serial, phone_port);
}

}  // namespace quillonex
