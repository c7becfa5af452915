// The engine's matrix and model math next to Eigen's forms doing the same
// arithmetic (Matrix4f for the 4x4 matrices; for the 4x3 product a row-major
// 3x4 matrix, the engine's layout, times the other's 3x4 with its implied
// last row, the 36 multiplications of the engine's; Affine3f's product keeps
// a 4x4 matrix and is not that form), the table sine next to sincosf, and
// the refresh of a 256-frame model after a position change next to an Eigen
// loop over the same tree. The ratios (engine time / peer time) are printed
// at the end; the goals are 1.25 at most against Eigen and 0.2 at most
// against sincosf.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "engine/math/matrix.h"
#include "engine/math/vector_math.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/model_system.h"
#include "engine/model/rotation_math.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "platform/kernel/kernel.h"
#include "tests/model_desc/model_base_builder.h"

namespace {

using namespace zt;

// Times engine math functions and their Eigen or sincosf counterparts on the same inputs and
// prints the time ratio of each pair. One constant data set, built on first use, holds every
// transform in the engine's and in Eigen's form under the same index, so both sides of a pair walk
// equal values in equal order; each benchmark writes to its own output array. The frame tree
// refresh builds its own trees instead. Before anything is timed, main checks that the two 4x3
// products agree, since their ratio means something only if they compute the same matrix.
constexpr int kMatrices = 1024;
// Outputs are written once before the timing on both sides: Eigen's types
// are left unset by their constructors, and a first pass over untouched
// pages (12 MB of points) would time the page faults, which can take longer
// than a whole run of the loop.

// The engine's Matrix4x3 as Eigen sees it: three rows of four, translation
// in the last column.
using Matrix34 = Eigen::Matrix<float, 3, 4, Eigen::RowMajor>;
// One pass over the points reads 12 MB and writes 12 MB, while the 1,024 4x4 matrices take only 64
// KB.
constexpr int kPoints = 1000000;

// One generator with a fixed seed serves the inputs and the trees, so each draw shifts all later
// ones: changing kMatrices also changes the points and angles.
std::mt19937 g_random(1);
float Uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(g_random); }

// Each call multiplies on the right, so the result is translation * rotation * scale: a point is
// scaled first and moved last. The axis has z = 1 before it is normalized, so its length is never
// zero, and the scales of at least 0.5 keep the determinant at 0.125 or more, so the inversion
// benchmarks always get an invertible matrix.
Eigen::Affine3f RandomTransform() {
  Eigen::Affine3f t = Eigen::Affine3f::Identity();
  t.translate(Eigen::Vector3f(Uniform(-9, 9), Uniform(-9, 9), Uniform(-9, 9)));
  t.rotate(Eigen::AngleAxisf(Uniform(-3, 3), Eigen::Vector3f(Uniform(-1, 1), Uniform(-1, 1), 1).normalized()));
  t.scale(Eigen::Vector3f(Uniform(0.5f, 2), Uniform(0.5f, 2), Uniform(0.5f, 2)));
  return t;
}

// Entry i of the five matrix arrays is the same transform, and entry i of the two point arrays is
// the same point. The benchmarks rely on this pairing, so the arrays must be filled together.
struct Data {
  std::vector<Matrix4x4> engine;
  std::vector<Eigen::Matrix4f> eigen;
  std::vector<Matrix4x3> engine43;
  std::vector<Eigen::Affine3f> affine;
  std::vector<Matrix34> eigen34;
  std::vector<Vector3> points;
  std::vector<Eigen::Vector3f> eigenPoints;
  std::vector<float> angles;
  Data() {
    for (int i = 0; i < kMatrices; ++i) {
      Eigen::Affine3f a = RandomTransform();
      affine.push_back(a);
      eigen.push_back(a.matrix());
      // The engine's matrix is the transpose of Eigen's, with the translation in the last row
      // instead of the last column. The row-major temporary puts the transposed rows in memory in
      // the order the memcpy needs.
      Eigen::Matrix<float, 4, 4, Eigen::RowMajor> row = a.matrix().transpose();
      Matrix4x4 m;
      std::memcpy(m.m, row.data(), sizeof m.m);
      engine.push_back(m);
      Matrix4x3 m43;
      ConvertMatrixTo4x3(&m43, &m);
      engine43.push_back(m43);
      // This copies the engine's own 12 floats, not Eigen's matrix, so both 4x3 products start
      // from identical bits, whatever rounding came before.
      eigen34.push_back(Eigen::Map<const Matrix34>(&m43.m[0][0]));
    }
    for (int i = 0; i < kPoints; ++i) {
      Vector3 p = {Uniform(-50, 50), Uniform(-50, 50), Uniform(-50, 50)};
      points.push_back(p);
      eigenPoints.emplace_back(p.x, p.y, p.z);
      // The range reaches just past a full turn in both directions (2 pi is about 6.283), so
      // negative angles are covered too.
      angles.push_back(Uniform(-6.3f, 6.3f));
    }
  }
};

