/*
 * Turns an FVF code or a vertex declaration into a VertexLayout, a list of elements that each
 * carry a slot, stream, offset and GL format. Both routes reset the layout first, take formats
 * from FormatOf and set one bit per filled slot in present. The FVF route works the offsets out
 * itself, while the declaration route copies them and finds slots through LocationOf. On the
 * shader side, InputsReadBy scans source text and returns a mask with the same bit numbering, so
 * the two can be compared. AttributeDefault supplies the value for slots that the layout leaves
 * empty.
 */
#include "platform/d3d9/vertex_input.h"

#include <string_view>

namespace plat::d3d {

namespace {

// Returns false for a type it does not know and leaves both outputs untouched. The component count
// is given separately because the size field of D3DCOLOR holds GL_BGRA instead of a number.
bool FormatOf(BYTE type, AttributeFormat* f, UINT* components) {
  switch (type) {
    // clang-format off
    case D3DDECLTYPE_FLOAT1: *f = {1, GL_FLOAT, GL_FALSE, 4}; *components = 1; return true;
    case D3DDECLTYPE_FLOAT2: *f = {2, GL_FLOAT, GL_FALSE, 8}; *components = 2; return true;
    case D3DDECLTYPE_FLOAT3: *f = {3, GL_FLOAT, GL_FALSE, 12}; *components = 3; return true;
    case D3DDECLTYPE_FLOAT4: *f = {4, GL_FLOAT, GL_FALSE, 16}; *components = 4; return true;
    // Bytes B, G, R, A read as red, green, blue, alpha.
    case D3DDECLTYPE_D3DCOLOR: *f = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; *components = 4; return true;
    // Without normalising, a byte of 255 reaches the shader as 255.0; the UBYTE4N case below turns
    // the same byte into 1.0.
    case D3DDECLTYPE_UBYTE4: *f = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; *components = 4; return true;
    case D3DDECLTYPE_SHORT2: *f = {2, GL_SHORT, GL_FALSE, 4}; *components = 2; return true;
    case D3DDECLTYPE_SHORT4: *f = {4, GL_SHORT, GL_FALSE, 8}; *components = 4; return true;
    case D3DDECLTYPE_UBYTE4N: *f = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; *components = 4; return true;
    case D3DDECLTYPE_SHORT2N: *f = {2, GL_SHORT, GL_TRUE, 4}; *components = 2; return true;
    case D3DDECLTYPE_SHORT4N: *f = {4, GL_SHORT, GL_TRUE, 8}; *components = 4; return true;
    case D3DDECLTYPE_USHORT2N: *f = {2, GL_UNSIGNED_SHORT, GL_TRUE, 4}; *components = 2; return true;
    case D3DDECLTYPE_USHORT4N: *f = {4, GL_UNSIGNED_SHORT, GL_TRUE, 8}; *components = 4; return true;
    case D3DDECLTYPE_FLOAT16_2: *f = {2, GL_HALF_FLOAT, GL_FALSE, 4}; *components = 2; return true;
    case D3DDECLTYPE_FLOAT16_4: *f = {4, GL_HALF_FLOAT, GL_FALSE, 8}; *components = 4; return true;
    // clang-format on
    default: return false;
  }
}

// Returns -1 for a usage and index that have no slot, which makes LayoutFromDeclaration pass over
// the element instead of failing.
int LocationOf(BYTE usage, BYTE index) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION: return index == 0 ? kAttrPosition : index == 1 ? kAttrPosition1 : -1;
    case D3DDECLUSAGE_POSITIONT: return index == 0 ? kAttrPosition : -1;
    case D3DDECLUSAGE_NORMAL: return index == 0 ? kAttrNormal : -1;
    case D3DDECLUSAGE_COLOR: return index == 0 ? kAttrColor0 : index == 1 ? kAttrColor1 : -1;
    // Index 7 gives slot 11, the last one for texture coordinates. Without the limit, index 8
    // would land on slot 12, which is kAttrBlendWeight0.
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? kAttrTexCoord0 + index : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? kAttrBlendWeight0 : index == 1 ? kAttrBlendWeight1 : -1;
    case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? kAttrBlendIndices0 : index == 1 ? kAttrBlendIndices1 : -1;
    case D3DDECLUSAGE_TANGENT: return index == 0 ? kAttrTangent : -1;
    case D3DDECLUSAGE_BINORMAL: return index == 0 ? kAttrBinormal : -1;
    case D3DDECLUSAGE_PSIZE: return index == 0 ? kAttrPointSize : -1;
    default: return -1;  // fog, depth, tessellation and sample inputs are not read
  }
}

