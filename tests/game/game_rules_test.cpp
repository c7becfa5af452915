// The game's small rules that need no window: tick differences across the
// counter's wrap, the sprite layout of numbers and times, the pad's button
// counters and the input record's bounds.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/presentation/hud_digits.h"
#include "game/presentation/presentation_core.h"

namespace game {
namespace {

TEST(TickDifference, IsTakenModuloTheThirtyOneBitCounter) {
  struct Case {
    int later, earlier, expected;
  } cases[] = {
      // clang-format off
      {1000, 400, 600},
      {400, 1000, -600},
      {5, 0x7FFFFFFF - 2, 8},           // the counter wrapped between them
      {0x7FFFFFFF - 2, 5, -8},
      {0, 0x7FFFFFFF, 1},
      {0x3FFFFFFF, 0, 0x3FFFFFFF},       // the largest forward difference
      {0x40000000, 0, -0x40000000},      // half the range reads as behind
      // clang-format on
  };
  for (const Case& c : cases)
    EXPECT_EQ(TickDifference(c.later, c.earlier), c.expected) << c.later << " - " << c.earlier;
}

std::vector<int> Pieces(const Glyph* g, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(g[i].strip == GlyphStrip::kSymbol ? 100 + g[i].piece : g[i].piece);
  return v;
}

std::vector<int> Places(const Glyph* g, int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(g[i].x);
  return v;
}

constexpr int kSep = 100, kDash = 102, kThousands = 104;

TEST(DigitWriters, BestTimeOf83456MsReadsOneMinute23456) {
  SplitMilliseconds(83456);
  EXPECT_EQ(PresentationCore().timeParts.hours, 0);
  EXPECT_EQ(PresentationCore().timeParts.minutes, 1);
  EXPECT_EQ(PresentationCore().timeParts.seconds, 23);
  EXPECT_EQ(PresentationCore().timeParts.milliseconds, 456);
  Glyph g[kMaxTimeGlyphs];
  int n = LayoutTime(2, 456, 460, 1, 23, 0, 0, g);
  // Right to left: 456, separator, 23, separator, 01; no hours group.
  EXPECT_EQ(Pieces(g, n), (std::vector<int>{6, 5, 4, kSep, 3, 2, kSep, 1, 0}));
  // Size 2 steps 34 pixels from trunc(48 / 1.4 * 8 + x).
  EXPECT_EQ(g[0].x, 460 + 274);
  EXPECT_EQ(g[1].x, 460 + 240);
  EXPECT_EQ(g[8].x, 460 + 274 - 8 * 34);
}

TEST(DigitWriters, MillisecondsSplitIntoHoursMinutesSecondsAndMilliseconds) {
  const struct {
    int ms, hours, minutes, seconds, milliseconds;
  } cases[] = {
      {0, 0, 0, 0, 0},       {83456, 0, 1, 23, 456}, {3599999, 0, 59, 59, 999},
      {3723004, 1, 2, 3, 4}, {5940000, 1, 39, 0, 0}, {7265123, 2, 1, 5, 123},
  };
  for (const auto& c : cases) {
    SplitMilliseconds(c.ms);
    const TimeParts p = PresentationCore().timeParts;
    EXPECT_EQ(p.hours, c.hours) << c.ms;
    EXPECT_EQ(p.minutes, c.minutes) << c.ms;
    EXPECT_EQ(p.seconds, c.seconds) << c.ms;
    EXPECT_EQ(p.milliseconds, c.milliseconds) << c.ms;
  }
}

TEST(DigitWriters, TimeStylesHoursAndSize) {
  Glyph g[kMaxTimeGlyphs];
  // The Time Attack default: 1 hour 39 minutes, with the hours group.
  SplitMilliseconds(5940000);
  int n = LayoutTime(1, PresentationCore().timeParts.milliseconds, 0, PresentationCore().timeParts.minutes,
                     PresentationCore().timeParts.seconds, 2, PresentationCore().timeParts.hours, g);
  EXPECT_EQ(Pieces(g, n), (std::vector<int>{0, 0, 0, kSep, 0, 0, kSep, 9, 3, kSep, 1, 0, 102}));
  // Right to left, each group one step past the separator before it, the
  // hours group too.
  EXPECT_EQ(Places(g, n), (std::vector<int>{216, 192, 168, 144, 120, 96, 72, 48, 24, 0, -24, -48, -72}));
  EXPECT_EQ(g[0].x, 24 * 9);  // style 1..3 starts one place further right; size 1 steps 24
  EXPECT_EQ(g[1].x, 24 * 8);
  n = LayoutTime(2, 456, 0, 1, 23, 1, 0, g);  // style 1: its own suffix symbol last
  EXPECT_EQ(Pieces(g, n), (std::vector<int>{6, 5, 4, kSep, 3, 2, kSep, 1, 0, 101}));
  n = LayoutTime(2, 456, 0, 1, 23, 4, 0, g);
  EXPECT_EQ(Pieces(g, n), (std::vector<int>{kDash, kDash, kDash, kSep, kDash, kDash, kSep, kDash, kDash}));
}

TEST(DigitWriters, StoredTimesNeverPickOutsideTheStrips) {
  Glyph g[kMaxTimeGlyphs];
  for (int t : {-1, -83456, INT_MIN, INT_MAX, 2147483000}) {
    SplitMilliseconds(t);
    const TimeParts p = PresentationCore().timeParts;
    for (int style = 0; style <= 4; ++style) {
      int n = LayoutTime(2, p.milliseconds, 0, p.minutes, p.seconds, style, p.hours, g);
      ASSERT_LE(n, kMaxTimeGlyphs);
      for (int i = 0; i < n; ++i) {
        EXPECT_GE(g[i].piece, 0) << t;
        EXPECT_LT(g[i].piece, g[i].strip == GlyphStrip::kDigit ? 10 : 5) << t;
      }
    }
  }
}

TEST(DigitWriters, NumbersGroupThousandsAndAlign) {
  Glyph g[kMaxNumberGlyphs];
  int n = LayoutNumber(0, 1234, 100, g);
  EXPECT_EQ(Pieces(g, n), (std::vector<int>{4, 3, 2, kThousands, 1}));
  // Slots 0: the leftmost glyph lands on x.
  EXPECT_EQ(Places(g, n), (std::vector<int>{237, 202, 168, 134, 100}));
  // Slots 2: the ones digit sits at the same place for 7, 20 and 100.
  for (int v : {7, 20, 100}) {
    n = LayoutNumber(2, v, 100, g);
    EXPECT_EQ(g[0].x, 168) << v;
  }
  // Slots 1, the smallest count of slots: the ones digit one step right of x.
  n = LayoutNumber(1, 5, 100, g);
  EXPECT_EQ(Places(g, n), std::vector<int>{134});
  EXPECT_EQ(LayoutNumber(0, INT_MAX, 0, g), 13);
  n = LayoutNumber(0, -5, 0, g);  // nothing negative reaches the writers; it shows 0
  EXPECT_EQ(Pieces(g, n), std::vector<int>{0});
}

TEST(PadButtons, EachOfTheTwentyEightButtonsHasItsCounterAndNoOtherIndexHasOne) {
  // A different count per button, so a neighbour's counter shows as wrong.
  for (int b = 0; b < kButtonCount; ++b) BaseCore().input.counters[b] = b + 1;
  const struct {
    int button, count;
  } cases[] = {{INT_MIN, 0}, {-1, 0}, {0, 1}, {1, 2}, {26, 27}, {27, 28}, {28, 0}, {INT_MAX, 0}};
  for (const auto& c : cases) EXPECT_EQ(ButtonCount(c.button), c.count) << c.button;
  // A menu key entry reads the button its key table names.
  BaseCore().menuKeys[3] = 0;
  EXPECT_EQ(MenuKeyCount(3), 1);
  EXPECT_EQ(MenuKeyPressed(3), 1);
  BaseCore().menuKeys[3] = 27;
  EXPECT_EQ(MenuKeyCount(3), 28);
  EXPECT_EQ(MenuKeyPressed(3), 0);
  // The first and the last entry of the key table read theirs; none past it.
  for (int entry = 0; entry < kMenuKeys; ++entry) BaseCore().menuKeys[entry] = entry;
  const struct { int entry, count; } entries[] = {{-1, 0}, {0, 1}, {kMenuKeys - 1, kMenuKeys}, {kMenuKeys, 0}};
  for (const auto& e : entries) EXPECT_EQ(MenuKeyCount(e.entry), e.count) << e.entry;
  for (int entry = 0; entry < kMenuKeys; ++entry) BaseCore().menuKeys[entry] = 0;
  BaseCore().input = {};
  BaseCore().menuKeys[3] = 0;
}

TEST(InputRecord, NeverReadsOrWritesPastTheLastEntry) {
  ClearInputRecord();
  const int raceKeys[8] = {0, 1, 2, 3, 5, 4, 3, 0};
  BaseCore().input = GameInputState{};
  BaseCore().input.counters[5] = 2;  // throttle held
  BaseCore().input.counters[3] = 1;  // shift down pressed
  BaseCore().input.stickX = -600;
  RecordInput(raceKeys);
  const InputRecordSet& first = BaseCore().inputRecord.sets[0];
  EXPECT_EQ(first.throttle[0], 1);
  EXPECT_EQ(first.brake[0], 0);
  EXPECT_EQ(first.shiftDown[0], 1);
  EXPECT_EQ(first.shiftUp[0], 0);
  EXPECT_EQ(first.steerLeft[0], 600);
  EXPECT_EQ(first.steerRight[0], 0);
  EXPECT_EQ(BaseCore().inputRecord.recordedFlag, 0);

  // Stepping stops at the end; the last entry takes what comes after.
  BaseCore().inputRecord.stepFlag = 1;
  for (int i = 0; i < kInputRecordFrames + 50; ++i) AdvanceInputRecord();
  EXPECT_EQ(BaseCore().inputRecord.index, kInputRecordFrames);
  EXPECT_EQ(InputRecordEntry(), kInputRecordFrames - 1);
  BaseCore().input.stickX = 1000;
  RecordInput(raceKeys);
  EXPECT_EQ(first.steerRight[kInputRecordFrames - 1], 1000);
  EXPECT_EQ(BaseCore().inputRecord.recordedFlag, 1);
  // The second set is written only below the end.
  RecordInputSecondSet(raceKeys);
  EXPECT_EQ(BaseCore().inputRecord.sets[1].steerRight[kInputRecordFrames - 1], 0);
  ClearInputRecord();
  EXPECT_EQ(BaseCore().inputRecord.index, 0);
  EXPECT_EQ(first.steerRight[kInputRecordFrames - 1], 0);
}

}  // namespace
}  // namespace game
