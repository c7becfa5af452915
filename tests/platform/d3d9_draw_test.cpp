// The drawing pipeline of the Direct3D stand-in: every case is drawn, read
// back and compared with a CPU reference of Direct3D 9's rules (1:1 texel
// mapping, blending, texture stages, alpha test, fog, lighting, shading,
// culling, the engine's shaders, indexed draws, the program cache).
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/d3d9/shader_code.h"
#include "tests/lighting_reference.h"
#include "tests/platform/d3d9_fixture.h"

namespace d3dtest {
namespace {

using namespace lightref;

// The member order is the order Direct3D fixes for the format kTLFVF: four position floats at byte
// 0, diffuse at 16, specular at 20 and one texture coordinate pair at 24, 32 bytes in all. A
// member moved or added here without the matching change to kTLFVF makes draws read the wrong
// bytes.
struct TLVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse;
  D3DCOLOR specular;
  float u, v;
};
// XYZRHW says the position is already in screen pixels with a reciprocal w, so the world, view and
// projection transforms and lighting do not touch these vertices. TEX1 means one set of two
// floats.
constexpr DWORD kTLFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Packs a float colour as the 8-bit target would store it: clamped first, so a blend that
// overflows to 1.3 gives 255 and a subtraction below zero gives 0, then rounded to the nearest
// step. For example 0.5 * 255 = 127.5 rounds up to 0x80.
D3DCOLOR ToColor(Rgba c) {
  auto q = [](float v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return (q(c.a) << 24) | (q(c.r) << 16) | (q(c.g) << 8) | q(c.b);
}

::testing::AssertionResult Near(D3DCOLOR got, D3DCOLOR want, int tolerance, bool alpha = true) {
  // Walks the channels from blue in the low byte upwards; stopping at 24 bits leaves alpha out.
  // The tolerance applies to each channel by itself, so four channels may each be off by that much
  // and the colours still match.
  for (int shift = 0; shift < (alpha ? 32 : 24); shift += 8) {
    int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) {
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << " want 0x" << want;
    }
  }
  return ::testing::AssertionSuccess();
}

// The engine's model vertex: a position, two sets of four bone indices and
// of four blend weights, tangent, binormal, normal, two colours, then `Sets`
// coordinate sets of four floats.
template <int Sets>
struct ModelVertex {
  // The declaration built by ModelVertexElements repeats these offsets by hand: indices at 12 and
  // 16, weights at 20 and 36, tangent, binormal and normal at 52, 64 and 76, colours at 88 and 92,
  // coordinates from 96. The size is therefore 96 + 16 * Sets bytes, which the tests check as 112
  // for one set and 224 for eight.
  float pos[3];
  uint8_t indices0[4], indices1[4];
  float weights0[4], weights1[4];
  float tangent[3], binormal[3], normal[3];
  D3DCOLOR diffuse, specular;
  float uv[Sets][4];
};

// The declaration of a ModelVertex<sets> (without its end): ten inputs, then
// one per coordinate set.
std::vector<D3DVERTEXELEMENT9> ModelVertexElements(BYTE sets) {
  // The second number of each entry is the member's byte offset in ModelVertex, and the last one
  // is the usage index that tells the two index, weight and colour sets apart.
  // CreateVertexDeclaration needs an end marker, which DrawModelVertexSquare appends.
  std::vector<D3DVERTEXELEMENT9> elements = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
      {0, 16, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 1},
      {0, 20, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
      {0, 36, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 1},
      {0, 52, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
      {0, 64, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BINORMAL, 0},
      {0, 76, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
      {0, 88, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      {0, 92, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 1},
  };
  for (BYTE i = 0; i < sets; ++i) {
    // Each set takes 16 bytes after the ten fixed inputs: set 0 starts at 96 and set 7 at 96 + 16
    // * 7 = 208.
    elements.push_back(
        {0, static_cast<WORD>(96 + 16 * i), D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, i});
  }
  return elements;
}

// Gives each test a 64 x 48 offscreen target, cleared to zero, inside an open scene with lighting,
// culling and the depth test off. Tests draw through the helpers, read the target back and compare
// it with values worked out on the CPU. Objects pushed to release_ are released in TearDown, so a
// test that releases one itself must also take it off the list.
class D3D9Draw : public D3DTest {
 protected:
  void SetUp() override {
    D3DTest::SetUp();
    if (HasFatalFailure()) return;  // no display: no Direct3D object to make the device with
    MakeDevice(64, 48);
    // The target has an alpha channel, so tests can compare the alpha a draw writes as well as its
    // colour.
    ASSERT_EQ(device_->CreateRenderTarget(64, 48, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target_, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
    // Cleared to zero in alpha too, so a pixel that still reads 0 was not touched by an opaque
    // draw. Many tests use exactly that to tell drawn from not drawn.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    // Draws outside a scene are refused, as DrawsNeedASceneAndAVertexFormat checks, so the scene
    // stays open for the whole test and TearDown ends it.
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    // Direct3D starts with lighting on and counter-clockwise culling. Left like that, unlit
    // vertices without normals would not show their own colour and some triangles would vanish, so
    // tests that want either one switch it on themselves.
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after SetUp failed, so neither the device nor the target can
    // be taken for granted here. Both are checked, and the objects made from the device go before
    // the base class does its own clean-up.
    if (device_) device_->EndScene();
    for (IUnknown* u : release_) u->Release();
    if (target_) target_->Release();
    D3DTest::TearDown();
  }

  // A quad of pre-transformed vertices over [x0, x1) x [y0, y1), shifted by
  // -0.5 as the engine shifts its screen vertices, with texture coordinates
  // 0..1 and a diffuse colour per corner (top left, top right, bottom left,
  // bottom right).
  void Quad(float x0, float y0, float x1, float y1, std::array<D3DCOLOR, 4> colors, D3DCOLOR specular = 0,
            float z = 0.0f, float u1 = 1.0f, float v1 = 1.0f) {
    // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes the quad
    // cover exactly [x0, x1). For x0 = 5 and x1 = 21 the edges lie at 4.5 and 20.5: pixels 5 to 20
    // are drawn, and pixel 5 gets u = 0.5 / 16, the centre of the first of 16 texels. The corner
    // order is that of a triangle strip, with the shared diagonal from top right to bottom left.
    TLVertex v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1.0f, colors[0], specular, 0.0f, 0.0f},
                     {x1 - 0.5f, y0 - 0.5f, z, 1.0f, colors[1], specular, u1, 0.0f},
                     {x0 - 0.5f, y1 - 0.5f, z, 1.0f, colors[2], specular, 0.0f, v1},
                     {x1 - 0.5f, y1 - 0.5f, z, 1.0f, colors[3], specular, u1, v1}};
    ASSERT_EQ(device_->SetFVF(kTLFVF), D3D_OK);
    // Drawing from program memory unsets stream 0, so a test that bound a buffer with
    // BindVertexBuffer has to bind it again after calling Quad. A failed assertion in here only
    // leaves Quad; the calling test goes on.
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  }
  // Draws at depth 0 with coordinates up to 1. A test that needs another depth or a repeated
  // texture has to use the overload with four colours.
  void Quad(float x0, float y0, float x1, float y1, D3DCOLOR color, D3DCOLOR specular = 0) {
    Quad(x0, y0, x1, y1, {color, color, color, color}, specular);
  }

  std::vector<uint32_t> Read() { return ReadPixels(target_); }
  // A vertex buffer holding `vertices`, bound to stream 0 with their format:
  // draws from it change no state of their own.
  void BindVertexBuffer(const std::vector<TLVertex>& vertices) {
    IDirect3DVertexBuffer9* vb = nullptr;
    // The stream is sized from the vertex count, so the list must not be empty: a vertex buffer of
    // zero bytes cannot be made.
    const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(TLVertex));
    ASSERT_EQ(device_->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, kTLFVF, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    // Stored before anything else can fail, so TearDown releases the buffer even when the lock
    // below does not succeed. Some tests take the buffer back as release_.back() right after this
    // call, so nothing else may be pushed after it in here.
    release_.push_back(vb);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, vertices.data(), bytes);
    vb->Unlock();
    ASSERT_EQ(device_->SetFVF(kTLFVF), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, vb, 0, sizeof(TLVertex)), D3D_OK);
  }
  // A depth surface of the target's size, and the diffuse colour alone.
  void UseDepthSurfaceAndDiffuse() {
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilSurface(64, 48, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
              D3D_OK);
    release_.push_back(depth);
    // Only attaches the surface. The depth test is still off from SetUp and the contents are not
    // cleared, so callers must set ZENABLE and clear or draw the depth they want to compare with.
    ASSERT_EQ(device_->SetDepthStencilSurface(depth), D3D_OK);
    Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  }
  // Reads the whole target back for one pixel. Tests that look at several pixels of one picture
  // call Read once and index it as y * 64 + x, where 64 is the target's width.
  uint32_t Pixel(int x, int y) { return Read()[y * 64 + x]; }

  IDirect3DTexture9* MakeTexture(UINT w, UINT h, D3DFORMAT format, const void* pixels, UINT bytesPerPixel) {
    IDirect3DTexture9* t = nullptr;
    // GoogleTest's ASSERT macros need a function returning void, so a failure is recorded with
    // EXPECT and then answered with a null texture.
    EXPECT_EQ(device_->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    // Copied row by row because the locked rows are Pitch bytes apart, which can be more than w *
    // bytesPerPixel, while the source rows are packed without gaps.
    for (UINT y = 0; y < h; ++y) {
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch,
                  static_cast<const uint8_t*>(pixels) + y * w * bytesPerPixel, w * bytesPerPixel);
    }
    t->UnlockRect(0);
    // The fixture keeps the one reference made here. The returned pointer is borrowed, and a
    // caller must not release it.
    release_.push_back(t);
    return t;
  }

  // All four texels are the same, so the result does not depend on the filter, the addressing mode
  // or where exactly the quad samples. That leaves only the stage arithmetic to be tested.
  IDirect3DTexture9* SolidTexture(D3DCOLOR c) {
    uint32_t p[4] = {c, c, c, c};
    return MakeTexture(2, 2, D3DFMT_A8R8G8B8, p, 4);
  }

  // Sets the six operation and argument states and no others. The result register, the coordinate
  // index and the transform flags keep what an earlier call gave them, so a test that changes one
  // of those must put it back itself.
  void Stage(DWORD stage, DWORD colorOp, DWORD c1, DWORD c2, DWORD alphaOp, DWORD a1, DWORD a2) {
    device_->SetTextureStageState(stage, D3DTSS_COLOROP, colorOp);
    device_->SetTextureStageState(stage, D3DTSS_COLORARG1, c1);
    device_->SetTextureStageState(stage, D3DTSS_COLORARG2, c2);
    device_->SetTextureStageState(stage, D3DTSS_ALPHAOP, alphaOp);
    device_->SetTextureStageState(stage, D3DTSS_ALPHAARG1, a1);
    device_->SetTextureStageState(stage, D3DTSS_ALPHAARG2, a2);
  }

  // Draws the 8 x 8 square at the top left from model vertices through the
  // declaration `elements` (its end added here) and a vertex shader that
  // places each vertex at its position in pixels and makes `diffuse`, a GLSL
  // expression of the inputs, its diffuse colour. Every corner carries
  // `corner`'s inputs; `drawn` receives a pixel inside the square.
  template <int Sets>
  void DrawModelVertexSquare(std::vector<D3DVERTEXELEMENT9> elements, const std::string& diffuse,
                             const ModelVertex<Sets>& corner, D3DCOLOR* drawn) {
    // The element list is taken by value, so the end marker is added to a copy and the caller's
    // list can still be counted or used again.
    elements.push_back(D3DDECL_END());
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements.data(), &decl), D3D_OK);
    release_.push_back(decl);
    const std::string vs =
        "void zt_main() {\n"
        "  zt_Position = vec4(zt_in_Position.x / 32.0 - 1.0, 1.0 - zt_in_Position.y / 24.0, 0.5, 1.0);\n"
        "  zt_Diffuse = " +
        diffuse + ";\n}\n";
    // The shader undoes the viewport transform. A corner at x = 7.5 becomes 7.5 / 32 - 1 =
    // -0.765625, which a 64-pixel viewport maps back to 7.5; y is flipped because clip space
    // points up. The divisors 32 and 24 are half the target's size and must change with it.
    std::vector<DWORD> code = MakeShaderCode(false, 3, 0, vs);
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(code.data(), &shader), D3D_OK);
    release_.push_back(shader);
    // With the same inputs in every corner interpolation has nothing to change, so the pixel read
    // back is the expression's own value for `corner`. Only the x and y of the positions are
    // overwritten below.
    ModelVertex<Sets> quad[4] = {corner, corner, corner, corner};
    const float corners[4][2] = {{-0.5f, -0.5f}, {7.5f, -0.5f}, {-0.5f, 7.5f}, {7.5f, 7.5f}};
    for (int i = 0; i < 4; ++i) {
      quad[i].pos[0] = corners[i][0];
      quad[i].pos[1] = corners[i][1];
    }
    device_->SetVertexDeclaration(decl);
    device_->SetVertexShader(shader);
    // Passes the shader's diffuse output straight through the fixed pixel stage, in colour and in
    // alpha, so all four components of the expression reach the target.
    Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ModelVertex<Sets>)), D3D_OK);
    *drawn = Pixel(3, 3);
    // Returns later draws to the fixed vertex stage. The declaration stays bound, so the next draw
    // has to set its own vertex format, as Quad does.
    device_->SetVertexShader(nullptr);
  }

  // Holds one reference for the whole test. A test that releases it early must set it to null, or
  // TearDown would release it a second time.
  IDirect3DSurface9* target_ = nullptr;
  std::vector<IUnknown*> release_;
};

// Each step can be undone (a shift folded in with xor, a multiplication by an odd number), so
// different inputs give different outputs and a picture shifted by one texel cannot match by
// accident. Hash(0) is 0, the same as a cleared pixel; the texture fills that add an offset to the
// index stay clear of it.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

TEST_F(D3D9Draw, PreTransformedQuadMapsTexelsOneToOne) {
  std::vector<uint32_t> texels(16 * 16);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = Hash(static_cast<uint32_t>(i) + 7);
  IDirect3DTexture9* t = MakeTexture(16, 16, D3DFMT_A8R8G8B8, texels.data(), 4);
  device_->SetTexture(0, t);
  // Colour and alpha both come from the texture, so the test can compare all 32 bits of each
  // texel.
  Stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // Both filters must give the same exact picture. With the half-pixel shift each pixel samples a
  // texel centre, where bilinear weights are 1 for that texel and 0 for its neighbours. An error
  // in the shift would show as blended colours in the second round.
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    SCOPED_TRACE(filter == D3DTEXF_POINT ? "point" : "bilinear: no half-texel blur");
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    // Without this clear the second filter could pass on pixels left by the first.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    Quad(5, 7, 21, 23, 0xFFFFFFFFu);
    std::vector<uint32_t> got = Read();
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        // The ranges are half open, so column 21 and row 23 must still be 0. Checking the whole
        // target also catches a quad that is one pixel too large.
        bool inside = x >= 5 && x < 21 && y >= 7 && y < 23;
        uint32_t want = inside ? texels[(y - 7) * 16 + (x - 5)] : 0u;
        ASSERT_EQ(got[y * 64 + x], want) << x << "," << y;
      }
  }
}

