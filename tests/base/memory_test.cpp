// The tracking allocator: block layout, list, report lines, damage stop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/memory.h"
#include "platform/kernel/knobs.h"
#include "tests/base/log_fixture.h"

using namespace zt;

namespace {

// Blocks are allocated, resized and freed through the tracking allocator, and its bookkeeping is
// checked from two sides. MemBlockOf leads from a data pointer to the block's header, while the
// log shows the lines that the allocator writes about its work. The list of live blocks is shared
// by the whole process, so each test has to free what it took; one of them insists on starting
// from a count of zero. Stamps in the expected lines read 0 because the fixture's clock never
// advances here.
class MemoryTest : public LogTest {};

TEST_F(MemoryTest, BlocksAreAlignedTaggedAndCounted) {
  uint32_t size0 = GetAllocatedMemorySize();
  int count0 = GetAllocatedMemoryCount();
  void* a = MemAlloc(10, "short.cpp", 12);
  void* b = MemAlloc(33, "a_very_long_name_20c", 7);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  EXPECT_STREQ(MemBlockOf(a)->fileTag, "short.cpp");
  // The name has 20 characters and the tag keeps 15 and a terminator, so the first five are
  // dropped: the end of a path tells more than its start.
  EXPECT_STREQ(MemBlockOf(b)->fileTag, "y_long_name_20c");  // the last 15 characters
  EXPECT_EQ(std::string(MemBlockOf(b)->fileTag).size(), 15u);
  EXPECT_EQ(MemBlockOf(a)->line, 12);
  // The number has 16 bits, so the difference is cast back to 16 bits and stays 1 even when the
  // counter wraps from 65535 to 0.
  EXPECT_EQ(static_cast<uint16_t>(MemBlockOf(b)->allocNumber - MemBlockOf(a)->allocNumber), 1);
  // 10 + 33 = 43: the total counts the requested bytes, without headers, guards or padding.
  EXPECT_EQ(GetAllocatedMemorySize(), size0 + 43);
  EXPECT_EQ(GetAllocatedMemoryCount(), count0 + 2);
  MemFree(a);
  MemFree(b);
  EXPECT_EQ(GetAllocatedMemorySize(), size0);
  EXPECT_EQ(GetAllocatedMemoryCount(), count0);

  void* none = MemAlloc(4);
  EXPECT_EQ(static_cast<unsigned char>(MemBlockOf(none)->fileTag[0]), 0);
  // Without a file name the tag is just a terminator, and the byte after it belongs to no name.
  EXPECT_EQ(static_cast<unsigned char>(MemBlockOf(none)->fileTag[1]), 0xA5);
  MemFree(none);
  MemFree(nullptr);
}

TEST_F(MemoryTest, ReallocKeepsDataAndRepairsTheList) {
  auto* a = static_cast<char*>(MemAlloc(8, "a", 1));
  auto* b = static_cast<char*>(MemAlloc(8, "b", 2));
  auto* c = static_cast<char*>(MemAlloc(8, "c", 3));
  std::memcpy(b, "1234567", 8);
  uint16_t before = MemBlockOf(b)->allocNumber;

  char* same = static_cast<char*>(MemRealloc(b, 8, "same", 4));
  EXPECT_EQ(same, b);  // the same size stays in place
  EXPECT_STREQ(MemBlockOf(same)->fileTag, "same");
  // Even a resize that leaves the block in place counts as a new allocation, with its own number
  // and tag.
  EXPECT_NE(MemBlockOf(same)->allocNumber, before);

  char* grown = static_cast<char*>(MemRealloc(same, 100000, "grown", 5));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "1234567");
  // The neighbours' links point at the moved block: freeing all checks every guard.
  EXPECT_EQ(CheckAllMemoryBlocks(), 0);
  MemFree(a);
  MemFree(grown);
  MemFree(c);
  // Resizing null allocates a new block.
  void* fresh = MemRealloc(nullptr, 5);
  EXPECT_NE(fresh, nullptr);
  MemFree(fresh);
}

