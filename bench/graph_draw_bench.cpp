// The engine's public drawing functions against SDL2's OpenGL renderer on
// the same scene at 800 x 600 (a small main: it prints the table):
//   sprites: 10,000 sprites of 64 x 64 a frame from 16 textures, alpha
//            blended, 625 per texture in turn;
//   rotated: 1,000 sprites rotated and scaled (DrawGraphRotated against
//            SDL_RenderCopyEx).
// Reported: the process's CPU time (all its threads: llvmpipe rasterises on
// its own) per draw, issuing the draws alone and for the whole frame with
// its present (SDL2's renderer defers its work to the present, the engine's
// vertex batch draws whenever it is full or the texture changes), wall time
// per draw call, and frames per second with the present and the rendering
// it waits for. The goal: a sprite costs no more CPU time than one of
// SDL2's renderer.
//
//   graph_draw_bench                   both sides, one after the other
//   graph_draw_bench --side engine|sdl2 --scene sprites|rotated [--frames N]
//                                      one side and scene alone: its CPU
//                                      time per frame over N frames (40)
//                                      (bench/compare.sh)
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_side.h"
#include "engine/ZtLib.h"
#include "engine/graphics/graph_create.h"
#include "engine/image/base_image.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 800, kHeight = 600;
constexpr int kTextures = 16, kSize = 64;
constexpr int kSprites = 10000, kRotated = 1000;
constexpr int kWarmFrames = 5;
int g_frames = 40;  // --frames

struct Placement {
  int texture;
  int x, y;
  double scale, angle;
};

// The same positions for both renderers; sprites grouped by texture.
std::vector<Placement> Scene(int count, bool rotated) {
  std::vector<Placement> out;
  uint32_t seed = rotated ? 7u : 1u;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int i = 0; i < count; ++i) {
    Placement p{};
    p.texture = i * kTextures / count;
    p.x = static_cast<int>(next() % (kWidth - kSize));
    p.y = static_cast<int>(next() % (kHeight - kSize));
    p.scale = rotated ? 0.5 + (next() % 100) / 100.0 : 1.0;
    p.angle = rotated ? (next() % 628) / 100.0 : 0.0;
    out.push_back(p);
  }
  return out;
}

// A 64 x 64 picture with a soft round alpha edge.
std::vector<uint32_t> Texels(int index) {
  std::vector<uint32_t> t(kSize * kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double d = std::hypot(x - 31.5, y - 31.5) / 32.0;
      const uint32_t a = d >= 1.0 ? 0 : static_cast<uint32_t>(255 * (1.0 - d * d));
      t[y * kSize + x] = a << 24 | static_cast<uint32_t>((index * 53 + x * 3) & 0xFF) << 16 |
                         static_cast<uint32_t>((index * 97 + y * 3) & 0xFF) << 8 | static_cast<uint32_t>(index * 15);
    }
  }
  return t;
}

struct Result {
  double drawUs = 0;      // wall time per draw call, issuing
  double cpuDrawUs = 0;   // the process's CPU time per draw call, issuing
  double cpuFrameUs = 0;  // the same for the whole frame with its present, per draw
  double fps = 0;
};

Result Measure(int draws, const std::function<void()>& frame, const std::function<void()>& present) {
  for (int i = 0; i < kWarmFrames; ++i) {
    frame();
    present();
  }
  Clock::duration drawing{}, total{};
  double cpuDrawing = 0, cpuTotal = 0;
  for (int i = 0; i < g_frames; ++i) {
    const auto start = Clock::now();
    const double cpuStart = bench::ProcessCpuSeconds();
    frame();
    drawing += Clock::now() - start;
    cpuDrawing += bench::ProcessCpuSeconds() - cpuStart;
    present();
    total += Clock::now() - start;
    cpuTotal += bench::ProcessCpuSeconds() - cpuStart;
  }
  Result r;
  r.drawUs = std::chrono::duration<double, std::micro>(drawing).count() / g_frames / draws;
  r.cpuDrawUs = cpuDrawing * 1e6 / g_frames / draws;
  r.cpuFrameUs = cpuTotal * 1e6 / g_frames / draws;
  r.fps = g_frames / std::chrono::duration<double>(total).count();
  return r;
}

struct Row {
  Result sprites, rotated;
};

// Which scenes to run ("" for both).
std::string g_scene;
bool Wanted(const char* scene) { return g_scene.empty() || g_scene == scene; }

