/*
 * Turns a model description into a filled model base, and into a model made from that base. The
 * build passes over the description twice: first it counts elements and bytes to size two zeroed
 * blocks, then it walks the same data and hands out the areas through running cursors. The cursors
 * trust the counts, so both passes must agree on each size and condition. The vertex block holds
 * per-vertex data, normals and faces, the array block the other tables, strings and keys. Once all
 * is linked, engine routines derive list vertices, tangents and frame matrices from the finished
 * record.
 */
#include "tests/model_desc/model_base_builder.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/base/memory.h"
#include "engine/model/frame_matrices.h"
#include "engine/model/mesh_passes.h"
#include "engine/model/mesh_setup.h"
#include "engine/model/model_instance.h"
#include "engine/model/model_system.h"

namespace zt::modeldesc {

namespace {

// Areas of one block: offsets taken in order, each on its alignment.
class Layout {
 public:
  // Rounds the running offset up to the alignment, returns it and moves past the bytes. With the
  // offset at 13 and an alignment of 8, the area starts at (13 + 7) / 8 * 8 = 16. Nothing is
  // allocated here; the offsets gain meaning once a block of Size() bytes exists.
  size_t Take(size_t bytes, size_t alignment = 8) {
    at_ = (at_ + alignment - 1) / alignment * alignment;
    size_t start = at_;
    at_ += bytes;
    return start;
  }
  // The total rounded up to 16 bytes: 33 becomes 48, and an empty layout stays 0.
  size_t Size() const { return (at_ + 15) / 16 * 16; }

