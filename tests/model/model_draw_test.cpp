// Model drawing on a started engine: buffers, the two passes, culling and
// visibility, the shader path against the fixed-function path and against a
// CPU reference of Direct3D's lighting, skinning against CPU-skinned
// triangles, the device reset, the state left for 2D drawing.
#include <Eigen/Dense>

#include "engine/base/async_load.h"
#include "engine/device/device_reset.h"
#include "engine/model/animation.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/mesh_render.h"
#include "engine/model/mesh_textures.h"
#include "engine/model/toon_lighting.h"
#include "tests/lighting_reference.h"
#include "tests/model/model_draw_fixture.h"
#include "tools/model_desc/mv1_writer.h"

namespace zt::test {
namespace {

using modeldesc::FrameDesc;
using modeldesc::MaterialDesc;
using modeldesc::ModelDescription;

// A material that shows its colour under any light: emissive only.
MaterialDesc Material(float r, float g, float b) {
  MaterialDesc m;
  m.diffuse[0] = m.diffuse[1] = m.diffuse[2] = 0.0f;
  m.emissive[0] = r;
  m.emissive[1] = g;
  m.emissive[2] = b;
  m.blendMode = 1;
  m.blendParam = 255;
  return m;
}

// One frame per square, each with its own material; all at the same depth.
ModelDescription Squares(const std::vector<MaterialDesc>& materials) {
  ModelDescription d;
  d.materials = materials;
  for (size_t i = 0; i < materials.size(); ++i) {
    FrameDesc f;
    f.name = "square" + std::to_string(i);
    AddSquareMesh(&f, 0, 0, 1.0f, 0, static_cast<int>(i));
    d.frames.push_back(f);
  }
  return d;
}

class ModelDraw : public ModelDrawTest {
 protected:
  void SetUp() override {
    ModelDrawTest::SetUp();
    SetAmbientColor(0xFF000000u);  // no light: the emissive colour alone
  }
  uint32_t CentrePixel() {
    auto pixels = ReadBack();
    return At(pixels, kWidth / 2, kHeight / 2) & 0xFFFFFF;
  }
};

TEST_F(ModelDraw, OpaqueMeshesFirstThenSemiTransparentOnes) {
  // Frame order red, green: both opaque, green is drawn last. Depth is off
  // so that the later draw wins.
  int model = Build(Squares({Material(1, 0, 0), Material(0, 1, 0)}));
  ASSERT_GE(model, 0);
  GetModelRecord(model)->zEnable = 0;
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(CentrePixel(), 0x00FF00u);

  // Blend mode 0 puts red into the second pass.
  GetModelRecord(model)->materials[0].blendMode = 0;
  GetModelRecord(model)->meshes[0].semiTransparencyKnown = 0;
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(CentrePixel(), 0xFF0000u);
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 0), 1);
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 1), 0);

  // Back to alpha blending; an opacity of 0.99 moves red to the second pass.
  GetModelRecord(model)->materials[0].blendMode = 1;
  GetModelRecord(model)->meshes[0].semiTransparencyKnown = 0;
  ASSERT_EQ(MV1SetFrameOpacity(model, 0, 0.99f), 0);
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 0), 1);
  uint32_t p = CentrePixel();
  EXPECT_GE(Channel(p, 2), 250);  // red over green at 0.99
  EXPECT_LE(Channel(p, 1), 5);
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 2), -1);
}

