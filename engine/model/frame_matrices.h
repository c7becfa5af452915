// Frame matrices: the base frames' matrices at load, an instance's lazy
// refresh of its root, world and skinning matrices, the change flags that
// drive it, and the bounding boxes computed once per base.
#pragma once

#include <cstdint>

#include "engine/model/model_records.h"

namespace zt {

// A frame's local matrix S x R x P x T: scale, the rotation of the three
// angles in the order the code names (0 XYZ, 1 XZY, 2 YZX, 3 YXZ, 4 ZXY,
// 5 ZYX), the XYZ pre-rotation when given, translation. -1 for a code above
// 5, with out holding the scale matrix.
int ComposeFrameMatrix(const float rotation[3], Vector3 scale, Vector3 translation, const float* preRotation,
                       Matrix4x4* out, int order);

// Kind, local, world and inverse world matrices of every base frame (parents
// come before their children).
void MV1BuildBaseFrameMatrices(ModelBaseRecord* base);
// Returns at once while the matrices are valid; otherwise recomputes the root
// matrix when the model moved and the frames whose change bit is set.
void MV1RefreshModelMatrices(ModelRecord* model);
// Flags: kAnimTranslation, kAnimScale, kAnimEuler, kAnimQuaternionB,
// kAnimQuaternionA. The result is S x R x T with the translation unscaled.
void MV1ComposeLocalMatrix4x3(Matrix4x3* out, uint32_t flags, const Vector3* translation, const Vector3* scale,
                              int rotationOrder, const Vector3* rotation, const Quaternion* quaternion);
void MV1UpdateFrameSkinMatrices(ModelRecord* model, ModelFrameState* frame);
// Marks an item and everything below it changed (nothing when its own bit is
// already set: then so are those below it).
void MV1SetChangeFlag(const MV1ChangeRef* ref);
// Sets every byte of a change array unless the model's bit is set already.
void MV1MarkWholeChangeArray(uint32_t* bits, uint32_t bytes);
// The model box in world space at the first call for the base, shared by
// every later instance. With allowPending 0 a model that a loading job owns is
// refused.
int MV1GetModelBoundingBox(int modelHandle, Vector3* boxMax, Vector3* boxMin, int allowPending);

}  // namespace zt
