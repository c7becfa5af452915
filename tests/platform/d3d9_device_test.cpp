// The Direct3D stand-in: the module and the adapter, device creation and its
// knobs, reference counting and the leak check, loss and reset, render-target
// binding and Clear.
#include <cstring>
#include <functional>
#include <thread>

#include "platform/com/com.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/knobs.h"
#include "platform/window/knobs.h"
#include "tests/platform/d3d9_fixture.h"

// GLX through libepoxy, declared here: its header's X11 macros clash with
// the test framework's names.
extern "C" {
// libepoxy exports its entry points as variables that hold function pointers, hence the pointer
// declarations. The X11 types are replaced by plain ones of the same size: void* for the display
// and the context, unsigned long for the drawable.
extern void* (*epoxy_glXGetCurrentContext)();
extern void* (*epoxy_glXGetCurrentDisplay)();
extern int (*epoxy_glXMakeCurrent)(void* display, unsigned long drawable, void* context);
}

namespace d3dtest {
namespace {

using CreateFn = IDirect3D9* (*)(UINT);

// Follows a caller that looks for the newer entry point first and falls back to the plain one. The
// knob makes the newer one appear in the module while it is loaded, and go away again.
TEST(D3D9Module, LoadsByNameWithThePlainEntryPointOnly) {
  HMODULE module = LoadLibraryA("d3d9.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "Direct3DCreate9"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "Direct3DCreate9Ex"), nullptr);

  knobs::OfferFailingDirect3DCreate9Ex(true);
  auto ex = reinterpret_cast<HRESULT (*)(UINT, void**)>(GetProcAddress(module, "Direct3DCreate9Ex"));
  ASSERT_NE(ex, nullptr);
  // A non-null start value shows that the failing call clears the caller's pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(ex(D3D_SDK_VERSION, &object), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  knobs::OfferFailingDirect3DCreate9Ex(false);
  EXPECT_EQ(GetProcAddress(module, "Direct3DCreate9Ex"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));

  knobs::SetModuleAvailable("d3d9.dll", false);
  EXPECT_EQ(LoadLibraryA("d3d9.dll"), nullptr);
  // Module availability is state of the whole process, so the module is offered again for the
  // tests after this one.
  knobs::SetModuleAvailable("d3d9.dll", true);
}

// A version other than D3D_SDK_VERSION gives a null interface, so there is nothing to release.
TEST(D3D9Module, RefusesAnotherSdkVersion) { EXPECT_EQ(Direct3DCreate9(31), nullptr); }

// Goes through the object's life in order: no COM yet, COM started, the object before and after
// Initialize, and then the knobs that make creation or Initialize fail.
TEST(DirectDraw, ComesFromTheComFactoryAndNeedsInitialize) {
  const GUID iid = IID_IDirectDraw7;
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, iid, &object), CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // S_FALSE still counts as an initialisation, so it is balanced by the CoUninitialize below. COM
  // stays up for the calls that follow and is ended by the one at the bottom of the test.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, iid, &object), S_OK);
  auto* dd = static_cast<IDirectDraw7*>(object);
  // The object exists at this point but has not been initialised, and its methods have to say so.
  EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DDERR_NOTINITIALIZED);
  EXPECT_EQ(dd->Initialize(nullptr), DD_OK);
  EXPECT_EQ(dd->Initialize(nullptr), DDERR_ALREADYINITIALIZED);
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  // Exclusive mode needs a window to belong to; with a null window the normal level alone is
  // accepted.
  EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL | DDSCL_EXCLUSIVE), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGINEVENT, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(dd->Release(), 0u);

  // The knobs: no object at all, or one whose Initialize fails.
  knobs::SetDirectDrawAvailable(false);
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, iid, &object)));
  EXPECT_EQ(object, nullptr);
  knobs::SetDirectDrawAvailable(true);
  knobs::SetDirectDrawInitializeFails(true);
  ASSERT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, iid, &object), S_OK);
  dd = static_cast<IDirectDraw7*>(object);
  EXPECT_TRUE(FAILED(dd->Initialize(nullptr)));
  // The object whose Initialize failed was still created and holds a reference, so it is released
  // like any other.
  dd->Release();
  knobs::SetDirectDrawInitializeFails(false);
  // A non-null outer object asks for aggregation, which the class does not offer.
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_DirectDraw7, reinterpret_cast<IUnknown*>(dd), CLSCTX_ALL, iid, &object)));
  CoUninitialize();
}

using D3D9Adapter = D3DTest;

TEST_F(D3D9Adapter, ReportsTheDesktopModeAndItsCaps) {
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  EXPECT_GT(mode.Width, 0u);
  EXPECT_GT(mode.RefreshRate, 0u);
  EXPECT_EQ(d3d_->GetAdapterCount(), 1u);
  EXPECT_GT(d3d_->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 0u);
  EXPECT_GT(d3d_->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
  // The 16-bit modes are listed under one layout at a time: X1R5G5B5 has none while R5G6B5 is
  // offered. SixteenBitDesktopGivesR5G6B5OrX1R5G5B5 covers the reverse.
  EXPECT_EQ(d3d_->GetAdapterModeCount(0, D3DFMT_X1R5G5B5), 0u);
  D3DDISPLAYMODE listed;
  EXPECT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, &listed), D3D_OK);
  // The index is past the end of the list. A caller that counts upwards until the call fails
  // relies on this answer.
  EXPECT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1000, &listed), D3DERR_INVALIDCALL);

  D3DCAPS9 caps;
  ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
  EXPECT_NE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP, 0u);
  EXPECT_NE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP, 0u);
  // With neither bit set, textures may have any width and height up to the maximum.
  // CapsFollowTheKnobs sets these bits through its knobs.
  EXPECT_EQ(caps.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY), 0u);
  EXPECT_GE(caps.MaxTextureWidth, 2048u);
  EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d_->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_GT(std::strlen(id.Driver), 0u);
  EXPECT_GT(std::strlen(id.Description), 0u);
  // The tests run on Mesa's software rasteriser, whose anisotropic sampling
  // stalls for seconds on some meshes: the device offers none there.
  if (std::strstr(id.Description, "llvmpipe")) {
    EXPECT_EQ(caps.MaxAnisotropy, 1u) << id.Description;
  }
  // The reference device type is refused outright, even for a mere query of its caps.
  EXPECT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);
}

