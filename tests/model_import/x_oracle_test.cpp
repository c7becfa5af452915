// X files from outside writers against assimp reading the same files: an
// independent writer (tests/tools/x_writer.py) covers skin weights,
// animation sets, vertex colours, references, template definitions and large
// faces in text, binary and "0064" binary; assimp's own exporter writes text
// X files of OBJ scenes. The engine's frames, triangles, positions, bones,
// weights, key counts, materials and texture names agree with assimp's
// reading, and the three encodings load into identical model bases.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/model/model_api.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_load.h"
#include "tests/model_import/x_test_util.h"
#include "tests/test_util.h"

namespace zt::test {
namespace {

using Point = std::array<long, 3>;

// Rounds to whole thousandths so that points from two readers can be compared exactly in a set:
// 5.866025 and 5.8660254 both become 5866. A negative zero becomes plain 0, so negating z adds no
// second key.
Point Key(float x, float y, float z) { return {std::lround(x * 1e3), std::lround(y * 1e3), std::lround(z * 1e3)}; }

// The writer script runs once per test suite and its files are then read by the tests through
// File(). XLoadTest inherits the suite hooks, so googletest runs them again for that suite, with a
// new folder in the same static pointer.
class XOracleTest : public ImportTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    // The result is only stored here; SetUp checks it, so a failed writer is reported by each test
    // instead of showing up as missing files.
    written_ = RunCommand("python3 " + std::string(ZT_SOURCE_DIR) + "/tests/tools/x_writer.py " + folder_->path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    // The pointer is shared with the derived suite, so it must not keep the address of the deleted
    // folder between the two.
    folder_ = nullptr;
  }
  void SetUp() override {
    ImportTest::SetUp();
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to open
    // files that were not written.
    ASSERT_TRUE(written_) << "the X writer failed";
  }
  static std::string File(const std::string& name) { return folder_->File(name); }

