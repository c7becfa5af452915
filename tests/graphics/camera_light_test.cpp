// The camera and projection against closed-form numbers (a 60-degree
// left-handed perspective on a 320 x 240 screen), the view-volume test,
// lights with their device slots, and the mask brackets (a window move
// included).
#include <cmath>
#include <cstring>

#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/render_state.h"
#include "engine/device/transforms.h"
#include "engine/graphics/camera_projection.h"
#include "engine/graphics/graphics_api.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/light_handles.h"
#include "engine/graphics/mask_screen.h"
#include "engine/start/window_proc.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "tests/graphics/graphics_fixture.h"

namespace zt::test {
namespace {

constexpr float kCot30 = 1.7320508f;  // cot of half the 60-degree view
constexpr float kPi = 3.14159265f;

Vector3 Project(Vector3 p) {
  Vector3 out;
  EXPECT_EQ(ProjectToScreen(&out, p), &out);
  return out;
}

// Screen position and depth of a world point seen from (0, 0, -10) towards
// +z: the view is a shift by 10, then x / z and y / z scaled by cot(30
// degrees) times half the screen height (the width follows from the
// aspect), y pointing down; depth far / (far - near) x (z - near) / z.
Vector3 Expected(Vector3 p, float nearZ, float farZ) {
  const float z = p.z + 10.0f;
  return Vector3{160.0f + p.x / z * kCot30 * 120.0f, 120.0f - p.y / z * kCot30 * 120.0f,
                 farZ / (farZ - nearZ) * (z - nearZ) / z};
}

#define EXPECT_VECTOR_NEAR(actual, expected, tolerance) \
  do {                                                  \
    const Vector3 a_ = (actual), e_ = (expected);       \
    EXPECT_NEAR(a_.x, e_.x, tolerance);                 \
    EXPECT_NEAR(a_.y, e_.y, tolerance);                 \
    EXPECT_NEAR(a_.z, e_.z, tolerance);                 \
  } while (0)

class CameraTest : public GraphicsTest {
 protected:
  void LookAlongZ(float nearZ = 2.0f, float farZ = 1000.0f) {
    SetCameraLookAt({0, 0, -10}, {0, 0, 0});
    SetCameraClipRange(nearZ, farZ);
  }
  // An axis-aligned box's corners.
  static int Outside(Vector3 lo, Vector3 hi) {
    Vector3 c[8];
    for (int i = 0; i < 8; ++i) c[i] = {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
    return IsBoxOutsideView(c);
  }
  void ExpectResetState();
};

TEST_F(CameraTest, TheResetLeavesASixtyDegreePerspectiveAndTheFrontScreen) {
  ASSERT_EQ(Start(), 0);
  // The engine start ends with a target change, which gives the clip range
  // of the screen's size; the reset itself leaves 10 and 10000.
  ASSERT_EQ(ResetDrawSettings(), 0);
  ExpectResetState();
  // The public reset brings the same state back after a program's changes.
  SetDrawTarget(kDrawTargetBack);
  LookAlongZ();
  ASSERT_EQ(GraphicsCore().projection.Near, 2.0f);
  EXPECT_EQ(ResetDrawSettings(), 0);
  ExpectResetState();
}

void CameraTest::ExpectResetState() {
  EXPECT_EQ(GraphicsCore().projection.Mode, ProjectionMode::Perspective);
  EXPECT_EQ(GraphicsCore().projection.FieldOfView, 1.0471976f);
  EXPECT_EQ(GraphicsCore().projection.Near, 10.0f);
  EXPECT_EQ(GraphicsCore().projection.Far, 10000.0f);
  EXPECT_EQ(GraphicsCore().projection.AspectFactor, 1.0f);
  EXPECT_EQ(GetDrawTarget(), kDrawTargetFront);
  EXPECT_EQ(IsMaskScreenEnabled(), 1);
  EXPECT_EQ(GraphicsCore().mask.Active, 0);
  EXPECT_EQ(GraphicsCore().graphCreate.Settings.words[kGraphWordAlphaTest], 1);
  // The default light: directional along (1, -1, 1), switched on.
  const LightRecord* light = GetLightRecord(GraphicsCore().camera.DefaultLight);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->Light.Type, plat::D3DLIGHT_DIRECTIONAL);
  EXPECT_NEAR(light->Light.Direction.x, 0.57735026f, 1e-6f);
  EXPECT_NEAR(light->Light.Direction.y, -0.57735026f, 1e-6f);
  EXPECT_EQ(light->Enabled, 1);
}

// The 320 x 240 emulation switch, set before the start, serves a 320 x 240
// screen from a 640 x 480 one; the switch outlives engine end, so it goes
// off again here.
TEST_F(GraphicsTest, The320x240EmulationReportsA320x240Screen) {
  EXPECT_EQ(SetScreen320x240Emulation(1), 0);
  ASSERT_EQ(StartWindowed(640, 480, 32), 0);
  int width = 0, height = 0;
  GetScreenSizeAndBits(&width, &height, nullptr);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  SetScreen320x240Emulation(0);
  GetScreenSizeAndBits(&width, &height, nullptr);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
}

TEST_F(CameraTest, ProjectionAndUnprojectionFollowTheClosedForm) {
  ASSERT_EQ(Start(), 0);
  LookAlongZ();
  const Vector3 points[] = {{0, 0, 0}, {1, 2, 5}, {-30, 12, 400}, {3, -4, -7.5f}};
  for (const Vector3& p : points) {
    EXPECT_VECTOR_NEAR(Project(p), Expected(p, 2.0f, 1000.0f), 2e-3f);
    Vector3 back;
    EXPECT_EQ(UnprojectFromScreen(&back, Project(p)), &back);
    EXPECT_VECTOR_NEAR(back, p, 2e-3f * (1.0f + std::fabs(p.z)));
  }
  // The target lands on the projection centre wherever that is put.
  SetProjectionCenter(100.0f, 50.0f);
  const Vector3 centre = Project({0, 0, 0});
  EXPECT_NEAR(centre.x, 100.0f, 1e-3f);
  EXPECT_NEAR(centre.y, 50.0f, 1e-3f);
  SetProjectionCenter(160.0f, 120.0f);

  // A point in the camera's own plane has no place on the screen.
  const Vector3 beside = Project({3, 0, -10});
  EXPECT_FALSE(std::isnan(beside.x));
  EXPECT_EQ(beside.z, -1.0f);

  // Orthographic: x and y scale by the screen height over the view height.
  GraphicsCore().projection.Mode = ProjectionMode::Orthographic;
  GraphicsCore().projection.OrthoHeight = 20.0f;
  UpdateProjectionMatrix();
  EXPECT_VECTOR_NEAR(Project({1, 2, 5}), (Vector3{172.0f, 96.0f, (15.0f - 2.0f) / 998.0f}), 2e-3f);
  // Back to perspective; a range the builder refuses keeps the matrix.
  SetCameraFieldOfView(1.0471976f);
  const Matrix4x4 before = DeviceCore().drawSettings.Projection;
  SetCameraClipRange(5.0f, 5.0f);
  EXPECT_EQ(std::memcmp(&before, &DeviceCore().drawSettings.Projection, sizeof before), 0);
  // The caller's own matrix.
  Matrix4x4 user = {};
  for (int i = 0; i < 16; ++i) user.m[i] = i % 5 == 0 ? 0.5f : 0.0f;
  EXPECT_EQ(SetProjectionMatrix(nullptr), -1);
  EXPECT_EQ(SetProjectionMatrix(&user), 0);
  EXPECT_EQ(GraphicsCore().projection.Mode, ProjectionMode::User);
  EXPECT_EQ(std::memcmp(&user, &DeviceCore().drawSettings.Projection, sizeof user), 0);
}

TEST_F(CameraTest, CameraAnglesReadBackFromTheView) {
  ASSERT_EQ(Start(), 0);
  struct Case {
    Vector3 from;
    float horizontal, vertical;
  };
  const Case cases[] = {
      {{0, 0, -10}, 0.0f, 0.0f},        {{-10, 0, 0}, kPi / 2, 0.0f},  // looking along +x
      {{10, 0, 0}, -kPi / 2, 0.0f},                                    // along -x
      {{0, 10, -10}, 0.0f, kPi / 4},                                   // 45 degrees down
      {{0, -10, -10}, 0.0f, -kPi / 4},                                 // 45 degrees up
      {{0, 10, 0}, 0.0f, 1.5707964f},                                  // straight down
      {{0, -10, 0}, 0.0f, -1.5707964f},                                // straight up
  };
  for (const Case& c : cases) {
    SetCameraLookAt(c.from, {0, 0, 0});
    EXPECT_NEAR(GraphicsCore().camera.Horizontal, c.horizontal, 1e-5f)
        << c.from.x << " " << c.from.y << " " << c.from.z;
    EXPECT_NEAR(GraphicsCore().camera.Vertical, c.vertical, 1e-5f) << c.from.x << " " << c.from.y << " " << c.from.z;
  }
  // A view built with the world's up has no twist, whichever way it looks.
  for (const Vector3& from : {Vector3{0, 0, -10}, Vector3{-10, 10, -10}, Vector3{7, -3, 2}}) {
    SetCameraLookAt(from, {0, 0, 0});
    EXPECT_NEAR(GraphicsCore().camera.Twist, 0.0f, 1e-5f) << from.x << " " << from.y << " " << from.z;
  }
  SetCameraLookAt({-10, 10, -10}, {0, 0, 0});
  EXPECT_NEAR(GraphicsCore().camera.Horizontal, kPi / 4, 1e-5f);
  // Billboards face this turned camera: the view's rotation turned over,
  // and nothing of its position.
  UpdateCombinedMatrices();
  const Matrix4x4& view = DeviceCore().drawSettings.View;
  ASSERT_NE(view.m[14], 0.0f);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(GraphicsCore().viewVolume.Billboard.m[4 * i + j], i < 3 && j < 3 ? view.m[4 * j + i] : 0.0f)
          << i << " " << j;
  EXPECT_NEAR(GraphicsCore().camera.Vertical, std::atan2(10.0f, std::sqrt(200.0f)), 1e-5f);

  // A view turned upside down (up axis pointing down) looking 0.5 to the
  // right of +z: the horizontal angle is read from the reversed forward axis.
  const float s = std::sin(0.5f), c = std::cos(0.5f);
  const Matrix4x4 upsideDown = {{-c, 0, s, 0, 0, -1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}};
  SetViewMatrix(&upsideDown);
  ComputeCameraAngles();
  EXPECT_NEAR(GraphicsCore().camera.Horizontal, 0.5f - kPi, 1e-5f);
}

TEST_F(CameraTest, BoxesOutsideOnePlaneAreCulledAndBoxesAcrossTheViewAreNot) {
  ASSERT_EQ(Start(), 0);
  LookAlongZ();
  // At 20 in front of the camera the view spans x within +-20 x (4 / 3) / cot 30.
  EXPECT_EQ(Outside({-1, -1, -30}, {1, 1, -20}), 1);       // behind the camera
  EXPECT_EQ(Outside({-1, -1, 9.0f}, {1, 1, 9.5f}), 0);     // wholly inside
  EXPECT_EQ(Outside({-20, -1, 9}, {-10, 1, 11}), 0);       // across the left plane
  EXPECT_EQ(Outside({-40, -1, 9}, {-30, 1, 11}), 1);       // left of it
  EXPECT_EQ(Outside({-1, 30, 9}, {1, 40, 11}), 1);         // above the top plane
  EXPECT_EQ(Outside({20, -1, 9}, {30, 1, 11}), 1);         // right of the right plane
  EXPECT_EQ(Outside({13, 10, 9.5f}, {14, 11, 10.5f}), 0);  // inside the top right corner
  EXPECT_EQ(Outside({-1, -1, 2000}, {1, 1, 2100}), 1);     // beyond the far plane
  // Every corner outside, but not all outside the same plane.
  EXPECT_EQ(Outside({-1e4f, -1e4f, 5}, {1e4f, 1e4f, 6}), 0);
  // A lone NaN corner counts as inside every plane.
  Vector3 c[8];
  for (Vector3& v : c) v = {-40, 0, 10};
  c[5].x = std::nanf("");
  EXPECT_EQ(IsBoxOutsideView(c), 0);
}

TEST_F(CameraTest, DrawSwitchesOfTheDrawSettings) {
  SetVSyncWaitEnabled(0);  // remembered for the start
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(IsVSyncWaitEnabled(), 0);
  EXPECT_EQ(SetVSyncWaitEnabled(1), 0);
  EXPECT_EQ(IsVSyncWaitEnabled(), 1);
  EXPECT_EQ(SetZEnable3D(1), 0);
  EXPECT_EQ(DeviceCore().drawSettings.Depth3D[0], 1);
  EXPECT_EQ(GetDrawFilterMode(), 0);
}

// ---------------------------------------------------------------- lights

class LightTest : public GraphicsTest {
 protected:
  static int Light(plat::D3DLIGHTTYPE type) {
    const int light = CreateLightHandle();
    GetLightRecord(light)->Light.Type = type;
    return light;
  }
  static int DeviceIndex(int light) { return GetLightRecord(light)->DeviceIndex; }
};

TEST_F(LightTest, DirectionalLightsTakeTheLowestDeviceSlotsThenSpotThenPoint) {
  ASSERT_EQ(Start(), 0);
  const int point = Light(plat::D3DLIGHT_POINT);
  const int spot = Light(plat::D3DLIGHT_SPOT);
  const int second = CreateDirectionalLight({0, 0, 2});
  const int third = CreateDirectionalLight({3, 0, 0});
  const int first = GraphicsCore().camera.DefaultLight;
  ApplyLights();
  const int order[] = {first, second, third, spot, point};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(DeviceIndex(order[i]), i);
    EXPECT_EQ(StateCache().LightEnabled[i], 1);
    EXPECT_EQ(StateCache().Lights[i].Type, GetLightRecord(order[i])->Light.Type);
  }
  EXPECT_EQ(StateCache().Lights[1].Direction.z, 1.0f);

