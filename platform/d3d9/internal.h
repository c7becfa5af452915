// Implementation classes of the Direct3D stand-in (not for engine code).
#pragma once

#include <SDL2/SDL.h>
#include <pthread.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/d3d9/d3d9_window.h"
#include "platform/d3d9/formats.h"
#include "platform/d3d9/gl_calls.h"

namespace plat::d3d {

class Device;
class Pipeline;

// ---------------------------------------------------------------- process-wide
// What the OpenGL implementation offers, probed once with a hidden window.
struct GLLimits {
  bool ok = false;
  int maxTextureSize = 0;
  int max3DTextureSize = 0;
  int maxCombinedUnits = 0;
  int maxVertexAttribs = 0;
  float maxAnisotropy = 1.0f;
  bool s3tc = false;
  bool subImageReads = false;  // glGetTextureSubImage: a box of a level read back
  std::string renderer;
  bool softwareRenderer = false;  // one of Mesa's software rasterisers
};
const GLLimits& GetGLLimits();

// Test-steered settings (d3d9_knobs.h; set in runtime.cpp).
struct KnobState {
  HRESULT createDeviceResult = S_OK;
  DWORD createDeviceWhen = 0;
  bool devicesLost = false;
  DWORD vertexShaderVersion;
  DWORD pixelShaderVersion;
  knobs::TextureSizeRule sizeRule;
  bool squareOnly;
  DWORD maxTextureWidth;
  DWORD maxTextureHeight;
  bool blendOp;
  bool tempRegister;
  DWORD renderTargets;
  bool withholdR5G6B5 = false;
  bool withholdCompressed = false;
  bool refuseYuvSurfaces = false;
  bool refuseRenderTargets = false;
  bool offerMultiSampling = false;
  bool direct3DCreateFails = false;
  bool contextBindFails = false;
  bool withholdSubImageReads = false;
};
KnobState& Knobs();
// The sample counts the multisampling knob grants, for the formats a render
// target or a depth surface can have.
inline bool MultiSamplingGranted(const FormatInfo& f, D3DMULTISAMPLE_TYPE type) {
  return Knobs().offerMultiSampling && (f.renderTarget || f.depth) &&
         (type == D3DMULTISAMPLE_2_SAMPLES || type == D3DMULTISAMPLE_4_SAMPLES);
}
// The raster-skipping knob: draws and clears leave out their OpenGL
// draw or clear.
bool SkipRaster();
void ResetCapsKnobs(KnobState& k);

// The device caps as the knobs shape them.
D3DCAPS9 BuildCaps();

// Call recording.
bool Recording();
void Record(const char* method, const std::string& arguments);
inline void AppendArg(std::ostringstream& s, float v) { s << v; }
inline void AppendArg(std::ostringstream& s, const void* v) { s << v; }
template <class T>
void AppendArg(std::ostringstream& s, T v) {
  if constexpr (std::is_pointer_v<T>) {
    s << static_cast<const void*>(v);
  } else if constexpr (std::is_enum_v<T>) {
    s << static_cast<unsigned long long>(v);
  } else {
    s << v;
  }
}
template <class... A>
void RecordCall(const char* method, A... args) {
  if (!Recording()) return;
  std::ostringstream s;
  bool first = true;
  ((s << (first ? "" : ", "), AppendArg(s, args), first = false), ...);
  Record(method, s.str());
}

void CountWrongThreadCall(const char* method);
void CountPresent();
// Calls the present hook knob for a present that reached the window.
void CallPresentHook(HWND window);
void ObjectCreated();
void ObjectDestroyed();
// A new id for a vertex declaration or shader, never 0: the program cache's
// key of what it was built from.
uint32_t NextObjectId();
void ReportDeviceLeak(const std::string& report);
void CountProgramLookup(bool hit);
void CountStageCompile();
void CountBatchFlush();
// A draw that reached OpenGL (or would have, with rasterisation skipped).
void CountDraw();
// A present on this thread ends a frame of OpenGL calls.
void CountFrameGLCalls();

// ---------------------------------------------------------------- objects
// Reference target: an object with its own count, or a container that the
// counts of its sub-objects go to.
class RefTarget {
 public:
  virtual ULONG AddRefTarget() = 0;
  virtual ULONG ReleaseTarget() = 0;

