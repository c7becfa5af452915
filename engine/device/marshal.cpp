/*
 * Runs Direct3D 9 calls on the main thread for code that may be on a loading thread. Each public
 * wrapper passes a small Do... body and its arguments to CallOnMainThread, which either calls the
 * body directly or packs both into a DeviceCallRequest and waits for the result. On the main
 * thread RunDeviceCall unpacks the block and makes the call. Bodies that need the device fetch it
 * through CurrentDevice() when they run, while bodies that work on a texture, surface or buffer
 * call that object directly. To add a call, write a body and a wrapper with the same argument
 * list.
 */
#include "engine/device/marshal.h"

#include <tuple>
#include <type_traits>

#include "engine/base/async_load.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"

namespace zt {

namespace {

using plat::D3DERR_INVALIDCALL;
using plat::IDirect3DDevice9;

// A request block: the main-thread request header (as its base, so the block
// starts with it), the call and its arguments, each at its own width.
template <class R, class... Args>
struct DeviceCallRequest : MainThreadRequest {
  // A plain function pointer, so a body cannot be a capturing lambda; whatever it needs has to
  // travel in the arguments.
  R (*call)(Args...);
  // Pointers are copied, not what they point to. Output variables and rectangles therefore stay in
  // the caller's memory, which remains valid because the caller is blocked meanwhile.
  std::tuple<Args...> arguments;
};

// One instantiation exists per signature. The header stores its address as an untyped-looking
// request function, and the template arguments bring the lost types back.
template <class R, class... Args>
int RunDeviceCall(MainThreadRequest* request) {
  // The downcast holds because CallOnMainThread sets this function on a block with the same R and
  // Args.
  auto* block = static_cast<DeviceCallRequest<R, Args...>*>(request);
  // The request carries its result as an int. A failure such as D3DERR_INVALIDCALL, 0x8876086C,
  // passes through as a negative int and is cast back to the same HRESULT.
  return static_cast<int>(std::apply(block->call, block->arguments));
}

// Runs the call here, or on the main thread for a loading thread. The block
// lives on this stack until the main thread has written the result.
template <class R, class... Args>
R CallOnMainThread(int fromLoadingThread, R (*call)(Args...), std::type_identity_t<Args>... arguments) {
  // The types are deduced from the function pointer alone; std::type_identity_t keeps the
  // arguments out of deduction, so they convert as in an ordinary call.
  if (!fromLoadingThread) return call(arguments...);
  DeviceCallRequest<R, Args...> block{};
  // R and Args must be those of the block, or the cast in RunDeviceCall would read the arguments
  // with the wrong layout.
  block.function = &RunDeviceCall<R, Args...>;
  block.call = call;
  block.arguments = std::tuple<Args...>(arguments...);
  // Waits for the main thread, so a loading thread must not hold anything the main thread needs in
  // order to reach its message processing.
  return static_cast<R>(RequestMainThreadCall(&block));
}

// Each body reads this once into a local, so its null test and its call use the same pointer.
IDirect3DDevice9* CurrentDevice() { return DeviceCore().d3d.Device; }

// The bodies, run on the main thread.

HRESULT DoCreatePixelShader(const DWORD* code, plat::IDirect3DPixelShader9** shader) {
  // Without a device the output pointer is left untouched; callers have to go by the result.
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->CreatePixelShader(code, shader) : D3DERR_INVALIDCALL;
}

HRESULT DoCreateVertexShader(const DWORD* code, plat::IDirect3DVertexShader9** shader) {
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->CreateVertexShader(code, shader) : D3DERR_INVALIDCALL;
}

// Calls on an existing object need no device test, but the object itself must not be null. A null
// rect locks the whole level.
HRESULT DoLockTexture(plat::IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const plat::RECT* rect,
                      DWORD flags) {
  return texture->LockRect(level, locked, rect, flags);
}

HRESULT DoUnlockTexture(plat::IDirect3DTexture9* texture, UINT level) { return texture->UnlockRect(level); }

// A successful call adds a reference to the surface, which the caller has to release in addition
// to the texture.
HRESULT DoGetTextureSurface(plat::IDirect3DTexture9* texture, UINT level, plat::IDirect3DSurface9** surface) {
  return texture->GetSurfaceLevel(level, surface);
}

// The locked pointer and pitch are written into the caller's D3DLOCKED_RECT and stay usable until
// the matching unlock.
HRESULT DoLockSurface(plat::IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const plat::RECT* rect, DWORD flags) {
  return surface->LockRect(locked, rect, flags);
}

HRESULT DoUnlockSurface(plat::IDirect3DSurface9* surface) { return surface->UnlockRect(); }

// Working through IUnknown lets one body serve textures, surfaces, shaders and buffers alike.
plat::ULONG DoRelease(plat::IUnknown* object) { return object->Release(); }

// Both textures must come from the current device; one kept from before a device was re-created
// does not belong to it.
HRESULT DoUpdateTexture(plat::IDirect3DBaseTexture9* source, plat::IDirect3DBaseTexture9* dest) {
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->UpdateTexture(source, dest) : D3DERR_INVALIDCALL;
}

// A null sourceRect copies the whole surface, and a null destPoint places it at the top left
// corner.
HRESULT DoUpdateSurface(plat::IDirect3DSurface9* source, const plat::RECT* sourceRect, plat::IDirect3DSurface9* dest,
                        const plat::POINT* destPoint) {
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->UpdateSurface(source, sourceRect, dest, destPoint) : D3DERR_INVALIDCALL;
}

// A null rect fills the whole surface.
HRESULT DoColorFill(plat::IDirect3DSurface9* surface, const plat::RECT* rect, plat::D3DCOLOR color) {
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->ColorFill(surface, rect, color) : D3DERR_INVALIDCALL;
}

HRESULT DoCreateOffscreenSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                 plat::IDirect3DSurface9** surface, HANDLE* sharedHandle) {
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->CreateOffscreenPlainSurface(width, height, format, pool, surface, sharedHandle) : D3DERR_INVALIDCALL;
}

// A levels value of 0 asks for the full mipmap chain down to 1 x 1: a 256 x 64 texture then gets 9
// levels.
HRESULT DoCreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        plat::IDirect3DTexture9** texture, HANDLE* sharedHandle) {
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->CreateTexture(width, height, levels, usage, format, pool, texture, sharedHandle) : D3DERR_INVALIDCALL;
}

