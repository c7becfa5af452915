// Pixels into graphs that exist: an image (a BASEIMAGE with an optional
// alpha image, or GDI bitmaps viewed as one) transferred into one graph,
// into a rectangle of it, or into the pieces of a divided graph. Each
// records where the graph lies in the source image, which is where its
// restore reads it from again.
#pragma once

#include "engine/image/base_image.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"

namespace zt {

// The source rectangle at (x, y) of the graph's size into the whole graph.
int TransferImageToGraph(const ColorFormat* bitmapFormat, plat::HBITMAP bitmap, plat::HBITMAP alphaBitmap,
                         int bitmapSource, const BASEIMAGE* color, const BASEIMAGE* alpha, int sourceX, int sourceY,
                         int graph, int useTransparentColor, int fromLoadingThread);
// The same on the calling thread, and the graph keeps a copy of the source
// as its restore data.
int TransferImageToGraphKeep(const ColorFormat* bitmapFormat, plat::HBITMAP bitmap, plat::HBITMAP alphaBitmap,
                             int bitmapSource, const BASEIMAGE* color, const BASEIMAGE* alpha, int sourceX, int sourceY,
                             int graph);
// A source rectangle (null: the whole source) at (destX, destY) of the graph.
int TransferImageToGraphRect(const ColorFormat* bitmapFormat, plat::HBITMAP bitmap, plat::HBITMAP alphaBitmap,
                             int bitmapSource, const BASEIMAGE* color, const BASEIMAGE* alpha, const plat::RECT* source,
                             int destX, int destY, int graph);
// Piece i takes the cell (i mod across, i div across) of width x height
// (reverse: columns counted from the right). Pieces that share one image
// get the whole source in one transfer.
int TransferImageToDivGraphs(const ColorFormat* bitmapFormat, plat::HBITMAP bitmap, plat::HBITMAP alphaBitmap,
                             int bitmapSource, const BASEIMAGE* color, const BASEIMAGE* alpha, int total, int across,
                             int down, int width, int height, const int* handles, int reverse, int useTransparentColor,
                             int fromLoadingThread);

}  // namespace zt
