/*
 * Turns one motion's tracks into an animation set of the intermediate model. Each bone with a
 * usable track gets a translation and a rotation key set sampled twice per frame; the samples are
 * then played back in order to pose the bones, solve IK on whole frames and step the physics. The
 * results go back into the same key arrays or into one matrix per whole frame, after which the
 * half-frame samples are removed. The bone records carry the shared state between these stages:
 * track, key cursor, key arrays, matrices and animation. A motion that fails part way has its
 * records unlinked from the model, and the entry points at the end of the code load a motion alone
 * or bake numbered motion files into a model.
 */
#include "engine/model_import/vmd_bake.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/text.h"
#include "engine/model_import/convert.h"
#include "engine/model_import/mmd_bones.h"
#include "engine/model_import/mmd_physics.h"
#include "engine/model_import/read_model_keys.h"
#include "engine/model_import/vmd_motion.h"

namespace zt {

namespace {

// Time 4 + translation 12 + time 4 + rotation 16 = 36. AddTrackAnim adds the bytes at this rate,
// and HalveKeys and MatrixKeys take them off at the same rate, so keyDataBytes stays in step.
constexpr uint64_t kSampleBytes = 36;  // a translation and a rotation key with their times
constexpr float kDefaultMotionGravity = -122.5f;
constexpr int kMaxMotionFiles = 1000;  // numbers of three digits
constexpr uint16_t kAppendRotation = 0x0100;
constexpr uint16_t kAppendTranslation = 0x0200;

const Quaternion kIdentityRotation = {0.0f, 0.0f, 0.0f, 1.0f};

// A key set's keys, which the intermediate model keeps untyped.
Vector3* TranslationKeys(void* keys) { return static_cast<Vector3*>(keys); }
Quaternion* RotationKeys(void* keys) { return static_cast<Quaternion*>(keys); }

// The two solvers take their arguments in their own orders.
void SolveIk(PmdBoneInfo* bones, PmdIkInfo* ik) { SolvePmdIk(ik, bones); }
void SolveIk(PmxBoneInfo* bones, PmxIkInfo* ik) { SolvePmxIk(bones, ik); }

Quaternion FileRotation(const VmdBoneKey& key) {
  return {key.rotation[0], key.rotation[1], key.rotation[2], key.rotation[3]};
}

// Eases r along one channel's curve. Channels 0 to 2 are x, y and z and channel 3 is the rotation;
// each takes four numbers, so channel 3 reads curves[12] to curves[15]. The curve comes from the
// earlier key of the pair.
float Channel(const VmdBoneKey& p, int channel, float r) {
  float f;
  SolveVmdBezier(r, p.linear[channel], p.curves[4 * channel], p.curves[4 * channel + 1], p.curves[4 * channel + 2],
                 p.curves[4 * channel + 3], &f);
  return f;
}

// The samples of a bone: its key arrays and the place of the next one.
template <class Bone>
struct SampleWriter {
  Bone* bone;
  // Added to every position written, as the file's positions are offsets from it.
  Vector3 base;  // the frame's translation
  uint64_t next = 0;

  // The rotation is normalized here because SampleTrack hands over plain linear blends, which are
  // not of unit length.
  void Write(float time, Vector3 position, Quaternion rotation) {
    bone->translationTimes[next] = time;
    bone->rotationTimes[next] = time;
    bone->translationKeys[next] = {base.x + position.x, base.y + position.y, base.z + position.z};
    Quaternion q;
    NormalizeQuaternion(&q, &rotation);
    bone->rotationKeys[next] = q;
    ++next;
  }
  // Remembers where the key's own sample will land, so call it before that sample is written.
  // SetPose later reads a bone that IK does not solve at an offset from these slots.
  void Slots(VmdBoneKey* key) {
    key->translationSlot = bone->translationKeys + next;
    key->rotationSlot = bone->rotationKeys + next;
  }
};

// Removes what a failed motion added: the records past the counts of before
// leave the model's lists (they are the newest, so they sit at the tails).
template <class T>
void DropTail(int32_t* count, T** first, T** last, int32_t keep) {
  while (*count > keep && *last) {
    // The record is only unlinked; its memory is not freed here.
    T* gone = *last;
    *last = gone->previous;
    if (*last)
      (*last)->next = nullptr;
    else
      *first = nullptr;
    --*count;
  }
}

// List lengths and key byte count from before a motion, enough to undo it because new records go
// to the tails.
struct ModelMark {
  int32_t sets, anims, keySets;
  uint32_t keyDataBytes;
};

ModelMark MarkModel(const ReadModel* model) {
  return {model->animSetCount, model->animCount, model->keySetCount, model->keyDataBytes};
}

void DropSinceMark(ReadModel* model, const ModelMark& mark) {
  DropTail(&model->keySetCount, &model->firstKeySet, &model->lastKeySet, mark.keySets);
  DropTail(&model->animCount, &model->firstAnim, &model->lastAnim, mark.anims);
  DropTail(&model->animSetCount, &model->firstAnimSet, &model->lastAnimSet, mark.sets);
  model->keyDataBytes = mark.keyDataBytes;
}

// Bakes one motion, then is done: Run is called once per object. The model, bones, IK list and
// physics belong to the caller and outlive it; the parsed motion and the per-bone matrices belong
// to the bake and go in Release.
template <class Kind>
class MotionBake {
 public:
  using Bone = typename Kind::Bone;
  using Ik = typename Kind::Ik;
  using Context = typename Kind::Context;

