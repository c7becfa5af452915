// The file function table, the direct set with and without its file-access
// thread, memory streams, the file handle type and temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/files/archive_manager.h"
#include "engine/files/direct_file.h"
#include "engine/files/files.h"
#include "engine/files/memory_stream.h"
#include "tests/files/file_test_util.h"
#include "tests/wait_until.h"

namespace zt {
namespace {

using test::ScratchDir;

// Checks the file layer's return values, positions and bytes by running short open, read, seek and
// close sequences. The direct-file loops repeat their checks for each row of kModes, and since a
// read may return before its bytes arrive, WaitIdle comes before a buffer is compared. Tests that
// open named files create a ScratchDir first, so that bare names resolve inside it. The table test
// swaps the installed function table, which is shared by the whole process, and puts the default
// back before it ends.
struct Mode {
  int cache;
  int async;
};
const Mode kModes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

std::string Name(const Mode& m) { return "cache " + std::to_string(m.cache) + " async " + std::to_string(m.async); }

// The ASSERT returns only from this helper: after a timeout the failure is recorded, but the
// calling test goes on.
void WaitIdle(DirectFileRecord* f) {
  ASSERT_TRUE(test::WaitUntil([f] { return IdleCheckFileDirect(f) != 0; }));
}

// With the cache flag, waits until the thread has read ahead from the
// position to the cache's end or the file's.
void WaitCacheFilled(DirectFileRecord* f, const Mode& m) {
  if (!m.cache) return;
  // The subtraction is unsigned, so the position must not be past the file's end. Otherwise it
  // wraps to a huge value and the wait expects a full cache that cannot come.
  const uint32_t full = std::min<uint32_t>(kFileReadAheadSize, f->size - static_cast<uint32_t>(TellFileDirect(f)));
  ASSERT_TRUE(test::WaitUntil([f, full] { return GetDirectFileCacheFill(f) == full; })) << GetDirectFileCacheFill(f);
}

TEST(DirectFile, ElementCountsAtTheEnd) {
  ScratchDir dir;
  std::vector<uint8_t> bytes(26);
  // The letter gives the offset away: offset 20 holds 'u' and offset 23 holds 'x'.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('a' + i);
  dir.Write("abc.txt", bytes);
  for (const Mode& m : kModes) {
    DirectFileRecord* f = OpenFileDirect("abc.txt", m.cache, 1, m.async);
    ASSERT_NE(f, nullptr) << Name(m);
    char buffer[40] = {};
    // 6 bytes left: one whole element of 4.
    ASSERT_EQ(SeekFileDirect(f, 20, 0), 0);
    EXPECT_EQ(ReadFileDirect(buffer, 4, 10, f), 1u) << Name(m);
    WaitIdle(f);
    EXPECT_EQ(std::string(buffer, 4), "uvwx") << Name(m);
    // 20 + 1 * 4: the two bytes left over are not consumed, so the position stops after the last
    // whole element.
    EXPECT_EQ(TellFileDirect(f), 24);
    // 3 bytes left: nothing, and the end flag.
    ASSERT_EQ(SeekFileDirect(f, -3, 2), 0);
    EXPECT_EQ(ReadFileDirect(buffer, 4, 10, f), 0u) << Name(m);
    EXPECT_EQ(EofFileDirect(f), -1);
    // Moves by 0 from the current position, so it only clears the flag. The next read still starts
    // at 23, which shows that the failed read consumed nothing.
    ASSERT_EQ(SeekFileDirect(f, 0, 1), 0);
    EXPECT_EQ(EofFileDirect(f), 0) << "a seek clears the end flag";
    EXPECT_EQ(ReadFileDirect(buffer, 1, 10, f), 3u);
    WaitIdle(f);
    EXPECT_EQ(std::string(buffer, 3), "xyz");
    EXPECT_EQ(ReadFileDirect(buffer, 1, 1, f), 0u);
    EXPECT_EQ(EofFileDirect(f), -1) << "a read at the end sets the end flag";
    // Beyond the end: the position stays as set, nothing is read.
    ASSERT_EQ(SeekFileDirect(f, 10, 2), 0);
    EXPECT_EQ(TellFileDirect(f), 36);
    EXPECT_EQ(ReadFileDirect(buffer, 1, 1, f), 0u);
    // A target before the start is refused and the position stays at 36, while a target past the
    // end was accepted above.
    EXPECT_EQ(SeekFileDirect(f, -1, 0), -1) << "before the start";
    EXPECT_EQ(TellFileDirect(f), 36);
    EXPECT_EQ(ReadFileDirect(buffer, 0, 5, f), 0u);
    EXPECT_EQ(CloseFileDirect(f), 0);
  }
  EXPECT_EQ(OpenFileDirect("missing.txt", 0, 1, 0), nullptr);
  EXPECT_EQ(OpenFileDirect("missing.txt", 1, 1, 1), nullptr);
}

TEST(DirectFile, ReadAheadServesSequentialAndRandomReads) {
  ScratchDir dir;
  // Longer than two read-ahead sizes, so sequential reads must go on past one cache load, and the
  // 777 extra bytes leave an uneven tail.
  const std::vector<uint8_t> bytes = test::NoiseBytes(kFileReadAheadSize * 2 + 777, 9);
  dir.Write("big.bin", bytes);
  for (const Mode& m : kModes) {
    DirectFileRecord* f = OpenFileDirect("big.bin", m.cache, 1, m.async);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> got(bytes.size());
    size_t at = 0;
    const size_t steps[] = {1, 4095, 70000, 3, kFileReadAheadSize, 100000};
    for (size_t i = 0; at < bytes.size(); ++i) {
      // By now 1 + 4095 bytes are read, so the 70000-byte read starts at offset 4096.
      if (i == 2) WaitCacheFilled(f, m);  // served from a whole cache
      size_t n = steps[i % 6];
      // The count is known at once, but the thread may still be writing into got until WaitIdle
      // returns.
      size_t read = ReadFileDirect(got.data() + at, 1, n, f);
      WaitIdle(f);
      // The last read is cut to the bytes left. The ASSERT also ends the test on a read of 0,
      // which would otherwise keep this loop running forever.
      ASSERT_EQ(read, std::min(n, bytes.size() - at)) << Name(m);
      at += read;
    }
    EXPECT_EQ(got, bytes) << Name(m);
    // Back and forth across the cache.
    for (int32_t pos : {0, 5, 131071, 131072, 131073, 262000, 100}) {
      ASSERT_EQ(SeekFileDirect(f, pos, 0), 0);
      // Position 5 follows a 600-byte read from 0, so this goes back over bytes just read. The
      // other positions do not wait and take the cache as the thread has left it.
      if (pos == 5) WaitCacheFilled(f, m);
      uint8_t piece[600];
      size_t read = ReadFileDirect(piece, 1, sizeof piece, f);
      WaitIdle(f);
      size_t expected = std::min(sizeof piece, bytes.size() - static_cast<size_t>(pos));
      ASSERT_EQ(read, expected);
      ASSERT_EQ(std::memcmp(piece, bytes.data() + pos, expected), 0) << Name(m) << " at " << pos;
    }
    EXPECT_EQ(CloseFileDirect(f), 0);
  }
}

TEST(DirectFile, AsyncReadReturnsAtOnceAndIdleCheckTellsWhenItIsDone) {
  ScratchDir dir;
  const std::vector<uint8_t> bytes = test::NoiseBytes(1 << 20, 4);
  dir.Write("big.bin", bytes);
  StreamHandle h = GetDirectFileFunctions()->Open("big.bin", 0, 1, 1);
  ASSERT_NE(h, 0);
  std::vector<uint8_t> got(bytes.size());
  // 1024 elements of 1024 bytes are the whole file of 1 << 20 bytes. The buffer must stay alive
  // and untouched until IdleCheck reports non-zero.
  EXPECT_EQ(GetDirectFileFunctions()->Read(got.data(), 1024, 1024, h), 1024u);
  // The position already counts the whole read, before anything has waited for the data.
  EXPECT_EQ(GetDirectFileFunctions()->Tell(h), 1 << 20);
  ASSERT_TRUE(test::WaitUntil([h] { return GetDirectFileFunctions()->IdleCheck(h) != 0; }));
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(GetDirectFileFunctions()->Close(h), 0);
  DirectFileRecord* plain = OpenFileDirect("big.bin", 0, 1, 0);
  EXPECT_EQ(IdleCheckFileDirect(plain), 1);
  CloseFileDirect(plain);
}

TEST(DirectFile, FindFillsInfoAndTakesANullInfo) {
  ScratchDir dir;
  dir.Write("one.txt", "12345");
  dir.Write("sub/two.txt", "");
  const FileFunctionTable* t = GetDirectFileFunctions();
  FindHandle find = t->FindFirst("*.txt", nullptr);
  ASSERT_NE(find, -1);
  // The search does not go down into folders: sub/two.txt also ends in .txt, but one.txt is the
  // only match here.
  EXPECT_EQ(t->FindNext(find, nullptr), -1);
  EXPECT_EQ(t->FindClose(find), 0);
  FileFindInfo info;
  find = t->FindFirst("SUB", &info);
  ASSERT_NE(find, -1);
  // The pattern matched without regard to case, and the name comes back as it is spelled on disk.
  EXPECT_STREQ(info.name, "sub");
  EXPECT_EQ(info.isDirectory, 1);
  t->FindClose(find);
  find = t->FindFirst("ONE.TXT", &info);
  ASSERT_NE(find, -1);
  EXPECT_EQ(info.isDirectory, 0);
  EXPECT_EQ(info.sizeLow, 5u);
  EXPECT_EQ(info.sizeHigh, 0u);
  EXPECT_GE(info.lastWriteTime[0], 2020);
  t->FindClose(find);
  EXPECT_EQ(t->FindFirst("none*", &info), -1);
}

TEST(MemoryStream, ElementCountsAndClampedSeeks) {
  const char data[] = "abcdefghijklmnopqrstuvwxyz";
  // The array has 27 bytes with its terminator; passing 26 keeps the zero out of the stream.
  MemoryStream* s = OpenMemoryStream(data, 26);
  auto h = reinterpret_cast<StreamHandle>(s);
  const StreamFunctions* f = GetMemoryStreamFunctions();
  char buffer[40] = {};
  f->Seek(h, 20, 0);
  EXPECT_EQ(f->Read(buffer, 4, 10, h), 1u);
  f->Seek(h, -3, 2);
  // The direct set returns 0 in the same situation, so a caller cannot treat the counts of the two
  // sets alike.
  EXPECT_EQ(f->Read(buffer, 4, 10, h), 1u) << "less than one element is copied and counts as one";
  EXPECT_EQ(std::string(buffer, 3), "xyz");
  // A read of nothing copies nothing, even with bytes left.
  f->Seek(h, 10, 0);
  buffer[0] = '#';
  EXPECT_EQ(f->Read(buffer, 1, 0, h), 0u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(f->Tell(h), 10);
  f->Seek(h, 0, 2);
  EXPECT_EQ(f->Read(buffer, 4, 1, h), 0u);
  // The end flag is 1 here but -1 in the direct set, so portable callers should test for non-zero.
  EXPECT_EQ(f->Eof(h), 1);
  f->Seek(h, -5, 0);
  // Clamped to the start, where the direct set refuses the seek. Likewise 26 + 5 below is clamped
  // to 26 instead of staying at 31.
  EXPECT_EQ(f->Tell(h), 0);
  EXPECT_EQ(f->Eof(h), 0);
  f->Seek(h, 5, 2);
  EXPECT_EQ(f->Tell(h), 26);
  EXPECT_EQ(f->IdleCheck(h), 1);
  EXPECT_EQ(f->Close(h), 0);
}

// A table that records which slot was called.
std::vector<std::string> g_calls;
// The entries are matched to the table's members by position, so their order must follow the
// struct. Lambdas without captures convert to plain function pointers, which is why they log to a
// global.
const FileFunctionTable kRecording = {
    // clang-format off
    [](const char*, int, int, int) -> StreamHandle { g_calls.push_back("Open"); return 7; },
    [](StreamHandle) { g_calls.push_back("Close"); return 0; },
    [](StreamHandle) -> int32_t { g_calls.push_back("Tell"); return 0; },
    [](StreamHandle, int32_t, int) { g_calls.push_back("Seek"); return 0; },
    [](void*, size_t, size_t, StreamHandle) -> size_t { g_calls.push_back("Read"); return 0; },
    [](StreamHandle) { g_calls.push_back("Eof"); return 0; },
    [](StreamHandle) { g_calls.push_back("IdleCheck"); return 1; },
    [](const char*) { g_calls.push_back("SetCurrentDir"); return 0; },
    [](char*) { g_calls.push_back("GetCurrentDir"); return 0; },
    [](const char*, FileFindInfo*) -> FindHandle { g_calls.push_back("FindFirst"); return 1; },
    [](FindHandle, FileFindInfo*) { g_calls.push_back("FindNext"); return 0; },
    [](FindHandle) { g_calls.push_back("FindClose"); return 0; },
    // clang-format on
};

TEST(FileTable, ForwardersCallTheInstalledTable) {
  EXPECT_EQ(GetFileFunctionTable()->Open, &ArchiveFileOpen) << "the archive-aware set from the start";
  SetFileFunctionTable(&kRecording);
  g_calls.clear();
  char buffer[kPathBufferSize];
  EXPECT_EQ(FileOpen("x", 0, 1, 0), 7);
  // The comma operator runs the calls from left to right, so the recorded order is fixed.
  FileClose(7), FileTell(7), FileSeek(7, 0, 0), FileReadData(buffer, 1, 1, 7), FileEof(7), FileIdleCheck(7);
  FileSetCurrentDir("x"), FileGetCurrentDir(buffer), FileFindFirst("x", nullptr), FileFindClose(1);
  const StreamFunctions* stream = GetFileStreamFunctions();
  stream->Tell(7), stream->Seek(7, 0, 0), stream->Read(buffer, 1, 1, 7), stream->Eof(7), stream->IdleCheck(7),
      stream->Close(7);
  // The first eleven names come from the File functions and the last six from the stream set,
  // which reaches the same installed table.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Open", "Close", "Tell", "Seek", "Read", "Eof", "IdleCheck",
                                               "SetCurrentDir", "GetCurrentDir", "FindFirst", "FindClose", "Tell",
                                               "Seek", "Read", "Eof", "IdleCheck", "Close"}));
  // A null table selects a default by this flag, so the flag must be set before the call.
  SystemCore().plainFiles = true;
  SetFileFunctionTable(nullptr);
  EXPECT_EQ(GetFileFunctionTable()->Open, GetDirectFileFunctions()->Open);
  SystemCore().plainFiles = false;
  SetFileFunctionTable(nullptr);
  EXPECT_EQ(GetFileFunctionTable()->Open, &ArchiveFileOpen);
}

