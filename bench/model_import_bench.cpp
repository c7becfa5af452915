// Model import next to assimp.
//
// MQO, one side per process for bench/compare.sh ("--side engine" or
// "--side assimp", "--model course" or "bunny", "--objects N", "--runs N",
// "--checksum"): the course-sized model of 249,640 triangles (20 objects of
// shared-corner quadrangles, 12 materials, UVs) or its objects tiled to N
// objects (5 for a quarter of the course, 80 for four courses), and a
// bunny-sized closed surface of 69,480 triangles (one object, no materials
// or UVs). The engine reads the MQO file and converts it (LoadMqoModel,
// textures never read); assimp reads the same geometry as an OBJ file with
// triangulation, smooth normals under the MQO's smoothing limit,
// identical-vertex joining and meshes split at 65,535 vertices. Both read
// their file from disk inside the timing; the figure is CPU time per
// triangle, and the side fails when it made other triangles than the
// model's. Goals: at most assimp's time, and the engine's time per triangle
// within 1.15 times from 5 to 80 objects (16 times the triangles).
//
// X: a mesh of about 200,000 triangles with normals and UVs, as a text file
// written by assimp's exporter and as a binary file of the X writer
// (tests/tools/x_writer.py), through LoadXModel and the conversion, beside
// assimp's ReadFile of the same file with triangulation and identical-vertex
// joining. Goal: at most assimp's time for each.
//
// PMX: a generated character of about 120,000 triangles, 250 bones,
// four-bone deforms and 60 vertex morphs through LoadPmxModel and the
// conversion, beside assimp's ReadFile of the same file with
// identical-vertex joining, bone-weight limiting and meshes split at 54
// bones. Goal: at most assimp's time.
//
// Then the motion baking: a generated PMX of 150 bones with four IK chains
// (3 links, 40 iterations), 40 rigid bodies and 40 joints, and a motion of
// 1,800 frames, read with the motion beside it. With physics the bake runs
// beside a bare loop that builds the same bodies and joints and steps them
// the same 180 + 2L + 1 times (goal: at most 1.25 times the loop); without
// physics the sampling and IK alone (goal: at most 0.3 s, 200 times faster
// than the motion plays at 30 frames a second).
//
// Without --side, arguments pick the other sections ("x", "pmx", "bake";
// all without arguments), each side three times in one process; it prints
// the times and the ratios. A profiler runs the engine's MQO side with
// "--side engine --objects 80 --runs 5".
#include <assimp/cimport.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_side.h"
#include "engine/model/model_load.h"
#include "engine/model/model_physics.h"
#include "engine/model/model_system.h"
#include "engine/model_import/mqo_reader.h"
#include "engine/model_import/pmx_reader.h"
#include "engine/model_import/vmd_bake.h"
#include "engine/model_import/x_importer.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"
#include "tests/model/collision_meshes.h"
#include "tests/model_import/mmd_fixture.h"

