// Swap chains: the back buffer and its presentation to the window. The back
// buffer holds its top row first; presentation blits it scaled into the
// window and turns it upright there.
#include "platform/d3d9/pipeline.h"
#include "platform/ddraw/vblank.h"
#include "platform/kernel/clock.h"
#include "platform/window/presenter.h"

namespace plat {

// Presents a back buffer texture to a window and remembers what the window shows. A full present
// blits straight to the window and only notes, in picture_ and pictureTexture_, that the window
// shows that texture. The next write must therefore go through BeforeBackBufferWrite first, which
// puts another texture under the back buffer and leaves the shown one intact. A real copy in
// windowTexture_ is made by MakeWindowCopy only when a partial present or GetFrontBufferData needs
// it. Methods that change GL bindings directly tell the device afterwards, so that its tracked
// state is not trusted.
const IID IID_IDirect3DSwapChain9 = {0x794950F2, 0xADFC, 0x458A, {0x90, 0x5E, 0x10, 0xA1, 0x0B, 0x0B, 0x50, 0x3B}};

namespace d3d {

SwapChain::SwapChain(Device* device, bool implicit, const D3DPRESENT_PARAMETERS& parameters, HWND window)
    : DeviceObject(device, "swap chain", implicit ? static_cast<RefTarget*>(device) : nullptr, !implicit),
      parameters_(parameters),
      window_(window) {
  // Creating the texture below needs the device's context to be current.
  device->MakeCurrent();
  InitImage(image_, FindFormat(parameters.BackBufferFormat), parameters.BackBufferWidth, parameters.BackBufferHeight, 1,
            D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
  CreateTextureStorage(GL_TEXTURE_2D, &image_, 1);
  bool lockable = (parameters.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  // The surface gets the address of image_, so BeforeBackBufferWrite can put another texture into
  // image_ without replacing the surface.
  backBuffer_ = new Surface(device, Surface::Kind::BackBuffer, &image_, this, nullptr, 0, this, lockable);
}

SwapChain::~SwapChain() {
  device_->MakeCurrent();
  // The surface points at image_, so it goes before the texture does.
  delete backBuffer_;
  DropTexture(image_.glTexture);
  // While the window shows the current back buffer, both names are the same texture; the test
  // keeps it from being dropped twice.
  if (pictureTexture_ != image_.glTexture) DropTexture(pictureTexture_);
  DropTexture(spareTexture_);
  DropTexture(windowTexture_);
  if (windowFbo_ && device_->contextCurrent()) glDeleteFramebuffers(1, &windowFbo_);
}

HRESULT SwapChain::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DSwapChain9>(this, iid, object, {&IID_IUnknown, &IID_IDirect3DSwapChain9});
}

// The dirty region and the flags have no effect. PresentChecked does not test the thread itself,
// so that is done here.
HRESULT SwapChain::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                           const RGNDATA* /*dirtyRegion*/, DWORD /*flags*/) {
  if (!OnDeviceThread("IDirect3DSwapChain9::Present")) return D3DERR_INVALIDCALL;
  return PresentChecked(sourceRect, destRect, destWindowOverride);
}

// Deletes a texture of the chain, which the device's framebuffers may hold.
void SwapChain::DropTexture(GLuint texture) {
  // GL may hand out a deleted name again, so the device has to forget it first; otherwise a
  // framebuffer kept for the old texture could be taken for one of the new. This is done even when
  // no context is current.
  device_->ForgetTexture(texture);
  if (device_->contextCurrent()) DeleteTextureStorage(texture);
}

// A texture the back buffer no longer uses, once the window shows another picture.
void SwapChain::RetirePictureTexture() {
  // The replaced texture is kept as the one spare for the next write instead of being freed. If it
  // is still the back buffer's own, only the note of it is cleared. Callers change picture_ after
  // this call, since it is tested here.
  if (picture_ == Picture::BackBufferTexture && pictureTexture_ != image_.glTexture) {
    DropTexture(spareTexture_);
    spareTexture_ = pictureTexture_;
  }
  pictureTexture_ = 0;
}

// Must run before anything writes to the back buffer; `whole` promises that every pixel will be
// written. It acts only while the window shows the very texture in use. With A shown, the first
// write moves to a new texture B; presenting B makes A the spare, and the write after that takes A
// again, so two textures alternate.
void SwapChain::BeforeBackBufferWrite(bool whole) {
  if (picture_ != Picture::BackBufferTexture || pictureTexture_ != image_.glTexture) return;
  device_->MakeCurrent();
  // pictureTexture_ holds this name too, so the texture is not lost when image_ gets another.
  GLuint old = image_.glTexture;
  if (spareTexture_) {
    image_.glTexture = spareTexture_;
    spareTexture_ = 0;
  } else {
    CreateTextureStorage(GL_TEXTURE_2D, &image_, 1);
  }
  if (!whole) {
    // The part not written keeps the picture (the swap effect copies).
    device_->pipeline()->gl().Enable(GLState::kScissor, false);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device_->readFbo());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, old, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, device_->drawFbo());
    Device::AttachImage(GL_DRAW_FRAMEBUFFER, image_);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    GLint w = static_cast<GLint>(image_.width), h = static_cast<GLint>(image_.height);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Detached so that the shared framebuffers do not keep hold of either texture.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    device_->InvalidateGLState();
  }
  // The render target now has another texture name, so framebuffers have to be set up again, even
  // if nothing was copied.
  device_->MarkFramebufferDirty();
}