  // One directional light off: the later ones move down, the last slot goes off.
  EXPECT_EQ(EnableLight(second, 0), 0);
  ApplyLights();
  EXPECT_EQ(DeviceIndex(second), -1);
  EXPECT_EQ(DeviceIndex(third), 1);
  EXPECT_EQ(DeviceIndex(spot), 2);
  EXPECT_EQ(DeviceIndex(point), 3);
  EXPECT_EQ(StateCache().LightEnabled[4], 0);
  EXPECT_EQ(GraphicsCore().lights.DeviceCount, 4);

  // A light that did not change is not sent again; after a device reset
  // (a device whose lights hold nothing) every enabled light is.
  const plat::D3DLIGHT9 sent = StateCache().Lights[1];
  std::memset(&StateCache().Lights[1], 0, sizeof sent);
  DeviceCore().drawSettings.LightsChanged = 1;
  ApplyLights();
  EXPECT_EQ(StateCache().Lights[1].Type, 0);
  MarkLightsForResend();
  ApplyLights();
  EXPECT_EQ(std::memcmp(&StateCache().Lights[1], &sent, sizeof sent), 0);

  EXPECT_EQ(EnableLighting(0), 0);
  ApplyLights();
  EXPECT_EQ(StateCache().Lighting, 0);
}

TEST_F(LightTest, SettersRefuseWhatIsNoLightOrNoDirection) {
  ASSERT_EQ(Start(), 0);
  const int light = CreateDirectionalLight({0, -2, 0});
  ASSERT_GE(light, 0);
  EXPECT_EQ((light >> 26) & 0x1F, 11);
  EXPECT_EQ(GetLightRecord(light)->Light.Direction.y, -1.0f);
  // What a new light starts with besides its direction.
  const plat::D3DLIGHT9& made = GetLightRecord(light)->Light;
  const struct {
    const char* what;
    float value, expected;
  } defaults[] = {
      // clang-format off
      {"diffuse", made.Diffuse.g, 1.0f},       {"specular", made.Specular.a, 1.0f},
      {"ambient", made.Ambient.r, 0.33f},      {"range", made.Range, 2000.0f},
      {"falloff", made.Falloff, 1.0f},         {"attenuation 0", made.Attenuation0, 0.1f},
      {"attenuation 1", made.Attenuation1, 0.0f}, {"attenuation 2", made.Attenuation2, 0.0f},
      {"theta", made.Theta, 2.0f},             {"phi", made.Phi, 2.0f},
      // clang-format on
  };
  for (const auto& d : defaults) EXPECT_EQ(d.value, d.expected) << d.what;
  EXPECT_EQ(GetLightRecord(light)->DeviceIndex, -1);
  // A zero direction has no unit vector: refused, the light unchanged.
  EXPECT_EQ(CreateDirectionalLight({0, 0, 0}), -1);
  EXPECT_EQ(SetLightDirectionVector(light, {0, 0, 0}), -1);
  EXPECT_EQ(GetLightRecord(light)->Light.Direction.y, -1.0f);
  EXPECT_EQ(SetDefaultLightDirection({0, 0, 0}), -1);

  EXPECT_EQ(SetLightSpecularColor(light, {1.0f, 0.5f, 0.25f, 0.5f}), 0);
  const plat::D3DCOLORVALUE specular = GetLightRecord(light)->Light.Specular;
  EXPECT_EQ(specular.g, 0.5f);
  EXPECT_EQ(specular.a, 0.0f);
  EXPECT_EQ(SetLightDiffuseColor(light, {0.1f, 0.2f, 0.3f, 0.9f}), 0);
  EXPECT_EQ(GetLightRecord(light)->Light.Diffuse.a, 0.0f);

  const int graph = MakeDrawableGraph(8, 8, 0);
  for (int bad : {-1, graph, light + 1, light ^ (1 << 16)}) {
    EXPECT_EQ(EnableLight(bad, 0), -1) << bad;
    EXPECT_EQ(SetLightDiffuseColor(bad, {}), -1) << bad;
    EXPECT_EQ(DeleteLight(bad), -1) << bad;
  }
  EXPECT_EQ(DeleteLight(light), 0);
  EXPECT_EQ(DeleteLight(light), -1);
  EXPECT_EQ(EnableDefaultLight(0), 0);
  EXPECT_EQ(GetLightRecord(GraphicsCore().camera.DefaultLight)->Enabled, 0);
}

TEST_F(LightTest, TheTableItsHighWaterMarkAndItsCheckValues) {
  ASSERT_EQ(Start(), 0);
  DeleteAllLights();
  ASSERT_EQ(GraphicsCore().lights.Count, 1);  // the default light stays
  const int a = CreateLightHandle(), b = CreateLightHandle(), c = CreateLightHandle();
  EXPECT_EQ(GraphicsCore().lights.HighWater, 4);
  EXPECT_EQ(DeleteLight(b), 0);
  EXPECT_EQ(GraphicsCore().lights.HighWater, 4);
  EXPECT_EQ(DeleteLight(c), 0);  // past the empty slot below it too
  EXPECT_EQ(GraphicsCore().lights.HighWater, 2);
  EXPECT_EQ(DeleteLight(a), 0);

  // Check values run 0..1022: the light made after 1023 others gets 0 again.
  while (GraphicsCore().lights.Counter != 1022) DeleteLight(CreateLightHandle());
  const int last = CreateLightHandle();
  EXPECT_EQ((last >> 16) & 0x3FF, 1022);
  const int wrapped = CreateLightHandle();
  EXPECT_EQ((wrapped >> 16) & 0x3FF, 0);
  EXPECT_EQ((wrapped >> 26) & 0x1F, 11);
  DeleteAllLights();

  // A full table refuses a new light; a freed slot is found again.
  while (GraphicsCore().lights.Count < kMaxLights) ASSERT_GE(CreateLightHandle(), 0);
  EXPECT_EQ(CreateLightHandle(), -1);
  // The device takes as many enabled lights as it lights at once (8 on the
  // stand-in); the others wait without a device slot, and nothing is
  // refused on the way.
  const int limit = DeviceLightLimit();
  ASSERT_EQ(limit, static_cast<int>(DeviceCore().d3d.Caps.MaxActiveLights));
  for (int slot = 0; slot < kMaxLights; ++slot) GraphicsCore().lights.Records[slot]->Light.Type = plat::D3DLIGHT_POINT;
  ApplyLights();
  EXPECT_EQ(GraphicsCore().lights.DeviceCount, limit);
  EXPECT_EQ(GraphicsCore().lights.Records[limit - 1]->DeviceIndex, limit - 1);
  EXPECT_EQ(GraphicsCore().lights.Records[limit]->DeviceIndex, -1);
  EXPECT_EQ(StateCache().LightEnabled[limit], 0);
  EXPECT_FALSE(LogHas("ライト番号"));
  EXPECT_EQ(CreateDirectionalLight({1, 0, 0}), -1);
  const int freed = GraphicsCore().lights.Records[100]->Handle;
  EXPECT_EQ(DeleteLight(freed), 0);
  const int again = CreateLightHandle();
  EXPECT_EQ(again & 0xFFFF, 100);
  DeleteAllLights();
  EXPECT_EQ(GraphicsCore().lights.Count, 1);
}

// ---------------------------------------------------------------- masks

TEST_F(GraphicsTest, WithoutAMaskScreenMaskingCannotBeSwitchedOn) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(InitMaskHandles(), -1);  // graphics start made the manager
  EXPECT_EQ(DeleteAllMaskHandles(), 0);
  EXPECT_EQ(EnableMaskScreen(1), -1);
  EXPECT_EQ(GraphicsCore().mask.Active, 0);
  EXPECT_EQ(BeginMaskedDraw(plat::RECT{0, 0, 10, 10}), 0);
  EXPECT_EQ(EndMaskedDraw(0, 0, 10, 10), 0);
  EXPECT_EQ(GraphicsCore().mask.Nesting, 0);
}

