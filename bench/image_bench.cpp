// Image decoding through the engine's decoder chain against the bare
// libraries, and BlitColorConvert throughput on an 800 x 600 image.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/files/memory_stream.h"
#include "engine/files/stream.h"
#include "engine/image/base_image.h"
#include "engine/image/color_format.h"

// libjpeg's headers define TRUE and FALSE: they come last.
#include <jpeglib.h>

namespace {

using Bytes = std::vector<uint8_t>;
// Both encoders use this size, and the decode benchmarks count their items from it: 1024 x 768 =
// 786,432 pixels per iteration.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// A picture with smooth areas and detail, the same on every run.
uint8_t Sample(int x, int y, int c) {
  // Two terms make fine detail, then each 16 x 16 block is lifted by 0, 40 or 80, and the cast
  // keeps the low byte. For x = 16, y = 0, c = 0: v is 48, the block adds 40, the result is 88.
  unsigned v = static_cast<unsigned>((x * (3 + c)) ^ (y * (5 + 2 * c))) + ((x * y) >> (6 + c));
  return static_cast<uint8_t>(v + ((x / 16 + y / 16 + c) % 3) * 40);
}

// Encodes the sample picture as an 8-bit RGBA PNG in memory. A libpng error jumps back to the
// setjmp and gives an empty vector.
Bytes MakePng() {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return {};
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(kWidth * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Alpha falls by one every four columns, from 255 at x = 0 to 0 at x = 1023, so the decoders
      // get a real alpha channel.
      for (int c = 0; c < 4; ++c) row[x * 4 + c] = c == 3 ? static_cast<png_byte>(255 - (x >> 2)) : Sample(x, y, c);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes MakeJpeg() {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // A null buffer with size 0 makes jpeg_mem_dest allocate the output itself and grow it as
  // needed; this function then has to free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(kWidth * 3);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and serves as y for the
  // samples, so the row is filled before the call.
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = Sample(x, static_cast<int>(cinfo.next_scanline), c);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The final pointer and size are stored by jpeg_finish_compress, so the copy has to follow it.
  // The library allocated the buffer with malloc, hence std::free.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return out;
}

// Encoded once, at the first call. The benchmarks fetch the file before their timed loops, so
// encoding does not count towards decode time.
const Bytes& PngFile() {
  static const Bytes file = MakePng();
  return file;
}
const Bytes& JpegFile() {
  static const Bytes file = MakeJpeg();
  return file;
}

// Each timed iteration opens a memory stream on the file, decodes it and frees the image; only the
// load settings are prepared outside the loop.
void DecodeThroughEngine(benchmark::State& state, const Bytes& file) {
  zt::ImageLoadSettings settings;
  zt::GetDefaultImageLoadSettings(&settings);
  for (auto _ : state) {
    zt::MemoryStream* stream = zt::OpenMemoryStream(file.data(), static_cast<uint32_t>(file.size()));
    zt::BASEIMAGE image;
    int result = zt::DecodeImageStream(&settings, zt::GetMemoryStreamFunctions(),
                                       reinterpret_cast<zt::StreamHandle>(stream), &image);
    // Closed before the result is looked at, so a failed decode releases its stream too.
    zt::CloseMemoryStream(reinterpret_cast<zt::StreamHandle>(stream));
    if (result != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
    zt::FreeBaseImage(&image);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_PngEngine(benchmark::State& state) { DecodeThroughEngine(state, PngFile()); }
void BM_JpegEngine(benchmark::State& state) { DecodeThroughEngine(state, JpegFile()); }

// libpng straight from memory, with the same output (8-bit B, G, R, A rows).
void BM_PngDirect(benchmark::State& state) {
  const Bytes& file = PngFile();
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Reader {
      const Bytes* data;
      size_t at;
    } reader{&file, 0};
    std::vector<png_byte> pixels;
    std::vector<png_bytep> rows;
    // libpng reports errors by longjmp, which lands here. SkipWithError does not leave the loop by
    // itself, so the break is needed.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      state.SkipWithError("libpng failed");
      break;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, size_t length) {
      auto* r = static_cast<Reader*>(png_get_io_ptr(p));
      // png_error does not return, so the copy below runs only when enough bytes are left.
      if (r->at + length > r->data->size()) png_error(p, "short");
      std::memcpy(out, r->data->data() + r->at, length);
      r->at += length;
    });
    png_read_info(png, info);
    // The file is already 8 bits per channel, so strip_16 and packing change nothing for it;
    // set_bgr swaps red and blue.
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_bgr(png);
    // Must come after the transformations and before the row size is read, which then describes
    // the converted output: 1024 x 4 = 4096 bytes.
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    pixels.resize(rowBytes * height);
    // Row pointers are taken only after the resize, which may move the buffer.
    for (png_uint_32 y = 0; y < height; ++y) rows.push_back(pixels.data() + rowBytes * y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// libjpeg straight from memory, default output settings, B, G, R order.
void BM_JpegDirect(benchmark::State& state) {
  const Bytes& file = JpegFile();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    // Has to stand between jpeg_read_header, which sets the default output space, and
    // jpeg_start_decompress, which fixes the output dimensions used below.
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    std::vector<JSAMPLE> pixels(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_PngEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- BlitColorConvert

zt::ColorFormat Masks(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  zt::ColorFormat f;
  zt::BuildColorFormat(&f, bits, r, g, b, a);
  return f;
}

struct ConvertCase {
  const char* name;
  zt::ColorFormat source;
  zt::ColorFormat dest;
  int mirror;
  int transparentToAlpha;
  int dither;
};

// The order of the rows matters: the benchmark argument is an index into this list, the registered
// range 0 to 8 covers its nine rows, and the two constants below name rows 3 and 8. Adding or
// moving a row means changing those as well.
std::vector<ConvertCase> ConvertCases() {
  zt::ColorFormat argb = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  zt::ColorFormat xrgb = Masks(32, 0xFF0000, 0xFF00, 0xFF, 0);
  zt::ColorFormat rgb = Masks(24, 0xFF0000, 0xFF00, 0xFF, 0);
  zt::ColorFormat r565 = Masks(16, 0xF800, 0x7E0, 0x1F, 0);
  zt::ColorFormat x555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0);
  zt::ColorFormat a4444 = Masks(16, 0xF00, 0xF0, 0xF, 0xF000);
  return {
      {"copy_argb", argb, argb, 0, 0, 0},
      {"rgb24_to_argb", rgb, argb, 0, 0, 0},
      {"xrgb_to_565", xrgb, r565, 0, 0, 0},
      {"565_to_xrgb", r565, xrgb, 0, 0, 0},
      {"565_to_555", r565, x555, 0, 0, 0},
      {"rgb24_to_argb_transparent", rgb, argb, 0, 1, 0},
      {"argb_to_4444_general", argb, a4444, 0, 0, 0},
      {"argb_to_4444_dithered", argb, a4444, 0, 0, 1},
      {"565_to_xrgb_mirrored", r565, xrgb, 1, 0, 0},
  };
}

// The rows of ConvertCases() whose ratio the program prints: the mirrored
// copy against the same conversion unmirrored.
constexpr int kPlain565ToXrgb = 3, kMirrored565ToXrgb = 8;

// The argument picks the row of ConvertCases(); the label carries its name, since the benchmark's
// own name shows only the number.
void BM_BlitColorConvert(benchmark::State& state) {
  const ConvertCase c = ConvertCases()[static_cast<size_t>(state.range(0))];
  state.SetLabel(c.name);
  constexpr int w = 800, h = 600;
  // Rows are packed without padding: at 3 bytes per pixel the pitch is 2400, at 4 it is 3200.
  const int32_t srcPitch = w * c.source.bytesPerPixel, destPitch = w * c.dest.bytesPerPixel;
  std::vector<uint8_t> src(static_cast<size_t>(srcPitch) * h), dest(static_cast<size_t>(destPitch) * h);
  // Filled byte by byte whatever the pixel format. The pattern wraps every 997 bytes, out of step
  // with the row pitch: byte 1000 is Sample(3, 1, 0).
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(Sample(static_cast<int>(i % 997), static_cast<int>(i / 997), 0));
  zt::ImageRect rect = {0, 0, w, h};
  for (auto _ : state) {
    zt::BlitColorConvert(dest.data(), destPitch, &c.dest, src.data(), srcPitch, &c.source, nullptr, 0, nullptr, 0, 0,
                         &rect, c.mirror, c.transparentToAlpha, 0x00808080, c.dither, 0, 0, 0, 0);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_BlitColorConvert)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Runs after Initialize, which removes the flags it knows from argv; whatever is left is
  // reported and ends the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The engine's decode CPU time over the bare library's.
  for (const char* kind : {"Png", "Jpeg"}) {
    const double engine = reporter.cpu[std::string("BM_") + kind + "Engine"];
    const double direct = reporter.cpu[std::string("BM_") + kind + "Direct"];
    // Passes over a kind without two positive times, which also keeps the division below from a
    // zero divisor.
    if (engine <= 0 || direct <= 0) continue;
    const double ratio = engine / direct;
    std::printf("%s decode, engine chain / bare library (CPU): %.3f (overhead %+.1f%%)\n", kind, ratio,
                (ratio - 1) * 100);
  }
  // The keys repeat the registered names with their argument, here BM_BlitColorConvert/3 and
  // BM_BlitColorConvert/8, so renaming the benchmark means changing them too.
  const double plain = reporter.cpu["BM_BlitColorConvert/" + std::to_string(kPlain565ToXrgb)];
  const double mirrored = reporter.cpu["BM_BlitColorConvert/" + std::to_string(kMirrored565ToXrgb)];
  if (plain > 0 && mirrored > 0) std::printf("mirrored 5-6-5 to X8R8G8B8 / plain (CPU): %.3f\n", mirrored / plain);
  benchmark::Shutdown();
  return 0;
}
