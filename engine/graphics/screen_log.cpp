// The on-screen log drawn with its own edged font.
#include "engine/graphics/screen_log.h"

#include <algorithm>
#include <cstring>

#include "engine/base/log.h"
#include "engine/device/graphics_system.h"
#include "engine/device/present.h"
#include "engine/graphics/font_system.h"
#include "engine/window/window_state.h"

namespace zt {

// Sets up, draws and tears down the on-screen log through one shared g_screenLog record. Setup is
// lazy: font creation and drawing both run it when the setUp flag is clear, and give up with 0 if
// it fails. The fontNeeded flag then governs the font, so a draw that follows a deletion makes a
// new one first.
int InitScreenLog() {
  if (!GetDirectDrawObject() || !WindowCore().run.mainWindow) return -1;
  ScreenLogState& s = g_screenLog;
  if (s.setUp) return 0;
  // Set before CreateScreenLogFont runs, which would otherwise call back into this function.
  s.setUp = 1;
  s.fontSize = 16;
  s.font = -1;
  s.fontNeeded = 1;
  CreateScreenLogFont();
  s.shown = 0;
  std::memset(s.lines, 0, sizeof s.lines);
  return 0;
}

int CreateScreenLogFont() {
  ScreenLogState& s = g_screenLog;
  if (!s.setUp && InitScreenLog() < 0) return 0;
  if (!s.fontNeeded) return 0;
  FontCacheOptions options{};
  GetFontCacheOptions(&options);
  s.font = CreateFontToHandleWithParams(&options, nullptr, s.fontSize, 4, kFontTypeEdge, kFontDefault, kFontDefault, 0,
                                        kFontNewHandle, 0);
  s.fontNeeded = 0;
  // Deleting the font (a font reset, say) asks for it again.
  SetFontDeleteNotify(s.font, &s.fontNeeded);
  return 0;
}

int DrawScreenLog() {
  ScreenLogState& s = g_screenLog;
  if (!s.setUp && InitScreenLog() < 0) return 0;
  if (s.fontNeeded) CreateScreenLogFont();
  int width = 0, height = 0;
  GetDeviceScreenSize(&width, &height);
  // Rows are 16 pixels apart, the font size, so a screen 480 pixels high has room for 30 lines.
  const int lines = std::min(height / 16, kScreenLogLines);
  const uint32_t white = PackScreenColor(255, 255, 255), black = PackScreenColor(0, 0, 0);
  for (int i = 0; i < lines; ++i) {
    char line[sizeof s.lines[0] + 1];
    std::memcpy(line, s.lines[i], sizeof s.lines[i]);
    line[sizeof s.lines[i]] = '\0';  // a full line has no terminator of its own
    DrawFontString(0, 16 * i, line, white, s.font, black, 0);
  }
  return 0;
}

void TerminateScreenLog() {
  ScreenLogState& s = g_screenLog;
  if (!s.setUp) return;
  if (s.font >= 0) DeleteFontHandle(s.font);
  // With these three values a later draw sets the log up from scratch.
  s.fontNeeded = 1;
  s.font = -1;
  s.setUp = 0;
}

}  // namespace zt
