// The model system: start only in hardware mode, handles of bases and
// instances, reference counts, graphics end, loader memory and bit tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/model/frame_matrices.h"
#include "engine/model/model_core.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_system.h"
#include "engine/window/window_state.h"
#include "tests/model/model_fixture.h"

using namespace zt;
using test::ModelSystemTest;

namespace {

// This is a plain TEST because the ModelSystemTest fixture turns HardwareRendering on before it
// starts the system. The flag is therefore saved and restored by hand.
TEST(ModelSystemStart, OnlyInHardwareMode) {
  int saved = WindowCore().screenMode.HardwareRendering;
  WindowCore().screenMode.HardwareRendering = 0;
  // Starting without hardware rendering is no error: the call still returns 0, and only the
  // initialised flag tells that nothing started. From then on copying, releasing and building a
  // base all fail with -1.
  EXPECT_EQ(InitializeModelSystem(), 0);
  EXPECT_FALSE(ModelCore().system.initialised);
  EXPECT_EQ(MV1CopyModel(0x38000000), -1);
  EXPECT_EQ(MV1ReleaseModel(0x38000000), -1);
  EXPECT_EQ(modeldesc::BuildModelBase(test::SmallTree()), -1);
  EXPECT_EQ(TerminateModelSystem(), 0);
  WindowCore().screenMode.HardwareRendering = saved;
}

// The model is not released here. TearDown terminates the system and then compares the count of
// allocated blocks with the one from before SetUp, so termination has to free whatever a test
// leaves.
TEST_F(ModelSystemTest, NewInstanceDefaults) {
  int model = modeldesc::BuildModel(test::SmallTree());
  ASSERT_NE(model, -1);
  EXPECT_EQ(model & kHandleTypeMask, HandleTypeBits(kHandleModel));
  ModelRecord* m = GetModelRecord(model);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->base->referenceCount, 1);
  EXPECT_EQ(m->base->instanceCount, 1);
  EXPECT_EQ(m->zEnable, 1);
  EXPECT_EQ(m->zWrite, 1);
  EXPECT_EQ(m->zFunction, 4);
  EXPECT_EQ(m->maxAnisotropy, 2);
  EXPECT_EQ(m->scale.x, 1.0f);
  EXPECT_EQ(m->scale.z, 1.0f);
  // The matrices are already valid when BuildModel returns, because the first refresh ran during
  // creation. That is also why the matrix change bits below are clear while the draw bits are not.
  EXPECT_TRUE(m->matricesValid);
  EXPECT_EQ(m->colorScale.opacity, 1.0f);
  EXPECT_EQ(m->colorScale.visible, 1);
  EXPECT_EQ(m->colorScale.scaleActive, 0);
  EXPECT_EQ(m->colorScale.emissive.g, 1.0f);
  // Every draw change bit is still set (drawing has not run); the matrix
  // bits were consumed by the first refresh.
  for (uint32_t i = 0; i < m->drawChangeBytes / 4; ++i) EXPECT_EQ(m->drawChangeBits[i], 0xFFFFFFFFu);
  // The sizes are in bytes and the bits are kept in 32-bit words, hence the division by 4.
  for (uint32_t i = 0; i < m->matrixChangeBytes / 4; ++i) EXPECT_EQ(m->matrixChangeBits[i], 0u);
  for (int i = 0; i < m->base->meshCount; ++i) {
    EXPECT_EQ(m->meshes[i].blendMode, -1);
    EXPECT_EQ(m->meshes[i].blendParam, -1);
    EXPECT_EQ(m->meshes[i].colorScale.visible, 1);
  }
  EXPECT_EQ(m->textures[0].fileTexture.graph, -1);
  // SmallTree has a single root, whose children are frames 1 and 3; frame 2 hangs under frame 1.
  // So the root's second child is frame 3, and childIndex is a frame's place in its parent's list,
  // here 1.
  EXPECT_EQ(m->topFrameCount, 1);
  EXPECT_EQ(m->frames[0].childCount, 2);
  EXPECT_EQ(m->frames[0].children[1], &m->frames[3]);
  EXPECT_EQ(m->frames[3].childIndex, 1);
  // The state block's matrices and working areas start on 16-byte boundaries.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m->stateBlock) % 16, 0u);
}

