// The race camera frame by frame on a synthetic car: the in-car and chase
// views and their smoothing, the view key, the pit-stop camera, the orbit
// after the result, the opening fly-by, the countdown counters and the attract
// demo's orbit and trackside spots. Expected offsets are worked out by hand
// from the camera's step sizes and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "engine/graphics/camera_projection.h"
#include "engine/graphics/graphics_core.h"
#include "game/base/base_core.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "tests/game/course_fixture.h"

namespace game {
namespace {

// The car stands at P and travels along +Z while its body points along
// (0.6, 0, 0.8) (it drifts), so every offset taken along the wrong vector or
// from the wrong point shows.
constexpr zt::Vector3 kP{100, 10, 200};
constexpr zt::Vector3 kDir{0, 0, 1};
// 0.6 and 0.8 make a unit vector, so an offset of n along the body is n units long: 100 ahead is
// 60 in x and 80 in z.
constexpr zt::Vector3 kBody{0.6f, 0, 0.8f};
// The eye's 100 is this 60 plus 40, the same sum FreshRace uses for eyeAhead.
constexpr double kFrontAxle = 60;  // in-car eye rests 100 ahead
// The two chase marks derive from this: 3 x -70 = -210, where the eye changes from steps of 20 to
// steps of 10, and 30 further back, -240, where it stops.
constexpr double kTail = -70;      // chase eye: -210 fast, -240 slow

// The point `ahead` along d from the car, then raised by `up` and moved sideways along r, whose y
// is ignored. The default r is the right of the travel direction, not of the body. At(-150, kBody,
// 50, 100) is 100 - 90 + 100 = 110 in x, 10 + 50 = 60 in y and 200 - 120 = 80 in z.
zt::Vector3 At(double ahead, zt::Vector3 d, double up, double right = 0, zt::Vector3 r = {1, 0, 0}) {
  return {static_cast<float>(kP.x + d.x * ahead + r.x * right), static_cast<float>(kP.y + d.y * ahead + up),
          static_cast<float>(kP.z + d.z * ahead + r.z * right)};
}

// The tolerance leaves room for float rounding, yet it is far below the smallest camera step in
// these tests, 0.2, so being one frame off still shows.
void ExpectNear(zt::Vector3 got, zt::Vector3 want, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(got.x, want.x, 1e-3);
  EXPECT_NEAR(got.y, want.y, 1e-3);
  EXPECT_NEAR(got.z, want.z, 1e-3);
}

// Clears the whole car first, so a pit state, crash spin, dive or squat from an earlier case can't
// leak into the next one. Travel and body each get their own left and right, which differ because
// the car drifts: the body's right is (0.8, 0, -0.6), the travel right plain +X.
void PlaceCar() {
  RaceCore().car = {};
  CarState& c = RaceCore().car;
  c.position = kP;
  c.direction = kDir;
  c.bodyDirection = kBody;
  c.leftVector = {-1, 0, 0};
  c.rightVector = {1, 0, 0};
  c.bodyLeft = {-0.8f, 0, 0.6f};
  c.bodyRight = {0.8f, 0, -0.6f};
}

// A race on course 0 with the camera as the scene setup leaves it.
void FreshRace(int course = 0) {
  RaceCore().settings = {};
  RaceCore().settings.raceKeys = kRaceKeys;
  RaceCore().settings.course = course;
  RaceCore().settings.solo = 1;
  RaceCore().carSpec = {};
  RaceCore().carSpec.frontAxle = kFrontAxle;
  RaceCore().carSpec.tailReach = kTail;
  PlaceCar();
  // No trackside model is loaded for these tests; TracksideTest puts its wall here. DemoOrbit
  // relies on that, since it expects the plain orbit eye.
  RaceCore().courseModels.trackside = -1;
  BaseCore().input = {};
  RaceCore().phase = RacePhase::kRacing;
  RaceCore().runState = RunState::kBeforeStart;
  RaceCore().endKind = EndKind::kNone;
  RaceCore().resultCode = ResultCode::kNone;
  // openingCamera and demoCamera are not reset here. A fly-by test has to call StartRaceSequence
  // after this function, and a demo test ResetRaceCamera, or they would go on from the previous
  // test's step.
  PresentationCore().sequence = {};
  RaceCamera& cam = PresentationCore().camera;
  cam = {};
  // The view is chase, but the offsets below are those of the in-car eye at rest: 100 ahead and
  // 29.5 up. A chase test therefore moves on its very first frame, to 80 ahead, 34.5 up and a
  // target height of 33.
  cam.view = CameraView::kChase;
  cam.targetAhead = 150;
  cam.targetHeight = 28;
  cam.eyeAhead = kFrontAxle + 40;
  cam.eyeHeight = 29.5;
  // -1 means the finish orbit has not begun; its own steps count from 0.
  cam.finishStep = -1;
  cam.farClip = 48000;
}

// The count is the number of frames the key has been down: 1 on the first, more while held, 0 when
// up. FreshRace has to run before this, because it fills the key table that the slot is looked up
// in.
void SetViewKey(int count) { BaseCore().input.counters[RaceCore().settings.raceKeys[8]] = count; }

// Frames count updates from 1 and must ascend within a table: WalkOffsets only steps forward, so a
// smaller frame after a larger one would be checked against the later state.
struct Offsets {
  int frame;
  double targetHeight, eyeAhead, eyeHeight;
};

// Steps the camera in the racing phase to each case's frame (afterFrame runs
// after every frame) and checks its offsets there, with the eye and target
// taken along `along`; check adds what the case also holds at that frame.
template <size_t N, class AfterFrame, class Check>
void WalkOffsets(const Offsets (&cases)[N], zt::Vector3 along, AfterFrame afterFrame, Check check) {
  int frame = 0;
  for (const Offsets& c : cases) {
    SCOPED_TRACE(c.frame);
    while (frame < c.frame) {
      UpdateRaceCamera(RacePhase::kRacing);
      // Runs after the update, so the first update still sees what the test set up. The in-car
      // test uses this to show the view key as new for one frame and as held from then on.
      afterFrame();
      ++frame;
    }
    const RaceCamera& cam = PresentationCore().camera;
    check(frame);
    EXPECT_DOUBLE_EQ(cam.targetHeight, c.targetHeight);
    EXPECT_DOUBLE_EQ(cam.eyeAhead, c.eyeAhead);
    EXPECT_DOUBLE_EQ(cam.eyeHeight, c.eyeHeight);
    // targetAhead is read back from the camera, so this checks the direction and height of the
    // target but not its distance.
    ExpectNear(cam.target, At(cam.targetAhead, along, c.targetHeight), "target");
    ExpectNear(cam.eye, At(c.eyeAhead, along, c.eyeHeight), "eye");
  }
}

// ------------------------------------------------------------- driving views

TEST(DrivingViews, ChaseClosesInByStepsAndOvershootsByOneStepAtMost) {
  // The eye starts 100 ahead and moves back by 20 a frame. At frame 15 it is at -200, still ahead
  // of -210, so it takes one more full step to -220; then steps of 10 bring it to -240 at frame
  // 18. The target settles at 43 after three steps of 5 and the eye height at 69.5 after eight.
  // Frame 30 shows that nothing drifts afterwards.
  FreshRace();
  const Offsets cases[] = {
      {1, 33, 80, 34.5},    {2, 38, 60, 39.5},    {3, 43, 40, 44.5},    {4, 43, 20, 49.5},
      {7, 43, -40, 64.5},   {8, 43, -60, 69.5},   {15, 43, -200, 69.5}, {16, 43, -220, 69.5},
      {17, 43, -230, 69.5}, {18, 43, -240, 69.5}, {30, 43, -240, 69.5},
  };
  // Along the travel direction.
  WalkOffsets(
      cases, kDir, [] {}, [](int) { EXPECT_EQ(PresentationCore().camera.view, CameraView::kChase); });
}

TEST(DrivingViews, InCarMovesForwardAndDownAndTheTargetFallsToTheBodyPitch) {
  FreshRace();
  for (int i = 0; i < 30; ++i) UpdateRaceCamera(RacePhase::kRacing);  // settled behind: 43, -240, 69.5
  // Count 1 toggles to in-car in the next update. From -240 the eye needs (100 + 240) / 20 = 17
  // frames to reach 100, while its height needs (69.5 - 29.5) / 5 = 8 and the target (43 - 28) / 5
  // = 3. The three run independently, so the table samples each one around its own end.
  SetViewKey(1);
  const Offsets cases[] = {
      {1, 38, -220, 64.5}, {2, 33, -200, 59.5}, {3, 28, -180, 54.5}, {4, 28, -160, 49.5},
      {8, 28, -80, 29.5},  {9, 28, -60, 29.5},  {17, 28, 100, 29.5}, {25, 28, 100, 29.5},
  };
  // Along the body; the key stays held: no further toggles.
  WalkOffsets(
      cases, kBody, [] { SetViewKey(2); }, [](int) { EXPECT_EQ(PresentationCore().camera.view, CameraView::kInCar); });
}

TEST(DrivingViews, InCarTargetFollowsBrakeDiveAndShiftSquat) {
  struct Case {
    const char* name;
    double dive, squat, from, after;
  };
  // h = 28 - 150 dive - 100 squat; above h it falls by 5 but never below h,
  // below h it jumps to h.
  const Case cases[] = {
      {"dive and squat: 28 -> 23, held at 25.5", 0.01, 0.01, 28, 25.5},
      {"full dive from 43: one step of 5", 0.02, 0, 43, 38},
      {"full squat, exactly one step above", 0, 0.01, 32, 27},
      {"below the level: up at once", 0, 0, 20, 28},
      {"dive from 24 rises at once", 0.02, 0.01, 20, 24},
  };
  // The first case has h = 28 - 1.5 - 1 = 25.5: a step of 5 would give 23, so it stops at h. In
  // the second h is 25, and 43 only gets to 38. The last has h = 28 - 3 - 1 = 24 and starts at 20,
  // so it lands on 24 in one frame. Both directions are needed, because falling is gradual and
  // rising is not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRace();
    PresentationCore().camera.view = CameraView::kInCar;
    PresentationCore().camera.targetHeight = c.from;
    RaceCore().car.brakeDive = c.dive;
    RaceCore().car.shiftSquat = c.squat;
    UpdateRaceCamera(RacePhase::kRacing);
    // A tolerance instead of exact equality, since products such as 150 x 0.01 need not be exact
    // in a double.
    EXPECT_NEAR(PresentationCore().camera.targetHeight, c.after, 1e-9);
    EXPECT_NEAR(PresentationCore().camera.target.y, kP.y + c.after, 1e-4);
  }
}

TEST(DrivingViews, InCarEyeSinksTo29AndAHalfAtMostOneStepPast) {
  struct Case {
    double from, after;
  };
  // Unlike the target height, this fall has no stop at the level: 30 is still above 29.5, so it
  // takes the full step to 25. At 29.5 or lower nothing moves the eye, not even back up, as 29 and
  // 10 show.
  const Case cases[] = {{69.5, 64.5}, {34.5, 29.5}, {29.5, 29.5}, {30, 25}, {29, 29}, {10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    FreshRace();
    PresentationCore().camera.view = CameraView::kInCar;
    PresentationCore().camera.eyeHeight = c.from;
    UpdateRaceCamera(RacePhase::kRacing);
    EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeHeight, c.after);
    EXPECT_NEAR(PresentationCore().camera.eye.y, kP.y + c.after, 1e-4);
  }
}

TEST(DrivingViews, ViewKeyTogglesOnlyOnItsFirstFrameAndNotOnceTheRaceHasAnEnd) {
  struct Case {
    const char* name;
    int endKind, resultCode, count, viewBefore, viewAfter;
  };
  // The views are written as numbers, 0 for in-car and 1 for chase, and the end kinds and result
  // codes likewise, cast to their enums below. Changing the order of those enums changes what
  // these rows test.
  const Case cases[] = {
      {"first frame: chase to in-car", 0, 0, 1, 1, 0},
      {"first frame: in-car to chase", 0, 0, 1, 0, 1},
      {"held", 0, 0, 2, 1, 1},
      {"held long", 0, 0, 30, 0, 0},
      {"not pressed", 0, 0, 0, 1, 1},
      {"end kind set", 1, 0, 1, 1, 1},
      {"end kind set, in-car", 2, 0, 1, 0, 0},
      {"result code set: views do not run", 0, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRace();
    // With rivals in the race the finish orbit stays out, so the row with a result code shows the
    // driving views standing still and not the orbit at work.
    RaceCore().settings.solo = 0;
    RaceCore().endKind = static_cast<EndKind>(c.endKind);
    RaceCore().resultCode = static_cast<ResultCode>(c.resultCode);
    PresentationCore().camera.view = static_cast<CameraView>(c.viewBefore);
    SetViewKey(c.count);
    UpdateRaceCamera(RacePhase::kRacing);
    EXPECT_EQ(PresentationCore().camera.view, static_cast<CameraView>(c.viewAfter));
  }
}

TEST(DrivingViews, AResultCodeHoldsTheCameraWhereItWas) {
  FreshRace();
  RaceCore().settings.solo = 0;
  UpdateRaceCamera(RacePhase::kRacing);
  // Taken after one chase step, so the held height is 34.5 and not the 29.5 FreshRace starts from.
  // The car is then moved far away: an eye still following it would land hundreds of units off.
  const zt::Vector3 eye = PresentationCore().camera.eye;
  RaceCore().resultCode = ResultCode::kRecord;
  RaceCore().car.position = {500, 500, 500};
  for (int i = 0; i < 5; ++i) UpdateRaceCamera(RacePhase::kRacing);
  ExpectNear(PresentationCore().camera.eye, eye, "held eye");
  EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeHeight, 34.5);
}

TEST(DrivingViews, CrashSpinShowsTheChaseViewAndTheInCarViewReturnsAfterwards) {
  FreshRace();
  PresentationCore().camera.view = CameraView::kInCar;
  for (int i = 0; i < 30; ++i) UpdateRaceCamera(RacePhase::kRacing);  // in-car at rest: 28, 100, 29.5
  // Both views work on the same offsets, so the spin starts from the in-car rest (28, 100, 29.5)
  // and takes one chase step to (33, 80, 34.5). The selected view itself must stay in-car, or the
  // camera would not return by itself after the spin.
  RaceCore().car.crashSpin = 1;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(PresentationCore().camera.view, CameraView::kInCar);
  EXPECT_DOUBLE_EQ(PresentationCore().camera.targetHeight, 33);
  EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeAhead, 80);
  EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeHeight, 34.5);
  ExpectNear(PresentationCore().camera.eye, At(80, kDir, 34.5), "chase eye while spinning");
  // A different nonzero value has to act just as 1 did, with a second chase step to 38, 60 and
  // 39.5. Once the spin is 0 the in-car view steps back from there to 33, 80 and 34.5, and the eye
  // lies along the body again.
  RaceCore().car.crashSpin = 4;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeHeight, 39.5);
  RaceCore().car.crashSpin = 0;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_DOUBLE_EQ(PresentationCore().camera.targetHeight, 33);
  EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeAhead, 80);
  EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeHeight, 34.5);
  ExpectNear(PresentationCore().camera.eye, At(80, kBody, 34.5), "in-car eye again");
}

