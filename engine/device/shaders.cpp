/*
 * Decodes the shader archive built into the program and turns its bytecode, or a caller's own,
 * into Direct3D 9 shader objects. LoadShaderPacks fills tables of pointers into the decoded packs;
 * the pack binders look an index up there, create the object at first use and set it on the
 * device. CreateShader and LoadArchivePixelShader fill a handle's record through SetupShaderObject
 * instead, at once or in a loading job. Shader drawing then selects and binds these handles.
 * StateCache() mirrors what the device has bound, so code that binds or destroys a shader has to
 * keep it in step.
 */
#include "engine/device/shaders.h"

#include <cstring>
#include <mutex>

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/marshal.h"
#include "engine/device/render_state.h"
#include "engine/device/shader_constants.h"
#include "engine/device/shader_embed.h"
#include "engine/files/archive_stream.h"

namespace zt {

namespace {

// Low half of a comment token. Bits 16 to 30 of the same token hold the comment's length in
// tokens, which CodeEndsWithin uses to step over it.
constexpr uint32_t kCommentOpcode = 0xFFFE;
constexpr uint32_t kEndToken = 0x0000FFFF;
// Read as a little-endian word: the bytes 43 54 41 42 ('C', 'T', 'A', 'B') in memory give
// 0x42415443.
constexpr uint32_t kConstantTableTag = 0x42415443;  // 'CTAB'
// Version token, comment token, tag and the table header up to the first
// constant description: what the constant-table fields are read from.
constexpr int kConstantTableHeaderBytes = 44;

// Lookup for the loading side: SetupShaderObject uses it when fromLoadingThread is set, because
// SetupJob lowers the handle's async count only after the set-up returns. Other lookups go through
// ReadyShader.
ShaderRecord* LiveShader(int handle) {
  return reinterpret_cast<ShaderRecord*>(GetHandleRecord(&DeviceCore().shaderHandles, handle));
}
ShaderRecord* ReadyShader(int handle) { return HandleRecord<ShaderRecord>(&DeviceCore().shaderHandles, handle); }

// A member of the shader archive read whole through the archive reader (a
// member may be LZ-coded or lie unaligned in the image). Null when missing.
uint8_t* ReadArchiveMember(const char* name, uint32_t* size) {
  ArchiveStream stream{};
  if (OpenArchiveStream(&stream, &DeviceCore().shaderPacks.ShaderArchive, name, 0) < 0) return nullptr;
  uint32_t bytes = stream.entry.size;
  // An empty member still gets a block of one byte, so that a null result means failure and
  // nothing else.
  auto* data = static_cast<uint8_t*>(MemAlloc(bytes ? bytes : 1));
  bool ok = data && ArchiveStreamRead(&stream, data, bytes) == bytes;
  // Closed before the result is judged, so that success and a short read both give the stream back
  // exactly once.
  CloseArchiveStream(&stream);
  if (!ok) {
    MemFree(data);
    return nullptr;
  }
  *size = bytes;
  return data;
}

// A pack member is an LZ block: decoded into a block of its own.
uint8_t* DecodePackMember(const char* name, uint32_t* size) {
  uint32_t packed = 0;
  uint8_t* block = ReadArchiveMember(name, &packed);
  if (!block) return nullptr;
  int64_t decoded = GetArchiveLzDecodedSize(block, packed);
  // Only sizes from 1 to 2^31 - 1 get a buffer. Error results and empty blocks fall out here, and
  // the cast to uint32_t loses nothing.
  uint8_t* pack = decoded > 0 && decoded < (int64_t{1} << 31)
                      ? static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(decoded)))
                      : nullptr;
  // A decode that yields another length than announced counts as a failure, so WalkPack never sees
  // a half-filled pack.
  if (pack && DecodeArchiveLz(block, packed, pack, static_cast<size_t>(decoded)) != decoded) {
    MemFree(pack);
    pack = nullptr;
  }
  // The packed block is freed on success and failure alike; the caller owns the decoded pack only.
  MemFree(block);
  *size = pack ? static_cast<uint32_t>(decoded) : 0;
  return pack;
}

