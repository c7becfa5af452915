// Engine start and end with a real window (run under xvfb-run), message
// processing, activation, the second-instance refusal and the fatal stop.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/base/async_load.h"
#include "engine/base/engine_lock.h"
#include "engine/base/fatal.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "engine/graphics/camera_projection.h"
#include "engine/graphics/graphics_api.h"
#include "engine/graphics/graphics_core.h"
#include "engine/math/matrix.h"
#include "engine/model/model_core.h"
#include "engine/model/model_system.h"
#include "engine/start/lifecycle.h"
#include "engine/window/main_window.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"
#include "engine/window/system_info.h"
#include "engine/window/window_api.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/kernel/knobs.h"
#include "platform/kernel/path.h"
#include "platform/window/knobs.h"
#include "platform/window/sdl_window.h"
#include "tests/fast_vblank.h"
#include "tests/settle_window.h"
#include "tests/test_util.h"
#include "tests/wait_until.h"

extern char** environ;

namespace zt {
namespace {

std::string MakeTempDir() {
  char pattern[] = "/tmp/zt_engine_window_XXXXXX";
  return mkdtemp(pattern);
}

std::string WindowsPath(const std::string& host) {
  std::string windows;
  plat::HostToWindowsPath(host, windows);
  return windows;
}

// Fresh engine settings, a log folder of its own and a title no other test
// process uses.
class EngineWindow : public ::testing::Test {
 protected:
  test::FastVerticalBlank fastBlank_;
  void SetUp() override {
    dir_ = MakeTempDir();
    title_ = "ZtEngineTest" + std::to_string(getpid());
    Fresh();
  }
  // The settings of a program that has not started the engine yet.
  void Fresh() {
    SystemCore() = SystemState{};
    WindowCore() = WindowState{};
    FreeDisplayModeList();  // the list of a desktop-mode knob of an earlier test
    g_log.disabled = 0;
    SetLogDirectory(WindowsPath(dir_).c_str());
  }
  void TearDown() override {
    plat::knobs::SetManualClock(false);
    EndEngine();
    plat::knobs::SetDesktopMode(0, 0, 0);
    test::RemoveTree(dir_);
  }
  int StartWindowed() {
    SetWindowTitle(title_.c_str());
    ChangeWindowMode(1);
    return InitEngine();
  }
  // Lets the new window's first messages pass.
  void Settle() { ASSERT_TRUE(test::SettleMainWindow()); }
  std::string Log() { return test::ReadFileText(dir_ + "/Log.txt"); }
  plat::HWND Window() { return GetMainWindowHwnd(); }

  std::string dir_;
  std::string title_;
};

TEST_F(EngineWindow, StartsWithATitledWindowRunsClosesAndEndsInOrder) {
  ASSERT_EQ(StartWindowed(), 0);
  ASSERT_NE(Window(), nullptr);
  EXPECT_TRUE(SystemCore().initialised);
  char text[256];
  plat::GetWindowTextA(Window(), text, sizeof text);
  EXPECT_EQ(std::string(text), title_);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(plat::GetSdlWindow(Window()))), title_);
  EXPECT_TRUE(IsWindowMode());
  EXPECT_TRUE(IsWindowActive());

  int frames = 0;
  for (; frames < 20; ++frames) ASSERT_EQ(ProcessWindowMessages(), 0);
  plat::knobs::PushWindowClose(Window());
  EXPECT_TRUE(test::WaitUntil([] { return ProcessWindowMessages() != 0; }));
  EXPECT_TRUE(IsQuitRequested());
  EXPECT_EQ(ProcessWindowMessages(), -1);  // and every later call
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_FALSE(SystemCore().initialised);
  EXPECT_FALSE(IsEngineApiLockCreated());

  // Every x86-64 processor has SSE2: the three messages come in this order.
  EXPECT_TRUE(SystemCore().mmxAvailable && SystemCore().sseAvailable && SystemCore().sse2Available);
  EXPECT_TRUE(test::InOrder(
      Log(),
      {"システムの情報を出力します\r\n", "ＯＳ  Windows7 ( Build 7601 Service Pack 1 )\r\n",
       "ＭＭＸ命令を使用します\r\n", "ＳＳＥ命令が使用可能です\r\n", "ＳＳＥ２命令が使用可能です\r\n",
       "ＣＯＭの初期化... 成功しました\r\n", "ソフトの二重起動検査... 二重起動はされていませんでした\r\n",
       "ウインドウクラスを登録します... 登録に成功しました\r\n", "ウインドウモード起動用のウインドウを作成します\r\n",
       "ウインドウの作成に成功しました\r\n", "ＩＭＥを無効にしました\r\n", "ウインドウを閉じようとしています\r\n",
       "ウインドウが破棄されようとしています\r\n", "ソフトを終了する準備が整いました\r\n", "ＣＯＭを終了... 完了\r\n",
       "Total size:0(0.000kb)  Alloc num:0"}));
  // The class is gone with the engine: a new process would start.
  EXPECT_EQ(plat::FindWindowA(title_.c_str(), nullptr), nullptr);
}

