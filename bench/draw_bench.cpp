// Draw cost of the Direct3D stand-in against SDL2's OpenGL renderer and a
// plain OpenGL 3.3 program, on the same two scenes at 800 x 600:
//   sprites: 2,000 textured sprites a frame, the texture switched every 10
//            sprites (200 draws, each one texture's 10 sprites, as the
//            engine's vertex batch flushes them);
//   meshes:  200 lit meshes (a 16 x 16 grid each, one directional light,
//            world matrix and material per mesh); SDL2's renderer has no
//            3-D path, so only the stand-in and plain OpenGL draw it.
// SDL2's renderer batches (SDL_HINT_RENDER_BATCHING), as a program drawing
// many sprites with it would. Reported per scene: the process's CPU time
// (all its threads: llvmpipe rasterises on its own) and the wall time to
// issue one sprite (sprites) or draw (meshes), the whole frame (draws,
// present and the rendering they wait for) in both, Present of a cleared
// frame, and the stand-in's OpenGL calls per draw. Without --side every side
// runs in this one process, one after the other; bench/compare.sh runs each
// side in a process of its own. The goals: a stand-in sprite costs no more
// CPU than one of SDL2's batched renderer, and its CPU and wall time stay
// within 2x of plain OpenGL drawing the same quads; Present stays under 2 ms.
#include <SDL.h>
#include <epoxy/gl.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_side.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_knobs.h"
#include "platform/d3d9/d3d9_window.h"

