// Reading "IP:PORT" text as an address and port: IPv4 without brackets, IPv6
// in brackets ("[::1]:7878"), a decimal port with nothing after it. Host
// names are not resolved here. Pure; any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/ip/address.hpp>

namespace quillonex {

inline std::optional<std::pair<asio::ip::address, std::uint16_t>> parse_ip_and_port(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  const auto [end, parse_error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || parse_error != std::errc{} || end != port_text.data() + port_text.size()) {
    return std::nullopt;
  }
  asio::error_code error;
  const auto address = asio::ip::make_address(std::string(host), error);
  if (error || address.is_v6() != bracketed) return std::nullopt;
  return std::pair{address, port};
}

}  // namespace quillonex
