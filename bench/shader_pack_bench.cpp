// The engine's shader packs on the Direct3D stand-in (a small main; run it
// under a display, e.g. xvfb-run):
//   creation: every entry of the default pack made into a shader object,
//             entries per second (goal: the whole pack in under a second);
//   first draw: one lit, fogged, textured mesh drawn with each of 64 sampled
//             vertex/pixel entry pairs, the cost of the first draw of each
//             pair (goal: under 50 ms with Mesa's shader cache warm).
// The run is repeated in two child processes sharing one fresh Mesa shader
// cache: the first finds it cold, the second warm.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/programmable.h"
#include "engine/device/render_state.h"
#include "engine/device/shaders.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/math/matrix.h"
#include "platform/d3d9/d3d9_knobs.h"

extern char** environ;

namespace {

using namespace zt;

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A 16 x 16 grid of vertices in declaration [tangent][skinning][1], every
// vertex weighing 1 on palette slot 0.
plat::IDirect3DVertexBuffer9* GridBuffer(plat::IDirect3DDevice9* device, int tangent, int skinning,
                                         plat::UINT* stride) {
  plat::D3DVERTEXELEMENT9 e[20];
  int n = BuildModelDeclaration(tangent, skinning, 1, e);
  *stride = static_cast<plat::UINT>(e[n - 2].Offset + 16);
  std::vector<uint8_t> data(256 * *stride);
  for (int v = 0; v < 256; ++v) {
    float x = static_cast<float>(v % 16) / 7.5f - 1.0f, y = static_cast<float>(v / 16) / 7.5f - 1.0f;
    for (int i = 0; i + 1 < n; ++i) {
      auto* f = reinterpret_cast<float*>(&data[static_cast<size_t>(v) * *stride + e[i].Offset]);
      switch (e[i].Usage) {
        case plat::D3DDECLUSAGE_POSITION: f[0] = x, f[1] = y, f[2] = 0.2f * x * y; break;
        case plat::D3DDECLUSAGE_NORMAL: f[0] = 0, f[1] = 0, f[2] = -1; break;
        case plat::D3DDECLUSAGE_TANGENT: f[0] = 1, f[1] = 0, f[2] = 0; break;
        case plat::D3DDECLUSAGE_BINORMAL: f[0] = 0, f[1] = 1, f[2] = 0; break;
        case plat::D3DDECLUSAGE_BLENDWEIGHT: f[0] = e[i].UsageIndex ? 0.0f : 1.0f, f[1] = f[2] = f[3] = 0; break;
        case plat::D3DDECLUSAGE_BLENDINDICES: std::memset(f, 0, 4); break;
        case plat::D3DDECLUSAGE_COLOR: std::memset(f, 0xFF, 4); break;
        default: f[0] = (x + 1) / 2, f[1] = (y + 1) / 2, f[2] = 0, f[3] = 1; break;
      }
    }
  }
  plat::IDirect3DVertexBuffer9* vb = nullptr;
  device->CreateVertexBuffer(static_cast<plat::UINT>(data.size()), 0, 0, plat::D3DPOOL_MANAGED, &vb, nullptr);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, data.data(), data.size());
  vb->Unlock();
  return vb;
}

