/*
 * Turns the object tree of a parsed X file into an intermediate model and hands that model on to
 * be made into a handle. LoadXModel owns both: it seeds the tree with a top frame, parses into it,
 * converts and frees the two at the end. The conversion walks the tree's creation-ordered list in
 * passes: links between objects, animation set totals, materials, frames, and last meshes and
 * animation sets. Later passes read pointers that earlier ones left in the tree (converted
 * materials and frames, a mesh's own frame, a skin weight's bone), so the passes cannot change
 * places.
 */
#include "engine/model_import/x_importer.h"

#include <cstddef>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/model_import/convert.h"
#include "engine/model_import/read_model_keys.h"

namespace zt {

namespace {

// Steps back from a payload to the object around it. This works only for pointers to the data
// member inside an XObject, which is what GetXChildData and GetXChildDataList return; a copied
// payload would give a wild address.
XObject* ObjectOf(void* data) {
  return reinterpret_cast<XObject*>(static_cast<unsigned char*>(data) - offsetof(XObject, data));
}

// An array on the tree's memory list, released with the tree and not one by one. A count of 0
// still asks for one byte, so a null result means failure and callers need no special case for
// empty lists.
template <class T>
T* TreeArray(XObjectTree* tree, int count) {
  const uint64_t bytes = uint64_t{static_cast<uint32_t>(count)} * sizeof(T);
  return static_cast<T*>(MV1AllocLoaderMemory(static_cast<uint32_t>(bytes ? bytes : 1), &tree->memory));
}

Matrix4x4 IdentityMatrix() {
  Matrix4x4 m = {};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  return m;
}

// Holds the two ends of one conversion. The methods return false after a log line, and Run stops
// at the first false, leaving the model with what was added so far.
class TreeConverter {
 public:
  TreeConverter(XObjectTree* tree, ReadModel* model) : tree_(tree), model_(model) {}
  bool Run();

 private:
  bool Pass1(XObject* o);
  bool Materials(XObject* o);
  bool Frame(XObject* o);
  bool Mesh(XObject* frame, XMeshDataRef ref);
  bool MeshFaces(ReadModelMesh* mesh, XMeshData* d);
  bool MeshColors(ReadModelMesh* mesh, XMeshData* d);
  bool AnimationSet(XObject* o);
  bool Keys(ReadModelAnim* anim, XAnimationKeyData* key);

