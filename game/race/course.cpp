#include "game/race/course.h"

#include "engine/ZtLib.h"
#include "game/menus/menu_frame.h"
#include "game/presentation/race_camera.h"
#include "game/presentation/race_drawing.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_settings.h"

namespace game {

CourseModels g_CourseModels{-1, -1, -1, -1, -1, -1, {-1, -1, -1}};
int g_LapCount = 0;
int g_GuideChainLength = 0;

namespace {

// By CourseModelKind, then course 0 Beginner, 1 Advanced, 2 Expert.
const char* const kCourseModelFiles[kCourseModelKinds][kCourseCount] = {
    {"GameData\\Model\\Stage\\VNTL_Beginner.mqo", "GameData\\Model\\Stage\\VNTL_Advanced.mqo",
     "GameData\\Model\\Stage\\VNTL_Expert.mqo"},
    {"GameData\\Model\\Stage\\BeginnerSky.mqo", "GameData\\Model\\Stage\\BeginnerSky.mqo",
     "GameData\\Model\\Stage\\Cloudy.mqo"},
    {"GameData\\Model\\Stage\\RunNumHantei\\VNTL_Beginner.mqo", "GameData\\Model\\Stage\\RunNumHantei\\VNTL_Advanced.mqo",
     "GameData\\Model\\Stage\\RunNumHantei\\VNTL_Expert.mqo"},
    {"GameData\\Model\\Stage\\RunNumHantei\\VNTL_Beginner2.mqo", "GameData\\Model\\Stage\\RunNumHantei\\VNTL_Advanced2.mqo",
     "GameData\\Model\\Stage\\RunNumHantei\\VNTL_Expert2.mqo"},
    {"GameData\\Model\\Stage\\RunNumHantei\\VNTL_BeginnerPit.mqo",
     "GameData\\Model\\Stage\\RunNumHantei\\VNTL_AdvancedPit.mqo",
     "GameData\\Model\\Stage\\RunNumHantei\\VNTL_ExpertPit.mqo"},
    {"GameData\\Model\\Stage\\ReplayHantei\\beginnerReplay.mqo",
     "GameData\\Model\\Stage\\ReplayHantei\\advancedReplay.mqo",
     "GameData\\Model\\Stage\\ReplayHantei\\advanced2Replay.mqo"},
};

constexpr float kCourseScale = 30.0f;  // the course files are written at 1/30
constexpr float kSkyScale = 120.5f;
constexpr int kGridCells = 8;
constexpr float kLitFrameDim = 0.1f;
constexpr float kFogNear = kCourseFarClip * 0.1f;  // 4800
constexpr float kFogFar = kCourseFarClip * 0.7f;   // 33600

int LoadCourseModel(int kind, int course) {
  const char* file = CourseModelFile(kind, course);
  return file != nullptr ? zt::MV1LoadModel(file) : -1;
}

void ReleaseModel(int* handle) {
  if (*handle != -1) zt::MV1ReleaseModel(*handle);
  *handle = -1;
}

void DeleteGraph(int* handle) {
  if (*handle > 0) zt::DeleteGraphHandle(*handle);
  *handle = -1;
}

// The models that carry the course's frames and are scaled and gridded alike.
int* const kCollisionModels[] = {&g_CourseModels.course, &g_CourseModels.trackside, &g_CourseModels.rivalJudge,
                                 &g_CourseModels.guide, &g_CourseModels.pit};

}  // namespace

const char* CourseModelFile(int kind, int course) {
  if (kind < 0 || kind >= kCourseModelKinds || course < 0 || course >= kCourseCount) return nullptr;
  return kCourseModelFiles[kind][course];
}

int LoadCourse() {
  const RaceSettings& s = g_RaceSettings;
  CourseModels& m = g_CourseModels;
  m.course = LoadCourseModel(kCourseModel, s.course);
  m.sky = LoadCourseModel(kSkyModel, s.course);
  m.rivalJudge = s.solo == 0 ? LoadCourseModel(kRivalJudgeModel, s.course) : -1;
  m.guide = LoadCourseModel(kGuideModel, s.course);
  m.pit = LoadCourseModel(kPitModel, s.course);
  m.trackside = s.demo == 1 ? LoadCourseModel(kTracksideModel, s.course) : -1;
  return 0;
}

int InitRaceScene() {
  const RaceSettings& s = g_RaceSettings;
  CourseModels& m = g_CourseModels;
  const bool known = s.course >= 0 && s.course < kCourseCount;
  if (known) {
    const int laps = s.lapSetting >= 0 && s.lapSetting < 3 ? kCourseLaps[s.course][s.lapSetting] : 0;
    g_LapCount = s.demo == 1 ? kDemoLaps[s.course] : laps;
    g_GuideChainLength = kGuideWaypoints[s.course];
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
  for (int* model : kCollisionModels) zt::MV1SetModelScale(*model, zt::Vector3{kCourseScale, kCourseScale, kCourseScale});
  zt::MV1SetModelScale(m.sky, zt::Vector3{kSkyScale, kSkyScale, kSkyScale});
  for (int* model : kCollisionModels) zt::MV1BuildCollisionGrid(*model, -1, kGridCells, kGridCells, kGridCells);

  for (int& screen : m.raceScreens) screen = zt::MakeDrawableGraph(s.screenWidth, s.screenHeight, 0);
  // Nothing in the game switches bloom on; its screens exist only then.
  if (s.bloomEnabled == 1) MakeBloomScreens(s.screenWidth, s.screenHeight);

  SetRaceLights(s.lightMode);
  SetLampModels(s.lightMode);

  if (s.demo == 1) ResetRaceCamera(s.course);
  return 0;
}

int SetupCourse() {
  RaceCamera& cam = g_RaceCamera;
  const CarState& car = g_CarState;
  cam.farClip = kCourseFarClip;
  zt::SetCameraClipRange(kCourseNearClip, kCourseFarClip);

  cam.view = 1;
  cam.targetAhead = 150;
  cam.targetHeight = 28 - car.brakeDive * 150 - car.shiftSquat * 100;
  cam.eyeAhead = g_CarSpec.frontAxle + 40;
  cam.eyeHeight = 29.5;
  cam.finishStep = -1;
  cam.finishSide = 0;
  cam.pitStep = 0;
  cam.pitSlide = 0;
  if (g_RaceSettings.demo == 1) {
    cam.eye = car.position;
    cam.target = zt::Vector3{car.position.x + 1.0f, car.position.y, car.position.z};
  }

  zt::EnableDefaultLight(1);
  for (int frame = kLitFrameFirst; frame <= kLitFrameLast; ++frame) {
    zt::MV1SetFrameEmissiveScale(g_CourseModels.course, frame, kLitFrameDim, kLitFrameDim, kLitFrameDim, 1.0f);
  }
  return 0;
}

int ReleaseRaceShadows() {
  CarModels& car = g_CarModels;
  // The copies first: they share the second shadow model's data.
  for (int i = static_cast<int>(car.streaks.size()) - 1; i >= 0; --i) ReleaseModel(&car.streaks[i]);
  ReleaseModel(&car.shadow);
  return 0;
}

int DeleteCourse() {
  CourseModels& m = g_CourseModels;
  ReleaseModel(&m.course);
  ReleaseModel(&m.sky);
  ReleaseModel(&m.trackside);
  ReleaseModel(&m.rivalJudge);
  ReleaseModel(&m.guide);
  ReleaseModel(&m.pit);
  DeleteGraph(&g_RaceScreens.bloomA);
  DeleteGraph(&g_RaceScreens.bloomB);
  DeleteGraph(&g_RaceScreens.bloomC);
  DeleteGraph(&g_RaceScreens.bloomD);
  // The race screens went with the race's other graphs; forget their handles.
  for (int& screen : m.raceScreens) screen = -1;
  ReleaseRaceShadows();
  return 0;
}

}  // namespace game
