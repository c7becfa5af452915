// Presentation: the back buffer scaled into a window of another size, turned
// upright once, partial presents, swap chains, and pacing by the
// vertical-blank clock.
#include <thread>

#include "platform/com/com.h"
#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/vblank.h"
#include "platform/kernel/knobs.h"
#include "tests/platform/d3d9_fixture.h"

namespace d3dtest {
namespace {

class D3D9Present : public D3DTest {
 protected:
  void SetUp() override {
    D3DTest::SetUp();
    shown_ = MakeWindow(64, 48, true);
    ASSERT_NE(shown_, nullptr);
    knobs::SetPresentCapture(true);
  }
  void TearDown() override {
    knobs::SetPresentCapture(false);
    knobs::SetRefreshRate(0);
    D3DTest::TearDown();
  }

  void FillQuadrants(IDirect3DSurface9* target, UINT w, UINT h) {
    const D3DCOLOR colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    for (int i = 0; i < 4; ++i) {
      RECT r{static_cast<LONG>((i % 2) * w / 2), static_cast<LONG>((i / 2) * h / 2),
             static_cast<LONG>((i % 2 + 1) * w / 2), static_cast<LONG>((i / 2 + 1) * h / 2)};
      ASSERT_EQ(device_->ColorFill(target, &r, colours[i]), D3D_OK);
    }
  }

  std::vector<uint32_t> Screenshot(int* w, int* h) {
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(knobs::GetPresentCapture(w, h, &pixels));
    return pixels;
  }