namespace {

using plat::D3DCOLOR;
using plat::DWORD;
using Clock = std::chrono::steady_clock;

// The sprite counts must divide evenly: 2000 / 10 gives the 200 draws, and a remainder would never
// be drawn yet would still count in the per-item figures. Half of kWidth and kHeight also stand as
// literals in RunPlainGl's sprite shader, so a change of size has to be made there too.
constexpr int kWidth = 800, kHeight = 600;
constexpr int kSprites = 2000, kSpritesPerTexture = 10, kTextures = 8, kSpriteSize = 32;
constexpr int kMeshes = 200, kGrid = 16;
constexpr int kWarmFrames = 5, kFrames = 60;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// llvmpipe rasterises on threads of its own: the process's CPU time, all
// its threads, is what a frame costs.
double CpuMs() { return bench::ProcessCpuSeconds() * 1e3; }

// Filled by Measure, which sets ran last, so a side that stops during setup leaves ran false and
// its zeros are not taken for timings. A glCallsPerDraw below zero means there is no count to
// show.
struct Result {
  double drawMs = 0, drawCpuMs = 0;    // issuing the draws of a frame
  double frameMs = 0, frameCpuMs = 0;  // draws, present and rendering
  double presentMs = 0;                // present of a cleared frame
  int draws = 0;
  int items = 0;               // sprites or meshes a frame
  double glCallsPerDraw = -1;  // the stand-in's
  bool ran = false;
  // Milliseconds a frame to microseconds an item: a drawMs of 4 over 2000 sprites is 4 * 1000 /
  // 2000 = 2 us.
  double PerItemUs() const { return drawMs * 1000.0 / items; }
  double PerItemCpuUs() const { return drawCpuMs * 1000.0 / items; }
};

// Frames of a scene: `draw` issues one frame's draws, `present` shows it,
// `clear` starts a frame.
Result Measure(int draws, int items, const std::function<void()>& clear, const std::function<void()>& draw,
               const std::function<void()>& present) {
  Result r;
  r.draws = draws;
  r.items = items;
  // Untimed frames first, so work done only on first use stays out of the means.
  for (int i = 0; i < kWarmFrames; ++i) {
    clear();
    draw();
    present();
  }
  Clock::duration drawing{}, frames{}, presents{};
  double drawingCpu = 0, framesCpu = 0;
  // Taken after the warm-up, so only the timed frames count. The difference also holds the calls
  // made by clear and present, spread over the draws.
  const uint64_t glCalls = plat::knobs::GetGLCallStats().calls;
  for (int i = 0; i < kFrames; ++i) {
    // Each wall clock is read before its CPU clock, so the wall spans include the cost of the CPU
    // readings taken inside them, while the draw's CPU span holds little but the draw itself.
    auto start = Clock::now();
    const double cpuStart = CpuMs();
    clear();
    auto issued = Clock::now();
    const double cpuIssued = CpuMs();
    draw();
    drawing += Clock::now() - issued;
    drawingCpu += CpuMs() - cpuIssued;
    present();
    // Measured from before the clear, so the frame figure covers clear, draw and present, and work
    // that draw only queued is charged here when present carries it out.
    frames += Clock::now() - start;
    framesCpu += CpuMs() - cpuStart;
  }
  // With 200 draws and 60 frames, 24,000 counted calls come out as 24,000 / 60 / 200 = 2.00 per
  // draw.
  r.glCallsPerDraw = static_cast<double>(plat::knobs::GetGLCallStats().calls - glCalls) / kFrames / draws;
  // A second pass without draws, timing present alone. The clear stays outside the clock, though
  // whatever it leaves queued falls into the present.
  for (int i = 0; i < kFrames; ++i) {
    clear();
    auto start = Clock::now();
    present();
    presents += Clock::now() - start;
  }
  r.drawMs = Ms(drawing) / kFrames;
  r.drawCpuMs = drawingCpu / kFrames;
  r.frameMs = Ms(frames) / kFrames;
  r.frameCpuMs = framesCpu / kFrames;
  r.presentMs = Ms(presents) / kFrames;
  r.ran = true;
  return r;
}

// ---------------------------------------------------------------- scene data
struct SpriteVertex {
  float x, y, u, v;
};

// The sprites of one frame as triangles, grouped by texture.
std::vector<SpriteVertex> SpriteTriangles() {
  std::vector<SpriteVertex> v;
  for (int i = 0; i < kSprites; ++i) {
    // Fixed steps wrapped so that a whole sprite stays inside the window: x is below 768 and y
    // below 568. Sprite 21 lands at 777 % 768 = 9 and 1113 % 568 = 545. Having no random numbers
    // gives each side the same overlaps.
    float x = static_cast<float>((i * 37) % (kWidth - kSpriteSize)),
          y = static_cast<float>((i * 53) % (kHeight - kSpriteSize));
    float s = kSpriteSize;
    // Two triangles sharing the diagonal from top right to bottom left. Six vertices a sprite
    // without indices means the group of ten numbered g starts at vertex g * 60, which the draw
    // loops of all three sides rely on.
    SpriteVertex q[6] = {{x, y, 0, 0},     {x + s, y, 1, 0},     {x, y + s, 0, 1},
                         {x + s, y, 1, 0}, {x + s, y + s, 1, 1}, {x, y + s, 0, 1}};
    v.insert(v.end(), q, q + 6);
  }
  return v;
}

std::vector<uint32_t> TexturePixels(int index) {
  std::vector<uint32_t> p(kSpriteSize * kSpriteSize);
  for (int y = 0; y < kSpriteSize; ++y) {
    for (int x = 0; x < kSpriteSize; ++x) {
      // An opaque checker of 8-pixel squares, tinted by index. The product stays within 24 bits up
      // to index 8, so the XOR leaves the alpha byte at 0xFF; a larger kTextures could disturb it.
      // Pixels are 0xAARRGGBB words, which each side uploads without conversion.
      p[y * kSpriteSize + x] =
          0xFF000000u | ((((x ^ y) & 8) ? 0xFFFFFF : 0x202020) ^ static_cast<uint32_t>(index * 0x1F3D5B));
    }
  }
  return p;
}

// Six packed floats, 24 bytes, with the normal at byte 12. Both the D3DFVF_XYZ | D3DFVF_NORMAL
// format and the OpenGL attribute offsets depend on this order.
struct MeshVertex {
  float x, y, z, nx, ny, nz;
};

// A bumpy grid in the xy plane, one unit wide, facing -z.
void MeshGrid(std::vector<MeshVertex>* vertices, std::vector<uint16_t>* indices) {
  // Inclusive bounds: 16 cells need 17 points a side, 289 vertices in all.
  for (int j = 0; j <= kGrid; ++j) {
    for (int i = 0; i <= kGrid; ++i) {
      float u = static_cast<float>(i) / kGrid, v = static_cast<float>(j) / kGrid;
      float z = 0.05f * std::sin(u * 12.0f) * std::cos(v * 12.0f);
      // The bumps change only z; every vertex keeps the same normal, so the lighting is even
      // across a mesh.
      vertices->push_back({u - 0.5f, v - 0.5f, z, 0.0f, 0.0f, -1.0f});
    }
  }
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      // Corners of one cell, with rows 17 vertices apart: the first cell has a = 0, b = 1, c = 17,
      // d = 18. The highest index is 288, well within 16 bits, and the grid comes to 512 triangles
      // or 1536 indices.
      uint16_t a = static_cast<uint16_t>(j * (kGrid + 1) + i), b = static_cast<uint16_t>(a + 1);
      uint16_t c = static_cast<uint16_t>(a + kGrid + 1), d = static_cast<uint16_t>(c + 1);
      uint16_t q[6] = {a, b, c, b, d, c};
      indices->insert(indices->end(), q, q + 6);
    }
  }
}

