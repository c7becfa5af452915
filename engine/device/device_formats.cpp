// The format probe of device creation: for each of the engine's texture
// roles the first candidate the adapter offers, with the log line of the
// choice. The table below is the probe: one row per role, in probe order.
#include "engine/device/device_formats.h"

#include <mutex>

#include "engine/base/log.h"
#include "engine/device/device_core.h"
#include "engine/device/direct3d.h"
#include "engine/window/screen_mode.h"

namespace zt {

namespace {

using plat::D3DFORMAT;

// A row describes its format in one of two ways: by total bits and colour masks with the three
// channel fields zero, or by channel count, channel width and the floating flag with bits and
// masks zero. BuildColorFormat receives both halves, so a new row must leave the unused half at
// zero.
struct FormatDescription {
  D3DFORMAT format;
  const char* name;
  int bits;
  // Masks apply to the whole pixel value. X1R5G5B5 has red 0x7C00 (bits 10 to 14), green 0x3E0
  // (bits 5 to 9) and blue 0x1F (bits 0 to 4); its bit 15 is in no mask, so alpha is 0, while
  // A1R5G5B5 claims that bit with 0x8000.
  uint32_t red, green, blue, alpha;
  // channelBits is the width of one channel, not of the pixel: G16R16F is 2 channels of 16 bits
  // with floating 1, and G16R16 differs from it just in floating 0.
  int channels, channelBits, floating;
};

// The position of a row is also the index of its built ColorFormat in g_colorFormats. Lookups
// compare the format code and do not rely on sorting, so rows may be added or moved freely as long
// as both arrays share this count and order.
const FormatDescription kFormats[] = {
    {plat::D3DFMT_R8G8B8, "D3DFMT_R8G8B8", 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {plat::D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
    {plat::D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {plat::D3DFMT_R5G6B5, "D3DFMT_R5G6B5", 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {plat::D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
    {plat::D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {plat::D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {plat::D3DFMT_R3G3B2, "D3DFMT_R3G3B2", 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
    {plat::D3DFMT_A8R3G3B2, "D3DFMT_A8R3G3B2", 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
    {plat::D3DFMT_X4R4G4B4, "D3DFMT_X4R4G4B4", 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
    {plat::D3DFMT_A2B10G10R10, "D3DFMT_A2B10G10R10", 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
    {plat::D3DFMT_A8B8G8R8, "D3DFMT_A8B8G8R8", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
    {plat::D3DFMT_X8B8G8R8, "D3DFMT_X8B8G8R8", 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {plat::D3DFMT_G16R16, "D3DFMT_G16R16", 0, 0, 0, 0, 0, 2, 16, 0},
    {plat::D3DFMT_A2R10G10B10, "D3DFMT_A2R10G10B10", 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
    {plat::D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16", 0, 0, 0, 0, 0, 4, 16, 0},
    {plat::D3DFMT_L8, "D3DFMT_L8", 0, 0, 0, 0, 0, 1, 8, 0},
    {plat::D3DFMT_V8U8, "D3DFMT_V8U8", 0, 0, 0, 0, 0, 2, 8, 0},
    {plat::D3DFMT_L16, "D3DFMT_L16", 0, 0, 0, 0, 0, 1, 16, 0},
    {plat::D3DFMT_R16F, "D3DFMT_R16F", 0, 0, 0, 0, 0, 1, 16, 1},
    {plat::D3DFMT_G16R16F, "D3DFMT_G16R16F", 0, 0, 0, 0, 0, 2, 16, 1},
    {plat::D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", 0, 0, 0, 0, 0, 4, 16, 1},
    {plat::D3DFMT_R32F, "D3DFMT_R32F", 0, 0, 0, 0, 0, 1, 32, 1},
    {plat::D3DFMT_G32R32F, "D3DFMT_G32R32F", 0, 0, 0, 0, 0, 2, 32, 1},
    {plat::D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F", 0, 0, 0, 0, 0, 4, 32, 1},
};
constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Names of formats the probe stores that have no ColorFormat.
struct FormatName {
  D3DFORMAT format;
  const char* name;
};
// A format listed here can be named in the log, but GetD3DFormatColorFormat answers null for it
// because it has no row in kFormats.
const FormatName kOtherNames[] = {
    // clang-format off
    {plat::D3DFMT_A8L8, "D3DFMT_A8L8"},   {plat::D3DFMT_D16, "D3DFMT_D16"},   {plat::D3DFMT_D24X8, "D3DFMT_D24X8"},
    {plat::D3DFMT_D32, "D3DFMT_D32"},     {plat::D3DFMT_DXT1, "D3DFMT_DXT1"}, {plat::D3DFMT_DXT2, "D3DFMT_DXT2"},
    {plat::D3DFMT_DXT3, "D3DFMT_DXT3"},   {plat::D3DFMT_DXT4, "D3DFMT_DXT4"}, {plat::D3DFMT_DXT5, "D3DFMT_DXT5"},
    // clang-format on
};

// Not in the device's record: the colour formats of the probe's names are
// the same for every device, built once by the first caller and never
// changed after.
ColorFormat g_colorFormats[kFormatCount];
// Makes concurrent first callers wait until the whole array is filled; after that the array is
// read without a lock.
std::once_flag g_colorFormatsBuilt;

// ---------------------------------------------------------------- the probe

// What a role gets when no candidate is offered.
enum class WhenNone {
  kFail,     // log the text; device creation fails
  kZero,     // log the text; the role holds 0
  // The other role's slot is read at the moment this row runs, so its row must stand earlier in
  // kProbe.
  kCopyRow,  // the format of another role (copyFrom), logged with its name
};

// How the log line names the result.
enum class LogStyle {
  kName,        // the line's %s is the stored format's name
  kRenderName,  // the same, but X1R5G5B5 is named "D3DFMT_R5G5B5"
  kFoundText,   // %s is foundText when a candidate was offered, else "使えません"
};

// Lies outside the indices of the Formats array, so code that turns a role into a slot has to test
// for it first.
constexpr int kDepthRole = -1;

struct ProbeRow {
  int role;  // TextureFormatIndex, or kDepthRole
  plat::DWORD usage;
  // A row may use all four places and then has no ending 0; the loop in ProbeRole is bounded by
  // the array size as well.
  D3DFORMAT candidates[4];  // tried in order; 0 ends the list
  WhenNone none;
  // Read for kCopyRow rows alone; the 0 in the other rows has no meaning.
  int copyFrom;
  // Null in the kCopyRow rows, whose branch does not log it. A kFail or kZero row needs a text
  // here.
  const char* noneText;
  // Must hold exactly one %s, since ProbeRole passes a single string with it.
  const char* line;
  LogStyle style;
  const char* foundText;
};

using plat::D3DUSAGE_RENDERTARGET;
// Equal to the value that ends a candidate list, so the row using it would count as having no
// candidates if ProbeRole did not replace the list before its loop.
constexpr D3DFORMAT kBackBuffer16 = plat::D3DFMT_UNKNOWN;  // resolved from the back buffer (row 13)

// Order matters where a row copies another: kTexFormat32 needs kTexFormat16 before it, and the DXT
// rows need the alpha and alpha test rows. Those sources are kFail rows, so a copy that is reached
// takes a real format, not 0. Later candidates may be wider or less precise than the role's name
// suggests: kTexFormatDrawOneI8 can end up with A8R8G8B8, and kTexFormatDrawOneF32 with
// A16B16G16R16F, so users must look at the stored format.
const ProbeRow kProbe[] = {
    // clang-format off
    {kDepthRole, 0, {plat::D3DFMT_D16, plat::D3DFMT_D24X8, plat::D3DFMT_D32}, WhenNone::kFail, 0,
     "使用できる Zバッファフォーマットが見つかりませんでした\n", "Ｚバッファのフォーマットは %s です", LogStyle::kName,
     nullptr},
    {kTexFormat16, 0, {plat::D3DFMT_R5G6B5, plat::D3DFMT_X1R5G5B5}, WhenNone::kFail, 0,
     "使用できる 16bit カラーフォーマットが見つかりませんでした\n", "16bit カラーフォーマットは %s です",
     LogStyle::kName, nullptr},
    {kTexFormat32, 0, {plat::D3DFMT_X8R8G8B8}, WhenNone::kCopyRow, kTexFormat16, nullptr,
     "32bit カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatAlpha16, 0, {plat::D3DFMT_A4R4G4B4, plat::D3DFMT_A8R8G8B8}, WhenNone::kFail, 0,
     "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n",
     "アルファ付き 16bit カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatAlpha32, 0, {plat::D3DFMT_A8R8G8B8, plat::D3DFMT_A4R4G4B4}, WhenNone::kFail, 0,
     "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n",
     "アルファ付き 32bit カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatAlphaTest16, 0, {plat::D3DFMT_A1R5G5B5, plat::D3DFMT_A8R8G8B8, plat::D3DFMT_A4R4G4B4},
     WhenNone::kFail, 0, "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n",
     "アルファテスト用 16bit カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatAlphaTest32, 0, {plat::D3DFMT_A8R8G8B8, plat::D3DFMT_A1R5G5B5, plat::D3DFMT_A4R4G4B4},
     WhenNone::kFail, 0, "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n",
     "アルファテスト用 32bit カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDxt1, 0, {plat::D3DFMT_DXT1}, WhenNone::kCopyRow, kTexFormatAlphaTest16, nullptr,
     "ＤＸＴ１テクスチャフォーマットは%s", LogStyle::kFoundText, "D3DFMT_DXT1 です"},
    {kTexFormatDxt2, 0, {plat::D3DFMT_DXT2}, WhenNone::kCopyRow, kTexFormatAlpha32, nullptr,
     "ＤＸＴ２テクスチャフォーマットは%s", LogStyle::kFoundText, " Z_D3DFMT_DXT2 です"},
    {kTexFormatDxt3, 0, {plat::D3DFMT_DXT3}, WhenNone::kCopyRow, kTexFormatAlpha32, nullptr,
     "ＤＸＴ３テクスチャフォーマットは%s", LogStyle::kFoundText, "D3DFMT_DXT3 です"},
    {kTexFormatDxt4, 0, {plat::D3DFMT_DXT4}, WhenNone::kCopyRow, kTexFormatAlpha32, nullptr,
     "ＤＸＴ４テクスチャフォーマットは%s", LogStyle::kFoundText, "D3DFMT_DXT4 です"},
    {kTexFormatDxt5, 0, {plat::D3DFMT_DXT5}, WhenNone::kCopyRow, kTexFormatAlpha32, nullptr,
     "ＤＸＴ５テクスチャフォーマットは%s", LogStyle::kFoundText, "D3DFMT_DXT5 です"},
    {kTexFormatDraw16, D3DUSAGE_RENDERTARGET, {kBackBuffer16}, WhenNone::kZero, 0,
     "使用できる描画用 16bit カラーフォーマットがありませんでした\n", "描画用 16bit カラーフォーマットは %s です",
     LogStyle::kRenderName, nullptr},
    {kTexFormatDraw32, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_X8R8G8B8, plat::D3DFMT_R5G6B5, plat::D3DFMT_X1R5G5B5},
     WhenNone::kZero, 0, "使用できる描画用 32bit カラーフォーマットがありませんでした\n",
     "描画用 32bit カラーフォーマットは %s です", LogStyle::kRenderName, nullptr},
    {kTexFormatDrawAlpha32, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_A8R8G8B8, plat::D3DFMT_A4R4G4B4}, WhenNone::kZero,
     0, "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n",
     "描画用アルファ付き 32bit カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDrawAbgrI16, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_A16B16G16R16}, WhenNone::kZero, 0,
     "使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n",
     "描画用ABGR整数16ビット型カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDrawAbgrF16, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_A16B16G16R16F}, WhenNone::kZero, 0,
     "使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n",
     "描画用ABGR浮動小数点16ビット型カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDrawAbgrF32, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_A32B32G32R32F, plat::D3DFMT_A16B16G16R16F},
     WhenNone::kZero, 0, "使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n",
     "描画用ABGR浮動小数点32ビット型カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDrawOneI8, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_L8, plat::D3DFMT_A8L8, plat::D3DFMT_A8R8G8B8},
     WhenNone::kZero, 0, "使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n",
     "描画用１チャンネル整数8ビット型カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDrawOneI16, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_L16, plat::D3DFMT_G16R16, plat::D3DFMT_A16B16G16R16},
     WhenNone::kZero, 0, "使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n",
     "描画用１チャンネル整数16ビット型カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDrawOneF16,
     D3DUSAGE_RENDERTARGET,
     {plat::D3DFMT_R16F, plat::D3DFMT_G16R16F, plat::D3DFMT_A16B16G16R16F, plat::D3DFMT_A32B32G32R32F},
     WhenNone::kZero,
     0,
     "使用できる描画用１チャンネル浮動少数点16ビット型カラーフォーマットがありませんでした\n",
     "描画用１チャンネル浮動少数点16ビット型カラーフォーマットは %s です",
     LogStyle::kName,
     nullptr},
    {kTexFormatDrawOneF32,
     D3DUSAGE_RENDERTARGET,
     {plat::D3DFMT_R32F, plat::D3DFMT_G32R32F, plat::D3DFMT_A32B32G32R32F, plat::D3DFMT_A16B16G16R16F},
     WhenNone::kZero,
     0,
     "使用できる描画用１チャンネル浮動少数点32ビット型カラーフォーマットがありませんでした\n",
     "描画用１チャンネル浮動少数点32ビット型カラーフォーマットは %s です",
     LogStyle::kName,
     nullptr},
    {kTexFormatDrawTwoI8, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_A8L8, plat::D3DFMT_A8R8G8B8}, WhenNone::kZero, 0,
     "使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n",
     "描画用２チャンネル整数8ビット型カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDrawTwoI16, D3DUSAGE_RENDERTARGET, {plat::D3DFMT_G16R16, plat::D3DFMT_A16B16G16R16}, WhenNone::kZero,
     0, "使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n",
     "描画用２チャンネル整数16ビット型カラーフォーマットは %s です", LogStyle::kName, nullptr},
    {kTexFormatDrawTwoF16,
     D3DUSAGE_RENDERTARGET,
     {plat::D3DFMT_G16R16F, plat::D3DFMT_A16B16G16R16F, plat::D3DFMT_A32B32G32R32F},
     WhenNone::kZero,
     0,
     "使用できる描画用２チャンネル浮動少数点16ビット型カラーフォーマットがありませんでした\n",
     "描画用２チャンネル浮動少数点16ビット型カラーフォーマットは %s です",
     LogStyle::kName,
     nullptr},
    {kTexFormatDrawTwoF32,
     D3DUSAGE_RENDERTARGET,
     {plat::D3DFMT_G32R32F, plat::D3DFMT_A32B32G32R32F, plat::D3DFMT_A16B16G16R16F},
     WhenNone::kZero,
     0,
     "使用できる描画用２チャンネル浮動少数点32ビット型カラーフォーマットがありませんでした\n",
     "描画用２チャンネル浮動少数点32ビット型カラーフォーマットは %s です",
     LogStyle::kName,
     nullptr},
    // clang-format on
};

// The 16-bit render-target role tries the back buffer's own 16-bit layout
// first, then the other one, then 32 bits.
void RenderTarget16Candidates(D3DFORMAT out[4]) {
  // Anything other than R5G6B5, a 32-bit back buffer included, takes the X1R5G5B5 order: X1R5G5B5,
  // R5G6B5, X8R8G8B8.
  bool r5g6b5 = DeviceCore().formats.BackBufferFormat == plat::D3DFMT_R5G6B5;
  out[0] = r5g6b5 ? plat::D3DFMT_R5G6B5 : plat::D3DFMT_X1R5G5B5;
  out[1] = r5g6b5 ? plat::D3DFMT_X1R5G5B5 : plat::D3DFMT_R5G6B5;
  out[2] = plat::D3DFMT_X8R8G8B8;
  out[3] = plat::D3DFMT_UNKNOWN;
}

// Needs the Direct3D object and BackBufferFormat to be set already, as each answer holds for that
// back buffer format on the chosen adapter.
bool Offered(const ProbeRow& row, D3DFORMAT candidate) {
  D3DFORMAT back = DeviceCore().formats.BackBufferFormat;
  // A depth format is checked for use together with a render target, with the back buffer format
  // serving as both adapter and target format. The other roles are checked as textures with the
  // row's usage, so a format that can be sampled but not rendered to is refused for the drawing
  // roles.
  plat::HRESULT hr =
      row.role == kDepthRole
          ? DeviceCore().d3d.D3D->CheckDepthStencilMatch(ChosenAdapter(), plat::D3DDEVTYPE_HAL, back, back, candidate)
          : DeviceCore().d3d.D3D->CheckDeviceFormat(ChosenAdapter(), plat::D3DDEVTYPE_HAL, back, row.usage,
                                                    plat::D3DRTYPE_TEXTURE, candidate);
  return plat::SUCCEEDED(hr);
}

// Returns a reference into the device's record, so ProbeRole writes and reads back depth and
// texture roles in the same way.
D3DFORMAT& Slot(int role) {
  return role == kDepthRole ? DeviceCore().formats.DepthFormat : DeviceCore().formats.Formats[role];
}

// Changes the logged text alone; the slot still holds X1R5G5B5.
const char* LogName(const ProbeRow& row, D3DFORMAT format) {
  if (row.style == LogStyle::kRenderName && format == plat::D3DFMT_X1R5G5B5) return "D3DFMT_R5G5B5";
  return D3DFormatName(format);
}

// False when a required role found nothing.
bool ProbeRole(const ProbeRow& row) {
  D3DFORMAT candidates[4];
  // The table is constant, so the list is copied to let the 16-bit drawing role swap in its own.
  for (int i = 0; i < 4; ++i) candidates[i] = row.candidates[i];
  if (row.role == kTexFormatDraw16) RenderTarget16Candidates(candidates);

  D3DFORMAT found = plat::D3DFMT_UNKNOWN;
  // The first accepted candidate wins. For kTexFormatAlpha32, if A8R8G8B8 is refused and A4R4G4B4
  // accepted, found becomes A4R4G4B4.
  for (D3DFORMAT c : candidates) {
    if (c == plat::D3DFMT_UNKNOWN) break;
    if (Offered(row, c)) {
      found = c;
      break;
    }
  }
  if (found == plat::D3DFMT_UNKNOWN) {
    switch (row.none) {
      // Returns before touching the slot, which keeps whatever it held.
      case WhenNone::kFail: WriteLog(row.noneText); return false;
      case WhenNone::kZero:
        WriteLog(row.noneText);
        // The 0 is written explicitly so that no format from an earlier probe stays in the slot.
        // Returning here also skips the result line.
        Slot(row.role) = plat::D3DFMT_UNKNOWN;
        return true;
      // found stays 0 here, and the choice of log text below depends on that.
      case WhenNone::kCopyRow: Slot(row.role) = DeviceCore().formats.Formats[row.copyFrom]; break;
    }
  } else {
    Slot(row.role) = found;
  }
  if (row.style == LogStyle::kFoundText) {
    // Tests found and not the slot: after a copy the slot holds a usable substitute, but the log
    // must still say that the DXT format itself is unavailable.
    WriteLogFmt(row.line, found != plat::D3DFMT_UNKNOWN ? row.foundText : "使えません");
  } else {
    // Reads the slot back, so a copied role is logged with the format it really received.
    WriteLogFmt(row.line, LogName(row, Slot(row.role)));
  }
  return true;
}

}  // namespace

int ProbeDeviceFormats() {
  // Stops at the first required role that fails; slots written by earlier rows keep their new
  // values and the screen roles below are not updated.
  for (const ProbeRow& row : kProbe)
    if (!ProbeRole(row)) return -1;
  bool bits32 = GetScreenColorBits() == 32;
  // Runs after the loop because it copies finished slots. The drawing format may be 0 here, since
  // both of its sources are kZero roles; the alpha test format below cannot be. Any depth other
  // than 32 selects the 16-bit roles.
  DeviceCore().formats.Formats[kTexFormatDrawScreen] =
      DeviceCore().formats.Formats[bits32 ? kTexFormatDraw32 : kTexFormatDraw16];
  DeviceCore().formats.Formats[kTexFormatAlphaTestScreen] =
      DeviceCore().formats.Formats[bits32 ? kTexFormatAlphaTest32 : kTexFormatAlphaTest16];
  return 0;
}

// The result points into a static array, so callers may keep it and must not free it.
const ColorFormat* GetD3DFormatColorFormat(D3DFORMAT format) {
  std::call_once(g_colorFormatsBuilt, [] {
    for (int i = 0; i < kFormatCount; ++i) {
      const FormatDescription& d = kFormats[i];
      BuildColorFormat(&g_colorFormats[i], d.bits, d.red, d.green, d.blue, d.alpha, d.channels, d.channelBits,
                       d.floating);
    }
  });
  for (int i = 0; i < kFormatCount; ++i)
    if (kFormats[i].format == format) return &g_colorFormats[i];
  return nullptr;
}

const char* D3DFormatName(D3DFORMAT format) {
  for (const FormatDescription& d : kFormats)
    if (d.format == format) return d.name;
  for (const FormatName& n : kOtherNames)
    if (n.format == format) return n.name;
  // Also the answer for a role left at 0, so the result can go straight to a %s without a null
  // check.
  return "D3DFMT_UNKNOWN";
}

}  // namespace zt
