// The PMD importer: a skinned character model (version 1.0) with bones, IK
// chains, skins (morphs), toon materials and rigid bodies, read into an
// intermediate model and converted into a model base. The load-time bone, IK
// and physics records are kept for the motion baking.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_load.h"
#include "engine/model/model_physics.h"
#include "engine/model/rotation_math.h"
#include "engine/model_import/mmd_records.h"
#include "engine/model_import/read_model.h"

namespace zt {

constexpr int kPmdMaxBones = 1024;
constexpr int kPmdMaxRigidBodies = 2048;

struct ReadModelKeySet;

using PmdBoneInfo = MmdBoneInfo<unsigned char>;
using PmdIkInfo = MmdIkInfo<unsigned char>;

using PmdRigidBodyInfo = MmdRigidBodyInfo<unsigned char, unsigned char>;
using PmdJointInfo = MmdJointInfo<unsigned char>;
using PMDPhysicsContext = MmdPhysicsContext<unsigned char, unsigned char, unsigned char>;

// A model base handle, or -1: silently for data that is not a PMD file,
// after one "PMD Load Error : " line (or the converter's) for a broken one.
int LoadPmdModel(const ModelLoadInfo* info, int async);
// The reading alone: 0 with the intermediate model filled (the caller ends
// it with TermReadModel), or -1 after the reader's line with nothing kept.
int ReadPmdModel(const ModelLoadInfo* info, ReadModel* model);

}  // namespace zt
