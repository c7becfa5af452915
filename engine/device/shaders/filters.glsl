// The graph filters' and blends' pixel programs. zt_shaderpack cuts this file
// at the "//@ " lines: each ".pso" section becomes the archive member of that
// name, with the "common" section and every ".glsl" section whose name
// begins its own in front (so "Gauss.glsl" serves the three Gauss widths). Stage 0 is the pass's source, stage 1
// the blend graph or the pass's table; zt_c[0..] are the pass's constants.
//
// The programs work on the channel values as integers, with the CPU
// operations' own fixed-point steps, so that a pass gives what the CPU path
// gives: where the two differ is where bilinear sampling takes a pair of
// pixels at once (Gauss, DownScale).

//@ common
ivec4 zt_Bytes(vec4 c) { return ivec4(c * 255.0 + 0.5); }
vec4 zt_FromBytes(ivec4 v) { return vec4(clamp(v, 0, 255)) / 255.0; }
// Luminance at 4096 times the 0..255 scale.
int zt_Luminance(ivec4 p) { return 1224 * p.r + 2404 * p.g + 466 * p.b; }
// A colour constant as the CPU takes it: each channel truncated to a byte.
ivec4 zt_ColorBytes(vec4 c) { return clamp(ivec4(c * 255.0), 0, 255); }
ivec4 zt_Source() { return zt_Bytes(texture(zt_s2D[0], zt_TexCoord[0].xy)); }
ivec4 zt_Blend() { return zt_Bytes(texture(zt_s2D[1], zt_TexCoord[1].xy)); }

//@ Mono.pso
// c1: the colour offsets of red, green and blue.
void zt_main() {
  ivec4 p = zt_Source();
  ivec3 offset = ivec3(zt_c[1].rgb * (255.0 * 4096.0));
  ivec3 v = (ivec3(zt_Luminance(p)) + offset) >> 12;
  zt_Color[0] = zt_FromBytes(ivec4(v, p.a));
}

//@ Gauss.glsl
// c0: texture size; c1..c4: the weights; c5..c20: tap offsets along the
// pass's direction; c21: the first and last pixel centres of the area, which
// every tap is clamped to, so that the edges repeat as on the CPU.
vec4 zt_Tap(vec2 at) { return texture(zt_s2D[0], clamp(at, zt_c[21].xy, zt_c[21].zw)); }
void zt_Blur(int taps) {
  vec2 at = zt_TexCoord[0].xy;
  vec4 sum = zt_Tap(at) * zt_c[1].x;
  for (int k = 1; k < taps; ++k) {
    vec2 offset = zt_c[5 + k].xy;
    float w = zt_c[1 + k / 4][k % 4];
    sum += (zt_Tap(at + offset) + zt_Tap(at - offset)) * w;
  }
  // The CPU form truncates its fixed-point sum.
  zt_Color[0] = floor(sum * 255.0 + 0.01) / 255.0;
}

//@ Gauss_08Pixel_PS.pso
void zt_main() { zt_Blur(4); }

//@ Gauss_16Pixel_PS.pso
void zt_main() { zt_Blur(8); }

//@ Gauss_32Pixel_PS.pso
void zt_main() { zt_Blur(16); }

//@ DownScale.glsl
// c0..c15: sample offsets; each bilinear sample averages a 2 x 2 block.
void zt_Reduce(int samples) {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < samples; ++i) sum += texture(zt_s2D[0], zt_TexCoord[0].xy + zt_c[i].xy);
  zt_Color[0] = floor(sum / float(samples) * 255.0 + 0.01) / 255.0;
}

//@ DownScaleX2.pso
void zt_main() { zt_Reduce(1); }

//@ DownScaleX4.pso
void zt_main() { zt_Reduce(4); }

//@ DownScaleX8.pso
void zt_main() { zt_Reduce(16); }

//@ BrightClip.glsl
// c0: the threshold (0..1); c2: the fill colour. keepBelow: the pixels at
// or below the threshold are kept (the brighter ones clipped).
void zt_Clip(bool keepBelow, bool fill) {
  ivec4 p = zt_Source();
  int l = zt_Luminance(p);
  int t = int(zt_c[0].x * 255.0 * 4096.0);
  bool keep = keepBelow ? l <= t : l >= t;
  if (keep) {
    zt_Color[0] = zt_FromBytes(p);
  } else if (fill) {
    zt_Color[0] = zt_FromBytes(zt_ColorBytes(zt_c[2]));
  } else {
    discard;  // the target keeps what it holds there
  }
}

