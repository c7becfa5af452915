// The vertical-blank clock shared by DirectDraw's wait and the Direct3D
// device's presentation: vertical blanks begin at whole multiples of the
// refresh period on the kernel's monotonic clock (the manual-clock knob moves
// it), counted from the clock's zero. Each blank lasts a twentieth of the
// period.
#pragma once

#include <cstdint>

namespace plat::vblank {

// Refresh period in nanoseconds: from the rate set by the knob, else the
// desktop's display mode, else 60 Hz.
int64_t PeriodNanoseconds();
int RefreshRateHz();
// The kernel clock in nanoseconds.
int64_t Now();
// Index of the last vertical blank that began at or before the time.
int64_t IndexAt(int64_t time);
// Sleeps until the next vertical blank begins; returns its index.
int64_t WaitForNextBegin();
// Sleeps until the current vertical blank ends, or the next one when none
// is under way.
void WaitForEnd();
// Whether the time lies inside a vertical blank, and the scan line there
// (0 inside the blank, else the line reached of `lines`).
bool InBlank(int64_t time);
uint32_t ScanLine(int64_t time, uint32_t lines);
// Index of the blank the last wait returned at (-1 before any wait).
int64_t LastWaitedIndex();
// Total waits that slept until a blank, for tests.
uint64_t WaitCount();

// Paces presentation at one frame per vertical blank: blocks until the next
// blank only when a frame was already shown in the current blank period and
// no vertical-blank wait began this period (so a caller that waits for the
// blank itself is never blocked a second time). `lastShown` is the caller's
// record of the period of its last frame.
void PacePresentation(int64_t* lastShown);

}  // namespace plat::vblank

namespace plat::knobs {
// Refresh rate of the vertical-blank clock in Hz; 0 goes back to the
// display's rate.
void SetRefreshRate(int hz);
}  // namespace plat::knobs
