// The test writer's PMD, PMX and VMD files read by an outside reader (the
// mmd-parser package under Debian's nodejs, through tests/tools/mmd_dump.js):
// every field the writer was given must be what that reader finds. The
// reader tests compare the engine with the same descriptions, so the engine
// agrees with the outside reader on these files.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "tests/model_import/mmd_test_util.h"

namespace zt::test {
namespace {

using Fields = std::map<std::string, std::string>;

// The fields of a file as the outside reader prints them; empty when the
// reader is missing.
Fields Dump(const std::string& path) {
  // Each line the script prints is a field path, one space and the value. The map takes the path
  // as its key, so the tests look up any field by name without regard to print order.
  Fields out;
  // NODE_PATH lets node find the mmd-parser package. Error output is thrown away, so a script that
  // fails before it prints leaves the map empty, and the tests check for that first. The path
  // enters the shell command unquoted and must hold no blanks or shell characters.
  const std::string command = "NODE_PATH=" + std::string(ZT_NODE_MODULES) + " node " + std::string(ZT_SOURCE_DIR) +
                              "/tests/tools/mmd_dump.js " + path + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const size_t space = s.find(' ');
    // The split is at the first space, so a value keeps its own spaces: "materials.0.name a b"
    // gives the value "a b". A line without a space is dropped, and a repeated path keeps its last
    // value.
    if (space != std::string::npos) out[s.substr(0, space)] = s.substr(space + 1);
  }
  pclose(pipe);
  return out;
}

class MmdParserOracleTest : public ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    // A skip raised in SetUp keeps the test body from running. A test that does run therefore has
    // the tool and the package folder, and takes an empty map as a failed read.
    if (!HaveTool("node") || !RunCommand("test -d " + std::string(ZT_NODE_MODULES) + "/mmd-parser"))
      GTEST_SKIP() << "nodejs or mmd-parser is missing (scripts/install-deps.sh installs them)";
  }
  Fields Read(const std::vector<unsigned char>& data, const std::string& name) {
    const std::string path = dir_.File(name);
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before Dump starts node on it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return Dump(path);
  }
  // gtest builds a new fixture object for each test, so every test writes into its own folder.
  TempDir dir_;
};

// Compares as doubles within 1e-6. A missing path is a fatal failure that returns from the test
// body, so the macro fits void functions alone. The do-while makes it one statement, which the
// unbraced for and if uses below rely on.
#define EXPECT_FIELD(fields, path, value)                                            \
  do {                                                                               \
    auto it_ = (fields).find(path);                                                  \
    ASSERT_NE(it_, (fields).end()) << (path);                                        \
    EXPECT_NEAR(std::stod(it_->second), static_cast<double>(value), 1e-6) << (path); \
  } while (0)
// The text must match exactly; Dump has already taken off the line break.
#define EXPECT_TEXT(fields, path, text)                  \
  do {                                                   \
    auto it_ = (fields).find(path);                      \
    ASSERT_NE(it_, (fields).end()) << (path);            \
    EXPECT_EQ(it_->second, std::string(text)) << (path); \
  } while (0)

// The UTF-8 spelling of the writer's cp932 names.
std::string Utf8(const std::string& name) {
  // The u8 literal has its own character type from C++20 on, hence the cast. Names other than
  // these two pass unchanged, which is right for ASCII ones such as "leg", spelled alike in cp932
  // and UTF-8.
  if (name == kCentre) return reinterpret_cast<const char*>(u8"\u30bb\u30f3\u30bf\u30fc");
  if (name == kKnee) return reinterpret_cast<const char*>(u8"\u5de6\u3072\u3056");
  return name;
}

// At("vertices", 2, "uv.0") gives "vertices.2.uv.0". A field that ends in a dot, such as
// "position.", leaves the caller to append the component number.
std::string At(const char* list, size_t i, const char* field) {
  return std::string(list) + "." + std::to_string(i) + "." + field;
}