// Leaves in windowTexture_ what the window shows, top row first, at the given size. A shown back
// buffer texture is scaled in; an existing copy of the right size stays as it is; otherwise the
// result is black. The read framebuffer may end up with nothing attached, and the caller has to
// invalidate the tracked GL state.
void SwapChain::MakeWindowCopy(int width, int height) {
  bool fresh = !windowTexture_ || width != windowWidth_ || height != windowHeight_;
  if (fresh) {
    DropTexture(windowTexture_);
    glGenTextures(1, &windowTexture_);
    // A unit set aside for such work, so the bindings of the texture stages are not disturbed.
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
    glBindTexture(GL_TEXTURE_2D, windowTexture_);
    // Only level 0 exists; without this limit the default mipmap filter would treat the texture as
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    windowWidth_ = width;
    windowHeight_ = height;
  }
  if (!windowFbo_) glGenFramebuffers(1, &windowFbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, windowFbo_);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, windowTexture_, 0);
  device_->pipeline()->gl().Enable(GLState::kScissor, false);
  if (picture_ == Picture::BackBufferTexture) {
    const RECT& r = pictureSource_;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device_->readFbo());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pictureTexture_, 0);
    bool same = r.right - r.left == width && r.bottom - r.top == height;
    glBlitFramebuffer(r.left, r.top, r.right, r.bottom, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                      same ? GL_NEAREST : GL_LINEAR);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    // Only after the blit, since the texture becomes the spare and may be overwritten from then
    // on.
    RetirePictureTexture();
  } else if (picture_ == Picture::None || fresh) {
    // A clear obeys the colour masks, so a mask left by the program would keep part of the old
    // content.
    for (GLuint i = 0; i < kMaxRenderTargets; ++i) device_->pipeline()->gl().ColorMask(i, true, true, true, true);
    const float black[4] = {0, 0, 0, 1};
    device_->pipeline()->gl().ClearColor(black);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  picture_ = Picture::WindowCopy;
}

