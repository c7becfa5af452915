// Copies between resources: UpdateSurface, UpdateTexture, GetRenderTargetData,
// StretchRect and ColorFill, with the pools and kinds Direct3D 9 allows.
#include <algorithm>
#include <vector>

#include "platform/d3d9/pipeline.h"

namespace plat::d3d {

namespace {

// The fixed-point YUV to RGB formula of movie frames (16384 = 1.0): luma
// 1.164 (Y - 16), red 1.596 (V - 128), green -0.391 (U - 128) - 0.813
// (V - 128) with a small bias, blue 2.018 (U - 128).
inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// Works in whole numbers and truncates, so Clamp only has to catch values outside a byte. Nominal
// white, y = 235 with u = v = 128, gives 19070 * 219 / 16384 = 254 in each colour, and y = 16
// gives 0. Writes four bytes at out.
void YuvToBgra(int y, int u, int v, uint8_t* out) {
  const int yy = 19070 * (y - 16);
  out[0] = Clamp((yy + 33062 * (u - 128)) / 16384);
  out[1] = Clamp((yy - 6406 * (u - 128) - 13320 * (v - 128) + 1024) / 16384);
  out[2] = Clamp((yy + 26148 * (v - 128)) / 16384);
  out[3] = 255;
}

// The rectangle of a YUV image as B, G, R, 255 pixels, row after row.
std::vector<uint8_t> ConvertYuvRect(const Image& image, const RECT& r) {
  // The rectangle must already have passed ValidRect against this image, as StretchRect sees to:
  // nothing below checks bounds, and the buffer size relies on a positive width and height.
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  const uint8_t* base = image.cpu.data();
  const UINT pitch = image.rowPitch;
  for (int row = 0; row < h; ++row) {
    const UINT sy = static_cast<UINT>(r.top + row);
    uint8_t* o = out.data() + static_cast<size_t>(row) * w * 4;
    for (int x = 0; x < w; ++x) {
      const UINT sx = static_cast<UINT>(r.left + x);
      int y, u, v;
      if (image.info->format == D3DFMT_YV12) {
        // YV12 keeps a full-size Y plane, then V, then U, the latter two with half the pitch and
        // half the rows rounded up. With pitch 8 and height 5, V starts at byte 40, has 3 rows of
        // 4 bytes, and U starts at 52. Halving sx and sy makes each 2x2 block of pixels share one
        // chroma pair.
        const UINT half = pitch / 2, chromaRows = (image.height + 1) / 2;
        const uint8_t* vPlane = base + static_cast<size_t>(pitch) * image.height;
        const uint8_t* uPlane = vPlane + static_cast<size_t>(half) * chromaRows;
        y = base[static_cast<size_t>(sy) * pitch + sx];
        v = vPlane[static_cast<size_t>(sy / 2) * half + sx / 2];
        u = uPlane[static_cast<size_t>(sy / 2) * half + sx / 2];
      } else {
        // The packed formats store two pixels in four bytes that share one U and one V. For sx = 5
        // the pair starts at byte 8, and the odd pixel's luma is at byte 10 in YUY2 (Y U Y V) or
        // byte 11 otherwise (U Y V Y). Any format other than YV12 and YUY2 is read in that second
        // order.
        const uint8_t* pair = base + static_cast<size_t>(sy) * pitch + (sx & ~1u) * 2;
        const bool yuy2 = image.info->format == D3DFMT_YUY2;
        y = yuy2 ? pair[(sx & 1) * 2] : pair[(sx & 1) * 2 + 1];
        u = yuy2 ? pair[1] : pair[0];
        v = yuy2 ? pair[3] : pair[2];
      }
      YuvToBgra(y, u, v, o + 4 * x);
    }
  }
  return out;
}

// Empty and inverted rectangles are refused. The sign tests come before the casts, so a negative
// edge can't turn into a huge unsigned number and pass for a valid one.
bool ValidRect(const RECT& r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= width &&
         static_cast<UINT>(r.bottom) <= height;
}

RECT Whole(const Image& image) { return {0, 0, static_cast<LONG>(image.width), static_cast<LONG>(image.height)}; }

// A surface that StretchRect and ColorFill may write: a render target, a
// render-target texture level, the back buffer or an off-screen plain
// surface of the default pool, in a format a framebuffer can hold.
bool DrawableSurface(Surface* s) {
  if (!s || s->image().pool != D3DPOOL_DEFAULT || !s->image().info->renderTarget) return false;
  return s->IsRenderTarget() || s->surfaceKind() == Surface::Kind::Offscreen;
}

// The cast crosses from the public interface to Object at run time. A null texture and one that is
// not an Object both come back as null, so the caller needs a single test.
Object* TextureObject(IDirect3DBaseTexture9* texture) { return texture ? dynamic_cast<Object*>(texture) : nullptr; }

}  // namespace

// Uploads a rectangle from the system-memory copy of the source into the destination, without
// scaling or conversion. Every test comes before MakeCurrent, so a refused call leaves the
// destination's pixels as they were.
HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const POINT* destPoint) {
  if (!OnThread("UpdateSurface")) return D3DERR_INVALIDCALL;
  RecordCall("UpdateSurface", source, dest);
  Surface* src = AsSurface(source);
  Surface* dst = AsSurface(dest);
  if (!src || !dst || src->device() != this || dst->device() != this) return D3DERR_INVALIDCALL;
  Image& s = src->image();
  Image& d = dst->image();
  if (s.pool != D3DPOOL_SYSTEMMEM || d.pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  // The info pointers themselves are compared, so both surfaces must refer to the same format
  // entry.
  if (dst->surfaceKind() == Surface::Kind::DepthStencil || s.info != d.info) return D3DERR_INVALIDCALL;
  if (s.locked || d.locked) return D3DERR_INVALIDCALL;
  RECT r = sourceRect ? *sourceRect : Whole(s);
  if (!ValidRect(r, s.width, s.height)) return D3DERR_INVALIDCALL;
  POINT at = destPoint ? *destPoint : POINT{0, 0};
  // The target takes its size from the source rectangle and only its corner from destPoint:
  // (16,16)-(48,32) placed at (100,8) becomes (100,8)-(132,24). It must fit as a whole; nothing is
  // clipped.
  RECT target{at.x, at.y, at.x + (r.right - r.left), at.y + (r.bottom - r.top)};
  if (!ValidRect(target, d.width, d.height)) return D3DERR_INVALIDCALL;
  // clang-format off
  D3DBOX box{static_cast<UINT>(r.left), static_cast<UINT>(r.top), static_cast<UINT>(r.right),
             static_cast<UINT>(r.bottom), 0, 1};
  D3DBOX dstBox{static_cast<UINT>(target.left), static_cast<UINT>(target.top), static_cast<UINT>(target.right),
                static_cast<UINT>(target.bottom), 0, 1};
  // clang-format on
  if (IsCompressed(*s.info)) {
    // Compressed pixels exist only as 4x4 blocks, so both top-left corners must lie on a block
    // border. The source's right and bottom edges may fall inside a block only where the surface
    // itself ends: on a surface 10 wide, a right edge of 8 or 10 passes and 6 does not.
    if (box.Left % 4 || box.Top % 4 || dstBox.Left % 4 || dstBox.Top % 4) return D3DERR_INVALIDCALL;
    if ((box.Right % 4 && box.Right != s.width) || (box.Bottom % 4 && box.Bottom != s.height)) {
      return D3DERR_INVALIDCALL;
    }
  }
  MakeCurrent();
  // BlitImage and ColorFill pass true here when they cover the whole surface; this call passes
  // false whatever the size of the rectangle.
  BeforeSurfaceWrite(dst, false);
  UploadBox(d, s.cpu.data(), s.rowPitch, s.slicePitch, box, &dstBox);
  return D3D_OK;
}

// Finds the concrete class of both textures, then lets one generic lambda do the checks and the
// copy for plain and volume textures alike, since both offer the same level functions.
HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  if (!OnThread("UpdateTexture")) return D3DERR_INVALIDCALL;
  RecordCall("UpdateTexture", source, dest);
  Object* so = TextureObject(source);
  Object* dob = TextureObject(dest);
  if (!so || !dob || so->device() != this || dob->device() != this) return D3DERR_INVALIDCALL;
  auto copyLevels = [&](auto* src, auto* dst) -> HRESULT {
    if (src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (src->info() != dst->info()) return D3DERR_INVALIDCALL;
    // The destination's top level matches one level of the source; the
    // levels below it follow.
    UINT first = 0;
    // Skips source levels until one has the size of the destination's top level. A 256x256 source
    // with 9 levels and a 64x64 destination with 7 gives first = 2, which leaves exactly the 7
    // levels needed. Running out of levels without a match, or having too few left, is an error.
    while (first < src->levelCount() &&
           (src->level(first).width != dst->level(0).width || src->level(first).height != dst->level(0).height ||
            src->level(first).depth != dst->level(0).depth)) {
      ++first;
    }
    if (first == src->levelCount() || src->levelCount() - first < dst->levelCount()) return D3DERR_INVALIDCALL;
    for (UINT i = 0; i < dst->levelCount(); ++i) {
      // All levels are tested before the first upload, so a locked one can't leave the destination
      // half updated.
      if (src->level(first + i).locked || dst->level(i).locked) return D3DERR_INVALIDCALL;
    }
    // A source with nothing dirty counts as a success, and the destination is not touched.
    if (!src->dirty) return D3D_OK;
    MakeCurrent();
    // Only the dirty region goes, as Direct3D copies it: what the program did
    // not write keeps the destination's pixels.
    for (UINT i = 0; i < dst->levelCount(); ++i) {
      const Image& s = src->level(first + i);
      D3DBOX box = src->DirtyOnLevel(first + i);
      if (IsCompressed(*s.info)) {
        // Whole blocks.
        box.Left &= ~3u;
        box.Top &= ~3u;
        // A dirty span of 5 to 9 grows to 4 to 12. On a level only 10 wide the right edge stops at
        // 10, because the last block of a level may reach past its edge while the box may not.
        box.Right = std::min((box.Right + 3) & ~3u, s.width);
        box.Bottom = std::min((box.Bottom + 3) & ~3u, s.height);
      }
      UploadBox(dst->level(i), s.cpu.data(), s.rowPitch, s.slicePitch, box);
    }
    // The dirty mark belongs to the source, not to a pair of textures: after this, updating a
    // second destination from the same source copies nothing until the source is marked dirty
    // again.
    src->dirty = false;
    return D3D_OK;
  };
  // Both textures must be of the same class. A plain texture paired with a volume texture is
  // refused, and so is a source of any other class.
  if (auto* st = dynamic_cast<Texture*>(so)) {
    auto* dt = dynamic_cast<Texture*>(dob);
    return dt ? copyLevels(st, dt) : D3DERR_INVALIDCALL;
  }
  if (auto* sv = dynamic_cast<VolumeTexture*>(so)) {
    auto* dv = dynamic_cast<VolumeTexture*>(dob);
    return dv ? copyLevels(sv, dv) : D3DERR_INVALIDCALL;
  }
  return D3DERR_INVALIDCALL;
}

// Reads the render target's pixels back into the CPU memory of a system-memory surface.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
  if (!OnThread("GetRenderTargetData")) return D3DERR_INVALIDCALL;
  RecordCall("GetRenderTargetData", renderTarget, dest);
  Surface* src = AsSurface(renderTarget);
  Surface* dst = AsSurface(dest);
  if (!src || !dst || src->device() != this || dst->device() != this) return D3DERR_INVALIDCALL;
  Image& s = src->image();
  Image& d = dst->image();
  if (!src->IsRenderTarget() || s.pool != D3DPOOL_DEFAULT || d.pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  // ReadLevel receives only a pointer to the destination's bytes, so equal format and size have to
  // be settled here; a smaller destination would be written past its end.
  if (s.info != d.info || s.width != d.width || s.height != d.height || d.locked) return D3DERR_INVALIDCALL;
  // StretchRect and ColorFill report success on a lost device, but here the caller goes on to read
  // the pixels and has to learn that none arrived.
  if (loss_ != LossState::Ok) return D3DERR_DEVICELOST;
  MakeCurrent();
  ReadLevel(s, d.cpu.data());
  return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) {
  if (!OnThread("GetFrontBufferData")) return D3DERR_INVALIDCALL;
  // Index 0 is the implicit chain, which does the copy; any other index is refused.
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  return implicitChain_->GetFrontBufferData(dest);
}

// Takes one of two paths. A YUV source bound for a render target is converted on the CPU by
// StretchYuv, and everything else is blitted directly by BlitImage, which StretchYuv also ends in.
HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  if (!OnThread("StretchRect")) return D3DERR_INVALIDCALL;
  RecordCall("StretchRect", source, dest, filter);
  Surface* src = AsSurface(source);
  Surface* dst = AsSurface(dest);
  if (!src || !dst || src == dst || src->device() != this || dst->device() != this) return D3DERR_INVALIDCALL;
  // A YUV source with an off-screen destination does not enter this branch and has to pass the
  // ordinary tests below.
  if (IsYuv(*src->image().info) && DrawableSurface(dst) && dst->surfaceKind() != Surface::Kind::Offscreen) {
    if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
    // DrawableSurface was asked only about the destination on this path, so the source's pool
    // needs its own test.
    if (src->image().pool != D3DPOOL_DEFAULT || src->image().locked || dst->image().locked) return D3DERR_INVALIDCALL;
    RECT sr = sourceRect ? *sourceRect : Whole(src->image());
    RECT dr = destRect ? *destRect : Whole(dst->image());
    if (!ValidRect(sr, src->image().width, src->image().height) ||
        !ValidRect(dr, dst->image().width, dst->image().height))
      return D3DERR_INVALIDCALL;
    // On a lost device a valid call succeeds and draws nothing. The arguments are judged first, so
    // wrong ones fail whether or not the device is lost.
    if (loss_ != LossState::Ok) return D3D_OK;
    return StretchYuv(src, sr, dst, dr, filter);
  }
  if (!DrawableSurface(src) || !DrawableSurface(dst)) return D3DERR_INVALIDCALL;
  // An off-screen plain surface may only receive from another one.
  if (dst->surfaceKind() == Surface::Kind::Offscreen && src->surfaceKind() != Surface::Kind::Offscreen) {
    return D3DERR_INVALIDCALL;
  }
  if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  Image& s = src->image();
  Image& d = dst->image();
  if (s.locked || d.locked) return D3DERR_INVALIDCALL;
  RECT sr = sourceRect ? *sourceRect : Whole(s);
  RECT dr = destRect ? *destRect : Whole(d);
  if (!ValidRect(sr, s.width, s.height) || !ValidRect(dr, d.width, d.height)) return D3DERR_INVALIDCALL;
  if (loss_ != LossState::Ok) return D3D_OK;
  MakeCurrent();
  BlitImage(s, sr, dst, dr, filter);
  return D3D_OK;
}

