/*
 * Turns pictures from files, memory, bitmaps or base images into graphs, and makes blank, drawable
 * and movie graphs. The loading entry points gather their arguments in a GraphCreateParams and
 * meet in CreateGraph, which takes a handle and either runs CreateGraphCore at once or queues it
 * for a loading thread. The core decodes the source, builds the graph's image, transfers the
 * pixels and stores what is needed to restore them; a new graph whose file does not decode may
 * still open as a movie. A new handle is deleted again when its creation fails, while a reused one
 * stays with its caller.
 */
#include "engine/graphics/graph_create.h"

#include <cstring>
#include <vector>

#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_image.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/device/restore_data.h"
#include "engine/graphics/graph_jobs.h"
#include "engine/graphics/graph_upload.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/graphics_hooks.h"
#include "engine/image/image_decoders.h"
#include "engine/image/white_tga.h"
#include "engine/window/message_loop.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

static_assert(sizeof(GraphCreateParams) < 0xFFF0, "the block travels as one job blob");

constexpr char kNoFile[] = "画像ファイル %s がありません";
constexpr char kGraphFileFailed[] = "右記のグラフィックファイルのロードに失敗しました：%s \n";

// Work on a loading thread must not stop here, so the wait is left to calls made outside it.
void WaitUnlessLoadingThread(int fromLoadingThread) {
  if (!fromLoadingThread) WaitWhileInactive();
}

// ---------------------------------------------------------------- colour bleeding

// Filtering at the edge of a transparent area mixes in the transparent
// colour; bleeding gives every transparent pixel next to an opaque one that
// pixel's colour (still transparent). False when the image cannot be made.
bool BleedIntoTransparentPixels(BASEIMAGE* color, uint32_t key, BASEIMAGE* out) {
  const int width = color->width, height = color->height;
  if (AllocBaseImageARGB8(width, height, out) < 0) return false;
  const int keyRed = (key >> 16) & 0xFF, keyGreen = (key >> 8) & 0xFF, keyBlue = key & 0xFF;
  // A source without an alpha channel counts as fully opaque wherever the key does not match.
  const bool colorAlpha = color->format.alphaWidth != 0;
  // The mask records which pixels were transparent in the source, so the second pass does not
  // depend on what it has already written.
  std::vector<uint8_t> transparent(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int r = 0, g = 0, b = 0, a = 255;
      GetBaseImagePixelRGBA(color, x, y, &r, &g, &b, &a);
      const bool isKey = r == keyRed && g == keyGreen && b == keyBlue;
      transparent[static_cast<size_t>(y) * width + x] = isKey ? 1 : 0;
      SetBaseImagePixelRGBA(out, x, y, r, g, b, isKey ? 0 : colorAlpha ? a : 255);
    }
  }
  // Neighbours left, above, right, below; a later write wins. Neighbours
  // beyond the image's edge do not exist.
  static constexpr int kSteps[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  // Colours are read from the source and written to the copy, so they spread by exactly one pixel.
  // With red to the left of a transparent pixel and blue to its right, red is written first and
  // blue replaces it.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (transparent[static_cast<size_t>(y) * width + x]) continue;
      int r = 0, g = 0, b = 0;
      GetBaseImagePixelRGBA(color, x, y, &r, &g, &b, nullptr);
      for (const auto& step : kSteps) {
        const int nx = x + step[0], ny = y + step[1];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        // The pixel no longer has the key colour after this, so its transparency rests on the
        // alpha of 0 alone.
        if (transparent[static_cast<size_t>(ny) * width + nx]) SetBaseImagePixelRGBA(out, nx, ny, r, g, b, 0);
      }
    }
  }
  return true;
}

// The top left pixel without its alpha, in the form the transparent colour setting uses.
uint32_t ColorOfFirstPixel(const BASEIMAGE* color) { return GetBaseImagePixelPacked(color, 0, 0) & 0xFFFFFF; }

bool SameSize(const BASEIMAGE* a, int width, int height) { return a->width == width && a->height == height; }

// ---------------------------------------------------------------- movie fallback

