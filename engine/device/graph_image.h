// Building a graph's image: the creation-flag bytes from the creation
// settings, the texture role they ask for, the cut of each side into texture
// sizes the device accepts, the Direct3D objects of every piece (or the
// MEMIMG in software mode), and their release.
//
// Every function with a from-loading-thread flag makes its device calls
// through the marshalled wrappers (marshal.h) when the flag is set.
#pragma once

#include <cstdint>

#include "engine/device/graph_record.h"
#include "engine/image/base_image.h"
#include "engine/image/color_format.h"

namespace zt {

// mipCount -1: from the settings' mip word.
void BuildGraphImageDescriptor(const GraphCreateSettings* settings, int width, int height, int alpha, int palette,
                               int blockKind, int mipCount, uint8_t flags[kGraphImageFlagCount]);
// The texture role (TextureFormatIndex 0..24) of a hardware image.
int GetTextureFormatIndex(const uint8_t flags[kGraphImageFlagCount]);
// The nominal layout of a texture role; null from 25 on.
const ColorFormat* GetTextureFormatColorFormat(int index);
// The layout of a texture in a Direct3D format: GetD3DFormatColorFormat, and
// for the DXT formats the A8R8G8B8 layout with their block kind.
const ColorFormat* GetTextureColorFormat(plat::D3DFORMAT format);
// The nominal layout a plain graph with these settings gets.
const ColorFormat* GetGraphSettingColorFormat(int alpha, int alphaTest, int bits32, int drawable);

// The texture sizes that cover one side of an image, into out; their count,
// or -1 when the side would need more than kGraphMaxSideSizes textures.
// limit 0: the device's maximum texture size.
int DivideTextureSize(int limit, int side, int notDrawable, uint16_t out[kGraphMaxSideSizes]);

// Gives the graph a new image with its textures (or MEMIMG) and views. On
// failure the graph handle is deleted. ignoredWord is carried for the callers.
int BuildGraphImage(const GraphCreateSettings* settings, int graph, int width, int height, int ignoredWord, int alpha,
                    int palette, int blockKind, int mipCount, int fromLoadingThread);
// BuildGraphImage sized and typed after the images (alpha may be null).
int BuildGraphImageForBaseImage(const GraphCreateSettings* settings, int graph, const BASEIMAGE* color,
                                const BASEIMAGE* alpha, int ignoredWord, int fromLoadingThread);
// Makes whichever Direct3D objects of the image's pieces are missing.
int CreateImageTextures(GraphImage* image, int fromLoadingThread);
// Releases every piece's level-0 surface, render target, depth surface and
// texture, in that order (through the main thread on a loading thread).
int ReleaseGraphImageTextures(GraphImage* image);

}  // namespace zt
