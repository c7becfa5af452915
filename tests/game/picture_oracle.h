// Pictures of the running game set against pictures ImageMagick composes
// from the game's own files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace game::harness {

// A scratch folder for one comparison.
std::string MakePictureFolder();
// Writes A8R8G8B8 pixels (top row first) as a binary PPM.
bool WritePpm(const std::string& path, int width, int height, const std::vector<uint32_t>& argb);
// Runs a shell command and returns what it printed.
std::string RunShell(const std::string& command);
// The normalised mean absolute error (0..1) between two pictures after
// `prepare` (ImageMagick options, e.g. a crop or black masks) is applied to
// both; a negative value when compare gave no figure. `report` receives
// compare's own words.
double MeanAbsoluteError(const std::string& expected, const std::string& actual, const std::string& prepare,
                         std::string* report);
// Where the generated pictures lie, with a trailing slash.
std::string MenuPictures();

}  // namespace game::harness
