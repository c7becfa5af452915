/*
 * Keeps what is needed to fill a graph again in a reference-counted block that several graphs can
 * point to. StoreGraphRestoreData lets go of the graph's old record, then takes a share of another
 * graph's record or builds a new one from a file name, encoded bytes or images, in that order of
 * preference. Each builder makes one allocation, so a single MemFree in DropGraphRestoreData
 * releases the head and its copies together. The builders set only the fields of their own kind
 * and count on the block arriving zeroed.
 */
#include "engine/device/restore_data.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/files/path.h"

namespace zt {

namespace {

// The no-restore-data switch: nothing in this engine sets it, so every
// graph keeps its restore data.
constexpr int kNoRestoreData = 0;

// Copies are laid out behind the head at 8-byte steps, so that a BASEIMAGE
// behind pixels of any length stays aligned.
constexpr uint64_t Aligned(uint64_t bytes) { return (bytes + 7) & ~uint64_t{7}; }

// The old pointer is overwritten without being released, so the graph must have dropped its record
// before. A source without data leaves the graph with none.
void Take(GraphRecord* record, GraphRestoreData* data) {
  if (!data) return;
  data->RefCount += 1;
  record->RestoreData = data;
}

GraphRestoreData* AllocRecord(uint64_t bytes, const char* failure) {
  // Callers add up sizes in 64 bits, so a sum too large for the 32-bit size is refused here
  // instead of wrapping: two copies of 0x7FFFFFFF bytes make 0xFFFFFFFE, and the head pushes that
  // past the limit.
  void* block = bytes <= 0xFFFFFFFFu ? MemCalloc(static_cast<uint32_t>(bytes)) : nullptr;
  if (!block) WriteLog(failure);
  return static_cast<GraphRestoreData*>(block);
}

GraphRestoreData* FileRecord(const char* fileName) {
  char full[kPathBufferSize];
  if (MakeFullPath(fileName, full) < 0) return nullptr;
  size_t length = std::strlen(full) + 1;
  auto* data = AllocRecord(sizeof(GraphRestoreData) + length,
                           "転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
  if (!data) return nullptr;
  data->FileName = reinterpret_cast<char*>(data + 1);
  std::memcpy(data->FileName, full, length);
  return data;
}

GraphRestoreData* MemoryRecord(const void* color, int colorSize, const void* alpha, int alphaSize) {
  // A negative size would become a huge unsigned one in the sum and in memcpy. A size that comes
  // without alpha bytes is set to 0 so that it reserves nothing.
  if (colorSize < 0 || (alpha && alphaSize < 0)) return nullptr;
  if (!alpha) alphaSize = 0;
  auto* data = AllocRecord(sizeof(GraphRestoreData) + static_cast<uint64_t>(colorSize) + alphaSize,
                           "転送する画像データを保存するメモリ領域の確保に失敗しました\n");
  if (!data) return nullptr;
  data->MemoryImage = reinterpret_cast<uint8_t*>(data + 1);
  data->MemoryImageSize = colorSize;
  std::memcpy(data->MemoryImage, color, static_cast<size_t>(colorSize));
  if (alpha) {
    data->AlphaMemoryImage = data->MemoryImage + colorSize;
    data->AlphaMemoryImageSize = alphaSize;
    std::memcpy(data->AlphaMemoryImage, alpha, static_cast<size_t>(alphaSize));
  }
  return data;
}

uint64_t ImageCopySize(const BASEIMAGE* image) {
  return image ? sizeof(BASEIMAGE) + Aligned(image->pixels ? CalcBaseImageDataSize(image) : 0) : 0;
}

// The image record at `at`, its pixels right behind it; the next free byte.
uint8_t* CopyImage(const BASEIMAGE* image, uint8_t* at, BASEIMAGE** out) {
  auto* copy = reinterpret_cast<BASEIMAGE*>(at);
  *copy = *image;
  uint32_t bytes = image->pixels ? CalcBaseImageDataSize(image) : 0;
  // The struct copy brought the caller's pixel pointer along, so it is replaced by the private
  // copy, or by null when there are no pixels.
  copy->pixels = bytes ? at + sizeof(BASEIMAGE) : nullptr;
  if (bytes) std::memcpy(copy->pixels, image->pixels, bytes);
  *out = copy;
  // Stepping by the function that also sized the block keeps the layout inside it: 10 pixel bytes
  // advance by sizeof(BASEIMAGE) + 16.
  return at + ImageCopySize(image);
}

GraphRestoreData* ImageRecord(const BASEIMAGE* color, const BASEIMAGE* alpha) {
  auto* data = AllocRecord(Aligned(sizeof(GraphRestoreData)) + ImageCopySize(color) + ImageCopySize(alpha),
                           "転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
  if (!data) return nullptr;
  uint8_t* at = reinterpret_cast<uint8_t*>(data) + Aligned(sizeof(GraphRestoreData));
  at = CopyImage(color, at, &data->ColorImage);
  if (alpha) CopyImage(alpha, at, &data->AlphaImage);
  return data;
}

}  // namespace

int GetNoRestoreDataFlag(int* out) {
  if (out) *out = kNoRestoreData;
  return 0;
}

int ViewBitmapAsBaseImage(plat::HBITMAP bitmap, const ColorFormat* format, BASEIMAGE* out) {
  plat::BITMAP bm{};
  // GetObjectA returns 0 on failure, and bmBits is null for a bitmap that is not a DIB section.
  if (!bitmap || !format || plat::GetObjectA(bitmap, sizeof bm, &bm) == 0 || !bm.bmBits) return -1;
  *out = BASEIMAGE{};
  out->format = *format;
  out->width = bm.bmWidth;
  out->height = bm.bmHeight;
  // Rows are padded to 4 bytes: 30 bytes give a pitch of 32.
  out->pitch = (bm.bmWidthBytes + 3) & ~3;
  out->pixels = bm.bmBits;
  return 0;
}

void DropGraphRestoreData(GraphRecord* record) {
  GraphRestoreData* data = record->RestoreData;
  record->RestoreData = nullptr;
  if (data && --data->RefCount <= 0) MemFree(data);
}

int StoreGraphRestoreData(const int* noRestore, int graph, const char* fileName, const ColorFormat* bitmapFormat,
                          plat::HBITMAP colorBitmap, plat::HBITMAP alphaBitmap, const void* memoryImage,
                          int memoryImageSize, const void* alphaMemoryImage, int alphaMemoryImageSize,
                          const BASEIMAGE* colorImage, const BASEIMAGE* alphaImage, int reverse, int shareWith,
                          int acceptPending) {
  GraphRecord* record = GetGraphRecord(graph, acceptPending);
  if (!record) return -1;
  // Only a live graph is a share source: a stale handle's slot may hold
  // another graph by now.
  GraphRecord* source = shareWith == -1 ? nullptr : GetGraphRecord(shareWith, 1);
  DropGraphRestoreData(record);

  // Declared at function level because ImageRecord still reads them through colorImage and
  // alphaImage after the branch has ended.
  BASEIMAGE colorView, alphaView;
  if (colorBitmap) {
    if (ViewBitmapAsBaseImage(colorBitmap, bitmapFormat, &colorView) < 0) return -1;
    colorImage = &colorView;
    alphaImage = nullptr;
    if (alphaBitmap) {
      if (ViewBitmapAsBaseImage(alphaBitmap, bitmapFormat, &alphaView) < 0) return -1;
      alphaImage = &alphaView;
    }
  }

  // The old record is already gone here, so a set switch leaves the graph with no record.
  if (noRestore && *noRestore) return 0;
  // A live share source wins over the other inputs, even when it has no record itself. Having
  // nothing to store also counts as success.
  if (source || (!fileName && !memoryImage && !colorImage)) {
    if (source) Take(record, source->RestoreData);
    return 0;
  }
  GraphRestoreData* data = fileName ? FileRecord(fileName)
                           : memoryImage
                               ? MemoryRecord(memoryImage, memoryImageSize, alphaMemoryImage, alphaMemoryImageSize)
                               : ImageRecord(colorImage, alphaImage);
  if (!data) return -1;
  data->Reverse = reverse;
  data->RefCount = 1;
  record->RestoreData = data;
  return 0;
}

// When shareWith names no live graph, the file name is stored instead; without a file name the
// graph ends up with no record and the result is still 0.
int ShareGraphRestoreData(int graph, const char* fileName, int reverse, int shareWith, int acceptPending) {
  int noRestore = 0;
  GetNoRestoreDataFlag(&noRestore);
  return StoreGraphRestoreData(&noRestore, graph, fileName, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr,
                               nullptr, reverse, shareWith, acceptPending);
}

}  // namespace zt