// The data is built by the first call, which is SameProduct's in main. The benchmarks also call
// this before their loops, so building is never timed.
const Data& Inputs() {
  static const Data data;
  return data;
}

void BM_MultiplyMatrix(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Matrix4x4> out(kMatrices);
  for (auto _ : state) {
    // Each matrix is multiplied by its successor; the modulo pairs the last, 1023, with 0. The
    // Eigen loop makes the same pairs.
    for (int i = 0; i < kMatrices; ++i) MultiplyMatrix(&out[i], &d.engine[i], &d.engine[(i + 1) % kMatrices]);
    // Handing the output pointer to the library keeps the compiler from dropping the stores as
    // unused.
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_MultiplyMatrix);

void BM_EigenMatrix4fProduct(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Eigen::Matrix4f> out(kMatrices, Eigen::Matrix4f::Zero());
  for (auto _ : state) {
    // The factors are swapped against the engine's call because the matrices are transposed: the
    // transpose of A * B is B' * A'. noalias() lets Eigen write straight into the output instead
    // of through a temporary, which is valid because out overlaps neither factor.
    for (int i = 0; i < kMatrices; ++i) out[i].noalias() = d.eigen[(i + 1) % kMatrices] * d.eigen[i];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_EigenMatrix4fProduct);

void BM_InvertMatrix(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Matrix4x4> out(kMatrices);
  for (auto _ : state) {
    for (int i = 0; i < kMatrices; ++i) InvertMatrix(&out[i], &d.engine[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_InvertMatrix);

void BM_EigenMatrix4fInverse(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Eigen::Matrix4f> out(kMatrices, Eigen::Matrix4f::Zero());
  for (auto _ : state) {
    // On a plain Matrix4f this is the general 4x4 inverse; it makes no use of the fixed last row
    // that an affine transform has.
    for (int i = 0; i < kMatrices; ++i) out[i] = d.eigen[i].inverse();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_EigenMatrix4fInverse);

void BM_TransformVector(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Vector3> out(kPoints);
  const Matrix4x4 m = d.engine[0];  // callers keep the matrix in a local
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) TransformVector(&out[i], &d.points[i], &m);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_TransformVector)->Unit(benchmark::kMillisecond);

void BM_EigenMatrix4fTransform(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Eigen::Vector3f> out(kPoints, Eigen::Vector3f::Zero());
  const Eigen::Matrix4f m = d.eigen[0];
  for (auto _ : state) {
    // homogeneous() appends w = 1 so that the translation counts, and head<3>() drops the
    // resulting w without dividing by it.
    for (int i = 0; i < kPoints; ++i) out[i] = (m * d.eigenPoints[i].homogeneous()).head<3>();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_EigenMatrix4fTransform)->Unit(benchmark::kMillisecond);

void BM_MultiplyMatrix4x3(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Matrix4x3> out(kMatrices);
  for (auto _ : state) {
    // The argument order differs from MultiplyMatrix: the output comes last, and the transform
    // applied second comes first, as in Eigen's a * b. SameProduct confirms this order.
    for (int i = 0; i < kMatrices; ++i) MV1MultiplyMatrix4x3(&d.engine43[(i + 1) % kMatrices], &d.engine43[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_MultiplyMatrix4x3);

// a * [b; 0 0 0 1]: the rotation part times b's rows, a's translation added.
void EigenProduct34(const Matrix34& a, const Matrix34& b, Matrix34* out) {
  // A 3x3 block times a 3x4 matrix takes 9 x 4 = 36 multiplications. noalias() requires that out
  // is neither a nor b.
  out->noalias() = a.leftCols<3>() * b;
  // b's implied last row 0 0 0 1 lets a's translation reach only the last column. With identity
  // rotations, a moving by (1, 2, 3) and b by (4, 0, 0), the column becomes (4, 0, 0) + (1, 2, 3)
  // = (5, 2, 3).
  out->col(3) += a.col(3);
}

void BM_EigenMatrix34Product(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Matrix34> out(kMatrices, Matrix34::Zero());
  for (auto _ : state) {
    for (int i = 0; i < kMatrices; ++i) EigenProduct34(d.eigen34[(i + 1) % kMatrices], d.eigen34[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_EigenMatrix34Product);

// The same product through Affine3f, which stores and multiplies 4x4: not
// the engine's arithmetic, kept for the record.
void BM_EigenAffine3fProduct(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Eigen::Affine3f> out(kMatrices, Eigen::Affine3f::Identity());
  for (auto _ : state) {
    for (int i = 0; i < kMatrices; ++i) out[i] = d.affine[(i + 1) % kMatrices] * d.affine[i];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kMatrices);
}
BENCHMARK(BM_EigenAffine3fProduct);

// Both 4x3 products give the same matrix (to rounding): false when not.
bool SameProduct() {
  const Data& d = Inputs();
  for (int i = 0; i < kMatrices; ++i) {
    Matrix4x3 engine;
    Matrix34 eigen;
    MV1MultiplyMatrix4x3(&d.engine43[(i + 1) % kMatrices], &d.engine43[i], &engine);
    EigenProduct34(d.eigen34[(i + 1) % kMatrices], d.eigen34[i], &eigen);
    // isApprox compares the size of the whole difference with that of the matrices, so 1e-5 is a
    // relative bound on the matrix and not a limit for each element.
    if (!Eigen::Map<const Matrix34>(&engine.m[0][0]).isApprox(eigen, 1e-5f)) return false;
  }
  return true;
}

void BM_TransformVector4x3(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Vector3> out(kPoints);
  const Matrix4x3 m = d.engine43[0];
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) MV1TransformVector4x3(&m, &d.points[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_TransformVector4x3)->Unit(benchmark::kMillisecond);

void BM_EigenAffine3fTransform(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<Eigen::Vector3f> out(kPoints, Eigen::Vector3f::Zero());
  // The same transform as the engine's side uses, also copied to a local so that both loops read
  // their matrix alike.
  const Eigen::Affine3f m = d.affine[0];
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) out[i] = m * d.eigenPoints[i];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_EigenAffine3fTransform)->Unit(benchmark::kMillisecond);

void BM_TableSinCos(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<float> s(kPoints), c(kPoints);
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i) MV1SinCos(d.angles[i], &s[i], &c[i]);
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_TableSinCos)->Unit(benchmark::kMillisecond);

void BM_Sincosf(benchmark::State& state) {
  const Data& d = Inputs();
  std::vector<float> s(kPoints), c(kPoints);
  for (auto _ : state) {
    // sincosf, a GNU extension, returns both values from one call, so each side makes one call per
    // angle.
    for (int i = 0; i < kPoints; ++i) sincosf(d.angles[i], &s[i], &c[i]);
    benchmark::DoNotOptimize(s.data());
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_Sincosf)->Unit(benchmark::kMillisecond);

constexpr int kFrames = 256;

modeldesc::ModelDescription Tree() {
  // The parents come from this local generator, so every call gives a tree of the same shape.
  // Translations and rotations come from the shared generator and differ from call to call; the
  // number of frames and their links do not.
  std::mt19937 random(4);
  modeldesc::ModelDescription d;
  for (int i = 0; i < kFrames; ++i) {
    modeldesc::FrameDesc f;
    // The parent is always an earlier frame: frame 1 gets 0, and frame 5 gets one of 0 to 4. Frame
    // 0 is the only root, and testing it first avoids a modulo by zero.
    f.parent = i == 0 ? -1 : static_cast<int>(random() % i);
    f.translation = {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)};
    f.rotation = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    d.frames.push_back(f);
  }
  return d;
}

void BM_RefreshModelMatrices(benchmark::State& state) {
  int model = modeldesc::BuildModel(Tree());
  ModelRecord* m = GetModelRecord(model);
  float x = 0;
  for (auto _ : state) {
    // The x position alternates between 1 and 0, so every refresh follows a real change of
    // position.
    x = x == 0 ? 1.0f : 0.0f;
    MV1SetModelPosition(model, {x, 2, 3});
    MV1RefreshModelMatrices(m);
    benchmark::DoNotOptimize(m->frames[kFrames - 1].worldMatrix);
  }
  // The record pointer m belongs to this model, so the release must come after the last use in the
  // loop.
  MV1ReleaseModel(model);
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_RefreshModelMatrices);

void BM_EigenTreeRefresh(benchmark::State& state) {
  modeldesc::ModelDescription d = Tree();
  std::vector<Eigen::Affine3f> local(kFrames), world(kFrames, Eigen::Affine3f::Identity());
  std::vector<int> parent(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const modeldesc::FrameDesc& f = d.frames[i];
    parent[i] = f.parent;
    // The rotation about x is applied to a point first, then y, then z, then the translation.
    // These matrices are made before the loop because only the root moves; the timed part is one
    // product per frame.
    local[i] = Eigen::Translation3f(f.translation.x, f.translation.y, f.translation.z) *
               Eigen::AngleAxisf(f.rotation.z, Eigen::Vector3f::UnitZ()) *
               Eigen::AngleAxisf(f.rotation.y, Eigen::Vector3f::UnitY()) *
               Eigen::AngleAxisf(f.rotation.x, Eigen::Vector3f::UnitX());
  }
  float x = 0;
  for (auto _ : state) {
    x = x == 0 ? 1.0f : 0.0f;
    Eigen::Affine3f root = Eigen::Affine3f(Eigen::Translation3f(x, 2, 3));
    // A single forward pass is enough because a parent's index is lower than its child's, so
    // world[parent[i]] already holds this iteration's value. Frame 0, with parent -1, takes the
    // moved root instead.
    for (int i = 0; i < kFrames; ++i) world[i] = (parent[i] < 0 ? root : world[parent[i]]) * local[i];
    benchmark::DoNotOptimize(world.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_EigenTreeRefresh);

}  // namespace

int main(int argc, char** argv) {
  plat::RegisterKernelFamily();
  WindowCore().screenMode.HardwareRendering = 1;
  InitializeModelSystem();
  benchmark::Initialize(&argc, argv);
  // A mismatch ends the program with code 1 before any benchmark runs.
  if (!SameProduct()) {
    std::fprintf(stderr, "model_math_bench: the engine's and Eigen's 4x3 products differ\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The first two columns must match the registered function names, as they are the keys into the
  // reporter's times. The third is only printed: a missed goal does not change the exit code.
  // BM_EigenAffine3fProduct is in no pair and so gets no ratio here.
  const char* pairs[][3] = {
      {"BM_MultiplyMatrix", "BM_EigenMatrix4fProduct", "1.25"},
      {"BM_InvertMatrix", "BM_EigenMatrix4fInverse", "1.25"},
      {"BM_TransformVector", "BM_EigenMatrix4fTransform", "1.25"},
      {"BM_MultiplyMatrix4x3", "BM_EigenMatrix34Product", "1.25"},
      {"BM_TransformVector4x3", "BM_EigenAffine3fTransform", "1.25"},
      {"BM_RefreshModelMatrices", "BM_EigenTreeRefresh", "1.25"},
      {"BM_TableSinCos", "BM_Sincosf", "0.2"},
  };
  for (const auto& p : pairs) {
    // The times are in each benchmark's own unit, so both of a pair must be registered with the
    // same one. 30 ns against 25 ns prints 1.20, within a goal of 1.25. A pair with a missing time
    // is skipped.
    double a = reporter.cpu[p[0]], b = reporter.cpu[p[1]];
    if (a > 0 && b > 0) std::printf("%-24s / %-26s %.2f (goal %s at most)\n", p[0], p[1], a / b, p[2]);
  }
  TerminateModelSystem();
  benchmark::Shutdown();
  return 0;
}
