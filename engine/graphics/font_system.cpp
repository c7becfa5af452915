// Font handles: creation with the leading adjustment, the glyph caches, the
// standard font and the re-creation of every font after a device reset.
#include "engine/graphics/font_system.h"

#include <cstdio>
#include <cstring>

#include "engine/base/async_load.h"
#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/device/device_api.h"
#include "engine/device/graph_image.h"
#include "engine/device/graph_record.h"
#include "engine/device/graph_views.h"
#include "engine/device/pixel_transfer.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics_core.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

constexpr int kMaxFonts = 40;
// Used when a font's face name is empty. The record keeps the empty name, so GetFontHandleInfo
// reports an empty string for such a font and not this face.
const char kDefaultFace[] = "ＭＳ ゴシック";

// Puts the settings back to their defaults but carries the handle across the wipe, because it may
// name a live font that still has to be found and deleted. Clearing the struct also empties the
// face name and zeroes italic and extraSpacing.
void DefaultStandardSettings() {
  StandardFontSettings& s = GraphicsCore().fonts.standard;
  int handle = s.handle;
  s = StandardFontSettings{};
  s.size = 16;
  s.thickness = 6;
  s.fontType = 0;
  s.charSet = EngineCharSet();
  s.edgeSize = 1;
  s.handle = handle;
}

// With acceptPending set, a font that is still being made is found as well; the loading job needs
// this to fill in its own record. The cast holds only while header stays the first member of
// FontRecord.
FontRecord* AnyFontRecord(int font, int acceptPending) {
  if (!GraphicsCore().fonts.started) return nullptr;
  HandleHeader* h = acceptPending ? GetHandleRecord(&GraphicsCore().fonts.manager, font)
                                  : GetReadyHandleRecord(&GraphicsCore().fonts.manager, font);
  return reinterpret_cast<FontRecord*>(h);
}

// 0 would pass the >= 0 tests in TermFontHandleRecord and be deleted as a graph, so both graph
// fields must start at -1.
int InitFontHandleRecord(HandleHeader* header) {
  auto* font = reinterpret_cast<FontRecord*>(header);
  font->glyphCacheGraph = -1;
  font->edgeCacheGraph = -1;
  return 0;
}

// Releases whatever the record holds, however far its setup got. SetupFontHandle counts on this:
// it returns -1 halfway through without cleaning up its caches, and its callers then delete the
// handle.
int TermFontHandleRecord(HandleHeader* header) {
  auto* font = reinterpret_cast<FontRecord*>(header);
  if (font->gdiFont) plat::DeleteObject(font->gdiFont);
  font->gdiFont = nullptr;
  if (font->memoryPixels) MemFree(font->memoryPixels);
  font->memoryPixels = nullptr;
  if (font->glyphCacheGraph >= 0) {
    // The graph was given a pointer to cacheSetupPending inside this record, so it is unbound
    // before the record goes away.
    BindGraphLostFlag(font->glyphCacheGraph, nullptr);
    // The edge graph is derived from the glyph graph and shares its image, so it is deleted first.
    if (font->edgeCacheGraph >= 0) DeleteGraphAnyThread(font->edgeCacheGraph);
    DeleteGraphAnyThread(font->glyphCacheGraph);
  }
  font->glyphCacheGraph = font->edgeCacheGraph = -1;
  if (font->cacheImage.pixels) MemFree(font->cacheImage.pixels);
  font->cacheImage.pixels = nullptr;
  if (font->deleteNotify) *font->deleteNotify = 1;
  return 0;
}

// A positive height asks GDI for a cell height, which includes the internal leading;
// SetupFontHandle makes up for that with its second pass. Thickness is in hundreds of GDI weight,
// so 6 gives 600.
plat::HFONT MakeGdiFont(int height, int thickness, int italic, int charSet, const char* face) {
  return plat::CreateFontA(height, 0, 0, 0, thickness * 100, italic, 0, 0, charSet, 0, 0, plat::NONANTIALIASED_QUALITY,
                           plat::FIXED_PITCH, face);
}

