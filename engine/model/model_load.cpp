#include "engine/model/model_load.h"

#include <atomic>
#include <cstring>

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/files.h"
#include "engine/files/path.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_core.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_system.h"
#include "engine/model/mv1_reader.h"
#include "engine/window/message_loop.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {

// Not in the model's record: a limit tests and fuzzers lower
// (SetMaxModelBytes), a knob kept beside the reader it bounds, as the image
// decoders' largest-image limit is; loading threads read it without a lock.
std::atomic<uint64_t> g_maxModelBytes{kDefaultMaxModelBytes};

// The readers in the order they are offered the data; each refuses data that
// is not its own with a negative result. The importers follow as engine
// start installs them (SetModelImporters, a hook table: they sit above the
// model).
constexpr ModelReader kModelReaders[] = {&LoadMV1File};
std::atomic<ModelReader> g_importers[kMaxModelImporters];

// A whole file read through the file functions into MemAlloc'ed memory with
// `extra` zero bytes behind it. 0; -1 when it cannot be opened (or is too
// large, or reads short); -2 when the memory cannot be had.
int ReadWholeFile(const char* path, int extra, void** data, int* size) {
  StreamHandle file = FileOpen(path, 0, 1, 0);
  if (!file) return -1;
  FileSeek(file, 0, 2);  // from the end
  int32_t length = FileTell(file);
  FileSeek(file, 0, 0);
  if (length < 0 || static_cast<uint64_t>(length) > GetMaxModelBytes()) {
    FileClose(file);
    return -1;
  }
  auto* block = static_cast<unsigned char*>(MemAlloc(static_cast<uint32_t>(length) + extra, __FILE__, __LINE__));
  if (!block) {
    FileClose(file);
    return -2;
  }
  // A file that gives fewer bytes than it announced cannot be read.
  size_t read = length > 0 ? FileReadData(block, 1, static_cast<size_t>(length), file) : 0;
  FileClose(file);
  if (read != static_cast<size_t>(length)) {
    MemFree(block);
    return -1;
  }
  std::memset(block + length, 0, extra);
  *data = block;
  *size = length;
  return 0;
}

void MV1LoadModelJob(AsyncLoadJob* job) {
  const unsigned char* args = job->Arguments();
  uint32_t at = 0;
  ModelLoadSettings settings;
  std::memcpy(&settings, UnpackAsyncArgBlob(args, &at), sizeof settings);
  int handle = UnpackAsyncArgInt(args, &at);
  const char* path = UnpackAsyncArgString(args, &at);
  const char* folder = UnpackAsyncArgString(args, &at);
  const char* name = UnpackAsyncArgString(args, &at);
  int result = MV1LoadModelFile(&settings, handle, path, folder, name, 1);
  SubHandleAsyncCount(&ModelCore().system.modelManager, handle);
  if (result < 0) DeleteHandle(&ModelCore().system.modelManager, handle);
}

// The arguments travel inside the job, so the caller's buffers may change.
int QueueLoadJob(const ModelLoadSettings* settings, int handle, const char* path, const char* folder,
                 const char* name) {
  uint32_t size = 0;
  PackAsyncArgBlob(nullptr, &size, settings, sizeof *settings);
  PackAsyncArgInt(nullptr, &size, handle);
  if (PackAsyncArgString(nullptr, &size, path) < 0 || PackAsyncArgString(nullptr, &size, folder) < 0 ||
      PackAsyncArgString(nullptr, &size, name) < 0) {
    return -1;
  }
  AsyncLoadJob* job = AllocAsyncLoadJob(size);
  if (!job) return -1;
  unsigned char* args = job->Arguments();
  uint32_t at = 0;
  PackAsyncArgBlob(args, &at, settings, sizeof *settings);
  PackAsyncArgInt(args, &at, handle);
  PackAsyncArgString(args, &at, path);
  PackAsyncArgString(args, &at, folder);
  PackAsyncArgString(args, &at, name);
  job->entry = &MV1LoadModelJob;
  return AddAsyncLoadJob(job, "MV1LoadModel", &ModelCore().system.modelManager, handle);
}

}  // namespace

void SetModelImporters(const ModelReader* readers, int count) {
  for (int i = 0; i < kMaxModelImporters; ++i)
    g_importers[i].store(readers && i < count ? readers[i] : nullptr, std::memory_order_release);
}

void SetMaxModelBytes(uint64_t bytes) { g_maxModelBytes.store(bytes, std::memory_order_relaxed); }

uint64_t GetMaxModelBytes() { return g_maxModelBytes.load(std::memory_order_relaxed); }

