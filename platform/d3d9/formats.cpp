#include "platform/d3d9/formats.h"

namespace plat::d3d {

namespace {

#define SW(r, g, b, a) \
  { r, g, b, a }

const FormatInfo kFormats[] = {
    // format, name, bpp, block, rt, depth, display, internal, format, type, swizzle
    // clang-format off
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 4, 0, true, false, true, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", 4, 0, true, false, true, GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ONE)},
    {D3DFMT_R5G6B5, "R5G6B5", 2, 0, true, false, true, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ONE)},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", 2, 0, true, false, true, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ONE)},
    {D3DFMT_A1R5G5B5, "A1R5G5B5", 2, 0, true, false, true, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", 2, 0, true, false, false, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_DXT1, "DXT1", 0, 8, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_DXT2, "DXT2", 0, 16, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_DXT3, "DXT3", 0, 16, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_DXT4, "DXT4", 0, 16, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_DXT5, "DXT5", 0, 16, false, false, false, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_A16B16G16R16, "A16B16G16R16", 8, 0, true, false, false, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_G16R16, "G16R16", 4, 0, true, false, false, GL_RG16, GL_RG, GL_UNSIGNED_SHORT,
     SW(GL_RED, GL_GREEN, GL_ONE, GL_ONE)},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", 8, 0, true, false, false, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", 16, 0, true, false, false, GL_RGBA32F, GL_RGBA, GL_FLOAT,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_R16F, "R16F", 2, 0, true, false, false, GL_R16F, GL_RED, GL_HALF_FLOAT,
     SW(GL_RED, GL_ONE, GL_ONE, GL_ONE)},
    // clang-format on
    {D3DFMT_G16R16F, "G16R16F", 4, 0, true, false, false, GL_RG16F, GL_RG, GL_HALF_FLOAT,
     SW(GL_RED, GL_GREEN, GL_ONE, GL_ONE)},
    {D3DFMT_R32F, "R32F", 4, 0, true, false, false, GL_R32F, GL_RED, GL_FLOAT, SW(GL_RED, GL_ONE, GL_ONE, GL_ONE)},
    {D3DFMT_G32R32F, "G32R32F", 8, 0, true, false, false, GL_RG32F, GL_RG, GL_FLOAT,
     SW(GL_RED, GL_GREEN, GL_ONE, GL_ONE)},
    {D3DFMT_L8, "L8", 1, 0, true, false, false, GL_R8, GL_RED, GL_UNSIGNED_BYTE, SW(GL_RED, GL_RED, GL_RED, GL_ONE)},
    // Luminance and alpha in two channels: not a render target here.
    {D3DFMT_A8L8, "A8L8", 2, 0, false, false, false, GL_RG8, GL_RG, GL_UNSIGNED_BYTE,
     SW(GL_RED, GL_RED, GL_RED, GL_GREEN)},
    {D3DFMT_L16, "L16", 2, 0, true, false, false, GL_R16, GL_RED, GL_UNSIGNED_SHORT,
     SW(GL_RED, GL_RED, GL_RED, GL_ONE)},
    {D3DFMT_D16, "D16", 2, 0, false, true, false, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_D24X8, "D24X8", 4, 0, false, true, false, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    // Stencil is not offered (the caps report none); the format is, as
    // programs choose their depth buffer among these.
    {D3DFMT_D24S8, "D24S8", 4, 0, false, true, false, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_D32, "D32", 4, 0, false, true, false, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
     SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
};

// No OpenGL storage: bytesPerPixel is that of the luma rows (YV12) or of
// the packed pairs' halves (YUY2, UYVY).
const FormatInfo kYuvFormats[] = {
    {D3DFMT_YV12, "YV12", 1, 0, false, false, false, 0, 0, 0, SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_YUY2, "YUY2", 2, 0, false, false, false, 0, 0, 0, SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
    {D3DFMT_UYVY, "UYVY", 2, 0, false, false, false, 0, 0, 0, SW(GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA)},
};

#undef SW

}  // namespace

const FormatInfo* FindYuvFormat(D3DFORMAT format) {
  for (const FormatInfo& f : kYuvFormats) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

const FormatInfo* FindFormat(D3DFORMAT format) {
  for (const FormatInfo& f : kFormats) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

UINT RowPitch(const FormatInfo& f, UINT width) {
  if (f.blockBytes) return ((width + 3) / 4 > 0 ? (width + 3) / 4 : 1) * f.blockBytes;
  // YV12: the chroma rows are half the luma pitch, itself a multiple of 8 so
  // that both stay 4-byte aligned; the packed layouts hold whole pairs.
  if (f.format == D3DFMT_YV12) return (width + 7) & ~7u;
  if (IsYuv(f)) return (((width + 1) & ~1u) * 2 + 3) & ~3u;
  return (width * f.bytesPerPixel + 3) & ~3u;
}

UINT RowCount(const FormatInfo& f, UINT height) {
  if (f.blockBytes) return (height + 3) / 4 > 0 ? (height + 3) / 4 : 1;
  // YV12: the luma rows, then the V and U planes of (height + 1) / 2 rows of
  // half the pitch each, which together fill (height + 1) / 2 full rows.
  if (f.format == D3DFMT_YV12) return height + (height + 1) / 2;
  return height;
}

void ColorToFloats(D3DCOLOR color, float out[4]) {
  out[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(color & 0xFF) / 255.0f;
  out[3] = static_cast<float>(color >> 24) / 255.0f;
}

}  // namespace plat::d3d
