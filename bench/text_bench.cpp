// Text drawing against SDL_ttf (a small main: it prints the table): 200
// lines of mixed Japanese and Latin text a frame, 40 characters each, with
// the same face at the same em size, anti-aliased, at 800 x 600.
//   engine: DrawFontString with a warm glyph cache;
//   SDL_ttf: each of the 16 different lines rendered once to a surface
//            (TTF_RenderUTF8_Blended) and made a texture, kept as a program
//            using SDL_ttf keeps its lines, and drawn with SDL2's batching
//            OpenGL renderer.
// Reported: characters per second over whole frames with their present
// (wall time), and the process's CPU time (all its threads: llvmpipe
// rasterises on its own) per character. The goal: at least SDL_ttf's
// throughput.
//
//   text_bench                        both sides, one after the other
//   text_bench --side engine|sdl_ttf  one side alone: its CPU time per frame
//                                     (bench/compare.sh)
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_side.h"
#include "engine/ZtLib.h"
#include "engine/device/graph_record.h"
#include "engine/graphics/font_system.h"
#include "tools/font_match/font_match.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kLines = 200, kCharsPerLine = 40;
constexpr int kWarmFrames = 3, kFrames = 20;

// Lines of 40 characters, 20 Latin and 20 Japanese, cut from two pools at
// offsets that change from line to line; the Japanese pool in the engine's
// code page (2 bytes a character) and in UTF-8 (3 bytes a character).
const char kLatin[] = "Lap 1/3 TIME 01:23.45 Speed 287 km/h Gear 6 Fuel 42.5% Boost OK Best 00:58.12 ";
const char kJapaneseCp932[] =
    "ラップタイム更新中速度ギア回転数燃料残量状態良好湾岸夜景コース選択第二ステージ開始最速記録順位結果発表";
const char8_t kJapaneseUtf8[] =
    u8"ラップタイム更新中速度ギア回転数燃料残量状態良好湾岸夜景コース選択第二ステージ開始最速記録順位結果発表";
constexpr int kDistinct = 16;

struct Lines {
  std::vector<std::string> cp932, utf8;
};

Lines MakeLines() {
  Lines lines;
  const int latin = static_cast<int>(sizeof kLatin) - 1, japanese = static_cast<int>(sizeof kJapaneseCp932 - 1) / 2;
  for (int i = 0; i < kDistinct; ++i) {
    std::string a, b;
    for (int k = 0; k < 20; ++k) a += kLatin[(i * 7 + k) % latin];
    b = a;
    for (int k = 0; k < 20; ++k) {
      const int c = (i * 3 + k) % japanese;
      a.append(kJapaneseCp932 + 2 * c, 2);
      b.append(reinterpret_cast<const char*>(kJapaneseUtf8) + 3 * c, 3);
    }
    lines.cp932.push_back(a);
    lines.utf8.push_back(b);
  }
  return lines;
}

struct Result {
  double charsPerSecond = 0;
  double cpuUsPerChar = 0;
};

Result Measure(const std::function<void()>& frame) {
  for (int i = 0; i < kWarmFrames; ++i) frame();
  const double start = bench::WallSeconds(), cpuStart = bench::ProcessCpuSeconds();
  for (int i = 0; i < kFrames; ++i) frame();
  const double seconds = bench::WallSeconds() - start;
  const double chars = static_cast<double>(kFrames) * kLines * kCharsPerLine;
  return Result{chars / seconds, (bench::ProcessCpuSeconds() - cpuStart) * 1e6 / chars};
}

