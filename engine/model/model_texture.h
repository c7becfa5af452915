// Model textures: a texture's colour and alpha image files read into memory
// (kept with the texture, so that a device reset rebuilds it without file
// access), composed into images (normal map from a height map, power-of-two
// size, 180-degree turn, matched sizes) and made into a texture graph; the
// default textures; the rebuild after a device reset.
//
// Graphs belong to the graphics layer, beside the model on the device layer;
// engine start, which sees both, connects it here through ModelGraphHooks.
// While no hooks are installed a texture keeps its file images and the
// composed size, and its graph stays -1: loads succeed without graphs, and
// the restore has nothing to rebuild.
#pragma once

#include <cstdint>

#include "engine/image/base_image.h"
#include "engine/image/white_tga.h"
#include "engine/model/model_load.h"
#include "engine/model/model_records.h"

namespace zt {

// One texture graph to make from composed images (which stay the caller's).
struct ModelTextureGraphRequest {
  BASEIMAGE* color;
  BASEIMAGE* alpha;  // or null
  int reuseGraph;    // -1: a new handle; else re-create into this graph
  int colorKey;      // 0: colour-key processing off; 1: the transparent colour below
  uint32_t transparentColor;
  int fullMipChain;  // the mip-map level count -1 (a full chain)
  int fromLoadingThread;
};

struct ModelGraphHooks {
  // The graph handle (the reused one when asked), or -1.
  int (*createTextureGraph)(const ModelTextureGraphRequest* request) = nullptr;
  int (*deleteGraph)(int graph) = nullptr;
  // 0 with the size, or -1 for a handle that is not a valid graph.
  int (*getGraphSize)(int graph, int* width, int* height) = nullptr;
  // The device's largest texture side (0: no limit).
  int (*maxTextureSize)() = nullptr;
};

// Installs the hooks (null removes them).
void SetModelGraphHooks(const ModelGraphHooks* hooks);
const ModelGraphHooks* GetModelGraphHooks();
// Deletes a texture's graph through the hooks and sets it to -1.
void MV1DeleteTextureGraph(int32_t* graph);

struct ModelTextureLoadRequest {
  const char16_t* colorFile;
  const char16_t* alphaFile;  // or null: the "_a" companion of the colour file, when it exists
  const char16_t* folder;     // or null
  int bumpMap;
  float bumpScale;
  int turn;                           // both images turned by 180 degrees
  int bmpAlphaCheck;                  // a 32-bit BMP whose fourth bytes are all 0 is read without alpha
  const ModelUserFileLoader* loader;  // or null: the file functions
  int wantPaths;                      // the two paths relative to the folder, in cp932, are returned
  int fromLoadingThread;
};

struct ModelTextureFiles {
  void* colorImage;  // the files' bytes (MemAlloc), the texture's restore data
  int32_t colorSize;
  void* alphaImage;  // or null
  int32_t alphaSize;
  int32_t graph;  // -1 without graphs
  int32_t semiTransparent;
  int32_t width, height;  // of the graph, or of the composed image without graphs
  char* colorPath;        // MemAlloc'ed when asked for, else null
  char* alphaPath;
};

// 0 with everything filled, -1 after freeing what it made (outputs cleared).
// A colour file that cannot be read is replaced by 8 x 8 opaque white.
int MV1LoadTextureFiles(const ModelTextureLoadRequest* request, ModelTextureFiles* out);

// Hands what MV1LoadTextureFiles loaded to the base's texture record (the
// file images become the record's to free), paths aside.
void MV1TakeTextureFiles(ModelBaseTexture* texture, const ModelTextureFiles& files);

// Decodes and adjusts the two file images (either may be absent). 0, or -1
// with both outputs freed.
int MV1ComposeTextureImages(BASEIMAGE* color, BASEIMAGE* alpha, const void* colorFile, int colorSize,
                            const void* alphaFile, int alphaSize, int bumpMap, float bumpScale, int turn,
                            int bmpAlphaCheck);

// After a device reset: the default textures, then every texture of every
// model base and model, rebuilt from their kept images into their handles.
// 0, or -1 while the model system is not running.
int MV1RestoreTextures();

// The default textures (process-wide graph handles, -1 until made).
struct ModelDefaultTextures {
  int32_t white;
  int32_t diffuseGradient;
  int32_t specularGradient;
};

// The embedded image of the diffuse gradient (256 x 8, four bands); the
// white texture's is kDefaultWhiteTga.
extern const unsigned char kDefaultDiffuseGradientTga[172];

// Makes (or re-makes into reuseGraph) a default texture from its embedded
// image: the graph handle or -1.
int MV1MakeDefaultWhiteTexture(int reuseGraph);
int MV1MakeDefaultDiffuseGradient(int reuseGraph);
// The 256 x 8 grey ramp, made in memory.
int MV1MakeDefaultSpecularGradient();
int MV1RemakeDefaultSpecularGradient(int graph);

}  // namespace zt
