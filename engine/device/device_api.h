// The public functions of the graphics device: the screen mode, frame
// presentation, the shader level, the draw target and area, and the draw
// settings. Part of ZtLib.h.
#pragma once

#include <cstdint>

namespace zt {

// Before engine start only records the mode. 0 done, -1 refused or not
// changed, kScreenModeFellBack. Width and height: 1 to kMaxScreenSize; bits:
// 8, 16 or 32.
constexpr int kScreenModeFellBack = -2;  // the wanted mode failed: the screen is 640 x 480
// The largest screen width or height: no window or back buffer is larger.
constexpr int kMaxScreenSize = 16384;
int SetScreenMode(int width, int height, int bits, int refreshRate);
// Software rendering instead of Direct3D; only before engine start (-1 after).
int SetHardwareRenderFlag(int useHardware);
int GetHardwareRenderFlag();
int IsSoftwareRenderMode();
int IsFullScreenMode();

// Ends the frame: shows the back screen in the window, paced by the
// vertical blank. 0, or -1 when the frame could not be shown.
int PresentFrame();

// The shader model of the adapter: kShaderModel3 or kShaderModel2; 0
// without a Direct3D device or with the programmable pipeline off.
constexpr int kShaderModel3 = 300;
constexpr int kShaderModel2 = 200;
int GetShaderModelLevel();

// ---- graphs
// One graph and its images; -1 for a handle that is not a graph.
int DeleteGraphHandle(int graph);
// Every graph.
int DeleteAllGraphHandles();

// ---- draw target and draw area
// The screens as draw targets, beside drawable graphs.
constexpr int kDrawTargetBack = -2;
constexpr int kDrawTargetFront = -4;  // re-presented by a window timer while it is the target
// Two more targets that draw like the back screen but give no size: the
// draw target keeps the size it had.
constexpr int kDrawTargetBackNoSize = -3;
constexpr int kDrawTargetBackNoSize2 = -5;
// One of the kDrawTarget screens or a drawable graph.
int SetDrawTarget(int target);
// Extra render targets 1.. of shader drawing (slot 0 is SetDrawTarget).
int SetRenderTargetGraph(int slot, int graph);
// Corners in any order, clamped to the target; an empty area draws nothing.
int SetDrawAreaRect(int x1, int y1, int x2, int y2);

// ---- draw settings
// Texture filtering of graph draws.
constexpr int kDrawFilterPoint = 0;
constexpr int kDrawFilterBilinear = 1;
constexpr int kDrawFilterAnisotropic = 2;
int SetDrawFilterMode(int mode);

// Blend modes: how a draw meets what is already on the target. The
// parameter (0..255) is the draw's alpha in every mode but kBlendModeNone.
// The software renderer draws kBlendModeNone to kBlendModeMul,
// kBlendModeInvert and kBlendModeMulFade; the others draw nothing there.
constexpr int kBlendModeNone = 0;   // opaque: blending off, the parameter unused
constexpr int kBlendModeAlpha = 1;  // alpha blending
constexpr int kBlendModeAdd = 2;    // additive
// Subtractive; a device without reverse subtraction draws it in three
// passes (invert, add, invert).
constexpr int kBlendModeSub = 3;
constexpr int kBlendModeMul = 4;          // multiply
constexpr int kBlendModeAddDevice = 5;    // additive on the device only
constexpr int kBlendModeNoneParam = 6;    // blending off, the parameter kept as the draw's alpha
constexpr int kBlendModeKeepFactors = 7;  // blending on with the device's blend factors as they are
constexpr int kBlendModeKeepDest = 8;     // the target's colour kept
constexpr int kBlendModeMulInvDest = 9;   // source x inverted target
constexpr int kBlendModeInvert = 10;      // alpha blending of the inverted colour
constexpr int kBlendModeMulFade = 11;     // multiply faded toward white by alpha
constexpr int kBlendModeAlphaX4 = 12;     // alpha blending of colour x diffuse x 4
constexpr int kBlendModeAddX4 = 13;       // additive of colour x diffuse x 4
constexpr int kBlendModeReplace = 14;     // the source replaces the target with blending on
constexpr int kBlendModeRevSub = 15;      // subtractive by reverse subtraction on every device
int SetBlendModeAndParam(int mode, int param);

// Comparison functions of the alpha test (the device's numbering).
constexpr int kCompareNever = 1;
constexpr int kCompareLess = 2;
constexpr int kCompareEqual = 3;
constexpr int kCompareLessEqual = 4;
constexpr int kCompareGreater = 5;
constexpr int kCompareNotEqual = 6;
constexpr int kCompareGreaterEqual = 7;
constexpr int kCompareAlways = 8;
// The alpha test each draw chooses for itself (the default).
constexpr int kAlphaTestAuto = -1;
// function: a comparison above or kAlphaTestAuto; reference 0..255.
int SetAlphaTestModeAndParam(int function, int reference);
int SetBrightnessRGB(int red, int green, int blue);
int SetZBufferGraph(int graph);
int EnableFog(int on);
constexpr int kFogNone = 0;
constexpr int kFogExp = 1;
constexpr int kFogExp2 = 2;
constexpr int kFogLinear = 3;
int SetFogFalloff(int mode);
int SetFogRGB(int red, int green, int blue);
int SetFogRange(float start, float end);
// Colours in the screen's pixel format.
uint32_t PackScreenColor(int red, int green, int blue);
int UnpackScreenColor(uint32_t color, int* red, int* green, int* blue);

}  // namespace zt
