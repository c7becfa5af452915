// The X parser and importer on files written in the test: headers, object
// names and braces, references, skipped templates, nesting, limits, the
// importer's frames, materials, faces, colours, keys and skin weights, every
// broken input it must refuse with its log line, and binary token streams.
#include <string>

#include "engine/model/model_core.h"
#include "engine/model/model_load.h"
#include "platform/kernel/knobs.h"
#include "tests/model_import/x_test_util.h"

namespace zt::test {
namespace {

using XTest = ImportTest;

// A unit square as one quadrangle with normals and UVs.
std::string SquareMesh(const std::string& name = "", const std::string& inner = "") {
  // The four corners share normal 0, while positions and UVs have one entry per corner. The text
  // in inner goes in just before the mesh's closing brace, so the objects written there become
  // children of the mesh.
  return "Mesh " + name +
         " {\n 4;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 1.0;1.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 4;0,1,2,3;;\n"
         " MeshNormals {\n  1;\n  0.0;0.0;-1.0;;\n  1;\n  4;0,0,0,0;;\n }\n"
         " MeshTextureCoords {\n  4;\n  0.0;0.0;,\n  1.0;0.0;,\n  1.0;1.0;,\n  0.0;1.0;;\n }\n" +
         inner + "}\n";
}

TEST_F(XTest, HeaderNamesTheEncoding) {
  // Declared before the parses because ParsedX does its work while it is constructed; its results
  // are read from the finished object.
  LogCapture log;
  ParsedX text(XText(SquareMesh()));
  EXPECT_EQ(text.parse, 0);
  // clang-format off
  ParsedX binary(XTokens(true).Name("Mesh").Open().Ints({3}).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).Ints({1, 3, 0, 1, 2}).Close().str());
  // clang-format on
  ASSERT_EQ(binary.parse, 0) << log.text();
  // The packed integers {1, 3, 0, 1, 2} read as one face, three corners, then the corner indices
  // 0, 1 and 2.
  XObject* mesh = binary.Find(kXMesh);
  ASSERT_NE(mesh, nullptr);
  // The nine floats are taken three at a time, so the fourth one is x of position 1.
  EXPECT_EQ(mesh->data.mesh.positions[1].x, 1.0f);
  EXPECT_EQ(mesh->data.mesh.faces.faceCount, 1);
  // Counts as INTEGER tokens of their own, 4-byte floats.
  // clang-format off
  ParsedX single(XTokens().Name("Mesh").Open().Int(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0.5}).Int(1).Int(3).Ints({0, 1, 2})
                     .Close().str());
  // clang-format on
  ASSERT_EQ(single.parse, 0) << log.text();
  XMeshData& d = single.Find(kXMesh)->data.mesh;
  EXPECT_EQ(d.positionCount, 3);
  // The ninth float, 0.5, must land in z of the last position. A reader that took the wrong number
  // of bytes per float would miss it.
  EXPECT_EQ(d.positions[2].z, 0.5f);
  ASSERT_EQ(d.faces.faceCount, 1);
  EXPECT_EQ(d.faces.faces[0].cornerCount, 3);
  EXPECT_EQ(d.faces.corners[2], 2);
  // Emptied so that the next search can only match a line written for the compressed header.
  log.Clear();
  // Only the encoding word in the header differs from a file the parser takes. The blanks behind
  // it are never a valid body, but the logged line shows that the refusal came from the encoding.
  ParsedX zipped("xof 0303tzip0032" + std::string(20, ' '));
  EXPECT_EQ(zipped.parse, -1);
  EXPECT_NE(log.text().find("対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです"), std::string::npos);
  log.Clear();
  // A wrong magic word is refused without a log line: the data is simply not an X file, which
  // differs from an X file the parser can't read.
  EXPECT_EQ(LoadXBytes("xom 0303txt 0032 Frame {}"), -1);
  EXPECT_EQ(log.text(), "");
}

TEST_F(XTest, ObjectNamesWithAndWithoutSpaceBeforeTheBrace) {
  // The third frame has no name and no space before its brace, so the word "Frame" has to end at
  // the brace and the name has to stay empty.
  ParsedX p(XText("Frame A {\n}\nFrame B{\n}\nFrame{\n}\nframe C {}\n"));
  ASSERT_EQ(p.parse, 0);
  // Find(kXFrame, 0) is the parser's own root frame, so the frames of the file count from 1.
  EXPECT_STREQ(p.Find(kXFrame, 1)->name, "A");
  EXPECT_STREQ(p.Find(kXFrame, 2)->name, "B");
  EXPECT_STREQ(p.Find(kXFrame, 3)->name, "");
  EXPECT_STREQ(p.Find(kXFrame, 4)->name, "C");  // template names ignore letter case
}

