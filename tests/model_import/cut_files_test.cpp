// Model files cut at every length and offered to the model file readers in
// the model loader's order, the first that takes the data making it. A cut
// that leaves a file whose structure is whole (every chunk, template, data
// object and token it starts is closed) is a smaller file and loads as one:
// the frames of its closed objects, named and filled as in the whole file.
// Any other cut is refused with -1 and a line of the reader; a cut inside the
// few bytes that name a format is no file of that format, and every reader
// refuses it without a word. The structure is judged here by small scanners
// of the formats' brace and token rules, apart from the readers.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/text.h"
#include "engine/model/mv1_reader.h"
#include "engine/model_import/pmd_reader.h"
#include "engine/model_import/pmx_reader.h"
#include "engine/model_import/x_importer.h"
#include "tests/model_import/import_fixture.h"
#include "tests/model_import/mmd_fixture.h"
#include "tests/model_import/x_test_util.h"

namespace zt::test {
namespace {

// What a cut of a file promises.
struct Promise {
  bool named = false;         // the format's magic is whole: a refusal has a line
  bool complete = false;      // everything the cut starts is closed
  int items = 0;              // closed top-level objects that make frames
  bool framePerItem = false;  // each of them makes exactly one frame
};

// The promise of every cut of a file, by the cut's length; a cut that no
// scanner marks ends inside something.
using Promises = std::vector<Promise>;

Promises Unmarked(const std::string& file, size_t magic) {
  Promises all(file.size() + 1);
  for (size_t cut = magic; cut <= file.size(); ++cut) all[cut].named = true;
  return all;
}

// The top level of a file, token by token: each item (a chunk, template or
// data object) runs from its first token to the brace that closes its block.
class TopLevel {
 public:
  TopLevel(Promises* all, bool (*makesFrames)(const std::string& head)) : all_(all), makesFrames_(makesFrames) {}
  bool Between() const { return depth_ == 0 && !pending_; }
  void Token(const std::string& token, bool open, bool close) {
    if (Between()) {
      pending_ = true;
      head_ = token;
    }
    if (open) {
      ++depth_;
    } else if (close && depth_ > 0 && --depth_ == 0) {
      if (makesFrames_(head_)) ++items_;
      pending_ = false;
    }
  }
  // A cut at `at` keeps what is closed so far.
  void Mark(size_t at) {
    Promise& p = (*all_)[at];
    p.complete = Between();
    p.items = items_;
  }