// Walks the size table; every entry must lie inside the pack and keep the
// code 4-byte aligned. False for a damaged pack.
template <class Store>
bool WalkPack(const uint8_t* pack, uint32_t size, int entries, Store store) {
  // Code starts behind the size table of two bytes per entry: 279,552 bytes for the default pack's
  // 139,776 entries, 512 for the RGBA-mix pack.
  uint32_t cursor = static_cast<uint32_t>(entries) * 2;
  if (cursor > size) return false;
  for (int i = 0; i < entries; ++i) {
    uint32_t bytes = static_cast<uint32_t>(pack[2 * i] | pack[2 * i + 1] << 8);
    // The subtraction cannot wrap: cursor starts at no more than size and grows by at most what is
    // left.
    if (bytes % 4 || bytes > size - cursor) return false;
    // Size 0 marks an empty entry and is stored as null. The other pointers lead into the pack
    // itself, so the pack has to live as long as the tables that hold them.
    store(i, bytes ? pack + cursor : nullptr, bytes);
    cursor += bytes;
  }
  return true;
}

// The archive record reads from the image, so it is closed before the image is freed. After a
// failed open ArchiveOpen is still 0 and only the image goes.
void CloseShaderArchive() {
  ShaderPackState& s = DeviceCore().shaderPacks;
  if (s.ArchiveOpen) CloseArchive(&s.ShaderArchive);
  s.ArchiveOpen = 0;
  MemFree(s.ShaderArchiveImage);
  s.ShaderArchiveImage = nullptr;
}

// Sets the entry's bit and returns what it was before, so the first call for an entry gives false
// and later ones true. Pixel entries follow the vertex entries: pixel entry 5 is number 98309, bit
// 5 of byte 12288.
bool LoggedOnce(int entry) {
  uint8_t& byte = DeviceCore().shaderPacks.FailureLogged[entry / 8];
  uint8_t bit = static_cast<uint8_t>(1u << (entry % 8));
  bool logged = byte & bit;
  byte |= bit;
  return logged;
}

// Bytecode the device can read: whole tokens, and an end token within the
// given size (the device reads code up to its end token, so code without
// one would be read past its end).
bool CodeEndsWithin(const uint32_t* tokens, int size) {
  int count = size / 4;
  // Token 0 is the version, so the walk starts at 1. A comment is jumped whole, so that an
  // end-token value inside its data does not count: 0x0003FFFE at token 1 leads on to token 5. A
  // comment that reaches past the size ends the loop with false.
  for (int i = 1; i < count;) {
    uint32_t t = tokens[i];
    if (t == kEndToken) return true;
    i += (t & 0xFFFF) == kCommentOpcode ? 1 + static_cast<int>((t >> 16) & 0x7FFF) : 1;
  }
  return false;
}

void FreeCallerCode(const void* code, int freeCode) {
  if (freeCode) MemFree(const_cast<void*>(code));
}

// Runs a queued CreateShader. The arguments are unpacked in the order CreateShader packed them,
// without any type check, so both lists must change together.
void SetupJob(AsyncLoadJob* job) {
  const unsigned char* args = job->Arguments();
  uint32_t at = 0;
  int handle = UnpackAsyncArgInt(args, &at);
  int isVertex = UnpackAsyncArgInt(args, &at);
  const void* code = UnpackAsyncArgPointer(args, &at);
  int size = UnpackAsyncArgInt(args, &at);
  int freeCode = UnpackAsyncArgInt(args, &at);
  int result = SetupShaderObject(handle, 1, isVertex, code, size, freeCode);
  // The job's hold on the handle is dropped in both outcomes. CreateShader has long returned the
  // handle by now, so a failed set-up can only show itself by deleting it.
  SubHandleAsyncCount(&DeviceCore().shaderHandles, handle);
  if (result < 0) DeleteHandle(&DeviceCore().shaderHandles, handle);
}

bool ShaderDeviceReady() {
  return DeviceCore().d3d.Device && StateCache().ProgrammableShadersInUse && DeviceCore().graphics.Initialised;
}

