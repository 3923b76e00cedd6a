// The values one test camera picture is drawn with, worked out by
// SceneRenderer::render before the strokes of the meshes and motes are made.
// Internal to the testcam stage.
#pragma once

#include "desktop/testcam/scene_renderer.h"

namespace quillonex::desktop::scene {

struct FrameValues {
  float time = 0;   // T
  float level = 0;  // how strongly meshes and motes show
  float shake_x = 0, shake_y = 0;
  LensLook look;
  float projection_scale = 0;  // P
};

}  // namespace quillonex::desktop::scene