// ------------------------------------------------------------- pit stop

TEST(PitCamera, FiveShotsFromTheSideToBehindTheCar) {
  FreshRace();
  RaceCore().settings.solo = 0;
  CarState& c = RaceCore().car;
  RaceCamera& cam = PresentationCore().camera;
  const zt::Vector3 side200{300, 110, 200};  // 200 to the right, 100 up

  // The step and the slide are those left behind by the frame, while the eye is drawn from what
  // the frame found. That is why the row where the car has stopped already reports step 1 but
  // still shows the side view, and the first sliding row reports 2.5 with its eye still at -150.
  struct Frame {
    const char* name;
    int pitState, pitStepAfter;
    zt::Vector3 eye, target;
    float slideAfter;
  };
  const Frame frames[] = {
      {"entering: from the right", 1, 0, side200, kP, 0},
      {"stopping", 2, 0, side200, kP, 0},
      {"stopped: cut follows", 3, 1, side200, kP, 0},
      {"far ahead, target kept", 3, 2, {100, 110, 1700}, kP, 0},
      {"looking back at the car", 3, 2, {100, 110, 1700}, kP, 0},
      {"leaving: slide starts", 4, 3, {100, 110, 1700}, kP, 0},
      {"slide from 150 behind", 4, 3, At(-150, kBody, 50, 100), kP, 2.5f},
      {"slide on", 4, 3, At(-147.5, kBody, 50, 100), kP, 5},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    c.pitState = static_cast<PitState>(f.pitState);
    UpdateRaceCamera(RacePhase::kRacing);
    EXPECT_EQ(cam.pitStep, f.pitStepAfter);
    EXPECT_FLOAT_EQ(cam.pitSlide, f.slideAfter);
    ExpectNear(cam.eye, f.eye, "eye");
    ExpectNear(cam.target, f.target, "target");
  }
  // 120 steps of 2.5 bring the slide to 300: the eye 150 ahead, then step 4.
  int frames3 = 2;
  // The count starts at 2 because the last two table rows already slid. Each frame draws with the
  // slide it finds, so frame 121 draws 120 x 2.5 = 300, puts the eye at -150 + 300 = 150 and moves
  // on to step 4. The bound of 200 ends the loop should the step never change.
  while (cam.pitStep == 3 && frames3 < 200) {
    UpdateRaceCamera(RacePhase::kRacing);
    ++frames3;
  }
  EXPECT_EQ(frames3, 121);
  EXPECT_FLOAT_EQ(cam.pitSlide, 300);
  ExpectNear(cam.eye, At(150, kBody, 50, 100), "150 ahead on the right");

  // Step 4 pulls back along the travel direction by 10 to 3 x tail - 30.
  struct Back {
    int frame;
    float slide;
  };
  // Here the eye uses the slide after its move, unlike in step 3: frame 1 goes from 300 to 290 and
  // draws at 290. -240 is reached after 540 / 10 = 54 frames, and frames 55 and 70 check that it
  // stays there.
  const Back backs[] = {{1, 290}, {2, 280}, {30, 0}, {53, -230}, {54, -240}, {55, -240}, {70, -240}};
  int frame = 0;
  for (const Back& b : backs) {
    SCOPED_TRACE(b.frame);
    while (frame < b.frame) {
      UpdateRaceCamera(RacePhase::kRacing);
      ++frame;
    }
    EXPECT_EQ(cam.pitStep, 4);
    EXPECT_FLOAT_EQ(cam.pitSlide, b.slide);
    ExpectNear(cam.target, At(250, kDir, 41.25), "target ahead");
    ExpectNear(cam.eye, At(b.slide, kDir, 65), "eye behind");
  }

  // Back on the road the driving views take over; the pit camera's state is
  // kept until the pit is left.
  c.pitState = PitState::kExit;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.pitStep, 4);
  // The offsets come from the camera itself, so this only proves that the eye is placed by the
  // chase rule along the travel direction again, not which step it has reached.
  ExpectNear(cam.eye, At(cam.eyeAhead, kDir, cam.eyeHeight), "chase view");
  c.pitState = PitState::kOff;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.pitStep, 0);
  EXPECT_EQ(cam.pitSlide, 0);
}

