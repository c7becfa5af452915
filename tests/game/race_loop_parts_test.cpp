// The start sequence, camera, meter needle, car placement, fuel and tyre
// wear and the exhaust flame, frame by frame on synthetic car states, against
// the frame counts and values the race is designed around.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/presentation/hud.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_drawing.h"
#include "game/presentation/race_sounds.h"
#include "game/race/car_catalogue.h"
#include "game/race/car_placement.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race_loop/race_loop.h"

namespace game {
namespace {

constexpr double kPi = std::numbers::pi;

// A car of the catalogue standing at the origin facing +Z, nothing loaded.
void FreshCar(int car) {
  // Old settings go first, and SetCarSpec has to run before halfTrack is taken from carSpec below.
  RaceCore().settings = {};
  RaceCore().settings.raceKeys = kRaceKeys;
  RaceCore().settings.solo = 1;
  RaceCore().settings.car = car;
  SetCarSpec(car);
  RaceCore().car = {};
  CarState& c = RaceCore().car;
  c.direction = c.bodyDirection = {0, 0, 1};
  // Facing +Z, left is -X and right is +X; the signs of the camera and wheel positions expected in
  // the tests rest on this.
  c.leftVector = c.bodyLeft = {-1, 0, 0};
  c.rightVector = c.bodyRight = {1, 0, 0};
  c.leftQuarterTurn = zt::MakeRotationYMatrix(static_cast<float>(-kPi / 2));
  c.rightQuarterTurn = zt::MakeRotationYMatrix(static_cast<float>(kPi / 2));
  // For car 0 this comes to the 42.2 that the placement test expects.
  c.halfTrack = RaceCore().carSpec.halfTrack + 2.0;
  c.gear = 1;
  c.fuel = c.tyreLife = 100.0f;
  c.smokeFade = 1.0f;
  RaceCore().carModels = {-1, -1, -1, -1, -1, -1, -1, {-1, -1, -1, -1}, -1, {-1, -1}};
  // Key counters and recorded input are shared by all tests, so a key left down by an earlier one
  // would act here too.
  BaseCore().input = {};
  ClearInputRecord();
  RaceCore().phase = RacePhase::kNone;
  RaceCore().runState = RunState::kBeforeStart;
  RaceCore().endKind = EndKind::kNone;
  RaceCore().resultCode = ResultCode::kNone;
  // Only the sequence part of the presentation state is reset. Tests that depend on the cameras,
  // the needle or the exhaust flame set those up themselves.
  PresentationCore().sequence = {};
}

// The race camera as the scene setup leaves it before a start.
void SceneCamera() {
  // Needs FreshCar first, because eyeAhead comes from the car's front axle: 66 + 40 = 106 for car
  // 0. A finishStep of -1 means the finish orbit has not begun.
  RaceCamera& cam = PresentationCore().camera;
  cam = {};
  cam.view = CameraView::kChase;
  cam.targetAhead = 150;
  cam.targetHeight = 28;
  cam.eyeAhead = RaceCore().carSpec.frontAxle + 40;
  cam.eyeHeight = 29.5;
  cam.finishStep = -1;
  cam.farClip = 48000;
}

// ------------------------------------------------------------- start sequence

struct CountdownCase {
  const char* name;
  int course, demo;
  int countdownFrom;  // the frame whose countdown frame count is 1
  int goAt;           // the frame that sets phase 4
};

// After a fly-by of N frames the count reads 1 on frame N + 1 and GO follows 240 frames later: 720
// gives 721 and 961, 300 gives 301 and 541, and the demo with no fly-by gives 1 and 241.
TEST(RaceStart, FlyByAndCountdownLengths) {
  const CountdownCase cases[] = {
      {"beginner: 720 fly-by frames", 0, 0, 721, 961},
      {"advanced: 300", 1, 0, 301, 541},
      {"expert: 300", 2, 0, 301, 541},
      {"demo: no fly-by", 1, 1, 1, 241},
  };
  for (const CountdownCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCar(0);
    RaceCore().settings.course = c.course;
    RaceCore().settings.demo = c.demo;
    StartRaceSequence(c.demo);
    EXPECT_EQ(RaceCore().phase, c.demo ? RacePhase::kCountdown : RacePhase::kOpening);
    int firstCountdown = 0, go = 0, countRequests = 0, goRequests = 0, lastCount = 0;
    // 1400 frames outlast the longest case: counting from 721, the beginner course gets to its 600
    // on frame 1320.
    for (int frame = 1; frame <= 1400; ++frame) {
      UpdateCountdown();
      if (PresentationCore().sequence.countdownFrames == 1 && firstCountdown == 0) firstCountdown = frame;
      if (RaceCore().phase == RacePhase::kGo && go == 0) go = frame;
      if (PresentationCore().sequence.countSoundRequest == 1) {
        ++countRequests;
        lastCount = PresentationCore().sequence.countdownFrames;
      }
      goRequests += PresentationCore().sequence.goSoundRequest;
      // The test takes the place of whatever consumes the requests. Left standing, a single
      // request would be counted again on every later frame.
      PresentationCore().sequence.countSoundRequest = PresentationCore().sequence.goSoundRequest = 0;
      if (RaceCore().phase == RacePhase::kGo)
        RaceCore().phase = RacePhase::kRacing;  // the drivetrain's step at the next frame
    }
    EXPECT_EQ(firstCountdown, c.countdownFrom);
    EXPECT_EQ(go, c.goAt);
    // Both end frames count: 961 - 721 + 1 = 241.
    EXPECT_EQ(go - firstCountdown + 1, 241);
    // 59 requests with the last at count 59 fit one request a frame on counts 1 to 59.
    EXPECT_EQ(countRequests, 59);
    EXPECT_EQ(lastCount, 59);
    EXPECT_EQ(goRequests, 1);
    EXPECT_EQ(PresentationCore().sequence.countdownFrames, 600);  // held there
  }
}

TEST(RaceStart, GoIsRepeatedUntilTheCarStartsAndNothingCountsBeforeTheSequence) {
  FreshCar(0);
  RaceCore().phase = RacePhase::kLoaded;
  // A leftover count must be cleared, not continued, while the race is merely loaded, and the
  // phase must stay as it is.
  PresentationCore().sequence.countdownFrames = 17;
  UpdateCountdown();
  EXPECT_EQ(PresentationCore().sequence.countdownFrames, 0);
  EXPECT_EQ(RaceCore().phase, RacePhase::kLoaded);

  RaceCore().phase = RacePhase::kCountdown;
  // One update takes the count from 240 to 241, where GO is due.
  PresentationCore().sequence.countdownFrames = 240;
  UpdateCountdown();
  EXPECT_EQ(RaceCore().phase, RacePhase::kGo);
  PresentationCore().sequence.goSoundRequest = 0;
  UpdateCountdown();  // nobody moved the phase on: GO again
  EXPECT_EQ(RaceCore().phase, RacePhase::kGo);
  EXPECT_EQ(PresentationCore().sequence.goSoundRequest, 1);
}

// ------------------------------------------------------------- opening camera

TEST(RaceCamera, BeginnerFlyBySweepsInFromTheLeftThenDropsBehind) {
  FreshCar(0);
  StartRaceSequence(0);
  const zt::Vector3 p{0, 0, 0};
  // The side offset is multiplied by the left vector, so -199.5 along (-1, 0, 0) lands at x =
  // +199.5. The last argument is the car's tail reach, negative because it lies behind the origin.
  UpdateOpeningCamera(0, p, RaceCore().car.leftVector, RaceCore().car.bodyDirection, -69.0f);
  // One frame: side -199.5 (on the left, +X is right), 199 ahead, 60 up.
  EXPECT_FLOAT_EQ(PresentationCore().openingCamera.eye.x, 199.5f);
  EXPECT_FLOAT_EQ(PresentationCore().openingCamera.eye.y, 60.0f);
  EXPECT_FLOAT_EQ(PresentationCore().openingCamera.eye.z, 199.0f);
  EXPECT_FLOAT_EQ(PresentationCore().openingCamera.target.y, 10.0f);
  // Zero stands for not seen yet, so each variable keeps the first frame on which its step
  // appears.
  int step1 = 0, step2 = 0;
  for (int frame = 2; frame <= 720; ++frame) {
    UpdateOpeningCamera(0, p, RaceCore().car.leftVector, RaceCore().car.bodyDirection, -69.0f);
    if (PresentationCore().openingCamera.step == 1 && step1 == 0) step1 = frame;
    if (PresentationCore().openingCamera.step == 2 && step2 == 0) step2 = frame;
  }
  // The eye is 199 ahead after frame 1 and loses 1 a frame, so it is level with the car on frame
  // 200.
  EXPECT_EQ(step1, 200);
  EXPECT_EQ(step2, 437);  // 237 frames for the eye to reach 3 x tail - 30 behind
  // Step 2 rises into the chase position and centres behind the car.
  EXPECT_FLOAT_EQ(PresentationCore().openingCamera.eyeHeight, 65.0f);
  EXPECT_FLOAT_EQ(PresentationCore().openingCamera.eyeSide, 0.0f);
  // 3 x -69 - 30 = -237: the distance that ended step 1 is also where step 2 stays until the
  // fly-by is over.
  EXPECT_FLOAT_EQ(PresentationCore().openingCamera.eye.z, -237.0f);
}

TEST(RaceCamera, AdvancedFlyByCanStandStillBeforeTheCountdown) {
  FreshCar(1);
  RaceCore().settings.course = 1;
  StartRaceSequence(0);
  // A position away from the origin shows that the camera is placed relative to the car: the
  // target height below is the car's 20 plus 41.25.
  const zt::Vector3 p{10, 20, 30};
  int step1 = 0, step2 = 0;
  zt::Vector3 eyeAtStep2{};
  for (int frame = 1; frame <= 300; ++frame) {
    UpdateOpeningCamera(1, p, RaceCore().car.leftVector, RaceCore().car.bodyDirection, -70.0f);
    if (PresentationCore().openingCamera.step == 1 && step1 == 0) step1 = frame;
    if (PresentationCore().openingCamera.step == 2 && step2 == 0) {
      step2 = frame;
      // Kept from the very frame on which step 2 begins and compared after frame 300, so any
      // horizontal movement in the 28 frames between would show.
      eyeAtStep2 = PresentationCore().openingCamera.eye;
    }
  }
  EXPECT_EQ(step1, 125);
  EXPECT_EQ(step2, 272);
  // Exact comparison is right here, since an eye that is not moved collects no rounding error.
  EXPECT_EQ(PresentationCore().openingCamera.eye.x, eyeAtStep2.x);
  EXPECT_EQ(PresentationCore().openingCamera.eye.z, eyeAtStep2.z);
  EXPECT_FLOAT_EQ(PresentationCore().openingCamera.target.y, 20.0f + 41.25f);
}

// ------------------------------------------------------------- driving views

TEST(RaceCamera, ChaseAndInCarViewsSettleOnTheirOffsets) {
  FreshCar(0);  // frontAxle 66, tailReach -69
  SceneCamera();
  RaceCore().phase = RacePhase::kRacing;
  // 100 updates are more than the slowest offset needs. The eye goes from 106 to -214 in 16 steps
  // of 20, then to -244 in 3 steps of 10, which makes 19 frames.
  for (int i = 0; i < 100; ++i) UpdateRaceCamera(RacePhase::kRacing);
  RaceCamera& cam = PresentationCore().camera;
  EXPECT_EQ(cam.targetHeight, 43.0);  // 28 up in steps of 5, one past 41.25
  EXPECT_EQ(cam.eyeAhead, -244.0);    // by 20 to -207, by 10 to past -237
  // Seven steps of 5 give 64.5, still short of 65, so an eighth is taken and the height rests at
  // 69.5.
  EXPECT_EQ(cam.eyeHeight, 69.5);     // 29.5 up by 5, one past 65
  EXPECT_FLOAT_EQ(cam.eye.z, -244.0f);
  EXPECT_FLOAT_EQ(cam.eye.y, 69.5f);
  EXPECT_FLOAT_EQ(cam.target.z, 150.0f);

  // The view key toggles on its first frame only.
  BaseCore().input.counters[RaceCore().settings.raceKeys[8]] = 1;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.view, CameraView::kInCar);
  BaseCore().input.counters[RaceCore().settings.raceKeys[8]] = 2;
  for (int i = 0; i < 100; ++i) UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.view, CameraView::kInCar);
  // 43, 38, 33, 28: three steps land exactly on the in-car height, without the overshoot of the
  // climb.
  EXPECT_EQ(cam.targetHeight, 28.0);  // falls by 5 to exactly h
  // 18 steps of 20 from -244 give 116, the first value beyond 106.
  EXPECT_EQ(cam.eyeAhead, 116.0);     // up by 20 past frontAxle + 40
  EXPECT_EQ(cam.eyeHeight, 29.5);
  EXPECT_FLOAT_EQ(cam.eye.z, 116.0f);

