// Graphs: the records behind graph handles (handle type 1), the
// reference-counted images they show and the small handle functions every
// graph function validates through.
//
// A graph is a rectangle of a GraphImage. Graphs divided or derived from one
// image share it. In hardware mode an image lives in up to 16 Direct3D
// textures (its pieces, cut so that the device accepts every texture size)
// and each graph keeps a precomputed view of every piece its rectangle
// overlaps; in software mode it lives in one MEMIMG and each graph holds a
// MEMIMG view of its rectangle.
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "engine/device/device_api.h"
#include "engine/image/memimg.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

struct GraphRestoreData;  // restore_data.h

// ---------------------------------------------------------------- creation settings

// The words of GraphCreateSettings, by index.
enum GraphCreateWord {
  kGraphWordTransparentColor = 0,  // 0xRRGGBB, 0 (black) by default
  kGraphWordColorBits = 1,         // 0: the screen's (32 for images with alpha)
  kGraphWordChannelBits = 2,       // bits per channel of drawable channel formats
  kGraphWordAlphaTest = 3,         // images without alpha get an alpha-test format; 1 by default
  kGraphWordMakeAlpha = 4,         // alpha channel of images made empty
  kGraphWordBlendImage = 5,        // an 8-bit image used as a blend graph
  kGraphWordManaged = 6,           // textures in the managed pool; 1 by default
  kGraphWordDrawable = 7,          // a render target
  kGraphWordDrawableAlpha = 8,
  kGraphWordFloat = 9,             // float channels (drawable)
  kGraphWordChannelCount = 10,     // 0: colour; 1 or 2 channels (drawable)
  kGraphWordMultiSampleType = 11,  // drawable
  kGraphWordMultiSampleQuality = 12,
  kGraphWordMipLevels = 13,  // -1 the full chain, 0 one level, n levels
  kGraphWordSizeLimit = 14,  // texture size limit; 0: the device's maximum
  kGraphWordMovie = 15,      // carried along; creation does not read it
  kGraphCreateWordCount = 16
};

// The graph creation settings of one creation: sixteen words and three
// switches, copied from the engine's current settings when a load is asked
// for.
struct GraphCreateSettings {
  int32_t words[kGraphCreateWordCount];
  int32_t transparentColorOff;  // do not turn the transparent colour into alpha
  int32_t colorBleeding;        // colour bleeding into transparent pixels
  int32_t colorFromPixel;       // the transparent colour is the pixel at (0, 0)
};

// The defaults: black transparent, alpha test on, managed pool.
GraphCreateSettings DefaultGraphCreateSettings();

// ---------------------------------------------------------------- records

// The sixteen creation-flag bytes of an image (its descriptor), by index.
enum GraphImageFlag {
  kImageInTextures = 0,    // 1 in hardware mode
  kImageAlpha = 1,         // alpha channel
  kImageDrawable = 2,      // a render target (software: every image but a blend image)
  kImageSoftware = 3,      // 1 in software mode
  kImageManaged = 4,       // textures in the managed pool
  kImageBlockKind = 5,     // 0 plain, 1..5 DXT1..DXT5 (hardware only)
  kImageMipLevels = 6,     // mip level count
  kImageAlphaTest = 7,     // 1-bit alpha
  kImageFloat = 8,         // float channels
  kImageColorBits = 9,     // colour bits per pixel
  kImageChannels = 10,     // 0 colour; 1 or 2 channels of drawable formats
  kImageChannelBits = 11,  // bits per channel
  kImageBlend = 12,        // an 8-bit single-channel blend image
  kImagePalette = 13,      // software only
  kImageMultiSample = 14,  // multisample type
  kImageMultiSampleQuality = 15,
  kGraphImageFlagCount = 16
};

// Limits of the piece grid: texture sizes along one side, and pieces of an
// image (square splitting included). Larger splits are refused.
constexpr int kGraphMaxSideSizes = 16;
constexpr int kGraphMaxPieces = 16;
// Views kept in the record itself; a graph over more pieces has its record
// enlarged.
constexpr int kGraphInlineViews = 4;

// Software images' format indices (hardware ones are TextureFormatIndex).
constexpr int kSoftFormat16 = 27;
constexpr int kSoftFormat16Alpha = 28;
constexpr int kSoftFormat32 = 29;
constexpr int kSoftFormat32Alpha = 30;

