/*
 * Serialises a model description into an MV1 byte image and packs it behind a four-byte magic.
 * Writer first reserves the fixed-size records, so that any record can name another by offset,
 * then fills them kind by kind and appends variable-length data built in a Stream. Offsets,
 * running indices and totals are kept in Writer's members, which makes the order of the calls in
 * Body matter: later steps read what earlier ones summed up. An offset of 0 means "none"
 * throughout, since the header occupies the start of the image.
 */
#include "tests/model_desc/mv1_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "engine/model/mv1_format.h"
#include "tools/archive_writer.h"

namespace zt::modeldesc {

namespace {

namespace h = mv1::header;

// The image under construction: offsets are image offsets (the body starts
// at 4, after room for the magic).
class Image {
 public:
  // The zeroed header space comes first, so Reserve hands out offsets behind it and Header can
  // fill it in at the very end.
  Image() : bytes_(mv1::header::kSize, 0) {}
  // Rounds the end of the image up to the alignment, then grows it with zero bytes: at size 13 and
  // alignment 4 the block starts at 16. Fields nobody writes therefore read as 0. Growing may move
  // the storage, so callers hold offsets rather than pointers.
  uint32_t Reserve(size_t size, size_t alignment = 4) {
    size_t at = (bytes_.size() + alignment - 1) / alignment * alignment;
    bytes_.resize(at + size, 0);
    return static_cast<uint32_t>(at);
  }
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  void U8(uint32_t at, uint32_t v) { bytes_[at] = static_cast<uint8_t>(v); }
  // Writing byte by byte makes the result little-endian on any host. Bits above the sixteenth are
  // dropped by the casts in U8.
  void U16(uint32_t at, uint32_t v) {
    U8(at, v);
    U8(at + 1, v >> 8);
  }
  void U32(uint32_t at, uint32_t v) {
    U16(at, v);
    U16(at + 2, v >> 16);
  }
  void I32(uint32_t at, int32_t v) { U32(at, static_cast<uint32_t>(v)); }
  // Copies the bit pattern, so negative zero and other special values survive unchanged.
  void F32(uint32_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(at, bits);
  }
  // Reads n consecutive floats. Callers pass the address of a vector's x member, which relies on y
  // and z following it without padding.
  void F32s(uint32_t at, const float* v, int n) {
    for (int i = 0; i < n; ++i) F32(at + 4 * i, v[i]);
  }
  void Bytes(uint32_t at, const void* data, size_t n) {
    // An empty block may lie exactly at the end of the image, where indexing bytes_ would be out
    // of range, hence the test.
    if (n) std::memcpy(&bytes_[at], data, n);
  }
  std::vector<uint8_t>& Raw() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Little-endian values appended to a byte string, placed in the image later.
class Stream {
 public:
  void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v);
    U16(v >> 16);
  }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  // A form of 0 writes nothing; Meshes uses that to leave out an index column whose values are all
  // 0.
  void Sized(uint32_t v, int form) {  // 1 u8, 2 u16, 3 u32
    if (form == 1)
      U8(v);
    else if (form == 2)
      U16(v);
    else if (form == 3)
      U32(v);
  }
  std::vector<uint8_t> bytes;
};

// Appends the stream at the next multiple of 4 and returns where it landed. An empty stream still
// yields a nonzero offset, so a caller that wants 0 for "no data" has to test for that itself.
uint32_t Place(Image& image, const Stream& s) {
  uint32_t at = image.Reserve(s.bytes.size());
  image.Bytes(at, s.bytes.data(), s.bytes.size());
  return at;
}

// Collects zero-terminated names and hands out table-relative offsets, not image offsets. The
// table itself enters the image in Header, once the names are complete.
class StringTable {
 public:
  // Offset 0 holds an empty name, so that an absent file name (0) never
  // names a real string.
  StringTable() : bytes_(1, 0) {}
  // Returns the position of the first character. Equal strings are not merged: adding the same
  // name twice gives two offsets.
  uint32_t Add(const std::string& s) {
    uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return at;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Picks the narrowest form for Stream::Sized: 255 gives 1, 256 gives 2, 65536 gives 3. With
// allowNone a largest value of 0 gives form 0, meaning the column can be omitted.
int SmallestForm(uint64_t largest, bool allowNone) {
  if (allowNone && largest == 0) return 0;
  return largest <= 0xFF ? 1 : largest <= 0xFFFF ? 2 : 3;
}

// Change-mask words of count bits from start, as the engine's masks hold
// them: the first word cleared, the run set across words.
std::vector<uint32_t> MaskWords(int start, int count) {
  // The first word stands for mask word start / 32, so bits are counted from the beginning of that
  // word and not from start itself.
  std::vector<uint32_t> words(MaskWordCount(start, count), 0);
  for (int i = 0; i < count; ++i) {
    // For start 30 and count 4 the bits are 30 to 33: word 0 becomes 0xC0000000 and word 1 becomes
    // 0x3.
    int bit = start % 32 + i;
    words[bit / 32] |= 1u << (bit % 32);
  }
  return words;
}

// Works in float on purpose of comparison: ChooseCompressedHeader tests this result with ==
// against the source value, so a change of precision or order of operations changes which pairs
// count as exact.
float DecodeCompressed(uint16_t u, float base, float step) { return static_cast<float>(u) * step + base; }

// The base and step bytes that encode the values, exactly where some pair
// can: the base is 0 or a signed power of ten at or below the smallest
// value, the step a digit times a power of ten.
void ChooseCompressedHeader(const std::vector<float>& values, uint8_t* baseByte, uint8_t* stepByte) {
  // An empty list is treated as the range 0 to 0, which lets the search below succeed at once with
  // its first pair.
  float low = values.empty() ? 0.0f : *std::min_element(values.begin(), values.end());
  float high = values.empty() ? 0.0f : *std::max_element(values.begin(), values.end());
  std::vector<uint8_t> bases;
  if (low >= 0.0f) bases.push_back(0x80);
  for (int i = 0; i < 32; ++i) {
    // Indices 0 to 15 map to the bytes 0x00 to 0x0F and 16 to 31 to 0x20 to 0x2F, so i = 18
    // becomes 0x22. Bit 0x40 selects the negated table entry.
    uint8_t b = static_cast<uint8_t>(i < 16 ? i : 0x20 | (i - 16));
    if (mv1::kBaseTable[i] <= low) bases.push_back(b);
    if (-mv1::kBaseTable[i] <= low) bases.push_back(static_cast<uint8_t>(b | 0x40));
  }
  std::vector<uint8_t> steps;
  // The steps are used as divisors below; bytes with a zero low nibble are not offered as
  // candidates.
  for (int s = 0; s < 256; ++s)
    if (s & 0x0F) steps.push_back(static_cast<uint8_t>(s));
  // Decodes with a fixed base byte, because just the step is wanted here; baseOf does the reverse
  // with a fixed step byte.
  auto stepOf = [](uint8_t s) {
    float base = 0.0f, step = 0.0f;
    mv1::DecodeCompressedHeader(0x80, s, &base, &step);
    return step;
  };
  // Ascending order makes the first step that fits also the finest one, in the exact search as
  // well as in the fallback.
  std::sort(steps.begin(), steps.end(), [&](uint8_t a, uint8_t b) { return stepOf(a) < stepOf(b); });
  auto baseOf = [](uint8_t b) {
    float base = 0.0f, step = 0.0f;
    mv1::DecodeCompressedHeader(b, 0x01, &base, &step);
    return base;
  };
  // Descending order tries the base closest below the smallest value first, which leaves the
  // shortest span to cover.
  std::sort(bases.begin(), bases.end(), [&](uint8_t a, uint8_t b) { return baseOf(a) > baseOf(b); });
  for (uint8_t b : bases) {
    float base = baseOf(b);
    for (uint8_t s : steps) {
      float step = stepOf(s);
      // Codes are 16 bits wide. From base 0 with step 0.01 a highest value of 700 would need code
      // 70000, so that step is skipped.
      if ((high - base) / step > 65535.0f) continue;
      bool exact = true;
      for (float v : values) {
        // Finds the nearest code in double, then decodes it in float and demands the identical
        // value. With base 0 and step 0.5 the value 2.5 gives code 5, which decodes to 2.5 again.
        // One value that fails rules out the pair.
        double u = std::nearbyint((static_cast<double>(v) - base) / step);
        if (u < 0 || u > 65535 || DecodeCompressed(static_cast<uint16_t>(u), base, step) != v) {
          exact = false;
          break;
        }
      }
      if (exact) {
        *baseByte = b;
        *stepByte = s;
        return;
      }
    }
  }
  // No exact pair: the nearest base and the smallest step that spans the values.
  *baseByte = bases.front();
  // The bases are still sorted, so front() is the largest one not above the smallest value. If
  // even the coarsest step cannot span the values, that step is taken and WriteCompressed clamps
  // what lies beyond.
  float base = baseOf(*baseByte);
  for (uint8_t s : steps) {
    if ((high - base) / stepOf(s) <= 65535.0f) {
      *stepByte = s;
      return;
    }
  }
  *stepByte = steps.back();
}

// Writes the base byte, the step byte and one 16-bit code per value. An empty list still produces
// the two header bytes.
void WriteCompressed(Stream& out, const std::vector<float>& values) {
  uint8_t b, s;
  ChooseCompressedHeader(values, &b, &s);
  float base = 0.0f, step = 0.0f;
  // The codes must be computed from the base and step that the chosen bytes decode to, since those
  // are what a reader gets back.
  mv1::DecodeCompressedHeader(b, s, &base, &step);
  out.U8(b);
  out.U8(s);
  for (float v : values) {
    double u = std::nearbyint((static_cast<double>(v) - base) / step);
    // Clamping matters for the inexact fallback, where a code can fall outside the 16-bit range.
    out.U16(static_cast<uint32_t>(std::clamp(u, 0.0, 65535.0)));
  }
}

// Scales, rounds to the nearest integer and clamps to 0 to 65535, so negative input becomes 0. For
// example 0.25 with scale 65535 is 16383.75 and becomes 16384. A caller that stores a byte has to
// choose a scale that keeps the result within 255.
uint16_t Quantize(double v, double scale) {
  return static_cast<uint16_t>(std::clamp(std::nearbyint(v * scale), 0.0, 65535.0));
}

// ---------------------------------------------------------------- the writer

class Writer {
 public:
  // Keeps references to both arguments, which must outlive the writer. The change numbers are
  // computed up front because Layout already needs them to size the masks.
  Writer(const ModelDescription& d, const Mv1WriteOptions& o) : d_(d), o_(o), numbers_(NumberChanges(d)) {}
  std::vector<uint8_t> Body();

 private:
  void Layout();
  void Frames();
  uint32_t FrameVertexData(const FrameDesc& f);
  void Meshes();
  uint32_t MeshVertexData(const MeshDesc& m);
  void Lists();
  void Materials();
  void Textures();
  void SkinBones();
  void Attachments();
  void Shapes();
  void Physics();
  void Animations();
  uint32_t KeyData(const KeySetDesc& k);
  void Header();

  // Not owned. meshDesc_ also points into this description, so it must stay unchanged while the
  // writer runs.
  const ModelDescription& d_;
  const Mv1WriteOptions& o_;
  ChangeNumbering numbers_;
  Image image_;
  StringTable strings_;

  // Record offsets.
  std::vector<uint32_t> frames_, meshes_, lists_, materials_, textures_, attachments_, shapes_, shapeMeshes_;
  // A frame without shapes has a 0 in shapePairs_, which keeps that vector indexable by frame.
  std::vector<uint32_t> bodies_, joints_, animSets_, shapePairs_;
  // Starts of contiguous blocks, where an entry is found by multiplying its index with the record
  // size. A block that was not reserved keeps 0.
  uint32_t skinBones_ = 0, boneUsers_ = 0, usedBones_ = 0, drawMasks_ = 0, matrixMasks_ = 0;
  uint32_t drawMaskBytes_ = 0, matrixMaskBytes_ = 0, keySets_ = 0, anims_ = 0;
  uint32_t shapeSection_ = 0, physicsSection_ = 0;
  // Running numbers.
  std::vector<int> meshOfFrame_;  // first global mesh of each frame
  std::vector<int> listOfMesh_;   // first global list of each mesh
  // Meshes in global order: frame by frame, and within a frame in the order of the description.
  // meshFrame_ and meshShape_ run parallel to it.
  std::vector<const MeshDesc*> meshDesc_;
  std::vector<int> meshFrame_;
  // boneOrder_ leads from a record position to the description's index, and boneSlot_ is its
  // inverse.
  std::vector<int> boneSlot_, boneOrder_;
  std::vector<uint32_t> frameDrawMasks_, frameMatrixMasks_;
  std::vector<uint32_t> frameUsedBones_;
  std::vector<int> meshShape_;  // 1 for meshes with morph targets
  // keyBytes_ grows with each KeyData call, while the two counts are final after Layout.
  uint32_t keySetCount_ = 0, animCount_ = 0, keyBytes_ = 0;
  // Totals of the header.
  uint64_t workVertices_[4] = {}, positionBytes_ = 0, normals_ = 0, meshVertexBytes_ = 0, faces_ = 0;
  uint64_t listVertexIndices_ = 0, indices_ = 0, triangles_ = 0, listVertices_ = 0;
  uint64_t shapeVertices_ = 0, shapeWork_[4] = {}, shapeRecords_ = 0;
  // First and last parentless frame, found in Frames and written by Header; -1 if there are no
  // frames.
  int topFirst_ = -1, topLast_ = -1;
  // Second result of KeyData, overwritten by the next call.
  uint32_t keyFlags_ = 0;
};

// Layout has to run first, since the other steps write into the records it reserves. Shapes needs
// totals from Meshes and Lists, and Header comes last because it places the string table and
// writes the finished sums.
std::vector<uint8_t> Writer::Body() {
  Layout();
  Frames();
  Meshes();
  Lists();
  Materials();
  Textures();
  SkinBones();
  Attachments();
  Shapes();
  Physics();
  Animations();
  Header();
  std::vector<uint8_t>& raw = image_.Raw();
  // Drops the room for the magic. Stored offsets keep counting from the start of the image, so the
  // byte at offset n is found at n - kBodyOffset in the returned body.
  return std::vector<uint8_t>(raw.begin() + mv1::kBodyOffset, raw.end());
}

// Records first, each kind together, so that references can be written in
// any order; the data they point at is appended afterwards.
void Writer::Layout() {
  const int frameCount = static_cast<int>(d_.frames.size());
  for (int f = 0; f < frameCount; ++f) {
    const FrameDesc& fr = d_.frames[f];
    frames_.push_back(image_.Reserve(mv1::frame::kSize));
    // Taken before the frame's meshes are added. A frame without meshes thus gets the number of
    // the next frame's first mesh, which is why users check for an empty frame first.
    meshOfFrame_.push_back(static_cast<int>(meshDesc_.size()));
    // The mesh numbers in a shape are local to its frame and must be below the frame's mesh count.
    std::vector<bool> shaped(fr.meshes.size(), false);
    for (const ShapeDesc& s : fr.shapes)
      for (const ShapeMeshDesc& sm : s.meshes) shaped[sm.mesh] = true;
    for (size_t m = 0; m < fr.meshes.size(); ++m) {
      meshDesc_.push_back(&fr.meshes[m]);
      meshFrame_.push_back(f);
      meshShape_.push_back(shaped[m] ? 1 : 0);
    }
  }
  // Eight bytes per frame with shapes: the shape count and the offset of the first shape, filled
  // in by Frames.
  for (size_t f = 0; f < d_.frames.size(); ++f)
    shapePairs_.push_back(d_.frames[f].shapes.empty() ? 0 : image_.Reserve(8));
  int listCount = 0;
  for (const MeshDesc* m : meshDesc_) {
    meshes_.push_back(image_.Reserve(mv1::mesh::kSize));
    // Meshes with 2, 0 and 3 lists get the first list numbers 0, 2 and 2.
    listOfMesh_.push_back(listCount);
    listCount += static_cast<int>(m->lists.size());
  }
  for (int i = 0; i < listCount; ++i) lists_.push_back(image_.Reserve(mv1::list::kSize));
  for (size_t i = 0; i < d_.materials.size(); ++i) materials_.push_back(image_.Reserve(mv1::material::kSize));
  for (size_t i = 0; i < d_.textures.size(); ++i) textures_.push_back(image_.Reserve(mv1::texture::kSize));
  for (size_t i = 0; i < d_.attachments.size(); ++i) attachments_.push_back(image_.Reserve(mv1::attachment::kSize));

  // Skin bone entries lie together per bone frame, as the builder lays them.
  boneOrder_.resize(d_.skinBones.size());
  // Sorts indices instead of the descriptions. The stable sort keeps the given order among bones
  // of the same frame. Bone frames 5, 2, 7, 2 give the order 1, 3, 0, 2 and the slots 2, 0, 3, 1.
  std::iota(boneOrder_.begin(), boneOrder_.end(), 0);
  std::stable_sort(boneOrder_.begin(), boneOrder_.end(),
                   [&](int a, int b) { return d_.skinBones[a].boneFrame < d_.skinBones[b].boneFrame; });
  boneSlot_.resize(d_.skinBones.size());
  for (size_t i = 0; i < boneOrder_.size(); ++i) boneSlot_[boneOrder_[i]] = static_cast<int>(i);
  // One block for the whole array, because Frames and SkinBones compute entry offsets by
  // multiplication.
  if (!d_.skinBones.empty()) skinBones_ = image_.Reserve(d_.skinBones.size() * mv1::skin_bone::kSize);
  size_t users = 0, used = 0;
  for (const SkinBoneDesc& b : d_.skinBones) users += b.users.size();
  if (users) boneUsers_ = image_.Reserve(users * mv1::kBoneUserBytes);
  for (const FrameDesc& f : d_.frames) used += f.usedBones.size();
  if (used) usedBones_ = image_.Reserve(used * 4);

  // Change masks, frame by frame.
  size_t drawWords = 0, matrixWords = 0;
  for (int f = 0; f < frameCount; ++f) {
    // These arguments must be the same as in the change calls of Frames, which walk through the
    // block sized here; a difference would push the masks past its end.
    drawWords += MaskWordCount(numbers_.frameNumber[f] + 1, numbers_.frameDrawCount[f]);
    matrixWords += MaskWordCount(numbers_.matrixNumber[f] + 1, numbers_.matrixCount[f]);
  }
  drawMaskBytes_ = static_cast<uint32_t>(drawWords * 4);
  matrixMaskBytes_ = static_cast<uint32_t>(matrixWords * 4);
  if (drawWords) drawMasks_ = image_.Reserve(drawMaskBytes_);
  if (matrixWords) matrixMasks_ = image_.Reserve(matrixMaskBytes_);

  size_t shapeCount = 0, shapeMeshCount = 0;
  for (const FrameDesc& f : d_.frames) {
    shapeCount += f.shapes.size();
    for (const ShapeDesc& s : f.shapes) shapeMeshCount += s.meshes.size();
  }
  // The option forces a section even when the model has no shapes; its counts and offsets are then
  // 0.
  if (shapeCount || o_.shapeSection) {
    shapeSection_ = image_.Reserve(mv1::shape_section::kSize);
    for (size_t i = 0; i < shapeCount; ++i) shapes_.push_back(image_.Reserve(mv1::shape::kSize));
    for (size_t i = 0; i < shapeMeshCount; ++i) shapeMeshes_.push_back(image_.Reserve(mv1::shape_mesh::kSize));
  }
  // As with shapes, bodies, joints or the option alone bring the section into being.
  if (!d_.rigidBodies.empty() || !d_.joints.empty() || o_.physicsSection) {
    physicsSection_ = image_.Reserve(mv1::physics_section::kSize);
    for (size_t i = 0; i < d_.rigidBodies.size(); ++i) bodies_.push_back(image_.Reserve(mv1::rigid_body::kSize));
    for (size_t i = 0; i < d_.joints.size(); ++i) joints_.push_back(image_.Reserve(mv1::joint::kSize));
  }
  for (size_t i = 0; i < d_.animSets.size(); ++i) animSets_.push_back(image_.Reserve(mv1::anim_set::kSize));
  // Animations and key sets are each reserved as one block across the sets, so both totals must be
  // known beforehand.
  for (const AnimSetDesc& s : d_.animSets) {
    animCount_ += static_cast<uint32_t>(s.anims.size());
    for (const AnimDesc& a : s.anims) keySetCount_ += static_cast<uint32_t>(a.keySets.size());
  }
  // The stride comes from the options and may leave unused bytes after each record; those stay
  // zero. The cast makes the product 64 bits wide.
  if (animCount_) anims_ = image_.Reserve(uint64_t{animCount_} * o_.animationStride);
  if (keySetCount_) keySets_ = image_.Reserve(uint64_t{keySetCount_} * mv1::key_set::kSize);
}

// Links a run of records through their next fields.
void Link(Image& image, const std::vector<uint32_t>& records) {
  // Comparing i + 1 avoids the unsigned wraparound that size() - 1 would give for an empty vector.
  // The last record keeps the 0 from Reserve as the end of the chain.
  for (size_t i = 0; i + 1 < records.size(); ++i) image.U32(records[i] + mv1::kNext, records[i + 1]);
}

// Turns an index into a record offset, with 0 for -1 and for anything past the end. This also
// serves as "first record or none" when called with index 0.
uint32_t OffsetOr0(const std::vector<uint32_t>& records, int index) {
  return index >= 0 && index < static_cast<int>(records.size()) ? records[index] : 0;
}

void Writer::Frames() {
  namespace fr = mv1::frame;
  Link(image_, frames_);
  const int frameCount = static_cast<int>(d_.frames.size());
  // Sibling links are built in one pass over index order before any record is written, because a
  // frame's next sibling and last child may come later in the list.
  std::vector<int> firstChild(frameCount, -1), lastChild(frameCount, -1), prev(frameCount, -1), next(frameCount, -1);
  int firstTop = -1, lastTop = -1;
  for (int f = 0; f < frameCount; ++f) {
    int p = d_.frames[f].parent;
    // The references pick the chain to extend: that of the parent, or that of the top frames if
    // the parent is negative. For parents -1, 0, 0, -1, frames 1 and 2 become siblings under frame
    // 0, and frame 3 follows frame 0 at the top.
    int& first = p >= 0 ? firstChild[p] : firstTop;
    int& last = p >= 0 ? lastChild[p] : lastTop;
    prev[f] = last;
    if (last >= 0)
      next[last] = f;
    else
      first = f;
    last = f;
  }
  topFirst_ = firstTop;
  topLast_ = lastTop;
  // Cursors into the blocks reserved by Layout. They move on from frame to frame, so the frames
  // have to be visited in index order.
  uint32_t drawAt = drawMasks_, matrixAt = matrixMasks_, usedAt = usedBones_;
  for (int f = 0; f < frameCount; ++f) {
    const FrameDesc& d = d_.frames[f];
    uint32_t r = frames_[f];
    image_.U32(r + fr::kName, strings_.Add(d.name));
    image_.I32(r + fr::kIndex, f);
    // Writes the four fields describing a run of change bits and stores its mask words at the
    // cursor, which it advances. A start of 37 gives word index 1 and bit 1 << 5.
    auto change = [&](uint32_t wordField, uint32_t masksField, uint32_t bitField, uint32_t countField, int start,
                      int count, uint32_t& at) {
      std::vector<uint32_t> words = MaskWords(start, count);
      image_.U32(r + wordField, static_cast<uint32_t>(start / 32));
      image_.U32(r + masksField, at);
      image_.U32(r + bitField, 1u << (start % 32));
      image_.I32(r + countField, static_cast<int32_t>(words.size()));
      for (uint32_t w : words) {
        image_.U32(at, w);
        at += 4;
      }
    };
    // The run begins one past the frame's own number; the same shift is applied to the matrix run
    // and to the mesh bits in Meshes.
    change(fr::kDrawWordIndex, fr::kDrawMasks, fr::kDrawBit, fr::kDrawMaskWordCount, numbers_.frameNumber[f] + 1,
           numbers_.frameDrawCount[f], drawAt);
    change(fr::kMatrixWordIndex, fr::kMatrixMasks, fr::kMatrixBit, fr::kMatrixMaskWordCount,
           numbers_.matrixNumber[f] + 1, numbers_.matrixCount[f], matrixAt);
    image_.I32(r + fr::kSourceWords, d.sourceWords[0]);
    image_.I32(r + fr::kSourceWords + 4, d.sourceWords[1]);
    image_.U32(r + fr::kParent, OffsetOr0(frames_, d.parent));
    image_.U32(r + fr::kFirstChild, OffsetOr0(frames_, firstChild[f]));
    image_.U32(r + fr::kLastChild, OffsetOr0(frames_, lastChild[f]));
    image_.U32(r + fr::kPreviousSibling, OffsetOr0(frames_, prev[f]));
    image_.U32(r + fr::kNextSibling, OffsetOr0(frames_, next[f]));
    image_.F32s(r + fr::kTranslation, &d.translation.x, 3);
    image_.F32s(r + fr::kScale, &d.scale.x, 3);
    image_.F32s(r + fr::kRotation, &d.rotation.x, 3);
    image_.U32(r + fr::kRotationOrder, static_cast<uint32_t>(d.rotationOrder));
    image_.F32s(r + fr::kQuaternion, d.quaternion, 4);
    image_.U32(r + fr::kFlags, d.flags);
    int triangles = 0, listVertices = 0, skinned = 0;
    for (const MeshDesc& m : d.meshes)
      for (const TriangleListDesc& l : m.lists) {
        triangles += static_cast<int>(l.triangles.size() / 3);
        // Lists stores the vertices returned by this same function, so the count here agrees with
        // the list records.
        listVertices += static_cast<int>(ListVertices(l).size());
        if (l.skinningType != kRigid) skinned = 1;
      }
    image_.U32(r + fr::kSkinned, static_cast<uint32_t>(skinned));
    image_.U32(r + fr::kTriangleCount, static_cast<uint32_t>(triangles));
    image_.U32(r + fr::kListVertexCount, static_cast<uint32_t>(listVertices));
    image_.U32(r + fr::kMeshCount, static_cast<uint32_t>(d.meshes.size()));
    image_.U32(r + fr::kFirstMesh, d.meshes.empty() ? 0 : meshes_[meshOfFrame_[f]]);
    int entries = 0, firstEntry = -1;
    // Layout sorted the bones by frame, so the matching entries are adjacent, and a first position
    // plus a count describes them. i is the record position, not the description's index.
    for (size_t i = 0; i < boneOrder_.size(); ++i) {
      if (d_.skinBones[boneOrder_[i]].boneFrame != f) continue;
      if (entries++ == 0) firstEntry = static_cast<int>(i);
    }
    image_.U32(r + fr::kBoneEntryCount, static_cast<uint32_t>(entries));
    image_.U32(r + fr::kFirstBoneEntry, entries ? skinBones_ + firstEntry * mv1::skin_bone::kSize : 0);
    image_.U32(r + fr::kUsedBoneCount, static_cast<uint32_t>(d.usedBones.size()));
    image_.U32(r + fr::kUsedBones, d.usedBones.empty() ? 0 : usedAt);
    for (int b : d.usedBones) {
      // usedBones holds indices into the description; boneSlot_ translates them to the sorted
      // records.
      image_.U32(usedAt, skinBones_ + boneSlot_[b] * mv1::skin_bone::kSize);
      usedAt += 4;
    }
    image_.U32(r + fr::kAttachment, OffsetOr0(attachments_, d.attachment));
    image_.U16(r + fr::kMaxWeights, static_cast<uint32_t>(d.maxWeights));
    image_.F32(r + fr::kSmoothingAngle, d.smoothingAngle);
    image_.U32(r + fr::kRebuildNormals, 0);
    image_.U32(r + fr::kPositionCount, static_cast<uint32_t>(d.positions.size()));
    image_.U32(r + fr::kNormalCount, static_cast<uint32_t>(d.normals.size()));
    // Counts 12 bytes per position and 8 per possible weight, whatever packed form the options
    // select. Ten positions with up to 4 weights add 440.
    positionBytes_ += d.positions.size() * (12 + 8 * d.maxWeights);
    normals_ += d.normals.size();
    // These flags tell a reader how FrameVertexData packed its stream, so both must be derived
    // from the same options.
    uint32_t flags = static_cast<uint32_t>(o_.normalForm) & mv1::frame_flags::kNormalForm;
    if (o_.compressedPositions) flags |= mv1::frame_flags::kCompressedPositions;
    if (d.maxWeights == 0) flags |= mv1::frame_flags::kNoWeights;
    if (o_.wideBoneIndices) flags |= mv1::frame_flags::kWideBoneIndex;
    if (o_.wideWeights) flags |= mv1::frame_flags::kWideWeight;
    image_.U16(r + fr::kVertexFlags, flags);
    image_.U32(r + fr::kVertexData, d.positions.empty() ? 0 : FrameVertexData(d));
    if (shapePairs_[f]) {
      // shapes_ is one flat list in frame order, so this frame's first shape comes after those of
      // the earlier frames.
      int first = 0;
      for (int g = 0; g < f; ++g) first += static_cast<int>(d_.frames[g].shapes.size());
      image_.U32(shapePairs_[f], static_cast<uint32_t>(d.shapes.size()));
      image_.U32(shapePairs_[f] + 4, OffsetOr0(shapes_, first));
      image_.U32(r + fr::kShapes, shapePairs_[f]);
    }
  }
}

// Builds the frame's stream in the order positions, weights, normals, and returns its offset. No
// lengths are stored in it: a reader needs the counts and flags of the frame record to walk it.
uint32_t Writer::FrameVertexData(const FrameDesc& f) {
  Stream s;
  if (o_.compressedPositions) {
    float base[3], range[3];
    for (int a = 0; a < 3; ++a) {
      // The first position seeds both bounds, so the initial zeros do not widen the range. Each
      // axis writes its lowest value and its extent ahead of the packed positions.
      float low = 0, high = 0;
      for (size_t i = 0; i < f.positions.size(); ++i) {
        float v = (&f.positions[i].position.x)[a];
        if (i == 0 || v < low) low = v;
        if (i == 0 || v > high) high = v;
      }
      base[a] = low;
      range[a] = high - low;
      s.F32(base[a]);
      s.F32(range[a]);
    }
    // Each coordinate becomes its fraction of the axis range: with base 2 and range 4, a 3 is a
    // quarter of kPositionSteps. An axis without extent writes 0 and so avoids dividing by zero.
    for (const PositionDesc& p : f.positions)
      for (int a = 0; a < 3; ++a)
        s.U16(range[a] == 0 ? 0 : Quantize(((&p.position.x)[a] - base[a]) / range[a], mv1::kPositionSteps));
  } else {
    for (const PositionDesc& p : f.positions) {
      s.F32(p.position.x);
      s.F32(p.position.y);
      s.F32(p.position.z);
    }
  }
  if (f.maxWeights > 0) {
    for (const PositionDesc& p : f.positions) {
      for (int k = 0; k < f.maxWeights; ++k) {
        // A position with fewer than maxWeights weights ends with an all-ones bone index that has
        // no weight after it; a full one has no terminator. With byte forms and a maximum of 4,
        // two weights take 5 bytes and four take 8.
        bool end = k >= static_cast<int>(p.weights.size());
        uint32_t bone = end ? (o_.wideBoneIndices ? 0xFFFF : 0xFF) : static_cast<uint32_t>(p.weights[k].bone);
        if (o_.wideBoneIndices)
          s.U16(bone);
        else
          s.U8(bone);
        if (end) break;
        float w = p.weights[k].weight;
        if (o_.wideWeights)
          s.U16(w == 1.0f ? 0xFFFF : Quantize(w, 65535.0));
        else
          s.U8(w == 1.0f ? 0xFF : Quantize(w, 255.0));
      }
    }
  }
  for (const Vec3& n : f.normals) {
    const float v[3] = {n.x, n.y, n.z};
    for (float c : v) {
      // Components are signed, so Quantize, which clamps negatives to 0, cannot be used. A byte
      // component of -1 becomes -127 and is stored as 0x81. Form 0 writes no normals.
      if (o_.normalForm == 1)
        s.U8(static_cast<uint32_t>(static_cast<int8_t>(std::lrint(c * 127.0f))));
      else if (o_.normalForm == 2)
        s.U16(static_cast<uint32_t>(static_cast<int16_t>(std::lrint(c * 32767.0f))));
      else if (o_.normalForm == 3)
        s.F32(c);
    }
  }
  return Place(image_, s);
}

void Writer::Meshes() {
  namespace me = mv1::mesh;
  Link(image_, meshes_);
  uint32_t firstFlags = 0;
  for (size_t i = 0; i < meshDesc_.size(); ++i) {
    const MeshDesc& m = *meshDesc_[i];
    uint32_t r = meshes_[i];
    image_.I32(r + me::kIndex, static_cast<int32_t>(i));
    image_.U32(r + me::kFrame, frames_[meshFrame_[i]]);
    image_.U32(r + me::kMaterial, OffsetOr0(materials_, m.material));
    // Unlike a frame a mesh owns a single bit, so it stores the word and the bit but writes no
    // mask words.
    int start = numbers_.meshNumber[i] + 1;
    image_.U32(r + me::kDrawWordIndex, static_cast<uint32_t>(start / 32));
    image_.U32(r + me::kDrawBit, 1u << (start % 32));
    image_.I32(r + me::kDrawMaskWordCount, MaskWordCount(start, 0));
    image_.U32(r + me::kVertexDiffuse, m.vertexDiffuse);
    image_.U32(r + me::kVertexSpecular, m.vertexSpecular);
    image_.U8(r + me::kVertexAlpha, m.vertexAlpha);
    image_.U8(r + me::kShapeMesh, static_cast<uint32_t>(meshShape_[i]));
    image_.U32(r + me::kListCount, static_cast<uint32_t>(m.lists.size()));
    image_.U32(r + me::kFirstList, m.lists.empty() ? 0 : lists_[listOfMesh_[i]]);
    image_.U8(r + me::kVisible, m.visible);
    image_.U8(r + me::kCullMode, static_cast<uint32_t>(m.cullMode));
    image_.U8(r + me::kUvSetCount, static_cast<uint32_t>(m.uvSets));
    image_.U8(r + me::kUvComponents, 2);
    image_.U32(r + me::kVertexCount, static_cast<uint32_t>(m.vertices.size()));
    uint32_t faces = 0;
    for (const TriangleListDesc& l : m.lists) faces += static_cast<uint32_t>(l.triangles.size() / 3);
    image_.U32(r + me::kFaceCount, faces);
    faces_ += faces;
    // Vertex flags.
    uint32_t largestPosition = 0, largestNormal = 0;
    // Stays true as long as the vertices share the diffuse and specular colours of vertex 0.
    bool same = true;
    for (const VertexDesc& v : m.vertices) {
      largestPosition = std::max(largestPosition, static_cast<uint32_t>(v.position));
      largestNormal = std::max(largestNormal, static_cast<uint32_t>(v.normal));
      same = same && v.diffuse == m.vertices[0].diffuse && v.specular == m.vertices[0].specular;
    }
    // A nonzero option forces the width for both columns; otherwise each gets the narrowest one.
    // If the indices are all 0 the form is 0 and the column disappears from the stream.
    int positionForm = o_.vertexIndexForm ? o_.vertexIndexForm : SmallestForm(largestPosition, true);
    int normalForm = o_.vertexIndexForm ? o_.vertexIndexForm : SmallestForm(largestNormal, true);
    // 1 forces one shared colour pair, -1 shares it when the vertices agree, and other values
    // store colours per vertex. When forced, the colours of vertex 0 stand for the whole mesh.
    bool common = o_.commonColors == 1 || (o_.commonColors == -1 && same && !m.vertices.empty());
    // Two bits for each form: positions up to 300 and normals up to 200 give forms 2 and 1, hence
    // 2 | 1 << 2 = 6.
    uint32_t flags = static_cast<uint32_t>(positionForm) | static_cast<uint32_t>(normalForm) << 2;
    if (o_.shortUvs) flags |= mv1::mesh_flags::kShortUv;
    if (common) flags |= mv1::mesh_flags::kCommonColors;
    if (o_.outlineBits) flags |= mv1::mesh_flags::kOutlineBits;
    if (i == 0) firstFlags = flags;
    image_.U32(r + me::kVertexFlags, flags);
    // A size independent of the packing: 28 bytes per vertex with one UV set. It includes 4 bytes
    // for the outline weight, which may be taken off again after the loop.
    meshVertexBytes_ += m.vertices.size() * (20 + 8 * m.uvSets);
    if (meshShape_[i]) shapeVertices_ += m.vertices.size();

    // The stream goes column by column, not vertex by vertex: shared colours, position indices,
    // normal indices, separate colours, UVs, outline bits. The order has to stay fixed, since the
    // flags say which columns exist but not where they are.
    Stream s;
    if (common) {
      s.U32(m.vertices.empty() ? 0 : m.vertices[0].diffuse);
      s.U32(m.vertices.empty() ? 0 : m.vertices[0].specular);
    }
    for (const VertexDesc& v : m.vertices) s.Sized(static_cast<uint32_t>(v.position), positionForm);
    for (const VertexDesc& v : m.vertices) s.Sized(static_cast<uint32_t>(v.normal), normalForm);
    if (!common)
      for (const VertexDesc& v : m.vertices) {
        s.U32(v.diffuse);
        s.U32(v.specular);
      }
    for (const VertexDesc& v : m.vertices) {
      // Set 0 comes from u and v, later sets from moreUvs: the second component of set 2 is
      // moreUvs[3]. Missing values are written as 0, so each vertex has the same size.
      for (int set = 0; set < m.uvSets; ++set) {
        for (int c = 0; c < 2; ++c) {
          float value =
              set == 0 ? (c == 0 ? v.u : v.v)
                       : (2 * (set - 1) + c < static_cast<int>(v.moreUvs.size()) ? v.moreUvs[2 * (set - 1) + c] : 0.0f);
          if (o_.shortUvs)
            s.U16(Quantize(value, 65535.0));
          else
            s.F32(value);
        }
      }
    }
    if (o_.outlineBits) {
      // One bit per vertex, rounded up to whole bytes: 10 vertices take 2 bytes, and vertex 9 is
      // bit 1 of the second. A set bit marks an outline weight of exactly 0; other weights are not
      // told apart.
      std::vector<uint8_t> bits((m.vertices.size() + 7) / 8, 0);
      for (size_t k = 0; k < m.vertices.size(); ++k)
        if (m.vertices[k].outlineWeight == 0.0f) bits[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
      for (uint8_t b : bits) s.U8(b);
    }
    image_.U32(r + me::kVertexData, Place(image_, s));
  }
  // Without outline bits in the first mesh the header's byte count leaves
  // the outline weight out.
  if (!meshDesc_.empty() && !(firstFlags & mv1::mesh_flags::kOutlineBits)) {
    uint64_t vertices = 0;
    // The first mesh decides, but the 4 bytes are taken off for the vertices of all meshes.
    for (const MeshDesc* m : meshDesc_) vertices += m->vertices.size();
    meshVertexBytes_ -= 4 * vertices;
  }
}

void Writer::Lists() {
  namespace li = mv1::list;
  Link(image_, lists_);
  for (size_t mi = 0; mi < meshDesc_.size(); ++mi) {
    const MeshDesc& m = *meshDesc_[mi];
    for (size_t l = 0; l < m.lists.size(); ++l) {
      const TriangleListDesc& ld = m.lists[l];
      int index = listOfMesh_[mi] + static_cast<int>(l);
      uint32_t r = lists_[index];
      // order lists the mesh vertices this list uses and slotOf inverts it. With order 7, 3, 9 a
      // triangle corner at mesh vertex 9 is stored as 2.
      std::vector<int> order = ListVertices(ld);
      std::vector<int> slotOf(m.vertices.size(), 0);
      for (size_t k = 0; k < order.size(); ++k) slotOf[order[k]] = static_cast<int>(k);
      image_.I32(r + li::kIndex, index);
      image_.U32(r + li::kMesh, meshes_[mi]);
      image_.U16(r + li::kSkinningType, static_cast<uint32_t>(ld.skinningType));
      uint32_t largestVertex = 0;
      for (int v : order) largestVertex = std::max(largestVertex, static_cast<uint32_t>(v));
      int vertexForm = o_.listVertexIndexForm ? o_.listVertexIndexForm : SmallestForm(largestVertex, false);
      // The indices count positions within the list, so 256 vertices still fit a byte, the largest
      // index being 255.
      int indexForm = o_.listIndexForm ? o_.listIndexForm : (order.size() <= 256 ? 1 : 2);
      // The forms start at 1 here, since SmallestForm may not answer "none", and are stored
      // reduced by one: vertex form 2 with index form 1 gives 1.
      image_.U8(r + li::kSizeFlags, static_cast<uint32_t>((vertexForm - 1) | (indexForm - 1) << 2));
      image_.U16(r + li::kVertexCount, static_cast<uint32_t>(order.size()));
      image_.U16(r + li::kIndexCount, static_cast<uint32_t>(ld.triangles.size()));
      Stream s;
      // The prefix depends on the skinning type: a bone count with the bone numbers, the weight
      // limit for free weights, or nothing for rigid lists.
      if (ld.skinningType == kFourBones || ld.skinningType == kEightBones) {
        s.U16(static_cast<uint32_t>(ld.bones.size()));
        for (int b : ld.bones) s.U16(static_cast<uint32_t>(b));
      } else if (ld.skinningType == kFreeWeights) {
        s.U16(static_cast<uint32_t>(ld.maxWeights));
      }
      for (int v : order) s.Sized(static_cast<uint32_t>(v), vertexForm);
      for (int v : ld.triangles) s.Sized(static_cast<uint32_t>(slotOf[v]), indexForm);
      image_.U32(r + li::kData, Place(image_, s));
      // Free-weight lists are totalled in bytes because ListStride depends on the list; the other
      // types are totalled in vertices.
      uint64_t bytes = order.size() * ListStride(ld);
      workVertices_[ld.skinningType] += ld.skinningType == kFreeWeights ? bytes : order.size();
      listVertexIndices_ += order.size();
      indices_ += ld.triangles.size();
      triangles_ += ld.triangles.size() / 3;
      listVertices_ += order.size();
      // The same sum restricted to meshes with morph targets; Shapes writes it into its section.
      if (meshShape_[mi]) shapeWork_[ld.skinningType] += ld.skinningType == kFreeWeights ? bytes : order.size();
    }
  }
}

void Writer::Materials() {
  namespace ma = mv1::material;
  Link(image_, materials_);
  for (size_t i = 0; i < d_.materials.size(); ++i) {
    const MaterialDesc& m = d_.materials[i];
    uint32_t r = materials_[i];
    image_.U32(r + ma::kName, strings_.Add(m.name));
    image_.I32(r + ma::kIndex, static_cast<int32_t>(i));
    image_.F32s(r + ma::kDiffuse, m.diffuse, 4);
    image_.F32s(r + ma::kAmbient, m.ambient, 4);
    image_.F32s(r + ma::kSpecular, m.specular, 4);
    image_.F32s(r + ma::kEmissive, m.emissive, 4);
    image_.F32(r + ma::kPower, m.power);
    // The count sits at the given field and the entries follow it. Layer k has its texture at
    // field + 4 + k * kLayerBytes and its blend value 4 bytes later.
    auto layers = [&](uint32_t field, const std::vector<LayerDesc>& from) {
      image_.U32(r + field, static_cast<uint32_t>(from.size()));
      for (size_t k = 0; k < from.size(); ++k) {
        image_.I32(r + field + 4 + static_cast<uint32_t>(k) * ma::kLayerBytes, from[k].texture);
        image_.I32(r + field + 8 + static_cast<uint32_t>(k) * ma::kLayerBytes, from[k].blend);
      }
    };
    layers(ma::kDiffuseLayerCount, m.diffuseLayers);
    layers(ma::kSphereLayerCount, m.sphereLayers);
    layers(ma::kNormalLayerCount, m.normalLayers);
    for (int k = 0; k < 3; ++k) image_.I32(r + ma::kWords + 4 * k, m.words[k]);
    image_.I32(r + ma::kBlendMode, m.blendMode);
    image_.I32(r + ma::kBlendParam, m.blendParam);
    if (m.hasToon) {
      namespace to = mv1::toon;
      // Toon data is appended on demand, and a material without it keeps a toon offset of 0. The
      // material offset r stays valid although the image grows here.
      uint32_t t = image_.Reserve(to::kSize);
      image_.I32(t + to::kKind, m.toon.kind);
      image_.I32(t + to::kDiffuseGradient, m.toon.diffuseGradient);
      image_.I32(t + to::kSpecularGradient, m.toon.specularGradient);
      image_.I32(t + to::kDiffuseGradientBlend, m.toon.diffuseGradientBlend);
      image_.I32(t + to::kSpecularGradientBlend, m.toon.specularGradientBlend);
      image_.F32(t + to::kOutlineWidth, m.toon.outlineWidth);
      image_.F32s(t + to::kOutlineColor, m.toon.outlineColor, 4);
      image_.F32(t + to::kOutlineMinWidth, m.toon.outlineMinWidth);
      image_.U32(r + ma::kToon, t);
    }
  }
}

void Writer::Textures() {
  namespace te = mv1::texture;
  Link(image_, textures_);
  for (size_t i = 0; i < d_.textures.size(); ++i) {
    const TextureDesc& t = d_.textures[i];
    uint32_t r = textures_[i];
    image_.U32(r + te::kName, strings_.Add(t.name));
    // An absent file is stored as 0 instead of being added, because adding an empty string would
    // return a nonzero offset.
    image_.U32(r + te::kColorFile, t.colorFile.empty() ? 0 : strings_.Add(t.colorFile));
    image_.U32(r + te::kAlphaFile, t.alphaFile.empty() ? 0 : strings_.Add(t.alphaFile));
    image_.U32(r + te::kBumpMap, t.bumpMap);
    image_.F32(r + te::kBumpScale, t.bumpScale);
    image_.I32(r + te::kAddressU, t.addressU);
    image_.I32(r + te::kAddressV, t.addressV);
    image_.I32(r + te::kFilter, t.filter);
    image_.U32(r + te::kFlags, (t.turn ? te::kTurnFlag : 0) | (t.bmpAlphaCheck ? te::kBmpAlphaCheckFlag : 0));
  }
}

void Writer::SkinBones() {
  namespace sb = mv1::skin_bone;
  // Cursor through the user block. It advances in record order, which can differ from the order of
  // the description.
  uint32_t userAt = boneUsers_;
  for (size_t i = 0; i < boneOrder_.size(); ++i) {
    const SkinBoneDesc& b = d_.skinBones[boneOrder_[i]];
    uint32_t r = skinBones_ + static_cast<uint32_t>(i) * sb::kSize;
    // The records are contiguous, so the link is plain arithmetic; the last one keeps 0.
    if (i + 1 < boneOrder_.size()) image_.U32(r + mv1::kNext, r + sb::kSize);
    // The stored index is the position after sorting, not the one in the description.
    image_.I32(r + sb::kIndex, static_cast<int32_t>(i));
    image_.I32(r + sb::kBoneFrame, b.boneFrame);
    // The offset matrix as three rows holding the columns of the 4 x 4 one.
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < 4; ++c) image_.F32(r + sb::kOffset + 4 * (4 * row + c), b.offset[4 * c + row]);
    image_.U32(r + sb::kTranslationOnly, b.translationOnly);
    image_.U32(r + sb::kUserCount, static_cast<uint32_t>(b.users.size()));
    image_.U32(r + sb::kUsers, b.users.empty() ? 0 : userAt);
    for (const BoneUserDesc& u : b.users) {
      image_.I32(userAt, u.frame);
      image_.I32(userAt + 4, u.word);
      userAt += mv1::kBoneUserBytes;
    }
  }
}

void Writer::Attachments() {
  namespace at = mv1::attachment;
  Link(image_, attachments_);
  for (size_t i = 0; i < d_.attachments.size(); ++i) {
    uint32_t r = attachments_[i];
    image_.U32(r + at::kName, strings_.Add(d_.attachments[i].name));
    image_.I32(r + at::kIndex, static_cast<int32_t>(i));
    for (int k = 0; k < at::kValueCount; ++k) image_.I32(r + at::kValues + 4 * k, d_.attachments[i].values[k]);
  }
}

void Writer::Shapes() {
  // Without a section Layout reserved no shape records, so there is nothing to fill.
  if (!shapeSection_) return;
  namespace ss = mv1::shape_section;
  Link(image_, shapes_);
  Link(image_, shapeMeshes_);
  // Both counters run on across frames and must follow the order in which Frames assumes the
  // shapes to lie.
  int shapeIndex = 0, shapeMeshIndex = 0;
  uint64_t records = 0;
  for (size_t f = 0; f < d_.frames.size(); ++f) {
    for (const ShapeDesc& s : d_.frames[f].shapes) {
      uint32_t r = shapes_[shapeIndex];
      image_.U32(r + mv1::shape::kName, strings_.Add(s.name));
      image_.I32(r + mv1::shape::kIndex, shapeIndex);
      image_.U32(r + mv1::shape::kFrame, frames_[f]);
      image_.U32(r + mv1::shape::kMeshCount, static_cast<uint32_t>(s.meshes.size()));
      // A shape without meshes passes -1 to get 0; otherwise it would point at the next shape's
      // first mesh.
      image_.U32(r + mv1::shape::kFirstMesh, OffsetOr0(shapeMeshes_, s.meshes.empty() ? -1 : shapeMeshIndex));
      ++shapeIndex;
      for (const ShapeMeshDesc& sm : s.meshes) {
        uint32_t q = shapeMeshes_[shapeMeshIndex];
        image_.I32(q + mv1::shape_mesh::kIndex, shapeMeshIndex);
        // Converts the mesh number within the frame to a global one.
        image_.U32(q + mv1::shape_mesh::kMesh, meshes_[meshOfFrame_[f] + sm.mesh]);
        image_.U32(q + mv1::shape_mesh::kVertexCount, static_cast<uint32_t>(sm.vertices.size()));
        uint32_t at = image_.Reserve(sm.vertices.size() * o_.shapeVertexStride);
        image_.U32(q + mv1::shape_mesh::kVertices, sm.vertices.empty() ? 0 : at);
        for (size_t v = 0; v < sm.vertices.size(); ++v) {
          // A record takes 28 bytes: the mesh vertex, a position and a normal. The stride must be
          // at least that, and any bytes beyond it stay zero.
          uint32_t p = at + static_cast<uint32_t>(v * o_.shapeVertexStride);
          image_.I32(p, sm.vertices[v].meshVertex);
          image_.F32s(p + 4, &sm.vertices[v].position.x, 3);
          image_.F32s(p + 16, &sm.vertices[v].normal.x, 3);
        }
        records += sm.vertices.size();
        ++shapeMeshIndex;
      }
    }
  }
  uint32_t r = shapeSection_;
  image_.U32(r + ss::kShapeCount, static_cast<uint32_t>(shapes_.size()));
  image_.U32(r + ss::kFirstShape, OffsetOr0(shapes_, 0));
  image_.U32(r + ss::kShapeMeshCount, static_cast<uint32_t>(shapeMeshes_.size()));
  image_.U32(r + ss::kFirstShapeMesh, OffsetOr0(shapeMeshes_, 0));
  image_.U32(r + ss::kShapeVertexCount, static_cast<uint32_t>(records));
  // Vertices of the meshes that have morph targets, counted in Meshes, as opposed to the shape
  // vertex records counted above.
  image_.U32(r + ss::kMorphedVertices, static_cast<uint32_t>(shapeVertices_));
  image_.U32(r + ss::kShapeVertexStride, static_cast<uint32_t>(o_.shapeVertexStride));
  image_.U32(r + ss::kRigidVertices, static_cast<uint32_t>(shapeWork_[0]));
  image_.U32(r + ss::kSkin4Vertices, static_cast<uint32_t>(shapeWork_[1]));
  image_.U32(r + ss::kSkin8Vertices, static_cast<uint32_t>(shapeWork_[2]));
  image_.U32(r + ss::kFreeWeightBytes, static_cast<uint32_t>(shapeWork_[3]));
  shapeRecords_ = records;
}

void Writer::Physics() {
  if (!physicsSection_) return;
  namespace ps = mv1::physics_section;
  Link(image_, bodies_);
  Link(image_, joints_);
  for (size_t i = 0; i < d_.rigidBodies.size(); ++i) {
    namespace rb = mv1::rigid_body;
    const RigidBodyDesc& b = d_.rigidBodies[i];
    uint32_t r = bodies_[i];
    image_.U32(r + rb::kName, strings_.Add(b.name));
    image_.I32(r + rb::kIndex, static_cast<int32_t>(i));
    // Indexed directly, without a fallback to 0, so a body must name an existing frame. The joints
    // below require valid body indices in the same way.
    image_.U32(r + rb::kFrame, frames_[b.frame]);
    // The body's values form one block with fixed positions; each offset below is the sum of the
    // sizes before it, for example 12 + 3 * 12 = 48 for the mass.
    uint32_t v = r + rb::kInfo;
    image_.I32(v, b.group);
    image_.U32(v + 4, b.mask);
    image_.I32(v + 8, b.shape);
    image_.F32s(v + 12, &b.size.x, 3);
    image_.F32s(v + 24, &b.position.x, 3);
    image_.F32s(v + 36, &b.rotation.x, 3);
    image_.F32(v + 48, b.mass);
    image_.F32(v + 52, b.linearDamping);
    image_.F32(v + 56, b.angularDamping);
    image_.F32(v + 60, b.restitution);
    image_.F32(v + 64, b.friction);
    image_.I32(v + 68, b.mode);
    image_.U32(v + 72, 0xDEADBEEFu);  // the pointer slot, never read
  }
  for (size_t i = 0; i < d_.joints.size(); ++i) {
    namespace jo = mv1::joint;
    const JointDesc& j = d_.joints[i];
    uint32_t r = joints_[i];
    image_.U32(r + jo::kName, strings_.Add(j.name));
    image_.I32(r + jo::kIndex, static_cast<int32_t>(i));
    image_.U32(r + jo::kBodyA, bodies_[j.bodyA]);
    image_.U32(r + jo::kBodyB, bodies_[j.bodyB]);
    const Vec3 values[8] = {j.position,     j.rotation,     j.linearLower,  j.linearUpper,
                            j.angularLower, j.angularUpper, j.linearSpring, j.angularSpring};
    // Eight vectors of three floats make 24 values; the assertion ties the table above to the
    // record's size.
    static_assert(jo::kValueCount == 24);
    for (int k = 0; k < 8; ++k) image_.F32s(r + jo::kValues + 12 * k, &values[k].x, 3);
  }
  uint32_t r = physicsSection_;
  image_.F32(r + ps::kGravity, d_.physicsGravity);
  image_.U32(r + ps::kBodyCount, static_cast<uint32_t>(bodies_.size()));
  image_.U32(r + ps::kFirstBody, OffsetOr0(bodies_, 0));
  image_.U32(r + ps::kJointCount, static_cast<uint32_t>(joints_.size()));
  image_.U32(r + ps::kFirstJoint, OffsetOr0(joints_, 0));
}

// Packs one key set in the order morph target, count, times, values, and returns its offset. The
// flags describing the chosen forms are left in keyFlags_, and without them the data cannot be
// read back.
uint32_t Writer::KeyData(const KeySetDesc& k) {
  namespace kf = mv1::key_flags;
  Stream s;
  uint32_t flags = 0;
  const int count = k.KeyCount();
  if (k.channel == 18) s.U16(static_cast<uint32_t>(k.morphTarget));
  // One key at time 0 with step 1 needs neither count nor times, so the flag replaces both.
  // Forcing a count form switches this shortcut off.
  bool single = o_.keyCountForm == 0 && count == 1 && !k.explicitTimes && k.startTime == 0.0f && k.timeStep == 1.0f;
  if (single) {
    flags |= kf::kSingleKey;
  } else {
    // A 32-bit count has no flag of its own: it is the case where neither count flag is set. Zero
    // keys are stored as a byte.
    int form = o_.keyCountForm ? o_.keyCountForm : SmallestForm(static_cast<uint64_t>(count), false);
    if (form == 1)
      flags |= kf::kByteCount;
    else if (form == 2)
      flags |= kf::kShortCount;
    s.Sized(static_cast<uint32_t>(count), form);
    if (k.explicitTimes) {
      if (o_.compressedTimes) {
        flags |= kf::kCompressedTimes;
        WriteCompressed(s, k.times);
      } else {
        for (float t : k.times) s.F32(t);
      }
    } else {
      flags |= kf::kUniformTimes;
      // True for values that a 16-bit integer holds without loss.
      auto whole = [](float v) { return v >= 0.0f && v <= 65535.0f && v == std::floor(v); };
      // Negative zero compares equal to 0.0f, so the sign test keeps it from taking the zero-start
      // flag.
      if (k.startTime == 0.0f && !std::signbit(k.startTime)) {
        flags |= kf::kZeroStart;
      } else if (o_.shortUniformTimes && whole(k.startTime)) {
        flags |= kf::kShortStart;
        s.U16(static_cast<uint32_t>(k.startTime));
      } else {
        s.F32(k.startTime);
      }
      if (o_.shortUniformTimes && whole(k.timeStep)) {
        flags |= kf::kShortStep;
        s.U16(static_cast<uint32_t>(k.timeStep));
      } else {
        s.F32(k.timeStep);
      }
    }
  }
  // Key sets of other types write their count and times but no values.
  bool valued = k.type == kQuaternionB || k.type == kQuaternionA || k.type == kVector || k.type == kFloat;
  // Angle packing applies to vectors and floats and takes precedence over the base and step form;
  // quaternions never use it.
  bool angles = o_.angleValues && (k.type == kVector || k.type == kFloat);
  if (valued && (o_.compressedValues || angles)) {
    flags |= kf::kCompressedValues;
    if (angles) {
      flags |= o_.angleValues == 1 ? kf::kSignedAngles : kf::kUnsignedAngles;
      // Signed angles are shifted by pi, so that -pi to pi covers the code range and 0 lands in
      // its middle. Angles outside the full turn are clamped, not wrapped.
      double shift = o_.angleValues == 1 ? mv1::kPi : 0.0;
      for (float v : k.values) s.U16(Quantize(v + shift, 65535.0 / mv1::kTwoPi));
    } else {
      WriteCompressed(s, k.values);
    }
  } else if (valued) {
    for (float v : k.values) s.F32(v);
  }
  // Counts the unpacked floats, not the bytes written: ten explicit times with thirty values add
  // 160 even when both are compressed. Uniform times add nothing.
  keyBytes_ += static_cast<uint32_t>(4 * ((k.explicitTimes ? count : 0) + (valued ? k.values.size() : 0)));
  keyFlags_ = flags;
  return Place(image_, s);
}

void Writer::Animations() {
  namespace as = mv1::anim_set;
  namespace an = mv1::anim;
  namespace ks = mv1::key_set;
  Link(image_, animSets_);
  // Both indices run on across the sets, matching the single blocks reserved in Layout.
  uint32_t animIndex = 0, keySetIndex = 0;
  for (size_t i = 0; i < d_.animSets.size(); ++i) {
    const AnimSetDesc& sd = d_.animSets[i];
    uint32_t r = animSets_[i];
    image_.U32(r + as::kName, strings_.Add(sd.name));
    image_.I32(r + as::kIndex, static_cast<int32_t>(i));
    image_.F32(r + as::kLength, sd.length);
    image_.U32(r + as::kAnimCount, static_cast<uint32_t>(sd.anims.size()));
    // animIndex has not moved yet, so it names the set's first animation.
    image_.U32(r + as::kFirstAnim, sd.anims.empty() ? 0 : anims_ + animIndex * o_.animationStride);
    image_.U32(r + as::kFlags,
               (sd.additive ? as::kAdditive : 0) | (sd.matrixInterpolation ? as::kMatrixInterpolation : 0));
    for (const AnimDesc& ad : sd.anims) {
      uint32_t a = anims_ + animIndex * o_.animationStride;
      image_.I32(a + an::kIndex, static_cast<int32_t>(animIndex));
      image_.U32(a + an::kAnimSet, r);
      image_.I32(a + an::kFrameIndex, ad.frame);
      // Each animation repeats the length of its set.
      image_.F32(a + an::kLength, sd.length);
      image_.I32(a + an::kWord, ad.word);
      image_.U32(a + an::kKeySetCount, static_cast<uint32_t>(ad.keySets.size()));
      image_.U32(a + an::kFirstKeySet, ad.keySets.empty() ? 0 : keySets_ + keySetIndex * ks::kSize);
      for (const KeySetDesc& k : ad.keySets) {
        uint32_t q = keySets_ + keySetIndex * ks::kSize;
        image_.U8(q + ks::kType, static_cast<uint32_t>(k.type));
        image_.U8(q + ks::kChannel, static_cast<uint32_t>(k.channel));
        // Has to come before the flags are written, because KeyData sets keyFlags_. It also grows
        // the image, which leaves the offset q valid.
        uint32_t data = KeyData(k);
        image_.U16(q + ks::kFlags, keyFlags_);
        image_.U32(q + ks::kData, data);
        ++keySetIndex;
      }
      ++animIndex;
    }
  }
}

void Writer::Header() {
  // Places the finished string table. A name added after this point would be missing from the
  // image.
  uint32_t table = Place(image_, [&] {
    Stream s;
    s.bytes = strings_.Bytes();
    return s;
  }());
  image_.I32(h::kFileWord, d_.fileWord);
  image_.U32(h::kDrawMaskBytes, drawMaskBytes_);
  image_.U32(h::kMatrixMaskBytes, matrixMaskBytes_);
  image_.U32(h::kDrawMasks, drawMasks_);
  image_.U32(h::kMatrixMasks, matrixMasks_);
  image_.U32(h::kFrameCount, static_cast<uint32_t>(frames_.size()));
  image_.U32(h::kFirstFrame, OffsetOr0(frames_, 0));
  int tops = 0;
  // The comparison adds 1 for each frame without a parent.
  for (const FrameDesc& f : d_.frames) tops += f.parent < 0;
  image_.U32(h::kTopFrameCount, static_cast<uint32_t>(tops));
  image_.U32(h::kFirstTopFrame, OffsetOr0(frames_, topFirst_));
  image_.U32(h::kLastTopFrame, OffsetOr0(frames_, topLast_));
  // Recounted in the same way as Layout did when it sized the two blocks.
  size_t used = 0, users = 0;
  for (const FrameDesc& f : d_.frames) used += f.usedBones.size();
  for (const SkinBoneDesc& b : d_.skinBones) users += b.users.size();
  image_.U32(h::kUsedBoneCount, static_cast<uint32_t>(used));
  image_.U32(h::kUsedBones, usedBones_);
  image_.U32(h::kMaterialCount, static_cast<uint32_t>(materials_.size()));
  image_.U32(h::kFirstMaterial, OffsetOr0(materials_, 0));
  image_.U32(h::kTextureCount, static_cast<uint32_t>(textures_.size()));
  image_.U32(h::kFirstTexture, OffsetOr0(textures_, 0));
  image_.U32(h::kMeshCount, static_cast<uint32_t>(meshes_.size()));
  image_.U32(h::kFirstMesh, OffsetOr0(meshes_, 0));
  image_.U32(h::kAttachmentCount, static_cast<uint32_t>(attachments_.size()));
  image_.U32(h::kFirstAttachment, OffsetOr0(attachments_, 0));
  image_.U32(h::kSkinBoneCount, static_cast<uint32_t>(d_.skinBones.size()));
  image_.U32(h::kSkinBones, skinBones_);
  image_.U32(h::kBoneUserCount, static_cast<uint32_t>(users));
  image_.U32(h::kBoneUsers, boneUsers_);
  image_.U32(h::kListCount, static_cast<uint32_t>(lists_.size()));
  image_.U32(h::kFirstList, OffsetOr0(lists_, 0));
  // The indices are the skinning types under which Lists collected its sums.
  image_.U32(h::kRigidVertices, static_cast<uint32_t>(workVertices_[0]));
  image_.U32(h::kSkin4Vertices, static_cast<uint32_t>(workVertices_[1]));
  image_.U32(h::kSkin8Vertices, static_cast<uint32_t>(workVertices_[2]));
  image_.U32(h::kFreeWeightBytes, static_cast<uint32_t>(workVertices_[3]));
  image_.U32(h::kPositionBytes, static_cast<uint32_t>(positionBytes_));
  image_.U32(h::kNormalCount, static_cast<uint32_t>(normals_));
  image_.U32(h::kMeshVertexBytes, static_cast<uint32_t>(meshVertexBytes_));
  image_.U32(h::kFaceCount, static_cast<uint32_t>(faces_));
  image_.U32(h::kListVertexIndexCount, static_cast<uint32_t>(listVertexIndices_));
  image_.U32(h::kIndexCount, static_cast<uint32_t>(indices_));
  image_.U32(h::kTotalTriangles, static_cast<uint32_t>(triangles_));
  image_.U32(h::kTotalListVertices, static_cast<uint32_t>(listVertices_));
  image_.U32(h::kStringTableSize, static_cast<uint32_t>(strings_.Bytes().size()));
  image_.U32(h::kStringTable, table);
  image_.U32(h::kKeyDataBytes, keyBytes_);
  image_.U32(h::kKeySetCount, keySetCount_);
  image_.U32(h::kKeySetStride, mv1::key_set::kSize);
  image_.U32(h::kFirstKeySet, keySets_);
  image_.U32(h::kAnimCount, animCount_);
  image_.U32(h::kAnimStride, static_cast<uint32_t>(o_.animationStride));
  image_.U32(h::kFirstAnim, anims_);
  image_.U32(h::kAnimSetCount, static_cast<uint32_t>(animSets_.size()));
  image_.U32(h::kFirstAnimSet, OffsetOr0(animSets_, 0));
  // Stays 0 if Layout saw no need for the section; the same goes for physics.
  image_.U32(h::kShapeSection, shapeSection_);
  image_.U32(h::kPhysicsSection, physicsSection_);
}

}  // namespace

// Returns the uncompressed body without the magic. The temporary writer lives until the call is
// complete, so its references stay valid.
std::vector<uint8_t> WriteMv1Body(const ModelDescription& description, const Mv1WriteOptions& options) {
  return Writer(description, options).Body();
}

// The magic stays uncompressed at the front, and the encoded body follows it directly.
std::vector<uint8_t> PackMv1Body(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> file = {'M', 'V', '1', '1'};
  std::vector<uint8_t> block = EncodeArchiveLz(body.data(), body.size());
  file.insert(file.end(), block.begin(), block.end());
  return file;
}

std::vector<uint8_t> WriteMv1(const ModelDescription& description, const Mv1WriteOptions& options) {
  return PackMv1Body(WriteMv1Body(description, options));
}

}  // namespace zt::modeldesc
