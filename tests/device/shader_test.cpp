// Shaders and the shader packs: the packs' tables, the start-up probe and
// the shader level, the programs drawn against the fixed-function pipeline,
// shader handles and the user-shader selection, the programmable-pipeline
// resources.
#include <cmath>

#include "engine/base/async_load.h"
#include "engine/base/memory.h"
#include "engine/device/device_core.h"
#include "engine/device/device_reset.h"
#include "engine/device/programmable.h"
#include "engine/device/shader_library.h"
#include "engine/device/shaders.h"
#include "engine/math/matrix.h"
#include "platform/d3d9/shader_code.h"
#include "tests/device/state_fixture.h"
#include "tests/wait_until.h"

namespace zt::test {
namespace {

// ---------------------------------------------------------------- packs and probe

TEST_F(StateCacheTest, ThePacksAreWalkedIntoTablesOfAlignedEntriesWithConstantTables) {
  const ShaderPackState& s = DeviceCore().shaderPacks;
  ASSERT_NE(s.DefaultShaderPack, nullptr);
  // BindPackVertexShader looks entries up by index, so a gap must stay null here. The loop
  // compares each slot with DefaultPackVertexEntryExists and counts the filled ones on the way.
  int vertex = 0, pixel = 0;
  for (int i = 0; i < kDefaultPackVertexEntries; ++i) {
    EXPECT_EQ(s.VertexCode[i] != nullptr, DefaultPackVertexEntryExists(i)) << i;
    vertex += s.VertexCode[i] != nullptr;
  }
  for (int i = 0; i < kDefaultPackPixelEntries; ++i) pixel += s.PixelCode[i] != nullptr;
  // 12 * 4096 is 0xC000, the index at which the outlines start. The outline indices used below
  // step by 0x200 for fog and by 0x2000 for skinning.
  EXPECT_EQ(vertex, 12 * 4096 + 12);  // unlit and lit entries, and the outlines
  EXPECT_EQ(pixel, kDefaultPackPixelEntries);
  // One entry from each of the three code tables. Shader code is a row of 32-bit tokens, hence the
  // alignment by 4 and the byte offsets: version token at 0, comment token at 4 (0xFFFE in its low
  // half, stored low byte first), and the table's tag at 8.
  for (const uint8_t* code : {s.VertexCode[32774], s.PixelCode[2454], s.RgbaMixCode[147]}) {
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(code) % 4, 0u);
    EXPECT_EQ(code[4], 0xFE);  // the constant table is the second token
    EXPECT_EQ(code[5], 0xFF);
    // The tag has no terminating zero, so the string is built with an explicit length of 4.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(code + 8), 4), "CTAB");
  }
  for (int i = 0; i < kRgbaMixPackEntries; ++i) EXPECT_GE(s.RgbaMixSize[i], 44) << i;
  // The probe's entries were made at start-up.
  EXPECT_NE(s.VertexObjects[32774], nullptr);
  EXPECT_NE(s.PixelObjects[2454], nullptr);
}

TEST_F(StateCacheTest, EveryEntryOfThePacksComesFromAFewCompiledPrograms) {
  // The counters are read before and after and the difference judged, because the probe at
  // start-up has already compiled programs.
  plat::knobs::ProgramCacheStats before = plat::knobs::GetProgramCacheStats();
  int made = 0;
  // Every 7th entry: the whole pack is the benchmark's.
  for (int i = 0; i < kDefaultPackVertexEntries; i += 7) made += BindPackVertexShader(i);
  for (int i = 0; i < kDefaultPackPixelEntries; i += 7) made += BindPackPixelShader(i);
  // Each bind returns 1 on success and 0 for an empty entry, so the sum counts usable entries.
  // Every 7th index below 12 * 4096 gives 7022, and two outlines fall on the step as well; the
  // pixel entries must bring the remaining 4977 or more.
  EXPECT_GT(made, 12000);
  // 0x12000 lies inside the table but above the outlines, so its code is null. The next three
  // calls are out of range on either side. Each of the four must return 0 without indexing past
  // the table.
  EXPECT_EQ(BindPackVertexShader(0x12000), 0);  // an empty entry
  EXPECT_EQ(BindPackVertexShader(-1), 0);
  EXPECT_EQ(BindPackVertexShader(kDefaultPackVertexEntries), 0);  // one past the table
  EXPECT_EQ(BindPackPixelShader(kDefaultPackPixelEntries), 0);
  plat::knobs::ProgramCacheStats after = plat::knobs::GetProgramCacheStats();
  // The programs were compiled by the probe; the entries cost none.
  EXPECT_EQ(after.compiles, before.compiles);
  // Binding the bound entry again sends nothing.
  BindPackPixelShader(7);
  // Recording starts after entry 7 is bound, so the call that the first bind may have sent is not
  // counted. A count of 0 then shows that the second bind was answered from the cached state.
  plat::knobs::SetCallRecording(true);
  EXPECT_EQ(BindPackPixelShader(7), 1);
  EXPECT_EQ(plat::knobs::RecordedCallCount("SetPixelShader"), 0u);
}

// An entry whose object cannot be made is retried at each use and logged once.
TEST_F(StateCacheTest, AFailingEntryIsLoggedOnce) {
  // Registering null callbacks takes the pack's source away, so the device can make no object from
  // its entries. The entries chosen here must not have an object yet, since one already made would
  // be bound without any creation.
  plat::RegisterGlslLibrary(kDefaultPackLibrary, nullptr, nullptr);
  EXPECT_EQ(BindPackVertexShader(4096 * 6 + 11), 0);
  EXPECT_EQ(BindPackVertexShader(4096 * 6 + 11), 0);
  EXPECT_EQ(BindPackPixelShader(99), 0);
  std::string log = Log();
  // The message ends with the entry index, 4096 * 6 + 11 = 24587. Searching again from one
  // character past the first hit finds a repeat, if the second failing bind logged one.
  size_t first = log.find("頂点シェーダーオブジェクトの作成に失敗しました 24587");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("頂点シェーダーオブジェクトの作成に失敗しました 24587", first + 1), std::string::npos);
  EXPECT_NE(log.find("ピクセルシェーダーオブジェクトの作成に失敗しました 99"), std::string::npos);
  // With the source back, the same entry binds. This shows that a failure is remembered for the
  // log but does not mark the entry as unusable.
  RegisterShaderLibraries();
  EXPECT_EQ(BindPackVertexShader(4096 * 6 + 11), 1);
}

