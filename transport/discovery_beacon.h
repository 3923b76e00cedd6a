// DiscoveryBeacon: the payload of one discovery datagram, the UTF-8 JSON
// object a phone sends to announce itself on the LAN.
//
//   {"magic":"QUILLONEX_DISCOVER_V1","device_name":"...","model":"...",
//    "stream_port":7878,"transport_hint":"...","wifi_direct_ssid":null,
//    "lens_count":3,"app_version":"..."}
//
// Read strictly: one JSON object followed only by whitespace, no repeated
// key, every field but wifi_direct_ssid present with its type and range
// (stream_port 0..65535, lens_count 0..255), unknown keys ignored, and the
// magic exactly "QUILLONEX_DISCOVER_V1". Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/json_record.h"

namespace quillonex {

inline constexpr std::string_view kDiscoveryMagic = "QUILLONEX_DISCOVER_V1";
inline constexpr std::uint16_t kDiscoveryPort = 7879;

struct DiscoveryBeacon {
  std::string magic;
  std::string device_name;
  std::string model;
  std::uint16_t stream_port = 0;
  std::string transport_hint;
  std::optional<std::string> wifi_direct_ssid;
  std::uint8_t lens_count = 0;
  std::string app_version;
};

// The beacon, or why the datagram is not one (callers drop it silently).
Result<DiscoveryBeacon, std::string> parse_beacon(std::span<const std::uint8_t> datagram);
// The beacon's JSON, fields in the order above (wifi_direct_ssid null when absent).
OrderedJson beacon_to_json(const DiscoveryBeacon& beacon);

}  // namespace quillonex