Row RunSdl() {
  Row row;
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return row;
  SDL_Window* window = SDL_CreateWindow("sdl", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  if (!renderer) return row;
  std::vector<SDL_Texture*> textures;
  for (int i = 0; i < kTextures; ++i) {
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSize, kSize);
    const std::vector<uint32_t> texels = Texels(i);
    SDL_UpdateTexture(t, nullptr, texels.data(), kSize * 4);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(t, 200);
    textures.push_back(t);
  }
  const auto sprites = Scene(kSprites, false), rotated = Scene(kRotated, true);
  auto clear = [&] {
    SDL_SetRenderDrawColor(renderer, 32, 48, 64, 255);
    SDL_RenderClear(renderer);
  };
  auto present = [&] { SDL_RenderPresent(renderer); };
  if (Wanted("sprites"))
    row.sprites = Measure(
        kSprites,
        [&] {
          clear();
          for (const Placement& p : sprites) {
            const SDL_Rect dst{p.x, p.y, kSize, kSize};
            SDL_RenderCopy(renderer, textures[p.texture], nullptr, &dst);
          }
        },
        present);
  if (Wanted("rotated"))
    row.rotated = Measure(
        kRotated,
        [&] {
          clear();
          for (const Placement& p : rotated) {
            const int side = static_cast<int>(kSize * p.scale);
            const SDL_Rect dst{p.x + kSize / 2 - side / 2, p.y + kSize / 2 - side / 2, side, side};
            SDL_RenderCopyEx(renderer, textures[p.texture], nullptr, &dst, p.angle * 180.0 / M_PI, nullptr,
                             SDL_FLIP_NONE);
          }
        },
        present);
  for (SDL_Texture* t : textures) SDL_DestroyTexture(t);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  return row;
}

Row RunEngine() {
  Row row;
  zt::ChangeWindowMode(1);
  zt::SetScreenMode(kWidth, kHeight, 32, 0);
  zt::SetWindowTitle("ZtGraphDrawBench");
  zt::SetLogFileOutput(0);
  zt::SetVSyncWaitEnabled(0);  // kept by the device made at start
  if (zt::InitEngine() != 0) return row;
  std::vector<int> graphs;
  std::vector<zt::BASEIMAGE> pictures(kTextures);
  for (int i = 0; i < kTextures; ++i) {
    zt::AllocBaseImageARGB8(kSize, kSize, &pictures[i]);
    const std::vector<uint32_t> texels = Texels(i);
    for (int y = 0; y < kSize; ++y)
      std::memcpy(static_cast<uint8_t*>(pictures[i].pixels) + y * pictures[i].pitch, &texels[y * kSize], kSize * 4);
    graphs.push_back(zt::CreateGraphFromBaseImagePair(&pictures[i], nullptr, 0));
  }
  zt::SetDrawTarget(zt::kDrawTargetBack);
  const auto sprites = Scene(kSprites, false), rotated = Scene(kRotated, true);
  auto present = [] { zt::PresentFrame(); };
  zt::SetBlendModeAndParam(zt::kBlendModeAlpha, 200);
  if (Wanted("sprites"))
    row.sprites = Measure(
        kSprites,
        [&] {
          zt::ClearDrawTarget(nullptr);
          for (const Placement& p : sprites) zt::DrawGraphAt(p.x, p.y, graphs[p.texture], 1);
        },
        present);
  if (Wanted("rotated"))
    row.rotated = Measure(
        kRotated,
        [&] {
          zt::ClearDrawTarget(nullptr);
          for (const Placement& p : rotated)
            zt::DrawGraphRotated(p.x + kSize / 2, p.y + kSize / 2, p.scale, p.angle, graphs[p.texture], 1, 0);
        },
        present);
  for (zt::BASEIMAGE& picture : pictures) zt::FreeBaseImage(&picture);
  zt::EndEngine();
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  bench::SteadyAllocator();
  const std::string side = bench::Option(argc, argv, "side");
  if (!side.empty()) {
    g_scene = bench::Option(argc, argv, "scene");
    if (const std::string frames = bench::Option(argc, argv, "frames"); !frames.empty())
      g_frames = std::max(1, std::atoi(frames.c_str()));
    const Row row = side == "engine" ? RunEngine() : side == "sdl2" ? RunSdl() : Row{};
    const Result& r = g_scene == "sprites" ? row.sprites : row.rotated;
    if ((g_scene != "sprites" && g_scene != "rotated") || r.fps <= 0) {
      std::fprintf(stderr, "graph_draw_bench: --side engine|sdl2 --scene sprites|rotated (or the side did not run)\n");
      return 1;
    }
    const int draws = g_scene == "sprites" ? kSprites : kRotated;
    bench::PrintSide(side, r.cpuFrameUs * 1e-6 * draws, "frame");
    return 0;
  }
  const Row sdl = RunSdl();
  const Row engine = RunEngine();
  std::printf("%-34s %14s %14s\n", "800 x 600", "engine", "SDL2 renderer");
  auto rows = [](const char* name, const Result& e, const Result& s) {
    std::printf("%s\n", name);
    std::printf("  %-32s %14.3f %14.3f\n", "CPU us per draw, issuing", e.cpuDrawUs, s.cpuDrawUs);
    std::printf("  %-32s %14.3f %14.3f\n", "CPU us per draw, with present", e.cpuFrameUs, s.cpuFrameUs);
    std::printf("  %-32s %14.3f %14.3f\n", "wall us per draw call", e.drawUs, s.drawUs);
    std::printf("  %-32s %14.1f %14.1f\n", "frames per second", e.fps, s.fps);
  };
  rows("sprites (10,000 a frame)", engine.sprites, sdl.sprites);
  rows("rotated and scaled (1,000 a frame)", engine.rotated, sdl.rotated);
  return 0;
}
