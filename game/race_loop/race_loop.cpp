/*
 * Runs races from loading to release. RunRaceLoop nests three loops over RaceCore().loopState: the
 * outer one loads and releases a race, the middle one sets up each start or restart, and the inner
 * one calls RaceFrame. Their conditions rely on the order of the states: kRestart repeats the
 * middle loop, kNextStage drops out to a new load and kLeave ends them all. LoadRace makes the
 * settings before anything else, because the loading pictures and the course's images are chosen
 * from them. An end reported by the window messages breaks off every level.
 */
#include "game/race_loop/race_loop.h"

#include "engine/ZtLib.h"
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/presentation/hud.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/menu_assets.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_drawing.h"
#include "game/presentation/race_sounds.h"
#include "game/presentation/result_screen.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/drivetrain.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_timing.h"
#include "game/race/rival_cars.h"
#include "game/race_loop/race_loop_core.h"
#include "game/race_loop/race_scene.h"

namespace game {

namespace {

const char* const kLoadingBackgrounds[kCourseCount] = {
    "GameData\\Graph\\Load\\Load1.png", "GameData\\Graph\\Load\\Load2.png", "GameData\\Graph\\Load\\Load3.png"};
const char* const kGrandPrixBanners[3] = {"GameData\\Graph\\Load\\Gra_1st.png", "GameData\\Graph\\Load\\Gra_2nd.png",
                                          "GameData\\Graph\\Load\\Gra_Final.png"};

// Each call also processes the window messages, so a loop that waits has to keep calling it.
bool EndReported() { return zt::ProcessWindowMessages() != 0; }

// The start phase and its counters as a freshly loaded race has them.
void ClearRaceSequence() {
  RaceCore().phase = RacePhase::kLoaded;
  PresentationCore().sequence = {};
}

// The handle becomes -1 so that the released number is not used again.
void ReleaseModel(int* handle) {
  zt::MV1ReleaseModel(*handle);
  *handle = -1;
}

// The car's body, tyres and exhaust flame go here; the course release takes
// the shadow and skid-streak models with the course.
void ReleaseRace() {
  CarModels& m = RaceCore().carModels;
  for (int* h : {&m.body, &m.tyreFrontLeft, &m.tyreFrontRight, &m.tyreRearLeft, &m.tyreRearRight, &m.exhaustFlame}) {
    ReleaseModel(h);
  }
  zt::DeleteAllGraphHandles();
  DeleteCourse();
  zt::DeleteAllSoundHandles();
  DeleteHudImages();
  zt::ResetFontHandles();
  zt::DeleteAllGraphHandles();
}

}  // namespace

// Runs from 255 to 0 and back in steps of 2. On the 128th step down, 1 would become -1; it is held
// at 0 and the direction turns, so a full cycle takes 256 frames.
void StepLoadingBlink(LoadingScreen* screen) {
  if (screen->blinkRising == 0) {
    if (screen->blink > 0) screen->blink -= 2;
    if (screen->blink <= 0) {
      screen->blink = 0;
      screen->blinkRising = 1;
    }
  } else {
    if (screen->blink < 255) screen->blink += 2;
    if (screen->blink >= 255) {
      screen->blink = 255;
      screen->blinkRising = 0;
    }
  }
}

void LoadLoadingScreen() {
  LoadingScreen& l = RaceLoopCore().loadingScreen;
  const RaceSettings& s = RaceCore().settings;
  l.blink = 255;
  l.blinkRising = 0;
  l.screenWidth = BaseCore().systemData.screenWidth;
  l.screenHeight = BaseCore().systemData.screenHeight;
  const char* banner = "GameData\\Graph\\Load\\TimeAttack.png";
  const char* caption = "GameData\\Graph\\Load\\NowLoading.png";
  // Tested first, as the demo runs in Time Attack mode and would otherwise get that banner.
  if (s.demo == 1) {
    banner = "GameData\\Graph\\Menu\\VNTL.png";
    caption = "GameData\\Graph\\Load\\DemoPlay.png";
  } else if (s.gameMode == GameMode::kGrandPrix && s.grandPrixStage >= 1 && s.grandPrixStage <= 3) {
    banner = kGrandPrixBanners[s.grandPrixStage - 1];
  }
  l.background = s.course >= 0 && s.course < kCourseCount ? zt::LoadGraphFile(kLoadingBackgrounds[s.course], 1) : -1;
  l.banner = zt::LoadGraphFile(banner, 1);
  l.caption = zt::LoadGraphFile(caption, 1);
}

void DrawLoadingScreen() {
  LoadingScreen& l = RaceLoopCore().loadingScreen;
  const int w = l.screenWidth;
  const int h = l.screenHeight;
  const int b = l.blink;
  zt::DrawGraphStretched(0, 0, w, h, l.background, 0);
  if (RaceCore().settings.demo == 0) {
    zt::DrawGraphRotated(w / 2, h / 2 - 50, 0.7, 0.0, l.banner, 1, 0);
    // Dims the caption alone: the banner is already drawn, and full brightness is set again below
    // for later drawing.
    zt::SetBrightnessRGB(b, b, b);
    zt::DrawGraphRotated(w / 2, h / 2, 1.0, 0.0, l.caption, 1, 0);
  } else {
    zt::DrawGraphRotated(w / 2, h / 2 - 70, 1.0, 0.0, l.banner, 1, 0);
    zt::SetBrightnessRGB(b, b, b);
    zt::DrawGraphRotated(w / 2, h / 2 + 90, 0.7, 0.0, l.caption, 1, 0);
  }
  zt::SetBrightnessRGB(255, 255, 255);
  StepLoadingBlink(&l);
}

void LoadRace(int demo) {
  InitRaceState(demo);
  PresentationCore().raceScreens.frameFade = 0;  // every race fades in from black
  LoadLoadingScreen();
  // Turned on after the loading screen's own pictures, which the first drawn frame needs. The
  // loads below then run as jobs while the loop keeps the screen moving until none are left.
  zt::SetAsyncLoadFlag(1);
  LoadCourse();
  LoadRaceModels();
  LoadHudImages(RaceCore().settings.course);
  LoadRaceSounds();
  while (!EndReported() && zt::GetAsyncLoadJobCount() > 0) {
    zt::SetDrawTarget(zt::kDrawTargetBack);
    zt::ClearDrawTarget(nullptr);
    DrawLoadingScreen();
    zt::PresentFrame();
    UpdateInput();
  }
  // Off again before the set-up, so that LoadBackdrop at the end does not load in the background
  // with nothing waiting for it.
  zt::SetAsyncLoadFlag(0);
  const LoadingScreen& l = RaceLoopCore().loadingScreen;
  zt::DeleteGraphHandle(l.background);
  zt::DeleteGraphHandle(l.banner);
  zt::DeleteGraphHandle(l.caption);
  // The menu sounds are gone for the length of the race; RunRaceLoop loads them again on leaving.
  DeleteMenuSounds();
  SetupCourse();
  InitRaceScene();
  ApplyCarSpec();
  SetupCarModel();
  InitRaceSoundVolumes();
  ClearRaceSequence();
  LoadBackdrop();
}

// Input comes first so that the drivetrain acts on this frame's keys. The timer follows the
// drawing, so DrawRaceFrame sees the timing of the previous frame, and a save request is answered
// last, before the picture is presented.
void RaceFrame() {
  const RaceSettings& s = RaceCore().settings;
  WaitFrame();
  UpdateInput();
  // The demo records nothing: its record slot stays released and only the
  // autopilot drives.
  if (RaceCore().resultScreen.step == ResultStep::kNone) {
    if (s.inputSet == 0 && s.demo == 0) {
      RecordInput(s.raceKeys.data());
    } else if (s.inputSet == 1) {
      RecordInputSecondSet(s.raceKeys.data());
    }
  }
  UpdateDrivetrain();
  if (s.solo == 0) UpdateRivals(RaceCore().runState);
  DrawRaceFrame();
  UpdateRaceTimer();
  UpdateRaceSounds();
  // One raised stepFlag moves the record on by one entry. The index stops at kInputRecordFrames,
  // and while a result step shows it stands still.
  if (RaceCore().resultScreen.step == ResultStep::kNone && BaseCore().inputRecord.index < kInputRecordFrames &&
      BaseCore().inputRecord.stepFlag == 1) {
    ++BaseCore().inputRecord.index;
    BaseCore().inputRecord.stepFlag = 0;
  }
  if (RaceCore().runState == RunState::kRunning && RaceCore().runningFrames < kInputRecordFrames)
    ++RaceCore().runningFrames;
  // SaveRaceRecord sets kSaved, so one request is written once.
  if (s.demo == 0 && RaceCore().recordSave == RecordSave::kRequested && s.watchOnly != 1) SaveRaceRecord();
  zt::PresentFrame();
}

int RunRaceLoop(int demo) {
  if (EndReported() || zt::IsKeyDown(zt::kKeyEscape)) return 0;
  RaceCore().settings.grandPrixStage = 0;
  bool ended = false;
  while (RaceCore().loopState <= RaceLoopState::kNextStage && !ended) {
    LoadRace(demo);
    // The end is stored in ended as well as tested, so the outer loop also stops, but only after
    // ReleaseRace has freed the loaded race.
    while (RaceCore().loopState <= RaceLoopState::kRestart && !(ended = EndReported())) {
      // A restart runs the loaded race again from its first frame.
      if (RaceCore().loopState == RaceLoopState::kRestart) ClearRaceSequence();
      // Without this a restart would keep kRestart and the frame loop below would not run.
      RaceCore().loopState = RaceLoopState::kRacing;
      BaseCore().inputRecord.index = 0;
      InitStartGrid();
      InitCarState();
      SetupCourse();
      StartRaceSequence(RaceCore().settings.demo);
      InitHud();
      // Taken after the set-up, so its duration is not counted; UpdateRaceTimer moves it along
      // until the start.
      RaceCore().timing.raceStartTick = zt::GetTickMilliseconds();
      while (RaceCore().loopState == RaceLoopState::kRacing && !(ended = EndReported())) RaceFrame();
      DeleteResultImages();
    }
    ReleaseRace();
  }
  // When the window's end broke the loops off during a race, the state is still below kLeave and
  // the menu sounds are not loaded again.
  if (RaceCore().loopState >= RaceLoopState::kLeave) {
    LoadMenuSounds();
    RaceCore().resultCode = ResultCode::kNone;
    RaceCore().settings.watchOnly = 0;
    RaceCore().settings.demo = 0;
  }
  return 0;
}

}  // namespace game
