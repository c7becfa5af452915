// The PMX importer against small files written field by field, in both text
// encodings and every index size: frames, summed weights of every deform
// type, materials and toon names, vertex morphs (the other kinds dropped),
// bodies relative to their bind-pose bones; bodies with and without joints
// in both formats; the format's edge cases; and damaged files, each refused
// with its line.
#include <cmath>
#include <functional>

#include "engine/model/model_core.h"
#include "platform/kernel/knobs.h"
#include "tests/model_import/mmd_test_util.h"

namespace zt::test {
namespace {

using PmxTest = ImportTest;

// The expectations that hold for the unchanged character however it was encoded. The caller must
// have checked r.ok() first. A failing ASSERT here leaves only this function, not the test that
// called it.
void CheckCharacter(ReadResult& r) {
  EXPECT_EQ(r.FrameNames(), (std::vector<std::string>{"Mesh", kCentre, "leg", kKnee, "ankle", "legIK", "head"}));
  EXPECT_EQ(r.Frame(kKnee)->parent, r.Frame("leg"));
  EXPECT_FLOAT_EQ(r.Frame(kKnee)->translation.y, -4.0f);
  ReadModelMesh *mesh = nullptr, *morph = nullptr;
  // The helper fills in both mesh pointers; without the fatal-failure check the lines below could
  // go on with null ones.
  ASSERT_NO_FATAL_FAILURE(ExpectCharacterWeights(r, &mesh, &morph));
  EXPECT_FLOAT_EQ(mesh->uvs[0][2][0], 0.25f);
  // Materials: the unnamed one is "Mat_1"; toons from a texture and shared.
  ASSERT_EQ(r.model().materialCount, 3);
  ReadModelMaterial* body = r.model().firstMaterial;
  EXPECT_STREQ(body->name, "body");
  EXPECT_STREQ(body->next->name, "Mat_1");
  EXPECT_STREQ(body->toonDiffuseGradient->name, "toon.bmp");
  EXPECT_STREQ(r.model().lastMaterial->toonDiffuseGradient->name, "toon01.bmp");
  EXPECT_EQ(body->next->toonDiffuseGradient, nullptr);  // toon -1: none
  ExpectToonBlends(body);
  ASSERT_EQ(body->diffuseTextureCount, 1);
  EXPECT_STREQ(body->diffuseTextures[0]->name, "body.bmp");
  // The PMD reader gives 1.1 for the same field, so the two formats cannot share this expectation.
  EXPECT_FLOAT_EQ(body->outlineMinWidth, 1.0f);
  EXPECT_FLOAT_EQ(body->outlineWidth, 0.01f);
  EXPECT_FLOAT_EQ(body->outlineColor.a, 0.75f);
  EXPECT_FLOAT_EQ(body->next->outlineWidth, 0.0f);
  // Vertex morphs only: the base vertices are those they move, in order of
  // first use (4, then 5), and each shape moves exactly its offsets.
  ASSERT_EQ(r.model().shapeCount, 2);
  ReadModelShape* smile = r.Shape("smile");
  ReadModelShape* angry = r.Shape("angry");
  ASSERT_TRUE(smile && angry);
  EXPECT_EQ(smile->mesh, morph);
  // Targets count in the morph mesh, not in the file: file vertex 4 is 0 and file vertex 5 is 1.
  EXPECT_EQ(smile->vertices[0].targetPosition, 0);
  EXPECT_FLOAT_EQ(smile->vertices[0].positionOffset.y, 1.0f);
  // The offsets stay in the order of the file: "angry" moves vertex 5 first and then vertex 4,
  // which gives targets 1 and 0.
  EXPECT_EQ(angry->vertices[0].targetPosition, 1);
  EXPECT_FLOAT_EQ(angry->vertices[0].positionOffset.z, -1.0f);
  EXPECT_EQ(angry->vertices[1].targetPosition, 0);
  EXPECT_FLOAT_EQ(morph->positions[1].x, 1.0f);
  EXPECT_FLOAT_EQ(morph->positions[1].y, 6.0f);
}

// Both encodings and every index size read the same character.
TEST_F(PmxTest, EveryEncodingAndIndexSizeReadsTheCharacter) {
  for (int encoding : {0, 1})
    for (int size : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << "encoding " << encoding << " index size " << size);
      MmdModel m = MmdModel::PmxCharacter();
      m.encoding = encoding;
      // The sizes of all index kinds change together, so mixed sizes are not covered by this loop.
      for (int& s : m.indexSizes) s = size;
      ReadResult r(&ReadPmxModel, m.Pmx());
      ASSERT_TRUE(r.ok());
      CheckCharacter(r);
    }
}

// One vertex for each deform type, and a second four-bone one with repeated and empty slots. The
// weights are sums of powers of two, so adding them loses nothing. Bone numbers are those of the
// file, where 2 is "leg", 3 "ankle" and 5 "head"; the depth-first frame list has another order.
TEST_F(PmxTest, DeformTypesSumTheirWeightsPerBone) {
  MmdModel m = MmdModel::PmxCharacter();
  MmdVertex& four = m.vertices[1];
  four.deformType = 2;
  // All four slots name the head: 0.125 + 0.25 + 0.5 + 0.125 must become one entry of 1.
  for (int k = 0; k < 4; ++k) four.bones[k] = 5;
  const float w[4] = {0.125f, 0.25f, 0.5f, 0.125f};
  std::copy(w, w + 4, four.weights);
  MmdVertex& spherical = m.vertices[2];
  // Only the first weight is set for this type; the second bone gets the rest, 1 - 0.25 = 0.75.
  spherical.deformType = 3;
  spherical.bones[0] = 2;
  spherical.bones[1] = 5;
  spherical.weights[0] = 0.25f;
  MmdVertex& one = m.vertices[6];
  // This type has one bone and no weight of its own, so the bone must get the full 1.
  one.deformType = 0;
  one.bones[0] = 3;
  MmdVertex& mixed = m.vertices[7];
  mixed.deformType = 2;
  // The leg fills two slots, 0.25 + 0.25 = 0.5. The last slot has no bone (-1) and weight 0, which
  // must be accepted and not refused as an index out of range.
  const int bones[4] = {2, 5, 2, -1};
  const float mixedWeights[4] = {0.25f, 0.5f, 0.25f, 0.0f};
  std::copy(bones, bones + 4, mixed.bones);
  std::copy(mixedWeights, mixedWeights + 4, mixed.weights);
  ReadResult r(&ReadPmxModel, m.Pmx());
  ASSERT_TRUE(r.ok());
  ReadModelMesh* mesh = r.Mesh(0);
  ReadModelMesh* morph = r.Mesh(1);
  EXPECT_FLOAT_EQ(r.Weight(mesh, "head", 1), 1.0f);  // one entry, the four summed
  EXPECT_FLOAT_EQ(r.Weight(mesh, "leg", 2), 0.25f);
  EXPECT_FLOAT_EQ(r.Weight(mesh, "head", 2), 0.75f);
  // Vertices 6 and 7 went to the morph mesh as its vertices 2 and 3.
  EXPECT_FLOAT_EQ(r.Weight(morph, "ankle", 2), 1.0f);
  EXPECT_FLOAT_EQ(r.Weight(morph, "leg", 3), 0.5f);
  EXPECT_FLOAT_EQ(r.Weight(morph, "head", 3), 0.5f);
}

TEST_F(PmxTest, AdditionalUvsAreEachVertexsOwn) {
  MmdModel m = MmdModel::PmxCharacter();
  m.extraUvs = 2;
  // Each vertex carries its own number in the last component of its second additional UV, so a
  // value read from the wrong vertex or component shows up.
  for (size_t i = 0; i < m.vertices.size(); ++i) m.vertices[i].extraUv[1][3] = static_cast<float>(i);
  ReadResult r(&ReadPmxModel, m.Pmx());
  ASSERT_TRUE(r.ok());
  ReadModelMesh* mesh = r.Mesh(0);
  // Set 0 is the ordinary UV, so additional UV 1 becomes set 2. It holds one entry for each of the
  // eight vertices.
  ASSERT_EQ(mesh->uvCounts[2], 8);
  const ReadModelFace& f = mesh->faces[1];  // vertices 1, 2, 3
  for (int c = 0; c < 3; ++c) {
    // The additional sets are indexed by vertex, just like the positions.
    EXPECT_EQ(f.uvIndices[2][c], f.positionIndices[c]);
    EXPECT_FLOAT_EQ(mesh->uvs[2][f.uvIndices[2][c]][3], static_cast<float>(f.positionIndices[c]));
  }
}

// The 2 is the physics mode that keeps bodies and joints in the model.
TEST_F(PmxTest, RunTimeBodiesSitRelativeToTheirBindPoseBones) {
  ReadResult r(&ReadPmxModel, MmdModel::PmxCharacter().Pmx(), 2);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.model().rigidBodyCount, 2);
  ReadModelRigidBody* centre = r.model().firstRigidBody;
  ReadModelRigidBody* head = centre->next;
  EXPECT_EQ(centre->frame, r.Frame(kCentre));
  // This body is written with no bone; it is tied to the centre bone and flagged for it.
  EXPECT_EQ(centre->flags, 1);
  // Written at (0.5, 1, 1.5) in model space; the centre is at (0, 10, 0),
  // the head at (0, 15, 0).
  EXPECT_FLOAT_EQ(centre->position.y, 1.0f - 10.0f);
  EXPECT_FLOAT_EQ(head->position.y, 1.0f - 15.0f);
  EXPECT_FLOAT_EQ(head->position.z, 1.5f);
  ASSERT_EQ(r.model().jointCount, 1);
  // This value is kept as written, while entry 22 below is turned from degrees into radians.
  EXPECT_FLOAT_EQ(r.model().firstJoint->values[18], 4.75f);
  EXPECT_FLOAT_EQ(r.model().firstJoint->values[22], 5.75f * 3.1415927f / 180.0f);
}

