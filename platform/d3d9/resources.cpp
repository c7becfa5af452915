// Objects made by a device: reference counting, surfaces, textures, volume
// textures, vertex and index buffers, declarations and shaders.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/pipeline.h"

namespace plat {

// QueryInterface of each object passes AnswerInterface the identifiers it answers to: its own
// interface and those it derives from. These values are part of the Direct3D 9 binary interface,
// so a changed digit would make a program's request for that interface miss.
const IID IID_IDirect3DResource9 = {0x05EEC05D, 0x8F7D, 0x4362, {0xB9, 0x99, 0xD1, 0xBA, 0xF3, 0x57, 0xC7, 0x04}};
const IID IID_IDirect3DBaseTexture9 = {0x580CA87E, 0x1D3C, 0x4D54, {0x99, 0x1D, 0xB7, 0xD3, 0xE3, 0xC2, 0x98, 0xCE}};
const IID IID_IDirect3DTexture9 = {0x85C31227, 0x3DE5, 0x4F00, {0x9B, 0x3A, 0xF1, 0x1A, 0xC3, 0x8C, 0x18, 0xB5}};
const IID IID_IDirect3DVolumeTexture9 = {0x2518526C, 0xE789, 0x4111, {0xA7, 0xB9, 0x47, 0xEF, 0x32, 0x8D, 0x13, 0xE6}};
const IID IID_IDirect3DSurface9 = {0x0CFBAF3A, 0x9FF6, 0x429A, {0x99, 0xB3, 0xA2, 0x79, 0x6A, 0xF8, 0xB8, 0x9B}};
const IID IID_IDirect3DVolume9 = {0x24F416E6, 0x1F67, 0x4AA7, {0xB8, 0x8E, 0xD3, 0x3F, 0x6F, 0x31, 0x28, 0xA1}};
const IID IID_IDirect3DVertexBuffer9 = {0xB64BB1B5, 0xFD70, 0x4DF6, {0xBF, 0x91, 0x19, 0xD0, 0xA1, 0x24, 0x55, 0xE3}};
const IID IID_IDirect3DIndexBuffer9 = {0x7C9DD65E, 0xD3F7, 0x4529, {0xAC, 0xEE, 0x78, 0x58, 0x30, 0xAC, 0xDE, 0x35}};
const IID IID_IDirect3DVertexDeclaration9 = {
    0xDD13C59C, 0x36FA, 0x4098, {0xA8, 0xFB, 0xC7, 0xED, 0x39, 0xDC, 0x85, 0x46}};
const IID IID_IDirect3DVertexShader9 = {0xEFC5557E, 0x6265, 0x4613, {0x8A, 0x94, 0x43, 0x85, 0x78, 0x89, 0xEB, 0x36}};
const IID IID_IDirect3DPixelShader9 = {0x6D3BDBDC, 0x5B02, 0x4415, {0xB8, 0x52, 0xCE, 0x5E, 0x8B, 0xCC, 0xB2, 0x89}};

namespace d3d {

// ---------------------------------------------------------------- Object
Object::Object(Device* device, const char* kind, RefTarget* container, bool child)
    : device_(device), kind_(kind), container_(container), child_(child) {
  // Only a child is reported to the device; surfaces and volumes inside a container pass false and
  // live and die with it. This runs in the base constructor, so the device gets the pointer while
  // the derived part is still unbuilt and must not call into it yet.
  if (child_) {
    device_->ChildCreated(this);
    ObjectCreated();
  }
}

// Derived destructors run before this one, so they can still use device_ to release OpenGL names;
// the device hears of the child's end last.
Object::~Object() {
  if (child_) {
    ObjectDestroyed();
    device_->ChildDestroyed(this);
  }
}

// An object with a container keeps no count of its own: references go to the container, so a
// program holding one level of a texture keeps the whole texture alive.
ULONG Object::AddRefTarget() {
  if (container_) return container_->AddRefTarget();
  return ++refs_;
}

// Two counts keep an object alive: refs_ for the program's references and binds_ for uses by the
// device. A texture released to 0 while still bound stays until Unbind drops the last bind. The
// count is copied to a local because the object may be gone when it is returned. A release at 0
// changes nothing, so the count can't wrap.
ULONG Object::ReleaseTarget() {
  if (container_) return container_->ReleaseTarget();
  if (refs_ == 0) return 0;
  ULONG count = --refs_;
  if (count == 0 && binds_ == 0) delete this;
  return count;
}

void Object::Bind() { ++binds_; }

// The other half of ReleaseTarget: whichever of the two counts reaches zero last deletes the
// object. Binds are not forwarded to a container, so callers bind what BindOwner returns. After
// this call the object may no longer exist.
void Object::Unbind() {
  if (binds_ > 0 && --binds_ == 0 && refs_ == 0) delete this;
}

bool Object::OnDeviceThread(const char* method) const { return device_->OnThread(method); }

// A call refused by the thread check returns 0 and leaves the count as it was.
ULONG Object::CheckedAddRef() {
  if (!OnDeviceThread("AddRef")) return 0;
  return AddRefTarget();
}

ULONG Object::CheckedRelease() {
  if (!OnDeviceThread("Release")) return 0;
  return ReleaseTarget();
}

HRESULT Object::GetDeviceChecked(IDirect3DDevice9** device) {
  if (!OnDeviceThread("GetDevice")) return D3DERR_INVALIDCALL;
  if (!device) return D3DERR_INVALIDCALL;
  *device = device_;
  // The caller receives a reference of its own to the device and has to release it.
  device_->AddRef();
  return D3D_OK;
}

// ---------------------------------------------------------------- Surface
Surface::Surface(Device* device, Kind kind, const FormatInfo* info, UINT width, UINT height, D3DPOOL pool, DWORD usage,
                 bool lockable, RefTarget* container)
    : DeviceObject(device, "surface", container, container == nullptr),
      kind_surface_(kind),
      own_(std::make_unique<Image>()),
      lockable_(lockable) {
  // This form owns its image, while the other constructor borrows one. image_ points to the image
  // in both cases, so the methods need not tell them apart.
  image_ = own_.get();
  InitImage(*image_, info, width, height, 1, pool, usage);
  // Only default-pool surfaces get an OpenGL texture, and YUV formats go without one even there;
  // the rest live in the image's memory alone.
  if (pool == D3DPOOL_DEFAULT && !IsYuv(*info)) {
    device->MakeCurrent();
    CreateTextureStorage(GL_TEXTURE_2D, image_, 1);
  }
}

Surface::Surface(Device* device, Kind kind, Image* image, RefTarget* container, Texture* texture, UINT level,
                 SwapChain* swapChain, bool lockable)
    : DeviceObject(device, "surface", container, false),
      kind_surface_(kind),
      image_(image),
      texture_(texture),
      level_(level),
      swapChain_(swapChain),
      lockable_(lockable) {}

// Only an owned image is released here; a borrowed one belongs to the texture or whoever else
// passed it. The cached bindings are dropped before the name is deleted, since OpenGL may hand the
// same name out again and a stale entry would then pass for the new texture. Without a current
// context the bindings are still forgotten but no OpenGL delete is made.
Surface::~Surface() {
  if (own_ && own_->glTexture) {
    bool gl = device_->MakeCurrent();
    device_->ForgetTexture(own_->glTexture);
    if (gl) DeleteTextureStorage(own_->glTexture);
  }
}

HRESULT Surface::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DSurface9>(this, iid, object,
                                            {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DSurface9});
}

// Kept for every pool, unlike the priority of textures and buffers, which is refused outside the
// managed pool.
DWORD Surface::SetPriority(DWORD priority) {
  DWORD old = priority_;
  priority_ = priority;
  return old;
}

// The container is the texture for a level, the swap chain for a surface made with one, and
// otherwise the device. The reference is taken by that object's own QueryInterface, which also
// refuses identifiers it doesn't answer to.
HRESULT Surface::GetContainer(REFIID iid, void** container) {
  if (!OnDeviceThread("IDirect3DSurface9::GetContainer")) return D3DERR_INVALIDCALL;
  if (!container) return D3DERR_INVALIDCALL;
  if (texture_) return texture_->QueryInterface(iid, container);
  if (swapChain_) return swapChain_->QueryInterface(iid, container);
  return device_->QueryInterface(iid, container);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!OnDeviceThread("IDirect3DSurface9::GetDesc")) return D3DERR_INVALIDCALL;
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {image_->info->format, D3DRTYPE_SURFACE, image_->usage, image_->pool, D3DMULTISAMPLE_NONE, 0,
           image_->width,        image_->height};
  return D3D_OK;
}