TEST(PitCamera, AResultDuringTheExitStillRunsThePitCamera) {
  FreshRace();
  RaceCore().settings.solo = 0;
  RaceCore().resultCode = ResultCode::kRecord;
  PresentationCore().camera.pitStep = 4;
  PresentationCore().camera.pitSlide = 100;
  // In the previous test this pit state gave the driving view. With a result code set, the pit
  // camera goes on pulling back instead: 100 - 10 = 90, with the eye at 90 in the same frame.
  RaceCore().car.pitState = PitState::kExit;
  UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_FLOAT_EQ(PresentationCore().camera.pitSlide, 90);
  ExpectNear(PresentationCore().camera.eye, At(90, kDir, 65), "pit eye");
}

// ------------------------------------------------------------- finish orbit

TEST(FinishOrbit, ClosesInPullsBackThenCirclesTheCar) {
  FreshRace();
  for (int i = 0; i < 30; ++i) UpdateRaceCamera(RacePhase::kRacing);  // chase: 150, 43, -240, 69.5
  RaceCore().resultCode = ResultCode::kRecord;
  RaceCamera& cam = PresentationCore().camera;

  struct Frame {
    int frame, step;
    double targetAhead, targetHeight, eyeAhead;
    float side;
  };
  // Frame 1 is already in place (step 0); E by 20 to 4 x tail = -280
  // (step 1 at frame 3); then E +1, S +1 to 100, T -10, H -5; E reaches 150
  // at frame 433 (step 2); S falls to -100 by frame 633, then E to 0 at frame
  // 783 (step 3); E to -150 and S to 100 at frame 983 (step 1 again); E to
  // 150 at frame 1283 (step 2).
  const Frame frames[] = {
      {1, 0, 150, 43, -240, 0},   {2, 0, 150, 43, -260, 0},  {3, 1, 150, 43, -280, 0},   {4, 1, 140, 38, -279, 1},
      {5, 1, 130, 33, -278, 2},   {12, 1, 60, -2, -271, 9},  {20, 1, 0, -2, -263, 17},   {103, 1, 0, -2, -180, 100},
      {432, 1, 0, -2, 149, 100},  {433, 2, 0, -2, 150, 100}, {434, 2, 0, -2, 150, 99},   {633, 2, 0, -2, 150, -100},
      {634, 2, 0, -2, 149, -100}, {782, 2, 0, -2, 1, -100},  {783, 3, 0, -2, 0, -100},   {784, 3, 0, -2, -1, -99},
      {933, 3, 0, -2, -150, 50},  {982, 3, 0, -2, -150, 99}, {983, 1, 0, -2, -150, 100}, {984, 1, 0, -2, -149, 100},
      {1283, 2, 0, -2, 150, 100},
  };
  int frame = 0;
  // The target distance reaches 0 at frame 18 and its height -2 at frame 12; both then hold for
  // the whole circle. In step 3 the eye and the side move together: the eye is at -150 by frame
  // 933, but the step waits until the side has come from 50 to 100 at frame 983. The first pass of
  // step 1 starts from -280 and takes 430 frames, the next one from -150 only 300.
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.frame);
    while (frame < f.frame) {
      UpdateRaceCamera(RacePhase::kRacing);
      ++frame;
    }
    EXPECT_EQ(cam.finishStep, f.step);
    EXPECT_DOUBLE_EQ(cam.targetAhead, f.targetAhead);
    EXPECT_DOUBLE_EQ(cam.targetHeight, f.targetHeight);
    EXPECT_DOUBLE_EQ(cam.eyeAhead, f.eyeAhead);
    EXPECT_FLOAT_EQ(cam.finishSide, f.side);
    ExpectNear(cam.target, At(f.targetAhead, kDir, f.targetHeight), "target");
    const double side = frame <= 3 ? 0 : f.side;
    // The sideways offset joins in at frame 4, once the orbit is in step 1. The height is read
    // from the camera here, since the next test checks it on its own.
    ExpectNear(cam.eye, At(f.eyeAhead, kDir, cam.eyeHeight, side), "eye");
  }
}