TEST_F(ModelSystemTest, CopiesShareTheBaseUntilTheLastGoes) {
  int first = modeldesc::BuildModel(test::SmallTree());
  ASSERT_NE(first, -1);
  // The base handle is taken now because the model's record can no longer be reached through its
  // handle once the model is released.
  int baseHandle = GetModelRecord(first)->baseHandle;
  int copy = MV1CopyModel(first);
  ASSERT_NE(copy, -1);
  ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->referenceCount, 2);
  EXPECT_EQ(base->newestInstance, GetModelRecord(copy));
  EXPECT_EQ(base->oldestInstance, GetModelRecord(first));

  // Independent states: one copy's material colour leaves the other's.
  EXPECT_EQ(MV1SetMaterialEmissive(copy, 0, 0.5f, 0.25f, 0.0f, 1.0f), 0);
  // The copy's red was set to 0.5, so a material state shared between the instances would show up
  // here as something other than 0.
  EXPECT_EQ(GetModelRecord(first)->materials[0].emissive.r, 0.0f);

  EXPECT_EQ(MV1ReleaseModel(first), 0);
  EXPECT_EQ(GetModelBaseRecord(baseHandle), base);
  EXPECT_EQ(base->referenceCount, 1);
  // Releasing the older instance unlinks it from the base's list, so the copy becomes the oldest
  // one left. The base itself stays at the same address.
  EXPECT_EQ(base->oldestInstance, GetModelRecord(copy));
  EXPECT_EQ(MV1ReleaseModel(copy), 0);
  // The last release drops the reference count to 0 and takes the base along, so the pointer in
  // base must not be followed after this point.
  EXPECT_EQ(GetModelBaseRecord(baseHandle), nullptr);
  EXPECT_EQ(MV1CopyModel(copy), -1);
  EXPECT_EQ(MV1ReleaseModel(copy), -1);
}

// The block's areas: frame pointer lists right after the frame states, the
// matrices and working vertices on 16-byte boundaries.
TEST_F(ModelSystemTest, InstanceBlockLayout) {
  modeldesc::ModelDescription d = test::SmallTree();
  // A skinned shape mesh on the hand: working copies of its 4-bone list.
  modeldesc::FrameDesc& hand = d.frames[2];
  hand.maxWeights = 2;
  // The hand uses skin bones 0 and 1, and each of its positions is weighted half to either. The
  // checks at the end find these values again in the working vertices and in the frame's skin
  // table.
  hand.usedBones = {0, 1};
  d.skinBones = {{1}, {2}};
  for (auto& p : hand.positions) p.weights = {{0, 0.5f}, {1, 0.5f}};
  hand.meshes[0].lists[0].skinningType = modeldesc::kFourBones;
  hand.meshes[0].lists[0].bones = {0, 1};
  hand.shapes.push_back({"pinch", {{0, {{0, {0, 1, 0}, {0, 0, 0}}}}}});
  int model = modeldesc::BuildModel(d);
  ASSERT_NE(model, -1);
  ModelRecord* m = GetModelRecord(model);
  auto* block = static_cast<unsigned char*>(m->stateBlock);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(m->frames), block);
  // One run of pointers follows the four frame states and serves all the child lists. Slot 0 holds
  // the only top frame, slots 1 and 2 the root's two children, and slot 3 the arm's one child,
  // which gives the offsets + 1 and + 3 below.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(m->topFrames), block + 4 * sizeof(ModelFrameState));
  EXPECT_EQ(m->frames[0].children, m->topFrames + 1);
  EXPECT_EQ(m->frames[1].children, m->topFrames + 3);
  EXPECT_EQ(m->frames[1].children[0], &m->frames[2]);
  for (const void* p : {static_cast<const void*>(m->skinMatrices), static_cast<const void*>(m->skin4Vertices)})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  ASSERT_TRUE(m->skin4Vertices);
  // Every frame of SmallTree has one box mesh, so mesh 2 is the hand's. It is the only skinned
  // mesh and the only one with a shape, so its working vertices and shape states begin at the
  // start of the instance's areas.
  ModelListState* list = m->meshes[2].firstList;
  EXPECT_EQ(list->workingVertices, m->skin4Vertices);
  EXPECT_EQ(m->skin4Vertices[0].weights[1], 0.5f);
  EXPECT_EQ(m->meshes[2].shapeVertexStates, m->shapeVertexStates);
  EXPECT_EQ(m->frames[2].skinTable[1], &m->skinMatrices[1]);
}

