// Japanese and Latin text drawn by the engine, horizontally and vertically,
// against FreeType's own rendering of the same string with the same face,
// compared loosely: the ink's box and the anti-aliased coverage must agree
// within a few pixels and levels. The screenshot is kept in the test's
// working folder as "font_screenshot.ppm" for a look by eye.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/graphics/font_system.h"
#include "tests/graphics/draw_fixture.h"
#include "tests/graphics/gdi_glyphs.h"
#include "tools/font_match/font_match.h"

namespace zt {
namespace {

struct Coverage {
  int width, height;
  std::vector<int> v;  // 0..255
  int& At(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
  int At(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

Box InkBox(const Coverage& c, int threshold) {
  Box b;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (c.At(x, y) > threshold) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1);
        b.bottom = std::max(b.bottom, y + 1);
      }
  return b;
}

// The string rendered by FreeType at the em size, grey, on a line whose
// top is the face's ascent above the baseline.
Coverage FreeTypeLine(const std::string& file, const std::u16string& text, int em) {
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em));
  const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
  Coverage c{static_cast<int>(text.size()) * em * 2, em * 2, {}};
  c.v.assign(static_cast<size_t>(c.width) * c.height, 0);
  int pen = 0;
  for (char16_t ch : text) {
    FT_Load_Char(face, ch, FT_LOAD_RENDER);
    const FT_Bitmap& bm = face->glyph->bitmap;
    for (unsigned j = 0; j < bm.rows; ++j)
      for (unsigned i = 0; i < bm.width; ++i) {
        const int x = pen + face->glyph->bitmap_left + static_cast<int>(i),
                  y = ascent - face->glyph->bitmap_top + static_cast<int>(j);
        if (x >= 0 && y >= 0 && x < c.width && y < c.height)
          c.At(x, y) = std::max(c.At(x, y), static_cast<int>(bm.buffer[j * bm.pitch + i]));
      }
    pen += static_cast<int>((face->glyph->advance.x + 32) >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return c;
}

// The picture turned a quarter clockwise.
Coverage TurnClockwise(const Coverage& c) {
  Coverage t{c.height, c.width, std::vector<int>(c.v.size(), 0)};
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) t.At(c.height - 1 - y, x) = c.At(x, y);
  return t;
}

// Mean absolute difference of two pictures with their ink boxes laid on
// each other, over the union of the boxes.
double MeanDifference(const Coverage& a, Box ba, const Coverage& b, Box bb) {
  const int w = std::max(ba.right - ba.left, bb.right - bb.left), h = std::max(ba.bottom - ba.top, bb.bottom - bb.top);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto at = [](const Coverage& c, int px, int py) {
        return px >= 0 && py >= 0 && px < c.width && py < c.height ? c.At(px, py) : 0;
      };
      sum += std::abs(at(a, ba.left + x, ba.top + y) - at(b, bb.left + x, bb.top + y));
    }
  return sum / (w * h);
}

class FontScreenshotTest : public test::DrawTest {};

TEST_F(FontScreenshotTest, JapaneseAndLatinMatchFreeTypeHorizontallyAndVertically) {
  const std::string file = MatchFontFile("IPAGothic");
  ASSERT_FALSE(file.empty());
  Start(true);
  // Thickness 4 (weight 400): the face as it is, not emboldened.
  const int font =
      CreateFontToHandle("IPAGothic", 20, 4, kFontTypeAntialias, kFontDefault, kFontDefault, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  FontRecord* f = GetFontRecord(font);
  const plat::TEXTMETRICA tm = test::GdiFontReader(f->gdiFont).Metrics();
  const int em = tm.tmHeight - tm.tmInternalLeading;

  const char* text = "Font 日本語のかな";
  const std::u16string utext = u"Font 日本語のかな";
  Fill(0);
  ASSERT_EQ(DrawFontString(8, 8, text, PackScreenColor(255, 255, 255), font, 0, 0), 0);
  ASSERT_EQ(DrawFontString(kWidth - 40, 40, text, PackScreenColor(255, 255, 255), font, 0, 1), 0);
  const test::Screen s = Read();

  // The screenshot, for a look by eye.
  if (FILE* out = std::fopen("font_screenshot.ppm", "wb")) {
    std::fprintf(out, "P6\n%d %d\n255\n", kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t p = s.At(x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, out);
      }
    std::fclose(out);
  }

  // The two texts apart: the horizontal line above y 40, the column right
  // of x kWidth - 48 below it.
  Coverage horizontal{kWidth, 40, std::vector<int>(kWidth * 40, 0)};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < kWidth; ++x) horizontal.At(x, y) = static_cast<int>(s.At(x, y) & 0xFF);
  Coverage vertical{kWidth, kHeight, std::vector<int>(kWidth * kHeight, 0)};
  for (int y = 40; y < kHeight; ++y)
    for (int x = kWidth - 48; x < kWidth; ++x) vertical.At(x, y) = static_cast<int>(s.At(x, y) & 0xFF);

  const Coverage line = FreeTypeLine(file, utext, em);
  const Coverage turned = TurnClockwise(line);
  const struct {
    const char* name;
    const Coverage& engine;
    const Coverage& reference;
  } cases[] = {{"horizontal", horizontal, line}, {"vertical", vertical, turned}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Box a = InkBox(c.engine, 64), b = InkBox(c.reference, 64);
    ASSERT_GT(a.right, a.left);
    EXPECT_NEAR(a.right - a.left, b.right - b.left, 2);
    EXPECT_NEAR(a.bottom - a.top, b.bottom - b.top, 2);
    // Levels: the engine draws 16 grey steps with alpha 16 (L - 1), so a
    // loose bound on the mean difference over the text's box.
    EXPECT_LT(MeanDifference(c.engine, a, c.reference, b), 8.0);
  }
  // The vertical text starts at its y and runs downwards.
  const Box v = InkBox(vertical, 64);
  EXPECT_GE(v.top, 40);
  EXPECT_LE(v.top, 40 + 8);
  EXPECT_LT(v.bottom, kHeight);
}

}  // namespace
}  // namespace zt
