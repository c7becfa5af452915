/*
 * Loads Metasequoia text models. A small tokenizer works directly on the file image, and MqoLoad
 * uses it to run over the data twice: once for the first Material chunk, so that faces can look
 * materials up by number, and once for the objects, each becoming a frame and a mesh. The finished
 * intermediate model is then converted and discarded. Number readers do not stop at a broken value
 * but set badNumber on the shared cursor, and the parsing steps must test that flag before they
 * rely on what was read.
 */
#include "engine/model_import/mqo_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/base/system_state.h"
#include "engine/base/text.h"
#include "engine/files/path.h"
#include "engine/model/work_memory.h"
#include "engine/model_import/convert.h"
#include "engine/model_import/read_model.h"

namespace zt {

namespace {

constexpr char kHeader[] = "Metasequoia Document\r\n";
// Twenty characters and the line end; the closing zero of kHeader is not part of the comparison.
constexpr uint32_t kHeaderBytes = 22;
// Reading starts after "Metasequoia Document\r\nFormat Text Ver 1.0\r\n"; the
// second line is not compared.
constexpr uint32_t kBodyStart = 43;
// Size of the tables indexed by material number or object depth; both are checked against it
// before use.
constexpr int kMqoTables = 1024;
constexpr float kMqoPi = 3.1415927410125732f;
constexpr double kFacetPi = 3.141592653589793;
constexpr char kMqoEndOfData[] = "MQO Load Error : 予期せぬ EOF です\n";

bool AtEnd(const MqoReader* r) { return static_cast<uint64_t>(r->position - r->data) >= r->size; }

bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// There is no plus sign and no exponent, so "1e5" reads as the two tokens "1" and "e5".
bool IsNumberChar(unsigned char c) { return c == '-' || c == '.' || IsDigit(c); }

bool Is(const char* token, const char* text) { return std::strcmp(token, text) == 0; }

// The remaining bytes of the data.
uint64_t Remaining(const MqoReader* r) { return AtEnd(r) ? 0 : r->size - static_cast<uint64_t>(r->position - r->data); }

}  // namespace

// Gives 1 at the end of the data and 0 in front of a byte that is not blank. With lineMode set it
// also stops at a line end, which is how material and face lines notice where they finish.
int SkipMqoBlanks(MqoReader* r, int lineMode) {
  while (!AtEnd(r)) {
    unsigned char c = *r->position;
    if (c == ' ' || c == '\t' || (!lineMode && (c == '\r' || c == '\n')))
      ++r->position;
    else
      return 0;
  }
  return 1;
}

namespace {

// A token where it stands in the data.
struct MqoSpan {
  // Points into the file image and has no closing zero, so it must be copied before use as a C
  // string.
  const unsigned char* text;
  uint32_t length;
};

// ReadMqoToken without the copy: the same results, the token left in place.
int ReadMqoSpan(MqoReader* r, MqoSpan* span) {
  // Results are 0 for a token, 1 for the end of the data and -1 for a byte that starts no token,
  // an unterminated string or a token too long. After -1 the cursor stands on the offending byte,
  // which SkipMqoChunk needs in order to step past it.
  span->length = 0;
  if (SkipMqoBlanks(r, 0)) return 1;
  const unsigned char* start = r->position;
  const unsigned char* end = r->data + r->size;
  const unsigned char* p = start;
  const unsigned char c = *p;
  // The quotes stay part of the token, so a brace inside a string is never taken for a brace
  // token.
  if (c == '"') {
    const int charSet = EngineCharSet();
    ++p;
    for (;;) {
      if (p >= end) return -1;
      if (*p == '"') break;
      // A double-byte character is taken whole: its second byte may be a quote.
      p += CharBytesAt(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end), charSet);
    }
    ++p;
  } else if (c == '(' || c == ')' || c == '{' || c == '}') {
    ++p;
  } else if (IsNumberChar(c)) {
    while (p < end && IsNumberChar(*p)) ++p;
  } else if (IsLetter(c)) {
    while (p < end && (IsLetter(*p) || IsDigit(*p) || *p == '_')) ++p;
  } else {
    return -1;
  }
  const uint64_t length = static_cast<uint64_t>(p - start);
  // One byte is kept free, so that the token and its closing zero fit a buffer of kMqoTokenBytes.
  if (length >= kMqoTokenBytes) return -1;
  span->text = start;
  span->length = static_cast<uint32_t>(length);
  r->position = p;
  return 0;
}

bool SpanIs(const MqoSpan& span, char c) { return span.length == 1 && span.text[0] == static_cast<unsigned char>(c); }

// Whether the next token is the one-byte token c.
bool NextIs(MqoReader* r, char c) {
  // The token is consumed even when it is not c, so a caller cannot try another one after a failed
  // test.
  MqoSpan span;
  return ReadMqoSpan(r, &span) == 0 && SpanIs(span, c);
}

void CopySpan(const MqoSpan& span, char* buffer) {
  std::memcpy(buffer, span.text, span.length);
  buffer[span.length] = '\0';
}

// Exact powers of ten in double.
constexpr double kTens[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};

// The float that ConvertTextToDouble's result rounds to, for a plain
// decimal ("-" once in front, one "." at most) of at most 15 digits, 6 of
// them after the point; false for anything else. Digits over a power of ten
// in double is the exact value rounded once; ConvertTextToDouble's long
// double sums are within a few units of 2^-64 of it. A decimal of that size
// lies farther than that from every point halfway between two floats unless
// it is one, and those (their last 29 bits of the double 1 followed by
// zeros) are left to the slow way, so both round to the same float.
bool FastMqoFloat(const MqoSpan& span, float* value) {
  const unsigned char* p = span.text;
  const unsigned char* end = p + span.length;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  uint64_t digits = 0;
  // While after is -1 no point has been seen; from the point on it counts the digits behind it.
  // "-1.25" gives digits 125 and after 2, hence 125 / 100, negated at the end.
  int count = 0, after = -1;
  for (; p < end; ++p) {
    if (IsDigit(*p)) {
      digits = digits * 10 + static_cast<uint64_t>(*p - '0');
      ++count;
      if (after >= 0) ++after;
    } else if (*p == '.' && after < 0) {
      after = 0;
    } else {
      return false;
    }
  }
  // Fifteen digits stay below 2^53, so the conversion to double is exact. A lone "-" or "." has no
  // digits and goes the slow way.
  if (count == 0 || count > 15 || after > 6) return false;
  double v = static_cast<double>(digits) / kTens[after < 0 ? 0 : after];
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if ((bits & ((uint64_t{1} << 29) - 1)) == (uint64_t{1} << 28)) return false;
  *value = static_cast<float>(negative ? -v : v);
  return true;
}

// An integer of at most 9 digits with "-" at most in front: what
// ConvertTextToInt gives it, and no range to check; false for anything else.
bool FastMqoInt(const MqoSpan& span, int* value) {
  const unsigned char* p = span.text;
  const unsigned char* end = p + span.length;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  // Nine digits reach 999999999 at most, which an int holds, so the loop below cannot overflow.
  // The sign is not counted.
  if (p == end || end - p > 9) return false;
  int v = 0;
  for (; p < end; ++p) {
    if (!IsDigit(*p)) return false;
    v = v * 10 + (*p - '0');
  }
  *value = negative ? -v : v;
  return true;
}

}  // namespace

