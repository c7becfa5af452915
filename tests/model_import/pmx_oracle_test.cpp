// The PMX files of the test writer read by an outside importer (assimp): its
// faces, bone tree, per-bone vertex weights and texture names must be the
// ones the engine's reader finds, in both encodings and every index size.
#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "platform/kernel/kernel.h"
#include "tests/model_import/mmd_test_util.h"

namespace zt::test {
namespace {

using PmxOracleTest = ImportTest;
using WeightKey = std::tuple<std::string, long, long, long>;  // bone, position on a 1e-4 grid

// Turns the reader's cp932 names into UTF-8, going through UTF-16, so that they can be compared
// with the names assimp returns. The length of -1 takes the terminator along, so n counts it and
// out ends in one too. A conversion that yields nothing gives an empty string.
std::string Utf8FromCp932(const char* text) {
  char16_t wide[512];
  const int n = plat::MultiByteToWideChar(932, 0, text, -1, wide, 512);
  char out[1024];
  const int m = plat::WideCharToMultiByte(plat::CP_UTF8, 0, wide, n, out, sizeof out, nullptr, nullptr);
  return m > 0 ? std::string(out) : std::string();
}

// Rounding to the grid lets two importers that differ in the last bits of a float still meet at
// one key: 0.5 becomes 5000 on both sides. Both maps are filled by assignment, so vertices of one
// bone at one position collapse into a single entry.
WeightKey Key(const std::string& bone, float x, float y, float z) {
  return {bone, std::lround(x * 1e4), std::lround(y * 1e4), std::lround(z * 1e4)};
}

// Records the parent's name for each node below the given one and descends. Nodes that carry
// meshes are left out of the map, but their children are still visited. The scene root has no
// parent, so its direct children get an empty name.
void CollectParents(const aiNode* node, std::map<std::string, std::string>* parents) {
  for (unsigned i = 0; i < node->mNumChildren; ++i) {
    const aiNode* child = node->mChildren[i];
    if (child->mNumMeshes == 0) (*parents)[child->mName.C_Str()] = node->mParent ? node->mName.C_Str() : "";
    CollectParents(child, parents);
  }
}

TEST_F(PmxOracleTest, AssimpReadsWhatTheReaderReads) {
  TempDir dir;
  for (int encoding : {0, 1})
    for (int size : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "encoding " << encoding << " index size " << size);
      MmdModel m = MmdModel::PmxCharacter();
      m.encoding = encoding;
      for (int& s : m.indexSizes) s = size;
      // Bone 2 stands in two of the four slots, so its weight must come out as 0.25 + 0.25 = 0.5,
      // while bones 5 and 1 keep 0.25 each.
      m.vertices[1].deformType = 2;
      const int bones[4] = {2, 5, 2, 1};
      const float weights[4] = {0.25f, 0.25f, 0.25f, 0.25f};
      std::copy(bones, bones + 4, m.vertices[1].bones);
      std::copy(weights, weights + 4, m.vertices[1].weights);
      const std::vector<unsigned char> data = m.Pmx();
      const std::string path = dir.File("character.pmx");
      // The stream is a temporary: it is flushed and closed at the end of this statement, before
      // assimp opens the file.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      // Flags of 0 ask for no post-processing, so assimp's data is compared as its importer built
      // it.
      const aiScene* scene = aiImportFile(path.c_str(), 0);
      ASSERT_NE(scene, nullptr) << aiGetErrorString();
      ReadResult r(&ReadPmxModel, data);
      ASSERT_TRUE(r.ok());

      // Faces.
      unsigned faces = 0;
      // The two importers may split the faces among meshes differently, so only the totals are
      // compared.
      for (unsigned i = 0; i < scene->mNumMeshes; ++i) faces += scene->mMeshes[i]->mNumFaces;
      EXPECT_EQ(static_cast<int>(faces), r.Mesh(0)->faceCount + r.Mesh(1)->faceCount);

      // The bone tree: each bone's parent by name.
      std::map<std::string, std::string> theirs, ours;
      CollectParents(scene->mRootNode, &theirs);
      // The "Mesh" frame is no bone of the file and has no counterpart to look for.
      for (ReadModelFrame* f = r.model().firstFrame; f; f = f->next)
        if (std::string(f->name) != "Mesh") {
          ours[Utf8FromCp932(f->name)] = f->parent ? Utf8FromCp932(f->parent->name) : "";
        }
      for (const auto& [bone, parent] : ours) {
        ASSERT_TRUE(theirs.count(bone)) << bone;
        // A bone without a parent is only checked for being there.
        if (!parent.empty()) {
          EXPECT_EQ(theirs[bone], parent) << bone;
        }
      }

      // Weights per bone and vertex position, summed over a vertex's slots.
      std::map<WeightKey, float> theirWeights, ourWeights;
      for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        for (unsigned b = 0; b < mesh->mNumBones; ++b) {
          // assimp may list a vertex twice under one bone; the reader has summed such slots
          // already, so they are added up here first.
          std::map<unsigned, float> perVertex;
          for (unsigned w = 0; w < mesh->mBones[b]->mNumWeights; ++w)
            perVertex[mesh->mBones[b]->mWeights[w].mVertexId] += mesh->mBones[b]->mWeights[w].mWeight;
          for (const auto& [v, weight] : perVertex) {
            // Zero weights are left out on both sides, since an unused slot would otherwise upset
            // the count of entries.
            if (weight == 0.0f) continue;
            const aiVector3D& p = mesh->mVertices[v];
            // assimp's z has the opposite sign to the reader's, so it is negated to land on the
            // same key.
            theirWeights[Key(mesh->mBones[b]->mName.C_Str(), p.x, p.y, -p.z)] = weight;
          }
        }
      }
      for (ReadModelMesh* mesh = r.model().firstMesh; mesh; mesh = mesh->next)
        for (int j = 0; j < mesh->skinWeightCount; ++j) {
          const ReadModelSkinWeight* w = mesh->skinWeights[j];
          // A skin weight names its bone by frame index, which is looked up along the frame list.
          ReadModelFrame* f = r.model().firstFrame;
          while (f && f->index != w->boneFrame) f = f->next;
          ASSERT_NE(f, nullptr);
          for (int e = 0; e < w->entryCount; ++e) {
            const Vector3& p = mesh->positions[w->entries[e].position];
            if (w->entries[e].weight != 0.0f)
              ourWeights[Key(Utf8FromCp932(f->name), p.x, p.y, p.z)] = w->entries[e].weight;
          }
        }
      // With equal sizes, finding each of assimp's keys in ours is enough: no key of ours can be
      // left over.
      ASSERT_EQ(theirWeights.size(), ourWeights.size());
      for (const auto& [key, weight] : theirWeights) {
        ASSERT_TRUE(ourWeights.count(key)) << std::get<0>(key) << " " << std::get<2>(key);
        EXPECT_NEAR(ourWeights[key], weight, 1e-6) << std::get<0>(key);
      }

      // Texture names, material by material.
      ASSERT_EQ(static_cast<int>(scene->mNumMaterials), r.model().materialCount);
      // The equal counts asserted above keep this list in step with assimp's array, so material is
      // not null inside the loop.
      ReadModelMaterial* material = r.model().firstMaterial;
      for (unsigned i = 0; i < scene->mNumMaterials; ++i, material = material->next) {
        aiString texture;
        scene->mMaterials[i]->GetTexture(aiTextureType_DIFFUSE, 0, &texture);
        // A material without a texture gives an empty name here, matching the aiString that stays
        // empty.
        const std::string ours = material->diffuseTextureCount ? material->diffuseTextures[0]->name : "";
        EXPECT_EQ(std::string(texture.C_Str()), ours) << i;
      }
      // Frees the whole scene, so nothing may point into it afterwards; the maps hold copies of
      // the names.
      aiReleaseImport(scene);
    }
}

}  // namespace
}  // namespace zt::test
