// Device calls that loading code may make from either thread. The device is
// made without multithreading and belongs to the main thread: with the
// from-loading-thread flag set, a wrapper puts its arguments into a request
// block (the main-thread request header, then the arguments at their own
// width: pointers stay pointers), hands it to the main thread and blocks
// until message processing has run it there. With the flag 0 the call is made
// at once. Calls on the device use the device current when the call runs; a
// call that finds no device returns D3DERR_INVALIDCALL instead of touching a
// released object.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace zt {

using plat::D3DFORMAT;
using plat::D3DLOCKED_RECT;
using plat::D3DMULTISAMPLE_TYPE;
using plat::D3DPOOL;
using plat::DWORD;
using plat::HANDLE;
using plat::HRESULT;
using plat::UINT;

HRESULT CreateD3DPixelShader(const DWORD* code, plat::IDirect3DPixelShader9** shader, int fromLoadingThread);
HRESULT CreateD3DVertexShader(const DWORD* code, plat::IDirect3DVertexShader9** shader, int fromLoadingThread);
HRESULT LockD3DTexture(plat::IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked, const plat::RECT* rect,
                       DWORD flags, int fromLoadingThread);
HRESULT UnlockD3DTexture(plat::IDirect3DTexture9* texture, UINT level, int fromLoadingThread);
HRESULT GetD3DTextureSurface(plat::IDirect3DTexture9* texture, UINT level, plat::IDirect3DSurface9** surface,
                             int fromLoadingThread);
HRESULT LockD3DSurface(plat::IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const plat::RECT* rect, DWORD flags,
                       int fromLoadingThread);
HRESULT UnlockD3DSurface(plat::IDirect3DSurface9* surface, int fromLoadingThread);
// The new reference count (callers ignore it).
plat::ULONG ReleaseD3DObject(plat::IUnknown* object, int fromLoadingThread);
HRESULT UpdateD3DTexture(plat::IDirect3DBaseTexture9* source, plat::IDirect3DBaseTexture9* dest, int fromLoadingThread);
HRESULT UpdateD3DSurface(plat::IDirect3DSurface9* source, const plat::RECT* sourceRect, plat::IDirect3DSurface9* dest,
                         const plat::POINT* destPoint, int fromLoadingThread);
HRESULT ColorFillD3DSurface(plat::IDirect3DSurface9* surface, const plat::RECT* rect, plat::D3DCOLOR color,
                            int fromLoadingThread);
HRESULT CreateD3DOffscreenSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                  plat::IDirect3DSurface9** surface, HANDLE* sharedHandle, int fromLoadingThread);
HRESULT CreateD3DTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                         plat::IDirect3DTexture9** texture, HANDLE* sharedHandle, int fromLoadingThread);
HRESULT CreateD3DRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                              plat::BOOL lockable, plat::IDirect3DSurface9** surface, HANDLE* sharedHandle,
                              int fromLoadingThread);
HRESULT CreateD3DDepthSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                              plat::BOOL discard, plat::IDirect3DSurface9** surface, HANDLE* sharedHandle,
                              int fromLoadingThread);
// Vertex or index buffer (both have Lock and Unlock of this shape).
HRESULT LockD3DBuffer(plat::IDirect3DResource9* buffer, UINT offset, UINT size, void** data, DWORD flags,
                      int fromLoadingThread);
HRESULT UnlockD3DBuffer(plat::IDirect3DResource9* buffer, int fromLoadingThread);
// 0, or -1 without a device or on any result other than S_OK.
int CreateD3DVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, plat::IDirect3DVertexBuffer9** buffer,
                          int fromLoadingThread);
int CreateD3DIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, plat::IDirect3DIndexBuffer9** buffer,
                         int fromLoadingThread);

}  // namespace zt