// The interface already exists when the knobs are set, so the caps have to be put together at each
// query. The second query at the end, after one more change of the size rule, checks the same.
TEST_F(D3D9Adapter, CapsFollowTheKnobs) {
  knobs::SetShaderVersions(D3DVS_VERSION(2, 0), D3DPS_VERSION(1, 4));
  knobs::SetTextureSizeRule(knobs::TextureSizeRule::NonPow2Conditional);
  knobs::SetMaxTextureSize(1024, 512);
  knobs::SetBlendOpCap(false);
  knobs::SetTempRegisterCap(false);
  knobs::SetSquareTexturesOnly(true);
  knobs::SetSimultaneousRenderTargets(1);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  // The version tokens carry a marker in their upper 16 bits, which the mask takes off: 0xFFFE0200
  // leaves 0x200 for vertex shader 2.0, and 0xFFFF0104 leaves 0x104 for pixel shader 1.4.
  EXPECT_EQ(caps.VertexShaderVersion & 0xFFFF, 0x200u);
  EXPECT_EQ(caps.PixelShaderVersion & 0xFFFF, 0x104u);
  // Conditional support is expressed by two bits together: the power-of-two rule, and the
  // exception to it. A caller that tests the first bit alone would take the device for one without
  // the exception.
  EXPECT_EQ(caps.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL),
            D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
  EXPECT_NE(caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY, 0u);
  EXPECT_EQ(caps.MaxTextureWidth, 1024u);
  EXPECT_EQ(caps.MaxTextureHeight, 512u);
  EXPECT_EQ(caps.PrimitiveMiscCaps & (D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_TSSARGTEMP), 0u);
  EXPECT_EQ(caps.NumSimultaneousRTs, 1u);
  knobs::SetTextureSizeRule(knobs::TextureSizeRule::Pow2Only);
  ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL), D3DPTEXTURECAPS_POW2);
}

// The adapter's modes are the window family's: a 16-bit desktop, a mode the
// family lists that SDL does not know, a mode set by ChangeDisplaySettingsA.
class D3D9Modes : public D3DTest {
 protected:
  // The display state belongs to the process, not to the fixture, so it is put back here whether
  // the test passed or stopped half way. The base class runs last, after the mode is restored.
  void TearDown() override {
    knobs::WithholdR5G6B5Modes(false);
    ChangeDisplaySettingsA(nullptr, 0);
    knobs::SetDesktopMode(0, 0, 0);
    D3DTest::TearDown();
  }

  // Clears the back buffer red and presents it; the captured window picture
  // must show pure red whatever the back buffer's 16-bit layout.
  void ExpectRedPresented() {
    // Capture has to be on before Present, which is the call that takes the picture.
    knobs::SetPresentCapture(true);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    int w = 0, h = 0;
    std::vector<uint32_t> picture;
    ASSERT_TRUE(knobs::GetPresentCapture(&w, &h, &picture));
    knobs::SetPresentCapture(false);
    // Checked before the middle pixel is read, because an empty picture would make that index
    // invalid.
    ASSERT_EQ(picture.size(), static_cast<size_t>(w) * h);
    // Full red is 0xF800 in R5G6B5 and 0x7C00 in X1R5G5B5. Either must widen to 0xFF in the
    // picture; reading one layout as the other would give another colour.
    EXPECT_EQ(picture[picture.size() / 2], 0xFFFF0000u);
  }
};

// Runs the same steps for both layouts of a 16-bit desktop. The knob that withholds R5G6B5 is what
// makes the adapter fall back to X1R5G5B5.
TEST_F(D3D9Modes, SixteenBitDesktopGivesR5G6B5OrX1R5G5B5) {
  struct Case {
    bool withhold;
    D3DFORMAT format;
  };
  for (Case c : {Case{false, D3DFMT_R5G6B5}, Case{true, D3DFMT_X1R5G5B5}}) {
    SCOPED_TRACE(c.format);
    knobs::WithholdR5G6B5Modes(c.withhold);
    // An odd size like 1234 by 567 is unlikely to be the real desktop's, so a matching answer
    // shows that the mode came from the knob.
    knobs::SetDesktopMode(1234, 567, 16);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, c.format);
    EXPECT_EQ(mode.Width, 1234u);
    EXPECT_EQ(mode.Height, 567u);
    EXPECT_EQ(d3d_->GetAdapterModeCount(0, D3DFMT_R5G6B5) > 0, !c.withhold);
    EXPECT_EQ(d3d_->GetAdapterModeCount(0, D3DFMT_X1R5G5B5) > 0, c.withhold);
    EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, c.format, c.format, TRUE), D3D_OK);
    // A windowed device has to agree with the desktop's format, so the 32-bit one is refused while
    // the desktop has 16 bits.
    EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3DERR_NOTAVAILABLE);
    // A windowed device takes the desktop's format.
    D3DPRESENT_PARAMETERS pp = Parameters(64, 48, D3DFMT_UNKNOWN);
    ASSERT_EQ(MakeDevice(pp), D3D_OK);
    EXPECT_EQ(pp_.BackBufferFormat, c.format);
    ExpectRedPresented();
    EXPECT_EQ(device_->Release(), 0u);
    // The pointer is cleared because the next round makes a new device in the same member, and
    // because the fixture must not find one that is already gone.
    device_ = nullptr;
  }
}

