// The course of a race: the visible course with its hidden judge frames,
// the sky, the autopilot's guide chain, the pit-lane chain and (in the demo)
// the trackside camera spots; their loading, the scene they need and their
// release.
#pragma once

namespace game {

// Frames of the course model that the race relies on.
constexpr int kCourseGroundFrame = 0;
constexpr int kCourseWallFrame = 1;
constexpr int kLapLineFirstFrame = 2;  // lap line, first and second half
constexpr int kLapLineSecondFrame = 3;
constexpr int kCheckLineFirstFrame = 4;  // checkpoint line
constexpr int kCheckLineSecondFrame = 5;
constexpr int kPitEntryFirstFrame = 6;  // pit entry
constexpr int kPitEntrySecondFrame = 7;
constexpr int kLitFrameFirst = 12;  // lit features, dimmed at every start
constexpr int kLitFrameLast = 20;
// Lit features drawn apart from the rest of the course: one first, out to
// half the far clip; the others after everything they may be seen through
// (the rest of the course, then the cars).
constexpr int kHalfRangeFrame = 12;
constexpr int kAfterCourseFrame = 17;
constexpr int kAfterCarsFirstFrame = 20;
constexpr int kAfterCarsSecondFrame = 19;
// The frame of the trackside camera spots (the demo's spot model).
constexpr int kTracksideSpotsFrame = 0;

constexpr float kCourseFarClip = 48000.0f;
constexpr float kCourseNearClip = 2.0f;
constexpr int kRaceScreenCount = 3;  // the race draws into the third

// Model handles of one race; -1 for a model the race did not load.
struct CourseModels {
  int course;
  int sky;
  int rivalJudge;  // only with rival cars
  int guide;       // guide chain: frame k is the autopilot's k-th waypoint
  int pit;         // pit-lane chain: frame k is the pit driver's k-th waypoint
  int trackside;   // only in the demo: the trackside camera spots
  int raceScreens[kRaceScreenCount];
};

// Which model of the course table.
enum CourseModelKind {
  kCourseModel = 0,
  kSkyModel = 1,
  kRivalJudgeModel = 2,
  kGuideModel = 3,
  kPitModel = 4,
  kTracksideModel = 5,
  kCourseModelKinds = 6,
};
// The file of a course model, or null for a course outside 0..2.
const char* CourseModelFile(int kind, int course);

// Loads the models the race's course needs (under asynchronous loading
// while the race loads); a course outside 0..2 loads only the demo model.
int LoadCourse();
// The course's six models; the race scene's release calls it.
int ReleaseCourseModels();
// The car's shadow and skid-streak models (loaded with the car, copied at
// its set-up) go with the race; the race scene's release calls this.
int ReleaseRaceShadows();

}  // namespace game
