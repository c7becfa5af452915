// The Direct3D renderers of placed graphs: at a position, stretched into a
// rectangle, rotated and scaled about the centre, and as a billboard in the
// 3-D scene. Each one prepares the draw state, then appends one quad per
// texture piece to the vertex batch, so that consecutive draws with the same
// state reach the device in one call.
#include "engine/graphics/graph_render.h"

#include <algorithm>
#include <cmath>

#include "engine/base/numbers.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/present.h"
#include "engine/device/render_state.h"
#include "engine/device/state_cache.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/camera_projection.h"
#include "engine/graphics/graph_render_common.h"
#include "engine/graphics/graphics_core.h"

namespace zt {

// False while the device is missing or lost; the renderers then return -1 before they touch any
// state.
bool DrawDeviceUsable() {
  return DeviceCore().d3d.Device && DeviceCore().d3d.Device->TestCooperativeLevel() == plat::D3D_OK;
}

plat::IDirect3DBaseTexture9* FirstGraphTexture(GraphRecord* graph) {
  return graph->ViewCount > 0 ? GraphViews(graph)[0].Piece->Texture : nullptr;
}

// Pieces are paired by index only when both graphs are cut into the same number of pieces;
// otherwise the blend graph's first piece serves every piece of the drawn graph.
const GraphPieceView* PairedBlendView(GraphRecord* graph, GraphRecord* blendGraph, int index) {
  if (!blendGraph || blendGraph->ViewCount <= 0) return nullptr;
  GraphPieceView* views = GraphViews(blendGraph);
  return blendGraph->ViewCount == graph->ViewCount ? &views[index] : &views[0];
}

void PrepareGraphDraw(GraphRecord* graph, GraphRecord* blendGraph, uint32_t flags) {
  // A vertex list may have dropped the cached blend texture; a blended draw
  // takes it back before the state is prepared, or it would draw unblended.
  if (blendGraph) {
    const GraphPieceView* view = PairedBlendView(graph, blendGraph, 0);
    if (view && StateCache().BlendTexture != view->Piece->Texture)
      SetBlendTextureState(view->Piece->Texture, view->Piece->TextureWidth, view->Piece->TextureHeight);
  }
  // Only the first piece's texture is named here. The batch kind this leaves behind decides the
  // vertex format, and BindPiece switches textures for the later pieces.
  PrepareDraw(graph->Image->Flags, FirstGraphTexture(graph), flags);
}

void BindPieceTextures(const GraphPieceView& view, const GraphPieceView* blendView) {
  RenderStateCache& c = StateCache();
  if (c.DrawTexture != view.Piece->Texture) SetCurrentTexture(view.Piece->Texture);
  // The blend texture matters only to the two-texture format, so a plain textured batch keeps
  // whatever is cached.
  if (DeviceCore().vertexBatch.Kind == kBatchTwoTexture && blendView && c.BlendTexture != blendView->Piece->Texture)
    SetBlendTextureState(blendView->Piece->Texture, blendView->Piece->TextureWidth, blendView->Piece->TextureHeight);
  // Either texture change above can leave the cached state dirty; it has to reach the device
  // before this piece's vertices are appended.
  if (c.BlendDirty || c.TexturesDirty) CommitBlendState(1, nullptr, 0);
}

// Returns the vertex format to write, or 0 when the batch is of a kind these renderers cannot
// fill. blendView is set only for the two-texture format, and is left unset when 0 is returned.
int BindPiece(GraphRecord* graph, GraphRecord* blendGraph, int index, const GraphPieceView** blendView) {
  const GraphPieceView* paired = PairedBlendView(graph, blendGraph, index);
  BindPieceTextures(GraphViews(graph)[index], paired);
  const int kind = DeviceCore().vertexBatch.Kind;
  if (kind != kBatchTextured && kind != kBatchTwoTexture) return 0;
  *blendView = kind == kBatchTwoTexture ? paired : nullptr;
  return kind;
}

// Fills only the texture coordinates; the caller sets x and y. Without a blend view the blend
// coordinates stay zero.
QuadCorner CornerOf(const GraphViewCorner& corner, const GraphPieceView* blendView) {
  QuadCorner q{};
  q.u = corner.U;
  q.v = corner.V;
  if (blendView) {
    const int* offset = DeviceCore().drawSettings.BlendGraphOffset;
    const GraphViewCorner& b = blendView->Corners[kCornerTopLeft];
    // Blend coordinates follow the corner's place in the graph, not on the screen, so the blend
    // image moves and scales with the graph. With corner X 64, blend corner X 0, an offset of 8
    // and an inverse width of 1/256, bu is 72/256 = 0.28125.
    q.bu = (corner.X - b.X + static_cast<float>(offset[0])) * DeviceCore().vertexBatch.BlendTextureInvWidth;
    q.bv = (corner.Y - b.Y + static_cast<float>(offset[1])) * DeviceCore().vertexBatch.BlendTextureInvHeight;
  }
  return q;
}

// Appends one piece as two triangles in screen space. Corners come as top-left, top-right,
// bottom-left, bottom-right. False means the batch gave no room, and the callers then give up the
// remaining pieces.
bool WriteGraphQuad(int kind, const QuadCorner corners[4], float z) {
  void* at = AppendBatchVertices(0, plat::D3DPT_TRIANGLELIST, kind, 6);
  if (!at) return false;
  // The triangles 0-1-2 and 3-2-1 share the diagonal from corner 1 to corner 2 and wind the same
  // way.
  static constexpr int kOrder[6] = {0, 1, 2, 3, 2, 1};
  const uint32_t color = DeviceCore().vertexBatch.DrawColor;
  if (kind == kBatchTextured) {
    auto* v = static_cast<BatchVertex2DTex*>(at);
    for (int i = 0; i < 6; ++i) {
      const QuadCorner& c = corners[kOrder[i]];
      v[i].x = c.x;
      v[i].y = c.y;
      v[i].z = z;
      v[i].u = c.u;
      v[i].v = c.v;
    }
    // Only the first vertex of each triangle gets the colour, which is the one Direct3D reads
    // under flat shading. Smooth shading would also need it in the other four.
    v[0].diffuse = color;
    v[3].diffuse = color;
  } else {
    auto* v = static_cast<BatchVertex2DTwoTex*>(at);
    for (int i = 0; i < 6; ++i) {
      const QuadCorner& c = corners[kOrder[i]];
      v[i].x = c.x;
      v[i].y = c.y;
      v[i].z = z;
      v[i].rhw = 1.0f;  // a blended billboard leaves its own rhw in these slots
      // The first coordinate set belongs to the blend texture and the second to the graph's own.
      v[i].u1 = c.bu;
      v[i].v1 = c.bv;
      v[i].u2 = c.u;
      v[i].v2 = c.v;
    }
    v[0].diffuse = color;
    v[3].diffuse = color;
  }
  return true;
}

namespace {

// Moves a corner into the area along each axis; its texture coordinates move
// with it by the given steps per pixel, so that the visible texels stay
// where they were.
void ClipCorner(QuadCorner& c, const float area[4], float uStep, float vStep, float buStep, float bvStep) {
  // With a left edge at 0 and a uStep of 1/256, a corner at x = -10 moves to 0 and its u grows by
  // 10/256. A piece wholly beyond an edge has all its corners clamped onto that edge and shrinks
  // to no area. This holds only for upright quads, where x drives u alone and y drives v alone.
  const float x = std::clamp(c.x, area[0], area[2]);
  if (x != c.x) {
    c.u += (x - c.x) * uStep;
    c.bu += (x - c.x) * buStep;
    c.x = x;
  }
  const float y = std::clamp(c.y, area[1], area[3]);
  if (y != c.y) {
    c.v += (y - c.y) * vStep;
    c.bv += (y - c.y) * bvStep;
    c.y = y;
  }
}

// Right and bottom are exclusive, so a rectangle that just touches the area's edges still counts
// as inside and needs no clipping.
bool Inside(int left, int top, int right, int bottom) {
  const int* a = DeviceCore().drawSettings.DrawArea;
  return left >= a[0] && top >= a[1] && right <= a[2] && bottom <= a[3];
}

// A rectangle that only shares an edge with the area covers none of its pixels and counts as
// outside. One that is neither inside nor outside is clipped.
bool Outside(int left, int top, int right, int bottom) {
  const int* a = DeviceCore().drawSettings.DrawArea;
  return right <= a[0] || bottom <= a[1] || left >= a[2] || top >= a[3];
}

// The pieces of a graph placed with scale (sx, sy) from (ox, oy), clipped to
// the area when asked.
void WritePlacedPieces(GraphRecord* graph, GraphRecord* blendGraph, double ox, double oy, double sx, double sy,
                       const float* clipArea) {
  const float z = DeviceCore().drawSettings.Depth2DValue;
  GraphPieceView* views = GraphViews(graph);
  for (int i = 0; i < graph->ViewCount; ++i) {
    const GraphPieceView& view = views[i];
    const GraphPieceView* blendView;
    // Binding comes before CornerOf and the blend steps below, which read the inverse blend
    // texture size that belongs to the bound texture.
    const int kind = BindPiece(graph, blendGraph, i, &blendView);
    if (!kind) return;
    QuadCorner corners[4];
    for (int k = 0; k < 4; ++k) {
      corners[k] = CornerOf(view.Corners[k], blendView);
      corners[k].x = static_cast<float>(ox + view.Corners[k].X * sx);
      corners[k].y = static_cast<float>(oy + view.Corners[k].Y * sy);
    }
    if (clipArea) {
      const float tw = static_cast<float>(view.Piece->TextureWidth);
      const float th = static_cast<float>(view.Piece->TextureHeight);
      // The texture distance covered by one screen pixel: a texture 256 wide drawn at scale 2
      // moves by 1/512 per pixel. A negative scale gives a negative step, so clipping a mirrored
      // graph also keeps its texels in place.
      const float uStep = static_cast<float>(1.0 / (tw * sx)), vStep = static_cast<float>(1.0 / (th * sy));
      const float buStep = static_cast<float>(DeviceCore().vertexBatch.BlendTextureInvWidth / sx);
      const float bvStep = static_cast<float>(DeviceCore().vertexBatch.BlendTextureInvHeight / sy);
      for (QuadCorner& c : corners) ClipCorner(c, clipArea, uStep, vStep, buStep, bvStep);
    }
    if (!WriteGraphQuad(kind, corners, z)) return;
  }
}

// Tested once after the state is prepared, so that a batch of another kind ends the draw before
// any piece is handled.
bool KindDraws() {
  return DeviceCore().vertexBatch.Kind == kBatchTextured || DeviceCore().vertexBatch.Kind == kBatchTwoTexture;
}

// The sign is dropped, so -2.25 gives 0.25. A value just below a whole number gives almost 1,
// which is why SnapQuad tests both ends.
double Fraction(double value) { return std::fabs(value - std::trunc(value)); }

// Within about four degrees of a multiple of 90 degrees.
bool NearAxis(double angle) {
  // Radians around 0, 90, 180, 270 and 360 degrees; the second window, for example, surrounds
  // 1.5708, a quarter turn.
  static constexpr double kWindows[5][2] = {{-0.06981317, 0.06981317},
                                            {1.5009832, 1.6406095},
                                            {3.0717795, 3.2114058},
                                            {4.6425758, 4.7822022},
                                            {6.2133721, 6.3529985}};
  if (angle < -0.06981317 || angle > 6.3529985) return true;
  for (const auto& w : kWindows)
    if (angle > w[0] && angle < w[1]) return true;
  return false;
}

// Half a pixel off both axes' coordinates of the quad's vertices when an
// edge of the quad runs along the axis, so that a turn by a multiple of 90
// degrees lands on whole pixels.
void SnapQuad(BatchVertex2DTex* v, bool testX, bool testY, bool fractionTest) {
  // Takes one coordinate of the top-left, bottom-left and top-right corners. An edge runs along
  // the axis when either neighbour agrees with the top-left within 0.01; after a quarter turn it
  // is the other neighbour that agrees. With fractionTest the coordinate must also be whole to
  // within 0.001, so quads already on half coordinates are left alone.
  auto passes = [&](float tl, float bl, float tr) {
    if (std::fabs(tl - bl) > 0.01f && std::fabs(tl - tr) > 0.01f) return false;
    if (!fractionTest) return true;
    const double f = Fraction(tl);
    return f < 0.001 || f > 0.999;
  };
  // Vertices 0, 1, 2 are the top-left, top-right and bottom-left corners.
  if (testX && passes(v[0].x, v[2].x, v[1].x))
    for (int i = 0; i < 6; ++i) v[i].x -= 0.5f;
  if (testY && passes(v[0].y, v[2].y, v[1].y))
    for (int i = 0; i < 6; ++i) v[i].y -= 0.5f;
}

}  // namespace

// The integer position decides whether the graph is clipped or skipped, while the float position
// places the vertices, so the two must describe the same place.
int RenderGraphAt(int x, int y, float fx, float fy, GraphRecord* graph, int transparent, int wholePixel,
                  GraphRecord* blendGraph) {
  if (!DrawDeviceUsable()) return -1;
  // Direct3D 9 puts pixel centres on whole coordinates, so a quad must start half a pixel earlier
  // for its texels to fall on pixels one to one.
  fx -= 0.5f;
  fy -= 0.5f;
  BeginSceneIfNeeded();
  PrepareGraphDraw(graph, blendGraph, static_cast<uint32_t>(transparent) | (wholePixel ? kDrawKeepAlphaTest : 0u));
  if (!KindDraws()) return 0;
  const int right = x + graph->Width, bottom = y + graph->Height;
  // A graph fully inside skips the clipping work, and one fully outside writes no vertices.
  if (Inside(x, y, right, bottom)) {
    WritePlacedPieces(graph, blendGraph, fx, fy, 1.0, 1.0, nullptr);
  } else if (!Outside(x, y, right, bottom)) {
    WritePlacedPieces(graph, blendGraph, fx, fy, 1.0, 1.0, DeviceCore().drawSettings.DrawAreaF);
  }
  return 0;
}

int RenderGraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, GraphRecord* graph,
                         GraphRecord* blendGraph, int transparent, int wholePixel) {
  if (!DrawDeviceUsable()) return -1;
  // A side of no length shows nothing, and would give a scale of zero, by which the clipping steps
  // divide.
  if (x1 == x2 || y1 == y2) return -1;
  BeginSceneIfNeeded();
  uint32_t flags = static_cast<uint32_t>(transparent);
  // Bilinear filtering blends neighbouring texels even at whole pixels, so the flag is held back
  // in that mode.
  if (wholePixel && DeviceCore().drawSettings.FilterMode != DrawFilter::Bilinear) flags |= kDrawKeepAlphaTest;
  PrepareGraphDraw(graph, blendGraph, flags);
  if (!KindDraws()) return 0;
  // The float corners keep their order, so a negative scale mirrors; the
  // tests take the rectangle's ordered corners.
  const double sx = (static_cast<double>(fx2) - fx1) / graph->Width;
  const double sy = (static_cast<double>(fy2) - fy1) / graph->Height;
  // A graph 64 wide stretched from fx1 = 100 to fx2 = 36 gets sx = -1 and ox = 99.5: its left edge
  // stays at 99.5 and its right edge lands on 35.5.
  const double ox = fx1 - 0.5, oy = fy1 - 0.5;
  const int left = std::min(x1, x2), right = std::max(x1, x2);
  const int top = std::min(y1, y2), bottom = std::max(y1, y2);
  if (Inside(left, top, right, bottom)) {
    WritePlacedPieces(graph, blendGraph, ox, oy, sx, sy, nullptr);
  } else if (!Outside(left, top, right, bottom)) {
    const float* a = DeviceCore().drawSettings.DrawAreaF;
    // The area moves by the same half pixel as the corners, so both are compared in the same
    // coordinates.
    const float area[4] = {a[0] - 0.5f, a[1] - 0.5f, a[2] - 0.5f, a[3] - 0.5f};
    WritePlacedPieces(graph, blendGraph, ox, oy, sx, sy, area);
  }
  return 0;
}