 protected:
  ~RefTarget() = default;
};

// Base of every object a device makes. A root object holds the device alive
// (the device counts it as a child); a sub-object (a texture's surface, a
// swap chain's back buffer) has no count of its own: its AddRef and Release
// go to its container. References the device's bindings hold keep a root
// alive without showing in its count.
class Object : public RefTarget {
 public:
  Object(Device* device, const char* kind, RefTarget* container, bool child);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG AddRefTarget() override;
  ULONG ReleaseTarget() override;
  // Root objects only (sub-objects pass their container).
  void Bind();
  void Unbind();
  Device* device() const { return device_; }
  const char* kind() const { return kind_; }

 protected:
  // False (and counted) when called from a thread other than the device's.
  bool OnDeviceThread(const char* method) const;
  ULONG CheckedAddRef();
  ULONG CheckedRelease();
  HRESULT GetDeviceChecked(IDirect3DDevice9** device);

  Device* device_;
  const char* kind_;
  RefTarget* container_;
  bool child_;
  ULONG refs_ = 1;
  ULONG binds_ = 0;
};

// The calls every interface a device makes has (AddRef, Release and
// GetDevice), answered on the device's thread by the object's count or its
// container's.
template <class Interface>
class DeviceObject : public Interface, public Object {
 public:
  using Object::Object;
  ULONG AddRef() override { return CheckedAddRef(); }
  ULONG Release() override { return CheckedRelease(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override { return GetDeviceChecked(device); }

 protected:
  ~DeviceObject() override = default;
};

// One level of a texture, a volume or a stand-alone surface: its layout, its
// system-memory copy (system-memory, managed and scratch pools) and its place
// in OpenGL (default and managed pools).
struct Image {
  const FormatInfo* info = nullptr;
  UINT width = 0, height = 0, depth = 1;
  UINT rowPitch = 0, rows = 0, slicePitch = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  DWORD usage = 0;
  GLuint glTexture = 0;
  GLenum glTarget = GL_TEXTURE_2D;
  GLint glLevel = 0;
  std::vector<uint8_t> cpu;
  bool locked = false;
  DWORD lockFlags = 0;
  D3DBOX lockBox{};
  UINT lockPitch = 0, lockSlicePitch = 0;  // the pitches the lock handed out
  // A lock's box of a level held in OpenGL, at the box's own pitches; kept
  // for the next lock.
  std::unique_ptr<uint8_t[]> staging;
  size_t stagingBytes = 0;

  size_t Bytes() const { return static_cast<size_t>(slicePitch) * depth; }
  bool HasGL() const { return glTexture != 0; }
};

void InitImage(Image& image, const FormatInfo* info, UINT width, UINT height, UINT depth, D3DPOOL pool, DWORD usage);
// Locks a box of the image (null: all of it). Lockability is checked by the
// caller. A level kept in memory hands out the box in place, at the level's
// pitches; one held in OpenGL hands out a copy of the box alone, at the
// box's own pitches.
HRESULT LockImage(Image& image, const D3DBOX* box, DWORD flags, D3DLOCKED_BOX* out);
// Ends the lock; `wrote` tells whether the caller may have changed pixels.
HRESULT UnlockImage(Image& image, bool* wrote);
// Copies a box of memory laid out like the image (level start `base`, the
// image's pitches) into its OpenGL level, at `at` (the box's own place when null).
void UploadBox(const Image& image, const uint8_t* base, UINT basePitch, UINT baseSlicePitch, const D3DBOX& box,
               const D3DBOX* at = nullptr);
// Reads the whole OpenGL level into memory with the image's pitches.
void ReadLevel(const Image& image, uint8_t* dest);
// Allocates the OpenGL storage of the level (texture bound to its target).
void AllocateLevel(const Image& image, const void* data);
// Makes the OpenGL texture of `count` levels (the images get its name and
// their level numbers; levels with a system-memory copy start with it).
GLuint CreateTextureStorage(GLenum target, Image* levels, UINT count);
void DeleteTextureStorage(GLuint texture);
// Texture unit for uploads and read-backs; draws use units 0 to 31.
constexpr GLuint kScratchUnit = 32;
D3DBOX WholeBox(const Image& image);
bool RectToBox(const Image& image, const RECT* rect, D3DBOX* box);

class Texture;
class VolumeTexture;
class SwapChain;

class Surface final : public DeviceObject<IDirect3DSurface9> {
 public:
  enum class Kind { TextureLevel, RenderTarget, DepthStencil, Offscreen, BackBuffer };
  // Stand-alone surface (its own image and OpenGL texture). A surface the
  // device makes for itself (the automatic depth buffer) passes the device
  // as container: it then counts with the device, as the back buffer does.
  Surface(Device* device, Kind kind, const FormatInfo* info, UINT width, UINT height, D3DPOOL pool, DWORD usage,
          bool lockable, RefTarget* container = nullptr);
  // Level of a texture, or the back buffer of a swap chain.
  Surface(Device* device, Kind kind, Image* image, RefTarget* container, Texture* texture, UINT level,
          SwapChain* swapChain, bool lockable);
  ~Surface() override;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(REFIID iid, void** container) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  Kind surfaceKind() const { return kind_surface_; }
  Image& image() { return *image_; }
  Texture* texture() const { return texture_; }
  SwapChain* swapChain() const { return swapChain_; }
  bool IsRenderTarget() const;
  // The object whose bind count keeps this surface alive (null: the device's own).
  Object* BindOwner();

 private:
  Kind kind_surface_;
  Image* image_;
  std::unique_ptr<Image> own_;
  Texture* texture_ = nullptr;
  UINT level_ = 0;
  SwapChain* swapChain_ = nullptr;
  bool lockable_;
  DWORD priority_ = 0;
};

// What 2-D and volume textures share: the levels, the pool and usage rules
// of their locks, priority and level of detail.
template <class Interface>
class TextureBase : public DeviceObject<Interface> {
 public:
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3DERR_INVALIDCALL; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
  void GenerateMipSubLevels() override {}

  // Shared by the texture's own calls and those of its levels.
  HRESULT LockLevel(UINT level, const D3DBOX* box, DWORD flags, D3DLOCKED_BOX* locked);
  HRESULT UnlockLevel(UINT level);
  bool Lockable() const { return pool_ != D3DPOOL_DEFAULT || (usage_ & D3DUSAGE_DYNAMIC); }
  Image& level(UINT i) { return levels_[i]; }
  UINT levelCount() const { return static_cast<UINT>(levels_.size()); }
  DWORD usage() const { return usage_; }
  D3DPOOL pool() const { return pool_; }
  const FormatInfo* info() const { return info_; }
  GLuint glTexture() const { return gl_; }
  // What UpdateTexture copies: the union of the boxes written since the last
  // copy, in level-0 texels (a new texture is dirty all over).
  bool dirty = true;
  D3DBOX dirtyBox{};
  // Adds a box of a level (null: the whole texture) to the dirty region.
  void AddDirty(UINT level, const D3DBOX* box);
  // The dirty region on a level, rounded outwards.
  D3DBOX DirtyOnLevel(UINT level) const;

 protected:
  // Lays the levels out (each a half of the one above, at least 1) and makes
  // the OpenGL texture for the default and managed pools.
  TextureBase(Device* device, const char* kind, GLenum target, const FormatInfo* info, UINT width, UINT height,
              UINT depth, UINT levels, DWORD usage, D3DPOOL pool);
  ~TextureBase() override;

  const FormatInfo* info_;
  DWORD usage_;
  D3DPOOL pool_;
  GLenum target_;
  std::vector<Image> levels_;
  GLuint gl_ = 0;
  DWORD priority_ = 0;
  DWORD lod_ = 0;
};

class Texture final : public TextureBase<IDirect3DTexture9> {
 public:
  Texture(Device* device, const FormatInfo* info, UINT width, UINT height, UINT levels, DWORD usage, D3DPOOL pool);
  ~Texture() override;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT* rect) override;

  HRESULT LockLevelRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);

