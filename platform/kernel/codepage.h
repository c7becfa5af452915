// cp932 helpers of the stand-in for its own families (the engine converts
// through MultiByteToWideChar / WideCharToMultiByte like any program).
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Exact conversions of a name or text; false when a character has no form on
// the other side (file names must survive the round trip).
bool Cp932ToUtf8(const std::string& cp932, std::string& utf8);
bool Utf8ToCp932(const std::string& utf8, std::string& cp932);

// Lenient conversions for texts shown to people (titles, typed text, the
// clipboard, device names): what has no form becomes a replacement.
std::string Cp932ToUtf8Text(const char* text, size_t length);
std::string Utf8ToCp932Text(const char* text);

}  // namespace plat
