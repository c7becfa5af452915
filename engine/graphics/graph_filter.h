// Graph filters and blends: the dispatcher with its validation and
// clipping, and the CPU pass over A8R8G8B8 copies of the graphs.
#pragma once

#include "engine/graphics/graph_filter_ops.h"
#include "engine/graphics/graphics_api.h"
#include "engine/image/base_image.h"

namespace plat {
struct RECT;
}

namespace zt {

// What every pass is handed.
struct FilterJob {
  int BlendFlag;  // 0 filter, 1 blend
  int Type;       // GraphFilterType or GraphBlendType
  int SourceGraph;
  int BlendGraph;  // -1 for filters
  int DestGraph;
  float BlendRatio;  // 0..1
  int PassIndex;
  int SourceX1, SourceY1, SourceX2, SourceY2;
  int BlendX, BlendY;
  int DestX, DestY;
  int OutWidth, OutHeight;                       // CPU pass
  BASEIMAGE SourceImage, BlendImage, DestImage;  // CPU pass
};

// A screen-format colour and an alpha 0..255 as the passes take them: r, g,
// b and alpha in 0..1.
void SplitFilterColor(int color, int alpha, float out[4]);

// The graph's pixels (rect: null for all of it) in a new A8R8G8B8 image,
// which the caller frees. 0 or -1.
int CopyGraphToBaseImage(int graph, BASEIMAGE* out, const plat::RECT* rect);
// CPU pass start: the job's images. Output size -1: the source rectangle's.
// makeDest: a new, cleared destination image; else the destination graph's
// own pixels under the output area. 0, or -1 with nothing left allocated.
int ReadFilterImages(FilterJob* job, int makeDest, int outWidth, int outHeight);
// CPU pass end: the destination image into the destination graph, every
// image freed. 0.
int FinishSoftwareFilter(FilterJob* job);

// Graphics start's in-place self-test: 1 when an Invert of an 8 x 8 graph in
// place reads back inverted.
int RunInPlaceFilterSelfTest();

}  // namespace zt
