/*
 * Measures how far two pictures differ by letting a shell run ImageMagick and reading the figure
 * it prints. Both inputs go through the same preparation into sibling .prepared.png files, and
 * those copies are what gets compared. Raw pixels become a picture file through WritePpm.
 */
#include "tests/game/picture_oracle.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

namespace game::harness {

std::string MakePictureFolder() {
  // mkdtemp writes the folder's name over the X's, so the template has to be a writable array.
  char tmpl[] = "/tmp/vl_picture_XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

bool WritePpm(const std::string& path, int width, int height, const std::vector<uint32_t>& argb) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (uint32_t p : argb) {
    unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                            static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  return std::fclose(f) == 0;
}

std::string RunShell(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

double MeanAbsoluteError(const std::string& expected, const std::string& actual, const std::string& prepare,
                         std::string* report) {
  std::string a = actual + ".prepared.png", e = expected + ".prepared.png";
  // The && chain skips compare when either convert fails. compare prints its figure on stderr,
  // which popen doesn't read, hence 2>&1.
  std::string command = "convert '" + expected + "' " + prepare + " '" + e + "' && convert '" + actual + "' " +
                        prepare + " '" + a + "' && compare -metric MAE '" + e + "' '" + a + "' null: 2>&1";
  *report = RunShell(command);
  // "1234.5 (0.0188)": the normalised figure in brackets.
  size_t open = report->find('(');
  return open == std::string::npos ? -1.0 : std::atof(report->c_str() + open + 1);
}

std::string MenuPictures() { return std::string(ZT_GAME_DIR) + "/GameData/Graph/Menu/"; }

}  // namespace game::harness
