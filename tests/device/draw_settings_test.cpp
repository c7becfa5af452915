// The draw target, the draw area, the fog and colour setters of the draw
// settings, the transforms with their shader-register layout, the constant
// cache's sets on the device, and what a reset brings back.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/device/device_core.h"
#include "engine/device/device_reset.h"
#include "engine/math/matrix.h"
#include "engine/raster/raster_settings.h"
#include "tests/device/state_fixture.h"

namespace zt::test {
namespace {

// Reads one four-float register back from the device, so the checks see what was really uploaded
// and not the engine's own copy of it. The count passed is 1 register, which fills exactly the
// four floats allocated here.
std::vector<float> VertexRegister(plat::IDirect3DDevice9* device, int r) {
  std::vector<float> v(4);
  device->GetVertexShaderConstantF(static_cast<plat::UINT>(r), v.data(), 1);
  return v;
}
std::vector<float> PixelRegister(plat::IDirect3DDevice9* device, int r) {
  std::vector<float> v(4);
  device->GetPixelShaderConstantF(static_cast<plat::UINT>(r), v.data(), 1);
  return v;
}
// Compares the first four components within 1e-4, which leaves room for the rounding of matrix
// products. Both vectors are indexed without a size check, so each must hold at least four floats.
void ExpectFloats(const std::vector<float>& got, std::vector<float> want, const char* what) {
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-4f) << what << " component " << i;
}

// The camera hook in the draw-target test is a lambda without captures, so it hands out the size
// it was given through these. They keep the last size until the hook runs again.
int g_cameraWidth = 0, g_cameraHeight = 0;

// Each case checks three copies of the area: the draw settings, the device viewport and the
// settings the rasteriser reads. Corners given in the wrong order are sorted, edges are held
// within the 640 x 480 target, and an area without width is stored and flagged as empty.
TEST_F(StateCacheTest, TheDrawAreaIsOrderedClampedAndSharedWithTheRasteriser) {
  struct Case {
    int x1, y1, x2, y2;
    int want[4];
    int empty;
  };
  const Case cases[] = {
      {100, 50, 20, 10, {20, 10, 100, 50}, 0},
      {-10, -10, 700, 500, {0, 0, 640, 480}, 0},
      {5, 5, 5, 100, {5, 5, 5, 100}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x1);
    // Taken before the call because an empty area has no viewport to compare with. The third case
    // must still find the width of 640 that the second one left.
    plat::D3DVIEWPORT9 before{};
    device_->GetViewport(&before);
    EXPECT_EQ(SetDrawAreaRect(c.x1, c.y1, c.x2, c.y2), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(DeviceCore().drawSettings.DrawArea[i], c.want[i]);
    EXPECT_EQ(DeviceCore().drawSettings.DrawAreaEmpty, c.empty);
    plat::D3DVIEWPORT9 v{};
    device_->GetViewport(&v);
    if (c.empty) {
      EXPECT_EQ(v.Width, before.Width);  // left as it was
    } else {
      EXPECT_EQ(v.X, static_cast<plat::DWORD>(c.want[0]));
      EXPECT_EQ(v.Width, static_cast<plat::DWORD>(c.want[2] - c.want[0]));
      EXPECT_EQ(v.Height, static_cast<plat::DWORD>(c.want[3] - c.want[1]));
    }
    // The software blits read the same area.
    RasterDrawSettings raster = GetRasterDrawSettings();
    EXPECT_EQ(raster.drawArea.left, c.want[0]);
    EXPECT_EQ(raster.drawArea.bottom, c.want[3]);
  }
  // A blend parameter above 255 is held at 255, so 300 reads back as 255.
  SetBlendModeAndParam(kBlendModeAdd, 300);
  SetBrightnessRGB(10, 20, 30);
  RasterDrawSettings raster = GetRasterDrawSettings();
  EXPECT_EQ(raster.blendMode, 2);
  EXPECT_EQ(raster.blendParam, 255);
  // The raster settings keep brightness in blue, green, red order: index 0 holds the blue 30 and
  // index 2 the red 10.
  EXPECT_EQ(raster.brightness[0], 30);
  EXPECT_EQ(raster.brightness[2], 10);
  // The vertex colour is the same brightness packed as opaque ARGB: 10, 20, 30 become 0A, 14, 1E.
  EXPECT_EQ(DeviceCore().vertexBatch.DrawColor, 0xFF0A141Eu);
}

// Where the device puts a point of view space: Direct3D's own steps written
// out (the row vector through the device projection, the divide by w, the
// device viewport's mapping of -1..1 to its pixels, y downwards).
struct Landing {
  float x, y, depth;
};
// The view transform is not applied, so the point must already be in view space. Projection and
// viewport are both read from the device, because the draw area changes the two together and only
// their combination gives a stable pixel.
Landing DeviceLanding(plat::IDirect3DDevice9* device, float x, float y, float z) {
  plat::D3DMATRIX m{};
  device->GetTransform(plat::D3DTS_PROJECTION, &m);
  plat::D3DVIEWPORT9 v{};
  device->GetViewport(&v);
  const float clip[4] = {x * m._11 + y * m._21 + z * m._31 + m._41, x * m._12 + y * m._22 + z * m._32 + m._42,
                         x * m._13 + y * m._23 + z * m._33 + m._43, x * m._14 + y * m._24 + z * m._34 + m._44};
  // With the perspective projections used here w equals the view-space z, so a point at z = 0
  // would divide by zero. The callers stay between the near plane at 1 and the far plane at 100.
  const float nx = clip[0] / clip[3], ny = clip[1] / clip[3], nz = clip[2] / clip[3];
  return {v.X + (nx + 1) * 0.5f * v.Width, v.Y + (1 - ny) * 0.5f * v.Height, v.MinZ + nz * (v.MaxZ - v.MinZ)};
}

// A camera looking along +z whose view is 5 high at a distance of 10
// (tan of half the angle is 0.5) and, at the aspect 0.75, 20/3 wide; near 1,
// far 100; the screen's 640 x 480 viewport. Points of that view land on
// worked pixels, and clipping to a draw area never moves them: the device
// takes the area as its viewport and undoes it in the projection.
TEST_F(StateCacheTest, ProjectedPointsLandOnTheirPixelsWhateverTheDrawArea) {
  Matrix4x4 projection;
  // Half the picture's height at z = 10 is 10 * 0.5 = 5, and half its width is 5 / 0.75 = 20/3;
  // these are the corner coordinates in the cases below.
  BuildPerspectiveMatrix(&projection, 2 * std::atan(0.5f), 1.0f, 100.0f, 0.75f);
  SetDeviceProjection(&projection);
  // Maps -1..1 to pixels with y turned over: (1, 1) goes to x = 320 + 320 = 640 and y = 240 - 240
  // = 0.
  const Matrix4x4 screen = {{320, 0, 0, 0, 0, -240, 0, 0, 0, 0, 1, 0, 320, 240, 0, 1}};
  SetViewportMatrix(&screen);
  struct Case {
    const char* what;
    float x, y, z;
    Landing want;
  };
  // Depth is far / (far - near) * (1 - near / z), so z = 10 gives 100/99 * 0.9. For the point
  // inside the area, x is -2.5 / (20/3) = -0.375, landing at 320 - 120 = 200, and y is 1.25 / 5 =
  // 0.25, landing at 240 - 60 = 180.
  const Case cases[] = {
      {"the view's centre", 0, 0, 10, {320, 240, 100.0f / 99 * 0.9f}},
      {"the top right corner", 20.0f / 3, 5, 10, {640, 0, 100.0f / 99 * 0.9f}},
      {"the bottom left corner", -20.0f / 3, -5, 10, {0, 480, 100.0f / 99 * 0.9f}},
      {"the centre on the near plane", 0, 0, 1, {320, 240, 0}},
      {"the centre on the far plane", 0, 0, 100, {320, 240, 1}},
      {"a point inside the area", -2.5f, 1.25f, 10, {200, 180, 100.0f / 99 * 0.9f}},
      {"the same point twice as far", -5, 2.5f, 20, {200, 180, 100.0f / 99 * 0.95f}},
  };
  // The second area leaves out the screen's centre and corners. Their computed pixels must still
  // match, which shows that the projection makes up for the smaller viewport.
  const int areas[][4] = {{0, 0, 640, 480}, {100, 100, 300, 200}};
  for (const auto& area : areas) {
    SetDrawAreaRect(area[0], area[1], area[2], area[3]);
    plat::D3DVIEWPORT9 v{};
    device_->GetViewport(&v);
    EXPECT_EQ(v.X, static_cast<plat::DWORD>(area[0]));
    EXPECT_EQ(v.Width, static_cast<plat::DWORD>(area[2] - area[0]));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " in the area from x " + std::to_string(area[0]));
      Landing got = DeviceLanding(device_, c.x, c.y, c.z);
      EXPECT_NEAR(got.x, c.want.x, 1e-3f);
      EXPECT_NEAR(got.y, c.want.y, 1e-3f);
      EXPECT_NEAR(got.depth, c.want.depth, 1e-5f);
    }
  }
  // The shaders get the same transform: registers 2..5 hold its columns.
  plat::D3DMATRIX got{};
  device_->GetTransform(plat::D3DTS_PROJECTION, &got);
  // Storing columns lets a shader get each clip component as one dot product of the row vector
  // with a register.
  ExpectFloats(VertexRegister(device_, 2), {got._11, got._21, got._31, got._41}, "register 2");
  ExpectFloats(VertexRegister(device_, 5), {got._14, got._24, got._34, got._44}, "register 5");

