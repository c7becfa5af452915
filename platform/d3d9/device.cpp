// The device: creation, lifetime and reference counting, loss and reset,
// swap chains, render-target binding, the scene bracket and Clear.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "platform/d3d9/pipeline.h"
#include "platform/ddraw/vblank.h"

namespace plat {

// Runs a Direct3D 9 device on an OpenGL 3.3 core context made on the SDL window behind a window
// handle. Creation checks the present parameters, makes the context and pipeline, then the
// implicit back buffer and depth surface, and then the default state, which needs those objects to
// exist. Set calls write into one shared state block and mark what changed. The framebuffer for
// the bound targets is worked out when a clear or other work asks for it. Lifetime follows two
// counts, the program's references and the objects made by the device, and the device goes when
// both are zero. Most interface methods first refuse callers from a thread other than the creating
// one.
const IID IID_IDirect3DDevice9 = {0xD0223B96, 0xBF7A, 0x43FD, {0x92, 0xBD, 0xA4, 0x3B, 0x0D, 0x82, 0xB9, 0xEB}};

namespace d3d {

namespace {

constexpr DWORD kVertexProcessing =
    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING;

}  // namespace

// ---------------------------------------------------------------- creation
HRESULT Device::Create(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
  // Recorded ahead of the checks, so a refused creation is in the record too.
  RecordCall("CreateDevice", adapter, type, behaviorFlags);
  if (!device) return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (!parameters || adapter != 0) return D3DERR_INVALIDCALL;
  // The reference device is a valid type that is not offered here, hence its own error; other
  // types count as bad arguments.
  if (type != D3DDEVTYPE_HAL) return type == D3DDEVTYPE_REF ? D3DERR_NOTAVAILABLE : D3DERR_INVALIDCALL;
  // Exactly one processing mode must be set. Software (0x20) together with hardware (0x40) masks
  // to 0x60, which equals none of the three values and is refused, as is 0.
  DWORD processing = behaviorFlags & kVertexProcessing;
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      processing != D3DCREATE_MIXED_VERTEXPROCESSING) {
    return D3DERR_INVALIDCALL;
  }
  const KnobState& k = Knobs();
  if (k.devicesLost) return D3DERR_DEVICELOST;
  // A bit mask, so a test can fail one mode and let the next try through: with 0x40 set here a
  // hardware creation fails and a software one (0x20) goes on.
  if (k.createDeviceWhen && (behaviorFlags & k.createDeviceWhen)) return k.createDeviceResult;
  // The window in the parameters wins over the focus window; with neither there is nothing to draw
  // on.
  HWND windowHandle = parameters->hDeviceWindow ? parameters->hDeviceWindow : focusWindow;
  if (!windowHandle) return D3DERR_INVALIDCALL;
  SDL_Window* window = ResolveD3D9Window(windowHandle);
  if (!window) return D3DERR_INVALIDCALL;
  auto* d = new Device(d3d, adapter, type, focusWindow, behaviorFlags);
  HRESULT hr = d->Initialise(parameters, windowHandle, window);
  // The constructor has already taken a reference on the Direct3D object and registered the
  // device, so a failed start must go through Destroy, which undoes both. The destructor copes
  // with a device that Initialise left half built.
  if (FAILED(hr)) {
    d->Destroy();
    return hr;
  }
  *device = d;
  return D3D_OK;
}

// Remembers the creating thread, which OnThread later compares with each caller. The reference,
// the registration and the object count taken here are given back in the destructor.
Device::Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviorFlags)
    : d3d_(d3d), adapter_(adapter), type_(type), focus_(focus), behaviorFlags_(behaviorFlags), owner_(pthread_self()) {
  d3d_->AddRef();
  RegisterDevice(this);
  ObjectCreated();
}

