#include "game/presentation/hud_digits.h"

#include <initializer_list>

#include "engine/ZtLib.h"

#include "game/presentation/presentation_core.h"

namespace game {

namespace {

constexpr int kDigitWidth = 48, kDigitHeight = 72;
constexpr double kDigitStep = 34.28571486959653;
constexpr int kThousandsSymbol = 4, kSeparatorSymbol = 0, kDashSymbol = 2;

void DrawGlyph(int x, int y, double scale, int graph) { zt::DrawGraphRotated(x, y, scale, 0.0, graph, 1, 0); }

void LoadStrip(const char* file, int count, int* handles) {
  if (zt::LoadGraphFileDivided(file, count, count, 1, kDigitWidth, kDigitHeight, handles, 1) != 0)
    for (int i = 0; i < count; ++i) handles[i] = -1;
}

// Appends count digits of value right to left from x, step pixels apart;
// the x of the next glyph comes back.
int AddDigits(Glyph* out, int* n, int x, int step, int value, int count, bool dashes) {
  for (int i = 0; i < count; ++i) {
    out[(*n)++] = dashes ? Glyph{x, GlyphStrip::kSymbol, kDashSymbol} : Glyph{x, GlyphStrip::kDigit, DigitIndex(value)};
    value /= 10;
    x -= step;
  }
  return x;
}

int GraphOf(const Glyph& g) {
  return g.strip == GlyphStrip::kSymbol ? PresentationCore().digitImages.symbols[g.piece]
                                        : PresentationCore().digitImages.setA[g.piece];
}

}  // namespace

int LoadDigitImages() {
  LoadStrip("GameData\\Graph\\Race\\Num1.png", 10, PresentationCore().digitImages.setA);
  LoadStrip("GameData\\Graph\\Race\\Num1.png", 10, PresentationCore().digitImages.set1);
  LoadStrip("GameData\\Graph\\Race\\Num2.png", 10, PresentationCore().digitImages.set2);
  LoadStrip("GameData\\Graph\\Race\\Num3.png", 10, PresentationCore().digitImages.set3);
  LoadStrip("GameData\\Graph\\Race\\Num_Symbol1.png", 5, PresentationCore().digitImages.symbols);
  return 0;
}

int DeleteHudImages() {
  for (int* set : {PresentationCore().digitImages.setA, PresentationCore().digitImages.set1,
                   PresentationCore().digitImages.set2, PresentationCore().digitImages.set3})
    for (int i = 0; i < 10; ++i) zt::DeleteGraphHandle(set[i]);
  for (int h : PresentationCore().digitImages.symbols) zt::DeleteGraphHandle(h);
  return 0;
}

void SplitMilliseconds(int milliseconds) {
  int m = milliseconds / 60000;
  PresentationCore().timeParts.hours = m / 60;
  PresentationCore().timeParts.minutes = m % 60;
  PresentationCore().timeParts.seconds = (milliseconds - 60000 * m) / 1000;
  PresentationCore().timeParts.milliseconds = milliseconds % 1000;
}

int DigitIndex(int value) {
  int d = value % 10;
  return d < 0 ? -d : d;
}

int LayoutNumber(int slots, int value, int x, Glyph out[kMaxNumberGlyphs]) {
  if (value < 0) value = 0;
  int digits = 1;
  for (int v = value; v >= 10; v /= 10) ++digits;
  int p = (digits - 1) + (digits - 1) / 3;
  // The place moves in fractions and is cut for each glyph, so the leftmost
  // glyph of a slots-0 number lands on x itself.
  double gx = x + (slots >= 1 ? slots : p) * kDigitStep;
  for (int pos = 0; pos <= p; ++pos) {
    if ((pos + 1) % 4 == 0) {
      out[pos] = Glyph{static_cast<int>(gx), GlyphStrip::kSymbol, kThousandsSymbol};
    } else {
      out[pos] = Glyph{static_cast<int>(gx), GlyphStrip::kDigit, DigitIndex(value)};
      value /= 10;
    }
    gx -= kDigitStep;
  }
  return p + 1;
}

void DrawNumber(int slots, int value, int x, int y) {
  Glyph glyphs[kMaxNumberGlyphs];
  int n = LayoutNumber(slots, value, x, glyphs);
  for (int i = 0; i < n; ++i) DrawGlyph(glyphs[i].x, y, 0.8, GraphOf(glyphs[i]));
}

void DrawNumberInSet(int slots, int value, int x, int y, int set) {
  if (value < 0) value = 0;
  int digits = 1;
  for (int v = value; v >= 10; v /= 10) ++digits;
  double gx = x + (slots >= 1 ? slots : digits - 1) * kDigitStep;
  const int* strip = set == 1   ? PresentationCore().digitImages.set1
                     : set == 2 ? PresentationCore().digitImages.set2
                                : nullptr;
  for (int pos = 0; pos < digits; ++pos) {
    if (strip) DrawGlyph(static_cast<int>(gx), y, 0.8, strip[DigitIndex(value)]);
    value /= 10;
    gx -= kDigitStep;
  }
}

int LayoutTime(int size, int milliseconds, int x, int minutes, int seconds, int style, int hours,
               Glyph out[kMaxTimeGlyphs]) {
  double d = size == 1 ? 2.0 : 1.4;
  int step = static_cast<int>(kDigitWidth / d);
  int gx = static_cast<int>(kDigitWidth / d * (style == 0 ? 8 : 9) + x);
  bool dashes = style == 4;
  int n = 0;
  gx = AddDigits(out, &n, gx, step, milliseconds, 3, dashes);
  out[n++] = Glyph{gx, GlyphStrip::kSymbol, kSeparatorSymbol};
  gx = AddDigits(out, &n, gx - step, step, seconds, 2, dashes);
  out[n++] = Glyph{gx, GlyphStrip::kSymbol, kSeparatorSymbol};
  gx = AddDigits(out, &n, gx - step, step, minutes, 2, dashes);
  if (hours >= 1) {
    out[n++] = Glyph{gx, GlyphStrip::kSymbol, kSeparatorSymbol};
    gx = AddDigits(out, &n, gx - step, step, hours, 2, dashes);
  }
  if (style >= 1 && style <= 3) out[n++] = Glyph{gx, GlyphStrip::kSymbol, style};
  return n;
}

void DrawTime(int size, int milliseconds, int y, int x, int minutes, int seconds, int style, int hours) {
  Glyph glyphs[kMaxTimeGlyphs];
  int n = LayoutTime(size, milliseconds, x, minutes, seconds, style, hours, glyphs);
  double scale = size == 1 ? 0.5 : 0.8;
  zt::SetBrightnessRGB(255, 255, 255);
  for (int i = 0; i < n; ++i) DrawGlyph(glyphs[i].x, y, scale, GraphOf(glyphs[i]));
  zt::SetBrightnessRGB(255, 255, 255);
}

}  // namespace game