  // A brake dive lowers the in-car target at once.
  RaceCore().car.brakeDive = 0.02;
  UpdateRaceCamera(RacePhase::kRacing);
  // The target drops by 3 from 28 within a single update instead of in steps of 5.
  EXPECT_DOUBLE_EQ(cam.targetHeight, 25.0);

  // While the car tumbles the in-car view shows the chase camera.
  RaceCore().car.crashSpin = 2;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.view, CameraView::kInCar);
  // One step of 5 up from 29.5 towards the chase height, although the selected view is still the
  // in-car one.
  EXPECT_EQ(cam.eyeHeight, 34.5);

  // Once the race has an end kind the view key is ignored.
  RaceCore().car.crashSpin = 0;
  RaceCore().endKind = EndKind::kTimeOver;
  // The counter is 1 again, the value that toggled the view earlier, so only the end kind can be
  // what holds it back.
  BaseCore().input.counters[RaceCore().settings.raceKeys[8]] = 1;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.view, CameraView::kInCar);
}

TEST(RaceCamera, OpeningOverridesEveryOtherCameraUpToPhaseTwo) {
  FreshCar(0);
  SceneCamera();
  StartRaceSequence(0);
  // A result code would start the finish orbit, so this checks that the opening camera wins over
  // it as well.
  RaceCore().resultCode = ResultCode::kRecord;
  UpdateRaceCamera(RacePhase::kOpening);
  EXPECT_EQ(PresentationCore().camera.eye.x, PresentationCore().openingCamera.eye.x);
  EXPECT_EQ(PresentationCore().camera.eye.z, PresentationCore().openingCamera.eye.z);
  UpdateRaceCamera(RacePhase::kCountdown);
  EXPECT_NE(PresentationCore().camera.eye.z, PresentationCore().openingCamera.eye.z);
}

