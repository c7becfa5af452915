#include "engine/model_import/mmd_bones.h"

#include <algorithm>
#include <cmath>

#include "engine/math/matrix.h"

namespace zt {

namespace {

// Below this squared distance of the two unit vectors a link already points
// the effector at the goal.
constexpr float kAlignedDistance = 1.0000000116860974e-07f;
// The Euler split's middle angle stays this far from +-90 degrees, where the
// other two angles are not defined.
constexpr float kMiddleAngleLimit = 1.535889f;
constexpr float kQuarterTurn = 1.570796f;
// PMD keeps its iteration count in 16 bits; a PMX loop count is held to the
// same range so that one file cannot stall the load.
constexpr int32_t kMaxIkLoops = 0xFFFF;

Vector3 Position(const Matrix4x4& m) { return {m.m[12], m.m[13], m.m[14]}; }
float DotOf(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 RowDots(const Matrix4x4& p, Vector3 n) {
  return {p.m[0] * n.x + p.m[1] * n.y + p.m[2] * n.z, p.m[4] * n.x + p.m[5] * n.y + p.m[6] * n.z,
          p.m[8] * n.x + p.m[9] * n.y + p.m[10] * n.z};
}
bool IsZero(Vector3 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

template <class Bone>
Bone* ParentBone(const Bone* bone) {
  const ReadModelFrame* parent = bone->frame ? bone->frame->parent : nullptr;
  return parent ? static_cast<Bone*>(parent->readerBone) : nullptr;
}

// A bone without a parent frame hangs from the identity.
template <class Bone>
const Matrix4x4& ParentWorld(const Bone* bone) {
  const Bone* parent = ParentBone(bone);
  return parent ? parent->worldMatrix : kIdentityMatrix;
}

void Recompute(Matrix4x4* world, const Matrix4x4& local, const Matrix4x4& parentWorld) {
  MultiplyMatrixAffine(world, &local, &parentWorld);
}

// Steps a and b of one link: the unit vectors from the link to the effector
// and to the goal. False when the link sits on either (no direction).
bool LinkVectors(Vector3 link, Vector3 effector, Vector3 goal, Vector3* a, Vector3* b) {
  *a = MakeUnitVector(link.x - effector.x, link.y - effector.y, link.z - effector.z);
  *b = MakeUnitVector(link.x - goal.x, link.y - goal.y, link.z - goal.z);
  return !IsZero(*a) && !IsZero(*b);
}

// The half angle between a and b, at most the limit.
float HalfAngle(Vector3 a, Vector3 b, float limit) {
  const float h = std::acos(std::clamp(DotOf(a, b), -1.0f, 1.0f)) * 0.5f;
  return h > limit ? limit : h;
}

// Turns the solve rotation by twice h about the axis and rebuilds the local
// matrix from it.
template <class Bone>
void Turn(Bone* link, Vector3 axis, float h) {
  const float s = std::sin(h), k = std::cos(h);
  const Quaternion delta = {axis.x * s, axis.y * s, axis.z * s, k};
  Quaternion turned;
  MultiplyQuaternion(&turned, &delta, &link->solveRotation);
  link->solveRotation = turned;
  BuildQuaternionMatrix(&link->localMatrix, &link->solveRotation, &link->translation);
}

// Step g: the world matrices of links i down to 0, then the effector's.
template <class Bone, class LinkAt>
void RecomputeChain(int i, LinkAt linkAt, Bone* effector) {
  for (int j = i; j >= 0; --j) {
    Bone* l = linkAt(j);
    Recompute(&l->worldMatrix, l->localMatrix, ParentWorld(l));
  }
  Recompute(&effector->worldMatrix, effector->localMatrix, ParentWorld(effector));
}

// Each solve starts from the rotations the bone update used.
template <class Bone>
void StartLocal(Bone* bone) {
  BuildQuaternionMatrix(&bone->localMatrix, &bone->solveRotation, &bone->translation);
}

// One chain by cyclic coordinate descent, `loops` times over its links in
// order: each link turns the effector toward the goal about the axis the
// format picks (false: the link is skipped), by a half angle of at most
// limit x 2 (i + 1); the format then corrects the turn (knees, angle
// limits) before the chain below the link follows.
template <class Bone, class LinkAt, class AxisOf, class AfterTurn>
void SolveChain(Vector3 goal, Bone* effector, int linkCount, int loops, float limit, LinkAt linkAt, AxisOf axisOf,
                AfterTurn afterTurn) {
  StartLocal(effector);
  for (int i = 0; i < linkCount; ++i) StartLocal(linkAt(i));
  for (int iteration = 0; iteration < loops; ++iteration) {
    for (int i = 0; i < linkCount; ++i) {
      Bone* link = linkAt(i);
      Vector3 a, b;
      if (!LinkVectors(Position(link->worldMatrix), Position(effector->worldMatrix), goal, &a, &b)) continue;
      const Vector3 d = {a.x - b.x, a.y - b.y, a.z - b.z};
      if (DotOf(d, d) < kAlignedDistance) break;
      const Vector3 n = MakeCrossVector(a, b);
      Vector3 axis;
      if (!axisOf(i, iteration, link, ParentWorld(link), n, &axis)) continue;
      Turn(link, axis, HalfAngle(a, b, 2.0f * limit * static_cast<float>(i + 1)));
      afterTurn(i, link);
      RecomputeChain(i, linkAt, effector);
    }
    for (int i = 0; i < linkCount; ++i) linkAt(i)->rotation = linkAt(i)->solveRotation;
    effector->rotation = effector->solveRotation;
  }
}

// Holds an Euler angle in [lower, upper], reflecting it off a limit while
// the link is in the first half of the chain and the reflection fits.
float LimitAngle(float v, float lower, float upper, bool reflect) {
  if (v < lower) {
    const float r = 2.0f * lower - v;
    v = (r <= upper && reflect) ? r : lower;
  }
  if (v > upper) {
    const float r = 2.0f * upper - v;
    v = (r >= lower && reflect) ? r : upper;
  }
  return v;
}

float ClampedAsin(float v) { return std::asin(std::clamp(v, -1.0f, 1.0f)); }

// The order a split rebuilds its rotation in: local = first * second * third.
enum class EulerAxis { kX, kY, kZ };

// Holds the three split angles within the link's limits and writes the
// rotation rebuilt in the split's order back into the 3 x 3 part.
void RebuildLimited(Matrix4x4* local, const PmxIkLink& link, bool reflect, float x, float y, float z,
                    const EulerAxis (&order)[3]) {
  x = LimitAngle(x, link.lower.x, link.upper.x, reflect);
  y = LimitAngle(y, link.lower.y, link.upper.y, reflect);
  z = LimitAngle(z, link.lower.z, link.upper.z, reflect);
  Matrix4x4 rotation[3];
  BuildRotationXMatrix(&rotation[static_cast<int>(EulerAxis::kX)], x);
  BuildRotationYMatrix(&rotation[static_cast<int>(EulerAxis::kY)], y);
  BuildRotationZMatrix(&rotation[static_cast<int>(EulerAxis::kZ)], z);
  Matrix4x4 first;
  Multiply3x3Matrix(&first, &rotation[static_cast<int>(order[0])], &rotation[static_cast<int>(order[1])]);
  Multiply3x3Matrix(local, &first, &rotation[static_cast<int>(order[2])]);
}

// Splits the 3 x 3 part into Euler angles in the order the limits allow,
// holds each within its limits and writes the rebuilt rotation back.
void LimitLink(Matrix4x4* local, const PmxIkLink& link, bool reflect) {
  const float* m = local->m;
  auto middle = [](float v) { return std::clamp(v, -kMiddleAngleLimit, kMiddleAngleLimit); };
  if (link.lower.x > -kQuarterTurn && link.upper.x < kQuarterTurn) {
    // Z, X, Y: local = Rz Rx Ry.
    const float x = middle(ClampedAsin(-m[9]));
    const float c = std::cos(x);
    RebuildLimited(local, link, reflect, x, std::atan2(m[8] / c, m[10] / c), std::atan2(m[1] / c, m[5] / c),
                   {EulerAxis::kZ, EulerAxis::kX, EulerAxis::kY});
  } else if (link.lower.y > -kQuarterTurn && link.upper.y < kQuarterTurn) {
    // X, Y, Z: local = Rx Ry Rz.
    const float y = middle(ClampedAsin(-m[2]));
    const float c = std::cos(y);
    RebuildLimited(local, link, reflect, std::atan2(m[6] / c, m[10] / c), y, std::atan2(m[1] / c, m[0] / c),
                   {EulerAxis::kX, EulerAxis::kY, EulerAxis::kZ});
  } else {
    // Y, Z, X: local = Ry Rz Rx.
    const float z = middle(ClampedAsin(-m[4]));
    const float c = std::cos(z);
    RebuildLimited(local, link, reflect, std::atan2(m[6] / c, m[5] / c), std::atan2(m[8] / c, m[0] / c), z,
                   {EulerAxis::kY, EulerAxis::kZ, EulerAxis::kX});
  }
}

}  // namespace

void MultiplyMatrixAffine(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b) {
  const float* x = a->m;
  const float* y = b->m;
  Matrix4x4 r;
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 3; ++c)
      r.m[4 * row + c] =
          x[4 * row] * y[c] + x[4 * row + 1] * y[4 + c] + x[4 * row + 2] * y[8 + c] + (row == 3 ? y[12 + c] : 0.0f);
  r.m[3] = r.m[7] = r.m[11] = 0.0f;
  r.m[15] = 1.0f;
  *out = r;
}

void MultiplyQuaternion(Quaternion* out, const Quaternion* a, const Quaternion* b) {
  Quaternion r;
  r.x = a->w * b->x + b->w * a->x + a->y * b->z - a->z * b->y;
  r.y = a->w * b->y + b->w * a->y + a->z * b->x - a->x * b->z;
  r.z = a->w * b->z + b->w * a->z + a->x * b->y - a->y * b->x;
  r.w = a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z;
  *out = r;
}

void BuildQuaternionMatrix(Matrix4x4* out, const Quaternion* q, const Vector3* t) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  float* m = out->m;
  m[0] = 1.0f - 2.0f * (y * y + z * z);
  m[1] = 2.0f * (x * y + w * z);
  m[2] = 2.0f * (x * z - w * y);
  m[3] = 0.0f;
  m[4] = 2.0f * (x * y - w * z);
  m[5] = 1.0f - 2.0f * (x * x + z * z);
  m[6] = 2.0f * (y * z + w * x);
  m[7] = 0.0f;
  m[8] = 2.0f * (x * z + w * y);
  m[9] = 2.0f * (y * z - w * x);
  m[10] = 1.0f - 2.0f * (x * x + y * y);
  m[11] = 0.0f;
  m[12] = t->x;
  m[13] = t->y;
  m[14] = t->z;
  m[15] = 1.0f;
}

void Multiply3x3Matrix(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b) {
  float r[9];
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c)
      r[3 * row + c] = a->m[4 * row] * b->m[c] + a->m[4 * row + 1] * b->m[4 + c] + a->m[4 * row + 2] * b->m[8 + c];
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) out->m[4 * row + c] = r[3 * row + c];
}

