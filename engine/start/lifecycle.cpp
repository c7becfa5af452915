#include "engine/start/lifecycle.h"

#include "engine/base/async_load.h"
#include "engine/base/engine_lock.h"
#include "engine/base/fatal.h"
#include "engine/base/libraries.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/device/device_api.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/device/programmable.h"
#include "engine/device/shaders.h"
#include "engine/files/archive_manager.h"
#include "engine/files/files.h"
#include "engine/graphics/font_system.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_draw.h"
#include "engine/graphics/graph_filter.h"
#include "engine/graphics/graphics_api.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/graphics_hooks.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_log.h"
#include "engine/image/memimg.h"
#include "engine/image/soft_image.h"
#include "engine/input/char_input.h"
#include "engine/input/input.h"
#include "engine/input/input_core.h"
#include "engine/input/key_input.h"
#include "engine/math/matrix.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_draw.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"
#include "engine/model/rotation_math.h"
#include "engine/model_import/mqo_reader.h"
#include "engine/model_import/pmd_reader.h"
#include "engine/model_import/pmx_reader.h"
#include "engine/model_import/vmd_bake.h"
#include "engine/model_import/x_importer.h"
#include "engine/movie/movie_handle.h"
#include "engine/network/network.h"
#include "engine/sound/acm_convert.h"
#include "engine/sound/music.h"
#include "engine/sound/sound_system.h"
#include "engine/start/activation.h"
#include "engine/start/com_setup.h"
#include "engine/start/pump_services.h"
#include "engine/start/window_proc.h"
#include "engine/window/main_window.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"
#include "engine/window/system_info.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/kernel/kernel.h"
#include "platform/platform_families.h"

#include <optional>
#include <thread>

