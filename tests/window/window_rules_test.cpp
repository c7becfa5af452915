// The window code's rules that need no window: frame dragging, the
// characters of key and character messages, the system version text, the
// paint refresh rule and the zoom rates.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/system_state.h"
#include "engine/input/char_input.h"
#include "engine/window/main_window.h"
#include "engine/window/message_loop.h"
#include "engine/window/system_info.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_state.h"

namespace zt {
namespace {

using plat::RECT;

// An 800 x 600 screen, a window frame of 10 x 29 pixels, a large desktop.
constexpr SizingGeometry kGeometry{800, 600, 10, 29, 4000, 3000, 1};

// The expected sizes are for the client area alone, so the frame's 10 and 29 pixels are added
// before the call and taken off again afterwards.
struct SizingCase {
  const char* name;
  plat::WPARAM edge;
  int proposedWidth, proposedHeight;  // client size the drag proposes
  int width, height;                  // client size it gets
  double zoom;
};

TEST(FrameDragging, KeepsTheScreensProportions) {
  // A side drag derives the other dimension, so width 1000 gives 1000 * 600 / 800 = 750. At a
  // corner the larger ratio wins: 900 x 800 compares 1.125 with 1.333, so height decides and width
  // is 1066.67 cut to 1066. The zoom there is exactly 800 / 600, from the deciding side and not
  // from the cut width. The minimum expects 128, although 170 * 600 / 800 is 127.5.
  const SizingCase cases[] = {
      {"right edge to 1000", plat::WMSZ_RIGHT, 1000, 600, 1000, 750, 1.25},
      {"corner to 900 x 800: height decides", plat::WMSZ_BOTTOMRIGHT, 900, 800, 1066, 800, 800.0 / 600.0},
      {"corner to 1000 x 700: width decides", plat::WMSZ_BOTTOMRIGHT, 1000, 700, 1000, 750, 1.25},
      {"right edge to 100: the minimum", plat::WMSZ_RIGHT, 100, 600, 170, 128, 170.0 / 800.0},
      {"bottom edge to 300", plat::WMSZ_BOTTOM, 800, 300, 400, 300, 0.5},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(c.name);
    RECT r{100, 50, 100 + c.proposedWidth + 10, 50 + c.proposedHeight + 29};
    double zx = 1.0, zy = 1.0;
    AdjustSizingRect(c.edge, &r, kGeometry, &zx, &zy);
    EXPECT_EQ(r.right - r.left - 10, c.width);
    EXPECT_EQ(r.bottom - r.top - 29, c.height);
    EXPECT_EQ(r.left, 100);  // right and bottom drags keep the top-left corner
    EXPECT_EQ(r.top, 50);
    EXPECT_DOUBLE_EQ(zx, c.zoom);
    EXPECT_DOUBLE_EQ(zy, c.zoom);
  }
}

TEST(FrameDragging, LeftAndTopDragsMoveTheirOwnEdges) {
  RECT r{100, 50, 1110, 679};  // client 1000 x 600 dragged at the top-left corner
  double zx = 1.0, zy = 1.0;
  AdjustSizingRect(plat::WMSZ_TOPLEFT, &r, kGeometry, &zx, &zy);
  EXPECT_EQ(r.right, 1110);
  EXPECT_EQ(r.bottom, 679);
  EXPECT_EQ(r.left, 1110 - 1000 - 10);
  EXPECT_EQ(r.top, 679 - 750 - 29);
}

TEST(FrameDragging, TheDesktopLimitsTheClientArea) {
  SizingGeometry small = kGeometry;
  small.desktopWidth = 1024;
  small.desktopHeight = 768;
  RECT r{0, 0, 2000, 629};
  double zx = 1.0, zy = 1.0;
  AdjustSizingRect(plat::WMSZ_RIGHT, &r, small, &zx, &zy);
  // The width limit covers the frame too, which leaves a client of 1024 - 10 = 1014. The height
  // follows from that limited width: 760.5, cut to 760.
  EXPECT_EQ(r.right - r.left, 1024);
  EXPECT_EQ(r.bottom - r.top - 29, 1014 * 600 / 800);
}

TEST(FrameDragging, WithoutStretchingTheClientStaysWithinTheZoomedScreen) {
  SizingGeometry fixed = kGeometry;
  fixed.stretch = 0;
  double zx = 1.0, zy = 1.0;
  RECT r{0, 0, 910, 529};  // client 900 x 500
  AdjustSizingRect(plat::WMSZ_RIGHT, &r, fixed, &zx, &zy);
  // With stretch off the proportions are not kept. Width 900 is cut to 800, while height 500 is
  // already within 600 and stays.
  EXPECT_EQ(r.right, 810);
  EXPECT_EQ(r.bottom, 529);
  RECT l{100, 0, 1010, 729};  // client 900 x 700 dragged at the bottom-left corner
  AdjustSizingRect(plat::WMSZ_BOTTOMLEFT, &l, fixed, &zx, &zy);
  // Both dimensions are too large here, and the cut is taken from the dragged left and bottom
  // edges, so right stays at 1010 and top at 0.
  EXPECT_EQ(l.left, 1010 - 810);
  EXPECT_EQ(l.bottom, 629);
  EXPECT_DOUBLE_EQ(zx, 1.0);
}

TEST(CharacterMessages, ControlCharactersAndKeys) {
  EXPECT_EQ(CharacterForCharMessage(10), 13);  // a line feed becomes a carriage return
  EXPECT_EQ(CharacterForCharMessage(2), -1);
  EXPECT_EQ(CharacterForCharMessage(7), -1);
  for (int c : {1, 3, 8, 9, 13, 0x10, 0x16, 0x18, 0x1B, 0x20, 0x41, 0x82, 0xFF})
    EXPECT_EQ(CharacterForCharMessage(c), c);
  // Keys that Windows sends no character message for get a control code here. Delete shares 0x10
  // with the character message of that value, so later code cannot tell them apart.
  EXPECT_EQ(CharacterForKeyDown(plat::VK_DELETE), 0x10);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_LEFT), 0x1D);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_RIGHT), 0x1C);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_UP), 0x1E);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_DOWN), 0x1F);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_HOME), 0x1A);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_END), 0x19);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_PRIOR), 0x17);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_NEXT), 0x15);
  // Letters and Enter give -1 because their character message follows the key message; a value
  // here would enter them twice.
  EXPECT_EQ(CharacterForKeyDown('A'), -1);
  EXPECT_EQ(CharacterForKeyDown(plat::VK_RETURN), -1);
}

