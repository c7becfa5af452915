// The conversion of intermediate models built by hand: triangle lists and
// their limits, frame transforms, packed vertices and colours, winding,
// materials, physics records, and the references it refuses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/math/euler.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_core.h"
#include "engine/model/model_instance.h"
#include "engine/model_import/convert.h"
#include "engine/model_import/read_model.h"
#include "tests/model_import/import_fixture.h"

namespace zt::test {
namespace {

// Fixture for tests that fill an intermediate model by hand, convert it and look into the base
// record behind the returned handle. The model and load info are members, so a test that needs
// several models calls TearDown and SetUp itself between them. Both must therefore stay callable
// more than once within a single test.
class ConvertTest : public ImportTest {
 protected:
  // The base fixture starts first and stops last, so the read model is initialised and freed while
  // whatever ImportTest sets up is in place. The load settings are copied afresh each time, so a
  // setting changed by a test is gone after the next SetUp.
  void SetUp() override {
    ImportTest::SetUp();
    InitReadModel(&model_);
    MV1CopyLoadSettings(&info_.settings);
    info_.path = "hand.x";
    info_.name = "hand";
    info_.folder = "";
  }
  void TearDown() override {
    TermReadModel(&model_);
    ImportTest::TearDown();
  }
  // Returns the handle of the new base, zero or more, or -1 when the model is refused. A caller
  // that gets a handle owns it and has to delete it or build an instance from it.
  int Convert() { return ConvertReadModel(&info_, &model_, nullptr, &kNoTextures, 0); }