// The model system comes up with the engine only on the Direct3D device, and
// projections with a negative aspect take the screen's.
TEST_F(EngineWindow, ModelSystemAndScreenAspectFollowTheEngine) {
  for (int hardware : {0, 1}) {
    WindowCore().screenMode.SoftwareOnly = !hardware;
    WindowCore().screenMode.ScreenWidth = 800;
    WindowCore().screenMode.ScreenHeight = 500;
    ASSERT_EQ(StartWindowed(), 0);
    EXPECT_EQ(WindowCore().screenMode.HardwareRendering, hardware) << hardware;
    EXPECT_EQ(ModelCore().system.initialised, hardware) << hardware;
    Matrix4x4 m;
    ASSERT_EQ(BuildPerspectiveMatrix(&m, 1.0f, 1.0f, 10.0f, -1.0f), 0);
    EXPECT_FLOAT_EQ(m.m[0], 0.625f * m.m[5]);
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_FALSE(ModelCore().system.initialised);
  }
  WindowCore().screenMode.SoftwareOnly = 0;
}

// The start ends on the front screen, with the camera of the last target
// change: a 60-degree view from d = (h / 2) / tan 30 degrees that spans the
// screen's height, near d x 0.1 and far d + 20000 (not the reset's 10 and
// 10000, which a later field-of-view change would bring in).
TEST_F(EngineWindow, TheStartEndsOnTheFrontScreenWithTheClipRangeOfTheScreenHeight) {
  struct Case {
    int width, height;
    float d, nearZ, farZ;
  };
  static const Case kCases[] = {
      {640, 480, 415.69219f, 41.569219f, 20415.692f},  // 240 / 0.57735026
      {320, 240, 207.84610f, 20.784610f, 20207.846f},  // 120 / 0.57735026
  };
  for (int hardware : {0, 1}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << (hardware ? " hardware" : " software"));
      WindowCore().screenMode.SoftwareOnly = !hardware;
      WindowCore().screenMode.ScreenWidth = c.width;
      WindowCore().screenMode.ScreenHeight = c.height;
      ASSERT_EQ(StartWindowed(), 0);
      EXPECT_EQ(GetDrawTarget(), kDrawTargetFront);
      EXPECT_NEAR(GraphicsCore().projection.Near, c.nearZ, 1e-3f);
      EXPECT_NEAR(GraphicsCore().projection.Far, c.farZ, 1e-2f);
      const float cx = static_cast<float>(c.width) / 2.0f, cy = static_cast<float>(c.height) / 2.0f;
      // Depth 0 on the near plane, 1 on the far plane; the plane z = 0
      // spans the screen from edge to edge.
      auto project = [](Vector3 p) {
        Vector3 out;
        ProjectToScreen(&out, p);
        return out;
      };
      const float depthAtZero = c.farZ / (c.farZ - c.nearZ) * (1.0f - c.nearZ / c.d);
      for (int pass = 0; pass < 2; ++pass) {
        EXPECT_NEAR(project({cx, cy, -c.d + c.nearZ}).z, 0.0f, 1e-4f) << pass;
        EXPECT_NEAR(project({cx, cy, -c.d + c.farZ}).z, 1.0f, 1e-4f) << pass;
        Vector3 centre = project({cx, cy, 0.0f});
        EXPECT_NEAR(centre.x, cx, 1e-2f) << pass;
        EXPECT_NEAR(centre.y, cy, 1e-2f) << pass;
        EXPECT_NEAR(centre.z, depthAtZero, 1e-5f) << pass;
        EXPECT_NEAR(project({0.0f, cy, 0.0f}).x, 0.0f, 1e-2f) << pass;
        EXPECT_NEAR(project({cx, 0.0f, 0.0f}).y, static_cast<float>(c.height), 1e-2f) << pass;  // y points up
        // The projection is rebuilt from the settings: the same picture.
        SetCameraFieldOfView(1.0471976f);
      }
      EXPECT_EQ(EndEngine(), 0);
    }
  }
  WindowCore().screenMode.SoftwareOnly = 0;
}

// Dragging the right edge of a window that stretches the screen: the
// client keeps the screen's shape (800 wide gives 600 high for 640 x 480)
// inside the frame the window has.
TEST_F(EngineWindow, DraggingAnEdgeKeepsTheScreensShapeInsideTheFrame) {
  SetWindowResizable(1, 1);
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  plat::RECT window, client;
  plat::GetWindowRect(Window(), &window);
  plat::GetClientRect(Window(), &client);
  const int frameWidth = (window.right - window.left) - client.right;
  const int frameHeight = (window.bottom - window.top) - client.bottom;
  plat::RECT drag{100, 50, 100 + 800 + frameWidth, 50 + 480 + frameHeight};
  plat::SendMessageA(Window(), plat::WM_SIZING, plat::WMSZ_RIGHT, reinterpret_cast<plat::LPARAM>(&drag));
  EXPECT_EQ(drag.left, 100);
  EXPECT_EQ(drag.top, 50);
  EXPECT_EQ(drag.right - drag.left, 800 + frameWidth);
  EXPECT_EQ(drag.bottom - drag.top, 600 + frameHeight);
  double x = 0.0, y = 0.0;
  GetWindowZoomRate(&x, &y);
  EXPECT_DOUBLE_EQ(x, 1.25);
  EXPECT_DOUBLE_EQ(y, 1.25);
}

