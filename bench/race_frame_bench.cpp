// What a race frame costs (a small main that prints its figures and goals):
//   - the attract demo race on each course, the whole program under the
//     software renderer at 800 x 600 on the virtual clock (the frame
//     limiter's waits take no real time, so a frame's wall time is its
//     work): per race frame the simulation step (UpdateDrivetrain with every
//     hit test, timed around the call on the thread's CPU clock), the main
//     thread's CPU time and the wall time from present to present, as
//     median and 95th percentile against the 16.7 ms of 60 Hz; the first
//     race frame, which fills the per-frame collision grids, apart;
//   - the same with rasterisation skipped (every draw call still issued,
//     the software renderer's own work left out): the game's and the
//     engine's CPU time per frame;
//   - the overlay's 2D work alone: about 60 rotated, stretched and blended
//     sprites (alpha and additive) plus eight text lines, next to SDL2's
//     OpenGL renderer drawing the same textures with SDL_RenderCopyEx and
//     the same blend modes (the text is the engine's alone); CPU time of
//     the whole process (llvmpipe rasterises on threads of its own).
//
//   race_frame_bench [frames]   at most this many race frames per course
//                               (default: each demo to its end)
//   race_frame_bench frames drawn   the drawn demos alone (for a profile)
//   race_frame_bench overlay    the overlay alone
//   race_frame_bench overlay --side engine|sdl2
//                               one side of it alone: its CPU time per frame
//                               (bench/compare.sh)
// With ZT_RACE_SHOT set to a folder, the drawn demos also write the picture
// of their 150th race frame there ("course0.ppm", ...), for comparing the
// pictures of two builds (the demo runs on the virtual clock: the same
// frame shows the same scene).
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_side.h"
#include "engine/ZtLib.h"
#include "engine/graphics/graph_create.h"
#include "engine/image/base_image.h"
#include "game/base/base_core.h"
#include "game/menus/menus_core.h"
#include "game/menus/title_scene.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "tests/game/game_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double WallMs() { return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count(); }

// The simulation step of the frame being run, in microseconds.
double g_stepUs = 0;

}  // namespace

// The link wraps the game's UpdateDrivetrain (-Wl,--wrap): the race frame
// calls this, which times the real step.
extern "C" void __real__ZN4game16UpdateDrivetrainEv();
extern "C" void __wrap__ZN4game16UpdateDrivetrainEv() {
  // On the thread's own clock: while the picture is drawn the renderer's
  // threads share the cores, and a wall clock would count their turns too.
  const double start = ThreadCpuMs();
  __real__ZN4game16UpdateDrivetrainEv();
  g_stepUs = (ThreadCpuMs() - start) * 1e3;
}

namespace {

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct RaceFigures {
  int course = -1;
  int frames = 0;
  double firstStepUs = -1, firstCpuMs = -1, firstWallMs = -1;
  std::vector<double> stepUs, cpuMs, wallMs;
  uint64_t glCalls = 0, draws = 0;  // over the race frames after the first
  // CLOCK_MONOTONIC seconds of the second race frame's start and of the
  // last frame's end: the window for `perf report --time` of a profile
  // taken with `perf record -k CLOCK_MONOTONIC`.
  double windowStart = 0, windowEnd = 0;
};

double MonotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A seed under which the demo draws this course.
uint32_t SeedForCourse(int course) {
  for (uint32_t seed = 1;; ++seed) {
    zt::SeedRandomGenerator(seed);
    if (zt::GetRandomUpTo(2) == course) return seed;
  }
}

// The picture as a binary PPM.
void WritePpm(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return;
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  for (uint32_t p : pixels) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, out);
  }
  std::fclose(out);
}

constexpr int kShotFrame = 150;