TEST_F(XTest, ReferencesResolveBothWaysWithOrWithoutSpaces) {
  const std::string materials =
      "Material Red {\n 1.0;0.0;0.0;1.0;;\n 5.0;\n 0.0;0.0;0.0;;\n 0.0;0.0;0.0;;\n}\n"
      "Material Blue {\n 0.0;0.0;1.0;0.5;;\n 5.0;\n 0.0;0.0;0.0;;\n 0.0;0.0;0.0;;\n}\n";
  // Two materials are declared, then one face index with the value 1, then the two references.
  // Their order in the list decides the material numbers: Red is 0 and Blue is 1.
  const std::string list = " MeshMaterialList {\n  2;\n  1;\n  1;;\n  { Red }\n  {Blue}\n }\n";
  LogCapture log;
  ParsedX p(XText(materials + SquareMesh("m", list)));
  ASSERT_EQ(p.parse, 0);
  ASSERT_EQ(p.convert, 0) << log.text();
  XObject* l = p.Find(kXMeshMaterialList);
  ASSERT_EQ(l->referenceCount, 2);
  EXPECT_STREQ(l->referenceNames[0], "Red");
  EXPECT_STREQ(l->referenceNames[1], "Blue");
  XObject* red = p.Find(kXMaterial);
  EXPECT_EQ(l->references[0], red);
  ASSERT_EQ(red->referenceCount, 1);
  // A resolved reference is entered on both objects: the list points to the material and the
  // material points back to the list. Code that walks references from either end therefore meets
  // the other.
  EXPECT_EQ(red->references[0], l);
  // Face 0 takes material 1; alpha 0.5 makes blend parameter 127, diffuse alpha 1.
  ReadModelMesh* mesh = p.model.firstMesh;
  EXPECT_EQ(mesh->materialCount, 2);
  EXPECT_EQ(mesh->faces[0].materialIndex, 1);
  ReadModelMaterial* blue = mesh->materials[1];
  EXPECT_STREQ(blue->name, "Blue");
  // 0.5 * 255 is 127.5, and the fraction is cut off, not rounded up.
  EXPECT_EQ(blue->blendParam, 127);
  EXPECT_EQ(blue->diffuse.a, 1.0f);
  // Red has alpha 1.0, which gives the full 255.
  EXPECT_EQ(mesh->materials[0]->blendParam, 255);
}

TEST_F(XTest, AnEmptyTextureFileNameMeansNoTexture) {
  // Writers put an empty name where a material has none (assimp's exporter).
  ParsedX p(
      XText("Material A { 1;1;1;1;; 1; 0;0;0;; 0;0;0;; TextureFilename { \"\"; } }\n"
            "Material B { 1;1;1;1;; 1; 0;0;0;; 0;0;0;; TextureFilename { \"b.png\"; } }\n"));
  // Material A has the empty file name and comes first in the model's list; B follows through
  // next.
  ASSERT_EQ(p.convert, 0);
  EXPECT_EQ(p.model.firstMaterial->diffuseTextureCount, 0);
  ASSERT_EQ(p.model.firstMaterial->next->diffuseTextureCount, 1);
  EXPECT_STREQ(p.model.firstMaterial->next->diffuseTextures[0]->name, "b.png");
  // The count covers the whole model, so the empty name must not have left a texture object behind
  // there either.
  EXPECT_EQ(p.model.textureCount, 1);
}

TEST_F(XTest, AnUnresolvedReferenceIsLoggedAndTheParseGoesOn) {
  LogCapture log;
  ParsedX p(XText("Frame F {\n {Nowhere}\n}\n"));
  EXPECT_EQ(p.parse, 0);
  EXPECT_NE(log.text().find("Load XFile : 間接参照が失敗しました"), std::string::npos);
  XObject* f = p.Find(kXFrame, 1);
  // The entry for the missing object stays in the array with a null pointer. Code that walks
  // references has to check for null before it uses one.
  ASSERT_EQ(f->referenceCount, 1);
  EXPECT_EQ(f->references[0], nullptr);
}

TEST_F(XTest, TemplateDefinitionsHeaderAndUnknownObjectsAreSkippedWhole) {
  // Each skipped part holds something that would show if it were read: the template is called
  // Mesh, the comments contain one unmatched brace each, and the unknown object has a Frame
  // inside. Kept comes last, so it is found only if the skipping ended at the right brace.
  const std::string body =
      "template Mesh {\n <3D82AB44-62DA-11cf-AB39-0020AF71E433>\n DWORD nVertices;\n array Vector "
      "vertices[nVertices];\n"
      " [...]\n}\n"
      "Header {\n 1;\n 0;\n 1;\n}\n"
      "// a comment { with a brace\n"
      "# another one }\n"
      "Unknown U { 1; 2; Frame Inside {} }\n"
      "Frame Kept {}\n";
  ParsedX p(XText(body));
  ASSERT_EQ(p.parse, 0);
  EXPECT_EQ(p.CountObjects(kXMesh), 0);
  EXPECT_EQ(p.CountObjects(kXFrame), 2);  // the root and "Kept"
  EXPECT_STREQ(p.Find(kXFrame, 1)->name, "Kept");
  // The same in binary: the template token with its GUID and members.
  XTokens b;
  // clang-format off
  b.Code(31).Name("Mesh").Open().Code(5).Raw(std::vector<uint8_t>(16, 0x41)).Code(41).Name("nVertices").Code(20).Close();
  // clang-format on
  b.Name("Header").Open().Ints({1, 0, 1}).Close();
  // As in the text, the frame follows the skipped objects, so the reader must be back in step with
  // the tokens to see it.
  b.Name("Frame").Name("Kept").Open().Close();
  ParsedX q(b.str());
  ASSERT_EQ(q.parse, 0);
  EXPECT_EQ(q.CountObjects(kXFrame), 2);
  EXPECT_STREQ(q.Find(kXFrame, 1)->name, "Kept");
}

