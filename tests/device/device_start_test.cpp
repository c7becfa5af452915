// Graphics start: the log of a start, the software fall-back, colour depths,
// formats, the screen-mode setter and the shader level, on the Direct3D
// stand-in steered by its knobs.
#include <algorithm>
#include <utility>

#include "engine/device/device_core.h"
#include "engine/device/present.h"
#include "engine/window/window_state.h"
#include "tests/device/device_fixture.h"

namespace zt::test {
namespace {

// The lines from the first that starts with `first` to the first after it
// that starts with `last`, both included.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& first,
                                 const std::string& last) {
  auto begin = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(first, 0) == 0; });
  auto end = std::find_if(begin, lines.end(), [&](const std::string& l) { return l.rfind(last, 0) == 0; });
  if (begin == lines.end() || end == lines.end()) return {};
  return std::vector<std::string>(begin, end + 1);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Whether the lines hold these whole lines in this order (others between).
::testing::AssertionResult LinesInOrder(const std::vector<std::string>& lines,
                                        std::initializer_list<const char*> wanted) {
  auto at = lines.begin();
  for (const char* line : wanted) {
    at = std::find(at, lines.end(), std::string(line));
    if (at == lines.end()) return ::testing::AssertionFailure() << "missing or out of order: " << line;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(DeviceTest, AWindowModeStartLogsEveryStepAndFollowsTheDesktopDepth) {
  ASSERT_EQ(StartWindowed(640, 480, 16), 0);
  EXPECT_EQ(IsSoftwareRenderMode(), 0);
  // Xvfb's desktop is 24 bits deep, stored in 32: the screen becomes 32 bits.
  EXPECT_EQ(GetScreenColorBits(), 32);
  EXPECT_EQ(DeviceCore().formats.BackBufferFormat, plat::D3DFMT_X8R8G8B8);
  // 640 x 480 needs a 1024 x 512 Z buffer.
  EXPECT_EQ(DeviceCore().d3d.ZBufferWidth, 1024);
  EXPECT_EQ(DeviceCore().d3d.ZBufferHeight, 512);

  // The log says each step of the start in order, what the device runs at
  // (hardware vertex processing, the screen and Z buffer formats, the shader
  // level) and no failure; the lines between are the format table.
  std::vector<std::string> lines = Section(LogLines(), "DirectDraw", "Ｚバッファを作成します");
  EXPECT_TRUE(
      LinesInOrder(lines, {
                              "DirectDraw オブジェクトの取得を行います....  成功",
                              "IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... 成功",
                              "IDirect3DDevice9 オブジェクトを取得します.... ハードウエア頂点演算を使用します",
                              "成功",
                              "画面のフォーマットは D3DFMT_X8R8G8B8 です",
                              "Ｚバッファのフォーマットは D3DFMT_D16 です",
                              // The back buffer is X8R8G8B8, so X1R5G5B5 is tried
                              // first, and named without its X1.
                              "描画用 16bit カラーフォーマットは D3DFMT_R5G5B5 です",
                              "ハードウェア頂点シェーダーバージョンコード：300",
                              "ピクセルシェーダーバージョンコード：300",
                              "Ｚバッファを作成します.... 成功",
                          }));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("失敗"), std::string::npos) << line;        // failed
    EXPECT_EQ(line.find("使えません"), std::string::npos) << line;  // not available
  }
  // The transfer measurement decides how the screen is read back, and says so.
  EXPECT_TRUE(Contains(lines, "バックバッファロックを使用します") ||
              Contains(lines, "バックバッファロックを使用しません"));
  // What the format table stands for: the format each role got on this
  // adapter, the screen's roles those of its 32 bits.
  const std::pair<int, plat::D3DFORMAT> roles[] = {
      // clang-format off
      {kTexFormat16, plat::D3DFMT_R5G6B5},                {kTexFormat32, plat::D3DFMT_X8R8G8B8},
      {kTexFormatAlpha16, plat::D3DFMT_A4R4G4B4},         {kTexFormatAlpha32, plat::D3DFMT_A8R8G8B8},
      {kTexFormatAlphaTest16, plat::D3DFMT_A1R5G5B5},     {kTexFormatAlphaTest32, plat::D3DFMT_A8R8G8B8},
      {kTexFormatDxt1, plat::D3DFMT_DXT1},                {kTexFormatDxt2, plat::D3DFMT_DXT2},
      {kTexFormatDxt3, plat::D3DFMT_DXT3},                {kTexFormatDxt4, plat::D3DFMT_DXT4},
      {kTexFormatDxt5, plat::D3DFMT_DXT5},                {kTexFormatDraw16, plat::D3DFMT_X1R5G5B5},
      {kTexFormatDraw32, plat::D3DFMT_X8R8G8B8},          {kTexFormatDrawAlpha32, plat::D3DFMT_A8R8G8B8},
      {kTexFormatDrawAbgrI16, plat::D3DFMT_A16B16G16R16}, {kTexFormatDrawAbgrF16, plat::D3DFMT_A16B16G16R16F},
      {kTexFormatDrawAbgrF32, plat::D3DFMT_A32B32G32R32F}, {kTexFormatDrawOneI8, plat::D3DFMT_L8},
      {kTexFormatDrawOneI16, plat::D3DFMT_L16},           {kTexFormatDrawOneF16, plat::D3DFMT_R16F},
      {kTexFormatDrawOneF32, plat::D3DFMT_R32F},          {kTexFormatDrawTwoI8, plat::D3DFMT_A8R8G8B8},
      {kTexFormatDrawTwoI16, plat::D3DFMT_G16R16},        {kTexFormatDrawTwoF16, plat::D3DFMT_G16R16F},
      {kTexFormatDrawTwoF32, plat::D3DFMT_G32R32F},       {kTexFormatDrawScreen, plat::D3DFMT_X8R8G8B8},
      {kTexFormatAlphaTestScreen, plat::D3DFMT_A8R8G8B8},
      // clang-format on
  };
  for (const auto& [role, format] : roles) EXPECT_EQ(DeviceCore().formats.Formats[role], format) << "role " << role;

  EndEngine();
  EXPECT_TRUE(InOrder(Log(), {"Direct3DDevice9 の解放 3\r\n", "Direct3D9 DLL の解放 4\r\n"}));
  EXPECT_EQ(DeviceCore().d3d.Device, nullptr);
  EXPECT_EQ(DeviceCore().d3d.DirectDraw, nullptr);
}

