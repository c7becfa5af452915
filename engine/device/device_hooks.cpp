#include "engine/device/device_hooks.h"

#include "engine/device/render_state.h"

namespace zt {

RenderStateCache g_RenderStateCache;

namespace {

GraphicsHooks g_hooks{};

struct ResourceHandler {
  void (*release)();
  void (*recreate)();
};
constexpr int kMaxResourceHandlers = 16;
ResourceHandler g_handlers[kMaxResourceHandlers];
int g_handlerCount = 0;

template <class T>
void Merge(T& into, T from) {
  if (from) into = from;
}

}  // namespace

void InstallGraphicsHooks(const GraphicsHooks& h) {
  GraphicsHooks& g = g_hooks;
  Merge(g.flushVertexBatch, h.flushVertexBatch);
  Merge(g.currentDrawTarget, h.currentDrawTarget);
  Merge(g.reselectDrawTarget, h.reselectDrawTarget);
  Merge(g.saveTransforms, h.saveTransforms);
  Merge(g.restoreDrawAreaAndTransforms, h.restoreDrawAreaAndTransforms);
  Merge(g.forceDeviceStates, h.forceDeviceStates);
  Merge(g.bindRenderTargetSlots, h.bindRenderTargetSlots);
  Merge(g.pushCachedStates, h.pushCachedStates);
  Merge(g.resetDrawSettings, h.resetDrawSettings);
  Merge(g.initFontSystem, h.initFontSystem);
  Merge(g.termFontSystem, h.termFontSystem);
  Merge(g.initMaskHandles, h.initMaskHandles);
  Merge(g.termMaskHandles, h.termMaskHandles);
  Merge(g.closeMaskedDraw, h.closeMaskedDraw);
  Merge(g.drawScreenLog, h.drawScreenLog);
  Merge(g.enableMaskScreen, h.enableMaskScreen);
  Merge(g.maskScreenInUse, h.maskScreenInUse);
  Merge(g.maskRenderSurface, h.maskRenderSurface);
  Merge(g.maskImage, h.maskImage);
  Merge(g.startFrontScreenRefresh, h.startFrontScreenRefresh);
  Merge(g.resetCameraForTarget, h.resetCameraForTarget);
  Merge(g.updateCombinedMatrices, h.updateCombinedMatrices);
  Merge(g.applyLights, h.applyLights);
  Merge(g.deleteAllLights, h.deleteAllLights);
  Merge(g.markLightsForResend, h.markLightsForResend);
  Merge(g.freeUserVertexBuffer, h.freeUserVertexBuffer);
  Merge(g.clearDrawTarget, h.clearDrawTarget);
  Merge(g.restoreGraphContents, h.restoreGraphContents);
  Merge(g.rememberStandardFont, h.rememberStandardFont);
  Merge(g.restoreStandardFont, h.restoreStandardFont);
  Merge(g.filterInPlaceSelfTest, h.filterInPlaceSelfTest);
  Merge(g.releaseAllModels, h.releaseAllModels);
  Merge(g.deleteAllModelBases, h.deleteAllModelBases);
  Merge(g.releaseAllModelVertexBuffers, h.releaseAllModelVertexBuffers);
  Merge(g.rebuildAllModelVertexBuffers, h.rebuildAllModelVertexBuffers);
  Merge(g.checkMovieSystemInit, h.checkMovieSystemInit);
  Merge(g.markMovieSurfaceLost, h.markMovieSurfaceLost);
  Merge(g.restartInput, h.restartInput);
}

void ClearGraphicsHooks() { g_hooks = GraphicsHooks{}; }

const GraphicsHooks& Hooks() { return g_hooks; }

void FlushVertexBatch() { CallHook(&GraphicsHooks::flushVertexBatch); }

int AddDeviceResourceHandler(void (*release)(), void (*recreate)()) {
  for (int i = 0; i < g_handlerCount; ++i)
    if (g_handlers[i].release == release && g_handlers[i].recreate == recreate) return 0;
  if (g_handlerCount == kMaxResourceHandlers) return -1;
  g_handlers[g_handlerCount++] = {release, recreate};
  return 0;
}

int RemoveDeviceResourceHandler(void (*release)(), void (*recreate)()) {
  for (int i = 0; i < g_handlerCount; ++i) {
    if (g_handlers[i].release != release || g_handlers[i].recreate != recreate) continue;
    for (int j = i + 1; j < g_handlerCount; ++j) g_handlers[j - 1] = g_handlers[j];
    --g_handlerCount;
    return 0;
  }
  return -1;
}

void ReleaseDeviceResources() {
  for (int i = g_handlerCount - 1; i >= 0; --i)
    if (g_handlers[i].release) g_handlers[i].release();
}

void RecreateDeviceResources() {
  for (int i = 0; i < g_handlerCount; ++i)
    if (g_handlers[i].recreate) g_handlers[i].recreate();
}

}  // namespace zt
