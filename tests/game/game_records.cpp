/*
 * Assigns starting values over the shared game records in place, since they outlive a WinMain call
 * when several runs share one test process; the full reset includes the race's part, which can
 * also be called alone.
 */
#include "tests/game/game_records.h"

#include "game/base/base_core.h"
#include "game/menus/menus_core.h"
#include "game/presentation/presentation_core.h"
#include "game/race/race_core.h"
#include "game/race_loop/race_loop_core.h"

namespace game::harness {

// Leaves RaceCore().selection as it is, so a selection set before this call survives it; only
// ResetGameRecords clears it.
void ResetRaceRun() {
  RaceCoreState& r = RaceCore();
  r.settings = {};
  r.car = {};
  r.timing = {};
  r.resultScreen = {};
  r.phase = RacePhase::kNone;
  r.runState = RunState::kBeforeStart;
  r.endKind = EndKind::kNone;
  r.resultCode = ResultCode::kNone;
  r.recordSave = RecordSave::kNone;
  r.runningFrames = 0;
  r.loopState = RaceLoopState::kRacing;
}

void ResetGameRecords() {
  BaseCore() = BaseCoreState{};
  RaceLoopCore() = RaceLoopCoreState{};
  MenusCore().notice = {};
  MenusCore().title = {};
  RaceCore().selection = {};
  MenusCore().frame = {};
  PresentationCore().backdrop = {};
  PresentationCore().menuSounds = {};
  MenusCore().modePage = {};
  MenusCore().coursePage = {};
  MenusCore().carPage = {};
  PresentationCore().digitImages = {};
  PresentationCore().timeParts = {};
  ResetRaceRun();
  PresentationCore().sequence = {};
  PresentationCore().hud = {};
  // The first four values start at -1, not 0, so they are listed explicitly.
  PresentationCore().raceScreens = {-1, -1, -1, -1, 0};
}

}  // namespace game::harness
