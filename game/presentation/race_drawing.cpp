/*
 * Composes a race frame in an off-screen screen, then copies it to the back screen at the fade
 * brightness. DrawRaceFrame picks the draw target and DrawRace3D draws into it; with bloom on that
 * target is bloom A, and DrawBloom carries the picture over to the frame screen. The overlay goes
 * on after that, so it never glows. Drawing also moves the race on: the camera, the countdown, the
 * result sequences and the fade step here, so one call must mean one frame.
 */
#include "game/presentation/race_drawing.h"

#include <algorithm>

#include "game/base/base_core.h"
#include "game/presentation/count_logos.h"
#include "game/presentation/hud.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/result_screen.h"
#include "game/race/car_catalogue.h"
#include "game/race/car_placement.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_vectors.h"
#include "game/race/rival_cars.h"

namespace game {

namespace {

// The bloom pass.
constexpr int kBloomThreshold = 230;  // only what is nearly white glows
// Sizes screens C and D and also drives the down-scale filter, so the two stay in step. At an
// eighth of the size, a blur width of 16 covers about 128 full-size pixels.
constexpr int kBloomScaleDown = 8;
constexpr int kBloomBlurWidth = 16;
constexpr int kBloomBlurStrength = 900;  // hundredths

int FrameScreen() { return RaceCore().courseModels.raceScreens[kRaceScreenCount - 1]; }

// Lets DrawRace3D draw the tyres in two passes: hidden (0) while the whole tyre models draw, shown
// (1) before that frame is drawn by itself.
void ShowTyreLastFrame(int visible) {
  const CarModels& m = RaceCore().carModels;
  for (int t : {m.tyreFrontLeft, m.tyreFrontRight, m.tyreRearLeft, m.tyreRearRight}) {
    zt::MV1ShowFrame(t, kTyreDrawnLastFrame, visible);
  }
}

}  // namespace

void DrawRace3D() {
  const int course = RaceCore().courseModels.course;
  const float farClip = PresentationCore().camera.farClip;
  const CarModels& m = RaceCore().carModels;
  UpdateRaceCamera(RaceCore().phase);
  zt::MV1RenderModel(RaceCore().courseModels.sky);
  // The lit frames drawn apart stay hidden while the whole course draws.
  zt::MV1ShowFrame(course, kAfterCourseFrame, 0);
  zt::MV1ShowFrame(course, kAfterCarsSecondFrame, 0);
  zt::MV1ShowFrame(course, kAfterCarsFirstFrame, 0);
  // Drawn alone with the far clip halved, for example 5000 instead of 10000, then hidden so that
  // the whole-course draw does not draw it again at full range.
  zt::MV1ShowFrame(course, kHalfRangeFrame, 1);
  zt::SetCameraClipRange(2.0f, farClip * 0.5f);
  zt::MV1RenderFrame(course, kHalfRangeFrame);
  zt::SetCameraClipRange(2.0f, farClip);
  zt::MV1ShowFrame(course, kHalfRangeFrame, 0);
  zt::MV1RenderModel(course);
  zt::MV1ShowFrame(course, kAfterCourseFrame, 1);
  zt::MV1RenderFrame(course, kAfterCourseFrame);

  UpdateBrakeGlow();
  DrawCarShadowAndTrail(1);
  PlaceSkidStreaks();
  DrawCarShadowAndTrail(0);
  // Read after UpdateRaceCamera, so the rivals are drawn for this frame's eye.
  if (RaceCore().settings.solo == 0)
    DrawRivals(PresentationCore().camera.eye.x, PresentationCore().camera.eye.y, PresentationCore().camera.eye.z);

  zt::MV1RenderModel(m.body);
  ShowTyreLastFrame(0);
  for (int t : {m.tyreFrontLeft, m.tyreFrontRight, m.tyreRearLeft, m.tyreRearRight}) zt::MV1RenderModel(t);
  // Hidden since the start of the course draw; shown again now, they draw once, after the rivals
  // and the player's car.
  zt::MV1ShowFrame(course, kAfterCarsFirstFrame, 1);
  zt::MV1ShowFrame(course, kAfterCarsSecondFrame, 1);
  zt::MV1RenderFrame(course, kAfterCarsFirstFrame);
  zt::MV1RenderFrame(course, kAfterCarsSecondFrame);
  ShowTyreLastFrame(1);
  for (int t : {m.tyreFrontLeft, m.tyreFrontRight, m.tyreRearLeft, m.tyreRearRight}) {
    zt::MV1RenderFrame(t, kTyreDrawnLastFrame);
  }
}

// The divisions drop the remainder: 1366 x 768 gives C and D of 170 x 96. Old handles are
// overwritten, so they must be released before a second call.
void MakeBloomScreens(int width, int height) {
  RaceScreens& r = PresentationCore().raceScreens;
  r.bloomA = zt::MakeDrawableGraph(width, height, 0);
  r.bloomB = zt::MakeDrawableGraph(width, height, 0);
  r.bloomC = zt::MakeDrawableGraph(width / kBloomScaleDown, height / kBloomScaleDown, 0);
  r.bloomD = zt::MakeDrawableGraph(width / kBloomScaleDown, height / kBloomScaleDown, 0);
}

// Expects the finished 3D scene in A. The glow runs A to B (dark parts blacked out), B to C
// (shrunk), C to D (blurred).
void DrawBloom(int target, int width, int height) {
  const RaceScreens& r = PresentationCore().raceScreens;
  zt::FilterGraphToGraph(r.bloomA, r.bloomB, zt::kFilterBrightClip, zt::kBrightClipDarker, kBloomThreshold, 1,
                         zt::PackScreenColor(0, 0, 0), 255);
  zt::FilterGraphToGraph(r.bloomB, r.bloomC, zt::kFilterDownScale, kBloomScaleDown);
  zt::FilterGraphToGraph(r.bloomC, r.bloomD, zt::kFilterGauss, kBloomBlurWidth, kBloomBlurStrength);
  zt::SetDrawTarget(target);
  zt::DrawGraphStretched(0, 0, width, height, r.bloomA, 0);
  // Smooths the eightfold enlargement of D, which would otherwise show as blocks.
  zt::SetDrawFilterMode(zt::kDrawFilterBilinear);
  zt::SetBlendModeAndParam(zt::kBlendModeAdd, 255);
  // One additive pass at 255 adds the glow once at most, so a second doubles it: a glow of 40 adds
  // 80, and sums stop at 255.
  zt::DrawGraphStretched(0, 0, width, height, r.bloomD, 0);
  zt::DrawGraphStretched(0, 0, width, height, r.bloomD, 0);
  zt::SetBlendModeAndParam(zt::kBlendModeNone, 255);
  zt::SetDrawFilterMode(zt::kDrawFilterPoint);
}

void DrawRaceOverlay() {
  const RaceSettings& s = RaceCore().settings;
  CarState& car = RaceCore().car;
  const int w = PresentationCore().hud.screenWidth, h = PresentationCore().hud.screenHeight;
  zt::SetDrawFilterMode(zt::kDrawFilterBilinear);
  if (s.demo == 0) {
    if (RaceCore().phase >= RacePhase::kOpening && RaceCore().resultScreen.step == ResultStep::kNone) {
      // With a result the map, gear, speed and lap times go, while DrawHud stays until the result
      // screen opens.
      if (RaceCore().resultCode == ResultCode::kNone)
        DrawMinimap(car.position.x, car.position.z, car.travelYaw, s.course);
      DrawHud(RaceCore().resultCode, static_cast<int>(car.fuel), static_cast<int>(car.tyreLife));
      if (RaceCore().resultCode == ResultCode::kNone) {
        DrawGearSpeedLaps(car.gear, static_cast<float>(car.displaySpeed));
        if (s.watchOnly != 1) DrawLapTimes(s.gameMode, car.lap);
      }
    }
    if (s.watchOnly != 1) RunGameOverSequence(RaceCore().endKind, s.gameMode);
    // Both sequences step the same resultScreen.step, so a race that has an end kind must not run
    // the result sequence too.
    if (RaceCore().endKind == EndKind::kNone) {
      RunResultSequence(s.gameMode, RaceCore().resultCode);
      if (RaceCore().runState == RunState::kRunning) {
        DrawExtensionLogo(w, h, car.checkpointLogo, car.lapCrossed);
        // The current lap counts as still to go: in a 3-lap race, lap 1 gives 3 and lap 3 gives 1.
        DrawLapsToGoLogo(w, h, RaceCore().lapCount - car.lap + 1);
        DrawPitLogo(w, h, BaseCore().frameClock.frameIndex, car.pitState);
      }
    }
    // The mark of a race whose keys are being recorded.
    if (BaseCore().inputRecord.recordedFlag == 1) zt::DrawRectangleFilled(0, 0, 10, 10, zt::PackScreenColor(255, 0, 0));
  } else {
    DrawDemoOverlay();
  }
  // Outside the branch because the demo needs its start too, and before the logos so that they
  // show this frame's count.
  UpdateCountdown();
  if (s.demo == 0) DrawCountdownLogos(w, h, PresentationCore().sequence.countdownFrames);
  zt::SetDrawFilterMode(zt::kDrawFilterPoint);
}

void DrawRaceFrame() {
  const RaceSettings& s = RaceCore().settings;
  RaceScreens& r = PresentationCore().raceScreens;
  zt::MV1SetModelPosition(RaceCore().courseModels.sky, PresentationCore().camera.eye);
  zt::SetDrawTarget(s.bloomEnabled == 1 ? r.bloomA : FrameScreen());
  zt::ClearDrawTarget(nullptr);
  DrawRace3D();
  // Both branches leave the frame screen as the draw target, which the overlay relies on.
  if (s.bloomEnabled == 1) {
    DrawBloom(FrameScreen(), s.screenWidth, s.screenHeight);
  } else {
    zt::SetDrawTarget(FrameScreen());
  }
  DrawRaceOverlay();

  zt::SetDrawTarget(zt::kDrawTargetBack);
  zt::ClearDrawTarget(nullptr);
  // The stored fade overshoots: steps of 10 from 0 go from 250 to 260, and the demo's fall of 3
  // has no floor, so it runs below 0.
  int fade = std::clamp(r.frameFade, 0, 255);
  zt::SetBrightnessRGB(fade, fade, fade);
  zt::DrawGraphRotated(s.screenWidth / 2, s.screenHeight / 2, 1.0, 0.0, FrameScreen(), 1, 0);
  // Brightness affects later drawing too; left dimmed, it would darken the next frame's scene a
  // second time.
  zt::SetBrightnessRGB(255, 255, 255);

  // The race fades in before the start, and out after the game over and at
  // the end of the demo.
  if (r.frameFade < 255 && RaceCore().runState == RunState::kBeforeStart) r.frameFade += 10;
  // Falling by 1 from 260, the picture is black near game-over frame 500, before the sequence ends
  // at 600.
  if (RaceCore().resultScreen.gameOverFrames > 240 && r.frameFade > 0) r.frameFade -= 1;
  if (s.demo == 1 && RaceCore().resultCode == ResultCode::kNoRecord) r.frameFade -= 3;
}

}  // namespace game
