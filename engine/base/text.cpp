/*
 * Scans, copies, compares and formats zero-terminated texts in a multibyte and a UTF-16 form, and
 * fills, copies and compares raw memory. FindChar, FindLastChar and the upper-casing step by whole
 * characters under a character set, which comes from SystemCore() unless the caller passes one.
 * The UTF-16 formatter parses the format itself, rebuilds each numeric specification as narrow
 * text for snprintf, and sends all output through WideOut, which enforces the buffer limit.
 * Copying and appending take no buffer size, so the caller guarantees the room.
 */
#include "engine/base/text.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/system_state.h"
#include "platform/kernel/kernel.h"

namespace zt {

// ---------------------------------------------------------------- lead bytes

namespace {
// Walks characters from the start: 0 when a single unit starts at index, 1 when
// a lead unit does, 2 for its second unit, -1 at or past the end (a lead unit
// before the terminator ends the text).
template <class C, class IsLead>
int CharPosition(const C* text, int index, IsLead isLead) {
  // A null or empty text and a negative index give the same answer as an index past the end.
  if (!text || text[0] == 0 || index < 0) return -1;
  int i = 0;
  while (text[i] != 0) {
    // Positions are found only by walking from the start, because a trail byte can look like a
    // lead or a plain letter. For the cp932 bytes 41 83 41 00, indexes 0 to 3 give 0, 1, 2 and -1.
    if (isLead(text + i)) {
      if (text[i + 1] == 0) return i == index ? 1 : -1;
      if (index == i) return 1;
      if (index == i + 1) return 2;
      i += 2;
    } else {
      if (index == i) return 0;
      i += 1;
    }
  }
  return -1;
}
}  // namespace

int CharBytesAt(const char* text) { return CharBytesAt(text, EngineCharSet()); }

int CheckMultiByteCharPosition(const char* text, int index, int charSet) {
  return CharPosition(text, index, [charSet](const char* p) { return IsMultiByteLead(p, charSet) != 0; });
}

// Low surrogates (0xDC00 to 0xDFFF) give 0, so one without a high surrogate before it counts as a
// single unit.
int IsUtf16HighSurrogate(char16_t unit) { return (unit >= 0xD800 && unit <= 0xDBFF) ? 1 : 0; }

int CheckUtf16CharPosition(const char16_t* text, int index) {
  return CharPosition(text, index, [](const char16_t* p) { return IsUtf16HighSurrogate(*p) != 0; });
}

// ---------------------------------------------------------------- text

void CopyText(char* destination, const char* source) {
  // The terminator is copied before the test ends the loop, so the destination needs the source's
  // length plus one.
  while ((*destination++ = *source++) != 0) {
  }
}

void CopyTextW(char16_t* destination, const char16_t* source) {
  while ((*destination++ = *source++) != 0) {
  }
}

// n leaves out the terminator, so the destination needs n + 1 bytes: "abcdef" with n = 3 writes
// "abc" and a zero. With n zero or negative only the terminator is written.
void CopyTextN(char* destination, const char* source, int n) {
  int i = 0;
  for (; i < n && source[i] != 0; ++i) destination[i] = source[i];
  destination[i < 0 ? 0 : i] = 0;
}

void CopyTextNW(char16_t* destination, const char16_t* source, int n) {
  int i = 0;
  for (; i < n && source[i] != 0; ++i) destination[i] = source[i];
  destination[i < 0 ? 0 : i] = 0;
}

void AppendText(char* destination, const char* source) { CopyText(destination + std::strlen(destination), source); }

void AppendTextW(char16_t* destination, const char16_t* source) {
  CopyTextW(destination + GetTextLenW(destination), source);
}

int GetTextLenW(const char16_t* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

char* FindSubText(const char* text, const char* pattern) {
  // Tested before the pattern, so an empty text gives null even for an empty pattern, where strstr
  // would return the text.
  if (text[0] == 0) return nullptr;
  if (pattern[0] == 0) return const_cast<char*>(text);
  return const_cast<char*>(std::strstr(text, pattern));
}

// Returns null when the character is absent; searching for 0 also gives null, since the loop ends
// at the terminator without comparing it.
char* FindChar(const char* text, int character) {
  int charSet = EngineCharSet();
  for (const char* p = text; *p; ++p) {
    if (IsMultiByteLead(p, charSet)) {
      // Stepping over a trail byte here would skip the terminator and run on past the text.
      if (p[1] == 0) break;
      // Passes the trail byte; the loop's own step then reaches the next character. In cp932 a
      // trail byte may be 0x5C, which would otherwise match a search for a backslash.
      ++p;
      continue;
    }
    // Both sides become unsigned char, so a byte from 0x80 on matches whether the caller passed it
    // as a negative or a positive int.
    if (static_cast<unsigned char>(*p) == static_cast<unsigned char>(character)) return const_cast<char*>(p);
  }
  return nullptr;
}

char* FindLastChar(const char* text, int character) {
  int charSet = EngineCharSet();
  // Character borders are only known going forward, so the whole text is walked and the latest
  // match kept.
  const char* found = nullptr;
  for (const char* p = text; *p; ++p) {
    if (IsMultiByteLead(p, charSet)) {
      if (p[1] == 0) break;
      ++p;
      continue;
    }
    if (static_cast<unsigned char>(*p) == static_cast<unsigned char>(character)) found = p;
  }
  return const_cast<char*>(found);
}

int IsTextDifferent(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : 1; }

int IsTextDifferentW(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    // Comparing before the end test makes a text differ from its own prefix: the terminator meets
    // a unit that isn't zero.
    if (*a != *b) return 1;
    if (*a == 0) return 0;
  }
}

int IsTextDifferentNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Only ASCII a to z are folded, independent of the locale; 'a' (97) becomes 'A' (65).
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (x != y) return 1;
    if (x == 0) return 0;
  }
}

