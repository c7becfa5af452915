#include "engine/model/model_texture.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/path.h"
#include "engine/model/model_core.h"
#include "engine/model/model_system.h"
#include "platform/kernel/kernel.h"

namespace zt {

// Type 10, 256 x 8, 24 bits: per row four runs of 64 pixels (black, grey 85,
// grey 170, white), then the footer.
// clang-format off
const unsigned char kDefaultDiffuseGradientTga[172] = {
    // Header: no id, no colour map, type 10, origin 0, 0, width 256, height 8, 24 bits, descriptor 0.
    0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,
    0x18, 0x00,
    // One row a line: four run packets (0xBF: 64 copies of the BGR pixel after it).
    0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF,
    0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF,
    0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF,
    0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF,
    0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF,
    0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF,
    0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF,
    0xBF, 0x00, 0x00, 0x00, 0xBF, 0x55, 0x55, 0x55, 0xBF, 0xAA, 0xAA, 0xAA, 0xBF, 0xFF, 0xFF, 0xFF,
    // Footer: no extension or developer area, then the signature with its NUL.
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    'T',  'R',  'U',  'E',  'V',  'I',  'S',  'I',  'O',  'N',  '-',  'X',  'F',  'I',  'L',  'E',
    '.',  0x00,
};
// clang-format on

namespace {

// Engine start's table of graph functions (SetModelGraphHooks) and whether
// it was set: graphs belong to the graphics layer beside the model, so the
// table stays beside its callers, not in the model's record.
ModelGraphHooks g_graphHooks;
bool g_graphHooksSet = false;

bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

void* CopyOf(const void* data, size_t size) {
  void* copy = MemAlloc(static_cast<uint32_t>(size), __FILE__, __LINE__);
  if (copy) std::memcpy(copy, data, size);
  return copy;
}

// An image of the format that keeps the source's alpha.
int AllocLike(const BASEIMAGE* source, int width, int height, BASEIMAGE* out) {
  return source->format.alphaWidth > 0 || source->format.blockKind != kColorBlockPlain
             ? AllocBaseImageARGB8(width, height, out)
             : AllocBaseImageXRGB8(width, height, out);
}

int Stretch(BASEIMAGE* image, int width, int height) {
  BASEIMAGE resized{};
  if (AllocLike(image, width, height, &resized) != 0) return -1;
  if (StretchBlitBaseImage(0, 0, image->width, image->height, image, 0, 0, width, height, &resized, 1) != 0) {
    FreeBaseImage(&resized);
    return -1;
  }
  FreeBaseImage(image);
  *image = resized;
  return 0;
}

// Sides that are not powers of two are raised to the next power of two, but
// at most half the device's largest texture side; then the turn.
int FitAndTurn(BASEIMAGE* image, int turn) {
  if (!IsPowerOfTwo(image->width) || !IsPowerOfTwo(image->height)) {
    int width = NextPowerOfTwo(image->width), height = NextPowerOfTwo(image->height);
    int half = g_graphHooksSet && g_graphHooks.maxTextureSize ? g_graphHooks.maxTextureSize() / 2 : 0;
    if (half > 0) {
      if (width > half) width = half;
      if (height > half) height = half;
    }
    if (Stretch(image, width, height) != 0) return -1;
  }
  if (turn) {
    // The turn works on plain pixels only.
    if (DecodeDxtBaseImage(image) != 0 || RotateBaseImage180(image) != 0) return -1;
  }
  return 0;
}

// The normal map of a height map (its red channel), with wrapping neighbours.
int MakeNormalMap(BASEIMAGE* image, float bumpScale) {
  // A scale from a model file may be anything: below 1e-6 (or not a number)
  // it is 1e-6, and above 1e6 it is 1e6, where the squares stay finite.
  float s = bumpScale >= 1e-6f ? (bumpScale <= 1e6f ? bumpScale : 1e6f) : 1e-6f;
  BASEIMAGE map{};
  if (AllocBaseImageXRGB8(image->width, image->height, &map) != 0) return -1;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      int h, hr, hb, g, b, a;
      GetBaseImagePixelRGBA(image, x, y, &h, &g, &b, &a);
      GetBaseImagePixelRGBA(image, (x + 1) % image->width, y, &hr, &g, &b, &a);
      GetBaseImagePixelRGBA(image, x, (y + 1) % image->height, &hb, &g, &b, &a);
      float gx = static_cast<float>(hr - h) / 255.0f, gy = static_cast<float>(hb - h) / 255.0f;
      Vector3 n = MakeUnitVector(-s * gx, -s * gy, s * s);
      SetBaseImagePixelRGBA(&map, x, y, static_cast<int>((n.x + 1.0f) * 127.5f),
                            static_cast<int>((n.y + 1.0f) * 127.5f), static_cast<int>((n.z + 1.0f) * 127.5f), 255);
    }
  }
  FreeBaseImage(image);
  *image = map;
  return 0;
}