TEST(RaceCamera, PitCameraFollowsTheStopAndResetsWhenThePitEnds) {
  FreshCar(0);
  SceneCamera();
  CarState& c = RaceCore().car;
  RaceCamera& cam = PresentationCore().camera;
  // Unequal coordinates and a car away from the origin tell the axes apart: x is 100 + 200 and y
  // is 10 + 100.
  c.position = {100, 10, 100};
  c.pitState = PitState::kLane;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.pitStep, 0);
  EXPECT_FLOAT_EQ(cam.eye.x, 300.0f);  // 200 to the right
  EXPECT_FLOAT_EQ(cam.eye.y, 110.0f);
  c.pitState = PitState::kSlowLane;
  // The pit camera advances one step per update even though the pit state stays the same, so steps
  // 1 and 2 need two calls.
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.pitStep, 1);
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.pitStep, 2);
  EXPECT_FLOAT_EQ(cam.eye.z, 1600.0f);  // 1500 ahead
  c.pitState = PitState::kStopping;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.pitStep, 3);
  int frames = 0;
  // The bound of 1000 turns a camera stuck in step 3 into a failed count instead of an endless
  // loop.
  while (cam.pitStep == 3 && frames < 1000) {
    UpdateRaceCamera(RacePhase::kRacing);
    ++frames;
  }
  // 300 / 2.5 is 120 frames of sliding, and one more leaves the step.
  EXPECT_EQ(frames, 121);  // 0 to 300 by 2.5, then the switch
  // Leaving the pit has to clear both the step and the slide, or the next stop would start partway
  // through.
  c.pitState = PitState::kOff;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.pitStep, 0);
  EXPECT_EQ(cam.pitSlide, 0.0f);
}

