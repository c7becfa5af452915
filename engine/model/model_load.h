// Model file loading: the load settings snapshot, the record handed to the
// model readers, the reader chain and the loading job "MV1LoadModel".
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_api.h"

namespace zt {

constexpr int kMotionGravityCount = 256;
constexpr int kMotionNameBytes = 512;

// What the PMD and PMX importers do with a model's rigid bodies and joints.
enum class ModelPhysicsMode : int32_t {
  kBake = 0,     // into the motions loaded with the model
  kNone = 1,     // dropped
  kRunTime = 2,  // kept in the model base for the instances' worlds
};

// Copied whole at each load, so that a queued job uses the settings of the
// moment of the call. (The graph load settings join them with the graphs.)
struct ModelLoadSettings {
  int32_t recalculateNormals;
  float smoothingAngle;  // radians
  int32_t mergeVertices;
  ModelPhysicsMode physicsMode;  // the importers read it
  int32_t gravitySet;
  float gravity;
  Vector3 motionGravities[kMotionGravityCount];
  int32_t motionNameSet;
  char motionFileName[kMotionNameBytes];
  char motionFolder[kMotionNameBytes];
};

// A file loader a caller may hand to the texture loader instead of the file
// functions: read gives the whole file (name in cp932), release (optional)
// gets the data back after it was copied.
struct ModelUserFileLoader {
  int (*read)(const char* fileName, void** data, int* size, void* context);
  int (*release)(void* data, void* context);
  void* context;
};

// What every reader gets for the duration of its call.
struct ModelLoadInfo {
  ModelLoadSettings settings;
  const unsigned char* fileData;  // the whole file, then one 0 byte
  int32_t fileSize;               // without the 0 byte
  const char* path;
  const char* name;                          // the base name without extension
  const char* folder;                        // absolute
  const ModelUserFileLoader* textureLoader;  // null from the loader
};

// A reader: a model base handle, or a negative value when the data is not in
// its format or cannot be loaded (after its own log line).
using ModelReader = int (*)(const ModelLoadInfo* info, int async);

// The importers offered the data after the MV1 reader, in order (MQO, X,
// PMX, PMD, VMD alone). They live above the model runtime, so engine start
// installs them; null or 0 removes them. At most kMaxModelImporters.
constexpr int kMaxModelImporters = 8;
void SetModelImporters(const ModelReader* readers, int count);

void MV1CopyLoadSettings(ModelLoadSettings* out);
void MV1SplitModelPath(const char* path, char* name, char* folder);
int MV1LoadModelWithParams(const ModelLoadSettings* settings, const char* path, int async);
int MV1LoadModelFile(const ModelLoadSettings* settings, int modelHandle, const char* path, const char* folder,
                     const char* name, int async);

// The largest model or texture file, decoded model body and block sized from
// a file's counts that a load accepts (256 MiB); tests and the fuzzer lower it.
constexpr uint64_t kDefaultMaxModelBytes = uint64_t{256} << 20;
void SetMaxModelBytes(uint64_t bytes);
uint64_t GetMaxModelBytes();

// A whole file read by a UTF-16 name (tried once more by its bare file name
// in the current folder); the caller frees the block with MemFree. 0 or -1.
int ReadFileToMemoryW(const char16_t* path, void** data, int* size);

}  // namespace zt