int DecodeFileImage(const void* data, int size, int bmpAlphaCheck, BASEIMAGE* out) {
  ImageLoadSettings settings;
  GetDefaultImageLoadSettings(&settings);
  settings.bmpAlphaCheck = bmpAlphaCheck;
  return LoadBaseImageFromSource(&settings, nullptr, data, static_cast<uint32_t>(size), 1, 0, 0, out, nullptr, nullptr);
}

// Reads a whole file by its UTF-16 name, through the caller's loader when it
// has one. 0, or -1 (an allocation failure of the copy is logged).
int ReadTextureFile(const char16_t* path, const ModelUserFileLoader* loader, void** data, int* size) {
  *data = nullptr;
  *size = 0;
  if (!loader) return ReadFileToMemoryW(path, data, size);
  char name[kPathBufferSize * 2];
  if (plat::WideCharToMultiByte(932, 0, path, -1, name, sizeof name, nullptr, nullptr) == 0) return -1;
  void* loaded = nullptr;
  int loadedSize = 0;
  if (!loader->read || loader->read(name, &loaded, &loadedSize, loader->context) == -1 || loadedSize < 0) return -1;
  void* copy = static_cast<uint64_t>(loadedSize) <= GetMaxModelBytes() ? CopyOf(loaded, static_cast<size_t>(loadedSize))
                                                                       : nullptr;
  if (loader->release) loader->release(loaded, loader->context);
  if (!copy) {
    WriteLogFmtW(u"Load Texture Error : カラーチャンネル画像ファイル %s を保存するメモリの確保に失敗しました\n", path);
    return -1;
  }
  *data = copy;
  *size = loadedSize;
  return 0;
}

