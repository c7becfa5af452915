// Where movies meet graphs: the frame callback that carries the movie's
// picture into its graph, and the hooks through which the graph and device
// layers open, refresh and delete movies and mark their surfaces lost.
#include "engine/device/device_core.h"
#include "engine/movie/movie_handle.h"

#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/graph_record.h"
#include "engine/device/pixel_transfer.h"
#include "engine/graphics/graphics_hooks.h"

namespace zt {

namespace {

void FrameToGraph(MovieHandleRecord* movie, int graph) { TransferMovieFrameToGraph(movie, graph); }

int OpenMovieForGraph(int openSetting, const char* fileName, int option, int fromLoadingThread, int* width, int* height,
                      int* alphaFrames, int* theora) {
  const int movie = OpenMovieFile(&openSetting, fileName, width, height, option, fromLoadingThread);
  if (movie == -1) return -1;
  MovieHandleRecord* m = GetMovieHandleRecord(movie);
  if (alphaFrames) *alphaFrames = m->alphaMovie;
  if (theora) *theora = m->theora;
  return movie;
}

}  // namespace

void TransferMovieFrameToGraph(MovieHandleRecord* movie, int graph) {
  GraphRecord* r = GetGraphRecord(graph, 0);
  if (!r || !r->Image) return;
  const bool hardware = r->Image->FormatIndex < kSoftFormat16 && DeviceCore().d3d.Device;
  if (movie->theora) {
    TheoraDecoder* d = movie->decoder;
    const int frame = GetTheoraCurrentFrame(d);
    // The graph takes each frame once.
    if (movie->graphFrame == frame) return;
    // The device converts the YUV surface itself; a surface lost with the
    // device is made again by the conversion.
    if (hardware && !movie->alphaMovie && (GetTheoraSurface(d) || d->surfaceLost.load())) {
      ConvertTheoraFrame(d, 0, 1, 0);
      plat::IDirect3DSurface9* surface = GetTheoraSurface(d);
      if (surface && d->surfaceCurrent.load()) {
        const GraphImagePiece& piece = r->Image->Pieces[0];
        const plat::RECT src = {0, 0, piece.UsedWidth, piece.UsedHeight};
        if (plat::SUCCEEDED(
                DeviceCore().d3d.Device->StretchRect(surface, &src, piece.Surface, &src, plat::D3DTEXF_NONE)))
          movie->graphFrame = frame;
        return;
      }
    }
    // Otherwise the picture goes through the image.
    ConvertTheoraFrame(d, 1, 0, 0);
    if (!d->imageCurrent.load()) return;
    movie->graphFrame = frame;
  }
  const BASEIMAGE* image = movie->currentImage;
  if (!image || !image->pixels) return;
  const plat::RECT rect = {0, 0, r->Width < image->width ? r->Width : image->width,
                           r->Height < image->height ? r->Height : image->height};
  TransferBaseImageToTextures(image, 0, graph, nullptr, nullptr, nullptr, &rect, 0, 0, 0, nullptr, 0, 0, 0, 0);
}

void InstallMovieHooks() {
  static const GraphMovieHooks kHooks = {
      .openMovieFile = &OpenMovieForGraph,
      .setMovieFrameGraph = [](int movie, int graph) { return SetMovieFrameCallback(movie, &FrameToGraph, graph); },
      .deleteMovie = &DeleteMovieHandle,
      .refreshMovie = [](int movie) { return RefreshMovieFrame(movie, 0); },
  };
  SetGraphMovieHooks(&kHooks);
  static const MovieDeviceHooks kDeviceHooks = {
      .checkMovieSystemInit = [] { CheckMovieSystemInit(); },
      .markMovieSurfaceLost = [](int movie) { MarkMovieSurfaceLost(movie); },
  };
  SetMovieDeviceHooks(&kDeviceHooks);
}

}  // namespace zt
