// Fonts: CreateFontA matched through fontconfig, GetTextMetricsA and
// GetGlyphOutlineA drawn by FreeType.
#include "platform/gdi/gdi.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/gdi/knobs.h"

namespace plat {

namespace {

struct Font {
  FT_Face face;
  int ppem;  // pixels per em the face is set to
  TEXTMETRICA metrics;
  UINT codePage;  // the code page character codes are read in
  bool embolden;
  bool oblique;
};

// The family's fonts: FreeType's library, the live fonts, the font each
// memory DC has selected, and the font knobs.
struct FontRecord {
  // FreeType's library object is not safe across threads; fonts are made and
  // drawn from loading threads too, so every FreeType call holds this lock,
  // as does every use of the fields below it.
  std::mutex lock;
  FT_Library library = nullptr;
  std::unordered_set<const void*> fonts;
  std::unordered_map<const void*, Font*> selected;  // memory DC -> its font

  // The knobs' settings, read without the lock.
  std::atomic<int> failNextCreates{0};
  std::atomic<int> failNextOutlines{0};
  std::atomic<bool> zeroBlackBoxHeights{false};
};

// Never destroyed: a loading thread may still draw text while the program
// ends.
FontRecord& FontState() {
  static auto* state = new FontRecord();
  return *state;
}

bool StartFreeType(FontRecord& f) {
  if (f.library) return true;
  return FT_Init_FreeType(&f.library) == 0;
}

// The language fontconfig should cover for a GDI charset, and the code page
// its character codes are written in.
const char* LanguageOf(DWORD charSet) {
  switch (charSet) {
    case HANGUL_CHARSET: return "ko";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    case GB2312_CHARSET: return "zh-cn";
    case ANSI_CHARSET: return "en";
    default: return "ja";  // DEFAULT_CHARSET is the system's: Japanese
  }
}

UINT CodePageOf(DWORD charSet) {
  switch (charSet) {
    case HANGUL_CHARSET: return 949;
    case CHINESEBIG5_CHARSET: return 950;
    case GB2312_CHARSET: return 936;
    default: return 932;
  }
}

// Japanese faces games ask for by name, mapped to the installed families
// that stand in for them.
std::string AliasFace(const std::string& utf8) {
  static const struct {
    const char* asked;
    const char* family;
  } kAliases[] = {
      // clang-format off
      {"ＭＳ ゴシック", "IPAGothic"},   {"MS Gothic", "IPAGothic"},     {"ＭＳ Ｐゴシック", "IPAPGothic"},
      {"MS PGothic", "IPAPGothic"},     {"ＭＳ 明朝", "IPAMincho"},      {"MS Mincho", "IPAMincho"},
      {"ＭＳ Ｐ明朝", "IPAPMincho"},     {"MS PMincho", "IPAPMincho"},
      // clang-format on
  };
  for (const auto& a : kAliases)
    if (strcasecmp(utf8.c_str(), a.asked) == 0) return a.family;
  return utf8;
}

std::string FaceToUtf8(const char* face) {
  if (!face || !*face) return {};
  size_t length = strnlen(face, LF_FACESIZE - 1);
  WCHAR wide[LF_FACESIZE];
  int n = MultiByteToWideChar(932, 0, face, static_cast<int>(length), wide, LF_FACESIZE);
  if (n <= 0) return {};
  char utf8[LF_FACESIZE * 4];
  int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof utf8, nullptr, nullptr);
  return m > 0 ? std::string(utf8, m) : std::string();
}

// The font file fontconfig picks for the face and language; false when
// there is none at all.
bool MatchFont(const std::string& family, const char* language, std::string* file, int* index) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcLangSet* langs = FcLangSetCreate();
  FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(language));
  FcPatternAddLangSet(pattern, FC_LANG, langs);
  FcLangSetDestroy(langs);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* path = nullptr;
  int faceIndex = 0;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch;
  if (ok) {
    *file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) != FcResultMatch) faceIndex = 0;
    *index = faceIndex;
  }
  FcPatternDestroy(match);
  return ok;
}

LONG Scale(long units, double scale) { return static_cast<LONG>(std::lround(units * scale)); }

