// Model drawing on a started engine: buffers, the two passes, culling and
// visibility, the shader path against the fixed-function path and against a
// CPU reference of Direct3D's lighting, skinning against CPU-skinned
// triangles, the device reset, the state left for 2D drawing.
#include <Eigen/Dense>
#include <array>

#include "engine/base/async_load.h"
#include "engine/device/device_core.h"
#include "engine/device/device_reset.h"
#include "engine/device/draw_commit.h"
#include "engine/device/shaders.h"
#include "engine/model/animation.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/mesh_render.h"
#include "engine/model/mesh_textures.h"
#include "engine/model/toon_lighting.h"
#include "tests/lighting_reference.h"
#include "tests/mesh_shader_index_cases.h"
#include "tests/model/model_draw_fixture.h"
#include "tests/model_desc/mv1_writer.h"
#include "tests/wait_until.h"

namespace zt::test {
namespace {

using modeldesc::FrameDesc;
using modeldesc::MaterialDesc;
using modeldesc::ModelDescription;

// A material that shows its colour under any light: emissive only.
MaterialDesc Material(float r, float g, float b) {
  MaterialDesc m;
  // Diffuse is zeroed so that a light's diffuse term adds nothing. Ambient and specular keep their
  // defaults here, which is why the ModelDraw fixture also sets the ambient light to black before
  // it compares exact colours.
  m.diffuse[0] = m.diffuse[1] = m.diffuse[2] = 0.0f;
  m.emissive[0] = r;
  m.emissive[1] = g;
  m.emissive[2] = b;
  // Mode 1 with parameter 255 keeps an opaque square in the first pass. A test that wants the
  // second pass changes the mode to 0 or lowers the frame's opacity.
  m.blendMode = 1;
  m.blendParam = 255;
  return m;
}

// One frame per square, each with its own material; all at the same depth.
ModelDescription Squares(const std::vector<MaterialDesc>& materials) {
  ModelDescription d;
  d.materials = materials;
  for (size_t i = 0; i < materials.size(); ++i) {
    // Material i, frame i and mesh i belong together, and tests rely on this when they change
    // materials[0] and then look at meshes[0] or frame 0. The squares cover the same area around
    // the origin, so with depth off the centre pixel tells which one was drawn last.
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
  // Reads the whole picture back, which flushes the batch and ends the scene, then keeps one
  // pixel. The mask drops the alpha byte, so expectations are plain 0xRRGGBB values: Channel 2 is
  // red, 1 is green and 0 is blue.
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
  // The render above has already settled which pass the mesh belongs to. A direct write to the
  // material does not undo that answer, so the flag is cleared by hand to have it worked out
  // again. The same is done below after the mode is set back.
  GetModelRecord(model)->meshes[0].semiTransparencyKnown = 0;
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(CentrePixel(), 0xFF0000u);
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 0), 1);
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 1), 0);

  // Back to alpha blending; an opacity of 0.99 moves red to the second pass.
  GetModelRecord(model)->materials[0].blendMode = 1;
  GetModelRecord(model)->meshes[0].semiTransparencyKnown = 0;
  // An opacity of 0.99 becomes 252 of 255 (252.45 cut off). Red over the green square then gives
  // about 252 red and 3 green, which is where the limits of 250 and 5 below come from.
  ASSERT_EQ(MV1SetFrameOpacity(model, 0, 0.99f), 0);
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 0), 1);
  uint32_t p = CentrePixel();
  EXPECT_GE(Channel(p, 2), 250);  // red over green at 0.99
  EXPECT_LE(Channel(p, 1), 5);
  // The model has two meshes, so index 2 is out of range and must give -1 instead of an answer of
  // 0 or 1.
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 2), -1);
}

// A hundred frames waiting at once on the walk that hands the frames'
// colour scales down: under one parent, or all at the top. Every square is
// drawn with its parent's opacity.
TEST_F(ModelDraw, AHundredFramesAtOneLevelAreAllDrawnWithWhatTheyInherit) {
  for (bool underOneParent : {true, false}) {
    SCOPED_TRACE(underOneParent ? "children of one frame" : "top frames");
    ModelDescription d;
    d.materials = {Material(1, 0, 0)};
    // The parent frame has no mesh of its own. It shifts the frame numbers by one but not the mesh
    // numbers: mesh i belongs to frame i + 1 here and to frame i without the parent.
    if (underOneParent) {
      FrameDesc root;
      root.name = "root";
      d.frames.push_back(root);
    }
    std::vector<Vector3> centres;
    for (int i = 0; i < 100; ++i) {
      FrameDesc f;
      f.name = "square" + std::to_string(i);
      f.parent = underOneParent ? 0 : -1;
      // Ten columns and ten rows, 0.4 apart. Square 37 is in column 7 and row 3, so its centre is
      // (1.0, -0.6). With a half side of 0.12, neighbours stay 0.16 apart and a sampled centre
      // cannot show another square's colour.
      const float x = -1.8f + 0.4f * static_cast<float>(i % 10), y = -1.8f + 0.4f * static_cast<float>(i / 10);
      AddSquareMesh(&f, x, y, 0.12f, 0, 0);
      centres.push_back({x, y, 0});
      d.frames.push_back(f);
    }
    const int model = Build(d);
    ASSERT_GE(model, 0);
    const int first = underOneParent ? 1 : 0;
    if (underOneParent) {
      // With a parent, the opacity is set once, on frame 0, so a child can get 0.5 only by
      // inheriting it. Without one, each frame gets its own value, and the hundred frames wait
      // together at the top level of the walk.
      ASSERT_EQ(MV1SetFrameOpacity(model, 0, 0.5f), 0);
    } else {
      for (int i = 0; i < 100; ++i) ASSERT_EQ(MV1SetFrameOpacity(model, i, 0.5f), 0);
    }
    Clear();
    ASSERT_EQ(MV1RenderModel(model), 0);
    const std::vector<uint32_t> pixels = ReadBack();
    int missing = 0;
    for (int i = 0; i < 100; ++i) {
      const ModelMeshState& mesh = GetModelRecord(model)->meshes[i];
      EXPECT_EQ(mesh.frame, &GetModelRecord(model)->frames[first + i]);
      // 0.5 is exact in a float and the other scales are left alone, so the inherited value is
      // compared without a tolerance. The picture is checked separately below, since a correct
      // scale does not prove that the mesh was drawn.
      EXPECT_EQ(mesh.inherited.opacity, 0.5f) << i;
      const Vector3 p = Project(centres[static_cast<size_t>(i)]);
      const uint32_t c = At(pixels, static_cast<int>(p.x), static_cast<int>(p.y));
      // Full red at half opacity over black gives 127 or 128 depending on the rounding, so 3 steps
      // either way are allowed. Green has no source in this scene and must be exactly 0.
      if (std::abs(Channel(c, 2) - 128) > 3 || Channel(c, 1) != 0) {
        // The first three wrong squares are reported one by one. The rest are only counted, so one
        // broken walk does not print a hundred messages.
        if (missing++ < 3) ADD_FAILURE() << "square " << i << " shows " << std::hex << c;
      }
    }
    EXPECT_EQ(missing, 0);
    MV1ReleaseModel(model);
  }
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
  // Frame 0 is the visible square, 1 lies behind the camera and 2 has no meshes, while 3 and -1
  // are no frames at all. Only the first returns 0, and it is also the only one that can colour
  // the centre pixel.
  EXPECT_EQ(MV1RenderFrame(model, 0), 0);
  EXPECT_EQ(MV1RenderFrame(model, 1), -1);  // culled
  EXPECT_EQ(MV1RenderFrame(model, 2), -1);  // no meshes
  EXPECT_EQ(MV1RenderFrame(model, 3), -1);
  EXPECT_EQ(MV1RenderFrame(model, -1), -1);
  EXPECT_EQ(CentrePixel(), 0xFFFFFFu);

  ASSERT_EQ(MV1ShowFrame(model, 0, 0), 0);
  Clear();
  // A hidden frame is not an error: the call returns 0 and draws nothing. The culled frame above
  // returned -1, so the return value tells the two cases apart.
  EXPECT_EQ(MV1RenderFrame(model, 0), 0);
  EXPECT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(CentrePixel(), 0u);
  ASSERT_EQ(MV1ShowFrame(model, 0, 1), 0);
  // The model is hidden through its record. Frame 1 returned -1 for being culled while the model
  // was visible. That it now returns 0 shows that the model's visibility is looked at before the
  // culling.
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
  // Each corner hangs fully on bone 0, so the matrix written below moves the square as a whole
  // without bending it.
  for (auto& p : f.positions) p.weights = {{0, 1.0f}};
  f.meshes[0].lists[0].skinningType = modeldesc::kFourBones;
  f.meshes[0].lists[0].bones = {0};
  s.frames.push_back(f);
  int skinned = Build(s);
  ASSERT_GE(skinned, 0);
  ModelRecord* r = GetModelRecord(skinned);
  // The refresh must come before the write. It brings the model's matrices up to date, so that the
  // draw has no reason to work them out again and replace the one set by hand.
  MV1RefreshModelMatrices(r);
  // Three rows of four, with the translation in the last column. The z row adds 20, which brings
  // the square from z = -20 to z = 0, in front of the camera at z = -5.
  r->skinMatrices[0] = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 20}}};
  Clear();
  EXPECT_EQ(MV1RenderFrame(skinned, 0), 0);
  EXPECT_EQ(CentrePixel(), 0x0000FFu);
}

// ---------------------------------------------------------------- buffers

ModelDescription SkinnedPatch(int kind, int pairs, int bones = 8);

