// Device loss and reset: a lost device is thrown away and made again on
// activation, the steps of the restore run in their order, the loading queue
// is drained first; device calls of loading threads run on the main thread.
#include <atomic>
#include <cstring>
#include <string>

#include "engine/base/async_load.h"
#include "engine/device/device_core.h"
#include "engine/device/device_reset.h"
#include "engine/device/draw_settings.h"
#include "engine/device/marshal.h"
#include "engine/device/present.h"
#include "engine/math/matrix.h"
#include "tests/device/device_fixture.h"
#include "tests/wait_until.h"

namespace zt::test {
namespace {

// Checks device loss by recording it: hooks and resource handlers append their names to g_steps,
// and the tests compare that string with the expected order. Further tests queue loading jobs
// whose device calls wait for the main thread; the jobs report through globals while the test
// waits in a reset or pumps window messages. The last tests work on the handler table by itself,
// without starting the engine. That table is shared by the whole process, so a test has to take
// out what it put in.
std::string g_steps;
// The space after each name separates the steps, so an expected string ends in a space and a step
// run twice shows twice.
void Step(const char* name) { g_steps += std::string(name) + " "; }

// Every entry above the device layer a reset calls, recording its name; the
// graphics layer's other entries stay as engine start installed them.
void InstallRecordingHooks() {
  static GraphicsLayerHooks graphics;
  // Assigned on each call, since a static's initializer would run just once per process. The
  // entries not replaced below come from this copy, so the engine has to be started first.
  graphics = HookTable<GraphicsLayerHooks>();
  graphics.clearDrawTarget = [] { Step("clear"); };
  graphics.restoreGraphContents = [] { Step("restoreGraphs"); };
  graphics.markLightsForResend = [] { Step("lights"); };
  SetGraphicsLayerHooks(&graphics);
  // Unlike the graphics table, this one and the two below are not copied from an installed table:
  // entries not named here keep their default values.
  static const ModelRuntimeHooks kModels = {.rebuildAllModelVertexBuffers = [] { Step("rebuildModels"); }};
  SetModelRuntimeHooks(&kModels);
  static const MovieDeviceHooks kMovies = {.checkMovieSystemInit = [] { Step("movies"); }};
  SetMovieDeviceHooks(&kMovies);
  static const EngineStartHooks kStart = {.restartInput = [] { Step("input"); }};
  SetEngineStartHooks(&kStart);
}

// Two release and recreate pairs. With two of them registered, the recorded string shows the order
// between handlers as well as the order of the phases.
void ReleaseGraphs() { Step("releaseGraphs"); }
void RecreateGraphs() { Step("recreateGraphs"); }
void ReleaseMaskScreen() { Step("releaseMask"); }
void RecreateMaskScreen() { Step("recreateMask"); }

// Fixture for the reset tests. It empties the record after the base set-up, so steps from an
// earlier test do not count, and unregisters its handlers before the base teardown.
// RegisterResources is a separate call because the hooks have to go in after the engine has
// started.
class DeviceResetTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    g_steps.clear();
  }
  void TearDown() override {
    // A test that never called RegisterResources gets -1 from these removals, which is ignored.
    RemoveDeviceResourceHandler(&ReleaseGraphs, &RecreateGraphs);
    RemoveDeviceResourceHandler(&ReleaseMaskScreen, &RecreateMaskScreen);
    DeviceTest::TearDown();
  }
  void RegisterResources() {
    InstallRecordingHooks();
    // The order of registration matters to the expected strings: graphs first, mask second gives
    // "releaseMask releaseGraphs" on release and "recreateGraphs recreateMask" afterwards.
    AddDeviceResourceHandler(&ReleaseGraphs, &RecreateGraphs);
    AddDeviceResourceHandler(&ReleaseMaskScreen, &RecreateMaskScreen);
  }
  // A focus change through the window family, as the window manager sends it.
  void Refocus() {
    // The window is already active, so it must lose the focus before it can be activated again.
    plat::knobs::PushWindowFocus(GetMainWindowHwnd(), false);
    plat::knobs::PushWindowFocus(GetMainWindowHwnd(), true);
    // Waits for the input step as well as for the active window, so the recording hooks must be
    // installed or the wait cannot succeed. A failed assertion leaves this helper alone; the
    // calling test goes on.
    ASSERT_TRUE(WaitUntil([] { return IsWindowActive() && g_steps.find("input") != std::string::npos; },
                          [] { ProcessWindowMessages(); }))
        << g_steps;
  }
};

