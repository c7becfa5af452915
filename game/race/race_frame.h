// One frame of a running race, and the small state values that the race's
// modules hand to each other instead of calling: the start phase, whether
// the player car runs, why the race ends, the result and the record save
// request.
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

// Paces, samples and records the inputs, advances the car, draws, runs the
// race clock and sounds, saves a record the result screen asked for, and
// presents the picture.
void RaceFrame();

}  // namespace game
