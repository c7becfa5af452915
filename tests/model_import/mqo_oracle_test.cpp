// MQO files from an independent writer (tests/tools/mqo_writer.py) against
// an outside importer reading the same geometry as OBJ (assimp), and the
// generated normals against the normals of the shapes themselves.
#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/model_import/import_fixture.h"

namespace zt::test {
namespace {

using Point = std::array<long, 3>;
using Triangle = std::array<Point, 3>;

// A position on a 1e-4 grid, so that equal numbers from two readers meet.
Point Key(float x, float y, float z) { return {std::lround(x * 1e4), std::lround(y * 1e4), std::lround(z * 1e4)}; }

// With its corners in order a triangle compares equal whichever corner it starts from and
// whichever way it winds. The comparison therefore says nothing about winding.
Triangle Sorted(Triangle t) {
  std::sort(t.begin(), t.end());
  return t;
}

// The tests share one folder of written files and load them by name. The texture test adds its
// images to the same folder.
class MqoOracleTest : public ImportTest {
 protected:
  // The writer runs once for the suite.
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    written_ = RunCommand("python3 " + std::string(ZT_SOURCE_DIR) + "/tests/tools/mqo_writer.py " + folder_->path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    ImportTest::SetUp();
    // A fatal failure in SetUp keeps the body from running, so no test reads files that were not
    // written.
    ASSERT_TRUE(written_) << "the MQO writer failed";
  }
  // Returns a model base handle, negative on failure, which the calling test deletes.
  int Load(const std::string& name) { return LoadMqoText(ReadFileText(dir_.File(name))); }

