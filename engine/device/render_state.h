// The part of the render-state cache that the device's life and presentation
// use. The cached device states, the force flag and the draw-preparation
// values join this block with the state cache; what is here already is read
// and written by device creation, presentation, the read lock and the reset.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace zt {

struct ScreenReadLock {
  int Active;                        // a read lock is open
  plat::IDirect3DSurface9* TempSurface;    // system-memory copy made for the read, or null
  plat::IDirect3DSurface9* LockedSurface;  // the surface locked directly, or null
};

// A user callback with its value.
struct DeviceUserCallback {
  void (*function)(void* data);
  void* data;
};

struct RenderStateCache {
  // BeginScene was called and EndScene not yet.
  int InScene;
  // The programmable pipeline is in use: both shader versions allow it and
  // the engine's test shaders could be made. Decided after every device
  // creation; 0 until the shader set-up decides otherwise.
  int ProgrammableShadersInUse;
  ScreenReadLock ReadLock;
  // Called before the device is released on a loss, and after the graphs
  // were restored on the new device. Nothing in this system sets them.
  DeviceUserCallback DeviceLost;
  DeviceUserCallback DeviceRestored;
};
extern RenderStateCache g_RenderStateCache;

}  // namespace zt