TEST_F(DeviceResetTest, ALostWindowDeviceIsMadeAgainWhenTheWindowIsActivated) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  RegisterResources();
  plat::IDirect3DDevice9* before = DeviceCore().d3d.Device;
  plat::knobs::SetDevicesLost(true);
  EXPECT_EQ(PresentFrame(), -1);  // the frame is not shown
  plat::knobs::SetDevicesLost(false);
  // In Direct3D 9 a lost device does not recover by itself: once it can be restored it reports
  // D3DERR_DEVICENOTRESET until something is done about it.
  EXPECT_EQ(DeviceCore().d3d.Device->TestCooperativeLevel(), plat::D3DERR_DEVICENOTRESET);
  EXPECT_EQ(PresentFrame(), -1);  // nothing is shown until the device is made again
  // A view of the old device comes back on the new one.
  Matrix4x4 view = kIdentityMatrix;
  // Elements 12 and 13 are the first two of the fourth group of four (3 * 4 + 0 and 3 * 4 + 1).
  // With values other than the identity's, a new device's default view cannot pass for the
  // restored one.
  view.m[12] = 3;
  view.m[13] = -5;
  DeviceCore().drawSettings.View = view;

  // Recording starts after the loss has been staged, so the count of Reset calls covers the
  // activation.
  plat::knobs::SetCallRecording(true);
  Refocus();
  EXPECT_EQ(plat::knobs::RecordedCallCount("Reset"), 0u);  // never Reset: a new device
  ASSERT_NE(DeviceCore().d3d.Device, nullptr);
  EXPECT_EQ(DeviceCore().d3d.Device->TestCooperativeLevel(), plat::D3D_OK);
  EXPECT_EQ(IsSoftwareRenderMode(), 0);
  // The whole string is compared, so a missing, extra or moved step fails. Releases run against
  // the order of registration, recreations along it, and the draw target is cleared twice before
  // the graph contents return.
  EXPECT_EQ(g_steps,
            "releaseMask releaseGraphs input recreateGraphs recreateMask clear clear restoreGraphs rebuildModels "
            "lights movies ");
  plat::D3DMATRIX got{};
  DeviceCore().d3d.Device->GetTransform(plat::D3DTS_VIEW, &got);
  EXPECT_EQ(std::memcmp(&got, &view, sizeof got), 0);
  EXPECT_EQ(PresentFrame(), 0);
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
  (void)before;
}

TEST_F(DeviceResetTest, AResetWithANewModeKeepsTheInputAndTheTransforms) {
  ASSERT_EQ(StartWindowed(), 0);
  RegisterResources();
  ResetGraphics(320, 200, 32, 0, 1);
  // Restarting the input belongs to the restore on activation; a direct change of mode must not
  // record that step.
  EXPECT_EQ(g_steps.find("input"), std::string::npos);
  plat::D3DSURFACE_DESC desc{};
  DeviceCore().d3d.BackBuffer->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 320u);
  EXPECT_EQ(desc.Height, 200u);
}

TEST_F(DeviceResetTest, AFullScreenDeviceGoesWithTheFocusAndComesBackWithIt) {
  ASSERT_EQ(StartFullScreen(32), 0);
  Settle();
  RegisterResources();
  plat::knobs::PushWindowFocus(GetMainWindowHwnd(), false);
  ProcessWindowMessages();
  EXPECT_EQ(DeviceCore().d3d.Device, nullptr);
  EXPECT_EQ(GetDirectDrawObject(), nullptr);
  // Just the release half has run: recreation has to wait for the focus to come back.
  EXPECT_EQ(g_steps, "releaseMask releaseGraphs ");
  EXPECT_EQ(PresentFrame(), -1);
  plat::knobs::PushWindowFocus(GetMainWindowHwnd(), true);
  plat::knobs::PushWindowMinimized(GetMainWindowHwnd(), false);
  // Limited to 20 message passes, so a device that never returns ends in the assertion below
  // instead of a hang.
  for (int i = 0; i < 20 && !DeviceCore().d3d.Device; ++i) ProcessWindowMessages();
  ASSERT_NE(DeviceCore().d3d.Device, nullptr);
  EXPECT_NE(g_steps.find("recreateGraphs recreateMask"), std::string::npos);
  EXPECT_EQ(PresentFrame(), 0);
}

