// Draw calls and shader creation.
#include "platform/d3d9/pipeline.h"

namespace plat::d3d {

// Validates Direct3D 9 draw calls and packs them into DrawCall records for the pipeline, and
// creates shader objects from shader code. The Device methods check the thread first, then record
// the call, then check the arguments. A draw needs an open scene, and reports success without
// drawing when it has no primitives or the loss state is not Ok. The context is made current just
// before work goes to the pipeline. Draws from program memory also clear bindings in the shared
// state_, so a later draw must bind its buffers again. Both shader creators go through MakeShader.
UINT PrimitiveVertices(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    // Strips and fans: the first triangle takes three vertices and each further one adds a single
    // vertex, so 4 triangles need 6.
    default: return primitives + 2;
  }
}

namespace {

bool ValidPrimitive(D3DPRIMITIVETYPE type) { return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN; }

// Shader objects from the stand-in's code, for a version the caps allow and
// source that compiles.
template <class Shader, class Interface>
HRESULT MakeShader(Device* device, Pipeline* pipeline, const DWORD* function, bool pixel, DWORD capsVersion,
                   Interface** shader) {
  // The output pointer is cleared before the other checks, so a caller that ignores the error
  // finds null there.
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  ShaderCode code;
  if (!ParseShaderCode(function, pixel, &code)) return D3DERR_INVALIDCALL;
  // The low 16 bits hold major and minor version; the mask drops the bits that tell vertex from
  // pixel shaders. Code for 0x0300 fails against caps of 0x0200.
  if ((code.version & 0xFFFF) > (capsVersion & 0xFFFF)) return D3DERR_INVALIDCALL;
  // Direct3D's vertex shaders have 16 input registers.
  if (__builtin_popcount(code.reads) > kMaxVertexInputs) return D3DERR_INVALIDCALL;
  device->MakeCurrent();
  // Runs after MakeCurrent and before the object is created, so source that does not compile fails
  // here at creation, not at the first draw.
  if (!pipeline->CheckShader(code, pixel)) return D3DERR_INVALIDCALL;
  *shader = new Shader(device, std::move(code));
  return D3D_OK;
}

}  // namespace

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  if (!OnThread("DrawPrimitive")) return D3DERR_INVALIDCALL;
  RecordCall("DrawPrimitive", type, startVertex, primitiveCount);
  if (!ValidPrimitive(type) || !inScene_) return D3DERR_INVALIDCALL;
  // Comes after the argument checks, so a bad type or a draw outside a scene is an error even with
  // zero primitives.
  if (primitiveCount == 0 || loss_ != LossState::Ok) return D3D_OK;
  MakeCurrent();
  DrawCall call{type, primitiveCount};
  call.startVertex = startVertex;
  return pipeline_->Draw(call);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT /*minVertexIndex*/,
                                     UINT /*numVertices*/, UINT startIndex, UINT primitiveCount) {
  if (!OnThread("DrawIndexedPrimitive")) return D3DERR_INVALIDCALL;
  RecordCall("DrawIndexedPrimitive", type, baseVertexIndex, startIndex, primitiveCount);
  if (!ValidPrimitive(type) || !inScene_ || !state_.indices) return D3DERR_INVALIDCALL;
  if (primitiveCount == 0 || loss_ != LossState::Ok) return D3D_OK;
  UINT indexSize = state_.indices->format() == D3DFMT_INDEX32 ? 4 : 2;
  // Bounds check in bytes. A list of 2 triangles from startIndex 6 with 16-bit indices needs (6 +
  // 6) * 2 = 24 bytes in the buffer.
  if ((static_cast<size_t>(startIndex) + PrimitiveVertices(type, primitiveCount)) * indexSize >
      state_.indices->store.data.size()) {
    return D3DERR_INVALIDCALL;
  }
  MakeCurrent();
  DrawCall call{type, primitiveCount};
  call.indexed = true;
  call.baseVertex = baseVertexIndex;
  call.startIndex = startIndex;
  call.indexFormat = state_.indices->format();
  return pipeline_->Draw(call);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertexData, UINT vertexStride) {
  if (!OnThread("DrawPrimitiveUP")) return D3DERR_INVALIDCALL;
  RecordCall("DrawPrimitiveUP", type, primitiveCount, vertexStride);
  if (!ValidPrimitive(type) || !inScene_ || !vertexData || vertexStride == 0) return D3DERR_INVALIDCALL;
  HRESULT hr = D3D_OK;
  if (primitiveCount > 0 && loss_ == LossState::Ok) {
    MakeCurrent();
    DrawCall call{type, primitiveCount};
    call.vertexData = vertexData;
    call.vertexStride = vertexStride;
    // A strip of 3 triangles with a stride of 20 reads 5 * 20 = 100 bytes.
    call.vertexBytes = PrimitiveVertices(type, primitiveCount) * vertexStride;
    hr = pipeline_->Draw(call);
  }
  // Drawing from program memory leaves stream 0 unset, as Direct3D does.
  Rebind<VertexBuffer>(state_.streams[0].buffer, nullptr);
  state_.streams[0].offset = 0;
  state_.streams[0].stride = 0;
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                       UINT primitiveCount, const void* indexData, D3DFORMAT indexFormat,
                                       const void* vertexData, UINT vertexStride) {
  if (!OnThread("DrawIndexedPrimitiveUP")) return D3DERR_INVALIDCALL;
  RecordCall("DrawIndexedPrimitiveUP", type, minVertexIndex, numVertices, primitiveCount, indexFormat, vertexStride);
  if (!ValidPrimitive(type) || !inScene_ || !indexData || !vertexData || vertexStride == 0) return D3DERR_INVALIDCALL;
  if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  HRESULT hr = D3D_OK;
  if (primitiveCount > 0 && loss_ == LossState::Ok) {
    MakeCurrent();
    DrawCall call{type, primitiveCount};
    call.indexed = true;
    call.vertexData = vertexData;
    call.vertexStride = vertexStride;
    // Index 0 refers to the start of vertexData, so the vertices below minVertexIndex count
    // towards the size: 10 + 4 vertices of 16 bytes give 224.
    call.vertexBytes = (minVertexIndex + numVertices) * vertexStride;
    call.indexData = indexData;
    call.indexFormat = indexFormat;
    hr = pipeline_->Draw(call);
  }
  // Runs for an empty or skipped draw too, but not after a rejected one, which returns earlier
  // with the bindings intact.
  Rebind<VertexBuffer>(state_.streams[0].buffer, nullptr);
  state_.streams[0].offset = 0;
  state_.streams[0].stride = 0;
  Rebind<IndexBuffer>(state_.indices, nullptr);
  return hr;
}

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (!OnThread("CreateVertexShader")) return D3DERR_INVALIDCALL;
  RecordCall("CreateVertexShader", function);
  return MakeShader<VertexShader>(this, pipeline_.get(), function, false, caps_.VertexShaderVersion, shader);
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (!OnThread("CreatePixelShader")) return D3DERR_INVALIDCALL;
  RecordCall("CreatePixelShader", function);
  return MakeShader<PixelShader>(this, pipeline_.get(), function, true, caps_.PixelShaderVersion, shader);
}

}  // namespace plat::d3d
