// The game's pictures: menus, loading screens, the head-up display, the
// announcement logos, result pictures, body colours and the textures the
// models name. Sizes follow the coordinates the game draws them at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/gamedata/canvas.h"
#include "tools/gamedata/course.h"

namespace zt::gamedata {

// The picture at a GameData path ("Graph\Menu\Not.png", '\' separated, no
// "GameData\" prefix); an empty canvas (0 x 0) for a path it does not know.
Canvas Picture(const std::string& path, const std::vector<Course>& courses);
// A model texture by file name ("Road.png", "SC430_paint.png", ...).
Canvas ModelTexture(const std::string& name);
// The 32 x 32 program icon.
Canvas ProgramIcon();

// The words of the title's blinking prompt ("Menu\PRESSENTER.png") and of
// the attract demo's banner ("Race\HP.png"). Each names the key that acts
// there in the game's default keys: X confirms on the title, and X, the
// throttle, ends the demo.
extern const char kTitlePromptText[];
extern const char kDemoBannerText[];

// The minimap's mapping from world x, z to the 1024 x 1024 course maps.
Vec2 MapPixel(double x, double z);

}  // namespace zt::gamedata
