// Movie decoding at 1280 x 720, 4:2:0 (a movie ffmpeg's libtheora encoder
// makes at start): CPU time per frame decoded and converted to BGRA through
// the engine's decoder and its thread, against a bare libtheora decode loop
// over the same file converting each frame with libswscale (yuv420p to BGRA,
// one context made before the loop, as a program showing a Theora movie
// with those libraries does) (goal: the engine at most 1/0.85 of it). Both
// figures are the process's CPU time, all its threads, from the open (the
// engine's stock of decoded frames filled inside it) to the close; wall time
// is printed beside. And the table conversion of one frame against
// libswscale's, single-threaded (goal: at least half its speed).
//
//   movie_bench                      both pairs, best of three, the ratios
//   movie_bench --side decoder|libtheora|tables|swscale
//                                    one side alone, its CPU time per frame
//                                    (bench/compare.sh)
// The movie is made in $ZT_BENCH_DATA when that is set and kept there for
// the next run, else in a file of this run's own.
#include <ogg/ogg.h>
#include <theora/theoradec.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_side.h"
#include "engine/base/log.h"
#include "engine/files/memory_stream.h"
#include "engine/movie/theora_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

using bench::ProcessCpuSeconds;  // every thread of the process

// libswscale's yuv420p to BGRA for one size, the context made once.
struct SwsConverter {
  SwsContext* context = nullptr;
  int width = 0, height = 0;
  SwsConverter(int w, int h)
      : context(sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr)),
        width(w),
        height(h) {}
  ~SwsConverter() { sws_freeContext(context); }
  void Convert(const uint8_t* const planes[3], const int strides[3], uint8_t* out) const {
    uint8_t* dst[1] = {out};
    const int dstStride[1] = {width * 4};
    sws_scale(context, planes, strides, 0, height, dst, dstStride);
  }
};

// Every frame decoded with libtheora alone, its picture converted to BGRA
// with libswscale.
int BareDecode(const std::string& bytes) {
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_page page;
  ogg_packet packet;
  th_info info;
  th_comment comment;
  th_setup_info* setup = nullptr;
  th_dec_ctx* decoder = nullptr;
  SwsConverter* converter = nullptr;
  std::vector<uint8_t> picture;
  ogg_sync_init(&sync);
  th_info_init(&info);
  th_comment_init(&comment);
  bool streaming = false;
  int headers = 0, frames = 0;
  size_t at = 0;
  for (;;) {
    while (ogg_sync_pageout(&sync, &page) != 1) {
      if (at >= bytes.size()) goto done;
      const size_t n = std::min<size_t>(4096, bytes.size() - at);
      char* buffer = ogg_sync_buffer(&sync, static_cast<long>(n));
      std::copy(bytes.data() + at, bytes.data() + at + n, buffer);
      ogg_sync_wrote(&sync, static_cast<long>(n));
      at += n;
    }
    if (!streaming) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      streaming = true;
    }
    if (ogg_stream_pagein(&stream, &page) != 0) continue;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      if (headers < 3) {
        if (th_decode_headerin(&info, &comment, &setup, &packet) > 0) ++headers;
        if (headers == 3) {
          decoder = th_decode_alloc(&info, setup);
          converter = new SwsConverter(static_cast<int>(info.pic_width), static_cast<int>(info.pic_height));
          picture.resize(static_cast<size_t>(info.pic_width) * info.pic_height * 4);
        }
        continue;
      }
      th_decode_packetin(decoder, &packet, nullptr);
      th_ycbcr_buffer planes;
      th_decode_ycbcr_out(decoder, planes);
      // The picture's corner in each plane (the coded frame may be larger).
      const uint8_t* data[3];
      int strides[3];
      for (int p = 0; p < 3; ++p) {
        const unsigned shift = p == 0 ? 0 : 1;
        data[p] = planes[p].data + (info.pic_y >> shift) * planes[p].stride + (info.pic_x >> shift);
        strides[p] = planes[p].stride;
      }
      converter->Convert(data, strides, picture.data());
      ++frames;
    }
  }
done:
  delete converter;
  if (decoder) th_decode_free(decoder);
  if (setup) th_setup_free(setup);
  th_info_clear(&info);
  th_comment_clear(&comment);
  if (streaming) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return frames;
}

