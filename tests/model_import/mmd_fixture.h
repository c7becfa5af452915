// Small PMD, PMX and VMD files written field by field from the formats'
// published layouts, for the importer tests and the fuzz seeds. Each model
// is a description (bones, vertices, materials, morphs, bodies, joints) that
// a test changes before writing it, so that a case shows the one field it is
// about.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/image/image_test_util.h"

namespace zt::test {

// cp932 names the readers look for.
inline const std::string kCentre = "\x83\x5A\x83\x93\x83\x5E\x81\x5B";  // "センター"
// PMD output copies these bytes unchanged through Field(), while Text() compares the whole string
// and substitutes its Unicode spelling for PMX. Another cp932 name would need its own branch
// there, because the fallback widens byte by byte.
inline const std::string kKnee = "\x8d\xb6\x82\xd0\x82\xb4";            // "左ひざ"

// The image tests' little-endian writer with the fields these formats add.
struct MmdBytes : ByteWriter {
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F(float f) {
    uint32_t b;
    // Copies the bit pattern rather than converting the value, so 1.0f goes out as 0x3F800000,
    // lowest byte first.
    std::memcpy(&b, &f, 4);
    U32(b);
  }
  void V3(const float* v) {
    for (int i = 0; i < 3; ++i) F(v[i]);
  }
  void Raw(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); }
  // A zero-padded fixed field.
  void Field(const std::string& s, size_t bytes) {
    // A string longer than the field is cut and gets no closing zero, so the record keeps its size
    // whatever a test puts in. The cast keeps a cp932 byte such as 0x83 from turning negative
    // where char is signed.
    for (size_t i = 0; i < bytes; ++i) U8(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
  }
  // An index of the given size (1, 2 or 4 bytes), as the value's low bytes.
  void Index(int32_t v, int size) {
    // Keeping the low bytes makes -1 come out as FF, FFFF or FFFFFFFF, the "none" value at each
    // width. A value too large for its size wraps: 300 in one byte becomes 44.
    if (size == 1)
      U8(static_cast<uint8_t>(v));
    else if (size == 2)
      U16(static_cast<uint16_t>(v));
    else
      I32(v);
  }
};

struct MmdVertex {
  // Has no default, so a vertex declared without an initialiser must have its position set before
  // it is written.
  float position[3];
  float normal[3] = {0, 0, -1};
  float uv[2] = {0, 0};
  int bones[4] = {0, 0, -1, -1};
  float weights[4] = {1, 0, 0, 0};  // PMD: weights[0] * 100 is the percentage of bone 0
  int deformType = 1;               // PMX
  float extraUv[4][4] = {};
  int edge = 0;  // PMD edge flag
  float edgeScale = 1.0f;
};

struct MmdMaterial {
  std::string name;
  float diffuse[4] = {0.8f, 0.6f, 0.4f, 1.0f};
  float power = 5.0f;
  float specular[3] = {0.1f, 0.2f, 0.3f};
  float ambient[3] = {0.4f, 0.3f, 0.2f};
  // In PMX, 0xFF turns into index -1 unless sharedToon is set; then the number goes out as a
  // single byte.
  int toon = 0xFF;  // PMD toon number; PMX: texture index or shared number
  int sharedToon = 0;
  int edge = 1;
  uint32_t indexCount = 0;
  std::string texture;    // PMD: the 20-byte field
  int textureIndex = -1;  // PMX
  float outlineSize = 1.0f;
};

struct MmdLink {
  int bone;
  int limited = 0;
};

// The two formats take IK from different places. Pmx() writes ikTarget and links from here, but
// Pmd() only uses non-empty links to pick the bone type and takes the chain itself from
// MmdModel::iks. A test that alters a chain for both has to change both.
struct MmdBone {
  std::string name;
  int parent;
  float head[3];
  int ikTarget = -1;  // PMX: with links, the bone carries IK data
  std::vector<MmdLink> links = {};
  // Off is -2 rather than -1, so that a test can still write an append record whose parent index
  // is -1.
  int appendParent = -2;  // PMX: above -2 the append rotation flag is set
};

struct MmdIk {
  int ikBone, effector;
  std::vector<int> links;
  int iterations = 40;
  float weight = 0.5f;
};

struct MmdOffset {
  // In PMX the morph type decides what this names: a morph for type 0, a bone for 2, a material
  // for 8, otherwise a vertex.
  int index;  // PMD: vertex in the base skin, base-skin entry in the others
  float offset[3];
};

struct MmdMorph {
  std::string name;
  int type = 1;  // PMX morph type
  std::vector<MmdOffset> offsets;
};

struct MmdBody {
  std::string name;
  int bone;  // PMD: 0xFFFF for none; PMX: -1
  int group = 1;
  int mask = 0xFFFE;
  int shape = 1;
  float size[3] = {1, 2, 3};
  float position[3] = {0.5f, 1.0f, 1.5f};
  float rotation[3] = {0.1f, 0.2f, 0.3f};
  float mass = 1.0f, linear = 0.5f, angular = 0.5f, restitution = 0.0f, friction = 0.5f;
  int mode = 1;
};

// What a body record holds after its name and bone, the same in both formats.
inline void BodyFields(MmdBytes* b, const MmdBody& body) {
  // These fields take 61 bytes. The caller writes name and bone first, since PMD has a fixed field
  // and 16 bits where PMX has a counted text and an index of variable size.
  b->U8(body.group);
  b->U16(body.mask);
  b->U8(body.shape);
  b->V3(body.size);
  b->V3(body.position);
  b->V3(body.rotation);
  b->F(body.mass);
  b->F(body.linear);
  b->F(body.angular);
  b->F(body.restitution);
  b->F(body.friction);
  b->U8(body.mode);
}

struct MmdJoint {
  std::string name;
  // Indices into the model's bodies; the defaults tie the character's first body to its second.
  uint32_t a = 0, b = 1;
  float values[24];
  MmdJoint() {
    // Gives 0.25, 0.5 and so on up to 6.0. No two values are equal, so a reader that swaps or
    // skips a field yields a visibly different number.
    for (int i = 0; i < 24; ++i) values[i] = 0.25f * static_cast<float>(i + 1);
  }
};

// A small character: a centre, a leg with a knee (listed before its parent)
// bent by an IK bone, a head; two quads, three materials (one owning no
// face); a base skin and two morphs; two bodies and a joint.
struct MmdModel {
  // The writers take the element counts from these vectors but don't check the indices between
  // them, so a test that removes or reorders entries must adjust whatever refers to them.
  std::vector<MmdVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<MmdMaterial> materials;
  std::vector<MmdBone> bones;
  std::vector<MmdIk> iks;        // PMD
  std::vector<MmdMorph> morphs;  // PMD: skin 0 is the base skin
  // The file carries no count for these names, so there must be exactly ten or the bodies after
  // them shift. Entry 3 is the one the "face" material selects.
  std::vector<std::string> toonNames = {"", "", "", "toon04.bmp*x", "", "", "", "", "", ""};
  bool english = true;
  bool endAfterBoneDisplay = false;
  std::vector<MmdBody> bodies;
  std::vector<MmdJoint> joints;
  std::vector<std::string> textures;  // PMX
  int encoding = 0;                   // PMX: 0 UTF-16, 1 UTF-8
  int extraUvs = 0;
  // Pmx() puts these in the header and also uses them for each index it writes, so changing one
  // keeps header and data in step. The size must still hold the largest index used.
  int indexSizes[6] = {2, 1, 1, 2, 1, 1};  // vertex, texture, material, bone, morph, body

