// The drawing pipeline of a device: vertex input, OpenGL state derived from
// the Direct3D states, and the programs (fixed-function or the engine's
// shaders) that draws run with, linked per pair and cached.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/d3d9/ffp.h"
#include "platform/d3d9/internal.h"
#include "platform/d3d9/vertex_input.h"

namespace plat::d3d {

bool ParseShaderCode(const DWORD* code, bool pixel, ShaderCode* out);

struct DrawCall {
  D3DPRIMITIVETYPE type;
  UINT primitiveCount;
  bool indexed = false;
  // From the bound buffers.
  UINT startVertex = 0;
  INT baseVertex = 0;
  UINT startIndex = 0;
  // From program memory (DrawPrimitiveUP, DrawIndexedPrimitiveUP).
  const void* vertexData = nullptr;
  UINT vertexStride = 0;
  UINT vertexBytes = 0;
  const void* indexData = nullptr;
  D3DFORMAT indexFormat = D3DFMT_INDEX16;
};

class Pipeline {
 public:
  explicit Pipeline(Device* device);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // OpenGL state was changed outside the pipeline, or Direct3D state that
  // maps to OpenGL state or uniforms changed.
  void InvalidateGLState();
  // Direct3D state that programs or their inputs depend on changed.
  void MarkProgramDirty() { programDirty_ = true; }
  void MarkConstantsDirty() { ++constantSerial_; }
  HRESULT Draw(const DrawCall& call);
  // Compiles an engine shader once at creation, so that broken source is
  // refused there.
  bool CheckShader(const ShaderCode& code, bool pixel);
  // Drops the programs made with a shader that goes away.
  void ForgetShader(uint32_t id);

 private:
  struct Program {
    GLuint id = 0;
    uint32_t vertexShader = 0, pixelShader = 0;  // engine shader ids, 0 for fixed stages
    uint64_t uniformSerial = ~0ull;
    uint64_t constantSerial = ~0ull;
    std::unordered_map<std::string, GLint> locations;
    GLint Location(const char* name);
  };

  bool ChooseProgram();
  GLuint VertexStage(const VertexKey& key, const VertexShader* shader);
  GLuint PixelStage(const PixelKey& key, const PixelShader* shader);
  void BuildKeys(VertexKey* vk, PixelKey* pk);
  void ApplyRasterState();
  void ApplyTextures();
  void ApplySamplers();
  void UploadUniforms(Program& p);
  void UploadConstants(Program& p);
  bool SetupVertexInput(const DrawCall& call);

  Device* device_;
  bool programDirty_ = true;
  bool glStateDirty_ = true;
  uint64_t uniformSerial_ = 0;
  uint64_t constantSerial_ = 0;
  VertexLayout layout_;
  bool layoutValid_ = false;
  Program* current_ = nullptr;
  std::unordered_map<std::string, GLuint> vertexStages_;
  std::unordered_map<std::string, GLuint> pixelStages_;
  std::unordered_map<std::string, Program> programs_;
  std::vector<std::pair<DWORD, D3DLIGHT9>> activeLights_;
  GLuint vao_ = 0;
  GLuint streamVertices_ = 0, streamIndices_ = 0;
  GLuint samplers_[kMaxSamplers] = {};
  std::array<std::array<DWORD, 14>, kMaxSamplers> appliedSamplers_{};
  bool samplersApplied_[kMaxSamplers] = {};
  bool mirrorOnce_ = false;
};

}  // namespace plat::d3d