 private:
  Promises* all_;
  bool (*makesFrames_)(const std::string& head);
  int depth_ = 0;
  bool pending_ = false;
  std::string head_;  // the first token of the open item
  int items_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// MQO: the two header lines, then chunks (a name, tokens, a brace block) up
// to "Eof", after which nothing is read. Each "Object" chunk is one frame.
Promises MqoPromises(const std::string& file) {
  Promises all = Unmarked(file, 22);
  for (Promise& p : all) p.framePerItem = true;
  TopLevel top(&all, [](const std::string& head) { return head == "Object"; });
  const size_t n = file.size();
  for (size_t i = 43; i <= n;) {
    top.Mark(i);
    if (i == n) break;
    if (IsBlank(file[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    if (file[i] == '"') {
      const size_t close = file.find('"', i + 1);
      i = close == std::string::npos ? n : close + 1;
    } else if (file[i] == '{' || file[i] == '}') {
      ++i;
    } else {
      while (i < n && !IsBlank(file[i]) && !std::strchr("{}\"", file[i])) ++i;
    }
    const std::string token = file.substr(start, i - start);
    if (top.Between() && token == "Eof") {
      for (; i <= n; ++i) top.Mark(i);
      break;
    }
    top.Token(token, token == "{", token == "}");
  }
  return all;
}

// Frames come from "Frame" and "Mesh" data objects; a template definition
// starts with the word "template" (text) or its token (binary).
bool MakesFrames(const std::string& head) {
  return IsTextDifferentNoCase(head.c_str(), "Frame") == 0 || IsTextDifferentNoCase(head.c_str(), "Mesh") == 0;
}

// Text X: words between the separators " \r\n\t,;", braces, quoted strings
// and comments from "//" or "#" to the line end.
Promises XTextPromises(const std::string& file) {
  Promises all = Unmarked(file, 4);
  TopLevel top(&all, &MakesFrames);
  const size_t n = file.size();
  for (size_t i = 16; i <= n;) {
    top.Mark(i);
    if (i == n) break;
    const char c = file[i];
    if (std::strchr(" \r\n\t,;", c)) {
      ++i;
      continue;
    }
    if (c == '#' || (c == '/' && i + 1 < n && file[i + 1] == '/')) {
      // A lone '/' is no comment.
      const size_t whole = i + (c == '#' ? 1 : 2);
      while (i < n && file[i] != '\n')
        if (++i >= whole) top.Mark(i);
      continue;
    }
    const size_t start = i;
    if (c == '"') {
      const size_t close = file.find('"', i + 1);
      i = close == std::string::npos ? n : close + 1;
    } else if (c == '{' || c == '}') {
      ++i;
    } else {
      while (i < n && !std::strchr(" \r\n\t,;{}\"", file[i])) ++i;
    }
    const std::string token = file.substr(start, i - start);
    top.Token(token, token == "{", token == "}");
  }
  return all;
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(b)]);
  return v;
}

// Binary X: tokens of a 16-bit code and a payload whose size the code gives
// (NAME, STRING with its terminator, INTEGER, GUID, INTEGER_LIST,
// FLOAT_LIST; every other code has none). At the top level a token other
// than a NAME, a brace or a template's is stepped over alone.
Promises XBinaryPromises(const std::string& file) {
  Promises all = Unmarked(file, 4);
  TopLevel top(&all, &MakesFrames);
  const uint64_t floatBytes = file.compare(12, 4, "0064") == 0 ? 8 : 4;
  const size_t n = file.size();
  for (size_t i = 16; i + 2 <= n;) {
    top.Mark(i);
    const int code = static_cast<unsigned char>(file[i]) | static_cast<unsigned char>(file[i + 1]) << 8;
    uint64_t payload = 0;
    if (code == 1 || code == 2 || code == 6 || code == 7)
      payload = 4 + uint64_t{Le32(file, i + 2)} * (code == 6 ? 4 : code == 7 ? floatBytes : 1) + (code == 2 ? 2 : 0);
    else if (code == 3)
      payload = 4;
    else if (code == 5)
      payload = 16;
    const bool stray = code != 1 && code != 10 && code != 11 && code != 31;
    if (!top.Between() || !stray)
      top.Token(code == 1 ? file.substr(i + 6, Le32(file, i + 2)) : "", code == 10, code == 11);
    i += 2 + static_cast<size_t>(payload);
    if (i == n) top.Mark(i);
  }
  return all;
}

Promises XPromises(const std::string& file) {
  return file.compare(8, 4, "bin ") == 0 ? XBinaryPromises(file) : XTextPromises(file);
}

// The character's PMD file: the sections up to the bone group names are
// required, and the file may end anywhere after them, but inside the rigid
// bodies and joints whose count it holds.
Promises CharacterPmdPromises(const std::string& file) {
  MmdModel m = MmdModel::Character();
  m.endAfterBoneDisplay = true;
  // Less the bone display list: a count of 1 and one 3-byte entry.
  const size_t required = m.Pmd().size() - 4 - 3;
  MmdModel bare = MmdModel::Character();
  bare.bodies.clear();
  bare.joints.clear();
  // Behind the rigid-body count only the joint count (4 bytes) remains.
  const size_t bodies = bare.Pmd().size() - 4;
  Promises all = Unmarked(file, 3);
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    all[cut].complete = cut == file.size() || (cut >= required && cut < bodies);
    all[cut].items = all[cut].complete ? 1 : 0;
  }
  return all;
}

// PMX has no optional section: only the whole file is whole.
Promises PmxPromises(const std::string& file) {
  Promises all = Unmarked(file, 4);
  all.back().complete = true;
  all.back().items = 1;
  return all;
}

struct FrameFacts {
  std::string name;
  int triangles;
  int positions;
  bool operator==(const FrameFacts&) const = default;
};

std::vector<FrameFacts> Frames(int base) {
  std::vector<FrameFacts> out;
  const ModelBaseRecord& b = *GetModelBaseRecord(base);
  for (int i = 0; i < b.frameCount; ++i)
    out.push_back({b.frames[i].name ? b.frames[i].name : "", b.frames[i].triangleCount, b.frames[i].positionCount});
  return out;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string FromBytes(const std::vector<unsigned char>& b) { return std::string(b.begin(), b.end()); }

// A fuzz seed's file: its first byte picks a harness mode (here: the file
// follows as it is) and is not part of the file.
std::string SeedFile(const std::string& name) {
  return ReadBytes(std::string(ZT_SOURCE_DIR) + "/tests/fuzz/seeds/" + name).substr(1);
}

// X files written by other exporters.
std::string OutsideXFile(const std::string& name) { return ReadBytes("/usr/share/assimp/models/X/" + name); }

// A material, a frame with a named mesh that refers to it, and at the top
// level a reference and (binary) stray tokens, which the readers step over.
std::string TopLevelExtrasText() {
  return XText(
      "Material red { 1.0;0.0;0.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }\n"
      "Frame F {\n Mesh m { 3; 0.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;; 1; 3;0,1,2;;\n"
      "  MeshMaterialList { 1; 1; 0;; { red } }\n }\n}\n"
      "{ red }\n");
}

std::string TopLevelExtrasBinary() {
  XTokens b;
  b.Name("Material").Name("red").Open().Floats({1, 0, 0, 1, 5, 0, 0, 0, 0, 0, 0}).Close();
  b.Name("Frame").Name("F").Open().Name("Mesh").Name("m").Open().Ints({3}).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
  b.Ints({1, 3, 0, 1, 2}).Name("MeshMaterialList").Open().Ints({1, 1, 0}).Open().Name("red").Close().Close();
  b.Close().Close();
  b.Open().Name("red").Close().Ints({7, 8}).Code(5).Raw(std::vector<uint8_t>(16, 0x41)).Int(9);
  return b.str();
}

// The first `length` bytes of a file offered to the model loader's readers,
// with the 0 byte the loader puts behind a file: a model base handle, or -1
// when no reader takes them.
class CutLoader {
 public:
  explicit CutLoader(const std::string& file) : bytes_(file.begin(), file.end()) { bytes_.push_back(0); }
  int Load(size_t length) {
    static const ModelReader kReaders[] = {&LoadMV1File, &LoadMqoModel, &LoadXModel, &LoadPmxModel, &LoadPmdModel};
    const unsigned char kept = bytes_[length];
    bytes_[length] = 0;
    const ModelLoadInfo info = BytesLoadInfo(bytes_.data(), length, "cut", nullptr, &kNoTextures);
    int base = -1;
    for (ModelReader reader : kReaders)
      if ((base = reader(&info, 0)) >= 0) break;
    bytes_[length] = kept;
    return base;
  }

 private:
  std::vector<unsigned char> bytes_;
};

struct CutCase {
  const char* what;
  std::string file;
  Promises (*promises)(const std::string& file);
};

// Every cut of the file; the count of cuts that break the rule, each listed.
int BadCuts(const CutCase& c) {
  const Promises all = c.promises(c.file);
  CutLoader loader(c.file);
  LogCapture log;
  const int whole = loader.Load(c.file.size());
  EXPECT_GE(whole, 0) << log.text();
  if (whole < 0) return 1;
  const std::vector<FrameFacts> wholeFrames = Frames(whole);
  MV1DeleteModelBaseHandle(whole);
  const int wholeItems = all.back().items;
  EXPECT_TRUE(all.back().complete);
  EXPECT_GT(wholeItems, 0);

  int bad = 0;
  for (size_t cut = 0; cut < c.file.size(); ++cut) {
    const Promise& p = all[cut];
    log.Clear();
    const int model = loader.Load(cut);
    std::string fault;
    if (!p.complete) {
      if (model >= 0)
        fault = "loads with " + std::to_string(Frames(model).size()) + " frames";
      else if (p.named && log.text().empty())
        fault = "is refused without a line";
    } else if (model < 0) {
      fault = "is refused: " + log.text();
    } else {
      const std::vector<FrameFacts> frames = Frames(model);
      // The frames of the cut are the first ones of the whole file: all of
      // them once every frame-making object is closed, none before.
      const bool some = frames.size() <= wholeFrames.size() &&
                        std::equal(frames.begin(), frames.end(), wholeFrames.begin()) &&
                        (!p.framePerItem || frames.size() == static_cast<size_t>(p.items));
      if (p.items == 0 ? !frames.empty() : p.items == wholeItems ? frames != wholeFrames : frames.empty() || !some)
        fault = "loads " + std::to_string(frames.size()) + " frames for " + std::to_string(p.items) + " closed objects";
    }
    if (model >= 0) MV1DeleteModelBaseHandle(model);
    if (!fault.empty()) {
      ++bad;
      ADD_FAILURE() << c.what << " cut at " << cut << " of " << c.file.size() << " bytes " << fault;
    }
  }
  return bad;
}

using CutFilesTest = ImportTest;

TEST_F(CutFilesTest, EveryCutIsRefusedOrLoadsTheWholeObjectsItHolds) {
  const CutCase cases[] = {
      {"two_objects.mqo", SeedFile("mqo/two_objects.mqo"), &MqoPromises},
      {"skinned.x (text)", SeedFile("x/skinned.seed"), &XPromises},
      {"skinned_bin.x", SeedFile("x/skinned_bin.seed"), &XPromises},
      {"skinned_bin64.x", SeedFile("x/skinned_bin64.seed"), &XPromises},
      {"test_cube_binary.x", OutsideXFile("test_cube_binary.x"), &XPromises},
      {"kwxport_test_cubewithvcolors.x", OutsideXFile("kwxport_test_cubewithvcolors.x"), &XPromises},
      {"test_cube_text.x", OutsideXFile("test_cube_text.x"), &XPromises},
      {"test.x", OutsideXFile("test.x"), &XPromises},
      {"top-level extras (text)", TopLevelExtrasText(), &XPromises},
      {"top-level extras (binary)", TopLevelExtrasBinary(), &XPromises},
      {"character.pmd", FromBytes(MmdModel::Character().Pmd()), &CharacterPmdPromises},
      {"character.pmx", FromBytes(MmdModel::PmxCharacter().Pmx()), &PmxPromises},
  };
  int bad = 0;
  for (const CutCase& c : cases) {
    ASSERT_FALSE(c.file.empty()) << c.what << " is missing (scripts/install-deps.sh installs assimp-testmodels)";
    bad += BadCuts(c);
  }
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace zt::test