  // A viewport matrix of a 200 x 200 picture centred on (100, 100) moves the
  // points there; the program's projection stays as it was set.
  const Matrix4x4 corner = {{100, 0, 0, 0, 0, -100, 0, 0, 0, 0, 1, 0, 100, 100, 0, 1}};
  SetViewportMatrix(&corner);
  // The draw area is still the 200 x 100 one from the last pass of the loop. The top right corner
  // maps to x = 100 + 100 = 200 and y = 100 - 100 = 0, which lies outside that area, and its
  // position is still exact.
  Landing centre = DeviceLanding(device_, 0, 0, 10), topRight = DeviceLanding(device_, 20.0f / 3, 5, 10);
  EXPECT_NEAR(centre.x, 100, 1e-3f);
  EXPECT_NEAR(centre.y, 100, 1e-3f);
  EXPECT_NEAR(topRight.x, 200, 1e-3f);
  EXPECT_NEAR(topRight.y, 0, 1e-3f);
  EXPECT_EQ(std::memcmp(&DeviceCore().drawSettings.Projection, &projection, sizeof projection), 0);
}

TEST_F(StateCacheTest, TheDrawTargetSetsTheCameraForItsSizeAndKeepsAnAreaOfTheSameSize) {
  // Static, so the address given to SetGraphicsLayerHooks stays valid after the test body returns.
  // The table is assigned in a separate statement because a static initialiser would run only
  // once, even if the test were repeated in one process.
  static GraphicsLayerHooks camera;
  camera = HookTable<GraphicsLayerHooks>();
  camera.resetCameraForTarget = [](int w, int h) {
    g_cameraWidth = w;
    g_cameraHeight = h;
  };
  SetGraphicsLayerHooks(&camera);
  ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
  EXPECT_EQ(g_cameraWidth, 640);
  EXPECT_EQ(g_cameraHeight, 480);
  // d = 240 / tan(30 degrees): the eye at (320, 240, -d) looking along +z.
  const float d = 240 / 0.57735026f;
  EXPECT_NEAR(d, 415.69f, 0.01f);
  // The view's translation is the negated eye position, hence -320, -240 and +d. A point of the
  // screen plane such as (320, 240, 0) ends up at (0, 0, d), straight ahead of the camera.
  EXPECT_NEAR(DeviceCore().drawSettings.View.m[12], -320.0f, 1e-3f);
  EXPECT_NEAR(DeviceCore().drawSettings.View.m[13], -240.0f, 1e-3f);
  EXPECT_NEAR(DeviceCore().drawSettings.View.m[14], d, 1e-2f);
  // The register holds the first column of the view matrix, so the x translation sits in its last
  // component.
  ExpectFloats(VertexRegister(device_, 6), {1, 0, 0, -320}, "view row");
  EXPECT_EQ(std::memcmp(&DeviceCore().drawSettings.World, &kIdentityMatrix, sizeof(Matrix4x4)), 0);

  // A graph of the screen's size keeps a reduced area; another size gets its whole.
  SetDrawAreaRect(10, 20, 110, 220);
  int same = MakeTargetGraph(640, 480), other = MakeTargetGraph(256, 128);
  ASSERT_EQ(SetDrawTarget(same), 0);
  EXPECT_EQ(DeviceCore().drawSettings.DrawArea[2], 110);
  // The cached render target must be the graph's own surface, so it is looked up through the
  // graph's draw info.
  EXPECT_EQ(StateCache().RenderTargets[0], [&] {
    GraphDrawInfo info{};
    QueryGraph(same, &info);
    return info.targetSurface;
  }());
  // The projection's last factor follows the kept area, not the whole target.
  Matrix4x4 area;
  // The area from (10, 20) to (110, 220) has its centre at (60, 120) and is 100 wide and 200 high.
  BuildViewportMatrix(&area, 60, 120, 100, 200);
  EXPECT_EQ(std::memcmp(&DeviceCore().drawSettings.DrawAreaViewport, &area, sizeof area), 0);
  ASSERT_EQ(SetDrawTarget(other), 0);
  EXPECT_EQ(DeviceCore().drawSettings.DrawArea[2], 256);
  EXPECT_EQ(DeviceCore().drawSettings.DrawArea[3], 128);
  EXPECT_EQ(g_cameraWidth, 256);

  // Graphs that are not drawable, not graphs at all, and the pseudo-handles.
  GraphDrawInfo plain{};
  plain.ready = 1;
  plain.width = 8;
  plain.height = 8;
  // This graph is ready and has a size, but no target surface was filled in, so it is refused.
  EXPECT_EQ(SetDrawTarget(fakes_.Add(plain)), -1);
  EXPECT_EQ(SetDrawTarget(0x12345), -1);
  EXPECT_EQ(SetDrawTarget(kDrawTargetBackNoSize), 0);
  // The 256 comes from the last graph accepted; neither the two refused calls nor this handle
  // changed it.
  EXPECT_EQ(DeviceCore().drawSettings.TargetWidth, 256);  // no size of its own
  EXPECT_EQ(SetDrawTarget(kDrawTargetFront), 0);
  EXPECT_EQ(DeviceCore().drawSettings.TargetWidth, 640);
  // The front handle also renders into the back buffer's surface, while CurrentDrawTarget still
  // reports the handle that was passed.
  EXPECT_EQ(StateCache().RenderTargets[0], DeviceCore().d3d.BackBuffer);
  EXPECT_EQ(CurrentDrawTarget(), kDrawTargetFront);
}

