// What the device layer's start, end, reset and presentation call in code
// that is not part of it: the state cache and draw settings beside it, the
// graph, font, mask and light code above it, the model runtime and the
// movies. Each owner installs its entries (engine start for the layers above
// the device); a null entry is a step whose owner does not exist in this
// build, and the step is skipped.
//
// Device objects held outside this layer (graph textures, memory textures,
// vertex and index buffers, shaders, the mask screen) are released and made
// again through the device resource handlers below, so that a lost device
// can be thrown away and replaced while every handle stays valid.
#pragma once

#include "engine/image/memimg.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

struct GraphicsHooks {
  // ---- state cache and draw settings (device layer)
  // Draws what the vertex batch holds; called before anything touches the
  // device outside drawing (presentation, reads, resets, mode changes).
  void (*flushVertexBatch)();
  // The first draw target of the draw settings: -2 the back screen, -4 the
  // front screen, else a graph handle. Without the entry: the back screen.
  int (*currentDrawTarget)();
  // Makes the first draw target the device's target again (after a mode
  // change or a reset) and unbinds render-target slots 1 and up.
  void (*reselectDrawTarget)();
  // After a reset: the view, projection and viewport matrices saved before
  // the device went, and set again (with the draw area) afterwards.
  void (*saveTransforms)();
  void (*restoreDrawAreaAndTransforms)();
  // After a reset: every device state sent again under the force flag, and
  // render-target slots 1 and up bound to the graphs the settings hold.
  void (*forceDeviceStates)();
  void (*bindRenderTargetSlots)();
  // After a reset: every cached state and shader constant pushed again.
  void (*pushCachedStates)();

  // ---- graphs, fonts, masks, lights (graphics layer)
  void (*resetDrawSettings)();
  void (*initFontSystem)();
  void (*termFontSystem)();
  void (*initMaskHandles)();
  void (*termMaskHandles)();
  // A masked draw still open when the screen is presented (or the draw area
  // changes) is closed.
  void (*closeMaskedDraw)();
  // The mask screen: its switch (the previous value comes back), whether
  // masking is in use, and what a draw target switch draws into while the
  // mask is on (null when it has none).
  int (*enableMaskScreen)(int on);
  int (*maskScreenInUse)();
  plat::IDirect3DSurface9* (*maskRenderSurface)();
  MEMIMG* (*maskImage)();
  // The front screen is re-presented by a window timer while it is the draw target.
  void (*startFrontScreenRefresh)();
  // A draw target of a new size: the camera's aspect, projection centre,
  // field of view and clip range for it (world and view the device layer sets).
  void (*resetCameraForTarget)(int width, int height);
  // The combined world-view-projection matrices after one of them changed.
  void (*updateCombinedMatrices)();
  // Lights the light code marked changed are sent before a lit draw.
  void (*applyLights)();
  void (*deleteAllLights)();
  void (*markLightsForResend)();
  void (*freeUserVertexBuffer)();
  // Clears the current draw target (the reset clears both buffers).
  void (*clearDrawTarget)();
  // Refills every graph from its restore data on a new device.
  void (*restoreGraphContents)();
  // The standard font is remembered before a mode change and set again after.
  void (*rememberStandardFont)();
  void (*restoreStandardFont)();
  // Graphics start: 1 when a graph can be filtered in place (an Invert of a
  // small graph read back), else 0.
  int (*filterInPlaceSelfTest)();

  // ---- model runtime
  void (*releaseAllModels)();
  void (*deleteAllModelBases)();
  void (*releaseAllModelVertexBuffers)();
  void (*rebuildAllModelVertexBuffers)();

  // ---- the on-screen log, drawn by the presentation while it is shown
  void (*drawScreenLog)();

  // ---- movies
  void (*checkMovieSystemInit)();
  // A graph that shows a movie: the movie's YUV surface goes with the device.
  void (*markMovieSurfaceLost)(int movie);

  // ---- input: a reset that keeps the mode ends and restarts the input
  // devices (they belong to the window the device was made on).
  void (*restartInput)();
};

// Non-null entries replace the installed ones.
void InstallGraphicsHooks(const GraphicsHooks& hooks);
// Removes every entry.
void ClearGraphicsHooks();
const GraphicsHooks& Hooks();

// Calls an entry when installed.
template <class... A>
void CallHook(void (*GraphicsHooks::*entry)(A...), A... args) {
  if (auto f = Hooks().*entry) f(args...);
}

void FlushVertexBatch();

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