TEST_F(EngineWindow, WithoutATitleTheClassIsZ604215TAndTheTitleZtLib) {
  ChangeWindowMode(1);
  WindowCore().doubleStartAllowed = true;  // other test processes use the same class
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_STREQ(WindowCore().className, "Z604215T");
  char text[64];
  plat::GetWindowTextA(Window(), text, sizeof text);
  EXPECT_STREQ(text, "ZtLib");
  EXPECT_EQ(plat::FindWindowA("Z604215T", nullptr), Window());
}

// Runs EngineWindowChild.DISABLED_<name> in a child process of this test
// program, with this process's environment plus (or, for a variable of the
// same name, instead of) the given entries; the child's exit status, or -1.
int RunChildTest(const char* name, const std::vector<std::string>& extra) {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const std::string& x : extra) {
      const size_t n = x.find('=') + 1;
      replaced = replaced || std::strncmp(*e, x.c_str(), n) == 0;
    }
    if (!replaced) env.push_back(*e);
  }
  std::vector<std::string> own = extra;
  for (std::string& x : own) env.push_back(x.data());
  env.push_back(nullptr);
  std::string filter = std::string("--gtest_filter=EngineWindowChild.DISABLED_") + name;
  char exe[] = "/proc/self/exe";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe, filter.data(), disabled, nullptr};
  pid_t child;
  if (const int error = posix_spawn(&child, exe, nullptr, nullptr, argv, env.data()); error != 0) {
    std::fprintf(stderr, "cannot run %s: %s\n", exe, std::strerror(error));
    return -1;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs in a child process: a second start with the parent's title.
TEST(EngineWindowChild, DISABLED_RefusedAsSecondInstance) {
  const char* title = std::getenv("ZT_TWIN_TITLE");
  const char* dir = std::getenv("ZT_TWIN_DIR");
  ASSERT_TRUE(title && dir);
  SetLogDirectory(WindowsPath(dir).c_str());
  SetWindowTitle(title);
  ChangeWindowMode(1);
  EXPECT_EQ(InitEngine(), -1);
  EXPECT_TRUE(IsQuitRequested());
  EXPECT_FALSE(SystemCore().initialised);
  EXPECT_FALSE(SystemCore().initialising);
}

TEST_F(EngineWindow, ASecondProcessWithTheSameTitleIsRefused) {
  ASSERT_EQ(StartWindowed(), 0);
  std::string childDir = MakeTempDir();
  EXPECT_EQ(RunChildTest("RefusedAsSecondInstance", {"ZT_TWIN_TITLE=" + title_, "ZT_TWIN_DIR=" + childDir}), 0)
      << "the child's test failed";
  std::string childLog = test::ReadFileText(childDir + "/Log.txt");
  EXPECT_TRUE(test::InOrder(childLog, {"ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n"}));
  EXPECT_EQ(childLog.find("ウインドウクラスを登録します"), std::string::npos);
  test::RemoveTree(childDir);
}

// Runs in a child process: looks for the parent's window class.
TEST(EngineWindowChild, DISABLED_FindsTheClassOnItsOwnDisplayOnly) {
  const char* title = std::getenv("ZT_TWIN_TITLE");
  const char* expected = std::getenv("ZT_TWIN_FOUND");
  ASSERT_TRUE(title && expected);
  bool found = plat::FindWindowA(title, nullptr) != nullptr;
  EXPECT_EQ(found, std::string(expected) == "1");
}

// A window is found from the same desktop only: a program on another X
// display (another session, a second headless server) starts as usual.
TEST_F(EngineWindow, AnotherDisplaysProgramDoesNotSeeTheWindow) {
  ASSERT_EQ(StartWindowed(), 0);
  const char* display = std::getenv("DISPLAY");
  std::string same = std::string("DISPLAY=") + (display ? display : "");
  for (auto [displayVar, found] : {std::pair{same, "1"}, std::pair{std::string("DISPLAY=:4242"), "0"}}) {
    EXPECT_EQ(RunChildTest("FindsTheClassOnItsOwnDisplayOnly",
                           {displayVar, "ZT_TWIN_TITLE=" + title_, std::string("ZT_TWIN_FOUND=") + found}),
              0)
        << displayVar << ": the child's test failed";
  }
}

// Counts the test's own messages on their way to the engine's procedure.
plat::WNDPROC g_engineProc = nullptr;
int g_userMessages = 0;
int g_activeWhenDispatched = -1;
int g_deferredWhenDispatched = -1;

plat::LRESULT CountingProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  if (m >= plat::WM_USER + 100 && m < plat::WM_USER + 200) ++g_userMessages;
  plat::LRESULT result = g_engineProc(h, m, w, l);
  if (m == plat::WM_ACTIVATE) {
    g_activeWhenDispatched = WindowCore().run.active;
    g_deferredWhenDispatched = WindowCore().run.deferredCount;
  }
  return result;
}

void Subclass(plat::HWND window) {
  g_engineProc = reinterpret_cast<plat::WNDPROC>(plat::GetWindowLongPtrA(window, plat::GWLP_WNDPROC));
  plat::SetWindowLongPtrA(window, plat::GWLP_WNDPROC, reinterpret_cast<intptr_t>(&CountingProc));
  g_userMessages = 0;
  g_activeWhenDispatched = g_deferredWhenDispatched = -1;
}

