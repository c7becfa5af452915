// The built-in image decoders and the conversions between BASEIMAGE and
// device-independent bitmaps.
#pragma once

#include "engine/image/base_image.h"
#include "platform/gdi/gdi.h"

namespace zt {

int DecodeBmpImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image);
int DecodeJpegImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image);
int DecodePngImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image);
int DecodeBgraImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image);
int DecodeTgaImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image);
int DecodeDdsImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image);

// 0: the image points at the caller's bits (do not free it with
// FreeBaseImage); 1: it owns a new pixel buffer; -1: failure.
int ConvertDibToBaseImage(const plat::BITMAPINFO* info, const void* bits, BASEIMAGE* image, int copy);
// 0: the bits are the image's own pixels; 1: a new buffer (free it with
// MemFree); -1: failure. The BITMAPINFO has room for 256 colours.
int ConvertBaseImageToDib(const BASEIMAGE* image, plat::BITMAPINFO* info, void** bits, int copy);

// Draws a DIB through GDI into a new top-down 24-bit image (pitch: the DIB
// section's row size). Logs and fails when GDI or the allocation fails.
int DrawDibAs24Bit(const plat::BITMAPINFO* info, const void* bits, int width, int height, BASEIMAGE* image);

}  // namespace zt