// An Ogg stream whose first packet is a Theora identification header.
bool IsTheoraFile(const FileFunctionTable& files, StreamHandle file) {
  // Room for the longest start of an Ogg stream: a page header of 27 bytes, up to 255 segment
  // sizes and the 7 bytes that mark a Theora header.
  uint8_t head[27 + 255 + 7];
  const size_t read = files.Read(head, 1, sizeof head, file);
  if (read < 27 || std::memcmp(head, "OggS", 4) != 0) return false;
  // Byte 26 holds the number of segment sizes that follow. With one segment the packet starts at
  // byte 28, so at least 35 bytes must have been read for the comparison.
  const size_t packet = 27 + static_cast<size_t>(head[26]);
  return read >= packet + 7 && std::memcmp(head + packet, "\x80theora", 7) == 0;
}

// Nothing decoded from an existing file: only a movie file goes on as a
// movie graph.
int OpenFileAsMovieGraph(GraphCreateParams* p, int fromLoadingThread) {
  const FileFunctionTable& files = p->Settings.Image.files;
  // A table without an Open function is treated like a missing file. The two cases, no file and a
  // file that is neither picture nor movie, are logged with different messages.
  StreamHandle file = files.Open ? files.Open(p->FileName, 0, 1, 0) : 0;
  if (!file) {
    WriteLogFmt(kNoFile, p->FileName);
    ReportLoadFailure(p->FileName);
    return -1;
  }
  const bool movie = IsTheoraFile(files, file);
  // The check has moved the read position, and the movie is opened again by name, so this handle
  // is closed first.
  files.Close(file);
  if (!movie) {
    WriteLogFmt(kGraphFileFailed, p->FileName);
    ReportLoadFailure(p->FileName);
    return -1;
  }
  return OpenMovieAsGraph(p, p->Graph, p->FileName, p->TextureFlag, p->MovieOption, fromLoadingThread);
}

// ---------------------------------------------------------------- jobs

// A failed job's graph: its image goes while the job still owns it, then
// the pending mark, then the handle. Once the mark is gone the main thread
// may delete the graph at any moment: the job touches the record no more but
// through the handle manager, under its lock.
void EndGraphJob(int graph, int failed, int deleteOnFailure) {
  if (failed && deleteOnFailure)
    if (GraphRecord* record = GetGraphRecord(graph, 1)) DropGraphImage(record);
  SubGraphAsyncCount(graph);
  if (failed && deleteOnFailure) DeleteGraphHandle(graph);
}

}  // namespace

// ---------------------------------------------------------------- settings

void ResetGraphCreateSettings() {
  // Alpha test is the default way of showing transparency, and graphs are managed unless
  // NotManaged says otherwise.
  GraphCreateSettings& s = GraphicsCore().graphCreate.Settings;
  s = GraphCreateSettings{};
  s.words[kGraphWordAlphaTest] = 1;
  s.words[kGraphWordManaged] = GraphicsCore().graphCreate.NotManaged ? 0 : 1;
}

// Copies the words only. The flags for transparent colour, bleeding and colour from the first
// pixel lie outside them and have to be copied separately, as InitGraphLoadSettings does.
int GetGraphCreateSettings(int32_t words[kGraphCreateWordCount]) {
  std::memcpy(words, GraphicsCore().graphCreate.Settings.words, sizeof GraphicsCore().graphCreate.Settings.words);
  return 0;
}

void InitGraphLoadSettings(GraphLoadSettings* settings) {
  std::memset(settings, 0, sizeof *settings);
  GetDefaultImageLoadSettings(&settings->Image);
  settings->MovieOpenSetting = 0;  // the movies' open setting, which nothing sets
  GetGraphCreateSettings(settings->Create.words);
  const GraphCreateSettings& current = GraphicsCore().graphCreate.Settings;
  settings->Create.transparentColorOff = current.transparentColorOff;
  settings->Create.colorBleeding = current.colorBleeding;
  settings->Create.colorFromPixel = current.colorFromPixel;
  GetNoRestoreDataFlag(&settings->NoRestoreData);
}

// ---------------------------------------------------------------- source images

