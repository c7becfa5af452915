// Graphics-layer tests on a started engine: image files made by ImageMagick
// from raw pixels the test chose (so the expected pixels do not come from
// the engine's own decoders), a decoder that counts how often the engine
// decodes an image, and the log's lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics_core.h"
#include "engine/image/base_image.h"
#include "engine/image/image_core.h"
#include "tests/device/graph_fixture.h"
#include "tests/wait_until.h"

namespace zt::test {

// Declines every stream, so the built-in decoders still run; counts the
// decodes the engine starts.
inline int g_decodeCount = 0;
inline int CountingDecoder(const StreamFunctions*, StreamHandle, BASEIMAGE*) {
  ++g_decodeCount;
  return -1;
}

class GraphicsTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_TRUE(HaveTool("convert")) << "ImageMagick is needed (scripts/install-deps.sh)";
    g_decodeCount = 0;
  }
  void TearDown() override {
    SetAsyncLoadFlag(0);
    ImageCore().userDecoders = UserImageDecoders{};
    GraphicsCore().graphCreate.Settings.colorBleeding = 0;
    GraphicsCore().graphCreate.Settings.transparentColorOff = 0;
    GraphTest::TearDown();
  }

  // A 32-bit window, so that graphs get 32-bit textures whose pixels read
  // back exactly.
  int Start() { return StartWindowed(320, 240, 32); }

  static void CountDecodes() {
    ImageCore().userDecoders.decoders[0] = &CountingDecoder;
    ImageCore().userDecoders.count = 1;
  }

  // 0xAARRGGBB pixels, row by row, written by ImageMagick into the folder as
  // `type` ("PNG24" drops the alpha, "PNG32" keeps it). The path as the
  // engine names it.
  std::string WriteImage(const std::string& name, int width, int height, const std::vector<uint32_t>& argb,
                         const char* type = "PNG24") {
    std::vector<uint8_t> raw;
    for (uint32_t p : argb) {
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
      raw.push_back(static_cast<uint8_t>(p >> 24));
    }
    const std::string rawPath = folder_.File(name + ".rgba");
    std::ofstream(rawPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_TRUE(RunCommand("convert -size " + size + " -depth 8 rgba:'" + rawPath + "' " + type + ":'" +
                           folder_.File(name) + "'"))
        << name;
    return EnginePath(name);
  }
  std::string EnginePath(const std::string& name) const { return folder_.windows() + "\\" + name; }

  // A pattern with black pixels where (x + 2y) mod 5 is 0.
  static std::vector<uint32_t> Speckled(int width, int height, int seed) {
    std::vector<uint32_t> argb;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) argb.push_back((x + 2 * y) % 5 == 0 ? 0xFF000000u : Pattern(x, y, seed));
    return argb;
  }

  // The first texture of a graph as 0xAARRGGBB words.
  static LevelPixels Pixels(int graph) { return ReadLevel(FirstTexture(graph), 0); }

  bool LogHas(const std::string& line) {
    for (const std::string& l : LogLines())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }

  // Pumps messages until no loading job is left (a loading thread's device
  // calls run in the message pass).
  static void FinishLoads() {
    ASSERT_TRUE(WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessWindowMessages(); }));
  }
};

}  // namespace zt::test
