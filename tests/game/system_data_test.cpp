// The records file "VL_System.dat": its layout against bytes written here,
// the defaults, damaged and unreadable files, and saves that fail or are
// killed halfway.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "game/base/base_core.h"
#include "game/base/frame_pacing.h"
#include "game/base/system_data.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/knobs.h"

namespace game {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const char* path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool Exists(const char* path) { return access(path, F_OK) == 0; }

void PutWord(Bytes& b, size_t offset, int32_t v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

int32_t WordAt(const Bytes& b, size_t offset) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[offset + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Each test works in a scratch folder of its own, on a memory file system
// when there is one: a save's flush to the disk then costs nothing (the
// killed saves make dozens), and what a killed process leaves behind is
// the same as on a disk.
class SystemDataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/vl_system_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    // Each case starts as a program that has read no file and failed no save.
    BaseCore().systemData = {};
    BaseCore().systemFile = {};
  }
  void TearDown() override {
    plat::knobs::SetFailingFileCall(nullptr, 0);
    plat::knobs::SetFailingFileRead(nullptr, nullptr, 0);
    chmod(folder_.c_str(), 0700);
    ASSERT_EQ(chdir(previous_), 0);
    std::string cmd = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string folder_;
  char previous_[4096];
};

TEST_F(SystemDataFile, FieldsSitAtTheirOffsetsLittleEndian) {
  // Every word gets a distinct value: the file's word k holds 1000 + k, with
  // the byte order spelt out here rather than taken from the code.
  Bytes file(kSystemDataBytes);
  for (int k = 0; k < kSystemDataWords; ++k) PutWord(file, 4 * k, 1000 + k);
  PutWord(file, 0x1E0, 1024);
  PutWord(file, 0x1E4, 768);
  PutWord(file, 0x1E8, 1);
  PutWord(file, 0x03C + 4 * 7, -5);
  file[0x204] = 0x0B;  // keyTable[0] = 11
  file[0x205] = file[0x206] = file[0x207] = 0;
  WriteAll(kSystemDataFile, file);

  ASSERT_EQ(LoadSystemData(), 0);
  const SystemData& d = BaseCore().systemData;
  EXPECT_EQ(d.timeAttackBest[0][0][0], 1000);
  EXPECT_EQ(d.timeAttackBest[0][1][7], -5);
  EXPECT_EQ(d.timeAttackBest[1][2][14], 1000 + 0x168 / 4 - 1);
  EXPECT_EQ(d.grandPrixBest[0][0], 1000 + 0x168 / 4);
  EXPECT_EQ(d.grandPrixBest[1][14], 1000 + 0x1E0 / 4 - 1);
  EXPECT_EQ(d.screenWidth, 1024);
  EXPECT_EQ(d.screenHeight, 768);
  EXPECT_EQ(d.fullScreen, 1);
  EXPECT_EQ(d.reservedWords[0], 1000 + 0x1EC / 4);
  EXPECT_EQ(d.keyTable[0], 11);
  EXPECT_EQ(d.keyTable[11], 1000 + 140);
  EXPECT_EQ(BaseCore().menuKeys[0], 11);
  EXPECT_EQ(BaseCore().menuKeys[5], 1000 + 0x204 / 4 + 5);
  // The start need not write back what it read whole.
  EXPECT_EQ(SystemDataReadWhole(), 1);

  // Saved back unchanged, byte for byte, settings included.
  ASSERT_EQ(SaveSystemData(), 0);
  EXPECT_EQ(ReadAll(kSystemDataFile), file);
}

TEST_F(SystemDataFile, MissingFileGivesTheDefaults) {
  BaseCore().systemFile.readWhole = 1;  // as an earlier load of a whole file left it
  ASSERT_EQ(LoadSystemData(), 0);
  EXPECT_EQ(SystemDataReadWhole(), 0) << "the defaults are not in the file";
  ASSERT_EQ(SaveSystemData(), 0);
  Bytes b = ReadAll(kSystemDataFile);
  ASSERT_EQ(b.size(), 564u);
  EXPECT_EQ(WordAt(b, 0x000), 5940000);
  EXPECT_EQ(WordAt(b, 0x000 + 4 * 14), 5941400);
  EXPECT_EQ(WordAt(b, 0x03C), 5940001);
  EXPECT_EQ(WordAt(b, 0x078), 5940002);
  EXPECT_EQ(WordAt(b, 0x0B4), 5940001);
  EXPECT_EQ(WordAt(b, 0x12C), 5940003);
  EXPECT_EQ(WordAt(b, 0x168), 36000003);
  EXPECT_EQ(WordAt(b, 0x1A4 + 4), 36000104);
  EXPECT_EQ(WordAt(b, 0x1E0), 800);
  EXPECT_EQ(WordAt(b, 0x1E4), 600);
  EXPECT_EQ(WordAt(b, 0x1E8), 0);
  const int32_t reserved[6] = {0, 2, 255, 255, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(WordAt(b, 0x1EC + 4 * i), reserved[i]) << i;
  const int32_t keys[12] = {0, 1, 2, 3, 4, 5, 0, 3, 7, 10, 8, 9};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(WordAt(b, 0x204 + 4 * i), keys[i]) << i;
    EXPECT_EQ(BaseCore().menuKeys[i], keys[i]) << i;
  }
}

TEST_F(SystemDataFile, RecordChangesOnlyItsWord) {
  ASSERT_EQ(LoadSystemData(), 0);
  ASSERT_EQ(SaveSystemData(), 0);
  Bytes before = ReadAll(kSystemDataFile);
  // Time Attack, course 1, car 2, lap setting 1: entry 7 of that table.
  EXPECT_EQ(GetBestTime(1, 1, 2, 0, 1), 5940001 + 700);
  StoreBestTime(1, 1, 2, 0, 1, 83456);
  ASSERT_EQ(SaveSystemData(), 0);
  Bytes after = ReadAll(kSystemDataFile);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (i >= 0x03C + 28 && i < 0x03C + 32) continue;
    ASSERT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(WordAt(after, 0x03C + 28), 83456);
  // The Grand Prix ignores the course.
  StoreBestTime(0, 2, 4, 0, 2, 4000000);
  EXPECT_EQ(GetBestTime(0, 2, 4, 0, 0), 4000000);
  EXPECT_EQ(BaseCore().systemData.grandPrixBest[0][14], 4000000);
}

TEST_F(SystemDataFile, WrongLengthIsKeptAsideAndDefaultsUsed) {
  struct Case {
    const char* name;
    size_t length;
  } cases[] = {{"empty", 0}, {"short", 100}, {"one byte short", 563}, {"one byte long", 565}, {"long", 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged(c.length, 0x5A);
    WriteAll(kSystemDataFile, damaged);
    unlink(kSystemDataBadFile);
    std::memset(&BaseCore().systemData, 0, sizeof BaseCore().systemData);
    BaseCore().systemFile.readWhole = 1;
    ASSERT_EQ(LoadSystemData(), 0);
    EXPECT_EQ(SystemDataReadWhole(), 0);
    EXPECT_EQ(BaseCore().systemData.screenWidth, 800);
    EXPECT_EQ(BaseCore().systemData.screenHeight, 600);
    EXPECT_EQ(BaseCore().systemData.timeAttackBest[0][0][0], 5940000);
    EXPECT_EQ(ReadAll(kSystemDataBadFile), damaged);
    EXPECT_FALSE(Exists(kSystemDataFile));
  }
}

// Each damaged file is kept under a name of its own, the line says which,
// and once every name is taken the oldest kept file gives way.
TEST_F(SystemDataFile, EveryDamagedFileIsKept) {
  std::vector<Bytes> damaged;
  std::vector<std::string> names = {"VL_System.dat.bad"};
  for (int k = 1; k < kSystemDataBadFiles; ++k) names.push_back("VL_System.dat.bad." + std::to_string(k));
  for (int k = 0; k < kSystemDataBadFiles; ++k) {
    SCOPED_TRACE(names[k]);
    damaged.push_back(Bytes(10 + k, static_cast<uint8_t>(k)));
    WriteAll(kSystemDataFile, damaged.back());
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(LoadSystemData(), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "VL_System.dat: wrong length (" + std::to_string(10 + k) + " bytes), kept as " + names[k] +
                       "; defaults used\n");
    ASSERT_EQ(SaveSystemData(), 0);  // the start writes the defaults back
    for (int j = 0; j <= k; ++j) EXPECT_EQ(ReadAll(names[j].c_str()), damaged[j]) << names[j];
  }
  // All taken: the oldest written goes, here the third one.
  for (int k = 0; k < kSystemDataBadFiles; ++k) {
    timespec times[2] = {{0, UTIME_OMIT}, {1000000 + (k == 2 ? 0 : 100 + k), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, names[k].c_str(), times, 0), 0);
  }
  Bytes last(3, 0xEE);
  WriteAll(kSystemDataFile, last);
  ::testing::internal::CaptureStderr();
  LoadSystemData();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kept as VL_System.dat.bad.2;"), std::string::npos) << err;
  EXPECT_EQ(ReadAll(names[2].c_str()), last);
  EXPECT_EQ(ReadAll(names[1].c_str()), damaged[1]);
  EXPECT_EQ(ReadAll(names[3].c_str()), damaged[3]);
}

// A size the engine refuses would stop every start until the player found
// the file: it is damage, kept aside as a file of the wrong length is. The
// engine opens no screen wider or taller than 16384.
TEST_F(SystemDataFile, RefusedScreenSizeIsKeptAsideAndDefaultsUsed) {
  // Random bytes, as a disk error might leave: their width and height words
  // made positive, so that only their size is at fault.
  Bytes random(kSystemDataBytes);
  std::mt19937 bits(75);
  for (uint8_t& b : random) b = static_cast<uint8_t>(bits());
  random[0x1E3] &= 0x7F;
  random[0x1E7] &= 0x7F;
  auto withSize = [](int32_t width, int32_t height) {
    SetDefaultSystemData();
    BaseCore().systemData.timeAttackBest[0][0][0] = 123456;
    BaseCore().systemData.screenWidth = width;
    BaseCore().systemData.screenHeight = height;
    Bytes b(kSystemDataBytes);
    EncodeSystemData(BaseCore().systemData, b.data());
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"564 zero bytes", Bytes(kSystemDataBytes, 0)},
      {"width 0", withSize(0, 600)},
      {"height 0", withSize(800, 0)},
      {"negative width", withSize(-800, 600)},
      {"100000 x 100000", withSize(100000, 100000)},
      {"20000 x 100", withSize(20000, 100)},
      {"one past the widest", withSize(16385, 600)},
      {"one past the tallest", withSize(800, 16385)},
      {"random bytes", random},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t width = WordAt(c.file, 0x1E0), height = WordAt(c.file, 0x1E4);
    WriteAll(kSystemDataFile, c.file);
    unlink(kSystemDataBadFile);
    std::memset(&BaseCore().systemData, 0, sizeof BaseCore().systemData);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(LoadSystemData(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "VL_System.dat: the screen size " + std::to_string(width) + " x " + std::to_string(height) +
                  " is refused (width and height must be 1 to 16384), kept as VL_System.dat.bad; defaults used\n");
    EXPECT_EQ(SystemDataReadWhole(), 0);
    EXPECT_EQ(SystemDataLeftAlone(), 0);
    EXPECT_EQ(BaseCore().systemData.screenWidth, 800);
    EXPECT_EQ(BaseCore().systemData.screenHeight, 600);
    EXPECT_EQ(BaseCore().systemData.timeAttackBest[0][0][0], 5940000);
    EXPECT_EQ(ReadAll(kSystemDataBadFile), c.file);
    EXPECT_FALSE(Exists(kSystemDataFile));
  }
  // Sizes the engine opens are the player's own choice, taken as they are:
  // from 1 x 1 to the largest screen.
  for (auto [width, height] : {std::pair{1, 1}, std::pair{16384, 16384}, std::pair{16384, 1}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    WriteAll(kSystemDataFile, withSize(width, height));
    unlink(kSystemDataBadFile);
    ::testing::internal::CaptureStderr();
    LoadSystemData();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(SystemDataReadWhole(), 1);
    EXPECT_EQ(BaseCore().systemData.screenWidth, width);
    EXPECT_EQ(BaseCore().systemData.screenHeight, height);
    EXPECT_FALSE(Exists(kSystemDataBadFile));
  }
}

// A file holding a best time of 123456 ms, as a player's would.
Bytes RecordsWithABestTime() {
  SetDefaultSystemData();
  BaseCore().systemData.timeAttackBest[0][1][7] = 123456;
  Bytes b(kSystemDataBytes);
  EncodeSystemData(BaseCore().systemData, b.data());
  std::memset(&BaseCore().systemData, 0, sizeof BaseCore().systemData);
  return b;
}

// The run's whole life with the records, as the program has it: the start
// (the load, and the write-back unless the file was read whole or is left
// alone), a race that sets a record and saves it, and the retry at the end.
void LiveARun() {
  LoadSystemData();
  if (!SystemDataReadWhole() && !SystemDataLeftAlone()) SaveSystemData();
  StoreBestTime(1, 0, 0, 0, 0, 60000);
  SaveSystemData();
  if (IsSystemDataUnsaved()) SaveSystemData();
}

// Runs body in a child process without the powers of root (as "nobody"
// when this test runs as root), so that file modes bind it as they bind a
// player; what it wrote on stderr goes to `err`. False when the child could
// not be made or the body failed.
bool AsPlainUser(const std::function<bool()>& body, std::string* err) {
  int out[2];
  if (pipe(out) != 0) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(out[0]);
    dup2(out[1], 2);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    _exit(body() ? 0 : 1);
  }
  close(out[1]);
  char buffer[1024];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) err->append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Only "no such file" means there are no records: a file that cannot be
// opened or read keeps its bytes through the whole run, which uses the
// defaults, says so once, and says that the record it could not save is
// lost, even though the save could have written the file.
TEST_F(SystemDataFile, UnreadableFileIsLeftAsItIs) {
  struct Case {
    const char* name;
    const char* call;  // the read knob's call, or null: the file made unreadable by its mode
    unsigned long error;
    const char* reason;
  } cases[] = {
      {"open EACCES", "CreateFileA", plat::ERROR_ACCESS_DENIED, "open failed: Access is denied."},
      {"open EMFILE", "CreateFileA", 4, "open failed: The system cannot open the file."},
      {"read EIO", "ReadFile", 1117, "read failed: The request could not be performed because of an I/O device error."},
      {"mode 000", nullptr, 0, "open failed: Access is denied."},
  };
  const Bytes records = RecordsWithABestTime();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(kSystemDataFile, records);
    BaseCore().systemFile = {};
    const std::string told = std::string("VL_System.dat: the records could not be read (") + c.reason +
                             "); this run uses the defaults and leaves the file as it is, saving nothing to it\n"
                             "VL_System.dat: records not saved: this run leaves the file as it found it (it could "
                             "not be read at start)\n";
    std::string err;
    if (c.call) {
      plat::knobs::SetFailingFileRead(c.call, kSystemDataFile, c.error);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(LoadSystemData(), 0);
      // Readable again: the saves could write it now, and must not.
      plat::knobs::SetFailingFileRead(nullptr, nullptr, 0);
      EXPECT_EQ(BaseCore().systemData.screenWidth, 800) << "the defaults are used";
      EXPECT_EQ(SystemDataLeftAlone(), 1);
      if (!SystemDataReadWhole() && !SystemDataLeftAlone()) SaveSystemData();
      StoreBestTime(1, 0, 0, 0, 0, 60000);
      EXPECT_EQ(SaveSystemData(), -1);
      EXPECT_EQ(IsSystemDataUnsaved(), 1);
      EXPECT_EQ(SaveSystemData(), -1) << "the retry at the end";
      err = ::testing::internal::GetCapturedStderr();
    } else {
      ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
      ASSERT_EQ(chmod(kSystemDataFile, 0), 0);
      EXPECT_TRUE(AsPlainUser(
          [] {
            LiveARun();
            return BaseCore().systemData.screenWidth == 800 && SystemDataLeftAlone() == 1;
          },
          &err));
      ASSERT_EQ(chmod(kSystemDataFile, 0644), 0);
    }
    EXPECT_EQ(err, told);
    EXPECT_EQ(ReadAll(kSystemDataFile), records);
    EXPECT_FALSE(Exists(kSystemDataNewFile));
  }
  // A missing file is no such case: the defaults are written.
  unlink(kSystemDataFile);
  BaseCore().systemFile = {};
  ::testing::internal::CaptureStderr();
  LiveARun();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(WordAt(ReadAll(kSystemDataFile), 0), 60000);
}

// What is in the way is named: a folder where the file or its ".new" should
// be, and a damaged file that cannot be moved aside, which then stays as it
// is and is not written over.
TEST_F(SystemDataFile, WhatIsInTheWayIsNamed) {
  ASSERT_EQ(mkdir(kSystemDataFile, 0755), 0);
  ::testing::internal::CaptureStderr();
  LiveARun();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "VL_System.dat: the records could not be read (open failed: a folder named VL_System.dat is in the "
            "way); this run uses the defaults and leaves the file as it is, saving nothing to it\n"
            "VL_System.dat: records not saved: this run leaves the file as it found it (it could not be read at "
            "start)\n");
  // A folder made while the game runs stops the save's rename.
  ASSERT_EQ(rmdir(kSystemDataFile), 0);
  BaseCore().systemFile = {};
  LoadSystemData();
  ASSERT_EQ(mkdir(kSystemDataFile, 0755), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SaveSystemData(), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "VL_System.dat: records not saved: rename failed: a folder named VL_System.dat is in the way\n");
  ASSERT_EQ(rmdir(kSystemDataFile), 0);

  // A damaged file in a folder the player may not write to.
  const Bytes damaged(100, 0x5A);
  WriteAll(kSystemDataFile, damaged);
  ASSERT_EQ(chmod(folder_.c_str(), 0555), 0);
  std::string err;
  EXPECT_TRUE(AsPlainUser(
      [] {
        LiveARun();
        return BaseCore().systemData.screenWidth == 800 && SystemDataLeftAlone() == 1;
      },
      &err));
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  EXPECT_EQ(err,
            "VL_System.dat: wrong length (100 bytes) and could not be kept as VL_System.dat.bad (Access is "
            "denied.); this run uses the defaults and leaves the file as it is, saving nothing to it\n"
            "VL_System.dat: records not saved: this run leaves the file as it found it (it was damaged and could "
            "not be kept aside at start)\n");
  EXPECT_EQ(ReadAll(kSystemDataFile), damaged);
  EXPECT_FALSE(Exists(kSystemDataBadFile));
}

TEST_F(SystemDataFile, StaleNewFileIsRemovedAtLoad) {
  WriteAll(kSystemDataNewFile, Bytes(200, 1));
  LoadSystemData();
  EXPECT_FALSE(Exists(kSystemDataNewFile));
}

TEST_F(SystemDataFile, KeyOutsideTheButtonsIsNeverPressedAndKeptAsRead) {
  SetDefaultSystemData();
  const int32_t wild[] = {28, -1, 1 << 30, INT32_MIN, 27};
  for (int i = 0; i < 5; ++i) BaseCore().systemData.keyTable[i] = wild[i];
  uint8_t bytes[kSystemDataBytes];
  EncodeSystemData(BaseCore().systemData, bytes);
  Bytes file(bytes, bytes + kSystemDataBytes);
  WriteAll(kSystemDataFile, file);
  LoadSystemData();
  for (int& c : BaseCore().input.counters) c = 1;  // every button just went down
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(MenuKeyCount(i), 0) << i;
    EXPECT_EQ(MenuKeyPressed(i), 0) << i;
  }
  EXPECT_EQ(MenuKeyPressed(4), 1);  // 27 is the last button
  EXPECT_EQ(MenuKeyPressed(5), 1);
  EXPECT_EQ(MenuKeyCount(-1), 0);
  EXPECT_EQ(MenuKeyCount(12), 0);
  for (int& c : BaseCore().input.counters) c = 0;
  ASSERT_EQ(SaveSystemData(), 0);
  EXPECT_EQ(ReadAll(kSystemDataFile), file);
}

