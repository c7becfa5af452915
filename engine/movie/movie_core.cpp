/*
 * Keeps one static movie record, so every MovieCore() call refers to the same state.
 */
#include "engine/movie/movie_core.h"

namespace zt {

namespace {

MovieCoreState g_movieCore;

}  // namespace

MovieCoreState& MovieCore() { return g_movieCore; }

}  // namespace zt