RaceFigures DemoRace(int course, int maxFrames, bool drawn) {
  using namespace game;
  RaceFigures f;
  harness::GameRun run;
  const char* shots = drawn ? std::getenv("ZT_RACE_SHOT") : nullptr;
  run.capturePictures = shots != nullptr;
  const uint32_t seed = SeedForCourse(course);
  // The notice and title are not measured: they skip their rasterisation,
  // and the title's idle wait is cut short.
  plat::knobs::SetRasterizationSkipped(true);
  double lastCpu = 0, lastWall = 0;
  bool raced = false;
  run.onPresent = [&](harness::GameRun& r, size_t) {
    const double cpu = ThreadCpuMs(), wall = WallMs();
    if (RaceCore().settings.demo == 1 && RaceCore().timing.raceFrames > 0) {
      raced = true;
      f.course = RaceCore().settings.course;
      if (++f.frames == 1) {
        f.windowStart = MonotonicSeconds();
        f.firstStepUs = g_stepUs;
        f.firstCpuMs = cpu - lastCpu;
        f.firstWallMs = wall - lastWall;
      } else {
        f.stepUs.push_back(g_stepUs);
        f.cpuMs.push_back(cpu - lastCpu);
        f.wallMs.push_back(wall - lastWall);
        const plat::knobs::GLCallStats frame = plat::knobs::LastFrameGLCalls();
        f.glCalls += frame.calls;
        f.draws += frame.draws;
        f.windowEnd = MonotonicSeconds();
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        if (shots && f.frames == kShotFrame && r.Capture(&width, &height, &pixels)) {
          WritePpm(std::string(shots) + "/course" + std::to_string(course) + ".ppm", width, height, pixels);
        }
      }
      if (maxFrames > 0 && f.frames >= maxFrames) r.Close();
    } else if (raced) {
      r.Close();  // the demo is over
    } else {
      const bool notice = MenusCore().notice.step >= 1 && MenusCore().notice.step <= 4;
      if (notice && (MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20 &&
          BaseCore().input.counters[5] == 0) {
        r.Press('X');
      }
      if (MenusCore().notice.step == 5 && MenusCore().title.idle > 2 && MenusCore().title.idle < kTitleIdleFrames - 2) {
        MenusCore().title.idle = kTitleIdleFrames - 2;
      }
      if (MenusCore().title.idle == kTitleIdleFrames - 1) zt::SeedRandomGenerator(seed);
    }
    // The race is drawn: from the loading screen on, rasterise.
    if (drawn && RaceCore().settings.demo == 1) plat::knobs::SetRasterizationSkipped(false);
    lastCpu = ThreadCpuMs();
    lastWall = WallMs();
  };
  run.Run(1000000);
  return f;
}

// ------------------------------------------------------------- the overlay

constexpr int kWidth = 800, kHeight = 600;
constexpr int kWarmFrames = 10, kFrames = 200;

// Textures of the overlay's sizes: meter, needle, digit, logo, map, bar,
// trail, gauge.
struct TextureSize {
  int w, h;
};
constexpr TextureSize kTextures[] = {{256, 256}, {16, 128}, {32, 48}, {512, 128},
                                     {128, 128}, {8, 64},   {64, 64}, {128, 32}};
constexpr int kTextureCount = sizeof kTextures / sizeof kTextures[0];

std::vector<uint32_t> Texels(int index) {
  const TextureSize s = kTextures[index];
  std::vector<uint32_t> t(static_cast<size_t>(s.w) * s.h);
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      const double d = std::hypot((x - s.w / 2.0) / (s.w / 2.0), (y - s.h / 2.0) / (s.h / 2.0));
      const uint32_t a = d >= 1.0 ? 0 : static_cast<uint32_t>(255 * (1.0 - d * d));
      t[static_cast<size_t>(y) * s.w + x] = a << 24 | static_cast<uint32_t>((index * 53 + x) & 0xFF) << 16 |
                                            static_cast<uint32_t>((index * 97 + y) & 0xFF) << 8 | 0x40u;
    }
  }
  return t;
}

enum DrawKind { kRotated, kStretched, kPlain };
struct Sprite {
  int texture;
  DrawKind kind;
  int x, y;  // centre (rotated, plain) or top left (stretched)
  int w, h;  // stretched size
  double scale, angle;
  bool additive;
  int param;  // blend parameter 0..255
};