TEST_F(D3D9Modes, FullScreenAtAModeOnlyTheWindowFamilyLists) {
  struct Case {
    bool withhold;
    D3DFORMAT format;
  };
  // The desktop stays at 32 bits throughout, so the 16-bit cases below really depend on the
  // full-screen mode and not on the desktop's format.
  knobs::SetDesktopMode(1234, 567, 32);
  for (Case c : {Case{false, D3DFMT_R5G6B5}, Case{true, D3DFMT_X1R5G5B5}, Case{false, D3DFMT_X8R8G8B8}}) {
    SCOPED_TRACE(c.format);
    knobs::WithholdR5G6B5Modes(c.withhold);
    EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, c.format, c.format, FALSE), D3D_OK);
    D3DPRESENT_PARAMETERS pp = Parameters(1234, 567, c.format);
    pp.Windowed = FALSE;
    ASSERT_EQ(MakeDevice(pp), D3D_OK);
    D3DDISPLAYMODE mode;
    // Asks the device, not the adapter: in full screen its display mode is the one it was created
    // with.
    ASSERT_EQ(device_->GetDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, c.format);
    ExpectRedPresented();
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
  }
  // A size no listed mode has is refused.
  D3DPRESENT_PARAMETERS pp = Parameters(1235, 567, D3DFMT_X8R8G8B8);
  // The width differs by one from the listed mode. Full screen demands an exact match and does not
  // go to the nearest size.
  pp.Windowed = FALSE;
  EXPECT_EQ(MakeDevice(pp), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Modes, DesktopFollowsChangeDisplaySettings) {
  DEVMODEA dm{};
  dm.dmSize = sizeof dm;
  // Starts from the current settings, so that width and height stay and just the depth changes.
  // The test needs no knowledge of the machine's real mode.
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
  dm.dmBitsPerPel = 16;
  dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
  ASSERT_EQ(ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
  EXPECT_EQ(mode.Width, dm.dmPelsWidth);
  // A null mode goes back to the default settings. The second query shows that the adapter reads
  // the mode afresh and does not keep the one it saw before.
  ChangeDisplaySettingsA(nullptr, 0);
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
}

// One question to CheckDeviceFormat and the answer expected. A usage of 0 asks whether the format
// can be sampled as it is; the other usages ask for it as a render target or a depth buffer.
struct FormatCheck {
  D3DFORMAT format;
  DWORD usage;
  D3DRESOURCETYPE type;
  HRESULT expected;
};

TEST_F(D3D9Adapter, ChecksFormatsItImplementsAndRefusesTheOthers) {
  const FormatCheck checks[] = {
      {D3DFMT_R5G6B5, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_X1R5G5B5, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A1R5G5B5, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A4R4G4B4, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_DXT1, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_DXT2, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_DXT3, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_DXT4, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_DXT5, 0, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_R5G6B5, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_X1R5G5B5, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A16B16G16R16, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A16B16G16R16F, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A32B32G32R32F, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_L8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_L16, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_R16F, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_R32F, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_G16R16, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_G16R16F, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_G32R32F, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A8L8, 0, D3DRTYPE_TEXTURE, D3D_OK},
      // Two-channel luminance does not render here; the probe moves on.
      {D3DFMT_A8L8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_DXT1, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_D16, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3D_OK},
      {D3DFMT_D24X8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3D_OK},
      {D3DFMT_D32, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3D_OK},
      {D3DFMT_D16, 0, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_X8R8G8B8, 0, D3DRTYPE_VOLUMETEXTURE, D3D_OK},
      {D3DFMT_DXT1, 0, D3DRTYPE_VOLUMETEXTURE, D3DERR_NOTAVAILABLE},
      // Not implemented: reported, not faked.
      {D3DFMT_P8, 0, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_A8, 0, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_R8G8B8, 0, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_V8U8, 0, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_YUY2, 0, D3DRTYPE_SURFACE, D3DERR_NOTAVAILABLE},
      {D3DFMT_D24FS8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DERR_NOTAVAILABLE},
      // Offered as a depth buffer, its stencil unused (the caps report none).
      {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3D_OK},
  };
  // The adapter format stays X8R8G8B8 for all rows, so format, usage and type alone decide the
  // answer. Failures are collected row by row and the message names the row.
  for (const FormatCheck& c : checks) {
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
        << "format " << c.format << " usage " << c.usage << " type " << c.type;
  }
  EXPECT_EQ(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16), D3D_OK);
  EXPECT_EQ(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8), D3D_OK);
  EXPECT_EQ(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24FS8),
            D3DERR_NOTAVAILABLE);
  // The value 99 is none of the expected answers, so a call that left the count untouched would be
  // noticed.
  DWORD levels = 99;
  EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONE, &levels),
            D3D_OK);
  EXPECT_EQ(levels, 1u);
  EXPECT_EQ(
      d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &levels),
      D3DERR_NOTAVAILABLE);
  // The multisampling knob grants 2 and 4 samples, and nothing else.
  knobs::OfferMultiSampling(true);
  struct SampleCheck {
    D3DFORMAT format;
    D3DMULTISAMPLE_TYPE type;
    HRESULT expected;
  };
  const SampleCheck samples[] = {
      {D3DFMT_X8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, D3D_OK},
      {D3DFMT_D16, D3DMULTISAMPLE_2_SAMPLES, D3D_OK},
      {D3DFMT_X8R8G8B8, D3DMULTISAMPLE_8_SAMPLES, D3DERR_NOTAVAILABLE},
      {D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONMASKABLE, D3DERR_NOTAVAILABLE},
      {D3DFMT_DXT1, D3DMULTISAMPLE_2_SAMPLES, D3DERR_NOTAVAILABLE},
  };
  for (const SampleCheck& c : samples) {
    // Set again for each row, since a refused type has to write 0 and would otherwise seem to do
    // so after an earlier row's value.
    levels = 99;
    EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, c.format, TRUE, c.type, &levels), c.expected)
        << "format " << c.format << " type " << c.type;
    EXPECT_EQ(levels, c.expected == D3D_OK ? 1u : 0u) << "format " << c.format << " type " << c.type;
  }
}

using D3D9Device = D3DTest;