// The buffer needs kMqoTokenBytes bytes. It is terminated on every path, and empty when no token
// was read.
int ReadMqoToken(MqoReader* r, char* buffer) {
  MqoSpan span;
  const int result = ReadMqoSpan(r, &span);
  if (result == 0)
    CopySpan(span, buffer);
  else
    buffer[0] = '\0';
  return result;
}

// Passes a chunk's remaining tokens up to the brace that closes its first "{": 0 behind that
// brace, -1 when the data ends first. Tokens before the opening brace, such as a name or a count,
// are passed too. For "{ a { } }" the depth goes 1, 2, 1, 0.
int SkipMqoChunk(MqoReader* r) {
  int depth = 0;
  bool opened = false;
  for (;;) {
    MqoSpan span;
    int result = ReadMqoSpan(r, &span);
    if (result == 1) return -1;
    if (result < 0) {
      // A byte that starts no token (or a token too long to keep) is
      // stepped over, so that skipping always advances.
      if (AtEnd(r)) return -1;
      if (*r->position == '"') return -1;  // an unterminated string runs to the end
      ++r->position;
      continue;
    }
    if (SpanIs(span, '{')) {
      opened = true;
      ++depth;
    } else if (SpanIs(span, '}') && opened) {
      if (--depth == 0) return 0;
    }
  }
}

// When no token can be read the result is -1 without badNumber. Since -1 is also an ordinary
// value, the caller notices the failure only through the token it expects next.
float ReadMqoFloat(MqoReader* r) {
  MqoSpan span;
  if (ReadMqoSpan(r, &span) != 0) return -1.0f;
  float fast;
  if (FastMqoFloat(span, &fast)) return fast;
  char token[kMqoTokenBytes];
  CopySpan(span, token);
  double value = ConvertTextToDouble(token);
  float f = static_cast<float>(value);
  // The float is tested as well, because a finite double can still lie beyond the float range. The
  // flag stays set for the rest of the load, so a check made after several numbers still sees it.
  if (!std::isfinite(value) || !std::isfinite(f)) {
    r->badNumber = 1;
    return 0.0f;
  }
  return f;
}

int ReadMqoInt(MqoReader* r) {
  MqoSpan span;
  if (ReadMqoSpan(r, &span) != 0) return -1;
  int fast;
  if (FastMqoInt(span, &fast)) return fast;
  char token[kMqoTokenBytes];
  CopySpan(span, token);
  // Colours are 32-bit words written unsigned; anything past that is broken.
  double value = ConvertTextToDouble(token);
  // Written as a negated range, so that a value that is not a number fails it too.
  if (!(value >= -2147483648.0 && value <= 4294967295.0)) r->badNumber = 1;
  return ConvertTextToInt(token);
}

// Takes only a quoted token and strips the quotes in place: for a five-byte token, three bytes
// move one place forward. An empty pair of quotes gives an empty string. The buffer needs
// kMqoTokenBytes bytes.
int ReadMqoString(MqoReader* r, char* buffer) {
  if (ReadMqoToken(r, buffer) != 0) return -1;
  size_t length = std::strlen(buffer);
  if (length < 2 || buffer[0] != '"' || buffer[length - 1] != '"') return -1;
  std::memmove(buffer, buffer + 1, length - 2);
  buffer[length - 2] = '\0';
  return 0;
}

namespace {

// State of a single load, made for one call of Run. The intermediate model belongs to this object
// and ends with it, on success as on failure, so nothing may keep pointers into it afterwards.
class MqoLoad {
 public:
  MqoLoad(const ModelLoadInfo* info, int async) : info_(info), async_(async) { InitReadModel(&model_); }
  ~MqoLoad() {
    TermReadModel(&model_);
    MemFree(mirrorFlags_);
  }
  int Run();

 private:
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Expect(char c) { return NextIs(&r_, c); }
  bool CopyPaths();
  bool Materials();
  bool MaterialLine(int k);
  bool Objects();
  bool Object();
  bool Vertices(ReadModelMesh* mesh);
  bool Faces(ReadModelMesh* mesh);
  bool FaceLine(ReadModelMesh* mesh, int32_t stored, int* uvCounter, int* colorCounter, bool* kept);
  bool UseMaterial(int32_t fileMaterial);
  template <class Entry>
  bool Room(Entry** entries, int32_t* count, int64_t last);
  bool FinishObject(ReadModelFrame* frame, ReadModelMesh* mesh);
  bool Mirror(ReadModelMesh* mesh);

  const ModelLoadInfo* info_;
  int async_;
  ReadModel model_;
  MqoReader r_ = {};
  char token_[kMqoTokenBytes] = {};
  // Its uses must not overlap: an object's name has to survive until the object is finished,
  // because the messages of the vertex, face and mirror steps print it.
  char second_[kMqoTokenBytes] = {};  // material count, object names, bump file names
  WorkMemory work_;
  // File numbers of the current mesh's materials in order of first use; usedCount_ entries are
  // valid.
  int32_t* usedList_ = nullptr;
  // Indexed by file number and cleared for each face chunk.
  int32_t* usedFlag_ = nullptr;
  // Turns a file number into the mesh's own slot; meaningful only where usedFlag_ is set.
  int32_t* localNumber_ = nullptr;
  // Like usedFlag_ but never cleared, so at the end it tells which materials any face line named.
  int32_t* usedAnywhere_ = nullptr;
  // Entry d holds the parent for an object of depth d, that is, the latest frame of depth d - 1.
  ReadModelFrame** depthTable_ = nullptr;
  ReadModelMaterial** materialTable_ = nullptr;  // by file number, up to "NoMaterial"
  int32_t usedCount_ = 0;
  int32_t fileMaterials_ = 0;  // materials of the "Material" chunk; "NoMaterial" has this number
  int32_t mirrorMode_ = 0, mirrorAxis_ = 0;
  // A member rather than a local, so that the destructor frees it when Mirror fails halfway.
  uint8_t* mirrorFlags_ = nullptr;
};

bool MqoLoad::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogFmtV(format, args);
  va_end(args);
  return false;
}