// GDI's metric rules: a positive height is the cell (the OS/2 Windows ascent
// plus descent), a negative one the em; internal leading is the cell less the
// em; external leading is the line gap less what the cell already covers
// beyond the typographic ascent and descent.
void FillMetrics(Font* font, int height, int weight, bool italic, DWORD charSet) {
  FT_Face face = font->face;
  long ascent = face->ascender, descent = -face->descender, lineGap = face->height - (ascent + descent);
  long winAscent = ascent, winDescent = descent;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      winAscent = os2->usWinAscent;
      winDescent = os2->usWinDescent;
    }
  }
  if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    ascent = hhea->Ascender;
    descent = -hhea->Descender;
    lineGap = hhea->Line_Gap;
  }
  long cellUnits = winAscent + winDescent;
  if (cellUnits <= 0) cellUnits = face->units_per_EM;
  double scale =
      height > 0 ? static_cast<double>(height) / cellUnits : static_cast<double>(-height) / face->units_per_EM;
  font->ppem = std::max(1, static_cast<int>(std::lround(scale * face->units_per_EM)));
  TEXTMETRICA& tm = font->metrics;
  tm = TEXTMETRICA{};
  tm.tmAscent = Scale(winAscent, scale);
  tm.tmDescent = Scale(winDescent, scale);
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - font->ppem);
  long external = lineGap - (cellUnits - (ascent + descent));
  tm.tmExternalLeading = std::max<LONG>(0, Scale(external, scale));
  long maxAdvance = face->max_advance_width;
  tm.tmMaxCharWidth = std::max<LONG>(1, Scale(maxAdvance, scale));
  long xAvg = 0;
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF)
    xAvg = os2->xAvgCharWidth;
  tm.tmAveCharWidth = xAvg > 0 ? Scale(xAvg, scale) : (tm.tmMaxCharWidth + 1) / 2;
  if (font->embolden) {
    // Emboldening widens every advance by about a 24th of the em.
    int extra = (font->ppem + 23) / 24;
    tm.tmMaxCharWidth += extra;
    tm.tmAveCharWidth += extra;
  }
  tm.tmWeight = weight > 0 ? weight : FW_NORMAL;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = italic ? 255 : 0;
  tm.tmPitchAndFamily = FT_IS_FIXED_WIDTH(face) ? 0x30 : 0x31;
  tm.tmCharSet = static_cast<BYTE>(charSet == DEFAULT_CHARSET ? SHIFTJIS_CHARSET : charSet);
}

Font* FontOf(const FontRecord& f, const void* object) {
  auto* font = static_cast<Font*>(const_cast<void*>(object));
  return f.fonts.count(font) ? font : nullptr;
}

// The Unicode scalar of a character code in the font's code page.
FT_ULong ToUnicode(const Font& font, UINT character) {
  char bytes[2];
  int n = 0;
  if (character > 0xFF) bytes[n++] = static_cast<char>(character >> 8);
  bytes[n++] = static_cast<char>(character & 0xFF);
  if (character < 0x80) return character;
  WCHAR wide[2];
  int m = MultiByteToWideChar(font.codePage, MB_ERR_INVALID_CHARS, bytes, n, wide, 2);
  if (m <= 0) return 0;
  if (m == 2 && wide[0] >= 0xD800 && wide[0] < 0xDC00)
    return 0x10000 + ((static_cast<FT_ULong>(wide[0]) - 0xD800) << 10) + (wide[1] - 0xDC00);
  return wide[0];
}

}  // namespace

HFONT CreateFontA(int height, int, int, int, int weight, DWORD italic, DWORD, DWORD, DWORD charSet, DWORD, DWORD, DWORD,
                  DWORD, const char* faceName) {
  FontRecord& f = FontState();
  if (f.failNextCreates.load() > 0 && f.failNextCreates.fetch_sub(1) > 0) return nullptr;
  if (height == 0) height = 16;
  if (height > 4096 || height < -4096) return nullptr;
  std::string family = AliasFace(FaceToUtf8(faceName));
  std::string file;
  int index = 0;
  std::lock_guard<std::mutex> lock(f.lock);
  if (!StartFreeType(f)) return nullptr;
  if (!MatchFont(family, LanguageOf(charSet), &file, &index)) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(f.library, file.c_str(), index, &face) != 0) return nullptr;
  auto* font = new Font{};
  font->face = face;
  font->codePage = CodePageOf(charSet);
  font->embolden = weight >= 600 && !(face->style_flags & FT_STYLE_FLAG_BOLD);
  font->oblique = italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  FillMetrics(font, height, weight, italic != 0, charSet);
  if (FT_Set_Pixel_Sizes(face, 0, font->ppem) != 0) {
    FT_Done_Face(face);
    delete font;
    return nullptr;
  }
  f.fonts.insert(font);
  return reinterpret_cast<HFONT>(font);
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
  FontRecord& f = FontState();
  std::lock_guard<std::mutex> lock(f.lock);
  auto it = f.selected.find(dc);
  if (it == f.selected.end() || !metrics) return FALSE;
  *metrics = it->second->metrics;
  return TRUE;
}

