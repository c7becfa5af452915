// VMD motion files: bone keys with per-channel curves, morph keys and camera
// keys read into a VmdMotion; the curve solver; the camera keys sampled into
// an animation of an intermediate model; and the search for the motion files
// that lie beside a PMD or PMX model.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_load.h"
#include "engine/model/rotation_math.h"
#include "engine/model_import/read_model.h"

namespace zt {

constexpr int kVmdMaxTracks = 2048;
constexpr int kVmdNameBytes = 15;
constexpr uint32_t kDefaultVmdFrameCap = 1000000;

struct VmdBoneKey {
  uint32_t frame;
  Vector3 position;
  float rotation[4];      // x, y, z, w as in the file
  int32_t linear[4];      // X, Y, Z, rotation
  float curves[16];       // x1, y1, x2, y2 per channel, each byte / 127 * 3
  void* translationSlot;  // filled by the motion baking
  void* rotationSlot;
  VmdBoneKey *previous, *next;
};

struct VmdMorphKey {
  uint32_t frame;
  float weight;
  VmdMorphKey *previous, *next;
};

struct VmdCameraKey {
  uint32_t frame;
  float distance;
  Vector3 position;
  float rotation[3];
  int32_t linear[6];  // X, Y, Z, rotation, distance, view angle
  float curves[24];
  uint32_t viewAngle;
  uint8_t perspective;
  VmdCameraKey *previous, *next;
};

// One bone's or morph's keys, sorted by frame (equal frames keep file order).
struct VmdTrack {
  int32_t keyCount;
  uint32_t lastFrame;
  uint32_t firstFrame;
  char name[kVmdNameBytes + 1];
  void* firstKey;  // VmdBoneKey or VmdMorphKey
  void* lastKey;   // the list's tail, so that keys in order append at once
};

struct VmdCameraTrack {
  int32_t keyCount;
  uint32_t lastFrame;
  uint32_t firstFrame;
  VmdCameraKey* firstKey;
  VmdCameraKey* lastKey;
};

struct VmdMotion {
  int32_t boneTrackCount;
  VmdTrack* boneTracks;  // kVmdMaxTracks entries
  int32_t morphTrackCount;
  VmdTrack* morphTracks;
  VmdBoneKey* boneKeys;  // file order
  VmdMorphKey* morphKeys;
  VmdCameraKey* cameraKeys;
  VmdCameraTrack* cameraTrack;  // null without camera keys
  uint32_t lastFrame;
};

// 0, or -1 after one "VMD Load Error : " line (the motion is freed then).
// The image is read within its size only.
int LoadVmdMotion(VmdMotion* motion, const void* data, uint64_t size);
// Frees what the motion holds and clears it; safe twice and half-loaded.
int FreeVmdMotion(VmdMotion* motion);
// The largest last frame a motion may have (the baking takes memory per
// frame); 0 restores the default.
void SetVmdFrameCap(uint32_t frames);
uint32_t GetVmdFrameCap();

// y of the curve through (0, 0), (x1, y1), (x2, y2), (1, 1) at x; y = x when
// the channel is linear. The coefficients hold 3 * x1 and so on.
int SolveVmdBezier(float x, int linear, float x1, float y1, float x2, float y2, float* y);
// The inverse of a rotation-and-translation matrix.
int InvertRigidMatrix(const Matrix4x4* source, Matrix4x4* destination);
// The source over its length; a zero quaternion gives (0, 0, 0, 1).
int NormalizeQuaternion(Quaternion* destination, const Quaternion* source);

// The camera keys as one sample per frame in five key sets of a new frame
// of that name; 0 also without camera keys, -1 after a logged failure.
int ConvertVmdCamera(const VmdMotion* motion, ReadModel* model, const char* frameName, ReadModelAnimSet* set);

// Finds motion file number `number` beside a model: with a folder by a file
// search for "<folder>\<name><number as 3 digits>*.vmd", whose name may carry
// "L" (looped), "G<n>" (a gravity number, -1 when not below 256) and "G" with
// axis marks (XM, YP, ...: a gravity vector of the strength's size); without
// a folder through the loader, "<name><nnn>L.vmd" before "<name><nnn>.vmd".
// 1 with the file's data (freed by the caller: MemFree with a folder, else
// the loader's release) and size, 0 when there is none.
int FindModelVmdFiles(void** data, int* size, int number, const ModelUserFileLoader* loader, const char* name,
                      int nameLength, const char* folder, int* loop, float* gravityStrength, int* gNumber,
                      int* gravityFlag, Vector3* gravity);

}  // namespace zt