// Row-vector world matrix of mesh i: scaled and placed on a 20 x 10 grid.
void MeshWorld(int i, float m[16]) {
  // All other elements must be zero, and callers pass uninitialised storage.
  std::memset(m, 0, 16 * sizeof(float));
  float s = 0.08f;
  m[0] = s;
  m[5] = s;
  m[10] = s;
  // Translation sits in elements 12 to 14. Mesh 25 is column 5, row 1, so it goes to x = -0.95 +
  // 0.5 = -0.45 and y = -0.9 + 0.19 = -0.71. No side applies a view or projection, so these are
  // already clip coordinates.
  m[12] = -0.95f + 0.1f * static_cast<float>(i % 20);
  m[13] = -0.9f + 0.19f * static_cast<float>(i / 20);
  // Mid-depth lies inside both Direct3D's 0 to 1 and OpenGL's -1 to 1 clip range, and the scaled
  // bumps move it by no more than 0.004.
  m[14] = 0.5f;
  m[15] = 1.0f;
}

SDL_Window* MakeWindow(const char* title) {
  return SDL_CreateWindow(title, 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
}

// ---------------------------------------------------------------- the stand-in
SDL_Window* g_resolved = nullptr;
// Ignores the handle it is given: one window is open at a time, so the answer is whatever
// RunStandIn last stored.
SDL_Window* Resolve(plat::HWND) { return g_resolved; }

// A null result pointer skips that scene's measurement, but the setup for both scenes still runs,
// in an order where the mesh state overrides what the sprites left behind.
void RunStandIn(Result* sprites, Result* meshes) {
  using namespace plat;
  SDL_Window* window = MakeWindow("stand-in");
  if (!window) return;
  g_resolved = window;
  // Installed before the device is created, so a lookup made during creation already finds the
  // window.
  SetD3D9WindowResolver(&Resolve);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  // No wait for the vertical refresh; otherwise the frame and present times would show the
  // display's rate instead of the cost. The other two sides avoid the wait as well.
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  // The mesh scene tests depth, and clear resets the depth buffer every frame.
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24X8;
  IDirect3DDevice9* device = nullptr;
  if (!d3d || d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(window), D3DCREATE_MIXED_VERTEXPROCESSING,
                                &pp, &device) != D3D_OK) {
    std::fprintf(stderr, "no Direct3D device\n");
    return;
  }
  IDirect3DTexture9* textures[kTextures];
  for (int t = 0; t < kTextures; ++t) {
    device->CreateTexture(kSpriteSize, kSpriteSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[t], nullptr);
    D3DLOCKED_RECT lr;
    textures[t]->LockRect(0, &lr, nullptr, 0);
    std::vector<uint32_t> p = TexturePixels(t);
    // Copied row by row because the locked surface's Pitch may be larger than the 128 bytes of a
    // 32-pixel row.
    for (int y = 0; y < kSpriteSize; ++y) {
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &p[y * kSpriteSize], kSpriteSize * 4);
    }
    textures[t]->UnlockRect(0);
  }
  // The member order is fixed by the FVF set in spriteState: position with rhw, then diffuse, then
  // one pair of texture coordinates.
  struct TL {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
  };
  std::vector<SpriteVertex> triangles = SpriteTriangles();
  std::vector<TL> tl;
  // Direct3D 9 puts pixel centres on whole coordinates, so the quads move back half a pixel to map
  // texels exactly onto pixels. An rhw of 1 goes with positions already in screen space, and white
  // diffuse leaves the texture's colours unchanged.
  for (const SpriteVertex& v : triangles) tl.push_back({v.x - 0.5f, v.y - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, v.u, v.v});
  auto clear = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    device->BeginScene();
  };
  // Closes the scene that clear opened, so the two must be called in pairs, as Measure does.
  auto present = [&] {
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
  };
  auto spriteState = [&] {
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  };
  spriteState();
  if (sprites)
    *sprites = Measure(
        kSprites / kSpritesPerTexture, kSprites, clear,
        [&] {
          for (int g = 0; g < kSprites / kSpritesPerTexture; ++g) {
            device->SetTexture(0, textures[g % kTextures]);
            // The count is in triangles, not vertices: 20 triangles read 60 vertices. Group 3
            // starts at vertex 180 and uses texture 3; group 8 is back at texture 0.
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kSpritesPerTexture * 2, &tl[g * kSpritesPerTexture * 6],
                                    sizeof(TL));
          }
        },
        present);

  std::vector<MeshVertex> mv;
  std::vector<uint16_t> mi;
  MeshGrid(&mv, &mi);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  device->CreateVertexBuffer(static_cast<UINT>(mv.size() * sizeof(MeshVertex)), D3DUSAGE_WRITEONLY,
                             D3DFVF_XYZ | D3DFVF_NORMAL, D3DPOOL_MANAGED, &vb, nullptr);
  device->CreateIndexBuffer(static_cast<UINT>(mi.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib,
                            nullptr);
  void* p = nullptr;
  // An offset and size of zero lock the whole buffer.
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, mv.data(), mv.size() * sizeof(MeshVertex));
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, mi.data(), mi.size() * 2);
  ib->Unlock();
  // Undoes the sprite scene's state. Culling stays off from spriteState, so the winding of the
  // grid's triangles does not matter.
  device->SetTexture(0, nullptr);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  // Bound only after the sprite scene, because Direct3D's DrawPrimitiveUP clears stream 0.
  device->SetStreamSource(0, vb, 0, sizeof(MeshVertex));
  device->SetIndices(ib);
  // Zeroed first, so the light has no ambient or specular part. Direction points the way the light
  // travels, towards +z, and so onto the faces whose normals are -z.
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Direction = {0.3f, -0.4f, 1.0f};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  // With no texture bound, stage 0 must pass the lit vertex colour straight through instead of
  // combining it with a texture.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  UINT vertices = static_cast<UINT>(mv.size()), triangles3 = static_cast<UINT>(mi.size() / 3);
  if (meshes)
    *meshes = Measure(
        kMeshes, kMeshes, clear,
        [&] {
          for (int i = 0; i < kMeshes; ++i) {
            D3DMATRIX world;
            MeshWorld(i, &world.m[0][0]);
            device->SetTransform(D3DTS_WORLD, &world);
            D3DMATERIAL9 m{};
            // Gives every mesh its own material while staying in range: mesh 199 has red 0.898 and
            // blue 0.303.
            m.Diffuse = {0.5f + 0.002f * i, 0.7f, 0.9f - 0.003f * i, 1.0f};
            device->SetMaterial(&m);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles3);
          }
        },
        present);
  // Unbinds the buffers first, so the device holds no reference to them when they are released.
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  vb->Release();
  ib->Release();
  for (IDirect3DTexture9* t : textures) t->Release();
  device->Release();
  d3d->Release();
  // Dropped once the device is gone and before the window is destroyed, so nobody can be handed a
  // dead window.
  SetD3D9WindowResolver(nullptr);
  SDL_DestroyWindow(window);
}