// A width and height of zero and an unknown format ask Direct3D to choose: the size then comes
// from the window and the format from the desktop. The values chosen are written back into the
// parameters, where the caller reads them.
TEST_F(D3D9Device, CreatesOnTheWindowAndFillsInThePresentParameters) {
  D3DPRESENT_PARAMETERS pp = Parameters(0, 0, D3DFMT_UNKNOWN);
  ASSERT_EQ(MakeDevice(pp), D3D_OK);
  EXPECT_EQ(pp_.BackBufferWidth, 64u);
  EXPECT_EQ(pp_.BackBufferHeight, 48u);
  EXPECT_EQ(pp_.BackBufferFormat, D3DFMT_X8R8G8B8);
  IDirect3DSurface9* bb = nullptr;
  // One swap chain: the second is not there.
  EXPECT_EQ(device_->GetBackBuffer(1, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3DERR_INVALIDCALL);
  EXPECT_EQ(bb, nullptr);
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(bb->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 64u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Usage, D3DUSAGE_RENDERTARGET);
  // GetBackBuffer added a reference, which has to be given back before the device ends.
  bb->Release();
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  // A fresh back buffer is black.
  for (uint32_t p : ReadBackBuffer()) ASSERT_EQ(Rgb(p), 0u);
}

// Each call spoils one argument and leaves the others usable, so the result can be put down to
// that argument. The device pointer has to stay null throughout.
TEST_F(D3D9Device, RefusesWhatDirect3DRefuses) {
  IDirect3DDevice9* d = nullptr;
  D3DPRESENT_PARAMETERS pp = Parameters(64, 48);
  // No place for the device, no parameters, an adapter that is not there,
  // device types other than the hardware one.
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, &pp, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, nullptr, &d),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->CreateDevice(1, D3DDEVTYPE_HAL, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &d),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_REF, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &d),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &d),
            D3DERR_INVALIDCALL);
  // The behaviour flags must name one kind of vertex processing; 0 names none.
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), 0, &pp, &d), D3DERR_INVALIDCALL);
  pp.MultiSampleType = D3DMULTISAMPLE_2_SAMPLES;
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &d),
            D3DERR_INVALIDCALL);
  pp = Parameters(64, 48);
  pp.Windowed = FALSE;
  // The size is now 123 by 48. A window could have it, but in full screen it must be a listed
  // mode.
  pp.BackBufferWidth = 123;
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &d),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(d, nullptr);
  // An automatic depth buffer in a colour format, or in a format Direct3D
  // does not know.
  for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, static_cast<D3DFORMAT>(0x7777)}) {
    SCOPED_TRACE(format);
    // The parameters are built anew in each round, as creation may write to them.
    pp = Parameters(64, 48);
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = format;
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &d),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(d, nullptr);
  }
  // A window handle the window family does not know.
  pp = Parameters(64, 48);
  SetD3D9WindowResolver(nullptr);
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &d),
            D3DERR_INVALIDCALL);
  // The resolver is one pointer for the whole process. Left at null, it would make every later
  // device creation fail.
  SetD3D9WindowResolver(&ResolveTestWindow);
}

TEST_F(D3D9Device, GivesBackWhatItWasCreatedWith) {
  for (DWORD flags : {D3DCREATE_MIXED_VERTEXPROCESSING, D3DCREATE_SOFTWARE_VERTEXPROCESSING}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(MakeDevice(Parameters(32, 32), flags), D3D_OK);
    D3DDEVICE_CREATION_PARAMETERS made;
    // Filling the structure with a pattern shows any field the device does not write, as a zeroed
    // one could pass for a valid value.
    std::memset(&made, 0xA5, sizeof made);
    ASSERT_EQ(device_->GetCreationParameters(&made), D3D_OK);
    EXPECT_EQ(made.AdapterOrdinal, D3DADAPTER_DEFAULT);
    EXPECT_EQ(made.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(made.hFocusWindow, HandleOf(window_));
    EXPECT_EQ(made.BehaviorFlags, flags);
    EXPECT_EQ(device_->GetCreationParameters(nullptr), D3DERR_INVALIDCALL);
    // A windowed device shows the desktop's mode; it has one swap chain.
    D3DDISPLAYMODE mode{}, desktop{};
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop), D3D_OK);
    ASSERT_EQ(device_->GetDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, desktop.Width);
    EXPECT_EQ(mode.Height, desktop.Height);
    EXPECT_EQ(mode.Format, desktop.Format);
    // Index 0 is the one swap chain there is, so 1 is refused, just as for GetBackBuffer.
    EXPECT_EQ(device_->GetDisplayMode(1, &mode), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->GetDisplayMode(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
  }
}

TEST_F(D3D9Device, CreationFailsWhileTheKnobSaysSo) {
  // Only the hardware attempt fails: the engine's software retry succeeds.
  knobs::SetCreateDeviceFailure(D3DERR_NOTAVAILABLE, D3DCREATE_MIXED_VERTEXPROCESSING);
  EXPECT_EQ(MakeDevice(Parameters(32, 32), D3DCREATE_MIXED_VERTEXPROCESSING), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(device_, nullptr);
  EXPECT_EQ(MakeDevice(Parameters(32, 32), D3DCREATE_SOFTWARE_VERTEXPROCESSING), D3D_OK);
  device_->Release();
  device_ = nullptr;
  // The second argument picks the behaviour flags that the failure applies to. With all bits set
  // it also hits the software attempt that succeeded a moment ago.
  knobs::SetCreateDeviceFailure(D3DERR_OUTOFVIDEOMEMORY, 0xFFFFFFFFu);
  EXPECT_EQ(MakeDevice(Parameters(32, 32), D3DCREATE_SOFTWARE_VERTEXPROCESSING), D3DERR_OUTOFVIDEOMEMORY);
  // Turns the failure off again. The device made last stays in device_ for the fixture to end.
  knobs::SetCreateDeviceFailure(S_OK, 0);
  EXPECT_EQ(MakeDevice(Parameters(32, 32)), D3D_OK);
}

TEST_F(D3D9Device, CountsReferencesAsDirect3DDoes) {
  MakeDevice();
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // Asking for 0 levels gives the full chain: 16, 8, 4, 2 and 1, so five.
  EXPECT_EQ(texture->GetLevelCount(), 5u);
  EXPECT_EQ(texture->AddRef(), 2u);
  EXPECT_EQ(texture->Release(), 1u);
  // A surface shares its texture's count and keeps it alive.
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(2, &level), D3D_OK);
  // The count is 1 for the texture pointer and 1 for the surface, so this AddRef makes 3. After
  // the two releases the surface holds the last reference, and the calls through it below still
  // work.
  EXPECT_EQ(texture->AddRef(), 3u);
  EXPECT_EQ(texture->Release(), 2u);
  EXPECT_EQ(texture->Release(), 1u);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(level->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 4u);
  IDirect3DTexture9* container = nullptr;
  ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture9, reinterpret_cast<void**>(&container)), D3D_OK);
  EXPECT_EQ(container, texture);
  // GetContainer added a reference, making 2, so this release leaves the surface's own. The
  // release of the surface then ends both.
  EXPECT_EQ(container->Release(), 1u);
  EXPECT_EQ(level->Release(), 0u);

  // Objects hold the device: its count includes them.
  EXPECT_EQ(device_->AddRef(), 2u);
  // At this point the test holds the one reference left, as the texture and its surface are gone.
  EXPECT_EQ(device_->Release(), 1u);
  IDirect3DDevice9* owner = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  ASSERT_EQ(vb->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, device_);
  // Three references existed: the test's own, the vertex buffer's, and the one from GetDevice that
  // is given back here.
  EXPECT_EQ(owner->Release(), 2u);
  EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(D3D9Device, BoundObjectsLiveOnUntilUnbound) {
  MakeDevice();
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // Counted with the texture alive, so the two comparisons below tell an object kept by its
  // binding from one that is gone.
  size_t live = knobs::LiveObjectCount();
  ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
  // A binding is not part of the count the caller sees: Release answers 0 although the device
  // keeps the object. A caller cannot conclude from the 0 that the memory is free.
  EXPECT_EQ(texture->Release(), 0u);
  EXPECT_EQ(knobs::LiveObjectCount(), live);
  IDirect3DBaseTexture9* bound = nullptr;
  ASSERT_EQ(device_->GetTexture(0, &bound), D3D_OK);
  EXPECT_EQ(bound, texture);
  // GetTexture raised the count from 0 to 1, so the release returns it to 0 without ending the
  // still bound texture.
  EXPECT_EQ(bound->Release(), 0u);
  ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
  EXPECT_EQ(knobs::LiveObjectCount(), live - 1);
}