bool MqoLoad::CopyPaths() {
  if (CopyReadModelPaths(&model_, info_->path, info_->name) != 0)
    return Fail("MQO Load Error : ファイルパスを保存するメモリ領域の確保に失敗しました\n");
  model_.alwaysMakeNormals = 1;
  model_.reverseWinding = 0;
  return true;
}

bool MqoLoad::Materials() {
  if (ReadMqoToken(&r_, second_) != 0) return Fail("MQO Load Error : マテリアルの数( %d )が不正です\n", -1);
  // The count leaves second_ here, before a bump field in one of the lines reuses that buffer.
  const int count = ConvertTextToInt(second_);
  // Every material line takes at least a quoted name and its line end.
  if (count < 0 || static_cast<uint64_t>(count) * 3 > Remaining(&r_))
    return Fail("MQO Load Error : マテリアルの数( %d )が不正です\n", count);
  if (!Expect('{')) return Fail("MQO Load Error : Material 数の後に { がありません\n");
  SkipMqoBlanks(&r_, 0);
  for (int k = 0; k < count; ++k)
    if (!MaterialLine(k)) return false;
  if (!Expect('}')) return Fail("MQO Load Error : Material チャンクの終端に } がありません\n");
  // With five materials in the file, numbered 0 to 4, "NoMaterial" becomes number 5. Without a
  // Material chunk this stays 0.
  fileMaterials_ = count;
  return true;
}

// Reads a quoted name and then fields of the form keyword(values) up to the carriage return.
bool MqoLoad::MaterialLine(int k) {
  if (ReadMqoString(&r_, token_) != 0) return Fail("MQO Load Error : No.%d の Material 名の取得に失敗しました\n", k);
  ReadModelMaterial* material = AddReadModelMaterial(&model_, token_);
  if (!material) return Fail("MQO Load Error : No.%d の Material オブジェクトの追加に失敗しました\n", k);
  // White until a "col" field is read. The "dif" and "emi" fields multiply by the colour known at
  // that moment, so "col" has to stand before them: col(0.5 1 1 0.8) with dif(0.8) gives a diffuse
  // of (0.4, 0.8, 0.8).
  FloatColor col = {1.0f, 1.0f, 1.0f, 1.0f};
  for (;;) {
    if (SkipMqoBlanks(&r_, 1))
      return Fail("MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました\n", k);
    if (*r_.position == '\r') break;
    if (ReadMqoToken(&r_, token_) != 0)
      return Fail("MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました\n", k);
    // The position in this table is the case number in the switch below, so the two have to change
    // together, along with the loop bound of 9.
    static const char* const kKeywords[] = {"col", "dif", "amb", "emi", "spc", "power", "tex", "aplane", "bump"};
    int keyword = -1;
    for (int i = 0; i < 9; ++i)
      if (Is(token_, kKeywords[i])) keyword = i;
    if (keyword < 0) continue;  // other fields pass one token at a time
    const char* name = kKeywords[keyword];
    if (!Expect('(')) return Fail("MQO Load Error : No.%d の Material の %s の後に ( がありませんでした\n", k, name);
    switch (keyword) {
      case 0:
        col.r = ReadMqoFloat(&r_);
        col.g = ReadMqoFloat(&r_);
        col.b = ReadMqoFloat(&r_);
        col.a = ReadMqoFloat(&r_);
        break;
      case 1: {
        float d = ReadMqoFloat(&r_);
        material->diffuse = {d * col.r, d * col.g, d * col.b, 1.0f};
        break;
      }
      case 2: {
        float a = ReadMqoFloat(&r_);
        material->ambient = {a, a, a, 0.0f};
        break;
      }
      case 3: {
        float e = ReadMqoFloat(&r_);
        material->emissive = {e * col.r, e * col.g, e * col.b, 0.0f};
        break;
      }
      case 4: {
        float s = ReadMqoFloat(&r_);
        material->specular = {s, s, s, 0.0f};
        break;
      }
      case 5: material->power = ReadMqoFloat(&r_) * 4.0f; break;
      case 6: {
        if (ReadMqoString(&r_, token_) != 0)
          return Fail("MQO Load Error : No.%d の tex の文字列読み込みに失敗しました\n", k);
        ReadModelTexture* texture = AddReadModelTexture(&model_, token_, token_, nullptr, 0, 0.1f, 1, 0, 1);
        if (!texture) return Fail("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", k);
        material->diffuseTextures[0] = texture;
        material->diffuseTextureCount = 1;
        break;
      }
      case 7: {
        if (ReadMqoString(&r_, token_) != 0)
          return Fail("MQO Load Error : No.%d の aplane の文字列読み込みに失敗しました\n", k);
        // The alpha file name hangs on a diffuse texture. Without a "tex" field the alpha image
        // itself becomes that texture, so that there is one to carry it.
        if (material->diffuseTextureCount == 0) {
          ReadModelTexture* texture = AddReadModelTexture(&model_, token_, nullptr, nullptr, 0, 0.1f, 1, 0, 1);
          if (!texture) return Fail("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", k);
          material->diffuseTextures[0] = texture;
          material->diffuseTextureCount = 1;
        }
        char* alpha = AddReadModelString(&model_, token_);
        if (!alpha) return Fail("MQO Load Error : No.%d の aplane の文字列の保存に失敗しました\n", k);
        material->diffuseTextures[0]->alphaFile = alpha;
        break;
      }
      case 8: {
        if (ReadMqoString(&r_, token_) != 0)
          return Fail("MQO Load Error : No.%d の bump の文字列読み込みに失敗しました\n", k);
        // The texture is named by the split-off part of the path, or by the whole path when
        // splitting fails. Borrowing second_ is possible here because no object name is held yet.
        if (SplitFilePath(token_, second_, nullptr) != 0) CopyTextN(second_, token_, kMqoTokenBytes - 1);
        ReadModelTexture* texture = AddReadModelTexture(&model_, second_, token_, nullptr, 1, 0.1f, 1, 0, 1);
        if (!texture) return Fail("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました\n", k);
        material->normalTextures[0] = texture;
        material->normalTextureCount = 1;
        break;
      }
    }
    if (!Expect(')'))
      return Fail("MQO Load Error : No.%d の Material の %s の数値の後に ) がありませんでした\n", k, name);
    // Tested after each field, so that the message can name the field.
    if (r_.badNumber) return Fail("MQO Load Error : No.%d の Material の %s の数値が不正です\n", k, name);
  }
  // Set last because "dif" writes an alpha of 1; this way the order of the fields does not matter
  // for the alpha.
  material->diffuse.a = col.a;
  return true;
}

