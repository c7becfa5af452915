/*
 * Moves the race from its opening to the go signal and places the camera for every frame.
 * UpdateRaceCamera chooses between the demo shots, the driving views, the pit shots and the finish
 * orbit, lets the opening sweep override the result, and passes one eye and target to the engine.
 * The views are small state machines whose offsets change by fixed amounts per call, so their
 * speed depends on the frame rate. StartRaceSequence and ResetRaceCamera must set the opening and
 * demo offsets before the updates run.
 */
#include "game/presentation/race_camera.h"

#include "game/base/frame_pacing.h"
#include "game/presentation/presentation_core.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/race_core.h"
#include "game/race/race_frame.h"
#include "game/race/race_settings.h"
#include "game/race/race_vectors.h"

namespace game {

namespace {

constexpr double kChaseTargetHeight = 41.25;
constexpr double kChaseEyeHeight = 65.0;
constexpr double kInCarEyeHeight = 29.5;

int OpeningFramesOf(int course) {
  // A course outside the table uses the opening length of course 1.
  return course >= 0 && course < kCourseCount ? kOpeningCameraFrames[course] : kOpeningCameraFrames[1];
}

// The target and eye of a camera that follows the car along dir.
void FollowAlong(zt::Vector3 car, zt::Vector3 dir, RaceCamera& cam) {
  cam.target = PointAbove(PointAlong(car, dir, cam.targetAhead), cam.targetHeight);
  cam.eye = PointAbove(PointAlong(car, dir, cam.eyeAhead), cam.eyeHeight);
}

// Eases the shared offsets towards the chosen view instead of jumping, so a change of view becomes
// a short camera move. The two views use the same fields, and each one starts from wherever the
// other left them.
void DrivingViews(RaceCamera& cam) {
  const CarState& car = RaceCore().car;
  // Comparing with exactly 1 makes a held key switch the view once rather than on every frame. The
  // switch is ignored once the race has an end kind.
  if (RaceCore().endKind == EndKind::kNone && ButtonCount(RaceCore().settings.raceKeys[8]) == 1)
    cam.view = cam.view == CameraView::kInCar ? CameraView::kChase : CameraView::kInCar;
  // During a crash spin the chase view is shown, but cam.view is left alone, so the in-car view
  // comes back by itself afterwards.
  if (cam.view == CameraView::kInCar && car.crashSpin == 0) {
    // Braking and shifting lower the point looked at, which tips the view down; a brakeDive of
    // 0.02 alone gives 25 instead of 28.
    double h = 28.0 - 150.0 * car.brakeDive - 100.0 * car.shiftSquat;
    // Going down takes steps of 5, going up is immediate. From 41.25 with h at 28 the values are
    // 36.25, 31.25, then 26.25, which the next line lifts to 28 in the same frame.
    if (cam.targetHeight > h) cam.targetHeight -= 5.0;
    if (!(cam.targetHeight > h)) cam.targetHeight = h;
    if (cam.eyeAhead < RaceCore().carSpec.frontAxle + 40.0) cam.eyeAhead += 20.0;
    // There is no clamp, so coming from 65 the height rests at 25, the first step not above 29.5.
    if (cam.eyeHeight > kInCarEyeHeight) cam.eyeHeight -= 5.0;
    FollowAlong(car.position, car.bodyDirection, cam);
    return;
  }
  double l = 3.0 * RaceCore().carSpec.tailReach;
  if (cam.targetHeight < kChaseTargetHeight) cam.targetHeight += 5.0;
  // Fast until l, then slower for the last 30. If tailReach is -50, l is -150: the eye moves by 20
  // per frame down to -150 and by 10 down to -180.
  if (cam.eyeAhead > l) {
    cam.eyeAhead -= 20.0;
  } else if (cam.eyeAhead > l - 30.0) {
    cam.eyeAhead -= 10.0;
  }
  if (cam.eyeHeight < kChaseEyeHeight) cam.eyeHeight += 5.0;
  FollowAlong(car.position, car.direction, cam);
}

// Plays the pit stop as a series of shots, moved on partly by the car's pit state and partly by
// pitSlide. pitStep only goes forward here; UpdateRaceCamera rewinds it once the car is out of the
// pit.
void PitCamera(RaceCamera& cam) {
  const CarState& car = RaceCore().car;
  zt::Vector3 p = car.position;
  switch (cam.pitStep) {
    case 0:
      cam.target = p;
      cam.eye = PointAlong(p, car.rightVector, 200.0);
      cam.eye.y = p.y + 100.0f;
      if (car.pitState == PitState::kSlowLane) cam.pitStep = 1;
      break;
    case 1:
      cam.pitStep = 2;
      // Set once, 1500 along the car's direction. Step 2 leaves the eye there and only turns the
      // target, so the car drives past a fixed camera.
      cam.eye = PointAbove(PointAlong(p, car.direction, 1500.0), 100.0);
      break;
    case 2:
      cam.target = p;
      if (car.pitState == PitState::kStopping) cam.pitStep = 3;
      break;
    case 3:
      cam.target = p;
      // pitSlide grows from 0 to 300 in 120 frames, which moves the eye along the body from -150
      // to 150.
      cam.eye = PointAlong(PointAlong(p, car.rightVector, 100.0), car.bodyDirection, cam.pitSlide - 150.0f);
      cam.eye.y = p.y + 50.0f;
      if (cam.pitSlide >= 300.0f) {
        cam.pitStep = 4;
      } else {
        cam.pitSlide += 2.5f;
      }
      break;
    case 4:
      // pitSlide now serves as the eye's distance along the car's direction. It shrinks from 300
      // to the chase distance, so the shot ends close to where the chase view takes over.
      if (cam.pitSlide > 3.0 * RaceCore().carSpec.tailReach - 30.0) cam.pitSlide -= 10.0f;
      cam.target = PointAbove(PointAlong(p, car.direction, 250.0), kChaseTargetHeight);
      cam.eye = PointAbove(PointAlong(p, car.direction, cam.pitSlide), kChaseEyeHeight);
      break;
    default: break;
  }
}

// Circles the finished car. Steps -1 and 0 first bring the offsets to a chase position from
// whichever view was active, then steps 1, 2 and 3 repeat without end.
void FinishOrbit(RaceCamera& cam) {
  const CarState& car = RaceCore().car;
  const double tail = RaceCore().carSpec.tailReach;
  const double l = 3.0 * tail;
  // These are references into cam, so every change below is what FollowAlong reads and what the
  // next frame continues from.
  double& t = cam.targetAhead;
  double& h = cam.targetHeight;
  double& e = cam.eyeAhead;
  double& y = cam.eyeHeight;
  float& s = cam.finishSide;
  switch (cam.finishStep) {
    case -1:
      if (h < kChaseTargetHeight) h += 5.0;
      if (e > l) {
        e -= 20.0;
      } else if (e > l - 30.0) {
        e -= 10.0;
      }
      if (y < kChaseEyeHeight) y += 5.0;
      if (h >= kChaseTargetHeight && e <= l - 30.0 && y >= kChaseEyeHeight) cam.finishStep = 0;
      FollowAlong(car.position, car.direction, cam);
      return;
    case 0:
      if (e > 4.0 * tail) e -= 20.0;
      if (y < kChaseEyeHeight) y += 5.0;
      if (h >= 30.0 && e <= 4.0 * tail && y >= kChaseEyeHeight) cam.finishStep = 1;
      FollowAlong(car.position, car.direction, cam);
      return;
    case 1:
      if (t > 0.0) t -= 10.0;
      if (h > 0.0) h -= 5.0;
      if (e < 150.0) e += 1.0;
      if (y > 10.0) y -= 0.2;
      if (s < 100.0f) s += 1.0f;
      if (e >= 150.0 && s >= 100.0f) cam.finishStep = 2;
      break;
    case 2:
      // The eye crosses to the other side first and only then moves back along the car: 200 frames
      // for s from 100 to -100, then 150 for e from 150 to 0.
      if (e > 0.0 && s <= -100.0f) e -= 1.0;
      if (y < 40.0) y += 0.2;
      if (s > -100.0f) s -= 1.0f;
      if (e <= 0.0) cam.finishStep = 3;
      break;
    case 3:
      if (e > -150.0) e -= 1.0;
      if (y < 60.0) y += 0.2;
      if (s < 100.0f) s += 1.0f;
      // Both limits must be met. s needs 200 frames and e only 150, so e waits at -150 before step
      // 1 brings it forward again.
      if (e <= -150.0 && s >= 100.0f) cam.finishStep = 1;
      break;
    default: return;
  }
  FollowAlong(car.position, car.direction, cam);
  // The sideways offset is added last, on top of the followed eye. Steps -1 and 0 return earlier
  // and never use it.
  cam.eye = PointAlong(cam.eye, car.rightVector, s);
}

}  // namespace

void StartRaceSequence(int demo) {
  // The demo skips the opening sweep and starts directly in the countdown.
  RaceCore().phase = demo != 0 ? RacePhase::kCountdown : RacePhase::kOpening;
  OpeningCamera& o = PresentationCore().openingCamera;
  o.step = 0;
  PresentationCore().sequence.countSoundRequest = 0;
  PresentationCore().sequence.goSoundRequest = 0;
  o.targetAhead = 0.0f;
  o.targetHeight = 10.0f;
  o.eyeAhead = 200.0f;
  // These starting places belong to the two branches of UpdateOpeningCamera and must be changed
  // together with them.
  if (RaceCore().settings.course == 0) {
    o.eyeHeight = 60.0f;
    o.eyeSide = -200.0f;
  } else {
    o.eyeHeight = 0.0f;
    o.eyeSide = -400.0f;
  }
}

void ResetRaceCamera(int) {
  DemoCamera& d = PresentationCore().demoCamera;
  d.orbitStep = 0;
  d.ahead = -160.0;
  d.side = 80.0;
  d.height = 35.0;
  d.eye = {0, 0, 0};
  d.target = {0, 0, 0};
}

// Counts frames to drive the phase from opening to countdown to go. When the opening runs out, the
// call carries on below, so the first countdown frame is counted in that same call.
void UpdateCountdown() {
  RaceSequence& s = PresentationCore().sequence;
  if (RaceCore().phase == RacePhase::kOpening) {
    ++s.openingFrames;
    if (s.openingFrames > OpeningFramesOf(RaceCore().settings.course)) {
      RaceCore().phase = RacePhase::kCountdown;
    } else {
      s.countdownFrames = 0;
      return;
    }
  }
  if (RaceCore().phase < RacePhase::kOpening) {
    s.countdownFrames = 0;
    return;
  }
  // The cap stops the counter from growing for the whole race.
  if (s.countdownFrames < kCountdownFrameCap) ++s.countdownFrames;
  if (RaceCore().phase == RacePhase::kCountdown || RaceCore().phase == RacePhase::kGo) {
    // The request is raised again on each frame of this window, not just once; the go request
    // likewise repeats for as long as the phase stays kGo.
    if (s.countdownFrames < kCountSoundFrames) s.countSoundRequest = 1;
    if (s.countdownFrames > kCountdownGoAfter) {
      RaceCore().phase = RacePhase::kGo;
      s.goSoundRequest = 1;
    }
  }
}

void UpdateOpeningCamera(int course, zt::Vector3 position, zt::Vector3 leftVector, zt::Vector3 bodyDirection,
                         float tailReach) {
  OpeningCamera& o = PresentationCore().openingCamera;
  // The same distance at which the chase view comes to rest, so the sweep ends near the view that
  // follows it.
  const float lim = 3.0f * tailReach - 30.0f;
  bool compute = true;
  if (course == 0) {
    if (o.step == 0) {
      if (o.eyeSide < -100.0f) o.eyeSide += 0.5f;
      if (o.eyeAhead > 0.0f) o.eyeAhead -= 1.0f;
      // Both conditions are met together after 200 frames: side from -200 to -100 by 0.5, ahead
      // from 200 to 0 by 1.
      if (o.eyeAhead <= 0.0f && o.eyeSide >= -100.0f) o.step = 1;
    } else if (o.step == 1) {
      if (o.targetAhead < 150.0f) o.targetAhead += 1.0f;
      if (o.targetHeight < 41.25f) o.targetHeight += 1.0f;
      if (o.eyeAhead > lim) o.eyeAhead -= 1.0f;
      if (o.eyeHeight > 10.0f) o.eyeHeight -= 0.5f;
      if (o.targetAhead >= 150.0f && o.targetHeight >= 41.25f && o.eyeAhead <= lim && o.eyeHeight <= 10.0f) o.step = 2;
    } else {
      if (o.eyeHeight < 65.0f) o.eyeHeight += 0.5f;
      if (o.eyeSide < 0.0f) o.eyeSide += 0.5f;
    }
  } else {
    if (o.step == 0) {
      // Both lines apply while the side is below -100, giving 12 per frame: 25 frames from -400 to
      // -100, then 100 frames at 2 to reach 100.
      if (o.eyeSide < -100.0f) o.eyeSide += 10.0f;
      if (o.eyeSide < 100.0f) o.eyeSide += 2.0f;
      if (o.eyeSide >= 100.0f) o.step = 1;
    } else if (o.step == 1) {
      if (o.targetAhead < 150.0f) o.targetAhead += 2.0f;
      o.targetHeight = o.targetHeight < 41.25f ? o.targetHeight + 1.0f : 41.25f;
      o.eyeAhead = o.eyeAhead > lim ? o.eyeAhead - 3.0f : lim;
      o.eyeHeight = o.eyeHeight < 65.0f ? o.eyeHeight + 0.5f : 65.0f;
      o.eyeSide = o.eyeSide > 0.0f ? o.eyeSide - 0.7f : 0.0f;
      if (o.targetAhead >= 150.0f && o.targetHeight >= 41.25f && o.eyeAhead <= lim && o.eyeHeight >= 65.0f &&
          o.eyeSide <= 0.0f) {
        o.step = 2;
      }
    } else {
      compute = false;  // the camera stands where the sweep left it
    }
  }
  if (!compute) return;
  o.target = PointAbove(PointAlong(position, bodyDirection, o.targetAhead), o.targetHeight);
  o.eye = PointAbove(PointAlong(PointAlong(position, bodyDirection, o.eyeAhead), leftVector, o.eyeSide), o.eyeHeight);
}

// Circles the demo car in four steps. The eye is computed before the offsets change, so each
// change shows in the next call. It must run before PickTracksideCamera, which reads its step, eye
// and target.
void UpdateDemoOrbitCamera(zt::Vector3 position, zt::Vector3 bodyDirection, zt::Vector3 bodyLeft, zt::Vector3) {
  DemoCamera& d = PresentationCore().demoCamera;
  d.orbitTarget = position;
  d.orbitEye = PointAbove(PointAlong(PointAlong(position, bodyDirection, d.ahead), bodyLeft, d.side), d.height);
  switch (d.orbitStep) {
    case 0:
      d.height = 45.0;
      d.side = 160.0;
      if (d.ahead < -200.0) {
        d.orbitStep = 1;
        d.ahead = -200.0;
        d.side = 159.7;
      } else {
        d.ahead -= 0.3;
      }
      break;
    case 1:
      if (d.side < -160.0) {
        // This is a cut rather than a sweep: the ahead offset jumps from -200 to 200.25. Being
        // already above 200, it makes step 2 pass to step 3 on the next call.
        d.orbitStep = 2;
        d.side = -160.0;
        d.height = 35.0;
        d.ahead = 200.25;
      } else {
        d.side -= 0.3;
      }
      break;
    case 2:
      if (d.ahead > 200.0) {
        d.orbitStep = 3;
        d.ahead = 200.0;
        // The sweep in front of the car starts in this same frame.
        if (d.side > 160.0) {
          d.orbitStep = 0;
          d.side = 160.0;
          d.ahead = -100.0;
        } else {
          d.side += 0.2;
        }
      } else {
        d.ahead += 0.25;
      }
      break;
    case 3:
      if (d.side > 160.0) {
        d.orbitStep = 0;
        d.side = 160.0;
        d.ahead = -100.0;
      } else {
        d.side += 0.2;
      }
      break;
    default: break;
  }
}

// Tests a line across the road, 250 ahead and 600 to each side, against the trackside spots. A hit
// puts the eye there, but only from orbit step 2 on; otherwise the orbit is shown. The test is
// repeated every frame, so a trackside shot ends as soon as the line stops hitting.
void PickTracksideCamera(zt::Vector3 position, zt::Vector3 direction, zt::Vector3 bodyLeft, zt::Vector3 bodyRight) {
  DemoCamera& d = PresentationCore().demoCamera;
  zt::Vector3 ahead = PointAlong(position, direction, 250.0);
  zt::ModelHitPolygon hit = zt::MV1HitTestLine(RaceCore().courseModels.trackside, kTracksideSpotsFrame,
                                               PointAlong(ahead, bodyLeft, 600.0), PointAlong(ahead, bodyRight, 600.0));
  if (d.orbitStep >= 2 && hit.hit != 0) {
    d.eye = hit.position;
    d.eye.y = position.y + 35.0f;
    d.target = position;
  } else {
    d.eye = d.orbitEye;
    d.target = d.orbitTarget;
  }
}

void UpdateRaceCamera(RacePhase phase) {
  RaceCamera& cam = PresentationCore().camera;
  const CarState& car = RaceCore().car;
  zt::SetCameraClipRange(2.0f, cam.farClip);
  if (RaceCore().settings.demo == 1) {
    UpdateDemoOrbitCamera(car.position, car.bodyDirection, car.bodyLeft, car.bodyRight);
    PickTracksideCamera(car.position, car.direction, car.bodyLeft, car.bodyRight);
    cam.eye = PresentationCore().demoCamera.eye;
    cam.target = PresentationCore().demoCamera.target;
  } else {
    // A car leaving the pit already gets the driving views again. With a result and no pit stop
    // neither branch runs, so the eye and target stay put unless the finish orbit below moves
    // them.
    if ((car.pitState == PitState::kOff || car.pitState == PitState::kExit) &&
        RaceCore().resultCode == ResultCode::kNone) {
      DrivingViews(cam);
    } else if (car.pitState != PitState::kOff) {
      PitCamera(cam);
    }
    if (car.pitState == PitState::kOff) {
      // Rewinding here, outside the pit, lets the next stop begin with the first shot.
      cam.pitStep = 0;
      cam.pitSlide = 0.0f;
    }
    if (RaceCore().endKind == EndKind::kNone && RaceCore().settings.solo == 1 &&
        RaceCore().resultCode != ResultCode::kNone)
      FinishOrbit(cam);
  }
  if (phase <= RacePhase::kOpening) {
    UpdateOpeningCamera(RaceCore().settings.course, car.position, car.leftVector, car.bodyDirection,
                        static_cast<float>(RaceCore().carSpec.tailReach));
    // Only the eye and target are replaced. The driving offsets have kept easing underneath, so
    // the normal view is ready when the opening ends.
    cam.eye = PresentationCore().openingCamera.eye;
    cam.target = PresentationCore().openingCamera.target;
  }
  zt::SetCameraLookAt(cam.eye, cam.target);
}

}  // namespace game
