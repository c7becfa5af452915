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
      // DrawVertices2D's graph that draws without a texture.
      {"kNoTextureGraph", kNoTextureGraph, -5},
      // Font types (bit 0 edged, bit 1 anti-aliased), the left-to-the-engine
      // arguments of CreateFontToHandle and its new-handle request.
      {"kFontTypeNormal", kFontTypeNormal, 0},
      {"kFontTypeEdge", kFontTypeEdge, 1},
      {"kFontTypeAntialias", kFontTypeAntialias, 2},
      {"kFontTypeAntialiasEdge", kFontTypeAntialiasEdge, 3},
      {"kFontDefault", kFontDefault, -1},
      {"kFontNewHandle", kFontNewHandle, -1},
      // The filter types.
      {"kFilterMono", kFilterMono, 0},
      {"kFilterGauss", kFilterGauss, 1},
      {"kFilterDownScale", kFilterDownScale, 2},
      {"kFilterBrightClip", kFilterBrightClip, 3},
      {"kFilterHsb", kFilterHsb, 4},
      {"kFilterInvert", kFilterInvert, 5},
      {"kFilterLevel", kFilterLevel, 6},
      {"kFilterTwoColor", kFilterTwoColor, 7},
      {"kFilterGradientMap", kFilterGradientMap, 8},
      {"kFilterPremultipliedAlpha", kFilterPremultipliedAlpha, 9},
      // The bright clip's comparisons and the kinds of the hue filter.
      {"kBrightClipDarker", kBrightClipDarker, 2},
      {"kBrightClipBrighter", kBrightClipBrighter, 5},
      {"kHsbShiftHue", kHsbShiftHue, 0},
      {"kHsbSetHue", kHsbSetHue, 1},
      // The graph blend types.
      {"kBlendNormal", kBlendNormal, 0},
      {"kBlendRgbaMix", kBlendRgbaMix, 1},
      {"kBlendMultiple", kBlendMultiple, 2},
      {"kBlendDifference", kBlendDifference, 3},
      {"kBlendAdd", kBlendAdd, 4},
      {"kBlendScreen", kBlendScreen, 5},
      {"kBlendOverlay", kBlendOverlay, 6},
      {"kBlendDodge", kBlendDodge, 7},
      {"kBlendBurn", kBlendBurn, 8},
      {"kBlendDarken", kBlendDarken, 9},
      {"kBlendLighten", kBlendLighten, 10},
      {"kBlendSoftLight", kBlendSoftLight, 11},
      {"kBlendHardLight", kBlendHardLight, 12},
      {"kBlendExclusion", kBlendExclusion, 13},
      {"kBlendNormalAlphaCh", kBlendNormalAlphaCh, 14},
      {"kBlendAddAlphaCh", kBlendAddAlphaCh, 15},
      {"kBlendMultipleAOnly", kBlendMultipleAOnly, 16},
      // SetScreenMode's fallback result.
      {"kScreenModeFellBack", kScreenModeFellBack, -2},
      // The draw targets that draw like the back screen without a size.
      {"kDrawTargetBackNoSize", kDrawTargetBackNoSize, -3},
      {"kDrawTargetBackNoSize2", kDrawTargetBackNoSize2, -5},
      // The screens as draw targets.
      {"kDrawTargetBack", kDrawTargetBack, -2},
      {"kDrawTargetFront", kDrawTargetFront, -4},
      // The shader levels.
      {"kShaderModel3", kShaderModel3, 300},
      {"kShaderModel2", kShaderModel2, 200},
      // Texture filtering of graph draws.
      {"kDrawFilterPoint", kDrawFilterPoint, 0},
      {"kDrawFilterBilinear", kDrawFilterBilinear, 1},
      {"kDrawFilterAnisotropic", kDrawFilterAnisotropic, 2},
      // The blend modes.
      {"kBlendModeNone", kBlendModeNone, 0},
      {"kBlendModeAlpha", kBlendModeAlpha, 1},
      {"kBlendModeAdd", kBlendModeAdd, 2},
      {"kBlendModeSub", kBlendModeSub, 3},
      {"kBlendModeMul", kBlendModeMul, 4},
      {"kBlendModeAddDevice", kBlendModeAddDevice, 5},
      {"kBlendModeNoneParam", kBlendModeNoneParam, 6},
      {"kBlendModeKeepFactors", kBlendModeKeepFactors, 7},
      {"kBlendModeKeepDest", kBlendModeKeepDest, 8},
      {"kBlendModeMulInvDest", kBlendModeMulInvDest, 9},
      {"kBlendModeInvert", kBlendModeInvert, 10},
      {"kBlendModeMulFade", kBlendModeMulFade, 11},
      {"kBlendModeAlphaX4", kBlendModeAlphaX4, 12},
      {"kBlendModeAddX4", kBlendModeAddX4, 13},
      {"kBlendModeReplace", kBlendModeReplace, 14},
      {"kBlendModeRevSub", kBlendModeRevSub, 15},
      // The alpha test's comparisons (the device's numbering) and its
      // automatic rule.
      {"kCompareNever", kCompareNever, 1},
      {"kCompareLess", kCompareLess, 2},
      {"kCompareEqual", kCompareEqual, 3},
      {"kCompareLessEqual", kCompareLessEqual, 4},
      {"kCompareGreater", kCompareGreater, 5},
      {"kCompareNotEqual", kCompareNotEqual, 6},
      {"kCompareGreaterEqual", kCompareGreaterEqual, 7},
      {"kCompareAlways", kCompareAlways, 8},
      {"kAlphaTestAuto", kAlphaTestAuto, -1},
      // Fog falloffs.
      {"kFogNone", kFogNone, 0},
      {"kFogExp", kFogExp, 1},
      {"kFogExp2", kFogExp2, 2},
      {"kFogLinear", kFogLinear, 3},
      // Sound: the data's own rate, no loop point.
      {"kSoundOwnFrequency", kSoundOwnFrequency, -1},
      {"kSoundNoLoopPoint", kSoundNoLoopPoint, -1},
      // Sound: data of its own, the play types.
      {"kSoundNoShare", kSoundNoShare, -1},
      {"kPlayTypeWait", kPlayTypeWait, 0},
      {"kPlayTypeBack", kPlayTypeBack, 1},
      {"kPlayTypeLoop", kPlayTypeLoop, 3},
      // A model's own texture.
      {"kModelOwnTexture", kModelOwnTexture, -1},
      // The collision functions' frame that stands for the whole model.
      {"kWholeModelFrame", kWholeModelFrame, -1},
      // Rumble: the last power, until ended.
      {"kRumbleLastPower", kRumbleLastPower, -1},
      {"kRumbleUntilEnded", kRumbleUntilEnded, -1},
      // Input: the input types, the pad's bits.
      {"kInputTypePad1", kInputTypePad1, 1},
      {"kInputTypeKeyboard", kInputTypeKeyboard, 0x1000},
      {"kPadBitDown", kPadBitDown, 0},
      {"kPadBitLeft", kPadBitLeft, 1},
      {"kPadBitRight", kPadBitRight, 2},
      {"kPadBitUp", kPadBitUp, 3},
      {"kPadBitButton0", kPadBitButton0, 4},
      // The keys of IsKeyDown (DirectInput's numbers).
      // clang-format off
      {"kKeyA", kKeyA, 0x1E}, {"kKeyB", kKeyB, 0x30}, {"kKeyC", kKeyC, 0x2E}, {"kKeyD", kKeyD, 0x20},
      {"kKeyE", kKeyE, 0x12}, {"kKeyF", kKeyF, 0x21}, {"kKeyG", kKeyG, 0x22}, {"kKeyH", kKeyH, 0x23},
      {"kKeyI", kKeyI, 0x17}, {"kKeyJ", kKeyJ, 0x24}, {"kKeyK", kKeyK, 0x25}, {"kKeyL", kKeyL, 0x26},
      {"kKeyM", kKeyM, 0x32}, {"kKeyN", kKeyN, 0x31}, {"kKeyO", kKeyO, 0x18}, {"kKeyP", kKeyP, 0x19},
      {"kKeyQ", kKeyQ, 0x10}, {"kKeyR", kKeyR, 0x13}, {"kKeyS", kKeyS, 0x1F}, {"kKeyT", kKeyT, 0x14},
      {"kKeyU", kKeyU, 0x16}, {"kKeyV", kKeyV, 0x2F}, {"kKeyW", kKeyW, 0x11}, {"kKeyX", kKeyX, 0x2D},
      {"kKeyY", kKeyY, 0x15}, {"kKeyZ", kKeyZ, 0x2C}, {"kKey0", kKey0, 0x0B}, {"kKey1", kKey1, 0x02},
      {"kKey2", kKey2, 0x03}, {"kKey3", kKey3, 0x04}, {"kKey4", kKey4, 0x05}, {"kKey5", kKey5, 0x06},
      {"kKey6", kKey6, 0x07}, {"kKey7", kKey7, 0x08}, {"kKey8", kKey8, 0x09}, {"kKey9", kKey9, 0x0A},
      {"kKeyLeft", kKeyLeft, 0xCB}, {"kKeyUp", kKeyUp, 0xC8}, {"kKeyRight", kKeyRight, 0xCD},
      {"kKeyDown", kKeyDown, 0xD0}, {"kKeyEscape", kKeyEscape, 0x01}, {"kKeySpace", kKeySpace, 0x39},
      {"kKeyBackspace", kKeyBackspace, 0x0E}, {"kKeyTab", kKeyTab, 0x0F}, {"kKeyEnter", kKeyEnter, 0x1C},
      {"kKeyNumpadEnter", kKeyNumpadEnter, 0x9C}, {"kKeyNumpad0", kKeyNumpad0, 0x52},
      {"kKeyNumpad1", kKeyNumpad1, 0x4F}, {"kKeyNumpad2", kKeyNumpad2, 0x50}, {"kKeyNumpad3", kKeyNumpad3, 0x51},
      {"kKeyNumpad4", kKeyNumpad4, 0x4B}, {"kKeyNumpad5", kKeyNumpad5, 0x4C}, {"kKeyNumpad6", kKeyNumpad6, 0x4D},
      {"kKeyNumpad7", kKeyNumpad7, 0x47}, {"kKeyNumpad8", kKeyNumpad8, 0x48}, {"kKeyNumpad9", kKeyNumpad9, 0x49},
      {"kKeyNumpadMultiply", kKeyNumpadMultiply, 0x37}, {"kKeyNumpadAdd", kKeyNumpadAdd, 0x4E},
      {"kKeyNumpadSubtract", kKeyNumpadSubtract, 0x4A}, {"kKeyNumpadDecimal", kKeyNumpadDecimal, 0x53},
      {"kKeyNumpadDivide", kKeyNumpadDivide, 0xB5}, {"kKeyLeftShift", kKeyLeftShift, 0x2A},
      {"kKeyRightShift", kKeyRightShift, 0x36}, {"kKeyLeftControl", kKeyLeftControl, 0x1D},
      {"kKeyRightControl", kKeyRightControl, 0x9D}, {"kKeyLeftAlt", kKeyLeftAlt, 0x38},
      {"kKeyRightAlt", kKeyRightAlt, 0xB8}, {"kKeyInsert", kKeyInsert, 0xD2}, {"kKeyDelete", kKeyDelete, 0xD3},
      {"kKeyHome", kKeyHome, 0xC7}, {"kKeyEnd", kKeyEnd, 0xCF}, {"kKeyPageUp", kKeyPageUp, 0xC9},
      {"kKeyPageDown", kKeyPageDown, 0xD1}, {"kKeyScrollLock", kKeyScrollLock, 0x46},
      {"kKeyCapsLock", kKeyCapsLock, 0x3A}, {"kKeyPause", kKeyPause, 0xC5}, {"kKeyF1", kKeyF1, 0x3B},
      {"kKeyF2", kKeyF2, 0x3C}, {"kKeyF3", kKeyF3, 0x3D}, {"kKeyF4", kKeyF4, 0x3E}, {"kKeyF5", kKeyF5, 0x3F},
      {"kKeyF6", kKeyF6, 0x40}, {"kKeyF7", kKeyF7, 0x41}, {"kKeyF8", kKeyF8, 0x42}, {"kKeyF9", kKeyF9, 0x43},
      {"kKeyF10", kKeyF10, 0x44}, {"kKeyF11", kKeyF11, 0x57}, {"kKeyF12", kKeyF12, 0x58},
      {"kKeyMinus", kKeyMinus, 0x0C}, {"kKeyCircumflex", kKeyCircumflex, 0x90}, {"kKeyYen", kKeyYen, 0x7D},
      {"kKeyAt", kKeyAt, 0x91}, {"kKeyLeftBracket", kKeyLeftBracket, 0x1A}, {"kKeySemicolon", kKeySemicolon, 0x27},
      {"kKeyColon", kKeyColon, 0x92}, {"kKeyRightBracket", kKeyRightBracket, 0x1B}, {"kKeyComma", kKeyComma, 0x33},
      {"kKeyPeriod", kKeyPeriod, 0x34}, {"kKeySlash", kKeySlash, 0x35}, {"kKeyBackslash", kKeyBackslash, 0x2B},
      // clang-format on
      // The character sets of fonts, the engine's text and archive names.
      {"kCharSetDefault", kCharSetDefault, 0},
      {"kCharSetShiftJis", kCharSetShiftJis, 1},
      {"kCharSetKorean", kCharSetKorean, 2},
      {"kCharSetTraditionalChinese", kCharSetTraditionalChinese, 3},
      {"kCharSetSimplifiedChinese", kCharSetSimplifiedChinese, 4},
      // PlaySoundHandle's top position.
      {"kPlayResume", kPlayResume, 0},
      {"kPlayFromTheTop", kPlayFromTheTop, 1},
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
