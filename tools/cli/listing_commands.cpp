/*
 * Implements the two listings and the choice of a USB phone. Each listing gathers its phones
 * first, then formats them one by one with the matching line function and prints them, as text or
 * as one JSON object per line. Failures go to standard error with exit code 1, while an empty list
 * is still a success.
 */
#include "listing_commands.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/session/runtime.h"

namespace quillonex::cli {
namespace {

// Flushed after each line, so a program reading through a pipe gets the line at once instead of
// when the buffer fills.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A missing text becomes null rather than a missing key, so readers find the same keys in each
// object.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Texts that came from outside are replaced, not thrown on, when not UTF-8.
std::string dump(const nlohmann::ordered_json& json) {
  // Indent -1 keeps the object on one line, which the line-by-line output depends on.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string phone_line(const DiscoveredPhone& phone, bool json) {
  if (json) {
    nlohmann::ordered_json line;
    line["device_name"] = phone.device_name;
    line["model"] = phone.model;
    line["ip"] = phone.ip.to_string();
    line["stream_port"] = phone.stream_port;
    line["transport_hint"] = phone.transport_hint;
    line["lens_count"] = phone.lens_count;
    line["wifi_direct_ssid"] = text_or_null(phone.wifi_direct_ssid);
    return dump(line);
  }
  // An IPv6 address is bracketed so that the port after the last colon can be told from the
  // address.
  const std::string host = phone.ip.is_v6() ? "[" + phone.ip.to_string() + "]" : phone.ip.to_string();
  return phone.device_name + " (" + phone.model + ") at " + host + ":" + std::to_string(phone.stream_port) + ", " +
         std::to_string(phone.lens_count) + " lens(es), hint " + phone.transport_hint;
}

std::string usb_phone_line(const UsbPhone& phone, bool json) {
  if (json) {
    nlohmann::ordered_json line;
    line["serial"] = phone.serial;
    line["state"] = phone.state;
    line["model"] = text_or_null(phone.model);
    line["product"] = text_or_null(phone.product);
    return dump(line);
  }
  // Absent fields print as "-", so the line keeps its four tab-separated columns.
  return phone.serial + "\t" + phone.state + "\t" + phone.model.value_or("-") + "\t" + phone.product.value_or("-");
}

Result<std::string, std::string> first_ready_phone(const Result<std::vector<UsbPhone>, TransportError>& listed) {
  if (!listed) return unexpected(listed.error().text());
  for (const UsbPhone& phone : *listed) {
    // List order decides: with states "offline", "device", "device" the second phone is chosen.
    if (phone.state == "device") return phone.serial;
  }
  return unexpected(std::string(listed->empty() ? "No USB phone detected (enable USB Debugging)"
                                                : "No USB phone is ready (state \"device\")"));
}

int run_discover(const CliSettings& settings) {
  auto runtime = AsyncRuntime::start();
  if (!runtime) {
    std::cerr << "cannot start the run time: " << runtime.error() << "\n";
    return 1;
  }
  auto table = std::make_shared<DiscoveryTable>();
  {
    // The inner block ends the listener's lifetime before the table is read, and the run time
    // declared earlier outlives the listener. The duration is a double, so fractions such as 0.5
    // seconds work.
    auto listener = start_discovery((*runtime)->executor(), table, settings.discovery_port);
    std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
  }
  const auto phones = list_discovered(*table);
  for (const DiscoveredPhone& phone : phones) print_line(phone_line(phone, settings.json));
  // With JSON an empty result prints nothing, so the output holds objects only.
  if (phones.empty() && !settings.json) print_line("No phone found");
  return 0;
}

int run_usb_list(const CliSettings& settings) {
  const auto listed = list_usb_phones(AdbTool::locate());
  if (!listed) {
    std::cerr << listed.error().text() << "\n";
    return 1;
  }
  for (const UsbPhone& phone : *listed) print_line(usb_phone_line(phone, settings.json));
  if (listed->empty() && !settings.json) print_line("No USB phone detected");
  return 0;
}

}  // namespace quillonex::cli