// Each case changes a fresh character, which must still load, and then checks what came of the
// change. Run-time physics is on, and since bodies follow the other sections, a reader that loses
// its place in a changed section is likely to fail on them.
TEST_F(PmxTest, EdgeCases) {
  const ChangedModelCase cases[] = {
      {"only group, bone, UV and material morphs: no morph mesh",
       [](MmdModel* m) {
         // The later morph goes first, because erasing number 0 moves the others down by one.
         m->morphs.erase(m->morphs.begin() + 2);
         m->morphs.erase(m->morphs.begin());
         // The group morph is now number 0. Its entry is pointed at morph 1, one of the four left,
         // so that the file stays valid.
         m->morphs[0].offsets[0].index = 1;
       },
       [](ReadResult& r) {
         EXPECT_EQ(r.model().meshCount, 1);
         EXPECT_EQ(r.model().shapeCount, 0);
         // clang-format off
       }},
      {"a bone without a Japanese name takes its English one", [](MmdModel* m) { m->bones[5].name = ""; },
       [](ReadResult& r) { EXPECT_NE(r.Frame("en"), nullptr); }},
      {"exactly 63 IK links",
       [](MmdModel* m) { m->bones[4].links.assign(63, MmdLink{2, 1}); },
       [](ReadResult& r) { EXPECT_NE(r.Frame("legIK"), nullptr); }},
      {"an index count that is no multiple of 3",
       [](MmdModel* m) {
         // A thirteenth index: twelve make the four faces and the last one is dropped.
         m->indices.push_back(1);
       },
       // clang-format on
       [](ReadResult& r) {
         EXPECT_EQ(r.Mesh(0)->faceCount + r.Mesh(1)->faceCount, 4);
         // The bodies come later in the file, so finding both shows that the bytes of the odd
         // index were passed over as well.
         EXPECT_EQ(r.model().rigidBodyCount, 2);
         // clang-format off
       }},
      {"a body on no bone without a centre follows the first bone",
       [](MmdModel* m) { m->bones[1].name = "root"; },
       // clang-format on
       [](ReadResult& r) { EXPECT_EQ(r.model().firstRigidBody->frame, r.Frame(kKnee)); }},
      {"an index count of 4 takes two faces",
       [](MmdModel* m) {
         // A count of 4 is rounded up to two faces, and the 6 below makes two more, which covers
         // the four faces of the file. Rounded down, the second face would fall to the last
         // material and fail the check on face 1.
         m->materials[0].indexCount = 4;
         m->materials[2].indexCount = 6;
       },
       [](ReadResult& r) {
         EXPECT_EQ(r.Mesh(0)->faces[1].materialIndex, 0);
         EXPECT_EQ(r.Mesh(1)->materials[0], r.model().lastMaterial);
         // clang-format off
       }},
      {"a long name is cut at a character boundary",
       [](MmdModel* m) { m->bones[5].name = std::string(300, 'n'); },
       // clang-format on
       [](ReadResult& r) { EXPECT_NE(r.Frame(std::string(127, 'n')), nullptr); }},
      {"a texture name of 511 bytes", [](MmdModel* m) { m->textures[0] = std::string(511, 't'); },
       [](ReadResult& r) { EXPECT_STREQ(r.model().firstTexture->next->name, std::string(511, 't').c_str()); }},
  };
  // The changes are made on the model before it is written, so each one is tested in both
  // encodings.
  for (const ChangedModelCase& c : cases)
    for (int encoding : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.what << ", encoding " << encoding);
      MmdModel m = MmdModel::PmxCharacter();
      m.encoding = encoding;
      c.change(&m);
      ReadResult r(&ReadPmxModel, m.Pmx(), 2);
      ASSERT_TRUE(r.ok());
      c.check(r);
    }
}

