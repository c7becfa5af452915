// Graphs after a device loss: the new device's textures are refilled from
// each graph's restore data, decoding a file or an encoded image once for
// consecutive graphs that share it (the pieces of a divided graph follow one
// another in slot order). Also what deleting a graph does above the device
// layer, and the window timer that keeps the front screen presented while
// it is the draw target.
#pragma once

#include "engine/device/graph_record.h"
#include "engine/graphics/graphics_api.h"
#include "platform/window/window.h"

namespace zt {

// The device reset calls it once the new device and its resources exist.
int RestoreGraphics();
// The engine's own graph restore.
void RestoreAllGraphs();
// Deleting a graph: its movie, and the render targets and Z buffer that
// held it fall back to the screen.
void TerminateGraphAboveDevice(GraphRecord* record);

constexpr plat::UINT_PTR kFrontScreenTimer = 32767;
constexpr plat::UINT kFrontScreenPeriod = 32;  // ms
void RefreshWindowTimerProc(plat::HWND window, plat::UINT message, plat::UINT_PTR id, plat::DWORD time);
void StartFrontScreenRefresh();

}  // namespace zt
