// What the X tests share: files made in the test (text, and binary token
// streams built from the format's token rules), a parse into a tree and
// intermediate model that can be looked at, and a load into a model base.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/model_import/read_model.h"
#include "engine/model_import/x_importer.h"
#include "engine/model_import/x_parser.h"
#include "tests/model_import/import_fixture.h"

namespace zt::test {

inline std::string XText(const std::string& body) { return "xof 0303txt 0032\n" + body; }

// A binary body, token by token.
class XTokens {
 public:
  explicit XTokens(bool doubles = false) : doubles_(doubles) {
    const char* header = doubles ? "xof 0303bin 0064" : "xof 0303bin 0032";
    bytes_.assign(header, header + 16);
  }
  XTokens& Code(int code) {
    U16(code);
    return *this;
  }
  XTokens& Name(const std::string& s) {
    U16(1);
    U32(static_cast<uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  XTokens& String(const std::string& s) {
    U16(2);
    U32(static_cast<uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    U16(20);  // the terminating semicolon
    return *this;
  }
  XTokens& Int(int32_t v) {
    U16(3);
    U32(static_cast<uint32_t>(v));
    return *this;
  }
  XTokens& Ints(const std::vector<int32_t>& v) {
    U16(6);
    U32(static_cast<uint32_t>(v.size()));
    for (int32_t x : v) U32(static_cast<uint32_t>(x));
    return *this;
  }
  XTokens& Floats(const std::vector<double>& v) {
    U16(7);
    U32(static_cast<uint32_t>(v.size()));
    for (double x : v) {
      if (doubles_) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        U32(static_cast<uint32_t>(bits));
        U32(static_cast<uint32_t>(bits >> 32));
      } else {
        float f = static_cast<float>(x);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
      }
    }
    return *this;
  }
  XTokens& Open() { return Code(10); }
  XTokens& Close() { return Code(11); }
  XTokens& Raw(const std::vector<uint8_t>& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  XTokens& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  void U16(int v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
  }
  bool doubles_;
  std::vector<uint8_t> bytes_;
};

// A parse and the conversion into an intermediate model, kept for looking.
struct ParsedX {
  XObjectTree tree = {};
  ReadModel model;
  int parse = -1, convert = -1;
  explicit ParsedX(const std::string& file, bool convertToo = true) {
    InitReadModel(&model);
    AddXObject(kXFrame, "XTopFrame", nullptr, &tree);
    parse = ParseXFile(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &tree);
    if (parse == 0 && convertToo) convert = ConvertXObjectTree(&tree, &model);
  }
  ~ParsedX() {
    TermReadModel(&model);
    FreeXObjectTree(&tree);
  }
  // The n-th object of the type in file order.
  XObject* Find(int type, int n = 0) {
    for (XObject* o = tree.first; o; o = o->next)
      if (o->type == type && n-- == 0) return o;
    return nullptr;
  }
  int CountObjects(int type) {
    int n = 0;
    for (XObject* o = tree.first; o; o = o->next) n += o->type == type;
    return n;
  }
  ReadModelFrame* Frame(const char* name) {
    for (ReadModelFrame* f = model.firstFrame; f; f = f->next)
      if (f->name && std::strcmp(f->name, name) == 0) return f;
    return nullptr;
  }
};

// Loads the bytes as an X file named "test.x": the base handle or -1.
inline int LoadXBytes(const std::string& file, const ModelLoadSettings* settings = nullptr) {
  return LoadModelBytes(&LoadXModel, file, "test.x", settings, &kNoTextures);
}

}  // namespace zt::test
