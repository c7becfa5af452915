// Pictures drawn into a window by GDI (SetDIBitsToDevice and StretchDIBits
// on a window's device context): each window gets a presenter, an OpenGL
// context of its own on the SDL window, current only while it blits, and the
// picture the window shows, kept so that a blit to part of the window leaves
// the rest as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window/window.h"

namespace plat::win {

// Shows `width` x `height` pixels (32-bit words, bytes blue, green, red,
// unused; top row first, rows `pitchBytes` apart) in the rectangle `dest` of
// the window's client area, scaled to it (nearest pixel). False for a window
// without a picture (unknown, or no OpenGL).
bool PresentPixels(HWND window, const RECT& dest, const void* pixels, int width, int height, int pitchBytes);
// The window goes: its presenter goes first (its context lives on the SDL window).
void DestroyPresenter(HWND window);

// The copy of each picture shown in a window, for the present-capture knob
// (window blits and Direct3D presents alike).
bool PresentCaptureOn();
void StorePresentCapture(int width, int height, std::vector<uint32_t> pixels);
// Whether this thread is between BeginPaint and EndPaint: a picture shown
// now repaints a window rather than showing a new frame.
bool InsidePaint();
// Reads the back buffer of the current OpenGL context (the picture about to
// be shown) into the capture when the knob is on.
void CaptureDrawable(int width, int height);

}  // namespace plat::win