// The movie's bytes, made with ffmpeg (kept in $ZT_BENCH_DATA when set).
std::string MovieBytes() {
  const char* shared = std::getenv("ZT_BENCH_DATA");
  const bool keep = shared && *shared;
  std::string path;
  if (keep) {
    path = std::string(shared) + "/movie.ogv";
  } else {
    char pattern[] = "/tmp/zt_movie_bench_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return "";
    close(fd);
    path = pattern;
  }
  if (!keep || access(path.c_str(), R_OK) != 0) {
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -vf noise=alls=20:allf=t -frames:v 90 "
        "-pix_fmt yuv420p -c:v libtheora -q:v 6 -g 30 -f ogg '" +
        path + "'";
    if (std::system(make.c_str()) != 0) return "";
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (!keep) std::remove(path.c_str());
  return bytes;
}

struct Run {
  int frames = 0;
  double cpu = 0, wall = 0;  // seconds
};

Run RunBare(const std::string& bytes) {
  Run r;
  const auto start = Clock::now();
  const double cpu = ProcessCpuSeconds();
  r.frames = BareDecode(bytes);
  r.cpu = ProcessCpuSeconds() - cpu;
  r.wall = Seconds(start);
  return r;
}

// Through the decoder: opened (its thread fills the stock), each frame
// advanced to and converted into the image, closed. No frames when the
// decoder refuses the movie.
Run RunDecoder(const std::string& bytes) {
  using namespace zt;
  Run r;
  MemoryStream* stream = OpenMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const auto file = reinterpret_cast<StreamHandle>(stream);
  const auto start = Clock::now();
  const double cpu = ProcessCpuSeconds();
  TheoraDecoder* d = OpenTheoraMovie(GetMemoryFileFunctions(), file, 10, 0);
  if (d) {
    TheoraMovieInfo info{};
    GetTheoraInfo(d, &info);
    const int frames = info.frameCount;
    ConvertTheoraFrame(d, 1, 0, 0);
    for (int f = 1; f < frames; ++f) {
      AdvanceTheoraFrame(d, 1);
      ConvertTheoraFrame(d, 1, 0, 0);
    }
    CloseTheoraMovie(d);
    r.frames = frames;
  }
  r.cpu = ProcessCpuSeconds() - cpu;
  r.wall = Seconds(start);
  CloseMemoryStream(file);
  return r;
}

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kRounds = 100;

// One frame's planes and its BGRA picture, for the conversions alone.
struct Planes {
  std::vector<uint8_t> y, u, v, out;
  Planes() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4), out(kWidth * kHeight * 4) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 3), v[i] = static_cast<uint8_t>(i * 5);
  }
};

// CPU seconds per frame of kRounds conversions.
double ConvertTables(Planes& p) {
  using namespace zt;
  TheoraFrameStock slot{};
  slot.y = p.y.data(), slot.u = p.u.data(), slot.v = p.v.data();
  slot.yWidth = slot.yStride = kWidth, slot.yHeight = kHeight;
  slot.chromaWidth = slot.chromaStride = kWidth / 2, slot.chromaHeight = kHeight / 2;
  BASEIMAGE image{};
  image.width = kWidth, image.height = kHeight, image.pitch = kWidth * 4, image.pixels = p.out.data();
  const double start = ProcessCpuSeconds();
  for (int i = 0; i < kRounds; ++i) ConvertTheoraPlanesToImage(&slot, 0, 0, kWidth, kHeight, 1, 1, &image);
  return (ProcessCpuSeconds() - start) / kRounds;
}
double ConvertSwscale(Planes& p) {
  const SwsConverter converter(kWidth, kHeight);
  const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int srcStride[3] = {kWidth, kWidth / 2, kWidth / 2};
  const double start = ProcessCpuSeconds();
  for (int i = 0; i < kRounds; ++i) converter.Convert(src, srcStride, p.out.data());
  return (ProcessCpuSeconds() - start) / kRounds;
}

int RunSide(const std::string& side, const std::string& bytes) {
  if (side == "tables" || side == "swscale") {
    Planes planes;
    bench::PrintSide(side, side == "tables" ? ConvertTables(planes) : ConvertSwscale(planes), "frame");
    return 0;
  }
  if (side != "decoder" && side != "libtheora") {
    std::fprintf(stderr, "movie_bench: --side decoder|libtheora|tables|swscale\n");
    return 2;
  }
  const Run r = side == "libtheora" ? RunBare(bytes) : RunDecoder(bytes);
  if (r.frames <= 0) {
    std::fprintf(stderr, "movie_bench: the %s side decoded nothing\n", side.c_str());
    return 1;
  }
  bench::PrintSide(side, r.cpu / r.frames, "frame");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zt::g_log.disabled = 1;
  const std::string side = bench::Option(argc, argv, "side");
  const bool conversionOnly = side == "tables" || side == "swscale";
  const std::string bytes = conversionOnly ? std::string() : MovieBytes();
  if (!conversionOnly && bytes.empty()) {
    std::printf("ffmpeg could not make the movie\n");
    return 1;
  }
  if (!side.empty()) return RunSide(side, bytes);

  Run bare{0, 1e9, 1e9}, engine{0, 1e9, 1e9};
  for (int run = 0; run < 3; ++run) {
    const Run b = RunBare(bytes);
    bare = {b.frames, std::min(bare.cpu, b.cpu), std::min(bare.wall, b.wall)};
    const Run e = RunDecoder(bytes);
    if (e.frames != b.frames) {
      std::printf("the decoder refused the movie or counted %d frames, libtheora %d\n", e.frames, b.frames);
      return 1;
    }
    engine = {e.frames, std::min(engine.cpu, e.cpu), std::min(engine.wall, e.wall)};
  }
  const double frames = bare.frames;
  std::printf(
      "1280x720 4:2:0, %d frames decoded and converted to BGRA: libtheora + libswscale %.1f fps per CPU second "
      "(%.1f wall), decoder with its thread and conversion %.1f fps per CPU second (%.1f wall): CPU ratio %.2f "
      "(goal: at least 0.85)\n",
      bare.frames, frames / bare.cpu, frames / bare.wall, frames / engine.cpu, frames / engine.wall,
      bare.cpu / engine.cpu);

  Planes planes;
  double tables = 1e9, swscale = 1e9;
  for (int run = 0; run < 3; ++run) {
    tables = std::min(tables, ConvertTables(planes));
    swscale = std::min(swscale, ConvertSwscale(planes));
  }
  std::printf(
      "yuv420p to BGRA, one 1280x720 frame: tables %.3f ms CPU, libswscale %.3f ms CPU: speed ratio %.2f "
      "(goal: at least 0.5)\n",
      tables * 1e3, swscale * 1e3, swscale / tables);
  return 0;
}