// Turns the four corners of each piece about one common centre, so the pieces stay joined. The
// draw area is not tested here, and corners are written wherever the turn puts them.
int RenderGraphRotated(float x, float y, double scale, double angle, GraphRecord* graph, GraphRecord* blendGraph,
                       int transparent, int mirror) {
  if (!DrawDeviceUsable()) return -1;
  if (scale == 0.0) return -1;
  BeginSceneIfNeeded();
  PrepareGraphDraw(graph, blendGraph, static_cast<uint32_t>(transparent));
  if (!KindDraws()) return 0;

  // An angle of zero keeps an exact sine and cosine, so an unturned draw picks up no rounding
  // error.
  float sine = 0.0f, cosine = 1.0f;
  if (angle != 0.0) GetSinCos(static_cast<float>(angle), &sine, &cosine);
  const int w = graph->Width, h = graph->Height;
  const bool wOdd = (w & 1) != 0, hOdd = (h & 1) != 0;
  const bool wholePixel = Fraction(x) < 0.00001 && Fraction(y) < 0.00001;

  // The centre of the turn in graph pixels, and where it goes: a graph of
  // even sides at a whole pixel turns about a texel corner, one of odd sides
  // about a texel centre, so that an unturned draw lands on whole texels.
  double cx = w * 0.5, cy = h * 0.5, bx = x, by = y;
  if (wholePixel) {
    if (scale == 1.0) {
      // With both sides even the target moves by half a pixel: a graph 64 wide at x = 100 has its
      // left edge at 99.5 - 32 = 67.5. With both sides odd nothing needs to move, since 33 wide
      // gives 100 - 16.5 = 83.5, already on a half coordinate.
      if (!wOdd && !hOdd) {
        cx = w / 2;
        cy = h / 2;
        bx = x - 0.5;
        by = y - 0.5;
      } else if (wOdd != hOdd) {
        // With one odd side the even side's centre moves instead of the target: 64 wide gives cx =
        // 31.5 and a left edge at 100 - 31.5 = 68.5, again on a half coordinate.
        if (!wOdd) cx -= 0.5;
        if (!hOdd) cy -= 0.5;
      }
    } else {
      bx = x - 0.5;
      by = y - 0.5;
    }
  }
  const bool nearAxis = wholePixel && angle != 0.0 && (wOdd || hOdd) && NearAxis(angle);
  const bool exactMiddle = scale != 1.0 || (wOdd && hOdd);
  bool snapX = false, snapY = false, fractionTest = true;
  // Snapping is limited to the textured format because SnapQuad reads the written vertices as that
  // type. Unturned draws have been placed exactly above.
  if (angle != 0.0 && DeviceCore().vertexBatch.Kind == kBatchTextured) {
    // Away from whole pixels both axes may snap, but the fraction test still lets through only
    // edges that happen to land on whole coordinates.
    if (!wholePixel) {
      snapX = snapY = true;
    } else if (nearAxis && graph->ViewCount == 1 && exactMiddle) {
      snapX = snapY = true;
      // A single piece has no neighbour to stay joined to, so its edges may move whatever their
      // fraction.
      fractionTest = false;
    } else if (nearAxis) {
      // Only the axis whose side is odd is tried, still under the fraction test.
      snapX = wOdd;
      snapY = hOdd;
    }
  }

  // The mirror is applied to the offset from the centre before the turn, so a mirrored graph turns
  // in the same direction as a plain one. Only the value 1 mirrors here.
  const double flip = mirror == 1 ? -1.0 : 1.0;
  const float z = DeviceCore().drawSettings.Depth2DValue;
  GraphPieceView* views = GraphViews(graph);
  for (int i = 0; i < graph->ViewCount; ++i) {
    const GraphPieceView& view = views[i];
    const GraphPieceView* blendView;
    const int kind = BindPiece(graph, blendGraph, i, &blendView);
    if (!kind) return 0;
    QuadCorner corners[4];
    for (int k = 0; k < 4; ++k) {
      corners[k] = CornerOf(view.Corners[k], blendView);
      const double ox = (view.Corners[k].X - cx) * scale * flip, oy = (view.Corners[k].Y - cy) * scale;
      // Screen y grows downwards, so a positive angle turns clockwise: at a quarter turn the
      // offset (10, 0) becomes (0, 10), straight below the centre.
      corners[k].x = static_cast<float>(bx + ox * cosine - oy * sine);
      corners[k].y = static_cast<float>(by + ox * sine + oy * cosine);
    }
    if (!WriteGraphQuad(kind, corners, z)) return 0;
    if (kind == kBatchTextured && (snapX || snapY)) {
      // The write pointer stands just past the quad appended above, so six back is its first
      // vertex. This has to run before another append moves the pointer.
      auto* written = reinterpret_cast<BatchVertex2DTex*>(DeviceCore().vertexBatch.WritePointer) - 6;
      SnapQuad(written, snapX, snapY, fractionTest);
    }
  }
  return 0;
}

