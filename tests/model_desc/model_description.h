// A plain description of a model: frames with their transform, rotation
// order, parent and flags; meshes with rigid and skinned triangle lists;
// materials and textures; skin bones; morph shapes; animation key sets. The
// test builder turns it straight into a model base, and the model file
// writer takes the same description, so that what the reader makes of a file
// can be compared with what the builder makes of its description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::modeldesc {

struct Vec3 {
  float x, y, z;
};

// A pair of a position: bone is the frame's used-bone number.
struct BoneWeight {
  int bone;
  float weight;
};

struct PositionDesc {
  Vec3 position;
  std::vector<BoneWeight> weights;  // at most the frame's maxWeights
};

struct VertexDesc {
  int position = 0;  // into the frame's positions
  int normal = 0;    // into the frame's normals
  uint32_t diffuse = 0xFFFFFFFFu;
  uint32_t specular = 0;
  float outlineWeight = 1.0f;
  float u = 0.0f, v = 0.0f;
  std::vector<float> moreUvs{};  // (u, v) of the UV sets after the first
};

enum ListKind { kRigid = 0, kFourBones = 1, kEightBones = 2, kFreeWeights = 3 };

struct TriangleListDesc {
  int skinningType = kRigid;
  std::vector<int> bones;      // used-bone numbers (4 and 8 bones)
  int maxWeights = 0;          // free weights
  std::vector<int> triangles;  // mesh vertex triples
};

struct MeshDesc {
  int material = -1;
  std::vector<VertexDesc> vertices;
  std::vector<TriangleListDesc> lists;
  bool visible = true;
  int uvSets = 1;  // at most 8
  int cullMode = 1;
  bool vertexDiffuse = false, vertexSpecular = false, vertexAlpha = false;
};

struct ShapeVertexDesc {
  int meshVertex;
  Vec3 position;
  Vec3 normal;
};

struct ShapeMeshDesc {
  int mesh;  // index among the frame's meshes
  std::vector<ShapeVertexDesc> vertices;
};

struct ShapeDesc {
  std::string name;
  std::vector<ShapeMeshDesc> meshes;
};

enum FrameFlags : uint32_t { kVisible = 1, kIgnoreParent = 2 };

struct FrameDesc {
  std::string name;
  int parent = -1;  // parents come before their children
  Vec3 translation = {0, 0, 0};
  Vec3 rotation = {0, 0, 0};  // radians
  Vec3 scale = {1, 1, 1};
  int rotationOrder = 0;  // 0 XYZ, 1 XZY, 2 YZX, 3 YXZ, 4 ZXY, 5 ZYX
  float quaternion[4] = {0, 0, 0, 1};
  uint32_t flags = kVisible;
  int maxWeights = 0;
  std::vector<PositionDesc> positions;
  std::vector<Vec3> normals;
  std::vector<MeshDesc> meshes;
  std::vector<ShapeDesc> shapes;
  std::vector<int> usedBones;  // skin bone entries, in the order lists number them
  float smoothingAngle = 1.5620697f;
  int sourceWords[2] = {0, 0};
  int attachment = -1;  // into the model's attachments
};

struct LayerDesc {
  int texture;
  int blend = 0;
};

// What a toon record holds; a material without one has the defaults below.
struct ToonDesc {
  int kind = 0;
  int diffuseGradient = -1, specularGradient = -1;  // texture index, or -1 / -2 for the defaults
  int diffuseGradientBlend = 2, specularGradientBlend = 1;
  float outlineWidth = 0.0f, outlineMinWidth = 0.0f;
  float outlineColor[4] = {0, 0, 0, 1};
};

struct MaterialDesc {
  std::string name;
  float diffuse[4] = {1, 1, 1, 1};
  float ambient[4] = {0, 0, 0, 0};
  float specular[4] = {0, 0, 0, 0};
  float emissive[4] = {0, 0, 0, 0};
  float power = 0.0f;
  std::vector<LayerDesc> diffuseLayers, sphereLayers, normalLayers;  // at most 8 each
  bool hasToon = false;
  ToonDesc toon;
  int words[3] = {0, 0, 0};
  int blendMode = 0, blendParam = 255;
};

struct TextureDesc {
  std::string name;
  std::string colorFile;  // relative to the model's folder; empty: none
  std::string alphaFile;
  bool bumpMap = false;
  float bumpScale = 1.0f;
  int addressU = 1, addressV = 1, filter = 2;
  bool turn = false;
  bool bmpAlphaCheck = false;
};

struct AttachmentDesc {
  std::string name;
  int values[22] = {};
};

