// What the model file tests share: reading file bytes with the MV1 reader,
// and a field-by-field comparison of two model bases.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/model/model_load.h"
#include "engine/model/model_records.h"
#include "engine/model/mv1_reader.h"
#include "tests/model_desc/model_description.h"

namespace zt::test {

// Reads the bytes as a model file named name (in no folder): the base
// handle or -1.
inline int ReadMv1Bytes(const std::vector<uint8_t>& file, const std::string& name = "model.mv1",
                        const ModelLoadSettings* settings = nullptr) {
  // The reader gets its own copy of the bytes, so the caller's const vector stays as it was
  // whatever happens to the buffer. One zero byte is added behind the file's last byte.
  std::vector<uint8_t> data = file;
  data.push_back(0);
  // Starts zeroed, so with no settings passed the load runs with a zeroed settings block.
  ModelLoadInfo info = {};
  if (settings) info.settings = *settings;
  info.fileData = data.data();
  // Taken from file, not data, so the added zero is not counted: a 100-byte file gives a 101-byte
  // buffer and a fileSize of 100.
  info.fileSize = static_cast<int32_t>(file.size());
  info.path = name.c_str();
  info.name = name.c_str();
  info.folder = "";
  // The pointers in info lead to data, to name and to info itself, and are good only during this
  // call; data is freed on return, so a base must not go on pointing into it.
  return LoadMV1File(&info, 0);
}

// ------------------------------------------------------------ comparison

template <class T>
int IndexOf(const T* p, const T* first) {
  // Two bases lie at different addresses, so links are compared as element offsets: a pointer to
  // a.frames[2] gives 2, as does one to b.frames[2]. Null gives -1, so a link missing on one side
  // only is a mismatch. A p that is not null must point into the array that starts at first, or
  // the subtraction means nothing.
  return p ? static_cast<int>(p - first) : -1;
}

// aBase and bBase must be the start of the mask array that the change points into, each from its
// own base. The text in what goes into the failure message, to tell draw changes from matrix
// changes.
inline void ExpectSameChange(const MV1ChangeInfo& a, const uint32_t* aBase, const MV1ChangeInfo& b,
                             const uint32_t* bBase, const char* what) {
  EXPECT_EQ(a.wordIndex, b.wordIndex) << what;
  EXPECT_EQ(a.ownBit, b.ownBit) << what;
  EXPECT_EQ(a.maskWordCount, b.maskWordCount) << what;
  // Compares where the mask words start within the array; the words themselves are compared once
  // for the whole base, by ExpectSameBase.
  EXPECT_EQ(IndexOf(a.maskWords, aBase), IndexOf(b.maskWords, bBase)) << what;
}

// The test for n == 0 comes first because memcmp must not be given null pointers even for no
// bytes, and an empty array may be null. Being a comparison of bits, it tells 0.0f from -0.0f and
// takes in any padding inside a record.
inline bool SameBytes(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// Every field of two bases, records compared through their indices.
inline void ExpectSameBase(const ModelBaseRecord& a, const ModelBaseRecord& b) {
  // EXPECT checks let the comparison go on, so one run can report many differences. A failed
  // ASSERT leaves this function at once, and nothing below it is compared; the caller itself
  // carries on.
  EXPECT_STREQ(a.name, b.name);
  EXPECT_EQ(a.fileWord, b.fileWord);
  EXPECT_EQ(a.frameCount, b.frameCount);
  EXPECT_EQ(a.topFrameCount, b.topFrameCount);
  EXPECT_EQ(IndexOf(a.firstTopFrame, a.frames), IndexOf(b.firstTopFrame, b.frames));
  EXPECT_EQ(IndexOf(a.lastTopFrame, a.frames), IndexOf(b.lastTopFrame, b.frames));
  EXPECT_EQ(a.drawMaskBytes, b.drawMaskBytes);
  EXPECT_EQ(a.matrixMaskBytes, b.matrixMaskBytes);
  EXPECT_TRUE(SameBytes(a.drawMasks, b.drawMasks, a.drawMaskBytes));
  EXPECT_TRUE(SameBytes(a.matrixMasks, b.matrixMasks, a.matrixMaskBytes));
  EXPECT_EQ(a.totalTriangles, b.totalTriangles);
  EXPECT_EQ(a.totalListVertices, b.totalListVertices);
  EXPECT_EQ(a.indexFill, b.indexFill);
  EXPECT_EQ(a.keyFill, b.keyFill);
  EXPECT_TRUE(SameBytes(&a.fill, &b.fill, sizeof a.fill));
  EXPECT_TRUE(SameBytes(&a.shapeWork, &b.shapeWork, sizeof a.shapeWork));
  EXPECT_EQ(a.shapeVertexFill, b.shapeVertexFill);

  // Must match before the loop, which runs to a's count and reads the same elements of b.
  ASSERT_EQ(a.usedBoneCount, b.usedBoneCount);
  for (int i = 0; i < a.usedBoneCount; ++i)
    EXPECT_EQ(IndexOf(a.usedBones[i], a.skinBones), IndexOf(b.usedBones[i], b.skinBones)) << "used bone " << i;
  ASSERT_EQ(a.skinBoneCount, b.skinBoneCount);
  ASSERT_EQ(a.boneUserCount, b.boneUserCount);
  // Compared once here as a whole array; the skin bones below then need only the start and the
  // length of their part of it.
  EXPECT_TRUE(SameBytes(a.boneUsers, b.boneUsers, sizeof(ModelBoneUser) * a.boneUserCount));
  for (int i = 0; i < a.skinBoneCount; ++i) {
    const ModelSkinBoneEntry &x = a.skinBones[i], &y = b.skinBones[i];
    EXPECT_TRUE(SameBytes(&x.offset, &y.offset, sizeof x.offset)) << "skin bone " << i;
    EXPECT_EQ(x.translationOnly, y.translationOnly);
    EXPECT_EQ(x.boneFrame, y.boneFrame);
    EXPECT_EQ(x.userCount, y.userCount);
    // With userCount equal as well, the same start index means the same run of boneUsers.
    EXPECT_EQ(IndexOf(x.users, a.boneUsers), IndexOf(y.users, b.boneUsers));
  }

  for (int i = 0; i < a.frameCount; ++i) {
    // Adds the frame number to failures reported in this pass of the loop, those from inside
    // ExpectSameChange included.
    SCOPED_TRACE("frame " + std::to_string(i));
    const ModelBaseFrame &x = a.frames[i], &y = b.frames[i];
    EXPECT_STREQ(x.name, y.name);
    EXPECT_EQ(x.index, y.index);
    // Draw changes are measured from drawMasks and matrix changes, on the next line, from
    // matrixMasks; swapping the two would subtract pointers of unrelated arrays.
    ExpectSameChange(x.drawChange, a.drawMasks, y.drawChange, b.drawMasks, "draw");
    ExpectSameChange(x.matrixChange, a.matrixMasks, y.matrixChange, b.matrixMasks, "matrix");
    EXPECT_EQ(x.sourceWords[0], y.sourceWords[0]);
    EXPECT_EQ(x.sourceWords[1], y.sourceWords[1]);
    // A frame without a parent gives -1 on both sides. The same holds for the child and sibling
    // links that follow.
    EXPECT_EQ(IndexOf(x.parent, a.frames), IndexOf(y.parent, b.frames));
    EXPECT_EQ(IndexOf(x.firstChild, a.frames), IndexOf(y.firstChild, b.frames));
    EXPECT_EQ(IndexOf(x.lastChild, a.frames), IndexOf(y.lastChild, b.frames));
    EXPECT_EQ(IndexOf(x.previousSibling, a.frames), IndexOf(y.previousSibling, b.frames));
    EXPECT_EQ(IndexOf(x.nextSibling, a.frames), IndexOf(y.nextSibling, b.frames));
    EXPECT_TRUE(SameBytes(&x.worldMatrix, &y.worldMatrix, sizeof x.worldMatrix));
    EXPECT_TRUE(SameBytes(&x.inverseWorldMatrix, &y.inverseWorldMatrix, sizeof x.worldMatrix));
    EXPECT_EQ(x.localKind, y.localKind);
    EXPECT_TRUE(SameBytes(&x.localMatrix, &y.localMatrix, sizeof x.localMatrix));
    // 12 bytes are three 4-byte components, compared bit for bit with no tolerance.
    EXPECT_TRUE(SameBytes(&x.translation, &y.translation, 12));
    EXPECT_TRUE(SameBytes(&x.scale, &y.scale, 12));
    EXPECT_TRUE(SameBytes(&x.rotation, &y.rotation, 12));
    EXPECT_TRUE(SameBytes(&x.quaternion, &y.quaternion, sizeof x.quaternion));
    EXPECT_EQ(x.rotationOrder, y.rotationOrder);
    EXPECT_EQ(x.ignoreParent, y.ignoreParent);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.skinned, y.skinned);
    EXPECT_EQ(x.triangleCount, y.triangleCount);
    EXPECT_EQ(x.listVertexCount, y.listVertexCount);
    EXPECT_EQ(x.meshCount, y.meshCount);
    // Only the start of the frame's run of meshes is checked here, its length by meshCount above;
    // the mesh loop further down compares the contents.
    EXPECT_EQ(IndexOf(x.meshes, a.meshes), IndexOf(y.meshes, b.meshes));
    EXPECT_EQ(x.boneEntryCount, y.boneEntryCount);
    EXPECT_EQ(IndexOf(x.boneEntries, a.skinBones), IndexOf(y.boneEntries, b.skinBones));
    EXPECT_EQ(x.usedBoneCount, y.usedBoneCount);
    EXPECT_EQ(IndexOf(x.usedBones, a.usedBones), IndexOf(y.usedBones, b.usedBones));
    EXPECT_EQ(IndexOf(x.attachment, a.attachments), IndexOf(y.attachment, b.attachments));
    EXPECT_EQ(x.maxWeights, y.maxWeights);
    EXPECT_EQ(x.smoothingAngle, y.smoothingAngle);
    EXPECT_EQ(x.rebuildNormals, y.rebuildNormals);
    EXPECT_EQ(x.positionCount, y.positionCount);
    EXPECT_EQ(x.positionStride, y.positionStride);
    // The stride is in bytes, so 10 positions of stride 16 compare 160 bytes. The cast comes
    // before the product so that it is worked out in size_t and not in int.
    EXPECT_TRUE(SameBytes(x.positions, y.positions, static_cast<size_t>(x.positionCount) * x.positionStride));
    // Stops here on a mismatch, since the next line reads a's number of normals from both arrays.
    ASSERT_EQ(x.normalCount, y.normalCount);
    EXPECT_TRUE(SameBytes(x.normals, y.normals, sizeof(ModelNormal) * x.normalCount));
    EXPECT_EQ(x.shapeCount, y.shapeCount);
    EXPECT_EQ(IndexOf(x.shapes, a.shapes), IndexOf(y.shapes, b.shapes));
  }

  ASSERT_EQ(a.meshCount, b.meshCount);
  for (int i = 0; i < a.meshCount; ++i) {
    SCOPED_TRACE("mesh " + std::to_string(i));
    const ModelBaseMesh &x = a.meshes[i], &y = b.meshes[i];
    EXPECT_EQ(IndexOf(x.frame, a.frames), IndexOf(y.frame, b.frames));
    EXPECT_EQ(IndexOf(x.material, a.materials), IndexOf(y.material, b.materials));
    ExpectSameChange(x.drawChange, a.drawMasks, y.drawChange, b.drawMasks, "draw");
    EXPECT_EQ(x.vertexDiffuse, y.vertexDiffuse);
    EXPECT_EQ(x.vertexSpecular, y.vertexSpecular);
    EXPECT_EQ(x.vertexAlpha, y.vertexAlpha);
    EXPECT_EQ(x.listCount, y.listCount);
    EXPECT_EQ(IndexOf(x.lists, a.lists), IndexOf(y.lists, b.lists));
    EXPECT_EQ(x.visible, y.visible);
    EXPECT_EQ(x.cullMode, y.cullMode);
    EXPECT_EQ(x.shapeMesh, y.shapeMesh);
    EXPECT_EQ(x.uvSetCount, y.uvSetCount);
    EXPECT_EQ(x.uvComponents, y.uvComponents);
    EXPECT_EQ(x.vertexCount, y.vertexCount);
    EXPECT_EQ(x.vertexStride, y.vertexStride);
    // Vertex size varies from mesh to mesh, so the length comes from the mesh's own stride: 24
    // vertices of 32 bytes make 768.
    EXPECT_TRUE(SameBytes(x.vertices, y.vertices, static_cast<size_t>(x.vertexCount) * x.vertexStride));
    EXPECT_EQ(x.faceCount, y.faceCount);
    EXPECT_TRUE(SameBytes(x.faces, y.faces, sizeof(ModelMeshFace) * x.faceCount));
  }

  ASSERT_EQ(a.listCount, b.listCount);
  for (int i = 0; i < a.listCount; ++i) {
    SCOPED_TRACE("list " + std::to_string(i));
    const ModelTriangleList &x = a.lists[i], &y = b.lists[i];
    EXPECT_EQ(IndexOf(x.mesh, a.meshes), IndexOf(y.mesh, b.meshes));
    EXPECT_EQ(x.skinningType, y.skinningType);
    EXPECT_EQ(x.vertexStride, y.vertexStride);
    EXPECT_EQ(x.vertexCount, y.vertexCount);
    EXPECT_EQ(x.maxWeights, y.maxWeights);
    EXPECT_EQ(x.boneCount, y.boneCount);
    // The length is that of the bones member and does not depend on boneCount.
    EXPECT_TRUE(SameBytes(x.bones, y.bones, sizeof x.bones));
    // 4 bytes for each vertex index, while the entries of indices and secondIndices below take 2:
    // 6 of those are 12 bytes.
    EXPECT_TRUE(SameBytes(x.vertexIndices, y.vertexIndices, 4u * x.vertexCount));
    EXPECT_TRUE(SameBytes(x.vertexData, y.vertexData, static_cast<size_t>(x.vertexCount) * x.vertexStride));
    EXPECT_EQ(x.indexCount, y.indexCount);
    EXPECT_TRUE(SameBytes(x.indices, y.indices, 2u * x.indexCount));
    EXPECT_EQ(x.secondIndexCount, y.secondIndexCount);
    // A list with no second indices passes whatever its pointer is, because SameBytes looks at
    // nothing when the length is 0.
    EXPECT_TRUE(SameBytes(x.secondIndices, y.secondIndices, 2u * x.secondIndexCount));
  }

  ASSERT_EQ(a.materialCount, b.materialCount);
  for (int i = 0; i < a.materialCount; ++i) {
    SCOPED_TRACE("material " + std::to_string(i));
    const ModelBaseMaterial &x = a.materials[i], &y = b.materials[i];
    // The name is a pointer into each base's own memory, so its text is compared apart from the
    // rest. The byte comparison runs from toonKind to the end of the record: a pointer member
    // added in that range would make equal bases differ, and a member placed before toonKind would
    // need a check of its own.
    EXPECT_STREQ(x.name, y.name);
    // Everything after the name is plain values.
    EXPECT_TRUE(SameBytes(&x.toonKind, &y.toonKind, sizeof x - offsetof(ModelBaseMaterial, toonKind)));
  }
  ASSERT_EQ(a.textureCount, b.textureCount);
  for (int i = 0; i < a.textureCount; ++i) {
    SCOPED_TRACE("texture " + std::to_string(i));
    const ModelBaseTexture &x = a.textures[i], &y = b.textures[i];
    EXPECT_STREQ(x.name, y.name);
    // EXPECT_STREQ tells a null string from an empty one; here both mean no file name, so null is
    // turned into "" first. The alpha file gets the same treatment.
    EXPECT_STREQ(x.colorFileName ? x.colorFileName : "", y.colorFileName ? y.colorFileName : "");
    EXPECT_STREQ(x.alphaFileName ? x.alphaFileName : "", y.alphaFileName ? y.alphaFileName : "");
    EXPECT_EQ(x.bumpMap, y.bumpMap);
    EXPECT_EQ(x.bumpScale, y.bumpScale);
    EXPECT_EQ(x.addressU, y.addressU);
    EXPECT_EQ(x.addressV, y.addressV);
    EXPECT_EQ(x.filter, y.filter);
    EXPECT_EQ(x.turnFlag, y.turnFlag);
    EXPECT_EQ(x.bmpAlphaCheck, y.bmpAlphaCheck);
  }
  ASSERT_EQ(a.attachmentCount, b.attachmentCount);
  for (int i = 0; i < a.attachmentCount; ++i) {
    EXPECT_STREQ(a.attachments[i].name, b.attachments[i].name);
    EXPECT_TRUE(SameBytes(a.attachments[i].values, b.attachments[i].values, sizeof a.attachments[i].values));
  }

  ASSERT_EQ(a.shapeCount, b.shapeCount);
  ASSERT_EQ(a.shapeMeshCount, b.shapeMeshCount);
  for (int i = 0; i < a.shapeCount; ++i) {
    EXPECT_STREQ(a.shapes[i].name, b.shapes[i].name);
    EXPECT_EQ(IndexOf(a.shapes[i].frame, a.frames), IndexOf(b.shapes[i].frame, b.frames));
    EXPECT_EQ(a.shapes[i].meshCount, b.shapes[i].meshCount);
    // A shape owns a run of shapeMeshes, checked by start and length; the loop after this one
    // compares what the run holds.
    EXPECT_EQ(IndexOf(a.shapes[i].meshes, a.shapeMeshes), IndexOf(b.shapes[i].meshes, b.shapeMeshes));
  }
  for (int i = 0; i < a.shapeMeshCount; ++i) {
    const ModelShapeMesh &x = a.shapeMeshes[i], &y = b.shapeMeshes[i];
    EXPECT_EQ(IndexOf(x.mesh, a.meshes), IndexOf(y.mesh, b.meshes));
    ASSERT_EQ(x.vertexCount, y.vertexCount);
    EXPECT_TRUE(SameBytes(x.vertices, y.vertices, sizeof(ModelShapeVertex) * x.vertexCount)) << "shape mesh " << i;
  }

  ASSERT_EQ(a.rigidBodyCount, b.rigidBodyCount);
  // Gravity counts only when there are bodies, so bases without any may differ in it.
  if (a.rigidBodyCount) {
    EXPECT_EQ(a.physicsGravity, b.physicsGravity);
  }
  for (int i = 0; i < a.rigidBodyCount; ++i) {
    const ModelBaseRigidBody &x = a.rigidBodies[i], &y = b.rigidBodies[i];
    EXPECT_EQ(x.index, y.index);
    EXPECT_STREQ(x.name, y.name);
    EXPECT_EQ(IndexOf(x.frame, a.frames), IndexOf(y.frame, b.frames));
    // Stops short of boneMatrix, which is a pointer and not a value to compare by its bytes; it is
    // expected to be null in a base.
    EXPECT_TRUE(SameBytes(&x.info, &y.info, offsetof(PhysicsRigidBodyInfo, boneMatrix))) << "body " << i;
    EXPECT_EQ(x.info.boneMatrix, nullptr);
  }
  ASSERT_EQ(a.jointCount, b.jointCount);
  for (int i = 0; i < a.jointCount; ++i) {
    const ModelBaseJoint &x = a.joints[i], &y = b.joints[i];
    EXPECT_EQ(x.index, y.index);
    EXPECT_STREQ(x.name, y.name);
    // A joint side that has no body gives -1, and must then have none in the other base either.
    EXPECT_EQ(IndexOf(x.bodies[0], a.rigidBodies), IndexOf(y.bodies[0], b.rigidBodies));
    EXPECT_EQ(IndexOf(x.bodies[1], a.rigidBodies), IndexOf(y.bodies[1], b.rigidBodies));
    EXPECT_TRUE(SameBytes(x.values, y.values, sizeof x.values));
  }

  ASSERT_EQ(a.keySetCount, b.keySetCount);
  for (int i = 0; i < a.keySetCount; ++i) {
    SCOPED_TRACE("key set " + std::to_string(i));
    const ModelAnimKeySet &x = a.keySets[i], &y = b.keySets[i];
    EXPECT_EQ(x.type, y.type);
    EXPECT_EQ(x.channel, y.channel);
    EXPECT_EQ(x.explicitTimes, y.explicitTimes);
    EXPECT_EQ(x.morphTarget, y.morphTarget);
    ASSERT_EQ(x.keyCount, y.keyCount);
    // Key times are stored one by one or as a start and a step. The times array is read only in
    // the first case, the step and start only in the second.
    if (x.explicitTimes) {
      for (int k = 0; k < x.keyCount; ++k) EXPECT_EQ(x.times[k], y.times[k]) << "time " << k;
    } else {
      EXPECT_EQ(x.timeStep, y.timeStep);
      EXPECT_EQ(x.startTime, y.startTime);
    }
    // Floats in one key: 3 for type 1, 1 for type 5, 4 for the other types. Ten keys thus compare
    // 30, 10 or 40 floats. A new type with another width needs a case here, or the loop reads too
    // few or too many.
    int width = x.type == 1 ? 3 : x.type == 5 ? 1 : 4;
    // Compares float by float so that a failure names the place: value 7 of a type 1 set is key 2,
    // component 1. Unlike a byte comparison, this takes 0.0f and -0.0f as equal.
    for (int k = 0; k < width * x.keyCount; ++k)
      EXPECT_EQ(static_cast<const float*>(x.values)[k], static_cast<const float*>(y.values)[k]) << "value " << k;
  }
  ASSERT_EQ(a.animCount, b.animCount);
  for (int i = 0; i < a.animCount; ++i) {
    const ModelBaseAnim &x = a.anims[i], &y = b.anims[i];
    EXPECT_EQ(IndexOf(x.animSet, a.animSets), IndexOf(y.animSet, b.animSets));
    EXPECT_EQ(IndexOf(x.frame, a.frames), IndexOf(y.frame, b.frames));
    EXPECT_EQ(x.frameIndex, y.frameIndex);
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.word, y.word);
    EXPECT_EQ(x.keySetCount, y.keySetCount);
    // The key sets were compared in full above, so the start of the run and keySetCount are
    // enough.
    EXPECT_EQ(IndexOf(x.keySets, a.keySets), IndexOf(y.keySets, b.keySets));
  }
  ASSERT_EQ(a.animSetCount, b.animSetCount);
  for (int i = 0; i < a.animSetCount; ++i) {
    const ModelBaseAnimSet &x = a.animSets[i], &y = b.animSets[i];
    EXPECT_STREQ(x.name, y.name);
    EXPECT_EQ(x.index, y.index);
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.animCount, y.animCount);
    EXPECT_EQ(IndexOf(x.anims, a.anims), IndexOf(y.anims, b.anims));
    EXPECT_EQ(x.additive, y.additive);
    EXPECT_EQ(x.matrixInterpolation, y.matrixInterpolation);
  }
  // The table has one entry for each pairing of animation set and frame, so 2 sets and 5 frames
  // give 10. An entry is a pointer into anims, or null, which compares as -1.
  for (int i = 0; i < a.animSetCount * a.frameCount; ++i)
    EXPECT_EQ(IndexOf(a.animTable[i], a.anims), IndexOf(b.animTable[i], b.anims)) << "animation table " << i;
}

}  // namespace zt::test
