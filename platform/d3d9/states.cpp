// Device state setters and getters: render, stage and sampler states,
// textures, transforms, viewport, scissor, material, lights, vertex input,
// shaders and shader constants.
#include <cstdio>
#include <cstring>

#include "platform/d3d9/pipeline.h"

namespace plat::d3d {

// Keeps the device's settable state in state_ and hands it back. A setter checks the thread,
// passes the call to RecordCall, validates its arguments and stores the value; where programs,
// uniforms, raster settings or sampler units depend on it, it marks just that part of the pipeline
// stale. Getters check the thread and copy out of state_. Objects are bound through Rebind and
// handed out with an added reference, which the caller has to release. The matrix product is
// summed into a local result, so MultiplyTransform can use one slot as both operand and
// destination.
D3DMATRIX MultiplyMatrices(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  }
  return r;
}

namespace {

// Returns a pointer into the state itself, so callers read or overwrite the matrix in place. World
// matrices take the values 256 to 511: state 258 gives world[2]. Any other unknown value gives
// null, which the callers turn into D3DERR_INVALIDCALL.
D3DMATRIX* TransformSlot(DeviceState& s, D3DTRANSFORMSTATETYPE state) {
  DWORD t = state;
  if (t == D3DTS_VIEW) return &s.view;
  if (t == D3DTS_PROJECTION) return &s.projection;
  if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) return &s.textureMatrices[t - D3DTS_TEXTURE0];
  if (t >= 256 && t < 512) return &s.world[t - 256];
  return nullptr;
}

// Vertex-texture and displacement samplers exist in the API but sample
// nothing here.
bool IgnoredSampler(DWORD sampler) { return sampler >= 256 && sampler <= 260; }

// 0 none, 1 2-D, 2 volume.
int SamplerKind(IDirect3DBaseTexture9* texture) {
  Object* o = ObjectOf(texture);
  if (!o) return 0;
  // Whatever is not a VolumeTexture counts as 2-D.
  return dynamic_cast<VolumeTexture*>(o) ? 2 : 1;
}

// Each light type is checked only for the fields it uses: a directional light may carry any range,
// a point light a zero direction.
bool ValidLight(const D3DLIGHT9& l) {
  if (l.Type < D3DLIGHT_POINT || l.Type > D3DLIGHT_DIRECTIONAL) return false;
  // Written as a negated comparison so that a NaN range fails too; `Range < 0` would let it pass.
  // The spot angles below use the same form.
  if (l.Type != D3DLIGHT_DIRECTIONAL && !(l.Range >= 0.0f)) return false;
  if (l.Type != D3DLIGHT_POINT && l.Direction.x == 0.0f && l.Direction.y == 0.0f && l.Direction.z == 0.0f) {
    return false;
  }
  if (l.Type == D3DLIGHT_SPOT && !(l.Theta >= 0.0f && l.Phi >= l.Theta)) return false;
  return true;
}

// Copies whole registers into a constant file. Testing start against N first keeps `N - start`
// from wrapping: with N = 16 and start 14, a count of 2 fits and 3 is refused with nothing
// written. bytesPerRegister has to equal the size of one T, or the offset and the copied length
// would disagree.
template <class T, size_t N>
HRESULT SetConstants(std::array<T, N>& dest, UINT start, const void* data, UINT count, size_t bytesPerRegister) {
  if (!data || start > N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(&dest[start], data, bytesPerRegister * count);
  return D3D_OK;
}

// Applies the same bounds as SetConstants; on failure the caller's buffer is left untouched.
template <class T, size_t N>
HRESULT GetConstants(const std::array<T, N>& src, UINT start, void* data, UINT count, size_t bytesPerRegister) {
  if (!data || start > N || count > N - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, &src[start], bytesPerRegister * count);
  return D3D_OK;
}

}  // namespace