// What the knobs take away, and what the start does about it.
struct FallbackCase {
  const char* name;
  void (*knob)();
  int startResult;
  int software;
  const char* logged;
  const char* loggedNext;  // the next line, or ""
};

const FallbackCase kFallbacks[] = {
    // clang-format off
    {"no device", [] { plat::knobs::SetCreateDeviceFailure(plat::D3DERR_NOTAVAILABLE, 0xFFFFFFFF); }, 0, 1,
     "IDirect3DDevice9 オブジェクトを取得します.... Direct3DDevice9 の作成に失敗しました\r\n", ""},
    {"no Direct3D object", [] { plat::knobs::SetDirect3DCreate9Fails(true); }, 0, 1,
     "IDirect3D9 オブジェクトを取得します.... IDirect3D9 オブジェクトの取得に失敗しました\r\n", ""},
    {"software asked for", [] { SetHardwareRenderFlag(0); }, 0, 1, "初期化に成功しました\r\n", ""},
    {"no d3d9.dll", [] { plat::knobs::SetModuleAvailable("d3d9.dll", false); }, -1, 1,
     "d3d9.dll の読み込みに失敗しました\r\n", ""},
    {"no DirectDraw",
     [] { plat::knobs::SetDirectDrawAvailable(false); },
     -1,
     1,
     "DirectDraw オブジェクトの取得を行います....  オブジェクトの取得に失敗しました\r\n",
     "Direct3D9 DLL の解放 3\r\n"},
    // clang-format on
};

TEST_F(DeviceTest, WithoutADeviceTheStartFallsBackToSoftwareOrFails) {
  for (const FallbackCase& c : kFallbacks) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.knob();
    EXPECT_EQ(StartWindowed(), c.startResult);
    EXPECT_TRUE(InOrder(Log(), {c.logged, c.loggedNext}));
    EXPECT_EQ(IsSoftwareRenderMode(), c.software);
    EXPECT_EQ(DeviceCore().d3d.Device, nullptr);
    EXPECT_EQ(DeviceCore().d3d.D3D, nullptr);  // nothing kept that a later query could reach
    EXPECT_EQ(GetShaderModelLevel(), 0);
    if (c.startResult == 0) {
      // The software screen: the screen size at the screen's depth (the
      // desktop's once device creation read it in window mode).
      const MEMIMG& screen = DeviceCore().softScreens.PrimaryMemImg;
      ASSERT_TRUE(IsMemImgValid(&screen));
      EXPECT_EQ(screen.width, 640);
      EXPECT_EQ(screen.base->colorType, GetScreenColorBits() == 16 ? kMemImgR5G6B5 : kMemImgX8R8G8B8);
      EXPECT_EQ(DeviceCore().softScreens.DrawTargetMemImg, &screen);
      EXPECT_NE(GetDirectDrawObject(), nullptr);  // kept for the vertical-blank wait
    } else {
      EXPECT_FALSE(DeviceCore().graphics.Initialised);
      EXPECT_EQ(DeviceCore().d3dSettings.D3D9Module, nullptr);
    }
  }
}