// A rigid body attached to a frame, in that frame's space.
struct RigidBodyDesc {
  std::string name;
  int frame = 0;
  int group = 0;  // the body's group bit is 1 << group
  uint32_t mask = 0xFFFF;
  int shape = 0;  // 0 sphere (radius x), 1 box (half extents), 2 capsule (radius x, height y)
  Vec3 size = {1, 1, 1};
  Vec3 position = {0, 0, 0};
  Vec3 rotation = {0, 0, 0};  // radians
  float mass = 1.0f;
  float linearDamping = 0.0f, angularDamping = 0.0f;
  float restitution = 0.0f, friction = 0.5f;
  int mode = 0;  // 0 follows its frame, else simulated
};

// A spring joint between two rigid bodies, placed in world space.
struct JointDesc {
  std::string name;
  int bodyA = 0, bodyB = 0;  // into rigidBodies; out of range names none
  Vec3 position = {0, 0, 0};
  Vec3 rotation = {0, 0, 0};
  Vec3 linearLower = {0, 0, 0}, linearUpper = {0, 0, 0};
  Vec3 angularLower = {0, 0, 0}, angularUpper = {0, 0, 0};  // radians
  Vec3 linearSpring = {0, 0, 0}, angularSpring = {0, 0, 0};
};

// One bone's influence: offset from the mesh frame's bind space into the
// bone's space, as a row-major 4 x 4 matrix (row vectors).
struct BoneUserDesc {
  int frame;  // a frame whose meshes use the bone
  int word = 0;
};

struct SkinBoneDesc {
  int boneFrame;
  float offset[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool translationOnly = false;
  std::vector<BoneUserDesc> users{};
};

enum KeyType { kQuaternionB = 0, kVector = 1, kFloat = 5, kQuaternionA = 7 };
// Some of the channels keys drive.
enum KeyChannel { kRotationKeys = 0, kScaleXKeys = 6, kTranslationKeys = 10, kMorphWeightKeys = 18 };

struct KeySetDesc {
  int type = kFloat;
  int channel = 0;
  int morphTarget = -1;
  bool explicitTimes = false;
  float timeStep = 1.0f;
  float startTime = 0.0f;
  std::vector<float> times;   // explicit times: one per key
  std::vector<float> values;  // 4, 3 or 1 floats a key
  int Width() const { return type == kVector ? 3 : type == kFloat ? 1 : 4; }
  int KeyCount() const { return static_cast<int>(values.size()) / Width(); }
};

struct AnimDesc {
  int frame;
  std::vector<KeySetDesc> keySets;
  int word = 0;
};

struct AnimSetDesc {
  std::string name;
  float length = 0.0f;
  bool additive = false;
  bool matrixInterpolation = false;
  std::vector<AnimDesc> anims;
};

struct ModelDescription {
  std::string name = "model.mv1";
  int fileWord = 0;
  std::vector<FrameDesc> frames;
  std::vector<MaterialDesc> materials;
  std::vector<TextureDesc> textures;
  std::vector<SkinBoneDesc> skinBones;
  std::vector<AnimSetDesc> animSets;
  std::vector<AttachmentDesc> attachments;
  float physicsGravity = -122.5f;
  std::vector<RigidBodyDesc> rigidBodies;
  std::vector<JointDesc> joints;
};

// Bits of the change arrays: frames in depth-first order, each followed by
// its meshes, so that a subtree is one run of bits. meshStart[f] is the
// model-wide number of frame f's first mesh.
struct ChangeNumbering {
  std::vector<int> meshStart;
  std::vector<int> frameNumber, frameDrawCount, meshNumber, matrixNumber, matrixCount;
};
ChangeNumbering NumberChanges(const ModelDescription& description);

// Words of a change mask for count bits from start.
inline int MaskWordCount(int start, int count) { return (start % 32 + count + 31) / 32; }

// The stride of a list's working vertices.
int ListStride(const TriangleListDesc& list);
// The mesh vertices a list uses, in order of first use.
std::vector<int> ListVertices(const TriangleListDesc& list);

// A model that touches every section: a frame tree with rigid, 4-bone,
// 8-bone and free-weight lists, two UV sets, shapes, materials with layers and
// a toon record, textures, skin bones with users, attachments, rigid bodies
// and joints, and animations of every key type. Positions lie on a grid whose
// ranges divide 60000, normals on the axes, weights are k / 255, UVs k / 5
// and key values halves, so that every encoding of the model file carries
// them exactly.
ModelDescription EveryFeatureDescription();

// A closed box of 12 triangles, 8 positions and one normal per position, in
// one rigid list, as a mesh of the given frame.
void AddBoxMesh(FrameDesc* frame, Vec3 low, Vec3 high, int material = -1);

}  // namespace zt::modeldesc