  XObjectTree* tree_;
  ReadModel* model_;
};

// Replaces searches by direct pointers: what an object needs from its children and references is
// looked up once here and kept in its payload. Lists are taken in two calls, one with a null
// output to count and one to fill the array sized from that count. Nothing is added to the model
// yet.
bool TreeConverter::Pass1(XObject* o) {
  switch (o->type) {
    case kXMaterial:
      o->data.material.texture = static_cast<XTextureFilenameData*>(GetXChildData(o, kXTextureFilename));
      break;
    case kXMeshMaterialList: {
      XMeshMaterialListData& d = o->data.materialList;
      const int found = GetXChildDataList(o, kXMaterial, nullptr);
      // Mesh copies materialCount pointers out of this array, and the parser checked the face
      // indices against the declared count, so a different number of real materials cannot be
      // accepted.
      if (found != d.materialCount)
        return LogXFailure(
            "Load XFile : マテリアルリストのマテリアル数( %d )と実際のマテリアルの数( %d )が違いました\n",
            d.materialCount, found);
      d.materials = TreeArray<XMaterialData*>(tree_, found);
      if (!d.materials)
        return LogXFailure(
            "Load XFile : メッシュに関連付けられているマテリアルを格納するメモリ領域の確保に失敗しました\n");
      GetXChildDataList(o, kXMaterial, reinterpret_cast<void**>(d.materials));
      break;
    }
    case kXMesh: {
      XMeshData& d = o->data.mesh;
      d.colors = static_cast<XMeshVertexColorsData*>(GetXChildData(o, kXMeshVertexColors));
      d.uvs = static_cast<XMeshTextureCoordsData*>(GetXChildData(o, kXMeshTextureCoords));
      d.normals = static_cast<XMeshNormalsData*>(GetXChildData(o, kXMeshNormals));
      d.materialList = static_cast<XMeshMaterialListData*>(GetXChildData(o, kXMeshMaterialList));
      // UVs have no index list of their own: MeshFaces uses a corner's position index as its UV
      // index too, and Mesh copies one UV per position. The two counts therefore have to be equal.
      if (d.uvs && d.uvs->count != d.positionCount)
        return LogXFailure("Load XFile : テクスチャ座標の数( %d )と頂点座標の数( %d )が違いました\n", d.uvs->count,
                           d.positionCount);
      // MeshFaces pairs face i of the mesh with face i of the normals, so both lists need the same
      // length. The corner counts of each pair are compared later, in MeshFaces.
      if (d.normals && d.normals->faces.faceCount != d.faces.faceCount)
        return LogXFailure("Load XFile : メッシュリストの面の数( %d )と法線の面の数( %d )が違いました\n",
                           d.faces.faceCount, d.normals->faces.faceCount);
      d.skinWeightCount = GetXChildDataList(o, kXSkinWeights, nullptr);
      // The intermediate mesh holds at most 4,096 skin weights.
      if (d.skinWeightCount > kReadModelMeshSkinWeights)
        return LogXFailure("Load XFile : メッシュ %s のスキンウエイトの数( %d )が多すぎます\n", o->name,
                           d.skinWeightCount);
      d.skinWeights = TreeArray<XSkinWeightsData*>(tree_, d.skinWeightCount);
      if (!d.skinWeights) return LogXFailure("Load XFile : スキンウエイトデータを格納するメモリの確保に失敗しました\n");
      GetXChildDataList(o, kXSkinWeights, reinterpret_cast<void**>(d.skinWeights));
      break;
    }
    case kXFrame: {
      XFrameData& d = o->data.frame;
      // A frame without a matrix child keeps null here, and Frame then gives it the identity
      // matrix.
      d.transform = static_cast<XFrameTransformMatrixData*>(GetXChildData(o, kXFrameTransformMatrix));
      d.meshCount = GetXChildDataList(o, kXMesh, nullptr);
      void** list = TreeArray<void*>(tree_, d.meshCount);
      d.meshes = TreeArray<XMeshDataRef>(tree_, d.meshCount);
      if (!list || !d.meshes)
        return LogXFailure("Load XFile : メッシュアドレス配列を格納するメモリの確保に失敗しました\n");
      GetXChildDataList(o, kXMesh, list);
      // The list holds bare payload pointers, but Frame and Mesh also need the mesh's name and
      // parent, so the object is stored beside its payload.
      for (int32_t i = 0; i < d.meshCount; ++i) d.meshes[i] = {static_cast<XMeshData*>(list[i]), ObjectOf(list[i])};
      break;
    }
    case kXAnimation: {
      XAnimationData& d = o->data.animation;
      d.keyCount = GetXChildDataList(o, kXAnimationKey, nullptr);
      d.keys = TreeArray<XAnimationKeyData*>(tree_, d.keyCount);
      if (!d.keys)
        return LogXFailure("Load XFile : アニメーションキーアドレス配列を格納するメモリの確保に失敗しました\n");
      GetXChildDataList(o, kXAnimationKey, reinterpret_cast<void**>(d.keys));
      d.time = 0;
      for (int32_t i = 0; i < d.keyCount; ++i) {
        XAnimationKeyData* k = d.keys[i];
        // The last key's time stands for the length of the key list, which expects keys in rising
        // time order. An empty list counts as 0. The animation takes the largest of these: lists
        // ending at 100 and 160 give 160.
        k->lastTime = k->keyCount ? k->keys[k->keyCount - 1].time : 0;
        if (k->lastTime > d.time) d.time = k->lastTime;
      }
      // The animated frame is usually named by a reference in braces; Parser::Resolve has turned
      // that into a pointer by now. Without a frame the target stays null and AnimationSet passes
      // the animation over.
      void* target = GetXChildData(o, kXFrame);
      d.target = target ? ObjectOf(target) : nullptr;
      break;
    }
    case kXSkinWeights:
      // The file gives the bone by name. An unknown name leaves null here, which Mesh turns into
      // bone frame -1 instead of failing.
      o->data.skinWeights.bone = FindXObjectByName(tree_, kXFrame, o->data.skinWeights.boneName);
      break;
    default: break;
  }
  return true;
}

// Adds one model material and remembers it in the payload, where Mesh picks it up for its material
// table. The alpha of the face colour does not go into the diffuse colour, whose fourth value is
// fixed at 1, but into the blend parameter.
bool TreeConverter::Materials(XObject* o) {
  XMaterialData& d = o->data.material;
  ReadModelMaterial* m = AddReadModelMaterial(model_, o->name);
  if (!m) return LogXFailure("Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
  d.converted = m;
  // Writers put an empty name where a material has no texture.
  if (d.texture && d.texture->fileName && d.texture->fileName[0]) {
    ReadModelTexture* t =
        AddReadModelTexture(model_, d.texture->fileName, d.texture->fileName, nullptr, 0, 0.1f, 1, 0, 1);
    if (!t) return LogXFailure("Load XFile : テクスチャオブジェクトの追加に失敗しました\n");
    m->diffuseTextures[0] = t;
    m->diffuseTextureCount = 1;
  }
  m->ambient = {0.0f, 0.0f, 0.0f, 0.0f};
  m->diffuse = {d.faceColor[0], d.faceColor[1], d.faceColor[2], 1.0f};
  m->specular = {d.specular[0], d.specular[1], d.specular[2], 0.0f};
  m->emissive = {d.emissive[0], d.emissive[1], d.emissive[2], 0.0f};
  m->power = d.power;
  // Only an alpha visibly below 1 touches the blend parameter. It is scaled to 0..255, clamped and
  // cut, not rounded: 0.5 gives 127.5 and so 127, a negative alpha gives 0.
  if (d.faceColor[3] < 0.9999999f) {
    float blend = d.faceColor[3] * 255.0f;
    m->blendParam = blend <= 0.0f ? 0 : blend >= 255.0f ? 255 : static_cast<int32_t>(blend);
  }
  return true;
}

// Adds one model frame under its parent's. The parent was created earlier in the tree's list, so
// its converted pointer is already set when a child asks for it.
bool TreeConverter::Frame(XObject* o) {
  XObject* parent = o->parent;
  // The top frame is the one frame without a parent, and it has no counterpart in the model.
  // Frames directly below it therefore become roots with a null parent.
  ReadModelFrame* parentFrame =
      parent && parent->type == kXFrame && parent->parent ? parent->data.frame.converted : nullptr;
  ReadModelFrame* f = AddReadModelFrame(model_, o->name, parentFrame);
  if (!f) return LogXFailure("Load XFile : フレームオブジェクトの追加に失敗しました\n");
  o->data.frame.converted = f;
  f->localMatrix = o->data.frame.transform ? o->data.frame.transform->matrix : IdentityMatrix();
  for (int32_t i = 0; i < o->data.frame.meshCount; ++i) {
    XObject* mesh = o->data.frame.meshes[i].object;
    // A named mesh gets a child frame of its own so that its name survives, as does a mesh
    // standing directly under the top frame. An unnamed mesh inside frame "Body" gets none and is
    // later attached to "Body" itself.
    if (mesh->name[0] || !mesh->parent || mesh->parent == tree_->first) {
      ReadModelFrame* own = AddReadModelFrame(model_, mesh->name, f);
      if (!own) return LogXFailure("Load XFile : フレームオブジェクトの追加に失敗しました\n");
      mesh->data.mesh.ownFrame = own;
    }
  }
  return true;
}

// Writes the index lists of the mesh's faces. It first measures the largest corner count and the
// triangle total, since the storage is set up once for both, and then copies face by face. Indices
// come from the file unchecked, so each is compared with its array's size before it is stored.
bool TreeConverter::MeshFaces(ReadModelMesh* mesh, XMeshData* d) {
  const XFaceList& faces = d->faces;
  const XMeshNormalsData* normals = d->normals;
  const XMeshMaterialListData* list = d->materialList;
  int32_t corners = 4;
  int64_t triangles = 0;
  for (int32_t i = 0; i < faces.faceCount; ++i) {
    if (faces.faces[i].cornerCount > corners) corners = faces.faces[i].cornerCount;
    // A polygon of n corners splits into n - 2 triangles, and smaller faces count as one. A
    // hexagon, a quad and a triangle need 4 + 2 + 1 = 7.
    triangles += faces.faces[i].cornerCount > 3 ? faces.faces[i].cornerCount - 2 : 1;
  }
  // Each face is written whole below (normals, when the file has none, by
  // the conversion, colours by MeshColors), so the storage is not cleared;
  // its room for every triangle lets the conversion triangulate in place.
  const uint32_t runs =
      kFaceRunPositions | kFaceRunNormals | (d->uvs ? kFaceRunUvs : 0u) | (d->colors ? kFaceRunColors : 0u);
  const int64_t room = triangles <= INT32_MAX ? triangles : faces.faceCount;
  if (SetupReadModelMeshFaceRuns(model_, mesh, static_cast<int>(room), corners, runs) != 0)
    return LogXFailure("Load XFile : 面情報を格納するメモリ領域の確保に失敗しました\n");
  mesh->faceCount = faces.faceCount;
  // Material indices are used only when there is one for each face. With any other count the whole
  // mesh takes its first material.
  const bool perFace = list && list->faceIndexCount == faces.faceCount;
  for (int32_t i = 0; i < faces.faceCount; ++i) {
    const XFace& from = faces.faces[i];
    ReadModelFace& face = *StartReadModelFace(mesh, i);
    face.cornerCount = from.cornerCount;
    face.materialIndex = perFace ? list->faceIndices[i] : 0;
    const XFace* normalFace = normals ? &normals->faces.faces[i] : nullptr;
    // Each corner takes the same corner of the normal face.
    if (normalFace && normalFace->cornerCount != from.cornerCount)
      return LogXFailure("Load XFile : 法線の面 %d の頂点数( %d )が面の頂点数( %d )と違いました\n", i,
                         normalFace->cornerCount, from.cornerCount);
    for (int32_t c = 0; c < from.cornerCount; ++c) {
      const int32_t p = faces.corners[from.first + c];
      // MeshColors later uses the stored index to look into an array of positionCount entries
      // without a test of its own, so this check protects that step too.
      if (p < 0 || p >= d->positionCount)
        return LogXFailure("Load XFile : 面 %d の頂点番号( %d )が頂点の数( %d )を超えています\n", i, p,
                           d->positionCount);
      face.positionIndices[c] = p;
      if (d->uvs) face.uvIndices[0][c] = p;
      if (normalFace) {
        const int32_t n = normals->faces.corners[normalFace->first + c];
        if (n < 0 || n >= normals->normalCount)
          return LogXFailure("Load XFile : 法線の面 %d の法線番号( %d )が法線の数( %d )を超えています\n", i, n,
                             normals->normalCount);
        face.normalIndices[c] = n;
      }
    }
  }
  return true;
}

// Every corner of a position a colour names takes it (the last colour for
// its position wins); the others take white.
bool TreeConverter::MeshColors(ReadModelMesh* mesh, XMeshData* d) {
  // Runs after MeshFaces, because it reads the position indices written there. With three colours,
  // slots 0 to 2 hold them and slot 3 holds white; the scratch array maps a position to its slot
  // and starts out pointing at the white one.
  const XMeshVertexColorsData* colors = d->colors;
  const int32_t n = colors->count;
  mesh->colors = static_cast<FloatColor*>(
      AllocReadModelMemory(model_, (uint64_t{static_cast<uint32_t>(n)} + 1) * sizeof(FloatColor)));
  int32_t* ofPosition =
      static_cast<int32_t*>(AllocReadModelMemory(model_, uint64_t{static_cast<uint32_t>(d->positionCount)} * 4 + 4));
  if (!mesh->colors || !ofPosition) return LogXFailure("Load XFile : 頂点カラーを格納するメモリの確保に失敗しました\n");
  mesh->colorCount = n + 1;
  mesh->colors[n] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (int32_t p = 0; p < d->positionCount; ++p) ofPosition[p] = n;
  for (int32_t k = 0; k < n; ++k) {
    const XIndexedColorData& c = colors->colors[k];
    mesh->colors[k] = {c.color[0], c.color[1], c.color[2], c.color[3]};
    // A colour for a position outside the mesh keeps its slot, so the numbering stays equal to the
    // file's, but no corner refers to it.
    if (c.index >= 0 && c.index < d->positionCount) ofPosition[c.index] = k;
  }
  for (int32_t i = 0; i < mesh->faceCount; ++i) {
    ReadModelFace& face = mesh->faces[i];
    for (int32_t c = 0; c < face.cornerCount; ++c) face.colorIndices[c] = ofPosition[face.positionIndices[c]];
  }
  MV1FreeLoaderMemory(&model_->memory, ofPosition);
  return true;
}

// Adds one mesh to the model. Materials and skin weights come first, then the vertex arrays, and
// last the faces and colours, which index into those arrays. The arrays are copied, as the tree is
// freed after the conversion while the model is still to be used.
bool TreeConverter::Mesh(XObject* frame, XMeshDataRef ref) {
  XMeshData* d = ref.mesh;
  // The mesh's own frame wins over the frame that lists it. Neither exists for a mesh that only
  // the top frame lists, so a root frame is made for it and kept as its own.
  ReadModelFrame* target = d->ownFrame ? d->ownFrame : frame->data.frame.converted;
  if (!target) {
    target = AddReadModelFrame(model_, ref.object->name[0] ? ref.object->name : "Mesh", nullptr);
    if (!target) return LogXFailure("Load XFile : フレームオブジェクトの追加に失敗しました\n");
    d->ownFrame = target;
  }
  ReadModelMesh* mesh = AddReadModelMesh(model_, target);
  if (!mesh) return LogXFailure("Load XFile : メッシュオブジェクトの追加に失敗しました\n");
  if (d->materialList) {
    for (int32_t i = 0; i < d->materialList->materialCount; ++i)
      mesh->materials[i] = d->materialList->materials[i]->converted;
    mesh->materialCount = d->materialList->materialCount;
  } else {
    // A mesh without a material list still needs an entry for material index 0, which its faces
    // then use.
    ReadModelMaterial* normal = AddReadModelMaterial(model_, "Normal");
    if (!normal) return LogXFailure("Load XFile : マテリアルオブジェクトの追加に失敗しました\n");
    mesh->materials[0] = normal;
    mesh->materialCount = 1;
  }
  for (int32_t j = 0; j < d->skinWeightCount; ++j) {
    const XSkinWeightsData* s = d->skinWeights[j];
    ReadModelSkinWeight* w = AddReadModelSkinWeight(model_);
    if (!w) return LogXFailure("Load XFile : スキニングメッシュウエイト情報を格納するメモリ領域の確保に失敗しました\n");
    w->offset = s->offset;
    // The frame's index in the model is stored, which is why all frames are added before the first
    // mesh. -1 marks a bone that was not found or has no model frame.
    w->boneFrame = s->bone && s->bone->data.frame.converted ? s->bone->data.frame.converted->index : -1;
    w->entries = static_cast<ReadModelSkinWeightEntry*>(AllocReadModelMemory(
        model_, uint64_t{static_cast<uint32_t>(s->weightCount)} * sizeof(ReadModelSkinWeightEntry)));
    if (!w->entries && s->weightCount)
      return LogXFailure("Load XFile : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました\n");
    w->entryCount = s->weightCount;
    for (int32_t e = 0; e < s->weightCount; ++e) {
      // The converter writes its weight tables by these.
      if (s->positions[e] < 0 || s->positions[e] >= d->positionCount)
        return LogXFailure("Load XFile : スキンウエイト %s の頂点番号( %d )が頂点の数( %d )を超えています\n",
                           s->boneName, s->positions[e], d->positionCount);
      w->entries[e] = {s->positions[e], s->weights[e]};
    }
    mesh->skinWeights[j] = w;
  }
  mesh->skinWeightCount = d->skinWeightCount;
  const uint64_t positions = static_cast<uint32_t>(d->positionCount);
  mesh->positions = static_cast<Vector3*>(AllocReadModelMemory(model_, positions * sizeof(Vector3)));
  if (!mesh->positions) return LogXFailure("Load XFile : 頂点座標を格納するメモリの確保に失敗しました\n");
  if (positions) std::memcpy(mesh->positions, d->positions, static_cast<size_t>(positions) * sizeof(Vector3));
  mesh->positionCount = d->positionCount;
  if (d->normals) {
    const uint64_t normals = static_cast<uint32_t>(d->normals->normalCount);
    mesh->normals = static_cast<Vector3*>(AllocReadModelMemory(model_, normals * sizeof(Vector3)));
    if (!mesh->normals) return LogXFailure("Load XFile : 法線を格納するメモリの確保に失敗しました\n");
    if (normals) std::memcpy(mesh->normals, d->normals->normals, static_cast<size_t>(normals) * sizeof(Vector3));
    mesh->normalCount = d->normals->normalCount;
  }
  if (d->uvs) {
    // A UV entry is four floats wide (16 bytes); the file supplies the first two.
    mesh->uvs[0] = static_cast<float(*)[4]>(AllocReadModelMemory(model_, positions * 16));
    if (!mesh->uvs[0]) return LogXFailure("Load XFile : ＵＶ座標を格納するメモリの確保に失敗しました\n");
    for (uint64_t i = 0; i < positions; ++i) {
      mesh->uvs[0][i][0] = d->uvs->uvs[i][0];
      mesh->uvs[0][i][1] = d->uvs->uvs[i][1];
    }
    mesh->uvCounts[0] = d->positionCount;
  }
  if (!MeshFaces(mesh, d)) return false;
  return !d->colors || MeshColors(mesh, d);
}

// Turns one key list into a key set with a single block of memory: the values of all keys first,
// then their times. For 10 keys of 12 bytes the times begin at byte 120 and the block is 160 bytes
// long.
bool TreeConverter::Keys(ReadModelAnim* anim, XAnimationKeyData* key) {
  ReadModelKeySet* set = AddReadModelKeySet(model_, anim);
  if (!set) return LogXFailure("Load XFile : アニメーションキーセットオブジェクトの追加に失敗しました\n");
  set->length = static_cast<float>(key->lastTime);
  set->keyCount = key->keyCount;
  // need is the least number of floats a key must carry for its type. A key with fewer fails the
  // import, because the copies below read that many.
  int type = kReadKeyQuaternion, target = kKeyTargetRotation, need = 0;
  switch (key->keyType) {
    case kXKeyRotation: need = 4; break;
    case kXKeyScale: type = kReadKeyVector, target = kKeyTargetScale, need = 3; break;
    case kXKeyPosition: type = kReadKeyVector, target = kKeyTargetTranslation, need = 3; break;
    case kXKeyMatrixOld:
    case kXKeyMatrix: type = kReadKeyMatrix4x3, target = kKeyTargetMatrix, need = 16; break;
    default: break;
  }
  set->type = static_cast<uint8_t>(type);
  set->target = static_cast<uint8_t>(target);
  const uint64_t size = static_cast<uint32_t>(ReadModelKeySize(type));
  const uint64_t count = static_cast<uint32_t>(key->keyCount);
  const uint64_t bytes = count * (size + 4);
  auto* block = static_cast<unsigned char*>(AllocReadModelMemory(model_, bytes));
  if (!block) return LogXFailure("Load XFile : アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
  model_->keyDataBytes += static_cast<uint32_t>(bytes);
  set->keys = block;
  set->times = reinterpret_cast<float*>(block + count * size);
  for (uint64_t i = 0; i < count; ++i) {
    const XTimedFloatKeysData& k = key->keys[i];
    if (k.values.count < need)
      return LogXFailure("Load XFile : アニメーションキーの値の数( %d )が足りません( %d 必要です )\n", k.values.count,
                         need);
    const float* v = k.values.values;
    auto* out = reinterpret_cast<float*>(block + i * size);
    if (key->keyType == kXKeyRotation) {
      // The file's first value moves to the end: 1, 2, 3, 4 is stored as 2, 3, 4, 1. That turns a
      // quaternion written w first into x, y, z, w.
      out[0] = v[1], out[1] = v[2], out[2] = v[3], out[3] = v[0];
    } else if (need == 3) {
      out[0] = v[0], out[1] = v[1], out[2] = v[2];
    } else if (need == 16) {
      // Four rows of four become four rows of three: values 0-2, 4-6, 8-10 and 12-14 are kept, and
      // the fourth column is dropped.
      for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 3; ++c) out[row * 3 + c] = v[row * 4 + c];
    }
    set->times[i] = static_cast<float>(k.time);
  }
  return true;
}

// Adds one animation set with an animation for each target frame that has a counterpart in the
// model. The frame's name is copied into the model's memory, since the tree's own string goes with
// the tree.
bool TreeConverter::AnimationSet(XObject* o) {
  ReadModelAnimSet* set = AddReadModelAnimSet(model_, o->name);
  if (!set) return LogXFailure("Load XFile : アニメーションセットオブジェクトの追加に失敗しました\n");
  set->length = static_cast<float>(o->data.animationSet.time);
  for (int32_t i = 0; i < o->data.animationSet.animCount; ++i) {
    XAnimationData* a = o->data.animationSet.anims[i];
    if (!a->target || !a->target->data.frame.converted) continue;
    ReadModelAnim* anim = AddReadModelAnim(model_, set);
    if (!anim) return LogXFailure("Load XFile : アニメーションオブジェクトの追加に失敗しました\n");
    anim->frameName = AddReadModelString(model_, a->target->name);
    if (!anim->frameName) return LogXFailure("Load XFile : アニメーションオブジェクトの追加に失敗しました\n");
    anim->frameIndex = a->target->data.frame.converted->index;
    anim->length = static_cast<float>(a->time);
    for (int32_t k = 0; k < a->keyCount; ++k)
      if (!Keys(anim, a->keys[k])) return false;
  }
  return true;
}

// Drives the passes. Each loop covers the whole list before the next begins, because objects may
// refer to others that stand later in the file.
bool TreeConverter::Run() {
  for (XObject* o = tree_->first; o; o = o->next)
    if (!Pass1(o)) return false;
  for (XObject* o = tree_->first; o; o = o->next) {
    if (o->type != kXAnimationSet) continue;
    XAnimationSetData& d = o->data.animationSet;
    d.animCount = GetXChildDataList(o, kXAnimation, nullptr);
    d.anims = TreeArray<XAnimationData*>(tree_, d.animCount);
    if (!d.anims) return LogXFailure("Load XFile : アニメーションアドレス配列を格納するメモリの確保に失敗しました\n");
    GetXChildDataList(o, kXAnimation, reinterpret_cast<void**>(d.anims));
    d.time = 0;
    // Needs the times and targets from Pass1, hence a loop of its own. Animations without a target
    // do not lengthen the set.
    for (int32_t i = 0; i < d.animCount; ++i)
      if (d.anims[i]->target && d.anims[i]->time > d.time) d.time = d.anims[i]->time;
  }
  for (XObject* o = tree_->first; o; o = o->next)
    if (o->type == kXMaterial && !Materials(o)) return false;
  // The parent test leaves out the top frame. Finishing the frames here gives skin weights and
  // animations a valid index for frames that appear after them.
  for (XObject* o = tree_->first; o; o = o->next)
    if (o->type == kXFrame && o->parent && !Frame(o)) return false;
  for (XObject* o = tree_->first; o; o = o->next) {
    if (o->type == kXFrame) {
      for (int32_t i = 0; i < o->data.frame.meshCount; ++i) {
        XMeshDataRef ref = o->data.frame.meshes[i];
        // A mesh that both stands at the top and is referenced by a frame
        // goes into its own frame once.
        if (ref.object->parent == tree_->first && o == tree_->first && ref.mesh->ownFrame) continue;
        if (!Mesh(o, ref)) return false;
      }
    } else if (o->type == kXAnimationSet && !AnimationSet(o)) {
      return false;
    }
  }
  return true;
}

// Duplicates a path for the model, with null taken as an empty text. On failure the output is null
// and the result false.
bool CopyPath(const char* text, char** out) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  *out = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length + 1), __FILE__, __LINE__));
  if (*out) std::memcpy(*out, text, length + 1);
  return *out != nullptr;
}

}  // namespace