// Builds a mesh with one face that uses each position once. FaceOf(3) has the positions (0,0,0),
// (1,1,0) and (2,4,0), then one face "3;0,1,2;;".
std::string FaceOf(int corners) {
  std::string s = "Mesh {\n " + std::to_string(corners) + ";\n";
  // Items are separated by a comma and the last one is closed by a semicolon, hence the test for
  // the last index. The y value i * i % 7 only keeps the points off one straight line.
  for (int i = 0; i < corners; ++i)
    s += " " + std::to_string(i) + ".0;" + std::to_string(i * i % 7) + ".0;0.0;" + (i + 1 < corners ? "," : ";") + "\n";
  s += " 1;\n " + std::to_string(corners) + ";";
  for (int i = 0; i < corners; ++i) s += std::to_string(i) + (i + 1 < corners ? "," : ";");
  return s + ";\n}\n";
}

// 32 is the last corner count that passes and 33 the first that fails, and the log line reports
// both the limit and the count found.
TEST_F(XTest, FacesHoldAtMost32Corners) {
  ParsedX ok(XText(FaceOf(32)));
  EXPECT_EQ(ok.parse, 0);
  LogCapture log;
  ParsedX over(XText(FaceOf(33)));
  EXPECT_EQ(over.parse, -1);
  EXPECT_NE(log.text().find("一つの面で使用できる頂点数の最大数 32 を超えた面がありました( 33 個の頂点 )"),
            std::string::npos);
}

// The limit in the log line is 64 levels and the root takes one of them, which leaves 63 for the
// file.
TEST_F(XTest, NestingStopsAt63ObjectsBelowTheRootInBothEncodings) {
  for (bool binary : {false, true}) {
    for (int levels : {63, 64}) {
      std::string text;
      XTokens tokens;
      // Both encodings are built with the same depth, and the flag then picks the one to parse.
      // Each level opens inside the one before it, and the second loop closes them again.
      for (int i = 0; i < levels; ++i) {
        text += "Frame {\n";
        tokens.Name("Frame").Open();
      }
      for (int i = 0; i < levels; ++i) {
        text += "}\n";
        tokens.Close();
      }
      LogCapture log;
      ParsedX p(binary ? tokens.str() : XText(text));
      EXPECT_EQ(p.parse, levels == 63 ? 0 : -1) << binary << levels;
      // At 63 levels the parse succeeds, so the limit's line is looked for only at 64.
      if (levels == 64) {
        EXPECT_NE(log.text().find("階層構造の限界数 64 を超えました"), std::string::npos);
      }
    }
  }
}

TEST_F(XTest, ItemsPastTheirBuffersFailInsteadOfBeingCut) {
  // 171 characters is the longest object name that is accepted; one more makes the parse fail. The
  // name is not shortened, since a cut name could match the wrong object.
  const std::string name171(171, 'n'), name172(172, 'n');
  EXPECT_EQ(ParsedX(XText("Frame " + name171 + " {}\n")).parse, 0);
  EXPECT_EQ(ParsedX(XText("Frame " + name172 + " {}\n")).parse, -1);
  // A reference name has the same limit as the name of an object.
  EXPECT_EQ(ParsedX(XText("Frame F { {" + name172 + "} }\n")).parse, -1);
  // The number is 81 characters long, too much for one number word.
  EXPECT_EQ(ParsedX(XText("Material M { 1" + std::string(80, '0') + ";0;0;1;; 1; 0;0;0;; 0;0;0;; }\n")).parse, -1);
  // A quoted string of 256 characters is refused as well.
  EXPECT_EQ(ParsedX(XText("Frame F { Mesh { TextureFilename { \"" + std::string(256, 'a') + "\"; } } }\n")).parse, -1);
  EXPECT_EQ(ParsedX(XTokens().Name("Frame").Name(name172).Open().Close().str()).parse, -1);
  // The type name is unknown here, yet the object is not skipped: the length check fails the parse
  // first.
  EXPECT_EQ(ParsedX(XTokens().Name(std::string(256, 'F')).Open().Close().str()).parse, -1);
  EXPECT_EQ(ParsedX(XTokens().Name("Frame").Open().Open().Name(std::string(256, 'r')).Close().Close().str()).parse, -1);
  // The longest name is accepted as a binary reference too. It resolves to nothing, which alone
  // does not fail the parse.
  EXPECT_EQ(ParsedX(XTokens().Name("Frame").Open().Open().Name(name171).Close().Close().str()).parse, 0);
}

TEST_F(XTest, CommentsRunToTheEndOfTheLineWhereAWordIsRead) {
  // The comment after the first position hides only the rest of its line. The second position
  // starts on the next line, so its x is 1 only if the comment ended at the line break. Both
  // comment signs, # and //, appear between values.
  ParsedX p(XText("Mesh { 3; # three\n 0;0;0;, // first\n 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n"));
  ASSERT_EQ(p.parse, 0);
  EXPECT_EQ(p.Find(kXMesh)->data.mesh.positions[1].x, 1.0f);
}

TEST_F(XTest, EmptyListsAreAllowed) {
  // The material list declares one material and no face indices. The skin weights declare no
  // entries, so the matrix follows the count directly, with no index or weight list between them.
  ParsedX p(
      XText("Frame Bone {}\n" + SquareMesh("m",
                                           " MeshMaterialList { 1; 0;; Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; } }\n"
                                           " SkinWeights { \"Bone\"; 0; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n")));
  ASSERT_EQ(p.convert, 0);
  ReadModelMesh* mesh = p.model.firstMesh;
  // With no index for the face, it falls back to material 0.
  EXPECT_EQ(mesh->faces[0].materialIndex, 0);
  // A bone without weights keeps its place in the mesh, with an entry count of 0.
  ASSERT_EQ(mesh->skinWeightCount, 1);
  EXPECT_EQ(mesh->skinWeights[0]->entryCount, 0);
}