  static MmdModel Character() {
    MmdModel m;
    for (int i = 0; i < 8; ++i) {
      MmdVertex v;
      v.position[0] = static_cast<float>(i % 2);
      // The integer division makes rows of two vertices, 3 apart in height: vertex 5 lands at (1,
      // 6, 0). The base skin below repeats the positions of vertices 4 and 5, so moving them means
      // changing both.
      v.position[1] = static_cast<float>(i / 2) * 3.0f;
      v.position[2] = 0.0f;
      v.uv[0] = 0.125f * static_cast<float>(i);
      v.uv[1] = 1.0f - 0.125f * static_cast<float>(i);
      v.bones[0] = v.bones[1] = 1;
      v.edge = i % 2;
      m.vertices.push_back(v);
    }
    // Vertex 0: weight 30 on bone 2, 70 on bone 5.
    m.vertices[0].bones[0] = 2;
    m.vertices[0].bones[1] = 5;
    // Only weights[0] reaches a PMD file or a two-bone PMX vertex; weights[1] is written just for
    // the four-bone types.
    m.vertices[0].weights[0] = 0.3f;
    m.vertices[0].weights[1] = 0.7f;
    m.vertices[3].bones[0] = 0;
    m.vertices[3].bones[1] = 3;
    m.vertices[3].weights[0] = 0.5f;
    m.vertices[3].weights[1] = 0.5f;
    // Two triangles for each quad, over vertices 0 to 3 and 4 to 7. The materials take these 12
    // indices in order, 6 + 0 + 6, so their counts must keep adding up to the list's length.
    m.indices = {0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7};
    MmdMaterial body;
    body.name = "body";
    body.indexCount = 6;
    body.texture = "body.bmp*body.sph";
    body.textureIndex = 0;
    MmdMaterial none;
    none.name = "";
    none.indexCount = 0;
    none.edge = 0;
    MmdMaterial face;
    face.name = "face";
    face.indexCount = 6;
    face.toon = 3;
    m.materials = {body, none, face};
    // Other parts refer to bones by position here: 0 knee, 1 centre, 2 leg, 3 ankle, 4 IK bone, 5
    // head. The knee names parent 2, which comes later, so a reader can't count on parents being
    // listed first.
    m.bones = {
        {kKnee, 2, {1, 5, 0}},
        {kCentre, -1, {0, 10, 0}},
        {"leg", 1, {1, 9, 0}},
        {"ankle", 0, {1, 1, 0}},
        {"legIK", 1, {1, 1, 0}, 3, {{0, 1}, {2, 0}}},
        {"head", 1, {0, 15, 0}},
    };
    // The same chain as the "legIK" bone holds for PMX: bone 4 pulls effector 3 through links 0
    // and 2.
    m.iks = {{4, 3, {0, 2}}};
    // The base skin names mesh vertices 4 and 5, and the other skins index its entries. So "smile"
    // with index 0 moves vertex 4, and "angry" with 1 and 0 moves vertices 5 and 4.
    m.morphs = {{"base", 0, {{4, {0, 6, 0}}, {5, {1, 6, 0}}}},
                {"smile", 1, {{0, {0, 1, 0}}}},
                {"angry", 1, {{1, {0, 0, -1}}, {0, {0.5f, 0, 0}}}}};
    MmdBody centre;
    centre.name = "centreBody";
    centre.bone = -1;
    MmdBody head;
    head.name = "headBody";
    head.bone = 5;
    head.shape = 0;
    head.mode = 0;
    m.bodies = {centre, head};
    MmdJoint joint;
    joint.name = "neck";
    m.joints = {joint};
    m.textures = {"body.bmp", "toon.bmp"};
    return m;
  }