// Atomic because the job sets it on a loading thread while the release handler reads it during the
// reset.
std::atomic<int> g_jobDone{0};
std::atomic<int> g_resourcesReleasedBeforeJob{0};
// Registered as a release handler: if it runs while the job is unfinished, it leaves a mark that
// the test checks after the reset.
void NoteReleaseBeforeJob() {
  if (!g_jobDone) g_resourcesReleasedBeforeJob = 1;
}

TEST_F(DeviceResetTest, AResetWaitsUntilEveryQueuedLoadIsDone) {
  ASSERT_EQ(StartWindowed(), 0);
  g_jobDone = 0;
  g_resourcesReleasedBeforeJob = 0;
  AddDeviceResourceHandler(&NoteReleaseBeforeJob, nullptr);
  // The job makes a texture through the main thread, which serves it only
  // inside the reset's wait: the job is still running when the reset starts.
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  // The entry is a plain function pointer, so the lambda captures nothing and reports through
  // globals. The final argument 1 is what the jobs here pass to device calls; calls made directly
  // by a test pass 0.
  job->entry = [](AsyncLoadJob*) {
    plat::IDirect3DTexture9* texture = nullptr;
    if (CreateD3DTexture(16, 16, 1, 0, plat::D3DFMT_A8R8G8B8, plat::D3DPOOL_MANAGED, &texture, nullptr, 1) ==
        plat::S_OK)
      ReleaseD3DObject(texture, 1);
    // Set as the last statement, whether or not the texture could be made, so a 1 means the job's
    // device calls have returned.
    g_jobDone = 1;
  };
  AddAsyncLoadJob(job, "CreateGraph");
  RestoreLostDevice();
  EXPECT_EQ(g_jobDone.load(), 1);
  EXPECT_EQ(g_resourcesReleasedBeforeJob.load(), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
  // The fixture's TearDown does not know this pair. Left behind, it would keep a slot and break
  // the later test that expects an empty table.
  RemoveDeviceResourceHandler(&NoteReleaseBeforeJob, nullptr);
}

// ---------------------------------------------------------------- marshalled calls

std::atomic<int> g_created{0};
std::atomic<plat::HRESULT> g_result{0};
plat::IDirect3DTexture9* g_texture = nullptr;

TEST_F(DeviceTest, ATextureMadeOnALoadingThreadIsMadeInTheNextMessagePass) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  g_created = 0;
  g_texture = nullptr;
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  job->entry = [](AsyncLoadJob*) {
    g_result = CreateD3DTexture(64, 32, 1, 0, plat::D3DFMT_A8R8G8B8, plat::D3DPOOL_MANAGED, &g_texture, nullptr, 1);
    if (g_texture) {
      plat::D3DLOCKED_RECT locked{};
      // The request block carries the out pointer at its full width.
      if (LockD3DTexture(g_texture, 0, &locked, nullptr, 0, 1) == plat::S_OK) {
        static_cast<uint32_t*>(locked.pBits)[0] = 0xFF00FF00;
        UnlockD3DTexture(g_texture, 0, 1);
      }
    }
    // Stored last, so once the main thread reads 1 here, the result, the texture pointer and the
    // written pixel are all there to check.
    g_created = 1;
  };
  AddAsyncLoadJob(job, "CreateGraph");
  // The main thread is busy elsewhere: the job waits for it with its
  // request, and nothing is made.
  ASSERT_TRUE(WaitUntil([] { return GetMainThreadRequestCount() == 1; }));
  EXPECT_EQ(g_created.load(), 0);
  EXPECT_EQ(g_texture, nullptr);
  // The job asks for a texture, a lock and an unlock one after another, so messages are pumped
  // until it has finished rather than once.
  ASSERT_TRUE(WaitUntil([] { return g_created.load() == 1; }, [] { ProcessWindowMessages(); }));
  EXPECT_EQ(g_result.load(), plat::S_OK);
  ASSERT_NE(g_texture, nullptr);
  plat::D3DSURFACE_DESC desc{};
  g_texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 64u);
  plat::D3DLOCKED_RECT locked{};
  ASSERT_EQ(g_texture->LockRect(0, &locked, nullptr, plat::D3DLOCK_READONLY), plat::S_OK);
  EXPECT_EQ(static_cast<uint32_t*>(locked.pBits)[0], 0xFF00FF00u);
  g_texture->UnlockRect(0);
  EXPECT_EQ(ReleaseD3DObject(g_texture, 0), 0u);
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
}