  static TempDir* folder_;
  static bool written_;
};
TempDir* XOracleTest::folder_ = nullptr;
bool XOracleTest::written_ = false;

// The order matters to the encodings test, which takes the first entry as the reference for the
// other two.
const char* const kSkinnedFiles[] = {"skinned.x", "skinned_bin.x", "skinned_bin64.x"};

// Walks the tree depth first and records child name to parent name. The root gets no entry of its
// own and appears only as a parent. Nodes are keyed by name, so of two nodes with one name the
// later visited wins.
void CollectNodes(const aiNode* node, std::map<std::string, std::string>* parentOf) {
  for (unsigned i = 0; i < node->mNumChildren; ++i) {
    (*parentOf)[node->mChildren[i]->mName.C_Str()] = node->mName.C_Str();
    CollectNodes(node->mChildren[i], parentOf);
  }
}

TEST_F(XOracleTest, WriterFilesAgreeWithAssimp) {
  for (const char* name : kSkinnedFiles) {
    Assimp::Importer importer;
    // Triangulating makes mNumFaces a count of triangles, which the engine's polygon faces are
    // converted to below.
    const aiScene* scene = importer.ReadFile(File(name), aiProcess_Triangulate);
    ASSERT_NE(scene, nullptr) << name << ": " << importer.GetErrorString();
    LogCapture log;
    ParsedX p(ReadFileText(File(name)));
    // convert starts at -1 and is only set after a successful parse, so this one check catches a
    // failure of either step.
    ASSERT_EQ(p.convert, 0) << name << "\n" << log.text();

    // Frames: assimp's nodes with their parents.
    std::map<std::string, std::string> parentOf;
    CollectNodes(scene->mRootNode, &parentOf);
    ASSERT_FALSE(parentOf.empty());
    for (const auto& [child, parent] : parentOf) {
      ReadModelFrame* f = p.Frame(child.c_str());
      ASSERT_NE(f, nullptr) << name << " " << child;
      // Each node in the map was reached through a parent, so its frame needs one too; the next
      // line also reads through the pointer.
      ASSERT_NE(f->parent, nullptr) << name << " " << child;
      EXPECT_STREQ(f->parent->name, parent.c_str()) << name;
    }
    // Positions and triangles per source mesh: assimp splits meshes by
    // material, so compare totals.
    int assimpVertices = 0, assimpTriangles = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      assimpVertices += static_cast<int>(scene->mMeshes[m]->mNumVertices);
      assimpTriangles += static_cast<int>(scene->mMeshes[m]->mNumFaces);
    }
    int positions = 0, triangles = 0;
    for (ReadModelMesh* m = p.model.firstMesh; m; m = m->next) {
      positions += m->positionCount;
      // A polygon with n corners splits into n - 2 triangles: a triangle counts 1, a quad 2.
      for (int f = 0; f < m->faceCount; ++f) triangles += m->faces[f].cornerCount - 2;
    }
    EXPECT_EQ(positions, assimpVertices) << name;
    EXPECT_EQ(triangles, assimpTriangles) << name;
    // Bones: the entries and the sum of the weights per bone.
    std::map<std::string, std::pair<int, double>> assimpBones, bones;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
      for (unsigned b = 0; b < scene->mMeshes[m]->mNumBones; ++b) {
        const aiBone* bone = scene->mMeshes[m]->mBones[b];
        // Summing by bone name joins the entries of a bone that occurs in several meshes. A name
        // seen for the first time starts at zero entries and zero weight.
        auto& entry = assimpBones[bone->mName.C_Str()];
        entry.first += static_cast<int>(bone->mNumWeights);
        for (unsigned w = 0; w < bone->mNumWeights; ++w) entry.second += bone->mWeights[w].mWeight;
      }
    for (ReadModelMesh* m = p.model.firstMesh; m; m = m->next)
      for (int j = 0; j < m->skinWeightCount; ++j) {
        const ReadModelSkinWeight* w = m->skinWeights[j];
        // boneFrame is matched against the index field of the frames, not used as a position in
        // the list, so the frame is found by walking the list.
        ASSERT_GE(w->boneFrame, 0);
        ReadModelFrame* f = p.model.firstFrame;
        while (f && f->index != w->boneFrame) f = f->next;
        ASSERT_NE(f, nullptr);
        auto& entry = bones[f->name];
        entry.first += w->entryCount;
        for (int e = 0; e < w->entryCount; ++e) entry.second += w->entries[e].weight;
      }
    // The sizes are compared before the loop because bones[bone] inserts a zero entry for a name
    // that is not there. With equal sizes and each of assimp's names matching, the engine cannot
    // have an extra bone either.
    ASSERT_EQ(bones.size(), assimpBones.size()) << name;
    for (const auto& [bone, entry] : assimpBones) {
      EXPECT_EQ(bones[bone].first, entry.first) << name << " " << bone;
      // The sums are built from floats added in a different order on each side, so they may differ
      // by rounding.
      EXPECT_NEAR(bones[bone].second, entry.second, 1e-3) << name << " " << bone;
    }
    // Animations: the set, its animated frames and their key counts (assimp
    // turns matrix keys into position, rotation and scale keys).
    ASSERT_EQ(scene->mNumAnimations, 1u) << name;
    const aiAnimation* anim = scene->mAnimations[0];
    ASSERT_EQ(p.model.animSetCount, 1);
    EXPECT_STREQ(p.model.firstAnimSet->name, anim->mName.C_Str());
    ASSERT_EQ(p.model.animCount, static_cast<int>(anim->mNumChannels)) << name;
    for (unsigned c = 0; c < anim->mNumChannels; ++c) {
      const aiNodeAnim* channel = anim->mChannels[c];
      ReadModelAnim* a = p.model.firstAnim;
      while (a && std::string(a->frameName) != channel->mNodeName.C_Str()) a = a->next;
      ASSERT_NE(a, nullptr) << channel->mNodeName.C_Str();
      // Target 15 is a matrix key set, whose one count must match both position and rotation keys.
      // Otherwise targets 0, 5 and 10 are compared with rotation, scaling and position; an absent
      // target reads as 0, so the channel must then have no such keys.
      std::map<int, int> counts;  // by target
      for (ReadModelKeySet* k = a->firstKeySet; k; k = k->nextInAnim) counts[k->target] = k->keyCount;
      if (counts.count(15)) {
        EXPECT_EQ(counts[15], static_cast<int>(channel->mNumPositionKeys)) << name;
        EXPECT_EQ(counts[15], static_cast<int>(channel->mNumRotationKeys)) << name;
      } else {
        EXPECT_EQ(counts[0], static_cast<int>(channel->mNumRotationKeys)) << name;
        EXPECT_EQ(counts[5], static_cast<int>(channel->mNumScalingKeys)) << name;
        EXPECT_EQ(counts[10], static_cast<int>(channel->mNumPositionKeys)) << name;
      }
    }
    // Materials and texture names.
    std::set<std::string> assimpMaterials, materials;
    for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
      aiString matName, texture;
      scene->mMaterials[m]->Get(AI_MATKEY_NAME, matName);
      std::string entry = matName.C_Str();
      if (scene->mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS)
        entry += std::string("|") + texture.C_Str();
      assimpMaterials.insert(entry);
    }
    for (ReadModelMaterial* m = p.model.firstMaterial; m; m = m->next) {
      std::string entry = m->name;
      if (m->diffuseTextureCount) entry += std::string("|") + m->diffuseTextures[0]->name;
      materials.insert(entry);
    }
    EXPECT_EQ(materials, assimpMaterials) << name;
  }
}