  // A mesh of triangles over the given positions, with one normal (0, 0, 1)
  // that every corner uses, so that no normals are generated.
  ReadModelMesh* Mesh(ReadModelFrame* frame, const std::vector<Vector3>& positions,
                      const std::vector<std::vector<int>>& faces) {
    ReadModelMesh* mesh = AddReadModelMesh(&model_, frame);
    mesh->positionCount = static_cast<int32_t>(positions.size());
    // A Vector3 is three floats, 12 bytes. The extra byte keeps the request above zero when a test
    // passes no positions.
    mesh->positions = static_cast<Vector3*>(AllocReadModelMemory(&model_, positions.size() * 12 + 1));
    for (size_t i = 0; i < positions.size(); ++i) mesh->positions[i] = positions[i];
    // The corners' normal indices are not written in this helper, so it counts on the face setup
    // leaving them at 0, the one valid index when there is a single normal.
    mesh->normalCount = 1;
    mesh->normals = static_cast<Vector3*>(AllocReadModelMemory(&model_, 12));
    mesh->normals[0] = {0, 0, 1};
    // This has to be EXPECT rather than ASSERT, because the fatal form returns without a value and
    // does not compile in a helper that returns a pointer.
    EXPECT_EQ(SetupReadModelMeshFaces(&model_, mesh, static_cast<int>(faces.size()), 3), 0);
    for (size_t i = 0; i < faces.size(); ++i) {
      mesh->faces[i].cornerCount = 3;
      for (int c = 0; c < 3; ++c) mesh->faces[i].positionIndices[c] = faces[i][c];
    }
    return mesh;
  }
  ReadModelMesh* Triangle(ReadModelFrame* frame) { return Mesh(frame, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

  ReadModel model_;
  ModelLoadInfo info_ = {};
};

// A rigid list takes at most 21834 triangles. An exact fill is followed by an empty second list,
// and 21835 triangles give one list of 65502 indices and one of 3. The totals on the record and
// the frame must not be changed by the split.
TEST_F(ConvertTest, RigidListsHoldUpTo21834Triangles) {
  struct Case {
    int triangles;
    std::vector<int> lists;
  } cases[] = {{21833, {21833}}, {21834, {21834, 0}}, {21835, {21834, 1}}};
  for (const Case& c : cases) {
    // The framework has already run SetUp before the body, so each round first tears that state
    // down. The SetUp of the last round is matched by the framework's own TearDown.
    TearDown();
    SetUp();
    ReadModelFrame* f = AddReadModelFrame(&model_, "f", nullptr);
    // The same three corners are repeated for each triangle, so the face count can grow to the
    // limit while the vertex count stays at 3.
    Mesh(f, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<std::vector<int>>(c.triangles, {0, 1, 2}));
    int base = Convert();
    ASSERT_GE(base, 0);
    ModelBaseRecord* b = GetModelBaseRecord(base);
    ASSERT_EQ(b->meshCount, 1);
    ASSERT_EQ(b->meshes[0].listCount, static_cast<int>(c.lists.size())) << c.triangles;
    for (size_t l = 0; l < c.lists.size(); ++l) EXPECT_EQ(b->meshes[0].lists[l].indexCount, 3 * c.lists[l]);
    EXPECT_EQ(b->totalTriangles, c.triangles);
    EXPECT_EQ(b->frames[0].triangleCount, c.triangles);
    EXPECT_EQ(b->meshes[0].vertexCount, 3) << "identical corners share one vertex";
    MV1DeleteModelBaseHandle(base);
  }
}

// A face with four corners is cut into two triangles, so two such faces have to report 4 triangles
// in total.
TEST_F(ConvertTest, QuadranglesDoubleTheTriangleCount) {
  ReadModelFrame* f = AddReadModelFrame(&model_, "f", nullptr);
  ReadModelMesh* mesh = Mesh(f, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}});
  // The helper sets faces up for three corners. The faces are set up again with room for four
  // before a fourth index is written, since a corner count above that room is refused.
  ASSERT_EQ(SetupReadModelMeshFaces(&model_, mesh, 2, 4), 0);
  for (int i = 0; i < 2; ++i) {
    mesh->faces[i].cornerCount = 4;
    mesh->faces[i].positionIndices[3] = 3;
  }
  int base = Convert();
  ASSERT_GE(base, 0);
  EXPECT_EQ(GetModelBaseRecord(base)->totalTriangles, 4);
  MV1DeleteModelBaseHandle(base);
}

// One matrix and the frame fields expected after conversion. A NAN in rotation.x marks a case
// whose angles are not compared directly; its order of -1 is then not looked at.
struct TransformCase {
  const char* what;
  Matrix4x4 matrix;
  Vector3 translation, scale, rotation;
  int order;
};

// The converter has to split a local matrix into translation, rotation and scale. An identity
// matrix carries nothing to split, so the values the reader stored in the frame stay, while a pure
// translation replaces the translation and keeps the reader's rotation and order.
TEST_F(ConvertTest, LocalMatricesBecomeTranslationRotationAndScale) {
  // The angles are 30 and 20 degrees in radians. Turning about two axes makes the result depend on
  // the rotation order, which the single-axis cases below cannot show.
  Matrix4x4 y30x20 = MakeProductMatrix(MakeRotationYMatrix(0.5235988f), MakeRotationXMatrix(0.3490659f));
  Matrix4x4 scaled = MakeProductMatrix(MakeScaleMatrix(2, 1, 1), MakeRotationZMatrix(0.4f));
  Matrix4x4 nearOne = MakeProductMatrix(MakeScaleMatrix(1.000005f, 1.000005f, 1.000005f), MakeRotationZMatrix(0.4f));
  Matrix4x4 moved = MakeTranslationMatrix(1, 2, 3);
  Matrix4x4 identity = MakeScaleMatrix(1, 1, 1);
  const TransformCase cases[] = {
      {"identity keeps the reader's fields", identity, {5, 6, 7}, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, 2},
      {"translation only", moved, {1, 2, 3}, {1, 1, 1}, {0.1f, 0.2f, 0.3f}, 2},
      {"Y then X", y30x20, {0, 0, 0}, {1, 1, 1}, {NAN, 0, 0}, -1},
      {"scale times rotation", scaled, {0, 0, 0}, {2, 1, 1}, {0, 0, 0.4f}, 0},
      {"uniform scale near one", nearOne, {0, 0, 0}, {1, 1, 1}, {0, 0, 0.4f}, 0},
  };
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ReadModelFrame* f = AddReadModelFrame(&model_, "f", nullptr);
    f->localMatrix = c.matrix;
    // Picks the two cases without rotation or scaling, the identity and the pure translation, and
    // gives their frames reader values to keep. The other cases leave the fields as the frame was
    // created, so their expected angles can come from nowhere but the matrix.
    if (c.matrix.m[0] == 1 && c.matrix.m[5] == 1 && c.matrix.m[1] == 0 && c.matrix.m[4] == 0) {
      f->rotation = {0.1f, 0.2f, 0.3f};
      f->rotationOrder = 2;
      // Element 12 is the x translation, 0 for the identity and 1 for the moved matrix. The moved
      // frame thus gets no translation from the reader, and the expected (1, 2, 3) must come out
      // of the matrix.
      if (c.matrix.m[12] == 0) f->translation = {5, 6, 7};
      if (c.matrix.m[12] == 0) f->scale = {1, 2, 3};
    }
    int base = Convert();
    ASSERT_GE(base, 0);
    const ModelBaseFrame& bf = GetModelBaseRecord(base)->frames[0];
    EXPECT_NEAR(bf.translation.x, c.translation.x, 1e-6);
    EXPECT_NEAR(bf.translation.z, c.translation.z, 1e-6);
    EXPECT_NEAR(bf.scale.x, c.scale.x, 1e-5);
    EXPECT_NEAR(bf.scale.y, c.scale.y, 1e-5);
    EXPECT_NEAR(bf.scale.z, c.scale.z, 1e-5);
    // Several sets of angles and orders can describe one rotation, so this case does not fix the
    // angles. It rebuilds a matrix from the angles and the order the converter stored, with unit
    // scale and no translation, and compares all 16 elements. A NAN would also fail any
    // EXPECT_NEAR.
    if (std::isnan(c.rotation.x)) {
      // The first order whose angles rebuild the matrix.
      Matrix4x4 rebuilt;
      const float angles[3] = {bf.rotation.x, bf.rotation.y, bf.rotation.z};
      ASSERT_EQ(ComposeFrameMatrix(angles, {1, 1, 1}, {0, 0, 0}, nullptr, &rebuilt, bf.rotationOrder), 0);
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(rebuilt.m[i], c.matrix.m[i], 1e-5) << i;
    } else {
      EXPECT_NEAR(bf.rotation.x, c.rotation.x, 1e-5);
      EXPECT_NEAR(bf.rotation.y, c.rotation.y, 1e-5);
      EXPECT_NEAR(bf.rotation.z, c.rotation.z, 1e-5);
      EXPECT_EQ(bf.rotationOrder, c.order);
    }
    MV1DeleteModelBaseHandle(base);
  }
}

// Each channel is clamped to 0..1, scaled by 255 and cut off, not rounded. Red 1.2 becomes FF,
// green -0.1 becomes 00, and 0.5 gives 127.5, hence 7F, for blue and alpha. The packed word holds
// alpha in the top byte, then red, green and blue: 7F FF 00 7F.
TEST_F(ConvertTest, ColoursPackByTruncationAndClamp) {
  ReadModelFrame* f = AddReadModelFrame(&model_, "f", nullptr);
  ReadModelMesh* mesh = Triangle(f);
  mesh->colorCount = 1;
  mesh->colors = static_cast<FloatColor*>(AllocReadModelMemory(&model_, 16));
  mesh->colors[0] = {1.2f, -0.1f, 0.5f, 0.5f};
  int base = Convert();
  ASSERT_GE(base, 0);
  const ModelBaseMesh& m = GetModelBaseRecord(base)->meshes[0];
  EXPECT_EQ(MeshVertex(m, 0)->diffuse, 0x7FFF007Fu);
  // The mesh is marked as having vertex alpha because a corner's alpha is below full. The second
  // half of the test checks the opposite with a mesh that has no colours and gets opaque white.
  EXPECT_EQ(m.vertexAlpha, 1);
  MV1DeleteModelBaseHandle(base);

  TearDown();
  SetUp();
  Triangle(AddReadModelFrame(&model_, "f", nullptr));
  base = Convert();
  ASSERT_GE(base, 0);
  EXPECT_EQ(GetModelBaseRecord(base)->meshes[0].vertexAlpha, 0) << "opaque white without colours";
  EXPECT_EQ(MeshVertex(GetModelBaseRecord(base)->meshes[0], 0)->diffuse, 0xFFFFFFFFu);
  MV1DeleteModelBaseHandle(base);
}

// Two triangles share the edge between positions 0 and 2. With equal UVs those corners have equal
// records and merge, so 6 corners become 4 vertices; one differing UV splits a shared corner and
// makes 5.
TEST_F(ConvertTest, CornersShareVerticesUnlessTheirRecordsDiffer) {
  for (bool differentUv : {false, true}) {
    TearDown();
    SetUp();
    ReadModelFrame* f = AddReadModelFrame(&model_, "f", nullptr);
    ReadModelMesh* mesh = Mesh(f, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
    mesh->uvCounts[0] = 5;
    // One UV entry is four floats, 16 bytes. The fifth entry has u = 9, unlike the first four, and
    // is used by a corner in the second round alone.
    mesh->uvs[0] = static_cast<float(*)[4]>(AllocReadModelMemory(&model_, 5 * 16));
    for (int i = 0; i < 4; ++i) mesh->uvs[0][i][0] = static_cast<float>(i);
    mesh->uvs[0][4][0] = 9.0f;
    const int uv[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int k = 0; k < 2; ++k)
      for (int c = 0; c < 3; ++c) mesh->faces[k].uvIndices[0][c] = uv[k][c];
    // Corner 1 of the second face sits on position 2 and normally uses UV 2, as the first face
    // does. Pointing it at UV 4 changes u from 2 to 9 while the position stays the same, so this
    // corner can no longer share its vertex.
    if (differentUv) mesh->faces[1].uvIndices[0][1] = 4;
    int base = Convert();
    ASSERT_GE(base, 0);
    EXPECT_EQ(GetModelBaseRecord(base)->meshes[0].vertexCount, differentUv ? 5 : 4);
    MV1DeleteModelBaseHandle(base);
  }
}

// With reverseWinding set, a face over positions 0, 1, 2 comes out as 0, 2, 1. The first corner is
// meant to stay where it is.
TEST_F(ConvertTest, ReverseWindingSwapsTheLastTwoCorners) {
  for (int reverse : {0, 1}) {
    TearDown();
    SetUp();
    model_.reverseWinding = reverse;
    Triangle(AddReadModelFrame(&model_, "f", nullptr));
    int base = Convert();
    ASSERT_GE(base, 0);
    const ModelBaseMesh& m = GetModelBaseRecord(base)->meshes[0];
    const uint32_t* v = m.faces[0].vertices;
    // The check goes from the face's vertex number to the position index stored in that vertex, so
    // it holds whatever order the vertices were created in.
    EXPECT_EQ(MeshVertex(m, v[1])->positionIndex, reverse ? 2 : 1);
    EXPECT_EQ(MeshVertex(m, v[2])->positionIndex, reverse ? 1 : 2);
    MV1DeleteModelBaseHandle(base);
  }
}

// Gravity on the record is -122.5 unless gravitySet is on, in which case the value in the settings
// is taken.
TEST_F(ConvertTest, GravityComesFromTheSettingsOrTheDefault) {
  Triangle(AddReadModelFrame(&model_, "f", nullptr));
  int base = Convert();
  ASSERT_GE(base, 0);
  EXPECT_FLOAT_EQ(GetModelBaseRecord(base)->physicsGravity, -122.5f);
  MV1DeleteModelBaseHandle(base);
  TearDown();
  SetUp();
  Triangle(AddReadModelFrame(&model_, "f", nullptr));
  // These have to be set after SetUp, which copies the load settings over the whole structure. The
  // flag is needed along with the value, since the default applies without it.
  info_.settings.gravitySet = 1;
  info_.settings.gravity = -9.8f;
  base = Convert();
  ASSERT_GE(base, 0);
  EXPECT_FLOAT_EQ(GetModelBaseRecord(base)->physicsGravity, -9.8f);
  MV1DeleteModelBaseHandle(base);
}

// Faces are grouped by material slot and each slot in use becomes a base mesh of its own. The UV
// set count follows the diffuse layers, with a minimum of one: the material without textures gets
// 1 set, the one with nine textures is cut to 8 layers and 8 sets.
TEST_F(ConvertTest, MaterialSlotsSplitAMeshAndALayerKeepsEightTextures) {
  ReadModelFrame* f = AddReadModelFrame(&model_, "f", nullptr);
  ReadModelMaterial* a = AddReadModelMaterial(&model_, "a");
  ReadModelMaterial* b = AddReadModelMaterial(&model_, "b");
  for (int i = 0; i < 9; ++i) {
    std::string name = "t" + std::to_string(i) + ".png";
    b->diffuseTextures[i] = AddReadModelTexture(&model_, name.c_str(), name.c_str(), nullptr, 0, 0, 0, 0, 0);
  }
  b->diffuseTextureCount = 9;
  ReadModelMesh* mesh = Mesh(f, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}});
  mesh->materialCount = 2;
  mesh->materials[0] = a;
  mesh->materials[1] = b;
  // Faces 0 and 2 keep slot 0 and face 1 moves to slot 1. The slots alternate, so grouping has to
  // collect faces that are not neighbours, giving meshes of 2 and 1 faces.
  mesh->faces[1].materialIndex = 1;
  int base = Convert();
  ASSERT_GE(base, 0);
  ModelBaseRecord* r = GetModelBaseRecord(base);
  ASSERT_EQ(r->meshCount, 2);
  EXPECT_EQ(r->meshes[0].faceCount, 2);
  EXPECT_EQ(r->meshes[1].faceCount, 1);
  EXPECT_EQ(r->meshes[1].material, &r->materials[1]);
  EXPECT_EQ(r->materials[1].diffuseLayerCount, 8);
  EXPECT_EQ(r->meshes[1].uvSetCount, 8);
  EXPECT_EQ(r->meshes[0].uvSetCount, 1);
  EXPECT_EQ(r->frames[0].meshCount, 2);
  MV1DeleteModelBaseHandle(base);
}