// Compares exactly n bytes without stopping at a terminator, so both sides must have n readable
// bytes. A negative n counts as different, n = 0 as equal.
int IsTextDifferentN(const char* a, const char* b, int n) {
  if (n < 0) return 1;
  return std::memcmp(a, b, static_cast<size_t>(n)) == 0 ? 0 : 1;
}

char* MakeTextUpper(char* text) { return MakeTextUpperWithCharSet(text, EngineCharSet()); }

// Changes the text in place and returns the address of its terminator, not its start.
char* MakeTextUpperWithCharSet(char* text, int charSet) {
  char* p = text;
  while (*p) {
    const int bytes = CharBytesAt(p, charSet);
    // Two-byte characters are left alone, since a trail byte may fall in the range a to z and
    // changing it would give another character.
    if (bytes == 1 && *p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    p += bytes;
  }
  return p;
}

// ---------------------------------------------------------------- memory

void FillBytes(void* destination, int byte, size_t count) { std::memset(destination, byte, count); }

// count is in 32-bit values, not bytes. Copying through memcpy lets the destination have any
// alignment.
void FillDwords(void* destination, uint32_t value, size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < count; ++i) std::memcpy(d + i * 4, &value, 4);
}

int IsMemoryDifferent(const void* a, const void* b, size_t count) {
  // The zero count is tested first, so the pointers aren't looked at for an empty range.
  return count == 0 || std::memcmp(a, b, count) == 0 ? 0 : 1;
}

// Copies upward byte by byte, so a destination that overlaps the source from above would read back
// bytes already overwritten; MoveBytes handles overlap.
size_t CopyBytes(void* destination, const void* source, size_t count) {
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) d[i] = s[i];
  return count;
}

size_t MoveBytes(void* destination, const void* source, size_t count) {
  if (destination != source) std::memmove(destination, source, count);
  return count;
}

// ---------------------------------------------------------------- formatting

int FormatTextV(char* buffer, size_t size, const char* format, va_list args) {
  // Without room for a terminator nothing can be written.
  if (size == 0) return -1;
  int n = std::vsnprintf(buffer, size, format, args);
  if (n < 0) {
    buffer[0] = 0;
    return -1;
  }
  // vsnprintf returns the length the full result needs. With size 4, "abcd" gives 4, so the buffer
  // holds "abc" and the result is -1.
  return static_cast<size_t>(n) >= size ? -1 : n;
}