TEST(RaceCamera, FinishOrbitCyclesAroundTheCarUntilAnEndKind) {
  FreshCar(0);
  SceneCamera();
  // The orbit is entered from a settled chase view, so the offsets it starts from are known.
  for (int i = 0; i < 100; ++i) UpdateRaceCamera(RacePhase::kRacing);  // settled in the chase view
  RaceCore().resultCode = ResultCode::kRecord;
  int seen[5] = {};
  int order[8] = {}, n = 0;
  for (int i = 0; i < 2000; ++i) {
    int before = PresentationCore().camera.finishStep;
    UpdateRaceCamera(RacePhase::kRacing);
    // The index is shifted by one because finishStep starts at -1; seen[4] therefore counts step
    // 3.
    seen[PresentationCore().camera.finishStep + 1]++;
    // Only changes are recorded, and only the first eight, so order shows the path through the
    // steps rather than their lengths.
    if (PresentationCore().camera.finishStep != before && n < 8) order[n++] = PresentationCore().camera.finishStep;
  }
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 1);
  EXPECT_EQ(order[2], 2);
  EXPECT_EQ(order[3], 3);
  // Step 0 is passed once as the way in; after step 3 the cycle returns to step 1.
  EXPECT_EQ(order[4], 1);
  EXPECT_GT(seen[4], 0);
  // The orbiting eye swings to the right of the car in step 1.
  PresentationCore().camera.finishStep = 1;
  PresentationCore().camera.finishSide = 50;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_GT(PresentationCore().camera.eye.x, 50.0f);
  RaceCore().endKind = EndKind::kTimeOver;
  // A copy, not a reference, so the update below cannot change the value it is compared with.
  zt::Vector3 held = PresentationCore().camera.eye;
  int step = PresentationCore().camera.finishStep;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(PresentationCore().camera.finishStep, step);
  EXPECT_EQ(PresentationCore().camera.eye.x, held.x);
}

TEST(RaceCamera, DemoOrbitBacksAwaySwingsAndJumpsAhead) {
  FreshCar(0);
  ResetRaceCamera(0);
  DemoCamera& d = PresentationCore().demoCamera;
  const zt::Vector3 p{0, 0, 0};
  UpdateDemoOrbitCamera(p, RaceCore().car.bodyDirection, RaceCore().car.bodyLeft, RaceCore().car.bodyRight);
  // The eye uses the offsets from before the update: 160 behind, 80 left, 35 up.
  EXPECT_FLOAT_EQ(d.orbitEye.z, -160.0f);
  EXPECT_FLOAT_EQ(d.orbitEye.x, -80.0f);
  EXPECT_FLOAT_EQ(d.orbitEye.y, 35.0f);
  EXPECT_EQ(d.height, 45.0);
  // The side grows from 80 to 160 during the call, yet the eye above still stands at 80, which
  // shows that it is placed before the offsets change.
  EXPECT_EQ(d.side, 160.0);
  int frame = 1;
  while (d.orbitStep == 0 && frame < 1000) {
    UpdateDemoOrbitCamera(p, RaceCore().car.bodyDirection, RaceCore().car.bodyLeft, RaceCore().car.bodyRight);
    ++frame;
  }
  EXPECT_EQ(frame, 135);
  // The frame that enters step 1 already takes 0.3 off the side, 160 - 0.3.
  EXPECT_EQ(d.side, 159.7);
  // The jump ahead lasts one frame in step 2, then the sweep starts at once.
  d.orbitStep = 1;
  // Set by hand just beyond -160, where the swing ends; getting there from 160 by 0.3 a frame
  // would take over a thousand updates.
  d.side = -160.1;
  UpdateDemoOrbitCamera(p, RaceCore().car.bodyDirection, RaceCore().car.bodyLeft, RaceCore().car.bodyRight);
  EXPECT_EQ(d.orbitStep, 2);
  EXPECT_EQ(d.ahead, 200.25);
  UpdateDemoOrbitCamera(p, RaceCore().car.bodyDirection, RaceCore().car.bodyLeft, RaceCore().car.bodyRight);
  EXPECT_EQ(d.orbitStep, 3);
  EXPECT_EQ(d.ahead, 200.0);
  // The sweep runs back the other way by the same 0.3: -160.1 + 0.3.
  EXPECT_DOUBLE_EQ(d.side, -159.8);
  // Without a trackside model the demo camera is the orbit's.
  PickTracksideCamera(p, RaceCore().car.direction, RaceCore().car.bodyLeft, RaceCore().car.bodyRight);
  EXPECT_EQ(d.eye.x, d.orbitEye.x);
}

