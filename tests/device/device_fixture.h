// Engine starts with the graphics device under Xvfb: fresh engine and device
// state, the log in a folder of its own, a title no other test process uses,
// the stand-in's knobs back at their defaults afterwards, and the
// vertical-blank clock fast (each start measures the refresh).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/graphics_system.h"
#include "engine/device/render_state.h"
#include "engine/window/main_window.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/knobs.h"
#include "platform/window/knobs.h"
#include "tests/fast_vblank.h"
#include "tests/settle_window.h"
#include "tests/test_util.h"

namespace zt::test {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeDisplayModeList();
    SystemCore() = SystemState{};
    WindowCore() = WindowState{};
    DeviceCore().graphics = GraphicsSystemState{};
    DeviceCore().d3dSettings = Direct3DSettings{};
    StateCache() = RenderStateCache{};
    g_log.disabled = 0;
    SetLogDirectory(folder_.windows().c_str());
    title_ = "ZtDeviceTest" + std::to_string(getpid());
    SetWindowTitle(title_.c_str());
    wrongThreadCallsBefore_ = plat::knobs::WrongThreadCalls();
  }

  void TearDown() override {
    EndEngine();
    // A start that failed after the window was made leaves it (the game
    // ends the process then); end it here, so the next start is no second
    // instance.
    if (WindowCore().run.mainWindow && !WindowCore().run.windowDestroyed) {
      SystemCore().initialised = true;
      EndEngine();
    }
    ClearDeviceHooks();
    plat::knobs::SetDevicesLost(false);
    plat::knobs::SetCreateDeviceFailure(plat::S_OK, 0);
    plat::knobs::OfferFailingDirect3DCreate9Ex(false);
    plat::knobs::SetDirect3DCreate9Fails(false);
    plat::knobs::ResetCaps();
    plat::knobs::SetModuleAvailable("d3d9.dll", true);
    plat::knobs::SetDirectDrawAvailable(true);
    plat::knobs::SetDesktopMode(0, 0, 0);
    plat::knobs::SetPresentCapture(false);
    plat::knobs::SetCallRecording(false);
    plat::knobs::SetPresentHook(nullptr, nullptr);
    plat::knobs::StopVirtualTime();
  }

  int StartWindowed(int width = 0, int height = 0, int bits = 0) {
    ChangeWindowMode(1);
    if (width) SetScreenMode(width, height, bits, 0);
    return InitEngine();
  }

  // Full screen at the desktop's size (the one size Xvfb lists).
  int StartFullScreen(int bits) {
    int width, height;
    GetDesktopScreenInfo(&width, &height, nullptr);
    SetScreenMode(width, height, bits, 0);
    return InitEngine();
  }

  std::string Log() { return ReadFileText(folder_.path() + "/Log.txt"); }

  // The log's lines without their time stamps ("123:") and line ends.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string text = Log();
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      size_t colon = line.find(':');
      if (colon != std::string::npos && line.find_first_not_of("0123456789") == colon) line = line.substr(colon + 1);
      lines.push_back(line);
      at = end + 2;
    }
    return lines;
  }

  // Lets the new window's first messages pass.
  void Settle() { ASSERT_TRUE(SettleMainWindow()); }

  FastVerticalBlank fastBlank_;
  TempFolder folder_{"zt_device"};
  std::string title_;
  size_t wrongThreadCallsBefore_ = 0;  // calls the stand-in refused as made off the device's thread
};

}  // namespace zt::test
