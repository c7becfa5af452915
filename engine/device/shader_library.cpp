#include "engine/device/shader_library.h"

#include <string>

#include "engine/device/shader_embed.h"
#include "engine/device/shader_pack_layout.h"
#include "platform/d3d9/shader_code.h"

namespace zt {

namespace {

// One copy of each program for the process, built on the first ask and
// never changed after.
const std::string& MeshVertex() {
  static const std::string text = MeshVertexProgramText();
  return text;
}
const std::string& MeshPixel() {
  static const std::string text = MeshPixelProgramText();
  return text;
}
const std::string& RgbaMixPixel() {
  static const std::string text = RgbaMixPixelProgramText();
  return text;
}

bool DefaultPackSource(plat::DWORD index, bool pixel, std::string* source, int32_t variant[4], void*) {
  if (pixel) {
    if (index >= static_cast<plat::DWORD>(kDefaultPackPixelEntries)) return false;
    *source = MeshPixel();
  } else {
    if (index >= static_cast<plat::DWORD>(kDefaultPackVertexEntries) ||
        !DefaultPackVertexEntryExists(static_cast<int>(index)))
      return false;
    *source = MeshVertex();
  }
  variant[0] = static_cast<int32_t>(index);
  return true;
}

// Entry ((R x 4 + G) x 4 + B) x 4 + A: the source channel of each output.
bool RgbaMixSource(plat::DWORD index, bool pixel, std::string* source, int32_t variant[4], void*) {
  if (!pixel || index >= static_cast<plat::DWORD>(kRgbaMixPackEntries)) return false;
  *source = RgbaMixPixel();
  for (int i = 0; i < 4; ++i) variant[i] = static_cast<int32_t>((index >> (2 * (3 - i))) & 3);
  return true;
}

}  // namespace

void RegisterShaderLibraries() {
  plat::RegisterGlslLibrary(kDefaultPackLibrary, &DefaultPackSource, nullptr);
  plat::RegisterGlslLibrary(kRgbaMixPackLibrary, &RgbaMixSource, nullptr);
}

}  // namespace zt
