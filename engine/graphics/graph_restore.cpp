#include "engine/graphics/graph_restore.h"

#include <cstring>

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/device/device_api.h"
#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/device/restore_data.h"
#include "engine/graphics/font_system.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_render.h"
#include "engine/graphics/graph_upload.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/graphics_hooks.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

// The images decoded for the graph restored last from one kind of record,
// kept while the next graphs share them.
struct DecodedImages {
  const GraphRestoreData* from = nullptr;  // null: nothing held
  BASEIMAGE color{}, alpha{};
  bool hasAlpha = false;

  void Free() {
    if (!from) return;
    FreeBaseImage(&color);
    FreeBaseImage(&alpha);
    from = nullptr;
  }
  // Loads the record's images unless `same` says the held ones serve; false
  // when they cannot be decoded.
  template <class Same, class Load>
  bool Take(const GraphRestoreData* data, Same same, Load load) {
    if (from && same(*from, *data)) {
      from = data;
      return true;
    }
    Free();
    const int result = load(&color, &alpha);
    if (result < 0) return false;
    hasAlpha = result == 0;
    from = data;
    return true;
  }
};

bool SameFile(const GraphRestoreData& a, const GraphRestoreData& b) {
  return std::strcmp(a.FileName, b.FileName) == 0 && a.Reverse == b.Reverse;
}

bool SameBytes(const uint8_t* a, int aSize, const uint8_t* b, int bSize) {
  return aSize == bSize && (a == b || (a && b && std::memcmp(a, b, static_cast<size_t>(aSize)) == 0));
}

bool SameMemory(const GraphRestoreData& a, const GraphRestoreData& b) {
  return SameBytes(a.MemoryImage, a.MemoryImageSize, b.MemoryImage, b.MemoryImageSize) &&
         SameBytes(a.AlphaMemoryImage, a.AlphaMemoryImageSize, b.AlphaMemoryImage, b.AlphaMemoryImageSize) &&
         a.Reverse == b.Reverse;
}

}  // namespace

int SetGraphRestoreCallback(void (*callback)()) {
  DeviceCore().drawSettings.GraphRestoreCallback = callback ? callback : &RestoreAllGraphs;
  return 0;
}

int IsGraphRestoreCallbackSet() { return DeviceCore().drawSettings.GraphRestoreCallback ? 1 : 0; }

int RestoreGraphics() {
  // Every reload runs here on the main thread.
  const int async = GetAsyncLoadFlag();
  SetAsyncLoadFlag(0);
  if (void (*callback)() = DeviceCore().drawSettings.GraphRestoreCallback) {
    callback();
  } else {
    RestoreAllGraphs();
  }
  if (GraphModels().restoreModelTextures) GraphModels().restoreModelTextures();
  // Fonts come back under their old handle values, their caches empty.
  RecreateAllFonts();
  SetAsyncLoadFlag(async);
  return 0;
}

void RestoreAllGraphs() {
  WriteLog("グラフィックを復帰します\n");
  const int useTransparentColor = GraphicsCore().graphCreate.Settings.transparentColorOff ? 0 : 1;
  DecodedImages file, memory;
  HandleManager& m = DeviceCore().graphHandles;
  for (int slot = m.lowest; m.initialised && m.count > 0 && slot <= m.highest; ++slot) {
    const HandleHeader* header = m.slots[slot];
    if (!header) continue;
    const int graph = header->handle;
    const auto* record = reinterpret_cast<const GraphRecord*>(header);
    const GraphRestoreData* data = record->RestoreData;
    if (!data) continue;  // its textures stay as the device made them

    const BASEIMAGE* color;
    const BASEIMAGE* alpha;
    if (data->FileName) {
      auto load = [data](BASEIMAGE* c, BASEIMAGE* a) {
        return LoadBaseImagePairDefault(data->FileName, nullptr, 0, 0, nullptr, 0, 0, c, a, data->Reverse);
      };
      if (!file.Take(data, SameFile, load)) {
        WriteLogFmt("ファイル:%s がロードできませんでした", data->FileName);
        continue;
      }
      color = &file.color;
      alpha = file.hasAlpha ? &file.alpha : nullptr;
    } else if (data->MemoryImage) {
      auto load = [data](BASEIMAGE* c, BASEIMAGE* a) {
        return LoadBaseImagePairDefault(nullptr, data->MemoryImage, static_cast<uint32_t>(data->MemoryImageSize), 1,
                                        data->AlphaMemoryImage, static_cast<uint32_t>(data->AlphaMemoryImageSize),
                                        data->AlphaMemoryImage ? 1 : 2, c, a, data->Reverse);
      };
      if (!memory.Take(data, SameMemory, load)) {
        WriteLog("メモリからの画像データのローができませんでした");
        continue;
      }
      color = &memory.color;
      alpha = memory.hasAlpha ? &memory.alpha : nullptr;
    } else if (data->ColorImage) {
      color = data->ColorImage;
      alpha = data->AlphaImage;
    } else {
      continue;
    }
    TransferImageToGraph(nullptr, nullptr, nullptr, 0, color, alpha, record->SourceX, record->SourceY, graph,
                         useTransparentColor, 0);
  }
  file.Free();
  memory.Free();
  WriteLog("グラフィックの復帰が完了しました\n");
}