 private:
  std::vector<Surface*> surfaces_;
};

class VolumeTexture;

class Volume final : public DeviceObject<IDirect3DVolume9> {
 public:
  Volume(Device* device, VolumeTexture* texture, UINT level);
  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetContainer(REFIID iid, void** container) override;
  HRESULT GetDesc(D3DVOLUME_DESC* desc) override;
  HRESULT LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox() override;

 private:
  VolumeTexture* texture_;
  UINT level_;
};

class VolumeTexture final : public TextureBase<IDirect3DVolumeTexture9> {
 public:
  VolumeTexture(Device* device, const FormatInfo* info, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                D3DPOOL pool);
  ~VolumeTexture() override;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
  HRESULT GetVolumeLevel(UINT level, IDirect3DVolume9** volume) override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
  HRESULT AddDirtyBox(const D3DBOX* box) override;

 private:
  std::vector<Volume*> volumes_;
};

// Vertex and index data: a system-memory copy that locks hand out, mirrored
// into an OpenGL buffer when the last lock ends.
struct BufferStore {
  std::vector<uint8_t> data;
  GLuint gl = 0;
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  UINT locks = 0;
  bool written = false;
  UINT dirtyBegin = 0, dirtyEnd = 0;

  void Create(UINT length, DWORD usage, D3DPOOL pool);
  void Destroy();
  HRESULT Lock(UINT offset, UINT size, void** out, DWORD flags);
  HRESULT Unlock();
};

// What vertex and index buffers share.
template <class Interface>
class BufferBase : public DeviceObject<Interface> {
 public:
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  BufferStore store;