// Each of the meshes holds one triangle list, and they share the positions of a single frame.
// 21,845 triangles give 65,535 indices per list. With the outline flag, each vertex has outline
// weight 1, so the outline index list is as long again.
ModelDescription ManyLists(int lists, int trianglesPerList, int verticesPerList, bool outline) {
  ModelDescription d;
  d.materials = {Material(1, 1, 1)};
  FrameDesc f;
  f.name = "lists";
  for (int i = 0; i < verticesPerList; ++i) {
    // The positions repeat over a 7 by 7 grid. What the lists look like does not matter to the
    // tests that use them, which compare counts, offsets and record numbers.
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
    // Indices wrap at the vertex count, so the number of indices can grow without more vertices.
    // With 3 vertices each triangle is 0, 1, 2, and with 65,535 vertices each one is used exactly
    // once.
    for (int t = 0; t < trianglesPerList; ++t)
      for (int c = 0; c < 3; ++c) list.triangles.push_back((3 * t + c) % verticesPerList);
    mesh.lists.push_back(list);
    f.meshes.push_back(mesh);
  }
  d.frames.push_back(f);
  return d;
}

// Turns buffer pointers into small numbers in order of first appearance, so a test can write down
// the expected grouping. A list without a record shows as -1 but still uses up a number: records
// A, A, none, B give 0, 0, -1, 2.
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
  // Twelve lists make 786,420 indices, 12 short of the limit, and a thirteenth would make 851,955.
  // It therefore opens record 1, and its start index and base vertex begin at 0 again, because
  // both count from the start of the list's own record.
  EXPECT_EQ(RecordOfEachList(base), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(base->lists[11].startIndex, 11 * 65535);
  EXPECT_EQ(base->lists[12].startIndex, 0);
  EXPECT_EQ(base->lists[12].baseVertex, 0);
  EXPECT_EQ(base->vertexBuffers.recordCount, 2);

  // Outline indices count too: 6 lists of 2 x 65,535 stay below, the 7th opens a record.
  int withOutlines = modeldesc::BuildModelBase(ManyLists(7, 21845, 3, true));
  ASSERT_EQ(MV1SetupBaseVertexBuffers(withOutlines, 0), 0);
  EXPECT_EQ(RecordOfEachList(GetModelBaseRecord(withOutlines)), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
  const ModelVertexBufferState& outlined = GetModelBaseRecord(withOutlines)->vertexBuffers;
  EXPECT_EQ(outlined.first[1]->indexCount, 6 * 2 * 65535);  // the list that moved on is taken out again
  EXPECT_EQ(outlined.last[1]->indexCount, 2 * 65535);

  // 7 lists of 65,535 vertices: the 7th passes 393,216 vertices.
  int byVertices = modeldesc::BuildModelBase(ManyLists(7, 21845, 65535, false));
  ASSERT_EQ(MV1SetupBaseVertexBuffers(byVertices, 0), 0);
  base = GetModelBaseRecord(byVertices);
  EXPECT_EQ(RecordOfEachList(base), (std::vector<int>{0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(base->lists[6].baseVertex, 0);
  // Base vertices add up within a record: the sixth list starts at 5 x 65,535 = 327,675. Six lists
  // hold 393,210 vertices, still under the limit, so the seventh is the first that has to move on.
  EXPECT_EQ(base->lists[5].baseVertex, 5 * 65535);

  // Free-weight lists get no records: nothing to build.
  int free = modeldesc::BuildModelBase(SkinnedPatch(modeldesc::kFreeWeights, 4));
  EXPECT_EQ(MV1SetupBaseVertexBuffers(free, 0), 0);
  EXPECT_EQ(GetModelBaseRecord(free)->vertexBuffers.recordCount, 0);
  EXPECT_EQ(GetModelBaseRecord(free)->lists[0].bufferReference, nullptr);
  MV1DeleteModelBaseHandle(free);

  // Building again creates nothing.
  plat::knobs::SetCallRecording(true);
  // The lists already have their buffers, so a second call must succeed without creating anything.
  // Recording is switched on just before it, so that the creations made by the earlier calls are
  // not counted.
  EXPECT_EQ(MV1SetupBaseVertexBuffers(byVertices, 0), 0);
  EXPECT_EQ(plat::knobs::RecordedCallCount("CreateVertexBuffer"), 0u);
  EXPECT_EQ(plat::knobs::RecordedCallCount("CreateIndexBuffer"), 0u);
  plat::knobs::SetCallRecording(false);

  EXPECT_EQ(MV1ReleaseBaseVertexBuffers(byVertices), 0);
  EXPECT_EQ(base->lists[0].bufferReference, nullptr);
  EXPECT_EQ(base->vertexBuffers.built, 0);
  // Releasing twice is allowed and returns 0, because the handle is still valid and merely has no
  // buffers. An invalid handle, as on the next line, gives -1.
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
  // The switch has to be off while the model is built, because Build sets up the base buffers and
  // that is when lists are chosen for them. It is back on before the first assertion, so an early
  // return cannot leave it off.
  UsePackShaders(false);
  int model = Build(d);
  UsePackShaders(true);
  ASSERT_GE(model, 0);
  ModelBaseRecord* base = GetModelRecord(model)->base;
  EXPECT_NE(base->lists[0].bufferReference, nullptr);
  EXPECT_EQ(base->lists[1].bufferReference, nullptr);
  EXPECT_EQ(base->vertexBuffers.formatRecords[1], 1);          // one UV set, rigid
  // A format number is the count of UV sets plus nine times the layout, which leaves room for 0 to
  // 8 sets per layout. One set with eight bones is 1 + 9 * 4 = 37, and this count stays 0 because
  // the skinned list was passed over.
  EXPECT_EQ(base->vertexBuffers.formatRecords[1 + 9 * 4], 0);  // eight bones
  EXPECT_EQ(MV1VertexFormatStride(1), 80);
  EXPECT_EQ(MV1VertexFormatStride(1 + 9 * 4), 88);
  EXPECT_EQ(MV1VertexFormatStride(1 + 9 * 3), 92);  // four bones with a normal map
}

// ---------------------------------------------------------------- lighting

constexpr uint32_t kVertexColor = 0xFFC08040u;
// Draw sets this ambient light on the device and CheckAgainstReference hands the same value to the
// reference, so both sides must keep using this one constant.
constexpr uint32_t kGlobalAmbient = 0xFF202020u;

ModelDescription LitSphere(bool vertexColors) {
  ModelDescription d;
  MaterialDesc m;
  // Each of the four material colours has a part that is not zero, and the diffuse channels differ
  // from one another. A lighting term that is lost, or a pair of swapped channels, therefore
  // changes the picture.
  const float diffuse[4] = {0.8f, 0.6f, 0.4f, 1.0f}, ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f},
              specular[4] = {0.3f, 0.3f, 0.3f, 1.0f}, emissive[4] = {0.05f, 0.0f, 0.1f, 0.0f};
  std::memcpy(m.diffuse, diffuse, sizeof diffuse);
  std::memcpy(m.ambient, ambient, sizeof ambient);
  std::memcpy(m.specular, specular, sizeof specular);
  std::memcpy(m.emissive, emissive, sizeof emissive);
  m.power = 8.0f;
  m.blendMode = 1;
  d.materials = {m};
  FrameDesc f;
  f.name = "sphere";
  AddSphereMesh(&f, 1.5f, 48, 24, 0);
  if (vertexColors) {
    // The flag makes the mesh take its diffuse colour from the vertices instead of the material.
    // CheckAgainstReference makes the same replacement, and the two must stay in step or the cases
    // with vertex colours would fail.
    f.meshes[0].vertexDiffuse = true;
    for (auto& v : f.meshes[0].vertices) v.diffuse = kVertexColor;
  }
  d.frames.push_back(f);
  return d;
}

plat::D3DLIGHT9 Light(plat::D3DLIGHTTYPE type) {
  plat::D3DLIGHT9 l{};
  l.Type = type;
  l.Diffuse = {0.9f, 0.7f, 0.5f, 1.0f};
  l.Specular = {0.6f, 0.6f, 0.6f, 1.0f};
  l.Ambient = {0.2f, 0.1f, 0.0f, 1.0f};
  l.Range = 100.0f;
  if (type == plat::D3DLIGHT_DIRECTIONAL) {
    // The direction is not of unit length: the root of 0.09 + 0.16 + 1 is about 1.118. A path that
    // used it without normalising would light the sphere about 12 percent too strongly.
    l.Direction = {0.3f, -0.4f, 1.0f};
  } else if (type == plat::D3DLIGHT_POINT) {
    l.Position = {2.0f, 2.0f, -3.0f};
    // The intensity is 1 / (0.5 + 0.05 d + 0.001 d * d). At a distance of 4 that is 1 / 0.716, or
    // about 1.4, so light values above 1 occur and the limit at full brightness is tested as well.
    l.Attenuation0 = 0.5f;
    l.Attenuation1 = 0.05f;
    l.Attenuation2 = 0.001f;
  } else {
    l.Position = {0.5f, 0.5f, -4.0f};
    l.Direction = {-0.1f, -0.1f, 1.0f};
    l.Attenuation0 = 1.0f;
    // Both cones are full angles, so their half angles are 0.15 and 0.4. From 2.5 units away they
    // have radii of about 0.38 and 1.06, both smaller than the sphere, so the picture has a full,
    // a fading and an unlit part.
    l.Theta = 0.3f;
    l.Phi = 0.8f;
    l.Falloff = 1.0f;
  }
  return l;
}

// One combination to draw. Draw and CheckAgainstReference must be given the same case, because the
// second recomputes the light, fog and opacity from these fields and does not read them from the
// device.
struct LightingCase {
  plat::D3DLIGHTTYPE type;
  bool vertexColors, fog, halfOpacity;
};

class ModelLighting : public ModelDrawTest {
 protected:
  std::vector<uint32_t> Draw(const LightingCase& c, bool packShaders) {
    // The model is built before the shader path is chosen, so its buffers are made the same way
    // for both paths and only the drawing differs.
    int model = Build(LitSphere(c.vertexColors));
    EXPECT_GE(model, 0);
    if (c.halfOpacity) MV1SetFrameOpacity(model, 0, 0.5f);
    plat::D3DLIGHT9 light = Light(c.type);
    SetLightCached(0, light);
    SetLightEnableCached(0, 1);
    SetAmbientColor(kGlobalAmbient);
    EnableFog(c.fog ? 1 : 0);
    SetFogFalloff(kFogLinear);
    // The fog starts at depth 3 and is complete at depth 8. The reference repeats these numbers
    // and the fog colour 64, 128, 255 (0x4080FF) as constants, so a change here has to be made
    // there too.
    SetFogRange(3.0f, 8.0f);
    SetFogRGB(64, 128, 255);
    UsePackShaders(packShaders);
    Clear();
    EXPECT_EQ(MV1RenderModel(model), 0);
    std::vector<uint32_t> pixels = ReadBack();
    // Goes back to the value saved by the first call, not simply to on. On a device without pack
    // shaders that value is 0, so nothing is switched on that the device lacks.
    UsePackShaders(true);
    MV1ReleaseModel(model);
    return pixels;
  }

  // Direct3D's colour of every sphere vertex that faces the camera and lands
  // within 0.2 pixels of a pixel centre, against the picture.
  int CheckAgainstReference(const LightingCase& c, const std::vector<uint32_t>& pixels, int* checked) {
    ModelDescription d = LitSphere(c.vertexColors);
    const MaterialDesc& md = d.materials[0];
    plat::D3DMATERIAL9 m{};
    m.Diffuse = {md.diffuse[0], md.diffuse[1], md.diffuse[2], md.diffuse[3]};
    m.Ambient = {md.ambient[0], md.ambient[1], md.ambient[2], md.ambient[3]};
    m.Specular = {md.specular[0], md.specular[1], md.specular[2], md.specular[3]};
    m.Emissive = {md.emissive[0], md.emissive[1], md.emissive[2], md.emissive[3]};
    m.Power = md.power;
    if (c.vertexColors) {
      lightref::Rgba v = lightref::FromColor(kVertexColor);
      m.Diffuse = {v.r, v.g, v.b, v.a};
    }
    // The camera looks along +z from z = -5: view space is world space moved by 5.
    plat::D3DLIGHT9 light = Light(c.type);
    light.Position.z += 5.0f;
    // An opacity of 0.5 reaches the device as the byte 127 (127.5 cut off), so the reference
    // scales by 127 / 255 and not by one half.
    const float alpha = c.halfOpacity ? 127.0f / 255.0f : 1.0f;
    const lightref::Rgba fog = lightref::FromColor(0xFF4080FFu);
    int wrong = 0;
    *checked = 0;
    const FrameDesc& f = d.frames[0];
    for (const auto& v : f.meshes[0].vertices) {
      const auto& p = f.positions[v.position].position;
      const auto& n = f.normals[v.normal];
      // Normals that turn more than 60 degrees away from the camera's axis are left out. Near the
      // sphere's edge the colour changes too much from pixel to pixel for a vertex to be compared
      // with one of them.
      if (n.z > -0.5f) continue;
      Vector3 s = Project({p.x, p.y, p.z});
      long x = std::lround(s.x), y = std::lround(s.y);
      if (std::fabs(s.x - x) > 0.2f || std::fabs(s.y - y) > 0.2f) continue;
      lightref::Rgba lit =
          lightref::LightVertex(light, m, {p.x, p.y, p.z + 5.0f}, {n.x, n.y, n.z}, lightref::FromColor(kGlobalAmbient));
      // The share of the lit colour that the fog leaves. The foremost point of the sphere is at z
      // = -1.5, so its depth is 3.5 and the share is (8 - 3.5) / 5 = 0.9. Without fog it is 1.
      float f0 = c.fog ? std::clamp((8.0f - (p.z + 5.0f)) / 5.0f, 0.0f, 1.0f) : 1.0f;
      auto channel = [&](float value, float fogValue) {
        // The order matters. The lit sum is limited to 1 before the fog is mixed in, so a channel
        // lit to 1.3 counts as 1. The opacity comes last and can be a plain factor because the
        // background is black.
        float v = std::min(value, 1.0f);
        v = f0 * v + (1 - f0) * fogValue;
        return static_cast<int>(std::lround(v * alpha * 255.0f));
      };
      // Blue, green, red: the order in which Channel numbers the bytes of a pixel, so that index k
      // means the same colour on both sides.
      int want[3] = {channel(lit.b, fog.b), channel(lit.g, fog.g), channel(lit.r, fog.r)};
      uint32_t got = At(pixels, static_cast<int>(x), static_cast<int>(y));
      // Counted so that the caller can demand a minimum. Otherwise a picture in which no vertex
      // came close enough to a pixel centre would pass with zero errors.
      ++*checked;
      for (int k = 0; k < 3; ++k) {
        if (std::abs(Channel(got, k) - want[k]) > 3) {
          ++wrong;
          ADD_FAILURE() << "vertex at " << x << "," << y << " channel " << k << " got " << Channel(got, k) << " want "
                        << want[k];
          // One bad channel settles the vertex, so the return value counts wrong vertices and not
          // wrong channels.
          break;
        }
      }
    }
    return wrong;
  }
};

TEST_F(ModelLighting, BothPathsMatchDirect3DsLightingAndEachOther) {
  if (!StateCache().ProgrammableShadersInUse) GTEST_SKIP() << "no pack shaders on this device";
  const LightingCase cases[] = {
      // clang-format off
      {plat::D3DLIGHT_DIRECTIONAL, false, false, false}, {plat::D3DLIGHT_POINT, false, false, false},
      {plat::D3DLIGHT_SPOT, false, false, false},        {plat::D3DLIGHT_DIRECTIONAL, true, false, false},
      {plat::D3DLIGHT_DIRECTIONAL, false, true, false},        {plat::D3DLIGHT_DIRECTIONAL, false, false, true},
      {plat::D3DLIGHT_POINT, true, true, true},          {plat::D3DLIGHT_SPOT, true, true, true},
      // clang-format on
  };
  for (const LightingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "light " << c.type << " vertex colours " << c.vertexColors << " fog " << c.fog
                                    << " half opacity " << c.halfOpacity);
    std::vector<uint32_t> shader = Draw(c, true), fixed = Draw(c, false);
    // Counted on the black background that Draw clears to. The count sets the scale for the next
    // check: up to one percent of the sphere's pixels may differ by more than 3 steps between the
    // two paths.
    int covered = Covered(fixed);
    EXPECT_GT(covered, 10000);
    // Edges may fall differently by a float's rounding; inside they agree.
    EXPECT_LT(Differing(shader, fixed, 3), covered / 100);
    int checked = 0;
    EXPECT_EQ(CheckAgainstReference(c, shader, &checked), 0) << "shader path";
    EXPECT_EQ(CheckAgainstReference(c, fixed, &checked), 0) << "fixed-function path";
    // The count comes from the fixed-function check, which set it anew. It depends on the geometry
    // alone and not on the pixels, so it holds for the shader check as well.
    EXPECT_GT(checked, 5);
  }
}

// ---------------------------------------------------------------- skinning

// A patch of 12 x 12 quads across (-1.5, -1.5) .. (1.5, 1.5) whose positions
// carry `pairs` bone weights each (weights k / 10 in a fixed pattern that
// sums to 1).
ModelDescription SkinnedPatch(int kind, int pairs, int bones) {
  ModelDescription d;
  d.materials = {Material(1, 1, 1)};
  FrameDesc f;
  f.name = "patch";
  f.maxWeights = pairs;
  for (int b = 0; b < bones; ++b) {
    f.usedBones.push_back(b);
    d.skinBones.push_back({0});
  }
  const int n = 12;
  modeldesc::MeshDesc mesh;
  mesh.material = 0;
  mesh.cullMode = 0;
  for (int y = 0; y <= n; ++y) {
    for (int x = 0; x <= n; ++x) {
      modeldesc::PositionDesc p;
      p.position = {-1.5f + 3.0f * x / n, -1.5f + 3.0f * y / n, 0.0f};
      int left = 10;
      for (int k = 0; k < pairs; ++k) {
        // Weights are dealt out in tenths and the last pair takes what is left. For x = 0, y = 0
        // and four pairs this gives 1, 4, 3 and then the remaining 2. With eight pairs the tenths
        // can run out early, and the later weights are 0.
        int w = k + 1 == pairs ? left : std::min(left, 1 + (x + 2 * y + 3 * k) % 4);
        left -= w;
        // Bones from the end of the list, so that a 54-bone list reaches its last registers.
        int bone = (x * 3 + y * 5 + k * 7) % (kind == modeldesc::kFourBones ? 4 : 8);
        // The steps of 7 between pairs keep the bones of one vertex apart, because 7 shares no
        // factor with 4 or 8. With 8 bones, x = 1 and y = 0, the first pair names bone 8 - 1 - 3 =
        // 4.
        p.weights.push_back({bones - 1 - bone, static_cast<float>(w) / 10.0f});
      }
      f.positions.push_back(p);
      f.normals.push_back({0, 0, -1});
      modeldesc::VertexDesc v;
      v.position = v.normal = static_cast<int>(f.positions.size()) - 1;
      mesh.vertices.push_back(v);
    }
  }
  modeldesc::TriangleListDesc list;
  list.skinningType = kind;
  // A four-bone list has room for four bones only, so the pattern above is reduced modulo 4 for
  // this kind and lands exactly on the last four bones named here.
  if (kind == modeldesc::kFourBones) list.bones = {bones - 4, bones - 3, bones - 2, bones - 1};
  if (kind == modeldesc::kEightBones)
    for (int b = 0; b < bones; ++b) list.bones.push_back(b);
  list.maxWeights = kind == modeldesc::kFreeWeights ? pairs : 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Rows hold n + 1 = 13 vertices. The quad at x = 2, y = 1 has the corners 15, 16, 28 and 29,
      // and its two triangles share the edge from b to c.
      int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, e = c + 1;
      for (int k : {a, c, b, b, c, e}) list.triangles.push_back(k);
    }
  }
  mesh.lists.push_back(list);
  f.meshes.push_back(mesh);
  d.frames.push_back(f);
  return d;
}

