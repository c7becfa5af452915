// Draws and shader creation: not drawn yet (the pipeline comes next).
#include "platform/d3d9/pipeline.h"

namespace plat::d3d {

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) { return D3DERR_INVALIDCALL; }
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) { return D3DERR_INVALIDCALL; }
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) { return D3DERR_INVALIDCALL; }
HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*, UINT) {
  return D3DERR_INVALIDCALL;
}
HRESULT Device::CreateVertexShader(const DWORD*, IDirect3DVertexShader9** shader) {
  if (shader) *shader = nullptr;
  return D3DERR_NOTAVAILABLE;
}
HRESULT Device::CreatePixelShader(const DWORD*, IDirect3DPixelShader9** shader) {
  if (shader) *shader = nullptr;
  return D3DERR_NOTAVAILABLE;
}

}  // namespace plat::d3d