// ------------------------------------------------------------- meter needle

struct NeedleCase {
  const char* name;
  // runState and drift are plain numbers to keep the table short and are converted at the call; 0
  // is before the start and 1 is running.
  int course, runState, drift;
  double startDegrees;
  double displaySpeed, gearTop;
  bool throttle;
  double degrees;  // needleDegrees after the frame
  double target;   // radians
};

TEST(MeterNeedle, FollowsSpeedOrThrottle) {
  // Following the speed, the needle stands at displaySpeed / gearTop x 140 degrees, and the target
  // lies 45 below that: 35 / 70 gives 70 and 25. Following the throttle it moves 3 a frame, so 179
  // becomes 182, is cut by 10 to 172, and has its target at 127.
  const double k = kDegreesToRadians;
  const NeedleCase cases[] = {
      {"half the gear: 70 degrees", 1, 1, 0, 0, 35, 70, false, 70, 25 * k},
      {"rises at once", 1, 1, 0, 10, 70, 70, false, 140, 95 * k},
      {"falls 3 degrees a frame", 1, 1, 0, 100, 35, 70, false, 97, 52 * k},
      {"beginner before the start follows the speed", 0, 0, 0, 0, 35, 70, true, 70, 25 * k},
      {"advanced before the start follows the throttle", 1, 0, 0, 0, 35, 70, true, 3, -42 * k},
      {"released throttle falls, not below 0", 1, 0, 0, 2, 35, 70, false, 0, -45 * k},
      {"180 or more drops by 10 more", 1, 0, 0, 179, 35, 70, true, 172, 127 * k},
      {"a drift follows the throttle", 1, 1, 1, 50, 35, 70, true, 53, 8 * k},
  };
  for (const NeedleCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCar(0);
    // raceKeys[4] is the throttle; a counter of 5 means a key held for some frames, and 0 a key
    // that is up.
    BaseCore().input.counters[RaceCore().settings.raceKeys[4]] = c.throttle ? 5 : 0;
    PresentationCore().hud.needleDegrees = c.startDegrees;
    // Starting the shown angle at 0 makes the easing step simply target / 2.5.
    PresentationCore().hud.needleShown = 0;
    double shown =
        UpdateMeterNeedles(c.course, c.displaySpeed, static_cast<RunState>(c.runState), c.gearTop, c.drift != 0);
    EXPECT_DOUBLE_EQ(PresentationCore().hud.needleDegrees, c.degrees);
    EXPECT_DOUBLE_EQ(PresentationCore().hud.needleTarget, c.target);
    EXPECT_DOUBLE_EQ(shown, c.target / 2.5);  // eases 1/2.5 of the way from 0
  }
}

TEST(MeterNeedle, SnapsTo95DegreesBeyondTheGearTop) {
  FreshCar(0);
  InitHud();
  // Starting well away from the target proves the snap: with easing, the first shown value would
  // fall short of it.
  PresentationCore().hud.needleShown = -0.5;
  double shown = UpdateMeterNeedles(1, 75.0, RunState::kRunning, 70.0, false);  // 150 on the 140 scale
  // 95 degrees in radians, compared exactly because the value is assigned and not approached.
  EXPECT_EQ(shown, 1.6580627765506506);
  EXPECT_EQ(PresentationCore().hud.needleTarget, 1.6580627765506506);
  // The ring keeps the last ten shown angles.
  for (int i = 0; i < 9; ++i) UpdateMeterNeedles(1, 75.0, RunState::kRunning, 70.0, false);
  // One update above and nine here fill the ten places, so the index is back at 0 and place 9
  // holds the newest angle.
  EXPECT_EQ(PresentationCore().hud.needleTrailIndex, 0);
  EXPECT_EQ(PresentationCore().hud.needleTrail[9], 1.6580627765506506);
}

