// Movie decoding at 1280 x 720, 4:2:0 (a movie ffmpeg's libtheora encoder
// makes at start): frames per CPU second decoded and converted through the
// decoder and its thread, against a bare libtheora decode loop over the same
// file (goal: at least 85 % of it). The engine's figure is the process's CPU
// time, both its threads, from the open (the stock of decoded frames filled
// inside it) to the close; the bare loop's is its one thread's. Wall time is
// printed beside. And the table conversion of one frame against libswscale's
// yuv420p to BGRA, single-threaded (goal: at least half its speed). A small
// main: it prints the figures and the ratios, from one run.
#include <ogg/ogg.h>
#include <theora/theoradec.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/log.h"
#include "engine/files/memory_stream.h"
#include "engine/movie/theora_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// CPU time of every thread of the process.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Every frame decoded with libtheora alone, its picture taken out.
int BareDecode(const std::string& bytes) {
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_page page;
  ogg_packet packet;
  th_info info;
  th_comment comment;
  th_setup_info* setup = nullptr;
  th_dec_ctx* decoder = nullptr;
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
        if (headers == 3) decoder = th_decode_alloc(&info, setup);
        continue;
      }
      th_decode_packetin(decoder, &packet, nullptr);
      th_ycbcr_buffer planes;
      th_decode_ycbcr_out(decoder, planes);
      ++frames;
    }
  }
done:
  if (decoder) th_decode_free(decoder);
  if (setup) th_setup_free(setup);
  th_info_clear(&info);
  th_comment_clear(&comment);
  if (streaming) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return frames;
}

}  // namespace

int main() {
  using namespace zt;
  g_Log.disabled = 1;
  MakeYuvTables();
  const std::string path = "/tmp/zt_movie_bench.ogv";
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -vf noise=alls=20:allf=t -frames:v 90 "
      "-pix_fmt yuv420p -c:v libtheora -q:v 6 -g 30 " +
      path;
  if (std::system(make.c_str()) != 0) {
    std::printf("ffmpeg could not make the movie\n");
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());

  // The bare loop, best of three.
  double bareCpu = 1e9, bareWall = 1e9;
  int frames = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const double cpu = ProcessCpuSeconds();
    frames = BareDecode(bytes);
    bareCpu = std::min(bareCpu, ProcessCpuSeconds() - cpu);
    bareWall = std::min(bareWall, Seconds(start));
  }
  // Through the decoder: opened (its thread fills the stock), each frame
  // advanced to and converted into the image, closed.
  double engineCpu = 1e9, engineWall = 1e9;
  for (int run = 0; run < 3; ++run) {
    MemoryStream* stream = OpenMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const auto file = reinterpret_cast<StreamHandle>(stream);
    const auto start = Clock::now();
    const double cpu = ProcessCpuSeconds();
    TheoraDecoder* d = OpenTheoraMovie(GetMemoryFileFunctions(), file, 10, 0);
    if (!d) {
      std::printf("the decoder refused the movie\n");
      return 1;
    }
    ConvertTheoraFrame(d, 1, 0, 0);
    for (int f = 1; f < frames; ++f) {
      AdvanceTheoraFrame(d, 1);
      ConvertTheoraFrame(d, 1, 0, 0);
    }
    CloseTheoraMovie(d);
    engineCpu = std::min(engineCpu, ProcessCpuSeconds() - cpu);
    engineWall = std::min(engineWall, Seconds(start));
    CloseMemoryStream(file);
  }
  std::printf(
      "1280x720 4:2:0, %d frames: bare libtheora %.1f fps per CPU second (%.1f wall), decoder with its "
      "thread and conversion %.1f fps per CPU second (%.1f wall): CPU ratio %.2f (goal: at least 0.85)\n",
      frames, frames / bareCpu, frames / bareWall, frames / engineCpu, frames / engineWall, bareCpu / engineCpu);

  // One frame's conversion: the tables against libswscale.
  const int w = 1280, h = 720;
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4), out(w * h * 4);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 3), v[i] = static_cast<uint8_t>(i * 5);
  TheoraFrameStock slot{};
  slot.y = y.data(), slot.u = u.data(), slot.v = v.data();
  slot.yWidth = slot.yStride = w, slot.yHeight = h;
  slot.chromaWidth = slot.chromaStride = w / 2, slot.chromaHeight = h / 2;
  BASEIMAGE image{};
  image.width = w, image.height = h, image.pitch = w * 4, image.pixels = out.data();
  constexpr int kRounds = 100;
  double tables = 1e9, swscale = 1e9;
  for (int run = 0; run < 3; ++run) {
    double start = ProcessCpuSeconds();
    for (int i = 0; i < kRounds; ++i) ConvertTheoraPlanesToImage(&slot, 0, 0, w, h, 1, 1, &image);
    tables = std::min(tables, (ProcessCpuSeconds() - start) / kRounds);
    SwsContext* sws =
        sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[3] = {y.data(), u.data(), v.data()};
    const int srcStride[3] = {w, w / 2, w / 2};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {w * 4};
    start = ProcessCpuSeconds();
    for (int i = 0; i < kRounds; ++i) sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    swscale = std::min(swscale, (ProcessCpuSeconds() - start) / kRounds);
    sws_freeContext(sws);
  }
  std::printf(
      "yuv420p to BGRA, one 1280x720 frame: tables %.3f ms CPU, libswscale %.3f ms CPU: speed ratio %.2f "
      "(goal: at least 0.5)\n",
      tables * 1e3, swscale * 1e3, swscale / tables);
  return 0;
}
