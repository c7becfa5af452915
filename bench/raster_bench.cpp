// Pixels per second of the software blits (copy, colour-keyed copy, alpha
// blend with a parameter, additive, multiply, brightness, stretch) at 64x64,
// 256x256 and 800x600 in X8R8G8B8 and R5G6B5, next to SDL2's software
// blitter and pixman on the same buffers where they have the operation; and
// of the shapes (textured triangles, rotated blits, fills, lines) on an
// 800x600 target, next to SDL2's software renderer and pixman's affine
// transforms and fills. The peers are set up as their users would: SDL2's
// colour-keyed surfaces run-length encoded, pixman's images made once
// outside the timing. The shape goals' ratios (CPU time, the peer's over
// ours) are printed at the end.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/image/memimg.h"
#include "engine/raster/raster.h"
#include "engine/raster/shapes.h"

namespace {

struct Size {
  int w, h;
};
// Blits are registered at each of these sizes; the shapes use 800x600 alone.
const Size kSizes[] = {{64, 64}, {256, 256}, {800, 600}};

// Source and destination of one format and size, shared by the three
// libraries (they all draw on the same pixel buffers).
struct Buffers {
  int ct;  // 0 R5G6B5, 1 X8R8G8B8
  int w, h, bpp, pitch;
  // The pixel storage itself. The engine's images, SDL2's surfaces and pixman's images point into
  // these vectors instead of holding copies, so none of them may be resized once the first image
  // is made over it.
  std::vector<uint8_t> src, dst, sprite;
  zt::MEMIMG srcImg{}, dstImg{}, halfImg{}, runsImg{};
  // These handles stay null unless a setup function makes them, and the destructor releases just
  // the ones that exist. They are owned raw, so a Buffers has to be passed by reference and not
  // copied.
  SDL_Surface* sdlSrc = nullptr;
  SDL_Surface* sdlDst = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  // pixman's images over the same buffers, made before the timing as its
  // users keep them.
  pixman_image_t* pixSrc = nullptr;
  pixman_image_t* pixDst = nullptr;
  // Null means a composite without a mask; it is filled for the blends with a constant alpha.
  pixman_image_t* pixMask = nullptr;
  pixman_op_t pixOp = PIXMAN_OP_SRC;
  Buffers(int colorType, int width, int height) : ct(colorType), w(width), h(height) {
    bpp = ct == 1 ? 4 : 2;
    // Rounds the row up to a multiple of 16 bytes: 10 pixels of 2 bytes make 20, which becomes 32.
    // The sizes used here are multiples already, for example 800 * 2 = 1600, so their rows carry
    // no padding.
    pitch = (w * bpp + 15) & ~15;
    src.resize(static_cast<size_t>(pitch) * h);
    dst.resize(static_cast<size_t>(pitch) * h);
    // A fixed seed gives each benchmark the same pixels, so the libraries meet identical data and
    // runs can be compared. The unsigned arithmetic wraps by design, and the destination carries
    // on the sequence where the source ended.
    uint32_t seed = 1;
    for (auto& b : src) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    for (auto& b : dst) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    // A quarter of the source pixels carry the transparent colour.
    for (int y = 0; y < h; ++y)
      for (int x = (y & 1); x < w; x += 4) std::memset(&src[y * pitch + x * bpp], 0, bpp);
    zt::InitMemImg(&srcImg, w, h, pitch, 0, ct, 0, 0, 0, src.data());
    zt::InitMemImg(&dstImg, w, h, pitch, 0, ct, 0, 0, 0, dst.data());
    // The top left quarter of the source seen as an image of its own. It keeps the full image's
    // pitch, because its rows lie that far apart in the shared buffer.
    zt::InitMemImg(&halfImg, w / 2, h / 2, pitch, 0, ct, 0, 0, 0, src.data());
    // A sprite: opaque source pixels inside an ellipse, transparent outside
    // it, with its run table.
    sprite = src;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Maps the pixel's centre to the range -1 to 1 on both axes, so the ellipse becomes the
        // unit circle. At 64x64 the corner pixel gives about -0.98 for both, and the sum 1.94 is
        // above 1: transparent.
        double dx = (x + 0.5) / w * 2 - 1, dy = (y + 0.5) / h * 2 - 1;
        if (dx * dx + dy * dy > 1) {
          std::memset(&sprite[y * pitch + x * bpp], 0, bpp);
        } else {
          // The copied noise already contains zero pixels, and zero means transparent. Setting one
          // bit keeps every pixel inside the ellipse opaque, so a row there is one unbroken span.
          sprite[y * pitch + x * bpp] |= 1;
        }
      }
    zt::InitMemImg(&runsImg, w, h, pitch, 0, ct, 0, 0, 1, sprite.data());
    // Write position in the run table. It runs on from row to row without a gap; a row takes at
    // most one byte per pixel plus its end mark.
    uint8_t* out = runsImg.base->runTable;
    // Encodes each row as bytes of kind * 64 + length - 1: 0 to 63 is a transparent run, 64 to 127
    // an opaque one, and 0xC0 ends the row. An opaque span of 150 pixels splits into 64, 64 and
    // 22, written as 127, 127 and 85.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w;) {
        // Reads a pixel of 2 or 4 bytes into a zeroed 32-bit value, so one comparison with zero
        // serves both formats. It returns 0 for transparent and 1 for opaque.
        auto kind = [&](int px) {
          uint32_t v = 0;
          std::memcpy(&v, &sprite[y * pitch + px * bpp], bpp);
          return v == 0 ? 0 : 1;
        };
        // A run starts with the pixel at x, so n is at least 1 and the row loop always advances.
        // It stops at 64 because length - 1 has only six bits; a longer span goes on in the next
        // byte with the same kind.
        int k = kind(x), n = 1;
        while (x + n < w && n < 64 && kind(x + n) == k) ++n;
        *out++ = static_cast<uint8_t>(k * 64 + n - 1);
        x += n;
      }
      *out++ = 0xC0;
    }
    // Set last, when the table is complete.
    runsImg.base->runTableFlag = 1;
  }
  // Runs before the vectors are destroyed, so the pixels are still there while the images and
  // surfaces over them are released.
  ~Buffers() {
    for (pixman_image_t* image : {pixSrc, pixDst, pixMask})
      if (image) pixman_image_unref(image);
    // The order matters: SDL_DestroyRenderer also frees the renderer's textures, so the texture
    // has to go first, and the renderer draws into sdlDst, so that surface has to outlive it.
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (sdlSrc) SDL_FreeSurface(sdlSrc);
    if (sdlDst) SDL_FreeSurface(sdlDst);
    zt::ReleaseMemImg(&srcImg);
    zt::ReleaseMemImg(&dstImg);
    zt::ReleaseMemImg(&halfImg);
    zt::ReleaseMemImg(&runsImg);
  }
};

