/*
 * Applies a filter or a blend to a rectangle of one graph and writes the result into another
 * graph, or into the same one. The public calls gather their variable arguments and hand the whole
 * graph to ApplyGraphFilterBlend, which validates, clips and fills a FilterJob. The job goes to
 * the shader path if that is usable, and otherwise, or when that path asks for it, to one CPU
 * pass. The CPU pass reads the graphs into memory images, runs the operation and uploads the
 * result; the job owns those images between ReadFilterImages and FinishSoftwareFilter. Failures
 * return -1, while a rectangle clipped to nothing returns 0.
 */
#include "engine/graphics/graph_filter.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "engine/device/device_api.h"
#include "engine/device/device_core.h"
#include "engine/device/device_formats.h"
#include "engine/device/direct3d.h"
#include "engine/device/graph_record.h"
#include "engine/device/graph_views.h"
#include "engine/device/graphics_system.h"
#include "engine/device/pixel_transfer.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graph_filter_shader.h"
#include "engine/image/memimg.h"

namespace zt {

namespace {

// Parameters each filter type takes (GradientMap: graph and reverse flag).
constexpr int kFilterParamCount[kFilterTypeCount] = {2, 2, 1, 5, 4, 0, 5, 5, 2, 0};
constexpr int kRgbaMixParamCount = 4;
// The largest entry of the table above. It sizes the arrays that CollectParams fills without a
// bounds check, so a filter type with more parameters must raise it too.
constexpr int kMaxFilterParams = 5;

bool HasTextures(const GraphRecord* record) {
  return record->Image && record->Image->Flags[kImageInTextures] != 0 && record->ViewCount > 0;
}

// One CPU pass: the type's operation between ReadFilterImages and
// FinishSoftwareFilter.
int RunSoftwarePass(FilterJob* job, const int* p) {
  // The size is that of the already clipped source rectangle.
  int width = job->SourceX2 - job->SourceX1, height = job->SourceY2 - job->SourceY1;
  if (job->BlendFlag) {
    // A failed read has already freed the job's images, so the early returns after
    // ReadFilterImages have nothing of the job's to release.
    if (ReadFilterImages(job, 1, -1, -1) < 0) return -1;
    if (job->Type == kBlendRgbaMix)
      SoftBlendRgbaMix(&job->SourceImage, &job->BlendImage, &job->DestImage, width, height, p);
    else
      SoftBlend(&job->SourceImage, &job->BlendImage, &job->DestImage, width, height, job->Type, job->BlendRatio);
    return FinishSoftwareFilter(job);
  }
  int result = 0;
  switch (job->Type) {
    case kFilterDownScale: {
      // The destination image is smaller than the source here: with a divisor of 4, a 100 x 60
      // source gives 25 x 15. The division rounds down, as it does in the clipping of
      // ApplyGraphFilterBlend.
      int divisor = SnapDownScaleDivisor(p[0]);
      if (ReadFilterImages(job, 1, width / divisor, height / divisor) < 0) return -1;
      SoftFilterDownScale(&job->SourceImage, &job->DestImage, width, height, divisor);
      break;
    }
    case kFilterBrightClip: {
      if (p[0] != 2 && p[0] != 5) return -1;
      float fill[4];
      if (p[2]) SplitFilterColor(p[3], p[4], fill);
      // Without fill the clipped pixels keep what the destination shows.
      if (ReadFilterImages(job, p[2] ? 1 : 0, -1, -1) < 0) return -1;
      result = SoftFilterBrightClip(&job->SourceImage, &job->DestImage, width, height, p[0], static_cast<float>(p[1]),
                                    p[2] ? fill : nullptr);
      break;
    }
    case kFilterGradientMap: {
      // The gradient is read whole and belongs to this case, not to the job. ReadFilterImages
      // therefore does not free it on failure, and both ways out after the copy must.
      BASEIMAGE gradient{};
      if (!IsGraphHandleUsable(p[0]) || CopyGraphToBaseImage(p[0], &gradient, nullptr) < 0) return -1;
      if (ReadFilterImages(job, 1, -1, -1) < 0) {
        FreeBaseImage(&gradient);
        return -1;
      }
      SoftFilterGradientMap(&job->SourceImage, &job->DestImage, width, height, &gradient, p[1]);
      FreeBaseImage(&gradient);
      break;
    }
    default: {
      if (ReadFilterImages(job, 1, -1, -1) < 0) return -1;
      const BASEIMAGE* s = &job->SourceImage;
      BASEIMAGE* d = &job->DestImage;
      switch (job->Type) {
        // The integer parameters are rescaled from a range of 255 to one of 100, so 255 becomes
        // 100 and 51 becomes 20.
        case kFilterMono: SoftFilterMono(s, d, width, height, p[0] * 100.0f / 255.0f, p[1] * 100.0f / 255.0f); break;
        // The second parameter counts hundredths: 140 is passed on as 1.4.
        case kFilterGauss: result = SoftFilterGauss(s, d, width, height, p[0], p[1] / 100.0f); break;
        case kFilterHsb:
          SoftFilterHsb(s, d, width, height, p[0], static_cast<float>(p[1]), p[2] * 100.0f / 255.0f,
                        p[3] * 100.0f / 255.0f);
          break;
        case kFilterInvert: SoftFilterInvert(s, d, width, height); break;
        case kFilterLevel:
          SoftFilterLevel(s, d, width, height, static_cast<float>(p[0]), static_cast<float>(p[1]), p[2] / 100.0f,
                          static_cast<float>(p[3]), static_cast<float>(p[4]));
          break;
        case kFilterTwoColor: {
          float dark[4], bright[4];
          SplitFilterColor(p[1], p[2], dark);
          SplitFilterColor(p[3], p[4], bright);
          SoftFilterTwoColor(s, d, width, height, static_cast<float>(p[0]), dark, bright);
          break;
        }
        case kFilterPremultipliedAlpha: SoftFilterPremultipliedAlpha(s, d, width, height); break;
        default: result = -1; break;
      }
      break;
    }
  }
  // The operation failed after the images were read, so they are freed here. FinishSoftwareFilter
  // is skipped and the destination graph keeps its pixels.
  if (result < 0) {
    FreeBaseImage(&job->SourceImage);
    FreeBaseImage(&job->BlendImage);
    FreeBaseImage(&job->DestImage);
    return -1;
  }
  return FinishSoftwareFilter(job);
}

// Reads exactly as many arguments as the type takes, since va_arg beyond those the caller passed
// is undefined. An unknown type yields 0 before the table is indexed; ApplyGraphFilterBlend
// refuses it later. Each argument is fetched as an int, so a float, which varargs promote to
// double, must not be passed.
int CollectParams(int blendFlag, int type, va_list args, int* params) {
  int count = blendFlag ? (type == kBlendRgbaMix ? kRgbaMixParamCount : 0)
                        : (type >= 0 && type < kFilterTypeCount ? kFilterParamCount[type] : 0);
  for (int i = 0; i < count; ++i) params[i] = va_arg(args, int);
  return count;
}

// Uses the source's full size and places the result at 0, 0 of the destination. A smaller
// destination is no error: the rectangle is clipped to it.
int FilterWholeGraph(int sourceGraph, int destGraph, int filterType, va_list args) {
  int width = 0, height = 0;
  if (GetGraphHandleSize(sourceGraph, &width, &height) < 0) return -1;
  int params[kMaxFilterParams] = {};
  CollectParams(0, filterType, args, params);
  return ApplyGraphFilterBlend(0, sourceGraph, -1, destGraph, 0, filterType, 0, 0, width, height, 0, 0, 0, 0, params);
}

}  // namespace

// Turns a screen colour and a separate alpha into four floats in the order r, g, b, a, scaled so
// that 255 is 1.0; an alpha of 51 becomes 0.2.
void SplitFilterColor(int color, int alpha, float out[4]) {
  int r = 0, g = 0, b = 0;
  UnpackScreenColor(static_cast<uint32_t>(color), &r, &g, &b);
  out[0] = r / 255.0f;
  out[1] = g / 255.0f;
  out[2] = b / 255.0f;
  out[3] = alpha / 255.0f;
}

// Allocates an ARGB8 image the size of the rectangle, which the caller must free after a return of
// 0. A null rect means the whole graph. A rectangle that is empty or reaches past an edge is
// refused, not clipped: on a graph 64 wide, a right of 65 fails.
int CopyGraphToBaseImage(int graph, BASEIMAGE* out, const plat::RECT* rect) {
  GraphRecord* record = GetGraphRecord(graph, 0);
  if (!record || !out) return -1;
  plat::RECT r = rect ? *rect : plat::RECT{0, 0, record->Width, record->Height};
  if (r.left < 0 || r.top < 0 || r.right > record->Width || r.bottom > record->Height || r.left >= r.right ||
      r.top >= r.bottom)
    return -1;
  if (!HasTextures(record)) {
    // The software renderer's graphs are views of a MEMIMG.
    const MEMIMG& view = record->SoftView;
    // Paletted pixels are refused because the area built below describes only format, size, pitch
    // and pixels, with no palette to look colours up in.
    if (!IsMemImgValid(&view) || !view.base->format || view.base->paletteFlag) return -1;
    if (AllocBaseImageARGB8(r.right - r.left, r.bottom - r.top, out) < 0) return -1;
    // This only borrows the view's pixels, so it is not freed.
    BASEIMAGE area{};
    area.format = *view.base->format;
    area.width = view.width;
    area.height = view.height;
    area.pitch = view.base->pitch;
    area.pixels = view.pixels;
    BlitBaseImageRect(r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, &area, out);
    return 0;
  }
  if (!DeviceCore().d3d.Device) return -1;
  if (AllocBaseImageARGB8(r.right - r.left, r.bottom - r.top, out) < 0) return -1;
  // Vertices still waiting in the batch may draw into this graph; unless they are flushed first,
  // the copy would miss them.
  FlushVertexBatch(0);
  EndSceneIfInScene();
  GraphPieceView* views = GraphViews(record);
  for (int i = 0; i < record->ViewCount; ++i) {
    GraphPieceView& view = views[i];
    // Each view contributes the part of the rectangle it covers. With views meeting at x 256 and a
    // rectangle from 200 to 300, the first supplies 200 to 256 and the second 256 to 300, which
    // lands at x 56 of the output.
    int x1 = std::max<int>(r.left, view.DestX), y1 = std::max<int>(r.top, view.DestY);
    int x2 = std::min<int>(r.right, view.DestX + view.Width), y2 = std::min<int>(r.bottom, view.DestY + view.Height);
    if (x1 >= x2 || y1 >= y2) continue;
    GraphImagePiece* piece = view.Piece;
    // What was drawn into a multisampled graph reaches its texture on resolve.
    if (piece->RenderTarget) ResolveGraphRenderTarget(piece);
    plat::D3DSURFACE_DESC desc{};
    const ColorFormat* format = nullptr;
    if (plat::SUCCEEDED(piece->Texture->GetLevelDesc(0, &desc))) format = GetD3DFormatColorFormat(desc.Format);
    // Converts graph coordinates to those of the piece's texture. With DestX 256, TextureX 1 and
    // x1 260, the lock starts at 1 + 4 = 5.
    plat::RECT lock{view.TextureX + (x1 - view.DestX), view.TextureY + (y1 - view.DestY),
                    view.TextureX + (x2 - view.DestX), view.TextureY + (y2 - view.DestY)};
    plat::D3DLOCKED_RECT locked{};
    plat::IDirect3DSurface9* copy = nullptr;
    bool ok = format && plat::SUCCEEDED(piece->Texture->LockRect(0, &locked, &lock, plat::D3DLOCK_READONLY));
    // GetRenderTargetData copies a whole surface to one of equal size and format in system memory,
    // so the copy takes the texture's full size although only the lock rectangle is read.
    if (!ok && format && (desc.Usage & plat::D3DUSAGE_RENDERTARGET) && piece->Surface) {
      // A drawable texture cannot be locked: its pixels come over through a
      // system-memory copy.
      ok = plat::SUCCEEDED(DeviceCore().d3d.Device->CreateOffscreenPlainSurface(
               desc.Width, desc.Height, desc.Format, plat::D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
           plat::SUCCEEDED(DeviceCore().d3d.Device->GetRenderTargetData(piece->Surface, copy)) &&
           plat::SUCCEEDED(copy->LockRect(&locked, &lock, plat::D3DLOCK_READONLY));
    }
    // The copy can exist even though a later step failed. Output already filled from earlier views
    // is dropped as well, so a failure hands the caller no partial image.
    if (!ok) {
      if (copy) copy->Release();
      FreeBaseImage(out);
      return -1;
    }
    BASEIMAGE area{};
    area.format = *format;
    area.width = x2 - x1;
    area.height = y2 - y1;
    area.pitch = locked.Pitch;
    // pBits points at the corner of the locked rectangle, not of the texture, which is why the
    // blit reads from 0, 0.
    area.pixels = locked.pBits;
    BlitBaseImageRect(0, 0, x2 - x1, y2 - y1, x1 - r.left, y1 - r.top, &area, out);
    // A non-null copy means that it, and not the texture, was the surface locked.
    if (copy) {
      copy->UnlockRect();
      copy->Release();
    } else {
      piece->Texture->UnlockRect(0);
    }
  }
  return 0;
}

// A negative output size stands for the source's size. With makeDest the destination image starts
// cleared; without it, it holds the destination graph's present pixels, for operations that leave
// some of them alone. On failure all three images are freed.
int ReadFilterImages(FilterJob* job, int makeDest, int outWidth, int outHeight) {
  if (outWidth < 0) outWidth = job->SourceX2 - job->SourceX1;
  if (outHeight < 0) outHeight = job->SourceY2 - job->SourceY1;
  job->OutWidth = outWidth;
  job->OutHeight = outHeight;
  // All three start empty so that the cleanup can free them whichever read failed. Images still
  // held by the job would be lost here.
  job->SourceImage = job->BlendImage = job->DestImage = BASEIMAGE{};
  const plat::RECT source{job->SourceX1, job->SourceY1, job->SourceX2, job->SourceY2};
  const plat::RECT dest{job->DestX, job->DestY, job->DestX + outWidth, job->DestY + outHeight};
  int ok = CopyGraphToBaseImage(job->SourceGraph, &job->SourceImage, &source) == 0;
  if (ok && job->BlendFlag) ok = CopyGraphToBaseImage(job->BlendGraph, &job->BlendImage, &source) == 0;
  if (ok && makeDest) {
    // Cleared, so that a pixel an operation leaves unwritten is a defined 0.
    ok = AllocBaseImageARGB8(outWidth, outHeight, &job->DestImage) == 0;
    if (ok) ZeroBaseImageRect(&job->DestImage, 0, 0, outWidth, outHeight);
  } else if (ok) {
    ok = CopyGraphToBaseImage(job->DestGraph, &job->DestImage, &dest) == 0;
  }
  if (!ok) {
    FreeBaseImage(&job->SourceImage);
    FreeBaseImage(&job->BlendImage);
    FreeBaseImage(&job->DestImage);
    return -1;
  }
  return 0;
}

// Ends the job's ownership of its images: none may be used afterwards. Only the output-sized area
// at DestX, DestY is written.
int FinishSoftwareFilter(FilterJob* job) {
  FreeBaseImage(&job->SourceImage);
  FreeBaseImage(&job->BlendImage);
  const plat::RECT all{0, 0, job->OutWidth, job->OutHeight};
  TransferBaseImageToTextures(&job->DestImage, 0, job->DestGraph, nullptr, nullptr, nullptr, &all, job->DestX,
                              job->DestY, 0, nullptr, 0, 0, 0, 0);
  FreeBaseImage(&job->DestImage);
  return 0;
}

int ApplyGraphFilterBlend(int blendFlag, int sourceGraph, int blendGraph, int destGraph, int blendRatio, int type,
                          int x1, int y1, int x2, int y2, int blendX, int blendY, int destX, int destY,
                          const int* params) {
  GraphRecord* source = GetGraphRecord(sourceGraph, 0);
  GraphRecord* dest = GetGraphRecord(destGraph, 0);
  if (!source || !dest) return -1;
  // A rectangle that is empty as passed is an error, unlike one that becomes empty through the
  // clipping below.
  if (x2 <= x1 || y2 <= y1) return -1;
  if (!blendFlag && (type < 0 || type >= kFilterTypeCount)) return -1;
  if (blendFlag && (!GetGraphRecord(blendGraph, 0) || type < 0 || type >= kBlendTypeCount)) return -1;
  // Lets a null params be read like an array of zeros, here and in both paths.
  static const int kNoParams[kMaxFilterParams] = {};
  if (!params) params = kNoParams;
  float ratio = std::clamp(blendRatio, 0, 255) / 255.0f;

  // Clipping: the source rectangle and the positions move together.
  if (x1 < 0) blendX -= x1, destX -= x1, x1 = 0;
  if (y1 < 0) blendY -= y1, destY -= y1, y1 = 0;
  // A destination left of the edge cuts the source by the same amount: destX -4 with x1 10 gives
  // x1 14 and destX 0, and blendX grows by 4.
  if (destX < 0) blendX -= destX, x1 -= destX, destX = 0;
  if (destY < 0) blendY -= destY, y1 -= destY, destY = 0;
  if (x2 <= x1 || y2 <= y1) return 0;
  x2 = std::min(x2, source->Width);
  y2 = std::min(y2, source->Height);
  if (x1 >= source->Width || y1 >= source->Height || x2 < 1 || y2 < 1) return 0;
  if (destX >= dest->Width || destY >= dest->Height) return 0;
  if (x2 - x1 < 1 || y2 - y1 < 1) return 0;
  if (!blendFlag && type == kFilterDownScale) {
    int divisor = SnapDownScaleDivisor(params[0]);
    // The limit is in destination pixels, so the room left is multiplied back to source pixels.
    // With destX 90, a width of 100, a divisor of 4 and a source of 0 to 80, 20 output pixels do
    // not fit in 10, and x2 becomes 40.
    if (destX + (x2 - x1) / divisor > dest->Width) x2 = x1 + (dest->Width - destX) * divisor;
    if (destY + (y2 - y1) / divisor > dest->Height) y2 = y1 + (dest->Height - destY) * divisor;
  } else {
    if (destX + (x2 - x1) > dest->Width) x2 = x1 + dest->Width - destX;
    if (destY + (y2 - y1) > dest->Height) y2 = y1 + dest->Height - destY;
  }
  if (x2 - x1 < 1 || y2 - y1 < 1) return 0;
  if (blendFlag) {
    GraphRecord* blend = GetGraphRecord(blendGraph, 0);
    // The blend graph is read over the source's rectangle, and CopyGraphToBaseImage refuses one
    // that passes an edge.
    if (blend->Width < x2 || blend->Height < y2) return -1;
  }
  // Tested before a path is chosen, so the shader path gets no other mode either.
  if (!blendFlag && type == kFilterBrightClip && params[0] != 2 && params[0] != 5) return -1;

  FilterJob job{};
  job.BlendFlag = blendFlag;
  job.Type = type;
  job.SourceGraph = sourceGraph;
  job.BlendGraph = blendFlag ? blendGraph : -1;
  job.DestGraph = destGraph;
  job.BlendRatio = ratio;
  job.SourceX1 = x1, job.SourceY1 = y1, job.SourceX2 = x2, job.SourceY2 = y2;
  job.BlendX = blendX, job.BlendY = blendY;
  job.DestX = destX, job.DestY = destY;
  // Only kFilterNeedsCpu leads on to the CPU pass; any other result, a failure included, is final.
  if (FilterShadersUsable()) {
    int result = RunShaderFilter(&job, params);
    if (result != kFilterNeedsCpu) return result;
  }
  // One CPU pass does what the passes of the device path do together; it
  // reads all of its input before writing, so in place is safe.
  return RunSoftwarePass(&job, params);
}

// Returns 1 if inverting a small drawable graph in place gives the right pixels, otherwise 0.
// InPlaceFilterWorks is forced on for the trial and is 0 afterwards whatever the outcome, so the
// verdict is only in the return value.
int RunInPlaceFilterSelfTest() {
  ForgetFilterResources();
  int graph = MakeDrawableGraph(8, 8, 0);
  if (graph < 0) return 0;
  BASEIMAGE image{};
  // The pass must read and write the graph itself, not a work texture.
  DeviceCore().graphics.InPlaceFilterWorks = 1;
  int works = FilterGraph(graph, kFilterInvert) == 0 && CopyGraphToBaseImage(graph, &image, nullptr) == 0;
  DeviceCore().graphics.InPlaceFilterWorks = 0;
  // A drawable graph starts black: every pixel must read back white.
  for (int y = 0; works && y < 8; ++y)
    for (int x = 0; works && x < 8; ++x)
      if ((GetBaseImagePixelPacked(&image, x, y) & 0xFFFFFFu) != 0xFFFFFFu) works = 0;
  // If the filter failed, the image is still empty; the loops test works first and so never read
  // it.
  FreeBaseImage(&image);
  DeleteGraphAnyThread(graph);
  return works;
}

// Source and destination are the same graph. The extra arguments must be ints, as many as the
// filter type takes.
int FilterGraph(int graph, int filterType, ...) {
  va_list args;
  va_start(args, filterType);
  int result = FilterWholeGraph(graph, graph, filterType, args);
  va_end(args);
  return result;
}

int FilterGraphToGraph(int sourceGraph, int destGraph, int filterType, ...) {
  va_list args;
  va_start(args, filterType);
  int result = FilterWholeGraph(sourceGraph, destGraph, filterType, args);
  va_end(args);
  return result;
}

}  // namespace zt
