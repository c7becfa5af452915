/*
 * Keeps, for each window, a texture holding the picture it shows, and draws client pixels into it
 * through a private OpenGL context. PresentPixels finds the SDL window, makes that context
 * current, uploads or scales the rows into the kept picture, flips the whole of it onto the back
 * buffer, captures it if asked and swaps. DestroyPresenter undoes this and must run while the SDL
 * window still exists. The capture is shared by all windows, holds only the latest picture and has
 * its own lock, so readers never wait on a blit.
 */
#include "platform/window/presenter.h"

#include <epoxy/gl.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/window/internal.h"
#include "platform/window/knobs.h"

namespace plat::win {

namespace {

// The OpenGL names here belong to `context` and mean something only while it is current. A zero
// texture name means not made yet, so `source` stays 0 until a scaled blit needs it.
struct Presenter {
  SDL_Window* sdl = nullptr;
  SDL_GLContext context = nullptr;
  GLuint picture = 0, pictureFbo = 0;  // what the window shows, top row first
  GLuint source = 0, sourceFbo = 0;    // the rows of a scaled blit
  // Size of `picture` only; `source` is given a new size on each use.
  int width = 0, height = 0;
};

// The capture knob's last picture.
struct Capture {
  std::mutex mutex;  // guards all but `on`
  // Atomic so that a present with the knob off costs one load and no lock.
  std::atomic<bool> on{false};
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// The presenters' state, a record of its own beside the family's: it holds
// OpenGL objects, which the rest of the family never sees, under a lock of
// its own (taken under the family's lock, never the other way).
struct PresenterRecord {
  std::mutex mutex;                      // guards `presenters`
  std::map<HWND, Presenter> presenters;  // by window
  Capture capture;
};

// Never destroyed, as the family's state.
PresenterRecord& PresenterState() {
  static auto* state = new PresenterRecord();
  return *state;
}

// The caller must hold PresenterState().mutex for as long as it uses the map or a reference into
// it.
std::map<HWND, Presenter>& Presenters() { return PresenterState().presenters; }
Capture& TheCapture() { return PresenterState().capture; }

// Makes the presenter's context current on its window, creating it on first use.
bool MakePresenterCurrent(Presenter& p) {
  if (p.context) return SDL_GL_MakeCurrent(p.sdl, p.context) == 0;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // No sharing: texture and framebuffer names stay private to this context, even when another one
  // is current at creation.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  p.context = SDL_GL_CreateContext(p.sdl);
  // `context` stays null on failure, so the next present tries again.
  if (!p.context) return false;
  // The swap does not wait for the vertical blank, so a blit does not hold up its thread.
  SDL_GL_SetSwapInterval(0);
  glGenFramebuffers(1, &p.pictureFbo);
  glGenFramebuffers(1, &p.sourceFbo);
  return true;
}

void MakeTexture(GLuint* texture, int width, int height) {
  if (!*texture) glGenTextures(1, texture);
  glBindTexture(GL_TEXTURE_2D, *texture);
  // Only level 0 is ever filled, so the texture must not expect further mipmap levels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
}

// The kept picture at the drawable's size; a new one starts black.
void EnsurePicture(Presenter& p, int width, int height) {
  // Same size keeps the contents, which partial blits rely on; a resize reallocates the same
  // texture name and loses the old picture.
  if (p.picture && p.width == width && p.height == height) return;
  MakeTexture(&p.picture, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, p.pictureFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.picture, 0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  p.width = width;
  p.height = height;
}

void Upload(GLuint texture, int x, int y, const void* pixels, int width, int height, int pitchBytes) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // OpenGL counts the row length in pixels, not bytes: a pitch of 2560 bytes gives 640, even if
  // only 600 pixels of each row are used.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, pitchBytes / 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

}  // namespace

bool PresentCaptureOn() { return TheCapture().on.load(); }

void StorePresentCapture(int width, int height, std::vector<uint32_t> pixels) {
  Capture& c = TheCapture();
  // PresentPixels gets here with the presenters' mutex held, so that mutex must not be taken while
  // holding this one.
  std::lock_guard lock(c.mutex);
  c.width = width;
  c.height = height;
  c.pixels = std::move(pixels);
}

void CaptureDrawable(int width, int height) {
  if (!PresentCaptureOn()) return;
  std::vector<uint32_t> rows(static_cast<size_t>(width) * height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
  // OpenGL reads bottom row first.
  std::vector<uint32_t> picture(rows.size());
  for (int y = 0; y < height; ++y) {
    const uint32_t* from = &rows[static_cast<size_t>(height - 1 - y) * width];
    uint32_t* to = &picture[static_cast<size_t>(y) * width];
    // The top byte is unused in window pictures, so it is forced opaque: 0x00123456 becomes
    // 0xFF123456.
    for (int x = 0; x < width; ++x) to[x] = from[x] | 0xFF000000u;
  }
  StorePresentCapture(width, height, std::move(picture));
}

bool PresentPixels(HWND window, const RECT& dest, const void* pixels, int width, int height, int pitchBytes) {
  if (width <= 0 || height <= 0 || dest.right <= dest.left || dest.bottom <= dest.top) return false;
  SDL_Window* sdl = nullptr;
  {
    // The family's lock is released before the presenters' lock is taken, so the two are not held
    // together here.
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    Window* w = FindWindowRecord(window);
    if (w) sdl = w->sdl;
  }
  if (!sdl) return false;
  std::lock_guard lock(PresenterState().mutex);
  Presenter& p = Presenters()[window];
  p.sdl = sdl;
  // The calling thread may have a context of its own current; it is put back on each way out
  // below.
  SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
  if (!MakePresenterCurrent(p)) {
    SDL_GL_MakeCurrent(previousWindow, previousContext);
    return false;
  }
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(sdl, &dw, &dh);
  if (dw > 0 && dh > 0) {
    // Scissoring would clip the clear in EnsurePicture and both blits.
    glDisable(GL_SCISSOR_TEST);
    glActiveTexture(GL_TEXTURE0);
    EnsurePicture(p, dw, dh);
    int destWidth = dest.right - dest.left, destHeight = dest.bottom - dest.top;
    // A 320x240 picture for a 640x480 rectangle is scaled, and so is one that starts at left -10:
    // glTexSubImage2D rejects a region outside the texture, while a blit clips it.
    if (destWidth == width && destHeight == height && dest.left >= 0 && dest.top >= 0 && dest.right <= dw &&
        dest.bottom <= dh) {
      // Unscaled and inside: the rows go straight into the kept picture.
      Upload(p.picture, dest.left, dest.top, pixels, width, height, pitchBytes);
    } else {
      MakeTexture(&p.source, width, height);
      Upload(p.source, 0, 0, pixels, width, height, pitchBytes);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, p.sourceFbo);
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.source, 0);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.pictureFbo);
      glBlitFramebuffer(0, 0, width, height, dest.left, dest.top, dest.right, dest.bottom, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    }
    // The whole picture, turned upright, into the window.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.pictureFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The destination's vertical edges are swapped: row 0 of the picture, its top, lands at height
    // dh, the top of the window in OpenGL's bottom-up coordinates.
    glBlitFramebuffer(0, 0, dw, dh, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Must come before the swap, after which the back buffer's contents are undefined.
    CaptureDrawable(dw, dh);
    SDL_GL_SwapWindow(sdl);
  }
  // A drawable without area also ends here: nothing is drawn, yet the result is true.
  SDL_GL_MakeCurrent(previousWindow, previousContext);
  return true;
}

void DestroyPresenter(HWND window) {
  std::lock_guard lock(PresenterState().mutex);
  auto it = Presenters().find(window);
  if (it == Presenters().end()) return;
  Presenter& p = it->second;
  if (p.context) {
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
    if (SDL_GL_MakeCurrent(p.sdl, p.context) == 0) {
      GLuint textures[2] = {p.picture, p.source};
      // Deleting name 0 is ignored, so a texture that was never made needs no check.
      glDeleteTextures(2, textures);
      GLuint fbos[2] = {p.pictureFbo, p.sourceFbo};
      glDeleteFramebuffers(2, fbos);
    }
    bool wasCurrent = previousContext == p.context;
    // If the caller's current context is the one about to be deleted, none is left current instead
    // of restoring it.
    SDL_GL_MakeCurrent(wasCurrent ? nullptr : previousWindow, wasCurrent ? nullptr : previousContext);
    SDL_GL_DeleteContext(p.context);
  }
  Presenters().erase(it);
}

}  // namespace plat::win

namespace plat::knobs {

// Switching off keeps the stored picture, which GetPresentCapture still returns.
void SetPresentCapture(bool on) { win::TheCapture().on.store(on); }

bool GetPresentCapture(int* width, int* height, std::vector<uint32_t>* pixels) {
  win::Capture& c = win::TheCapture();
  std::lock_guard lock(c.mutex);
  // False until a first picture is stored; the outputs are then left untouched. Each output
  // pointer may be null.
  if (c.pixels.empty()) return false;
  if (width) *width = c.width;
  if (height) *height = c.height;
  if (pixels) *pixels = c.pixels;
  return true;
}

}  // namespace plat::knobs