int LoadGraphSourceImages(GraphSourceImages* s, const GraphCreateParams* p) {
  // Clearing the struct leaves the pointers null and the ownership flags 0 for whatever is not
  // loaded. The first source present wins, in the order file, memory, bitmap, base images. The
  // result is 0 for colour with alpha and 1 for colour alone, except that base images give 1
  // either way; -1 means failure or no source.
  std::memset(s, 0, sizeof *s);
  s->Result = -1;
  const ImageLoadSettings* settings = &p->Settings.Image;
  if (p->FileName) {
    s->Result =
        LoadBaseImagePair(settings, p->FileName, nullptr, 0, 0, nullptr, 0, 0, &s->LoadedColor, &s->LoadedAlpha, 0);
    s->OwnsColor = s->OwnsAlpha = 1;
  } else if (p->MemoryImage) {
    // Checked before the casts below, where a size of -1 would turn into 4294967295.
    if (p->MemoryImageSize < 0 || (p->AlphaMemoryImage && p->AlphaMemoryImageSize < 0)) return -1;
    s->Result = LoadBaseImagePair(settings, nullptr, p->MemoryImage, static_cast<uint32_t>(p->MemoryImageSize), 1,
                                  p->AlphaMemoryImage, static_cast<uint32_t>(p->AlphaMemoryImageSize),
                                  p->AlphaMemoryImage ? 1 : 2, &s->LoadedColor, &s->LoadedAlpha, 0);
    s->OwnsColor = s->OwnsAlpha = 1;
  } else if (p->BitmapInfo) {
    // The bitmap's bits are wrapped where they can be read as they are.
    const int color = ConvertDibToBaseImage(p->BitmapInfo, p->BitmapBits, &s->LoadedColor, 0);
    if (color < 0) return -1;
    // The conversion returns 0 when the image merely wraps the caller's bits and a positive value
    // when it made its own, so the result serves as the ownership flag.
    s->OwnsColor = color;
    s->Result = 1;
    if (p->AlphaBitmapInfo) {
      const int alpha = ConvertDibToBaseImage(p->AlphaBitmapInfo, p->AlphaBitmapBits, &s->LoadedAlpha, 0);
      if (alpha < 0) {
        // The caller does not run FreeGraphSourceImages after a failure, so the colour image has
        // to be released here.
        if (s->OwnsColor) FreeBaseImage(&s->LoadedColor);
        s->Result = -1;
        return -1;
      }
      s->OwnsAlpha = alpha;
      s->Result = 0;
    }
  } else if (p->ColorImage) {
    // The caller's images are used directly and their ownership flags stay 0. As Color is now set,
    // the block that points at the loaded images is skipped and the given alpha is kept.
    s->Color = p->ColorImage;
    s->Alpha = p->AlphaImage;
    s->Result = 1;
  }
  if (s->Result < 0) return -1;
  if (!s->Color) {
    // These pointers lead into the struct itself, so it must not be copied or moved between
    // loading and freeing.
    s->Color = &s->LoadedColor;
    s->Alpha = s->Result == 0 ? &s->LoadedAlpha : nullptr;
  }
  if (p->Reverse) {
    // Mirroring is done in place, on the caller's own pixels too; FreeGraphSourceImages mirrors
    // those back.
    FlipBaseImageHorizontal(s->Color);
    if (s->Alpha) FlipBaseImageHorizontal(s->Alpha);
  }
  return s->Result;
}

// Must follow each successful LoadGraphSourceImages with the same parameters, as p->Reverse
// decides whether borrowed images need mirroring back. Images made by the loader are freed and not
// mirrored.
int FreeGraphSourceImages(GraphSourceImages* s, const GraphCreateParams* p) {
  // Images that are not ours are mirrored back.
  auto release = [p](BASEIMAGE* image, bool owned) {
    if (owned) {
      FreeBaseImage(image);
    } else if (image && p->Reverse) {
      FlipBaseImageHorizontal(image);
    }
  };
  // Tells loaded images from the caller's. Even a loaded one may only wrap the caller's bits, so
  // ownership is still passed on for each image.
  if (s->Color == &s->LoadedColor) {
    release(&s->LoadedColor, s->OwnsColor);
    release(s->OwnsAlpha ? &s->LoadedAlpha : s->Alpha, s->OwnsAlpha);
  } else {
    release(s->Color, false);
    release(s->Alpha, false);
  }
  s->Color = s->Alpha = nullptr;
  return 0;
}

