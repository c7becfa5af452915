// The lines the game itself writes on stderr: the start's data check
// ("VANTOREL: ...") and the records file's ("VL_System.dat: ..."). The
// libraries and the platform layers below it (window, sound, device) add
// lines of their own, which depend on what the process reached and on the
// machine (a display, a sound device), so tests judge these lines alone.
#pragma once

#include <string>

namespace game::test {

inline std::string GameLines(const std::string& err) {
  std::string lines;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    if (line.rfind("VL_System.dat", 0) == 0 || line.rfind("VANTOREL:", 0) == 0) lines += line;
    at = end;
  }
  return lines;
}

}  // namespace game::test