TEST_F(DeviceTest, AFailingExEntryPointLeavesThePlainObjectOnOneLine) {
  plat::knobs::OfferFailingDirect3DCreate9Ex(true);
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_TRUE(
      InOrder(Log(), {"IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... 成功\r\n"}));
  EXPECT_EQ(IsSoftwareRenderMode(), 0);
  EXPECT_EQ(DeviceCore().d3d.D3DEx, nullptr);
}

TEST_F(DeviceTest, WithoutCompressedFormatsTheDxtRolesTakeTheAlphaFormats) {
  plat::knobs::WithholdCompressedFormats(true);
  ASSERT_EQ(StartWindowed(), 0);
  std::vector<std::string> lines = LogLines();
  for (const char* line : {"ＤＸＴ１テクスチャフォーマットは使えません", "ＤＸＴ２テクスチャフォーマットは使えません",
                           "ＤＸＴ５テクスチャフォーマットは使えません"})
    EXPECT_TRUE(Contains(lines, line)) << line;
  EXPECT_EQ(DeviceCore().formats.Formats[kTexFormatDxt1], DeviceCore().formats.Formats[kTexFormatAlphaTest16]);
  for (int role : {kTexFormatDxt2, kTexFormatDxt3, kTexFormatDxt4, kTexFormatDxt5})
    EXPECT_EQ(DeviceCore().formats.Formats[role], DeviceCore().formats.Formats[kTexFormatAlpha32]);
}

TEST_F(DeviceTest, ASixteenBitDesktopGivesASixteenBitScreen) {
  plat::knobs::SetDesktopMode(1024, 768, 16);
  ASSERT_EQ(StartWindowed(640, 480, 32), 0);
  EXPECT_EQ(GetScreenColorBits(), 16);
  EXPECT_EQ(DeviceCore().formats.BackBufferFormat, plat::D3DFMT_R5G6B5);
  std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(Contains(lines, "画面のフォーマットは D3DFMT_R5G6B5 です"));
  // The back buffer's own 16-bit layout comes first for drawable graphs.
  EXPECT_TRUE(Contains(lines, "描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です"));
  EXPECT_EQ(DeviceCore().formats.Formats[kTexFormatDrawScreen], plat::D3DFMT_R5G6B5);
}

TEST_F(DeviceTest, FullScreenAtSixteenBitsTakesR5G6B5WhenTheAdapterListsIt) {
  for (bool withhold : {false, true}) {
    SCOPED_TRACE(withhold ? "without R5G6B5 modes" : "with R5G6B5 modes");
    TearDown();
    SetUp();
    plat::knobs::WithholdR5G6B5Modes(withhold);
    ASSERT_EQ(StartFullScreen(16), 0);
    EXPECT_FALSE(IsWindowMode());
    EXPECT_EQ(IsSoftwareRenderMode(), 0);
    EXPECT_EQ(GetScreenColorBits(), 16);
    plat::D3DFORMAT expected = withhold ? plat::D3DFMT_X1R5G5B5 : plat::D3DFMT_R5G6B5;
    EXPECT_EQ(DeviceCore().formats.BackBufferFormat, expected);
    EXPECT_EQ(DeviceCore().formats.Formats[kTexFormatDraw16], expected);
    std::vector<std::string> lines = LogLines();
    EXPECT_TRUE(Contains(
        lines, withhold ? "画面のフォーマットは D3DFMT_X1R5G5B5 です" : "画面のフォーマットは D3DFMT_R5G6B5 です"));
    EXPECT_TRUE(Contains(lines, withhold ? "描画用 16bit カラーフォーマットは D3DFMT_R5G5B5 です"
                                         : "描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です"));
  }
}

