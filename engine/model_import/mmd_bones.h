// The small skeleton engine of the PMD and PMX importers: the bone update
// turns each bone's local pose into a model-space matrix, and the IK solvers
// turn the links of each chain, by cyclic coordinate descent, until the
// effector reaches its IK bone. The motion baking runs both once per sample.
//
// Matrices multiply row vectors (translation in elements 12 to 14);
// quaternions are x, y, z, w.
#pragma once

#include "engine/math/math_api.h"
#include "engine/model/rotation_math.h"
#include "engine/model_import/mmd_kinds.h"

namespace zt {

// Every bone in array order: the pose (the bind pose with useBindPose) gives
// the local matrix and, through the parent frame's bone, the world matrix.
// With skipIkBones the bones of IK chains keep their matrices. One template
// over the format (mmd_kinds.h), made for both in mmd_bones.cpp.
template <class Kind>
void UpdateMmdBoneMatrices(int boneCount, typename Kind::Bone* bones, int useBindPose, int skipIkBones);
inline constexpr auto& UpdatePmdBoneMatrices = UpdateMmdBoneMatrices<PmdKind>;
inline constexpr auto& UpdatePmxBoneMatrices = UpdateMmdBoneMatrices<PmxKind>;
// Solves every chain of the list in list order.
void SolvePmdIk(PmdIkInfo* first, PmdBoneInfo* bones);
void SolvePmxIk(PmxBoneInfo* bones, PmxIkInfo* first);

// out = a x b with the fourth columns taken as (0, 0, 0, 1).
void MultiplyMatrixAffine(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b);
// out = a (x) b, the Hamilton product.
void MultiplyQuaternion(Quaternion* out, const Quaternion* a, const Quaternion* b);
// The rotation of q with the translation t.
void BuildQuaternionMatrix(Matrix4x4* out, const Quaternion* q, const Vector3* t);
// Writes only the 3 x 3 part of out: the product of those of a and b.
void Multiply3x3Matrix(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b);
// The rotation of the 3 x 3 part.
void MatrixToQuaternion(Quaternion* out, const Matrix4x4* m);

}  // namespace zt
