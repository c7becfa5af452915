// The intermediate model's builder operations: string accounting, frame
// placement in depth-first order, face storage, texture reuse and path
// resolution, and the records' defaults.
#include <unistd.h>

#include <fstream>

#include "engine/model_import/read_model.h"
#include "tests/model_import/import_fixture.h"

namespace zt::test {
namespace {

// Checks the operations that build the intermediate model: how they link records into lists, count
// them, store strings and faces, and reuse textures. Each test starts with an empty model, adds
// records through the builder functions and follows the links and counters they leave. The records
// belong to the model, so tests free none of them and must not use them after the tear-down.
class ReadModelTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    InitReadModel(&model_);
  }
  // Runs in the reverse order of the set-up, so the model is released while the base fixture is
  // still in place.
  void TearDown() override {
    TermReadModel(&model_);
    ImportTest::TearDown();
  }
  ReadModel model_;
};

TEST_F(ReadModelTest, StringBytesRoundEachCopyUpToFourBytes) {
  EXPECT_STREQ(AddReadModelString(&model_, "abc"), "abc");
  AddReadModelString(&model_, "abcd");
  // The terminating zero counts: "abc" takes 4 bytes, and "abcd" takes 5, rounded up to 8.
  EXPECT_EQ(model_.stringBytes, 12u);
}

TEST_F(ReadModelTest, FramesStayInDepthFirstOrder) {
  ReadModelFrame* p = AddReadModelFrame(&model_, "P", nullptr);
  ReadModelFrame* q = AddReadModelFrame(&model_, "Q", p);
  ReadModelFrame* r = AddReadModelFrame(&model_, "R", nullptr);
  // S comes last but belongs under P, so it goes in after Q and before R, and R's index moves from
  // 2 to 3.
  ReadModelFrame* s = AddReadModelFrame(&model_, "S", p);
  ReadModelFrame* order[] = {p, q, s, r};
  int i = 0;
  for (ReadModelFrame* f = model_.firstFrame; f; f = f->next, ++i) {
    // Stops the walk before it reads past the four expected entries if the list is too long or
    // loops.
    ASSERT_LT(i, 4);
    EXPECT_EQ(f, order[i]) << i;
    EXPECT_EQ(f->index, i);
  }
  EXPECT_EQ(model_.frameCount, 4);
  EXPECT_EQ(p->lastChild, s);
  EXPECT_EQ(q->nextSibling, s);
  EXPECT_EQ(s->previousSibling, q);
  EXPECT_EQ(model_.lastFrame, r);
  // Defaults of a new frame.
  EXPECT_EQ(s->visible, 1);
  EXPECT_FLOAT_EQ(s->scale.y, 1.0f);
  EXPECT_FLOAT_EQ(s->quaternion.w, 1.0f);
  EXPECT_FLOAT_EQ(s->localMatrix.m[15], 1.0f);
  EXPECT_FLOAT_EQ(s->smoothingAngle, 1.5207964f);
}

TEST_F(ReadModelTest, FaceStorageGrowsOnlyWhenAskedForMore) {
  ReadModelMesh* mesh = AddReadModelMesh(&model_, nullptr);
  ASSERT_EQ(SetupReadModelMeshFaces(&model_, mesh, 4, 4), 0);
  for (int f = 0; f < 4; ++f) {
    mesh->faces[f].cornerCount = 4;
    mesh->faces[f].materialIndex = f;
    for (int c = 0; c < 4; ++c) {
      mesh->faces[f].positionIndices[c] = 10 * f + c;
      // A later UV set is filled as well as the positions, so a copy that moves only the first
      // index array is noticed.
      mesh->faces[f].uvIndices[7][c] = 100 + 10 * f + c;
    }
  }
  ReadModelFace* before = mesh->faces;
  // Both numbers are smaller than before, so the storage and the face count of 4 stay; a request
  // never shrinks them.
  ASSERT_EQ(SetupReadModelMeshFaces(&model_, mesh, 2, 3), 0);
  EXPECT_EQ(mesh->faces, before);
  EXPECT_EQ(mesh->faceCount, 4);
  // More corners per face change the spacing of the index arrays, so old corners must be moved
  // face by face. Faces are reached through the mesh again, as the earlier pointer may no longer
  // hold.
  ASSERT_EQ(SetupReadModelMeshFaces(&model_, mesh, 4, 6), 0);
  EXPECT_EQ(mesh->cornersPerFace, 6);
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(mesh->faces[f].materialIndex, f);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(mesh->faces[f].positionIndices[c], 10 * f + c);
      EXPECT_EQ(mesh->faces[f].uvIndices[7][c], 100 + 10 * f + c);
    }
  }
}

