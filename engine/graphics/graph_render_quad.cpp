// The Direct3D renderers that do not place a graph rectangle: a graph
// deformed onto four corners, filled and outlined boxes, the caller's own
// vertex lists; and two services of every draw: subtractive blending on
// devices without the reverse-subtract operation, and the sub back buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/numbers.h"
#include "engine/device/device_api.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/state_cache.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/graph_draw.h"
#include "engine/graphics/graph_render.h"
#include "engine/graphics/graph_render_common.h"
#include "engine/graphics/graphics_core.h"
#include "engine/math/rect.h"
#include "engine/window/message_loop.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace zt {

namespace {

// Turns deformed quads, boxes and caller-supplied vertices into Direct3D draws. Drawing state is
// settled first and vertices come second: the boxes and near-parallelogram quads then append to
// the shared vertex batch, while blended quads and vertex lists flush that batch and draw at once,
// which keeps the drawing order. RenderGraphQuad and RenderGraphQuadBlended hand over to each
// other depending on whether there is a blend graph. The state cache and the draw settings are
// shared by these paths, so code that changes a texture or the vertex format directly must also
// update the cache.
constexpr int kGridSide = GraphDrawScratch::kQuadGridSide;

// What the corners of a quad are called in the coordinate array.
enum { TLX, TLY, TRX, TRY, BLX, BLY, BRX, BRY };

// The cached main texture dropped before an untextured draw, so that the
// commit chooses the untextured state.
void DropMainTexture() {
  // Vertices already queued were meant for the old texture, so they are flushed before the cache
  // changes. Blending is marked dirty only if a texture was really set, because only then does the
  // draw go from textured to untextured.
  RenderStateCache& c = StateCache();
  if (!c.DrawTexture && !c.Force) return;
  if (!c.Force) FlushVertexBatch(0);
  c.TexturesDirty = 1;
  if (c.DrawTexture) c.BlendDirty = 1;
  c.DrawTexture = nullptr;
}

// The draw colour word with its red, green and blue scaled by the screen
// colour's.
uint32_t BoxColor(uint32_t color) {
  // Each channel is multiplied and divided by 255, rounding down: a draw colour red of 128 with a
  // screen colour red of 200 gives 128 * 200 / 255 = 100. A screen colour channel of 255 leaves
  // the draw colour's channel unchanged. Alpha comes from the draw colour alone, so the blend
  // parameter still works on boxes.
  int r = 255, g = 255, b = 255;
  UnpackScreenColor(color, &r, &g, &b);
  const uint32_t word = DeviceCore().vertexBatch.DrawColor;
  const uint32_t red = ((word >> 16) & 0xFF) * static_cast<uint32_t>(r) / 255;
  const uint32_t green = ((word >> 8) & 0xFF) * static_cast<uint32_t>(g) / 255;
  const uint32_t blue = (word & 0xFF) * static_cast<uint32_t>(b) / 255;
  return (word & 0xFF000000u) | red << 16 | green << 8 | blue;
}

// Runs after PrepareDraw and before vertices are appended, so that the new vertices are drawn with
// the state just chosen.
void CommitIfDirty() {
  const RenderStateCache& c = StateCache();
  if (c.BlendDirty || c.TexturesDirty) CommitBlendState(1, nullptr, 0);
}

// Writes a rectangle as six untextured vertices in the quad order.
void PutBox(BatchVertex2D* v, float x1, float y1, float x2, float y2, float z) {
  // Only the positions are written; the caller sets the colours. Edges stay on whole numbers
  // without the half-pixel shift: by Direct3D's top-left rule a box from 10 to 20 covers pixels 10
  // to 19, so right and bottom are exclusive.
  const float xs[6] = {x1, x2, x1, x2, x1, x2}, ys[6] = {y1, y1, y2, y2, y2, y1};
  for (int i = 0; i < 6; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = z;
  }
}

// The z part of the cross product. With y growing downwards it is positive when b lies clockwise
// from a on the screen: (1, 0) and (0, 1) give 1.
double Cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Inverts the rectangle with a white box, then leaves nextMode set with the caller's blend
// parameter. Run before and after an additive draw it gives a subtraction: destination 200 becomes
// 55, adding 50 makes 105, and inverting again gives 150. Destination 30 becomes 225, saturates at
// 255 and ends as 0, so the result stops at black.
void SubtractEmulationStep(const plat::RECT* rect, int nextMode) {
  DrawSettings& ds = DeviceCore().drawSettings;
  const int param = ds.BlendParam;
  uint8_t brightness[4];
  std::memcpy(brightness, ds.Brightness, sizeof brightness);
  const bool hardware = WindowCore().screenMode.HardwareRendering != 0;
  // The box must be pure white to invert fully, so the caller's brightness is set aside. The draw
  // colour word is derived from these settings and has to be rebuilt after they change.
  ds.Brightness[0] = ds.Brightness[1] = ds.Brightness[2] = 255;
  if (hardware) DeviceCore().vertexBatch.DrawColor = MakeDrawDiffuseColor();
  // The mode fields are written directly, and only when they differ from subtractive at full
  // strength.
  if (!ds.DrawingSuppressed && !(ds.BlendMode == kBlendModeSub && ds.BlendParam == 255)) {
    WaitWhileInactive();
    ds.BlendMode = kBlendModeSub;
    ds.BlendParam = 255;
    DeviceCore().vertexBatch.DrawColor = MakeDrawDiffuseColor();
  }
  // In the subtractive mode without the reverse-subtract operation the blend factors
  // make a white box the inversion of what lies under it.
  RenderFilledBox(rect->left, rect->top, rect->right, rect->bottom, PackScreenColor(255, 255, 255));
  // The parameter may still be 255 here; the call below puts the caller's value back together with
  // the next mode.
  std::memcpy(ds.Brightness, brightness, sizeof brightness);
  if (hardware) DeviceCore().vertexBatch.DrawColor = MakeDrawDiffuseColor();
  SetBlendModeAndParam(nextMode, param);
}

}  // namespace

