// A CPU reference of Direct3D 9's fixed-function lighting of one vertex,
// shared by the stand-in's conformance tests and the model drawing tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace lightref {

// Computes on the CPU the colour that fixed-function lighting gives one vertex. LightVertex finds
// the direction to the light, weakens the light by distance and cone, then sums emissive, ambient,
// diffuse and specular terms per channel. FromColor unpacks integer colours into the same float
// form. No state is kept between calls.
struct Rgba {
  float r, g, b, a;
};

// Alpha sits in the top byte: 0x80FF0000 gives r = 1, g = b = 0 and a = 128/255.
inline Rgba FromColor(uint32_t c) {
  return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, (c >> 24) / 255.0f};
}

// Direct3D's lighting of one vertex, on the CPU (camera space = world space here).
struct V3 {
  float x, y, z;
};
inline V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Norm(V3 a) {
  float l = std::sqrt(Dot(a, a));
  return {a.x / l, a.y / l, a.z / l};
}

inline Rgba LightVertex(const plat::D3DLIGHT9& l, const plat::D3DMATERIAL9& m, V3 p, V3 n, Rgba globalAmbient) {
  V3 L;
  float att = 1.0f, spot = 1.0f;
  if (l.Type == plat::D3DLIGHT_DIRECTIONAL) {
    L = Norm({-l.Direction.x, -l.Direction.y, -l.Direction.z});
  } else {
    V3 toLight = Sub({l.Position.x, l.Position.y, l.Position.z}, p);
    float d = std::sqrt(Dot(toLight, toLight));
    L = Norm(toLight);
    att = d <= l.Range ? 1.0f / (l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d) : 0.0f;
    if (l.Type == plat::D3DLIGHT_SPOT) {
      float rho = Dot(Norm({l.Direction.x, l.Direction.y, l.Direction.z}), {-L.x, -L.y, -L.z});
      float ct = std::cos(l.Theta / 2), cp = std::cos(l.Phi / 2);
      // With Theta equal to Phi the first two cases cover every rho, so the division by ct - cp is
      // not reached.
      spot = rho > ct ? 1.0f : rho <= cp ? 0.0f : std::pow((rho - cp) / (ct - cp), l.Falloff);
    }
  }
  float f = att * spot, ndl = std::max(Dot(n, L), 0.0f);
  V3 toViewer = Norm({-p.x, -p.y, -p.z});  // the viewer sits at the origin
  V3 H = Norm({L.x + toViewer.x, L.y + toViewer.y, L.z + toViewer.z});
  float ndh = Dot(n, H), spec = ndh > 0 ? std::pow(ndh, m.Power) : 0.0f;
  auto ch = [&](float ma, float ga, float la, float md, float ld, float ms, float ls, float me) {
    // Specular is clamped apart from the other terms, so a channel can pass 1: sums of 1.3 and 0.4
    // give 1.0 + 0.4 = 1.4.
    return std::clamp(me + ma * (ga + la * f) + md * ld * ndl * f, 0.0f, 1.0f) +
           std::clamp(ms * ls * spec * f, 0.0f, 1.0f);
  };
  return {
      ch(m.Ambient.r, globalAmbient.r, l.Ambient.r, m.Diffuse.r, l.Diffuse.r, m.Specular.r, l.Specular.r, m.Emissive.r),
      ch(m.Ambient.g, globalAmbient.g, l.Ambient.g, m.Diffuse.g, l.Diffuse.g, m.Specular.g, l.Specular.g, m.Emissive.g),
      ch(m.Ambient.b, globalAmbient.b, l.Ambient.b, m.Diffuse.b, l.Diffuse.b, m.Specular.b, l.Specular.b, m.Emissive.b),
      m.Diffuse.a};
}

}  // namespace lightref