// Appends one element of an FVF layout, which always reads from stream 0. The caller moves the
// offset on afterwards. FormatOf's result is not looked at, as LayoutFromFVF passes only types it
// knows.
void Add(VertexLayout* layout, int location, UINT offset, BYTE type) {
  LayoutElement e{};
  e.location = location;
  e.stream = 0;
  e.offset = offset;
  FormatOf(type, &e.format, &e.components);
  layout->elements.push_back(e);
  layout->present |= 1u << location;
}

}  // namespace

// The slot number is the index, so the names must stay in the order of AttributeLocation;
// otherwise InputsReadBy would set the wrong bits.
const char* AttributeName(int slot) {
  static const char* const kNames[kAttributeCount] = {
      // clang-format off
      "Position",     "Normal",        "Color0",   "Color1",   "TexCoord0",    "TexCoord1",     "TexCoord2",
      "TexCoord3",    "TexCoord4",     "TexCoord5", "TexCoord6", "TexCoord7",    "BlendWeight0", "BlendIndices0",
      "Tangent",      "Binormal",      "BlendWeight1", "BlendIndices1", "Position1", "PointSize"};
  // clang-format on
  return slot >= 0 && slot < kAttributeCount ? kNames[slot] : "";
}

// The defaults are neutral: a missing diffuse colour is white and changes nothing when multiplied,
// a missing specular colour adds nothing, and other inputs read as 0, 0, 0, 1.
const float* AttributeDefault(int slot) {
  static const float kWhite[4] = {1, 1, 1, 1}, kBlack[4] = {0, 0, 0, 0}, kPoint[4] = {0, 0, 0, 1};
  return slot == kAttrColor0 ? kWhite : slot == kAttrColor1 ? kBlack : kPoint;
}

// Searches the plain text without parsing it, so a name inside a comment or an unused branch
// counts as read too. Mentioning zt_in_Color0 sets bit 2.
uint32_t InputsReadBy(const std::string& source) {
  auto identifierChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  uint32_t reads = 0;
  constexpr std::string_view kPrefix = "zt_in_";
  for (size_t at = source.find(kPrefix); at != std::string::npos; at = source.find(kPrefix, at + 1)) {
    // The prefix in the middle of a longer identifier, as in my_zt_in_Color0, is not an input.
    if (at > 0 && identifierChar(source[at - 1])) continue;
    size_t end = at + kPrefix.size();
    while (end < source.size() && identifierChar(source[end])) ++end;
    // The identifier is taken to its end and compared whole, so zt_in_Color01 is not mistaken for
    // Color0. A name that matches no slot sets no bit.
    std::string name = source.substr(at + kPrefix.size(), end - at - kPrefix.size());
    for (int slot = 0; slot < kAttributeCount; ++slot) {
      if (name == AttributeName(slot)) reads |= 1u << slot;
    }
  }
  return reads;
}

UINT VertexLayout::TexCoordComponents(int set) const {
  for (const LayoutElement& e : elements) {
    // The set must be 0 to 7; a larger number would match the slots that follow the texture
    // coordinates.
    if (e.location == kAttrTexCoord0 + set) return e.components;
  }
  return 0;
}

