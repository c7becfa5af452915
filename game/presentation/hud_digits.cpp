/*
 * Loads the digit strips, frees them, and writes numbers and times as sprites. DrawNumber and
 * DrawTime have a layout function place the glyphs and then draw them from setA and the symbols,
 * while DrawNumberInSet works out its own positions. The handles are shared through
 * PresentationCore(), so LoadDigitImages must have run before anything is drawn.
 */
#include "game/presentation/hud_digits.h"

#include <initializer_list>

#include "engine/ZtLib.h"

#include "game/presentation/presentation_core.h"

namespace game {

namespace {

void DrawGlyph(int x, int y, double scale, int graph) { zt::DrawGraphRotated(x, y, scale, 0.0, graph, 1, 0); }

void LoadStrip(const char* file, int count, int* handles) {
  // A strip that fails to load gets -1 in each of its handles, so none is left with an old or
  // undefined value.
  if (zt::LoadGraphFileDivided(file, count, count, 1, kDigitWidth, kDigitHeight, handles, 1) != 0)
    for (int i = 0; i < count; ++i) handles[i] = -1;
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

// The stored handles keep their old values after this, so nothing may be drawn from them until
// LoadDigitImages has run again.
int DeleteHudImages() {
  for (int* set : {PresentationCore().digitImages.setA, PresentationCore().digitImages.set1,
                   PresentationCore().digitImages.set2, PresentationCore().digitImages.set3})
    for (int i = 0; i < 10; ++i) zt::DeleteGraphHandle(set[i]);
  for (int h : PresentationCore().digitImages.symbols) zt::DeleteGraphHandle(h);
  return 0;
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
  // Start at the rightmost digit, because the loop peels digits off from the ones upward. With
  // value 250, slots 0 and x 100 this is 100 + 2 * 34.29, so the 0 is drawn at 168, the 5 at 134
  // and the 2 at about 100.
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

void DrawTime(int size, int milliseconds, int y, int x, int minutes, int seconds, int style, int hours) {
  Glyph glyphs[kMaxTimeGlyphs];
  int n = LayoutTime(size, milliseconds, x, minutes, seconds, style, hours, glyphs);
  double scale = size == 1 ? 0.5 : 0.8;
  // Full brightness keeps a tint set by earlier drawing off the digits. The caller's own
  // brightness is not restored afterwards.
  zt::SetBrightnessRGB(255, 255, 255);
  for (int i = 0; i < n; ++i) DrawGlyph(glyphs[i].x, y, scale, GraphOf(glyphs[i]));
  zt::SetBrightnessRGB(255, 255, 255);
}

}  // namespace game