 protected:
  BufferBase(Device* device, const char* kind, UINT length, DWORD usage, D3DPOOL pool);
  ~BufferBase() override;

 private:
  DWORD priority_ = 0;
};

class VertexBuffer final : public BufferBase<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  HRESULT QueryInterface(REFIID iid, void** object) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

 private:
  DWORD fvf_;
};

class IndexBuffer final : public BufferBase<IDirect3DIndexBuffer9> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  HRESULT QueryInterface(REFIID iid, void** object) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  D3DFORMAT format() const { return format_; }

 private:
  D3DFORMAT format_;
};

class VertexDeclaration final : public DeviceObject<IDirect3DVertexDeclaration9> {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }
  uint32_t id() const { return id_; }

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;  // end marker included
  uint32_t id_;
};

// A shader made from the stand-in's container (see shader_code.h). Shaders
// of the same source text share it (a library may hand out one text for
// thousands of entries), and the device compiles each text once.
struct ShaderCode {
  std::vector<DWORD> tokens;
  DWORD version = 0;
  std::shared_ptr<const std::string> glsl;
  std::array<int32_t, 4> variant{};  // the entry's `zt_variant`
  uint32_t reads = 0;                // vertex input slots the source reads
  uint32_t id = 0;
};

// What vertex and pixel shaders share: their code.
template <class Interface>
class ShaderObject : public DeviceObject<Interface> {
 public:
  HRESULT GetFunction(void* data, UINT* size) override;
  const ShaderCode& code() const { return code_; }

 protected:
  ShaderObject(Device* device, const char* kind, ShaderCode code);
  // Drops the programs the pipeline made with it.
  ~ShaderObject() override;

 private:
  ShaderCode code_;
};

