/*
 * Builds the intermediate model record by record. The Add functions take zeroed memory from the
 * model's loader memory list, link the record at the end of its root list and, where it has an
 * owner, of the owner's list, then set the defaults that are not zero. InitReadModel has to run
 * before them, and TermReadModel releases the list together with the two path strings, which are
 * allocated separately. Face storage is one block per mesh, and StartReadModelFace works out where
 * a face's index arrays lie in it. A failed allocation comes back as null or -1, and what was
 * already linked stays in the model.
 */
#include "engine/model_import/read_model.h"

#include <cstring>

#include "engine/base/memory.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/device/device_api.h"
#include "engine/files/files.h"
#include "engine/files/path.h"

namespace zt {

namespace {

Matrix4x4 Identity() {
  Matrix4x4 m = {};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  return m;
}

// No constructor runs; the record relies on its memory being zeroed, which gives null links, empty
// lists and zero counts.
template <class T>
T* NewRecord(ReadModel* model) {
  return static_cast<T*>(AllocReadModelMemory(model, sizeof(T)));
}

// Appends a record to a root list: index = count before, count + 1.
template <class T>
void Append(T* record, int32_t* count, T** first, T** last) {
  record->index = *count;
  record->previous = *last;
  if (*last)
    (*last)->next = record;
  else
    *first = record;
  *last = record;
  ++*count;
}

// Appends a record to its frame's own list.
template <class T>
void AppendInFrame(T* record, int32_t* count, T** first, T** last) {
  record->previousInFrame = *last;
  if (*last)
    (*last)->nextInFrame = record;
  else
    *first = record;
  *last = record;
  ++*count;
}

// Whether a path names a file the file functions can open.
bool FileExists(const char* path) {
  StreamHandle file = FileOpen(path, 0, 1, 0);
  if (!file) return false;
  FileClose(file);
  return true;
}

// The path made relative to the current folder; when that does not open,
// the bare file name when that does; else the relative path all the same.
char* ResolveTexturePath(ReadModel* model, const char* path) {
  char current[kPathBufferSize];
  char relative[kPathBufferSize];
  // The path as given is the fallback when the current folder cannot be read or no relative form
  // can be made.
  const char* use = path;
  if (FileGetCurrentDir(current) == 0 && MakeRelativePath(path, current, relative) == 0) use = relative;
  if (!FileExists(use)) {
    char bare[kPathBufferSize];
    if (SplitFilePath(use, bare, nullptr) == 0 && FileExists(bare)) return AddReadModelString(model, bare);
  }
  // A path that does not open is still recorded, so a null result means that memory ran out, not
  // that the texture file is absent.
  return AddReadModelString(model, use);
}

// Both absent counts as equal; one absent and one present does not.
bool SamePath(const char* a, const char* b) {
  if (!a || !b) return !a && !b;
  return IsTextDifferent(a, b) == 0;
}

}  // namespace

// The sizes are whole floats: 4 for a quaternion, 3 for a vector, 12 and 9 for the matrices, 1 for
// the float types. The key reduction divides by 4 to get the number of components, and the axis
// merge takes a size of 4 as the sign of a scalar key.
int ReadModelKeySize(int type) {
  switch (type) {
    case kReadKeyQuaternion:
    case kReadKeyQuaternionVmd: return 16;
    case kReadKeyVector: return 12;
    case kReadKeyMatrix4x3: return 48;
    case kReadKeyMatrix3x3: return 36;
    case kReadKeyFloatA:
    case kReadKeyFloatB:
    case kReadKeyFloatC: return 4;
    default: return 0;
  }
}

void* AllocReadModelMemory(ReadModel* model, uint64_t bytes) {
  // The comparison is made in 64 bits, before the cast, so an oversized request fails here instead
  // of wrapping to a small one. The limit leaves room for the block's header.
  if (bytes > kModelMaxAllocation - sizeof(LoaderMemoryBlock)) return nullptr;
  return MV1AllocLoaderMemory(static_cast<uint32_t>(bytes), &model->memory);
}

void* AllocReadModelMemoryUncleared(ReadModel* model, uint64_t bytes) {
  if (bytes > kModelMaxAllocation - sizeof(LoaderMemoryBlock)) return nullptr;
  return MV1AllocLoaderMemoryUncleared(static_cast<uint32_t>(bytes), &model->memory);
}

// Nothing is freed here. On a model that already holds records, the clearing would lose the head
// of its memory list.
int InitReadModel(ReadModel* model) {
  std::memset(model, 0, sizeof *model);
  return 0;
}

// Root list pointers and counts keep their old values and refer to freed records afterwards, so
// the model needs InitReadModel before it is used again.
int TermReadModel(ReadModel* model) {
  MV1FreeAllLoaderMemory(&model->memory);
  MemFree(model->filePath);
  MemFree(model->fileName);
  model->filePath = nullptr;
  model->fileName = nullptr;
  return 0;
}

char* AddReadModelString(ReadModel* model, const char* text) {
  const uint64_t length = std::strlen(text);
  auto* copy = static_cast<char*>(AllocReadModelMemory(model, length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length + 1);
  // The running total counts each string with its terminator, rounded up to 4 bytes: "abc" adds 4
  // and "abcd" adds 8, although the copy itself takes only 4 and 5.
  model->stringBytes += static_cast<uint32_t>((length + 1 + 3) / 4 * 4);
  return copy;
}

ReadModelFrame* AddReadModelFrame(ReadModel* model, const char* name, ReadModelFrame* parent) {
  auto* frame = NewRecord<ReadModelFrame>(model);
  if (!frame) return nullptr;
  // The list stays in depth-first order: the new frame goes after the last
  // frame of its parent's subtree (after the last frame for a root).
  ReadModelFrame* anchor = model->lastFrame;
  // The walk down the last children has to come before the new frame is linked under its parent,
  // or it would end at the new frame itself. With roots A and C and B under A, adding D under A
  // stops at B and gives the order A, B, D, C.
  if (parent) {
    anchor = parent;
    while (anchor->lastChild) anchor = anchor->lastChild;
  }
  if (!anchor) {
    model->firstFrame = model->lastFrame = frame;
  } else {
    frame->previous = anchor;
    frame->next = anchor->next;
    if (anchor->next)
      anchor->next->previous = frame;
    else
      model->lastFrame = frame;
    anchor->next = frame;
  }
  model->frameCount++;
  int32_t index = 0;
  // An insertion in the middle shifts the frames behind it, so all are renumbered; in the example
  // C goes from 2 to 3. While frames are still being added, hold on to pointers, not indices.
  for (ReadModelFrame* f = model->firstFrame; f; f = f->next) f->index = index++;
  if (parent) {
    frame->parent = parent;
    frame->previousSibling = parent->lastChild;
    if (parent->lastChild)
      parent->lastChild->nextSibling = frame;
    else
      parent->firstChild = frame;
    parent->lastChild = frame;
  }
  frame->visible = 1;
  frame->localMatrix = Identity();
  frame->readerWorld = Identity();
  frame->scale = {1.0f, 1.0f, 1.0f};
  frame->rotationOrder = 0;
  frame->quaternion = {0.0f, 0.0f, 0.0f, 1.0f};
  frame->smoothingAngle = kReadModelDefaultSmoothingAngle;
  // On failure the frame is already in the list and stays there without a name; the null result
  // tells the caller to give up.
  if (name && !(frame->name = AddReadModelString(model, name))) return nullptr;
  return frame;
}

// With a null frame the mesh joins the model's root list alone.
ReadModelMesh* AddReadModelMesh(ReadModel* model, ReadModelFrame* frame) {
  auto* mesh = NewRecord<ReadModelMesh>(model);
  if (!mesh) return nullptr;
  Append(mesh, &model->meshCount, &model->firstMesh, &model->lastMesh);
  if (frame) {
    mesh->frame = frame;
    AppendInFrame(mesh, &frame->meshCount, &frame->firstMesh, &frame->lastMesh);
  }
  return mesh;
}

ReadModelFace* StartReadModelFace(ReadModelMesh* mesh, int32_t index) {
  ReadModelFace& face = mesh->faces[index];
  const uint64_t k = static_cast<uint32_t>(mesh->cornersPerFace);
  const uint64_t span = uint64_t{static_cast<uint32_t>(mesh->faceCapacity)} * k;
  // The regions are sized by faceCapacity, not faceCount, so lowering faceCount later does not
  // move them. With capacity 100 and 4 corners a region is 400 words: face 2 has its first array
  // at word 8 and its second at word 408.
  int32_t* run = mesh->cornerIndexArea + static_cast<uint32_t>(index) * k;
  int32_t** arrays[11] = {&face.positionIndices, &face.normalIndices, &face.colorIndices};
  // The order of this table must match the bits of ReadModelFaceRun, because bit a of faceRuns
  // decides whether entry a gets a run.
  for (int s = 0; s < kReadModelUvSets; ++s) arrays[3 + s] = &face.uvIndices[s];
  // Each array is one region of the area, a run of k words per face.
  for (int a = 0; a < 11; ++a) {
    if (mesh->faceRuns & (1u << a)) {
      *arrays[a] = run;
      // An array that is absent takes no room in the area, so the step to the next region is made
      // only for those present.
      run += span;
    } else {
      *arrays[a] = nullptr;
    }
  }
  face.cornerCount = 0;
  face.triangleCount = 0;
  face.materialIndex = 0;
  face.faceNormal = {0.0f, 0.0f, 0.0f};
  return &face;
}

namespace {

int SetupFaceStorage(ReadModel* model, ReadModelMesh* mesh, int faceCount, int cornersPerFace, uint32_t runs,
                     bool clear) {
  if (faceCount < 0 || cornersPerFace < 0) return -1;
  // Storage that is already large enough is kept untouched, and faceCount then stays at its older,
  // possibly higher value.
  if (mesh->faces && mesh->cornersPerFace >= cornersPerFace && mesh->faceCount >= faceCount &&
      (mesh->faceRuns & runs) == runs)
    return 0;
  // Growing never drops an array the mesh already had, so the new storage gets the union of the
  // old and the requested runs.
  if (mesh->faces) runs |= mesh->faceRuns;
  const uint64_t k = static_cast<uint32_t>(cornersPerFace);
  const uint64_t f = static_cast<uint32_t>(faceCount);
  const uint64_t bytes = f * (sizeof(ReadModelFace) + static_cast<uint64_t>(__builtin_popcount(runs)) * 4 * k);
  // At least one byte is asked for, so a mesh with zero faces still gets a block and a non-null
  // faces pointer. If this fails, the mesh keeps its old storage, since none of its fields has
  // changed yet.
  auto* block = static_cast<unsigned char*>(clear ? AllocReadModelMemory(model, bytes ? bytes : 1)
                                                  : AllocReadModelMemoryUncleared(model, bytes ? bytes : 1));
  if (!block) return -1;
  // The old values are saved first because StartReadModelFace reads the mesh's fields, which must
  // describe the new block by the time faces are copied.
  ReadModelFace* old = mesh->faces;
  const int32_t oldCount = mesh->faceCount;
  const int32_t oldK = mesh->cornersPerFace;
  const uint32_t oldRuns = mesh->faceRuns;
  mesh->faces = reinterpret_cast<ReadModelFace*>(block);
  // The index area follows the face records in the same block, so freeing the records frees the
  // indices as well.
  mesh->cornerIndexArea = reinterpret_cast<int32_t*>(block + f * sizeof(ReadModelFace));
  mesh->faceCount = faceCount;
  mesh->cornersPerFace = cornersPerFace;
  mesh->faceRuns = runs;
  mesh->faceCapacity = faceCount;
  if (clear)
    for (int32_t i = 0; i < faceCount; ++i) StartReadModelFace(mesh, i);
  if (old) {
    const int32_t copyFaces = oldCount < faceCount ? oldCount : faceCount;
    const int32_t copyCorners = oldK < cornersPerFace ? oldK : cornersPerFace;
    for (int32_t i = 0; i < copyFaces; ++i) {
      const ReadModelFace& from = old[i];
      ReadModelFace& to = *StartReadModelFace(mesh, i);
      to.cornerCount = from.cornerCount;
      to.triangleCount = from.triangleCount;
      to.materialIndex = from.materialIndex;
      to.faceNormal = from.faceNormal;
      // Storage that is not cleared holds only the corners a face has.
      int32_t corners = copyCorners;
      if (!clear) corners = from.cornerCount < 0 ? 0 : from.cornerCount < copyCorners ? from.cornerCount : copyCorners;
      const size_t bytesPerRun = static_cast<size_t>(corners) * 4;
      auto copy = [&](int32_t* into, const int32_t* out, uint32_t run) {
        // A run the old storage lacked has a null source pointer and is skipped; in cleared
        // storage its corners stay 0.
        if (oldRuns & run) std::memcpy(into, out, bytesPerRun);
      };
      copy(to.positionIndices, from.positionIndices, kFaceRunPositions);
      copy(to.normalIndices, from.normalIndices, kFaceRunNormals);
      copy(to.colorIndices, from.colorIndices, kFaceRunColors);
      for (int s = 0; s < kReadModelUvSets; ++s) copy(to.uvIndices[s], from.uvIndices[s], kFaceRunUvs << s);
    }
    // The old block also holds the corners that were just copied, so it can go only after the
    // loop.
    MV1FreeLoaderMemory(&model->memory, old);
  }
  return 0;
}

}  // namespace

int SetupReadModelMeshFaces(ReadModel* model, ReadModelMesh* mesh, int faceCount, int cornersPerFace) {
  return SetupFaceStorage(model, mesh, faceCount, cornersPerFace, kFaceRunsAll, true);
}

int SetupReadModelMeshFaceRuns(ReadModel* model, ReadModelMesh* mesh, int faceCount, int cornersPerFace,
                               uint32_t runs) {
  // Bits beyond the eleven known arrays are masked off, since they would enlarge the block without
  // any face being given the space.
  return SetupFaceStorage(model, mesh, faceCount, cornersPerFace, runs & kFaceRunsAll, false);
}

// The mesh is unlinked but not freed: its memory stays on the model's list until TermReadModel.
// The frame passed in must be the one whose list holds the mesh; with null, the root list alone is
// changed.
void RemoveReadModelMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh) {
  if (mesh->previous)
    mesh->previous->next = mesh->next;
  else
    model->firstMesh = mesh->next;
  if (mesh->next)
    mesh->next->previous = mesh->previous;
  else
    model->lastMesh = mesh->previous;
  model->meshCount--;
  if (!frame) return;
  if (mesh->previousInFrame)
    mesh->previousInFrame->nextInFrame = mesh->nextInFrame;
  else
    frame->firstMesh = mesh->nextInFrame;
  if (mesh->nextInFrame)
    mesh->nextInFrame->previousInFrame = mesh->previousInFrame;
  else
    frame->lastMesh = mesh->previousInFrame;
  frame->meshCount--;
}

ReadModelMaterial* AddReadModelMaterial(ReadModel* model, const char* name) {
  auto* material = NewRecord<ReadModelMaterial>(model);
  if (!material) return nullptr;
  Append(material, &model->materialCount, &model->firstMaterial, &model->lastMaterial);
  material->diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  material->toonDiffuseGradientNumber = -1;
  material->toonSpecularGradientNumber = -1;
  material->diffuseGradientBlend = 2;
  material->specularGradientBlend = 1;
  material->blendMode = kBlendModeAlpha;
  material->blendParam = 255;
  if (name && !(material->name = AddReadModelString(model, name))) return nullptr;
  return material;
}

ReadModelMaterial* GetReadModelMaterial(ReadModel* model, int index) {
  ReadModelMaterial* material = model->firstMaterial;
  // An index past the end gives null, while a negative one skips the loop and gives the first
  // material.
  for (int i = 0; i < index && material; ++i) material = material->next;
  return material;
}

ReadModelTexture* AddReadModelTexture(ReadModel* model, const char* name, const char* colorFile, const char* alphaFile,
                                      int bumpMap, float bumpScale, int reuse, int switchA, int switchB) {
  char* color = nullptr;
  char* alpha = nullptr;
  // Both paths are resolved before the search because the stored textures hold resolved paths.
  // When an existing texture is returned, these copies simply stay on the model's memory list.
  if (colorFile && !(color = ResolveTexturePath(model, colorFile))) return nullptr;
  if (alphaFile && !(alpha = ResolveTexturePath(model, alphaFile))) return nullptr;
  // Reuse goes by the two files alone. On a match the name, bump settings and switches of this
  // call are ignored, and the texture keeps those it was created with.
  if (reuse) {
    for (ReadModelTexture* t = model->firstTexture; t; t = t->next)
      if (SamePath(t->colorFile, color) && SamePath(t->alphaFile, alpha)) return t;
  }
  auto* texture = NewRecord<ReadModelTexture>(model);
  if (!texture) return nullptr;
  Append(texture, &model->textureCount, &model->firstTexture, &model->lastTexture);
  texture->addressU = texture->addressV = 1;
  texture->filter = 2;
  texture->bumpMap = bumpMap;
  texture->bumpScale = bumpScale;
  texture->switchA = switchA ? 1 : 0;
  texture->switchB = switchB ? 1 : 0;
  texture->colorFile = color;
  texture->alphaFile = alpha;
  if (name && !(texture->name = AddReadModelString(model, name))) return nullptr;
  return texture;
}

ReadModelShape* AddReadModelShape(ReadModel* model, const char* name, ReadModelFrame* frame) {
  auto* shape = NewRecord<ReadModelShape>(model);
  if (!shape) return nullptr;
  Append(shape, &model->shapeCount, &model->firstShape, &model->lastShape);
  if (frame) {
    shape->frame = frame;
    AppendInFrame(shape, &frame->shapeCount, &frame->firstShape, &frame->lastShape);
  }
  if (name && !(shape->name = AddReadModelString(model, name))) return nullptr;
  return shape;
}

ReadModelRigidBody* AddReadModelRigidBody(ReadModel* model, const char* name, ReadModelFrame* frame) {
  auto* body = NewRecord<ReadModelRigidBody>(model);
  if (!body) return nullptr;
  Append(body, &model->rigidBodyCount, &model->firstRigidBody, &model->lastRigidBody);
  // The body just points at its frame; unlike meshes and shapes, it is in no list of the frame.
  body->frame = frame;
  if (name && !(body->name = AddReadModelString(model, name))) return nullptr;
  return body;
}

ReadModelJoint* AddReadModelJoint(ReadModel* model, const char* name) {
  auto* joint = NewRecord<ReadModelJoint>(model);
  if (!joint) return nullptr;
  Append(joint, &model->jointCount, &model->firstJoint, &model->lastJoint);
  if (name && !(joint->name = AddReadModelString(model, name))) return nullptr;
  return joint;
}

// Skin weights have no root list, just a count, so the caller must store the returned pointer in a
// mesh to be able to find the record again.
ReadModelSkinWeight* AddReadModelSkinWeight(ReadModel* model) {
  auto* weight = NewRecord<ReadModelSkinWeight>(model);
  if (!weight) return nullptr;
  model->skinWeightCount++;
  return weight;
}

ReadModelAnimSet* AddReadModelAnimSet(ReadModel* model, const char* name) {
  auto* set = NewRecord<ReadModelAnimSet>(model);
  if (!set) return nullptr;
  Append(set, &model->animSetCount, &model->firstAnimSet, &model->lastAnimSet);
  if (name && !(set->name = AddReadModelString(model, name))) return nullptr;
  return set;
}

// The set must not be null. The animation's index is its place in the model-wide list, not within
// the set.
ReadModelAnim* AddReadModelAnim(ReadModel* model, ReadModelAnimSet* set) {
  auto* anim = NewRecord<ReadModelAnim>(model);
  if (!anim) return nullptr;
  Append(anim, &model->animCount, &model->firstAnim, &model->lastAnim);
  anim->set = set;
  anim->previousInSet = set->lastAnim;
  if (set->lastAnim)
    set->lastAnim->nextInSet = anim;
  else
    set->firstAnim = anim;
  set->lastAnim = anim;
  set->animCount++;
  return anim;
}

ReadModelKeySet* AddReadModelKeySet(ReadModel* model, ReadModelAnim* anim) {
  auto* keys = NewRecord<ReadModelKeySet>(model);
  if (!keys) return nullptr;
  Append(keys, &model->keySetCount, &model->firstKeySet, &model->lastKeySet);
  // Zeroed memory would mean kStartAndStep, so the per-key form has to be set explicitly.
  keys->timeForm = ReadKeyTimeForm::kPerKey;
  keys->previousInAnim = anim->lastKeySet;
  if (anim->lastKeySet)
    anim->lastKeySet->nextInAnim = keys;
  else
    anim->firstKeySet = keys;
  anim->lastKeySet = keys;
  anim->keySetCount++;
  return keys;
}

// These strings come from MemAlloc and not from the loader list, which is why TermReadModel frees
// them one by one. Earlier pointers are overwritten without being freed, so call this once per
// model. If one copy fails, the other stays in the model for TermReadModel.
int CopyReadModelPaths(ReadModel* model, const char* path, const char* name) {
  auto copy = [](const char* text) -> char* {
    if (!text) text = "";
    const size_t length = std::strlen(text);
    auto* out = static_cast<char*>(MemAlloc(static_cast<uint32_t>(length + 1), __FILE__, __LINE__));
    if (out) std::memcpy(out, text, length + 1);
    return out;
  };
  model->filePath = copy(path);
  model->fileName = copy(name);
  return model->filePath && model->fileName ? 0 : -1;
}

}  // namespace zt