// Pre-transformed vertices interpolate with their reciprocal w: a quad whose
// right edge has rhw 1/4 reaches u = 0.2, not 0.5, half way across.
TEST_F(D3D9Draw, PreTransformedVerticesArePerspectiveCorrect) {
  std::vector<uint32_t> ramp(64);
  // The red channel holds the texel's own index, so reading a pixel's red tells which of the 64
  // texels was sampled.
  for (uint32_t i = 0; i < 64; ++i) ramp[i] = 0xFF000000u | (i << 16);
  device_->SetTexture(0, MakeTexture(64, 1, D3DFMT_A8R8G8B8, ramp.data(), 4));
  Stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  TLVertex v[4] = {{-0.5f, -0.5f, 0, 1.0f, 0xFFFFFFFFu, 0, 0, 0},
                   {63.5f, -0.5f, 0, 0.25f, 0xFFFFFFFFu, 0, 1, 0},
                   {-0.5f, 3.5f, 0, 1.0f, 0xFFFFFFFFu, 0, 0, 1},
                   {63.5f, 3.5f, 0, 0.25f, 0xFFFFFFFFu, 0, 1, 1}};
  device_->SetFVF(kTLFVF);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  std::vector<uint32_t> got = Read();
  for (int x : {8, 32, 56}) {
    // Direct3D interpolates u * rhw and rhw separately and divides. For pixel 32, t = 32.5 / 64 =
    // 0.508 and u = 0.127 / (0.127 + 0.492) = 0.205, texel 13; plain linear interpolation would
    // read texel 32. One step is allowed for samples that fall near a texel's edge.
    double t = (x + 0.5) / 64.0;
    double u = t * 0.25 / (t * 0.25 + (1.0 - t));
    int texel = static_cast<int>(u * 64.0);
    int red = static_cast<int>((got[1 * 64 + x] >> 16) & 0xFF);
    EXPECT_NEAR(red, texel, 1) << "pixel " << x;
  }
}

TEST_F(D3D9Draw, TextureFormatsSampleAsDirect3DDefinesThem) {
  Stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // Narrow channels widen by repeating their top bits (within one step of v * 255 / max).
  auto expand = [](unsigned v, unsigned bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); };
  // `texel` holds the packed value in its low bytes and `bytes` says how many of them belong to
  // the format.
  struct Case {
    D3DFORMAT format;
    uint32_t texel;
    UINT bytes;
    D3DCOLOR expected;
  };
  // expand repeats a channel's top bits below it: 21 of 31 becomes 168 | 5 = 173, where the exact
  // value is 172.7, and 40 of 63 becomes 160 | 2 = 162. Four-bit channels double their digit, so
  // 0x7A3C reads as 77, AA, 33 and CC. Formats without alpha must sample as opaque, while a stored
  // alpha bit of 0 must give alpha 0.
  const Case cases[] = {
      {D3DFMT_X8R8G8B8, 0x00123456u, 4, 0xFF123456u},  // X8: alpha samples as 1
      {D3DFMT_A8R8G8B8, 0x80123456u, 4, 0x80123456u},
      {D3DFMT_R5G6B5, (21u << 11) | (40u << 5) | 9u, 2,
       0xFF000000u | (expand(21, 5) << 16) | (expand(40, 6) << 8) | expand(9, 5)},
      {D3DFMT_X1R5G5B5, (3u << 10) | (17u << 5) | 30u, 2,
       0xFF000000u | (expand(3, 5) << 16) | (expand(17, 5) << 8) | expand(30, 5)},
      {D3DFMT_A1R5G5B5, (0u << 15) | (31u << 10), 2, 0x00FF0000u},
      {D3DFMT_A4R4G4B4, 0x7A3Cu, 2, (0x77u << 24) | (0xAAu << 16) | (0x33u << 8) | 0xCCu},
      {D3DFMT_L8, 0x5Au, 1, 0xFF5A5A5Au},
      {D3DFMT_A8L8, 0x805Au, 2, 0x805A5A5Au},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    uint8_t pixels[16];
    // Copies the low bytes of the 32-bit value, which relies on a little-endian machine. Four
    // texels of at most four bytes just fill the 16-byte buffer.
    for (int i = 0; i < 4; ++i) std::memcpy(pixels + i * c.bytes, &c.texel, c.bytes);
    device_->SetTexture(0, MakeTexture(2, 2, c.format, pixels, c.bytes));
    Quad(0, 0, 4, 4, 0xFFFFFFFFu);
    // One step of tolerance covers drivers that scale by 255 / max where the table repeats bits.
    EXPECT_TRUE(Near(Pixel(1, 1), c.expected, 1));
  }
  // A DXT1 block: colour 0 red, colour 1 blue, the rows choosing 0, 1, 0, 1.
  uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0x00, 0x55};
  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  dxt->LockRect(0, &lr, nullptr, 0);
  // The 4 x 4 texture is a single DXT1 block of 8 bytes, so one copy fills it and the pitch does
  // not matter.
  std::memcpy(lr.pBits, block, 8);
  dxt->UnlockRect(0);
  release_.push_back(dxt);
  device_->SetTexture(0, dxt);
  Quad(0, 0, 4, 4, 0xFFFFFFFFu);
  // The 4 x 4 quad shows the block at its own size, so target rows 0, 1 and 2 are the block's
  // rows. Full red and full blue have no rounding when widened, so these comparisons can be exact.
  std::vector<uint32_t> got = Read();
  EXPECT_EQ(got[0 * 64 + 2], 0xFFFF0000u);
  EXPECT_EQ(got[1 * 64 + 2], 0xFF0000FFu);
  EXPECT_EQ(got[2 * 64 + 2], 0xFFFF0000u);
}

// The blend equation on the CPU, in floats.
float Factor(DWORD f, int channel, Rgba s, Rgba d, Rgba k) {
  // Factors are picked per channel: a colour factor such as SRCCOLOR uses the matching channel, so
  // in the alpha channel it becomes the alpha, while the alpha factors use alpha in each channel.
  float sc[4] = {s.r, s.g, s.b, s.a}, dc[4] = {d.r, d.g, d.b, d.a}, kc[4] = {k.r, k.g, k.b, k.a};
  switch (f) {
    case D3DBLEND_ZERO: return 0.0f;
    case D3DBLEND_ONE: return 1.0f;
    case D3DBLEND_SRCCOLOR: return sc[channel];
    case D3DBLEND_INVSRCCOLOR: return 1.0f - sc[channel];
    case D3DBLEND_SRCALPHA: return s.a;
    case D3DBLEND_INVSRCALPHA: return 1.0f - s.a;
    case D3DBLEND_DESTALPHA: return d.a;
    case D3DBLEND_INVDESTALPHA: return 1.0f - d.a;
    case D3DBLEND_DESTCOLOR: return dc[channel];
    case D3DBLEND_INVDESTCOLOR: return 1.0f - dc[channel];
    // The saturating factor is the smaller of source alpha and the room left in destination alpha,
    // but 1 for the alpha channel. With the test's colours that is min(0.376, 1 - 0.627) = 0.373.
    case D3DBLEND_SRCALPHASAT: return channel == 3 ? 1.0f : std::min(s.a, 1.0f - d.a);
    case D3DBLEND_BLENDFACTOR: return kc[channel];
    case D3DBLEND_INVBLENDFACTOR: return 1.0f - kc[channel];
    // The two BOTH factors land here and would give 0, so the caller replaces them with ordinary
    // ones before asking.
    default: return 0.0f;
  }
}

TEST_F(D3D9Draw, BlendsWithEveryFactorAndOperation) {
  // The source, destination and constant colours all have alphas strictly between 0 and 1, so a
  // factor and its inverse give different results.
  const D3DCOLOR src = 0x60C04020u, dst = 0xA0306090u, factor = 0x40804020u;
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_BLENDFACTOR, factor);
  Rgba s = FromColor(src), d = FromColor(dst), k = FromColor(factor);
  // Runs one combination on the device and repeats the blend equation in floats. Both sides start
  // from the same 8-bit colours, so what remains is rounding, which the tolerance of 2 covers.
  auto check = [&](DWORD sb, DWORD db, DWORD op) {
    device_->SetRenderState(D3DRS_SRCBLEND, sb);
    device_->SetRenderState(D3DRS_DESTBLEND, db);
    device_->SetRenderState(D3DRS_BLENDOP, op);
    // The destination colour is first drawn with blending off, so it lands unchanged over whatever
    // the previous combination left there.
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Quad(0, 0, 4, 4, dst);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Quad(0, 0, 4, 4, src);
    float sc[4] = {s.r, s.g, s.b, s.a}, dc[4] = {d.r, d.g, d.b, d.a}, out[4];
    for (int c = 0; c < 4; ++c) {
      DWORD fs = sb, fd = db;
      // The BOTH source factors also decide the destination factor, and the one passed in `db` is
      // ignored: BOTHSRCALPHA means source alpha and its inverse.
      if (sb == D3DBLEND_BOTHSRCALPHA) fs = D3DBLEND_SRCALPHA, fd = D3DBLEND_INVSRCALPHA;
      if (sb == D3DBLEND_BOTHINVSRCALPHA) fs = D3DBLEND_INVSRCALPHA, fd = D3DBLEND_SRCALPHA;
      float a = sc[c] * Factor(fs, c, s, d, k), b = dc[c] * Factor(fd, c, s, d, k);
      switch (op) {
        case D3DBLENDOP_SUBTRACT: out[c] = a - b; break;
        case D3DBLENDOP_REVSUBTRACT: out[c] = b - a; break;
        // MIN and MAX compare the plain colours; the factors play no part, so sc and dc are used
        // here and not the products a and b.
        case D3DBLENDOP_MIN: out[c] = std::min(sc[c], dc[c]); break;
        case D3DBLENDOP_MAX: out[c] = std::max(sc[c], dc[c]); break;
        default: out[c] = a + b; break;
      }
    }
    // ToColor supplies the clamping the target does. With factors ONE and SRCALPHA the red channel
    // adds to 192 + 48 * 96 / 255 = 210, while the reversed subtraction goes below zero and must
    // read 0.
    EXPECT_TRUE(Near(Pixel(1, 1), ToColor({out[0], out[1], out[2], out[3]}), 2))
        << "src " << sb << " dest " << db << " op " << op;
  };
  // The loops rely on Direct3D numbering its blend factors and operations without gaps, so
  // counting from the first name to the last visits each of them.
  for (DWORD sb = D3DBLEND_ZERO; sb <= D3DBLEND_INVBLENDFACTOR; ++sb) check(sb, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
  for (DWORD db = D3DBLEND_ZERO; db <= D3DBLEND_INVBLENDFACTOR; ++db) {
    // Direct3D defines these three for the source side only, so they are not tried as destination
    // factors.
    if (db == D3DBLEND_SRCALPHASAT || db == D3DBLEND_BOTHSRCALPHA || db == D3DBLEND_BOTHINVSRCALPHA) continue;
    check(D3DBLEND_SRCALPHA, db, D3DBLENDOP_ADD);
  }
  for (DWORD op = D3DBLENDOP_ADD; op <= D3DBLENDOP_MAX; ++op) check(D3DBLEND_ONE, D3DBLEND_SRCALPHA, op);

  // Without the blend-operation cap the device only adds.
  device_->EndScene();
  // The device has to be made again because the cap is switched off before MakeDevice below. The
  // pointers are set to null at once, so that TearDown would neither use nor release them again if
  // making the new device failed.
  device_->Release();
  device_ = nullptr;
  target_->Release();
  target_ = nullptr;
  knobs::SetBlendOpCap(false);
  MakeDevice(8, 8);
  device_->BeginScene();
  // A new device starts from Direct3D's defaults, so the states SetUp had chosen must be set
  // again.
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1.0f, 0);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device_->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
  Quad(0, 0, 4, 4, 0xFF202020u);
  // Adding gives 0x80 + 0x20 = 0xA0 in each colour channel, whereas the requested reversed
  // subtraction would have given 0x60. This device draws to its 8 x 8 back buffer, hence the row
  // length of 8, and alpha is left out of the comparison.
  EXPECT_TRUE(Near(ReadBackBuffer()[1 * 8 + 1], 0xFFA0A0A0u, 1, false));
}

// One stage of the combiner on the CPU.
struct StageCase {
  const char* name;
  DWORD op, arg1, arg2;
  DWORD alphaOp, alphaArg1, alphaArg2;
};

// Resolves one stage argument the way the device must: first the register is picked by the low
// bits, then the modifiers are applied. In stage 0 CURRENT means the diffuse colour, so the caller
// has to pass that as `current`.
Rgba ArgValue(DWORD arg, Rgba diffuse, Rgba current, Rgba tex, Rgba factor, Rgba specular, Rgba temp) {
  Rgba v{};
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = diffuse; break;
    case D3DTA_CURRENT: v = current; break;
    case D3DTA_TEXTURE: v = tex; break;
    case D3DTA_TFACTOR: v = factor; break;
    case D3DTA_SPECULAR: v = specular; break;
    case D3DTA_TEMP: v = temp; break;
  }
  // Replication comes before the complement, so an argument with both flags gives 1 - alpha in all
  // channels.
  if (arg & D3DTA_ALPHAREPLICATE) v = {v.a, v.a, v.a, v.a};
  if (arg & D3DTA_COMPLEMENT) v = {1 - v.r, 1 - v.g, 1 - v.b, 1 - v.a};
  return v;
}