// Reads the count and then that many coordinate triples between braces. The storage is not
// cleared, which is fine for a successful read as the loop writes each entry.
bool MqoLoad::Vertices(ReadModelMesh* mesh) {
  const char* name = second_;
  const int n = ReadMqoInt(&r_);
  // Each vertex takes at least five bytes ("0 0 0").
  if (n < 0 || r_.badNumber || static_cast<uint64_t>(n) * 5 > Remaining(&r_))
    return Fail("MQO Load Error : Object %s チャンクの vertex の数が不正です\n", name);
  auto* positions =
      static_cast<Vector3*>(AllocReadModelMemoryUncleared(&model_, uint64_t{static_cast<uint32_t>(n)} * 12 + 1));
  if (!positions)
    return Fail("MQO Load Error : Object %s チャンクの頂点座標を保存するメモリ領域の確保に失敗しました\n", name);
  mesh->positions = positions;
  mesh->positionCount = n;
  if (!Expect('{')) return Fail("MQO Load Error : Object %s チャンクの vertex 後に { がありません\n", name);
  for (int i = 0; i < n; ++i) {
    // Separate declarators are evaluated from left to right, which keeps the file's order. As
    // arguments of a single call the three reads could happen in any order.
    float x = ReadMqoFloat(&r_), y = ReadMqoFloat(&r_), z = ReadMqoFloat(&r_);
    // Negating z changes the handedness. The object's translation and rotation are converted to
    // match, so the three places belong together.
    positions[i] = {x, y, -z};
  }
  if (r_.badNumber) return Fail("MQO Load Error : Object %s チャンクの vertex の数値が不正です\n", name);
  if (!Expect('}')) return Fail("MQO Load Error : Object %s チャンクの vertex の終端に } がありません\n", name);
  return true;
}

// Entry `last` of a 16-byte-entry array of the face chunk, grown when the
// faces before it took more entries than four per face.
template <class Entry>
bool MqoLoad::Room(Entry** entries, int32_t* count, int64_t last) {
  // The sizes below are written as 16 bytes, which holds for the UV and colour entries alike.
  static_assert(sizeof(Entry) == 16);
  if (last < *count) return true;
  // At least doubles, so that growing stays rare: with 40 entries, asking for entry 40 makes room
  // for 80. An empty array grows to one entry.
  const int64_t wanted = std::max<int64_t>(int64_t{*count} * 2, last + 1);
  if (wanted > INT32_MAX) return false;
  auto* grown = static_cast<Entry*>(AllocReadModelMemoryUncleared(&model_, static_cast<uint64_t>(wanted) * 16 + 16));
  if (!grown) return false;
  // The array moves, so an entry's address must be taken after the call and not before. Entries
  // past the old count are left unset.
  std::memcpy(grown, *entries, static_cast<size_t>(*count) * 16);
  *entries = grown;
  *count = static_cast<int32_t>(wanted);
  return true;
}

// Gives a material its slot in the current mesh at first use: file numbers 7, 2, 7 get slots 0, 1,
// 0. The caller must have checked that the number is below kMqoTables.
bool MqoLoad::UseMaterial(int32_t fileMaterial) {
  if (usedFlag_[fileMaterial]) return true;
  if (usedCount_ >= kReadModelMeshMaterials)
    return Fail("MQO Load Error : Object %s チャンクで使用しているマテリアルの数が多すぎます\n", second_);
  usedFlag_[fileMaterial] = 1;
  localNumber_[fileMaterial] = usedCount_;
  usedList_[usedCount_++] = fileMaterial;
  usedAnywhere_[fileMaterial] = 1;
  return true;
}

