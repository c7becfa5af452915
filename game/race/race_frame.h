// The codes of the small state values that the race's modules, and the race
// loop and what it shows above them, hand to each other instead of calling
// (the values themselves are RaceCore()'s): the start phase, whether the
// player car runs, why the race ends, the result, the record save request and
// the race loop's state.
#pragma once

#include <cstdint>

namespace game {

// The start of the race, in order; kNone only before the first race is
// loaded. kGo is given for one frame.
enum class RacePhase : int32_t { kNone = 0, kLoaded = -2, kOpening = 2, kCountdown = 3, kGo = 4, kRacing = 5 };
// Before the start there is no control and no clock.
enum class RunState : int32_t { kBeforeStart = 0, kRunning = 1, kStopped = 2 };
// Why the race ends other than by finishing; kStoodOut once the car has stood
// out the end delay after a time over or a retire.
enum class EndKind : int32_t { kNone = 0, kTimeOver = 1, kRetired = 2, kStoodOut = 3 };
// kNoRecord also stands for a time over or a retire.
enum class ResultCode : int32_t { kNone = 0, kRecord = 1, kNoRecord = 2 };
// Asked for by the result screen, done by the save.
enum class RecordSave : int32_t { kNone = 0, kRequested = 1, kSaved = 2 };

// The race loop's state, in order: the loop leaves at kLeave.
enum class RaceLoopState : int32_t { kRacing = 0, kRestart = 1, kNextStage = 2, kLeave = 3 };

}  // namespace game
