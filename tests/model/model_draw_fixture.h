// Model drawing tests on a started engine: models built with the test
// builder, a camera set through the device layer's transforms, lights set
// on the device, textures made as graphs of the device layer, and the
// picture read back.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_image.h"
#include "engine/device/graph_record.h"
#include "engine/device/pixel_transfer.h"
#include "engine/device/present.h"
#include "engine/device/shader_constants.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/graphics_api.h"
#include "engine/graphics/light_handles.h"
#include "engine/math/matrix.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_core.h"
#include "engine/model/model_draw.h"
#include "engine/model/model_system.h"
#include "engine/model/model_texture.h"
#include "tests/device/device_fixture.h"
#include "tests/model_desc/model_base_builder.h"

namespace zt::test {

// Texture graphs for the model textures, made as the device layer's own
// graph records.
inline int MakeTestTextureGraph(const ModelTextureGraphRequest* request) {
  int graph = request->reuseGraph >= 0 ? request->reuseGraph : NewGraphHandle();
  if (graph < 0) return -1;
  GraphCreateSettings settings = DefaultGraphCreateSettings();
  settings.words[kGraphWordAlphaTest] = 0;
  if (BuildGraphImageForBaseImage(&settings, graph, request->color, request->alpha, 0, 0) < 0 ||
      TransferBaseImageToTextures(request->color, 0, graph, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, request->alpha,
                                  0, 0, 0, 0) < 0) {
    if (request->reuseGraph < 0) DeleteGraphHandle(graph);
    return -1;
  }
  return graph;
}

inline const ModelGraphHooks kTestGraphHooks = {
    &MakeTestTextureGraph,
    &DeleteGraphHandle,
    [](int graph, int* w, int* h) { return GetGraphRecord(graph, 1) ? GetGraphHandleSize(graph, w, h) : -1; },
    [] { return 0; },
};

// A sphere of radius r around the origin in one rigid list: (stacks + 1) x
// (slices + 1) positions with their own normals; its back faces are culled.
inline void AddSphereMesh(modeldesc::FrameDesc* frame, float r, int slices, int stacks, int material) {
  int first = static_cast<int>(frame->positions.size());
  for (int i = 0; i <= stacks; ++i) {
    for (int j = 0; j <= slices; ++j) {
      double theta = M_PI * i / stacks, phi = 2 * M_PI * j / slices;
      float x = static_cast<float>(std::sin(theta) * std::cos(phi)), y = static_cast<float>(std::cos(theta)),
            z = static_cast<float>(std::sin(theta) * std::sin(phi));
      frame->positions.push_back({{x * r, y * r, z * r}, {}});
      frame->normals.push_back({x, y, z});
    }
  }
  modeldesc::MeshDesc mesh;
  mesh.material = material;
  mesh.cullMode = 2;
  modeldesc::TriangleListDesc list;
  for (int i = 0; i <= stacks; ++i) {
    for (int j = 0; j <= slices; ++j) {
      modeldesc::VertexDesc v;
      v.position = v.normal = first + i * (slices + 1) + j;
      v.u = static_cast<float>(j) / slices;
      v.v = static_cast<float>(i) / stacks;
      mesh.vertices.push_back(v);
    }
  }
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      int a = i * (slices + 1) + j, b = a + 1, c = a + slices + 1, d = c + 1;
      for (int k : {a, c, b, b, c, d}) list.triangles.push_back(k);
    }
  }
  mesh.lists.push_back(list);
  frame->meshes.push_back(mesh);
}

// A flat square of side 2s at depth z facing the camera, in one rigid list.
inline void AddSquareMesh(modeldesc::FrameDesc* frame, float cx, float cy, float s, float z, int material) {
  int first = static_cast<int>(frame->positions.size());
  const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  modeldesc::MeshDesc mesh;
  mesh.material = material;
  mesh.cullMode = 0;
  for (int k = 0; k < 4; ++k) {
    frame->positions.push_back({{cx + corners[k][0] * s, cy + corners[k][1] * s, z}, {}});
    frame->normals.push_back({0, 0, -1});
    modeldesc::VertexDesc v;
    v.position = v.normal = first + k;
    v.u = (corners[k][0] + 1) / 2;
    v.v = (1 - corners[k][1]) / 2;
    mesh.vertices.push_back(v);
  }
  modeldesc::TriangleListDesc list;
  list.triangles = {0, 2, 1, 1, 2, 3};
  mesh.lists.push_back(list);
  frame->meshes.push_back(mesh);
}

class ModelDrawTest : public DeviceTest {
 protected:
  static constexpr int kWidth = 320, kHeight = 240;