// Channel `c` (0-2 colour, 3 alpha) of an operation on whole arguments.
float Op(DWORD op, Rgba x1, Rgba x2, int c, Rgba diffuse, Rgba current, Rgba tex, Rgba factor) {
  // The operations work on one channel at a time, but some also need another channel of the first
  // argument or the alpha of a fixed register. That is why whole colours are passed in along with
  // the channel number.
  const float a1 = c == 0 ? x1.r : c == 1 ? x1.g : c == 2 ? x1.b : x1.a;
  const float a2 = c == 0 ? x2.r : c == 1 ? x2.g : c == 2 ? x2.b : x2.a;
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 * a2;
    case D3DTOP_MODULATE2X: return a1 * a2 * 2;
    case D3DTOP_MODULATE4X: return a1 * a2 * 4;
    case D3DTOP_ADD: return a1 + a2;
    case D3DTOP_SUBTRACT: return a1 - a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 * diffuse.a + a2 * (1 - diffuse.a);
    case D3DTOP_BLENDTEXTUREALPHA: return a1 * tex.a + a2 * (1 - tex.a);
    case D3DTOP_BLENDFACTORALPHA: return a1 * factor.a + a2 * (1 - factor.a);
    case D3DTOP_BLENDCURRENTALPHA: return a1 * current.a + a2 * (1 - current.a);
    case D3DTOP_ADDSIGNED: return a1 + a2 - 0.5f;
    case D3DTOP_ADDSIGNED2X: return (a1 + a2 - 0.5f) * 2;
    case D3DTOP_ADDSMOOTH: return a1 + a2 - a1 * a2;
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + a2 * (1 - tex.a);
    // Colour operations only.
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + x1.a * a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 * a2 + x1.a;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return (1 - x1.a) * a2 + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return (1 - a1) * a2 + x1.a;
    case D3DTOP_DOTPRODUCT3:  // the same in every channel, alpha too
      // The colours stand for signed vectors, with 0.5 meaning zero. Each factor x - 0.5 is half
      // the signed value, so the sum of products is multiplied by 4. For the diffuse colour
      // 0x406080 with itself this is 4 * (0.0620 + 0.0153 + 0.0000) = 0.309, or 79 in every
      // channel.
      return 4 * ((x1.r - 0.5f) * (x2.r - 0.5f) + (x1.g - 0.5f) * (x2.g - 0.5f) + (x1.b - 0.5f) * (x2.b - 0.5f));
    default: return 0;
  }
}

// Calculates one whole stage: the colour operation for red, green and blue, and the alpha
// operation with its own two arguments. The result can be fed in as `current` or `temp` of a
// following stage.
Rgba RunStage(const StageCase& c, Rgba diffuse, Rgba current, Rgba tex, Rgba factor, Rgba specular, Rgba temp) {
  Rgba x1 = ArgValue(c.arg1, diffuse, current, tex, factor, specular, temp);
  Rgba x2 = ArgValue(c.arg2, diffuse, current, tex, factor, specular, temp);
  Rgba y1 = ArgValue(c.alphaArg1, diffuse, current, tex, factor, specular, temp);
  Rgba y2 = ArgValue(c.alphaArg2, diffuse, current, tex, factor, specular, temp);
  // Each stage's result is clamped to 0..1 before the next one reads it. Clamping only at the end
  // would give other values for a chain where an early stage overflows.
  auto sat = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  // DOTPRODUCT3 writes its result to alpha as well, so the alpha operation set for that stage has
  // no effect.
  const float alpha = c.op == D3DTOP_DOTPRODUCT3 ? Op(c.op, x1, x2, 0, diffuse, current, tex, factor)
                                                 : Op(c.alphaOp, y1, y2, 3, diffuse, current, tex, factor);
  return {sat(Op(c.op, x1, x2, 0, diffuse, current, tex, factor)),
          sat(Op(c.op, x1, x2, 1, diffuse, current, tex, factor)),
          sat(Op(c.op, x1, x2, 2, diffuse, current, tex, factor)), sat(alpha)};
}

TEST_F(D3D9Draw, TextureStageOperationsAndArguments) {
  const D3DCOLOR texColor = 0x90A05030u, diffuse = 0xC0406080u, specular = 0x30204060u, factor = 0x70305070u;
  device_->SetTexture(0, SolidTexture(texColor));
  device_->SetTexture(1, SolidTexture(0x40E0C0A0u));
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
  Rgba T = FromColor(texColor), T1 = FromColor(0x40E0C0A0u), D = FromColor(diffuse), S = FromColor(specular),
       F = FromColor(factor);
  // Expected values follow from the colours above. In "subtract" red is 0xA0 - 0x40 = 0x60, green
  // is 0x50 - 0x60, which goes below zero and must read 0, and alpha takes the texture factor
  // instead and gives 0x90 - 0x70 = 0x20.
  const StageCase cases[] = {
      // clang-format off
      {"select texture", D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"modulate", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"modulate 2x", D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"modulate 4x", D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"add", D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR},
      {"subtract", D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_TFACTOR},
      {"complement", D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_DIFFUSE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE},
      {"alpha replicate", D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"blend diffuse alpha", D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
       D3DTA_DIFFUSE},
      {"blend texture alpha", D3DTOP_BLENDTEXTUREALPHA, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_DIFFUSE},
      {"blend factor alpha", D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_BLENDFACTORALPHA,
       D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"blend current alpha", D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_CURRENT,
       D3DTA_DIFFUSE},
      {"specular", D3DTOP_MODULATE, D3DTA_SPECULAR, D3DTA_TEXTURE, D3DTOP_ADD, D3DTA_SPECULAR, D3DTA_DIFFUSE},
      {"diffuse only", D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"add signed", D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_TFACTOR},
      {"add signed 2x", D3DTOP_ADDSIGNED2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADDSIGNED2X, D3DTA_TEXTURE,
       D3DTA_DIFFUSE},
      {"add smooth", D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_ADDSMOOTH, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"premultiplied texture alpha", D3DTOP_BLENDTEXTUREALPHAPM, D3DTA_TFACTOR, D3DTA_DIFFUSE,
       D3DTOP_BLENDTEXTUREALPHAPM, D3DTA_TFACTOR, D3DTA_DIFFUSE},
      {"modulate alpha, add colour", D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_TFACTOR, D3DTA_DIFFUSE},
      {"modulate colour, add alpha", D3DTOP_MODULATECOLOR_ADDALPHA, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
       D3DTA_DIFFUSE, D3DTA_DIFFUSE},
      {"modulate inverse alpha, add colour", D3DTOP_MODULATEINVALPHA_ADDCOLOR, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"modulate inverse colour, add alpha", D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTA_TFACTOR, D3DTA_DIFFUSE,
       D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      {"dot product", D3DTOP_DOTPRODUCT3, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE},
      // clang-format on
  };
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Stage(0, c.op, c.arg1, c.arg2, c.alphaOp, c.alphaArg1, c.alphaArg2);
    // A disabled colour operation ends the chain, so only stage 0 runs here, although a second
    // texture is bound to unit 1.
    Stage(1, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT);
    Quad(0, 0, 4, 4, diffuse);
    // The diffuse colour is passed twice, since stage 0 reads it as CURRENT too. Quad was called
    // without a specular colour, so the reference gets 0 for it, and no stage has written TEMP
    // yet.
    Rgba want = RunStage(c, D, D, T, F, FromColor(0), Rgba{});
    EXPECT_TRUE(Near(Pixel(1, 1), ToColor(want), 1));
  }
  // Two stages through the temporary register: stage 0 puts texture x diffuse
  // in TEMP, stage 1 selects the second texture, stage 2 adds TEMP.
  Stage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  Stage(1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT);
  // In red, TEMP holds 160 * 64 / 255 = 40 and the second texture has 224, so the sum saturates at
  // 255; in green 30 + 192 gives 222. Alpha multiplies 0x90 by 0x40, about 0x24.
  Stage(2, D3DTOP_ADD, D3DTA_TEMP, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEMP, D3DTA_CURRENT);
  Quad(0, 0, 4, 4, diffuse);
  // Replays the first stage on the CPU to obtain what TEMP should hold. It is then handed to the
  // reference for the last stage as its separate `temp` argument.
  Rgba temp =
      RunStage({"", D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE}, D,
               D, T, F, S, Rgba{});
  Rgba current = T1;  // stage 0 wrote TEMP, so CURRENT is still the diffuse colour; stage 1 replaces it
  Rgba want = RunStage({"", D3DTOP_ADD, D3DTA_TEMP, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEMP, D3DTA_CURRENT}, D,
                       current, T, F, S, temp);
  EXPECT_TRUE(Near(Pixel(1, 1), ToColor(want), 1));
  // Specular enable adds the specular colour after the stages.
  Stage(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // Stage does not touch the result register, so the TEMP chosen for stage 0 above has to be taken
  // back here.
  device_->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  Stage(1, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT);
  device_->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  Quad(0, 0, 4, 4, diffuse, specular);
  // The specular colour is added to red, green and blue only: red becomes 0x40 + 0x20 = 0x60, and
  // alpha stays that of the diffuse colour.
  EXPECT_TRUE(Near(Pixel(1, 1), ToColor({D.r + S.r, D.g + S.g, D.b + S.b, D.a}), 1));
}

// For the fixed pixel stage and an engine shader alike: each function keeps
// the pixels it passes, and switching the test off between draws lets every
// pixel through. Whether the test can reject shapes the program (one that
// may discard loses early depth testing); its function and reference do not.
TEST_F(D3D9Draw, AlphaTestKeepsPixelsByFunction) {
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  std::vector<DWORD> code = MakeShaderCode(true, 2, 0, "void zt_main() { zt_Color[0] = zt_Diffuse; }\n");
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(code.data(), &shader), D3D_OK);
  release_.push_back(shader);
  device_->SetRenderState(D3DRS_ALPHAREF, 0x80);
  // One alpha just below the reference 0x80, one equal to it and one just above, so that LESS and
  // LESSEQUAL, or GREATER and GREATEREQUAL, give different pictures.
  const DWORD alphas[3] = {0x7F, 0x80, 0x81};
  // Three quads in one vertex buffer, bound once: between draws only the
  // alpha test's states change.
  std::vector<TLVertex> quads;
  for (int i = 0; i < 3; ++i) {
    // Quad i covers columns 4 * i to 4 * i + 3, again shifted by half a pixel, so the check below
    // can look at column 4 * i + 1, well inside it.
    const float x0 = 4.0f * i - 0.5f, x1 = x0 + 4.0f, y0 = -0.5f, y1 = 3.5f;
    const D3DCOLOR c = (alphas[i] << 24) | 0x00FFFFFFu;
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}})
      quads.push_back({x, y, 0.0f, 1.0f, c, 0, 0.0f, 0.0f});
  }
  ASSERT_NO_FATAL_FAILURE(BindVertexBuffer(quads));
  // The first round has no pixel shader bound. The null pointer is cast so that both entries of
  // the list have the same type, which the range loop needs.
  for (IDirect3DPixelShader9* pixel : {static_cast<IDirect3DPixelShader9*>(nullptr), shader}) {
    SCOPED_TRACE(pixel ? "engine shader" : "fixed stage");
    device_->SetPixelShader(pixel);
    // Taken anew for each shader, as the fixed stage and the engine shader each need programs of
    // their own.
    knobs::ProgramCacheStats before = knobs::GetProgramCacheStats();
    for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
      for (BOOL enabled : {FALSE, TRUE}) {
        device_->SetRenderState(D3DRS_ALPHATESTENABLE, enabled);
        device_->SetRenderState(D3DRS_ALPHAFUNC, func);
        device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 6), D3D_OK);
        std::vector<uint32_t> got = Read();
        for (int i = 0; i < 3; ++i) {
          int a = static_cast<int>(alphas[i]), r = 0x80;
          // NEVER has no clause of its own, so it falls through to false whenever the test is on.
          // With the test off all three quads must be drawn, whatever the function says.
          bool pass = !enabled || func == D3DCMP_ALWAYS || (func == D3DCMP_LESS && a < r) ||
                      (func == D3DCMP_EQUAL && a == r) || (func == D3DCMP_LESSEQUAL && a <= r) ||
                      (func == D3DCMP_GREATER && a > r) || (func == D3DCMP_NOTEQUAL && a != r) ||
                      (func == D3DCMP_GREATEREQUAL && a >= r);
          // None of the quads' colours is 0, so a pixel that is not 0 after the clear means its
          // quad passed.
          EXPECT_EQ(got[1 * 64 + 4 * i + 1] != 0, pass) << "function " << func << " on " << enabled << " alpha " << a;
        }
      }
    }
    // With and without the test: two programs, whatever the function.
    EXPECT_LE(knobs::GetProgramCacheStats().builds, before.builds + 2);
  }
  device_->SetPixelShader(nullptr);
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

// An orthographic projection that keeps camera-space x and y as pixels
// around the viewport centre and maps depth 0..100 to 0..1.
D3DMATRIX Ortho(float halfWidth, float halfHeight) {
  // Positions come out as pixels from the centre: x = 4 becomes 4 / 32 in clip space and lands at
  // pixel 32 + 4, y = 4 lands at row 24 - 4 because clip space points up, and depth 5 becomes
  // 0.05. With _44 = 1 and no _34 the w stays 1, so there is no perspective.
  D3DMATRIX m{};
  m._11 = 1.0f / halfWidth;
  m._22 = 1.0f / halfHeight;
  m._33 = 1.0f / 100.0f;
  m._44 = 1.0f;
  return m;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// Laid out for D3DFVF_XYZ | D3DFVF_DIFFUSE. Without the rhw member these vertices go through the
// transforms, unlike TLVertex.
struct XyzColor {
  float x, y, z;
  D3DCOLOR diffuse;
};

TEST_F(D3D9Draw, VertexFogLinearExpAndExp2) {
  D3DMATRIX proj = Ortho(32, 24), id = Identity();
  device_->SetTransform(D3DTS_PROJECTION, &proj);
  device_->SetTransform(D3DTS_VIEW, &id);
  device_->SetTransform(D3DTS_WORLD, &id);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  const D3DCOLOR color = 0xFFE08040u, fogColor = 0xFF2060A0u;
  device_->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device_->SetRenderState(D3DRS_FOGCOLOR, fogColor);
  float start = 2.0f, end = 10.0f, density = 0.1f, depth = 5.0f;
  DWORD bits;
  // Render states are DWORDs, and Direct3D expects the bit pattern of a float for these. A cast
  // would turn 2.0 into the integer 2, which as a float is almost zero.
  std::memcpy(&bits, &start, 4);
  device_->SetRenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &end, 4);
  device_->SetRenderState(D3DRS_FOGEND, bits);
  std::memcpy(&bits, &density, 4);
  device_->SetRenderState(D3DRS_FOGDENSITY, bits);
  XyzColor quad[4] = {{-4, 4, depth, color}, {4, 4, depth, color}, {-4, -4, depth, color}, {4, -4, depth, color}};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  Rgba c = FromColor(color), f = FromColor(fogColor);
  // The factor is the share of the object's own colour. At depth 5 the linear mode gives (10 - 5)
  // / (10 - 2) = 0.625, the exponential one e^-0.5 = 0.607 and the squared one e^-0.25 = 0.779,
  // far enough apart that a mixed-up mode fails.
  struct Mode {
    D3DFOGMODE mode;
    float factor;
  } modes[] = {{D3DFOG_LINEAR, (end - depth) / (end - start)},
               {D3DFOG_EXP, std::exp(-density * depth)},
               {D3DFOG_EXP2, std::exp(-(density * depth) * (density * depth))}};
  for (const Mode& m : modes) {
    device_->SetRenderState(D3DRS_FOGVERTEXMODE, m.mode);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(XyzColor)), D3D_OK);
    // Fog mixes red, green and blue and leaves alpha as the vertex has it. In linear mode red is
    // 0.625 * 224 + 0.375 * 32 = 152.
    Rgba want{m.factor * c.r + (1 - m.factor) * f.r, m.factor * c.g + (1 - m.factor) * f.g,
              m.factor * c.b + (1 - m.factor) * f.b, c.a};
    EXPECT_TRUE(Near(Pixel(32, 24), ToColor(want), 2)) << "mode " << m.mode;
  }
  // Pre-transformed vertices carry their fog factor in the specular alpha.
  Quad(0, 0, 4, 4, color, 0x40000000u);
  // The vertex fog mode is still the squared one from the loop, yet the factor must come from the
  // specular alpha: 0x40 / 255 = 0.251, so red is 0.251 * 224 + 0.749 * 32 = 80.
  float k = 0x40 / 255.0f;
  EXPECT_TRUE(
      Near(Pixel(1, 1), ToColor({k * c.r + (1 - k) * f.r, k * c.g + (1 - k) * f.g, k * c.b + (1 - k) * f.b, 1}), 2));
}

