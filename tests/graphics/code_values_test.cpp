// The numbers behind the named codes of the public functions (and the
// rasteriser's copy of the blend modes). Stored files and callers pass these
// numbers, so a name must keep its number; the expected numbers are written
// out here, not taken from the headers.
#include <gtest/gtest.h>

#include "engine/ZtLib.h"
#include "engine/raster/raster_settings.h"

namespace zt {
namespace {

struct CodeCase {
  const char* name;
  int value;
  int number;
};

TEST(CodeValuesTest, EveryNamedCodeKeepsItsNumber) {
  const CodeCase cases[] = {
      // DrawVertices2D's primitive types (the device's primitive numbering).
      {"kPrimitivePointList", kPrimitivePointList, 1},
      {"kPrimitiveLineList", kPrimitiveLineList, 2},
      {"kPrimitiveLineStrip", kPrimitiveLineStrip, 3},
      {"kPrimitiveTriangleList", kPrimitiveTriangleList, 4},
      {"kPrimitiveTriangleStrip", kPrimitiveTriangleStrip, 5},
      {"kPrimitiveTriangleFan", kPrimitiveTriangleFan, 6},
      // SetBlendGraph's kinds and the graph that turns it off.
      {"kNoBlendGraph", kNoBlendGraph, -1},
      {"kBlendGraphRatio", kBlendGraphRatio, 0},
      {"kBlendGraphBorder", kBlendGraphBorder, 1},
      // The channel selectors of the RGBA mix.
      {"kRgbaMixSourceRed", kRgbaMixSourceRed, 0},
      {"kRgbaMixSourceGreen", kRgbaMixSourceGreen, 1},
      {"kRgbaMixSourceBlue", kRgbaMixSourceBlue, 2},
      {"kRgbaMixSourceAlpha", kRgbaMixSourceAlpha, 3},
      {"kRgbaMixBlendRed", kRgbaMixBlendRed, 4},
      {"kRgbaMixBlendGreen", kRgbaMixBlendGreen, 5},
      {"kRgbaMixBlendBlue", kRgbaMixBlendBlue, 6},
      {"kRgbaMixBlendAlpha", kRgbaMixBlendAlpha, 7},
      // SetScreenMode's fallback result.
      {"kScreenModeFellBack", kScreenModeFellBack, -2},
      // The draw targets that draw like the back screen without a size.
      {"kDrawTargetBackNoSize", kDrawTargetBackNoSize, -3},
      {"kDrawTargetBackNoSize2", kDrawTargetBackNoSize2, -5},
      // Sound: the data's own rate, no loop point.
      {"kSoundOwnFrequency", kSoundOwnFrequency, -1},
      {"kSoundNoLoopPoint", kSoundNoLoopPoint, -1},
      // A model's own texture.
      {"kModelOwnTexture", kModelOwnTexture, -1},
      // Rumble: the last power, until ended.
      {"kRumbleLastPower", kRumbleLastPower, -1},
      {"kRumbleUntilEnded", kRumbleUntilEnded, -1},
      // The blend modes the software blits draw.
      {"RasterBlendMode::None", static_cast<int>(RasterBlendMode::None), 0},
      {"RasterBlendMode::Alpha", static_cast<int>(RasterBlendMode::Alpha), 1},
      {"RasterBlendMode::Add", static_cast<int>(RasterBlendMode::Add), 2},
      {"RasterBlendMode::Sub", static_cast<int>(RasterBlendMode::Sub), 3},
      {"RasterBlendMode::Mul", static_cast<int>(RasterBlendMode::Mul), 4},
      {"RasterBlendMode::Invert", static_cast<int>(RasterBlendMode::Invert), 10},
      {"RasterBlendMode::MulFade", static_cast<int>(RasterBlendMode::MulFade), 11},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(c.value, c.number) << c.name;
}

}  // namespace
}  // namespace zt