TEST_F(StateCacheTest, WorldMatricesAndLightsLandInTheirShaderRegisters) {
  Matrix4x4 world = MakeTranslationMatrix(3, 4, 5);
  SetWorldMatrix(&world);
  // Registers 94 to 97 hold the world matrix by columns, so each part of the translation is the
  // fourth component of its register.
  EXPECT_FLOAT_EQ(VertexRegister(device_, 94)[3], 3);
  EXPECT_FLOAT_EQ(VertexRegister(device_, 95)[3], 4);
  EXPECT_FLOAT_EQ(VertexRegister(device_, 96)[3], 5);
  ExpectFloats(VertexRegister(device_, 97), {0, 0, 0, 1}, "world row 4");

  Matrix4x4 view = MakeTranslationMatrix(0, 0, 10);
  SetViewMatrix(&view);
  plat::D3DMATERIAL9 material{};
  material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  material.Emissive = {0.1f, 0.0f, 0.0f, 0.0f};
  material.Diffuse = {1, 1, 1, 1};
  SetMaterialCached(material);
  plat::D3DLIGHT9 spot{};
  spot.Type = plat::D3DLIGHT_SPOT;
  spot.Diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
  spot.Specular = {1, 0, 0, 1};
  spot.Ambient = {0.4f, 0.2f, 0.0f, 1.0f};
  spot.Position = {1, 2, 3};
  spot.Direction = {0, 0, 1};
  spot.Range = 10;
  spot.Falloff = 2;
  spot.Attenuation0 = 1;
  spot.Attenuation1 = 0.5f;
  spot.Attenuation2 = 0.25f;
  spot.Theta = 0.5f;
  spot.Phi = 1.0f;
  SetLightCached(1, spot);
  SetLightEnableCached(1, 1);
  // Each light slot takes 7 vertex registers starting at 14, so slot 1 starts at 21.
  int base = 14 + 7 * 1;
  // The view adds 10 to z, so the light at z = 3 is at 13 for the shader. The direction below has
  // a last component of 0 and is not moved by the translation.
  ExpectFloats(VertexRegister(device_, base), {1, 2, 13, 1}, "view-space position");
  ExpectFloats(VertexRegister(device_, base + 1), {0, 0, 1, 0}, "view-space direction");
  ExpectFloats(VertexRegister(device_, base + 2), {0.25f, 0.5f, 0.75f, 1}, "diffuse");
  // The product is formed before upload: 0.4 * 0.5 = 0.2 and 0.2 * 0.5 = 0.1.
  ExpectFloats(VertexRegister(device_, base + 4), {0.2f, 0.1f, 0, 1}, "ambient x material ambient");
  // The range is stored squared, 10 * 10 = 100, followed by the falloff and the first two
  // attenuation factors. The third factor, 0.25, opens the next register.
  ExpectFloats(VertexRegister(device_, base + 5), {100, 2, 1, 0.5f}, "range and attenuation");
  // Theta and Phi are full cone angles, so the cosines use their halves, 0.25 and 0.5. The third
  // component is a ready reciprocal, about 1 / (0.9689 - 0.8776) = 10.95.
  float cosPhi = std::cos(0.5f), cosTheta = std::cos(0.25f);
  ExpectFloats(VertexRegister(device_, base + 6), {0.25f, cosPhi, 1 / (cosTheta - cosPhi), 0}, "spot terms");
  ExpectFloats(PixelRegister(device_, 32 + 7), VertexRegister(device_, base), "pixel copy");
  ExpectFloats(PixelRegister(device_, 9 + 3), {0.25f, 0.5f, 0.75f, 1}, "pixel diffuse");
  // Moving the view moves the light's view-space position.
  Matrix4x4 farther = MakeTranslationMatrix(0, 0, 20);
  // The light is not set again here: changing the view alone must upload its position anew, now 3
  // + 20 = 23.
  SetViewMatrix(&farther);
  ExpectFloats(VertexRegister(device_, base), {1, 2, 23, 1}, "after the view moved");

  SetAmbientColor(0xFF804020);
  float r = 0x80 / 255.0f, g = 0x40 / 255.0f, b = 0x20 / 255.0f;
  // The global ambient is multiplied by the material's ambient and the emissive colour is added,
  // so red is about 0.502 * 0.5 + 0.1 = 0.351.
  ExpectFloats(VertexRegister(device_, 1), {r * 0.5f + 0.1f, g * 0.5f, b * 0.5f, 1}, "global ambient");

  // A light beyond the four shader slots reaches only the device.
  std::vector<float> untouched = VertexRegister(device_, 14 + 7 * 5);
  SetLightCached(5, spot);
  SetLightEnableCached(5, 1);
  EXPECT_EQ(VertexRegister(device_, 14 + 7 * 5), untouched);
}

