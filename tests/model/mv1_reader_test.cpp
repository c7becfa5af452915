// The MV1 reader against the model file writer and the test builder: every
// encoding read back gives the base the builder makes of the same
// description; the format's worked numbers; damaged files refused.
#include <gtest/gtest.h>

#include "engine/model/model_system.h"
#include "engine/model/mv1_format.h"
#include "tests/image/image_test_util.h"
#include "tests/model/model_fixture.h"
#include "tests/model/mv1_test_support.h"
#include "tools/model_desc/mv1_writer.h"

namespace zt::test {
namespace {

using modeldesc::Mv1WriteOptions;

class Mv1ReaderTest : public ModelSystemTest {};

struct EncodingCase {
  const char* name;
  Mv1WriteOptions options;
};

std::vector<EncodingCase> EncodingCases() {
  std::vector<EncodingCase> cases;
  cases.push_back({"plain", {}});
  Mv1WriteOptions packed;
  packed.compressedPositions = true;
  packed.wideBoneIndices = true;
  packed.wideWeights = true;
  packed.normalForm = 1;
  packed.shortUvs = true;
  packed.vertexIndexForm = 3;
  packed.listVertexIndexForm = 3;
  packed.listIndexForm = 2;
  packed.keyCountForm = 3;
  packed.compressedTimes = true;
  packed.shortUniformTimes = true;
  packed.compressedValues = true;
  packed.animationStride = 0x30;
  packed.shapeVertexStride = 40;
  cases.push_back({"packed", packed});
  Mv1WriteOptions narrow;
  narrow.normalForm = 2;
  narrow.vertexIndexForm = 1;
  narrow.listVertexIndexForm = 1;
  narrow.listIndexForm = 1;
  narrow.keyCountForm = 1;
  narrow.commonColors = 1;
  narrow.outlineBits = false;
  cases.push_back({"narrow", narrow});
  Mv1WriteOptions wide;
  wide.vertexIndexForm = 2;
  wide.listVertexIndexForm = 2;
  wide.keyCountForm = 2;
  wide.normalForm = 0;
  wide.commonColors = 0;
  wide.shapeSection = true;
  wide.physicsSection = true;
  cases.push_back({"wide", wide});
  return cases;
}

// What the builder must be given for a description written with these
// options: the values an encoding cannot carry as the reader will see them.
modeldesc::ModelDescription AsRead(modeldesc::ModelDescription d, const Mv1WriteOptions& o) {
  for (auto& f : d.frames) {
    for (auto& m : f.meshes) {
      for (auto& v : m.vertices) {
        if (!o.outlineBits) v.outlineWeight = 0.0f;
        if (o.commonColors == 1) {
          v.diffuse = m.vertices[0].diffuse;
          v.specular = m.vertices[0].specular;
        }
      }
    }
    if (o.normalForm == 0)
      for (auto& n : f.normals) n = {0, 0, 0};
  }
  return d;
}

TEST_F(Mv1ReaderTest, EveryEncodingReadsAsTheBuilderLaysTheDescriptionOut) {
  LogCapture log;
  for (const EncodingCase& c : EncodingCases()) {
    SCOPED_TRACE(c.name);
    modeldesc::ModelDescription d = EveryFeature();
    if (c.options.commonColors == 1)
      for (auto& f : d.frames)
        for (auto& m : f.meshes)
          for (auto& v : m.vertices) v.diffuse = v.specular = 0x80808080u;
    int read = ReadMv1Bytes(modeldesc::WriteMv1(d, c.options), d.name);
    ASSERT_GE(read, 0) << log.text();
    int built = modeldesc::BuildModelBase(AsRead(d, c.options));
    ASSERT_GE(built, 0);
    ExpectSameBase(*GetModelBaseRecord(read), *GetModelBaseRecord(built));
    MV1DeleteModelBaseHandle(read);
    MV1DeleteModelBaseHandle(built);
  }
}

}  // namespace
}  // namespace zt::test