// The call is recorded before the range and equality tests, so refused and redundant calls are
// recorded as well.
HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (!OnThread("SetRenderState")) return D3DERR_INVALIDCALL;
  RecordCall("SetRenderState", state, value);
  if (state >= state_.renderStates.size()) return D3DERR_INVALIDCALL;
  // Setting the value already held leaves the pipeline's derived state valid, so nothing is
  // marked.
  if (state_.renderStates[state] == value) return D3D_OK;
  state_.renderStates[state] = value;
  pipeline_->MarkRenderStateDirty(state);
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!OnThread("GetRenderState")) return D3DERR_INVALIDCALL;
  if (!value || state >= state_.renderStates.size()) return D3DERR_INVALIDCALL;
  *value = state_.renderStates[state];
  return D3D_OK;
}

// Binds a texture or, with null, empties the stage. The reference held on the previous texture is
// Rebind's business, not the caller's.
HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  if (!OnThread("SetTexture")) return D3DERR_INVALIDCALL;
  RecordCall("SetTexture", stage, texture);
  // These samplers succeed without storing the texture, so GetTexture later answers null for them.
  if (IgnoredSampler(stage)) return D3D_OK;
  if (stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
  if (texture) {
    // The interface pointer is cast across to the common Object base to learn which device made
    // it; a texture of another device is refused.
    auto* object = dynamic_cast<Object*>(texture);
    if (!object || object->device() != this) return D3DERR_INVALIDCALL;
  }
  if (state_.textures[stage] == texture) return D3D_OK;
  // The fixed stages are generated for the kind of texture a stage samples
  // (none, 2-D, volume); another texture of the same kind rebinds one unit.
  if (SamplerKind(state_.textures[stage]) != SamplerKind(texture)) pipeline_->MarkProgramDirty();
  // The comparison of kinds has to come before this, since the slot then no longer holds the old
  // texture.
  Rebind<IDirect3DBaseTexture9>(state_.textures[stage], texture);
  pipeline_->MarkTextureDirty(stage);
  return D3D_OK;
}

// The result is cleared before the stage is checked, so a bad stage leaves null behind rather than
// a stale pointer. A bound texture comes back with a reference added.
HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (!OnThread("GetTexture")) return D3DERR_INVALIDCALL;
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (IgnoredSampler(stage)) return D3D_OK;
  if (stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
  *texture = state_.textures[stage];
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}

// All stages share one array type, so the size of stage 0 bounds the type index for each of them.
HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!OnThread("GetTextureStageState")) return D3DERR_INVALIDCALL;
  if (!value || stage >= kMaxTextureStages || type >= state_.stageStates[0].size()) return D3DERR_INVALIDCALL;
  *value = state_.stageStates[stage][type];
  return D3D_OK;
}

// Stores one fixed-function stage setting and decides how much has to be derived again.
HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (!OnThread("SetTextureStageState")) return D3DERR_INVALIDCALL;
  RecordCall("SetTextureStageState", stage, type, value);
  if (stage >= kMaxTextureStages || type >= state_.stageStates[0].size()) return D3DERR_INVALIDCALL;
  if (state_.stageStates[stage][type] == value) return D3D_OK;
  state_.stageStates[stage][type] = value;
  // The stage constant is only a value fed to the program, so new uniforms are enough. Any other
  // type, such as D3DTSS_COLOROP, can change the generated stage code and so needs the program
  // looked up anew.
  if (type == D3DTSS_CONSTANT) {
    pipeline_->MarkUniformsDirty();
  } else {
    pipeline_->MarkProgramDirty();
  }
  return D3D_OK;
}

