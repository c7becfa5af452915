// zt_gamedata: writes the game's default data.
//
//   zt_gamedata [--threads N] OUTPUT_FOLDER
//
// Makes OUTPUT_FOLDER/GameData with every picture, model and sound the game
// loads, packs each of its top folders into an archive beside it
// (GameData/Graph.vntl, Model.vntl, Sound.vntl) and writes the program icon
// as OUTPUT_FOLDER/icon108.png. The output is the same on every run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/gamedata/gamedata.h"

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      std::fprintf(stderr, "usage: zt_gamedata [--threads N] OUTPUT_FOLDER\n");
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "usage: zt_gamedata [--threads N] OUTPUT_FOLDER\n");
    return 2;
  }
  std::string error;
  zt::gamedata::DataTree tree = zt::gamedata::MakeGameData(threads < 1 ? 1 : threads, &error);
  if (tree.empty() || !zt::gamedata::WriteGameData(tree, out, &error)) {
    std::fprintf(stderr, "zt_gamedata: %s\n", error.c_str());
    return 1;
  }
  std::printf("zt_gamedata: %zu files in %s/GameData\n", tree.size(), out.c_str());
  return 0;
}