// Visits the records between the list's head and tail. The next node is read after f returns, so f
// must not delete the handle it is given.
template <class F>
void ForEachShader(F f) {
  if (!DeviceCore().shaderHandles.initialised) return;
  for (HandleListNode* n = DeviceCore().shaderHandles.head.next; n && n != &DeviceCore().shaderHandles.tail;
       n = n->next)
    f(reinterpret_cast<ShaderRecord*>(n->record));
}

// A pack entry's object, made on first use (a failure is logged once and
// retried at the next use), set on the device unless it is the current one.
template <class Shader>
int BindPackEntry(Shader*& object, const uint8_t* code, Shader* RenderStateCache::*current,
                  plat::HRESULT (plat::IDirect3DDevice9::*create)(const plat::DWORD*, Shader**),
                  plat::HRESULT (plat::IDirect3DDevice9::*set)(Shader*), int entry, const char* line, int index) {
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  if (!StateCache().ProgrammableShadersInUse || !device) return 0;
  if (!object) {
    // An empty entry is an ordinary answer and is not logged, unlike a creation that fails.
    if (!code) return 0;
    if (plat::FAILED((device->*create)(reinterpret_cast<const plat::DWORD*>(code), &object))) {
      object = nullptr;
      // Two numbers for one shader: entry counts over both kinds and picks the log bit, index
      // counts within its kind and is printed.
      if (!LoggedOnce(entry)) WriteLogFmt(line, index);
      return 0;
    }
  }
  // Models often bind the same entry repeatedly; comparing with the cached pointer spares the
  // device call.
  if (StateCache().*current == object) return 1;
  (device->*set)(object);
  StateCache().*current = object;
  return 1;
}

}  // namespace

// Drops the objects but keeps each record's Code, from which RecreateShaderObjects builds them
// again. The handles themselves stay valid.
void ReleaseShaderObjects() {
  ForEachShader([](ShaderRecord* r) {
    if (r->D3DShader) r->D3DShader->Release();
    r->D3DShader = nullptr;
  });
}

void RecreateShaderObjects() {
  if (!DeviceCore().d3d.Device) return;
  ForEachShader([](ShaderRecord* r) {
    // Skips records that still have an object and handles whose set-up has not stored any code. If
    // creation fails below, D3DShader stays null and a later call tries again.
    if (r->D3DShader || !r->Code) return;
    const auto* tokens = reinterpret_cast<const plat::DWORD*>(r->Code);
    if (r->IsVertexShader) {
      plat::IDirect3DVertexShader9* vs = nullptr;
      if (plat::SUCCEEDED(DeviceCore().d3d.Device->CreateVertexShader(tokens, &vs))) r->D3DShader = vs;
    } else {
      plat::IDirect3DPixelShader9* ps = nullptr;
      if (plat::SUCCEEDED(DeviceCore().d3d.Device->CreatePixelShader(tokens, &ps))) r->D3DShader = ps;
    }
  });
}

int InitShaderHandles() {
  // Ties the handles to device resets; TermShaderHandles removes the same pair. The creation
  // callback passed below does nothing, so a record gets its contents from SetupShaderObject, and
  // TermShaderHandle is the clean-up callback.
  AddDeviceResourceHandler(&ReleaseShaderObjects, &RecreateShaderObjects);
  return InitHandleManager(
      &DeviceCore().shaderHandles, HandleTypeBits(kHandleShader), sizeof(ShaderRecord), 4096,
      [](HandleHeader*) { return 0; }, &TermShaderHandle, "シェーダー");
}

void DeleteAllShaderHandles() { DeleteAllHandles(&DeviceCore().shaderHandles); }

int TermShaderHandles() {
  // The reset handlers go first, so that no reset walks the list while its records are being
  // deleted.
  RemoveDeviceResourceHandler(&ReleaseShaderObjects, &RecreateShaderObjects);
  DeleteAllHandles(&DeviceCore().shaderHandles);
  return TermHandleManager(&DeviceCore().shaderHandles);
}

