/*
 * Gives a graph handle its storage, either one software image or, for hardware drawing, a set of
 * Direct3D textures that together cover the picture. A build first condenses the creation settings
 * into a flag array; the format index, the piece layout and the device objects are then worked out
 * from it in that order. The flags and the layout stay in the image when the device objects are
 * released, so the same image can have them created again. A hardware build reads the device's
 * capabilities and format table, which must be filled beforehand. Failures are reported as -1.
 */
#include "engine/device/graph_image.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/device_formats.h"
#include "engine/device/direct3d.h"
#include "engine/device/graph_views.h"
#include "engine/device/graphics_system.h"
#include "engine/device/marshal.h"
#include "engine/device/present.h"
#include "engine/window/message_loop.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

using plat::D3DFORMAT;

// The nominal Direct3D layout of each texture role (the DXT roles have no
// ColorFormat of their own; see DxtColorFormat).
constexpr D3DFORMAT kNominalFormats[] = {
    plat::D3DFMT_R5G6B5,        plat::D3DFMT_X8R8G8B8, plat::D3DFMT_A4R4G4B4,     plat::D3DFMT_A8R8G8B8,
    plat::D3DFMT_A1R5G5B5,      plat::D3DFMT_A8R8G8B8, plat::D3DFMT_DXT1,         plat::D3DFMT_DXT2,
    plat::D3DFMT_DXT3,          plat::D3DFMT_DXT4,     plat::D3DFMT_DXT5,         plat::D3DFMT_R5G6B5,
    plat::D3DFMT_X8R8G8B8,      plat::D3DFMT_A8R8G8B8, plat::D3DFMT_A16B16G16R16, plat::D3DFMT_A16B16G16R16F,
    plat::D3DFMT_A32B32G32R32F, plat::D3DFMT_L8,       plat::D3DFMT_L16,          plat::D3DFMT_R16F,
    plat::D3DFMT_R32F,          plat::D3DFMT_V8U8,     plat::D3DFMT_G16R16,       plat::D3DFMT_G16R16F,
    plat::D3DFMT_G32R32F,
};
constexpr int kNominalFormatCount = sizeof kNominalFormats / sizeof kNominalFormats[0];
// Format indexes address this table directly, so its rows must keep the order of the kTexFormat
// values. The assertion catches a role added or removed without its row, but not two rows swapped.
static_assert(kNominalFormatCount == kTexFormatDrawTwoF32 + 1);

// Zero stands for a format that is not DXT, which lets GetTextureColorFormat use the result as a
// condition.
int DxtKind(D3DFORMAT format) {
  switch (format) {
    case plat::D3DFMT_DXT1: return kColorBlockDxt1;
    case plat::D3DFMT_DXT2: return kColorBlockDxt2;
    case plat::D3DFMT_DXT3: return kColorBlockDxt3;
    case plat::D3DFMT_DXT4: return kColorBlockDxt4;
    case plat::D3DFMT_DXT5: return kColorBlockDxt5;
    default: return 0;
  }
}

// DXT data as the decoders describe it: the decoded A8R8G8B8 layout with the
// block kind, 4 bits a pixel for DXT1 and 8 for the others.
const ColorFormat* DxtColorFormat(int kind) {
  // Built once by the first caller and never changed after.
  static ColorFormat formats[kColorBlockDxt5 + 1];
  // If several threads arrive together, the once flag makes the later ones wait until the whole
  // table is filled. The returned pointers refer to static storage, so nobody frees them.
  static std::once_flag built;
  std::call_once(built, [] {
    for (int k = kColorBlockDxt1; k <= kColorBlockDxt5; ++k) {
      InitColorFormatARGB8(&formats[k]);
      formats[k].blockKind = static_cast<uint8_t>(k);
      formats[k].bitsPerPixel = k == kColorBlockDxt1 ? 4 : 8;
    }
  });
  return kind >= kColorBlockDxt1 && kind <= kColorBlockDxt5 ? &formats[kind] : nullptr;
}

// Counts the levels down to 1 x 1, holding the shorter side at 1 while the longer one goes on
// halving. 256 x 64 runs through 256, 128, 64 and so on to 1, which makes 9 levels.
int FullMipChain(int width, int height) {
  int count = 1;
  while (width > 1 || height > 1) {
    width = std::max(width / 2, 1);
    height = std::max(height / 2, 1);
    ++count;
  }
  return count;
}