// ---------------------------------------------------------------- SDL2's renderer
void RunSdlRenderer(Result* sprites) {
  // Both hints are read when the renderer is created, so they come first. SDL2 turns batching off
  // by default when a program names a driver, which is why it is asked for explicitly.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
  SDL_Window* window = MakeWindow("SDL2 renderer");
  if (!window) return;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  if (!renderer) {
    SDL_DestroyWindow(window);
    return;
  }
  SDL_Texture* textures[kTextures];
  for (int t = 0; t < kTextures; ++t) {
    textures[t] =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSpriteSize, kSpriteSize);
    std::vector<uint32_t> p = TexturePixels(t);
    SDL_UpdateTexture(textures[t], nullptr, p.data(), kSpriteSize * 4);
    SDL_SetTextureBlendMode(textures[t], SDL_BLENDMODE_BLEND);
  }
  std::vector<SpriteVertex> triangles = SpriteTriangles();
  std::vector<SDL_Vertex> vertices;
  // Positions go in unshifted here; the half-pixel offset belongs to Direct3D 9 only.
  for (const SpriteVertex& v : triangles) vertices.push_back({{v.x, v.y}, {255, 255, 255, 255}, {v.u, v.v}});
  *sprites = Measure(
      kSprites / kSpritesPerTexture, kSprites,
      [&] {
        SDL_SetRenderDrawColor(renderer, 0x10, 0x20, 0x30, 255);
        SDL_RenderClear(renderer);
      },
      [&] {
        for (int g = 0; g < kSprites / kSpritesPerTexture; ++g) {
          // Without an index list, every three vertices in a row form a triangle. The call mostly
          // queues, so the draw time on this side is not the full cost of the sprites.
          SDL_RenderGeometry(renderer, textures[g % kTextures], &vertices[g * kSpritesPerTexture * 6],
                             kSpritesPerTexture * 6, nullptr, 0);
        }
      },
      [&] { SDL_RenderPresent(renderer); });
  // Textures go before the renderer, since destroying the renderer frees any it still owns and the
  // handles would then be stale.
  for (SDL_Texture* t : textures) SDL_DestroyTexture(t);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
}

