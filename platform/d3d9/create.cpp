// Resource creation with Direct3D 9's rules on pools, usages, sizes and formats.
#include "platform/d3d9/pipeline.h"

namespace plat::d3d {

namespace {

// v & (v - 1) clears the lowest set bit, which leaves 0 only for a power of two. Zero would pass
// that test too, so it is excluded first.
bool IsPow2(UINT v) { return v && !(v & (v - 1)); }

// Counts the levels down to 1x1x1, halving with rounding down and holding a side at 1 while the
// others shrink. 256x64 has 9 levels, and 5x3 has 3: 5x3, 2x1, 1x1.
UINT FullChain(UINT width, UINT height, UINT depth = 1) {
  UINT levels = 1;
  while (width > 1 || height > 1 || depth > 1) {
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
    depth = depth > 1 ? depth / 2 : 1;
    ++levels;
  }
  return levels;
}

// Pools and usages a vertex or index buffer may have.
bool ValidBuffer(UINT length, DWORD usage, D3DPOOL pool, HANDLE* sharedHandle) {
  // The pools are compared as numbers, so the last test also catches values beyond the known ones.
  if (sharedHandle || length == 0 || pool == D3DPOOL_SCRATCH || pool > D3DPOOL_SCRATCH) return false;
  constexpr DWORD allowed =
      D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP | D3DUSAGE_POINTS;
  if (usage & ~allowed) return false;
  // A dynamic resource cannot be managed; the texture calls below keep the same rule.
  return !((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED);
}

// Result for a format the device cannot make the resource in.
HRESULT CheckFormat(const FormatInfo* f) {
  // Takes the result of FindFormat unchecked, null included. Callers may use the pointer only
  // after this has succeeded.
  if (!f) return D3DERR_NOTAVAILABLE;
  if (IsCompressed(*f) && (!GetGLLimits().s3tc || Knobs().withholdCompressed)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

}  // namespace

// `levels` goes in and out: 0 asks for the full chain and is replaced by its length, which the
// caller then hands to the texture. The order matters, because the power-of-two rule below tests
// the replaced value.
HRESULT Device::CheckTextureSize(UINT width, UINT height, const FormatInfo* info, UINT* levels) const {
  if (width == 0 || height == 0) return D3DERR_INVALIDCALL;
  // Devices whose caps report no texture size take 256, and programs read
  // the 0 that way.
  UINT maxWidth = caps_.MaxTextureWidth ? caps_.MaxTextureWidth : 256;
  UINT maxHeight = caps_.MaxTextureHeight ? caps_.MaxTextureHeight : 256;
  if (width > maxWidth || height > maxHeight) return D3DERR_INVALIDCALL;
  UINT full = FullChain(width, height);
  if (*levels == 0) *levels = full;
  // More levels than the chain holds would go on past 1x1.
  if (*levels > full) return D3DERR_INVALIDCALL;
  if ((caps_.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && width != height) return D3DERR_INVALIDCALL;
  if ((caps_.TextureCaps & D3DPTEXTURECAPS_POW2) && (!IsPow2(width) || !IsPow2(height))) {
    // Conditional support: one level only, never block-compressed.
    if (!(caps_.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) || *levels != 1 || IsCompressed(*info)) {
      return D3DERR_INVALIDCALL;
    }
  }
  // Blocks are 4x4 texels, so the top level must consist of whole blocks. Smaller levels of the
  // chain may still fall below 4.
  if (IsCompressed(*info) && (width % 4 || height % 4)) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* sharedHandle) {
  if (!OnThread("CreateTexture")) return D3DERR_INVALIDCALL;
  // Recorded after the thread check and before the argument checks, so a call with bad arguments
  // is in the record but one from a wrong thread is not. The other creation calls keep this order.
  RecordCall("CreateTexture", width, height, levels, usage, format, pool);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (sharedHandle || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  const FormatInfo* f = FindFormat(format);
  // From here on f is not null.
  if (HRESULT hr = CheckFormat(f); FAILED(hr)) return hr;
  if (f->depth || (usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP)) return D3DERR_INVALIDCALL;
  if (usage & D3DUSAGE_RENDERTARGET) {
    // Render targets live in the default pool only. The wrong pool is an invalid call, but a
    // format that cannot be rendered to is reported as unavailable.
    if (pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (!f->renderTarget) return D3DERR_NOTAVAILABLE;
  }
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // Replaces a level count of 0 by the real one, so it has to run before the texture is built.
  if (HRESULT hr = CheckTextureSize(width, height, f, &levels); FAILED(hr)) return hr;
  // Runs only after every check has passed and just before the constructor, so a refused call
  // never gets this far.
  MakeCurrent();
  *texture = new Texture(this, f, width, height, levels, usage, pool);
  return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                    D3DPOOL pool, IDirect3DVolumeTexture9** texture, HANDLE* sharedHandle) {
  if (!OnThread("CreateVolumeTexture")) return D3DERR_INVALIDCALL;
  RecordCall("CreateVolumeTexture", width, height, depth, levels, usage, format, pool);
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (sharedHandle || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  const FormatInfo* f = FindFormat(format);
  if (HRESULT hr = CheckFormat(f); FAILED(hr)) return hr;
  // Volumes are neither depth nor block-compressed, which agrees with what CheckDeviceFormat
  // answers for them.
  if (f->depth || IsCompressed(*f)) return D3DERR_NOTAVAILABLE;
  if (usage & ~D3DUSAGE_DYNAMIC) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  UINT extent = caps_.MaxVolumeExtent;
  // Unlike texture sizes, the volume limit has no fallback: with a reported extent of 0, every
  // volume is refused.
  if (width == 0 || height == 0 || depth == 0 || width > extent || height > extent || depth > extent) {
    return D3DERR_INVALIDCALL;
  }
  // The depth counts towards the chain as well: 4x4x16 has 5 levels, where 4x4 alone would have 3.
  UINT full = FullChain(width, height, depth);
  if (levels == 0) levels = full;
  if (levels > full) return D3DERR_INVALIDCALL;
  MakeCurrent();
  *texture = new VolumeTexture(this, f, width, height, depth, levels, usage, pool);
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                   HANDLE* sharedHandle) {
  if (!OnThread("CreateVertexBuffer")) return D3DERR_INVALIDCALL;
  RecordCall("CreateVertexBuffer", length, usage, fvf, pool);
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (!ValidBuffer(length, usage, pool, sharedHandle)) return D3DERR_INVALIDCALL;
  MakeCurrent();
  *buffer = new VertexBuffer(this, length, usage, fvf, pool);
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle) {
  if (!OnThread("CreateIndexBuffer")) return D3DERR_INVALIDCALL;
  RecordCall("CreateIndexBuffer", length, usage, format, pool);
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (!ValidBuffer(length, usage, pool, sharedHandle)) return D3DERR_INVALIDCALL;
  // An index buffer holds 16-bit or 32-bit indices and nothing else.
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  MakeCurrent();
  *buffer = new IndexBuffer(this, length, usage, format, pool);
  return D3D_OK;
}

// The common end of the three public surface calls. They check the thread and record the call
// before coming here, so this does neither.
HRESULT Device::CreateSurface(Surface::Kind kind, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage,
                              BOOL lockable, D3DMULTISAMPLE_TYPE multiSample, IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const FormatInfo* f = FindFormat(format);
  if (HRESULT hr = CheckFormat(f); FAILED(hr)) return hr;
  // Only render targets and depth surfaces can have several samples, and only in counts granted
  // for the format. The same grant answers CheckDeviceMultiSampleType.
  if (multiSample != D3DMULTISAMPLE_NONE &&
      ((kind != Surface::Kind::RenderTarget && kind != Surface::Kind::DepthStencil) ||
       !MultiSamplingGranted(*f, multiSample)))
    return D3DERR_INVALIDCALL;
  // Surfaces are held to the GL texture limit, not to the texture sizes in the device's caps, so a
  // surface may be larger than a texture is allowed to be.
  UINT limit = static_cast<UINT>(GetGLLimits().maxTextureSize);
  if (width == 0 || height == 0 || width > limit || height > limit) return D3DERR_INVALIDCALL;
  switch (kind) {
    case Surface::Kind::RenderTarget:
      if (!f->renderTarget) return D3DERR_NOTAVAILABLE;
      break;
    case Surface::Kind::DepthStencil:
      if (!f->depth) return D3DERR_INVALIDCALL;
      break;
    default:
      if (f->depth) return D3DERR_INVALIDCALL;
      // Whole 4x4 blocks only, as for compressed textures.
      if (IsCompressed(*f) && (width % 4 || height % 4)) return D3DERR_INVALIDCALL;
      break;
  }
  MakeCurrent();
  *surface = new Surface(this, kind, f, width, height, pool, usage, lockable != FALSE);
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                   DWORD /*multiSampleQuality*/, BOOL lockable, IDirect3DSurface9** surface,
                                   HANDLE* sharedHandle) {
  if (!OnThread("CreateRenderTarget")) return D3DERR_INVALIDCALL;
  RecordCall("CreateRenderTarget", width, height, format, multiSample, lockable);
  if (sharedHandle) return D3DERR_INVALIDCALL;
  // The knob makes the call fail as if video memory had run out, before format or size is looked
  // at.
  if (Knobs().refuseRenderTargets) return D3DERR_OUTOFVIDEOMEMORY;
  return CreateSurface(Surface::Kind::RenderTarget, width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                       lockable, multiSample, surface);
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                          DWORD /*multiSampleQuality*/, BOOL discard, IDirect3DSurface9** surface,
                                          HANDLE* sharedHandle) {
  if (!OnThread("CreateDepthStencilSurface")) return D3DERR_INVALIDCALL;
  RecordCall("CreateDepthStencilSurface", width, height, format, multiSample, discard);
  if (sharedHandle) return D3DERR_INVALIDCALL;
  // None of the depth formats offered here is lockable.
  return CreateSurface(Surface::Kind::DepthStencil, width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                       FALSE, multiSample, surface);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* sharedHandle) {
  if (!OnThread("CreateOffscreenPlainSurface")) return D3DERR_INVALIDCALL;
  RecordCall("CreateOffscreenPlainSurface", width, height, format, pool);
  // The YUV branch below returns without reaching CreateSurface, so the pointer is cleared here
  // for its refusals too.
  if (surface) *surface = nullptr;
  if (sharedHandle || pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // YUV formats have a lookup of their own and skip CreateSurface, so neither the format check nor
  // the GL size limit applies to them. A fixed limit of 16384 per side stands in for it.
  if (const FormatInfo* yuv = FindYuvFormat(format)) {
    if (Knobs().refuseYuvSurfaces) return D3DERR_NOTAVAILABLE;
    if (!surface || width == 0 || height == 0 || width > 16384 || height > 16384) return D3DERR_INVALIDCALL;
    *surface = new Surface(this, Surface::Kind::Offscreen, yuv, width, height, pool, 0, true);
    return D3D_OK;
  }
  return CreateSurface(Surface::Kind::Offscreen, width, height, format, pool, 0, TRUE, D3DMULTISAMPLE_NONE, surface);
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) {
  if (!OnThread("CreateVertexDeclaration")) return D3DERR_INVALIDCALL;
  RecordCall("CreateVertexDeclaration", elements);
  if (!elements || !declaration) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  // The elements are copied, end marker included, so the declaration does not depend on the
  // caller's array afterwards.
  std::vector<D3DVERTEXELEMENT9> list;
  for (UINT i = 0;; ++i) {
    // Stops the read when the end marker is missing: it must come at index MAXD3DDECLLENGTH - 1 at
    // the latest.
    if (i >= MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;
    const D3DVERTEXELEMENT9& e = elements[i];
    // Has to be tested before the stream range, which would refuse 0xFF. A marker in first place
    // gives a declaration with no elements, which is accepted.
    if (e.Stream == 0xFF) {
      list.push_back(D3DDECL_END());
      break;
    }
    if (e.Stream >= kMaxStreams || e.Method != D3DDECLMETHOD_DEFAULT || e.Usage > D3DDECLUSAGE_SAMPLE) {
      return D3DERR_INVALIDCALL;
    }
    // The two packed 10-bit types lie below D3DDECLTYPE_UNUSED, so they need tests of their own to
    // be refused.
    if (e.Type >= D3DDECLTYPE_UNUSED || e.Type == D3DDECLTYPE_UDEC3 || e.Type == D3DDECLTYPE_DEC3N) {
      return D3DERR_INVALIDCALL;
    }
    for (const D3DVERTEXELEMENT9& seen : list) {
      // A usage and index pair may occur once in the whole declaration, even across streams: two
      // elements for texture coordinate 0 are refused, while coordinates 0 and 1 are fine.
      if (seen.Usage == e.Usage && seen.UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
    }
    list.push_back(e);
  }
  *declaration = new VertexDeclaration(this, std::move(list));
  return D3D_OK;
}

}  // namespace plat::d3d