int RenderGraphQuad(float tlx, float tly, float trx, float try_, float blx, float bly, float brx, float bry,
                    GraphRecord* graph, GraphRecord* blendGraph, int transparent) {
  if (!DrawDeviceUsable()) return -1;
  // The blended renderer takes whole pixels, so the fractions are cut off here.
  if (blendGraph)
    return RenderGraphQuadBlended(TruncFloatToInt(tlx), TruncFloatToInt(tly), TruncFloatToInt(trx),
                                  TruncFloatToInt(try_), TruncFloatToInt(blx), TruncFloatToInt(bly),
                                  TruncFloatToInt(brx), TruncFloatToInt(bry), graph, blendGraph, transparent);
  BeginSceneIfNeeded();
  PrepareGraphDraw(graph, nullptr, static_cast<uint32_t>(transparent));
  const double q[8] = {tlx, tly, trx, try_, blx, bly, brx, bry};
  GraphPieceView* views = GraphViews(graph);
  // A single view spans the whole graph, so the quad's corners are used as they are.
  if (graph->ViewCount == 1) {
    RenderGraphPieceQuad(q, &views[0]);
    return 0;
  }
  // Pieces are placed by their share of the graph's size. In a graph 640 wide, a piece edge at X =
  // 512 has s = 0.8; on a top edge running from x = 100 to 300 it lands at 260. Neighbouring
  // pieces compute the same points for their shared corners, so they meet without a gap.
  const double w = graph->Width, h = graph->Height;
  for (int i = 0; i < graph->ViewCount; ++i) {
    double corners[8];
    for (int k = 0; k < 4; ++k) {
      // The view corner's place in the quad, by bilinear interpolation.
      const double t = views[i].Corners[k].Y / h, s = views[i].Corners[k].X / w;
      const double lx = q[TLX] + (q[BLX] - q[TLX]) * t, ly = q[TLY] + (q[BLY] - q[TLY]) * t;
      const double rx = q[TRX] + (q[BRX] - q[TRX]) * t, ry = q[TRY] + (q[BRY] - q[TRY]) * t;
      corners[2 * k] = lx + (rx - lx) * s;
      corners[2 * k + 1] = ly + (ry - ly) * s;
    }
    RenderGraphPieceQuad(corners, &views[i]);
  }
  return 0;
}