//@ BrightClipLess.pso
void zt_main() { zt_Clip(false, false); }

//@ BrightClipFillLess.pso
void zt_main() { zt_Clip(false, true); }

//@ BrightClipGreater.pso
void zt_main() { zt_Clip(true, false); }

//@ BrightClipFillGreater.pso
void zt_main() { zt_Clip(true, true); }

//@ Hsb.glsl
// c0: 6 x hue, saturation, brightness. The work textures hold eight bits a
// channel, too few for the hue, so the first pass of a shift applies the
// brightness and the second converts to hue, saturation and lightness, moves
// them and converts back.
ivec3 zt_Brighten(ivec3 v) {
  int b = int(zt_c[0].z * 256.0);
  return b < 1 ? (v * (b + 256)) >> 8 : v + (((255 - v) * b) >> 8);
}
ivec3 zt_HueShift(ivec3 v, bool setHue) {
  int h6 = int(zt_c[0].x * 256.0);
  int s = int(zt_c[0].y * 256.0);
  int mx = max(v.r, max(v.g, v.b)), mn = min(v.r, min(v.g, v.b));
  int l = (mx + mn) >> 1;
  int hue = 0, sat = 0;
  if (mx != mn) {
    sat = (mx - mn) * 256 / (l > 128 ? 512 - mx - mn : mx + mn);
    ivec3 d = (ivec3(mx) - v) * 256 / (mx - mn);
    if (v.r == mx) {
      hue = d.b - d.g;
    } else if (v.g == mx) {
      hue = d.r - d.b + 512;
    } else {
      hue = d.g - d.r + 1024;
    }
    if (hue < 0) hue += 1536;
  }
  if (setHue) {
    hue = h6 >= 1536 ? h6 - 1536 : h6;
  } else {
    hue += h6;  // -768..2303: one wrap either way
    if (hue < 0) hue += 1536;
    if (hue >= 1536) hue -= 1536;
  }
  sat = min(((s + 256) * sat) >> 8, 256);
  int f = hue & 255;
  ivec3 c;
  int sextant = hue >> 8;
  if (sextant == 0) {
    c = ivec3(255, f, 0);
  } else if (sextant == 1) {
    c = ivec3(255 - f, 255, 0);
  } else if (sextant == 2) {
    c = ivec3(0, 255, f);
  } else if (sextant == 3) {
    c = ivec3(0, 255 - f, 255);
  } else if (sextant == 4) {
    c = ivec3(f, 0, 255);
  } else {
    c = ivec3(255, 0, 255 - f);
  }
  c = c + (((ivec3(128) - c) * (256 - sat)) >> 8);
  return l <= 128 ? (2 * l * c) >> 8 : c + (((ivec3(255) - c) * (l - 128) * 2) >> 8);
}

//@ Hsb_RGB_TO_HSB.pso
void zt_main() {
  ivec4 p = zt_Source();
  zt_Color[0] = zt_FromBytes(ivec4(zt_Brighten(p.rgb), p.a));
}

//@ Hsb_HSB_TO_RGB.pso
void zt_main() {
  ivec4 p = zt_Source();
  zt_Color[0] = zt_FromBytes(ivec4(zt_HueShift(p.rgb, false), p.a));
}

//@ Hsb_HSB_HLOCK.pso
void zt_main() {
  ivec4 p = zt_Source();
  zt_Color[0] = zt_FromBytes(ivec4(zt_HueShift(zt_Brighten(p.rgb), true), p.a));
}

//@ Invert.pso
void zt_main() {
  ivec4 p = zt_Source();
  zt_Color[0] = zt_FromBytes(ivec4(255 - p.rgb, p.a));
}

//@ Level.pso
// c0: input minimum, 1 / (maximum - minimum) (0 for an empty range), output
// minimum, output maximum; c1.x: input maximum. Stage 1: the gamma table,
// 256 x 1.
int zt_Gamma(int x) { return zt_Bytes(texelFetch(zt_s2D[1], ivec2(clamp(x, 0, 255), 0), 0)).r; }
void zt_main() {
  ivec4 p = zt_Source();
  int mn = int(zt_c[0].x * 255.0), mx = int(zt_c[1].x * 255.0);
  int omn = int(zt_c[0].z * 255.0), omx = int(zt_c[0].w * 255.0);
  ivec3 out_;
  for (int i = 0; i < 3; ++i) {
    int v = p[i];
    int t;
    if (mx == mn) {
      t = v < mn ? zt_Gamma(0) : zt_Gamma(255);  // an empty range is a step
    } else {
      int x = (v - mn) * 256 / (mx - mn);
      t = x < 0 ? zt_Gamma(0) : x >= 256 ? zt_Gamma(255) : zt_Gamma(x);
    }
    out_[i] = (t * (omx - omn) + omn * 256) >> 8;
  }
  zt_Color[0] = zt_FromBytes(ivec4(out_, p.a));
}

