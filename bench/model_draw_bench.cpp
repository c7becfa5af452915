// Model drawing on the Direct3D stand-in (a small main; run it under a
// display, e.g. xvfb-run). Two scenes at 800 x 600 with one directional light:
//   cars:   ten car-sized models of 30 meshes each (a material per mesh);
//   course: one model of 300 meshes.
// Reported per scene: the CPU time per frame of MV1RenderModel for the
// scene, next to the anchor (the same buffers drawn straight through the
// device with every state already set, as a user would write it by hand:
// per mesh its material and world registers and one indexed draw), their
// ratio (goal: within 1.3x), the device calls per model draw, and the time
// of the fixed-function path (no pack shaders).
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/shaders.h"
#include "engine/device/state_cache.h"
#include "engine/device/transforms.h"
#include "engine/math/matrix.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_system.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "tests/model_desc/model_base_builder.h"

namespace {

using namespace zt;

constexpr int kFrames = 60, kWarmFrames = 5;

double CpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A small sphere (8 x 6 quads) at the centre, as one mesh of its own material.
void AddPart(modeldesc::FrameDesc* frame, float cx, float cy, float cz, float r, int material) {
  const int slices = 8, stacks = 6;
  int first = static_cast<int>(frame->positions.size());
  modeldesc::MeshDesc mesh;
  mesh.material = material;
  for (int i = 0; i <= stacks; ++i) {
    for (int j = 0; j <= slices; ++j) {
      double t = M_PI * i / stacks, p = 2 * M_PI * j / slices;
      float x = static_cast<float>(std::sin(t) * std::cos(p)), y = static_cast<float>(std::cos(t)),
            z = static_cast<float>(std::sin(t) * std::sin(p));
      frame->positions.push_back({{cx + r * x, cy + r * y, cz + r * z}, {}});
      frame->normals.push_back({x, y, z});
      modeldesc::VertexDesc v;
      v.position = v.normal = static_cast<int>(frame->positions.size()) - 1;
      mesh.vertices.push_back(v);
    }
  }
  (void)first;
  modeldesc::TriangleListDesc list;
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      int a = i * (slices + 1) + j, b = a + 1, c = a + slices + 1, d = c + 1;
      for (int k : {a, c, b, b, c, d}) list.triangles.push_back(k);
    }
  }
  mesh.lists.push_back(list);
  frame->meshes.push_back(mesh);
}

modeldesc::ModelDescription Model(int meshes, float spread, float partSize) {
  modeldesc::ModelDescription d;
  modeldesc::FrameDesc f;
  f.name = "body";
  for (int i = 0; i < meshes; ++i) {
    modeldesc::MaterialDesc m;
    m.diffuse[0] = 0.3f + 0.7f * static_cast<float>(i % 5) / 5;
    m.diffuse[1] = 0.3f + 0.7f * static_cast<float>(i % 7) / 7;
    m.ambient[0] = m.ambient[1] = m.ambient[2] = 0.3f;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.4f;
    m.power = 16;
    m.blendMode = 1;
    d.materials.push_back(m);
    float a = static_cast<float>(i) * 2.39996f, r = spread * std::sqrt(static_cast<float>(i) / meshes);
    AddPart(&f, r * std::cos(a), 0.2f * static_cast<float>(i % 3), r * std::sin(a), partSize, i);
  }
  d.frames.push_back(f);
  return d;
}

struct Scene {
  const char* name;
  std::vector<int> models;
};

