// The read-back timing test of device creation: reading the screen back
// either locks the back buffer directly or copies it through a render target
// into system memory. Whichever moved a square of the screen faster decides
// BackBufferLockUsed; three rounds are run and the last one decides, so that
// the first round's warm-up does not.
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/numbers.h"
#include "engine/device/device_core.h"
#include "engine/device/device_formats.h"
#include "engine/device/direct3d.h"
#include "engine/device/present.h"

namespace zt {

namespace {

using plat::IDirect3DSurface9;

constexpr int kRounds = 3;
// Caps the test square, so that a round moves at most 256 x 256 pixels however large the screen
// is.
constexpr int kLargestSide = 256;

// Goes row by row since the two surfaces can have different pitches; only rowBytes of each row are
// copied, not the padding behind them.
void CopyRows(const plat::D3DLOCKED_RECT& from, const plat::D3DLOCKED_RECT& to, int rows, int rowBytes) {
  for (int y = 0; y < rows; ++y)
    std::memcpy(static_cast<uint8_t*>(to.pBits) + static_cast<ptrdiff_t>(y) * to.Pitch,
                static_cast<const uint8_t*>(from.pBits) + static_cast<ptrdiff_t>(y) * from.Pitch,
                static_cast<size_t>(rowBytes));
}

// Both times must be known for a round to count, so a failure on the copy route also sets lock
// back to -1.
struct RoundTimes {
  int64_t lock = -1;  // microseconds, -1 unknown
  int64_t copy = -1;
};

// The objects a round made, released whatever step it ended at.
struct RoundObjects {
  IDirect3DSurface9* target = nullptr;  // A
  bool targetLocked = false;
  IDirect3DSurface9* renderTarget = nullptr;  // R
  IDirect3DSurface9* systemCopy = nullptr;    // B
  ~RoundObjects() {
    // The unlock comes first, while the round still holds its reference to the surface.
    if (targetLocked) target->UnlockRect();
    ReleaseRef(systemCopy);
    ReleaseRef(renderTarget);
    ReleaseRef(target);
  }
};

// Times one square by both routes, each ending in the same locked system-memory surface, so that
// only the way there differs. A failed step returns at once with both times at -1, and
// RoundObjects cleans up.
RoundTimes RunRound(int side, int rowBytes) {
  RoundTimes t;
  RoundObjects o;
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  const plat::D3DFORMAT format = DeviceCore().formats.BackBufferFormat;
  const plat::RECT rect{0, 0, side, side};
  const auto s = static_cast<plat::UINT>(side);

  if (plat::FAILED(device->CreateOffscreenPlainSurface(s, s, format, plat::D3DPOOL_SYSTEMMEM, &o.target, nullptr)))
    return t;
  plat::D3DLOCKED_RECT into{};
  if (plat::FAILED(o.target->LockRect(&into, &rect, plat::D3DLOCK_READONLY))) return t;
  o.targetLocked = true;

  uint64_t start = GetHiResCount(0);
  plat::D3DLOCKED_RECT back{};
  if (plat::FAILED(DeviceCore().d3d.BackBuffer->LockRect(&back, &rect, plat::D3DLOCK_READONLY))) return t;
  CopyRows(back, into, side, rowBytes);
  DeviceCore().d3d.BackBuffer->UnlockRect();
  t.lock = static_cast<int64_t>(GetHiResCount(0) - start);

  // The two temporary surfaces are made and released inside the timed span, so their cost counts
  // against this route.
  start = GetHiResCount(0);
  if (plat::FAILED(device->CreateRenderTarget(s, s, format, plat::D3DMULTISAMPLE_NONE, 0, plat::FALSE, &o.renderTarget,
                                              nullptr)) ||
      plat::FAILED(
          device->CreateOffscreenPlainSurface(s, s, format, plat::D3DPOOL_SYSTEMMEM, &o.systemCopy, nullptr)) ||
      plat::FAILED(
          device->StretchRect(DeviceCore().d3d.BackBuffer, &rect, o.renderTarget, &rect, plat::D3DTEXF_NONE)) ||
      plat::FAILED(device->GetRenderTargetData(o.renderTarget, o.systemCopy))) {
    t.lock = -1;
    return t;
  }
  plat::D3DLOCKED_RECT copy{};
  if (plat::FAILED(o.systemCopy->LockRect(&copy, nullptr, plat::D3DLOCK_READONLY))) {
    t.lock = -1;
    return t;
  }
  CopyRows(copy, into, side, rowBytes);
  o.systemCopy->UnlockRect();
  ReleaseRef(o.renderTarget);
  ReleaseRef(o.systemCopy);
  t.copy = static_cast<int64_t>(GetHiResCount(0) - start);
  return t;
}

}  // namespace

void TestBackBufferTransfer() {
  DeviceCore().d3dSettings.BackBufferLockUsed = 0;
  int width, height;
  GetDeviceScreenSize(&width, &height);
  // Halves the side until the square fits: a 640 x 480 screen keeps 256, a 200 x 150 one gives
  // 128. A width or height of 0 ends at side 0, for which no round is run.
  int side = kLargestSide;
  while (side > width || side > height) side /= 2;
  const ColorFormat* format = GetD3DFormatColorFormat(DeviceCore().formats.BackBufferFormat);

  RoundTimes times;
  for (int round = 0; round < kRounds; ++round) {
    times = RoundTimes{};
    if (side > 0 && format && DeviceCore().d3d.BackBuffer) times = RunRound(side, side * format->bytesPerPixel);
  }
  // An unknown time leaves the flag at the 0 set on entry, so the back buffer is not locked for
  // reading.
  if (times.lock < 0 || times.copy < 0) {
    WriteLog("バックバッファロックはロックできません\n");
    return;
  }
  WriteLogFmt("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
              static_cast<int>(static_cast<uint32_t>(times.lock)), static_cast<int>(static_cast<uint32_t>(times.copy)));
  // Only a strictly smaller lock time sets the flag: at 300 against 300 it stays 0.
  if (times.lock < times.copy) {
    DeviceCore().d3dSettings.BackBufferLockUsed = 1;
    WriteLog("バックバッファロックを使用します\n");
  } else {
    WriteLog("バックバッファロックを使用しません\n");
  }
}

}  // namespace zt
