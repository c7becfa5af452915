#include "game/startup/program_entry.h"

#include <cstdio>

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "game/menus/menu_frame.h"
#include "game/menus/menus_core.h"
#include "game/menus/title_scene.h"
#include "game/race/race_core.h"
#include "game/race_loop/race_loop.h"
#include "game/startup/game_data.h"

namespace game {

namespace {

constexpr int kIconResource = 108;
constexpr int kMinimumShaderLevel = zt::kShaderModel2;

int EndGame() {
  // A save that failed after a race gets one more chance before the records are lost.
  if (IsSystemDataUnsaved()) SaveSystemData();
  zt::EndEngine();
  return 0;
}

}  // namespace

int WinMain(plat::HINSTANCE, plat::HINSTANCE, char*, int) {
  zt::SetArchiveFileExtension(kArchiveExtension);
  // A broken install would run as a black, silent screen: it ends here with
  // one line instead, before a window or a records file is made.
  if (CheckGameData() != 0) return -1;
  TellFailedLoads();
  LoadSystemData();
  // Written back at once, so that after a start the file always exists and
  // is whole. A file read whole already holds these very bytes: rewriting it
  // would only cost the start a wait for the disk. A file this run leaves
  // alone is not written at all.
  if (!SystemDataReadWhole() && !SystemDataLeftAlone()) SaveSystemData();
  const SystemData& d = BaseCore().systemData;
  if (d.fullScreen == kWindowedScreen) zt::ChangeWindowMode(1);
  zt::SetWindowTitle("VANTOREL");
  zt::SetWindowIcon(kIconResource);
  zt::SetLogFileOutput(0);
  // The log is off, so a start that fails says why on the terminal, where
  // a player who started the program looks.
  if (zt::SetScreenMode(d.screenWidth, d.screenHeight, 16, 60) != 0) {
    std::fprintf(stderr, "VANTOREL: the screen size %d x %d in %s is refused (width and height must be 1 to %d)\n",
                 static_cast<int>(d.screenWidth), static_cast<int>(d.screenHeight), kSystemDataFile,
                 zt::kMaxScreenSize);
    return -1;
  }
  if (d.fullScreen == kWindowedScreen) zt::SetWindowResizable(1, 1);
  // A desktop of no size: no display opens here (none is named, or it
  // refused the program), and the window layer has said why in its one line.
  // The engine's start would fail at its window after it.
  if (int desktopWidth = 0; zt::GetDesktopScreenInfo(&desktopWidth, nullptr, nullptr) == 0 && desktopWidth <= 0)
    return -1;
  if (zt::InitEngine() < 0) {
    std::fprintf(stderr, "VANTOREL: the engine did not start (screen %d x %d %s, from %s)\n",
                 static_cast<int>(d.screenWidth), static_cast<int>(d.screenHeight),
                 d.fullScreen == kWindowedScreen ? "in a window" : "full screen", kSystemDataFile);
    return -1;
  }
  if (int level = zt::GetShaderModelLevel(); level < kMinimumShaderLevel) {
    std::fprintf(stderr, "VANTOREL: the graphics device offers shader level %d; %d is needed\n", level,
                 kMinimumShaderLevel);
    zt::EndEngine();
    return -1;
  }

  for (;;) {
    if (zt::ProcessWindowMessages() != 0) break;
    if (zt::IsKeyDown(zt::kKeyEscape)) break;
    RunTitle();
    zt::DeleteAllGraphHandles();
    zt::DeleteAllMaskHandles();
    zt::ResetFontHandles();
    if (MenusCore().title.choice == TitleChoice::kGameEnd && MenusCore().title.state == TitleState::kDecided) break;
    LoadBackdrop();
    InitMainMenu();
    while (MenusCore().title.choice == TitleChoice::kGameStart) {
      if (zt::ProcessWindowMessages() != 0) break;
      MainMenuFrame();
      WaitFrame();
      if (MenusCore().frame.startRequest) break;
    }
    EndMainMenu();
    RaceCore().loopState = RaceLoopState::kRacing;
    RunRaceLoop(MenusCore().title.demoRequest);
    InitTitle();
    if (zt::ProcessWindowMessages() != 0) break;
  }
  return EndGame();
}

}  // namespace game
