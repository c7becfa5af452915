// Text drawn on a started engine and read back, in hardware mode (texture
// cache) and software mode (memory cache). Where each glyph's pixels must
// land is taken from GDI's own 1-bit bitmaps of the characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/graphics/font_draw.h"
#include "engine/graphics/font_glyph.h"
#include "engine/graphics/font_system.h"
#include "engine/graphics/screen_log.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "tests/graphics/draw_fixture.h"
#include "tests/graphics/gdi_glyphs.h"

namespace zt {
namespace {

// A screen-sized mask: 1 where GDI's bitmap of the text has a set pixel.
struct GlyphMask {
  int width, height;
  std::vector<uint8_t> on;
  bool At(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && on[y * width + x]; }
  int Count() const {
    int n = 0;
    for (uint8_t v : on) n += v;
    return n;
  }
};

// The text's 1-bit glyphs laid out by GDI's metrics: each glyph's black box
// at (pen + origin x, ascent - origin y) from the line top, the pen moving
// by each cell increment plus extra; vertical turns each glyph clockwise.
GlyphMask LayOut(const FontRecord* font, const std::string& text, int x, int y, int vertical, int width, int height,
                 int* penOut = nullptr) {
  GlyphMask mask{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 0)};
  const test::GdiFontReader gdi(font->gdiFont);
  const plat::TEXTMETRICA tm = gdi.Metrics();
  const int shift = font->leadingShift / 2;
  if (vertical)
    x -= shift;
  else
    y -= shift;
  int pen = 0;
  for (size_t at = 0; at < text.size();) {
    int bytes;
    FontCharEntry entry = MakeFontCharEntry(text.c_str() + at, static_cast<int>(text.size() - at), 1, &bytes);
    at += static_cast<size_t>(bytes);
    const plat::UINT code = entry.bytes[1] ? (entry.bytes[0] << 8 | entry.bytes[1]) : entry.bytes[0];
    const test::GdiGlyph g = gdi.Glyph(code, false);
    if (code != 0x20 && code != 0x8140) {
      const int top = tm.tmAscent - g.metrics.gmptGlyphOrigin.y;
      for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i) {
          if (!g.At(i, j)) continue;
          int px, py;
          if (vertical) {
            px = x + font->cellHeight - top - 1 - j;
            py = y + pen + g.metrics.gmptGlyphOrigin.x + i;
          } else {
            px = x + pen + g.metrics.gmptGlyphOrigin.x + i;
            py = y + top + j;
          }
          if (px >= 0 && py >= 0 && px < width && py < height) mask.on[py * width + px] = 1;
        }
    }
    pen += g.metrics.gmCellIncX + font->extraSpacing;
  }
  if (penOut) *penOut = pen;
  return mask;
}

class FontDrawTest : public test::DrawTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Black background, the text drawn, the screen read back.
  test::Screen DrawAndRead(const std::function<void()>& draw) {
    Fill(0x000000);
    draw();
    return Read();
  }

  // Pixels where the screen is not colour on the mask and black elsewhere.
  int Wrong(const test::Screen& s, const GlyphMask& mask, uint32_t colour, std::string* first) {
    return Mismatches(
        s, [&](int x, int y) -> int64_t { return mask.At(x, y) ? static_cast<int64_t>(colour) : -1; }, 0x000000, first);
  }
};

