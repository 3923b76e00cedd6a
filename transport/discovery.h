// LAN discovery: phones announce themselves with UDP beacons
// (discovery_beacon.h); the receiver listens from start-up to exit and keeps
// the phones heard recently in a DiscoveryTable that the connection panel
// lists. Discovery is passive: nothing is ever sent on the discovery port.
//
// DiscoveryTable is shared (shared_ptr) by the listener on the run time's
// worker and the window thread; both take its lock for one insert or one
// prune-and-copy, never across a wait. Entries are keyed by the sender's IP
// address alone (taken from the socket, never from the payload).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>

#include "transport/discovery_beacon.h"

namespace quillonex {

struct DiscoveredPhone {
  std::string device_name;
  std::string model;
  std::string transport_hint;
  std::optional<std::string> wifi_direct_ssid;
  std::uint16_t stream_port = 0;
  std::uint8_t lens_count = 0;
  asio::ip::address ip;
  std::chrono::steady_clock::time_point last_seen;
};

class DiscoveryTable {
 public:
  using Clock = std::chrono::steady_clock;
  // Entries not refreshed for this long are removed by the next listing.
  static constexpr std::chrono::seconds kExpiry{8};
  // Most addresses kept at once: any host on the LAN can send datagrams
  // from as many addresses as it likes while nobody lists the table.
  static constexpr std::size_t kCapacity = 256;

  // Inserts or replaces the entry of `sender`. When a new address finds the
  // table full, expired entries go first, then the one heard longest ago.
  void record(const asio::ip::address& sender, const DiscoveryBeacon& beacon, Clock::time_point now);
  // Removes the entries whose age in whole seconds exceeds 7, then returns
  // the others sorted by device_name (UTF-8 bytes, shorter prefix first),
  // equal names by address.
  std::vector<DiscoveredPhone> list(Clock::time_point now);
  std::size_t size() const;
  // When `sender` last announced a stream service on `stream_port`; none if
  // it has not (or its entry is gone). Lists nothing and prunes nothing.
  std::optional<Clock::time_point> last_heard(const asio::ip::address& sender, std::uint16_t stream_port) const;

 private:
  static bool expired(const DiscoveredPhone& phone, Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<asio::ip::address, DiscoveredPhone> phones_;
};

// The table pruned and sorted as of now (the connection panel's call).
std::vector<DiscoveredPhone> list_discovered(DiscoveryTable& table);

// Ends the listener it belongs to when destroyed; an application that listens
// until it exits simply keeps it. Any thread.
class DiscoveryListener {
 public:
  struct Control;
  explicit DiscoveryListener(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  ~DiscoveryListener();
  DiscoveryListener(const DiscoveryListener&) = delete;
  DiscoveryListener& operator=(const DiscoveryListener&) = delete;

 private:
  std::shared_ptr<Control> control_;
};

// Binds 0.0.0.0:`port` and fills `table` from the beacons that arrive, on
// `executor`. A failed bind logs the warning "UDP discovery bind on
// {address} failed: {error}" and ends the listener; discovery then stays
// empty. Receive errors log at debug level and pause 250 ms. Datagrams that
// are not beacons, or larger than the 2,048-byte buffer, are dropped silently.
std::unique_ptr<DiscoveryListener> start_discovery(const asio::any_io_executor& executor,
                                                   std::shared_ptr<DiscoveryTable> table,
                                                   std::uint16_t port = kDiscoveryPort);

}  // namespace quillonex