// Reads a corner count, the required V field and then M, UV and COL where present. Each optional
// field is looked for only at its turn, so they have to come in that order. The two counters run
// on across the face lines of the chunk and include faces that are not kept.
bool MqoLoad::FaceLine(ReadModelMesh* mesh, int32_t stored, int* uvCounter, int* colorCounter, bool* kept) {
  const char* name = second_;
  const int q = ReadMqoInt(&r_);
  if (q < 0 || r_.badNumber) return Fail("MQO Load Error : Object %s チャンクの face の頂点数が不正です\n", name);
  // Only triangles and quadrangles are kept, but every face line has its
  // effects on the rest: its material counts as used (in this mesh and for
  // the textures) and its UV and colour entries are taken. A kept face is
  // written whole: its storage is not cleared.
  *kept = q == 3 || q == 4;
  ReadModelFace* face = *kept ? StartReadModelFace(mesh, stored) : nullptr;
  MqoSpan span;
  if (ReadMqoSpan(&r_, &span) != 0 || span.text[0] != 'V')
    return Fail("MQO Load Error : Object %s チャンクの face の頂点数の数の後に V がありません\n", name);
  if (!Expect('(')) return Fail("MQO Load Error : Object %s チャンクの face の V の ( がありません\n", name);
  for (int c = 0; c < q; ++c) {
    int index = ReadMqoInt(&r_);
    // Just the value that a failed read also gives is refused here. Other indices out of range
    // wait for FinishObject, because the vertex chunk may come after the faces.
    if (index == -1 || r_.badNumber)
      return Fail("MQO Load Error : Object %s チャンクの face の %d番目の V の頂点インデックスが不正です\n", name, c);
    if (*kept) {
      face->positionIndices[c] = index;
      face->normalIndices[c] = 0;
    }
  }
  if (!Expect(')')) return Fail("MQO Load Error : Object %s チャンクの face の V の ) がありません\n", name);

  const unsigned char* end = r_.data + r_.size;
  // Looks ahead without taking the text, so an absent field costs nothing. Blanks are skipped only
  // within the line, which keeps the test from reaching into the next face.
  auto next = [&](const char* text) {
    SkipMqoBlanks(&r_, 1);
    const size_t n = std::strlen(text);
    return static_cast<uint64_t>(end - r_.position) >= n && std::memcmp(r_.position, text, n) == 0;
  };
  int material = -1;
  if (next("M")) {
    ReadMqoSpan(&r_, &span);
    if (!Expect('(')) return Fail("MQO Load Error : Object %s チャンクの face の M の ( がありません\n", name);
    material = ReadMqoInt(&r_);
    if (!Expect(')')) return Fail("MQO Load Error : Object %s チャンクの face の M の ) がありません\n", name);
    // "NoMaterial" is the number after the file's materials.
    if (material < 0 || material > fileMaterials_ || material >= kMqoTables || r_.badNumber)
      return Fail("MQO Load Error : Object %s チャンクの face の M の値が不正です\n", name);
  }
  const bool hasMaterial = material >= 0;
  // A face without M is drawn with "NoMaterial", yet materialRecord below stays null for it, so
  // its colours are white and not that material's diffuse.
  const int fileMaterial = hasMaterial ? material : fileMaterials_;
  // Repeated for faces without M: with 1024 or more materials in the file, the number of
  // "NoMaterial" falls outside the tables.
  if (fileMaterial >= kMqoTables) return Fail("MQO Load Error : Object %s チャンクの face の M の値が不正です\n", name);
  if (!UseMaterial(fileMaterial)) return false;
  // A face without "UV" (or without "COL" and "M") takes entry 0.
  if (next("UV")) {
    ReadMqoSpan(&r_, &span);
    if (!Expect('(')) return Fail("MQO Load Error : Object %s チャンクの face の UV の ( がありません\n", name);
    for (int c = 0; c < q; ++c) {
      float u = ReadMqoFloat(&r_), v = ReadMqoFloat(&r_);
      if (!Room(&mesh->uvs[0], &mesh->uvCounts[0], *uvCounter))
        return Fail("MQO Load Error : Object %s チャンクの uv座標を保存するメモリ領域の確保に失敗しました\n", name);
      if (*kept) face->uvIndices[0][c] = *uvCounter;
      // Fetched after Room, which may have moved the array.
      float* entry = mesh->uvs[0][(*uvCounter)++];
      entry[0] = u;
      entry[1] = v;
      entry[2] = entry[3] = 0.0f;
    }
    if (!Expect(')')) return Fail("MQO Load Error : Object %s チャンクの face の UV の ) がありません\n", name);
  } else if (*kept) {
    for (int c = 0; c < q; ++c) face->uvIndices[0][c] = 0;
  }
  ReadModelMaterial* materialRecord = hasMaterial ? materialTable_[material] : nullptr;
  auto colorRoom = [&] {
    return Room(&mesh->colors, &mesh->colorCount, *colorCounter) ||
           Fail("MQO Load Error : Object %s チャンクの 頂点カラーを保存するメモリ領域の確保に失敗しました\n", name);
  };
  if (next("COL")) {
    ReadMqoSpan(&r_, &span);
    if (!Expect('(')) return Fail("MQO Load Error : Object %s チャンクの face の COL の ( がありません\n", name);
    const FloatColor base = materialRecord ? materialRecord->diffuse : FloatColor{1.0f, 1.0f, 1.0f, 1.0f};
    for (int c = 0; c < q; ++c) {
      // The lowest byte is red, then come green, blue and alpha. The word 0xFF0000FF is pure red
      // at full alpha; with a diffuse red of 0.8 the entry's red becomes 255 * 0.8 / 255 = 0.8.
      uint32_t value = static_cast<uint32_t>(ReadMqoInt(&r_));
      if (!colorRoom()) return false;
      if (*kept) face->colorIndices[c] = *colorCounter;
      mesh->colors[(*colorCounter)++] = {static_cast<float>(value & 0xFF) * base.r / 255.0f,
                                         static_cast<float>((value >> 8) & 0xFF) * base.g / 255.0f,
                                         static_cast<float>((value >> 16) & 0xFF) * base.b / 255.0f,
                                         static_cast<float>((value >> 24) & 0xFF) * base.a / 255.0f};
    }
    if (!Expect(')')) return Fail("MQO Load Error : Object %s チャンクの face の COL の ) がありません\n", name);
  } else if (materialRecord) {
    // With a material but no COL, each corner takes its own entry holding the material's diffuse
    // colour.
    for (int c = 0; c < q; ++c) {
      if (!colorRoom()) return false;
      if (*kept) face->colorIndices[c] = *colorCounter;
      mesh->colors[(*colorCounter)++] = materialRecord->diffuse;
    }
  } else if (*kept) {
    for (int c = 0; c < q; ++c) face->colorIndices[c] = 0;
  }
  if (r_.badNumber) return Fail("MQO Load Error : Object %s チャンクの face の数値が不正です\n", name);
  // A dropped face leaves only here, after its material is marked and its entries are counted.
  if (!*kept) return true;
  face->materialIndex = localNumber_[fileMaterial];
  face->cornerCount = q;
  return true;
}