// Draws one piece onto four screen corners: two triangles when they form nearly a parallelogram,
// otherwise a grid. Nothing is drawn unless binding leaves the batch in its textured kind.
void RenderGraphPieceQuad(const double q[8], const GraphPieceView* view) {
  BindPieceTextures(*view, nullptr);
  if (DeviceCore().vertexBatch.Kind != kBatchTextured) return;
  const float z = DeviceCore().drawSettings.Depth2DValue;
  // Opposite sides must match within one pixel in x and in y. Two triangles map a texture evenly
  // only onto a parallelogram; on other shapes the picture would bend visibly along the diagonal.
  // Corners (0, 0), (100, 0), (0, 50), (100.5, 50) differ by 0.5 and still pass.
  const bool sidesOne =
      std::fabs((q[TRX] - q[TLX]) - (q[BRX] - q[BLX])) < 1.0 && std::fabs((q[TRY] - q[TLY]) - (q[BRY] - q[BLY])) < 1.0;
  const bool sidesTwo =
      std::fabs((q[BLX] - q[TLX]) - (q[BRX] - q[TRX])) < 1.0 && std::fabs((q[BLY] - q[TLY]) - (q[BRY] - q[TRY])) < 1.0;
  if (sidesOne && sidesTwo) {
    QuadCorner corners[4];
    for (int k = 0; k < 4; ++k) {
      corners[k] = CornerOf(view->Corners[k], nullptr);
      corners[k].x = static_cast<float>(q[2 * k]);
      corners[k].y = static_cast<float>(q[2 * k + 1]);
    }
    if (!WriteGraphQuad(kBatchTextured, corners, z)) return;
    // Cross products of the two triangles, taken at the top-left and bottom-right corners; both
    // are positive for an unmirrored quad. With top-left (100, 0), top-right (0, 0) and
    // bottom-left (100, 50) the first is 50 * -100 = -5000, a mirrored quad. The six vertices just
    // written are then reordered in place; vertices 0 and 3 do not move, because they carry the
    // flat-shaded colour.
    const double first = (q[BLY] - q[TLY]) * (q[TRX] - q[TLX]) - (q[TRY] - q[TLY]) * (q[BLX] - q[TLX]);
    const double second = (q[BLX] - q[BRX]) * (q[TRY] - q[BRY]) - (q[BLY] - q[BRY]) * (q[TRX] - q[BRX]);
    if (first <= 0.0 && second <= 0.0) {
      // Both triangles keep one winding.
      auto* v = reinterpret_cast<BatchVertex2DTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
      std::swap(v[1], v[2]);
      std::swap(v[4], v[5]);
    }
    return;
  }

  // Anything else is drawn as a grid of 7 x 7 cells. The texture
  // coordinates are inset by a thousandth of a texel at a piece's inner
  // edges, so that filtering never reads the texels beyond them.
  const GraphViewCorner& tl = view->Corners[kCornerTopLeft];
  const GraphViewCorner& br = view->Corners[kCornerBottomRight];
  // Texture coordinate per graph pixel. For a piece 256 pixels wide with U from 0 to 0.5 this is
  // 0.5 / 256 = 0.00195, so the right edge moves in by about 0.000002. The left edge at 0 lies on
  // the texture's own border and is left alone, as an edge at 1 would be.
  const double du = (static_cast<double>(br.U) - tl.U) / (static_cast<double>(br.X) - tl.X);
  const double dv = (static_cast<double>(br.V) - tl.V) / (static_cast<double>(br.Y) - tl.Y);
  const double ua = tl.U >= 0.000001f ? tl.U + 0.001 * du : tl.U;
  const double ub = br.U <= 0.99999f ? br.U - 0.001 * du : br.U;
  const double va = tl.V >= 0.000001f ? tl.V + 0.001 * dv : tl.V;
  const double vb = br.V <= 0.99999f ? br.V - 0.001 * dv : br.V;
  const uint32_t color = DeviceCore().vertexBatch.DrawColor;
  // The scratch grid is shared and overwritten by the next piece drawn this way.
  BatchVertex2DTex* grid = GraphicsCore().drawScratch.quadGrid;
  constexpr int kCells = kGridSide - 1;
  // Row j fixes a point on the left side and one on the right side, and column i goes from one to
  // the other. The texture coordinates advance by the same fractions, which spreads the distortion
  // over many small cells.
  for (int j = 0; j < kGridSide; ++j) {
    const double t = static_cast<double>(j) / kCells;
    const double lx = q[TLX] + (q[BLX] - q[TLX]) * t, ly = q[TLY] + (q[BLY] - q[TLY]) * t;
    const double rx = q[TRX] + (q[BRX] - q[TRX]) * t, ry = q[TRY] + (q[BRY] - q[TRY]) * t;
    for (int i = 0; i < kGridSide; ++i) {
      const double s = static_cast<double>(i) / kCells;
      BatchVertex2DTex& v = grid[j * kGridSide + i];
      v.x = static_cast<float>(lx + (rx - lx) * s);
      v.y = static_cast<float>(ly + (ry - ly) * s);
      v.z = z;
      v.rhw = 1.0f;
      v.diffuse = color;
      v.u = static_cast<float>(ua + (ub - ua) * s);
      v.v = static_cast<float>(va + (vb - va) * t);
    }
  }
  DrawVertexGridStrips(kGridSide, grid, kGridSide);
}