// The GDI font of one pass, with its fallbacks; null after logging.
plat::HFONT CreatePassFont(FontRecord* font, int height, int gdiCharSet) {
  plat::HFONT made;
  if (font->faceName[0]) {
    made = MakeGdiFont(height, font->thickness, font->italic, gdiCharSet, font->faceName);
    // A named face keeps its name and italic through all three tries; what changes is the
    // character set: the one asked for, then the default one, then Shift-JIS.
    if (!made) made = MakeGdiFont(height, font->thickness, font->italic, plat::DEFAULT_CHARSET, font->faceName);
    if (!made) made = MakeGdiFont(height, font->thickness, font->italic, plat::SHIFTJIS_CHARSET, font->faceName);
    if (!made) WriteLog("指定のフォントの作成に失敗しました\n");
  } else {
    made = MakeGdiFont(height, font->thickness, font->italic, gdiCharSet, kDefaultFace);
    // The built-in face gives up more with each try: first the italic and the character set, then
    // the face name, which leaves the choice of face to GDI.
    if (!made) made = MakeGdiFont(height, font->thickness, 0, plat::DEFAULT_CHARSET, kDefaultFace);
    if (!made) made = MakeGdiFont(height, font->thickness, 0, plat::DEFAULT_CHARSET, nullptr);
    if (!made) WriteLog("フォントの作成に失敗しました\n");
  }
  return made;
}

}  // namespace

// The order matters: started must be 1 before ResetFontSystem, since font creation refuses to run
// without it, and the standard handle must be -1 before DefaultStandardSettings, which preserves
// whatever it finds there. A second call returns -1 and changes nothing.
int InitializeFontSystem() {
  if (GraphicsCore().fonts.started) return -1;
  if (InitHandleManager(&GraphicsCore().fonts.manager, HandleTypeBits(kHandleFont), sizeof(FontRecord), kMaxFonts,
                        &InitFontHandleRecord, &TermFontHandleRecord, "フォント") < 0)
    return -1;
  GraphicsCore().fonts.started = 1;
  GraphicsCore().fonts.standard.handle = -1;
  DefaultStandardSettings();
  ResetFontSystem(0);
  return 0;
}

// started is cleared last because DeleteFontHandle and the record lookup give up at once when it
// is 0.
int TerminateFontSystem() {
  if (!GraphicsCore().fonts.started) return -1;
  ResetFontSystem(1);
  DeleteFontHandle(GraphicsCore().fonts.standard.handle);
  GraphicsCore().fonts.standard.handle = -1;
  TermHandleManager(&GraphicsCore().fonts.manager);
  GraphicsCore().fonts.started = 0;
  return 0;
}

// Deletes every font and, unless keepNone is set, makes the standard font anew. Handles the
// callers hold are dead afterwards, and the standard font may come back under another handle.
int ResetFontSystem(int keepNone) {
  WriteLog("フォントの初期化を行います\n");
  AddLogIndent();
  StandardFontSettings& s = GraphicsCore().fonts.standard;
  char face[256] = "";
  int size = s.size, thickness = s.thickness, type = s.fontType, charSet = s.charSet, edge = s.edgeSize,
      italic = s.italic;
  // A live standard font takes precedence over the stored settings. Its values are copied out here
  // because DeleteAllHandles destroys the record they are read from.
  if (FontRecord* standard = GetFontRecord(s.handle)) {
    std::memcpy(face, standard->faceName, sizeof face);
    size = standard->size;
    thickness = standard->thickness;
    type = standard->fontType;
    charSet = standard->charSet;
    edge = standard->edgeSize;
    italic = standard->italic;
  }
  DeleteAllHandles(&GraphicsCore().fonts.manager);
  s.handle = -1;
  if (!keepNone) {
    // The last two arguments ask for no particular handle and for immediate creation, whatever the
    // asynchronous load flag says. If creation fails, the standard handle ends up as -1.
    s.handle = CreateFontToHandleWithParams(&GraphicsCore().fonts.options, face, size, thickness, type, charSet, edge,
                                            italic, -1, 0);
  }
  SubLogIndent();
  WriteLog("フォントの初期化は正常に終了しました\n");
  return 0;
}