namespace {

using namespace zt;

constexpr int kObjects = 20;
constexpr int kGrid = 80;  // 79 x 79 quadrangles an object: 249,640 triangles in all
constexpr int kMaterials = 12;

int NoTextureFile(const char*, void**, int*, void*) { return -1; }

float Height(int object, int x, int z) { return std::sin(0.1f * x + object) * std::cos(0.13f * z) * 3.0f; }

// The course-sized model's objects tiled to `objects` objects (object o is
// object o % 20 of the course moved (o / 20) x 80 along z: 5 objects are a
// quarter of the course, 80 four courses), as MQO text and as the same
// geometry in OBJ (z turned, as the MQO reader turns it). The OBJ groups each object's faces by material,
// one `usemtl` per material and object (240 meshes a copy), as an exporter
// writes a model; the MQO gives each face its material, as the format does.
void WriteCourse(int objects, FILE* mqo, FILE* obj) {
  std::fprintf(mqo, "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nMaterial %d {\r\n", kMaterials);
  for (int m = 0; m < kMaterials; ++m)
    std::fprintf(mqo,
                 "\t\"m%d\" col(%.3f 0.500 0.500 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00) "
                 "tex(\"t%d.png\")\r\n",
                 m, m / 12.0, m);
  std::fputs("}\r\n", mqo);
  auto uv = [](int v) {
    return std::pair<float, float>((v % kGrid) / float(kGrid - 1), (v / kGrid) / float(kGrid - 1));
  };
  auto material = [](int o, int x, int z) { return (x / 8 + z / 8 + o) % kMaterials; };
  int base = 1;
  for (int part = 0; part < objects; ++part) {
    const int o = part % kObjects, t = part / kObjects;
    std::fprintf(mqo, "Object \"part%d\" {\r\n\tdepth 0\r\n\tfacet 59.5\r\n\tvertex %d {\r\n", part, kGrid * kGrid);
    std::fprintf(obj, "o part%d\n", part);
    for (int z = 0; z < kGrid; ++z)
      for (int x = 0; x < kGrid; ++x) {
        const float px = static_cast<float>(x + o * kGrid), py = Height(o, x, z),
                    pz = static_cast<float>(z + t * kGrid);
        std::fprintf(mqo, "\t\t%.4f %.4f %.4f\r\n", px, py, pz);
        std::fprintf(obj, "v %.4f %.4f %.4f\n", px, py, -pz);
      }
    for (int v = 0; v < kGrid * kGrid; ++v) std::fprintf(obj, "vt %.5f %.5f\n", uv(v).first, uv(v).second);
    std::fprintf(mqo, "\t}\r\n\tface %d {\r\n", (kGrid - 1) * (kGrid - 1));
    for (int z = 0; z + 1 < kGrid; ++z)
      for (int x = 0; x + 1 < kGrid; ++x) {
        const int a = z * kGrid + x, b = a + 1, c = a + kGrid + 1, d = a + kGrid;
        std::fprintf(mqo, "\t\t4 V(%d %d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f)\r\n", a, d, c, b,
                     material(o, x, z), uv(a).first, uv(a).second, uv(d).first, uv(d).second, uv(c).first, uv(c).second,
                     uv(b).first, uv(b).second);
      }
    std::fputs("\t}\r\n}\r\n", mqo);
    for (int m = 0; m < kMaterials; ++m) {
      std::fprintf(obj, "usemtl m%d\n", m);
      for (int z = 0; z + 1 < kGrid; ++z)
        for (int x = 0; x + 1 < kGrid; ++x) {
          if (material(o, x, z) != m) continue;
          const int a = z * kGrid + x + base, b = a + 1, c = a + kGrid + 1, d = a + kGrid;
          std::fprintf(obj, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, d, d, c, c, b, b);
        }
    }
    base += kGrid * kGrid;
  }
  std::fputs("Eof\r\n", mqo);
}

// A grid skin of 200 x 300 vertices hung on a chain of 250 bones, four
// bones a vertex, four materials, 60 morphs of 500 vertices each, all in
// the first 20 rows (a face: the morph mesh stays a small part).
std::vector<unsigned char> GeneratedCharacter() {
  using zt::test::MmdModel;
  MmdModel m;
  constexpr int kWidth = 200, kHeight = 300, kBones = 250;
  m.vertices.resize(static_cast<size_t>(kWidth) * kHeight);
  for (int z = 0; z < kHeight; ++z)
    for (int x = 0; x < kWidth; ++x) {
      zt::test::MmdVertex& v = m.vertices[static_cast<size_t>(z) * kWidth + x];
      v.position[0] = static_cast<float>(x) * 0.1f;
      v.position[1] = static_cast<float>(z) * 0.1f;
      v.position[2] = std::sin(0.05f * static_cast<float>(x + z));
      v.uv[0] = static_cast<float>(x) / kWidth;
      v.uv[1] = static_cast<float>(z) / kHeight;
      v.deformType = 2;
      const int bone = z * kBones / kHeight;
      for (int k = 0; k < 4; ++k) v.bones[k] = std::min(bone + k, kBones - 1) == bone + k ? bone + k : bone - k;
      const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
      std::copy(weights, weights + 4, v.weights);
    }
  for (int z = 0; z + 1 < kHeight; ++z)
    for (int x = 0; x + 1 < kWidth; ++x) {
      const uint32_t a = static_cast<uint32_t>(z * kWidth + x), b = a + 1, c = a + kWidth, d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  for (int k = 0; k < 4; ++k) {
    zt::test::MmdMaterial material;
    material.name = "m" + std::to_string(k);
    material.indexCount = static_cast<uint32_t>(m.indices.size() / 4 / 3 * 3);
    if (k == 3) material.indexCount = static_cast<uint32_t>(m.indices.size()) - 3 * material.indexCount;
    material.textureIndex = 0;
    m.materials.push_back(material);
  }
  for (int b = 0; b < kBones; ++b)
    m.bones.push_back({"b" + std::to_string(b), b - 1, {0.0f, static_cast<float>(b) * 30.0f / kBones, 0.0f}});
  for (int k = 0; k < 60; ++k) {
    zt::test::MmdMorph morph{"morph" + std::to_string(k), 1, {}};
    for (int o = 0; o < 500; ++o) morph.offsets.push_back({(k * 997 + o * 113) % (kWidth * 20), {0.0f, 0.01f, 0.0f}});
    m.morphs.push_back(morph);
  }
  m.textures = {"skin.png"};
  m.encoding = 1;
  const int sizes[6] = {4, 1, 1, 2, 1, 1};
  std::copy(sizes, sizes + 6, m.indexSizes);
  return m.Pmx();
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long MinorFaults() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// CPU seconds of each run: minimum, median, maximum; and the fewest page
// faults of a run (first touches of fresh memory, which a virtual machine
// makes dear).
struct Times {
  double min, median, max;
  long faults;
};

template <class F>
Times CpuTimes(int runs, F&& f) {
  std::vector<double> seconds;
  long faults = LONG_MAX;
  for (int i = 0; i < runs; ++i) {
    const long firstFault = MinorFaults();
    const double start = CpuSeconds();
    f();
    seconds.push_back(CpuSeconds() - start);
    faults = std::min(faults, MinorFaults() - firstFault);
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2], seconds.back(), faults};
}

void PrintTimes(const char* label, const Times& t) {
  std::printf("  %-36s %8.1f / %8.1f / %8.1f ms, %7ld page faults\n", label, t.min * 1e3, t.median * 1e3, t.max * 1e3,
              t.faults);
}

// One row: both sides' times and the ratio of the minima against its goal.
void PrintRow(const char* ours, const Times& a, const char* theirs, const Times& b, double goal) {
  PrintTimes(ours, a);
  PrintTimes(theirs, b);
  std::printf("  ratio %.2f (goal at most %.2f)\n", a.min / b.min, goal);
}

// The load information of a file image (with its 0 byte), textures never read.
ModelLoadInfo InfoFor(const std::vector<unsigned char>& data, const char* path, const char* name) {
  static const ModelUserFileLoader loader = {&NoTextureFile, nullptr, nullptr};
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  info.fileData = data.data();
  info.fileSize = static_cast<int32_t>(data.size() - 1);
  info.path = path;
  info.name = name;
  info.folder = "";
  info.textureLoader = &loader;
  return info;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Times LoadXModel on the file against assimp's ReadFile of it.
void CompareX(const char* label, const std::string& path) {
  const std::string file = ReadAll(path);
  if (file.empty()) {
    std::printf("%s: no file\n", label);
    return;
  }
  std::vector<unsigned char> data(file.begin(), file.end());
  data.push_back(0);
  const ModelLoadInfo info = InfoFor(data, "grid.x", "grid");
  int triangles = 0;
  const Times ours = CpuTimes(3, [&] {
    int base = LoadXModel(&info, 0);
    if (base < 0) std::exit(1);
    triangles = GetModelBaseRecord(base)->totalTriangles;
    MV1DeleteModelBaseHandle(base);
  });
  const Times theirs = CpuTimes(3, [&] {
    Assimp::Importer importer;
    if (!importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices)) std::exit(1);
  });
  std::printf("X import, %s, %d triangles (%.1f MB):\n", label, triangles, file.size() / 1e6);
  PrintRow("LoadXModel", ours, "assimp X ReadFile", theirs, 1.0);
}

void BenchX() {
  char folder[] = "/tmp/zt_x_bench_XXXXXX";
  if (!mkdtemp(folder)) return;
  const std::string dir = folder;
  const std::string command = "python3 " ZT_SOURCE_DIR "/tests/tools/x_writer.py " + dir + " 200000";
  if (std::system(command.c_str()) != 0) return;
  // assimp's exporter writes the text form of the writer's grid.
  {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(dir + "/grid_bin.x", 0);
    Assimp::Exporter exporter;
    if (scene) exporter.Export(scene, "x", dir + "/grid_assimp.x");
  }
  CompareX("assimp-exported text", dir + "/grid_assimp.x");
  CompareX("writer's binary", dir + "/grid_bin.x");
  for (const char* name : {"skinned.x", "skinned_bin.x", "skinned_bin64.x", "grid.x", "grid_bin.x", "grid_assimp.x"})
    unlink((dir + "/" + name).c_str());
  rmdir(folder);
}

// 150 bones: a root, four legs (hip, knee, shin, ankle under the root, an
// IK bone beside them), eight hair strands of five bones with a body each,
// and plain bones to fill up.
zt::test::MmdModel BakeCharacter() {
  zt::test::MmdModel m;
  zt::test::MmdVertex v;
  v.position[0] = v.position[1] = v.position[2] = 0.0f;
  m.vertices = {v, v, v};
  m.indices = {0, 1, 2};
  zt::test::MmdMaterial material;
  material.name = "m";
  material.indexCount = 3;
  m.materials = {material};
  m.bones.push_back({"root", -1, {0, 10, 0}});
  for (int leg = 0; leg < 4; ++leg) {
    const float x = static_cast<float>(leg) - 1.5f;
    const int hip = static_cast<int>(m.bones.size());
    m.bones.push_back({"hip" + std::to_string(leg), 0, {x, 9, 0}});
    m.bones.push_back({"knee" + std::to_string(leg), hip, {x, 6, 0.1f}});
    m.bones.push_back({"shin" + std::to_string(leg), hip + 1, {x, 3, 0}});
    m.bones.push_back({"ankle" + std::to_string(leg), hip + 2, {x, 0.5f, 0}});
    m.bones.push_back({"ik" + std::to_string(leg), 0, {x, 0.5f, 0}, hip + 3, {{hip + 2, 0}, {hip + 1, 1}, {hip, 0}}});
  }
  zt::test::MmdBody anchor;
  anchor.name = "anchor";
  anchor.bone = 0;
  anchor.shape = 0;
  anchor.size[0] = 0.3f;
  anchor.position[0] = anchor.position[2] = 0.0f;
  anchor.position[1] = 10.0f;
  anchor.mode = 0;
  anchor.group = 0;
  anchor.mask = 0;
  m.bodies.push_back(anchor);
  for (int strand = 0; strand < 8; ++strand) {
    for (int k = 0; k < 5; ++k) {
      if (m.bodies.size() == 40) break;
      const int parent = k == 0 ? 0 : static_cast<int>(m.bones.size()) - 1;
      const float x = 0.2f * static_cast<float>(strand) - 0.7f, y = 10.0f - static_cast<float>(k);
      m.bones.push_back({"hair" + std::to_string(strand) + "_" + std::to_string(k), parent, {x, y, -0.5f}});
      zt::test::MmdBody body;
      body.name = "hair";
      body.bone = static_cast<int>(m.bones.size()) - 1;
      body.shape = 2;
      body.size[0] = 0.1f;
      body.size[1] = 0.6f;
      body.position[0] = x;
      body.position[1] = y - 0.5f;
      body.position[2] = -0.5f;
      body.rotation[0] = body.rotation[1] = body.rotation[2] = 0.0f;
      body.group = 0;
      body.mask = 0;
      body.linear = body.angular = 0.5f;
      const uint32_t index = static_cast<uint32_t>(m.bodies.size());
      m.bodies.push_back(body);
      zt::test::MmdJoint joint;
      joint.name = "j";
      joint.a = k == 0 ? 0 : index - 1;
      joint.b = index;
      for (float& f : joint.values) f = 0.0f;
      joint.values[0] = x;
      joint.values[1] = y;
      joint.values[2] = -0.5f;
      for (int a = 0; a < 3; ++a) {
        joint.values[12 + a] = -0.5f;
        joint.values[15 + a] = 0.5f;
        joint.values[21 + a] = 10.0f;
      }
      m.joints.push_back(joint);
    }
  }
  // A fortieth joint ties the first two strands' tips.
  zt::test::MmdJoint tie = m.joints.back();
  tie.a = 5;
  tie.b = 10;
  m.joints.push_back(tie);
  while (m.bones.size() < 150) m.bones.push_back({"b" + std::to_string(m.bones.size()), 0, {0, 11, 0}});
  return m;
}

// 1,800 frames: the IK bones step every 30 frames, the root sways.
std::vector<unsigned char> BakeMotion() {
  zt::test::VmdFile f;
  for (uint32_t frame = 0; frame <= 1800; frame += 30) {
    const float phase = static_cast<float>(frame) * 0.05f;
    for (int leg = 0; leg < 4; ++leg) {
      zt::test::VmdBoneKeyDesc k;
      k.name = "ik" + std::to_string(leg);
      k.frame = frame;
      k.position[1] = 1.0f + std::sin(phase + static_cast<float>(leg));
      k.position[2] = std::cos(phase + static_cast<float>(leg));
      f.bones.push_back(k);
    }
    zt::test::VmdBoneKeyDesc root;
    root.name = "root";
    root.frame = frame;
    root.rotation[1] = 0.2f * std::sin(phase);
    root.rotation[3] = 1.0f;
    f.bones.push_back(root);
  }
  return f.Write();
}

int ServeMotion(const char* name, void** data, int* size, void* context) {
  auto* motion = static_cast<std::vector<unsigned char>*>(context);
  if (std::string(name) != "bake000.vmd") return -1;
  *data = motion->data();
  *size = static_cast<int>(motion->size());
  return 0;
}

void BenchBake() {
  const zt::test::MmdModel model = BakeCharacter();
  std::vector<unsigned char> pmx = model.Pmx();
  pmx.push_back(0);
  std::vector<unsigned char> motion = BakeMotion();
  const ModelUserFileLoader loader = {&ServeMotion, nullptr, &motion};
  ModelLoadInfo info = InfoFor(pmx, "bake.pmx", "bake");
  info.textureLoader = &loader;
  auto bake = [&](int physicsMode) {
    info.settings.physicsMode = static_cast<zt::ModelPhysicsMode>(physicsMode);
    return CpuTimes(3,
                    [&] {
                      zt::ReadModel read;
                      if (zt::ReadPmxModel(&info, &read) != 0 || read.animSetCount != 1) std::exit(1);
                      zt::TermReadModel(&read);
                    })
        .min;
  };
  const double withPhysics = bake(0);
  const double without = bake(1);
  // The bare loop: the same bodies and joints at their bind pose, stepped
  // as often as the bake steps them.
  const int steps = 180 + 2 * 1800 + 1;
  const double bare = CpuTimes(3, [&] {
                        zt::PhysicsWorld world;
                        zt::CreatePhysicsWorld(&world, 0.0f, -122.5f, 0.0f);
                        std::vector<zt::PhysicsRigidBody> bodies(model.bodies.size());
                        for (size_t i = 0; i < model.bodies.size(); ++i) {
                          const zt::test::MmdBody& b = model.bodies[i];
                          const float* head = model.bones[static_cast<size_t>(b.bone)].head;
                          zt::Matrix4x4 bone = zt::MakeTranslationMatrix(head[0], head[1], head[2]);
                          zt::PhysicsRigidBodyInfo bi = {};
                          bi.group = b.group;
                          bi.mask = static_cast<uint32_t>(b.mask);
                          bi.shape = static_cast<zt::RigidBodyShape>(b.shape);
                          std::copy(b.size, b.size + 3, bi.size);
                          bi.position = {b.position[0] - head[0], b.position[1] - head[1], b.position[2] - head[2]};
                          std::copy(b.rotation, b.rotation + 3, bi.rotation);
                          bi.mass = b.mass;
                          bi.linearDamping = b.linear;
                          bi.angularDamping = b.angular;
                          bi.restitution = b.restitution;
                          bi.friction = b.friction;
                          bi.mode = b.mode;
                          bi.boneMatrix = &bone;
                          zt::CreatePhysicsRigidBody(&world, &bodies[i], &bi);
                        }
                        std::vector<zt::PhysicsJoint> joints(model.joints.size());
                        for (size_t j = 0; j < model.joints.size(); ++j) {
                          zt::PhysicsJointInfo ji = {};
                          ji.bodyA = bodies[model.joints[j].a].body;
                          ji.bodyB = bodies[model.joints[j].b].body;
                          std::copy(model.joints[j].values, model.joints[j].values + 24, &ji.position.x);
                          for (int k = 0; k < 3; ++k) ji.angularSpring[k] *= 0.017453292f;
                          zt::CreatePhysicsJoint(&world, &joints[j], &ji);
                        }
                        for (int s = 0; s < steps; ++s) zt::StepPhysicsWorld(&world);
                        for (auto& b : bodies) zt::DeletePhysicsRigidBody(&b);
                        zt::DeletePhysicsWorld(&world);
                      }).min;
  std::printf("Motion bake (CPU time, minimum of three):\n");
  std::printf("bake of 1,800 frames, 150 bones, 4 IK chains, 40 bodies: %.1f ms\n", withPhysics * 1e3);
  std::printf("bare physics loop of %d steps:                      %.1f ms\n", steps, bare * 1e3);
  std::printf("ratio (goal at most 1.25): %.2f\n", withPhysics / bare);
  std::printf(
      "bake without physics (sampling and IK): %.1f ms (goal at most 300 ms), %.0f times faster than "
      "the motion plays\n",
      without * 1e3, 60.0 / without);
}

// A triangle mesh as MQO text, one object without materials, and the same
// geometry as OBJ (z turned, as the MQO reader turns it).
void WriteMesh(const zt::test::TriMesh& mesh, FILE* mqo, FILE* obj) {
  std::fprintf(mqo,
               "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nObject \"blob\" {\r\n\tdepth 0\r\n\tfacet 59.5\r\n");
  std::fputs("o blob\n", obj);
  std::fprintf(mqo, "\tvertex %zu {\r\n", mesh.vertices.size());
  for (const zt::modeldesc::Vec3& v : mesh.vertices) {
    std::fprintf(mqo, "\t\t%.4f %.4f %.4f\r\n", v.x, v.y, v.z);
    std::fprintf(obj, "v %.4f %.4f %.4f\n", v.x, v.y, -v.z);
  }
  std::fprintf(mqo, "\t}\r\n\tface %d {\r\n", mesh.TriangleCount());
  for (int t = 0; t < mesh.TriangleCount(); ++t) {
    const int* c = &mesh.triangles[static_cast<size_t>(t) * 3];
    std::fprintf(mqo, "\t\t3 V(%d %d %d)\r\n", c[0], c[1], c[2]);
    std::fprintf(obj, "f %d %d %d\n", c[0] + 1, c[1] + 1, c[2] + 1);
  }
  std::fputs("\t}\r\n}\r\nEof\r\n", mqo);
}

// Where the generated models are kept: $ZT_BENCH_DATA when it is set
// (bench/compare.sh runs each side in a process of its own and shares one
// folder, so that each file is written once, by the first side that needs
// it), else /tmp, the files removed at the end.
std::string ModelFolder() {
  const char* shared = std::getenv("ZT_BENCH_DATA");
  return shared && *shared ? std::string(shared) : std::string("/tmp");
}

bool KeepModels() {
  const char* shared = std::getenv("ZT_BENCH_DATA");
  return shared && *shared;
}

// The paths of a model's MQO and OBJ files, written when missing (under
// names of this process first and then renamed, so that a side never reads
// a half-written file); "" when they cannot be written.
std::pair<std::string, std::string> ModelFiles(const std::string& model, int objects) {
  const std::string stem = ModelFolder() + "/zt_import_" + model + "_" + std::to_string(objects);
  std::pair<std::string, std::string> paths(stem + ".mqo", stem + ".obj");
  if (access(paths.first.c_str(), R_OK) == 0 && access(paths.second.c_str(), R_OK) == 0) return paths;
  const std::string own = "." + std::to_string(getpid());
  FILE* mqo = std::fopen((paths.first + own).c_str(), "wb");
  FILE* obj = std::fopen((paths.second + own).c_str(), "wb");
  if (!mqo || !obj) return {};
  if (model == "bunny")
    WriteMesh(zt::test::Blob(180, 194, 50.0f), mqo, obj);
  else
    WriteCourse(objects, mqo, obj);
  const bool written = std::fclose(mqo) == 0 && std::fclose(obj) == 0;
  if (!written || std::rename((paths.first + own).c_str(), paths.first.c_str()) != 0 ||
      std::rename((paths.second + own).c_str(), paths.second.c_str()) != 0)
    return {};
  return paths;
}

// The whole file in memory with a 0 byte after it, left uninitialised
// before the read (the read writes every byte, as a loader's would).
std::unique_ptr<unsigned char[]> ReadFileBytes(const std::string& path, size_t* size) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::fseek(f, 0, SEEK_END);
  *size = static_cast<size_t>(std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[*size + 1]);
  const bool read = std::fread(bytes.get(), 1, *size, f) == *size;
  std::fclose(f);
  if (!read) return nullptr;
  bytes[*size] = 0;
  return bytes;
}

// --checksum: the engine's side hashes what it converted.
bool g_checksum = false;

// What one import made: triangles, meshes, vertices.
struct ImportCount {
  long triangles = 0, meshes = 0, vertices = 0;
  uint64_t checksum = 0;  // of the engine's vertex block
};

// The engine's side: the MQO file read from disk, LoadMqoModel with its
// conversion (textures never read), the model deleted.
ImportCount ImportEngine(const std::string& path) {
  static const ModelUserFileLoader loader = {&NoTextureFile, nullptr, nullptr};
  size_t size = 0;
  std::unique_ptr<unsigned char[]> bytes = ReadFileBytes(path, &size);
  if (!bytes) std::exit(1);
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  info.fileData = bytes.get();
  info.fileSize = static_cast<int32_t>(size);
  info.path = "model.mqo";
  info.name = "model";
  info.folder = "";
  info.textureLoader = &loader;
  const int base = LoadMqoModel(&info, 0);
  if (base < 0) std::exit(1);
  const ModelBaseRecord* record = GetModelBaseRecord(base);
  ImportCount count;
  count.triangles = record->totalTriangles;
  count.meshes = record->meshCount;
  for (int32_t i = 0; i < record->meshCount; ++i) count.vertices += record->meshes[i].vertexCount;
  // With --checksum (outside a timed run: it reads the whole block), FNV-1a
  // over the vertex block: a change that must not change the converted
  // model shows the same value before and after.
  if (g_checksum) {
    uint64_t hash = 14695981039346656037u;
    const auto* block = static_cast<const unsigned char*>(record->vertexBlock);
    for (uint32_t i = 0; i < record->vertexBlockSize; ++i) hash = (hash ^ block[i]) * 1099511628211u;
    count.checksum = hash;
  }
  MV1DeleteModelBaseHandle(base);
  return count;
}

// assimp's side: ReadFile of the OBJ, configured for what the engine makes
// of the MQO: triangles, smooth normals under the same limit (the MQO's
// facet of 59.5 degrees; assimp's default is 175), corners with the same
// position, normal and UV joined into one vertex, and meshes split at
// 65,535 vertices (the engine's lists hold 16-bit indices).
ImportCount ImportAssimp(const std::string& path) {
  aiPropertyStore* store = aiCreatePropertyStore();
  aiSetImportPropertyInteger(store, AI_CONFIG_PP_SLM_VERTEX_LIMIT, 65535);
  aiSetImportPropertyFloat(store, AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 59.5f);
  const aiScene* scene = aiImportFileExWithProperties(
      path.c_str(),
      aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices | aiProcess_SplitLargeMeshes,
      nullptr, store);
  if (!scene) std::exit(1);
  ImportCount count;
  count.meshes = scene->mNumMeshes;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    count.triangles += scene->mMeshes[i]->mNumFaces;
    count.vertices += scene->mMeshes[i]->mNumVertices;
  }
  aiReleaseImport(scene);
  aiReleasePropertyStore(store);
  return count;
}