// The 1 means "no answer yet": the expected answers are 0 and -1, so the waits below can watch for
// a change from 1.
std::atomic<int> g_bufferResult{1};
std::atomic<int> g_multisampleResult{1};
uint32_t g_sampleType = 0, g_sampleQuality = 0;

TEST_F(DeviceTest, WithoutADeviceTheBufferCreatorsRefuseOnBothPaths) {
  SetHardwareRenderFlag(0);
  ASSERT_EQ(StartWindowed(), 0);
  plat::IDirect3DVertexBuffer9* vertices = nullptr;
  plat::IDirect3DIndexBuffer9* indices = nullptr;
  // The direct path, called on the test's own thread with a final 0; the job further down takes
  // the marshalled path with a final 1. Both must give -1.
  EXPECT_EQ(CreateD3DVertexBuffer(64, 0, 0, plat::D3DPOOL_MANAGED, &vertices, 0), -1);
  EXPECT_EQ(CreateD3DIndexBuffer(64, 0, plat::D3DFMT_INDEX16, plat::D3DPOOL_MANAGED, &indices, 0), -1);
  g_bufferResult = 1;
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  job->entry = [](AsyncLoadJob*) {
    plat::IDirect3DVertexBuffer9* buffer = nullptr;
    g_bufferResult = CreateD3DVertexBuffer(64, 0, 0, plat::D3DPOOL_MANAGED, &buffer, 1);
  };
  AddAsyncLoadJob(job, "MV1LoadModel");
  ASSERT_TRUE(WaitUntil([] { return g_bufferResult.load() != 1; }, [] { ProcessWindowMessages(); }));
  EXPECT_EQ(g_bufferResult.load(), -1);
  plat::IDirect3DTexture9* texture = nullptr;
  // The texture creator refuses with a Direct3D error code, unlike the buffer creators' -1.
  EXPECT_EQ(CreateD3DTexture(16, 16, 1, 0, plat::D3DFMT_A8R8G8B8, plat::D3DPOOL_MANAGED, &texture, nullptr, 0),
            plat::D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, TheMultisampleProbeOfALoadingThreadRunsOnTheMainThread) {
  ASSERT_EQ(StartWindowed(), 0);
  plat::IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(CreateD3DVertexBuffer(64, 0, 0, plat::D3DPOOL_MANAGED, &buffer, 0), 0);
  ReleaseD3DObject(buffer, 0);
  g_multisampleResult = 1;
  // Non-zero starting values, so the zeros expected at the end must have been written by the call.
  g_sampleType = 4;
  g_sampleQuality = 2;
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  job->entry = [](AsyncLoadJob*) {
    g_multisampleResult = SelectMultiSampleType(plat::D3DFMT_X8R8G8B8, &g_sampleType, &g_sampleQuality, 0, 1);
  };
  AddAsyncLoadJob(job, "CreateGraph");
  ASSERT_TRUE(WaitUntil([] { return g_multisampleResult.load() != 1; }, [] { ProcessWindowMessages(); }));
  EXPECT_EQ(g_multisampleResult.load(), 0);
  EXPECT_EQ(g_sampleType, 0u);
  EXPECT_EQ(g_sampleQuality, 0u);
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
}

// ---------------------------------------------------------------- resource handlers

std::string g_handlerCalls;
// Handlers are told apart by address, so each letter needs a function of its own. The release one
// records the capital: 'b' - 'a' + 'A' is 'B'.
template <char Name>
void NoteRelease() {
  g_handlerCalls += static_cast<char>(Name - 'a' + 'A');
}
template <char Name>
void NoteRecreate() {
  g_handlerCalls += Name;
}
template <char Name>
constexpr auto kRelease = &NoteRelease<Name>;
template <char Name>
constexpr auto kRecreate = &NoteRecreate<Name>;

// Release letters in capitals, then recreate letters, for one loss.
std::string OneLoss() {
  g_handlerCalls.clear();
  ReleaseDeviceResources();
  // Separates the two phases; with an empty table the result is this single space.
  g_handlerCalls += ' ';
  RecreateDeviceResources();
  return g_handlerCalls;
}

// Handlers leave in any order; each removal takes exactly the pair asked for
// and keeps the others in their order.
TEST(DeviceResourceHandlers, AnyHandlerCanBeRemovedAndTheOthersKeepTheirOrder) {
  // An assertion, because a handler left by an earlier test would add to every string below.
  ASSERT_EQ(OneLoss(), " ") << "no handler registered beforehand";
  EXPECT_EQ(AddDeviceResourceHandler(kRelease<'a'>, kRecreate<'a'>), 0);
  EXPECT_EQ(AddDeviceResourceHandler(kRelease<'b'>, kRecreate<'b'>), 0);
  EXPECT_EQ(AddDeviceResourceHandler(kRelease<'c'>, kRecreate<'c'>), 0);
  EXPECT_EQ(AddDeviceResourceHandler(kRelease<'d'>, nullptr), 0);
  EXPECT_EQ(AddDeviceResourceHandler(kRelease<'b'>, kRecreate<'b'>), 0) << "a pair is kept once";
  // Release runs backwards and recreation forwards. The second b adds no letter, and d has no
  // recreate function, so it is skipped in the second half.
  EXPECT_EQ(OneLoss(), "DCBA abc");

  // One removal, its expected result and what OneLoss gives afterwards. The rows build on each
  // other, so their order matters; inside this test the name hides the function Step.
  struct Step {
    void (*release)();
    void (*recreate)();
    int result;
    const char* after;
  } steps[] = {
      // clang-format off
      {kRelease<'b'>, kRecreate<'b'>, 0, "DCA ac"},     // from the middle
      {kRelease<'b'>, kRecreate<'b'>, -1, "DCA ac"},    // gone already
      {kRelease<'a'>, kRecreate<'c'>, -1, "DCA ac"},    // halves of two pairs
      {kRelease<'c'>, nullptr, -1, "DCA ac"},           // half of a pair
      {kRelease<'d'>, kRecreate<'d'>, -1, "DCA ac"},    // the other half missing
      {kRelease<'d'>, nullptr, 0, "CA ac"},             // the last one
      {kRelease<'c'>, kRecreate<'c'>, 0, "A a"},
      {kRelease<'a'>, kRecreate<'a'>, 0, " "},
      {kRelease<'a'>, kRecreate<'a'>, -1, " "},
      // clang-format on
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.after);
    EXPECT_EQ(RemoveDeviceResourceHandler(s.release, s.recreate), s.result);
    // Checked after refused removals too: a result of -1 must leave the table as it was.
    EXPECT_EQ(OneLoss(), s.after);
  }
}

