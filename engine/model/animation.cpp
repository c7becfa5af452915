/*
 * Turns the keys of attached animations into a pose for each animated frame. MV1InstallAnimation
 * builds an instance with a state per frame animation and per key set; the time and key setters
 * choose current keys and mark the instance stale. MV1ApplyModelAnimations evaluates stale
 * instances, each state starting from its frame's base pose and taking on the keyed values. Unless
 * the set asks for matrices, components are tried first, and one Euler step too large for them
 * sends the whole instance through the matrix method. The blend table points at the resulting
 * states.
 */
#include "engine/model/animation.h"

#include <cmath>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_system.h"
#include "engine/model/rotation_math.h"

namespace zt {

namespace {

// An Euler key step beyond a quarter turn cannot be interpolated by angle:
// the whole animation then blends key matrices instead.
constexpr float kMaxEulerStep = 1.5707963705062866f;

struct KeyPosition {
  int current, next;
  float t;
};

// Where the time lies between the current key and the next. At the last key
// the value is that key's (t = 0). Two keys at one time (or a time step of 0)
// give t = 0 rather than a division by zero.
KeyPosition Locate(const ModelAnimKeySetState& state, float time) {
  const ModelAnimKeySet* k = state.keySet;
  int i = state.keyIndex;
  if (i < 0) i = 0;
  // The set must hold at least one key, which ForEachKeySet checks. At the last key next is 0, an
  // index that exists in such a set, so callers can still read through it.
  if (i >= k->keyCount - 1) return {k->keyCount - 1, 0, 0.0f};
  float span, start;
  if (k->explicitTimes) {
    start = k->times[i];
    span = k->times[i + 1] - start;
  } else {
    // Evenly spaced keys have their times computed: with startTime 10 and timeStep 5, key 2 lies
    // at 20, and time 22 gives t = 0.4.
    start = static_cast<float>(i) * k->timeStep + k->startTime;
    span = k->timeStep;
  }
  float t = span == 0.0f ? 0.0f : (time - start) / span;
  // A time before the current key holds that key's value instead of extrapolating backwards.
  if (t < 0.0f) t = 0.0f;
  return {i, i + 1, t};
}

// width is the number of floats in one key: key 2 of a three-float set begins at float 6.
const float* FloatKey(const ModelAnimKeySet* k, int index, int width) {
  return static_cast<const float*>(k->values) + int64_t{index} * width;
}

const Quaternion* QuaternionKey(const ModelAnimKeySet* k, int index) {
  return static_cast<const Quaternion*>(k->values) + index;
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Angles are compared without wrapping: 3.0 to -3.0 is a step of -6.0 and counts as too large.
bool BeyondEulerStep(float a, float b) {
  float d = b - a;
  return d < -kMaxEulerStep || d > kMaxEulerStep;
}

float* Component(Vector3* v, int index) { return index == 0 ? &v->x : index == 1 ? &v->y : &v->z; }

struct StartValues {
  Vector3 translation, scale, rotation;
  Quaternion quaternion;
};

// Channels without keys keep these values, so a partly keyed frame holds its base pose; a state
// with no target starts from the identity.
StartValues StartOf(const ModelAnimFrameState* s) {
  if (!s->target) return {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0, 1}};
  const ModelBaseFrame* f = s->target->baseFrame;
  return {f->translation, f->scale, f->rotation, f->quaternion};
}

// The value replaces the weight even in an additive set. Repeating a call with the same value, as
// when the matrix method follows the component method, therefore raises no further change flag.
void ApplyMorphWeight(ModelAnimFrameState* s, ModelAnimKeySetState* ks, float value) {
  ks->lastMorphValue = value;
  if (ks->morphTarget == -1 || !s->morphWeights) return;
  float& weight = s->morphWeights[ks->morphTarget];
  if (s->target && std::fabs(weight - value) >= 1e-7f) {
    s->target->shapeChanged = 1;
    s->target->model->shapesChanged = 1;
  }
  weight = value;
}

// Calls visit(key set state, key set, position) for each key set with keys;
// a false result stops the walk and is returned.
template <class Visit>
bool ForEachKeySet(ModelAnimFrameState* s, const ModelBaseAnim* anim, float time, Visit visit) {
  for (int k = 0; k < anim->keySetCount; ++k) {
    ModelAnimKeySetState* ks = &s->keySets[k];
    // Skipped before Locate, which would return key -1 for an empty set.
    if (ks->keySet->keyCount <= 0) continue;
    if (!visit(ks, ks->keySet, Locate(*ks, time))) return false;
  }
  return true;
}

void MarkTarget(ModelAnimFrameState* s) {
  if (!s->target) return;
  s->target->model->matricesValid = 0;
  MV1SetChangeFlag(&s->target->matrixChange);
}

// The component method. Returns false when an Euler key step asks for the
// matrix method instead.
bool EvaluateComponents(ModelAnimFrameState* s, const ModelBaseAnim* anim, float time, bool additive) {
  // The pose gathers in this local copy and reaches the state only after the whole walk succeeds.
  // Morph weights are the exception: they are written during the walk.
  StartValues v = StartOf(s);
  int lastQuaternionType = -1;
  // In an additive set a base x of 2 and a key value of 3 give 5. Quaternion keys do not pass
  // through here and replace the base value.
  auto put = [additive](float* target, float value) { *target = additive ? *target + value : value; };
  // clang-format off
  bool components = ForEachKeySet(s, anim, time, [&](ModelAnimKeySetState* ks, const ModelAnimKeySet* key,
                                                    const KeyPosition& p) {
    switch (key->type) {
      case kKeyQuaternionB:
      case kKeyQuaternionA:
        // With several quaternion key sets the last one walked decides both the value and the
        // type.
        SlerpQuaternion(&v.quaternion, QuaternionKey(key, p.current), QuaternionKey(key, p.next), p.t);
        lastQuaternionType = key->type;
        break;
      case kKeyVector: {
        const float* a = FloatKey(key, p.current, 3);
        const float* b = FloatKey(key, p.next, 3);
        Vector3* target = key->channel == kChannelRotation      ? &v.rotation
                          : key->channel == kChannelScale       ? &v.scale
                          : key->channel == kChannelTranslation ? &v.translation
                                                                : nullptr;
        if (!target) break;
        // Only rotation has a step limit; translation and scale may change by any amount between
        // keys.
        if (key->channel == kChannelRotation)
          for (int c = 0; c < 3; ++c)
            if (BeyondEulerStep(a[c], b[c])) return false;
        for (int c = 0; c < 3; ++c) put(Component(target, c), Lerp(a[c], b[c], p.t));
        break;
      }
      case kKeyFloat: {
        float a = *FloatKey(key, p.current, 1), b = *FloatKey(key, p.next, 1);
        float value = Lerp(a, b, p.t);
        int ch = key->channel;
        // The subtraction relies on the X, Y and Z channels being consecutive, so that it gives
        // component 0, 1 or 2.
        if (ch >= kChannelRotationX && ch <= kChannelRotationZ) {
          if (BeyondEulerStep(a, b)) return false;
          put(Component(&v.rotation, ch - kChannelRotationX), value);
        } else if (ch >= kChannelScaleX && ch <= kChannelScaleZ) {
          put(Component(&v.scale, ch - kChannelScaleX), value);
        } else if (ch >= kChannelTranslationX && ch <= kChannelTranslationZ) {
          put(Component(&v.translation, ch - kChannelTranslationX), value);
        } else if (ch == kChannelMorphWeight) {
          ApplyMorphWeight(s, ks, value);
        }
        break;
      }
      default: break;
    }
    return true;
        // clang-format on
      });
  if (!components) return false;
  s->translation = v.translation;
  s->scale = v.scale;
  s->rotation = v.rotation;
  s->quaternion = v.quaternion;
  // The flags mark parts that differ from the identity, whether through keys or the base pose.
  uint32_t flags = 0;
  if (v.translation.x != 0.0f || v.translation.y != 0.0f || v.translation.z != 0.0f) flags |= kAnimTranslation;
  if (v.scale.x != 1.0f || v.scale.y != 1.0f || v.scale.z != 1.0f) flags |= kAnimScale;
  if (v.rotation.x != 0.0f || v.rotation.y != 0.0f || v.rotation.z != 0.0f) flags |= kAnimEuler;
  const Quaternion& q = v.quaternion;
  // A quaternion other than the identity drops the Euler flag, so the two are never flagged
  // together. Without a quaternion key the type is still -1, and a base pose quaternion is flagged
  // kAnimQuaternionB.
  if (q.x != 0.0f || q.y != 0.0f || q.z != 0.0f || q.w != 1.0f) {
    flags &= ~uint32_t{kAnimEuler};
    flags |= lastQuaternionType == kKeyQuaternionA ? kAnimQuaternionA : kAnimQuaternionB;
  }
  s->flags = flags;
  MarkTarget(s);
  return true;
}

// Each pair of elements is read before its position is written, so out may be a or b. The result
// is not made orthogonal again: between two rotations the axes can come out shorter than 1.
void BlendMatrices(Matrix4x3* out, const Matrix4x3& a, const Matrix4x3& b, float t) {
  const float* pa = &a.m[0][0];
  const float* pb = &b.m[0][0];
  float* po = &out->m[0][0];
  for (int i = 0; i < 12; ++i) po[i] = pa[i] + t * (pb[i] - pa[i]);
}

void QuaternionMatrix(Matrix4x3* out, const Quaternion* q, int type) {
  if (type == kKeyQuaternionA)
    MV1QuaternionToMatrix4x3(out, q);
  else
    MV1ConjugateQuaternionToMatrix4x3(out, q);
}

// The matrix method: the rotation blended element by element between the two
// keys' matrices, then translation and scale.
void EvaluateMatrix(ModelAnimFrameState* s, const ModelBaseAnim* anim, float time) {
  StartValues v = StartOf(s);
  // A negative t means that no key set of that kind was met. Locate never returns a t below 0, so
  // testing against -0.5 separates the cases. The key pointers are set only together with their t.
  float quaternionT = -1.0f, eulerT = -1.0f, axisT[3] = {-1.0f, -1.0f, -1.0f};
  const Quaternion *qa = nullptr, *qb = nullptr;
  int quaternionType = kKeyQuaternionB;
  const float *ea = nullptr, *eb = nullptr;
  float axisA[3] = {}, axisB[3] = {};
  ForEachKeySet(s, anim, time, [&](ModelAnimKeySetState* ks, const ModelAnimKeySet* key, const KeyPosition& p) {
    switch (key->type) {
      case kKeyQuaternionB:
      case kKeyQuaternionA:
        // Rotation keys are only remembered here; the choice between them waits until the walk has
        // met every key set.
        qa = QuaternionKey(key, p.current);
        qb = QuaternionKey(key, p.next);
        quaternionT = p.t;
        quaternionType = key->type;
        break;
      case kKeyVector: {
        const float* a = FloatKey(key, p.current, 3);
        const float* b = FloatKey(key, p.next, 3);
        if (key->channel == kChannelRotation) {
          ea = a;
          eb = b;
          eulerT = p.t;
        } else if (key->channel == kChannelScale || key->channel == kChannelTranslation) {
          Vector3* target = key->channel == kChannelScale ? &v.scale : &v.translation;
          for (int c = 0; c < 3; ++c) *Component(target, c) = Lerp(a[c], b[c], p.t);
        }
        break;
      }
      case kKeyFloat: {
        float a = *FloatKey(key, p.current, 1), b = *FloatKey(key, p.next, 1);
        int ch = key->channel;
        if (ch >= kChannelRotationX && ch <= kChannelRotationZ) {
          int axis = ch - kChannelRotationX;
          axisA[axis] = a;
          axisB[axis] = b;
          axisT[axis] = p.t;
        } else if (ch >= kChannelScaleX && ch <= kChannelScaleZ) {
          *Component(&v.scale, ch - kChannelScaleX) = Lerp(a, b, p.t);
        } else if (ch >= kChannelTranslationX && ch <= kChannelTranslationZ) {
          *Component(&v.translation, ch - kChannelTranslationX) = Lerp(a, b, p.t);
        } else if (ch == kChannelMorphWeight) {
          ApplyMorphWeight(s, ks, Lerp(a, b, p.t));
        }
        break;
      }
      default: break;
    }
    return true;
  });

  s->flags = kAnimMatrix;
  Matrix4x3& m = s->matrix;
  int order = s->rotationOrder;
  // One source of rotation is used, in this order: Euler vector, quaternion, single axes, base
  // rotation. A frame with both Euler vector and quaternion keys ignores the quaternion.
  if (eulerT > -0.5f) {
    Matrix4x3 a, b;
    MV1RotationMatrixOfOrder(&a, order, ea[0], ea[1], ea[2]);
    MV1RotationMatrixOfOrder(&b, order, eb[0], eb[1], eb[2]);
    BlendMatrices(&m, a, b, eulerT);
  } else if (quaternionT > -0.5f) {
    Matrix4x3 a, b;
    QuaternionMatrix(&a, qa, quaternionType);
    QuaternionMatrix(&b, qb, quaternionType);
    BlendMatrices(&m, a, b, quaternionT);
  } else if (axisT[0] < -0.5f && axisT[1] < -0.5f && axisT[2] < -0.5f) {
    if (v.rotation.x == 0.0f && v.rotation.y == 0.0f && v.rotation.z == 0.0f)
      m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    else
      MV1RotationMatrixOfOrder(&m, order, v.rotation.x, v.rotation.y, v.rotation.z);
  } else {
    // Sine and cosine are blended separately: from 0 to a quarter turn at t = 0.5 both come to
    // 0.5, not the 0.707 of the middle angle. An axis without keys uses its base angle.
    float sines[3], cosines[3];
    for (int axis = 0; axis < 3; ++axis) {
      if (axisT[axis] > -0.5f) {
        float sa, ca, sb, cb;
        MV1SinCos(axisA[axis], &sa, &ca);
        MV1SinCos(axisB[axis], &sb, &cb);
        sines[axis] = sa + axisT[axis] * (sb - sa);
        cosines[axis] = ca + axisT[axis] * (cb - ca);
      } else {
        MV1SinCos(*Component(&v.rotation, axis), &sines[axis], &cosines[axis]);
      }
    }
    MV1RotationMatrixFromSinCos(&m, order, sines, cosines);
  }
  // BlendMatrices writes all twelve elements, column 3 included, so the translation has to be
  // stored after the rotation.
  m.m[0][3] = v.translation.x;
  m.m[1][3] = v.translation.y;
  m.m[2][3] = v.translation.z;
  // Scaling the columns makes the scale act before the rotation and leaves the translation in
  // column 3 alone. A scale of (2, 1, 1) doubles the first column only.
  if (v.scale.x != 1.0f || v.scale.y != 1.0f || v.scale.z != 1.0f) {
    const float sc[3] = {v.scale.x, v.scale.y, v.scale.z};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m.m[r][c] *= sc[c];
  }
  s->translation = v.translation;
  s->scale = v.scale;
  MarkTarget(s);
}

// The last key whose time is not after the given time.
int KeyIndexAt(const ModelAnimKeySet* k, float time) {
  if (k->keyCount <= 0) return 0;
  int last = k->keyCount - 1;
  if (k->explicitTimes) {
    // The scan expects ascending times. Of several keys at one time it takes the last: times 0, 5,
    // 5, 9 at time 5 give index 2.
    int i = 0;
    while (i < last && k->times[i + 1] <= time) ++i;
    return i;
  }
  if (k->timeStep <= 0.0f) return time >= k->startTime ? last : 0;
  // With startTime 10 and timeStep 2, time 15 gives floor(2.5) = 2.
  float steps = std::floor((time - k->startTime) / k->timeStep);
  // Written as a negation so that NaN also gives key 0.
  if (!(steps >= 0.0f)) return 0;
  // Compared as floats before the cast, because a far-off time could exceed the range of int.
  return steps >= static_cast<float>(last) ? last : static_cast<int>(steps);
}

// Needed after each change of time or key: MV1EvaluateAnimation returns at once while evaluated is
// set, and the old pose would stay.
void InvalidateAnimation(ModelRecord* model, ModelAnimInstance* instance) {
  instance->evaluated = 0;
  model->animationsEvaluated = 0;
  model->matricesValid = 0;
}

// Grows the slot array and the blend table (one block) by one slot.
int AddSlot(ModelRecord* model) {
  int frames = model->base->frameCount;
  int slots = model->animSlotCount + 1;
  uint64_t bytes = uint64_t{static_cast<uint32_t>(slots)} * sizeof(ModelAnimSlot) +
                   uint64_t{static_cast<uint32_t>(frames)} * static_cast<uint32_t>(slots) * sizeof(ModelBlendEntry);
  // The size is formed in 64 bits and tested before it is narrowed to 32 bits for the allocation.
  if (bytes > kModelMaxAllocation) return -1;
  auto* block = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
  if (!block) return -1;
  std::memset(block, 0, static_cast<size_t>(bytes));
  auto* newSlots = reinterpret_cast<ModelAnimSlot*>(block);
  auto* newTable = reinterpret_cast<ModelBlendEntry*>(block + slots * sizeof(ModelAnimSlot));
  for (int s = 0; s < model->animSlotCount; ++s) newSlots[s] = model->animSlots[s];
  // The table has a row per frame and a column per slot, so entries move as it grows: from 1 slot
  // to 2, frame 1's entry for slot 0 goes from index 1 to index 2.
  for (int f = 0; f < frames; ++f)
    for (int s = 0; s < model->animSlotCount; ++s)
      newTable[f * slots + s] = model->blendTable[f * model->animSlotCount + s];
  // This releases the old blend table too, since it lies in the same block; pointers into either
  // array are dead afterwards.
  MemFree(model->animSlots);
  model->animSlots = newSlots;
  model->blendTable = newTable;
  model->animSlotCount = slots;
  return slots - 1;
}

// *model is written even when the result is null, so callers test the instance before they use the
// model.
ModelAnimInstance* SlotInstance(int modelHandle, int slot, ModelRecord** model) {
  *model = GetModelRecord(modelHandle);
  if (!*model || slot < 0 || slot >= (*model)->animSlotCount || !(*model)->animSlots[slot].inUse) return nullptr;
  return (*model)->animSlots[slot].instance;
}

}  // namespace

void MV1ApplyModelAnimations(ModelRecord* model) {
  for (int s = 0; s < model->animSlotCount; ++s) {
    ModelAnimSlot& slot = model->animSlots[s];
    if (slot.inUse && slot.instance && !slot.instance->evaluated) MV1EvaluateAnimation(slot.instance);
  }
  model->animationsEvaluated = 1;
}

int MV1EvaluateAnimation(ModelAnimInstance* instance) {
  if (instance->evaluated) return 0;
  const ModelBaseAnimSet* source = instance->source;
  bool additive = source->additive == 1;
  bool matrix = source->matrixInterpolation != 0;
  // Stops at the first frame the component method refuses. Frames already done are computed again
  // below, so an evaluation never ends with both methods mixed.
  for (int i = 0; !matrix && i < instance->frameCount; ++i)
    if (!EvaluateComponents(&instance->frames[i], instance->frames[i].source, instance->time, additive)) matrix = true;
  if (matrix)
    for (int i = 0; i < instance->frameCount; ++i)
      EvaluateMatrix(&instance->frames[i], instance->frames[i].source, instance->time);
  instance->evaluated = 1;
  return 0;
}

int MV1InstallAnimation(int modelHandle, int animSetIndex, float blendRate) {
  ModelRecord* model = GetModelRecord(modelHandle);
  if (!model) return -1;
  ModelBaseRecord* base = model->base;
  if (animSetIndex < 0 || animSetIndex >= base->animSetCount) return -1;
  const ModelBaseAnimSet* set = &base->animSets[animSetIndex];

  uint64_t keySets = 0;
  for (int a = 0; a < set->animCount; ++a) keySets += static_cast<uint32_t>(set->anims[a].keySetCount);
  uint64_t bytes = sizeof(ModelAnimInstance) +
                   uint64_t{static_cast<uint32_t>(set->animCount)} * sizeof(ModelAnimFrameState) +
                   keySets * sizeof(ModelAnimKeySetState);
  if (bytes > kModelMaxAllocation) return -1;
  // AddSlot raises animSlotCount and replaces the blend table, so it has to run before the table
  // is indexed below.
  int slot = AddSlot(model);
  if (slot < 0) return -1;
  auto* block = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
  if (!block) return -1;
  std::memset(block, 0, static_cast<size_t>(bytes));

  auto* instance = reinterpret_cast<ModelAnimInstance*>(block);
  instance->source = set;
  instance->frameCount = set->animCount;
  instance->frames = reinterpret_cast<ModelAnimFrameState*>(block + sizeof(ModelAnimInstance));
  auto* keyStates = reinterpret_cast<ModelAnimKeySetState*>(instance->frames + set->animCount);
  for (int a = 0; a < set->animCount; ++a) {
    const ModelBaseAnim* anim = &set->anims[a];
    ModelAnimFrameState* s = &instance->frames[a];
    s->source = anim;
    bool hasFrame = anim->frameIndex >= 0 && anim->frameIndex < base->frameCount;
    // An animation whose frame index is out of range keeps a state without a target, and no blend
    // entry points at it.
    s->target = hasFrame ? &model->frames[anim->frameIndex] : nullptr;
    s->quaternion = {0, 0, 0, 1};
    s->scale = {1, 1, 1};
    if (hasFrame) {
      const ModelBaseFrame* frame = &base->frames[anim->frameIndex];
      s->rotationOrder = frame->rotationOrder;
      // frame->shapes points into base->shapes, so the difference is the index of the frame's
      // first shape: if that is 4, morphWeights begins at shapeWeights[4].
      if (frame->shapeCount > 0 && model->shapeWeights)
        s->morphWeights = model->shapeWeights + (frame->shapes - base->shapes);
      ModelBlendEntry& e = model->blendTable[anim->frameIndex * model->animSlotCount + slot];
      e = {1, blendRate, s};
    }
    s->keySets = keyStates;
    for (int k = 0; k < anim->keySetCount; ++k) {
      keyStates[k].keySet = &anim->keySets[k];
      keyStates[k].morphTarget = anim->keySets[k].channel == kChannelMorphWeight ? anim->keySets[k].morphTarget : -1;
    }
    keyStates += anim->keySetCount;
  }
  model->animSlots[slot] = {1, instance};
  model->attachedAnimCount++;
  InvalidateAnimation(model, instance);
  return slot;
}

int MV1SetInstalledAnimationTime(int modelHandle, int slot, float time) {
  ModelRecord* model;
  ModelAnimInstance* instance = SlotInstance(modelHandle, slot, &model);
  if (!instance) return -1;
  instance->time = time;
  for (int f = 0; f < instance->frameCount; ++f) {
    ModelAnimFrameState* s = &instance->frames[f];
    // The indices have to follow the time, since Locate takes keyIndex as given and does not
    // search.
    for (int k = 0; k < s->source->keySetCount; ++k) s->keySets[k].keyIndex = KeyIndexAt(s->keySets[k].keySet, time);
  }
  InvalidateAnimation(model, instance);
  return 0;
}

int MV1SetInstalledAnimationKey(int modelHandle, int slot, int frameState, int keySet, int keyIndex) {
  ModelRecord* model;
  ModelAnimInstance* instance = SlotInstance(modelHandle, slot, &model);
  if (!instance || frameState < 0 || frameState >= instance->frameCount) return -1;
  ModelAnimFrameState* s = &instance->frames[frameState];
  if (keySet < 0 || keySet >= s->source->keySetCount) return -1;
  if (keyIndex < 0 || keyIndex >= s->keySets[keySet].keySet->keyCount) return -1;
  // The index lasts until the time is next set. If the kept time is earlier than this key, Locate
  // gives t = 0 and the key's own value is used unblended.
  s->keySets[keySet].keyIndex = keyIndex;
  InvalidateAnimation(model, instance);
  return 0;
}

}  // namespace zt
