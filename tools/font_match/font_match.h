// The font file fontconfig chooses for a pattern ("IPAGothic",
// "DejaVu Sans:bold"): what the tools, tests and benchmarks that read a face
// with FreeType themselves open. Empty when nothing matches.
#pragma once

#include <string>

namespace zt {

std::string MatchFontFile(const char* pattern);

}  // namespace zt
