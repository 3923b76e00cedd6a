#include "transport/discovery.h"

#include <algorithm>
#include <array>
#include <atomic>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/log.h"

namespace quillonex {

// ---- the table -------------------------------------------------------------------

bool DiscoveryTable::expired(const DiscoveredPhone& phone, Clock::time_point now) {
  if (now <= phone.last_seen) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - phone.last_seen) > std::chrono::seconds(7);
}

void DiscoveryTable::record(const asio::ip::address& sender, const DiscoveryBeacon& beacon, Clock::time_point now) {
  DiscoveredPhone phone{beacon.device_name, beacon.model,      beacon.transport_hint, beacon.wifi_direct_ssid,
                        beacon.stream_port, beacon.lens_count, sender,                now};
  std::lock_guard lock(mutex_);
  if (phones_.size() >= kCapacity && !phones_.contains(sender)) {
    std::erase_if(phones_, [&](const auto& entry) { return expired(entry.second, now); });
    if (phones_.size() >= kCapacity) {
      const auto oldest = std::min_element(phones_.begin(), phones_.end(), [](const auto& a, const auto& b) {
        return a.second.last_seen < b.second.last_seen;
      });
      phones_.erase(oldest);
    }
  }
  phones_.insert_or_assign(sender, std::move(phone));
}

std::vector<DiscoveredPhone> DiscoveryTable::list(Clock::time_point now) {
  std::vector<DiscoveredPhone> listed;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(phones_, [&](const auto& entry) { return expired(entry.second, now); });
    listed.reserve(phones_.size());
    for (const auto& entry : phones_) listed.push_back(entry.second);
  }
  // The map is ordered by address, so a stable sort by name leaves equal
  // names in address order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const DiscoveredPhone& a, const DiscoveredPhone& b) { return a.device_name < b.device_name; });
  return listed;
}

std::size_t DiscoveryTable::size() const {
  std::lock_guard lock(mutex_);
  return phones_.size();
}

std::optional<DiscoveryTable::Clock::time_point> DiscoveryTable::last_heard(const asio::ip::address& sender,
                                                                           std::uint16_t stream_port) const {
  std::lock_guard lock(mutex_);
  const auto found = phones_.find(sender);
  if (found == phones_.end() || found->second.stream_port != stream_port) return std::nullopt;
  return found->second.last_seen;
}

std::vector<DiscoveredPhone> list_discovered(DiscoveryTable& table) {
  return table.list(DiscoveryTable::Clock::now());
}

// ---- the listener ----------------------------------------------------------------

namespace {

constexpr std::size_t kReceiveBufferSize = 2048;
constexpr auto kErrorPause = std::chrono::milliseconds(250);

}  // namespace

// Shared by the listener coroutine and its DiscoveryListener: the socket
// lives on the executor's thread; stop posts its closing there.
struct DiscoveryListener::Control {
  explicit Control(const asio::any_io_executor& executor) : socket(executor), pause(executor) {}
  asio::ip::udp::socket socket;
  asio::steady_timer pause;
  std::atomic<bool> stopped{false};
};

DiscoveryListener::~DiscoveryListener() {
  control_->stopped.store(true);
  asio::dispatch(control_->socket.get_executor(), [control = control_] {
    asio::error_code ignored;
    control->socket.close(ignored);
    control->pause.cancel();
  });
}

namespace {

asio::awaitable<void> listen_for_beacons(std::shared_ptr<DiscoveryListener::Control> control,
                                         std::shared_ptr<DiscoveryTable> table, std::uint16_t port) {
  const auto logger = log::get("quillonex_transport::discovery");
  const asio::ip::udp::endpoint local(asio::ip::address_v4::any(), port);
  asio::ip::udp::socket& socket = control->socket;
  asio::error_code error;
  socket.open(local.protocol(), error);
  if (!error) socket.bind(local, error);
  if (error) {
    logger->warn("UDP discovery bind on {}:{} failed: {}", local.address().to_string(), local.port(), error.message());
    co_return;
  }
  socket.set_option(asio::socket_base::broadcast(true), error);  // failure ignored

  // One byte more than the beacon limit: a datagram that fills it was cut
  // short by the system and is dropped whole, on every platform.
  std::array<std::uint8_t, kReceiveBufferSize + 1> buffer;
  asio::ip::udp::endpoint sender;
  while (!control->stopped.load()) {
    const std::size_t size = co_await socket.async_receive_from(asio::buffer(buffer), sender,
                                                                asio::redirect_error(asio::use_awaitable, error));
    if (control->stopped.load()) break;
    if (error == asio::error::message_size) continue;  // Windows reports a cut datagram as an error
    if (error) {
      logger->debug("UDP discovery recv error: {}", error.message());
      control->pause.expires_after(kErrorPause);
      co_await control->pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    if (size > kReceiveBufferSize) continue;
    auto beacon = parse_beacon(std::span<const std::uint8_t>(buffer.data(), size));
    if (!beacon) continue;
    table->record(sender.address(), *beacon, DiscoveryTable::Clock::now());
  }
}

}  // namespace

std::unique_ptr<DiscoveryListener> start_discovery(const asio::any_io_executor& executor,
                                                   std::shared_ptr<DiscoveryTable> table, std::uint16_t port) {
  auto control = std::make_shared<DiscoveryListener::Control>(executor);
  asio::co_spawn(executor, listen_for_beacons(control, std::move(table), port), asio::detached);
  return std::make_unique<DiscoveryListener>(std::move(control));
}

}  // namespace quillonex
