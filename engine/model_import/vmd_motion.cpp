/*
 * Reads a VMD file image into frame-ordered key lists, samples its camera keys into an
 * intermediate model, and finds motion files by a model's name. LoadVmdMotion decodes bone, morph
 * and camera records, in that order, into arrays; the tracks only link keys inside those arrays,
 * so both are released together by FreeVmdMotion. ConvertVmdCamera runs on a loaded motion and
 * relies on the order and frame range that loading established. SolveVmdBezier expects curve
 * values already scaled the way loading stores them. FindModelVmdFiles works apart from these and
 * yields raw file bytes plus the playback marks held in the file name.
 */
#include "engine/model_import/vmd_motion.h"

#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/text.h"
#include "engine/files/files.h"
#include "engine/files/path.h"
#include "engine/model_import/pmd_bytes.h"

namespace zt {

namespace {

constexpr char kSignature[] = "Vocaloid Motion Data 0002";  // 25 bytes and the 0 after them
constexpr uint64_t kVmdHeaderBytes = 50;
// 15 name bytes, 4 for the frame, 12 for the position, 16 for the rotation and 64 for the curves
// make 111.
constexpr uint64_t kBoneKeyBytes = 111;
// 15 name bytes, 4 for the frame and 4 for the weight make 23.
constexpr uint64_t kMorphKeyBytes = 23;
// Frame 4, distance 4, position 12, rotation 12, curves 24, view angle 4 and the perspective byte
// make 61; a camera record has no name.
constexpr uint64_t kCameraKeyBytes = 61;

// A limit tests and fuzzers lower (SetVmdFrameCap), kept beside the reader it
// bounds as the model's largest-file limit is: the importers keep no state
// between loads, so they have no record to hold it.
uint32_t g_frameCap = kDefaultVmdFrameCap;

// Folds the factor 3 of the cubic Bezier's middle terms into the stored value, so SolveVmdBezier
// need not multiply by it: byte 127 becomes 3.0 and byte 0 stays 0.
float Curve(int8_t b) { return static_cast<float>(b) / 127.0f * 3.0f; }

// The track of these 15 name bytes, made when new; null past the table.
VmdTrack* FindTrack(VmdTrack* tracks, int32_t* count, const unsigned char* name) {
  for (int32_t i = 0; i < *count; ++i)
    if (std::memcmp(tracks[i].name, name, kVmdNameBytes) == 0) return &tracks[i];
  // The table has a fixed size and never grows, so pointers to its tracks stay valid; the null
  // makes LoadVmdMotion give up the whole file.
  if (*count >= kVmdMaxTracks) return nullptr;
  VmdTrack* t = &tracks[(*count)++];
  std::memset(t, 0, sizeof *t);
  // Starts at the largest value so that the first key added lowers it to its own frame; lastFrame
  // can start from the 0 of the memset.
  t->firstFrame = 0xFFFFFFFFu;
  std::memcpy(t->name, name, kVmdNameBytes);
  t->name[kVmdNameBytes] = '\0';
  return t;
}

// Inserts before the first key with a larger frame: keys of equal frames
// keep file order. Keys in file order append at the tail without a walk.
template <class Key>
void InsertKey(Key** first, Key** last, Key* key) {
  if (!*first) {
    *first = *last = key;
    return;
  }
  if ((*last)->frame <= key->frame) {
    key->previous = *last;
    (*last)->next = key;
    *last = key;
    return;
  }
  // With keys at 0, 10, 10 and 20, a new key at 10 walks on to 20 and goes in before it, behind
  // both older keys of frame 10.
  Key* at = *first;
  while (at->frame <= key->frame) at = at->next;  // the tail's frame is larger, so this stops
  key->next = at;
  key->previous = at->previous;
  if (at->previous)
    at->previous->next = key;
  else
    *first = key;
  at->previous = key;
}

// A track holds its list ends as untyped pointers, so one track must take keys of a single type;
// bone and morph tracks have separate tables for that. The ends are copied out, updated by
// InsertKey and written back, because either may change.
template <class Key>
void AddToTrack(VmdTrack* track, Key* key) {
  Key* first = static_cast<Key*>(track->firstKey);
  Key* last = static_cast<Key*>(track->lastKey);
  InsertKey(&first, &last, key);
  track->firstKey = first;
  track->lastKey = last;
  track->keyCount++;
  if (key->frame > track->lastFrame) track->lastFrame = key->frame;
  if (key->frame < track->firstFrame) track->firstFrame = key->frame;
}

// Logs, frees everything the motion holds and returns -1, so each failing check in LoadVmdMotion
// is a single return. The motion's pointers must be cleared or set by then, which is why loading
// zeroes the struct before its first check.
int Fail(VmdMotion* motion, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Fail(VmdMotion* motion, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogFmtV(format, args);
  va_end(args);
  FreeVmdMotion(motion);
  return -1;
}

// Zeroed memory for count items, or null when the size passes 0x7FFFFFFF bytes. The division test
// catches counts whose product would not fit 32 bits, even one that wraps in 64, before the cast
// to uint32_t could shorten it.
template <class T>
T* Take(uint64_t count) {
  const uint64_t bytes = count * sizeof(T);
  if (count > 0xFFFFFFFFull / sizeof(T) || bytes > 0x7FFFFFFFull) return nullptr;
  return static_cast<T*>(MemCalloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
}

const char kVmdShort[] = "VMD Load Error : ファイルのデータが途中で終わっています\n";

}  // namespace

// Zero restores the default instead of forbidding all frames. A load copies the cap once at its
// start, so a change affects later loads.
void SetVmdFrameCap(uint32_t frames) { g_frameCap = frames ? frames : kDefaultVmdFrameCap; }
uint32_t GetVmdFrameCap() { return g_frameCap; }

// Clears the pointers so that a second call does not free the same blocks again. The track counts
// and lastFrame keep their old values, so the tracks must not be walked by those counts
// afterwards.
int FreeVmdMotion(VmdMotion* motion) {
  MemFree(motion->morphTracks);
  MemFree(motion->boneTracks);
  MemFree(motion->cameraTrack);
  MemFree(motion->boneKeys);
  MemFree(motion->morphKeys);
  MemFree(motion->cameraKeys);
  motion->morphTracks = nullptr;
  motion->boneTracks = nullptr;
  motion->cameraTrack = nullptr;
  motion->boneKeys = nullptr;
  motion->morphKeys = nullptr;
  motion->cameraKeys = nullptr;
  return 0;
}

// Returns 0 with the motion owning its arrays, or -1 after a log line with nothing left to free.
// The struct is overwritten at once, so a motion that still holds a load must go through
// FreeVmdMotion first. The file data is only needed during the call, since names and keys are
// copied out of it.
int LoadVmdMotion(VmdMotion* motion, const void* data, uint64_t size) {
  std::memset(motion, 0, sizeof *motion);
  ByteCursor in;
  in.data = static_cast<const unsigned char*>(data);
  in.size = size;
  if (size < 26 || std::memcmp(in.data, kSignature, 26) != 0)
    return Fail(motion, "VMD Load Error : 対応していない VMD バージョンです\n");
  in.position = kVmdHeaderBytes;
  const uint32_t cap = g_frameCap;

  motion->boneTracks = Take<VmdTrack>(kVmdMaxTracks);
  if (!motion->boneTracks) return Fail(motion, "VMD Load Error : ノード情報格納用のメモリの確保に失敗しました\n");
  // The count comes from the file, so it is held against the bytes that remain before any memory
  // is asked for. This also covers the loop below, which steps through whole records without
  // testing for the end each time.
  const uint32_t boneKeys = in.U32();
  if (!in.CanHold(boneKeys, kBoneKeyBytes) || in.shortRead) return Fail(motion, kVmdShort);
  if (boneKeys > 0) {
    motion->boneKeys = Take<VmdBoneKey>(boneKeys);
    if (!motion->boneKeys)
      return Fail(motion, "VMD Load Error : アニメーションキーを格納するメモリの確保に失敗しました\n");
  }
  for (uint32_t i = 0; i < boneKeys; ++i) {
    const unsigned char* record = in.Here();
    in.Skip(kBoneKeyBytes);
    VmdTrack* track = FindTrack(motion->boneTracks, &motion->boneTrackCount, record);
    if (!track) return Fail(motion, "VMD Load Error : ボーンの種類が %d を超えています\n", kVmdMaxTracks);
    // Keys fill the array in file order and only their links follow frame order; the array must
    // not move once a key has been linked.
    VmdBoneKey* key = &motion->boneKeys[i];
    key->frame = LoadLe32(record + 15);
    key->position = {in.Checked(LoadLeFloat(record + 19)), in.Checked(LoadLeFloat(record + 23)),
                     in.Checked(LoadLeFloat(record + 27))};
    for (int k = 0; k < 4; ++k) key->rotation[k] = in.Checked(LoadLeFloat(record + 31 + 4 * k));
    const unsigned char* curve = record + 47;
    for (int c = 0; c < 4; ++c) {
      // Each channel has its own row of 16 bytes, with x1, y1, x2 and y2 four bytes apart: channel
      // 2 reads offsets 32, 36, 40 and 44.
      const int8_t x1 = static_cast<int8_t>(curve[16 * c]), y1 = static_cast<int8_t>(curve[16 * c + 4]);
      const int8_t x2 = static_cast<int8_t>(curve[16 * c + 8]), y2 = static_cast<int8_t>(curve[16 * c + 12]);
      key->curves[4 * c] = Curve(x1);
      key->curves[4 * c + 1] = Curve(y1);
      key->curves[4 * c + 2] = Curve(x2);
      key->curves[4 * c + 3] = Curve(y2);
      // With both control points on the diagonal, x and y are the same function of t, so the curve
      // is y = x and SolveVmdBezier can skip its search.
      key->linear[c] = (x1 == y1 && x2 == y2) ? 1 : 0;
    }
    AddToTrack(track, key);
  }

  motion->morphTracks = Take<VmdTrack>(kVmdMaxTracks);
  if (!motion->morphTracks)
    return Fail(motion, "VMD Load Error : 表情キーセット情報格納用のメモリの確保に失敗しました\n");
  const uint32_t morphKeys = in.U32();
  if (!in.CanHold(morphKeys, kMorphKeyBytes) || in.shortRead) return Fail(motion, kVmdShort);
  if (morphKeys > 0) {
    motion->morphKeys = Take<VmdMorphKey>(morphKeys);
    if (!motion->morphKeys) return Fail(motion, "VMD Load Error : 表情キーを格納するメモリの確保に失敗しました\n");
  }
  for (uint32_t i = 0; i < morphKeys; ++i) {
    const unsigned char* record = in.Here();
    in.Skip(kMorphKeyBytes);
    VmdTrack* track = FindTrack(motion->morphTracks, &motion->morphTrackCount, record);
    if (!track) return Fail(motion, "VMD Load Error : 表情の種類が %d を超えています\n", kVmdMaxTracks);
    VmdMorphKey* key = &motion->morphKeys[i];
    key->frame = LoadLe32(record + 15);
    key->weight = in.Checked(LoadLeFloat(record + 19));
    AddToTrack(track, key);
  }

  // Files of older tools end after the morph keys.
  uint32_t cameraKeys = 0;
  if (in.Remaining() >= 4) cameraKeys = in.U32();
  if (!in.CanHold(cameraKeys, kCameraKeyBytes)) return Fail(motion, kVmdShort);
  if (cameraKeys > 0) {
    motion->cameraTrack = Take<VmdCameraTrack>(1);
    if (!motion->cameraTrack)
      return Fail(motion, "VMD Load Error : カメラキーセット情報格納用のメモリの確保に失敗しました\n");
    // The track memory starts as zeros, and a first frame of 0 would never be replaced by a larger
    // one.
    motion->cameraTrack->firstFrame = 0xFFFFFFFFu;
    motion->cameraKeys = Take<VmdCameraKey>(cameraKeys);
    if (!motion->cameraKeys)
      return Fail(motion, "VMD Load Error : カメラアニメーションキーを格納するメモリの確保に失敗しました\n");
  }
  for (uint32_t i = 0; i < cameraKeys; ++i) {
    const unsigned char* record = in.Here();
    in.Skip(kCameraKeyBytes);
    VmdCameraKey* key = &motion->cameraKeys[i];
    key->frame = LoadLe32(record);
    key->distance = in.Checked(LoadLeFloat(record + 4));
    key->position = {in.Checked(LoadLeFloat(record + 8)), in.Checked(LoadLeFloat(record + 12)),
                     in.Checked(LoadLeFloat(record + 16))};
    for (int k = 0; k < 3; ++k) key->rotation[k] = in.Checked(LoadLeFloat(record + 20 + 4 * k));
    // The file keeps x1, x2, y1, y2 per channel.
    const unsigned char* curve = record + 32;
    for (int c = 0; c < 6; ++c) {
      const int8_t x1 = static_cast<int8_t>(curve[4 * c]), x2 = static_cast<int8_t>(curve[4 * c + 1]);
      const int8_t y1 = static_cast<int8_t>(curve[4 * c + 2]), y2 = static_cast<int8_t>(curve[4 * c + 3]);
      key->curves[4 * c] = Curve(x1);
      key->curves[4 * c + 1] = Curve(y1);
      key->curves[4 * c + 2] = Curve(x2);
      key->curves[4 * c + 3] = Curve(y2);
      key->linear[c] = (x1 == y1 && x2 == y2) ? 1 : 0;
    }
    key->viewAngle = LoadLe32(record + 56);
    key->perspective = record[60];
    VmdCameraTrack* t = motion->cameraTrack;
    InsertKey(&t->firstKey, &t->lastKey, key);
    t->keyCount++;
    if (key->frame > t->lastFrame) t->lastFrame = key->frame;
    if (key->frame < t->firstFrame) t->firstFrame = key->frame;
  }
  // Bad values are only noted while the records are read and tested here once, so a single one
  // anywhere rejects the whole file.
  if (in.badNumber) return Fail(motion, "VMD Load Error : キーの値が不正です\n");

  // The latest key over all three kinds sets the length; a motion without keys ends at frame 0.
  uint32_t last = 0;
  for (int32_t i = 0; i < motion->boneTrackCount; ++i)
    if (motion->boneTracks[i].lastFrame > last) last = motion->boneTracks[i].lastFrame;
  for (int32_t i = 0; i < motion->morphTrackCount; ++i)
    if (motion->morphTracks[i].lastFrame > last) last = motion->morphTracks[i].lastFrame;
  if (motion->cameraTrack && motion->cameraTrack->lastFrame > last) last = motion->cameraTrack->lastFrame;
  // The frame number is free of the file's size: one key can name a frame in the billions.
  // Sampling allocates per frame, as ConvertVmdCamera does, so the range has to be bounded before
  // anything is sized from it.
  if (last > cap) return Fail(motion, "VMD Load Error : 最終フレーム %u が上限 %u を超えています\n", last, cap);
  motion->lastFrame = last;
  return 0;
}

// Finds the t at which the curve's x equals the given x, then evaluates y there. The end points
// are fixed at (0,0) and (1,1), so x = 0 gives 0 and x = 1 gives 1. The control values must
// already carry the factor 3 from Curve. The result is always 0; the answer is in y.
int SolveVmdBezier(float x, int linear, float x1, float y1, float x2, float y2, float* y) {
  if (linear) {
    *y = x;
    return 0;
  }
  const float kEpsilon = 0.0001f;
  float t = x;
  float s = 1.0f - t;
  // Each pass moves t by half the error in x. For x1 = x2 = 3 and x = 0.5 the first error is
  // 0.375, so t goes from 0.5 to 0.3125. The limit of 32 passes ends the search even when the
  // error stays above the tolerance, and the last t is used.
  for (int i = 0; i < 32; ++i) {
    const float f = x1 * s * s * t + x2 * s * t * t + t * t * t - x;
    if (f > -kEpsilon && f < kEpsilon) break;
    t = t - f * 0.5f;
    s = 1.0f - t;
  }
  *y = y1 * s * s * t + y2 * s * t * t + t * t * t;
  return 0;
}

// Transposes the 3x3 part, which equals its inverse only for a pure rotation, so the source must
// carry no scale or shear. The new translation is the old one, negated and turned by that inverse:
// with no rotation, (5, 0, 0) becomes (-5, 0, 0). The result is built in a local, so source and
// destination may be the same matrix.
int InvertRigidMatrix(const Matrix4x4* source, Matrix4x4* destination) {
  const float* s = source->m;
  Matrix4x4 d = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) d.m[4 * r + c] = s[4 * c + r];
  const float tx = s[12], ty = s[13], tz = s[14];
  d.m[12] = -(tx * s[0] + ty * s[1] + tz * s[2]);
  d.m[13] = -(tx * s[4] + ty * s[5] + tz * s[6]);
  d.m[14] = -(tx * s[8] + ty * s[9] + tz * s[10]);
  d.m[15] = 1.0f;
  *destination = d;
  return 0;
}

// Works from a copy, so source and destination may be the same quaternion.
int NormalizeQuaternion(Quaternion* destination, const Quaternion* source) {
  const Quaternion q = *source;
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A key of four zeros has no direction; taken as no turn, it keeps NaN out
  // of every sample that follows it.
  if (length == 0.0f) {
    *destination = {0.0f, 0.0f, 0.0f, 1.0f};
    return 0;
  }
  destination->x = q.x / length;
  destination->y = q.y / length;
  destination->z = q.z / length;
  destination->w = q.w / length;
  return 0;
}

namespace {

// The time and key arrays of the five camera key sets, in the order position, rotation, distance,
// view angle, perspective. The arrays are allocated through the model; this only points at them.
struct CameraSets {
  float* times[5];
  void* keys[5];
};

// Undoes nothing: a frame, animation or key set added before the failure stays in the model when
// ConvertVmdCamera returns.
int CameraFail(const char* message) {
  WriteLogFmt("%s", message);
  return -1;
}

// Writes one sample into all five sets at the same index. With q, the values are blended from p to
// q at the fraction r, each position axis by its own curve and the three rotation values by a
// shared one; without q, p is written as it stands.
void WriteCameraSample(const CameraSets& sets, uint32_t index, uint32_t frame, const VmdCameraKey& p,
                       const VmdCameraKey* q, float r) {
  Vector3 position = p.position;
  float rotation[3] = {p.rotation[0], p.rotation[1], p.rotation[2]};
  float distance = p.distance;
  float view = static_cast<float>(p.viewAngle);
  if (q) {
    float s;
    SolveVmdBezier(r, p.linear[0], p.curves[0], p.curves[1], p.curves[2], p.curves[3], &s);
    position.x = p.position.x + (q->position.x - p.position.x) * s;
    SolveVmdBezier(r, p.linear[1], p.curves[4], p.curves[5], p.curves[6], p.curves[7], &s);
    position.y = p.position.y + (q->position.y - p.position.y) * s;
    SolveVmdBezier(r, p.linear[2], p.curves[8], p.curves[9], p.curves[10], p.curves[11], &s);
    position.z = p.position.z + (q->position.z - p.position.z) * s;
    SolveVmdBezier(r, p.linear[3], p.curves[12], p.curves[13], p.curves[14], p.curves[15], &s);
    for (int k = 0; k < 3; ++k) rotation[k] = p.rotation[k] + (q->rotation[k] - p.rotation[k]) * s;
    SolveVmdBezier(r, p.linear[4], p.curves[16], p.curves[17], p.curves[18], p.curves[19], &s);
    distance = p.distance + (q->distance - p.distance) * s;
    SolveVmdBezier(r, p.linear[5], p.curves[20], p.curves[21], p.curves[22], p.curves[23], &s);
    // View angles are unsigned, so a falling one would wrap: from 45 to 30 must give -15, not
    // 4294967281.
    const int64_t difference = static_cast<int64_t>(q->viewAngle) - static_cast<int64_t>(p.viewAngle);
    view = static_cast<float>(p.viewAngle) + static_cast<float>(difference) * s;
  }
  for (float* times : sets.times) times[index] = static_cast<float>(frame);
  std::memcpy(static_cast<Vector3*>(sets.keys[0]) + index, &position, 12);
  std::memcpy(static_cast<float*>(sets.keys[1]) + 3 * static_cast<uint64_t>(index), rotation, 12);
  static_cast<float*>(sets.keys[2])[index] = distance;
  static_cast<float*>(sets.keys[3])[index] = view;
  // A switch has no value in between, so it holds p's setting until the next key is reached.
  static_cast<float*>(sets.keys[4])[index] = p.perspective ? 1.0f : 0.0f;
}

}  // namespace

// A motion without camera keys is a success that adds nothing to the model. Otherwise the keys
// become one sample per whole frame, from the first key's frame to the last.
int ConvertVmdCamera(const VmdMotion* motion, ReadModel* model, const char* frameName, ReadModelAnimSet* set) {
  const VmdCameraTrack* track = motion->cameraTrack;
  if (!track || !track->firstKey) return 0;
  ReadModelFrame* frame = AddReadModelFrame(model, frameName, nullptr);
  if (!frame) return CameraFail("VMD Load Error : カメラ用フレームオブジェクトの追加に失敗しました\n");
  ReadModelAnim* anim = AddReadModelAnim(model, set);
  if (!anim) return CameraFail("VMD Load Error : カメラ用アニメーションの追加に失敗しました\n");
  anim->frameName = frame->name;
  anim->frameIndex = frame->index;
  anim->length = static_cast<float>(track->lastFrame);

  struct SetKind {
    uint8_t type, target;
    const char* setMessage;
    const char* timeMessage;
    const char* keyMessage;
  };
  // The order is a contract with WriteCameraSample, which writes to the sets by index: entries 0
  // and 1 must have room for three floats per key, the others for one.
  static const SetKind kSets[5] = {
      {kReadKeyVector, 10, "VMD Load Error : アニメーションカメラ座標キーセットの追加に失敗しました\n",
       "VMD Load Error : カメラ座標アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       "VMD Load Error : カメラ座標アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
      {kReadKeyVector, 0, "VMD Load Error : アニメーションカメラ回転キーセットの追加に失敗しました\n",
       "VMD Load Error :カメラ回転アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       "VMD Load Error : カメラ回転アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
      {kReadKeyFloatB, 20, "VMD Load Error : アニメーションカメラ距離キーセットの追加に失敗しました\n",
       "VMD Load Error :カメラ距離アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       "VMD Load Error : カメラ距離アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
      {kReadKeyFloatB, 20, "VMD Load Error : アニメーションカメラ距離キーセットの追加に失敗しました\n",
       "VMD Load Error :カメラ視野角アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       "VMD Load Error : カメラ視野角アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
      {kReadKeyFloatA, 20, "VMD Load Error : アニメーションカメラ距離キーセットの追加に失敗しました\n",
       "VMD Load Error :カメラ射影アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       "VMD Load Error : カメラ射影アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
  };
  // Both ends count: keys at 10 and 40 give 31 samples, and sample i lies at frame 10 + i.
  const uint32_t count = track->lastFrame - track->firstFrame + 1;
  CameraSets sets = {};
  for (int s = 0; s < 5; ++s) {
    ReadModelKeySet* keys = AddReadModelKeySet(model, anim);
    if (!keys) return CameraFail(kSets[s].setMessage);
    keys->type = kSets[s].type;
    keys->target = kSets[s].target;
    keys->timeForm = ReadKeyTimeForm::kPerKey;
    keys->length = static_cast<float>(track->lastFrame);
    keys->keyCount = static_cast<int32_t>(count);
    keys->times = static_cast<float*>(AllocReadModelMemory(model, uint64_t{count} * 4));
    if (!keys->times) return CameraFail(kSets[s].timeMessage);
    keys->keys = AllocReadModelMemory(model, uint64_t{count} * static_cast<uint32_t>(ReadModelKeySize(keys->type)));
    if (!keys->keys) return CameraFail(kSets[s].keyMessage);
    sets.times[s] = keys->times;
    sets.keys[s] = keys->keys;
  }
  // Per sample, the keys take 12 + 12 + 4 + 4 + 4 = 36 bytes and the five times 20, which makes
  // 56.
  model->keyDataBytes += count * 56;

  const VmdCameraKey* p = track->firstKey;
  if (!p->next) {
    WriteCameraSample(sets, 0, p->frame, *p, nullptr, 0.0f);
    return 0;
  }
  for (; p->next; p = p->next) {
    const VmdCameraKey* q = p->next;
    // Stops before q's frame, which the next pair or the final write covers, so each index is
    // written once. Two keys on the same frame give no steps, which also avoids a division by
    // zero; the later one in the list then supplies that frame.
    for (uint32_t f = p->frame; f < q->frame; ++f) {
      const float r = static_cast<float>(f - p->frame) / static_cast<float>(q->frame - p->frame);
      WriteCameraSample(sets, f - track->firstFrame, f, *p, q, r);
    }
  }
  // The loop leaves p on the last key, whose frame no pair has written.
  WriteCameraSample(sets, p->frame - track->firstFrame, p->frame, *p, nullptr, 0.0f);
  return 0;
}

namespace {

bool HasWildcard(const char* name, int length) {
  for (int i = 0; i < length; ++i)
    if (name[i] == '*' || name[i] == '?') return true;
  return false;
}

// The marks after "<name><nnn>" up to the first '.'.
void ReadMotionMarks(const char* marks, int* loop, float* strength, int* gNumber, int* gravityFlag, Vector3* gravity) {
  const char* p = marks;
  while (*p && *p != '.') {
    if (*p == 'L') {
      *loop = 1;
      ++p;
    } else if (*p == 'G' && p[1] >= '0' && p[1] <= '9') {
      ++p;
      // Numbers up to 255 are kept and larger ones give -1: G255 yields 255, G300 yields -1. Once
      // the value is too large its remaining digits are only skipped, so a long run of digits
      // cannot overflow the int.
      int value = 0;
      bool large = false;
      while (*p >= '0' && *p <= '9') {
        if (!large) value = value * 10 + (*p - '0');
        if (value >= 256) large = true;
        ++p;
      }
      *gNumber = large ? -1 : value;
    } else if (*p == 'G') {
      ++p;
      *gravityFlag = 1;
      *strength = std::fabs(*strength);
      // Reads pairs of an axis and a sign, M for minus and P for plus. The marks LGYM with a
      // strength of 9.8 set the loop flag and the gravity flag and give a gravity of (0, -9.8, 0).
      // Axes not named keep the zero set by FindModelVmdFiles.
      while ((*p == 'X' || *p == 'Y' || *p == 'Z') && (p[1] == 'M' || p[1] == 'P')) {
        const float v = p[1] == 'M' ? -*strength : *strength;
        if (*p == 'X') gravity->x = v;
        if (*p == 'Y') gravity->y = v;
        if (*p == 'Z') gravity->z = v;
        p += 2;
      }
    } else {
      // Unknown characters are passed over, so other text in the file name does no harm to the
      // marks around it.
      ++p;
    }
  }
}

// A file the search found and could not hand over ends the motion search as
// a missing one would, so it says why.
int ReadFoundFile(const char* path, void** data, int* size) {
  StreamHandle file = FileOpen(path, 0, 1, 0);
  if (!file) {
    WriteLogFmt("VMD Load Error : モーションファイル %s を開けませんでした\n", path);
    return 0;
  }
  FileSeek(file, 0, 2);
  const int32_t bytes = FileTell(file);
  FileSeek(file, 0, 0);
  // A negative position means the size could not be told; it must be caught before the cast, which
  // would turn it into a huge number.
  if (bytes < 0 || static_cast<uint64_t>(bytes) > GetMaxModelBytes()) {
    FileClose(file);
    WriteLogFmt("VMD Load Error : モーションファイル %s の大きさが上限を超えています\n", path);
    return 0;
  }
  // One byte more than the file, for the 0 written after the data; an empty file therefore still
  // gets a block. On success the block passes to the caller, while the failure paths release it
  // here.
  void* block = MemAlloc(static_cast<uint32_t>(bytes) + 1, __FILE__, __LINE__);
  if (!block) {
    FileClose(file);
    WriteLogFmt("VMD Load Error : モーションファイルを格納するメモリ領域の確保に失敗しました\n");
    return 0;
  }
  const size_t read = FileReadData(block, 1, static_cast<size_t>(bytes), file);
  FileClose(file);
  if (read != static_cast<size_t>(bytes)) {
    MemFree(block);
    WriteLogFmt("VMD Load Error : モーションファイル %s の読み込みに失敗しました\n", path);
    return 0;
  }
  static_cast<unsigned char*>(block)[bytes] = 0;
  *data = block;
  *size = bytes;
  return 1;
}

}  // namespace

// Returns 1 with the file in data and size, or 0. With a folder it searches the disk and reads the
// marks from the name it finds; without one it asks the loader for fixed names, where only the
// loop mark exists. The outputs are reset before the first return, but gravityStrength is also an
// input and must be set by the caller.
int FindModelVmdFiles(void** data, int* size, int number, const ModelUserFileLoader* loader, const char* name,
                      int nameLength, const char* folder, int* loop, float* gravityStrength, int* gNumber,
                      int* gravityFlag, Vector3* gravity) {
  *loop = 0;
  *gNumber = -1;
  *gravityFlag = 0;
  *gravity = {0.0f, 0.0f, 0.0f};
  *data = nullptr;
  *size = 0;
  // The file names carry three digits, so 999 is the last number that fits them.
  if (nameLength < 0 || number < 0 || number > 999) return 0;
  // The name need not end in a 0 within nameLength; from here on only its first length characters
  // are used.
  const int length = static_cast<int>(strnlen(name, static_cast<size_t>(nameLength)));
  char path[kPathBufferSize];
  if (folder) {
    // The name is the model file's: a wildcard in it would widen the search.
    if (HasWildcard(name, length)) return 0;
    if (FormatText(path, kPathBufferSize, "%s\\%.*s%03d*.vmd", folder, length, name, number) < 0) return 0;
    FileFindInfo found;
    FindHandle find = FileFindFirst(path, &found);
    if (find == -1) return 0;
    FileFindClose(find);
    // The marks start after the name and its three digits: for walk and number 2, the file
    // walk002L.vmd has a prefix of 7 and the marks L.vmd, which set the loop flag.
    const size_t prefix = static_cast<size_t>(length) + 3;
    if (std::strlen(found.name) >= prefix)
      ReadMotionMarks(found.name + prefix, loop, gravityStrength, gNumber, gravityFlag, gravity);
    if (FormatText(path, kPathBufferSize, "%s\\%s", folder, found.name) < 0) return 0;
    return ReadFoundFile(path, data, size);
  }
  if (!loader || !loader->read) return 0;
  // The looping name is tried first, so it wins when both files exist.
  if (FormatText(path, sizeof path, "%.*s%03dL.vmd", length, name, number) < 0) return 0;
  if (loader->read(path, data, size, loader->context) != -1) {
    *loop = 1;
    return 1;
  }
  // One character shorter than the name that has just fitted the buffer, so the result needs no
  // test.
  FormatText(path, sizeof path, "%.*s%03d.vmd", length, name, number);
  if (loader->read(path, data, size, loader->context) != -1) return 1;
  *data = nullptr;
  *size = 0;
  return 0;
}

}  // namespace zt
