/*
 * Holds the steps two model readers share: logging a failure, copying paths, allocating mesh
 * arrays, splitting off a morph mesh, and the run from reading to conversion. Array memory is
 * taken from the ReadModel, so a step that fails halfway just reports it and leaves the partly
 * filled model to whoever ends it. The split expects a finished first mesh whose positions,
 * normals and first UV set are numbered alike.
 */
#include "engine/model_import/mmd_reader_parts.h"

#include <cstdarg>
#include <cstring>

#include "engine/base/log.h"
#include "engine/model/work_memory.h"
#include "engine/model_import/convert.h"

namespace zt {

bool MmdFail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogFmtV(format, args);
  va_end(args);
  return false;
}

// The translation sits in elements 12 to 14, the layout for row vectors, which the bone and skin
// offset matrices share.
Matrix4x4 MmdTranslation(Vector3 t) {
  Matrix4x4 m = {};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  m.m[12] = t.x;
  m.m[13] = t.y;
  m.m[14] = t.z;
  return m;
}

bool CopyMmdPaths(ReadModel* model, const ModelLoadInfo* info, const char* prefix) {
  if (CopyReadModelPaths(model, info->path, info->name) != 0)
    return MmdFail("%sファイルパスを保存するメモリ領域の確保に失敗しました\n", prefix);
  model->reverseWinding = 0;
  model->alwaysMakeNormals = 0;
  model->noCullingForTranslucent = 1;
  return true;
}

namespace {

// The faces of three corners and the vertex arrays of a mesh: positions with
// edge weights, normals and `uvSets` UV sets. False after the line of the
// array that failed, behind the prefix and `part` (the morph mesh's say whose
// they are).
bool SetupMeshArrays(ReadModel* model, ReadModelMesh* mesh, int32_t faces, int32_t vertices, int uvSets,
                     const char* prefix, const char* part) {
  if (SetupReadModelMeshFaces(model, mesh, faces, 3) != 0)
    return MmdFail("%s%s面情報を保存するメモリ領域の確保に失敗しました\n", prefix, part);
  // Widened to 64 bits so that the byte sizes below cannot overflow in 32.
  const uint64_t n = static_cast<uint32_t>(vertices);
  // One block holds the positions and, behind them, the edge weights: for 100 vertices the weights
  // start at byte 1200 of 1601. The extra byte keeps the request above zero for an empty mesh.
  auto* block = static_cast<unsigned char*>(AllocReadModelMemory(model, n * 16 + 1));
  if (!block) return MmdFail("%s%s頂点座標を保存するメモリ領域の確保に失敗しました\n", prefix, part);
  mesh->positions = reinterpret_cast<Vector3*>(block);
  mesh->edgeWeights = reinterpret_cast<float*>(block + n * 12);
  mesh->positionCount = vertices;
  mesh->normals = static_cast<Vector3*>(AllocReadModelMemory(model, n * 12 + 1));
  if (!mesh->normals) return MmdFail("%s%s頂点法線を保存するメモリ領域の確保に失敗しました\n", prefix, part);
  mesh->normalCount = vertices;
  for (int s = 0; s < uvSets; ++s) {
    mesh->uvs[s] = static_cast<float(*)[4]>(AllocReadModelMemory(model, n * 16 + 1));
    if (!mesh->uvs[s]) return MmdFail("%s%s頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました\n", prefix, part);
    mesh->uvCounts[s] = vertices;
  }
  return true;
}

}  // namespace

ReadModelMesh* AddMmdMesh(ReadModel* model, ReadModelFrame* frame, int32_t faces, int32_t vertices, int uvSets,
                          const char* prefix) {
  ReadModelMesh* mesh = AddReadModelMesh(model, frame);
  if (!mesh) {
    MmdFail("%sメッシュオブジェクトの追加に失敗しました\n", prefix);
    return nullptr;
  }
  if (!SetupMeshArrays(model, mesh, faces, vertices, uvSets, prefix, "")) return nullptr;
  mesh->skinWeightCount = 0;
  return mesh;
}

