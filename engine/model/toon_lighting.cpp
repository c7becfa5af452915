/*
 * Lights the vertices of a toon triangle list on the CPU and stores two colour words and the
 * gradient coordinates in each of them. The enabled device lights are gathered once per call with
 * the material colours multiplied in, then every vertex sums their diffuse, ambient and specular
 * parts. For the diffuse-gradient kind the vertex colour ignores angle and distance, which reach
 * the gradient as one brightness; other kinds put the hue in the colours and the strength in the
 * coordinates. Positions and normals are read from the software copy and are not written back.
 */
#include "engine/model/toon_lighting.h"

#include <cmath>
#include <cstring>

#include "engine/device/device_core.h"
#include "engine/device/draw_settings.h"
#include "engine/device/render_state.h"
#include "engine/device/transforms.h"
#include "engine/model/hit_tests.h"

namespace zt {

namespace {

struct Rgb {
  float r, g, b;
};

Rgb Mul(const plat::D3DCOLORVALUE& a, const plat::D3DCOLORVALUE& b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
float Max3(const Rgb& c) { return std::fmax(c.r, std::fmax(c.g, c.b)); }
float DotOf(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Unit(Vector3 v) { return MakeUnitVector(v.x, v.y, v.z); }

// One enabled light with its colours multiplied by the device material.
struct ToonLight {
  plat::D3DLIGHTTYPE type;
  Rgb diffuse, specular, ambient;
  Vector3 position, direction;  // world; direction made unit length
  // View-space copies serve the highlight alone; the diffuse and spot terms are worked out in
  // world space.
  Vector3 viewPosition, viewDirection;
  float a0, a1, a2;
  // Kept as cosines so that the spot test compares dot products and needs no inverse cosine per
  // vertex.
  float cosHalfTheta, cosHalfPhi;
};

// The cap lies just below 255 and the cast truncates, so the highest result is 254: an input of
// 300 gives 254 here but 255 from Trunc255.
uint8_t Byte(float value) {
  float v = value < 0.0f ? 0.0f : value > 254.9999f ? 254.9999f : value;
  return static_cast<uint8_t>(v);
}

// A colour channel limited to 0..255 and truncated.
uint8_t Trunc255(float value) {
  float v = value < 0.0f ? 0.0f : value > 255.0f ? 255.0f : value;
  return static_cast<uint8_t>(v);
}

uint32_t ColorWord(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

uint8_t Channel(uint32_t color, int shift) { return static_cast<uint8_t>(color >> shift); }

uint32_t MaterialWord(const plat::D3DCOLORVALUE& c) {
  return ColorWord(Trunc255(c.a * 255.0f), Trunc255(c.r * 255.0f), Trunc255(c.g * 255.0f), Trunc255(c.b * 255.0f));
}

Vector3 TransformPoint(Vector3 p, const Matrix4x4& m) { return MakeTransformedVector(p, m); }

// Packs the enabled lights without gaps, in cache order, and returns how many were written. Once
// capacity is reached, further enabled lights are left out, so capacity must not exceed the length
// of out.
int CollectLights(ToonLight* out, int capacity) {
  const RenderStateCache& c = StateCache();
  const plat::D3DMATERIAL9& m = c.Material;
  const Matrix4x4& view = DeviceCore().drawSettings.View;
  int n = 0;
  for (int i = 0; i < kCachedLights && n < capacity; ++i) {
    if (!c.LightEnabled[i]) continue;
    const plat::D3DLIGHT9& l = c.Lights[i];
    ToonLight& t = out[n++];
    t.type = l.Type;
    t.diffuse = Mul(l.Diffuse, m.Diffuse);
    t.specular = Mul(l.Specular, m.Specular);
    t.ambient = Mul(l.Ambient, m.Ambient);
    t.position = {l.Position.x, l.Position.y, l.Position.z};
    t.direction = Unit({l.Direction.x, l.Direction.y, l.Direction.z});
    t.viewPosition = TransformPoint(t.position, view);
    t.viewDirection = Unit(MakeRotatedVector(t.direction, view));
    t.a0 = l.Attenuation0;
    t.a1 = l.Attenuation1;
    t.a2 = l.Attenuation2;
    t.cosHalfTheta = std::cos(l.Theta / 2.0f);
    t.cosHalfPhi = std::cos(l.Phi / 2.0f);
  }
  return n;
}

}  // namespace

void MV1NormalizeLightColor(float r, float g, float b, float* outR, float* outG, float* outB) {
  float high = std::fmax(r, std::fmax(g, b)), low = std::fmin(r, std::fmin(g, b));
  // Both tests come before the division: a sum of at least 1e-5 means high is above zero. For
  // example (0.5, 0.25, 0.1) gives (1, 0.5, 0.2), while (0.4, 0.4, 0.4) has no spread and gives
  // white.
  if (r + g + b < 1e-5f || high - low < 1e-5f) {
    *outR = *outG = *outB = 1.0f;
    return;
  }
  *outR = r / high;
  *outG = g / high;
  *outB = b / high;
}

// Works in place on the software copy. Lighting happens in world space, so a null transform means
// the copy already holds world positions and normals. Lists without a copy or a material are left
// untouched.
void MV1LightToonVerticesSoft(ModelTriangleList* list, int renormalise, const Matrix4x4* transform) {
  const ModelBaseMesh* mesh = list->mesh;
  if (!list->softwareCopy || !mesh->material) return;
  const ModelToonKind toon = mesh->material->toonKind;
  const RenderStateCache& c = StateCache();
  const Matrix4x4& view = DeviceCore().drawSettings.View;
  ToonLight lights[8];
  const int lightCount = CollectLights(lights, 8);
  const Rgb ambientLight = {c.Ambient[0], c.Ambient[1], c.Ambient[2]};
  const float power = c.Material.Power;
  const uint32_t materialDiffuse = MaterialWord(c.Material.Diffuse);
  const uint32_t materialSpecular = MaterialWord(c.Material.Specular);
  // A coordinate set takes 16 bytes after the 32-byte head, so a stride of 64 gives two sets and a
  // stride of 80 gives three.
  const int stride = list->softwareCopyStride;
  // The gradient coordinates go into sets 1 and 2 where the vertex has them.
  const int sets = (stride - kSoftCoordinateOffset) / 16;

  for (int v = 0; v < list->vertexCount; ++v) {
    unsigned char* at = static_cast<unsigned char*>(list->softwareCopy) + int64_t{v} * stride;
    Vector3 p, n;
    std::memcpy(&p, at, 12);
    std::memcpy(&n, at + kSoftNormalOffset, 12);
    if (transform) {
      p = TransformPoint(p, *transform);
      n = Unit(MakeRotatedVector(n, *transform));
    }
    if (renormalise) {
      float length = std::sqrt(DotOf(n, n));
      // A zero normal stays zero instead of being divided by its length; its diffuse factor is
      // then 0 for each light.
      if (length > 0.0f) n = {n.x / length, n.y / length, n.z / length};
    }
    const Vector3 pView = TransformPoint(p, view);
    const Vector3 nView = MakeRotatedVector(n, view);
    // The camera sits at the origin of view space, so the negated position points from the vertex
    // to the eye.
    const Vector3 eye = Unit({-pView.x, -pView.y, -pView.z});

    // D holds diffuse light alone and gives the hue, A adds ambient light and gives the strength.
    // diffuseSum and ambientSum leave out angle, distance and cone, because the diffuse-gradient
    // kind carries those in brightness.
    Rgb D{}, A{}, S{}, diffuseSum{}, ambientSum{};
    float brightness = 0.0f;
    for (int i = 0; i < lightCount; ++i) {
      const ToonLight& l = lights[i];
      float k, attenuation = 1.0f, spot = 1.0f;
      Vector3 lView;
      bool lit = true;
      if (l.type == plat::D3DLIGHT_DIRECTIONAL) {
        k = std::fmax(0.0f, DotOf(n, {-l.direction.x, -l.direction.y, -l.direction.z}));
        lView = {-l.viewDirection.x, -l.viewDirection.y, -l.viewDirection.z};
      } else {
        Vector3 toLight = {l.position.x - p.x, l.position.y - p.y, l.position.z - p.z};
        float d = GetVectorLength(toLight);
        float denominator = l.a0 + l.a1 * d + l.a2 * d * d;
        // With a0 = 1, a1 = 0.1, a2 = 0 and d = 10 the denominator is 2 and half the light
        // arrives. A zero or negative denominator gives no light, and neither does one so small
        // that its reciprocal overflows.
        attenuation = denominator > 0.0f ? 1.0f / denominator : 0.0f;
        if (!std::isfinite(attenuation)) attenuation = 0.0f;
        if (d > 0.0f) {
          Vector3 unit = {toLight.x / d, toLight.y / d, toLight.z / d};
          k = std::fmax(0.0f, DotOf(n, unit));
          if (l.type == plat::D3DLIGHT_SPOT) {
            // q is the cosine of the angle between the spot's axis and the line from the light to
            // the vertex. Between the cones the factor rises linearly in the cosine: with 0.5 for
            // the outer cone, 0.9 for the inner and q = 0.7 it is 0.5.
            float q = -DotOf(l.direction, unit);
            // clang-format off
            if (q < l.cosHalfPhi) spot = 0.0f;
            else if (q > l.cosHalfTheta) spot = 1.0f;
            else spot = (q - l.cosHalfPhi) / (l.cosHalfTheta - l.cosHalfPhi);
            // clang-format on
          }
          lView = Unit({l.viewPosition.x - pView.x, l.viewPosition.y - pView.y, l.viewPosition.z - pView.z});
        } else {
          // A light at the vertex has no direction: only its ambient term counts.
          k = 0.0f;
          lit = false;
          lView = {0, 0, 0};
        }
      }
      float s = 0.0f;
      if (lit) {
        // The highlight uses the half vector between the eye and light directions, both in view
        // space, against the normal rotated into view space.
        Vector3 h = Unit({eye.x + lView.x, eye.y + lView.y, eye.z + lView.z});
        s = std::pow(DotOf(nView, h), power);
        // A negative base to a fractional power has no value; count it as none.
        if (!(s >= 0.0f)) s = 0.0f;
        if (l.type != plat::D3DLIGHT_DIRECTIONAL) s *= attenuation * spot;
      }
      const float f = attenuation * spot;
      D.r += l.diffuse.r * k * f;
      D.g += l.diffuse.g * k * f;
      D.b += l.diffuse.b * k * f;
      A.r += (l.diffuse.r * k + l.ambient.r) * f;
      A.g += (l.diffuse.g * k + l.ambient.g) * f;
      A.b += (l.diffuse.b * k + l.ambient.b) * f;
      S.r += l.specular.r * s;
      S.g += l.specular.g * s;
      S.b += l.specular.b * s;
      diffuseSum.r += l.diffuse.r;
      diffuseSum.g += l.diffuse.g;
      diffuseSum.b += l.diffuse.b;
      ambientSum.r += l.ambient.r;
      ambientSum.g += l.ambient.g;
      ambientSum.b += l.ambient.b;
      brightness += k * f;
    }
    A.r += ambientLight.r;
    A.g += ambientLight.g;
    A.b += ambientLight.b;

    // A list vertex has no colour of its own here; vertexIndices leads back to the mesh vertex,
    // whose colours replace the material's when the mesh says so.
    const ModelMeshVertex* m = reinterpret_cast<const ModelMeshVertex*>(
        static_cast<const unsigned char*>(mesh->vertices) + uint64_t{list->vertexIndices[v]} * mesh->vertexStride);
    const uint32_t baseDiffuse = mesh->vertexDiffuse ? m->diffuse : materialDiffuse;
    const uint32_t baseSpecular = mesh->vertexSpecular ? m->specular : materialSpecular;
    uint32_t diffuseWord, specularWord;
    float* coordinates = reinterpret_cast<float*>(at + kSoftCoordinateOffset);
    if (toon == ModelToonKind::kDiffuseGradient) {
      auto lightChannel = [&](int shift, float lightSum, float ambient) {
        // The material's diffuse is already inside lightSum and the ambient part is added at full
        // scale: a channel of 200 with a sum of 0.5 and an ambient of 0.1 gives 100 + 25.5, stored
        // as 125.
        return Byte(Channel(baseDiffuse, shift) * lightSum + 255.0f * ambient);
      };
      diffuseWord = ColorWord(Channel(baseDiffuse, 24), lightChannel(16, diffuseSum.r, ambientLight.r + ambientSum.r),
                              lightChannel(8, diffuseSum.g, ambientLight.g + ambientSum.g),
                              lightChannel(0, diffuseSum.b, ambientLight.b + ambientSum.b));
      auto specularChannel = [&](int shift, float value) { return Byte(Channel(baseSpecular, shift) * value); };
      specularWord = ColorWord(Channel(baseSpecular, 24), specularChannel(16, S.r), specularChannel(8, S.g),
                               specularChannel(0, S.b));
      if (sets > 1) coordinates[4] = coordinates[5] = brightness;
    } else {
      // The hue scales the base colour so that its brightest channel is kept, and the strength
      // taken out of it returns as the largest channel of A or S in the gradient coordinates.
      // Alpha passes through unchanged.
      Rgb nd, ns;
      MV1NormalizeLightColor(D.r, D.g, D.b, &nd.r, &nd.g, &nd.b);
      MV1NormalizeLightColor(S.r, S.g, S.b, &ns.r, &ns.g, &ns.b);
      auto scaled = [](uint32_t word, const Rgb& by) {
        return ColorWord(Channel(word, 24), Trunc255(Channel(word, 16) * by.r), Trunc255(Channel(word, 8) * by.g),
                         Trunc255(Channel(word, 0) * by.b));
      };
      diffuseWord = scaled(baseDiffuse, nd);
      specularWord = scaled(baseSpecular, ns);
      if (sets > 1) coordinates[4] = coordinates[5] = Max3(A);
      if (sets > 2) coordinates[8] = coordinates[9] = Max3(S);
    }
    std::memcpy(at + kSoftDiffuseOffset, &diffuseWord, 4);
    std::memcpy(at + kSoftSpecularOffset, &specularWord, 4);
  }
}

}  // namespace zt