// ---------------------------------------------------------------- plain OpenGL 3.3
GLuint Program(const char* vs, const char* fs) {
  auto stage = [](GLenum type, const char* text) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
  };
  GLuint p = glCreateProgram();
  glAttachShader(p, stage(GL_VERTEX_SHADER, vs));
  glAttachShader(p, stage(GL_FRAGMENT_SHADER, fs));
  glLinkProgram(p);
  return p;
}

void RunPlainGl(Result* sprites, Result* meshes) {
  // SDL applies these attributes when it creates the window and context, so they have to be set
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_Window* window = MakeWindow("OpenGL 3.3");
  if (!window) return;
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    SDL_DestroyWindow(window);
    return;
  }
  // Acts on the current context, so it can only follow the context's creation.
  SDL_GL_SetSwapInterval(0);
  GLuint textures[kTextures];
  glGenTextures(kTextures, textures);
  for (int t = 0; t < kTextures; ++t) {
    glBindTexture(GL_TEXTURE_2D, textures[t]);
    std::vector<uint32_t> p = TexturePixels(t);
    // On a little-endian machine a 0xAARRGGBB word lies in memory as blue, green, red, alpha,
    // which is what GL_BGRA with unsigned bytes reads.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSpriteSize, kSpriteSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, p.data());
    // The default minifying filter expects mipmaps; with only level 0 uploaded the texture would
    // be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  // One vec4 carries position and texture coordinates. The shader maps pixels to clip space and
  // flips y: (0, 0) becomes (-1, 1) and (400, 300) the centre.
  GLuint spriteProgram = Program(
      "#version 330 core\nlayout(location = 0) in vec4 a;\nout vec2 uv;\n"
      "void main() { uv = a.zw; gl_Position = vec4(a.x / 400.0 - 1.0, 1.0 - a.y / 300.0, 0.0, 1.0); }\n",
      "#version 330 core\nin vec2 uv;\nuniform sampler2D t;\nout vec4 c;\nvoid main() { c = texture(t, uv); }\n");
  GLuint vao, buffer;
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &buffer);
  // A core profile context needs a bound vertex array object before attributes can be set or
  // anything drawn.
  glBindVertexArray(vao);
  std::vector<SpriteVertex> triangles = SpriteTriangles();
  auto clear = [&] {
    glClearColor(0.06f, 0.12f, 0.19f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  };
  auto present = [&] { SDL_GL_SwapWindow(window); };
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (sprites)
    *sprites = Measure(
        kSprites / kSpritesPerTexture, kSprites, clear,
        [&] {
          // One buffer for the frame, then one draw per texture.
          glUseProgram(spriteProgram);
          glBindBuffer(GL_ARRAY_BUFFER, buffer);
          glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(triangles.size() * sizeof(SpriteVertex)),
                       triangles.data(), GL_STREAM_DRAW);
          // Records the buffer bound at this moment, so it must follow the bind above.
          glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(SpriteVertex), nullptr);
          glEnableVertexAttribArray(0);
          for (int g = 0; g < kSprites / kSpritesPerTexture; ++g) {
            glBindTexture(GL_TEXTURE_2D, textures[g % kTextures]);
            glDrawArrays(GL_TRIANGLES, g * kSpritesPerTexture * 6, kSpritesPerTexture * 6);
          }
        },
        present);
  glDisable(GL_BLEND);

  std::vector<MeshVertex> mv;
  std::vector<uint16_t> mi;
  MeshGrid(&mv, &mi);
  // The shader lights per vertex. For the grid's normal (0, 0, -1) and the light set below, the
  // dot product with -light is 1, so a mesh shows its full diffuse colour.
  GLuint meshProgram = Program(
      "#version 330 core\nlayout(location = 0) in vec3 p;\nlayout(location = 1) in vec3 n;\n"
      "uniform mat4 world;\nuniform vec4 diffuse;\nuniform vec3 light;\nout vec4 colour;\n"
      "void main() { gl_Position = world * vec4(p, 1.0);\n"
      "  colour = vec4(diffuse.rgb * max(dot(normalize(mat3(world) * n), -light), 0.0), diffuse.a); }\n",
      "#version 330 core\nin vec4 colour;\nout vec4 c;\nvoid main() { c = colour; }\n");
  GLuint meshVao, vbo, ibo;
  glGenVertexArrays(1, &meshVao);
  // Bound before the index buffer, because the element buffer binding is stored in the vertex
  // array object.
  glBindVertexArray(meshVao);
  glGenBuffers(1, &vbo);
  glGenBuffers(1, &ibo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mv.size() * sizeof(MeshVertex)), mv.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mi.size() * 2), mi.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), nullptr);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex), reinterpret_cast<void*>(12));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  // Turned on only after the sprite scene, which draws all its quads at one depth and relies on
  // draw order.
  glEnable(GL_DEPTH_TEST);
  glUseProgram(meshProgram);
  GLint worldAt = glGetUniformLocation(meshProgram, "world"), diffuseAt = glGetUniformLocation(meshProgram, "diffuse");
  // Uniform calls write to the program in use, so this depends on the glUseProgram above; the mesh
  // draws never select a program themselves.
  glUniform3f(glGetUniformLocation(meshProgram, "light"), 0.3f, -0.4f, 1.0f);
  if (meshes)
    *meshes = Measure(
        kMeshes, kMeshes, clear,
        [&] {
          for (int i = 0; i < kMeshes; ++i) {
            float world[16];
            MeshWorld(i, world);
            // No transpose: a row-vector matrix stored by rows has the same memory layout as the
            // column-vector matrix stored by columns that the shader expects.
            glUniformMatrix4fv(worldAt, 1, GL_FALSE, world);
            glUniform4f(diffuseAt, 0.5f + 0.002f * i, 0.7f, 0.9f - 0.003f * i, 1.0f);
            // The null pointer is an offset of zero into the bound index buffer.
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mi.size()), GL_UNSIGNED_SHORT, nullptr);
          }
        },
        present);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
}

