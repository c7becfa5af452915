// The game's shell run whole: WinMain in this process on virtual time, with
// keys pushed and pictures taken at its presents (tests/game/game_harness.h).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ZtLib.h"
#include "engine/base/log.h"
#include "engine/base/system_state.h"
#include "game/base/base_core.h"
#include "game/base/system_data.h"
#include "game/menus/car_select.h"
#include "game/menus/course_select.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/mode_select.h"
#include "game/menus/title_scene.h"
#include "game/presentation/presentation_core.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/startup/game_data.h"
#include "platform/dsound/knobs.h"
#include "platform/input/knobs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"
#include "platform/kernel/path.h"
#include "platform/window/knobs.h"
#include "platform/window/sdl_window.h"
#include "tests/game/game_harness.h"
#include "tests/game/game_lines.h"
#include "tests/test_util.h"

namespace game {
namespace {

using harness::GameRun;
using test::GameLines;

// No case here looks at a picture: the harness keeps none, and the frames
// run without being rasterised or read back.
struct ShellRun : GameRun {
  explicit ShellRun(std::optional<std::vector<uint8_t>> file = std::nullopt) : GameRun(std::move(file)) {
    capturePictures = false;
    drawFrames = false;
  }
};

constexpr plat::WPARAM kConfirmKey = 'X', kCancelKey = 'Z', kViewKey = 'A';

std::vector<uint8_t> FileOf(void (*edit)(SystemData&)) {
  SetDefaultSystemData();
  edit(BaseCore().systemData);
  std::vector<uint8_t> bytes(kSystemDataBytes);
  EncodeSystemData(BaseCore().systemData, bytes.data());
  return bytes;
}

// The defaults with the screen size.
std::vector<uint8_t> SizedFile(int32_t width, int32_t height) {
  SetDefaultSystemData();
  BaseCore().systemData.screenWidth = width;
  BaseCore().systemData.screenHeight = height;
  std::vector<uint8_t> bytes(kSystemDataBytes);
  EncodeSystemData(BaseCore().systemData, bytes.data());
  return bytes;
}

int32_t WordAt(const std::vector<uint8_t>& b, size_t offset) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[offset + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

bool InNotice() { return MenusCore().notice.step >= 1 && MenusCore().notice.step <= 4; }
// The title's own frames (InitTitle has run; the notice's last frame has not).
bool OnTitle() {
  return MenusCore().notice.step == 5 && MenusCore().title.width != 0 &&
         MenusCore().title.state == TitleState::kPressEnter && MenusCore().frame.width == 0;
}
bool ConfirmUp() { return BaseCore().input.counters[5] == 0; }

// Presses confirm whenever a notice page can be skipped.
void SkipNotice(GameRun& run) {
  if ((MenusCore().notice.step == 1 || MenusCore().notice.step == 3) && MenusCore().notice.level >= 20 && ConfirmUp())
    run.Press(kConfirmKey);
}

int TotalPlays() {
  int plays = 0;
  for (const auto& b : plat::knobs::GetSoundBufferStates()) plays += b.plays;
  return plays;
}

TEST(GameShell, WithoutAFileStartsIn800x600WindowAndWritesTheDefaults) {
  ShellRun run;
  int width = 0, height = 0, full = -1;
  run.onPresent = [&](GameRun& r, size_t n) {
    if (n != 1) return;
    plat::RECT rc{};
    plat::GetClientRect(r.Window(), &rc);
    width = rc.right - rc.left;
    height = rc.bottom - rc.top;
    full = zt::IsFullScreenMode();
    r.Close();
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  EXPECT_EQ(full, 0);
  std::vector<uint8_t> file = run.ReadFile("VL_System.dat");
  ASSERT_EQ(file.size(), 564u);
  EXPECT_EQ(WordAt(file, 0), 5940000);
  EXPECT_EQ(WordAt(file, 0x168), 36000003);
  EXPECT_FALSE(run.FileExists("VL_System.dat.new"));
}

// The start writes the block back unless the file already holds it whole:
// a whole file stays the same file, anything else is replaced by a whole one.
TEST(GameShell, StartRewritesTheFileOnlyWhenItWasNotReadWhole) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool replaced;
  };
  std::vector<uint8_t> whole = FileOf([](SystemData& d) { d.timeAttackBest[1][2][3] = 83456; });
  std::vector<uint8_t> shortFile(whole.begin(), whole.begin() + 100);
  for (const Case& c : {Case{"whole", whole, false}, Case{"short", shortFile, true}}) {
    SCOPED_TRACE(c.name);
    ShellRun run(c.file);
    unsigned long before = run.FileIdentity("VL_System.dat");
    run.onPresent = [&](GameRun& r, size_t n) {
      if (n == 1) r.Close();
    };
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.FileIdentity("VL_System.dat") != before, c.replaced);
    std::vector<uint8_t> after = run.ReadFile("VL_System.dat");
    ASSERT_EQ(after.size(), 564u);
    EXPECT_EQ(WordAt(after, 0), c.replaced ? 5940000 : WordAt(whole, 0));
    EXPECT_EQ(after == whole, !c.replaced);
  }
}

// What a run that closes the window at its first frame shows: the game's
// result, the width of the window's client area, and the game's own lines
// on stderr.
struct FirstFrame {
  int result;
  int width;
  std::string err;
};

FirstFrame RunToFirstFrame(GameRun& run) {
  FirstFrame f{-100, 0, ""};
  run.onPresent = [&](GameRun& r, size_t n) {
    if (n != 1) return;
    plat::RECT rc{};
    plat::GetClientRect(r.Window(), &rc);
    f.width = rc.right - rc.left;
    r.Close();
  };
  ::testing::internal::CaptureStderr();
  f.result = run.Run();
  f.err = GameLines(::testing::internal::GetCapturedStderr());
  return f;
}

// A screen size the engine refuses is damage: kept aside, and the game
// starts with the defaults instead of ending at every start. No screen is
// wider or taller than 16384; a size up to that is the player's own and is
// opened as it is.
TEST(GameShell, RefusedScreenSizeIsKeptAsideAndTheGameStarts) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool refused;
  } cases[] = {
      {"564 zero bytes", std::vector<uint8_t>(kSystemDataBytes, 0), true},
      {"100000 x 100000", SizedFile(100000, 100000), true},
      {"20000 x 100", SizedFile(20000, 100), true},
      {"one past the widest", SizedFile(16385, 600), true},
      {"the widest, one row high", SizedFile(16384, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t width = WordAt(c.file, 0x1E0), height = WordAt(c.file, 0x1E4);
    ShellRun run(c.file);
    const FirstFrame f = RunToFirstFrame(run);
    EXPECT_EQ(f.result, 0);
    if (c.refused) {
      EXPECT_EQ(f.err, "VL_System.dat: the screen size " + std::to_string(width) + " x " + std::to_string(height) +
                           " is refused (width and height must be 1 to 16384), kept as VL_System.dat.bad; defaults "
                           "used\n");
      EXPECT_EQ(f.width, 800);
      EXPECT_EQ(run.ReadFile("VL_System.dat.bad"), c.file);
      EXPECT_EQ(WordAt(run.ReadFile("VL_System.dat"), 0x1E0), 800);
    } else {
      EXPECT_EQ(f.err, "");
      EXPECT_EQ(f.width, width);
      EXPECT_FALSE(run.FileExists("VL_System.dat.bad"));
      EXPECT_EQ(run.ReadFile("VL_System.dat"), c.file);
    }
  }
}

// An engine that does not start (here on a 24-bit desktop, which a window
// cannot use) ends the program as every failed start does, with -1 and one
// line that names the screen asked for.
TEST(GameShell, AnEngineThatDoesNotStartEndsWithMinusOneAndOneLine) {
  ShellRun run;
  plat::knobs::SetDesktopMode(1280, 1024, 24);
  const FirstFrame f = RunToFirstFrame(run);
  plat::knobs::SetDesktopMode(0, 0, 0);
  EXPECT_EQ(f.result, -1);
  EXPECT_EQ(f.err, "VANTOREL: the engine did not start (screen 800 x 600 in a window, from VL_System.dat)\n");
}

// A records file the game cannot read is no missing one: the game starts
// with the defaults, says so once, and leaves the file's bytes alone.
TEST(GameShell, UnreadableRecordsFileIsLeftAsItIs) {
  const std::vector<uint8_t> records = FileOf([](SystemData& d) { d.timeAttackBest[0][1][7] = 123456; });
  ShellRun run(records);
  plat::knobs::SetFailingFileRead("CreateFileA", "VL_System.dat", plat::ERROR_ACCESS_DENIED);
  const FirstFrame f = RunToFirstFrame(run);
  plat::knobs::SetFailingFileRead(nullptr, nullptr, 0);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.err,
            "VL_System.dat: the records could not be read (open failed: Access is denied.); this run uses the "
            "defaults and leaves the file as it is, saving nothing to it\n");
  EXPECT_EQ(f.width, 800);
  EXPECT_EQ(run.ReadFile("VL_System.dat"), records);
}