// One side of an MQO row in a process of its own: `runs` imports (the first
// one of a fresh process, as a game loads its course, when runs is 1),
// the figure the median run's CPU time per triangle.
int RunMqoSide(const std::string& side, const std::string& model, int objects, int runs) {
  if (side != "engine" && side != "assimp") {
    std::fprintf(stderr, "model_import_bench: --side engine or assimp\n");
    return 2;
  }
  if (model == "bunny") objects = 1;
  const std::pair<std::string, std::string> paths = ModelFiles(model, objects);
  if (paths.first.empty()) {
    std::fprintf(stderr, "model_import_bench: cannot write the %s model in %s\n", model.c_str(), ModelFolder().c_str());
    return 1;
  }
  const long expected = model == "bunny" ? zt::test::Blob(180, 194, 50.0f).TriangleCount()
                                         : long{objects} * (kGrid - 1) * (kGrid - 1) * 2;
  std::vector<double> seconds;
  ImportCount count;
  long faults = 0;
  for (int r = 0; r < runs; ++r) {
    const long firstFault = MinorFaults();
    const double start = bench::ProcessCpuSeconds();
    count = side == "engine" ? ImportEngine(paths.first) : ImportAssimp(paths.second);
    seconds.push_back(bench::ProcessCpuSeconds() - start);
    faults = MinorFaults() - firstFault;
  }
  if (!KeepModels()) {
    unlink(paths.first.c_str());
    unlink(paths.second.c_str());
  }
  // Both sides must make the same triangles, or the row compares unlike work.
  if (count.triangles != expected) {
    std::fprintf(stderr, "model_import_bench: %s made %ld triangles of %ld\n", side.c_str(), count.triangles, expected);
    return 1;
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%s: %s of %d object(s), %ld triangles, %ld meshes, %ld vertices, %ld page faults (last run)",
              side.c_str(), model.c_str(), objects, count.triangles, count.meshes, count.vertices, faults);
  if (g_checksum) std::printf(", vertex block checksum %016llx", static_cast<unsigned long long>(count.checksum));
  std::printf("\n");
  bench::PrintSide(side, seconds[seconds.size() / 2] / static_cast<double>(count.triangles), "triangle");
  return 0;
}