int LoadShaderPacks() {
  ShaderPackState& s = DeviceCore().shaderPacks;
  // A caller that arrives during a load waits here, then finds DefaultShaderPack set and returns 1
  // without decoding again.
  std::lock_guard lock(s.Loading);
  if (s.DefaultShaderPack) return 1;
  // Clears what an earlier attempt may have left open before the record is initialised anew.
  CloseShaderArchive();
  InitArchiveRecord(&s.ShaderArchive);
  size_t embeddedSize = 0;
  const uint8_t* embedded = EmbeddedShaderArchive(&embeddedSize);
  int64_t imageSize = GetArchiveLzDecodedSize(embedded, embeddedSize);
  if (imageSize <= 0 || imageSize >= (int64_t{1} << 31)) return 0;
  s.ShaderArchiveImage = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(imageSize)));
  if (!s.ShaderArchiveImage ||
      DecodeArchiveLz(embedded, embeddedSize, s.ShaderArchiveImage, static_cast<size_t>(imageSize)) != imageSize ||
      OpenMemoryArchive(&s.ShaderArchive, s.ShaderArchiveImage, static_cast<uint32_t>(imageSize), nullptr) < 0) {
    CloseShaderArchive();
    return 0;
  }
  // Set only after the open succeeded, because CloseShaderArchive takes it as leave to close the
  // record. The archive stays open after loading: LoadArchivePixelShader reads further members
  // from it.
  s.ArchiveOpen = 1;

  uint32_t size = 0;
  uint8_t* pack = DecodePackMember(kDefaultPackFile, &size);
  bool ok = pack && WalkPack(pack, size, kDefaultPackEntries, [&](int i, const uint8_t* code, uint32_t) {
              // Vertex entries come first in the pack, so entry 98304 becomes pixel entry 0.
              if (i < kDefaultPackVertexEntries) {
                s.VertexCode[i] = code;
              } else {
                s.PixelCode[i - kDefaultPackVertexEntries] = code;
              }
            });
  if (!ok) {
    MemFree(pack);
    return 0;
  }
  uint32_t mixSize = 0;
  uint8_t* mix = DecodePackMember(kRgbaMixPackFile, &mixSize);
  if (!mix || !WalkPack(mix, mixSize, kRgbaMixPackEntries, [&](int i, const uint8_t* code, uint32_t bytes) {
        s.RgbaMixCode[i] = code;
        s.RgbaMixSize[i] = static_cast<uint16_t>(bytes);
      })) {
    MemFree(pack);
    MemFree(mix);
    return 0;
  }
  // Stored only when both packs passed their walk, since a non-null DefaultShaderPack is what
  // marks the load as done.
  s.DefaultShaderPack = pack;
  s.RgbaMixShaderPack = mix;
  return 1;
}

void FreeShaderPacks() {
  ShaderPackState& s = DeviceCore().shaderPacks;
  CloseShaderArchive();
  MemFree(s.DefaultShaderPack);
  MemFree(s.RgbaMixShaderPack);
  s.DefaultShaderPack = nullptr;
  s.RgbaMixShaderPack = nullptr;
  // The tables point into the packs just freed. Null makes each entry look empty, so the binders
  // create nothing from them.
  std::memset(s.VertexCode, 0, sizeof s.VertexCode);
  std::memset(s.PixelCode, 0, sizeof s.PixelCode);
  std::memset(s.RgbaMixCode, 0, sizeof s.RgbaMixCode);
  std::memset(s.RgbaMixSize, 0, sizeof s.RgbaMixSize);
}

int ReleasePackShaderObjects() {
  ShaderPackState& s = DeviceCore().shaderPacks;
  if (plat::IDirect3DDevice9* device = DeviceCore().d3d.Device) {
    // The device lets go of its shaders before the objects are released. The cache is cleared as
    // well; otherwise a new object at an old address would pass for the bound one and never be
    // set.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
  }
  StateCache().VertexShader = nullptr;
  StateCache().PixelShader = nullptr;
  StateCache().VertexDeclaration = nullptr;
  for (auto*& object : s.VertexObjects) ReleaseRef(object);
  for (auto*& object : s.PixelObjects) ReleaseRef(object);
  return 0;
}

