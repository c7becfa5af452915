// Frame presentation and the vertical blank: the screen shown in the window
// (the software screen through the window's device context, or the swap
// chain with the sub back buffer copied first), the engine's own
// vertical-blank wait and the refresh measurement, the scene bracket, and the
// read lock that makes a rectangle of the screen readable.
#pragma once

#include <cstdint>

#include "engine/device/device_api.h"
#include "engine/image/base_image.h"
#include "platform/window/window.h"

namespace zt {

// dest: only that rectangle of the window (a repaint); null: the whole
// screen. 0, or -1 when nothing could be shown.
int FlipScreen(const plat::RECT* dest);
void WaitVerticalBlank();
// How long a wait sleeps after the last blank before it blocks: 4 ms while
// the period is unknown, else the period less 3 ms.
int64_t VerticalBlankSleepBudget();
int MeasureRefreshPeriod();
void BeginSceneIfNeeded();
void EndSceneIfInScene();
// Makes a rectangle of the screen or of a graph readable. graph -1: the
// current draw target; a handle that names no ready graph: the screen. A
// graph is read from its texture piece `piece` (software: its MEMIMG), and
// the rectangle must lie inside it. out describes the locked pixels until
// UnlockDrawSurfaceRead; one lock at a time.
int LockDrawSurfaceRead(const plat::RECT* rect, BASEIMAGE* out, int graph, int readOnly, int piece);
int UnlockDrawSurfaceRead();

// The screen's size in pixels as the device has it (640 x 480 for an emulated
// 320 x 240).
void GetDeviceScreenSize(int* width, int* height);

}  // namespace zt
