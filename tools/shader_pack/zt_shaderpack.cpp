// zt_shaderpack OUTPUT.cpp MESH_VERTEX MESH_PIXEL RGBA_MIX_PIXEL FILTERS:
// builds the shader archive the engine carries inside the program
// ("MV1DefaultShaderPack.bin" and "ZtRgbaMixShaderPack.bin", each an LZ block
// in the pack layout of engine/device/shader_pack_layout.h, and the graph
// filters' pixel shaders, one ".pso" member each, cut from FILTERS), LZ-coded
// as the engine decodes it before opening it with the archives' default key,
// and writes it with the GLSL of the programs as the source file that defines
// engine/device/shader_embed.h.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/device/shader_pack_layout.h"
#include "platform/d3d9/shader_code.h"
#include "tools/archive_writer.h"

namespace {

// One description in every entry's constant table: the registers the
// programs read.
std::vector<plat::DWORD> Entry(bool pixel, uint32_t library, uint32_t index) {
  const plat::ShaderConstantDesc constants[] = {
      {"zt_c", plat::D3DXRS_FLOAT4, 0, static_cast<plat::WORD>(pixel ? 224 : 256)}};
  return plat::MakeShaderReference(pixel, 2, 0, library, index, constants, 1);
}

void PutSize(std::vector<uint8_t>& pack, size_t at, size_t size) {
  pack[at] = static_cast<uint8_t>(size);
  pack[at + 1] = static_cast<uint8_t>(size >> 8);
}

// Sizes, then the code of the non-empty entries.
template <class Exists, class Make>
std::vector<uint8_t> Pack(int entries, Exists exists, Make make) {
  std::vector<uint8_t> pack(static_cast<size_t>(entries) * 2, 0);
  for (int i = 0; i < entries; ++i) {
    if (!exists(i)) continue;
    std::vector<plat::DWORD> code = make(i);
    size_t bytes = code.size() * 4;
    PutSize(pack, static_cast<size_t>(i) * 2, bytes);
    const auto* b = reinterpret_cast<const uint8_t*>(code.data());
    pack.insert(pack.end(), b, b + bytes);
  }
  return pack;
}

struct Section {
  std::string name;
  std::string text;
};

// The sections of the filter programs: "//@ NAME" starts one.
std::vector<Section> CutSections(const std::string& text) {
  std::vector<Section> sections;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("//@ ", 0) == 0) {
      sections.push_back({line.substr(4), ""});
    } else if (!sections.empty()) {
      sections.back().text += line + "\n";
    }
  }
  return sections;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every ".pso" section with "common" and the ".glsl" sections its name
// begins with in front, in the pixel shader container. The named RGBA-mix
// shaders read their selectors from a constant as the base one does, so they
// share its program (the device compiles a text once).
bool AddFilterShaders(zt::ArchiveBuilder& builder, const std::string& text, std::string* error) {
  std::vector<Section> sections = CutSections(text);
  std::string common;
  for (const Section& s : sections)
    if (s.name == "common") common = s.text;
  const plat::ShaderConstantDesc constants[] = {{"zt_c", plat::D3DXRS_FLOAT4, 0, 224}};
  auto add = [&](const std::string& name, const std::string& program) {
    std::vector<plat::DWORD> code = plat::MakeShaderCode(true, 2, 0, program, constants, 1);
    const auto* b = reinterpret_cast<const uint8_t*>(code.data());
    return builder.AddFile(name, std::vector<uint8_t>(b, b + code.size() * 4), {}, error);
  };
  int members = 0;
  for (const Section& s : sections) {
    if (!EndsWith(s.name, ".pso")) continue;
    std::string program = common;
    for (const Section& helper : sections) {
      if (!EndsWith(helper.name, ".glsl")) continue;
      std::string stem = helper.name.substr(0, helper.name.size() - 5);
      if (s.name.rfind(stem, 0) == 0) program += helper.text;
    }
    program += s.text;
    if (!add(s.name, program)) return false;
    ++members;
    if (s.name != "RGBAMix_Base.pso") continue;
    // R = G = B from one graph with the alpha from the other, and R, G, B in
    // order with the alpha from the other.
    const char letters[] = "RGBA";
    for (int c = 0; c < 3; ++c)
      for (int a = 0; a < 4; ++a) {
        std::string named =
            std::string("RGBAMix_S") + letters[c] + "S" + letters[c] + "S" + letters[c] + "B" + letters[a] + ".pso";
        if (!add(named, program)) return false;
      }
    for (int a = 0; a < 4; ++a)
      if (!add(std::string("RGBAMix_SRSGSBB") + letters[a] + ".pso", program)) return false;
  }
  if (members == 0 && error) *error = "no filter programs";
  return members > 0;
}

