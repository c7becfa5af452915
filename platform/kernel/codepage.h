// cp932 helpers of the stand-in for its own families (the engine converts
// through MultiByteToWideChar / WideCharToMultiByte like any program).
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// The Shift-JIS lead bytes of cp932: 0x81-0x9F and 0xE0-0xFC.
inline bool IsCp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Bytes the character at p takes: 2 for a lead byte with a byte behind it.
inline size_t Cp932CharWidth(const char* p) { return IsCp932Lead(static_cast<unsigned char>(*p)) && p[1] ? 2 : 1; }

// Exact conversions of a name or text; false when a character has no form on
// the other side (file names must survive the round trip).
bool Cp932ToUtf8(const std::string& cp932, std::string& utf8);
bool Utf8ToCp932(const std::string& utf8, std::string& cp932);

// Lenient conversions for texts shown to people (titles, typed text, the
// clipboard, device names): what has no form becomes a replacement.
std::string Cp932ToUtf8Text(const char* text, size_t length);
std::string Utf8ToCp932Text(const char* text);

}  // namespace plat
