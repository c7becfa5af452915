// Presentation: the software screen blitted to the window, the swap chain
// with and without a sub back buffer, partial repaints, the read lock and the
// vertical-blank pacing, read back through the window family's present
// capture.
#include <thread>

#include "engine/base/numbers.h"
#include "engine/device/device_core.h"
#include "engine/device/graph_record.h"
#include "engine/device/present.h"
#include "engine/window/window_state.h"
#include "platform/ddraw/vblank.h"
#include "tests/device/device_fixture.h"

namespace zt::test {
namespace {

struct Capture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Capture TakeCapture() {
  Capture c;
  EXPECT_TRUE(plat::knobs::GetPresentCapture(&c.width, &c.height, &c.pixels));
  return c;
}

// A 16-bit test picture: red from x, green from y, blue from both, and a
// second picture that differs everywhere.
uint16_t Pattern(int x, int y, int variant) {
  int r = (x + variant * 7) % 32, g = (y + variant * 13) % 64, b = (x / 3 + y / 5 + variant * 11) % 32;
  return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

void FillScreen(int variant) {
  MEMIMG& screen = DeviceCore().softScreens.PrimaryMemImg;
  ASSERT_EQ(screen.base->colorType, kMemImgR5G6B5);
  for (int y = 0; y < screen.height; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(screen.pixels + static_cast<ptrdiff_t>(y) * screen.base->pitch);
    for (int x = 0; x < screen.width; ++x) row[x] = Pattern(x, y, variant);
  }
}

// The captured A8R8G8B8 pixel holds the 16-bit one in its top bits.
bool Shows(uint32_t captured, uint16_t pixel) {
  uint32_t r = (captured >> 16) & 0xFF, g = (captured >> 8) & 0xFF, b = captured & 0xFF;
  return (r >> 3) == (pixel >> 11u) && (g >> 2) == ((pixel >> 5) & 63u) && (b >> 3) == (pixel & 31u);
}

// Counts the pixels of the rectangle that do not show the pattern.
int Mismatches(const Capture& c, const plat::RECT& r, int variant, int scale = 1) {
  int bad = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (!Shows(c.At(x, y), Pattern(x / scale, y / scale, variant))) ++bad;
  return bad;
}

TEST_F(DeviceTest, TheSoftwareScreenReachesTheWindow) {
  // 500 pixels at 16 bits make a DIB 504 pixels wide: the rows must not skew.
  for (int width : {640, 500}) {
    SCOPED_TRACE(width);
    TearDown();
    SetUp();
    SetHardwareRenderFlag(0);
    ASSERT_EQ(StartWindowed(width, 300, 16), 0);
    ASSERT_EQ(IsSoftwareRenderMode(), 1);
    FillScreen(0);
    plat::knobs::SetPresentCapture(true);
    EXPECT_EQ(PresentFrame(), 0);
    Capture c = TakeCapture();
    ASSERT_EQ(c.width, width);
    ASSERT_EQ(c.height, 300);
    EXPECT_EQ(Mismatches(c, {0, 0, width, 300}, 0), 0);
  }
}

TEST_F(DeviceTest, ARepaintOfPartOfTheWindowCountsSourceRowsFromTheBottom) {
  SetHardwareRenderFlag(0);
  ASSERT_EQ(StartWindowed(640, 480, 16), 0);
  FillScreen(0);
  plat::knobs::SetPresentCapture(true);
  ASSERT_EQ(PresentFrame(), 0);
  FillScreen(1);
  const plat::RECT part{10, 20, 110, 70};
  EXPECT_EQ(FlipScreen(&part), 0);
  Capture c = TakeCapture();
  EXPECT_EQ(Mismatches(c, part, 1), 0);
  EXPECT_EQ(Mismatches(c, {0, 0, 640, 20}, 0), 0);
  EXPECT_EQ(Mismatches(c, {0, 70, 640, 480}, 0), 0);
  EXPECT_EQ(Mismatches(c, {110, 20, 640, 70}, 0), 0);

  // A rectangle whose mapping is empty in one direction shows nothing.
  const plat::RECT empty{5, 5, 5, 40};
  EXPECT_EQ(FlipScreen(&empty), -1);
  EXPECT_EQ(WindowCore().screenMode.InFlip, 0);
}

TEST_F(DeviceTest, AHalfSizeSoftwareScreenIsShownAtDoubleSize) {
  // A 320 x 240 full screen runs on 640 x 480; without a device the top-left
  // quarter of the software screen is stretched over the window.
  plat::knobs::SetDesktopMode(640, 480, 32);
  plat::knobs::SetCreateDeviceFailure(plat::D3DERR_NOTAVAILABLE, 0xFFFFFFFF);
  SetScreenMode(320, 240, 16, 0);
  ASSERT_EQ(InitEngine(), 0);
  ASSERT_FALSE(IsWindowMode());
  ASSERT_EQ(IsSoftwareRenderMode(), 1);
  ASSERT_TRUE(WindowCore().screenMode.HalfSize320x240);
  EXPECT_EQ(DeviceCore().softScreens.PrimaryMemImg.width, 640);
  FillScreen(2);
  plat::knobs::SetPresentCapture(true);
  ASSERT_EQ(PresentFrame(), 0);
  Capture c = TakeCapture();
  ASSERT_EQ(c.width, 640);
  ASSERT_EQ(c.height, 480);
  EXPECT_EQ(Mismatches(c, {0, 0, 640, 480}, 2, 2), 0);
}

TEST_F(DeviceTest, TheDeviceScreenAndTheSubBackBufferReachTheWindow) {
  ASSERT_EQ(StartWindowed(), 0);
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  plat::knobs::SetPresentCapture(true);
  device->Clear(0, nullptr, plat::D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
  ASSERT_EQ(PresentFrame(), 0);
  Capture c = TakeCapture();
  ASSERT_EQ(c.width, 640);
  EXPECT_EQ(c.At(0, 0), 0xFF336699u);
  EXPECT_EQ(c.At(639, 479), 0xFF336699u);

  // Drawn into the sub back buffer, the screen is copied over before it is shown.
  ASSERT_EQ(CreateSubBackBuffer(), 0);
  device->SetRenderTarget(0, DeviceCore().d3d.SubBackBuffer);
  device->Clear(0, nullptr, plat::D3DCLEAR_TARGET, 0xFFCC2211, 1.0f, 0);
  ASSERT_EQ(PresentFrame(), 0);
  c = TakeCapture();
  EXPECT_EQ(c.At(320, 240), 0xFFCC2211u);
  device->SetRenderTarget(0, DeviceCore().d3d.BackBuffer);
}

TEST_F(DeviceTest, TheReadLockCoversTheDrawTargetAndNoMore) {
  ASSERT_EQ(StartWindowed(), 0);
  DeviceCore().d3d.Device->Clear(0, nullptr, plat::D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
  // Directly locked and copied through a render target, both read the same.
  for (int lockUsed : {0, 1}) {
    SCOPED_TRACE(lockUsed);
    DeviceCore().d3dSettings.BackBufferLockUsed = lockUsed;
    BASEIMAGE image{};
    const plat::RECT whole{600, 400, 640, 480};  // right and bottom at the screen's edge
    ASSERT_EQ(LockDrawSurfaceRead(&whole, &image, -1, 1, 0), 0);
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 80);
    EXPECT_EQ(image.format.bitsPerPixel, 32);
    auto* row = static_cast<const uint32_t*>(image.pixels);
    EXPECT_EQ(row[0] & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(LockDrawSurfaceRead(&whole, &image, -1, 1, 0), -1);  // one lock at a time
    EXPECT_EQ(UnlockDrawSurfaceRead(), 0);
  }
  BASEIMAGE image{};
  for (plat::RECT bad :
       {plat::RECT{5, 0, 5, 10}, plat::RECT{0, 0, 641, 10}, plat::RECT{-1, 0, 10, 10}, plat::RECT{0, 10, 10, 10}})
    EXPECT_EQ(LockDrawSurfaceRead(&bad, &image, -1, 1, 0), -1);
  EXPECT_EQ(UnlockDrawSurfaceRead(), 0);
}

// Without a render target to copy through, the read lock fails, logs and
// stays free; it works again once render targets can be had.
TEST_F(DeviceTest, AReadLockWithoutItsCopyTargetFails) {
  ASSERT_EQ(StartWindowed(), 0);
  DeviceCore().d3d.Device->Clear(0, nullptr, plat::D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0);
  DeviceCore().d3dSettings.BackBufferLockUsed = 0;
  const plat::RECT rect{0, 0, 16, 16};
  BASEIMAGE image{};
  size_t objects = plat::knobs::LiveObjectCount();
  plat::knobs::RefuseRenderTargets(true);
  EXPECT_EQ(LockDrawSurfaceRead(&rect, &image, -1, 1, 0), -1);
  plat::knobs::RefuseRenderTargets(false);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(StateCache().ReadLock.Active, 0);
  EXPECT_EQ(plat::knobs::LiveObjectCount(), objects);
  EXPECT_NE(Log().find("バックバッファロック用描画可能サーフェスの作成に失敗しました"), std::string::npos);

  ASSERT_EQ(LockDrawSurfaceRead(&rect, &image, -1, 1, 0), 0);
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(*static_cast<const uint32_t*>(image.pixels) & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(UnlockDrawSurfaceRead(), 0);
}

TEST_F(DeviceTest, TheSoftwareReadLockPointsIntoTheScreen) {
  SetHardwareRenderFlag(0);
  ASSERT_EQ(StartWindowed(640, 480, 16), 0);
  FillScreen(0);
  BASEIMAGE image{};
  const plat::RECT rect{7, 9, 20, 30};
  ASSERT_EQ(LockDrawSurfaceRead(&rect, &image, -1, 1, 0), 0);
  EXPECT_EQ(image.width, 13);
  EXPECT_EQ(image.pitch, DeviceCore().softScreens.PrimaryMemImg.base->pitch);
  EXPECT_EQ(*static_cast<const uint16_t*>(image.pixels), Pattern(7, 9, 0));
  EXPECT_EQ(UnlockDrawSurfaceRead(), 0);
}

TEST_F(DeviceTest, TheVerticalBlankWaitSleepsUntilShortlyBeforeTheBlank) {
  DeviceCore().graphics.RefreshPeriodMicros = 16667;
  EXPECT_EQ(VerticalBlankSleepBudget(), 13667);
  DeviceCore().graphics.RefreshPeriodMicros = -1;
  EXPECT_EQ(VerticalBlankSleepBudget(), 4000);

  // On virtual time the sleeps take exactly their length.
  plat::knobs::StartVirtualTime(5000);
  ASSERT_EQ(StartWindowed(), 0);
  // With the period unknown, a wait right after a blank first sleeps 4 ms,
  // then waits for the next blank (a tenth of a millisecond apart here).
  DeviceCore().graphics.RefreshPeriodMicros = -1;
  DeviceCore().graphics.LastVBlankMicros = static_cast<int64_t>(GetHiResCount(0));
  int64_t start = DeviceCore().graphics.LastVBlankMicros;
  uint64_t waits = plat::vblank::WaitCount();
  WaitVerticalBlank();
  EXPECT_GE(DeviceCore().graphics.LastVBlankMicros - start, 4000);
  EXPECT_LE(DeviceCore().graphics.LastVBlankMicros - start, 4000 + 1000000 / kFastRefreshRate);
  EXPECT_EQ(plat::vblank::WaitCount(), waits + 1);

  // A last blank an hour ahead (left by a virtual clock since switched off)
  // is due at once instead of being slept towards.
  DeviceCore().graphics.LastVBlankMicros = static_cast<int64_t>(GetHiResCount(0)) + 3600ll * 1000 * 1000;
  WaitVerticalBlank();
  EXPECT_EQ(plat::vblank::WaitCount(), waits + 2);
  EXPECT_LE(DeviceCore().graphics.LastVBlankMicros, static_cast<int64_t>(GetHiResCount(0)));
}

// At a real display rate, on virtual time (the display's clock and the
// engine's both follow it, whatever the machine's load): the refresh is
// measured at 60 Hz, and 60 frames take 60 vertical blanks, one second.
// The count starts at a frame shown a period after the start's last wait for
// a blank (a frame in that period would not wait again).
TEST_F(DeviceTest, PresentFramePacesSixtyFramesInAboutOneSecond) {
  plat::knobs::SetRefreshRate(60);
  plat::knobs::StartVirtualTime(5000);
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_NEAR(static_cast<double>(DeviceCore().graphics.RefreshPeriodMicros), 16667.0, 1.0);
  plat::Sleep(17);
  ASSERT_EQ(PresentFrame(), 0);
  int64_t firstBlank = plat::vblank::IndexAt(plat::vblank::Now());
  uint64_t start = GetHiResCount(0);
  for (int frame = 0; frame < 60; ++frame) ASSERT_EQ(PresentFrame(), 0);
  int64_t blanks = plat::vblank::IndexAt(plat::vblank::Now()) - firstBlank;
  double seconds = static_cast<double>(GetHiResCount(0) - start) / 1e6;
  EXPECT_EQ(blanks, 60);
  EXPECT_NEAR(seconds, 1.0, 0.001);
}

// The software screen is paced by the engine's own wait: on virtual time at
// 60 Hz, 60 frames take 60 vertical blanks, one second. With the wait
// switched off (as a repaint does) each frame is shown at once: no blank is
// waited for, the clock stands still, and every frame still reaches the
// window.
TEST_F(DeviceTest, TheSoftwareScreenIsPacedByTheVerticalBlankUnlessTheWaitIsOff) {
  plat::knobs::SetRefreshRate(60);
  plat::knobs::StartVirtualTime(5000);
  SetHardwareRenderFlag(0);
  ASSERT_EQ(StartWindowed(640, 480, 16), 0);
  ASSERT_EQ(IsSoftwareRenderMode(), 1);
  EXPECT_NEAR(static_cast<double>(DeviceCore().graphics.RefreshPeriodMicros), 16667.0, 1.0);
  plat::Sleep(17);
  FillScreen(0);
  ASSERT_EQ(PresentFrame(), 0);
  int64_t firstBlank = plat::vblank::IndexAt(plat::vblank::Now());
  uint64_t start = GetHiResCount(0);
  uint64_t waits = plat::vblank::WaitCount();
  for (int frame = 0; frame < 60; ++frame) ASSERT_EQ(PresentFrame(), 0);
  EXPECT_EQ(plat::vblank::IndexAt(plat::vblank::Now()) - firstBlank, 60);
  EXPECT_EQ(plat::vblank::WaitCount() - waits, 60u);
  EXPECT_NEAR(static_cast<double>(GetHiResCount(0) - start) / 1e6, 1.0, 0.001);

  DeviceCore().graphics.NoVSyncWait = 1;
  plat::knobs::SetPresentCapture(true);
  waits = plat::vblank::WaitCount();
  start = GetHiResCount(0);
  for (int variant = 1; variant <= 3; ++variant) {
    FillScreen(variant);
    ASSERT_EQ(PresentFrame(), 0);
    Capture c = TakeCapture();
    ASSERT_EQ(c.width, 640);
    EXPECT_EQ(Mismatches(c, {0, 0, 640, 480}, variant), 0) << variant;
  }
  EXPECT_EQ(plat::vblank::WaitCount(), waits);
  EXPECT_EQ(GetHiResCount(0), start);
  DeviceCore().graphics.NoVSyncWait = 0;
}

// A test script run at each new frame presented, as the game's harness runs
// one: Z goes down at the third frame and up at the sixth, the close button
// is pressed at the tenth. Repaints (the display server's expose events make
// the engine show its last frame again) are counted apart.
struct Script {
  int presents = 0;
  int repaints = 0;
  std::vector<std::thread::id> threads;
  std::vector<plat::HWND> windows;
  std::vector<int> ticks;  // the engine's clock at each present
};

void RunScript(const plat::knobs::PresentHookCall& call, void* user) {
  auto* script = static_cast<Script*>(user);
  EXPECT_EQ(call.repaint, WindowCore().run.painting == 1) << "the engine's own record of its paint handling";
  if (call.repaint) {
    ++script->repaints;
    return;
  }
  plat::HWND window = call.window;
  script->threads.push_back(std::this_thread::get_id());
  script->windows.push_back(window);
  script->ticks.push_back(GetTickMilliseconds());
  switch (++script->presents) {
    case 3: plat::knobs::PushKey(window, 'Z', true); break;
    case 6: plat::knobs::PushKey(window, 'Z', false); break;
    case 10: plat::knobs::PushWindowClose(window); break;
    default: break;
  }
}

// The engine starts under virtual time (its clock probes end), and a present
// hook drives it: keys pushed there reach GetPadButtonState at the next
// message pass, and the close button ends the message loop. As a game
// does, it draws to the back screen (drawing to the front one, the engine
// presents from a timer too), and each frame sleeps as a game's frame wait
// does: the engine samples the keyboard at most once per millisecond of its
// clock. Under virtual time the sleep costs nothing and moves the clock by
// exactly its length.
TEST_F(DeviceTest, APresentHookDrivesTheEngineUnderVirtualTime) {
  plat::knobs::SetRefreshRate(60);
  plat::knobs::StartVirtualTime(5000);
  ASSERT_EQ(StartWindowed(), 0);
  ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
  Script script;
  plat::knobs::SetPresentHook(&RunScript, &script);
  // A window uncovered is repainted with the last frame: a repaint.
  plat::InvalidateRect(GetMainWindowHwnd(), nullptr, plat::FALSE);
  ASSERT_EQ(ProcessWindowMessages(), 0);
  EXPECT_EQ(script.repaints, 1);
  EXPECT_EQ(script.presents, 0);
  std::vector<int> bits;
  int frames = 0;
  for (; frames < 20 && ProcessWindowMessages() == 0; ++frames) {
    bits.push_back(GetPadButtonState(kInputTypeKeyboard | kInputTypePad1));
    ASSERT_EQ(PresentFrame(), 0);
    plat::Sleep(16);
  }
  plat::knobs::SetPresentHook(nullptr, nullptr);
  EXPECT_EQ(frames, 10) << "the close pushed at the tenth present ends the next message pass";
  ASSERT_EQ(script.presents, frames);
  const std::vector<int> expected = {0, 0, 0, 0x10, 0x10, 0x10, 0, 0, 0, 0};
  EXPECT_EQ(bits, expected);
  for (int i = 0; i < script.presents; ++i) {
    EXPECT_EQ(script.threads[i], std::this_thread::get_id());
    EXPECT_EQ(script.windows[i], GetMainWindowHwnd());
  }
  EXPECT_GE(script.ticks[0], 5000);
  for (int i = 1; i < script.presents; ++i) EXPECT_EQ(script.ticks[i] - script.ticks[i - 1], 16) << i;
}

// The on-screen log draws inside the presentation; a presentation asked for
// meanwhile (the log's own drawing may ask for one) returns at once instead
// of drawing the log again.
int g_logDraws = 0;
int g_flagWhileDrawing = -1;
int g_nestedFlip = -1;

TEST_F(DeviceTest, APresentationAskedForWhileTheScreenLogDrawsReturnsAtOnce) {
  ASSERT_EQ(StartWindowed(), 0);
  static GraphicsLayerHooks graphics;
  graphics = HookTable<GraphicsLayerHooks>();
  graphics.drawScreenLog = [] {
    if (++g_logDraws > 1) return;  // drawn again from inside: the nested presentation went on
    g_flagWhileDrawing = DeviceCore().graphics.DrawingScreenLog;
    g_nestedFlip = FlipScreen(nullptr);
  };
  SetGraphicsLayerHooks(&graphics);
  g_screenLog.shown = 1;
  const int flipped = FlipScreen(nullptr);
  g_screenLog.shown = 0;
  EXPECT_EQ(flipped, 0);
  EXPECT_EQ(g_logDraws, 1);
  EXPECT_EQ(g_flagWhileDrawing, 1);
  EXPECT_EQ(g_nestedFlip, 0);
  EXPECT_EQ(DeviceCore().graphics.DrawingScreenLog, 0);
  // Without the log a presentation draws none.
  EXPECT_EQ(FlipScreen(nullptr), 0);
  EXPECT_EQ(g_logDraws, 1);
}

}  // namespace
}  // namespace zt::test