TEST_F(EngineWindow, AtMostFiveMessagesPerCall) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  Subclass(Window());
  for (int i = 0; i < 8; ++i) plat::PostMessageA(Window(), plat::WM_USER + 100 + i, 0, 0);
  EXPECT_EQ(ProcessWindowMessages(), 0);
  EXPECT_EQ(g_userMessages, 5);
  EXPECT_EQ(ProcessWindowMessages(), 0);
  EXPECT_EQ(g_userMessages, 8);
}

TEST_F(EngineWindow, ActivationDuringProcessingIsAppliedAtTheEndOfTheCall) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  Subclass(Window());
  plat::knobs::PushWindowFocus(Window(), false);
  EXPECT_EQ(ProcessWindowMessages(), 0);
  EXPECT_EQ(g_activeWhenDispatched, 1) << "queued, not applied, while the message was handled";
  EXPECT_EQ(g_deferredWhenDispatched, 1);
  EXPECT_FALSE(IsWindowActive());
  EXPECT_EQ(WindowCore().run.deferredCount, 0);

  // Inactive, the next call waits in the pump until the focus comes back.
  plat::knobs::PushWindowFocus(Window(), true);
  EXPECT_EQ(ProcessWindowMessages(), 0);
  EXPECT_TRUE(IsWindowActive());
}

TEST_F(EngineWindow, The513thQueuedActivationIsAppliedAtOnce) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  WindowCore().run.insideMessageProcessing = 1;
  for (int i = 0; i < 512; ++i) plat::SendMessageA(Window(), plat::WM_ACTIVATE, plat::WA_INACTIVE, 0);
  EXPECT_EQ(WindowCore().run.deferredCount, 512);
  EXPECT_TRUE(IsWindowActive());
  plat::SendMessageA(Window(), plat::WM_ACTIVATE, plat::WA_INACTIVE, 0);
  EXPECT_EQ(WindowCore().run.deferredCount, 512);
  EXPECT_FALSE(IsWindowActive());
  WindowCore().run.insideMessageProcessing = 0;
  EXPECT_EQ(ProcessWindowMessages(), 0);  // drains the queue without waiting
  EXPECT_EQ(WindowCore().run.deferredCount, 0);
  plat::SendMessageA(Window(), plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
  EXPECT_TRUE(IsWindowActive());
}

// A loading job whose main-thread request must be served while the window is
// minimised; it restores the window afterwards.
std::atomic<int> g_servedWhileMinimised{-1};
plat::HWND g_parkedWindow = nullptr;

void RequestThenRestore(AsyncLoadJob*) {
  MainThreadRequest request{[](MainThreadRequest*) {
                              g_servedWhileMinimised = WindowCore().run.minimised;
                              return 42;
                            },
                            -1, 0};
  EXPECT_EQ(RequestMainThreadCall(&request), 42);
  plat::knobs::PushWindowMinimized(g_parkedWindow, false);
}

TEST_F(EngineWindow, AMinimisedWindowWaitsAndKeepsServingMainThreadRequests) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  plat::knobs::PushWindowMinimized(Window(), true);
  EXPECT_EQ(ProcessWindowMessages(), 0);
  EXPECT_TRUE(WindowCore().run.minimised);
  EXPECT_FALSE(IsWindowActive());

  g_parkedWindow = Window();
  g_servedWhileMinimised = -1;
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  ASSERT_NE(job, nullptr);
  job->entry = RequestThenRestore;
  AddAsyncLoadJob(job, "ParkedTest");
  // Returns only once the job has restored the window, which needs its
  // request served first.
  EXPECT_EQ(ProcessWindowMessages(), 0);
  EXPECT_EQ(g_servedWhileMinimised.load(), 1);
  EXPECT_FALSE(WindowCore().run.minimised);
  EXPECT_TRUE(IsWindowActive());
}

// What a thread other than the main thread gets from the pump, the inactive
// wait and its test, each called once.
struct OffMainProbe {
  std::atomic<int> pass{99};
  std::atomic<int> waitNeeded{99};
  std::atomic<bool> returned{false};
};
OffMainProbe g_probe;
std::atomic<int> g_mainThreadServices{0};

void ProbeThePump() {
  g_probe.pass = ProcessWindowMessagesUnlocked();
  g_probe.waitNeeded = IsWaitWhileInactiveNeeded();
  WaitWhileInactive();
  g_probe.returned = true;
}

