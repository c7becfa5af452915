// The renderers behind the drawing functions (graph_draw.cpp): the Direct3D
// renderers, which turn one draw into vertices of the vertex batch (or, for
// the blended quad and the caller's vertex lists, into one direct draw), and
// the software renderers, which turn it into one or two calls of the software
// rasteriser on the current software draw target.
//
// Conventions of the Direct3D renderers:
// - A graph is drawn piece by piece: every texture piece the graph overlaps
//   (its GraphPieceView) becomes one quad of two triangles, written as six
//   triangle-list vertices in the order top-left, top-right, bottom-left,
//   bottom-right, bottom-left, top-right.
// - Pre-transformed positions are shifted by -0.5 pixel so that texel centres
//   fall on pixel centres; the device already rasterises by Direct3D's rules,
//   so that is the only half-pixel correction anywhere.
// - Graph quads and filled boxes are drawn with flat shading: only the first
//   vertex of each triangle (vertices 0 and 3) gets the colour word.
// - They return -1 without drawing when there is no device or it is lost.
// The callers (the drawing functions) have made their checks: a usable
// graph, the blend graph's size, the inactive wait and the mask bracket.
#pragma once

#include <cstdint>

#include "engine/device/graph_record.h"
#include "engine/graphics/graphics_api.h"
#include "platform/kernel/kernel.h"

namespace zt {

// A device that can draw now: present and not lost.
bool DrawDeviceUsable();

// ---- placed graphs
int RenderGraphAt(int x, int y, float fx, float fy, GraphRecord* graph, int transparent, int wholePixel,
                  GraphRecord* blendGraph);
// Swapped corners mirror the graph; a rectangle without width or height is -1.
int RenderGraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, GraphRecord* graph,
                         GraphRecord* blendGraph, int transparent, int wholePixel);
// (x, y) is where the graph's centre goes; scale 0.0 is -1.
int RenderGraphRotated(float x, float y, double scale, double angle, GraphRecord* graph, GraphRecord* blendGraph,
                       int transparent, int mirror);
// mode 1 draws; mode 0 only fills rectOut with the projected bounding box.
int RenderGraphBillboard(Vector3 position, float cx, float cy, float size, float angle, GraphRecord* graph,
                         GraphRecord* blendGraph, int transparent, int mirror, int mode, plat::RECT* rectOut);

// ---- deformed quads, boxes, vertex lists
// Corners top-left, top-right, bottom-left, bottom-right.
int RenderGraphQuad(float tlx, float tly, float trx, float try_, float blx, float bly, float brx, float bry,
                    GraphRecord* graph, GraphRecord* blendGraph, int transparent);
int RenderGraphQuadBlended(int tlx, int tly, int trx, int try_, int blx, int bly, int brx, int bry, GraphRecord* graph,
                           GraphRecord* blendGraph, int transparent);
// Corners as x, y pairs in the order of RenderGraphQuad.
void RenderGraphPieceQuad(const double corners[8], const GraphPieceView* view);
int RenderFilledBox(int x1, int y1, int x2, int y2, uint32_t color);
int RenderBoxOutline(int x1, int y1, int x2, int y2, uint32_t color);
int RenderUserVertices(const UserVertex2D* vertices, int count, int primitiveType, int transparent, GraphRecord* graph);

// Blend mode 3 on a device without the reverse-subtract operation:
// destination - source x alpha drawn as invert(invert(destination) + source x
// alpha). Begin inverts the rectangle and switches to additive blending; End
// inverts it back and restores mode 3.
void BeginSubtractEmulation(const plat::RECT* rect);
void EndSubtractEmulation(const plat::RECT* rect);
// The screen drawn into a render target of its own from now on (made on
// first need); presentation copies it into the back buffer. 0 or -1.
int EnsureSubBackBuffer();

// ---- software mode: 0, or -1 for a draw the rasteriser refuses
int DrawGraphSoft(int x, int y, GraphRecord* graph, int transparent);
int DrawGraphStretchedSoft(int x1, int y1, int x2, int y2, GraphRecord* graph, int transparent);
int DrawGraphRotatedSoft(float x, float y, double scale, double angle, GraphRecord* graph, int transparent, int mirror);
int DrawGraphQuadSoft(GraphRecord* graph, int tlx, int tly, int trx, int try_, int blx, int bly, int brx, int bry,
                      int transparent);
int DrawGraphQuadFloatSoft(float tlx, float tly, float trx, float try_, float blx, float bly, float brx, float bry,
                           GraphRecord* graph, int transparent);
int DrawFilledBoxSoft(int x1, int y1, int x2, int y2, uint32_t color);
int DrawBoxOutlineSoft(int x1, int y1, int x2, int y2, uint32_t color);

}  // namespace zt
