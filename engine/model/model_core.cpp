/*
 * Keeps the one ModelCoreState that callers of ModelCore() read and change.
 */
#include "engine/model/model_core.h"

namespace zt {

namespace {

ModelCoreState g_model;

}  // namespace

ModelCoreState& ModelCore() { return g_model; }

}  // namespace zt
