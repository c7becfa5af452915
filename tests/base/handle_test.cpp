// Handle values, slot choice, check-value cycling and the manager's callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/handle.h"
#include "engine/base/memory.h"
#include "tests/base/log_fixture.h"

using namespace zt;

namespace {

// A small handle manager is run through creation, lookup, deletion, resizing and exchange, with
// its slots, check values and list inspected directly. The header is the first member here, so a
// header pointer from a callback can be cast to the whole record. The fixture sets up a manager
// with 8 slots before each test and terminates it afterwards, comparing the number of live memory
// blocks to find leaks. Tests that need callbacks replace that manager with their own.
struct Record {
  HandleHeader header;
  int payload;
};

class HandleTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Counted before the manager is set up, so that its slot table is part of what TearDown
    // expects to be freed.
    blocks_ = GetAllocatedMemoryCount();
    ASSERT_EQ(
        InitHandleManager(&manager_, HandleTypeBits(kHandleGraph), sizeof(Record), 8, nullptr, nullptr, "グラフィック"),
        0);
  }
  void TearDown() override {
    // Must come before the count is compared, since it frees the table and the records still
    // alive.
    TermHandleManager(&manager_);
    EXPECT_EQ(GetAllocatedMemoryCount(), blocks_) << "records or the slot table leaked";
    LogTest::TearDown();
  }
  static int Slot(int handle) { return handle & kHandleSlotMask; }
  static int Check(int handle) { return (handle & kHandleCheckMask) >> kHandleCheckShift; }

  HandleManager manager_{};
  int blocks_ = 0;
};

TEST_F(HandleTest, FirstHandleAndItsLayout) {
  // SetUp has already initialised this manager. The second call is refused and must not disturb
  // it, as the next handle is still the very first value.
  EXPECT_EQ(InitHandleManager(&manager_, HandleTypeBits(kHandleGraph), sizeof(Record), 8, nullptr, nullptr, "x"), -1);
  int h = CreateHandle(&manager_);
  EXPECT_EQ(h, 0x04000000);
  Record* r = HandleRecord<Record>(&manager_, h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->header.handle, h);
  EXPECT_EQ(r->header.recordSize, sizeof(Record));
  EXPECT_EQ(r->payload, 0);  // records start zero-filled
  int h2 = CreateHandle(&manager_);
  // 0x04010001 is the type bits 0x04000000, check value 1 in bits 16 and up, and slot 1.
  EXPECT_EQ(h2, 0x04010001);                                                            // next slot, next check value
  EXPECT_EQ(manager_.head.next->record, &HandleRecord<Record>(&manager_, h2)->header);  // newest first
}

TEST_F(HandleTest, ValidityTestRefusesForeignAndStaleHandles) {
  int h = CreateHandle(&manager_);
  // Each value differs from the live handle h in one respect, except -1. The manager has slots 0
  // to 7, so slot 8 is the first one out of range. Lookup and deletion must both refuse every
  // case, and h must survive them all to be deleted once below.
  struct Case {
    const char* name;
    int handle;
  } cases[] = {
      {"none", -1},
      {"other type", (h & ~kHandleTypeMask) | HandleTypeBits(kHandleSound)},
      {"stale check value", h + (1 << kHandleCheckShift)},
      {"empty slot", h + 1},
      {"slot beyond the maximum", (h & ~kHandleSlotMask) | 8},
      {"negative", h | static_cast<int>(0x80000000u)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetHandleRecord(&manager_, c.handle), nullptr) << c.name;
    EXPECT_EQ(DeleteHandle(&manager_, c.handle), -1) << c.name;
  }
  EXPECT_EQ(DeleteHandle(&manager_, h), 0);
  EXPECT_EQ(DeleteHandle(&manager_, h), -1);  // twice
}

// Creating and deleting in turn always reuses slot 0, so only the check value changes. It runs
// from 0 to 1022 and then starts again at 0, without ever giving 1023. A stale handle to this slot
// therefore matches again after 1,023 further creations.
TEST_F(HandleTest, CheckValuesCycleThrough1023Values) {
  std::vector<int> checks;
  for (int i = 0; i < 1024; ++i) {
    int h = CreateHandle(&manager_);
    checks.push_back(Check(h));
    EXPECT_EQ(Slot(h), 0);
    DeleteHandle(&manager_, h);
  }
  EXPECT_EQ(checks[0], 0);
  EXPECT_EQ(checks[1022], 1022);
  EXPECT_EQ(checks[1023], 0);  // the 1024th handle
}