  MotionBake(ReadModel* model, Bone* bones, int boneCount, Ik* ik, Context* physics)
      : model_(model), bones_(bones), boneCount_(bones ? boneCount : 0), ik_(ik), physics_(physics) {}

  int Run(const void* data, uint64_t size, int number, const char* setName);

 private:
  bool Fail(const char* text) {
    WriteLogFmt("%s%s", Kind::kPrefix, text);
    return false;
  }
  bool Solved(const Bone& b) const { return Kind::Solved(b); }
  // True for a bone whose keys come from the physics matrices. PhysicsKeys and HalveKeys both ask
  // this, so a bone already reduced to whole frames is not halved a second time.
  bool PhysicsBone(const Bone& b) const {
    return physics_ && b.hasRigidBody && MmdPhysics<Kind>::CheckDriven(physics_, b.rigidBody) == 0;
  }
  const VmdTrack* Track(const Bone& b) const { return b.motion; }
  // Null when the frame has no parent or the parent frame did not come from a bone; WriteBack then
  // keeps the world matrix as it is.
  Bone* ParentOf(const Bone& b) const {
    const ReadModelFrame* parent = b.frame ? b.frame->parent : nullptr;
    return parent ? static_cast<Bone*>(parent->readerBone) : nullptr;
  }
  Bone* TrackBone(const VmdTrack& track) const;
  bool CheckSize();
  bool AddTrackAnim(Bone* bone, ReadModelFrame* frame, float length, uint64_t keys, const char* keySetMessage0,
                    const char* keySetMessage1);
  bool BoneTracks();
  void SampleTrack(Bone* bone);
  bool SetUpBones();
  void Sample();
  void WriteBack(Bone* bone, int s);
  bool MatrixKeys(Bone* bone, const Matrix4x4* matrices);
  bool PhysicsKeys();
  void HalveKeys();
  bool MorphKeys();
  void Release();

