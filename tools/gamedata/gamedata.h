// Makes the whole GameData tree in memory and writes it out: every listed
// file, the textures beside the models, and one archive per top folder
// ("Graph.vntl", "Model.vntl", "Sound.vntl") with fixed file times, so two
// runs give the same bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zt::gamedata {

// Relative path ('\' separated, under GameData) -> bytes.
using DataTree = std::map<std::string, std::vector<uint8_t>>;

// Every file, made on `threads` threads; empty with the reason on failure.
DataTree MakeGameData(int threads, std::string* error);

// Writes root/GameData/... and root/GameData/<Top>.vntl for every top
// folder, and root/icon108.png (the program icon). False with the reason.
bool WriteGameData(const DataTree& tree, const std::string& root, std::string* error);

}  // namespace zt::gamedata
