// Model loading costs: the vertex merge's numbering of a 200,000-vertex mesh
// next to meshoptimizer's remap of the same records (goal: 1.5x at most), the
// whole vertex merge pass, the MV1 load of a 200,000-triangle model in
// triangles per second with the share of its LZ decoding, and the normal
// recalculation per triangle. The figures are printed at the end.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/files/archive.h"
#include "engine/model/mesh_passes.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/model/mv1_reader.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "platform/kernel/kernel.h"
#include "tests/model_desc/model_base_builder.h"
#include "tests/model_desc/mv1_writer.h"

namespace {

using namespace zt;

// Times the parts of model loading on generated data, so no model file is needed. Two inputs feed
// the benchmarks: shuffled 28-byte vertex records, numbered once by the engine and once by
// meshoptimizer, and a flat triangle grid, used either as a description built into a model base or
// as MV1 bytes in memory. The passes that work on a model base get a fresh one per iteration,
// built outside the timing. main sets up the kernel and the model system, runs the benchmarks
// through a reporter, and turns its CPU times, looked up by benchmark name, into the printed
// figures.
constexpr int kVertices = 200000;
constexpr int kGrid = 317;  // 2 x 316 x 316 = 199,712 triangles

// 200,000 mesh vertex records (28 bytes), every one of them twice, shuffled.
std::vector<uint8_t> DuplicatedRecords() {
  std::vector<uint8_t> records(static_cast<size_t>(kVertices) * 28);
  std::vector<int> order(kVertices);
  // Halving the index gives the keys 0, 0, 1, 1, up to 99,999 twice. The fixed shuffle seed gives
  // both numbering benchmarks the same records in the same order.
  for (int i = 0; i < kVertices; ++i) order[i] = i / 2;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int i = 0; i < kVertices; ++i) {
    // Every field follows from the key alone, so two records with one key match byte for byte, and
    // different keys differ in the first field. Key 12,345 gives 12345, 26 (12,345 % 97) and
    // 6172.5.
    ModelMeshVertex v = {order[i], order[i] % 97, 0xFFFFFFFFu, 0, 1.0f, {{static_cast<float>(order[i]) * 0.5f, 0.25f}}};
    std::memcpy(&records[static_cast<size_t>(i) * 28], &v, 28);
  }
  return records;
}

// A grid of triangles in one frame, in lists of at most 21,845 triangles;
// with `repeat` each triangle has vertices of its own.
modeldesc::ModelDescription Grid(bool repeat) {
  modeldesc::ModelDescription d;
  d.frames.resize(1);
  modeldesc::FrameDesc& f = d.frames[0];
  f.normals = {{0, 1, 0}};
  modeldesc::MeshDesc m;
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x) f.positions.push_back({{static_cast<float>(x), 0, static_cast<float>(y)}, {}});
  auto vertex = [&](int position) {
    // Without `repeat` the vertex number is the position number. That holds because the loop below
    // first adds one vertex per position in rising order; the triangle loop then only gets
    // existing numbers back. With `repeat` each call adds a vertex: 6 x 316 x 316 = 599,136 of
    // them over 100,489 positions.
    if (!repeat && position < static_cast<int>(m.vertices.size())) return position;
    modeldesc::VertexDesc v;
    v.position = position;
    v.u = static_cast<float>(position % kGrid);
    m.vertices.push_back(v);
    return static_cast<int>(m.vertices.size()) - 1;
  };
  if (!repeat)
    for (int p = 0; p < kGrid * kGrid; ++p) vertex(p);
  modeldesc::TriangleListDesc list;
  for (int y = 0; y + 1 < kGrid; ++y) {
    for (int x = 0; x + 1 < kGrid; ++x) {
      // The corners of one cell: a and b on row y, c and e below them on row y + 1. Both triangles
      // share the edge b-c and wind the same way, so the cross product of their edges points to
      // +y, like the frame's one normal.
      int a = y * kGrid + x, b = a + 1, c = a + kGrid, e = c + 1;
      for (int p : {a, c, b, b, c, e}) list.triangles.push_back(vertex(p));
      // A list is closed when another cell's 6 indices would pass 65,535. As the size grows in
      // sixes, a full list ends at 65,532 indices, or 21,844 triangles.
      if (list.triangles.size() + 6 > 21845 * 3) {
        m.lists.push_back(list);
        list.triangles.clear();
      }
    }
  }
  if (!list.triangles.empty()) m.lists.push_back(list);
  f.meshes.push_back(m);
  return d;
}

void BM_MergeNumbering(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; static
  // keeps the records from being built again.
  static const std::vector<uint8_t> records = DuplicatedRecords();
  std::vector<uint32_t> remap(kVertices);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MV1NumberUniqueRecords(records.data(), kVertices, 28, 28, remap.data()));
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_MergeNumbering)->Unit(benchmark::kMillisecond);

