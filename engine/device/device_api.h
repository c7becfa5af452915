// The public functions of the graphics device: the screen mode, frame
// presentation, the shader level, the draw target and area, and the draw
// settings. Part of ZtLib.h.
#pragma once

#include <cstdint>

namespace zt {

// Before engine start only records the mode. 0 done, -1 refused or not
// changed, -2 fell back to 640 x 480. Bits: 8, 16 or 32.
int SetScreenMode(int width, int height, int bits, int refreshRate);
// Software rendering instead of Direct3D; only before engine start (-1 after).
int SetHardwareRenderFlag(int useHardware);
int GetHardwareRenderFlag();
int IsSoftwareRenderMode();
int IsFullScreenMode();

// Ends the frame: shows the back screen in the window, paced by the
// vertical blank. 0, or -1 when the frame could not be shown.
int PresentFrame();

// 300 or 200: the shader model of the adapter; 0 without a Direct3D device
// or with the programmable pipeline off.
int GetShaderModelLevel();

// ---- graphs
// One graph and its images; -1 for a handle that is not a graph.
int DeleteGraphHandle(int graph);
// Every graph.
int DeleteAllGraphHandles();

// ---- draw target and draw area
// DrawTargetBack (-2), DrawTargetFront (-4) or a drawable graph; -3 and -5
// draw like the back screen but give no size.
int SetDrawTarget(int target);
// Extra render targets 1.. of shader drawing (slot 0 is SetDrawTarget).
int SetRenderTargetGraph(int slot, int graph);
// Corners in any order, clamped to the target; an empty area draws nothing.
int SetDrawAreaRect(int x1, int y1, int x2, int y2);

// ---- draw settings
int SetDrawFilterMode(int mode);  // 0 point, 1 bilinear, 2 anisotropic
int SetBlendModeAndParam(int mode, int param);
// function 1..8 (D3DCMPFUNC) or -1 for the automatic rule; reference 0..255.
int SetAlphaTestModeAndParam(int function, int reference);
int SetBrightnessRGB(int red, int green, int blue);
int SetZBufferGraph(int graph);
int EnableFog(int on);
int SetFogFalloff(int mode);  // 0 none, 1 exp, 2 exp2, 3 linear
int SetFogRGB(int red, int green, int blue);
int SetFogRange(float start, float end);
// Colours in the screen's pixel format.
uint32_t PackScreenColor(int red, int green, int blue);
int UnpackScreenColor(uint32_t color, int* red, int* green, int* blue);

}  // namespace zt
