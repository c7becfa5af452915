// A started engine with its Direct3D device for the state-cache tests:
// textures made on the device, a stand-in for the graph records (handles
// that name textures and surfaces), sprites drawn through PrepareDraw and the
// vertex batch, and the back buffer read back.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/device/device_core.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "engine/device/shader_constants.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/device/vertex_batch.h"
#include "tests/device/device_fixture.h"

namespace zt::test {

// Graph handles the tests make up: each names a texture (and its level-0
// surface) of the device.
class FakeGraphs {
 public:
  int Add(const GraphDrawInfo& info) {
    int handle = HandleTypeBits(kHandleGraph) | (static_cast<int>(graphs().size()) + 1);
    graphs()[handle] = info;
    return handle;
  }
  void Install() { SetGraphAccess(GraphAccess{&Query, nullptr, nullptr}); }
  void Clear() {
    graphs().clear();
    SetGraphAccess(GraphAccess{});
  }

 private:
  static std::map<int, GraphDrawInfo>& graphs() {
    static std::map<int, GraphDrawInfo> g;
    return g;
  }
  static int Query(int graph, GraphDrawInfo* info) {
    auto it = graphs().find(graph);
    if (it == graphs().end()) return -1;
    *info = it->second;
    return 0;
  }
};

class StateCacheTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(StartWindowed(640, 480, 32), 0);
    fakes_.Install();  // in place of the graph records the start installed
    ASSERT_NE(DeviceCore().d3d.Device, nullptr);
    device_ = DeviceCore().d3d.Device;
  }
  void TearDown() override {
    FlushVertexBatch(0);
    for (auto* t : textures_) t->Release();
    textures_.clear();
    fakes_.Clear();
    DeviceTest::TearDown();
  }

  // A managed A8R8G8B8 texture whose texels come from the function.
  template <class F>
  plat::IDirect3DTexture9* MakeTexture(int width, int height, F texel, plat::DWORD usage = 0) {
    plat::IDirect3DTexture9* t = nullptr;
    plat::D3DPOOL pool = usage & plat::D3DUSAGE_RENDERTARGET ? plat::D3DPOOL_DEFAULT : plat::D3DPOOL_MANAGED;
    EXPECT_EQ(device_->CreateTexture(static_cast<plat::UINT>(width), static_cast<plat::UINT>(height), 1, usage,
                                     plat::D3DFMT_A8R8G8B8, pool, &t, nullptr),
              plat::D3D_OK);
    if (!t) return nullptr;
    if (pool == plat::D3DPOOL_MANAGED) {
      plat::D3DLOCKED_RECT locked{};
      EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), plat::D3D_OK);
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
        for (int x = 0; x < width; ++x) row[x] = texel(x, y);
      }
      t->UnlockRect(0);
    }
    textures_.push_back(t);
    return t;
  }
  plat::IDirect3DTexture9* SolidTexture(uint32_t argb, int size = 8) {
    return MakeTexture(size, size, [argb](int, int) { return argb; });
  }

  // A drawable graph of the test's own: a render-target texture.
  int MakeTargetGraph(int width, int height) {
    plat::IDirect3DTexture9* t = MakeTexture(
        width, height, [](int, int) { return 0u; }, plat::D3DUSAGE_RENDERTARGET);
    plat::IDirect3DSurface9* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    s->Release();  // the texture keeps it
    GraphDrawInfo info{};
    info.ready = 1;
    info.drawable = 1;
    info.width = width;
    info.height = height;
    info.texture = t;
    info.textureWidth = width;
    info.textureHeight = height;
    info.targetSurface = s;
    return fakes_.Add(info);
  }

  void ClearBackBuffer(uint32_t argb) {
    FlushVertexBatch(0);
    device_->Clear(0, nullptr, plat::D3DCLEAR_TARGET, argb, 1.0f, 0);
  }

  // A sprite of two triangles (six vertices) in the format the commit chose,
  // every vertex with the draw colour, texture coordinates over the whole
  // texture (the second set over the blend texture).
  void DrawSprite(float x, float y, float w, float h, plat::IDirect3DBaseTexture9* texture, uint32_t flags,
                  const uint8_t* descriptor = nullptr) {
    BeginSceneIfNeeded();
    PrepareDraw(descriptor, texture, flags);
    const float xs[6] = {x, x + w, x, x + w, x + w, x}, ys[6] = {y, y, y + h, y, y + h, y + h};
    const float us[6] = {0, 1, 0, 1, 1, 0}, vs[6] = {0, 0, 1, 0, 1, 1};
    uint32_t color = DeviceCore().vertexBatch.DrawColor;
    int kind = DeviceCore().vertexBatch.Kind;
    void* at = AppendBatchVertices(0, plat::D3DPT_TRIANGLELIST, kind, 6);
    ASSERT_NE(at, nullptr);
    for (int i = 0; i < 6; ++i) {
      float px = xs[i] - 0.5f, py = ys[i] - 0.5f;
      if (kind == kBatchUntextured) {
        static_cast<BatchVertex2D*>(at)[i] = {px, py, 0.0f, 1.0f, color};
      } else if (kind == kBatchTextured) {
        static_cast<BatchVertex2DTex*>(at)[i] = {px, py, 0.0f, 1.0f, color, us[i], vs[i]};
      } else {
        static_cast<BatchVertex2DTwoTex*>(at)[i] = {px, py, 0.0f, 1.0f, color, 0xFFFFFFFFu, us[i], vs[i], us[i], vs[i]};
      }
    }
  }

  // The back buffer (or the current render target) as A8R8G8B8 words.
  std::vector<uint32_t> ReadBack(int width = 640, int height = 480) {
    FlushVertexBatch(0);
    EndSceneIfInScene();
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    plat::RECT r{0, 0, width, height};
    BASEIMAGE image{};
    if (LockDrawSurfaceRead(&r, &image, -1, 1, 0) != 0) {
      ADD_FAILURE() << "read lock";
      return pixels;
    }
    for (int y = 0; y < height; ++y)
      std::memcpy(&pixels[static_cast<size_t>(y) * width], static_cast<uint8_t*>(image.pixels) + y * image.pitch,
                  static_cast<size_t>(width) * 4);
    UnlockDrawSurfaceRead();
    return pixels;
  }

  static size_t Count(const std::vector<plat::knobs::RecordedCall>& calls, const std::string& method) {
    size_t n = 0;
    for (const auto& c : calls) n += c.method == method ? 1 : 0;
    return n;
  }

  plat::IDirect3DDevice9* device_ = nullptr;
  FakeGraphs fakes_;
  std::vector<plat::IDirect3DTexture9*> textures_;
};

// A colour channel of an A8R8G8B8 word (0 blue .. 3 alpha).
inline int Channel(uint32_t argb, int c) { return static_cast<int>((argb >> (8 * c)) & 0xFF); }

}  // namespace zt::test