TEST(FinishOrbit, EyeHeightSinksTo10OnTheRightAndRisesTo40And60) {
  FreshRace();
  for (int i = 0; i < 30; ++i) UpdateRaceCamera(RacePhase::kRacing);
  RaceCore().resultCode = ResultCode::kRecord;
  RaceCamera& cam = PresentationCore().camera;
  // The frame counts of this test follow the step changes of the one before: 433, then 433 + 350 =
  // 783, then 783 + 200 = 983. A change to the orbit's speed has to be carried into both tests.
  for (int i = 0; i < 433; ++i) UpdateRaceCamera(RacePhase::kRacing);  // to the end of step 1
  EXPECT_EQ(cam.finishStep, 2);
  // The fall of 59.5 takes about 298 steps, well within the 430 frames of step 1, so the height
  // has settled by now. A height moving by 0.2 may stop up to one step past its mark, and 0.21
  // allows for that step plus rounding.
  EXPECT_NEAR(cam.eyeHeight, 10, 0.21);  // 69.5 by 0.2 while above 10
  for (int i = 0; i < 350; ++i) UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.finishStep, 3);
  EXPECT_NEAR(cam.eyeHeight, 40, 0.21);
  for (int i = 0; i < 200; ++i) UpdateRaceCamera(RacePhase::kRacing);
  EXPECT_EQ(cam.finishStep, 1);
  EXPECT_NEAR(cam.eyeHeight, 60, 0.21);
}