// On the device a mask screen is two textures of the smallest powers of two
// that hold the screen, and drawing goes to the screen texture while masking
// is on; it survives a device loss.
TEST_F(GraphicsTest, AHardwareMaskScreenIsARenderTargetWhileMaskingIsOn) {
  ASSERT_EQ(Start(), 0);
  MaskScreenState& m = GraphicsCore().mask;
  m.Created = 1;
  ASSERT_EQ(BuildMaskScreen(1), 0);
  EXPECT_EQ(m.MaskPitch, 320);
  EXPECT_EQ(m.TextureWidth, 512);
  EXPECT_EQ(m.TextureHeight, 256);
  ASSERT_NE(m.MaskImageTexture, nullptr);
  ASSERT_NE(m.ScreenSurface, nullptr);
  ASSERT_EQ(EnableMaskScreen(1), 0);
  EXPECT_EQ(m.Active, 1);
  EXPECT_EQ(StateCache().RenderTargets[0], m.ScreenSurface);
  EXPECT_EQ(BeginMaskedDraw(plat::RECT{0, 0, 64, 64}), 0);
  EXPECT_EQ(m.SavedRenderTarget,
            DeviceCore().d3d.SubBackBuffer ? DeviceCore().d3d.SubBackBuffer : DeviceCore().d3d.BackBuffer);
  EXPECT_EQ(EndMaskedDraw(0, 0, 64, 64), 0);
  EXPECT_EQ(StateCache().RenderTargets[0], m.ScreenSurface);
  EXPECT_EQ(EnableMaskScreen(0), 0);
  EXPECT_NE(StateCache().RenderTargets[0], m.ScreenSurface);
  m.Created = 0;
}