// Allocates for the announced number of faces, reads the lines and then trims the mesh to the
// faces kept. The mesh may be gone on return although the result is true, so callers have to look
// at the frame's meshCount before touching it.
bool MqoLoad::Faces(ReadModelMesh* mesh) {
  const char* name = second_;
  const int n = ReadMqoInt(&r_);
  // A face line takes at least four bytes ("0V()").
  if (n < 0 || r_.badNumber || static_cast<uint64_t>(n) * 4 > Remaining(&r_))
    return Fail("MQO Load Error : Object %s チャンクの face の数の取得に失敗しました\n", name);
  // The faces, UVs and colours are written as the face lines are read: no
  // storage is cleared first. Only entries that faces name are read later,
  // and a face without UVs or colours names entry 0, which is (0, 0) and
  // white until the chunk's first face with its own writes it there.
  // Room for twice the faces lets the conversion put the second triangles
  // of quadrangles behind them; the room no face takes is never touched.
  const uint64_t twice = uint64_t{static_cast<uint32_t>(n)} * 2;
  // When doubling would pass the int range or the allocation limit, the request falls back to one
  // place per face: 1000 faces normally get room for 2000.
  const bool fits =
      twice <= INT32_MAX && twice * (sizeof(ReadModelFace) + 4 * 16) < kModelMaxAllocation - sizeof(LoaderMemoryBlock);
  const int64_t room = fits ? static_cast<int64_t>(twice) : n;
  if (SetupReadModelMeshFaceRuns(&model_, mesh, static_cast<int>(room), 4,
                                 kFaceRunPositions | kFaceRunNormals | kFaceRunColors | kFaceRunUvs) != 0)
    return Fail("MQO Load Error : Object %s チャンクの面情報を保存するメモリ領域の確保に失敗しました\n", name);
  // Four entries per face, for quadrangles. The additional 16 bytes in the allocations provide
  // entry 0 even when the chunk announces no faces. The cast to int32 holds, as n * 4 was checked
  // against the bytes remaining.
  const uint64_t entries = uint64_t{static_cast<uint32_t>(n)} * 4;
  mesh->uvs[0] = static_cast<float(*)[4]>(AllocReadModelMemoryUncleared(&model_, entries * 16 + 16));
  if (!mesh->uvs[0])
    return Fail("MQO Load Error : Object %s チャンクの uv座標を保存するメモリ領域の確保に失敗しました\n", name);
  mesh->uvCounts[0] = static_cast<int32_t>(entries);
  mesh->colors = static_cast<FloatColor*>(AllocReadModelMemoryUncleared(&model_, entries * 16 + 16));
  if (!mesh->colors)
    return Fail("MQO Load Error : Object %s チャンクの 頂点カラーを保存するメモリ領域の確保に失敗しました\n", name);
  mesh->colorCount = static_cast<int32_t>(entries);
  mesh->uvs[0][0][0] = mesh->uvs[0][0][1] = mesh->uvs[0][0][2] = mesh->uvs[0][0][3] = 0.0f;
  mesh->colors[0] = {1.0f, 1.0f, 1.0f, 1.0f};
  if (!Expect('{')) return Fail("MQO Load Error : Object %s チャンクの face 後に { がありません\n", name);
  // Slots are numbered anew for each mesh; usedAnywhere_ is left alone as it gathers over the
  // whole file.
  std::memset(usedList_, 0, sizeof(int32_t) * kMqoTables);
  std::memset(usedFlag_, 0, sizeof(int32_t) * kMqoTables);
  std::memset(localNumber_, 0, sizeof(int32_t) * kMqoTables);
  usedCount_ = 0;
  int uvCounter = 0, colorCounter = 0;
  int32_t stored = 0;
  for (int i = 0; i < n; ++i) {
    bool kept = false;
    if (!FaceLine(mesh, stored, &uvCounter, &colorCounter, &kept)) return false;
    // Kept faces close up: if the second of three is dropped, the third is written to place 1.
    if (kept) ++stored;
  }
  mesh->faceCount = stored;
  if (!Expect('}')) return Fail("MQO Load Error : Object %s チャンクの face の終端に } がありません\n", name);
  if (stored == 0) {
    RemoveReadModelMesh(&model_, mesh->frame, mesh);
    return true;
  }
  mesh->materialCount = usedCount_;
  // Slot i of the mesh gets the material that UseMaterial numbered i, matching the materialIndex
  // in the faces.
  for (int32_t i = 0; i < usedCount_; ++i) mesh->materials[i] = materialTable_[usedList_[i]];
  // A mesh whose only material has a diffuse alpha of 0 would show nothing, so it is removed.
  if (usedCount_ == 1 && mesh->materials[0]->diffuse.a == 0.0f) RemoveReadModelMesh(&model_, mesh->frame, mesh);
  return true;
}

// Replaces the mesh by k blocks of its vertices and faces, one for each combination of the chosen
// axes. With mirror_axis 5, x and z are chosen and k is 4: the original, x, z, and both together.
bool MqoLoad::Mirror(ReadModelMesh* mesh) {
  const char* name = second_;
  const int axes = mirrorAxis_ & 7;
  int bits = 0;
  for (int b = 1; b <= 4; b <<= 1) bits += (axes & b) ? 1 : 0;
  const int64_t k = int64_t{1} << bits;
  if (k == 1) return true;
  const int32_t n = mesh->positionCount, f = mesh->faceCount;
  // The products are 64-bit because k is, so the comparison itself cannot overflow.
  if (n * k > INT32_MAX || f * k > INT32_MAX)
    return Fail("MQO Load Error : Object %s チャンクのミラーリング頂点データ格納用メモリの確保に失敗しました\n", name);
  mirrorFlags_ = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(n) + 1, __FILE__, __LINE__));
  if (!mirrorFlags_)
    return Fail(
        "MQO Load Error : Object %s チャンクのミラーリング頂点データ情報フラグ格納用メモリの確保に失敗しました\n",
        name);
  auto* positions =
      static_cast<Vector3*>(AllocReadModelMemoryUncleared(&model_, static_cast<uint64_t>(n * k) * 12 + 1));
  if (!positions)
    return Fail("MQO Load Error : Object %s チャンクのミラーリング頂点データ格納用メモリの確保に失敗しました\n", name);
  if (SetupReadModelMeshFaceRuns(&model_, mesh, static_cast<int>(f * k), mesh->cornersPerFace, mesh->faceRuns) != 0)
    return Fail("MQO Load Error : Object %s チャンクのミラーリング面データ格納用メモリの確保に失敗しました\n", name);
  // Without vertices the old array may be null, which memcpy must not be given.
  if (n > 0)
    for (int64_t b = 0; b < k; ++b) std::memcpy(positions + b * n, mesh->positions, static_cast<size_t>(n) * 12);
  mesh->positions = positions;
  // Taken after the storage was set up anew. The copies below read the first f faces from here, so
  // that setup has to have kept them.
  ReadModelFace* faces = mesh->faces;
  // Counts the copies actually made, not the combinations tried: for axes 5, combinations 1, 4 and
  // 5 fill blocks 1, 2 and 3.
  int block = 1;
  for (int combination = 1; combination <= 7; ++combination) {
    if (combination & ~axes) continue;
    int count = 0;
    for (int b = 1; b <= 4; b <<= 1) count += (combination & b) ? 1 : 0;
    std::memset(mirrorFlags_, 0, static_cast<size_t>(n));
    Vector3* p = positions + int64_t{block} * n;
    for (int axis = 0; axis < 3; ++axis) {
      if (!(combination & (1 << axis))) continue;
      for (int32_t i = 0; i < n; ++i) {
        float& v = axis == 0 ? p[i].x : axis == 1 ? p[i].y : p[i].z;
        // A coordinate of exactly 0 lies on the mirror plane and would not move; the flag counts
        // on how many of this combination's planes the vertex lies.
        if (v != 0.0f)
          v = -v;
        else
          mirrorFlags_[i]++;
      }
    }
    for (int32_t i = 0; i < f; ++i) {
      const ReadModelFace& from = faces[i];
      ReadModelFace& to = *StartReadModelFace(mesh, static_cast<int32_t>(int64_t{block} * f + i));
      to.cornerCount = from.cornerCount;
      to.triangleCount = from.triangleCount;
      to.materialIndex = from.materialIndex;
      to.faceNormal = from.faceNormal;
      const int q = from.cornerCount;
      for (int c = 0; c < q; ++c) {
        // An odd number of mirror planes turns the winding round.
        const int source = (count & 1) ? (q == 3 ? (3 - c) % 3 : q - 1 - c) : c;
        const int32_t position = from.positionIndices[source];
        // A vertex on all planes of the combination coincides with the original and shares its
        // number, which joins the halves at the seam. For x and z together, (0, 1, 0) is shared
        // while (0, 1, 3) uses its copy in this block.
        to.positionIndices[c] = mirrorFlags_[position] == count ? position : position + n * block;
        to.normalIndices[c] = from.normalIndices[source];
        to.colorIndices[c] = from.colorIndices[source];
        to.uvIndices[0][c] = from.uvIndices[0][source];
      }
    }
    ++block;
  }
  mesh->positionCount = static_cast<int32_t>(n * k);
  MemFree(mirrorFlags_);
  mirrorFlags_ = nullptr;
  return true;
}