  static TempDir* folder_;
  static bool written_;
  // Binding the reference in the constructor works because gtest runs SetUpTestSuite before it
  // builds the first fixture object.
  TempDir& dir_ = *folder_;
};
TempDir* MqoOracleTest::folder_ = nullptr;
bool MqoOracleTest::written_ = false;

// The triangles of each named node of an OBJ scene, in world space.
void CollectAssimp(const aiScene* scene, const aiNode* node, std::map<std::string, std::vector<Triangle>>* out) {
  // Vertices are taken as they stand, with no node transform applied; OBJ has none, so they are
  // already world positions.
  for (unsigned m = 0; m < node->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      // Triangulation cuts larger polygons up, but points and lines keep fewer than three indices
      // and are passed over.
      if (face.mNumIndices != 3) continue;
      Triangle t;
      for (int c = 0; c < 3; ++c) {
        const aiVector3D& v = mesh->mVertices[face.mIndices[c]];
        // The grid turns 1.23456 into 12346, so the small differences left by two number parsers
        // mostly vanish before the exact comparison.
        t[c] = Key(v.x, v.y, v.z);
      }
      (*out)[node->mName.C_Str()].push_back(Sorted(t));
    }
  }
  // All nodes fill the same map, so nodes of one name would pool their triangles.
  for (unsigned c = 0; c < node->mNumChildren; ++c) CollectAssimp(scene, node->mChildren[c], out);
}

TEST_F(MqoOracleTest, ObjectsAgreeWithAnOutsideImporterOfTheSameGeometry) {
  const aiScene* scene = aiImportFile(dir_.File("shapes.obj").c_str(), aiProcess_Triangulate);
  ASSERT_NE(scene, nullptr) << aiGetErrorString();
  std::map<std::string, std::vector<Triangle>> expected;
  CollectAssimp(scene, scene->mRootNode, &expected);
  // The triangles were copied out as integers, so the scene can go before they are compared.
  aiReleaseImport(scene);

  LogCapture log;
  int base = Load("shapes.mqo");
  ASSERT_GE(base, 0) << log.text();
  const ModelBaseRecord& b = *GetModelBaseRecord(base);
  ASSERT_EQ(b.frameCount, 9);
  EXPECT_EQ(b.frames[4].parent, &b.frames[3]) << "the torus lies below the parent cube";
  for (int i = 0; i < b.frameCount; ++i) {
    const ModelBaseFrame& f = b.frames[i];
    SCOPED_TRACE(f.name);
    std::vector<Triangle> got;
    std::vector<Vector3> corners = FrameTriangles(f);
    for (size_t k = 0; k + 2 < corners.size(); k += 3) {
      Triangle t;
      // The engine's z runs opposite to the file's, so it is negated back. The mirroring also
      // reverses the winding, which Sorted hides.
      for (int c = 0; c < 3; ++c) t[c] = Key(corners[k + c].x, corners[k + c].y, -corners[k + c].z);
      got.push_back(Sorted(t));
    }
    // A frame name without a node gives an empty list here, so a frame that has triangles then
    // fails the size check below.
    std::vector<Triangle>& want = expected[f.name];
    ASSERT_EQ(got.size(), want.size());
    // The two readers may list triangles in different orders, so both lists are sorted. The
    // triangles must still be the same: a quadrangle cut along its other diagonal would fail.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got == want);
    std::set<Point> gotPoints, wantPoints;
    for (const Triangle& t : got) gotPoints.insert(t.begin(), t.end());
    for (const Triangle& t : want) wantPoints.insert(t.begin(), t.end());
    EXPECT_EQ(gotPoints.size(), wantPoints.size());
  }
  MV1DeleteModelBaseHandle(base);
}

// Every corner's normal with its world position and its face's normal.
struct Corner {
  Vector3 position;
  Vector3 normal;
  Vector3 faceNormal;
  bool flatFace;  // all three corners at one height
};

// Flattens a frame into three entries per triangle, so a vertex shared by several faces appears
// once for each and is checked against each face's own normal.
std::vector<Corner> Corners(const ModelBaseFrame& f) {
  std::vector<Corner> out;
  for (int m = 0; m < f.meshCount; ++m) {
    const ModelBaseMesh& mesh = f.meshes[m];
    for (int k = 0; k < mesh.faceCount; ++k) {
      Vector3 p[3], n[3];
      for (int c = 0; c < 3; ++c) {
        const ModelMeshVertex* v = MeshVertex(mesh, mesh.faces[k].vertices[c]);
        p[c] = FramePosition(f, v->positionIndex);
        n[c] = f.normals[v->normalIndex].normal;
      }
      // The sign of this normal depends on the winding, which is why the tests compare through
      // AbsDot.
      Vector3 cross = MakeCrossVector(MakeVectorDifference(p[1], p[0]), MakeVectorDifference(p[2], p[0]));
      Vector3 fn = MakeUnitVector(cross.x, cross.y, cross.z);
      // Exact equality is enough: a cap's corners share one written height, while a side triangle
      // spans two.
      bool flat = p[0].y == p[1].y && p[1].y == p[2].y;
      for (int c = 0; c < 3; ++c) out.push_back({p[c], n[c], fn, flat});
    }
  }
  return out;
}

// For unit vectors 1 means parallel. Opposite directions also give 1, so these tests check the
// line of a normal and not which way it points.
float AbsDot(Vector3 a, Vector3 b) { return std::fabs(a.x * b.x + a.y * b.y + a.z * b.z); }

TEST_F(MqoOracleTest, ASphereGetsItsRadialNormals) {
  int base = Load("sphere.mqo");
  ASSERT_GE(base, 0);
  for (const Corner& c : Corners(GetModelBaseRecord(base)->frames[0])) {
    // The sphere is centred on the origin, so a point's own direction is its true normal. The
    // tolerance of 1e-3 on the cosine allows about 2.6 degrees.
    Vector3 radial = MakeUnitVector(c.position.x, c.position.y, c.position.z);
    EXPECT_NEAR(AbsDot(c.normal, radial), 1.0f, 1e-3);
  }
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoOracleTest, ACubeBelowNinetyDegreesKeepsFaceNormals) {
  int base = Load("cube.mqo");
  ASSERT_GE(base, 0);
  const ModelBaseFrame& f = GetModelBaseRecord(base)->frames[0];
  // Six faces of four corners each keep their own normals: 24. Smoothing across the edges would
  // merge the three at each corner and leave 8.
  EXPECT_EQ(f.normalCount, 24);
  for (const Corner& c : Corners(f)) EXPECT_NEAR(AbsDot(c.normal, c.faceNormal), 1.0f, 1e-5);
  MV1DeleteModelBaseHandle(base);
}

// The sides' normals sum the unit normals of the triangles around a corner,
// and a quadrangle gives one side two triangles there and the other one: the
// normal lies level, between the two sides' normals (within half the 22.5
// degrees between neighbouring sides of the radial direction).
TEST_F(MqoOracleTest, ACylinderGetsLevelSideNormalsAndAxialCaps) {
  int base = Load("cylinder.mqo");
  ASSERT_GE(base, 0);
  for (const Corner& c : Corners(GetModelBaseRecord(base)->frames[0])) {
    if (c.flatFace) {
      EXPECT_NEAR(std::fabs(c.normal.y), 1.0f, 1e-5);
    } else {
      // The height is dropped because the radial direction of a cylinder's side is level.
      Vector3 radial = MakeUnitVector(c.position.x, 0.0f, c.position.z);
      EXPECT_NEAR(c.normal.y, 0.0f, 1e-5);
      EXPECT_GT(AbsDot(c.normal, radial), std::cos(11.25 * 3.14159265 / 180.0));
      // The two side normals lie 11.25 degrees either side of the radial one and count 2 to 1, so
      // the sum leans by atan(tan(11.25) / 3), about 3.79 degrees. The expected 11.25 / 3 = 3.75
      // is close to it: the cosines differ by about 5e-5, inside the 1e-4 allowed.
      EXPECT_NEAR(AbsDot(c.normal, radial), std::cos(11.25 / 3 * 3.14159265 / 180.0), 1e-4);
    }
  }
  MV1DeleteModelBaseHandle(base);
}

TEST_F(MqoOracleTest, TexturesAlphaPlanesBumpsAndFaceColoursArrive) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is missing";
  // Width and height differ, so the size check below would notice them swapped.
  ASSERT_TRUE(RunCommand("convert -size 32x16 xc:red " + dir_.File("paint.png")));
  ASSERT_TRUE(RunCommand("convert -size 16x16 xc:blue " + dir_.File("decal.png")));
  ASSERT_TRUE(RunCommand("convert -size 16x16 gradient:white-black " + dir_.File("decal_alpha.png")));
  ASSERT_TRUE(RunCommand("convert -size 8x8 gradient: " + dir_.File("height.png")));
  std::string text = ReadFileText(dir_.File("materials.mqo"));
  std::vector<unsigned char> data(text.begin(), text.end());
  // The reader expects a 0 byte after the text; fileSize below leaves it out.
  data.push_back(0);
  std::string folder = dir_.path();
  for (char& c : folder)
    if (c == '/') c = '\\';
  folder = "Z:" + folder;
  // The load info is filled by hand because the textures are looked up through its folder. It
  // points into data and folder, which must outlive the call.
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  info.fileData = data.data();
  info.fileSize = static_cast<int32_t>(text.size());
  info.path = "materials.mqo";
  info.name = "materials";
  info.folder = folder.c_str();
  LogCapture log;
  int base = LoadMqoModel(&info, 0);
  ASSERT_GE(base, 0) << log.text();
  const ModelBaseRecord& b = *GetModelBaseRecord(base);
  ASSERT_EQ(b.textureCount, 3);
  EXPECT_EQ(b.textures[0].width, 32);
  EXPECT_EQ(b.textures[0].height, 16);
  EXPECT_STREQ(b.textures[1].alphaFileName, "decal_alpha.png");
  // The name alone would not show that the alpha image was read, so the loaded image is checked
  // too.
  EXPECT_NE(b.textures[1].alphaFileImage, nullptr);
  EXPECT_EQ(b.textures[2].bumpMap, 1);
  EXPECT_EQ(b.materials[2].normalLayerCount, 1);
  EXPECT_EQ(log.text().find("Load Texture Error"), std::string::npos) << log.text();
  // COL red (lowest byte) scaled by the paint's diffuse (0.8, 0.4, 0.4).
  const ModelBaseMesh& paint = b.meshes[0];
  // 0.8 * 255 = 204 = 0xCC in the red byte. Green and blue are 0 in the face colour and stay 0
  // under their factor of 0.4, and alpha is full.
  EXPECT_EQ(MeshVertex(paint, paint.faces[0].vertices[0])->diffuse, 0xFFCC0000u);
  MV1DeleteModelBaseHandle(base);
}

}  // namespace
}  // namespace zt::test