// The type is checked before the sampler, so a bad type fails even for an ignored sampler. Those
// samplers read 0 whatever was set, because SetSamplerState drops their values.
HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  if (!OnThread("GetSamplerState")) return D3DERR_INVALIDCALL;
  if (!value || type >= state_.samplerStates[0].size()) return D3DERR_INVALIDCALL;
  if (IgnoredSampler(sampler)) {
    *value = 0;
    return D3D_OK;
  }
  if (sampler >= kMaxSamplers) return D3DERR_INVALIDCALL;
  *value = state_.samplerStates[sampler][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (!OnThread("SetSamplerState")) return D3DERR_INVALIDCALL;
  RecordCall("SetSamplerState", sampler, type, value);
  if (type >= state_.samplerStates[0].size()) return D3DERR_INVALIDCALL;
  if (IgnoredSampler(sampler)) return D3D_OK;
  if (sampler >= kMaxSamplers) return D3DERR_INVALIDCALL;
  if (state_.samplerStates[sampler][type] == value) return D3D_OK;
  state_.samplerStates[sampler][type] = value;
  // Only this sampler is marked; the others keep their settings.
  pipeline_->MarkSamplerDirty(sampler);
  return D3D_OK;
}

// Answers one pass without looking at the state that is set.
HRESULT Device::ValidateDevice(DWORD* passes) {
  if (!OnThread("ValidateDevice")) return D3DERR_INVALIDCALL;
  if (!passes) return D3DERR_INVALIDCALL;
  *passes = 1;
  return D3D_OK;
}

// The matrix is copied, so the caller may change or free its own afterwards.
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!OnThread("SetTransform")) return D3DERR_INVALIDCALL;
  RecordCall("SetTransform", state);
  D3DMATRIX* slot = TransformSlot(state_, state);
  if (!matrix || !slot) return D3DERR_INVALIDCALL;
  *slot = *matrix;
  pipeline_->MarkUniformsDirty();
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (!OnThread("GetTransform")) return D3DERR_INVALIDCALL;
  D3DMATRIX* slot = TransformSlot(state_, state);
  if (!matrix || !slot) return D3DERR_INVALIDCALL;
  *matrix = *slot;
  return D3D_OK;
}

// The new matrix goes on the left. Direct3D multiplies row vectors from the left, so it acts
// before what the slot already held: with a scale by 2 in the slot and a move by 1 along x
// multiplied in, x = 3 becomes (3 + 1) * 2 = 8.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!OnThread("MultiplyTransform")) return D3DERR_INVALIDCALL;
  RecordCall("MultiplyTransform", state);
  D3DMATRIX* slot = TransformSlot(state_, state);
  if (!matrix || !slot) return D3DERR_INVALIDCALL;
  *slot = MultiplyMatrices(*matrix, *slot);
  pipeline_->MarkUniformsDirty();
  return D3D_OK;
}

