// Lights: engine objects with handles of their own (type 11), kept in a
// table of their own outside the handle manager. Each holds a Direct3D light
// and the device slot it was last given; ApplyLights sends the lights that
// changed before lit drawing, directional lights first, then spot lights,
// then point lights. Main thread only.
//
// A light handle: (check value | 0x2C00) << 16 | slot, so that bits 26-30
// hold type 11 and bits 16-25 the check value (0..1022).
#pragma once

#include "engine/graphics/graphics_api.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

constexpr int kMaxLights = 4096;

struct LightRecord {
  int CheckValue;
  int Handle;
  plat::D3DLIGHT9 Light;
  int DeviceIndex;  // the device light slot it holds, -1 when none
  int Enabled;
  int Changed;  // the light or its switch changed since it was last sent
};

struct LightTable {
  LightRecord* Records[kMaxLights];
  int Count;
  int HighWater;  // one past the highest slot in use
  int Counter;    // the next check value
  int DeviceCount;
  int MaxDeviceIndex;  // the highest device index the last ApplyLights used, -1 none
  int AllChanged;      // every enabled light is sent again (after a reset)
};

// A light with the defaults, switched on; -1 when the table is full.
int CreateLightHandle();
// Null for anything but a live light's handle.
LightRecord* GetLightRecord(int light);
// The device takes the first DeviceLightLimit() enabled lights in that
// order; the rest hold no device slot.
int ApplyLights();
// How many lights the device lights at once: its own maximum, at most the
// state cache's 256 (all 256 without a device that tells).
int DeviceLightLimit();
// Graphics end: every light, the default one too.
int TerminateLights();
// After a device reset every enabled light is sent again.
void MarkLightsForResend();

}  // namespace zt