// Checks the parameters and fills in what the program left open, writing into the caller's own
// structure. Creation, Reset and additional swap chains then build from the completed values. A
// later check can still refuse after some fields were filled in.
HRESULT Device::ValidatePresentParameters(D3DPRESENT_PARAMETERS* pp, SDL_Window* window) const {
  if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  if (pp->BackBufferCount > 3) return D3DERR_INVALIDCALL;
  // A count of 0 passes here and becomes 1 further down, so a copy chain ends up with exactly one
  // back buffer.
  if (pp->SwapEffect == D3DSWAPEFFECT_COPY && pp->BackBufferCount > 1) return D3DERR_INVALIDCALL;
  if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (pp->EnableAutoDepthStencil) {
    const FormatInfo* ds = FindFormat(pp->AutoDepthStencilFormat);
    if (!ds || !ds->depth) return D3DERR_INVALIDCALL;
  }
  UINT interval = pp->PresentationInterval;
  if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
      interval != D3DPRESENT_INTERVAL_IMMEDIATE) {
    return D3DERR_INVALIDCALL;
  }
  if (pp->Windowed) {
    if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0) {
      int w = 0, h = 0;
      SDL_GetWindowSize(window, &w, &h);
      // Each size is filled in by itself: a request of 0 by 600 on an 800 by 500 window gives 800
      // by 600. A window reporting 0 gives 1, so the back buffer is never empty.
      if (pp->BackBufferWidth == 0) pp->BackBufferWidth = w > 0 ? static_cast<UINT>(w) : 1;
      if (pp->BackBufferHeight == 0) pp->BackBufferHeight = h > 0 ? static_cast<UINT>(h) : 1;
    }
    // Must come before the format check, which would otherwise judge the unknown format instead of
    // the desktop's.
    if (pp->BackBufferFormat == D3DFMT_UNKNOWN) pp->BackBufferFormat = DesktopMode().Format;
    if (!IsDisplayFormat(pp->BackBufferFormat)) return D3DERR_INVALIDCALL;
    if (pp->FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
  } else {
    // Full screen takes nothing from the window: width and height must match a listed mode of the
    // format exactly. A refresh rate of 0 accepts whichever rate is listed for that size.
    std::vector<D3DDISPLAYMODE> modes = AdapterModes(DisplayFormatOf(pp->BackBufferFormat));
    bool listed = std::any_of(modes.begin(), modes.end(), [&](const D3DDISPLAYMODE& m) {
      return m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
             (pp->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp->FullScreen_RefreshRateInHz);
    });
    if (!listed) return D3DERR_INVALIDCALL;
  }
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  constexpr UINT kLargest = kMaxWindowClientSize;  // a back buffer no window could show whole
  // Checked after the sizes were filled in, so it covers sizes taken from the window as well.
  if (pp->BackBufferWidth > kLargest || pp->BackBufferHeight > kLargest) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// The order matters: the context must exist before any OpenGL call, the pipeline before
// SetDefaultState marks it dirty, and the back buffer before it is bound as the first target. An
// early return leaves the members made so far for Destroy to free.
HRESULT Device::Initialise(D3DPRESENT_PARAMETERS* parameters, HWND windowHandle, SDL_Window* window) {
  HRESULT hr = ValidatePresentParameters(parameters, window);
  if (FAILED(hr)) return hr;
  windowHandle_ = windowHandle;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // SDL keeps these attributes between context creations, so sharing is switched off explicitly:
  // the new context gets object names of its own.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  context_ = SDL_GL_CreateContext(window);
  if (!context_) {
    std::fprintf(stderr, "d3d9: no OpenGL context on the window: %s\n", SDL_GetError());
    return D3DERR_NOTAVAILABLE;
  }
  contextCurrent_ = true;  // SDL makes a new context current on its window
  // The library gives the version as ten times major plus minor, so 33 stands for OpenGL 3.3. The
  // context made above is freed by the destructor when this fails.
  if (epoxy_gl_version() < 33) return D3DERR_NOTAVAILABLE;
  // With interval 0 the buffer swap does not itself wait for the vertical blank.
  SDL_GL_SetSwapInterval(0);
  caps_ = BuildCaps();
  glGenFramebuffers(1, &readFbo_);
  glGenFramebuffers(1, &drawFbo_);
  // OpenGL starts with dithering on, which could alter colours written to formats of few bits.
  glDisable(GL_DITHER);
  // OpenGL's default alignment of 4 expects padded rows: five 16-bit pixels take 10 bytes, but it
  // would step 12 to the next row. With 1, rows may follow each other without padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  pipeline_ = std::make_unique<Pipeline>(this);
  hr = CreateImplicitObjects(*parameters);
  if (FAILED(hr)) return hr;
  SetDefaultState();
  // The first picture starts black rather than undefined.
  Clear(0, nullptr, D3DCLEAR_TARGET | (autoDepth_ ? D3DCLEAR_ZBUFFER : 0), 0, 1.0f, 0);
  return D3D_OK;
}

HRESULT Device::CreateImplicitObjects(const D3DPRESENT_PARAMETERS& parameters) {
  // Overwrites the pointers without freeing anything, so on a Reset the old objects must already
  // have gone through DestroyImplicitObjects.
  implicitChain_ = new SwapChain(this, true, parameters, windowHandle_);
  if (parameters.EnableAutoDepthStencil) {
    // The lookup finds a depth format here because ValidatePresentParameters has refused anything
    // else. The surface takes the back buffer's size, already filled in by then.
    autoDepth_ = new Surface(this, Surface::Kind::DepthStencil, FindFormat(parameters.AutoDepthStencilFormat),
                             parameters.BackBufferWidth, parameters.BackBufferHeight, D3DPOOL_DEFAULT,
                             D3DUSAGE_DEPTHSTENCIL, false, this);
  }
  return D3D_OK;
}

// Bindings must be released first, since the state block may still point at these surfaces; Reset
// and the destructor both keep that order.
void Device::DestroyImplicitObjects() {
  // The implicit objects count with the device and are deleted directly.
  delete autoDepth_;
  // Stays null when the next parameters ask for no depth surface, and SetDefaultState and the
  // first Clear choose by it.
  autoDepth_ = nullptr;
  delete implicitChain_;
  implicitChain_ = nullptr;
}