 private:
  size_t at_ = 0;
};

// Turns an offset into a typed pointer. A count of zero gives null, because the offset of an empty
// area is where the next area may begin. For byte areas the count is in bytes, and just its being
// zero or not matters.
template <class T>
T* Area(unsigned char* block, size_t offset, size_t count) {
  return count ? reinterpret_cast<T*>(block + offset) : nullptr;
}

// Bytes for a string with its terminator, rounded up to 4: three characters take 4 bytes, four
// take 8.
size_t Padded(const std::string& s) { return (s.size() + 1 + 3) / 4 * 4; }

}  // namespace

// Returns the handle of the new base, or -1 when no handle or no memory is to be had. Indices in
// the description are mostly used as they are, so they must be in range; a negative parent,
// material or attachment means none.
int BuildModelBase(const ModelDescription& d) {
  const int frameCount = static_cast<int>(d.frames.size());
  // Skin bone entries lie together per bone frame.
  std::vector<int> boneOrder(d.skinBones.size());
  std::iota(boneOrder.begin(), boneOrder.end(), 0);
  // The sort is stable, so entries of one bone frame keep their description order. Grouping them
  // lets a frame refer to its entries by a first pointer and a count.
  std::stable_sort(boneOrder.begin(), boneOrder.end(),
                   [&](int a, int b) { return d.skinBones[a].boneFrame < d.skinBones[b].boneFrame; });
  // The inverse of boneOrder: from a description index to the entry's place in the base. With bone
  // frames 1, 2, 0 the order is 2, 0, 1 and the slots are 1, 2, 0. Later references to a skin bone
  // must go through it.
  std::vector<int> boneSlot(d.skinBones.size());
  for (size_t i = 0; i < boneOrder.size(); ++i) boneSlot[boneOrder[i]] = static_cast<int>(i);

  // Counts.
  ChangeNumbering numbers = NumberChanges(d);
  // Holds the index of each frame's first mesh, and one more element with the total, read below as
  // meshCount.
  const std::vector<int>& meshStart = numbers.meshStart;
  size_t usedBones = 0, lists = 0, indices = 0, positionBytes = 0, normals = 0, meshVertexBytes = 0, faces = 0;
  size_t listVertexIndices = 0, shapes = 0, shapeMeshes = 0, shapeVertices = 0, strings = 0;
  // Indexed by skinning type, since each type has its own vertex area.
  size_t workBytes[4] = {0, 0, 0, 0};
  ModelShapeWorkSizes shapeWork = {};
  for (int f = 0; f < frameCount; ++f) {
    const FrameDesc& fr = d.frames[f];
    usedBones += fr.usedBones.size();
    // A position record is 12 bytes for the point and 8 for each bone and weight pair, so a frame
    // with 4 weights uses 44 bytes a position. The fill pass computes the same stride.
    positionBytes += fr.positions.size() * (12 + 8 * fr.maxWeights);
    normals += fr.normals.size();
    strings += fr.name.size() + 1;
    // Meshes touched by at least one shape. It must be complete before the mesh loop, which sizes
    // the shape work areas from it.
    std::vector<bool> shapeMesh(fr.meshes.size(), false);
    for (const ShapeDesc& s : fr.shapes) {
      ++shapes;
      strings += s.name.size() + 1;
      for (const ShapeMeshDesc& sm : s.meshes) {
        ++shapeMeshes;
        shapeVertices += sm.vertices.size();
        shapeMesh[sm.mesh] = true;
      }
    }
    for (size_t m = 0; m < fr.meshes.size(); ++m) {
      const MeshDesc& mesh = fr.meshes[m];
      // 20 bytes of head and 8 for each UV set: two sets make 36 bytes a vertex.
      meshVertexBytes += mesh.vertices.size() * (20 + 8 * mesh.uvSets);
      // The whole mesh counts, once, however many shapes touch it and however few vertices they
      // move.
      if (shapeMesh[m]) shapeWork.shapeVertices += static_cast<int>(mesh.vertices.size());
      for (const TriangleListDesc& l : mesh.lists) {
        ++lists;
        faces += l.triangles.size() / 3;
        indices += l.triangles.size();
        size_t vertices = ListVertices(l).size();
        listVertexIndices += vertices;
        // The stride is asked of the list itself, as lists in the free-weight area may differ in
        // size.
        workBytes[l.skinningType] += vertices * ListStride(l);
        if (!shapeMesh[m]) continue;
        // clang-format off
        if (l.skinningType == kRigid) shapeWork.rigidVertices += static_cast<int>(vertices);
        else if (l.skinningType == kFourBones) shapeWork.skin4Vertices += static_cast<int>(vertices);
        else if (l.skinningType == kEightBones) shapeWork.skin8Vertices += static_cast<int>(vertices);
        else shapeWork.freeWeightBytes += static_cast<int>(vertices * ListStride(l));
        // clang-format on
      }
    }
  }
  const int meshCount = meshStart[frameCount];
  for (const MaterialDesc& m : d.materials) strings += m.name.size() + 1;
  for (const TextureDesc& t : d.textures) {
    strings += t.name.size() + 1;
    // An empty file name takes no space and is not copied later, which leaves its pointer null.
    // The tests here and at the copy must stay the same.
    if (!t.colorFile.empty()) strings += t.colorFile.size() + 1;
    if (!t.alphaFile.empty()) strings += t.alphaFile.size() + 1;
  }
  for (const AttachmentDesc& t : d.attachments) strings += t.name.size() + 1;
  for (const RigidBodyDesc& t : d.rigidBodies) strings += t.name.size() + 1;
  for (const JointDesc& t : d.joints) strings += t.name.size() + 1;
  size_t keySets = 0, keyBytes = 0, anims = 0;
  for (const AnimSetDesc& s : d.animSets) {
    strings += s.name.size() + 1;
    anims += s.anims.size();
    for (const AnimDesc& a : s.anims)
      for (const KeySetDesc& k : a.keySets) {
        ++keySets;
        // Times and values are 4-byte floats. Times count only when they are explicit: 3 explicit
        // times with 9 values take 48 bytes, the same key set with a fixed step 36.
        keyBytes += (k.values.size() + (k.explicitTimes ? k.times.size() : 0)) * 4;
      }
  }

  size_t drawMaskWords = 0, matrixMaskWords = 0;
  for (int f = 0; f < frameCount; ++f) {
    // The number of mask words depends on where the bit range starts as well as on its length. The
    // arguments must equal those given to MakeBitRangeMask in the fill pass, whose word count
    // moves the cursor through this area.
    drawMaskWords += MaskWordCount(numbers.frameNumber[f] + 1, numbers.frameDrawCount[f]);
    matrixMaskWords += MaskWordCount(numbers.matrixNumber[f] + 1, numbers.matrixCount[f]);
  }

  // The array block.
  Layout a;
  std::string folder = "";
  size_t oName = a.Take(Padded(d.name), 4), oPath = a.Take(Padded(d.name), 4), oFolder = a.Take(Padded(folder), 4);
  size_t oFrames = a.Take(frameCount * sizeof(ModelBaseFrame));
  size_t oUsedBones = a.Take(usedBones * sizeof(ModelSkinBoneEntry*));
  size_t oMaterials = a.Take(d.materials.size() * sizeof(ModelBaseMaterial));
  size_t oAttachments = a.Take(d.attachments.size() * sizeof(ModelFrameAttachment));
  size_t oTextures = a.Take(d.textures.size() * sizeof(ModelBaseTexture));
  size_t oMeshes = a.Take(meshCount * sizeof(ModelBaseMesh));
  size_t oSkinBones = a.Take(d.skinBones.size() * sizeof(ModelSkinBoneEntry));
  size_t boneUsers = 0;
  for (const SkinBoneDesc& b : d.skinBones) boneUsers += b.users.size();
  size_t oBoneUsers = a.Take(boneUsers * sizeof(ModelBoneUser));
  size_t oLists = a.Take(lists * sizeof(ModelTriangleList));
  // Room for two runs of indices of equal size: the lists' first indices, then their second ones.
  size_t oIndices = a.Take(indices * 2 * sizeof(uint16_t));
  size_t oStrings = a.Take(strings, 1);
  size_t oDrawMasks = a.Take(drawMaskWords * 4, 4);
  size_t oMatrixMasks = a.Take(matrixMaskWords * 4, 4);
  size_t oKeyData = a.Take(keyBytes, 4);
  size_t oKeySets = a.Take(keySets * sizeof(ModelAnimKeySet));
  size_t oAnims = a.Take(anims * sizeof(ModelBaseAnim));
  size_t oAnimSets = a.Take(d.animSets.size() * sizeof(ModelBaseAnimSet));
  // One pointer for each pair of animation set and frame.
  size_t oAnimTable = a.Take(d.animSets.size() * frameCount * sizeof(ModelBaseAnim*));
  size_t oShapes = a.Take(shapes * sizeof(ModelShape));
  size_t oShapeMeshes = a.Take(shapeMeshes * sizeof(ModelShapeMesh));
  size_t oBodies = a.Take(d.rigidBodies.size() * sizeof(ModelBaseRigidBody));
  size_t oJoints = a.Take(d.joints.size() * sizeof(ModelBaseJoint));

  // The vertex block.
  Layout v;
  size_t oWork[4];
  // The four list vertex areas come first, on 16-byte offsets; the other areas of this block need
  // 4.
  for (int k = 0; k < 4; ++k) oWork[k] = v.Take(workBytes[k], 16);
  size_t oListVertexIndices = v.Take(listVertexIndices * 4, 4);
  size_t oFaces = v.Take(faces * sizeof(ModelMeshFace), 4);
  size_t oNormals = v.Take(normals * sizeof(ModelNormal), 4);
  size_t oPositions = v.Take(positionBytes, 4);
  size_t oMeshVertices = v.Take(meshVertexBytes, 4);
  size_t oShapeVertices = v.Take(shapeVertices * sizeof(ModelShapeVertex), 4);

  int handle = MV1AddModelBaseHandle();
  if (handle == -1) return -1;
  ModelBaseRecord* base = GetModelBaseRecord(handle);
  // The blocks must be zeroed: links, counters and pointers that the code below does not write are
  // taken to be null or 0, and the link code reads them before writing them.
  auto* ab = static_cast<unsigned char*>(MemCalloc(static_cast<uint32_t>(a.Size()), __FILE__, __LINE__));
  auto* vb = static_cast<unsigned char*>(MemCalloc(static_cast<uint32_t>(v.Size()), __FILE__, __LINE__));
  // Stored before the check, so that if one allocation fails the record being deleted holds the
  // other block.
  base->arrayBlock = ab;
  base->vertexBlock = vb;
  if (!ab || !vb) {
    MV1DeleteModelBaseHandle(handle);
    return -1;
  }
  base->arrayBlockSize = static_cast<uint32_t>(a.Size());
  base->vertexBlockSize = static_cast<uint32_t>(v.Size());
  base->physicsGravity = d.physicsGravity;
  base->fileWord = d.fileWord;

  char* stringAt = Area<char>(ab, oStrings, strings);
  base->stringTable = stringAt;
  base->stringTableSize = static_cast<uint32_t>(strings);
  // Copies a string with its terminator to the cursor and returns the copy. The calls may come in
  // another order than the counting, but their sizes must add up to the same total.
  auto intern = [&stringAt](const std::string& s) {
    char* at = stringAt;
    std::memcpy(at, s.c_str(), s.size() + 1);
    stringAt += s.size() + 1;
    return at;
  };
  base->name = reinterpret_cast<char*>(ab + oName);
  std::memcpy(base->name, d.name.c_str(), d.name.size() + 1);
  base->path = reinterpret_cast<char*>(ab + oPath);
  // The description has no separate path, so the name stands in both places.
  std::memcpy(base->path, d.name.c_str(), d.name.size() + 1);
  base->folder = reinterpret_cast<char*>(ab + oFolder);

  // From here the record gets its counts and the start of each area; an area with no elements is
  // null.
  base->frameCount = frameCount;
  base->frames = Area<ModelBaseFrame>(ab, oFrames, frameCount);
  base->usedBoneCount = static_cast<int>(usedBones);
  base->usedBones = Area<ModelSkinBoneEntry*>(ab, oUsedBones, usedBones);
  base->materialCount = static_cast<int>(d.materials.size());
  base->materials = Area<ModelBaseMaterial>(ab, oMaterials, d.materials.size());
  base->attachmentCount = static_cast<int>(d.attachments.size());
  base->attachments = Area<ModelFrameAttachment>(ab, oAttachments, d.attachments.size());
  base->rigidBodyCount = static_cast<int>(d.rigidBodies.size());
  base->rigidBodies = Area<ModelBaseRigidBody>(ab, oBodies, d.rigidBodies.size());
  base->jointCount = static_cast<int>(d.joints.size());
  base->joints = Area<ModelBaseJoint>(ab, oJoints, d.joints.size());
  base->textureCount = static_cast<int>(d.textures.size());
  base->textures = Area<ModelBaseTexture>(ab, oTextures, d.textures.size());
  base->meshCount = meshCount;
  base->meshes = Area<ModelBaseMesh>(ab, oMeshes, meshCount);
  base->skinBoneCount = static_cast<int>(d.skinBones.size());
  base->skinBones = Area<ModelSkinBoneEntry>(ab, oSkinBones, d.skinBones.size());
  base->boneUserCount = static_cast<int>(boneUsers);
  base->boneUsers = Area<ModelBoneUser>(ab, oBoneUsers, boneUsers);
  base->listCount = static_cast<int>(lists);
  base->lists = Area<ModelTriangleList>(ab, oLists, lists);
  base->indexArea = Area<uint16_t>(ab, oIndices, indices);
  base->drawMaskBytes = static_cast<uint32_t>(drawMaskWords * 4);
  base->matrixMaskBytes = static_cast<uint32_t>(matrixMaskWords * 4);
  base->drawMasks = Area<uint32_t>(ab, oDrawMasks, drawMaskWords);
  base->matrixMasks = Area<uint32_t>(ab, oMatrixMasks, matrixMaskWords);
  base->keyData = Area<unsigned char>(ab, oKeyData, keyBytes);
  base->keySetCount = static_cast<int>(keySets);
  base->keySets = Area<ModelAnimKeySet>(ab, oKeySets, keySets);
  base->animCount = static_cast<int>(anims);
  base->anims = Area<ModelBaseAnim>(ab, oAnims, anims);
  base->animSetCount = static_cast<int>(d.animSets.size());
  base->animSets = Area<ModelBaseAnimSet>(ab, oAnimSets, d.animSets.size());
  base->animTable = Area<ModelBaseAnim*>(ab, oAnimTable, d.animSets.size() * frameCount);
  base->shapeCount = static_cast<int>(shapes);
  base->shapes = Area<ModelShape>(ab, oShapes, shapes);
  base->shapeMeshCount = static_cast<int>(shapeMeshes);
  base->shapeMeshes = Area<ModelShapeMesh>(ab, oShapeMeshes, shapeMeshes);
  base->shapeWork = shapeWork;

  base->rigidVertices = Area<RigidListVertex>(vb, oWork[0], workBytes[0]);
  base->skin4Vertices = Area<Skin4ListVertex>(vb, oWork[1], workBytes[1]);
  base->skin8Vertices = Area<Skin8ListVertex>(vb, oWork[2], workBytes[2]);
  base->freeWeightVertices = Area<unsigned char>(vb, oWork[3], workBytes[3]);
  base->listVertexIndices = Area<uint32_t>(vb, oListVertexIndices, listVertexIndices);
  base->faces = Area<ModelMeshFace>(vb, oFaces, faces);
  base->normals = Area<ModelNormal>(vb, oNormals, normals);
  base->positions = Area<unsigned char>(vb, oPositions, positionBytes);
  base->meshVertices = Area<unsigned char>(vb, oMeshVertices, meshVertexBytes);
  base->shapeVertices = Area<ModelShapeVertex>(vb, oShapeVertices, shapeVertices);

  for (size_t i = 0; i < d.materials.size(); ++i) {
    const MaterialDesc& m = d.materials[i];
    ModelBaseMaterial& b = base->materials[i];
    b.name = intern(m.name);
    b.diffuse = {m.diffuse[0], m.diffuse[1], m.diffuse[2], m.diffuse[3]};
    b.ambient = {m.ambient[0], m.ambient[1], m.ambient[2], m.ambient[3]};
    b.specular = {m.specular[0], m.specular[1], m.specular[2], m.specular[3]};
    b.emissive = {m.emissive[0], m.emissive[1], m.emissive[2], m.emissive[3]};
    b.power = m.power;
    // The layer arrays are part of the material, so no area was counted for them. A description
    // must not hold more layers than they have room for.
    auto layers = [](const std::vector<LayerDesc>& from, int32_t* count, ModelMaterialLayer* to) {
      *count = static_cast<int32_t>(from.size());
      for (size_t k = 0; k < from.size(); ++k) to[k] = {{0, 0}, from[k].texture, from[k].blend};
    };
    layers(m.diffuseLayers, &b.diffuseLayerCount, b.diffuseLayers);
    layers(m.sphereLayers, &b.sphereLayerCount, b.sphereLayers);
    layers(m.normalLayers, &b.normalLayerCount, b.normalLayers);
    const ToonDesc& t = m.toon;
    b.toonKind = static_cast<ModelToonKind>(t.kind);
    b.toonDiffuseGradient = t.diffuseGradient;
    b.toonSpecularGradient = t.specularGradient;
    b.diffuseGradientBlend = t.diffuseGradientBlend;
    b.specularGradientBlend = t.specularGradientBlend;
    b.outlineWidth = t.outlineWidth;
    b.outlineMinWidth = t.outlineMinWidth;
    b.outlineColor = {t.outlineColor[0], t.outlineColor[1], t.outlineColor[2], t.outlineColor[3]};
    std::memcpy(b.words, m.words, sizeof b.words);
    b.blendMode = m.blendMode;
    b.blendParam = m.blendParam;
  }
  for (size_t i = 0; i < d.textures.size(); ++i) {
    const TextureDesc& t = d.textures[i];
    ModelBaseTexture& b = base->textures[i];
    b.name = intern(t.name);
    if (!t.colorFile.empty()) b.colorFileName = intern(t.colorFile);
    if (!t.alphaFile.empty()) b.alphaFileName = intern(t.alphaFile);
    // The block is zeroed, so -1 has to be written here.
    b.graph = -1;
    b.bumpMap = t.bumpMap;
    b.bumpScale = t.bumpScale;
    b.addressU = t.addressU;
    b.addressV = t.addressV;
    b.filter = t.filter;
    b.turnFlag = t.turn;
    b.bmpAlphaCheck = t.bmpAlphaCheck;
  }
  for (size_t i = 0; i < d.attachments.size(); ++i) {
    base->attachments[i].name = intern(d.attachments[i].name);
    std::memcpy(base->attachments[i].values, d.attachments[i].values, sizeof base->attachments[i].values);
  }
  for (size_t i = 0; i < d.skinBones.size(); ++i) {
    const SkinBoneDesc& s = d.skinBones[i];
    // Entries are written in description order but land in their sorted places.
    ModelSkinBoneEntry& e = base->skinBones[boneSlot[i]];
    Matrix4x4 offset;
    std::memcpy(offset.m, s.offset, sizeof offset.m);
    ConvertMatrixTo4x3(&e.offset, &offset);
    e.translationOnly = s.translationOnly;
    e.boneFrame = s.boneFrame;
  }
  // Bone users lie in the order of the entries they belong to.
  ModelBoneUser* userAt = base->boneUsers;
  // Despite its name, slot is an index into the description. Walking boneOrder makes
  // boneSlot[slot] count up from 0, so the users of neighboring entries lie next to each other.
  for (int slot : boneOrder) {
    const SkinBoneDesc& s = d.skinBones[slot];
    ModelSkinBoneEntry& e = base->skinBones[boneSlot[slot]];
    e.userCount = static_cast<int>(s.users.size());
    e.users = e.userCount ? userAt : nullptr;
    for (const BoneUserDesc& u : s.users) *userAt++ = {u.frame, u.word};
  }

  // Frames, meshes and lists, distributing the vertex block.
  uint32_t* drawMask = base->drawMasks;
  uint32_t* matrixMask = base->matrixMasks;
  ModelSkinBoneEntry** usedBoneAt = base->usedBones;
  ModelTriangleList* listAt = base->lists;
  uint16_t* indexAt = base->indexArea;
  ModelShape* shapeAt = base->shapes;
  ModelShapeMesh* shapeMeshAt = base->shapeMeshes;
  ModelShapeVertex* shapeVertexAt = base->shapeVertices;
  unsigned char* workAt[4] = {vb + oWork[0], vb + oWork[1], vb + oWork[2], vb + oWork[3]};
  // The counters in the record serve as cursors while filling and are left holding the totals.
  ModelVertexFill& fill = base->fill;
  for (int f = 0; f < frameCount; ++f) {
    const FrameDesc& fd = d.frames[f];
    ModelBaseFrame& fr = base->frames[f];
    fr.base = base;
    fr.name = intern(fd.name);
    fr.index = f;
    // Writes the frame's mask words at the cursor and reports how many it used, which may differ
    // from frame to frame.
    MakeBitRangeMask(&fr.drawChange, drawMask, numbers.frameNumber[f] + 1, numbers.frameDrawCount[f]);
    drawMask += fr.drawChange.maskWordCount;
    MakeBitRangeMask(&fr.matrixChange, matrixMask, numbers.matrixNumber[f] + 1, numbers.matrixCount[f]);
    matrixMask += fr.matrixChange.maskWordCount;
    if (fd.parent >= 0) {
      ModelBaseFrame& parent = base->frames[fd.parent];
      fr.parent = &parent;
      // Appends the frame to its parent's list of children, so siblings stay in description order.
      // With parents -1, 0, 0, frame 1 becomes the first child of frame 0, and frame 2 the last,
      // linked both ways with frame 1.
      fr.previousSibling = parent.lastChild;
      if (parent.lastChild)
        parent.lastChild->nextSibling = &fr;
      else
        parent.firstChild = &fr;
      parent.lastChild = &fr;
    } else {
      // Frames without a parent form a sibling list of their own, kept by the base.
      fr.previousSibling = base->lastTopFrame;
      if (base->lastTopFrame)
        base->lastTopFrame->nextSibling = &fr;
      else
        base->firstTopFrame = &fr;
      base->lastTopFrame = &fr;
      base->topFrameCount++;
    }
    fr.translation = {fd.translation.x, fd.translation.y, fd.translation.z};
    fr.scale = {fd.scale.x, fd.scale.y, fd.scale.z};
    fr.rotation = {fd.rotation.x, fd.rotation.y, fd.rotation.z};
    fr.rotationOrder = fd.rotationOrder;
    fr.quaternion = {fd.quaternion[0], fd.quaternion[1], fd.quaternion[2], fd.quaternion[3]};
    fr.flags = fd.flags;
    fr.ignoreParent = (fd.flags & kIgnoreParent) ? 1 : 0;
    fr.maxWeights = fd.maxWeights;
    fr.smoothingAngle = fd.smoothingAngle;
    fr.sourceWords[0] = fd.sourceWords[0];
    fr.sourceWords[1] = fd.sourceWords[1];
    fr.attachment = fd.attachment >= 0 ? &base->attachments[fd.attachment] : nullptr;

    // Bone entries whose bone is this frame.
    for (int i = 0; i < base->skinBoneCount; ++i) {
      if (base->skinBones[i].boneFrame != f) continue;
      // The first match sets the pointer and each match adds to the count. This works because the
      // entries were sorted by bone frame and so form one unbroken run.
      if (fr.boneEntryCount++ == 0) fr.boneEntries = &base->skinBones[i];
    }
    fr.usedBoneCount = static_cast<int>(fd.usedBones.size());
    fr.usedBones = fr.usedBoneCount ? usedBoneAt : nullptr;
    for (int b : fd.usedBones) *usedBoneAt++ = &base->skinBones[boneSlot[b]];

    fr.positionCount = static_cast<int>(fd.positions.size());
    fr.positionStride = 12 + 8 * fd.maxWeights;
    // Taken before the loop moves the counter, so it points at this frame's first position.
    fr.positions = fr.positionCount ? static_cast<unsigned char*>(base->positions) + fill.positionBytes : nullptr;
    for (const PositionDesc& p : fd.positions) {
      auto* at = static_cast<unsigned char*>(base->positions) + fill.positionBytes;
      std::memcpy(at, &p.position, 12);
      auto* pairs = reinterpret_cast<BoneWeightPair*>(at + 12);
      // Each position gets exactly maxWeights pairs: missing ones become bone -1 with weight 0,
      // and surplus weights are dropped. With room for 4 and 2 given, pairs 2 and 3 are fillers.
      for (int k = 0; k < fd.maxWeights; ++k)
        pairs[k] = k < static_cast<int>(p.weights.size()) ? BoneWeightPair{p.weights[k].bone, p.weights[k].weight}
                                                          : BoneWeightPair{-1, 0.0f};
      fill.positionBytes += fr.positionStride;
    }
    fr.normalCount = static_cast<int>(fd.normals.size());
    fr.normals = fr.normalCount ? base->normals + fill.normalCount : nullptr;
    for (const Vec3& n : fd.normals) base->normals[fill.normalCount++].normal = {n.x, n.y, n.z};

    fr.meshCount = static_cast<int>(fd.meshes.size());
    fr.meshes = fr.meshCount ? &base->meshes[meshStart[f]] : nullptr;
    for (int m = 0; m < fr.meshCount; ++m) {
      const MeshDesc& md = fd.meshes[m];
      ModelBaseMesh& mesh = fr.meshes[m];
      mesh.frame = &fr;
      mesh.material = md.material >= 0 ? &base->materials[md.material] : nullptr;
      // A mesh has a bit of its own but no range below it, so it passes no mask storage and a
      // count of 0.
      MakeBitRangeMask(&mesh.drawChange, nullptr, numbers.meshNumber[meshStart[f] + m] + 1, 0);
      mesh.visible = md.visible ? 1 : 0;
      mesh.cullMode = static_cast<uint8_t>(md.cullMode);
      mesh.vertexDiffuse = md.vertexDiffuse;
      mesh.vertexSpecular = md.vertexSpecular;
      mesh.vertexAlpha = md.vertexAlpha;
      mesh.uvSetCount = md.uvSets;
      mesh.uvComponents = 2;
      // Must match the size counted in the first pass, or the vertices of later meshes would
      // shift.
      mesh.vertexStride = 20 + 8 * md.uvSets;
      mesh.vertexCount = static_cast<int>(md.vertices.size());
      mesh.vertices = static_cast<unsigned char*>(base->meshVertices) + fill.meshVertexBytes;
      for (const VertexDesc& vd : md.vertices) {
        auto* mv =
            reinterpret_cast<ModelMeshVertex*>(static_cast<unsigned char*>(base->meshVertices) + fill.meshVertexBytes);
        mv->positionIndex = vd.position;
        mv->normalIndex = vd.normal;
        mv->diffuse = vd.diffuse;
        mv->specular = vd.specular;
        mv->outlineWeight = vd.outlineWeight;
        // Without UV sets the record ends after its head, and writing a coordinate would reach
        // into the next vertex.
        if (md.uvSets > 0) {
          mv->uv[0][0] = vd.u;
          mv->uv[0][1] = vd.v;
          // The first set sits in the struct; further sets follow 8 bytes after the head, two
          // floats each. Values the description lacks become 0.
          auto* more = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(mv) + kMeshVertexHeadBytes + 8);
          for (int k = 0; k < 2 * (md.uvSets - 1); ++k)
            more[k] = k < static_cast<int>(vd.moreUvs.size()) ? vd.moreUvs[k] : 0.0f;
        }
        fill.meshVertexBytes += mesh.vertexStride;
      }
      mesh.faces = base->faces + fill.faceCount;
      mesh.listCount = static_cast<int>(md.lists.size());
      mesh.lists = mesh.listCount ? listAt : nullptr;
      for (int l = 0; l < mesh.listCount; ++l) {
        const TriangleListDesc& ld = md.lists[l];
        ModelTriangleList& list = *listAt++;
        // The mesh vertices this list uses, in the order of its own vertex slots. The count must
        // be the one found in the first pass.
        std::vector<int> order = ListVertices(ld);
        list.mesh = &mesh;
        list.skinningType = static_cast<uint16_t>(ld.skinningType);
        list.vertexStride = static_cast<uint16_t>(ListStride(ld));
        list.vertexCount = static_cast<int>(order.size());
        list.maxWeights = ld.maxWeights;
        list.boneCount = static_cast<int>(ld.bones.size());
        for (int b = 0; b < list.boneCount; ++b) list.bones[b] = ld.bones[b];
        list.vertexIndices = base->listVertexIndices + fill.listVertexIndexCount;
        for (int vi : order) base->listVertexIndices[fill.listVertexIndexCount++] = static_cast<uint32_t>(vi);
        // Lists of one skinning type lie back to back in that type's area, so each type has its
        // own cursor.
        list.vertexData = workAt[ld.skinningType];
        workAt[ld.skinningType] += order.size() * list.vertexStride;
        // Counts and indices are stored in 16 bits, which bounds the size of one list.
        list.indexCount = static_cast<uint16_t>(ld.triangles.size());
        list.indices = indexAt;
        // The same position in the second run, which starts as many indices on as the whole model
        // has.
        list.secondIndices = indexAt + indices;
        indexAt += ld.triangles.size();
        // Maps a mesh vertex to its slot in the list. With order 5, 2, 7 a triangle 7, 5, 2 is
        // stored as 2, 0, 1. A vertex outside the order would read as slot 0, so the order has to
        // cover all corners.
        std::vector<int> slotOf(md.vertices.size(), 0);
        for (size_t k = 0; k < order.size(); ++k) slotOf[order[k]] = static_cast<int>(k);
        for (size_t i = 0; i < ld.triangles.size(); ++i)
          list.indices[i] = static_cast<uint16_t>(slotOf[ld.triangles[i]]);
        // Faces keep mesh vertex numbers, unlike the list indices just written. The bound i + 2
        // leaves out an incomplete triple at the end.
        for (size_t i = 0; i + 2 < ld.triangles.size(); i += 3) {
          ModelMeshFace& face = base->faces[fill.faceCount++];
          face.skinningType = list.skinningType;
          face.listIndex = static_cast<uint16_t>(l);
          for (int c = 0; c < 3; ++c) face.vertices[c] = static_cast<uint32_t>(ld.triangles[i + c]);
          mesh.faceCount++;
        }
        // One list that is not rigid is enough to make the whole frame count as skinned.
        if (list.skinningType != kSkinRigid) fr.skinned = 1;
        fr.triangleCount += list.indexCount / 3;
        fr.listVertexCount += list.vertexCount;
        base->totalTriangles += list.indexCount / 3;
        base->totalListVertices += list.vertexCount;
        base->indexFill += list.indexCount;
      }
    }

    fr.shapeCount = static_cast<int>(fd.shapes.size());
    fr.shapes = fr.shapeCount ? shapeAt : nullptr;
    for (const ShapeDesc& sd : fd.shapes) {
      ModelShape& shape = *shapeAt++;
      shape.frame = &fr;
      shape.name = intern(sd.name);
      shape.meshCount = static_cast<int>(sd.meshes.size());
      shape.meshes = shapeMeshAt;
      for (const ShapeMeshDesc& smd : sd.meshes) {
        ModelShapeMesh& sm = *shapeMeshAt++;
        // The mesh index counts within this frame, not within the model.
        sm.mesh = &fr.meshes[smd.mesh];
        // Marks the mesh itself, so code that sees just the mesh knows a shape acts on it.
        sm.mesh->shapeMesh = 1;
        sm.vertexCount = static_cast<int>(smd.vertices.size());
        sm.vertices = shapeVertexAt;
        for (const ShapeVertexDesc& sv : smd.vertices)
          *shapeVertexAt++ = {
              sv.meshVertex, {sv.position.x, sv.position.y, sv.position.z}, {sv.normal.x, sv.normal.y, sv.normal.z}};
        base->shapeVertexFill += sm.vertexCount;
      }
    }
  }
  // Turns the bytes back into vertex counts, which needs ListStride to equal the struct size for
  // these three types. The free-weight area stays in bytes, having no single stride.
  fill.rigidVertices = static_cast<int>(workBytes[0] / sizeof(RigidListVertex));
  fill.skin4Vertices = static_cast<int>(workBytes[1] / sizeof(Skin4ListVertex));
  fill.skin8Vertices = static_cast<int>(workBytes[2] / sizeof(Skin8ListVertex));
  fill.freeWeightBytes = static_cast<int>(workBytes[3]);