void MatrixToQuaternion(Quaternion* out, const Matrix4x4* matrix) {
  const float* m = matrix->m;
  const float t = m[0] + m[5] + m[10];
  if (t + 1.0f >= 1.0f) {
    const float s = 0.5f / std::sqrt(t + 1.0f);
    out->w = 0.25f / s;
    out->x = (m[6] - m[9]) * s;
    out->y = (m[8] - m[2]) * s;
    out->z = (m[1] - m[4]) * s;
  } else if (m[0] > std::max(m[5], m[10])) {
    const float r = std::sqrt(1.0f + m[0] - m[5] - m[10]);
    const float f = 0.5f / r;
    out->x = r / 2.0f;
    out->y = (m[4] + m[1]) * f;
    out->z = (m[8] + m[2]) * f;
    out->w = (m[6] - m[9]) * f;
  } else if (m[5] >= m[10]) {
    const float r = std::sqrt(1.0f + m[5] - m[0] - m[10]);
    const float f = 0.5f / r;
    out->y = r / 2.0f;
    out->x = (m[4] + m[1]) * f;
    out->z = (m[9] + m[6]) * f;
    out->w = (m[8] - m[2]) * f;
  } else {
    const float r = std::sqrt(1.0f + m[10] - m[0] - m[5]);
    const float f = 0.5f / r;
    out->z = r / 2.0f;
    out->x = (m[8] + m[2]) * f;
    out->y = (m[9] + m[6]) * f;
    out->w = (m[1] - m[4]) * f;
  }
}