// Reads a texture file, or takes a copy of the white image after logging
// the failure; false only when not even that copy can be had.
bool ReadOrWhite(const char16_t* path, const ModelUserFileLoader* loader, const char16_t* failure, void** data,
                 int32_t* size) {
  if (ReadTextureFile(path, loader, data, size) == 0) return true;
  WriteLogFmtW(failure, path);
  *data = CopyOf(kDefaultWhiteTga, sizeof kDefaultWhiteTga);
  *size = sizeof kDefaultWhiteTga;
  if (*data) return true;
  WriteLog("Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
  return false;
}

// The companion name: "_a" before the extension (the last "." after the
// last "\" or ":"), or at the end.
bool CompanionName(const char16_t* name, char16_t* out) {
  int length = GetTextLenW(name);
  if (length + 3 > kPathBufferSize) return false;
  int dot = length;
  for (int i = length - 1; i >= 0; --i) {
    if (name[i] == u'\\' || name[i] == u':') break;
    if (name[i] == u'.') {
      dot = i;
      break;
    }
  }
  std::memcpy(out, name, sizeof(char16_t) * dot);
  out[dot] = u'_';
  out[dot + 1] = u'a';
  std::memcpy(out + dot + 2, name + dot, sizeof(char16_t) * (length - dot + 1));
  return true;
}

// The path relative to the folder, in the engine's code page.
char* RelativePathCopy(const char16_t* path, const char16_t* folder) {
  char16_t relative[kPathBufferSize];
  if (MakeRelativePathW(path, folder, relative) != 0) return nullptr;
  plat::UINT cp = SystemCore().codePage ? static_cast<plat::UINT>(SystemCore().codePage) : plat::CP_ACP;
  int bytes = plat::WideCharToMultiByte(cp, 0, relative, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return nullptr;
  auto* copy = static_cast<char*>(MemAlloc(static_cast<uint32_t>(bytes), __FILE__, __LINE__));
  if (copy) plat::WideCharToMultiByte(cp, 0, relative, -1, copy, bytes, nullptr, nullptr);
  return copy;
}

void ClearFiles(ModelTextureFiles* out) {
  MemFree(out->colorImage);
  MemFree(out->alphaImage);
  MemFree(out->colorPath);
  MemFree(out->alphaPath);
  MV1DeleteTextureGraph(&out->graph);
  *out = {};
  out->graph = -1;
}

int SemiTransparency(const BASEIMAGE* color, const BASEIMAGE* alpha) {
  if (alpha && alpha->pixels) return 1;
  switch (color->format.blockKind) {
    case kColorBlockPlain: return color->format.alphaWidth > 0 && GetBaseImageAlphaKind(color) > 1 ? 1 : 0;
    case kColorBlockDxt1: return 0;
    default: return 1;
  }
}

int CreateGraph(BASEIMAGE* color, BASEIMAGE* alpha, int reuseGraph, int colorKey, uint32_t transparent, int fullMip,
                int fromLoadingThread) {
  ModelTextureGraphRequest request = {
      color, alpha && alpha->pixels ? alpha : nullptr, reuseGraph, colorKey, transparent, fullMip, fromLoadingThread};
  return g_graphHooks.createTextureGraph(&request);
}

// A default texture from an embedded image.
int MakeFromEmbedded(const unsigned char* tga, size_t size, int reuseGraph, int colorKey, uint32_t transparent) {
  if (!g_graphHooksSet || !g_graphHooks.createTextureGraph) return -1;
  BASEIMAGE image{};
  if (DecodeFileImage(tga, static_cast<int>(size), 0, &image) != 0) return -1;
  int graph = CreateGraph(&image, nullptr, reuseGraph, colorKey, transparent, 0, 0);
  FreeBaseImage(&image);
  return graph;
}

int MakeSpecularGradient(int reuseGraph) {
  if (!g_graphHooksSet || !g_graphHooks.createTextureGraph) return -1;
  BASEIMAGE image{};
  if (AllocBaseImageXRGB8(256, 8, &image) != 0) return -1;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 256; ++x) SetBaseImagePixelRGBA(&image, x, y, x, x, x, 255);
  int graph = CreateGraph(&image, nullptr, reuseGraph, 0, 0, 0, 0);
  FreeBaseImage(&image);
  return graph;
}

// Composes kept file images again and re-creates the graph into its handle;
// a texture that cannot be rebuilt keeps its graph as it is.
void RestoreOne(int graph, const void* color, int colorSize, const void* alpha, int alphaSize, int bumpMap,
                float bumpScale, int turn, int bmpAlphaCheck) {
  if (graph < 0 || !color) return;
  BASEIMAGE c{}, a{};
  if (MV1ComposeTextureImages(&c, &a, color, colorSize, alpha, alphaSize, bumpMap, bumpScale, turn, bmpAlphaCheck) != 0)
    return;
  CreateGraph(&c, &a, graph, 0, 0, 1, 0);
  FreeBaseImage(&c);
  FreeBaseImage(&a);
}

}  // namespace

