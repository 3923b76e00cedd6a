// Opens the TCP listener of a server mode (Wi-Fi server, the browser phone's
// server) on every IPv4 address at `port` (0: any free port). A port that
// the previous server left with closing connections is taken again at once
// where the platform allows it safely (platform/listening_port.h), so Stop
// and Start on the same port work. The acceptor is the caller's.
#pragma once

#include <cstdint>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "base/result.h"

namespace quillonex {

Result<asio::ip::tcp::acceptor, asio::error_code> open_listener(const asio::any_io_executor& executor,
                                                                std::uint16_t port);

}  // namespace quillonex
