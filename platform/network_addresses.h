// The PC's own IPv4 addresses, one per interface that is up, in the
// system's order, without loopback and link-local (169.254/16) ones: what a
// phone on the same network could connect to. Asked when a server is to
// name its address, which must not depend on the PC having a default route
// (a LAN without Internet, a Wi-Fi Direct group). POSIX: getifaddrs;
// Windows: GetAdaptersAddresses. Any thread; an error gives an empty list.
#pragma once

#include <string>
#include <vector>

namespace quillonex::platform {

std::vector<std::string> interface_ipv4_addresses();

}  // namespace quillonex::platform
