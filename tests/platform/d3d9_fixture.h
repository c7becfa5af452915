// Shared set-up of the Direct3D stand-in tests: an SDL window with OpenGL
// (what the window family will provide), a resolver from window handles to
// it, the IDirect3D9 object and helpers to make devices and read pixels.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/d3d9/d3d9_window.h"

namespace d3dtest {

using namespace plat;

// Handles in these tests are SDL_Window pointers cast by HandleOf, and this reverses the cast. A
// handle obtained any other way would give an invalid pointer.
inline SDL_Window* ResolveTestWindow(HWND window) { return reinterpret_cast<SDL_Window*>(window); }

inline HWND HandleOf(SDL_Window* window) { return reinterpret_cast<HWND>(window); }

// SetUp leaves device_ null, so a test that needs a device calls MakeDevice first, before either
// of the pixel readers. TearDown copes with both cases.
class D3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = MakeWindow(64, 48);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SetD3D9WindowResolver(&ResolveTestWindow);
    // Counted before Direct3DCreate9, so that d3d_ itself must also be gone when TearDown compares
    // the counts.
    liveBefore_ = knobs::LiveObjectCount();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
  }

  void TearDown() override {
    if (device_) {
      // Zero is expected, so a test must drop the extra references it took. The device goes before
      // d3d_ because a Direct3D 9 device holds a reference to its creator.
      EXPECT_EQ(device_->Release(), 0u);
    }
    device_ = nullptr;
    if (d3d_) {
      EXPECT_EQ(d3d_->Release(), 0u);
    }
    d3d_ = nullptr;
    EXPECT_EQ(knobs::LiveObjectCount(), liveBefore_);
    // The knobs are set through free functions and outlive the fixture object, so each is put back
    // here to keep one test's settings out of the next.
    knobs::ResetCaps();
    knobs::SetDevicesLost(false);
    knobs::SetCreateDeviceFailure(S_OK, 0);
    knobs::SetRasterizationSkipped(false);
    knobs::WithholdSubImageReads(false);
    // Windows are destroyed after the device that draws to them and before the video subsystem
    // shuts down.
    for (SDL_Window* w : windows_) SDL_DestroyWindow(w);
    windows_.clear();
    SetD3D9WindowResolver(nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  SDL_Window* MakeWindow(int width, int height, bool shown = false) {
    // Each window is shifted 8 pixels right of the one before: the third starts at x = 16 + 8 * 2
    // = 32.
    SDL_Window* w = SDL_CreateWindow("d3d9 test", 16 + 8 * static_cast<int>(windows_.size()), 16, width, height,
                                     SDL_WINDOW_OPENGL | (shown ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN));
    // windows_ owns the window until TearDown, so tests must not destroy it themselves. A failed
    // creation is returned as null and not stored.
    if (w) windows_.push_back(w);
    return w;
  }

  static D3DPRESENT_PARAMETERS Parameters(UINT width, UINT height, D3DFORMAT format = D3DFMT_X8R8G8B8) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = format;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
  }

  // Makes device_ on window_ (or the given window) with the parameters.
  HRESULT MakeDevice(D3DPRESENT_PARAMETERS pp, DWORD flags = D3DCREATE_MIXED_VERTEXPROCESSING,
                     SDL_Window* window = nullptr) {
    // CreateDevice takes a non-const pointer and may fill in fields, so tests can look at the
    // result in pp_.
    pp_ = pp;
    return d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, HandleOf(window ? window : window_), flags, &pp_,
                              &device_);
  }

  // Returns void because ASSERT_EQ needs it. A failure leaves only this helper, and the calling
  // test carries on.
  void MakeDevice(UINT width = 64, UINT height = 48) { ASSERT_EQ(MakeDevice(Parameters(width, height)), D3D_OK); }

  // Pixels of a render-target surface of a 4-byte format, as 32-bit words.
  std::vector<uint32_t> ReadPixels(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc;
    EXPECT_EQ(surface->GetDesc(&desc), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a system-memory target with the same size and format as the
    // source.
    EXPECT_EQ(
        device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
        D3D_OK);
    EXPECT_EQ(device_->GetRenderTargetData(surface, copy), D3D_OK);
    std::vector<uint32_t> pixels(static_cast<size_t>(desc.Width) * desc.Height);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y) {
      // Pitch may exceed the row's bytes, so rows are copied singly into a packed array. At width
      // 64, row 2 copies 256 bytes to pixels[128].
      std::memcpy(&pixels[static_cast<size_t>(y) * desc.Width], static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch,
                  desc.Width * 4);
    }
    copy->UnlockRect();
    copy->Release();
    return pixels;
  }

  std::vector<uint32_t> ReadBackBuffer() {
    IDirect3DSurface9* bb = nullptr;
    EXPECT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    std::vector<uint32_t> pixels = ReadPixels(bb);
    // GetBackBuffer added a reference, which would otherwise upset the release checks in TearDown.
    bb->Release();
    return pixels;
  }

  SDL_Window* window_ = nullptr;
  std::vector<SDL_Window*> windows_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  D3DPRESENT_PARAMETERS pp_{};
  size_t liveBefore_ = 0;
};

// Rows of an X8 picture compare their colour bytes only.
inline uint32_t Rgb(uint32_t pixel) { return pixel & 0x00FFFFFFu; }

}  // namespace d3dtest
