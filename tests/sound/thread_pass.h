// Waiting for the sound thread: a whole refill and mix pass of it that began
// after the call, instead of a sleep as long as a pass.
#pragma once

#include <gtest/gtest.h>

#include "engine/sound/sound_system.h"
#include "tests/wait_until.h"

namespace zt::test {

inline void WaitForSoundThreadPass() {
  // A pass under way now may have begun before: the one after it counts.
  const uint32_t finished = SoundCore().threadPasses.load(std::memory_order_acquire);
  ASSERT_TRUE(
      WaitUntil([finished] { return SoundCore().threadPasses.load(std::memory_order_acquire) >= finished + 2; }));
}

}  // namespace zt::test
