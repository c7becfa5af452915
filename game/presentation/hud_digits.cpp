#include "game/presentation/hud_digits.h"

#include <initializer_list>

#include "engine/ZtLib.h"

namespace game {

TimeParts g_TimeParts;
DigitImages g_DigitImages;

namespace {

constexpr int kDigitWidth = 48, kDigitHeight = 72;
constexpr double kDigitStep = 34.28571486959653;
constexpr int kThousandsSymbol = 4, kSeparatorSymbol = 0, kDashSymbol = 2;

void DrawGlyph(int x, int y, double scale, int graph) { zt::DrawGraphRotated(x, y, scale, 0.0, graph, 1, 0); }

void LoadStrip(const char* file, int count, int* handles) {
  if (zt::LoadGraphFileDivided(file, count, count, 1, kDigitWidth, kDigitHeight, handles, 1) != 0)
    for (int i = 0; i < count; ++i) handles[i] = -1;
}

// Writes count digits of value right to left from x, step pixels apart; the
// x of the next glyph comes back.
int DrawDigits(int x, int y, int step, double scale, int value, int count, bool dashes) {
  for (int i = 0; i < count; ++i) {
    int graph = dashes ? g_DigitImages.symbols[kDashSymbol] : g_DigitImages.setA[DigitIndex(value)];
    DrawGlyph(x, y, scale, graph);
    value /= 10;
    x -= step;
  }
  return x;
}

}  // namespace

int LoadDigitImages() {
  LoadStrip("GameData\\Graph\\Race\\Num1.png", 10, g_DigitImages.setA);
  LoadStrip("GameData\\Graph\\Race\\Num1.png", 10, g_DigitImages.set1);
  LoadStrip("GameData\\Graph\\Race\\Num2.png", 10, g_DigitImages.set2);
  LoadStrip("GameData\\Graph\\Race\\Num3.png", 10, g_DigitImages.set3);
  LoadStrip("GameData\\Graph\\Race\\Num_Symbol1.png", 5, g_DigitImages.symbols);
  return 0;
}

int DeleteHudImages() {
  for (int* set : {g_DigitImages.setA, g_DigitImages.set1, g_DigitImages.set2, g_DigitImages.set3})
    for (int i = 0; i < 10; ++i) zt::DeleteGraphHandle(set[i]);
  for (int h : g_DigitImages.symbols) zt::DeleteGraphHandle(h);
  return 0;
}

void SplitMilliseconds(int milliseconds) {
  int m = milliseconds / 60000;
  g_TimeParts.hours = m / 60;
  g_TimeParts.minutes = m % 60;
  g_TimeParts.seconds = (milliseconds - 60000 * m) / 1000;
  g_TimeParts.milliseconds = milliseconds % 1000;
}

int DigitIndex(int value) {
  int d = value % 10;
  return d < 0 ? -d : d;
}

void DrawNumber(int slots, int value, int x, int y) {
  if (value < 0) value = 0;
  int digits = 1;
  for (int v = value; v >= 10; v /= 10) ++digits;
  int p = (digits - 1) + (digits - 1) / 3;
  int gx = static_cast<int>(x + (slots >= 1 ? slots : p) * kDigitStep);
  for (int pos = 0; pos <= p; ++pos) {
    bool separator = (pos + 1) % 4 == 0;
    int graph = separator ? g_DigitImages.symbols[kThousandsSymbol] : g_DigitImages.setA[DigitIndex(value)];
    if (!separator) value /= 10;
    DrawGlyph(gx, y, 0.8, graph);
    gx = static_cast<int>(gx - kDigitStep);
  }
}

void DrawNumberInSet(int slots, int value, int x, int y, int set) {
  if (value < 0) value = 0;
  int digits = 1;
  for (int v = value; v >= 10; v /= 10) ++digits;
  int gx = static_cast<int>(x + (slots >= 1 ? slots : digits - 1) * kDigitStep);
  const int* strip = set == 1 ? g_DigitImages.set1 : set == 2 ? g_DigitImages.set2 : nullptr;
  for (int pos = 0; pos < digits; ++pos) {
    if (strip) DrawGlyph(gx, y, 0.8, strip[DigitIndex(value)]);
    value /= 10;
    gx = static_cast<int>(gx - kDigitStep);
  }
}

void DrawTime(int size, int milliseconds, int y, int x, int minutes, int seconds, int style, int hours) {
  double d = size == 1 ? 2.0 : 1.4;
  double scale = size == 1 ? 0.5 : 0.8;
  int step = static_cast<int>(kDigitWidth / d);
  int gx = static_cast<int>(kDigitWidth / d * (style == 0 ? 8 : 9) + x);
  bool dashes = style == 4;
  zt::SetBrightnessRGB(255, 255, 255);
  gx = DrawDigits(gx, y, step, scale, milliseconds, 3, dashes);
  DrawGlyph(gx, y, scale, g_DigitImages.symbols[kSeparatorSymbol]);
  gx = DrawDigits(gx - step, y, step, scale, seconds, 2, dashes);
  DrawGlyph(gx, y, scale, g_DigitImages.symbols[kSeparatorSymbol]);
  gx = DrawDigits(gx - step, y, step, scale, minutes, 2, dashes);
  if (hours >= 1) {
    DrawGlyph(gx, y, scale, g_DigitImages.symbols[kSeparatorSymbol]);
    gx = DrawDigits(gx - step, y, step, scale, hours, 2, dashes);
  }
  if (style >= 1 && style <= 3) DrawGlyph(gx, y, scale, g_DigitImages.symbols[style]);
  zt::SetBrightnessRGB(255, 255, 255);
}

}  // namespace game