int RenderGraphQuadBlended(int tlx, int tly, int trx, int try_, int blx, int bly, int brx, int bry, GraphRecord* graph,
                           GraphRecord* blendGraph, int transparent) {
  // An upright rectangle needs no deformation and goes to the stretching renderer, which also
  // handles mirrored corners. This check comes before the blend graph test, so it applies with or
  // without a blend graph.
  if (tlx == blx && trx == brx && tly == try_ && bly == bry)
    return RenderGraphStretched(tlx, tly, brx, bry, static_cast<float>(tlx), static_cast<float>(tly),
                                static_cast<float>(brx), static_cast<float>(bry), graph, blendGraph, transparent, 1);
  if (!blendGraph)
    return RenderGraphQuad(static_cast<float>(tlx), static_cast<float>(tly), static_cast<float>(trx),
                           static_cast<float>(try_), static_cast<float>(blx), static_cast<float>(bly),
                           static_cast<float>(brx), static_cast<float>(bry), graph, nullptr, transparent);
  if (!DrawDeviceUsable()) return -1;
  // The pieces below are drawn directly, so vertices queued by earlier draws must reach the device
  // first.
  FlushVertexBatch(0);
  BeginSceneIfNeeded();
  PrepareGraphDraw(graph, blendGraph, static_cast<uint32_t>(transparent) | kDrawKeepAlphaTest);

  // Two affine maps from graph pixels to the screen: one anchored at the
  // top-left corner for the corners on or above the graph's diagonal, one
  // at the bottom-right corner for the others.
  const double w = graph->Width, h = graph->Height;
  // X moves along the top edge and Y along the left edge. With top-left (10, 10), top-right (110,
  // 20) and w = 100, the graph point (50, 0) maps to (59.5, 14.5), including the half-pixel shift.
  auto mapTopLeft = [&](double X, double Y, double* x, double* y) {
    *x = tlx - 0.5 + X * (trx - tlx) / w + Y * (blx - tlx) / h;
    *y = tly - 0.5 + X * (try_ - tly) / w + Y * (bly - tly) / h;
  };
  // Measured back from the bottom-right corner along the bottom and right edges. Both maps give
  // the same points on the diagonal from top-right to bottom-left, so the two halves of the quad
  // join without a crack.
  auto mapBottomRight = [&](double X, double Y, double* x, double* y) {
    *x = brx - 0.5 + (X - w) * (brx - blx) / w + (Y - h) * (brx - trx) / h;
    *y = bry - 0.5 + (X - w) * (bry - bly) / w + (Y - h) * (bry - try_) / h;
  };
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  RenderStateCache& c = StateCache();
  const uint32_t color = DeviceCore().vertexBatch.DrawColor;
  const float z = DeviceCore().drawSettings.Depth2DValue;
  GraphPieceView* views = GraphViews(graph);
  for (int i = 0; i < graph->ViewCount; ++i) {
    const GraphPieceView& view = views[i];
    const GraphPieceView* blendView;
    const int kind = BindPiece(graph, blendGraph, i, &blendView);
    // The prepared state draws no graph; this ends the whole draw but still counts as success.
    if (!kind) return 0;
    BatchVertex2DTwoTex two[4]{};
    BatchVertex2DTex one[4]{};
    double px[4], py[4];
    for (int k = 0; k < 4; ++k) {
      const GraphViewCorner& corner = view.Corners[k];
      // The choice is made per corner, so a piece that crosses the diagonal uses both maps.
      if (view.AboveDiagonal[k]) {
        mapTopLeft(corner.X, corner.Y, &px[k], &py[k]);
      } else {
        mapBottomRight(corner.X, corner.Y, &px[k], &py[k]);
      }
      const QuadCorner q = CornerOf(corner, blendView);
      // Both vertex forms are filled and the batch kind picks one below. In the two-texture form
      // the blend graph's coordinates come first and the drawn graph's second.
      two[k] = {
          static_cast<float>(px[k]), static_cast<float>(py[k]), z, 1.0f, color, 0xFFFFFFFFu, q.bu, q.bv, q.u, q.v};
      one[k] = {static_cast<float>(px[k]), static_cast<float>(py[k]), z, 1.0f, color, q.u, q.v};
    }
    const double first = Cross(px[1] - px[0], py[1] - py[0], px[2] - px[0], py[2] - py[0]);
    const double second = Cross(px[2] - px[3], py[2] - py[3], px[1] - px[3], py[1] - py[3]);
    // The first triangle's sign decides, and the second's counts only when the first is zero. In a
    // folded quad the signs differ and one order cannot suit both triangles. Swapping the middle
    // two vertices of a strip reverses both triangles while covering the same area.
    const bool swap = (first <= 0.0 && second <= 0.0) || (first < 0.0 && second > 0.0);
    if (swap) {
      std::swap(two[1], two[2]);
      std::swap(one[1], one[2]);
    }
    const uint32_t fvf = BatchFvf(kind, 0);
    // Setting a vertex format replaces the device's vertex declaration, so the cached declaration
    // is cleared along with it.
    if (c.Fvf != fvf) {
      c.Fvf = fvf;
      c.VertexDeclaration = nullptr;
      device->SetFVF(fvf);
    }
    if (kind == kBatchTwoTexture) {
      device->DrawPrimitiveUP(plat::D3DPT_TRIANGLESTRIP, 2, two, sizeof(BatchVertex2DTwoTex));
    } else {
      device->DrawPrimitiveUP(plat::D3DPT_TRIANGLESTRIP, 2, one, sizeof(BatchVertex2DTex));
    }
  }
  return 0;
}

