// The records of the model runtime: a model base (the shared data of a loaded
// model) and a model instance with its per-instance states. Pointers are full
// width; records refer to each other by pointers into their owner's blocks.
//
// A model base owns two zero-filled blocks. The array block holds, in this
// order: the name, path and folder strings (each padded to 4 bytes), frames,
// the used-bone pointer list, materials, frame attachments, textures, meshes,
// skin bone entries, bone users, triangle lists, the index area, the string
// table, the draw-change and matrix-change mask words, key data, key sets,
// animations, animation sets, the animation table, then shapes, shape
// meshes, rigid bodies and joints. The vertex block starts its first area on
// a 16-byte boundary and holds rigid, 4-bone, 8-bone and free-weight working
// vertices, list vertex indices, faces, normals, positions, mesh vertices and
// shape vertices. Every array pointer is null when its count is 0; only the
// fields with an "owned" flag beside them were allocated on their own.
#pragma once

#include <cstdint>

#include "engine/base/handle.h"
#include "engine/math/math_api.h"
#include "engine/model/rotation_math.h"

namespace zt {

struct ModelBaseRecord;
struct ModelBaseFrame;
struct ModelBaseMesh;
struct ModelBaseMaterial;
struct ModelTriangleList;
struct ModelSkinBoneEntry;
struct ModelRecord;
struct ModelFrameState;
struct ModelMeshState;
struct ModelAnimFrameState;
// Collision data (collision_polygons.h, collision_grid.h) and physics
// (model_physics.h).
struct CollisionPolygonSet;
struct CollisionGrid;
struct PhysicsWorld;
struct PhysicsRigidBody;
struct PhysicsJoint;

// An item's bit in an instance's change bit array and, for items with
// something below them, the mask words that cover the item and all of it:
// OR-ing the words into the array from wordIndex on marks the whole subtree.
struct MV1ChangeInfo {
  int32_t wordIndex;
  uint32_t* maskWords;  // null: only the own bit
  int32_t maskWordCount;
  uint32_t ownBit;
};

// An instance's view of an item's change info: the word of its bit array that
// holds the item's own bit.
struct MV1ChangeRef {
  const MV1ChangeInfo* info;
  uint32_t* word;
};

// ---------------------------------------------------------------- model base

enum ModelSkinningType : uint16_t {
  kSkinRigid = 0,
  kSkin4Bones = 1,
  kSkin8Bones = 2,
  kSkinFreeWeights = 3,
};

constexpr int kMaxListBones = 54;

// Working vertex layouts of the triangle lists (16-byte aligned arrays).
struct RigidListVertex {
  float position[4];  // w 1
  float normal[4];    // w 0
};
struct Skin4ListVertex {
  float weights[4];
  float position[4];  // w 1
  float normal[3];
  uint8_t bones[4];
};
struct Skin8ListVertex {
  float weights[8];
  float normal[3];
  uint8_t bones0to3[4];
  float position[3];
  uint8_t bones4to7[4];
};
// Free-weight vertices: position (w 1), normal (w 0), then maximum-weights
// pairs of (bone number, weight).
struct FreeWeightListHead {
  float position[4];
  float normal[4];
};
struct BoneWeightPair {
  int32_t bone;  // -1 ends the pairs
  float weight;
};
static_assert(sizeof(RigidListVertex) == 32 && sizeof(Skin4ListVertex) == 48 && sizeof(Skin8ListVertex) == 64);

// Mesh vertex record: position index, normal index, diffuse and specular
// (A8R8G8B8), outline weight, then the UV sets as float pairs.
struct ModelMeshVertex {
  int32_t positionIndex;
  int32_t normalIndex;
  uint32_t diffuse;
  uint32_t specular;
  float outlineWeight;
  float uv[1][2];  // uvSetCount sets follow; the stride says how many
};
constexpr int kMeshVertexHeadBytes = 20;

// Normal record: the normal, then tangent and binormal.
struct ModelNormal {
  Vector3 normal;
  Vector3 tangent;
  Vector3 binormal;
};
static_assert(sizeof(ModelNormal) == 36);

struct ModelMeshFace {
  uint16_t skinningType;
  uint16_t listIndex;  // of the face's triangle list within its mesh
  uint32_t vertices[3];
};

struct ModelTriangleList {
  ModelBaseMesh* mesh;
  uint16_t skinningType;
  uint16_t vertexStride;
  uint16_t softwareCopyStride;
  int32_t vertexCount;
  int32_t maxWeights;  // free weights only
  int32_t boneCount;
  int32_t bones[kMaxListBones];  // used-bone numbers of the frame
  uint32_t* vertexIndices;       // mesh vertex of each list vertex
  int32_t vertexIndicesOwned;
  void* softwareCopy;
  void* outlineCopy;
  void* vertexData;  // 16-byte aligned, layout by skinning type
  int32_t vertexDataOwned;
  uint16_t indexCount;
  uint16_t* indices;
  uint16_t secondIndexCount;
  uint16_t* secondIndices;  // triangles whose corners all have outline weight >= 0.0001
  void* bufferReference;
  int32_t baseVertex;
  int32_t startIndex;
};

struct ModelMaterialLayer {
  int32_t runtime[2];
  int32_t textureIndex;
  int32_t blend;
};

constexpr int kMaterialLayers = 8;

// How a material is toon-shaded. A file may carry any other number: it draws
// like kNone.
enum class ModelToonKind : int32_t {
  kNone = 0,
  kGradients = 1,        // diffuse and specular gradient textures
  kDiffuseGradient = 2,  // a diffuse gradient with the specular colour added (PMD and PMX materials)
};
constexpr bool IsToon(ModelToonKind kind) {
  return kind == ModelToonKind::kGradients || kind == ModelToonKind::kDiffuseGradient;
}

struct ModelBaseMaterial {
  char* name;
  ModelToonKind toonKind;
  FloatColor diffuse, ambient, specular, emissive;
  float power;
  int32_t diffuseLayerCount;
  ModelMaterialLayer diffuseLayers[kMaterialLayers];
  int32_t sphereLayerCount;
  ModelMaterialLayer sphereLayers[kMaterialLayers];
  int32_t normalLayerCount;
  ModelMaterialLayer normalLayers[kMaterialLayers];
  int32_t toonDiffuseGradient;    // texture index or -1
  int32_t toonSpecularGradient;   // texture index or -1
  int32_t diffuseGradientBlend;   // default 2
  int32_t specularGradientBlend;  // default 1
  float outlineWidth;
  float outlineMinWidth;
  FloatColor outlineColor;  // default (0, 0, 0, 1)
  int32_t words[3];         // carried from the file
  int32_t blendMode;
  int32_t blendParam;
};

struct ModelBaseTexture {
  int32_t nameOwned;
  char* name;
  int32_t alphaFileNameOwned;
  char* alphaFileName;
  void* alphaFileImage;
  int32_t alphaFileSize;
  int32_t colorFileNameOwned;
  char* colorFileName;
  void* colorFileImage;
  int32_t colorFileSize;
  int32_t width, height;
  int32_t semiTransparent;
  int32_t bumpMap;
  float bumpScale;
  int32_t graph;
  int32_t alternativeOn;
  int32_t alternativeGraph;
  int32_t alternativeSemiTransparent;
  int32_t addressU, addressV, filter;
  int32_t turnFlag;
  int32_t bmpAlphaCheck;
};

struct ModelBoneUser {
  int32_t frameIndex;  // a frame whose meshes use the bone
  int32_t word;
};

struct ModelSkinBoneEntry {
  Matrix4x3 offset;  // mesh frame's bind space to the bone's space
  int32_t translationOnly;
  int32_t boneFrame;
  int32_t userCount;
  ModelBoneUser* users;
};

struct ModelShapeVertex {
  int32_t meshVertex;
  Vector3 positionOffset;
  Vector3 normalOffset;
};
static_assert(sizeof(ModelShapeVertex) == 28);

struct ModelShapeMesh {
  ModelBaseMesh* mesh;
  int32_t vertexCount;
  ModelShapeVertex* vertices;
  int32_t verticesOwned;
};

struct ModelShape {
  ModelBaseFrame* frame;
  char* name;
  int32_t meshCount;
  ModelShapeMesh* meshes;
};

enum class RigidBodyShape : int32_t { kSphere = 0, kBox = 1, kCapsule = 2 };

// A body of this mode moves only with its bone; every other mode the files
// carry (they use 1 and 2) is simulated.
constexpr int32_t kRigidBodyFollowsBone = 0;

// What a rigid body is built from.
struct PhysicsRigidBodyInfo {
  int32_t group;
  uint32_t mask;
  RigidBodyShape shape;
  float size[3];
  Vector3 position;
  float rotation[3];
  float mass;
  float linearDamping, angularDamping;
  float restitution, friction;
  int32_t mode;  // kRigidBodyFollowsBone or simulated
  Matrix4x4* boneMatrix;
};

struct PhysicsJointInfo {
  void* bodyA;
  void* bodyB;
  Vector3 position;
  float rotation[3];
  float linearLower[3], linearUpper[3];
  float angularLower[3], angularUpper[3];
  float linearSpring[3], angularSpring[3];
};

struct ModelBaseRigidBody {
  int32_t index;
  char* name;
  ModelBaseFrame* frame;
  PhysicsRigidBodyInfo info;
};

struct ModelBaseJoint {
  int32_t index;
  char* name;
  ModelBaseRigidBody* bodies[2];
  float values[24];  // a PhysicsJointInfo from its position on
};

struct ModelFrameAttachment {
  char* name;
  int32_t values[22];
};

enum ModelKeyType : uint8_t {
  kKeyQuaternionB = 0,
  kKeyVector = 1,
  kKeyFloat = 5,
  kKeyQuaternionA = 7,
};

enum ModelKeyChannel : uint8_t {
  kChannelRotation = 0,
  kChannelRotationX = 1,
  kChannelRotationY = 2,
  kChannelRotationZ = 3,
  kChannelScale = 5,
  kChannelScaleX = 6,
  kChannelScaleY = 7,
  kChannelScaleZ = 8,
  kChannelTranslation = 10,
  kChannelTranslationX = 11,
  kChannelTranslationY = 12,
  kChannelTranslationZ = 13,
  kChannelMorphWeight = 18,
};

struct ModelAnimKeySet {
  uint8_t type;
  uint8_t channel;
  uint8_t explicitTimes;
  int32_t morphTarget;  // the shape's index within its frame, for channel 18
  int32_t keyCount;
  float timeStep;
  union {
    float startTime;
    float* times;  // with explicit times: keyCount ascending times
  };
  void* values;  // in the key data area
};

struct ModelBaseAnimSet;

struct ModelBaseAnim {
  ModelBaseAnimSet* animSet;
  ModelBaseFrame* frame;
  int32_t frameIndex;
  float length;
  int32_t word;
  int32_t keySetCount;
  ModelAnimKeySet* keySets;
};

struct ModelBaseAnimSet {
  char* name;
  int32_t index;
  float length;
  int32_t animCount;
  ModelBaseAnim* anims;
  int32_t additive;
  int32_t matrixInterpolation;
};

// How much of a frame's local matrix is more than the identity.
enum class FrameLocalKind : int32_t { kIdentity = 0, kTranslation = 1, kFull = 2 };

struct ModelBaseFrame {
  ModelBaseRecord* base;
  char* name;
  int32_t index;
  MV1ChangeInfo drawChange;
  MV1ChangeInfo matrixChange;
  int32_t sourceWords[2];
  ModelBaseFrame* parent;
  ModelBaseFrame* firstChild;
  ModelBaseFrame* lastChild;
  ModelBaseFrame* previousSibling;
  ModelBaseFrame* nextSibling;
  Matrix4x3 worldMatrix;
  Matrix4x3 inverseWorldMatrix;
  FrameLocalKind localKind;
  Matrix4x3 localMatrix;
  Vector3 translation;
  Vector3 scale;
  int32_t rotationOrder;
  Vector3 rotation;
  Quaternion quaternion;
  int32_t ignoreParent;
  Vector3 boxMax, boxMin;
  int32_t boxValid;
  uint32_t flags;  // bit 0 visible, bit 1 ignore parent
  int32_t skinned;
  int32_t triangleCount;
  int32_t listVertexCount;
  int32_t meshCount;
  ModelBaseMesh* meshes;
  int32_t boneEntryCount;
  ModelSkinBoneEntry* boneEntries;
  int32_t usedBoneCount;
  ModelSkinBoneEntry** usedBones;
  ModelFrameAttachment* attachment;
  int32_t maxWeights;
  float smoothingAngle;
  int32_t rebuildNormals;
  int32_t positionCount;
  int32_t positionStride;  // 12 + 8 x maximum weights
  void* positions;         // Vector3, then (bone, weight) pairs
  int32_t normalCount;
  ModelNormal* normals;
  int32_t normalsOwned;
  int32_t shapeCount;
  ModelShape* shapes;
};

struct ModelBaseMesh {
  ModelBaseFrame* frame;
  ModelBaseMaterial* material;
  MV1ChangeInfo drawChange;
  int32_t vertexDiffuse;
  int32_t vertexSpecular;
  int32_t vertexAlpha;
  Vector3 boxMax, boxMin;
  int32_t listCount;
  ModelTriangleList* lists;
  uint8_t visible;
  uint8_t cullMode;
  uint8_t shapeMesh;
  int32_t uvSetCount;
  int32_t uvComponents;
  int32_t vertexCount;
  int32_t vertexStride;  // 20 + 4 x sets x components
  void* vertices;
  int32_t verticesOwned;
  int32_t faceCount;
  ModelMeshFace* faces;
};

// Sizes an instance needs to morph: the total shape vertex count, the vertex
// counts of the shape meshes' rigid, 4-bone and 8-bone lists and the byte
// size of their free-weight lists.
struct ModelShapeWorkSizes {
  int32_t shapeVertices;
  int32_t rigidVertices;
  int32_t skin4Vertices;
  int32_t skin8Vertices;
  int32_t freeWeightBytes;
};

// Running positions while a producer distributes the vertex block.
struct ModelVertexFill {
  int32_t rigidVertices, skin4Vertices, skin8Vertices, freeWeightBytes;
  int32_t positionBytes, normalCount, meshVertexBytes, faceCount, listVertexIndexCount;
};

struct ModelDrawBuffer;

// Vertex formats of the shared buffers: UV set count (0-8) + 9 x (normal-map
// flag + 2 x skinning type) for skinning types 0-2.
constexpr int kModelVertexFormats = 54;

struct ModelVertexBufferState {
  int32_t built;
  int32_t recordCount;
  int32_t formatRecords[kModelVertexFormats];
  ModelDrawBuffer* first[kModelVertexFormats];
  ModelDrawBuffer* last[kModelVertexFormats];
};

struct ModelBaseRecord {
  HandleHeader header;
  void* arrayBlock;
  uint32_t arrayBlockSize;
  int32_t instanceCount;
  ModelRecord* newestInstance;
  ModelRecord* oldestInstance;
  int32_t fileWord;
  char* name;
  char* path;
  char* folder;
  int32_t referenceCount;
  uint32_t drawMaskBytes, matrixMaskBytes;
  uint32_t* drawMasks;
  uint32_t* matrixMasks;
  int32_t frameCount;
  ModelBaseFrame* frames;
  int32_t topFrameCount;
  ModelBaseFrame* firstTopFrame;
  ModelBaseFrame* lastTopFrame;
  int32_t usedBoneCount;
  ModelSkinBoneEntry** usedBones;
  int32_t materialCount;
  ModelBaseMaterial* materials;
  int32_t textureCount;
  ModelBaseTexture* textures;
  int32_t texturesOwned;
  int32_t meshCount;
  ModelBaseMesh* meshes;
  int32_t attachmentCount;
  ModelFrameAttachment* attachments;
  Vector3 boxMax, boxMin;
  int32_t boxValid;
  int32_t skinBoneCount;
  ModelSkinBoneEntry* skinBones;
  int32_t boneUserCount;
  ModelBoneUser* boneUsers;
  int32_t shapeCount;
  ModelShape* shapes;
  int32_t shapeMeshCount;
  ModelShapeMesh* shapeMeshes;
  int32_t shapeVertexFill;
  ModelShapeVertex* shapeVertices;
  ModelShapeWorkSizes shapeWork;
  int32_t rigidBodyCount;
  ModelBaseRigidBody* rigidBodies;
  int32_t jointCount;
  ModelBaseJoint* joints;
  int32_t listCount;
  ModelTriangleList* lists;
  ModelVertexFill fill;
  void* vertexBlock;
  uint32_t vertexBlockSize;
  RigidListVertex* rigidVertices;
  Skin4ListVertex* skin4Vertices;
  Skin8ListVertex* skin8Vertices;
  unsigned char* freeWeightVertices;
  void* positions;
  ModelNormal* normals;
  void* meshVertices;
  ModelMeshFace* faces;
  uint32_t* listVertexIndices;
  float physicsGravity;  // copied into every instance
  int32_t indexFill;
  uint16_t* indexArea;  // all list indices, then room for the second lists
  int32_t totalTriangles;
  int32_t totalListVertices;
  uint32_t stringTableSize;
  char* stringTable;
  uint32_t keyFill;
  void* keyData;
  int32_t keySetCount;
  ModelAnimKeySet* keySets;
  int32_t animCount;
  ModelBaseAnim* anims;
  int32_t animSetCount;
  ModelBaseAnimSet* animSets;
  ModelBaseAnim** animTable;  // animSetCount x frameCount
  ModelVertexBufferState vertexBuffers;
  void* extraBlocks;  // blocks chained by their second word, freed with the base
};

// ---------------------------------------------------------------- model instance

struct ModelColorScale {
  uint8_t visible;
  uint8_t scaleActive;
  FloatColor diffuse, ambient, specular, emissive;
  float opacity;
};

// The scales a draw refresh combines down the frame tree.
struct ModelInheritedScale {
  uint8_t visible;
  uint8_t scaleActive;
  float scales[16];
  float opacity;
};

struct ModelFrameState {
  int32_t modelHandle;
  ModelRecord* model;
  int32_t childIndex;
  ModelBaseFrame* baseFrame;
  ModelFrameState* parent;
  ModelFrameState* firstChild;
  ModelFrameState* previousSibling;
  ModelFrameState* nextSibling;
  int32_t childCount;
  ModelFrameState** children;
  uint8_t userLocalMatrixOn;
  Matrix4x3 userLocalMatrix;
  MV1ChangeRef matrixChange;
  Matrix4x3 worldMatrix;
  uint8_t world4x4Valid;
  Matrix4x4 world4x4;
  int32_t textureTransformOn;
  Matrix4x4 textureTransform;
  Matrix4x3** skinTable;  // per used bone of the base frame
  // The transformed set is current (the matrix refresh clears the flag
  // when it recomputes the frame); the local set is current; the grid lists
  // the transformed set's polygons as they are now.
  uint8_t collisionCurrent;
  CollisionPolygonSet* transformedPolygons;
  CollisionPolygonSet* localPolygons;
  uint8_t localCollisionCurrent;
  uint8_t collisionGridFilled;
  CollisionGrid* collisionGrid;
  ModelMeshState* firstMesh;
  uint8_t shapeChanged;
  MV1ChangeRef drawChange;
  ModelColorScale colorScale;
  ModelInheritedScale inherited;
};

struct ModelMaterialState;
struct ModelListState;

struct ModelMeshState {
  ModelFrameState* frame;
  ModelBaseMesh* baseMesh;
  ModelMaterialState* material;
  MV1ChangeRef drawChange;
  ModelColorScale colorScale;
  ModelInheritedScale inherited;
  uint8_t semiTransparencyKnown;
  uint8_t semiTransparent;
  void* shapeVertexStates;  // shape meshes only
  ModelListState* firstList;
  int32_t blendMode;   // -1: the material's
  int32_t blendParam;  // -1: the material's
};

struct ModelListState {
  ModelMeshState* mesh;
  ModelTriangleList* baseList;
  void* workingVertices;  // shape meshes: the instance's own copy
  void* vertexBuffer;
};

struct ModelMaterialState {
  ModelBaseMaterial* baseMaterial;
  FloatColor diffuse, ambient, specular, emissive;
  float power;
  int32_t diffuseLayerCount;
  ModelMaterialLayer diffuseLayers[kMaterialLayers];
  int32_t sphereLayerCount;
  ModelMaterialLayer sphereLayers[kMaterialLayers];
  int32_t toonDiffuseGradient;
  int32_t toonSpecularGradient;
  int32_t diffuseGradientBlend;
  int32_t specularGradientBlend;
  float outlineWidth;
  float outlineMinWidth;
  FloatColor outlineColor;
  int32_t words[3];
  int32_t blendMode;
  int32_t blendParam;
};

// A texture of the instance's own, read from files. Nothing in the engine
// turns one on; drawing and the restore after a device loss honour it when on.
struct ModelFileTexture {
  char* colorFileName;
  char* alphaFileName;
  void* colorFileImage;
  void* alphaFileImage;
  int32_t colorFileSize;
  int32_t alphaFileSize;
  int32_t on;
  int32_t graph;
  int32_t semiTransparent;
};

struct ModelTextureState {
  ModelBaseTexture* baseTexture;
  char* alphaFileName;
  char* colorFileName;
  ModelFileTexture fileTexture;
  int32_t bumpMap;
  float bumpScale;
  int32_t useGraph;
  int32_t graph;
  int32_t graphSemiTransparent;
  int32_t width, height;
  int32_t addressU, addressV, filter;
};

// The physics records live in the instance's physics block (model_physics.h);
// null while the instance has no physics world or the body got no body.
struct ModelRigidBodyState {
  ModelBaseRigidBody* baseBody;
  ModelFrameState* frame;
  PhysicsRigidBody* physics;
};

struct ModelJointState {
  ModelBaseJoint* baseJoint;
  PhysicsJoint* physics;
};

struct ModelAnimKeySetState {
  const ModelAnimKeySet* keySet;
  int32_t morphTarget;  // -1 none
  float lastMorphValue;
  int32_t keyIndex;  // the key at or before the current time
};

enum ModelAnimStateFlags : uint32_t {
  kAnimTranslation = 0x01,
  kAnimScale = 0x02,
  kAnimEuler = 0x04,
  kAnimQuaternionB = 0x08,
  kAnimMatrix = 0x10,
  kAnimQuaternionA = 0x20,
};

struct ModelAnimFrameState {
  const ModelBaseAnim* source;
  ModelFrameState* target;
  uint32_t flags;
  Vector3 scale;
  Vector3 translation;
  int32_t rotationOrder;
  Vector3 rotation;
  Quaternion quaternion;
  Matrix4x3 matrix;
  float* morphWeights;
  Matrix4x3 blendMatrix;
  ModelAnimKeySetState* keySets;
};

struct ModelAnimInstance {
  const ModelBaseAnimSet* source;
  uint8_t evaluated;
  float time;
  int32_t frameCount;
  ModelAnimFrameState* frames;
};

struct ModelAnimSlot {
  uint8_t inUse;
  ModelAnimInstance* instance;
};

// One per frame and slot.
struct ModelBlendEntry {
  uint8_t active;
  float rate;
  ModelAnimFrameState* state;
};

enum ModelRotationMode {
  kRotationEuler = 0,
  kRotationQuaternion = 1,
  kRotationMatrix = 2,
  kRotationForwardUp = 3,
};

union ModelRotationData {
  float angles[3];
  Quaternion quaternion;
  Matrix4x3 matrix;
  struct {
    Vector3 forward;
    Vector3 up;
    float roll;
  } forwardUp;
};
static_assert(sizeof(ModelRotationData) == 48);

struct ModelRecord {
  HandleHeader header;
  void* stateBlock;
  ModelRecord* olderInstance;
  ModelRecord* newerInstance;
  int32_t baseHandle;
  ModelBaseRecord* base;
  uint32_t* drawChangeBits;
  uint32_t* matrixChangeBits;
  uint32_t drawChangeBytes;
  uint32_t matrixChangeBytes;
  Vector3 position;
  int32_t rotationMode;
  ModelRotationData rotation;
  Vector3 scale;
  Matrix4x3 userMatrix;
  uint8_t userMatrixOn;
  uint8_t matricesValid;
  Matrix4x3 rootMatrix;
  ModelFrameState* frames;
  int32_t topFrameCount;
  ModelFrameState** topFrames;
  Matrix4x3** skinTables;
  Matrix4x3* skinMatrices;
  void* shapeVertexStates;
  uint8_t shapesChanged;
  ModelRigidBodyState* rigidBodies;
  ModelJointState* joints;
  ModelListState* lists;
  ModelMeshState* meshes;
  ModelMaterialState* materials;
  ModelTextureState* textures;
  int32_t texturesOwned;
  RigidListVertex* rigidVertices;
  Skin4ListVertex* skin4Vertices;
  Skin8ListVertex* skin8Vertices;
  unsigned char* freeWeightVertices;
  // The whole model's collision data, flags as in ModelFrameState.
  uint8_t collisionCurrent;
  CollisionPolygonSet* transformedPolygons;
  CollisionPolygonSet* localPolygons;
  uint8_t localCollisionCurrent;
  uint8_t collisionGridFilled;
  CollisionGrid* collisionGrid;
  int32_t attachedAnimCount;
  int32_t animSlotCount;
  ModelAnimSlot* animSlots;
  ModelBlendEntry* blendTable;  // frameCount rows of animSlotCount entries
  uint8_t animationsEvaluated;
  ModelColorScale colorScale;
  int32_t zEnable;
  int32_t zWrite;
  int32_t zFunction;
  int32_t depthBias;
  uint8_t wireframe;
  int32_t maxAnisotropy;
  float physicsGravity;
  PhysicsWorld* physics;
  float* shapeWeights;  // one per shape of the base, the morph targets' weights
};

}  // namespace zt
