// Direct3D format codes as the engine describes and names them.
#pragma once

#include "engine/image/color_format.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

// The ColorFormat of a Direct3D format (built once, on first use); null for
// a format the engine has no description of (DXT blocks, depth formats).
const ColorFormat* GetD3DFormatColorFormat(plat::D3DFORMAT format);
// "D3DFMT_" and the short name; "D3DFMT_UNKNOWN" for 0 and unnamed codes.
const char* D3DFormatName(plat::D3DFORMAT format);

}  // namespace zt