int BindPackVertexShader(int index) {
  if (index < 0 || index >= kDefaultPackVertexEntries) return 0;
  return BindPackEntry(DeviceCore().shaderPacks.VertexObjects[index], DeviceCore().shaderPacks.VertexCode[index],
                       &RenderStateCache::VertexShader, &plat::IDirect3DDevice9::CreateVertexShader,
                       &plat::IDirect3DDevice9::SetVertexShader, index,
                       "頂点シェーダーオブジェクトの作成に失敗しました %d", index);
}

int BindPackPixelShader(int index) {
  if (index < 0 || index >= kDefaultPackPixelEntries) return 0;
  return BindPackEntry(DeviceCore().shaderPacks.PixelObjects[index], DeviceCore().shaderPacks.PixelCode[index],
                       &RenderStateCache::PixelShader, &plat::IDirect3DDevice9::CreatePixelShader,
                       &plat::IDirect3DDevice9::SetPixelShader, kDefaultPackVertexEntries + index,
                       "ピクセルシェーダーオブジェクトの作成に失敗しました %d", index);
}

int CreateShader(int isVertex, const void* code, int size, int freeCode, int async, int fromLoadingThread) {
  if (!DeviceCore().d3d.Device || !StateCache().ProgrammableShadersInUse || !DeviceCore().graphics.Initialised)
    return -1;
  int handle = CreateHandle(&DeviceCore().shaderHandles);
  if (handle < 0) return -1;
  // On the loading thread itself the work is done directly instead of queueing another job.
  if (async && !IsAsyncLoadThread()) {
    // Packing into null only adds up the size; the second pass below writes the same arguments in
    // the same order into the job.
    uint32_t bytes = 0;
    PackAsyncArgInt(nullptr, &bytes, handle);
    PackAsyncArgInt(nullptr, &bytes, isVertex);
    PackAsyncArgPointer(nullptr, &bytes, code);
    PackAsyncArgInt(nullptr, &bytes, size);
    PackAsyncArgInt(nullptr, &bytes, freeCode);
    AsyncLoadJob* job = AllocAsyncLoadJob(bytes);
    if (!job) {
      DeleteHandle(&DeviceCore().shaderHandles, handle);
      return -1;
    }
    uint32_t at = 0;
    unsigned char* args = job->Arguments();
    PackAsyncArgInt(args, &at, handle);
    PackAsyncArgInt(args, &at, isVertex);
    PackAsyncArgPointer(args, &at, code);
    PackAsyncArgInt(args, &at, size);
    PackAsyncArgInt(args, &at, freeCode);
    // Set before the job is queued, as the loading thread may start it at once.
    job->entry = &SetupJob;
    if (AddAsyncLoadJob(job, "CreateShader", &DeviceCore().shaderHandles, handle) < 0) {
      DeleteHandle(&DeviceCore().shaderHandles, handle);
      return -1;
    }
    // The handle is returned before its shader exists.
    return handle;
  }
  if (SetupShaderObject(handle, fromLoadingThread, isVertex, code, size, freeCode) < 0) {
    DeleteHandle(&DeviceCore().shaderHandles, handle);
    return -1;
  }
  return handle;
}

