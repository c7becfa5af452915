// Movie decoding at 1280 x 720, 4:2:0 (a movie ffmpeg's libtheora encoder
// makes at start): frames per second decoded and converted through the
// decoder and its thread, against a bare libtheora decode loop over the same
// file (goal: at least 85 % of it); and the table conversion of one frame
// against libswscale's yuv420p to BGRA, single-threaded (goal: at least half
// its speed). A small main: it prints the figures and the ratios.
#include <ogg/ogg.h>
#include <theora/theoradec.h>

extern "C" {
#include <libswscale/swscale.h>
}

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
      "-pix_fmt yuv420p -c:v libtheora -q:v 6 -g 30 " + path;
  if (std::system(make.c_str()) != 0) {
    std::printf("ffmpeg could not make the movie\n");
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());

  // The bare loop, best of three.
  double bare = 1e9;
  int frames = 0;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    frames = BareDecode(bytes);
    bare = std::min(bare, Seconds(start));
  }
  // Through the decoder: each frame advanced to and converted into the image.
  double threaded = 1e9;
  for (int run = 0; run < 3; ++run) {
    MemoryStream* stream = OpenMemoryStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const auto file = reinterpret_cast<StreamHandle>(stream);
    TheoraDecoder* d = OpenTheoraMovie(GetMemoryFileFunctions(), file, 10, 0);
    if (!d) {
      std::printf("the decoder refused the movie\n");
      return 1;
    }
    const auto start = Clock::now();
    for (int f = 1; f < frames; ++f) {
      AdvanceTheoraFrame(d, 1);
      ConvertTheoraFrame(d, 1, 0, 0);
    }
    threaded = std::min(threaded, Seconds(start));
    CloseTheoraMovie(d);
    CloseMemoryStream(file);
  }
  const double bareFps = frames / bare, threadedFps = (frames - 1) / threaded;
  std::printf("1280x720 4:2:0, %d frames: bare libtheora %.1f fps, decoder thread with conversion %.1f fps: "
              "ratio %.2f (goal: at least 0.85)\n",
              frames, bareFps, threadedFps, threadedFps / bareFps);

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
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) ConvertTheoraPlanesToImage(&slot, 0, 0, w, h, 1, 1, &image);
    tables = std::min(tables, Seconds(start) / kRounds);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    const uint8_t* src[3] = {y.data(), u.data(), v.data()};
    const int srcStride[3] = {w, w / 2, w / 2};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {w * 4};
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    swscale = std::min(swscale, Seconds(start) / kRounds);
    sws_freeContext(sws);
  }
  std::printf("yuv420p to BGRA, one 1280x720 frame: tables %.3f ms, libswscale %.3f ms: speed ratio %.2f "
              "(goal: at least 0.5)\n",
              tables * 1e3, swscale * 1e3, swscale / tables);
  return 0;
}
