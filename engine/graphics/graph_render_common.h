// What the Direct3D graph renderers share: the pairing of a graph's pieces
// with the blend graph's, the texture binding per piece and the writing of
// one piece quad into the vertex batch.
#pragma once

#include <cstdint>

#include "engine/device/graph_record.h"

namespace zt {

// A quad corner on its way into the batch: screen position, the drawn
// graph's texture coordinates and the blend graph's.
struct QuadCorner {
  float x, y, u, v, bu, bv;
};

// The texture of the graph's first piece view (null without one).
plat::IDirect3DBaseTexture9* FirstGraphTexture(GraphRecord* graph);
// Piece i of the graph pairs with piece view i of the blend graph when both
// have as many views, else with its first view; null without a blend graph.
const GraphPieceView* PairedBlendView(GraphRecord* graph, GraphRecord* blendGraph, int index);
// PrepareDraw for the graph (its descriptor and first texture), with the
// blend graph's texture cached first when one is given.
void PrepareGraphDraw(GraphRecord* graph, GraphRecord* blendGraph, uint32_t flags);
// The piece's texture (and in two-texture draws the paired blend texture)
// bound when the cache holds others, then dirty state committed.
void BindPieceTextures(const GraphPieceView& view, const GraphPieceView* blendView);
// Binds piece index's textures (and its paired blend piece's); the batch
// kind the piece is drawn in, or 0 when the prepared state draws no graph.
// blendView: the paired blend view in two-texture draws, else null.
int BindPiece(GraphRecord* graph, GraphRecord* blendGraph, int index, const GraphPieceView** blendView);
// A view corner's texture coordinates and, with a blend view, the blend
// coordinates of its graph position; the position is the caller's.
QuadCorner CornerOf(const GraphViewCorner& corner, const GraphPieceView* blendView);
// Six triangle-list vertices of the batch kind (1 or 2) in the quad order,
// the colour word on vertices 0 and 3; false when the batch has no room.
bool WriteGraphQuad(int kind, const QuadCorner corners[4], float z);

}  // namespace zt