// Deletes each font and builds it again under the same handle value, so handles held by callers go
// on working. A font that cannot be rebuilt is dropped and the loop goes on with the next.
int RecreateAllFonts() {
  if (!GraphicsCore().fonts.started) return -1;
  HandleManager& m = GraphicsCore().fonts.manager;
  for (int slot = m.lowest; slot <= m.highest; ++slot) {
    auto* font = reinterpret_cast<FontRecord*>(m.slots[slot]);
    if (!font) continue;
    // The face name and the numbers below are copied to locals because the record is gone once
    // DeleteHandle returns.
    char face[256];
    std::memcpy(face, font->faceName, sizeof face);
    int size = font->size, thickness = font->thickness, type = font->fontType, charSet = font->charSet,
        edge = font->edgeSize, italic = font->italic, spacing = font->extraSpacing, handle = font->header.handle;
    DeleteHandle(&m, handle);
    if (IsWaitWhileInactiveNeeded()) WaitWhileInactive();
    // Passing the old value asks the manager for that same handle instead of a free one.
    if (CreateHandle(&m, handle) < 0) continue;
    if (SetupFontHandle(edge, &GraphicsCore().fonts.options, handle, face, size, thickness, type, charSet, italic, 0) <
        0) {
      DeleteHandle(&m, handle);
      continue;
    }
    // SetupFontHandle zeroes the extra spacing, so it is put back only after the setup.
    SetFontExtraSpacing(spacing, handle);
  }
  return 0;
}

// Brings the standard font in line with the stored settings. When the live font already matches,
// it is kept together with its handle and cached glyphs. Otherwise it is replaced, and the handle
// stays -1 if the new one cannot be made; the return value is 0 in either case.
int ApplyStandardFontSettings() {
  StandardFontSettings& s = GraphicsCore().fonts.standard;
  if (FontRecord* f = GetFontRecord(s.handle)) {
    if (std::strcmp(f->faceName, s.faceName) == 0 && f->fontType == s.fontType && f->size == s.size &&
        f->thickness == s.thickness && f->charSet == s.charSet && f->edgeSize == s.edgeSize && f->italic == s.italic)
      return 0;
  }
  DeleteFontHandle(s.handle);
  s.handle = -1;
  if (IsWaitWhileInactiveNeeded()) WaitWhileInactive();
  int handle = CreateHandle(&GraphicsCore().fonts.manager, -1);
  if (handle < 0) return 0;
  // An edge size above 1 makes SetupFontHandle turn on the edge type by itself, so a type without
  // edges must not pass its stored size on.
  int edge = (s.fontType & kFontTypeEdge) ? s.edgeSize : -1;
  if (SetupFontHandle(edge, &GraphicsCore().fonts.options, handle, s.faceName, s.size, s.thickness, s.fontType,
                      s.charSet, s.italic, 0) < 0) {
    DeleteHandle(&GraphicsCore().fonts.manager, handle);
    return 0;
  }
  // The handle is published only after a successful setup, so the settings never name a half-made
  // font.
  s.handle = handle;
  SetFontExtraSpacing(s.extraSpacing, handle);
  return 0;
}

namespace {

// The job's arguments, in packing order (buffer null: measuring only).
bool PackFontJob(unsigned char* buffer, uint32_t* offset, const FontCacheOptions* options, int handle,
                 const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize, int italic,
                 int wantedHandle) {
  // Runs twice for each job, first with a null buffer to add up the size and then to write.
  // CreateFontToHandleJob unpacks in this same order, so a change here needs the same change
  // there.
  bool ok = PackAsyncArgBlob(buffer, offset, options, sizeof *options) == 0;
  PackAsyncArgInt(buffer, offset, handle);
  // A null name travels as an empty string, which leads to the same built-in face.
  ok = ok && PackAsyncArgString(buffer, offset, faceName ? faceName : "") == 0;
  for (int value : {size, thickness, fontType, charSet, edgeSize, italic, wantedHandle})
    PackAsyncArgInt(buffer, offset, value);
  return ok;
}

}  // namespace