int RenderFilledBox(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!DrawDeviceUsable()) return -1;
  // The corners may come in any order; the box is sorted, then cut to the drawing area. If no
  // width or height is left, the call succeeds before touching any drawing state.
  plat::RECT box{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  const int* a = DeviceCore().drawSettings.DrawArea;
  const plat::RECT area{a[0], a[1], a[2], a[3]};
  ClipRect(&box, &area);
  if (box.left == box.right || box.top == box.bottom) return 0;
  BeginSceneIfNeeded();
  DropMainTexture();
  PrepareDraw(nullptr, nullptr, kDrawModulateColor);
  const uint32_t word = BoxColor(color);
  CommitIfDirty();
  void* at = AppendBatchVertices(0, plat::D3DPT_TRIANGLELIST, kBatchUntextured, 6);
  if (!at) return 0;
  auto* v = static_cast<BatchVertex2D*>(at);
  PutBox(v, static_cast<float>(box.left), static_cast<float>(box.top), static_cast<float>(box.right),
         static_cast<float>(box.bottom), DeviceCore().drawSettings.Depth2DValue);
  // Flat shading takes a triangle's colour from its first vertex, so two of the six are enough.
  v[0].diffuse = v[3].diffuse = word;
  return 0;
}

int RenderBoxOutline(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!DrawDeviceUsable()) return -1;
  BeginSceneIfNeeded();
  DropMainTexture();
  PrepareDraw(nullptr, nullptr, kDrawModulateColor);
  const uint32_t word = BoxColor(color);
  // Sorted because the bars below are built inwards from the edges. Unlike the filled box, the
  // outline is not cut to the drawing area here.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  CommitIfDirty();
  void* at = AppendBatchVertices(0, plat::D3DPT_TRIANGLELIST, kBatchUntextured, 24);
  if (!at) return 0;
  auto* v = static_cast<BatchVertex2D*>(at);
  const float z = DeviceCore().drawSettings.Depth2DValue;
  const float l = static_cast<float>(x1), t = static_cast<float>(y1), r = static_cast<float>(x2),
              b = static_cast<float>(y2);
  // Four bars, one pixel thick, that share no pixel once the box is at least two pixels each way;
  // otherwise a translucent outline would show doubled corners. For 10 to 20 in both directions,
  // the top covers x 10 to 20, the sides start at y = 11, and the bottom covers only x 11 to 19.
  PutBox(v, l, t, r, t + 1.0f, z);                     // top
  PutBox(v + 6, r - 1.0f, t + 1.0f, r, b, z);          // right
  PutBox(v + 12, l, t + 1.0f, l + 1.0f, b, z);         // left
  PutBox(v + 18, l + 1.0f, b - 1.0f, r - 1.0f, b, z);  // bottom
  for (int i = 0; i < 24; ++i) v[i].diffuse = word;
  return 0;
}

