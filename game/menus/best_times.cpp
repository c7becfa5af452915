// The car page's best-time table from the records file, apart from the
// page's drawing, so that the records code links without the engine
// (zt_game_records).
#include "game/base/system_data.h"
#include "game/menus/car_select.h"
#include "game/menus/menus_core.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"
#include "game/race/race_core.h"

namespace game {

void UpdateBestTimeTable() {
  const GameSelection& s = RaceCore().selection;
  for (int c = 0; c < 5; ++c) {
    int t = GetBestTime(static_cast<int>(s.gameMode), s.lapSetting, c, s.recordVariant, s.course);
    SplitMilliseconds(t);
    MenusCore().carPage.bestTime[c][0] = PresentationCore().timeParts.hours;
    MenusCore().carPage.bestTime[c][1] = PresentationCore().timeParts.minutes;
    MenusCore().carPage.bestTime[c][2] = PresentationCore().timeParts.seconds;
    MenusCore().carPage.bestTime[c][3] = PresentationCore().timeParts.milliseconds;
  }
}

}  // namespace game