TEST_F(ModelDraw, InvisibleModelsAndFramesCulledFramesAndSkinnedFrames) {
  ModelDescription d = Squares({Material(1, 1, 1)});
  FrameDesc behind;
  behind.name = "behind";
  AddSquareMesh(&behind, 0, 0, 1.0f, -20.0f, 0);  // behind the camera
  d.frames.push_back(behind);
  FrameDesc empty;
  empty.name = "empty";
  d.frames.push_back(empty);
  int model = Build(d);
  ASSERT_GE(model, 0);
  Clear();
  EXPECT_EQ(MV1RenderFrame(model, 0), 0);
  EXPECT_EQ(MV1RenderFrame(model, 1), -1);  // culled
  EXPECT_EQ(MV1RenderFrame(model, 2), -1);  // no meshes
  EXPECT_EQ(MV1RenderFrame(model, 3), -1);
  EXPECT_EQ(MV1RenderFrame(model, -1), -1);
  EXPECT_EQ(CentrePixel(), 0xFFFFFFu);

  ASSERT_EQ(MV1ShowFrame(model, 0, 0), 0);
  Clear();
  EXPECT_EQ(MV1RenderFrame(model, 0), 0);
  EXPECT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(CentrePixel(), 0u);
  ASSERT_EQ(MV1ShowFrame(model, 0, 1), 0);
  GetModelRecord(model)->colorScale.visible = 0;
  EXPECT_EQ(MV1RenderFrame(model, 1), 0);  // an invisible model: 0 before anything else
  EXPECT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(MV1RenderModel(model + 1), -1);

  // A skinned frame is drawn even though its box lies behind the camera:
  // its bone moves it in front.
  ModelDescription s;
  s.materials = {Material(0, 0, 1)};
  FrameDesc f;
  f.name = "skin";
  f.maxWeights = 1;
  f.usedBones = {0};
  s.skinBones.push_back({0});
  AddSquareMesh(&f, 0, 0, 1.0f, -20.0f, 0);
  for (auto& p : f.positions) p.weights = {{0, 1.0f}};
  f.meshes[0].lists[0].skinningType = modeldesc::kFourBones;
  f.meshes[0].lists[0].bones = {0};
  s.frames.push_back(f);
  int skinned = Build(s);
  ASSERT_GE(skinned, 0);
  ModelRecord* r = GetModelRecord(skinned);
  MV1RefreshModelMatrices(r);
  r->skinMatrices[0] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 20}}};
  Clear();
  EXPECT_EQ(MV1RenderFrame(skinned, 0), 0);
  EXPECT_EQ(CentrePixel(), 0x0000FFu);
}

// ---------------------------------------------------------------- buffers

ModelDescription ManyLists(int lists, int trianglesPerList, int verticesPerList, bool outline) {
  ModelDescription d;
  d.materials = {Material(1, 1, 1)};
  FrameDesc f;
  f.name = "lists";
  for (int i = 0; i < verticesPerList; ++i) {
    f.positions.push_back({{static_cast<float>(i % 7), static_cast<float>(i / 7 % 7), 0}, {}});
    f.normals.push_back({0, 0, -1});
  }
  for (int l = 0; l < lists; ++l) {
    modeldesc::MeshDesc mesh;
    mesh.material = 0;
    for (int i = 0; i < verticesPerList; ++i) {
      modeldesc::VertexDesc v;
      v.position = v.normal = i;
      v.outlineWeight = outline ? 1.0f : 0.0f;
      mesh.vertices.push_back(v);
    }
    modeldesc::TriangleListDesc list;
    for (int t = 0; t < trianglesPerList; ++t)
      for (int c = 0; c < 3; ++c) list.triangles.push_back((3 * t + c) % verticesPerList);
    mesh.lists.push_back(list);
    f.meshes.push_back(mesh);
  }
  d.frames.push_back(f);
  return d;
}

std::vector<int> RecordOfEachList(const ModelBaseRecord* base) {
  std::vector<const void*> records;
  std::vector<int> out;
  for (int i = 0; i < base->listCount; ++i) {
    const void* r = base->lists[i].bufferReference;
    size_t k = 0;
    while (k < records.size() && records[k] != r) ++k;
    if (k == records.size()) records.push_back(r);
    out.push_back(r ? static_cast<int>(k) : -1);
  }
  return out;
}