// The lockable flag is fixed at creation; a target made without it cannot be locked through
// LockD3DSurface later.
HRESULT DoCreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                             plat::BOOL lockable, plat::IDirect3DSurface9** surface, HANDLE* sharedHandle) {
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->CreateRenderTarget(width, height, format, multiSample, quality, lockable, surface, sharedHandle)
           : D3DERR_INVALIDCALL;
}

// With discard set, the depth contents need not survive a change to another depth surface.
HRESULT DoCreateDepthSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                             plat::BOOL discard, plat::IDirect3DSurface9** surface, HANDLE* sharedHandle) {
  IDirect3DDevice9* d = CurrentDevice();
  return d ? d->CreateDepthStencilSurface(width, height, format, multiSample, quality, discard, surface, sharedHandle)
           : D3DERR_INVALIDCALL;
}

// Vertex and index buffers share the shape of Lock and Unlock; the resource
// type says which one the object is.
HRESULT DoLockBuffer(plat::IDirect3DResource9* buffer, UINT offset, UINT size, void** data, DWORD flags) {
  // IDirect3DResource9 has no Lock of its own, so the object is cast to its real interface.
  // Another resource type gets an error, as the cast would be wrong for it.
  switch (buffer->GetType()) {
    case plat::D3DRTYPE_VERTEXBUFFER:
      return static_cast<plat::IDirect3DVertexBuffer9*>(buffer)->Lock(offset, size, data, flags);
    case plat::D3DRTYPE_INDEXBUFFER:
      return static_cast<plat::IDirect3DIndexBuffer9*>(buffer)->Lock(offset, size, data, flags);
    default: return D3DERR_INVALIDCALL;
  }
}

// Makes the same type choice as DoLockBuffer, so whatever that could lock can be unlocked here.
HRESULT DoUnlockBuffer(plat::IDirect3DResource9* buffer) {
  switch (buffer->GetType()) {
    case plat::D3DRTYPE_VERTEXBUFFER: return static_cast<plat::IDirect3DVertexBuffer9*>(buffer)->Unlock();
    case plat::D3DRTYPE_INDEXBUFFER: return static_cast<plat::IDirect3DIndexBuffer9*>(buffer)->Unlock();
    default: return D3DERR_INVALIDCALL;
  }
}

int DoCreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, plat::IDirect3DVertexBuffer9** buffer) {
  IDirect3DDevice9* d = CurrentDevice();
  if (!d) return -1;
  // The HRESULT is reduced to 0 or -1, so the reason for a failure is lost to the caller. The
  // final nullptr is the shared handle, which these two buffer calls do not offer.
  return d->CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr) == plat::S_OK ? 0 : -1;
}