// ---------------------------------------------------------------- creation

int CreateGraphFromBaseImagesCore(const GraphCreateSettings* given, int reuse, int graph, BASEIMAGE* color,
                                  BASEIMAGE* alpha, int textureFlag, int fromLoadingThread) {
  // A private copy, because the transparent colour may be replaced below and the given settings
  // can be the shared ones.
  GraphCreateSettings settings = *given;
  BASEIMAGE bled{};
  // Only new graphs with a transparent colour in use are bled. If the bled copy cannot be made,
  // the original image is used and creation goes on.
  if (!reuse && settings.colorBleeding && !settings.transparentColorOff &&
      BleedIntoTransparentPixels(color, static_cast<uint32_t>(settings.words[kGraphWordTransparentColor]), &bled))
    color = &bled;
  UpdateColorFormatUnusedMask(&color->format);
  if (alpha) UpdateColorFormatUnusedMask(&alpha->format);

  int result = -1;
  if (reuse) {
    int width, height;
    // A reused graph keeps its image and only receives new pixels, so both pictures must match its
    // size exactly; otherwise nothing is transferred and the result is -1.
    const bool fits = GetGraphHandleSize(graph, &width, &height) == 0 && SameSize(color, width, height) &&
                      (!alpha || SameSize(alpha, width, height));
    if (fits) {
      if (settings.colorFromPixel)
        settings.words[kGraphWordTransparentColor] = static_cast<int32_t>(ColorOfFirstPixel(color));
      result = 0;
    }
  } else {
    if (settings.colorFromPixel)
      settings.words[kGraphWordTransparentColor] = static_cast<int32_t>(ColorOfFirstPixel(color));
    result = BuildGraphImageForBaseImage(&settings, graph, color, alpha, textureFlag, fromLoadingThread);
  }
  if (result == 0)
    result = TransferImageToGraph(nullptr, nullptr, nullptr, 0, color, alpha, 0, 0, graph,
                                  settings.transparentColorOff ? 0 : 1, fromLoadingThread) < 0
                 ? -1
                 : 0;
  // Only the local copy is freed; the images passed in stay with the caller.
  if (color == &bled) FreeBaseImage(&bled);
  return result;
}

// Returns the new handle, or 0 when a graph is reused, and -1 on failure. In an asynchronous call
// success means only that the job was queued; the job deals with later failures itself.
int CreateGraph(GraphCreateParams* p, int async, int fromLoadingThread) {
  WaitUnlessLoadingThread(fromLoadingThread);
  if (!p->Reuse) {
    p->Graph = NewGraphHandle();
    if (p->Graph == -1) return -1;
  } else if (IsGraphLoadPending(p->Graph) > 0) {
    return -1;
  }
  bool done;
  // A bitmap source is read at once: its bits are the caller's.
  if (async && !fromLoadingThread && !p->BitmapInfo) {
    AsyncLoadJob* job = PackGraphLoadJob(p, 0, &CreateGraphJob);
    done = job && AddAsyncLoadJob(job, "CreateGraph", &DeviceCore().graphHandles, p->Graph) == 0;
  } else {
    done = CreateGraphCore(p, fromLoadingThread) == 0;
  }
  if (done) return p->Reuse ? 0 : p->Graph;
  // Only a handle taken in this call is given back; a reused graph survives the failure.
  if (!p->Reuse) {
    DeleteGraphAnyThread(p->Graph);
    p->Graph = -1;
  }
  return -1;
}

void CreateGraphJob(AsyncLoadJob* job) {
  GraphCreateParams p;
  UnpackGraphLoadJob(job, &p, 0);
  const int result = CreateGraphCore(&p, 1);
  // A reused graph is not deleted when its job fails, as in the synchronous path.
  EndGraphJob(p.Graph, result < 0, !p.Reuse);
}

