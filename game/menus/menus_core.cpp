/*
 * Holds the one menu state record that MenusCore() hands out by reference.
 */
#include "game/menus/menus_core.h"

namespace game {

namespace {

MenusCoreState g_menus;

}  // namespace

MenusCoreState& MenusCore() { return g_menus; }

}  // namespace game
