// The drawing pipeline of a device: vertex input, OpenGL state derived from
// the Direct3D states, and the programs (fixed-function or the engine's
// shaders) that draws run with.
#pragma once

#include "platform/d3d9/internal.h"

namespace plat::d3d {

class Pipeline {
 public:
  explicit Pipeline(Device* device);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // OpenGL state was changed outside the pipeline (clears, blits).
  void InvalidateGLState();
  // Direct3D state that programs or their inputs depend on changed.
  void MarkProgramDirty() { programDirty_ = true; }

 private:
  Device* device_;
  bool programDirty_ = true;
};

}  // namespace plat::d3d