// Needs the context current and both rectangles already checked. The source is an Image rather
// than a Surface so that StretchYuv can pass its temporary one.
void Device::BlitImage(const Image& s, const RECT& sr, Surface* dst, const RECT& dr, D3DTEXTUREFILTERTYPE filter) {
  Image& d = dst->image();
  // The second argument is true only if the blit replaces every pixel of the destination.
  BeforeSurfaceWrite(dst, dr.left == 0 && dr.top == 0 && static_cast<UINT>(dr.right) == d.width &&
                              static_cast<UINT>(dr.bottom) == d.height);
  // The scissor test also clips framebuffer blits, so a rectangle left over from drawing would cut
  // the copy short.
  pipeline_->gl().Enable(GLState::kScissor, false);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  AttachImage(GL_READ_FRAMEBUFFER, s);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
  AttachImage(GL_DRAW_FRAMEBUFFER, d);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Only D3DTEXF_LINEAR smooths; NONE and POINT both take the nearest pixel.
  glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, GL_COLOR_BUFFER_BIT,
                    filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
  // Detaching keeps the two reused framebuffers from holding on to a texture that is deleted
  // later, as StretchYuv does with its staging texture right after the blit.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  // The framebuffer bindings were changed by direct GL calls, so what the pipeline remembers of
  // the GL state no longer holds.
  pipeline_->InvalidateGLState();
}