// Runs on either thread and leaves the handle alone on failure; CreateGraph or CreateGraphJob
// deletes it. The movie attempt follows only a failed decode, not a failure to build or fill the
// graph.
int CreateGraphCore(GraphCreateParams* p, int fromLoadingThread) {
  GraphSourceImages images;
  if (LoadGraphSourceImages(&images, p) >= 0) {
    const int result = CreateGraphFromBaseImagesCore(&p->Settings.Create, p->Reuse, p->Graph, images.Color,
                                                     images.Alpha, p->TextureFlag, fromLoadingThread);
    if (result == 0)
      StoreGraphRestoreData(&p->Settings.NoRestoreData, p->Graph, p->FileName, nullptr, nullptr, nullptr,
                            p->MemoryImage, p->MemoryImageSize, p->AlphaMemoryImage, p->AlphaMemoryImageSize,
                            images.Color, images.Alpha, p->Reverse, -1, fromLoadingThread);
    FreeGraphSourceImages(&images, p);
    return result;
  }
  // Only a new graph made from a file can become a movie; a reused graph or a memory source ends
  // here.
  if (p->Reuse || !p->FileName) return -1;
  return OpenFileAsMovieGraph(p, fromLoadingThread);
}

// Makes a graph without a source picture. A flag of 0 asks for a texture, since BuildGraphImage
// receives its inverse. When queued, the handle is returned while the image is still to be built.
int MakeGraph(const GraphCreateSettings* settings, int width, int height, int flag, int async, int fromLoadingThread) {
  WaitUnlessLoadingThread(fromLoadingThread);
  const int graph = NewGraphHandle();
  if (graph == -1) return -1;
  if (async && !fromLoadingThread) {
    const int32_t values[5] = {graph, width, height, flag, settings->words[kGraphWordMakeAlpha]};
    // Used twice, with a null buffer to measure and then to write, so that size and contents
    // cannot differ. MakeGraphJob reads the fields in the same order.
    auto pack = [&](unsigned char* buffer, uint32_t* offset) {
      PackAsyncArgBlob(buffer, offset, settings->words, sizeof settings->words);
      for (int32_t v : values) PackAsyncArgInt(buffer, offset, v);
    };
    uint32_t size = 0;
    pack(nullptr, &size);
    AsyncLoadJob* job = AllocAsyncLoadJob(size);
    if (!job) {
      DeleteGraphHandle(graph);
      return -1;
    }
    uint32_t offset = 0;
    pack(job->Arguments(), &offset);
    job->entry = &MakeGraphJob;
    AddAsyncLoadJob(job, "MakeGraph", &DeviceCore().graphHandles, graph);
    return graph;
  }
  if (BuildGraphImage(settings, graph, width, height, !flag, settings->words[kGraphWordMakeAlpha], 0, 0, -1,
                      fromLoadingThread) < 0) {
    DeleteGraphAnyThread(graph);
    return -1;
  }
  return graph;
}

void MakeGraphJob(AsyncLoadJob* job) {
  const unsigned char* args = job->Arguments();
  uint32_t offset = 0;
  // Only the words travel with the job; the flags outside them stay 0 here.
  GraphCreateSettings settings{};
  std::memcpy(settings.words, UnpackAsyncArgBlob(args, &offset), sizeof settings.words);
  const int graph = UnpackAsyncArgInt(args, &offset);
  const int width = UnpackAsyncArgInt(args, &offset);
  const int height = UnpackAsyncArgInt(args, &offset);
  const int flag = UnpackAsyncArgInt(args, &offset);
  const int alpha = UnpackAsyncArgInt(args, &offset);
  const int result = BuildGraphImage(&settings, graph, width, height, !flag, alpha, 0, 0, -1, 1);
  // The graph is new in every such job, so it is always deleted on failure.
  EndGraphJob(graph, result < 0, 1);
}

// Skips CreateGraph: the work is done at once whatever the load flag says, with the current shared
// settings, and no restore data is stored.
int CreateGraphFromBaseImagePair(BASEIMAGE* color, BASEIMAGE* alpha, int textureFlag) {
  WaitWhileInactive();
  const int graph = NewGraphHandle();
  if (graph == -1) return -1;
  if (CreateGraphFromBaseImagesCore(&GraphicsCore().graphCreate.Settings, 0, graph, color, alpha, textureFlag, 0) < 0) {
    DeleteGraphHandle(graph);
    return -1;
  }
  return graph;
}

