// The memory-texture cache (reuse, the limit per description, eviction that
// keeps every other slot where it is), a lost device whose graph textures,
// cached textures and buffers come back in place, and the buffer uploads.
#include <algorithm>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/device_reset.h"
#include "engine/device/device_resources.h"
#include "engine/device/memory_texture.h"
#include "tests/device/graph_fixture.h"

namespace zt::test {
namespace {

// 2048 distinct descriptions: widths 8 to 71, heights 8 to 39.
int DescriptionWidth(int i) { return 8 + i % 64; }
int DescriptionHeight(int i) { return 8 + i / 64; }

TEST_F(GraphTest, EvictionTakesTheLeastUsedSlotAndKeepsEveryOtherInPlace) {
  ASSERT_EQ(StartWindowed(), 0);
  for (int i = 0; i < kMemoryTextureSlots; ++i)
    ASSERT_EQ(AcquireMemoryTexture(DescriptionWidth(i), DescriptionHeight(i), 1, kTexFormat32, 0), i);
  EXPECT_EQ(DeviceCore().memoryTextures.Count, kMemoryTextureSlots);
  // Every slot is lent out: nothing can be evicted.
  EXPECT_EQ(AcquireMemoryTexture(200, 200, 1, kTexFormat32, 0), -1);

  // Back in the cache; all but slots 100 and 200 used a second time.
  for (int i = 0; i < kMemoryTextureSlots; ++i) ReleaseMemoryTexture(i, 0);
  for (int i = 0; i < kMemoryTextureSlots; ++i) {
    if (i == 100 || i == 200) continue;
    ASSERT_EQ(AcquireMemoryTexture(DescriptionWidth(i), DescriptionHeight(i), 1, kTexFormat32, 0), i);
    ReleaseMemoryTexture(i, 0);
  }
  plat::IDirect3DTexture9* kept = DeviceCore().memoryTextures.Slots[100].Texture;
  // Of two slots used once, the later one goes.
  EXPECT_EQ(AcquireMemoryTexture(200, 200, 1, kTexFormat32, 0), 200);
  EXPECT_EQ(DeviceCore().memoryTextures.Count, kMemoryTextureSlots);
  EXPECT_EQ(DeviceCore().memoryTextures.Slots[200].Width, 200);
  EXPECT_EQ(DeviceCore().memoryTextures.Slots[200].UseCount, 1u);
  EXPECT_EQ(DeviceCore().memoryTextures.Slots[100].Texture, kept);
  for (int i = 0; i < kMemoryTextureSlots; ++i) {
    if (i == 200) continue;
    const MemoryTextureSlot& s = DeviceCore().memoryTextures.Slots[i];
    ASSERT_TRUE(s.Used && s.Width == DescriptionWidth(i) && s.Height == DescriptionHeight(i) && s.Texture) << i;
  }
  // The evicted description is made again in the least used slot not lent out.
  EXPECT_EQ(AcquireMemoryTexture(DescriptionWidth(200), DescriptionHeight(200), 1, kTexFormat32, 0), 100);
}

TEST_F(GraphTest, SixteenTexturesOfOneDescriptionAtMostAreLentOut) {
  ASSERT_EQ(StartWindowed(), 0);
  for (int i = 0; i < kMaxAcquiredPerDescription; ++i) ASSERT_EQ(AcquireMemoryTexture(64, 64, 1, kTexFormat16, 0), i);
  EXPECT_EQ(AcquireMemoryTexture(64, 64, 1, kTexFormat16, 0), -1);
  EXPECT_EQ(AcquireMemoryTexture(64, 64, 2, kTexFormat16, 0), 16);  // another level count is another description
  ReleaseMemoryTexture(5, 0);
  EXPECT_EQ(AcquireMemoryTexture(64, 64, 1, kTexFormat16, 0), 5);
  EXPECT_EQ(DeviceCore().memoryTextures.Slots[5].UseCount, 2u);
  // A texture the device cannot make is no reason to wait.
  EXPECT_EQ(AcquireMemoryTexture(0, 64, 1, kTexFormat16, 0), kMemoryTextureNotMade);
  ReleaseAllMemoryTextures();
  EXPECT_EQ(DeviceCore().memoryTextures.Count, 0);
  EXPECT_EQ(DeviceCore().memoryTextures.Slots[5].Texture, nullptr);
}

// A vertex or index buffer handle as a loader would make it.
template <class Record>
int MakeBuffer(HandleManager* manager, int elementSize, int count) {
  int handle = CreateHandle(manager);
  auto* record = reinterpret_cast<Record*>(GetHandleRecord(manager, handle));
  record->ElementSize = elementSize;
  record->ElementCount = count;
  record->Data = MemCalloc(static_cast<uint32_t>(elementSize * count));
  return handle;
}

template <class Record>
std::vector<uint8_t> BufferBytes(Record* record) {
  void* data = nullptr;
  const auto bytes = static_cast<plat::UINT>(record->ElementSize * record->ElementCount);
  if (!record->Buffer || record->Buffer->Lock(0, bytes, &data, plat::D3DLOCK_READONLY) != plat::S_OK) return {};
  std::vector<uint8_t> out(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
  record->Buffer->Unlock();
  return out;
}

TEST_F(GraphTest, BufferUploadsStayInsideTheBuffer) {
  ASSERT_EQ(StartWindowed(), 0);
  constexpr int kStride = 48;  // position, normal, diffuse, specular, two coordinates
  int vertices = MakeBuffer<VertexBufferRecord>(&DeviceCore().vertexBufferHandles, kStride, 4);
  auto* record = reinterpret_cast<VertexBufferRecord*>(GetHandleRecord(&DeviceCore().vertexBufferHandles, vertices));
  ASSERT_EQ(CreateVertexBufferObject(record), 0);
  ASSERT_NE(record->Buffer, nullptr);
  uint8_t data[5 * kStride];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  EXPECT_EQ(SetVertexBufferData(0, data, 5, vertices), -1);  // one more than the buffer holds
  EXPECT_EQ(SetVertexBufferData(-1, data, 1, vertices), -1);
  EXPECT_EQ(SetVertexBufferData(1, data, -1, vertices), -1);
  EXPECT_EQ(SetVertexBufferData(3, data, 2, vertices), -1);
  EXPECT_EQ(SetVertexBufferData(1, data, 3, vertices), 0);
  std::vector<uint8_t> inBuffer = BufferBytes(record);
  ASSERT_EQ(inBuffer.size(), 4u * kStride);
  EXPECT_EQ(std::memcmp(inBuffer.data() + kStride, data, 3 * kStride), 0);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(record->Data) + kStride, data, 3 * kStride), 0);
  EXPECT_EQ(inBuffer[0], 0);