// The device blends fog after the fixed stage and after engine shaders below
// model 3, which do their own; switching fog on and off between draws of one
// bound vertex buffer gives each draw its own program.
TEST_F(D3D9Draw, FogIsBlendedAfterShadersBelowModelThree) {
  const D3DCOLOR color = 0xFFE08040u, fogColor = 0xFF2060A0u;
  device_->SetRenderState(D3DRS_FOGCOLOR, fogColor);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  // Pre-transformed vertices carry their fog factor in the specular alpha.
  // clang-format off
  ASSERT_NO_FATAL_FAILURE(BindVertexBuffer({{-0.5f, -0.5f, 0, 1, color, 0x40000000u, 0, 0},
                                             {3.5f, -0.5f, 0, 1, color, 0x40000000u, 0, 0},
                                             {-0.5f, 3.5f, 0, 1, color, 0x40000000u, 0, 0},
                                             {3.5f, 3.5f, 0, 1, color, 0x40000000u, 0, 0}}));
  // clang-format on
  const char* body = "void zt_main() { zt_Color[0] = zt_Diffuse; }\n";
  IDirect3DPixelShader9* model2 = nullptr;
  IDirect3DPixelShader9* model3 = nullptr;
  // The code vector is a temporary that lives until the end of this statement, so its data is
  // valid during the call but must not be used afterwards.
  ASSERT_EQ(device_->CreatePixelShader(MakeShaderCode(true, 2, 0, body).data(), &model2), D3D_OK);
  release_.push_back(model2);
  ASSERT_EQ(device_->CreatePixelShader(MakeShaderCode(true, 3, 0, body).data(), &model3), D3D_OK);
  release_.push_back(model3);
  Rgba c = FromColor(color), f = FromColor(fogColor);
  const float k = 0x40 / 255.0f;
  // The expected fogged colour, with the factor 0.251 taken from the specular alpha. One value
  // serves both the fixed stage and the model 2 shader, which must be fogged in the same way.
  const D3DCOLOR fogged = ToColor({k * c.r + (1 - k) * f.r, k * c.g + (1 - k) * f.g, k * c.b + (1 - k) * f.b, 1});
  const struct {
    const char* name;
    IDirect3DPixelShader9* shader;
    bool blended;
  } cases[] = {{"fixed stage", nullptr, true}, {"model 2", model2, true}, {"model 3", model3, false}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    device_->SetPixelShader(t.shader);
    // Fog goes on and off twice, so the later rounds return to state combinations that were drawn
    // before. A program kept from the previous draw would show as the wrong colour.
    for (BOOL fog : {FALSE, TRUE, FALSE, TRUE}) {
      device_->SetRenderState(D3DRS_FOGENABLE, fog);
      ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
      // For model 3 the plain colour is expected with fog on as well, since its shader would have
      // to blend the fog itself and this one does not.
      EXPECT_TRUE(Near(Pixel(1, 1), fog && t.blended ? fogged : color, 2)) << "fog " << fog;
    }
  }
  device_->SetPixelShader(nullptr);
  device_->SetStreamSource(0, nullptr, 0, 0);
  device_->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

struct XyzNormal {
  float x, y, z;
  float nx, ny, nz;
};

TEST_F(D3D9Draw, OneLitVertexPerLightType) {
  D3DMATRIX proj = Ortho(32, 24), id = Identity();
  device_->SetTransform(D3DTS_PROJECTION, &proj);
  device_->SetTransform(D3DTS_VIEW, &id);
  device_->SetTransform(D3DTS_WORLD, &id);
  device_->SetRenderState(D3DRS_LIGHTING, TRUE);
  // Lets the highlight that lighting computes be added after the stage, which only passes the
  // diffuse result. Without it the picture would lack the specular part that LightVertex includes.
  device_->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device_->SetRenderState(D3DRS_AMBIENT, 0xFF102030u);
  device_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  D3DMATERIAL9 m{};
  m.Diffuse = {0.8f, 0.6f, 0.4f, 1.0f};
  m.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  m.Specular = {0.3f, 0.3f, 0.3f, 1.0f};
  m.Emissive = {0.05f, 0.0f, 0.1f, 0.0f};
  m.Power = 8.0f;
  device_->SetMaterial(&m);
  // The vertex lies on the view axis, so it projects to the viewport's centre, pixel (32, 24), and
  // a single point is enough to read its lit colour. The normal points towards the viewer, along
  // -z, and a little to the side.
  V3 p{0, 0, 10}, n = Norm({0.3f, 0.2f, -1.0f});
  XyzNormal vertex{p.x, p.y, p.z, n.x, n.y, n.z};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);

  D3DLIGHT9 lights[3] = {};
  lights[0].Type = D3DLIGHT_DIRECTIONAL;
  lights[0].Direction = {0.2f, -0.3f, 1.0f};
  lights[1].Type = D3DLIGHT_POINT;
  // The offset from the light to the vertex is (-3, -2, 6), a distance of 7. The attenuation is
  // then 1 / (0.5 + 0.05 * 7 + 0.001 * 49) = 1 / 0.899, and the range of 100 does not cut it off.
  lights[1].Position = {3.0f, 2.0f, 4.0f};
  lights[1].Range = 100.0f;
  lights[1].Attenuation0 = 0.5f;
  lights[1].Attenuation1 = 0.05f;
  lights[1].Attenuation2 = 0.001f;
  lights[2].Type = D3DLIGHT_SPOT;
  lights[2].Position = {0.0f, 0.0f, 0.0f};
  lights[2].Direction = {0.05f, 0.0f, 1.0f};  // the vertex lies inside the penumbra
  lights[2].Range = 100.0f;
  lights[2].Attenuation0 = 1.0f;
  // The cone angles are full angles in radians. The vertex is seen from the light at about 0.05
  // from its axis, between half of Theta (0.02) and half of Phi (0.1), so the falloff between the
  // two cones is what gets tested.
  lights[2].Theta = 0.04f;
  lights[2].Phi = 0.2f;
  lights[2].Falloff = 1.0f;
  for (D3DLIGHT9& l : lights) {
    l.Diffuse = {0.9f, 0.7f, 0.5f, 1.0f};
    l.Specular = {0.6f, 0.6f, 0.6f, 1.0f};
    l.Ambient = {0.2f, 0.1f, 0.0f, 1.0f};
  }
  Rgba global = FromColor(0xFF102030u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << "light type " << lights[i].Type);
    // Each light replaces the previous one in slot 0, so exactly one is on during each draw and a
    // failure points to a single light type.
    ASSERT_EQ(device_->SetLight(0, &lights[i]), D3D_OK);
    ASSERT_EQ(device_->LightEnable(0, TRUE), D3D_OK);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &vertex, sizeof vertex), D3D_OK);
    EXPECT_TRUE(Near(Pixel(32, 24), ToColor(LightVertex(lights[i], m, p, n, global)), 2));
  }
  // Material sources: the vertex's diffuse colour stands for the material's.
  struct XyzNormalColor {
    float x, y, z, nx, ny, nz;
    D3DCOLOR diffuse;
  } coloured{p.x, p.y, p.z, n.x, n.y, n.z, 0xFF4080C0u};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
  // From here the material's diffuse colour must be ignored and the vertex's used. The reference
  // expresses the same by copying the vertex colour into a second material and lighting with that.
  device_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  device_->SetLight(0, &lights[0]);
  device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &coloured, sizeof coloured);
  D3DMATERIAL9 fromVertex = m;
  Rgba vc = FromColor(0xFF4080C0u);
  fromVertex.Diffuse = {vc.r, vc.g, vc.b, vc.a};
  EXPECT_TRUE(Near(Pixel(32, 24), ToColor(LightVertex(lights[0], fromVertex, p, n, global)), 2));
  // The vertices still carry a colour, but with the source set back to the material it must have
  // no effect.
  device_->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &coloured, sizeof coloured);
  EXPECT_TRUE(Near(Pixel(32, 24), ToColor(LightVertex(lights[0], m, p, n, global)), 2));
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);

  // Beyond its range a point light gives nothing but the ambient of the material.
  lights[1].Range = 5.0f;
  // The distance to the vertex is 7, now more than the range of 5. The light's own ambient part
  // must disappear with the rest, so red is only 0.05 + 0.5 * 16 / 255 = 0.081, about 21.
  device_->SetLight(0, &lights[1]);
  device_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &vertex, sizeof vertex);
  EXPECT_TRUE(Near(Pixel(32, 24),
                   ToColor({m.Emissive.r + m.Ambient.r * global.r, m.Emissive.g + m.Ambient.g * global.g,
                            m.Emissive.b + m.Ambient.b * global.b, 1}),
                   2));
  // A light never set is enabled as Direct3D's default: white, along +z.
  D3DLIGHT9 fresh;
  // The slot does not exist until it is set or enabled, so asking for it fails first. Enabling it
  // creates the default light, which the second GetLight returns.
  EXPECT_EQ(device_->GetLight(7, &fresh), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->LightEnable(7, TRUE), D3D_OK);
  ASSERT_EQ(device_->GetLight(7, &fresh), D3D_OK);
  EXPECT_EQ(fresh.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(fresh.Direction.z, 1.0f);
}

TEST_F(D3D9Draw, FlatShadingTakesTheFirstVertexGouraudBlends) {
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  const D3DCOLOR a = 0xFFFF0000u, b = 0xFF00FF00u, c = 0xFF0000FFu, d = 0xFFFFFFFFu;
  device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  Quad(0, 0, 32, 32, {a, b, c, d});
  std::vector<uint32_t> got = Read();
  // Strip triangles (0, 1, 2) and (1, 2, 3): the first vertex of each colours it.
  EXPECT_EQ(got[2 * 64 + 2], a);
  EXPECT_EQ(got[29 * 64 + 29], b);
  TLVertex fan[4] = {{15.5f, 40.5f, 0, 1, a, 0, 0, 0},
                     {0.5f, 33.5f, 0, 1, b, 0, 0, 0},
                     {30.5f, 33.5f, 0, 1, c, 0, 0, 0},
                     {30.5f, 47.5f, 0, 1, d, 0, 0, 0}};
  // Direct3D orders fan triangles as (1, 2, 0) and (2, 3, 0), with the hub last. The flat colour
  // is therefore that of vertex 1 in the first and vertex 2 in the second, and the hub's red
  // appears in neither.
  device_->SetFVF(kTLFVF);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, fan, sizeof(TLVertex)), D3D_OK);
  got = Read();
  EXPECT_EQ(got[36 * 64 + 15], b);  // fan triangles take their second vertex
  EXPECT_EQ(got[40 * 64 + 28], c);

  device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  // 33 pixels wide, so that one pixel centre is exactly half way: column 16 is at (16 + 0.5) / 33
  // = 0.5. With 32 columns the middle would fall between two pixels.
  Quad(0, 0, 33, 33, {a, b, c, d});
  got = Read();
  // A corner pixel's centre is already 1/66 of the way along both edges, so its colour is a few
  // steps away from the vertex's. The tolerance of 16 allows for that.
  EXPECT_TRUE(Near(got[0], a, 16));
  EXPECT_TRUE(Near(got[32], b, 16));
  EXPECT_TRUE(Near(got[32 * 64], c, 16));
  // Half way along the top edge: half red, half green.
  EXPECT_TRUE(Near(got[16], 0xFF808000u, 8));
}

TEST_F(D3D9Draw, CullingInDirect3DsSense) {
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  // Clockwise on screen (y grows downwards), and counter-clockwise.
  TLVertex cw[3] = {
      {0, 0, 0, 1, 0xFFFF0000u, 0, 0, 0}, {20, 0, 0, 1, 0xFFFF0000u, 0, 0, 0}, {0, 20, 0, 1, 0xFFFF0000u, 0, 0, 0}};
  TLVertex ccw[3] = {
      {30, 0, 0, 1, 0xFF00FF00u, 0, 0, 0}, {30, 20, 0, 1, 0xFF00FF00u, 0, 0, 0}, {50, 0, 0, 1, 0xFF00FF00u, 0, 0, 0}};
  device_->SetFVF(kTLFVF);
  // The cull mode names the winding that is thrown away, not the one that is kept. With
  // D3DCULL_CCW it is the clockwise triangle that remains.
  struct Case {
    D3DCULL mode;
    bool cwDrawn, ccwDrawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
  for (const Case& c : cases) {
    device_->SetRenderState(D3DRS_CULLMODE, c.mode);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(TLVertex));
    device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(TLVertex));
    std::vector<uint32_t> got = Read();
    // Column 3 of row 3 lies inside the clockwise triangle and column 33 inside the other, so one
    // picture answers for both.
    EXPECT_EQ(got[3 * 64 + 3] != 0, c.cwDrawn) << "mode " << c.mode;
    EXPECT_EQ(got[3 * 64 + 33] != 0, c.ccwDrawn) << "mode " << c.mode;
  }
  // Transformed vertices: y up in the world, so world-clockwise is screen-clockwise
  // only after the projection turns y downwards; the default cull keeps it.
  D3DMATRIX proj = Ortho(32, 24), id = Identity();
  device_->SetTransform(D3DTS_PROJECTION, &proj);
  device_->SetTransform(D3DTS_VIEW, &id);
  device_->SetTransform(D3DTS_WORLD, &id);
  // On screen the corners are (22, 14), (42, 14) and (22, 34), which is clockwise, so D3DCULL_CCW
  // must keep the triangle and D3DCULL_CW must remove it. Pixel (25, 17) lies inside. A flip of y
  // that forgot to reverse the winding would swap the two results.
  XyzColor tri[3] = {{-10, 10, 1, 0xFF0000FFu}, {10, 10, 1, 0xFF0000FFu}, {-10, -10, 1, 0xFF0000FFu}};
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(XyzColor));
  EXPECT_EQ(Pixel(25, 17), 0xFF0000FFu);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(XyzColor));
  EXPECT_EQ(Pixel(25, 17), 0u);
}