// An FVF code says which fields exist but not where, so the blocks below must keep the order in
// which Direct3D lays them out in a vertex. Position, normal and one two-float texture set give
// offsets 0, 12 and 24 and a stride of 32. After a false return the layout may be partly filled.
bool LayoutFromFVF(DWORD fvf, VertexLayout* layout) {
  *layout = VertexLayout{};
  UINT offset = 0;
  DWORD position = fvf & D3DFVF_POSITION_MASK;
  switch (position) {
    case D3DFVF_XYZ:
      Add(layout, kAttrPosition, offset, D3DDECLTYPE_FLOAT3);
      offset += 12;
      break;
    case D3DFVF_XYZRHW:
      Add(layout, kAttrPosition, offset, D3DDECLTYPE_FLOAT4);
      layout->pretransformed = true;
      offset += 16;
      break;
    case D3DFVF_XYZW:
      Add(layout, kAttrPosition, offset, D3DDECLTYPE_FLOAT4);
      offset += 16;
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
      // Blend weights (vertex blending itself is not offered: the caps
      // report no blend matrices); the last beta may hold the indices.
      Add(layout, kAttrPosition, offset, D3DDECLTYPE_FLOAT3);
      offset += 12;
      UINT betas = (position - D3DFVF_XYZ) / 2;
      bool lastIsIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
      UINT weights = lastIsIndices ? betas - 1 : betas;
      if (weights > 0) {
        // The float types are numbered in a row, so three weights select FLOAT1 + 2 = FLOAT3. An
        // attribute holds at most four components, but the offset still moves past every weight.
        Add(layout, kAttrBlendWeight0, offset, static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + (weights > 4 ? 3 : weights - 1)));
        offset += 4 * weights;
      }
      if (lastIsIndices) {
        Add(layout, kAttrBlendIndices0, offset,
            (fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR);
        offset += 4;
      }
      break;
    }
    default: return false;
  }
  if (fvf & D3DFVF_NORMAL) {
    Add(layout, kAttrNormal, offset, D3DDECLTYPE_FLOAT3);
    offset += 12;
  }
  if (fvf & D3DFVF_PSIZE) {
    Add(layout, kAttrPointSize, offset, D3DDECLTYPE_FLOAT1);
    offset += 4;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    Add(layout, kAttrColor0, offset, D3DDECLTYPE_D3DCOLOR);
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    Add(layout, kAttrColor1, offset, D3DDECLTYPE_D3DCOLOR);
    offset += 4;
  }
  UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field can hold up to 15, but there are only eight texture slots, and the size codes
  // read below have two bits for each of eight sets.
  if (sets > 8) return false;
  for (UINT i = 0; i < sets; ++i) {
    static const BYTE kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
    static const UINT kBytes[4] = {8, 12, 16, 4};
    // Each set has a two-bit size code from bit 16 up, and code 0 means two floats, not one. Code
    // 1 in bits 18 and 19 gives set 1 three floats, or 12 bytes.
    DWORD code = (fvf >> (16 + 2 * i)) & 3;
    Add(layout, kAttrTexCoord0 + static_cast<int>(i), offset, kTypes[code]);
    offset += kBytes[code];
  }
  layout->fvfStride = offset;
  return true;
}

// Offsets and streams come straight from the declaration, and fvfStride stays 0 because the stride
// is not known from it.
bool LayoutFromDeclaration(const std::vector<D3DVERTEXELEMENT9>& elements, VertexLayout* layout) {
  *layout = VertexLayout{};
  for (const D3DVERTEXELEMENT9& d : elements) {
    // Stream 0xFF marks the end of a declaration; whatever follows it is ignored.
    if (d.Stream == 0xFF) break;
    int location = LocationOf(d.Usage, d.UsageIndex);
    if (location < 0) continue;
    LayoutElement e{};
    e.location = location;
    e.stream = d.Stream;
    e.offset = d.Offset;
    // An unknown type fails the whole layout, but only for an element that has a slot: those
    // without one were skipped above, whatever their type.
    if (!FormatOf(d.Type, &e.format, &e.components)) return false;
    layout->elements.push_back(e);
    layout->present |= 1u << location;
    // POSITION0 and POSITIONT0 share one slot, so this flag is all that tells them apart later.
    if (d.Usage == D3DDECLUSAGE_POSITIONT) layout->pretransformed = true;
  }
  return true;
}

}  // namespace plat::d3d
