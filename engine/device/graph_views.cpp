/*
 * Works out which part of which texture a graph shows, and makes graphs that show part of another
 * graph's image. The graph's rectangle is cut against each piece, one axis at a time, and each
 * overlap is stored in the record as a view with pixel places and texture coordinates. A derived
 * graph is clipped to its source, takes a reference on the shared image, then gets views of its
 * own. The record's image and rectangle must be set before the views are built, and built again
 * when either changes.
 */
#include "engine/device/graph_views.h"

#include <algorithm>

#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/restore_data.h"

namespace zt {

namespace {

// The visible part of a piece along one axis, as the graph sees it.
struct Span {
  int dest;     // from the graph's start
  int texture;  // from the texture's start
  int size;
};

// Expects an overlap; without one the size can come out zero or negative. For a graph at 200 of
// size 100 over two pieces of 256, the piece at 0 gives {0, 200, 56} and the piece at 256 gives
// {56, 0, 44}: 56 + 44 covers the 100.
Span Along(int pieceStart, int used, int graphStart, int graphSize) {
  if (pieceStart <= graphStart)
    return {0, graphStart - pieceStart, std::min(pieceStart + used - graphStart, graphSize)};
  return {pieceStart - graphStart, 0, std::min(used, graphStart + graphSize - pieceStart)};
}

bool Overlaps(const GraphImagePiece& p, const GraphRecord& r) {
  // The comparisons are strict, so a piece ending at 256 does not overlap a graph starting there.
  return p.UsedWidth > 0 && p.UsedHeight > 0 && p.X < r.ImageX + r.Width && r.ImageX < p.X + p.UsedWidth &&
         p.Y < r.ImageY + r.Height && r.ImageY < p.Y + p.UsedHeight;
}

// On or above the line from the graph's bottom-left corner to its top-right
// corner; a graph without width compares with NaN and gives 0.
uint8_t AboveDiagonal(float x, float y, int width, int height) {
  double w = width, h = height;
  // In a 100 by 50 graph the corner (0, 50) gives 50 <= 50, so 1; (100, 50) gives 50 <= 0, so 0.
  return static_cast<double>(y) <= h - static_cast<double>(x) * h / w ? 1 : 0;
}

void FillView(GraphPieceView& v, GraphImagePiece* piece, const GraphRecord& r) {
  Span sx = Along(piece->X, piece->UsedWidth, r.ImageX, r.Width);
  Span sy = Along(piece->Y, piece->UsedHeight, r.ImageY, r.Height);
  v.DestX = sx.dest;
  v.DestY = sy.dest;
  v.TextureX = sx.texture;
  v.TextureY = sy.texture;
  v.Width = sx.size;
  v.Height = sy.size;
  const float tw = static_cast<float>(piece->TextureWidth), th = static_cast<float>(piece->TextureHeight);
  const float left = static_cast<float>(sx.dest), right = static_cast<float>(sx.dest + sx.size);
  const float top = static_cast<float>(sy.dest), bottom = static_cast<float>(sy.dest + sy.size);
  // Divided by the full texture size, not the used part: 200 used pixels in a 256 texture end at
  // 0.78125.
  const float u0 = static_cast<float>(sx.texture) / tw, u1 = static_cast<float>(sx.texture + sx.size) / tw;
  const float v0 = static_cast<float>(sy.texture) / th, v1 = static_cast<float>(sy.texture + sy.size) / th;
  v.Corners[kCornerTopLeft] = {left, top, u0, v0};
  v.Corners[kCornerTopRight] = {right, top, u1, v0};
  v.Corners[kCornerBottomLeft] = {left, bottom, u0, v1};
  v.Corners[kCornerBottomRight] = {right, bottom, u1, v1};
  for (int c = 0; c < 4; ++c) v.AboveDiagonal[c] = AboveDiagonal(v.Corners[c].X, v.Corners[c].Y, r.Width, r.Height);
  v.Piece = piece;
}

}  // namespace

int BuildGraphPieceViews(int graph, int acceptPending) {
  GraphRecord* record = GetGraphRecord(graph, acceptPending);
  if (!record || !record->Image) return -1;
  GraphImage* image = record->Image;
  if (!image->Flags[kImageInTextures]) {
    // The old software view is released before a new one is derived, so rebuilding is allowed.
    ReleaseMemImg(&record->SoftView);
    DeriveMemImg(&record->SoftView, &image->SoftImage, record->ImageX, record->ImageY, record->Width, record->Height);
    return IsMemImgValid(&record->SoftView) ? 0 : -1;
  }
  // Overlaps are collected before anything is written, because their count decides whether the
  // record must grow.
  int overlapping[kGraphMaxPieces];
  int count = 0;
  for (int i = 0; i < image->PieceCount; ++i)
    if (Overlaps(image->Pieces[i], *record)) overlapping[count++] = i;
  if (count == 0) {
    WriteLog("テクスチャ描画情報の作成に失敗しました\n");
    return -1;
  }
  if (record->Header.recordSize < GraphRecordSize(count)) {
    if (ResizeHandleRecord(&DeviceCore().graphHandles, graph, GraphRecordSize(count)) < 0) {
      WriteLog("画像描画情報格納用メモリの確保に失敗しました\n");
      return -1;
    }
    record = GetGraphRecord(graph, acceptPending);  // the record may have moved
  }
  GraphPieceView* views = GraphViews(record);
  for (int i = 0; i < count; ++i) FillView(views[i], &image->Pieces[overlapping[i]], *record);
  record->ViewCount = count;
  return 0;
}

int ShareGraphImage(int newGraph, int source, int x, int y, int width, int height, int acceptPending) {
  GraphRecord* from = GetGraphRecord(source, acceptPending);
  GraphRecord* to = GetGraphRecord(newGraph, acceptPending);
  // Sharing with itself is refused: dropping the target's image below would take away the source's
  // as well.
  if (!from || !to || from == to || !from->Image) return -1;
  DropGraphImage(to);
  to->Image = from->Image;
  to->Image->RefCount += 1;
  ShareGraphRestoreData(newGraph, nullptr, 0, source, acceptPending);
  to->SourceX = from->SourceX + x;
  to->SourceY = from->SourceY + y;
  // Offsets add up along a chain: a source at 100 in the image and x = 20 put the new graph at
  // 120.
  to->ImageX = from->ImageX + x;
  to->ImageY = from->ImageY + y;
  to->Width = width;
  to->Height = height;
  return BuildGraphPieceViews(newGraph, acceptPending);
}

int SetupDerivedGraph(int newGraph, int x, int y, int width, int height, int source, int acceptPending) {
  // While drawing is suppressed nothing is set up and the call succeeds.
  if (DeviceCore().drawSettings.DrawingSuppressed) return 0;
  GraphRecord* from = GetGraphRecord(source, acceptPending);
  if (!from) return -1;
  // An origin outside the source fails, while excess size is trimmed: x = 80 and width 50 in a
  // source 100 wide leave 20.
  if (x < 0 || y < 0 || x >= from->Width || y >= from->Height) return -1;
  width = std::min(width, from->Width - x);
  height = std::min(height, from->Height - y);
  if (width < 1 || height < 1) return -1;
  return ShareGraphImage(newGraph, source, x, y, width, height, acceptPending);
}

int CreateDerivedGraphEx(int x, int y, int width, int height, int source, int acceptPending) {
  int graph = NewGraphHandle();
  if (graph == -1) return -1;
  // Deleting the handle on failure also gives back an image reference the setup may already have
  // taken. While drawing is suppressed the setup succeeds, so a handle is returned that was given
  // no image.
  if (SetupDerivedGraph(graph, x, y, width, height, source, acceptPending) < 0) {
    DeleteGraphHandle(graph);
    return -1;
  }
  return graph;
}

int CreateDerivedGraph(int x, int y, int width, int height, int source) {
  // Passing 0 makes a source that is still loading fail.
  return CreateDerivedGraphEx(x, y, width, height, source, 0);
}

}  // namespace zt