// Allocates the handle first and then either fills its record at once or queues a job for a
// loading thread. The caller gets the handle in both cases, but after an asynchronous call
// GetFontRecord refuses it until the job is done. A failure on either path deletes the handle and
// returns -1.
int CreateFontToHandleWithParams(const FontCacheOptions* options, const char* faceName, int size, int thickness,
                                 int fontType, int charSet, int edgeSize, int italic, int wantedHandle, int async) {
  if (!GraphicsCore().fonts.started) return -1;
  if (IsWaitWhileInactiveNeeded()) WaitWhileInactive();
  int handle = CreateHandle(&GraphicsCore().fonts.manager, wantedHandle);
  if (handle < 0) return -1;
  // Null options count as all zeros: no forced memory cache and a character count of 0, which
  // sizes a texture cache automatically.
  FontCacheOptions opts = options ? *options : FontCacheOptions{};
  if (async) {
    // A loading thread makes the font; the handle stays pending until then.
    uint32_t bytes = 0;
    AsyncLoadJob* job = nullptr;
    if (PackFontJob(nullptr, &bytes, &opts, handle, faceName, size, thickness, fontType, charSet, edgeSize, italic,
                    wantedHandle))
      job = AllocAsyncLoadJob(bytes);
    if (job) {
      uint32_t offset = 0;
      PackFontJob(job->Arguments(), &offset, &opts, handle, faceName, size, thickness, fontType, charSet, edgeSize,
                  italic, wantedHandle);
      job->entry = &CreateFontToHandleJob;
      if (AddAsyncLoadJob(job, "CreateFontToHandle", &GraphicsCore().fonts.manager, handle) == 0) return handle;
      // A job that could not be queued still belongs to this function.
      MemFree(job);
    }
    DeleteHandle(&GraphicsCore().fonts.manager, handle);
    return -1;
  }
  if (SetupFontHandle(edgeSize, &opts, handle, faceName, size, thickness, fontType, charSet, italic, 0) < 0) {
    DeleteHandle(&GraphicsCore().fonts.manager, handle);
    return -1;
  }
  return handle;
}

// Runs on the loading thread and reads the arguments in the order PackFontJob wrote them.
void CreateFontToHandleJob(AsyncLoadJob* job) {
  const unsigned char* args = job->Arguments();
  uint32_t offset = 0;
  FontCacheOptions options{};
  std::memcpy(&options, UnpackAsyncArgBlob(args, &offset), sizeof options);
  const int handle = UnpackAsyncArgInt(args, &offset);
  const char* faceName = UnpackAsyncArgString(args, &offset);
  const int size = UnpackAsyncArgInt(args, &offset);
  const int thickness = UnpackAsyncArgInt(args, &offset);
  const int fontType = UnpackAsyncArgInt(args, &offset);
  const int charSet = UnpackAsyncArgInt(args, &offset);
  const int edgeSize = UnpackAsyncArgInt(args, &offset);
  const int italic = UnpackAsyncArgInt(args, &offset);
  // The last argument lets the setup reach the record although its handle is still pending.
  const int result =
      SetupFontHandle(edgeSize, &options, handle, faceName, size, thickness, fontType, charSet, italic, 1);
  // The pending count is released on success and on failure alike, and before the delete;
  // otherwise the handle would stay pending for good.
  SubHandleAsyncCount(&GraphicsCore().fonts.manager, handle);
  if (result < 0) DeleteHandle(&GraphicsCore().fonts.manager, handle);
}

