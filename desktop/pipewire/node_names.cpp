/*
 * Builds node names from an instance number and finds the lowest number whose names are free.
 */
#include "desktop/pipewire/node_names.h"

#include "desktop/pipewire/camera_node.h"
#include "desktop/pipewire/microphone_node.h"

namespace quillonex::desktop::pipewire {

NodeNames node_names(unsigned index) {
  // 0 is treated like 1, without a number.
  if (index <= 1) return {kCameraNodeName, kCameraDescription, kMicrophoneNodeName, kMicrophoneDescription};
  const std::string number = std::to_string(index);
  return {std::string(kCameraNodeName) + "-" + number, std::string(kCameraDescription) + " " + number,
          std::string(kMicrophoneNodeName) + "-" + number, std::string(kMicrophoneDescription) + " " + number};
}

unsigned free_instance(const std::set<std::string>& taken) {
  // Ends because `taken` is finite. With "harbinova-camera" and "harbinova-microphone-2" taken, 1
  // and 2 are both refused and 3 is returned.
  for (unsigned index = 1;; ++index) {
    const NodeNames names = node_names(index);
    if (!taken.contains(names.camera_name) && !taken.contains(names.microphone_name)) return index;
  }
}

}  // namespace quillonex::desktop::pipewire