void BM_MeshoptRemap(benchmark::State& state) {
  static const std::vector<uint8_t> records = DuplicatedRecords();
  std::vector<unsigned> remap(kVertices);
  for (auto _ : state) {
    // With a null index array meshoptimizer takes the vertices in stream order, so the index count
    // equals the vertex count.
    benchmark::DoNotOptimize(
        meshopt_generateVertexRemap(remap.data(), nullptr, kVertices, records.data(), kVertices, 28));
  }
  state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_MeshoptRemap)->Unit(benchmark::kMillisecond);

// The whole merge of a frame whose 200,000 mesh vertices repeat positions.
void BM_OptimizeVertices(benchmark::State& state) {
  static const modeldesc::ModelDescription grid = Grid(true);
  for (auto _ : state) {
    // The merge needs a frame that is not merged yet, so each iteration builds its own base and
    // deletes it, both with the clock stopped.
    state.PauseTiming();
    int base = modeldesc::BuildModelBase(grid);
    state.ResumeTiming();
    MV1OptimizeVertices(&GetModelBaseRecord(base)->frames[0]);
    state.PauseTiming();
    MV1DeleteModelBaseHandle(base);
    state.ResumeTiming();
  }
}
// The count is fixed because the library would otherwise choose it from the timed part alone, and
// the untimed builds would be repeated as often.
BENCHMARK(BM_OptimizeVertices)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::vector<uint8_t>& GridFile() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> f = modeldesc::WriteMv1(Grid(false));
    // One byte follows the MV1 data; the users of this buffer subtract it again from the size.
    f.push_back(0);
    return f;
  }();
  return file;
}

int64_t GridTriangles() { return int64_t{2} * (kGrid - 1) * (kGrid - 1); }

void BM_LoadMv1(benchmark::State& state) {
  const std::vector<uint8_t>& file = GridFile();
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  info.fileData = file.data();
  info.fileSize = static_cast<int32_t>(file.size() - 1);
  info.path = info.name = "grid";
  info.folder = "";
  for (auto _ : state) {
    int base = LoadMV1File(&info, 0);
    if (base < 0) state.SkipWithError("the grid did not load");
    // The delete is inside the timed loop, so the load figure includes releasing the base.
    MV1DeleteModelBaseHandle(base);
  }
  state.SetItemsProcessed(state.iterations() * GridTriangles());
}
BENCHMARK(BM_LoadMv1)->Unit(benchmark::kMillisecond);

void BM_LoadMv1LzShare(benchmark::State& state) {
  const std::vector<uint8_t>& file = GridFile();
  // The LZ data starts after the first 4 bytes; 5 is those 4 plus the byte GridFile appends. The
  // output buffer is allocated once before the loop, so only decoding is timed.
  int64_t size = GetArchiveLzDecodedSize(file.data() + 4, file.size() - 5);
  std::vector<uint8_t> body(static_cast<size_t>(size));
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeArchiveLz(file.data() + 4, file.size() - 5, body.data(), body.size()));
  }
  state.SetItemsProcessed(state.iterations() * GridTriangles());
}
BENCHMARK(BM_LoadMv1LzShare)->Unit(benchmark::kMillisecond);

void BM_RecalcNormals(benchmark::State& state) {
  static const modeldesc::ModelDescription grid = Grid(false);
  for (auto _ : state) {
    state.PauseTiming();
    int base = modeldesc::BuildModelBase(grid);
    state.ResumeTiming();
    MV1RecalcNormals(&GetModelBaseRecord(base)->frames[0], 1.5620697f);
    state.PauseTiming();
    MV1DeleteModelBaseHandle(base);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * GridTriangles());
}
BENCHMARK(BM_RecalcNormals)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  plat::RegisterKernelFamily();
  WindowCore().screenMode.HardwareRendering = 1;
  InitializeModelSystem();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.cpu;  // in the benchmarks' unit (ms)
  // The tests against 0 skip a figure whose benchmark has no time, as when a filter on the command
  // line left it out, and keep the division valid.
  if (s["BM_MergeNumbering"] > 0 && s["BM_MeshoptRemap"] > 0)
    std::printf("merge numbering / meshopt_generateVertexRemap   %.2f (goal 1.5 at most)\n",
                s["BM_MergeNumbering"] / s["BM_MeshoptRemap"]);
  if (s["BM_LoadMv1"] > 0) {
    // Milliseconds become seconds, then triangles per second become millions: a load of 100 ms
    // gives 199,712 / 0.1 / 1e6, printed as 2.00.
    std::printf("MV1 load                                         %.2f million triangles per second\n",
                static_cast<double>(GridTriangles()) / (s["BM_LoadMv1"] * 1e-3) / 1e6);
    std::printf("LZ share of the load                             %.0f %%\n",
                100.0 * s["BM_LoadMv1LzShare"] / s["BM_LoadMv1"]);
  }
  // 1e6 turns milliseconds into nanoseconds: 20 ms over 199,712 triangles prints as 100 ns.
  if (s["BM_RecalcNormals"] > 0)
    std::printf("normal recalculation                             %.0f ns per triangle\n",
                s["BM_RecalcNormals"] * 1e6 / static_cast<double>(GridTriangles()));
  TerminateModelSystem();
  benchmark::Shutdown();
  return 0;
}
