// A running model system for the model tests: graphics count as hardware
// rendering, so the system starts; everything is torn down after each test.
#pragma once

#include <gtest/gtest.h>

#include "engine/base/memory.h"
#include "engine/model/model_core.h"
#include "engine/model/model_system.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "tests/model_desc/model_base_builder.h"

namespace zt::test {

class ModelSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHardware_ = WindowCore().screenMode.HardwareRendering;
    WindowCore().screenMode.HardwareRendering = 1;
    blocksBefore_ = GetAllocatedMemoryCount();
    ASSERT_EQ(InitializeModelSystem(), 0);
    ASSERT_TRUE(ModelCore().system.initialised);
  }
  void TearDown() override {
    TerminateModelSystem();
    WindowCore().screenMode.HardwareRendering = savedHardware_;
    EXPECT_EQ(GetAllocatedMemoryCount(), blocksBefore_) << "blocks left behind";
  }

 private:
  int savedHardware_ = 0;
  int blocksBefore_ = 0;
};

// A chain root - child - grandchild plus a second child of the root, each
// with a box mesh.
inline modeldesc::ModelDescription SmallTree() {
  modeldesc::ModelDescription d;
  d.frames.resize(4);
  d.frames[0].name = "root";
  d.frames[1].name = "arm";
  d.frames[1].parent = 0;
  d.frames[1].translation = {0, 2, 0};
  d.frames[2].name = "hand";
  d.frames[2].parent = 1;
  d.frames[2].translation = {1, 0, 0};
  d.frames[2].rotation = {0, 0, 0.5f};
  d.frames[3].name = "leg";
  d.frames[3].parent = 0;
  d.frames[3].scale = {1, 2, 1};
  for (auto& f : d.frames) modeldesc::AddBoxMesh(&f, {-1, -1, -1}, {1, 1, 1}, 0);
  d.materials.resize(1);
  d.textures.emplace_back();
  d.textures.back().name = "skin.png";
  return d;
}

}  // namespace zt::test