// Drawing state for one call. The registrations below use mode 0 for copies, 1 for alpha blending,
// 2 for adding and 4 for multiplying; param is the strength for modes 1 and 2.
zt::RasterDrawSettings Settings(int mode, int param, uint8_t bright = 255) {
  zt::RasterDrawSettings s{};
  // Reaches far past the largest target here, so the draw area doesn't cut anything off.
  s.drawArea = {0, 0, 1 << 30, 1 << 30};
  s.blendMode = mode;
  s.blendParam = param;
  s.brightness[0] = s.brightness[1] = s.brightness[2] = bright;
  return s;
}

using DrawFn = std::function<void(Buffers&)>;

// items: pixels per draw (the whole target when 0).
benchmark::internal::Benchmark* Register(const std::string& name, int ct, Size size, DrawFn draw,
                                         DrawFn setup = nullptr, int64_t items = 0) {
  // Gives names such as "copy/zt/X8R8G8B8/64x64". GoalReporter::PrintGoals builds the same format
  // and size suffix for its look-ups, so the two have to change together.
  std::string full =
      name + (ct == 1 ? "/X8R8G8B8/" : "/R5G6B5/") + std::to_string(size.w) + "x" + std::to_string(size.h);
  if (items == 0) items = int64_t{size.w} * size.h;
  // The body runs later, when the library executes the benchmark, so it captures by value. The
  // library may call it several times while it looks for an iteration count; each call gets fresh
  // buffers and its own setup, both outside the timed loop.
  return benchmark::RegisterBenchmark(full.c_str(), [ct, size, draw, setup, items](benchmark::State& state) {
    Buffers b(ct, size.w, size.h);
    // A null setup makes an empty std::function, which tests false; the engine's own draws need
    // none.
    if (setup) setup(b);
    for (auto _ : state) {
      draw(b);
      // Together with ClobberMemory this makes the compiler treat the destination as read after
      // each draw, so the writes can't be dropped as unused.
      benchmark::DoNotOptimize(b.dst.data());
      benchmark::ClobberMemory();
    }
    // Turns the report into pixels per second: a 800x600 blit counts 480000 items an iteration,
    // and the line benchmarks pass their own count.
    state.SetItemsProcessed(state.iterations() * items);
  });
}