// Converts only the source rectangle, so the staging image starts at that rectangle's corner and
// is blitted whole. Linear filtering therefore works on converted colours and can't pull in pixels
// from outside the rectangle.
HRESULT Device::StretchYuv(Surface* src, const RECT& sr, Surface* dst, const RECT& dr, D3DTEXTUREFILTERTYPE filter) {
  const std::vector<uint8_t> pixels = ConvertYuvRect(src->image(), sr);
  MakeCurrent();
  // The converted pixels go through a texture of their own into the blit.
  Image staging;
  InitImage(staging, FindFormat(D3DFMT_A8R8G8B8), static_cast<UINT>(sr.right - sr.left),
            static_cast<UINT>(sr.bottom - sr.top), 1, D3DPOOL_DEFAULT, 0);
  CreateTextureStorage(GL_TEXTURE_2D, &staging, 1);
  // The converted rows are packed without padding: a 320x240 rectangle has a row pitch of 1280
  // bytes and a slice of 307200.
  UploadBox(staging, pixels.data(), staging.width * 4, staging.width * 4 * staging.height, WholeBox(staging));
  BlitImage(staging, Whole(staging), dst, dr, filter);
  // The blit has been issued by now, and GL keeps a deleted texture's storage until the commands
  // that use it are done.
  DeleteTextureStorage(staging.glTexture);
  return D3D_OK;
}