TEST_F(EngineWindow, OtherThreadsLearnOnlyWhetherTheProgramEndsAndNeverWait) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  plat::knobs::PushWindowMinimized(Window(), true);
  EXPECT_EQ(ProcessWindowMessages(), 0);
  ASSERT_TRUE(WindowCore().run.minimised);
  ASSERT_EQ(IsWaitWhileInactiveNeeded(), 1) << "the main thread would wait";
  // The main thread's pass would replay this deactivation and run its
  // services, which here only count.
  WindowCore().run.insideMessageProcessing = 1;
  plat::SendMessageA(Window(), plat::WM_ACTIVATE, plat::WA_INACTIVE, 0);
  WindowCore().run.insideMessageProcessing = 0;
  ASSERT_EQ(WindowCore().run.deferredCount, 1);
  static const MessageProcessingHooks kCounting = {
      .setActiveState = [](plat::WPARAM, int) { return ++g_mainThreadServices, 0; },
      .serveParked = [] { ++g_mainThreadServices; },
      .serveFrame = [] { ++g_mainThreadServices; },
      .refreshWindow = [] { ++g_mainThreadServices; },
  };
  SetMessageProcessingHooks(&kCounting);

  struct Runner {
    const char* name;
    bool (*run)();  // whether the probe returned before the guard
  };
  const Runner runners[] = {
      {"a thread of its own",
       [] {
         std::thread t(&ProbeThePump);
         bool returned = test::WaitUntil([] { return g_probe.returned.load(); });
         // A wait on the window would never end here: the program's end sets
         // it free, so that the failure shows instead of a hang.
         if (!returned) SetQuitFlag();
         t.join();
         return returned;
       }},
      {"a loading job",
       [] {
         AsyncLoadJob* job = AllocAsyncLoadJob(0);
         if (!job) return false;
         job->entry = [](AsyncLoadJob*) { ProbeThePump(); };
         AddAsyncLoadJob(job, "OffMainProbe");
         bool returned = test::WaitUntil([] { return g_probe.returned.load(); });
         if (!returned) SetQuitFlag();
         EXPECT_TRUE(test::WaitUntil([] { return GetAsyncLoadJobCount() == 0; }));
         return returned;
       }},
  };
  for (int quitting : {0, 1}) {
    if (quitting) {
      // The user closes the window: the main thread's pass ends the program
      // and replays the queue.
      plat::knobs::PushWindowClose(Window());
      ASSERT_TRUE(test::WaitUntil([] { return ProcessWindowMessages() != 0; }));
      ASSERT_EQ(WindowCore().run.deferredCount, 0);
    }
    for (const Runner& runner : runners) {
      SCOPED_TRACE(std::string(runner.name) + (quitting ? ", the program ending" : ""));
      g_probe.pass = 99;
      g_probe.waitNeeded = 99;
      g_probe.returned = false;
      g_mainThreadServices = 0;
      EXPECT_TRUE(runner.run()) << "it waited for the minimised window";
      EXPECT_EQ(g_probe.pass.load(), quitting ? -1 : 0);
      EXPECT_EQ(g_probe.waitNeeded.load(), 0);
      EXPECT_EQ(g_mainThreadServices.load(), 0) << "the main thread's services ran on another thread";
      EXPECT_EQ(WindowCore().run.deferredCount, quitting ? 0 : 1) << "the main thread's queue was replayed";
      EXPECT_TRUE(WindowCore().run.minimised);
      EXPECT_FALSE(IsWindowActive());
    }
  }
  SetMessageProcessingHooks(nullptr);
}

std::atomic<int> g_slowJobDone{0};
std::atomic<int> g_servedInActivation{0};

TEST_F(EngineWindow, AnActivationWaitsUntilEveryLoadingJobHasFinished) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  g_slowJobDone = 0;
  g_servedInActivation = 0;
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  ASSERT_NE(job, nullptr);
  // The job cannot end before the activation: its request is served only
  // inside the activation's wait.
  job->entry = [](AsyncLoadJob*) {
    MainThreadRequest request{[](MainThreadRequest*) {
                                g_servedInActivation = 1;
                                return 0;
                              },
                              -1, 0};
    RequestMainThreadCall(&request);
    g_slowJobDone = 1;
  };
  AddAsyncLoadJob(job, "SlowTest");
  plat::SendMessageA(Window(), plat::WM_ACTIVATE, plat::WA_ACTIVE, 0);
  EXPECT_EQ(g_servedInActivation.load(), 1);
  EXPECT_EQ(g_slowJobDone.load(), 1);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
}

TEST_F(EngineWindow, ThePumpCallsThe32MillisecondTimerProcedure) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  plat::knobs::SetManualClock(true);
  static int s_calls;
  static plat::UINT_PTR s_id;
  s_calls = 0;
  plat::SetTimer(Window(), 32767, 32, [](plat::HWND, plat::UINT, plat::UINT_PTR id, plat::DWORD) {
    s_id = id;
    ++s_calls;
  });
  ProcessWindowMessages();
  EXPECT_EQ(s_calls, 0);
  plat::knobs::AdvanceManualClock(32'000'000);
  ProcessWindowMessages();
  EXPECT_EQ(s_calls, 1);
  EXPECT_EQ(s_id, plat::UINT_PTR{32767});
  plat::knobs::AdvanceManualClock(32'000'000);
  ProcessWindowMessages();
  EXPECT_EQ(s_calls, 2);
  plat::KillTimer(Window(), 32767);
}

TEST_F(EngineWindow, EntryPointsLeaveTheLockAloneWhenThereIsNothingToDo) {
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_FALSE(IsEngineApiLockCreated());
  ASSERT_EQ(StartWindowed(), 0);
  // Another thread holds the lock: a second start must not wait for it.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    LockEngineApi();
    held = true;
    test::WaitUntil([&] { return release.load(); });
    UnlockEngineApi();
  });
  EXPECT_TRUE(test::WaitUntil([&] { return held.load(); }));
  EXPECT_EQ(InitEngine(), 0);
  release = true;
  holder.join();
}

