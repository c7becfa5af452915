// Drawing tests on a started engine, in hardware or software mode: graphs
// made from pictures whose every pixel is known, and the screen read back as
// X8R8G8B8 words (the engine's read lock on the back buffer, or the software
// screen).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/device/draw_settings.h"
#include "engine/device/graph_record.h"
#include "engine/device/present.h"
#include "engine/device/vertex_batch.h"
#include "engine/graphics/graph_create.h"
#include "engine/image/base_image.h"
#include "engine/window/window_state.h"
#include "tests/device/device_fixture.h"

namespace zt::test {

// The screen's pixels, RGB only.
struct Screen {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

class DrawTest : public DeviceTest {
 protected:
  static constexpr int kWidth = 320, kHeight = 240;

  void TearDown() override {
    for (BASEIMAGE& image : pictures_) FreeBaseImage(&image);
    pictures_.clear();
    DeviceTest::TearDown();
  }

  // 32-bit screen; software mode when hardware is false. Draws go to the back screen.
  void Start(bool hardware) {
    if (!hardware) SetHardwareRenderFlag(0);
    ASSERT_EQ(StartWindowed(kWidth, kHeight, 32), 0);
    ASSERT_EQ(WindowCore().screenMode.HardwareRendering != 0, hardware);
    ASSERT_EQ(SetDrawTarget(kDrawTargetBack), 0);
    Settle();
  }

  // A distinct colour per place and seed (no channel 0, so none is the
  // transparent black).
  static uint32_t Pattern(int x, int y, int seed) {
    return static_cast<uint32_t>(((x * 37 + seed * 11) & 0x7F) + 0x40) << 16 |
           static_cast<uint32_t>(((y * 29 + seed * 5) & 0x7F) + 0x40) << 8 |
           static_cast<uint32_t>(((x * 13 + y * 7 + seed) & 0x7F) + 0x40);
  }

  // A picture of the pattern (or of one colour) without alpha, and a graph of it.
  int Graph(int width, int height, int seed, std::function<uint32_t(int, int)> texel = nullptr) {
    pictures_.emplace_back();
    BASEIMAGE* image = &pictures_.back();
    AllocBaseImageXRGB8(width, height, image);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + y * image->pitch)[x] =
            0xFF000000u | (texel ? texel(x, y) : Pattern(x, y, seed));
    int graph = CreateGraphFromBaseImagePair(image, nullptr, 0);
    EXPECT_NE(graph, -1);
    return graph;
  }

  // The whole screen filled with one colour (0xRRGGBB) by a filled box.
  void Fill(uint32_t rgb) {
    SetBlendModeAndParam(kBlendModeNone, 0);
    ASSERT_EQ(
        DrawRectangleFilled(0, 0, kWidth, kHeight, PackScreenColor(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF)), 0);
  }

  Screen Read() {
    Screen s;
    s.width = kWidth;
    s.height = kHeight;
    s.pixels.assign(static_cast<size_t>(kWidth) * kHeight, 0);
    plat::RECT r{0, 0, kWidth, kHeight};
    BASEIMAGE image{};
    if (LockDrawSurfaceRead(&r, &image, -1, 1, 0) != 0) {
      ADD_FAILURE() << "read lock";
      return s;
    }
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&s.pixels[static_cast<size_t>(y) * kWidth], static_cast<uint8_t*>(image.pixels) + y * image.pitch,
                  static_cast<size_t>(kWidth) * 4);
    UnlockDrawSurfaceRead();
    return s;
  }

  // Pixels where the screen differs from expected(x, y) (-1: the background
  // colour given).
  static int Mismatches(const Screen& s, const std::function<int64_t(int, int)>& expected, uint32_t background,
                        std::string* first = nullptr) {
    int wrong = 0;
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        int64_t e = expected(x, y);
        uint32_t want = e < 0 ? background : static_cast<uint32_t>(e) & 0xFFFFFF;
        if (s.At(x, y) != want) {
          if (wrong == 0 && first) {
            char text[96];
            std::snprintf(text, sizeof text, "first at (%d, %d): %06X, expected %06X", x, y, s.At(x, y), want);
            *first = text;
          }
          ++wrong;
        }
      }
    }
    return wrong;
  }

  std::deque<BASEIMAGE> pictures_;
};

}  // namespace zt::test
