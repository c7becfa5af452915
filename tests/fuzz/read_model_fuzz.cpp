// Decodes bytes into an arbitrary intermediate model (frames, textures,
// materials, meshes with in-range and wild indices, skin weights, shapes, rigid
// bodies, joints, animations) and converts it, with the model system's
// handle managers up, no device and texture files never read. Whatever a
// reader could have written, the conversion refuses or builds a base that
// an instance can be made of.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/model/model_instance.h"
#include "engine/model/model_load.h"
#include "engine/model/model_system.h"
#include "engine/model_import/convert.h"
#include "engine/model_import/read_model.h"
#include "engine/window/screen_mode.h"
#include "engine/window/window_state.h"

namespace {

using namespace zt;

int NoTextureFile(const char*, void**, int*, void*) { return -1; }

// Reads values one after another; past the end every value is 0.
class Bytes {
 public:
  // Keeps the pointer without copying, so the input must outlive the reader.
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // At the end the position stays put and zeros follow, so a short input still makes a whole,
  // small model instead of stopping Fill midway.
  uint32_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U16() { return U8() | U8() << 8; }
  int32_t I32() { return static_cast<int32_t>(U16() | U16() << 16); }
  float F32() {
    uint32_t bits = static_cast<uint32_t>(I32());
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // Mostly an index below count; one time in eight a wild value.
  int32_t Index(int32_t count) {
    // With count 4, byte 10 gives 10 % 4 = 2, while byte 15 has its low three bits set and takes
    // the next four bytes as the index. An empty list gives 0, which is itself out of range there.
    uint32_t v = U8();
    if ((v & 7) == 7) return I32();
    return count > 0 ? static_cast<int32_t>(v % static_cast<uint32_t>(count)) : 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

template <class T>
T* Array(ReadModel* model, uint64_t count) {
  // The extra byte keeps the request above zero when count is 0, so a null result means a failed
  // allocation and not an empty list.
  return static_cast<T*>(AllocReadModelMemory(model, count * sizeof(T) + 1));
}

// Builds the model in dependency order: frames, textures and materials come first because meshes,
// shapes, bodies and animations point at them or index them. A failed allocation returns early,
// and the caller converts whatever part was built by then.
void Fill(ReadModel* m, Bytes& in) {
  m->reverseWinding = in.U8() & 1;
  m->alwaysMakeNormals = in.U8() & 1;
  m->noCullingForTranslucent = in.U8() & 1;
  ReadModelFrame* frames[8];
  const int frameCount = 1 + static_cast<int>(in.U8() % 8);
  for (int i = 0; i < frameCount; ++i) {
    // The parent is drawn from 0 to i, and i itself means no parent, so links only go to earlier
    // frames and cannot form a cycle. For frame 2, byte 4 gives 4 % 3 = 1, a child of frame 1;
    // byte 5 gives 2, a root.
    uint32_t parent = in.U8() % static_cast<uint32_t>(i + 1);
    frames[i] = AddReadModelFrame(m, "f", parent < static_cast<uint32_t>(i) ? frames[parent] : nullptr);
    if (!frames[i]) return;
    frames[i]->visible = in.U8() & 1;
    frames[i]->smoothingAngle = in.F32();
    const float angles[3] = {in.F32(), in.F32(), in.F32()};
    // The floats may have any bit pattern, so the matrix can hold NaN, infinity or a zero scale.
    Matrix4x4 local = MakeProductMatrix(MakeRotationXMatrix(angles[0]), MakeRotationYMatrix(angles[1]));
    local = MakeProductMatrix(local, MakeScaleMatrix(in.F32(), 1.0f, 1.0f));
    local.m[12] = in.F32();
    frames[i]->localMatrix = local;
  }
  ReadModelTexture* textures[4];
  const int textureCount = static_cast<int>(in.U8() % 4);
  for (int i = 0; i < textureCount; ++i) {
    textures[i] = AddReadModelTexture(m, "t", (in.U8() & 1) ? "t.png" : nullptr, nullptr, in.U8() & 1, in.F32(),
                                      in.U8() & 1, 0, 1);
    if (!textures[i]) return;
  }
  ReadModelMaterial* materials[6];
  const int materialCount = static_cast<int>(in.U8() % 6);
  for (int i = 0; i < materialCount; ++i) {
    ReadModelMaterial* mat = materials[i] = AddReadModelMaterial(m, "m");
    if (!mat) return;
    mat->diffuse = {in.F32(), in.F32(), in.F32(), in.F32()};
    // Without this test the modulo below would divide by zero. The same texture may fill several
    // of the up to nine layers.
    if (textureCount) {
      mat->diffuseTextureCount = static_cast<int32_t>(in.U8() % 10);
      for (int k = 0; k < mat->diffuseTextureCount; ++k) mat->diffuseTextures[k] = textures[in.U8() % textureCount];
      mat->toonDiffuseGradient = (in.U8() & 1) ? textures[0] : nullptr;
    }
  }
  const int meshCount = static_cast<int>(in.U8() % 6);
  for (int i = 0; i < meshCount; ++i) {
    // Several meshes may land on the same frame, and other frames may get none.
    ReadModelMesh* mesh = AddReadModelMesh(m, frames[in.U8() % frameCount]);
    if (!mesh) return;
    // From 0 to 47 positions; an empty mesh is kept and goes on to the converter.
    mesh->positionCount = static_cast<int32_t>(in.U8() % 48);
    mesh->positions = Array<Vector3>(m, static_cast<uint32_t>(mesh->positionCount));
    if (!mesh->positions) return;
    for (int p = 0; p < mesh->positionCount; ++p) mesh->positions[p] = {in.F32(), in.F32(), in.F32()};
    if (in.U8() & 1) {
      mesh->edgeWeights = Array<float>(m, static_cast<uint32_t>(mesh->positionCount));
      if (!mesh->edgeWeights) return;
      for (int p = 0; p < mesh->positionCount; ++p) mesh->edgeWeights[p] = in.F32();
    }
    // A draw of 0 skips the list, and the mesh keeps what AddReadModelMesh gave it; the faces
    // below still get normal indices.
    if (uint32_t normals = in.U8() % 8) {
      mesh->normalCount = static_cast<int32_t>(normals);
      mesh->normals = Array<Vector3>(m, normals);
      if (!mesh->normals) return;
      for (uint32_t n = 0; n < normals; ++n) mesh->normals[n] = {in.F32(), in.F32(), in.F32()};
    }
    if (uint32_t colors = in.U8() % 4) {
      mesh->colorCount = static_cast<int32_t>(colors);
      mesh->colors = Array<FloatColor>(m, colors);
      if (!mesh->colors) return;
      for (uint32_t c = 0; c < colors; ++c) mesh->colors[c] = {in.F32(), in.F32(), in.F32(), in.F32()};
    }
    for (int s = 0; s < 2; ++s) {
      if (uint32_t uvs = in.U8() % 4) {
        mesh->uvCounts[s] = static_cast<int32_t>(uvs);
        // Each entry is four floats, 16 bytes. No spare byte is needed, since uvs is at least 1
        // here.
        mesh->uvs[s] = static_cast<float(*)[4]>(AllocReadModelMemory(m, uvs * 16));
        if (!mesh->uvs[s]) return;
        for (uint32_t u = 0; u < uvs; ++u) mesh->uvs[s][u][0] = in.F32();
      }
    }
    if (materialCount) {
      // The count may be 0 even when the model has materials, and one material may fill several
      // slots.
      mesh->materialCount = static_cast<int32_t>(in.U8() % (materialCount + 1));
      for (int k = 0; k < mesh->materialCount; ++k) mesh->materials[k] = materials[in.U8() % materialCount];
    }
    const int faces = static_cast<int>(in.U8() % 40);
    const int corners = 3 + static_cast<int>(in.U8() % 4);
    // Must come before the face loop, which writes into the faces and the per-corner index arrays
    // set up here for the given number of corners.
    if (SetupReadModelMeshFaces(m, mesh, faces, corners) != 0) return;
    const int slots = mesh->materialCount ? mesh->materialCount : 1;
    for (int f = 0; f < faces; ++f) {
      ReadModelFace& face = mesh->faces[f];
      uint32_t q = in.U8();
      // Usually 3 up to corners; with the high bit set, anything from 0 to 8. With corners 5, byte
      // 7 gives 3 + 7 % 3 = 4, while byte 0x85 gives 133 % 9 = 7, more corners than the face has
      // room for, which the converter has to handle.
      face.cornerCount = (q & 0x80) ? static_cast<int32_t>(q % 9) : 3 + static_cast<int32_t>(q % (corners - 2));
      face.materialIndex = in.Index(slots);
      // Runs over the corners that were set up, not over cornerCount, so the harness itself stays
      // inside the arrays when the count is wild.
      for (int c = 0; c < corners; ++c) {
        face.positionIndices[c] = in.Index(mesh->positionCount);
        face.normalIndices[c] = in.Index(mesh->normalCount);
        face.colorIndices[c] = in.Index(mesh->colorCount);
        face.uvIndices[0][c] = in.Index(mesh->uvCounts[0]);
        face.uvIndices[1][c] = in.Index(mesh->uvCounts[1]);
      }
    }
    const int weights = static_cast<int>(in.U8() % 4);
    for (int w = 0; w < weights; ++w) {
      ReadModelSkinWeight* sw = AddReadModelSkinWeight(m);
      if (!sw) return;
      sw->boneFrame = in.Index(frameCount);
      sw->offset = MakeTranslationMatrix(in.F32(), 0, 0);
      sw->entryCount = static_cast<int32_t>(in.U8() % 8);
      sw->entries = Array<ReadModelSkinWeightEntry>(m, static_cast<uint32_t>(sw->entryCount));
      if (!sw->entries) return;
      // Entries may name the same position twice or one that does not exist, and their weights
      // need not add up to 1.
      for (int e = 0; e < sw->entryCount; ++e) sw->entries[e] = {in.Index(mesh->positionCount), in.F32()};
      // The weight joins the mesh only once its entries are filled, so an early return above
      // leaves no half-made weight in this list. At most three are added per mesh.
      mesh->skinWeights[mesh->skinWeightCount++] = sw;
    }
  }
  if (m->lastMesh && (in.U8() & 1)) {
    ReadModelMesh* mesh = m->lastMesh;
    // The shape sits either on the mesh's own frame or on the first frame, so the two can
    // disagree.
    ReadModelShape* shape = AddReadModelShape(m, "s", (in.U8() & 1) ? mesh->frame : frames[0]);
    if (!shape) return;
    shape->mesh = mesh;
    shape->hasNormals = in.U8() & 1;
    shape->vertexCount = static_cast<int32_t>(in.U8() % 8);
    shape->vertices = Array<ReadModelShapeVertex>(m, static_cast<uint32_t>(shape->vertexCount));
    if (!shape->vertices) return;
    for (int v = 0; v < shape->vertexCount; ++v)
      shape->vertices[v] = {in.Index(mesh->positionCount), {in.F32(), 0, 0}, {0, in.F32(), 0}};
  }
  const int bodies = static_cast<int>(in.U8() % 3);
  for (int i = 0; i < bodies; ++i) {
    ReadModelRigidBody* body = AddReadModelRigidBody(m, "b", (in.U8() & 1) ? frames[0] : nullptr);
    if (!body) return;
    // Any 32-bit value is let through, so the converter also meets shape kinds that the enum does
    // not name.
    body->shape = static_cast<RigidBodyShape>(in.I32());
    body->mass = in.F32();
  }
  const int joints = static_cast<int>(in.U8() % 3);
  for (int i = 0; i < joints; ++i) {
    ReadModelJoint* joint = AddReadModelJoint(m, "j");
    if (!joint) return;
    // With no bodies the usual index is 0, so a joint can name a body that is not there; both ends
    // can also name the same body.
    joint->bodies[0] = in.Index(bodies);
    joint->bodies[1] = in.Index(bodies);
  }
  if (in.U8() & 1) {
    ReadModelAnimSet* set = AddReadModelAnimSet(m, "s");
    if (!set) return;
    const int anims = static_cast<int>(in.U8() % 3);
    for (int a = 0; a < anims; ++a) {
      ReadModelAnim* anim = AddReadModelAnim(m, set);
      if (!anim) return;
      anim->frameIndex = in.Index(frameCount);
      ReadModelKeySet* keys = AddReadModelKeySet(m, anim);
      if (!keys) return;
      keys->type = static_cast<uint8_t>(in.U8() % 9);
      keys->target = static_cast<uint8_t>(in.U8());
      keys->timeForm = static_cast<ReadKeyTimeForm>(in.U8() & 1);
      keys->keyCount = static_cast<int32_t>(in.U8() % 5);
      keys->keys = AllocReadModelMemory(m, static_cast<uint64_t>(keys->keyCount) * 48 + 1);
      // Keys either carry a time each or share a start and a step; only the data for the chosen
      // form is filled in. The step may be zero, negative or NaN.
      if (keys->timeForm == ReadKeyTimeForm::kPerKey) {
        keys->times = Array<float>(m, static_cast<uint32_t>(keys->keyCount));
        if (!keys->times) return;
      } else {
        keys->startTime = in.F32();
        keys->timeStep = in.F32();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  // The static initialiser runs once per process, so all inputs share one model system, and the
  // size cap is in place before the first conversion.
  static bool started = [] {
    WindowCore().screenMode.HardwareRendering = 1;
    InitializeModelSystem();
    SetMaxModelBytes(uint64_t{16} << 20);
    return true;
  }();
  (void)started;
  static const ModelUserFileLoader loader = {&NoTextureFile, nullptr, nullptr};
  Bytes in(data, size);
  ModelLoadInfo info = {};
  MV1CopyLoadSettings(&info.settings);
  // The first byte sets the load options; Fill goes on reading from the byte after it.
  const uint32_t mode = in.U8();
  info.settings.mergeVertices = (mode & 1) ? 1 : 0;
  info.settings.recalculateNormals = (mode & 2) ? 1 : 0;
  info.path = "fuzz.x";
  info.name = "fuzz";
  info.folder = "";
  ReadModel model;
  InitReadModel(&model);
  Fill(&model, in);
  int base = ConvertReadModel(&info, &model, nullptr, &loader, 0);
  // The read model goes before the instance is made, whether or not the conversion worked, so a
  // base that still pointed into its memory would be caught using freed data.
  TermReadModel(&model);
  if (base < 0) return 0;
  int instance = MV1AddModelHandle();
  if (instance >= 0 && MV1CreateModelFromBase(instance, base, 0) == 0) {
    MV1ReleaseModel(instance);
  } else {
    // When creation fails the instance does not take the base with it, so both are let go here,
    // the instance first; otherwise handles would pile up from one input to the next.
    if (instance >= 0) MV1ReleaseModel(instance);
    MV1DeleteModelBaseHandle(base);
  }
  return 0;
}