  ReadModel* model_;
  Bone* bones_;
  int boneCount_;
  Ik* ik_;
  Context* physics_;
  VmdMotion motion_ = {};
  // The motion's last frame. Samples run from 0 to 2L in half frames, so sample s lies at time s /
  // 2, and matrices run from 0 to L in whole frames.
  uint32_t last_ = 0;  // L
  ReadModelAnimSet* set_ = nullptr;
  // Set once Setup has run, so Release ends the physics only if it was started.
  bool physicsMade_ = false;
};

// The bone of the first bone frame that carries the track's name.
template <class Kind>
typename Kind::Bone* MotionBake<Kind>::TrackBone(const VmdTrack& track) const {
  for (ReadModelFrame* f = model_->firstFrame; f; f = f->next)
    if (f->readerBone && f->name && std::strcmp(f->name, track.name) == 0) return static_cast<Bone*>(f->readerBone);
  return nullptr;
}

// The per-motion storage, counted before anything is sampled: 2L + 1
// samples per animated bone and L + 1 matrices per physics or chain-child
// bone, against the cap on a model's size.
template <class Kind>
bool MotionBake<Kind>::CheckSize() {
  // Widened to 64 bits before doubling, so a large last frame cannot wrap and slip under the cap.
  // With L = 100, one animated bone counts 201 * 36 = 7236 bytes.
  const uint64_t samples = 2 * uint64_t{last_} + 1;
  uint64_t animated = 0, matrixBones = 0;
  for (int i = 0; i < boneCount_; ++i)
    if (Solved(bones_[i])) ++animated;
  // Solved bones were counted above, with or without a track, so only the others are added here.
  // The count is an upper bound for them: their tracks may span fewer frames, and two tracks for
  // one bone count twice.
  if (bones_)
    for (int32_t t = 0; t < motion_.boneTrackCount; ++t)
      if (Bone* b = TrackBone(motion_.boneTracks[t]); b && !Solved(*b)) ++animated;
  for (int i = 0; i < boneCount_; ++i)
    if (bones_[i].parentInIkChain || (physics_ && bones_[i].hasRigidBody)) ++matrixBones;
  const uint64_t bytes = animated * samples * kSampleBytes + matrixBones * (uint64_t{last_} + 1) * sizeof(Matrix4x4);
  if (bytes <= GetMaxModelBytes()) return true;
  return Fail("アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
}

template <class Kind>
bool MotionBake<Kind>::AddTrackAnim(Bone* bone, ReadModelFrame* frame, float length, uint64_t keys,
                                    const char* message0, const char* message1) {
  // The animation is stored on the bone at once, since MatrixKeys and HalveKeys find the key sets
  // through it. The translation set is added before the rotation set, and both get the same number
  // of keys with separate time arrays. A failure part way leaves the records in the model for
  // DropSinceMark to unlink.
  ReadModelAnim* anim = AddReadModelAnim(model_, set_);
  if (!anim) return Fail("アニメーションの追加に失敗しました\n");
  bone->animation = anim;
  anim->frameName = AddReadModelString(model_, frame->name);
  if (!anim->frameName) return Fail("アニメーションの追加に失敗しました\n");
  anim->frameIndex = frame->index;
  anim->length = Solved(*bone) ? static_cast<float>(last_) : length;
  ReadModelKeySet* t = AddReadModelKeySet(model_, anim);
  if (!t) return Fail(message0);
  ReadModelKeySet* r = AddReadModelKeySet(model_, anim);
  if (!r) return Fail(message1);
  t->type = kReadKeyVector;
  t->target = kKeyTargetTranslation;
  r->type = kReadKeyQuaternionVmd;
  r->target = kKeyTargetRotation;
  for (ReadModelKeySet* s : {t, r}) {
    s->timeForm = ReadKeyTimeForm::kPerKey;
    s->length = length;
    s->keyCount = static_cast<int32_t>(keys);
  }
  const char* kTimes = "アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n";
  const char* kKeys = "アニメーションキーを格納するメモリ領域の確保に失敗しました\n";
  if (!(t->times = static_cast<float*>(AllocReadModelMemory(model_, keys * 4)))) return Fail(kTimes);
  if (!(t->keys = AllocReadModelMemory(model_, keys * 12))) return Fail(kKeys);
  if (!(r->times = static_cast<float*>(AllocReadModelMemory(model_, keys * 4)))) return Fail(kTimes);
  if (!(r->keys = AllocReadModelMemory(model_, keys * 16))) return Fail(kKeys);
  model_->keyDataBytes += static_cast<uint32_t>(keys * kSampleBytes);
  // The bone points straight into the key sets' arrays, so whatever SampleTrack and WriteBack
  // store through it is already in the model.
  bone->translationTimes = t->times;
  bone->translationKeys = TranslationKeys(t->keys);
  bone->rotationTimes = r->times;
  bone->rotationKeys = RotationKeys(r->keys);
  return true;
}

template <class Kind>
bool MotionBake<Kind>::BoneTracks() {
  for (int32_t i = 0; i < motion_.boneTrackCount; ++i) {
    VmdTrack* track = &motion_.boneTracks[i];
    Bone* bone = bones_ ? TrackBone(*track) : nullptr;
    // Two tracks whose names read alike drive the bone once, by the first.
    if (!bone || bone->motion || !track->firstKey) continue;
    bone->motion = track;
    // A solved bone needs a sample for every half frame of the motion, as SetPose and WriteBack
    // index its arrays by s. Other bones store only the span of their track: frames 10 to 20 give
    // 2 * 10 + 1 = 21 keys, the first at time 10.
    const uint64_t keys =
        Solved(*bone) ? 2 * uint64_t{last_} + 1 : 2 * (uint64_t{track->lastFrame} - track->firstFrame) + 1;
    if (!AddTrackAnim(bone, bone->frame, static_cast<float>(track->lastFrame), keys,
                      "アニメーション座標キーセットの追加に失敗しました\n",
                      "アニメーション回転キーセットの追加に失敗しました\n"))
      return false;
    SampleTrack(bone);
  }
  return true;
}

// Fills the arrays made by AddTrackAnim and must write exactly as many samples as were counted
// there. It relies on the keys being in ascending frame order.
template <class Kind>
void MotionBake<Kind>::SampleTrack(Bone* bone) {
  const VmdTrack& track = *Track(*bone);
  const bool solved = Solved(*bone);
  SampleWriter<Bone> out{bone, bone->frame->translation};
  auto* first = static_cast<VmdBoneKey*>(track.firstKey);
  // A single key has no span to blend over. An unsolved bone gets one sample at the key's frame,
  // while a solved one repeats the pose over all 2L + 1 samples.
  if (!first->next) {
    out.Slots(first);
    if (!solved) {
      out.Write(static_cast<float>(first->frame), first->position, FileRotation(*first));
      return;
    }
    for (uint64_t s = 0; s <= 2 * uint64_t{last_}; ++s)
      out.Write(static_cast<float>(s) * 0.5f, first->position, FileRotation(*first));
    return;
  }
  // Holds the first key's pose over the lead-in, so that index s still means time s / 2. A first
  // key at frame 10 puts 20 samples ahead of its own.
  if (solved)
    for (uint64_t s = 0; s < 2 * uint64_t{first->frame}; ++s)
      out.Write(static_cast<float>(s) * 0.5f, first->position, FileRotation(*first));
  VmdBoneKey* p = first;
  for (; p->next; p = p->next) {
    const VmdBoneKey& q = *p->next;
    out.Slots(p);
    const float span = static_cast<float>(q.frame - p->frame);
    // Covers the half-open range from p up to, but not including, q; q's sample comes from the
    // next pair or from the write after the loop, so no time appears twice. Keys at frames 10 and
    // 12 give s = 20 to 23, and s = 21 has r = (10.5 - 10) / 2 = 0.25. Two keys on one frame give
    // no samples, so the zero span is not divided by.
    for (uint64_t s = 2 * uint64_t{p->frame}; s < 2 * uint64_t{q.frame}; ++s) {
      const float r = (static_cast<float>(s) * 0.5f - static_cast<float>(p->frame)) / span;
      Vector3 position;
      position.x = p->position.x + (q.position.x - p->position.x) * Channel(*p, 0, r);
      position.y = p->position.y + (q.position.y - p->position.y) * Channel(*p, 1, r);
      position.z = p->position.z + (q.position.z - p->position.z) * Channel(*p, 2, r);
      const float f = Channel(*p, 3, r);
      const Quaternion a = FileRotation(*p), b = FileRotation(q);
      // A quaternion and its negation are the same rotation, so a negative dot product means the
      // blend would go the long way. Flipping the sign of b's weight corrects that: with d = -0.5
      // and f = 0.25 the weights are 0.75 and -0.25.
      const float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
      const float g = d >= 0.0f ? f : -f;  // the shorter way round
      const Quaternion rotation = {a.x * (1.0f - f) + b.x * g, a.y * (1.0f - f) + b.y * g, a.z * (1.0f - f) + b.z * g,
                                   a.w * (1.0f - f) + b.w * g};
      out.Write(static_cast<float>(s) * 0.5f, position, rotation);
    }
  }
  out.Slots(p);
  out.Write(static_cast<float>(p->frame), p->position, FileRotation(*p));
  if (!solved) return;
  // Holds the last pose up to frame L for a solved bone. The finished keys are copied instead of
  // going through Write, which would add the base translation a second time.
  const uint64_t lastSample = out.next - 1;
  for (uint64_t s = out.next; s <= 2 * uint64_t{last_}; ++s) {
    bone->translationTimes[s] = bone->rotationTimes[s] = static_cast<float>(s) * 0.5f;
    bone->translationKeys[s] = bone->translationKeys[lastSample];
    bone->rotationKeys[s] = bone->rotationKeys[lastSample];
  }
}

// Readies the bones for Sample and must follow BoneTracks, because it tells tracked bones from
// untracked ones by the motion stored there. Matrices made before a failure are freed by Release.
template <class Kind>
bool MotionBake<Kind>::SetUpBones() {
  const uint64_t keys = 2 * uint64_t{last_} + 1;
  const uint64_t matrices = uint64_t{last_} + 1;
  for (int i = 0; i < boneCount_; ++i) {
    Bone& bone = bones_[i];
    bone.generatedAnimation = 0;
    // A bone with neither track nor IK gets its rest pose once; SetPose returns early for it and
    // leaves the pose alone.
    if (!Track(bone) && !Solved(bone)) {
      bone.translation = bone.frame->translation;
      bone.rotation = kIdentityRotation;
    }
    if (!Track(bone) && Solved(bone)) {
      // The key arrays made here hold no samples yet. The flag makes SetPose use the rest pose
      // during the first pass, while WriteBack fills the even samples; later passes read those.
      // The odd ones are not filled, and no step reads them as poses.
      bone.generatedAnimation = 1;
      if (!AddTrackAnim(&bone, bone.frame, static_cast<float>(last_), keys,
                        "アニメーションキーセットの追加に失敗しました\n",
                        "アニメーションキーセットの追加に失敗しました\n"))
        return false;
    }
    if (Track(bone)) bone.keyCursor = static_cast<VmdBoneKey*>(Track(bone)->firstKey);
    const char* kMatrices = "アニメーション行列キーを格納するメモリ領域の確保に失敗しました\n";
    // One matrix per whole frame, index 0 to L, written by WriteBack at s / 2.
    if (bone.parentInIkChain) {
      bone.chainChildMatrices =
          static_cast<Matrix4x4*>(MemCalloc(static_cast<uint32_t>(matrices * sizeof(Matrix4x4)), __FILE__, __LINE__));
      if (!bone.chainChildMatrices) return Fail(kMatrices);
    }
    if (physics_ && bone.hasRigidBody) {
      bone.physicsMatrices =
          static_cast<Matrix4x4*>(MemCalloc(static_cast<uint32_t>(matrices * sizeof(Matrix4x4)), __FILE__, __LINE__));
      if (!bone.physicsMatrices) return Fail(kMatrices);
    }
  }
  // One step per half-frame sample: 2L + 1 for one pass.
  if (physics_) physics_->stepCount = static_cast<int32_t>(keys);
  return true;
}

// The append source of a PMX bone for one flag: its append parent, followed
// on while the source has the same flag. The walk ends at the last bone
// reached before a missing parent, or before a bone it has already passed
// (a file may close the chain into a loop, through the bone or above it).
const PmxBoneInfo* AppendSource(const PmxBoneInfo* bones, int count, const PmxBoneInfo* bone, uint16_t flag) {
  auto next = [&](const PmxBoneInfo* b) -> const PmxBoneInfo* {
    // The starting bone's own flag is not checked here, because WriteAppend has already done so.
    if (b != bone && !(b->fileRecord->flags & flag)) return nullptr;
    const int32_t parent = b->fileRecord->appendParent;
    return parent >= 0 && parent < count ? &bones[parent] : nullptr;
  };
  // A walk that has not ended after as many steps as there are bones is
  // inside its loop.
  const PmxBoneInfo* at = bone;
  for (int steps = 0; steps < count; ++steps) {
    const PmxBoneInfo* n = next(at);
    if (!n) return at;
    at = n;
  }
  // Counts the bones in the loop by going round once from a bone inside it.
  int loop = 1;
  for (const PmxBoneInfo* b = next(at); b != at; b = next(b)) ++loop;
  // Two walks a loop apart meet where the loop is entered; the one ahead
  // stood on the last new bone just before.
  const PmxBoneInfo* behind = bone;
  const PmxBoneInfo* ahead = bone;
  const PmxBoneInfo* last = bone;
  // Gives ahead a lead of one loop length. For A to B to C and back to B the loop is 2, so ahead
  // starts at C; one step later both stand on B, and last is C, the bone before the repeat.
  for (int i = 0; i < loop; ++i) {
    last = ahead;
    ahead = next(ahead);
  }
  while (behind != ahead) {
    behind = next(behind);
    last = ahead;
    ahead = next(ahead);
  }
  return last;
}

// Chosen by bone type: PMD bones have no append step, so the solved pose is stored unchanged.
void WriteAppend(PmdBoneInfo*, const PmdBoneInfo*, int, Vector3*, Quaternion*) {}

// Blends the bone's pose toward its append source and writes only to t and r. The bone itself
// stays unchanged, so bones that use it as their source in the same sample do not depend on the
// order of the write-back. An own x of 2, a source x of 6 and a rate of 0.5 give 4.
void WriteAppend(PmxBoneInfo* bone, const PmxBoneInfo* bones, int count, Vector3* t, Quaternion* r) {
  if (!bone->append) return;
  const PmxBone& record = *bone->fileRecord;
  const float rate = record.appendRate;
  if (record.flags & kAppendTranslation) {
    const Vector3 own = bone->translation;
    const Vector3 src = AppendSource(bones, count, bone, kAppendTranslation)->translation;
    *t = rate == 1.0f
             ? src
             : Vector3{own.x + (src.x - own.x) * rate, own.y + (src.y - own.y) * rate, own.z + (src.z - own.z) * rate};
  }
  if (record.flags & kAppendRotation) {
    const Quaternion src = AppendSource(bones, count, bone, kAppendRotation)->rotation;
    if (rate == 1.0f)
      *r = src;
    else
      SlerpQuaternion(r, &bone->rotation, &src, rate);
  }
}

// Stores a whole frame's result, so s must be even. Solved bones overwrite their sampled keys with
// the posed result, which later passes then play back through SetPose.
template <class Kind>
void MotionBake<Kind>::WriteBack(Bone* bone, int s) {
  if (Solved(*bone)) {
    Vector3 t = bone->translation;
    Quaternion r = bone->rotation;
    WriteAppend(bone, bones_, boneCount_, &t, &r);
    bone->translationTimes[s] = bone->rotationTimes[s] = static_cast<float>(s) * 0.5f;
    bone->translationKeys[s] = t;
    bone->rotationKeys[s] = r;
  } else if (bone->parentInIkChain) {
    Matrix4x4& out = bone->chainChildMatrices[s / 2];
    if (const Bone* parent = ParentOf(*bone)) {
      Matrix4x4 inverse;
      // Takes the parent's world transform out, leaving the bone's matrix relative to its parent.
      // The parent is an IK chain bone, so its pose has to be final for this frame before this
      // runs.
      InvertRigidMatrix(&parent->worldMatrix, &inverse);
      MultiplyMatrixAffine(&out, &bone->worldMatrix, &inverse);
    } else {
      out = bone->worldMatrix;
    }
  }
}

// Plays the samples in ascending order, once or, for looped physics, passCount times. The steps
// within a sample build on each other: poses, world matrices, IK, physics, then write-back of what
// they leave in the bones.
template <class Kind>
void MotionBake<Kind>::Sample() {
  const int passes = physics_ && physics_->loop ? physics_->passCount : 1;
  const int lastSample = static_cast<int>(2 * last_);
  for (int p = 0; p < passes; ++p) {
    // SetPose only moves cursors forward, so each pass has to start again from the first key.
    for (int i = 0; i < boneCount_; ++i)
      if (!Solved(bones_[i]) && Track(bones_[i]))
        bones_[i].keyCursor = static_cast<VmdBoneKey*>(Track(bones_[i])->firstKey);
    for (int s = 0; s <= lastSample; ++s) {
      const bool odd = (s & 1) != 0;
      // On odd samples solved bones keep their pose from the whole frame before, because IK runs
      // on whole frames only.
      for (int i = 0; i < boneCount_; ++i)
        if (!odd || !Solved(bones_[i])) MmdMotionBaking<Kind>::SetPose(&bones_[i], s, p);
      UpdateMmdBoneMatrices<Kind>(boneCount_, bones_, 0, odd ? 1 : 0);
      // IK and write-back are done in the first pass only. Later passes reuse the stored results,
      // so the append blend is not applied on top of itself, and only the physics has new work to
      // do.
      if (!odd && p == 0 && ik_) SolveIk(bones_, ik_);
      if (physics_) MmdPhysics<Kind>::Process(physics_, s, p, 0);
      if (!odd && p == 0)
        for (int i = 0; i < boneCount_; ++i) WriteBack(&bones_[i], s);
    }
  }
}

// Keys k = 0 .. L of a bone from one matrix per whole frame: a new matrix
// animation, or the bone's translation and rotation sets turned into L + 1
// translation and 3 x 3 rotation keys.
template <class Kind>
bool MotionBake<Kind>::MatrixKeys(Bone* bone, const Matrix4x4* matrices) {
  const uint64_t count = uint64_t{last_} + 1;
  const char* kTimes = "行列アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n";
  const char* kKeys = "行列アニメーションキーを格納するメモリ領域の確保に失敗しました\n";
  ReadModelAnim* anim = bone->animation;
  if (!anim) {
    anim = AddReadModelAnim(model_, set_);
    if (!anim) return Fail("行列アニメーションの追加に失敗しました\n");
    bone->animation = anim;
    anim->frameName = AddReadModelString(model_, bone->frame->name);
    if (!anim->frameName) return Fail("行列アニメーションの追加に失敗しました\n");
    anim->frameIndex = bone->frame->index;
    anim->length = static_cast<float>(last_);
    ReadModelKeySet* set = AddReadModelKeySet(model_, anim);
    if (!set) return Fail("行列アニメーションキーセットの追加に失敗しました\n");
    set->type = kReadKeyMatrix4x3;
    set->target = kKeyTargetMatrix;
    set->timeForm = ReadKeyTimeForm::kPerKey;
    set->length = static_cast<float>(last_);
    set->keyCount = static_cast<int32_t>(count);
    if (!(set->times = static_cast<float*>(AllocReadModelMemory(model_, count * 4)))) return Fail(kTimes);
    auto* keys = static_cast<float*>(AllocReadModelMemory(model_, count * 48));
    if (!keys) return Fail(kKeys);
    set->keys = keys;
    model_->keyDataBytes += static_cast<uint32_t>(count * 52);
    // Leaves out elements 3, 7, 11 and 15, the constant last column of an affine matrix. Twelve
    // floats and a time make 52 bytes per key.
    static const int kElements[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    for (uint64_t k = 0; k < count; ++k) {
      set->times[k] = static_cast<float>(k);
      for (int e = 0; e < 12; ++e) keys[12 * k + e] = matrices[k].m[kElements[e]];
    }
    return true;
  }
  ReadModelKeySet* t = anim->firstKeySet;
  ReadModelKeySet* r = t ? t->nextInAnim : nullptr;
  // Without a pair of sets there is nothing to turn into matrix keys, which is not an error.
  if (!t || !r) return true;
  // Makes t the translation set whichever of the two comes first in the list.
  if (t->type != kReadKeyVector) std::swap(t, r);
  auto* rotations = static_cast<float*>(AllocReadModelMemory(model_, count * 36));
  if (!rotations) return Fail(kKeys);
  const uint64_t before = static_cast<uint32_t>(t->keyCount);
  // Arrays of 2L + 1 keys have room for L + 1 and are reused. An unsolved bone's track may be
  // shorter, such as 21 keys where L = 100 needs 101, so any other count gets new arrays. A
  // failure here can leave the sets half changed, and Run then unlinks them.
  if (before != 2 * uint64_t{last_} + 1) {
    t->keys = AllocReadModelMemory(model_, count * 12);
    if (!t->keys) return Fail("座標アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    t->times = static_cast<float*>(AllocReadModelMemory(model_, count * 4));
    r->times = static_cast<float*>(AllocReadModelMemory(model_, count * 4));
    if (!t->times || !r->times) return Fail("アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
  }
  // Swaps the old sample bytes for the new ones: 4 + 12 for a translation key and 4 + 36 for a 3 x
  // 3 rotation key. It uses the old key count, so it has to come after that was read and before
  // the rates are mixed.
  model_->keyDataBytes -= static_cast<uint32_t>(before * kSampleBytes);
  model_->keyDataBytes += static_cast<uint32_t>(count * (16 + 40));
  t->keyCount = r->keyCount = static_cast<int32_t>(count);
  t->length = r->length = static_cast<float>(last_);
  r->type = kReadKeyMatrix3x3;
  r->target = kKeyTargetMatrix3x3;
  r->keys = rotations;
  static const int kRotation[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (uint64_t k = 0; k < count; ++k) {
    t->times[k] = r->times[k] = static_cast<float>(k);
    TranslationKeys(t->keys)[k] = {matrices[k].m[12], matrices[k].m[13], matrices[k].m[14]};
    for (int e = 0; e < 9; ++e) rotations[9 * k + e] = matrices[k].m[kRotation[e]];
  }
  anim->length = static_cast<float>(last_);
  return true;
}

// Runs after all passes, when the matrices are complete. Bones driven by physics come first, and
// chain children that physics also drives are left out of the second loop, so no bone is converted
// from both sources.
template <class Kind>
bool MotionBake<Kind>::PhysicsKeys() {
  if (physics_) {
    for (int32_t i = 0; i < physics_->rigidBodyCount; ++i) {
      if (MmdPhysics<Kind>::CheckDriven(physics_, i) != 0) continue;
      Bone* bone = physics_->rigidBodies[i].bone;
      // A bone named by two bodies is keyed once, by the body it holds.
      if (bone->rigidBody != i || !bone->physicsMatrices) continue;
      if (!MatrixKeys(bone, bone->physicsMatrices)) return false;
    }
  }
  for (int i = 0; i < boneCount_; ++i) {
    Bone& bone = bones_[i];
    if (bone.parentInIkChain && !PhysicsBone(bone) && !MatrixKeys(&bone, bone.chainChildMatrices)) return false;
  }
  return true;
}

// The half-frame samples leave the translation and rotation sets.
template <class Kind>
void MotionBake<Kind>::HalveKeys() {
  for (int i = 0; i < boneCount_; ++i) {
    Bone& bone = bones_[i];
    ReadModelAnim* anim = bone.animation;
    // These bones already have one key per whole frame from MatrixKeys.
    if (!anim || bone.parentInIkChain || PhysicsBone(bone)) continue;
    ReadModelKeySet* t = anim->firstKeySet;
    ReadModelKeySet* r = t ? t->nextInAnim : nullptr;
    if (!t || !r || t->keyCount != r->keyCount) continue;
    const int32_t n = t->keyCount;
    // Sampled sets have an odd count, 2n + 1, and start on a whole frame, so their even indices
    // are the whole frames. One key stays as it is.
    if (n == 1 || (n & 1) == 0) continue;
    const int32_t kept = (n - 1) / 2 + 1;
    // Copying in place works because the source index 2k is not behind the target k. Of 21 keys 11
    // are kept, and 10 * 36 = 360 bytes come off the total.
    for (int32_t k = 0; k < kept; ++k) {
      t->times[k] = t->times[2 * k];
      r->times[k] = r->times[2 * k];
      TranslationKeys(t->keys)[k] = TranslationKeys(t->keys)[2 * k];
      RotationKeys(r->keys)[k] = RotationKeys(r->keys)[2 * k];
    }
    t->keyCount = r->keyCount = kept;
    model_->keyDataBytes -= static_cast<uint32_t>(uint64_t(n - kept) * kSampleBytes);
  }
}

template <class Kind>
bool MotionBake<Kind>::MorphKeys() {
  if (motion_.morphTrackCount == 0) return true;
  ReadModelFrame* mesh = model_->firstFrame;
  ReadModelAnim* anim = AddReadModelAnim(model_, set_);
  if (!anim) return Fail("アニメーションの追加に失敗しました\n");
  anim->frameName = AddReadModelString(model_, "Mesh");
  if (!anim->frameName) return Fail("アニメーションの追加に失敗しました\n");
  anim->frameIndex = 0;
  anim->length = 0.0f;
  for (int32_t i = 0; i < motion_.morphTrackCount; ++i) {
    const VmdTrack& track = motion_.morphTracks[i];
    // The target number is the shape's position in the first frame's shape list. A track that
    // matches no shape gets no key set and does not lengthen the animation.
    int32_t target = 0;
    const ReadModelShape* shape = mesh ? mesh->firstShape : nullptr;
    for (; shape; shape = shape->nextInFrame, ++target)
      if (shape->name && std::strcmp(shape->name, track.name) == 0) break;
    if (!shape) continue;
    if (static_cast<float>(track.lastFrame) > anim->length) anim->length = static_cast<float>(track.lastFrame);
    ReadModelKeySet* set = AddReadModelKeySet(model_, anim);
    if (!set) return Fail("アニメーション表情キーセットの追加に失敗しました\n");
    const uint64_t count = static_cast<uint32_t>(track.keyCount);
    set->type = kReadKeyFloatB;
    set->target = kKeyTargetShapeWeight;
    set->targetNumber = target;
    set->timeForm = ReadKeyTimeForm::kPerKey;
    set->length = static_cast<float>(track.lastFrame);
    set->keyCount = track.keyCount;
    if (!(set->times = static_cast<float*>(AllocReadModelMemory(model_, count * 4))))
      return Fail("アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
    auto* weights = static_cast<float*>(AllocReadModelMemory(model_, count * 4));
    if (!weights) return Fail("アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    set->keys = weights;
    model_->keyDataBytes += static_cast<uint32_t>(count * 8);
    uint64_t k = 0;
    // Stops at the end of the list or of the arrays, whichever comes first.
    for (auto* key = static_cast<const VmdMorphKey*>(track.firstKey); key && k < count; key = key->next, ++k) {
      set->times[k] = static_cast<float>(key->frame);
      weights[k] = key->weight;
    }
  }
  return true;
}

// Reached after success and failure alike once the physics may have been set up. The pointers are
// cleared because the same bones serve the next motion, whose own Release would otherwise free
// these matrices again.
template <class Kind>
void MotionBake<Kind>::Release() {
  FreeVmdMotion(&motion_);
  if (physicsMade_) MmdPhysics<Kind>::Terminate(physics_);
  physicsMade_ = false;
  for (int i = 0; i < boneCount_; ++i) {
    MemFree(bones_[i].physicsMatrices);
    MemFree(bones_[i].chainChildMatrices);
    bones_[i].physicsMatrices = nullptr;
    bones_[i].chainChildMatrices = nullptr;
  }
}

// Returns 0, or -1 with the model's lists and key byte count back where they were. The size check
// comes before the mark and before physics setup, so failing it leaves nothing to undo.
template <class Kind>
int MotionBake<Kind>::Run(const void* data, uint64_t size, int number, const char* setName) {
  if (LoadVmdMotion(&motion_, data, size) != 0) return -1;
  last_ = motion_.lastFrame;
  // The bones may still hold values from an earlier motion, even pointers to animations since
  // dropped. BoneTracks takes a set motion pointer to mean the bone is already driven, so these
  // have to be cleared first.
  for (int i = 0; i < boneCount_; ++i) {
    bones_[i].animation = nullptr;
    bones_[i].motion = nullptr;
    bones_[i].keyCursor = nullptr;
  }
  if (!CheckSize()) {
    FreeVmdMotion(&motion_);
    return -1;
  }
  const ModelMark mark = MarkModel(model_);
  if (physics_) {
    MmdPhysics<Kind>::Setup(physics_);
    physicsMade_ = true;
  }
  bool ok = true;
  set_ = AddReadModelAnimSet(model_, setName);
  if (!set_) {
    ok = Fail("アニメーションセットの追加に失敗しました\n");
  } else {
    set_->length = static_cast<float>(last_);
    ok = BoneTracks();
  }
  if (ok && motion_.cameraTrack) {
    char name[32];
    FormatText(name, sizeof name, "Camera%03d", number);
    ok = ConvertVmdCamera(&motion_, model_, name, set_) == 0;
  }
  // Without bones, only the animation set and any camera animation are made; morph keys are
  // skipped too.
  if (ok && boneCount_ > 0) {
    ok = SetUpBones();
    if (ok) {
      Sample();
      ok = PhysicsKeys();
    }
    if (ok) HalveKeys();
    if (ok) ok = MorphKeys();
  }
  Release();
  if (ok) return 0;
  DropSinceMark(model_, mark);
  return -1;
}

}  // namespace

template <class Kind>
int MmdMotionBaking<Kind>::Apply(const void* data, uint64_t size, int number, ReadModel* model, const char* setName,
                                 Bone* bones, int boneCount, Ik* ik, Context* physics) {
  MotionBake<Kind> bake(model, bones, boneCount, ik, physics);
  return bake.Run(data, size, number, setName);
}

// The callback form used with a type-erased reader, which must point to an MmdBakeSource of the
// same Kind.
template <class Kind>
int MmdMotionBaking<Kind>::BakeFound(void* reader, const void* data, int size, int number, const char* setName,
                                     int loop, Vector3 gravity) {
  const MmdBakeSource<Kind>& source = *static_cast<const MmdBakeSource<Kind>*>(reader);
  // Brings the bone matrices up to date before Run sets up the physics.
  UpdateMmdBoneMatrices<Kind>(source.boneCount, source.bones, 1, 0);
  Context* physics =
      source.physics->present && source.physicsMode == ModelPhysicsMode::kBake ? source.physics : nullptr;
  if (physics) {
    physics->gravity = gravity;
    // A looped motion is played three times with a single physics setup, so the simulation is not
    // set up again between passes.
    physics->loop = loop ? 1 : 0;
    physics->passCount = loop ? 3 : 1;
  }
  const uint64_t bytes = static_cast<uint64_t>(size > 0 ? size : 0);
  return Apply(data, bytes, number, source.model, setName, source.bones, source.boneCount, source.solveList, physics);
}

// Poses a bone for half-frame sample s. Solved bones read their arrays by s; the others find the
// current key through the cursor, so samples must come in ascending order within a pass.
template <class Kind>
void MmdMotionBaking<Kind>::SetPose(Bone* bone, int s, int pass) {
  if (Kind::Solved(*bone)) {
    if (bone->generatedAnimation && pass == 0) {
      bone->translation = bone->frame->translation;
      bone->rotation = kIdentityRotation;
    } else if (bone->translationKeys) {
      bone->translation = bone->translationKeys[s];
      bone->rotation = bone->rotationKeys[s];
    }
    return;
  }
  const VmdTrack* track = bone->motion;
  VmdBoneKey* cursor = bone->keyCursor;
  if (!track || !cursor) return;
  // The 64-bit type keeps doubled frame numbers from overflowing.
  const int64_t sample = s;
  while (cursor->next && 2 * int64_t{cursor->next->frame} <= sample) cursor = cursor->next;
  bone->keyCursor = cursor;
  // Counts half frames past the cursor's key: with a key at frame 10 and sample 23 it is 23 - 20 =
  // 3. It stays 0 before the first key and after the last, where the nearest key's pose is held.
  int64_t offset = 0;
  if (cursor->next && 2 * int64_t{cursor->frame} < sample) offset = sample - 2 * int64_t{cursor->frame};
  bone->translation = static_cast<Vector3*>(cursor->translationSlot)[offset];
  bone->rotation = static_cast<Quaternion*>(cursor->rotationSlot)[offset];
}

// Both formats' bakings are made here.
template struct MmdMotionBaking<PmdKind>;
template struct MmdMotionBaking<PmxKind>;

// Loads a motion without a model: no bones, IK or physics are passed. The result stays -1 unless
// the conversion was reached, and the intermediate model is released on every path.
int LoadVmdMotionModel(const ModelLoadInfo* info, int async) {
  ReadModel model;
  InitReadModel(&model);
  int result = -1;
  if (CopyReadModelPaths(&model, info->path, info->name) != 0) {
    WriteLogFmt("VMD Load Error : ファイルパスを保存するメモリ領域の確保に失敗しました\n");
  } else {
    model.reverseWinding = 0;
    model.alwaysMakeNormals = 0;
    model.noCullingForTranslucent = 1;
    model.keepMatrixKeys = 1;
    const uint64_t size = info->fileSize > 0 ? static_cast<uint64_t>(info->fileSize) : 0;
    if (ApplyVmdToPmd(info->fileData, size, 0, &model, "Anim000", nullptr, 0, nullptr, nullptr) == 0)
      result = ConvertReadModel(info, &model, info->folder, info->textureLoader, async);
  }
  TermReadModel(&model);
  return result;
}

// Looks for motions under the settings' own file name first, then under the model's name. Each
// search counts file numbers from 0 and ends at the first number not found or the first failed
// bake; a failure in the first search does not stop the second.
void BakeModelMotions(const ModelLoadInfo* info, ModelMotionBaker bake, void* context) {
  const ModelLoadSettings& settings = info->settings;
  // Runs on across both searches so set names do not repeat: two files in the first give Anim000
  // and Anim001, and the second starts at Anim002.
  int counter = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0 && !settings.motionNameSet) continue;
    const char* name = pass == 0 ? settings.motionFileName : info->name;
    const char* folder = pass == 0 ? settings.motionFolder : info->folder;
    if (!name) continue;
    // An empty folder searches nowhere: the files come through the loader.
    if (folder && !folder[0]) folder = nullptr;
    // Passed by address to the file search, so a value set for one file carries over to later ones
    // in the same search. It starts afresh for the second.
    float strength = settings.gravitySet ? settings.gravity : kDefaultMotionGravity;
    for (int number = 0; number < kMaxMotionFiles; ++number) {
      void* data = nullptr;
      int size = 0, loop = 0, gNumber = -1, gravityFlag = 0;
      Vector3 gravity = {};
      if (!FindModelVmdFiles(&data, &size, number, info->textureLoader, name, static_cast<int>(std::strlen(name)),
                             folder, &loop, &strength, &gNumber, &gravityFlag, &gravity))
        break;
      // Gravity given as a vector wins, then a numbered entry from the settings, then the strength
      // along y, which is (0, -122.5, 0) by default.
      if (!gravityFlag) gravity = gNumber != -1 ? settings.motionGravities[gNumber] : Vector3{0.0f, strength, 0.0f};
      char setName[32];
      FormatText(setName, sizeof setName, "Anim%03d", counter);
      const int baked = bake(context, data, size, counter, setName, loop, gravity);
      // Data found in a folder is freed here, and data from the loader goes back through its
      // release callback. Either way it is gone after this, so the baker must not keep a pointer
      // to it.
      if (folder)
        MemFree(data);
      else if (info->textureLoader && info->textureLoader->release)
        info->textureLoader->release(data, info->textureLoader->context);
      if (baked != 0) break;
      ++counter;
    }
  }
}

}  // namespace zt