// Eigen appends each step on the right, so a point is scaled first, then rotated, then moved. Bone
// 4 scales by 1.08, turns by 0.28 radians and moves by (0.32, -0.2, 0.3). Poses repeat every nine
// bones, and bones 0, 9, 18 and so on stay at rest.
Eigen::Affine3d BonePose(int k) {
  Eigen::Affine3d a = Eigen::Affine3d::Identity();
  int j = k % 9;
  a.translate(Eigen::Vector3d(0.08 * j, -0.05 * j, 0.3 * (j % 3)));
  a.rotate(Eigen::AngleAxisd(0.07 * j, Eigen::Vector3d(0.2, 0.3, 1.0).normalized()));
  a.scale(1.0 + 0.02 * j);
  return a;
}

// The same triangles skinned on the CPU in double precision, as a rigid model.
ModelDescription SkinnedOnTheCpu(const ModelDescription& skinned) {
  ModelDescription d = skinned;
  FrameDesc& f = d.frames[0];
  for (auto& p : f.positions) {
    Eigen::Vector3d in(p.position.x, p.position.y, p.position.z), out = Eigen::Vector3d::Zero();
    // Linear blending: the point is moved by each bone's pose and the results are summed by
    // weight. The weights add up to 1, so nothing is divided afterwards, and a pair with weight 0
    // has no effect.
    for (const auto& w : p.weights) out += w.weight * (BonePose(w.bone) * in);
    p.position = {static_cast<float>(out.x()), static_cast<float>(out.y()), static_cast<float>(out.z())};
    p.weights.clear();
  }
  // What is left of the skinning is removed from the copy: the weights above, the bone tables and
  // the list's type. The reference is then built and drawn as a rigid list and shares no skinning
  // step with the model it is compared with.
  f.maxWeights = 0;
  f.usedBones.clear();
  d.skinBones.clear();
  f.meshes[0].lists[0].skinningType = modeldesc::kRigid;
  f.meshes[0].lists[0].bones.clear();
  f.meshes[0].lists[0].maxWeights = 0;
  return d;
}