TEST_F(MemoryTest, ZeroSizedBlocksAreLoggedAndTheReportEndsAtZero) {
  int count0 = GetAllocatedMemoryCount();
  // The totals in the dump are expected to be exactly 0, so a block left over from elsewhere would
  // spoil the text compared below.
  ASSERT_EQ(count0, 0) << "a previous test leaked";
  void* p = MemAlloc(0, "zero.cpp", 9);
  ASSERT_NE(p, nullptr);
  MemFree(p);
  DumpAllocatedMemory();
  std::string log = ReadLog();
  EXPECT_NE(log.find("0:mem alloc  \tsize:         0(     0.000kb)  file:zero.cpp                    line:9    "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("0:mem free  \tsize:         0(     0.000kb)  file:zero.cpp"), std::string::npos) << log;
  EXPECT_NE(log.find("data:<> ]\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\n0:Alloc memory dump\r\n0:\tTotal size:0(0.000kb)  Alloc num:0\r\n0:\r\n"), std::string::npos)
      << log;
}

TEST_F(MemoryTest, ReportShowsLiveBlocksWithTheirData) {
  auto* p = static_cast<char*>(MemAlloc(20, "live.cpp", 77));
  std::memcpy(p, "AB\x01\x80xyz0123456789__", 20);
  DumpAllocatedMemory();
  MemFree(p);
  std::string log = ReadLog();
  EXPECT_NE(log.find("\tsize:        20(     0.020kb)  file:live.cpp                    line:77   "), std::string::npos)
      << log;
  // Only the first 16 of the 20 bytes are shown. 01 and 80 appear as dots in the text column and
  // keep their values in the hex column.
  EXPECT_NE(log.find("  data:<AB..xyz012345678> [41 42 01 80 78 79 7a 30 31 32 33 34 35 36 37 38]\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("0:\tTotal size:20(0.020kb)  Alloc num:1\r\n"), std::string::npos) << log;
}

TEST_F(MemoryTest, HeapFailureReturnsNullAndKeepsTheOldBlock) {
  auto* p = static_cast<char*>(MemAlloc(16));
  std::strcpy(p, "keep me");
  plat::knobs::SetHeapFailAfter(0);
  EXPECT_EQ(MemAlloc(16), nullptr);
  // The failed resize must leave the old block in the list with its data and guards intact, since
  // the caller still owns it and frees it below.
  EXPECT_EQ(MemRealloc(p, 64), nullptr);
  plat::knobs::SetHeapFailAfter(-1);
  EXPECT_STREQ(p, "keep me");
  EXPECT_EQ(CheckMemoryBlock(MemBlockOf(p)), 0);
  MemFree(p);
  // A failed allocation writes the dump by itself; the test never asks for it.
  EXPECT_NE(ReadLog().find("Alloc memory dump"), std::string::npos);
}

using MemoryDeathTest = MemoryTest;

TEST_F(MemoryDeathTest, DamagedGuardStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
  // The stop says why on stderr too, in one line in UTF-8, whether the log is
  // on or off.
  const std::string line = std::string("^ZtLib: ") +
                           reinterpret_cast<const char*>(u8"以下のメモリ確保情報が破損しました、強制終了します") +
                           "\n$";
  EXPECT_EXIT(
      {
        auto* p = static_cast<unsigned char*>(MemAlloc(24, "damaged.cpp", 3));
        std::memset(p + 24, 0x55, 32);  // over the guard behind the data
        MemFree(p);
      },
      ::testing::ExitedWithCode(255), line);
  // The damage and the exit happen in the child process, but its log is in the shared folder, so
  // the parent can read it here.
  std::string log = ReadLog();
  EXPECT_NE(log.find("以下のメモリ確保情報が破損しました、強制終了します\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("HEAD  BASE:"), std::string::npos);
  EXPECT_NE(log.find("HEAD TEMP1:"), std::string::npos);
  // The overwritten bytes must show up in the dump as they were found, as 55.
  EXPECT_NE(log.find("HEAD TEMP2:55 55 55 55  55 55 55 55"), std::string::npos) << log;
  EXPECT_NE(log.find("file:damaged.cpp"), std::string::npos);
}

}  // namespace