TEST(FinishOrbit, NeedsASoloRaceAndNoEndKind) {
  struct Case {
    const char* name;
    int solo, endKind;
  };
  const Case cases[] = {{"rivals", 0, 0}, {"end kind set", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRace();
    RaceCore().settings.solo = c.solo;
    RaceCore().endKind = static_cast<EndKind>(c.endKind);
    RaceCore().resultCode = ResultCode::kRecord;
    for (int i = 0; i < 10; ++i) UpdateRaceCamera(RacePhase::kRacing);
    EXPECT_EQ(PresentationCore().camera.finishStep, -1);
    // 100 is the value FreshRace set: with a result code present neither the orbit nor a driving
    // view has moved the eye in ten frames.
    EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeAhead, 100);
  }
}

TEST(FinishOrbit, FromTheInCarViewItFirstClosesInLikeTheChase) {
  FreshRace();
  PresentationCore().camera.view = CameraView::kInCar;
  PresentationCore().camera.targetHeight = 28;
  RaceCore().resultCode = ResultCode::kRecord;
  // The orbit ignores the selected view while it closes in and places the eye along the travel
  // direction. It arrives at -240 in frame 18 and counts as in place within that same frame, so
  // the step goes from -1 to 0 there.
  const Offsets cases[] = {{1, 33, 80, 34.5}, {3, 43, 40, 44.5}, {8, 43, -60, 69.5}, {18, 43, -240, 69.5}};
  WalkOffsets(
      cases, kDir, [] {}, [](int frame) { EXPECT_EQ(PresentationCore().camera.finishStep, frame < 18 ? -1 : 0); });
}

TEST(FinishOrbit, ClosingInStepsLikeTheChaseViewAroundItsTwoMarks) {
  // With tail -70 the eye closes in by 20 while behind -210 is still ahead of
  // it, then by 10 while -240 is; exactly on a mark it takes the smaller step.
  struct Case {
    double from, after;
  };
  const Case cases[] = {{-209, -229}, {-210, -220}, {-211, -221}, {-239, -249}, {-240, -240}, {-250, -250}};
  // Result code 0 leaves the chase view running; 1 starts the finish orbit, since FreshRace makes
  // the race a solo one. Both must give the same table: -209 is still ahead of -210 and takes 20
  // to -229, while -210 takes 10 to -220. -239 goes past the mark to -249, and an eye already
  // beyond it is not brought forward.
  for (int resultCode : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (resultCode ? "finish orbit" : "chase view") << " from " << c.from);
      FreshRace();
      RaceCore().resultCode = static_cast<ResultCode>(resultCode);
      PresentationCore().camera.eyeAhead = c.from;
      // One update only: once the orbit is in place its next frame pulls back by 20, and the two
      // halves of the table would no longer agree.
      UpdateRaceCamera(RacePhase::kRacing);
      EXPECT_DOUBLE_EQ(PresentationCore().camera.eyeAhead, c.after);
      EXPECT_NEAR(PresentationCore().camera.eye.z, kP.z + c.after, 1e-3);
    }
  }
}

// ------------------------------------------------------------- opening fly-by

struct FlyFrame {
  int frame, step;
  zt::Vector3 eye, target;
};

// Needs StartRaceSequence first, which puts the fly-by at its beginning. The frames must ascend,
// as the loop only steps forward. The count is passed along because the table arrives as a bare
// pointer.
void RunFlyBy(const FlyFrame* frames, int count) {
  int frame = 0;
  for (int i = 0; i < count; ++i) {
    const FlyFrame& f = frames[i];
    SCOPED_TRACE(f.frame);
    while (frame < f.frame) {
      UpdateRaceCamera(RacePhase::kOpening);
      ++frame;
    }
    EXPECT_EQ(PresentationCore().openingCamera.step, f.step);
    ExpectNear(PresentationCore().camera.eye, f.eye, "eye");
    ExpectNear(PresentationCore().camera.target, f.target, "target");
  }
}

// `ahead` follows the body but `left` the travel direction, so the two are not at right angles,
// and a negative `left` is the car's right. FlyPoint(199, -199.5, 60) is 100 + 119.4 + 199.5 =
// 418.9 in x, 70 in y and 200 + 159.2 = 359.2 in z.
zt::Vector3 FlyPoint(double ahead, double left, double up) {
  // ahead along the body, left along (-1, 0, 0)
  return {static_cast<float>(kP.x + 0.6 * ahead - left), static_cast<float>(kP.y + up),
          static_cast<float>(kP.z + 0.8 * ahead)};
}

TEST(OpeningFlyBy, BeginnerSweepsInDropsBehindThenRises) {
  FreshRace(0);
  StartRaceSequence(0);
  EXPECT_EQ(RaceCore().phase, RacePhase::kOpening);
  // Step 0: side -200 by 0.5 to -100, ahead 200 by 1 to 0 (200 frames).
  // Step 1: target 0 -> 150 ahead and 10 -> 42 up, eye to 3 x tail - 30 =
  // -240 ahead (240 frames) and 60 -> 10 up. Step 2: up to 65, side to 0.
  const FlyFrame frames[] = {
      {1, 0, FlyPoint(199, -199.5, 60), FlyPoint(0, 0, 10)},
      {100, 0, FlyPoint(100, -150, 60), FlyPoint(0, 0, 10)},
      {199, 0, FlyPoint(1, -100.5, 60), FlyPoint(0, 0, 10)},
      {200, 1, FlyPoint(0, -100, 60), FlyPoint(0, 0, 10)},
      {201, 1, FlyPoint(-1, -100, 59.5), FlyPoint(1, 0, 11)},
      {240, 1, FlyPoint(-40, -100, 40), FlyPoint(40, 0, 42)},
      {300, 1, FlyPoint(-100, -100, 10), FlyPoint(100, 0, 42)},
      {439, 1, FlyPoint(-239, -100, 10), FlyPoint(150, 0, 42)},
      {440, 2, FlyPoint(-240, -100, 10), FlyPoint(150, 0, 42)},
      {441, 2, FlyPoint(-240, -99.5, 10.5), FlyPoint(150, 0, 42)},
      {550, 2, FlyPoint(-240, -45, 65), FlyPoint(150, 0, 42)},
      {640, 2, FlyPoint(-240, 0, 65), FlyPoint(150, 0, 42)},
      {700, 2, FlyPoint(-240, 0, 65), FlyPoint(150, 0, 42)},
  };
  // The first update already moves the eye, so frame 1 is at 199 and not 200, and a row where the
  // step changes still shows the end of the old one. In step 2 the height is done at frame 440 +
  // 55 / 0.5 = 550 and the side at 440 + 100 / 0.5 = 640; frame 700 shows that both then rest.
  RunFlyBy(frames, static_cast<int>(std::size(frames)));
}