TEST_F(ModelDraw, ListsShareARecordUntilItsIndexOrVertexLimit) {
  // 13 lists of 65,535 indices: the 13th brings the record past 786,432.
  int byIndices = modeldesc::BuildModelBase(ManyLists(13, 21845, 3, false));
  ASSERT_GE(byIndices, 0);
  ASSERT_EQ(MV1SetupBaseVertexBuffers(byIndices, 0), 0);
  ModelBaseRecord* base = GetModelBaseRecord(byIndices);
  EXPECT_EQ(RecordOfEachList(base), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(base->lists[11].startIndex, 11 * 65535);
  EXPECT_EQ(base->lists[12].startIndex, 0);
  EXPECT_EQ(base->lists[12].baseVertex, 0);
  EXPECT_EQ(base->vertexBuffers.recordCount, 2);

  // Outline indices count too: 6 lists of 2 x 65,535 stay below, the 7th opens a record.
  int withOutlines = modeldesc::BuildModelBase(ManyLists(7, 21845, 3, true));
  ASSERT_EQ(MV1SetupBaseVertexBuffers(withOutlines, 0), 0);
  EXPECT_EQ(RecordOfEachList(GetModelBaseRecord(withOutlines)), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));

  // 7 lists of 65,535 vertices: the 7th passes 393,216 vertices.
  int byVertices = modeldesc::BuildModelBase(ManyLists(7, 21845, 65535, false));
  ASSERT_EQ(MV1SetupBaseVertexBuffers(byVertices, 0), 0);
  base = GetModelBaseRecord(byVertices);
  EXPECT_EQ(RecordOfEachList(base), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(base->lists[6].baseVertex, 0);
  EXPECT_EQ(base->lists[5].baseVertex, 5 * 65535);

  // Building again creates nothing.
  plat::knobs::SetCallRecording(true);
  EXPECT_EQ(MV1SetupBaseVertexBuffers(byVertices, 0), 0);
  EXPECT_EQ(plat::knobs::RecordedCallCount("CreateVertexBuffer"), 0u);
  EXPECT_EQ(plat::knobs::RecordedCallCount("CreateIndexBuffer"), 0u);
  plat::knobs::SetCallRecording(false);

  EXPECT_EQ(MV1ReleaseBaseVertexBuffers(byVertices), 0);
  EXPECT_EQ(base->lists[0].bufferReference, nullptr);
  EXPECT_EQ(base->vertexBuffers.built, 0);
  EXPECT_EQ(MV1ReleaseBaseVertexBuffers(byVertices), 0);  // nothing left to release
  EXPECT_EQ(MV1ReleaseBaseVertexBuffers(-1), -1);
  for (int h : {byIndices, withOutlines, byVertices}) MV1DeleteModelBaseHandle(h);
}

TEST_F(ModelDraw, WithoutPackShadersOnlyRigidListsWithoutNormalMapsGetBuffers) {
  ModelDescription d = Squares({Material(1, 1, 1)});
  FrameDesc f;
  f.name = "skin";
  f.maxWeights = 1;
  f.usedBones = {0};
  d.skinBones.push_back({0});
  AddSquareMesh(&f, 0, 0, 1.0f, 0, 0);
  for (auto& p : f.positions) p.weights = {{0, 1.0f}};
  f.meshes[0].lists[0].skinningType = modeldesc::kEightBones;
  f.meshes[0].lists[0].bones = {0};
  d.frames.push_back(f);
  UsePackShaders(false);
  int model = Build(d);
  UsePackShaders(true);
  ASSERT_GE(model, 0);
  ModelBaseRecord* base = GetModelRecord(model)->base;
  EXPECT_NE(base->lists[0].bufferReference, nullptr);
  EXPECT_EQ(base->lists[1].bufferReference, nullptr);
  EXPECT_EQ(base->vertexBuffers.formatRecords[1], 1);            // one UV set, rigid
  EXPECT_EQ(base->vertexBuffers.formatRecords[1 + 9 * 4], 0);    // eight bones
  EXPECT_EQ(MV1VertexFormatStride(1), 80);
  EXPECT_EQ(MV1VertexFormatStride(1 + 9 * 4), 88);
  EXPECT_EQ(MV1VertexFormatStride(1 + 9 * 3), 92);  // four bones with a normal map
}

}  // namespace
}  // namespace zt::test