TEST_F(MmdParserOracleTest, ThePmdWriterWritesWhatItWasGiven) {
  const MmdModel m = MmdModel::Character();
  const Fields f = Read(m.Pmd(), "character.pmd");
  ASSERT_FALSE(f.empty());
  EXPECT_FIELD(f, "metadata.vertexCount", m.vertices.size());
  EXPECT_FIELD(f, "metadata.faceCount", m.indices.size() / 3);
  EXPECT_FIELD(f, "metadata.boneCount", m.bones.size());
  EXPECT_FIELD(f, "metadata.morphCount", m.morphs.size());
  EXPECT_FIELD(f, "metadata.englishCompatibility", 1);
  for (size_t i = 0; i < m.vertices.size(); ++i) {
    const MmdVertex& v = m.vertices[i];
    for (int k = 0; k < 3; ++k) EXPECT_FIELD(f, At("vertices", i, "position.") + std::to_string(k), v.position[k]);
    EXPECT_FIELD(f, At("vertices", i, "skinIndices.0"), v.bones[0]);
    EXPECT_FIELD(f, At("vertices", i, "skinIndices.1"), v.bones[1]);
    // PMD keeps the weight as a whole percentage in one byte, so the expected value is rounded the
    // same way: 0.3 becomes 30 and then 0.30.
    EXPECT_FIELD(f, At("vertices", i, "skinWeights.0"), std::lround(v.weights[0] * 100) / 100.0);
    EXPECT_FIELD(f, At("vertices", i, "edgeFlag"), v.edge);
    EXPECT_FIELD(f, At("vertices", i, "uv.0"), v.uv[0]);
  }
  // The flat index list is cut into threes: index 7 is corner 1 of face 2, "faces.2.indices.1".
  for (size_t i = 0; i < m.indices.size(); ++i)
    EXPECT_FIELD(f, "faces." + std::to_string(i / 3) + ".indices." + std::to_string(i % 3), m.indices[i]);
  for (size_t i = 0; i < m.materials.size(); ++i) {
    const MmdMaterial& mat = m.materials[i];
    EXPECT_FIELD(f, At("materials", i, "faceCount"), mat.indexCount / 3);
    // The byte 0xFF means no toon; the reader takes it as signed and prints -1.
    EXPECT_FIELD(f, At("materials", i, "toonIndex"), mat.toon == 0xFF ? -1 : mat.toon);
    EXPECT_FIELD(f, At("materials", i, "specular.2"), mat.specular[2]);
    EXPECT_FIELD(f, At("materials", i, "edgeFlag"), mat.edge);
    if (!mat.texture.empty()) EXPECT_TEXT(f, At("materials", i, "fileName"), mat.texture);
  }
  for (size_t i = 0; i < m.bones.size(); ++i) {
    EXPECT_TEXT(f, At("bones", i, "name"), Utf8(m.bones[i].name));
    EXPECT_FIELD(f, At("bones", i, "parentIndex"), m.bones[i].parent);
    EXPECT_FIELD(f, At("bones", i, "position.1"), m.bones[i].head[1]);
  }
  // The reader calls the IK bone itself the target, and the bone that is drawn towards it the
  // effector.
  EXPECT_FIELD(f, "iks.0.target", m.iks[0].ikBone);
  EXPECT_FIELD(f, "iks.0.effector", m.iks[0].effector);
  EXPECT_FIELD(f, "iks.0.links.1.index", m.iks[0].links[1]);
  // The description's weight appears under the reader's name maxAngle.
  EXPECT_FIELD(f, "iks.0.maxAngle", m.iks[0].weight);
  for (size_t s = 0; s < m.morphs.size(); ++s) {
    EXPECT_TEXT(f, At("morphs", s, "name"), m.morphs[s].name);
    for (size_t e = 0; e < m.morphs[s].offsets.size(); ++e) {
      const std::string base = At("morphs", s, "elements.") + std::to_string(e);
      EXPECT_FIELD(f, base + ".index", m.morphs[s].offsets[e].index);
      for (int k = 0; k < 3; ++k)
        EXPECT_FIELD(f, base + ".position." + std::to_string(k), m.morphs[s].offsets[e].offset[k]);
    }
  }
  // The fourth name is found in its place only when the three before it have the right length.
  EXPECT_TEXT(f, "toonTextures.3.fileName", m.toonNames[3]);
  for (size_t i = 0; i < m.bodies.size(); ++i) {
    const MmdBody& b = m.bodies[i];
    EXPECT_TEXT(f, At("rigidBodies", i, "name"), b.name);
    EXPECT_FIELD(f, At("rigidBodies", i, "boneIndex"), b.bone);
    EXPECT_FIELD(f, At("rigidBodies", i, "groupTarget"), b.mask);
    EXPECT_FIELD(f, At("rigidBodies", i, "shapeType"), b.shape);
    EXPECT_FIELD(f, At("rigidBodies", i, "depth"), b.size[2]);
    EXPECT_FIELD(f, At("rigidBodies", i, "position.2"), b.position[2]);
    EXPECT_FIELD(f, At("rigidBodies", i, "rotation.1"), b.rotation[1]);
    EXPECT_FIELD(f, At("rigidBodies", i, "friction"), b.friction);
    EXPECT_FIELD(f, At("rigidBodies", i, "type"), b.mode);
  }
  // The 24 joint values are eight triples in file order, starting with the position. The upper
  // rotation limit starts at 15 and the rotation spring at 21, so component 2 of each is value 17
  // and value 23.
  EXPECT_TEXT(f, "constraints.0.name", m.joints[0].name);
  EXPECT_FIELD(f, "constraints.0.rigidBodyIndex2", m.joints[0].b);
  EXPECT_FIELD(f, "constraints.0.position.0", m.joints[0].values[0]);
  EXPECT_FIELD(f, "constraints.0.rotationLimitation2.2", m.joints[0].values[17]);
  EXPECT_FIELD(f, "constraints.0.springRotation.2", m.joints[0].values[23]);
}

