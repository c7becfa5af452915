/*
 * Holds the base's one record, which BaseCore() callers change in place.
 */
#include "game/base/base_core.h"

namespace game {

namespace {

BaseCoreState g_base;

}  // namespace

BaseCoreState& BaseCore() { return g_base; }

}  // namespace game