// Checks the face indices, builds the object's matrices, moves its vertices into object space and
// mirrors last. It runs at the closing brace because vertices, faces and placement may come in any
// order inside the object.
bool MqoLoad::FinishObject(ReadModelFrame* frame, ReadModelMesh* mesh) {
  const char* name = second_;
  const bool hasMesh = frame->meshCount > 0;
  if (hasMesh) {
    // Later steps index the positions by these numbers without testing them again.
    for (int32_t i = 0; i < mesh->faceCount; ++i) {
      const ReadModelFace& face = mesh->faces[i];
      for (int c = 0; c < face.cornerCount; ++c)
        if (face.positionIndices[c] < 0 || face.positionIndices[c] >= mesh->positionCount)
          return Fail("MQO Load Error : Object %s チャンクの face の頂点インデックスが頂点の数を超えています\n", name);
    }
  }
  // Row vectors are transformed by scale first, then by the x, y and z rotations. The translation
  // is put in directly, so that it is neither scaled nor turned.
  Matrix4x4 local = MakeProductMatrix(
      MakeProductMatrix(MakeProductMatrix(MakeScaleMatrix(frame->scale.x, frame->scale.y, frame->scale.z),
                                          MakeRotationXMatrix(frame->rotation.x)),
                        MakeRotationYMatrix(frame->rotation.y)),
      MakeRotationZMatrix(frame->rotation.z));
  local.m[12] = frame->translation.x;
  local.m[13] = frame->translation.y;
  local.m[14] = frame->translation.z;
  frame->localMatrix = local;
  // The parent's readerWorld is ready, since an object is finished before the next one is read.
  Matrix4x4 world = frame->parent ? MakeProductMatrix(local, frame->parent->readerWorld) : local;
  frame->readerWorld = world;
  const float* w = world.m;
  // Computed in double, from the rotation and scale part alone. A zero scale on one axis makes it
  // 0, and then the inverse below would not exist.
  const double det = double{w[0]} * (double{w[5]} * w[10] - double{w[6]} * w[9]) -
                     double{w[1]} * (double{w[4]} * w[10] - double{w[6]} * w[8]) +
                     double{w[2]} * (double{w[4]} * w[9] - double{w[5]} * w[8]);
  bool finite = true;
  for (float v : world.m) finite = finite && std::isfinite(v);
  if (!finite || !std::isfinite(det) || det == 0.0)
    return Fail("MQO Load Error : Object %s チャンクの変換行列が不正です\n", name);
  if (hasMesh) {
    // The file's vertices are placed in model space: with the object moved by 3 along x, a vertex
    // at x = 5 is stored as 2.
    Matrix4x4 inverse = MakeInverseMatrix(world);
    for (int32_t i = 0; i < mesh->positionCount; ++i)
      mesh->positions[i] = MakeTransformedVector(mesh->positions[i], inverse);
  }
  // The placement now lives in localMatrix, and the separate values return to identity.
  frame->translation = {0.0f, 0.0f, 0.0f};
  frame->rotation = {0.0f, 0.0f, 0.0f};
  frame->scale = {1.0f, 1.0f, 1.0f};
  // After the inverse transform the mirror planes run through the object's own origin, not the
  // model's. Only mode 1 is mirrored.
  if (mirrorMode_ == 1 && hasMesh) return Mirror(mesh);
  return true;
}

