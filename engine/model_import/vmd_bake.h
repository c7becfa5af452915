// Motion baking for PMD and PMX models: each VMD motion beside a model is
// sampled at every half frame, run through the IK solver and the physics
// world, and written into one animation set of the intermediate model, so
// that the model plays it like any other animation. Also the reader of a VMD
// file on its own (a model that holds only the file's camera motion) and the
// search for the motions that lie beside a model.
#pragma once

#include <cstdint>

#include "engine/model/model_load.h"
#include "engine/model_import/mmd_kinds.h"
#include "engine/model_import/read_model.h"

namespace zt {

// The baking of motions into a model of either format: one template over
// the format (mmd_kinds.h), made for both in vmd_bake.cpp.
template <class Kind>
struct MmdMotionBaking {
  using Bone = typename Kind::Bone;
  using Ik = typename Kind::Ik;
  using Context = typename Kind::Context;

  // Bakes one motion (the file image of size bytes) into the set `setName`;
  // the camera frame is named by "Camera%03d" with `number`. Bones, solve
  // list and physics context may be null. 0, or -1 after one logged line,
  // with nothing of the motion left in the model but an empty camera frame.
  static int Apply(const void* data, uint64_t size, int number, ReadModel* model, const char* setName, Bone* bones,
                   int boneCount, Ik* ik, Context* physics);
  // One motion found beside a PMD or PMX model, as the baker of
  // BakeModelMotions whose context is the reader's MmdBakeSource<Kind>: the
  // bones start from the bind pose, and the physics, when it takes part,
  // takes the motion's gravity and loop flag; a looping motion runs three
  // passes so that its end leads into its start. Apply's result.
  static int BakeFound(void* source, const void* data, int size, int number, const char* setName, int loop,
                       Vector3 gravity);
  // The pose of sample s (half frames) of a bone during the baking.
  static void SetPose(Bone* bone, int s, int pass);
};

// Each format's names for the baking.
inline constexpr auto& ApplyVmdToPmd = MmdMotionBaking<PmdKind>::Apply;
inline constexpr auto& ApplyVmdToPmx = MmdMotionBaking<PmxKind>::Apply;
inline constexpr auto& SetPmdBoneMotionPose = MmdMotionBaking<PmdKind>::SetPose;
inline constexpr auto& SetPmxBoneMotionPose = MmdMotionBaking<PmxKind>::SetPose;

// The last reader of the chain: a VMD file alone becomes a model with the
// set "Anim000" and, with camera keys, its camera frame.
int LoadVmdMotionModel(const ModelLoadInfo* info, int async);

// One motion found beside a model; 0 when it was baked.
using ModelMotionBaker = int (*)(void* context, const void* data, int size, int number, const char* setName, int loop,
                                 Vector3 gravity);
// Finds the motions of a model (named after the settings' motion name in
// the motion folder when that is set, then after the model's own name in its
// folder, numbered from 0) and hands each to the baker, numbering the sets
// "Anim%03d" over both searches; a failing motion ends its search.
void BakeModelMotions(const ModelLoadInfo* info, ModelMotionBaker bake, void* context);

}  // namespace zt