TEST_F(SystemDataFile, FailedSaveLeavesTheOldFileAndSaysWhy) {
  ASSERT_EQ(LoadSystemData(), 0);
  ASSERT_EQ(SaveSystemData(), 0);
  const Bytes old = ReadAll(kSystemDataFile);
  StoreBestTime(1, 0, 0, 0, 0, 60000);
  struct Case {
    const char* call;
    unsigned long error;
    const char* words;  // expected in the stderr line
  } cases[] = {
      {"CreateFileA", plat::ERROR_ACCESS_DENIED, "create failed: Access is denied."},
      {"WriteFile", plat::ERROR_DISK_FULL, "write failed: There is not enough space on the disk."},
      {"FlushFileBuffers", 1117, "flush failed: The request could not be performed because of an I/O device error."},
      {"MoveFileExA", 1117, "rename failed: The request could not be performed because of an I/O device error."},
      {"MoveFileExA", 4242, "rename failed: system error 4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    plat::knobs::SetFailingFileCall(c.call, c.error);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SaveSystemData(), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("VL_System.dat"), std::string::npos) << err;
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
    EXPECT_EQ(IsSystemDataUnsaved(), 1);
    EXPECT_EQ(ReadAll(kSystemDataFile), old);
    EXPECT_FALSE(Exists(kSystemDataNewFile));
  }
  // The same failure again (the retry at program end) adds no second line;
  // another one does.
  plat::knobs::SetFailingFileCall("MoveFileExA", 1117);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SaveSystemData(), -1);
  EXPECT_EQ(SaveSystemData(), -1);
  std::string twice = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 1) << twice;
  plat::knobs::SetFailingFileCall("WriteFile", plat::ERROR_DISK_FULL);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SaveSystemData(), -1);
  EXPECT_EQ(SaveSystemData(), -1);
  std::string other = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(other.begin(), other.end(), '\n'), 1) << other;
  EXPECT_NE(other.find("write failed"), std::string::npos) << other;
  // A real failure too: the ".new" name taken by a folder.
  plat::knobs::SetFailingFileCall(nullptr, 0);
  ASSERT_EQ(mkdir(kSystemDataNewFile, 0755), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SaveSystemData(), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "VL_System.dat: records not saved: create failed: a folder named VL_System.dat.new is in the way\n");
  EXPECT_EQ(ReadAll(kSystemDataFile), old);
  ASSERT_EQ(rmdir(kSystemDataNewFile), 0);
  // The unsaved record goes out with the next save.
  ASSERT_EQ(SaveSystemData(), 0);
  EXPECT_EQ(IsSystemDataUnsaved(), 0);
  EXPECT_EQ(WordAt(ReadAll(kSystemDataFile), 0), 60000);
}

