// What the model import tests share: a running model system without a
// device, MQO text loaded through the importer, and readers of the base.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory.h"
#include "engine/model/model_load.h"
#include "engine/model/model_records.h"
#include "engine/model/model_system.h"
#include "engine/model_import/mqo_reader.h"
#include "engine/window/screen_mode.h"
#include "tests/image/image_test_util.h"
#include "tests/model/model_fixture.h"

namespace zt::test {

// A running model system without a device, torn down after each test.
using ImportTest = ModelSystemTest;

// Texture files are never read: every texture draws as the white one.
inline int NoTextureFile(const char*, void**, int*, void*) { return -1; }
inline const ModelUserFileLoader kNoTextures = {&NoTextureFile, nullptr, nullptr};

// The header every MQO file starts with.
inline std::string MqoHeader() { return "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n"; }

// The load information of a file image of that path named "test" in no
// folder; the default settings when none are given.
inline ModelLoadInfo BytesLoadInfo(const unsigned char* data, size_t size, const char* path,
                                   const ModelLoadSettings* settings, const ModelUserFileLoader* loader) {
  ModelLoadInfo info = {};
  if (settings)
    info.settings = *settings;
  else
    MV1CopyLoadSettings(&info.settings);
  info.fileData = data;
  info.fileSize = static_cast<int32_t>(size);
  info.path = path;
  info.name = "test";
  info.folder = "";
  info.textureLoader = loader;
  return info;
}

// Loads the bytes through the reader as a file of that path named "test"
// in no folder: the base handle or -1.
inline int LoadModelBytes(ModelReader reader, const std::string& bytes, const char* path,
                          const ModelLoadSettings* settings, const ModelUserFileLoader* loader) {
  std::vector<unsigned char> data(bytes.begin(), bytes.end());
  data.push_back(0);
  const ModelLoadInfo info = BytesLoadInfo(data.data(), bytes.size(), path, settings, loader);
  return reader(&info, 0);
}

// Loads the text as an MQO file named "test.mqo" in no folder: the base
// handle or -1.
inline int LoadMqoText(const std::string& text, const ModelLoadSettings* settings = nullptr,
                       const ModelUserFileLoader* loader = &kNoTextures) {
  return LoadModelBytes(&LoadMqoModel, text, "test.mqo", settings, loader);
}

inline Vector3 FramePosition(const ModelBaseFrame& f, int i) {
  Vector3 p;
  std::memcpy(&p, static_cast<const unsigned char*>(f.positions) + static_cast<size_t>(i) * f.positionStride, 12);
  return p;
}

inline const ModelMeshVertex* MeshVertex(const ModelBaseMesh& m, uint32_t v) {
  return reinterpret_cast<const ModelMeshVertex*>(static_cast<const unsigned char*>(m.vertices) +
                                                  static_cast<size_t>(v) * m.vertexStride);
}

// The world-space corners of every triangle of a frame, in face order.
inline std::vector<Vector3> FrameTriangles(const ModelBaseFrame& f) {
  std::vector<Vector3> out;
  for (int m = 0; m < f.meshCount; ++m) {
    const ModelBaseMesh& mesh = f.meshes[m];
    for (int k = 0; k < mesh.faceCount; ++k)
      for (uint32_t v : mesh.faces[k].vertices) {
        Vector3 p = FramePosition(f, MeshVertex(mesh, v)->positionIndex);
        out.push_back(MakeTransformedVector(p, [&] {
          Matrix4x4 w = {};
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) w.m[4 * c + r] = f.worldMatrix.m[r][c];
          w.m[15] = 1.0f;
          return w;
        }()));
      }
  }
  return out;
}

inline int TriangleTotal(const ModelBaseFrame& f) {
  int n = 0;
  for (int m = 0; m < f.meshCount; ++m) n += f.meshes[m].faceCount;
  return n;
}

}  // namespace zt::test
