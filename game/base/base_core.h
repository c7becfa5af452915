// The base's whole state in one record, reached through BaseCore(): the
// frame clock, pad 1's sample and the input record (frame_pacing.h), and the
// settings-and-records block with the menus' key table and its file's save
// state (system_data.h). Main thread only.
#pragma once

#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"

namespace game {

struct BaseCoreState {
  FrameClock frameClock = {};
  GameInputState input = {};
  InputRecord inputRecord = {};

  SystemData systemData = {};
  // The menus' button indices, copied from systemData.keyTable when the
  // block is filled.
  int menuKeys[kMenuKeys] = {};
  SystemFileState systemFile = {};
};

BaseCoreState& BaseCore();

}  // namespace game