TEST_F(StateCacheTest, LightingShaderIndicesFollowLightsAndFog) {
  StateCache().ProgrammableShadersInUse = 1;
  plat::D3DLIGHT9 directional{};
  directional.Type = plat::D3DLIGHT_DIRECTIONAL;
  directional.Direction = {0, 0, 1};
  plat::D3DLIGHT9 point{};
  point.Type = plat::D3DLIGHT_POINT;
  point.Range = 10;
  point.Attenuation0 = 1;
  SetLightingCached(1);
  SetFogEnableCached(0);
  SetLightCached(0, directional);
  SetLightEnableCached(0, 1);
  SetLightCached(2, point);
  SetLightEnableCached(2, 1);
  // The index is a mixed-radix number. After the factor 8 come three base-4 digits for lights 0 to
  // 2, where directional gives 1, off gives 0 and point gives 3, and then the fog mode, 0 here.
  // The whole comes to 29064.
  EXPECT_EQ(DeviceCore().d3dSettings.LightingVertexShaderIndex, 8 * (1 + 4 * (0 + 4 * (3 + 4 * (0 + 8 * 7)))));
  // The pixel index uses base-3 digits for the same lights, and there a point light counts as 2;
  // the whole comes to 2312.
  EXPECT_EQ(DeviceCore().d3dSettings.LightingPixelShaderIndex, 8 * (1 + 3 * (0 + 3 * (2 + 6 * 5))));
  // The booleans of light slots and fog.
  plat::BOOL bools[16] = {};
  // Light slots start at boolean 4 and take three each: on, point or spot, spot. Light 2 therefore
  // starts at 4 + 3 * 2 = 10.
  device_->GetVertexShaderConstantB(0, bools, 16);
  EXPECT_EQ(bools[4], 1);   // light 0 on
  EXPECT_EQ(bools[5], 0);   // not point or spot
  EXPECT_EQ(bools[10], 1);  // light 2 on
  EXPECT_EQ(bools[11], 1);  // point
  EXPECT_EQ(bools[12], 0);  // not spot
  SetFogModeCached(2);
  SetFogEnableCached(1);
  device_->GetVertexShaderConstantB(0, bools, 4);
  // Reads the four booleans as decimal digits, so one comparison checks them all: off, off, on, on
  // gives 0011, which is 11.
  EXPECT_EQ(bools[0] * 1000 + bools[1] * 100 + bools[2] * 10 + bools[3], 11);  // exp2, on
  // Only the fog digit differs from the index above: its weight is 8 * 4 * 4 * 4 = 512, so mode 2
  // adds 1024.
  EXPECT_EQ(DeviceCore().d3dSettings.LightingVertexShaderIndex, 8 * (1 + 4 * (0 + 4 * (3 + 4 * (2 + 8 * 7)))));
  SetLightingCached(0);
  // With lighting off the light digits drop out and the fog digit alone remains, 2 * 512 = 1024.
  EXPECT_EQ(DeviceCore().d3dSettings.LightingVertexShaderIndex, 8 * 4 * 4 * 4 * 2);
  EXPECT_EQ(DeviceCore().d3dSettings.LightingPixelShaderIndex, 0);

  SetFogStartEnd(10, 30);
  SetFogDensity(0.5f);
  // The first two components give linear fog as one multiply and add: 30 / 20 = 1.5 and -1 / 20 =
  // -0.05, so the factor is 1 at distance 10 and 0 at distance 30. The density and the constant e
  // follow.
  ExpectFloats(VertexRegister(device_, 10), {1.5f, -0.05f, 0.5f, 2.7182817f}, "fog register");
}

