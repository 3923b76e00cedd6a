// The discovery beacon reader over arbitrary datagrams: a beacon or an error,
// never a crash; an accepted beacon survives its own writer unchanged.
#include <cstdlib>

#include "transport/discovery_beacon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillonex;
  auto beacon = parse_beacon(std::span<const std::uint8_t>(data, size));
  if (!beacon) return 0;
  if (beacon->magic != kDiscoveryMagic) std::abort();
  const std::string text = beacon_to_json(*beacon).dump();
  auto again = parse_beacon(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!again || beacon_to_json(*again).dump() != text) std::abort();
  return 0;
}
