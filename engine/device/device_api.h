// The public functions of the graphics device: the screen mode, frame
// presentation and the shader level. Part of ZtLib.h.
#pragma once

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

}  // namespace zt