  // ---- PMD 1.0 ----
  std::vector<unsigned char> Pmd() const {
    // Records follow one another without tags or offsets, so the order and width of each write
    // below decide where the reader finds everything after it.
    MmdBytes b;
    b.Raw("Pmd");
    b.F(1.0f);
    b.Field("model", 20);
    b.Field("comment", 256);
    b.U32(static_cast<uint32_t>(vertices.size()));
    for (const MmdVertex& v : vertices) {
      b.V3(v.position);
      b.V3(v.normal);
      b.F(v.uv[0]);
      b.F(v.uv[1]);
      b.U16(static_cast<uint16_t>(v.bones[0]));
      b.U16(static_cast<uint16_t>(v.bones[1]));
      // Adding 0.5 before the cast truncates rounds to the nearest percent: 0.3f gives 30, and a
      // product of 28.6 would give 29.
      b.U8(static_cast<unsigned>(v.weights[0] * 100.0f + 0.5f));
      b.U8(v.edge);
    }
    b.U32(static_cast<uint32_t>(indices.size()));
    // PMD face indices have 16 bits, so a mesh written here can address at most 65,536 vertices.
    for (uint32_t i : indices) b.U16(i);
    b.U32(static_cast<uint32_t>(materials.size()));
    for (const MmdMaterial& m : materials) {
      b.V3(m.diffuse);
      b.F(m.diffuse[3]);
      b.F(m.power);
      b.V3(m.specular);
      b.V3(m.ambient);
      b.U8(static_cast<unsigned>(m.toon));
      b.U8(m.edge);
      b.U32(m.indexCount);
      b.Field(m.texture, 20);
    }
    b.U16(static_cast<unsigned>(bones.size()));
    for (const MmdBone& bone : bones) {
      b.Field(bone.name, 20);
      // A parent of -1 becomes 0xFFFF, PMD's mark for no parent.
      b.U16(static_cast<uint16_t>(bone.parent));
      b.U16(0);
      b.U8(bone.links.empty() ? 0 : 2);
      b.U16(0);
      b.V3(bone.head);
    }
    b.U16(static_cast<unsigned>(iks.size()));
    for (const MmdIk& ik : iks) {
      b.U16(ik.ikBone);
      b.U16(ik.effector);
      b.U8(static_cast<unsigned>(ik.links.size()));
      b.U16(ik.iterations);
      b.F(ik.weight);
      for (int l : ik.links) b.U16(l);
    }
    b.U16(static_cast<unsigned>(morphs.size()));
    for (size_t s = 0; s < morphs.size(); ++s) {
      b.Field(morphs[s].name, 20);
      b.U32(static_cast<uint32_t>(morphs[s].offsets.size()));
      // Type 0 marks the base skin, which is why it has to be morphs[0]; the type member is
      // ignored here.
      b.U8(s == 0 ? 0 : 1);
      for (const MmdOffset& o : morphs[s].offsets) {
        b.U32(static_cast<uint32_t>(o.index));
        b.V3(o.offset);
      }
    }
    // Lists skin 1 when there is one beyond the base skin. The count is one byte and each entry 16
    // bits, so no entry may follow a zero count.
    b.U8(morphs.size() > 1 ? 1 : 0);  // skin display list
    if (morphs.size() > 1) b.U16(1);
    b.U8(1);  // bone group names
    b.Field("group", 50);
    b.U32(1);  // bone display list
    b.U16(2);
    b.U8(1);
    // Leaves out the English names, toon names, bodies and joints, whatever the model holds, to
    // give a file that stops after its older sections.
    if (endAfterBoneDisplay) return b.data;
    b.U8(english ? 1 : 0);
    if (english) {
      b.Field("model", 20);
      b.Field("comment", 256);
      for (size_t i = 0; i < bones.size(); ++i) b.Field("bone", 20);
      // Starts at 1 because the base skin has no English name: the character's three skins get
      // two.
      for (size_t i = 1; i < morphs.size(); ++i) b.Field("skin", 20);
      b.Field("group", 50);
    }
    for (const std::string& t : toonNames) b.Field(t, 100);
    b.U32(static_cast<uint32_t>(bodies.size()));
    for (const MmdBody& body : bodies) {
      b.Field(body.name, 20);
      b.U16(body.bone < 0 ? 0xFFFF : body.bone);
      BodyFields(&b, body);
    }
    b.U32(static_cast<uint32_t>(joints.size()));
    for (const MmdJoint& j : joints) {
      b.Field(j.name, 20);
      b.U32(j.a);
      b.U32(j.b);
      for (float f : j.values) b.F(f);
    }
    return b.data;
  }

