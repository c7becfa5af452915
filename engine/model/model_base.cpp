/*
 * Takes a model base apart once its last reference is gone. The device buffers go first, then the
 * vertex block together with the pointers cleared beside it, then what the textures, shape meshes,
 * frames, meshes and triangle lists own. The chained extra blocks and the array block come last,
 * because the loops before them still read the records they walk.
 */
#include "engine/model/model_base.h"

#include "engine/base/memory.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_texture.h"

namespace zt {

namespace {

// An unowned pointer is left as it is and its memory is not freed. The flag ends at 0, so a second
// call does nothing.
template <class T>
void FreeOwned(T*& pointer, int32_t& owned) {
  if (owned) MemFree(pointer);
  if (owned) pointer = nullptr;
  owned = 0;
}

}  // namespace

int MV1DestroyModelBase(ModelBaseRecord* base) {
  if (--base->referenceCount > 0) return 1;

  // Has to run while the triangle lists are still readable, since releasing the buffers also
  // resets the buffer reference in each list.
  MV1ReleaseBaseRecordBuffers(base);
  MemFree(base->vertexBlock);
  base->vertexBlock = nullptr;
  base->rigidVertices = nullptr;
  base->skin4Vertices = nullptr;
  base->skin8Vertices = nullptr;
  base->freeWeightVertices = nullptr;
  base->positions = nullptr;
  base->normals = nullptr;
  base->meshVertices = nullptr;
  base->faces = nullptr;
  base->listVertexIndices = nullptr;
  base->shapeVertices = nullptr;

  for (int i = 0; i < base->textureCount; ++i) {
    ModelBaseTexture& t = base->textures[i];
    FreeOwned(t.name, t.nameOwned);
    MV1DeleteTextureGraph(&t.graph);
    FreeOwned(t.colorFileName, t.colorFileNameOwned);
    FreeOwned(t.alphaFileName, t.alphaFileNameOwned);
    MemFree(t.colorFileImage);
    MemFree(t.alphaFileImage);
    t.colorFileImage = t.alphaFileImage = nullptr;
  }
  // The array goes only after the loop has emptied its elements.
  FreeOwned(base->textures, base->texturesOwned);

  for (int i = 0; i < base->shapeMeshCount; ++i)
    FreeOwned(base->shapeMeshes[i].vertices, base->shapeMeshes[i].verticesOwned);
  for (int i = 0; i < base->frameCount; ++i) FreeOwned(base->frames[i].normals, base->frames[i].normalsOwned);
  for (int i = 0; i < base->meshCount; ++i) FreeOwned(base->meshes[i].vertices, base->meshes[i].verticesOwned);
  for (int i = 0; i < base->listCount; ++i) {
    ModelTriangleList& list = base->lists[i];
    MemFree(list.softwareCopy);
    MemFree(list.outlineCopy);
    list.softwareCopy = list.outlineCopy = nullptr;
    FreeOwned(list.vertexIndices, list.vertexIndicesOwned);
    FreeOwned(list.vertexData, list.vertexDataOwned);
  }

  // Extra blocks link the next one through their second word.
  void* block = base->extraBlocks;
  while (block) {
    // The link lies inside the block, so it is read before the block is freed.
    void* next = static_cast<void**>(block)[1];
    MemFree(block);
    block = next;
  }
  base->extraBlocks = nullptr;

  MemFree(base->arrayBlock);
  base->arrayBlock = nullptr;
  return 0;
}

}  // namespace zt
