// Where each glyph of a number or a time goes, apart from the drawing, so
// that the records code links without the engine (zt_game_records).
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"

namespace game {

namespace {

constexpr int kThousandsSymbol = 4, kSeparatorSymbol = 0, kDashSymbol = 2;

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

}  // namespace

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

}  // namespace game