// A level of a texture is locked through the texture, so that the texture's own rules on
// discarding and its record of dirty areas apply. The code after that branch serves surfaces that
// stand alone or belong to a swap chain.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!OnDeviceThread("IDirect3DSurface9::LockRect")) return D3DERR_INVALIDCALL;
  RecordCall("IDirect3DSurface9::LockRect", this, flags);
  if (texture_) return texture_->LockLevelRect(level_, locked, rect, flags);
  if (!locked || !lockable_) return D3DERR_INVALIDCALL;
  D3DBOX box;
  if (!RectToBox(*image_, rect, &box)) return D3DERR_INVALIDCALL;
  D3DLOCKED_BOX out;
  device_->MakeCurrent();
  // The device is told before the image is locked, and only for locks that may write; read-only
  // locks skip this. The discard flag is then removed, so LockImage never sees it for these
  // surfaces.
  if (!(flags & D3DLOCK_READONLY)) device_->BeforeSurfaceWrite(this, false);
  HRESULT hr = LockImage(*image_, &box, flags & ~D3DLOCK_DISCARD, &out);
  if (hr != D3D_OK) return hr;
  locked->Pitch = out.RowPitch;
  locked->pBits = out.pBits;
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (!OnDeviceThread("IDirect3DSurface9::UnlockRect")) return D3DERR_INVALIDCALL;
  if (texture_) return texture_->UnlockLevel(level_);
  device_->MakeCurrent();
  // No dirty area is kept for surfaces outside textures, so whether the lock wrote is not asked
  // for, in contrast to UnlockLevel.
  return UnlockImage(*image_, nullptr);
}