// Copies the bytecode, creates the object from the copy and fills the record only when that
// worked, so a failed call leaves the record as it was. The caller deletes the handle on -1.
int SetupShaderObject(int handle, int fromLoadingThread, int isVertex, const void* code, int size, int freeCode) {
  ShaderRecord* r = fromLoadingThread ? LiveShader(handle) : ReadyShader(handle);
  if (!r) return -1;
  // The device gets an aligned copy of whole tokens that ends within its size.
  uint8_t* copy = nullptr;
  plat::IUnknown* shader = nullptr;
  // Eight bytes are the least that can work: a version token and an end token. Null or shorter
  // code gets no copy and ends in -1 without a log line.
  if (code && size >= 8) copy = static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(size)));
  if (code && size >= 8 && !copy) {
    WriteLog("メモリの確保に失敗しました");
  } else if (copy) {
    std::memcpy(copy, code, static_cast<size_t>(size));
    // Starts as a failure, so that code without an end token is refused without reaching the
    // device.
    plat::HRESULT hr = plat::D3DERR_INVALIDCALL;
    if (CodeEndsWithin(reinterpret_cast<const uint32_t*>(copy), size)) {
      const auto* tokens = reinterpret_cast<const plat::DWORD*>(copy);
      if (isVertex) {
        plat::IDirect3DVertexShader9* vs = nullptr;
        hr = CreateD3DVertexShader(tokens, &vs, fromLoadingThread);
        // Both kinds are kept as IUnknown; IsVertexShader tells the Bind functions which type to
        // cast back to.
        shader = vs;
      } else {
        plat::IDirect3DPixelShader9* ps = nullptr;
        hr = CreateD3DPixelShader(tokens, &ps, fromLoadingThread);
        shader = ps;
      }
    }
    if (plat::FAILED(hr) || !shader) {
      WriteLog("頂点シェーダーの作成に失敗しました\n");
      shader = nullptr;
    }
  }
  if (!shader) {
    MemFree(copy);
    FreeCallerCode(code, freeCode);
    return -1;
  }
  r->IsVertexShader = isVertex ? 1 : 0;
  r->Code = copy;
  r->D3DShader = shader;
  r->ConstantCount = 0;
  r->FirstConstantInfo = nullptr;
  // A constant table: the second token a comment tagged 'CTAB'.
  uint32_t tag = 0;
  // Bytes 4 and 5 are the low half of the second token, FE FF being the comment opcode, and bytes
  // 8 to 11 hold the tag. The size test covers the reads below as well.
  if (size >= kConstantTableHeaderBytes && copy[4] == 0xFE && copy[5] == 0xFF) std::memcpy(&tag, copy + 8, 4);
  if (tag == kConstantTableTag) {
    // The table starts at byte 12, after version, comment token and tag. Its fourth field, the
    // constant count, is therefore at 24, and its 28-byte header ends at 40, where the first
    // description is expected.
    std::memcpy(&r->ConstantCount, copy + 24, 4);
    r->FirstConstantInfo = copy + 40;
  }
  FreeCallerCode(code, freeCode);
  return 0;
}

int TermShaderHandle(HandleHeader* record) {
  auto* r = reinterpret_cast<ShaderRecord*>(record);
  UserShaderSelection& selection = DeviceCore().userShaders;
  // A deleted handle must not stay selected, or shader drawing would go on naming it.
  if (selection.VertexShader == r->header.handle) selection.VertexShader = 0;
  if (selection.PixelShader == r->header.handle) selection.PixelShader = 0;
  MemFree(r->Code);
  r->Code = nullptr;
  if (r->D3DShader) {
    // Unbinds the shader from device and cache before its release, so that a later object at the
    // same address is not mistaken for it.
    if (StateCache().VertexShader == static_cast<void*>(r->D3DShader) && DeviceCore().d3d.Device) {
      DeviceCore().d3d.Device->SetVertexShader(nullptr);
      StateCache().VertexShader = nullptr;
    }
    if (StateCache().PixelShader == static_cast<void*>(r->D3DShader) && DeviceCore().d3d.Device) {
      DeviceCore().d3d.Device->SetPixelShader(nullptr);
      StateCache().PixelShader = nullptr;
    }
    ReleaseD3DObject(r->D3DShader, 0);
  }
  r->D3DShader = nullptr;
  return 0;
}

int LoadArchivePixelShader(int isVertex, const char* fileName) {
  // Needs the archive that LoadShaderPacks opened.
  if (!DeviceCore().shaderPacks.ShaderArchiveImage || !DeviceCore().shaderPacks.ArchiveOpen || !fileName) return -1;
  uint32_t size = 0;
  uint8_t* code = ReadArchiveMember(fileName, &size);
  if (!code) return -1;
  int handle = -1;
  if (ShaderDeviceReady()) {
    handle = CreateHandle(&DeviceCore().shaderHandles);
    // Passes freeCode 0 because the member is freed below in each case; 1 would free it twice.
    if (handle >= 0 && SetupShaderObject(handle, 0, isVertex, code, static_cast<int>(size), 0) < 0) {
      DeleteHandle(&DeviceCore().shaderHandles, handle);
      handle = -1;
    }
  }
  MemFree(code);
  return handle < 0 ? -1 : handle;
}