TEST_F(XOracleTest, TheThreeEncodingsLoadIntoIdenticalBases) {
  int handles[3];
  for (int i = 0; i < 3; ++i) {
    LogCapture log;
    handles[i] = LoadXBytes(ReadFileText(File(kSkinnedFiles[i])));
    ASSERT_GE(handles[i], 0) << kSkinnedFiles[i] << "\n" << log.text();
  }
  // The reference points into the first base, so all three handles stay loaded until the
  // comparisons are over.
  const ModelBaseRecord& a = *GetModelBaseRecord(handles[0]);
  for (int i = 1; i < 3; ++i) {
    const ModelBaseRecord& b = *GetModelBaseRecord(handles[i]);
    // This and the size check below stop the test on a mismatch, because the loops use one index
    // for both sides.
    ASSERT_EQ(a.frameCount, b.frameCount);
    for (int f = 0; f < a.frameCount; ++f) {
      EXPECT_STREQ(a.frames[f].name, b.frames[f].name);
      EXPECT_EQ(TriangleTotal(a.frames[f]), TriangleTotal(b.frames[f]));
      const auto ta = FrameTriangles(a.frames[f]), tb = FrameTriangles(b.frames[f]);
      ASSERT_EQ(ta.size(), tb.size());
      for (size_t k = 0; k < ta.size(); ++k) {
        // Decimal text, 32-bit and 64-bit floats can round the same value differently in the last
        // bits, hence a tolerance here and for the keys.
        EXPECT_NEAR(ta[k].x, tb[k].x, 1e-5);
        EXPECT_NEAR(ta[k].y, tb[k].y, 1e-5);
        EXPECT_NEAR(ta[k].z, tb[k].z, 1e-5);
      }
    }
    EXPECT_EQ(a.meshCount, b.meshCount);
    EXPECT_EQ(a.listCount, b.listCount);
    EXPECT_EQ(a.skinBoneCount, b.skinBoneCount);
    EXPECT_EQ(a.materialCount, b.materialCount);
    EXPECT_EQ(a.animSetCount, b.animSetCount);
    EXPECT_EQ(a.keySetCount, b.keySetCount);
    ASSERT_EQ(a.keyFill, b.keyFill);
    const auto* ka = static_cast<const float*>(a.keyData);
    const auto* kb = static_cast<const float*>(b.keyData);
    // keyFill counts bytes, so dividing by 4 gives the number of floats to compare.
    for (uint32_t k = 0; k < a.keyFill / 4; ++k) EXPECT_NEAR(ka[k], kb[k], 1e-5) << k;
  }
  for (int h : handles) MV1DeleteModelBaseHandle(h);
}