DWORD GetGlyphOutlineA(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize, void* buffer,
                       const MAT2*) {
  int levels;
  switch (format) {
    case GGO_METRICS: levels = 0; break;
    case GGO_BITMAP: levels = 1; break;
    case GGO_GRAY2_BITMAP: levels = 4; break;
    case GGO_GRAY4_BITMAP: levels = 16; break;
    case GGO_GRAY8_BITMAP: levels = 64; break;
    default: return GDI_ERROR;
  }
  if (!metrics) return GDI_ERROR;
  FontRecord& f = FontState();
  if (f.failNextOutlines.load() > 0 && f.failNextOutlines.fetch_sub(1) > 0) return GDI_ERROR;
  std::lock_guard<std::mutex> lock(f.lock);
  auto it = f.selected.find(dc);
  if (it == f.selected.end()) return GDI_ERROR;
  Font& font = *it->second;
  FT_Face face = font.face;
  FT_UInt glyph = FT_Get_Char_Index(face, ToUnicode(font, character));
  FT_Int32 loadFlags = FT_LOAD_DEFAULT | (levels == 1 ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
  if (FT_Load_Glyph(face, glyph, loadFlags) != 0) return GDI_ERROR;
  FT_GlyphSlot slot = face->glyph;
  if (font.oblique) FT_GlyphSlot_Oblique(slot);
  if (font.embolden) FT_GlyphSlot_Embolden(slot);
  if (FT_Render_Glyph(slot, levels == 1 ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return GDI_ERROR;
  const FT_Bitmap& bm = slot->bitmap;
  bool blank = bm.width == 0 || bm.rows == 0;
  metrics->gmBlackBoxX = blank ? 1 : bm.width;
  metrics->gmBlackBoxY = blank ? 1 : bm.rows;
  metrics->gmptGlyphOrigin.x = blank ? 0 : slot->bitmap_left;
  metrics->gmptGlyphOrigin.y = blank ? 0 : slot->bitmap_top;
  metrics->gmCellIncX = static_cast<short>((slot->advance.x + 32) >> 6);
  metrics->gmCellIncY = 0;
  if (f.zeroBlackBoxHeights.load()) metrics->gmBlackBoxY = 0;
  if (levels == 0 || blank) return 0;
  DWORD rowBytes = levels == 1 ? ((bm.width + 31) / 32) * 4 : ((bm.width + 3) / 4) * 4;
  DWORD needed = rowBytes * bm.rows;
  if (!buffer || bufferSize == 0) return needed;
  if (bufferSize < needed) return GDI_ERROR;
  auto* out = static_cast<unsigned char*>(buffer);
  std::memset(out, 0, needed);
  for (unsigned y = 0; y < bm.rows; ++y) {
    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
    unsigned char* dst = out + y * rowBytes;
    if (levels == 1) {
      std::memcpy(dst, src, (bm.width + 7) / 8);
    } else {
      for (unsigned x = 0; x < bm.width; ++x) dst[x] = static_cast<unsigned char>((src[x] * levels + 127) / 255);
    }
  }
  return needed;
}

namespace gdi {

bool IsFont(HGDIOBJ object) {
  FontRecord& f = FontState();
  std::lock_guard<std::mutex> lock(f.lock);
  return FontOf(f, object) != nullptr;
}

HGDIOBJ SelectFont(HDC dc, HGDIOBJ object) {
  FontRecord& f = FontState();
  std::lock_guard<std::mutex> lock(f.lock);
  Font* font = FontOf(f, object);
  if (!font) return nullptr;
  Font*& slot = f.selected[dc];
  Font* previous = slot;
  slot = font;
  // GDI hands back the DC's stock font the first time; here the new font
  // itself stands for it, so that selecting it back is harmless.
  return reinterpret_cast<HGDIOBJ>(previous ? previous : font);
}

void ForgetDc(HDC dc) {
  FontRecord& f = FontState();
  std::lock_guard<std::mutex> lock(f.lock);
  f.selected.erase(dc);
}

bool DeleteFont(HGDIOBJ object, BOOL* result) {
  FontRecord& f = FontState();
  std::lock_guard<std::mutex> lock(f.lock);
  Font* font = FontOf(f, object);
  if (!font) return false;
  for (auto it = f.selected.begin(); it != f.selected.end();) {
    // A DC keeps working with a deleted font's metrics nowhere: drop it.
    it = it->second == font ? f.selected.erase(it) : std::next(it);
  }
  f.fonts.erase(font);
  FT_Done_Face(font->face);
  delete font;
  *result = TRUE;
  return true;
}

}  // namespace gdi

namespace knobs {
void SetFontCreateFailures(int count) { FontState().failNextCreates.store(count); }
void SetGlyphOutlineFailures(int count) { FontState().failNextOutlines.store(count); }
void SetZeroBlackBoxHeights(bool on) { FontState().zeroBlackBoxHeights.store(on); }
int GetLiveFontCount() {
  FontRecord& f = FontState();
  std::lock_guard<std::mutex> lock(f.lock);
  return static_cast<int>(f.fonts.size());
}
}  // namespace knobs

}  // namespace plat
