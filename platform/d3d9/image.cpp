// Levels of textures and surfaces: layout, locks, and copies between memory
// and OpenGL. Rows are stored top row first in memory and in OpenGL alike.
#include <cstring>

#include "platform/d3d9/internal.h"

namespace plat::d3d {

namespace {

size_t OffsetOf(const Image& image, UINT left, UINT top, UINT front) {
  size_t offset = static_cast<size_t>(front) * image.slicePitch;
  if (IsCompressed(*image.info)) {
    return offset + static_cast<size_t>(top / 4) * image.rowPitch +
           static_cast<size_t>(left / 4) * image.info->blockBytes;
  }
  return offset + static_cast<size_t>(top) * image.rowPitch + static_cast<size_t>(left) * image.info->bytesPerPixel;
}

void BindScratch(const Image& image) {
  glActiveTexture(GL_TEXTURE0 + kScratchUnit);
  glBindTexture(image.glTarget, image.glTexture);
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
  uint8_t* base;
  if (!image.cpu.empty()) {
    base = image.cpu.data();
  } else {
    image.staging.resize(image.Bytes());
    if (!(flags & D3DLOCK_DISCARD) && image.HasGL()) ReadLevel(image, image.staging.data());
    base = image.staging.data();
  }
  out->pBits = base + OffsetOf(image, b.Left, b.Top, b.Front);
  out->RowPitch = static_cast<INT>(image.rowPitch);
  out->SlicePitch = static_cast<INT>(image.slicePitch);
  image.locked = true;
  image.lockFlags = flags;
  image.lockBox = b;
  return D3D_OK;
}

HRESULT UnlockImage(Image& image, bool* wrote) {
  if (!image.locked) return D3DERR_INVALIDCALL;
  bool writes = !(image.lockFlags & D3DLOCK_READONLY);
  if (writes && image.HasGL()) {
    const uint8_t* base = image.cpu.empty() ? image.staging.data() : image.cpu.data();
    UploadBox(image, base, image.rowPitch, image.slicePitch, image.lockBox);
  }
  image.locked = false;
  image.staging.clear();
  if (wrote) *wrote = writes;
  return D3D_OK;
}

void UploadBox(const Image& image, const uint8_t* base, UINT basePitch, UINT baseSlicePitch, const D3DBOX& box,
               const D3DBOX* at) {
  if (!image.HasGL()) return;
  const FormatInfo& f = *image.info;
  UINT w = box.Right - box.Left, h = box.Bottom - box.Top, d = box.Back - box.Front;
  D3DBOX dest = at ? *at : box;
  BindScratch(image);
  if (IsCompressed(f)) {
    UINT blocksWide = (w + 3) / 4, blocksHigh = (h + 3) / 4;
    UINT packedPitch = blocksWide * f.blockBytes;
    std::vector<uint8_t> packed(static_cast<size_t>(packedPitch) * blocksHigh);
    const uint8_t* src =
        base + static_cast<size_t>(box.Top / 4) * basePitch + static_cast<size_t>(box.Left / 4) * f.blockBytes;
    for (UINT row = 0; row < blocksHigh; ++row) {
      std::memcpy(packed.data() + static_cast<size_t>(row) * packedPitch, src + static_cast<size_t>(row) * basePitch,
                  packedPitch);
    }
    glCompressedTexSubImage2D(image.glTarget, image.glLevel, static_cast<GLint>(dest.Left),
                              static_cast<GLint>(dest.Top), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                              f.internalFormat, static_cast<GLsizei>(packed.size()), packed.data());
    return;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(basePitch / f.bytesPerPixel));
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(basePitch ? baseSlicePitch / basePitch : 0));
  const uint8_t* src = base + static_cast<size_t>(box.Front) * baseSlicePitch +
                       static_cast<size_t>(box.Top) * basePitch + static_cast<size_t>(box.Left) * f.bytesPerPixel;
  if (image.glTarget == GL_TEXTURE_3D) {
    glTexSubImage3D(GL_TEXTURE_3D, image.glLevel, static_cast<GLint>(dest.Left), static_cast<GLint>(dest.Top),
                    static_cast<GLint>(dest.Front), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                    static_cast<GLsizei>(d), f.glFormat, f.glType, src);
  } else {
    glTexSubImage2D(image.glTarget, image.glLevel, static_cast<GLint>(dest.Left), static_cast<GLint>(dest.Top),
                    static_cast<GLsizei>(w), static_cast<GLsizei>(h), f.glFormat, f.glType, src);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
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