// A texture level has no kind of its own for this: it counts as a render target when its image
// carries the render target usage.
bool Surface::IsRenderTarget() const {
  switch (kind_surface_) {
    case Kind::RenderTarget:
    case Kind::BackBuffer: return true;
    case Kind::TextureLevel: return (image_->usage & D3DUSAGE_RENDERTARGET) != 0;
    default: return false;
  }
}

// Picks the object whose Bind and Unbind must be called when this surface is put to use. A level
// answers with its texture, as the surface is deleted together with it; a surface of another
// container answers null, so there is nothing to bind; a surface on its own answers itself.
Object* Surface::BindOwner() {
  if (texture_) return texture_;
  if (container_) return nullptr;
  return this;
}

// Null comes back both for a null pointer and for an interface implemented by some other class, so
// callers have one case to test.
Surface* AsSurface(IDirect3DSurface9* surface) { return surface ? dynamic_cast<Surface*>(surface) : nullptr; }

// ---------------------------------------------------------------- textures
template <class Interface>
TextureBase<Interface>::TextureBase(Device* device, const char* kind, GLenum target, const FormatInfo* info, UINT width,
                                    UINT height, UINT depth, UINT levels, DWORD usage, D3DPOOL pool)
    : DeviceObject<Interface>(device, kind, nullptr, true),
      info_(info),
      usage_(usage),
      pool_(pool),
      target_(target),
      levels_(levels) {
  // Each level halves the one before, but no side falls below 1: level 7 of a 256 by 64 texture is
  // 2 by 1, since 64 >> 7 gives 0 and is raised.
  for (UINT i = 0; i < levels; ++i) {
    InitImage(levels_[i], info, std::max(1u, width >> i), std::max(1u, height >> i), std::max(1u, depth >> i), pool,
              usage);
  }
  // Textures in the other pools have no OpenGL object and stay plain images in memory; the
  // destructor tests gl_ for that reason.
  if (pool == D3DPOOL_DEFAULT || pool == D3DPOOL_MANAGED) {
    device->MakeCurrent();
    gl_ = CreateTextureStorage(target, levels_.data(), levels);
  }
  dirtyBox = {0, 0, levels_[0].width, levels_[0].height, 0, levels_[0].depth};
}

// Same order as for surfaces: forget the bindings first, then delete the name, and delete only
// with a current context.
template <class Interface>
TextureBase<Interface>::~TextureBase() {
  if (gl_) {
    bool gl = this->device_->MakeCurrent();
    this->device_->ForgetTexture(gl_);
    if (gl) DeleteTextureStorage(gl_);
  }
}