TEST_F(DeviceTest, FullScreenAtASizeTheAdapterDoesNotListStartsInWindowMode) {
  SetScreenMode(1234, 567, 16, 0);
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_TRUE(IsWindowMode());
  EXPECT_EQ(IsSoftwareRenderMode(), 0);
  plat::D3DSURFACE_DESC desc{};
  DeviceCore().d3d.BackBuffer->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 1234u);
  EXPECT_EQ(desc.Height, 567u);
}

TEST_F(DeviceTest, TheScreenModeSetter) {
  EXPECT_EQ(SetScreenMode(800, 600, 16, 0), 0);  // before the start: stored
  EXPECT_EQ(WindowCore().screenMode.ScreenWidth, 800);
  EXPECT_EQ(SetScreenMode(0, 600, 16, 0), -1);
  EXPECT_EQ(SetScreenMode(800, 600, 24, 0), -1);
  // No window and no back buffer is larger than 16384 on a side: a larger
  // screen is refused at once rather than by the start.
  EXPECT_EQ(SetScreenMode(16385, 600, 16, 0), -1);
  EXPECT_EQ(SetScreenMode(800, 16385, 16, 0), -1);
  EXPECT_EQ(SetScreenMode(100000, 100000, 16, 0), -1);
  EXPECT_EQ(WindowCore().screenMode.ScreenWidth, 800);
  EXPECT_EQ(WindowCore().screenMode.ScreenHeight, 600);
  EXPECT_EQ(SetHardwareRenderFlag(1), 0);
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_EQ(SetHardwareRenderFlag(0), -1);
  EXPECT_EQ(GetHardwareRenderFlag(), 1);
  EXPECT_EQ(DeviceCore().d3d.ZBufferWidth, 1024);  // 800 x 600 needs 1024 x 1024
  EXPECT_EQ(DeviceCore().d3d.ZBufferHeight, 1024);

  // The current mode, or one larger than any screen: nothing restarts.
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  EXPECT_EQ(SetScreenMode(800, 600, 32, 0), 0);
  EXPECT_EQ(SetScreenMode(16385, 600, 32, 0), -1);
  EXPECT_EQ(DeviceCore().d3d.Device, device);
  EXPECT_EQ(WindowCore().screenMode.ScreenWidth, 800);
  EXPECT_EQ(Log().find("画面モード変更処理を開始します"), std::string::npos);

  // Another size restarts the graphics system in it.
  EXPECT_EQ(SetScreenMode(400, 300, 32, 0), 0);
  EXPECT_TRUE(InOrder(
      Log(), {"画面モード変更処理を開始します\r\n", "\tDirect3DDevice9 の解放 3\r\n",
              "\tIDirect3DDevice9 オブジェクトを取得します.... ", "画面モード変更処理は正常に終了しました\r\n"}));
  plat::D3DSURFACE_DESC desc{};
  DeviceCore().d3d.BackBuffer->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 400u);
  plat::RECT client;
  plat::GetClientRect(GetMainWindowHwnd(), &client);
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 300);
  EXPECT_EQ(PresentFrame(), 0);
}

TEST_F(DeviceTest, FullScreenRefusesAModeTheAdapterDoesNotList) {
  ASSERT_EQ(StartFullScreen(16), 0);
  int width = WindowCore().screenMode.ScreenWidth;
  EXPECT_EQ(SetScreenMode(800, 600, 16, 0), -1);
  EXPECT_EQ(WindowCore().screenMode.ScreenWidth, width);
  EXPECT_EQ(IsSoftwareRenderMode(), 0);
}

TEST_F(DeviceTest, ASoftwareFullScreenDropsARefreshRateTheDisplayDoesNotOffer) {
  SetHardwareRenderFlag(0);
  int width, height;
  GetDesktopScreenInfo(&width, &height, nullptr);
  SetScreenMode(width, height, 32, 7);  // no display runs at 7 Hz
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_FALSE(IsWindowMode());
  EXPECT_EQ(WindowCore().screenMode.RefreshRate, 0);
  EXPECT_TRUE(InOrder(Log(), {"画面解像度を変更します... 成功しました\r\n"}));
}

TEST_F(DeviceTest, DisplayModeListEntriesOutOfRangeAreAllMinusOne) {
  int count = GetDisplayModeCount();
  ASSERT_GT(count, 0);
  for (int index : {-1, count}) {
    DisplayModeEntry e = GetDisplayModeEntry(index);
    EXPECT_EQ(e.width, -1);
    EXPECT_EQ(e.height, -1);
    EXPECT_EQ(e.colorBits, -1);
    EXPECT_EQ(e.refreshRate, -1);
  }
  // Built once and kept: a new desktop mode is seen after the list is freed.
  plat::knobs::SetDesktopMode(1024, 768, 32);
  EXPECT_EQ(GetDisplayModeCount(), count);
  FreeDisplayModeList();
  EXPECT_TRUE(IsDisplayModeListed(1024, 768, 16));
}