// A model handle whose instance was never built goes with its handle.
TEST_F(ModelSystemTest, EmptyModelHandleIsReleased) {
  int model = MV1AddModelHandle();
  ASSERT_NE(model, -1);
  EXPECT_EQ(MV1ReleaseModel(model), 0);
  EXPECT_EQ(GetModelRecord(model), nullptr);
}

// A base built by itself has no instance and a reference count of 0, so a single deletion removes
// it. Areas whose count is 0 stay null, and code that walks them has to go by the counts.
TEST_F(ModelSystemTest, BaseWithoutInstancesGoesAtTheFirstDeletion) {
  modeldesc::ModelDescription empty;
  empty.frames.resize(1);
  int base = modeldesc::BuildModelBase(empty);
  ASSERT_NE(base, -1);
  ModelBaseRecord* record = GetModelBaseRecord(base);
  EXPECT_EQ(record->meshes, nullptr);
  EXPECT_EQ(record->textures, nullptr);
  EXPECT_EQ(record->animSets, nullptr);
  EXPECT_EQ(record->shapes, nullptr);
  EXPECT_EQ(record->frames[0].positionStride, 12);  // no weights
  EXPECT_EQ(MV1DeleteModelBaseHandle(base), 0);
  EXPECT_EQ(GetModelBaseRecord(base), nullptr);
}

TEST_F(ModelSystemTest, GraphicsEndInvalidatesEveryHandle) {
  int a = modeldesc::BuildModel(test::SmallTree());
  int b = MV1CopyModel(a);
  int base = GetModelRecord(a)->baseHandle;
  // This call drops the instances and their base but leaves the system initialised, unlike
  // TerminateModelSystem. Handles held by callers simply stop resolving.
  ASSERT_EQ(ReleaseModelsForGraphicsEnd(), 0);
  EXPECT_EQ(GetModelRecord(a), nullptr);
  EXPECT_EQ(GetModelRecord(b), nullptr);
  EXPECT_EQ(GetModelBaseRecord(base), nullptr);
  EXPECT_TRUE(ModelCore().system.initialised);
  EXPECT_EQ(MV1GetFrameCount(a), -1);
}

TEST_F(ModelSystemTest, HandleChecks) {
  int model = modeldesc::BuildModel(test::SmallTree());
  int base = GetModelRecord(model)->baseHandle;
  // A pending load owns the handle: refused.
  ModelRecord* record = GetModelRecord(model);
  SetPendingLoads(&record->header, 1);
  EXPECT_EQ(MV1CopyModel(model), -1);
  EXPECT_EQ(MV1GetFrameCount(model), -1);
  SetPendingLoads(&record->header, 0);
  EXPECT_EQ(MV1GetFrameCount(model), 4);
  // A base handle is not a model handle, nor a negative value or a wrong check value.
  EXPECT_EQ(MV1CopyModel(base), -1);
  EXPECT_EQ(MV1CopyModel(-1), -1);
  EXPECT_EQ(MV1CopyModel(model ^ (1 << 16)), -1);
  // The model has four frames, so 3 is the last valid index and 4 is refused. The value -1 is
  // accepted too, although it names no single frame.
  EXPECT_EQ(MV1DeleteCollisionGrid(model, 4), -1);
  EXPECT_EQ(MV1DeleteCollisionGrid(model, 3), 0);
  EXPECT_EQ(MV1DeleteCollisionGrid(model, -1), 0);
  EXPECT_EQ(MV1DeleteCollisionPolygons(model, 0, 1), 0);
  EXPECT_EQ(MV1DetachAnimation(model, 0), -1);
}

