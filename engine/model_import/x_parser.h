// The X file parser: the text and the uncompressed binary encodings read into
// a tree of data objects, one per object of the file, carrying the parsed
// data of the templates the importer knows. Template definitions and objects
// of other templates are stepped over; the file's own template declarations
// are never used to interpret data.
//
// Every count, length and index read from the file is outside input: binary
// NAME and STRING lengths and list counts are checked against the rest of the
// body (in 64 bits) before anything is read or allocated, and counts a text
// file announces against what the rest of the text could hold.
#pragma once

#include <cstdint>

#include "engine/math/math_api.h"
#include "engine/model/model_system.h"

namespace zt {

struct ReadModelMaterial;
struct ReadModelFrame;

// Limits of one item of the file, terminating 0 not counted. Longer items
// fail the parse: a cut name could resolve a reference to the wrong object.
constexpr int kXWordBytes = 255;
constexpr int kXNameBytes = 171;
constexpr int kXNumberBytes = 79;
constexpr int kXStringBytes = 255;
constexpr int kXMaxNesting = 64;  // the root's level included
constexpr int kXMaxFaceCorners = 32;

enum XTemplateType : int32_t {
  kXNone = 0,
  kXCoords2d = 2,
  kXMatrix4x4 = 3,
  kXColorRGBA = 4,
  kXColorRGB = 5,
  kXMaterial = 6,
  kXTextureFilename = 7,
  kXMeshFace = 8,
  kXMeshTextureCoords = 9,
  kXMeshNormals = 10,
  kXMeshMaterialList = 11,
  kXIndexedColor = 12,
  kXMeshVertexColors = 13,
  kXMesh = 14,
  kXFrameTransformMatrix = 15,
  kXFrame = 16,
  kXFloatKeys = 17,
  kXTimedFloatKeys = 18,
  kXAnimationKey = 19,
  kXAnimationOption = 20,
  kXAnimation = 21,
  kXAnimationSet = 22,
  kXSkinMeshHeader = 23,
  kXSkinWeights = 24,
  kXTemplateCount = 29,
};

// Faces keep their corners in one run per face list; corners[first ...
// first + cornerCount) are the face's position (or normal) indices.
struct XFace {
  int32_t cornerCount;
  int32_t first;
};

struct XFaceList {
  int32_t faceCount;
  XFace* faces;
  int32_t cornerTotal;
  int32_t* corners;
};

struct XMaterialData {
  float faceColor[4];
  float power;
  float specular[3];
  float emissive[3];
  // The importer's.
  struct XTextureFilenameData* texture;
  ReadModelMaterial* converted;
};

struct XTextureFilenameData {
  char* fileName;
};

struct XMeshTextureCoordsData {
  int32_t count;
  float (*uvs)[2];
};

struct XMeshNormalsData {
  int32_t normalCount;
  Vector3* normals;
  XFaceList faces;
};

struct XMeshMaterialListData {
  int32_t materialCount;
  int32_t faceIndexCount;
  int32_t* faceIndices;
  // The importer's: the "Material" data of its children and references.
  XMaterialData** materials;
};

struct XIndexedColorData {
  int32_t index;
  float color[4];
};

struct XMeshVertexColorsData {
  int32_t count;
  XIndexedColorData* colors;
};

struct XSkinWeightsData;

struct XMeshData {
  int32_t positionCount;
  Vector3* positions;
  XFaceList faces;
  // The importer's.
  XMeshTextureCoordsData* uvs;
  XMeshNormalsData* normals;
  XMeshMaterialListData* materialList;
  XMeshVertexColorsData* colors;
  int32_t skinWeightCount;
  XSkinWeightsData** skinWeights;
  ReadModelFrame* ownFrame;
};

struct XFrameTransformMatrixData {
  Matrix4x4 matrix;
};

struct XMeshDataRef {
  XMeshData* mesh;
  struct XObject* object;
};

struct XFrameData {
  // The importer's.
  XFrameTransformMatrixData* transform;
  int32_t meshCount;
  XMeshDataRef* meshes;
  ReadModelFrame* converted;
};

struct XFloatKeysData {
  int32_t count;
  float* values;
};

struct XTimedFloatKeysData {
  uint32_t time;
  XFloatKeysData values;
};

// An AnimationKey's key type, as the file numbers it.
constexpr int32_t kXKeyRotation = 0;  // quaternions, w first
constexpr int32_t kXKeyScale = 1;
constexpr int32_t kXKeyPosition = 2;
constexpr int32_t kXKeyMatrixOld = 3;  // read as a matrix, like 4
constexpr int32_t kXKeyMatrix = 4;

struct XAnimationKeyData {
  int32_t keyType;
  int32_t keyCount;
  XTimedFloatKeysData* keys;
  uint32_t lastTime;  // the importer's
};

struct XAnimationOptionData {
  int32_t openClosed;
  int32_t positionQuality;
};

struct XAnimationData {
  // The importer's.
  int32_t keyCount;
  XAnimationKeyData** keys;
  struct XObject* target;  // a "Frame"
  uint32_t time;
};

struct XAnimationSetData {
  // The importer's.
  int32_t animCount;
  XAnimationData** anims;
  uint32_t time;
};

struct XSkinMeshHeaderData {
  uint16_t maxWeightsPerVertex;
  uint16_t maxWeightsPerFace;
  uint16_t boneCount;
};

struct XSkinWeightsData {
  char* boneName;
  int32_t weightCount;
  int32_t* positions;
  float* weights;
  Matrix4x4 offset;
  struct XObject* bone;  // the importer's: a "Frame", or null
};

struct XObject {
  int32_t type;
  char* name;  // empty for an unnamed object
  XObject* parent;
  XObject *firstChild, *lastChild, *nextSibling;
  int32_t referenceCount;
  int32_t referenceCapacity;
  XObject** references;  // resolved, or null
  char** referenceNames;
  XObject* next;  // in file order
  union {
    XMaterialData material;
    XTextureFilenameData textureFilename;
    XFaceList meshFace;
    XMeshTextureCoordsData textureCoords;
    XMeshNormalsData meshNormals;
    XMeshMaterialListData materialList;
    XIndexedColorData indexedColor;
    XMeshVertexColorsData vertexColors;
    XMeshData mesh;
    XFrameTransformMatrixData frameTransform;
    XFrameData frame;
    XFloatKeysData floatKeys;
    XTimedFloatKeysData timedFloatKeys;
    XAnimationKeyData animationKey;
    XAnimationOptionData animationOption;
    XAnimationData animation;
    XAnimationSetData animationSet;
    XSkinMeshHeaderData skinMeshHeader;
    XSkinWeightsData skinWeights;
  } data;
};

struct XObjectTree {
  XObject *first, *last;
  LoaderMemoryBlock* memory;  // every array and string read, the reference arrays
};

// The reader's state over the body. The position is a 32-bit offset; the
// body of an image that passes 32 bits is refused before.
struct XReader {
  const unsigned char* data;
  char separators[40];
  int32_t separatorCount;
  uint8_t isSeparator[256];  // the set as a table, for the word scan
  uint32_t position;
  uint32_t size;
  uint8_t binary;
  uint8_t doubles;  // binary floats are 8 bytes
  // Binary: the values of the current INTEGER_LIST not yet taken.
  uint32_t pendingAt;
  uint32_t pendingCount;
};

// 0, or -1 after a logged failure; the tree keeps what was read either way.
// A file that does not start with "xof " fails without a message; one that
// ends inside its header or inside anything its body starts (a template, a
// data object, a reference, a token) fails with the end-of-data line.
int ParseXFile(const unsigned char* image, uint64_t size, XObjectTree* tree);
// Appended to the chain and to the parent's children; null after its log line.
XObject* AddXObject(int type, const char* name, XObject* parent, XObjectTree* tree);
// The data of the first child of that type, else of the first resolved
// reference of that type, else null.
void* GetXChildData(XObject* object, int type);
// Children of that type, then resolved references of that type, written to
// out when given; the count.
int GetXChildDataList(XObject* object, int type, void** out);
// The first object of that type with exactly that name, in chain order.
XObject* FindXObjectByName(XObjectTree* tree, int type, const char* name);
void FreeXObjectTree(XObjectTree* tree);
// The table's code of a template name (ASCII case ignored), or kXNone.
int FindXTemplate(const char* name);
// Logs the formatted line; false, for the failing reader to return.
bool LogXFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zt
