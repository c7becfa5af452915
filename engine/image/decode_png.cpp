// PNG through libpng, fed from the engine's stream functions.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/image/decode_util.h"
#include "engine/image/image_decoders.h"

namespace zt {

namespace {

// Decodes a PNG from an engine stream into 8-bit palette or grey, 16-bit grey with alpha, or 24-
// or 32-bit blue-first pixels. DecodePngImage checks the signature, has libpng read the header,
// selects the conversions, reads the whole image through a table of row pointers and then
// describes the result in the image's format. libpng pulls its input through ReadPngData, using a
// source struct on DecodePngImage's stack that has to outlive the reads. Errors go through
// PngError to the setjmp in DecodePngImage, which frees what was allocated.
struct PngStreamSource {
  const StreamFunctions* functions;
  StreamHandle stream;
  int64_t size;  // bytes from the position at set-up to the end
  int64_t start;
};

void ReadPngData(png_structp png, png_bytep destination, size_t length) {
  auto* source = static_cast<PngStreamSource*>(png_get_io_ptr(png));
  int64_t consumed = source->functions->Tell(source->stream) - source->start;
  // libpng's read callback has no way to report a short read, so it either delivers the full
  // length or leaves through png_error. The bytes left are checked first, so a request past the
  // end does not reach Read.
  if (source->size - consumed < static_cast<int64_t>(length) ||
      source->functions->Read(destination, 1, length, source->stream) != length) {
    png_error(png, "Read Error");
  }
}

int SetPngStreamSource(png_structp png, PngStreamSource* source, const StreamFunctions* functions,
                       StreamHandle stream) {
  ImageStream in{functions, stream};
  source->functions = functions;
  source->stream = stream;
  source->start = in.Tell();
  source->size = in.Remaining();
  png_set_read_fn(png, source, ReadPngData);
  return 0;
}

// libpng's errors end the decode through the jump buffer; the message goes
// to the log.
void PngError(png_structp png, png_const_charp message) {
  LogImageError("PNG: %s\n", message);
  // libpng requires that an error handler does not return.
  png_longjmp(png, 1);
}
// Passing a null handler instead would make libpng print warnings itself.
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

int DecodePngImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image) {
  // Only data with the PNG signature is handed to libpng.
  ImageStream in{functions, stream};
  png_byte signature[8];
  if (!in.Read(signature, sizeof signature) || png_sig_cmp(signature, 0, sizeof signature) != 0) return -1;
  // The signature is read again by libpng; this goes together with png_set_sig_bytes(png, 0)
  // below, which says that none of it has been consumed.
  in.Seek(-8, 1);

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  PngStreamSource source;
  // volatile for both pointers: they are set after setjmp and read in its error branch, where null
  // means not yet allocated.
  png_bytep* volatile rows = nullptr;
  uint8_t* volatile pixels = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (rows) MemFree(rows);
    if (pixels) MemFree(pixels);
    return -1;
  }
  // Makes png_read_info fail on a header with a larger side.
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  SetPngStreamSource(png, &source, functions, stream);
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);

  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  bool expanded = false;
  // This also expands grey of 1, 2 or 4 bits to the full 8-bit range, so a 1-bit white becomes
  // 255. A tRNS chunk becomes an alpha channel, which turns palette pixels into direct colour;
  // expanded records that for the format choice below.
  if ((colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    expanded = true;
  }
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Has to follow the conversion settings and precede the two queries, so that row size and
  // channel count describe the converted rows.
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const int channels = png_get_channels(png, info);

  if (!ImageSizeAllowed(width, height, static_cast<int64_t>(rowBytes))) {
    png_error(png, "image too large");
  }
  rows = static_cast<png_bytep*>(MemAlloc(static_cast<uint32_t>(sizeof(png_bytep) * height)));
  pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(rowBytes * height)));
  // png_error jumps to the error branch, which frees whichever of the two allocations succeeded.
  if (!rows || !pixels) png_error(png, "out of memory");
  // Interlaced files revisit rows in several passes, so libpng needs the whole image addressable
  // at once.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + rowBytes * y;
  png_read_image(png, rows);
  // Reads on to the end chunk. A fatal error there still fails the decode although the pixels are
  // complete.
  png_read_end(png, nullptr);

  ColorFormat& f = image->format;
  if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
    InitColorFormatPalette8(&f);
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) == PNG_INFO_PLTE) {
      for (int i = 0; i < count && i < 256; ++i) f.palette[i] = {palette[i].blue, palette[i].green, palette[i].red, 0};
    }
  } else if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    // Tells one byte a pixel from two. At width 10, a 10-byte row gives 5, below 10, so plain
    // grey; a 20-byte row gives 10, so grey with alpha.
    if (rowBytes / 2 < width) {
      InitColorFormatGray8(&f);
    } else {
      // Grey and alpha, two bytes a pixel: read as opaque grey.
      f.bytesPerPixel = 2;
      f.bitsPerPixel = 16;
      // The three colours share the low byte: a pixel holding 0x80C0 has grey 0xC0, and its alpha
      // 0x80 falls under the unused mask.
      f.redMask = f.greenMask = f.blueMask = 0xFF;
      f.redWidth = f.greenWidth = f.blueWidth = 8;
      f.unusedMask = 0xFF00;
      f.unusedShift = 8;
      f.unusedWidth = 8;
    }
  } else if (channels == 4) {
    InitColorFormatRGB8(&f);
    f.bytesPerPixel = 4;
    f.bitsPerPixel = 32;
    // The bytes lie in memory as blue, green, red, alpha, so a little-endian 32-bit read has alpha
    // at the top.
    f.alphaMask = 0xFF000000;
    f.alphaShift = 24;
    f.alphaWidth = 8;
  } else {
    InitColorFormatRGB8(&f);
  }
  image->width = static_cast<int32_t>(width);
  image->height = static_cast<int32_t>(height);
  image->pitch = static_cast<int32_t>(rowBytes);
  image->pixels = pixels;
  image->mipMapCount = 0;
  png_destroy_read_struct(&png, &info, nullptr);
  // Only the row table is freed; the pixel buffer now belongs to the image.
  MemFree(rows);
  return 0;
}

}  // namespace zt
