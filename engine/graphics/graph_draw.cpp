// The public drawing set: graphs, boxes and vertex lists put on the current
// draw target, the draw target cleared, the screen copied into a graph and
// shown again. Each function checks its arguments and the engine state in a
// fixed order, brackets the draw with the mask and the subtractive-blend
// emulation when they are active, and hands the work to one renderer: a
// Direct3D renderer when the graph lives in textures, else a software one.
#include "engine/graphics/graph_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_views.h"
#include "engine/device/graphics_system.h"
#include "engine/device/pixel_transfer.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/state_cache.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/graph_render.h"
#include "engine/graphics/graphics_api.h"
#include "engine/graphics/graphics_core.h"
#include "engine/graphics/graphics_hooks.h"
#include "engine/graphics/mask_screen.h"
#include "engine/image/color_format.h"
#include "engine/math/rect.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

// The image's flag picks the renderer for every draw that takes a graph. The image pointer is
// followed unchecked, so callers test Image for null first.
bool InTextures(const GraphRecord* graph) { return graph->Image->Flags[kImageInTextures] != 0; }

// The checks every graph draw makes before it draws: 0 stops with 0
// (drawing suppressed, empty area), -1 stops with -1 (an unusable graph or
// blend graph), 1 goes on with the graph's record and the blend graph's.
int BeginGraphDraw(int graph, GraphRecord** record, GraphRecord** blendRecord) {
  // The suppressed and empty-area tests come before the handle is looked at, so a bad handle gives
  // 0, not -1, while nothing can be drawn.
  const DrawSettings& ds = DeviceCore().drawSettings;
  if (ds.DrawingSuppressed || ds.DrawAreaEmpty) return 0;
  GraphRecord* r = GetGraphRecord(graph, 0);
  if (!r || !r->Image) return -1;
  GraphRecord* blend = nullptr;
  if (ds.BlendGraph != -1) {
    // The blend graph must pass a size check against this graph before its own record is fetched.
    // With BlendGraph at -1 the check is skipped and the caller receives a null blend record.
    if (CheckBlendGraphSize(r->Width, r->Height) != 0) return -1;
    blend = GetGraphRecord(ds.BlendGraph, 0);
    if (!blend || !blend->Image) return -1;
  }
  if (IsWaitWhileInactiveNeeded()) {
    // Handling messages may delete or remake graphs, so a record pointer taken before this call
    // must not be used after it.
    WaitWhileInactive();
    // The pump ran: the records are looked up again.
    r = GetGraphRecord(graph, 0);
    blend = ds.BlendGraph != -1 ? GetGraphRecord(ds.BlendGraph, 0) : nullptr;
    if (!r || !r->Image || (ds.BlendGraph != -1 && !blend)) return -1;
  }
  // A graph that shows a movie gets its newest frame here.
  if (r->MovieHandle != -1 && GraphMovies().refreshMovie) GraphMovies().refreshMovie(r->MovieHandle);
  *record = r;
  *blendRecord = blend;
  return 1;
}

// Emulation is for the texture path alone: the mode must be subtractive and the device must lack
// blend operations. A software draw therefore never enters the emulation bracket in Dispatch.
bool EmulateSubtract(bool inTextures) {
  return inTextures && DeviceCore().drawSettings.BlendMode == kBlendModeSub && !DeviceCore().d3d.BlendOpSupported;
}

// Runs one renderer between the mask bracket and the subtractive-blend
// emulation; the affected rectangle is computed only when one of them needs
// it.
template <class RectFn, class HardwareFn, class SoftwareFn>
int Dispatch(bool hardware, RectFn rectOf, HardwareFn drawHardware, SoftwareFn drawSoftware) {
  // The brackets nest: the mask opens first and closes last, with the emulation directly around
  // the renderer. Both work on the same rectangle, so it has to be known before either one opens.
  const bool mask = GraphicsCore().mask.Active != 0;
  const bool emulate = EmulateSubtract(hardware);
  // The rectangle stays all zero when neither bracket needs it. Skipping rectOf matters most for
  // the billboard, whose rectangle costs an extra renderer call.
  plat::RECT rect{};
  if (mask || emulate) rect = rectOf();
  if (mask) BeginMaskedDraw(rect);
  int result;
  if (emulate) {
    BeginSubtractEmulation(&rect);
    result = drawHardware();
    EndSubtractEmulation(&rect);
  } else {
    result = hardware ? drawHardware() : drawSoftware();
  }
  if (GraphicsCore().mask.Active) EndMaskedDraw(rect.left, rect.top, rect.right, rect.bottom);
  return result;
}