// Writes the Direct3D 9 starting values into the state block and binds the implicit surfaces. It
// leaves textures, streams, shaders and the targets after the first as they are, so Reset calls
// ReleaseBindings beforehand.
void Device::SetDefaultState() {
  DeviceState& s = state_;
  auto& rs = s.renderStates;
  // States not named below start at 0, which for switches such as alpha blending, fog and the
  // scissor test means off.
  rs.fill(0);
  // Depth testing starts on only when the device made its own depth surface.
  rs[D3DRS_ZENABLE] = autoDepth_ ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  float one = 1.0f, sixtyFour = 64.0f;
  // Float states are kept as their bit pattern in a DWORD: 1.0f must be stored as 0x3F800000. A
  // plain assignment would convert it to the integer 1, which reads back as a tiny fraction.
  std::memcpy(&rs[D3DRS_FOGEND], &one, 4);
  std::memcpy(&rs[D3DRS_FOGDENSITY], &one, 4);
  std::memcpy(&rs[D3DRS_POINTSIZE], &one, 4);
  std::memcpy(&rs[D3DRS_POINTSIZE_MIN], &one, 4);
  std::memcpy(&rs[D3DRS_POINTSIZE_MAX], &sixtyFour, 4);
  std::memcpy(&rs[D3DRS_POINTSCALE_A], &one, 4);
  std::memcpy(&rs[D3DRS_TWEENFACTOR], &one, 4);
  rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
  rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  // One bit each for red, green, blue and alpha: 0xF writes all four channels.
  rs[D3DRS_COLORWRITEENABLE] = 0xF;
  rs[D3DRS_COLORWRITEENABLE1] = 0xF;
  rs[D3DRS_COLORWRITEENABLE2] = 0xF;
  rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  for (int i = 0; i < kMaxTextureStages; ++i) {
    auto& t = s.stageStates[i];
    t.fill(0);
    // Stage 0 multiplies the texture with the current colour and stage 1 is disabled, which ends
    // the chain, so the later stages have no effect until the program enables them.
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage starts with the texture coordinate set of its own number.
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(i);
    t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (auto& sampler : s.samplerStates) {
    sampler.fill(0);
    sampler[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sampler[D3DSAMP_MAXANISOTROPY] = 1;
  }
  D3DMATRIX identity{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  s.world.fill(identity);
  s.view = identity;
  s.projection = identity;
  s.textureMatrices.fill(identity);
  s.material = {};
  s.lights.clear();
  for (auto& f : s.vsFloat) f = {0, 0, 0, 0};
  for (auto& f : s.psFloat) f = {0, 0, 0, 0};
  for (auto& v : s.vsInt) v = {0, 0, 0, 0};
  for (auto& v : s.psInt) v = {0, 0, 0, 0};
  s.vsBool.fill(FALSE);
  s.psBool.fill(FALSE);
  s.fvf = 0;
  // Goes through the slot helper rather than a plain assignment, so that the binding is counted
  // and the later release balances.
  SetSurfaceSlot(s.renderTargets[0], implicitChain_->backBuffer());
  SetSurfaceSlot(s.depthStencil, autoDepth_);
  ResetViewportAndScissor(implicitChain_->backBuffer());
  // The values above went straight into the state block, and on a Reset the pipeline still
  // remembers what it sent before. Marking everything dirty makes the next draw work from the new
  // values.
  framebufferDirty_ = true;
  pipeline_->MarkProgramDirty();
  pipeline_->ForgetGLState();
  for (DWORD i = 0; i < kMaxSamplers; ++i) pipeline_->MarkSamplerDirty(i);
  pipeline_->MarkConstantsDirty(Pipeline::kVertexFloat, 0, kVertexFloatConstants);
  pipeline_->MarkConstantsDirty(Pipeline::kPixelFloat, 0, kPixelFloatConstants);
  pipeline_->MarkConstantsDirty(Pipeline::kVertexIntBool, 0, kIntBoolConstants);
  pipeline_->MarkConstantsDirty(Pipeline::kPixelIntBool, 0, kIntBoolConstants);
}

Device::~Device() {
  // Each object freed below makes the context current first; where that
  // fails no OpenGL call is made (with no context current the first call of
  // a function aborts in the GL loader): deleting the context frees what it
  // holds.
  MakeCurrent();
  // Set before anything is released: the releases can end in ChildDestroyed, which would otherwise
  // destroy the device a second time.
  destroying_ = true;
  ReleaseBindings();
  DestroyImplicitObjects();
  MakeCurrent();
  // The pipeline goes while the context still exists. From here on its pointer is null, which
  // ForgetTexture checks for.
  pipeline_.reset();
  if (contextCurrent_) {
    // The names are 0 when Initialise stopped before making them, for example on a context that is
    // too old.
    if (readFbo_) glDeleteFramebuffers(1, &readFbo_);
    if (drawFbo_) glDeleteFramebuffers(1, &drawFbo_);
    for (auto& [key, f] : targetFramebuffers_) glDeleteFramebuffers(1, &f.name);
  }
  if (context_) {
    // Unbinds the context before deleting it, but only if it is the current one, so another
    // device's context stays bound.
    if (SDL_GL_GetCurrentContext() == context_) SDL_GL_MakeCurrent(window(), nullptr);
    SDL_GL_DeleteContext(context_);
  }
  UnregisterDevice(this);
  // Gives back the reference taken in the constructor.
  d3d_->Release();
  ObjectDestroyed();
}

// Deletes the object, so a caller must not touch any member afterwards.
void Device::Destroy() {
  destroying_ = true;
  delete this;
}

// ---------------------------------------------------------------- references
HRESULT Device::QueryInterface(REFIID iid, void** object) {
  return AnswerInterface<IDirect3DDevice9>(this, iid, object, {&IID_IUnknown, &IID_IDirect3DDevice9});
}

ULONG Device::AddRef() {
  if (!OnThread("IDirect3DDevice9::AddRef")) return 0;
  return AddRefTarget();
}

ULONG Device::Release() {
  if (!OnThread("IDirect3DDevice9::Release")) return 0;
  return ReleaseTarget();
}

// The count handed to the program includes the objects made by the device: with one reference and
// two live children, another AddRef returns 2 + 2 = 4.
ULONG Device::AddRefTarget() { return ++refs_ + children_; }

// Drops one reference of the program. At zero the device releases its own bindings, which can free
// children that nothing else held. If none are left the device goes now; otherwise a leak is
// reported and the device lives until ChildDestroyed sees the last one go.
ULONG Device::ReleaseTarget() {
  // A surplus release while children keep the device alive must not take the count below zero.
  if (refs_ == 0) return children_;
  if (--refs_ > 0) return refs_ + children_;
  // The program holds no reference any more: drop what the device's own
  // state holds, then the device goes unless objects made by it live on.
  MakeCurrent();
  if (inScene_) inScene_ = false;
  // Children freed by the next call reach ChildDestroyed with no references left. Without this
  // flag the last of them would delete the device in the middle of the loop over its own state.
  releasingBindings_ = true;
  ReleaseBindings();
  releasingBindings_ = false;
  if (children_ == 0) {
    Destroy();
    return 0;
  }
  ReportDeviceLeak(LeakReport());
  return children_;
}

// The list holds plain pointers and no references. Reset walks it to find objects that block it,
// and LeakReport to name what is left.
void Device::ChildCreated(Object* child) {
  ++children_;
  childList_.push_back(child);
}

void Device::ChildDestroyed(Object* child) {
  --children_;
  auto it = std::find(childList_.begin(), childList_.end(), child);
  if (it != childList_.end()) childList_.erase(it);
  // The second way a device ends: the program let go of it earlier and its last object has now
  // gone. The two flags leave the deletion to ReleaseTarget or to the destructor when either is
  // already at work.
  if (refs_ == 0 && children_ == 0 && !destroying_ && !releasingBindings_) Destroy();
}

// The map groups by kind and sorts the names, so two textures and a surface read "surface x1,
// texture x2" whatever order they were made in.
std::string Device::LeakReport() const {
  std::map<std::string, int> counts;
  for (const Object* o : childList_) counts[o->kind()]++;
  std::string report;
  for (const auto& [kind, n] : counts) {
    if (!report.empty()) report += ", ";
    report += kind + " x" + std::to_string(n);
  }
  return report;
}

// An OpenGL context is current on one thread at a time, so calls from elsewhere are counted and
// refused instead of run. Callers must return at once on false.
bool Device::OnThread(const char* method) {
  if (pthread_equal(pthread_self(), owner_)) return true;
  CountWrongThreadCall(method);
  return false;
}

namespace {
// Made once, on the device's thread (the one SDL's video runs on), and kept.
SDL_Window* OrphanWindow() {
  // If SDL cannot make the window, null is kept and creation is not tried again; MakeCurrent
  // therefore checks its target.
  static SDL_Window* window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  return window;
}
}  // namespace

// Binds the context to the device's window, or to the hidden one once that window is gone. The
// result is also kept in contextCurrent_, which code that frees OpenGL names consults before
// making a call.
bool Device::MakeCurrent() {
  if (!context_) return contextCurrent_ = false;
  bool refused = Knobs().contextBindFails;
  SDL_Window* own = ResolveD3D9Window(windowHandle_);
  SDL_Window* target = own ? own : OrphanWindow();
  // SDL answers from what it last bound on this thread, by the window's
  // address. Destroying a window unbinds only the context SDL last bound on
  // any thread, so after the device's window went SDL may still name it,
  // with the context bound on nothing; and the hidden window, made after,
  // can take the gone window's address, so that SDL takes the bind on it for
  // one already made and binds nothing (the first OpenGL call then aborts in
  // the GL loader). So the first bind after the window went starts from no
  // context, which SDL does carry out.
  bool windowWent = !own && !onHiddenWindow_;
  // The usual case: the right context is already on the right window and no bind is needed. The
  // test knob skips this shortcut, so its refusal takes effect even while the context is bound.
  if (!refused && !windowWent && SDL_GL_GetCurrentContext() == context_ && SDL_GL_GetCurrentWindow() == target) {
    return contextCurrent_ = true;
  }
  if (windowWent) SDL_GL_MakeCurrent(nullptr, nullptr);
  bool bound = !refused && target && SDL_GL_MakeCurrent(target, context_) == 0;
  if (bound) onHiddenWindow_ = !own;
  if (!bound && !bindFailureLogged_) {
    std::fprintf(stderr, "d3d9: the device's OpenGL context cannot be made current: %s\n",
                 refused ? "refused by the test knob" : SDL_GetError());
  }
  // Repeated failures print one line; a bind that succeeds here arms the message again.
  bindFailureLogged_ = !bound;
  return contextCurrent_ = bound;
}

SDL_Window* Device::window() const {
  SDL_Window* w = ResolveD3D9Window(windowHandle_);
  return w ? w : OrphanWindow();
}

void Device::InvalidateGLState() { pipeline_->InvalidateGLState(); }

// The new surface is bound before the old one is let go. If both have the same owner, its count
// then never touches zero in between. The slot already holds the new value when the old owner may
// be freed.
void Device::SetSurfaceSlot(Surface*& slot, Surface* value) {
  if (slot == value) return;
  Surface* old = slot;
  slot = value;
  if (value) BindObject(value->BindOwner());
  if (old) UnbindObject(old->BindOwner());
}

void Device::ReleaseBindings() {
  DeviceState& s = state_;
  for (auto& t : s.textures) Rebind<IDirect3DBaseTexture9>(t, nullptr);
  for (auto& rt : s.renderTargets) SetSurfaceSlot(rt, nullptr);
  SetSurfaceSlot(s.depthStencil, nullptr);
  for (auto& stream : s.streams) Rebind<VertexBuffer>(stream.buffer, nullptr);
  Rebind<IndexBuffer>(s.indices, nullptr);
  Rebind<VertexDeclaration>(s.declaration, nullptr);
  Rebind<VertexShader>(s.vertexShader, nullptr);
  Rebind<PixelShader>(s.pixelShader, nullptr);
  // The cached choice of framebuffer still describes the targets just dropped.
  framebufferDirty_ = true;
}

// ---------------------------------------------------------------- device-wide queries
HRESULT Device::TestCooperativeLevel() {
  if (!OnThread("TestCooperativeLevel")) return D3DERR_INVALIDCALL;
  RecordCall("TestCooperativeLevel");
  // A lost device cannot be reset yet, while NotReset tells the program that Reset may now
  // succeed. Only a completed Reset brings the state back to Ok in this code.
  switch (loss_) {
    case LossState::Lost: return D3DERR_DEVICELOST;
    case LossState::NotReset: return D3DERR_DEVICENOTRESET;
    default: return D3D_OK;
  }
}

// A fixed figure of 512 MB (536870912 bytes), whatever has been allocated.
UINT Device::GetAvailableTextureMem() { return 512u << 20; }

HRESULT Device::EvictManagedResources() {
  if (!OnThread("EvictManagedResources")) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** d3d) {
  if (!OnThread("GetDirect3D")) return D3DERR_INVALIDCALL;
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = d3d_;
  // The caller receives a reference of its own and must release it.
  d3d_->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!OnThread("GetDeviceCaps")) return D3DERR_INVALIDCALL;
  if (!caps) return D3DERR_INVALIDCALL;
  *caps = caps_;
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  if (!OnThread("GetDisplayMode")) return D3DERR_INVALIDCALL;
  if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
  return implicitChain_->GetDisplayMode(mode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
  if (!OnThread("GetCreationParameters")) return D3DERR_INVALIDCALL;
  if (!parameters) return D3DERR_INVALIDCALL;
  *parameters = {adapter_, type_, focus_, behaviorFlags_};
  return D3D_OK;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters, IDirect3DSwapChain9** swapChain) {
  if (!OnThread("CreateAdditionalSwapChain")) return D3DERR_INVALIDCALL;
  if (!parameters || !swapChain) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  // Full screen belongs to the implicit chain; additional ones are windowed only.
  if (!parameters->Windowed) return D3DERR_INVALIDCALL;
  HWND handle = parameters->hDeviceWindow ? parameters->hDeviceWindow : windowHandle_;
  SDL_Window* window = ResolveD3D9Window(handle);
  if (!window) return D3DERR_INVALIDCALL;
  // This also fills in the caller's structure, so sizes left at 0 come from the window chosen
  // above.
  HRESULT hr = ValidatePresentParameters(parameters, window);
  if (FAILED(hr)) return hr;
  MakeCurrent();
  *swapChain = new SwapChain(this, false, *parameters, handle);
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
  if (!OnThread("GetSwapChain")) return D3DERR_INVALIDCALL;
  if (!swapChain) return D3DERR_INVALIDCALL;
  *swapChain = nullptr;
  if (index != 0) return D3DERR_INVALIDCALL;
  *swapChain = implicitChain_;
  implicitChain_->AddRefTarget();
  return D3D_OK;
}

// Counts the implicit chain alone: additional chains belong to the program and cannot be reached
// through GetSwapChain, which accepts just index 0.
UINT Device::GetNumberOfSwapChains() { return 1; }

// Rebuilds the implicit objects and the default state on the same context and pipeline. The checks
// come first, so a refused Reset leaves bindings, surfaces and state as they were. Managed and
// system-memory resources survive it, though they are no longer bound.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
  if (!OnThread("Reset")) return D3DERR_INVALIDCALL;
  RecordCall("Reset");
  if (!parameters) return D3DERR_INVALIDCALL;
  if (loss_ == LossState::Lost || Knobs().devicesLost) return D3DERR_DEVICELOST;
  // Objects of the default pool must all be released first.
  for (const Object* o : childList_) {
    if (auto* t = dynamic_cast<const Texture*>(o); t && t->pool() == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (auto* v = dynamic_cast<const VolumeTexture*>(o); v && v->pool() == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if (auto* b = dynamic_cast<const VertexBuffer*>(o); b && b->store.pool == D3DPOOL_DEFAULT)
      return D3DERR_INVALIDCALL;
    if (auto* b = dynamic_cast<const IndexBuffer*>(o); b && b->store.pool == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    // The cast is there just to call image(), which is not const; nothing is changed.
    if (auto* s = dynamic_cast<const Surface*>(o); s && const_cast<Surface*>(s)->image().pool == D3DPOOL_DEFAULT) {
      return D3DERR_INVALIDCALL;
    }
    if (dynamic_cast<const SwapChain*>(o)) return D3DERR_INVALIDCALL;
  }
  HRESULT hr = ValidatePresentParameters(parameters, window());
  if (FAILED(hr)) return hr;
  MakeCurrent();
  // An open scene ends here without an EndScene, so the program must begin a new one.
  inScene_ = false;
  ReleaseBindings();
  DestroyImplicitObjects();
  hr = CreateImplicitObjects(*parameters);
  if (FAILED(hr)) return hr;
  SetDefaultState();
  // Set only after the rebuild succeeded, so a failed attempt still answers as not reset.
  loss_ = LossState::Ok;
  Clear(0, nullptr, D3DCLEAR_TARGET | (autoDepth_ ? D3DCLEAR_ZBUFFER : 0), 0, 1.0f, 0);
  return D3D_OK;
}

HRESULT Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                        const RGNDATA* /*dirtyRegion*/) {
  if (!OnThread("Present")) return D3DERR_INVALIDCALL;
  return implicitChain_->PresentChecked(sourceRect, destRect, destWindowOverride);
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** backBuffer) {
  if (!OnThread("GetBackBuffer")) return D3DERR_INVALIDCALL;
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  return implicitChain_->GetBackBuffer(index, type, backBuffer);
}

HRESULT Device::GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) {
  if (!OnThread("GetRasterStatus")) return D3DERR_INVALIDCALL;
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  return implicitChain_->GetRasterStatus(status);
}

HRESULT Device::SetDialogBoxMode(BOOL enable) {
  if (!OnThread("SetDialogBoxMode")) return D3DERR_INVALIDCALL;
  RecordCall("SetDialogBoxMode", enable);
  // Switching the mode on needs a lockable back buffer; switching it off is accepted either way.
  if (enable && !(implicitChain_->parameters().Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) {
    return D3DERR_INVALIDCALL;
  }
  dialogBoxMode_ = enable != FALSE;
  return D3D_OK;
}

HRESULT Device::SetMaximumFrameLatency(UINT frames) {
  if (!OnThread("SetMaximumFrameLatency")) return D3DERR_INVALIDCALL;
  if (frames > 16) return D3DERR_INVALIDCALL;
  // 0 asks for the default of 3 frames; 1 to 16 are taken as given.
  maxFrameLatency_ = frames == 0 ? 3 : frames;
  return D3D_OK;
}

HRESULT Device::GetMaximumFrameLatency(UINT* frames) {
  if (!OnThread("GetMaximumFrameLatency")) return D3DERR_INVALIDCALL;
  if (!frames) return D3DERR_INVALIDCALL;
  *frames = maxFrameLatency_;
  return D3D_OK;
}

// ---------------------------------------------------------------- targets
void Device::ResetViewportAndScissor(Surface* target) {
  if (!target) return;
  const Image& image = target->image();
  // Covers the whole target with the full depth range, 0 to 1.
  state_.viewport = {0, 0, image.width, image.height, 0.0f, 1.0f};
  state_.scissor = {0, 0, static_cast<LONG>(image.width), static_cast<LONG>(image.height)};
  pipeline_->MarkRasterDirty();
  pipeline_->MarkUniformsDirty();
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (!OnThread("SetRenderTarget")) return D3DERR_INVALIDCALL;
  RecordCall("SetRenderTarget", index, surface);
  if (index >= caps_.NumSimultaneousRTs) return D3DERR_INVALIDCALL;
  Surface* s = AsSurface(surface);
  if (surface && (!s || s->device() != this || !s->IsRenderTarget())) return D3DERR_INVALIDCALL;
  // The first target can be replaced but not removed; a null at a higher index empties that slot.
  if (index == 0 && !s) return D3DERR_INVALIDCALL;
  SetSurfaceSlot(state_.renderTargets[index], s);
  // Happens even when the same surface is bound again, so a program must set its own viewport
  // after the target, not before.
  if (index == 0) ResetViewportAndScissor(s);
  framebufferDirty_ = true;
  pipeline_->MarkTargetsDirty();
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!OnThread("GetRenderTarget")) return D3DERR_INVALIDCALL;
  if (!surface || index >= caps_.NumSimultaneousRTs) return D3DERR_INVALIDCALL;
  *surface = state_.renderTargets[index];
  // An empty slot answers with null and "not found", and no reference is taken.
  if (!*surface) return D3DERR_NOTFOUND;
  state_.renderTargets[index]->AddRefTarget();
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  if (!OnThread("SetDepthStencilSurface")) return D3DERR_INVALIDCALL;
  RecordCall("SetDepthStencilSurface", surface);
  Surface* s = AsSurface(surface);
  // Null is allowed and leaves drawing without a depth surface. The viewport is not touched,
  // unlike with the first render target.
  if (surface && (!s || s->device() != this || s->surfaceKind() != Surface::Kind::DepthStencil)) {
    return D3DERR_INVALIDCALL;
  }
  SetSurfaceSlot(state_.depthStencil, s);
  framebufferDirty_ = true;
  pipeline_->MarkRasterDirty();
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!OnThread("GetDepthStencilSurface")) return D3DERR_INVALIDCALL;
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = state_.depthStencil;
  if (!*surface) return D3DERR_NOTFOUND;
  state_.depthStencil->AddRefTarget();
  return D3D_OK;
}

void Device::AttachImage(GLenum target, const Image& image) {
  glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image.glTexture, image.glLevel);
}

// Tells a back buffer's swap chain that its pixels are about to change; other surfaces need no
// notice. The flag says whether the write replaces the whole picture.
void Device::BeforeSurfaceWrite(Surface* surface, bool whole) {
  if (surface && surface->surfaceKind() == Surface::Kind::BackBuffer)
    surface->swapChain()->BeforeBackBufferWrite(whole);
}

void Device::BeforeTargetsWrite() {
  for (Surface* rt : state_.renderTargets) {
    if (rt && rt->surfaceKind() == Surface::Kind::BackBuffer) rt->swapChain()->BeforeBackBufferWrite(false);
  }
}

// Binds a framebuffer holding the current targets and says whether it can be drawn into. One is
// kept for each combination of textures and levels, so switching back to earlier targets costs a
// lookup instead of a new setup and completeness check.
bool Device::CheckRenderTargetFramebuffer() {
  if (framebufferDirty_) {
    static_assert(kMaxRenderTargets == 4);
    // Nine places: texture and level for each of the four targets, then the depth texture at place
    // 8. Target texture 7 at level 0 with depth texture 9 gives 7, 0, six zeros, 9.
    std::array<GLuint, 2 * kMaxRenderTargets + 1> key{};
    for (int i = 0; i < kMaxRenderTargets; ++i) {
      if (Surface* rt = state_.renderTargets[i]) {
        key[2 * i] = rt->image().glTexture;
        key[2 * i + 1] = static_cast<GLuint>(rt->image().glLevel);
      }
    }
    Surface* ds = state_.depthStencil;
    key[2 * kMaxRenderTargets] = ds ? ds->image().glTexture : 0;
    auto [it, made] = targetFramebuffers_.try_emplace(key);
    TargetFramebuffer& f = it->second;
    if (made) {
      glGenFramebuffers(1, &f.name);
      pipeline_->gl().BindFramebuffer(f.name);
      GLenum buffers[kMaxRenderTargets];
      for (int i = 0; i < kMaxRenderTargets; ++i) {
        const GLuint texture = key[2 * i];
        if (texture) {
          glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, texture,
                                 static_cast<GLint>(key[2 * i + 1]));
        }
        // Buffer i stays at place i even when an earlier slot is empty, so shader output i reaches
        // target i.
        buffers[i] = texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
      }
      glDrawBuffers(kMaxRenderTargets, buffers);
      if (key[2 * kMaxRenderTargets]) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, key[2 * kMaxRenderTargets], 0);
      }
      // Asked once, when the framebuffer is made; an incomplete result is cached like a complete
      // one.
      f.complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    currentFramebuffer_ = f.name;
    framebufferComplete_ = f.complete;
    framebufferDirty_ = false;
  }
  // Done even when the targets are unchanged, since another framebuffer may have been bound in
  // between.
  pipeline_->gl().BindFramebuffer(currentFramebuffer_);
  return framebufferComplete_;
}

