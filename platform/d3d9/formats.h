// Formats the Direct3D stand-in implements, with their memory layout and the
// OpenGL texture format that holds them. A format missing from the table is
// not implemented and is reported as not available.
#pragma once

#include "platform/d3d9/gl_calls.h"

#include "platform/d3d9/d3d9.h"

namespace plat::d3d {

struct FormatInfo {
  D3DFORMAT format;
  const char* name;
  UINT bytesPerPixel;  // 0 for block-compressed formats
  UINT blockBytes;     // bytes per 4x4 block of a compressed format, else 0
  bool renderTarget;   // usable as a render target (and for StretchRect, ColorFill)
  bool depth;          // a depth-stencil format
  bool displayFormat;  // usable as a back buffer
  GLenum internalFormat;
  GLenum glFormat;  // client layout for uploads and read-backs
  GLenum glType;
  GLint swizzle[4];  // what sampling returns for r, g, b, a
};

// Null for a format the stand-in does not implement.
const FormatInfo* FindFormat(D3DFORMAT format);
// The YUV layouts of off-screen plain surfaces (YV12, YUY2, UYVY): kept in
// memory only, read by StretchRect. Null for any other format.
const FormatInfo* FindYuvFormat(D3DFORMAT format);
inline bool IsYuv(const FormatInfo& f) {
  return f.format == D3DFMT_YV12 || f.format == D3DFMT_YUY2 || f.format == D3DFMT_UYVY;
}

// Bytes of one row of the level (rounded up to four bytes for plain formats,
// whole blocks for compressed ones) and the number of such rows.
UINT RowPitch(const FormatInfo& f, UINT width);
UINT RowCount(const FormatInfo& f, UINT height);
inline bool IsCompressed(const FormatInfo& f) { return f.blockBytes != 0; }

// Colour of a D3DCOLOR as four floats (red, green, blue, alpha).
void ColorToFloats(D3DCOLOR color, float out[4]);

}  // namespace plat::d3d
