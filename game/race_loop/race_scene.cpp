#include "game/race_loop/race_scene.h"

#include "engine/ZtLib.h"
#include "game/presentation/presentation_core.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_drawing.h"
#include "game/race/car_catalogue.h"
#include "game/race/course.h"
#include "game/race/drivetrain.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"
#include "game/race_loop/race_loop_core.h"

namespace game {

namespace {

constexpr float kCourseScale = 30.0f;  // the course files are written at 1/30
constexpr float kSkyScale = 120.5f;
constexpr int kGridCells = 8;
constexpr float kLitFrameDim = 0.1f;
constexpr float kFogNear = kCourseFarClip * 0.1f;  // 4800
constexpr float kFogFar = kCourseFarClip * 0.7f;   // 33600

// The models that carry the course's frames and are scaled and gridded alike,
// as members of the course's models: the table is then a constant the
// compiler builds, where addresses in the record were worked out at start.
constexpr int CourseModels::*kCollisionModels[] = {&CourseModels::course, &CourseModels::trackside,
                                                   &CourseModels::rivalJudge, &CourseModels::guide, &CourseModels::pit};

void DeleteGraph(int* handle) {
  if (*handle > 0) zt::DeleteGraphHandle(*handle);
  *handle = -1;
}

}  // namespace

int InitRaceScene() {
  const RaceSettings& s = RaceCore().settings;
  CourseModels& m = RaceCore().courseModels;
  const bool known = s.course >= 0 && s.course < kCourseCount;
  if (known) {
    const int laps = s.lapSetting >= 0 && s.lapSetting < 3 ? kCourseLaps[s.course][s.lapSetting] : 0;
    RaceCore().lapCount = s.demo == 1 ? kDemoLaps[s.course] : laps;
    RaceCore().guideChainLength = kGuideWaypoints[s.course];
  }

  zt::SetDefaultLightSpecularColor(zt::FloatColor{1.0f, 1.0f, 1.0f, 1.0f});
  zt::SetDefaultLightDirection(zt::Vector3{0.0f, -1.0f, 1.0f});
  if (s.course == 1) {
    zt::EnableFog(1);
    zt::SetFogRGB(255, 255, 255);
    zt::SetFogRange(kFogNear, kFogFar);
  } else {
    zt::EnableFog(0);
  }

  // Models the race did not load are -1, and the engine refuses them quietly.
  for (int CourseModels::*model : kCollisionModels)
    zt::MV1SetModelScale(m.*model, zt::Vector3{kCourseScale, kCourseScale, kCourseScale});
  zt::MV1SetModelScale(m.sky, zt::Vector3{kSkyScale, kSkyScale, kSkyScale});
  for (int CourseModels::*model : kCollisionModels)
    zt::MV1BuildCollisionGrid(m.*model, zt::kWholeModelFrame, kGridCells, kGridCells, kGridCells);

  for (int& screen : m.raceScreens) screen = zt::MakeDrawableGraph(s.screenWidth, s.screenHeight, 0);
  // Nothing in the game switches bloom on; its screens exist only then.
  if (s.bloomEnabled == 1) MakeBloomScreens(s.screenWidth, s.screenHeight);

  SetRaceLights(s.lightMode);
  SetLampModels(s.lightMode);

  if (s.demo == 1) ResetRaceCamera(s.course);
  return 0;
}

int SetupCourse() {
  RaceCamera& cam = PresentationCore().camera;
  const CarState& car = RaceCore().car;
  cam.farClip = kCourseFarClip;
  zt::SetCameraClipRange(kCourseNearClip, kCourseFarClip);

  cam.view = CameraView::kChase;
  cam.targetAhead = 150;
  cam.targetHeight = 28 - car.brakeDive * 150 - car.shiftSquat * 100;
  cam.eyeAhead = RaceCore().carSpec.frontAxle + 40;
  cam.eyeHeight = 29.5;
  cam.finishStep = -1;
  cam.finishSide = 0;
  cam.pitStep = 0;
  cam.pitSlide = 0;
  if (RaceCore().settings.demo == 1) {
    cam.eye = car.position;
    cam.target = zt::Vector3{car.position.x + 1.0f, car.position.y, car.position.z};
  }

  zt::EnableDefaultLight(1);
  for (int frame = kLitFrameFirst; frame <= kLitFrameLast; ++frame) {
    zt::MV1SetFrameEmissiveScale(RaceCore().courseModels.course, frame, kLitFrameDim, kLitFrameDim, kLitFrameDim, 1.0f);
  }
  return 0;
}

int DeleteCourse() {
  CourseModels& m = RaceCore().courseModels;
  ReleaseCourseModels();
  DeleteGraph(&PresentationCore().raceScreens.bloomA);
  DeleteGraph(&PresentationCore().raceScreens.bloomB);
  DeleteGraph(&PresentationCore().raceScreens.bloomC);
  DeleteGraph(&PresentationCore().raceScreens.bloomD);
  // The race screens went with the race's other graphs; forget their handles.
  for (int& screen : m.raceScreens) screen = -1;
  ReleaseRaceShadows();
  return 0;
}

// One lamp set serves every light mode: a warm white, dimmed models.
void SetRaceLights(int /*lightMode*/) {
  RaceCore().lampSwitch = 0;
  const zt::FloatColor warm{1.0f, 1.0f, 0.8f, 1.0f};
  for (int light : RaceLoopCore().lamps.lights) zt::DeleteLight(light);
  for (int light : RaceLoopCore().lamps.lights) {
    zt::SetLightDiffuseColor(light, warm);
    zt::SetLightSpecularColor(light, warm);
  }
}

void SetLampModels(int /*lightMode*/) {
  constexpr float kLampScale = 30.0f;  // the course's scale
  constexpr float kLampDim = 0.1f;
  for (int model : RaceLoopCore().lamps.models) {
    zt::MV1SetModelScale(model, zt::Vector3{kLampScale, kLampScale, kLampScale});
    zt::MV1SetModelEmissiveScale(model, kLampDim, kLampDim, kLampDim, 1.0f);
  }
}

}  // namespace game
