// Feeds bytes to the VMD motion reader, given the bytes' own size, and turns
// the camera keys of a motion that loads into key sets of an intermediate
// model. The last-frame cap is lowered so that the camera samples stay few.
#include <cstddef>
#include <cstdint>

#include "engine/model_import/read_model.h"
#include "engine/model_import/vmd_motion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt;
  if (size > (1u << 20)) return 0;
  static const bool capped = [] {
    SetVmdFrameCap(20000);
    return true;
  }();
  (void)capped;
  VmdMotion motion;
  if (LoadVmdMotion(&motion, data, size) != 0) return 0;
  ReadModel model;
  InitReadModel(&model);
  if (ReadModelAnimSet* set = AddReadModelAnimSet(&model, "Anim000")) ConvertVmdCamera(&motion, &model, "Camera", set);
  TermReadModel(&model);
  FreeVmdMotion(&motion);
  return 0;
}
