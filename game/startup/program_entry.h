// The game's entry point: prepares the engine from the settings-and-records
// file, runs notice and title, menus and race loop in one loop on the main
// thread, and ends the engine.
#pragma once

#include "platform/kernel/kernel.h"

namespace game {

// 0 after a normal end, -1 when the game's data is missing, unreadable or
// damaged, or the screen mode, the engine start or the shader level fails.
// None of the arguments is used.
int WinMain(plat::HINSTANCE instance, plat::HINSTANCE previous, char* commandLine, int showCommand);

}  // namespace game