template <class Interface>
DWORD TextureBase<Interface>::SetPriority(DWORD priority) {
  if (pool_ != D3DPOOL_MANAGED) return 0;
  DWORD old = priority_;
  priority_ = priority;
  return old;
}

// Only managed textures have a level of detail: the first level sampled.
template <class Interface>
DWORD TextureBase<Interface>::SetLOD(DWORD lod) {
  if (!this->OnDeviceThread("SetLOD") || pool_ != D3DPOOL_MANAGED) return 0;
  DWORD old = lod_;
  // Clamped to the last level: with 4 levels, a request for 9 becomes 3. The value returned is the
  // previous one.
  lod_ = std::min<DWORD>(lod, levelCount() - 1);
  this->device_->MakeCurrent();
  // The texture is bound on kScratchUnit and not on whichever unit happens to be active, so the
  // change of parameter doesn't replace another unit's texture.
  glActiveTexture(GL_TEXTURE0 + kScratchUnit);
  glBindTexture(target_, gl_);
  glTexParameteri(target_, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(lod_));
  return old;
}

template <class Interface>
HRESULT TextureBase<Interface>::LockLevel(UINT level, const D3DBOX* box, DWORD flags, D3DLOCKED_BOX* locked) {
  if (level >= levelCount() || !locked || !Lockable()) return D3DERR_INVALIDCALL;
  // Discarding is accepted for dynamic textures only; any other texture refuses the whole lock
  // instead of ignoring the flag.
  if ((flags & D3DLOCK_DISCARD) && !(usage_ & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  const Image& l = levels_[level];
  // Boxes are half open: Right, Bottom and Back lie one past the last texel, so they may equal the
  // level's size, while an empty or reversed box is refused. A null box passes the check and goes
  // on to LockImage as it is.
  if (box && (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back || box->Right > l.width ||
              box->Bottom > l.height || box->Back > l.depth)) {
    return D3DERR_INVALIDCALL;
  }
  this->device_->MakeCurrent();
  return LockImage(levels_[level], box, flags, locked);
}

template <class Interface>
HRESULT TextureBase<Interface>::UnlockLevel(UINT level) {
  if (level >= levelCount()) return D3DERR_INVALIDCALL;
  // The flags are read before UnlockImage ends the lock they belong to. The area is marked dirty
  // only if the unlock succeeded, the lock wrote, and the program did not ask to keep the dirty
  // area unchanged.
  DWORD flags = levels_[level].lockFlags;
  bool wrote = false;
  this->device_->MakeCurrent();
  HRESULT hr = UnlockImage(levels_[level], &wrote);
  if (hr == D3D_OK && wrote && !(flags & D3DLOCK_NO_DIRTY_UPDATE)) AddDirty(level, &levels_[level].lockBox);
  return hr;
}

// Dirty areas of all levels are kept as one box in texels of the top level, so a box from a lower
// level is scaled up: 1 to 3 on level 2 becomes 4 to 12. The far edges are clamped because small
// levels overshoot: on level 3 of a 16 by 2 texture, Bottom 1 becomes 8 and is cut back to 2. A
// null box means the whole texture.
template <class Interface>
void TextureBase<Interface>::AddDirty(UINT level, const D3DBOX* box) {
  const Image& top = levels_[0];
  D3DBOX b{0, 0, top.width, top.height, 0, top.depth};
  if (box) {
    // clang-format off
    b = {box->Left << level, box->Top << level, std::min(box->Right << level, top.width),
         std::min(box->Bottom << level, top.height), box->Front << level, std::min(box->Back << level, top.depth)};
    // clang-format on
  }
  // The first change replaces the old box, whose contents mean nothing while dirty is false. Later
  // changes grow it to enclose both, so texels between two distant changes count as dirty too.
  if (!dirty) {
    dirtyBox = b;
    dirty = true;
    return;
  }
  // clang-format off
  dirtyBox = {std::min(dirtyBox.Left, b.Left),   std::min(dirtyBox.Top, b.Top),     std::max(dirtyBox.Right, b.Right),
              std::max(dirtyBox.Bottom, b.Bottom), std::min(dirtyBox.Front, b.Front), std::max(dirtyBox.Back, b.Back)};
  // clang-format on
}

// The reverse of AddDirty's scaling: near edges round down and far edges round up, so that a
// partly touched texel is included. On level 2, 5 to 9 becomes 1 to 3, as (9 + 3) >> 2 is 3.
template <class Interface>
D3DBOX TextureBase<Interface>::DirtyOnLevel(UINT level) const {
  const Image& l = levels_[level];
  UINT round = (1u << level) - 1;
  // clang-format off
  D3DBOX b{dirtyBox.Left >> level,           dirtyBox.Top >> level,           (dirtyBox.Right + round) >> level,
           (dirtyBox.Bottom + round) >> level, dirtyBox.Front >> level, (dirtyBox.Back + round) >> level};
  // clang-format on
  b.Right = std::min(std::max(b.Right, b.Left + 1), l.width);
  // Rounding up can pass the end of a level whose size was rounded down: a top level 5 high gives
  // (5 + 1) >> 1 = 3 on level 1, which has only 2 rows, so the level's own size is the limit.
  b.Bottom = std::min(std::max(b.Bottom, b.Top + 1), l.height);
  b.Back = std::min(std::max(b.Back, b.Front + 1), l.depth);
  return b;
}

// The member definitions are in this source file, so the two instantiations other sources link
// against have to be made here.
template class TextureBase<IDirect3DTexture9>;
template class TextureBase<IDirect3DVolumeTexture9>;

Texture::Texture(Device* device, const FormatInfo* info, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DPOOL pool)
    : TextureBase(device, "texture", GL_TEXTURE_2D, info, width, height, 1, levels, usage, pool) {
  // Each level's surface exists as long as the texture, so GetSurfaceLevel returns the same
  // pointer every time. The surfaces hold addresses into levels_, which therefore must not be
  // resized afterwards.
  for (UINT i = 0; i < levels; ++i) {
    surfaces_.push_back(
        new Surface(device, Surface::Kind::TextureLevel, &levels_[i], this, this, i, nullptr, Lockable()));
  }
}

// Surfaces go before the base class destroys levels_, whose images they point to. They are deleted
// directly, since Release on them would act on the texture's count.
Texture::~Texture() {
  for (Surface* s : surfaces_) delete s;
}

HRESULT Texture::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DTexture9>(
      this, iid, object, {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DTexture9});
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!OnDeviceThread("IDirect3DTexture9::GetLevelDesc")) return D3DERR_INVALIDCALL;
  if (level >= levelCount() || !desc) return D3DERR_INVALIDCALL;
  return surfaces_[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!OnDeviceThread("IDirect3DTexture9::GetSurfaceLevel")) return D3DERR_INVALIDCALL;
  if (level >= levelCount() || !surface) return D3DERR_INVALIDCALL;
  *surface = surfaces_[level];
  // The reference is added to the texture, and the surface's Release takes it back from there, so
  // the pair balances without a count on the surface.
  AddRefTarget();
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!OnDeviceThread("IDirect3DTexture9::LockRect")) return D3DERR_INVALIDCALL;
  RecordCall("IDirect3DTexture9::LockRect", this, level, flags);
  return LockLevelRect(level, locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  if (!OnDeviceThread("IDirect3DTexture9::UnlockRect")) return D3DERR_INVALIDCALL;
  return UnlockLevel(level);
}

