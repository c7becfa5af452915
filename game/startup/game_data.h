// The game's data at start and in play: the archives (or the folders they
// stand for) checked before anything else, and a load that fails later told
// once per file. The engine's log is off in this program, so the player's
// terminal is the only place that can tell either.
#pragma once

namespace game {

// The extension of the archives that stand for the data folders.
constexpr char kArchiveExtension[] = "vntl";
// The data folders the game loads from, in the order checked.
constexpr const char* kDataFolders[] = {"Graph", "Model", "Sound"};

// Checks "GameData" as the engine will read it: the archive "GameData.vntl"
// of the whole tree opened and its member list read whole; or, without one
// that opens, each data folder (the archive "GameData\<folder>.vntl" opened
// and read the same way, or the folder itself). 0, or -1 after one line on
// stderr naming the first file or folder that is missing, unreadable or
// damaged and how to make the data. The archive extension must be set
// first.
int CheckGameData();

// Makes the engine tell each load that fails from now on: one line on
// stderr per file, however often the game asks for it.
void TellFailedLoads();

}  // namespace game
