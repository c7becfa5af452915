// The small state values that the race's modules, and the race loop and
// what it shows above them, hand to each other instead of calling: the
// start phase, whether the player car runs, why the race ends, the result,
// the record save request, the race loop's state and the hit sound request.
#pragma once

namespace game {

// The start of the race: -2 loaded, 2 opening fly-by, 3 countdown, 4 GO
// (given for one frame), 5 racing.
extern int g_RacePhase;
// 0 before the start (no control, no clock), 1 running, 2 finished or stopped.
extern int g_RunState;
// 0 none, 1 time over, 2 retired, 3 the car has stood out the end delay.
extern int g_EndKind;
// 0 no result yet, 1 a new best time, 2 finished without one (or time over
// or retired).
extern int g_ResultCode;
// 0 none, 1 asked for by the result screen, 2 saved.
extern int g_RecordSaveRequest;

// Frames the car has run (0..kInputRecordFrames).
extern int g_RunningFrames;

// The race loop's state: 0 racing, 1 restart, 2 next Grand Prix stage, 3 or
// more leave the loop.
extern int g_RaceLoopState;

// 1 when the car hit a wall in this frame with the hit sound due (the race
// sounds play it unless it still plays, and clear the request).
extern int g_HitSoundRequest;

}  // namespace game