// Shared by the texture's LockRect and by the surface of a level, each having checked the thread
// already. The rectangle becomes a box one texel deep or so judged by RectToBox, then takes the
// same path as a volume lock; of the result, only row pitch and address are handed on.
HRESULT Texture::LockLevelRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levelCount() || !locked) return D3DERR_INVALIDCALL;
  D3DBOX box;
  if (!RectToBox(levels_[level], rect, &box)) return D3DERR_INVALIDCALL;
  D3DLOCKED_BOX out;
  HRESULT hr = LockLevel(level, &box, flags, &out);
  if (hr != D3D_OK) return hr;
  locked->Pitch = out.RowPitch;
  locked->pBits = out.pBits;
  return D3D_OK;
}

HRESULT Texture::AddDirtyRect(const RECT* rect) {
  if (!OnDeviceThread("IDirect3DTexture9::AddDirtyRect")) return D3DERR_INVALIDCALL;
  D3DBOX box;
  if (!RectToBox(levels_[0], rect, &box)) return D3DERR_INVALIDCALL;
  // Nothing is uploaded here; the rectangle only joins the dirty box, in texels of the top level.
  AddDirty(0, &box);
  return D3D_OK;
}

Volume::Volume(Device* device, VolumeTexture* texture, UINT level)
    : DeviceObject(device, "volume", texture, false), texture_(texture), level_(level) {}