  // ---- PMX 2.0 ----
  // A text in the file's encoding; names are written in ASCII or cp932 bytes
  // and widened here (cp932 only for the two names the readers look for).
  void Text(MmdBytes* b, const std::string& s) const {
    std::u16string wide;
    if (s == kCentre)
      wide = u"\u30bb\u30f3\u30bf\u30fc";
    else if (s == kKnee)
      wide = u"\u5de6\u3072\u3056";
    else
      for (unsigned char c : s) wide.push_back(c);
    if (encoding == 0) {
      // The length counts bytes, not characters: "model" is written as 10 in UTF-16 and as 5 in
      // UTF-8.
      b->U32(static_cast<uint32_t>(wide.size() * 2));
      for (char16_t c : wide) b->U16(c);
      return;
    }
    std::string utf8;
    for (char16_t c : wide) {
      if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        // U+30BB becomes E3 82 BB. Three bytes are enough, as the units built above are widened
        // single bytes or the two literals, with no surrogate pairs.
        utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
        utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    b->U32(static_cast<uint32_t>(utf8.size()));
    b->Raw(utf8);
  }

  std::vector<unsigned char> Pmx() const {
    const int vs = indexSizes[0], ts = indexSizes[1], ms = indexSizes[2], bs = indexSizes[3], mos = indexSizes[4],
              rs = indexSizes[5];
    MmdBytes b;
    b.Raw("PMX ");
    b.F(2.0f);
    // The number of header bytes that follow: encoding, extra UV count and the six index sizes.
    b.U8(8);
    b.U8(encoding);
    b.U8(extraUvs);
    for (int s : indexSizes) b.U8(s);
    Text(&b, "model");
    Text(&b, "model");
    Text(&b, "comment");
    Text(&b, "");
    b.I32(static_cast<int32_t>(vertices.size()));
    for (const MmdVertex& v : vertices) {
      b.V3(v.position);
      b.V3(v.normal);
      b.F(v.uv[0]);
      b.F(v.uv[1]);
      // The array holds four sets, so extraUvs must not exceed 4.
      for (int k = 0; k < extraUvs; ++k)
        for (float f : v.extraUv[k]) b.F(f);
      b.U8(v.deformType);
      switch (v.deformType) {
        case 0: b.Index(v.bones[0], bs); break;
        case 1:
        case 3:
          b.Index(v.bones[0], bs);
          b.Index(v.bones[1], bs);
          // Two-bone types store just the first weight; the second bone takes the remainder. Type
          // 3 adds nine floats, which must be present for the next vertex to start in the right
          // place.
          b.F(v.weights[0]);
          if (v.deformType == 3)
            for (int k = 0; k < 9; ++k) b.F(0.5f);
          break;
        default:
          for (int k = 0; k < 4; ++k) b.Index(v.bones[k], bs);
          for (int k = 0; k < 4; ++k) b.F(v.weights[k]);
      }
      b.F(v.edgeScale);
    }
    b.I32(static_cast<int32_t>(indices.size()));
    for (uint32_t i : indices) b.Index(static_cast<int32_t>(i), vs);
    b.I32(static_cast<int32_t>(textures.size()));
    for (const std::string& t : textures) Text(&b, t);
    b.I32(static_cast<int32_t>(materials.size()));
    for (const MmdMaterial& m : materials) {
      Text(&b, m.name);
      Text(&b, m.name.empty() ? "" : "en");
      for (float f : m.diffuse) b.F(f);
      // PMX stores specular before power, the reverse of Pmd().
      b.V3(m.specular);
      b.F(m.power);
      b.V3(m.ambient);
      b.U8(m.edge ? 0x10 : 0);
      for (int k = 0; k < 4; ++k) b.F(0.25f * static_cast<float>(k));
      b.F(m.outlineSize);
      b.Index(m.textureIndex, ts);
      b.Index(-1, ts);
      b.U8(0);
      b.U8(m.sharedToon);
      // The flag decides the width of the next field: one byte for a shared toon, a texture index
      // of size ts otherwise. In the PMX character, "body" writes texture 1, the empty material -1
      // and "face" shared number 0.
      if (m.sharedToon)
        b.U8(static_cast<unsigned>(m.toon));
      else
        b.Index(m.toon == 0xFF ? -1 : m.toon, ts);
      Text(&b, "memo");
      b.I32(static_cast<int32_t>(m.indexCount));
    }
    b.I32(static_cast<int32_t>(bones.size()));
    for (const MmdBone& bone : bones) {
      Text(&b, bone.name);
      Text(&b, "en");
      b.V3(bone.head);
      b.Index(bone.parent, bs);
      b.I32(0);
      // Bit 0x0001 says the tail is given as a bone index. Clearing it would require a three-float
      // offset in place of the index written below.
      uint16_t flags = 0x0001 | 0x0002 | 0x0008 | 0x0010;
      if (bone.ikTarget >= 0) flags |= 0x0020;
      if (bone.appendParent > -2) flags |= 0x0100;
      b.U16(flags);
      b.Index(-1, bs);  // tail bone
      // The optional blocks must match the flags set above and keep this order, append before IK,
      // because the reader uses the flags to know what follows.
      if (bone.appendParent > -2) {
        b.Index(bone.appendParent, bs);
        b.F(0.5f);
      }
      if (bone.ikTarget >= 0) {
        b.Index(bone.ikTarget, bs);
        b.I32(40);
        b.F(0.5f);
        b.I32(static_cast<int32_t>(bone.links.size()));
        for (const MmdLink& l : bone.links) {
          b.Index(l.bone, bs);
          b.U8(l.limited);
          // The limits are present only when the byte before them is non-zero. They let the link
          // turn about x between -3.14 and -0.01 radians and hold y and z at 0.
          if (l.limited) {
            const float lower[3] = {-3.14f, 0, 0}, upper[3] = {-0.01f, 0, 0};
            b.V3(lower);
            b.V3(upper);
          }
        }
      }
    }
    b.I32(static_cast<int32_t>(morphs.size()));
    for (const MmdMorph& m : morphs) {
      Text(&b, m.name);
      Text(&b, "en");
      b.U8(1);
      b.U8(m.type);
      b.I32(static_cast<int32_t>(m.offsets.size()));
      for (const MmdOffset& o : m.offsets) {
        // Each type has its own index size and payload length, so a wrong case would misplace the
        // rest of the file.
        switch (m.type) {
          case 0:
            b.Index(o.index, mos);
            b.F(o.offset[0]);
            break;
          case 1:
            b.Index(o.index, vs);
            b.V3(o.offset);
            break;
          case 2:
            b.Index(o.index, bs);
            b.V3(o.offset);
            for (int k = 0; k < 4; ++k) b.F(k == 3 ? 1.0f : 0.0f);
            break;
          case 8:
            // Index -1 addresses all materials. Operation 0 multiplies, so 28 factors of 1.0 leave
            // them unchanged.
            b.Index(o.index, ms);
            b.U8(0);
            for (int k = 0; k < 28; ++k) b.F(1.0f);
            break;
          default:
            b.Index(o.index, vs);
            b.V3(o.offset);
            b.F(0.0f);
        }
      }
    }
    b.I32(1);  // display frames
    Text(&b, "Root");
    Text(&b, "Root");
    b.U8(1);
    // Two entries, each a kind byte and an index sized for that kind: bone 1, then morph 0.
    b.I32(2);
    b.U8(0);
    b.Index(1, bs);
    b.U8(1);
    b.Index(0, mos);
    b.I32(static_cast<int32_t>(bodies.size()));
    for (const MmdBody& body : bodies) {
      Text(&b, body.name);
      Text(&b, "en");
      b.Index(body.bone, bs);
      BodyFields(&b, body);
    }
    b.I32(static_cast<int32_t>(joints.size()));
    for (const MmdJoint& j : joints) {
      Text(&b, j.name);
      Text(&b, "en");
      b.U8(0);
      b.Index(static_cast<int32_t>(j.a), rs);
      b.Index(static_cast<int32_t>(j.b), rs);
      for (float f : j.values) b.F(f);
    }
    return b.data;
  }

  // The PMX form of the character: morphs typed, the base skin dropped and
  // the morph offsets naming mesh vertices.
  static MmdModel PmxCharacter() {
    MmdModel m = Character();
    // With no base skin to go through, offsets 4 and 5 name the mesh vertices directly and move
    // the same ones as in the PMD form.
    m.morphs = {{"smile", 1, {{4, {0, 1, 0}}}},
                {"group", 0, {{0, {1, 0, 0}}}},
                {"angry", 1, {{5, {0, 0, -1}}, {4, {0.5f, 0, 0}}}},
                {"boneMorph", 2, {{1, {0, 1, 0}}}},
                {"uv", 3, {{2, {0.5f, 0, 0}}}},
                {"material", 8, {{-1, {0, 0, 0}}}}};
    m.materials[1].name = "";
    m.materials[0].toon = 1;  // texture "toon.bmp"
    m.materials[2].sharedToon = 1;
    m.materials[2].toon = 0;  // "toon01.bmp"
    m.bones[4].appendParent = -2;
    // Makes the head follow bone 2, so one bone exercises the append flag and its 0.5 ratio.
    m.bones[5].appendParent = 2;
    return m;
  }
};

// ---- VMD ----
struct VmdBoneKeyDesc {
  std::string name;
  uint32_t frame;
  float position[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  // Coordinates run from 0 to 127, so (20, 20) and (107, 107) lie on the diagonal and give linear
  // interpolation.
  unsigned char curve[4][4] = {{20, 20, 107, 107}, {20, 20, 107, 107}, {20, 20, 107, 107}, {20, 20, 107, 107}};
};

struct VmdCameraKeyDesc {
  uint32_t frame;
  float distance = -10.0f;
  float position[3] = {0, 10, 0};
  float rotation[3] = {0, 0, 0};
  unsigned char curve[6][4] = {};  // x1, x2, y1, y2 as in the file
  uint32_t viewAngle = 30;
  unsigned perspective = 0;
};

struct VmdFile {
  std::string signature = "Vocaloid Motion Data 0002";
  std::vector<VmdBoneKeyDesc> bones;
  // Name, then frame and weight.
  std::vector<std::pair<std::string, std::pair<uint32_t, float>>> morphs;
  std::vector<VmdCameraKeyDesc> cameras;