// This reader takes every text as UTF-16, so only that encoding is checked
// here (assimp checks both); it reports the spherical deform as type 1.
TEST_F(MmdParserOracleTest, ThePmxWriterWritesWhatItWasGiven) {
  for (int encoding : {0}) {
    MmdModel m = MmdModel::PmxCharacter();
    m.encoding = encoding;
    // One extra UV puts four more floats into every vertex ahead of its deform type, so the types
    // and all later vertices match only if both sides count them.
    m.extraUvs = 1;
    // The deform types have records of different lengths (one bone, two, four, spherical). Mixing
    // them shows that the reader finds the next vertex after each kind.
    m.vertices[1].deformType = 2;
    m.vertices[2].deformType = 3;
    m.vertices[6].deformType = 0;
    const Fields f = Read(m.Pmx(), "character.pmx");
    ASSERT_FALSE(f.empty());
    EXPECT_FIELD(f, "metadata.encoding", encoding);
    EXPECT_FIELD(f, "metadata.additionalUvNum", 1);
    EXPECT_FIELD(f, "metadata.faceCount", m.indices.size() / 3);
    EXPECT_FIELD(f, "metadata.textureCount", m.textures.size());
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      const MmdVertex& v = m.vertices[i];
      EXPECT_FIELD(f, At("vertices", i, "type"), v.deformType == 3 ? 1 : v.deformType);
      EXPECT_FIELD(f, At("vertices", i, "position.1"), v.position[1]);
      EXPECT_FIELD(f, At("vertices", i, "skinIndices.0"), v.bones[0]);
      // A vertex bound to one bone stores no weight in PMX, so there is nothing to compare.
      if (v.deformType != 0) EXPECT_FIELD(f, At("vertices", i, "skinWeights.0"), v.weights[0]);
      EXPECT_FIELD(f, At("vertices", i, "edgeRatio"), v.edgeScale);
    }
    for (size_t i = 0; i < m.textures.size(); ++i) EXPECT_TEXT(f, "textures." + std::to_string(i), m.textures[i]);
    for (size_t i = 0; i < m.materials.size(); ++i) {
      EXPECT_TEXT(f, At("materials", i, "name"), m.materials[i].name);
      EXPECT_FIELD(f, At("materials", i, "faceCount"), m.materials[i].indexCount / 3);
      EXPECT_FIELD(f, At("materials", i, "toonFlag"), m.materials[i].sharedToon);
    }
    for (size_t i = 0; i < m.bones.size(); ++i) {
      EXPECT_TEXT(f, At("bones", i, "name"), Utf8(m.bones[i].name));
      EXPECT_FIELD(f, At("bones", i, "parentIndex"), m.bones[i].parent);
    }
    // PMX keeps the IK data inside the bone's own record, not in a separate list as PMD does. Bone
    // 4 of the character is the one that has it.
    EXPECT_FIELD(f, "bones.4.ik.effector", m.bones[4].ikTarget);
    EXPECT_FIELD(f, "bones.4.ik.links.1.index", m.bones[4].links[1].bone);
    for (size_t s = 0; s < m.morphs.size(); ++s) {
      EXPECT_TEXT(f, At("morphs", s, "name"), m.morphs[s].name);
      EXPECT_FIELD(f, At("morphs", s, "type"), m.morphs[s].type);
      EXPECT_FIELD(f, At("morphs", s, "elementCount"), m.morphs[s].offsets.size());
    }
    // Element layouts differ by morph type, so the loop compares counts, and the offsets
    // themselves are looked at in morph 2.
    EXPECT_FIELD(f, "morphs.2.elements.0.index", m.morphs[2].offsets[0].index);
    EXPECT_FIELD(f, "morphs.2.elements.0.position.2", m.morphs[2].offsets[0].offset[2]);
    // A body without a bone must come back as -1, whatever width the bone index has in the file.
    EXPECT_FIELD(f, "rigidBodies.0.boneIndex", -1);
    EXPECT_FIELD(f, "rigidBodies.1.position.1", m.bodies[1].position[1]);
    EXPECT_FIELD(f, "constraints.0.rigidBodyIndex1", m.joints[0].a);
    EXPECT_FIELD(f, "constraints.0.springRotation.0", m.joints[0].values[21]);
  }
}