// Drops the cached framebuffers that hold a texture about to lose its name. OpenGL may hand the
// same name to a new texture, and the old key would then match a framebuffer with the wrong
// attachment.
void Device::ForgetTexture(GLuint texture) {
  // 0 marks an empty place in the keys, so searching for it would drop nearly every framebuffer.
  if (!texture) return;
  for (auto it = targetFramebuffers_.begin(); it != targetFramebuffers_.end();) {
    bool holds = false;
    for (size_t i = 0; i < it->first.size(); i += 2)
      holds = holds || it->first[i] == texture;  // textures at even places
    if (!holds) {
      ++it;
      continue;
    }
    if (it->second.name == currentFramebuffer_) {
      // The current choice is being deleted, so the next check must look one up or make it again.
      currentFramebuffer_ = 0;
      framebufferDirty_ = true;
    }
    if (pipeline_) pipeline_->gl().ForgetTargetState();
    // Without a current context the name is left for the context's own deletion to free.
    if (contextCurrent_) glDeleteFramebuffers(1, &it->second.name);
    it = targetFramebuffers_.erase(it);
  }
  if (pipeline_) pipeline_->ForgetTexture(texture);
}

// ---------------------------------------------------------------- scene and clear
HRESULT Device::BeginScene() {
  if (!OnThread("BeginScene")) return D3DERR_INVALIDCALL;
  RecordCall("BeginScene");
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!OnThread("EndScene")) return D3DERR_INVALIDCALL;
  RecordCall("EndScene");
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  MakeCurrent();
  // Hands the queued commands to OpenGL for execution without waiting for them to finish.
  glFlush();
  return D3D_OK;
}