TEST_F(D3D9Draw, DepthTestAndScissorFollowTheirStates) {
  ASSERT_NO_FATAL_FAILURE(UseDepthSurfaceAndDiffuse());
  device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  // Three overlapping quads at depths 0.5, 0.7 and 0.2, drawn in that order. At (5, 5) the green
  // one comes later but is farther and must lose; at (7, 1) the blue one is nearer and must win;
  // at (10, 10) green is alone.
  Quad(0, 0, 8, 8, {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}, 0, 0.5f);
  Quad(4, 4, 12, 12, {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u}, 0, 0.7f);
  Quad(6, 0, 10, 3, {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu}, 0, 0.2f);
  std::vector<uint32_t> got = Read();
  EXPECT_EQ(got[5 * 64 + 5], 0xFFFF0000u);  // nearer red stays
  EXPECT_EQ(got[10 * 64 + 10], 0xFF00FF00u);
  EXPECT_EQ(got[1 * 64 + 7], 0xFF0000FFu);
  // A cleared depth of 0.6 keeps only what is nearer.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.6f, 0);
  Quad(0, 0, 8, 8, {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}, 0, 0.5f);
  Quad(8, 0, 16, 8, {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u}, 0, 0.7f);
  got = Read();
  // 0.5 passes against the cleared 0.6, while 0.7 fails and leaves the cleared colour. This shows
  // that the clear value reached the depth buffer.
  EXPECT_EQ(got[2 * 64 + 2], 0xFFFF0000u);
  EXPECT_EQ(got[2 * 64 + 10], 0u);

  // Depth bias moves a farther quad in front; the bias is a raw float.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  Quad(0, 0, 8, 8, {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u}, 0, 0.4f);
  // The biased quad is tested at 0.5 - 0.2 = 0.3, which is less than the stored 0.4. Without the
  // bias 0.5 would fail and the pixel would stay red.
  float bias = -0.2f;
  DWORD bits;
  std::memcpy(&bits, &bias, 4);
  device_->SetRenderState(D3DRS_DEPTHBIAS, bits);
  Quad(0, 0, 8, 8, {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u}, 0, 0.5f);
  EXPECT_EQ(Pixel(3, 3), 0xFF00FF00u);
  // Zero can be passed directly, since the bit pattern of 0.0f is 0. It must be reset, as render
  // states last until they are changed.
  device_->SetRenderState(D3DRS_DEPTHBIAS, 0);

  // Wireframe draws the edges only.
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  Quad(20, 20, 40, 40, 0xFFFFFFFFu);
  got = Read();
  // The diagonal shared by the two triangles is an edge as well and runs where x + y = 59. Pixel
  // (30, 26) has a sum of 56, so it is clear of both the diagonal and the outline.
  EXPECT_EQ(got[26 * 64 + 30], 0u);
  // The top edge runs between rows 19 and 20.
  EXPECT_TRUE(got[19 * 64 + 30] == 0xFFFFFFFFu || got[20 * 64 + 30] == 0xFFFFFFFFu);
  device_->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);

  // The scissor rectangle does nothing until the test is enabled.
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // The right and bottom edges are exclusive: (2, 2) is inside the rectangle and (6, 6) is already
  // outside.
  RECT scissor{2, 2, 6, 6};
  device_->SetScissorRect(&scissor);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  Quad(0, 0, 8, 8, 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(0, 0), 0xFFFFFFFFu);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  device_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  Quad(0, 0, 8, 8, 0xFFFFFFFFu);
  got = Read();
  EXPECT_EQ(got[0], 0u);
  EXPECT_EQ(got[2 * 64 + 2], 0xFFFFFFFFu);
  EXPECT_EQ(got[6 * 64 + 6], 0u);
}

// Each depth function against a stored depth of 0.5, with quads nearer, at
// the same depth and farther.
TEST_F(D3D9Draw, DepthFunctionsCompareAsDirect3DDefinesThem) {
  ASSERT_NO_FATAL_FAILURE(UseDepthSurfaceAndDiffuse());
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  const float depths[3] = {0.4f, 0.5f, 0.6f};
  for (DWORD func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // The stored depth comes from a draw, so that "equal" meets the same
    // arithmetic as the quads tested against it.
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    // Colour writes are off while the stored depth is laid down, so the area remains 0 and only
    // the tested quads can colour it.
    device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Quad(0, 0, 12, 4, {0, 0, 0, 0}, 0, 0.5f);
    device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // With depth writes off a quad that passes cannot alter the stored 0.5, and all three quads
    // are compared with the same value.
    device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device_->SetRenderState(D3DRS_ZFUNC, func);
    for (int i = 0; i < 3; ++i)
      Quad(4 * i, 0, 4 * i + 4, 4, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0, depths[i]);
    std::vector<uint32_t> got = Read();
    for (int i = 0; i < 3; ++i) {
      // Turns the index into a comparison result, which works because `depths` is sorted from near
      // to far with the stored depth in the middle. NEVER has no clause below and so expects
      // nothing to be drawn.
      const int order = i - 1;  // against the stored depth: -1 nearer, 0 equal, 1 farther
      const bool pass = func == D3DCMP_ALWAYS || (func == D3DCMP_LESS && order < 0) ||
                        (func == D3DCMP_EQUAL && order == 0) || (func == D3DCMP_LESSEQUAL && order <= 0) ||
                        (func == D3DCMP_GREATER && order > 0) || (func == D3DCMP_NOTEQUAL && order != 0) ||
                        (func == D3DCMP_GREATEREQUAL && order >= 0);
      EXPECT_EQ(got[1 * 64 + 4 * i + 1] != 0, pass) << "function " << func << " depth " << depths[i];
    }
  }
}

TEST_F(D3D9Draw, TextureCoordinatesFollowIndexTransformAndAddressing) {
  uint32_t texels[4] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};  // 4 x 1
  device_->SetTexture(0, MakeTexture(4, 1, D3DFMT_A8R8G8B8, texels, 4));
  Stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // u from 0 to 2 across 8 pixels: wrap repeats, clamp holds the last texel.
  Quad(0, 0, 8, 1, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0, 0.0f, 2.0f, 1.0f);
  std::vector<uint32_t> got = Read();
  // Eight pixels cover two repeats of four texels, so pixel x samples u = (x + 0.5) / 4, the
  // centre of texel x. Pixel 5 reads u = 1.375, which wraps to texel 1.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(got[x], texels[x % 4]) << x;
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  Quad(0, 0, 8, 1, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0, 0.0f, 2.0f, 1.0f);
  got = Read();
  // With clamping, every u from 1 upwards holds the last texel, so pixels 4 to 7 all show texel 3.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(got[x], texels[x < 4 ? x : 3]) << x;
  // Stage 0 reading the second coordinate set (u = 1 - first set's u).
  struct TwoSets {
    float x, y, z, rhw;
    float u0, v0, u1, v1;
  } sets[4] = {{-0.5f, -0.5f, 0, 1, 0, 0, 1, 0},
               {3.5f, -0.5f, 0, 1, 1, 0, 0, 0},
               {-0.5f, 0.5f, 0, 1, 0, 1, 1, 1},
               {3.5f, 0.5f, 0, 1, 1, 1, 0, 1}};
  device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2);
  // The state belongs to the stage and selects which set of the vertex it reads. The first set
  // would give the texels in order, the second gives them reversed, so the loop below can tell
  // which one was used.
  device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, sets, sizeof(TwoSets));
  got = Read();
  for (int x = 0; x < 4; ++x) EXPECT_EQ(got[x], texels[3 - x]) << x;
  device_->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  // A transform of two coordinates (translation in the third row) moves u by
  // half the texture.
  D3DMATRIX shift = Identity();
  // Two coordinates are treated as the row vector (u, v, 1), so the third row holds the
  // translation, not the fourth as for positions. Adding 0.5 to u moves the four-texel texture by
  // two texels.
  shift._31 = 0.5f;
  device_->SetTransform(D3DTS_TEXTURE0, &shift);
  device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  // Clamping is still on from the earlier part. It would hold pixels 2 and 3 at the last texel
  // instead of wrapping to texels 0 and 1.
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  Quad(0, 0, 4, 1, 0xFFFFFFFFu);
  got = Read();
  for (int x = 0; x < 4; ++x) EXPECT_EQ(got[x], texels[(x + 2) % 4]) << x;
  device_->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

TEST_F(D3D9Draw, IndexedDrawsWithBaseVertex) {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(
      device_->CreateVertexBuffer(8 * sizeof(TLVertex), D3DUSAGE_WRITEONLY, kTLFVF, D3DPOOL_DEFAULT, &vb, nullptr),
      D3D_OK);
  ASSERT_EQ(device_->CreateIndexBuffer(12 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr),
            D3D_OK);
  release_.push_back(vb);
  release_.push_back(ib);
  TLVertex* v = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
  // Vertices 0 to 3 make a red quad over columns 0 to 7, vertices 4 to 7 a green one over columns
  // 10 to 17, so the column that is lit tells which base vertex was used.
  for (int q = 0; q < 2; ++q) {
    float x0 = q * 10.0f - 0.5f, x1 = x0 + 8.0f;
    D3DCOLOR c = q ? 0xFF00FF00u : 0xFFFF0000u;
    v[q * 4 + 0] = {x0, -0.5f, 0, 1, c, 0, 0, 0};
    v[q * 4 + 1] = {x1, -0.5f, 0, 1, c, 0, 0, 0};
    v[q * 4 + 2] = {x0, 7.5f, 0, 1, c, 0, 0, 0};
    v[q * 4 + 3] = {x1, 7.5f, 0, 1, c, 0, 0, 0};
  }
  vb->Unlock();
  WORD* idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
  // The same six indices twice. A draw from the second half can then reach the second quad only
  // through the base vertex, not through the index values.
  const WORD indices[12] = {0, 1, 2, 2, 1, 3, 0, 1, 2, 2, 1, 3};
  std::memcpy(idx, indices, sizeof indices);
  ib->Unlock();
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  device_->SetFVF(kTLFVF);
  device_->SetStreamSource(0, vb, 0, sizeof(TLVertex));
  device_->SetIndices(ib);
  // Indices 0..3 (second half of the index buffer) with base vertex 4: the green quad.
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 6, 2), D3D_OK);
  std::vector<uint32_t> got = Read();
  // If the base vertex were ignored, the red quad would have been drawn here instead.
  EXPECT_EQ(got[3 * 64 + 3], 0u);
  EXPECT_EQ(got[3 * 64 + 13], 0xFF00FF00u);
  ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  EXPECT_EQ(Pixel(3, 3), 0xFFFF0000u);
  // Two triangles from index 10 would need indices up to 15, but the buffer holds 12, so the call
  // must be refused.
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 10, 2), D3DERR_INVALIDCALL);

  // The same from program memory, with a 32-bit index list.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  // DrawIndexedPrimitiveUP takes no base vertex, so the list names vertices 4 to 7 directly. The
  // call's lowest index 4 and count 4 describe that range.
  const DWORD wide[6] = {4, 5, 6, 6, 5, 7};
  TLVertex vertices[8];
  for (int q = 0; q < 2; ++q) {
    float x0 = q * 10.0f - 0.5f, x1 = x0 + 8.0f;
    D3DCOLOR c = q ? 0xFF0000FFu : 0xFFFF0000u;
    vertices[q * 4 + 0] = {x0, -0.5f, 0, 1, c, 0, 0, 0};
    vertices[q * 4 + 1] = {x1, -0.5f, 0, 1, c, 0, 0, 0};
    vertices[q * 4 + 2] = {x0, 7.5f, 0, 1, c, 0, 0, 0};
    vertices[q * 4 + 3] = {x1, 7.5f, 0, 1, c, 0, 0, 0};
  }
  ASSERT_EQ(
      device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 4, 4, 2, wide, D3DFMT_INDEX32, vertices, sizeof(TLVertex)),
      D3D_OK);
  EXPECT_EQ(Pixel(13, 3), 0xFF0000FFu);
  // Drawing from memory unset stream 0 and the indices, as Direct3D does.
  IDirect3DIndexBuffer9* bound = nullptr;
  device_->GetIndices(&bound);
  EXPECT_EQ(bound, nullptr);
  // The same call succeeded before. It fails now because the draw from memory has removed the
  // buffers it needs.
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Draw, DeclarationsReadColoursAsBgraAndFloats) {
  struct Vertex {
    float x, y, z, rhw;
    uint8_t bgra[4];
  };
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
      {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      D3DDECL_END(),
  };
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  release_.push_back(decl);
  UINT count = 0;
  // With a null array the call only reports the number of elements. The count includes the end
  // marker, so two inputs give 3.
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 3u);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  ASSERT_EQ(device_->SetVertexDeclaration(decl), D3D_OK);
  // Starts at 1, so the 0 read below must have been written by GetFVF. A declaration that was not
  // made from a format code has none to report.
  DWORD fvf = 1;
  device_->GetFVF(&fvf);
  EXPECT_EQ(fvf, 0u);
  Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, {0x10, 0x20, 0x30, 0xFF}},
                    {3.5f, -0.5f, 0, 1, {0x10, 0x20, 0x30, 0xFF}},
                    {-0.5f, 3.5f, 0, 1, {0x10, 0x20, 0x30, 0xFF}},
                    {3.5f, 3.5f, 0, 1, {0x10, 0x20, 0x30, 0xFF}}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  // The bytes are blue, green, red and alpha in memory, so 10, 20, 30, FF make the colour
  // 0xFF302010. Reading them as RGBA would swap red and blue.
  EXPECT_EQ(Pixel(1, 1), 0xFF302010u);
  // The same usage with the same usage index twice would leave it undefined which element supplies
  // the position, and the call is refused.
  const D3DVERTEXELEMENT9 twice[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
      {0, 16, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
      D3DDECL_END(),
  };
  IDirect3DVertexDeclaration9* bad = nullptr;
  EXPECT_EQ(device_->CreateVertexDeclaration(twice, &bad), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Draw, PointsLinesAndFans) {
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  device_->SetFVF(kTLFVF);
  // Points are given without the half-pixel shift: whole coordinates are pixel centres, so each
  // point lights just its own pixel, and the neighbour at column 4 must stay 0.
  TLVertex points[2] = {{3, 4, 0, 1, 0xFFFFFFFFu, 0, 0, 0}, {10, 2, 0, 1, 0xFFFF0000u, 0, 0, 0}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_POINTLIST, 2, points, sizeof(TLVertex)), D3D_OK);
  // A horizontal line from pixel centre 2 to pixel centre 10 on row 20.
  TLVertex line[2] = {{2, 20, 0, 1, 0xFF00FF00u, 0, 0, 0}, {10, 20, 0, 1, 0xFF00FF00u, 0, 0, 0}};
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(TLVertex)), D3D_OK);
  std::vector<uint32_t> got = Read();
  EXPECT_EQ(got[4 * 64 + 3], 0xFFFFFFFFu);
  EXPECT_EQ(got[2 * 64 + 10], 0xFFFF0000u);
  EXPECT_EQ(got[4 * 64 + 4], 0u);
  // Stops before column 10: whether a line's end pixel is lit is left open here. The rows above
  // and below are checked afterwards to show that the line is one pixel thick.
  for (int x = 2; x < 10; ++x) EXPECT_EQ(got[20 * 64 + x], 0xFF00FF00u) << x;
  EXPECT_EQ(got[19 * 64 + 5], 0u);
  EXPECT_EQ(got[21 * 64 + 5], 0u);
  // A strip of two lines: along row 30, then down column 10.
  // clang-format off
  TLVertex strip[3] = {{2, 30, 0, 1, 0xFF0000FFu, 0, 0, 0},
                       {10, 30, 0, 1, 0xFF0000FFu, 0, 0, 0},
                       {10, 38, 0, 1, 0xFF0000FFu, 0, 0, 0}};
  // clang-format on
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, strip, sizeof(TLVertex)), D3D_OK);
  got = Read();
  EXPECT_EQ(got[30 * 64 + 5], 0xFF0000FFu);
  // Row 34 of column 10 belongs to the second line only, so the strip must have reused its middle
  // vertex. Column 5 of that row would be lit if the strip closed itself or joined its ends.
  EXPECT_EQ(got[34 * 64 + 10], 0xFF0000FFu);
  EXPECT_EQ(got[34 * 64 + 5], 0u);
}

