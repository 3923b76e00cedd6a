// The values one test camera picture is drawn with, worked out by
// SceneRenderer::render before the meshes and motes are drawn. Internal to
// the testcam stage.
#pragma once

#include "desktop/testcam/scene_renderer.h"

namespace quillonex::desktop::scene {

struct FrameValues {
  float time = 0;   // T
  float level = 0;  // how strongly meshes and motes show
  float shake_x = 0, shake_y = 0;
  LensLook look;
  float projection_scale = 0;  // P
  float* red = nullptr;        // the float planes, 960 x 540 each
  float* green = nullptr;
  float* blue = nullptr;
};

}  // namespace quillonex::desktop::scene