//@ TwoColor.pso
// c0.w: the threshold (0..1); c1: the dark colour; c2: the bright one.
void zt_main() {
  ivec4 p = zt_Source();
  int t = int(zt_c[0].w * 255.0 + 0.5) * 4096;
  zt_Color[0] = zt_FromBytes(zt_ColorBytes(zt_Luminance(p) < t ? zt_c[1] : zt_c[2]));
}

//@ GradientMap.glsl
// c1: the gradient graph's width and its first pixel in its texture. The
// gradient's first row, stretched over 256 entries, gives every channel.
void zt_Map(bool reverse) {
  int i = min(zt_Luminance(zt_Source()) >> 12, 255);
  if (reverse) i = 255 - i;
  int x = (i * int(zt_c[1].x)) >> 8;
  zt_Color[0] = texelFetch(zt_s2D[1], ivec2(int(zt_c[1].y) + x, int(zt_c[1].z)), 0);
}

//@ GradientMap.pso
void zt_main() { zt_Map(false); }

//@ GradientMapRev.pso
void zt_main() { zt_Map(true); }

//@ PremultipliedAlpha.pso
void zt_main() {
  ivec4 p = zt_Source();
  zt_Color[0] = zt_FromBytes(ivec4((p.rgb * p.a) >> 8, p.a));
}

//@ BasBF.glsl
// c0: the blend ratio. The blend's colour f of each channel is mixed in by
// the ratio and the blend's alpha, in 16.16 fixed point; the source keeps its
// alpha.
int zt_Ratio256() { return int(zt_c[0].x * 256.0); }
void zt_Mix(ivec4 s, ivec4 b, ivec3 f) {
  int k = b.a * zt_Ratio256();
  ivec3 v = (s.rgb * 65536 + (f - s.rgb) * k) >> 16;
  zt_Color[0] = zt_FromBytes(ivec4(v, s.a));
}
ivec3 zt_Pick(bvec3 first, ivec3 a, ivec3 b) {
  return ivec3(first.r ? a.r : b.r, first.g ? a.g : b.g, first.b ? a.b : b.b);
}
// Overlay picks by the source, HardLight by the blend.
ivec3 zt_Light(ivec3 s, ivec3 b, ivec3 by) {
  ivec3 low = (2 * s * b) >> 8;
  ivec3 high = min(((2 * ((256 - s) * b + 256 * s)) >> 8) - 255, ivec3(255));
  return zt_Pick(lessThan(by, ivec3(128)), low, high);
}

//@ BasBF_Normal.pso
void zt_main() { ivec4 s = zt_Source(), b = zt_Blend(); zt_Mix(s, b, b.rgb); }

//@ BasBF_Multiple.pso
void zt_main() { ivec4 s = zt_Source(), b = zt_Blend(); zt_Mix(s, b, (s.rgb * b.rgb) >> 8); }

//@ BasBF_Difference.pso
void zt_main() { ivec4 s = zt_Source(), b = zt_Blend(); zt_Mix(s, b, max(s.rgb - b.rgb, ivec3(0))); }

//@ BasBF_Add.pso
void zt_main() { ivec4 s = zt_Source(), b = zt_Blend(); zt_Mix(s, b, min(s.rgb + b.rgb, ivec3(255))); }

//@ BasBF_Screen.pso
void zt_main() {
  ivec4 s = zt_Source(), b = zt_Blend();
  zt_Mix(s, b, 255 - (((255 - b.rgb) * (255 - s.rgb)) >> 8));
}

//@ BasBF_Overlay.pso
void zt_main() { ivec4 s = zt_Source(), b = zt_Blend(); zt_Mix(s, b, zt_Light(s.rgb, b.rgb, s.rgb)); }

