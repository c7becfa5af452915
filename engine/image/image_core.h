// The images' whole state in one record, reached through ImageCore(): the
// software images' blend tables and colour formats (memimg.cpp), the decoders
// the user added and the BMP alpha check the load defaults take
// (image_load.cpp), and the soft-image handles (soft_image.cpp). Every field
// starts as zeros, so the record takes no room in the program file.
//
// The software rasteriser reads the blend tables per pixel through the names
// memimg.h gives them, bound to this record's fields; so the record is named
// here and its accessor is inline, as the device's is: reaching a table
// through it costs nothing over naming the table.
//
// Not in it: the screen-colour-bits query the graphics start installs
// (memimg.cpp), which belongs to the layer that fills it; the largest pixel
// buffer a decoder allocates (decode_util.cpp), a limit tests lower, as the
// model's is; the built-in decoder list, a constant; the BMP alpha check of
// the decode running on a thread (image_load.cpp), one per thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/base/handle.h"
#include "engine/image/base_image.h"
#include "engine/image/color_format.h"

namespace zt {

// The blend tables, filled once by InitMemImgTables.
struct MemImgBlendTables {
  int32_t signedScale[256][512];  // [p][k] = p * (k - 255) / 255 toward zero; [p][511] = 0
  int32_t scale[256][256];        // [p][x] = p * x / 255
  uint8_t lerp6[64][64][64];      // [o][m][n] = (o * m + (63 - o) * n) / 63
};

struct ImageCoreState {
  MemImgBlendTables blendTables{};       // memimg.h names them ScaleTable and so on
  std::once_flag blendTablesBuilt;       // InitMemImgTables builds them once, whoever calls first
  uint8_t blendImageTable[256]{};        // BlendImageTable: all 0 until the first BuildBlendImageTable
  ColorFormat memImgFormats[2][2][2]{};  // types 0 and 1: [type][alpha][palette]
  ColorFormat memImgBlend8Format{};      // type 2
  ColorFormat memImgSingle16Format{};    // type 3
  std::once_flag memImgFormatsBuilt;     // the first GetMemImgColorFormat builds the formats

  UserImageDecoders userDecoders{};   // tried before the built-in ones
  std::atomic<int> bmpAlphaCheck{0};  // SetBmpAlphaCheck: what the load defaults take

  HandleManager softImageHandles{};  // the soft images' handles (type 2)
  int softImagesReady = 0;           // 1 between InitSoftImageHandles and TermSoftImageHandles
};

// Defined in image_core.cpp; read it through ImageCore(), which costs
// nothing over naming the object.
extern ImageCoreState g_imageCore;
inline ImageCoreState& ImageCore() { return g_imageCore; }

}  // namespace zt