HRESULT Volume::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DVolume9>(this, iid, object, {&IID_IUnknown, &IID_IDirect3DVolume9});
}

// A volume is made with a texture and never without, so there is no device or swap chain to fall
// back on as there is for surfaces.
HRESULT Volume::GetContainer(REFIID iid, void** container) {
  if (!OnDeviceThread("IDirect3DVolume9::GetContainer")) return D3DERR_INVALIDCALL;
  if (!container) return D3DERR_INVALIDCALL;
  return texture_->QueryInterface(iid, container);
}

HRESULT Volume::GetDesc(D3DVOLUME_DESC* desc) {
  if (!OnDeviceThread("IDirect3DVolume9::GetDesc")) return D3DERR_INVALIDCALL;
  return texture_->GetLevelDesc(level_, desc);
}

HRESULT Volume::LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (!OnDeviceThread("IDirect3DVolume9::LockBox")) return D3DERR_INVALIDCALL;
  // The level and a missing result pointer are checked by LockLevel, and a successful unlock marks
  // the texture dirty just as its own UnlockBox does.
  return texture_->LockLevel(level_, box, flags, locked);
}

HRESULT Volume::UnlockBox() {
  if (!OnDeviceThread("IDirect3DVolume9::UnlockBox")) return D3DERR_INVALIDCALL;
  return texture_->UnlockLevel(level_);
}

VolumeTexture::VolumeTexture(Device* device, const FormatInfo* info, UINT width, UINT height, UINT depth, UINT levels,
                             DWORD usage, D3DPOOL pool)
    : TextureBase(device, "volume texture", GL_TEXTURE_3D, info, width, height, depth, levels, usage, pool) {
  for (UINT i = 0; i < levels; ++i) volumes_.push_back(new Volume(device, this, i));
}

// As with the levels of a Texture, the volumes are deleted directly and before the images in the
// base class.
VolumeTexture::~VolumeTexture() {
  for (Volume* v : volumes_) delete v;
}

HRESULT VolumeTexture::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DVolumeTexture9>(
      this, iid, object,
      {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DBaseTexture9, &IID_IDirect3DVolumeTexture9});
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
  if (!OnDeviceThread("IDirect3DVolumeTexture9::GetLevelDesc")) return D3DERR_INVALIDCALL;
  if (level >= levelCount() || !desc) return D3DERR_INVALIDCALL;
  const Image& l = levels_[level];
  *desc = {info_->format, D3DRTYPE_VOLUME, usage_, pool_, l.width, l.height, l.depth};
  return D3D_OK;
}

HRESULT VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9** volume) {
  if (!OnDeviceThread("IDirect3DVolumeTexture9::GetVolumeLevel")) return D3DERR_INVALIDCALL;
  if (level >= levelCount() || !volume) return D3DERR_INVALIDCALL;
  *volume = volumes_[level];
  // Counted on the texture, to which the volume forwards its Release.
  AddRefTarget();
  return D3D_OK;
}

HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (!OnDeviceThread("IDirect3DVolumeTexture9::LockBox")) return D3DERR_INVALIDCALL;
  RecordCall("IDirect3DVolumeTexture9::LockBox", this, level, flags);
  return LockLevel(level, box, flags, locked);
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
  if (!OnDeviceThread("IDirect3DVolumeTexture9::UnlockBox")) return D3DERR_INVALIDCALL;
  return UnlockLevel(level);
}

HRESULT VolumeTexture::AddDirtyBox(const D3DBOX* box) {
  if (!OnDeviceThread("IDirect3DVolumeTexture9::AddDirtyBox")) return D3DERR_INVALIDCALL;
  const Image& top = levels_[0];
  // Checked here because AddDirty refuses nothing: it would merge a reversed box as it came. A
  // null box is allowed and marks the whole texture.
  if (box && (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back || box->Right > top.width ||
              box->Bottom > top.height || box->Back > top.depth)) {
    return D3DERR_INVALIDCALL;
  }
  AddDirty(0, box);
  return D3D_OK;
}