bool SquareTexturesOnly() { return (DeviceCore().d3d.Caps.TextureCaps & plat::D3DPTEXTURECAPS_SQUAREONLY) != 0; }

// The piece grid of a hardware image; false when it needs more pieces than
// an image holds.
bool LayOutPieces(const GraphCreateSettings* settings, GraphImage* image) {
  uint16_t widths[kGraphMaxSideSizes], heights[kGraphMaxSideSizes];
  int notDrawable = image->Flags[kImageDrawable] ? 0 : 1;
  int limit = settings->words[kGraphWordSizeLimit];
  // Each side is cut on its own and the grid is the product. An undrawable 300 x 100 image with a
  // limit of 256 gets the widths 256, 32 and 16 and the single height 128, so three pieces.
  // Testing the product here is what lets the loop below fill the array without a bounds test.
  int across = DivideTextureSize(limit, image->Width, notDrawable, widths);
  int down = DivideTextureSize(limit, image->Height, notDrawable, heights);
  if (across < 0 || down < 0 || across * down > kGraphMaxPieces) return false;
  int count = 0;
  for (int r = 0, y = 0; r < down; y += heights[r++]) {
    for (int k = 0, x = 0; k < across; x += widths[k++]) {
      image->Pieces[count++] = GraphImagePiece{nullptr, nullptr, nullptr, nullptr, x, y, 0, 0, widths[k], heights[r]};
    }
  }
  // A square-only device: each oblong piece keeps the first square of its
  // smaller side; the rest follow all pieces, in order along the longer side.
  if (SquareTexturesOnly()) {
    // The grid size is frozen because the loop appends to the array it walks. A 64 x 16 piece
    // shrinks to its first 16 x 16 square and adds squares at the offsets 16, 32 and 48. Room is
    // tested at each addition, since the grid test above did not count these.
    const int grid = count;
    for (int i = 0; i < grid; ++i) {
      GraphImagePiece& p = image->Pieces[i];
      if (p.TextureWidth == p.TextureHeight) continue;
      const bool wide = p.TextureWidth > p.TextureHeight;
      const int side = std::min(p.TextureWidth, p.TextureHeight);
      const int longer = std::max(p.TextureWidth, p.TextureHeight);
      for (int offset = side; offset < longer; offset += side) {
        if (count == kGraphMaxPieces) return false;
        image->Pieces[count++] = GraphImagePiece{
            nullptr, nullptr, nullptr, nullptr, p.X + (wide ? offset : 0), p.Y + (wide ? 0 : offset), 0, 0, side, side};
      }
      p.TextureWidth = p.TextureHeight = side;
    }
  }
  image->PieceCount = count;
  for (int i = 0; i < count; ++i) {
    GraphImagePiece& p = image->Pieces[i];
    // Texture sides are often rounded up past the image's edge, and the used size stops at that
    // edge: an image 100 wide in one texture 128 wide has a UsedWidth of 100.
    p.UsedWidth = std::min(image->Width - p.X, p.TextureWidth);
    p.UsedHeight = std::min(image->Height - p.Y, p.TextureHeight);
  }
  return true;
}

