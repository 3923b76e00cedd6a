// The simulator's discovery beacons: one datagram every `interval` to one
// address, as a phone announces itself on the LAN. Unicast unless the
// address given is a broadcast address (broadcast is then switched on).
// Runs on the simulator's io_context until stop is requested.
#pragma once

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "stop_signal.h"
#include "transport/discovery_beacon.h"

namespace quillonex::phone_sim {

// `target` and `beacon` are read for the whole run: the caller keeps them.
asio::awaitable<void> send_beacons(const asio::ip::udp::endpoint& target, const DiscoveryBeacon& beacon,
                                   std::chrono::milliseconds interval, StopSignal& stop);

}  // namespace quillonex::phone_sim
