#include "engine/model_import/convert_passes.h"

#include <cmath>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/model/work_memory.h"

namespace zt {

namespace {

Vector3 Sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Unit(Vector3 v) { return MakeUnitVector(v.x, v.y, v.z); }

// Copies a corner's entry of every index array the faces have.
void CopyCorner(ReadModelFace* to, int toCorner, const ReadModelFace& from, int fromCorner, uint32_t runs) {
  to->positionIndices[toCorner] = from.positionIndices[fromCorner];
  if (runs & kFaceRunNormals) to->normalIndices[toCorner] = from.normalIndices[fromCorner];
  if (runs & kFaceRunColors) to->colorIndices[toCorner] = from.colorIndices[fromCorner];
  for (int s = 0; s < kReadModelUvSets; ++s)
    if (runs & (kFaceRunUvs << s)) to->uvIndices[s][toCorner] = from.uvIndices[s][fromCorner];
}

}  // namespace

bool TriangulateReadModel(ReadModel* model, ReadModelMesh* mesh) {
  int64_t extra = 0;
  for (int32_t i = 0; i < mesh->faceCount; ++i) extra += mesh->faces[i].cornerCount - 3;
  if (extra == 0) return true;
  const int64_t total = mesh->faceCount + extra;
  const uint32_t runs = mesh->faceRuns | kFaceRunPositions;
  // The first triangle of a face is the face's first three corners, so when
  // the storage has room for the others behind the faces (the MQO reader
  // makes it), the faces become their first triangles where they stand and
  // only the others are written. Else every triangle goes to new storage,
  // written whole, so it is not cleared first and has only the arrays the
  // faces have.
  const bool inPlace = total <= mesh->faceCapacity;
  ReadModelMesh built = {};
  ReadModelMesh* out = mesh;
  if (!inPlace) {
    ReadModel scratch;  // the new faces are built beside the old ones
    InitReadModel(&scratch);
    scratch.memory = model->memory;
    const bool made =
        total <= INT32_MAX && SetupReadModelMeshFaceRuns(&scratch, &built, static_cast<int>(total), 3, runs) == 0;
    model->memory = scratch.memory;
    if (!made) {
      WriteLogFmt("Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
      return false;
    }
    out = &built;
  }
  auto start = [&](int64_t index, const ReadModelFace& from) {
    ReadModelFace* t = StartReadModelFace(out, static_cast<int32_t>(index));
    t->cornerCount = 3;
    t->triangleCount = 1;
    t->materialIndex = from.materialIndex;
    return t;
  };
  int64_t next = mesh->faceCount;
  for (int32_t i = 0; i < mesh->faceCount; ++i) {
    ReadModelFace& from = mesh->faces[i];
    const int n = from.cornerCount;
    // Zig-zag across the polygon: (a, b, d), (d, b, b + 1), then on from d
    // and b + 1, d being the corner before a.
    int remaining = n - 3;
    int a = 0, b = 2;
    while (remaining > 0) {
      int d = a == 0 ? n - 1 : a - 1;
      const int tri1[3] = {a, b, d};
      ReadModelFace* t = start(next++, from);
      for (int c = 0; c < 3; ++c) CopyCorner(t, c, from, tri1[c], runs);
      if (--remaining == 0) break;
      const int tri2[3] = {d, b, b + 1};
      t = start(next++, from);
      for (int c = 0; c < 3; ++c) CopyCorner(t, c, from, tri2[c], runs);
      --remaining;
      a = d;
      b = b + 1;
    }
    if (inPlace) {
      from.cornerCount = 3;
      from.triangleCount = 1;
    } else {
      ReadModelFace* to = start(i, from);
      for (int c = 0; c < 3; ++c) CopyCorner(to, c, from, c, runs);
      to->faceNormal = from.faceNormal;
    }
  }
  mesh->faceCount = static_cast<int32_t>(total);
  if (inPlace) return true;
  MV1FreeLoaderMemory(&model->memory, mesh->faces);
  mesh->faces = built.faces;
  mesh->cornerIndexArea = built.cornerIndexArea;
  mesh->cornersPerFace = 3;
  mesh->faceRuns = built.faceRuns;
  mesh->faceCapacity = built.faceCapacity;
  return true;
}

bool OptimizeReadModelVertices(ReadModelMesh* mesh) {
  const int32_t n = mesh->positionCount;
  if (n <= 1) return true;
  WorkMemory work;
  // Influence lists: per position, its (skin weight, weight) pairs in skin
  // weight order, gathered into one run per position.
  uint32_t* influenceCount = work.Take<uint32_t>(static_cast<uint64_t>(n) + 1);
  int32_t* remap = work.Take<int32_t>(static_cast<uint64_t>(n));
  if (!influenceCount || !remap) {
    WriteLogFmt("Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return false;
  }
  uint64_t pairs = 0;
  for (int32_t j = 0; j < mesh->skinWeightCount; ++j) {
    const ReadModelSkinWeight* w = mesh->skinWeights[j];
    for (int32_t e = 0; e < w->entryCount; ++e) {
      int32_t p = w->entries[e].position;
      if (p >= 0 && p < n) {
        influenceCount[p]++;
        ++pairs;
      }
    }
  }
  uint64_t* influenceStart = work.Take<uint64_t>(static_cast<uint64_t>(n) + 1);
  ReadModelSkinWeightEntry* influences = work.Take<ReadModelSkinWeightEntry>(pairs + 1);
  uint32_t* filled = work.Take<uint32_t>(static_cast<uint64_t>(n));
  if (!influenceStart || !influences || !filled) {
    WriteLogFmt("Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return false;
  }
  for (int32_t p = 0; p < n; ++p) influenceStart[p + 1] = influenceStart[p] + influenceCount[p];
  for (int32_t j = 0; j < mesh->skinWeightCount; ++j) {
    const ReadModelSkinWeight* w = mesh->skinWeights[j];
    for (int32_t e = 0; e < w->entryCount; ++e) {
      int32_t p = w->entries[e].position;
      if (p >= 0 && p < n) influences[influenceStart[p] + filled[p]++] = {j, w->entries[e].weight};
    }
  }
  auto sameInfluences = [&](int32_t a, int32_t b) {
    if (influenceCount[a] != influenceCount[b]) return false;
    for (uint64_t i = influenceStart[a]; i < influenceStart[a + 1]; ++i) {
      bool found = false;
      for (uint64_t k = influenceStart[b]; k < influenceStart[b + 1] && !found; ++k)
        found = influences[k].position == influences[i].position && influences[k].weight == influences[i].weight;
      if (!found) return false;
    }
    return true;
  };
  for (int32_t i = 0; i < n; ++i) remap[i] = i;
  bool merged = false;
  const Vector3* p = mesh->positions;
  for (int32_t a = 0; a < n; ++a) {
    if (remap[a] != a) continue;
    for (int32_t b = a + 1; b < n; ++b) {
      if (remap[b] != b) continue;
      if (std::fabs(p[b].x - p[a].x) <= 1e-5f && std::fabs(p[b].y - p[a].y) <= 1e-5f &&
          std::fabs(p[b].z - p[a].z) <= 1e-5f && sameInfluences(a, b)) {
        remap[b] = a;
        merged = true;
      }
    }
  }
  if (!merged) return true;
  // Compact in order: kept positions take the next numbers.
  uint8_t* mergedAway = work.Take<uint8_t>(static_cast<uint64_t>(n));
  if (!mergedAway) {
    WriteLogFmt("Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return false;
  }
  for (int32_t i = 0; i < n; ++i) mergedAway[i] = remap[i] != i;
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (remap[i] == i) {
      mesh->positions[kept] = mesh->positions[i];
      if (mesh->edgeWeights) mesh->edgeWeights[kept] = mesh->edgeWeights[i];
      remap[i] = kept++;
    } else {
      remap[i] = -1 - remap[i];  // merged into an earlier position, resolved below
    }
  }
  for (int32_t i = 0; i < n; ++i)
    if (remap[i] < 0) remap[i] = remap[-1 - remap[i]];
  for (int32_t f = 0; f < mesh->faceCount; ++f) {
    ReadModelFace& face = mesh->faces[f];
    for (int c = 0; c < face.cornerCount; ++c) face.positionIndices[c] = remap[face.positionIndices[c]];
  }
  // Entries of merged-away positions weigh nothing: the kept position's own
  // entry carries the weight.
  for (int32_t j = 0; j < mesh->skinWeightCount; ++j) {
    ReadModelSkinWeight* w = mesh->skinWeights[j];
    for (int32_t e = 0; e < w->entryCount; ++e) {
      int32_t q = w->entries[e].position;
      if (q < 0 || q >= n) continue;
      if (mergedAway[q]) w->entries[e].weight = 0.0f;
      w->entries[e].position = remap[q];
    }
  }
  mesh->positionCount = kept;
  return true;
}

namespace {

// One fan member: a face and its corner at the fan's position.
struct FanMember {
  int32_t face;
  int32_t corner;
};

// A growing array of MemAlloc; a fan has no fixed upper size.
class FanArray {
 public:
  ~FanArray() { MemFree(data_); }
  bool Push(FanMember m) {
    if (count_ == capacity_) {
      uint32_t grown = capacity_ ? capacity_ * 2 : 64;
      void* data = MemRealloc(data_, grown * sizeof(FanMember), __FILE__, __LINE__);
      if (!data) return false;
      data_ = static_cast<FanMember*>(data);
      capacity_ = grown;
    }
    data_[count_++] = m;
    return true;
  }
  void Clear() { count_ = 0; }
  uint32_t Count() const { return count_; }
  const FanMember& operator[](uint32_t i) const { return data_[i]; }

 private:
  FanMember* data_ = nullptr;
  uint32_t count_ = 0, capacity_ = 0;
};

constexpr uint8_t kSlotFinished = 1;
constexpr uint8_t kSlotTaken = 2;

void LogNormalMemoryFailure(const char* suffix) {
  WriteLogFmt("Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました%s\n", suffix);
}
void LogFaceMemoryFailure() {
  WriteLogFmt("Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました\n");
}

// (x, y) scaled to length 1; the zero vector stays.
void Normalize2(float& x, float& y) {
  float l = std::sqrt(x * x + y * y);
  if (l > 0.0f) {
    x /= l;
    y /= l;
  }
}

// Both corner sets hold the same positions: the same triangle.
bool SameTriangle(const int32_t a[3], const int32_t b[3]) {
  bool same = true;
  for (int i = 0; i < 3 && same; ++i) same = a[i] == b[0] || a[i] == b[1] || a[i] == b[2];
  for (int i = 0; i < 3 && same; ++i) same = b[i] == a[0] || b[i] == a[1] || b[i] == a[2];
  return same;
}

// b is a wound the other way round.
bool ReversedTriangle(const int32_t a[3], const int32_t b[3]) {
  return (a[0] == b[0] && a[1] == b[2] && a[2] == b[1]) || (a[0] == b[1] && a[1] == b[0] && a[2] == b[2]) ||
         (a[0] == b[2] && a[1] == b[1] && a[2] == b[0]);
}

// Smooth normals per corner: around each position the faces are walked
// across shared edges, both ways, while the turn between neighbours stays
// under the smoothing angle; every corner of one walk (a fan) shares the
// normalised sum of its faces' normals.
class NormalBuilder {
 public:
  NormalBuilder(ReadModel* model, ReadModelMesh* mesh)
      : model_(model),
        mesh_(mesh),
        faces_(mesh->faces),
        pos_(mesh->positions),
        faceCount_(mesh->faceCount),
        slots_(uint64_t{static_cast<uint32_t>(mesh->faceCount)} * 3),
        threshold_(Threshold(mesh->frame)) {}

  bool Run() {
    ComputeFaceNormals();
    if (!TakeWork()) return false;
    LinkIncidence();
    for (int32_t f = 0; f < faceCount_; ++f)
      for (int c = 0; c < 3; ++c) faces_[f].normalIndices[c] = f * 3 + c;
    // The flags are the work memory's: the mesh shows them only while the
    // fans are built, and never after the pass, failed or not.
    mesh_->normalWorkFlags = flags_;
    const bool built = BuildFans() && Compact();
    mesh_->normalWorkFlags = nullptr;
    return built;
  }

 private:
  // A walk's next face around a position, with its corner there; face -1
  // when there is none. `inconsistent`: wound against the current face.
  struct Pick {
    int32_t face = -1;
    int corner = 0;
    bool inconsistent = false;
  };

  int32_t P(int32_t f, int c) const { return faces_[f].positionIndices[((c % 3) + 3) % 3]; }
  static uint64_t SlotOf(int32_t f, int c) { return static_cast<uint64_t>(f) * 3 + static_cast<uint32_t>(c); }

  void ComputeFaceNormals() {
    for (int32_t f = 0; f < faceCount_; ++f) {
      ReadModelFace& face = faces_[f];
      Vector3 p0 = pos_[face.positionIndices[0]], p1 = pos_[face.positionIndices[1]],
              p2 = pos_[face.positionIndices[2]];
      Vector3 n = model_->reverseWinding ? MakeCrossVector(Sub(p2, p0), Sub(p1, p0))
                                         : MakeCrossVector(Sub(p1, p0), Sub(p2, p0));
      face.faceNormal = Unit(n);
    }
  }

  bool TakeWork() {
    // Every slot gets its fan's normal, and every position and slot its link,
    // before they are read; only the flags start cleared.
    sums_ = work_.TakeUncleared<Vector3>(slots_);
    flags_ = work_.Take<uint8_t>(slots_);
    if ((!sums_ || !flags_) && slots_) {
      LogNormalMemoryFailure("");
      return false;
    }
    const uint32_t positions = static_cast<uint32_t>(mesh_->positionCount);
    head_ = work_.TakeUncleared<int64_t>(uint64_t{positions} + 1);
    nextLink_ = work_.TakeUncleared<int64_t>(slots_ + 1);
    if (!head_ || !nextLink_) {
      LogFaceMemoryFailure();
      return false;
    }
    for (uint32_t i = 0; i < positions; ++i) head_[i] = -1;
    return true;
  }

  // Incidence lists: per position its (face, corner) entries, newest first,
  // as chains through one next-link per slot.
  void LinkIncidence() {
    for (uint64_t s = 0; s < slots_; ++s) {
      uint32_t p = static_cast<uint32_t>(faces_[s / 3].positionIndices[s % 3]);
      nextLink_[s] = head_[p];
      head_[p] = static_cast<int64_t>(s);
    }
  }

  // One step of a walk around v from the face `current` (corner cc at v)
  // across the edge to w: the best-placed candidate face at v.
  Pick NextAround(int32_t first, int32_t current, int cc, int32_t previous, bool forward) const {
    const int32_t v = P(current, cc);
    const int32_t w = forward ? P(current, cc + 1) : P(current, cc - 1);
    const int32_t t = forward ? P(current, cc - 1) : P(current, cc + 1);
    const Vector3 pv = pos_[v];
    const Vector3 A = Sub(pos_[w], pv);
    const Vector3 N = Unit(MakeCrossVector(A, Sub(pos_[t], pv)));
    const Vector3 U = Unit(MakeCrossVector(N, A));
    const Vector3 dt = Sub(pos_[t], pv);
    float r0x = Dot(dt, U), r0y = Dot(dt, N);
    Normalize2(r0x, r0y);
    Pick best;
    bool bestNear = false;
    float bestValue = 0.0f;
    const int32_t cur[3] = {P(current, 0), P(current, 1), P(current, 2)};
    for (int64_t s = head_[v]; s >= 0; s = nextLink_[s]) {
      const int32_t g = static_cast<int32_t>(s / 3);
      const int k = static_cast<int>(s % 3);
      if (g == current || g == previous) continue;
      if (g != first) {
        const uint64_t gs = SlotOf(g, 0);
        if ((flags_[gs] | flags_[gs + 1] | flags_[gs + 2]) & kSlotTaken) continue;
      }
      bool consistent;
      // Same winding as the current face: w then v going round the face
      // (forward), v then w (backward).
      if (forward ? P(g, k - 1) == w : P(g, k + 1) == w)
        consistent = true;
      else if (forward ? P(g, k + 1) == w : P(g, k - 1) == w)
        consistent = false;
      else
        continue;
      const int32_t gp[3] = {P(g, 0), P(g, 1), P(g, 2)};
      // The same triangle as the current face is no neighbour.
      if (SameTriangle(gp, cur)) continue;
      const int wCorner = consistent == forward ? k - 1 : k + 1;
      const int third = 3 - ((k % 3) + ((wCorner + 3) % 3));
      const Vector3 dk = Sub(pos_[gp[third]], pv);
      float rkx = Dot(dk, U), rky = Dot(dk, N);
      Normalize2(rkx, rky);
      float z = r0x * rky - r0y * rkx;
      if (!forward) z = -z;
      const float d = r0x * rkx + r0y * rky;
      const bool near = z >= 0.0f;
      const float value = near ? d : -d;
      if (best.face >= 0) {
        // The reverse of an inconsistent best, wound the right way, wins.
        const int32_t bp[3] = {P(best.face, 0), P(best.face, 1), P(best.face, 2)};
        if (best.inconsistent && consistent && ReversedTriangle(bp, gp)) {
          best = {g, k, false};
          bestNear = near;
          bestValue = value;
          continue;
        }
        if (bestNear && !near) continue;
        if (bestNear == near && value <= bestValue) continue;
      }
      best = {g, k, !consistent};
      bestNear = near;
      bestValue = value;
    }
    return best;
  }

  // Walks one way around the position of (f, c), adding faces to the fan
  // and their normals to sum; true when it came back to f going forward.
  bool Walk(int32_t f, int c, bool forward, Vector3& sum, bool& failed) {
    int32_t current = f, previous = -1;
    int cc = c;
    for (;;) {
      Pick best = NextAround(f, current, cc, previous, forward);
      if (best.face < 0 || best.inconsistent ||
          Dot(faces_[best.face].faceNormal, faces_[current].faceNormal) < threshold_)
        return false;
      if (best.face == f) return forward;
      if (!fan_.Push({best.face, best.corner})) {
        failed = true;
        return false;
      }
      const Vector3 n = faces_[best.face].faceNormal;
      sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
      flags_[SlotOf(best.face, best.corner)] |= kSlotTaken;
      previous = current;
      current = best.face;
      cc = best.corner;
    }
  }

  // The cosine of the frame's smoothing angle.
  static float Threshold(const ReadModelFrame* frame) {
    float angle = frame ? frame->smoothingAngle : kReadModelDefaultSmoothingAngle;
    if (angle == 0.0f) angle = 1.5620697f;
    return std::cos(angle);
  }

  // The fan of corner (f, c): its corners all point at the first one's slot,
  // which holds their normal.
  bool BuildFan(int32_t f, int c) {
    fan_.Clear();
    if (!fan_.Push({f, c})) {
      LogFaceMemoryFailure();
      return false;
    }
    Vector3 sum = faces_[f].faceNormal;
    flags_[SlotOf(f, c)] |= kSlotTaken;
    bool closed = false, failed = false;
    for (int pass = 0; pass < 2 && !closed && !failed; ++pass) closed = Walk(f, c, pass == 0, sum, failed);
    if (failed) {
      LogFaceMemoryFailure();
      return false;
    }
    const Vector3 normal = Unit(sum);
    const int32_t firstSlot = static_cast<int32_t>(SlotOf(f, c));
    for (uint32_t i = 0; i < fan_.Count(); ++i) {
      const uint64_t s = SlotOf(fan_[i].face, fan_[i].corner);
      sums_[s] = normal;
      flags_[s] = kSlotFinished;
      faces_[fan_[i].face].normalIndices[fan_[i].corner] = firstSlot;
    }
    return true;
  }

  bool BuildFans() {
    for (int32_t f = 0; f < faceCount_; ++f)
      for (int c = 0; c < 3; ++c)
        if (!(flags_[SlotOf(f, c)] & kSlotFinished) && !BuildFan(f, c)) return false;
    return true;
  }

  // Compaction: referenced slots in the order of first reference.
  bool Compact() {
    int32_t* newIndex = work_.TakeUncleared<int32_t>(slots_ + 1);
    if (!newIndex) {
      LogNormalMemoryFailure(" _ 2");
      return false;
    }
    for (uint64_t s = 0; s < slots_; ++s) newIndex[s] = -1;
    int32_t count = 0;
    for (int32_t f = 0; f < faceCount_; ++f)
      for (int c = 0; c < 3; ++c) {
        int32_t s = faces_[f].normalIndices[c];
        if (newIndex[s] < 0) newIndex[s] = count++;
      }
    auto* normals =
        static_cast<Vector3*>(AllocReadModelMemory(model_, uint64_t{static_cast<uint32_t>(count)} * 12 + 1));
    if (!normals) {
      LogNormalMemoryFailure(" _ 2");
      return false;
    }
    for (uint64_t s = 0; s < slots_; ++s)
      if (newIndex[s] >= 0) normals[newIndex[s]] = sums_[s];
    for (int32_t f = 0; f < faceCount_; ++f)
      for (int c = 0; c < 3; ++c) faces_[f].normalIndices[c] = newIndex[faces_[f].normalIndices[c]];
    mesh_->normals = normals;
    mesh_->normalCount = count;
    return true;
  }

  ReadModel* model_;
  ReadModelMesh* mesh_;
  ReadModelFace* faces_;
  const Vector3* pos_;
  int32_t faceCount_;
  uint64_t slots_;
  float threshold_;
  WorkMemory work_;
  Vector3* sums_ = nullptr;
  uint8_t* flags_ = nullptr;
  int64_t* head_ = nullptr;
  int64_t* nextLink_ = nullptr;
  FanArray fan_;
};

}  // namespace

bool GenerateReadModelNormals(ReadModel* model, ReadModelMesh* mesh) { return NormalBuilder(model, mesh).Run(); }

bool OptimizeSkinningMesh(ModelBaseRecord* base) {
  const int32_t n = base->skinBoneCount;
  if (n <= 0) return true;
  const int32_t users = base->boneUserCount;
  WorkMemory work;
  auto* kept = work.Take<ModelSkinBoneEntry>(static_cast<uint64_t>(n));
  auto* target = work.Take<int32_t>(static_cast<uint64_t>(n));  // kept number of each entry
  auto* keptAt = work.Take<int32_t>(static_cast<uint64_t>(n));  // position of each kept number
  auto* userTarget = work.Take<int32_t>(static_cast<uint64_t>(users) + 1);
  auto* oldUsers = work.Take<ModelBoneUser>(static_cast<uint64_t>(users) + 1);
  if (!kept || !target || !keptAt || !userTarget || !oldUsers) {
    WriteLogFmt(
        "Model Optimize Error : スキニングメッシュ情報最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return false;
  }
  for (int32_t u = 0; u < users; ++u) userTarget[u] = -1;
  std::memcpy(oldUsers, base->boneUsers, sizeof(ModelBoneUser) * static_cast<uint32_t>(users));
  int32_t keptCount = 0;
  bool changed = false;
  for (int32_t i = 0; i < n; ++i) {
    const ModelSkinBoneEntry& e = base->skinBones[i];
    int32_t into = -1;
    for (int32_t k = 0; k < keptCount && into < 0; ++k)
      if (kept[k].boneFrame == e.boneFrame && std::memcmp(&kept[k].offset, &e.offset, sizeof e.offset) == 0) into = k;
    if (into < 0) {
      into = keptCount++;
      kept[into] = e;
      kept[into].userCount = 0;
    } else {
      changed = true;
    }
    target[i] = into;
    kept[into].userCount += e.userCount;
    for (int32_t u = 0; u < e.userCount; ++u) userTarget[(e.users - base->boneUsers) + u] = into;
  }
  // Sorted by bone frame by exchange; the positions follow every exchange.
  for (int32_t k = 0; k < keptCount; ++k) keptAt[k] = k;
  auto* order = work.Take<int32_t>(static_cast<uint64_t>(keptCount));  // kept number at each position
  if (!order) {
    WriteLogFmt(
        "Model Optimize Error : スキニングメッシュ情報最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return false;
  }
  for (int32_t k = 0; k < keptCount; ++k) order[k] = k;
  for (int32_t i = 0; i < keptCount; ++i)
    for (int32_t j = i + 1; j < keptCount; ++j) {
      if (kept[order[j]].boneFrame < kept[order[i]].boneFrame) {
        int32_t t = order[i];
        order[i] = order[j];
        order[j] = t;
        keptAt[order[i]] = i;
        keptAt[order[j]] = j;
        changed = true;
      }
    }
  if (changed) {
    // Entries in their new places, each with the run of users it will hold.
    int32_t userFill = 0;
    for (int32_t i = 0; i < keptCount; ++i) {
      ModelSkinBoneEntry& e = base->skinBones[i];
      e = kept[order[i]];
      e.users = base->boneUsers + userFill;
      userFill += e.userCount;
      e.userCount = 0;
    }
    for (int32_t u = 0; u < users; ++u) {
      if (userTarget[u] < 0) continue;
      ModelSkinBoneEntry& e = base->skinBones[keptAt[userTarget[u]]];
      e.users[e.userCount++] = oldUsers[u];
      base->frames[oldUsers[u].frameIndex].usedBones[oldUsers[u].word] = &e;
    }
    base->skinBoneCount = keptCount;
  }
  for (int32_t i = 0; i < base->frameCount; ++i) {
    base->frames[i].boneEntryCount = 0;
    base->frames[i].boneEntries = nullptr;
  }
  for (int32_t i = 0; i < base->skinBoneCount; ++i) {
    ModelBaseFrame& f = base->frames[base->skinBones[i].boneFrame];
    if (f.boneEntryCount == 0) f.boneEntries = &base->skinBones[i];
    f.boneEntryCount++;
  }
  return true;
}

bool IsRotationPartNear(const Matrix4x4* a, const Matrix4x4* b, float tolerance) {
  static const int kElements[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  for (int i : kElements)
    if (!(a->m[i] - tolerance < b->m[i] && b->m[i] < a->m[i] + tolerance)) return false;
  return true;
}

}  // namespace zt