void Row(const char* name, const Result& r) {
  // Keeps the row in the table with dashes, so the columns line up even when a side could not
  // start.
  if (!r.ran) {
    std::printf("  %-22s %9s %9s %9s %9s %9s %9s\n", name, "-", "-", "-", "-", "-", "-");
    return;
  }
  char calls[16] = "-";
  if (r.glCallsPerDraw >= 0) std::snprintf(calls, sizeof calls, "%.2f", r.glCallsPerDraw);
  std::printf("  %-22s %9.3f %9.3f %9.2f %9.2f %9.2f %9s\n", name, r.PerItemCpuUs(), r.PerItemUs(), r.frameCpuMs,
              r.frameMs, r.presentMs, calls);
}

// One side and scene alone (bench/compare.sh runs each in a process of its
// own): the process's CPU time per frame with its present.
int RunSide(const std::string& side, const std::string& scene) {
  Result r;
  // Exactly one pointer is set after the check below, and r receives that scene's figures
  // whichever it is.
  Result* sprites = scene == "sprites" ? &r : nullptr;
  Result* meshes = scene == "meshes" ? &r : nullptr;
  if (!sprites && !meshes) {
    std::fprintf(stderr, "draw_bench: --scene sprites|meshes\n");
    return 2;
  }
  if (side == "standin") {
    RunStandIn(sprites, meshes);
  } else if (side == "sdl2" && sprites) {
    RunSdlRenderer(sprites);
  } else if (side == "gl") {
    RunPlainGl(sprites, meshes);
  } else {
    std::fprintf(stderr, "draw_bench: --side standin|sdl2|gl (sdl2 draws sprites only)\n");
    return 2;
  }
  // Exit status 1 means the side could not start, as opposed to 2 for wrong arguments, so a
  // calling script can tell them apart.
  if (!r.ran) {
    std::fprintf(stderr, "draw_bench: the %s side did not run\n", side.c_str());
    return 1;
  }
  // Milliseconds to seconds: a frame of 5 ms is passed on as 0.005.
  bench::PrintSide(side, r.frameCpuMs * 1e-3, "frame");
  return 0;
}

}  // namespace

