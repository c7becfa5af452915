// Masks: while masking is active every draw goes into a copy of the screen
// (the mask screen), and when the draw ends its pixels are copied back to
// the real draw target only where the mask lets them through. The mask is a
// byte per screen pixel. The drawing functions bracket each draw with
// BeginMaskedDraw and EndMaskedDraw when masking is active.
//
// Nothing in this engine creates a mask screen or a mask handle: the
// created flag stays 0, so BuildMaskScreen makes nothing, EnableMaskScreen
// refuses and masking is never active. A creator would set the flag, call
// BuildMaskScreen(1) and fill the mask bytes.
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "engine/graphics/graphics_api.h"
#include "engine/image/memimg.h"
#include "platform/d3d9/d3d9.h"

namespace zt {

struct MaskRecord {
  HandleHeader Header;
  void* Data;  // owned, freed with the handle
};

constexpr int kMaxMaskHandles = 512;

struct MaskScreenState {
  // Hardware, during a masked draw: the real draw target's surface.
  plat::IDirect3DSurface9* SavedRenderTarget;
  int ManagerReady;
  HandleManager Handles;
  // One byte per screen pixel: where a drawn pixel reaches the draw target
  // (a byte of 0, or non-zero with Reverse).
  uint8_t* MaskBytes;
  int MaskPitch;  // the screen width rounded up to a multiple of 4
  int Reverse;
  int UpdatePending;  // the mask changed: settled before the next masked draw
  int Created;        // a mask screen exists (nothing sets it)
  int Requested;      // the program wants masking
  int Active;         // requested and created
  int Nesting;        // of BeginMaskedDraw
  // Software.
  MEMIMG SoftScreen;
  int SoftScreenMade;
  // Hardware: textures of the smallest powers of two that hold the screen.
  int TextureWidth, TextureHeight;
  plat::IDirect3DTexture9* MaskImageTexture;  // the mask as alpha
  plat::IDirect3DTexture9* ScreenTexture;     // the mask screen, a render target
  plat::IDirect3DSurface9* ScreenSurface;     // its level 0
};

int InitMaskHandles();
int TerminateMaskHandles();
int TerminateMaskHandle(HandleHeader* record);
int IsMaskScreenEnabled();
int BuildMaskScreen(int create);
int ReleaseMaskScreen();
int RestoreMaskScreen();
int EnableMaskScreen(int flag);
int BeginMaskedDraw(plat::RECT rect);
int EndMaskedDraw(int x1, int y1, int x2, int y2);
// A mask change not yet settled is settled (an open masked draw closed).
void SettleMaskUpdate();
// The draw-settings reset: masking requested, not active.
void ResetMaskRequest();

}  // namespace zt