TEST_F(DeviceTest, ShaderModelLevel) {
  ASSERT_EQ(StartWindowed(), 0);
  // The engine's own shaders passed the start-up probe: the adapter's model.
  EXPECT_EQ(StateCache().ProgrammableShadersInUse, 1);
  EXPECT_EQ(GetShaderModelLevel(), kShaderModel3);
  // Without the programmable pipeline the level is 0.
  StateCache().ProgrammableShadersInUse = 0;
  EXPECT_EQ(GetShaderModelLevel(), 0);
  StateCache().ProgrammableShadersInUse = 1;
  plat::knobs::SetShaderVersions(plat::D3DVS_VERSION(2, 0), plat::D3DPS_VERSION(3, 0));
  EXPECT_EQ(GetShaderModelLevel(), kShaderModel2);
  EndEngine();
  EXPECT_EQ(GetShaderModelLevel(), 0);  // no device: nothing released is asked
}

TEST_F(DeviceTest, AdaptersWithOldShadersGetSoftwareVertexProcessing) {
  plat::knobs::SetShaderVersions(plat::D3DVS_VERSION(1, 1), plat::D3DPS_VERSION(1, 4));
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_EQ(DeviceCore().d3dSettings.HardwareVertexProcessing, 0);
  EXPECT_EQ(DeviceCore().d3dSettings.VertexShadersUsable, 0);
  EXPECT_EQ(DeviceCore().d3dSettings.PixelShadersUsable, 0);
  std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(Contains(lines, "IDirect3DDevice9 オブジェクトを取得します.... ソフトウエア頂点演算を使用します"));
  EXPECT_TRUE(Contains(lines, "ハードウェア頂点シェーダーバージョンコード：101"));
  EXPECT_TRUE(Contains(lines, "エミュレーション頂点シェーダーバージョンコード：101"));
}

TEST_F(DeviceTest, AMixedDeviceThatFailsIsMadeWithSoftwareVertexProcessing) {
  plat::knobs::SetCreateDeviceFailure(plat::D3DERR_NOTAVAILABLE, plat::D3DCREATE_MIXED_VERTEXPROCESSING);
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_EQ(IsSoftwareRenderMode(), 0);
  EXPECT_EQ(DeviceCore().d3dSettings.HardwareVertexProcessing, 0);
  EXPECT_TRUE(Contains(LogLines(), "IDirect3DDevice9 オブジェクトを取得します.... ソフトウエア頂点演算を使用します"));
}

TEST_F(DeviceTest, MultisamplingIsLoweredToWhatTheAdapterOffers) {
  ASSERT_EQ(StartWindowed(), 0);
  // The stand-in offers no multisampling at all.
  uint32_t type = 8, quality = 3;
  EXPECT_EQ(SelectMultiSampleType(plat::D3DFMT_X8R8G8B8, &type, &quality, 0, 0), 0);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(quality, 0u);
  type = 4, quality = 3;
  EXPECT_EQ(SelectMultiSampleType(plat::D3DFMT_X8R8G8B8, &type, &quality, 1, 0), -1);
  EXPECT_EQ(quality, 0u);
  type = 0, quality = 5;
  EXPECT_EQ(SelectMultiSampleType(plat::D3DFMT_X8R8G8B8, &type, &quality, 0, 0), 0);
  EXPECT_EQ(quality, 0u);
}

TEST_F(DeviceTest, TheSoftwareImagesAskTheScreenDepthOfTheGraphicsSystem) {
  plat::knobs::SetDesktopMode(1024, 768, 32);
  ASSERT_EQ(StartWindowed(), 0);
  ASSERT_EQ(GetScreenColorBits(), 32);
  MEMIMG image{};
  ASSERT_EQ(InitMemImgScreenFormat(&image, 4, 4, -1), 0);
  EXPECT_EQ(image.base->colorType, kMemImgX8R8G8B8);
  ReleaseMemImg(&image);
  EXPECT_EQ(ScaleTable[255][255], 255);  // the blend tables are filled
}

}  // namespace
}  // namespace zt::test
