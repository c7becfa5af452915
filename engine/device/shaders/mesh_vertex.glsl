// The default shader pack's vertex program: Direct3D's fixed-function
// transform and lighting for model meshes, with skinning and the toon
// outline. Every vertex entry of the pack runs this text; the entry's index
// arrives in zt_variant.x:
//   bit 0 specular, bit 1 specular colour from the vertices, bit 2 diffuse
//   colour from the vertices (unlit entries take both), bits 3-10 the light
//   types and the fog mode (the same facts the boolean registers carry, which
//   the program reads instead), bit 11 normal map,
//   index >> 12 = any light + 2 x skinning (0 rigid, 1 four bones, 2 eight
//   bones) + 6 x mode (0 unlit, 1 lit, 2 toon outline).
// Registers (float): 1 ambient and emissive, 2-5 projection, 6-9 view,
// 10 fog, 11-13 material, 14 + 7i lights 0-2, 42 outline width, 88-89 the
// texture-coordinate transform, 94 on the world matrix or the bone palette
// (three registers a matrix). Booleans: 0-3 fog linear, exp, exp2, on;
// 4 + 3i light i on, point or spot, spot.
//
// Varyings: texture coordinate 0 the mesh's UV; 1 the view-space position;
// 2 and 3 the view-space tangent and binormal (normal maps) or the diffuse
// and specular colours before lighting; 4 the view-space normal; 5 each
// light's attenuation and spot factor; 6 the diffuse light (rgb) and its
// brightness (w); 7 the ambient plus diffuse light (rgb) and the brightest
// channel of the specular light (w).

vec3 zt_SafeNormalize(vec3 v) { return dot(v, v) > 0.0 ? normalize(v) : v; }

// Adds weight x matrix of the palette to the blend rows; the vertex carries
// the matrix's first register relative to 94 (three registers a matrix, so
// a 54-bone palette reaches register 255).
void zt_AddBone(inout vec4 r0, inout vec4 r1, inout vec4 r2, float weight, float slot) {
  if (weight == 0.0) return;
  int at = 94 + clamp(int(slot + 0.5), 0, 159);
  r0 += weight * zt_c[at];
  r1 += weight * zt_c[at + 1];
  r2 += weight * zt_c[at + 2];
}

float zt_FogFactor(float depth) {
  if (!zt_b[3]) return 1.0;
  vec4 fog = zt_c[10];
  float f = 1.0;
  if (zt_b[0]) {
    f = fog.x + depth * fog.y;
  } else if (zt_b[1]) {
    f = exp(-fog.z * depth);
  } else if (zt_b[2]) {
    f = exp(-(fog.z * depth) * (fog.z * depth));
  }
  return clamp(f, 0.0, 1.0);
}

