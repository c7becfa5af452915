#include "game/base/system_data.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/ZtLib.h"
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

// The system's text for an error, without its line end; a folder standing
// where `name` should be is named as such, since the system calls it only
// "Access is denied".
void DescribeError(const char* name, plat::DWORD error, char text[256]) {
  if (error == plat::ERROR_ACCESS_DENIED && name) {
    plat::DWORD attributes = plat::GetFileAttributesA(name);
    if (attributes != plat::INVALID_FILE_ATTRIBUTES && (attributes & plat::FILE_ATTRIBUTE_DIRECTORY)) {
      std::snprintf(text, 256, "a folder named %s is in the way", name);
      return;
    }
  }
  plat::DWORD length = plat::FormatMessageA(plat::FORMAT_MESSAGE_FROM_SYSTEM | plat::FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, error, 0, text, 256, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
  if (length == 0) std::snprintf(text, 256, "system error %lu", static_cast<unsigned long>(error));
}

// Tells a failed save on stderr, once while the saves keep failing the same
// way. The engine's log is off in this program, so the player's terminal is
// the only place that can tell the records were not kept.
int TellUnsaved(const char* step, plat::DWORD error, const char* reason) {
  SystemFileState& f = BaseCore().systemFile;
  f.unsaved = 1;
  if (f.toldStep == step && f.toldError == error) return -1;
  f.toldStep = step;
  f.toldError = error;
  std::fprintf(stderr, "%s: records not saved: %s\n", kSystemDataFile, reason);
  return -1;
}

int FailSave(const char* step, const char* name, plat::HANDLE file) {
  plat::DWORD error = plat::GetLastError();
  if (file != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(file);
  plat::DeleteFileA(kSystemDataNewFile);
  char why[256], reason[320];
  DescribeError(name, error, why);
  std::snprintf(reason, sizeof reason, "%s failed: %s", step, why);
  return TellUnsaved(step, error, reason);
}

// The step a save refused while the run leaves the file alone is told as.
constexpr char kLeftAloneStep[] = "left alone";

// Moves a damaged file to the first free of the kept names, or over the
// oldest of them when all are taken. The name used goes to `kept`; false,
// with the system's code in `error`, when the move failed.
bool KeepDamagedFile(char kept[64], plat::DWORD* error) {
  int oldest = 0;
  uint64_t oldestTime = UINT64_MAX;
  for (int slot = 0; slot < kSystemDataBadFiles; ++slot) {
    SystemDataBadFileName(slot, kept);
    if (plat::MoveFileExA(kSystemDataFile, kept, 0)) return true;
    *error = plat::GetLastError();
    if (*error != plat::ERROR_ALREADY_EXISTS) return false;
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
  if (plat::MoveFileExA(kSystemDataFile, kept, plat::MOVEFILE_REPLACE_EXISTING)) return true;
  *error = plat::GetLastError();
  return false;
}

// What the start tells when it leaves the file as it is: the rest of the
// line after the file's name and the trouble.
constexpr char kLeavingIt[] = "this run uses the defaults and leaves the file as it is, saving nothing to it";

// The run goes on with the defaults and writes nothing over the file.
void LeaveFileAlone(const char* why) {
  SetDefaultSystemData();
  BaseCore().systemFile.leftAlone = why;
}

// Damage must never stop the game from starting: the file is kept aside for
// whoever wants the old records back and the defaults are used. When it
// cannot be moved, it stays where it is and is not written over.
void KeepAsideDamaged(const char* what) {
  char kept[64];
  plat::DWORD error = 0;
  if (KeepDamagedFile(kept, &error)) {
    std::fprintf(stderr, "%s: %s, kept as %s; defaults used\n", kSystemDataFile, what, kept);
    SetDefaultSystemData();
    return;
  }
  char why[256];
  DescribeError(kept, error, why);
  std::fprintf(stderr, "%s: %s and could not be kept as %s (%s); %s\n", kSystemDataFile, what, kept, why, kLeavingIt);
  LeaveFileAlone("it was damaged and could not be kept aside at start");
}

// Reads the file whole when it is 564 bytes long; its length (or the bytes
// read before it ended) goes to `length`. The step that failed ("open",
// "size" or "read") with the system's code in `error`, or null.
const char* ReadSystemFile(uint8_t bytes[kSystemDataBytes], int64_t* length, plat::DWORD* error) {
  plat::HANDLE file = plat::CreateFileA(kSystemDataFile, plat::GENERIC_READ, plat::FILE_SHARE_READ, nullptr,
                                        plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) {
    *error = plat::GetLastError();
    return "open";
  }
  const char* failed = nullptr;
  plat::LARGE_INTEGER size{};
  if (!plat::GetFileSizeEx(file, &size)) {
    *error = plat::GetLastError();
    failed = "size";
  }
  *length = size.QuadPart;
  plat::DWORD total = 0;
  while (!failed && *length == kSystemDataBytes && total < kSystemDataBytes) {
    plat::DWORD got = 0;
    if (!plat::ReadFile(file, bytes + total, kSystemDataBytes - total, &got, nullptr)) {
      *error = plat::GetLastError();
      failed = "read";
    } else if (got == 0) {
      *length = total;  // it became shorter while read: damaged as any short file
    }
    total += got;
  }
  plat::CloseHandle(file);
  return failed;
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

bool IsScreenSizeAccepted(int32_t width, int32_t height) {
  return width > 0 && height > 0 && width <= zt::kMaxScreenSize && height <= zt::kMaxScreenSize;
}

int LoadSystemData() {
  SystemFileState& f = BaseCore().systemFile;
  f.readWhole = 0;
  f.leftAlone = nullptr;
  // A save that was cut short leaves its ".new"; the old file is whole.
  plat::DeleteFileA(kSystemDataNewFile);
  uint8_t bytes[kSystemDataBytes];
  int64_t length = 0;
  plat::DWORD error = 0;
  if (const char* step = ReadSystemFile(bytes, &length, &error)) {
    SetDefaultSystemData();
    // Only a missing file means there are no records yet. Any other failure
    // may hide whole records (a file the player's user may not read, a disk
    // error): the file must outlive this run as it is.
    if (error == plat::ERROR_FILE_NOT_FOUND) return 0;
    char why[256];
    DescribeError(kSystemDataFile, error, why);
    std::fprintf(stderr, "%s: the records could not be read (%s failed: %s); %s\n", kSystemDataFile, step, why,
                 kLeavingIt);
    LeaveFileAlone("it could not be read at start");
    return 0;
  }
  char what[160];
  if (length != kSystemDataBytes) {
    std::snprintf(what, sizeof what, "wrong length (%llu bytes)", static_cast<unsigned long long>(length));
    KeepAsideDamaged(what);
    return 0;
  }
  SystemData read{};
  DecodeSystemData(bytes, &read);
  // The size would stop every start; no player chose it through the game.
  if (!IsScreenSizeAccepted(read.screenWidth, read.screenHeight)) {
    std::snprintf(what, sizeof what, "the screen size %d x %d is refused (width and height must be 1 to %d)",
                  static_cast<int>(read.screenWidth), static_cast<int>(read.screenHeight), zt::kMaxScreenSize);
    KeepAsideDamaged(what);
    return 0;
  }
  BaseCore().systemData = read;
  CopyKeyTable();
  f.readWhole = 1;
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
  SystemFileState& f = BaseCore().systemFile;
  if (f.leftAlone) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "this run leaves the file as it found it (%s)", f.leftAlone);
    return TellUnsaved(kLeftAloneStep, 0, reason);
  }
  uint8_t bytes[kSystemDataBytes];
  EncodeSystemData(BaseCore().systemData, bytes);
  plat::HANDLE file = plat::CreateFileA(kSystemDataNewFile, plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_ALWAYS,
                                        plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == plat::INVALID_HANDLE_VALUE) return FailSave("create", kSystemDataNewFile, file);
  plat::DWORD written = 0;
  if (!plat::WriteFile(file, bytes, kSystemDataBytes, &written, nullptr) || written != kSystemDataBytes)
    return FailSave("write", nullptr, file);
  if (!plat::FlushFileBuffers(file)) return FailSave("flush", nullptr, file);
  plat::CloseHandle(file);
  if (!plat::MoveFileExA(kSystemDataNewFile, kSystemDataFile,
                         plat::MOVEFILE_REPLACE_EXISTING | plat::MOVEFILE_WRITE_THROUGH))
    return FailSave("rename", kSystemDataFile, plat::INVALID_HANDLE_VALUE);
  f.unsaved = 0;
  f.toldStep = nullptr;
  f.toldError = 0;
  return 0;
}

int IsSystemDataUnsaved() { return BaseCore().systemFile.unsaved; }

int SystemDataReadWhole() { return BaseCore().systemFile.readWhole; }

int SystemDataLeftAlone() { return BaseCore().systemFile.leftAlone != nullptr; }

}  // namespace game