// The source libraries answer for the entries their packs hold and for no
// other index: past the end, in the gaps of the vertex entries, or for the
// stage a pack has no entries of.
TEST_F(StateCacheTest, TheLibrariesHoldExactlyThePacksEntries) {
  struct Case {
    const char* what;
    plat::DWORD library;
    bool pixel;
    // Unsigned, as the device sees it. The index 0xFFFFFFFF in the cases would turn into -1 in a
    // signed conversion and slip under a check that looks at the upper bound alone.
    plat::DWORD index;
    bool held;
  } cases[] = {
      {"the first vertex entry", kDefaultPackLibrary, false, 0, true},
      {"the last lit vertex entry", kDefaultPackLibrary, false, 12 * 4096 - 1, true},
      {"the first outline", kDefaultPackLibrary, false, 0xC000, true},
      {"an outline with fog and skinning", kDefaultPackLibrary, false, 0xC000 + 0x600 + 0x2000, true},
      {"beside the first outline", kDefaultPackLibrary, false, 0xC001, false},
      {"above the outlines", kDefaultPackLibrary, false, 0x12000, false},
      {"the last vertex index", kDefaultPackLibrary, false, kDefaultPackVertexEntries - 1, false},
      {"past the vertex entries", kDefaultPackLibrary, false, kDefaultPackVertexEntries, false},
      {"far past the vertex entries", kDefaultPackLibrary, false, 0xFFFFFFFFu, false},
      {"the first pixel entry", kDefaultPackLibrary, true, 0, true},
      {"the last pixel entry", kDefaultPackLibrary, true, kDefaultPackPixelEntries - 1, true},
      {"past the pixel entries", kDefaultPackLibrary, true, kDefaultPackPixelEntries, false},
      {"the first mix entry", kRgbaMixPackLibrary, true, 0, true},
      {"the last mix entry", kRgbaMixPackLibrary, true, kRgbaMixPackEntries - 1, true},
      {"past the mix entries", kRgbaMixPackLibrary, true, kRgbaMixPackEntries, false},
      {"a vertex program of the mix pack", kRgbaMixPackLibrary, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reference is shader code that carries a library and an index in place of a program, so
    // the device has to ask the registered library. This goes past the pack tables, whose null
    // entries would stop an index in a gap earlier.
    std::vector<plat::DWORD> code = plat::MakeShaderReference(c.pixel, 3, 0, c.library, c.index);
    plat::HRESULT result;
    // The two stages have separate create calls and interface types, so the same library can be
    // asked for either. The pointer starts as null, and a refused creation leaves nothing to
    // release.
    if (c.pixel) {
      plat::IDirect3DPixelShader9* shader = nullptr;
      result = device_->CreatePixelShader(code.data(), &shader);
      if (shader) shader->Release();
    } else {
      plat::IDirect3DVertexShader9* shader = nullptr;
      result = device_->CreateVertexShader(code.data(), &shader);
      if (shader) shader->Release();
    }
    EXPECT_EQ(result, c.held ? plat::D3D_OK : plat::D3DERR_INVALIDCALL);
  }
}

TEST_F(DeviceTest, TheShaderLevelFollowsTheProbe) {
  struct Case {
    plat::DWORD vs, ps;
    int level;
  };
  // The level needs both stages. Vertex 2.0 with pixel 2.0 gives 200, but the same vertex version
  // with pixel 1.4 gives 0, so one capable stage is not enough.
  const Case cases[] = {{plat::D3DVS_VERSION(3, 0), plat::D3DPS_VERSION(3, 0), 300},
                        {plat::D3DVS_VERSION(2, 0), plat::D3DPS_VERSION(2, 0), 200},
                        {plat::D3DVS_VERSION(2, 0), plat::D3DPS_VERSION(1, 4), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // The versions must be set before the engine starts, because the probe runs during the start
    // and fixes the level for that run.
    plat::knobs::SetShaderVersions(c.vs, c.ps);
    ASSERT_EQ(StartWindowed(), 0);
    EXPECT_EQ(GetShaderModelLevel(), c.level);
    std::string log = Log();
    if (c.level) {
      EXPECT_NE(log.find("プログラマブルシェーダーを使用します"), std::string::npos);
      // Model is indexed by tangent, skinning and the number of coordinate sets, so this is the
      // layout with a tangent, the second skinning kind and 8 sets. Without shaders even the
      // plainest layout, [0][0][0], is left null.
      EXPECT_NE(DeviceCore().vertexDeclarations.Model[1][2][8], nullptr);
      EXPECT_NE(DeviceCore().d3d.BrightMaxVolumeTexture, nullptr);
    } else {
      EXPECT_NE(log.find("プログラマブルシェーダーを使用しません"), std::string::npos);
      EXPECT_EQ(DeviceCore().vertexDeclarations.Model[0][0][0], nullptr);
      EXPECT_EQ(DeviceCore().d3d.BrightMaxVolumeTexture, nullptr);
      // At level 0 both ways to a shader fail with their own value: binding a pack entry returns
      // 0, as for an empty entry, and creating a handle returns -1.
      EXPECT_EQ(BindPackVertexShader(32774), 0);
      EXPECT_EQ(CreateShader(0, nullptr, 0, 0, 0, 0), -1);
    }
    // Each case needs a run of its own. The engine has to end here, or the next start would not
    // probe the versions of the next case.
    EndEngine();
  }
}

// ---------------------------------------------------------------- the programs

// A cube of 24 vertices laid out as model declaration [tangent][skinning][1]
// says (every vertex weighs 1 on palette slot 0, which holds the world
// matrix), with its 36 indices.
class ShaderDrawTest : public StateCacheTest {
 protected:
  // Holds the fields that any layout may ask for. Buffer copies out the ones that the declaration
  // names, so one list of corners serves the six layouts.
  struct Corner {
    float p[3], n[3], tangent[3], binormal[3], u, v;
  };

  // The base class comes first, as device_ is used below. The rest builds the cube and sets the
  // full lighting state once, so that both pipelines draw from the same state and a test changes
  // only what it is about.
  void SetUp() override {
    StateCacheTest::SetUp();
    const float n[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    std::vector<uint16_t> indices;
    for (int f = 0; f < 6; ++f) {
      float nx = n[f][0], ny = n[f][1], nz = n[f][2];
      // Two axes across the face.
      float ax[3] = {ny != 0 ? 1.0f : nz, 0.0f, ny != 0 ? 0.0f : -nx};
      // The cross product of the normal and the first axis, so the three are perpendicular unit
      // vectors. For the normal (0, 0, -1) the axes are (-1, 0, 0) and (0, 1, 0).
      float ay[3] = {ny * ax[2] - nz * ax[1], nz * ax[0] - nx * ax[2], nx * ax[1] - ny * ax[0]};
      // Taken before the four corners are added, so it is the index of the face's first corner: 0,
      // 4, 8 and so on up to 20.
      uint16_t base = static_cast<uint16_t>(corners_.size());
      for (int k = 0; k < 4; ++k) {
        // Bit 0 of k picks the side along the first axis and bit 1 the side along the second, so k
        // = 0 to 3 runs (-1,-1), (1,-1), (-1,1), (1,1).
        float su = k & 1 ? 1.0f : -1.0f, sv = k & 2 ? 1.0f : -1.0f;
        Corner c{};
        for (int i = 0; i < 3; ++i) {
          // The normal doubles as the centre of its face, so the cube reaches from -1 to 1 on each
          // axis. Corners are not shared between faces, because each face needs its own normal and
          // tangents.
          c.p[i] = n[f][i] + su * ax[i] + sv * ay[i];
          c.n[i] = n[f][i];
          c.tangent[i] = ax[i];
          c.binormal[i] = ay[i];
        }
        c.u = (su + 1) / 2;
        c.v = (sv + 1) / 2;
        corners_.push_back(c);
      }
      // The triangles 0-1-2 and 1-3-2 share the diagonal from 1 to 2 and run round in the same
      // direction. Six faces of six indices make the 36 that DrawCube draws as 12 triangles.
      for (uint16_t i : {0, 1, 2, 1, 3, 2}) indices.push_back(static_cast<uint16_t>(base + i));
    }
    void* p = nullptr;
    ASSERT_EQ(device_->CreateIndexBuffer(static_cast<plat::UINT>(indices.size() * 2), 0, plat::D3DFMT_INDEX16,
                                         plat::D3DPOOL_MANAGED, &ib_, nullptr),
              plat::D3D_OK);
    ib_->Lock(0, 0, &p, 0);
    std::memcpy(p, indices.data(), indices.size() * 2);
    ib_->Unlock();
    texture_ = MakeTexture(8, 8, [](int x, int y) { return (x + y) % 2 ? 0xFFE0C0A0u : 0xFF80A0FFu; });

    // Turned about two axes so that the lights meet the visible faces at different angles. A cube
    // seen straight on would show one face and hide errors in the others.
    Matrix4x4 world = MakeProductMatrix(MakeRotationYMatrix(0.6f), MakeRotationXMatrix(0.4f));
    SetWorldMatrix(&world);
    Vector3 eye{0, 0, -5}, target{0, 0, 0}, up{0, 1, 0};
    Matrix4x4 view, projection;
    BuildViewMatrix(&view, &eye, &target, &up);
    SetViewMatrix(&view);
    BuildPerspectiveMatrix(&projection, 1.0f, 1.0f, 20.0f, 0.75f);
    SetDeviceProjection(&projection);
    Matrix4x4 screen = DeviceCore().drawSettings.DrawAreaViewport;
    SetViewportMatrix(&screen);  // the device projection is the projection itself

    plat::D3DMATERIAL9 m{};
    m.Diffuse = {0.9f, 0.8f, 0.7f, 1.0f};
    m.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    m.Specular = {0.6f, 0.6f, 0.6f, 1.0f};
    m.Emissive = {0.05f, 0.0f, 0.1f, 0.0f};
    m.Power = 12.0f;
    SetMaterialCached(m);
    SetAmbientColor(0xFF303030u);
    SetLightingCached(1);
    SetSpecularCached(1);
    // Source 0 takes the colour from the material in Direct3D 9. The vertex colours that Buffer
    // writes therefore have no part in the lighting.
    SetDiffuseSourceCached(0);
    SetSpecularSourceCached(0);
    SetShadeModeCached(plat::D3DSHADE_GOURAUD);
    SetCullModeCached(0);
    SetZEnableCached(1);
    SetZWriteCached(1);
    SetZFuncCached(plat::D3DCMP_LESSEQUAL);
    SetTextureFilterMode(1);
    // Stage 0 multiplies the texture by the lit colour, for colour and alpha alike. Stage 1 is
    // disabled and ends the chain, so the fixed-function picture is texture times light, which the
    // pack's entries have to reproduce.
    StageStateBlock block{};
    block.TextureFactor = 0xFFFFFFFFu;
    block.SrcBlend = block.DestBlend = block.BlendOp = -1;
    block.StageCount = 2;
    block.Stages[0] = {{texture_},
                       0,
                       0,
                       plat::D3DTA_TEXTURE,
                       plat::D3DTA_DIFFUSE,
                       plat::D3DTOP_MODULATE,
                       plat::D3DTA_TEXTURE,
                       plat::D3DTA_DIFFUSE,
                       plat::D3DTOP_MODULATE};
    block.Stages[1] = {{nullptr}, 1, 0, -1, -1, plat::D3DTOP_DISABLE, -1, -1, plat::D3DTOP_DISABLE};
    SetUserDrawState(&block, 0, 0);
  }
  // The vertex buffer of a layout, made on first use; its stride comes back.
  plat::IDirect3DVertexBuffer9* Buffer(int tangent, int skinning, plat::UINT* stride) {
    // Tangent is 0 or 1 and skinning 0 to 2, so the key runs from 0 to 5 and fits the six slots of
    // vbs_. A new skinning kind needs both the factor and the array changed.
    int key = tangent * 3 + skinning;
    plat::D3DVERTEXELEMENT9 e[20];
    // The count includes the end marker, so e[n - 2] is the last real element, four floats of
    // coordinates. In the plain layout it starts at 32, which gives a stride of 48.
    int n = BuildModelDeclaration(tangent, skinning, 1, e);
    *stride = static_cast<plat::UINT>(e[n - 2].Offset + 16);  // the coordinate set is the last element
    // The cached buffer is returned only after the stride is stored, since the caller needs the
    // stride on each call and not just on the first.
    if (vbs_[key]) return vbs_[key];
    std::vector<uint8_t> data(corners_.size() * *stride);
    for (size_t v = 0; v < corners_.size(); ++v) {
      const Corner& c = corners_[v];
      uint8_t* at = &data[v * *stride];
      // The declaration drives the copying: each element up to the end marker says where its field
      // goes. A change of the layout in BuildModelDeclaration is thus followed here without
      // keeping a second vertex structure in step.
      for (int i = 0; i + 1 < n; ++i) {
        uint8_t* field = at + e[i].Offset;
        auto floats = [&](std::initializer_list<float> values) {
          std::memcpy(field, values.begin(), values.size() * 4);
        };
        switch (e[i].Usage) {
          case plat::D3DDECLUSAGE_POSITION: floats({c.p[0], c.p[1], c.p[2]}); break;
          case plat::D3DDECLUSAGE_NORMAL: floats({c.n[0], c.n[1], c.n[2]}); break;
          case plat::D3DDECLUSAGE_TANGENT: floats({c.tangent[0], c.tangent[1], c.tangent[2]}); break;
          case plat::D3DDECLUSAGE_BINORMAL: floats({c.binormal[0], c.binormal[1], c.binormal[2]}); break;
          // Only the first weight of the first weight element is 1. The second skinning kind has
          // another weight element, which stays 0, so the weights add up to 1 and the skinned cube
          // lies where the unskinned one does.
          case plat::D3DDECLUSAGE_BLENDWEIGHT: floats({e[i].UsageIndex == 0 ? 1.0f : 0.0f, 0, 0, 0}); break;
          case plat::D3DDECLUSAGE_BLENDINDICES: std::memset(field, 0, 4); break;
          case plat::D3DDECLUSAGE_COLOR: {
            uint32_t color = e[i].UsageIndex == 0 ? 0xFFFFFFFFu : 0xFF000000u;
            std::memcpy(field, &color, 4);
            break;
          }
          // Whatever is left is taken to be a coordinate set. A new usage in the declaration would
          // land here and get 16 bytes written, so it needs a case of its own.
          default: floats({c.u, c.v, 0, 1}); break;
        }
      }
    }
    EXPECT_EQ(device_->CreateVertexBuffer(static_cast<plat::UINT>(data.size()), 0, 0, plat::D3DPOOL_MANAGED, &vbs_[key],
                                          nullptr),
              plat::D3D_OK);
    void* p = nullptr;
    vbs_[key]->Lock(0, 0, &p, 0);
    std::memcpy(p, data.data(), data.size());
    vbs_[key]->Unlock();
    return vbs_[key];
  }

  // The buffers belong to the device and have to be released before the base class tears it down.
  // Slots for layouts that the test did not draw are still null.
  void TearDown() override {
    for (auto* vb : vbs_) {
      if (vb) vb->Release();
    }
    if (ib_) ib_->Release();
    StateCacheTest::TearDown();
  }

  // Fills the fields of every light type at once, as Direct3D ignores those that a type does not
  // use: a directional light has no position or range, and only a spot has a cone.
  void Light(int slot, plat::D3DLIGHTTYPE type) {
    plat::D3DLIGHT9 l{};
    l.Type = type;
    l.Diffuse = {0.8f, 0.7f, 0.6f, 1.0f};
    l.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
    l.Ambient = {0.2f, 0.2f, 0.3f, 1.0f};
    l.Position = {-2.0f, 2.0f, -4.0f};
    // The direction (1, -1, 2) is the way from the position (-2, 2, -4) to the origin, so a spot
    // is aimed at the middle of the cube.
    Vector3 d = MakeUnitVector(1.0f, -1.0f, 2.0f);
    l.Direction = {d.x, d.y, d.z};
    l.Range = 50.0f;
    // The distance from the light to the origin is the root of 24, about 4.9. The attenuation
    // there is 0.5 + 0.49 + 0.24 = 1.23, which leaves some 81 percent of the light: neither full
    // brightness nor black.
    l.Attenuation0 = 0.5f;
    l.Attenuation1 = 0.1f;
    l.Attenuation2 = 0.01f;
    l.Falloff = 1.0f;
    l.Theta = 0.3f;
    l.Phi = 0.9f;
    SetLightCached(slot, l);
    SetLightEnableCached(slot, 1);
  }

  void Fog(int mode) {
    SetFogColorCached(0xFF4060A0u);
    SetFogModeCached(mode);
    // The cube's corners lie within 1.73 of the origin and the eye is 5 away, so view depths stay
    // between 3.27 and 6.73. Linear fog from 3 to 7 is therefore partial all over the cube. The
    // density serves the two exponential modes.
    SetFogStartEnd(3.0f, 7.0f);
    SetFogDensity(0.2f);
    SetFogEnableCached(mode != 0);
  }

  // The cube drawn with the fixed-function pipeline (shaders false) or with
  // the pack's entries; the back buffer read back.
  std::vector<uint32_t> DrawCube(bool shaders, int vertexIndex = -1, int pixelIndex = -1, int declaration = 0) {
    // Differences and the pair test recognise uncovered pixels by this colour, so it must be the
    // same in the three places.
    ClearBackBuffer(0xFF102030u);
    // Depth is set back to the far end for each picture. With the less-or-equal test, depths left
    // by an earlier cube could hide pixels of this one.
    device_->Clear(0, nullptr, plat::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    BeginSceneIfNeeded();
    if (shaders) {
      // A negative index means the entry that the current lights, material and fog call for, as
      // the engine keeps it in d3dSettings. The state must therefore be set before DrawCube is
      // called.
      EXPECT_EQ(
          BindPackVertexShader(vertexIndex < 0 ? DeviceCore().d3dSettings.LightingVertexShaderIndex + 1 : vertexIndex),
          1);
      EXPECT_EQ(
          BindPackPixelShader(pixelIndex < 0 ? DeviceCore().d3dSettings.LightingPixelShaderIndex + 1 : pixelIndex), 1);
    } else {
      device_->SetVertexShader(nullptr);
      device_->SetPixelShader(nullptr);
      // The shaders were taken off on the device directly, past the cache. Without clearing the
      // cached pointers, a later bind of the entry last used would be taken for redundant, and the
      // cube would be drawn without it.
      StateCache().VertexShader = nullptr;
      StateCache().PixelShader = nullptr;
    }
    // The high digit of the declaration is the tangent flag and the low one the skinning kind, so
    // 0x10 is a normal-mapped cube without skinning and 0x12 one with the second skinning kind.
    int tangent = declaration >> 4, skinning = declaration & 0xF;
    BindVertexDeclaration(tangent, skinning, 1);
    plat::UINT stride = 0;
    plat::IDirect3DVertexBuffer9* buffer = Buffer(tangent, skinning, &stride);
    device_->SetStreamSource(0, buffer, 0, stride);
    device_->SetIndices(ib_);
    EXPECT_EQ(device_->DrawIndexedPrimitive(plat::D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12), plat::D3D_OK);
    return ReadBack();
  }

  // Pixels of the two pictures that differ by more than the tolerance in
  // some channel, and the pixels the cube covers.
  static std::pair<int, int> Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                         int tolerance) {
    // Coverage is counted in the first picture alone, so callers pass the reference there. The
    // second picture must have at least as many pixels.
    int differ = 0, covered = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      if ((a[i] & 0xFFFFFF) != 0x102030) ++covered;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(Channel(a[i], c) - Channel(b[i], c)) > tolerance) {
          ++differ;
          // One channel out of tolerance is enough. Leaving the loop keeps a pixel from being
          // counted up to three times.
          break;
        }
      }
    }
    return {differ, covered};
  }

  std::vector<Corner> corners_;
  plat::IDirect3DVertexBuffer9* vbs_[6] = {};
  plat::IDirect3DIndexBuffer9* ib_ = nullptr;
  plat::IDirect3DTexture9* texture_ = nullptr;
};

