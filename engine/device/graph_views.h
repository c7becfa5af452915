// A graph's view of its image: the MEMIMG view of its rectangle in software
// mode, or one precomputed view per texture piece its rectangle overlaps
// (corners, texture coordinates, diagonal flags), so that drawing a graph
// only reads them. Derived graphs share another graph's image.
#pragma once

#include "engine/device/graph_record.h"

namespace zt {

int BuildGraphPieceViews(int graph, int acceptPending);
// Gives newGraph the source's image (one more reference) and restore data,
// at (x, y) of the source and of width x height.
int ShareGraphImage(int newGraph, int source, int x, int y, int width, int height, int acceptPending);
// x and y inside the source; the size is cut at the source's right and
// bottom edge.
int SetupDerivedGraph(int newGraph, int x, int y, int width, int height, int source, int acceptPending);
// A new graph showing a rectangle of the source; -1 (and no handle) on failure.
int CreateDerivedGraphEx(int x, int y, int width, int height, int source, int acceptPending);
int CreateDerivedGraph(int x, int y, int width, int height, int source);

}  // namespace zt