int SetShaderTextureSlot(int slot, int graph) {
  // The cast turns negative slots into large numbers, so one comparison covers both ends of the
  // range.
  if (static_cast<unsigned>(slot) >= kShaderTextureSlots) return -1;
  if (graph == -1) {
    DeviceCore().userShaders.TextureSlots[slot] = 0;
    return 0;
  }
  GraphDrawInfo info{};
  // Only a graph that is known and ready is accepted; otherwise the slot keeps its old graph.
  if (QueryGraph(graph, &info) < 0 || !info.ready) return -1;
  DeviceCore().userShaders.TextureSlots[slot] = graph;
  return 0;
}

int GetShaderTextureSlot(int slot) {
  return static_cast<unsigned>(slot) < kShaderTextureSlots ? DeviceCore().userShaders.TextureSlots[slot] : 0;
}

// Records the choice without touching the device. A handle of 0 or below clears it; a positive one
// must be a vertex shader, or the old choice stays.
int SelectUserVertexShader(int handle) {
  if (handle > 0) {
    ShaderRecord* r = ReadyShader(handle);
    if (!r || !r->IsVertexShader) return -1;
  }
  DeviceCore().userShaders.VertexShader = handle > 0 ? handle : 0;
  return 0;
}

int SelectUserPixelShader(int handle) {
  if (handle > 0) {
    ShaderRecord* r = ReadyShader(handle);
    if (!r || r->IsVertexShader) return -1;
  }
  DeviceCore().userShaders.PixelShader = handle > 0 ? handle : 0;
  return 0;
}

int GetUserVertexShader() { return DeviceCore().userShaders.VertexShader; }
int GetUserPixelShader() { return DeviceCore().userShaders.PixelShader; }

int BindUserVertexShader(int handle) {
  ShaderRecord* r = ReadyShader(handle);
  if (!r || !r->IsVertexShader) return -1;
  auto* shader = static_cast<plat::IDirect3DVertexShader9*>(r->D3DShader);
  // The device is called only when another shader is cached. The cast above is sound because
  // IsVertexShader was checked first.
  if (StateCache().VertexShader != shader && !StateCache().Force && DeviceCore().d3d.Device) {
    StateCache().VertexShader = shader;
    DeviceCore().d3d.Device->SetVertexShader(shader);
  }
  return 0;
}

int BindUserPixelShader(int handle) {
  ShaderRecord* r = ReadyShader(handle);
  if (!r || r->IsVertexShader) return -1;
  auto* shader = static_cast<plat::IDirect3DPixelShader9*>(r->D3DShader);
  if (StateCache().PixelShader != shader && !StateCache().Force && DeviceCore().d3d.Device) {
    StateCache().PixelShader = shader;
    DeviceCore().d3d.Device->SetPixelShader(shader);
  }
  return 0;
}

void SaveUserShaderState(UserShaderSnapshot* snapshot, int slotCount) {
  const UserShaderSelection& selection = DeviceCore().userShaders;
  snapshot->VertexShader = selection.VertexShader;
  snapshot->PixelShader = selection.PixelShader;
  SelectShaderConstantSets(&DeviceCore().shaderConstants, 3);
  if (slotCount < 0) slotCount = 0;
  // A snapshot holds 8 of the 16 slots; slots 8 to 15 are not saved.
  if (slotCount > 8) slotCount = 8;
  for (int i = 0; i < slotCount; ++i) snapshot->TextureSlots[i] = selection.TextureSlots[i];
  snapshot->SlotCount = slotCount;
}

void RestoreUserShaderState(const UserShaderSnapshot* snapshot) {
  for (int i = 0; i < snapshot->SlotCount; ++i)
    SetShaderTextureSlot(i, snapshot->TextureSlots[i] ? snapshot->TextureSlots[i] : -1);
  SelectUserVertexShader(snapshot->VertexShader);
  SelectUserPixelShader(snapshot->PixelShader);
}

}  // namespace zt
