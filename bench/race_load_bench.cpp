// What a race's load costs the machine (a small main that prints its
// figures): the attract demo's load and the first Grand Prix stage's, from
// the loading page's first frame to the race's first frame, the whole
// program on the real clocks as a player runs it. Over that stretch: the
// wall time, the CPU time of the whole process, the part of it outside
// llvmpipe's rasteriser threads (the engine's own threads and the main
// thread's driver work), and the context switches of all its threads.
//
// Each load runs in a fresh process. The menus are walked with the keys, as
// a player does; for the demo the title's idle count is moved on to a few
// frames before the demo starts, which saves 20 seconds of waiting and
// changes nothing of the load.
//
//   race_load_bench [--runs N] [--scene demo|grandprix|both]
//     (default 5 runs of each scene; run under an X server, e.g. xvfb-run)
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_side.h"
#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/title_scene.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "game/startup/program_entry.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/window/knobs.h"

namespace {

enum class Scene { kDemo, kGrandPrix };

const char* SceneName(Scene scene) { return scene == Scene::kDemo ? "demo" : "grandprix"; }

// The process's counters at one moment.
struct Sample {
  double wallMs = 0;
  double cpuMs = 0;       // every thread of the process, the ended ones too
  double llvmpipeMs = 0;  // llvmpipe's rasteriser threads
  long switches = 0;      // voluntary and involuntary, every thread, the ended ones too
};

// CPU time of the live threads whose name begins with "llvmpipe", from
// their scheduler statistics (nanoseconds on the processor).
double LlvmpipeCpuMs() {
  double total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    if (comm.rfind("llvmpipe", 0) != 0) continue;
    unsigned long long onCpuNs = 0;
    std::ifstream(base + "/schedstat") >> onCpuNs;
    total += static_cast<double>(onCpuNs) / 1e6;
  }
  closedir(tasks);
  return total;
}

Sample Now() {
  Sample s;
  s.wallMs = bench::WallSeconds() * 1e3;
  s.cpuMs = bench::ProcessCpuSeconds() * 1e3;
  s.llvmpipeMs = LlvmpipeCpuMs();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  s.switches = usage.ru_nvcsw + usage.ru_nivcsw;
  return s;
}

// What one run sends back.
struct Figures {
  double wallMs = -1;
  double cpuMs = -1;
  double engineCpuMs = -1;  // the CPU time outside llvmpipe's threads
  double switches = -1;
  int loadingFrames = 0;
};

struct Driver {
  Scene scene = Scene::kDemo;
  bool pendingRelease = false;
  int menuStage = 0;
  bool loading = false;
  int loadingFrames = 0;
  Sample start;
  Figures figures;

  static void Hook(const plat::knobs::PresentHookCall& call, void* user) {
    if (call.repaint) return;
    static_cast<Driver*>(user)->OnPresent(call.window);
  }

  void Press(plat::HWND window) {
    plat::knobs::PushKey(window, 'X', true);
    pendingRelease = true;
  }

  bool OnLoadingPage() const {
    const game::RaceSettings& s = game::RaceCore().settings;
    const bool ours =
        scene == Scene::kDemo ? s.demo == 1 : s.gameMode == game::GameMode::kGrandPrix && s.grandPrixStage == 1;
    return ours && zt::GetAsyncLoadFlag() == 1;
  }

  void OnPresent(plat::HWND window) {
    using namespace game;
    if (loading) {
      if (zt::GetAsyncLoadFlag() == 1) {
        ++loadingFrames;
        return;
      }
      // The race's first frame.
      const Sample end = Now();
      figures.wallMs = end.wallMs - start.wallMs;
      figures.cpuMs = end.cpuMs - start.cpuMs;
      figures.engineCpuMs = figures.cpuMs - (end.llvmpipeMs - start.llvmpipeMs);
      figures.switches = static_cast<double>(end.switches - start.switches);
      figures.loadingFrames = loadingFrames;
      loading = false;
      plat::knobs::PushWindowClose(window);
      return;
    }
    if (figures.wallMs >= 0) return;
    if (OnLoadingPage()) {
      loading = true;
      loadingFrames = 1;
      start = Now();
      return;
    }
    if (pendingRelease) {
      plat::knobs::PushKey(window, 'X', false);
      pendingRelease = false;
      return;
    }
    const bool confirmUp = BaseCore().input.counters[5] == 0;
    if (!confirmUp) return;
    const MenusCoreState& m = MenusCore();
    if ((m.notice.step == 1 || m.notice.step == 3) && m.notice.level >= 20) {
      Press(window);
      return;
    }
    const bool onTitle =
        m.notice.step == 5 && m.title.width != 0 && m.title.state == TitleState::kPressEnter && m.frame.width == 0;
    if (scene == Scene::kDemo) {
      if (onTitle && m.title.idle >= 3 && m.title.idle < kTitleIdleFrames - 5)
        MenusCore().title.idle = kTitleIdleFrames - 5;
      return;
    }
    if (menuStage == 0) {
      if (onTitle && m.title.idle == 3) Press(window);
      if (m.title.state == TitleState::kChoiceOpen && m.title.slide == 0) Press(window);
      if (m.frame.width != 0) menuStage = 1;
    } else if (menuStage == 1 && m.frame.page == MenuPage::kMode && m.modePage.slide == 0) {
      Press(window);
      menuStage = 2;
    } else if (menuStage == 2 && m.frame.page == MenuPage::kCar && m.carPage.slide == 0) {
      Press(window);
      menuStage = 3;
    }
  }
};

