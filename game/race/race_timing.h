// The race clock: the Grand Prix time limit, total, lap, best-lap and stage
// times, the end counters, the finish judgement against the stored best
// time and the stop after a time-over or retire.
#pragma once

#include <array>
#include <cstdint>

namespace game {

// A time in ms split for showing.
struct TimeParts {
  int hours, minutes, seconds, milliseconds;
};

constexpr int32_t kNoBestLap = 9999999;  // ms: no lap completed yet
constexpr int kLapTimeSlots = 7;         // slots 1..7; from lap 8 on slot 7 is the current lap
constexpr int kStageCount = 3;

struct RaceTiming {
  int32_t raceStartTick;                            // ms tick of the race's origin; follows the clock until GO
  int32_t lapStartTick;                             // ms tick of the current lap's start
  int32_t timeLimit;                                // s of Grand Prix time left
  int32_t timeExtension;                            // s added per forward lap or checkpoint crossing
  int32_t extensionGranted;                         // 1 once a crossing added it, until the car leaves the lines
  int32_t totalTime;                                // ms
  std::array<int32_t, kLapTimeSlots + 1> lapTimes;  // ms, used from 1
  int32_t bestLap;                                  // ms, kNoBestLap when none
  int32_t bestLapNumber;
  std::array<int32_t, kStageCount + 1> stageTimes;  // ms, used from 1
  int32_t resultFrames;                             // frames since a result code was set
  int32_t endFrames;                                // frames since an end kind was set
  int32_t raceFrames;                               // frames since the race settings were made
};

// Once per race frame, after the drawing.
void UpdateRaceTimer();
// The last lap is done (or the demo's music ended): run state 2 and the
// result against the stored best time.
void FinishRace();
// While an end kind exists: the car slows to rest and the race closes after
// the end delay.
void StopCarAfterEnd();
// The race's part of the record save the result screen asks for: a record
// (result 1) of a solo Time Attack race or of the last Grand Prix stage goes
// into the best-time table, then the whole block is written. The request
// becomes 2 (done).
void SaveRaceRecord();

}  // namespace game
