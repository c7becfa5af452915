// Feeds bytes as the motion of small fixed PMD and PMX models (an IK leg
// with a knee, a bone hanging below the chain, append bones, simulated and
// following rigid bodies with a joint), served through the motion search's
// read callback in no folder, and as a motion file loaded on its own. The
// first byte's low bit makes the motion a looped one; the rest is the file.
// The last-frame cap is lowered so that each run bakes few samples.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/model/model_system.h"
#include "engine/model_import/pmd_reader.h"
#include "engine/model_import/pmx_reader.h"
#include "engine/model_import/vmd_bake.h"
#include "engine/model_import/vmd_motion.h"
#include "tests/fuzz/model_fuzz.h"
#include "tests/model_import/mmd_fixture.h"

namespace {

using namespace zt;

struct Motion {
  const uint8_t* data;
  size_t size;
  bool loop;
};

int ReadMotion(const char* name, void** data, int* size, void* context) {
  const auto* motion = static_cast<const Motion*>(context);
  const size_t length = std::strlen(name);
  const bool looped = length >= 5 && std::strcmp(name + length - 5, "L.vmd") == 0;
  if (std::strncmp(name, "fuzz000", 7) != 0 || looped != motion->loop) return -1;
  *data = const_cast<uint8_t*>(motion->data);
  *size = static_cast<int>(motion->size);
  return 0;
}

std::vector<unsigned char> WithToe(test::MmdModel m, bool pmx) {
  m.bones.push_back({"toe", 3, {1, 0, -1}});
  m.bodies[1].mode = 1;  // the head's body drives the head
  return pmx ? m.Pmx() : m.Pmd();
}

void LoadWithMotion(ModelReader reader, std::vector<unsigned char>& file, Motion* motion, const char* path) {
  const ModelUserFileLoader loader = {&ReadMotion, nullptr, motion};
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  info.fileData = file.data();
  info.fileSize = static_cast<int32_t>(file.size() - 1);
  info.path = path;
  info.name = "fuzz";
  info.folder = "";
  info.textureLoader = &loader;
  const int base = reader(&info, 0);
  if (base >= 0) MV1DeleteModelBaseHandle(base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  fuzz::StartModelSystem(uint64_t{16} << 20);
  static const bool capped = [] {
    SetVmdFrameCap(40);
    return true;
  }();
  (void)capped;
  static std::vector<unsigned char> pmd = [] {
    auto f = WithToe(test::MmdModel::Character(), false);
    f.push_back(0);
    return f;
  }();
  static std::vector<unsigned char> pmx = [] {
    auto f = WithToe(test::MmdModel::PmxCharacter(), true);
    f.push_back(0);
    return f;
  }();
  Motion motion = {data + 1, size - 1, (data[0] & 1) != 0};
  LoadWithMotion(&LoadPmdModel, pmd, &motion, "fuzz.pmd");
  LoadWithMotion(&LoadPmxModel, pmx, &motion, "fuzz.pmx");
  std::vector<uint8_t> alone(data + 1, data + size);
  fuzz::LoadModelFile(&LoadVmdMotionModel, std::move(alone), 0, "fuzz.vmd");
  return 0;
}