template <class Kind>
void UpdateMmdBoneMatrices(int boneCount, typename Kind::Bone* bones, int useBindPose, int skipIkBones) {
  for (int i = 0; i < boneCount; ++i) {
    auto& bone = bones[i];
    if (skipIkBones && bone.inIkChain) continue;
    const Vector3& t = useBindPose ? bone.bindTranslation : bone.translation;
    const Quaternion& q = useBindPose ? bone.bindRotation : bone.rotation;
    bone.solveRotation = q;
    Matrix4x4 local;
    BuildQuaternionMatrix(&local, &q, &t);
    if (ParentBone(&bone))
      MultiplyMatrixAffine(&bone.worldMatrix, &local, &ParentWorld(&bone));
    else
      bone.worldMatrix = local;
  }
}

// Both formats' bone updates are made here.
template void UpdateMmdBoneMatrices<PmdKind>(int, PmdBoneInfo*, int, int);
template void UpdateMmdBoneMatrices<PmxKind>(int, PmxBoneInfo*, int, int);

void SolvePmdIk(PmdIkInfo* first, PmdBoneInfo* bones) {
  for (PmdIkInfo* ik = first; ik; ik = ik->next) {
    auto linkAt = [&](int i) { return &bones[LoadLe16(ik->links + 2 * i)]; };
    auto axisOf = [](int, int, PmdBoneInfo* link, const Matrix4x4& parent, Vector3 n, Vector3* axis) {
      if (link->knee) {
        *axis = {parent.m[0] * n.x + parent.m[1] * n.y + parent.m[2] * n.z >= 0.0f ? 1.0f : -1.0f, 0.0f, 0.0f};
        return true;
      }
      const Vector3 local = RowDots(parent, n);
      *axis = MakeUnitVector(local.x, local.y, local.z);
      return !IsZero(*axis);  // a and b opposite: no plane to turn in
    };
    auto afterTurn = [](int, PmdBoneInfo* link) {
      if (link->knee && std::atan2(link->localMatrix.m[9], link->localMatrix.m[10]) < 0.0f) {
        // A knee bends one way only: the turn about X is mirrored.
        link->solveRotation.x = -link->solveRotation.x;
        link->localMatrix.m[6] = -link->localMatrix.m[6];
        link->localMatrix.m[9] = -link->localMatrix.m[9];
      }
    };
    SolveChain(Position(ik->ikBone->worldMatrix), ik->effector, ik->linkCount, ik->iterations, ik->controlWeight,
               linkAt, axisOf, afterTurn);
  }
}

