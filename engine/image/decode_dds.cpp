// DirectDraw surface files: uncompressed layouts and DXT1 to DXT5 blocks,
// with their mip-map levels.
#include <algorithm>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/image/decode_util.h"
#include "engine/image/image_decoders.h"

namespace zt {

namespace {

constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;
constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
// More levels than any image of the largest accepted size can have.
constexpr uint32_t kMaxMipLevels = 32;

// Direct3D format numbers a DDS header can carry in its FourCC field.
struct D3dFormatLayout {
  uint32_t code;
  int bits;
  uint32_t red, green, blue, alpha;
};
constexpr D3dFormatLayout kD3dFormats[] = {
    // clang-format off
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},                    // D3DFMT_R8G8B8
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},           // D3DFMT_A8R8G8B8
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},                    // D3DFMT_X8R8G8B8
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},                       // D3DFMT_R5G6B5
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},                       // D3DFMT_X1R5G5B5
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},                  // D3DFMT_A1R5G5B5
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},                     // D3DFMT_A4R4G4B4
    {27, 8, 0xE0, 0x1C, 0x3, 0},                            // D3DFMT_R3G3B2
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},                      // D3DFMT_A8R3G3B2
    {30, 16, 0xF00, 0xF0, 0xF, 0},                          // D3DFMT_X4R4G4B4
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},       // D3DFMT_A2B10G10R10
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},           // D3DFMT_A8B8G8R8
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},                    // D3DFMT_X8B8G8R8
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},       // D3DFMT_A2R10G10B10
    // clang-format on
};

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

}  // namespace

int DecodeDdsImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image) {
  ImageStream in{functions, stream};
  uint8_t magic[4];
  if (!in.Read(magic, 4) || magic[0] != 'D' || magic[1] != 'D' || magic[2] != 'S') return -1;
  uint8_t h[124];
  if (!in.Read(h, sizeof h)) return -1;
  const uint32_t flags = ReadLE32(h + 4);
  const uint32_t height = ReadLE32(h + 8);
  const uint32_t width = ReadLE32(h + 12);
  const uint32_t headerPitch = ReadLE32(h + 16);
  const uint32_t mipCount = ReadLE32(h + 24);
  const uint32_t pfFlags = ReadLE32(h + 76);
  const uint32_t fourCC = ReadLE32(h + 80);
  const uint32_t rgbBits = ReadLE32(h + 84);
  const uint32_t caps = ReadLE32(h + 104);

  ColorFormat& f = image->format;
  bool found = false;
  if (pfFlags == DDPF_FOURCC) {
    for (const D3dFormatLayout& d : kD3dFormats) {
      if (d.code == fourCC) {
        BuildColorFormat(&f, d.bits, d.red, d.green, d.blue, d.alpha);
        found = true;
      }
    }
  }
  if (!found && (pfFlags & DDPF_FOURCC)) {
    int kind = 0;
    if (fourCC == FourCC('D', 'X', 'T', '1')) kind = kColorBlockDxt1;
    if (fourCC == FourCC('D', 'X', 'T', '2')) kind = kColorBlockDxt2;
    if (fourCC == FourCC('D', 'X', 'T', '3')) kind = kColorBlockDxt3;
    if (fourCC == FourCC('D', 'X', 'T', '4')) kind = kColorBlockDxt4;
    if (fourCC == FourCC('D', 'X', 'T', '5')) kind = kColorBlockDxt5;
    if (kind == 0) return -1;
    std::memset(&f, 0, sizeof f);
    InitColorFormatARGB8(&f);
    f.blockKind = static_cast<uint8_t>(kind);
    f.bitsPerPixel = kind == kColorBlockDxt1 ? 4 : 8;
    found = true;
  }
  if (!found) {
    if (!(pfFlags & DDPF_RGB)) return -1;
    if (rgbBits != 8 && rgbBits != 16 && rgbBits != 24 && rgbBits != 32) {
      LogImageError("DDS: 対応していないビット数です(%u)\n", rgbBits);
      return -1;
    }
    const uint32_t masks[4] = {ReadLE32(h + 88), ReadLE32(h + 92), ReadLE32(h + 96), ReadLE32(h + 100)};
    // Each mask is one run of bits inside the pixel, and no two overlap.
    uint32_t seen = 0;
    for (uint32_t mask : masks) {
      uint8_t shift, width;
      GetColorMaskShiftWidth(mask, &shift, &width);
      const uint64_t run = width == 0 ? 0 : ((uint64_t{1} << width) - 1) << shift;
      if (run != mask || (mask & seen) != 0 || (rgbBits < 32 && (mask >> rgbBits) != 0)) {
        LogImageError("DDS: ビットマスクが不正です\n");
        return -1;
      }
      seen |= mask;
    }
    BuildColorFormat(&f, static_cast<int>(rgbBits), masks[0], masks[1], masks[2], masks[3]);
  }

  if (f.blockKind == kColorBlockPlain && f.bytesPerPixel == 1) {
    // One byte a pixel is read as a palette index everywhere: the palette
    // holds the colour each byte value stands for (R3G3B2 and the like).
    for (int i = 0; i < 256; ++i) {
      int r, g, b, a;
      UnpackColorFormatPixel(&f, static_cast<uint32_t>(i), &r, &g, &b, &a);
      f.palette[i] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r),
                      static_cast<uint8_t>(f.alphaWidth ? a : 0)};
    }
  }

  if (width == 0 || height == 0 || width > static_cast<uint32_t>(kMaxImageSide) ||
      height > static_cast<uint32_t>(kMaxImageSide)) {
    LogImageError("DDS: 画像のサイズが不正です(%u x %u)\n", width, height);
    return -1;
  }
  int32_t mipMaps = 0;
  if ((flags & DDSD_MIPMAPCOUNT) && (caps & DDSCAPS_COMPLEX) && (caps & DDSCAPS_MIPMAP)) {
    if (mipCount > kMaxMipLevels) {
      LogImageError("DDS: ミップマップの数が不正です(%u)\n", mipCount);
      return -1;
    }
    mipMaps = static_cast<int32_t>(mipCount);
  }

  uint64_t levelZero;
  uint64_t pitch = 0;
  if (f.blockKind != kColorBlockPlain) {
    // Whole blocks only: a side that is not a multiple of 4 would leave
    // pixels without data.
    if (width % 4 != 0 || height % 4 != 0) {
      LogImageError("DDS: DXT 画像のサイズが 4 の倍数ではありません(%u x %u)\n", width, height);
      return -1;
    }
    levelZero = CalcMipLevelSize(f.blockKind, 0, width, height, 0);
    if (!ImageSizeAllowed(width, height, static_cast<int64_t>(width) * 4)) {
      LogImageError("DDS: 画像が大きすぎます\n");
      return -1;
    }
  } else {
    uint64_t rowBytes = static_cast<uint64_t>(f.bytesPerPixel) * width;
    pitch = (flags & DDSD_PITCH) ? headerPitch : rowBytes;
    if (pitch < rowBytes || !ImageSizeAllowed(width, height, static_cast<int64_t>(pitch))) {
      LogImageError("DDS: 行のバイト数が不正です(%llu)\n", static_cast<unsigned long long>(pitch));
      return -1;
    }
    levelZero = pitch * height;
  }
  // Every further level is sized from its own sides: a chain whose sides
  // are not powers of two, or not equal, is not a chain of quarters.
  const uint64_t dataBytes = CalcImageDataSize(f.blockKind, f.bytesPerPixel, width, height, levelZero, mipMaps);
  if (dataBytes > GetMaxImageBytes() * 2 || static_cast<uint64_t>(std::max<int64_t>(in.Remaining(), 0)) < dataBytes) {
    LogImageError("DDS: ピクセルデータが足りません\n");
    return -1;
  }
  auto* pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(dataBytes)));
  if (!pixels) return -1;
  if (!in.Read(pixels, static_cast<size_t>(dataBytes))) {
    MemFree(pixels);
    LogImageError("DDS: ピクセルデータが足りません\n");
    return -1;
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->pitch = static_cast<int32_t>(pitch);
  image->pixels = pixels;
  image->mipMapCount = mipMaps;
  return 0;
}

}  // namespace zt