// Fills the record of an existing handle: it settles the defaults, measures the font in up to two
// passes, derives the cell size and creates the glyph cache. On -1 the record may be partly
// filled, and the caller must delete the handle.
int SetupFontHandle(int edgeSize, const FontCacheOptions* options, int handle, const char* faceName, int size,
                    int thickness, int fontType, int charSet, int italic, int acceptPending) {
  if (WindowCore().run.windowDestroyed) return -1;
  FontRecord* font = AnyFontRecord(handle, acceptPending);
  if (!font) return -1;
  if (fontType == kFontDefault) fontType = kFontTypeNormal;
  // An edge size above 1 implies the edge type, even if the caller's type lacks it; a size of 1
  // leaves the type as given.
  if (edgeSize > 1) fontType |= kFontTypeEdge;
  if (size == kFontDefault) size = 16;
  if (thickness == kFontDefault) thickness = 6;
  if (edgeSize == kFontDefault) edgeSize = 1;
  if (charSet == kFontDefault) charSet = EngineCharSet();
  // Types and codes outside the tables have no cache layout or GDI charset;
  // sizes and edges below zero make no glyphs.
  if (fontType < 0 || fontType >= kFontTypeCount || FontCharSetToGdi(charSet) < 0 || size <= 0 || edgeSize < 0)
    return -1;
  // With 8-bit screen colour the antialias bit is dropped, and every later choice of cache format
  // uses the reduced type.
  if (GetScreenColorBits() == 8) fontType &= ~kFontTypeAntialias;
  FontCacheOptions opts = options ? *options : FontCacheOptions{};

  font->thickness = thickness;
  font->size = size;
  font->fontType = fontType;
  font->edgeSize = edgeSize;
  font->italic = italic;
  font->extraSpacing = 0;
  // Glyphs go into a texture only with hardware rendering and when the options do not ask for the
  // memory cache.
  font->textureCache = WindowCore().screenMode.HardwareRendering && !opts.memoryCache ? 1 : 0;
  std::memset(font->faceName, 0, sizeof font->faceName);
  // Copying one byte less than the field after clearing it keeps the name terminated however long
  // the input is.
  if (faceName) std::strncpy(font->faceName, faceName, sizeof font->faceName - 1);

  int adjust = 0, firstHeight = 0;
  plat::HFONT gdiFont = nullptr;
  plat::TEXTMETRICA tm{};
  // The first pass makes the font at the size asked for and reads its leading. If there is none,
  // that font is final; otherwise the second pass makes it again at a corrected size, so that the
  // characters themselves come out at the requested height.
  for (int pass = 0; pass < 2; ++pass) {
    gdiFont = CreatePassFont(font, size + adjust, FontCharSetToGdi(charSet));
    if (!gdiFont) return -1;
    plat::HDC dc = plat::CreateCompatibleDC(nullptr);
    if (!dc) {
      WriteLog("ＤＣの取得に失敗しました\n");
      plat::DeleteObject(gdiFont);
      return -1;
    }
    plat::HGDIOBJ previous = plat::SelectObject(dc, gdiFont);
    plat::GetTextMetricsA(dc, &tm);
    // The former font is selected back first, because GDI does not delete a font that is still
    // selected into a device context.
    plat::SelectObject(dc, previous);
    plat::DeleteDC(dc);
    if (pass == 0) {
      int leading = tm.tmInternalLeading + tm.tmExternalLeading;
      if (leading < 1) {
        font->leadingShift = 0;
        break;
      }
      adjust = ComputeLeadingAdjustedSize(size, leading, tm.tmHeight) - size;
      firstHeight = tm.tmHeight;
      plat::DeleteObject(gdiFont);
      gdiFont = nullptr;
    } else {
      // How much taller the corrected font is than the first one: heights of 20 and then 24 give a
      // shift of 4.
      font->leadingShift = tm.tmHeight - firstHeight;
    }
  }

  FontCellSize cell = ComputeFontCellSize(tm.tmMaxCharWidth, tm.tmHeight, fontType & kFontTypeEdge, edgeSize);
  font->cellSize = cell.cellSize;
  font->cellHeight = cell.cellHeight;
  // The old font is released only now that its replacement exists, so a failure in the passes
  // leaves the record's font untouched.
  if (font->gdiFont) plat::DeleteObject(font->gdiFont);
  font->gdiFont = gdiFont;

  const int edged = fontType & kFontTypeEdge;
  if (font->textureCache) {
    FontCacheLayout layout = ComputeTextureCacheLayout(font->cellSize, opts.charCount);
    font->cacheWidth = layout.width;
    font->cacheHeight = layout.height;
    font->slotCount = layout.slots;
    // Whole cells only: a cache 512 high with cells of 20 has 25 to a column, and the last 12 rows
    // stay empty.
    font->cellsPerColumn = layout.height / font->cellSize;
    // SetupFontCache does nothing unless this flag is set.
    font->cacheSetupPending = 1;
    if (SetupFontCache(handle, acceptPending) < 0) {
      WriteLog("テクスチャ文字キャッシュの作成に失敗しました\n");
      // Clearing the flag sends the font through the memory cache branch below, so a failed
      // texture does not fail the font.
      font->textureCache = 0;
    } else {
      const int antialias = fontType & kFontTypeAntialias;
      const ColorFormat* format = GetGraphSettingColorFormat(antialias ? 1 : 0, antialias ? 0 : 1, 0, 0);
      BASEIMAGE& image = font->cacheImage;
      if (image.pixels) MemFree(image.pixels);
      image = BASEIMAGE{};
      image.format = *format;
      // Edged fonts keep glyphs and edges side by side, so this image is twice as wide, the same
      // shape as the graph made in SetupFontCache.
      image.width = font->cacheWidth * (edged ? 2 : 1);
      image.height = font->cacheHeight;
      image.pitch = format->bytesPerPixel * image.width;
      image.pixels = MemCalloc(static_cast<uint32_t>(image.pitch) * image.height);
      if (!image.pixels) {
        WriteLog("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -1;
      }
    }
  }
  if (!font->textureCache) {
    // Plain fonts need one bit per pixel, on or off; every other type stores a byte.
    font->memoryBitsPerPixel = fontType == kFontTypeNormal ? 1 : 8;
    FontCacheLayout layout = ComputeMemoryCacheLayout(font->cellSize, opts.charCount);
    font->slotCount = layout.slots;
    font->cacheHeight = layout.height;
    font->cacheWidth = layout.width;
    font->cellsPerColumn = layout.slots;
    // Rounded up to whole bytes: a cell of 20 takes 3 bytes at one bit per pixel and 20 at eight.
    font->memoryRowBytes = (font->cellSize * font->memoryBitsPerPixel + 7) / 8;
    if (font->memoryPixels) MemFree(font->memoryPixels);
    font->memoryPixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(font->memoryRowBytes) * layout.height));
    if (!font->memoryPixels) {
      WriteLog("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
      return -1;
    }
  }
  // Comes after slotCount is set, since the slots are handed out from it.
  ClearFontCacheRecord(font);
  font->charSet = charSet;
  font->deleteNotify = nullptr;
  return 0;
}