void SolvePmxIk(PmxBoneInfo* bones, PmxIkInfo* first) {
  for (PmxIkInfo* ik = first; ik; ik = ik->next) {
    const PmxBone& data = *ik->fileRecord;
    auto linkAt = [&](int i) { return &bones[data.ikLinks[i].bone]; };
    const int32_t loops = std::min(data.ikLoopCount, kMaxIkLoops);
    const int32_t half = loops / 2;
    auto axisOf = [&](int i, int it, PmxBoneInfo*, const Matrix4x4& parent, Vector3 n, Vector3* axis) {
      const PmxIkLink& entry = data.ikLinks[i];
      const Vector3 rows = RowDots(parent, n);
      *axis = {0.0f, 0.0f, 0.0f};
      const Vector3 &lo = entry.lower, &up = entry.upper;
      const bool limited = entry.limited && it < half;
      if (limited && lo.y == 0.0f && up.y == 0.0f && lo.z == 0.0f && up.z == 0.0f)
        axis->x = rows.x >= 0.0f ? 1.0f : -1.0f;
      else if (limited && lo.x == 0.0f && up.x == 0.0f && lo.z == 0.0f && up.z == 0.0f)
        axis->y = rows.y >= 0.0f ? 1.0f : -1.0f;
      else if (limited && lo.x == 0.0f && up.x == 0.0f && lo.y == 0.0f && up.y == 0.0f)
        axis->z = rows.z >= 0.0f ? 1.0f : -1.0f;
      else
        *axis = MakeUnitVector(rows.x, rows.y, rows.z);
      return !IsZero(*axis);  // a and b opposite: no plane to turn in
    };
    auto afterTurn = [&](int i, PmxBoneInfo* link) {
      const PmxIkLink& entry = data.ikLinks[i];
      if (entry.limited) {
        LimitLink(&link->localMatrix, entry, i < half);
        MatrixToQuaternion(&link->solveRotation, &link->localMatrix);
      }
    };
    SolveChain(Position(ik->ikBone->worldMatrix), ik->effector, data.ikLinkCount, loops, data.ikLimitAngle, linkAt,
               axisOf, afterTurn);
  }
}

}  // namespace zt
