// Levels of textures and surfaces: layout, locks, and copies between memory
// and OpenGL. Rows are stored top row first in memory and in OpenGL alike.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/d3d9/internal.h"

namespace plat::d3d {

namespace {

// Bytes from the start of a level laid out with the given pitches to the
// pixel (or the 4x4 block) at left, top, front.
size_t ByteOffset(const FormatInfo& f, UINT pitch, UINT slicePitch, UINT left, UINT top, UINT front) {
  size_t offset = static_cast<size_t>(front) * slicePitch;
  if (IsCompressed(f)) {
    return offset + static_cast<size_t>(top / 4) * pitch + static_cast<size_t>(left / 4) * f.blockBytes;
  }
  return offset + static_cast<size_t>(top) * pitch + static_cast<size_t>(left) * f.bytesPerPixel;
}

size_t BoxOffset(const Image& image, const D3DBOX& box) {
  return ByteOffset(*image.info, image.rowPitch, image.slicePitch, box.Left, box.Top, box.Front);
}

bool IsWhole(const Image& image, const D3DBOX& box) {
  return box.Left == 0 && box.Top == 0 && box.Front == 0 && box.Right == image.width && box.Bottom == image.height &&
         box.Back == image.depth;
}

// A lock of a box of a level held in OpenGL stages the box alone, laid out
// as Direct3D lays out a level of the box's size (rows rounded up to four
// bytes; for compressed formats rows of whole 4x4 blocks), its slices one
// after another: its own pitches, not the level's.
struct StagedBox {
  UINT pitch, rows, slicePitch, depth;
  size_t Bytes() const { return static_cast<size_t>(slicePitch) * depth; }
};

StagedBox StagedLayout(const Image& image, const D3DBOX& box) {
  const UINT pitch = RowPitch(*image.info, box.Right - box.Left);
  const UINT rows = RowCount(*image.info, box.Bottom - box.Top);
  return {pitch, rows, pitch * rows, box.Back - box.Front};
}

// The bytes of one row of the box: its pixels, or its blocks.
size_t BoxRowBytes(const FormatInfo& f, const D3DBOX& box) {
  const UINT w = box.Right - box.Left;
  return IsCompressed(f) ? static_cast<size_t>((w + 3) / 4) * f.blockBytes : static_cast<size_t>(w) * f.bytesPerPixel;
}

// Room for the staged box: the image keeps its staging between locks, so
// that a level locked every frame reuses it; it is not cleared, since a lock
// that keeps the contents reads every byte of the box into it.
uint8_t* StagingFor(Image& image, size_t bytes) {
  if (image.stagingBytes < bytes) {
    image.staging.reset(new uint8_t[bytes]);
    image.stagingBytes = bytes;
  }
  return image.staging.get();
}

// OpenGL's buffer sizes are ints; a read needs no more than it names.
GLsizei BufferSize(size_t room) {
  return static_cast<GLsizei>(std::min<size_t>(room, std::numeric_limits<GLsizei>::max()));
}

void BindScratch(const Image& image) {
  glActiveTexture(GL_TEXTURE0 + kScratchUnit);
  glBindTexture(image.glTarget, image.glTexture);
}

// Copies a box of memory into the OpenGL level at `dest` (the box's size):
// `first` is the box's first byte, the rows and slices `pitch` and
// `slicePitch` bytes apart.
void UploadRows(const Image& image, const uint8_t* first, UINT pitch, UINT slicePitch, const D3DBOX& box,
                const D3DBOX& dest) {
  const FormatInfo& f = *image.info;
  UINT w = box.Right - box.Left, h = box.Bottom - box.Top, d = box.Back - box.Front;
  BindScratch(image);
  if (IsCompressed(f)) {
    UINT blocksWide = (w + 3) / 4, blocksHigh = (h + 3) / 4;
    UINT packedPitch = blocksWide * f.blockBytes;
    std::vector<uint8_t> packed(static_cast<size_t>(packedPitch) * blocksHigh);
    for (UINT row = 0; row < blocksHigh; ++row) {
      std::memcpy(packed.data() + static_cast<size_t>(row) * packedPitch, first + static_cast<size_t>(row) * pitch,
                  packedPitch);
    }
    glCompressedTexSubImage2D(image.glTarget, image.glLevel, static_cast<GLint>(dest.Left),
                              static_cast<GLint>(dest.Top), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                              f.internalFormat, static_cast<GLsizei>(packed.size()), packed.data());
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / f.bytesPerPixel));
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(pitch ? slicePitch / pitch : 0));
  if (image.glTarget == GL_TEXTURE_3D) {
    glTexSubImage3D(GL_TEXTURE_3D, image.glLevel, static_cast<GLint>(dest.Left), static_cast<GLint>(dest.Top),
                    static_cast<GLint>(dest.Front), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                    static_cast<GLsizei>(d), f.glFormat, f.glType, first);
  } else {
    glTexSubImage2D(image.glTarget, image.glLevel, static_cast<GLint>(dest.Left), static_cast<GLint>(dest.Top),
                    static_cast<GLsizei>(w), static_cast<GLsizei>(h), f.glFormat, f.glType, first);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// Reads a box of the OpenGL level into `dest`, laid out as `layout`.
// glGetTexImage can only read a whole level; OpenGL 4.5 (and its extension,
// which Mesa offers on every driver) reads a box of it. Without either the
// level is read whole and the box's rows kept.
void ReadBox(const Image& image, const D3DBOX& box, const StagedBox& layout, uint8_t* dest) {
  const FormatInfo& f = *image.info;
  if (!GetGLLimits().subImageReads || Knobs().withholdSubImageReads) {
    std::unique_ptr<uint8_t[]> level(new uint8_t[image.Bytes()]);
    ReadLevel(image, level.get());
    const size_t rowBytes = BoxRowBytes(f, box);
    const UINT rowHeight = IsCompressed(f) ? 4 : 1;
    for (UINT z = 0; z < layout.depth; ++z) {
      for (UINT row = 0; row < layout.rows; ++row) {
        std::memcpy(dest + static_cast<size_t>(z) * layout.slicePitch + static_cast<size_t>(row) * layout.pitch,
                    level.get() + ByteOffset(f, image.rowPitch, image.slicePitch, box.Left, box.Top + row * rowHeight,
                                             box.Front + z),
                    rowBytes);
      }
    }
    return;
  }
  const UINT w = box.Right - box.Left, h = box.Bottom - box.Top;
  if (IsCompressed(f)) {
    // Whole blocks come packed, row after row: the staged layout's pitch.
    glGetCompressedTextureSubImage(image.glTexture, image.glLevel, static_cast<GLint>(box.Left),
                                   static_cast<GLint>(box.Top), 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 1,
                                   BufferSize(layout.Bytes()), dest);
    return;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(layout.pitch / f.bytesPerPixel));
  glPixelStorei(GL_PACK_IMAGE_HEIGHT, static_cast<GLint>(layout.rows));
  glGetTextureSubImage(image.glTexture, image.glLevel, static_cast<GLint>(box.Left), static_cast<GLint>(box.Top),
                       static_cast<GLint>(box.Front), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                       static_cast<GLsizei>(layout.depth), f.glFormat, f.glType, BufferSize(layout.Bytes()), dest);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
}

}  // namespace

void InitImage(Image& image, const FormatInfo* info, UINT width, UINT height, UINT depth, D3DPOOL pool, DWORD usage) {
  image.info = info;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.rowPitch = RowPitch(*info, width);
  image.rows = RowCount(*info, height);
  image.slicePitch = image.rowPitch * image.rows;
  image.pool = pool;
  image.usage = usage;
  // YUV surfaces live in memory whatever their pool.
  if (pool != D3DPOOL_DEFAULT || IsYuv(*info)) image.cpu.assign(image.Bytes(), 0);
}

D3DBOX WholeBox(const Image& image) { return {0, 0, image.width, image.height, 0, image.depth}; }

bool RectToBox(const Image& image, const RECT* rect, D3DBOX* box) {
  if (!rect) {
    *box = WholeBox(image);
    return true;
  }
  if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
      static_cast<UINT>(rect->right) > image.width || static_cast<UINT>(rect->bottom) > image.height) {
    return false;
  }
  if (IsCompressed(*image.info)) {
    if (rect->left % 4 || rect->top % 4) return false;
    if (rect->right % 4 && static_cast<UINT>(rect->right) != image.width) return false;
    if (rect->bottom % 4 && static_cast<UINT>(rect->bottom) != image.height) return false;
  }
  // clang-format off
  *box = {static_cast<UINT>(rect->left), static_cast<UINT>(rect->top), static_cast<UINT>(rect->right),
          static_cast<UINT>(rect->bottom), 0, 1};
  // clang-format on
  return true;
}