// ---------------------------------------------------------------- ZtLib

DrawFn Zt(int mode, int param, int trans, uint8_t bright = 255) {
  // trans picks the transparency handling: the registrations pass 0 for a plain blit and 2 for the
  // colour-keyed one.
  return [=](Buffers& b) {
    zt::BlitMemImgWith(Settings(mode, param, bright), 1, &b.dstImg, &b.srcImg, 0, 0, trans, nullptr);
  };
}
// Draws the ellipse sprite through its run table (trans 1). ZtSprite draws the same image with
// trans 2, testing pixels one by one, so the pair shows what the table gains.
DrawFn ZtRuns(int mode, int param) {
  return [=](Buffers& b) { zt::BlitMemImgWith(Settings(mode, param), 1, &b.dstImg, &b.runsImg, 0, 0, 1, nullptr); };
}
DrawFn ZtSprite(int mode, int param) {
  return [=](Buffers& b) { zt::BlitMemImgWith(Settings(mode, param), 1, &b.dstImg, &b.runsImg, 0, 0, 2, nullptr); };
}
DrawFn ZtStretch() {
  return [](Buffers& b) {
    // Left, top, right and bottom of the target. The source has half the width and height, so at
    // 64x64 a 32x32 image is doubled both ways.
    const int32_t corners[4] = {0, 0, b.w, b.h};
    zt::StretchBlitMemImgWith(Settings(0, 0), 1, &b.dstImg, &b.halfImg, corners, 0, nullptr);
  };
}

// ---------------------------------------------------------------- SDL2

SDL_Surface* Surface(Buffers& b, std::vector<uint8_t>& pixels, int w, int h) {
  // Both formats match the buffer's pixel layout and have no alpha channel, so blending strength
  // comes from the surface's settings and not from the pixels.
  Uint32 format = b.ct == 1 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB565;
  // SDL2 uses the given memory without copying or owning it; freeing the surface leaves the vector
  // alone.
  return SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, b.bpp * 8, b.pitch, format);
}
enum SdlOp { SdlCopy, SdlKey, SdlAlphaMod, SdlAdd, SdlMod, SdlColorMod, SdlScaled };
// Prepares the surfaces that Sdl(op) then draws with, so both have to get the same op. param
// matters only to SdlAlphaMod, and sprite swaps the noise for the ellipse image in the unscaled
// operations.
DrawFn SdlSetup(SdlOp op, int param, bool sprite = false) {
  return [=](Buffers& b) {
    SDL_Surface* s = b.sdlSrc =
        op == SdlScaled ? Surface(b, b.src, b.w / 2, b.h / 2) : Surface(b, sprite ? b.sprite : b.src, b.w, b.h);
    b.sdlDst = Surface(b, b.dst, b.w, b.h);
    {
      // The base state is a plain overwrite. The blending cases below replace it; the keyed,
      // colour-modulated and scaled ones keep it.
      SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
      switch (op) {
        case SdlKey:
          // Colour-keyed surfaces are run-length encoded by their users
          // (the encoding is made at the first blit, below).
          SDL_SetColorKey(s, SDL_TRUE, 0);
          SDL_SetSurfaceRLE(s, 1);
          break;
        case SdlAlphaMod:
          SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
          SDL_SetSurfaceAlphaMod(s, static_cast<Uint8>(param));
          break;
        case SdlAdd: SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_ADD); break;
        case SdlMod: SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_MOD); break;
        // The same level as the 200 that bright200/zt passes as brightness, so both sides do the
        // same scaling.
        case SdlColorMod: SDL_SetSurfaceColorMod(s, 200, 200, 200); break;
        default: break;
      }
    }
    if (op == SdlKey) SDL_BlitSurface(s, nullptr, b.sdlDst, nullptr);
  };
}
// Apart from scaling, all operations go through the same blit call; what it does was settled by
// the state that SdlSetup put on the source surface.
DrawFn Sdl(SdlOp op) {
  return [=](Buffers& b) {
    if (op == SdlScaled) {
      SDL_Rect r = {0, 0, b.w, b.h};
      SDL_BlitScaled(b.sdlSrc, nullptr, b.sdlDst, &r);
    } else {
      SDL_BlitSurface(b.sdlSrc, nullptr, b.sdlDst, nullptr);
    }
  };
}