// Calls the text reader directly, since the cut depends on how many bytes a character takes in
// cp932, not on how many the file holds.
TEST_F(PmxTest, ANameCutKeepsWholeDoubleByteCharacters) {
  // 100 katakana in UTF-16 are 200 cp932 bytes: cut to 126, not 127, so that
  // no lead byte is left without its trail; a texture name is refused.
  std::vector<unsigned char> name;
  // The two bytes are one UTF-16 unit, low byte first.
  for (int i = 0; i < 100; ++i) {
    name.push_back(0xBB);
    name.push_back(0x30);
  }
  char out[kPmxNameBytes];
  // The text starts with its length in bytes, four bytes with the lowest first: 100 characters of
  // two bytes are 200.
  std::vector<unsigned char> text = {200, 0, 0, 0};
  text.insert(text.end(), name.begin(), name.end());
  ByteCursor in;
  in.data = text.data();
  in.size = text.size();
  // The 0 is the UTF-16 encoding, and true allows a name that is too long to be cut.
  ASSERT_EQ(ReadPmxText(&in, out, kPmxNameBytes, 0, true), 0);
  // 63 whole characters of two bytes each.
  EXPECT_EQ(std::strlen(out), 126u);
  // The cursor must pass the whole text even when the name was cut; otherwise the next field would
  // be read from the middle of this one.
  EXPECT_EQ(in.position, text.size());
  // Goes back to the start to read the same text again, this time with cutting forbidden.
  in.position = 0;
  EXPECT_EQ(ReadPmxText(&in, out, kPmxNameBytes, 0, false), -1);
}