// A save killed at any point leaves the file whole, as the old block or the
// new one. A child traced here stops at every entry to and exit from a system
// call while it saves; it is killed at each of those stops in turn, so every
// state the save's calls can leave behind is seen once, whatever this
// machine's speed. A kill inside a call to a file of this size ends the call
// before or after it, which is one of those points too.
constexpr int kSaveFinished = -2;  // the child saved and ended before the stop
constexpr int kChildBroken = -1;   // it could not be traced, or its save failed

int EndChild(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return kChildBroken;
}

// A child saves `block` over the file and is killed at its killAt-th stop:
// killAt, or kSaveFinished when the save ends first.
int TracedSave(const SystemData& block, int killAt) {
  pid_t child = fork();
  if (child < 0) return kChildBroken;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    BaseCore().systemData = block;
    // The tracer starts counting here: what comes before is no part of the
    // save.
    raise(SIGSTOP);
    _exit(SaveSystemData() == 0 ? 0 : 3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) return EndChild(child);
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) return EndChild(child);
  for (int stops = 0;; ++stops) {
    if (stops == killAt) {
      EndChild(child);
      return stops;
    }
    if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0 || waitpid(child, &status, 0) != child)
      return EndChild(child);
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? kSaveFinished : kChildBroken;
    // Anything but a system-call stop (a signal) is no part of a save.
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) return EndChild(child);
  }
}

