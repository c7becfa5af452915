// The test builder: a model description turned straight into a model base,
// laid out in the base's two blocks as a model file's reader lays it out,
// change masks, working vertices and frame matrices included.
#pragma once

#include "tests/model_desc/model_description.h"

namespace zt::modeldesc {

// A new model base handle (reference count 0), or -1.
int BuildModelBase(const ModelDescription& description);
// A base and one instance of it: the model handle, or -1.
int BuildModel(const ModelDescription& description);

}  // namespace zt::modeldesc