void zt_main() {
  int index = zt_variant.x;
  bool specularOn = (index & 1) != 0;
  bool vertexSpecular = (index & 2) != 0;
  bool vertexDiffuse = (index & 4) != 0;
  bool normalMap = (index & 0x800) != 0;
  int high = index >> 12;
  int skinning = (high / 2) % 3;
  int mode = high / 6;

  vec3 position = zt_in_Position.xyz;
  if (mode == 2) position += zt_in_Normal.xyz * zt_c[42].x;
  vec4 p = vec4(position, 1.0);

  vec4 r0, r1, r2;
  if (skinning == 0) {
    r0 = zt_c[94];
    r1 = zt_c[95];
    r2 = zt_c[96];
  } else {
    r0 = vec4(0.0);
    r1 = vec4(0.0);
    r2 = vec4(0.0);
    for (int k = 0; k < 4; ++k) zt_AddBone(r0, r1, r2, zt_in_BlendWeight0[k], zt_in_BlendIndices0[k]);
    if (skinning == 2) {
      for (int k = 0; k < 4; ++k) zt_AddBone(r0, r1, r2, zt_in_BlendWeight1[k], zt_in_BlendIndices1[k]);
    }
  }
  vec4 world = vec4(dot(r0, p), dot(r1, p), dot(r2, p), 1.0);
  vec3 view = vec3(dot(world, zt_c[6]), dot(world, zt_c[7]), dot(world, zt_c[8]));
  vec4 v = vec4(view, 1.0);
  zt_Position = vec4(dot(v, zt_c[2]), dot(v, zt_c[3]), dot(v, zt_c[4]), dot(v, zt_c[5]));
  zt_Fog = zt_FogFactor(view.z);

  // The texture-coordinate transform; registers never written mean none.
  vec4 tu = zt_c[88], tv = zt_c[89];
  if (tu == vec4(0.0) && tv == vec4(0.0)) {
    tu = vec4(1.0, 0.0, 0.0, 0.0);
    tv = vec4(0.0, 1.0, 0.0, 0.0);
  }
  vec4 uv = vec4(zt_in_TexCoord0.xy, 0.0, 1.0);
  zt_TexCoord[0] = vec4(dot(uv, tu), dot(uv, tv), 0.0, 1.0);

  if (mode == 2) {
    zt_Diffuse = vec4(zt_c[11].rgb, 1.0);
    zt_Specular = vec4(0.0);
    return;
  }

  mat3 toView = mat3(zt_c[6].xyz, zt_c[7].xyz, zt_c[8].xyz);
  mat3 toWorld = mat3(r0.xyz, r1.xyz, r2.xyz);
  // Rows of the matrices act on the vector: (row . v) for each row.
  vec3 normal = zt_SafeNormalize((zt_in_Normal.xyz * toWorld) * toView);
  zt_TexCoord[1] = vec4(view, 1.0);
  zt_TexCoord[4] = vec4(normal, 0.0);

  vec4 materialDiffuse = vertexDiffuse ? zt_in_Color0 : zt_c[11];
  vec4 materialSpecular = vertexSpecular ? zt_in_Color1 : zt_c[12];
  if (normalMap) {
    zt_TexCoord[2] = vec4(zt_SafeNormalize((zt_in_Tangent.xyz * toWorld) * toView), 0.0);
    zt_TexCoord[3] = vec4(zt_SafeNormalize((zt_in_Binormal.xyz * toWorld) * toView), 0.0);
  } else {
    zt_TexCoord[2] = materialDiffuse;
    zt_TexCoord[3] = materialSpecular;
  }
  if (mode == 0) {
    zt_Diffuse = materialDiffuse;
    zt_Specular = vertexSpecular ? zt_in_Color1 : vec4(0.0);
    return;
  }

  vec3 eye = dot(view, view) > 0.0 ? normalize(-view) : vec3(0.0, 0.0, -1.0);
  vec3 ambient = vec3(0.0), diffuse = vec3(0.0), specular = vec3(0.0), factors = vec3(0.0);
  float brightness = 0.0;
  for (int i = 0; i < 3; ++i) {
    if (!zt_b[4 + 3 * i]) continue;
    int at = 14 + 7 * i;
    vec3 toLight;
    float f = 1.0;
    if (!zt_b[5 + 3 * i]) {
      toLight = -zt_SafeNormalize(zt_c[at + 1].xyz);
    } else {
      vec3 d = zt_c[at].xyz - view;
      float distance = length(d);
      toLight = distance > 0.0 ? d / distance : vec3(0.0, 0.0, -1.0);
      vec4 terms = zt_c[at + 5];   // range squared, falloff, attenuation 0, 1
      vec4 terms2 = zt_c[at + 6];  // attenuation 2, cos(phi / 2), 1 / (cos(theta / 2) - cos(phi / 2))
      f = distance * distance <= terms.x
              ? 1.0 / (terms.z + terms.w * distance + terms2.x * distance * distance)
              : 0.0;
      if (zt_b[6 + 3 * i]) {
        float rho = dot(zt_SafeNormalize(zt_c[at + 1].xyz), -toLight);
        float cosPhi = terms2.y;
        float cosTheta = cosPhi + (terms2.z != 0.0 ? 1.0 / terms2.z : 0.0);
        if (rho <= cosPhi) {
          f = 0.0;
        } else if (rho <= cosTheta) {
          f *= pow((rho - cosPhi) * terms2.z, terms.y);
        }
      }
    }
    factors[i] = f;
    float k = max(dot(normal, toLight), 0.0);
    ambient += zt_c[at + 4].rgb * f;
    diffuse += zt_c[at + 2].rgb * k * f;
    brightness += k * f;
    if (specularOn) {
      vec3 h = normalize(toLight + eye);
      float nh = dot(normal, h);
      if (nh > 0.0) specular += zt_c[at + 3].rgb * pow(nh, zt_c[13].x) * f;
    }
  }
  zt_TexCoord[5] = vec4(factors, 0.0);
  zt_TexCoord[6] = vec4(diffuse, brightness);
  zt_TexCoord[7] = vec4(zt_c[1].rgb + ambient + diffuse, max(specular.r, max(specular.g, specular.b)));
  if (normalMap) {
    zt_Diffuse = materialDiffuse;
    zt_Specular = materialSpecular;
    return;
  }
  zt_Diffuse = clamp(vec4(zt_c[1].rgb + ambient + materialDiffuse.rgb * diffuse, materialDiffuse.a), 0.0, 1.0);
  zt_Specular = clamp(vec4(materialSpecular.rgb * specular, materialSpecular.a), 0.0, 1.0);
}