TEST_F(ModelDraw, SkinnedListsCoverWhatTheCpuSkinnedTrianglesCover) {
  struct Case {
    int kind, pairs, bones;
  } cases[] = {{modeldesc::kFourBones, 4, 8},
               {modeldesc::kEightBones, 8, 8},
               {modeldesc::kFreeWeights, 4, 8},
               {modeldesc::kEightBones, 8, kMaxListBones}};  // the last bone reads registers 253-255
  for (const Case& c : cases) {
    for (bool shaders : {true, false}) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " bones " << c.bones << " shaders " << shaders);
      ModelDescription d = SkinnedPatch(c.kind, c.pairs, c.bones);
      int skinned = Build(d), reference = Build(SkinnedOnTheCpu(d));
      ASSERT_GE(skinned, 0);
      ASSERT_GE(reference, 0);
      ModelRecord* r = GetModelRecord(skinned);
      // The refresh comes first, so that the matrices written below are still in place when the
      // model is drawn and are not worked out again from the frames.
      MV1RefreshModelMatrices(r);
      for (int k = 0; k < c.bones; ++k) {
        Eigen::Matrix4d m = BonePose(k).matrix();
        // The top three rows are copied element by element, because Eigen stores a matrix by
        // columns while the skin matrices are held by rows. The fourth row of an affine pose is
        // always 0, 0, 0, 1 and has no place in the target.
        for (int row = 0; row < 3; ++row)
          for (int col = 0; col < 4; ++col) r->skinMatrices[k].m[row][col] = static_cast<float>(m(row, col));
      }
      UsePackShaders(shaders);
      Clear();
      ASSERT_EQ(MV1RenderModel(skinned), 0);
      std::vector<uint32_t> gpu = ReadBack();
      Clear();
      ASSERT_EQ(MV1RenderModel(reference), 0);
      std::vector<uint32_t> cpu = ReadBack();
      UsePackShaders(true);
      int covered = Covered(cpu), differing = 0;
      // The patch is plain white on black, so a pixel differs only where one picture is covered
      // and the other is not. Half a percent of the covered area is allowed for edges that float
      // rounding moves.
      for (size_t i = 0; i < cpu.size(); ++i) differing += ((cpu[i] ^ gpu[i]) & 0xFFFFFF) != 0;
      EXPECT_GT(covered, 5000);
      EXPECT_LE(differing, covered / 200) << "of " << covered;
      MV1ReleaseModel(skinned);
      MV1ReleaseModel(reference);
    }
  }
}

// ---------------------------------------------------------------- device reset, loading, 2D

// A lit sphere with a shape that pushes its upper half out, played at weight 0.8.
ModelDescription MorphedSphere() {
  ModelDescription d = LitSphere(false);
  FrameDesc& f = d.frames[0];
  modeldesc::ShapeDesc shape;
  shape.name = "bulge";
  modeldesc::ShapeMeshDesc sm;
  sm.mesh = 0;
  for (size_t i = 0; i < f.meshes[0].vertices.size(); ++i) {
    const auto& p = f.positions[f.meshes[0].vertices[i].position].position;
    // Shape vertices are named by their index in the mesh, not by position. At weight 0.8 an
    // offset of 0.4 times x and y moves them out by 0.32: the top at y = 1.5 goes to 1.98. Normal
    // offsets are zero, so the lighting changes only through the moved positions.
    if (p.y > 0.3f) sm.vertices.push_back({static_cast<int>(i), {p.x * 0.4f, p.y * 0.4f, 0.0f}, {0, 0, 0}});
  }
  shape.meshes.push_back(sm);
  f.shapes.push_back(shape);
  modeldesc::AnimSetDesc set;
  set.name = "morph";
  set.length = 1.0f;
  modeldesc::AnimDesc anim;
  anim.frame = 0;
  modeldesc::KeySetDesc keys;
  keys.type = modeldesc::kFloat;
  keys.channel = modeldesc::kMorphWeightKeys;
  keys.morphTarget = 0;
  // A single key holds the weight at 0.8. It has no effect until the animation is installed on a
  // model, so each test that uses this sphere calls MV1InstallAnimation before it takes a picture.
  keys.values = {0.8f};
  anim.keySets.push_back(keys);
  set.anims.push_back(anim);
  d.animSets.push_back(set);
  return d;
}

class ModelDeviceLife : public ModelLighting {
 protected:
  void Light() {
    // The method hides the free function of the same name inside the class, so the function has to
    // be called with its full name.
    plat::D3DLIGHT9 light = ::zt::test::Light(plat::D3DLIGHT_DIRECTIONAL);
    SetLightCached(0, light);
    SetLightEnableCached(0, 1);
    SetAmbientColor(kGlobalAmbient);
  }
  std::vector<uint32_t> Picture(int model) {
    Clear();
    EXPECT_EQ(MV1RenderModel(model), 0);
    return ReadBack();
  }
  // A 2D box of the current brightness and blend mode, drawn as the
  // renderers of 2D drawing draw it.
  void DrawBox(float x, float y, float w, float h) {
    BeginSceneIfNeeded();
    // The draw state has to be prepared before vertices are appended. The box then waits in the
    // batch until a flush sends it, so a test that needs the device state of a 2D draw must flush
    // first.
    PrepareDraw(nullptr, nullptr, kDrawModulateColor);
    auto* v = static_cast<BatchVertex2D*>(AppendBatchVertices(0, plat::D3DPT_TRIANGLELIST, kBatchUntextured, 6));
    ASSERT_NE(v, nullptr);
    // The box as two triangles: upper left, upper right, lower left, then upper right, lower
    // right, lower left. The half pixel taken off below puts the corners where Direct3D 9 expects
    // them, so the box covers whole pixels.
    const float xs[6] = {x, x + w, x, x + w, x + w, x}, ys[6] = {y, y, y + h, y, y + h, y + h};
    for (int i = 0; i < 6; ++i) v[i] = {xs[i] - 0.5f, ys[i] - 0.5f, 0.0f, 1.0f, DeviceCore().vertexBatch.DrawColor};
  }
};

// The instance buffers by handle: released, then made again and refilled
// with the morph on the next draw.
TEST_F(ModelDeviceLife, InstanceBuffersAreReleasedAndMadeAgainByHandle) {
  Light();
  int model = Build(MorphedSphere());
  ASSERT_GE(model, 0);
  ASSERT_GE(MV1InstallAnimation(model, 0, 1.0f), 0);
  std::vector<uint32_t> before = Picture(model);
  EXPECT_EQ(MV1ReleaseModelVertexBuffers(model), 0);
  EXPECT_EQ(GetModelRecord(model)->lists[0].vertexBuffer, nullptr);
  EXPECT_EQ(MV1SetupModelVertexBuffers(model, 0), 0);
  // An instance buffer is expected only when pack shaders are in use. Without them the list is
  // drawn without one and the pointer says nothing.
  if (StateCache().ProgrammableShadersInUse) {
    EXPECT_NE(GetModelRecord(model)->lists[0].vertexBuffer, nullptr);
  }
  // The animation is not touched between the two pictures, so the new buffer must be filled with
  // the morph on its own account. If it kept the plain vertices, the bulge would be missing.
  EXPECT_EQ(Differing(before, Picture(model), 0), 0);
  EXPECT_EQ(MV1ReleaseModelVertexBuffers(-1), -1);
  EXPECT_EQ(MV1SetupModelVertexBuffers(-1, 0), -1);
}