TEST_F(D3D9Draw, EngineShadersPairWithTheFixedStages) {
  // A pixel shader with the fixed vertex stage: texture times constant 0, plus
  // the second coordinate set's u in blue.
  const char* ps =
      "void zt_main() {\n"
      "  zt_Color[0] = texture(zt_s2D[0], zt_TexCoord[0].xy) * zt_c[0];\n"
      "  zt_Color[0].b = zt_TexCoord[0].x > 0.5 ? 1.0 : 0.0;\n"
      "}\n";
  // Describes one constant called Scale: a float4 register set, starting at register 0, one
  // register long. MakeShaderCode writes it into the constant table that is checked next.
  ShaderConstantDesc constants[1] = {{"Scale", D3DXRS_FLOAT4, 0, 1}};
  std::vector<DWORD> code = MakeShaderCode(true, 2, 0, ps, constants, 1);
  // The constant table where the engine reads it.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(code.data());
  // The table sits in a comment token right after the 4-byte version token. The low half of that
  // token is 0xFFFE, stored little-endian as FE FF.
  EXPECT_EQ(bytes[4], 0xFE);
  EXPECT_EQ(bytes[5], 0xFF);
  uint32_t constantCount = 0;
  std::memcpy(&constantCount, bytes + 24, 4);
  EXPECT_EQ(constantCount, 1u);
  uint16_t registerIndex = 0xFFFF;
  // The first constant's entry starts at byte 40, and its register index follows a 4-byte name
  // offset and a 2-byte register set. The variable starts as 0xFFFF, so the 0 must come from the
  // code.
  std::memcpy(&registerIndex, bytes + 40 + 6, 2);
  EXPECT_EQ(registerIndex, 0u);
  EXPECT_EQ(code.back(), D3DSIO_END);

  IDirect3DPixelShader9* pixel = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(code.data(), &pixel), D3D_OK);
  release_.push_back(pixel);
  device_->SetTexture(0, SolidTexture(0xFF80C040u));
  const float scale[4] = {0.5f, 1.0f, 1.0f, 1.0f};
  device_->SetPixelShaderConstantF(0, scale, 1);
  ASSERT_EQ(device_->SetPixelShader(pixel), D3D_OK);
  Quad(0, 0, 8, 8, 0xFFFFFFFFu);
  std::vector<uint32_t> got = Read();
  // The texel 80C040 times the scale (0.5, 1, 1) gives red 0x40 and green 0xC0, and the shader
  // then replaces blue. Pixel 1 has u = 1.5 / 8, below one half, so blue is 0; pixel 6 has u = 6.5
  // / 8, so blue is 1.
  EXPECT_TRUE(Near(got[1 * 64 + 1], 0xFF40C000u, 1));
  EXPECT_TRUE(Near(got[1 * 64 + 6], 0xFF40C0FFu, 1));
  device_->SetPixelShader(nullptr);

  // A vertex shader with constants (a matrix in c0..c3) and a volume
  // texture on the fixed pixel stage: the third coordinate picks the slice.
  const char* vs =
      "void zt_main() {\n"
      "  zt_Position = vec4(dot(zt_in_Position, zt_c[0]), dot(zt_in_Position, zt_c[1]),\n"
      "                     dot(zt_in_Position, zt_c[2]), dot(zt_in_Position, zt_c[3]));\n"
      "  zt_TexCoord[0] = vec4(0.5, 0.5, zt_in_TexCoord0.x, 1.0);\n"
      "}\n";
  std::vector<DWORD> vcode = MakeShaderCode(false, 3, 0, vs);
  IDirect3DVertexShader9* vertex = nullptr;
  ASSERT_EQ(device_->CreateVertexShader(vcode.data(), &vertex), D3D_OK);
  release_.push_back(vertex);
  IDirect3DVolumeTexture9* volume = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(2, 2, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  release_.push_back(volume);
  const D3DCOLOR slices[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
  D3DLOCKED_BOX box;
  ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
  // A volume has two strides: RowPitch between rows and SlicePitch between slices. Either may be
  // larger than the packed size, so each texel's address is worked out from both.
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        std::memcpy(static_cast<uint8_t*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch + x * 4, &slices[z], 4);
  volume->UnlockBox(0);
  device_->SetTexture(0, volume);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // Clip-space matrix rows: x / 32 - 1, -(y / 24 - 1) for pixel positions.
  const float matrix[16] = {1.0f / 32, 0, 0, -1, 0, -1.0f / 24, 0, 1, 0, 0, 0, 0.5f, 0, 0, 0, 1};
  // Four registers, one matrix row in each, because the shader takes the dot product of the
  // position with c0 to c3. The third row yields a constant depth of 0.5 and the last row w = 1.
  device_->SetVertexShaderConstantF(0, matrix, 4);
  ASSERT_EQ(device_->SetVertexShader(vertex), D3D_OK);
  struct PosTex {
    float x, y, z, w;
    float u;
  };
  // The usage is POSITION, not POSITIONT, so the vertices are run through the vertex shader. The
  // one-float coordinate is the slice position that the shader moves to the third component.
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 16, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END(),
  };
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3D_OK);
  release_.push_back(decl);
  device_->SetVertexDeclaration(decl);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  for (int z = 0; z < 4; ++z) {
    // Square z samples at (z + 0.5) / 4, the centre of slice z, for example 0.375 for the second
    // slice. There the neighbouring slices have no share in the result and the colours can be
    // compared exactly.
    float x0 = z * 8.0f - 0.5f, x1 = x0 + 8.0f, w = (z + 0.5f) / 4.0f;
    PosTex quad[4] = {{x0, -0.5f, 0, 1, w}, {x1, -0.5f, 0, 1, w}, {x0, 7.5f, 0, 1, w}, {x1, 7.5f, 0, 1, w}};
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(PosTex)), D3D_OK);
  }
  got = Read();
  for (int z = 0; z < 4; ++z) EXPECT_EQ(got[4 * 64 + z * 8 + 4], slices[z]) << "slice " << z;
  device_->SetVertexShader(nullptr);

  // What the container refuses: no END within the code, an instruction
  // token, a version above the caps, source that does not compile. The END
  // is looked for among the first kShaderCodeTokenLimit tokens only: the
  // code below has it as the last of them, and then as the first after them
  // (where a reader that ignored the bound would find it).
  auto endingAt = [&](size_t endIndex) {
    // Builds working code whose END token sits at position `endIndex`: the original END is
    // dropped, the gap is filled with comments of length 0 and a new END is added. This needs the
    // shader itself to be shorter than `endIndex`, or the resize would cut it off.
    std::vector<DWORD> padded = MakeShaderCode(true, 2, 0, ps);
    padded.pop_back();                               // the END
    padded.resize(endIndex, DWORD{D3DSIO_COMMENT});  // empty comments
    padded.push_back(D3DSIO_END);
    return padded;
  };
  const std::vector<DWORD> endLastWithin = endingAt(kShaderCodeTokenLimit - 1);
  // The END is then the last token inside the bound, so this code must still be accepted. Together
  // with the first refused case it pins the limit down to a single token.
  ASSERT_EQ(endLastWithin.size(), kShaderCodeTokenLimit);
  IDirect3DPixelShader9* taken = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(endLastWithin.data(), &taken), D3D_OK);
  release_.push_back(taken);
  // Each entry spoils one thing in otherwise plausible code, and `pixel` selects which create call
  // gets it. The last one hands valid pixel shader code to the vertex shader call.
  const struct {
    const char* what;
    bool pixel;
    std::vector<DWORD> code;
  } refusedCases[] = {
      {"no END within the bound", true, endingAt(kShaderCodeTokenLimit)},
      {"an instruction token", true, {D3DPS_VERSION(2, 0), 0x00000001, D3DSIO_END}},
      {"a version above the caps", true, MakeShaderCode(true, 3, 1, ps)},
      {"source that does not compile", true, MakeShaderCode(true, 2, 0, "void zt_main() { this is not glsl }")},
      {"a pixel shader's code", false, code},
  };
  for (const auto& c : refusedCases) {
    SCOPED_TRACE(c.what);
    if (c.pixel) {
      IDirect3DPixelShader9* refused = nullptr;
      EXPECT_EQ(device_->CreatePixelShader(c.code.data(), &refused), D3DERR_INVALIDCALL);
      // A refused call must leave the caller's pointer null. If a shader is made after all, it is
      // released, so that one failure does not also leave an object behind.
      EXPECT_EQ(refused, nullptr);
      if (refused) refused->Release();
    } else {
      IDirect3DVertexShader9* refused = nullptr;
      EXPECT_EQ(device_->CreateVertexShader(c.code.data(), &refused), D3DERR_INVALIDCALL);
      EXPECT_EQ(refused, nullptr);
      if (refused) refused->Release();
    }
  }
}

// The engine's largest model vertex (tangents, eight-bone skinning, one
// coordinate set): eleven inputs, the blend data read unnormalised.
TEST_F(D3D9Draw, ModelVertexDeclarationReachesTheVertexShader) {
  static_assert(sizeof(ModelVertex<1>) == 112);
  std::vector<D3DVERTEXELEMENT9> elements = ModelVertexElements(1);
  ASSERT_EQ(elements.size(), 11u);
  // All fields start at zero and only the five read by the shader are set, each in a different
  // component. An input taken from a neighbouring offset or component would read 0 and fail.
  ModelVertex<1> corner{};
  corner.indices1[0] = 51;  // 0.2
  corner.weights1[3] = 0.6f;
  corner.binormal[2] = 0.8f;
  corner.specular = 0x80000000u;
  corner.uv[0][3] = 1.0f;
  D3DCOLOR drawn = 0;
  ASSERT_NO_FATAL_FAILURE(DrawModelVertexSquare(elements,
                                                "vec4(zt_in_BlendIndices1.x / 255.0, zt_in_BlendWeight1.w, "
                                                "zt_in_Binormal.z, zt_in_Color1.a * zt_in_TexCoord0.w)",
                                                corner, &drawn));
  // The bytes reach the shader as whole numbers, so 51 / 255 gives 0.2; an input scaled to 0..1
  // beforehand would give almost nothing. Alpha is the specular alpha 0x80 times the coordinate's
  // 1.0.
  EXPECT_TRUE(Near(drawn, ToColor({0.2f, 0.6f, 0.8f, 0x80 / 255.0f}), 1));
}

// The model declaration with a tangent, eight-bone skinning and eight
// coordinate sets has 18 elements; a shader reads fewer than 16 of them and
// draws. A shader that names more than 16 inputs is refused.
TEST_F(D3D9Draw, DeclarationsLongerThanTheShaderInputsDraw) {
  static_assert(sizeof(ModelVertex<8>) == 224);
  std::vector<D3DVERTEXELEMENT9> elements = ModelVertexElements(8);
  ASSERT_EQ(elements.size(), 18u);
  ModelVertex<8> corner{};
  // The last coordinate set, third component: byte 96 + 16 * 7 + 8 = 216 of 224. It shows that
  // elements far down a long declaration still find their input.
  corner.uv[7][2] = 0.4f;
  corner.weights1[1] = 0.2f;
  corner.tangent[0] = 1.0f;
  corner.indices1[3] = 255;
  D3DCOLOR drawn = 0;
  ASSERT_NO_FATAL_FAILURE(DrawModelVertexSquare(
      elements, "vec4(zt_in_TexCoord7.z, zt_in_BlendWeight1.y, zt_in_Tangent.x, zt_in_BlendIndices1.w / 255.0)", corner,
      &drawn));
  EXPECT_TRUE(Near(drawn, ToColor({0.4f, 0.2f, 1.0f, 1.0f}), 1));

  // Seventeen named inputs are more than a vertex shader has.
  std::string all = "void zt_main() { zt_Position = zt_in_Position + zt_in_Normal + zt_in_Color0 + zt_in_Color1";
  // The count is position, normal and two colours, then eight coordinate sets, then five blend and
  // tangent inputs: 4 + 8 + 5 = 17, one more than the 16 input registers of a vertex shader.
  for (int i = 0; i < 8; ++i) all += " + zt_in_TexCoord" + std::to_string(i);
  all += " + zt_in_BlendWeight0 + zt_in_BlendIndices0 + zt_in_Tangent + zt_in_Binormal + zt_in_BlendWeight1; }\n";
  std::vector<DWORD> tooMany = MakeShaderCode(false, 3, 0, all);
  IDirect3DVertexShader9* refused = nullptr;
  EXPECT_EQ(device_->CreateVertexShader(tooMany.data(), &refused), D3DERR_INVALIDCALL);
}

