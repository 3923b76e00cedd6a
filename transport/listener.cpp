#include "transport/listener.h"

#include "platform/listening_port.h"

namespace quillonex {

using asio::ip::tcp;

Result<tcp::acceptor, asio::error_code> open_listener(const asio::any_io_executor& executor, std::uint16_t port) {
  tcp::acceptor listener(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  asio::error_code error;
  listener.open(endpoint.protocol(), error);
  if (!error && platform::listener_shares_port_with_closing_connections()) {
    listener.set_option(tcp::acceptor::reuse_address(true), error);
  }
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  if (error) return unexpected(error);
  return listener;
}

}  // namespace quillonex