// ---------------------------------------------------------------- pixman

enum PixOp { PixSrc, PixOverSolid, PixAdd, PixNearest };
pixman_format_code_t PixmanFormat(const Buffers& b) { return b.ct == 1 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5; }
pixman_image_t* PixmanImage(const Buffers& b, std::vector<uint8_t>& pixels, int w, int h) {
  // The image refers to the vector's memory and doesn't copy it. pixman wants the stride as a
  // multiple of 4 bytes, which the 16-byte pitch satisfies.
  return pixman_image_create_bits(PixmanFormat(b), w, h, reinterpret_cast<uint32_t*>(pixels.data()), b.pitch);
}
// Fills in pixSrc, pixDst, pixMask and pixOp, which are all that Pixman() reads while timed. param
// is the alpha, from 0 to 255, and is used by PixOverSolid alone.
DrawFn PixmanSetup(PixOp op, int param) {
  return [=](Buffers& b) {
    const int sw = op == PixNearest ? b.w / 2 : b.w, sh = op == PixNearest ? b.h / 2 : b.h;
    b.pixSrc = PixmanImage(b, b.src, sw, sh);
    b.pixDst = PixmanImage(b, b.dst, b.w, b.h);
    b.pixOp = PIXMAN_OP_SRC;
    if (op == PixOverSolid) {
      // Multiplying by 257 stretches 8 bits to 16 exactly: 255 becomes 65535 and 100 becomes
      // 25700, the same fraction. As a mask only the alpha counts, so the colour stays zero.
      pixman_color_t c = {0, 0, 0, static_cast<uint16_t>(param * 257)};
      b.pixMask = pixman_image_create_solid_fill(&c);
      // The source has no alpha channel and counts as opaque, so OVER would be a plain copy
      // without the mask; with it the result is source * m + target * (1 - m).
      b.pixOp = PIXMAN_OP_OVER;
    } else if (op == PixAdd) {
      b.pixOp = PIXMAN_OP_ADD;
    } else if (op == PixNearest) {
      pixman_transform_t t;
      // pixman's transform leads from target to source, so enlarging twice takes a scale of 0.5:
      // target column 40 reads source column 20.
      pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
      pixman_image_set_transform(b.pixSrc, &t);
      pixman_image_set_filter(b.pixSrc, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
  };
}
// One timed composite for all the pixman blits and affine draws; the setup function chosen at
// registration decides the operator, the mask and the transform.
DrawFn Pixman() {
  return
      [](Buffers& b) { pixman_image_composite32(b.pixOp, b.pixSrc, b.pixMask, b.pixDst, 0, 0, 0, 0, 0, 0, b.w, b.h); };
}

// ---------------------------------------------------------------- shapes
//
// On an 800x600 target: the half-size source mapped onto the whole target
// by two textured triangles; the half-size source turned by 30 degrees and
// scaled by 1.6 about the centre (about 63% of the target is inside the
// turned image, every target pixel is visited); fills of the whole target;
// 200 lines across the target. Pixels per second count the target area,
// the lines their pixels.

constexpr float kTurn = 0.5235988f;  // 30 degrees
// Applied to the half-size source: 400x300 becomes 640x480 before it is turned.
constexpr float kTurnScale = 1.6f;

DrawFn ZtQuad(int mode, int param) {
  return [=](Buffers& b) {
    // Corners in the order top left, top right, bottom left, bottom right, as x and y pairs.
    // SdlGeometry lists its vertices in the same order.
    const int32_t c[8] = {0, 0, b.w, 0, 0, b.h, b.w, b.h};
    zt::MapQuadMemImgWith(Settings(mode, param), &b.dstImg, &b.halfImg, c, 0, nullptr);
  };
}
DrawFn ZtRotate(int mode, int param) {
  return [=](Buffers& b) {
    zt::RotateBlitMemImgWith(Settings(mode, param), &b.dstImg, &b.halfImg, b.w / 2, b.h / 2, kTurn, kTurnScale, 0, 0,
                             nullptr);
  };
}
DrawFn ZtFill(int mode, int param) {
  return [=](Buffers& b) { zt::FillRectMemImgWith(Settings(mode, param), &b.dstImg, nullptr, 0x00406080); };
}

// 200 lines from the top and bottom edges to the opposite ones, fanned out.
struct Lines {
  std::vector<zt::MemImgLine> list;
  int64_t pixels = 0;
  Lines(int w, int h) {
    for (int i = 0; i < 200; ++i) {
      const int x1 = (i * 37) % w, x2 = w - 1 - (i * 53) % w;
      const int y1 = i % 2 ? 0 : h - 1, y2 = h - 1 - y1;
      list.push_back({x1, y1, x2, y2, 0x00406080, 0});
      pixels += std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    }
  }
};
DrawFn ZtLines(int mode, int param) {
  return [=](Buffers& b) {
    // Built at the first draw and then shared by all the benchmarks made by ZtLines, whatever
    // their mode or format. This relies on them all having one target size: a second size would
    // still get the first one's lines.
    static const Lines lines(b.w, b.h);
    zt::PlotLineListMemImgWith(Settings(mode, param), &b.dstImg, lines.list.data(),
                               static_cast<int>(lines.list.size()));
  };
}

// SDL2's software renderer drawing into the destination buffer, with the
// half-size source as its texture.
DrawFn SdlRendererSetup(SDL_BlendMode blend) {
  // One setup for four draws: geometry and rotated copies take their blending from the texture,
  // fills and lines take theirs from the renderer's draw colour and mode. Both are therefore set
  // each time.
  return [=](Buffers& b) {
    b.sdlSrc = Surface(b, b.src, b.w / 2, b.h / 2);
    b.sdlDst = Surface(b, b.dst, b.w, b.h);
    // The order is fixed: the renderer needs its target surface, and the texture belongs to the
    // renderer. The texture is made from the source's pixels here, outside the timing.
    b.renderer = SDL_CreateSoftwareRenderer(b.sdlDst);
    b.texture = SDL_CreateTextureFromSurface(b.renderer, b.sdlSrc);
    SDL_SetTextureBlendMode(b.texture, blend);
    // 128 matches the parameter of the zt_alpha128 benchmarks.
    if (blend == SDL_BLENDMODE_BLEND) SDL_SetTextureAlphaMod(b.texture, 128);
    SDL_SetRenderDrawBlendMode(b.renderer, blend);
    SDL_SetRenderDrawColor(b.renderer, 0x40, 0x60, 0x80, blend == SDL_BLENDMODE_BLEND ? 128 : 255);
  };
}
DrawFn SdlGeometry() {
  return [](Buffers& b) {
    const float w = static_cast<float>(b.w), h = static_cast<float>(b.h);
    const SDL_Color white = {255, 255, 255, 255};
    const SDL_Vertex v[4] = {
        {{0, 0}, white, {0, 0}}, {{w, 0}, white, {1, 0}}, {{0, h}, white, {0, 1}}, {{w, h}, white, {1, 1}}};
    // Two triangles that share the diagonal from the top right to the bottom left corner.
    const int index[6] = {0, 1, 2, 1, 2, 3};
    SDL_RenderGeometry(b.renderer, b.texture, v, 4, index, 6);
    // SDL2's renderer queues its commands. Flushing in each iteration makes the drawing itself
    // happen inside the timing, where otherwise mostly the queueing would be measured.
    SDL_RenderFlush(b.renderer);
  };
}
DrawFn SdlCopyEx() {
  return [](Buffers& b) {
    const float dw = b.w / 2 * kTurnScale, dh = b.h / 2 * kTurnScale;
    // At 800x600 the scaled image is 640x480 and its corner lies at (80, 60), which centres it.
    // With no centre point given, SDL2 turns it about the middle of this rectangle.
    const SDL_FRect r = {(b.w - dw) / 2, (b.h - dh) / 2, dw, dh};
    // SDL2 takes the angle in degrees, while kTurn is in radians.
    SDL_RenderCopyExF(b.renderer, b.texture, nullptr, &r, kTurn * 180.0 / M_PI, nullptr, SDL_FLIP_NONE);
    SDL_RenderFlush(b.renderer);
  };
}
DrawFn SdlFillRect() {
  return [](Buffers& b) {
    SDL_RenderFillRect(b.renderer, nullptr);
    SDL_RenderFlush(b.renderer);
  };
}
DrawFn SdlLines() {
  return [](Buffers& b) {
    // Kept from the first draw as in ZtLines, with the same requirement of a single target size,
    // so both libraries draw identical lines.
    static const Lines lines(b.w, b.h);
    for (const zt::MemImgLine& l : lines.list) SDL_RenderDrawLine(b.renderer, l.x1, l.y1, l.x2, l.y2);
    SDL_RenderFlush(b.renderer);
  };
}

// pixman: the half-size source through an affine transform (nearest
// neighbour), and solid fills.
DrawFn PixmanAffineSetup(bool turned, pixman_op_t op) {
  return [=](Buffers& b) {
    b.pixSrc = PixmanImage(b, b.src, b.w / 2, b.h / 2);
    b.pixDst = PixmanImage(b, b.dst, b.w, b.h);
    // Target position to source position.
    pixman_f_transform_t ft;
    pixman_f_transform_init_identity(&ft);
    // The steps apply in the order written and undo the drawing: move the target's centre to the
    // origin, turn back, shrink, move to the source's centre. At 800x600 the point (400, 300) goes
    // to (0, 0) and ends at (200, 150). The corner (0, 0) lands left of the source, where pixman
    // reads transparent black.
    if (turned) {
      pixman_f_transform_translate(&ft, nullptr, -b.w / 2.0, -b.h / 2.0);
      pixman_f_transform_rotate(&ft, nullptr, std::cos(-kTurn), std::sin(-kTurn));
      pixman_f_transform_scale(&ft, nullptr, 1 / kTurnScale, 1 / kTurnScale);
      pixman_f_transform_translate(&ft, nullptr, b.w / 4.0, b.h / 4.0);
    } else {
      pixman_f_transform_scale(&ft, nullptr, 0.5, 0.5);
    }
    pixman_transform_t t;
    // The steps are computed in double and rounded once, here, to the 16.16 fixed point that
    // pixman's images take.
    pixman_transform_from_pixman_f_transform(&t, &ft);
    pixman_image_set_transform(b.pixSrc, &t);
    pixman_image_set_filter(b.pixSrc, PIXMAN_FILTER_NEAREST, nullptr, 0);
    // As in PixmanSetup, the solid mask supplies the constant alpha that the source format lacks,
    // here 128 of 255.
    if (op == PIXMAN_OP_OVER) {
      pixman_color_t c = {0, 0, 0, 128 * 257};
      b.pixMask = pixman_image_create_solid_fill(&c);
    }
    b.pixOp = op;
  };
}
// A fill needs no source image; pixSrc stays null and the destructor passes over it.
DrawFn PixmanFillSetup() {
  return [](Buffers& b) { b.pixDst = PixmanImage(b, b.dst, b.w, b.h); };
}
DrawFn PixmanFill(bool blend) {
  return [=](Buffers& b) {
    pixman_color_t c = {0x8080, 0x6060, 0x4040, static_cast<uint16_t>(blend ? 128 * 257 : 0xFFFF)};
    // pixman's rectangles hold 16-bit sizes, so this covers targets of up to 65535 pixels a side.
    const pixman_rectangle16_t r = {0, 0, static_cast<uint16_t>(b.w), static_cast<uint16_t>(b.h)};
    pixman_image_fill_rectangles(blend ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, b.pixDst, &c, 1, &r);
  };
}

void RegisterShapes() {
  const Size sz = {800, 600};
  // Counted from the same list that the line benchmarks draw, so their rate is in line pixels and
  // not in target area.
  const int64_t linePixels = Lines(sz.w, sz.h).pixels;
  for (int ct : {1, 0}) {
    Register("shape_triangles/zt", ct, sz, ZtQuad(0, 0));
    Register("shape_triangles/zt_alpha128", ct, sz, ZtQuad(1, 128));
    Register("shape_triangles/sdl2_render_geometry", ct, sz, SdlGeometry(), SdlRendererSetup(SDL_BLENDMODE_NONE));
    Register("shape_triangles/sdl2_render_geometry_alpha128", ct, sz, SdlGeometry(),
             SdlRendererSetup(SDL_BLENDMODE_BLEND));
    // pixman has no textured triangles in this comparison; the same result, the half-size source
    // spread over the whole target, comes from a scaling transform.
    Register("shape_triangles/pixman_affine", ct, sz, Pixman(), PixmanAffineSetup(false, PIXMAN_OP_SRC));
    Register("shape_triangles/pixman_affine_over_solid128", ct, sz, Pixman(), PixmanAffineSetup(false, PIXMAN_OP_OVER));
    Register("shape_rotate/zt", ct, sz, ZtRotate(0, 0));
    Register("shape_rotate/zt_alpha128", ct, sz, ZtRotate(1, 128));
    Register("shape_rotate/sdl2_render_copy_ex", ct, sz, SdlCopyEx(), SdlRendererSetup(SDL_BLENDMODE_NONE));
    Register("shape_rotate/sdl2_render_copy_ex_alpha128", ct, sz, SdlCopyEx(), SdlRendererSetup(SDL_BLENDMODE_BLEND));
    Register("shape_rotate/pixman_affine", ct, sz, Pixman(), PixmanAffineSetup(true, PIXMAN_OP_SRC));
    Register("shape_rotate/pixman_affine_over_solid128", ct, sz, Pixman(), PixmanAffineSetup(true, PIXMAN_OP_OVER));
    Register("shape_fill/zt", ct, sz, ZtFill(0, 0));
    Register("shape_fill/zt_alpha128", ct, sz, ZtFill(1, 128));
    Register("shape_fill/zt_add100", ct, sz, ZtFill(2, 100));
    Register("shape_fill/sdl2_render_fill_rect", ct, sz, SdlFillRect(), SdlRendererSetup(SDL_BLENDMODE_NONE));
    Register("shape_fill/sdl2_render_fill_rect_alpha128", ct, sz, SdlFillRect(), SdlRendererSetup(SDL_BLENDMODE_BLEND));
    Register("shape_fill/pixman_src", ct, sz, PixmanFill(false), PixmanFillSetup());
    Register("shape_fill/pixman_over_alpha128", ct, sz, PixmanFill(true), PixmanFillSetup());
    // The null setup is spelled out only to reach the item count behind it.
    Register("shape_lines/zt", ct, sz, ZtLines(0, 0), nullptr, linePixels);
    Register("shape_lines/zt_alpha128", ct, sz, ZtLines(1, 128), nullptr, linePixels);
    Register("shape_lines/sdl2_render_draw_line", ct, sz, SdlLines(), SdlRendererSetup(SDL_BLENDMODE_NONE), linePixels);
    Register("shape_lines/sdl2_render_draw_line_alpha128", ct, sz, SdlLines(), SdlRendererSetup(SDL_BLENDMODE_BLEND),
             linePixels);
  }
}

void RegisterAll() {
  for (int ct : {1, 0}) {
    for (Size sz : kSizes) {
      Register("copy/zt", ct, sz, Zt(0, 0, 0));
      Register("copy/sdl2", ct, sz, Sdl(SdlCopy), SdlSetup(SdlCopy, 0));
      Register("copy/pixman_src", ct, sz, Pixman(), PixmanSetup(PixSrc, 0));
      Register("key/zt", ct, sz, Zt(0, 0, 2));
      // The keyed benchmarks above and below have lone transparent pixels scattered through noise;
      // the sprite ones have long runs. Comparing them shows how far the run encodings depend on
      // the picture.
      Register("sprite/zt_run_table", ct, sz, ZtRuns(0, 0));
      Register("sprite/zt_per_pixel", ct, sz, ZtSprite(0, 0));
      Register("sprite/sdl2_key", ct, sz, Sdl(SdlKey), SdlSetup(SdlKey, 0, true));
      Register("key/sdl2", ct, sz, Sdl(SdlKey), SdlSetup(SdlKey, 0));
      Register("alpha100/zt", ct, sz, Zt(1, 100, 0));
      Register("alpha128/zt", ct, sz, Zt(1, 128, 0));
      Register("sprite_alpha100/zt_run_table", ct, sz, ZtRuns(1, 100));
      Register("alpha100/sdl2_alpha_mod", ct, sz, Sdl(SdlAlphaMod), SdlSetup(SdlAlphaMod, 100));
      Register("alpha100/pixman_over_solid", ct, sz, Pixman(), PixmanSetup(PixOverSolid, 100));
      Register("add255/zt", ct, sz, Zt(2, 255, 0));
      Register("add100/zt", ct, sz, Zt(2, 100, 0));
      Register("add/sdl2_add", ct, sz, Sdl(SdlAdd), SdlSetup(SdlAdd, 0));
      Register("add/pixman_add", ct, sz, Pixman(), PixmanSetup(PixAdd, 0));
      Register("multiply/zt", ct, sz, Zt(4, 0, 0));
      Register("multiply/sdl2_mod", ct, sz, Sdl(SdlMod), SdlSetup(SdlMod, 0));
      Register("bright200/zt", ct, sz, Zt(0, 0, 0, 200));
      Register("bright200/sdl2_color_mod", ct, sz, Sdl(SdlColorMod), SdlSetup(SdlColorMod, 0));
      Register("stretch2x/zt", ct, sz, ZtStretch());
      Register("stretch2x/sdl2_scaled", ct, sz, Sdl(SdlScaled), SdlSetup(SdlScaled, 0));
      Register("stretch2x/pixman_nearest", ct, sz, Pixman(), PixmanSetup(PixNearest, 0));
    }
  }
}

// Keeps each shape's fastest CPU time (of the repetitions, with
// --benchmark_repetitions) to print the goals' ratios: the peer's time over
// ours, at least 1 each. bench/compare.sh runs each side in a process of its
// own instead.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  // Called by the library as results arrive. It prints them as usual first and then notes the
  // times for PrintGoals.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Leaves out failed runs and the aggregates, such as mean and median, which repetitions add
      // and which would otherwise be taken for measurements.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      // emplace stores the first time under a name and leaves an existing one alone, so later
      // repetitions go through the minimum: 120, 100 and 110 leave 100.
      auto [at, added] = cpu.emplace(r.run_name.function_name, r.GetAdjustedCPUTime());
      if (!added) at->second = std::min(at->second, r.GetAdjustedCPUTime());
    }
  }
  // Only useful after the benchmarks have run, since it reads the times that ReportRuns has
  // gathered.
  void PrintGoals() {
    const struct {
      const char* what;
      const char* ours;
      const char* peer;
    } goals[] = {
        {"textured triangles against pixman", "shape_triangles/zt", "shape_triangles/pixman_affine"},
        {"fills against pixman", "shape_fill/zt", "shape_fill/pixman_src"},
        {"alpha fills against pixman", "shape_fill/zt_alpha128", "shape_fill/pixman_over_alpha128"},
        {"lines with alpha against SDL2", "shape_lines/zt_alpha128", "shape_lines/sdl2_render_draw_line_alpha128"},
    };
    for (const auto& g : goals)
      for (const char* format : {"/X8R8G8B8/800x600", "/R5G6B5/800x600"}) {
        auto a = cpu.find(std::string(g.ours) + format), b = cpu.find(std::string(g.peer) + format);
        // A filter on the command line can leave out either side, and then the pair is skipped
        // without a message. The test for zero guards the division below.
        if (a == cpu.end() || b == cpu.end() || a->second <= 0) continue;
        // The times are in nanoseconds, hence the division by 1e3. Ours at 200 us against the
        // peer's 300 us prints a ratio of 1.50; above 1 means ours is faster.
        std::printf("%s%s: %.0f us against %.0f us: ratio %.2f (goal: at least 1)\n", g.what, format, a->second / 1e3,
                    b->second / 1e3, b->second / a->second);
      }
  }
  // Lowest CPU time per iteration for each full benchmark name.
  std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
  // Comes before any benchmark body, as those create and draw images. The two register calls only
  // store the benchmarks; nothing is drawn until RunSpecifiedBenchmarks, which applies the options
  // that Initialize has read.
  zt::InitMemImgTables();
  RegisterAll();
  RegisterShapes();
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}