// Both refusals return -1 and differ in the log: data of another format is turned down silently,
// while a PMX file of another version gets an error line. The log keeps growing, so it has to be
// checked for emptiness before the second load.
TEST_F(PmxTest, OtherDataAndVersionsAreRefused) {
  LogCapture log;
  EXPECT_EQ(LoadMmd(&LoadPmxModel, MmdModel::Character().Pmd()), -1);
  EXPECT_EQ(log.text(), "");
  std::vector<unsigned char> data = MmdModel::PmxCharacter().Pmx();
  // The version is a float right after the four bytes of the signature.
  Poke32(&data, 4, 0x40066666u);  // 2.1
  EXPECT_EQ(LoadMmd(&LoadPmxModel, data), -1);
  EXPECT_NE(log.text().find("PMX Load Error : バージョン２．０ではありません"), std::string::npos);
}

TEST_F(PmxTest, MoreThanEightGlobalsAreSkipped) {
  std::vector<unsigned char> data = MmdModel::PmxCharacter().Pmx();
  // Byte 8 follows the signature and the version and holds the number of globals. The eight known
  // ones fill bytes 9 to 16, so the two extra ones go in at 17. Were they not skipped by the
  // count, the text after them would start two bytes too early.
  data[8] = 10;
  data.insert(data.begin() + 17, {7, 7});
  ReadResult r(&ReadPmxModel, data);
  ASSERT_TRUE(r.ok());
  CheckCharacter(r);
}

