/*
 * Holds the single presentation record and hands out references to it.
 */
#include "game/presentation/presentation_core.h"

namespace game {

namespace {

PresentationCoreState g_presentation;

}  // namespace

PresentationCoreState& PresentationCore() { return g_presentation; }

}  // namespace game