// Fills by clearing with the scissor set to the rectangle, so no shader or vertex data is
// involved.
HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  if (!OnThread("ColorFill")) return D3DERR_INVALIDCALL;
  RecordCall("ColorFill", surface, color);
  Surface* s = AsSurface(surface);
  if (!s || s->device() != this || !DrawableSurface(s) || s->image().locked) return D3DERR_INVALIDCALL;
  Image& image = s->image();
  RECT r = rect ? *rect : Whole(image);
  if (!ValidRect(r, image.width, image.height)) return D3DERR_INVALIDCALL;
  if (loss_ != LossState::Ok) return D3D_OK;
  MakeCurrent();
  BeforeSurfaceWrite(s, r.left == 0 && r.top == 0 && static_cast<UINT>(r.right) == image.width &&
                            static_cast<UINT>(r.bottom) == image.height);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  AttachImage(GL_FRAMEBUFFER, image);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  float c[4];
  ColorToFloats(color, c);
  pipeline_->gl().ClearColor(c);
  // glClear obeys the colour write masks, so a channel the program had masked off would keep its
  // old value.
  for (GLuint i = 0; i < kMaxRenderTargets; ++i) pipeline_->gl().ColorMask(i, true, true, true, true);
  pipeline_->gl().Enable(GLState::kScissor, true);
  // The rectangle goes in without a vertical flip, as in BlitImage: row 0 of the surface is row 0
  // for GL.
  pipeline_->gl().Scissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
  glClear(GL_COLOR_BUFFER_BIT);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  pipeline_->InvalidateGLState();
  return D3D_OK;
}

}  // namespace plat::d3d
