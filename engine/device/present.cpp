#include "engine/device/present.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/device/device_core.h"
#include "engine/device/device_formats.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/device/graphics_system.h"
#include "engine/device/render_state.h"
#include "engine/device/vertex_batch.h"
#include "engine/math/rect.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"
#include "platform/gdi/gdi.h"

namespace zt {

namespace {

using plat::RECT;

constexpr int64_t kUnknownPeriodBudgetMicros = 4000;
constexpr int64_t kBlockBeforeBlankMicros = 3000;  // sleep until this long before the blank, then block
constexpr int kMeasureWaits = 60;
constexpr int kMeasureSamples = 10;
constexpr int64_t kMeasureToleranceMicros = 1000;
constexpr uint64_t kShortPresentMicros = 500;

int64_t NowMicros() { return static_cast<int64_t>(GetHiResCount(0)); }

// a x b / c in 64 bits (window and screen sizes multiply past 32 bits only
// for absurd rectangles, but a repaint rectangle is outside input).
int Scale(int a, int b, int c) { return static_cast<int>(static_cast<int64_t>(a) * b / c); }

bool HalfSizeScreen() {
  return (WindowCore().screenMode.Emulate320x240 || WindowCore().screenMode.HalfSize320x240) &&
         WindowCore().screenMode.ScreenWidth == 640 && WindowCore().screenMode.ScreenHeight == 480;
}

// The window rectangle the whole screen is shown in.
RECT PresentDest(int screenWidth, int screenHeight, bool halfSize) {
  if (!WindowCore().windowMode) return RECT{0, 0, screenWidth, screenHeight};
  int w, h;
  GetLogicalScreenSize(&w, &h);
  if (!halfSize) {
    double zoomX, zoomY;
    GetWindowZoomRate(&zoomX, &zoomY);
    w = static_cast<int>(w * zoomX);
    h = static_cast<int>(h * zoomY);
  }
  // No toolbar exists on this platform, so the screen starts at the client's top.
  return RECT{0, 0, w, h};
}

int PresentWithDevice(const RECT* dest, RECT src, RECT dst, bool halfSize, int screenWidth, int screenHeight) {
  FlushVertexBatch(0);
  EndSceneIfInScene();
  // A layered main window would be fed from a read of the back screen here;
  // this platform has no layered windows.
  if (halfSize) {
    dst = RECT{0, 0, 640, 480};
    src = RECT{0, 0, 320, 240};
  }
  if (DeviceCore().d3d.SubBackBuffer &&
      plat::FAILED(DeviceCore().d3d.Device->StretchRect(DeviceCore().d3d.SubBackBuffer, nullptr,
                                                        DeviceCore().d3d.BackBuffer, nullptr, plat::D3DTEXF_NONE)))
    return -1;
  if (!DeviceCore().d3d.SwapChain) return 0;

  int64_t start = NowMicros();
  if (!WindowCore().run.minimised) {
    plat::HWND window = WindowCore().run.mainWindow;
    plat::HRESULT hr;
    if (!WindowCore().windowMode) {
      bool whole = !halfSize && !DeviceCore().graphics.WindowScaling;
      hr = whole ? DeviceCore().d3d.SwapChain->Present(nullptr, nullptr, window, nullptr, 0)
                 : DeviceCore().d3d.SwapChain->Present(&src, &dst, window, nullptr, 0);
    } else if (!dest) {
      DeviceCore().graphics.LastPresentSource = src;
      DeviceCore().graphics.LastPresentDest = dst;
      hr = DeviceCore().d3d.SwapChain->Present(&src, &dst, window, nullptr, 0);
    } else {
      if (RectWidth(dst) <= 0 || RectHeight(dst) <= 0) return -1;
      RECT part{Scale(dest->left, screenWidth, RectWidth(dst)) + dst.left,
                Scale(dest->top, screenHeight, RectHeight(dst)) + dst.top,
                Scale(dest->right, screenWidth, RectWidth(dst)) + dst.left,
                Scale(dest->bottom, screenHeight, RectHeight(dst)) + dst.top};
      hr = DeviceCore().d3d.SwapChain->Present(&part, dest, window, nullptr, 0);
    }
    if (plat::FAILED(hr)) return -1;
  }
  if (WindowCore().runWhileInactive && !DeviceCore().graphics.NoVSyncWait &&
      static_cast<uint64_t>(NowMicros() - start) < kShortPresentMicros)
    WaitVerticalBlank();
  return 0;
}

// The software screen as a top-down DIB: its rows are the MEMIMG's, whose
// pitch is the DIB's row size once the width is rounded up to 8 pixels at
// 16 bits (4 at 32).
struct ScreenDib {
  plat::BITMAPINFOHEADER header;
  plat::DWORD masks[3];
};

int PresentSoftware(const RECT* dest, const RECT& sourceRect, RECT dst, bool halfSize, int screenWidth,
                    int screenHeight) {
  const MEMIMG& screen = DeviceCore().softScreens.PrimaryMemImg;
  if (!IsMemImgValid(&screen)) return 0;
  if (!DeviceCore().graphics.NoVSyncWait) WaitVerticalBlank();
  // A layered main window would get the screen image here; this platform has
  // no layered windows.

  const ColorFormat* format = screen.base->format;
  int bits = format->bitsPerPixel;
  int align = bits == 16 ? 8 : 4;
  ScreenDib dib{};
  dib.header.biSize = sizeof dib.header;
  dib.header.biWidth = (screenWidth + align - 1) / align * align;
  dib.header.biHeight = -screenHeight;
  dib.header.biPlanes = 1;
  dib.header.biBitCount = static_cast<plat::WORD>(bits);
  dib.header.biCompression = plat::BI_BITFIELDS;
  dib.masks[0] = format->redMask;
  dib.masks[1] = format->greenMask;
  dib.masks[2] = format->blueMask;
  const auto* info = reinterpret_cast<const plat::BITMAPINFO*>(&dib);
  const void* pixels = screen.pixels;

  plat::HWND window = WindowCore().run.mainWindow;
  plat::HDC dc = plat::GetDC(window);
  if (!dc) return 0;
  // StretchDIBits counts source rows from the bottom of the DIB, top-down
  // DIBs included.
  if (halfSize) {
    DeviceCore().graphics.LastPresentSource = DeviceCore().graphics.LastPresentDest = RECT{0, 0, 640, 480};
    plat::StretchDIBits(dc, 0, 0, 640, 480, 0, 240, 320, 240, pixels, info, plat::DIB_RGB_COLORS, plat::SRCCOPY);
  } else if (dest) {
    plat::StretchDIBits(dc, dest->left, dest->top, RectWidth(*dest), RectHeight(*dest), sourceRect.left,
                        screenHeight - sourceRect.bottom, RectWidth(sourceRect), RectHeight(sourceRect), pixels, info,
                        plat::DIB_RGB_COLORS, plat::SRCCOPY);
  } else if (DeviceCore().graphics.WindowScaling) {
    const RECT& scaled = DeviceCore().graphics.ScaledRect;
    DeviceCore().graphics.LastPresentSource = scaled;
    DeviceCore().graphics.LastPresentDest = dst;
    plat::StretchDIBits(dc, 0, 0, RectWidth(dst), RectHeight(dst), scaled.left, screenHeight - scaled.bottom,
                        RectWidth(scaled), RectHeight(scaled), pixels, info, plat::DIB_RGB_COLORS, plat::SRCCOPY);
  } else {
    DeviceCore().graphics.LastPresentSource = RECT{0, 0, RectWidth(dst), RectHeight(dst)};
    if (RectWidth(dst) == screenWidth && RectHeight(dst) == screenHeight) {
      plat::SetDIBitsToDevice(dc, 0, 0, static_cast<plat::DWORD>(screenWidth), static_cast<plat::DWORD>(screenHeight),
                              0, 0, 0, static_cast<plat::UINT>(screenHeight), pixels, info, plat::DIB_RGB_COLORS);
    } else {
      plat::StretchDIBits(dc, 0, 0, RectWidth(dst), RectHeight(dst), 0, 0, screenWidth, screenHeight, pixels, info,
                          plat::DIB_RGB_COLORS, plat::SRCCOPY);
    }
  }
  plat::ReleaseDC(window, dc);
  return 0;
}

// The on-screen log over the whole screen, unblended and at full brightness;
// the draw settings it changed come back.
void DrawScreenLogOverScreen() {
  DrawSettings& ds = DeviceCore().drawSettings;
  const int area[4] = {ds.DrawArea[0], ds.DrawArea[1], ds.DrawArea[2], ds.DrawArea[3]};
  const int mode = ds.BlendMode, param = ds.BlendParam;
  const uint8_t bright[3] = {ds.Brightness[2], ds.Brightness[1], ds.Brightness[0]};
  int width = 0, height = 0;
  GetDeviceScreenSize(&width, &height);
  SetDrawAreaRect(0, 0, width, height);
  SetBlendModeAndParam(kBlendModeNone, 0);
  SetBrightnessRGB(255, 255, 255);
  DeviceCore().graphics.DrawingScreenLog = 1;
  CallHook(&GraphicsLayerHooks::drawScreenLog);
  DeviceCore().graphics.DrawingScreenLog = 0;
  SetDrawAreaRect(area[0], area[1], area[2], area[3]);
  SetBlendModeAndParam(mode, param);
  SetBrightnessRGB(bright[0], bright[1], bright[2]);
}

int FlipScreenBody(const RECT* dest) {
  if (DeviceCore().graphics.DrawingScreenLog) return 0;
  if (!SystemCore().initialised || WindowCore().run.quit) return -1;
  CallHook(&GraphicsLayerHooks::closeMaskedDraw);

  int screenWidth, screenHeight;
  GetDeviceScreenSize(&screenWidth, &screenHeight);
  RECT mapped{};
  if (dest) {
    const RECT& last = DeviceCore().graphics.LastPresentSource;
    if (RectWidth(last) <= 0 || RectHeight(last) <= 0) return -1;  // nothing shown yet to scale against
    mapped = RECT{Scale(dest->left, screenWidth, RectWidth(last)) + last.left,
                  Scale(dest->top, screenHeight, RectHeight(last)) + last.top,
                  Scale(dest->right, screenWidth, RectWidth(last)) + last.left,
                  Scale(dest->bottom, screenHeight, RectHeight(last)) + last.top};
    if (RectWidth(mapped) <= 0 || RectHeight(mapped) <= 0) return -1;
  }
  if (IsScreenLogShown()) DrawScreenLogOverScreen();

  RECT src =
      DeviceCore().graphics.WindowScaling ? DeviceCore().graphics.ScaledRect : RECT{0, 0, screenWidth, screenHeight};
  bool halfSize = HalfSizeScreen();
  if (halfSize) src = RECT{0, 0, 320, 240};
  RECT dst = PresentDest(screenWidth, screenHeight, halfSize);

  if (WindowCore().screenMode.HardwareRendering && DeviceCore().d3d.Device)
    return PresentWithDevice(dest, src, dst, halfSize, screenWidth, screenHeight);
  if (WindowCore().screenMode.HardwareRendering) return -1;  // the device is gone until it is made again
  return PresentSoftware(dest, mapped, dst, halfSize, screenWidth, screenHeight);
}

void ReleaseTemp() {
  ScreenReadLock& lock = StateCache().ReadLock;
  if (lock.TempSurface) {
    lock.TempSurface->UnlockRect();
    lock.TempSurface->Release();
  } else if (lock.LockedSurface) {
    lock.LockedSurface->UnlockRect();
  }
  lock.TempSurface = nullptr;
  lock.LockedSurface = nullptr;
}

// A surface read through a render target copied into system memory.
int ReadThroughCopy(plat::IDirect3DSurface9* surface, plat::D3DFORMAT format, const RECT& rect, plat::DWORD flags,
                    plat::D3DLOCKED_RECT* locked) {
  auto w = static_cast<plat::UINT>(RectWidth(rect)), h = static_cast<plat::UINT>(RectHeight(rect));
  plat::IDirect3DDevice9* device = DeviceCore().d3d.Device;
  plat::IDirect3DSurface9* target = nullptr;
  if (plat::FAILED(
          device->CreateRenderTarget(w, h, format, plat::D3DMULTISAMPLE_NONE, 0, plat::FALSE, &target, nullptr))) {
    WriteLog("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
    return -1;
  }
  plat::IDirect3DSurface9* copy = nullptr;
  if (plat::FAILED(device->CreateOffscreenPlainSurface(w, h, format, plat::D3DPOOL_SYSTEMMEM, &copy, nullptr))) {
    WriteLog("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
    target->Release();
    return -1;
  }
  RECT whole{0, 0, static_cast<plat::LONG>(w), static_cast<plat::LONG>(h)};
  bool ok = plat::SUCCEEDED(device->StretchRect(surface, &rect, target, &whole, plat::D3DTEXF_NONE)) &&
            plat::SUCCEEDED(device->GetRenderTargetData(target, copy)) &&
            plat::SUCCEEDED(copy->LockRect(locked, nullptr, flags));
  target->Release();
  if (!ok) {
    copy->Release();
    return -1;
  }
  StateCache().ReadLock.TempSurface = copy;
  return 0;
}

}  // namespace

void GetDeviceScreenSize(int* width, int* height) {
  if (width) *width = WindowCore().screenMode.ScreenWidth ? WindowCore().screenMode.ScreenWidth : 640;
  if (height) *height = WindowCore().screenMode.ScreenHeight ? WindowCore().screenMode.ScreenHeight : 480;
}

int64_t VerticalBlankSleepBudget() {
  return DeviceCore().graphics.RefreshPeriodMicros < 0
             ? kUnknownPeriodBudgetMicros
             : DeviceCore().graphics.RefreshPeriodMicros - kBlockBeforeBlankMicros;
}

// Sleeps in 1 ms steps until shortly before the blank is due, then blocks in
// DirectDraw's wait, so that waiting for the display leaves the processor to
// the loading threads.
void WaitVerticalBlank() {
  plat::IDirectDraw7* directDraw = DeviceCore().d3d.DirectDraw;
  if (!directDraw) return;
  int64_t budget = VerticalBlankSleepBudget();
  int64_t elapsed = NowMicros() - DeviceCore().graphics.LastVBlankMicros;
  // A last blank later than now was taken on another clock (a virtual clock
  // that ran ahead and was switched off): sleeping until the clock catches up
  // with it would hang, so the blank counts as due.
  if (elapsed < 0 || elapsed >= budget) {
    directDraw->WaitForVerticalBlank(plat::DDWAITVB_BLOCKBEGIN, nullptr);
    DeviceCore().graphics.LastVBlankMicros = NowMicros();
    plat::Sleep(0);
    return;
  }
  plat::Sleep(0);
  while (NowMicros() - DeviceCore().graphics.LastVBlankMicros < budget) plat::Sleep(1);
  directDraw->WaitForVerticalBlank(plat::DDWAITVB_BLOCKBEGIN, nullptr);
  DeviceCore().graphics.LastVBlankMicros = NowMicros();
}

// Ten intervals between blanks that agree within a millisecond make the
// period; an unsteady display leaves it unknown after 60 waits.
int MeasureRefreshPeriod() {
  DeviceCore().graphics.RefreshPeriodMicros = -1;
  if (plat::IDirectDraw7* directDraw = DeviceCore().d3d.DirectDraw) {
    directDraw->WaitForVerticalBlank(plat::DDWAITVB_BLOCKBEGIN, nullptr);
    int64_t previous = NowMicros(), lastInterval = 0, sum = 0;
    int count = 0;
    for (int i = 0; i < kMeasureWaits && count < kMeasureSamples; ++i) {
      directDraw->WaitForVerticalBlank(plat::DDWAITVB_BLOCKBEGIN, nullptr);
      int64_t now = NowMicros();
      int64_t interval = now - previous;
      int64_t difference = lastInterval - interval;
      if (difference < 0) difference = -difference;
      if (difference < kMeasureToleranceMicros) {
        sum += interval;
        ++count;
      } else {
        sum = 0;
        count = 0;
      }
      lastInterval = interval;
      previous = now;
      if (count == kMeasureSamples) DeviceCore().graphics.RefreshPeriodMicros = sum / count;
      plat::Sleep(5);
    }
  }
  WaitVerticalBlank();
  return 0;
}

void BeginSceneIfNeeded() {
  if (!DeviceCore().d3d.Device || StateCache().InScene) return;
  DeviceCore().d3d.Device->BeginScene();
  StateCache().InScene = 1;
}

void EndSceneIfInScene() {
  if (!DeviceCore().d3d.Device || !StateCache().InScene) return;
  DeviceCore().d3d.Device->EndScene();
  StateCache().InScene = 0;
}

int FlipScreen(const RECT* dest) {
  WindowCore().screenMode.InFlip = 1;
  int result = FlipScreenBody(dest);
  WindowCore().screenMode.InFlip = 0;
  return result;
}

int PresentFrame() { return FlipScreen(nullptr); }

int LockDrawSurfaceRead(const RECT* rect, BASEIMAGE* out, int graph, int readOnly, int piece) {
  ScreenReadLock& lock = StateCache().ReadLock;
  if (lock.Active || !rect || !out) return -1;  // one read lock at a time
  FlushVertexBatch(0);
  EndSceneIfInScene();
  if (graph == -1) graph = CurrentDrawTarget();
  // A graph still loading (or any handle that names no graph) reads the
  // screen, which is what drawing to it meanwhile reached.
  GraphRecord* record = GetGraphRecord(graph, 0);
  if (record && !record->Image) record = nullptr;
  // The rectangle stays inside what is read: the graph (which is the draw
  // target's size when it is the target) or the screen.
  int targetWidth, targetHeight;
  if (record) {
    targetWidth = record->Width;
    targetHeight = record->Height;
  } else {
    GetDeviceScreenSize(&targetWidth, &targetHeight);
  }
  if (rect->left < 0 || rect->left >= rect->right || rect->top < 0 || rect->top >= rect->bottom ||
      rect->right > targetWidth || rect->bottom > targetHeight)
    return -1;

  *out = BASEIMAGE{};
  if (WindowCore().screenMode.HardwareRendering) {
    if (!DeviceCore().d3d.Device) return -1;
    plat::IDirect3DSurface9* surface = nullptr;
    plat::D3DFORMAT format = DeviceCore().formats.BackBufferFormat;
    if (record) {
      const GraphImage* image = record->Image;
      if (piece < 0 || piece >= image->PieceCount || image->FormatIndex < 0 ||
          image->FormatIndex >= kTextureFormatCount)
        return -1;
      // A multisampled graph is drawn into its render target, not its texture.
      const GraphImagePiece& p = image->Pieces[piece];
      surface = p.RenderTarget ? p.RenderTarget : p.Surface;
      format = DeviceCore().formats.Formats[image->FormatIndex];
    } else {
      surface = DeviceCore().d3d.SubBackBuffer ? DeviceCore().d3d.SubBackBuffer : DeviceCore().d3d.BackBuffer;
    }
    const ColorFormat* colorFormat = GetD3DFormatColorFormat(format);
    if (!surface || !colorFormat) return -1;
    plat::DWORD flags = readOnly ? plat::D3DLOCK_READONLY : 0;
    plat::D3DLOCKED_RECT locked{};
    if (DeviceCore().d3dSettings.BackBufferLockUsed && plat::SUCCEEDED(surface->LockRect(&locked, rect, flags))) {
      lock.LockedSurface = surface;
      lock.TempSurface = nullptr;
    } else if (ReadThroughCopy(surface, format, *rect, flags, &locked) < 0) {
      return -1;
    }
    out->format = *colorFormat;
    out->pitch = locked.Pitch;
    out->pixels = locked.pBits;
  } else {
    const MEMIMG* image = record ? &record->SoftView : &DeviceCore().softScreens.PrimaryMemImg;
    if (!IsMemImgValid(image)) return -1;
    const ColorFormat* format = image->base->format;
    out->format = *format;
    out->pitch = image->base->pitch;
    out->pixels = image->pixels + static_cast<ptrdiff_t>(rect->left) * format->bytesPerPixel +
                  static_cast<ptrdiff_t>(rect->top) * image->base->pitch;
  }
  out->width = RectWidth(*rect);
  out->height = RectHeight(*rect);
  out->mipMapCount = 0;
  lock.Active = 1;
  return 0;
}

int UnlockDrawSurfaceRead() {
  ScreenReadLock& lock = StateCache().ReadLock;
  if (!lock.Active) return 0;
  ReleaseTemp();
  lock.Active = 0;
  return 0;
}

}  // namespace zt