// New handles go above the highest used slot while there is room. With slots 0 to 4 used, deleting
// slot 4 lowers the highest to 3, and the next handle takes 4 again. Deleting slot 0 raises the
// lowest to 1, yet the next three handles take 5, 6 and 7, not the free slot 0.
TEST_F(HandleTest, SlotChoiceFollowsTheUsedRange) {
  int h[5];
  for (int i = 0; i < 5; ++i) h[i] = CreateHandle(&manager_);
  DeleteHandle(&manager_, h[4]);
  EXPECT_EQ(manager_.highest, 3);
  EXPECT_EQ(Slot(CreateHandle(&manager_)), 4);
  DeleteHandle(&manager_, h[0]);
  EXPECT_EQ(manager_.lowest, 1);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(Slot(CreateHandle(&manager_)), i);
  // Above the top: the slot below the lowest, when that is at least 1...
  DeleteHandle(&manager_, h[1]);
  // Slots 2 to 7 are in use, so the slot below the lowest is 1. After that the lowest is 1, the
  // slot below it would be 0, and the search from the start finds slot 0.
  EXPECT_EQ(Slot(CreateHandle(&manager_)), 1);
  // ...else the first free slot from 0.
  EXPECT_EQ(Slot(CreateHandle(&manager_)), 0);
  EXPECT_EQ(manager_.count, 8);
}

TEST_F(HandleTest, FullManagerRefusesWithItsMessage) {
  for (int i = 0; i < 8; ++i) ASSERT_GE(CreateHandle(&manager_), 0);
  EXPECT_EQ(CreateHandle(&manager_), -1);
  EXPECT_NE(ReadLog().find("グラフィックハンドルの数が限界数( 8 )に達していて新たなハンドルを作成できません\r\n"),
            std::string::npos)
      << ReadLog();
}

TEST_F(HandleTest, RecordAllocationFailureLeavesTheSlotEmpty) {
  // With 0 the next heap allocation fails; -1 below turns the failures off again.
  plat::knobs::SetHeapFailAfter(0);
  EXPECT_EQ(CreateHandle(&manager_), -1);
  plat::knobs::SetHeapFailAfter(-1);
  EXPECT_EQ(manager_.count, 0);
  EXPECT_NE(ReadLog().find("グラフィックハンドルのデータを格納するメモリ領域の確保に失敗しました"), std::string::npos);
  // Slot 0 and check value 0 are still unused, so the failed attempt consumed neither.
  EXPECT_EQ(CreateHandle(&manager_), 0x04000000);
}

TEST_F(HandleTest, WantedHandleKeepsItsSlotAndCheckValue) {
  // Check value 77 and slot 5 give 0x044D0005. The manager is empty, so without the request it
  // would have chosen slot 0.
  int wanted = HandleTypeBits(kHandleGraph) | (77 << kHandleCheckShift) | 5;
  EXPECT_EQ(CreateHandle(&manager_, wanted), wanted);
  EXPECT_NE(CreateHandle(&manager_, wanted), wanted);  // slot taken: another one is chosen
}

int g_created = 0;
int CountCreate(HandleHeader*) {
  ++g_created;
  return 0;
}
// A result of 1 tells the manager to keep the record, 0 lets it go.
int KeepMarked(HandleHeader* h) { return reinterpret_cast<Record*>(h)->payload == 1 ? 1 : 0; }

TEST_F(HandleTest, CallbacksAndDeleteAll) {
  // Initialising a manager that is already set up is refused, so the one from SetUp has to go
  // first.
  TermHandleManager(&manager_);
  ASSERT_EQ(InitHandleManager(&manager_, HandleTypeBits(kHandleFont), sizeof(Record), 40, CountCreate, KeepMarked,
                              "フォント"),
            0);
  g_created = 0;
  int kept = CreateHandle(&manager_);
  int gone = CreateHandle(&manager_);
  EXPECT_EQ(g_created, 2);
  HandleRecord<Record>(&manager_, kept)->payload = 1;
  EXPECT_EQ(DeleteHandle(&manager_, kept), 0);  // the callback keeps it, still success
  EXPECT_NE(GetHandleRecord(&manager_, kept), nullptr);
  EXPECT_EQ(DeleteAllHandles(&manager_, KeepMarked), 0);
  EXPECT_EQ(GetHandleRecord(&manager_, gone), nullptr);
  EXPECT_NE(GetHandleRecord(&manager_, kept), nullptr);
  // With the mark cleared, KeepMarked no longer holds the record back and the count can reach 0.
  HandleRecord<Record>(&manager_, kept)->payload = 0;
  DeleteAllHandles(&manager_);
  EXPECT_EQ(manager_.count, 0);
  // A zeroed manager that was never initialised is refused by all three calls.
  HandleManager unset{};
  EXPECT_EQ(DeleteAllHandles(&unset), -1);
  EXPECT_EQ(TermHandleManager(&unset), -1);
  EXPECT_EQ(CreateHandle(&unset), -1);
}

