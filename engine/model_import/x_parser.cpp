/*
 * Reads the text and the binary encoding of X files into one tree of objects. A reader position
 * moves through the body; Parser::Run recognises object headers, references and closing braces,
 * keeps the open objects on a stack, and calls ReadData for the values at the start of an object's
 * body. Nested objects come back to the same loop. The value helpers hide the encoding, with
 * integers from a binary list handed out one at a time through the reader's pending count. Names
 * in references become pointers once the body is read. The lookup functions at the end serve the
 * conversion that follows.
 */
#include "engine/model_import/x_parser.h"

#include <clocale>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/text.h"
#include "platform/kernel/kernel.h"

namespace zt {

namespace {

// The header has the signature at byte 0, the encoding at byte 8 and the float width at byte 12.
// Positions in the reader count from the byte after it.
constexpr uint32_t kXHeaderBytes = 16;
// Commas and semicolons count as blanks, so "1.0;2.0;;" reads as two numbers and the file's exact
// punctuation does not matter.
constexpr char kSeparators[] = " \r\n\t,;";
constexpr char kXEndOfData[] = "予期しない EOF です\n";

// Binary token codes.
enum : int {
  kTokenName = 1,
  kTokenString = 2,
  kTokenInteger = 3,
  kTokenGuid = 5,
  kTokenIntegerList = 6,
  kTokenFloatList = 7,
  kTokenOpenBrace = 10,
  kTokenCloseBrace = 11,
  kTokenTemplate = 31,
};

// clang-format off
constexpr const char* kTemplateNames[kXTemplateCount] = {
    "", "", "Coords2d", "Matrix4x4", "ColorRGBA", "ColorRGB", "Material", "TextureFilename", "MeshFace",
    "MeshTextureCoords", "MeshNormals", "MeshMaterialList", "IndexedColor", "MeshVertexColors", "Mesh",
    "FrameTransformMatrix", "Frame", "FloatKeys", "TimedFloatKeys", "AnimationKey", "AnimationOption",
    "Animation", "AnimationSet", "XSkinMeshHeader", "SkinWeights", "", "", "", ""};
// clang-format on

// Numbers of text files are read the same whatever the process locale.
locale_t CLocale() {
  // Made once, on the first read, and kept for the process.
  static locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Logs a fixed text and returns false, so that a caller can report and fail in one statement. In
// Run the result is turned into -1.
bool FailPlain(const char* text) {
  WriteLog(text);
  return false;
}

// Builds the little-endian value from single bytes, so it works at odd addresses, which are common
// in the token stream.
uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The test keeps the unsigned subtraction from wrapping if the position is at or past the end.
uint64_t Remaining(const XReader* r) { return r->position < r->size ? r->size - r->position : 0; }

// Zeroed memory of the tree's list; null past what MemAlloc takes.
void* TreeAlloc(XObjectTree* tree, uint64_t bytes) {
  // The list's own block header takes part of the largest allocation, so it is subtracted first.
  // Zero bytes become one, which leaves null to mean failure alone.
  if (bytes > kModelMaxAllocation - sizeof(LoaderMemoryBlock)) return nullptr;
  return MV1AllocLoaderMemory(static_cast<uint32_t>(bytes ? bytes : 1), &tree->memory);
}

// The memory comes zeroed, so the byte after the copied text is already the terminator. The source
// need not be terminated.
char* TreeString(XObjectTree* tree, const char* text, size_t length) {
  auto* copy = static_cast<char*>(TreeAlloc(tree, length + 1));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

// ---------------------------------------------------------------- text

bool IsSeparator(const XReader* r, unsigned char c) { return r->isSeparator[c] != 0; }

// X files keep their texts in Shift-JIS, whatever the engine's character set.
bool IsLead(const unsigned char* p) { return plat::IsCp932Lead(*p); }

// Separators and comments; false when nothing else remains.
bool SkipTextGap(XReader* r) {
  // A comment ends at the line break, which the next round then skips as a separator. Comment
  // marks are looked for only where a word could start: in "abc//x" they belong to the word.
  const unsigned char* d = r->data;
  while (r->position < r->size) {
    unsigned char c = d[r->position];
    if (IsSeparator(r, c)) {
      ++r->position;
    } else if (c == '#' || (c == '/' && r->position + 1 < r->size && d[r->position + 1] == '/')) {
      while (r->position < r->size && d[r->position] != '\n') ++r->position;
    } else {
      return true;
    }
  }
  return false;
}

// Steps one character (a double-byte one whole).
void StepChar(XReader* r) {
  // The second byte of a Shift-JIS character can have the value of '{' or '}'. Stepping over whole
  // characters keeps such a byte from being taken for a brace.
  const char* data = reinterpret_cast<const char*>(r->data);
  r->position += static_cast<uint32_t>(plat::Cp932CharBytes(data + r->position, data + r->size));
}

// The next word, extra separators added for this read. 0 with the word, -1
// when nothing remains, -2 for a word longer than limit bytes.
int ReadWord(XReader* r, char* buffer, int limit, const char* extra) {
  // The buffer must hold limit + 1 bytes. It stays empty on -1 and -2, and on -2 the position has
  // already passed the long word.
  buffer[0] = '\0';
  const int saved = r->separatorCount;
  for (const char* e = extra; e && *e && r->separatorCount < 39; ++e) {
    r->separators[r->separatorCount++] = *e;
    r->isSeparator[static_cast<unsigned char>(*e)] = 1;
  }
  int result = 0;
  if (!SkipTextGap(r)) {
    result = -1;
  } else {
    const uint32_t start = r->position;
    while (r->position < r->size && !IsSeparator(r, r->data[r->position])) StepChar(r);
    const uint32_t length = r->position - start;
    if (length > static_cast<uint32_t>(limit)) {
      result = -2;
    } else {
      std::memcpy(buffer, r->data + start, length);
      buffer[length] = '\0';
    }
  }
  // The extra ones go again, unless they were in the set before.
  if (r->separatorCount != saved) {
    for (int i = saved; i < r->separatorCount; ++i) r->isSeparator[static_cast<unsigned char>(r->separators[i])] = 0;
    r->separatorCount = saved;
    for (int i = 0; i < saved; ++i) r->isSeparator[static_cast<unsigned char>(r->separators[i])] = 1;
  }
  return result;
}

// Reads a word and puts the position back, so that Run can look at what comes and then decide how
// to consume it. The position returns to before the blanks and comments, not to the start of the
// word.
int PeekWord(XReader* r, char* buffer, int limit, const char* extra) {
  const uint32_t saved = r->position;
  int result = ReadWord(r, buffer, limit, extra);
  r->position = saved;
  return result;
}

// Stops on the next character of the set ("//" comments skipped); -1 at the end.
int ScanXTextTo(XReader* r, const char* set) {
  const unsigned char* d = r->data;
  while (r->position < r->size) {
    unsigned char c = d[r->position];
    if (c == '/' && r->position + 1 < r->size && d[r->position + 1] == '/') {
      while (r->position < r->size && d[r->position] != '\n') ++r->position;
      continue;
    }
    // strchr also matches the set's terminating 0, so the last test keeps a 0 byte in the file
    // from counting as a hit.
    if (!IsLead(d + r->position) && std::strchr(set, c) && c) return 0;
    StepChar(r);
  }
  return -1;
}

// To the next '{' and past its balanced '}'.
int SkipXTextBlock(XReader* r) {
  // Whatever stands before the brace, such as a template's name, is passed over. Then the depth
  // goes up and down with the braces: "{ a { b } }" runs 1, 2, 1, 0.
  if (ScanXTextTo(r, "{") < 0) return -1;
  ++r->position;
  int depth = 1;
  while (depth > 0) {
    if (ScanXTextTo(r, "{}") < 0) return -1;
    depth += r->data[r->position] == '{' ? 1 : -1;
    ++r->position;
  }
  return 0;
}

// Turns away words such as "nan" or "inf", which strtod would accept. A signed "-inf" gets past
// this test and is refused by the finite check in TextFloat.
bool IsNumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

// Reads one number, writing the output only on success. It is parsed as a double and must be
// finite both as that and as a float: 1e300 fits the first but not the second and is refused.
bool TextFloat(XReader* r, float* out) {
  char word[kXWordBytes + 1];
  if (ReadWord(r, word, kXWordBytes, nullptr) != 0 || !IsNumberStart(word[0])) return false;
  if (std::strlen(word) > static_cast<size_t>(kXNumberBytes)) return false;
  char* end = nullptr;
  const double value = strtod_l(word, &end, CLocale());
  const float f = static_cast<float>(value);
  if (end == word || !std::isfinite(value) || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

// Admits a word by the same first-character and length tests as TextFloat, so both agree on what
// may be a number.
bool TextInt(XReader* r, int32_t* out) {
  char word[kXWordBytes + 1];
  if (ReadWord(r, word, kXWordBytes, nullptr) != 0 || !IsNumberStart(word[0])) return false;
  if (std::strlen(word) > static_cast<size_t>(kXNumberBytes)) return false;
  *out = ConvertTextToInt(word);
  return true;
}

// ---------------------------------------------------------------- binary

// The code of the token at the position, or -1 at the end.
int PeekToken(const XReader* r) {
  // A token code is two bytes, low byte first. One leftover byte also gives -1; Run tells it from
  // a proper end by asking Remaining.
  if (Remaining(r) < 2) return -1;
  return r->data[r->position] | r->data[r->position + 1] << 8;
}

// Steps over one token; -1 (the position at the end) when the token or its
// payload does not fit the body.
int SkipXBinaryToken(XReader* r) {
  // Works out the payload from the code and, for names, strings and lists, from the count behind
  // it. Three floats take 2 + 4 + 12 = 18 bytes, or 30 when the file holds doubles. Codes without
  // a case here have no payload.
  const int code = PeekToken(r);
  if (code < 0) {
    // Moving to the end on failure makes the loops built on this function stop, as PeekToken finds
    // nothing more there.
    r->position = r->size;
    return -1;
  }
  uint64_t payload = 0;
  const uint64_t rest = Remaining(r) - 2;
  const unsigned char* p = r->data + r->position + 2;
  switch (code) {
    case kTokenName:
    case kTokenString:
    case kTokenIntegerList:
    case kTokenFloatList: {
      if (rest < 4) {
        r->position = r->size;
        return -1;
      }
      const uint64_t n = Read32(p);
      // The product is made in 64 bits, so a huge count cannot wrap to a small size and slip past
      // the comparison with the rest.
      const uint64_t unit = code == kTokenIntegerList ? 4 : code == kTokenFloatList ? (r->doubles ? 8 : 4) : 1;
      // A string is followed by a two-byte token that closes it; it is counted as part of the
      // string.
      payload = 4 + n * unit + (code == kTokenString ? 2 : 0);
      break;
    }
    case kTokenInteger: payload = 4; break;
    case kTokenGuid: payload = 16; break;
    default: break;
  }
  if (payload > rest) {
    r->position = r->size;
    return -1;
  }
  r->position += static_cast<uint32_t>(2 + payload);
  return 0;
}

// Steps over tokens until one with the code, which stays at the position.
int FindXBinaryToken(XReader* r, int code) {
  // Moves by whole tokens, so payload bytes that happen to equal the wanted code are not mistaken
  // for it.
  for (;;) {
    const int at = PeekToken(r);
    if (at < 0) return -1;
    if (at == code) return 0;
    if (SkipXBinaryToken(r) < 0) return -1;
  }
}

// Steps over tokens to the next open brace and then past the matching close brace, nested blocks
// included. Used for template definitions and for objects of unknown type.
int SkipXBinaryBlock(XReader* r) {
  if (FindXBinaryToken(r, kTokenOpenBrace) < 0) return -1;
  r->position += 2;
  int depth = 1;
  while (depth > 0) {
    const int code = PeekToken(r);
    if (code < 0) return -1;
    if (code == kTokenOpenBrace) ++depth;
    if (code == kTokenCloseBrace) --depth;
    if (SkipXBinaryToken(r) < 0) return -1;
  }
  return 0;
}

// The NAME token's characters; -1 when the token is not a NAME (or does not
// fit the body), -2 when the name passes limit bytes.
int GetXBinaryName(XReader* r, char* buffer, int limit) {
  // Does not move the position, whatever the result. The buffer needs limit + 1 bytes and is empty
  // unless the result is 0. The 6 bytes tested below are the code and the length.
  buffer[0] = '\0';
  if (PeekToken(r) != kTokenName || Remaining(r) < 6) return -1;
  const uint64_t length = Read32(r->data + r->position + 2);
  if (length > Remaining(r) - 6) return -1;
  if (length > static_cast<uint64_t>(limit)) return -2;
  std::memcpy(buffer, r->data + r->position + 6, static_cast<size_t>(length));
  buffer[length] = '\0';
  return 0;
}

// As GetXBinaryName, but a name that was read is also stepped over. After an error the position
// still stands on the token, and the caller decides what to do with it.
int ReadXBinaryName(XReader* r, char* buffer, int limit) {
  int result = GetXBinaryName(r, buffer, limit);
  if (result == 0) SkipXBinaryToken(r);
  return result;
}

// A list token at the position: its count (checked against the body) and the
// offset of its first value; the position moves past it.
bool TakeList(XReader* r, int code, uint32_t* count, uint32_t* at) {
  // The 6 bytes are the token code and the count. On failure nothing moves and the outputs are
  // untouched. Doubles change the width of float lists only; integers take 4 bytes in both cases.
  if (PeekToken(r) != code || Remaining(r) < 6) return false;
  const uint64_t n = Read32(r->data + r->position + 2);
  const uint64_t unit = code == kTokenIntegerList ? 4 : (r->doubles ? 8 : 4);
  if (n * unit > Remaining(r) - 6) return false;
  *count = static_cast<uint32_t>(n);
  *at = r->position + 6;
  r->position += static_cast<uint32_t>(6 + n * unit);
  return true;
}

// Value i of a FLOAT_LIST whose values start at `at`.
bool ListFloat(const XReader* r, uint32_t at, uint32_t i, float* out) {
  // Copies the bytes out because the offset may not be aligned. The caller must keep i below the
  // count that TakeList returned, as that is where the bounds were checked. Values that are not
  // finite as a float are refused.
  double value;
  if (r->doubles) {
    std::memcpy(&value, r->data + at + uint64_t{i} * 8, 8);
  } else {
    float f;
    std::memcpy(&f, r->data + at + uint64_t{i} * 4, 4);
    value = f;
  }
  const float f = static_cast<float>(value);
  if (!std::isfinite(value) || !std::isfinite(f)) return false;
  *out = f;
  return true;
}

// ---------------------------------------------------------------- values of both encodings

// Text: the next word as an integer. Binary: the next value of the current
// INTEGER_LIST, else an INTEGER, else the first value of the next
// INTEGER_LIST; punctuation tokens are stepped over.
int ReadXInt(XReader* r, int32_t* out) {
  // Writers often put many fields into one list. For a list of 2, 3, 0, 1, 2, 3, 0, 2, 3
  // successive calls give the face count 2, then corner count 3 and its indices, then the second
  // face. The rest of the list waits in pendingCount and pendingAt between calls.
  if (!r->binary) return TextInt(r, out) ? 0 : -1;
  for (;;) {
    if (r->pendingCount) {
      *out = static_cast<int32_t>(Read32(r->data + r->pendingAt));
      r->pendingAt += 4;
      r->pendingCount--;
      return 0;
    }
    const int code = PeekToken(r);
    if (code == kTokenInteger) {
      if (Remaining(r) < 6) return -1;
      *out = static_cast<int32_t>(Read32(r->data + r->position + 2));
      r->position += 6;
      return 0;
    }
    if (code == kTokenIntegerList) {
      // The position is now past the list, and its values are served from the pending fields on
      // the next round. An empty list simply leads on to the token after it.
      if (!TakeList(r, kTokenIntegerList, &r->pendingCount, &r->pendingAt)) return -1;
      continue;
    }
    if (code >= 12 && code <= 20) {  // parentheses, brackets, dot, comma, semicolon
      SkipXBinaryToken(r);
      continue;
    }
    return -1;
  }
}

// Binary: how many integers the current list (or else the next INTEGER_LIST)
// holds; -1 when there is none. The list becomes the current one.
int64_t IntRun(XReader* r) {
  if (r->pendingCount) return r->pendingCount;
  if (!TakeList(r, kTokenIntegerList, &r->pendingCount, &r->pendingAt)) return -1;
  return r->pendingCount;
}

// Whether count items of at least `bytes` bytes each could still follow.
bool Affordable(const XReader* r, int64_t count, uint64_t bytes) {
  // Run before memory is taken for a count from the file, so that a damaged count cannot ask for
  // far more than the body could fill. The byte sizes callers pass are lower bounds: in text a
  // number needs at least a digit and a separator, hence 2 per value.
  if (count < 0) return false;
  uint64_t rest = Remaining(r);
  // Pending integers lie before the position, so Remaining no longer includes them. With 100 bytes
  // left and 10 integers pending, 140 bytes count as available: 11 items of 12 bytes pass, 12 do
  // not.
  if (r->binary) rest += uint64_t{r->pendingCount} * 4;
  return static_cast<uint64_t>(count) * bytes <= rest;
}

// A float list of exactly n values (binary), or n values (text).
enum class ListError { kNone, kNotList, kCount, kValue };
// The error kinds exist so that callers can log what was wrong. The not-a-list and count errors
// arise in binary files only; in text a missing number shows up as kValue. found is the list's
// real length, for the message.
ListError ReadFloats(XReader* r, uint32_t n, float* out, uint32_t* found) {
  *found = n;
  if (!r->binary) {
    for (uint32_t i = 0; i < n; ++i)
      if (!TextFloat(r, &out[i])) return ListError::kValue;
    return ListError::kNone;
  }
  // Floats end a run of integers: what is left of the last integer list is dropped, so a later
  // ReadXInt starts at the next token.
  r->pendingCount = 0;
  uint32_t count, at;
  if (!TakeList(r, kTokenFloatList, &count, &at)) return ListError::kNotList;
  *found = count;
  if (count != n) return ListError::kCount;
  for (uint32_t i = 0; i < n; ++i)
    if (!ListFloat(r, at, i, &out[i])) return ListError::kValue;
  return ListError::kNone;
}

// Text: the characters between the next pair of double quotes. Binary: the
// next STRING token. Copied onto the tree's list.
int ReadXString(XReader* r, XObjectTree* tree, char** out) {
  // Gives 0, -1 when there is no usable string, or -2 when memory ran out; ReadData logs the last
  // case separately. The position moves past the string on success.
  if (r->binary) {
    r->pendingCount = 0;
    if (FindXBinaryToken(r, kTokenString) < 0 || Remaining(r) < 6) return -1;
    const uint64_t length = Read32(r->data + r->position + 2);
    // The 2 is the closing token after the characters, which must also fit into the body.
    if (length + 2 > Remaining(r) - 6 || length > static_cast<uint64_t>(kXStringBytes)) return -1;
    const auto* chars = reinterpret_cast<const char*>(r->data + r->position + 6);
    // A writer may count the terminating 0 in the length.
    size_t used = static_cast<size_t>(length);
    while (used && chars[used - 1] == '\0') --used;
    *out = TreeString(tree, chars, used);
    if (!*out) return -2;
    r->position += static_cast<uint32_t>(6 + length + 2);
    return 0;
  }
  if (ScanXTextTo(r, "\"") < 0) return -1;
  // The text starts after the opening quote and may contain separators or braces. Without a
  // closing quote before the end of the body the read fails.
  const uint32_t start = ++r->position;
  while (r->position < r->size && r->data[r->position] != '"') StepChar(r);
  if (r->position >= r->size) return -1;
  const uint32_t length = r->position - start;
  ++r->position;
  if (length > static_cast<uint32_t>(kXStringBytes)) return -1;
  *out = TreeString(tree, reinterpret_cast<const char*>(r->data + start), length);
  return *out ? 0 : -2;
}

// ---------------------------------------------------------------- template readers

class Parser {
 public:
  Parser(XObjectTree* tree) : tree_(tree) {}
  int Run(const unsigned char* image, uint64_t size);

 private:
  bool ReadData(XObject* object);
  bool Material(XMaterialData* d);
  bool Faces(XFaceList* list, const char* allocMessage);
  bool OneFace(XFaceList* list, int32_t* capacity);
  bool MeshFace(XFaceList* d);
  bool TextureCoords(XMeshTextureCoordsData* d);
  bool Normals(XMeshNormalsData* d);
  bool MaterialList(XMeshMaterialListData* d);
  bool IndexedColor(XIndexedColorData* d);
  bool VertexColors(XMeshVertexColorsData* d);
  bool Mesh(XMeshData* d);
  bool FrameTransform(XFrameTransformMatrixData* d);
  bool FloatKeys(XFloatKeysData* d, bool timed);
  bool AnimationKey(XAnimationKeyData* d);
  bool AnimationOption(XAnimationOptionData* d);
  bool SkinMeshHeader(XSkinMeshHeaderData* d);
  bool SkinWeights(XSkinWeightsData* d);
  bool AddReferenceName(XObject* object, const char* name);
  bool Resolve();

  // Zeroed room for count items on the tree's list. Dividing the limit, not multiplying the count,
  // keeps a large count from wrapping.
  template <class T>
  T* Array(uint64_t count) {
    if (count > (kModelMaxAllocation - sizeof(LoaderMemoryBlock)) / sizeof(T)) return nullptr;
    return static_cast<T*>(TreeAlloc(tree_, count * sizeof(T)));
  }

  XObjectTree* tree_;
  // Starts zeroed: no integers pending and no separators marked. Run fills it in once the header
  // is accepted.
  XReader r_ = {};
};

// The eleven floats are the face colour with alpha (0-3), the power (4), the specular colour (5-7)
// and the emissive colour (8-10). A bad value returns without a line of its own, since Run names
// the object that failed.
bool Parser::Material(XMaterialData* d) {
  float v[11];
  uint32_t found;
  switch (ReadFloats(&r_, 11, v, &found)) {
    case ListError::kNone: break;
    case ListError::kNotList: return LogXFailure("Load XFile : Material FloadList\n");
    case ListError::kCount: return LogXFailure("Load XFile : Material Not 11\n");
    case ListError::kValue: return false;
  }
  std::memcpy(d->faceColor, v, 16);
  d->power = v[4];
  std::memcpy(d->specular, v + 5, 12);
  std::memcpy(d->emissive, v + 8, 12);
  return true;
}

// One face: its corner count and that many indices, appended to the list's
// corner run, which grows as it needs to.
bool Parser::OneFace(XFaceList* list, int32_t* capacity) {
  // The caller must have room for the face in list->faces. The corner indices are stored as read;
  // the conversion compares them with the vertex count, which is not passed in here.
  int32_t corners;
  if (ReadXInt(&r_, &corners) < 0) return false;
  if (corners < 0 || corners > kXMaxFaceCorners)
    return LogXFailure("Load XFile : 一つの面で使用できる頂点数の最大数 %d を超えた面がありました( %d 個の頂点 )",
                       kXMaxFaceCorners, corners);
  if (list->cornerTotal + corners > *capacity) {
    const int64_t needed = int64_t{list->cornerTotal} + corners;
    if (needed > INT32_MAX) return false;
    // Growing to twice the size and a little more keeps the number of copies low. With a capacity
    // of 12 and a face of 5 corners the new run has 12 * 2 + 5 + 16 = 45 entries. If that passes
    // the 32-bit range, the exact need is taken.
    int64_t grown = int64_t{*capacity} * 2 + corners + 16;
    if (grown > INT32_MAX) grown = needed;
    auto* more = Array<int32_t>(static_cast<uint64_t>(grown));
    if (!more) return false;
    if (list->cornerTotal) std::memcpy(more, list->corners, static_cast<size_t>(list->cornerTotal) * 4);
    if (list->corners) MV1FreeLoaderMemory(&tree_->memory, list->corners);
    list->corners = more;
    *capacity = static_cast<int32_t>(grown);
  }
  XFace& face = list->faces[list->faceCount];
  face.cornerCount = corners;
  // A face keeps an offset, not a pointer, because the corner run moves when it grows.
  face.first = list->cornerTotal;
  for (int32_t c = 0; c < corners; ++c)
    if (ReadXInt(&r_, &list->corners[list->cornerTotal + c]) < 0) return false;
  // The totals go up after the last index is in, so the list counts complete faces only.
  list->cornerTotal += corners;
  list->faceCount++;
  return true;
}

// A face count and the faces; every face takes at least one value.
bool Parser::Faces(XFaceList* list, const char* allocMessage) {
  // Fills a list that starts out zeroed, for a mesh's positions and for its normals alike; the
  // message tells which one ran out of memory.
  int32_t count;
  if (ReadXInt(&r_, &count) < 0 || !Affordable(&r_, count, r_.binary ? 4 : 2)) return false;
  list->faces = Array<XFace>(static_cast<uint32_t>(count));
  if (!list->faces) return LogXFailure("%s", allocMessage);
  int32_t capacity = 0;
  // Most faces are triangles or quads: room for four corners each first.
  const int64_t guess = int64_t{count} * 4;
  // With no faces, or a guess beyond the 32-bit range, the run stays null and OneFace allocates it
  // when a face needs it.
  if (guess > 0 && guess <= INT32_MAX) {
    list->corners = Array<int32_t>(static_cast<uint64_t>(guess));
    if (!list->corners) return LogXFailure("%s", allocMessage);
    capacity = static_cast<int32_t>(guess);
  }
  for (int32_t i = 0; i < count; ++i)
    if (!OneFace(list, &capacity)) return false;
  return true;
}

// A single face as a list of one. The capacity of 0 makes OneFace allocate the corners itself: a
// triangle gets 0 * 2 + 3 + 16 = 19 entries.
bool Parser::MeshFace(XFaceList* d) {
  d->faces = Array<XFace>(1);
  if (!d->faces) return false;
  int32_t capacity = 0;
  return OneFace(d, &capacity);
}

// The pairs are read as one flat run of count * 2 floats. Affordable has bounded the count by the
// size of the body, so the doubled value stays within 32 bits.
bool Parser::TextureCoords(XMeshTextureCoordsData* d) {
  int32_t count;
  if (ReadXInt(&r_, &count) < 0 || !Affordable(&r_, count, r_.binary ? 8 : 4)) return false;
  d->uvs = Array<float[2]>(static_cast<uint32_t>(count));
  if (!d->uvs) return LogXFailure("Load XFile : UV座標を格納するメモリ領域の確保に失敗しました\n");
  d->count = count;
  uint32_t found;
  switch (ReadFloats(&r_, static_cast<uint32_t>(count) * 2, &d->uvs[0][0], &found)) {
    case ListError::kNone: return true;
    case ListError::kNotList: return LogXFailure("Load XFile : MeshTextureCorrds FloadList\n");
    case ListError::kCount: return LogXFailure("Load XFile : MeshTextureCorrds Not %d ( %d )\n", count * 2, found);
    case ListError::kValue: return false;
  }
  return false;
}

// Normals bring a face list of their own, whose corners index the normals and not the positions.
// It has the same form as the mesh's, so Faces reads both.
bool Parser::Normals(XMeshNormalsData* d) {
  int32_t count;
  if (ReadXInt(&r_, &count) < 0 || !Affordable(&r_, count, r_.binary ? 12 : 6)) return false;
  d->normals = Array<Vector3>(static_cast<uint32_t>(count));
  if (!d->normals) return LogXFailure("Load XFile : 法線を格納するメモリ領域の確保に失敗しました\n");
  d->normalCount = count;
  uint32_t found;
  switch (ReadFloats(&r_, static_cast<uint32_t>(count) * 3, &d->normals[0].x, &found)) {
    case ListError::kNone: break;
    case ListError::kNotList: return LogXFailure("Load XFile : MeshNormals FloadList\n");
    case ListError::kCount: return LogXFailure("Load XFile : MeshNormals Not %d ( %d )\n", count * 3, found);
    case ListError::kValue: return false;
  }
  return Faces(&d->faces, "Load XFile : 法線面情報を格納するメモリ領域の確保に失敗しました\n");
}

// The order is material count, face count, then one material index per face. The materials
// themselves follow as child objects or references and are compared with the declared count during
// the conversion. The face count may differ from the mesh's; it is not known here.
bool Parser::MaterialList(XMeshMaterialListData* d) {
  int32_t materials, faces;
  if (ReadXInt(&r_, &materials) < 0 || ReadXInt(&r_, &faces) < 0)
    return LogXFailure("Load XFile : MeshMaterialList IntergerList\n");
  // The intermediate mesh holds at most 256 materials.
  if (materials < 0 || materials > 256)
    return LogXFailure("Load XFile : マテリアルの数( %d )が多すぎます\n", materials);
  if (!Affordable(&r_, faces, r_.binary ? 4 : 2)) return false;
  d->faceIndices = Array<int32_t>(static_cast<uint32_t>(faces));
  if (!d->faceIndices)
    return LogXFailure("Load XFile : マテリアルと面の関係情報を格納するメモリ領域の確保に失敗しました\n");
  d->materialCount = materials;
  d->faceIndexCount = faces;
  for (int32_t i = 0; i < faces; ++i) {
    if (ReadXInt(&r_, &d->faceIndices[i]) < 0) return LogXFailure("Load XFile : MeshMaterialList IntergerList\n");
    // Checking here lets later code use an index without a test of its own. A list that declares
    // no materials but has faces fails at its first index.
    if (d->faceIndices[i] < 0 || d->faceIndices[i] >= materials)
      return FailPlain("Load XFile : nMaterials より大きいマテリアルインデックスがありました\n");
  }
  return true;
}

// A vertex index and four colour values. The binary list may be longer than four: the first four
// are used, and the position is past the whole list already.
bool Parser::IndexedColor(XIndexedColorData* d) {
  if (ReadXInt(&r_, &d->index) < 0) return false;
  if (!r_.binary) {
    for (float& c : d->color)
      if (!TextFloat(&r_, &c)) return false;
    return true;
  }
  r_.pendingCount = 0;
  uint32_t count, at;
  if (!TakeList(&r_, kTokenFloatList, &count, &at) || count < 4)
    return LogXFailure("Load XFile : IndexedColor FloadList\n");
  for (uint32_t i = 0; i < 4; ++i)
    if (!ListFloat(&r_, at, i, &d->color[i])) return false;
  return true;
}

bool Parser::VertexColors(XMeshVertexColorsData* d) {
  int32_t count;
  // The least size of an entry is an index and four floats: 20 bytes in binary, five numbers of
  // two characters in text.
  if (ReadXInt(&r_, &count) < 0 || !Affordable(&r_, count, r_.binary ? 20 : 10)) return false;
  d->colors = Array<XIndexedColorData>(static_cast<uint32_t>(count));
  if (!d->colors) return LogXFailure("Load XFile : 頂点カラーを格納するメモリ領域の確保に失敗しました\n");
  d->count = count;
  for (int32_t i = 0; i < count; ++i)
    if (!IndexedColor(&d->colors[i])) return false;
  return true;
}

// Positions first, then the faces that index them. Normals, UVs, colours, materials and skin
// weights are separate objects inside the mesh and reach it through Run's loop.
bool Parser::Mesh(XMeshData* d) {
  int32_t count;
  if (ReadXInt(&r_, &count) < 0 || !Affordable(&r_, count, r_.binary ? 12 : 6)) return false;
  d->positions = Array<Vector3>(static_cast<uint32_t>(count));
  if (!d->positions) return LogXFailure("Load XFile : 頂点座標を格納するメモリ領域の確保に失敗しました\n");
  d->positionCount = count;
  uint32_t found;
  switch (ReadFloats(&r_, static_cast<uint32_t>(count) * 3, &d->positions[0].x, &found)) {
    case ListError::kNone: break;
    case ListError::kNotList: return LogXFailure("Load XFile : Mesh FloadList\n");
    case ListError::kCount: return LogXFailure("Load XFile : Mesh Not %d ( %d )\n", count * 3, found);
    case ListError::kValue: return false;
  }
  return Faces(&d->faces, "Load XFile : 頂点面情報を格納するメモリ領域の確保に失敗しました\n");
}

// Sixteen floats in the file's order. Binary files may hold them as one list of 16 or as four
// lists of 4, and the length of the first list tells which.
bool Parser::FrameTransform(XFrameTransformMatrixData* d) {
  float* m = d->matrix.m;
  if (!r_.binary) {
    for (int i = 0; i < 16; ++i)
      if (!TextFloat(&r_, &m[i])) return false;
    return true;
  }
  r_.pendingCount = 0;
  uint32_t count, at;
  if (!TakeList(&r_, kTokenFloatList, &count, &at)) return LogXFailure("Load XFile : FrameTransformMatrix FloadList\n");
  if (count == 16) {
    for (uint32_t i = 0; i < 16; ++i)
      if (!ListFloat(&r_, at, i, &m[i])) return false;
    return true;
  }
  if (count != 4) return LogXFailure("Load XFile : FrameTransformMatrix Not 16 ( %d )\n", count);
  for (int row = 0; row < 4; ++row) {
    // Row 0 uses the list already taken above; the other rows take their own.
    if (row > 0 && !TakeList(&r_, kTokenFloatList, &count, &at))
      return LogXFailure("Load XFile : FrameTransformMatrix MatrixLine No.%d FloadList\n", row);
    if (count != 4) return LogXFailure("Load XFile : FrameTransformMatrix MatrixLine No.%d Not 4 ( %d )\n", row, count);
    for (uint32_t i = 0; i < 4; ++i)
      if (!ListFloat(&r_, at, i, &m[row * 4 + i])) return false;
  }
  return true;
}

// A value count and the values (binary: the FLOAT_LIST that follows, which
// holds exactly that many).
bool Parser::FloatKeys(XFloatKeysData* d, bool timed) {
  const char* message = timed ? "Load XFile : 浮動小数点キーデータを格納するメモリ領域の確保に失敗しました\n"
                              : "Load XFile : 浮動小数点リストを格納するメモリ領域の確保に失敗しました\n";
  int32_t count;
  if (ReadXInt(&r_, &count) < 0 || !Affordable(&r_, count, r_.binary ? 4 : 2)) return false;
  d->values = Array<float>(static_cast<uint32_t>(count));
  if (!d->values) return LogXFailure("%s", message);
  d->count = count;
  uint32_t found;
  // The list must hold exactly the declared number of values. A failure is logged by Run with the
  // object's name.
  return ReadFloats(&r_, static_cast<uint32_t>(count), d->values, &found) == ListError::kNone;
}

// The key type and the number of keys, then for each key its time, its number of values and the
// values. In binary the values end the integer run, so the next key's time comes from a new
// integer list after them.
bool Parser::AnimationKey(XAnimationKeyData* d) {
  int32_t count;
  if (ReadXInt(&r_, &d->keyType) < 0 || ReadXInt(&r_, &count) < 0 || !Affordable(&r_, count, r_.binary ? 12 : 4))
    return false;
  d->keys = Array<XTimedFloatKeysData>(static_cast<uint32_t>(count));
  if (!d->keys) return LogXFailure("Load XFile : アニメーションキーリストを格納するメモリ領域の確保に失敗しました\n");
  d->keyCount = count;
  for (int32_t i = 0; i < count; ++i) {
    int32_t time;
    if (ReadXInt(&r_, &time) < 0) return false;
    d->keys[i].time = static_cast<uint32_t>(time);
    int32_t values;
    // How many values the key type needs is not tested here; the conversion does that when it
    // copies them.
    if (ReadXInt(&r_, &values) < 0 || !Affordable(&r_, values, r_.binary ? 4 : 2)) return false;
    d->keys[i].values.values = Array<float>(static_cast<uint32_t>(values));
    if (!d->keys[i].values.values)
      return LogXFailure("Load XFile : アニメーションキーの浮動小数点値を格納するメモリ領域の確保に失敗しました\n");
    d->keys[i].values.count = values;
    uint32_t found;
    if (ReadFloats(&r_, static_cast<uint32_t>(values), d->keys[i].values.values, &found) != ListError::kNone)
      return false;
  }
  return true;
}

bool Parser::AnimationOption(XAnimationOptionData* d) {
  return ReadXInt(&r_, &d->openClosed) == 0 && ReadXInt(&r_, &d->positionQuality) == 0;
}

bool Parser::SkinMeshHeader(XSkinMeshHeaderData* d) {
  // Looks at the list's length without taking it, so that a wrong length can be reported with its
  // number. The three values are then read the same way in both encodings.
  if (r_.binary && !r_.pendingCount && PeekToken(&r_) == kTokenIntegerList && Remaining(&r_) >= 6) {
    const uint32_t count = Read32(r_.data + r_.position + 2);
    if (count != 3) return LogXFailure("Load XFile : XSkinMeshHeader Not 3 ( %d )\n", count);
  }
  int32_t v[3];
  for (int32_t& value : v)
    if (ReadXInt(&r_, &value) < 0) return LogXFailure("Load XFile : XSkinMeshHeader IntergerList\n");
  d->maxWeightsPerVertex = static_cast<uint16_t>(v[0]);
  d->maxWeightsPerFace = static_cast<uint16_t>(v[1]);
  d->boneCount = static_cast<uint16_t>(v[2]);
  return true;
}

// The bone's name, the number of weights, the vertex indices, the weights and the bone's 16 offset
// matrix values. The name is matched to a frame during the conversion, as that frame may come
// later in the file.
bool Parser::SkinWeights(XSkinWeightsData* d) {
  if (ReadXString(&r_, tree_, &d->boneName) != 0) return false;
  int32_t count;
  if (ReadXInt(&r_, &count) < 0) return LogXFailure("Load XFile : SkinWeights TargetVertex IntegerList\n");
  if (!Affordable(&r_, count, r_.binary ? 8 : 4)) return false;
  if (r_.binary) {
    const int64_t run = IntRun(&r_);
    if (run < 0) return LogXFailure("Load XFile : SkinWeights TargetVertex IntegerList\n");
    // The count is the first value of the same list as the indices. It has been taken by now, so
    // the message adds one to both numbers: 5 weights belong to a list of 6.
    if (run != count)
      return LogXFailure("Load XFile : SkinWeights TargetVertex Not %d ( %d )\n", count + 1, static_cast<int>(run + 1));
  }
  d->positions = Array<int32_t>(static_cast<uint32_t>(count));
  if (!d->positions)
    return LogXFailure(
        "Load XFile : "
        "スキンメッシュのウエイト値情報のターゲット頂点インデックスを格納するためのメモリ領域の確保に失敗しました\n");
  // Weights and matrix come as one list of floats, so the array has room for both. With 5 weights
  // the list holds 21 values, and entries 5 to 20 are the matrix copied out below.
  d->weights = Array<float>(static_cast<uint32_t>(count) + 16);
  if (!d->weights)
    return LogXFailure(
        "Load XFile : スキンメッシュのウエイト値情報のウエイト値を格納するためのメモリ領域の確保に失敗しました\n");
  d->weightCount = count;
  for (int32_t i = 0; i < count; ++i)
    if (ReadXInt(&r_, &d->positions[i]) < 0) return false;
  uint32_t found;
  switch (ReadFloats(&r_, static_cast<uint32_t>(count) + 16, d->weights, &found)) {
    case ListError::kNone: break;
    case ListError::kNotList: return LogXFailure("Load XFile : SkinWeights WeightValue FloatList\n");
    case ListError::kCount:
      return LogXFailure("Load XFile : SkinWeights WeightValue Not %d ( %d )\n", count + 16, found);
    case ListError::kValue: return false;
  }
  std::memcpy(d->offset.m, d->weights + count, 64);
  return true;
}

// Reads the values that open an object's body and leaves its children and closing brace to Run.
// Pending integers are cleared before and after, so that one object's leftovers are not read as
// another's values.
bool Parser::ReadData(XObject* o) {
  r_.pendingCount = 0;
  bool ok = true;
  switch (o->type) {
    case kXMaterial: ok = Material(&o->data.material); break;
    case kXTextureFilename: {
      const int result = ReadXString(&r_, tree_, &o->data.textureFilename.fileName);
      if (result == -2)
        return LogXFailure("Load XFile : 文字列 %s を格納するメモリ領域の確保に失敗しました\n", "TextureFilename");
      ok = result == 0;
      break;
    }
    case kXMeshFace: ok = MeshFace(&o->data.meshFace); break;
    case kXMeshTextureCoords: ok = TextureCoords(&o->data.textureCoords); break;
    case kXMeshNormals: ok = Normals(&o->data.meshNormals); break;
    case kXMeshMaterialList: ok = MaterialList(&o->data.materialList); break;
    case kXIndexedColor: ok = IndexedColor(&o->data.indexedColor); break;
    case kXMeshVertexColors: ok = VertexColors(&o->data.vertexColors); break;
    case kXMesh: ok = Mesh(&o->data.mesh); break;
    case kXFrameTransformMatrix:
      ok = FrameTransform(&o->data.frameTransform);
      if (ok && !r_.binary) {
        // Past the matrix's closing separator; a '}' stays for the loop.
        if (ScanXTextTo(&r_, ";,}") == 0 && r_.data[r_.position] != '}') ++r_.position;
      }
      break;
    case kXFloatKeys: ok = FloatKeys(&o->data.floatKeys, false); break;
    case kXTimedFloatKeys: {
      int32_t time;
      ok = ReadXInt(&r_, &time) == 0 && FloatKeys(&o->data.timedFloatKeys.values, true);
      o->data.timedFloatKeys.time = static_cast<uint32_t>(time);
      break;
    }
    case kXAnimationKey: ok = AnimationKey(&o->data.animationKey); break;
    case kXAnimationOption: ok = AnimationOption(&o->data.animationOption); break;
    case kXSkinMeshHeader: ok = SkinMeshHeader(&o->data.skinMeshHeader); break;
    case kXSkinWeights: ok = SkinWeights(&o->data.skinWeights); break;
    default: break;  // parsed by the loop as child objects
  }
  r_.pendingCount = 0;
  return ok;
}

// ---------------------------------------------------------------- references

bool Parser::AddReferenceName(XObject* o, const char* name) {
  // References grow in steps of 32. One block holds both arrays: for 32 entries the first 32
  // pointers are the resolved objects and the next 32 the names. An outgrown block stays on the
  // tree's list until the tree is freed.
  if (o->referenceCount == o->referenceCapacity) {
    const uint64_t capacity = static_cast<uint64_t>(o->referenceCapacity) + 32;
    // The resolved array, then the name array.
    auto* block = static_cast<void**>(TreeAlloc(tree_, capacity * 2 * sizeof(void*)));
    if (!block) return LogXFailure("Load XFile : 間接参照用ポインタを格納するメモリ領域の確保に失敗しました\n");
    auto** resolved = reinterpret_cast<XObject**>(block);
    auto** names = reinterpret_cast<char**>(block + capacity);
    if (o->referenceCount) {
      std::memcpy(resolved, o->references, sizeof(void*) * static_cast<size_t>(o->referenceCount));
      std::memcpy(names, o->referenceNames, sizeof(void*) * static_cast<size_t>(o->referenceCount));
    }
    o->references = resolved;
    o->referenceNames = names;
    o->referenceCapacity = static_cast<int32_t>(capacity);
  }
  // A null name is for Resolve, which fills in the name and the pointer of the new entry itself.
  if (name) {
    char* copy = TreeString(tree_, name, std::strlen(name));
    if (!copy) return LogXFailure("Load XFile : 間接参照のオブジェクト名を保存するメモリ領域の確保に失敗しました");
    o->referenceNames[o->referenceCount] = copy;
  }
  o->references[o->referenceCount] = nullptr;
  o->referenceCount++;
  return true;
}

// Runs after the whole body is read, so a reference may name an object that comes later. The first
// object in creation order with exactly that name is taken, whatever its type. Callers pick by
// type afterwards.
bool Parser::Resolve() {
  for (XObject* o = tree_->first; o; o = o->next) {
    for (int32_t i = 0; i < o->referenceCount; ++i) {
      // Entries added below as the way back already have their pointer and are passed over.
      if (o->references[i]) continue;
      XObject* found = nullptr;
      for (XObject* c = tree_->first; c && o->referenceNames[i]; c = c->next)
        if (std::strcmp(c->name, o->referenceNames[i]) == 0) {
          found = c;
          break;
        }
      if (!found) {
        // An unknown name is logged but does not fail the file. The entry stays null, which the
        // lookup functions skip.
        WriteLog("Load XFile : 間接参照が失敗しました\n");
        continue;
      }
      o->references[i] = found;
      // References work both ways.
      if (!AddReferenceName(found, nullptr)) return false;
      found->references[found->referenceCount - 1] = o;
      found->referenceNames[found->referenceCount - 1] = o->name;
    }
  }
  return true;
}

// ---------------------------------------------------------------- the loop

int Parser::Run(const unsigned char* image, uint64_t size) {
  if (size < 4 || std::memcmp(image, "xof ", 4) != 0) return -1;
  // A file that ends before its body, or inside anything the body starts,
  // is a cut file, not a smaller one.
  const auto cut = [] { return FailPlain(kXEndOfData) ? 0 : -1; };
  if (size < kXHeaderBytes) return cut();
  bool binary;
  if (std::memcmp(image + 8, "txt ", 4) == 0)
    binary = false;
  else if (std::memcmp(image + 8, "bin ", 4) == 0)
    binary = true;
  else
    return FailPlain("対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです\n") ? 0 : -1;
  // Offsets into the body are 32 bits.
  if (size - kXHeaderBytes > UINT32_MAX) return LogXFailure("Load XFile : ファイルが大きすぎます\n") ? 0 : -1;
  r_.data = image + kXHeaderBytes;
  r_.size = static_cast<uint32_t>(size - kXHeaderBytes);
  std::memcpy(r_.separators, kSeparators, sizeof kSeparators);
  r_.separatorCount = static_cast<int32_t>(sizeof kSeparators - 1);
  for (const char* c = kSeparators; *c; ++c) r_.isSeparator[static_cast<unsigned char>(*c)] = 1;
  r_.binary = binary ? 1 : 0;
  // Affects binary float lists only. Text numbers are parsed as doubles whatever the header says.
  r_.doubles = binary && std::memcmp(image + 12, "0064", 4) == 0 ? 1 : 0;

  // stack[depth] is the object whose body is being read. Slot 0 is unused and slot 1 is the top
  // frame that the caller put into the tree, so a depth of 1 means that no object of the file is
  // open.
  XObject* stack[kXMaxNesting + 1] = {};
  int depth = 1;
  stack[1] = tree_->first;
  if (!stack[1]) return -1;
  char word[kXWordBytes + 1];
  char name[kXWordBytes + 1];
  for (;;) {
    if (!binary) {
      const int peeked = PeekWord(&r_, word, kXWordBytes, nullptr);
      if (peeked == -1) break;
      if (peeked == -2) return LogXFailure("Load XFile : 長すぎる語がありました\n") ? 0 : -1;
      // Object headers take their own opening brace further down, so a brace met here begins a
      // reference such as "{ Name }".
      if (word[0] == '{') {
        ScanXTextTo(&r_, "{");
        ++r_.position;
        int got = PeekWord(&r_, name, kXWordBytes, nullptr);
        // Without a blank, "{Name}" gives the word "Name}". Peeking again with the brace as a
        // separator leaves "Name".
        if (got == 0 && std::strchr(name, '}')) got = PeekWord(&r_, name, kXWordBytes, "}");
        if (got == -2 || std::strlen(name) > static_cast<size_t>(kXNameBytes))
          return LogXFailure("Load XFile : 長すぎる参照名がありました\n") ? 0 : -1;
        if (ScanXTextTo(&r_, "}") < 0) return cut();
        ++r_.position;
        if (!AddReferenceName(stack[depth], name)) return -1;
        continue;
      }
      // The brace may stick to other characters. The position goes just past it, so what follows
      // in the same word is read in the next round.
      if (std::strchr(word, '}')) {
        if (depth <= 1) return FailPlain("Load XFile : 対応する { の無い } がありました\n") ? 0 : -1;
        --depth;
        ScanXTextTo(&r_, "}");
        ++r_.position;
        continue;
      }
      // For "Frame{" the brace is made a separator, so the word is "Frame" and the brace stays for
      // the scan below.
      ReadWord(&r_, word, kXWordBytes, std::strchr(word, '{') ? "{" : nullptr);
    } else {
      const int code = PeekToken(&r_);
      if (code < 0) {
        // A single byte is left that cannot be a token: the file was cut inside one.
        if (Remaining(&r_) > 0) return cut();
        break;
      }
      if (code == kTokenOpenBrace) {
        r_.position += 2;
        const int got = ReadXBinaryName(&r_, name, kXNameBytes);
        if (got == -2) return LogXFailure("Load XFile : 長すぎる参照名がありました\n") ? 0 : -1;
        // Passes over whatever else the reference holds, such as a GUID after the name. A
        // reference without a readable name is stepped over and not recorded.
        if (FindXBinaryToken(&r_, kTokenCloseBrace) < 0) return cut();
        r_.position += 2;
        if (got == 0 && !AddReferenceName(stack[depth], name)) return -1;
        continue;
      }
      if (code == kTokenCloseBrace) {
        if (depth <= 1) return FailPlain("Load XFile : 対応する { の無い } がありました\n") ? 0 : -1;
        --depth;
        r_.position += 2;
        continue;
      }
      if (code != kTokenName) {
        // A template definition goes whole; any other stray token alone.
        if ((code == kTokenTemplate ? SkipXBinaryBlock(&r_) : SkipXBinaryToken(&r_)) < 0) return cut();
        continue;
      }
      const int got = ReadXBinaryName(&r_, word, kXWordBytes);
      if (got == -2) return LogXFailure("Load XFile : 長すぎる語がありました\n") ? 0 : -1;
      if (got < 0) return cut();
    }
    // Words that name no known template are skipped with their whole block, nested objects
    // included. In text files this also removes the "template" definitions.
    const int type = FindXTemplate(word);
    if (type == kXNone) {
      if ((binary ? SkipXBinaryBlock(&r_) : SkipXTextBlock(&r_)) < 0) return cut();
      continue;
    }
    // The object's name, if it has one.
    name[0] = '\0';
    int got = 0;
    if (!binary) {
      // The name is only peeked, since the scan for the brace below passes over it. "Mesh Body{"
      // first gives "Body{", so the second peek cuts at the brace; "Mesh {" means there is no
      // name.
      got = PeekWord(&r_, name, kXWordBytes, nullptr);
      if (got == 0 && name[0] == '{')
        name[0] = '\0';
      else if (got == 0 && std::strchr(name, '{'))
        got = PeekWord(&r_, name, kXWordBytes, "{");
      else if (got == -1)
        name[0] = '\0';
    } else if (PeekToken(&r_) == kTokenName) {
      got = ReadXBinaryName(&r_, name, kXWordBytes);
    }
    if (got == -2 || std::strlen(name) > static_cast<size_t>(kXNameBytes))
      return LogXFailure("Load XFile : 長すぎるオブジェクト名がありました\n") ? 0 : -1;
    // Keeps the push below inside the stack, whose last valid slot is kXMaxNesting.
    if (depth >= kXMaxNesting) {
      LogXFailure("階層構造の限界数 %d を超えました", kXMaxNesting);
      return LogXFailure("Load XFile : オブジェクト %s ( %s ) のネストが深すぎます", name, word) ? 0 : -1;
    }
    XObject* object = AddXObject(type, name, stack[depth], tree_);
    if (!object) return LogXFailure("Load XFile : オブジェクト %s ( %s ) の追加に失敗しました", name, word) ? 0 : -1;
    stack[++depth] = object;
    if (binary) {
      // An object without a body ends the loop. It is already on the stack, so the depth test
      // after the loop reports the file as cut.
      if (FindXBinaryToken(&r_, kTokenOpenBrace) < 0) break;
      r_.position += 2;
    } else {
      if (ScanXTextTo(&r_, "{") < 0) break;
      ++r_.position;
    }
    if (!ReadData(object))
      return LogXFailure("Load XFile : オブジェクト %s ( %s ) 解析中にエラーが発生しました", name, word) ? 0 : -1;
  }
  // An object is still open at the end of the data.
  if (depth != 1) return cut();
  return Resolve() ? 0 : -1;
}

}  // namespace

// Logs like printf and returns false, so that a check can report and fail in one return statement.
bool LogXFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogFmtV(format, args);
  va_end(args);
  return false;
}

// The result is the position in kTemplateNames and serves as the object type, so the table has to
// keep the order of the type constants. Empty entries are gaps and match nothing; case is ignored.
int FindXTemplate(const char* name) {
  for (int i = 0; i < kXTemplateCount; ++i)
    if (kTemplateNames[i][0] && IsTextDifferentNoCase(kTemplateNames[i], name) == 0) return i;
  return kXNone;
}

// Creates a zeroed object and appends it to its parent's children and to the list of the whole
// tree. The second list is thus in creation order with parents before children, which the
// conversion relies on. The name lies in the same allocation, behind the object, and is freed with
// it. The first object added becomes tree->first.
XObject* AddXObject(int type, const char* name, XObject* parent, XObjectTree* tree) {
  const size_t length = name ? std::strlen(name) : 0;
  auto* object =
      static_cast<XObject*>(MemAlloc(static_cast<uint32_t>(sizeof(XObject) + length + 1), __FILE__, __LINE__));
  if (!object) {
    WriteLog("Load XFile : オブジェクトのメモリ領域の確保に失敗しました");
    return nullptr;
  }
  std::memset(object, 0, sizeof(XObject));
  object->type = type;
  object->name = reinterpret_cast<char*>(object + 1);
  if (length) std::memcpy(object->name, name, length);
  object->name[length] = '\0';
  object->parent = parent;
  if (parent) {
    if (parent->lastChild)
      parent->lastChild->nextSibling = object;
    else
      parent->firstChild = object;
    parent->lastChild = object;
  }
  if (tree->last)
    tree->last->next = object;
  else
    tree->first = object;
  tree->last = object;
  return object;
}

// The first payload of the type, with children before references, or null. The pointer leads into
// the object and is valid as long as the tree.
void* GetXChildData(XObject* object, int type) {
  for (XObject* c = object->firstChild; c; c = c->nextSibling)
    if (c->type == type) return &c->data;
  for (int32_t i = 0; i < object->referenceCount; ++i)
    if (object->references[i] && object->references[i]->type == type) return &object->references[i]->data;
  return nullptr;
}

// Counts the matches and, when out is given, writes their payloads. Callers size the array by a
// first call with null, so both calls must see the same tree. Children come first in file order,
// then resolved references.
int GetXChildDataList(XObject* object, int type, void** out) {
  int count = 0;
  for (XObject* c = object->firstChild; c; c = c->nextSibling)
    if (c->type == type) {
      if (out) out[count] = &c->data;
      ++count;
    }
  for (int32_t i = 0; i < object->referenceCount; ++i)
    if (object->references[i] && object->references[i]->type == type) {
      if (out) out[count] = &object->references[i]->data;
      ++count;
    }
  return count;
}

// The first object in creation order with that type and exactly that name, case included; null if
// there is none.
XObject* FindXObjectByName(XObjectTree* tree, int type, const char* name) {
  for (XObject* o = tree->first; o; o = o->next)
    if (o->type == type && std::strcmp(o->name, name) == 0) return o;
  return nullptr;
}

// The payload arrays hang on the tree's memory list and go at once, while the objects were
// allocated singly and are freed by walking the list. The next pointer is read before its object
// goes.
void FreeXObjectTree(XObjectTree* tree) {
  MV1FreeAllLoaderMemory(&tree->memory);
  for (XObject* o = tree->first; o;) {
    XObject* next = o->next;
    MemFree(o);
    o = next;
  }
  tree->first = tree->last = nullptr;
}

// The tree must already hold its top frame, or the parse fails. After a failure it keeps the
// objects read so far, and the caller still has to free it.
int ParseXFile(const unsigned char* image, uint64_t size, XObjectTree* tree) {
  Parser parser(tree);
  return parser.Run(image, size);
}

}  // namespace zt