Result RunSdl(int em, const Lines& lines) {
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) return {};
  SDL_Window* window = SDL_CreateWindow("sdl", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  TTF_Font* font = TTF_OpenFont(zt::MatchFontFile("IPAGothic").c_str(), em);
  if (!renderer || !font) return {};
  const SDL_Color white{255, 255, 255, 255};
  // The lines as textures, made once (the engine's glyph cache is warm too).
  struct Kept {
    SDL_Texture* texture;
    int w, h;
  };
  std::vector<Kept> kept;
  for (int i = 0; i < kDistinct; ++i) {
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, lines.utf8[i].c_str(), white);
    if (!surface) return {};
    kept.push_back({SDL_CreateTextureFromSurface(renderer, surface), surface->w, surface->h});
    SDL_FreeSurface(surface);
  }
  const Result r = Measure([&] {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (int i = 0; i < kLines; ++i) {
      const Kept& line = kept[i % kDistinct];
      const SDL_Rect dst{(i / 37) * 8, (i * 16) % kHeight, line.w, line.h};
      SDL_RenderCopy(renderer, line.texture, nullptr, &dst);
    }
    SDL_RenderPresent(renderer);
  });
  for (const Kept& line : kept) SDL_DestroyTexture(line.texture);
  TTF_CloseFont(font);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  TTF_Quit();
  return r;
}

Result RunEngine(int* em, const Lines& lines) {
  zt::ChangeWindowMode(1);
  zt::SetScreenMode(kWidth, kHeight, 32, 0);
  zt::SetWindowTitle("ZtTextBench");
  zt::SetLogFileOutput(0);
  zt::SetVSyncWaitEnabled(0);  // kept by the device made at start
  if (zt::InitEngine() != 0) return {};
  zt::SetDrawTarget(zt::kDrawTargetBack);
  const int font = zt::CreateFontToHandle("IPAGothic", 16, 4, zt::kFontTypeAntialias, zt::kFontDefault,
                                          zt::kFontDefault, 0, zt::kFontNewHandle);
  const zt::FontRecord* f = zt::GetFontRecord(font);
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  plat::HGDIOBJ previous = plat::SelectObject(dc, f->gdiFont);
  plat::TEXTMETRICA tm{};
  plat::GetTextMetricsA(dc, &tm);
  plat::SelectObject(dc, previous);
  plat::DeleteDC(dc);
  *em = tm.tmHeight - tm.tmInternalLeading;
  const uint32_t white = zt::PackScreenColor(255, 255, 255);
  const Result r = Measure([&] {
    zt::ClearDrawTarget(nullptr);
    for (int i = 0; i < kLines; ++i)
      zt::DrawFontString((i / 37) * 8, (i * 16) % kHeight, lines.cp932[i % kDistinct].c_str(), white, font, 0, 0);
    zt::PresentFrame();
  });
  zt::EndEngine();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  bench::SteadyAllocator();
  int em = 16;
  const Lines lines = MakeLines();
  const std::string side = bench::Option(argc, argv, "side");
  if (!side.empty()) {
    // SDL_ttf draws at the em size the engine's face has; 16 pixels for
    // the engine's 16-pixel font (the table's run prints it).
    const Result r = side == "engine" ? RunEngine(&em, lines) : side == "sdl_ttf" ? RunSdl(em, lines) : Result{};
    if (r.cpuUsPerChar <= 0) {
      std::fprintf(stderr, "text_bench: --side engine|sdl_ttf (or the side did not run)\n");
      return 1;
    }
    bench::PrintSide(side, r.cpuUsPerChar * 1e-6 * kLines * kCharsPerLine, "frame");
    return 0;
  }
  const Result engine = RunEngine(&em, lines);
  const Result sdl = RunSdl(em, lines);
  std::printf("200 lines x 40 characters a frame, %d-pixel em, 800 x 600\n", em);
  std::printf("%-34s %14s %14s\n", "", "engine", "SDL_ttf");
  std::printf("  %-32s %14.0f %14.0f\n", "characters per second", engine.charsPerSecond, sdl.charsPerSecond);
  std::printf("  %-32s %14.3f %14.3f\n", "CPU us per character", engine.cpuUsPerChar, sdl.cpuUsPerChar);
  std::printf("  %-32s %14.2f\n", "throughput ratio (engine / SDL_ttf)",
              sdl.charsPerSecond > 0 ? engine.charsPerSecond / sdl.charsPerSecond : 0.0);
  std::printf("  %-32s %14.2f\n", "CPU ratio (engine / SDL_ttf)",
              sdl.cpuUsPerChar > 0 ? engine.cpuUsPerChar / sdl.cpuUsPerChar : 0.0);
  return 0;
}
