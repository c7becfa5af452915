// The PMD importer against small files written field by field: the bone
// frames, skin weights, materials and toon textures, the morph mesh and its
// shapes, the physics records and run-time bodies; the format's edge cases;
// and damaged files, each refused with its line.
#include <cmath>
#include <functional>

#include "engine/model/model_core.h"
#include "platform/kernel/knobs.h"
#include "tests/model_import/mmd_test_util.h"

namespace zt::test {
namespace {

using PmdTest = ImportTest;

TEST_F(PmdTest, TheCharacterReadsIntoFramesWeightsMaterialsAndShapes) {
  ReadResult r(&ReadPmdModel, MmdModel::Character().Pmd());
  ASSERT_TRUE(r.ok());
  // The knee comes before its parent in the file and still hangs under it;
  // the frame list is depth first.
  EXPECT_EQ(r.FrameNames(), (std::vector<std::string>{"Mesh", kCentre, "leg", kKnee, "ankle", "legIK", "head"}));
  ReadModelFrame* knee = r.Frame(kKnee);
  ASSERT_NE(knee, nullptr);
  EXPECT_EQ(knee->parent, r.Frame("leg"));
  EXPECT_EQ(r.Frame(kCentre)->parent, nullptr);
  EXPECT_FLOAT_EQ(knee->translation.x, 0.0f);  // (1, 5, 0) - (1, 9, 0)
  EXPECT_FLOAT_EQ(knee->translation.y, -4.0f);
  EXPECT_FLOAT_EQ(r.Frame("leg")->translation.y, -1.0f);
  EXPECT_FLOAT_EQ(r.Frame(kCentre)->translation.y, 10.0f);

  ReadModelMesh *mesh = nullptr, *morph = nullptr;
  ASSERT_NO_FATAL_FAILURE(ExpectCharacterWeights(r, &mesh, &morph));
  EXPECT_FLOAT_EQ(r.Weight(mesh, kKnee, 3), 0.5f);
  EXPECT_FLOAT_EQ(r.Weight(mesh, "ankle", 3), 0.5f);
  // The offset matrix moves the bone's head, (1, 9, 0) for the leg, to the origin.
  const ReadModelSkinWeight* leg = nullptr;
  for (int j = 0; j < mesh->skinWeightCount; ++j)
    if (mesh->skinWeights[j]->boneFrame == r.Frame("leg")->index) leg = mesh->skinWeights[j];
  ASSERT_NE(leg, nullptr);
  EXPECT_FLOAT_EQ(leg->offset.m[12], -1.0f);
  EXPECT_FLOAT_EQ(leg->offset.m[13], -9.0f);
  EXPECT_FLOAT_EQ(leg->offset.m[14], 0.0f);
  // Vertices: position, UV and the edge flag inverted into the edge weight.
  EXPECT_FLOAT_EQ(mesh->positions[3].y, 3.0f);
  EXPECT_FLOAT_EQ(mesh->uvs[0][2][0], 0.25f);
  EXPECT_FLOAT_EQ(mesh->edgeWeights[0], 1.0f);
  EXPECT_FLOAT_EQ(mesh->edgeWeights[1], 0.0f);

  // Three materials; the one without indices owns no face and no slot.
  ASSERT_EQ(r.model().materialCount, 3);
  EXPECT_STREQ(r.model().firstMaterial->name, "Mat_0");
  // The first mesh keeps its slots; the morph mesh takes the slot of the
  // faces that moved.
  ASSERT_EQ(mesh->materialCount, 2);
  ReadModelMaterial* body = r.model().firstMaterial;
  ReadModelMaterial* face = body->next->next;
  EXPECT_EQ(mesh->materials[0], body);
  EXPECT_EQ(mesh->materials[1], face);
  ASSERT_EQ(morph->materialCount, 1);
  EXPECT_EQ(morph->materials[0], face);
  EXPECT_FLOAT_EQ(body->diffuse.a, 1.0f);
  EXPECT_FLOAT_EQ(body->specular.r, 0.1f);
  EXPECT_FLOAT_EQ(body->specular.g, 0.2f);
  EXPECT_FLOAT_EQ(body->specular.b, 0.3f);
  EXPECT_FLOAT_EQ(body->specular.a, 0.0f);
  EXPECT_FLOAT_EQ(body->ambient.r, 0.4f);
  EXPECT_FLOAT_EQ(body->power, 5.0f);
  EXPECT_FLOAT_EQ(body->outlineWidth, 0.01f);
  EXPECT_FLOAT_EQ(body->outlineMinWidth, 1.1f);
  EXPECT_FLOAT_EQ(body->next->outlineWidth, 0.0f);
  // Toon 0xFF gives "toon0.bmp"; number 3 its field cut at "*"; the colour
  // texture is the part before "*".
  EXPECT_STREQ(body->toonDiffuseGradient->name, "toon0.bmp");
  EXPECT_EQ(body->toonDiffuseGradient->addressU, 3);
  EXPECT_STREQ(face->toonDiffuseGradient->name, "toon04.bmp");
  ExpectToonBlends(body);
  ASSERT_EQ(body->diffuseTextureCount, 1);
  EXPECT_STREQ(body->diffuseTextures[0]->name, "body.bmp");
  EXPECT_EQ(face->diffuseTextureCount, 0);

  // The morph mesh: the faces touching base vertices 4 and 5, with their
  // other corners; the first mesh keeps the rest.
  EXPECT_EQ(mesh->faceCount, 2);
  EXPECT_EQ(morph->faceCount, 2);
  ASSERT_EQ(morph->positionCount, 4);
  EXPECT_FLOAT_EQ(morph->positions[0].y, 6.0f);
  EXPECT_FLOAT_EQ(morph->positions[1].x, 1.0f);
  EXPECT_EQ(morph->faces[0].positionIndices[1], 2);  // old vertex 6
  EXPECT_FLOAT_EQ(r.Weight(morph, kCentre, 3), 1.0f);
  // The first mesh drops its entries on base vertices.
  EXPECT_FLOAT_EQ(r.Weight(mesh, kCentre, 4), -1.0f);
  EXPECT_FLOAT_EQ(r.Weight(mesh, kCentre, 6), 1.0f);

  // A shape at weight 1 moves exactly the written entries by their offsets.
  ReadModelShape* smile = r.Shape("smile");
  ASSERT_NE(smile, nullptr);
  EXPECT_EQ(smile->mesh, morph);
  ASSERT_EQ(smile->vertexCount, 1);
  EXPECT_EQ(smile->vertices[0].targetPosition, 0);
  EXPECT_FLOAT_EQ(smile->vertices[0].positionOffset.y, 1.0f);
  ReadModelShape* angry = r.Shape("angry");
  ASSERT_EQ(angry->vertexCount, 2);
  EXPECT_EQ(angry->vertices[0].targetPosition, 1);
  EXPECT_FLOAT_EQ(angry->vertices[0].positionOffset.z, -1.0f);
  EXPECT_FLOAT_EQ(angry->vertices[1].positionOffset.x, 0.5f);
  EXPECT_EQ(r.model().shapeCount, 2);
  // Physics mode 0 keeps no bodies in the model.
  EXPECT_EQ(r.model().rigidBodyCount, 0);
}

TEST_F(PmdTest, RunTimePhysicsKeepsBodiesAndJointsAsWritten) {
  ReadResult r(&ReadPmdModel, MmdModel::Character().Pmd(), 2);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.model().rigidBodyCount, 2);
  ReadModelRigidBody* centre = r.model().firstRigidBody;
  ReadModelRigidBody* head = centre->next;
  EXPECT_STREQ(centre->name, "centreBody");
  EXPECT_EQ(centre->frame, r.Frame(kCentre));  // bone 0xFFFF follows "センター"
  EXPECT_EQ(centre->flags, 1);
  EXPECT_EQ(head->frame, r.Frame("head"));
  EXPECT_EQ(head->flags, 0);
  EXPECT_EQ(centre->group, 1);
  EXPECT_EQ(centre->groupMask, 0xFFFEu);
  EXPECT_EQ(centre->shape, RigidBodyShape::kBox);
  EXPECT_EQ(head->shape, RigidBodyShape::kSphere);
  EXPECT_FLOAT_EQ(centre->size[2], 3.0f);
  EXPECT_FLOAT_EQ(centre->position.z, 1.5f);  // relative to the bone, as in the file
  EXPECT_FLOAT_EQ(centre->rotation[1], 0.2f);
  EXPECT_EQ(centre->mode, 1);
  ASSERT_EQ(r.model().jointCount, 1);
  ReadModelJoint* j = r.model().firstJoint;
  EXPECT_STREQ(j->name, "neck");
  EXPECT_EQ(j->bodies[0], 0);
  EXPECT_EQ(j->bodies[1], 1);
  EXPECT_FLOAT_EQ(j->values[20], 5.25f);
  EXPECT_FLOAT_EQ(j->values[21], 5.5f * 3.1415927f / 180.0f);
  EXPECT_FLOAT_EQ(j->values[23], 6.0f * 3.1415927f / 180.0f);
}

// The format's edge cases, each on a changed character.
TEST_F(PmdTest, EdgeCases) {
  const ChangedModelCase cases[] = {
      // clang-format off
      {"only the base skin: no morph mesh, physics still found",
       [](MmdModel* m) { m->morphs.resize(1); },
       [](ReadResult& r) {
         EXPECT_EQ(r.model().meshCount, 1);
         EXPECT_EQ(r.model().shapeCount, 0);
         EXPECT_EQ(r.model().rigidBodyCount, 2);
         EXPECT_STREQ(r.model().lastMaterial->toonDiffuseGradient->name, "toon04.bmp");
       }},
      {"no skins at all", [](MmdModel* m) { m->morphs.clear(); },
       [](ReadResult& r) { EXPECT_EQ(r.model().meshCount, 1); }},
      {"English names off", [](MmdModel* m) { m->english = false; },
       [](ReadResult& r) { EXPECT_EQ(r.model().rigidBodyCount, 2); }},
      {"ends after the bone display list: no toon names, no physics",
       [](MmdModel* m) { m->endAfterBoneDisplay = true; },
       [](ReadResult& r) {
         EXPECT_EQ(r.model().rigidBodyCount, 0);
         EXPECT_STREQ(r.model().lastMaterial->toonDiffuseGradient->name, "toon0.bmp");
       }},
      {"no rigid bodies", [](MmdModel* m) { m->bodies.clear(); m->joints.clear(); },
       [](ReadResult& r) { EXPECT_EQ(r.model().rigidBodyCount, 0); }},
      {"a body on no bone without a centre follows the first bone",
       [](MmdModel* m) { m->bones[1].name = "root"; },
       [](ReadResult& r) {
         EXPECT_EQ(r.model().firstRigidBody->frame, r.Frame(kKnee));
         EXPECT_EQ(r.model().firstRigidBody->flags, 0);
       }},
      {"a joint name that fills its field", [](MmdModel* m) { m->joints[0].name = std::string(20, 'j'); },
       [](ReadResult& r) { EXPECT_EQ(std::string(r.model().firstJoint->name), std::string(20, 'j')); }},
      {"a bone name that fills its field", [](MmdModel* m) { m->bones[5].name = std::string(20, 'h'); },
       [](ReadResult& r) { EXPECT_NE(r.Frame(std::string(20, 'h')), nullptr); }},
      // 16 bytes an entry: the 64 entries fill more than the 61 bytes that
      // follow them would at 17.
      {"a last morph of 64 entries in a file that ends after the bone display list",
       [](MmdModel* m) {
         m->endAfterBoneDisplay = true;
         m->morphs[2].offsets.clear();
         for (int i = 0; i < 64; ++i) m->morphs[2].offsets.push_back({i % 2, {0.0f, 0.0f, static_cast<float>(i)}});
       },
       [](ReadResult& r) {
         ReadModelShape* angry = r.Shape("angry");
         ASSERT_NE(angry, nullptr);
         ASSERT_EQ(angry->vertexCount, 64);
         EXPECT_FLOAT_EQ(angry->vertices[63].positionOffset.z, 63.0f);
       }},
  };
  for (const ChangedModelCase& c : cases) {
    SCOPED_TRACE(c.what);
    MmdModel m = MmdModel::Character();
    c.change(&m);
    ReadResult r(&ReadPmdModel, m.Pmd(), 2);
    ASSERT_TRUE(r.ok());
    c.check(r);
  }
}

// Writes a pattern over the stack below the caller's frame, where the reader
// called next keeps its name buffers: a byte of one that the reader leaves
// unwritten then holds the pattern, or what the load's earlier steps left
// there, instead of a zero from before.
[[gnu::noinline]] void DirtyTheStack() {
  volatile unsigned char dirt[64 * 1024];
  for (size_t i = 0; i < sizeof dirt; ++i) dirt[i] = 0xA5;
}

// Names that fill their fixed fields have no terminator in the file; each
// reads back as the whole field as written and no more.
TEST_F(PmdTest, NamesThatFillTheirFieldsReadBackWhole) {
  const std::string bone(20, 'h'), texture(20, 't'), morph(20, 'm'), toon(100, 'o');
  MmdModel m = MmdModel::Character();
  m.bones[5].name = bone;
  m.materials[0].texture = texture;
  m.morphs[1].name = morph;
  m.toonNames[3] = toon;
  const std::vector<unsigned char> data = m.Pmd();
  DirtyTheStack();
  ReadResult r(&ReadPmdModel, data);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.FrameNames(), (std::vector<std::string>{"Mesh", kCentre, "leg", kKnee, "ankle", "legIK", bone}));
  const ReadModelMaterial* body = r.model().firstMaterial;
  ASSERT_EQ(body->diffuseTextureCount, 1);
  EXPECT_EQ(std::string(body->diffuseTextures[0]->name), texture);
  EXPECT_EQ(std::string(r.model().lastMaterial->toonDiffuseGradient->name), toon);
  ASSERT_NE(r.model().firstShape, nullptr);
  EXPECT_EQ(std::string(r.model().firstShape->name), morph);
}