TEST_F(XTest, TextNumbersFollowTheCLocaleAndNonFiniteOnesFail) {
  ParsedX p(XText("Frame F { FrameTransformMatrix { 1.5,0,0,0, 0,1,0,0, 0,0,1,0, -2.25e1,0.5,3,1;; } }\n"));
  ASSERT_EQ(p.parse, 0);
  // The 16 values are stored in file order, so the fourth row, written as -2.25e1, 0.5, 3, 1,
  // begins at m[12].
  const float* m = p.Find(kXFrameTransformMatrix)->data.frameTransform.matrix.m;
  EXPECT_EQ(m[0], 1.5f);
  EXPECT_EQ(m[12], -22.5f);
  EXPECT_EQ(m[13], 0.5f);
  // 1e39 is a valid number in text but above the largest float, about 3.4e38, so it would turn
  // into infinity.
  EXPECT_EQ(ParsedX(XText("Frame F { FrameTransformMatrix { 1e39,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }\n")).parse, -1);
  EXPECT_EQ(ParsedX(XText("Frame F { FrameTransformMatrix { nan,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }\n")).parse, -1);
  // The binary reader has to apply the same rule: 1e300 does not fit a float either.
  EXPECT_EQ(ParsedX(XTokens().Name("Mesh").Open().Ints({1}).Floats({1e300, 0, 0}).Ints({0}).Close().str()).parse, -1);
}

TEST_F(XTest, FramesAndMeshesBecomeTheirFrames) {
  // A top-level unnamed mesh gets a root frame "Mesh" and a material
  // "Normal"; a named mesh in a frame gets its own frame below it; an
  // unnamed one is attached to the frame itself.
  ParsedX top(XText(SquareMesh()));
  ASSERT_EQ(top.convert, 0);
  ASSERT_EQ(top.model.frameCount, 1);
  EXPECT_STREQ(top.model.firstFrame->name, "Mesh");
  EXPECT_EQ(top.model.firstFrame->parent, nullptr);
  ASSERT_EQ(top.model.meshCount, 1);
  EXPECT_STREQ(top.model.firstMesh->materials[0]->name, "Normal");

  // The one Body frame holds a named mesh, an unnamed mesh and a child frame, so the three ways of
  // attaching can be compared under the same parent.
  ParsedX inside(XText("Frame Body {\n FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1;; }\n" +
                       SquareMesh("Named") + SquareMesh() + " Frame Child {}\n}\n"));
  ASSERT_EQ(inside.convert, 0);
  ReadModelFrame* body = inside.Frame("Body");
  ReadModelFrame* named = inside.Frame("Named");
  ReadModelFrame* child = inside.Frame("Child");
  ASSERT_TRUE(body && named && child);
  EXPECT_EQ(body->parent, nullptr);
  EXPECT_EQ(named->parent, body);
  EXPECT_EQ(child->parent, body);
  // The last row of the file's matrix, 5, 6, 7, 1, holds the translation and starts at index 12.
  EXPECT_EQ(body->localMatrix.m[12], 5.0f);
  EXPECT_EQ(named->meshCount, 1);
  EXPECT_EQ(body->meshCount, 1);
  // Body, Named and Child; the unnamed mesh added no frame.
  EXPECT_EQ(inside.model.frameCount, 3);

  // A top-level mesh that a frame references goes into the frame once.
  ParsedX referenced(XText(SquareMesh("Shared") + "Frame Holder {\n {Shared}\n}\n"));
  ASSERT_EQ(referenced.convert, 0);
  // The mesh is reachable twice, at top level and through the reference, but must be converted
  // once.
  EXPECT_EQ(referenced.model.meshCount, 1);
  ASSERT_NE(referenced.Frame("Shared"), nullptr);
  // Being named, it still gets its own frame. That frame hangs below the one holding the reference
  // and not at the top.
  EXPECT_EQ(referenced.Frame("Shared")->parent, referenced.Frame("Holder"));
}

TEST_F(XTest, FacesTakeTheirNormalsUvsAndMaterialsByTheFilesIndices) {
  const std::string list =
      " MeshMaterialList {\n  1;\n  3;\n  0,0,0;;\n  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }\n }\n";
  ParsedX p(XText(SquareMesh("m", list)));
  ASSERT_EQ(p.convert, 0);
  ReadModelMesh* mesh = p.model.firstMesh;
  ASSERT_EQ(mesh->faceCount, 1);
  const ReadModelFace& face = mesh->faces[0];
  EXPECT_EQ(face.cornerCount, 4);
  // UVs are given per position, so a corner's UV index equals its position index. Normals have
  // their own face list, which names normal 0 for the four corners.
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(face.positionIndices[c], c);
    EXPECT_EQ(face.uvIndices[0][c], c);
    EXPECT_EQ(face.normalIndices[c], 0);
  }
  // Three face indices for one face: every face takes material 0.
  EXPECT_EQ(face.materialIndex, 0);
  // The indices are the UV set, the position and the component: position 2 has the UV (1, 1).
  EXPECT_EQ(mesh->uvs[0][2][0], 1.0f);
  EXPECT_EQ(mesh->uvs[0][2][1], 1.0f);
  EXPECT_EQ(mesh->normals[0].z, -1.0f);
}