// Gives 0 on success, not the length that FormatTextV returns.
int FormatText(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatTextV(buffer, size, format, args);
  va_end(args);
  return n < 0 ? -1 : 0;
}

namespace {

// Output of the UTF-16 formatter, cut at the buffer's end.
struct WideOut {
  char16_t* buffer;
  size_t size;
  // Stays below size, given a size of at least 1, so there is always a place for the terminator.
  size_t pos = 0;
  bool cut = false;
  void Put(char16_t c) {
    // The last unit is kept for the terminator: with size 4 three units are stored and the fourth
    // sets cut.
    if (pos + 1 < size)
      buffer[pos++] = c;
    else
      cut = true;
  }
  void PutPadded(const std::u16string& text, int width, bool left) {
    // The width counts UTF-16 units, and a text longer than the width is written whole.
    int pad = width > static_cast<int>(text.size()) ? width - static_cast<int>(text.size()) : 0;
    if (!left)
      for (int i = 0; i < pad; ++i) Put(u' ');
    for (char16_t c : text) Put(c);
    if (left)
      for (int i = 0; i < pad; ++i) Put(u' ');
  }
};

// Multibyte (engine code page) to UTF-16, for %hs arguments.
std::u16string Widen(const char* text, int precision) {
  std::u16string out;
  size_t n = std::strlen(text);
  // The precision limits the source bytes, before conversion, not the resulting units.
  if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
  // The first call only measures. The explicit length keeps the terminator out of the result; an
  // empty text or a failed conversion returns an empty string.
  int need = plat::MultiByteToWideChar(932, 0, text, static_cast<int>(n), nullptr, 0);
  if (need > 0) {
    out.resize(static_cast<size_t>(need));
    plat::MultiByteToWideChar(932, 0, text, static_cast<int>(n), out.data(), need);
  }
  return out;
}

}  // namespace