int Run() {
  ChangeWindowMode(1);
  SetScreenMode(800, 600, 32, 0);
  if (InitEngine() != 0 || !DeviceCore().d3d.Device || !StateCache().ProgrammableShadersInUse) {
    std::printf("no device with the programmable pipeline\n");
    return 1;
  }
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;

  // Creation of every entry (the probe's two exist already).
  double start = Now();
  int made = 0;
  for (int i = 0; i < kDefaultPackVertexEntries; ++i) made += BindPackVertexShader(i);
  for (int i = 0; i < kDefaultPackPixelEntries; ++i) made += BindPackPixelShader(i);
  double creation = Now() - start;
  std::printf("  creation: %d entries in %.3f s, %.0f entries/s\n", made, creation, made / creation);

  // The scene: three lights, linear fog, a texture; lighting on.
  plat::D3DLIGHT9 light{};
  light.Diffuse = {1, 1, 1, 1};
  light.Position = {0, 0, -3};
  light.Direction = {0, 0, 1};
  light.Range = 100;
  light.Attenuation0 = 1;
  light.Theta = 0.5f;
  light.Phi = 1.0f;
  for (int i = 0; i < 3; ++i) {
    light.Type = static_cast<plat::D3DLIGHTTYPE>(i + 1);
    SetLightCached(i, light);
    SetLightEnableCached(i, 1);
  }
  SetLightingCached(1);
  SetFogModeCached(3);
  SetFogStartEnd(1, 10);
  SetFogEnableCached(1);
  Matrix4x4 view = MakeTranslationMatrix(0, 0, 4), projection;
  SetViewMatrix(&view);
  BuildPerspectiveMatrix(&projection, 1.0f, 0.5f, 20.0f, 0.75f);
  ApplyDeviceProjection(&projection);
  plat::IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(64, 64, 1, 0, plat::D3DFMT_A8R8G8B8, plat::D3DPOOL_MANAGED, &texture, nullptr);
  device->SetTexture(0, texture);
  std::vector<uint16_t> indices;
  for (int r = 0; r < 15; ++r)
    for (int c = 0; c < 15; ++c)
      for (int k : {0, 1, 16, 1, 17, 16}) indices.push_back(static_cast<uint16_t>(r * 16 + c + k));
  plat::IDirect3DIndexBuffer9* ib = nullptr;
  device->CreateIndexBuffer(static_cast<plat::UINT>(indices.size() * 2), 0, plat::D3DFMT_INDEX16, plat::D3DPOOL_MANAGED,
                            &ib, nullptr);
  void* p = nullptr;
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, indices.data(), indices.size() * 2);
  ib->Unlock();
  plat::IDirect3DVertexBuffer9* buffers[6] = {};
  plat::UINT strides[6] = {};

  // The pairs come in runs of four on one vertex layout (skinning kind and
  // normal map), so that the cost of a new pair and of a new layout show
  // apart.
  double total = 0, worst = 0, newLayout = 0, sameLayout = 0;
  int newLayouts = 0;
  device->BeginScene();
  for (int pair = 0; pair < 64; ++pair) {
    // Light types, fog, skinning, normal map, specular, sphere map and toon
    // kinds spread over the pairs.
    int types = pair * 37 % 64, fog = pair % 4, skin = pair / 4 % 3, normalMap = pair / 12 % 2;
    int vertex = 8 * types + 0x200 * fog + 0x800 * normalMap + 0x1000 * (1 + 2 * skin + 6) + (pair & 1);
    int pixel =
        8 * ((pair % 3) + 3 * ((pair / 3) % 3) + 9 * ((pair / 9) % 3 + 3 * normalMap) + 54 * (1 + 2 * (pair / 27 % 2)) +
             216 * (1 + (pair % 5 == 0   ? 8
                         : pair % 7 == 0 ? 16
                                         : 0))) +
        (pair & 1);
    int key = normalMap * 3 + skin;
    if (!buffers[key]) buffers[key] = GridBuffer(device, normalMap, skin, &strides[key]);
    double t = Now();
    BindPackVertexShader(vertex);
    BindPackPixelShader(pixel);
    BindVertexDeclaration(normalMap, skin, 1);
    device->SetStreamSource(0, buffers[key], 0, strides[key]);
    device->SetIndices(ib);
    device->DrawIndexedPrimitive(plat::D3DPT_TRIANGLELIST, 0, 0, 256, 0, static_cast<plat::UINT>(indices.size() / 3));
    double cost = Now() - t;
    // ZT_BENCH_VERBOSE=1 prints every pair.
    if (std::getenv("ZT_BENCH_VERBOSE")) std::printf("    pair %d: %.1f ms\n", pair, cost * 1000);
    total += cost;
    if (cost > worst) worst = cost;
    if (pair % 4 == 0) {
      newLayout += cost;
      ++newLayouts;
    } else {
      sameLayout += cost;
    }
  }
  device->EndScene();
  plat::knobs::ProgramCacheStats stats = plat::knobs::GetProgramCacheStats();
  std::printf(
      "  first draw of 64 pairs: %.2f ms on average, %.1f ms the slowest (programs linked %llu, stages "
      "compiled %llu)\n",
      total * 1000 / 64, worst * 1000, static_cast<unsigned long long>(stats.builds),
      static_cast<unsigned long long>(stats.compiles));
  std::printf("    a new pair on a vertex layout drawn before: %.2f ms; the first pair of a layout: %.1f ms\n",
              sameLayout * 1000 / (64 - newLayouts), newLayout * 1000 / newLayouts);
  for (auto* b : buffers)
    if (b) b->Release();
  ib->Release();
  texture->Release();
  EndEngine();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--run") == 0) return Run();
  char folder[] = "/tmp/zt_shader_cache_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("MESA_SHADER_CACHE_DIR", folder, 1);
  for (const char* pass : {"cold", "warm"}) {
    std::printf("Mesa shader cache %s:\n", pass);
    std::fflush(stdout);
    char run[] = "--run";
    char* args[] = {argv[0], run, nullptr};
    pid_t child;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, args, environ) != 0) return 1;
    int status = 0;
    waitpid(child, &status, 0);
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return 0;
}
