#include "game/startup/game_data.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "engine/ZtLib.h"
#include "platform/kernel/kernel.h"

namespace game {

namespace {

// Where the data comes from, told with every line about it.
constexpr char kHowToMake[] = "scripts/run.sh builds the game's data in build/game and starts the game there";

// A game path as the player's shell names it: '\' between the parts becomes
// '/'. Double-byte characters are copied whole (their second byte may be
// 0x5C).
std::string HostForm(const char* path) {
  std::string out;
  for (const char* p = path; *p;) {
    const size_t bytes = plat::Cp932CharBytes(p);
    if (bytes == 2)
      out.append(p, 2);
    else
      out += *p == '\\' ? '/' : *p;
    p += bytes;
  }
  return out;
}

// The files already told about, and the folder the game started in: loads
// on the loading threads name their files from there. Loads fail on the
// loading threads too, so both have their own lock and live outside the
// game's main-thread records.
std::mutex g_toldLock;
std::set<std::string> g_told;
std::string g_startFolder;

void TellFailedLoad(const char* fileName) {
  std::string name = fileName;
  {
    std::lock_guard guard(g_toldLock);
    const std::string& start = g_startFolder;
    if (!start.empty() && name.size() > start.size() && name.compare(0, start.size(), start) == 0 &&
        name[start.size()] == '\\')
      name.erase(0, start.size() + 1);
    if (!g_told.insert(name).second) return;
  }
  std::fprintf(stderr, "VANTOREL: %s did not load (missing or damaged); %s\n", HostForm(name.c_str()).c_str(),
               kHowToMake);
}

// One line on why the files under `folder` cannot be read, as the check
// of that folder found.
void TellUnreadable(const std::string& folder, const zt::DataFolderCheck& check) {
  const std::string plain = HostForm(folder.c_str());
  const std::string archive = plain + "." + kArchiveExtension;
  switch (check.state) {
    case zt::DataFolderState::kArchiveUnreadable:
      std::fprintf(stderr, "VANTOREL: %s cannot be read (%s)\n", archive.c_str(), check.reason);
      break;
    case zt::DataFolderState::kFolderUnreadable:
      std::fprintf(stderr, "VANTOREL: the folder %s cannot be read (%s)\n", plain.c_str(), check.reason);
      break;
    case zt::DataFolderState::kArchiveDamaged:
      std::fprintf(stderr, "VANTOREL: %s is damaged (%s); delete it, and %s\n", archive.c_str(), check.reason,
                   kHowToMake);
      break;
    default:
      std::fprintf(stderr, "VANTOREL: %s is missing (nor is there a folder %s); %s\n", archive.c_str(), plain.c_str(),
                   kHowToMake);
      break;
  }
}

}  // namespace

int CheckGameData() {
  // An archive of the whole tree stands for it: every "GameData\..." path is
  // then read from it, whatever lies in a GameData folder beside it.
  zt::DataFolderCheck whole;
  if (zt::CheckDataFolder("GameData", &whole) != 0) {
    if (whole.state == zt::DataFolderState::kMissing)
      std::fprintf(stderr, "VANTOREL: there is no GameData folder in the folder the game started in; %s\n", kHowToMake);
    else
      TellUnreadable("GameData", whole);
    return -1;
  }
  if (whole.state == zt::DataFolderState::kArchive) return 0;
  for (const char* name : kDataFolders) {
    const std::string folder = std::string("GameData") + '\\' + name;
    zt::DataFolderCheck check;
    if (zt::CheckDataFolder(folder.c_str(), &check) == 0) continue;
    TellUnreadable(folder, check);
    return -1;
  }
  return 0;
}

void TellFailedLoads() {
  {
    std::lock_guard guard(g_toldLock);
    g_told.clear();
    char folder[1024];
    const plat::DWORD length = plat::GetCurrentDirectoryA(sizeof folder, folder);
    g_startFolder = length > 0 && length < sizeof folder ? folder : "";
  }
  zt::SetLoadFailureHook(&TellFailedLoad);
}

}  // namespace game