TEST(MeterNeedle, IsTheRevValueOfTheCurrentGear) {
  FreshCar(0);
  InitHud();
  PresentationCore().hud.needleShown = 0;
  CarState& c = RaceCore().car;
  // With a top of 130, 65 puts the needle at 70 degrees and its target at 25. One easing step from
  // 0 leaves 10 degrees, which UpdateRaceSounds stores as the car's rev angle.
  c.gear = 2;
  c.gearTop[2] = 130;
  c.displaySpeed = 65;  // half of gear 2: 70 on the scale
  RaceCore().runState = RunState::kRunning;
  UpdateRaceSounds();
  EXPECT_DOUBLE_EQ(c.revAngle, 25 * kDegreesToRadians / 2.5);
}

// ------------------------------------------------------------- fuel and tyres

struct FuelCase {
  const char* name;
  int car, gear;
  double rev;
  // Numbers again for the states: pitState 0 is off the pit lane and 4 is stopping, while runState
  // 2 is a finished race.
  int speed, pitState, runState, pitStopFrames;
  float fuelBefore;
  // Negative when fuel is added: 12 - 100 is -88, and 12 + 88 fills the tank to 100.
  double burn;  // fuel used this frame
};

// The gear adds 5 in first and nothing in the fifth of the five-speed car or the sixth of car 0. A
// standing car has its own formula, divided by 4000 and without the rev part.
TEST(CarWear, FuelUse) {
  const FuelCase cases[] = {
      {"fuelUse 2 in first gear: (4 + 1 + 5 + rev) / 1500", 3, 1, 0.0, 100, 0, 1, 0, 100, 10.0 / 1500},
      {"with revs", 3, 1, 1.5, 100, 0, 1, 0, 100, 11.5 / 1500},
      {"standing: (2 + 1 + 5) / 4000", 3, 1, 0.0, 0, 0, 1, 0, 100, 8.0 / 4000},
      {"five-speed car in fifth: (1 + 1 + 0) / 1500", 4, 5, 0.0, 100, 0, 1, 0, 100, 2.0 / 1500},
      {"fuelUse 0 in sixth: (0 + 1 + 0) / 1500", 0, 6, 0.0, 200, 0, 1, 0, 50, 1.0 / 1500},
      {"not in the pit lane", 3, 1, 0.0, 100, 2, 1, 0, 100, 0},
      {"not once finished", 3, 1, 0.0, 100, 0, 2, 0, 100, 0},
      {"not from an empty tank", 3, 1, 0.0, 100, 0, 1, 0, 0, 0},
      {"the service frame refills", 3, 1, 0.0, 0, 4, 1, 119, 12, 12 - 100.0},
      {"one frame earlier it does not", 3, 1, 0.0, 0, 4, 1, 118, 12, 0},
  };
  for (const FuelCase& f : cases) {
    SCOPED_TRACE(f.name);
    FreshCar(f.car);
    CarState& c = RaceCore().car;
    // These values must follow FreshCar, which fills the tank and sets the run state to before the
    // start.
    c.fuel = f.fuelBefore;
    c.pitState = static_cast<PitState>(f.pitState);
    c.pitStopFrames = f.pitStopFrames;
    // Damage is set in each case so that the repair can be seen: it disappears on the service
    // frame, count 119, and at no other.
    c.bodyDamaged = 1;
    RaceCore().runState = static_cast<RunState>(f.runState);
    UseFuel(f.gear, f.rev, f.speed);
    EXPECT_FLOAT_EQ(c.fuel, static_cast<float>(f.fuelBefore - f.burn));
    EXPECT_EQ(c.bodyDamaged, f.pitStopFrames == 119 ? 0 : 1);
  }
}

struct TyreCase {
  const char* name;
  double steerLeft, steerRight;
  int driftLeft, driftRight;
  double driftAngle;
  int speed, pitState;
  // Taken from a full 100, so a case with no wear must leave exactly that.
  double wear;
};

// The cases show which rule wins. Steering amounts 0.5 and 0.2 count as the larger one, not their
// sum, and a drift replaces the steering rule even with the wheel turned: 0.5 squared plus 1 is
// 1.25.
TEST(CarWear, TyreWear) {
  const TyreCase cases[] = {
      {"straight: speed / 100000", 0, 0, 0, 0, 0, 200, 0, 200 / 100000.0},
      {"steering: (amount + 1) / 1000", 0.5, 0.2, 0, 0, 0, 200, 0, 1.5 / 1000},
      {"drift state 1: (angle^2 + 1) / 200", 0.5, 0, 1, 0, 0.5, 200, 0, 1.25 / 200},
      {"strong drift: / 100", 0, 0.6, 0, 3, 0.5, 200, 0, 1.25 / 100},
      {"no wear in the pit lane", 0, 0, 0, 0, 0, 200, 1, 0},
  };
  for (const TyreCase& t : cases) {
    SCOPED_TRACE(t.name);
    FreshCar(1);
    CarState& c = RaceCore().car;
    c.steerLeft = t.steerLeft;
    c.steerRight = t.steerRight;
    c.driftLeft = static_cast<DriftState>(t.driftLeft);
    c.driftRight = static_cast<DriftState>(t.driftRight);
    c.driftAngle = t.driftAngle;
    c.pitState = static_cast<PitState>(t.pitState);
    WearTyres(t.speed);
    EXPECT_FLOAT_EQ(c.tyreLife, static_cast<float>(100.0 - t.wear));
  }
  FreshCar(1);
  RaceCore().car.tyreLife = 3;
  // The same service frame as for the fuel. New tyres must read exactly 100, so no wear may be
  // taken off in that call.
  RaceCore().car.pitStopFrames = 119;
  RaceCore().car.pitState = PitState::kStopping;
  RaceCore().runState = RunState::kRunning;
  WearTyres(0);
  EXPECT_EQ(RaceCore().car.tyreLife, 100.0f);
}

