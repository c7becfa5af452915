// Turns a PNG icon into the program's resource file: a C++ source that
// registers the pixels under a resource id before main runs, as a resource
// compiler links an icon into a Windows program.
//   zt_icon_resource ICON.png ID OUT.cpp
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zt_icon_resource ICON.png ID OUT.cpp\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "zt_icon_resource: %s: %s\n", argv[1], image.message);
    return 1;
  }
  image.format = PNG_FORMAT_BGRA;  // little-endian A8R8G8B8 words
  std::vector<uint32_t> pixels(size_t(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "zt_icon_resource: %s: %s\n", argv[1], image.message);
    return 1;
  }
  int id = std::atoi(argv[2]);
  std::string out = "// Made by zt_icon_resource from " + std::string(argv[1]) + "; do not edit.\n";
  out += "#include <cstdint>\n\n#include \"platform/window/window.h\"\n\nnamespace {\n\n";
  out += "const uint32_t kIcon[] = {\n";
  for (size_t i = 0; i < pixels.size(); ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "0x%08Xu,", pixels[i]);
    out += word;
    out += (i % 8 == 7) ? "\n" : " ";
  }
  out += "};\n\n";
  out += "struct Register {\n  Register() { plat::RegisterIconResource(" + std::to_string(id) + ", " +
         std::to_string(image.width) + ", " + std::to_string(image.height) + ", kIcon); }\n} g_register;\n\n";
  out += "}  // namespace\n";
  std::FILE* f = std::fopen(argv[3], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "zt_icon_resource: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