int ReadFileToMemoryW(const char16_t* path, void** data, int* size) {
  plat::UINT cp = SystemCore().codePage ? static_cast<plat::UINT>(SystemCore().codePage) : plat::CP_ACP;
  char name[512];
  void* block = nullptr;
  int length = 0;
  int result = -1;
  if (plat::WideCharToMultiByte(cp, 0, path, -1, name, sizeof name, nullptr, nullptr) != 0)
    result = ReadWholeFile(name, 0, &block, &length);
  if (result == -1) {
    // Once more by the bare file name, in the current folder.
    char16_t bare[kPathBufferSize];
    if (SplitFilePathW(path, bare, nullptr) == 0 &&
        plat::WideCharToMultiByte(cp, 0, bare, -1, name, sizeof name, nullptr, nullptr) != 0)
      result = ReadWholeFile(name, 0, &block, &length);
  }
  if (result != 0) return -1;
  if (data)
    *data = block;
  else
    MemFree(block);
  if (size) *size = length;
  return 0;
}

void MV1CopyLoadSettings(ModelLoadSettings* out) {
  std::memset(out, 0, sizeof *out);
  // Only the smoothing angle differs from 0; nothing changes the others.
  out->smoothingAngle = ModelCore().system.defaultSmoothingAngle;
}

void MV1SplitModelPath(const char* path, char* name, char* folder) {
  const int charSet = EngineCharSet();
  int last = -1;
  for (int i = 0; path[i]; i += CharBytesAt(path + i, charSet)) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') last = i;
  }
  if (last < 0) {
    if (FileGetCurrentDir(folder) != 0) folder[0] = '\0';
    CopyTextN(name, path, kPathBufferSize - 1);
  } else {
    char head[kPathBufferSize];
    int keep = last + 1;
    // A slash after a drive letter stays; any other ending slash goes.
    if (path[last] != ':' && !(last > 0 && path[last - 1] == ':')) keep = last;
    if (keep >= kPathBufferSize) keep = kPathBufferSize - 1;
    std::memcpy(head, path, static_cast<size_t>(keep));
    head[keep] = '\0';
    if (MakeFullPath(head, folder) != 0) folder[0] = '\0';
    // A drive root keeps its slash ("C:\", not "C:").
    size_t length = std::strlen(folder);
    if (keep > last && path[last] != ':' && length > 0 && folder[length - 1] == ':' && length + 1 < kPathBufferSize) {
      folder[length] = '\\';
      folder[length + 1] = '\0';
    }
    CopyTextN(name, path + last + 1, kPathBufferSize - 1);
  }
  // The extension goes.
  int dot = -1;
  for (int i = 0; name[i]; i += CharBytesAt(name + i, charSet)) {
    if (name[i] == '.') dot = i;
  }
  if (dot >= 0) name[dot] = '\0';
}

int MV1LoadModel(const char* path) {
  if (!ModelCore().system.initialised || !path) return -1;
  ModelLoadSettings settings;
  MV1CopyLoadSettings(&settings);
  return MV1LoadModelWithParams(&settings, path, GetAsyncLoadFlag());
}

int MV1LoadModelWithParams(const ModelLoadSettings* settings, const char* path, int async) {
  if (!ModelCore().system.initialised || !path) return -1;
  char name[kPathBufferSize], folder[kPathBufferSize];
  MV1SplitModelPath(path, name, folder);
  if (IsWaitWhileInactiveNeeded()) WaitWhileInactive();
  int handle = MV1AddModelHandle();
  if (handle == -1) return -1;
  if (async) {
    if (QueueLoadJob(settings, handle, path, folder, name) < 0) {
      MV1ReleaseModel(handle);
      return -1;
    }
    return handle;
  }
  if (MV1LoadModelFile(settings, handle, path, folder, name, 0) != 0) {
    MV1ReleaseModel(handle);
    return -1;
  }
  return handle;
}

int MV1LoadModelFile(const ModelLoadSettings* settings, int modelHandle, const char* path, const char* folder,
                     const char* name, int async) {
  if (!ModelCore().system.initialised) return -1;
  void* data = nullptr;
  int size = 0;
  int read = ReadWholeFile(path, 1, &data, &size);
  if (read == -1) {
    WriteLogFmt("モデルファイル %s が読み込めませんでした", path);
    ReportLoadFailure(path);
    return -1;
  }
  if (read == -2) {
    WriteLogFmt("モデルファイル %s のデータを格納するメモリ領域の確保に失敗しました", path);
    return -1;
  }
  ModelLoadInfo info = {*settings, static_cast<const unsigned char*>(data), size, path, name, folder, nullptr};
  int base = -1;
  for (ModelReader reader : kModelReaders) {
    base = reader(&info, async);
    if (base >= 0) break;
  }
  for (int i = 0; base < 0 && i < kMaxModelImporters; ++i) {
    ModelReader importer = g_importers[i].load(std::memory_order_acquire);
    if (importer) base = importer(&info, async);
  }
  MemFree(data);
  if (base < 0) {
    // No reader took the file: damaged, or of no kind the engine reads.
    ReportLoadFailure(path);
    return -1;
  }
  // A failed buffer build leaves the base drawing through the fixed-function path.
  MV1SetupBaseVertexBuffers(base, async);
  if (MV1CreateModelFromBase(modelHandle, base, async) != 0) {
    WriteLogFmt("モデルファイル %s のモデル基本データからモデルデータへの変換に失敗しました", path);
    MV1DeleteModelBaseHandle(base);
    return -1;
  }
  return 0;
}

}  // namespace zt