TEST_P(FontDrawTest, HorizontalTextLandsOnGdiGlyphsInItsColour) {
  Start(GetParam());
  const int font =
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  FontRecord* f = GetFontRecord(font);
  ASSERT_EQ(f->textureCache, GetParam() ? 1 : 0);
  // Latin and Japanese, a half-width and a full-width space among them.
  const std::string text = "Ag x\x82\xa0\x81\x40\x8a\xbf";  // "Ag x" あ (full-width space) 漢
  const test::Screen s =
      DrawAndRead([&] { EXPECT_EQ(DrawFontString(10, 20, text.c_str(), PackScreenColor(255, 0, 0), font, 0, 0), 0); });
  int pen = 0;
  const GlyphMask mask = LayOut(f, text, 10, 20, 0, kWidth, kHeight, &pen);
  ASSERT_GT(mask.Count(), 100);
  std::string first;
  EXPECT_EQ(Wrong(s, mask, 0xFF0000, &first), 0) << first;
  TextSize size{};
  EXPECT_EQ(DrawFontStringCore(0, 0, 0, text.c_str(), 0, nullptr, nullptr, font, 0, -1, 0, &size), pen);
  EXPECT_EQ(size.width, pen);
  EXPECT_EQ(size.height, f->cellHeight);
}

TEST_P(FontDrawTest, VerticalTextTurnsEachGlyphClockwise) {
  Start(GetParam());
  const int font =
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  const std::string text = "Fy\x82\xa0";
  const test::Screen s =
      DrawAndRead([&] { EXPECT_EQ(DrawFontString(100, 30, text.c_str(), PackScreenColor(0, 255, 0), font, 0, 1), 0); });
  const GlyphMask mask = LayOut(GetFontRecord(font), text, 100, 30, 1, kWidth, kHeight);
  std::string first;
  EXPECT_EQ(Wrong(s, mask, 0x00FF00, &first), 0) << first;
}

TEST_P(FontDrawTest, FormatDrawsTheFormattedTextAndBadFontsAreRefused) {
  Start(GetParam());
  const int font = GetStandardFontHandle();
  ASSERT_GE(font, 0);
  const test::Screen s = DrawAndRead(
      [&] { EXPECT_EQ(DrawFontStringFormat(5, 5, PackScreenColor(255, 255, 255), font, "%d:%s", 42, "ok"), 0); });
  std::string first;
  EXPECT_EQ(Wrong(s, LayOut(GetFontRecord(font), "42:ok", 5, 5, 0, kWidth, kHeight), 0xFFFFFF, &first), 0) << first;

  EXPECT_EQ(DrawFontString(0, 0, "x", 0xFFFFFF, font + 1, 0, 0), -1);
  EXPECT_NE(Log().find("フォントハンドル値が異常です"), std::string::npos);
  EXPECT_EQ(DrawFontString(0, 0, "", 0xFFFFFF, font + 1, 0, 0), 0);  // nothing to draw comes first
}

TEST_P(FontDrawTest, EdgedTextDrawsTheEdgeAroundTheGlyph) {
  Start(GetParam());
  const int font = CreateFontToHandle(nullptr, 24, kFontDefault, kFontTypeEdge, kFontDefault, 2, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  FontRecord* f = GetFontRecord(font);
  const test::Screen s = DrawAndRead([&] {
    EXPECT_EQ(DrawFontString(20, 40, "H", PackScreenColor(255, 255, 255), font, PackScreenColor(0, 0, 255), 0), 0);
  });
  // The glyph sits edge size right and down in its box; around it the edge.
  const GlyphMask glyph = LayOut(f, "H", 20 + 2, 40 + 2, 0, kWidth, kHeight);
  int glyphWrong = 0, edges = 0, strays = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t p = s.At(x, y);
      if (glyph.At(x, y)) {
        glyphWrong += p != 0xFFFFFF;
      } else if (p == 0x0000FF) {
        bool near = false;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) near = near || glyph.At(x + dx, y + dy);
        near ? ++edges : ++strays;
      } else if (p != 0) {
        ++strays;
      }
    }
  EXPECT_EQ(glyphWrong, 0);
  EXPECT_GT(edges, 20);
  EXPECT_EQ(strays, 0);
}