// Builds the cache graph when cacheSetupPending is set and returns 0 straight away when it is not.
// The same flag is bound to the graph as its lost flag, so a call that finds it set again replaces
// the graph.
int SetupFontCache(int handle, int acceptPending) {
  FontRecord* font = AnyFontRecord(handle, acceptPending);
  if (!font) return -1;
  if (!font->cacheSetupPending) return 0;
  GraphCreateSettings settings{};
  GetGraphCreateSettings(settings.words);
  settings.words[kGraphWordColorBits] = 16;
  settings.words[kGraphWordChannelBits] = 0;
  const bool antialias = (font->fontType & kFontTypeAntialias) != 0;
  // Antialiased glyphs need graded alpha; for the others a texel is either there or not, so the
  // alpha test is enough.
  settings.words[kGraphWordMakeAlpha] = antialias ? 1 : 0;
  settings.words[kGraphWordAlphaTest] = antialias ? 0 : 1;
  font->cacheSetupPending = 0;
  const int edged = font->fontType & kFontTypeEdge;
  const int hardware = GetHardwareRenderFlag();
  // Forced on just for the two graphs and restored before the failure check below, so no return
  // path leaves it changed.
  SetHardwareRenderFlag(1);
  int graph = MakeGraph(&settings, font->cacheWidth * (edged ? 2 : 1), font->cacheHeight, 0, 0, acceptPending);
  int edgeGraph = -1;
  if (graph >= 0 && edged)
    edgeGraph =
        CreateDerivedGraphEx(font->cacheWidth, 0, 2 * font->cacheWidth, font->cacheHeight, graph, acceptPending);
  SetHardwareRenderFlag(hardware);
  if (graph < 0) return -1;
  font->glyphCacheGraph = graph;
  font->edgeCacheGraph = edgeGraph;
  BindGraphLostFlag(graph, &font->cacheSetupPending);
  // Empty cells start transparent but white, so filtering at a glyph's border mixes in white and
  // not black.
  FillGraphColor(graph, 255, 255, 255, 0, acceptPending);
  // The new graph holds no glyphs, so entries from an earlier one would point at empty cells.
  ClearFontCacheRecord(font);
  return 0;
}