TEST_F(D3D9Device, ReleasingTheDeviceWithObjectsAliveIsReported) {
  MakeDevice();
  IDirect3DTexture9* texture = nullptr;
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
  ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
            D3D_OK);
  // Slot 1 is used, which leaves the back buffer in slot 0. The binding is what keeps the target
  // alive after its release below.
  ASSERT_EQ(device_->SetRenderTarget(1, target), D3D_OK);
  size_t reports = knobs::DeviceLeakReports();
  EXPECT_EQ(target->Release(), 0u);   // bound: the device's binding keeps it
  EXPECT_EQ(device_->Release(), 1u);  // the texture still holds the device
  device_ = nullptr;
  EXPECT_EQ(knobs::DeviceLeakReports(), reports + 1);
  // The bound target is missing from the report, because the device lets go of it by itself. What
  // counts as a leak is an object the program still holds.
  EXPECT_EQ(knobs::LastDeviceLeakReport(), "texture x1");
  // This release must come after the reports are read. The texture holds the last reference to the
  // device, so both end here.
  EXPECT_EQ(texture->Release(), 0u);  // the last object takes the device with it
}

// A device's end with OpenGL names of every kind to free: a program and its
// stages, samplers and a vertex array from a textured draw out of a vertex
// buffer into a render target of its own (a framebuffer), and a texture that
// outlives the program's reference to the device.
class D3D9DeviceEnd : public D3DTest {
 protected:
  // The order and size of the fields must match kFvf: position with rhw takes 16 bytes, the colour
  // 4 and one pair of texture coordinates 8, so 28 in all. The stride passed to the draws is the
  // size of this structure.
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
  };
  static constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

  // Leaves texture_ as the one object the test still holds, which EndDevice relies on. As a helper
  // it can stop at a failed assertion without ending the test that called it.
  void DrawWithNamesOfEveryKind() {
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr), D3D_OK);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    void* data = nullptr;
    // An offset and a size of 0 lock the whole buffer, which was made for exactly these four
    // vertices.
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // The four corners are in strip order, two triangles that share an edge. Their positions are
    // in pixels already, so no matrices have to be set for the quad to cover the 8 by 8 target.
    const Vertex quad[4] = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0},
                            {8, 0, 0, 1, 0xFFFFFFFF, 1, 0},
                            {0, 8, 0, 1, 0xFFFFFFFF, 0, 1},
                            {8, 8, 0, 1, 0xFFFFFFFF, 1, 1}};
    std::memcpy(data, quad, sizeof quad);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
              D3D_OK);
    // Drawing into a target other than the back buffer is what gives the device a framebuffer of
    // its own to free.
    ASSERT_EQ(device_->SetRenderTarget(0, target), D3D_OK);
    ASSERT_EQ(device_->SetTexture(0, texture_), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // Draws the same quad once more straight from the caller's memory, so the device has used its
    // path for user vertices as well as the one for buffers.
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // The device's bindings hold the buffer and the target to its end.
    buffer->Release();
    target->Release();
  }

  // The program lets the device go, then the texture, which takes the device.
  void EndDevice() {
    // The 1 is the texture's hold on the device, so nothing has ended yet.
    EXPECT_EQ(device_->Release(), 1u);
    device_ = nullptr;
    // The device's real end runs inside this call, on whatever context the thread has then. Each
    // test therefore sets up the context trouble and starts its stderr capture before EndDevice.
    EXPECT_EQ(texture_->Release(), 0u);
    texture_ = nullptr;
  }

  // Counts the log lines by their exact text, so a change to the message has to be made here too.
  // One test expects 1 and would then fail, but the other expects 0 and would pass without
  // checking anything.
  static size_t BindFailures(const std::string& log) {
    const std::string line = "d3d9: the device's OpenGL context cannot be made current: ";
    size_t n = 0;
    // The search goes on one character behind the last match, which finds every line and still
    // comes to an end.
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

  void TearDown() override {
    // Switched off first, because releasing the texture below may end the device, which then needs
    // to bind its context.
    knobs::SetContextBindFails(false);
    // Not null just when the test stopped before EndDevice finished, so the texture and the device
    // it holds do not outlive the test.
    if (texture_) texture_->Release();
    D3DTest::TearDown();
  }

  IDirect3DTexture9* texture_ = nullptr;
};

TEST_F(D3D9DeviceEnd, WithoutItsContextFreesNothingThroughOpenGLAndSaysSo) {
  MakeDevice();
  DrawWithNamesOfEveryKind();
  knobs::SetContextBindFails(true);
  // No context at all on the thread: an OpenGL function called for the
  // first time would abort in the loader.
  SDL_GL_MakeCurrent(window_, nullptr);
  // Read after the context was taken away and directly before the end, so that the difference
  // below belongs to the device's end alone.
  uint64_t calls = knobs::GetGLCallStats().calls;
  testing::internal::CaptureStderr();
  EndDevice();
  std::string log = testing::internal::GetCapturedStderr();
  // No OpenGL call may happen, not even a single delete. The names go with the context, whereas a
  // call without a context could stop the whole program.
  EXPECT_EQ(knobs::GetGLCallStats().calls, calls);
  // Exactly one message: the device has many names to give up, but it reports the failed bind once
  // and not for each of them.
  EXPECT_EQ(BindFailures(log), 1u) << log;
  EXPECT_NE(log.find("refused by the test knob"), std::string::npos) << log;
}

