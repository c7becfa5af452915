// A colour as four floats, as materials, lights and colour scales keep it.
#pragma once

namespace zt {

struct FloatColor {
  float r, g, b, a;
};

}  // namespace zt
