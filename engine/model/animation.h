// Animation evaluation: the key sets of an attached animation at its current
// time become per-frame transform components or local matrices, which the
// frame refresh composes and blends.
#pragma once

#include "engine/model/model_records.h"

namespace zt {

// Evaluates every attached animation not yet evaluated.
void MV1ApplyModelAnimations(ModelRecord* model);
// 0; nothing when the instance is already evaluated.
int MV1EvaluateAnimation(ModelAnimInstance* instance);

// Attaching animations is no public operation; the model's own tools (and
// the tests) fill a slot with these.
//
// A slot playing the base's animation set at time 0 with the given blend
// rate: the slot index, or -1.
int MV1InstallAnimation(int modelHandle, int animSetIndex, float blendRate);
// Sets the time and, for every key set, the last key whose time is not after
// it (the last key past the end, the first before the start).
int MV1SetInstalledAnimationTime(int modelHandle, int slot, float time);
// Sets one key set's current key index directly; the time stays.
int MV1SetInstalledAnimationKey(int modelHandle, int slot, int frameState, int keySet, int keyIndex);

}  // namespace zt
