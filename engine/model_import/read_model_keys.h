// Animation key preparation: the key sets readers hand over (quaternion,
// scale, translation and whole-matrix keys, keys sampled along a motion)
// brought into the forms the runtime animates (translation vectors,
// quaternions, scale vectors, per-axis floats), with the keys that linear
// interpolation reproduces removed. Runs once, first in the conversion.
#pragma once

#include "engine/model_import/read_model.h"

namespace zt {

// Key targets the preparation reads and writes.
enum ReadModelKeyTarget : uint8_t {
  kKeyTargetRotation = 0,
  kKeyTargetRotationX = 1,
  kKeyTargetRotationY = 2,
  kKeyTargetRotationZ = 3,
  kKeyTargetScale = 5,
  kKeyTargetScaleX = 6,
  kKeyTargetScaleY = 7,
  kKeyTargetScaleZ = 8,
  kKeyTargetTranslation = 10,
  kKeyTargetTranslationX = 11,
  kKeyTargetTranslationY = 12,
  kKeyTargetTranslationZ = 13,
  kKeyTargetMatrix = 15,
  kKeyTargetMatrix3x3 = 17,
  kKeyTargetShapeWeight = 18,
};

// Rewrites every animation's key sets in place; the model's key data bytes
// follow (an upper bound after merges). With keepMatrixKeys set, matrix keys
// stay as they are. Allocations that fail leave the set they were for as
// it was.
void PrepareReadModelKeySets(ReadModel* model);
// Drops the keys linear interpolation reproduces within 1e-5 and picks the
// smaller of the explicit-time and even-time forms; with collapseOnly only a
// set whose keys are all one value changes (to that one key).
void ReduceReadModelKeySet(ReadModel* model, ReadModelKeySet* set, int collapseOnly);

}  // namespace zt
