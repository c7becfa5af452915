// Code-page conversions. cp932 goes through two tables built once from glibc's
// iconv "CP932" converter (not "SHIFT_JIS", which maps 0x8160 and a few other
// codes differently from the system code page); UTF-8 is converted by hand;
// the other double-byte code pages go through iconv on each call.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/codepage.h"
#include "platform/kernel/kernel.h"

namespace plat {

namespace {

// Converts text between multibyte code pages and UTF-16. Each decoder or encoder appends to a
// growing string, and the two Windows-style entry points then measure that string or copy it into
// the caller's buffer, so a buffer that is too small is never partly written. The cp932/UTF-8
// helpers at the end run one decoder into a UTF-16 string and one encoder out of it. The decoders
// take a strict flag that turns bad input into failure instead of a replacement; the encoders have
// none and report lost characters through usedDefault, where they have it.
constexpr char16_t kReplacement = 0xFFFD;

// Zero means "not mapped" in all three arrays, so NUL, whose real value is zero, has to be told
// apart by the code that reads them.
struct Cp932Tables {
  char16_t single[256];
  char16_t pair[256][256];  // [lead][trail], 0 = not mapped
  uint16_t reverse[65536];  // Unicode -> cp932 (one byte or lead << 8 | trail), 0 = not mapped
};

// Returns 0 unless the whole input converts to exactly one UTF-16 unit, which fits the tables'
// "not mapped" value.
char16_t ConvertOne(iconv_t cd, const char* bytes, size_t length) {
  char16_t out[4] = {};
  char* in = const_cast<char*>(bytes);
  size_t inLeft = length;
  char* o = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof out;
  // A call with null buffers puts the descriptor back in its initial state, so an earlier failed
  // conversion can't affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return 0;
  if (sizeof out - outLeft != 2) return 0;
  return out[0];
}

// The function-local static makes the first call build the tables exactly once even when threads
// race; they are never freed, so the reference stays valid until the process ends.
const Cp932Tables& Tables() {
  // Built on the first ask and never changed after.
  static Cp932Tables* tables = [] {
    auto* t = new Cp932Tables();
    std::memset(t, 0, sizeof *t);
    iconv_t forward = iconv_open("UTF-16LE", "CP932");
    iconv_t backward = iconv_open("CP932", "UTF-16LE");
    if (forward == reinterpret_cast<iconv_t>(-1) || backward == reinterpret_cast<iconv_t>(-1)) {
      // Without glibc's converter only ASCII survives.
      for (int b = 0; b < 0x80; ++b) t->single[b] = static_cast<char16_t>(b), t->reverse[b] = static_cast<uint16_t>(b);
      return t;
    }
    for (int b = 0; b < 256; ++b) {
      // Lead bytes keep 0 here; DecodeCp932 tests for a lead byte before it looks at this array.
      if (IsCp932Lead(static_cast<unsigned char>(b))) continue;
      char c = static_cast<char>(b);
      t->single[b] = b == 0 ? 0 : ConvertOne(forward, &c, 1);
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (!IsCp932Lead(static_cast<unsigned char>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        // 0x7F is never a trail byte in cp932.
        if (trail == 0x7F) continue;
        char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        t->pair[lead][trail] = ConvertOne(forward, pair, 2);
      }
    }
    // The reverse table comes from the backward converter, not from inverting the pairs: cp932
    // holds some characters under more than one code, and the converter settles which one is
    // written. U+3042, for example, gives the bytes 82 A0 and is stored as 0x82A0.
    for (int u = 1; u < 0x10000; ++u) {
      // A surrogate half is no character by itself; EncodeCp932 handles surrogates before it reads
      // this table.
      if (u >= 0xD800 && u <= 0xDFFF) continue;
      char16_t unit = static_cast<char16_t>(u);
      char out[4];
      // The unit's bytes are passed as they lie in memory, which matches "UTF-16LE" on a
      // little-endian machine.
      char* in = reinterpret_cast<char*>(&unit);
      size_t inLeft = 2;
      char* o = out;
      size_t outLeft = sizeof out;
      iconv(backward, nullptr, nullptr, nullptr, nullptr);
      if (iconv(backward, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) continue;
      size_t n = sizeof out - outLeft;
      if (n == 1)
        t->reverse[u] = static_cast<unsigned char>(out[0]);
      else if (n == 2)
        t->reverse[u] =
            static_cast<uint16_t>((static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]));
    }
    iconv_close(forward);
    iconv_close(backward);
    return t;
  }();
  return *tables;
}

bool IsSupportedCodePage(UINT cp) {
  return cp == CP_ACP || cp == CP_OEMCP || cp == 932 || cp == 949 || cp == 950 || cp == 936 || cp == CP_UTF8;
}

// Maps the two "system default" ids to 932, in step with what GetACP and GetOEMCP report.
UINT Normalise(UINT cp) { return (cp == CP_ACP || cp == CP_OEMCP) ? 932 : cp; }

// Null for 932 and UTF-8, so callers must branch those two off before they ask for a name.
const char* IconvName(UINT cp) {
  switch (cp) {
    case 949: return "CP949";
    case 950: return "BIG5";
    case 936: return "GBK";
    default: return nullptr;
  }
}

// Multibyte -> UTF-16 into a vector; false on an invalid sequence when strict.
bool DecodeCp932(const unsigned char* s, size_t n, bool strict, std::u16string& out) {
  const Cp932Tables& t = Tables();
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = s[i];
    if (IsCp932Lead(b)) {
      // The bounds check comes first, so a lead byte at the very end counts as a broken pair and
      // nothing past the input is read.
      if (i + 1 < n && t.pair[b][s[i + 1]]) {
        out.push_back(t.pair[b][s[i + 1]]);
        ++i;
        continue;
      }
      if (strict) return false;
      out.push_back(0x30FB);  // the system code page's choice for a broken pair
      // The byte after a bad lead is swallowed with it, except a NUL: 81 00 becomes U+30FB and
      // then U+0000, so the terminator survives.
      if (i + 1 < n && s[i + 1] != 0) ++i;
      continue;
    }
    // A zero entry means "not mapped" for every byte but NUL, which falls through and is copied as
    // U+0000.
    if (b != 0 && t.single[b] == 0) {
      if (strict) return false;
      out.push_back(kReplacement);
      continue;
    }
    out.push_back(t.single[b]);
  }
  return true;
}

bool DecodeUtf8(const unsigned char* s, size_t n, bool strict, std::u16string& out) {
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    uint32_t cp;
    size_t len;
    // clang-format off
    if (b < 0x80) cp = b, len = 1;
    else if ((b & 0xE0) == 0xC0) cp = b & 0x1F, len = 2;
    else if ((b & 0xF0) == 0xE0) cp = b & 0x0F, len = 3;
    else if ((b & 0xF8) == 0xF0) cp = b & 0x07, len = 4;
    else len = 0, cp = 0;
    // clang-format on
    bool ok = len > 0 && i + len <= n;
    // Each continuation byte adds six bits: E3 81 82 starts as 3, becomes 0xC1, then 0x3042.
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The smallest code point each length may carry, indexed by length. It rejects overlong forms
    // such as C0 80, which would decode to 0.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      if (strict) return false;
      out.push_back(kReplacement);
      // Only one byte is skipped, so decoding resumes at the next one; a text cut off after E3 81
      // yields two replacements.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split in two: U+1F600 leaves 0xF600, giving
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// Also fails, strict or not, when iconv has no converter for the name. On failure out may already
// hold the text decoded so far.
bool DecodeIconv(const char* name, const char* s, size_t n, bool strict, std::u16string& out) {
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char16_t> buffer(n + 4);
  char* in = const_cast<char*>(s);
  size_t inLeft = n;
  while (inLeft > 0) {
    char* o = reinterpret_cast<char*>(buffer.data());
    size_t outLeft = buffer.size() * 2;
    size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
    // Appended before the error check, so that what was converted ahead of a bad sequence, or
    // before the buffer filled up, is kept.
    out.append(buffer.data(), (buffer.size() * 2 - outLeft) / 2);
    // E2BIG only means the buffer is full; the loop goes on from where iconv stopped, with the
    // buffer empty again.
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      if (strict) {
        iconv_close(cd);
        return false;
      }
      out.push_back(kReplacement);
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return true;
}

// UTF-16 -> multibyte. usedDefault reports characters without a form.
void EncodeCp932(const char16_t* s, size_t n, char defaultChar, std::string& out, bool& usedDefault) {
  const Cp932Tables& t = Tables();
  for (size_t i = 0; i < n; ++i) {
    char16_t u = s[i];
    // NUL needs its own branch because reverse[0] is 0, which would read as "not mapped".
    if (u == 0) {
      out.push_back('\0');
      continue;
    }
    // Steps over the low half of a surrogate pair, so a character outside the table, such as D83D
    // DE00, costs one default character and not two.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
    uint16_t code = (u >= 0xD800 && u <= 0xDFFF) ? 0 : t.reverse[u];
    if (code == 0) {
      out.push_back(defaultChar);
      usedDefault = true;
    } else if (code > 0xFF) {
      out.push_back(static_cast<char>(code >> 8));
      out.push_back(static_cast<char>(code & 0xFF));
    } else {
      out.push_back(static_cast<char>(code));
    }
  }
}

void EncodeUtf8(const char16_t* s, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = s[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A half without
    // its partner becomes U+FFFD below.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

// Converts one character per iconv call, so that a failure replaces just that character. Returns
// false only when the converter can't be opened.
bool EncodeIconv(const char* name, const char16_t* s, size_t n, char defaultChar, std::string& out, bool& usedDefault) {
  iconv_t cd = iconv_open(name, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (size_t i = 0; i < n; ++i) {
    char buffer[8];
    // A high surrogate is handed over together with the unit after it, since iconv can't convert
    // half a pair.
    size_t units = (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < n) ? 2 : 1;
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(s + i));
    size_t inLeft = units * 2;
    char* o = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
      out.push_back(defaultChar);
      usedDefault = true;
    } else {
      out.append(buffer, sizeof buffer - outLeft);
    }
    i += units - 1;
  }
  iconv_close(cd);
  return true;
}

// Any negative length means NUL-terminated text, and the terminator is counted, so it is converted
// too and included in the returned size: "A" with -1 gives 2.
size_t LengthOf(const char* s, int length) { return length < 0 ? std::strlen(s) + 1 : static_cast<size_t>(length); }
size_t LengthOf(const char16_t* s, int length) {
  if (length >= 0) return static_cast<size_t>(length);
  size_t n = 0;
  while (s[n]) ++n;
  return n + 1;
}

}  // namespace

UINT GetACP() { return 932; }
UINT GetOEMCP() { return 932; }

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLength, WCHAR* dst, int dstLength) {
  if (!src || srcLength == 0 || dstLength < 0 || (dstLength > 0 && !dst) || !IsSupportedCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = Normalise(codePage);
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  size_t n = LengthOf(src, srcLength);
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  std::u16string out;
  bool ok = cp == 932       ? DecodeCp932(bytes, n, strict, out)
            : cp == CP_UTF8 ? DecodeUtf8(bytes, n, strict, out)
                            : DecodeIconv(IconvName(cp), src, n, strict, out);
  if (!ok) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // A zero dstLength asks for the size needed, in UTF-16 units; dst may be null then.
  if (dstLength == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

// The flags are ignored. For UTF-8 the default character isn't used either, and usedDefaultChar is
// set to FALSE.
int WideCharToMultiByte(UINT codePage, DWORD, const WCHAR* src, int srcLength, char* dst, int dstLength,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  if (!src || srcLength == 0 || dstLength < 0 || (dstLength > 0 && !dst) || !IsSupportedCodePage(codePage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = Normalise(codePage);
  size_t n = LengthOf(src, srcLength);
  std::string out;
  bool usedDefault = false;
  char fallback = defaultChar ? *defaultChar : '?';
  if (cp == 932)
    EncodeCp932(src, n, fallback, out, usedDefault);
  else if (cp == CP_UTF8)
    EncodeUtf8(src, n, out);
  else if (!EncodeIconv(IconvName(cp), src, n, fallback, out, usedDefault)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Set before the size checks, so a caller that only asks for the size, or whose buffer is too
  // small, still learns whether characters were lost.
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  if (dstLength == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstLength)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

// utf8 is left untouched when the input is invalid, since it is cleared only after decoding
// succeeds.
bool Cp932ToUtf8(const std::string& cp932, std::string& utf8) {
  std::u16string wide;
  if (!DecodeCp932(reinterpret_cast<const unsigned char*>(cp932.data()), cp932.size(), true, wide)) return false;
  utf8.clear();
  EncodeUtf8(wide.data(), wide.size(), utf8);
  return true;
}

// Invalid UTF-8 leaves cp932 untouched, but a character without a cp932 form returns false with
// '?' already written in its place, so use the result only on true.
bool Utf8ToCp932(const std::string& utf8, std::string& cp932) {
  std::u16string wide;
  if (!DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), true, wide)) return false;
  bool usedDefault = false;
  cp932.clear();
  EncodeCp932(wide.data(), wide.size(), '?', cp932, usedDefault);
  return !usedDefault;
}

// Takes a counted length, so NULs inside the text are converted like other characters; null or
// empty text gives an empty string.
std::string Cp932ToUtf8Text(const char* text, size_t length) {
  if (!text || length == 0) return {};
  std::u16string wide;
  DecodeCp932(reinterpret_cast<const unsigned char*>(text), length, false, wide);
  std::string utf8;
  EncodeUtf8(wide.data(), wide.size(), utf8);
  return utf8;
}

std::string Utf8ToCp932Text(const char* text) {
  if (!text || !*text) return {};
  std::u16string wide;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(text), std::strlen(text), false, wide);
  bool usedDefault = false;
  std::string cp932;
  EncodeCp932(wide.data(), wide.size(), '?', cp932, usedDefault);
  return cp932;
}

}  // namespace plat
