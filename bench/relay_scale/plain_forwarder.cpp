/*
 * Joins pairs of loopback TCP clients and passes raw bytes between them without parsing the
 * stream. accept() gives each connection to pair(), which reads a five-byte name and parks the
 * socket until the other role of that room arrives. Then both get a one-byte signal and two copy()
 * coroutines carry the two directions. Everything runs on the single thread inside io.run(), so
 * the waiting map needs no lock.
 */
#include "plain_forwarder.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace quillonex::bench {
namespace {

using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;

// Copies until either side ends, then closes both (the other copy ends too).
asio::awaitable<void> copy(Socket from, Socket to) {
  std::array<std::uint8_t, 64 * 1024> buffer;
  asio::error_code error;
  for (;;) {
    const std::size_t count =
        co_await from->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
    // Each chunk is written in full before the next read, so a slow receiver holds its sender
    // back.
    co_await asio::async_write(*to, asio::buffer(buffer.data(), count),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) break;
  }
  from->close(error);
  to->close(error);
}

// Rooms waiting for their second member, by room number and role.
using Waiting = std::map<std::uint32_t, std::array<Socket, 2>>;

asio::awaitable<void> pair(Socket socket, Waiting& waiting) {
  std::array<std::uint8_t, 5> name{};
  asio::error_code error;
  co_await asio::async_read(*socket, asio::buffer(name), asio::redirect_error(asio::use_awaitable, error));
  // The last byte is the role and indexes a two-element array, so values above 1 are turned away.
  if (error || name[4] > 1) co_return;
  // Little-endian: bytes 1, 1, 0, 0 name room 257.
  const std::uint32_t room = name[0] | name[1] << 8 | name[2] << 16 | std::uint32_t{name[3]} << 24;
  auto& members = waiting[room];
  members[name[4]] = socket;
  // The first member's coroutine ends here; the map's pointer keeps its socket open.
  if (!members[0] || !members[1]) co_return;
  // Copied out before the erase, which leaves the members reference dangling.
  const Socket desktop = members[0], phone = members[1];
  waiting.erase(room);
  static const std::uint8_t go = kPairedSignal;
  // Sent before copying starts, so the signal precedes any of the peer's bytes.
  co_await asio::async_write(*desktop, asio::buffer(&go, 1), asio::redirect_error(asio::use_awaitable, error));
  co_await asio::async_write(*phone, asio::buffer(&go, 1), asio::redirect_error(asio::use_awaitable, error));
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, copy(phone, desktop), asio::detached);
  asio::co_spawn(executor, copy(desktop, phone), asio::detached);
}

asio::awaitable<void> accept(tcp::acceptor& acceptor, Waiting& waiting) {
  for (;;) {
    asio::error_code error;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    socket.set_option(tcp::no_delay(true), error);
    asio::co_spawn(acceptor.get_executor(), pair(std::make_shared<tcp::socket>(std::move(socket)), waiting),
                   asio::detached);
  }
}

}  // namespace

int run_plain_forwarder() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("listening on tcp %u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  // Output to a pipe is buffered in full, so without the flush a parent waiting for the port would
  // see nothing.
  std::fflush(stdout);
  Waiting waiting;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) { io.stop(); });
  asio::co_spawn(io, accept(acceptor, waiting), asio::detached);
  io.run();
  return 0;
}

}  // namespace quillonex::bench