TEST_F(XTest, VertexColoursAreKeptAsWrittenInBothEncodings) {
  // Each entry gives a position index and then four colour values: position 0 gets (0.5, 0.25, 1,
  // 1) and position 2 gets (0.1, 0.2, 0.3, 0.4).
  const std::string colors = " MeshVertexColors {\n  2;\n  0;0.5;0.25;1.0;1.0;;,\n  2; 0.1;0.2;0.3;0.4;;;\n }\n";
  ParsedX text(XText(SquareMesh("m", colors)));
  ASSERT_EQ(text.convert, 0);
  ReadModelMesh* mesh = text.model.firstMesh;
  // Two colours from the file plus one white that the uncoloured positions share.
  ASSERT_EQ(mesh->colorCount, 3);
  EXPECT_EQ(mesh->colors[0].r, 0.5f);
  EXPECT_EQ(mesh->colors[0].g, 0.25f);
  EXPECT_EQ(mesh->colors[1].a, 0.4f);
  EXPECT_EQ(mesh->colors[2].r, 1.0f);  // white for positions without a colour
  // Colours are numbered in the order of their entries, not by position. Position 0 has colour 0
  // and position 2 has colour 1, while positions 1 and 3 take the added white, colour 2.
  const int expected[4] = {0, 2, 1, 2};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(mesh->faces[0].colorIndices[c], expected[c]) << c;
  // Binary, the count packed with the first index as writers do it.
  XTokens b;
  // The integers after the twelve floats are one face, four corners and the indices 0 to 3, the
  // same square as in the text. The expected colour indices are therefore the same too.
  b.Name("Mesh").Open().Ints({4}).Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}).Ints({1, 4, 0, 1, 2, 3});
  // clang-format off
  b.Name("MeshVertexColors").Open().Ints({2, 0}).Floats({0.5, 0.25, 1, 1}).Ints({2}).Floats({0.1, 0.2, 0.3, 0.4}).Close();
  // clang-format on
  b.Close();
  ParsedX bin(b.str());
  ASSERT_EQ(bin.convert, 0);
  ReadModelMesh* m2 = bin.model.firstMesh;
  ASSERT_EQ(m2->colorCount, 3);
  EXPECT_EQ(m2->colors[0].r, 0.5f);
  EXPECT_EQ(m2->colors[1].a, 0.4f);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(m2->faces[0].colorIndices[c], expected[c]) << c;
}

// Bone is defined ahead of the animation so that the default target resolves. keys is the whole
// body of the AnimationKey: its type, the number of keys, then time, value count and values for
// each key.
std::string AnimatedFrame(const std::string& keys, const std::string& target = "{Bone}") {
  return "Frame Bone {}\nAnimationSet Walk {\n Animation {\n  " + target + "\n  AnimationKey {\n" + keys +
         "  }\n }\n}\n";
}

TEST_F(XTest, KeysAreStoredInTheirIntermediateForms) {
  // size is the number of bytes one stored key takes without its time, and first lists the floats
  // expected at the start of the key buffer.
  struct Case {
    const char* keys;
    int type, target, size;
    std::vector<float> first;
  };
  // Rotations are written with w first and stored with it last, so 1,0,0,0 becomes 0,0,0,1.
  // Matrices lose the fourth value of each row: 16 values become 12 floats, or 48 bytes.
  const Case cases[] = {
      // clang-format off
      {"0; 2; 0;4;1,0,0,0;;, 10;4;0.5,0.5,0.5,0.5;;;", kReadKeyQuaternion, 0, 16, {0, 0, 0, 1}},
      {"1; 2; 0;3;2,3,4;;, 10;3;1,1,1;;;", kReadKeyVector, 5, 12, {2, 3, 4}},
      {"2; 2; 0;3;5,6,7;;, 10;3;1,1,1;;;", kReadKeyVector, 10, 12, {5, 6, 7}},
      {"4; 1; 10;16;1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16;;;", kReadKeyMatrix4x3, 15, 48,
       {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15}},
      // clang-format on
  };
  for (const Case& c : cases) {
    ParsedX p(XText(AnimatedFrame(c.keys)));
    ASSERT_EQ(p.convert, 0) << c.keys;
    ASSERT_EQ(p.model.animSetCount, 1);
    EXPECT_STREQ(p.model.firstAnimSet->name, "Walk");
    // The set's length is the time of the latest key, which is 10 in each case, also where there
    // is only one key.
    EXPECT_EQ(p.model.firstAnimSet->length, 10.0f);
    ReadModelAnim* anim = p.model.firstAnim;
    ASSERT_NE(anim, nullptr);
    EXPECT_STREQ(anim->frameName, "Bone");
    ReadModelKeySet* k = anim->firstKeySet;
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->type, c.type);
    EXPECT_EQ(k->target, c.target);
    EXPECT_EQ(k->timeForm, ReadKeyTimeForm::kPerKey);
    EXPECT_EQ(k->length, 10.0f);
    // The key buffer has no type of its own; for these key types it holds plain floats.
    const auto* values = static_cast<const float*>(k->keys);
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(values[i], c.first[i]) << c.keys << " " << i;
    EXPECT_EQ(k->times[k->keyCount - 1], 10.0f);
    // Each key costs its values plus a 4-byte time: two rotation keys take 2 * (16 + 4) = 40
    // bytes, one matrix key 48 + 4 = 52.
    EXPECT_EQ(p.model.keyDataBytes, static_cast<uint32_t>(k->keyCount * (c.size + 4)));
  }
  // An animation whose frame reference did not resolve is left out, and the
  // set's length ignores it.
  ParsedX lost(XText(AnimatedFrame("2; 2; 0;3;5,6,7;;, 99;3;1,1,1;;;", "{Elsewhere}")));
  // A lost target does not fail the conversion. The key at time 99 would show in the set's length
  // if the animation were still counted.
  ASSERT_EQ(lost.convert, 0);
  EXPECT_EQ(lost.model.animCount, 0);
  EXPECT_EQ(lost.model.firstAnimSet->length, 0.0f);
}