TEST_F(EngineWindow, A24BitDesktopInWindowModeRefusesTheStart) {
  plat::knobs::SetDesktopMode(1280, 1024, 24);
  EXPECT_EQ(StartWindowed(), -1);
  EXPECT_FALSE(SystemCore().initialising);
  EXPECT_FALSE(SystemCore().initialised);
  EXPECT_TRUE(test::InOrder(Log(), {"ＺＴライブラリは２４ビットカラーモードに対応していません\r\n"}));
  EXPECT_EQ(Log().find("ウインドウクラスを登録します"), std::string::npos);
  // A 24-bit colour setting is refused as well, whatever the desktop.
  plat::knobs::SetDesktopMode(0, 0, 0);
  WindowCore().screenMode.ColorBits = 24;
  EXPECT_EQ(StartWindowed(), -1);
}

// A desktop the window cannot follow ends the program as its close would: 24
// bits, 8 bits under a deeper screen, narrower or lower than the screen. One
// it can follow leaves it running.
TEST_F(EngineWindow, ADesktopTheWindowCannotFollowClosesTheProgram) {
  struct Case {
    const char* what;
    int width, height, bits;
    bool closes;
  };
  const Case cases[] = {
      {"larger, as deep", 1600, 1200, 32, false},
      {"24 bits", 1280, 1024, 24, true},
      {"8 bits", 1280, 1024, 8, true},
      {"narrower than the screen", 600, 1024, 32, true},
      {"lower than the screen", 1280, 400, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    plat::knobs::SetDesktopMode(1280, 1024, 32);
    WindowCore().screenMode.ScreenWidth = 640;
    WindowCore().screenMode.ScreenHeight = 480;
    WindowCore().screenMode.ColorBits = 32;
    ASSERT_EQ(StartWindowed(), 0);
    Settle();
    plat::knobs::SetDesktopMode(c.width, c.height, c.bits);
    if (c.closes) {
      EXPECT_TRUE(test::WaitUntil([] { return ProcessWindowMessages() != 0; }));
      EXPECT_TRUE(IsQuitRequested());
      EXPECT_TRUE(
          test::InOrder(Log(), {"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\r\n",
                                "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\r\n",
                                "ウインドウを閉じようとしています\r\n"}));
    } else {
      // The change is posted: the first pass delivers it.
      for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(ProcessWindowMessages(), 0);
      EXPECT_FALSE(IsQuitRequested());
      EXPECT_EQ(Log().find("ウインドウを閉じようとしています"), std::string::npos);
    }
    EXPECT_EQ(EndEngine(), 0);
    plat::knobs::SetDesktopMode(0, 0, 0);
  }
}

TEST_F(EngineWindow, TheScreenSaverStaysOffWhileTheEngineRuns) {
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_FALSE(plat::knobs::IsScreenSaverEnabled());
  EXPECT_EQ(plat::SendMessageA(Window(), plat::WM_SYSCOMMAND, plat::SC_SCREENSAVE, 0), 1);
  EXPECT_EQ(plat::SendMessageA(Window(), plat::WM_SYSCOMMAND, plat::SC_MONITORPOWER, 2), 1);
  EXPECT_TRUE(SystemCore().initialised);  // neither reached the default handling
  EndEngine();
  EXPECT_TRUE(plat::knobs::IsScreenSaverEnabled());
}

TEST_F(EngineWindow, FullScreenFallsBackToWindowModeWithoutAMatchingDisplayMode) {
  SetWindowTitle(title_.c_str());
  WindowCore().screenMode.ScreenWidth = 1234;
  WindowCore().screenMode.ScreenHeight = 567;
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_TRUE(IsWindowMode());
}

TEST_F(EngineWindow, FullScreenAtTheDesktopsSize) {
  SetWindowTitle(title_.c_str());
  int width, height, bits;
  GetDesktopScreenInfo(&width, &height, &bits);
  WindowCore().screenMode.ScreenWidth = width;
  WindowCore().screenMode.ScreenHeight = height;
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_FALSE(IsWindowMode());
  plat::RECT r;
  plat::GetWindowRect(Window(), &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, width);
  EXPECT_EQ(r.bottom, height);
  EXPECT_EQ(plat::GetWindowLongPtrA(Window(), plat::GWL_EXSTYLE) & plat::WS_EX_TOPMOST, plat::WS_EX_TOPMOST);
  // The cursor is hidden in full screen; mouse messages keep it hidden
  // without piling up hides.
  for (int i = 0; i < 3; ++i) plat::SendMessageA(Window(), plat::WM_MOUSEMOVE, 0, 0);
  EXPECT_EQ(plat::ShowCursor(plat::TRUE), 0);
  plat::ShowCursor(plat::FALSE);
}

TEST_F(EngineWindow, A320x240FullScreenRunsAt640x480) {
  plat::knobs::SetDesktopMode(640, 480, 32);  // the display must offer 640 x 480
  SetWindowTitle(title_.c_str());
  WindowCore().screenMode.ScreenWidth = 320;
  WindowCore().screenMode.ScreenHeight = 240;
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_FALSE(IsWindowMode());
  EXPECT_TRUE(WindowCore().screenMode.HalfSize320x240);
  EXPECT_EQ(WindowCore().screenMode.ScreenWidth, 640);
  int w, h;
  GetScreenSizeAndBits(&w, &h, nullptr);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  plat::RECT client;
  plat::GetClientRect(Window(), &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
}

TEST_F(EngineWindow, FullScreenIsRefusedAtASizeNoDisplayModeOffers) {
  ASSERT_EQ(StartWindowed(), 0);  // 640 x 480: Xvfb offers only its own size
  EXPECT_EQ(ChangeWindowMode(0), -1);
  EXPECT_TRUE(IsWindowMode());
}

TEST_F(EngineWindow, FullScreenAt320x240SwitchesAndRunsAt640x480) {
  plat::knobs::SetDesktopMode(640, 480, 32);  // the display must offer 640 x 480
  WindowCore().screenMode.ScreenWidth = 320;
  WindowCore().screenMode.ScreenHeight = 240;
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_EQ(ChangeWindowMode(0), 0);
  EXPECT_FALSE(IsWindowMode());
  EXPECT_TRUE(WindowCore().screenMode.HalfSize320x240);
  plat::RECT client;
  plat::GetClientRect(Window(), &client);
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
  double x, y;
  SetWindowZoomRate(2.0, 2.0);
  EXPECT_DOUBLE_EQ(GetWindowZoomRate(&x, &y), 1.0);  // full screen ignores the rates
}

TEST_F(EngineWindow, ZoomRatesSizeTheClientAndTheWindowIsCentredOrKeptOnTheDesktop) {
  plat::knobs::SetDesktopMode(4000, 3000, 32);
  WindowCore().screenMode.ScreenWidth = 800;
  WindowCore().screenMode.ScreenHeight = 600;
  SetWindowZoomRate(2.0, 1.5);
  ASSERT_EQ(StartWindowed(), 0);
  plat::RECT client, window;
  plat::GetClientRect(Window(), &client);
  plat::GetWindowRect(Window(), &window);
  EXPECT_EQ(client.right, 1600);
  EXPECT_EQ(client.bottom, 900);
  // Frame of style row 0: 3 + 2 pixels each side and a 19-pixel caption.
  EXPECT_EQ(window.right - window.left, 1610);
  EXPECT_EQ(window.bottom - window.top, 929);
  // The rectangle around the client at 0,0 is moved by half the room left.
  EXPECT_EQ(window.left, -5 + (4000 - 1610) / 2);
  EXPECT_EQ(window.top, -24 + (3000 - 929) / 2);

  // On a desktop narrower than the window the client area starts at 0.
  plat::knobs::SetDesktopMode(0, 0, 0);
  WindowCore().run.desktopWidth = 1000;
  SetWindowZoomRate(2.5, 1.5);
  plat::RECT after;
  plat::GetWindowRect(Window(), &after);
  EXPECT_EQ(after.left, -5);
  EXPECT_EQ(WindowCore().run.clientRect.left, 0);
}

// The window layer's readers for the layers above: the cursor in screen
// pixels of the client area (divided by the zoom rates), the processor's MMX
// (every x86-64 processor has it), the run-while-inactive switch (off unless
// a program turns it on) and the menu item texts (no menu in this system).
TEST_F(EngineWindow, ReadersForTheLayersAbove) {
  plat::knobs::SetDesktopMode(4000, 3000, 32);
  WindowCore().screenMode.ScreenWidth = 400;
  WindowCore().screenMode.ScreenHeight = 300;
  SetWindowZoomRate(2.0, 1.5);
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  EXPECT_EQ(IsMmxAvailable(), 1);
  EXPECT_EQ(IsBackgroundRunEnabled(), 0);
  char text[64] = "unchanged";
  EXPECT_EQ(GetMenuItemText(1, text), -1);
  EXPECT_STREQ(text, "unchanged");

  const plat::RECT& client = WindowCore().run.clientRect;
  SDL_WarpMouseGlobal(client.left + 101, client.top + 61);
  plat::POINT at{};
  ASSERT_TRUE(plat::GetCursorPos(&at));
  if (at.x != client.left + 101 || at.y != client.top + 61) GTEST_SKIP() << "the display does not move the pointer";
  int x = -1, y = -1;
  EXPECT_EQ(GetCursorClientPosition(&x, &y), 0);
  EXPECT_EQ(x, 50);  // 101 / 2, toward zero
  EXPECT_EQ(y, 40);  // 61 / 1.5
  EXPECT_EQ(GetCursorClientPosition(nullptr, &y), 0);
  EXPECT_EQ(GetCursorClientPosition(&x, nullptr), 0);
}

TEST_F(EngineWindow, ClipboardTextRoundTrip) {
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_EQ(WriteClipboardText("クリップ"), 0);
  int size = ReadClipboardText(nullptr);
  EXPECT_EQ(size, static_cast<int>(std::strlen("クリップ")) + 1 + 1);
  std::string text(static_cast<size_t>(size), '\0');
  EXPECT_EQ(ReadClipboardText(text.data()), 0);
  EXPECT_STREQ(text.c_str(), "クリップ");
}

TEST_F(EngineWindow, BringingToTheForegroundKeepsTheLockTimeout) {
  ASSERT_EQ(StartWindowed(), 0);
  plat::DWORD before = 0, after = 0;
  plat::SystemParametersInfoA(plat::SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &before, 0);
  BringWindowToForeground(Window(), 1);
  plat::SystemParametersInfoA(plat::SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &after, 0);
  EXPECT_EQ(after, before);
  EXPECT_EQ(plat::GetForegroundWindow(), Window());
  EXPECT_EQ(plat::GetWindowLongPtrA(Window(), plat::GWL_EXSTYLE) & plat::WS_EX_TOPMOST, plat::WS_EX_TOPMOST);
}

// A fatal stop ends the process: each case runs in a death test's child,
// which re-runs the test body and takes the log folder from the parent.
class EngineFatalStop : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!std::getenv("ZT_FATAL_DIR")) setenv("ZT_FATAL_DIR", MakeTempDir().c_str(), 1);
    dir_ = std::getenv("ZT_FATAL_DIR");
  }
  void TearDown() override {
    test::RemoveTree(dir_);
    unsetenv("ZT_FATAL_DIR");
  }
  // In the child: the engine started in a window, its log in the folder.
  bool StartTheEngine() {
    SetLogDirectory(WindowsPath(dir_).c_str());
    SetWindowTitle(("ZtFatalTest" + std::to_string(getpid())).c_str());
    ChangeWindowMode(1);
    return InitEngine() == 0;
  }
  std::string Log() const { return test::ReadFileText(dir_ + "/Log.txt"); }

  test::FastVerticalBlank fastBlank_;
  std::string dir_;
};