  std::vector<unsigned char> Write() const {
    zt::test::MmdBytes b;
    // The signature has 25 characters, so five zeros fill the field.
    b.Field(signature, 30);
    b.Field("model", 20);
    b.U32(static_cast<uint32_t>(bones.size()));
    for (const VmdBoneKeyDesc& k : bones) {
      b.Field(k.name, 15);
      b.U32(k.frame);
      b.V3(k.position);
      for (float f : k.rotation) b.F(f);
      // 64 bytes: each channel's x1, y1, x2, y2 at 0, 4, 8, 12 of its 16.
      for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i) b.Field(std::string(1, static_cast<char>(k.curve[c][i])), 4);
    }
    b.U32(static_cast<uint32_t>(morphs.size()));
    for (const auto& m : morphs) {
      b.Field(m.first, 15);
      b.U32(m.second.first);
      b.F(m.second.second);
    }
    b.U32(static_cast<uint32_t>(cameras.size()));
    for (const VmdCameraKeyDesc& k : cameras) {
      b.U32(k.frame);
      b.F(k.distance);
      b.V3(k.position);
      b.V3(k.rotation);
      for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 4; ++i) b.U8(k.curve[c][i]);
      b.U32(k.viewAngle);
      b.U8(k.perspective);
    }
    // The closing sections are written as empty lists; their zero counts still take up their
    // places.
    b.U32(0);  // lights
    b.U32(0);  // self shadow
    return b.data;
  }
};

}  // namespace zt::test