// The programs compute what the fixed-function pipeline computes: each light
// type, and each fog mode.
TEST_F(ShaderDrawTest, ALitTexturedCubeMatchesTheFixedFunctionPipeline) {
  struct Case {
    const char* name;
    plat::D3DLIGHTTYPE type;
    int fog;
  };
  const Case cases[] = {
      {"directional", plat::D3DLIGHT_DIRECTIONAL, 0},
      {"point", plat::D3DLIGHT_POINT, 0},
      {"spot", plat::D3DLIGHT_SPOT, 0},
      {"exp fog", plat::D3DLIGHT_DIRECTIONAL, 1},
      {"exp2 fog", plat::D3DLIGHT_POINT, 2},
      {"linear fog", plat::D3DLIGHT_SPOT, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Light(0, c.type);
    // A second light in slot 2, with slot 1 left off, makes the programs add up several lights and
    // cope with a gap between the enabled slots.
    Light(2, plat::D3DLIGHT_DIRECTIONAL);
    Fog(c.fog);
    auto fixed = DrawCube(false);
    auto shaded = DrawCube(true);
    auto [differ, covered] = Differences(fixed, shaded, 3);
    // Two empty pictures would agree perfectly, so the cube must first be seen to cover enough.
    // Then fewer than 1 in 200 covered pixels may differ by more than 3 steps, for example fewer
    // than 150 of 30000, which leaves room for edges and rounding.
    EXPECT_GT(covered, 20000);
    EXPECT_LT(differ, covered / 200) << differ << " of " << covered << " pixels differ";
  }
}

// A sample of entry pairs over every light type, fog mode, skinning kind and
// normal map, sphere maps and toon kinds: each links and draws the cube.
// Each pair links programs of its own, the dear part under a software
// rasteriser: sixteen pairs hold every light type with every fog mode, and
// every two of the four kinds together, instead of all 96 combinations.
TEST_F(ShaderDrawTest, EntryPairsOfEveryKindDraw) {
  plat::IDirect3DTexture9* flatNormals = SolidTexture(0xFF8080FFu);
  // The largest x is 7 and 7 * 0x20 = 0xE0, so no channel carries into the next and the ramp stays
  // grey.
  plat::IDirect3DTexture9* gradient = MakeTexture(8, 8, [](int x, int) { return 0xFF000000u | x * 0x202020u; });
  for (int stage = 1; stage < 5; ++stage)
    device_->SetTexture(static_cast<plat::DWORD>(stage), stage == 1 ? flatNormals : gradient);
  device_->SetTexture(5, DeviceCore().d3d.BrightMaxVolumeTexture);
  int drawn = 0;
  for (int type = 0; type <= 3; ++type) {
    for (int fog = 0; fog <= 3; ++fog) {
      // Derived from type and fog so that the sixteen rounds spread over the other kinds. Type 1
      // with fog 2 gives skinning (1 + 4) % 3 = 2, normal map 3 % 2 = 1 and extra (1 + 2 + 2) % 4
      // = 1, traced as 1221.
      const int skin = (type + 2 * fog) % 3, normalMap = (type + fog) % 2;
      SCOPED_TRACE(type * 1000 + fog * 100 + skin * 10 + normalMap);
      // Slot 0 still holds the light of the round before. Switching it off first makes type 0 a
      // real case without a light.
      SetLightEnableCached(0, 0);
      if (type) Light(0, static_cast<plat::D3DLIGHTTYPE>(type));
      Fog(fog);
      // The offsets are added to the index for the current state: 0x2000 for each skinning kind
      // and 0x800 for the normal map. The pixel entry has a normal-map step of its own, 0xD8, and
      // both must be chosen together, or the two stages would not fit each other.
      int vertex = DeviceCore().d3dSettings.LightingVertexShaderIndex + 1 + 0x2000 * skin + 0x800 * normalMap;
      int pixel = DeviceCore().d3dSettings.LightingPixelShaderIndex + 1 + 0xD8 * normalMap;
      // Sphere maps and the toon kinds, each with and without a normal map.
      int extra = (type + fog + skin) % 4;
      pixel += extra == 1 ? 0x360 : extra == 2 ? 0x3600 + 0x1B00 : extra == 3 ? 0x6C00 : 0;
      // The skinned cube: every vertex weighs 1 on palette slot 0, the
      // world matrix's registers.
      auto picture = DrawCube(true, vertex, pixel, normalMap << 4 | skin);
      // The middle of the 640 by 480 picture, where the cube sits whatever its fog or light. Any
      // colour other than the background shows that the pair linked and drew.
      uint32_t centre = picture[240 * 640 + 320] & 0xFFFFFF;
      EXPECT_NE(centre, 0x102030u);
      drawn += centre != 0x102030u;
    }
  }
  EXPECT_EQ(drawn, 4 * 4);
  // The outline entries: the hull pushed out along the normals.
  EXPECT_EQ(BindPackVertexShader((0 + 0x60) * 0x200), 1);
  // (3 + 0x60) * 0x200 is 0xC600, and 0x4000 for the second skinning kind makes 0x10600, still
  // below the empty entries from 0x12000 on.
  EXPECT_EQ(BindPackVertexShader((3 + 0x60) * 0x200 + 0x4000), 1);
}

// A normal map of flat normals under a directional light lights each face as
// the vertex normals do (without specular, which per-pixel lighting places
// otherwise than the vertices' interpolation).
TEST_F(ShaderDrawTest, AFlatNormalMapLightsLikeTheVertexNormals) {
  device_->SetTexture(1, SolidTexture(0xFF8080FFu));
  Light(0, plat::D3DLIGHT_DIRECTIONAL);
  Fog(0);
  SetSpecularCached(0);
  auto fixed = DrawCube(false);
  // 0x800 and 0xD8 choose the normal-map entries, and declaration 0x10 supplies the tangents they
  // read. No 1 is added to the indices, unlike DrawCube's defaults, as specular is off here.
  auto mapped = DrawCube(true, DeviceCore().d3dSettings.LightingVertexShaderIndex + 0x800,
                         DeviceCore().d3dSettings.LightingPixelShaderIndex + 0xD8, 0x10);
  auto [differ, covered] = Differences(fixed, mapped, 3);
  EXPECT_GT(covered, 20000);
  EXPECT_LT(differ, covered / 200) << differ << " of " << covered;
}

TEST_F(StateCacheTest, TheRgbaMixPackSwizzlesTheSourceChannels) {
  const ShaderPackState& s = DeviceCore().shaderPacks;
  // The entry is a four-digit number in base 4, with the source of red first and that of alpha
  // last; 0 to 3 stand for red, green, blue and alpha. The digits 2, 1, 0, 3 give 128 + 16 + 0 + 3
  // = 147.
  int entry = ((2 * 4 + 1) * 4 + 0) * 4 + 3;  // red from blue, green, blue from red, alpha
  int shader = CreateShader(0, s.RgbaMixCode[entry], s.RgbaMixSize[entry], 0, 0, 0);
  ASSERT_GT(shader, 0);
  plat::IDirect3DTexture9* texture = SolidTexture(0xFF0A141Eu);  // R 10, G 20, B 30
  ClearBackBuffer(0xFF000000u);
  BeginSceneIfNeeded();
  // The shader is bound after the draw state is prepared, and both calls carry kDrawKeepShaders.
  // Without the flag, the sprite could be drawn with the engine's own choice of shaders in place
  // of this one.
  PrepareDraw(nullptr, texture, kDrawKeepShaders);
  ASSERT_EQ(BindUserPixelShader(shader), 0);
  DrawSprite(0, 0, 4, 4, texture, kDrawKeepShaders);
  // Index 5 in a picture 4 wide is the pixel (1, 1), inside the sprite and off its edges. Channel
  // counts from blue, so channel 2 is red, which must now hold the 30 that was blue.
  uint32_t p = ReadBack(4, 4)[5];
  EXPECT_EQ(Channel(p, 2), 30);
  EXPECT_EQ(Channel(p, 1), 20);
  EXPECT_EQ(Channel(p, 0), 10);
}

// ---------------------------------------------------------------- shader handles

std::vector<plat::DWORD> GlslPixel(int constants) {
  // The first entries of this list go into the code's constant table, so the argument may be 0, 1
  // or 2; with 0 the code has no table to read.
  const plat::ShaderConstantDesc descs[2] = {{"a", plat::D3DXRS_FLOAT4, 0, 1}, {"b", plat::D3DXRS_FLOAT4, 1, 1}};
  return plat::MakeShaderCode(true, 2, 0, "void zt_main() { zt_Color[0] = vec4(1.0); }", descs,
                              static_cast<size_t>(constants));
}

TEST_F(StateCacheTest, ShaderHandlesKeepTheirCodeAndConstantTable) {
  auto code = GlslPixel(2);
  int h = CreateShader(0, code.data(), static_cast<int>(code.size() * 4), 0, 0, 0);
  ASSERT_GT(h, 0);
  auto* r = HandleRecord<ShaderRecord>(&DeviceCore().shaderHandles, h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ConstantCount, 2u);
  // The first constant's description starts 40 bytes in: 4 for the version token, 4 for the
  // comment token, 4 for the table's tag and 28 for the table's header. It points into the
  // record's own copy, so it lives as long as the handle.
  EXPECT_EQ(r->FirstConstantInfo, r->Code + 40);
  EXPECT_EQ(std::memcmp(r->Code, code.data(), code.size() * 4), 0);

  // Without a constant table: no constants read.
  auto bare = GlslPixel(0);
  int b = CreateShader(0, bare.data(), static_cast<int>(bare.size() * 4), 0, 0, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(HandleRecord<ShaderRecord>(&DeviceCore().shaderHandles, b)->ConstantCount, 0u);
  EXPECT_EQ(HandleRecord<ShaderRecord>(&DeviceCore().shaderHandles, b)->FirstConstantInfo, nullptr);

  // Code whose end lies beyond the size given is refused, not read past.
  EXPECT_EQ(CreateShader(0, code.data(), static_cast<int>(code.size() * 4) - 4, 0, 0, 0), -1);
  EXPECT_EQ(CreateShader(0, code.data(), 6, 0, 0, 0), -1);
  EXPECT_NE(Log().find("頂点シェーダーの作成に失敗しました"), std::string::npos);
  // Unaligned code is copied before the device reads it.
  std::vector<uint8_t> shifted(code.size() * 4 + 1);
  std::memcpy(shifted.data() + 1, code.data(), code.size() * 4);
  EXPECT_GT(CreateShader(0, shifted.data() + 1, static_cast<int>(code.size() * 4), 0, 0, 0), 0);
  // The engine frees code handed to it.
  auto* owned = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(code.size() * 4)));
  std::memcpy(owned, code.data(), code.size() * 4);
  EXPECT_GT(CreateShader(0, owned, static_cast<int>(code.size() * 4), 1, 0, 0), 0);

  EXPECT_EQ(LoadArchivePixelShader(0, "NoSuchShader.pso"), -1);
  EXPECT_EQ(LoadArchivePixelShader(0, kRgbaMixPackFile), -1);  // not shader code
}