// An in-place filter: the texture being drawn to is also the one sampled, a
// neighbour three texels to the right. Every pixel must come from the
// picture as it was before the draw.
TEST_F(D3D9Draw, SamplingTheRenderTargetReadsThePictureBeforeTheDraw) {
  constexpr UINT kSize = 256;
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                   nullptr),
            D3D_OK);
  release_.push_back(texture);
  IDirect3DSurface9* staging = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr),
            D3D_OK);
  std::vector<uint32_t> before(kSize * kSize);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(staging->LockRect(&lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      // Alpha is forced to opaque, and the texels still differ enough between neighbours that a
      // wrong sampling position does not go unnoticed.
      before[y * kSize + x] = Hash(y * kSize + x) | 0xFF000000u;
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = before[y * kSize + x];
    }
  }
  staging->UnlockRect();
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
  // The picture goes in through a system memory surface because a render target in the default
  // pool is filled by a copy, not by a plain lock.
  ASSERT_EQ(device_->UpdateSurface(staging, nullptr, level, nullptr), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(0, level), D3D_OK);
  device_->SetTexture(0, texture);
  // Pixels within three columns of the right edge sample beyond the texture. Clamping gives them
  // the last column, and the expected value below relies on it.
  device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // Three texels of a 256-texel row. Added to u at both ends, it makes pixel x read texel x + 3 at
  // its centre, so the filter does not matter.
  const float shift = 3.0f / kSize;
  TLVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0, 0, shift, 0},
                   {kSize - 0.5f, -0.5f, 0, 1, 0, 0, 1 + shift, 0},
                   {-0.5f, kSize - 0.5f, 0, 1, 0, 0, shift, 1},
                   {kSize - 0.5f, kSize - 0.5f, 0, 1, 0, 0, 1 + shift, 1}};
  ASSERT_EQ(device_->SetFVF(kTLFVF), D3D_OK);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  // A second pass samples what the first one wrote.
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  std::vector<uint32_t> after = ReadPixels(level);
  size_t wrong = 0;
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) {
      // Two passes of three texels each make six. Clamping twice gives the same as clamping once,
      // min(x + 6, 255). Had a pass read pixels it had already written, some columns would be
      // shifted by more than that.
      UINT from = std::min(x + 6, kSize - 1);
      wrong += after[y * kSize + x] != before[y * kSize + from];
    }
  }
  // Mismatches are counted and checked once, so a broken copy reports one number instead of up to
  // 65536 failures.
  EXPECT_EQ(wrong, 0u);
  // The texture is taken off the sampler and the fixture's target put back before the level's
  // reference is dropped. `level` and `staging` are not in release_, so they are released by hand.
  device_->SetTexture(0, nullptr);
  ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
  level->Release();
  staging->Release();
}

// A read-only lock of a box of a lockable render target hands out the pixels
// drawn there (a textured quad mapped one to one, inside a cleared border),
// whichever way OpenGL reads a box back: a box of the level, or the whole
// level of which the lock keeps the box.
TEST_F(D3D9Draw, ReadOnlyBoxLocksReturnThePixelsDrawnThere) {
  IDirect3DSurface9* lockable = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(64, 48, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &lockable, nullptr),
            D3D_OK);
  release_.push_back(lockable);
  ASSERT_EQ(device_->SetRenderTarget(0, lockable), D3D_OK);
  // The quad covers columns 3 to 60 and rows 2 to 44, leaving a border on each side. A box read
  // with a wrong offset, or upside down, therefore cannot match.
  constexpr int kW = 58, kH = 43, kX = 3, kY = 2;
  std::vector<uint32_t> texels(kW * kH);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = Hash(static_cast<uint32_t>(i) + 11);
  device_->SetTexture(0, MakeTexture(kW, kH, D3DFMT_A8R8G8B8, texels.data(), 4));
  Stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
  Quad(kX, kY, kX + kW, kY + kH, 0xFFFFFFFFu);
  auto drawn = [&](int x, int y) {
    const bool inside = x >= kX && x < kX + kW && y >= kY && y < kY + kH;
    // The expected picture as a function of target coordinates: the texel under the pixel inside
    // the quad, the clear colour outside it.
    return inside ? texels[(y - kY) * kW + (x - kX)] : 0xFF102030u;
  };
  // The whole target, a box in the middle, one touching the right and bottom
  // edges, one pixel in the cleared corner, one pixel of the quad.
  const RECT boxes[] = {{0, 0, 64, 48}, {20, 10, 44, 30}, {50, 36, 64, 48}, {0, 0, 1, 1}, {60, 44, 61, 45}};
  for (bool withheld : {false, true}) {
    // Runs the same boxes with both ways of reading back, as the second depends on the OpenGL
    // driver and would otherwise not be met on this machine.
    knobs::WithholdSubImageReads(withheld);
    for (const RECT& r : boxes) {
      SCOPED_TRACE(testing::Message() << (withheld ? "whole-level reads, " : "") << "box " << r.left << "," << r.top
                                      << " to " << r.right << "," << r.bottom);
      const bool whole = r.right - r.left == 64 && r.bottom - r.top == 48;
      D3DLOCKED_RECT lr;
      ASSERT_EQ(lockable->LockRect(&lr, whole ? nullptr : &r, D3DLOCK_READONLY), D3D_OK);
      // A locked box is handed out in rows of its own width: the box from column 20 to 44 has a
      // pitch of 24 * 4 = 96 bytes, not the target's 256. The reading below therefore counts from
      // the box's corner.
      EXPECT_EQ(lr.Pitch, (r.right - r.left) * 4);  // the box's own
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
          uint32_t got = 0;
          std::memcpy(&got, static_cast<const uint8_t*>(lr.pBits) + (y - r.top) * lr.Pitch + (x - r.left) * 4, 4);
          ASSERT_EQ(got, drawn(x, y)) << x << "," << y;
        }
      ASSERT_EQ(lockable->UnlockRect(), D3D_OK);
    }
  }
  // The switch is global and not part of the device, so it is put back for the tests that follow.
  knobs::WithholdSubImageReads(false);
  device_->SetTexture(0, nullptr);
  ASSERT_EQ(device_->SetRenderTarget(0, target_), D3D_OK);
}

// A library hands one source text to many entries: creating them checks the
// text once; each drawn entry gets its stage with its variant values built in,
// made once however many objects carry the entry.
bool VariantLibrary(DWORD index, bool pixel, std::string* source, int32_t* variant, void*) {
  // Returning false says there is no such entry, which makes creating the shader fail. Only pixel
  // shaders with an index below 1000 exist here.
  if (!pixel || index >= 1000) return false;
  *source =
      "void zt_main() { zt_Color[0] = vec4(float(zt_variant.x) / 255.0, float(zt_variant.y) / 255.0, 0.0, 1.0); }\n";
  // Both values stay within a byte for the allowed indices, so the shader can show them as
  // colours: entry 200 gives (200, 50) and entry 999 gives (231, 249). The text above is the same
  // for all entries, so only these numbers tell them apart.
  variant[0] = static_cast<int32_t>(index % 256);
  variant[1] = static_cast<int32_t>(index / 4);
  return true;
}

TEST_F(D3D9Draw, LibraryEntriesShareOneCheckAndAStageEachWhenDrawn) {
  RegisterGlslLibrary(9, &VariantLibrary, nullptr);
  Quad(0, 0, 4, 4, 0xFFFFFFFFu);  // the fixed vertex stage, built once
  knobs::ProgramCacheStats start = knobs::GetProgramCacheStats();
  std::vector<IDirect3DPixelShader9*> shaders;
  // Entry 5 appears twice, which makes four shader objects for three entries. The counts below
  // depend on this.
  for (DWORD index : {5u, 200u, 999u, 5u}) {
    std::vector<DWORD> code = MakeShaderReference(true, 3, 0, 9, index);
    IDirect3DPixelShader9* shader = nullptr;
    ASSERT_EQ(device_->CreatePixelShader(code.data(), &shader), D3D_OK);
    release_.push_back(shader);
    shaders.push_back(shader);
  }
  EXPECT_EQ(knobs::GetProgramCacheStats().compiles, start.compiles + 1);  // the text, once
  for (int pass = 0; pass < 2; ++pass) {
    for (IDirect3DPixelShader9* shader : shaders) {
      device_->SetPixelShader(shader);
      Quad(0, 0, 4, 4, 0xFFFFFFFFu);
      int32_t v[4] = {};
      std::string text;
      // Finds the entry again from the object: the first and the last shader are both entry 5. The
      // library function is then called directly to get the expected values.
      DWORD index = shader == shaders[0] || shader == shaders[3] ? 5u : shader == shaders[1] ? 200u : 999u;
      VariantLibrary(index, true, &text, v, nullptr);
      EXPECT_TRUE(Near(Pixel(1, 1), ToColor({v[0] / 255.0f, v[1] / 255.0f, 0.0f, 1.0f}), 1)) << "entry " << index;
    }
  }
  // Three entries drawn: three stages and programs; the second object of
  // entry 5 and the second pass cost nothing.
  EXPECT_EQ(knobs::GetProgramCacheStats().builds, start.builds + 3);
  // One compile for the shared text when the shaders were created, then one for each entry that
  // was drawn. Four objects drawn twice would give more if stages were kept per object or per
  // draw.
  EXPECT_EQ(knobs::GetProgramCacheStats().compiles, start.compiles + 1 + 3);
  device_->SetPixelShader(nullptr);
  RegisterGlslLibrary(9, nullptr, nullptr);
}

bool ReferenceLibrary(DWORD index, bool pixel, std::string* source, int32_t*, void*) {
  // Knows a single entry, pixel shader 42. Any other index is reported as missing, which the end
  // of the next test uses.
  if (!pixel || index != 42) return false;
  *source = "void zt_main() { zt_Color[0] = vec4(zt_b[1] ? 1.0 : 0.0, zt_i[2].y / 255.0, 0.0, 1.0); }\n";
  return true;
}

TEST_F(D3D9Draw, ShaderCodeMayNameSourceHeldElsewhere) {
  RegisterGlslLibrary(7, &ReferenceLibrary, nullptr);
  std::vector<DWORD> code = MakeShaderReference(true, 3, 0, 7, 42);
  EXPECT_EQ(code.size(), 6u);  // version, comment, fourcc, library, index, END
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(code.data(), &shader), D3D_OK);
  release_.push_back(shader);
  UINT size = 0;
  ASSERT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
  // GetFunction reports bytes, not tokens, so the six tokens count as 24. Only the reference is
  // stored in the code, not the text it stands for.
  EXPECT_EQ(size, code.size() * 4);
  const BOOL flags[2] = {FALSE, TRUE};
  // Integer registers have four components, so element 9 is register 2, component y, which the
  // shader reads as green: 128 / 255 is 0x80. The boolean at index 1 turns red on, which gives
  // 0xFFFF8000.
  const int ints[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0};
  device_->SetPixelShaderConstantB(0, flags, 2);
  device_->SetPixelShaderConstantI(0, ints, 3);
  device_->SetPixelShader(shader);
  Quad(0, 0, 4, 4, 0xFFFFFFFFu);
  EXPECT_TRUE(Near(Pixel(1, 1), 0xFFFF8000u, 1));
  std::vector<DWORD> missing = MakeShaderReference(true, 3, 0, 7, 43);
  IDirect3DPixelShader9* none = nullptr;
  // The code is well formed, but the library has no entry 43, so the missing source must already
  // be noticed on creation and not at the first draw.
  EXPECT_EQ(device_->CreatePixelShader(missing.data(), &none), D3DERR_INVALIDCALL);
  RegisterGlslLibrary(7, nullptr, nullptr);
}

TEST_F(D3D9Draw, ShaderConstantsHaveDirect3DsRegisterCounts) {
  // One register more than a vertex shader has, so that the call expected to fail still points at
  // enough memory.
  std::vector<float> many(4 * 257, 1.0f);
  EXPECT_EQ(device_->SetVertexShaderConstantF(0, many.data(), 256), D3D_OK);
  // The first register and the count are checked together: 1 + 256 reaches past register 255,
  // though the count alone would be allowed. The pixel shader case is the same with 200 + 25 = 225
  // of 224 registers.
  EXPECT_EQ(device_->SetVertexShaderConstantF(1, many.data(), 256), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShaderConstantF(0, many.data(), 224), D3D_OK);
  EXPECT_EQ(device_->SetPixelShaderConstantF(200, many.data(), 25), D3DERR_INVALIDCALL);
  int ints[4 * 17] = {};
  BOOL bools[17] = {};
  EXPECT_EQ(device_->SetVertexShaderConstantI(0, ints, 16), D3D_OK);
  EXPECT_EQ(device_->SetVertexShaderConstantI(0, ints, 17), D3DERR_INVALIDCALL);
  // Registers 15 and 16 are asked for and the last one is 15. Booleans count as one value per
  // register, unlike floats and integers with four.
  EXPECT_EQ(device_->SetPixelShaderConstantB(15, bools, 2), D3DERR_INVALIDCALL);
  float back[4] = {};
  // Reads the very last register, which shows that the accepted call of 256 registers filled the
  // whole range.
  ASSERT_EQ(device_->GetVertexShaderConstantF(255, back, 1), D3D_OK);
  EXPECT_EQ(back[3], 1.0f);
}

TEST_F(D3D9Draw, StateThatDoesNotShapeTheProgramReusesIt) {
  device_->SetTexture(0, SolidTexture(0xFF808080u));
  Stage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // The first draw makes the program, so that the counts taken next contain only what the later
  // changes cause.
  Quad(0, 0, 4, 4, 0xFFFFFFFFu);
  knobs::ProgramCacheStats before = knobs::GetProgramCacheStats();
  // Values the program reads as uniforms, and OpenGL state: no new program.
  device_->SetRenderState(D3DRS_ALPHAREF, 0x40);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678u);
  device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00u);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  // Would reject pixels if the depth test were on. SetUp left it off, so this is a changed state
  // without an effect on the picture, and the later pixel check still holds.
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_SPECULAR);  // not read by MODULATE
  device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  D3DMATERIAL9 m{};
  device_->SetMaterial(&m);
  Quad(0, 0, 4, 4, 0xFFFFFFFFu);
  knobs::ProgramCacheStats after = knobs::GetProgramCacheStats();
  EXPECT_EQ(after.builds, before.builds);
  // The draw must have looked its program up and found it. Checking only that nothing was built
  // would also pass if the draw had not happened.
  EXPECT_GT(after.hits, before.hits);
  EXPECT_TRUE(Near(Pixel(1, 1), 0xFF808080u, 1));
  // A new stage operation is a new program.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  Quad(0, 0, 4, 4, 0xFF101010u);
  EXPECT_EQ(knobs::GetProgramCacheStats().builds, after.builds + 1);
}

TEST_F(D3D9Draw, DrawsNeedASceneAndAVertexFormat) {
  // TearDown ends the scene, so it is opened again below once the call outside a scene has been
  // refused.
  device_->EndScene();
  TLVertex v[3] = {};
  device_->SetFVF(kTLFVF);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex)), D3DERR_INVALIDCALL);
  device_->BeginScene();
  // Format 0 leaves the device without any description of the vertices, so the draw has nothing to
  // read them with.
  device_->SetFVF(0);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex)), D3DERR_INVALIDCALL);
  device_->SetFVF(kTLFVF);
  // Direct3D's primitive types run from 1 to 6, so 9 names none of them.
  EXPECT_EQ(device_->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(9), 1, v, sizeof(TLVertex)), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no stream 0
}

