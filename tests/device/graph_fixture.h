// Graph tests on a started engine: pictures with a pixel pattern whose every
// value is known, graphs built and filled from them, and the pixels a
// texture holds read back through the stand-in.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/device/graph_image.h"
#include "engine/device/graph_record.h"
#include "engine/device/graph_views.h"
#include "engine/device/pixel_transfer.h"
#include "engine/image/base_image.h"
#include "tests/device/device_fixture.h"

namespace zt::test {

// A texture level's pixels as 32-bit words (2-byte formats widened).
struct LevelPixels {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Places (x < width, y < height) where the level differs from expected(x, y)
// in the bits of the mask.
template <class Expected>
int Mismatches(const LevelPixels& level, int width, int height, Expected expected, uint32_t mask = 0xFFFFFFFF) {
  if (level.width < width || level.height < height) return width * height;
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) wrong += (level.At(x, y) & mask) != (expected(x, y) & mask);
  return wrong;
}

class GraphTest : public DeviceTest {
 protected:
  void TearDown() override {
    for (BASEIMAGE& image : pictures_) FreeBaseImage(&image);
    pictures_.clear();
    DeviceTest::TearDown();
  }

  // A distinct opaque colour per place and seed.
  static uint32_t Pattern(int x, int y, int seed) {
    return 0xFF000000u | static_cast<uint32_t>((x * 7 + seed * 31) & 0xFF) << 16 |
           static_cast<uint32_t>((y * 13 + seed * 3) & 0xFF) << 8 | static_cast<uint32_t>((x * y + seed) & 0xFF);
  }

  // An A8R8G8B8 picture (X8R8G8B8 without alpha) of the pattern; freed at
  // the end of the test.
  BASEIMAGE* Picture(int width, int height, int seed, bool alpha = true) {
    pictures_.emplace_back();
    BASEIMAGE* image = &pictures_.back();
    if (alpha) {
      AllocBaseImageARGB8(width, height, image);
    } else {
      AllocBaseImageXRGB8(width, height, image);
    }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + y * image->pitch)[x] = Pattern(x, y, seed);
    return image;
  }

  // A graph of the picture's size built from the settings and filled with
  // the picture; -1 when either step failed.
  int GraphOf(const BASEIMAGE* picture, const GraphCreateSettings& settings, int fromLoadingThread = 0) {
    int graph = NewGraphHandle();
    if (graph < 0 || BuildGraphImageForBaseImage(&settings, graph, picture, nullptr, 0, fromLoadingThread) < 0)
      return -1;
    if (Fill(graph, picture, nullptr, 0, 0, fromLoadingThread) < 0) return -1;
    return graph;
  }

  // The picture's rectangle (null: all of it) into the graph at (x, y).
  static int Fill(int graph, const BASEIMAGE* picture, const plat::RECT* rect, int x, int y,
                  int fromLoadingThread = 0) {
    return TransferBaseImageToTextures(picture, 0, graph, nullptr, nullptr, nullptr, rect, x, y, 0, nullptr, 0, 1, 0,
                                       fromLoadingThread);
  }

  static GraphImage* ImageOf(int graph) {
    GraphRecord* record = GetGraphRecord(graph, 1);
    return record ? record->Image : nullptr;
  }
  static plat::IDirect3DTexture9* FirstTexture(int graph) {
    GraphImage* image = ImageOf(graph);
    return image && image->PieceCount > 0 ? image->Pieces[0].Texture : nullptr;
  }

  static LevelPixels ReadLevel(plat::IDirect3DTexture9* texture, int level) {
    LevelPixels out;
    std::vector<uint8_t> bytes;
    plat::UINT pitch = 0;
    plat::D3DSURFACE_DESC desc{};
    if (!texture || texture->GetLevelDesc(static_cast<plat::UINT>(level), &desc) != plat::S_OK ||
        !plat::knobs::ReadTextureLevel(texture, static_cast<plat::UINT>(level), &bytes, &pitch))
      return out;
    const int bytesPerPixel = desc.Format == plat::D3DFMT_A8R8G8B8 || desc.Format == plat::D3DFMT_X8R8G8B8 ? 4 : 2;
    out.width = static_cast<int>(desc.Width);
    out.height = static_cast<int>(desc.Height);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        const uint8_t* p = bytes.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytesPerPixel;
        out.pixels.push_back(bytesPerPixel == 4 ? static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24)
                                                : static_cast<uint32_t>(p[0] | p[1] << 8));
      }
    }
    return out;
  }

  GraphCreateSettings settings_ = DefaultGraphCreateSettings();
  std::deque<BASEIMAGE> pictures_;  // a deque keeps the pictures in place
};

}  // namespace zt::test
