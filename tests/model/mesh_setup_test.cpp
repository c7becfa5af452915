// Working vertices of the four skinning layouts and the outline index lists.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/model/frame_matrices.h"
#include "engine/model/hit_tests.h"
#include "engine/model/mesh_setup.h"
#include "tests/model/model_fixture.h"

using namespace zt;
using test::ModelSystemTest;

namespace {

// One triangle whose positions carry the given weight pairs.
modeldesc::ModelDescription Skinned(int type, std::vector<modeldesc::BoneWeight> pairs, std::vector<int> bones,
                                    int maxWeights) {
  modeldesc::ModelDescription d;
  d.frames.resize(1);
  modeldesc::FrameDesc& f = d.frames[0];
  f.maxWeights = maxWeights;
  f.usedBones = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < 6; ++i) d.skinBones.push_back({0});
  for (int i = 0; i < 3; ++i) f.positions.push_back({{static_cast<float>(i), 0, 0}, pairs});
  f.normals.push_back({0, 1, 0});
  modeldesc::MeshDesc mesh;
  for (int i = 0; i < 3; ++i) mesh.vertices.push_back({i, 0});
  modeldesc::TriangleListDesc list;
  list.skinningType = type;
  list.bones = std::move(bones);
  list.maxWeights = maxWeights;
  list.triangles = {0, 1, 2};
  mesh.lists.push_back(list);
  f.meshes.push_back(mesh);
  return d;
}

TEST_F(ModelSystemTest, SkinnedLayouts) {
  // Five pairs on a 4-bone list keep the first four; bone 5 is not in the
  // list's table and gets slot 0 with weight 0.
  int base =
      modeldesc::BuildModelBase(Skinned(1, {{2, 0.1f}, {5, 0.2f}, {0, 0.3f}, {1, 0.4f}, {3, 0.5f}}, {0, 1, 2, 3}, 5));
  const ModelTriangleList& list = GetModelBaseRecord(base)->lists[0];
  auto* v = static_cast<const Skin4ListVertex*>(list.vertexData);
  const float weights[4] = {0.1f, 0.0f, 0.3f, 0.4f};
  const uint8_t slots[4] = {2, 0, 0, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[1].weights[k], weights[k]);
    EXPECT_EQ(v[1].bones[k], slots[k]);
  }
  EXPECT_EQ(v[1].position[0], 1.0f);
  EXPECT_EQ(v[1].position[3], 1.0f);
  EXPECT_EQ(v[1].normal[1], 1.0f);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list.vertexData) % 16, 0u);

  // 8 bones: pairs stop at bone -1, the rest weight 0 and slot 0.
  int base8 = modeldesc::BuildModelBase(Skinned(2, {{3, 0.25f}, {-1, 0.5f}, {2, 0.25f}}, {9, 3, 2}, 3));
  auto* v8 = static_cast<const Skin8ListVertex*>(GetModelBaseRecord(base8)->lists[0].vertexData);
  EXPECT_EQ(v8[0].weights[0], 0.25f);
  EXPECT_EQ(v8[0].bones0to3[0], 1);
  EXPECT_EQ(v8[0].weights[1], 0.0f);
  EXPECT_EQ(v8[0].weights[2], 0.0f);
  EXPECT_EQ(v8[2].position[0], 2.0f);

  // Free weights keep the position's own bone numbers.
  int baseFree = modeldesc::BuildModelBase(Skinned(3, {{4, 0.75f}, {5, 0.25f}}, {}, 3));
  const ModelTriangleList& free = GetModelBaseRecord(baseFree)->lists[0];
  EXPECT_EQ(free.vertexStride, 64);
  auto* at = static_cast<const unsigned char*>(free.vertexData) + free.vertexStride;
  auto* pairs = reinterpret_cast<const BoneWeightPair*>(at + sizeof(FreeWeightListHead));
  EXPECT_EQ(pairs[0].bone, 4);
  EXPECT_EQ(pairs[1].weight, 0.25f);
  EXPECT_EQ(pairs[2].bone, -1);
  EXPECT_EQ(pairs[2].weight, 0.0f);
  MV1DeleteModelBaseHandle(base);
  MV1DeleteModelBaseHandle(base8);
  MV1DeleteModelBaseHandle(baseFree);
}