// Accepts only a viewport that lies wholly inside render target 0, so a target has to be bound
// first.
HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  if (!OnThread("SetViewport")) return D3DERR_INVALIDCALL;
  if (!viewport) return D3DERR_INVALIDCALL;
  // The fields are read here, which is why the null test comes before the recording.
  RecordCall("SetViewport", viewport->X, viewport->Y, viewport->Width, viewport->Height, viewport->MinZ,
             viewport->MaxZ);
  Surface* rt = state_.renderTargets[0];
  if (!rt) return D3DERR_INVALIDCALL;
  const Image& image = rt->image();
  const D3DVIEWPORT9& v = *viewport;
  // The position is tested before the subtraction, so the unsigned difference cannot wrap. On a
  // target 640 wide, X = 600 allows a width of up to 40; X = 640 is already refused. Sums such as
  // X + Width could overflow and slip through.
  if (v.Width == 0 || v.Height == 0 || v.X >= image.width || v.Y >= image.height || v.Width > image.width - v.X ||
      v.Height > image.height - v.Y) {
    return D3DERR_INVALIDCALL;
  }
  // The positive form inside the negation also refuses NaN. MinZ and MaxZ are not compared with
  // each other, so a reversed depth range is accepted.
  if (!(v.MinZ >= 0.0f && v.MinZ <= 1.0f && v.MaxZ >= 0.0f && v.MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
  state_.viewport = v;
  // The viewport feeds both raster state and uniforms, so both are marked; the scissor rectangle
  // needs only the first.
  pipeline_->MarkRasterDirty();
  pipeline_->MarkUniformsDirty();
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  if (!OnThread("GetViewport")) return D3DERR_INVALIDCALL;
  if (!viewport) return D3DERR_INVALIDCALL;
  *viewport = state_.viewport;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
  if (!OnThread("SetScissorRect")) return D3DERR_INVALIDCALL;
  if (!rect) return D3DERR_INVALIDCALL;
  RecordCall("SetScissorRect", rect->left, rect->top, rect->right, rect->bottom);
  state_.scissor = *rect;
  pipeline_->MarkRasterDirty();
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  if (!OnThread("GetScissorRect")) return D3DERR_INVALIDCALL;
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = state_.scissor;
  return D3D_OK;
}

// Only the pointer is recorded, not the fields, so recording may come before the null test.
HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
  if (!OnThread("SetMaterial")) return D3DERR_INVALIDCALL;
  RecordCall("SetMaterial", material);
  if (!material) return D3DERR_INVALIDCALL;
  state_.material = *material;
  pipeline_->MarkUniformsDirty();
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
  if (!OnThread("GetMaterial")) return D3DERR_INVALIDCALL;
  if (!material) return D3DERR_INVALIDCALL;
  *material = state_.material;
  return D3D_OK;
}

// Lights live in a map keyed by index, so indices may be sparse and large without cost for the
// gaps.
HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  if (!OnThread("SetLight")) return D3DERR_INVALIDCALL;
  RecordCall("SetLight", index, light ? light->Type : D3DLIGHTTYPE{});
  if (!light || !ValidLight(*light)) return D3DERR_INVALIDCALL;
  auto it = state_.lights.find(index);
  if (it == state_.lights.end()) {
    // A new light starts disabled. The program depends on enabled lights only, so it need not be
    // marked here.
    state_.lights[index] = {*light, false};
  } else {
    // The generated lighting depends on the types of the enabled lights.
    if (it->second.enabled && it->second.light.Type != light->Type) pipeline_->MarkProgramDirty();
    // The enabled flag is left alone: replacing a lit light keeps it lit.
    it->second.light = *light;
  }
  pipeline_->MarkUniformsDirty();
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  if (!OnThread("GetLight")) return D3DERR_INVALIDCALL;
  auto it = state_.lights.find(index);
  if (!light || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *light = it->second.light;
  return D3D_OK;
}

// Switches a light on or off, creating a default one when the index is unknown, even if the call
// is to switch it off.
HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  if (!OnThread("LightEnable")) return D3DERR_INVALIDCALL;
  RecordCall("LightEnable", index, enable);
  auto it = state_.lights.find(index);
  if (it == state_.lights.end()) {
    // Enabling a light never set gives the default light: white, directional,
    // pointing along +z.
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    // Inserted as disabled, so that the count below leaves it out and the change of state is
    // noticed further down.
    it = state_.lights.emplace(index, LightSlot{light, false}).first;
  }
  if (enable && !it->second.enabled) {
    // The device lights with at most MaxActiveLights at once; a further
    // light is refused rather than left dark without a word.
    size_t enabled = 0;
    // This light is known to be off here, so the count covers the others only; reaching the limit
    // already leaves no room for it.
    for (const auto& [i, slot] : state_.lights) enabled += slot.enabled ? 1 : 0;
    if (enabled >= kMaxLights) {
      std::fprintf(stderr, "d3d9: LightEnable(%lu): %d lights are already enabled\n", static_cast<unsigned long>(index),
                   kMaxLights);
      return D3DERR_INVALIDCALL;
    }
  }
  // BOOL is an integer, so it is reduced to true or false before comparing: passing 2 for a light
  // that is on counts as no change.
  if (it->second.enabled == (enable != FALSE)) return D3D_OK;
  it->second.enabled = enable != FALSE;
  // Which lights are on shapes the generated lighting code, and their values have to be supplied
  // to it, hence both marks.
  pipeline_->MarkProgramDirty();
  pipeline_->MarkUniformsDirty();
  return D3D_OK;
}

