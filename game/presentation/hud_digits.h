// The digit sprites and the number and time writers shared by the menus,
// the head-up display and the result panels.
#pragma once

#include "game/race/race_timing.h"

namespace game {

// The strips' pieces, and the step between two digits of a number.
constexpr int kDigitWidth = 48, kDigitHeight = 72;
constexpr double kDigitStep = 34.28571486959653;

// Graph handles of the strips, cut into kDigitWidth x kDigitHeight pieces.
struct DigitImages {
  int setA[10];    // "Num1.png": DrawNumber and DrawTime
  int set1[10];    // "Num1.png" again: DrawNumberInSet set 1
  int set2[10];    // "Num2.png": set 2
  int set3[10];    // "Num3.png": drawn nowhere
  int symbols[5];  // 0 time separator, 2 dash, 4 thousands separator; 1..4 suffixes
};

int LoadDigitImages();
int DeleteHudImages();

// ms split into PresentationCore().timeParts with division toward zero.
void SplitMilliseconds(int milliseconds);
// The piece 0..9 that shows the ones digit of value, whatever its sign, so
// that no stored number can pick a graph outside the strip.
int DigitIndex(int value);

// One sprite of a written number or time: its centre x, its strip and the
// piece within it.
enum class GlyphStrip { kDigit = 0, kSymbol = 1 };
struct Glyph {
  int x;
  GlyphStrip strip;
  int piece;  // 0..9 digits, 0..4 symbols
};
constexpr int kMaxNumberGlyphs = 14;  // ten digits and their separators
constexpr int kMaxTimeGlyphs = 14;
// The glyphs DrawNumber and DrawTime draw, right to left; their count.
int LayoutNumber(int slots, int value, int x, Glyph out[kMaxNumberGlyphs]);
int LayoutTime(int size, int milliseconds, int x, int minutes, int seconds, int style, int hours,
               Glyph out[kMaxTimeGlyphs]);

// value right to left, a thousands separator every three digits; slots >= 1
// puts the rightmost glyph at x + slots * 34.29, else the leftmost at x. A
// negative value is written as 0.
void DrawNumber(int slots, int value, int x, int y);
// The same without separators, with digit set 1 or 2 (another set draws
// nothing but still steps).
void DrawNumberInSet(int slots, int value, int x, int y, int set);
// size 1 (scale 0.5) or 2 (0.8); style 0..3 (1..3 add that suffix symbol),
// 4 writes dashes in place of the digits.
void DrawTime(int size, int milliseconds, int y, int x, int minutes, int seconds, int style, int hours);

}  // namespace game
