// The settings of the race being run, drawn from the menus' choices (or at
// random for the attract demo), the per-course tables the race reads, and
// the start grid that every (re)start puts the car on.
#pragma once

#include <array>
#include <cstdint>

#include "engine/ZtLib.h"

namespace game {

enum class Gearbox : int16_t { kAutomatic = 0, kManual = 1 };

// The menus' choices, which each race's settings start from.
enum class GameMode : int32_t { kGrandPrix = 0, kTimeAttack = 1 };

struct GameSelection {
  GameMode gameMode;
  int course;            // 0 Beginner, 1 Advanced, 2 Expert
  int lapSetting;        // 0 NORMAL, 1 LONG, 2 SUPER LONG
  int bgm;               // race music 0..4, 0 none
  int bgmFollowsCourse;  // 1: bgm = course + 1 on every frame of the course page
  int recordVariant;     // course variant of the best times shown (always 0)
  int car;               // 0..4
  Gearbox gearbox;
};

enum LapSetting { kLapNormal = 0, kLapLong = 1, kLapSuperLong = 2 };
// Laps of each course under each lap setting: [course][lapSetting].
extern const int kCourseLaps[3][3];

// The race music the course page offers and the race plays.
struct RaceMusic {
  const char* text;
  int red, green, blue;
  const char* file;  // null for none
};
extern const RaceMusic kRaceMusic[5];

struct RaceSettings {
  int32_t screenWidth, screenHeight;
  int32_t demo;        // 1 while the race is the title's attract demo
  int32_t watchOnly;   // never set by the game: no retire, no record, watch-only overlay
  int32_t solo;        // 1: no rival cars run (always 1)
  int32_t lapSetting;  // 0 NORMAL, 1 LONG, 2 SUPER LONG
  GameMode gameMode;
  int32_t grandPrixStage;             // 0 outside the Grand Prix, else 1..3
  int32_t course;                     // 0 Beginner, 1 Advanced, 2 Expert
  int32_t courseVariant;              // 0 as built, 1 driven backwards (never chosen)
  int32_t car;                        // 0..4
  int32_t colour;                     // body colour index, always 0
  int32_t bgm;                        // race music index
  int32_t musicVolume, effectVolume;  // 0..255
  // Indices into the pad's button counters: [4] throttle (held), [5] brake
  // (held), [6] shift down, [7] shift up (pressed), [8] view change, [9]
  // retire (held); the others are not read in a race.
  std::array<int32_t, 12> raceKeys;
  int32_t retireEnabled;  // never set by the game
  int32_t bloomEnabled;   // never set by the game
  int32_t lightMode;      // handed to the race-light set-up, always 2
  int32_t rivalCount;
  int8_t sideStart;  // 1 moves the start 180 units to the right
  int8_t inputSet;   // 0 records with the first input set, 1 with the second
};

constexpr int kCourseCount = 3;

// Per-course tables, indexed by course (and lap setting).
extern const int kDemoLaps[kCourseCount];
extern const int kTimeLimitSeconds[kCourseCount][3];
extern const int kTimeExtensionSeconds[kCourseCount];
extern const int kOpeningCameraFrames[kCourseCount];
extern const int kGuideWaypoints[kCourseCount];
extern const zt::Vector3 kStartPositions[kCourseCount];
extern const zt::Vector3 kStartDirections[kCourseCount];

// The race's fixed button table.
extern const std::array<int32_t, 12> kRaceKeys;

// `demo`: 1 when the title asked for its attract demo.
void InitRaceState(int demo);
void InitStartGrid();

}  // namespace game
