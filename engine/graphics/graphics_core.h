// The graphics layer's whole state in one record, reached through
// GraphicsCore(): the camera with its projection and view volume, the fonts
// with their text lists, the graph-creation settings, the lights, the mask
// screen, the white graph of untextured draws, the filters' resources and
// caches, the drawing functions' scratch memory and the tables its
// neighbours above fill.
#pragma once

#include "engine/graphics/camera_projection.h"
#include "engine/graphics/font_glyph.h"
#include "engine/graphics/font_system.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_draw.h"
#include "engine/graphics/graph_filter_ops.h"
#include "engine/graphics/graph_filter_shader.h"
#include "engine/graphics/graphics_hooks.h"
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

  // Fonts: the lists of texts of up to 256 bytes, and the standard font
  // carried across a screen-mode change.
  FontTextLists textLists{};
  KeptStandardFont keptStandardFont{};
  // Filters: the device passes' work textures, shaders and gamma table, and
  // the CPU blur's weights.
  FilterShaderState filterShaders{};
  GaussWeightCache gaussWeights{};
  // Drawing: DrawVertices2D's scratch copy and the quad grid.
  GraphDrawScratch drawScratch{};
  // The movies' and the model runtime's entries (null: not there).
  GraphMovieHooks movieHooks{};
  GraphModelHooks modelHooks{};
};

GraphicsCoreState& GraphicsCore();

}  // namespace zt