// Clears the viewport's area, or the given rectangles cut to it, in the bound targets and the
// depth surface. It changes masks and the scissor box on the way and marks the raster state dirty
// at the end, so the next draw puts its own back.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  if (!OnThread("Clear")) return D3DERR_INVALIDCALL;
  RecordCall("Clear", count, flags, color, z, stencil);
  if (count > 0 && !rects) return D3DERR_INVALIDCALL;
  if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !state_.depthStencil) return D3DERR_INVALIDCALL;
  if (flags & D3DCLEAR_STENCIL) return D3DERR_INVALIDCALL;  // no depth format here carries stencil
  // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
  if ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f)) return D3DERR_INVALIDCALL;
  MakeCurrent();
  // The cleared area never leaves the viewport (nor the scissor rectangle
  // while the scissor test is on).
  const D3DVIEWPORT9& vp = state_.viewport;
  LONG left = static_cast<LONG>(vp.X), top = static_cast<LONG>(vp.Y);
  LONG right = left + static_cast<LONG>(vp.Width), bottom = top + static_cast<LONG>(vp.Height);
  if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
    left = std::max(left, state_.scissor.left);
    top = std::max(top, state_.scissor.top);
    right = std::min(right, state_.scissor.right);
    bottom = std::min(bottom, state_.scissor.bottom);
  }
  if (flags & D3DCLEAR_TARGET) {
    for (Surface* rt : state_.renderTargets) {
      if (!rt) continue;
      const Image& image = rt->image();
      // A rectangle list counts as partial even if it covers everything. Without one, a 320 by 240
      // viewport on a 640 by 480 target is partial as well.
      bool whole = count == 0 && left <= 0 && top <= 0 && right >= static_cast<LONG>(image.width) &&
                   bottom >= static_cast<LONG>(image.height);
      BeforeSurfaceWrite(rt, whole);
    }
  }
  // Targets that do not form a complete framebuffer are left alone, and the call still succeeds.
  if (!CheckRenderTargetFramebuffer()) return D3D_OK;
  GLbitfield bits = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    ColorToFloats(color, c);
    pipeline_->gl().ClearColor(c);
    // An OpenGL clear obeys the colour masks, while a Direct3D clear ignores the colour write
    // states, so all channels are opened first. The depth mask below is opened for the same
    // reason.
    for (GLuint i = 0; i < kMaxRenderTargets; ++i) pipeline_->gl().ColorMask(i, true, true, true, true);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    pipeline_->gl().ClearDepth(z);
    pipeline_->gl().DepthMask(true);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  // The framebuffer's extent: the smallest of what it holds.
  LONG width = std::numeric_limits<LONG>::max(), height = width;
  // A 512 by 512 target with a 1024 by 768 depth surface counts as 512 by 512, since drawing
  // reaches only the area they share.
  for (Surface* rt : state_.renderTargets) {
    if (!rt) continue;
    width = std::min(width, static_cast<LONG>(rt->image().width));
    height = std::min(height, static_cast<LONG>(rt->image().height));
  }
  if (Surface* ds = state_.depthStencil) {
    width = std::min(width, static_cast<LONG>(ds->image().width));
    height = std::min(height, static_cast<LONG>(ds->image().height));
  }
  DWORD n = count > 0 ? count : 1;
  // Without rectangles the loop runs once over the area worked out above.
  for (DWORD i = 0; i < n; ++i) {
    LONG l = left, t = top, r = right, b = bottom;
    if (count > 0) {
      // With a 640 by 480 viewport at the origin, a rectangle from (600, 400) to (700, 500) is cut
      // to (640, 480), leaving a box 40 wide and 80 high.
      l = std::max(l, rects[i].x1);
      t = std::max(t, rects[i].y1);
      r = std::min(r, rects[i].x2);
      b = std::min(b, rects[i].y2);
    }
    // Empty or reversed rectangles, and those outside the viewport, clear nothing; the others in
    // the list still count.
    if (r <= l || b <= t || SkipRaster()) continue;
    // A clear of all of it needs no scissor box (most clears are).
    const bool all = l <= 0 && t <= 0 && r >= width && b >= height;
    pipeline_->gl().Enable(GLState::kScissor, !all);
    if (!all) pipeline_->gl().Scissor(l, t, r - l, b - t);
    glClear(bits);
  }
  pipeline_->MarkRasterDirty();
  return D3D_OK;
}

}  // namespace d3d
}  // namespace plat