void Clear() {
  BeginSceneIfNeeded();
  DeviceCore().d3d.Device->Clear(0, nullptr, plat::D3DCLEAR_TARGET | plat::D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
}

template <class Draw>
double MeasureFrames(Draw draw) {
  double total = 0;
  for (int f = 0; f < kWarmFrames + kFrames; ++f) {
    Clear();
    double start = CpuNow();
    draw();
    double spent = CpuNow() - start;
    PresentFrame();
    if (f >= kWarmFrames) total += spent;
  }
  return total / kFrames * 1000.0;
}

double ModelFrame(const Scene& s) {
  return MeasureFrames([&] {
    for (int m : s.models) MV1RenderModel(m);
  });
}

// The same triangles as a user would draw them by hand: the pair of
// programs, declaration and buffers set once; per mesh its material, its
// world registers and one draw.
double AnchorFrame(const Scene& s) {
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  int vertexIndex = DeviceCore().d3dSettings.LightingVertexShaderIndex + 1,
      pixelIndex = DeviceCore().d3dSettings.LightingPixelShaderIndex + 1;
  return MeasureFrames([&] {
    BindPackVertexShader(vertexIndex);
    BindPackPixelShader(pixelIndex);
    BindVertexDeclaration(0, 0, 1);
    plat::IDirect3DVertexBuffer9* stream = nullptr;
    for (int m : s.models) {
      ModelRecord* r = GetModelRecord(m);
      for (int i = 0; i < r->base->meshCount; ++i) {
        const ModelMeshState& mesh = r->meshes[i];
        const ModelTriangleList* list = &mesh.baseMesh->lists[0];
        auto* buffer = static_cast<const ModelDrawBuffer*>(list->bufferReference);
        if (buffer->vertexBuffer != stream) {
          stream = buffer->vertexBuffer;
          device->SetStreamSource(0, stream, 0, static_cast<plat::UINT>(buffer->vertexStride));
          device->SetIndices(buffer->indexBuffer);
        }
        const ModelMaterialState& mat = *mesh.material;
        // clang-format off
        const float material[12] = {mat.diffuse.r, mat.diffuse.g, mat.diffuse.b, mat.diffuse.a,
                                    mat.specular.r, mat.specular.g, mat.specular.b, mat.specular.a,
                                    mat.power, 0, 0, 0};
        // clang-format on
        device->SetVertexShaderConstantF(11, material, 3);
        device->SetVertexShaderConstantF(94, &mesh.frame->worldMatrix.m[0][0], 3);
        device->DrawIndexedPrimitive(
            plat::D3DPT_TRIANGLELIST, list->baseVertex, 0, static_cast<plat::UINT>(list->vertexCount),
            static_cast<plat::UINT>(list->startIndex), static_cast<plat::UINT>(list->indexCount / 3));
      }
    }
    ForgetDeviceBindings();
  });
}

size_t CallsPerModelDraw(const Scene& s) {
  Clear();
  plat::knobs::SetCallRecording(true);
  MV1RenderModel(s.models[0]);
  auto recorded = plat::knobs::TakeRecordedCalls();
  size_t calls = recorded.size();
  if (std::getenv("ZT_BENCH_CALLS")) {
    for (size_t i = 0; i < recorded.size() && i < 60; ++i) std::printf("%s\n", recorded[i].Text().c_str());
  }
  plat::knobs::SetCallRecording(false);
  return calls;
}

int Run() {
  ChangeWindowMode(1);
  SetScreenMode(800, 600, 32, 0);
  if (InitEngine() != 0 || !DeviceCore().d3d.Device || !StateCache().ProgrammableShadersInUse) {
    std::printf("no device with pack shaders\n");
    return 1;
  }
  Vector3 eye{0, 12, -30}, target{0, 0, 0}, up{0, 1, 0};
  Matrix4x4 view, projection;
  BuildViewMatrix(&view, &eye, &target, &up);
  SetViewMatrix(&view);
  BuildPerspectiveMatrix(&projection, 0.8f, 1.0f, 500.0f, 0.75f);
  SetDeviceProjection(&projection);
  Matrix4x4 screen = DeviceCore().drawSettings.DrawAreaViewport;
  SetViewportMatrix(&screen);
  plat::D3DLIGHT9 light{};
  light.Type = plat::D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Specular = {1, 1, 1, 1};
  light.Direction = {0.3f, -0.8f, 0.5f};
  SetLightCached(0, light);
  SetLightEnableCached(0, 1);
  SetAmbientColor(0xFF303030u);

  auto build = [](const modeldesc::ModelDescription& d) {
    int model = modeldesc::BuildModel(d);
    MV1SetupBaseVertexBuffers(GetModelRecord(model)->baseHandle, 0);
    return model;
  };
  Scene cars{"cars (10 x 30 meshes)", {}}, course{"course (300 meshes)", {}};
  for (int i = 0; i < 10; ++i) {
    int m = build(Model(30, 2.0f, 0.4f));
    MV1SetModelPosition(m, {static_cast<float>(i % 5) * 6.0f - 12.0f, 0.0f, static_cast<float>(i / 5) * 8.0f});
    cars.models.push_back(m);
  }
  course.models.push_back(build(Model(300, 25.0f, 0.8f)));

  std::printf("%-24s %12s %12s %8s %14s %14s\n", "scene", "model ms", "anchor ms", "ratio", "calls/model", "fixed ms");
  for (const Scene* s : {&course, &cars}) {
    double model = ModelFrame(*s), anchor = AnchorFrame(*s);
    size_t calls = CallsPerModelDraw(*s);
    StateCache().ProgrammableShadersInUse = 0;
    double fixed = ModelFrame(*s);
    StateCache().ProgrammableShadersInUse = 1;
    std::printf("%-24s %12.3f %12.3f %8.2f %14zu %14.3f\n", s->name, model, anchor, model / anchor, calls, fixed);
  }
  std::printf("goal: model / anchor within 1.3\n");
  EndEngine();
  return 0;
}

}  // namespace

int main() { return Run(); }
