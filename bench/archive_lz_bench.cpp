// LZ decoding of archive members against zlib's inflate on the same bytes.
// The corpus is made here: raw images, text, and model files (text and
// binary), packed with the archive writer. zlib compresses at its fastest
// level, the one whose output is nearest the archive LZ's in size (both
// sizes are printed), and inflates every member through one stream reset
// between members, as a program reading many members does. The ratio printed
// at the end is LZ decode speed over inflate speed per output byte (above 1:
// faster than inflate).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/files/archive.h"
#include "tools/archive_writer.h"

namespace {

struct Rng {
  uint64_t x = 0x9E3779B97F4A7C15ull;
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<uint32_t>(x >> 11);
  }
  double Unit() { return Next() / 2097152.0 / 1024.0; }
};

// A 32-bit image: a sky gradient, flat shapes, a noisy ground, as game
// sprites and backgrounds look before PNG coding.
std::vector<uint8_t> MakeImage(int width, int height, Rng& rng) {
  std::vector<uint8_t> v(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &v[(static_cast<size_t>(y) * width + x) * 4];
      if (y < height / 2) {
        p[0] = static_cast<uint8_t>(255 - y / 3), p[1] = static_cast<uint8_t>(160 - y / 4), p[2] = 90, p[3] = 255;
      } else {
        uint8_t n = static_cast<uint8_t>(rng.Next() & 15);
        p[0] = static_cast<uint8_t>(40 + n), p[1] = static_cast<uint8_t>(110 + n),
        p[2] = static_cast<uint8_t>(50 + n / 2), p[3] = 255;
      }
      int dx = x - width / 3, dy = y - height / 3;
      if (dx * dx + dy * dy < width * width / 25) p[0] = 20, p[1] = 20, p[2] = 230, p[3] = 255;
      if (x % 97 < 30 && y % 61 < 20) p[3] = 0, p[0] = p[1] = p[2] = 0;
    }
  }
  return v;
}