TEST_F(PmxTest, DamagedFilesAreRefusedWithTheirLine) {
  // Each entry makes one change to a valid character, so the expected line can only come from that
  // change. Bone 6, vertex 8, morph 6, material 3 and body 2 are the first numbers past the end,
  // which catches a bound that is off by one. The 64 links and the 512-byte texture name are one
  // more than the 63 and 511 that EdgeCases accepts.
  const std::vector<RefusedChange> changes = {
      // clang-format off
      {"64 IK links", [](MmdModel* m) { m->bones[4].links.assign(64, MmdLink{2, 0}); }, "ＩＫリンクの数が対応数を超えています"},
      {"encoding 2", [](MmdModel* m) { m->encoding = 2; }, "文字コードの種類( 2 )に対応していません"},
      {"index size 3", [](MmdModel* m) { m->indexSizes[3] = 3; }, "インデックスのサイズ( 3 )が不正です"},
      {"deform type 4", [](MmdModel* m) { m->vertices[3].deformType = 4; }, "頂点のウエイトの種類( 4 )に対応していません"},
      {"morph type 9", [](MmdModel* m) { m->morphs[1].type = 9; }, "モーフの種類( 9 )に対応していません"},
      {"a vertex bone past the bones", [](MmdModel* m) { m->vertices[2].bones[1] = 6; }, "頂点のボーン の番号が範囲外です"},
      {"a face index past the vertices", [](MmdModel* m) { m->indices[4] = 8; }, "面の頂点 の番号が範囲外です"},
      {"material indices past the faces", [](MmdModel* m) { m->materials[1].indexCount = 3; }, "マテリアルの面 の番号が範囲外です"},
      {"a texture index past the textures", [](MmdModel* m) { m->materials[2].textureIndex = 2; }, "マテリアルのテクスチャ の番号が範囲外です"},
      {"a parent past the bones", [](MmdModel* m) { m->bones[5].parent = 9; }, "親ボーン の番号が範囲外です"},
      {"an append parent past the bones", [](MmdModel* m) { m->bones[5].appendParent = 6; }, "親ボーン の番号が範囲外です"},
      {"a parent loop", [](MmdModel* m) { m->bones[1].parent = 0; }, "ボーンの親子関係が循環しています"},
      {"an IK target past the bones", [](MmdModel* m) { m->bones[4].ikTarget = 6; }, "ＩＫのボーン の番号が範囲外です"},
      {"an IK link past the bones", [](MmdModel* m) { m->bones[4].links[0].bone = -1; }, "ＩＫのボーン の番号が範囲外です"},
      {"a morph offset past the vertices", [](MmdModel* m) { m->morphs[2].offsets[0].index = 8; }, "頂点モーフの頂点 の番号が範囲外です"},
      {"a group morph past the morphs", [](MmdModel* m) { m->morphs[1].offsets[0].index = 6; }, "グループモーフのモーフ の番号が範囲外です"},
      {"a bone morph past the bones", [](MmdModel* m) { m->morphs[3].offsets[0].index = 6; }, "ボーンモーフのボーン の番号が範囲外です"},
      {"a UV morph past the vertices", [](MmdModel* m) { m->morphs[4].offsets[0].index = 8; }, "UVモーフの頂点 の番号が範囲外です"},
      {"a material morph past the materials", [](MmdModel* m) { m->morphs[5].offsets[0].index = 3; }, "マテリアルモーフのマテリアル の番号が範囲外です"},
      {"a body bone past the bones", [](MmdModel* m) { m->bodies[1].bone = 6; }, "剛体のボーン の番号が範囲外です"},
      {"a joint body past the bodies", [](MmdModel* m) { m->joints[0].b = 2; }, "ジョイントの剛体 の番号が範囲外です"},
      {"a body shape of 3", [](MmdModel* m) { m->bodies[0].shape = 3; }, "剛体の形状( 3 )が不正です"},
      {"a texture name of 512 bytes", [](MmdModel* m) { m->textures[0] = std::string(512, 't'); }, "No.0 のテクスチャファイル名が長すぎます"},
      {"an infinite normal", [](MmdModel* m) { m->vertices[0].normal[1] = INFINITY; }, "数値が不正です"},
      // clang-format on
  };
  ExpectRefused(kPmxFormat, changes);
}

// Unlike a PMD file, a PMX file has no point before its end where it may stop, so no shortened
// length may load.
TEST_F(PmxTest, EveryCutOfTheFileIsRefused) {
  const std::vector<unsigned char> whole = MmdModel::PmxCharacter().Pmx();
  LogCapture log;
  // Steps of 3 keep the test short; the lengths still fall at varying places within the fields of
  // two and four bytes.
  for (size_t length = 0; length < whole.size(); length += 3) {
    // Each cut is a buffer of just that length, so a read past its end leaves the vector's
    // contents instead of finding the rest of the file.
    std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    ReadResult r(&ReadPmxModel, cut, 2);
    EXPECT_FALSE(r.ok()) << length;
  }
  // Looked for once after the loop, because a cut within the signature need not log this line.
  EXPECT_NE(log.text().find("PMX Load Error : ファイルのデータが途中で終わっています"), std::string::npos);
}

}  // namespace
}  // namespace zt::test
