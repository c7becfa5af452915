#include "engine/math/rect.h"

#include <gtest/gtest.h>

namespace {

using plat::RECT;

struct ClipCase {
  RECT a, b, expected;
};

TEST(ClipRect, Table) {
  const ClipCase cases[] = {
      // Inside: unchanged.
      {{10, 20, 30, 40}, {0, 0, 100, 100}, {10, 20, 30, 40}},
      // Reversed right is widened to the left first.
      {{10, 10, 5, 20}, {0, 0, 100, 100}, {10, 10, 10, 20}},
      // Wholly outside collapses onto the nearest edge.
      {{-50, -50, -10, -10}, {0, 0, 100, 100}, {0, 0, 0, 0}},
      {{150, 150, 200, 200}, {0, 0, 100, 100}, {100, 100, 100, 100}},
      // Partly outside on every side.
      {{-5, -6, 105, 107}, {0, 0, 100, 100}, {0, 0, 100, 100}},
      {{-5, 50, 20, 60}, {0, 0, 100, 100}, {0, 50, 20, 60}},
      // Clip rectangle not at the origin.
      {{0, 0, 50, 50}, {10, 20, 30, 40}, {10, 20, 30, 40}},
      // Reversed bottom against a clip below it.
      {{5, 90, 8, 70}, {0, 95, 100, 100}, {5, 95, 8, 95}},
  };
  for (const ClipCase& c : cases) {
    RECT a = c.a;
    EXPECT_EQ(zt::ClipRect(&a, &c.b), 0);
    EXPECT_EQ(a.left, c.expected.left);
    EXPECT_EQ(a.top, c.expected.top);
    EXPECT_EQ(a.right, c.expected.right);
    EXPECT_EQ(a.bottom, c.expected.bottom);
  }
}

}  // namespace