TEST_F(EngineFatalStop, LogsTheMessageThenTheEndStepsAndExitsWithMinusOne) {
  EXPECT_EXIT(
      {
        if (StartTheEngine()) ExitWithFatalError("x");
        std::exit(3);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_TRUE(
      test::InOrder(Log(), {"ウインドウの作成に成功しました\r\n", ":x\r\n", "ウインドウを閉じようとしています\r\n",
                            "ＣＯＭを終了... 完了\r\n", "Alloc memory dump"}));
}

// Only the main thread can finish the engine's end: a stop on a thread of the
// program's own (neither the main thread nor a loading thread) ends the
// process after the memory report, without the end steps, with -1 all the
// same.
TEST_F(EngineFatalStop, OnAnotherThreadEndsAfterTheMemoryReportWithoutTheEndSteps) {
  EXPECT_EXIT(
      {
        if (StartTheEngine()) std::thread([] { ExitWithFatalError("y"); }).join();
        std::exit(3);
      },
      ::testing::ExitedWithCode(255), "(^|\n)ZtLib: y\n");
  const std::string log = Log();
  EXPECT_TRUE(test::InOrder(log, {"ウインドウの作成に成功しました\r\n", ":y\r\n", "Alloc memory dump"})) << log;
  EXPECT_EQ(log.find("ウインドウを閉じようとしています"), std::string::npos) << log;
}

// A loading job whose request of the main thread stops the program.
void AskForAFatalRequest(AsyncLoadJob*) {
  MainThreadRequest request{[](MainThreadRequest*) {
                              ExitWithFatalError("z");
                              return 0;
                            },
                            -1, 0};
  RequestMainThreadCall(&request);
}

// A fatal stop inside a main-thread request a loading job made (a device call
// for what the job loads fails) ends the engine on the main thread: its end
// leaves that job's thread where it waits, since the request it waits for
// sits below the stop and never returns, and the process ends with -1 and
// its line. The child is killed by an alarm (a failure) rather than left
// waiting forever: the runner's time limit would kill the parent alone.
TEST_F(EngineFatalStop, InALoadingJobsRequestEndsTheEngineAndExitsWithMinusOne) {
  EXPECT_EXIT(
      {
        alarm(120);
        if (StartTheEngine()) {
          AsyncLoadJob* job = AllocAsyncLoadJob(0);
          job->entry = &AskForAFatalRequest;
          AddAsyncLoadJob(job, "FatalRequestTest");
          while (ProcessWindowMessages() == 0) {
          }
        }
        std::exit(3);
      },
      ::testing::ExitedWithCode(255), "(^|\n)ZtLib: z\n");
  const std::string log = Log();
  EXPECT_TRUE(
      test::InOrder(log, {"ウインドウの作成に成功しました\r\n", ":z\r\n", "ウインドウを閉じようとしています\r\n",
                          "ＣＯＭを終了... 完了\r\n", "Alloc memory dump"}))
      << log;
}

// A program that says its own failures on the terminal switches the log off
// (as the game does): the stop still says why, in one line on stderr, in
// UTF-8. Here it comes during the start, at the device's first picture.
TEST_F(EngineFatalStop, SaysWhyInOneStderrLineWithTheLogOff) {
  const std::string line = std::string("(^|\n)ZtLib: ") +
                           reinterpret_cast<const char*>(u8"マウスデバイスの協調レベルの設定に失敗しました") + "\n";
  EXPECT_EXIT(
      {
        SetLogFileOutput(0);
        SetWindowTitle(("ZtFatalTest" + std::to_string(getpid())).c_str());
        ChangeWindowMode(1);
        plat::knobs::SetPresentHook(
            [](const plat::knobs::PresentHookCall&, void*) {
              if (SystemCore().initialising) ExitWithFatalError("マウスデバイスの協調レベルの設定に失敗しました");
            },
            nullptr);
        InitEngine();
        std::exit(3);
      },
      ::testing::ExitedWithCode(255), line);
}

}  // namespace
}  // namespace zt