TEST_F(MmdParserOracleTest, TheVmdWriterWritesWhatItWasGiven) {
  VmdFile v;
  // "arm" at frame 10 stands before "leg" at frame 4, and motions.0 must be "arm": the keys keep
  // the order given, not the frame order.
  VmdBoneKeyDesc arm{"arm", 10};
  arm.position[2] = 3.5f;
  arm.rotation[0] = 0.5f;
  // Channel 2 is Z and point 1 is y1. Each channel has a row of 16 bytes with its points 4 bytes
  // apart, so this value lands at 2 * 16 + 1 * 4 = 36.
  arm.curve[2][1] = 99;
  v.bones = {arm, {"leg", 4}};
  v.morphs = {{"smile", {3, 0.25f}}};
  VmdCameraKeyDesc camera{30};
  camera.distance = -45.0f;
  camera.viewAngle = 27;
  camera.perspective = 1;
  // Camera curves order their points x1, x2, y1, y2, so y1 is point 2 here, not 1 as in a bone
  // key. With 4 bytes per channel it lands at 4 * 4 + 2 = 18.
  camera.curve[4][2] = 64;
  v.cameras = {camera};
  const Fields f = Read(v.Write(), "motion.vmd");
  ASSERT_FALSE(f.empty());
  EXPECT_FIELD(f, "metadata.motionCount", 2);
  EXPECT_TEXT(f, "motions.0.boneName", "arm");
  EXPECT_FIELD(f, "motions.0.frameNum", 10);
  // The fractions used here, 3.5, 0.5 and 0.25, are exact in binary, so the literals suffer no
  // rounding on their way through the file.
  EXPECT_FIELD(f, "motions.0.position.2", 3.5);
  EXPECT_FIELD(f, "motions.0.rotation.0", 0.5);
  // The Z channel's y1 lies at byte 32 + 4 of the 64.
  EXPECT_FIELD(f, "motions.0.interpolation.36", 99);
  EXPECT_TEXT(f, "morphs.0.morphName", "smile");
  EXPECT_FIELD(f, "morphs.0.weight", 0.25);
  EXPECT_FIELD(f, "cameras.0.frameNum", 30);
  EXPECT_FIELD(f, "cameras.0.distance", -45);
  EXPECT_FIELD(f, "cameras.0.fov", 27);
  EXPECT_FIELD(f, "cameras.0.perspective", 1);
  // The distance channel's y1: x1, x2, y1, y2 from byte 16.
  EXPECT_FIELD(f, "cameras.0.interpolation.18", 64);
}

}  // namespace
}  // namespace zt::test
