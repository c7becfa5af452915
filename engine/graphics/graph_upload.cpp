/*
 * Moves pixels from a decoded image or GDI bitmaps into the textures of existing graphs. Each path
 * resolves a handle to its record, writes the record's SourceX and SourceY, and leaves the copying
 * to TransferBaseImageToTextures. RestoreAllGraphs later passes those two fields back in as the
 * source position, so they must describe where the graph's own (0, 0) lies in the source image.
 * Only TransferImageToGraphKeep also stores restore data.
 */
#include "engine/graphics/graph_upload.h"

#include "engine/device/device_core.h"
#include "engine/device/graph_record.h"
#include "engine/device/graphics_system.h"
#include "engine/device/pixel_transfer.h"
#include "engine/device/restore_data.h"
#include "engine/graphics/graph_create.h"
#include "engine/graphics/graphics_core.h"

namespace zt {

namespace {

int UseTransparentColor() { return GraphicsCore().graphCreate.Settings.transparentColorOff ? 0 : 1; }

// A blend image's texture takes its alpha from the source's red channel.
int AlphaFromRed(const GraphRecord* record) { return record->Image->Flags[kImageBlend]; }

// Null also covers a record without an Image, because AlphaFromRed dereferences Image unchecked.
GraphRecord* TargetGraph(int graph, int acceptPending) {
  if (!DeviceCore().graphics.Initialised) return nullptr;
  GraphRecord* record = GetGraphRecord(graph, acceptPending);
  return record && record->Image ? record : nullptr;
}

}  // namespace

int TransferImageToGraph(const ColorFormat* bitmapFormat, plat::HBITMAP bitmap, plat::HBITMAP alphaBitmap,
                         int bitmapSource, const BASEIMAGE* color, const BASEIMAGE* alpha, int sourceX, int sourceY,
                         int graph, int useTransparentColor, int fromLoadingThread) {
  // The loading thread flag doubles as acceptPending: a graph being filled by that thread is still
  // pending.
  GraphRecord* record = TargetGraph(graph, fromLoadingThread);
  if (!record) return -1;
  record->SourceX = sourceX;
  record->SourceY = sourceY;
  // Right and bottom are exclusive: a 64 x 32 graph at source (128, 0) reads the rectangle 128, 0,
  // 192, 32.
  const plat::RECT source{sourceX, sourceY, sourceX + record->Width, sourceY + record->Height};
  return TransferBaseImageToTextures(color, 0, graph, bitmapFormat, bitmap, alphaBitmap, &source, 0, 0, bitmapSource,
                                     alpha, AlphaFromRed(record), useTransparentColor, 0, fromLoadingThread);
}

int TransferImageToGraphKeep(const ColorFormat* bitmapFormat, plat::HBITMAP bitmap, plat::HBITMAP alphaBitmap,
                             int bitmapSource, const BASEIMAGE* color, const BASEIMAGE* alpha, int sourceX, int sourceY,
                             int graph) {
  const int result = TransferImageToGraph(bitmapFormat, bitmap, alphaBitmap, bitmapSource, color, alpha, sourceX,
                                          sourceY, graph, UseTransparentColor(), 0);
  // After a failed transfer the restore data is left as it was.
  if (result < 0) return result;
  int noRestore = 0;
  GetNoRestoreDataFlag(&noRestore);
  // A failed copy is logged by the restore data; the transfer stands.
  if (bitmapSource) {
    // Bitmaps reach this call whatever noRestore holds, with the flag passed along; the image
    // branch below is entered only when it is 0.
    StoreGraphRestoreData(&noRestore, graph, nullptr, bitmapFormat, bitmap, alphaBitmap, nullptr, 0, nullptr, 0,
                          nullptr, nullptr, 0, -1, 0);
  } else if (!noRestore) {
    StoreGraphRestoreData(&noRestore, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, color, alpha,
                          0, -1, 0);
  }
  return result;
}

int TransferImageToGraphRect(const ColorFormat* bitmapFormat, plat::HBITMAP bitmap, plat::HBITMAP alphaBitmap,
                             int bitmapSource, const BASEIMAGE* color, const BASEIMAGE* alpha, const plat::RECT* source,
                             int destX, int destY, int graph) {
  GraphRecord* record = TargetGraph(graph, 0);
  if (!record) return -1;
  // The source coordinate that falls on the graph's left edge, not the rectangle's own: left 100
  // drawn at destX 30 gives 70. It is negative when destX exceeds left.
  record->SourceX = source ? source->left - destX : 0;
  record->SourceY = source ? source->top - destY : 0;
  return TransferBaseImageToTextures(color, 0, graph, bitmapFormat, bitmap, alphaBitmap, source, destX, destY,
                                     bitmapSource, alpha, AlphaFromRed(record), UseTransparentColor(), 0, 0);
}

int TransferImageToDivGraphs(const ColorFormat* bitmapFormat, plat::HBITMAP bitmap, plat::HBITMAP alphaBitmap,
                             int bitmapSource, const BASEIMAGE* color, const BASEIMAGE* alpha, int total, int across,
                             int /*down*/, int width, int height, const int* handles, int reverse,
                             int useTransparentColor, int fromLoadingThread) {
  // across is a divisor below, and handles[0] is read before the loop, so both counts must be at
  // least 1.
  if (total < 1 || across < 1) return -1;
  GraphRecord* first = TargetGraph(handles[0], fromLoadingThread);
  if (!first) return -1;
  bool shared = true;
  for (int i = 0; i < total; ++i) {
    GraphRecord* record = TargetGraph(handles[i], fromLoadingThread);
    if (!record) return -1;
    // One piece with a different Image is enough to send all pieces down the separate transfers.
    shared = shared && record->Image == first->Image;
    const int column = i % across, row = i / across;
    // With across 4 and 32 x 32 pieces, piece 5 is column 1, row 1, so its source is (32, 32);
    // with reverse the column becomes 2 and the source (64, 32).
    record->SourceX = (reverse ? across - 1 - column : column) * width;
    record->SourceY = row * height;
  }
  const int alphaFromRed = AlphaFromRed(first);
  if (shared) {
    // Goes through the first handle alone, since its Image is the one every piece uses.
    return TransferBaseImageToTextures(color, 0, handles[0], bitmapFormat, bitmap, alphaBitmap, nullptr, 0, 0,
                                       bitmapSource, alpha, alphaFromRed, useTransparentColor, 1, fromLoadingThread);
  }
  for (int i = 0; i < total; ++i) {
    // Needs no null check: the loop above returned already if any handle failed to resolve, and it
    // also set the SourceX and SourceY read here.
    const GraphRecord* record = GetGraphRecord(handles[i], fromLoadingThread);
    const plat::RECT source{record->SourceX, record->SourceY, record->SourceX + width, record->SourceY + height};
    // The first failure ends the loop; pieces before it keep their new pixels.
    if (TransferBaseImageToTextures(color, 0, handles[i], bitmapFormat, bitmap, alphaBitmap, &source, 0, 0,
                                    bitmapSource, alpha, alphaFromRed, useTransparentColor, 0, fromLoadingThread) < 0)
      return -1;
  }
  return 0;
}

}  // namespace zt