  // Animations: sets, their per-frame records and key sets, keys in the key data.
  ModelBaseAnim* animAt = base->anims;
  ModelAnimKeySet* keySetAt = base->keySets;
  auto* keyAt = static_cast<float*>(base->keyData);
  for (size_t s = 0; s < d.animSets.size(); ++s) {
    const AnimSetDesc& sd = d.animSets[s];
    ModelBaseAnimSet& set = base->animSets[s];
    set.name = intern(sd.name);
    set.index = static_cast<int>(s);
    set.length = sd.length;
    set.additive = sd.additive ? 1 : 0;
    set.matrixInterpolation = sd.matrixInterpolation ? 1 : 0;
    set.animCount = static_cast<int>(sd.anims.size());
    set.anims = set.animCount ? animAt : nullptr;
    for (const AnimDesc& ad : sd.anims) {
      ModelBaseAnim& anim = *animAt++;
      anim.animSet = &set;
      anim.frameIndex = ad.frame;
      // An animation for a frame the model lacks keeps its index but gets a null frame, and stays
      // out of the table.
      anim.frame = ad.frame >= 0 && ad.frame < frameCount ? &base->frames[ad.frame] : nullptr;
      anim.length = sd.length;
      anim.word = ad.word;
      // Row by set, column by frame: with 4 frames, set 1 and frame 2 use element 1 * 4 + 2 = 6.
      // Pairs without an animation stay null, and if a set names a frame twice the later one
      // stands.
      if (anim.frame) base->animTable[s * frameCount + ad.frame] = &anim;
      anim.keySetCount = static_cast<int>(ad.keySets.size());
      anim.keySets = anim.keySetCount ? keySetAt : nullptr;
      for (const KeySetDesc& kd : ad.keySets) {
        ModelAnimKeySet& k = *keySetAt++;
        k.type = static_cast<uint8_t>(kd.type);
        k.channel = static_cast<uint8_t>(kd.channel);
        k.explicitTimes = kd.explicitTimes ? 1 : 0;
        k.morphTarget = kd.morphTarget;
        k.keyCount = kd.KeyCount();
        k.timeStep = kd.timeStep;
        // Explicit times go in front of the values of the same key set. Without them no times are
        // stored, and the start time and step describe the keys.
        if (kd.explicitTimes) {
          k.times = keyAt;
          // An empty vector may have a null data pointer, which must not be handed to memcpy even
          // for 0 bytes.
          if (!kd.times.empty()) std::memcpy(keyAt, kd.times.data(), kd.times.size() * 4);
          keyAt += kd.times.size();
        } else {
          k.startTime = kd.startTime;
        }
        k.values = keyAt;
        if (!kd.values.empty()) std::memcpy(keyAt, kd.values.data(), kd.values.size() * 4);
        keyAt += kd.values.size();
      }
    }
  }
  base->keyFill = static_cast<uint32_t>(keyBytes);

