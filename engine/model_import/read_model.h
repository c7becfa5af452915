// The intermediate model that every importer fills and the converter turns
// into a model base. Every record, array and string of one model lives on
// its loader memory list and goes in one sweep with TermReadModel.
//
// Records link to each other with full-width pointers; the data arrays
// (positions, faces' index runs, colours, UVs, shape vertices, keys) keep
// their fixed layouts.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_records.h"
#include "engine/model/model_system.h"
#include "engine/model/rotation_math.h"

namespace zt {

constexpr int kReadModelUvSets = 8;
constexpr int kReadModelMeshMaterials = 256;
constexpr int kReadModelMeshSkinWeights = 4096;
constexpr int kReadModelMaterialTextures = 256;
constexpr float kReadModelDefaultSmoothingAngle = 1.5207964f;

struct ReadModelFrame;
struct ReadModelMesh;
struct ReadModelMaterial;
struct ReadModelTexture;
struct ReadModelShape;
struct ReadModelMeshWork;

struct ReadModelFrameAttachment {
  int32_t header[4];
  int32_t values[21];
};

struct ReadModelFrame {
  ReadModelFrame *previous, *next;
  int32_t index;
  char* name;
  int32_t subtreeMeshSlots;  // converter work
  int32_t descendantCount;   // converter work
  int32_t visible;
  void* readerBone;       // the reader's own
  Matrix4x4 readerWorld;  // the reader's own
  Matrix4x4 localMatrix;
  Vector3 translation;
  Vector3 scale;
  Vector3 rotation;
  int32_t rotationOrder;
  Quaternion quaternion;
  int32_t ignoreParent;
  ReadModelFrameAttachment* attachment;
  int32_t mostInfluences;  // converter work
  float smoothingAngle;
  int32_t meshCount;
  ReadModelMesh *firstMesh, *lastMesh;
  int32_t shapeCount;
  ReadModelShape *firstShape, *lastShape;
  ReadModelFrame* parent;
  ReadModelFrame *firstChild, *lastChild;
  ReadModelFrame *nextSibling, *previousSibling;
  ModelBaseFrame* converted;  // converter work
};

// A polygon; its eleven index arrays are runs of the mesh's index area (an
// array the mesh's face storage was not asked for is null).
struct ReadModelFace {
  int32_t cornerCount;
  int32_t triangleCount;
  int32_t* positionIndices;
  int32_t* normalIndices;
  int32_t* colorIndices;
  int32_t* uvIndices[kReadModelUvSets];
  int32_t materialIndex;
  Vector3 faceNormal;
};

struct ReadModelSkinWeightEntry {
  int32_t position;
  float weight;
};

struct ReadModelSkinWeight {
  Matrix4x4 offset;
  int32_t boneFrame;  // -1: no frame matched the bone
  int32_t entryCount;
  ReadModelSkinWeightEntry* entries;
};

struct ReadModelMesh {
  ReadModelMesh *previous, *next;
  int32_t index;
  int32_t faceCount;
  ReadModelFace* faces;
  int32_t* cornerIndexArea;
  int32_t cornersPerFace;
  uint32_t faceRuns;     // the index arrays the faces have (ReadModelFaceRun bits)
  int32_t faceCapacity;  // faces the storage holds
  int32_t positionCount;
  Vector3* positions;
  float* edgeWeights;  // per position, or null
  int32_t normalCount;
  Vector3* normals;  // or null: normals are generated
  uint8_t* normalWorkFlags;
  int32_t colorCount;
  FloatColor* colors;  // or null: the material's colours
  int32_t uvCounts[kReadModelUvSets];
  float (*uvs[kReadModelUvSets])[4];  // u, v, and two unused
  int32_t materialCount;              // 0: one slot without a material
  ReadModelMaterial* materials[kReadModelMeshMaterials];
  int32_t skinWeightCount;
  ReadModelSkinWeight* skinWeights[kReadModelMeshSkinWeights];
  ReadModelMeshWork* work;  // converter work
  int32_t shapeTarget;
  ReadModelFrame* frame;
  ReadModelMesh *nextInFrame, *previousInFrame;
};

struct ReadModelMaterial {
  ReadModelMaterial *previous, *next;
  int32_t index;
  char* name;
  ModelToonKind toonKind;
  int32_t diffuseTextureCount;
  ReadModelTexture* diffuseTextures[kReadModelMaterialTextures];
  int32_t sphereTextureCount;
  ReadModelTexture* sphereTextures[kReadModelMaterialTextures];
  int32_t normalTextureCount;
  ReadModelTexture* normalTextures[kReadModelMaterialTextures];
  FloatColor ambient, diffuse, specular, emissive;
  float power;
  int32_t toonDiffuseGradientNumber;
  int32_t toonSpecularGradientNumber;
  ReadModelTexture* toonDiffuseGradient;
  ReadModelTexture* toonSpecularGradient;
  int32_t diffuseGradientBlend;
  int32_t specularGradientBlend;
  float outlineWidth;
  float outlineMinWidth;
  FloatColor outlineColor;
  int32_t blendMode;
  int32_t blendParam;
};

struct ReadModelTexture {
  ReadModelTexture *previous, *next;
  int32_t index;
  char* name;
  int32_t addressU, addressV;
  int32_t filter;
  char* colorFile;
  char* alphaFile;
  int32_t bumpMap;
  float bumpScale;
  int32_t layerBlend;
  int32_t switchA;  // the turn flag of the texture loader
  int32_t switchB;  // its 32-bit BMP alpha check
};

struct ReadModelShapeVertex {
  int32_t targetPosition;
  Vector3 positionOffset;
  Vector3 normal;
};
static_assert(sizeof(ReadModelShapeVertex) == 28);

struct ReadModelShape {
  ReadModelShape *previous, *next;
  int32_t index;
  char* name;
  ReadModelMesh* mesh;
  int32_t hasNormals;
  int32_t vertexCount;
  ReadModelShapeVertex* vertices;
  int32_t* targetTable;  // converter work
  ReadModelFrame* frame;
  ReadModelShape *nextInFrame, *previousInFrame;
};

struct ReadModelRigidBody {
  ReadModelRigidBody *previous, *next;
  int32_t index;
  char* name;
  ReadModelFrame* frame;
  int32_t group;
  uint32_t groupMask;
  RigidBodyShape shape;
  float size[3];
  Vector3 position;
  float rotation[3];
  float mass;
  float linearDamping, angularDamping;
  float restitution, friction;
  int32_t mode;  // kRigidBodyFollowsBone or simulated
  int32_t flags;
};

struct ReadModelJoint {
  ReadModelJoint *previous, *next;
  int32_t index;
  char* name;
  int32_t bodies[2];
  float values[24];
};

struct ReadModelAnim;
struct ReadModelKeySet;

struct ReadModelAnimSet {
  ReadModelAnimSet *previous, *next;
  int32_t index;
  char* name;
  int32_t word;
  float length;
  int32_t additive;
  int32_t matrixInterpolation;
  int32_t animCount;
  ReadModelAnim *firstAnim, *lastAnim;
};

struct ReadModelAnim {
  ReadModelAnimSet* set;
  ReadModelAnim *previous, *next;
  int32_t index;
  char* frameName;
  int32_t frameIndex;
  float length;
  int32_t word;
  int32_t keySetCount;
  ReadModelKeySet *firstKeySet, *lastKeySet;
  ReadModelAnim *previousInSet, *nextInSet;
};

enum ReadModelKeyType : uint8_t {
  kReadKeyQuaternion = 0,
  kReadKeyVector = 1,
  kReadKeyMatrix4x3 = 2,
  kReadKeyMatrix3x3 = 3,
  kReadKeyFloatA = 4,
  kReadKeyFloatB = 5,
  kReadKeyFloatC = 6,
  kReadKeyQuaternionVmd = 7,
};

// Bytes of one key of the type; 0 for an unknown type.
int ReadModelKeySize(int type);

// Where a key set's key times come from.
enum class ReadKeyTimeForm : uint8_t {
  kStartAndStep = 0,  // startTime + i x timeStep
  kPerKey = 1,        // times[i]
};

struct ReadModelKeySet {
  ReadModelKeySet *previous, *next;
  int32_t index;
  uint8_t type;
  uint8_t target;
  ReadKeyTimeForm timeForm;
  int32_t targetNumber;
  float length;
  int32_t keyCount;
  float timeStep;
  union {
    float* times;
    float startTime;
  };
  void* keys;
  ReadModelKeySet *previousInAnim, *nextInAnim;
};

struct ReadModel {
  LoaderMemoryBlock* memory;
  char* filePath;  // MemAlloc'ed by the reader
  char* fileName;
  int32_t reverseWinding;
  int32_t alwaysMakeNormals;
  uint32_t keyDataBytes;
  int32_t noCullingForTranslucent;
  int32_t keepMatrixKeys;
  int32_t frameCount;
  ReadModelFrame *firstFrame, *lastFrame;
  int32_t materialCount;
  ReadModelMaterial *firstMaterial, *lastMaterial;
  int32_t textureCount;
  ReadModelTexture *firstTexture, *lastTexture;
  int32_t meshCount;
  ReadModelMesh *firstMesh, *lastMesh;
  int32_t shapeCount;
  ReadModelShape *firstShape, *lastShape;
  int32_t rigidBodyCount;
  ReadModelRigidBody *firstRigidBody, *lastRigidBody;
  int32_t jointCount;
  ReadModelJoint *firstJoint, *lastJoint;
  int32_t attachmentCount;
  int32_t animSetCount;
  ReadModelAnimSet *firstAnimSet, *lastAnimSet;
  int32_t animCount;
  ReadModelAnim *firstAnim, *lastAnim;
  int32_t keySetCount;
  ReadModelKeySet *firstKeySet, *lastKeySet;
  uint32_t stringBytes;
  int32_t skinWeightCount;
};

int InitReadModel(ReadModel* model);
int TermReadModel(ReadModel* model);
char* AddReadModelString(ReadModel* model, const char* text);
// Copies the file's path and name (null counts as "") into the model, which
// frees them with itself; -1 when either copy cannot be allocated.
int CopyReadModelPaths(ReadModel* model, const char* path, const char* name);
ReadModelFrame* AddReadModelFrame(ReadModel* model, const char* name, ReadModelFrame* parent);
ReadModelMesh* AddReadModelMesh(ReadModel* model, ReadModelFrame* frame);
// The index arrays of a face, as bits of a run mask.
enum ReadModelFaceRun : uint32_t {
  kFaceRunPositions = 1u << 0,
  kFaceRunNormals = 1u << 1,
  kFaceRunColors = 1u << 2,
  kFaceRunUvs = 1u << 3,  // UV set s is kFaceRunUvs << s
  kFaceRunsAll = (1u << 11) - 1,
};

// Face storage with all eleven index arrays, every face laid out and zeroed.
int SetupReadModelMeshFaces(ReadModel* model, ReadModelMesh* mesh, int faceCount, int cornersPerFace);
// Face storage with only the index arrays in runs (the others null), for a
// caller that fills each face whole as it goes: face records and arrays are
// left unwritten, and each face the caller keeps must first be laid out with
// StartReadModelFace and then get every corner of every array it has. Faces
// that older storage held keep their records and corners.
int SetupReadModelMeshFaceRuns(ReadModel* model, ReadModelMesh* mesh, int faceCount, int cornersPerFace, uint32_t runs);
// Lays out face index (below the storage's capacity): its array pointers,
// and 0 in its counts, material index and face normal.
ReadModelFace* StartReadModelFace(ReadModelMesh* mesh, int32_t index);
void RemoveReadModelMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh);
ReadModelMaterial* AddReadModelMaterial(ReadModel* model, const char* name);
ReadModelMaterial* GetReadModelMaterial(ReadModel* model, int index);
ReadModelTexture* AddReadModelTexture(ReadModel* model, const char* name, const char* colorFile, const char* alphaFile,
                                      int bumpMap, float bumpScale, int reuse, int switchA, int switchB);
ReadModelShape* AddReadModelShape(ReadModel* model, const char* name, ReadModelFrame* frame);
ReadModelRigidBody* AddReadModelRigidBody(ReadModel* model, const char* name, ReadModelFrame* frame);
ReadModelJoint* AddReadModelJoint(ReadModel* model, const char* name);
ReadModelSkinWeight* AddReadModelSkinWeight(ReadModel* model);
ReadModelAnimSet* AddReadModelAnimSet(ReadModel* model, const char* name);
ReadModelAnim* AddReadModelAnim(ReadModel* model, ReadModelAnimSet* set);
ReadModelKeySet* AddReadModelKeySet(ReadModel* model, ReadModelAnim* anim);

// Zeroed memory of the model's list; null when the size passes 32 bits or
// the list cannot grow.
void* AllocReadModelMemory(ReadModel* model, uint64_t bytes);
// The same left unwritten, for arrays the caller writes whole.
void* AllocReadModelMemoryUncleared(ReadModel* model, uint64_t bytes);

}  // namespace zt
