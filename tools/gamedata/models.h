// The models other than the courses: car bodies, tyres, the shadow, the
// exhaust flame and the skies.
#pragma once

#include <string>

#include "tools/gamedata/mqo.h"

namespace zt::gamedata {

// What a body is built around (world units, the car's own numbers).
struct CarShape {
  std::string name;  // "SC430", ...
  double frontAxle, rearAxle, halfTrack, noseReach, tailReach;
  double wheelRadius;            // 20, or 19 for car 4
  double roof;                   // roof height above the wheel centres
  double cabinBack, cabinFront;  // cabin span along the car, 0 tail .. 1 nose
  bool wing;                     // a rear wing
};
CarShape GameCarShape(int car);

// Frame 0 intact, frame 1 damaged (hidden); materials 0 brake lamps, 1 paint
// (texture 1, "<name>_paint.png"), 2 headlamps, then glass and trim.
MqoModel CarBody(const CarShape& shape);
// Tyre set 1..5; left: the outer face toward +x. Frames 0 tyre, 1 rim,
// 2 disc (material 2), 3 and 4 smoke (hidden), 5 translucent blur.
MqoModel Tyre(int set, bool left);
MqoModel Shadow();
MqoModel Flame();
MqoModel Sky(const std::string& texture);

}  // namespace zt::gamedata
