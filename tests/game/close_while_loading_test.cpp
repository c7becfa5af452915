// The game closed on a loading screen, the attract demo's ("DEMO PLAY") and a
// Grand Prix stage's ("NOW LOADING..."), by its window's close button and by
// SIGTERM, at two stages of the load: the first loading frame, with every
// job queued or just begun, and a model's job caught between two of its
// textures, the first made, the second's graph made and waiting for its
// texture when the close comes. Each ends with status 0 and lets no Direct3D
// object outlive the device.
//
// The knob that holds the model's job: the opening of a model's second
// colour texture on a loading thread waits until the case lets it go. The
// case waits until that job is the only one left, closes, lets the job go
// and waits (in the present, on the game's thread, which serves no request
// there) until the job has asked the main thread for the next texture; from
// the quit message on, only the game's release serves it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "engine/ZtLib.h"
#include "engine/base/async_load.h"
#include "engine/files/files.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "tests/game/game_harness.h"
#include "tests/game/race_drivers.h"
#include "tests/wait_until.h"

namespace game {
namespace {

using harness::GameRun;

enum class Screen { kDemo, kGrandPrix };
enum class Stage { kFirstLoadingFrame, kBetweenTwoTextures };
enum class Closer { kCloseButton, kSigterm };

// The gate: 0 open, 1 armed, 2 a job waits in it, 3 let go.
std::atomic<int> g_gate{0};
zt::FileFunctionTable g_files{};
// Colour textures this loading thread has opened since its last model file.
thread_local int t_colourTextures = 0;

bool EndsWith(const std::string& s, const char* end) {
  const size_t n = std::strlen(end);
  return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

zt::StreamHandle OpenGated(const char* path, int useCache, int unused, int async) {
  const std::string name = path;
  if (zt::IsAsyncLoadThread()) {
    if (EndsWith(name, ".mqo")) {
      t_colourTextures = 0;
    } else if (name.find("\\Model\\") != std::string::npos && EndsWith(name, ".png") && !EndsWith(name, "_a.png") &&
               ++t_colourTextures == 2) {
      int armed = 1;
      if (g_gate.compare_exchange_strong(armed, 2)) zt::test::WaitUntil([] { return g_gate.load() == 3; });
    }
  }
  return g_files.Open(path, useCache, unused, async);
}

void InstallGate() {
  g_files = *zt::GetFileFunctionTable();
  zt::FileFunctionTable gated = g_files;
  gated.Open = &OpenGated;
  zt::SetFileFunctionTable(&gated);
}

bool OnLoadingScreen(Screen screen) {
  const RaceSettings& s = RaceCore().settings;
  const bool ours = screen == Screen::kDemo ? s.demo == 1 : s.gameMode == GameMode::kGrandPrix && s.grandPrixStage == 1;
  return ours && zt::GetAsyncLoadFlag() == 1;
}

struct Outcome {
  int status = -100;
  bool closedOnTheLoadingScreen = false;
  bool heldBetweenTwoTextures = false;
  size_t deviceLeaks = 0;
};

Outcome CloseWhileLoading(Screen screen, Stage stage, Closer closer) {
  Outcome out;
  GameRun run;
  run.capturePictures = false;
  run.drawFrames = false;
  g_gate = stage == Stage::kBetweenTwoTextures ? 1 : 0;
  const size_t leaksBefore = plat::knobs::DeviceLeakReports();
  int menuStage = 0;
  bool closed = false;
  run.onPresent = [&](GameRun& r, size_t present) {
    if (present == 1) InstallGate();
    if (closed) return;
    if (!OnLoadingScreen(screen)) {
      if (screen == Screen::kDemo) {
        harness::SkipNotice(r);  // then the title is left alone until the demo
      } else if (menuStage < 3) {
        harness::ToGrandPrix(r, &menuStage);
      }
      return;
    }
    // The held job is the last one left.
    if (stage == Stage::kBetweenTwoTextures && !(g_gate.load() == 2 && zt::GetAsyncLoadJobCount() == 1)) return;
    closed = true;
    out.closedOnTheLoadingScreen = true;
    if (closer == Closer::kCloseButton) {
      r.Close();
    } else {
      kill(getpid(), SIGTERM);
    }
    if (stage == Stage::kBetweenTwoTextures) {
      g_gate = 3;
      out.heldBetweenTwoTextures =
          zt::test::WaitUntil([] { return zt::GetMainThreadRequestCount() == 1 || zt::GetAsyncLoadJobCount() == 0; }) &&
          zt::GetMainThreadRequestCount() == 1;
    }
  };
  out.status = run.Run(6000);
  zt::SetFileFunctionTable(nullptr);
  g_gate = 0;
  out.deviceLeaks = plat::knobs::DeviceLeakReports() - leaksBefore;
  return out;
}

TEST(GameCloseWhileLoading, EndsWithStatus0AtEachStageOfTheDemosAndAGrandPrixStagesLoad) {
  struct Case {
    const char* name;
    Screen screen;
    Stage stage;
    Closer closer;
  };
  // clang-format off
  const Case cases[] = {
      {"demo, first loading frame, close button",           Screen::kDemo,      Stage::kFirstLoadingFrame,  Closer::kCloseButton},
      {"demo, between two textures, close button",          Screen::kDemo,      Stage::kBetweenTwoTextures, Closer::kCloseButton},
      {"demo, between two textures, SIGTERM",               Screen::kDemo,      Stage::kBetweenTwoTextures, Closer::kSigterm},
      {"Grand Prix, first loading frame, SIGTERM",          Screen::kGrandPrix, Stage::kFirstLoadingFrame,  Closer::kSigterm},
      {"Grand Prix, between two textures, close button",    Screen::kGrandPrix, Stage::kBetweenTwoTextures, Closer::kCloseButton},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = CloseWhileLoading(c.screen, c.stage, c.closer);
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.closedOnTheLoadingScreen);
    if (c.stage == Stage::kBetweenTwoTextures) {
      EXPECT_TRUE(out.heldBetweenTwoTextures);
    }
    EXPECT_EQ(out.deviceLeaks, 0u) << plat::knobs::LastDeviceLeakReport();
  }
}

}  // namespace
}  // namespace game