namespace {

// Starts from zeros because LoadGraphSourceImages picks the source by the first pointer that is
// set. Each entry point then fills in just its own source.
GraphCreateParams ParamsFor(const GraphLoadSettings* settings, int reuse, int graph, int textureFlag, int reverse) {
  GraphCreateParams p{};
  p.Settings = *settings;
  p.Reuse = reuse;
  p.Graph = graph;
  p.WholeImageGraph = -1;
  p.TextureFlag = textureFlag;
  p.Reverse = reverse;
  return p;
}

}  // namespace

int LoadGraphFileWithSettings(const GraphLoadSettings* settings, int reuse, int graph, const char* fileName,
                              int textureFlag, int reverse, int movieOption, int async) {
  if (!fileName) return -1;
  GraphCreateParams p = ParamsFor(settings, reuse, graph, textureFlag, reverse);
  p.FileName = fileName;
  p.MovieOption = movieOption;
  return CreateGraph(&p, async, 0);
}

int CreateGraphFromMemoryWithSettings(const GraphLoadSettings* settings, int reuse, int graph, const void* image,
                                      int imageSize, const void* alphaImage, int alphaImageSize, int textureFlag,
                                      int reverse, int async) {
  if (!image) return -1;
  GraphCreateParams p = ParamsFor(settings, reuse, graph, textureFlag, reverse);
  p.MemoryImage = image;
  p.MemoryImageSize = imageSize;
  p.AlphaMemoryImage = alphaImage;
  // Without an alpha image its size is forced to 0, so a stray value does not travel with a null
  // pointer.
  p.AlphaMemoryImageSize = alphaImage ? alphaImageSize : 0;
  return CreateGraph(&p, async, 0);
}

int CreateGraphFromBaseImagesWithSettings(const GraphLoadSettings* settings, int reuse, int graph, BASEIMAGE* color,
                                          BASEIMAGE* alpha, int textureFlag, int reverse, int async,
                                          int fromLoadingThread) {
  // The images stay the caller's; with reverse set they are mirrored in place for the transfer and
  // mirrored back afterwards.
  if (!color) return -1;
  GraphCreateParams p = ParamsFor(settings, reuse, graph, textureFlag, reverse);
  p.ColorImage = color;
  p.AlphaImage = alpha;
  return CreateGraph(&p, async, fromLoadingThread);
}

// A reuseGraph of -1 asks for a new graph; any other value has its pixels replaced. The work is
// never queued, so the images are finished with when this returns.
int CreateTextureGraphFromImages(BASEIMAGE* color, BASEIMAGE* alpha, int reuseGraph, int colorKey,
                                 uint32_t transparentColor, int fullMipChain, int fromLoadingThread) {
  GraphLoadSettings settings;
  InitGraphLoadSettings(&settings);
  // A level count of -1 asks for the full chain of mip levels.
  if (fullMipChain) settings.Create.words[kGraphWordMipLevels] = -1;
  if (colorKey) {
    settings.Create.words[kGraphWordTransparentColor] = static_cast<int32_t>(transparentColor & 0xFFFFFF);
  } else {
    // Without a key the transparent colour is switched off altogether, so no colour of the picture
    // turns transparent.
    settings.Create.transparentColorOff = 1;
  }
  const int reuse = reuseGraph != -1 ? 1 : 0;
  const int result =
      CreateGraphFromBaseImagesWithSettings(&settings, reuse, reuseGraph, color, alpha, 1, 0, 0, fromLoadingThread);
  if (result < 0) return -1;
  // CreateGraph answers 0 for a reused graph, which is turned back into its handle here.
  return reuse ? reuseGraph : result;
}

// Makes the white graph on first use and again whenever its handle is no longer usable. The result
// is null if the graph cannot be made or queried.
plat::IDirect3DBaseTexture9* WhiteDrawTexture() {
  int& white = GraphicsCore().whiteDrawGraph;
  if (!IsGraphHandleUsable(white)) {
    GraphLoadSettings settings;
    InitGraphLoadSettings(&settings);
    // Magenta does not occur in a white picture, so no pixel of it is taken as transparent.
    settings.Create.words[kGraphWordTransparentColor] = 0xFF00FF;
    // The last argument keeps this off the loading thread, since the texture is needed on return.
    white = CreateGraphFromMemoryWithSettings(&settings, 0, -1, kDefaultWhiteTga, sizeof kDefaultWhiteTga, nullptr, 0,
                                              1, 0, 0);
    // Making the graph may have ended the scene the draw runs in.
    BeginSceneIfNeeded();
  }
  GraphDrawInfo info{};
  return QueryGraph(white, &info) == 0 ? info.texture : nullptr;
}