// ---------------------------------------------------------------- buffers
void BufferStore::Create(UINT length, DWORD usageFlags, D3DPOOL poolType) {
  data.assign(length, 0);
  usage = usageFlags;
  pool = poolType;
  glGenBuffers(1, &gl);
  // GL_COPY_WRITE_BUFFER plays no part in drawing, so binding here leaves the array buffer and the
  // element buffer of the current vertex array alone.
  glBindBuffer(GL_COPY_WRITE_BUFFER, gl);
  glBufferData(GL_COPY_WRITE_BUFFER, length, data.data(),
               (usageFlags & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

void BufferStore::Destroy() {
  if (gl) glDeleteBuffers(1, &gl);
  gl = 0;
}

// Hands out a pointer into data, so no OpenGL call is made and reading needs no transfer back from
// OpenGL. Size 0 means the rest of the buffer: offset 60 of 100 bytes locks 40. Of the flags only
// read-only matters.
HRESULT BufferStore::Lock(UINT offset, UINT size, void** out, DWORD flags) {
  if (!out) return D3DERR_INVALIDCALL;
  UINT length = static_cast<UINT>(data.size());
  if (offset > length) return D3DERR_INVALIDCALL;
  if (size == 0) size = length - offset;
  // Compared with the space left, not as offset + size, which could wrap around for a large size.
  // The check on offset before it keeps the subtraction from going below zero.
  if (size > length - offset) return D3DERR_INVALIDCALL;
  *out = data.data() + offset;
  // Writing locks that overlap in time share one range enclosing them all: 0 to 10 and 50 to 60
  // upload as 0 to 60. Read-only locks leave the range alone but still count in locks.
  if (!(flags & D3DLOCK_READONLY)) {
    if (!written) {
      dirtyBegin = offset;
      dirtyEnd = offset + size;
    } else {
      dirtyBegin = std::min(dirtyBegin, offset);
      dirtyEnd = std::max(dirtyEnd, offset + size);
    }
    written = true;
  }
  locks++;
  return D3D_OK;
}

// Locks nest, and the upload waits for the last Unlock, as the program may write through any of
// the pointers until then. An Unlock without a lock is refused.
HRESULT BufferStore::Unlock() {
  if (locks == 0) return D3DERR_INVALIDCALL;
  if (--locks == 0 && written) {
    // A lock at the very end of the buffer is valid but covers no bytes, so there may be nothing
    // to send.
    if (dirtyEnd > dirtyBegin) {
      glBindBuffer(GL_COPY_WRITE_BUFFER, gl);
      glBufferSubData(GL_COPY_WRITE_BUFFER, dirtyBegin, dirtyEnd - dirtyBegin, data.data() + dirtyBegin);
    }
    written = false;
  }
  return D3D_OK;
}

template <class Interface>
BufferBase<Interface>::BufferBase(Device* device, const char* kind, UINT length, DWORD usage, D3DPOOL pool)
    : DeviceObject<Interface>(device, kind, nullptr, true) {
  // The context has to be current first, as Create makes the OpenGL buffer at once for every pool.
  device->MakeCurrent();
  store.Create(length, usage, pool);
}

template <class Interface>
BufferBase<Interface>::~BufferBase() {
  bool gl = this->device_->MakeCurrent();
  // The pipeline must forget the name while store.gl still holds it, since Destroy sets it to 0.
  // The pipeline may already be gone when a buffer is destroyed, hence the test.
  if (Pipeline* pipeline = this->device_->pipeline()) pipeline->ForgetBuffer(store.gl);
  if (gl) store.Destroy();
}

template <class Interface>
DWORD BufferBase<Interface>::SetPriority(DWORD priority) {
  if (store.pool != D3DPOOL_MANAGED) return 0;
  DWORD old = priority_;
  priority_ = priority;
  return old;
}

template <class Interface>
HRESULT BufferBase<Interface>::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  if (!this->OnDeviceThread("Lock")) return D3DERR_INVALIDCALL;
  RecordCall(std::is_same_v<Interface, IDirect3DVertexBuffer9> ? "IDirect3DVertexBuffer9::Lock"
                                                               : "IDirect3DIndexBuffer9::Lock",
             this, offset, size, flags);
  // No context is made current here, because the store's Lock works on memory alone; Unlock does
  // so before it uploads.
  return store.Lock(offset, size, data, flags);
}

template <class Interface>
HRESULT BufferBase<Interface>::Unlock() {
  if (!this->OnDeviceThread("Unlock")) return D3DERR_INVALIDCALL;
  this->device_->MakeCurrent();
  return store.Unlock();
}

template class BufferBase<IDirect3DVertexBuffer9>;
template class BufferBase<IDirect3DIndexBuffer9>;

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : BufferBase(device, "vertex buffer", length, usage, pool), fvf_(fvf) {}

HRESULT VertexBuffer::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DVertexBuffer9>(this, iid, object,
                                                 {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DVertexBuffer9});
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!OnDeviceThread("IDirect3DVertexBuffer9::GetDesc")) return D3DERR_INVALIDCALL;
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {
      D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, store.usage, store.pool, static_cast<UINT>(store.data.size()), fvf_};
  return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : BufferBase(device, "index buffer", length, usage, pool), format_(format) {}

HRESULT IndexBuffer::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DIndexBuffer9>(this, iid, object,
                                                {&IID_IUnknown, &IID_IDirect3DResource9, &IID_IDirect3DIndexBuffer9});
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!OnDeviceThread("IDirect3DIndexBuffer9::GetDesc")) return D3DERR_INVALIDCALL;
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = {format_, D3DRTYPE_INDEXBUFFER, store.usage, store.pool, static_cast<UINT>(store.data.size())};
  return D3D_OK;
}