int RenderUserVertices(const UserVertex2D* vertices, int count, int primitiveType, int transparent,
                       GraphRecord* graph) {
  if (!DrawDeviceUsable()) return -1;
  // The caller's vertices bypass the batch, so what is queued has to be drawn before them.
  FlushVertexBatch(0);
  BeginSceneIfNeeded();
  RenderStateCache& c = StateCache();
  if (c.BlendTexture) {
    // A vertex list never uses the blend graph.
    if (!c.Force) FlushVertexBatch(0);
    c.TexturesDirty = 1;
    c.BlendDirty = 1;
    c.BlendTexture = nullptr;
  }
  // Only the first piece's texture is used, so the vertices' texture coordinates refer to that
  // texture even when the graph has more pieces. Without a graph the draw is untextured.
  plat::IDirect3DBaseTexture9* texture = graph ? FirstGraphTexture(graph) : nullptr;
  const uint8_t* descriptor = graph ? graph->Image->Flags : nullptr;
  SetCurrentTexture(texture);
  PrepareDraw(descriptor, texture,
              static_cast<uint32_t>(transparent) | kDrawCullMode | kDrawAddressModes | kDrawModulateAlpha |
                  kDrawModulateColor | 0x10u | kDrawGouraud);
  // UserVertex2D must keep this layout: a transformed position with rhw, a diffuse colour and one
  // pair of texture coordinates. The vertices go to the device as given, without a half-pixel
  // shift or the draw colour word.
  constexpr uint32_t kFvf = plat::D3DFVF_XYZRHW | plat::D3DFVF_DIFFUSE | plat::D3DFVF_TEX1;
  if (c.Fvf != kFvf) {
    c.Fvf = kFvf;
    c.VertexDeclaration = nullptr;
    DeviceCore().d3d.Device->SetFVF(kFvf);
  }
  // Direct3D wants the number of primitives, not vertices: six vertices make two triangles as a
  // list but four as a strip.
  DeviceCore().d3d.Device->DrawPrimitiveUP(
      static_cast<plat::D3DPRIMITIVETYPE>(primitiveType),
      BatchPrimitiveCount(static_cast<plat::D3DPRIMITIVETYPE>(primitiveType), count), vertices, sizeof(UserVertex2D));
  return 0;
}

void BeginSubtractEmulation(const plat::RECT* rect) { SubtractEmulationStep(rect, kBlendModeAddDevice); }

void EndSubtractEmulation(const plat::RECT* rect) { SubtractEmulationStep(rect, kBlendModeSub); }

int EnsureSubBackBuffer() {
  // A second call finds the surface and changes nothing, so callers may ask before every use.
  if (DeviceCore().d3d.SubBackBuffer) return 0;
  if (!DeviceCore().d3d.Device) return -1;
  // Queued vertices belong to the old target and must be drawn there before the picture is copied.
  FlushVertexBatch(0);
  EndSceneIfInScene();
  if (CreateSubBackBuffer() < 0) return -1;
  // The picture drawn so far is carried over, so that drawing continues on top of it in the new
  // target.
  DeviceCore().d3d.Device->StretchRect(DeviceCore().d3d.BackBuffer, nullptr, DeviceCore().d3d.SubBackBuffer, nullptr,
                                       plat::D3DTEXF_NONE);
  RenderStateCache& c = StateCache();
  // Force makes the state code act even where the cache seems up to date. Direct3D resets the
  // viewport when the render target changes, so the cached one can no longer be relied on; the
  // viewport is set again to the new surface's full size before Force is cleared.
  c.Force = 1;
  FlushVertexBatch(0);
  DeviceCore().d3d.Device->SetRenderTarget(0, DeviceCore().d3d.SubBackBuffer);
  // The target was set on the device directly, so the cache has to be told by hand.
  c.RenderTargets[0] = DeviceCore().d3d.SubBackBuffer;
  plat::D3DSURFACE_DESC desc{};
  DeviceCore().d3d.SubBackBuffer->GetDesc(&desc);
  SetViewportRect(0, 0, static_cast<int>(desc.Width), static_cast<int>(desc.Height));
  c.Force = 0;
  return 0;
}

}  // namespace zt