// Frames are numbered in the order they were added, so the root is 0, "a" is 1 and "b" is 2. The
// sibling and child links, the bodies' frames and the joints' bodies arrive as pointers into the
// record's own arrays.
TEST_F(ConvertTest, SiblingsKeepTheirOrderAndPhysicsRecordsAreCopied) {
  ReadModelFrame* root = AddReadModelFrame(&model_, "root", nullptr);
  AddReadModelFrame(&model_, "a", root);
  AddReadModelFrame(&model_, "b", root);
  Triangle(root);
  ReadModelRigidBody* body = AddReadModelRigidBody(&model_, "body", root);
  body->shape = RigidBodyShape::kBox;
  body->mass = 2.5f;
  // A rigid body need not belong to a frame. This one has none and must still be copied, which
  // also gives the joint a second body to point at.
  AddReadModelRigidBody(&model_, "second", nullptr);
  ReadModelJoint* joint = AddReadModelJoint(&model_, "joint");
  // The two indices are crossed, so the first slot must lead to body 1. A conversion that ignored
  // the indices and used the slot number would fail here.
  joint->bodies[0] = 1;
  joint->bodies[1] = 0;
  joint->values[23] = 0.75f;
  int base = Convert();
  ASSERT_GE(base, 0);
  ModelBaseRecord* r = GetModelBaseRecord(base);
  EXPECT_EQ(r->frames[2].previousSibling, &r->frames[1]);
  EXPECT_EQ(r->frames[0].lastChild, &r->frames[2]);
  EXPECT_EQ(r->frames[0].sourceWords[1], 2);
  ASSERT_EQ(r->rigidBodyCount, 2);
  EXPECT_EQ(r->rigidBodies[0].frame, &r->frames[0]);
  EXPECT_FLOAT_EQ(r->rigidBodies[0].info.mass, 2.5f);
  EXPECT_STREQ(r->rigidBodies[1].name, "second");
  ASSERT_EQ(r->jointCount, 1);
  EXPECT_EQ(r->joints[0].bodies[0], &r->rigidBodies[1]);
  EXPECT_FLOAT_EQ(r->joints[0].values[23], 0.75f);
  MV1DeleteModelBaseHandle(base);
}

