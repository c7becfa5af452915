// The read-back timing test of the engine's device start
// (TestBackBufferTransfer, engine/device/backbuffer_timing.cpp) locks a
// 256 x 256 box at the top left of the back buffer read-only three times and
// copies its rows into a locked system-memory surface. This program makes
// the same three locks through the Direct3D stand-in alone, on a back buffer
// of a size given (the screen's), and prints their time together: wall and
// the CPU time of all the process's threads, the median and range of the
// runs, each run in a fresh process as a program's start is (a small main).
// The back buffer is cleared and the clear made to finish before the locks.
//
//   backbuffer_lock_bench [--size N] [--runs R]   default 16384 and 5
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_side.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_window.h"

namespace {

using namespace plat;

constexpr int kRounds = 3;
constexpr UINT kSide = 256;
constexpr D3DCOLOR kClear = 0xFF3366CCu;

// What one child reports through its pipe.
struct Figures {
  double wallMs = -1;  // the three locks with their copies
  double cpuMs = -1;
  bool pixelsRight = false;  // every copied pixel held the clear colour
};

SDL_Window* g_window = nullptr;
SDL_Window* Resolve(HWND) { return g_window; }

// One round as the engine's timing test makes it; false when a call failed.
bool Round(IDirect3DDevice9* device, IDirect3DSurface9* backBuffer, double* wall, double* cpu, bool* right) {
  const RECT rect{0, 0, static_cast<LONG>(kSide), static_cast<LONG>(kSide)};
  IDirect3DSurface9* into = nullptr;
  if (device->CreateOffscreenPlainSurface(kSide, kSide, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &into, nullptr) != D3D_OK)
    return false;
  D3DLOCKED_RECT to{};
  D3DLOCKED_RECT from{};
  bool ok = into->LockRect(&to, &rect, D3DLOCK_READONLY) == D3D_OK;
  if (ok) {
    const double wallStart = bench::WallSeconds(), cpuStart = bench::ProcessCpuSeconds();
    ok = backBuffer->LockRect(&from, &rect, D3DLOCK_READONLY) == D3D_OK;
    if (ok) {
      for (UINT y = 0; y < kSide; ++y)
        std::memcpy(static_cast<uint8_t*>(to.pBits) + static_cast<size_t>(y) * to.Pitch,
                    static_cast<const uint8_t*>(from.pBits) + static_cast<size_t>(y) * from.Pitch, kSide * 4);
      backBuffer->UnlockRect();
    }
    *wall += (bench::WallSeconds() - wallStart) * 1e3;
    *cpu += (bench::ProcessCpuSeconds() - cpuStart) * 1e3;
    for (UINT y = 0; ok && y < kSide; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(to.pBits) + y * to.Pitch);
      for (UINT x = 0; x < kSide; ++x) *right = *right && (row[x] & 0x00FFFFFFu) == (kClear & 0x00FFFFFFu);
    }
    into->UnlockRect();
  }
  into->Release();
  return ok;
}

Figures Measure(UINT size) {
  Figures f;
  bench::SteadyAllocator();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return f;
  g_window = SDL_CreateWindow("backbuffer_lock_bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!g_window) return f;
  SetD3D9WindowResolver(&Resolve);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = size;
  pp.BackBufferHeight = size;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  IDirect3DDevice9* device = nullptr;
  IDirect3DSurface9* backBuffer = nullptr;
  if (d3d &&
      d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(g_window), D3DCREATE_MIXED_VERTEXPROCESSING, &pp,
                        &device) == D3D_OK &&
      device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0) == D3D_OK &&
      device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer) == D3D_OK) {
    // The software rasteriser fills the back buffer only when something
    // reads it: one pixel read first keeps that fill out of the figure.
    const RECT pixel{0, 0, 1, 1};
    D3DLOCKED_RECT settle{};
    bool ok = backBuffer->LockRect(&settle, &pixel, D3DLOCK_READONLY) == D3D_OK;
    if (ok) backBuffer->UnlockRect();
    double wall = 0, cpu = 0;
    bool right = true;
    for (int round = 0; ok && round < kRounds; ++round) ok = Round(device, backBuffer, &wall, &cpu, &right);
    if (ok) f = {wall, cpu, right};
  }
  if (backBuffer) backBuffer->Release();
  if (device) device->Release();
  if (d3d) d3d->Release();
  SetD3D9WindowResolver(nullptr);
  SDL_DestroyWindow(g_window);
  SDL_Quit();
  return f;
}

struct Spread {
  double median, low, high;
};

Spread Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sizeText = bench::Option(argc, argv, "size"), runsText = bench::Option(argc, argv, "runs");
  const int size = sizeText.empty() ? 16384 : std::atoi(sizeText.c_str());
  const int runs = runsText.empty() ? 5 : std::max(1, std::atoi(runsText.c_str()));
  if (size < static_cast<int>(kSide)) {
    std::fprintf(stderr, "backbuffer_lock_bench: the back buffer must hold the %u x %u box\n", kSide, kSide);
    return 1;
  }
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    Figures f = bench::InFreshProcess([size] { return Measure(static_cast<UINT>(size)); });
    if (f.wallMs < 0 || !f.pixelsRight) {
      std::fprintf(stderr, "backbuffer_lock_bench: run %d %s\n", i + 1,
                   f.wallMs < 0 ? "failed (no display, or no device of that size)" : "read wrong pixels");
      return 1;
    }
    wall.push_back(f.wallMs);
    cpu.push_back(f.cpuMs);
  }
  const Spread w = Of(wall), c = Of(cpu);
  std::printf(
      "%d read-only locks of %u x %u at the top left of a %d x %d back buffer, median (range) of %d runs in "
      "fresh processes\n",
      kRounds, kSide, kSide, size, size, runs);
  std::printf("  wall %10.2f ms (%.2f-%.2f)\n", w.median, w.low, w.high);
  std::printf("  CPU  %10.2f ms (%.2f-%.2f)\n", c.median, c.low, c.high);
  return 0;
}