// About the overlay of a race frame: the meter with its needle and trail,
// digits, gauges, the course map, lap list bars and a logo.
std::vector<Sprite> Overlay() {
  std::vector<Sprite> out;
  out.push_back({0, kRotated, 680, 480, 0, 0, 0.47, 0, false, 255});  // meter
  for (int i = 0; i < 10; ++i)                                        // needle trail
    out.push_back({1, kRotated, 680, 480, 0, 0, 0.47, 0.2 * i - 1.0, true, 25 * i});
  out.push_back({1, kRotated, 680, 480, 0, 0, 0.47, 1.1, false, 255});  // needle
  for (int i = 0; i < 16; ++i)                                          // speed, gear, times
    out.push_back({2, kPlain, 560 + 20 * (i % 8), 420 + 40 * (i / 8), 0, 0, 1, 0, false, 255});
  for (int i = 0; i < 8; ++i)  // lap list
    out.push_back({7, kStretched, 20, 80 + 24 * i, 160, 20, 1, 0, false, 180});
  for (int i = 0; i < 4; ++i)  // fuel and grip gauges
    out.push_back({5, kStretched, 740 + 12 * i, 300, 8, 100, 1, 0, false, 255});
  out.push_back({4, kStretched, 20, 380, 200, 200, 1, 0, false, 200});  // course map
  for (int i = 0; i < 12; ++i)                                          // map marks, drift trail
    out.push_back({6, kRotated, 60 + 12 * i, 450 + 6 * i, 0, 0, 0.3, 0.5 * i, true, 200});
  out.push_back({3, kRotated, 400, 200, 0, 0, 1.2, 0, true, 160});  // a logo
  out.push_back({3, kRotated, 400, 200, 0, 0, 1.0, 0, false, 255});
  for (int i = 0; i < 4; ++i) out.push_back({6, kRotated, 300 + 60 * i, 300, 0, 0, 1.5, 0.3, true, 120});
  return out;
}

struct OverlayFigures {
  double cpuIssueMs = -1, cpuFrameMs = -1, wallFrameMs = -1;
  int draws = 0;
};

OverlayFigures Measure(int draws, const std::function<void()>& frame, const std::function<void()>& present) {
  for (int i = 0; i < kWarmFrames; ++i) {
    frame();
    present();
  }
  double issue = 0, cpu = 0, wall = 0;
  auto cpuMs = [] { return bench::ProcessCpuSeconds() * 1e3; };
  for (int i = 0; i < kFrames; ++i) {
    const double c0 = cpuMs(), w0 = WallMs();
    frame();
    issue += cpuMs() - c0;
    present();
    cpu += cpuMs() - c0;
    wall += WallMs() - w0;
  }
  return {issue / kFrames, cpu / kFrames, wall / kFrames, draws};
}

OverlayFigures SdlOverlay() {
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return {};
  SDL_Window* window = SDL_CreateWindow("sdl", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  if (!renderer) return {};
  std::vector<SDL_Texture*> textures;
  for (int i = 0; i < kTextureCount; ++i) {
    const TextureSize s = kTextures[i];
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, s.w, s.h);
    SDL_UpdateTexture(t, nullptr, Texels(i).data(), s.w * 4);
    textures.push_back(t);
  }
  const std::vector<Sprite> sprites = Overlay();
  OverlayFigures f = Measure(
      static_cast<int>(sprites.size()),
      [&] {
        SDL_SetRenderDrawColor(renderer, 32, 48, 64, 255);
        SDL_RenderClear(renderer);
        for (const Sprite& s : sprites) {
          SDL_Texture* t = textures[s.texture];
          SDL_SetTextureBlendMode(t, s.additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
          SDL_SetTextureAlphaMod(t, static_cast<Uint8>(s.param));
          const TextureSize size = kTextures[s.texture];
          if (s.kind == kStretched) {
            const SDL_Rect dst{s.x, s.y, s.w, s.h};
            SDL_RenderCopy(renderer, t, nullptr, &dst);
          } else {
            const int w = static_cast<int>(size.w * s.scale), h = static_cast<int>(size.h * s.scale);
            const SDL_Rect dst{s.x - w / 2, s.y - h / 2, w, h};
            SDL_RenderCopyEx(renderer, t, nullptr, &dst, s.angle * 180.0 / M_PI, nullptr, SDL_FLIP_NONE);
          }
        }
      },
      [&] { SDL_RenderPresent(renderer); });
  for (SDL_Texture* t : textures) SDL_DestroyTexture(t);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return f;
}

void EngineSprites(const std::vector<Sprite>& sprites, const std::vector<int>& graphs) {
  for (const Sprite& s : sprites) {
    zt::SetBlendModeAndParam(s.additive ? zt::kBlendModeAdd : zt::kBlendModeAlpha, s.param);
    if (s.kind == kStretched) {
      zt::DrawGraphStretched(s.x, s.y, s.x + s.w, s.y + s.h, graphs[s.texture], 1);
    } else {
      zt::DrawGraphRotated(s.x, s.y, s.scale, s.angle, graphs[s.texture], 1, 0);
    }
  }
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 0);
}