TEST_F(StateCacheTest, UserShaderSelectionChecksKindsAndForgetsDeletedHandles) {
  auto pixel = GlslPixel(0);
  auto vertex = plat::MakeShaderCode(false, 2, 0, "void zt_main() { zt_Position = zt_in_Position; }");
  int ps = CreateShader(0, pixel.data(), static_cast<int>(pixel.size() * 4), 0, 0, 0);
  int vs = CreateShader(1, vertex.data(), static_cast<int>(vertex.size() * 4), 0, 0, 0);
  ASSERT_GT(ps, 0);
  ASSERT_GT(vs, 0);
  // A handle of the other stage is an error and leaves -1, while a negative number is no error: it
  // clears the selection and returns 0, after which 0 is read back.
  EXPECT_EQ(SelectUserVertexShader(ps), -1);
  EXPECT_EQ(SelectUserVertexShader(vs), 0);
  EXPECT_EQ(GetUserVertexShader(), vs);
  EXPECT_EQ(SelectUserVertexShader(-5), 0);
  EXPECT_EQ(GetUserVertexShader(), 0);
  EXPECT_EQ(SelectUserPixelShader(ps), 0);
  EXPECT_EQ(BindUserPixelShader(vs), -1);
  plat::knobs::SetCallRecording(true);
  EXPECT_EQ(BindUserPixelShader(ps), 0);
  EXPECT_EQ(BindUserPixelShader(ps), 0);
  // Two binds of the same shader reach the device once, the second being met by the cache. The
  // refused bind came before recording began.
  EXPECT_EQ(plat::knobs::RecordedCallCount("SetPixelShader"), 1u);
  EXPECT_EQ(BindUserVertexShader(ps), -1);
  EXPECT_EQ(BindUserVertexShader(vs), 0);
  EXPECT_EQ(BindUserVertexShader(vs), 0);
  EXPECT_EQ(plat::knobs::RecordedCallCount("SetVertexShader"), 1u);
  plat::knobs::SetCallRecording(false);
  // Deleting the selected shader must clear the selection too. A stale handle left there could be
  // used by the next draw.
  DeleteHandle(&DeviceCore().shaderHandles, ps);
  EXPECT_EQ(GetUserPixelShader(), 0);

  // Texture slots: 0..15, a live graph or -1.
  GraphDrawInfo info{};
  info.ready = 1;
  int graph = fakes_.Add(info);
  EXPECT_EQ(SetShaderTextureSlot(16, graph), -1);
  EXPECT_EQ(SetShaderTextureSlot(-1, graph), -1);
  EXPECT_EQ(SetShaderTextureSlot(3, 0x4000123), -1);
  EXPECT_EQ(SetShaderTextureSlot(1, graph), 0);
  EXPECT_EQ(GetShaderTextureSlot(1), graph);

  // The snapshot of a filter pass: saved with sets 0 and 1 enabled, restored
  // without touching the sets.
  UserShaderSnapshot snapshot{};
  // The snapshot is taken with a vertex shader selected and a graph in slot 1. Both are then
  // changed, so that the restore has something to put back.
  SelectUserVertexShader(vs);
  SaveUserShaderState(&snapshot, 2);
  // The argument 2 is a set count and not a mask: sets 0 and 1 are bits 0 and 1, which makes 3.
  EXPECT_EQ(DeviceCore().shaderConstants.SetMask, 3);
  SelectUserVertexShader(0);
  SetShaderTextureSlot(1, -1);
  RestoreUserShaderState(&snapshot);
  EXPECT_EQ(GetUserVertexShader(), vs);
  EXPECT_EQ(GetShaderTextureSlot(1), graph);
  EXPECT_EQ(DeviceCore().shaderConstants.SetMask, 3);
  // As the restore leaves both sets enabled, set 0 alone is selected again by hand. Whoever saves
  // the state for a pass has to do the same afterwards.
  SelectShaderConstantSets(&DeviceCore().shaderConstants, 1);
}

