// The MQO import of a course-sized model (about 250,000 triangles in 20
// objects of shared-corner quadrangles, 12 materials, UVs) through
// LoadMqoModel and the conversion, textures never read, beside assimp's
// ReadFile of the same geometry as OBJ with triangulation, smooth normals,
// identical-vertex joining and meshes split at 65,535 vertices. Goal: at
// most half assimp's time. A small main: it prints both times and the ratio.
//
// Then the X import of a mesh of about 200,000 triangles with normals and
// UVs, as a text file written by assimp's exporter and as a binary file of
// the X writer (tests/tools/x_writer.py), through LoadXModel and the
// conversion, beside assimp's ReadFile of the same file with triangulation
// and identical-vertex joining. Goal: at most half assimp's time for each.
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/cimport.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/model_import/mqo_reader.h"
#include "engine/model_import/x_importer.h"
#include "engine/window/screen_mode.h"

namespace {

using namespace zt;

constexpr int kObjects = 20;
constexpr int kGrid = 80;  // 79 x 79 quadrangles an object: 249,640 triangles in all
constexpr int kMaterials = 12;

int NoTextureFile(const char*, void**, int*, void*) { return -1; }

float Height(int object, int x, int z) { return std::sin(0.1f * x + object) * std::cos(0.13f * z) * 3.0f; }

void Write(std::string* mqo, std::string* obj) {
  char line[256];
  *mqo = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nMaterial 12 {\r\n";
  for (int m = 0; m < kMaterials; ++m) {
    std::snprintf(line, sizeof line,
                  "\t\"m%d\" col(%.3f 0.500 0.500 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00) "
                  "tex(\"t%d.png\")\r\n",
                  m, m / 12.0, m);
    *mqo += line;
  }
  *mqo += "}\r\n";
  obj->clear();
  int base = 1;
  for (int o = 0; o < kObjects; ++o) {
    std::snprintf(line, sizeof line, "Object \"part%d\" {\r\n\tdepth 0\r\n\tfacet 59.5\r\n\tvertex %d {\r\n", o,
                  kGrid * kGrid);
    *mqo += line;
    std::snprintf(line, sizeof line, "o part%d\n", o);
    *obj += line;
    for (int z = 0; z < kGrid; ++z)
      for (int x = 0; x < kGrid; ++x) {
        float px = static_cast<float>(x + o * kGrid), py = Height(o, x, z), pz = static_cast<float>(z);
        std::snprintf(line, sizeof line, "\t\t%.4f %.4f %.4f\r\n", px, py, pz);
        *mqo += line;
        std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", px, py, -pz);
        *obj += line;
      }
    for (int z = 0; z < kGrid; ++z)
      for (int x = 0; x < kGrid; ++x) {
        std::snprintf(line, sizeof line, "vt %.5f %.5f\n", x / static_cast<float>(kGrid - 1),
                      z / static_cast<float>(kGrid - 1));
        *obj += line;
      }
    std::snprintf(line, sizeof line, "\t}\r\n\tface %d {\r\n", (kGrid - 1) * (kGrid - 1));
    *mqo += line;
    int lastMaterial = -1;
    for (int z = 0; z + 1 < kGrid; ++z)
      for (int x = 0; x + 1 < kGrid; ++x) {
        int a = z * kGrid + x, b = a + 1, c = a + kGrid + 1, d = a + kGrid;
        int m = (x / 8 + z / 8 + o) % kMaterials;
        auto uv = [](int v) { return std::pair<float, float>((v % kGrid) / float(kGrid - 1), (v / kGrid) / float(kGrid - 1)); };
        std::snprintf(line, sizeof line, "\t\t4 V(%d %d %d %d) M(%d) UV(%.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f)\r\n", a,
                      d, c, b, m, uv(a).first, uv(a).second, uv(d).first, uv(d).second, uv(c).first, uv(c).second,
                      uv(b).first, uv(b).second);
        *mqo += line;
        if (m != lastMaterial) {
          std::snprintf(line, sizeof line, "usemtl m%d\n", m);
          *obj += line;
          lastMaterial = m;
        }
        std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d %d/%d\n", a + base, a + base, d + base, d + base,
                      c + base, c + base, b + base, b + base);
        *obj += line;
      }
    *mqo += "\t}\r\n}\r\n";
    base += kGrid * kGrid;
  }
  *mqo += "Eof\r\n";
}

template <class F>
double BestSeconds(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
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
  double ours = BestSeconds(3, [&] {
    int base = LoadXModel(&info, 0);
    if (base < 0) std::exit(1);
    triangles = GetModelBaseRecord(base)->totalTriangles;
    MV1DeleteModelBaseHandle(base);
  });
  double theirs = BestSeconds(3, [&] {
    Assimp::Importer importer;
    if (!importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices)) std::exit(1);
  });
  std::printf("X import, %s, %d triangles (%.1f MB): %.1f ms\n", label, triangles, file.size() / 1e6, ours * 1e3);
  std::printf("assimp X ReadFile:                         %.1f ms\n", theirs * 1e3);
  std::printf("ratio (goal at most 0.5): %.2f\n", ours / theirs);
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

}  // namespace

int main() {
  g_ScreenMode.HardwareRendering = 1;
  InitializeModelSystem();
  std::string mqo, obj;
  Write(&mqo, &obj);
  char objPath[] = "/tmp/zt_import_bench_XXXXXX.obj";
  int fd = mkstemps(objPath, 4);
  if (fd < 0) return 1;
  close(fd);
  std::ofstream(objPath) << obj;

  std::vector<unsigned char> data(mqo.begin(), mqo.end());
  data.push_back(0);
  const ModelLoadInfo info = InfoFor(data, "course.mqo", "course");
  int triangles = 0;
  double ours = BestSeconds(3, [&] {
    int base = LoadMqoModel(&info, 0);
    if (base < 0) std::exit(1);
    triangles = GetModelBaseRecord(base)->totalTriangles;
    MV1DeleteModelBaseHandle(base);
  });

  aiPropertyStore* store = aiCreatePropertyStore();
  aiSetImportPropertyInteger(store, AI_CONFIG_PP_SLM_VERTEX_LIMIT, 65535);
  unsigned meshes = 0;
  double theirs = BestSeconds(3, [&] {
    const aiScene* scene = aiImportFileExWithProperties(
        objPath,
        aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices |
            aiProcess_SplitLargeMeshes,
        nullptr, store);
    if (!scene) std::exit(1);
    meshes = scene->mNumMeshes;
    aiReleaseImport(scene);
  });
  aiReleasePropertyStore(store);
  unlink(objPath);

  std::printf("MQO import of %d triangles (%.1f MB of text): %.1f ms\n", triangles, mqo.size() / 1e6, ours * 1e3);
  std::printf("assimp OBJ ReadFile (%u meshes):               %.1f ms\n", meshes, theirs * 1e3);
  std::printf("ratio (goal at most 0.5): %.2f\n", ours / theirs);
  BenchX();
  TerminateModelSystem();
  return 0;
}