// The engine's overlay without and with its eight text lines.
void EngineOverlay(OverlayFigures* sprites, OverlayFigures* withText) {
  zt::ChangeWindowMode(1);
  zt::SetScreenMode(kWidth, kHeight, 32, 0);
  zt::SetWindowTitle("ZtRaceFrameBench");
  zt::SetLogFileOutput(0);
  zt::SetVSyncWaitEnabled(0);  // kept by the device made at start
  if (zt::InitEngine() != 0) return;
  std::vector<int> graphs;
  std::vector<zt::BASEIMAGE> pictures(kTextureCount);
  for (int i = 0; i < kTextureCount; ++i) {
    const TextureSize s = kTextures[i];
    zt::AllocBaseImageARGB8(s.w, s.h, &pictures[i]);
    const std::vector<uint32_t> texels = Texels(i);
    for (int y = 0; y < s.h; ++y)
      std::memcpy(static_cast<uint8_t*>(pictures[i].pixels) + y * pictures[i].pitch,
                  &texels[static_cast<size_t>(y) * s.w], static_cast<size_t>(s.w) * 4);
    graphs.push_back(zt::CreateGraphFromBaseImagePair(&pictures[i], nullptr, 0));
  }
  const int font = zt::CreateFontToHandle(nullptr, zt::kFontDefault, zt::kFontDefault, zt::kFontTypeAntialiasEdge,
                                          zt::kFontDefault, zt::kFontDefault, 0, zt::kFontNewHandle);
  zt::SetDrawTarget(zt::kDrawTargetBack);
  const std::vector<Sprite> overlay = Overlay();
  const int count = static_cast<int>(overlay.size());
  auto present = [] { zt::PresentFrame(); };
  *sprites = Measure(
      count,
      [&] {
        zt::ClearDrawTarget(nullptr);
        EngineSprites(overlay, graphs);
      },
      present);
  if (withText)
    *withText = Measure(
        count + 8,
        [&] {
          zt::ClearDrawTarget(nullptr);
          EngineSprites(overlay, graphs);
          for (int i = 0; i < 8; ++i)
            zt::DrawFontStringFormat(20, 20 + 20 * i, zt::PackScreenColor(255, 255, 255), font, "LAP %d  0:%02d.%03d",
                                     i + 1, 17 + i, 123 * i % 1000);
        },
        present);
  zt::DeleteFontHandle(font);
  for (zt::BASEIMAGE& picture : pictures) zt::FreeBaseImage(&picture);
  zt::EndEngine();
  zt::SetVSyncWaitEnabled(1);  // the setting outlives the engine in this process
}

}  // namespace

