/*
 * Rewrites the key sets of a filled model into forms that take less room and can be interpolated.
 * PrepareReadModelKeySets drives it: it drops empty sets, turns matrix keys into translations,
 * quaternions and scales, splits vectors with a constant axis, merges axes that still share their
 * timing, and leaves out keys that interpolation gives back. The steps change the animations'
 * linked lists in place and append new sets at the tail, where a running loop still meets them.
 * Splitting and reducing also move the model's keyDataBytes by the difference in size. When memory
 * for a split, merge or reduction runs out, the set concerned stays as it was.
 */
#include "engine/model_import/read_model_keys.h"

#include <cmath>
#include <cstring>

#include "engine/base/memory.h"

namespace zt {

namespace {

// Largest error per component at which a key counts as reproduced by its neighbours. The next two
// bound the difference between time steps and the spread of a constant axis.
constexpr float kKeepTolerance = 1e-5f;
constexpr float kEvenTolerance = 1e-6f;
constexpr float kConstantTolerance = 1e-6f;

// The count is widened to 64 bits so that the byte products made from it are not cut to 32.
uint64_t Count(const ReadModelKeySet* s) { return static_cast<uint32_t>(s->keyCount); }
// Times given by a start and a step take no bytes per key.
uint64_t TimeBytes(const ReadModelKeySet* s) { return s->timeForm == ReadKeyTimeForm::kPerKey ? 4 : 0; }

float KeyTime(const ReadModelKeySet* s, uint64_t i) {
  return s->timeForm == ReadKeyTimeForm::kPerKey ? s->times[i] : s->startTime + static_cast<float>(i) * s->timeStep;
}

void AdjustBytes(ReadModel* model, int64_t change) {
  model->keyDataBytes = static_cast<uint32_t>(static_cast<int64_t>(model->keyDataBytes) + change);
}

// Takes the set out of both lists, while its memory stays with the model. The links within the
// animation are cleared, so a loop that unlinks the set it stands on must fetch the next one
// first.
void Unlink(ReadModel* model, ReadModelAnim* anim, ReadModelKeySet* s) {
  if (s->previousInAnim)
    s->previousInAnim->nextInAnim = s->nextInAnim;
  else
    anim->firstKeySet = s->nextInAnim;
  if (s->nextInAnim)
    s->nextInAnim->previousInAnim = s->previousInAnim;
  else
    anim->lastKeySet = s->previousInAnim;
  anim->keySetCount--;
  if (s->previous)
    s->previous->next = s->next;
  else
    model->firstKeySet = s->next;
  if (s->next)
    s->next->previous = s->previous;
  else
    model->lastKeySet = s->previous;
  model->keySetCount--;
  s->previousInAnim = s->nextInAnim = nullptr;
}

// A new key set of the animation with the timing of `like`; with explicit
// times it gets its own copy at `times`.
ReadModelKeySet* AddLike(ReadModel* model, ReadModelAnim* anim, const ReadModelKeySet* like, uint8_t type,
                         uint8_t target, void* keys, float* times) {
  ReadModelKeySet* s = AddReadModelKeySet(model, anim);
  if (!s) return nullptr;
  s->type = type;
  s->target = target;
  s->targetNumber = like->targetNumber;
  s->length = like->length;
  s->keyCount = like->keyCount;
  s->timeForm = like->timeForm;
  s->timeStep = like->timeStep;
  // The pointer and the start time share a union, so the time form decides which of them may be
  // read and copied.
  if (like->timeForm == ReadKeyTimeForm::kPerKey) {
    std::memcpy(times, like->times, static_cast<size_t>(Count(like)) * 4);
    s->times = times;
  } else {
    s->startTime = like->startTime;
  }
  s->keys = keys;
  return s;
}

// Step 1: whole-matrix keys become translation keys and 3x3 rotation keys.
void SplitMatrices(ReadModel* model, ReadModelAnim* anim) {
  for (ReadModelKeySet* s = anim->firstKeySet; s; s = s->nextInAnim) {
    // Rotation sets appended below are reached by this same loop and skipped here, because their
    // keys are already 3x3.
    if (s->target != kKeyTargetMatrix || s->type != kReadKeyMatrix4x3) continue;
    const uint64_t n = Count(s);
    // Per key this is 12 bytes of translation and 4 for the rotation set's copy of the times. With
    // 10 keys the times begin at byte 120.
    auto* block = static_cast<unsigned char*>(AllocReadModelMemory(model, n * 16));
    if (!block) continue;
    auto* translations = reinterpret_cast<float*>(block);
    ReadModelKeySet* rotations = AddLike(model, anim, s, kReadKeyMatrix3x3, kKeyTargetMatrix3x3, s->keys,
                                         reinterpret_cast<float*>(block + n * 12));
    if (!rotations) continue;
    auto* keys = static_cast<float*>(s->keys);
    for (uint64_t i = 0; i < n; ++i) {
      // A key is three rows of rotation followed by the translation, so the translation is read
      // before the 3x3 parts are packed together. Key 1 moves from floats 12-20 to 9-17, over key
      // 0's translation, which has been saved by then. The two ranges overlap, hence memmove.
      std::memcpy(translations + i * 3, keys + i * 12 + 9, 12);
      std::memmove(keys + i * 9, keys + i * 12, 36);
    }
    // The original set becomes the translation set and keeps its times; its old key array now
    // belongs to the rotation set.
    s->type = kReadKeyVector;
    s->target = kKeyTargetTranslation;
    s->keys = translations;
    const int64_t t = static_cast<int64_t>(TimeBytes(s));
    // The key bytes cancel out, 12 + 36 against 48, so the total grows by one extra time per key:
    // 40 bytes for 10 keys with explicit times, nothing for a start and step.
    AdjustBytes(model, static_cast<int64_t>(n) * ((12 + t) + (36 + t) - (48 + t)));
  }
}

// The rotation of an orthonormal 3x3 matrix as (x, y, z, w).
void MatrixQuaternion(const float* m, float* q) {
  // The sum is four times w squared. For the identity it is 4, so s is 0.25 and w is 1. When it
  // falls below 1, the largest diagonal element picks the component to divide by, which keeps the
  // divisor away from 0: a half turn about x has the diagonal 1, -1, -1 and a sum of 0, and the
  // next branch gives r = 2 and x = 1.
  const float t = m[0] + m[4] + m[8] + 1.0f;
  if (t >= 1.0f) {
    const float s = 0.5f / std::sqrt(t);
    q[3] = 0.25f / s;
    q[0] = (m[5] - m[7]) * s;
    q[1] = (m[6] - m[2]) * s;
    q[2] = (m[1] - m[3]) * s;
  } else if (m[0] > m[4] && m[0] > m[8]) {
    const float r = std::sqrt(m[0] - m[4] - m[8] + 1.0f);
    const float s = 0.5f / r;
    q[0] = r / 2.0f;
    q[1] = (m[1] + m[3]) * s;
    q[2] = (m[2] + m[6]) * s;
    q[3] = (m[5] - m[7]) * s;
  } else if (m[4] >= m[8]) {
    const float r = std::sqrt(m[4] - m[8] - m[0] + 1.0f);
    const float s = 0.5f / r;
    q[1] = r / 2.0f;
    q[0] = (m[1] + m[3]) * s;
    q[2] = (m[5] + m[7]) * s;
    q[3] = (m[6] - m[2]) * s;
  } else {
    const float r = std::sqrt(m[8] - m[4] - m[0] + 1.0f);
    const float s = 0.5f / r;
    q[2] = r / 2.0f;
    q[0] = (m[2] + m[6]) * s;
    q[1] = (m[5] + m[7]) * s;
    q[3] = (m[1] - m[3]) * s;
  }
}

// Step 2: the first 3x3 rotation key set of the animation becomes
// quaternions, with a scale key set beside it when the matrices scale.
void RotationsToQuaternions(ReadModel* model, ReadModelAnim* anim) {
  ReadModelKeySet* s = anim->firstKeySet;
  while (s && !(s->type == kReadKeyMatrix3x3 && s->target == kKeyTargetMatrix3x3)) s = s->nextInAnim;
  if (!s) return;
  const uint64_t n = Count(s);
  // MemAlloc takes a 32-bit size. Each key needs 28 bytes of work space, 16 for the quaternion and
  // 12 for the three scales.
  if (n * 28 > UINT32_MAX) return;
  auto* work = static_cast<float*>(MemAlloc(static_cast<uint32_t>(n > 0 ? n * 28 : 28), __FILE__, __LINE__));
  if (!work) return;
  float* quaternions = work;
  float* scales = work + n * 4;
  auto* keys = static_cast<float*>(s->keys);
  bool scaled = false;
  for (uint64_t i = 0; i < n; ++i) {
    float m[9];
    std::memcpy(m, keys + i * 9, 36);
    for (int c = 0; c < 3; ++c) {
      // The scale of an axis is the length of its column, made of elements c, c + 3 and c + 6.
      // Dividing it out leaves the orthonormal matrix that MatrixQuaternion expects.
      const float length = std::sqrt(m[c] * m[c] + m[c + 3] * m[c + 3] + m[c + 6] * m[c + 6]);
      scales[i * 3 + c] = length;
      // One key outside this band is enough for the scales of all keys to be stored.
      if (length < 0.999f || length > 1.0001f) scaled = true;
      // A column of length 0 stays as it is rather than turning into NaN.
      if (length != 0.0f) {
        m[c] /= length;
        m[c + 3] /= length;
        m[c + 6] /= length;
      }
    }
    MatrixQuaternion(m, quaternions + i * 4);
  }
  // The results replace the matrices once all of them have been read. A quaternion takes 16 of a
  // matrix's 36 bytes, hence the 20 taken off per key below.
  std::memcpy(keys, quaternions, static_cast<size_t>(n) * 16);
  s->type = kReadKeyQuaternionVmd;
  s->target = kKeyTargetRotation;
  anim->word = 0;
  const int64_t t = static_cast<int64_t>(TimeBytes(s));
  AdjustBytes(model, -static_cast<int64_t>(n) * 20);
  if (scaled) {
    // The scale set needs no new memory: 16 bytes of quaternion, 12 of scale and 4 of time make 32
    // per key, which fits in the 36 the matrices used.
    float* scaleKeys = keys + n * 4;
    std::memcpy(scaleKeys, scales, static_cast<size_t>(n) * 12);
    if (AddLike(model, anim, s, kReadKeyVector, kKeyTargetScale, scaleKeys, scaleKeys + n * 3))
      AdjustBytes(model, static_cast<int64_t>(n) * (12 + t));
  }
  MemFree(work);
}

// Relies on the X, Y and Z targets of a kind being consecutive values. Other targets give 0, but
// the callers here pass just these three.
uint8_t AxisTarget(uint8_t target, int axis) {
  switch (target) {
    case kKeyTargetRotation: return static_cast<uint8_t>(kKeyTargetRotationX + axis);
    case kKeyTargetScale: return static_cast<uint8_t>(kKeyTargetScaleX + axis);
    case kKeyTargetTranslation: return static_cast<uint8_t>(kKeyTargetTranslationX + axis);
    default: return 0;
  }
}

// Step 4: vector key sets with a constant axis are split into three float
// key sets, each reduced on its own.
void SplitAxes(ReadModel* model, ReadModelAnim* anim) {
  for (ReadModelKeySet* s = anim->firstKeySet; s; s = s->nextInAnim) {
    if (s->type != kReadKeyVector || s->keyCount <= 1) continue;
    if (s->target != kKeyTargetRotation && s->target != kKeyTargetScale && s->target != kKeyTargetTranslation) continue;
    const uint64_t n = Count(s);
    auto* keys = static_cast<float*>(s->keys);
    bool constant = false;
    for (int axis = 0; axis < 3 && !constant; ++axis) {
      bool same = true;
      // Values are compared with the first key and not with the one before, so a slow drift is
      // noticed: steps of 0.0000005 pass the tolerance at the fourth key.
      for (uint64_t i = 1; i < n && same; ++i) same = std::fabs(keys[i * 3 + axis] - keys[axis]) <= kConstantTolerance;
      constant = same;
    }
    if (!constant) continue;
    const uint64_t t = TimeBytes(s);
    auto* yBlock = static_cast<unsigned char*>(AllocReadModelMemory(model, n * (4 + t)));
    auto* zBlock = yBlock ? static_cast<unsigned char*>(AllocReadModelMemory(model, n * (4 + t))) : nullptr;
    if (!zBlock) continue;
    const uint8_t target = s->target;
    ReadModelKeySet* y = AddLike(model, anim, s, kReadKeyFloatB, AxisTarget(target, 1), yBlock,
                                 reinterpret_cast<float*>(yBlock + n * 4));
    ReadModelKeySet* z = y ? AddLike(model, anim, s, kReadKeyFloatB, AxisTarget(target, 2), zBlock,
                                     reinterpret_cast<float*>(zBlock + n * 4))
                           : nullptr;
    // Until both new sets exist the original is untouched, so taking y out again restores the
    // animation.
    if (!z) {
      if (y) Unlink(model, anim, y);
      continue;
    }
    auto* ys = reinterpret_cast<float*>(yBlock);
    auto* zs = reinterpret_cast<float*>(zBlock);
    // The x values are packed into the original array in the same pass. Entry i is written after
    // key i has been read and never lies beyond it: for i = 1, x goes to float 1, which was key
    // 0's y.
    for (uint64_t i = 0; i < n; ++i) {
      ys[i] = keys[i * 3 + 1];
      zs[i] = keys[i * 3 + 2];
      keys[i] = keys[i * 3];
    }
    s->type = kReadKeyFloatB;
    s->target = AxisTarget(target, 0);
    // Three sets with their own times replace one: with explicit times 3 x 8 - 16 adds 8 bytes per
    // key, with a start and step nothing. The reductions below then shrink the constant axis to
    // win this back.
    AdjustBytes(model, static_cast<int64_t>(n) * (3 * (4 + static_cast<int64_t>(t)) - (12 + static_cast<int64_t>(t))));
    ReduceReadModelKeySet(model, s, 0);
    ReduceReadModelKeySet(model, y, 0);
    ReduceReadModelKeySet(model, z, 0);
  }
}

// Both sets must have the same number of keys, which MergeAxes checks first. Sets in different
// time forms count as different, even if their times would agree.
bool SameTiming(const ReadModelKeySet* x, const ReadModelKeySet* o) {
  if (x->timeForm == ReadKeyTimeForm::kStartAndStep && o->timeForm == ReadKeyTimeForm::kStartAndStep)
    return x->timeStep == o->timeStep && std::fabs(x->startTime - o->startTime) <= 1e-7f;
  if (x->timeForm == ReadKeyTimeForm::kPerKey && o->timeForm == ReadKeyTimeForm::kPerKey) {
    for (uint64_t i = 0; i < Count(x); ++i)
      if (x->times[i] != o->times[i]) return false;
    return true;
  }
  return false;
}

// Step 6: three per-axis float key sets with equal timing become one vector
// key set again.
void MergeAxes(ReadModel* model, ReadModelAnim* anim) {
  static const uint8_t kTargets[3] = {kKeyTargetTranslation, kKeyTargetScale, kKeyTargetRotation};
  for (uint8_t target : kTargets) {
    ReadModelKeySet* axes[3] = {};
    // Should several sets of the animation have the same axis target, the last one is taken.
    for (ReadModelKeySet* s = anim->firstKeySet; s; s = s->nextInAnim)
      for (int a = 0; a < 3; ++a)
        if (s->target == AxisTarget(target, a)) axes[a] = s;
    if (!axes[0] || !axes[1] || !axes[2]) continue;
    bool floats = true;
    for (ReadModelKeySet* s : axes) floats = floats && ReadModelKeySize(s->type) == 4;
    if (!floats || axes[1]->keyCount != axes[0]->keyCount || axes[2]->keyCount != axes[0]->keyCount) continue;
    if (!SameTiming(axes[0], axes[1]) || !SameTiming(axes[0], axes[2])) continue;
    const uint64_t n = Count(axes[0]);
    auto* block = static_cast<float*>(AllocReadModelMemory(model, n * 12));
    if (!block) continue;
    for (uint64_t i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) block[i * 3 + a] = static_cast<float*>(axes[a]->keys)[i];
    // The x set takes over the merged keys and keeps its timing, which SameTiming has shown to
    // hold for the other two, so these can be unlinked.
    axes[0]->keys = block;
    axes[0]->type = kReadKeyVector;
    axes[0]->target = target;
    Unlink(model, anim, axes[1]);
    Unlink(model, anim, axes[2]);
  }
}

// The link to the next set is read after the step, so a step may change a set's contents but must
// not unlink it.
template <class Step>
void EachKeySet(ReadModel* model, Step step) {
  for (ReadModelAnim* a = model->firstAnim; a; a = a->next)
    for (ReadModelKeySet* s = a->firstKeySet; s; s = s->nextInAnim) step(s);
}

}  // namespace

// Copies the keys worth keeping into a new block and switches the set to it if that pays. With
// collapseOnly set, the kept keys are used just when a single one is left, though evenly spaced
// times are still turned into a start and step.
void ReduceReadModelKeySet(ReadModel* model, ReadModelKeySet* s, int collapseOnly) {
  const int type = s->type;
  if (type != kReadKeyQuaternion && type != kReadKeyVector && type != kReadKeyMatrix3x3 && type != kReadKeyFloatB &&
      type != kReadKeyQuaternionVmd)
    return;
  const uint64_t n = Count(s);
  if (n == 0 || !s->keys) return;
  const uint64_t k = static_cast<uint32_t>(ReadModelKeySize(type));
  const uint64_t components = k / 4;
  bool even = s->timeForm == ReadKeyTimeForm::kStartAndStep;
  // Evenness needs at least two steps to compare, so sets with one or two explicit times are not
  // treated as even.
  if (s->timeForm == ReadKeyTimeForm::kPerKey && n > 2) {
    even = true;
    const float first = s->times[1] - s->times[0];
    for (uint64_t i = 2; i < n && even; ++i)
      even = std::fabs((s->times[i] - s->times[i - 1]) - first) <= kEvenTolerance;
  }
  auto* block = static_cast<unsigned char*>(AllocReadModelMemory(model, n * (k + 4)));
  if (!block) return;
  const auto* keys = static_cast<const float*>(s->keys);
  auto* keptKeys = reinterpret_cast<float*>(block);
  float* keptTimes = reinterpret_cast<float*>(block + n * k);
  uint64_t j = 0;
  uint64_t last = 0;  // index of the last kept key
  auto keep = [&](uint64_t i) {
    std::memcpy(keptKeys + j * components, keys + i * components, static_cast<size_t>(k));
    // The time is stored explicitly even for a start and step, because the keys that remain need
    // not be evenly spaced.
    keptTimes[j] = KeyTime(s, i);
    ++j;
    last = i;
  };
  for (uint64_t i = 0; i < n; ++i) {
    const float* key = keys + i * components;
    const float* kept = keys + last * components;
    if (i == 0) {
      keep(i);
    } else if (i == n - 1) {
      // The last key is dropped only if the first is the sole key kept so far and equals it
      // exactly; otherwise it stays, so that the motion still ends at its own time and value.
      bool equal = j == 1;
      for (uint64_t c = 0; c < components && equal; ++c) equal = key[c] == kept[c];
      if (!equal) keep(i);
    } else {
      // With the last kept key at time 0 and value 0, and the next key at time 3 and value 30, a
      // key of 20 at time 2 has at = 2/3, is reproduced, and is left out.
      const float* next = keys + (i + 1) * components;
      // The key's own place between the two, in either time form: the
      // runtime interpolates there, so halfway would be right only right
      // after a kept key.
      const float at = (KeyTime(s, i) - KeyTime(s, last)) / (KeyTime(s, i + 1) - KeyTime(s, last));
      bool reproduced = true;
      for (uint64_t c = 0; c < components && reproduced; ++c)
        reproduced = std::fabs(kept[c] + (next[c] - kept[c]) * at - key[c]) <= kKeepTolerance;
      if (!reproduced) keep(i);
    }
  }
  // Kept keys need explicit times, so an evenly timed set gains only if keys plus times are
  // smaller than all its keys without times. For 10 vector keys, 7 kept take 16 x 7 = 112 bytes
  // against 120 and are used; 8 would take 128 and are not.
  const bool apply = collapseOnly ? j == 1 : (j == 1 || (j < n && (!even || (k + 4) * j < k * n)));
  if (apply) {
    // The kept times move to right after the kept keys.
    std::memmove(block + j * k, keptTimes, static_cast<size_t>(j) * 4);
    AdjustBytes(model, static_cast<int64_t>(j * (k + 4)) - static_cast<int64_t>(n * (k + TimeBytes(s))));
    // The old key array is not freed, since it can share its allocation with another set, as the
    // scales do with the quaternions.
    s->keys = block;
    s->times = reinterpret_cast<float*>(block + j * k);
    s->keyCount = static_cast<int32_t>(j);
    s->timeForm = ReadKeyTimeForm::kPerKey;
    // A single key needs no time of its own, so the 4 bytes counted for it are taken off again.
    if (j == 1) {
      s->timeForm = ReadKeyTimeForm::kStartAndStep;
      s->startTime = 0.0f;
      s->timeStep = s->length;
      AdjustBytes(model, -4);
    }
    return;
  }
  MV1FreeLoaderMemory(&model->memory, block);
  if (even && s->timeForm == ReadKeyTimeForm::kPerKey) {
    // Start and step must both be read before startTime is written, because that write overwrites
    // the times pointer in the union.
    const float start = s->times[0];
    const float step = s->times[1] - s->times[0];
    s->timeForm = ReadKeyTimeForm::kStartAndStep;
    s->startTime = start;
    s->timeStep = step;
    AdjustBytes(model, -static_cast<int64_t>(n) * 4);
  }
}

void PrepareReadModelKeySets(ReadModel* model) {
  // A key set without keys has nothing to animate, and the reduction reads
  // the first key.
  for (ReadModelAnim* a = model->firstAnim; a; a = a->next)
    for (ReadModelKeySet* s = a->firstKeySet; s;) {
      ReadModelKeySet* next = s->nextInAnim;
      if (s->keyCount <= 0 || !s->keys) Unlink(model, a, s);
      s = next;
    }
  // keepMatrixKeys turns off both matrix conversions and the axis split. SplitMatrices has to
  // finish first, as it creates the 3x3 sets that the quaternion step looks for.
  const bool matrices = model->keepMatrixKeys == 0;
  if (matrices)
    for (ReadModelAnim* a = model->firstAnim; a; a = a->next) SplitMatrices(model, a);
  if (matrices)
    for (ReadModelAnim* a = model->firstAnim; a; a = a->next) RotationsToQuaternions(model, a);
  // Sets that never change shrink to one key here, and SplitAxes then passes over them.
  EachKeySet(model, [model](ReadModelKeySet* s) { ReduceReadModelKeySet(model, s, 1); });
  if (matrices)
    for (ReadModelAnim* a = model->firstAnim; a; a = a->next)
      if (!a->set || a->set->matrixInterpolation == 0) SplitAxes(model, a);
  EachKeySet(model, [model](ReadModelKeySet* s) { ReduceReadModelKeySet(model, s, 1); });
  // Merging comes before the last full reduction, so that a rejoined vector set is reduced as a
  // whole, with one list of times for its three axes.
  for (ReadModelAnim* a = model->firstAnim; a; a = a->next) MergeAxes(model, a);
  EachKeySet(model, [model](ReadModelKeySet* s) { ReduceReadModelKeySet(model, s, 0); });
}

}  // namespace zt