bool MqoLoad::Object() {
  const char* name = second_;
  if (ReadMqoString(&r_, second_) != 0) return Fail("MQO Load Error : Object チャンクの名前の取得に失敗しました\n");
  if (!Expect('{')) return Fail("MQO Load Error : Object チャンク名の後に { がありません\n");
  if (ReadMqoToken(&r_, token_) != 0)
    return Fail("MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n", name);
  int depth = 0;
  // Recognised only as the first token of the object; without it the object stands at the top
  // level. A failed read gives -1 and is refused below.
  if (Is(token_, "depth")) depth = ReadMqoInt(&r_);
  // The parent is the latest object one level up.
  if (depth < 0 || depth + 1 >= kMqoTables || r_.badNumber || (depth > 0 && !depthTable_[depth]))
    return Fail("MQO Load Error : Object %s チャンクの depth の値が不正です\n", name);
  ReadModelFrame* frame = AddReadModelFrame(&model_, name, depth > 0 ? depthTable_[depth] : nullptr);
  if (!frame) return Fail("MQO Load Error : フレームオブジェクトの追加に失敗しました\n");
  // An object of depth 2 has its parent in entry 2 and puts itself into entry 3, replacing an
  // earlier one of the same depth.
  depthTable_[depth + 1] = frame;
  ReadModelMesh* mesh = AddReadModelMesh(&model_, frame);
  if (!mesh) return Fail("MQO Load Error : メッシュオブジェクトの追加に失敗しました\n");
  // Reset for each object, so that one without mirror fields does not inherit those of the object
  // before it.
  mirrorMode_ = 0;
  mirrorAxis_ = 0;
  bool hadVertex = false, hadFace = false;
  for (;;) {
    if (ReadMqoToken(&r_, token_) != 0)
      return Fail("MQO Load Error : Object %s チャンクの解析中にエラーが発生しました\n", name);
    if (Is(token_, "}")) break;
    if (Is(token_, "visible")) {
      frame->visible = ReadMqoInt(&r_) == 15 ? 1 : 0;
    } else if (Is(token_, "scale")) {
      float x = ReadMqoFloat(&r_), y = ReadMqoFloat(&r_), z = ReadMqoFloat(&r_);
      frame->scale = {x, y, z};
    } else if (Is(token_, "rotation")) {
      float h = ReadMqoFloat(&r_), p = ReadMqoFloat(&r_), b = ReadMqoFloat(&r_);
      // The file gives heading, pitch and bank in degrees. Turning z round reverses the turns
      // about x and y but not the one about z, hence the two minus signs: a heading of 90 becomes
      // a y rotation of about -1.5708.
      frame->rotation = {-p * kMqoPi / 180.0f, -h * kMqoPi / 180.0f, b * kMqoPi / 180.0f};
    } else if (Is(token_, "translation")) {
      float x = ReadMqoFloat(&r_), y = ReadMqoFloat(&r_), z = ReadMqoFloat(&r_);
      frame->translation = {x, y, -z};
    } else if (Is(token_, "facet")) {
      frame->smoothingAngle = static_cast<float>(ReadMqoFloat(&r_) * kFacetPi / 180.0);
    } else if (Is(token_, "mirror")) {
      mirrorMode_ = ReadMqoInt(&r_);
    } else if (Is(token_, "mirror_axis")) {
      mirrorAxis_ = ReadMqoInt(&r_);
    } else if (Is(token_, "vertex")) {
      // A second chunk would replace the first one's arrays, so it is refused.
      if (hadVertex) return Fail("MQO Load Error : Object %s チャンクに vertex が二つあります\n", name);
      hadVertex = true;
      if (!Vertices(mesh)) return false;
    } else if (Is(token_, "face")) {
      if (hadFace) return Fail("MQO Load Error : Object %s チャンクに face が二つあります\n", name);
      hadFace = true;
      if (!Faces(mesh)) return false;
    }
    if (r_.badNumber) return Fail("MQO Load Error : Object %s チャンクの %s の数値が不正です\n", name, token_);
  }
  return FinishObject(frame, mesh);
}

bool MqoLoad::Objects() {
  // The search for materials has moved the cursor, so this pass starts over. It meets the Material
  // chunk again and skips it like any other.
  r_.position = r_.data + kBodyStart;
  for (;;) {
    // Data that ends between two chunks is accepted even without an "Eof" token.
    if (SkipMqoBlanks(&r_, 0)) return true;
    if (ReadMqoToken(&r_, token_) != 0)
      return Fail("MQO Load Error : チャンク解析中に文字列解析エラーが発生しました\n");
    if (Is(token_, "Object")) {
      if (!Object()) return false;
    } else if (Is(token_, "Eof")) {
      return true;
    } else if (SkipMqoChunk(&r_) != 0) {
      // A chunk that the data ends in makes a cut file, not a smaller one.
      return Fail("%s", kMqoEndOfData);
    }
  }
}

int MqoLoad::Run() {
  r_.data = info_->fileData;
  r_.size = static_cast<uint32_t>(info_->fileSize);
  // The second header line is not compared, but it has to be there.
  if (r_.size < kBodyStart) {
    Fail("%s", kMqoEndOfData);
    return -1;
  }
  if (!CopyPaths()) return -1;
  usedList_ = work_.Take<int32_t>(kMqoTables);
  usedFlag_ = work_.Take<int32_t>(kMqoTables);
  localNumber_ = work_.Take<int32_t>(kMqoTables);
  usedAnywhere_ = work_.Take<int32_t>(kMqoTables);
  depthTable_ = work_.Take<ReadModelFrame*>(kMqoTables);
  materialTable_ = work_.Take<ReadModelMaterial*>(kMqoTables);
  // The passes below count on zeroed tables: an empty depth entry means no parent, and an unmarked
  // material counts as unused.
  if (!usedList_ || !usedFlag_ || !localNumber_ || !usedAnywhere_ || !depthTable_ || !materialTable_) {
    Fail("MQO Load Error : 作業用メモリ領域の確保に失敗しました\n");
    return -1;
  }
  // First pass: the first "Material" chunk.
  r_.position = r_.data + kBodyStart;
  for (;;) {
    if (SkipMqoBlanks(&r_, 0)) break;
    if (ReadMqoToken(&r_, token_) != 0) {
      Fail("%s", kMqoEndOfData);
      return -1;
    }
    if (Is(token_, "Material")) {
      if (!Materials()) return -1;
      // Further Material chunks are ignored, as the face numbers refer to the first.
      break;
    }
    SkipMqoChunk(&r_);  // a chunk cut short is the second pass's to report
  }
  // Added after the file's materials, so that its number equals fileMaterials_. It is there even
  // when the file has no materials, which gives each face something to name.
  ReadModelMaterial* none = AddReadModelMaterial(&model_, "NoMaterial");
  if (!none) {
    Fail("MQO Load Error : Material オブジェクトの追加に失敗しました\n");
    return -1;
  }
  // Faces name materials by their number in the file.
  int32_t number = 0;
  for (ReadModelMaterial* m = model_.firstMaterial; m && number < kMqoTables; m = m->next) materialTable_[number++] = m;
  if (!Objects()) return -1;
  // Textures of materials that no face uses are not loaded.
  int32_t i = 0;
  // Runs along the list in the same order that filled materialTable_, so i is again the file
  // number. Materials past the tables cannot be named by a face and lose their textures too.
  for (ReadModelMaterial* m = model_.firstMaterial; m; m = m->next, ++i)
    if (i >= kMqoTables || !usedAnywhere_[i]) m->diffuseTextureCount = 0;
  return ConvertReadModel(info_, &model_, info_->folder, info_->textureLoader, async_);
}

}  // namespace

// The size is tested before the comparison, which reads 22 bytes. Data with another header gives
// -1 without a log line, before any load state is made.
int LoadMqoModel(const ModelLoadInfo* info, int async) {
  if (!info->fileData || info->fileSize < static_cast<int32_t>(kHeaderBytes) ||
      std::memcmp(info->fileData, kHeader, kHeaderBytes) != 0)
    return -1;
  MqoLoad load(info, async);
  return load.Run();
}

}  // namespace zt