// Expects the tree as ParseXFile leaves it, with the top frame first. The tree is changed as well,
// since the passes store their links in its objects.
int ConvertXObjectTree(XObjectTree* tree, ReadModel* model) {
  TreeConverter converter(tree, model);
  return converter.Run() ? 0 : -1;
}

// The signature is tested before anything is set up, so foreign data costs nothing. After that,
// success and failure share one way out, which frees the model and the tree; the handle stays -1
// unless the whole chain worked.
int LoadXModel(const ModelLoadInfo* info, int async) {
  if (!info->fileData || info->fileSize < 4 || std::memcmp(info->fileData, "xof ", 4) != 0) return -1;
  ReadModel model;
  InitReadModel(&model);
  XObjectTree tree = {};
  int handle = -1;
  // The top frame has to be in the tree before ParseXFile runs: the parser takes the tree's first
  // object as the parent of whatever stands at the outermost level.
  if (!CopyPath(info->path, &model.filePath) || !CopyPath(info->name, &model.fileName)) {
    LogXFailure("Load XFile : ファイルパスを保存するメモリ領域の確保に失敗しました\n");
  } else if (AddXObject(kXFrame, "XTopFrame", nullptr, &tree) &&
             ParseXFile(info->fileData, static_cast<uint32_t>(info->fileSize), &tree) == 0 &&
             ConvertXObjectTree(&tree, &model) == 0) {
    handle = ConvertReadModel(info, &model, info->folder, info->textureLoader, async);
  }
  TermReadModel(&model);
  FreeXObjectTree(&tree);
  return handle;
}

}  // namespace zt