bool ReadText(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return static_cast<bool>(in) && text->find(")zt_glsl\"") == std::string::npos;
}

std::string SourceFile(const std::vector<uint8_t>& archive, const std::string texts[3]) {
  std::ostringstream s;
  s << "// Made by zt_shaderpack at build time.\n"
       "#include \"engine/device/shader_embed.h\"\n\n"
       "namespace zt {\n\nnamespace {\n\nalignas(16) const uint8_t kArchive[] = {";
  for (size_t i = 0; i < archive.size(); ++i)
    s << (i % 24 ? "" : "\n   ") << " " << static_cast<int>(archive[i]) << ",";
  s << "\n};\n\n";
  const char* names[3] = {"kMeshVertex", "kMeshPixel", "kRgbaMixPixel"};
  for (int i = 0; i < 3; ++i) s << "const char " << names[i] << "[] = R\"zt_glsl(" << texts[i] << ")zt_glsl\";\n\n";
  s << "}  // namespace\n\n"
       "const uint8_t* EmbeddedShaderArchive(size_t* size) {\n  *size = sizeof kArchive;\n  return kArchive;\n}\n\n"
       "const char* MeshVertexProgramText() { return kMeshVertex; }\n"
       "const char* MeshPixelProgramText() { return kMeshPixel; }\n"
       "const char* RgbaMixPixelProgramText() { return kRgbaMixPixel; }\n\n"
       "}  // namespace zt\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: zt_shaderpack OUTPUT.cpp MESH_VERTEX MESH_PIXEL RGBA_MIX_PIXEL FILTERS\n");
    return 2;
  }
  std::string texts[4];
  for (int i = 0; i < 4; ++i) {
    if (!ReadText(argv[2 + i], &texts[i])) {
      std::fprintf(stderr, "zt_shaderpack: cannot read %s\n", argv[2 + i]);
      return 1;
    }
  }
  using zt::kDefaultPackVertexEntries;
  std::vector<uint8_t> defaultPack = Pack(
      zt::kDefaultPackEntries,
      [](int i) { return i >= kDefaultPackVertexEntries || zt::DefaultPackVertexEntryExists(i); },
      [](int i) {
        bool pixel = i >= kDefaultPackVertexEntries;
        return Entry(pixel, zt::kDefaultPackLibrary, static_cast<uint32_t>(pixel ? i - kDefaultPackVertexEntries : i));
      });
  std::vector<uint8_t> rgbaPack = Pack(
      zt::kRgbaMixPackEntries, [](int) { return true; },
      [](int i) { return Entry(true, zt::kRgbaMixPackLibrary, static_cast<uint32_t>(i)); });

  zt::ArchiveBuilder builder;
  std::string error;
  if (!builder.AddFile(zt::kDefaultPackFile, zt::EncodeArchiveLz(defaultPack.data(), defaultPack.size()), {}, &error) ||
      !builder.AddFile(zt::kRgbaMixPackFile, zt::EncodeArchiveLz(rgbaPack.data(), rgbaPack.size()), {}, &error) ||
      !AddFilterShaders(builder, texts[3], &error)) {
    std::fprintf(stderr, "zt_shaderpack: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> image = builder.Build(zt::ArchiveWriterOptions{}, nullptr, &error);
  if (image.empty()) {
    std::fprintf(stderr, "zt_shaderpack: %s\n", error.c_str());
    return 1;
  }
  std::string source = SourceFile(zt::EncodeArchiveLz(image.data(), image.size()), texts);
  FILE* out = std::fopen(argv[1], "wb");
  if (!out || std::fwrite(source.data(), 1, source.size(), out) != source.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "zt_shaderpack: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
