// How fast the game starts and how light its menu frames are, in real time
// on the real clocks (a small main that prints its figures and the goals):
//   - program start to the first presented frame of the opening notice,
//     next to a bare SDL2 + OpenGL program that opens an 800x600 window and
//     presents one cleared frame (goal: within 150 ms of it; the engine's
//     start adds a clock probe of about 100 ms);
//   - program start to the first title frame, the notice skipped by confirm
//     as soon as it can be (its two fades are fixed frame counts at 60 fps);
//   - a menu frame's main-thread CPU time under the software renderer
//     (goal: below 1 ms), from present to present on the mode page.
// Each start runs in a fresh child process, as a program starts; the figure
// is the median of the runs.
//
//   game_start_bench [runs]      run from anywhere; the data is found beside
//                                the program in the build tree
#include <SDL.h>
#include <epoxy/gl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_side.h"
#include "game/base/base_core.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/startup/program_entry.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/window/knobs.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What one child reports through its pipe.
struct Figures {
  double firstFrameMs = -1;   // the notice's first frame, or the bare program's frame
  double engineFrameMs = -1;  // the first frame of any kind (the engine's start clears the screen)
  double titleMs = -1;
  double menuCpuMs = -1;  // median main-thread CPU time of a menu frame
  int menuFrames = 0;
};

// The bare program: SDL2 with an OpenGL 3.3 context, one cleared frame.
Figures BareProgram() {
  Figures f;
  Clock::time_point start = Clock::now();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return f;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 800, 600,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (context) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    glFinish();
    f.firstFrameMs = Ms(start, Clock::now());
    SDL_GL_DeleteContext(context);
  }
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
  return f;
}

// The game, driven through its window as a player would: confirm to skip
// the notice pages and to start, then a stretch of mode-page frames.
struct GameDriver {
  Clock::time_point start;
  Figures figures;
  bool pendingRelease = false;
  int menuFramesSeen = 0;
  double lastCpu = -1;
  std::vector<double> menuCpu;

  static void Hook(const plat::knobs::PresentHookCall& call, void* user) {
    if (call.repaint) return;
    static_cast<GameDriver*>(user)->OnPresent(call.window);
  }
  void Press(plat::HWND window) {
    plat::knobs::PushKey(window, 'X', true);
    pendingRelease = true;
  }
  void OnPresent(plat::HWND window) {
    using namespace game;
    if (pendingRelease) {
      plat::knobs::PushKey(window, 'X', false);
      pendingRelease = false;
      return;
    }
    bool confirmUp = BaseCore().input.counters[5] == 0;
    if (figures.engineFrameMs < 0) figures.engineFrameMs = Ms(start, Clock::now());
    if (MenusCore().notice.step >= 1 && figures.firstFrameMs < 0) figures.firstFrameMs = Ms(start, Clock::now());
    if (MenusCore().frame.width == 0) {
      if ((MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20 && confirmUp)
        Press(window);
      bool title = MenusCore().notice.step == 5 && MenusCore().title.width != 0;
      if (title && MenusCore().title.state == TitleState::kPressEnter && figures.titleMs < 0)
        figures.titleMs = Ms(start, Clock::now());
      if (title && confirmUp && MenusCore().title.state == TitleState::kPressEnter && MenusCore().title.idle == 3)
        Press(window);
      if (title && confirmUp && MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0)
        Press(window);
      return;
    }
    // Mode page frames once it has slid in (the full page is drawn).
    if (MenusCore().modePage.slide < 0) return;
    double now = ThreadCpuMs();
    if (lastCpu >= 0) menuCpu.push_back(now - lastCpu);
    lastCpu = now;
    if (menuCpu.size() >= 300) plat::knobs::PushWindowClose(window);
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Figures Game(const std::string& folder) {
  GameDriver driver;
  if (chdir(folder.c_str()) != 0) return driver.figures;
  plat::knobs::SetPresentHook(&GameDriver::Hook, &driver);
  driver.start = Clock::now();
  int result = game::WinMain(nullptr, nullptr, nullptr, 0);
  plat::knobs::SetPresentHook(nullptr, nullptr);
  if (result != 0) return Figures{};
  driver.figures.menuCpuMs = Median(driver.menuCpu);
  driver.figures.menuFrames = static_cast<int>(driver.menuCpu.size());
  return driver.figures;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string folder = bench::GameScratchFolder(ZT_GAME_DIR);
  if (folder.empty()) {
    std::fprintf(stderr, "game_start_bench: cannot make a scratch folder with the game data\n");
    return 1;
  }
  std::vector<double> bare, engine, notice, title, menu;
  int menuFrames = 0;
  for (int i = 0; i < runs; ++i) {
    Figures b = bench::InFreshProcess(BareProgram);
    Figures g = bench::InFreshProcess([&] { return Game(folder); });
    if (b.firstFrameMs < 0 || g.firstFrameMs < 0 || g.titleMs < 0 || g.menuCpuMs < 0) {
      std::fprintf(stderr, "game_start_bench: run %d failed (bare %.1f, game %.1f ms); another VANTOREL running?\n",
                   i + 1, b.firstFrameMs, g.firstFrameMs);
      std::system(("rm -rf '" + folder + "'").c_str());
      return 1;
    }
    bare.push_back(b.firstFrameMs);
    engine.push_back(g.engineFrameMs);
    notice.push_back(g.firstFrameMs);
    title.push_back(g.titleMs);
    menu.push_back(g.menuCpuMs);
    menuFrames = g.menuFrames;
  }
  std::system(("rm -rf '" + folder + "'").c_str());

  double bareMs = Median(bare), engineMs = Median(engine), noticeMs = Median(notice), titleMs = Median(title),
         menuMs = Median(menu);
  double extra = noticeMs - bareMs;
  std::printf("game start, median of %d runs in fresh processes (real clocks)\n", runs);
  std::printf("  bare SDL2 + OpenGL 800x600, one cleared frame   %8.1f ms\n", bareMs);
  std::printf("  VANTOREL start to the engine's first cleared frame %8.1f ms\n", engineMs);
  std::printf("  VANTOREL start to its first notice frame          %8.1f ms   (+%.1f ms; goal: within 150 ms) %s\n",
              noticeMs, extra, extra <= 150 ? "met" : "MISSED");
  std::printf("  VANTOREL start to its first title frame           %8.1f ms   (notice skipped by confirm)\n", titleMs);
  std::printf("  menu frame, main-thread CPU time (median of %d)  %8.3f ms   (goal: below 1 ms) %s\n", menuFrames,
              menuMs, menuMs < 1.0 ? "met" : "MISSED");
  return 0;
}
