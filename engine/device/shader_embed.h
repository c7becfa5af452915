// What the program carries of its shaders: the shader archive (LZ-coded, as
// the build writes it) and the source texts of the programs its packs refer
// to. zt_shaderpack writes the source file that defines these at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt {

const uint8_t* EmbeddedShaderArchive(size_t* size);
const char* MeshVertexProgramText();
const char* MeshPixelProgramText();
const char* RgbaMixPixelProgramText();

}  // namespace zt
