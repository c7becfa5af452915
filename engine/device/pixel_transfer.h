// Pixels into graphs: a rectangle of an in-memory image (a BASEIMAGE with an
// optional alpha companion, or a GDI bitmap viewed as one) converted into a
// graph's textures or its MEMIMG. DXT data goes into textures of its own
// DXT format block for block; mip levels are copied or made by halving; an
// image that does not fill its texture gets its last column and row
// repeated once beyond its edge, so that filtering at the edge reads no
// foreign texels.
//
// Textures of the default pool are written through a cached system-memory
// texture (memory_texture.h) that the device then copies: it copies only
// what this transfer wrote, so a partial transfer keeps the graph's other
// pixels even when the staging texture last served another graph.
#pragma once

#include "engine/device/graph_record.h"
#include "engine/image/base_image.h"
#include "platform/gdi/gdi.h"

namespace zt {

// The source rectangle is in source pixels (null: the whole colour image);
// dest x and y are in the graph's coordinates, or the whole image's with
// imageCoordinates set. 0 also when the rectangle is empty.
int TransferBaseImageToTextures(const BASEIMAGE* color, int ignoredWord, int graph, const ColorFormat* bitmapFormat,
                                plat::HBITMAP colorBitmap, plat::HBITMAP alphaBitmap, const plat::RECT* sourceRect,
                                int destX, int destY, int bitmapSource, const BASEIMAGE* alpha, int alphaFromRed,
                                int useTransparentColor, int imageCoordinates, int fromLoadingThread);
// Level 0 of one texture: the source rectangle at the lock rectangle's
// top-left corner (texture coordinates).
int TransferToTextureLevel(int usedWidth, const plat::RECT* lockRect, const GraphImage* image,
                           const plat::RECT* sourceRect, plat::IDirect3DTexture9* texture, int textureWidth,
                           int textureHeight, int usedHeight, const BASEIMAGE* color, const BASEIMAGE* alpha,
                           const ColorFormat* textureFormat, int alphaFromRed, int useTransparentColor,
                           int fromLoadingThread);
// Every mip level of one texture.
int TransferToTextureMipLevels(int usedWidth, const plat::RECT* lockRect, const GraphImage* image,
                               const plat::RECT* sourceRect, plat::IDirect3DTexture9* texture, int textureWidth,
                               int textureHeight, int usedHeight, const BASEIMAGE* color, const BASEIMAGE* alpha,
                               const ColorFormat* textureFormat, int alphaFromRed, int useTransparentColor,
                               int fromLoadingThread);
// Drawable graphs are filled with the colour (values clamped to 0..255);
// other texture graphs keep their pixels. Software graphs get the screen
// colour of red, green and blue.
int FillGraphColor(int graph, int red, int green, int blue, int alpha, int acceptPending);

}  // namespace zt
