// The buttons' counters as the menus and the race read them, apart from the
// engine's pad reads, so that the records code links without the engine
// (zt_game_records).
#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"

namespace game {

int ButtonCount(int button) {
  if (button < 0 || button >= kButtonCount) return 0;
  return BaseCore().input.counters[button];
}

int MenuKeyCount(int entry) {
  if (entry < 0 || entry >= kMenuKeys) return 0;
  return ButtonCount(BaseCore().menuKeys[entry]);
}

int MenuKeyPressed(int entry) { return MenuKeyCount(entry) == 1 ? 1 : 0; }

}  // namespace game