// Mirrored draws arrive with their x ends swapped, so the corners are sorted before they serve as
// a rectangle: x1 = 42 and x2 = 10 give left 10 and right 42.
plat::RECT Ordered(int x1, int y1, int x2, int y2) {
  return plat::RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// The rectangle a rotated graph may touch, five pixels wider on every side.
plat::RECT RotatedRect(float x, float y, double scale, double angle, int w, int h) {
  // The centre is cut to whole pixels and the half sizes come from integer division, so a graph 5
  // wide reaches from -2 to 3 around its centre.
  const double cx = TruncFloatToInt(x), cy = TruncFloatToInt(y);
  const double a = w / 2, b = h / 2;
  float sine, cosine;
  GetSinCos(static_cast<float>(angle), &sine, &cosine);
  const double offsets[4][2] = {{-a, -b}, {w - a, -b}, {-a, h - b}, {w - a, h - b}};
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const double ox = offsets[i][0], oy = offsets[i][1];
    // Each corner is turned about the centre, then scaled and moved into place. With y pointing
    // down, a positive angle turns clockwise. A 4 x 2 graph at (100, 100), scale 1 and a quarter
    // turn spans about 99 to 101 across and 98 to 102 down, before the margin.
    const double px = cx + scale * (ox * cosine - oy * sine), py = cy + scale * (oy * cosine + ox * sine);
    // The first corner seeds all four limits. Starting from the zeros above would pull the screen
    // origin into every rectangle.
    minX = i == 0 ? px : std::min(minX, px);
    minY = i == 0 ? py : std::min(minY, py);
    maxX = i == 0 ? px : std::max(maxX, px);
    maxY = i == 0 ? py : std::max(maxY, py);
  }
  return plat::RECT{TruncDoubleToInt(minX - 5), TruncDoubleToInt(minY - 5), TruncDoubleToInt(maxX + 5),
                    TruncDoubleToInt(maxY + 5)};
}

// The draw area is stored as left, top, right, bottom. Vertex lists use it as their affected
// rectangle in place of bounds worked out from the vertices.
plat::RECT DrawAreaRect() {
  const int* a = DeviceCore().drawSettings.DrawArea;
  return plat::RECT{a[0], a[1], a[2], a[3]};
}

// The scratch buffer holds at least bytes; it grows by a fresh block of
// exactly that size.
void* ScratchFor(uint32_t bytes) {
  // The old block is freed before the new one is taken, so nothing in it survives growth and
  // earlier pointers die. If the allocation fails, the size drops to 0 with the null pointer, and
  // the next call tries again.
  GraphDrawScratch& scratch = GraphicsCore().drawScratch;
  if (bytes <= scratch.vertexBytes && scratch.vertices) return scratch.vertices;
  if (scratch.vertices) MemFree(scratch.vertices);
  scratch.vertices = MemAlloc(bytes);
  scratch.vertexBytes = scratch.vertices ? bytes : 0;
  return scratch.vertices;
}

}  // namespace

// ---------------------------------------------------------------- graphs

int DrawGraphAt(int x, int y, int graph, int transparent) {
  // Every graph draw opens this way: a result of 0 or less from BeginGraphDraw is already the
  // function's own return value, and the two records are set only when it returns 1.
  GraphRecord *r, *blend;
  if (int go = BeginGraphDraw(graph, &r, &blend); go <= 0) return go;
  return Dispatch(
      InTextures(r),
      [&] {
        // Right and bottom lie one past the last pixel: a graph 32 wide at x = 10 covers 10 to 42.
        return plat::RECT{x, y, x + r->Width, y + r->Height};
      },
      [&] { return RenderGraphAt(x, y, static_cast<float>(x), static_cast<float>(y), r, transparent, 1, blend); },
      [&] { return DrawGraphSoft(x, y, r, transparent); });
}

// The Direct3D renderer receives both the truncated and the fractional position; the software
// renderer and the affected rectangle see whole pixels only.
int DrawGraphAtFloat(float x, float y, int graph, int transparent) {
  const int ix = TruncFloatToInt(x), iy = TruncFloatToInt(y);
  GraphRecord *r, *blend;
  if (int go = BeginGraphDraw(graph, &r, &blend); go <= 0) return go;
  return Dispatch(
      InTextures(r),
      [&] {
        return plat::RECT{ix, iy, ix + r->Width, iy + r->Height};
      },
      [&] { return RenderGraphAt(ix, iy, x, y, r, transparent, 0, blend); },
      [&] { return DrawGraphSoft(ix, iy, r, transparent); });
}

// The corners may come in either order. Swapped x values mirror the picture, which
// DrawGraphMirrored relies on, so they go to the renderers unsorted and only the affected
// rectangle is ordered.
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent) {
  GraphRecord *r, *blend;
  if (int go = BeginGraphDraw(graph, &r, &blend); go <= 0) return go;
  return Dispatch(
      InTextures(r), [&] { return Ordered(x1, y1, x2, y2); },
      [&] {
        return RenderGraphStretched(x1, y1, x2, y2, static_cast<float>(x1), static_cast<float>(y1),
                                    static_cast<float>(x2), static_cast<float>(y2), r, blend, transparent, 1);
      },
      [&] { return DrawGraphStretchedSoft(x1, y1, x2, y2, r, transparent); });
}