TEST_F(ReadModelTest, TexturesAreReusedByTheirResolvedPaths) {
  ReadModelTexture* a = AddReadModelTexture(&model_, "a", "dir\\tex.png", nullptr, 0, 0.1f, 1, 0, 1);
  ReadModelTexture* b = AddReadModelTexture(&model_, "b", "dir\\tex.png", nullptr, 0, 0.1f, 1, 0, 1);
  // A different alpha file makes a new texture, and so does one different number for d, while a
  // different name alone does not: a, c and d make three.
  ReadModelTexture* c = AddReadModelTexture(&model_, "c", "dir\\tex.png", "dir\\tex_a.png", 0, 0.1f, 1, 0, 1);
  ReadModelTexture* d = AddReadModelTexture(&model_, "d", "dir\\tex.png", nullptr, 0, 0.1f, 0, 0, 1);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a, d);
  EXPECT_EQ(model_.textureCount, 3);
  // A file found nowhere keeps the relative path.
  EXPECT_STREQ(a->colorFile, "dir\\tex.png");
  EXPECT_EQ(a->addressU, 1);
  EXPECT_EQ(a->filter, 2);
  EXPECT_EQ(a->switchB, 1);
}

TEST_F(ReadModelTest, ATextureFoundOnlyByItsBareNameTakesIt) {
  TempDir dir;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  { std::ofstream("bare.png") << "x"; }
  // The folder "missing" does not exist, so only the bare file name can match in the current
  // folder.
  ReadModelTexture* t = AddReadModelTexture(&model_, "t", "missing\\bare.png", nullptr, 0, 0.1f, 1, 0, 1);
  // The current folder belongs to the whole process, so it is restored before the result is
  // checked: a failed assertion returns at once and would leave later tests in the temporary
  // folder.
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->colorFile, "bare.png");
}

TEST_F(ReadModelTest, RecordsStartWithTheirDefaults) {
  ReadModelMaterial* m = AddReadModelMaterial(&model_, "m");
  // With a second material present, looking up index 0 must find the first one and not just the
  // latest.
  AddReadModelMaterial(&model_, "n");
  EXPECT_EQ(GetReadModelMaterial(&model_, 0), m);
  EXPECT_FLOAT_EQ(m->diffuse.a, 1.0f);
  EXPECT_EQ(m->toonDiffuseGradientNumber, -1);
  EXPECT_EQ(m->toonSpecularGradientNumber, -1);
  EXPECT_EQ(m->blendMode, 1);
  EXPECT_EQ(m->blendParam, 255);
  ReadModelAnimSet* set = AddReadModelAnimSet(&model_, "walk");
  ReadModelAnim* anim = AddReadModelAnim(&model_, set);
  ReadModelKeySet* keys = AddReadModelKeySet(&model_, anim);
  EXPECT_EQ(keys->timeForm, ReadKeyTimeForm::kPerKey);
  EXPECT_EQ(anim->keySetCount, 1);
  EXPECT_EQ(set->animCount, 1);
}

TEST_F(ReadModelTest, RemovedMeshesLeaveBothLists) {
  ReadModelFrame* f = AddReadModelFrame(&model_, "f", nullptr);
  ReadModelMesh* a = AddReadModelMesh(&model_, f);
  ReadModelMesh* b = AddReadModelMesh(&model_, f);
  ReadModelMesh* c = AddReadModelMesh(&model_, f);
  // Removing the middle mesh means both neighbours must be joined, in the model's list and in the
  // frame's.
  RemoveReadModelMesh(&model_, f, b);
  EXPECT_EQ(model_.meshCount, 2);
  EXPECT_EQ(f->meshCount, 2);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(a->nextInFrame, c);
  EXPECT_EQ(c->previousInFrame, a);
  // An index can therefore reach the mesh count, here 2 with two meshes left, and is no position
  // in the list after a removal.
  EXPECT_EQ(c->index, 2) << "no index is renumbered";
}

}  // namespace
}  // namespace zt::test
