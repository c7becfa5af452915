// Writes the seed inputs of the MV1 reader's fuzz target into a folder: model
// files from the model file writer, each behind the target's first byte
// (bit 0: the rest is a body to LZ-code behind "MV11", else a whole file;
// bit 1: merge vertices; bit 2: recalculate normals).
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/model_desc/mv1_writer.h"

namespace {

void Save(const std::string& path, uint8_t mode, const std::vector<uint8_t>& payload) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(mode));
  out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zt_mv1_seeds FOLDER\n");
    return 2;
  }
  using namespace zt::modeldesc;
  std::string folder = argv[1];
  ModelDescription every = EveryFeatureDescription();
  ModelDescription box;
  box.frames.resize(1);
  AddBoxMesh(&box.frames[0], {-1, -1, -1}, {1, 1, 1});
  Mv1WriteOptions packed;
  packed.compressedPositions = true;
  packed.wideBoneIndices = true;
  packed.wideWeights = true;
  packed.normalForm = 1;
  packed.shortUvs = true;
  packed.compressedTimes = true;
  packed.shortUniformTimes = true;
  packed.compressedValues = true;
  Mv1WriteOptions angles;
  angles.angleValues = 1;
  angles.outlineBits = false;
  angles.normalForm = 2;
  Save(folder + "/every_body", 1, WriteMv1Body(every));
  Save(folder + "/every_packed_body", 1, WriteMv1Body(every, packed));
  Save(folder + "/every_angles_body", 1 | 2, WriteMv1Body(every, angles));
  Save(folder + "/box_body", 1 | 4, WriteMv1Body(box));
  Save(folder + "/every_file", 0, WriteMv1(every));
  return 0;
}