// Platform 2 is the NT line and 1 the Windows 95 line, which separates the two 4.0 entries. An
// empty service text still leaves both of its surrounding spaces, and an unlisted version such as
// 6.2 gives plain "Windows" with code 0.
TEST(SystemVersion, TextAndCodeOfEachVersion) {
  struct Case {
    plat::DWORD platform, major, minor, build;
    const char* service;
    const char* text;
    int code;
  } cases[] = {
      {2, 5, 1, 2600, "Service Pack 3", "WindowsXP ( Build 2600 Service Pack 3 )", 0x107},
      {2, 6, 1, 7601, "Service Pack 1", "Windows7 ( Build 7601 Service Pack 1 )", 0x109},
      {2, 6, 0, 6002, "", "WindowsVista ( Build 6002  )", 0x108},
      {2, 5, 0, 2195, "", "Windows2000 ( Build 2195  )", 0x106},
      {2, 4, 0, 1381, "", "Windows4.0 ( Build 1381  )", 0x105},
      {1, 4, 10, 2222, "A ", "Windows98SE ( Build 2222 A  )", 2},
      {1, 4, 0, 950, "C", "Windows95OSR2 ( Build 950 C )", 1},
      {1, 4, 90, 3000, "", "WindowsMe ( Build 3000  )", 3},
      {2, 6, 2, 9200, "", "Windows ( Build 9200  )", 0},
  };
  for (const Case& c : cases) {
    plat::OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwPlatformId = c.platform;
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.dwBuildNumber = c.build;
    std::strcpy(v.szCSDVersion, c.service);
    char text[256];
    EXPECT_EQ(DescribeOsVersion(v, text, sizeof text), c.code) << c.text;
    EXPECT_STREQ(text, c.text);
  }
}

TEST(PaintRefresh, WholeAtOncePartialAtMostEvery64Milliseconds) {
  WindowCore().run = WindowState::Run{};
  RECT client{0, 0, 800, 600};
  EXPECT_EQ(UpdatePaintRefresh(client, client, 1000), 1);
  RECT part{0, 0, 10, 10};
  // The whole refresh at 1000 also started the interval, so this partial one is refused and only
  // marked as pending.
  EXPECT_EQ(UpdatePaintRefresh(part, client, 1000), 0);
  EXPECT_EQ(WindowCore().run.repaintPending, 1);
  EXPECT_EQ(UpdatePaintRefresh(part, client, 1064), 0);
  // More than 64 ms must pass: 1064 is refused and 1065 accepted. The refusal did not restart the
  // interval, but the acceptance does, so 1100 is 35 ms in and 1130 is 65.
  EXPECT_EQ(UpdatePaintRefresh(part, client, 1065), 1);
  EXPECT_EQ(UpdatePaintRefresh(part, client, 1100), 0);
  EXPECT_EQ(UpdatePaintRefresh(part, client, 1130), 1);
  WindowCore().run = WindowState::Run{};
}

TEST(ZoomRates, UnsetOrNegativeReadAsOneAndFullScreenIgnoresThem) {
  // The state is shared by the whole process, so it is copied here and put back at the end. The
  // EXPECT checks do not stop the test, so a failed one still reaches the restore.
  const WindowState saved = WindowCore();
  WindowCore().windowMode = 1;
  double x = 0, y = 0;
  EXPECT_DOUBLE_EQ(GetWindowZoomRate(&x, &y), 1.0);
  EXPECT_DOUBLE_EQ(y, 1.0);
  // A vertical rate of 0 means the same as the horizontal one, so both read 2.0.
  SetWindowZoomRate(2.0, 0);
  GetWindowZoomRate(&x, &y);
  EXPECT_DOUBLE_EQ(x, 2.0);
  EXPECT_DOUBLE_EQ(y, 2.0);
  SetWindowZoomRate(-1.0, 3.0);
  GetWindowZoomRate(&x, &y);
  EXPECT_DOUBLE_EQ(x, 1.0);
  EXPECT_DOUBLE_EQ(y, 3.0);
  // The stored rates are still -1.0 and 3.0, yet mode 0 reports 1.0 for both.
  WindowCore().windowMode = 0;
  EXPECT_DOUBLE_EQ(GetWindowZoomRate(&x, &y), 1.0);
  EXPECT_DOUBLE_EQ(y, 1.0);
  WindowCore() = saved;
}

}  // namespace
}  // namespace zt