// Validates, waits for the display's pace, blits and swaps. A window without area still gives
// D3D_OK, but nothing is drawn, counted or passed to the present hook.
HRESULT SwapChain::PresentChecked(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride) {
  Device* d = device_;
  RecordCall("Present", sourceRect, destRect, destWindowOverride);
  if (d->lossState() != Device::LossState::Ok) return D3DERR_DEVICELOST;
  // Source and destination rectangles are allowed with the copy swap effect only.
  if (parameters_.SwapEffect != D3DSWAPEFFECT_COPY && (sourceRect || destRect)) return D3DERR_INVALIDCALL;
  SDL_Window* own = ResolveD3D9Window(window_);
  SDL_Window* target = destWindowOverride ? ResolveD3D9Window(destWindowOverride) : own;
  if (!target) return D3DERR_INVALIDCALL;
  RECT src = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(image_.width), static_cast<LONG>(image_.height)};
  if (src.left < 0 || src.top < 0 || src.left >= src.right || src.top >= src.bottom ||
      src.right > static_cast<LONG>(image_.width) || src.bottom > static_cast<LONG>(image_.height)) {
    return D3DERR_INVALIDCALL;
  }
  // A repaint answers the display server's expose events, at moments of the
  // server's choosing: on a simulated clock it is shown at once, so that what
  // the server does never moves the program's time.
  const bool repaint = win::InsidePaint() && kernel::IsClockSimulated();
  if (parameters_.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE && !repaint)
    vblank::PacePresentation(&lastShown_);
  d->MakeCurrent();
  // The context has to be bound to the window being drawn; it goes back to the device's window at
  // the end.
  if (target != d->window()) SDL_GL_MakeCurrent(target, d->context());
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(target, &width, &height);
  // With rasterisation skipped and nobody taking the picture, the window
  // keeps its last one: the copy and the swap are a software rasteriser's
  // dearest work of a frame.
  if (width > 0 && height > 0 && SkipRaster() && !win::PresentCaptureOn()) {
    CountPresent();
  } else if (width > 0 && height > 0) {
    RECT dst = destRect ? *destRect : RECT{0, 0, width, height};
    // Equal sizes copy pixel for pixel; only a scaled picture is filtered.
    GLenum filter = (dst.right - dst.left == src.right - src.left && dst.bottom - dst.top == src.bottom - src.top)
                        ? GL_NEAREST
                        : GL_LINEAR;
    bool whole = dst.left <= 0 && dst.top <= 0 && dst.right >= width && dst.bottom >= height;
    // The scissor test would clip the blits too.
    d->pipeline()->gl().Enable(GLState::kScissor, false);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d->readFbo());
    Device::AttachImage(GL_READ_FRAMEBUFFER, image_);
    // After a swap the content of the window's GL back buffer is undefined, so a partial present
    // cannot rely on the rest still being there. The whole picture is kept in a texture and
    // redrawn each time.
    if (target == own && !whole) {
      // Into the kept window picture (top row first), then all of it upright
      // into the window.
      MakeWindowCopy(width, height);
      // MakeWindowCopy may have bound and emptied the read framebuffer, so the back buffer is
      // attached again.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, d->readFbo());
      Device::AttachImage(GL_READ_FRAMEBUFFER, image_);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, windowFbo_);
      glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, dst.top, dst.right, dst.bottom,
                        GL_COLOR_BUFFER_BIT, filter);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, windowFbo_);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glBlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
      // One blit that turns the picture upright as it copies.
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      // GL counts window rows from the bottom, so the destination runs downwards: in a window 600
      // high, top 100 and bottom 300 become y 500 to 300.
      glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, height - dst.top, dst.right,
                        height - dst.bottom, GL_COLOR_BUFFER_BIT, filter);
      // A present to another window does not change what this chain's own window shows.
      if (target == own) {
        // The window now shows the back buffer's texture.
        if (picture_ == Picture::BackBufferTexture && pictureTexture_ != image_.glTexture) RetirePictureTexture();
        picture_ = Picture::BackBufferTexture;
        pictureTexture_ = image_.glTexture;
        pictureSource_ = src;
      }
    }
    // Taken before the swap, after which the drawn content is no longer defined.
    win::CaptureDrawable(width, height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d->readFbo());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    SDL_GL_SwapWindow(target);
    CountPresent();
  }
  if (target != d->window()) SDL_GL_MakeCurrent(d->window(), d->context());
  d->InvalidateGLState();
  CountFrameGLCalls();
  // Called last, with the device's window current again; it also runs when rasterisation was
  // skipped.
  if (width > 0 && height > 0) CallPresentHook(destWindowOverride ? destWindowOverride : window_);
  return D3D_OK;
}