// MV1LoadModel takes no reader as an argument, so the readers are registered here and removed
// afterwards. The tests based directly on XOracleTest pass LoadXModel themselves through
// LoadXBytes and need no registration.
class XLoadTest : public XOracleTest {
 protected:
  void SetUp() override {
    XOracleTest::SetUp();
    // Static, so the table still exists when the test body runs after SetUp has returned.
    static const ModelReader kImporters[] = {&LoadMqoModel, &LoadXModel};
    SetModelImporters(kImporters, 2);
  }
  void TearDown() override {
    SetModelImporters(nullptr, 0);
    XOracleTest::TearDown();
  }
};

// Two meshes share the bones Hip and Leg; each position has two influences.
TEST_F(XLoadTest, ASkinnedAnimatedFileLoadsThroughTheModelLoader) {
  ScratchCurrentDir here("zt_x_load");
  ASSERT_TRUE(here.entered());
  // The binary encoding is copied under the plain name, so the load goes through a relative path
  // in the scratch folder. The temporary stream closes at the end of the statement, which puts the
  // bytes on disk before the load.
  std::ofstream(here.host() + "/skinned.x", std::ios::binary) << ReadFileText(File("skinned_bin.x"));
  LogCapture log;
  const int model = MV1LoadModel("skinned.x");
  ASSERT_GE(model, 0) << log.text();
  const ModelBaseRecord& b = *GetModelRecord(model)->base;
  ASSERT_EQ(b.animSetCount, 1);
  EXPECT_STREQ(b.animSets[0].name, "Walk");
  EXPECT_EQ(b.animSets[0].animCount, 2);
  // Four skin weights (two per mesh) merged into one entry per bone.
  EXPECT_EQ(b.skinBoneCount, 2);
  int lists = 0;
  for (int i = 0; i < b.listCount; ++i) {
    EXPECT_EQ(b.lists[i].skinningType, kSkin4Bones) << i;
    // Counts the lists that have indices, so that the check below cannot pass on empty lists
    // alone.
    lists += b.lists[i].indexCount > 0;
  }
  EXPECT_GT(lists, 0);
  EXPECT_EQ(b.totalTriangles, 42 + 3);
  EXPECT_EQ(MV1GetFrameCount(model), 5);
  MV1ReleaseModel(model);
}