// The engine ends after the program's window closed: the device binds its
// context on a hidden window of its own and frees its names through OpenGL.
// Here SDL last bound a context on another thread, so destroying the window
// leaves SDL believing the device's context bound on it, and OpenGL then
// holds no context on this thread, as at the abort at the game's end (the
// first OpenGL function the device's end called found none). Taking SDL's
// word, the device called OpenGL with no context.
SDL_Window* g_goneWindow = nullptr;
// Stands in for the window family once the window is closed: a handle that leads to the destroyed
// window resolves to null. Without this the device would be handed a pointer to a window that no
// longer exists.
SDL_Window* ResolveLiveWindow(HWND window) {
  SDL_Window* w = ResolveTestWindow(window);
  return w == g_goneWindow ? nullptr : w;
}

// The order of the steps matters. The device draws first, another thread then binds a context, the
// window goes, and at last the context is unbound without SDL's knowledge. The two assertions
// before EndDevice confirm that the state wanted was reached.
TEST_F(D3D9DeviceEnd, AfterItsWindowWentBindsOnAHiddenWindowAndFreesItsNames) {
  MakeDevice();
  DrawWithNamesOfEveryKind();
  // Joined at once, so the other thread's context and window are gone again before the main thread
  // goes on. What remains is SDL's record that the last bind happened elsewhere.
  std::thread([] {
    SDL_Window* w = SDL_CreateWindow("other thread", 0, 0, 8, 8, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr) << SDL_GetError();
    SDL_GLContext context = SDL_GL_CreateContext(w);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(w);
  }).join();
  SetD3D9WindowResolver(&ResolveLiveWindow);
  // Noted before window_ is cleared below, since the resolver compares against this pointer.
  g_goneWindow = window_;
  windows_.clear();
  SDL_DestroyWindow(window_);
  window_ = nullptr;
  // SDL still reports a context here, although its window is destroyed. If this fails, the test is
  // no longer set up as it needs to be, and the device is not to blame.
  ASSERT_NE(SDL_GL_GetCurrentContext(), nullptr);
  // Goes to GLX directly and unbinds without telling SDL. From here SDL's answer and the thread's
  // real state differ, and the next line checks the real one.
  ASSERT_EQ(epoxy_glXMakeCurrent(epoxy_glXGetCurrentDisplay(), 0, nullptr), 1);
  ASSERT_EQ(epoxy_glXGetCurrentContext(), nullptr);
  uint64_t calls = knobs::GetGLCallStats().calls;
  testing::internal::CaptureStderr();
  EndDevice();
  std::string log = testing::internal::GetCapturedStderr();
  // With this null again, ResolveLiveWindow gives the same answers as ResolveTestWindow, so it
  // does no harm if it is still installed.
  g_goneWindow = nullptr;
  // A higher count shows that the names were freed through OpenGL. Together with the absence of a
  // bind failure in the log, it means the device found a context that works.
  EXPECT_GT(knobs::GetGLCallStats().calls, calls);
  EXPECT_EQ(BindFailures(log), 0u) << log;
}

// The device makes this surface itself, so it follows the back buffer's rules: its references are
// counted on the device, and it is no leak when the device ends.
TEST_F(D3D9Device, AutomaticDepthBufferCountsWithTheDevice) {
  for (D3DFORMAT format : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8}) {
    SCOPED_TRACE(format);
    D3DPRESENT_PARAMETERS pp = Parameters(32, 16);
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = format;
    ASSERT_EQ(MakeDevice(pp), D3D_OK);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device_->GetDepthStencilSurface(&depth), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(depth->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, format);
    EXPECT_EQ(desc.Width, 32u);
    // Like the back buffer, it counts with the device.
    EXPECT_EQ(depth->Release(), 1u);
    // The clear includes the depth buffer and succeeds, which shows that the automatic surface was
    // bound without a SetDepthStencilSurface.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    // Unbinding it does not end it: the device still owns it.
    ASSERT_EQ(device_->SetDepthStencilSurface(nullptr), D3D_OK);
    size_t reports = knobs::DeviceLeakReports();
    // Reaches 0 even with the surface unbound, and the unchanged report count below shows that the
    // surface was not taken for something the program forgot.
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    EXPECT_EQ(knobs::DeviceLeakReports(), reports);
  }
}

