#include "engine/device/device_reset.h"

#include "engine/base/async_load.h"
#include "engine/base/system_state.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/device/vertex_batch.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

void CallUser(const DeviceUserCallback& callback) {
  if (callback.function) callback.function(callback.data);
}

// No loading thread may be inside a device call or hold a device object
// while the device goes: the queue is drained first, serving the requests
// its jobs make of the main thread.
void DrainLoadingQueue() {
  while (GetAsyncLoadJobCount() > 0) {
    ProcessMainThreadRequests();
    plat::Sleep(SystemCore().processorCount <= 1 ? 2 : 0);
  }
}

// A new hardware device gets back everything the old one had.
void RestoreOnNewDevice(bool keepMode) {
  RecreateDeviceResources();
  const SavedTransforms saved = SaveTransforms();
  ReselectDrawTarget();
  RestoreDeviceStates();
  // Both buffers of the swap chain start cleared.
  for (int i = 0; i < 2; ++i) {
    CallHook(&GraphicsLayerHooks::clearDrawTarget);
    FlipScreen(nullptr);
  }
  CallHook(&GraphicsLayerHooks::restoreGraphContents);
  CallUser(StateCache().DeviceRestored);
  ReapplyDeviceStates();
  CallHook(&ModelRuntimeHooks::rebuildAllModelVertexBuffers);
  CallHook(&GraphicsLayerHooks::markLightsForResend);
  if (keepMode) RestoreDrawAreaAndTransforms(saved);
  BindRenderTargetSlots();
}

}  // namespace

int ResetGraphics(int width, int height, int bits, int refreshRate, int newMode) {
  DrainLoadingQueue();
  CallUser(StateCache().DeviceLost);
  if (!SystemCore().noGraphics) {
    if (WindowCore().screenMode.HardwareRendering) ReleaseDeviceResources();
    TerminateDirect3D();
  }
  if (newMode == 1) {
    WindowCore().screenMode.ScreenWidth = width;
    WindowCore().screenMode.ScreenHeight = height;
    WindowCore().screenMode.ColorBits = bits;
    WindowCore().screenMode.RefreshRate = refreshRate;
  } else {
    CallHook(&EngineStartHooks::restartInput);
  }
  if (SystemCore().noGraphics) return 0;

  // A failed display-mode change inside the start-up is not reported here:
  // the graphics system carries on with what it has.
  StartupDirect3D();
  if (WindowCore().screenMode.HardwareRendering && DeviceCore().d3d.Device) RestoreOnNewDevice(newMode != 1);
  CallHook(&MovieDeviceHooks::checkMovieSystemInit);
  return 0;
}

int RestoreLostDevice() {
  ResetGraphics(-1, -1, -1, -1, 0);
  return 0;
}

}  // namespace zt