TEST(OpeningFlyBy, AdvancedAndExpertSweepFastThenSettleAndStandStill) {
  for (int course : {1, 2}) {
    SCOPED_TRACE(course);
    FreshRace(course);
    StartRaceSequence(0);
    // Step 0: side -400 by 12 a frame while below -100 (-100 at frame 25),
    // then by 2 to 100 (frame 125). Step 1: target ahead by 2 to 150, up by 1
    // past 41 and then exactly 41.25; eye ahead 200 by 3 past -240, up 0 by
    // 0.5 to 65, side 100 by 0.7 to 0; all there at frame 272 (step 2).
    const FlyFrame frames[] = {
        {1, 0, FlyPoint(200, -388, 0), FlyPoint(0, 0, 10)},
        {25, 0, FlyPoint(200, -100, 0), FlyPoint(0, 0, 10)},
        {26, 0, FlyPoint(200, -98, 0), FlyPoint(0, 0, 10)},
        {124, 0, FlyPoint(200, 98, 0), FlyPoint(0, 0, 10)},
        {125, 1, FlyPoint(200, 100, 0), FlyPoint(0, 0, 10)},
        {126, 1, FlyPoint(197, 99.3, 0.5), FlyPoint(2, 0, 11)},
        {157, 1, FlyPoint(104, 77.6, 16), FlyPoint(64, 0, 42)},
        {158, 1, FlyPoint(101, 76.9, 16.5), FlyPoint(66, 0, 41.25)},
        {200, 1, FlyPoint(-25, 47.5, 37.5), FlyPoint(150, 0, 41.25)},
        {255, 1, FlyPoint(-190, 9, 65), FlyPoint(150, 0, 41.25)},
        {272, 2, FlyPoint(-241, 0, 65), FlyPoint(150, 0, 41.25)},
        {300, 2, FlyPoint(-241, 0, 65), FlyPoint(150, 0, 41.25)},
    };
    // Step 1 ends only when its slowest part has arrived. After frame 125 the target needs 75
    // frames, the height 130 and the side 143, but the eye needs 147 steps of 3 to get past -240,
    // to 200 - 441 = -241, which makes frame 272.
    RunFlyBy(frames, static_cast<int>(std::size(frames)));
    // Standing still means standing still, even when the car moves.
    RaceCore().car.position = {0, 0, 0};
    UpdateRaceCamera(RacePhase::kOpening);
    // FlyPoint still measures from the old car position, so a camera that worked its eye out anew
    // from the moved car would miss this point.
    ExpectNear(PresentationCore().camera.eye, FlyPoint(-241, 0, 65), "still");
  }
}