// Graphics end forgets the selection with the handles it named: the next
// run starts with no user shader and no graph bound to any sampler stage.
TEST_F(StateCacheTest, AnEngineRestartStartsWithNoUserShaderSelection) {
  auto pixel = GlslPixel(0);
  auto vertex = plat::MakeShaderCode(false, 2, 0, "void zt_main() { zt_Position = zt_in_Position; }");
  int ps = CreateShader(0, pixel.data(), static_cast<int>(pixel.size() * 4), 0, 0, 0);
  int vs = CreateShader(1, vertex.data(), static_cast<int>(vertex.size() * 4), 0, 0, 0);
  ASSERT_EQ(SelectUserPixelShader(ps), 0);
  ASSERT_EQ(SelectUserVertexShader(vs), 0);
  GraphDrawInfo info{};
  info.ready = 1;
  const int graph = fakes_.Add(info);
  for (int slot : {0, 1, 7, kShaderTextureSlots - 1}) ASSERT_EQ(SetShaderTextureSlot(slot, graph), 0);

  EndEngine();
  ASSERT_EQ(StartWindowed(640, 480, 32), 0);
  // The fake graphs are installed again for the new run before the slots are read.
  fakes_.Install();
  EXPECT_EQ(GetUserVertexShader(), 0);
  EXPECT_EQ(GetUserPixelShader(), 0);
  for (int slot = 0; slot < kShaderTextureSlots; ++slot) EXPECT_EQ(GetShaderTextureSlot(slot), 0) << slot;
}