HRESULT LockImage(Image& image, const D3DBOX* box, DWORD flags, D3DLOCKED_BOX* out) {
  if (!out) return D3DERR_INVALIDCALL;
  if (image.locked) return D3DERR_INVALIDCALL;
  D3DBOX b = box ? *box : WholeBox(image);
  if (!image.cpu.empty()) {
    out->pBits = image.cpu.data() + BoxOffset(image, b);
    image.lockPitch = image.rowPitch;
    image.lockSlicePitch = image.slicePitch;
  } else {
    // Only the box is staged and only the box is read: a small box of a
    // large back buffer (the read-back timing test of a device's start)
    // costs the box, not the level.
    const StagedBox layout = StagedLayout(image, b);
    uint8_t* staged = StagingFor(image, layout.Bytes());
    if (!(flags & D3DLOCK_DISCARD)) {
      if (!image.HasGL()) {
        std::memset(staged, 0, layout.Bytes());  // no pixels yet
      } else if (IsWhole(image, b)) {
        ReadLevel(image, staged);  // the whole level's layout is the box's
      } else {
        ReadBox(image, b, layout, staged);
      }
    }
    out->pBits = staged;
    image.lockPitch = layout.pitch;
    image.lockSlicePitch = layout.slicePitch;
  }
  out->RowPitch = static_cast<INT>(image.lockPitch);
  out->SlicePitch = static_cast<INT>(image.lockSlicePitch);
  image.locked = true;
  image.lockFlags = flags;
  image.lockBox = b;
  return D3D_OK;
}