TEST_F(StateCacheTest, FogSettersKeepTheSettingsAndTheCacheInStep) {
  // Fog channels keep their low eight bits and are not clamped: 300 is 0x12C, which leaves 0x2C.
  EXPECT_EQ(SetFogRGB(300, 0, 0), 0);
  EXPECT_EQ(DeviceCore().drawSettings.FogColor, 0xFF2C0000u);
  EXPECT_EQ(StateCache().FogColor, 0xFF2C0000u);
  EnableFog(1);
  EXPECT_EQ(StateCache().FogEnable, 1);
  // A draw without the fog flag switches the device's fog off; the setting stays.
  BeginSceneIfNeeded();
  PrepareDraw(nullptr, nullptr, 0);
  EXPECT_EQ(StateCache().FogEnable, 0);
  PrepareDraw(nullptr, nullptr, kDrawFog);
  EXPECT_EQ(StateCache().FogEnable, 1);
  SetFogRange(5, 50);
  EXPECT_EQ(StateCache().FogEnd, 50.0f);
  SetFogFalloff(kFogExp);
  EXPECT_EQ(StateCache().FogMode, 1);
  FloatColor c = BuildFloatColor(0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(c.a, 0.4f);
}

TEST_F(StateCacheTest, ScreenColoursPackIntoTheScreensFormat) {
  // The packed words below hold only for a 32-bit screen, so the test stops here at any other
  // depth.
  ASSERT_EQ(GetScreenColorBits(), 32);
  EXPECT_EQ(PackScreenColor(255, 0, 0), 0xFFFF0000u);
  int r, g, b;
  UnpackScreenColor(0xFF102030u, &r, &g, &b);
  EXPECT_EQ(r, 0x10);
  EXPECT_EQ(b, 0x30);
}

// The constant sets on the device: an unchanged mask writes nothing, and a
// register of a higher set wins until it is cleared.
TEST_F(StateCacheTest, ConstantSetsWriteOnlyWhatTheirWinnersChange) {
  ShaderConstantCache& cache = DeviceCore().shaderConstants;
  SelectShaderConstantSets(&cache, 0b101);
  const float two[4] = {2, 2, 2, 2}, one[4] = {1, 1, 1, 1};
  SetShaderConstants(&cache, kVertexFloatConstants, 2, 200, two, 1, 1);
  SetShaderConstants(&cache, kVertexFloatConstants, 1, 200, one, 1, 1);
  ExpectFloats(VertexRegister(device_, 200), {2, 2, 2, 2}, "set 2 wins");
  // Recording starts after the uploads above, so the count covers only the repeated selection.
  plat::knobs::SetCallRecording(true);
  SelectShaderConstantSets(&cache, 0b101);
  EXPECT_EQ(plat::knobs::RecordedCallCount("SetVertexShaderConstantF"), 0u);
  SelectShaderConstantSets(&cache, 0b011);
  ExpectFloats(VertexRegister(device_, 200), {1, 1, 1, 1}, "set 1 once set 2 is off");
  SelectShaderConstantSets(&cache, 0b111);
  // Set 2 is selected again and would win with its 2s; clearing its register hands the win back to
  // set 1, whose value must reach the device.
  ClearShaderConstants(&cache, kVertexFloatConstants, 2, 200, 1);
  ExpectFloats(VertexRegister(device_, 200), {1, 1, 1, 1}, "set 1 after the clear");
  plat::knobs::SetCallRecording(false);
  SelectShaderConstantSets(&cache, 1);
}

TEST_F(StateCacheTest, AResetBringsBackLightsAmbientMatricesAndTheDrawArea) {
  plat::D3DLIGHT9 point{};
  point.Type = plat::D3DLIGHT_POINT;
  point.Diffuse = {1, 1, 1, 1};
  point.Range = 10;
  point.Attenuation0 = 1;
  // Only light 3 is ever set here, which lets the recorded calls show whether the restore skips
  // lights 0 to 2.
  SetLightCached(3, point);
  SetLightEnableCached(3, 1);
  SetAmbientColor(0x80402010u);
  SetDrawAreaRect(10, 20, 300, 200);
  Matrix4x4 view = MakeTranslationMatrix(1, 2, 3);
  SetViewMatrix(&view);
  Matrix4x4 projection;
  BuildPerspectiveMatrix(&projection, 1.2f, 2.0f, 50.0f, 0.75f);
  SetDeviceProjection(&projection);
  Matrix4x4 viewportBefore = DeviceCore().drawSettings.Viewport;

  plat::knobs::SetCallRecording(true);
  ResetGraphics(-1, -1, -1, -1, 0);
  ASSERT_NE(DeviceCore().d3d.Device, nullptr);
  // The fixture's pointer is taken again from the core because the device may be a different one
  // after the reset, and the checks below read through it.
  device_ = DeviceCore().d3d.Device;
  auto calls = plat::knobs::TakeRecordedCalls();
  plat::knobs::SetCallRecording(false);
  std::vector<std::string> lights;
  bool ambient = false;
  for (const auto& c : calls) {
    if (c.method == "SetLight") lights.push_back(c.arguments);
    // Calls are compared as text, so the colour has to appear in decimal: 0x80402010 is
    // 2151686160.
    if (c.Text() == "SetRenderState(139, " + std::to_string(0x80402010u) + ")") ambient = true;
  }
  EXPECT_EQ(lights, std::vector<std::string>{"3, 1"});  // the light never set is not sent
  EXPECT_TRUE(ambient);
  const int want[4] = {10, 20, 300, 200};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(DeviceCore().drawSettings.DrawArea[i], want[i]);
  EXPECT_EQ(std::memcmp(&DeviceCore().drawSettings.View, &view, sizeof view), 0);
  EXPECT_EQ(std::memcmp(&DeviceCore().drawSettings.Projection, &projection, sizeof projection), 0);
  EXPECT_EQ(std::memcmp(&DeviceCore().drawSettings.Viewport, &viewportBefore, sizeof viewportBefore), 0);
  plat::D3DVIEWPORT9 v{};
  device_->GetViewport(&v);
  EXPECT_EQ(v.X, 10u);
  // The restored viewport comes from the reduced area, 200 - 20 = 180 high, and not from the whole
  // target.
  EXPECT_EQ(v.Height, 180u);
  plat::BOOL enabled = 0;
  device_->GetLightEnable(3, &enabled);
  EXPECT_TRUE(enabled);
}

// Built on DeviceTest directly, because the test has to clear the hardware flag before it starts
// the screen itself.
class SoftwareDrawSettingsTest : public DeviceTest {};

TEST_F(SoftwareDrawSettingsTest, SoftwareScreensTakeTheDrawSettingsToo) {
  SetHardwareRenderFlag(0);
  ASSERT_EQ(StartWindowed(640, 480, 16), 0);
  ASSERT_EQ(IsSoftwareRenderMode(), 1);
  // A 16-bit screen packs 5, 6 and 5 bits, so full red is 31 << 11 = 0xF800.
  EXPECT_EQ(PackScreenColor(255, 0, 0), 0xF800u);
  int r, g, b;
  // 0x0841 holds red 1, green 2 and blue 1. Widened to eight bits they become 1 << 3, 2 << 2 and 1
  // << 3, each 8.
  UnpackScreenColor(0x0841, &r, &g, &b);
  EXPECT_EQ(r, 8);
  EXPECT_EQ(g, 8);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(SetDrawAreaRect(30, 40, 50, 60), 0);
  EXPECT_EQ(GetRasterDrawSettings().drawArea.right, 50);
  // Without a device surface, the draw target is a pointer to the primary memory image.
  EXPECT_EQ(DeviceCore().softScreens.DrawTargetMemImg, &DeviceCore().softScreens.PrimaryMemImg);
  SetDrawFilterMode(kDrawFilterBilinear);
  EXPECT_EQ(DeviceCore().drawSettings.FilterMode, DrawFilter::Bilinear);
}

}  // namespace
}  // namespace zt::test
