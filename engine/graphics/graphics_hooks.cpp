#include "engine/graphics/graphics_hooks.h"

#include "engine/device/device_hooks.h"
#include "engine/device/graph_record.h"
#include "engine/graphics/camera_projection.h"
#include "engine/graphics/graph_restore.h"
#include "engine/graphics/light_handles.h"
#include "engine/graphics/mask_screen.h"

namespace zt {

namespace {

GraphLayerHooks g_layer{};

template <class T>
void Merge(T& into, T from) {
  if (from) into = from;
}

}  // namespace

void SetGraphLayerHooks(const GraphLayerHooks* hooks) {
  if (!hooks) {
    g_layer = GraphLayerHooks{};
    return;
  }
  Merge(g_layer.openMovieFile, hooks->openMovieFile);
  Merge(g_layer.setMovieFrameGraph, hooks->setMovieFrameGraph);
  Merge(g_layer.deleteMovie, hooks->deleteMovie);
  Merge(g_layer.refreshMovie, hooks->refreshMovie);
  Merge(g_layer.restoreModelTextures, hooks->restoreModelTextures);
}

const GraphLayerHooks& GraphLayer() { return g_layer; }

void InstallGraphicsLayer() {
  GraphicsHooks hooks{};
  hooks.resetDrawSettings = &ResetGraphicsDrawSettings;
  hooks.initMaskHandles = [] { InitMaskHandles(); };
  hooks.termMaskHandles = [] { TerminateMaskHandles(); };
  hooks.closeMaskedDraw = &SettleMaskUpdate;
  // The switch the device layer turns off around a draw-target change comes
  // back to it.
  hooks.enableMaskScreen = [](int on) {
    const int was = g_MaskScreen.Requested;
    EnableMaskScreen(on);
    return was;
  };
  hooks.maskScreenInUse = [] { return g_MaskScreen.Active; };
  hooks.maskRenderSurface = []() -> plat::IDirect3DSurface9* {
    return g_MaskScreen.Active ? g_MaskScreen.ScreenSurface : nullptr;
  };
  hooks.maskImage = []() -> MEMIMG* {
    return g_MaskScreen.Active && g_MaskScreen.SoftScreenMade ? &g_MaskScreen.SoftScreen : nullptr;
  };
  hooks.startFrontScreenRefresh = &StartFrontScreenRefresh;
  hooks.resetCameraForTarget = &ResetCameraForTarget;
  hooks.updateCombinedMatrices = &UpdateCombinedMatrices;
  hooks.applyLights = [] { ApplyLights(); };
  hooks.deleteAllLights = [] { TerminateLights(); };
  hooks.markLightsForResend = &MarkLightsForResend;
  hooks.restoreGraphContents = [] { RestoreGraphics(); };
  InstallGraphicsHooks(hooks);
  SetGraphTerminateHook(&TerminateGraphAboveDevice);
}

}  // namespace zt
