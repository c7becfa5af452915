/*
 * Lets fontconfig's configuration and defaults complete the parsed pattern, then returns the best
 * match's path, copied before the pattern that owns the string is destroyed.
 */
#include "tools/font_match/font_match.h"

#include <fontconfig/fontconfig.h>

namespace zt {

std::string MatchFontFile(const char* pattern) {
  FcInit();
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  FcPattern* m = FcFontMatch(nullptr, p, &result);
  std::string file;
  FcChar8* f = nullptr;
  if (m && FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch) file = reinterpret_cast<const char*>(f);
  if (m) FcPatternDestroy(m);
  FcPatternDestroy(p);
  return file;
}

}  // namespace zt