// file is a std::string because token streams contain zero bytes. message is the part of the log
// that must appear, and it has to match the loader's text byte for byte, spelling included.
struct BrokenCase {
  const char* what;
  std::string file;
  const char* message;
};

// Most index cases use the first value out of range, such as position 3 in a mesh of three, so
// that a check off by one would be noticed.
TEST_F(XTest, BrokenFilesFailWithTheirLine) {
  // Needed by the skin weight index case: with the bone present, only the vertex number can be the
  // cause of the failure.
  const std::string bone = "Frame Bone {}\n";
  const std::string mat = "Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; }\n";
  // Tokens without payload after the object, so that counts a little past
  // the object's own lists are still within the body.
  const std::vector<uint8_t> kPad(64, 0);
  // The binary count messages give the number expected and, in brackets, the number found. A mesh
  // with 2 positions needs 6 floats and has 3. One skin weight needs 17 floats, the weight and its
  // 16 matrix values. Two skin targets need 3 integers, the count and two indices. Matrix rows
  // count from 0, so No.1 is the second row.
  const BrokenCase cases[] = {
      // clang-format off
      {"end inside an object", XText("Frame A {\n Frame B {\n"), "予期しない EOF です"},
      {"material list count", XText(SquareMesh("m", " MeshMaterialList { 2; 1; 0;; " + mat + " }\n")),
       "マテリアルリストのマテリアル数( 2 )と実際のマテリアルの数( 1 )が違いました"},
      {"material index", XText(SquareMesh("m", " MeshMaterialList { 1; 1; 1;; " + mat + " }\n")),
       "nMaterials より大きいマテリアルインデックスがありました"},
      {"too many materials", XText(SquareMesh("m", " MeshMaterialList { 257; 1; 0;; }\n")), "Load XFile : "},
      {"uv count",
       XText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshTextureCoords { 2; 0;0;, 1;1;; } }\n"),
       "テクスチャ座標の数( 2 )と頂点座標の数( 3 )が違いました"},
      {"normal faces", XText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 2; 3;0,0,0;, 3;0,0,0;; } }\n"),
       "メッシュリストの面の数( 1 )と法線の面の数( 2 )が違いました"},
      {"normal face shorter", XText("Mesh { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 1; 4;0,1,2,3;; MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; } }\n"),
       "Load XFile : 法線の面"},
      {"normal index", XText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 1; 3;0,1,0;; } }\n"),
       "Load XFile : 法線の面"},
      {"position index", XText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }\n"), "Load XFile : 面 0 の頂点番号( 3 )"},
      {"skin weight index",
       XText(bone + "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; SkinWeights { \"Bone\"; 1; 3; 1.0; "
                    "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }\n"),
       "Load XFile : スキンウエイト Bone の頂点番号( 3 )"},
      {"skin weight bone", XText("Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; SkinWeights { \"Nobody\"; 1; 0; 1.0; "
                                 "1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; } }\n"),
       "一致するノードの無いリンク情報がありました"},
      {"short rotation key", XText(AnimatedFrame("0; 1; 0;3;1,0,0;;;")), "Load XFile : アニメーションキーの値の数( 3 )"},
      {"short matrix key", XText(AnimatedFrame("4; 1; 0;12;1,0,0,0,0,1,0,0,0,0,1,0;;;")), "Load XFile : アニメーションキーの値の数( 12 )"},
      {"unbalanced brace", XText("Frame A {}\n}\n"), "Load XFile : "},
      {"material in binary not a list", XTokens().Name("Material").Open().Ints({1}).Close().str(), "Load XFile : Material FloadList"},
      {"material in binary short", XTokens().Name("Material").Open().Floats({1, 1, 1}).Close().str(), "Load XFile : Material Not 11"},
      {"mesh positions count", XTokens().Name("Mesh").Open().Ints({2}).Floats({0, 0, 0}).Close().Raw(kPad).str(), "Load XFile : Mesh Not 6 ( 3 )"},
      {"mesh positions list", XTokens().Name("Mesh").Open().Ints({1}).Ints({0}).Close().str(), "Load XFile : Mesh FloadList"},
      {"normals count", XTokens().Name("MeshNormals").Open().Ints({2}).Floats({0, 0, 1}).Close().Raw(kPad).str(),
       "Load XFile : MeshNormals Not 6 ( 3 )"},
      {"normals list", XTokens().Name("MeshNormals").Open().Ints({1}).Ints({1}).Close().str(), "Load XFile : MeshNormals FloadList"},
      {"uv count binary", XTokens().Name("MeshTextureCoords").Open().Ints({2}).Floats({0, 0}).Close().str(),
       "Load XFile : MeshTextureCorrds Not 4 ( 2 )"},
      {"uv list binary", XTokens().Name("MeshTextureCoords").Open().Ints({1}).Ints({0}).Close().str(),
       "Load XFile : MeshTextureCorrds FloadList"},
      {"material list not ints", XTokens().Name("MeshMaterialList").Open().Floats({1}).Close().str(),
       "Load XFile : MeshMaterialList IntergerList"},
      {"indexed colour", XTokens().Name("IndexedColor").Open().Ints({0}).Floats({1, 1}).Close().str(),
       "Load XFile : IndexedColor FloadList"},
      {"matrix list", XTokens().Name("FrameTransformMatrix").Open().Ints({1}).Close().str(),
       "Load XFile : FrameTransformMatrix FloadList"},
      {"matrix count", XTokens().Name("FrameTransformMatrix").Open().Floats({1, 2, 3}).Close().str(),
       "Load XFile : FrameTransformMatrix Not 16 ( 3 )"},
      {"matrix row", XTokens().Name("FrameTransformMatrix").Open().Floats({1, 0, 0, 0}).Floats({0, 1, 0}).Close().str(),
       "Load XFile : FrameTransformMatrix MatrixLine No.1 Not 4 ( 3 )"},
      {"matrix row list", XTokens().Name("FrameTransformMatrix").Open().Floats({1, 0, 0, 0}).Ints({0}).Close().str(),
       "Load XFile : FrameTransformMatrix MatrixLine No.1 FloadList"},
      {"skin header", XTokens().Name("XSkinMeshHeader").Open().Ints({1, 2}).Close().str(), "Load XFile : XSkinMeshHeader Not 3 ( 2 )"},
      {"skin header list", XTokens().Name("XSkinMeshHeader").Open().Floats({1}).Close().str(),
       "Load XFile : XSkinMeshHeader IntergerList"},
      {"skin targets", XTokens().Name("SkinWeights").Open().String("b").Ints({2, 0}).Close().Raw(kPad).str(),
       "Load XFile : SkinWeights TargetVertex Not 3 ( 2 )"},
      {"skin target list", XTokens().Name("SkinWeights").Open().String("b").Int(1).Floats({0}).Close().str(),
       "Load XFile : SkinWeights TargetVertex IntegerList"},
      {"skin weights count", XTokens().Name("SkinWeights").Open().String("b").Ints({1, 0}).Floats({1}).Close().str(),
       "Load XFile : SkinWeights WeightValue Not 17 ( 1 )"},
      {"skin weights list", XTokens().Name("SkinWeights").Open().String("b").Ints({1, 0}).Ints({1}).Close().str(),
       "Load XFile : SkinWeights WeightValue FloatList"},
      {"reader error names the object", XTokens().Name("Mesh").Name("Body").Open().Ints({1}).Ints({0}).Close().str(),
       "Load XFile : オブジェクト Body ( Mesh ) 解析中にエラーが発生しました"},
      {"name past the body", XTokens().Name("Frame").Code(1).U32(0xFFFFFFF0u).str(), "予期しない EOF です"},
      {"list count past the body", XTokens().Name("Mesh").Open().Code(6).U32(0x40000000u).U32(3).Close().str(),
       "Load XFile : "},
      {"float count past the body", XTokens().Name("Mesh").Open().Ints({3}).Code(7).U32(0x7FFFFFFFu).Close().str(),
       "Load XFile : "},
      {"text count past the text", XText("Mesh { 2000000000; 0;0;0;; 0;; }\n"), "Load XFile : "},
      {"text face count past the text", XText("Mesh { 1; 0;0;0;; 1000000000; 3;0,0,0;; }\n"), "Load XFile : "},
      // clang-format on
  };
  for (const BrokenCase& c : cases) {
    LogCapture log;
    // Taken just before the load, so that the comparison afterwards shows any block a failed load
    // has kept.
    const int blocks = GetAllocatedMemoryCount();
    // Lengths far beyond the data have to fail cleanly as well. 0xFFFFFFF0 is the hard one: added
    // to a 32-bit offset it would wrap around and seem to lie within the body.
    EXPECT_EQ(LoadXBytes(c.file), -1) << c.what;
    EXPECT_NE(log.text().find(c.message), std::string::npos) << c.what << "\n" << log.text();
    EXPECT_EQ(GetAllocatedMemoryCount(), blocks) << c.what;
    // The failed load must also give back the handle it took.
    EXPECT_EQ(ModelCore().system.baseManager.count, 0) << c.what;
  }
}