// Edge and glyph alternate colours at every character; a white glyph must
// not switch the texture stages each time: the string goes out in one batch,
// and the settings are as before afterwards.
TEST_P(FontDrawTest, AnEdgedWhiteStringGoesOutInOneBatch) {
  if (!GetParam()) GTEST_SKIP() << "batches belong to the Direct3D path";
  Start(true);
  const int font =
      CreateFontToHandle(nullptr, 16, kFontDefault, kFontTypeAntialiasEdge, kFontDefault, 1, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  const uint32_t white = PackScreenColor(255, 255, 255), blue = PackScreenColor(0, 0, 255);
  ASSERT_EQ(DrawFontString(10, 10, "LAP 1  0:17.000", white, font, blue, 0), 0);  // glyphs cached
  FlushPendingVertices();
  plat::knobs::SetCallRecording(true);
  ASSERT_EQ(DrawFontString(10, 40, "LAP 2  0:18.123", white, font, blue, 0), 0);
  FlushPendingVertices();
  EXPECT_EQ(plat::knobs::RecordedCallCount("DrawPrimitiveUP"), 1u);
  plat::knobs::SetCallRecording(false);
  EXPECT_EQ(DeviceCore().drawSettings.ModulateWhite, 0);
  EXPECT_EQ(DeviceCore().drawSettings.Brightness[0], 255);
}

TEST_P(FontDrawTest, VerticalEdgedTextIsTheHorizontalTextTurned) {
  Start(GetParam());
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    const int font = CreateFontToHandle(nullptr, 20, kFontDefault, type, kFontDefault, 2, 0, kFontNewHandle);
    ASSERT_GE(font, 0);
    const FontRecord* f = GetFontRecord(font);
    const char* text = "Hg\x8a\xbf";  // "Hg" 漢
    const uint32_t colour = PackScreenColor(255, 255, 0), edge = PackScreenColor(0, 0, 255);
    const test::Screen h = DrawAndRead([&] { ASSERT_EQ(DrawFontString(10, 10, text, colour, font, edge, 0), 0); });
    const test::Screen v = DrawAndRead([&] { ASSERT_EQ(DrawFontString(200, 20, text, colour, font, edge, 1), 0); });
    // Horizontal (10 + u, 10 - d + w) is vertical (200 - d + K - 1 - w, 20 + u).
    const int d = f->leadingShift / 2, k = f->cellHeight;
    int lit = 0, wrong = 0;
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 120; ++x) {
        const int u = x - 10, w = y - 10 + d;
        const int vx = 200 - d + k - 1 - w, vy = 20 + u;
        if (vx < 0 || vy < 0 || vx >= kWidth || vy >= kHeight) continue;
        lit += h.At(x, y) != 0;
        wrong += h.At(x, y) != v.At(vx, vy);
      }
    EXPECT_GT(lit, 100);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_P(FontDrawTest, TextStopsAtTheDrawArea) {
  Start(GetParam());
  const int font = CreateFontToHandle(nullptr, 20, kFontDefault, kFontTypeEdge, kFontDefault, 1, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  const uint32_t white = PackScreenColor(255, 255, 255), red = PackScreenColor(255, 0, 0);
  // Horizontal text across the area's bottom, vertical text across its
  // bottom and right; nothing may land outside (40, 20)-(200, 60).
  const test::Screen s = DrawAndRead([&] {
    SetDrawAreaRect(40, 20, 200, 60);
    EXPECT_EQ(DrawFontString(30, 48, "Wgjy", white, font, red, 0), 0);
    EXPECT_EQ(DrawFontString(185, 30, "Wgjy", white, font, red, 1), 0);
    SetDrawAreaRect(0, 0, kWidth, kHeight);
  });
  int inside = 0, outside = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (s.At(x, y) == 0) continue;
      (x >= 40 && x < 200 && y >= 20 && y < 60) ? ++inside : ++outside;
    }
  EXPECT_GT(inside, 50);
  EXPECT_EQ(outside, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, FontDrawTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Hardware" : "Software"; });

}  // namespace
}  // namespace zt

namespace zt {
namespace {

class ScreenLogTest : public test::DrawTest {};

TEST_F(ScreenLogTest, LinesAreDrawnWithAnEdgedFontThatComesBackAfterAReset) {
  Start(true);
  ASSERT_EQ(g_screenLog.setUp, 1);
  ASSERT_GE(g_screenLog.font, 0);
  EXPECT_EQ(GetFontRecord(g_screenLog.font)->fontType, kFontTypeEdge);
  EXPECT_EQ(IsScreenLogShown(), 0);

  std::strcpy(g_screenLog.lines[1], "LOG");
  Fill(0x404040);
  ASSERT_EQ(DrawScreenLog(), 0);
  const test::Screen s = Read();
  int white = 0, black = 0, elsewhere = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t p = s.At(x, y);
      if (p == 0x404040) continue;
      if (y < 16 || y >= 40 || x >= 60) ++elsewhere;
      p == 0xFFFFFF ? ++white : p == 0 ? ++black : ++elsewhere;
    }
  EXPECT_GT(white, 20);
  EXPECT_GT(black, 20);  // the edge
  EXPECT_EQ(elsewhere, 0);

  // A font reset deletes the font; the next draw makes it again.
  ResetFontHandles();
  EXPECT_EQ(g_screenLog.fontNeeded, 1);
  ASSERT_EQ(DrawScreenLog(), 0);
  EXPECT_EQ(g_screenLog.fontNeeded, 0);
  EXPECT_EQ(IsFontHandleReady(g_screenLog.font), 1);

  // Shown, it is drawn by the presentation, and the draw settings it
  // changes come back.
  g_screenLog.shown = 1;
  SetBlendModeAndParam(kBlendModeAlpha, 128);
  Fill(0x404040);
  SetBlendModeAndParam(kBlendModeAlpha, 128);
  EXPECT_EQ(PresentFrame(), 0);
  const test::Screen shown = Read();
  int lit = 0;
  for (int y = 16; y < 40; ++y)
    for (int x = 0; x < 60; ++x) lit += shown.At(x, y) == 0xFFFFFF;
  EXPECT_GT(lit, 20);
  EXPECT_EQ(DeviceCore().drawSettings.BlendMode, 1);
  EXPECT_EQ(DeviceCore().drawSettings.BlendParam, 128);
  g_screenLog.shown = 0;
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

class SoftTextTest : public test::DrawTest {};

// Software mode: anti-aliased text and blended text go through the work
// images and one blit.
TEST_F(SoftTextTest, AntialiasedAndBlendedTextReachTheScreenThroughOneBlit) {
  Start(false);
  const int font =
      CreateFontToHandle(nullptr, 20, kFontDefault, kFontTypeAntialias, kFontDefault, kFontDefault, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  FontRecord* f = GetFontRecord(font);
  ASSERT_EQ(f->textureCache, 0);
  Fill(0);
  SetBlendModeAndParam(kBlendModeNone, 0);
  ASSERT_EQ(DrawFontString(30, 30, "O", PackScreenColor(255, 255, 255), font, 0, 0), 0);
  const test::Screen s = Read();
  // GDI's grey levels: level L > 1 is drawn with alpha 16 (L - 1).
  const test::GdiFontReader gdi(f->gdiFont);
  const test::GdiGlyph g = gdi.Glyph('O', true);
  const int left = 30 + g.metrics.gmptGlyphOrigin.x;
  const int top = 30 - f->leadingShift / 2 + gdi.Metrics().tmAscent - g.metrics.gmptGlyphOrigin.y;
  int off = 0, partial = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int level = g.At(x - left, y - top);
      const int want = level > 1 ? 16 * (level - 1) : 0;
      const int got = static_cast<int>(s.At(x, y) & 0xFF);
      off += std::abs(got - want) > 2;
      partial += want > 0 && want < 200;
    }
  EXPECT_EQ(off, 0);
  EXPECT_GT(partial, 5);

  // Anti-aliased and edged, text and edge both white: each pixel's alpha is
  // the table's mix of its glyph level g and edge level e.
  const int edged =
      CreateFontToHandle(nullptr, 20, kFontDefault, kFontTypeAntialiasEdge, kFontDefault, 1, 0, kFontNewHandle);
  ASSERT_GE(edged, 0);
  Fill(0);
  ASSERT_EQ(DrawFontString(30, 30, "O", PackScreenColor(255, 255, 255), edged, PackScreenColor(255, 255, 255), 0), 0);
  const test::Screen mixed = Read();
  const FontRecord* e3 = GetFontRecord(edged);
  const GlyphCacheSlot* slot = e3->charMap['O'].slot;
  ASSERT_NE(slot, nullptr);
  int cellX, cellY;
  FontCellOrigin(e3, slot->cellIndex, &cellX, &cellY);
  int mixes = 0, wrongMix = 0;
  for (int j = 0; j < slot->height; ++j)
    for (int i = 0; i < slot->width; ++i) {
      const int v = e3->memoryPixels[static_cast<size_t>(cellY + j) * e3->memoryRowBytes + i];
      const int g = v & 15, ed = v >> 4;
      const int alpha = g == 15 ? 255 : g == 0 ? 16 * ed : 16 * g + (15 - g) * ed;
      mixes += g > 0 && g < 15 && ed > 0;
      const int got =
          static_cast<int>(mixed.At(30 + slot->originX + i, 30 - e3->leadingShift / 2 + slot->top + j) & 0xFF);
      wrongMix += std::abs(got - alpha) > 2;
    }
  EXPECT_GT(mixes, 5);
  EXPECT_EQ(wrongMix, 0);

  // A plain font at half blend: half the colour, through the work image.
  const int plain =
      CreateFontToHandle(nullptr, 20, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  Fill(0);
  SetBlendModeAndParam(kBlendModeAlpha, 128);
  ASSERT_EQ(DrawFontString(30, 30, "O", PackScreenColor(255, 255, 255), plain, 0, 0), 0);
  SetBlendModeAndParam(kBlendModeNone, 0);
  const test::Screen half = Read();
  int halves = 0, others = 0;
  for (uint32_t p : half.pixels) {
    p &= 0xFFFFFF;
    if (p == 0) continue;
    std::abs(static_cast<int>(p & 0xFF) - 128) <= 2 ? ++halves : ++others;
  }
  EXPECT_GT(halves, 20);
  EXPECT_EQ(others, 0);
}

}  // namespace
}  // namespace zt

namespace zt {
namespace {

class SubtractTextTest : public test::DrawTest {};

// Blend mode 3 on a device without the reverse-subtract operation: the text
// is subtracted through the emulation's two inversions, and everything
// else, inverted twice, stays as it was.
TEST_F(SubtractTextTest, SubtractiveTextWithoutTheBlendOperation) {
  plat::knobs::SetBlendOpCap(false);
  Start(true);
  ASSERT_EQ(DeviceCore().d3d.BlendOpSupported, 0);
  const int font =
      CreateFontToHandle(nullptr, 20, kFontDefault, kFontTypeNormal, kFontDefault, kFontDefault, 0, kFontNewHandle);
  ASSERT_GE(font, 0);
  Fill(0xC08040);
  SetBlendModeAndParam(kBlendModeSub, 255);
  ASSERT_EQ(DrawFontString(20, 20, "Sub", PackScreenColor(0x30, 0x60, 0x90), font, 0, 0), 0);
  EXPECT_EQ(DeviceCore().drawSettings.BlendMode, 3);
  SetBlendModeAndParam(kBlendModeNone, 0);
  const test::Screen s = Read();
  const GlyphMask mask = LayOut(GetFontRecord(font), "Sub", 20, 20, 0, kWidth, kHeight);
  std::string first;
  EXPECT_EQ(Mismatches(
                s, [&](int x, int y) -> int64_t { return mask.At(x, y) ? 0x902000 : -1; }, 0xC08040, &first),
            0)
      << first;
}

}  // namespace
}  // namespace zt