// ------------------------------------------------------------- animation

TEST(CarAnimation, BodyYawTurnsAtMostAQuarterTurnAFrameAcrossTheWrap) {
  FreshCar(0);
  CarState& c = RaceCore().car;
  c.bodyDirection = {0, 0, -1};  // yaw pi
  // The model starts at yaw 0 and needs half a turn, so the limit of a quarter turn a frame
  // spreads it over two calls.
  AnimateWheels();
  EXPECT_DOUBLE_EQ(c.modelYaw, kPi / 2);
  AnimateWheels();
  EXPECT_DOUBLE_EQ(c.modelYaw, kPi);
  // From just below +pi to just above -pi is a small step, not a turn back.
  c.modelYaw = 3.0;
  c.bodyDirection = {static_cast<float>(std::sin(-3.0)), 0, static_cast<float>(std::cos(-3.0))};
  AnimateWheels();
  // The short way from 3.0 to -3.0 is +0.283, giving 3.283. The yaw is therefore allowed to pass
  // pi instead of being wrapped; the tolerance covers the float direction.
  EXPECT_NEAR(c.modelYaw, 2 * kPi - 3.0, 1e-6);
}

TEST(CarAnimation, ShiftSquatRisesThenFallsBackToRest) {
  FreshCar(0);
  CarState& c = RaceCore().car;
  c.shiftSquatState = SquatState::kShifted;
  int frames = 0;
  double peak = 0;
  // The state is tested after the update, and the limit of 100 ends the loop if the squat never
  // comes to rest.
  do {
    AnimateWheels();
    peak = std::max(peak, c.shiftSquat);
    ++frames;
  } while (c.shiftSquatState != SquatState::kIdle && frames < 100);
  EXPECT_NEAR(peak, 0.01, 1e-9);  // ten steps of 0.001
  // Exactly 0, although the way down subtracts rounded steps of 0.001, so no remainder may be left
  // in the pose.
  EXPECT_EQ(c.shiftSquat, 0.0);
  EXPECT_EQ(frames, 21);  // one frame to start, ten up, ten down
}

TEST(CarAnimation, FrontWheelsSteerHalfTheSteeringStepUpToTheLimit) {
  FreshCar(0);
  CarState& c = RaceCore().car;
  c.steerStep = 0.04;
  c.steerLimit = 0.5;
  BaseCore().inputRecord.sets[0].steerLeft[0] = 1000;
  // Half of 0.04 is 0.02 a frame, so the limit of 0.5 takes 25 frames and the other 5 show that it
  // holds. Left is negative.
  for (int i = 0; i < 30; ++i) AnimateWheels();
  EXPECT_DOUBLE_EQ(c.frontWheelSteer, -0.5);
  BaseCore().inputRecord.sets[0].steerLeft[0] = 0;
  AnimateWheels();
  // With no steering input the wheels come back by the same 0.02 a frame.
  EXPECT_DOUBLE_EQ(c.frontWheelSteer, -0.48);
  // The autopilot's car keeps its wheels as they are.
  c.autopilot = AutopilotState::kSearching;
  // Without the autopilot this call would go on straightening the wheels to -0.46.
  AnimateWheels();
  EXPECT_DOUBLE_EQ(c.frontWheelSteer, -0.48);
}

TEST(CarAnimation, DriftTrailHoldsTenPointsAndEmpties30FramesAfterTheDrift) {
  FreshCar(0);
  CarState& c = RaceCore().car;
  // An x other than 0 is needed because stored() below takes x = 0 for an empty place.
  c.position = {500, 100, 500};
  c.driftLeft = DriftState::kDrifting;
  auto stored = [] {
    int n = 0;
    for (int k = 0; k < kTrailPoints; ++k) n += RaceCore().driftTrail.left[k].x != 0.0f ? 1 : 0;
    return n;
  };
  RaceCore().driftTrail = {};
  PlaceCarModels({1, 0, 1});
  EXPECT_EQ(stored(), 1);  // timer 0 stores at once
  for (int i = 0; i < 5; ++i) PlaceCarModels({1, 0, 1});
  // Six calls ran with the timer at 0 to 5, and points were stored at 0 and 3.
  EXPECT_EQ(stored(), 2);  // every third frame
  EXPECT_EQ(c.trailTimer, 6);
  for (int i = 0; i < 200; ++i) PlaceCarModels({1, 0, 1});
  // Over 200 calls offer far more points than there are places, so older ones have to be
  // overwritten.
  EXPECT_LE(stored(), 10);
  EXPECT_GT(stored(), 0);
  c.driftLeft = DriftState::kNone;
  PlaceCarModels({1, 0, 1});
  EXPECT_EQ(c.trailIndex, 0);
  EXPECT_EQ(c.trailTimer, 0);
  // The call that noticed the end of the drift was the first, so 29 more make the 30 frames.
  for (int i = 0; i < 29; ++i) PlaceCarModels({1, 0, 1});
  EXPECT_EQ(stored(), 0);
}

