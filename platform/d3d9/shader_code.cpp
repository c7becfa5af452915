#include "platform/d3d9/shader_code.h"

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/d3d9/internal.h"
#include "platform/d3d9/pipeline.h"
#include "platform/d3d9/vertex_input.h"

namespace plat {

namespace {

struct Library {
  GlslLibrary function;
  void* user;
};

// The registered GLSL libraries by number and the lock that guards them.
struct LibraryRegistry {
  std::mutex mutex;
  std::map<DWORD, Library> libraries;
};

LibraryRegistry& LibraryState() {
  static auto* registry = new LibraryRegistry();
  return *registry;
}

std::map<DWORD, Library>& Libraries() { return LibraryState().libraries; }

void PutString(std::vector<uint8_t>& bytes, const char* text) {
  size_t n = std::strlen(text);
  bytes.insert(bytes.end(), text, text + n + 1);
}

void PutDword(std::vector<uint8_t>& bytes, size_t at, DWORD value) { std::memcpy(&bytes[at], &value, 4); }

// The comment holding the constant table, in Direct3D's layout: fourcc, the
// 28-byte table header, the constant descriptions, their type records, the
// strings. Offsets count from the header.
std::vector<DWORD> ConstantTable(DWORD version, const ShaderConstantDesc* constants, size_t count) {
  std::vector<uint8_t> t(28 + count * 20 + count * 16);
  PutDword(t, 0, 28);
  PutDword(t, 8, version);
  PutDword(t, 12, static_cast<DWORD>(count));
  PutDword(t, 16, 28);
  PutDword(t, 20, 0);
  for (size_t i = 0; i < count; ++i) {
    size_t info = 28 + i * 20, type = 28 + count * 20 + i * 16;
    WORD words[4] = {constants[i].registerSet, constants[i].registerIndex, constants[i].registerCount, 0};
    std::memcpy(&t[info + 4], words, 8);
    PutDword(t, info + 12, static_cast<DWORD>(type));
    // Type record: class and type by register set, one row of four columns.
    bool sampler = constants[i].registerSet == D3DXRS_SAMPLER;
    WORD typeWords[6] = {static_cast<WORD>(sampler ? 4 : 2), static_cast<WORD>(sampler ? 12 : 3), 1,
                         static_cast<WORD>(sampler ? 1 : 4), constants[i].registerCount,          0};
    std::memcpy(&t[type], typeWords, 12);
  }
  for (size_t i = 0; i < count; ++i) {
    PutDword(t, 28 + i * 20, static_cast<DWORD>(t.size()));
    PutString(t, constants[i].name ? constants[i].name : "");
  }
  PutDword(t, 4, static_cast<DWORD>(t.size()));
  PutString(t, "ZtLib");
  PutDword(t, 24, static_cast<DWORD>(t.size()));
  PutString(t, (version & 0xFFFF0000u) == 0xFFFF0000u ? "ps" : "vs");
  while (t.size() % 4) t.push_back(0);
  std::vector<DWORD> comment(1 + t.size() / 4);
  comment[0] = kShaderConstantTable;
  std::memcpy(comment.data() + 1, t.data(), t.size());
  return comment;
}

std::vector<DWORD> Assemble(bool pixel, unsigned major, unsigned minor, const ShaderConstantDesc* constants,
                            size_t constantCount, const std::vector<DWORD>& payload) {
  DWORD version = pixel ? D3DPS_VERSION(major, minor) : D3DVS_VERSION(major, minor);
  std::vector<DWORD> code{version};
  if (constantCount > 0) {
    std::vector<DWORD> table = ConstantTable(version, constants, constantCount);
    code.push_back(D3DSHADER_COMMENT(static_cast<unsigned>(table.size())));
    code.insert(code.end(), table.begin(), table.end());
  }
  code.push_back(D3DSHADER_COMMENT(static_cast<unsigned>(payload.size())));
  code.insert(code.end(), payload.begin(), payload.end());
  code.push_back(D3DSIO_END);
  return code;
}

}  // namespace

std::vector<DWORD> MakeShaderCode(bool pixel, unsigned major, unsigned minor, const std::string& glsl,
                                  const ShaderConstantDesc* constants, size_t constantCount) {
  std::vector<DWORD> payload(1 + (glsl.size() + 1 + 3) / 4, 0);
  payload[0] = kShaderPayloadGlsl;
  std::memcpy(payload.data() + 1, glsl.c_str(), glsl.size() + 1);
  return Assemble(pixel, major, minor, constants, constantCount, payload);
}

std::vector<DWORD> MakeShaderReference(bool pixel, unsigned major, unsigned minor, DWORD library, DWORD index,
                                       const ShaderConstantDesc* constants, size_t constantCount) {
  return Assemble(pixel, major, minor, constants, constantCount, {kShaderPayloadReference, library, index});
}

void RegisterGlslLibrary(DWORD library, GlslLibrary function, void* user) {
  std::lock_guard lock(LibraryState().mutex);
  if (function) {
    Libraries()[library] = {function, user};
  } else {
    Libraries().erase(library);
  }
}

namespace d3d {

namespace {

// One copy of each source text alive, however many shaders carry it, with
// the vertex inputs it reads (worked out once per text). A pack hands the
// same text to thousands of entries in a row: the last text is checked
// first, so that a run of them costs a comparison each instead of a hash.
struct InternedSource {
  std::string text;
  uint32_t reads;
};

// The texts alive by source, the last text of each stage, and the lock that
// guards them; made on first use and never destroyed, as the family's other
// records are.
struct SourceRecord {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const InternedSource>> texts;
  std::shared_ptr<const InternedSource> last[2];  // vertex, pixel
};

SourceRecord& SourceState() {
  static auto* record = new SourceRecord();
  return *record;
}

std::shared_ptr<const std::string> InternSource(std::string source, bool pixel, uint32_t* reads) {
  SourceRecord& s = SourceState();
  std::lock_guard lock(s.mutex);
  std::shared_ptr<const InternedSource> found;
  if (s.last[pixel] && s.last[pixel]->text == source) {
    found = s.last[pixel];
  } else {
    auto it = s.texts.find(source);
    if (it != s.texts.end()) found = it->second.lock();
  }
  if (!found) {
    if (s.texts.size() > 1024) {
      for (auto e = s.texts.begin(); e != s.texts.end();) e = e->second.expired() ? s.texts.erase(e) : std::next(e);
    }
    uint32_t r = pixel ? 0 : InputsReadBy(source);
    auto made = std::make_shared<const InternedSource>(InternedSource{source, r});
    s.texts[std::move(source)] = made;
    found = made;
  }
  s.last[pixel] = found;
  *reads = found->reads;
  return std::shared_ptr<const std::string>(found, &found->text);
}

}  // namespace

bool ParseShaderCode(const DWORD* code, bool pixel, ShaderCode* out) {
  if (!code) return false;
  DWORD version = code[0];
  if ((version & 0xFFFF0000u) != (pixel ? 0xFFFF0000u : 0xFFFE0000u)) return false;
  std::string source;
  bool havePayload = false;
  size_t i = 1;
  for (;;) {
    if (i >= kShaderCodeTokenLimit) return false;
    DWORD token = code[i];
    if (token == D3DSIO_END) break;
    if ((token & 0xFFFF) != D3DSIO_COMMENT) return false;  // instructions cannot run here
    size_t length = (token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
    const DWORD* body = code + i + 1;
    if (length >= 1 && body[0] == kShaderPayloadGlsl) {
      const char* text = reinterpret_cast<const char*>(body + 1);
      size_t bytes = (length - 1) * 4;
      source.assign(text, strnlen(text, bytes));
      havePayload = true;
    } else if (length >= 3 && body[0] == kShaderPayloadReference) {
      Library library{};
      {
        std::lock_guard lock(LibraryState().mutex);
        auto it = Libraries().find(body[1]);
        if (it == Libraries().end()) return false;
        library = it->second;
      }
      out->variant = {};
      if (!library.function(body[2], pixel, &source, out->variant.data(), library.user)) return false;
      havePayload = true;
    }
    i += 1 + length;
  }
  if (!havePayload) return false;
  out->tokens.assign(code, code + i + 1);
  out->version = version;
  out->glsl = InternSource(std::move(source), pixel, &out->reads);
  return true;
}

}  // namespace d3d
}  // namespace plat
