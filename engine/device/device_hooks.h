// What the device layer's start, end, reset and presentation call above it:
// one table per owner (the graphics layer, the model runtime, the movies,
// engine start), which the owner fills in its own start; a null entry is a
// step whose owner does not exist in this build, and the step is skipped.
// Calls inside the device layer (the state cache, the vertex batch, the draw
// settings, the transforms) are direct.
//
// Device objects held outside this layer (graph textures, memory textures,
// vertex and index buffers, shaders, the mask screen) are released and made
// again through the device resource handlers below, so that a lost device
// can be thrown away and replaced while every handle stays valid.
#pragma once

#include <type_traits>

#include "engine/image/memimg.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

// The graphics layer's entries (engine/graphics fills them in
// InstallGraphicsLayer): graphs, fonts, masks, the camera, lights, the
// drawing scratch and the on-screen log.
struct GraphicsLayerHooks {
  void (*resetDrawSettings)() = nullptr;
  void (*initFontSystem)() = nullptr;
  void (*termFontSystem)() = nullptr;
  void (*initMaskHandles)() = nullptr;
  void (*termMaskHandles)() = nullptr;
  // A masked draw still open when the screen is presented (or the draw area
  // changes) is closed.
  void (*closeMaskedDraw)() = nullptr;
  // The mask screen: its switch (the previous value comes back), whether
  // masking is in use, and what a draw target switch draws into while the
  // mask is on (null when it has none).
  int (*enableMaskScreen)(int on) = nullptr;
  int (*maskScreenInUse)() = nullptr;
  plat::IDirect3DSurface9* (*maskRenderSurface)() = nullptr;
  MEMIMG* (*maskImage)() = nullptr;
  // The front screen is re-presented by a window timer while it is the draw target.
  void (*startFrontScreenRefresh)() = nullptr;
  // A draw target of a new size: the camera's aspect, projection centre,
  // field of view and clip range for it (world and view the device layer sets).
  void (*resetCameraForTarget)(int width, int height) = nullptr;
  // The combined world-view-projection matrices after one of them changed.
  void (*updateCombinedMatrices)() = nullptr;
  // Lights the light code marked changed are sent before a lit draw.
  void (*applyLights)() = nullptr;
  void (*deleteAllLights)() = nullptr;
  void (*markLightsForResend)() = nullptr;
  void (*freeUserVertexBuffer)() = nullptr;
  // Clears the current draw target (the reset clears both buffers).
  void (*clearDrawTarget)() = nullptr;
  // Refills every graph from its restore data on a new device.
  void (*restoreGraphContents)() = nullptr;
  // The standard font is remembered before a mode change and set again after.
  void (*rememberStandardFont)() = nullptr;
  void (*restoreStandardFont)() = nullptr;
  // Graphics start: 1 when a graph can be filtered in place (an Invert of a
  // small graph read back), else 0.
  int (*filterInPlaceSelfTest)() = nullptr;
  // The on-screen log, drawn by the presentation while it is shown.
  void (*drawScreenLog)() = nullptr;
};

// The model runtime's entries (engine/model fills them in
// InstallModelRuntime): graphics end and the reset release and rebuild what
// the models hold on the device.
struct ModelRuntimeHooks {
  void (*releaseAllModels)() = nullptr;
  void (*deleteAllModelBases)() = nullptr;
  void (*releaseAllModelVertexBuffers)() = nullptr;
  void (*rebuildAllModelVertexBuffers)() = nullptr;
};

// The movies' entries (engine/movie fills them in InstallMovieHooks).
struct MovieDeviceHooks {
  void (*checkMovieSystemInit)() = nullptr;
  // A graph that shows a movie: the movie's YUV surface goes with the device.
  void (*markMovieSurfaceLost)(int movie) = nullptr;
};

// Engine start's entries: a reset that keeps the mode ends and restarts the
// input devices (they belong to the window the device was made on).
struct EngineStartHooks {
  void (*restartInput)() = nullptr;
};

// Each owner sets its whole table at once (a later call replaces it, null
// empties it), so no entry of one owner can hide or drop another's.
void SetGraphicsLayerHooks(const GraphicsLayerHooks* hooks);
void SetModelRuntimeHooks(const ModelRuntimeHooks* hooks);
void SetMovieDeviceHooks(const MovieDeviceHooks* hooks);
void SetEngineStartHooks(const EngineStartHooks* hooks);
// Empties every table.
void ClearDeviceHooks();

template <class Table>
const Table& HookTable();
template <>
const GraphicsLayerHooks& HookTable<GraphicsLayerHooks>();
template <>
const ModelRuntimeHooks& HookTable<ModelRuntimeHooks>();
template <>
const MovieDeviceHooks& HookTable<MovieDeviceHooks>();
template <>
const EngineStartHooks& HookTable<EngineStartHooks>();

// Calls an entry when its owner installed it.
template <class Table, class... A>
void CallHook(void (*Table::*entry)(A...), A... args) {
  if (auto f = HookTable<Table>().*entry) f(args...);
}

// Calls an entry that answers; without its owner the answer is `otherwise`.
template <class Table, class R, class... A>
R CallHookOr(R (*Table::*entry)(A...), std::type_identity_t<R> otherwise, std::type_identity_t<A>... args) {
  auto f = HookTable<Table>().*entry;
  return f ? f(args...) : otherwise;
}

// Device resource handlers: release runs before the device goes (a loss or a
// full-screen window losing the focus), recreate after a new hardware device
// exists. Release runs in the reverse order of registration, recreate in the
// order of registration, so what registered last (the mask screen, which
// draws through graph textures) goes first and comes back last. -1 when the
// table (16 entries) is full.
int AddDeviceResourceHandler(void (*release)(), void (*recreate)());
int RemoveDeviceResourceHandler(void (*release)(), void (*recreate)());
void ReleaseDeviceResources();
void RecreateDeviceResources();

}  // namespace zt