TEST_F(HandleTest, ResizeMovesTheRecordAndKeepsTheList) {
  int a = CreateHandle(&manager_);
  int b = CreateHandle(&manager_);
  int c = CreateHandle(&manager_);
  HandleRecord<Record>(&manager_, b)->payload = 1234;
  ASSERT_EQ(ResizeHandleRecord(&manager_, b, 64 * 1024), 0);
  // Looked up again because resizing may move the record. The list node lies inside the record, so
  // its own pointer and the links of both neighbours have to follow the new address.
  auto* r = HandleRecord<Record>(&manager_, b);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->payload, 1234);
  EXPECT_EQ(r->header.recordSize, 64u * 1024);
  EXPECT_EQ(r->header.node.record, &r->header);
  // Walk the list both ways through the moved node.
  std::vector<int> forward;
  for (HandleListNode* n = manager_.head.next; n != &manager_.tail; n = n->next) forward.push_back(n->handle);
  EXPECT_EQ(forward, (std::vector<int>{c, b, a}));
  std::vector<int> backward;
  for (HandleListNode* n = manager_.tail.previous; n != &manager_.head; n = n->previous) backward.push_back(n->handle);
  EXPECT_EQ(backward, (std::vector<int>{a, b, c}));
  EXPECT_EQ(ResizeHandleRecord(&manager_, -1, 10), -1);
}

// The handle values stay with the caller while the records behind them change places. The handle
// stored in the header and the one in the list node must both be rewritten, or the record would no
// longer agree with the value that finds it.
TEST_F(HandleTest, ExchangedRecordsAnswerToEachOthersValues) {
  int a = CreateHandle(&manager_);
  int b = CreateHandle(&manager_);
  HandleRecord<Record>(&manager_, a)->payload = 1;
  HandleRecord<Record>(&manager_, b)->payload = 2;
  ASSERT_EQ(ExchangeHandleRecords(&manager_, a, b), 0);
  EXPECT_EQ(HandleRecord<Record>(&manager_, a)->payload, 2);
  EXPECT_EQ(HandleRecord<Record>(&manager_, b)->payload, 1);
  EXPECT_EQ(HandleRecord<Record>(&manager_, a)->header.handle, a);
  EXPECT_EQ(HandleRecord<Record>(&manager_, b)->header.node.handle, b);
  // Deleting one value frees the record it names now.
  ASSERT_EQ(DeleteHandle(&manager_, b), 0);
  // The record with payload 1 went with b, so a still reads 2.
  EXPECT_EQ(HandleRecord<Record>(&manager_, a)->payload, 2);
  EXPECT_EQ(ExchangeHandleRecords(&manager_, a, b), -1);
  std::vector<int> listed;
  for (HandleListNode* n = manager_.head.next; n != &manager_.tail; n = n->next) listed.push_back(n->handle);
  EXPECT_EQ(listed, std::vector<int>{a});
}

// One pending job hides the record from the ready lookup but not from the plain one. The job index
// 17 is kept in the header, and taking the count back to 0 makes the handle ready.
TEST_F(HandleTest, PendingHandlesAreValidButNotReady) {
  int h = CreateHandle(&manager_);
  EXPECT_EQ(AddHandleAsyncCount(&manager_, h, 17), 0);
  EXPECT_NE(GetHandleRecord(&manager_, h), nullptr);
  EXPECT_EQ(GetReadyHandleRecord(&manager_, h), nullptr);
  EXPECT_EQ(GetHandleRecord(&manager_, h)->jobIndex, 17);
  EXPECT_EQ(SubHandleAsyncCount(&manager_, h), 0);
  EXPECT_NE(GetReadyHandleRecord(&manager_, h), nullptr);
  EXPECT_EQ(AddHandleAsyncCount(&manager_, -1, 0), -1);
  EXPECT_EQ(SubHandleAsyncCount(&manager_, -1), -1);
}

}  // namespace
