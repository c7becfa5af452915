// Every file the game loads from GameData, by the path it loads it with
// (without the "GameData\" prefix). This table is the one list of names: the
// generator makes exactly these (plus the textures its models name), and the
// tests hold the game's own sources and the archives against it.
#pragma once

#include <string>
#include <vector>

namespace zt::gamedata {

enum class FileKind { kPicture, kModel, kSound };

struct DataFile {
  std::string path;  // '\' separated, relative to GameData
  FileKind kind;
};

const std::vector<DataFile>& GameDataFiles();

}  // namespace zt::gamedata