// The format selects 16-bit or 32-bit indices, in the place where a vertex buffer takes its FVF
// code.
int DoCreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        plat::IDirect3DIndexBuffer9** buffer) {
  IDirect3DDevice9* d = CurrentDevice();
  if (!d) return -1;
  return d->CreateIndexBuffer(length, usage, format, pool, buffer, nullptr) == plat::S_OK ? 0 : -1;
}

}  // namespace

// The code array is read while the caller waits, so it may be freed once this returns.
HRESULT CreateD3DPixelShader(const DWORD* code, plat::IDirect3DPixelShader9** shader, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoCreatePixelShader, code, shader);
}

HRESULT CreateD3DVertexShader(const DWORD* code, plat::IDirect3DVertexShader9** shader, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoCreateVertexShader, code, shader);
}

// The lock outlasts this call: a loading thread can fill the pixels itself between this and
// UnlockD3DTexture, and just the two device calls change threads.
HRESULT LockD3DTexture(plat::IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const plat::RECT* rect,
                       DWORD flags, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoLockTexture, texture, level, locked, rect, flags);
}

HRESULT UnlockD3DTexture(plat::IDirect3DTexture9* texture, UINT level, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoUnlockTexture, texture, level);
}

HRESULT GetD3DTextureSurface(plat::IDirect3DTexture9* texture, UINT level, plat::IDirect3DSurface9** surface,
                             int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoGetTextureSurface, texture, level, surface);
}

HRESULT LockD3DSurface(plat::IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const plat::RECT* rect, DWORD flags,
                       int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoLockSurface, surface, locked, rect, flags);
}

HRESULT UnlockD3DSurface(plat::IDirect3DSurface9* surface, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoUnlockSurface, surface);
}

// The count comes back through the request's int and is cast to ULONG again, which keeps its
// value.
plat::ULONG ReleaseD3DObject(plat::IUnknown* object, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoRelease, object);
}

HRESULT UpdateD3DTexture(plat::IDirect3DBaseTexture9* source, plat::IDirect3DBaseTexture9* dest,
                         int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoUpdateTexture, source, dest);
}

HRESULT UpdateD3DSurface(plat::IDirect3DSurface9* source, const plat::RECT* sourceRect, plat::IDirect3DSurface9* dest,
                         const plat::POINT* destPoint, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoUpdateSurface, source, sourceRect, dest, destPoint);
}

HRESULT ColorFillD3DSurface(plat::IDirect3DSurface9* surface, const plat::RECT* rect, plat::D3DCOLOR color,
                            int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoColorFill, surface, rect, color);
}

HRESULT CreateD3DOffscreenSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                  plat::IDirect3DSurface9** surface, HANDLE* sharedHandle, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoCreateOffscreenSurface, width, height, format, pool, surface,
                          sharedHandle);
}

HRESULT CreateD3DTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                         plat::IDirect3DTexture9** texture, HANDLE* sharedHandle, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoCreateTexture, width, height, levels, usage, format, pool, texture,
                          sharedHandle);
}

HRESULT CreateD3DRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                              plat::BOOL lockable, plat::IDirect3DSurface9** surface, HANDLE* sharedHandle,
                              int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoCreateRenderTarget, width, height, format, multiSample, quality,
                          lockable, surface, sharedHandle);
}

HRESULT CreateD3DDepthSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                              plat::BOOL discard, plat::IDirect3DSurface9** surface, HANDLE* sharedHandle,
                              int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoCreateDepthSurface, width, height, format, multiSample, quality,
                          discard, surface, sharedHandle);
}

// As with textures, the memory behind data may be written on the calling thread until
// UnlockD3DBuffer.
HRESULT LockD3DBuffer(plat::IDirect3DResource9* buffer, UINT offset, UINT size, void** data, DWORD flags,
                      int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoLockBuffer, buffer, offset, size, data, flags);
}

HRESULT UnlockD3DBuffer(plat::IDirect3DResource9* buffer, int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoUnlockBuffer, buffer);
}

int CreateD3DVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, plat::IDirect3DVertexBuffer9** buffer,
                          int fromLoadingThread) {
  // The main thread's body checks for the device again when it runs; a
  // loading thread does not read the device pointer itself.
  return CallOnMainThread(fromLoadingThread, &DoCreateVertexBuffer, length, usage, fvf, pool, buffer);
}

// Follows CreateD3DVertexBuffer: the device test is left to the body on the main thread.
int CreateD3DIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, plat::IDirect3DIndexBuffer9** buffer,
                         int fromLoadingThread) {
  return CallOnMainThread(fromLoadingThread, &DoCreateIndexBuffer, length, usage, format, pool, buffer);
}

}  // namespace zt