int BuildSoftwareImage(const GraphCreateSettings* settings, GraphImage* image) {
  // A blend image has its own memory image type, so the colour depth, alpha and palette flags play
  // no part, and FormatIndex is not set on this path.
  if (image->Flags[kImageBlend]) {
    if (InitMemImg(&image->SoftImage, image->Width, image->Height, -1, 0, kMemImgBlend8, 0, 0, 0, nullptr) < 0) {
      WriteLog("ブレンド画像用メモリイメージの作成に失敗しました\n");
      return -1;
    }
    return 0;
  }
  const int alpha = image->Flags[kImageAlpha] ? 1 : 0;
  const int palette = image->Flags[kImagePalette] ? 1 : 0;
  const bool bits32 = image->Flags[kImageColorBits] == 32;
  // The addition needs each alpha format to come directly after its opaque counterpart in the
  // numbering.
  image->FormatIndex = (bits32 ? kSoftFormat32 : kSoftFormat16) + alpha;
  // The transparent colour has to be packed in the layout the image will have, so the depth and
  // alpha that choose the format here are the same ones passed to InitMemImg below. A palette
  // image skips the packing and passes 0xFFFF.
  uint32_t transparent = 0xFFFF;
  if (!palette) {
    uint32_t rgb = static_cast<uint32_t>(settings->words[kGraphWordTransparentColor]);
    transparent = PackColorFormatPixel(GetMemImgColorFormat(bits32 ? 1 : 0, alpha, 0), (rgb >> 16) & 0xFF,
                                       (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
  }
  if (InitMemImg(&image->SoftImage, image->Width, image->Height, -1, transparent,
                 bits32 ? kMemImgX8R8G8B8 : kMemImgR5G6B5, palette, alpha, 0, nullptr) < 0) {
    WriteLog("メモリイメージの作成に失敗しました\n");
    return -1;
  }
  return 0;
}

// Direct3D objects belong to the main thread: a loading thread has its
// releases run there.
template <class T>
void ReleaseGraphObject(T*& object) {
  // Clearing the pointer afterwards makes a second release harmless and tells CreateImageTextures
  // that the object has to be made again.
  if (object) ReleaseD3DObject(object, IsAsyncLoadThread());
  object = nullptr;
}

}  // namespace

// Works in two passes: settings and arguments first, then corrections for hardware or software
// drawing that override them, so the second pass must stay last. A mipCount of -1 leaves the
// number of levels to the settings, where -1 asks for the full chain and 0 means one level.
void BuildGraphImageDescriptor(const GraphCreateSettings* settings, int width, int height, int alpha, int palette,
                               int blockKind, int mipCount, uint8_t f[kGraphImageFlagCount]) {
  const int32_t* w = settings->words;
  const bool hardware = WindowCore().screenMode.HardwareRendering != 0;
  std::memset(f, 0, kGraphImageFlagCount);
  f[kImageInTextures] = hardware ? 1 : 0;
  f[kImageManaged] = static_cast<uint8_t>(w[kGraphWordManaged]);
  f[kImageBlockKind] = static_cast<uint8_t>(blockKind);

  int levels = mipCount;
  if (levels == -1) {
    int word = w[kGraphWordMipLevels];
    levels = word == -1 ? FullMipChain(width, height) : word == 0 ? 1 : word;
  }
  f[kImageMipLevels] = static_cast<uint8_t>(levels);

  // A draw target takes its alpha from the settings and ignores the alpha argument. It is held to
  // one level and can be neither a blend image nor alpha tested, so the blend branches further
  // down never apply to it.
  if (w[kGraphWordDrawable] == 1) {
    f[kImageDrawable] = 1;
    f[kImageAlpha] = static_cast<uint8_t>(w[kGraphWordDrawableAlpha]);
    f[kImageAlphaTest] = f[kImageBlend] = f[kImageManaged] = 0;
    f[kImageMipLevels] = 1;
    f[kImageMultiSample] = static_cast<uint8_t>(w[kGraphWordMultiSampleType]);
    f[kImageMultiSampleQuality] = static_cast<uint8_t>(w[kGraphWordMultiSampleQuality]);
  } else {
    f[kImageDrawable] = 0;
    f[kImageAlpha] = static_cast<uint8_t>(alpha);
    f[kImageAlphaTest] = static_cast<uint8_t>(w[kGraphWordAlphaTest]);
    f[kImageBlend] = static_cast<uint8_t>(w[kGraphWordBlendImage]);
  }

  if (hardware) {
    // An explicit depth wins; otherwise an image with alpha gets 32 bits and the rest follow the
    // screen. The test reads the argument, not the flag, so a draw target with alpha from its
    // settings can end up with 16 here; without channel settings GetTextureFormatIndex still gives
    // it the 32-bit alpha format.
    int bits = w[kGraphWordColorBits] ? w[kGraphWordColorBits] : alpha == 1 ? 32 : GetScreenColorBits();
    f[kImageColorBits] = static_cast<uint8_t>(bits);
    f[kImageChannels] = f[kImageChannelBits] = f[kImageFloat] = f[kImageSoftware] = 0;
    if (f[kImageAlpha]) f[kImageAlphaTest] = 0;
    // Blend images become ordinary 32-bit alpha textures whatever depth was asked for. The early
    // return leaves the channel flags at zero, so they cannot steer the format choice elsewhere.
    if (f[kImageBlend]) {
      f[kImageColorBits] = 32;
      f[kImageAlpha] = 1;
      f[kImageDrawable] = f[kImageAlphaTest] = 0;
      return;
    }
    if (f[kImageDrawable]) {
      f[kImageChannels] = static_cast<uint8_t>(w[kGraphWordChannelCount]);
      f[kImageChannelBits] = static_cast<uint8_t>(w[kGraphWordChannelBits]);
      f[kImageFloat] = static_cast<uint8_t>(w[kGraphWordFloat]);
    }
    return;
  }
  // In software mode an image can be drawn to unless it is a blend image, whatever the drawable
  // setting said. The palette flag is set only here; the hardware paths return with it at zero.
  f[kImageBlockKind] = 0;
  f[kImageColorBits] = static_cast<uint8_t>(w[kGraphWordColorBits] ? w[kGraphWordColorBits] : GetScreenColorBits());
  f[kImageSoftware] = 1;
  f[kImageDrawable] = f[kImageBlend] ? 0 : 1;
  f[kImageChannels] = f[kImageChannelBits] = f[kImageFloat] = f[kImageManaged] = f[kImageMipLevels] =
      f[kImageAlphaTest] = 0;
  f[kImagePalette] = static_cast<uint8_t>(palette);
}

// The order of the tests decides: a block kind beats everything, then come one or two channels,
// float, wide integer channels, and only at the end the colour bits with alpha or alpha test.
int GetTextureFormatIndex(const uint8_t f[kGraphImageFlagCount]) {
  const int kind = f[kImageBlockKind];
  // The sum needs the block kinds to count from 1 in the same order as the DXT roles.
  if (kind >= kColorBlockDxt1 && kind <= kColorBlockDxt5) return kTexFormatDxt1 - 1 + kind;
  const int bits = f[kImageColorBits];
  const int channelBits = f[kImageChannelBits];
  // Bits per channel, or when unset the colour bits against their own bound.
  auto atLeast = [&](int perChannel, int colour) { return channelBits ? channelBits >= perChannel : bits >= colour; };
  if (f[kImageChannels] == 1) {
    if (f[kImageFloat]) return atLeast(32, 32) ? kTexFormatDrawOneF32 : kTexFormatDrawOneF16;
    return atLeast(16, 16) ? kTexFormatDrawOneI16 : kTexFormatDrawOneI8;
  }
  // For two integer channels with the channel bits unset, 32 colour bits meet the bound of 32 and
  // choose the 16-bit pair. With channel bits of 8 the colour bits are not consulted, and the
  // 8-bit pair results.
  if (f[kImageChannels] == 2) {
    if (!f[kImageFloat]) return atLeast(16, 32) ? kTexFormatDrawTwoI16 : kTexFormatDrawTwoI8;
    return atLeast(32, 64) ? kTexFormatDrawTwoF32 : kTexFormatDrawTwoF16;
  }
  if (f[kImageFloat]) return atLeast(32, 128) ? kTexFormatDrawAbgrF32 : kTexFormatDrawAbgrF16;
  // The remaining formats have at most 8 bits a channel, so 9 or more must leave here. Smaller
  // values have no further effect.
  if (channelBits >= 9) return kTexFormatDrawAbgrI16;
  // Any depth other than 16 counts as 32. Adding the result works because each 32-bit role
  // directly follows its 16-bit one, as in the table at the top.
  const int wide = bits == 16 ? 0 : 1;
  if (f[kImageDrawable]) {
    if (f[kImageAlpha] || f[kImageAlphaTest]) return kTexFormatDrawAlpha32;
    return kTexFormatDraw16 + wide;
  }
  if (f[kImageAlpha]) return kTexFormatAlpha16 + wide;
  if (f[kImageAlphaTest]) return kTexFormatAlphaTest16 + wide;
  return kTexFormat16 + wide;
}

// Describes the layout a role nominally has. The format used to create textures comes from the
// device's own table instead and may differ. An index outside the table gives null.
const ColorFormat* GetTextureFormatColorFormat(int index) {
  if (index < 0 || index >= kNominalFormatCount) return nullptr;
  return GetTextureColorFormat(kNominalFormats[index]);
}

const ColorFormat* GetTextureColorFormat(D3DFORMAT format) {
  if (int kind = DxtKind(format)) return DxtColorFormat(kind);
  return GetD3DFormatColorFormat(format);
}

// Runs the normal choice on an array holding just these four facts. With the block and channel
// flags at zero only the colour-bit formats remain: alpha wins over alphaTest, and a drawable
// image with either gets the 32-bit alpha format even when bits32 is 0.
const ColorFormat* GetGraphSettingColorFormat(int alpha, int alphaTest, int bits32, int drawable) {
  uint8_t flags[kGraphImageFlagCount] = {};
  flags[kImageAlpha] = alpha ? 1 : 0;
  flags[kImageAlphaTest] = alphaTest ? 1 : 0;
  flags[kImageColorBits] = bits32 ? 32 : 16;
  flags[kImageDrawable] = drawable ? 1 : 0;
  return GetTextureFormatColorFormat(GetTextureFormatIndex(flags));
}

// Covers one side of an image with texture sizes and returns their number, or -1 with out
// unwritten when they exceed the table. A positive limit replaces the device's maximum rather than
// being combined with it. Sizes come from halving the maximum, so they are powers of two when it
// is one.
int DivideTextureSize(int limit, int side, int notDrawable, uint16_t out[kGraphMaxSideSizes]) {
  int maximum = limit > 0 ? limit : (DeviceCore().d3d.MaxTextureSize > 0 ? DeviceCore().d3d.MaxTextureSize : 256);
  // A draw target on a device that accepts free sizes gets its exact side, so 640 stays 640
  // instead of growing to 1024.
  if (!notDrawable && (!DeviceCore().d3d.Pow2Only || DeviceCore().d3d.NonPow2Conditional) && side <= maximum) {
    out[0] = static_cast<uint16_t>(side);
    return 1;
  }
  if (side <= 8) {
    out[0] = 8;
    return 1;
  }
  int t = maximum;
  while (t > 8 && t > side) t /= 2;
  // One larger texture is preferred to a split. With a maximum of 256, a side of 100 leaves t at
  // 64 and takes 128, while a side of 64 takes 64. A side of 300 leaves t at 256, whose double is
  // too large, so it is split below. Draw targets get this shortcut only without a limit and up to
  // the screen's width.
  if (2 * t <= maximum && (notDrawable || (limit <= 0 && side <= WindowCore().screenMode.ScreenWidth))) {
    out[0] = static_cast<uint16_t>(t >= side ? t : 2 * t);
    return 1;
  }
  // One more size than the table holds may still merge into it below.
  uint16_t sizes[kGraphMaxSideSizes + 1];
  // With a side of 300 and a maximum of 256, 256 leaves 44, 32 leaves 12, 8 leaves 4 and a second
  // 8 covers the rest. The merge after the loop joins the two eights, giving 256, 32 and 16.
  int count = 0;
  for (int rest = side;;) {
    if (count == kGraphMaxSideSizes + 1) return -1;
    sizes[count++] = static_cast<uint16_t>(t);
    rest -= t;
    if (rest <= 0) break;
    // When the rest would fill over three quarters of another t, doubling the current size
    // finishes the side. For 500 with a maximum of 256, 256 leaves 244 and 128 leaves 116, which
    // is above 96, so the 128 becomes 256. The test on t keeps the doubled size within the
    // maximum.
    if (rest > 3 * t / 4 && t < maximum) {
      sizes[count - 1] = static_cast<uint16_t>(2 * t);
      break;
    }
    while (rest < t && t > 8) t /= 2;
  }
  // Joining an equal last pair saves a piece. It has to run before the final count test, because
  // it can bring a list that is one too long back within the table.
  if (count >= 2 && sizes[count - 1] == sizes[count - 2] && 2 * sizes[count - 1] <= maximum) {
    sizes[count - 2] = static_cast<uint16_t>(2 * sizes[count - 2]);
    --count;
  }
  if (count > kGraphMaxSideSizes) return -1;
  std::copy(sizes, sizes + count, out);
  return count;
}

// Replaces whatever image the handle had. Once the record is found, every failure goes through
// fail, which normally deletes the handle as well, so a caller must not go on using it after -1.
int BuildGraphImage(const GraphCreateSettings* settings, int graph, int width, int height, int /*ignoredWord*/,
                    int alpha, int palette, int blockKind, int mipCount, int fromLoadingThread) {
  GraphRecord* record = GetGraphRecord(graph, 1);
  if (!record) return -1;
  // A failed build leaves no handle behind. A loading job's graph stays
  // pending until the job ends, and the job deletes it then; deleting it
  // here would wait for this very job. Its image goes at once, while no
  // lock is held, since a loading thread releases device objects through
  // the main thread.
  auto fail = [graph] {
    if (GraphRecord* r = GetGraphRecord(graph, 1)) DropGraphImage(r);
    if (!IsAsyncLoadThread() || IsGraphLoadPending(graph) != 1) DeleteGraphHandle(graph);
    return -1;
  };
  // A graph of no pixels has nothing to cut into textures or to draw.
  if (width < 1 || height < 1) return fail();

  GraphImage* image = static_cast<GraphImage*>(MemCalloc(sizeof(GraphImage)));
  if (!image) {
    WriteLog("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    return fail();
  }
  BuildGraphImageDescriptor(settings, width, height, alpha, palette, blockKind, mipCount, image->Flags);
  image->TransparentColor = static_cast<uint32_t>(settings->words[kGraphWordTransparentColor]);
  image->Width = width;
  image->Height = height;
  image->RefCount = 1;
  // The old image has to go before the new one is attached, or the new one would be dropped
  // instead. From the assignment on, fail reaches the new image through the record, so later
  // failures need no cleanup of their own.
  DropGraphImage(record);
  record->Image = image;
  record->ImageX = record->ImageY = 0;
  record->Width = width;
  record->Height = height;

  if (!image->Flags[kImageInTextures]) {
    if (BuildSoftwareImage(settings, image) < 0) return fail();
  } else {
    image->FormatIndex = GetTextureFormatIndex(image->Flags);
    image->MipLevels = image->Flags[kImageMipLevels];
    if (!LayOutPieces(settings, image)) {
      WriteLogFmt("画像が大きすぎてテクスチャに分割できません( %d x %d )\n", width, height);
      return fail();
    }
    int screenWidth, screenHeight;
    GetDeviceScreenSize(&screenWidth, &screenHeight);
    // The first piece decides for the whole image. The mark must be set before
    // CreateImageTextures, which reads it to choose between the screen's depth buffer and one for
    // each piece.
    if (image->Flags[kImageDrawable] &&
        (image->Pieces[0].TextureWidth > screenWidth || image->Pieces[0].TextureHeight > screenHeight))
      image->NeedsOwnDepthSurface = 1;
    if (CreateImageTextures(image, fromLoadingThread) < 0) return fail();
  }
  if (BuildGraphPieceViews(graph, fromLoadingThread) < 0) return fail();
  return 0;
}

// Derives the build arguments from a decoded image and an optional separate alpha image of the
// same size. The checks here return before BuildGraphImage is reached, so a refusal at this stage
// leaves the handle and its old image as they were.
int BuildGraphImageForBaseImage(const GraphCreateSettings* settings, int graph, const BASEIMAGE* color,
                                const BASEIMAGE* alpha, int ignoredWord, int fromLoadingThread) {
  if (!DeviceCore().graphics.Initialised || !color) return -1;
  if (!fromLoadingThread) WaitWhileInactive();
  if (alpha && (alpha->width != color->width || alpha->height != color->height)) return -1;
  const bool colorAlpha = color->format.alphaWidth != 0;
  const int alphaFlag = colorAlpha || alpha ? 1 : 0;
  // One byte a pixel counts as a palette image only without alpha from either source.
  const int paletteFlag = color->format.bytesPerPixel == 1 && !colorAlpha && !alpha ? 1 : 0;
  // A source without a mip count passes -1, which hands the choice to the creation settings.
  const int mips = color->mipMapCount == 0 ? -1 : color->mipMapCount;
  return BuildGraphImage(settings, graph, color->width, color->height, ignoredWord, alphaFlag, paletteFlag,
                         color->format.blockKind, mips, fromLoadingThread);
}

// Makes only the objects whose pointers are null, so it serves a new image as well as one emptied
// by ReleaseGraphImageTextures. On failure the pieces already made stay in the image;
// BuildGraphImage then drops the image as a whole.
int CreateImageTextures(GraphImage* image, int fromLoadingThread) {
  if (!image->Flags[kImageInTextures]) return 0;
  if (!DeviceCore().d3d.Device) return -1;
  const D3DFORMAT format = DeviceCore().formats.Formats[image->FormatIndex];
  if (format == plat::D3DFMT_UNKNOWN) {
    WriteLog("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  const bool drawable = image->Flags[kImageDrawable] != 0;
  // Textures of an extended device are never managed.
  const bool managed = image->Flags[kImageManaged] && !DeviceCore().d3d.DeviceEx && !drawable;
  for (int i = 0; i < image->PieceCount; ++i) {
    GraphImagePiece& p = image->Pieces[i];
    const auto width = static_cast<plat::UINT>(p.TextureWidth);
    const auto height = static_cast<plat::UINT>(p.TextureHeight);
    if (drawable) {
      uint32_t type = image->Flags[kImageMultiSample];
      uint32_t quality = image->Flags[kImageMultiSampleQuality];
      if (type != 0) SelectMultiSampleType(format, &type, &quality, 0, fromLoadingThread);
      const auto sampleType = static_cast<plat::D3DMULTISAMPLE_TYPE>(type);
      // The type is tested again because SelectMultiSampleType received its address and can change
      // it. Direct3D 9 textures cannot be multisampled, so such drawing needs this separate
      // surface, which is later resolved into the texture.
      if (type != 0 && !p.RenderTarget &&
          plat::FAILED(CreateD3DRenderTarget(width, height, format, sampleType, quality, plat::FALSE, &p.RenderTarget,
                                             nullptr, fromLoadingThread))) {
        p.RenderTarget = nullptr;
        WriteLog("書き込み専用サーフェスの作成に失敗しました\n");
        return -1;
      }
      // The screen's depth buffer serves only a target with its sampling
      // that fits inside it.
      const bool needsDepth =
          (type != 0) != (DeviceCore().d3dSettings.MultiSampleType != 0) || image->NeedsOwnDepthSurface;
      if (needsDepth && !p.DepthSurface &&
          plat::FAILED(CreateD3DDepthSurface(width, height, plat::D3DFMT_D16, sampleType, quality, plat::FALSE,
                                             &p.DepthSurface, nullptr, fromLoadingThread))) {
        p.DepthSurface = nullptr;
        WriteLog("書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
        return -1;
      }
      // The decision is taken afresh on each call against the current screen settings, so a depth
      // surface from an earlier call may no longer be needed.
      if (!needsDepth && p.DepthSurface) {
        ReleaseD3DObject(p.DepthSurface, fromLoadingThread);
        p.DepthSurface = nullptr;
      }
    }
    // Direct3D 9 does not allow render targets in the managed pool, hence the default pool for
    // drawable images. Objects in that pool must be released before a device reset can succeed.
    if (!p.Texture &&
        plat::FAILED(CreateD3DTexture(
            width, height, static_cast<plat::UINT>(image->MipLevels), drawable ? plat::D3DUSAGE_RENDERTARGET : 0,
            format, managed ? plat::D3DPOOL_MANAGED : plat::D3DPOOL_DEFAULT, &p.Texture, nullptr, fromLoadingThread))) {
      p.Texture = nullptr;
      WriteLog("テクスチャの作成に失敗しました\n");
      return -1;
    }
    if (!p.Surface && plat::FAILED(GetD3DTextureSurface(p.Texture, 0, &p.Surface, fromLoadingThread))) {
      p.Surface = nullptr;
      WriteLog("テクスチャのサーフェスアドレスの取得に失敗しました\n");
      return -1;
    }
    // A new render target has undefined contents. The fill runs even when the surface already
    // existed, so calling this again erases what the texture of a drawable image held.
    if (drawable) ColorFillD3DSurface(p.Surface, nullptr, 0, fromLoadingThread);
  }
  return 0;
}

// Only the device objects go; sizes, positions, flags and the format index remain for
// CreateImageTextures to use again. Pixel contents are not saved here. A software image has
// nothing to release and counts as success.
int ReleaseGraphImageTextures(GraphImage* image) {
  if (!image->Flags[kImageInTextures]) return 0;
  for (int i = 0; i < image->PieceCount; ++i) {
    GraphImagePiece& p = image->Pieces[i];
    ReleaseGraphObject(p.Surface);
    ReleaseGraphObject(p.RenderTarget);
    ReleaseGraphObject(p.DepthSurface);
    ReleaseGraphObject(p.Texture);
  }
  return 0;
}

}  // namespace zt