  int indices = MakeBuffer<IndexBufferRecord>(&DeviceCore().indexBufferHandles, 2, 6);
  auto* indexRecord = reinterpret_cast<IndexBufferRecord*>(GetHandleRecord(&DeviceCore().indexBufferHandles, indices));
  ASSERT_EQ(CreateIndexBufferObject(indexRecord), 0);
  EXPECT_EQ(SetIndexBufferData(0, data, 7, indices), -1);
  EXPECT_EQ(SetIndexBufferData(0, data, 6, indices), 0);
  EXPECT_EQ(std::memcmp(BufferBytes(indexRecord).data(), data, 12), 0);

  // A buffer held only in system memory, with no device buffer whose lock
  // would refuse a range past its end, is bounded the same way.
  int memoryOnly = MakeBuffer<VertexBufferRecord>(&DeviceCore().vertexBufferHandles, kStride, 4);
  auto* copyRecord =
      reinterpret_cast<VertexBufferRecord*>(GetHandleRecord(&DeviceCore().vertexBufferHandles, memoryOnly));
  ASSERT_EQ(copyRecord->Buffer, nullptr);
  for (auto [first, count] : {std::pair{0, 5}, std::pair{3, 2}, std::pair{4, 1}})
    EXPECT_EQ(SetVertexBufferData(first, data, count, memoryOnly), -1) << first << " + " << count;
  EXPECT_EQ(SetVertexBufferData(3, data, 1, memoryOnly), 0);
  const auto* copy = static_cast<const uint8_t*>(copyRecord->Data);
  EXPECT_EQ(std::memcmp(copy + 3 * kStride, data, kStride), 0);
  EXPECT_EQ(std::count(copy, copy + 3 * kStride, 0), 3 * kStride);
  EXPECT_EQ(DeleteHandle(&DeviceCore().vertexBufferHandles, memoryOnly), 0);