class VertexShader final : public ShaderObject<IDirect3DVertexShader9> {
 public:
  VertexShader(Device* device, ShaderCode code) : ShaderObject(device, "vertex shader", std::move(code)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override;
};

class PixelShader final : public ShaderObject<IDirect3DPixelShader9> {
 public:
  PixelShader(Device* device, ShaderCode code) : ShaderObject(device, "pixel shader", std::move(code)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override;
};

class SwapChain final : public DeviceObject<IDirect3DSwapChain9> {
 public:
  // The implicit swap chain counts with the device; additional ones are children.
  // `window` is the handle of the window it presents to, resolved at each
  // use: a window destroyed before the chain makes presenting fail instead
  // of reaching a freed SDL window.
  SwapChain(Device* device, bool implicit, const D3DPRESENT_PARAMETERS& parameters, HWND window);
  ~SwapChain() override;
  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride, const RGNDATA* dirtyRegion,
                  DWORD flags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9* destSurface) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) override;
  HRESULT GetRasterStatus(D3DRASTER_STATUS* status) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) override;

  HRESULT PresentChecked(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride);
  Surface* backBuffer() const { return backBuffer_; }
  const D3DPRESENT_PARAMETERS& parameters() const { return parameters_; }
  // The back buffer is about to be written (`whole`: all of it, nothing of
  // the old picture survives). While the window shows the back buffer's own
  // texture, the back buffer moves to another one first.
  void BeforeBackBufferWrite(bool whole);

 private:
  // What the window shows, kept so that a present of part of the window
  // leaves the rest as it was. After a present of the whole window it is the
  // presented back-buffer texture itself with its source rectangle (no copy;
  // the back buffer moves to a second texture when next written); a present
  // of part of the window makes a window-sized copy.
  enum class Picture { None, BackBufferTexture, WindowCopy };
  void MakeWindowCopy(int width, int height);
  void RetirePictureTexture();
  void DropTexture(GLuint texture);

  D3DPRESENT_PARAMETERS parameters_;
  HWND window_;
  Image image_;
  Surface* backBuffer_ = nullptr;
  int64_t lastShown_ = -1;
  Picture picture_ = Picture::None;
  GLuint pictureTexture_ = 0;  // Picture::BackBufferTexture
  RECT pictureSource_{};
  GLuint spareTexture_ = 0;   // a back-buffer texture ready for the next move
  GLuint windowTexture_ = 0;  // Picture::WindowCopy
  GLuint windowFbo_ = 0;
  int windowWidth_ = 0, windowHeight_ = 0;
};

// ---------------------------------------------------------------- device state
constexpr int kMaxRenderTargets = 4;
constexpr int kMaxStreams = 16;
constexpr int kMaxSamplers = 16;
constexpr int kMaxTextureStages = 8;
constexpr int kVertexFloatConstants = 256;
constexpr int kPixelFloatConstants = 224;
constexpr int kIntBoolConstants = 16;

struct LightSlot {
  D3DLIGHT9 light;
  bool enabled;
};

struct StreamSource {
  VertexBuffer* buffer = nullptr;
  UINT offset = 0;
  UINT stride = 0;
};

struct DeviceState {
  std::array<DWORD, 256> renderStates{};
  std::array<std::array<DWORD, 33>, kMaxTextureStages> stageStates{};
  std::array<std::array<DWORD, 14>, kMaxSamplers> samplerStates{};
  std::array<IDirect3DBaseTexture9*, kMaxSamplers> textures{};
  std::array<D3DMATRIX, 256> world{};
  D3DMATRIX view{};
  D3DMATRIX projection{};
  std::array<D3DMATRIX, kMaxTextureStages> textureMatrices{};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  D3DMATERIAL9 material{};
  std::unordered_map<DWORD, LightSlot> lights;
  std::array<Surface*, kMaxRenderTargets> renderTargets{};
  Surface* depthStencil = nullptr;
  std::array<StreamSource, kMaxStreams> streams{};
  IndexBuffer* indices = nullptr;
  DWORD fvf = 0;
  VertexDeclaration* declaration = nullptr;
  VertexShader* vertexShader = nullptr;
  PixelShader* pixelShader = nullptr;
  std::array<std::array<float, 4>, kVertexFloatConstants> vsFloat{};
  std::array<std::array<int, 4>, kIntBoolConstants> vsInt{};
  std::array<BOOL, kIntBoolConstants> vsBool{};
  std::array<std::array<float, 4>, kPixelFloatConstants> psFloat{};
  std::array<std::array<int, 4>, kIntBoolConstants> psInt{};
  std::array<BOOL, kIntBoolConstants> psBool{};
};

class Direct3D;

class Device final : public IDirect3DDevice9, public RefTarget {
 public:
  enum class LossState { Ok, Lost, NotReset };