// Counts whose instance block would not fit in 32 bits are refused before
// anything is allocated or linked.
TEST_F(ModelSystemTest, OversizedInstanceBlockIsRefused) {
  int base = modeldesc::BuildModelBase(test::SmallTree());
  ModelBaseRecord* record = GetModelBaseRecord(base);
  int savedShapes = record->shapeWork.shapeVertices;
  // At 24 bytes each, 2147483647 vertices need 51539607528 bytes, about twelve times what 32 bits
  // can hold. A size computed in 32 bits would wrap and pass for a small block.
  record->shapeWork.shapeVertices = 0x7FFFFFFF;  // 24 bytes each
  int model = MV1AddModelHandle();
  EXPECT_EQ(MV1CreateModelFromBase(model, base, 0), -1);
  EXPECT_EQ(record->instanceCount, 0);
  EXPECT_EQ(record->referenceCount, 0);
  record->shapeWork.shapeVertices = savedShapes;
  // The same handle and base work once the count is restored, so the refused attempt left both
  // usable. The release that follows removes the base as well, as this was its only instance.
  EXPECT_EQ(MV1CreateModelFromBase(model, base, 0), 0);
  EXPECT_EQ(MV1ReleaseModel(model), 0);
  EXPECT_EQ(GetModelBaseRecord(base), nullptr);
}

// A loading job builds its own pending model: the asynchronous flag lets
// the pending handle through, nothing else does.
TEST_F(ModelSystemTest, AsynchronousCreationOfAPendingModel) {
  int base = modeldesc::BuildModelBase(test::SmallTree());
  int model = MV1AddModelHandle();
  HandleHeader* header = GetHandleRecord(&ModelCore().system.modelManager, model);
  SetPendingLoads(header, 1);
  EXPECT_EQ(MV1CreateModelFromBase(model, base, 0), -1);
  EXPECT_EQ(MV1CreateModelFromBase(model, base, 1), 0);
  Vector3 high;
  EXPECT_EQ(MV1GetModelBoundingBox(model, &high, nullptr, 0), -1);
  EXPECT_EQ(MV1GetModelBoundingBox(model, &high, nullptr, 1), 0);
  // The hand's origin lies at y = 2, inherited from the arm. A box of half size 1 turned by 0.5
  // about z reaches sin 0.5 + cos 0.5 = 1.357 above it, so the top is 3.357. The arm's box ends at
  // 3, the leg's at 2 and the root's at 1.
  EXPECT_NEAR(high.y, 2 + std::sin(0.5f) + std::cos(0.5f), 1e-5f);  // the hand's box, turned by 0.5
  SetPendingLoads(header, 0);
  EXPECT_EQ(MV1ReleaseModel(model), 0);
}

