/*
 * Loads and frees the models of the chosen course. A table gives the file for a model kind and
 * course, LoadCourse stores the resulting handles in the shared race state, and the release
 * functions free them. A handle of -1 stands for no model throughout, so releasing skips what was
 * not loaded.
 */
#include "game/race/course.h"

#include "engine/ZtLib.h"
#include "game/race/car_catalogue.h"
#include "game/race/race_core.h"
#include "game/race/race_settings.h"

namespace game {

namespace {

// By CourseModelKind, then course 0 Beginner, 1 Advanced, 2 Expert.
const char* const kCourseModelFiles[kCourseModelKinds][kCourseCount] = {
    // clang-format off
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
    // clang-format on
};

// Gives the same -1 for a kind or course outside the table that ReleaseModel takes as nothing to
// free.
int LoadCourseModel(int kind, int course) {
  const char* file = CourseModelFile(kind, course);
  return file != nullptr ? zt::MV1LoadModel(file) : -1;
}

// Resetting the handle through the pointer makes a second release do nothing.
void ReleaseModel(int* handle) {
  if (*handle != -1) zt::MV1ReleaseModel(*handle);
  *handle = -1;
}

}  // namespace

// Callers must expect nullptr for an index out of range.
const char* CourseModelFile(int kind, int course) {
  if (kind < 0 || kind >= kCourseModelKinds || course < 0 || course >= kCourseCount) return nullptr;
  return kCourseModelFiles[kind][course];
}

// Overwrites the handles without freeing them, so release the old models first. The result is 0
// even if a load fails; look at the handles to find out.
int LoadCourse() {
  const RaceSettings& s = RaceCore().settings;
  CourseModels& m = RaceCore().courseModels;
  m.course = LoadCourseModel(kCourseModel, s.course);
  m.sky = LoadCourseModel(kSkyModel, s.course);
  // Solo races have no rival judge model, and only the demo loads the trackside one.
  m.rivalJudge = s.solo == 0 ? LoadCourseModel(kRivalJudgeModel, s.course) : -1;
  m.guide = LoadCourseModel(kGuideModel, s.course);
  m.pit = LoadCourseModel(kPitModel, s.course);
  m.trackside = s.demo == 1 ? LoadCourseModel(kTracksideModel, s.course) : -1;
  return 0;
}

int ReleaseRaceShadows() {
  CarModels& car = RaceCore().carModels;
  // The copies first: they share the second shadow model's data.
  for (int i = static_cast<int>(car.streaks.size()) - 1; i >= 0; --i) ReleaseModel(&car.streaks[i]);
  ReleaseModel(&car.shadow);
  return 0;
}

int ReleaseCourseModels() {
  CourseModels& m = RaceCore().courseModels;
  ReleaseModel(&m.course);
  ReleaseModel(&m.sky);
  ReleaseModel(&m.trackside);
  ReleaseModel(&m.rivalJudge);
  ReleaseModel(&m.guide);
  ReleaseModel(&m.pit);
  return 0;
}

}  // namespace game