int DrawGraphStretchedFloat(float x1, float y1, float x2, float y2, int graph, int transparent) {
  const int ix1 = TruncFloatToInt(x1), iy1 = TruncFloatToInt(y1);
  const int ix2 = TruncFloatToInt(x2), iy2 = TruncFloatToInt(y2);
  GraphRecord *r, *blend;
  if (int go = BeginGraphDraw(graph, &r, &blend); go <= 0) return go;
  return Dispatch(
      InTextures(r), [&] { return Ordered(ix1, iy1, ix2, iy2); },
      [&] { return RenderGraphStretched(ix1, iy1, ix2, iy2, x1, y1, x2, y2, r, blend, transparent, 0); },
      [&] { return DrawGraphStretchedSoft(ix1, iy1, ix2, iy2, r, transparent); });
}

int DrawGraphRotatedFloat(float x, float y, double scale, double angle, int graph, int transparent, int mirror) {
  GraphRecord *r, *blend;
  if (int go = BeginGraphDraw(graph, &r, &blend); go <= 0) return go;
  return Dispatch(
      InTextures(r), [&] { return RotatedRect(x, y, scale, angle, r->Width, r->Height); },
      [&] { return RenderGraphRotated(x, y, scale, angle, r, blend, transparent, mirror); },
      [&] { return DrawGraphRotatedSoft(x, y, scale, angle, r, transparent, mirror); });
}

int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirror) {
  return DrawGraphRotatedFloat(static_cast<float>(x), static_cast<float>(y), scale, angle, graph, transparent, mirror);
}

// Mirroring is a stretch to the graph's own size with the x ends exchanged: a graph 32 wide at x =
// 10 is drawn from 42 to 10. The handle is tested before the draw state, so a bad one gives -1
// even while drawing is suppressed.
int DrawGraphMirrored(int x, int y, int graph, int transparent) {
  int w, h;
  if (!IsGraphHandleUsable(graph) || GetGraphHandleSize(graph, &w, &h) < 0) return -1;
  return DrawGraphStretched(x + w, y, x, y + h, graph, transparent);
}

int DrawGraphMirroredFloat(float x, float y, int graph, int transparent) {
  int w, h;
  if (!IsGraphHandleUsable(graph) || GetGraphHandleSize(graph, &w, &h) < 0) return -1;
  return DrawGraphStretchedFloat(x + static_cast<float>(w), y, x, y + static_cast<float>(h), graph, transparent);
}

// Draws the whole graph, shifted so that the wanted part falls on the destination, with the draw
// area narrowed to that part. For destX 100, sourceX 32 and width 32 the graph goes to x = 68 and
// the area lets through 100 to 132.
int DrawGraphPart(int destX, int destY, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                  int mirror) {
  if (width <= 0 || height <= 0) return -1;
  DrawSettings& ds = DeviceCore().drawSettings;
  int savedArea[4];
  float savedAreaF[4];
  // The draw area is kept twice, as integers and as floats. Both copies are saved, narrowed and
  // restored together, and no path between here and the restore may return early, or later draws
  // would stay clipped to this part.
  std::memcpy(savedArea, ds.DrawArea, sizeof savedArea);
  std::memcpy(savedAreaF, ds.DrawAreaF, sizeof savedAreaF);
  plat::RECT part{destX, destY, destX + width, destY + height};
  const plat::RECT saved{savedArea[0], savedArea[1], savedArea[2], savedArea[3]};
  // The part is cut to the caller's own draw area, so that narrowing the area never widens it.
  ClipRect(&part, &saved);
  const int area[4] = {part.left, part.top, part.right, part.bottom};
  for (int i = 0; i < 4; ++i) {
    ds.DrawArea[i] = area[i];
    ds.DrawAreaF[i] = static_cast<float>(area[i]);
  }
  int result;
  if (mirror == 0) {
    result = DrawGraphAt(destX - sourceX, destY - sourceY, graph, transparent);
  } else {
    int w = 0;
    if (!IsGraphHandleUsable(graph) || GetGraphHandleSize(graph, &w, nullptr) < 0) {
      result = -1;
    } else {
      // The mirrored graph is placed so that the part, now counted from the other edge, still
      // fills the destination. With w 128, sourceX 32, width 32 and destX 100 it goes to x = 36;
      // source column 32 lands on 131 and column 63 on 100.
      result = DrawGraphMirrored(destX - w + sourceX + width, destY - sourceY, graph, transparent);
    }
  }
  std::memcpy(ds.DrawArea, savedArea, sizeof savedArea);
  std::memcpy(ds.DrawAreaF, savedAreaF, sizeof savedAreaF);
  return result;
}

