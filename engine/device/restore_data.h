// What a graph keeps to be refilled after the device was lost: the file name
// to read again, or private copies of the encoded image bytes or of the
// images themselves. Graphs divided from one image and graphs derived from
// another share one record by reference count.
#pragma once

#include <cstdint>

#include "engine/device/graph_record.h"
#include "engine/image/base_image.h"
#include "platform/gdi/gdi.h"

namespace zt {

// One allocation: this head, then the copies it points into (the path and
// its NUL; or the colour bytes and then the alpha bytes; or the colour
// BASEIMAGE and its pixels, then the alpha BASEIMAGE and its pixels).
// Exactly one kind per record.
struct GraphRestoreData {
  char* FileName;  // full path, cp932
  BASEIMAGE* ColorImage;
  BASEIMAGE* AlphaImage;
  uint8_t* MemoryImage;
  int MemoryImageSize;
  uint8_t* AlphaMemoryImage;
  int AlphaMemoryImageSize;
  int Reverse;   // the creation's left-right mirror, applied again on restore
  int RefCount;  // graphs that point to the record
};

// The engine-wide no-restore-data switch: nothing sets it, so every graph
// keeps its record.
int GetNoRestoreDataFlag(int* out);

// shareWith: a graph whose record the graph takes instead (-1: none).
int StoreGraphRestoreData(const int* noRestore, int graph, const char* fileName, const ColorFormat* bitmapFormat,
                          plat::HBITMAP colorBitmap, plat::HBITMAP alphaBitmap, const void* memoryImage,
                          int memoryImageSize, const void* alphaMemoryImage, int alphaMemoryImageSize,
                          const BASEIMAGE* colorImage, const BASEIMAGE* alphaImage, int reverse, int shareWith,
                          int acceptPending);
int ShareGraphRestoreData(int graph, const char* fileName, int reverse, int shareWith, int acceptPending);
// The graph lets go of its record (freed with its last holder).
void DropGraphRestoreData(GraphRecord* record);
// A GDI bitmap as a BASEIMAGE over its bits (no copy); -1 when the handle
// is no bitmap with bits.
int ViewBitmapAsBaseImage(plat::HBITMAP bitmap, const ColorFormat* format, BASEIMAGE* out);

}  // namespace zt
