// The names one receiver's nodes take in the PipeWire graph. Programs tell
// cameras apart by node.name (browsers use it as the device's id), so two
// receivers at once (the window and quillonex_cli, say) must not offer the
// same one: the first takes "harbinova-camera" / "Harbinova" (what the
// README's terminal check names), the next ones "harbinova-camera-2" /
// "Harbinova 2" and so on, likewise for the microphone.
//
// Pure functions; any thread.
#pragma once

#include <set>
#include <string>

namespace quillonex::desktop::pipewire {

struct NodeNames {
  std::string camera_name;
  std::string camera_description;
  std::string microphone_name;
  std::string microphone_description;
};

// The names of instance `index` (1 for the first).
NodeNames node_names(unsigned index);
// The first instance whose camera and microphone names are both free of `taken`.
unsigned free_instance(const std::set<std::string>& taken);

}  // namespace quillonex::desktop::pipewire