TEST_F(ModelDeviceLife, AfterADeviceResetThePictureAndTheMorphAreTheSame) {
  Light();
  int plain = Build(LitSphere(false)), model = Build(MorphedSphere());
  ASSERT_GE(model, 0);
  ASSERT_GE(MV1InstallAnimation(model, 0, 1.0f), 0);
  std::vector<uint32_t> unmorphed = Picture(plain), before = Picture(model);
  // Makes sure that the morph can be seen at all. Without this, the comparisons after the reset
  // would also pass if the shape were lost in both pictures.
  EXPECT_GT(Differing(unmorphed, before, 3), 500) << "the shape shows";
  if (StateCache().ProgrammableShadersInUse) {
    EXPECT_NE(GetModelRecord(model)->lists[0].vertexBuffer, nullptr) << "the instance buffer carries the morph";
  }

  ASSERT_EQ(ResetGraphics(kWidth, kHeight, 32, 0, 0), 0);
  ASSERT_NE(DeviceCore().d3d.Device, nullptr);
  EXPECT_EQ(GetModelRecord(model)->base->vertexBuffers.built, 1);
  MV1RestoreTextures();  // the graph restore's step once the graphs are wired
  // The camera and the lights are set once more after the reset, so that both pictures are taken
  // under the same conditions and a difference can come only from the model.
  SetCamera({0, 0, -5});
  Light();
  EXPECT_EQ(Differing(before, Picture(model), 0), 0);

  // Without pack shaders the morph reaches the picture through the working vertices.
  UsePackShaders(false);
  // Nothing has moved since the last draw, so the shapes count as up to date. Both marks, the
  // model's and the frame's, are set by hand so that the morph is worked out again on the path
  // without shaders.
  GetModelRecord(model)->shapesChanged = 1;
  GetModelRecord(model)->frames[0].shapeChanged = 1;
  std::vector<uint32_t> fixed = Picture(model);
  UsePackShaders(true);
  EXPECT_LT(Differing(before, fixed, 3), Covered(before) / 100);
}

TEST_F(ModelDeviceLife, AnAsynchronouslyLoadedModelDrawsOnceItsJobIsDone) {
  Light();
  std::vector<uint8_t> file = modeldesc::WriteMv1(LitSphere(true));
  std::string host = folder_.File("sphere.mv1"), path = folder_.windows() + "\\sphere.mv1";
  FILE* out = std::fopen(host.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);

  int sync = MV1LoadModel(path.c_str());
  ASSERT_GE(sync, 0);
  // The same file loaded the ordinary way gives the picture to compare with, so an error in
  // writing or reading the file is not mistaken for one in the asynchronous load.
  std::vector<uint32_t> want = Picture(sync);
  EXPECT_GT(Covered(want), 10000);

  // The engine's loading threads run the job; its device calls wait for
  // the main thread.
  SetAsyncLoadFlag(1);
  int async = MV1LoadModel(path.c_str());
  // Switched off at once, so that only the load above becomes a job. The handle is already valid
  // at this point although the model cannot be drawn yet.
  SetAsyncLoadFlag(0);
  ASSERT_GE(async, 0);
  EXPECT_EQ(MV1RenderModel(async), -1);  // still loading
  // The second function runs while the test waits and serves the requests of the loading threads.
  // If this thread merely slept, the job would wait for it and the job count would not drop to 0.
  ASSERT_TRUE(test::WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessMainThreadRequests(); }));
  EXPECT_EQ(GetModelRecord(async)->base->vertexBuffers.built, 1);
  EXPECT_EQ(Differing(want, Picture(async), 0), 0);
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
}

TEST_F(ModelDeviceLife, A2DDrawAfterAModelDrawGivesThePixelsItGaveBefore) {
  // Blend mode and brightness are set once and not repeated before the second box. The model draw
  // in between must therefore leave these 2D settings as they were, or the box comes out in
  // another colour.
  SetBlendModeAndParam(kBlendModeAlpha, 160);
  SetBrightnessRGB(200, 120, 40);
  Clear(0xFF204060u);
  DrawBox(20, 20, 200, 150);
  std::vector<uint32_t> before = ReadBack();

  // A model that changes much of the device state: additive, fogged, lit,
  // toon-outlined, culled, with a texture transform and wireframe off.
  ModelDescription d = LitSphere(true);
  d.materials[0].blendMode = 2;
  d.materials[0].hasToon = true;
  d.materials[0].toon.kind = 1;
  d.materials[0].toon.outlineWidth = 0.05f;
  int model = Build(d);
  ASSERT_GE(model, 0);
  Light();
  EnableFog(1);
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  // Fog and light were switched on by the test itself, so the test switches them off again. What
  // remains to be seen is the state that the model draw changed on its own.
  EnableFog(0);
  SetLightEnableCached(0, 0);

  Clear(0xFF204060u);
  DrawBox(20, 20, 200, 150);
  EXPECT_EQ(Differing(before, ReadBack(), 0), 0);
}

TEST_F(ModelDeviceLife, TheFirstMeshAfterA2DDrawIsLit) {
  Light();
  int model = Build(LitSphere(false));
  // The first picture is thrown away. Its draw may have to switch the lighting on, while the
  // second one finds it on already and so serves as the reference.
  Picture(model);
  std::vector<uint32_t> lit = Picture(model);  // a draw after a model draw: lighting was on
  Clear();
  DrawBox(0, 0, 4, 4);  // lighting goes off for the 2D draw
  // The box is only in the batch until now. The flush sends it to the device, so that the lighting
  // really is off when the model is drawn.
  FlushVertexBatch(0);
  EXPECT_EQ(StateCache().Lighting, 0);
  EXPECT_EQ(MV1RenderModel(model), 0);
  std::vector<uint32_t> after = ReadBack();
  int wrong = 0;
  // The columns left of x = 8 are skipped because the box, 4 pixels wide, lies there and is
  // missing from the reference picture. The remaining pixels must agree exactly.
  for (size_t i = 0; i < lit.size(); ++i) wrong += i % kWidth >= 8 && MaxChannelDifference(lit[i], after[i]) > 0;
  EXPECT_EQ(wrong, 0);
}

TEST_F(ModelDeviceLife, StagesAreSetOncePerMeshAndBuffersOnlyWithTheirRecord) {
  if (!StateCache().ProgrammableShadersInUse) GTEST_SKIP() << "no pack shaders on this device";
  // Three meshes of one format in one record.
  ModelDescription d = Squares({Material(1, 0, 0), Material(0, 1, 0), Material(0, 0, 1)});
  for (int i = 1; i < 3; ++i) {
    d.frames[0].meshes.push_back(d.frames[i].meshes[0]);
    d.frames[0].positions.insert(d.frames[0].positions.end(), d.frames[i].positions.begin(),
                                 d.frames[i].positions.end());
    d.frames[0].normals.insert(d.frames[0].normals.end(), d.frames[i].normals.begin(), d.frames[i].normals.end());
    // Each square brought its own four positions and normals, numbered from 0. Once they are
    // appended to frame 0, those of square i begin at 4 * i: vertex 1 of the third square becomes
    // 9.
    for (auto& v : d.frames[0].meshes.back().vertices) v.position = v.normal = v.position + 4 * i;
  }
  // The other frames go, but the three materials stay, since the moved meshes still refer to them
  // by number.
  d.frames.resize(1);
  int model = Build(d);
  ASSERT_GE(model, 0);
  Light();
  // One draw before recording gets the one-time work out of the way, so the counts below describe
  // a draw in a settled state.
  Picture(model);
  for (bool shaders : {true, false}) {
    SCOPED_TRACE(shaders ? "shader path" : "fixed-function path");
    UsePackShaders(shaders);
    Clear();
    plat::knobs::SetCallRecording(true);
    ASSERT_EQ(MV1RenderModel(model), 0);
    auto calls = plat::knobs::TakeRecordedCalls();
    plat::knobs::SetCallRecording(false);
    UsePackShaders(true);
    int streams = 0, indices = 0, stage0Textures = 0, draws = 0;
    for (const auto& c : calls) {
      streams += c.method == "SetStreamSource";
      indices += c.method == "SetIndices";
      // The first argument of SetTexture is the stage, so a recorded argument text that begins
      // with 0 and a comma belongs to stage 0.
      stage0Textures += c.method == "SetTexture" && c.arguments.rfind("0,", 0) == 0;
      draws += c.method == "DrawIndexedPrimitive" || c.method == "DrawIndexedPrimitiveUP";
    }
    EXPECT_EQ(draws, 3);
    // Three meshes in one record need their buffers bound once at most. The fixed-function path
    // must not bind any, and its draws may then appear as DrawIndexedPrimitiveUP, which takes the
    // vertices from memory.
    EXPECT_LE(streams, shaders ? 1 : 0);
    EXPECT_LE(indices, shaders ? 1 : 0);
    EXPECT_LE(stage0Textures, 1);  // one white texture for the three meshes
  }
}

// ---------------------------------------------------------------- material keys, toon lighting, outlines