//@ BasBF_Dodge.pso
void zt_main() {
  ivec4 s = zt_Source(), b = zt_Blend();
  ivec3 f;
  for (int i = 0; i < 3; ++i) f[i] = b[i] == 255 ? 255 : min((s[i] << 8) / (255 - b[i]), 255);
  zt_Mix(s, b, f);
}

//@ BasBF_Burn.pso
void zt_main() {
  ivec4 s = zt_Source(), b = zt_Blend();
  ivec3 f;
  // Integer division truncates toward zero, as on the CPU.
  for (int i = 0; i < 3; ++i) {
    int n = (s[i] - 255) * 256, d = b[i] + 1;
    int q = n < 0 ? -((-n) / d) : n / d;
    f[i] = max(q + 255, 0);
  }
  zt_Mix(s, b, f);
}

//@ BasBF_Darken.pso
void zt_main() { ivec4 s = zt_Source(), b = zt_Blend(); zt_Mix(s, b, min(s.rgb, b.rgb)); }

//@ BasBF_Lighten.pso
void zt_main() { ivec4 s = zt_Source(), b = zt_Blend(); zt_Mix(s, b, max(s.rgb, b.rgb)); }

//@ BasBF_SoftLight.pso
void zt_main() {
  ivec4 s = zt_Source(), b = zt_Blend();
  ivec3 f;
  for (int i = 0; i < 3; ++i) {
    float e = b[i] < 128 ? 2.0 * (1.0 - float(b[i]) / 255.0) : 0.5 / (float(b[i]) / 255.0);
    f[i] = clamp(int(255.0 * pow(float(s[i]) / 255.0, e)), 0, 255);
  }
  zt_Mix(s, b, f);
}

//@ BasBF_HardLight.pso
void zt_main() { ivec4 s = zt_Source(), b = zt_Blend(); zt_Mix(s, b, zt_Light(s.rgb, b.rgb, b.rgb)); }

//@ BasBF_Exclusion.pso
void zt_main() {
  ivec4 s = zt_Source(), b = zt_Blend();
  zt_Mix(s, b, min((2 * ((128 - s.rgb) * b.rgb + 128 * s.rgb)) >> 8, ivec3(255)));
}

//@ BasBF_Normal_AlphaCh.pso
// Where neither shows (a combined alpha of 0) the pixel is transparent black.
void zt_main() {
  ivec4 s = zt_Source(), b = zt_Blend();
  int a = (b.a * zt_Ratio256()) >> 8;
  int d = s.a * (256 - a) + 256 * a;
  if (d <= 0) {
    zt_Color[0] = vec4(0.0);
    return;
  }
  ivec3 v = (s.rgb * s.a * (256 - a) + b.rgb * a * 256) / d;
  zt_Color[0] = zt_FromBytes(ivec4(v, d >> 8));
}

//@ BasBF_Add_AlphaCh.pso
void zt_main() {
  ivec4 s = zt_Source(), b = zt_Blend();
  int a = (b.a * zt_Ratio256()) >> 8;
  int d = ((256 - a) * s.a + 256 * a) >> 8;
  if (d <= 0) {
    zt_Color[0] = vec4(0.0);
    return;
  }
  ivec3 v = min((b.rgb * a + s.rgb * s.a) / d, ivec3(255));
  zt_Color[0] = zt_FromBytes(ivec4(v, d));
}

//@ BasBF_Multiple_AOnly.pso
void zt_main() {
  ivec4 s = zt_Source(), b = zt_Blend();
  int alpha = (s.a * 65536 + (((b.a * s.a) >> 8) - s.a) * zt_Ratio256() * 255) >> 16;
  zt_Color[0] = zt_FromBytes(ivec4(s.rgb, alpha));
}

//@ RGBAMix_Base.pso
// c1: the selectors of red, green, blue and alpha plus 0.5: 0..3 the
// source's R, G, B, A, 4..7 the blend graph's. Any other leaves 0.
void zt_main() {
  vec4 s = texture(zt_s2D[0], zt_TexCoord[0].xy), b = texture(zt_s2D[1], zt_TexCoord[1].xy);
  vec4 out_ = vec4(0.0);
  for (int i = 0; i < 4; ++i) {
    int selector = int(floor(zt_c[1][i]));
    if (selector >= 0 && selector < 4) {
      out_[i] = s[selector];
    } else if (selector >= 4 && selector < 8) {
      out_[i] = b[selector - 4];
    }
  }
  zt_Color[0] = out_;
}