  SDL_Window* shown_ = nullptr;
};

TEST_F(D3D9Present, ScalesTheBackBufferIntoTheWindowUpright) {
  ASSERT_EQ(MakeDevice(Parameters(8, 6), D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  FillQuadrants(bb, 8, 6);
  size_t presents = knobs::PresentCount();
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(knobs::PresentCount(), presents + 1);
  int w = 0, h = 0;
  std::vector<uint32_t> shot = Screenshot(&w, &h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  // Top left red, top right green, bottom left blue, bottom right white.
  EXPECT_EQ(Rgb(shot[12 * 64 + 16]), 0xFF0000u);
  EXPECT_EQ(Rgb(shot[12 * 64 + 48]), 0x00FF00u);
  EXPECT_EQ(Rgb(shot[36 * 64 + 16]), 0x0000FFu);
  EXPECT_EQ(Rgb(shot[36 * 64 + 48]), 0xFFFFFFu);
  EXPECT_EQ(Rgb(shot[0]), 0xFF0000u);
  EXPECT_EQ(Rgb(shot[47 * 64 + 63]), 0xFFFFFFu);

  // Part of the back buffer into part of the window; the rest stays.
  ASSERT_EQ(device_->ColorFill(bb, nullptr, 0xFF808000u), D3D_OK);
  RECT src{0, 0, 4, 3}, dst{32, 24, 64, 48};
  ASSERT_EQ(device_->Present(&src, &dst, nullptr, nullptr), D3D_OK);
  shot = Screenshot(&w, &h);
  EXPECT_EQ(Rgb(shot[12 * 64 + 16]), 0xFF0000u);
  EXPECT_EQ(Rgb(shot[36 * 64 + 16]), 0x0000FFu);
  EXPECT_EQ(Rgb(shot[36 * 64 + 48]), 0x808000u);
  RECT bad{0, 0, 9, 3};
  EXPECT_EQ(device_->Present(&bad, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  bb->Release();
}

// Presenting the whole window shows the back buffer with one blit and keeps
// nothing else; the back buffer (swap effect COPY) and the window picture
// must still behave as two pictures: writing part of the back buffer keeps
// the rest of it, and the window keeps showing what was presented.
TEST_F(D3D9Present, BackBufferAndWindowPictureStayApartAfterAPresent) {
  ASSERT_EQ(MakeDevice(Parameters(64, 48), D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  ASSERT_EQ(device_->ColorFill(bb, nullptr, 0xFFFF0000u), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  RECT part{0, 0, 8, 8};
  ASSERT_EQ(device_->ColorFill(bb, &part, 0xFF00FF00u), D3D_OK);
  std::vector<uint32_t> back = ReadBackBuffer();
  EXPECT_EQ(Rgb(back[2 * 64 + 2]), 0x00FF00u);
  EXPECT_EQ(Rgb(back[20 * 64 + 20]), 0xFF0000u);
  // The window still shows the red picture.
  IDirect3DSurface9* front = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(64, 48, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
  ASSERT_EQ(device_->GetFrontBufferData(0, front), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(Rgb(static_cast<const uint32_t*>(lr.pBits)[2 * 64 + 2]), 0xFF0000u);
  front->UnlockRect();
  front->Release();
  // A partial present then puts the green corner over the red picture.
  RECT corner{0, 0, 8, 8};
  ASSERT_EQ(device_->Present(&corner, &corner, nullptr, nullptr), D3D_OK);
  int w = 0, h = 0;
  std::vector<uint32_t> shot = Screenshot(&w, &h);
  EXPECT_EQ(Rgb(shot[2 * 64 + 2]), 0x00FF00u);
  EXPECT_EQ(Rgb(shot[20 * 64 + 20]), 0xFF0000u);
  // A clear of all of the back buffer, presented, replaces everything.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  shot = Screenshot(&w, &h);
  EXPECT_EQ(Rgb(shot[2 * 64 + 2]), 0x0000FFu);
  bb->Release();
}

TEST_F(D3D9Present, SwapChainPresentsToAnotherWindowToo) {
  ASSERT_EQ(MakeDevice(Parameters(4, 4), D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device_->GetSwapChain(0, &chain), D3D_OK);
  IDirect3DSwapChain9* none = nullptr;
  EXPECT_EQ(device_->GetSwapChain(1, &none), D3DERR_INVALIDCALL);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  ASSERT_EQ(device_->ColorFill(bb, nullptr, 0xFF123456u), D3D_OK);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  int w = 0, h = 0;
  std::vector<uint32_t> shot = Screenshot(&w, &h);
  EXPECT_EQ(Rgb(shot[10 * w + 10]), 0x123456u);

  SDL_Window* other = MakeWindow(20, 10, true);
  ASSERT_EQ(chain->Present(nullptr, nullptr, HandleOf(other), nullptr, 0), D3D_OK);
  shot = Screenshot(&w, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(Rgb(shot[5 * 20 + 5]), 0x123456u);

  // An additional swap chain on the other window, with its own back buffer.
  D3DPRESENT_PARAMETERS pp = Parameters(10, 10);
  pp.hDeviceWindow = HandleOf(other);
  IDirect3DSwapChain9* extra = nullptr;
  ASSERT_EQ(device_->CreateAdditionalSwapChain(&pp, &extra), D3D_OK);
  IDirect3DSurface9* extraBuffer = nullptr;
  ASSERT_EQ(extra->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &extraBuffer), D3D_OK);
  ASSERT_EQ(device_->ColorFill(extraBuffer, nullptr, 0xFF00FFFFu), D3D_OK);
  ASSERT_EQ(extra->Present(nullptr, nullptr, nullptr, nullptr, 0), D3D_OK);
  shot = Screenshot(&w, &h);
  EXPECT_EQ(Rgb(shot[5 * 20 + 15]), 0x00FFFFu);
  extraBuffer->Release();
  EXPECT_EQ(extra->Release(), 0u);
  bb->Release();
  chain->Release();
}

TEST_F(D3D9Present, DiscardSwapEffectTakesNoRectangles) {
  D3DPRESENT_PARAMETERS pp = Parameters(8, 8);
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  ASSERT_EQ(MakeDevice(pp, D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  RECT r{0, 0, 4, 4};
  EXPECT_EQ(device_->Present(&r, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// The engine's frame: wait for the blank with DirectDraw, then present. Sixty
// frames take a second on virtual time, and presentation never waits a second
// time.
TEST_F(D3D9Present, VerticalBlankWaitPacesSixtyFramesToASecond) {
  knobs::SetRefreshRate(60);
  D3DPRESENT_PARAMETERS pp = Parameters(16, 16);
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  ASSERT_EQ(MakeDevice(pp, D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
  auto* dd = static_cast<IDirectDraw7*>(object);
  ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
  DWORD hz = 0;
  EXPECT_EQ(dd->GetMonitorFrequency(&hz), DD_OK);
  EXPECT_EQ(hz, 60u);

  knobs::StartVirtualTime(1000);
  ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  uint64_t waitsBefore = vblank::WaitCount();
  LARGE_INTEGER start, end;
  QueryPerformanceCounter(&start);
  for (int frame = 0; frame < 60; ++frame) {
    ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  QueryPerformanceCounter(&end);
  knobs::StopVirtualTime();
  EXPECT_EQ(vblank::WaitCount() - waitsBefore, 60u);
  EXPECT_NEAR(static_cast<double>(end.QuadPart - start.QuadPart), 1e7, 1.0);  // 100 ns ticks
  dd->Release();
  CoUninitialize();
}

// The engine measures the refresh period with the performance counter around
// vertical-blank waits; under the manual clock the blanks move with that
// counter, and a wait takes the time up to the next blank.
TEST(D3D9VerticalBlank, RefreshMeasuredUnderTheManualClock) {
  knobs::SetRefreshRate(60);
  knobs::SetManualClock(true);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object), S_OK);
  auto* dd = static_cast<IDirectDraw7*>(object);
  ASSERT_EQ(dd->Initialize(nullptr), DD_OK);
  auto micros = [] {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart / 10;  // 100 ns ticks
  };
  ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
  int64_t previous = micros(), sum = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
    int64_t now = micros();
    EXPECT_NEAR(static_cast<double>(now - previous), 16666.7, 1.0);
    sum += now - previous;
    previous = now;
  }
  EXPECT_NEAR(static_cast<double>(sum / 10), 16666.0, 1.0);
  dd->Release();
  CoUninitialize();
  knobs::SetManualClock(false);
  knobs::SetRefreshRate(0);
}

// Under virtual time only the switching thread's blank waits move the clock;
// another thread waits in real time for as long as the clock is short of
// the blank, and the clock stays.
TEST(D3D9VerticalBlank, AnotherThreadWaitsInRealTimeUnderVirtualTime) {
  knobs::SetRefreshRate(20);      // 50 ms periods
  knobs::StartVirtualTime(1010);  // 40 ms short of the next blank
  uint64_t slept = 0;
  std::thread other([&] {
    const uint64_t before = knobs::RealSleepNanosecondsOfThisThread();
    EXPECT_EQ(vblank::WaitForNextBegin(), 21);
    slept = knobs::RealSleepNanosecondsOfThisThread() - before;
  });
  other.join();
  EXPECT_EQ(slept, 40'000'000u) << "the 40 ms to the blank, in real time";
  EXPECT_EQ(timeGetTime(), 1010u);
  const uint64_t before = knobs::RealSleepNanosecondsOfThisThread();
  EXPECT_EQ(vblank::WaitForNextBegin(), 21);  // this thread's wait moves it
  EXPECT_EQ(timeGetTime(), 1050u);
  EXPECT_EQ(knobs::RealSleepNanosecondsOfThisThread(), before) << "at once, with no real sleep";
  knobs::StopVirtualTime();
  knobs::SetRefreshRate(0);
}

// A repaint (a present while WM_PAINT is answered) comes when the display
// server sends an expose event: on virtual time it is shown at once and never
// moves the clock, so the frames around it keep their times.
TEST_F(D3D9Present, ARepaintOnVirtualTimeIsNotPaced) {
  knobs::SetRefreshRate(50);
  D3DPRESENT_PARAMETERS pp = Parameters(16, 16);
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  ASSERT_EQ(MakeDevice(pp, D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  // The thread answers WM_PAINT of a window of the window family.
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "ZtD3DRepaint";
  ASSERT_NE(RegisterClassExA(&windowClass), 0);
  HWND painted =
      CreateWindowExA(0, "ZtD3DRepaint", "repaint", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(painted, nullptr);
  knobs::StartVirtualTime(1000);  // on a blank's start
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(timeGetTime(), 1000u);
  PAINTSTRUCT paint;
  ASSERT_NE(BeginPaint(painted, &paint), nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EndPaint(painted, &paint);
  EXPECT_EQ(timeGetTime(), 1000u) << "repaints in the shown blank";
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(timeGetTime(), 1020u) << "the next frame waits for the next blank";
  knobs::StopVirtualTime();
  DestroyWindow(painted);
  UnregisterClassA("ZtD3DRepaint", nullptr);
}

// What the present hook saw at each call.
struct HookCall {
  std::thread::id thread;
  HWND window;
  size_t number;
  uint32_t centre;  // the captured frame's centre pixel
};
struct HookLog {
  std::vector<HookCall> calls;
  IDirect3DDevice9* presentAgain = nullptr;  // the hook presents once more through it
};

void RecordPresent(const knobs::PresentHookCall& call, void* user) {
  auto* log = static_cast<HookLog*>(user);
  EXPECT_FALSE(call.repaint);
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  uint32_t centre = knobs::GetPresentCapture(&w, &h, &pixels) ? pixels[(h / 2) * w + w / 2] : 0;
  log->calls.push_back({std::this_thread::get_id(), call.window, call.number, centre});
  if (log->presentAgain) log->presentAgain->Present(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(D3D9Present, TheHookRunsOncePerPresentWithItsFrameCaptured) {
  ASSERT_EQ(MakeDevice(Parameters(8, 6), D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  HookLog log;
  knobs::SetPresentHook(&RecordPresent, &log);
  const D3DCOLOR colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  for (D3DCOLOR colour : colours) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  ASSERT_EQ(log.calls.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log.calls[i].thread, std::this_thread::get_id());
    EXPECT_EQ(log.calls[i].window, HandleOf(shown_));
    EXPECT_EQ(Rgb(log.calls[i].centre), Rgb(colours[i]));
    if (i > 0) {
      EXPECT_EQ(log.calls[i].number, log.calls[i - 1].number + 1);
    }
  }
  EXPECT_EQ(log.calls[2].number, knobs::PresentCount());

  // A refused present does not call it; one the hook makes itself shows but
  // does not call it again.
  RECT bad{0, 0, 9, 3};
  EXPECT_EQ(device_->Present(&bad, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(log.calls.size(), 3u);
  log.presentAgain = device_;
  size_t presents = knobs::PresentCount();
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(knobs::PresentCount(), presents + 2);
  EXPECT_EQ(log.calls.size(), 4u);

  knobs::SetPresentHook(nullptr, nullptr);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(log.calls.size(), 4u);
}

// With rasterisation skipped a present counts and calls the hook; the
// window shows the back buffer only while the capture takes it.
TEST_F(D3D9Present, SkippedRasterisationPresentsOnlyForTheCapture) {
  ASSERT_EQ(MakeDevice(Parameters(8, 6), D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  HookLog log;
  knobs::SetPresentHook(&RecordPresent, &log);
  knobs::SetRasterizationSkipped(true);
  knobs::SetPresentCapture(false);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  ASSERT_EQ(device_->ColorFill(bb, nullptr, 0xFF00FF00u), D3D_OK);
  bb->Release();
  const size_t presents = knobs::PresentCount();
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(knobs::PresentCount(), presents + 1);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].number, presents + 1);
  // The window kept the red picture; a present under the capture shows the
  // green back buffer.
  IDirect3DSurface9* front = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(64, 48, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
  ASSERT_EQ(device_->GetFrontBufferData(0, front), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(Rgb(static_cast<const uint32_t*>(lr.pBits)[0]), 0xFF0000u);
  front->UnlockRect();
  front->Release();
  knobs::SetPresentCapture(true);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  knobs::SetRasterizationSkipped(false);
  knobs::SetPresentHook(nullptr, nullptr);
  int w = 0, h = 0;
  std::vector<uint32_t> shot = Screenshot(&w, &h);
  ASSERT_EQ(w, 64);
  EXPECT_EQ(Rgb(shot[10 * 64 + 10]), 0x00FF00u);
  EXPECT_EQ(log.calls.size(), 2u);
}

// Without the DirectDraw wait, presentation itself keeps to one frame per
// blank: under virtual time a paced present moves the clock to the next blank
// at once, so ten presents at 50 Hz span nine periods of 20 ms exactly.
TEST_F(D3D9Present, PacingMovesVirtualTimeByWholePeriods) {
  knobs::SetRefreshRate(50);
  D3DPRESENT_PARAMETERS pp = Parameters(16, 16);
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  ASSERT_EQ(MakeDevice(pp, D3DCREATE_MIXED_VERTEXPROCESSING, shown_), D3D_OK);
  knobs::StartVirtualTime(1000);  // on a blank's start
  for (int frame = 0; frame < 10; ++frame) ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(timeGetTime(), 1180u);
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  EXPECT_EQ(count.QuadPart, 11'800'000);
  D3DRASTER_STATUS status;
  EXPECT_EQ(device_->GetRasterStatus(0, &status), D3D_OK);
  knobs::StopVirtualTime();
}

}  // namespace
}  // namespace d3dtest