  static HRESULT Create(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                        D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device);
  ~Device();

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  ULONG AddRefTarget() override;
  ULONG ReleaseTarget() override;

  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) override;
  HRESULT GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) override;
  UINT GetNumberOfSwapChains() override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const RGNDATA* dirtyRegion) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) override;
  HRESULT GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) override;
  HRESULT SetDialogBoxMode(BOOL enable) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
  HRESULT CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                            HANDLE* sharedHandle) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                             DWORD multiSampleQuality, BOOL lockable, IDirect3DSurface9** surface,
                             HANDLE* sharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD multiSampleQuality, BOOL discard, IDirect3DSurface9** surface,
                                    HANDLE* sharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                        const POINT* destPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) override;
  HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) override;
  HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest, const RECT* destRect,
                      D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT ValidateDevice(DWORD* passes) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData,
                          UINT vertexStride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices, UINT primitiveCount,
                                 const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                 UINT vertexStride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indices) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** indices) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetMaximumFrameLatency(UINT frames) override;
  HRESULT GetMaximumFrameLatency(UINT* frames) override;

  // ---- for the objects and the pipeline
  bool OnThread(const char* method);
  // Makes the device's context current on this thread (on its window, or on
  // the family's hidden one once the window is gone). False when it could not
  // be: the thread may then hold no context or another one, so the caller
  // makes no OpenGL call. A failure is logged once until a bind succeeds.
  bool MakeCurrent();
  // What the last MakeCurrent found: the paths that free OpenGL names leave
  // them to the context's own deletion while it is false.
  bool contextCurrent() const { return contextCurrent_; }
  void ChildCreated(Object* child);
  void ChildDestroyed(Object* child);
  LossState lossState() const { return loss_; }
  void SetLossState(LossState state) { loss_ = state; }
  const D3DCAPS9& caps() const { return caps_; }
  // The device window's SDL window while it exists; after the program
  // destroyed it (a device may be released after its window, as on Windows)
  // a hidden window of the family's own, so that the context can still be
  // made current to free what the device holds.
  SDL_Window* window() const;
  SDL_GLContext context() const { return context_; }
  GLuint readFbo() const { return readFbo_; }
  GLuint drawFbo() const { return drawFbo_; }
  // After OpenGL state was changed outside the draw path.
  void InvalidateGLState();
  DeviceState& state() { return state_; }
  Pipeline* pipeline() const { return pipeline_.get(); }
  bool CheckRenderTargetFramebuffer();
  // A surface is about to be written: a swap chain's back buffer may have to
  // move off the texture its window shows (`whole`: nothing of it survives).
  void BeforeSurfaceWrite(Surface* surface, bool whole);
  // StretchRect's copy of a rectangle of an image (with its OpenGL level)
  // into one of a surface.
  void BlitImage(const Image& s, const RECT& sr, Surface* dst, const RECT& dr, D3DTEXTUREFILTERTYPE filter);
  // StretchRect out of a YUV surface: converted in memory, then blitted.
  HRESULT StretchYuv(Surface* src, const RECT& sr, Surface* dst, const RECT& dr, D3DTEXTUREFILTERTYPE filter);
  void BeforeTargetsWrite();
  void MarkFramebufferDirty() { framebufferDirty_ = true; }
  // A texture name is about to be deleted: framebuffers and bindings that
  // hold it go (OpenGL may hand the name to the next texture made).
  void ForgetTexture(GLuint texture);
  HRESULT CheckTextureSize(UINT width, UINT height, const FormatInfo* info, UINT* levels) const;
  // Attaches an image level as colour 0 of the framebuffer bound to `target`.
  static void AttachImage(GLenum target, const Image& image);

 private:
  Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviorFlags);
  HRESULT Initialise(D3DPRESENT_PARAMETERS* parameters, HWND windowHandle, SDL_Window* window);
  HRESULT ValidatePresentParameters(D3DPRESENT_PARAMETERS* parameters, SDL_Window* window) const;
  HRESULT CreateImplicitObjects(const D3DPRESENT_PARAMETERS& parameters);
  void DestroyImplicitObjects();
  void SetDefaultState();
  void ReleaseBindings();
  void Destroy();
  HRESULT CreateSurface(Surface::Kind kind, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage,
                        BOOL lockable, D3DMULTISAMPLE_TYPE multiSample, IDirect3DSurface9** surface);
  static void BindObject(Object* owner) {
    if (owner) owner->Bind();
  }
  static void UnbindObject(Object* owner) {
    if (owner) owner->Unbind();
  }
  template <class T>
  void Rebind(T*& slot, T* value);
  void SetSurfaceSlot(Surface*& slot, Surface* value);
  void ResetViewportAndScissor(Surface* target);
  std::string LeakReport() const;

  Direct3D* d3d_;
  UINT adapter_;
  D3DDEVTYPE type_;
  HWND focus_;
  DWORD behaviorFlags_;
  pthread_t owner_;
  ULONG refs_ = 1;
  ULONG children_ = 0;
  std::vector<Object*> childList_;
  bool destroying_ = false;
  bool releasingBindings_ = false;
  LossState loss_ = LossState::Ok;
  D3DCAPS9 caps_{};
  HWND windowHandle_ = nullptr;
  SDL_GLContext context_ = nullptr;
  bool contextCurrent_ = false;
  bool onHiddenWindow_ = false;  // bound on the family's hidden window
  bool bindFailureLogged_ = false;
  GLuint readFbo_ = 0, drawFbo_ = 0;
  // The framebuffers draws and clears write, one per set of attachments
  // (texture and level of each render target, the depth texture), each
  // made on first use: switching targets binds one.
  struct TargetFramebuffer {
    GLuint name = 0;
    bool complete = false;
  };
  std::map<std::array<GLuint, 2 * 4 + 1>, TargetFramebuffer> targetFramebuffers_;
  GLuint currentFramebuffer_ = 0;
  SwapChain* implicitChain_ = nullptr;
  Surface* autoDepth_ = nullptr;
  DeviceState state_;
  bool inScene_ = false;
  bool dialogBoxMode_ = false;
  UINT maxFrameLatency_ = 3;
  bool framebufferDirty_ = true;
  bool framebufferComplete_ = false;
  std::unique_ptr<Pipeline> pipeline_;

  friend class SwapChain;
  friend class Pipeline;
};