void SetModelGraphHooks(const ModelGraphHooks* hooks) {
  g_graphHooksSet = hooks != nullptr;
  g_graphHooks = hooks ? *hooks : ModelGraphHooks{};
}

const ModelGraphHooks* GetModelGraphHooks() { return g_graphHooksSet ? &g_graphHooks : nullptr; }

void MV1DeleteTextureGraph(int32_t* graph) {
  if (*graph >= 0 && g_graphHooksSet && g_graphHooks.deleteGraph) g_graphHooks.deleteGraph(*graph);
  *graph = -1;
}

int MV1ComposeTextureImages(BASEIMAGE* color, BASEIMAGE* alpha, const void* colorFile, int colorSize,
                            const void* alphaFile, int alphaSize, int bumpMap, float bumpScale, int turn,
                            int bmpAlphaCheck) {
  *color = {};
  *alpha = {};
  auto fail = [&]() {
    FreeBaseImage(color);
    FreeBaseImage(alpha);
    return -1;
  };
  if (colorFile && DecodeFileImage(colorFile, colorSize, bmpAlphaCheck, color) != 0) return fail();
  if (alphaFile && DecodeFileImage(alphaFile, alphaSize, bmpAlphaCheck, alpha) != 0) return fail();
  if (!colorFile) {
    if (!alphaFile || AllocBaseImageXRGB8(alpha->width, alpha->height, color) != 0) return fail();
    std::memset(color->pixels, 0xFF, CalcBaseImageDataSize(color));
  }
  if (bumpMap && MakeNormalMap(color, bumpScale) != 0) return fail();
  if (FitAndTurn(color, turn) != 0) return fail();
  if (alphaFile) {
    if (FitAndTurn(alpha, turn) != 0) return fail();
    // The smaller of the two is stretched to the other.
    if (alpha->width < color->width || alpha->height < color->height) {
      if (Stretch(alpha, color->width, color->height) != 0) return fail();
    } else if (alpha->width != color->width || alpha->height != color->height) {
      if (Stretch(color, alpha->width, alpha->height) != 0) return fail();
    }
  }
  return 0;
}

void MV1TakeTextureFiles(ModelBaseTexture* t, const ModelTextureFiles& files) {
  t->colorFileImage = files.colorImage;
  t->colorFileSize = files.colorSize;
  t->alphaFileImage = files.alphaImage;
  t->alphaFileSize = files.alphaSize;
  t->graph = files.graph;
  t->semiTransparent = files.semiTransparent;
  t->width = files.width;
  t->height = files.height;
}

int MV1LoadTextureFiles(const ModelTextureLoadRequest* request, ModelTextureFiles* out) {
  *out = {};
  out->graph = -1;
  const char16_t* folder = request->folder;
  if (folder && request->wantPaths) {
    out->colorPath = RelativePathCopy(request->colorFile, folder);
    if (!out->colorPath) {
      WriteLog("Load Texture Error : テクスチャ用のカラー画像ファイルパスを保存するメモリ領域の確保に失敗しました\n");
      ClearFiles(out);
      return -1;
    }
    if (request->alphaFile) {
      out->alphaPath = RelativePathCopy(request->alphaFile, folder);
      if (!out->alphaPath) {
        ClearFiles(out);
        return -1;
      }
    }
  }

  // A missing colour file draws as opaque white, after one line in the log;
  // so does a named alpha file.
  if (!ReadOrWhite(request->colorFile, request->loader,
                   u"Load Texture Error : カラーチャンネル画像ファイル %s の読み込みに失敗しました\n", &out->colorImage,
                   &out->colorSize)) {
    ClearFiles(out);
    return -1;
  }
  if (request->alphaFile) {
    if (!ReadOrWhite(request->alphaFile, request->loader,
                     u"Load Texture Error : アルファチャンネル用テクスチャファイル %s の読み込みに失敗しました\n",
                     &out->alphaImage, &out->alphaSize)) {
      ClearFiles(out);
      return -1;
    }
  } else {
    char16_t companion[kPathBufferSize];
    if (CompanionName(request->colorFile, companion) &&
        ReadTextureFile(companion, request->loader, &out->alphaImage, &out->alphaSize) != 0) {
      out->alphaImage = nullptr;
      out->alphaSize = 0;
    }
  }

  BASEIMAGE color{}, alpha{};
  if (MV1ComposeTextureImages(&color, &alpha, out->colorImage, out->colorSize, out->alphaImage, out->alphaSize,
                              request->bumpMap, request->bumpScale, request->turn, request->bmpAlphaCheck) != 0) {
    WriteLog("Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました\n");
    ClearFiles(out);
    return -1;
  }
  out->width = color.width;
  out->height = color.height;
  out->semiTransparent = SemiTransparency(&color, &alpha);
  if (g_graphHooksSet && g_graphHooks.createTextureGraph) {
    out->graph = CreateGraph(&color, &alpha, -1, 0, 0, 1, request->fromLoadingThread);
    if (out->graph < 0) {
      FreeBaseImage(&color);
      FreeBaseImage(&alpha);
      ClearFiles(out);
      return -1;
    }
    if (g_graphHooks.getGraphSize) g_graphHooks.getGraphSize(out->graph, &out->width, &out->height);
  }
  FreeBaseImage(&color);
  FreeBaseImage(&alpha);
  return 0;
}

