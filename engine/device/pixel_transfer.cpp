#include "engine/device/pixel_transfer.h"

#include <algorithm>
#include <cstring>

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/graph_image.h"
#include "engine/device/graphics_system.h"
#include "engine/device/marshal.h"
#include "engine/device/memory_texture.h"
#include "engine/device/restore_data.h"
#include "engine/device/vertex_batch.h"
#include "engine/image/pixel_access.h"
#include "engine/math/rect.h"
#include "engine/raster/shapes.h"
#include "engine/window/message_loop.h"

namespace zt {

namespace {

using plat::RECT;

// The dither mode of texture conversion; nothing in this engine sets it.
constexpr int kTextureDitherMode = kDitherNone;

constexpr char kDxtRefused[] = "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

ImageRect ToImageRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

RECT Intersect(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Shift(const RECT& r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// A rectangle of level 0 on level i: each edge shifted right by i bits, an
// empty side widened to one pixel.
RECT OnLevel(const RECT& r, int level) {
  RECT out{r.left >> level, r.top >> level, r.right >> level, r.bottom >> level};
  if (out.right == out.left) out.right += 1;
  if (out.bottom == out.top) out.bottom += 1;
  return out;
}

// The conversion of every transfer: no mirror, no colour-off, no key skip,
// no palette remap; the transparent colour becomes alpha when asked for, the
// texture has alpha and no alpha image decides instead.
struct Conversion {
  const ColorFormat* format;  // the destination's
  int transparentToAlpha;
  uint32_t transparentColor;
  int alphaFromRed;
};

Conversion MakeConversion(const ColorFormat* format, const GraphImage* image, const BASEIMAGE* alpha,
                          int useTransparentColor, int alphaFromRed) {
  return {format, useTransparentColor && format->alphaWidth != 0 && !alpha ? 1 : 0, image->TransparentColor,
          alphaFromRed};
}

void Convert(const Conversion& c, void* dest, int32_t destPitch, const BASEIMAGE* color, const BASEIMAGE* alpha,
             const RECT& source) {
  ImageRect rect = ToImageRect(source);
  BlitColorConvert(dest, destPitch, c.format, color->pixels, color->pitch, &color->format,
                   alpha ? alpha->pixels : nullptr, alpha ? alpha->pitch : 0, alpha ? &alpha->format : nullptr, 0, 0,
                   &rect, 0, c.transparentToAlpha, c.transparentColor, kTextureDitherMode, 0, c.alphaFromRed, 0, 0);
}

// One level of an image as a BASEIMAGE of its own; false when the image
// holds no such level.
bool LevelView(const BASEIMAGE* image, int level, BASEIMAGE* out) {
  BaseImageLevel l{};
  if (GetBaseImageLevel(image, level, &l) < 0) return false;
  *out = *image;
  out->width = l.width;
  out->height = l.height;
  out->pitch = l.pitch;
  out->pixels = l.pixels;
  out->mipMapCount = 0;
  return true;
}

int SourceLevels(const BASEIMAGE* image) { return image->mipMapCount < 2 ? 1 : image->mipMapCount; }

// Block data goes into a texture of its own DXT format as it is, when the
// lock starts at the texture's origin on a block boundary of the source and
// takes in everything of the image this texture holds. The lock is then
// widened to whole blocks: a row of blocks has no room for a repeated edge.
bool CopiesBlocks(const BASEIMAGE* color, const ColorFormat* textureFormat, const RECT& lock, const RECT& source,
                  int usedWidth, int usedHeight) {
  return color->format.blockKind != kColorBlockPlain && color->format.blockKind == textureFormat->blockKind &&
         lock.left == 0 && lock.top == 0 && lock.right >= usedWidth && lock.bottom >= usedHeight &&
         source.left % 4 == 0 && source.top % 4 == 0;
}

// Copies the blocks of the source rectangle of one level into a locked
// level, as many as both hold.
void CopyBlocks(const BASEIMAGE* color, int level, const RECT& source, const plat::D3DLOCKED_RECT& locked,
                int levelWidth, int levelHeight) {
  BaseImageLevel l{};
  if (GetBaseImageLevel(color, level, &l) < 0) return;
  const int blockBytes = color->format.blockKind == kColorBlockDxt1 ? 8 : 16;
  const RECT r = level == 0 ? source : OnLevel(source, level);
  const int sourceColumns = (l.width + 3) / 4, sourceRows = (l.height + 3) / 4;
  const int firstColumn = r.left / 4, firstRow = r.top / 4;
  const int columns = std::min({(RectWidth(r) + 3) / 4, sourceColumns - firstColumn, (levelWidth + 3) / 4});
  const int rows = std::min({(RectHeight(r) + 3) / 4, sourceRows - firstRow, (levelHeight + 3) / 4});
  if (columns <= 0 || rows <= 0) return;
  for (int row = 0; row < rows; ++row) {
    std::memcpy(
        static_cast<uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(row) * locked.Pitch,
        l.pixels + static_cast<ptrdiff_t>(firstRow + row) * l.pitch + static_cast<ptrdiff_t>(firstColumn) * blockBytes,
        static_cast<size_t>(columns) * blockBytes);
  }
}

// The extra column and row beyond an image that does not fill its texture
// repeat the image's last column and row.
void ReplicateEdges(const plat::D3DLOCKED_RECT& locked, int width, int height, int bytesPerPixel, bool column,
                    bool row) {
  auto* base = static_cast<uint8_t*>(locked.pBits);
  auto at = [&](int x, int y) {
    return base + static_cast<ptrdiff_t>(y) * locked.Pitch + static_cast<ptrdiff_t>(x) * bytesPerPixel;
  };
  if (row) std::memcpy(at(0, height), at(0, height - 1), static_cast<size_t>(width) * bytesPerPixel);
  if (!column || (bytesPerPixel != 2 && bytesPerPixel != 4)) return;
  for (int y = 0; y < height; ++y) StorePixel(at(width, y), bytesPerPixel, LoadPixel(at(width - 1, y), bytesPerPixel));
  if (row) StorePixel(at(width, height), bytesPerPixel, LoadPixel(at(width - 1, height - 1), bytesPerPixel));
}

// A DXT source that the target cannot take as it is becomes plain A8R8G8B8
// pixels of its first level; the caller's pixels are left alone.
bool DecodeBlocksInto(BASEIMAGE* image) {
  BaseImageLevel l{};
  if (GetBaseImageLevel(image, 0, &l) < 0) return false;
  void* blocks = MemAlloc(l.bytes);
  if (!blocks) return false;
  std::memcpy(blocks, l.pixels, l.bytes);
  image->pixels = blocks;
  image->mipMapCount = 0;
  if (DecodeDxtBaseImage(image) == 0) return true;
  MemFree(blocks);
  image->pixels = nullptr;
  return false;
}

// The palette index whose colour is the image's transparent colour, packed
// as the software image stores colours; 0 when no entry has it.
uint32_t PaletteTransparentIndex(const MemImgBase* base, uint32_t rgb) {
  const bool wide = base->colorType == kMemImgX8R8G8B8;
  uint32_t packed = PackColorFormatPixel(GetMemImgColorFormat(base->colorType, 0, 0), (rgb >> 16) & 0xFF,
                                         (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t entry = wide ? LoadPixel32(base->palette + i * 4) & 0xFFFFFF : LoadPixel16(base->palette + i * 2);
    if (entry == (wide ? packed & 0xFFFFFF : packed & 0xFFFF)) return i;
  }
  return 0;
}

// The screen's colour of red, green and blue, as software drawing takes it.
uint32_t SoftwareScreenColor(int red, int green, int blue) {
  const ColorFormat* f = GetMemImgColorFormat(GetScreenColorBits() == 16 ? kMemImgR5G6B5 : kMemImgX8R8G8B8, 0, 0);
  auto channel = [](int value, int width, int shift) {
    return width ? static_cast<uint32_t>(value >> (8 - width)) << shift : 0u;
  };
  return channel(red, f->redWidth, f->redShift) | channel(green, f->greenWidth, f->greenShift) |
         channel(blue, f->blueWidth, f->blueShift) | f->unusedMask;
}

// A staging texture for the piece. While every texture of its description
// is lent out the transfer waits for one to come back: the main thread
// keeps its window alive meanwhile, a loading thread only sleeps, since
// message processing belongs to the main thread. A texture that cannot be
// made at all ends the wait.
int AcquireStaging(const GraphImagePiece* piece, const GraphImage* image, int fromLoadingThread) {
  for (;;) {
    int slot = AcquireMemoryTextureForPiece(piece, fromLoadingThread, image);
    if (slot >= 0 || slot == kMemoryTextureNotMade) return slot;
    if (!fromLoadingThread && ProcessWindowMessagesUnlocked() != 0) return -1;
    plat::Sleep(1);
  }
}

// What one transfer holds until it ends.
struct TransferState {
  BASEIMAGE color{};
  BASEIMAGE alpha{};
  const BASEIMAGE* alphaSource = nullptr;
  bool colorDecoded = false, alphaDecoded = false;
  plat::IDirect3DSurface9* offscreen = nullptr;
  int slot = -1;
  int fromLoadingThread = 0;

  ~TransferState() {
    if (colorDecoded) MemFree(color.pixels);
    if (alphaDecoded) MemFree(alpha.pixels);
    if (offscreen) ReleaseD3DObject(offscreen, fromLoadingThread);
    if (slot >= 0) ReleaseMemoryTexture(slot, fromLoadingThread);
  }
};

int TransferToMemImg(TransferState& t, GraphRecord* record, RECT source, int destX, int destY, int imageCoordinates,
                     int useTransparentColor) {
  GraphImage* image = record->Image;
  const RECT area =
      imageCoordinates ? RECT{0, 0, image->Width, image->Height} : RECT{0, 0, record->Width, record->Height};
  const RECT dest = Intersect(RECT{destX, destY, destX + RectWidth(source), destY + RectHeight(source)}, area);
  if (Empty(dest)) return -1;
  source = Shift(dest, source.left - destX, source.top - destY);
  const int x = dest.left + (imageCoordinates ? 0 : record->ImageX);
  const int y = dest.top + (imageCoordinates ? 0 : record->ImageY);
  TransferBaseImageToMemImg(&t.color, t.alphaSource, &image->SoftImage, source.left, source.top, RectWidth(source),
                            RectHeight(source), x, y, useTransparentColor);
  MemImgBase* base = image->SoftImage.base;
  if (base->paletteFlag) base->transparentColor = PaletteTransparentIndex(base, image->TransparentColor);
  return 0;
}

// One place the transfer writes: a rectangle in the transfer's destination
// coordinates and where it begins in the piece's texture.
struct Target {
  GraphImagePiece* piece;
  RECT area;
  int textureX, textureY;
};

int TransferToPiece(TransferState& t, const GraphImage* image, const Target& target, const RECT& dest,
                    const RECT& source, const ColorFormat* textureFormat, int alphaFromRed, int useTransparentColor,
                    int imageCoordinates) {
  const int flag = t.fromLoadingThread;
  const RECT part = Intersect(dest, target.area);
  if (Empty(part)) return 0;
  GraphImagePiece* piece = target.piece;
  const RECT sub = Shift(part, source.left - dest.left, source.top - dest.top);
  const int x = part.left - target.area.left + target.textureX;
  const int y = part.top - target.area.top + target.textureY;

  if (image->Flags[kImageDrawable]) {
    const RECT inSurface = Shift(part, -dest.left, -dest.top);
    const plat::POINT at{x, y};
    plat::HRESULT hr = UpdateD3DSurface(t.offscreen, &inSurface, piece->Surface, &at, flag);
    if (imageCoordinates) {
      if (piece->RenderTarget) UpdateD3DSurface(t.offscreen, &inSurface, piece->RenderTarget, &at, flag);
    } else if (plat::FAILED(hr)) {
      WriteLog("描画可能テクスチャへの画像の転送に失敗しました\n");
      return -1;
    }
    return 0;
  }

  plat::IDirect3DTexture9* texture = piece->Texture;
  if (!image->Flags[kImageManaged] || DeviceCore().d3d.DeviceEx) {
    t.slot = AcquireStaging(piece, image, flag);
    if (t.slot < 0) return -1;
    texture = DeviceCore().memoryTextures.Slots[t.slot].Texture;
  }
  const RECT lock{x, y, x + RectWidth(part), y + RectHeight(part)};
  auto transfer = image->MipLevels > 1 ? &TransferToTextureMipLevels : &TransferToTextureLevel;
  if (transfer(piece->UsedWidth, &lock, image, &sub, texture, piece->TextureWidth, piece->TextureHeight,
               piece->UsedHeight, &t.color, t.alphaSource, textureFormat, alphaFromRed, useTransparentColor, flag) < 0)
    return -1;
  if (t.slot >= 0) {
    UpdateD3DTexture(texture, piece->Texture, flag);
    ReleaseMemoryTexture(t.slot, flag);
    t.slot = -1;
  }
  return 0;
}

int TransferToTextures(TransferState& t, GraphRecord* record, const RECT& source, int destX, int destY,
                       int alphaFromRed, int useTransparentColor, int imageCoordinates) {
  const int flag = t.fromLoadingThread;
  GraphImage* image = record->Image;
  if (!DeviceCore().d3d.Device) return -1;
  const plat::D3DFORMAT d3dFormat = DeviceCore().formats.Formats[image->FormatIndex];
  const ColorFormat* textureFormat = GetTextureColorFormat(d3dFormat);
  if (!textureFormat) return -1;

  // A drawable image is converted once, into one surface that every piece
  // copies its part from.
  if (image->Flags[kImageDrawable]) {
    if (plat::FAILED(CreateD3DOffscreenSurface(static_cast<plat::UINT>(RectWidth(source)),
                                               static_cast<plat::UINT>(RectHeight(source)), d3dFormat,
                                               plat::D3DPOOL_SYSTEMMEM, &t.offscreen, nullptr, flag))) {
      t.offscreen = nullptr;
      WriteLog("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
      return -1;
    }
    plat::D3DLOCKED_RECT locked{};
    if (plat::FAILED(LockD3DSurface(t.offscreen, &locked, nullptr, plat::D3DLOCK_NOSYSLOCK, flag))) return -1;
    Convert(MakeConversion(textureFormat, image, t.alphaSource, useTransparentColor, alphaFromRed), locked.pBits,
            locked.Pitch, &t.color, t.alphaSource, source);
    UnlockD3DSurface(t.offscreen, flag);
  }

  const RECT dest{destX, destY, destX + RectWidth(source), destY + RectHeight(source)};
  if (imageCoordinates) {
    for (int i = 0; i < image->PieceCount; ++i) {
      GraphImagePiece& p = image->Pieces[i];
      Target target{&p, {p.X, p.Y, p.X + p.UsedWidth, p.Y + p.UsedHeight}, 0, 0};
      if (TransferToPiece(t, image, target, dest, source, textureFormat, alphaFromRed, useTransparentColor, 1) < 0)
        return -1;
    }
    return 0;
  }
  GraphPieceView* views = GraphViews(record);
  for (int i = 0; i < record->ViewCount; ++i) {
    const GraphPieceView& v = views[i];
    Target target{v.Piece, {v.DestX, v.DestY, v.DestX + v.Width, v.DestY + v.Height}, v.TextureX, v.TextureY};
    if (TransferToPiece(t, image, target, dest, source, textureFormat, alphaFromRed, useTransparentColor, 0) < 0)
      return -1;
  }
  return 0;
}

bool InsideImage(const RECT& r, const BASEIMAGE* image) {
  return r.left >= 0 && r.top >= 0 && r.right <= image->width && r.bottom <= image->height;
}

}  // namespace

int TransferBaseImageToTextures(const BASEIMAGE* color, int /*ignoredWord*/, int graph, const ColorFormat* bitmapFormat,
                                plat::HBITMAP colorBitmap, plat::HBITMAP alphaBitmap, const RECT* sourceRect, int destX,
                                int destY, int bitmapSource, const BASEIMAGE* alpha, int alphaFromRed,
                                int useTransparentColor, int imageCoordinates, int fromLoadingThread) {
  if (!DeviceCore().graphics.Initialised) return -1;
  GraphRecord* record = GetGraphRecord(graph, fromLoadingThread ? 1 : 0);
  if (!record || !record->Image) return -1;
  // The batch is drawn by the thread that owns the device.
  if (!fromLoadingThread) FlushVertexBatch(0);

  TransferState t;
  t.fromLoadingThread = fromLoadingThread;
  if (bitmapSource) {
    if (ViewBitmapAsBaseImage(colorBitmap, bitmapFormat, &t.color) < 0) return -1;
    if (alphaBitmap) {
      if (ViewBitmapAsBaseImage(alphaBitmap, bitmapFormat, &t.alpha) < 0) return -1;
      t.alphaSource = &t.alpha;
    }
  } else {
    if (!color) return -1;
    t.color = *color;
    if (alpha) {
      t.alpha = *alpha;
      t.alphaSource = &t.alpha;
    }
  }
  const RECT source = sourceRect ? *sourceRect : RECT{0, 0, t.color.width, t.color.height};
  if (RectWidth(source) < 1 || RectHeight(source) < 1) return 0;
  // The rectangle is read from both images: it must lie inside them.
  if (!t.color.pixels || !InsideImage(source, &t.color) ||
      (t.alphaSource && (!t.alpha.pixels || !InsideImage(source, &t.alpha))))
    return -1;

  GraphImage* image = record->Image;
  const bool textures = image->Flags[kImageInTextures] != 0;
  // Block data stays as it is only for a texture of its own DXT format.
  const ColorFormat* textureFormat =
      textures ? GetTextureColorFormat(DeviceCore().formats.Formats[image->FormatIndex]) : nullptr;
  const int textureKind = textureFormat ? textureFormat->blockKind : 0;
  auto keepsBlocks = [&](const BASEIMAGE& b) { return b.format.blockKind == textureKind; };
  if (t.color.format.blockKind != kColorBlockPlain && !keepsBlocks(t.color)) {
    if (!DecodeBlocksInto(&t.color)) {
      WriteLog("標準イメージ用のメモリ確保に失敗しました\n");
      return -1;
    }
    t.colorDecoded = true;
  }
  if (t.alphaSource && t.alpha.format.blockKind != kColorBlockPlain && !keepsBlocks(t.alpha)) {
    if (!DecodeBlocksInto(&t.alpha)) {
      WriteLog("標準イメージ用のメモリ確保に失敗しました\n");
      return -1;
    }
    t.alphaDecoded = true;
  }

  if (!textures) return TransferToMemImg(t, record, source, destX, destY, imageCoordinates, useTransparentColor);
  return TransferToTextures(t, record, source, destX, destY, alphaFromRed, useTransparentColor, imageCoordinates);
}

int TransferToTextureLevel(int usedWidth, const RECT* lockRect, const GraphImage* image, const RECT* sourceRect,
                           plat::IDirect3DTexture9* texture, int textureWidth, int textureHeight, int usedHeight,
                           const BASEIMAGE* color, const BASEIMAGE* alpha, const ColorFormat* textureFormat,
                           int alphaFromRed, int useTransparentColor, int fromLoadingThread) {
  RECT lock = *lockRect;
  plat::D3DLOCKED_RECT locked{};
  if (textureFormat->blockKind != kColorBlockPlain) {
    if (!CopiesBlocks(color, textureFormat, lock, *sourceRect, usedWidth, usedHeight)) {
      WriteLog(kDxtRefused);
      return 0;
    }
    if (plat::FAILED(LockD3DTexture(texture, 0, &locked, nullptr, 0, fromLoadingThread))) {
      WriteLog("テクスチャのロックに失敗しました\n");
      return -1;
    }
    CopyBlocks(color, 0, *sourceRect, locked, textureWidth, textureHeight);
    UnlockD3DTexture(texture, 0, fromLoadingThread);
    return 0;
  }
  const bool extraColumn = usedWidth < textureWidth && lock.right == usedWidth;
  const bool extraRow = usedHeight < textureHeight && lock.bottom == usedHeight;
  if (extraColumn) lock.right += 1;
  if (extraRow) lock.bottom += 1;
  if (plat::FAILED(LockD3DTexture(texture, 0, &locked, &lock, 0, fromLoadingThread))) {
    WriteLog("テクスチャのロックに失敗しました\n");
    return -1;
  }
  Convert(MakeConversion(textureFormat, image, alpha, useTransparentColor, alphaFromRed), locked.pBits, locked.Pitch,
          color, alpha, *sourceRect);
  ReplicateEdges(locked, RectWidth(*sourceRect), RectHeight(*sourceRect), textureFormat->bytesPerPixel, extraColumn,
                 extraRow);
  UnlockD3DTexture(texture, 0, fromLoadingThread);
  return 0;
}

int TransferToTextureMipLevels(int usedWidth, const RECT* lockRect, const GraphImage* image, const RECT* sourceRect,
                               plat::IDirect3DTexture9* texture, int textureWidth, int textureHeight, int usedHeight,
                               const BASEIMAGE* color, const BASEIMAGE* alpha, const ColorFormat* textureFormat,
                               int alphaFromRed, int useTransparentColor, int fromLoadingThread) {
  const int levels = image->MipLevels;
  const int flag = fromLoadingThread;
  const RECT& source = *sourceRect;
  auto lockLevel = [&](int level, const RECT* rect, plat::D3DLOCKED_RECT* locked) {
    if (plat::SUCCEEDED(LockD3DTexture(texture, static_cast<plat::UINT>(level), locked, rect, 0, flag))) return true;
    WriteLog("ミップマップテクスチャのロックに失敗しました\n");
    return false;
  };

  if (textureFormat->blockKind != kColorBlockPlain) {
    if (SourceLevels(color) < levels || !CopiesBlocks(color, textureFormat, *lockRect, source, usedWidth, usedHeight)) {
      WriteLog(kDxtRefused);
      return 0;
    }
    for (int i = 0; i < levels; ++i) {
      plat::D3DLOCKED_RECT locked{};
      if (!lockLevel(i, nullptr, &locked)) return -1;
      CopyBlocks(color, i, source, locked, std::max(textureWidth >> i, 1), std::max(textureHeight >> i, 1));
      UnlockD3DTexture(texture, static_cast<plat::UINT>(i), flag);
    }
    return 0;
  }

  const Conversion conversion = MakeConversion(textureFormat, image, alpha, useTransparentColor, alphaFromRed);
  if (SourceLevels(color) >= levels) {
    // The source's own levels, converted (their layout may differ from the
    // texture's) and cut to what both the level and the lock hold.
    for (int i = 0; i < levels; ++i) {
      BASEIMAGE colorLevel, alphaLevel;
      if (!LevelView(color, i, &colorLevel)) return -1;
      const BASEIMAGE* alphaOnLevel = alpha && LevelView(alpha, i, &alphaLevel) ? &alphaLevel : nullptr;
      const RECT lock = OnLevel(*lockRect, i);
      RECT from = Intersect(OnLevel(source, i), RECT{0, 0, colorLevel.width, colorLevel.height});
      from.right = std::min(from.right, from.left + RectWidth(lock));
      from.bottom = std::min(from.bottom, from.top + RectHeight(lock));
      if (alphaOnLevel) from = Intersect(from, RECT{0, 0, alphaOnLevel->width, alphaOnLevel->height});
      plat::D3DLOCKED_RECT locked{};
      if (!lockLevel(i, &lock, &locked)) return -1;
      if (!Empty(from)) Convert(conversion, locked.pBits, locked.Pitch, &colorLevel, alphaOnLevel, from);
      UnlockD3DTexture(texture, static_cast<plat::UINT>(i), flag);
    }
    return 0;
  }

  // Levels made here: level 0 converted into one half of a work buffer, each
  // further level the 2 x 2 box halving of the one before into the other.
  int w = 1, h = 1;
  while (w < RectWidth(source)) w *= 2;
  while (h < RectHeight(source)) h *= 2;
  const int bytes = textureFormat->bytesPerPixel;
  const int32_t pitch = w * bytes;
  const uint64_t half = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(h);
  auto* buffer = half * 2 <= 0xFFFFFFFFu ? static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(half * 2))) : nullptr;
  if (!buffer) {
    WriteLog("テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  uint8_t* current = buffer;
  uint8_t* next = buffer + half;
  Convert(conversion, current, pitch, color, alpha, source);
  int result = 0;
  for (int i = 0; i < levels; ++i) {
    if (i > 0) {
      HalveImagePixels(textureFormat, next, pitch, current, pitch, w, h);
      std::swap(current, next);
      w = std::max(w / 2, 1);
      h = std::max(h / 2, 1);
    }
    const RECT lock = OnLevel(*lockRect, i);
    plat::D3DLOCKED_RECT locked{};
    if (!lockLevel(i, &lock, &locked)) {
      result = -1;
      break;
    }
    ImageRect all{0, 0, std::min(RectWidth(lock), w), std::min(RectHeight(lock), h)};
    BlitColorConvert(locked.pBits, locked.Pitch, textureFormat, current, pitch, textureFormat, nullptr, 0, nullptr, 0,
                     0, &all, 0, 0, 0, 0, 0, 0, 0, 0);
    UnlockD3DTexture(texture, static_cast<plat::UINT>(i), flag);
  }
  MemFree(buffer);
  return result;
}

int FillGraphColor(int graph, int red, int green, int blue, int alpha, int acceptPending) {
  GraphRecord* record = GetGraphRecord(graph, acceptPending);
  if (!record || !record->Image) return -1;
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  red = clamp(red);
  green = clamp(green);
  blue = clamp(blue);
  alpha = clamp(alpha);
  const GraphImage* image = record->Image;
  if (!image->Flags[kImageInTextures]) {
    const int32_t rect[4] = {0, 0, record->Width, record->Height};
    FillRectMemImg(&record->SoftView, rect, SoftwareScreenColor(red, green, blue));
    return 0;
  }
  if (!DeviceCore().d3d.Device) return -1;
  if (!image->Flags[kImageDrawable]) return 0;
  const plat::D3DCOLOR colour = plat::D3DCOLOR_ARGB(static_cast<unsigned>(alpha), static_cast<unsigned>(red),
                                                    static_cast<unsigned>(green), static_cast<unsigned>(blue));
  GraphPieceView* views = GraphViews(record);
  for (int i = 0; i < record->ViewCount; ++i) {
    const GraphPieceView& v = views[i];
    const RECT covered{v.TextureX, v.TextureY, v.TextureX + v.Width, v.TextureY + v.Height};
    ColorFillD3DSurface(v.Piece->Surface, &covered, colour, IsAsyncLoadThread());
  }
  return 0;
}

}  // namespace zt
