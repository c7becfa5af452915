// The public functions of the graphics layer: graphs made from image files
// and empty graphs, the camera and projection of 3-D drawing, lights, and
// the draw switches that live here. Part of ZtLib.h.
//
// Graphs are made with the engine's graph creation settings, whose defaults
// make black the transparent colour: an image without an alpha channel gets
// a texture in which its black pixels are transparent; an image with alpha,
// or with an "_a" companion file, keeps its own alpha. While asynchronous
// loading is on, a load returns its handle at once and a loading thread
// fills the graph; the handle is pending until then.
#pragma once

#include <cstdint>

#include "engine/base/base_api.h"
#include "engine/device/device_api.h"
#include "engine/math/math_api.h"

namespace plat {
struct RECT;
}

namespace zt {

// ---- graphs
// A graph of the image file (through the file functions, so archives too);
// -1 when it cannot be loaded. flag is carried along and changes nothing.
int LoadGraphFile(const char* fileName, int flag);
// The image cut into across x down pieces of width x height, row by row
// from the top left; total handles go to handles. 0 or -1.
int LoadGraphFileDivided(const char* fileName, int total, int across, int down, int width, int height, int* handles,
                         int flag);
// The same; reverse mirrors the image and numbers each row's pieces from
// the right.
int LoadGraphFileDividedEx(const char* fileName, int total, int across, int down, int width, int height, int* handles,
                           int textureFlag, int reverse);
// A graph that can be the draw target, cleared to 0. Alpha needs hardware
// rendering (-1 in software mode).
int MakeDrawableGraph(int width, int height, int alphaFlag);

// ---- graph restore after a device loss
// The function that refills the graphs on a new device; null: the engine's
// own, which reloads every graph from what it was made of.
int SetGraphRestoreCallback(void (*callback)());
int IsGraphRestoreCallbackSet();

// ---- camera and projection
// A view from position to target with the world's up (0, 1, 0).
int SetCameraLookAt(Vector3 position, Vector3 target);
int SetCameraClipRange(float nearZ, float farZ);
// Vertical field of view in radians; switches to the perspective projection.
int SetCameraFieldOfView(float radians);
// Multiplies the draw target's height-to-width ratio.
int SetCameraAspect(float factor);
// The caller's projection matrix instead of the built one.
int SetProjectionMatrix(const Matrix4x4* matrix);
// The screen point the view's centre maps to.
int SetProjectionCenter(float x, float y);
// A world position in screen pixels (x, y) and depth (z, 0 at the near
// plane, 1 at the far plane). A position in the camera's own plane has no
// screen place: it comes back as (0, 0, -1), outside the depth range.
Vector3* ProjectToScreen(Vector3* out, Vector3 position);
// A screen position (pixels and depth) back in the world.
Vector3* UnprojectFromScreen(Vector3* out, Vector3 screen);
// 1 when the box of eight corners lies wholly outside the view.
int IsBoxOutsideView(const Vector3 corners[8]);

// ---- draw switches
int SetVSyncWaitEnabled(int flag);
int IsVSyncWaitEnabled();
int SetScreen320x240Emulation(int flag);
int SetZEnable3D(int flag);
int GetDrawFilterMode();
// The draw target: one of the kDrawTarget screens or a graph.
int GetDrawTarget();

// ---- lights (at most 4096 at once; -1 for a handle that is no light)
int CreateDirectionalLight(Vector3 direction);  // -1 for a zero direction
int DeleteLight(int light);
// Every light but the default one.
int DeleteAllLights();
int EnableLight(int light, int flag);
// Red, green and blue; the alpha is stored as 0.
int SetLightDiffuseColor(int light, FloatColor color);
int SetLightSpecularColor(int light, FloatColor color);
// The direction made unit length; a zero vector is refused with -1.
int SetLightDirectionVector(int light, Vector3 direction);
int EnableDefaultLight(int flag);
int SetDefaultLightSpecularColor(FloatColor color);
int SetDefaultLightDirection(Vector3 direction);
int EnableLighting(int flag);

// ======================================================================
// ---- drawing (graph_draw.cpp)
// Every draw returns 0 (also when nothing was drawn because drawing is
// suppressed or the draw area is empty) or -1 (an unusable graph, a blend
// graph that is unusable or smaller than the graph, a lost device).
// Coordinates are pixels of the draw target, x to the right and y downwards;
// angles are radians, positive turning clockwise; transparent 1 honours the
// graph's transparency (alpha, alpha test or transparent colour), mirror 1
// mirrors the graph left to right. A float function truncates toward zero
// where it needs whole pixels.

// The caller's pre-transformed vertices of DrawVertices2D (28 bytes): the
// diffuse colour is A8R8G8B8.
struct UserVertex2D {
  float x, y, z, rhw;
  uint32_t diffuse;
  float u, v;
};
// The graph argument of DrawVertices2D that draws without a texture.
constexpr int kNoTextureGraph = -5;

int DrawGraphAt(int x, int y, int graph, int transparent);
int DrawGraphAtFloat(float x, float y, int graph, int transparent);
// Corners in any order: x1 > x2 or y1 > y2 mirrors the graph on that axis.
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent);
int DrawGraphStretchedFloat(float x1, float y1, float x2, float y2, int graph, int transparent);
// The graph's centre at (x, y), scaled and turned about it.
int DrawGraphRotated(int x, int y, double scale, double angle, int graph, int transparent, int mirror);
int DrawGraphRotatedFloat(float x, float y, double scale, double angle, int graph, int transparent, int mirror);
int DrawGraphMirrored(int x, int y, int graph, int transparent);
int DrawGraphMirroredFloat(float x, float y, int graph, int transparent);
// The rectangle (sourceX, sourceY, width, height) of the graph at (destX, destY).
int DrawGraphPart(int destX, int destY, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                  int mirror);
int DrawGraphPartStretchedFloat(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width, int height,
                                int graph, int transparent);
