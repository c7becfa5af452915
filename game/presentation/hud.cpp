#include "game/presentation/hud.h"

namespace game {

HudState g_Hud = {};

void InitHud() {}
double UpdateMeterNeedles(int, double, int, double, int, int) { return g_Hud.needleShown; }

}  // namespace game