  // Rigid bodies and joints.
  for (size_t i = 0; i < d.rigidBodies.size(); ++i) {
    const RigidBodyDesc& bd = d.rigidBodies[i];
    ModelBaseRigidBody& b = base->rigidBodies[i];
    b.index = static_cast<int>(i);
    b.name = intern(bd.name);
    // A body may stand without a frame: an index out of range gives null.
    b.frame = bd.frame >= 0 && bd.frame < frameCount ? &base->frames[bd.frame] : nullptr;
    PhysicsRigidBodyInfo& info = b.info;
    info.group = bd.group;
    info.mask = bd.mask;
    info.shape = static_cast<RigidBodyShape>(bd.shape);
    info.size[0] = bd.size.x;
    info.size[1] = bd.size.y;
    info.size[2] = bd.size.z;
    info.position = {bd.position.x, bd.position.y, bd.position.z};
    info.rotation[0] = bd.rotation.x;
    info.rotation[1] = bd.rotation.y;
    info.rotation[2] = bd.rotation.z;
    info.mass = bd.mass;
    info.linearDamping = bd.linearDamping;
    info.angularDamping = bd.angularDamping;
    info.restitution = bd.restitution;
    info.friction = bd.friction;
    info.mode = bd.mode;
  }
  for (size_t i = 0; i < d.joints.size(); ++i) {
    const JointDesc& jd = d.joints[i];
    ModelBaseJoint& j = base->joints[i];
    j.index = static_cast<int>(i);
    j.name = intern(jd.name);
    const int ends[2] = {jd.bodyA, jd.bodyB};
    for (int k = 0; k < 2; ++k)
      j.bodies[k] = ends[k] >= 0 && ends[k] < base->rigidBodyCount ? &base->rigidBodies[ends[k]] : nullptr;
    // The order of these eight vectors fixes the layout of the 24 floats: linearLower, for
    // instance, is vector 2 and starts at element 6.
    const Vec3 values[8] = {jd.position,     jd.rotation,     jd.linearLower,  jd.linearUpper,
                            jd.angularLower, jd.angularUpper, jd.linearSpring, jd.angularSpring};
    for (int k = 0; k < 8; ++k) {
      j.values[k * 3] = values[k].x;
      j.values[k * 3 + 1] = values[k].y;
      j.values[k * 3 + 2] = values[k].z;
    }
  }

  // The derived data comes last, since it needs the links and vertex data in place. Within a list,
  // setup runs before the filter, and the tangents wait until all lists are through both.
  for (int i = 0; i < base->listCount; ++i) {
    MV1SetupTriangleListVertices(&base->lists[i]);
    MV1FilterTriangleList(&base->lists[i]);
  }
  for (int i = 0; i < base->meshCount; ++i) MV1CalcTangents(&base->meshes[i]);
  MV1BuildBaseFrameMatrices(base);
  return handle;
}

// Builds a base and a model on it, and returns the model's handle or -1. The caller does not get
// the base's handle; on success the base is reached through the model.
int BuildModel(const ModelDescription& description) {
  int base = BuildModelBase(description);
  if (base == -1) return -1;
  int model = MV1AddModelHandle();
  // The order of the two tests matters: with no model handle, nothing may be created from the
  // base.
  if (model == -1 || MV1CreateModelFromBase(model, base, 0) == -1) {
    // Undoes the steps in reverse: the model goes first, as it may already refer to the base, and
    // a handle that was not obtained is skipped.
    if (model != -1) MV1ReleaseModel(model);
    MV1DeleteModelBaseHandle(base);
    return -1;
  }
  return model;
}

}  // namespace zt::modeldesc