// Mode 1 draws the billboard; mode 0 only measures the screen rectangle it would cover, without
// preparing state or binding textures.
int RenderGraphBillboard(Vector3 position, float cx, float cy, float size, float angle, GraphRecord* graph,
                         GraphRecord* blendGraph, int transparent, int mirror, int mode, plat::RECT* rectOut) {
  if (!DrawDeviceUsable()) return -1;
  // Start values far outside any screen, so that the first projected corner replaces them.
  double minX = 100000000.0, minY = 100000000.0, maxX = -100000000.0, maxY = -100000000.0;
  if (mode == 1) {
    BeginSceneIfNeeded();
    PrepareGraphDraw(graph, blendGraph,
                     static_cast<uint32_t>(transparent) | kDrawFog | kDraw3DDepth | kDrawAddressModes);
    if (!KindDraws()) return 0;
  }
  const double w = graph->Width, h = graph->Height;
  // size is the width in world units and the height keeps the graph's proportions: 64 x 32 at size
  // 2 gives a scale of 1/32 and a height of 1.
  const double s = size / w;
  float sine = 0.0f, cosine = 1.0f;
  if (angle != 0.0f) GetSinCos(angle, &sine, &cosine);
  // The first two rows of this matrix are the directions along which a corner's x and y offsets
  // are laid out from the position.
  const Matrix4x4& billboard = GraphicsCore().viewVolume.Billboard;
  const Matrix4x4& combined = GraphicsCore().viewVolume.Combined;
  static constexpr int kOrder[6] = {0, 1, 2, 3, 2, 1};

  GraphPieceView* views = GraphViews(graph);
  for (int i = 0; i < graph->ViewCount; ++i) {
    const GraphPieceView& view = views[i];
    const GraphPieceView* blendView = nullptr;
    int kind = kBatchTextured;
    // In mode 0 the kind stays textured and blendView stays null, since nothing is bound.
    if (mode == 1 && !(kind = BindPiece(graph, blendGraph, i, &blendView))) return 0;
    Vector3 world[4];
    QuadCorner corners[4];
    for (int k = 0; k < 4; ++k) {
      const GraphViewCorner& c = view.Corners[k];
      // cx and cy are fractions of the graph, with cy counted from the bottom, and y is flipped
      // because graph rows run down while the billboard's y runs up. For the 64 x 32 graph at size
      // 2, cx = 0.5 and cy = 0 put the top-left corner at (-1, 1) and the bottom edge at 0.
      double ox = (c.X - cx * w) * s, oy = (h - cy * h - c.Y) * s;
      if (angle != 0.0f) {
        const double rx = ox * cosine - oy * sine, ry = ox * sine + oy * cosine;
        ox = rx;
        oy = ry;
      }
      world[k] = Vector3{static_cast<float>(position.x + ox * billboard.m[0] + oy * billboard.m[4]),
                         static_cast<float>(position.y + ox * billboard.m[1] + oy * billboard.m[5]),
                         static_cast<float>(position.z + ox * billboard.m[2] + oy * billboard.m[6])};
      corners[k] = CornerOf(c, blendView);
      // The left corners take the piece's left u, the right ones its right u.
      const bool leftCorner = k == kCornerTopLeft || k == kCornerBottomLeft;
      const float leftU = view.Corners[kCornerTopLeft].U, rightU = view.Corners[kCornerTopRight].U;
      corners[k].u = (leftCorner != (mirror != 0)) ? leftU : rightU;
    }
    if (mode == 1 && kind == kBatchTextured) {
      // These vertices keep their world positions, leaving the projection to the device; the call
      // differs from the screen-space ones in its first argument and vertex type.
      void* at = AppendBatchVertices(1, plat::D3DPT_TRIANGLELIST, kBatchTextured, 6);
      if (!at) return 0;
      auto* v = static_cast<BatchVertex3DTex*>(at);
      for (int n = 0; n < 6; ++n) {
        const int k = kOrder[n];
        v[n].x = world[k].x;
        v[n].y = world[k].y;
        v[n].z = world[k].z;
        v[n].u = corners[k].u;
        v[n].v = corners[k].v;
      }
      v[0].diffuse = DeviceCore().vertexBatch.DrawColor;
      v[3].diffuse = DeviceCore().vertexBatch.DrawColor;
      continue;
    }
    // Projected on the CPU: the two-texture format has no 3-D form, and the
    // rectangle mode only wants the screen positions.
    float rhw[4];
    float depth[4];
    for (int k = 0; k < 4; ++k) {
      const Vector3& p = world[k];
      // The point is multiplied as a row vector, with the translation in elements 12 to 14. The
      // divided x and y are used directly as screen positions, so the combined matrix has to
      // include the step to the viewport.
      double X = p.x * combined.m[0] + p.y * combined.m[4] + p.z * combined.m[8] + combined.m[12];
      double Y = p.x * combined.m[1] + p.y * combined.m[5] + p.z * combined.m[9] + combined.m[13];
      double Z = p.x * combined.m[2] + p.y * combined.m[6] + p.z * combined.m[10] + combined.m[14];
      double W = p.x * combined.m[3] + p.y * combined.m[7] + p.z * combined.m[11] + combined.m[15];
      corners[k].x = static_cast<float>(X / W);
      corners[k].y = static_cast<float>(Y / W);
      depth[k] = static_cast<float>(Z / W);
      // Kept per corner so that the device can interpolate the texture coordinates in perspective;
      // a constant 1 would bend the image across the two triangles.
      rhw[k] = static_cast<float>(1.0 / W);
      minX = std::min(minX, static_cast<double>(corners[k].x));
      minY = std::min(minY, static_cast<double>(corners[k].y));
      maxX = std::max(maxX, static_cast<double>(corners[k].x));
      maxY = std::max(maxY, static_cast<double>(corners[k].y));
    }
    if (mode != 1) continue;
    // Reached only in mode 1 with a kind other than textured, and BindPiece lets through just the
    // two-texture one besides it.
    void* at = AppendBatchVertices(0, plat::D3DPT_TRIANGLELIST, kBatchTwoTexture, 6);
    if (!at) return 0;
    auto* v = static_cast<BatchVertex2DTwoTex*>(at);
    for (int n = 0; n < 6; ++n) {
      const int k = kOrder[n];
      v[n].x = corners[k].x;
      v[n].y = corners[k].y;
      v[n].z = depth[k];
      v[n].rhw = rhw[k];
      v[n].u1 = corners[k].bu;
      v[n].v1 = corners[k].bv;
      v[n].u2 = corners[k].u;
      v[n].v2 = corners[k].v;
    }
    // The colour goes to the first vertex of each triangle, as in WriteGraphQuad.
    v[0].diffuse = DeviceCore().vertexBatch.DrawColor;
    v[3].diffuse = DeviceCore().vertexBatch.DrawColor;
  }
  // Truncation followed by one pixel outwards makes the rectangle enclose the corners: 10.7 to
  // 20.3 becomes 9 to 21, and a minimum of -3.5 becomes -4.
  if (mode == 0 && rectOut) {
    *rectOut = plat::RECT{TruncDoubleToInt(minX) - 1, TruncDoubleToInt(minY) - 1, TruncDoubleToInt(maxX) + 1,
                          TruncDoubleToInt(maxY) + 1};
  }
  return 0;
}

}  // namespace zt