// The part is made into a temporary derived graph that lives for this one draw. The result is 0
// whether or not that graph could be made or drawn; only an empty size gives -1.
int DrawGraphPartStretchedFloat(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width, int height,
                                int graph, int transparent) {
  if (width <= 0 || height <= 0) return -1;
  const int derived = CreateDerivedGraph(sourceX, sourceY, width, height, graph);
  if (derived != -1) {
    DrawGraphStretchedFloat(x1, y1, x2, y2, derived, transparent);
    DeleteGraphHandle(derived);
  }
  return 0;
}

int DrawGraphRotatedAbout(int x, int y, int cx, int cy, double scale, double angle, int graph, int transparent,
                          int mirror) {
  // With no turn and no scaling the pivot is a plain offset, and the draw keeps to whole pixels.
  // The comparison is exact, so the slightest angle or scale goes through the float version.
  if (angle == 0.0 && scale == 1.0)
    return mirror ? DrawGraphMirrored(x - cx, y - cy, graph, transparent)
                  : DrawGraphAt(x - cx, y - cy, graph, transparent);
  return DrawGraphRotatedAboutFloat(static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
                                    static_cast<float>(cy), scale, angle, graph, transparent, mirror);
}

int DrawGraphRotatedAboutFloat(float x, float y, float cx, float cy, double scale, double angle, int graph,
                               int transparent, int mirror) {
  int w, h;
  if (GetGraphHandleSize(graph, &w, &h) < 0) return -1;
  const float s = static_cast<float>(scale);
  if (angle != 0.0) {
    // DrawGraphRotatedFloat turns a graph about its middle, so the middle's place is worked out
    // from the pivot: the offset between them is scaled, then turned. A 64 x 64 graph with pivot
    // (0, 0) at (100, 100), scale 1 and a quarter turn has its middle at (68, 132).
    const float ox = s * (static_cast<float>(w) * 0.5f - cx), oy = s * (static_cast<float>(h) * 0.5f - cy);
    float sine, cosine;
    GetSinCos(static_cast<float>(angle), &sine, &cosine);
    return DrawGraphRotatedFloat(x + ox * cosine - oy * sine, y + oy * cosine + ox * sine, scale, angle, graph,
                                 transparent, mirror);
  }
  // The scale is compared after narrowing to float, so a double that rounds to 1 also takes the
  // unscaled path.
  if (s == 1.0f)
    return mirror ? DrawGraphMirroredFloat(x - cx, y - cy, graph, transparent)
                  : DrawGraphAtFloat(x - cx, y - cy, graph, transparent);
  // The pivot stays at (x, y) while the edges move away from it: x 100, cx 16, scale 2 and width
  // 64 give left 68 and right 196. Mirroring then swaps the ends, so the picture flips inside the
  // same rectangle.
  float left = x - s * cx, top = y - s * cy;
  float right = left + static_cast<float>(w) * s, bottom = top + static_cast<float>(h) * s;
  if (mirror) std::swap(left, right);
  return DrawGraphStretchedFloat(left, top, right, bottom, graph, transparent);
}

int DrawGraphRotatedXY(int x, int y, int cx, int cy, double xScale, double yScale, double angle, int graph,
                       int transparent, int mirror) {
  if (angle == 0.0 && xScale == 1.0 && yScale == 1.0)
    return mirror ? DrawGraphMirrored(x - cx, y - cy, graph, transparent)
                  : DrawGraphAt(x - cx, y - cy, graph, transparent);
  return DrawGraphRotatedXYFloat(static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
                                 static_cast<float>(cy), xScale, yScale, angle, graph, transparent, mirror);
}

