/*
 * Draws through a mask by sending draws to a separate screen and copying back the pixels the mask
 * lets through. EnableMaskScreen points drawing at that screen, BeginMaskedDraw fills it with the
 * target's present picture, and EndMaskedDraw copies the result into the real target, on the
 * device or in memory. Requested is what was asked for and Active what is in force, which also
 * needs Created. EnableMaskScreen fails until InitMaskHandles has run and BuildMaskScreen has made
 * the mask bytes. On a device loss the screen is released and later rebuilt from the kept request.
 */
#include "engine/graphics/mask_screen.h"

#include <cstring>

#include "engine/base/fatal.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/device_formats.h"
#include "engine/device/device_hooks.h"
#include "engine/device/direct3d.h"
#include "engine/device/draw_commit.h"
#include "engine/device/draw_settings.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/device/state_cache.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/graphics_core.h"
#include "engine/image/color_format.h"
#include "engine/math/rect.h"

namespace zt {

namespace {

int PowerOfTwoAtLeast(int side) {
  int p = 1;
  while (p < side) p *= 2;
  return p;
}

plat::RECT DrawArea() {
  const int* a = DeviceCore().drawSettings.DrawArea;
  return plat::RECT{a[0], a[1], a[2], a[3]};
}

// What draws land in when no mask screen is in between: the draw target's
// render-target surface or level 0, else the sub back buffer or the back
// buffer.
plat::IDirect3DSurface9* RealTargetSurface() {
  GraphDrawInfo info{};
  if (QueryGraph(DeviceCore().drawSettings.DrawTargets[0], &info) == 0 && info.ready && info.targetSurface)
    return info.targetSurface;
  return DeviceCore().d3d.SubBackBuffer ? DeviceCore().d3d.SubBackBuffer : DeviceCore().d3d.BackBuffer;
}

MEMIMG* RealTargetImage() {
  GraphDrawInfo info{};
  if (QueryGraph(DeviceCore().drawSettings.DrawTargets[0], &info) == 0 && info.ready && info.image) return info.image;
  return &DeviceCore().softScreens.PrimaryMemImg;
}

void SetViewportToDrawArea() {
  const plat::RECT a = DrawArea();
  // Direct3D 9 resets the viewport when the render target changes, so the cached rectangle may
  // match while the device's does not; Force sends it regardless.
  StateCache().Force = 1;
  SetViewportRect(a.left, a.top, a.right, a.bottom);
  StateCache().Force = 0;
}

// TextureWidth and TextureHeight must be set before the call. A default-pool texture has to be
// released before a device reset, which the handlers registered in InitMaskHandles see to.
plat::IDirect3DTexture9* MakeMaskTexture(plat::DWORD usage, plat::D3DFORMAT format, const char* failure) {
  plat::IDirect3DTexture9* texture = nullptr;
  if (plat::FAILED(DeviceCore().d3d.Device->CreateTexture(static_cast<plat::UINT>(GraphicsCore().mask.TextureWidth),
                                                          static_cast<plat::UINT>(GraphicsCore().mask.TextureHeight), 1,
                                                          usage, format, plat::D3DPOOL_DEFAULT, &texture, nullptr)))
    ExitWithFatalError(failure);
  return texture;
}

// Level 0 of the mask image texture cleared over the screen's size.
void ClearMaskImage(plat::IDirect3DTexture9* texture, plat::D3DFORMAT format, int width, int height) {
  const ColorFormat* layout = GetD3DFormatColorFormat(format);
  plat::D3DLOCKED_RECT locked{};
  if (!layout || plat::FAILED(texture->LockRect(0, &locked, nullptr, 0))) return;
  // Row by row, because Pitch can be wider than the pixels; the part of the texture beyond the
  // screen is not cleared.
  for (int y = 0; y < height; ++y)
    std::memset(static_cast<uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch, 0,
                static_cast<size_t>(width) * layout->bytesPerPixel);
  texture->UnlockRect(0);
}

void BuildHardwareMaskScreen(int width, int height) {
  MaskScreenState& m = GraphicsCore().mask;
  const plat::D3DFORMAT colorFormat = DeviceCore().formats.Formats[kTexFormatDrawScreen];
  const plat::D3DFORMAT alphaFormat = DeviceCore().formats.Formats[kTexFormatAlphaTestScreen];
  if (colorFormat == plat::D3DFMT_UNKNOWN)
    ExitWithFatalError("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
  if (alphaFormat == plat::D3DFMT_UNKNOWN)
    ExitWithFatalError("マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
  // Rounded up, so a 640 x 480 screen uses a 1024 x 512 texture; the copy scales its texture
  // coordinates to match.
  m.TextureWidth = PowerOfTwoAtLeast(width);
  m.TextureHeight = PowerOfTwoAtLeast(height);
  if (!m.MaskImageTexture) {
    // Dynamic, because a default-pool texture can be locked only with that usage.
    m.MaskImageTexture =
        MakeMaskTexture(plat::D3DUSAGE_DYNAMIC, alphaFormat, "マスク用イメージテクスチャの作成に失敗しました");
    ClearMaskImage(m.MaskImageTexture, alphaFormat, width, height);
  }
  if (!m.ScreenTexture) {
    m.ScreenTexture = MakeMaskTexture(plat::D3DUSAGE_RENDERTARGET, DeviceCore().formats.BackBufferFormat,
                                      "マスク用スクリーンテクスチャの作成に失敗しました");
    m.ScreenTexture->GetSurfaceLevel(0, &m.ScreenSurface);
  }
}

// The mask screen's pixels where the mask lets them through, back into the
// draw target's image.
void CopyThroughMaskSoftware(const plat::RECT& r) {
  const MaskScreenState& m = GraphicsCore().mask;
  MEMIMG* target = RealTargetImage();
  if (!IsMemImgValid(target) || !m.SoftScreenMade) return;
  const int bytes = target->base->format->bytesPerPixel;
  if (bytes != 2 && bytes != 4) return;
  const int targetPitch = target->base->pitch, maskPitch = m.SoftScreen.base->pitch;
  for (int y = r.top; y < r.bottom && y < target->height && y < m.SoftScreen.height; ++y) {
    const uint8_t* bytesRow = m.MaskBytes + static_cast<ptrdiff_t>(y) * m.MaskPitch;
    uint8_t* to = target->pixels + static_cast<ptrdiff_t>(y) * targetPitch;
    const uint8_t* from = m.SoftScreen.pixels + static_cast<ptrdiff_t>(y) * maskPitch;
    for (int x = r.left; x < r.right && x < target->width && x < m.SoftScreen.width; ++x) {
      // With Reverse 0 a mask byte of 0 lets the pixel through and other values block it; a
      // nonzero Reverse swaps the two.
      if ((bytesRow[x] == 0) == (m.Reverse != 0)) continue;
      std::memcpy(to + static_cast<ptrdiff_t>(x) * bytes, from + static_cast<ptrdiff_t>(x) * bytes,
                  static_cast<size_t>(bytes));
    }
  }
}

// The same on the device: the rectangle drawn into the real target from the
// mask screen's texture, with the mask texture's alpha tested against 0.
void CopyThroughMaskHardware(const plat::RECT& r) {
  MaskScreenState& m = GraphicsCore().mask;
  RenderStateCache& c = StateCache();
  // The target changes first: the mask screen's texture is sampled below and must not be the
  // render target at the same time.
  SetRenderTargetCached(m.SavedRenderTarget ? m.SavedRenderTarget : RealTargetSurface(), 0);
  const int zWas = c.ZEnable;
  SetZEnableCached(0);
  // The stage settings below belong to the fixed-function pipeline, which runs only with no shader
  // bound. The cached pointer is cleared along with the device's, so the two keep matching.
  if (c.VertexShader) {
    DeviceCore().d3d.Device->SetVertexShader(nullptr);
    c.VertexShader = nullptr;
  }
  if (c.PixelShader) {
    DeviceCore().d3d.Device->SetPixelShader(nullptr);
    c.PixelShader = nullptr;
  }
  SetViewportToDrawArea();

  StageStateBlock block{};
  block.AlphaTestEnable = 1;
  block.AlphaRef = 0;
  block.AlphaFunc = m.Reverse ? plat::D3DCMP_NOTEQUAL : plat::D3DCMP_EQUAL;
  block.TextureFactor = 0xFFFFFFFF;
  block.SrcBlend = block.DestBlend = block.BlendOp = kKeepState;
  block.StageCount = 2;
  // Stage 0: the mask's alpha; stage 1: the mask screen's colour.
  auto stage = [](plat::IDirect3DBaseTexture9* texture, int alphaArgument) {
    StageRecord s{};
    s.Texture.texture = texture;
    s.TexCoordIndex = 0;
    s.ResultToTemp = 0;
    s.AlphaArg1 = static_cast<int16_t>(alphaArgument);
    s.AlphaArg2 = static_cast<int16_t>(plat::D3DTA_CURRENT);
    s.AlphaOp = static_cast<int16_t>(plat::D3DTOP_SELECTARG1);
    s.ColorArg1 = static_cast<int16_t>(plat::D3DTA_TEXTURE);
    s.ColorArg2 = static_cast<int16_t>(plat::D3DTA_CURRENT);
    s.ColorOp = static_cast<int16_t>(plat::D3DTOP_SELECTARG1);
    return s;
  };
  // Stage 1 replaces the colour with the mask screen's and passes on stage 0's alpha, which the
  // alpha test then sees. Both stages share coordinate set 0, which works because the two textures
  // are the same size.
  block.Stages[0] = stage(m.MaskImageTexture, plat::D3DTA_TEXTURE);
  block.Stages[1] = stage(m.ScreenTexture, plat::D3DTA_CURRENT);
  BeginSceneIfNeeded();
  SetUserDrawState(&block, 0, 0);

  const float tw = static_cast<float>(m.TextureWidth), th = static_cast<float>(m.TextureHeight);
  auto corner = [tw, th](int x, int y) {
    // Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift lines texels up
    // with pixels. In a texture 1024 wide, x 320 becomes position 319.5 and u 0.3125.
    return BatchVertex2DTex{static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu,
                            static_cast<float>(x) / tw,   static_cast<float>(y) / th};
  };
  const BatchVertex2DTex strip[4] = {corner(r.left, r.top), corner(r.right, r.top), corner(r.left, r.bottom),
                                     corner(r.right, r.bottom)};
  AddBatchVertices(0, plat::D3DPT_TRIANGLESTRIP, kBatchTextured, strip, 4);
  // Drawn now, while the real target is still bound; later the batch would land on the mask
  // screen.
  FlushVertexBatch(0);

  SetZEnableCached(zWas);
  SetRenderTargetCached(m.ScreenSurface, 0);
  SetViewportToDrawArea();
}

void ReleaseMaskScreenOnLoss() { ReleaseMaskScreen(); }
void RestoreMaskScreenOnLoss() { RestoreMaskScreen(); }

}  // namespace

int InitMaskHandles() {
  MaskScreenState& m = GraphicsCore().mask;
  if (m.ManagerReady) return -1;
  if (InitHandleManager(&m.Handles, HandleTypeBits(kHandleMask), sizeof(MaskRecord), kMaxMaskHandles, nullptr,
                        &TerminateMaskHandle, "マスク") < 0)
    return -1;
  m.ManagerReady = 1;
  // Registered after the graphs' handler: the mask screen goes first on a
  // loss and comes back last.
  AddDeviceResourceHandler(&ReleaseMaskScreenOnLoss, &RestoreMaskScreenOnLoss);
  return 0;
}

int TerminateMaskHandles() {
  MaskScreenState& m = GraphicsCore().mask;
  if (!m.ManagerReady) return -1;
  // Must run while ManagerReady and MaskBytes are still set, or it returns -1; it moves drawing
  // back to the real target before the mask screen is released.
  if (m.Active) EnableMaskScreen(0);
  m.Requested = m.Active = 0;
  ReleaseMaskScreen();
  DeleteAllMaskHandles();
  TermHandleManager(&m.Handles);
  RemoveDeviceResourceHandler(&ReleaseMaskScreenOnLoss, &RestoreMaskScreenOnLoss);
  m.ManagerReady = 0;
  return 0;
}

int DeleteAllMaskHandles() {
  if (!GraphicsCore().mask.ManagerReady) return -1;
  return DeleteAllHandles(&GraphicsCore().mask.Handles);
}

int TerminateMaskHandle(HandleHeader* header) {
  // The cast relies on the header lying at the start of MaskRecord. Data is freed here; the record
  // itself is left to the handle manager.
  auto* record = reinterpret_cast<MaskRecord*>(header);
  if (record->Data) MemFree(record->Data);
  record->Data = nullptr;
  return 0;
}

int IsMaskScreenEnabled() { return GraphicsCore().mask.Requested; }

// Makes just the parts that are lacking, so a second call leaves existing buffers and their
// contents alone.
int BuildMaskScreen(int create) {
  if (!create) return 0;
  MaskScreenState& m = GraphicsCore().mask;
  int width, height;
  GetLogicalScreenSize(&width, &height);
  if (!m.MaskBytes) {
    // Rows are padded to a multiple of 4 bytes: a width of 641 gives 644.
    m.MaskPitch = (width + 3) & ~3;
    m.MaskBytes = static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(m.MaskPitch) * static_cast<uint32_t>(height)));
    if (!m.MaskBytes) ExitWithFatalError("マスク用のメモリの確保に失敗しました");
  }
  if (UsingHardwareRendering()) {
    if (DeviceCore().d3d.Device) BuildHardwareMaskScreen(width, height);
  } else if (!IsMemImgValid(&m.SoftScreen)) {
    if (InitMemImgScreenFormat(&m.SoftScreen, width, height, -1) < 0)
      ExitWithFatalError("マスク用 MEMIMG の作成に失敗しました");
    m.SoftScreenMade = 1;
  }
  return 0;
}

// Frees the buffers but leaves Requested and Created alone, since RestoreMaskScreen rebuilds from
// them. The mask bytes go too, so a mask drawn earlier is not carried over.
int ReleaseMaskScreen() {
  MaskScreenState& m = GraphicsCore().mask;
  if (m.MaskBytes) MemFree(m.MaskBytes);
  m.MaskBytes = nullptr;
  if (m.SoftScreenMade) ReleaseMemImg(&m.SoftScreen);
  m.SoftScreenMade = 0;
  ReleaseRef(m.MaskImageTexture);
  ReleaseRef(m.ScreenSurface);
  ReleaseRef(m.ScreenTexture);
  return 0;
}

int RestoreMaskScreen() {
  BuildMaskScreen(GraphicsCore().mask.Created);
  // Enabling again works out Active afresh and binds the new surface in place of the released one.
  if (GraphicsCore().mask.Requested) EnableMaskScreen(1);
  return 0;
}

void SettleMaskUpdate() {
  MaskScreenState& m = GraphicsCore().mask;
  if (!m.UpdatePending) return;
  if (m.Active) {
    const plat::RECT a = DrawArea();
    // Closes over the whole draw area. If nested opens remain, EndMaskedDraw just lowers the count
    // and copies nothing.
    EndMaskedDraw(a.left, a.top, a.right, a.bottom);
  }
  m.UpdatePending = 0;
}

int EnableMaskScreen(int flag) {
  MaskScreenState& m = GraphicsCore().mask;
  if (!m.ManagerReady || !m.MaskBytes) return -1;
  // Settled first, while Active and the target still describe the draw being closed.
  SettleMaskUpdate();
  m.Requested = flag;
  m.Active = flag && m.Created ? 1 : 0;
  if (UsingHardwareRendering()) {
    if (!DeviceCore().d3d.Device) return 0;
    // Batched vertices belong to the old target and are drawn before it changes.
    FlushVertexBatch(0);
    SetRenderTargetCached(m.Active && m.ScreenSurface ? m.ScreenSurface : RealTargetSurface(), 0);
    SetViewportToDrawArea();
  } else {
    DeviceCore().softScreens.DrawTargetMemImg = m.Active && m.SoftScreenMade ? &m.SoftScreen : RealTargetImage();
  }
  return 0;
}

int BeginMaskedDraw(plat::RECT rect) {
  MaskScreenState& m = GraphicsCore().mask;
  SettleMaskUpdate();
  // Counted even when the mask is off, so that opens and closes pair up. Begin, Begin, End, End
  // runs 1, 2, 1, 0: the first fills the screen and the last copies it back.
  if (++m.Nesting != 1) return 0;
  const plat::RECT area = DrawArea();
  ClipRect(&rect, &area);
  if (!m.Active || rect.right <= rect.left || rect.bottom <= rect.top) return 0;
  if (UsingHardwareRendering()) {
    if (!DeviceCore().d3d.Device || !m.ScreenSurface) return 0;
    FlushVertexBatch(0);
    EndSceneIfInScene();
    m.SavedRenderTarget = RealTargetSurface();
    // Starting from the target's own pixels lets blended draws mix with them, and pixels not drawn
    // on go back unchanged.
    DeviceCore().d3d.Device->StretchRect(m.SavedRenderTarget, &rect, m.ScreenSurface, &rect, plat::D3DTEXF_NONE);
  } else if (m.SoftScreenMade) {
    const ImageRect copy{rect.left, rect.top, rect.right, rect.bottom};
    CopyMemImgRect(&m.SoftScreen, RealTargetImage(), &copy, rect.left, rect.top);
  }
  return 0;
}

int EndMaskedDraw(int x1, int y1, int x2, int y2) {
  MaskScreenState& m = GraphicsCore().mask;
  // Closing at the outermost level; a close without an open draw (a mask
  // change being settled) acts at once.
  if (m.Nesting > 0) m.Nesting -= 1;
  if (m.Nesting != 0) return 0;
  plat::RECT rect{x1, y1, x2, y2};
  const plat::RECT area = DrawArea();
  ClipRect(&rect, &area);
  if (rect.right <= rect.left || rect.bottom <= rect.top || !m.Active) return 0;
  if (UsingHardwareRendering()) {
    if (DeviceCore().d3d.Device && m.ScreenSurface) CopyThroughMaskHardware(rect);
  } else {
    CopyThroughMaskSoftware(rect);
  }
  return 0;
}

// Sets the flags without touching the render target. With Requested set, the next
// RestoreMaskScreen calls EnableMaskScreen(1), which turns Active on if the screen is created.
void ResetMaskRequest() {
  GraphicsCore().mask.Requested = 1;
  GraphicsCore().mask.Active = 0;
}

}  // namespace zt