TEST_F(ModelDraw, MeshKeysFollowTheSharedTableOfCases) {
  if (!StateCache().ProgrammableShadersInUse) GTEST_SKIP() << "the keys assume pack shaders";
  for (const meshshader::IndexCase& c : meshshader::kIndexCases) {
    SCOPED_TRACE(c.name);
    ModelDescription d = Squares({Material(1, 1, 1)});
    MaterialDesc& m = d.materials[0];
    if (c.materialSpecular) m.specular[0] = 0.5f;
    if (c.normalMap || c.sphereMap) {
      // The normal map and the sphere map may share this one texture, as both layers name number
      // 0. The keys depend on which layers exist and not on the picture in them.
      d.textures.emplace_back();
      d.textures.back().name = "t.png";
    }
    if (c.normalMap) m.normalLayers.push_back({0});
    if (c.sphereMap) m.sphereLayers.push_back({0});
    if (c.toonKind) {
      m.hasToon = true;
      m.toon.kind = c.toonKind;
      m.toon.diffuseGradientBlend = c.diffuseGradientBlend;
      m.toon.specularGradientBlend = c.specularGradientBlend;
    }
    modeldesc::MeshDesc& mesh = d.frames[0].meshes[0];
    mesh.vertexSpecular = c.vertexSpecular;
    mesh.vertexDiffuse = c.vertexDiffuse;
    int model = Build(d);
    ASSERT_GE(model, 0);
    ModelRecord* r = GetModelRecord(model);
    MV1RenderModel(model);  // inherited scales and the like are current
    // Set after the render and put back right after the one call it is meant for, so that the
    // draws of later cases are not affected.
    DeviceCore().drawSettings.LightingOff = c.lightingOff ? 1 : 0;
    int vertex = 0, pixel = 0, specular = 0;
    StageStateBlock block{};
    MV1SetupMeshMaterial(&vertex, &pixel, &block, &r->meshes[0], &specular);
    DeviceCore().drawSettings.LightingOff = 0;
    static constexpr int kSkinKeys[3] = {0, kVertexKeySkin4, kVertexKeySkin8};
    // The material step returns keys without a skinning part, and the square is rigid in each
    // case. The test therefore adds the key of the case's layout itself before comparing with the
    // table.
    EXPECT_EQ(vertex + kSkinKeys[c.skinning], c.vertexKeys);
    EXPECT_EQ(pixel, c.pixelKeys);
    // The pack holds a program pair for the index under a light and without one.
    for (int lit : {1, 0}) {
      SetLightEnableCached(0, lit);
      SetLightingCached(lit);
      EXPECT_EQ(BindPackVertexShader(DeviceCore().d3dSettings.LightingVertexShaderIndex + c.vertexKeys), 1);
      EXPECT_EQ(BindPackPixelShader(DeviceCore().d3dSettings.LightingPixelShaderIndex + c.pixelKeys), 1);
    }
    MV1ReleaseModel(model);
  }
}

TEST(ModelToonNumbers, NormalizeLightColor) {
  // The colour is divided by its brightest channel: (0.2, 0.8, 0.4) divided by 0.8 is (0.25, 1,
  // 0.5). Black has no brightest channel to divide by and becomes white, so that no division by
  // zero reaches the result.
  struct Case {
    float in[3], out[3];
  } cases[] = {{{0.5f, 0.25f, 0.0f}, {1.0f, 0.5f, 0.0f}},
               {{0.3f, 0.3f, 0.3f}, {1, 1, 1}},
               {{0, 0, 0}, {1, 1, 1}},
               {{0.2f, 0.8f, 0.4f}, {0.25f, 1.0f, 0.5f}}};
  for (const Case& c : cases) {
    float r, g, b;
    MV1NormalizeLightColor(c.in[0], c.in[1], c.in[2], &r, &g, &b);
    EXPECT_FLOAT_EQ(r, c.out[0]);
    EXPECT_FLOAT_EQ(g, c.out[1]);
    EXPECT_FLOAT_EQ(b, c.out[2]);
  }
}

class ModelToon : public ModelDraw {
 protected:
  // One triangle of a toon material; its software copy made.
  ModelTriangleList* ToonTriangle(int kind, float power) {
    ModelDescription d = Squares({Material(1, 1, 1)});
    MaterialDesc& m = d.materials[0];
    m.diffuse[0] = m.diffuse[1] = m.diffuse[2] = 1.0f;
    m.specular[0] = m.specular[1] = m.specular[2] = 1.0f;
    m.power = power;
    m.hasToon = true;
    m.toon.kind = kind;
    model_ = Build(d);
    ModelTriangleList* list = &GetModelRecord(model_)->base->lists[0];
    EXPECT_EQ(MV1AllocSoftVertexCopy(list), 1);
    // With an identity view matrix, the positions and normals that a test places are view-space
    // values already and can be set against the light without conversion.
    DeviceCore().drawSettings.View = kIdentityMatrix;
    RenderStateCache& c = StateCache();
    // The cache is written directly, since the software lighting takes its lights and material
    // from there. All lights are cleared and the ambient light is black, so a result comes only
    // from what the test adds. Tests that need other values must set them after this call.
    std::memset(c.LightEnabled, 0, sizeof c.LightEnabled);
    c.Material = {};
    c.Material.Diffuse = c.Material.Specular = c.Material.Ambient = {1, 1, 1, 1};
    c.Material.Power = power;
    c.Ambient[0] = c.Ambient[1] = c.Ambient[2] = 0.0f;
    return list;
  }
  // The copy is raw bytes with a stride of its own, hence the memcpy: the position is at the start
  // of a vertex and the normal at its fixed offset. The vertex must be one of the square's four.
  static void Place(ModelTriangleList* list, int vertex, Vector3 p, Vector3 n) {
    auto* at = static_cast<unsigned char*>(list->softwareCopy) + vertex * list->softwareCopyStride;
    std::memcpy(at, &p, 12);
    std::memcpy(at + kSoftNormalOffset, &n, 12);
  }
  // Coordinate sets are 16 bytes apart and the first float of the set is returned. In these tests
  // set 1 holds the diffuse gradient coordinate and set 2 the specular one.
  static float Coordinate(const ModelTriangleList* list, int vertex, int set) {
    float v;
    std::memcpy(&v,
                static_cast<const unsigned char*>(list->softwareCopy) + vertex * list->softwareCopyStride +
                    kSoftCoordinateOffset + 16 * set,
                4);
    return v;
  }
  static uint32_t Word(const ModelTriangleList* list, int vertex, int offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(list->softwareCopy) + vertex * list->softwareCopyStride + offset,
                4);
    return v;
  }
  static void Enable(int index, const plat::D3DLIGHT9& light) {
    StateCache().Lights[index] = light;
    StateCache().LightEnabled[index] = 1;
  }
  int model_ = -1;
};

TEST_F(ModelToon, ASpotHalfwayBetweenItsConesGivesHalfItsTerm) {
  ModelTriangleList* list = ToonTriangle(1, 4.0f);
  plat::D3DLIGHT9 spot{};
  spot.Type = plat::D3DLIGHT_SPOT;
  spot.Diffuse = {1, 1, 1, 1};
  spot.Direction = {0, 0, 1};
  spot.Attenuation0 = 1.0f;
  spot.Theta = 0.4f;
  spot.Phi = 1.0f;
  spot.Range = 100.0f;
  Enable(0, spot);
  // q = z / |p| halfway between cos(phi / 2) and cos(theta / 2).
  double q = (std::cos(0.2) + std::cos(0.5)) / 2, x = std::sqrt(1 / (q * q) - 1);
  Vector3 p{static_cast<float>(x), 0, 1};
  float length = std::sqrt(p.x * p.x + 1);
  Place(list, 0, p, {-p.x / length, 0, -1 / length});  // facing the light
  Place(list, 1, {0, 0, 1}, {0, 0, -1});               // on the axis
  MV1LightToonVerticesSoft(list, 0, nullptr);
  EXPECT_NEAR(Coordinate(list, 0, 1), 0.5f, 1e-4f);
  EXPECT_NEAR(Coordinate(list, 1, 1), 1.0f, 1e-5f);
}

TEST_F(ModelToon, UndefinedTermsGiveNumbers) {
  // The exponent is deliberately not a whole number: raising a negative base to 2.5 gives NaN,
  // while a whole exponent would hide the case behind an ordinary number.
  ModelTriangleList* list = ToonTriangle(1, 2.5f);
  plat::D3DLIGHT9 point{};
  point.Type = plat::D3DLIGHT_POINT;
  point.Diffuse = point.Specular = {1, 1, 1, 1};
  point.Ambient = {0.3f, 0.3f, 0.3f, 1};
  point.Attenuation0 = 1.0f;
  point.Range = 100.0f;
  point.Position = {0, 0, 2};
  Enable(0, point);
  // Vertex 0 faces away from the light and the eye: n . h < 0 to the power 2.5.
  Place(list, 0, {0, 0, 1}, {0, 0, -1});
  // Vertex 1 sits on the light: no direction, only the ambient term.
  Place(list, 1, {0, 0, 2}, {0, 0, -1});
  MV1LightToonVerticesSoft(list, 0, nullptr);
  EXPECT_EQ(Coordinate(list, 0, 2), 0.0f);  // no specular, and no NaN
  // The diffuse part is zero for a normal that faces away, and the attenuation is 1, so the
  // light's ambient 0.3 is all that remains. The vertex on the light must come to the same value.
  EXPECT_FLOAT_EQ(Coordinate(list, 0, 1), 0.3f);
  EXPECT_FLOAT_EQ(Coordinate(list, 1, 1), 0.3f);
  EXPECT_EQ(Coordinate(list, 1, 2), 0.0f);
}

TEST_F(ModelToon, Kind2LimitsTheSpecularProductLikeTheDiffuse) {
  ModelTriangleList* list = ToonTriangle(2, 1.0f);
  plat::D3DLIGHT9 light{};
  light.Type = plat::D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Specular = {10, 10, 10, 1};
  light.Direction = {0, 0, 1};
  Enable(0, light);
  // Set after ToonTriangle, which fills the material with white. 200 / 255 is used so that the
  // colour byte is exactly 200.
  StateCache().Material.Specular = {200.0f / 255.0f, 200.0f / 255.0f, 200.0f / 255.0f, 1};
  Place(list, 0, {0, 0, 1}, {0, 0, -1});
  MV1LightToonVerticesSoft(list, 0, nullptr);
  // S = 10 x 200/255 per channel, times the colour byte 200: far above 255.
  EXPECT_EQ(Word(list, 0, kSoftSpecularOffset) & 0xFFFFFF, 0xFEFEFEu);
  // The diffuse has no excess to cut off, being white light on a white material, and still ends at
  // 254. The two words are therefore held to the same upper limit for this kind.
  EXPECT_EQ(Word(list, 0, kSoftDiffuseOffset) & 0xFFFFFF, 0xFEFEFEu);
  EXPECT_FLOAT_EQ(Coordinate(list, 0, 1), 1.0f);
}