HRESULT UnlockImage(Image& image, bool* wrote) {
  if (!image.locked) return D3DERR_INVALIDCALL;
  bool writes = !(image.lockFlags & D3DLOCK_READONLY);
  if (writes && image.HasGL()) {
    const D3DBOX& b = image.lockBox;
    const uint8_t* first = image.cpu.empty() ? image.staging.get() : image.cpu.data() + BoxOffset(image, b);
    UploadRows(image, first, image.lockPitch, image.lockSlicePitch, b, b);
  }
  image.locked = false;
  if (wrote) *wrote = writes;
  return D3D_OK;
}

void UploadBox(const Image& image, const uint8_t* base, UINT basePitch, UINT baseSlicePitch, const D3DBOX& box,
               const D3DBOX* at) {
  if (!image.HasGL()) return;
  const uint8_t* first = base + ByteOffset(*image.info, basePitch, baseSlicePitch, box.Left, box.Top, box.Front);
  UploadRows(image, first, basePitch, baseSlicePitch, box, at ? *at : box);
}

void ReadLevel(const Image& image, uint8_t* dest) {
  if (!image.HasGL()) return;
  const FormatInfo& f = *image.info;
  BindScratch(image);
  if (IsCompressed(f)) {
    glGetCompressedTexImage(image.glTarget, image.glLevel, dest);
    return;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(image.rowPitch / f.bytesPerPixel));
  glPixelStorei(GL_PACK_IMAGE_HEIGHT, static_cast<GLint>(image.rows));
  glGetTexImage(image.glTarget, image.glLevel, f.glFormat, f.glType, dest);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
}

void AllocateLevel(const Image& image, const void* data) {
  const FormatInfo& f = *image.info;
  GLsizei w = static_cast<GLsizei>(image.width), h = static_cast<GLsizei>(image.height);
  if (IsCompressed(f)) {
    glCompressedTexImage2D(image.glTarget, image.glLevel, f.internalFormat, w, h, 0,
                           static_cast<GLsizei>(image.Bytes()), data);
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(image.rowPitch / f.bytesPerPixel));
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(image.rows));
  if (image.glTarget == GL_TEXTURE_3D) {
    glTexImage3D(GL_TEXTURE_3D, image.glLevel, static_cast<GLint>(f.internalFormat), w, h,
                 static_cast<GLsizei>(image.depth), 0, f.glFormat, f.glType, data);
  } else {
    glTexImage2D(image.glTarget, image.glLevel, static_cast<GLint>(f.internalFormat), w, h, 0, f.glFormat, f.glType,
                 data);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

GLuint CreateTextureStorage(GLenum target, Image* levels, UINT count) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0 + kScratchUnit);
  glBindTexture(target, texture);
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(count) - 1);
  glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, levels[0].info->swizzle);
  for (UINT i = 0; i < count; ++i) {
    levels[i].glTexture = texture;
    levels[i].glTarget = target;
    levels[i].glLevel = static_cast<GLint>(i);
    AllocateLevel(levels[i], levels[i].cpu.empty() ? nullptr : levels[i].cpu.data());
  }
  return texture;
}

void DeleteTextureStorage(GLuint texture) {
  if (texture) glDeleteTextures(1, &texture);
}

}  // namespace plat::d3d