// Only the bookkeeping is cleared; the pixels stay until new glyphs are written over them.
int ResetFontCache(int handle, int acceptPending) {
  FontRecord* font = AnyFontRecord(handle, acceptPending);
  if (!font) return -1;
  ClearFontCacheRecord(font);
  return 0;
}

// Null for a font still being loaded as well as for an invalid handle, so the functions built on
// it return -1 in both cases.
FontRecord* GetFontRecord(int font) { return AnyFontRecord(font, 0); }

int SetFontExtraSpacing(int value, int handle) {
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  font->extraSpacing = value;
  return 0;
}

// ---- public
int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int wantedHandle) {
  // Uses the shared cache options and the current load flag. With the flag on, the handle comes
  // back before the font is usable; IsFontHandleReady tells when it is.
  return CreateFontToHandleWithParams(&GraphicsCore().fonts.options, faceName, size, thickness, fontType, charSet,
                                      edgeSize, italic, wantedHandle, GetAsyncLoadFlag());
}

// Does not touch the standard settings, so code that deletes the standard font must reset its
// handle itself.
int DeleteFontHandle(int font) {
  if (!GraphicsCore().fonts.started) return -1;
  return DeleteHandle(&GraphicsCore().fonts.manager, font);
}

int ResetFontHandles() {
  ResetFontSystem(0);
  return 0;
}

// The flag is set to 0 here and to 1 when the font is deleted. It must stay valid until then, or
// be withdrawn by passing null.
int SetFontDeleteNotify(int handle, int* flag) {
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  font->deleteNotify = flag;
  if (flag) *flag = 0;
  return 0;
}

// The name buffer must hold 256 bytes, the whole field of the record. The size is the one asked
// for, not the corrected size given to GDI; null outputs are skipped.
int GetFontHandleInfo(char* faceName, int* size, int* thickness, int handle) {
  FontRecord* font = GetFontRecord(handle);
  if (!font) return -1;
  if (faceName) std::strcpy(faceName, font->faceName);
  if (size) *size = font->size;
  if (thickness) *thickness = font->thickness;
  return 0;
}

int GetFontHandleSize(int handle) {
  FontRecord* font = GetFontRecord(handle);
  return font ? font->size : -1;
}

int GetStandardFontHandle() { return GraphicsCore().fonts.standard.handle; }

// Changes face, size and thickness only; type, character set, edge and italic stay as set before.
// A value of -1 selects the default size 16 or thickness 6, and a null name the built-in face.
int SetStandardFont(const char* faceName, int size, int thickness) {
  StandardFontSettings& s = GraphicsCore().fonts.standard;
  // A longer name is cut to the field, as the font record cuts its own; GDI
  // reads no more than its first 31 bytes either way, so the font made is the
  // same.
  std::memset(s.faceName, 0, sizeof s.faceName);
  if (faceName) std::memcpy(s.faceName, faceName, strnlen(faceName, sizeof s.faceName - 1));
  s.size = size == -1 ? 16 : size;
  s.thickness = thickness == -1 ? 6 : thickness;
  ApplyStandardFontSettings();
  return 0;
}

// If no standard font is ready, nothing is marked as kept and RestoreStandardFont leaves the
// settings alone.
void RememberStandardFont() {
  KeptStandardFont& kept = GraphicsCore().keptStandardFont;
  kept.kept = GetFontHandleInfo(kept.faceName, &kept.size, &kept.thickness, GetStandardFontHandle()) == 0;
}

// The mark is cleared afterwards, so one remembered font is restored at most once.
void RestoreStandardFont() {
  KeptStandardFont& kept = GraphicsCore().keptStandardFont;
  if (kept.kept) SetStandardFont(kept.faceName, kept.size, kept.thickness);
  kept.kept = false;
}

int IsFontHandleReady(int font) { return GetFontRecord(font) ? 1 : 0; }

int GetFontCacheOptions(FontCacheOptions* options) {
  if (options) *options = GraphicsCore().fonts.options;
  return 0;
}

}  // namespace zt
