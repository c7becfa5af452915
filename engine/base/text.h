// Text, memory, formatting and path helpers. Multibyte texts are cp932 (or
// the code page of the engine's character set); searches step over
// double-byte characters so that a trail byte never matches. Each text and
// path function has a UTF-16 twin that steps over surrogate pairs.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "engine/base/base_api.h"
#include "platform/kernel/kernel.h"

namespace zt {

// Lead-byte tests (kCharSet* codes, base_api.h): any byte from 0x80 on under
// the Korean and Chinese sets, cp932's rule under the others. Inline: the
// text scanners ask it for every byte.
inline int IsMultiByteLead(const char* byte, int charSet) {
  const unsigned char b = static_cast<unsigned char>(*byte);
  if (charSet >= kCharSetKorean && charSet <= kCharSetSimplifiedChinese) return b >= 0x80 ? 1 : 0;
  return plat::IsCp932Lead(b) ? 1 : 0;
}
// Bytes of the character that starts at text under charSet: 2 for a lead
// byte with its trail byte, 1 for any other byte and for a lead byte right
// before the terminator.
inline int CharBytesAt(const char* text, int charSet) { return IsMultiByteLead(text, charSet) && text[1] ? 2 : 1; }
// The same in bytes without a terminator: 2 only when the trail byte lies
// before end (text itself lies before end).
inline int CharBytesAt(const char* text, const char* end, int charSet) {
  return end - text > 1 && IsMultiByteLead(text, charSet) ? 2 : 1;
}
// 0: a single-byte character starts at index, 1: a lead byte, 2: a trail
// byte, -1: at or past the end.
int CheckMultiByteCharPosition(const char* text, int index, int charSet);
// CharBytesAt under the engine's character set.
int CharBytesAt(const char* text);
int IsUtf16HighSurrogate(char16_t unit);
int CheckUtf16CharPosition(const char16_t* text, int index);

// Text.
void CopyText(char* destination, const char* source);
void CopyTextW(char16_t* destination, const char16_t* source);
void CopyTextN(char* destination, const char* source, int n);
void CopyTextNW(char16_t* destination, const char16_t* source, int n);
void AppendText(char* destination, const char* source);
void AppendTextW(char16_t* destination, const char16_t* source);
int GetTextLenW(const char16_t* text);
char* FindSubText(const char* text, const char* pattern);
char* FindChar(const char* text, int character);
char* FindLastChar(const char* text, int character);
int IsTextDifferent(const char* a, const char* b);
int IsTextDifferentW(const char16_t* a, const char16_t* b);
int IsTextDifferentNoCase(const char* a, const char* b);
int IsTextDifferentN(const char* a, const char* b, int n);
char* MakeTextUpper(char* text);
// The same under another character set (an archive's, say).
char* MakeTextUpperWithCharSet(char* text, int charSet);

// Memory.
void FillBytes(void* destination, int byte, size_t count);
void FillDwords(void* destination, uint32_t value, size_t count);
int IsMemoryDifferent(const void* a, const void* b, size_t count);
size_t CopyBytes(void* destination, const void* source, size_t count);
size_t MoveBytes(void* destination, const void* source, size_t count);

// printf-style formatting into a buffer of `size` bytes (or units); a longer
// result is cut to fit and gives -1.
int FormatTextV(char* buffer, size_t size, const char* format, va_list args);
int FormatText(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The UTF-16 formatter follows the wide printf conventions of the system the
// engine came from: %s and %c take UTF-16, %hs/%S and %hc/%C take multibyte.
int FormatTextVW(char16_t* buffer, size_t size, const char16_t* format, va_list args);
int FormatTextW(char16_t* buffer, size_t size, const char16_t* format, ...);

}  // namespace zt