TEST_F(XTest, MoreThan4096SkinWeightsOnOneMeshAreRefused) {
  std::string weights;
  // 4097 blocks are one more than the limit. Each is valid by itself and names the existing bone,
  // so only their number can cause the refusal.
  for (int i = 0; i < 4097; ++i) weights += " SkinWeights { \"Bone\"; 1; 0; 1.0; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n";
  LogCapture log;
  EXPECT_EQ(LoadXBytes(XText("Frame Bone {}\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n" + weights + "}\n")), -1);
  EXPECT_NE(log.text().find("スキンウエイトの数( 4097 )が多すぎます"), std::string::npos);
}

TEST_F(XTest, AFailedAllocationAnywhereReleasesEverything) {
  // The file has to reach each allocation whose line is listed below. That is why it holds key
  // lists and a face object outside the mesh, next to a textured material, a reference, vertex
  // colours, skin weights and matrix keys. Drop one of these and its lines may no longer be
  // logged.
  const std::string file = XText(
      "Material Red { 1;0;0;0.5;; 5; 0;0;0;; 0;0;0;; TextureFilename { \"red.png\"; } }\n"
      "Frame Root {\n FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n Frame Bone {}\n" +
      SquareMesh("Body",
                 " MeshMaterialList { 1; 1; 0;; {Red} }\n"
                 " MeshVertexColors { 1; 0;1;0;0;1;;; }\n"
                 " XSkinMeshHeader { 1; 2; 1; }\n"
                 " SkinWeights { \"Bone\"; 2; 0,1; 1.0,0.5; 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n") +
      "}\nFloatKeys { 2; 1.0, 2.0;; }\nTimedFloatKeys { 5; 1; 3.0;;; }\nAnimationOption { 1; 0; }\n"
      "MeshFace { 3; 0,1,2;; }\n" +
      AnimatedFrame("4; 2; 0;16;1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1;;, 10;16;1,0,0,0,0,1,0,0,0,0,1,0,4,5,6,1;;;"));
  // One capture spans all the runs, so it gathers the line of each failed allocation in turn.
  LogCapture log;
  const int blocks = GetAllocatedMemoryCount();
  int handle = -1;
  long successes = 0;
  // Each round lets one more allocation succeed before the failure, so the failure moves through
  // the load step by step until a load gets to its end. The bound of 3000 stops the loop if no
  // load ever does.
  for (; handle < 0 && successes < 3000; ++successes) {
    plat::knobs::SetHeapFailAfter(successes);
    handle = LoadXBytes(file);
    // Switched off right after the load, before the checks below can allocate anything themselves.
    plat::knobs::SetHeapFailAfter(-1);
    // A load that succeeds rightly keeps its memory and its handle, so only failed rounds are
    // compared.
    if (handle < 0) {
      EXPECT_EQ(GetAllocatedMemoryCount(), blocks) << successes;
      EXPECT_EQ(ModelCore().system.baseManager.count, 0) << successes;
    }
  }
  ASSERT_GE(handle, 0) << log.text();
  // Guards against a test that proves nothing: if the failures had no effect, the first round
  // would succeed and the count would be 1.
  EXPECT_GT(successes, 20);
  // Each allocation's own line was written on the way.
  const char* const kLines[] = {
      "オブジェクトのメモリ領域の確保に失敗しました",
      "頂点座標を格納するメモリ領域の確保に失敗しました",
      "頂点面情報を格納するメモリ領域の確保に失敗しました",
      "法線を格納するメモリ領域の確保に失敗しました",
      "法線面情報を格納するメモリ領域の確保に失敗しました",
      "UV座標を格納するメモリ領域の確保に失敗しました",
      "マテリアルと面の関係情報を格納するメモリ領域の確保に失敗しました",
      "頂点カラーを格納するメモリ領域の確保に失敗しました",
      "浮動小数点リストを格納するメモリ領域の確保に失敗しました",
      "浮動小数点キーデータを格納するメモリ領域の確保に失敗しました",
      "アニメーションキーリストを格納するメモリ領域の確保に失敗しました",
      "アニメーションキーの浮動小数点値を格納するメモリ領域の確保に失敗しました",
      "スキンメッシュのウエイト値情報のターゲット頂点インデックスを格納するためのメモリ領域の確保に失敗しました",
      "スキンメッシュのウエイト値情報のウエイト値を格納するためのメモリ領域の確保に失敗しました",
      "文字列 TextureFilename を格納するメモリ領域の確保に失敗しました",
      "間接参照用ポインタを格納するメモリ領域の確保に失敗しました",
      "間接参照のオブジェクト名を保存するメモリ領域の確保に失敗しました",
      "メッシュに関連付けられているマテリアルを格納するメモリ領域の確保に失敗しました",
      "スキンウエイトデータを格納するメモリの確保に失敗しました",
      "メッシュアドレス配列を格納するメモリの確保に失敗しました",
      "アニメーションキーアドレス配列を格納するメモリの確保に失敗しました",
      "アニメーションアドレス配列を格納するメモリの確保に失敗しました",
      "マテリアルオブジェクトの追加に失敗しました",
      "テクスチャオブジェクトの追加に失敗しました",
      "フレームオブジェクトの追加に失敗しました",
      "メッシュオブジェクトの追加に失敗しました",
      "スキニングメッシュウエイト情報を格納するメモリ領域の確保に失敗しました",
      "スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました",
      "頂点座標を格納するメモリの確保に失敗しました",
      "法線を格納するメモリの確保に失敗しました",
      "ＵＶ座標を格納するメモリの確保に失敗しました",
      "面情報を格納するメモリ領域の確保に失敗しました",
      "頂点カラーを格納するメモリの確保に失敗しました",
      "アニメーションセットオブジェクトの追加に失敗しました",
      "アニメーションオブジェクトの追加に失敗しました",
      "アニメーションキーセットオブジェクトの追加に失敗しました",
      "アニメーションキーを格納するメモリ領域の確保に失敗しました",
  };
  for (const char* line : kLines)
    EXPECT_NE(log.text().find(std::string("Load XFile : ") + line), std::string::npos) << line;
  // The model from the successful round belongs to the test and is released here.
  MV1DeleteModelBaseHandle(handle);
}

}  // namespace
}  // namespace zt::test