// Each case takes a valid triangle and spoils one index or count, mostly by one past the end. The
// conversion must then return -1, write its error line and leave no base behind.
TEST_F(ConvertTest, IndicesOutsideTheirArraysAreRefused) {
  // The spoilers are lambdas without captures, because those alone convert to a plain function
  // pointer. That is why the model is handed in as a parameter for the cases that allocate.
  struct Case {
    const char* what;
    void (*spoil)(ReadModel*, ReadModelMesh*);
  } cases[] = {
      {"position", [](ReadModel*, ReadModelMesh* m) { m->faces[0].positionIndices[2] = 3; }},
      {"negative position", [](ReadModel*, ReadModelMesh* m) { m->faces[0].positionIndices[0] = -1; }},
      {"normal", [](ReadModel*, ReadModelMesh* m) { m->faces[0].normalIndices[1] = 1; }},
      {"material", [](ReadModel*, ReadModelMesh* m) { m->faces[0].materialIndex = 1; }},
      {"colour",
       [](ReadModel* model, ReadModelMesh* m) {
         m->colorCount = 1;
         m->colors = static_cast<FloatColor*>(AllocReadModelMemory(model, 16));
         // With one colour, 0 is the highest valid index, so 1 is the first that must be refused.
         m->faces[0].colorIndices[2] = 1;
       }},
      {"UV",
       [](ReadModel* model, ReadModelMesh* m) {
         // Set 3 is filled while sets 0 to 2 stay empty, and the mesh has no material asking for
         // more than one set. The index must still be checked against the count of its own set, 2
         // here.
         m->uvCounts[3] = 2;
         m->uvs[3] = static_cast<float(*)[4]>(AllocReadModelMemory(model, 32));
         m->faces[0].uvIndices[3][0] = 2;
       }},
      {"corner count", [](ReadModel*, ReadModelMesh* m) { m->faces[0].cornerCount = 4; }},
      {"material count", [](ReadModel*, ReadModelMesh* m) { m->materialCount = 257; }},
      {"layer texture",
       [](ReadModel* model, ReadModelMesh* m) {
         ReadModelMaterial* material = AddReadModelMaterial(model, "m");
         // The material claims one diffuse texture, but no texture is stored in its first slot.
         // The count alone must not lead the converter to use the missing entry.
         material->diffuseTextureCount = 1;
         m->materialCount = 1;
         m->materials[0] = material;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.spoil(&model_, Triangle(AddReadModelFrame(&model_, "f", nullptr)));
    LogCapture log;
    EXPECT_EQ(Convert(), -1);
    EXPECT_NE(log.text().find("Read Model Convert Error : "), std::string::npos) << log.text();
    // A refusal can come after the base handle was taken, so the handle has to be given back on
    // the error path too. A count above 0 would mean a half-built base stayed registered.
    EXPECT_EQ(ModelCore().system.baseManager.count, 0);
  }
}

// The model has a single rigid body with index 0, so 1 is the first index that names no body.
TEST_F(ConvertTest, AJointNamingAMissingBodyIsRefused) {
  Triangle(AddReadModelFrame(&model_, "f", nullptr));
  AddReadModelRigidBody(&model_, "body", nullptr);
  ReadModelJoint* joint = AddReadModelJoint(&model_, "joint");
  joint->bodies[1] = 1;
  LogCapture log;
  EXPECT_EQ(Convert(), -1);
  EXPECT_NE(log.text().find("Read Model Convert Error : "), std::string::npos);
}

// The result has to be complete enough for the model code to build an instance from it. Tests that
// do this release the model and do not delete the base themselves.
TEST_F(ConvertTest, AnInstanceOfTheBaseCanBeMade) {
  ReadModelFrame* root = AddReadModelFrame(&model_, "root", nullptr);
  root->localMatrix = MakeTranslationMatrix(0, 5, 0);
  ReadModelFrame* child = AddReadModelFrame(&model_, "child", root);
  Triangle(root);
  Triangle(child);
  Triangle(child);
  int base = Convert();
  ASSERT_GE(base, 0);
  ModelBaseRecord* r = GetModelBaseRecord(base);
  EXPECT_EQ(r->meshCount, 3);
  // The child has no offset of its own, so its world matrix must carry the root's move of 5 along
  // y. The record's matrix is indexed by row and column with the translation in the last column,
  // so y is at [1][3].
  EXPECT_FLOAT_EQ(r->frames[1].worldMatrix.m[1][3], 5.0f);
  int model = MV1AddModelHandle();
  ASSERT_GE(model, 0);
  ASSERT_EQ(MV1CreateModelFromBase(model, base, 0), 0);
  EXPECT_EQ(MV1GetFrameCount(model), 2);
  MV1ReleaseModel(model);
}

// A skin weight of the mesh on the bone frame with entries (position, weight).
ReadModelSkinWeight* Weight(ReadModel* model, ReadModelMesh* mesh, int boneFrame,
                            const std::vector<std::pair<int, float>>& entries) {
  ReadModelSkinWeight* w = AddReadModelSkinWeight(model);
  w->boneFrame = boneFrame;
  // The offset matrix is derived from the bone frame number, so two weights on the same bone have
  // equal offsets and weights on different bones do not. The merging of bone entries tested
  // further down rests on this.
  w->offset = MakeTranslationMatrix(static_cast<float>(boneFrame), 0, 0);
  w->entryCount = static_cast<int32_t>(entries.size());
  // An entry is a position index and a weight, 8 bytes. The extra byte keeps the request above
  // zero for a bone that moves nothing, which the skinning test below uses.
  w->entries = static_cast<ReadModelSkinWeightEntry*>(AllocReadModelMemory(model, entries.size() * 8 + 1));
  for (size_t i = 0; i < entries.size(); ++i) w->entries[i] = {entries[i].first, entries[i].second};
  // Weights are appended in call order, and the frame's used-bone list later follows that order.
  mesh->skinWeights[mesh->skinWeightCount++] = w;
  return w;
}

// A face gets its skinning kind from the corner with the most bones: up to 4 is kind 1, 5 needs
// kind 2, 9 needs kind 3, and no bones at all is rigid, kind 0. Corners with fewer bones do not
// lower it, so {5, 1, 1} is kind 2.
TEST_F(ConvertTest, SkinnedFacesTakeTheKindOfTheirMostInfluencedCorner) {
  struct Case {
    std::vector<int> bonesPerCorner;
    int kind;
  } cases[] = {{{4, 2, 3}, 1}, {{5, 1, 1}, 2}, {{9, 0, 0}, 3}, {{0, 0, 0}, 0}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    for (int i = 0; i < 10; ++i) AddReadModelFrame(&model_, ("bone" + std::to_string(i)).c_str(), nullptr);
    ReadModelMesh* mesh = Triangle(model_.firstFrame);
    // Corner c is moved by the bones numbered below bonesPerCorner[c]. All ten bones get a weight
    // record, so some records are empty, and with {0, 0, 0} every one is; the mesh must then count
    // as rigid.
    for (int b = 0; b < 10; ++b) {
      std::vector<std::pair<int, float>> entries;
      for (int corner = 0; corner < 3; ++corner)
        if (b < c.bonesPerCorner[corner]) entries.push_back({corner, 0.1f});
      Weight(&model_, mesh, b, entries);
    }
    LogCapture log;
    int base = Convert();
    ASSERT_GE(base, 0) << log.text();
    ModelBaseRecord* r = GetModelBaseRecord(base);
    const ModelBaseMesh& m = r->meshes[0];
    ASSERT_EQ(m.listCount, 1);
    EXPECT_EQ(m.lists[0].skinningType, c.kind);
    EXPECT_EQ(m.faces[0].skinningType, c.kind);
    // The frame's weight count is rounded up to the room of its kind: 5 bones on a corner give 8,
    // the limit of kind 2. Kind 3 has no such step here, and 9 stays 9.
    const int expectedMost[] = {0, 4, 8, 9};
    EXPECT_EQ(r->frames[0].maxWeights, expectedMost[c.kind]);
    EXPECT_EQ(r->frames[0].skinned, c.kind != 0 ? 1 : 0);
    if (c.kind == 1) {
      // Corner 1 has two bones: two pairs, then the end mark.
      const auto* pairs = reinterpret_cast<const BoneWeightPair*>(
          static_cast<const unsigned char*>(r->frames[0].positions) + r->frames[0].positionStride + 12);
      // A position record is three floats of position, 12 bytes, followed by its bone pairs up to
      // a bone of -1. One stride plus 12 bytes therefore leads to the first pair of position 1,
      // which has two bones.
      EXPECT_EQ(pairs[0].bone, 0);
      EXPECT_EQ(pairs[1].bone, 1);
      EXPECT_FLOAT_EQ(pairs[1].weight, 0.1f);
      EXPECT_EQ(pairs[2].bone, -1);
      // Corner 0 uses bones 0 to 3 and the other corners use some of the same ones, so the list
      // needs 4 distinct bones, not the 9 pairs added up.
      EXPECT_EQ(m.lists[0].boneCount, 4);
    }
    int model = MV1AddModelHandle();
    ASSERT_EQ(MV1CreateModelFromBase(model, base, 0), 0);
    MV1ReleaseModel(model);
  }
}

// A list of four-bone faces can refer to at most 54 bones. Each triangle brings three bones of its
// own, so 18 triangles fill the first list and the remaining 2, with 6 bones, go to a second.
TEST_F(ConvertTest, FourBoneFacesNeedingMoreThan54BonesSpreadOverLists) {
  for (int i = 0; i < 60; ++i) AddReadModelFrame(&model_, "bone", nullptr);
  // 20 triangles of 3 positions each; triangle t uses bones 3t, 3t+1, 3t+2.
  std::vector<Vector3> p;
  std::vector<std::vector<int>> faces;
  for (int t = 0; t < 20; ++t) {
    for (int c = 0; c < 3; ++c) p.push_back({static_cast<float>(t), static_cast<float>(c), 0});
    faces.push_back({3 * t, 3 * t + 1, 3 * t + 2});
  }
  ReadModelMesh* mesh = Mesh(model_.firstFrame, p, faces);
  // Position b hangs fully on bone b, so the position indices of a face are also its bone numbers
  // and no two triangles share a bone.
  for (int b = 0; b < 60; ++b) Weight(&model_, mesh, b, {{b, 1.0f}});
  int base = Convert();
  ASSERT_GE(base, 0);
  const ModelBaseMesh& m = GetModelBaseRecord(base)->meshes[0];
  ASSERT_EQ(m.listCount, 2);
  EXPECT_EQ(m.lists[0].boneCount, 54);
  EXPECT_EQ(m.lists[0].indexCount, 3 * 18);
  EXPECT_EQ(m.lists[1].boneCount, 6);
  EXPECT_EQ(m.lists[1].indexCount, 3 * 2);
  MV1DeleteModelBaseHandle(base);
}

// Two meshes of one frame use bones 5, 2, 7 and 5, 2. The record keeps one entry per distinct
// bone, sorted by bone frame as 2, 5, 7, while the frame's used-bone list keeps one slot per skin
// weight in the order they were added.
TEST_F(ConvertTest, EqualBoneEntriesMergeAndEntriesSortByBoneFrame) {
  for (int i = 0; i < 8; ++i) AddReadModelFrame(&model_, "f", nullptr);
  ReadModelFrame* f0 = model_.firstFrame;
  ReadModelMesh* a = Triangle(f0);
  ReadModelMesh* b = Triangle(f0);
  Weight(&model_, a, 5, {{0, 1.0f}});
  Weight(&model_, a, 2, {{1, 1.0f}});
  Weight(&model_, a, 7, {{2, 1.0f}});
  Weight(&model_, b, 5, {{0, 1.0f}, {1, 1.0f}});
  Weight(&model_, b, 2, {{2, 1.0f}});
  int base = Convert();
  ASSERT_GE(base, 0);
  ModelBaseRecord* r = GetModelBaseRecord(base);
  ASSERT_EQ(r->skinBoneCount, 3);
  EXPECT_EQ(r->skinBones[0].boneFrame, 2);
  EXPECT_EQ(r->skinBones[1].boneFrame, 5);
  EXPECT_EQ(r->skinBones[2].boneFrame, 7);
  // Bones 2 and 5 are used by both meshes and bone 7 by the first alone, so the user counts are 2,
  // 2 and 1, matching the five slots of the used-bone list.
  EXPECT_EQ(r->skinBones[0].userCount, 2);
  EXPECT_EQ(r->skinBones[1].userCount, 2);
  EXPECT_EQ(r->skinBones[2].userCount, 1);
  EXPECT_EQ(r->frames[2].boneEntryCount, 1);
  // A bone's frame points at its entry inside the sorted array, so these pointers are valid only
  // if they are set after sorting or moved along with the entries.
  EXPECT_EQ(r->frames[2].boneEntries, &r->skinBones[0]);
  EXPECT_EQ(r->frames[7].boneEntries, &r->skinBones[2]);
  ASSERT_EQ(r->frames[0].usedBoneCount, 5);
  EXPECT_EQ(r->frames[0].usedBones[0], &r->skinBones[1]);
  EXPECT_EQ(r->frames[0].usedBones[1], &r->skinBones[0]);
  EXPECT_EQ(r->frames[0].usedBones[2], &r->skinBones[2]);
  EXPECT_EQ(r->frames[0].usedBones[3], &r->skinBones[1]);
  EXPECT_EQ(r->frames[0].usedBones[4], &r->skinBones[0]);
  // Every user names the frame and its slot in the used-bone list.
  for (int e = 0; e < r->skinBoneCount; ++e)
    for (int u = 0; u < r->skinBones[e].userCount; ++u) {
      const ModelBoneUser& user = r->skinBones[e].users[u];
      // Users and used bones are two directions of one link. Following a user to its frame and
      // slot must lead back to the same entry, or the instance would attach a bone to the wrong
      // slot.
      EXPECT_EQ(r->frames[user.frameIndex].usedBones[user.word], &r->skinBones[e]);
    }
  // Each position's pair names its bone through the frame's used-bone list:
  // the second mesh's numbers follow the first mesh's entries.
  const ModelBaseFrame& f = r->frames[0];
  // The first mesh's positions hang on 5, 2, 7. The second mesh's positions 0 and 1 hang on 5 and
  // its position 2 on 2. The frame holds both meshes' positions one after the other, 6 in all,
  // although their coordinates are equal.
  const int boneOfPosition[] = {5, 2, 7, 5, 5, 2};
  ASSERT_EQ(f.positionCount, 6);
  for (int p = 0; p < 6; ++p) {
    const auto* pair = reinterpret_cast<const BoneWeightPair*>(static_cast<const unsigned char*>(f.positions) +
                                                               p * f.positionStride + 12);
    ASSERT_GE(pair->bone, 0) << p;
    ASSERT_LT(pair->bone, f.usedBoneCount) << p;
    // The number in a pair is a slot of the used-bone list, not a frame. For the second mesh the
    // slots start at 3, after the three weights of the first, so position 3 has to name slot 3 or
    // another slot that leads to bone 5.
    EXPECT_EQ(f.usedBones[pair->bone]->boneFrame, boneOfPosition[p]) << p;
  }
  int model = MV1AddModelHandle();
  ASSERT_EQ(MV1CreateModelFromBase(model, base, 0), 0);
  MV1ReleaseModel(model);
}

// A position that one skin weight names twice keeps that weight's later
// entry and leaves the other bones' weights as they were.
TEST_F(ConvertTest, APositionNamedTwiceByOneSkinWeightKeepsTheLaterWeight) {
  AddReadModelFrame(&model_, "f0", nullptr);
  AddReadModelFrame(&model_, "f1", nullptr);
  ReadModelMesh* mesh = Triangle(model_.firstFrame);
  Weight(&model_, mesh, 0, {{0, 0.25f}, {1, 1.0f}, {2, 1.0f}});
  // Bone 1 names position 0 twice, with 0.5 and then 0.75. The second entry has to replace the
  // first, neither adding a second pair nor overwriting the 0.25 that bone 0 gave the same
  // position.
  Weight(&model_, mesh, 1, {{0, 0.5f}, {0, 0.75f}});
  LogCapture log;
  int base = Convert();
  ASSERT_GE(base, 0) << log.text();
  const ModelBaseFrame& f = GetModelBaseRecord(base)->frames[0];
  std::map<int, float> weightOfBone;  // by bone frame
  const auto* pair =
      reinterpret_cast<const BoneWeightPair*>(static_cast<const unsigned char*>(f.positions) + 12);  // position 0
  // The walk ends at the first negative bone, the end mark. The size limit stops it after eight
  // distinct bones if no mark turns up, so a broken record fails the comparison instead of running
  // on.
  for (; pair->bone >= 0 && weightOfBone.size() < 8; ++pair) {
    ASSERT_LT(pair->bone, f.usedBoneCount);
    weightOfBone[f.usedBones[pair->bone]->boneFrame] = pair->weight;
  }
  EXPECT_EQ(weightOfBone, (std::map<int, float>{{0, 0.25f}, {1, 0.75f}}));
  MV1DeleteModelBaseHandle(base);
}

// Each UV set of a corner reaches the vertex buffers as its own (u, v): the
// second set here (a material of two textures has two) is the first moved by
// (10, 20).
TEST_F(ConvertTest, TwoUvSetsReachTheVertexBuffersEachAsItsOwn) {
  ReadModelMesh* mesh = Triangle(AddReadModelFrame(&model_, "f", nullptr));
  ReadModelMaterial* material = AddReadModelMaterial(&model_, "two layers");
  for (const char* name : {"a.png", "b.png"})
    material->diffuseTextures[material->diffuseTextureCount++] =
        AddReadModelTexture(&model_, name, name, nullptr, 0, 0, 0, 0, 0);
  mesh->materialCount = 1;
  mesh->materials[0] = material;
  for (int set = 0; set < 2; ++set) {
    mesh->uvCounts[set] = 3;
    mesh->uvs[set] = static_cast<float(*)[4]>(AllocReadModelMemory(&model_, 3 * 16));
    for (int c = 0; c < 3; ++c) {
      // In the first set v is twice u, and the second set is the first moved by (10, 20). Corner 2
      // thus has (0.5, 1) and (10.5, 21), so swapped sets, swapped components or a set copied
      // twice all show up in the checks below.
      mesh->uvs[set][c][0] = 0.25f * static_cast<float>(c) + 10.0f * static_cast<float>(set);
      mesh->uvs[set][c][1] = 0.5f * static_cast<float>(c) + 20.0f * static_cast<float>(set);
      mesh->faces[0].uvIndices[set][c] = c;
    }
  }
  LogCapture log;
  int base = Convert();
  ASSERT_GE(base, 0) << log.text();
  const ModelBaseMesh& m = GetModelBaseRecord(base)->meshes[0];
  ASSERT_EQ(m.uvSetCount, 2);
  ASSERT_EQ(m.listCount, 1);
  const ModelTriangleList& list = m.lists[0];
  ASSERT_EQ(list.vertexCount, 3);
  ASSERT_EQ(list.skinningType, kSkinRigid);
  const int format = MV1ListVertexFormat(&list);
  ASSERT_GE(format, 0);
  const int stride = MV1VertexFormatStride(format);
  // The stride comes from the format chosen for this very list. The writer fills vertexCount
  // records of that size, so the buffer and the call must use the same format.
  std::vector<unsigned char> out(static_cast<size_t>(stride) * static_cast<size_t>(list.vertexCount));
  MV1WriteListVertices(&list, format, out.data(), nullptr, nullptr);
  std::vector<float> us;
  for (int v = 0; v < list.vertexCount; ++v) {
    // A rigid vertex: position, normal, diffuse and specular (32 bytes), then
    // u, v, 1, 1 for each set.
    float sets[2][4];
    // The values are copied out because the byte buffer is not an array of floats. The 32 bytes
    // skipped are 12 for the position, 12 for the normal and 4 for each colour; the 32 bytes read
    // are two sets of four floats.
    std::memcpy(sets, out.data() + static_cast<size_t>(v) * stride + 32, sizeof sets);
    us.push_back(sets[0][0]);
    EXPECT_FLOAT_EQ(sets[0][1], 2.0f * sets[0][0]) << v;
    EXPECT_FLOAT_EQ(sets[1][0], sets[0][0] + 10.0f) << v;
    EXPECT_FLOAT_EQ(sets[1][1], sets[0][1] + 20.0f) << v;
  }
  // The vertices may be written in any order, so the u values are sorted before the comparison.
  // Exact equality works because 0.25 and 0.5 have exact float values.
  std::sort(us.begin(), us.end());
  EXPECT_EQ(us, (std::vector<float>{0.0f, 0.25f, 0.5f}));
  MV1DeleteModelBaseHandle(base);
}

// A bone frame of -1 means that the reader found no frame for the bone. The conversion is refused,
// and the message must name the frame that holds the skinned mesh, here "body".
TEST_F(ConvertTest, ASkinWeightWithoutItsBoneFrameIsRefused) {
  ReadModelMesh* mesh = Triangle(AddReadModelFrame(&model_, "body", nullptr));
  Weight(&model_, mesh, -1, {{0, 1.0f}});
  LogCapture log;
  EXPECT_EQ(Convert(), -1);
  EXPECT_NE(log.text().find(
                "フレーム body のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(ModelCore().system.baseManager.count, 0);
}

// Each material slot becomes its own base mesh, the first over positions 0 to 2 and the second
// over 3 to 5. A shape that moves position 1 therefore belongs to the first mesh, and no empty
// shape mesh may be made for the second.
TEST_F(ConvertTest, AShapeMovesOnlyTheVerticesOfItsTargetsAndSkipsUntouchedSlots) {
  ReadModelFrame* f = AddReadModelFrame(&model_, "face", nullptr);
  ReadModelMaterial* a = AddReadModelMaterial(&model_, "a");
  ReadModelMaterial* b = AddReadModelMaterial(&model_, "b");
  ReadModelMesh* mesh =
      Mesh(f, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
  mesh->materialCount = 2;
  mesh->materials[0] = a;
  mesh->materials[1] = b;
  mesh->faces[1].materialIndex = 1;
  ReadModelShape* smile = AddReadModelShape(&model_, "smile", f);
  smile->mesh = mesh;
  smile->hasNormals = 1;
  smile->vertexCount = 1;
  smile->vertices = static_cast<ReadModelShapeVertex*>(AllocReadModelMemory(&model_, sizeof(ReadModelShapeVertex)));
  // The fields are the index of the moved position, its offset and the offset of its normal:
  // position 1 goes up by 1 along y and its normal changes by 1 along z.
  smile->vertices[0] = {1, {0, 1, 0}, {0, 0, 1}};
  int base = Convert();
  ASSERT_GE(base, 0);
  ModelBaseRecord* r = GetModelBaseRecord(base);
  ASSERT_EQ(r->shapeCount, 1);
  EXPECT_STREQ(r->shapes[0].name, "smile");
  EXPECT_EQ(r->frames[0].shapeCount, 1);
  ASSERT_EQ(r->shapes[0].meshCount, 1) << "the second slot's faces use no moved position";
  const ModelShapeMesh& sm = r->shapes[0].meshes[0];
  EXPECT_EQ(sm.mesh, &r->meshes[0]);
  ASSERT_EQ(sm.vertexCount, 1);
  // The shape vertex names a vertex of the base mesh, not a position of the source. The test goes
  // through that vertex's position index to confirm it stems from position 1.
  EXPECT_EQ(MeshVertex(r->meshes[0], static_cast<uint32_t>(sm.vertices[0].meshVertex))->positionIndex, 1);
  EXPECT_FLOAT_EQ(sm.vertices[0].positionOffset.y, 1.0f);
  EXPECT_FLOAT_EQ(sm.vertices[0].normalOffset.z, 1.0f);
  EXPECT_EQ(r->meshes[0].shapeMesh, 1);
  EXPECT_EQ(r->meshes[1].shapeMesh, 0);
  // The work area counts all vertices of a mesh that has a shape, although the shape moves just
  // one. The second mesh, which has none, adds nothing.
  EXPECT_EQ(r->shapeWork.shapeVertices, r->meshes[0].vertexCount);
  int model = MV1AddModelHandle();
  ASSERT_EQ(MV1CreateModelFromBase(model, base, 0), 0);
  MV1ReleaseModel(model);
}

// A diffuse alpha of 0.5 makes the first mesh translucent. Its cull mode drops to 0 when the model
// sets noCullingForTranslucent and stays 1 otherwise, while the opaque mesh keeps 1 in both
// rounds.
TEST_F(ConvertTest, TranslucentMeshesLoseCullingOnlyWhenTheModelAsks) {
  for (int noCulling : {0, 1}) {
    TearDown();
    SetUp();
    model_.noCullingForTranslucent = noCulling;
    ReadModelMaterial* glass = AddReadModelMaterial(&model_, "glass");
    glass->diffuse.a = 0.5f;
    ReadModelMaterial* paint = AddReadModelMaterial(&model_, "paint");
    ReadModelMesh* mesh =
        Mesh(AddReadModelFrame(&model_, "f", nullptr), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
    mesh->materialCount = 2;
    mesh->materials[0] = glass;
    mesh->materials[1] = paint;
    mesh->faces[1].materialIndex = 1;
    int base = Convert();
    ASSERT_GE(base, 0);
    ModelBaseRecord* r = GetModelBaseRecord(base);
    EXPECT_EQ(r->meshes[0].cullMode, noCulling ? 0 : 1);
    EXPECT_EQ(r->meshes[1].cullMode, 1);
    MV1DeleteModelBaseHandle(base);
  }
}

// Frames and their meshes share one numbering in frame order, each frame's
// meshes right after it; a frame's draw mask covers itself, its meshes and
// everything below it, its matrix mask itself and the frames below it.
TEST_F(ConvertTest, ChangeBitsNumberFramesThenTheirMeshes) {
  ReadModelFrame* root = AddReadModelFrame(&model_, "root", nullptr);
  ReadModelFrame* child = AddReadModelFrame(&model_, "child", root);
  ReadModelMaterial* a = AddReadModelMaterial(&model_, "a");
  ReadModelMaterial* b = AddReadModelMaterial(&model_, "b");
  ReadModelMesh* mesh = Mesh(root, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
  mesh->materialCount = 2;
  mesh->materials[0] = a;
  mesh->materials[1] = b;
  mesh->faces[1].materialIndex = 1;
  Triangle(child);
  int base = Convert();
  ASSERT_GE(base, 0);
  ModelBaseRecord* r = GetModelBaseRecord(base);
  ASSERT_EQ(r->meshCount, 3);
  // Numbering starts at 1, so bit 0 is not used here. The root takes 1, its two meshes 2 and 3,
  // the child 4 and the child's mesh 5.
  EXPECT_EQ(r->frames[0].drawChange.ownBit, 1u << 1);
  EXPECT_EQ(r->meshes[0].drawChange.ownBit, 1u << 2);
  EXPECT_EQ(r->meshes[1].drawChange.ownBit, 1u << 3);
  EXPECT_EQ(r->frames[1].drawChange.ownBit, 1u << 4);
  EXPECT_EQ(r->meshes[2].drawChange.ownBit, 1u << 5);
  ASSERT_EQ(r->frames[0].drawChange.maskWordCount, 1);
  // The root's mask is bits 1 to 5, 0x3E, and the child's is bits 4 and 5, 0x30. Six bits fit in
  // one mask word.
  EXPECT_EQ(r->frames[0].drawChange.maskWords[0], 0x3Eu);
  EXPECT_EQ(r->frames[1].drawChange.maskWords[0], 0x30u);
  // Matrix changes are numbered over frames alone, so the child has bit 2 here and not bit 4. The
  // root's mask is bits 1 and 2, 0x6, and the child's is bit 2, 0x4.
  EXPECT_EQ(r->frames[0].matrixChange.ownBit, 1u << 1);
  EXPECT_EQ(r->frames[0].matrixChange.maskWords[0], 0x6u);
  EXPECT_EQ(r->frames[1].matrixChange.maskWords[0], 0x4u);
  MV1DeleteModelBaseHandle(base);
}

// One key set gives a time for each key, the other a start time and a step. Both forms must
// survive the conversion, and each animation has to be tied to the frame its index names.
TEST_F(ConvertTest, AnimationKeySetsArriveAsTheReaderLeftThem) {
  ReadModelFrame* root = AddReadModelFrame(&model_, "root", nullptr);
  AddReadModelFrame(&model_, "arm", root);
  Triangle(root);
  ReadModelAnimSet* set = AddReadModelAnimSet(&model_, "wave");
  set->length = 4.0f;
  set->additive = 1;
  ReadModelAnim* anim = AddReadModelAnim(&model_, set);
  anim->frameIndex = 1;
  anim->length = 4.0f;
  ReadModelKeySet* move = AddReadModelKeySet(&model_, anim);
  move->type = kReadKeyVector;
  move->target = 10;
  move->keyCount = 2;
  move->times = static_cast<float*>(AllocReadModelMemory(&model_, 8));
  move->times[0] = 0.0f;
  move->times[1] = 4.0f;
  // Two vector keys of three floats take 24 bytes. They are numbered 1 to 6 so that a shifted or
  // shortened copy shows at once; the last component checked below must be 6.
  auto* values = static_cast<float*>(AllocReadModelMemory(&model_, 24));
  for (int i = 0; i < 6; ++i) values[i] = static_cast<float>(i + 1);
  move->keys = values;
  ReadModelKeySet* turn = AddReadModelKeySet(&model_, anim);
  turn->type = kReadKeyQuaternionVmd;
  turn->target = 0;
  // With this form the keys lie at 1.0, 1.5 and 2.0, computed from the start and the step, so no
  // time array is allocated for the set.
  turn->timeForm = ReadKeyTimeForm::kStartAndStep;
  turn->keyCount = 3;
  turn->startTime = 1.0f;
  turn->timeStep = 0.5f;
  auto* quaternions = static_cast<float*>(AllocReadModelMemory(&model_, 48));
  // Element 3 of each quaternion is set to 1. The other components are not written, so the keys
  // count on the allocator handing out zeroed memory.
  for (int i = 0; i < 3; ++i) quaternions[4 * i + 3] = 1.0f;
  // A turn out and back: no key lies on the line of its neighbours, so the
  // key preparation keeps all three.
  quaternions[6] = quaternions[7] = std::sqrt(0.5f);
  turn->keys = quaternions;
  int base = Convert();
  ASSERT_GE(base, 0);
  ModelBaseRecord* r = GetModelBaseRecord(base);
  ASSERT_EQ(r->animSetCount, 1);
  EXPECT_STREQ(r->animSets[0].name, "wave");
  EXPECT_EQ(r->animSets[0].additive, 1);
  ASSERT_EQ(r->animSets[0].animCount, 1);
  const ModelBaseAnim& a = r->animSets[0].anims[0];
  EXPECT_EQ(a.frame, &r->frames[1]);
  // The table is indexed by frame, so frame 1 leads to the animation and the root, which has none,
  // must hold null.
  EXPECT_EQ(r->animTable[1], &a);
  EXPECT_EQ(r->animTable[0], nullptr);
  ASSERT_EQ(a.keySetCount, 2);
  const ModelAnimKeySet& k0 = a.keySets[0];
  EXPECT_EQ(k0.channel, 10);
  EXPECT_EQ(k0.explicitTimes, 1);
  ASSERT_EQ(k0.keyCount, 2);
  EXPECT_FLOAT_EQ(k0.times[1], 4.0f);
  EXPECT_FLOAT_EQ(static_cast<const float*>(k0.values)[5], 6.0f);
  const ModelAnimKeySet& k1 = a.keySets[1];
  EXPECT_EQ(k1.explicitTimes, 0);
  EXPECT_FLOAT_EQ(k1.startTime, 1.0f);
  EXPECT_FLOAT_EQ(k1.timeStep, 0.5f);
  EXPECT_FLOAT_EQ(static_cast<const float*>(k1.values)[11], 1.0f);
  // Keys then times of the first set, then the second set's keys.
  EXPECT_EQ(r->keyFill, 2u * 12 + 2 * 4 + 3 * 16);
  MV1DeleteModelBaseHandle(base);
}

}  // namespace
}  // namespace zt::test