TEST_F(D3D9Draw, PixelShaderWritesEveryRenderTarget) {
  IDirect3DSurface9* second = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(64, 48, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &second, nullptr),
            D3D_OK);
  release_.push_back(second);
  // The second target has the size and format of the first, and the shader writes a different
  // colour to each. Swapped outputs, or one colour copied to both, would be seen.
  ASSERT_EQ(device_->SetRenderTarget(1, second), D3D_OK);
  std::vector<DWORD> code = MakeShaderCode(
      true, 3, 0, "void zt_main() { zt_Color[0] = vec4(1.0, 0.0, 0.0, 1.0); zt_Color[1] = vec4(0.0, 0.0, 1.0, 1.0); }");
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device_->CreatePixelShader(code.data(), &shader), D3D_OK);
  release_.push_back(shader);
  device_->SetPixelShader(shader);
  Quad(0, 0, 4, 4, 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(ReadPixels(second)[1 * 64 + 1], 0xFF0000FFu);
  device_->SetRenderTarget(1, nullptr);
  device_->SetPixelShader(nullptr);
}

// A frame of many draws under a software rasteriser is flushed in batches of
// thousands of vertices, and the draws still land in their order.
TEST_F(D3D9Draw, SoftwareRasteriserIsFlushedInBatchesOfDraws) {
  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(d3d_->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  // On other renderers no batch flushing is expected, so the test has nothing to measure and
  // reports itself as skipped.
  if (!std::strstr(id.Description, "llvmpipe") && !std::strstr(id.Description, "softpipe") &&
      !std::strstr(id.Description, "swrast")) {
    GTEST_SKIP() << "not a software rasteriser: " << id.Description;
  }
  // A quad of two triangles per pixel, each pass a colour per pixel; the
  // second pass covers the first.
  std::vector<TLVertex> vertices;
  // Two passes of 64 * 48 pixels with six vertices each make 36864 vertices. The first pass is all
  // red, the second gives each pixel its own colour, so any draw that lands out of order leaves
  // red behind.
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        D3DCOLOR c = pass == 0 ? 0xFFFF0000u : (0xFF000000u | (Hash(y * 64 + x) & 0xFFFFFFu));
        float x0 = x - 0.5f, x1 = x + 0.5f, y0 = y - 0.5f, y1 = y + 0.5f;
        for (auto [vx, vy] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x0, y1}, {x1, y0}, {x1, y1}}) {
          vertices.push_back({vx, vy, 0, 1, c, 0, 0, 0});
        }
      }
    }
  }
  BindVertexBuffer(vertices);
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  const size_t before = knobs::BatchFlushCount();
  // One draw per row of pixels: 384 vertices or 128 triangles. The whole buffer is 96 draws, 48
  // for each pass.
  const UINT rowVertices = 64 * 6;
  const UINT draws = static_cast<UINT>(vertices.size()) / rowVertices;
  for (UINT row = 0; row < draws; ++row) {
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, row * rowVertices, 64 * 2), D3D_OK);
  }
  const size_t flushes = knobs::BatchFlushCount() - before;
  EXPECT_GE(flushes, 1u);
  // 36864 / 4096 = 9 flushes at most for the 96 draws, so flushing after each draw fails, while
  // the check above makes sure that there was at least one.
  EXPECT_LE(flushes, vertices.size() / 4096) << "flushed more often than every few thousand vertices";
  std::vector<uint32_t> pixels = Read();
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(pixels[y * 64 + x], 0xFF000000u | (Hash(y * 64 + x) & 0xFFFFFFu)) << x << "," << y;
    }
  }
  // Skipped rasterisation has nothing to flush.
  knobs::SetRasterizationSkipped(true);
  const size_t skipped = knobs::BatchFlushCount();
  for (UINT row = 0; row < draws; ++row) device_->DrawPrimitive(D3DPT_TRIANGLELIST, row * rowVertices, 64 * 2);
  knobs::SetRasterizationSkipped(false);
  EXPECT_EQ(knobs::BatchFlushCount(), skipped);
}

// With rasterisation skipped the calls answer and check as before and the
// programs are still chosen, but no pixel changes; switched back, the same
// calls draw again.
TEST_F(D3D9Draw, SkippedRasterisationLeavesPixelsButDoesTheRest) {
  // Leaves a known green square and a cleared rest. Everything up to the switch back must leave
  // exactly this picture.
  Quad(0, 0, 8, 8, 0xFF00FF00u);
  knobs::SetRasterizationSkipped(true);
  EXPECT_TRUE(knobs::RasterizationSkipped());
  const knobs::ProgramCacheStats before = knobs::GetProgramCacheStats();
  knobs::SetCallRecording(true);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
  // The call must be refused even though it would draw nothing, since checking the arguments does
  // not depend on rasterisation.
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);  // no depth buffer
  device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);                                  // a program not made yet
  Quad(4, 4, 12, 12, 0xFF0000FFu);
  const WORD indices[6] = {0, 1, 2, 2, 1, 3};
  TLVertex v[4] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0, 0},
                   {9.5f, 0, 0, 1, 0xFFFFFFFFu, 0, 1, 0},
                   {0, 9.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 1},
                   {9.5f, 9.5f, 0, 1, 0xFFFFFFFFu, 0, 1, 1}};
  EXPECT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(TLVertex)),
            D3D_OK);
  // Two clears were recorded although the second one failed: calls are counted when they are made,
  // not when they succeed.
  EXPECT_EQ(knobs::RecordedCallCount("Clear"), 2u);
  EXPECT_EQ(knobs::RecordedCallCount("DrawPrimitiveUP"), 1u);
  EXPECT_EQ(knobs::RecordedCallCount("DrawIndexedPrimitiveUP"), 1u);
  knobs::SetCallRecording(false);
  // Flat shading is new in this test, so its program must have been built while skipping was on.
  // Later draws then find it ready.
  EXPECT_GT(knobs::GetProgramCacheStats().builds, before.builds);
  // Faulty calls still fail.
  device_->SetFVF(0);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex)), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
  std::vector<uint32_t> pixels = Read();
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Neither the red clear nor the blue quad nor the indexed white one may show, only the green
      // square from before the switch.
      ASSERT_EQ(pixels[y * 64 + x], x < 8 && y < 8 ? 0xFF00FF00u : 0u) << x << "," << y;
    }
  }
  knobs::SetRasterizationSkipped(false);
  Quad(4, 4, 12, 12, 0xFF0000FFu);
  EXPECT_EQ(Pixel(5, 5), 0xFF0000FFu);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
  EXPECT_EQ(Pixel(40, 40), 0xFFFF0000u);
}

// The OpenGL calls of a fixed scene, step by step: state the device already
// holds is not sent again, so each step costs the calls of what it changes
// (worked out from the calls each change needs), and a regression in that
// shows as more calls.
TEST_F(D3D9Draw, EachDrawSendsOnlyTheStateItChanges) {
  std::vector<TLVertex> vertices;
  for (int q = 0; q < 4; ++q) {
    // Quad q covers columns 8 * q to 8 * q + 7 and uses vertices 4 * q to 4 * q + 3, so a base
    // vertex of 0, 4, 8 or 12 picks one of the four.
    const float x0 = q * 8.0f - 0.5f, x1 = x0 + 8.0f;
    for (auto [vx, vy] : {std::pair{x0, -0.5f}, {x1, -0.5f}, {x0, 7.5f}, {x1, 7.5f}}) {
      vertices.push_back({vx, vy, 0, 1, 0xFF00FF00u, 0, 0, 0});
    }
  }
  BindVertexBuffer(vertices);
  // BindVertexBuffer puts its buffer last in release_, so it must be fetched before anything else
  // is pushed. It is needed later to bind the buffer again after the draws from memory.
  auto* vb = static_cast<IDirect3DVertexBuffer9*>(release_.back());
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device_->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr),
            D3D_OK);
  release_.push_back(ib);
  WORD* idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
  const WORD indices[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(idx, indices, sizeof indices);
  ib->Unlock();
  device_->SetIndices(ib);
  IDirect3DTexture9* red = SolidTexture(0xFFFF0000u);
  IDirect3DTexture9* blue = SolidTexture(0xFF0000FFu);
  device_->SetTexture(0, red);
  Stage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  auto draw = [&](INT base) { return device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, base, 0, 4, 0, 2); };
  // Two draws bring OpenGL to a known state before counting starts. The steps' numbers hold only
  // from that state on.
  ASSERT_EQ(draw(0), D3D_OK);  // everything sent once
  ASSERT_EQ(draw(4), D3D_OK);  // the blend's own state is not sent while blending is off

  TLVertex up[4];
  std::copy(vertices.begin(), vertices.begin() + 4, up);
  // A unit's texture is one call where OpenGL binds textures to units by
  // number, else the unit made active and the texture bound.
  const uint64_t unitBind = SDL_GL_ExtensionSupported("GL_ARB_multi_bind") ? 1 : 2;
  // Vertices from program memory are copied into a mapped buffer where
  // OpenGL offers one, else sent with a call of their own.
  const uint64_t fill = SDL_GL_ExtensionSupported("GL_ARB_buffer_storage") ? 0 : 1;
  // `calls` is the exact number of OpenGL calls that `run`, including its draw, may make. The last
  // 1 in most of the sums is the draw itself.
  struct Step {
    const char* name;
    std::function<HRESULT()> run;
    uint64_t calls;
  };
  const Step steps[] = {
      {"another base vertex: the draw alone", [&] { return draw(8); }, 1},
      {"the same again", [&] { return draw(12); }, 1},
      {"a texture of the same kind: one unit bound",
       [&] {
         device_->SetTexture(0, blue);
         return draw(0);
       },
       unitBind + 1},
      {"blending on: enable, function, equation, colour",
       [&] {
         // The first time blending is on, its function, equation and constant colour have not been
         // sent yet. Later steps only switch it, which costs one call.
         device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         return draw(0);
       },
       4 + 1},
      {"blending off",
       [&] {
         device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
         return draw(0);
       },
       1 + 1},
      {"blending on again: its function is known",
       [&] {
         device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
         return draw(0);
       },
       1 + 1},
      {"a raster state set to what OpenGL holds",
       [&] {
         // The state is changed and changed back before the draw. Since the comparison is made
         // with what OpenGL holds when drawing, neither change may cost a call.
         device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
         device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
         return draw(4);
       },
       1},
      {"a uniform the program reads",
       [&] {
         const float bias = 1.0f / 65536;
         DWORD bits;
         std::memcpy(&bits, &bias, 4);
         device_->SetRenderState(D3DRS_DEPTHBIAS, bits);
         return draw(4);
       },
       1 + 1},
      {"uniforms the program does not read (no fog, no factor)",
       [&] {
         // The program in use has no fog and no stage that reads the factor, so new values for
         // them need not be sent. A program that did read them would need them at its own draw.
         device_->SetRenderState(D3DRS_FOGCOLOR, 0xFF102030u);
         device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80FFFFFFu);
         return draw(4);
       },
       1},
      {"a sampler filter",
       [&] {
         device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
         return draw(4);
       },
       1 + 1},
      {"from memory: its vertex array made (4 arrays), the stream buffer bound and filled",
       [&] { return device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, up, sizeof(TLVertex)); },
       (1 + 1 + 4 + 4) + 1 + fill + 1},
      {"from memory again: filled and drawn",
       [&] { return device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, up, sizeof(TLVertex)); }, fill + 1},
      {"back to the vertex and index buffers: their vertex array bound",
       [&] {
         device_->SetStreamSource(0, vb, 0, sizeof(TLVertex));
         device_->SetIndices(ib);
         return draw(0);
       },
       1 + 1},
  };
  for (const Step& step : steps) {
    const uint64_t before = knobs::GetGLCallStats().calls;
    // Steps build on the state left by the one before, so a failed draw ends the test. A wrong
    // count is only recorded, and the remaining steps still run.
    ASSERT_EQ(step.run(), D3D_OK) << step.name;
    EXPECT_EQ(knobs::GetGLCallStats().calls - before, step.calls) << step.name;
  }
  // The pictures are those of the states: the blue texture over green,
  // blended with one and zero.
  EXPECT_EQ(Pixel(3, 3), 0xFF000000u);
  EXPECT_EQ(Pixel(11, 3), 0xFF000000u);
}

// A texture or vertex buffer released while OpenGL still has it bound, and a
// new one that may take over its OpenGL name: draws read the new one.
TEST_F(D3D9Draw, ObjectsMadeAfterOthersWereReleasedAreBoundAgain) {
  Stage(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  uint32_t red[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
  uint32_t green[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
  // Made by hand and not with MakeTexture, because the test itself releases it, and the fixture's
  // list would release it a second time.
  IDirect3DTexture9* first = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &first, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  first->LockRect(0, &lr, nullptr, 0);
  std::memcpy(lr.pBits, red, 8);
  std::memcpy(static_cast<uint8_t*>(lr.pBits) + lr.Pitch, red, 8);
  first->UnlockRect(0);
  device_->SetTexture(0, first);
  Quad(0, 0, 4, 4, 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(1, 1), 0xFFFF0000u);
  // The device keeps bound textures alive, so the slot is emptied first. Only then does the
  // Release below drop the last reference and let the OpenGL name be used again.
  device_->SetTexture(0, nullptr);
  first->Release();
  device_->SetTexture(0, MakeTexture(2, 2, D3DFMT_A8R8G8B8, green, 4));
  Quad(0, 0, 4, 4, 0xFFFFFFFFu);
  // Red here would mean that the device compared OpenGL names only and took the new texture for
  // the one already bound.
  EXPECT_EQ(Pixel(1, 1), 0xFF00FF00u);

  // Vertex buffers: the second holds its quad elsewhere and in blue.
  Stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_DIFFUSE);
  for (int round = 0; round < 2; ++round) {
    // The first quad is yellow over columns 0 to 7, the second blue over columns 10 to 17, both in
    // rows 10 to 17. Reading the old buffer in the second round would leave column 13 empty.
    const float x0 = round * 10.0f - 0.5f, x1 = x0 + 8.0f;
    const D3DCOLOR c = round ? 0xFF0000FFu : 0xFFFFFF00u;
    std::vector<TLVertex> quad = {{x0, 9.5f, 0, 1, c, 0, 0, 0},
                                  {x1, 9.5f, 0, 1, c, 0, 0, 0},
                                  {x0, 17.5f, 0, 1, c, 0, 0, 0},
                                  {x1, 17.5f, 0, 1, c, 0, 0, 0}};
    BindVertexBuffer(quad);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    if (round == 0) {
      // Unbound and released: the next buffer may get its OpenGL name.
      device_->SetStreamSource(0, nullptr, 0, 0);
      // The buffer leaves the list together with its reference, so TearDown does not release it
      // again. It is the last entry, as BindVertexBuffer has just added it.
      release_.back()->Release();
      release_.pop_back();
    }
  }
  EXPECT_EQ(Pixel(3, 12), 0xFFFFFF00u);
  EXPECT_EQ(Pixel(13, 12), 0xFF0000FFu);
}

}  // namespace
}  // namespace d3dtest