// A window move re-binds the mask screen while the front screen is the draw
// target (its render target had been left elsewhere here); with the back
// screen as the target a move leaves the device alone.
TEST_F(GraphicsTest, AWindowMoveRebindsTheMaskScreenOfTheFrontScreen) {
  ASSERT_EQ(Start(), 0);
  MaskScreenState& m = GraphicsCore().mask;
  m.Created = 1;
  ASSERT_EQ(BuildMaskScreen(1), 0);
  ASSERT_EQ(EnableMaskScreen(1), 0);
  plat::IDirect3DSurface9* screen =
      DeviceCore().d3d.SubBackBuffer ? DeviceCore().d3d.SubBackBuffer : DeviceCore().d3d.BackBuffer;
  const plat::HWND window = WindowCore().run.mainWindow;
  for (int target : {kDrawTargetFront, kDrawTargetBack}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(StateCache().RenderTargets[0], m.ScreenSurface);
    SetRenderTargetCached(screen, 0);
    MainWindowProc(window, plat::WM_MOVE, 0, plat::MAKELPARAM(30, 40));
    EXPECT_EQ(WindowCore().run.clientRect.left, 30);
    EXPECT_EQ(m.Active, 1);
    EXPECT_EQ(StateCache().RenderTargets[0], target == kDrawTargetFront ? m.ScreenSurface : screen);
  }
  EXPECT_EQ(EnableMaskScreen(0), 0);
  m.Created = 0;
}

