/*
 * Turns a model's placement, rotation, scale and animation states into a root matrix, one world
 * matrix per frame and the skinning matrices, and measures bounding boxes with them.
 * MV1BuildBaseFrameMatrices prepares the unanimated pose in the base record;
 * MV1RefreshModelMatrices works per model, rebuilding the frames whose change bit is set and then
 * clearing the bits. Both walk the frames by index and read the parent's world matrix in the same
 * pass, so a parent has to come before its children. The 4x4 products take the transform applied
 * first on the left, the 4x3 products take it on the right.
 */
#include "engine/model/frame_matrices.h"

#include <cstring>

#include "engine/base/numbers.h"
#include "engine/math/euler.h"
#include "engine/math/matrix.h"
#include "engine/model/animation.h"
#include "engine/model/model_system.h"
#include "engine/model/rotation_math.h"

namespace zt {

namespace {

// Shares its name with the box-growing Widen further down; the argument types choose between them.
Matrix4x4 Widen(const Matrix4x3& m) {
  Matrix4x4 r;
  ConvertMatrix4x3To4x4(&r, &m);
  return r;
}

Matrix4x3 Narrow(const Matrix4x4& m) {
  Matrix4x3 r;
  ConvertMatrixTo4x3(&r, &m);
  return r;
}

using EulerBuild = int (*)(Matrix4x4*, float, float, float);
// Indexed directly by a frame's rotation order, 0 to 5, so the sequence of entries is part of the
// data's meaning: order 3 is YXZ, order 4 is ZXY.
constexpr EulerBuild kEulerBuilds[6] = {BuildEulerMatrixXYZ, BuildEulerMatrixXZY, BuildEulerMatrixYZX,
                                        BuildEulerMatrixYXZ, BuildEulerMatrixZXY, BuildEulerMatrixZYX};

Matrix4x3 RootMatrix(const ModelRecord* model) {
  // A user matrix replaces the whole placement: position, scale and rotation are not read while it
  // is on.
  if (model->userMatrixOn) return model->userMatrix;
  Matrix4x4 r;
  const ModelRotationData& rot = model->rotation;
  switch (model->rotationMode) {
    case kRotationQuaternion: MV1ConjugateQuaternionToMatrix4x4(&r, &rot.quaternion); break;
    case kRotationMatrix: r = Widen(rot.matrix); break;
    case kRotationForwardUp: {
      const Vector3& f = rot.forwardUp.forward;
      const Vector3& u = rot.forwardUp.up;
      // The third axis comes from the other two: up (0, 1, 0) and forward (0, 0, 1) give x = (1,
      // 0, 0). Both vectors enter the matrix as stored, without being brought to unit length here.
      Vector3 x = MakeCrossVector(u, f);
      Matrix4x4 axes = MakeAxesMatrix(x.x, x.y, x.z, u.x, u.y, u.z, f.x, f.y, f.z, 0, 0, 0);
      // Roll stands on the left, so it turns the model about its own z axis before the axes orient
      // it.
      r = MakeProductMatrix(MakeRotationZMatrix(rot.forwardUp.roll), axes);
      break;
    }
    default: BuildEulerMatrixXYZ(&r, rot.angles[0], rot.angles[1], rot.angles[2]); break;
  }
  // Scale, then rotation, then translation: the position is neither scaled nor turned.
  Matrix4x4 srt = MakeProductMatrix(MakeScaleMatrix(model->scale.x, model->scale.y, model->scale.z), r);
  srt = MakeProductMatrix(srt, MakeTranslationMatrix(model->position.x, model->position.y, model->position.z));
  return Narrow(srt);
}

// The local matrix an animation state gives its frame.
Matrix4x3 StateMatrix(ModelAnimFrameState* s) {
  if (s->flags & kAnimMatrix) return s->matrix;
  // The result is composed into the state's own blendMatrix, which each call overwrites, so
  // calling this writes to the state.
  MV1ComposeLocalMatrix4x3(&s->blendMatrix, s->flags, &s->translation, &s->scale, s->rotationOrder, &s->rotation,
                           &s->quaternion);
  return s->blendMatrix;
}

// The local matrix of a frame of an animated model, or null when the world
// matrix was written directly (no animation touches the frame).
bool AnimatedLocal(ModelRecord* model, ModelFrameState* frame, const Matrix4x3& parent, Matrix4x3* local) {
  const ModelBaseFrame* base = frame->baseFrame;
  // The table holds one row of slots per frame: with 4 slots, frame 3 owns entries 12 to 15. The
  // product is taken in 64 bits.
  ModelBlendEntry* row = model->blendTable + int64_t{base->index} * model->animSlotCount;
  int active = 0;
  ModelBlendEntry* single = nullptr;
  for (int s = 0; s < model->animSlotCount; ++s) {
    // A slot counts when it is active, has a rate other than zero and has a state for this frame.
    // The blending loop below repeats the same test, and the two have to agree.
    if (row[s].active && row[s].rate != 0.0f && row[s].state) {
      ++active;
      single = &row[s];
    }
  }
  // With nothing animating the frame, the kind found by MV1BuildBaseFrameMatrices allows a plain
  // copy or a cheaper translation product. Returning false tells the caller that worldMatrix is
  // already written.
  if (active == 0) {
    switch (base->localKind) {
      case FrameLocalKind::kIdentity: frame->worldMatrix = parent; return false;
      case FrameLocalKind::kTranslation:
        MV1MultiplyMatrix4x3Translation(&parent, &base->localMatrix, &frame->worldMatrix);
        return false;
      case FrameLocalKind::kFull: break;
    }
    *local = base->localMatrix;
    return true;
  }
  // A lone animation is taken at full strength whatever its rate: at 0.3 the frame still gets the
  // state's whole matrix, with no share of the base pose.
  if (active == 1) {
    *local = StateMatrix(single->state);
    return true;
  }
  // Several animations: the base pose plus each one's difference weighted by
  // its rate, with the rows' rotation parts brought back to unit length.
  float sum[12] = {};
  const float* b = &base->localMatrix.m[0][0];
  for (int s = 0; s < model->animSlotCount; ++s) {
    ModelBlendEntry& e = row[s];
    if (!e.active || e.rate == 0.0f || !e.state) continue;
    Matrix4x3 m = StateMatrix(e.state);
    const float* mm = &m.m[0][0];
    for (int i = 0; i < 12; ++i) sum[i] += e.rate == 1.0f ? mm[i] - b[i] : (mm[i] - b[i]) * e.rate;
  }
  // The base keeps whatever share the rates leave. A base value of 1 with states 3 and 5 at 0.5
  // each gives 1 + 2 + 1 = 4, the mean of the states; at rates 0.5 and 0.25 a quarter of the base
  // remains.
  for (int i = 0; i < 12; ++i) sum[i] += b[i];
  for (int r = 0; r < 3; ++r) {
    float* row3 = &sum[r * 4];
    // Averaging shortens rotation rows: (1, 0, 0) and (0, 1, 0) at 0.5 each give (0.5, 0.5, 0),
    // which becomes about (0.707, 0.707, 0). The fourth value, the translation, stays as blended.
    float k = 1.0f / GetSqrtFloat(row3[0] * row3[0] + row3[1] * row3[1] + row3[2] * row3[2]);
    row3[0] *= k;
    row3[1] *= k;
    row3[2] *= k;
  }
  std::memcpy(local->m, sum, sizeof sum);
  return true;
}

// Both ends are tested independently, because the first point put into a box seeded with reversed
// limits has to replace its maximum and its minimum.
void Widen(Vector3* boxMax, Vector3* boxMin, const Vector3& p) {
  if (p.x > boxMax->x) boxMax->x = p.x;
  if (p.y > boxMax->y) boxMax->y = p.y;
  if (p.z > boxMax->z) boxMax->z = p.z;
  if (p.x < boxMin->x) boxMin->x = p.x;
  if (p.y < boxMin->y) boxMin->y = p.y;
  if (p.z < boxMin->z) boxMin->z = p.z;
}

void AddWeighted(float* sum, const Matrix4x3* m, float weight) {
  const float* e = &m->m[0][0];
  for (int i = 0; i < 12; ++i) sum[i] += e[i] * weight;
}

// The skinned position of one working vertex of a list: its bones' skinning
// matrices blended by its weights.
Vector3 SkinnedPosition(const ModelFrameState* frame, const ModelTriangleList* list, const unsigned char* vertex,
                        Vector3* local) {
  Matrix4x3 blend = {};
  float* sum = &blend.m[0][0];
  Matrix4x3** table = frame->skinTable;
  switch (list->skinningType) {
    case kSkin4Bones: {
      // A vertex's bone number is a slot in the list's own bones array, which in turn gives the
      // index into the frame's skin table. Slots of zero weight are not looked up.
      auto* v = reinterpret_cast<const Skin4ListVertex*>(vertex);
      *local = {v->position[0], v->position[1], v->position[2]};
      for (int k = 0; k < 4; ++k)
        if (v->weights[k] != 0.0f) AddWeighted(sum, table[list->bones[v->bones[k]]], v->weights[k]);
      break;
    }
    case kSkin8Bones: {
      auto* v = reinterpret_cast<const Skin8ListVertex*>(vertex);
      *local = {v->position[0], v->position[1], v->position[2]};
      for (int k = 0; k < 8; ++k) {
        uint8_t slot = k < 4 ? v->bones0to3[k] : v->bones4to7[k - 4];
        if (v->weights[k] != 0.0f) AddWeighted(sum, table[list->bones[slot]], v->weights[k]);
      }
      break;
    }
    default: {
      // In this layout the pairs follow the head directly and their bone numbers index the skin
      // table without going through the list's bones.
      auto* head = reinterpret_cast<const FreeWeightListHead*>(vertex);
      auto* pairs = reinterpret_cast<const BoneWeightPair*>(vertex + sizeof(FreeWeightListHead));
      *local = {head->position[0], head->position[1], head->position[2]};
      // A first weight of exactly 1 means a single bone, so its matrix is copied and the remaining
      // pairs are not read.
      if (list->maxWeights > 0 && pairs[0].weight == 1.0f) {
        blend = *table[pairs[0].bone];
        break;
      }
      // The pairs end at bone -1 or after maxWeights, whichever comes first; a vertex using every
      // pair needs no end mark.
      for (int k = 0; k < list->maxWeights && pairs[k].bone != -1; ++k)
        if (pairs[k].weight != 0.0f) AddWeighted(sum, table[pairs[k].bone], pairs[k].weight);
      break;
    }
  }
  Vector3 out;
  MV1TransformVector4x3(&blend, local, &out);
  return out;
}

void ComputeBoxes(ModelRecord* model) {
  ModelBaseRecord* base = model->base;
  // World and skinning matrices have to be current before any vertex is transformed.
  MV1RefreshModelMatrices(model);
  // The limits start reversed so that the first vertex sets both: a coordinate of 5 is above -1e8
  // and below 1e8.
  base->boxMax = {-1e8f, -1e8f, -1e8f};
  base->boxMin = {1e8f, 1e8f, 1e8f};
  for (int f = 0; f < base->frameCount; ++f) {
    ModelBaseFrame* frame = &base->frames[f];
    ModelFrameState* state = &model->frames[f];
    if (frame->meshCount == 0) {
      frame->boxMax = frame->boxMin = {0.0f, 0.0f, 0.0f};
      continue;
    }
    frame->boxMax = {-1e8f, -1e8f, -1e8f};
    frame->boxMin = {1e8f, 1e8f, 1e8f};
    for (int m = 0; m < frame->meshCount; ++m) {
      ModelBaseMesh* mesh = &frame->meshes[m];
      mesh->boxMax = {-1e8f, -1e8f, -1e8f};
      mesh->boxMin = {1e8f, 1e8f, 1e8f};
      for (int l = 0; l < mesh->listCount; ++l) {
        const ModelTriangleList* list = &mesh->lists[l];
        auto* data = static_cast<const unsigned char*>(list->vertexData);
        // clang-format off
        int stride = list->skinningType == kSkinRigid     ? sizeof(RigidListVertex)
                     : list->skinningType == kSkin4Bones ? sizeof(Skin4ListVertex)
                     : list->skinningType == kSkin8Bones ? sizeof(Skin8ListVertex)
                                                         : list->vertexStride;
        // clang-format on
        for (int v = 0; v < list->vertexCount; ++v) {
          const unsigned char* vertex = data + int64_t{v} * stride;
          Vector3 local, world;
          if (list->skinningType == kSkinRigid) {
            auto* r = reinterpret_cast<const RigidListVertex*>(vertex);
            local = {r->position[0], r->position[1], r->position[2]};
            MV1TransformVector4x3(&state->worldMatrix, &local, &world);
          } else {
            world = SkinnedPosition(state, list, vertex, &local);
          }
          // The two boxes live in different spaces: the model's takes the transformed position in
          // the current pose, the mesh's takes the position as stored in the vertex. Frame boxes
          // are built from mesh boxes and so share the latter space.
          Widen(&base->boxMax, &base->boxMin, world);
          Widen(&mesh->boxMax, &mesh->boxMin, local);
        }
      }
      Widen(&frame->boxMax, &frame->boxMin, mesh->boxMax);
      Widen(&frame->boxMax, &frame->boxMin, mesh->boxMin);
    }
    frame->boxValid = 1;
  }
  base->boxValid = 1;
}

}  // namespace

// Composes scale, rotation in the given order, optional pre-rotation and translation, applied to a
// point in that sequence. The pre-rotation is in XYZ order whatever the order argument says. An
// order outside 0 to 5 returns -1 with just the scale matrix in out.
int ComposeFrameMatrix(const float rotation[3], Vector3 scale, Vector3 translation, const float* preRotation,
                       Matrix4x4* out, int order) {
  BuildScaleMatrix(out, scale.x, scale.y, scale.z);
  if (order < 0 || order > 5) return -1;
  Matrix4x4 r;
  kEulerBuilds[order](&r, rotation[0], rotation[1], rotation[2]);
  MultiplyMatrix(out, out, &r);
  if (preRotation) {
    BuildEulerMatrixXYZ(&r, preRotation[0], preRotation[1], preRotation[2]);
    MultiplyMatrix(out, out, &r);
  }
  BuildTranslationMatrix(&r, translation.x, translation.y, translation.z);
  MultiplyMatrix(out, out, &r);
  return 0;
}

void MV1BuildBaseFrameMatrices(ModelBaseRecord* base) {
  for (int i = 0; i < base->frameCount; ++i) {
    ModelBaseFrame* f = &base->frames[i];
    const Vector3 &r = f->rotation, &s = f->scale, &t = f->translation;
    // The comparisons are exact: a scale of 1.0001 makes the frame kFull. That matters because the
    // other kinds let AnimatedLocal ignore rotation and scale altogether.
    bool plain = r.x == 0.0f && r.y == 0.0f && r.z == 0.0f && s.x == 1.0f && s.y == 1.0f && s.z == 1.0f;
    bool still = t.x == 0.0f && t.y == 0.0f && t.z == 0.0f;
    f->localKind = plain ? (still ? FrameLocalKind::kIdentity : FrameLocalKind::kTranslation) : FrameLocalKind::kFull;

    Matrix4x4 local;
    if (f->localKind == FrameLocalKind::kIdentity) {
      local = kIdentityMatrix;
    } else if (f->localKind == FrameLocalKind::kTranslation) {
      local = MakeTranslationMatrix(t.x, t.y, t.z);
    } else {
      const float angles[3] = {r.x, r.y, r.z};
      ComposeFrameMatrix(angles, s, t, nullptr, &local, f->rotationOrder);
    }
    f->localMatrix = Narrow(local);

    Matrix4x4 world = local;
    // The parent's world matrix was finished earlier in this loop; a frame without a parent keeps
    // its local matrix as its world matrix.
    if (f->parent) world = MakeProductMatrix(local, Widen(f->parent->worldMatrix));
    f->worldMatrix = Narrow(world);
    // A singular world matrix leaves itself as its "inverse".
    InvertMatrix(&world, &world);
    f->inverseWorldMatrix = Narrow(world);
  }
}

void MV1RefreshModelMatrices(ModelRecord* model) {
  // This check comes before the change bits are looked at, so setting bits has no effect while
  // matricesValid is 1; whoever changes a matrix has to clear it too.
  if (model->matricesValid == 1) return;
  model->collisionCurrent = 0;
  // Animations are evaluated ahead of the frame loop, since AnimatedLocal reads the blend entries
  // and their states.
  if (model->animationsEvaluated == 0) MV1ApplyModelAnimations(model);

  // Bit 0 of the first word belongs to the root matrix.
  if (model->matrixChangeBits[0] & 1) model->rootMatrix = RootMatrix(model);

  ModelBaseRecord* base = model->base;
  for (int i = 0; i < base->frameCount; ++i) {
    ModelFrameState* frame = &model->frames[i];
    // A frame looks at its own bit and not at its parent's. A change therefore has to mark the
    // dependent frames as well, or they would keep world matrices built on the old parent.
    if (!(*frame->matrixChange.word & frame->matrixChange.info->ownBit)) continue;
    frame->collisionCurrent = 0;
    const ModelBaseFrame* bf = frame->baseFrame;
    // A frame that has no parent, or ignores it, hangs directly on the root matrix and still
    // follows the model's placement.
    const Matrix4x3& parent = frame->parent && !bf->ignoreParent ? frame->parent->worldMatrix : model->rootMatrix;

    Matrix4x3 local;
    bool multiply = true;
    // clang-format off
    if (frame->userLocalMatrixOn) local = frame->userLocalMatrix;
    else if (model->attachedAnimCount == 0) local = bf->localMatrix;
    else multiply = AnimatedLocal(model, frame, parent, &local);
    // clang-format on
    if (multiply) MV1MultiplyMatrix4x3(&parent, &local, &frame->worldMatrix);

    frame->world4x4Valid = 0;
    MV1UpdateFrameSkinMatrices(model, frame);
  }
  // The bits are cleared after the loop because each frame's test reads them.
  std::memset(model->matrixChangeBits, 0, model->matrixChangeBytes);
  model->matricesValid = 1;
}

// The first rotation flag found wins, in the order Euler, quaternion B, quaternion A; with none of
// them the rotation is identity.
void MV1ComposeLocalMatrix4x3(Matrix4x3* out, uint32_t flags, const Vector3* translation, const Vector3* scale,
                              int rotationOrder, const Vector3* rotation, const Quaternion* quaternion) {
  // clang-format off
  if (flags & kAnimEuler) MV1RotationMatrixOfOrder(out, rotationOrder, rotation->x, rotation->y, rotation->z);
  else if (flags & kAnimQuaternionB) MV1ConjugateQuaternionToMatrix4x3(out, quaternion);
  else if (flags & kAnimQuaternionA) MV1QuaternionToMatrix4x3(out, quaternion);
  else *out = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  // clang-format on
  if (flags & kAnimTranslation) {
    // The translation is the fourth column. It is written in both branches, so nothing from an
    // earlier result in out survives.
    out->m[0][3] = translation->x;
    out->m[1][3] = translation->y;
    out->m[2][3] = translation->z;
  } else {
    out->m[0][3] = out->m[1][3] = out->m[2][3] = 0.0f;
  }
  // Each column is multiplied by its axis's scale, which scales a point before it is rotated: a
  // scale of (2, 1, 1) doubles column 0, the image of the local x axis. The translation column is
  // left alone.
  if (flags & kAnimScale) {
    const float s[3] = {scale->x, scale->y, scale->z};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out->m[r][c] *= s[c];
  }
}

// Needs the frame's worldMatrix to be up to date; MV1RefreshModelMatrices calls it right after
// writing that matrix.
void MV1UpdateFrameSkinMatrices(ModelRecord* model, ModelFrameState* frame) {
  const ModelBaseFrame* bf = frame->baseFrame;
  const ModelSkinBoneEntry* first = model->base->skinBones;
  for (int k = 0; k < bf->boneEntryCount; ++k) {
    const ModelSkinBoneEntry* entry = &bf->boneEntries[k];
    // skinMatrices runs parallel to the base's skinBones, so an entry's position there is its
    // matrix index: the entry at skinBones + 5 writes skinMatrices[5]. The frame's entries must
    // therefore point into that array.
    Matrix4x3* out = &model->skinMatrices[entry - first];
    if (entry->translationOnly)
      MV1MultiplyMatrix4x3Translation(&frame->worldMatrix, &entry->offset, out);
    else
      MV1MultiplyMatrix4x3(&frame->worldMatrix, &entry->offset, out);
  }
}

void MV1SetChangeFlag(const MV1ChangeRef* ref) {
  const MV1ChangeInfo* info = ref->info;
  // An own bit already set is taken to mean that the rest of its mask is set too, so setting that
  // bit alone elsewhere would leave the other bits unmarked.
  if (*ref->word & info->ownBit) return;
  if (info->maskWords) {
    // Mask word 0 applies to the word holding the own bit, not to the start of the whole bit
    // array.
    for (int i = 0; i < info->maskWordCount; ++i) ref->word[i] |= info->maskWords[i];
  } else {
    *ref->word |= info->ownBit;
  }
}

// Bit 0 stands for the whole array here: when it is set, the rest is taken as marked and the fill
// is skipped.
void MV1MarkWholeChangeArray(uint32_t* bits, uint32_t bytes) {
  if (!(bits[0] & 1)) std::memset(bits, 0xFF, bytes);
}

// Either output pointer may be null. Returns -1, leaving both outputs untouched, when the lookup
// finds no model.
int MV1GetModelBoundingBox(int modelHandle, Vector3* boxMax, Vector3* boxMin, int allowPending) {
  ModelRecord* model = allowPending ? GetModelRecordPending(modelHandle) : GetModelRecord(modelHandle);
  if (!model) return -1;
  // The boxes are measured once and kept in the base record. While boxValid stays set, later calls
  // return the stored corners without looking at the model's current pose.
  if (!model->base->boxValid) ComputeBoxes(model);
  if (boxMax) *boxMax = model->base->boxMax;
  if (boxMin) *boxMin = model->base->boxMin;
  return 0;
}

}  // namespace zt