int MV1MakeDefaultWhiteTexture(int reuseGraph) {
  return MakeFromEmbedded(kDefaultWhiteTga, sizeof kDefaultWhiteTga, reuseGraph, 1, 0xFF00FF);
}

int MV1MakeDefaultDiffuseGradient(int reuseGraph) {
  return MakeFromEmbedded(kDefaultDiffuseGradientTga, sizeof kDefaultDiffuseGradientTga, reuseGraph, 0, 0);
}

int MV1MakeDefaultSpecularGradient() { return MakeSpecularGradient(-1); }

int MV1RemakeDefaultSpecularGradient(int graph) { return MakeSpecularGradient(graph); }

int MV1RestoreTextures() {
  if (!ModelCore().system.initialised) return -1;
  if (!g_graphHooksSet || !g_graphHooks.createTextureGraph) return 0;
  ModelDefaultTextures& d = ModelCore().defaultTextures;
  if (d.white >= 0) MV1MakeDefaultWhiteTexture(d.white);
  if (d.diffuseGradient >= 0) MV1MakeDefaultDiffuseGradient(d.diffuseGradient);
  if (d.specularGradient >= 0) MV1RemakeDefaultSpecularGradient(d.specularGradient);

  HandleManager& bases = ModelCore().system.baseManager;
  for (HandleListNode* node = bases.head.next; node && node != &bases.tail; node = node->next) {
    auto* base = reinterpret_cast<ModelBaseRecord*>(node->record);
    for (int i = 0; i < base->textureCount; ++i) {
      const ModelBaseTexture& t = base->textures[i];
      RestoreOne(t.graph, t.colorFileImage, t.colorFileSize, t.alphaFileImage, t.alphaFileSize, t.bumpMap, t.bumpScale,
                 t.turnFlag, t.bmpAlphaCheck);
    }
  }
  HandleManager& models = ModelCore().system.modelManager;
  for (HandleListNode* node = models.head.next; node && node != &models.tail; node = node->next) {
    auto* model = reinterpret_cast<ModelRecord*>(node->record);
    if (!model->base) continue;
    for (int i = 0; i < model->base->textureCount; ++i) {
      const ModelTextureState& s = model->textures[i];
      const ModelFileTexture& f = s.fileTexture;
      if (!f.on) continue;
      RestoreOne(f.graph, f.colorFileImage, f.colorFileSize, f.alphaFileImage, f.alphaFileSize, s.bumpMap, s.bumpScale,
                 0, 0);
    }
  }
  return 0;
}

}  // namespace zt