int main(int argc, char** argv) {
  // "overlay" times the overlay alone; a number bounds the frames of each demo.
  const bool overlayOnly = argc > 1 && std::strcmp(argv[1], "overlay") == 0;
  const int maxFrames = argc > 1 && !overlayOnly ? std::max(1, std::atoi(argv[1])) : 0;
  const bool drawnOnly = argc > 2 && std::strcmp(argv[2], "drawn") == 0;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
  if (overlayOnly) bench::SteadyAllocator();
  if (const std::string side = bench::Option(argc, argv, "side"); overlayOnly && !side.empty()) {
    OverlayFigures f;
    if (side == "engine") {
      EngineOverlay(&f, nullptr);
    } else if (side == "sdl2") {
      f = SdlOverlay();
    }
    if (f.cpuFrameMs < 0) {
      std::fprintf(stderr, "race_frame_bench: overlay --side engine|sdl2 (or the side did not run)\n");
      return 1;
    }
    bench::PrintSide(side, f.cpuFrameMs * 1e-3, "frame");
    return 0;
  }

  int status = 0;
  for (const bool drawn : {true, false}) {
    if (overlayOnly || (drawnOnly && !drawn)) break;
    if (drawn) {
      std::printf(
          "the attract demo race per course, 800 x 600, drawn (goals: step <= 0.3 ms, wall p95 <= 16.7 ms, GL calls "
          "per draw <= 4)\n");
    } else {
      std::printf(
          "the same, rasterisation skipped: the game's and engine's own work, every draw call issued "
          "(goal: CPU <= 2 ms)\n");
    }
    std::printf("  %-6s %7s | %9s %9s %9s | %9s %9s %9s | %9s %9s %9s | %7s %7s %7s\n", "course", "frames", "step p50",
                "p95", "first", "CPU p50", "p95", "first", "wall p50", "p95", "first", "draws", "GL", "GL");
    std::printf("  %-6s %7s | %9s %9s %9s | %9s %9s %9s | %9s %9s %9s | %7s %7s %7s\n", "", "", "us", "us", "us", "ms",
                "ms", "ms", "ms", "ms", "ms", "/frame", "/frame", "/draw");
    for (int course = 0; course < 3; ++course) {
      const RaceFigures f = DemoRace(course, maxFrames, drawn);
      if (f.course != course || f.frames < 2) {
        std::fprintf(stderr, "race_frame_bench: the demo on course %d did not run\n", course);
        status = 1;
        continue;
      }
      const double frames = static_cast<double>(f.frames - 1);
      std::printf("  %-6d %7d | %9.1f %9.1f %9.1f | %9.2f %9.2f %9.2f | %9.2f %9.2f %9.2f | %7.1f %7.0f %7.2f\n",
                  course, f.frames, Percentile(f.stepUs, 0.5), Percentile(f.stepUs, 0.95), f.firstStepUs,
                  Percentile(f.cpuMs, 0.5), Percentile(f.cpuMs, 0.95), f.firstCpuMs, Percentile(f.wallMs, 0.5),
                  Percentile(f.wallMs, 0.95), f.firstWallMs, static_cast<double>(f.draws) / frames,
                  static_cast<double>(f.glCalls) / frames,
                  f.draws ? static_cast<double>(f.glCalls) / static_cast<double>(f.draws) : 0.0);
      if (drawnOnly) std::printf("    perf report --time %.6f,%.6f\n", f.windowStart, f.windowEnd);
    }
  }
  if (!overlayOnly) std::printf("  (frame budget at 60 Hz: 16.7 ms; the hit tests next to Bullet: race_hit_bench)\n\n");
  if (drawnOnly) return status;
  const OverlayFigures sdl = SdlOverlay();
  OverlayFigures engine, engineText;
  EngineOverlay(&engine, &engineText);
  std::printf("the overlay's 2D work at 800 x 600, ms per frame (mean of %d frames)\n", kFrames);
  std::printf("  %-40s %12s %12s %16s\n", "", "engine", "SDL2 renderer", "engine + 8 lines");
  std::printf("  %-40s %12d %12d %16d\n", "draw calls", engine.draws, sdl.draws, engineText.draws);
  std::printf("  %-40s %12.3f %12.3f %16.3f\n", "process CPU, issuing", engine.cpuIssueMs, sdl.cpuIssueMs,
              engineText.cpuIssueMs);
  std::printf("  %-40s %12.3f %12.3f %16.3f\n", "process CPU, with present", engine.cpuFrameMs, sdl.cpuFrameMs,
              engineText.cpuFrameMs);
  std::printf("  %-40s %12.3f %12.3f %16.3f\n", "wall, with present", engine.wallFrameMs, sdl.wallFrameMs,
              engineText.wallFrameMs);
  return status;
}