int FormatTextVW(char16_t* buffer, size_t size, const char16_t* format, va_list args) {
  if (size == 0) return -1;
  WideOut out{buffer, size};
  va_list ap;
  // Arguments are taken from a copy, so the caller's list isn't advanced.
  va_copy(ap, args);
  for (const char16_t* f = format; *f; ++f) {
    if (*f != u'%') {
      out.Put(*f);
      continue;
    }
    // Remembers the percent sign so that an incomplete or unknown specification can be written out
    // as it stands.
    const char16_t* start = f++;
    if (*f == u'%') {
      out.Put(u'%');
      continue;
    }
    // Collects flags, width and precision for snprintf, which pads the numbers; characters, texts
    // and pointers are padded by PutPadded from width and left instead.
    std::string spec = "%";
    bool left = false;
    while (*f == u'-' || *f == u'+' || *f == u' ' || *f == u'#' || *f == u'0') {
      if (*f == u'-') left = true;
      spec.push_back(static_cast<char>(*f++));
    }
    int width = 0;
    if (*f == u'*') {
      width = va_arg(ap, int);
      if (width < 0) left = true, width = -width;
      spec += std::to_string(width);
      ++f;
    } else {
      while (*f >= u'0' && *f <= u'9') {
        width = width * 10 + (*f - u'0');
        spec.push_back(static_cast<char>(*f++));
      }
    }
    // -1 means no limit, while a point without digits means 0.
    int precision = -1;
    if (*f == u'.') {
      spec.push_back('.');
      ++f;
      precision = 0;
      if (*f == u'*') {
        precision = va_arg(ap, int);
        spec += std::to_string(precision < 0 ? 0 : precision);
        ++f;
      } else {
        while (*f >= u'0' && *f <= u'9') {
          precision = precision * 10 + (*f - u'0');
          spec.push_back(static_cast<char>(*f++));
        }
      }
    }
    // Length: h, hh, l, ll, L, z, j, t, I64.
    int longs = 0;
    bool shortArg = false, longDouble = false, sizeArg = false;
    for (;;) {
      // clang-format off
      if (*f == u'h') shortArg = true, ++f;
      else if (*f == u'l') ++longs, ++f;
      else if (*f == u'L') longDouble = true, ++f;
      else if (*f == u'z' || *f == u'j' || *f == u't') sizeArg = true, ++f;
      else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') longs = 2, f += 3;
      else break;
      // clang-format on
    }
    char16_t conv = *f;
    if (conv == 0) {
      // The format ended inside a specification: its text is echoed, and the loop must stop here
      // because its next step would pass the terminator.
      for (const char16_t* p = start; *p; ++p) out.Put(*p);
      break;
    }
    char narrow[512];
    switch (conv) {
      // clang-format off
      case u'd': case u'i': case u'o': case u'u': case u'x': case u'X': {
        // The length prefix is rewritten in standard form, so "%08I64x" becomes "%08llx". The type
        // fetched below must agree with it, or later arguments would be read wrongly.
        spec += sizeArg ? "z" : (longs >= 2 ? "ll" : longs == 1 ? "l" : "");
        spec.push_back(static_cast<char>(conv));
        if (sizeArg) std::snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(ap, size_t));
        else if (longs >= 2) std::snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(ap, long long));
        else if (longs == 1) std::snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(ap, long));
        else std::snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(ap, int));
        for (const char* p = narrow; *p; ++p) out.Put(static_cast<char16_t>(*p));
        break;
      }
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A': {
        if (longDouble) spec.push_back('L');
        spec.push_back(static_cast<char>(conv));
        if (longDouble) std::snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(ap, long double));
        else std::snprintf(narrow, sizeof narrow, spec.c_str(), va_arg(ap, double));
        for (const char* p = narrow; *p; ++p) out.Put(static_cast<char16_t>(*p));
        break;
        // clang-format on
      }
      case u'p': {
        // Printed without a width, which PutPadded then applies.
        std::snprintf(narrow, sizeof narrow, "%p", va_arg(ap, void*));
        out.PutPadded(Widen(narrow, -1), width, left);
        break;
      }
      case u'c':
      case u'C': {
        bool multibyte = (conv == u'C' || shortArg) && !longs;
        // Character arguments arrive promoted to int in a variable argument list.
        int c = va_arg(ap, int);
        std::u16string one;
        if (multibyte) {
          char b[2] = {static_cast<char>(c), 0};
          one = Widen(b, -1);
        } else {
          one.push_back(static_cast<char16_t>(c));
        }
        out.PutPadded(one, width, left);
        break;
      }
      case u's':
      case u'S': {
        // An l prefix wins over both h and the capital letter: %hs and %S read bytes, %s, %ls and
        // %lS read UTF-16.
        bool multibyte = (conv == u'S' || shortArg) && !longs;
        std::u16string text;
        if (multibyte) {
          const char* s = va_arg(ap, const char*);
          // A null pointer prints as "(null)", itself cut by the precision.
          text = Widen(s ? s : "(null)", precision);
        } else {
          const char16_t* s = va_arg(ap, const char16_t*);
          if (!s) s = u"(null)";
          size_t n = 0;
          while (s[n] && (precision < 0 || n < static_cast<size_t>(precision))) ++n;
          text.assign(s, n);
        }
        out.PutPadded(text, width, left);
        break;
      }
      default:
        // An unknown conversion is echoed up to and including its letter and takes no argument:
        // "%5q" prints as "%5q".
        for (const char16_t* p = start; p <= f; ++p) out.Put(*p);
        break;
    }
  }
  va_end(ap);
  // Put keeps pos at size - 1 or less, so the terminator fits even after a cut.
  buffer[out.pos] = 0;
  return out.cut ? -1 : static_cast<int>(out.pos);
}

// Gives 0 when the whole text fitted and -1 when it was cut or size is 0.
int FormatTextW(char16_t* buffer, size_t size, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatTextVW(buffer, size, format, args);
  va_end(args);
  return n < 0 ? -1 : 0;
}

}  // namespace zt