// ---------------------------------------------------------------- declarations and shaders
VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
    : DeviceObject(device, "vertex declaration", nullptr, true), elements_(std::move(elements)), id_(NextObjectId()) {}

HRESULT VertexDeclaration::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DVertexDeclaration9>(this, iid, object,
                                                      {&IID_IUnknown, &IID_IDirect3DVertexDeclaration9});
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  if (!OnDeviceThread("IDirect3DVertexDeclaration9::GetDeclaration")) return D3DERR_INVALIDCALL;
  if (!count) return D3DERR_INVALIDCALL;
  *count = static_cast<UINT>(elements_.size());
  // The caller gives no array size, so elements must have room for the count that a first call
  // with a null array reports.
  if (elements) std::copy(elements_.begin(), elements_.end(), elements);
  return D3D_OK;
}

namespace {
// Without data the call only reports the size in bytes, so programs call twice: 3 tokens give 12,
// then 12 bytes are copied. A buffer given as 8 bytes is refused whole, with size left as it was.
HRESULT CopyFunction(const std::vector<DWORD>& tokens, void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  UINT bytes = static_cast<UINT>(tokens.size() * sizeof(DWORD));
  if (!data) {
    *size = bytes;
    return D3D_OK;
  }
  if (*size < bytes) return D3DERR_INVALIDCALL;
  std::memcpy(data, tokens.data(), bytes);
  *size = bytes;
  return D3D_OK;
}
}  // namespace

template <class Interface>
ShaderObject<Interface>::ShaderObject(Device* device, const char* kind, ShaderCode code)
    : DeviceObject<Interface>(device, kind, nullptr, true), code_(std::move(code)) {
  // Each object gets an id of its own even when two carry the same source; the pipeline finds
  // stages by this id.
  code_.id = NextObjectId();
}

template <class Interface>
ShaderObject<Interface>::~ShaderObject() {
  this->device_->MakeCurrent();
  // Drops the pipeline's lookup entries for this id, which no later object will ask for; the
  // compiled stages remain cached by text for others with the same source. The pipeline may be
  // absent by now.
  if (this->device_->pipeline()) this->device_->pipeline()->ForgetShader(code_.id);
}

template <class Interface>
HRESULT ShaderObject<Interface>::GetFunction(void* data, UINT* size) {
  if (!this->OnDeviceThread("GetFunction")) return D3DERR_INVALIDCALL;
  return CopyFunction(code_.tokens, data, size);
}

template class ShaderObject<IDirect3DVertexShader9>;
template class ShaderObject<IDirect3DPixelShader9>;

HRESULT VertexShader::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DVertexShader9>(this, iid, object, {&IID_IUnknown, &IID_IDirect3DVertexShader9});
}

HRESULT PixelShader::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DPixelShader9>(this, iid, object, {&IID_IUnknown, &IID_IDirect3DPixelShader9});
}

}  // namespace d3d
}  // namespace plat