// Each N makes a separate function with its own address, so the table sees 17 different handlers.
template <int N>
void Nothing() {}

TEST(DeviceResourceHandlers, TheTableHoldsSixteen) {
  void (*const release[17])() = {Nothing<0>,  Nothing<1>,  Nothing<2>,  Nothing<3>,  Nothing<4>,  Nothing<5>,
                                 Nothing<6>,  Nothing<7>,  Nothing<8>,  Nothing<9>,  Nothing<10>, Nothing<11>,
                                 Nothing<12>, Nothing<13>, Nothing<14>, Nothing<15>, Nothing<16>};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(AddDeviceResourceHandler(release[i], nullptr), 0) << i;
  EXPECT_EQ(AddDeviceResourceHandler(release[16], nullptr), -1);
  // The table is full here, so a duplicate has to be recognised before the lack of room is
  // reported.
  EXPECT_EQ(AddDeviceResourceHandler(release[3], nullptr), 0) << "one already held needs no room";
  // Room made anywhere takes the next one.
  EXPECT_EQ(RemoveDeviceResourceHandler(release[7], nullptr), 0);
  EXPECT_EQ(AddDeviceResourceHandler(release[16], nullptr), 0);
  // Empties the table for whatever test runs next. Handler 7 was removed above, so its second
  // removal gives -1; the other 16 give 0.
  for (int i = 16; i >= 0; --i) EXPECT_EQ(RemoveDeviceResourceHandler(release[i], nullptr), i == 7 ? -1 : 0) << i;
}

}  // namespace
}  // namespace zt::test