Figures RunLoad(const std::string& folder, Scene scene) {
  Driver driver;
  driver.scene = scene;
  if (chdir(folder.c_str()) != 0) return driver.figures;
  plat::knobs::SetPresentHook(&Driver::Hook, &driver);
  const int result = game::WinMain(nullptr, nullptr, nullptr, 0);
  plat::knobs::SetPresentHook(nullptr, nullptr);
  if (result != 0) return Figures{};
  return driver.figures;
}

// "median (lowest-highest)".
std::string Spread(std::vector<double> v, const char* format) {
  std::sort(v.begin(), v.end());
  char text[128];
  const std::string f = std::string(format) + " (" + format + "-" + format + ")";
  std::snprintf(text, sizeof text, f.c_str(), v[v.size() / 2], v.front(), v.back());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string runsOption = bench::Option(argc, argv, "runs");
  const int runs = runsOption.empty() ? 5 : std::max(1, std::atoi(runsOption.c_str()));
  const std::string sceneOption = bench::Option(argc, argv, "scene");
  std::vector<Scene> scenes;
  if (sceneOption.empty() || sceneOption == "both" || sceneOption == "demo") scenes.push_back(Scene::kDemo);
  if (sceneOption.empty() || sceneOption == "both" || sceneOption == "grandprix") scenes.push_back(Scene::kGrandPrix);
  if (scenes.empty()) {
    std::fprintf(stderr, "race_load_bench: --scene is demo, grandprix or both\n");
    return 2;
  }
  const std::string folder = bench::GameScratchFolder(ZT_GAME_DIR);
  if (folder.empty()) {
    std::fprintf(stderr, "race_load_bench: cannot make a scratch folder with the game data\n");
    return 1;
  }
  int status = 0;
  std::printf("a race's load, from the loading page's first frame to the race's first frame\n");
  std::printf("median (lowest-highest) of %d runs, each in a fresh process, on the real clocks\n", runs);
  std::fflush(stdout);  // before the first fork, or each child prints it again
  for (Scene scene : scenes) {
    std::vector<double> wall, cpu, engineCpu, switches, switchesPerSecond, frames;
    for (int i = 0; i < runs; ++i) {
      const Figures f = bench::InFreshProcess([&] { return RunLoad(folder, scene); });
      if (f.wallMs < 0) {
        std::fprintf(stderr, "race_load_bench: %s run %d did not reach the race\n", SceneName(scene), i + 1);
        status = 1;
        break;
      }
      std::printf(
          "  %s run %d: %.0f ms, CPU %.0f ms (outside llvmpipe %.0f ms), %.0f context switches, %d loading "
          "frames\n",
          SceneName(scene), i + 1, f.wallMs, f.cpuMs, f.engineCpuMs, f.switches, f.loadingFrames);
      std::fflush(stdout);
      wall.push_back(f.wallMs);
      cpu.push_back(f.cpuMs);
      engineCpu.push_back(f.engineCpuMs);
      switches.push_back(f.switches);
      switchesPerSecond.push_back(f.switches * 1000.0 / f.wallMs);
      frames.push_back(f.loadingFrames);
    }
    if (wall.size() != static_cast<size_t>(runs)) break;
    std::printf(
        "%s: load %s ms; CPU %s ms, outside llvmpipe %s ms; context switches %s (%s a second); loading "
        "frames %s\n",
        SceneName(scene), Spread(wall, "%.0f").c_str(), Spread(cpu, "%.0f").c_str(), Spread(engineCpu, "%.0f").c_str(),
        Spread(switches, "%.0f").c_str(), Spread(switchesPerSecond, "%.0f").c_str(), Spread(frames, "%.0f").c_str());
    std::fflush(stdout);
  }
  std::system(("rm -rf '" + folder + "'").c_str());
  return status;
}