TEST(FileTable, CurrentDirectoryThroughTheTable) {
  ScratchDir dir;
  char buffer[kPathBufferSize];
  EXPECT_EQ(FileGetCurrentDir(buffer), 0);
  EXPECT_EQ(std::string(buffer), dir.windows());
  // Written only to create the folder sub, which the next call enters.
  dir.Write("sub/x", "");
  EXPECT_EQ(FileSetCurrentDir("sub"), 0);
  FileGetCurrentDir(buffer);
  EXPECT_EQ(std::string(buffer), dir.windows() + "\\sub");
  EXPECT_EQ(FileSetCurrentDir("missing"), -1);
  // The direct call returns the path's length without the terminator, where the table's function
  // returns 0 on success.
  EXPECT_EQ(GetCurrentDirDirect(buffer), static_cast<int>(std::strlen(buffer)));
}

TEST(FileHandles, ManagerClosesItsFilesAtTheEnd) {
  ScratchDir dir;
  dir.Write("f.txt", "x");
  ASSERT_EQ(InitFileHandles(), 0);
  EXPECT_EQ(InitFileHandles(), -1);
  // Taken after the manager exists but before the handle's file is opened.
  int count = GetAllocatedMemoryCount();
  int handle = CreateHandle(GetFileHandleManager());
  ASSERT_NE(handle, -1);
  EXPECT_EQ(handle & kHandleTypeMask, 0x44000000);
  auto* record = reinterpret_cast<FileHandleRecord*>(GetHandleRecord(GetFileHandleManager(), handle));
  // The test never closes this file; ending the manager has to do it.
  record->file = FileOpen("f.txt", 0, 1, 0);
  ASSERT_NE(record->file, 0);
  EXPECT_EQ(TermFileHandles(), 0);
  EXPECT_EQ(TermFileHandles(), -1);
  // Strictly less: what was allocated since the count is gone, and also something that was already
  // allocated when it was taken.
  EXPECT_LT(GetAllocatedMemoryCount(), count) << "the file's records were freed";
}

TEST(TempFile, NewEmptyPrivateFile) {
  char path[kPathBufferSize];
  plat::HANDLE h = CreateTempFile(path);
  ASSERT_NE(h, nullptr);
  // Finding the prefix at index 0 is a starts-with check; the rest of the name varies.
  EXPECT_EQ(std::string(path).rfind("Z:\\tmp\\tmp", 0), 0u) << path;
  plat::DWORD written = 0;
  EXPECT_TRUE(plat::WriteFile(h, "abc", 3, &written, nullptr));
  plat::CloseHandle(h);
  std::string host;
  ASSERT_TRUE(plat::ResolveHostPath(path, host));
  struct stat st;
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Closing the handle did not remove the file, as the stat above shows.
  plat::DeleteFileA(path);
  h = CreateTempFile(nullptr);
  ASSERT_NE(h, nullptr);
  plat::CloseHandle(h);
}

}  // namespace
}  // namespace zt