// Without this a stale number would be kept, and WhiteDrawTexture would draw with another graph if
// the number came into use again.
void ForgetWhiteDrawGraph(int graph) {
  int& white = GraphicsCore().whiteDrawGraph;
  if (graph == white) white = -1;
}

int LoadGraphFile(const char* fileName, int flag) {
  GraphLoadSettings settings;
  InitGraphLoadSettings(&settings);
  // The flag is passed on inverted, so 0 asks for a texture. The graph is always new and not
  // mirrored.
  return LoadGraphFileWithSettings(&settings, 0, -1, fileName, !flag, 0, 0, GetAsyncLoadFlag());
}

int MakeDrawableGraph(int width, int height, int alphaFlag) {
  // A drawable graph with alpha is available only with hardware rendering.
  if (alphaFlag && !WindowCore().screenMode.HardwareRendering) return -1;
  // Changing a copy keeps the drawable words from leaking into graphs made later.
  GraphCreateSettings settings = GraphicsCore().graphCreate.Settings;
  settings.words[kGraphWordDrawable] = 1;
  settings.words[kGraphWordDrawableAlpha] = alphaFlag;
  return MakeGraph(&settings, width, height, 0, GetAsyncLoadFlag(), 0);
}

// Opens the movie first, as its frame size decides the size of the graph, then builds the image
// and links the two. It overwrites words of p's creation settings. On failure the movie is closed
// again, while the graph handle is left to the caller.
int OpenMovieAsGraph(GraphCreateParams* p, int graph, const char* fileName, int textureFlag, int movieOption,
                     int fromLoadingThread) {
  const GraphMovieHooks& hooks = GraphMovies();
  int width = 0, height = 0, alphaFrames = 0, theora = 0;
  const int movie = hooks.openMovieFile ? hooks.openMovieFile(p->Settings.MovieOpenSetting, fileName, movieOption,
                                                              fromLoadingThread, &width, &height, &alphaFrames, &theora)
                                        : -1;
  if (movie == -1) {
    WriteLogFmt(kGraphFileFailed, fileName);
    return -1;
  }
  GraphCreateSettings& s = p->Settings.Create;
  // Follows the colour depth of the screen, or 16 bits while that is still 0.
  s.words[kGraphWordColorBits] = GetScreenColorBits() ? GetScreenColorBits() : 16;
  s.words[kGraphWordChannelBits] = 0;
  s.words[kGraphWordAlphaTest] = 0;
  s.words[kGraphWordMovie] = 1;
  s.words[kGraphWordManaged] = 0;
  if (theora && !alphaFrames) s.words[kGraphWordDrawable] = 1;
  // Frames with alpha hold the colour in their left half and the alpha in
  // their right half.
  if (alphaFrames) width /= 2;
  if (BuildGraphImage(&s, graph, width, height, textureFlag, alphaFrames ? 1 : 0, 0, 0, -1, fromLoadingThread) < 0) {
    WriteLogFmt("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", fileName);
    if (hooks.deleteMovie) hooks.deleteMovie(movie);
    return -1;
  }
  // The thread flag lets the lookup find the record while its job is still pending.
  if (GraphRecord* record = GetGraphRecord(graph, fromLoadingThread)) record->MovieHandle = movie;
  if (hooks.setMovieFrameGraph) hooks.setMovieFrameGraph(movie, graph);
  return 0;
}

// On a loading thread the image is dropped before the handle is deleted, the same order as in
// EndGraphJob; on other threads deleting the handle is enough.
int DeleteGraphAnyThread(int graph) {
  if (IsAsyncLoadThread())
    if (GraphRecord* record = GetGraphRecord(graph, 1)) DropGraphImage(record);
  return DeleteGraphHandle(graph);
}

}  // namespace zt