  const size_t objects = plat::knobs::LiveObjectCount();
  EXPECT_EQ(DeleteHandle(&DeviceCore().vertexBufferHandles, vertices), 0);
  EXPECT_EQ(DeleteHandle(&DeviceCore().indexBufferHandles, indices), 0);
  EXPECT_EQ(plat::knobs::LiveObjectCount(), objects - 2);
}

TEST_F(GraphTest, ALostDeviceGetsItsTexturesAndBuffersBackInPlace) {
  ASSERT_EQ(StartWindowed(), 0);
  Settle();
  int slot = AcquireMemoryTexture(256, 256, 1, kTexFormat32, 0);
  ASSERT_EQ(slot, 0);
  ReleaseMemoryTexture(slot, 0);
  GraphCreateSettings drawable = settings_;
  drawable.words[kGraphWordDrawable] = 1;
  int target = NewGraphHandle();
  ASSERT_EQ(BuildGraphImage(&drawable, target, 32, 32, 0, 0, 0, 0, -1, 0), 0);
  FillGraphColor(target, 255, 255, 255, 255, 0);
  int shown = GraphOf(Picture(40, 40, 12), settings_);
  int part = CreateDerivedGraph(4, 4, 8, 8, shown);
  int vertices = MakeBuffer<VertexBufferRecord>(&DeviceCore().vertexBufferHandles, 48, 2);
  auto* buffer = reinterpret_cast<VertexBufferRecord*>(GetHandleRecord(&DeviceCore().vertexBufferHandles, vertices));
  std::memset(buffer->Data, 0x5A, 96);
  ASSERT_EQ(CreateVertexBufferObject(buffer), 0);
  const size_t leaksBefore = plat::knobs::DeviceLeakReports();

  plat::knobs::SetDevicesLost(true);
  plat::knobs::SetDevicesLost(false);
  RestoreLostDevice();
  ASSERT_NE(DeviceCore().d3d.Device, nullptr);
  const MemoryTextureSlot& s = DeviceCore().memoryTextures.Slots[0];
  EXPECT_TRUE(s.Used && s.Width == 256 && s.Height == 256 && s.FormatIndex == kTexFormat32 && s.Texture);
  EXPECT_EQ(DeviceCore().memoryTextures.Count, 1);
  // Graph textures exist again, empty; a drawable one is cleared to 0.
  EXPECT_EQ(Mismatches(
                ReadLevel(FirstTexture(target), 0), 32, 32, [](int, int) { return 0u; }, 0xFFFF),
            0);
  ASSERT_NE(FirstTexture(shown), nullptr);
  EXPECT_EQ(GetGraphRecord(part, 0)->Image, ImageOf(shown));
  EXPECT_EQ(GraphViews(GetGraphRecord(part, 0))[0].Piece->Texture, FirstTexture(shown));
  // And the new textures take pixels again.
  EXPECT_EQ(Fill(shown, Picture(40, 40, 13), nullptr, 0, 0), 0);
  EXPECT_EQ(ReadLevel(FirstTexture(shown), 0).At(5, 5), Pattern(5, 5, 13));
  std::vector<uint8_t> bytes = BufferBytes(buffer);
  ASSERT_EQ(bytes.size(), 96u);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x5A), 96);
  // Nothing of the graph layer held the old device.
  EXPECT_EQ(plat::knobs::DeviceLeakReports(), leaksBefore);
}

}  // namespace
}  // namespace zt::test