namespace {

// The render targets and the Z buffer that hold `graph` fall back to the
// screen; main thread only.
void FallBackFromGraph(int graph) {
  DrawSettings& ds = DeviceCore().drawSettings;
  for (int slot = 0; slot < kDrawTargetSlots; ++slot) {
    if (ds.DrawTargets[slot] != graph) continue;
    const int fallback = slot == 0 ? kDrawTargetFront : -1;
    SetRenderTargetGraph(slot, fallback);
    if (ds.DrawTargets[slot] == graph) ds.DrawTargets[slot] = fallback;
  }
  if (ds.ZBufferGraph == graph) {
    SetZBufferGraph(kDrawTargetBack);
    ds.ZBufferGraph = kDrawTargetBack;
  }
}

bool IsDeletedGraph(int handle) {
  return handle > 0 && (handle & kHandleTypeMask) == HandleTypeBits(kHandleGraph) && IsGraphLoadPending(handle) == -1;
}

// Posted by a loading thread that deleted a graph: the targets still naming
// a graph that no longer exists fall back, here on the main thread.
void FallBackFromDeletedGraphs() {
  if (!DeviceCore().graphics.Initialised || !DeviceCore().graphHandles.initialised) return;
  const DrawSettings& ds = DeviceCore().drawSettings;
  // Looked for under the graph handles' lock, which the loading thread
  // holds from before it posts until its deletion is done.
  int deleted[kDrawTargetSlots + 1];
  int count = 0;
  plat::EnterCriticalSection(&DeviceCore().graphHandles.lock);
  for (int slot = 0; slot < kDrawTargetSlots; ++slot)
    if (IsDeletedGraph(ds.DrawTargets[slot])) deleted[count++] = ds.DrawTargets[slot];
  if (IsDeletedGraph(ds.ZBufferGraph)) deleted[count++] = ds.ZBufferGraph;
  plat::LeaveCriticalSection(&DeviceCore().graphHandles.lock);
  for (int i = 0; i < count; ++i) FallBackFromGraph(deleted[i]);
}

}  // namespace

void TerminateGraphAboveDevice(GraphRecord* record) {
  const GraphMovieHooks& hooks = GraphMovies();
  if (record->MovieHandle != -1 && hooks.deleteMovie) hooks.deleteMovie(record->MovieHandle);
  record->MovieHandle = -1;

  const int graph = record->Header.handle;
  ForgetWhiteDrawGraph(graph);
  // A loading thread deletes a graph whose load failed, and the program may
  // have made it a target while it was pending (the device draws on the
  // screen meanwhile). The draw settings are the main thread's, which reads
  // them without a lock: the loading thread neither reads nor writes them
  // but leaves the fallback to the main thread's next message pass.
  if (IsAsyncLoadThread()) {
    PostMainThreadCall(&FallBackFromDeletedGraphs);
    return;
  }
  FallBackFromGraph(graph);
}

void RefreshWindowTimerProc(plat::HWND window, plat::UINT, plat::UINT_PTR, plat::DWORD) {
  plat::KillTimer(window, kFrontScreenTimer);
  if (DeviceCore().drawSettings.DrawTargets[0] != kDrawTargetFront || WindowCore().layeredWindow) return;
  if (WindowCore().run.active) {
    // In full screen with Direct3D the sub back buffer is made first.
    if (!WindowCore().windowMode && WindowCore().screenMode.HardwareRendering) EnsureSubBackBuffer();
    FlipScreen(nullptr);
  }
  plat::SetTimer(window, kFrontScreenTimer, kFrontScreenPeriod, &RefreshWindowTimerProc);
}

void StartFrontScreenRefresh() {
  if (plat::HWND window = WindowCore().run.mainWindow)
    plat::SetTimer(window, kFrontScreenTimer, kFrontScreenPeriod, &RefreshWindowTimerProc);
}

}  // namespace zt