// The IDirect3D9 object.
class Direct3D final : public IDirect3D9 {
 public:
  Direct3D();
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                          BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override;
  HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                     D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                                 D3DFORMAT depthStencilFormat) override;
  HRESULT CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT sourceFormat,
                                      D3DFORMAT targetFormat) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override;

 private:
  ~Direct3D();
  ULONG refs_ = 1;
};

inline Object* ObjectOf(IDirect3DBaseTexture9* texture) { return texture ? dynamic_cast<Object*>(texture) : nullptr; }
inline Object* ObjectOf(Object* object) { return object; }

// Points a binding slot at another object; the device's binding keeps the
// object alive (the new one is bound before the old one is let go).
template <class T>
void Device::Rebind(T*& slot, T* value) {
  if (slot == value) return;
  T* old = slot;
  slot = value;
  BindObject(ObjectOf(value));
  UnbindObject(ObjectOf(old));
}

// Display modes of the adapter in the formats it offers them (X8R8G8B8, and
// R5G6B5 or X1R5G5B5), and the desktop's, as the window family lists them.
std::vector<D3DDISPLAYMODE> AdapterModes(D3DFORMAT format);
D3DDISPLAYMODE DesktopMode();
D3DFORMAT FormatOfBits(DWORD bitsPerPixel);
bool IsDisplayFormat(D3DFORMAT format);
// The display format a back-buffer format is shown in (A8R8G8B8 on X8R8G8B8).
D3DFORMAT DisplayFormatOf(D3DFORMAT backBufferFormat);

// Devices alive, for the loss knob.
void RegisterDevice(Device* device);
void UnregisterDevice(Device* device);
void ForEachDevice(void (*fn)(Device*, void*), void* user);

// Implementation object behind an interface pointer made by this stand-in.
Surface* AsSurface(IDirect3DSurface9* surface);

// QueryInterface of an object that answers the listed interfaces as `I`.
template <class I, class T>
HRESULT AnswerInterface(T* self, REFIID iid, void** object, std::initializer_list<const IID*> ids) {
  if (!object) return E_POINTER;
  for (const IID* id : ids) {
    if (iid == *id) {
      *object = static_cast<I*>(self);
      self->AddRef();
      return S_OK;
    }
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Direct3D's product of row-vector matrices (a then b).
D3DMATRIX MultiplyMatrices(const D3DMATRIX& a, const D3DMATRIX& b);
// Vertices that a number of primitives of the type take.
UINT PrimitiveVertices(D3DPRIMITIVETYPE type, UINT primitives);

}  // namespace plat::d3d
