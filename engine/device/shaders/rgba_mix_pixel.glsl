// The RGBA-mix pack's pixel program: each output channel is a channel of the
// source (stage 0). Entry ((R x 4 + G) x 4 + B) x 4 + A arrives in
// zt_variant as the four selectors (0 red, 1 green, 2 blue, 3 alpha).
void zt_main() {
  vec4 source = texture(zt_s2D[0], zt_TexCoord[0].xy);
  zt_Color[0] = vec4(source[zt_variant.x], source[zt_variant.y], source[zt_variant.z], source[zt_variant.w]);
}