//   draw_bench                      every side and scene, with the ratios
//   draw_bench --side S --scene C   one side (standin, sdl2, gl) and scene
//                                   (sprites, meshes): its CPU per frame
int main(int argc, char** argv) {
  bench::SteadyAllocator();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "no display: %s\n", SDL_GetError());
    return 1;
  }
  const std::string side = bench::Option(argc, argv, "side");
  if (!side.empty()) {
    const int status = RunSide(side, bench::Option(argc, argv, "scene"));
    SDL_Quit();
    return status;
  }
  Result standInSprites, standInMeshes, sdlSprites, glSprites, glMeshes;
  // One side after another, each closing its window before the next opens. RunPlainGl comes last,
  // so the context attributes it sets cannot affect the others.
  RunStandIn(&standInSprites, &standInMeshes);
  RunSdlRenderer(&sdlSprites);
  RunPlainGl(&glSprites, &glMeshes);
  sdlSprites.glCallsPerDraw = glSprites.glCallsPerDraw = glMeshes.glCallsPerDraw = -1;  // not the stand-in's
  std::printf("draw_bench at %d x %d, mean of %d frames, one run\n", kWidth, kHeight, kFrames);
  std::printf("  %-22s %9s %9s %9s %9s %9s %9s\n", "", "CPU us", "wall us", "frame ms", "frame ms", "present",
              "GL calls");
  std::printf("  %-22s %9s %9s %9s %9s %9s %9s\n", "", "/item", "/item", "CPU", "wall", "ms wall", "/draw");
  std::printf("sprites (%d a frame in %d draws)\n", kSprites, kSprites / kSpritesPerTexture);
  Row("Direct3D stand-in", standInSprites);
  Row("SDL2 renderer, batched", sdlSprites);
  Row("OpenGL 3.3", glSprites);
  std::printf("meshes (%d lit, %d draws)\n", kMeshes, kMeshes);
  Row("Direct3D stand-in", standInMeshes);
  Row("OpenGL 3.3", glMeshes);
  // All three must have run, since the figures of a side that did not are zero and would spoil the
  // divisions.
  if (standInSprites.ran && sdlSprites.ran && glSprites.ran) {
    // SDL2's batching renderer only queues until the present: its CPU per
    // sprite is the whole frame's.
    std::printf(
        "ratios: sprite CPU with present vs SDL2 batched %.2f (goal <= 1); vs OpenGL: CPU %.2f, wall %.2f "
        "(goals <= 2)\n",
        standInSprites.frameCpuMs / sdlSprites.frameCpuMs, standInSprites.PerItemCpuUs() / glSprites.PerItemCpuUs(),
        standInSprites.PerItemUs() / glSprites.PerItemUs());
  }
  // Compares the cost of issuing draws only, without clear or present.
  if (standInMeshes.ran && glMeshes.ran) {
    std::printf("ratios: mesh draw vs OpenGL: CPU %.2f, wall %.2f (goal <= 2)\n",
                standInMeshes.PerItemCpuUs() / glMeshes.PerItemCpuUs(),
                standInMeshes.PerItemUs() / glMeshes.PerItemUs());
  }
  if (standInSprites.ran) std::printf("stand-in Present %.2f ms (goal < 2)\n", standInSprites.presentMs);
  SDL_Quit();
  return 0;
}