TEST_F(D3D9Device, ZeroMaxTextureSizeReadsAs256) {
  knobs::SetMaxTextureSize(0, 0);
  MakeDevice();
  D3DCAPS9 caps;
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  // The caps pass the 0 on as it is; it is CreateTexture that works with 256 instead. So a side of
  // 256 is accepted below and one of 512 refused.
  EXPECT_EQ(caps.MaxTextureWidth, 0u);
  EXPECT_EQ(device_->GetDeviceCaps(nullptr), D3DERR_INVALIDCALL);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  texture->Release();
  EXPECT_EQ(device_->CreateTexture(512, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3DERR_INVALIDCALL);
}

TEST_F(D3D9Device, StatesSetThroughSettersReadBack) {
  MakeDevice();
  // Four different values, so that two sides mixed up on the way in or out would show.
  RECT scissor{3, 4, 50, 60};
  ASSERT_EQ(device_->SetScissorRect(&scissor), D3D_OK);
  RECT back{};
  ASSERT_EQ(device_->GetScissorRect(&back), D3D_OK);
  EXPECT_EQ(back.left, 3);
  EXPECT_EQ(back.top, 4);
  EXPECT_EQ(back.right, 50);
  EXPECT_EQ(back.bottom, 60);

  // A managed texture's level of detail is clamped to its last level; the
  // old value comes back from the setter. Other pools have none.
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  EXPECT_EQ(texture->SetLOD(1), 0u);
  EXPECT_EQ(texture->GetLOD(), 1u);
  // The return value is the setting before the call, 1, not the one requested. With three levels
  // the last is number 2, so the 9 becomes 2.
  EXPECT_EQ(texture->SetLOD(9), 1u);
  EXPECT_EQ(texture->GetLOD(), 2u);
  texture->Release();
  ASSERT_EQ(device_->CreateTexture(16, 16, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &texture, nullptr), D3D_OK);
  // Outside the managed pool the setter returns 0 and changes nothing, as the next line confirms.
  EXPECT_EQ(texture->SetLOD(2), 0u);
  EXPECT_EQ(texture->GetLOD(), 0u);
  texture->Release();
}

TEST_F(D3D9Device, ANinthEnabledLightIsRefused) {
  MakeDevice();
  // The indices run 0, 3, 6 up to 21. The gaps show that the limit is on the number of lights
  // switched on and not on the index.
  for (DWORD i = 0; i < 8; ++i) ASSERT_EQ(device_->LightEnable(i * 3, TRUE), D3D_OK);
  EXPECT_EQ(device_->LightEnable(100, TRUE), D3DERR_INVALIDCALL);
  // Starts as TRUE, so the FALSE expected below must have been written by the call. The query
  // itself succeeds: the device knows light 100, it is just not on.
  BOOL on = TRUE;
  ASSERT_EQ(device_->GetLightEnable(100, &on), D3D_OK);
  EXPECT_FALSE(on);
  EXPECT_EQ(device_->LightEnable(3, TRUE), D3D_OK);  // already on
  // Switching one light off makes room, so the index that was refused above is accepted now.
  ASSERT_EQ(device_->LightEnable(0, FALSE), D3D_OK);
  EXPECT_EQ(device_->LightEnable(100, TRUE), D3D_OK);
}

TEST_F(D3D9Device, CallsFromAnotherThreadAreRefused) {
  MakeDevice();
  // The scene is opened first so that EndScene would be valid on this thread. Its refusal below is
  // then due to the calling thread alone.
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  IDirect3DTexture9* texture = nullptr;
  IDirect3DSwapChain9* chain = nullptr;
  IDirect3DSurface9* depth = nullptr;
  D3DPRESENT_PARAMETERS pp = Parameters(32, 16);
  // Holds calls of different kinds: three that would hand back an object and one that would change
  // the device's state.
  const struct {
    const char* name;
    std::function<HRESULT()> call;
  } calls[] = {
      {"CreateTexture",
       [&] { return device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr); }},
      {"EndScene", [&] { return device_->EndScene(); }},
      {"CreateAdditionalSwapChain", [&] { return device_->CreateAdditionalSwapChain(&pp, &chain); }},
      {"GetDepthStencilSurface", [&] { return device_->GetDepthStencilSurface(&depth); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    const size_t before = knobs::WrongThreadCalls();
    HRESULT fromOther = D3D_OK;
    std::thread other([&] { fromOther = c.call(); });
    // The join comes before the result is read, so both threads never touch it at once, and the
    // lambda's references stay valid for as long as it runs.
    other.join();
    EXPECT_EQ(fromOther, D3DERR_INVALIDCALL);
    EXPECT_EQ(knobs::WrongThreadCalls(), before + 1);
  }
  // A refused call leaves nothing behind for the caller to release.
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(depth, nullptr);
  // The device's own thread goes on: the scene is still open.
  EXPECT_EQ(device_->SetRenderState(D3DRS_ZENABLE, FALSE), D3D_OK);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
}

// Follows the order a program has to keep: while the device is lost nothing works, then it asks
// for a reset, and the reset succeeds after the default-pool resources are released.
TEST_F(D3D9Device, LostDeviceIsResetAfterDefaultResourcesGo) {
  D3DPRESENT_PARAMETERS pp = Parameters(32, 32);
  ASSERT_EQ(MakeDevice(pp), D3D_OK);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);

  knobs::SetDevicesLost(true);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->Reset(&pp), D3DERR_DEVICELOST);
  IDirect3DDevice9* second = nullptr;
  D3DPRESENT_PARAMETERS pp2 = Parameters(32, 32);
  // A lost state also stops a new device from being made, so giving up the old one and starting
  // again is no way round the wait.
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, HandleOf(window_), D3DCREATE_MIXED_VERTEXPROCESSING, &pp2, &second),
            D3DERR_DEVICELOST);

  knobs::SetDevicesLost(false);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device_->Reset(&pp), D3DERR_INVALIDCALL);  // a default-pool texture is alive
  texture->Release();
  // A changed width shows that the reset really built a new back buffer; 40 is read back from its
  // description below.
  pp.BackBufferWidth = 40;
  EXPECT_EQ(device_->Reset(&pp), D3D_OK);  // managed resources may stay
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 40u);
  // The back buffer is released before the next Present, as a surface the program still held would
  // stand in the way of another reset.
  bb->Release();
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  managed->Release();
}

TEST_F(D3D9Device, RecordsTheCallsThatReachIt) {
  MakeDevice();
  knobs::SetCallRecording(true);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The same state with the same value once more. It must be recorded again, because the recorder
  // notes the calls that arrive and not the changes they make.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  EXPECT_EQ(knobs::RecordedCallCount("SetRenderState"), 2u);
  // Taking the calls empties the record, which the second take below confirms. RecordedCallCount
  // above just looks and leaves them there.
  std::vector<knobs::RecordedCall> calls = knobs::TakeRecordedCalls();
  ASSERT_EQ(calls.size(), 3u);
  // The text shows plain numbers: 22 is D3DRS_CULLMODE and 1 is D3DCULL_NONE. In the sampler call
  // the numbers are sampler 1, D3DSAMP_MINFILTER (6) and D3DTEXF_LINEAR (2).
  EXPECT_EQ(calls[0].Text(), "SetRenderState(22, 1)");
  EXPECT_EQ(calls[2].Text(), "SetSamplerState(1, 6, 2)");
  EXPECT_TRUE(knobs::TakeRecordedCalls().empty());
  knobs::SetCallRecording(false);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  EXPECT_TRUE(knobs::TakeRecordedCalls().empty());
}

// Multisampled render targets and depth surfaces exist only while the knob
// grants them; what is drawn into one reaches a texture through StretchRect.
TEST_F(D3D9Device, MultisampledSurfacesComeWithTheKnobAndResolveThroughStretchRect) {
  MakeDevice();
  IDirect3DSurface9* target = nullptr;
  EXPECT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &target, nullptr),
            D3DERR_INVALIDCALL);
  knobs::OfferMultiSampling(true);
  ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &target, nullptr),
            D3D_OK);
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(8, 8, D3DFMT_D16, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &depth, nullptr),
            D3D_OK);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
            D3D_OK);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device_->ColorFill(target, nullptr, 0xFF336699), D3D_OK);
  // A multisampled surface has several samples per pixel and cannot be sampled as a texture. This
  // copy between surfaces of equal size merges them into one value per pixel.
  ASSERT_EQ(device_->StretchRect(target, nullptr, level, nullptr, D3DTEXF_NONE), D3D_OK);
  std::vector<uint8_t> pixels;
  UINT pitch = 0;
  ASSERT_TRUE(knobs::ReadTextureLevel(texture, 0, &pixels, &pitch));
  // The bytes lie in memory as blue, green, red: 0x99, 0x66 and 0x33 make 0x336699. The fourth
  // byte is unused in this format and left out.
  EXPECT_EQ(pixels[0] | pixels[1] << 8 | pixels[2] << 16, 0x336699);
  level->Release();
  texture->Release();
  depth->Release();
  target->Release();
}

