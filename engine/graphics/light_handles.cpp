/*
 * Keeps the lights in a slot table and feeds the enabled ones to the device. The setters of a
 * single light change its record and raise its Changed mark and the shared LightsChanged mark;
 * ApplyLights later hands out device indices and sends what differs. Handles are resolved by
 * GetLightRecord, so one that no longer matches its slot gives -1. The default light is an
 * ordinary record whose handle sits in the camera state, and DeleteAllLights spares it.
 */
#include "engine/graphics/light_handles.h"

#include <cmath>

#include "engine/base/fatal.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/render_state.h"
#include "engine/device/state_cache.h"
#include "engine/graphics/camera_projection.h"
#include "engine/graphics/graphics_core.h"

namespace zt {

namespace {

constexpr int kLightTypeBits = 0x2C00;  // type 11 in bits 26-30 once shifted by 16
constexpr int kCheckCycle = 1023;

// A setter changed the light: it and the table are marked.
int MarkChanged(LightRecord* record) {
  record->Changed = 1;
  DeviceCore().drawSettings.LightsChanged = 1;
  return 0;
}

plat::D3DCOLORVALUE ColorWithoutAlpha(FloatColor c) { return plat::D3DCOLORVALUE{c.r, c.g, c.b, 0.0f}; }

// The vector divided by its length; false for a zero vector, whose
// direction would be NaN.
bool UnitDirection(Vector3 v, plat::D3DVECTOR* out) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // Written as a negated test so that a NaN length fails too; out is then left untouched.
  if (!(length > 0.0f)) return false;
  *out = plat::D3DVECTOR{v.x / length, v.y / length, v.z / length};
  return true;
}

int DeleteLightRecord(LightRecord* record) {
  LightTable& t = GraphicsCore().lights;
  if (record->DeviceIndex != -1) DeviceCore().drawSettings.LightsChanged = 1;
  const int slot = record->Handle & 0xFFFF;
  t.Count -= 1;
  MemFree(record);
  t.Records[slot] = nullptr;
  // Emptying the top slot lowers HighWater past the gaps beneath it: with lights in slots 0 and 3,
  // deleting slot 3 takes it from 4 to 1.
  if (slot == t.HighWater - 1) {
    while (t.HighWater > 0 && !t.Records[t.HighWater - 1]) --t.HighWater;
  }
  DeviceCore().drawSettings.LightsChanged = 1;
  return 0;
}

}  // namespace

int DeviceLightLimit() {
  const plat::DWORD caps = DeviceCore().d3d.Caps.MaxActiveLights;
  return caps > 0 && caps < static_cast<plat::DWORD>(kCachedLights) ? static_cast<int>(caps) : kCachedLights;
}

LightRecord* GetLightRecord(int light) {
  // The type mask leaves out bit 31, so negative values need their own test.
  if (light < 0 || (light & 0x7C000000) != kLightTypeBits << 16) return nullptr;
  const int slot = light & 0xFFFF;
  if (slot >= kMaxLights) return nullptr;
  LightRecord* record = GraphicsCore().lights.Records[slot];
  // The slot may have been given to a newer light; the check value tells the two apart.
  if (!record || record->CheckValue != ((light >> 16) & 0x3FF)) return nullptr;
  return record;
}

int CreateLightHandle() {
  LightTable& t = GraphicsCore().lights;
  // New lights go on the end; gaps lower down are searched only once HighWater has reached
  // kMaxLights.
  int slot = t.HighWater;
  if (slot >= kMaxLights) {
    slot = 0;
    while (slot < kMaxLights && t.Records[slot]) ++slot;
    if (slot == kMaxLights) return -1;  // every slot holds a light
  }
  auto* record = static_cast<LightRecord*>(MemCalloc(sizeof(LightRecord)));
  if (!record) ExitWithFatalError("ライト用のメモリの確保に失敗しました");

  plat::D3DLIGHT9& l = record->Light;
  l.Diffuse = l.Specular = plat::D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
  l.Ambient = plat::D3DCOLORVALUE{0.33f, 0.33f, 0.33f, 0.33f};
  l.Range = 2000.0f;
  l.Falloff = 1.0f;
  l.Attenuation0 = 0.1f;
  l.Theta = l.Phi = 2.0f;
  record->DeviceIndex = -1;
  record->CheckValue = t.Counter;
  t.Counter = t.Counter + 1 == kCheckCycle ? 0 : t.Counter + 1;
  // Check value 5 in slot 3 gives 0x2C050003.
  record->Handle = (record->CheckValue | kLightTypeBits) << 16 | slot;

  t.Records[slot] = record;
  t.Count += 1;
  if (slot == t.HighWater) t.HighWater += 1;
  // A new light is on at once.
  record->Enabled = 1;
  MarkChanged(record);
  return record->Handle;
}

int CreateDirectionalLight(Vector3 direction) {
  plat::D3DVECTOR unit;
  // Tested before a slot is taken, so a zero vector leaves no half-made light behind.
  if (!UnitDirection(direction, &unit)) return -1;
  const int light = CreateLightHandle();
  if (light == -1) return -1;
  LightRecord* record = GetLightRecord(light);
  // CreateLightHandle leaves the type to its caller, and ApplyLights matches on it. The record is
  // already marked as changed, so these writes need no mark.
  record->Light.Type = plat::D3DLIGHT_DIRECTIONAL;
  record->Light.Direction = unit;
  return light;
}

