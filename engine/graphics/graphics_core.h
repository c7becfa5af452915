// The graphics layer's whole state in one record, reached through
// GraphicsCore(): the camera with its projection and view volume, the fonts,
// the graph-creation settings, the lights, the mask screen and the white
// graph of untextured draws. Scratch buffers and caches that one file keeps
// for itself (glyph lists, filter work textures, the quad grid) stay there.
#pragma once

#include "engine/graphics/camera_projection.h"
#include "engine/graphics/font_system.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/light_handles.h"
#include "engine/graphics/mask_screen.h"

namespace zt {

struct GraphicsCoreState {
  ProjectionSettings projection = kDefaultProjection;
  CameraState camera = {-1, {}, {}, {}, 0, 0, 0, {}, 0, 0};
  ViewVolume viewVolume{};
  FontSystemState fonts{};
  GraphCreateState graphCreate = {DefaultGraphCreateSettings(), 0};
  LightTable lights = {{}, 0, 0, 0, 0, -1, 0};
  MaskScreenState mask{};
  // The 8 x 8 white graph that untextured colour x 4 draws sample; -1 until
  // made, and again once its handle has gone.
  int whiteDrawGraph = -1;
};

GraphicsCoreState& GraphicsCore();

}  // namespace zt
