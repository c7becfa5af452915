#include "platform/d3d9/pipeline.h"

namespace plat::d3d {

Pipeline::Pipeline(Device* device) : device_(device) {}

Pipeline::~Pipeline() = default;

void Pipeline::InvalidateGLState() { programDirty_ = true; }

}  // namespace plat::d3d
