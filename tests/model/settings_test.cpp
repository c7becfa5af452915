// Instance settings: what each setter stores, what it marks, and what it
// leaves alone when the value is the same bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/math/matrix.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_settings.h"
#include "engine/model/model_texture.h"
#include "tests/model/model_fixture.h"

using namespace zt;
using test::ModelSystemTest;

namespace {

// Compares whole words, so bits past the last number in use must be set as well. This matches a
// setter that fills the array instead of marking single frames.
bool AllMatrixBitsSet(const ModelRecord* m) {
  for (uint32_t i = 0; i < m->matrixChangeBytes / 4; ++i)
    if (m->matrixChangeBits[i] != 0xFFFFFFFFu) return false;
  return true;
}

// The cases run in order on one model, and each starts from the state the one before left. Moving
// a case changes what counts as the same value, most of all for the user matrix rows.
TEST_F(ModelSystemTest, TransformSetters) {
  int model = modeldesc::BuildModel(test::SmallTree());
  ModelRecord* m = GetModelRecord(model);
  struct Case {
    const char* name;
    int (*set)(int);
    // Whether the call should clear the valid byte and fill the change bits; the return value is 0
    // either way.
    bool changes;
  } cases[] = {
      // clang-format off
      {"same position", [](int h) { return MV1SetModelPosition(h, {0, 0, 0}); }, false},
      {"position -0.0 differs", [](int h) { return MV1SetModelPosition(h, {-0.0f, 0, 0}); }, true},
      {"same scale", [](int h) { return MV1SetModelScale(h, {1, 1, 1}); }, false},
      {"rotation 0 on a fresh model", [](int h) { return MV1SetModelRotation(h, 0, 0, 0); }, false},
      {"rotation", [](int h) { return MV1SetModelRotation(h, 0, 1, 0); }, true},
      {"identity without a user matrix", [](int h) { return MV1SetModelMatrix(h, kIdentityMatrix); }, false},
      {"user matrix", [](int h) { return MV1SetModelMatrix(h, MakeTranslationMatrix(1, 2, 3)); }, true},
      {"same user matrix", [](int h) { return MV1SetModelMatrix(h, MakeTranslationMatrix(1, 2, 3)); }, false},
      {"identity switches it off", [](int h) { return MV1SetModelMatrix(h, kIdentityMatrix); }, true},
      {"the kept matrix switches it on again", [](int h) { return MV1SetModelMatrix(h, MakeTranslationMatrix(1, 2, 3)); }, true},
      {"identity again", [](int h) { return MV1SetModelMatrix(h, kIdentityMatrix); }, true},
      // clang-format on
  };
  for (const Case& c : cases) {
    // Brings the model back to a settled state first. Without it, the marks of an earlier case
    // would still stand and a setter that marks nothing could not be told apart.
    MV1RefreshModelMatrices(m);
    ASSERT_TRUE(m->matricesValid);
    EXPECT_EQ(c.set(model), 0) << c.name;
    EXPECT_EQ(!m->matricesValid, c.changes) << c.name;
    EXPECT_EQ(AllMatrixBitsSet(m), c.changes) << c.name;
  }
  EXPECT_EQ(m->userMatrixOn, 0);
  // Element [1][3] is the y translation, 2, of the last matrix that was not the identity.
  EXPECT_EQ(m->userMatrix.m[1][3], 2.0f);  // kept when switched off

  // Marking an array already all set only clears the valid byte.
  MV1SetModelPosition(model, {1, 0, 0});
  // Set by hand without a refresh, so the valid byte is on while the change bits are still full
  // from the call above.
  m->matricesValid = 1;
  EXPECT_EQ(MV1SetModelPosition(model, {2, 0, 0}), 0);
  EXPECT_FALSE(m->matricesValid);
  EXPECT_TRUE(AllMatrixBitsSet(m));

  // A matrix whose fourth column is not (0, 0, 0, 1) keeps its first three.
  Matrix4x4 projective = MakeTranslationMatrix(4, 5, 6);
  // Element 3 is row 0, column 3. The translation lies in row 3 of this row-vector form, so 4, 5
  // and 6 are untouched and end up in the fourth column of the 4x3 form.
  projective.m[3] = 0.5f;
  MV1SetModelMatrix(model, projective);
  EXPECT_EQ(m->userMatrix.m[0][3], 4.0f);
  MV1RefreshModelMatrices(m);
  EXPECT_EQ(m->rootMatrix.m[2][3], 6.0f);

  // The position stays readable while a user matrix is on.
  EXPECT_EQ(MV1GetModelPosition(model).x, 2.0f);
  EXPECT_EQ(MV1GetModelScale(model).y, 1.0f);
  MV1ReleaseModel(model);
  // The handle is stale from here on. Getters answer with zeros, even for the scale that was 1,
  // and setters with -1.
  Vector3 gone = MV1GetModelPosition(model);
  EXPECT_TRUE(gone.x == 0 && gone.y == 0 && gone.z == 0);
  gone = MV1GetModelScale(model);
  EXPECT_TRUE(gone.x == 0 && gone.y == 0 && gone.z == 0);
  EXPECT_EQ(MV1SetModelPosition(model, {1, 1, 1}), -1);
  EXPECT_EQ(MV1SetModelScale(model, {1, 1, 1}), -1);
  EXPECT_EQ(MV1SetModelRotation(model, 0, 1, 0), -1);
  EXPECT_EQ(MV1SetModelMatrix(model, kIdentityMatrix), -1);
}

TEST_F(ModelSystemTest, EmissiveScaleRule) {
  int model = modeldesc::BuildModel(test::SmallTree());
  ModelRecord* m = GetModelRecord(model);
  ModelColorScale& s = m->frames[1].colorScale;
  // Clears the marks left from building the model, so the bits checked later come from the setter
  // calls.
  std::memset(m->drawChangeBits, 0, m->drawChangeBytes);
  struct Case {
    const char* name;
    FloatColor value;
    // False puts a diffuse scale of 0.5 in place, to show that the active flag looks at more than
    // the emissive value being set.
    bool otherScalesWhite;
    int active;
  } cases[] = {
      {"-0.0 is not 1.0", {-0.0f, 1, 1, 1}, true, 1},
      {"back to white", {1, 1, 1, 1}, true, 0},
      {"0.999999", {1, 0.999999f, 1, 1}, true, 1},
      {"white with a diffuse scale set stays active", {1, 1, 1, 1}, false, 1},
  };
  for (const Case& c : cases) {
    // Written straight into the record, so the flag is worked out again only in the emissive
    // setter that follows. In the last case the emissive goes from 0.999999 to 1, which is a
    // change, yet diffuse keeps the flag at 1.
    s.diffuse = c.otherScalesWhite ? FloatColor{1, 1, 1, 1} : FloatColor{0.5f, 0.5f, 0.5f, 1};
    EXPECT_EQ(MV1SetFrameEmissiveScale(model, 1, c.value.r, c.value.g, c.value.b, c.value.a), 0) << c.name;
    EXPECT_EQ(s.scaleActive, c.active) << c.name;
  }
  // The frame and its subtree (hand) are marked, the leg is not.
  auto drawBit = [m](int frame) {
    // A change reference points at the shared word, and its info holds the mask of the frame's own
    // bit in that word.
    const MV1ChangeRef& r = m->frames[frame].drawChange;
    return (*r.word & r.info->ownBit) != 0;
  };
  EXPECT_TRUE(drawBit(1));
  EXPECT_TRUE(drawBit(2));
  EXPECT_FALSE(drawBit(3));
  EXPECT_FALSE(drawBit(0));

  // The same value again: no change, nothing marked.
  std::memset(m->drawChangeBits, 0, m->drawChangeBytes);
  // The last case left this frame at 1, 1, 1, 1, so the call succeeds without marking.
  EXPECT_EQ(MV1SetFrameEmissiveScale(model, 1, 1, 1, 1, 1), 0);
  EXPECT_FALSE(drawBit(1));

  // Model-wide: the whole draw array, and only on a change.
  EXPECT_EQ(MV1SetModelEmissiveScale(model, 1, 1, 1, 1), 0);
  EXPECT_EQ(m->drawChangeBits[0], 0u);
  EXPECT_EQ(MV1SetModelEmissiveScale(model, 0.5f, 0.5f, 0.5f, 1), 0);
  EXPECT_EQ(m->colorScale.scaleActive, 1);
  for (uint32_t i = 0; i < m->drawChangeBytes / 4; ++i) EXPECT_EQ(m->drawChangeBits[i], 0xFFFFFFFFu);
  // The tree has frames 0 to 3, so 4 is the first index out of range.
  EXPECT_EQ(MV1SetFrameEmissiveScale(model, 4, 1, 1, 1, 1), -1);
}

TEST_F(ModelSystemTest, FrameVisibilityOpacityAndMaterials) {
  int model = modeldesc::BuildModel(test::SmallTree());
  ModelRecord* m = GetModelRecord(model);
  std::memset(m->drawChangeBits, 0, m->drawChangeBytes);
  EXPECT_EQ(MV1GetFrameCount(model), 4);
  EXPECT_EQ(MV1ShowFrame(model, 3, 1), 0);  // already visible
  EXPECT_EQ(m->drawChangeBits[0], 0u);
  EXPECT_EQ(MV1ShowFrame(model, 3, 0), 0);
  EXPECT_EQ(m->frames[3].colorScale.visible, 0);
  // Hiding marks the frame's own draw bit, where the call before it, with the value already in
  // place, left the word at 0.
  EXPECT_NE(*m->frames[3].drawChange.word & m->frames[3].drawChange.info->ownBit, 0u);
  EXPECT_EQ(MV1ShowFrame(model, 4, 0), -1);
  EXPECT_EQ(MV1ShowFrame(model, -1, 0), -1);

  EXPECT_EQ(MV1SetFrameOpacity(model, 0, 0.5f), 0);
  EXPECT_EQ(m->frames[0].colorScale.opacity, 0.5f);
  // Opacity is kept apart from the color scales: 0.5 does not switch the scale flag on.
  EXPECT_EQ(m->frames[0].colorScale.scaleActive, 0);
  EXPECT_EQ(MV1SetFrameOpacity(model, 0, 0.5f), 0);

  // A material change reaches every mesh using it and forgets its pass.
  std::memset(m->drawChangeBits, 0, m->drawChangeBytes);
  // Set by hand, so that the clearing done by the material setter can be seen.
  for (int i = 0; i < m->base->meshCount; ++i) m->meshes[i].semiTransparencyKnown = 1;
  EXPECT_EQ(MV1SetMaterialEmissive(model, 0, 1, 0, 0, 1), 0);
  for (int i = 0; i < m->base->meshCount; ++i) {
    EXPECT_EQ(m->meshes[i].semiTransparencyKnown, 0);
    EXPECT_NE(*m->meshes[i].drawChange.word & m->meshes[i].drawChange.info->ownBit, 0u);
  }
  EXPECT_EQ(MV1SetMaterialEmissive(model, 1, 1, 0, 0, 1), -1);

  EXPECT_EQ(MV1ReplaceTextureGraph(model, 0, 0x04000005, 1), 0);
  EXPECT_EQ(m->textures[0].useGraph, 1);
  EXPECT_EQ(m->textures[0].graph, 0x04000005);
  // kModelOwnTexture undoes the replacement: both the flag and the stored graph return to 0.
  EXPECT_EQ(MV1ReplaceTextureGraph(model, 0, kModelOwnTexture, 0), 0);
  EXPECT_EQ(m->textures[0].useGraph, 0);
  EXPECT_EQ(m->textures[0].graph, 0);
  EXPECT_EQ(MV1ReplaceTextureGraph(model, 1, kModelOwnTexture, 0), -1);

  // The texture takes the size of the graph it is given; a graph that is not
  // valid leaves the size as it was.
  static const ModelGraphHooks kSizes = {.getGraphSize = [](int graph, int* w, int* h) {
    // The fake knows the size of a single graph and fails for others, which gives the test both
    // outcomes.
    if (graph != 0x04000007) return -1;
    *w = 48;
    *h = 24;
    return 0;
  }};
  SetModelGraphHooks(&kSizes);
  // A size of 5 differs from both hook results, so a size left alone can be told from one that was
  // written.
  m->textures[0].width = m->textures[0].height = 5;
  // A failed size query does not fail the call: the graph is stored and only the size stays.
  EXPECT_EQ(MV1ReplaceTextureGraph(model, 0, 0x04000009, 0), 0);
  EXPECT_EQ(m->textures[0].width, 5);
  EXPECT_EQ(m->textures[0].graph, 0x04000009);
  EXPECT_EQ(MV1ReplaceTextureGraph(model, 0, 0x04000007, 0), 0);
  EXPECT_EQ(m->textures[0].width, 48);
  EXPECT_EQ(m->textures[0].height, 24);
  // The hooks outlive this test, so they are taken out again before another one runs.
  SetModelGraphHooks(nullptr);
}

}  // namespace