// Kind 1's diffuse gradient coordinate is the brightest channel of the lit
// diffuse, the lights' ambient and the ambient light together: coloured
// ambient light, each colour strongest in another channel.
TEST_F(ModelToon, Kind1AddsTheLightsAmbientAndTheAmbientLight) {
  ModelTriangleList* list = ToonTriangle(1, 1.0f);
  ASSERT_GE((list->softwareCopyStride - kSoftCoordinateOffset) / 16, 2) << "a vertex with a gradient set";
  plat::D3DLIGHT9 light{};
  light.Type = plat::D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {0.5f, 0.2f, 0.1f, 1};
  light.Ambient = {0.6f, 0.1f, 0.0f, 1};
  light.Direction = {0, 0, 1};
  Enable(0, light);
  RenderStateCache& c = StateCache();
  // The ambient light is strongest in green while the light is strongest in red, so taking the
  // largest channel of each part and adding those up would give 0.5 + 0.6 + 0.5 = 1.6 and not the
  // expected 1.2.
  c.Ambient[0] = 0.1f;
  c.Ambient[1] = 0.5f;
  c.Ambient[2] = 0.2f;
  Place(list, 0, {0, 0, 1}, {0, 0, -1});  // facing the light
  Place(list, 1, {0, 0, 1}, {0, 0, 1});   // facing away
  MV1LightToonVerticesSoft(list, 0, nullptr);
  // Facing: (0.5 + 0.6 + 0.1, 0.2 + 0.1 + 0.5, 0.1 + 0 + 0.2).
  EXPECT_NEAR(Coordinate(list, 0, 1), 1.2f, 1e-5f);
  // Away: the ambient parts alone, (0.7, 0.6, 0.2).
  EXPECT_NEAR(Coordinate(list, 1, 1), 0.7f, 1e-5f);
  // The colour follows the lit diffuse alone: (0.5, 0.2, 0.1) scaled to a
  // brightest channel of 1 times the white material; nothing lit is white.
  const uint32_t facing = Word(list, 0, kSoftDiffuseOffset);
  // Red is the brightest channel and is scaled to 1. Green becomes 0.2 / 0.5 = 0.4, or 102, and
  // blue 0.1 / 0.5 = 0.2, or 51.
  EXPECT_EQ(Channel(facing, 2), 255);
  EXPECT_NEAR(Channel(facing, 1), 102, 1);
  EXPECT_NEAR(Channel(facing, 0), 51, 1);
  EXPECT_EQ(Word(list, 1, kSoftDiffuseOffset) & 0xFFFFFF, 0xFFFFFFu);
  for (int v : {0, 1}) EXPECT_EQ(Coordinate(list, v, 2), 0.0f) << "no specular light";
}

TEST_F(ModelDraw, AnAdditiveMaterialsTextureFactorCarriesItsOpacity) {
  ModelDescription d = Squares({Material(1, 0, 0)});
  d.materials[0].blendMode = 2;
  int model = Build(d);
  ASSERT_EQ(MV1SetFrameOpacity(model, 0, 0.5f), 0);
  Clear(0xFF0000FFu);
  ASSERT_EQ(MV1RenderModel(model), 0);
  const StageStateBlock& s = StateCache().Stage;
  // Opacity 0.5 is the byte 127 in the top eight bits, and the colour part stays white, so the
  // value is 0x7FFFFFFF. The source blend factor then scales the material's colour by this alpha.
  EXPECT_EQ(s.TextureFactor, 127u << 24 | 0xFFFFFFu);
  EXPECT_EQ(s.SrcBlend, plat::D3DBLEND_SRCALPHA);
  EXPECT_EQ(s.DestBlend, plat::D3DBLEND_ONE);
  EXPECT_EQ(s.AlphaBlendEnable, 1);
  uint32_t p = CentrePixel();
  EXPECT_NEAR(Channel(p, 2), 127, 2);  // red at 127/255 added to the blue
  // The destination factor is one, so the blue background is kept in full. Ordinary alpha blending
  // would have halved it.
  EXPECT_EQ(Channel(p, 0), 255);
}

TEST_F(ModelDraw, BlendModesOutsideTheModelsOwnTakeThe2DTable) {
  struct Case {
    // A value of -2 for a blend factor means that it is not checked, because blending is off for
    // that mode. Mode 99 stands for an unknown number, which falls back to ordinary alpha
    // blending.
    int mode, src, dest, op, enable;
  } cases[] = {
      {3, plat::D3DBLEND_INVDESTCOLOR, plat::D3DBLEND_ZERO, plat::D3DBLENDOP_ADD, 1},
      {5, plat::D3DBLEND_SRCALPHA, plat::D3DBLEND_ONE, plat::D3DBLENDOP_ADD, 1},
      {8, plat::D3DBLEND_ZERO, plat::D3DBLEND_ONE, plat::D3DBLENDOP_ADD, 1},
      {15, plat::D3DBLEND_SRCALPHA, plat::D3DBLEND_ONE, plat::D3DBLENDOP_REVSUBTRACT, 1},
      {6, -2, -2, plat::D3DBLENDOP_ADD, 0},
      {99, plat::D3DBLEND_SRCALPHA, plat::D3DBLEND_INVSRCALPHA, plat::D3DBLENDOP_ADD, 1},
  };
  int model = Build(Squares({Material(1, 0, 0)}));
  ModelRecord* r = GetModelRecord(model);
  MV1RenderModel(model);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode is overridden on the mesh and not on the material. The render before the loop has
    // made the other inherited values current, so this field is the only thing that changes
    // between cases.
    r->meshes[0].blendMode = c.mode;
    StageStateBlock block{};
    int v = 0, p = 0, spec = 0;
    MV1SetupMeshMaterial(&v, &p, &block, &r->meshes[0], &spec);
    EXPECT_EQ(block.AlphaBlendEnable, c.enable);
    if (c.src != -2) {
      EXPECT_EQ(block.SrcBlend, c.src);
    }
    if (c.dest != -2) {
      EXPECT_EQ(block.DestBlend, c.dest);
    }
    EXPECT_EQ(block.BlendOp, c.op);
  }
}

TEST_F(ModelDraw, ADistantToonOutlineCoversItsMinimumWidth) {
  // Counts the pixels in the middle row that are not the grey background. The same sphere is
  // measured with and without an outline, so the difference is what the outline adds on both sides
  // together.
  auto rowWidth = [&](bool outline, bool shaders) {
    ModelDescription d = LitSphere(false);
    MaterialDesc& m = d.materials[0];
    m.hasToon = true;
    m.toon.kind = 1;
    m.toon.outlineWidth = outline ? 1e-4f : 0.0f;
    m.toon.outlineColor[0] = 1.0f;
    d.frames[0].meshes[0].cullMode = 2;
    int model = Build(d);
    UsePackShaders(shaders);
    Clear(0xFF808080u);
    EXPECT_EQ(MV1RenderModel(model), 0);
    std::vector<uint32_t> pixels = ReadBack();
    UsePackShaders(true);
    MV1ReleaseModel(model);
    int covered = 0;
    for (int x = 0; x < kWidth; ++x) covered += (At(pixels, x, kHeight / 2) & 0xFFFFFF) != 0x808080u;
    return covered;
  };
  SetCamera({0, 0, -30});  // the sphere is some 24 pixels across; 1e-4 is far below a pixel
  for (bool shaders : {true, false}) {
    if (shaders && !StateCache().ProgrammableShadersInUse) continue;
    SCOPED_TRACE(shaders ? "shader path" : "fixed-function path");
    int body = rowWidth(false, shaders), with = rowWidth(true, shaders);
    EXPECT_GT(body, 10);
    // 1.125 pixels on each side.
    EXPECT_GE(with - body, 2);
    EXPECT_LE(with - body, 3);
  }
}

// A device without shaders or hardware vertex processing: no buffers, and
// everything drawn through the fixed-function path.
class ModelLightingWithoutShaders : public ModelLighting {
 protected:
  // The hook runs before the engine starts, which is the time to limit the shader versions: the
  // device is made with them, and a later change would come too late for this test.
  void BeforeStart() override { plat::knobs::SetShaderVersions(plat::D3DVS_VERSION(1, 1), plat::D3DPS_VERSION(1, 1)); }
};

TEST_F(ModelLightingWithoutShaders, TheFixedFunctionPathDrawsWithoutBuffers) {
  ASSERT_EQ(StateCache().ProgrammableShadersInUse, 0);
  ASSERT_EQ(DeviceCore().d3dSettings.HardwareVertexProcessing, 0);
  const LightingCase c = {plat::D3DLIGHT_POINT, true, true, true};
  std::vector<uint32_t> pixels = Draw(c, false);
  int checked = 0;
  EXPECT_EQ(CheckAgainstReference(c, pixels, &checked), 0);
  EXPECT_GT(checked, 5);
  int model = Build(LitSphere(false));
  // Build asks for the buffers here as well. On this device the request leaves the base without
  // any, and the draw checked above shows that the model does not need them.
  EXPECT_EQ(GetModelRecord(model)->base->vertexBuffers.built, 0);
  EXPECT_EQ(GetModelRecord(model)->base->lists[0].bufferReference, nullptr);
}

