// The destroy callback of model bases.
#pragma once

#include "engine/model/model_records.h"

namespace zt {

// Takes one reference off; while references remain, returns 1 and the handle
// manager keeps the record and its handle. Otherwise frees everything the
// base owns and returns 0. Safe on a partly filled base: every pointer is
// null or valid and every owned flag is set only with its allocation.
int MV1DestroyModelBase(ModelBaseRecord* base);

}  // namespace zt