// Kept outside the test body so that the code is still there whenever the job reads it, even after
// the call that queued it has returned.
std::vector<plat::DWORD> g_asyncCode;

TEST_F(StateCacheTest, AnAsynchronousShaderIsPendingUntilItsJobRan) {
  g_asyncCode = GlslPixel(1);
  int h = CreateShader(0, g_asyncCode.data(), static_cast<int>(g_asyncCode.size() * 4), 0, 1, 0);
  ASSERT_GT(h, 0);
  // The job needs the main thread for the device: nothing is made yet.
  EXPECT_EQ(SelectUserPixelShader(h), -1);
  // The wait pumps window messages between checks, which gives the main thread its chance to run
  // the device part of the job. A plain sleep here would wait for work that this very thread has
  // to do.
  ASSERT_TRUE(WaitUntil([] { return GetAsyncLoadJobCount() == 0; }, [] { ProcessWindowMessages(); }));
  EXPECT_EQ(SelectUserPixelShader(h), 0);
  // The count of device calls made from a wrong thread has not moved, so the shader was created on
  // the main thread although its loading was asynchronous.
  EXPECT_EQ(plat::knobs::WrongThreadCalls(), wrongThreadCallsBefore_);
}

TEST_F(StateCacheTest, ShaderHandlesAndPackEntriesComeBackAfterAReset) {
  auto code = GlslPixel(0);
  int h = CreateShader(0, code.data(), static_cast<int>(code.size() * 4), 0, 0, 0);
  ASSERT_GT(h, 0);
  ASSERT_EQ(BindPackVertexShader(4096 * 6 + 5), 1);
  ResetGraphics(-1, -1, -1, -1, 0);
  ASSERT_NE(DeviceCore().d3d.Device, nullptr);
  EXPECT_EQ(StateCache().ProgrammableShadersInUse, 1);
  // The record is looked up after the reset, by the same handle number. A caller may keep its
  // handle across a reset, but not the shader pointer behind it.
  auto* r = HandleRecord<ShaderRecord>(&DeviceCore().shaderHandles, h);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->D3DShader, nullptr);
  plat::IDirect3DDevice9* owner = nullptr;
  // GetDevice adds a reference to the device it returns, hence the release below. The owner must
  // be the present device, as a shader of an earlier one could not be used with it.
  static_cast<plat::IDirect3DPixelShader9*>(r->D3DShader)->GetDevice(&owner);
  EXPECT_EQ(owner, DeviceCore().d3d.Device);
  if (owner) owner->Release();
  EXPECT_EQ(DeviceCore().shaderPacks.VertexObjects[4096 * 6 + 5], nullptr);  // made again on use
  EXPECT_EQ(BindPackVertexShader(4096 * 6 + 5), 1);
}