TEST(ModelSoftCopy, DeclaresAtMostEightCoordinateSets) {
  for (int sets = 0; sets <= 8; ++sets) {
    uint32_t fvf = MV1SoftCopyFvf(sets);
    // Two sets are added to the model's own: 3 sets declare 5. At 7 and 8 sets the sum would be 9
    // and 10, so it is cut to 8, the most that a Direct3D vertex format can declare.
    EXPECT_EQ((fvf >> plat::D3DFVF_TEXCOUNT_SHIFT) & 0xF, static_cast<uint32_t>(std::min(sets + 2, 8)));
  }
}

TEST_F(ModelDraw, AFrameTreeDeeperThanTheOldStackHidesAsAWhole) {
  ModelDescription d;
  d.materials = {Material(1, 1, 1)};
  const int depth = 1500;
  for (int i = 0; i < depth; ++i) {
    FrameDesc f;
    f.name = "f" + std::to_string(i);
    // The frames form a single chain. The first gets parent -1 and is the top, each later one
    // hangs on the one before it, and only the last carries a mesh, so its visibility has to pass
    // through all 1,500 levels.
    f.parent = i - 1;
    if (i == depth - 1) AddSquareMesh(&f, 0, 0, 1.0f, 0, 0);
    d.frames.push_back(f);
  }
  int model = Build(d);
  ASSERT_GE(model, 0);
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(CentrePixel(), 0xFFFFFFu);
  // The refresh leaves no change bit behind.
  ModelRecord* r = GetModelRecord(model);
  uint32_t left = 0;
  // The size is in bytes while the bits are held in 32-bit words, hence the division by 4.
  // Collecting the words with OR makes a single forgotten bit show up.
  for (uint32_t i = 0; i < r->drawChangeBytes / 4; ++i) left |= r->drawChangeBits[i];
  EXPECT_EQ(left, 0u);
  // Hiding the top frame must reach the square at the far end of the chain. Drawing that last
  // frame directly then returns 0, as for a frame that is hidden itself.
  ASSERT_EQ(MV1ShowFrame(model, 0, 0), 0);
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  EXPECT_EQ(CentrePixel(), 0u);
  EXPECT_EQ(MV1RenderFrame(model, depth - 1), 0);
}

TEST_F(ModelDraw, EverySemiTransparentMeshIsDrawnAfterTheOpaqueOnes) {
  // Three squares side by side: two in the second pass (blend mode 0), one opaque.
  ModelDescription d;
  d.materials = {Material(1, 0, 0), Material(0, 1, 0), Material(0, 0, 1)};
  d.materials[0].blendMode = 0;
  d.materials[2].blendMode = 0;
  for (int i = 0; i < 3; ++i) {
    FrameDesc f;
    f.name = "square" + std::to_string(i);
    AddSquareMesh(&f, -1.2f + 1.2f * static_cast<float>(i), 0, 0.5f, 0, i);
    d.frames.push_back(f);
  }
  int model = Build(d);
  Clear();
  ASSERT_EQ(MV1RenderModel(model), 0);
  std::vector<uint32_t> pixels = ReadBack();
  for (int i = 0; i < 3; ++i) {
    Vector3 s = Project({-1.2f + 1.2f * static_cast<float>(i), 0, 0});
    // Shifting red by one byte per square gives green and then blue, the order of the materials.
    // The opaque mesh stands between the two others, so both semi-transparent ones must be drawn
    // although they are not neighbours in the list.
    EXPECT_EQ(At(pixels, static_cast<int>(s.x), static_cast<int>(s.y)) & 0xFFFFFF, 0xFF0000u >> (8 * i)) << i;
  }
}

// Only a material's first diffuse layer names a texture whose alpha decides
// the pass: a material without layers stays in the first pass however
// texture 0 looks.
TEST_F(ModelDraw, AMaterialWithoutDiffuseLayersIgnoresTexture0) {
  ModelDescription d = Squares({Material(1, 0, 0), Material(0, 1, 0)});
  d.materials[0].diffuseLayers.push_back({0});
  d.textures.emplace_back();
  d.textures.back().name = "see-through.png";
  int model = Build(d);
  ASSERT_GE(model, 0);
  ModelRecord* record = GetModelRecord(model);
  ASSERT_EQ(record->materials[1].diffuseLayerCount, 0);
  // Texture 0 counts as a graph with see-through pixels.
  record->textures[0].useGraph = 1;
  record->textures[0].graphSemiTransparent = 1;
  // The answers are cached per mesh, so both are cleared after the texture's fields were changed
  // by hand. Otherwise the first mesh could keep an answer from before the change.
  for (int mesh = 0; mesh < 2; ++mesh) record->meshes[mesh].semiTransparencyKnown = 0;
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 0), 1);
  EXPECT_EQ(MV1IsMeshSemiTransparent(model, 1), 0);
}

TEST_F(ModelDraw, ToonStagePrograms) {
  struct Case {
    int temp, diffuseBlend, specularBlend;
    std::vector<std::array<int, 4>> stages;  // colour operation, argument 1, argument 2, coordinate set
  } cases[] = {
      // clang-format off
      {1, 2, 1,
       {{plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_DIFFUSE, 0},
        {plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_CURRENT, 1},
        {plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_SPECULAR, 2},
        {plat::D3DTOP_ADD, plat::D3DTA_TEMP, plat::D3DTA_CURRENT, 0},
        {plat::D3DTOP_DISABLE, -1, -1, -1}}},
      {1, 0, 0,
       {{plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_DIFFUSE, 0},
        {plat::D3DTOP_BLENDTEXTUREALPHA, plat::D3DTA_TEXTURE, plat::D3DTA_CURRENT, 1},
        {plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_SPECULAR, 2},
        {plat::D3DTOP_BLENDCURRENTALPHA, plat::D3DTA_CURRENT, plat::D3DTA_TEMP, 0},
        {plat::D3DTOP_DISABLE, -1, -1, -1}}},
      {0, 2, 1,
       {{plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_DIFFUSE, 0},
        {plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_CURRENT, 1},
        {plat::D3DTOP_ADD, plat::D3DTA_TEXTURE, plat::D3DTA_CURRENT, 2},
        {plat::D3DTOP_DISABLE, -1, -1, -1}}},
      {0, 0, 0,
       {{plat::D3DTOP_MODULATE, plat::D3DTA_TEXTURE, plat::D3DTA_DIFFUSE, 0},
        {plat::D3DTOP_BLENDTEXTUREALPHA, plat::D3DTA_TEXTURE, plat::D3DTA_CURRENT, 1},
        {plat::D3DTOP_BLENDTEXTUREALPHA, plat::D3DTA_TEXTURE, plat::D3DTA_CURRENT, 2},
        {plat::D3DTOP_DISABLE, -1, -1, -1}}},
      // clang-format on
  };
  const int savedTemp = DeviceCore().d3d.TextureStageTempRegister;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "temp " << c.temp << " blends " << c.diffuseBlend << c.specularBlend);
    ModelDescription d = Squares({Material(1, 1, 1)});
    d.materials[0].hasToon = true;
    d.materials[0].toon.kind = 1;
    d.materials[0].toon.diffuseGradientBlend = c.diffuseBlend;
    d.materials[0].toon.specularGradientBlend = c.specularBlend;
    int model = Build(d);
    // The device's support for a temporary result register is imitated for the draw alone. With
    // it, the specular stage is computed apart and joined in a fourth stage; without it, the
    // specular gradient is blended straight into the running colour.
    DeviceCore().d3d.TextureStageTempRegister = c.temp;
    UsePackShaders(false);
    Clear();
    ASSERT_EQ(MV1RenderModel(model), 0);
    UsePackShaders(true);
    DeviceCore().d3d.TextureStageTempRegister = savedTemp;
    // The stage states as the device holds them (the cache mirrors it).
    const StageStateBlock& device = StateCache().Stage;
    for (size_t i = 0; i < c.stages.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& want = c.stages[i];
      const StageRecord& got = device.Stages[i];
      EXPECT_EQ(got.ColorOp, want[0]);
      // A negative entry means that the value is not checked: after a disabled stage the arguments
      // have no effect.
      if (want[1] >= 0) {
        EXPECT_EQ(got.ColorArg1, want[1]);
      }
      if (want[2] >= 0) {
        EXPECT_EQ(got.ColorArg2, want[2]);
      }
      // Only coordinate sets above 0 are compared. Set 0 in the table is therefore not checked and
      // serves as a note of what the stage uses.
      if (want[3] > 0) {
        EXPECT_EQ(got.TexCoordIndex, want[3]);
      }
    }
    MV1ReleaseModel(model);
  }
}

TEST_F(ModelDraw, FramesBeyondEachSideOfTheViewAreCulled) {
  // The view at z = 0 spans about +-2.1 across and +-1.6 up and down.
  struct Case {
    float x, y, z;
    // The expected return value: 0 for a square that is at least partly in view, -1 for one that
    // is culled. The square at x = -2.5 reaches from -3.5 to -1.5, so its centre may lie outside
    // while an edge is still seen.
    int result;
    // clang-format off
  } cases[] = {{-6, 0, 0, -1}, {6, 0, 0, -1}, {0, -5, 0, -1}, {0, 5, 0, -1}, {0, 0, 200, -1},
               {0, 0, -20, -1}, {-2.5f, 0, 0, 0}, {0, 2, 0, 0},  {0, 0, 90, 0}};
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    ModelDescription d;
    d.materials = {Material(1, 1, 1)};
    FrameDesc f;
    f.name = "square";
    // The camera is at z = -5 and the far plane at depth 100. A square at z = 90 has depth 95 and
    // is kept, one at z = 200 has depth 205 and is beyond it, and one at z = -20 lies behind the
    // eye.
    AddSquareMesh(&f, c.x, c.y, 1.0f, c.z, 0);
    d.frames.push_back(f);
    int model = Build(d);
    EXPECT_EQ(MV1RenderFrame(model, 0), c.result);
    MV1ReleaseModel(model);
  }
}

}  // namespace
}  // namespace zt::test