// The cheapest fitting draw is chosen: a plain or mirrored draw, a stretch when there is no turn,
// a rotated draw when both scales are 1, and a free quad for the rest.
int DrawGraphRotatedXYFloat(float x, float y, float cx, float cy, double xScale, double yScale, double angle, int graph,
                            int transparent, int mirror) {
  int w, h;
  if (GetGraphHandleSize(graph, &w, &h) < 0) return -1;
  if (angle == 0.0) {
    if (xScale == 1.0 && yScale == 1.0)
      return mirror ? DrawGraphMirroredFloat(x - cx, y - cy, graph, transparent)
                    : DrawGraphAtFloat(x - cx, y - cy, graph, transparent);
    float left = static_cast<float>(x - xScale * cx), top = static_cast<float>(y - yScale * cy);
    float right = static_cast<float>(left + w * xScale), bottom = static_cast<float>(top + h * yScale);
    if (mirror) std::swap(left, right);
    return DrawGraphStretchedFloat(left, top, right, bottom, graph, transparent);
  }
  float sine, cosine;
  GetSinCos(static_cast<float>(angle), &sine, &cosine);
  if (xScale == 1.0 && yScale == 1.0) {
    const double ox = w * 0.5 - cx, oy = h * 0.5 - cy;
    return DrawGraphRotatedFloat(static_cast<float>(x + ox * cosine - oy * sine),
                                 static_cast<float>(y + oy * cosine + ox * sine), 1.0, angle, graph, transparent,
                                 mirror);
  }
  // The corners relative to (cx, cy), scaled and turned.
  const double px[4] = {-cx * xScale, (w - cx) * xScale, -cx * xScale, (w - cx) * xScale};
  // The corners run top-left, top-right, bottom-left, bottom-right. The scales are applied before
  // the turn, so they stretch along the graph's own axes and not along the screen's.
  const double py[4] = {-cy * yScale, -cy * yScale, (h - cy) * yScale, (h - cy) * yScale};
  float qx[4], qy[4];
  for (int i = 0; i < 4; ++i) {
    qx[i] = static_cast<float>(x + px[i] * cosine - py[i] * sine);
    qy[i] = static_cast<float>(y + py[i] * cosine + px[i] * sine);
  }
  // The left and right corners of each row trade places after the turn. The outline on screen
  // stays the same and only the picture inside it flips.
  if (mirror) {
    std::swap(qx[0], qx[1]);
    std::swap(qy[0], qy[1]);
    std::swap(qx[2], qx[3]);
    std::swap(qy[2], qy[3]);
  }
  // Clockwise from the top-left: top-left, top-right, bottom-right, bottom-left.
  return DrawGraphQuadFloat(qx[0], qy[0], qx[1], qy[1], qx[3], qy[3], qx[2], qy[2], graph, transparent);
}

int DrawGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                  int transparent) {
  return DrawGraphQuadFloat(x1, y1, x2, y2, x3, y3, x4, y4, graph, transparent);
}

int DrawGraphQuadFloat(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                       int transparent) {
  GraphRecord *r, *blend;
  if (int go = BeginGraphDraw(graph, &r, &blend); go <= 0) return go;
  auto rect = [&] {
    const int xs[4] = {TruncFloatToInt(x1), TruncFloatToInt(x2), TruncFloatToInt(x3), TruncFloatToInt(x4)};
    const int ys[4] = {TruncFloatToInt(y1), TruncFloatToInt(y2), TruncFloatToInt(y3), TruncFloatToInt(y4)};
    // The minimum is capped at 16777215 and the maximum raised to at least 0. A quad lying wholly
    // left of the screen, from -50 to -10, therefore reports -50 to 0.
    return plat::RECT{std::min(*std::min_element(xs, xs + 4), 16777215),
                      std::min(*std::min_element(ys, ys + 4), 16777215), std::max(*std::max_element(xs, xs + 4), 0),
                      std::max(*std::max_element(ys, ys + 4), 0)};
  };
  // The renderers take top-left, top-right, bottom-left, bottom-right.
  return Dispatch(
      InTextures(r), rect, [&] { return RenderGraphQuad(x1, y1, x2, y2, x4, y4, x3, y3, r, blend, transparent); },
      [&] { return DrawGraphQuadFloatSoft(x1, y1, x2, y2, x4, y4, x3, y3, r, transparent); });
}

int DrawGraphBillboard(Vector3 position, float cx, float cy, float size, float angle, int graph, int transparent,
                       int mirror) {
  GraphRecord *r, *blend;
  if (int go = BeginGraphDraw(graph, &r, &blend); go <= 0) return go;
  // Billboards exist for the texture path only; any other graph counts as drawn, with 0. That is
  // why Dispatch below gets a constant true and its software function is never reached.
  if (!UsingHardwareRendering() || !InTextures(r)) return 0;
  return Dispatch(
      true,
      [&] {
        plat::RECT rect{};
        // The rectangle depends on the projection, so the renderer itself supplies it: this call
        // passes 0 and a rectangle to fill, the drawing call passes 1 and no rectangle.
        RenderGraphBillboard(position, cx, cy, size, angle, r, blend, transparent, mirror, 0, &rect);
        return rect;
      },
      [&] { return RenderGraphBillboard(position, cx, cy, size, angle, r, blend, transparent, mirror, 1, nullptr); },
      [] { return 0; });
}

// ---------------------------------------------------------------- vertex lists

// The primitive type goes to the device as it is.
static_assert(kPrimitivePointList == plat::D3DPT_POINTLIST);
static_assert(kPrimitiveLineList == plat::D3DPT_LINELIST);
static_assert(kPrimitiveLineStrip == plat::D3DPT_LINESTRIP);
static_assert(kPrimitiveTriangleList == plat::D3DPT_TRIANGLELIST);
static_assert(kPrimitiveTriangleStrip == plat::D3DPT_TRIANGLESTRIP);
static_assert(kPrimitiveTriangleFan == plat::D3DPT_TRIANGLEFAN);