TEST(GameShell, FullScreenWordStartsFullScreenAndIsKept) {
  // A display that offers the game's 800 x 600.
  plat::knobs::SetDesktopMode(800, 600, 32);
  ShellRun run(FileOf([](SystemData& d) { d.fullScreen = 1; }));
  int full = -1;
  run.onPresent = [&](GameRun& r, size_t n) {
    if (n != 1) return;
    full = zt::IsFullScreenMode();
    r.Close();
  };
  EXPECT_EQ(run.Run(), 0);
  plat::knobs::SetDesktopMode(0, 0, 0);
  EXPECT_EQ(full, 1);
  EXPECT_EQ(WordAt(run.ReadFile("VL_System.dat"), 0x1E8), 1);
}

TEST(GameShell, NoticeRunsAboutElevenSecondsThenTheTitle) {
  ShellRun run;
  int firstNotice = -1, firstTitle = -1;
  run.onPresent = [&](GameRun& r, size_t n) {
    if (n == 1) firstNotice = r.VirtualMilliseconds();
    if (OnTitle() && firstTitle < 0) {
      firstTitle = r.VirtualMilliseconds();
      r.Close();
    }
  };
  EXPECT_EQ(run.Run(), 0);
  // Each page: 5 s, then a fade-out of 26 frames.
  EXPECT_GT(firstTitle - firstNotice, 10500);
  EXPECT_LT(firstTitle - firstNotice, 11500);
}