  void SetUp() override {
    DeviceTest::SetUp();
    BeforeStart();
    Start();
  }
  // Knobs that shape the device the engine makes.
  virtual void BeforeStart() {}
  void TearDown() override {
    SetModelGraphHooks(nullptr);
    ModelCore().defaultTextures = {-1, -1, -1};
    DeviceTest::TearDown();
  }

  void Start() {
    ASSERT_EQ(StartWindowed(kWidth, kHeight, 32), 0);
    ASSERT_NE(DeviceCore().d3d.Device, nullptr);
    ASSERT_TRUE(ModelCore().system.initialised);
    SetModelGraphHooks(&kTestGraphHooks);
    ModelCore().defaultTextures = {-1, -1, -1};
    // The tests light through the device's own lights: the engine's default
    // light is switched off and the light table settled, so that it sends
    // nothing over them at the first draw.
    EnableDefaultLight(0);
    ApplyLights();
    SetCamera({0, 0, -5});
  }

  // The camera at eye looking at the origin; the device projection is the
  // projection itself (the viewport matrix is the draw area's).
  void SetCamera(Vector3 eye) {
    Vector3 target{0, 0, 0}, up{0, 1, 0};
    BuildViewMatrix(&view_, &eye, &target, &up);
    SetViewMatrix(&view_);
    BuildPerspectiveMatrix(&projection_, 0.8f, 1.0f, 100.0f, static_cast<float>(kHeight) / kWidth);
    SetDeviceProjection(&projection_);
    Matrix4x4 screen = DeviceCore().drawSettings.DrawAreaViewport;
    SetViewportMatrix(&screen);
  }

  // Where a world point lands on the screen (pixel coordinates, before the
  // half-pixel of the pixel centres), and its view-space depth.
  Vector3 Project(Vector3 p, float* viewZ = nullptr) const {
    Matrix4x4 vp, all;
    MultiplyMatrix(&vp, &view_, &projection_);
    MultiplyMatrix(&all, &vp, &DeviceCore().drawSettings.DrawAreaViewport);
    const float* m = all.m;
    float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    if (viewZ) *viewZ = p.x * view_.m[2] + p.y * view_.m[6] + p.z * view_.m[10] + view_.m[14];
    return {(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12]) / w, (p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13]) / w,
            (p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]) / w};
  }

  void Clear(uint32_t argb = 0xFF000000u) {
    FlushVertexBatch(0);
    BeginSceneIfNeeded();
    DeviceCore().d3d.Device->Clear(0, nullptr, plat::D3DCLEAR_TARGET | plat::D3DCLEAR_ZBUFFER, argb, 1.0f, 0);
  }

  std::vector<uint32_t> ReadBack() {
    FlushVertexBatch(0);
    EndSceneIfInScene();
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    plat::RECT r{0, 0, kWidth, kHeight};
    BASEIMAGE image{};
    if (LockDrawSurfaceRead(&r, &image, -1, 1, 0) != 0) {
      ADD_FAILURE() << "read lock";
      return pixels;
    }
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&pixels[static_cast<size_t>(y) * kWidth], static_cast<uint8_t*>(image.pixels) + y * image.pitch,
                  static_cast<size_t>(kWidth) * 4);
    UnlockDrawSurfaceRead();
    return pixels;
  }

  // A model built from the description with its buffers made as a load makes them.
  int Build(const modeldesc::ModelDescription& d) {
    int model = modeldesc::BuildModel(d);
    if (model < 0) return -1;
    ModelRecord* record = GetModelRecord(model);
    MV1SetupBaseVertexBuffers(record->baseHandle, 0);
    return model;
  }

  static int Channel(uint32_t argb, int c) { return static_cast<int>((argb >> (8 * c)) & 0xFF); }
  static int MaxChannelDifference(uint32_t a, uint32_t b) {
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(Channel(a, c) - Channel(b, c)));
    return most;
  }
  // Pixels that differ by more than the tolerance in a colour channel.
  static int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += MaxChannelDifference(a[i], b[i]) > tolerance;
    return n;
  }
  static int Covered(const std::vector<uint32_t>& a, uint32_t background = 0xFF000000u) {
    int n = 0;
    for (uint32_t p : a) n += (p & 0xFFFFFF) != (background & 0xFFFFFF);
    return n;
  }
  uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) const {
    return pixels[static_cast<size_t>(y) * kWidth + x];
  }

  // Switches the pack shaders off (on) for the draws that follow, as a
  // device without them would draw.
  void UsePackShaders(bool on) {
    if (savedPackShaders_ < 0) savedPackShaders_ = StateCache().ProgrammableShadersInUse;
    StateCache().ProgrammableShadersInUse = on ? savedPackShaders_ : 0;
  }
  int savedPackShaders_ = -1;

  Matrix4x4 view_{}, projection_{};
};

}  // namespace zt::test