// The graph's point (cx, cy) placed at (x, y), scaled and turned about it.
int DrawGraphRotatedAbout(int x, int y, int cx, int cy, double scale, double angle, int graph, int transparent,
                          int mirror);
int DrawGraphRotatedAboutFloat(float x, float y, float cx, float cy, double scale, double angle, int graph,
                               int transparent, int mirror);
// The same with a scale per axis.
int DrawGraphRotatedXY(int x, int y, int cx, int cy, double xScale, double yScale, double angle, int graph,
                       int transparent, int mirror);
int DrawGraphRotatedXYFloat(float x, float y, float cx, float cy, double xScale, double yScale, double angle, int graph,
                            int transparent, int mirror);
// The graph deformed onto four corners given clockwise from the top-left.
int DrawGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                  int transparent);
int DrawGraphQuadFloat(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                       int transparent);
// A graph of size world units wide facing the camera at position; (cx, cy)
// is the anchor as fractions of the graph from its left and bottom edges.
// Software mode draws no billboard (0).
int DrawGraphBillboard(Vector3 position, float cx, float cy, float size, float angle, int graph, int transparent,
                       int mirror);
// The primitive types of DrawVertices2D (the device's numbering).
constexpr int kPrimitivePointList = 1;
constexpr int kPrimitiveLineList = 2;
constexpr int kPrimitiveLineStrip = 3;
constexpr int kPrimitiveTriangleList = 4;
constexpr int kPrimitiveTriangleStrip = 5;
constexpr int kPrimitiveTriangleFan = 6;
// The caller's vertex list (primitiveType one of the kPrimitive types), with
// a graph's texture or kNoTextureGraph. Software mode draws none (0).
int DrawVertices2D(const UserVertex2D* vertices, int count, int primitiveType, int graph, int transparent);
// Boxes: colours as PackScreenColor makes them; right and bottom exclusive.
int DrawRectangleFilled(int x1, int y1, int x2, int y2, uint32_t color);
int DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color);
int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill);
// The draw target cleared to the background colour: the rectangle, or all
// of it for null (or a rectangle whose left or top is negative).
int ClearDrawTarget(const plat::RECT* rect);
// The draw target's rectangle into a graph of exactly its size. flag changes nothing.
int CopyScreenToGraph(int x1, int y1, int x2, int y2, int graph, int flag);
// source: a graph or a screen handle (anything else means the screen).
int CopyDrawSurfaceToGraph(int source, int x1, int y1, int x2, int y2, int destX, int destY, int destGraph, int flag);
// The screen shown in the window again.
int RefreshWindowFromScreen();
// The kinds of SetBlendGraph: how the blend graph's pixels weigh a draw.
constexpr int kBlendGraphRatio = 0;   // param1 the ratio
constexpr int kBlendGraphBorder = 1;  // param1 the border, param2 its range
// The graph argument of SetBlendGraph that turns the blend graph off.
constexpr int kNoBlendGraph = -1;
// The blend graph of every following graph draw, with its kind; the
// parameters are clamped to 0..255.
int SetBlendGraph(int graph, int kind, int param1 = 0, int param2 = 0);
int SetBlendGraphParam(int graph, int borderParam, int range);

// ---- masks
// Every mask handle.
int DeleteAllMaskHandles();

