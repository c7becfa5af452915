// The MQO importer on hand-written files: the header, materials, objects,
// faces, hierarchy, visibility, mirrors, colours, and every broken input it
// must refuse with its log line and no handle left behind.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/base/numbers.h"
#include "engine/model/model_api.h"
#include "engine/model/model_core.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_system.h"
#include "engine/model_import/mqo_reader.h"
#include "platform/kernel/knobs.h"
#include "tests/model_import/import_fixture.h"

namespace zt::test {
namespace {

using MqoTest = ImportTest;

// A unit square in the x-y plane as one quadrangle, with UVs.
std::string Square(const std::string& name, const std::string& extra = "", const std::string& face = "M(0)") {
  // Square writes "depth 0" itself unless extra begins with its own depth line, so the object has
  // just one. "\tdepth 1\r\n" is taken as it stands, while "\tvisible 15\r\n" gets "\tdepth 0\r\n"
  // put in front. Only the start of extra is tested, so a depth line further on would come second.
  const std::string depth = extra.rfind("\tdepth", 0) == 0 ? "" : "\tdepth 0\r\n";
  // The default face "M(0)" needs a Material chunk with at least one entry before the object.
  // Tests without such a chunk pass an empty face, since a material number past the count makes
  // the load fail. The one quadrangle loads as two triangles.
  return "Object \"" + name + "\" {\r\n" + depth + extra +
         "\tvertex 4 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n\t\t0 1 0\r\n\t}\r\n"
         "\tface 1 {\r\n\t\t4 V(0 1 2 3) " +
         face + " UV(0 0 1 0 1 1 0 1)\r\n\t}\r\n}\r\n";
}

// The count is fixed at 1, so line must hold the fields of a single material. That material is
// number 0, the one Square names by default.
std::string OneMaterial(const std::string& line = "col(1 1 1 1) dif(0.8)") {
  return "Material 1 {\r\n\t\"mat\" " + line + "\r\n}\r\n";
}

TEST_F(MqoTest, HeaderIsComparedAndTheSecondLineIsNot) {
  LogCapture log;
  // The second line holds a version that the other tests do not use. The load must still succeed,
  // so only the first line decides whether the format is recognised.
  int base = LoadMqoText("Metasequoia Document\r\nFormat Text Ver 9.9\r\n" + Square("a", "", "") + "Eof\r\n");
  ASSERT_GE(base, 0) << log.text();
  MV1DeleteModelBaseHandle(base);
  log.Clear();
  // The wording of the first line is right here, but it ends in LF instead of CRLF, and that is
  // enough to fail the comparison. The log was cleared just before, so the search below covers
  // this refusal and the next one.
  EXPECT_EQ(LoadMqoText("Metasequoia Document\nFormat Text Ver 1.0\n" + Square("a", "", "")), -1);
  EXPECT_EQ(LoadMqoText("not a model at all"), -1);
  EXPECT_EQ(log.text().find("MQO"), std::string::npos) << "another format is refused without a message";
}

TEST_F(MqoTest, WithoutMaterialChunkEveryFaceUsesNoMaterial) {
  int base = LoadMqoText(MqoHeader() + Square("a", "", "") + "Eof\r\n");
  ASSERT_GE(base, 0);
  ModelBaseRecord* b = GetModelBaseRecord(base);
  // The single material is the one the reader adds itself. The face has no "M", so its mesh must
  // point at this entry and not at null.
  ASSERT_EQ(b->materialCount, 1);
  EXPECT_STREQ(b->materials[0].name, "NoMaterial");
  EXPECT_FLOAT_EQ(b->materials[0].diffuse.a, 1.0f);
  ASSERT_EQ(b->meshCount, 1);
  EXPECT_EQ(b->meshes[0].material, &b->materials[0]);
  EXPECT_EQ(b->totalTriangles, 2);
  MV1DeleteModelBaseHandle(base);
}

// One material line with the diffuse colour and the power it must give. The line is also the trace
// text, so a failure shows which fields were read.
struct MaterialCase {
  const char* line;
  FloatColor diffuse;
  float power;
};

TEST_F(MqoTest, MaterialLinesUseTheColourReadSoFar) {
  // "dif" multiplies the colour known when it is reached: 0.5 * 0.8 = 0.4 in the first case. In
  // the second it comes before "col" and still finds white, giving 0.8, and the later "col"
  // supplies only the alpha of 0.5. Alpha is not scaled by "dif". "power(5.0)" must come out as
  // 20, and a line without it gives 0. The last case puts fields around "col" and "dif" that must
  // not disturb them, one with a digit in its name.
  const MaterialCase cases[] = {
      {"col(0.5 0.5 0.5 1.0) dif(0.8)", {0.4f, 0.4f, 0.4f, 1.0f}, 0.0f},
      {"dif(0.8) col(0.5 0.5 0.5 0.5)", {0.8f, 0.8f, 0.8f, 0.5f}, 0.0f},
      {"col(1 1 1 1) dif(1) power(5.0)", {1, 1, 1, 1}, 20.0f},
      {"shader(3) vcol(1) col(1 0 0 1) dif(1) zoom2(1)", {1, 0, 0, 1}, 0.0f},
  };
  for (const MaterialCase& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    int base = LoadMqoText(MqoHeader() + OneMaterial(c.line) + Square("a") + "Eof\r\n");
    ASSERT_GE(base, 0) << log.text();
    const ModelBaseMaterial& m = GetModelBaseRecord(base)->materials[0];
    EXPECT_NEAR(m.diffuse.r, c.diffuse.r, 1e-6);
    EXPECT_NEAR(m.diffuse.g, c.diffuse.g, 1e-6);
    EXPECT_NEAR(m.diffuse.b, c.diffuse.b, 1e-6);
    EXPECT_NEAR(m.diffuse.a, c.diffuse.a, 1e-6);
    EXPECT_FLOAT_EQ(m.power, c.power);
    MV1DeleteModelBaseHandle(base);
  }
}

TEST_F(MqoTest, AmbientEmissiveAndSpecularFollowTheirFields) {
  // The three colour channels differ, so the test can tell a plain factor from one multiplied by
  // the colour. Ambient red stays 0.3 although the colour's red is 0.5, and its alpha is 0.
  // Emissive is scaled per channel: 0.5 * 0.5 = 0.25, 1 * 0.5 = 0.5 and 0.25 * 0.5 = 0.125.
  int base = LoadMqoText(MqoHeader() + OneMaterial("col(0.5 1 0.25 1) dif(1) amb(0.3) emi(0.5) spc(0.2)") +
                         Square("a") + "Eof\r\n");
  ASSERT_GE(base, 0);
  // The reference points into the base's own record, so it must not be used once the base handle
  // is deleted below.
  const ModelBaseMaterial& m = GetModelBaseRecord(base)->materials[0];
  EXPECT_FLOAT_EQ(m.ambient.r, 0.3f);
  EXPECT_FLOAT_EQ(m.ambient.a, 0.0f);
  EXPECT_FLOAT_EQ(m.emissive.r, 0.25f);
  EXPECT_FLOAT_EQ(m.emissive.g, 0.5f);
  EXPECT_FLOAT_EQ(m.emissive.b, 0.125f);
  EXPECT_FLOAT_EQ(m.specular.g, 0.2f);
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoTest, VertexOfARootObjectHasItsZNegated) {
  // The last z is 10 and not 9 on purpose: (1 2 3), (4 5 6) and (7 8 9) lie on one line and would
  // make a triangle without area. The object has no transform of its own, so the sign of z is the
  // only change to expect.
  std::string text = MqoHeader() +
                     "Object \"a\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n\t\t1 2 3\r\n\t\t4 5 6\r\n\t\t7 8 10\r\n\t}\r\n"
                     "\tface 1 {\r\n\t\t3 V(0 1 2)\r\n\t}\r\n}\r\nEof\r\n";
  int base = LoadMqoText(text);
  ASSERT_GE(base, 0);
  const ModelBaseFrame& f = GetModelBaseRecord(base)->frames[0];
  ASSERT_EQ(f.positionCount, 3);
  Vector3 p = FramePosition(f, 0);
  EXPECT_FLOAT_EQ(p.x, 1.0f);
  EXPECT_FLOAT_EQ(p.y, 2.0f);
  EXPECT_FLOAT_EQ(p.z, -3.0f);
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoTest, DepthBuildsTheHierarchyAndObjectsKeepTheirOrder) {
  // An object's parent is the latest earlier object one level up. "second" at depth 1 follows
  // "grand" at depth 2, so the reader has to climb back to "root" and link "second" after "child"
  // as its sibling. "other" at depth 0 starts a new tree, which gives two top frames.
  std::string text = MqoHeader() + Square("root", "\tdepth 0\r\n", "") + Square("child", "\tdepth 1\r\n", "") +
                     Square("grand", "\tdepth 2\r\n", "") + Square("second", "\tdepth 1\r\n", "") +
                     Square("other", "\tdepth 0\r\n", "") + "Eof\r\n";
  int base = LoadMqoText(text);
  ASSERT_GE(base, 0);
  ModelBaseRecord* b = GetModelBaseRecord(base);
  ASSERT_EQ(b->frameCount, 5);
  const char* names[] = {"root", "child", "grand", "second", "other"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(b->frames[i].name, names[i]);
  EXPECT_EQ(b->frames[1].parent, &b->frames[0]);
  EXPECT_EQ(b->frames[2].parent, &b->frames[1]);
  EXPECT_EQ(b->frames[3].parent, &b->frames[0]);
  EXPECT_EQ(b->frames[3].previousSibling, &b->frames[1]);
  EXPECT_EQ(b->frames[4].parent, nullptr);
  EXPECT_EQ(b->topFrameCount, 2);
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoTest, VisibleFifteenShowsAFrameAndZeroHidesIt) {
  int base = LoadMqoText(MqoHeader() + Square("shown", "\tvisible 15\r\n", "") +
                         Square("hidden", "\tvisible 0\r\n", "") + "Eof\r\n");
  ASSERT_GE(base, 0);
  ModelBaseRecord* b = GetModelBaseRecord(base);
  // The lowest bit of the frame's flags is the visible bit. The other bits are masked out, so the
  // test does not depend on them.
  EXPECT_EQ(b->frames[0].flags & 1u, 1u);
  EXPECT_EQ(b->frames[1].flags & 1u, 0u);
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoTest, FacesOfTwoAndFiveCornersAreDropped) {
  // The triangle stands last, after a face of two corners and one of five with ten UV numbers. It
  // can be read only if the reader goes through each dropped line to its end. One triangle in
  // total shows that the pentagon was not split into triangles.
  std::string text =
      MqoHeader() +
      "Object \"a\" {\r\n\tdepth 0\r\n\tvertex 5 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n\t\t0 1 0\r\n\t\t0 2 "
      "0\r\n\t}\r\n\tface 3 {\r\n\t\t2 V(0 1)\r\n\t\t5 V(0 1 2 3 4) UV(0 0 0 0 0 0 0 0 0 0)\r\n"
      "\t\t3 V(0 1 2)\r\n\t}\r\n}\r\nEof\r\n";
  int base = LoadMqoText(text);
  ASSERT_GE(base, 0);
  EXPECT_EQ(GetModelBaseRecord(base)->totalTriangles, 1);
  MV1DeleteModelBaseHandle(base);
}

// A face that is dropped has read its whole line first: its material counts
// as used, in its object's material list and for the textures, and its UV
// and colour entries stay taken. "clear" is invisible (diffuse alpha 0),
// "lined" has a texture; the triangle lies in the plane z = 0.
struct DroppedFaceCase {
  const char* what;
  // The lines of the face chunk, joined by a line end and two tabs. Each face holds exactly one
  // 'V', because the test counts that letter to write the chunk's face count.
  std::string faces;
  std::vector<std::string> meshMaterials;  // of the base's meshes, in order
  int linedLayers;                         // "lined"'s first-layer textures
  bool triangleHit;                        // the triangle is there for collision
};

TEST_F(MqoTest, DroppedFacesEnterTheirMaterialFirst) {
  // "clear" is material 0 and "lined" is material 1. The cases name them by these numbers and the
  // checks below index the table with them, so the order must stay.
  const std::string materials =
      "Material 2 {\r\n\t\"clear\" col(1 1 1 0) dif(1)\r\n\t\"lined\" col(1 1 1 1) dif(1) tex(\"line.png\")\r\n}\r\n";
  const std::string triangle = "3 V(0 1 2) M(0)";
  // An object whose only material is fully transparent loses its mesh, so the clear triangle alone
  // leaves no mesh and nothing to hit. A dropped face with another material puts a second entry in
  // the object's list. The meshes are then kept, in the order in which the materials were first
  // met, and the triangle can be hit. A line without "M" does the same through "NoMaterial". A
  // dropped face alone gives no mesh, but still counts as a use of the texture of "lined".
  const DroppedFaceCase cases[] = {
      // clang-format off
      {"a line alone", "2 V(0 1) M(1)", {}, 1, false},
      {"a pentagon alone", "5 V(0 1 2 3 4) M(1)", {}, 1, false},
      {"a clear triangle alone", triangle, {}, 0, false},
      {"a clear triangle, then a line", triangle + "\r\n\t\t2 V(0 1) M(1)", {"clear", "lined"}, 1, true},
      {"a line, then a clear triangle", "2 V(3 4) M(1)\r\n\t\t" + triangle, {"lined", "clear"}, 1, true},
      {"a clear triangle, then a pentagon", triangle + "\r\n\t\t5 V(0 1 2 3 4) M(1)", {"clear", "lined"}, 1, true},
      {"a clear triangle, then a line without M", triangle + "\r\n\t\t2 V(0 1)", {"clear", "NoMaterial"}, 0, true},
      // clang-format on
  };
  for (const DroppedFaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The face chunk states its own length, so the count is taken from the text: "3 V(0 1 2) M(0)"
    // followed by "2 V(0 1) M(1)" gives 2.
    const int faceCount = static_cast<int>(std::count(c.faces.begin(), c.faces.end(), 'V'));
    const std::string object =
        "Object \"a\" {\r\n\tdepth 0\r\n\tvertex 5 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t\t1 1 0\r\n\t\t0 2 "
        "0\r\n\t}\r\n\tface " +
        std::to_string(faceCount) + " {\r\n\t\t" + c.faces + "\r\n\t}\r\n}\r\nEof\r\n";
    LogCapture log;
    const int base = LoadMqoText(MqoHeader() + materials + object);
    ASSERT_GE(base, 0) << log.text();
    const ModelBaseRecord& b = *GetModelBaseRecord(base);
    std::vector<std::string> meshMaterials;
    for (int m = 0; m < b.meshCount; ++m) meshMaterials.push_back(b.meshes[m].material->name);
    EXPECT_EQ(meshMaterials, c.meshMaterials);
    EXPECT_EQ(b.totalTriangles, c.triangleHit ? 1 : 0);
    // This must hold before the layer count below means anything, since that check relies on
    // "lined" being entry 1.
    ASSERT_STREQ(b.materials[1].name, "lined");
    EXPECT_EQ(b.materials[1].diffuseLayerCount, c.linedLayers);
    const int model = MV1AddModelHandle();
    ASSERT_NE(model, -1);
    ASSERT_EQ(MV1CreateModelFromBase(model, base, 0), 0);
    // The segment runs along z from 1 to -1 through (0.25, 0.25). That point is inside the
    // triangle (0 0), (1 0), (0 1), because 0.25 + 0.25 is less than 1. The hit therefore lies at
    // z = 0, well away from the triangle's edges.
    const ModelHitPolygon hit = MV1HitTestLine(model, kWholeModelFrame, {0.25f, 0.25f, 1.0f}, {0.25f, 0.25f, -1.0f});
    EXPECT_EQ(hit.hit, c.triangleHit ? 1 : 0);
    if (c.triangleHit) {
      EXPECT_FLOAT_EQ(hit.position.z, 0.0f);
      // Material 0 is "clear": the face that is hit is the invisible one, so alpha 0 alone does
      // not take a face out of collision.
      EXPECT_EQ(hit.material, 0);
    }
    MV1ReleaseModel(model);
    // The record is looked up again because the base may already be gone once the model made from
    // it is released. b refers into that record and must not be used from here on.
    if (GetModelBaseRecord(base)) MV1DeleteModelBaseHandle(base);
  }
}

// A face without "UV" or "COL" (and without "M") names entry 0 of its face
// chunk, which the chunk's first face with them wrote, dropped or not.
TEST_F(MqoTest, AFaceWithoutEntriesReadsTheFirstOnesALineWrote) {
  // The two-cornered face comes first and writes entry 0 with UV (0.5, 0.75) and the colour
  // 4278190335. The triangle after it has no entries of its own, so all three of its corners must
  // show these values.
  const std::string object =
      "Object \"a\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n\tface 2 {\r\n"
      "\t\t2 V(0 1) UV(0.5 0.75 1 1) COL(4278190335 4278255360)\r\n\t\t3 V(0 1 2)\r\n\t}\r\n}\r\nEof\r\n";
  LogCapture log;
  const int base = LoadMqoText(MqoHeader() + object);
  ASSERT_GE(base, 0) << log.text();
  const ModelBaseMesh& m = GetModelBaseRecord(base)->meshes[0];
  ASSERT_EQ(m.faceCount, 1);
  for (uint32_t v : m.faces[0].vertices) {
    EXPECT_FLOAT_EQ(MeshVertex(m, v)->uv[0][0], 0.5f);
    EXPECT_FLOAT_EQ(MeshVertex(m, v)->uv[0][1], 0.75f);
    // 4278190335 is 0xFF0000FF with red in the lowest byte. The vertex colour keeps red above
    // green and blue, so it reads 0xFFFF0000.
    EXPECT_EQ(MeshVertex(m, v)->diffuse, 0xFFFF0000u);
  }
  MV1DeleteModelBaseHandle(base);
}

// Faces of five and more corners can take more entries than the four per
// face that the chunk starts with; the kept quadrangle after them still gets
// its own UVs and colours.
TEST_F(MqoTest, EntriesTakenByDroppedFacesLeaveTheKeptOnesTheirOwn) {
  // Six pairs, one for each corner of a hexagon. The value 9 occurs nowhere in the quadrangle, so
  // an entry taken from the wrong face shows up at once.
  const std::string uv6 = " UV(9 9 9 9 9 9 9 9 9 9 9 9)";
  struct Case {
    const char* what;
    std::string materials;
    std::string m;        // the faces' "M", or none
    std::string dropped;  // what the dropped faces have after it
  } cases[] = {
      {"UV and COL", "", "", uv6 + " COL(0 0 0 0 0 0)"},
      {"UV and the material's colour", OneMaterial("col(1 1 1 1) dif(1)"), " M(0)", uv6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string faces;
    // Three hexagons take 3 * 6 = 18 entries, while a chunk of four faces starts with 4 * 4 = 16.
    // The entries are already past the starting size before the quadrangle adds its four. In the
    // second case the hexagons have no "COL", and their colour entries are filled from the
    // material.
    for (int i = 0; i < 3; ++i) faces += "\t\t6 V(0 1 2 3 4 5)" + c.m + c.dropped + "\r\n";
    const std::string object =
        "Object \"a\" {\r\n\tdepth 0\r\n\tvertex 6 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n\t\t0 1 0\r\n\t\t0 2 "
        "0\r\n\t\t1 2 0\r\n\t}\r\n\tface 4 {\r\n" +
        faces + "\t\t4 V(0 1 2 3)" + c.m +
        " UV(0 0.5 1 0.5 1 0.25 0 0.25) COL(4278190335 4278255360 4294901760 4294967295)\r\n\t}\r\n}\r\nEof\r\n";
    LogCapture log;
    const int base = LoadMqoText(MqoHeader() + c.materials + object);
    ASSERT_GE(base, 0) << log.text();
    const ModelBaseMesh& m = GetModelBaseRecord(base)->meshes[0];
    // The three hexagons are gone and the quadrangle has become two triangles.
    ASSERT_EQ(m.faceCount, 2);
    // Corners 0, 1, 2 of the quadrangle, then 0, 2, 3.
    const float u[2][3] = {{0, 1, 1}, {0, 1, 0}}, v[2][3] = {{0.5f, 0.5f, 0.25f}, {0.5f, 0.25f, 0.25f}};
    // The file's colours have red in the lowest byte and the vertices have blue there, so red and
    // blue change places: 4294901760, or 0xFFFF0000, becomes 0xFF0000FF. The material of the
    // second case is white, so the same values are expected there.
    const uint32_t colour[2][3] = {{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}, {0xFFFF0000u, 0xFF0000FFu, 0xFFFFFFFFu}};
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < 3; ++k) {
        const ModelMeshVertex* vertex = MeshVertex(m, m.faces[f].vertices[k]);
        EXPECT_FLOAT_EQ(vertex->uv[0][0], u[f][k]) << f << k;
        EXPECT_FLOAT_EQ(vertex->uv[0][1], v[f][k]) << f << k;
        EXPECT_EQ(vertex->diffuse, colour[f][k]) << f << k;
      }
    MV1DeleteModelBaseHandle(base);
  }
}

TEST_F(MqoTest, FaceColoursScaleByTheMaterialDiffuse) {
  // Lowest byte red: 255 red, 0 green and blue, 255 alpha.
  const std::string col = " COL(4278190335 4278190335 4278190335)";
  // m goes directly behind the closing bracket of "V", so a material has to bring its own leading
  // space, as in " M(0)".
  auto tri = [&](const std::string& m) {
    return "Object \"a\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n"
           "\tface 1 {\r\n\t\t3 V(0 1 2)" +
           m + col + "\r\n\t}\r\n}\r\nEof\r\n";
  };
  // Without a material the red stays at 255. With a diffuse of 0.5 it is 255 * 0.5 = 127.5, cut
  // down to 127, which is 0x7F. Alpha is multiplied by 1 and stays 0xFF.
  struct Case {
    std::string text;
    uint32_t expected;
  } cases[] = {
      {MqoHeader() + tri(""), 0xFFFF0000u},
      {MqoHeader() + OneMaterial("col(0.5 0.5 0.5 1) dif(1)") + tri(" M(0)"), 0xFF7F0000u},
  };
  for (const Case& c : cases) {
    int base = LoadMqoText(c.text);
    ASSERT_GE(base, 0);
    const ModelBaseMesh& m = GetModelBaseRecord(base)->meshes[0];
    EXPECT_EQ(MeshVertex(m, 0)->diffuse, c.expected);
    MV1DeleteModelBaseHandle(base);
  }
}

TEST_F(MqoTest, AMeshWhoseOnlyMaterialIsFullyTransparentIsRemoved) {
  // The limit is exactly zero: 0.001 is as good as invisible, but its mesh must stay.
  // std::to_string writes six decimals, so the value reaches the file as 0.001000 and is not
  // rounded away.
  for (float alpha : {0.0f, 0.001f}) {
    std::string line = "col(1 1 1 " + std::to_string(alpha) + ") dif(1)";
    int base = LoadMqoText(MqoHeader() + OneMaterial(line) + Square("a") + "Eof\r\n");
    ASSERT_GE(base, 0);
    EXPECT_EQ(GetModelBaseRecord(base)->meshCount, alpha == 0.0f ? 0 : 1) << alpha;
    MV1DeleteModelBaseHandle(base);
  }
}

TEST_F(MqoTest, MirrorDoublesAndSharesThePointsOnThePlane) {
  // A triangle touching the plane x = 0 at one corner.
  std::string object =
      "Object \"a\" {\r\n\tdepth 0\r\n\tmirror 1\r\n\tmirror_axis 1\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t2 0 "
      "0\r\n\t\t2 1 0\r\n\t}\r\n\tface 1 {\r\n\t\t3 V(0 1 2)\r\n\t}\r\n}\r\nEof\r\n";
  int base = LoadMqoText(MqoHeader() + object);
  ASSERT_GE(base, 0);
  const ModelBaseFrame& f = GetModelBaseRecord(base)->frames[0];
  // All three positions are doubled, also the one on the plane. The sharing shows in the faces:
  // both triangles name the original position for that corner, so its copy is not used by them.
  EXPECT_EQ(f.positionCount, 6);
  EXPECT_EQ(TriangleTotal(f), 2);
  std::vector<Vector3> t = FrameTriangles(f);
  // Two triangles of three corners each. The assertion guards the reads of t[3] to t[5], which are
  // the mirrored triangle. Its corner order is reversed because negating one axis turns the
  // winding round, and the swap turns it back.
  ASSERT_EQ(t.size(), 6u);
  // The copy: corners 0, 2, 1 of the original with x negated; the corner on
  // the plane is the original position.
  EXPECT_FLOAT_EQ(t[3].x, 0.0f);
  EXPECT_FLOAT_EQ(t[4].x, -2.0f);
  EXPECT_FLOAT_EQ(t[4].y, 1.0f);
  EXPECT_FLOAT_EQ(t[5].x, -2.0f);
  EXPECT_FLOAT_EQ(t[5].y, 0.0f);
  const ModelBaseMesh& m = f.meshes[0];
  EXPECT_EQ(MeshVertex(m, m.faces[1].vertices[0])->positionIndex, MeshVertex(m, m.faces[0].vertices[0])->positionIndex);
  MV1DeleteModelBaseHandle(base);

  // Mode 2 mirrors nothing; three axes give eight copies.
  std::string two = object;
  // The number 8 is the length of "mirror 1", so the old text is replaced exactly. The search
  // cannot stop at "mirror_axis 1", where an underscore follows the word instead of a space.
  two.replace(two.find("mirror 1"), 8, "mirror 2");
  base = LoadMqoText(MqoHeader() + two);
  ASSERT_GE(base, 0);
  EXPECT_EQ(GetModelBaseRecord(base)->totalTriangles, 1);
  MV1DeleteModelBaseHandle(base);
  std::string all = object;
  // 13 is the length of "mirror_axis 1". The value 7 sets the bits of three axes, and each axis
  // doubles what is there: 1, 2, 4, 8 triangles.
  all.replace(all.find("mirror_axis 1"), 13, "mirror_axis 7");
  base = LoadMqoText(MqoHeader() + all);
  ASSERT_GE(base, 0);
  EXPECT_EQ(GetModelBaseRecord(base)->totalTriangles, 8);
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoTest, MaterialsAreNumberedInChunkOrderAndTexturesByFirstAppearance) {
  // "body" and "glass" name the same texture and must share one record, but only "glass" brings an
  // alpha file. The bump texture is written with a folder and a backslash, and its record must
  // keep only "n.png".
  std::string materials =
      "Material 4 {\r\n\t\"unused\" col(1 1 1 1) tex(\"u.png\")\r\n\t\"body\" col(1 1 1 1) tex(\"b.png\")\r\n"
      "\t\"glass\" col(1 1 1 1) tex(\"b.png\") aplane(\"b_a.png\")\r\n\t\"bumpy\" col(1 1 1 1) "
      "bump(\"dir\\n.png\")\r\n}\r\n";
  // The objects use materials 1, 2 and 3. Number 0 stays without a face, which the layer check
  // below depends on.
  std::string text =
      MqoHeader() + materials + Square("a", "", "M(1)") + Square("b", "", "M(2)") + Square("c", "", "M(3)") + "Eof\r\n";
  LogCapture log;
  int base = LoadMqoText(text);
  ASSERT_GE(base, 0) << log.text();
  ModelBaseRecord* b = GetModelBaseRecord(base);
  // Four materials come from the chunk and "NoMaterial" is added behind them, even though each
  // face here names a material. Numbers in the file therefore stay equal to indices in the table.
  ASSERT_EQ(b->materialCount, 5);
  EXPECT_STREQ(b->materials[4].name, "NoMaterial");
  ASSERT_EQ(b->textureCount, 3);
  EXPECT_STREQ(b->textures[0].name, "u.png");
  EXPECT_STREQ(b->textures[1].name, "b.png");
  EXPECT_STREQ(b->textures[2].name, "n.png");
  // The unused material keeps its texture record but not its layer.
  EXPECT_EQ(b->materials[0].diffuseLayerCount, 0);
  EXPECT_EQ(b->materials[1].diffuseLayers[0].textureIndex, 1);
  EXPECT_EQ(b->materials[2].diffuseLayers[0].textureIndex, 1);
  EXPECT_EQ(b->materials[3].normalLayerCount, 1);
  EXPECT_EQ(b->textures[2].bumpMap, 1);
  EXPECT_STREQ(b->textures[1].alphaFileName, "b_a.png") << "the shared texture takes the alpha file";
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoTest, IdentifiersWithDigitsAndUnknownChunksAreSkipped) {
  // The chunk nests braces three deep and has a name ending in a digit. Skipping it must count the
  // braces, because stopping at the first closing one would leave the reader inside the chunk.
  std::string scene =
      "Scene {\r\n\tpos 0 0 1500\r\n\tzoom2 5.0\r\n\tdirlights 1 {\r\n\t\tlight {\r\n\t\t\tdir 0.408 0.408 "
      "0.816\r\n\t\t}\r\n\t}\r\n}\r\n";
  // The opening brace inside the quoted file name must not count as nesting. If it did, the skip
  // would run on past the end of BackImage and swallow the object, and the frame count below would
  // not be 1.
  int base = LoadMqoText(MqoHeader() + scene + OneMaterial() + "BackImage {\r\n\tpers \"x{.bmp\"\r\n}\r\n" +
                         Square("a") + "Eof\r\n");
  ASSERT_GE(base, 0);
  EXPECT_EQ(GetModelBaseRecord(base)->frameCount, 1);
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoTest, FacetSetsTheSmoothingAngleOfGeneratedNormals) {
  // A folded strip: two quads meeting at 60 degrees.
  std::string object =
      "Object \"a\" {\r\n\tdepth 0\r\n\tfacet %s\r\n\tvertex 6 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n\t\t0 1 "
      "0\r\n\t\t0 1.5 0.8660254\r\n\t\t1 1.5 0.8660254\r\n\t}\r\n\tface 2 {\r\n\t\t4 V(0 1 2 "
      "3)\r\n\t\t4 V(3 2 5 4)\r\n\t}\r\n}\r\nEof\r\n";
  // The second quad rises by (0, 0.5, 0.866) from the fold and the first one runs along y, which
  // puts exactly 60 degrees between them. Half a degree on either side keeps the test clear of
  // rounding. Below the angle each quad keeps four normals of its own, 8 in all; above it the two
  // points of the fold share theirs, which leaves 6.
  for (const char* facet : {"59.5", "60.5"}) {
    std::string text = object;
    text.replace(text.find("%s"), 2, facet);
    int base = LoadMqoText(MqoHeader() + text);
    ASSERT_GE(base, 0);
    const ModelBaseFrame& f = GetModelBaseRecord(base)->frames[0];
    // The file gives degrees and the frame stores radians, so 60.5 becomes about 1.0559.
    EXPECT_NEAR(f.smoothingAngle, std::atof(facet) * 3.141592653589793 / 180.0, 1e-6);
    // Joined along the fold: the four corners there share two normals.
    EXPECT_EQ(f.normalCount, std::string(facet) == "60.5" ? 6 : 8) << facet;
    MV1DeleteModelBaseHandle(base);
  }
}

// One text that must be refused. The message is searched for as a part of the log, so it can leave
// out the prefix common to the reader's errors.
struct BrokenCase {
  const char* what;
  std::string text;
  const char* message;
};

std::string Tri(const std::string& face, const std::string& vertices =
                                             "\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 "
                                             "0\r\n\t\t0 1 0\r\n\t}\r\n") {
  // Two cases below cut the first 25 characters off this result to put their own object header in
  // front: 14 for the Object line, 10 for the depth line and 1 for the tab before "vertex". A
  // change to the start of this string has to change those cuts as well.
  return "Object \"o\" {\r\n\tdepth 0\r\n" + vertices + "\tface 1 {\r\n\t\t" + face + "\r\n\t}\r\n}\r\nEof\r\n";
}

TEST_F(MqoTest, BrokenFilesFailWithTheirLineAndLeaveNothing) {
  const std::string h = MqoHeader();
  const std::string longName(1100, 'x');
  // 3e38 is still below the largest float, about 3.4e38, but the sum of two of them, 6e38, is not.
  // Each translation therefore passes as a number, and only the combined matrix of parent and
  // child fails.
  const std::string nearFloatMax = "3" + std::string(38, '0');  // 3e38
  std::string manyMaterials;
  // The lines carry a name and nothing else, which is a valid material. The chunk itself is
  // accepted at this count; the failure comes later, from the face without "M".
  for (int k = 0; k < 1024; ++k) manyMaterials += "\t\"m\"\r\n";
  // Each text is built to reach one particular check, so the message matters as much as the
  // refusal. The case with LF line ends keeps CRLF in its two header lines, since otherwise it
  // would be turned away as another format without any message. The counts past the text are
  // refused before their entries are read, because the rest of the file is too short to hold them.
  const BrokenCase cases[] = {
      // clang-format off
      {"material count", h + "Material -1 {\r\n}\r\n", "マテリアルの数( -1 )が不正です"},
      {"material count too large", h + "Material 99999 {\r\n}\r\n", "マテリアルの数( 99999 )が不正です"},
      {"no brace after count", h + "Material 1 \"m\"\r\n", "Material 数の後に { がありません"},
      {"material name", h + "Material 1 {\r\n\tm col(1 1 1 1)\r\n}\r\n", "No.0 の Material 名の取得に失敗しました"},
      {"col without (", h + "Material 1 {\r\n\t\"m\" col 1 1 1 1\r\n}\r\n",
       "No.0 の Material の col の後に ( がありませんでした"},
      {"dif without )", h + "Material 1 {\r\n\t\"m\" dif(1 2)\r\n}\r\n",
       "No.0 の Material の dif の数値の後に ) がありませんでした"},
      {"LF line ends", "Metasequoia Document\r\nFormat Text Ver 1.0\r\nMaterial 1 {\n\t\"m\" col(1 1 1 1)\n}\n",
       "No.0 の Material の読み込み中にエラーが発生しました"},
      {"tex not a string", h + "Material 1 {\r\n\t\"m\" tex(a.png)\r\n}\r\n", "No.0 の tex の文字列読み込みに失敗しました"},
      {"aplane not a string", h + "Material 1 {\r\n\t\"m\" aplane(a)\r\n}\r\n",
       "No.0 の aplane の文字列読み込みに失敗しました"},
      {"bump not a string", h + "Material 1 {\r\n\t\"m\" bump(b)\r\n}\r\n", "No.0 の bump の文字列読み込みに失敗しました"},
      {"face without {", h + "Object \"o\" {\r\n\tdepth 0\r\n\tface 1 3 V(0 1 2)\r\n}\r\n", "face 後に { がありません"},
      {"vertex without {", h + "Object \"o\" {\r\n\tdepth 0\r\n\tvertex 1 0 0 0\r\n}\r\n", "vertex 後に { がありません"},
      {"material brace", h + "Material 1 {\r\n\t\"m\" col(1 1 1 1)\r\n\"n\"\r\n", "Material チャンクの終端に } がありません"},
      {"object name", h + "Object o {\r\n}\r\n", "Object チャンクの名前の取得に失敗しました"},
      {"object brace", h + "Object \"o\" depth 0\r\n", "Object チャンク名の後に { がありません"},
      {"token too long", h + "Object \"o\" {\r\n\t" + longName + " 1\r\n}\r\n", "Object o チャンクの解析中にエラーが発生しました"},
      {"cut off inside an object", h + "Object \"o\" {\r\n\tdepth 0\r\n\tvisible 15\r\n",
       "Object o チャンクの解析中にエラーが発生しました"},
      {"cut off after a vertex field", h + "Object \"o\" {\r\n\tdepth 0\r\n\tvertex 1 {\r\n\t\t0 0 0\r\n\t}\r\n",
       "Object o チャンクの解析中にエラーが発生しました"},
      {"stray byte inside an object", h + "Object \"o\" {\r\n\tdepth 0\r\n\t@ 1\r\n}\r\n",
       "Object o チャンクの解析中にエラーが発生しました"},
      {"negative face count", h + "Object \"o\" {\r\n\tdepth 0\r\n\tface -1 {\r\n\t}\r\n}\r\n", "face の数の取得に失敗しました"},
      {"face count past the text", h + "Object \"o\" {\r\n\tdepth 0\r\n\tface 1000 {\r\n\t}\r\n}\r\n", "face の数の取得に失敗しました"},
      {"vertex count past the text", h + "Object \"o\" {\r\n\tdepth 0\r\n\tvertex 100 {\r\n\t}\r\n}\r\n", "vertex の数が不正です"},
      {"negative corner count", h + Tri("-3 V(0 1 2)"), "face の頂点数が不正です"},
      {"no V", h + Tri("3 W(0 1 2)"), "face の頂点数の数の後に V がありません"},
      {"index -1", h + Tri("3 V(0 -1 2)"), "face の 1番目の V の頂点インデックスが不正です"},
      {"index past the vertices", h + Tri("3 V(0 1 3)"), "頂点インデックスが頂点の数を超えています"},
      {"material past the count", h + Tri("3 V(0 1 2) M(1)"), "face の M の値が不正です"},
      {"negative material", h + Tri("3 V(0 1 2) M(-2)"), "face の M の値が不正です"},
      {"UV without )", h + Tri("3 V(0 1 2) UV(0 0 0 0 0 0 0)"), "face の UV の ) がありません"},
      {"second vertex field", h + Tri("3 V(0 1 2)", "\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n\tvertex 0 {\r\n\t}\r\n"),
       "vertex が二つあります"},
      {"depth without parent", h + "Object \"o\" {\r\n\tdepth 3\r\n}\r\n", "depth の値が不正です"},
      {"depth past the table", h + "Object \"o\" {\r\n\tdepth 5000\r\n}\r\n", "depth の値が不正です"},
      {"singular transform", h + "Object \"o\" {\r\n\tdepth 0\r\n\tscale 0 1 1\r\n" + Tri("3 V(0 1 2)").substr(25), "変換行列が不正です"},
      // Each translation is a float, their sum is not; the rotation and
      // scale part stays regular.
      {"translations past the float range", h + "Object \"p\" {\r\n\tdepth 0\r\n\ttranslation " + nearFloatMax + " 0 0\r\n}\r\n" +
       "Object \"o\" {\r\n\tdepth 1\r\n\ttranslation " + nearFloatMax + " 0 0\r\n" + Tri("3 V(0 1 2)").substr(25), "変換行列が不正です"},
      // "NoMaterial" would be number 1024, past the material table.
      {"1024 materials and a face without M", h + "Material 1024 {\r\n" + manyMaterials + "}\r\n" + Tri("3 V(0 1 2)"),
       "face の M の値が不正です"},
      {"float too large", h + Tri("3 V(0 1 2)", "\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 " + std::string(60, '9') + " 0\r\n\t}\r\n"),
       "vertex の数値が不正です"},
      // clang-format on
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // Taken anew for each case, right before the load, so a block left behind is reported under
    // the text that caused it.
    int blocks = GetAllocatedMemoryCount();
    EXPECT_EQ(LoadMqoText(c.text), -1);
    EXPECT_NE(log.text().find(std::string("MQO Load Error : ")), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    EXPECT_EQ(GetAllocatedMemoryCount(), blocks);
    // A count of zero also requires that the tests before this one have deleted their bases.
    EXPECT_EQ(ModelCore().system.baseManager.count, 0);
  }
}

TEST_F(MqoTest, MoreThan256MaterialsInOneObjectAreRefused) {
  // The names run from m0 to m256, which makes 257 entries, one more than an object may use. The
  // table as a whole can be longer, so the chunk is accepted and the refusal comes from the
  // object.
  std::string materials = "Material 257 {\r\n";
  for (int i = 0; i < 257; ++i) materials += "\t\"m" + std::to_string(i) + "\" col(1 1 1 1)\r\n";
  materials += "}\r\n";
  std::string faces;
  // The faces share the same three corners and differ only in their material. Each of them thus
  // adds one entry to the object's material list.
  for (int i = 0; i < 257; ++i) faces += "\t\t3 V(0 1 2) M(" + std::to_string(i) + ")\r\n";
  std::string object =
      "Object \"o\" {\r\n\tdepth 0\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n\tface 257 {\r\n" +
      faces + "\t}\r\n}\r\n";
  LogCapture log;
  EXPECT_EQ(LoadMqoText(MqoHeader() + materials + object), -1);
  EXPECT_NE(log.text().find("マテリアルの数が多すぎます"), std::string::npos) << log.text();
}

TEST_F(MqoTest, AFailedAllocationAnywhereSaysWhyAndReleasesEverything) {
  // Object "c"'s dropped pentagon takes five colour entries of the eight its
  // face chunk starts with: the square's colours grow the entries. Object
  // "d"'s dropped hexagon takes six by "COL": its square's colours grow them.
  const std::string fourVertices =
      "\tdepth 0\r\n\tvertex 4 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n\t\t0 1 0\r\n\t}\r\n";
  // The file walks through many allocating paths in one load: a texture, a mirrored object, a
  // child frame and growing entry tables. Two faces start with 2 * 4 = 8 entries. Object "c" needs
  // 5 + 4 = 9 and object "d" needs 6 + 4 = 10, so both have to grow.
  const std::string text =
      MqoHeader() + OneMaterial("col(1 1 1 1) tex(\"a.png\")") + Square("a", "\tmirror 1\r\n\tmirror_axis 2\r\n") +
      Square("b", "\tdepth 1\r\n") + "Object \"c\" {\r\n" + fourVertices +
      "\tface 2 {\r\n\t\t5 V(0 1 2 3 0) M(0)\r\n\t\t4 V(0 1 2 3) M(0)\r\n\t}\r\n}\r\n" + "Object \"d\" {\r\n" +
      fourVertices +
      "\tface 2 {\r\n\t\t6 V(0 1 2 3 0 1) COL(1 2 3 4 5 6)\r\n\t\t4 V(0 1 2 3) COL(7 8 9 10)\r\n\t}\r\n}\r\nEof\r\n";
  LogCapture log;
  int blocks = GetAllocatedMemoryCount();
  int handle = -1;
  // Each round lets one more allocation succeed before the next one fails, so the failure moves
  // through the whole load step by step. The loop ends with the first load that gets through. The
  // limit of 2000 only stops it if no load ever succeeds.
  for (long successes = 0; handle < 0 && successes < 2000; ++successes) {
    log.Clear();
    plat::knobs::SetHeapFailAfter(successes);
    handle = LoadMqoText(text);
    // The knob goes back to -1 before anything is checked, so that the checks and their messages
    // can allocate freely.
    plat::knobs::SetHeapFailAfter(-1);
    if (handle < 0) {
      // The count from before the first round is used throughout, so blocks lost in an earlier
      // round would still show.
      EXPECT_EQ(GetAllocatedMemoryCount(), blocks) << successes;
      EXPECT_EQ(ModelCore().system.baseManager.count, 0) << successes;
      // The reader, the model passes or the converter say why, after the
      // lines of the layers below (memory, textures) where they have their
      // own.
      const bool said = log.text().find("MQO Load Error :") != std::string::npos ||
                        log.text().find("Read Model Error :") != std::string::npos ||
                        log.text().find("Read Model Convert Error :") != std::string::npos;
      EXPECT_TRUE(said) << successes << "\n" << log.text();
      // Once: the reader stops at the first failure.
      size_t lines = 0;
      // Counts how often the reader's prefix occurs. None is allowed too, because the failure may
      // have been reported by the model passes or the converter under their own prefix.
      for (size_t at = log.text().find("MQO Load Error :"); at != std::string::npos;
           at = log.text().find("MQO Load Error :", at + 1))
        ++lines;
      EXPECT_LE(lines, 1u) << successes << "\n" << log.text();
    }
  }
  // A handle here proves that the loop ended in a complete load and not at its limit.
  ASSERT_GE(handle, 0);
  MV1DeleteModelBaseHandle(handle);
}

TEST_F(MqoTest, FaceColoursStayWithTheirCornersWhenNormalsAreShared) {
  // Two coplanar triangles share an edge, and so their normals there; a
  // quadrangle beside them becomes two triangles.
  std::string object =
      "Object \"a\" {\r\n\tdepth 0\r\n\tvertex 8 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n\t\t0 1 "
      "0\r\n\t\t5 0 0\r\n\t\t6 0 0\r\n\t\t6 1 0\r\n\t\t5 1 0\r\n\t}\r\n\tface 3 {\r\n"
      "\t\t3 V(0 1 2) COL(4278190335 4278255360 4294901760)\r\n"
      "\t\t3 V(0 2 3) COL(4294967295 4278190080 4286611584)\r\n"
      "\t\t4 V(4 5 6 7) COL(4278190335 4278255360 4294901760 4294967295)\r\n\t}\r\n}\r\nEof\r\n";
  int base = LoadMqoText(MqoHeader() + object);
  ASSERT_GE(base, 0);
  const ModelBaseRecord& b = *GetModelBaseRecord(base);
  // Eight points give eight normals: four for the two triangles, which share points 0 and 2, and
  // four for the quadrangle. A normal more would mean that differing colours had split a shared
  // one.
  EXPECT_EQ(b.frames[0].normalCount, 8);
  const ModelBaseMesh& m = b.meshes[0];
  // The quadrangle's first triangle comes third, its second last.
  const uint32_t expected[4][3] = {{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu},
                                   {0xFFFFFFFFu, 0xFF000000u, 0xFF808080u},
                                   {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu},
                                   {0xFFFF0000u, 0xFF0000FFu, 0xFFFFFFFFu}};
  // Point 0 is red in the first triangle and white in the second although both use the same normal
  // there. A colour stored per position or per normal would give one of them the wrong value.
  for (int f = 0; f < 4; ++f)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(MeshVertex(m, m.faces[f].vertices[c])->diffuse, expected[f][c]) << f << c;
  MV1DeleteModelBaseHandle(base);
}

// The numbers are read where they stand; each must come out as the engine's
// text conversion of the copied token gives it: bit for bit as a float, and
// as the same integer with the same verdict on its range.
TEST_F(MqoTest, NumbersReadInPlaceMatchTheTextConversion) {
  // clang-format off
  std::vector<std::string> tokens = {
      "0", "-0", "0.0", "-0.000", "1", "-1", "12.25", ".5", "5.", "-.5", "-", ".", "-.", "1.2.3", "1-2", "--1",
      "0.1", "0.7", "3.3333", "123456.789012", "999999999999999", "9999999999999999", "1234567.8901234",
      "0.000001", "0.0000001", "16777217", "16777217.0", "8388608.5", "-8388609.5", "33554433", "4294967295",
      "4294967296", "-2147483648", "-2147483649", "2147483648", "0000000000012", "00000000001.5",
      std::string(40, '9'), "1." + std::string(30, '3'), std::string(200, '1')};
  // clang-format on
  std::mt19937 random(5);
  // The fixed seed gives the same sequence of random values on each run, so a failing token can be
  // found again. These tokens come on top of the hand-picked edge cases above.
  for (int i = 0; i < 20000; ++i) {
    // Decimals as modellers write them: up to 8 digits before the point and
    // up to 7 after, signs and leading zeros included.
    std::string t = random() % 4 == 0 ? "-" : "";
    // Zero to eight digits before the point and zero to seven after it. Both can be zero, so
    // tokens such as "-", "." and "-." turn up here too.
    const int whole = static_cast<int>(random() % 9), fraction = static_cast<int>(random() % 8);
    for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + random() % 10);
    // A fraction needs its point. Without one the point is added about half of the time, which
    // gives tokens such as "12.".
    if (fraction || random() % 2) t += ".";
    for (int k = 0; k < fraction; ++k) t += static_cast<char>('0' + random() % 10);
    if (!t.empty()) tokens.push_back(t);
  }
  for (const std::string& token : tokens) {
    // The space ends the token for the reader, as it would in a file. The string has to outlive
    // the reader, which only points into it.
    const std::string text = token + " ";
    MqoReader r = {reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()),
                   reinterpret_cast<const unsigned char*>(text.data()), 0};
    const float read = ReadMqoFloat(&r);
    const double value = ConvertTextToDouble(token.c_str());
    // A value that is finite as a double can still be too large for a float: forty nines are about
    // 1e40. The reader must give 0 for it and not infinity.
    const float expected =
        std::isfinite(value) && std::isfinite(static_cast<float>(value)) ? static_cast<float>(value) : 0.0f;
    uint32_t a, b;
    // The bits are compared because == would treat 0 and -0 as equal.
    std::memcpy(&a, &read, 4);
    std::memcpy(&b, &expected, 4);
    EXPECT_EQ(a, b) << token;
    // Both calls read the same token, so the position goes back to the start. The flag is cleared
    // because reading the token as a float may already have set it.
    r.position = r.data;
    r.badNumber = 0;
    EXPECT_EQ(ReadMqoInt(&r), ConvertTextToInt(token.c_str())) << token;
    // The accepted range reaches from the smallest signed to the largest unsigned 32-bit value, as
    // colours such as 4294967295 need the upper half. 4294967296 and -2147483649 are each one step
    // outside and must set the flag. The condition is negated as a whole, so a value that is not a
    // number would count as bad too.
    EXPECT_EQ(r.badNumber != 0, !(value >= -2147483648.0 && value <= 4294967295.0)) << token;
  }
}

}  // namespace
}  // namespace zt::test