// A mask screen made the way a creator would make one, in software mode:
// draws land in the mask screen and come back only where the mask lets them.
TEST_F(GraphicsTest, NestedMaskedDrawsCopyOnceAndWriteBackThroughTheMaskAtTheOutermostEnd) {
  SetHardwareRenderFlag(0);
  ASSERT_EQ(Start(), 0);
  MaskScreenState& m = GraphicsCore().mask;
  m.Created = 1;
  ASSERT_EQ(BuildMaskScreen(1), 0);
  ASSERT_EQ(EnableMaskScreen(1), 0);
  ASSERT_EQ(m.Active, 1);
  EXPECT_EQ(DeviceCore().softScreens.DrawTargetMemImg, &m.SoftScreen);
  MEMIMG& screen = DeviceCore().softScreens.PrimaryMemImg;
  const int bytes = screen.base->format->bytesPerPixel;
  auto pixel = [bytes](MEMIMG& image, int x, int y) {
    return image.pixels + static_cast<ptrdiff_t>(y) * image.base->pitch + static_cast<ptrdiff_t>(x) * bytes;
  };
  // The screen is 0x11; the mask passes column 2 only (a mask byte of 0).
  for (int y = 0; y < 8; ++y) std::memset(pixel(screen, 0, y), 0x11, static_cast<size_t>(8 * bytes));
  for (int y = 0; y < 8; ++y) std::memset(m.MaskBytes + y * m.MaskPitch, 1, 8);
  for (int y = 0; y < 8; ++y) m.MaskBytes[y * m.MaskPitch + 2] = 0;

  EXPECT_EQ(BeginMaskedDraw(plat::RECT{0, 0, 8, 8}), 0);
  EXPECT_EQ(*pixel(m.SoftScreen, 2, 3), 0x11);  // the screen copied in
  // "Drawn" into the mask screen; an inner bracket copies nothing over it.
  for (int y = 0; y < 8; ++y) std::memset(pixel(m.SoftScreen, 0, y), 0x77, static_cast<size_t>(8 * bytes));
  EXPECT_EQ(BeginMaskedDraw(plat::RECT{0, 0, 8, 8}), 0);
  EXPECT_EQ(*pixel(m.SoftScreen, 2, 3), 0x77);
  EXPECT_EQ(EndMaskedDraw(0, 0, 8, 8), 0);
  EXPECT_EQ(*pixel(screen, 2, 3), 0x11);  // not yet
  // An empty rectangle at the outermost end writes nothing back.
  EXPECT_EQ(EndMaskedDraw(4, 0, 4, 8), 0);
  EXPECT_EQ(*pixel(screen, 2, 3), 0x11);
  EXPECT_EQ(BeginMaskedDraw(plat::RECT{0, 0, 8, 8}), 0);
  for (int y = 0; y < 8; ++y) std::memset(pixel(m.SoftScreen, 0, y), 0x77, static_cast<size_t>(8 * bytes));
  EXPECT_EQ(EndMaskedDraw(0, 0, 8, 8), 0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(*pixel(screen, x, 3), x == 2 ? 0x77 : 0x11) << x;

  EXPECT_EQ(EnableMaskScreen(0), 0);
  EXPECT_EQ(DeviceCore().softScreens.DrawTargetMemImg, &screen);
  m.Created = 0;
}

}  // namespace
}  // namespace zt::test