TEST(CarAnimation, PlacementMovesTheCarAndPutsTheWheelsOnTheAxles) {
  FreshCar(0);  // front 66, rear -61, half track 42.2
  CarState& c = RaceCore().car;
  c.position = {10, 5, 20};
  // The motion is added before the wheels are placed, so they are measured from z = 24 and not
  // from 20.
  PlaceCarModels({0, 0, 4});
  EXPECT_FLOAT_EQ(c.position.z, 24.0f);
  EXPECT_FLOAT_EQ(c.wheelFrontLeft.x, 10.0f - 42.2f);
  EXPECT_FLOAT_EQ(c.wheelFrontLeft.z, 24.0f + 66.0f);
  EXPECT_FLOAT_EQ(c.wheelRearRight.x, 10.0f + 42.2f);
  EXPECT_FLOAT_EQ(c.wheelRearRight.z, 24.0f - 61.0f);
  EXPECT_FLOAT_EQ(c.groundProbePoint.x, c.wheelFrontRight.x);
  EXPECT_EQ(c.crashDirection.z, 1.0f);
}

TEST(CarAnimation, BounceRisesAndFallsWithSpeed) {
  FreshCar(0);
  CarState& c = RaceCore().car;
  c.displaySpeed = 150;  // 0.005 a frame
  UpdateBounce();
  EXPECT_FLOAT_EQ(c.bounce, 0.005f);
  // The rise to 0.01 and the first fall of 0.005 both happen in this call, so the value is
  // unchanged and only the flag tells the difference.
  UpdateBounce();  // reaches 0.01 and starts falling in the same frame
  EXPECT_EQ(c.bounceFalling, 1);
  EXPECT_FLOAT_EQ(c.bounce, 0.005f);
  UpdateBounce();
  // The third update falls to the bottom and clears the flag, ready for the next rise.
  EXPECT_EQ(c.bounceFalling, 0);
}

// ------------------------------------------------------------- exhaust flame

TEST(ExhaustFlame, ReleasingTheThrottleAtHighRevsFiresFiveFrames) {
  RaceCore().exhaustFlame = {0, 0, 10.0f};
  const zt::Vector3 p{0, 0, 0}, d{0, 0, 1};
  // Throttle on at a rev of 3.0 only arms the flame: the step becomes 1 while the offset stays at
  // its rest value of 10.
  UpdateTurboFire(1, p, d, 0, 0, 3.0);
  EXPECT_EQ(RaceCore().exhaustFlame.step, 1);
  EXPECT_EQ(RaceCore().exhaustFlame.offset, 10.0f);
  // The flame runs from 4 to -8 in steps of 3, five frames, and a sixth call puts the offset back
  // to 10 and the step to 0.
  const float expected[] = {4, 1, -2, -5, -8, 10};
  for (float e : expected) {
    UpdateTurboFire(0, p, d, 0, 0, 3.0);
    EXPECT_EQ(RaceCore().exhaustFlame.offset, e);
  }
  EXPECT_EQ(RaceCore().exhaustFlame.step, 0);
  // Below the rev mark nothing arms.
  UpdateTurboFire(1, p, d, 0, 0, 1.6580627765506506);
  // That rev is the 95 degrees the needle snaps to, and even with the throttle held it is not
  // enough.
  EXPECT_EQ(RaceCore().exhaustFlame.step, 0);
}

// ------------------------------------------------------------- loading screen

TEST(LoadingScreen, CaptionBlinksDownAndUpByTwo) {
  LoadingScreen s{};
  s.blink = 255;
  int frames = 0;
  while (s.blinkRising == 0) {
    StepLoadingBlink(&s);
    ++frames;
  }
  // 255 is odd: 127 steps of 2 leave 1, and the 128th stops at 0 instead of going below and turns
  // the blink round.
  EXPECT_EQ(frames, 128);
  EXPECT_EQ(s.blink, 0);
  frames = 0;
  while (s.blinkRising == 1) {
    StepLoadingBlink(&s);
    ++frames;
  }
  // The way up mirrors it: 127 steps reach 254, and the 128th is held at 255.
  EXPECT_EQ(frames, 128);
  EXPECT_EQ(s.blink, 255);
}

}  // namespace
}  // namespace game
