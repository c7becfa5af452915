// Graph creation: image files, encoded images in memory, device-independent
// bitmaps and BASEIMAGE records turned into graph handles, whole or cut into
// a grid (graph_divide.h), and empty graphs. Every load snapshots the
// engine's graph settings into a GraphCreateParams block, so that a load
// queued for a loading thread runs with the settings of the moment of the
// call; everything a queued job needs (the path made absolute, copies of the
// caller's images and encoded bytes) is packed into the job, so the caller
// may free its data at once.
//
// Records and textures are the device layer's (graph_record.h,
// graph_image.h); pixel transfer (pixel_transfer.h) and restore data
// (restore_data.h) too. GraphCreateSettings stays defined there, since the
// image builder takes it.
#pragma once

#include <cstdint>

#include "engine/base/async_load.h"
#include "engine/device/graph_record.h"
#include "engine/graphics/graphics_api.h"
#include "engine/image/base_image.h"
#include "platform/gdi/gdi.h"

namespace zt {

// The engine's current graph creation settings. Nothing but the
// draw-settings reset writes them; the creation code honours every word.
struct GraphCreateState {
  GraphCreateSettings Settings;
  int NotManaged;  // kept by the reset; the managed word is its inverse
};

// The snapshot of one load.
struct GraphLoadSettings {
  ImageLoadSettings Image;  // user decoders, file functions, stream functions
  int MovieOpenSetting;
  GraphCreateSettings Create;
  int NoRestoreData;
};

// The parameter block of CreateGraph and CreateDivGraph. Exactly one source
// is used, tested in this order: file name, memory image, bitmap, images.
struct GraphCreateParams {
  GraphLoadSettings Settings;
  int Reuse;            // load into existing graphs
  int Graph;            // the handle made, or the one given with Reuse
  int WholeImageGraph;  // divided loads: the graph that holds the whole image
  const char* FileName;
  const void* MemoryImage;
  int MemoryImageSize;
  const void* AlphaMemoryImage;
  int AlphaMemoryImageSize;
  const plat::BITMAPINFO* BitmapInfo;
  const void* BitmapBits;
  const plat::BITMAPINFO* AlphaBitmapInfo;
  const void* AlphaBitmapBits;
  BASEIMAGE* ColorImage;
  BASEIMAGE* AlphaImage;
  // Divided loads.
  int Total, Across, Down, PieceWidth, PieceHeight;
  int* Handles;
  int TextureFlag;  // the inverse of the public functions' flag; changes nothing
  int Reverse;      // mirror the sources left to right (divided: number each row from the right)
  int MovieOption;
};

// The source images of one load.
struct GraphSourceImages {
  // Which of the loaded images hold pixels of their own (a bitmap's colour
  // image may point at the caller's bits).
  int OwnsColor, OwnsAlpha;
  int Result;  // -1 nothing loaded, 0 colour and alpha, 1 colour only
  BASEIMAGE LoadedColor, LoadedAlpha;
  BASEIMAGE* Color;
  BASEIMAGE* Alpha;
};

// ---- settings
void ResetGraphCreateSettings();
int GetGraphCreateSettings(int32_t words[kGraphCreateWordCount]);
// The current decoders, file functions, creation settings and switches.
void InitGraphLoadSettings(GraphLoadSettings* settings);

// ---- source images
int LoadGraphSourceImages(GraphSourceImages* images, const GraphCreateParams* params);
int FreeGraphSourceImages(GraphSourceImages* images, const GraphCreateParams* params);

// ---- creation
int CreateGraphFromBaseImagesCore(const GraphCreateSettings* settings, int reuse, int graph, BASEIMAGE* color,
                                  BASEIMAGE* alpha, int textureFlag, int fromLoadingThread);
// With reuse: 0 or -1; else the new graph or -1.
int CreateGraph(GraphCreateParams* params, int async, int fromLoadingThread);
int CreateGraphCore(GraphCreateParams* params, int fromLoadingThread);
void CreateGraphJob(AsyncLoadJob* job);
// A new empty graph (flag: not a texture graph; changes nothing).
int MakeGraph(const GraphCreateSettings* settings, int width, int height, int flag, int async, int fromLoadingThread);
void MakeGraphJob(AsyncLoadJob* job);
// Synchronous, without restore data; the images stay the caller's.
int CreateGraphFromBaseImagePair(BASEIMAGE* color, BASEIMAGE* alpha, int textureFlag);

int LoadGraphFileWithSettings(const GraphLoadSettings* settings, int reuse, int graph, const char* fileName,
                              int textureFlag, int reverse, int movieOption, int async);
int CreateGraphFromMemoryWithSettings(const GraphLoadSettings* settings, int reuse, int graph, const void* image,
                                      int imageSize, const void* alphaImage, int alphaImageSize, int textureFlag,
                                      int reverse, int async);
// The images stay the caller's (a queued load works on copies).
int CreateGraphFromBaseImagesWithSettings(const GraphLoadSettings* settings, int reuse, int graph, BASEIMAGE* color,
                                          BASEIMAGE* alpha, int textureFlag, int reverse, int async,
                                          int fromLoadingThread);
// A model texture's graph from composed images, made at once (on the
// calling thread, loading threads included): a new handle with reuseGraph
// -1, else into that graph. colorKey 0 leaves the transparent colour alone;
// fullMipChain asks for every mip level. The graph handle or -1.
int CreateTextureGraphFromImages(BASEIMAGE* color, BASEIMAGE* alpha, int reuseGraph, int colorKey,
                                 uint32_t transparentColor, int fullMipChain, int fromLoadingThread);

// The texture of the 8 x 8 opaque white graph that untextured colour x 4
// draws sample (the device layer's white-texture entry): the graph is made
// on first use, and again whenever its handle has gone; null while it
// cannot be made.
plat::IDirect3DBaseTexture9* WhiteDrawTexture();
// Called as a graph's record goes: the white graph's handle is forgotten
// with it, since handles are numbered afresh after a graphics restart and a
// stale one could name another graph.
void ForgetWhiteDrawGraph(int graph);

// A file that is no image but a movie becomes a movie graph.
int OpenMovieAsGraph(GraphCreateParams* params, int graph, const char* fileName, int textureFlag, int movieOption,
                     int fromLoadingThread);

// Deletes a graph from any thread: a loading thread first lets go of the
// graph's image, whose textures it releases through the main thread, so that
// it never waits for the main thread while holding the handle manager's lock.
int DeleteGraphAnyThread(int graph);

}  // namespace zt
