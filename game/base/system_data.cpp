#include "game/base/system_data.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "game/base/base_core.h"
#include "platform/kernel/error_text.h"
#include "platform/kernel/kernel.h"

namespace game {

const char kSystemDataFile[] = "VL_System.dat";
const char kSystemDataNewFile[] = "VL_System.dat.new";
const char kSystemDataBadFile[] = "VL_System.dat.bad";

void SystemDataBadFileName(int slot, char name[64]) {
  if (slot == 0)
    std::snprintf(name, 64, "%s", kSystemDataBadFile);
  else
    std::snprintf(name, 64, "%s.%d", kSystemDataBadFile, slot);
}

namespace {

constexpr int32_t kDefaultKeys[kMenuKeys] = {0, 1, 2, 3, 4, 5, 0, 3, 7, 10, 8, 9};
constexpr int32_t kDefaultReserved[6] = {0, 2, 255, 255, 0, 0};

// The block's words in file order, for the field-by-field walk.
template <typename Block, typename Visit>
void ForEachWord(Block& d, Visit visit) {
  for (auto& variant : d.timeAttackBest)
    for (auto& course : variant)
      for (auto& w : course) visit(w);
  for (auto& variant : d.grandPrixBest)
    for (auto& w : variant) visit(w);
  visit(d.screenWidth);
  visit(d.screenHeight);
  visit(d.fullScreen);
  for (auto& w : d.reservedWords) visit(w);
  for (auto& w : d.keyTable) visit(w);
}

void CopyKeyTable() {
  for (int i = 0; i < kMenuKeys; ++i) BaseCore().menuKeys[i] = BaseCore().systemData.keyTable[i];
}

int FailSave(const char* step, plat::HANDLE file) {
  plat::DWORD error = plat::GetLastError();
  if (file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file);
  plat::DeleteFileA(kSystemDataNewFile);
  SystemFileState& f = BaseCore().systemFile;
  f.unsaved = 1;
  if (f.toldStep == step && f.toldError == error) return -1;
  f.toldStep = step;
  f.toldError = error;
  // The engine's log is off in this program, so the player's terminal is
  // the only place that can tell the records were not kept.
  char text[256];
  plat::DWORD length = plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM | plat::FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
  if (length > 0)
    std::fprintf(stderr, "%s: records not saved: %s failed: %s\n", kSystemDataFile, step, text);
  else
    std::fprintf(stderr, "%s: records not saved: %s failed: system error %lu\n", kSystemDataFile, step,
                 static_cast<unsigned long>(error));
  return -1;
}

// Moves a damaged file to the first free of the kept names, or over the
// oldest of them when all are taken. The name used goes to `kept`; false
// when the move failed.
bool KeepDamagedFile(char kept[64]) {
  int oldest = 0;
  uint64_t oldestTime = UINT64_MAX;
  for (int slot = 0; slot < kSystemDataBadFiles; ++slot) {
    SystemDataBadFileName(slot, kept);
    if (plat::MoveFileExA(kSystemDataFile, kept, 0)) return true;
    if (plat::GetLastError() != plat::ERROR_ALREADY_EXISTS) return false;
    plat::HANDLE f = plat::CreateFileA(kept, plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr, plat::OPEN_EXISTING,
                                       plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    plat::FILETIME written{};
    if (f != plat::INVALID_HANDLE_VALUE) {
      plat::GetFileTime(f, nullptr, nullptr, &written);
      plat::CloseHandle(f);
    }
    uint64_t time = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    if (time < oldestTime) {
      oldestTime = time;
      oldest = slot;
    }
  }
  SystemDataBadFileName(oldest, kept);
  return plat::MoveFileExA(kSystemDataFile, kept, plat::MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

void EncodeSystemData(const SystemData& data, uint8_t out[kSystemDataBytes]) {
  int at = 0;
  ForEachWord(data, [&](const int32_t& w) {
    uint32_t u = static_cast<uint32_t>(w);
    for (int b = 0; b < 4; ++b) out[at++] = static_cast<uint8_t>(u >> (8 * b));
  });
}

void DecodeSystemData(const uint8_t in[kSystemDataBytes], SystemData* data) {
  int at = 0;
  ForEachWord(*data, [&](int32_t& w) {
    uint32_t u = 0;
    for (int b = 0; b < 4; ++b) u |= static_cast<uint32_t>(in[at++]) << (8 * b);
    w = static_cast<int32_t>(u);
  });
}

void SetDefaultSystemData() {
  SystemData& d = BaseCore().systemData;
  for (int variant = 0; variant < 2; ++variant)
    for (int course = 0; course < 3; ++course)
      for (int i = 0; i < kBestTimeEntries; ++i)
        d.timeAttackBest[variant][course][i] = 5940000 + variant + course + 100 * i;
  for (int variant = 0; variant < 2; ++variant)
    for (int i = 0; i < kBestTimeEntries; ++i) d.grandPrixBest[variant][i] = 36000003 + variant + 100 * i;
  d.screenWidth = 800;
  d.screenHeight = 600;
  d.fullScreen = kWindowedScreen;
  std::memcpy(d.reservedWords, kDefaultReserved, sizeof d.reservedWords);
  std::memcpy(d.keyTable, kDefaultKeys, sizeof d.keyTable);
  CopyKeyTable();
}

int LoadSystemData() {
  BaseCore().systemFile.readWhole = 0;
  // A save that was cut short leaves its ".new"; the old file is whole.
  plat::DeleteFileA(kSystemDataNewFile);
  plat::HANDLE file = plat::CreateFileA(kSystemDataFile, plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                                        plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) {
    SetDefaultSystemData();
    return 0;
  }
  plat::LARGE_INTEGER size{};
  bool sized = plat::GetFileSizeEx(file, &size) != 0;
  uint8_t bytes[kSystemDataBytes];
  plat::DWORD total = 0;
  bool readFailed = !sized;
  while (sized && size.QuadPart == kSystemDataBytes && total < kSystemDataBytes) {
    plat::DWORD got = 0;
    if (!plat::ReadFile(file, bytes + total, kSystemDataBytes - total, &got, nullptr) || got == 0) {
      readFailed = true;
      break;
    }
    total += got;
  }
  plat::CloseHandle(file);
  if (readFailed) {
    SetDefaultSystemData();
    return 0;
  }
  if (size.QuadPart != kSystemDataBytes) {
    // Damage must never stop the game from starting; the file is kept for
    // whoever wants the old records back, and the defaults are written anew.
    char kept[64];
    if (!KeepDamagedFile(kept))
      std::fprintf(stderr, "%s: wrong length (%llu bytes) and could not be kept as %s\n", kSystemDataFile,
                   static_cast<unsigned long long>(size.QuadPart), kept);
    else
      std::fprintf(stderr, "%s: wrong length (%llu bytes), kept as %s; defaults used\n", kSystemDataFile,
                   static_cast<unsigned long long>(size.QuadPart), kept);
    SetDefaultSystemData();
    return 0;
  }
  DecodeSystemData(bytes, &BaseCore().systemData);
  CopyKeyTable();
  BaseCore().systemFile.readWhole = 1;
  return 0;
}

int GetBestTime(int gameMode, int lapSetting, int car, int courseVariant, int course) {
  const SystemData& d = BaseCore().systemData;
  int entry = car + 5 * lapSetting;
  if (gameMode == 1) return d.timeAttackBest[courseVariant][course][entry];
  return d.grandPrixBest[courseVariant][entry];
}

int StoreBestTime(int gameMode, int lapSetting, int car, int courseVariant, int course, int time) {
  SystemData& d = BaseCore().systemData;
  int entry = car + 5 * lapSetting;
  if (gameMode == 1)
    d.timeAttackBest[courseVariant][course][entry] = time;
  else
    d.grandPrixBest[courseVariant][entry] = time;
  return 0;
}

int SaveSystemData() {
  uint8_t bytes[kSystemDataBytes];
  EncodeSystemData(BaseCore().systemData, bytes);
  plat::HANDLE file = plat::CreateFileA(kSystemDataNewFile, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return FailSave("create", file);
  plat::DWORD written = 0;
  if (!plat::WriteFile(file, bytes, kSystemDataBytes, &written, nullptr) || written != kSystemDataBytes)
    return FailSave("write", file);
  if (!plat::FlushFileBuffers(file)) return FailSave("flush", file);
  plat::CloseHandle(file);
  if (!plat::MoveFileExA(kSystemDataNewFile, kSystemDataFile,
                         plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH))
    return FailSave("rename", plat::INVALID_HANDLE_VALUE);
  SystemFileState& f = BaseCore().systemFile;
  f.unsaved = 0;
  f.toldStep = nullptr;
  f.toldError = 0;
  return 0;
}

int IsSystemDataUnsaved() { return BaseCore().systemFile.unsaved; }

int SystemDataReadWhole() { return BaseCore().systemFile.readWhole; }

}  // namespace game