// Unlike LightEnable, this creates nothing: an index never set or enabled is an error.
HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  if (!OnThread("GetLightEnable")) return D3DERR_INVALIDCALL;
  auto it = state_.lights.find(index);
  if (!enable || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled ? TRUE : FALSE;
  return D3D_OK;
}

// Declaration and FVF are two ways to describe the vertex, and the later non-null one wins. Null
// unbinds the declaration but leaves the FVF code as it is.
HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  if (!OnThread("SetVertexDeclaration")) return D3DERR_INVALIDCALL;
  RecordCall("SetVertexDeclaration", declaration);
  auto* d = declaration ? dynamic_cast<VertexDeclaration*>(declaration) : nullptr;
  if (declaration && (!d || d->device() != this)) return D3DERR_INVALIDCALL;
  Rebind<VertexDeclaration>(state_.declaration, d);
  if (d) state_.fvf = 0;
  pipeline_->MarkProgramDirty();
  return D3D_OK;
}

// Gives null with D3D_OK when none is bound, as after SetFVF with a nonzero code.
HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  if (!OnThread("GetVertexDeclaration")) return D3DERR_INVALIDCALL;
  if (!declaration) return D3DERR_INVALIDCALL;
  *declaration = state_.declaration;
  if (state_.declaration) state_.declaration->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  if (!OnThread("SetFVF")) return D3DERR_INVALIDCALL;
  RecordCall("SetFVF", fvf);
  state_.fvf = fvf;
  // The other half of the rule in SetVertexDeclaration: a nonzero code displaces the declaration,
  // while zero clears only the code.
  if (fvf) Rebind<VertexDeclaration>(state_.declaration, nullptr);
  pipeline_->MarkProgramDirty();
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (!OnThread("GetFVF")) return D3DERR_INVALIDCALL;
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = state_.fvf;
  return D3D_OK;
}

// A null buffer unbinds the stream, yet offset and stride are stored all the same and
// GetStreamSource returns them.
HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  if (!OnThread("SetStreamSource")) return D3DERR_INVALIDCALL;
  RecordCall("SetStreamSource", stream, buffer, offset, stride);
  // The offset has to be a multiple of 4: 8 passes, while 6 & 3 = 2 is refused.
  if (stream >= kMaxStreams || (offset & 3)) return D3DERR_INVALIDCALL;
  auto* b = buffer ? dynamic_cast<VertexBuffer*>(buffer) : nullptr;
  if (buffer && (!b || b->device() != this)) return D3DERR_INVALIDCALL;
  StreamSource& s = state_.streams[stream];
  Rebind<VertexBuffer>(s.buffer, b);
  s.offset = offset;
  s.stride = stride;
  return D3D_OK;
}

// All three output pointers are required, and nothing is written unless each is given.
HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (!OnThread("GetStreamSource")) return D3DERR_INVALIDCALL;
  if (stream >= kMaxStreams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  const StreamSource& s = state_.streams[stream];
  *buffer = s.buffer;
  if (s.buffer) s.buffer->AddRef();
  *offset = s.offset;
  *stride = s.stride;
  return D3D_OK;
}

// An index buffer from another device is refused; null unbinds.
HRESULT Device::SetIndices(IDirect3DIndexBuffer9* indices) {
  if (!OnThread("SetIndices")) return D3DERR_INVALIDCALL;
  RecordCall("SetIndices", indices);
  auto* b = indices ? dynamic_cast<IndexBuffer*>(indices) : nullptr;
  if (indices && (!b || b->device() != this)) return D3DERR_INVALIDCALL;
  Rebind<IndexBuffer>(state_.indices, b);
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** indices) {
  if (!OnThread("GetIndices")) return D3DERR_INVALIDCALL;
  if (!indices) return D3DERR_INVALIDCALL;
  *indices = state_.indices;
  if (state_.indices) state_.indices->AddRef();
  return D3D_OK;
}

