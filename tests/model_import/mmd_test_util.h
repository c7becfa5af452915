// What the PMD, PMX and VMD tests share: a file image handed to a reader
// alone (the intermediate model stays for inspection) or with the converter,
// and finders in the intermediate model.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/model_import/pmd_reader.h"
#include "engine/model_import/pmx_reader.h"
#include "tests/model_import/import_fixture.h"
#include "tests/model_import/mmd_fixture.h"

namespace zt::test {

using ModelReadFunction = int (*)(const ModelLoadInfo*, ReadModel*);

// A file image with the 0 byte the loader puts after it.
class MmdImage {
 public:
  explicit MmdImage(std::vector<unsigned char> bytes, int physicsMode = 0) : bytes_(std::move(bytes)) {
    size_ = bytes_.size();
    bytes_.push_back(0);
    info_ = BytesLoadInfo(bytes_.data(), size_, "test.pmd", nullptr, &kNoTextures);
    info_.settings.physicsMode = static_cast<ModelPhysicsMode>(physicsMode);
  }
  const ModelLoadInfo* info() const { return &info_; }

 private:
  std::vector<unsigned char> bytes_;
  size_t size_;
  ModelLoadInfo info_ = {};
};

// The intermediate model a reader made, ended with the test.
class ReadResult {
 public:
  ReadResult(ModelReadFunction read, std::vector<unsigned char> bytes, int physicsMode = 0)
      : image_(std::move(bytes), physicsMode) {
    result_ = read(image_.info(), &model_);
  }
  ~ReadResult() {
    if (result_ == 0) TermReadModel(&model_);
  }
  bool ok() const { return result_ == 0; }
  ReadModel& model() { return model_; }

  ReadModelFrame* Frame(const std::string& name) {
    for (ReadModelFrame* f = model_.firstFrame; f; f = f->next)
      if (f->name && name == f->name) return f;
    return nullptr;
  }
  ReadModelMesh* Mesh(int index) {
    ReadModelMesh* m = model_.firstMesh;
    for (int i = 0; i < index && m; ++i) m = m->next;
    return m;
  }
  ReadModelShape* Shape(const std::string& name) {
    for (ReadModelShape* s = model_.firstShape; s; s = s->next)
      if (s->name && name == s->name) return s;
    return nullptr;
  }
  // The weight of a vertex in the mesh's skin weight of the bone frame; -1
  // when it has none.
  float Weight(ReadModelMesh* mesh, const std::string& bone, int vertex) {
    ReadModelFrame* f = Frame(bone);
    for (int j = 0; f && j < mesh->skinWeightCount; ++j) {
      const ReadModelSkinWeight* w = mesh->skinWeights[j];
      if (w->boneFrame != f->index) continue;
      for (int e = 0; e < w->entryCount; ++e)
        if (w->entries[e].position == vertex) return w->entries[e].weight;
    }
    return -1.0f;
  }
  std::vector<std::string> FrameNames() {
    std::vector<std::string> out;
    for (ReadModelFrame* f = model_.firstFrame; f; f = f->next) out.push_back(f->name ? f->name : "");
    return out;
  }

 private:
  MmdImage image_;
  ReadModel model_ = {};
  int result_ = -1;
};

// A reader with the converter behind it: the base handle or -1.
inline int LoadMmd(ModelReader reader, std::vector<unsigned char> bytes, int physicsMode = 0) {
  MmdImage image(std::move(bytes), physicsMode);
  return reader(image.info(), 0);
}

// One format as the tables over both formats use it: its character, its
// writer, its loader and its line prefix.
struct MmdFormat {
  const char* name;
  const char* prefix;
  MmdModel (*character)();
  std::vector<unsigned char> (*write)(const MmdModel& m);
  ModelReader load;
};

inline const MmdFormat kPmdFormat = {"PMD", "PMD Load Error : ", &MmdModel::Character,
                                     [](const MmdModel& m) { return m.Pmd(); }, &LoadPmdModel};
inline const MmdFormat kPmxFormat = {"PMX", "PMX Load Error : ", &MmdModel::PmxCharacter,
                                     [](const MmdModel& m) { return m.Pmx(); }, &LoadPmxModel};

// A change to the character that the reader reads, and what it reads.
struct ChangedModelCase {
  const char* what;
  std::function<void(MmdModel*)> change;
  std::function<void(ReadResult&)> check;
};

// A change to the character that the reader refuses with its line.
struct RefusedChange {
  const char* what;
  std::function<void(MmdModel*)> change;
  const char* line;
};

// Each change on a fresh character (a PMX one with every index 4 bytes wide,
// so that a model past the caps can still be written): the load gives -1
// and logs the prefixed line.
inline void ExpectRefused(const MmdFormat& format, const std::vector<RefusedChange>& changes) {
  for (const RefusedChange& c : changes) {
    SCOPED_TRACE(testing::Message() << format.name << ", " << c.what);
    MmdModel m = format.character();
    if (&format == &kPmxFormat)
      for (int& s : m.indexSizes) s = 4;
    c.change(&m);
    LogCapture log;
    EXPECT_EQ(LoadMmd(format.load, format.write(m)), -1);
    EXPECT_NE(log.text().find(std::string(format.prefix) + c.line), std::string::npos) << log.text();
  }
}

// Toon gradients multiply the diffuse colour and add the specular one: the
// only blends the toon stages draw.
inline void ExpectToonBlends(const ReadModelMaterial* first) {
  for (const ReadModelMaterial* m = first; m; m = m->next) {
    EXPECT_EQ(m->diffuseGradientBlend, 2) << m->name;
    EXPECT_EQ(m->specularGradientBlend, 1) << m->name;
  }
}

// What both formats read alike from the character (MmdModel::Character and
// PmxCharacter): two meshes, the morph mesh second, and the weights of
// vertex 0 (30 % on "leg", the rest on "head") and vertex 1 (both bone fields
// on the centre: 1.0). Call it under ASSERT_NO_FATAL_FAILURE: it stops at a
// missing mesh.
inline void ExpectCharacterWeights(ReadResult& r, ReadModelMesh** mesh, ReadModelMesh** morph) {
  ASSERT_EQ(r.model().meshCount, 2);
  *mesh = r.Mesh(0);
  *morph = r.Mesh(1);
  EXPECT_FLOAT_EQ(r.Weight(*mesh, "leg", 0), 0.3f);
  EXPECT_FLOAT_EQ(r.Weight(*mesh, "head", 0), 0.7f);
  EXPECT_FLOAT_EQ(r.Weight(*mesh, kCentre, 1), 1.0f);
}

// Overwrites 4 bytes of a file image at a byte offset.
inline void Poke32(std::vector<unsigned char>* data, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*data)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace zt::test