TEST(GameShell, ConfirmOnAYoungPageFadesItOutByFivePerFrame) {
  ShellRun run;
  std::vector<int> levels;
  bool pressed = false;
  run.onPresent = [&](GameRun& r, size_t n) {
    if (n == 20) {
      r.Press(kConfirmKey);
      pressed = true;
    }
    if (pressed && MenusCore().notice.step == 2) levels.push_back(MenusCore().notice.level);
    if (MenusCore().notice.step >= 3) r.Close();
  };
  EXPECT_EQ(run.Run(), 0);
  ASSERT_GE(levels.size(), 3u);
  for (size_t i = 1; i < levels.size(); ++i) EXPECT_EQ(levels[i - 1] - levels[i], 5) << i;
}

TEST(GameShell, ClosingTheWindowOnTheTitleEndsWithoutAMenuFrame) {
  ShellRun run;
  size_t closedAt = 0;
  run.onPresent = [&](GameRun& r, size_t n) {
    SkipNotice(r);
    if (OnTitle() && MenusCore().title.idle == 5 && closedAt == 0) {
      r.Close();
      closedAt = n;
    }
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_GT(closedAt, 0u);
  EXPECT_EQ(run.Presents(), closedAt);  // no frame after the close, no menu frame
}

// The ways to ask for a quit while the engine starts, and what came of one
// (a child process's exit status).
enum class StartQuit {
  kSignalBeforeTheEngineStarts,
  kSignalAsTheStartBegins,
  kSignalAtTheDevicesFirstPicture,
  kCloseAtTheDevicesFirstPicture
};
constexpr int kQuitAsAQuit = 0, kEndedOtherwise = 1, kNotDuringTheStart = 2, kSceneShown = 3, kSaidSomething = 4;

int QuitDuringTheStart(StartQuit quit) {
  ::testing::internal::CaptureStderr();
  ShellRun run;
  bool starting = true;
  bool scene = false;
  run.onPresent = [&](GameRun& r, size_t n) {
    if (InNotice() || OnTitle()) scene = true;
    if (n != 1 || quit == StartQuit::kSignalBeforeTheEngineStarts || quit == StartQuit::kSignalAsTheStartBegins) return;
    // The device's first picture, which its start shows.
    starting = zt::SystemCore().initialising;
    if (quit == StartQuit::kSignalAtTheDevicesFirstPicture)
      raise(SIGTERM);
    else
      r.Close();
  };
  if (quit == StartQuit::kSignalBeforeTheEngineStarts) {
    // As the program's entry does first of all: the signal comes before the
    // game has looked at its data, and waits for the first window.
    plat::TakeQuitSignals();
    raise(SIGTERM);
  } else if (quit == StartQuit::kSignalAsTheStartBegins) {
    // The video start takes the signal from here on, as it does for a
    // program that did not take it at its entry.
    plat::EnsureSdlVideo();
    raise(SIGTERM);
  }
  const int result = run.Run(100);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const bool said = !GameLines(err).empty() || err.find("ZtLib:") != std::string::npos;
  if (result != 0) return kEndedOtherwise;
  if (!starting) return kNotDuringTheStart;
  if (scene) return kSceneShown;
  return said ? kSaidSomething : kQuitAsAQuit;
}

// A quit asked for while the engine starts (a signal, which the platform
// turns into every window's close, or the close button) is the program's
// quit: the start goes on to its end, and the program ends with 0 before the
// notice's first frame, saying nothing. Each case runs in a process of its
// own, as the program does.
TEST(GameShellDeathTest, AQuitDuringTheEngineStartEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (StartQuit quit : {StartQuit::kSignalBeforeTheEngineStarts, StartQuit::kSignalAsTheStartBegins,
                         StartQuit::kSignalAtTheDevicesFirstPicture, StartQuit::kCloseAtTheDevicesFirstPicture}) {
    SCOPED_TRACE(static_cast<int>(quit));
    EXPECT_EXIT(std::exit(QuitDuringTheStart(quit)), ::testing::ExitedWithCode(kQuitAsAQuit), "");
  }
}

TEST(GameShell, GameEndChoiceEndsTheProgram) {
  ShellRun run;
  int engineStartRequests = 0;
  run.onPresent = [&](GameRun& r, size_t) {
    SkipNotice(r);
    if (PresentationCore().menuSounds.request[kEngineStartSound]) ++engineStartRequests;
    if (!ConfirmUp() || BaseCore().input.counters[2] != 0) return;
    if (OnTitle() && MenusCore().title.idle == 3) r.Press(kConfirmKey);
    if (MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0 &&
        MenusCore().title.cursor == 0)
      r.Press(plat::VK_RIGHT);
    if (MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.cursor == 220) r.Press(kConfirmKey);
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(MenusCore().title.choice, TitleChoice::kGameEnd);
  EXPECT_EQ(MenusCore().title.state, TitleState::kDecided);
  EXPECT_EQ(engineStartRequests, 0);
  EXPECT_EQ(MenusCore().frame.width, 0);
  EXPECT_LT(run.Presents(), 400u);
}

TEST(GameShell, IdleTitleRequestsTheDemoAfterExactly1200FramesThenRunsTheDemoRace) {
  ShellRun run;
  int titleFrames = 0, framesAtRequest = -1;
  bool demoRace = false;
  run.onPresent = [&](GameRun& r, size_t) {
    if (framesAtRequest < 0) SkipNotice(r);
    if (OnTitle() && framesAtRequest < 0) {
      ++titleFrames;
      if (MenusCore().title.demoRequest == 1) framesAtRequest = titleFrames;
      // Left and right do not count as touching the title.
      if (titleFrames % 100 == 50) r.Press(titleFrames % 200 == 50 ? plat::VK_LEFT : plat::VK_RIGHT);
    }
    // The demo race begins with the countdown (it has no fly-by).
    if (framesAtRequest > 0 && RaceCore().settings.demo == 1 && RaceCore().phase == RacePhase::kCountdown) {
      demoRace = true;
      r.Close();
    }
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(framesAtRequest, 1200);
  EXPECT_TRUE(demoRace);
}

// Skips the notice and takes "ゲームスタート" on the title, up to the mode page.
void ToMenus(GameRun& r) {
  SkipNotice(r);
  if (!ConfirmUp()) return;
  if (OnTitle() && MenusCore().title.idle == 3) r.Press(kConfirmKey);
  if (MenusCore().title.state == TitleState::kChoiceOpen && MenusCore().title.slide == 0) r.Press(kConfirmKey);
}

// A folder of links to every file under `from`, but `left out`.
void LinkFolder(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& leftOut) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
    const std::filesystem::path relative = std::filesystem::relative(entry.path(), from);
    if (entry.is_directory())
      std::filesystem::create_directories(to / relative);
    else if (relative.generic_string() != leftOut)
      std::filesystem::create_symlink(entry.path(), to / relative);
  }
}

// The data in a plain folder in place of its archive starts the game; a file
// that then fails to load is told once, however often the game asks for it:
// the backdrop, loaded for the title and again for the menus.
TEST(GameShell, AFileThatFailsToLoadIsToldOnce) {
  ShellRun run;
  const std::string graph = run.Folder() + "/GameData/Graph";
  ASSERT_EQ(unlink((graph + ".vntl").c_str()), 0);
  LinkFolder(std::string(ZT_GAME_DIR) + "/GameData/Graph", graph, "Menu/VNTLback.png");
  bool menus = false;
  run.onPresent = [&](GameRun& r, size_t) {
    if (MenusCore().frame.width == 0) {
      ToMenus(r);
      return;
    }
    menus = true;
    r.Close();
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(GameLines(::testing::internal::GetCapturedStderr()),
            "VANTOREL: GameData/Graph/Menu/VNTLback.png did not load (missing or damaged); scripts/run.sh builds "
            "the game's data in build/game and starts the game there\n");
  EXPECT_TRUE(menus);
}

// Loads on the loading threads name their files from the folder the game
// started in: one file is told once, under the name the game gave it.
TEST(GameShell, AFailedLoadIsToldOnceWhateverFormItsNameTakes) {
  TellFailedLoads();
  char folder[1024];
  ASSERT_GT(plat::GetCurrentDirectoryA(sizeof folder, folder), 0u);
  const std::string here = folder;
  ::testing::internal::CaptureStderr();
  zt::ReportLoadFailure("GameData\\Graph\\Race\\HP.png");
  zt::ReportLoadFailure((here + "\\GameData\\Graph\\Race\\HP.png").c_str());
  zt::ReportLoadFailure("GameData\\Sound\\hit.ogg");
  zt::ReportLoadFailure("GameData\\Graph\\Race\\HP.png");
  const std::string err = ::testing::internal::GetCapturedStderr();
  zt::SetLoadFailureHook(nullptr);
  const std::string tail =
      "did not load (missing or damaged); scripts/run.sh builds the game's data in build/game and "
      "starts the game there\n";
  EXPECT_EQ(err, "VANTOREL: GameData/Graph/Race/HP.png " + tail + "VANTOREL: GameData/Sound/hit.ogg " + tail);
}

// The game reads the folder it started in into a buffer of 1,024 bytes. A
// name of 1,023 bytes fills it to the terminator and is read whole: a failed
// load there is told from it. A name one byte longer does not fit: no start
// folder is known, and a load is told by the whole name it was given.
TEST(GameShell, AStartFolderThatFillsTheBufferIsReadWhole) {
  constexpr char kTail[] =
      " did not load (missing or damaged); scripts/run.sh builds the game's data in build/game and starts the game "
      "there\n";
  for (size_t length : {size_t{1023}, size_t{1024}}) {
    SCOPED_TRACE(length);
    zt::test::ScratchCurrentDir scratch("zt_start_folder");
    ASSERT_TRUE(scratch.entered());
    // Nested folders until the name as the game reads it is `length` bytes
    // (each part adds its name and a separator).
    std::string folder = scratch.windows();
    ASSERT_LT(folder.size() + 2, length);
    while (folder.size() < length) {
      const size_t left = length - folder.size();
      const std::string part(left > 201 ? 150 : left - 1, 'd');
      ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
      ASSERT_EQ(chdir(part.c_str()), 0);
      folder += "\\" + part;
    }
    plat::FlushPathCache();
    std::vector<char> probe(4096);
    ASSERT_EQ(plat::GetCurrentDirectoryA(static_cast<plat::DWORD>(probe.size()), probe.data()), length);
    ASSERT_EQ(folder, probe.data());
    // Into the game's size of buffer: the length when the name and its
    // terminator fit, else the size needed, terminator included.
    char buffer[1024];
    EXPECT_EQ(plat::GetCurrentDirectoryA(sizeof buffer, buffer), length < sizeof buffer ? length : length + 1);

    TellFailedLoads();
    const std::string whole = folder + "\\GameData\\Graph\\Race\\HP.png";
    ::testing::internal::CaptureStderr();
    zt::ReportLoadFailure(whole.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    zt::SetLoadFailureHook(nullptr);
    std::string told = "GameData/Graph/Race/HP.png";
    if (length > 1023) {
      told = whole;
      std::replace(told.begin(), told.end(), '\\', '/');
    }
    EXPECT_EQ(err, "VANTOREL: " + told + kTail);
  }
}

TEST(GameShell, ModePageSlidesInThenMovesTheSelectorAndOpensTheCarPage) {
  ShellRun run;
  int menuFrames = 0, slideDoneAt = -1, selectorFrames = 0, stage = 0;
  bool ignoredDuringSlide = false;
  run.onPresent = [&](GameRun& r, size_t) {
    if (MenusCore().frame.width == 0) {
      ToMenus(r);
      return;
    }
    ++menuFrames;
    if (menuFrames == 2) r.Press(plat::VK_RIGHT);  // during the slide-in: ignored
    if (menuFrames == 4) ignoredDuringSlide = RaceCore().selection.gameMode == GameMode::kGrandPrix;
    if (slideDoneAt < 0 && MenusCore().modePage.slide == 0) slideDoneAt = menuFrames;
    if (stage == 0 && slideDoneAt > 0 && menuFrames == slideDoneAt + 1) {
      r.Press(plat::VK_RIGHT);
      stage = 1;
    } else if (stage == 1 && RaceCore().selection.gameMode == GameMode::kTimeAttack) {
      if (MenusCore().modePage.selector != 0) ++selectorFrames;  // frames in which the box moved
      if (MenusCore().modePage.selector == -400) {
        stage = 2;
        r.Press(plat::VK_LEFT);
      }
    } else if (stage == 2 && MenusCore().modePage.selector == 0 && ConfirmUp()) {
      r.Press(kConfirmKey);
      stage = 3;
    } else if (stage == 3 && MenusCore().frame.page == MenuPage::kCar) {
      r.Close();
    }
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_TRUE(ignoredDuringSlide);
  EXPECT_EQ(slideDoneAt, 15);
  EXPECT_EQ(selectorFrames, 8);  // 400 pixels in steps of 50
  EXPECT_EQ(MenusCore().frame.page, MenuPage::kCar);
  EXPECT_EQ(RaceCore().selection.gameMode, GameMode::kGrandPrix);
}

TEST(GameShell, CarPageTakesThreeRightPressesToTheSecondPageAndShowsTheStoredTime) {
  // Grand Prix, NORMAL, car 1 (GT-R): 83,456 ms.
  ShellRun run(FileOf([](SystemData& d) { d.grandPrixBest[0][1] = 83456; }));
  std::vector<int> cars, counters, plays;
  int shown[4] = {-1, -1, -1, -1};
  int stage = 0, wait = 0;
  run.onPresent = [&](GameRun& r, size_t) {
    if (MenusCore().frame.width == 0) {
      ToMenus(r);
      return;
    }
    if (wait > 0) {
      --wait;
      return;
    }
    if (MenusCore().frame.page == MenuPage::kMode && MenusCore().modePage.slide == 0 && ConfirmUp() && stage == 0) {
      r.Press(kConfirmKey);
      stage = 1;
      wait = 2;
      return;
    }
    if (MenusCore().frame.page != MenuPage::kCar || MenusCore().carPage.slide != 0) return;
    if (stage == 1) {
      std::memcpy(shown, MenusCore().carPage.bestTime[1], sizeof shown);
      stage = 2;
    }
    if (stage >= 2 && stage < 7) {
      if (stage > 2) {
        cars.push_back(RaceCore().selection.car);
        counters.push_back(MenusCore().carPage.pageCounter);
        plays.push_back(TotalPlays());
      } else {
        plays.push_back(TotalPlays());
      }
      if (stage < 6) r.Press(plat::VK_RIGHT);
      ++stage;
      wait = 1;
    } else if (stage == 7) {
      r.Close();
    }
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(shown[0], 0);
  EXPECT_EQ(shown[1], 1);
  EXPECT_EQ(shown[2], 23);
  EXPECT_EQ(shown[3], 456);
  // From car 1: right to car 2 (a select sound), then two silent presses,
  // then the second page with car 3.
  EXPECT_EQ(cars, (std::vector<int>{2, 2, 2, 3}));
  EXPECT_EQ(counters, (std::vector<int>{0, 1, 2, 3}));
  ASSERT_EQ(plays.size(), 5u);
  EXPECT_EQ(plays[1] - plays[0], 1);
  EXPECT_EQ(plays[2] - plays[1], 0);
  EXPECT_EQ(plays[3] - plays[2], 0);
}

TEST(GameShell, CoursePageMusicFollowsTheCourseUntilChangedAndCancelResetsIt) {
  ShellRun run;
  std::vector<int> bgm;
  int stage = 0, wait = 0;
  run.onPresent = [&](GameRun& r, size_t) {
    if (MenusCore().frame.width == 0) {
      ToMenus(r);
      return;
    }
    if (wait > 0) {
      --wait;
      return;
    }
    auto press = [&](plat::WPARAM key) {
      r.Press(key);
      wait = 2;
      ++stage;
    };
    switch (stage) {
      // clang-format off
      case 0: if (MenusCore().modePage.slide == 0) press(plat::VK_RIGHT); break;          // Time Attack
      case 1: press(kConfirmKey); break;                                         // course page
      case 2: if (MenusCore().coursePage.slide == 0) { bgm.push_back(RaceCore().selection.bgm); press(plat::VK_RIGHT); } break;
      case 3: bgm.push_back(RaceCore().selection.bgm); press(plat::VK_RIGHT); break;  // Expert
      case 4: bgm.push_back(RaceCore().selection.bgm); press(kViewKey); break;        // music changed
      case 5: bgm.push_back(RaceCore().selection.bgm); press(kViewKey); break;
      case 6: bgm.push_back(RaceCore().selection.bgm); press(plat::VK_LEFT); break;   // no longer follows
      case 7: bgm.push_back(RaceCore().selection.bgm); press(kCancelKey); break;      // back to the mode page
      case 8: if (MenusCore().frame.page == MenuPage::kMode && MenusCore().modePage.slide == 0) press(kConfirmKey); break;  // Time Attack again
      case 9: if (MenusCore().coursePage.slide == 0) { bgm.push_back(RaceCore().selection.bgm); ++stage; } break;
      // clang-format on
      default: r.Close(); break;
    }
  };
  EXPECT_EQ(run.Run(), 0);
  // Beginner 1, Advanced 2, Expert 3; then 4 ("♪04"), 0 ("♪00 NO BGM"), 0
  // kept on Advanced; after cancel the course's own music again.
  EXPECT_EQ(bgm, (std::vector<int>{1, 2, 3, 4, 0, 0, 1}));
  EXPECT_EQ(RaceCore().selection.course, 0);
}

TEST(GameShell, HelpLineTakes1121FramesAPass) {
  ShellRun run;
  std::vector<int> starts;
  int menuFrames = 0;
  run.onPresent = [&](GameRun& r, size_t) {
    if (MenusCore().frame.width == 0) {
      ToMenus(r);
      return;
    }
    ++menuFrames;
    if (PresentationCore().backdrop.helpX == 798) starts.push_back(menuFrames);  // drawn at x = 800
    if (starts.size() == 2) r.Close();
  };
  EXPECT_EQ(run.Run(), 0);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], 2);  // the first pass begins off screen at -2000
  EXPECT_EQ(starts[1] - starts[0], 1121);
}

// A start request runs the race (its fly-by begins; closing the window leaves
// it); Escape held when the menus hand over skips the race and ends the
// program before the opening notice.
void RunToStartRequest(bool holdEscape, int* noticeFramesAfterStart, int* flyByFrames) {
  ShellRun run;
  int stage = 0;
  run.onPresent = [&](GameRun& r, size_t) {
    if (stage == 0 && MenusCore().frame.width == 0) {
      ToMenus(r);
      return;
    }
    if (stage == 0) stage = 1;
    if (stage == 1 && MenusCore().frame.page == MenuPage::kMode && MenusCore().modePage.slide == 0 && ConfirmUp()) {
      r.Press(kConfirmKey);
      stage = 2;
    } else if (stage == 2 && MenusCore().frame.page == MenuPage::kCar && MenusCore().carPage.slide == 0 &&
               ConfirmUp()) {
      r.Press(kConfirmKey);
      stage = 3;
    } else if (stage == 3 && MenusCore().frame.startRequest == 1) {
      if (holdEscape) r.Hold(plat::VK_ESCAPE);
      stage = 4;
    } else if (stage == 4 && RaceCore().phase == RacePhase::kOpening) {
      if (++*flyByFrames == 10) r.Close();
    } else if (stage == 4 && InNotice()) {
      ++*noticeFramesAfterStart;
      r.Close();
    }
  };
  EXPECT_EQ(run.Run(), 0);
  EXPECT_EQ(stage, 4);
}

TEST(GameShell, StartRequestRunsTheRace) {
  int noticeFrames = 0, flyByFrames = 0;
  RunToStartRequest(false, &noticeFrames, &flyByFrames);
  EXPECT_EQ(noticeFrames, 0);
  EXPECT_EQ(flyByFrames, 10);
  EXPECT_EQ(RaceCore().settings.grandPrixStage, 1);
  EXPECT_EQ(RaceCore().settings.course, 0);
}

TEST(GameShell, EscapeHeldWhenTheRaceLoopStartsEndsTheProgram) {
  int noticeFrames = 0, flyByFrames = 0;
  RunToStartRequest(true, &noticeFrames, &flyByFrames);
  EXPECT_EQ(noticeFrames, 0);
  EXPECT_EQ(flyByFrames, 0);
}

TEST(GameShell, EscapeHeldAtTheStartEndsTheProgramBeforeTheNotice) {
  ShellRun run;
  int noticeFrames = 0;
  run.onPresent = [&](GameRun&, size_t) {
    if (MenusCore().notice.step != 0) ++noticeFrames;
  };
  plat::knobs::SetKeyHeld(plat::VK_ESCAPE, true);
  int result = run.Run();
  plat::knobs::SetKeyHeld(plat::VK_ESCAPE, false);
  EXPECT_EQ(result, 0);
  // The engine's own start shows cleared frames; the game shows none.
  EXPECT_EQ(noticeFrames, 0);
  EXPECT_EQ(MenusCore().notice.step, 0);
  // The start wrote the records as ever.
  EXPECT_EQ(run.ReadFile("VL_System.dat").size(), 564u);
}

}  // namespace
}  // namespace game