// One texture of an image.
struct GraphImagePiece {
  plat::IDirect3DTexture9* Texture;
  plat::IDirect3DSurface9* Surface;       // level 0 of the texture
  plat::IDirect3DSurface9* RenderTarget;  // multisampled drawable images draw here, resolved into the texture
  plat::IDirect3DSurface9* DepthSurface;  // when the image needs a depth surface of its own
  int X, Y;                               // the piece's place in the image
  int UsedWidth, UsedHeight;              // the part of the texture that holds image pixels
  int TextureWidth, TextureHeight;
};

struct GraphImage {
  int RefCount;     // one per graph that shows the image
  int FormatIndex;  // hardware: TextureFormatIndex 0..24; software: kSoftFormat*
  uint8_t Flags[kGraphImageFlagCount];
  uint32_t TransparentColor;  // 0xRRGGBB
  int Width, Height;
  // A drawable image whose first texture is wider or taller than the screen
  // cannot draw with the screen's depth buffer.
  int NeedsOwnDepthSurface;
  // Hardware.
  int MipLevels;
  int PieceCount;
  GraphImagePiece Pieces[kGraphMaxPieces];
  // Software.
  MEMIMG SoftImage;
};

// A corner of a view: place relative to the graph and texture coordinates.
struct GraphViewCorner {
  float X, Y, U, V;
};

// Corner order of a view.
enum { kCornerTopLeft = 0, kCornerTopRight = 1, kCornerBottomLeft = 2, kCornerBottomRight = 3 };

// One piece as one graph sees it.
struct GraphPieceView {
  int DestX, DestY;        // where the piece's visible part begins, relative to the graph
  int TextureX, TextureY;  // where that part begins in the piece's texture
  int Width, Height;
  GraphViewCorner Corners[4];
  // 1 when the corner lies on or above the line from the graph's bottom-left
  // corner to its top-right corner: the renderers split a graph into two
  // triangles along it.
  uint8_t AboveDiagonal[4];
  GraphImagePiece* Piece;
};

struct GraphRecord {
  HandleHeader Header;
  int* LostFlag;    // set to 1 when the graph is deleted (BindGraphLostFlag)
  int MovieHandle;  // -1: the graph shows no movie
  GraphRestoreData* RestoreData;
  int SourceX, SourceY;  // the graph's place in the image its restore data reloads
  GraphImage* Image;
  int ImageX, ImageY;  // the graph's rectangle in its image
  int Width, Height;
  MEMIMG SoftView;  // software mode
  // Hardware mode: one view per overlapped piece, in piece order. The record
  // holds four; a record enlarged for more keeps them inline (GraphViews).
  int ViewCount;
  GraphPieceView InlineViews[kGraphInlineViews];
};

// The views of a record, inline ones and those of an enlarged record alike
// (addressed from the record's start, since an enlarged record holds more
// than the declared array).
GraphPieceView* GraphViews(GraphRecord* record);
// Bytes of a record holding `views` views.
uint32_t GraphRecordSize(int views);

// ---------------------------------------------------------------- handles

constexpr int kMaxGraphHandles = 32768;

// The graph handles' manager is DeviceCore().graphHandles (device_core.h).

// Graphics start and end.
int InitGraphHandleManager();
int TermGraphHandleManager();

// The handle manager's callbacks.
int InitGraphHandle(HandleHeader* record);
int TerminateGraphHandle(HandleHeader* record);

// What deleting a graph does in the layers above the device (the movie it
// shows, the render targets that hold it); installed by those layers.
using GraphTerminateHook = void (*)(GraphRecord* record);
void SetGraphTerminateHook(GraphTerminateHook hook);

int NewGraphHandle();
// Null for an invalid handle, and for a pending one unless acceptPending.
GraphRecord* GetGraphRecord(int graph, int acceptPending);
// 1 while a loading job owns the graph, 0 when not, -1 for an invalid handle.
int IsGraphLoadPending(int graph);
int IsGraphHandleUsable(int graph);
int AddGraphAsyncCount(int graph, int jobIndex);
int SubGraphAsyncCount(int graph);
int BindGraphLostFlag(int graph, int* flag);
// -2 and -4 give the screen's size; pending graphs count. Null pointers are skipped.
int GetGraphHandleSize(int graph, int* width, int* height);
int GetGraphFirstTextureSize(int graph, int* width, int* height);
int IsGraphMultisampled(int graph);
// Copies a multisampled drawable piece's render target into its texture.
int ResolveGraphRenderTarget(GraphImagePiece* piece);

// Drops the graph's hold on its image (its software view, one reference;
// the last one releases the textures or the MEMIMG and frees the image).
// On a loading thread the textures are released through the main thread:
// such a thread drops a graph's image before it deletes the graph, so that
// it never waits for the main thread while holding the manager's lock.
void DropGraphImage(GraphRecord* record);

}  // namespace zt