// The caller's vertices are never written to. Brightness and blend strength are multiplied into a
// scratch copy, and when they would change nothing the caller's array is drawn directly.
int DrawVertices2D(const UserVertex2D* vertices, int count, int primitiveType, int graph, int transparent) {
  // The copy's size is computed in 64 bits and must fit the allocator's.
  if (count < 0 || (count > 0 && !vertices)) return -1;
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(UserVertex2D);
  if (bytes > 0x7FFFFFFFu) return -1;
  GraphRecord* record = nullptr;
  bool hardware;
  // Without a texture there is no image to say where the draw belongs, so the engine's mode
  // decides, and the record stays null for the renderer.
  if (graph == kNoTextureGraph) {
    hardware = UsingHardwareRendering();
  } else {
    record = GetGraphRecord(graph, 0);
    if (!record || !record->Image) return -1;
    hardware = InTextures(record);
  }
  if (IsWaitWhileInactiveNeeded()) {
    WaitWhileInactive();
    if (record && !(record = GetGraphRecord(graph, 0))) return -1;
  }
  // A graph that shows a movie gets its newest frame here.
  if (record && record->MovieHandle != -1 && GraphMovies().refreshMovie)
    GraphMovies().refreshMovie(record->MovieHandle);

  const DrawSettings& ds = DeviceCore().drawSettings;
  const bool white = ds.Brightness[0] == 255 && ds.Brightness[1] == 255 && ds.Brightness[2] == 255;
  const UserVertex2D* drawn = vertices;
  // A copy is needed only when a factor differs from 255. The blend parameter counts only in a
  // blend mode; in kBlendModeNone it is ignored, here and in the alpha factor below.
  if (!white || (ds.BlendMode != kBlendModeNone && ds.BlendParam != 255)) {
    auto* copy = static_cast<UserVertex2D*>(count > 0 ? ScratchFor(static_cast<uint32_t>(bytes)) : nullptr);
    if (count > 0 && !copy) return -1;
    const uint32_t alphaFactor = ds.BlendMode == kBlendModeNone ? 255u : static_cast<uint32_t>(ds.BlendParam);
    const uint32_t factors[4] = {ds.Brightness[0], ds.Brightness[1], ds.Brightness[2], alphaFactor};
    for (int i = 0; i < count; ++i) {
      copy[i] = vertices[i];
      uint32_t out = 0;
      // Each byte of the colour is scaled by its own factor over 255, rounding down: 128 with
      // factor 128 gives 64, and factor 255 leaves a byte as it was. The lowest byte pairs with
      // Brightness[0], the top one with the alpha factor. Factors must not pass 255, or a product
      // could spill into the next byte.
      for (int c = 0; c < 4; ++c) out |= (((copy[i].diffuse >> (8 * c)) & 0xFF) * factors[c] / 255) << (8 * c);
      copy[i].diffuse = out;
    }
    drawn = copy;
  }
  return Dispatch(
      hardware, [] { return DrawAreaRect(); },
      [&] { return RenderUserVertices(drawn, count, primitiveType, transparent, record); }, [] { return 0; });
}

// Pointer and size are cleared together, so a second call does nothing and the next vertex draw
// that needs a copy allocates afresh.
void FreeDrawVerticesScratch() {
  GraphDrawScratch& scratch = GraphicsCore().drawScratch;
  if (scratch.vertices) MemFree(scratch.vertices);
  scratch.vertices = nullptr;
  scratch.vertexBytes = 0;
}

// ---------------------------------------------------------------- boxes

namespace {

// The box draws: no graph to check, and the Direct3D renderer whenever the
// engine runs in hardware mode.
int DrawBox(int x1, int y1, int x2, int y2, uint32_t color, int (*hardware)(int, int, int, int, uint32_t),
            int (*software)(int, int, int, int, uint32_t)) {
  // No graph record is held here, so the message pump may run without anything having to be looked
  // up again after it.
  const DrawSettings& ds = DeviceCore().drawSettings;
  if (ds.DrawingSuppressed || ds.DrawAreaEmpty) return 0;
  WaitWhileInactive();
  return Dispatch(
      UsingHardwareRendering(),
      [&] {
        return plat::RECT{x1, y1, x2, y2};
      },
      [&] { return hardware(x1, y1, x2, y2, color); }, [&] { return software(x1, y1, x2, y2, color); });
}

}  // namespace

int DrawRectangleFilled(int x1, int y1, int x2, int y2, uint32_t color) {
  return DrawBox(x1, y1, x2, y2, color, &RenderFilledBox, &DrawFilledBoxSoft);
}

int DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  return DrawBox(x1, y1, x2, y2, color, &RenderBoxOutline, &DrawBoxOutlineSoft);
}

int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill) {
  return fill ? DrawRectangleFilled(x1, y1, x2, y2, color) : DrawRectangleOutline(x1, y1, x2, y2, color);
}

// ---------------------------------------------------------------- the draw target

int ClearDrawTarget(const plat::RECT* rect) {
  SettleMaskUpdate();
  // A rectangle that starts left of or above the target is dropped, not clipped: (-10, 0, 50, 50)
  // clears the whole target.
  if (rect && (rect->left < 0 || rect->top < 0)) rect = nullptr;
  DrawSettings& ds = DeviceCore().drawSettings;
  // A null target stands for the screen, both when the handle names no graph and when its record
  // has no image.
  GraphRecord* target = GetGraphRecord(ds.DrawTargets[0], 0);
  if (target && !target->Image) target = nullptr;
  const int red = WindowCore().backgroundRed, green = WindowCore().backgroundGreen, blue = WindowCore().backgroundBlue;

  if (!UsingHardwareRendering()) {
    MEMIMG* image = target ? &target->SoftView : &DeviceCore().softScreens.PrimaryMemImg;
    if (!IsMemImgValid(image)) return 0;
    // The raw fill writes the value as it stands, so the background colour is first packed into
    // the pixel format of the image being cleared, with alpha 0.
    const uint32_t value = PackColorFormatPixel(image->base->format, red, green, blue, 0);
    if (rect) {
      const ImageRect r{rect->left, rect->top, rect->right, rect->bottom};
      FillMemImgRaw(image, &r, value);
    } else {
      FillMemImgRaw(image, nullptr, value);
    }
    return 0;
  }
  if (!DrawDeviceUsable()) return 0;
  // Draws still in the batch were asked for before the clear. Left queued, they would come out on
  // top of the cleared area.
  FlushVertexBatch(0);
  EndSceneIfInScene();
  plat::IDirect3DSurface9* surface = nullptr;
  if (target && target->ViewCount > 0) surface = GraphViews(target)[0].Piece->Surface;
  if (!surface) surface = DeviceCore().d3d.SubBackBuffer ? DeviceCore().d3d.SubBackBuffer : DeviceCore().d3d.BackBuffer;
  // The device clears whatever target is bound. While the mask is active that is the mask's screen
  // surface, so the real target is bound for the clear and the mask's surface put back afterwards.
  const bool maskTarget = GraphicsCore().mask.Active && GraphicsCore().mask.ScreenSurface;
  if (maskTarget) SetRenderTargetCached(surface, 0);
  // Direct3D confines Clear to the viewport, even with no rectangle given. The viewport is
  // therefore opened to the full target first, or only the draw area would be cleared; the last
  // lines set it back.
  plat::D3DVIEWPORT9 whole{
      0, 0, static_cast<plat::DWORD>(ds.TargetWidth), static_cast<plat::DWORD>(ds.TargetHeight), 0.0f, 1.0f};
  SetViewportCached(whole);
  plat::D3DRECT area{};
  if (rect) area = plat::D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
  // Direct3D wants a count of 0 together with a null rectangle pointer; the pair means the whole
  // viewport.
  const plat::DWORD count = rect ? 1 : 0;
  const plat::D3DCOLOR color = static_cast<plat::D3DCOLOR>((red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  device->Clear(count, rect ? &area : nullptr, plat::D3DCLEAR_TARGET, color, 1.0f, 0);
  // Depth is cleared to 1, the far end, in a call of its own, since asking for a depth clear with
  // no depth buffer attached makes the whole Clear fail.
  if (DeviceCore().d3d.ZBufferSurface) device->Clear(count, rect ? &area : nullptr, plat::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  if (maskTarget) SetRenderTargetCached(GraphicsCore().mask.ScreenSurface, 0);
  const int* a = ds.DrawArea;
  SetViewportRect(a[0], a[1], a[2], a[3]);
  return 0;
}

int CopyScreenToGraph(int x1, int y1, int x2, int y2, int graph, int /*flag*/) {
  int w, h;
  if (!IsGraphHandleUsable(graph) || GetGraphHandleSize(graph, &w, &h) < 0) return -1;
  // The area must match the graph's size exactly, with x2 and y2 one past the last pixel: 0 to 640
  // fits a graph 640 wide. Nothing is stretched or clipped.
  if (w != x2 - x1 || h != y2 - y1) return -1;
  return CopyDrawSurfaceToGraph(DeviceCore().drawSettings.DrawTargets[0], x1, y1, x2, y2, 0, 0, graph, 0);
}

// The copy takes one of three ways, chosen by the destination: memory to memory for a software
// graph, a device copy for a drawable graph, and a read-back with upload for an ordinary texture
// graph.
int CopyDrawSurfaceToGraph(int source, int x1, int y1, int x2, int y2, int destX, int destY, int destGraph,
                           int /*flag*/) {
  GraphRecord* dest = GetGraphRecord(destGraph, 0);
  if (!dest || !dest->Image) return -1;
  if (UsingHardwareRendering()) {
    // The pixels about to be read must include the draws still waiting in the batch.
    FlushVertexBatch(0);
    EndSceneIfInScene();
  }
  GraphRecord* from = GetGraphRecord(source, 0);
  if (from && !from->Image) from = nullptr;
  const DrawSettings& ds = DeviceCore().drawSettings;
  if (x1 < 0 || x1 >= x2 || x2 > ds.TargetWidth || y1 < 0 || y1 >= y2 || y2 > ds.TargetHeight) return -1;
  // The copied block has to fit whole: 64 pixels at destX 200 end at 264, so a graph 256 wide
  // refuses them with -1 and nothing is copied.
  if ((x2 - x1) + destX > dest->Width || (y2 - y1) + destY > dest->Height || destX < 0 || destY < 0) return -1;

  if (!InTextures(dest)) {
    const MEMIMG* image = from ? &from->SoftView : &DeviceCore().softScreens.PrimaryMemImg;
    const ImageRect r{x1, y1, x2, y2};
    CopyMemImgRect(&dest->SoftView, image, &r, destX, destY);
    return 0;
  }
  if (!DeviceCore().d3d.Device || dest->ViewCount <= 0) return -1;
  plat::IDirect3DSurface9* surface = nullptr;
  if (from && from->ViewCount > 0) {
    const GraphImagePiece* piece = GraphViews(from)[0].Piece;
    // The source is the piece's RenderTarget when it has one, else its own surface. With no graph
    // as source, the choice falls to the sub back buffer and then to the back buffer.
    surface = piece->RenderTarget ? piece->RenderTarget : piece->Surface;
  }
  if (!surface) surface = DeviceCore().d3d.SubBackBuffer ? DeviceCore().d3d.SubBackBuffer : DeviceCore().d3d.BackBuffer;
  // Direct3D accepts a texture's surface as the destination of StretchRect only if it was made as
  // a render target. Source and destination have equal size here, so no filter is needed.
  if (dest->Image->Flags[kImageDrawable]) {
    const plat::RECT src{x1, y1, x2, y2};
    const plat::RECT dst{destX, destY, destX + x2 - x1, destY + y2 - y1};
    // A source the device cannot copy from (a texture that is no render
    // target) is a failed copy, not a silent one.
    return plat::FAILED(DeviceCore().d3d.Device->StretchRect(surface, &src, GraphViews(dest)[0].Piece->Surface, &dst,
                                                             plat::D3DTEXF_NONE))
               ? -1
               : 0;
  }
  const plat::RECT read{x1, y1, x2, y2};
  BASEIMAGE image{};
  // A failed lock leaves nothing to release, so the early return skips the unlock; past this point
  // every path must reach it.
  if (LockDrawSurfaceRead(&read, &image, source, 1, 0) < 0) return -1;
  image.width = x2 - x1;
  image.height = y2 - y1;
  // The locked image holds just the copied area, so its rectangle starts at 0 whatever x1 and y1
  // were.
  const plat::RECT all{0, 0, x2 - x1, y2 - y1};
  TransferBaseImageToTextures(&image, 0, destGraph, nullptr, nullptr, nullptr, &all, destX, destY, 0, nullptr, 0, 0, 0,
                              0);
  // The unlock has to follow the transfer, which still reads the locked pixels.
  UnlockDrawSurfaceRead();
  return 0;
}

int RefreshWindowFromScreen() {
  // Only full-screen hardware mode needs the sub back buffer made sure of, and that has to happen
  // before the flip.
  if (!WindowCore().windowMode && UsingHardwareRendering()) EnsureSubBackBuffer();
  return FlipScreen(nullptr);
}

// ---------------------------------------------------------------- blend graph

// The device keeps the kind in its own enum.
static_assert(kBlendGraphRatio == static_cast<int>(BlendImageUse::Ratio));
static_assert(kBlendGraphBorder == static_cast<int>(BlendImageUse::Border));

int SetBlendGraph(int graph, int kind, int param1, int param2) {
  const int parameters[2] = {param1, param2};
  return SetBlendImage(graph, kind, parameters);
}

// The same setting with the kind fixed to border: borderParam and range travel as the first and
// second parameter, in that order.
int SetBlendGraphParam(int graph, int borderParam, int range) {
  return SetBlendGraph(graph, kBlendGraphBorder, borderParam, range);
}

}  // namespace zt