// ---------------------------------------------------------------- programmable-pipeline resources

TEST(MaxBrightness, TheHueAtFullBrightness) {
  struct Case {
    int r, g, b, want[3];
  };
  const Case cases[] = {
      {100, 100, 200, {128, 128, 255}}, {0, 0, 0, {255, 255, 255}},       {50, 100, 200, {64, 128, 255}},
      {16, 0, 0, {255, 0, 0}},          {90, 90, 90, {255, 255, 255}},    {300, 0, 0, {255, 0, 0}},
      {200, 50, 100, {255, 64, 128}},   {100, 200, 200, {128, 255, 255}},
  };
  for (const Case& c : cases) {
    uint8_t out[3];
    // Each channel is scaled so that the largest becomes 255. For (50, 100, 200) that gives 63.75,
    // 127.5 and 255, rounded to 64, 128 and 255. Black has no hue and becomes white, and an input
    // above 255 still ends at 255.
    MaxBrightnessColor(c.r, c.g, c.b, &out[0], &out[1], &out[2]);
    EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{c.want[0], c.want[1], c.want[2]}))
        << c.r << ", " << c.g << ", " << c.b;
  }
  std::vector<uint8_t> volume(128 * 128 * 128 * 4);
  // The two pitches are in bytes: 128 texels of 4 bytes to a row, and 128 rows to a slice. The
  // texel function below computes its offsets from the same sizes.
  FillBrightMaxVolume(volume.data(), 128 * 4, 128 * 128 * 4);
  auto texel = [&](int x, int y, int z) {
    const uint8_t* t = &volume[((z * 128 + y) * 128 + x) * 4];
    return std::vector<int>{t[2], t[1], t[0], t[3]};  // R, G, B, A
  };
  // Very dark texels count as black and turn white. Scaling (3, 2, 7) by its largest channel would
  // have given about (109, 73, 255). At (8, 0, 0) the hue is already kept.
  EXPECT_EQ(texel(3, 2, 7), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(texel(8, 0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(texel(25, 50, 100), (std::vector<int>{64, 128, 255, 255}));
}

TEST(VertexDeclarations, ModelLayoutsFollowTheSkinningAndTangentTables) {
  struct Case {
    int tangent, skinning, texcoords;
    std::vector<std::pair<int, int>> offsetAndUsage;  // the elements before the end marker
  };
  using U = plat::D3DDECLUSAGE;
  // Offsets follow from the sizes: 12 bytes for each vector, 4 for a colour or a set of bone
  // indices, 16 for weights or coordinates. In the second case the coordinates start at 12 + 2 * 4
  // + 2 * 16 + 3 * 12 + 2 * 4 = 96.
  const Case cases[] = {
      {0,
       0,
       1,
       {{0, U::D3DDECLUSAGE_POSITION},
        {12, U::D3DDECLUSAGE_NORMAL},
        {24, U::D3DDECLUSAGE_COLOR},
        {28, U::D3DDECLUSAGE_COLOR},
        {32, U::D3DDECLUSAGE_TEXCOORD}}},
      {1,
       2,
       2,
       {{0, U::D3DDECLUSAGE_POSITION},
        {12, U::D3DDECLUSAGE_BLENDINDICES},
        {16, U::D3DDECLUSAGE_BLENDINDICES},
        {20, U::D3DDECLUSAGE_BLENDWEIGHT},
        {36, U::D3DDECLUSAGE_BLENDWEIGHT},
        {52, U::D3DDECLUSAGE_TANGENT},
        {64, U::D3DDECLUSAGE_BINORMAL},
        {76, U::D3DDECLUSAGE_NORMAL},
        {88, U::D3DDECLUSAGE_COLOR},
        {92, U::D3DDECLUSAGE_COLOR},
        {96, U::D3DDECLUSAGE_TEXCOORD},
        {112, U::D3DDECLUSAGE_TEXCOORD}}},
      {1,
       1,
       0,
       {{0, U::D3DDECLUSAGE_POSITION},
        {12, U::D3DDECLUSAGE_BLENDINDICES},
        {16, U::D3DDECLUSAGE_BLENDWEIGHT},
        {32, U::D3DDECLUSAGE_TANGENT},
        {44, U::D3DDECLUSAGE_BINORMAL},
        {56, U::D3DDECLUSAGE_NORMAL},
        {68, U::D3DDECLUSAGE_COLOR},
        {72, U::D3DDECLUSAGE_COLOR}}},
  };
  for (const Case& c : cases) {
    plat::D3DVERTEXELEMENT9 e[20];
    int n = BuildModelDeclaration(c.tangent, c.skinning, c.texcoords, e);
    // The count includes the end marker, hence the 1. It must hold before the loop runs, because
    // the loop indexes the expected list by the returned count.
    ASSERT_EQ(n, static_cast<int>(c.offsetAndUsage.size()) + 1);
    for (int i = 0; i + 1 < n; ++i) {
      EXPECT_EQ(e[i].Offset, c.offsetAndUsage[static_cast<size_t>(i)].first) << i;
      EXPECT_EQ(e[i].Usage, c.offsetAndUsage[static_cast<size_t>(i)].second) << i;
    }
    // Stream 0xFF is how Direct3D recognises the end of a declaration. Without it, the device
    // would read on past the last element.
    EXPECT_EQ(e[n - 1].Stream, 0xFF);
  }
}

}  // namespace
}  // namespace zt::test