TEST(OpeningFlyBy, OverridesEveryCameraUpToPhaseTwoOnly) {
  struct Case {
    const char* name;
    int phase, resultCode, pitState;
    bool opening;
  };
  const Case cases[] = {
      {"phase 2", 2, 0, 0, true},
      {"phase 0", 0, 0, 0, true},
      {"over the finish orbit", 2, 1, 0, true},
      {"over the pit camera", 2, 0, 1, true},
      {"phase 3: chase", 3, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRace(0);
    StartRaceSequence(0);
    RaceCore().resultCode = static_cast<ResultCode>(c.resultCode);
    RaceCore().car.pitState = static_cast<PitState>(c.pitState);
    // The phase passed in decides, not the one in RaceCore: StartRaceSequence left that at
    // kOpening, and the phase 3 row must still give the chase eye and leave the fly-by at step 0.
    UpdateRaceCamera(static_cast<RacePhase>(c.phase));
    if (c.opening) {
      ExpectNear(PresentationCore().camera.eye, FlyPoint(199, -199.5, 60), "opening eye");
      ExpectNear(PresentationCore().camera.target, FlyPoint(0, 0, 10), "opening target");
    } else {
      EXPECT_EQ(PresentationCore().openingCamera.step, 0);
      ExpectNear(PresentationCore().camera.eye, At(80, kDir, 34.5), "chase eye");
    }
  }
}

// ------------------------------------------------------------- countdown

TEST(Countdown, FlyByLengthCountdownCountSoundAndOneGo) {
  struct Case {
    const char* name;
    int course, demo, flyBy;
  };
  const Case cases[] = {
      {"beginner", 0, 0, 720}, {"advanced", 1, 0, 300}, {"expert", 2, 0, 300}, {"demo skips the fly-by", 0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRace(c.course);
    RaceCore().settings.demo = c.demo;
    RaceCore().phase = RacePhase::kLoaded;
    // Set beforehand so that the checks after StartRaceSequence prove it clears both requests, and
    // not merely that they were never set.
    PresentationCore().sequence.countSoundRequest = PresentationCore().sequence.goSoundRequest = 1;
    StartRaceSequence(c.demo);
    EXPECT_EQ(RaceCore().phase, c.demo ? RacePhase::kCountdown : RacePhase::kOpening);
    EXPECT_EQ(PresentationCore().sequence.countSoundRequest, 0);
    EXPECT_EQ(PresentationCore().sequence.goSoundRequest, 0);
    int counts = 0, gos = 0;
    // 800 frames beyond the fly-by go well past the 600 at which the countdown's counter stops, so
    // its limit is covered too.
    for (int frame = 1; frame <= c.flyBy + 800; ++frame) {
      SCOPED_TRACE(frame);
      UpdateCountdown();
      // For the beginner course frame 720 gives n = 0, still flying, and frame 721 gives n = 1,
      // the countdown's first. The demo has no fly-by, so its very first frame is n = 1.
      const int n = frame - c.flyBy;  // the countdown's frame, 1 at its first
      const RaceSequence& s = PresentationCore().sequence;
      if (n <= 0) {
        ASSERT_EQ(RaceCore().phase, RacePhase::kOpening);
        ASSERT_EQ(s.countdownFrames, 0);
        ASSERT_EQ(s.openingFrames, frame);
      } else {
        ASSERT_EQ(s.countdownFrames, n < 600 ? n : 600);
        // Requested on frames 1 to 59, which is the total of 59 checked at the end. The go follows
        // once, on frame 241.
        ASSERT_EQ(s.countSoundRequest, n < 60 ? 1 : 0);
        ASSERT_EQ(s.goSoundRequest, n == 241 ? 1 : 0);
        ASSERT_EQ(RaceCore().phase, n < 241 ? RacePhase::kCountdown : n == 241 ? RacePhase::kGo : RacePhase::kRacing);
      }
      counts += s.countSoundRequest;
      gos += s.goSoundRequest;
      // The race sounds clear the requests; the drivetrain moves 4 to 5.
      PresentationCore().sequence.countSoundRequest = PresentationCore().sequence.goSoundRequest = 0;
      // Nothing else in this test moves the phase on from kGo, so the loop does it. The check on
      // the next frame already expects kRacing.
      if (RaceCore().phase == RacePhase::kGo) RaceCore().phase = RacePhase::kRacing;
    }
    EXPECT_EQ(counts, 59);
    EXPECT_EQ(gos, 1);
  }
}

TEST(Countdown, BeforeThePhaseStartsNothingCountsAndTheStartKeepsTheFrameCounters) {
  FreshRace(1);
  // One short of the 300 frames of this course, so two updates reach both sides of the limit. The
  // start must keep this count, but the stale 5 of the countdown has to be gone after the first
  // update.
  PresentationCore().sequence.openingFrames = 299;
  PresentationCore().sequence.countdownFrames = 5;
  StartRaceSequence(0);
  EXPECT_EQ(PresentationCore().sequence.openingFrames, 299);
  UpdateCountdown();  // 300: still flying
  EXPECT_EQ(RaceCore().phase, RacePhase::kOpening);
  EXPECT_EQ(PresentationCore().sequence.countdownFrames, 0);
  UpdateCountdown();  // 301: counting in the same frame
  EXPECT_EQ(RaceCore().phase, RacePhase::kCountdown);
  EXPECT_EQ(PresentationCore().sequence.countdownFrames, 1);

  for (int phase : {-2, 0, 1}) {
    SCOPED_TRACE(phase);
    RaceCore().phase = static_cast<RacePhase>(phase);
    // The opening count 7 must survive, while the countdown count is expected back at 0: in these
    // early phases the update clears it and counts nothing.
    PresentationCore().sequence = {7, 33, 0, 0};
    UpdateCountdown();
    EXPECT_EQ(RaceCore().phase, static_cast<RacePhase>(phase));
    EXPECT_EQ(PresentationCore().sequence.countdownFrames, 0);
    EXPECT_EQ(PresentationCore().sequence.openingFrames, 7);
    EXPECT_EQ(PresentationCore().sequence.countSoundRequest, 0);
  }
}

// ------------------------------------------------------------- the engine's camera

TEST(EngineCamera, EveryFrameHandsTheChosenEyeTargetAndClipRangeToTheEngine) {
  struct Case {
    const char* name;
    int phase, demo, pitState;
  };
  const Case cases[] = {{"chase", 5, 0, 0}, {"pit stop", 5, 0, 1}, {"fly-by", 2, 0, 0}, {"demo orbit", 3, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshRace();
    RaceCore().settings.demo = c.demo;
    RaceCore().car.pitState = static_cast<PitState>(c.pitState);
    // Not the 48000 of FreshRace, and set before both start calls, so the check also shows that
    // neither of them replaces it.
    PresentationCore().camera.farClip = 30000;
    StartRaceSequence(c.demo);
    ResetRaceCamera(0);
    UpdateRaceCamera(static_cast<RacePhase>(c.phase));
    EXPECT_FLOAT_EQ(zt::GraphicsCore().projection.Near, 2.0f);
    EXPECT_FLOAT_EQ(zt::GraphicsCore().projection.Far, 30000.0f);
    ExpectNear(zt::GraphicsCore().camera.Position, PresentationCore().camera.eye, "engine eye");
    ExpectNear(zt::GraphicsCore().camera.Target, PresentationCore().camera.target, "engine target");
    // The checks above would also pass with eye and target in the same spot. This one makes sure
    // they are apart on the ground plane, so the engine gets a real viewing direction.
    EXPECT_GT(std::abs(PresentationCore().camera.eye.x - PresentationCore().camera.target.x) +
                  std::abs(PresentationCore().camera.eye.z - PresentationCore().camera.target.z),
              1.0f);
  }
}

// ------------------------------------------------------------- demo cameras

TEST(DemoOrbit, BacksAwaySwingsBehindJumpsAheadAndSweepsInFront) {
  FreshRace();
  RaceCore().settings.demo = 1;
  ResetRaceCamera(0);
  const DemoCamera& d = PresentationCore().demoCamera;
  EXPECT_EQ(d.orbitStep, 0);
  UpdateRaceCamera(RacePhase::kCountdown);
  // This frame's eye uses the start offsets: 160 behind, 80 left, 35 up.
  const zt::Vector3 firstEye{100 - 96 - 64, 45, 200 - 128 + 48};
  ExpectNear(d.orbitEye, firstEye, "orbit eye");
  ExpectNear(d.orbitTarget, kP, "orbit target");
  ExpectNear(PresentationCore().camera.eye, firstEye, "camera eye");
  ExpectNear(PresentationCore().camera.target, kP, "camera target");
  // The eye is placed before the offsets move, so these are already the next frame's values: 45 up
  // and 160 to the left, where the eye just drawn had 35 and 80.
  EXPECT_DOUBLE_EQ(d.height, 45);
  EXPECT_DOUBLE_EQ(d.side, 160);
  EXPECT_NEAR(d.ahead, -160.3, 1e-9);

  // Step 0 backs away by 0.3 until past -200 (frame 135 switches).
  struct Stage {
    int step;
    double ahead, side, height;
  };
  // Returns how many updates it took to reach the step. If the step never comes it returns the
  // limit, which fails the caller's check instead of hanging.
  auto runUntil = [&](int step, int limit) {
    int frames = 0;
    while (d.orbitStep != step && frames < limit) {
      UpdateRaceCamera(RacePhase::kCountdown);
      ++frames;
    }
    return frames;
  };
  auto expectStage = [&](const Stage& s) {
    EXPECT_EQ(d.orbitStep, s.step);
    EXPECT_NEAR(d.ahead, s.ahead, 1e-6);
    EXPECT_NEAR(d.side, s.side, 1e-6);
    EXPECT_DOUBLE_EQ(d.height, s.height);
  };
  // The 1 is the update made above. After frame 134 the eye is at -160 - 134 x 0.3 = -200.2; frame
  // 135 sees that, sets it to -200 and already takes the first sideways step, from 160 to 159.7.
  EXPECT_EQ(1 + runUntil(1, 2000), 135);
  expectStage({1, -200, 159.7, 45});
  // Step 1 swings behind by 0.3 until past -160.
  EXPECT_EQ(runUntil(2, 3000), 1067);
  expectStage({2, 200.25, -160, 35});
  // One frame at 200.25 ahead, then step 3 starts in the same frame.
  UpdateRaceCamera(RacePhase::kCountdown);
  ExpectNear(d.orbitEye, zt::Vector3{100 + 120.15f + 128, 45, 200 + 160.2f - 96}, "jumped ahead");
  expectStage({3, 200, -159.8, 35});
  // Step 3 sweeps across the front by 0.2 until past 160, then back behind.
  const int sweep = runUntil(0, 3000);
  EXPECT_GE(sweep, 1600);
  EXPECT_LE(sweep, 1601);
  // The second round starts 100 behind, not 160 as after a reset, and already with the full 160 to
  // the left.
  expectStage({0, -100, 160, 35});
  UpdateRaceCamera(RacePhase::kCountdown);
  ExpectNear(d.orbitEye, zt::Vector3{100 - 60 - 128, 45, 200 - 80 + 96}, "back behind on the left");
}

}  // namespace

// ------------------------------------------------------------- trackside spots

namespace test {
namespace {

using zt::gamedata::MqoModel;
using zt::gamedata::Vec3;

// Gives the demo camera something to find. The wall runs from z 0 to 1000 and from 500 below to
// 500 above, facing -X, towards the car at x 0. The demo is switched on and the travel direction
// is set to climb, so the eye's height can be told apart from the probe's.
class TracksideTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    // One upright wall at x 300 beside the first 1000 units of road.
    MqoModel m;
    m.AddMaterial({});
    m.AddObject("spots").AddQuadFacing(Vec3{-1, 0, 0}, Vec3{300, -500, 0}, Vec3{300, -500, 1000}, Vec3{300, 500, 1000},
                                       Vec3{300, 500, 0}, 0);
    RaceCore().courseModels.trackside = Load(m, "spots.mqo");
    RaceCore().settings.demo = 1;
    PresentationCore().camera = {};
    PresentationCore().camera.farClip = 48000;
    ResetRaceCamera(0);
    CarState& c = RaceCore().car;
    // Over the probe's 250 units the climb is 250 x 0.2 = 50. The expected eye is only 35 above
    // the car, so its height must come from the orbit's offset and not from the point on the wall.
    c.direction = {0, 0.2f, 1};  // climbing: the probe runs 50 above the car
    c.bodyDirection = {0, 0, 1};
    c.leftVector = c.bodyLeft = {-1, 0, 0};
    c.rightVector = c.bodyRight = {1, 0, 0};
  }
};

TEST_F(TracksideTest, ASpotIsTakenOnlyInTheSweepsAheadOfTheCar) {
  struct Case {
    const char* name;
    int orbitStep;
    float carZ;
    bool trackside;
  };
  // With the car at z 100 the probe reaches z 350, inside the wall; at z 2000 it reaches 2250, far
  // beyond its end. The first two rows have the wall within reach as well, so there the step alone
  // rules the spot out.
  const Case cases[] = {
      {"step 0 beside the wall", 0, 100, false}, {"step 1 beside the wall", 1, 100, false},
      {"step 2 beside the wall", 2, 100, true},  {"step 3 beside the wall", 3, 100, true},
      {"step 3 past the wall", 3, 2000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetRaceCamera(0);
    PresentationCore().demoCamera.orbitStep = c.orbitStep;
    PresentationCore().demoCamera.ahead = 0;  // no step changes this frame
    // With no offset ahead or sideways the orbit eye is straight above the car at x 0, which is
    // 300 away from the wall, so the two possible eyes cannot be confused.
    PresentationCore().demoCamera.side = 0;
    PresentationCore().demoCamera.height = 35;
    PlaceCar(0, c.carZ);
    UpdateRaceCamera(RacePhase::kCountdown);
    const zt::Vector3 car = RaceCore().car.position;
    if (c.trackside) {
      // The probe meets the wall 250 along the travel direction; the eye
      // stands there, 35 above the car.
      ExpectNear(PresentationCore().demoCamera.eye, zt::Vector3{300, car.y + 35, car.z + 250}, "trackside eye");
    } else {
      ExpectNear(PresentationCore().demoCamera.eye, PresentationCore().demoCamera.orbitEye, "orbit eye");
      // The line above only says that the two eyes agree; this one pins down where the orbit eye
      // has to be.
      ExpectNear(PresentationCore().demoCamera.orbitEye, zt::Vector3{0, car.y + 35, car.z}, "orbit eye position");
    }
    ExpectNear(PresentationCore().demoCamera.target, car, "looks at the car");
    ExpectNear(PresentationCore().camera.eye, PresentationCore().demoCamera.eye, "the race camera takes it");
    ExpectNear(PresentationCore().camera.target, car, "the race camera's target");
  }
}

}  // namespace
}  // namespace test
}  // namespace game
