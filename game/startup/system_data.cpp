/*
 * Keeps the settings and best times in one global block and moves it to and from a fixed-length
 * file of 32-bit words. One field walk serves both encoding and decoding, so the two directions
 * share one order. Loading takes a file of exactly the right length or falls back to defaults.
 * Saving writes a second file and renames it over the first, so a failed write leaves the old
 * records in place.
 */
#include "game/startup/system_data.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel/kernel.h"

namespace game {

SystemData g_SystemData;
int MenuKeyTable[kMenuKeys];

const char kSystemDataFile[] = "VL_System.dat";
const char kSystemDataNewFile[] = "VL_System.dat.new";
const char kSystemDataBadFile[] = "VL_System.dat.bad";

namespace {

constexpr int32_t kDefaultKeys[kMenuKeys] = {0, 1, 2, 3, 4, 5, 0, 3, 7, 10, 8, 9};
constexpr int32_t kDefaultReserved[6] = {0, 2, 255, 255, 0, 0};

// Set by a failed save and cleared by the next one that succeeds; changing a record in memory does
// not set it.
int g_Unsaved = 0;
// The file held the whole block when it was read (its bytes are the block's).
int g_ReadWhole = 0;

// The block's words in file order, for the field-by-field walk.
template <typename Block, typename Visit>
void ForEachWord(Block& d, Visit visit) {
  // This order is the file format. Swapping two fields keeps the length, so existing files would
  // still load, with values in the wrong places.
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

// A change to MenuKeyTable alone is not saved, as encoding reads keyTable.
void CopyKeyTable() {
  for (int i = 0; i < kMenuKeys; ++i) MenuKeyTable[i] = g_SystemData.keyTable[i];
}

const char* ReasonText(plat::DWORD error) {
  switch (error) {
    case plat::ERROR_DISK_FULL:
    case plat::ERROR_HANDLE_DISK_FULL: return "the disk is full";
    case plat::ERROR_ACCESS_DENIED: return "access denied";
    case plat::ERROR_PATH_NOT_FOUND:
    case plat::ERROR_FILE_NOT_FOUND: return "the folder is missing";
    default: return nullptr;
  }
}

int FailSave(const char* step, plat::HANDLE file) {
  // Taken first, since closing and deleting may replace the thread's last error.
  plat::DWORD error = plat::GetLastError();
  // The new file is opened without sharing, so it is closed before the delete. The create and
  // rename steps pass no open handle.
  if (file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file);
  plat::DeleteFileA(kSystemDataNewFile);
  g_Unsaved = 1;
  // The engine's log is off in this program, so the player's terminal is
  // the only place that can tell the records were not kept.
  if (const char* reason = ReasonText(error))
    std::fprintf(stderr, "%s: records not saved: %s failed: %s\n", kSystemDataFile, step, reason);
  else
    std::fprintf(stderr, "%s: records not saved: %s failed: system error %lu\n", kSystemDataFile, step,
                 static_cast<unsigned long>(error));
  return -1;
}

}  // namespace

void EncodeSystemData(const SystemData& data, uint8_t out[kSystemDataBytes]) {
  int at = 0;
  ForEachWord(data, [&](const int32_t& w) {
    uint32_t u = static_cast<uint32_t>(w);
    // Low byte first whatever the host's byte order: 800 is 0x320 and becomes 20 03 00 00.
    for (int b = 0; b < 4; ++b) out[at++] = static_cast<uint8_t>(u >> (8 * b));
  });
}

void DecodeSystemData(const uint8_t in[kSystemDataBytes], SystemData* data) {
  int at = 0;
  ForEachWord(*data, [&](int32_t& w) {
    uint32_t u = 0;
    // Widened before the shift: a byte of 0x80 or more moved up 24 bits would not fit a signed
    // int.
    for (int b = 0; b < 4; ++b) u |= static_cast<uint32_t>(in[at++]) << (8 * b);
    w = static_cast<int32_t>(u);
  });
}

void SetDefaultSystemData() {
  SystemData& d = g_SystemData;
  // Variant 1, course 2, entry 3 gets 5940000 + 1 + 2 + 300 = 5940303.
  for (int variant = 0; variant < 2; ++variant)
    for (int course = 0; course < 3; ++course)
      for (int i = 0; i < kBestTimeEntries; ++i) d.timeAttackBest[variant][course][i] = 5940000 + variant + course + 100 * i;
  for (int variant = 0; variant < 2; ++variant)
    for (int i = 0; i < kBestTimeEntries; ++i) d.grandPrixBest[variant][i] = 36000003 + variant + 100 * i;
  d.screenWidth = 800;
  d.screenHeight = 600;
  d.fullScreen = 0;
  std::memcpy(d.reservedWords, kDefaultReserved, sizeof d.reservedWords);
  std::memcpy(d.keyTable, kDefaultKeys, sizeof d.keyTable);
  CopyKeyTable();
}

int LoadSystemData() {
  // Cleared first, so the early returns below, which leave defaults in the block, report no whole
  // file.
  g_ReadWhole = 0;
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
  // A failed size query counts as a failed read, so the file is not set aside as one of wrong
  // length.
  bool readFailed = !sized;
  // A wrong length skips the loop. A read may return only part, and 0 bytes before the full count
  // is a failure.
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
    if (!plat::MoveFileExA(kSystemDataFile, kSystemDataBadFile, plat::MOVEFILE_REPLACE_EXISTING))
      std::fprintf(stderr, "%s: wrong length (%llu bytes) and could not be kept as %s\n", kSystemDataFile,
                   static_cast<unsigned long long>(size.QuadPart), kSystemDataBadFile);
    else
      std::fprintf(stderr, "%s: wrong length (%llu bytes), kept as %s; defaults used\n", kSystemDataFile,
                   static_cast<unsigned long long>(size.QuadPart), kSystemDataBadFile);
    SetDefaultSystemData();
    return 0;
  }
  DecodeSystemData(bytes, &g_SystemData);
  CopyKeyTable();
  g_ReadWhole = 1;
  return 0;
}

int GetBestTime(int gameMode, int lapSetting, int car, int courseVariant, int course) {
  // Five cars per lap setting: car 2 at lap setting 1 is entry 7. A car outside 0 to 4 would land
  // among another setting's times.
  int entry = car + 5 * lapSetting;
  if (gameMode == 1) return g_SystemData.timeAttackBest[courseVariant][course][entry];
  return g_SystemData.grandPrixBest[courseVariant][entry];
}

// Overwrites without comparing, so the caller decides whether the time is a best; only memory
// changes until SaveSystemData runs.
int StoreBestTime(int gameMode, int lapSetting, int car, int courseVariant, int course, int time) {
  int entry = car + 5 * lapSetting;
  if (gameMode == 1)
    g_SystemData.timeAttackBest[courseVariant][course][entry] = time;
  else
    g_SystemData.grandPrixBest[courseVariant][entry] = time;
  return 0;
}

int SaveSystemData() {
  uint8_t bytes[kSystemDataBytes];
  EncodeSystemData(g_SystemData, bytes);
  plat::HANDLE file = plat::CreateFileA(kSystemDataNewFile, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return FailSave("create", file);
  plat::DWORD written = 0;
  if (!plat::WriteFile(file, bytes, kSystemDataBytes, &written, nullptr) || written != kSystemDataBytes)
    return FailSave("write", file);
  // Flushed before the rename, so the real name is not given to data still waiting in the cache.
  if (!plat::FlushFileBuffers(file)) return FailSave("flush", file);
  plat::CloseHandle(file);
  if (!plat::MoveFileExA(kSystemDataNewFile, kSystemDataFile,
                         plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH))
    return FailSave("rename", plat::INVALID_HANDLE_VALUE);
  g_Unsaved = 0;
  return 0;
}

int IsSystemDataUnsaved() { return g_Unsaved; }

int SystemDataReadWhole() { return g_ReadWhole; }

}  // namespace game
