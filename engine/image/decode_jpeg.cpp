// JPEG through libjpeg, fed from the engine's stream functions.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "engine/base/memory.h"
#include "engine/image/decode_util.h"
#include "engine/image/image_decoders.h"

// libjpeg's headers define TRUE and FALSE as macros: they come after every
// header that declares names of those spellings.
#include <jpeglib.h>

#include <jerror.h>

namespace zt {

namespace {

// Decodes a JPEG from an engine stream into a newly allocated buffer of 8-bit grey or 24-bit
// blue-green-red pixels. DecodeJpegImage checks the first two bytes, attaches the stream to a
// libjpeg decompressor, reads the header, checks the size and then pulls scanlines. While it does
// so, libjpeg calls back into the source functions here whenever its buffer runs dry. A fatal
// libjpeg error ends in a longjmp back to DecodeJpegImage, which releases the decompressor and the
// pixels, so the jump target has to be set before the decompressor is created.
constexpr size_t kJpegReadBufferSize = 4096;
constexpr uint8_t kJpegStartOfImage = 0xD8;

// pub has to stay the first member: libjpeg only knows a jpeg_source_mgr pointer, and SourceOf
// casts that pointer back to the whole struct.
struct JpegStreamSource {
  jpeg_source_mgr pub;
  JOCTET buffer[kJpegReadBufferSize];
  // TRUE until the first fill succeeds, which tells an empty input from one that is cut short.
  boolean startOfFile;
  const StreamFunctions* functions;
  StreamHandle stream;
  int64_t size;  // bytes from the position at set-up to the end
  int64_t start;
};

// pub comes first for the same reason: JpegErrorExit casts cinfo->err back to this struct to reach
// jump.
struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

JpegStreamSource* SourceOf(j_decompress_ptr cinfo) { return reinterpret_cast<JpegStreamSource*>(cinfo->src); }

// Counts what has not yet been fetched from the stream, not what libjpeg has yet to decode. With
// size 5000 and one full fill of 4096 bytes, 904 are left.
int64_t BytesLeft(const JpegStreamSource* s) { return s->size - (s->functions->Tell(s->stream) - s->start); }

void JpegInitSource(j_decompress_ptr cinfo) { SourceOf(cinfo)->startOfFile = TRUE; }

boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
  JpegStreamSource* s = SourceOf(cinfo);
  int64_t wanted = std::min<int64_t>(static_cast<int64_t>(kJpegReadBufferSize), std::max<int64_t>(BytesLeft(s), 0));
  size_t got = wanted > 0 ? s->functions->Read(s->buffer, 1, static_cast<size_t>(wanted), s->stream) : 0;
  if (got == 0) {
    // ERREXIT does not come back, because JpegErrorExit jumps. Running dry later only warns, so a
    // truncated file still decodes to an image and the result is 0.
    if (s->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // An end-of-image marker ends the data that is missing.
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    got = 2;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = got;
  s->startOfFile = FALSE;
  // FALSE would tell libjpeg to suspend; jpeg_read_scanlines could then return no rows and the
  // loop in DecodeJpegImage would not advance.
  return TRUE;
}

void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  JpegStreamSource* s = SourceOf(cinfo);
  size_t n = static_cast<size_t>(count);
  // A skip inside the buffer only moves the pointer. With 3000 bytes buffered and 10000 to skip,
  // the other 7000 are skipped by a seek from the current position.
  if (n <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += n;
    s->pub.bytes_in_buffer -= n;
    return;
  }
  // Skip the rest in the stream itself (at most to its end); the next fill
  // reads on from there.
  int64_t inStream =
      std::min<int64_t>(static_cast<int64_t>(n - s->pub.bytes_in_buffer), std::max<int64_t>(BytesLeft(s), 0));
  s->functions->Seek(s->stream, static_cast<int32_t>(inStream), 1);
  s->pub.next_input_byte = s->buffer;
  // An empty buffer makes libjpeg call JpegFillInputBuffer for its next byte. If the seek reached
  // the end of the stream, that fill supplies the end-of-image marker.
  s->pub.bytes_in_buffer = 0;
}

void JpegTermSource(j_decompress_ptr) {}

void SetJpegStreamSource(j_decompress_ptr cinfo, const StreamFunctions* functions, StreamHandle stream) {
  // The struct comes from libjpeg's permanent pool, so jpeg_destroy_decompress releases it and
  // nothing here frees it. The null test relies on cinfo having been zeroed.
  if (!cinfo->src) {
    cinfo->src = static_cast<jpeg_source_mgr*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegStreamSource)));
  }
  JpegStreamSource* s = SourceOf(cinfo);
  s->pub.init_source = JpegInitSource;
  s->pub.fill_input_buffer = JpegFillInputBuffer;
  s->pub.skip_input_data = JpegSkipInputData;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = JpegTermSource;
  s->functions = functions;
  s->stream = stream;
  ImageStream in{functions, stream};
  // Both values are relative to the current position, so the JPEG need not begin at offset 0 of
  // the stream.
  s->start = in.Tell();
  s->size = in.Remaining();
  s->pub.next_input_byte = nullptr;
  s->pub.bytes_in_buffer = 0;
}

void JpegOutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  LogImageError("JPEG: %s\n", text);
}

void JpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  // libjpeg requires that error_exit does not return. The message is logged before the jump
  // because the handler in DecodeJpegImage destroys cinfo.
  longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

}  // namespace

int DecodeJpegImage(const StreamFunctions* functions, StreamHandle stream, BASEIMAGE* image) {
  // Only data that starts with a start-of-image marker goes to libjpeg; an
  // empty stream is refused the same way.
  ImageStream in{functions, stream};
  uint8_t marker[2];
  if (!in.Read(marker, 2) || marker[0] != 0xFF || marker[1] != kJpegStartOfImage) return -1;
  // Steps back over the marker, since libjpeg expects to read it itself.
  in.Seek(-2, 1);

  jpeg_decompress_struct cinfo;
  // With mem still null, jpeg_destroy_decompress has nothing to release, so the error branch below
  // also works when creation itself fails.
  std::memset(&cinfo, 0, sizeof cinfo);
  JpegErrorManager error;
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = JpegErrorExit;
  error.pub.output_message = JpegOutputMessage;
  // volatile because it is assigned after setjmp and read after longjmp; a plain local would have
  // an indeterminate value there and the buffer could leak or be freed wrongly.
  uint8_t* volatile pixels = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (pixels) MemFree(pixels);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  // Whole-image buffers (progressive files) stay within a few times the
  // largest image; beyond that libjpeg fails instead of allocating.
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(GetMaxImageBytes() * 4, 0x7FFFFFFF));
  SetJpegStreamSource(&cinfo, functions, stream);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    LogImageError("JPEG: CMYK の JPEG には対応していません\n");
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
#ifdef JCS_EXTENSIONS
  // JCS_RGB is libjpeg's default output for colour files. Where the extension exists the library
  // writes blue first itself; otherwise the row loop swaps the bytes. Grey files keep their single
  // component.
  const bool libraryOrdersBgr = cinfo.out_color_space == JCS_RGB;
  if (libraryOrdersBgr) cinfo.out_color_space = JCS_EXT_BGR;
#else
  const bool libraryOrdersBgr = false;
#endif
  // Fills in output_width, output_height and output_components before decompression starts, so an
  // oversized image is refused before its pixel buffer is allocated.
  jpeg_calc_output_dimensions(&cinfo);
  const int components = cinfo.output_components;
  const uint64_t stride = static_cast<uint64_t>(cinfo.output_width) * components;
  if ((components != 1 && components != 3) ||
      !ImageSizeAllowed(cinfo.output_width, cinfo.output_height, static_cast<int64_t>(stride))) {
    LogImageError("JPEG: 対応していない画像です(%u x %u, %d 成分)\n", cinfo.output_width, cinfo.output_height,
                  components);
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_start_decompress(&cinfo);
  pixels = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(stride * cinfo.output_height)));
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  // libjpeg may deliver fewer rows than requested, so progress is taken from output_scanline. At
  // 20 rows the requests are at most 8, 8 and 4 when each one is met in full.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[8];
    int count = 0;
    for (; count < 8 && cinfo.output_scanline + count < cinfo.output_height; ++count) {
      rows[count] = pixels + stride * (cinfo.output_scanline + count);
    }
    // Saved before the call because jpeg_read_scanlines advances output_scanline. The swap below
    // must touch only the rows just delivered, or a row would be swapped twice.
    JDIMENSION first = cinfo.output_scanline;
    JDIMENSION read = jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
    if (components == 3 && !libraryOrdersBgr) {
      for (JDIMENSION y = first; y < first + read; ++y) {
        uint8_t* p = pixels + stride * y;
        for (JDIMENSION x = 0; x < cinfo.output_width; ++x, p += 3) std::swap(p[0], p[2]);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  if (components == 1) {
    InitColorFormatGray8(&image->format);
  } else {
    InitColorFormatRGB8(&image->format);
  }
  image->width = static_cast<int32_t>(cinfo.output_width);
  image->height = static_cast<int32_t>(cinfo.output_height);
  // Rows carry no padding: a colour image 5 pixels wide has a pitch of 15.
  image->pitch = static_cast<int32_t>(stride);
  image->pixels = pixels;
  image->mipMapCount = 0;
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

}  // namespace zt