TEST_F(PmdTest, ARigidBodyCountOfFdfdfdfdMeansNoPhysics) {
  MmdModel m = MmdModel::Character();
  m.joints.clear();
  MmdModel bare = m;
  bare.bodies.clear();
  std::vector<unsigned char> data = bare.Pmd();
  Poke32(&data, data.size() - 8, 0xFDFDFDFDu);  // the body count, before the joint count
  ReadResult r(&ReadPmdModel, data, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.model().rigidBodyCount, 0);
}

TEST_F(PmdTest, OtherDataIsNotClaimed) {
  LogCapture log;
  EXPECT_EQ(LoadMmd(&LoadPmdModel, MmdModel::PmxCharacter().Pmx()), -1);
  EXPECT_EQ(LoadMmd(&LoadPmdModel, {'P', 'm'}), -1);
  EXPECT_EQ(log.text(), "");
  std::vector<unsigned char> data = MmdModel::Character().Pmd();
  Poke32(&data, 3, 0x40000000u);  // version 2.0
  EXPECT_EQ(LoadMmd(&LoadPmdModel, data), -1);
  EXPECT_NE(log.text().find("PMD Load Error : バージョン１．０以外は読み込めません"), std::string::npos);
}

// Damaged files: each is refused with a "PMD Load Error : " line.
TEST_F(PmdTest, DamagedFilesAreRefusedWithTheirLine) {
  const float nan = std::nanf("");
  const std::vector<RefusedChange> changes = {
      // clang-format off
      {"a vertex bone past the bones", [](MmdModel* m) { m->vertices[2].bones[1] = 6; }, "頂点のボーン の番号が範囲外です"},
      {"a face index past the vertices", [](MmdModel* m) { m->indices[4] = 8; }, "面の頂点 の番号が範囲外です"},
      {"material indices past the faces", [](MmdModel* m) { m->materials[1].indexCount = 3; }, "マテリアルの面 の番号が範囲外です"},
      {"a parent past the bones", [](MmdModel* m) { m->bones[5].parent = 9; }, "親ボーン の番号が範囲外です"},
      {"a parent loop", [](MmdModel* m) { m->bones[1].parent = 0; }, "ボーンの親子関係が循環しています"},
      {"an IK link past the bones", [](MmdModel* m) { m->iks[0].links[1] = 6; }, "ＩＫのボーン の番号が範囲外です"},
      {"a base skin vertex past the vertices", [](MmdModel* m) { m->morphs[0].offsets[1].index = 8; }, "表情の頂点 の番号が範囲外です"},
      {"a skin entry past the base skin", [](MmdModel* m) { m->morphs[2].offsets[0].index = 2; }, "表情の頂点 の番号が範囲外です"},
      {"a body bone past the bones", [](MmdModel* m) { m->bodies[1].bone = 6; }, "剛体のボーン の番号が範囲外です"},
      {"a joint body past the bodies", [](MmdModel* m) { m->joints[0].b = 2; }, "ジョイントの剛体 の番号が範囲外です"},
      {"a body shape of 3", [](MmdModel* m) { m->bodies[0].shape = 3; }, "剛体の形状( 3 )が不正です"},
      {"a toon number past the names", [](MmdModel* m) { m->materials[2].toon = 10; }, "トゥーンテクスチャ の番号が範囲外です"},
      {"a position that is not a number", [nan](MmdModel* m) { m->vertices[1].position[0] = nan; }, "数値が不正です"},
      {"an infinite joint spring", [](MmdModel* m) { m->joints[0].values[23] = INFINITY; }, "数値が不正です"},
      // A base skin alone is read by the check only: no morph goes back to it.
      {"a base skin x that is not a number",
       [nan](MmdModel* m) {
         m->morphs.resize(1);
         m->morphs[0].offsets[0].offset[0] = nan;
       },
       "数値が不正です"},
      {"a base skin z that is infinite",
       [](MmdModel* m) {
         m->morphs.resize(1);
         m->morphs[0].offsets[1].offset[2] = -INFINITY;
       },
       "数値が不正です"},
      {"a morph offset y that is not a number", [nan](MmdModel* m) { m->morphs[2].offsets[1].offset[1] = nan; },
       "数値が不正です"},
      // clang-format on
  };
  ExpectRefused(kPmdFormat, changes);
}

// A file cut anywhere before the bone display list is refused; cut after it,
// it loads with less. Nothing is read past the end (the sanitizer builds
// watch that).
TEST_F(PmdTest, EveryCutOfTheFileIsSafe) {
  const std::vector<unsigned char> whole = MmdModel::Character().Pmd();
  LogCapture log;
  int loaded = 0;
  for (size_t length = 0; length < whole.size(); ++length) {
    std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    ReadResult r(&ReadPmdModel, cut, 2);
    if (r.ok()) {
      ++loaded;
      EXPECT_EQ(r.model().rigidBodyCount, 0) << length;
    }
  }
  EXPECT_GT(loaded, 0);
  EXPECT_NE(log.text().find("PMD Load Error : ファイルのデータが途中で終わっています"), std::string::npos);
}

}  // namespace
}  // namespace zt::test
