#include "platform/virtual_camera.h"

#include <cstdio>

#include <spdlog/spdlog.h>

namespace quillonex::platform {

namespace {

std::string status_text(std::int32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace

VirtualCameraRequest harbinova_camera_request() {
  return {0, 0, 0, L"Harbinova", L"{5E1C9CE1-73BC-4C93-8ACC-2AA1D7192B2A}", CameraCategories::kVideoCameraOnly};
}

VirtualCameraOutput::VirtualCameraOutput(VirtualCameraApi api, VirtualCameraRequest request,
                                         std::shared_ptr<spdlog::logger> log)
    : api_(std::move(api)), request_(std::move(request)), log_(std::move(log)) {}

VirtualCameraOutput::~VirtualCameraOutput() { remove(); }

void VirtualCameraOutput::set_enabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled) {
    publish();
  } else {
    remove();
  }
}

void VirtualCameraOutput::publish() {
  if (api_.create == nullptr) {
    // An empty reason: this system has its own cameras (Linux: PipeWire),
    // nothing is missing, so nothing is said.
    if (!told_unavailable_ && log_ && !api_.unavailable.empty()) {
      log_->info("Media Foundation virtual camera not published: {}", api_.unavailable);
    }
    told_unavailable_ = true;
    return;
  }
  void* camera = nullptr;
  const std::int32_t created = api_.create(request_, &camera);
  if (created < 0 || camera == nullptr) {
    if (log_) log_->warn("the Media Foundation virtual camera could not be created ({})", status_text(created));
    return;
  }
  const std::int32_t started = api_.start(camera);
  if (started < 0) {
    api_.remove(camera);
    if (log_) log_->warn("the Media Foundation virtual camera could not be started ({})", status_text(started));
    return;
  }
  camera_ = camera;
  if (log_) log_->info("Media Foundation virtual camera published");
}

void VirtualCameraOutput::remove() {
  if (camera_ == nullptr) return;
  api_.remove(camera_);
  camera_ = nullptr;
}

}  // namespace quillonex::platform
