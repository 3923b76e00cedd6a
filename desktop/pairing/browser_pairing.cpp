/*
 * Joins host, port and token into pairing links; the token follows '#', a part browsers keep out
 * of the HTTP request.
 */
#include "desktop/pairing/browser_pairing.h"

namespace quillonex::desktop {

std::string browser_address(std::string_view lan_address, std::uint16_t port, std::string_view token) {
  // A colon marks an IPv6 literal, bracketed so its colons stay apart from the port's.
  const bool ipv6 = lan_address.find(':') != std::string_view::npos;
  const std::string host = ipv6 ? "[" + std::string(lan_address) + "]" : std::string(lan_address);
  return "https://" + host + ":" + std::to_string(port) + "/#" + std::string(token);
}

std::string browser_local_address(std::uint16_t port, std::string_view token) {
  return "http://localhost:" + std::to_string(port) + "/#" + std::string(token);
}

}  // namespace quillonex::desktop