// Base vertices are numbered first, then the other corners of the faces they touch, in the order
// met. The copies are made from these tables before the first mesh is thinned out. Entries of base
// must be valid positions of the mesh, as they index oldToNew unchecked.
ReadModelMesh* SplitMorphMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh, const int32_t* base,
                              int32_t count, int32_t* oldToNew, const char* prefix) {
  auto fail = [prefix](const char* text) -> ReadModelMesh* {
    WriteLogFmt("%s%s", prefix, text);
    return nullptr;
  };
  ReadModelMesh* morph = AddReadModelMesh(model, frame);
  if (!morph) return fail("スキンメッシュオブジェクトの追加に失敗しました\n");
  const uint64_t positions = static_cast<uint32_t>(mesh->positionCount);
  const uint64_t faces = static_cast<uint32_t>(mesh->faceCount);
  WorkMemory work;
  // Room for the base entries on top of the positions, because a vertex listed twice in base takes
  // two new numbers; oldToNew then keeps the later one.
  int32_t* newToOld = work.Take<int32_t>(positions + static_cast<uint32_t>(count) + 1);
  int32_t* newFace = work.Take<int32_t>(faces + 1);
  int32_t* faceOld = work.Take<int32_t>(faces + 1);
  int32_t slotNew[kReadModelMeshMaterials + 1], slotOld[kReadModelMeshMaterials + 1];
  if (!newToOld || !newFace || !faceOld)
    return fail("一時保存用の頂点データを格納するメモリ領域の確保に失敗しました\n");
  for (uint64_t i = 0; i < positions; ++i) oldToNew[i] = -1;
  for (int s = 0; s <= kReadModelMeshMaterials; ++s) slotNew[s] = slotOld[s] = -1;
  int32_t vertices = 0;
  for (int32_t i = 0; i < count; ++i) {
    newToOld[vertices] = base[i];
    oldToNew[base[i]] = vertices++;
  }
  int32_t movedFaces = 0, slots = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    ReadModelFace& face = mesh->faces[f];
    newFace[f] = -1;
    bool moves = false;
    for (int c = 0; c < face.cornerCount; ++c) {
      const int32_t n = oldToNew[face.positionIndices[c]];
      // Numbers from count up belong to vertices that merely came along with a moved face. Letting
      // them count would pull in neighbour after neighbour.
      if (n >= 0 && n < count) moves = true;
    }
    if (!moves) continue;
    faceOld[movedFaces] = static_cast<int32_t>(f);
    newFace[f] = movedFaces++;
    // Slots follow first use: if the moved faces name material 4 and then 1, these become slots 0
    // and 1.
    if (slotNew[face.materialIndex] < 0) {
      slotOld[slots] = face.materialIndex;
      slotNew[face.materialIndex] = slots++;
    }
    for (int c = 0; c < face.cornerCount; ++c) {
      const int32_t old = face.positionIndices[c];
      if (oldToNew[old] < 0) {
        newToOld[vertices] = old;
        oldToNew[old] = vertices++;
      }
    }
  }
  for (int32_t s = 0; s < slots; ++s) morph->materials[s] = mesh->materialCount ? mesh->materials[slotOld[s]] : nullptr;
  morph->materialCount = mesh->materialCount ? slots : 0;
  if (!SetupMeshArrays(model, morph, movedFaces, vertices, 1, prefix, "表情データの")) return nullptr;
  const uint64_t n = static_cast<uint32_t>(vertices);
  for (uint64_t v = 0; v < n; ++v) {
    const int32_t old = newToOld[v];
    morph->positions[v] = mesh->positions[old];
    morph->edgeWeights[v] = mesh->edgeWeights ? mesh->edgeWeights[old] : 1.0f;
    morph->normals[v] = mesh->normals[old];
    std::memcpy(morph->uvs[0][v], mesh->uvs[0][old], 16);
  }
  // Has to run before the first mesh's faces are closed up, as faceOld holds their old numbers.
  for (int32_t f = 0; f < movedFaces; ++f) {
    const ReadModelFace& from = mesh->faces[faceOld[f]];
    ReadModelFace& to = morph->faces[f];
    to.cornerCount = 3;
    to.materialIndex = slotNew[from.materialIndex];
    for (int c = 0; c < 3; ++c) {
      const int32_t v = oldToNew[from.positionIndices[c]];
      // One number serves position, normal and UV, since the vertex loop copied the three side by
      // side.
      to.positionIndices[c] = to.normalIndices[c] = to.uvIndices[0][c] = v;
    }
  }
  // The first mesh keeps the faces that did not move, in order.
  int32_t kept = 0;
  // Closing up in place works because kept never passes f.
  for (uint64_t f = 0; f < faces; ++f)
    if (newFace[f] < 0) mesh->faces[kept++] = mesh->faces[f];
  mesh->faceCount = kept;
  // Skin weights: the morph mesh takes the entries on its vertices; the first
  // mesh drops those on base vertices (keeping the last when none would stay).
  for (int32_t j = 0; j < mesh->skinWeightCount; ++j) {
    ReadModelSkinWeight* w = mesh->skinWeights[j];
    int32_t moved = 0;
    // Counted first to size the copy's entries exactly; a bone that touches no vertex of the morph
    // mesh gets no copy.
    for (int32_t e = 0; e < w->entryCount; ++e)
      if (oldToNew[w->entries[e].position] >= 0) ++moved;
    if (moved == 0) continue;
    ReadModelSkinWeight* copy = AddReadModelSkinWeight(model);
    if (!copy || morph->skinWeightCount >= kReadModelMeshSkinWeights)
      return fail("表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    copy->entries = static_cast<ReadModelSkinWeightEntry*>(
        AllocReadModelMemory(model, uint64_t{static_cast<uint32_t>(moved)} * sizeof(ReadModelSkinWeightEntry)));
    if (!copy->entries)
      return fail("表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    copy->offset = w->offset;
    copy->boneFrame = w->boneFrame;
    for (int32_t e = 0; e < w->entryCount; ++e) {
      const int32_t v = oldToNew[w->entries[e].position];
      if (v >= 0) copy->entries[copy->entryCount++] = {v, w->entries[e].weight};
    }
    morph->skinWeights[morph->skinWeightCount++] = copy;
  }
  // Entries are dropped only after the copies exist. Vertices numbered count or higher stay in
  // both meshes, as faces left behind may still use them.
  for (int32_t j = 0; j < mesh->skinWeightCount; ++j) {
    ReadModelSkinWeight* w = mesh->skinWeights[j];
    if (w->entryCount <= 1) continue;
    int32_t keep = 0;
    for (int32_t e = 0; e < w->entryCount; ++e) {
      const int32_t v = oldToNew[w->entries[e].position];
      if (v >= 0 && v < count) continue;
      w->entries[keep++] = w->entries[e];
    }
    if (keep == 0) {
      // With three entries, all on base vertices, the third moves to the front and the count
      // becomes 1.
      w->entries[0] = w->entries[w->entryCount - 1];
      keep = 1;
    }
    w->entryCount = keep;
  }
  return morph;
}

int LoadMmdModel(const ModelLoadInfo* info, int async, int (*read)(const ModelLoadInfo*, ReadModel*)) {
  ReadModel model;
  // Nothing is ended here on failure: a read function built on ReadMmdModel has already ended the
  // model. After a successful read it is ended whether or not the conversion gave a handle.
  if (read(info, &model) != 0) return -1;
  const int handle = ConvertReadModel(info, &model, info->folder, info->textureLoader, async);
  TermReadModel(&model);
  return handle;
}

}  // namespace zt