TEST_F(SystemDataFile, KilledSavesLeaveOneWholeBlock) {
  SetDefaultSystemData();
  SystemData a = BaseCore().systemData, b = BaseCore().systemData;
  for (auto& variant : b.timeAttackBest)
    for (auto& course : variant)
      for (auto& w : course) w = 111111;
  b.screenWidth = 1024;
  b.keyTable[3] = 9;
  uint8_t bytesA[kSystemDataBytes], bytesB[kSystemDataBytes];
  EncodeSystemData(a, bytesA);
  EncodeSystemData(b, bytesB);
  const Bytes wholeA(bytesA, bytesA + kSystemDataBytes), wholeB(bytesB, bytesB + kSystemDataBytes);

  // Each block saved over the other, every kill from the same start, one
  // stop later each time until a save runs to its end. (The stops of two
  // runs need not be the same calls: the allocator may map memory in one
  // child and not in the next.)
  for (int turn = 0; turn < 2; ++turn) {
    const SystemData& before = turn == 0 ? a : b;
    const SystemData& after = turn == 0 ? b : a;
    const Bytes& wholeBefore = turn == 0 ? wholeA : wholeB;
    const Bytes& wholeAfter = turn == 0 ? wholeB : wholeA;
    int killedAfter = 0;
    for (int killAt = 0;; ++killAt) {
      ASSERT_LT(killAt, 10000) << "the save never ends";
      BaseCore().systemData = before;
      ASSERT_EQ(SaveSystemData(), 0);
      const int killed = TracedSave(after, killAt);
      ASSERT_NE(killed, kChildBroken) << "stop " << killAt;
      Bytes now = ReadAll(kSystemDataFile);
      if (killed == kSaveFinished) {
        EXPECT_EQ(now, wholeAfter);
        // Creating, writing, flushing, closing and renaming: two stops each
        // at least.
        EXPECT_GE(killAt, 10);
        break;
      }
      ASSERT_TRUE(now == wholeBefore || now == wholeAfter)
          << "killed at stop " << killAt << ": " << now.size() << " bytes";
      if (killAt == 0) {
        EXPECT_EQ(now, wholeBefore) << "killed before the save began";
      }
      killedAfter += now == wholeAfter;
      // The next start reads it whole and clears what the kill left behind.
      std::memset(&BaseCore().systemData, 0, sizeof BaseCore().systemData);
      LoadSystemData();
      EXPECT_FALSE(Exists(kSystemDataNewFile)) << "killed at stop " << killAt;
      EXPECT_TRUE(std::memcmp(&BaseCore().systemData, now == wholeAfter ? &after : &before, sizeof a) == 0)
          << "killed at stop " << killAt;
    }
    // The kills after the rename (its return, the child's exit) left the new
    // block.
    EXPECT_GT(killedAfter, 0);
  }
}

}  // namespace
}  // namespace game
