#include "transport/discovery_beacon.h"

namespace quillonex {

Result<DiscoveryBeacon, std::string> parse_beacon(std::span<const std::uint8_t> datagram) {
  auto json = parse_json_strict(datagram);
  if (!json) return unexpected(std::move(json).error());
  DiscoveryBeacon beacon;
  FieldReader reader(*json);
  reader.required("magic", beacon.magic)
      .required("device_name", beacon.device_name)
      .required("model", beacon.model)
      .required("stream_port", beacon.stream_port)
      .required("transport_hint", beacon.transport_hint)
      .optional("wifi_direct_ssid", beacon.wifi_direct_ssid)
      .required("lens_count", beacon.lens_count)
      .required("app_version", beacon.app_version);
  if (!reader.ok()) return unexpected(*reader.error());
  if (beacon.magic != kDiscoveryMagic) return unexpected("foreign magic `" + beacon.magic + "`");
  return beacon;
}

OrderedJson beacon_to_json(const DiscoveryBeacon& beacon) {
  OrderedJson json;
  json["magic"] = beacon.magic;
  json["device_name"] = beacon.device_name;
  json["model"] = beacon.model;
  json["stream_port"] = beacon.stream_port;
  json["transport_hint"] = beacon.transport_hint;
  json["wifi_direct_ssid"] = beacon.wifi_direct_ssid ? OrderedJson(*beacon.wifi_direct_ssid) : OrderedJson(nullptr);
  json["lens_count"] = beacon.lens_count;
  json["app_version"] = beacon.app_version;
  return json;
}

}  // namespace quillonex
