// The default shader pack's pixel program. Every pixel entry runs this text;
// the entry's index arrives in zt_variant.x:
//   bit 0 specular, bits 1-2 the vertex-colour keys (the vertex program has
//   used them); q = index >> 3:
//   q % 3, (q / 3) % 3 the kinds of lights 2 and 1 (0 none, 1 point or spot,
//   2 directional); (q / 9) % 6 the kind of light 0 + 3 x normal map;
//   (q / 54) % 4 any light + 2 x sphere map; q / 216 lit + 2 x specular
//   gradient + 4 x diffuse gradient (multiplied) + 8 x toon kind 1 + 16 x
//   toon kind 2.
// Entry 0 also serves the toon outline: the outline colour comes as the
// diffuse colour and stage 0 holds the white texture.
// Stages: 0 the diffuse texture, 1 the normal map, 2 the sphere map, 3 and 4
// the toon diffuse and specular gradients, 5 the volume that maps a colour
// to the same hue at full brightness. Registers: 1 ambient and emissive,
// 2-4 material, 32 + 7i lights 0-2 (as the vertex registers 14 + 7i).
// Model 2: the device blends fog afterwards.

vec3 zt_PixelLight(int i, int kind, vec3 normal, vec3 view, vec3 eye, float factor, bool specularOn,
                   inout vec3 ambient, inout vec3 specular) {
  int at = 32 + 7 * i;
  vec3 toLight = kind == 2 ? -normalize(zt_c[at + 1].xyz) : normalize(zt_c[at].xyz - view);
  ambient += zt_c[at + 4].rgb * factor;
  if (specularOn) {
    vec3 h = normalize(toLight + eye);
    float nh = dot(normal, h);
    if (nh > 0.0) specular += zt_c[at + 3].rgb * pow(nh, zt_c[4].x) * factor;
  }
  return zt_c[at + 2].rgb * max(dot(normal, toLight), 0.0) * factor;
}

float zt_Brightest(vec3 c) { return clamp(max(c.r, max(c.g, c.b)), 0.0, 1.0); }

void zt_main() {
  int index = zt_variant.x;
  bool specularOn = (index & 1) != 0;
  int q = index >> 3;
  int kinds[3] = int[3]((q / 9) % 3, (q / 3) % 3, q % 3);
  bool normalMap = (q / 9) % 6 >= 3;
  bool sphereMap = (q / 54) % 4 >= 2;
  int high = q / 216;
  bool lit = (high & 1) != 0;
  bool specularGradient = (high & 2) != 0;
  bool diffuseGradient = (high & 4) != 0;
  bool toon1 = (high & 8) != 0;
  bool toon2 = (high & 16) != 0;

  vec2 uv = zt_TexCoord[0].xy;
  vec4 color = zt_Diffuse;
  vec4 specular = zt_Specular;
  vec3 normal = normalize(zt_TexCoord[4].xyz);
  if (normalMap && lit) {
    vec3 n = texture(zt_s2D[1], uv).rgb * 2.0 - 1.0;
    normal = normalize(zt_TexCoord[2].xyz * n.x + zt_TexCoord[3].xyz * n.y + zt_TexCoord[4].xyz * n.z);
    vec3 view = zt_TexCoord[1].xyz;
    vec3 eye = dot(view, view) > 0.0 ? normalize(-view) : vec3(0.0, 0.0, -1.0);
    vec3 ambient = vec3(0.0), diffuse = vec3(0.0), lightSpecular = vec3(0.0);
    for (int i = 0; i < 3; ++i) {
      if (kinds[i] == 0) continue;
      diffuse += zt_PixelLight(i, kinds[i], normal, view, eye, zt_TexCoord[5][i], specularOn, ambient, lightSpecular);
    }
    color = clamp(vec4(zt_c[1].rgb + ambient + zt_Diffuse.rgb * diffuse, zt_Diffuse.a), 0.0, 1.0);
    specular = clamp(vec4(zt_Specular.rgb * lightSpecular, zt_Specular.a), 0.0, 1.0);
  }

  vec4 texel = texture(zt_s2D[0], uv);
  if (toon1 || toon2) {
    vec4 base = normalMap ? zt_Diffuse : zt_TexCoord[2];
    vec4 baseSpecular = normalMap ? zt_Specular : zt_TexCoord[3];
    vec3 light = clamp(zt_TexCoord[6].rgb, 0.0, 1.0);
    if (toon1) {
      // The lit colour keeps the hue of the light at full brightness; the
      // gradients give the bands.
      vec3 hue = texture(zt_s3D[5], light * (255.0 / 256.0) + 1.0 / 256.0).rgb;
      color = texel * vec4(base.rgb * hue, base.a);
      float level = zt_Brightest(zt_TexCoord[7].rgb);
      vec4 band = texture(zt_s2D[3], vec2(level, level));
      color.rgb = diffuseGradient ? color.rgb * band.rgb : mix(color.rgb, band.rgb, band.a);
      if (specularOn) {
        float s = clamp(zt_TexCoord[7].w, 0.0, 1.0);
        vec4 shine = texture(zt_s2D[4], vec2(s, s));
        color.rgb = specularGradient ? color.rgb + shine.rgb * baseSpecular.rgb : mix(color.rgb, shine.rgb, shine.a);
      }
    } else {
      float level = clamp(zt_TexCoord[6].w, 0.0, 1.0);
      vec4 band = texture(zt_s2D[3], vec2(level, level));
      color = texel * vec4(clamp(base.rgb * (light + zt_c[1].rgb), 0.0, 1.0), base.a);
      color.rgb *= band.rgb;
      if (specularOn) color.rgb += baseSpecular.rgb * zt_Brightest(vec3(zt_TexCoord[7].w));
    }
  } else {
    color *= texel;
    if (specularOn) color.rgb += specular.rgb;
  }
  if (sphereMap) {
    vec2 sphere = vec2(normal.x * 0.5 + 0.5, -normal.y * 0.5 + 0.5);
    color.rgb *= texture(zt_s2D[2], sphere).rgb;
  }
  // The texture factor's alpha carries the mesh's opacity.
  color.a *= zt_c[5].a;
  zt_Color[0] = clamp(color, 0.0, 1.0);
}