TEST_F(ModelSystemTest, LoaderMemory) {
  LoaderMemoryBlock* head = nullptr;
  auto* a = static_cast<unsigned char*>(MV1AllocLoaderMemory(10, &head));
  auto* b = static_cast<unsigned char*>(MV1AllocLoaderMemory(20, &head));
  ASSERT_TRUE(a && b);
  // New blocks go to the front of the list, and the head's total covers the whole list: 10 + 20 =
  // 30.
  EXPECT_EQ(head->data, b);
  EXPECT_EQ(head->total, 30u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(b[i], 0);
  int stranger;
  // Freeing a pointer that is not in the list still returns 0 and unlinks nothing, so the return
  // value does not tell whether a block was found.
  EXPECT_EQ(MV1FreeLoaderMemory(&head, &stranger), 0);
  EXPECT_EQ(head->data, b);
  EXPECT_EQ(MV1FreeLoaderMemory(&head, b), 0);
  EXPECT_EQ(head->data, a);
  EXPECT_EQ(head->next, nullptr);
  MV1AllocLoaderMemory(5, &head);
  MV1FreeAllLoaderMemory(&head);
  EXPECT_EQ(head, nullptr);
  // A size that does not fit with its node is refused, not wrapped.
  EXPECT_EQ(MV1AllocLoaderMemory(UINT32_MAX - 8, &head), nullptr);
  EXPECT_EQ(head, nullptr);
}

TEST_F(ModelSystemTest, BitTables) {
  LoaderMemoryBlock* head = nullptr;
  BitTable table;
  ASSERT_EQ(InitBitTable(&table, 9, 4, &head), 0);
  // Nine bits fill two bytes, yet a row takes three: it ends in one extra byte.
  EXPECT_EQ(table.rowBytes, 3u);
  SetBitTableBit(&table, 1, 0);
  SetBitTableBit(&table, 1, 8);
  SetBitTableBit(&table, 1, 8);
  // Three calls touched row 1, one of them repeating bit 8. The row is counted once, and the bit
  // is listed once below.
  EXPECT_EQ(table.usedRows, 1u);
  uint16_t list[16];
  EXPECT_EQ(ListBitTableRow(&table, 1, list), 2);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 8);
  uint8_t row[3];
  GetBitTableRow(&table, 1, row);
  EXPECT_EQ(row[0], 1);
  EXPECT_EQ(row[1], 1);
  EXPECT_EQ(row[2], 0);
  EXPECT_EQ(CountRowBits(row, 3), 2);
  // The size passed in includes the row's extra last byte, which is not counted. A size of 1
  // leaves no bytes to look at, so the bit set in row[0] does not show.
  EXPECT_EQ(CountRowBits(row, 1), 0);
  row[2] = 1;
  SetBitTableRow(&table, 2, row);
  EXPECT_EQ(table.usedRows, 2u);
  uint8_t merged[3] = {0x10, 0, 7};
  MergeBitTableRow(&table, 2, merged);
  // Merging ORs the row into the caller's bytes: 0x10 | 0x01 = 0x11.
  EXPECT_EQ(merged[0], 0x11);
  EXPECT_EQ(merged[2], 7);
  // Rows times row bytes that overflow 32 bits are refused.
  BitTable huge;
  // 8000000 bits are at least 1000000 bytes a row, and 40000 such rows come to 40000000000 bytes,
  // far beyond 32 bits.
  EXPECT_EQ(InitBitTable(&huge, 8000000, 40000, &head), -1);
  MV1FreeAllLoaderMemory(&head);
}

TEST(BitRangeMask, Cases) {
  // The expected words start at wordIndex, not at word 0: bits 33 to 35 give wordIndex 1 and the
  // mask 0xE. Start 30 with count 4 crosses a boundary, leaving bits 30 and 31 in the first word
  // and bits 0 and 1 in the second. An empty range still takes one word, of value 0, and keeps its
  // ownBit.
  struct Case {
    int start, count;
    int wordIndex, wordCount;
    uint32_t ownBit;
    uint32_t words[3];
  } cases[] = {
      {30, 4, 0, 2, 0x40000000u, {0xC0000000u, 0x3u, 0}},
      {0, 1, 0, 1, 1u, {1u, 0, 0}},
      {33, 3, 1, 1, 2u, {0xEu, 0, 0}},
      {5, 0, 0, 1, 0x20u, {0, 0, 0}},
      {31, 34, 0, 3, 0x80000000u, {0x80000000u, 0xFFFFFFFFu, 1u}},
  };
  for (const Case& c : cases) {
    // The first word starts out dirty to show that the mask is assigned and not ORed into what was
    // there, even for a count of 0.
    uint32_t words[3] = {0xDEADu, 0, 0};
    MV1ChangeInfo info;
    MakeBitRangeMask(&info, words, c.start, c.count);
    EXPECT_EQ(info.wordIndex, c.wordIndex) << c.start;
    EXPECT_EQ(info.maskWordCount, c.wordCount) << c.start;
    EXPECT_EQ(info.ownBit, c.ownBit) << c.start;
    EXPECT_EQ(std::memcmp(words, c.words, sizeof words), 0) << c.start;
  }
}

}  // namespace