namespace zt {

namespace {

// Full screen needs a display mode of the screen's size; otherwise the engine
// starts in window mode (a 320 x 240 screen runs as 640 x 480 when hardware
// rendering is allowed).
void ChooseScreenMode() {
  if (WindowCore().windowMode) return;
  if (!CanRunFullScreen()) ChangeWindowMode(1);
  if (!WindowCore().windowMode) UseHalfSizeFor320x240();
}

bool DesktopDepthRefused() {
  int bits;
  GetDesktopScreenInfo(nullptr, nullptr, &bits);  // live values before the start
  return (bits == 24 && WindowCore().windowMode) || GetScreenColorBits() == 24;
}

void FailStart() { SystemCore().initialising = false; }

void EndEngineForFatalStop() { EndEngineUnlocked(); }

// Data that never changes (the software blend tables; when the start may
// give hardware rendering, the model sine table, the volume that maps a
// colour to full brightness and the decoded shader packs) is worked out on a
// thread of its own while the start waits for the clock measurement and the
// display's refresh period; whoever needs a part first waits for it.
void PrepareStartupData(bool hardware) {
  InitMemImgTables();
  if (!hardware) return;
  BuildModelSineTable();
  BrightMaxVolumeTexels();
  LoadShaderPacks();
}

// A reset that keeps the screen mode gives the input devices a new start on
// the window the new device was made on.
void RestartInput() {
  if (SystemCore().noInput) return;
  EndInput();
  InitInput();
}

// The calls from below the engine's top into the subsystems: the fatal stop's
// engine end, message processing's activation work and services, and the
// screen size that projections with a negative aspect take.
void InstallEngineHooks() {
  SetFatalEndHook(&EndEngineForFatalStop);
  static const MessageProcessingHooks kPumpHooks = {
      .setActiveState = &SetActiveState,
      .serveParked = &ServeParkedPass,
      .serveFrame = &ServeFrameTail,
      .refreshWindow = [] { RefreshWindowFromScreen(); },
  };
  SetMessageProcessingHooks(&kPumpHooks);
  SetMathScreenSizeQuery(&GetLogicalScreenSize);

  static const GraphicsWindowHooks kWindowHooks = {
      .changeScreenMode = &ChangeScreenMode,
      .setDeviceDialogBoxMode = &SetDeviceDialogBoxMode,
  };
  SetGraphicsWindowHooks(&kWindowHooks);
  // What graphics start, end and reset call above the device layer: the
  // graph, mask, camera, light and font entries of the graphics layer here.
  InstallGraphicsLayer();
  // The movies' entries: the graph layer opens, refreshes and deletes the
  // movies its graphs show; the device layer checks them after a reset and
  // marks their surfaces lost.
  InstallMovieHooks();
  // The model runtime's entries in the device layer's start, end and reset.
  InstallModelRuntime();
  // The model textures are graphs; after a device reset the graph restore
  // rebuilds them once the graphs are back.
  static const GraphModelHooks kGraphModelHooks = {.restoreModelTextures = &MV1RestoreTextures};
  SetGraphModelHooks(&kGraphModelHooks);
  static const ModelGraphHooks kModelGraphHooks = {
      .createTextureGraph =
          [](const ModelTextureGraphRequest* r) {
            return CreateTextureGraphFromImages(r->color, r->alpha, r->reuseGraph, r->colorKey, r->transparentColor,
                                                r->fullMipChain, r->fromLoadingThread);
          },
      .deleteGraph = &DeleteGraphAnyThread,
      .getGraphSize = &GetGraphHandleSize,
      .maxTextureSize = [] { return DeviceCore().d3d.MaxTextureSize; },
  };
  SetModelGraphHooks(&kModelGraphHooks);
  // Model drawing culls and projects with the camera's view volume, opens
  // the masked draw over the draw area and moves on the movies its textures
  // show.
  static const ModelDrawHooks kModelDrawHooks = {
      .isBoxOutsideView = &IsBoxOutsideView,
      .projectToScreen = [](Vector3* out, Vector3 position) { ProjectToScreen(out, position); },
      .beginMaskedDraw =
          [] {
            if (!GraphicsCore().mask.Active || GraphicsCore().mask.Nesting) return;
            const int* a = DeviceCore().drawSettings.DrawArea;
            BeginMaskedDraw(plat::RECT{a[0], a[1], a[2], a[3]});
          },
      .refreshMovie = [](int movie) { return RefreshMovieFrame(movie, 0); },
  };
  SetModelDrawHooks(&kModelDrawHooks);
  // The importers follow the MV1 reader in the model file reader chain.
  static const ModelReader kImporters[] = {&LoadMqoModel, &LoadXModel, &LoadPmxModel, &LoadPmdModel,
                                           &LoadVmdMotionModel};
  SetModelImporters(kImporters, 5);
  // A reset that keeps the mode restarts the input devices.
  static const EngineStartHooks kStartHooks = {.restartInput = &RestartInput};
  SetEngineStartHooks(&kStartHooks);
}

}  // namespace

// Engine start: every subsystem comes up here, in this order.
int InitEngineUnlocked() {
  if (SystemCore().initialised) return 0;
  SystemCore().initialising = true;

  plat::RegisterPlatformFamilies();
  InstallEngineHooks();
  LoadEarlyLibraries();
  ChooseScreenMode();

  InitializeArchiveManager();
  SetFileFunctionTable(nullptr);
  FileGetCurrentDir(SystemCore().startDirectory);
  if (!g_log.directory[0]) CopyText(g_log.directory, SystemCore().startDirectory);
  OpenLogFile();

  if (!SystemCore().noWindow && DesktopDepthRefused()) {
    WriteLog("ＺＴライブラリは２４ビットカラーモードに対応していません\n");
    FailStart();
    return -1;
  }

  // Joined when the start ends, whichever way.
  std::optional<std::jthread> startupData;
  if (!SystemCore().noGraphics) startupData.emplace(&PrepareStartupData, !WindowCore().screenMode.SoftwareOnly);
  RecordPerformanceFrequency();

  OutputSystemInfo();
  LoadLateLibraries();
  SetGraphRestoreCallback(nullptr);
  InitializeCom();

  if (CreateMainWindow({.windowProc = &MainWindowProc, .imeEnabled = InputCore().text.imeEnabled}) < 0) {
    FailStart();
    return -1;
  }
  if (!SystemCore().noInput && InitInput() < 0) {
    FailStart();
    return -1;
  }
  if (!SystemCore().noSound) {
    // Results ignored: without either the engine runs silent.
    LoadAcmLibrary();
    InitSound();
  }
  if (!SystemCore().noGraphics) {
    InitSoftImageHandles();
    InitMovieHandles();
    if (InitGraphics() < 0) {
      FailStart();
      return -1;
    }
  }
  InitCharBuffer();

  SystemCore().initialised = true;
  if (!WindowCore().windowMode && !WindowCore().userWindow) BringWindowToForeground(WindowCore().run.mainWindow, 1);
  InitScreenLog();  // result ignored: the engine runs without it
  // The back screen and then the front screen once more, now that the
  // window is up: the front screen stays the draw target until the game
  // selects another, its refresh timer runs from here, and the camera's
  // clip range is the one for the screen's size (the draw-settings reset
  // left near 10 and far 10000 in the settings).
  SetDrawTarget(kDrawTargetBack);
  SetDrawTarget(kDrawTargetFront);
  if (!SystemCore().noGraphics) InitializeModelSystem();

  SystemCore().initialising = false;
  if (WindowCore().fixedSizeClearDeferred) {
    WindowCore().fixedSize = false;
    WindowCore().fixedSizeClearDeferred = false;
  }
  // The close the window procedure held during the start: the program's
  // first message pass ends it.
  if (WindowCore().run.closeHeld) {
    WindowCore().run.closeHeld = 0;
    plat::PostMessageA(WindowCore().run.mainWindow, plat::WM_CLOSE, 0, 0);
  }
  return 0;
}

// Engine end: every subsystem goes down here, in this order.
int EndEngineUnlocked() {
  auto& r = WindowCore().run;
  if (!SystemCore().initialised) return 0;
  SystemCore().ending = true;

  // Before anything a loading job may use goes: a job still running would
  // reach managers, records and the device the steps below free, and a job
  // still queued would start against them. The running ones end, their
  // requests served here; the queued ones are cancelled, their handles
  // deleted while every manager is still up.
  SettleAsyncLoadJobs();
  DeleteAllSoftImages();
  TerminateScreenLog();
  TerminateNetWork();
  StopMusicFile();
  TerminateModelSystem();
  TerminateGraphics();
  TermSoftImageHandles();
  TermMovieHandles();
  EndInput();
  EndSound();
  FreeAcmLibrary();
  TerminateMainWindow();
  RemoveAllKeyInputs();
  TerminateCom();

  SystemCore().initialised = false;
  if (!SystemCore().noWindow) {
    while (ProcessWindowMessagesUnlocked() == 0 && !r.quit && !r.windowDestroyed) {
    }
  }
  plat::UnregisterClassA(WindowCore().className, r.module);
  if (!SystemCore().noWindow) {
    while (r.mainWindow && plat::FindWindowA(WindowCore().className, nullptr) == r.mainWindow) {
      plat::DestroyWindow(r.mainWindow);
      plat::Sleep(100);
    }
  }
  FileSetCurrentDir(SystemCore().startDirectory);
  TerminateArchiveManager();
  DumpAllocatedMemory();
  FreeOptionalLibraries();
  return 0;
}

int InitEngine() {
  if (SystemCore().initialised) return 0;
  LockEngineApi();
  int result = InitEngineUnlocked();
  UnlockEngineApi();
  return result;
}

int EndEngine() {
  if (!SystemCore().initialised) return 0;
  LockEngineApi();
  int result = EndEngineUnlocked();
  UnlockEngineApi();
  DestroyEngineApiLock();
  return result;
}

int ProcessWindowMessages() {
  LockEngineApi();
  ProcessWindowMessagesUnlocked();
  UnlockEngineApi();
  return WindowCore().run.quit ? -1 : 0;
}

}  // namespace zt
