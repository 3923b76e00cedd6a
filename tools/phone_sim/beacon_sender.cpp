/*
 * Sends one discovery beacon over UDP again and again, at a fixed pause, until a stop is
 * requested. Failing to set up the socket ends the coroutine with a warning; a failed send does
 * not.
 */
#include "beacon_sender.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/log.h"

namespace quillonex::phone_sim {

// The target and the stop signal are held by reference across suspensions, so both must outlive
// the coroutine.
asio::awaitable<void> send_beacons(const asio::ip::udp::endpoint& target, const DiscoveryBeacon& beacon,
                                   std::chrono::milliseconds interval, StopSignal& stop) {
  const auto logger = log::get("quillonex_phone_sim");
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::socket socket(executor);
  asio::error_code error;
  socket.open(target.protocol(), error);
  // Sending to the broadcast address is refused by the system unless the socket has this option.
  if (!error && target.address().is_v4() && target.address().to_v4() == asio::ip::address_v4::broadcast()) {
    socket.set_option(asio::socket_base::broadcast(true), error);
  }
  if (error) {
    logger->warn("cannot send beacons to {}:{}: {}", target.address().to_string(), target.port(), error.message());
    co_return;
  }
  // Serialised once; the string must stay alive during each send, since asio::buffer only points
  // to it.
  const std::string datagram = beacon_to_json(beacon).dump();
  asio::steady_timer timer(executor);
  while (!stop.requested()) {
    co_await socket.async_send_to(asio::buffer(datagram), target, asio::redirect_error(asio::use_awaitable, error));
    // Logged at debug level and retried after the next pause, so a network that is briefly down
    // doesn't end the announcements.
    if (error) logger->debug("beacon to {} not sent: {}", target.address().to_string(), error.message());
    timer.expires_after(interval);
    // The stop signal's own timer ends the run; this one paces it.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
}

}  // namespace quillonex::phone_sim