// assimp's exporter writes a text X file of an OBJ scene with materials and
// textures; both readers agree on it.
TEST_F(XOracleTest, AssimpExportedFilesAgreeWithAssimpsReading) {
  std::ofstream(File("scene.mtl")) << "newmtl paint\nKd 0.8 0.1 0.1\nmap_Kd paint.png\n"
                                      "newmtl glass\nKd 0.2 0.3 0.4\nd 0.5\n";
  std::string obj = "mtllib scene.mtl\n";
  // A box and a ring of quads, with UVs and normals.
  const float box[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 3}, {2, 0, 3}, {2, 1, 3}, {0, 1, 3}};
  for (auto& v : box)
    obj += "v " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
  obj += "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n";
  obj += "o box\nusemtl paint\n";
  // OBJ indices start at 1: {1, 4, 3, 2} names box[0], box[3], box[2] and box[1], the side at z =
  // 0.
  const int quads[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {3, 4, 8, 7}, {2, 3, 7, 6}, {1, 5, 8, 4}};
  for (auto& q : quads) {
    obj += "f";
    for (int c = 0; c < 4; ++c) obj += " " + std::to_string(q[c]) + "/" + std::to_string(c + 1) + "/1";
    obj += "\n";
  }
  obj += "o ring\nusemtl glass\n";
  const int segments = 12;
  for (int i = 0; i < segments; ++i) {
    // The ring has radii 1 and 2 around x = 5, so it spans x from 3 to 7 and shares no point with
    // the box, which ends at x = 2. The distinct point count below relies on this.
    const double a = 2 * M_PI * i / segments;
    obj += "v " + std::to_string(5 + std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0.5\n";
    obj += "v " + std::to_string(5 + 2 * std::cos(a)) + " " + std::to_string(2 * std::sin(a)) + " 0.5\n";
  }
  for (int i = 0; i < segments; ++i) {
    // Ring vertices follow the box's eight, two per segment, inner first. The modulo closes the
    // ring: for i = 11, a is 31 and b wraps to 9.
    const int a = 9 + 2 * i, b = 9 + 2 * ((i + 1) % segments);
    obj += "f " + std::to_string(a) + "/1/1 " + std::to_string(a + 1) + "/2/1 " + std::to_string(b + 1) + "/3/1 " +
           std::to_string(b) + "/4/1\n";
  }
  std::ofstream(File("scene.obj")) << obj;
  Assimp::Importer objReader;
  // Read without triangulation, so the quads reach the exporter as quads. objReader owns the scene
  // and has to outlive the export.
  const aiScene* objScene = objReader.ReadFile(File("scene.obj"), 0);
  ASSERT_NE(objScene, nullptr) << objReader.GetErrorString();
  Assimp::Exporter exporter;
  ASSERT_EQ(exporter.Export(objScene, "x", File("scene.x")), AI_SUCCESS) << exporter.GetErrorString();

  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(File("scene.x"), aiProcess_Triangulate);
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  LogCapture log;
  const int handle = LoadXBytes(ReadFileText(File("scene.x")));
  ASSERT_GE(handle, 0) << log.text();
  const ModelBaseRecord& b = *GetModelBaseRecord(handle);
  // Frames: every named node of assimp's reading is a frame of the base.
  std::map<std::string, std::string> parentOf;
  CollectNodes(scene->mRootNode, &parentOf);
  std::set<std::string> frames;
  for (int f = 0; f < b.frameCount; ++f) frames.insert(b.frames[f].name);
  for (const auto& [child, parent] : parentOf) EXPECT_TRUE(frames.count(child)) << child;
  // Triangle counts, and the corners in world space (assimp turns the file
  // to a right-handed system: z negated; the two split quads along
  // different diagonals).
  std::set<Point> ours, theirs;
  size_t triangles = 0, theirTriangles = 0;
  for (int f = 0; f < b.frameCount; ++f) {
    for (const Vector3& corner : FrameTriangles(b.frames[f])) ours.insert(Key(corner.x, corner.y, corner.z));
    triangles += static_cast<size_t>(TriangleTotal(b.frames[f]));
  }
  // A depth-first walk with an explicit stack; each entry carries its node's transform already
  // multiplied by those of its ancestors.
  std::vector<std::pair<const aiNode*, aiMatrix4x4>> stack = {{scene->mRootNode, scene->mRootNode->mTransformation}};
  while (!stack.empty()) {
    // The entry is copied out by value, since pop_back destroys it and the pushes below may move
    // the vector's storage.
    auto [node, world] = stack.back();
    stack.pop_back();
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
      const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
      for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        ++theirTriangles;
        for (int c = 0; c < 3; ++c) {
          aiVector3D v = world * mesh->mVertices[mesh->mFaces[f].mIndices[c]];
          theirs.insert(Key(v.x, v.y, -v.z));
        }
      }
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i)
      stack.push_back({node->mChildren[i], world * node->mChildren[i]->mTransformation});
  }
  // Six box quads and twelve ring quads give 12 + 24 = 36 triangles.
  EXPECT_EQ(triangles, 6u * 2 + segments * 2);
  EXPECT_EQ(triangles, theirTriangles);
  // Eight box corners plus two points for each of 12 segments make 32 distinct points, however
  // many faces share them.
  EXPECT_EQ(ours.size(), 8u + segments * 2);
  EXPECT_EQ(ours, theirs);
  // Materials and texture names.
  std::set<std::string> assimpMaterials, materials;
  for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
    aiString texture;
    // The glass material has no texture and adds nothing, so this set holds texture names only,
    // despite the variable's name.
    if (scene->mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS)
      assimpMaterials.insert(texture.C_Str());
  }
  for (int t = 0; t < b.textureCount; ++t) materials.insert(b.textures[t].name);
  EXPECT_EQ(materials, assimpMaterials);
  // Two empty sets would also compare equal, so the one expected texture is asked for by name.
  EXPECT_TRUE(materials.count("paint.png"));
  MV1DeleteModelBaseHandle(handle);
}

}  // namespace
}  // namespace zt::test