// The model box of skinned lists: positions moved by their bones' blended
// skinning matrices. Bones at (10, 0, 0) and (0, 20, 0) with identity
// offsets; the mesh's frame stays at the origin.
TEST_F(ModelSystemTest, SkinnedBoundingBoxes) {
  struct Case {
    int type;
    std::vector<modeldesc::BoneWeight> pairs;
    float x, y;  // the box's maximum x and y
  } cases[] = {
      // clang-format off
      {modeldesc::kFourBones, {{0, 0.5f}, {1, 0.5f}}, 8, 10},
      {modeldesc::kEightBones, {{0, 0.5f}, {1, 0.5f}}, 8, 10},
      {modeldesc::kFreeWeights, {{0, 0.5f}, {1, 0.5f}}, 8, 10},
      {modeldesc::kFreeWeights, {{1, 1.0f}}, 3, 20},
      {modeldesc::kEightBones, {{1, 0.0f}, {0, 1.0f}}, 13, 0},
      // clang-format on
  };
  for (const Case& c : cases) {
    modeldesc::ModelDescription d = Skinned(c.type, c.pairs, {0, 1}, 2);
    d.frames.resize(3);
    d.frames[1].parent = d.frames[2].parent = 0;
    d.frames[1].translation = {10, 0, 0};
    d.frames[2].translation = {0, 20, 0};
    d.skinBones = {{1}, {2}};
    d.frames[0].usedBones = {0, 1};
    for (int i = 0; i < 3; ++i) d.frames[0].positions[i].position.x = static_cast<float>(i + 1);
    int model = modeldesc::BuildModel(d);
    ASSERT_NE(model, -1);
    Vector3 high, low;
    ASSERT_EQ(MV1GetModelBoundingBox(model, &high, &low, 0), 0);
    EXPECT_FLOAT_EQ(high.x, c.x) << c.type;
    EXPECT_FLOAT_EQ(high.y, c.y) << c.type;
    EXPECT_FLOAT_EQ(low.x, c.x - 2) << c.type;
    // The mesh box stays in the vertices' own coordinates.
    EXPECT_EQ(GetModelRecord(model)->base->meshes[0].boxMax.x, 3.0f);
    MV1ReleaseModel(model);
  }
}

TEST_F(ModelSystemTest, OutlineIndexLists) {
  struct Case {
    float weight;
    int kept;
  } cases[] = {{0.0f, 0}, {0.0001f, 3}, {NAN, 3}, {0.00009f, 0}};
  for (const Case& c : cases) {
    modeldesc::ModelDescription d = Skinned(0, {}, {}, 0);
    d.frames[0].meshes[0].vertices[1].outlineWeight = c.weight;
    // A second triangle without the vertex stays.
    d.frames[0].meshes[0].vertices.push_back({2, 0});
    d.frames[0].meshes[0].lists[0].triangles = {0, 1, 2, 0, 2, 3};
    int base = modeldesc::BuildModelBase(d);
    const ModelTriangleList& list = GetModelBaseRecord(base)->lists[0];
    EXPECT_EQ(list.secondIndexCount, c.kept + 3) << c.weight;
    EXPECT_EQ(list.secondIndices[list.secondIndexCount - 1], list.indices[5]);
    MV1DeleteModelBaseHandle(base);
  }
}

TEST(VectorLength, Threshold) {
  EXPECT_EQ(GetVectorLength({0.0003f, 0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(GetVectorLength({0.001f, 0, 0}), 0.001f);
  EXPECT_EQ(GetVectorLength({3, 4, 0}), 5.0f);
}

}  // namespace