// Covers binding in both directions: which surfaces each slot takes or refuses, and what Clear
// does with the set that is bound.
TEST_F(D3D9Device, BindsRenderTargetsPerSlotAndDepthOrNone) {
  MakeDevice();
  IDirect3DSurface9* rt[4] = {};
  for (auto& s : rt) {
    ASSERT_EQ(device_->CreateRenderTarget(16, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr), D3D_OK);
  }
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device_->CreateDepthStencilSurface(16, 8, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
            D3D_OK);
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);

  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(device_->SetRenderTarget(i, rt[i]), D3D_OK);
  // Four targets are what the caps report, so the slots are 0 to 3 and 4 is the first beyond them.
  EXPECT_EQ(device_->SetRenderTarget(4, rt[0]), D3DERR_INVALIDCALL);
  // Slot 0 may not be empty, while the others may, as the loop near the end of this test shows. An
  // offscreen plain surface fits neither a target slot nor the depth binding.
  EXPECT_EQ(device_->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetRenderTarget(1, plain), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetDepthStencilSurface(plain), D3DERR_INVALIDCALL);
  IDirect3DSurface9* got = nullptr;
  ASSERT_EQ(device_->GetRenderTarget(2, &got), D3D_OK);
  EXPECT_EQ(got, rt[2]);
  // GetRenderTarget added a reference, which has to go back, or the target would outlive its
  // release at the end.
  got->Release();
  // Slot 0 set the viewport to the whole of the new target.
  D3DVIEWPORT9 vp;
  device_->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 16u);
  EXPECT_EQ(vp.Height, 8u);

  // No depth surface: a depth clear is refused, a colour clear reaches all targets.
  ASSERT_EQ(device_->SetDepthStencilSurface(nullptr), D3D_OK);
  EXPECT_EQ(device_->GetDepthStencilSurface(&got), D3DERR_NOTFOUND);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80112233u, 1.0f, 0), D3D_OK);
  // A single clear must have filled all four targets, and the alpha of 0x80 must be kept, as the
  // format has an alpha channel.
  for (IDirect3DSurface9* s : rt) {
    for (uint32_t p : ReadPixels(s)) ASSERT_EQ(p, 0x80112233u);
  }
  ASSERT_EQ(device_->SetDepthStencilSurface(depth), D3D_OK);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
  // The bound surface is D24X8, which has no stencil bits, so there is nothing that this clear
  // could act on.
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 0.5f, 0), D3DERR_INVALIDCALL);

  // Slots 1 to 3 are emptied before the release. Slot 0 cannot be, so its target lives on through
  // the binding until another takes its place or the device ends.
  for (DWORD i = 1; i < 4; ++i) ASSERT_EQ(device_->SetRenderTarget(i, nullptr), D3D_OK);
  for (auto* s : rt) s->Release();
  depth->Release();
  plain->Release();
}

TEST_F(D3D9Device, ClearsOneRectangleInsideTheViewport) {
  MakeDevice(32, 16);
  // Blue over everything first, so that each later clear, and the ones that must be refused, can
  // be told from the background.
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0), D3D_OK);
  // Only the rectangles counted: the whole-screen one behind them is not.
  const D3DRECT r[2] = {{4, 2, 12, 9}, {0, 0, 32, 16}};
  ASSERT_EQ(device_->Clear(1, r, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
  // Nothing to clear, or a flag Direct3D does not know: refused, nothing changes.
  EXPECT_EQ(device_->Clear(0, nullptr, 0, 0xFFFFFFFFu, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | 0x10, 0xFFFFFFFFu, 1.0f, 0), D3DERR_INVALIDCALL);
  // The viewport cuts a second clear.
  D3DVIEWPORT9 vp{20, 0, 10, 4, 0.0f, 1.0f};
  // The viewport covers x from 20 up to 30 and y from 0 up to 4, and the clear without rectangles
  // fills just that area.
  ASSERT_EQ(device_->SetViewport(&vp), D3D_OK);
  ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), D3D_OK);
  // A count of 1 without a rectangle contradicts itself and is refused; the pixels checked below
  // must still be those of the clear before it.
  EXPECT_EQ(device_->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  std::vector<uint32_t> pixels = ReadBackBuffer();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint32_t expected = 0x0000FF;
      // The right and bottom edges of a rectangle are exclusive: 4 to 12 is 8 pixels wide and 2 to
      // 9 is 7 high, hence the comparisons with less-than.
      if (x >= 4 && x < 12 && y >= 2 && y < 9) expected = 0x00FF00;
      if (x >= 20 && x < 30 && y < 4) expected = 0xFF0000;
      ASSERT_EQ(Rgb(pixels[y * 32 + x]), expected) << x << "," << y;
    }
  }
  // The target is 32 wide and this viewport would end at 20 + 20 = 40, so it is refused, not cut
  // to fit.
  D3DVIEWPORT9 outside{20, 0, 20, 4, 0.0f, 1.0f};
  EXPECT_EQ(device_->SetViewport(&outside), D3DERR_INVALIDCALL);
}

// Goes through the scene bracket in order: an end without a beginning is refused, a second
// beginning inside an open scene is refused, and the refused one leaves the scene open for the
// EndScene that follows.
TEST_F(D3D9Device, SceneBracketNestsNot) {
  MakeDevice();
  EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
  EXPECT_EQ(device_->SetDialogBoxMode(TRUE), D3DERR_INVALIDCALL);  // back buffer not lockable
  EXPECT_EQ(device_->SetDialogBoxMode(FALSE), D3D_OK);
  EXPECT_EQ(device_->SetMaximumFrameLatency(1), D3D_OK);
  // Starts at 0, so the 1 read back must be the value set on the line before.
  UINT latency = 0;
  EXPECT_EQ(device_->GetMaximumFrameLatency(&latency), D3D_OK);
  EXPECT_EQ(latency, 1u);
}

}  // namespace
}  // namespace d3dtest
