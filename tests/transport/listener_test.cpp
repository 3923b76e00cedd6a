#include "transport/listener.h"

#include <array>

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>

#include "platform/listening_port.h"

namespace quillonex {
namespace {

using asio::ip::tcp;

// Serves one connection and closes it from the server's side first, the way
// Stop ends a phone's session: the server's end of it stays closing (TIME_WAIT)
// after the listener is gone.
std::uint16_t serve_and_close_first(asio::io_context& io) {
  auto listener = open_listener(io.get_executor(), 0);
  EXPECT_TRUE(listener.has_value());
  const std::uint16_t port = listener->local_endpoint().port();
  tcp::socket phone(io);
  phone.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  tcp::socket served = listener->accept();
  served.shutdown(tcp::socket::shutdown_both);
  served.close();
  std::array<char, 16> sink;
  asio::error_code end;
  phone.read_some(asio::buffer(sink), end);
  EXPECT_EQ(end, asio::error::eof);
  phone.close();
  listener->close();
  return port;
}

TEST(Listener, StopAndStartOnTheSamePortAfterServingAPhone) {
  if (!platform::listener_shares_port_with_closing_connections()) GTEST_SKIP() << "the system's bind admits them itself";
  asio::io_context io;
  const std::uint16_t port = serve_and_close_first(io);
  auto again = open_listener(io.get_executor(), port);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->local_endpoint().port(), port);
}

TEST(Listener, APortAnotherServerListensOnStaysRefused) {
  asio::io_context io;
  auto first = open_listener(io.get_executor(), 0);
  ASSERT_TRUE(first.has_value());
  auto second = open_listener(io.get_executor(), first->local_endpoint().port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), asio::error::address_in_use);
}

}  // namespace
}  // namespace quillonex