int DeleteLight(int light) {
  LightRecord* record = GetLightRecord(light);
  if (!record) return -1;
  return DeleteLightRecord(record);
}

int DeleteAllLights() {
  // HighWater is read again each round because a deletion can lower it; the slots it drops are
  // empty.
  for (int slot = 0; slot < GraphicsCore().lights.HighWater; ++slot) {
    LightRecord* record = GraphicsCore().lights.Records[slot];
    if (record && record->Handle != GraphicsCore().camera.DefaultLight) DeleteLightRecord(record);
  }
  return 0;
}

int TerminateLights() {
  for (int slot = 0; slot < GraphicsCore().lights.HighWater; ++slot)
    if (LightRecord* record = GraphicsCore().lights.Records[slot]) DeleteLightRecord(record);
  GraphicsCore().camera.DefaultLight = -1;
  return 0;
}

int EnableLight(int light, int flag) {
  LightRecord* record = GetLightRecord(light);
  if (!record) return -1;
  if (record->Enabled == flag) return 0;
  record->Enabled = flag;
  // Gives up the index now; the next ApplyLights renumbers the lights behind it and switches off
  // an index left over.
  if (!flag) record->DeviceIndex = -1;
  return MarkChanged(record);
}

int SetLightDiffuseColor(int light, FloatColor color) {
  LightRecord* record = GetLightRecord(light);
  if (!record) return -1;
  record->Light.Diffuse = ColorWithoutAlpha(color);
  return MarkChanged(record);
}

int SetLightSpecularColor(int light, FloatColor color) {
  LightRecord* record = GetLightRecord(light);
  if (!record) return -1;
  record->Light.Specular = ColorWithoutAlpha(color);
  return MarkChanged(record);
}

int SetLightDirectionVector(int light, Vector3 direction) {
  LightRecord* record = GetLightRecord(light);
  // UnitDirection writes only on success, so a zero vector keeps the old direction.
  if (!record || !UnitDirection(direction, &record->Light.Direction)) return -1;
  return MarkChanged(record);
}

int EnableDefaultLight(int flag) { return EnableLight(GraphicsCore().camera.DefaultLight, flag); }

int SetDefaultLightSpecularColor(FloatColor color) {
  return SetLightSpecularColor(GraphicsCore().camera.DefaultLight, color);
}

int SetDefaultLightDirection(Vector3 direction) {
  return SetLightDirectionVector(GraphicsCore().camera.DefaultLight, direction);
}

int EnableLighting(int flag) {
  DeviceCore().drawSettings.LightingOff = flag ? 0 : 1;
  SetDeviceLighting(flag);
  DeviceCore().drawSettings.LightsChanged = 1;
  return 0;
}

int ApplyLights() {
  LightTable& t = GraphicsCore().lights;
  DrawSettings& ds = DeviceCore().drawSettings;
  SetDeviceLighting(ds.LightingOff ? 0 : 1);
  if (!ds.LightsChanged && !t.AllChanged) return 0;

  // Directional lights take the lowest device indices, then spot lights,
  // then point lights; each kind in slot order.
  static constexpr plat::D3DLIGHTTYPE kOrder[] = {plat::D3DLIGHT_DIRECTIONAL, plat::D3DLIGHT_SPOT,
                                                  plat::D3DLIGHT_POINT};
  const int limit = DeviceLightLimit();
  int next = 0;
  for (plat::D3DLIGHTTYPE type : kOrder) {
    for (int slot = 0; slot < t.HighWater; ++slot) {
      LightRecord* record = t.Records[slot];
      if (!record || !record->Enabled || record->Light.Type != type) continue;
      // The device lights only so many at once; the lights after those wait
      // unsent until earlier ones go.
      if (next == limit) {
        // Its Changed mark stays, and -1 differs from any index, so it is sent once there is room.
        // With a limit of 2, directional lights in slots 0 and 5 take indices 0 and 1, and a point
        // light in slot 1 waits.
        record->DeviceIndex = -1;
        continue;
      }
      const int index = next++;
      // Also sent when only its index moved: if the second of three lights goes, the third moves
      // from 2 to 1, and index 2 is switched off below.
      if (record->DeviceIndex != index || record->Changed || t.AllChanged) SetDeviceLight(index, 1, &record->Light);
      record->DeviceIndex = index;
      record->Changed = 0;
    }
  }
  // Indices the previous call used beyond this call's are switched off.
  for (int index = next; index <= t.MaxDeviceIndex; ++index) SetDeviceLight(index, 0, nullptr);
  t.DeviceCount = next;
  t.MaxDeviceIndex = next - 1;
  ds.LightsChanged = 0;
  t.AllChanged = 0;
  return 0;
}

void MarkLightsForResend() {
  // The records still hold their device indices, so without this mark unchanged lights would count
  // as already sent.
  GraphicsCore().lights.AllChanged = 1;
  DeviceCore().drawSettings.LightsChanged = 1;
}

}  // namespace zt