std::vector<uint8_t> MakeText(size_t size, Rng& rng) {
  static const char* words[] = {"the",    "race",  "car",      "lap",      "time",   "course", "driver", "engine",
                                "gear",   "turn",  "speed",    "finish",   "start",  "record", "best",   "menu",
                                "select", "music", "and",      "of",       "to",     "in",     "is",     "with",
                                "for",    "on",    "advanced", "beginner", "expert", "attack"};
  std::string s;
  while (s.size() < size) {
    s += words[rng.Next() % 30];
    s += (rng.Next() % 12 == 0) ? ".\r\n" : " ";
  }
  s.resize(size);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A Metasequoia-style text model: vertex and face lines.
std::vector<uint8_t> MakeTextModel(int vertices, Rng& rng) {
  std::string s = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nObject \"body\" {\r\n\tvertex " +
                  std::to_string(vertices) + " {\r\n";
  char line[96];
  for (int i = 0; i < vertices; ++i) {
    double a = i * 0.01;
    std::snprintf(line, sizeof line, "\t\t%.4f %.4f %.4f\r\n", 100 * std::cos(a) + rng.Unit(), 20 * std::sin(a * 3),
                  100 * std::sin(a) - rng.Unit());
    s += line;
  }
  s += "\t}\r\n\tface " + std::to_string(vertices - 2) + " {\r\n";
  for (int i = 0; i + 2 < vertices; ++i) {
    std::snprintf(line, sizeof line, "\t\t3 V(%d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f)\r\n", i, i + 1, i + 2,
                  i % 4, (i % 64) / 64.0, 0.5, ((i + 1) % 64) / 64.0, 0.5, ((i + 2) % 64) / 64.0, 0.75);
    s += line;
  }
  s += "\t}\r\n}\r\nEof\r\n";
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A binary mesh: positions, normals and texture coordinates as floats.
std::vector<uint8_t> MakeBinaryModel(int vertices, Rng& rng) {
  std::vector<float> f;
  for (int i = 0; i < vertices; ++i) {
    double a = i * 0.02;
    // clang-format off
    float pos[8] = {static_cast<float>(50 * std::cos(a)), static_cast<float>((i / 64) * 0.5), static_cast<float>(50 * std::sin(a)),
                    static_cast<float>(std::cos(a)), 0.0f, static_cast<float>(std::sin(a)),
                    static_cast<float>((i % 64) / 64.0), static_cast<float>((i / 64 % 64) / 64.0 + (rng.Next() % 2) * 1e-6)};
    // clang-format on
    f.insert(f.end(), pos, pos + 8);
  }
  std::vector<uint8_t> v(f.size() * 4);
  std::memcpy(v.data(), f.data(), v.size());
  return v;
}

// The archive LZ has no entropy coding: zlib's fastest level is the one
// nearest it in density, and inflate's speed depends on the density it
// decodes.
constexpr int kZlibLevel = Z_BEST_SPEED;

struct Member {
  std::vector<uint8_t> original;
  std::vector<uint8_t> lz;    // archive LZ block
  std::vector<uint8_t> zlib;  // zlib stream of the same bytes
};

std::vector<Member>& Corpus() {
  static std::vector<Member> corpus = [] {
    Rng rng;
    std::vector<std::vector<uint8_t>> files = {
        // clang-format off
        MakeImage(512, 512, rng), MakeImage(256, 128, rng), MakeImage(1024, 256, rng),
        MakeText(200000, rng),    MakeText(30000, rng),     MakeTextModel(20000, rng),
        MakeTextModel(3000, rng), MakeBinaryModel(40000, rng),
        // clang-format on
    };
    // Packed with the archive writer; members read back out of the image.
    zt::ArchiveBuilder builder;
    for (size_t i = 0; i < files.size(); ++i) builder.AddFile("f" + std::to_string(i), files[i]);
    zt::ArchiveWriterOptions options;
    options.forceCompress = true;
    std::vector<uint8_t> image = builder.Build(options);
    zt::ArchiveRecord record;
    zt::InitArchiveRecord(&record);
    zt::OpenMemoryArchive(&record, image.data(), static_cast<uint32_t>(image.size()), nullptr);
    std::vector<Member> members;
    for (size_t i = 0; i < files.size(); ++i) {
      Member m;
      m.original = files[i];
      zt::ArchiveFileEntry e;
      uint64_t offset = 0;
      uint32_t bytes = 0;
      zt::FindArchiveFile(&record, ("f" + std::to_string(i)).c_str(), &e);
      zt::GetArchiveEntrySpan(&record, e, &offset, &bytes);
      m.lz.assign(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + bytes));
      uLongf zsize = compressBound(static_cast<uLong>(files[i].size()));
      m.zlib.resize(zsize);
      compress2(m.zlib.data(), &zsize, files[i].data(), static_cast<uLong>(files[i].size()), kZlibLevel);
      m.zlib.resize(zsize);
      members.push_back(std::move(m));
    }
    zt::CloseArchive(&record);
    return members;
  }();
  return corpus;
}

int64_t TotalBytes() {
  int64_t n = 0;
  for (const Member& m : Corpus()) n += static_cast<int64_t>(m.original.size());
  return n;
}

void BM_ArchiveLzDecode(benchmark::State& state) {
  std::vector<uint8_t> out(4 << 20);
  for (auto _ : state) {
    for (const Member& m : Corpus()) {
      int64_t n = zt::DecodeArchiveLz(m.lz.data(), m.lz.size(), out.data(), out.size());
      if (n != static_cast<int64_t>(m.original.size())) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_ArchiveLzDecode)->Unit(benchmark::kMillisecond);

// One inflate stream for the whole corpus, reset between members (the
// set-up uncompress() makes per call is not part of decoding).
void BM_ZlibInflate(benchmark::State& state) {
  std::vector<uint8_t> out(4 << 20);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    state.SkipWithError("no inflate stream");
    return;
  }
  for (auto _ : state) {
    for (const Member& m : Corpus()) {
      inflateReset(&z);
      z.next_in = const_cast<Bytef*>(m.zlib.data());
      z.avail_in = static_cast<uInt>(m.zlib.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != m.original.size()) {
        state.SkipWithError("inflate failed");
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  inflateEnd(&z);
  state.SetBytesProcessed(state.iterations() * TotalBytes());
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  size_t lz = 0, z = 0;
  for (const Member& m : Corpus()) lz += m.lz.size(), z += m.zlib.size();
  std::printf("corpus: %lld bytes; archive LZ %zu bytes (%.1f%%), zlib level %d %zu bytes (%.1f%%)\n",
              static_cast<long long>(TotalBytes()), lz, 100.0 * lz / TotalBytes(), kZlibLevel, z,
              100.0 * z / TotalBytes());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Bytes per CPU second, the mean of the repetitions when there are any.
  double a = reporter.counters["BM_ArchiveLzDecode"]["bytes_per_second"];
  double b = reporter.counters["BM_ZlibInflate"]["bytes_per_second"];
  if (a > 0 && b > 0) {
    std::printf("archive LZ decode %.0f MB/s, zlib inflate %.0f MB/s (per CPU second): ratio %.2f (goal: at least 3)\n",
                a / 1e6, b / 1e6, a / b);
  }
  benchmark::Shutdown();
  return 0;
}