void BenchPmx() {
  std::vector<unsigned char> pmx = GeneratedCharacter();
  const size_t pmxSize = pmx.size();
  char pmxPath[] = "/tmp/zt_import_bench_XXXXXX.pmx";
  const int fd = mkstemps(pmxPath, 4);
  if (fd < 0) return;
  close(fd);
  std::ofstream(pmxPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(pmx.data()), static_cast<std::streamsize>(pmxSize));
  pmx.push_back(0);
  const ModelLoadInfo pmxInfo = InfoFor(pmx, "character.pmx", "character");
  int triangles = 0, shapes = 0;
  const Times ours = CpuTimes(3, [&] {
    int base = LoadPmxModel(&pmxInfo, 0);
    if (base < 0) std::exit(1);
    triangles = GetModelBaseRecord(base)->totalTriangles;
    shapes = GetModelBaseRecord(base)->shapeCount;
    MV1DeleteModelBaseHandle(base);
  });
  aiPropertyStore* store = aiCreatePropertyStore();
  aiSetImportPropertyInteger(store, AI_CONFIG_PP_SBBC_MAX_BONES, 54);
  unsigned meshes = 0;
  const Times theirs = CpuTimes(3, [&] {
    const aiScene* scene = aiImportFileExWithProperties(
        pmxPath, aiProcess_JoinIdenticalVertices | aiProcess_LimitBoneWeights | aiProcess_SplitByBoneCount, nullptr,
        store);
    if (!scene) std::exit(1);
    meshes = scene->mNumMeshes;
    aiReleaseImport(scene);
  });
  aiReleasePropertyStore(store);
  unlink(pmxPath);
  std::printf("PMX import, %d triangles, %d morphs (%.1f MB; assimp: %u meshes):\n", triangles, shapes, pmxSize / 1e6,
              meshes);
  PrintRow("LoadPmxModel", ours, "assimp PMX ReadFile", theirs, 1.0);
}

}  // namespace

int main(int argc, char** argv) {
  WindowCore().screenMode.HardwareRendering = 1;
  InitializeModelSystem();
  const std::string side = bench::Option(argc, argv, "side");
  for (int i = 1; i < argc; ++i) g_checksum = g_checksum || std::strcmp(argv[i], "--checksum") == 0;
  if (!side.empty()) {
    const std::string model = bench::Option(argc, argv, "model");
    const std::string objects = bench::Option(argc, argv, "objects"), runs = bench::Option(argc, argv, "runs");
    const int result =
        RunMqoSide(side, model.empty() ? "course" : model, objects.empty() ? kObjects : std::atoi(objects.c_str()),
                   runs.empty() ? 1 : std::max(1, std::atoi(runs.c_str())));
    TerminateModelSystem();
    return result;
  }
  auto wanted = [&](const char* section) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], section) == 0) return true;
    return false;
  };
  std::printf("CPU time per import, minimum / median / maximum of three runs\n");
  if (wanted("pmx")) BenchPmx();
  if (wanted("x")) BenchX();
  if (wanted("bake")) BenchBake();
  TerminateModelSystem();
  return 0;
}
