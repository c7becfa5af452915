// The graphics device's state in one record, reached through DeviceCore():
// the Direct3D objects, the settings they were made with and the formats
// chosen for them (direct3d.h), the graphics system's flags and software
// screens (graphics_system.h), the draw settings (draw_settings.h), the
// render-state cache (render_state.h, reached through StateCache()), the
// vertex batch with its arrays, the shader constants, packs and
// declarations, the user shaders' selection (shaders.h), and the handle
// managers of graphs, shaders and buffers with the memory textures. Each record is defined beside the
// code that keeps it, and none of the device's files keeps state of its own
// beside it: resetting a record leaves nothing of the last run behind. The
// device and drawing belong to the main thread (a loading thread hands its
// device calls over, marshal.h); the handle managers carry their own locks.
//
// Not in it: the hook tables and resource handlers the higher layers install
// (device_hooks.h, the graph access of draw_settings.h, the graph terminate
// hook of graph_record.h), which belong to the layers that install them;
// values the same for every device, built once and never changed: the
// colour-format tables (device_formats.cpp, graph_image.cpp), the bright-clip
// volume's texels (programmable.cpp) and the GLSL libraries' texts
// (shader_library.cpp).
#pragma once

#include "engine/base/handle.h"
#include "engine/device/device_resources.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/device/graphics_system.h"
#include "engine/device/memory_texture.h"
#include "engine/device/programmable.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/shaders.h"
#include "engine/device/vertex_batch.h"

namespace zt {

struct DeviceCoreState {
  Direct3DObjects d3d;
  Direct3DSettings d3dSettings;
  DeviceFormatTable formats;
  GraphicsSystemState graphics;
  SoftwareScreens softScreens;

  DrawSettings drawSettings;
  RenderStateCache renderState;
  VertexBatch vertexBatch;
  ShaderConstantCache shaderConstants;
  ShaderPackState shaderPacks;
  UserShaderSelection userShaders;
  VertexDeclarationTable vertexDeclarations;

  HandleManager graphHandles;
  HandleManager shaderHandles;
  HandleManager vertexBufferHandles;
  HandleManager indexBufferHandles;
  MemoryTextureCache memoryTextures;
};

// Defined in device_core.cpp; read it through DeviceCore(), which costs
// nothing over naming the object.
extern DeviceCoreState g_deviceCore;
inline DeviceCoreState& DeviceCore() { return g_deviceCore; }

inline RenderStateCache& StateCache() { return g_deviceCore.renderState; }
inline plat::IDirect3DDevice9* D3DDevice() { return g_deviceCore.d3d.Device; }

}  // namespace zt