// Reads back what the window shows. The destination has to be an A8R8G8B8 surface in system memory
// of exactly the window's drawable size, and something must have been presented before.
HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* destSurface) {
  if (!OnDeviceThread("IDirect3DSwapChain9::GetFrontBufferData")) return D3DERR_INVALIDCALL;
  Surface* dest = AsSurface(destSurface);
  int width = 0, height = 0;
  SDL_Window* own = ResolveD3D9Window(window_);
  if (!own) return D3DERR_INVALIDCALL;
  SDL_GL_GetDrawableSize(own, &width, &height);
  if (!dest || dest->image().pool != D3DPOOL_SYSTEMMEM || dest->image().info->format != D3DFMT_A8R8G8B8 ||
      picture_ == Picture::None || dest->image().width != static_cast<UINT>(width) ||
      dest->image().height != static_cast<UINT>(height)) {
    return D3DERR_INVALIDCALL;
  }
  device_->MakeCurrent();
  MakeWindowCopy(width, height);
  device_->InvalidateGLState();
  Image window;
  // A temporary description of the window copy, so that ReadLevel can read it like any other
  // image.
  InitImage(window, FindFormat(D3DFMT_A8R8G8B8), static_cast<UINT>(windowWidth_), static_cast<UINT>(windowHeight_), 1,
            D3DPOOL_DEFAULT, 0);
  window.glTexture = windowTexture_;
  ReadLevel(window, dest->image().cpu.data());
  // Alpha is the fourth byte of each pixel (offsets 3, 7, 11 and so on); it is set to opaque, as a
  // picture on screen has no transparency.
  for (size_t i = 3; i < dest->image().cpu.size(); i += 4) dest->image().cpu[i] = 0xFF;
  return D3D_OK;
}

// Every index below BackBufferCount yields the same surface, with a reference added for the
// caller; the result is null on a bad index or type.
HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) {
  if (!OnDeviceThread("IDirect3DSwapChain9::GetBackBuffer")) return D3DERR_INVALIDCALL;
  if (!backBuffer) return D3DERR_INVALIDCALL;
  *backBuffer = nullptr;
  if (index >= parameters_.BackBufferCount || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
  *backBuffer = backBuffer_;
  backBuffer_->AddRefTarget();
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* status) {
  if (!OnDeviceThread("IDirect3DSwapChain9::GetRasterStatus")) return D3DERR_INVALIDCALL;
  if (!status) return D3DERR_INVALIDCALL;
  // One reading of the clock serves both answers, so the blank flag and the scan line belong to
  // the same moment.
  int64_t now = vblank::Now();
  status->InVBlank = vblank::InBlank(now) ? TRUE : FALSE;
  status->ScanLine = vblank::ScanLine(now, DesktopMode().Height);
  return D3D_OK;
}

// A windowed chain reports the desktop's mode, a full-screen one its own parameters; a refresh
// rate of 0 there means none was chosen, so the rate of the vblank clock is given.
HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode) {
  if (!OnDeviceThread("IDirect3DSwapChain9::GetDisplayMode")) return D3DERR_INVALIDCALL;
  if (!mode) return D3DERR_INVALIDCALL;
  if (parameters_.Windowed) {
    *mode = DesktopMode();
    return D3D_OK;
  }
  D3DFORMAT format = DisplayFormatOf(parameters_.BackBufferFormat);
  UINT rate = parameters_.FullScreen_RefreshRateInHz ? parameters_.FullScreen_RefreshRateInHz
                                                     : static_cast<UINT>(vblank::RefreshRateHz());
  *mode = {parameters_.BackBufferWidth, parameters_.BackBufferHeight, rate, format};
  return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* parameters) {
  if (!OnDeviceThread("IDirect3DSwapChain9::GetPresentParameters")) return D3DERR_INVALIDCALL;
  if (!parameters) return D3DERR_INVALIDCALL;
  *parameters = parameters_;
  return D3D_OK;
}

}  // namespace d3d
}  // namespace plat