// Null selects the fixed-function vertex stage. It is independent of the pixel shader, since
// either kind of stage may be paired with the other.
HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  if (!OnThread("SetVertexShader")) return D3DERR_INVALIDCALL;
  RecordCall("SetVertexShader", shader);
  auto* s = shader ? dynamic_cast<VertexShader*>(shader) : nullptr;
  if (shader && (!s || s->device() != this)) return D3DERR_INVALIDCALL;
  Rebind<VertexShader>(state_.vertexShader, s);
  pipeline_->MarkProgramDirty();
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (!OnThread("GetVertexShader")) return D3DERR_INVALIDCALL;
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = state_.vertexShader;
  if (state_.vertexShader) state_.vertexShader->AddRef();
  return D3D_OK;
}

// Null selects the fixed-function pixel stage, whatever vertex shader is bound.
HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  if (!OnThread("SetPixelShader")) return D3DERR_INVALIDCALL;
  RecordCall("SetPixelShader", shader);
  auto* s = shader ? dynamic_cast<PixelShader*>(shader) : nullptr;
  if (shader && (!s || s->device() != this)) return D3DERR_INVALIDCALL;
  Rebind<PixelShader>(state_.pixelShader, s);
  pipeline_->MarkProgramDirty();
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!OnThread("GetPixelShader")) return D3DERR_INVALIDCALL;
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = state_.pixelShader;
  if (state_.pixelShader) state_.pixelShader->AddRef();
  return D3D_OK;
}

// Each use defines a setter and getter pair. Start and count are in registers, not in elements: a
// float or int register is four values of 4 bytes, a bool register one BOOL, so
// SetVertexShaderConstantF(10, data, 4) copies 64 bytes. The range is marked stale only after the
// copy succeeded, so a refused call marks nothing.
#define CONSTANT_ACCESSORS(Stage, Kind, field, type, bytes, file)                              \
  HRESULT Device::Set##Stage##ShaderConstant##Kind(UINT start, const type* data, UINT count) { \
    if (!OnThread("Set" #Stage "ShaderConstant" #Kind)) return D3DERR_INVALIDCALL;             \
    RecordCall("Set" #Stage "ShaderConstant" #Kind, start, count);                             \
    HRESULT hr = SetConstants(state_.field, start, data, count, bytes);                        \
    if (hr == D3D_OK) pipeline_->MarkConstantsDirty(Pipeline::file, start, count);             \
    return hr;                                                                                 \
  }                                                                                            \
  HRESULT Device::Get##Stage##ShaderConstant##Kind(UINT start, type* data, UINT count) {       \
    if (!OnThread("Get" #Stage "ShaderConstant" #Kind)) return D3DERR_INVALIDCALL;             \
    return GetConstants(state_.field, start, data, count, bytes);                              \
  }

// The int and bool files of a stage share one mark, so a range reported under it does not tell
// which of the two changed.
CONSTANT_ACCESSORS(Vertex, F, vsFloat, float, 16, kVertexFloat)
CONSTANT_ACCESSORS(Vertex, I, vsInt, int, 16, kVertexIntBool)
CONSTANT_ACCESSORS(Vertex, B, vsBool, BOOL, 4, kVertexIntBool)
CONSTANT_ACCESSORS(Pixel, F, psFloat, float, 16, kPixelFloat)
CONSTANT_ACCESSORS(Pixel, I, psInt, int, 16, kPixelIntBool)
CONSTANT_ACCESSORS(Pixel, B, psBool, BOOL, 4, kPixelIntBool)

#undef CONSTANT_ACCESSORS

}  // namespace plat::d3d