// ---- fonts
struct FontCacheOptions;
// Font types: bit 0 edged, bit 1 anti-aliased.
constexpr int kFontTypeNormal = 0;
constexpr int kFontTypeEdge = 1;
constexpr int kFontTypeAntialias = 2;
constexpr int kFontTypeAntialiasEdge = 3;
// Size, thickness, type, character set or edge size of CreateFontToHandle
// left to the engine.
constexpr int kFontDefault = -1;
// The wantedHandle of CreateFontToHandle that asks for a new handle.
constexpr int kFontNewHandle = -1;
// A font of the face (null: the default Japanese Gothic), size (default
// 16), thickness (default 6), type (default kFontTypeNormal; an edge size
// above 1 adds the edge), character set (kCharSet*, base_api.h; default: the
// engine's), edge size (default 1) and italic; the handle, or -1.
int CreateFontToHandle(const char* faceName, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int wantedHandle);
int DeleteFontHandle(int font);
// Deletes every font and makes the standard font again.
int ResetFontHandles();
// The flag becomes 1 when the font is deleted (0 now); null stops that.
int SetFontDeleteNotify(int font, int* flag);
int GetFontHandleInfo(char* faceName, int* size, int* thickness, int font);
int GetFontHandleSize(int font);
int GetStandardFontHandle();
int SetStandardFont(const char* faceName, int size, int thickness);
int IsFontHandleReady(int font);
int GetFontCacheOptions(FontCacheOptions* options);

// ---- text
// Text in the font's character set (no byte has a control meaning) with its
// line top at (x, y), in a colour and, for edged fonts, an edge colour as
// PackScreenColor makes them; vertical 1 runs the text downwards from
// (x, y) with every glyph turned a quarter clockwise. 0 (also when nothing
// is drawn), or -1 for an invalid or pending font.
int DrawFontString(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor, int vertical);
// The printf-formatted text (cut to 2047 bytes), horizontal, edge black.
int DrawFontStringFormat(int x, int y, uint32_t color, int font, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// ---- graph filters and blends
// Filter types and the parameters each takes after the type.
enum GraphFilterType {
  kFilterMono = 0,                // Cb, Cr -255..255
  kFilterGauss = 1,               // pixel width 8/16/32, strength in hundredths
  kFilterDownScale = 2,           // divisor 2/4/8
  kFilterBrightClip = 3,          // comparison, threshold 0..255, fill flag, fill colour (screen format), fill alpha
  kFilterHsb = 4,                 // kind, hue in degrees, saturation and brightness -255..255
  kFilterInvert = 5,              // none
  kFilterLevel = 6,               // input min, max, gamma in hundredths, output min, max
  kFilterTwoColor = 7,            // threshold, dark colour, dark alpha, bright colour, bright alpha
  kFilterGradientMap = 8,         // gradient graph, reverse flag
  kFilterPremultipliedAlpha = 9,  // none
};
// The comparisons of kFilterBrightClip: which pixels are clipped.
constexpr int kBrightClipDarker = kCompareLess;
constexpr int kBrightClipBrighter = kCompareGreater;
// The kinds of kFilterHsb.
constexpr int kHsbShiftHue = 0;
constexpr int kHsbSetHue = 1;
// Blend types of ApplyGraphFilterBlend.
enum GraphBlendType {
  kBlendNormal = 0,
  kBlendRgbaMix = 1,  // four channel selectors
  kBlendMultiple = 2,
  kBlendDifference = 3,
  kBlendAdd = 4,
  kBlendScreen = 5,
  kBlendOverlay = 6,
  kBlendDodge = 7,
  kBlendBurn = 8,
  kBlendDarken = 9,
  kBlendLighten = 10,
  kBlendSoftLight = 11,
  kBlendHardLight = 12,
  kBlendExclusion = 13,
  kBlendNormalAlphaCh = 14,
  kBlendAddAlphaCh = 15,
  kBlendMultipleAOnly = 16,
};
// The channel selectors of kBlendRgbaMix, one per output channel (red,
// green, blue, alpha): a channel of the source graph or of the blend graph.
constexpr int kRgbaMixSourceRed = 0;
constexpr int kRgbaMixSourceGreen = 1;
constexpr int kRgbaMixSourceBlue = 2;
constexpr int kRgbaMixSourceAlpha = 3;
constexpr int kRgbaMixBlendRed = 4;
constexpr int kRgbaMixBlendGreen = 5;
constexpr int kRgbaMixBlendBlue = 6;
constexpr int kRgbaMixBlendAlpha = 7;
// A filter type with its parameters. 0, or -1 on invalid graphs, types or
// parameters.
int FilterGraph(int graph, int filterType, ...);
int FilterGraphToGraph(int sourceGraph, int destGraph, int filterType, ...);
// The dispatcher behind both: blendFlag 1 blends blendGraph (blend types
// 0..16; kBlendRgbaMix takes four channel selectors) with ratio 0..255. params
// holds the type's parameters in the order above.
int ApplyGraphFilterBlend(int blendFlag, int sourceGraph, int blendGraph, int destGraph, int blendRatio, int type,
                          int x1, int y1, int x2, int y2, int blendX, int blendY, int destX, int destY,
                          const int* params);

}  // namespace zt
