/*
 * Rebuilds the geometry of a base model's frames in place: new normals from a smoothing angle,
 * tangents from texture coordinates, and the merging of equal positions and vertices. A driver
 * releases the base's buffers, runs one pass over the frames that have meshes and sets the buffers
 * up again if there were any. Recalculation first plans groups, vertices and lists in work memory,
 * then commits normals, meshes and shapes in that order, because each later stage reads what the
 * earlier one wrote. Merging goes from positions to mesh vertices to list vertices for the same
 * reason. Wherever a vertex count changes, the base's counters are moved by the difference, taken
 * before the old count is overwritten.
 */
#include "engine/model/mesh_passes.h"

#include <cstring>

#include "engine/base/log.h"
#include "engine/base/memory.h"
#include "engine/base/numbers.h"
#include "engine/math/vector_math.h"
#include "engine/model/mesh_setup.h"
#include "engine/model/model_buffers.h"
#include "engine/model/model_core.h"
#include "engine/model/model_system.h"
#include "engine/model/work_memory.h"

namespace zt {

namespace {

// Returns -1 so that a failing step can log and leave in a single return statement.
int LogFailure(const char* message) {
  WriteLog(message);
  return -1;
}

// Records have a stride set per mesh, so indexing goes by bytes. The product is formed in 64 bits:
// index 100,000,000 with a stride of 64 is 6,400,000,000, which would wrap in 32 bits.
unsigned char* VertexAt(const ModelBaseMesh* mesh, uint32_t index) {
  return static_cast<unsigned char*>(mesh->vertices) + uint64_t{index} * static_cast<uint32_t>(mesh->vertexStride);
}

const ModelMeshVertex* FaceVertexAt(const ModelBaseMesh* mesh, uint32_t index) {
  return reinterpret_cast<const ModelMeshVertex*>(VertexAt(mesh, index));
}

unsigned char* PositionRecord(const ModelBaseFrame* frame, uint32_t index) {
  return static_cast<unsigned char*>(frame->positions) + uint64_t{index} * static_cast<uint32_t>(frame->positionStride);
}

// The coordinates are the first bytes of a position record; the bone and weight pairs follow them.
// Copying them out puts no alignment demand on the record.
Vector3 PositionAt(const ModelBaseFrame* frame, uint32_t index) {
  Vector3 p;
  std::memcpy(&p, PositionRecord(frame, index), sizeof p);
  return p;
}

Vector3 Subtract(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Normalized(const Vector3& v) {
  Vector3 out;
  NormalizeVector(&out, &v);
  return out;
}
Vector3 CrossProduct(const Vector3& a, const Vector3& b) {
  Vector3 out;
  CrossVectors(&out, &a, &b);
  return out;
}
float DotProduct(const Vector3& a, const Vector3& b) { return DotVectors(&a, &b); }

// The corner order decides the side the normal points to: swapping two corners turns it round.
// Normalising drops the area, so a large and a small face later weigh the same in a group's sum.
Vector3 FaceNormal(const ModelBaseFrame* frame, const ModelBaseMesh* mesh, const ModelMeshFace& face) {
  Vector3 p[3];
  for (int c = 0; c < 3; ++c) p[c] = PositionAt(frame, FaceVertexAt(mesh, face.vertices[c])->positionIndex);
  return Normalized(CrossProduct(Subtract(p[1], p[0]), Subtract(p[2], p[0])));
}

// The base's counters of a list's working vertices, and of the instances'
// copies when the list belongs to a shape mesh, follow a change of its
// vertex count.
void AddListVertices(ModelBaseRecord* base, const ModelTriangleList* list, int delta) {
  bool shape = list->mesh->shapeMesh != 0;
  switch (list->skinningType) {
    case kSkinRigid:
      base->fill.rigidVertices += delta;
      if (shape) base->shapeWork.rigidVertices += delta;
      break;
    case kSkin4Bones:
      base->fill.skin4Vertices += delta;
      if (shape) base->shapeWork.skin4Vertices += delta;
      break;
    case kSkin8Bones:
      base->fill.skin8Vertices += delta;
      if (shape) base->shapeWork.skin8Vertices += delta;
      break;
    default:
      // Vertices of this kind differ in size from list to list, so they are counted in bytes: a
      // delta of -3 with a stride of 80 takes 240 off.
      base->fill.freeWeightBytes += delta * list->vertexStride;
      if (shape) base->shapeWork.freeWeightBytes += delta * list->vertexStride;
      break;
  }
  base->totalListVertices += delta;
  list->mesh->frame->listVertexCount += delta;
}

// Mesh vertices are counted in bytes but the shape work in vertices, so the same delta enters the
// two counters in different units. A negative delta shrinks both.
void AddMeshVertices(ModelBaseRecord* base, const ModelBaseMesh* mesh, int delta) {
  base->fill.meshVertexBytes += delta * mesh->vertexStride;
  if (mesh->shapeMesh) base->shapeWork.shapeVertices += delta;
}

// Frees the per-list copies that drawing makes from the list's vertices.
void DropListCopies(ModelTriangleList* list) {
  MemFree(list->softwareCopy);
  MemFree(list->outlineCopy);
  // Cleared so that a later call cannot hand the same blocks to MemFree again.
  list->softwareCopy = list->outlineCopy = nullptr;
}

// Replaces an owned-or-block array by a new owned one.
template <class T>
void ReplaceArray(T*& pointer, int32_t& owned, T* fresh) {
  // An array that is not owned lies inside a larger block and must not be freed by itself; it is
  // merely left behind. The fresh array is owned, so the next replacement frees it.
  if (owned) MemFree(pointer);
  pointer = fresh;
  owned = 1;
}

// ---------------------------------------------------------------- record numbering

uint64_t HashBytes(const unsigned char* p, uint32_t n) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = n * kMul;
  // Takes eight bytes at a time, then at most one group of four, then single bytes: 15 bytes go as
  // 8, 4, 1, 1, 1. The words are copied out because records need not be aligned for them.
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ (w * 0xFF51AFD7ED558CCDull)) * kMul;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    h = (h ^ (w * 0xFF51AFD7ED558CCDull)) * kMul;
    p += 4;
    n -= 4;
  }
  while (n--) h = (h ^ *p++) * kMul;
  // Folds the upper half into the lower, since the caller keeps just the low bits as a slot
  // number.
  return h ^ (h >> 32);
}

}  // namespace

// Numbers distinct records in order of first appearance with an open-addressing hash table: A, B,
// A, C gives remap 0, 1, 0, 2 and returns 3. A record's number therefore never exceeds its own
// index, which lets callers compact their arrays in place. Two records are equal when their first
// bytes bytes match, so 0.0 and -0.0 count as different. Returns -1 without memory and 0 for no
// records.
int64_t MV1NumberUniqueRecords(const void* records, uint32_t count, uint32_t bytes, uint32_t stride, uint32_t* remap) {
  // A power of two, so that a mask can replace the modulo, and at least twice the count: 10
  // records get 32 slots. The table is thus never more than half full and each probe is certain to
  // reach a free slot.
  uint64_t slots = 16;
  while (slots < uint64_t{count} * 2) slots <<= 1;
  WorkMemory work;
  // A slot holds 1 + the record that owns it; 0 is free.
  uint32_t* table = work.Take<uint32_t>(slots);
  // Nothing below clears the table, so the meaning of 0 as free rests on Take handing out zeroed
  // memory.
  if (!table) return -1;
  auto* base = static_cast<const unsigned char*>(records);
  const uint64_t mask = slots - 1;
  uint32_t unique = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* r = base + uint64_t{i} * stride;
    uint64_t at = HashBytes(r, bytes) & mask;
    for (;;) {
      uint32_t owner = table[at];
      if (owner == 0) {
        table[at] = i + 1;
        remap[i] = unique++;
        break;
      }
      // Different records can share a slot, so the bytes decide and not the hash. The owner was
      // numbered earlier, so its remap entry is already valid.
      if (std::memcmp(base + uint64_t{owner - 1} * stride, r, bytes) == 0) {
        remap[i] = remap[owner - 1];
        break;
      }
      // Taken by another record: try the next slot, wrapping round at the end of the table.
      at = (at + 1) & mask;
    }
  }
  return unique;
}

// ---------------------------------------------------------------- tangents

int MV1CalcTangents(ModelBaseMesh* mesh) {
  // Tangents and binormals live in the frame's normal records, not in the vertices. Faces add
  // their directions to the normals of their corners, and the sums are normalised at the end, so
  // vertices sharing a normal share its tangent as well.
  ModelBaseFrame* frame = mesh->frame;
  if (mesh->vertexCount <= 0 || frame->normalCount <= 0) return 0;
  WorkMemory work;
  uint8_t* used = work.Take<uint8_t>(static_cast<uint32_t>(frame->normalCount));
  if (!used) {
    return LogFailure("頂点の接線と従法線の作成作業に必要なメモリ領域の確保に失敗しました\n");
  }
  // Resets just the normals this mesh refers to; those of other meshes keep their tangents. A
  // normal that two meshes share ends with the values of the mesh processed last.
  for (int v = 0; v < mesh->vertexCount; ++v) {
    int n = FaceVertexAt(mesh, v)->normalIndex;
    used[n] = 1;
    frame->normals[n].tangent = {0, 0, 0};
    frame->normals[n].binormal = {0, 0, 0};
  }
  for (int f = 0; f < mesh->faceCount; ++f) {
    const ModelMeshFace& face = mesh->faces[f];
    const ModelMeshVertex* v[3];
    Vector3 p[3];
    // Stays zero for a mesh without texture coordinates. Each axis then takes the fallback below,
    // and the face adds (1, 1, 1) as tangent and nothing as binormal.
    float uv[3][2] = {};
    for (int c = 0; c < 3; ++c) {
      v[c] = FaceVertexAt(mesh, face.vertices[c]);
      p[c] = PositionAt(frame, v[c]->positionIndex);
      if (mesh->uvSetCount > 0) std::memcpy(uv[c], v[c]->uv[0], sizeof uv[c]);
    }
    const float* a[3] = {&p[0].x, &p[1].x, &p[2].x};
    float tangent[3], binormal[3];
    // For each axis the corners are taken as points (coordinate, u, v). The normal c of the plane
    // through them gives the slopes: -c.y / c.x is the coordinate's change per u, -c.z / c.x its
    // change per v. With the points (0, 0, 0), (2, 1, 0) and (0, 0, 1), c is (1, -2, 0), so the
    // tangent part is 2 and the binormal part 0.
    for (int k = 0; k < 3; ++k) {
      Vector3 e1 = {a[1][k] - a[0][k], uv[1][0] - uv[0][0], uv[1][1] - uv[0][1]};
      Vector3 e2 = {a[2][k] - a[0][k], uv[2][0] - uv[0][0], uv[2][1] - uv[0][1]};
      Vector3 c = CrossProduct(e1, e2);
      // An axis without a usable texture-space term (too small, or no x part
      // to divide by) gets the plain tangent 1 and no binormal.
      if (c.x * c.x + c.y * c.y + c.z * c.z >= 1e-7f && c.x != 0.0f) {
        tangent[k] = -c.y / c.x;
        binormal[k] = -c.z / c.x;
      } else {
        tangent[k] = 1.0f;
        binormal[k] = 0.0f;
      }
    }
    for (int c = 0; c < 3; ++c) {
      ModelNormal& n = frame->normals[v[c]->normalIndex];
      n.tangent = {n.tangent.x + tangent[0], n.tangent.y + tangent[1], n.tangent.z + tangent[2]};
      n.binormal = {n.binormal.x + binormal[0], n.binormal.y + binormal[1], n.binormal.z + binormal[2]};
    }
  }
  for (int i = 0; i < frame->normalCount; ++i) {
    if (!used[i]) continue;
    ModelNormal& n = frame->normals[i];
    Vector3 t = Normalized(n.tangent);
    // Makes the binormal perpendicular to the tangent: t x b is perpendicular to both, and
    // crossing that with t leaves the part of b that does not run along t, on b's side. The normal
    // itself is not consulted.
    n.binormal = Normalized(CrossProduct(Normalized(CrossProduct(t, n.binormal)), t));
    n.tangent = t;
  }
  return 0;
}

// ---------------------------------------------------------------- normal recalculation

namespace {

// The frame's faces numbered over all its meshes, with what the walks need.
struct FaceTable {
  // BuildFaceTable keeps three times this within an int32_t, so a corner number 3 x face + corner
  // always fits.
  int32_t count;
  int32_t* mesh;      // the face's mesh within the frame
  int32_t* local;     // the face's number within its mesh
  int32_t (*pos)[3];  // position index of each corner
  Vector3* normal;
  // Corners (3 x face + corner) at each position: entries[first[p] .. first[p + 1]).
  uint32_t* first;
  uint32_t* entries;
};

// Whether two faces span the same three positions, whatever their starting corner or winding.
// Three compare-and-swap steps sort each copy: 7, 2, 5 becomes 2, 7, 5 and then 2, 5, 7. Best uses
// it to recognise the two sides of a double-sided sheet.
bool SameThree(const int32_t (&a)[3], const int32_t (&b)[3]) {
  int x[3] = {a[0], a[1], a[2]}, y[3] = {b[0], b[1], b[2]};
  auto sort3 = [](int* v) {
    if (v[0] > v[1]) std::swap(v[0], v[1]);
    if (v[1] > v[2]) std::swap(v[1], v[2]);
    if (v[0] > v[1]) std::swap(v[0], v[1]);
  };
  sort3(x);
  sort3(y);
  return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
}

// One smoothing group grown around a position, corner by corner.
class GroupWalker {
 public:
  // Both arrays belong to the caller, must outlive the walker and have to start at -1, since group
  // 0 is a real group. The threshold is the cosine that the normals of neighbouring faces are held
  // against.
  GroupWalker(const ModelBaseFrame* frame, const FaceTable& faces, int32_t* faceStamp, int32_t* cornerGroup,
              float threshold)
      : frame_(frame), faces_(faces), faceStamp_(faceStamp), cornerGroup_(cornerGroup), threshold_(threshold) {}

  // Builds group g from corner c of face f; returns the normalised sum.
  Vector3 Grow(int32_t g, int32_t f, int c) {
    // The position at corner c is the pivot, and the walk crosses from face to face over the edges
    // that meet there. Only the corners at the pivot join the group, so a face can belong to other
    // groups at its other two corners.
    Vector3 sum = faces_.normal[f];
    cornerGroup_[3 * f + c] = g;
    faceStamp_[f] = g;
    int32_t a = faces_.pos[f][c];
    // Walks once over the edge to the next corner and once over the edge to the one before, both
    // times from the starting face. On a closed fan the first walk may go right round; the stamps
    // then leave nothing for the second to add twice.
    for (int direction = 1; direction <= 2; ++direction) {
      int32_t current = f, previous = -1;
      int corner = c;
      int32_t b = faces_.pos[f][(c + direction) % 3];
      for (;;) {
        Candidate next = Best(g, current, previous, corner, a, b);
        // Two faces of the same winding run their common edge in opposite directions: (a, b, t)
        // runs a to b, its neighbour (b, a, s) runs b to a. Equal directions mean the neighbour is
        // turned over, and its normal would work against the sum.
        if (next.face < 0 || next.runsAB == RunsAB(current, corner, b)) break;
        // Compared with the face just left, not with the starting face. With a 30 degree limit,
        // faces bending 20 degrees each stay in one group although the first and the last may
        // differ by far more.
        if (DotProduct(faces_.normal[next.face], faces_.normal[current]) < threshold_) break;
        cornerGroup_[3 * next.face + next.corner] = g;
        faceStamp_[next.face] = g;
        const Vector3& n = faces_.normal[next.face];
        sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
        previous = current;
        current = next.face;
        corner = next.corner;
        // The neighbour's remaining position makes the next edge to cross; the pivot stays the
        // same.
        b = next.third;
      }
    }
    return Normalized(sum);
  }

 private:
  // A face of -1 means that no neighbour was found, which ends the walk. x and y give the
  // direction in which the face leaves the edge: x along the current face, y along its normal.
  struct Candidate {
    int32_t face = -1;
    int corner = 0;  // at the pivot
    int32_t third = -1;
    bool runsAB = false;
    float x = 0, y = 0;
  };

  // Whether the face runs the edge from its corner at a to b.
  bool RunsAB(int32_t face, int corner, int32_t b) const { return faces_.pos[face][(corner + 1) % 3] == b; }

  // The corner that is neither the pivot nor b. The face must hold b next to the pivot, on either
  // side.
  int32_t ThirdOf(int32_t face, int corner, int32_t b) const {
    int32_t next = faces_.pos[face][(corner + 1) % 3];
    return next == b ? faces_.pos[face][(corner + 2) % 3] : next;
  }

  Vector3 P(int32_t index) const { return PositionAt(frame_, static_cast<uint32_t>(index)); }

  // The candidate across edge a-b from the current face that the walk turns
  // to first: from the current face towards its normal side.
  Candidate Best(int32_t g, int32_t current, int32_t previous, int corner, int32_t a, int32_t b) const {
    int32_t t = ThirdOf(current, corner, b);
    Vector3 pa = P(a);
    Vector3 edge = Normalized(Subtract(P(b), pa));
    // Takes away the part of a direction that runs along the edge. What is left lies in the plane
    // across the edge, where the turn from one face to another is a plain angle.
    auto reject = [&edge](Vector3 d) {
      float along = DotProduct(d, edge);
      return Normalized({d.x - along * edge.x, d.y - along * edge.y, d.z - along * edge.z});
    };
    Vector3 u = reject(Subtract(P(t), pa));
    const Vector3& n = faces_.normal[current];
    Candidate best;
    for (uint32_t e = faces_.first[a]; e < faces_.first[a + 1]; ++e) {
      int32_t face = static_cast<int32_t>(faces_.entries[e] / 3);
      int k = static_cast<int>(faces_.entries[e] % 3);
      // Stamped faces are already in this group; without the check a closed fan would be walked
      // for ever.
      if (face == current || face == previous || faceStamp_[face] == g) continue;
      Candidate cand;
      if (faces_.pos[face][(k + 1) % 3] == b) {
        cand.runsAB = true;
        cand.third = faces_.pos[face][(k + 2) % 3];
      } else if (faces_.pos[face][(k + 2) % 3] == b) {
        cand.runsAB = false;
        cand.third = faces_.pos[face][(k + 1) % 3];
      } else {
        continue;
      }
      // The same three positions as the current face: its own back side or a duplicate. Crossing
      // to it would fold the walk back onto the same triangle.
      if (cand.third == t) continue;
      cand.face = face;
      cand.corner = k;
      Vector3 d = reject(Subtract(P(cand.third), pa));
      // (x, y) are the cosine and sine of the turn from the current face towards its normal side,
      // and the smallest turn wins. A turn of 60 degrees gives (0.5, 0.87), 120 gives (-0.5,
      // 0.87), a flat continuation (-1, 0) and 240 gives (-0.5, -0.87). So y >= 0 comes before y <
      // 0, larger x comes first in the upper half, and smaller x first in the lower.
      cand.x = DotProduct(d, u);
      cand.y = DotProduct(d, n);
      if (best.face < 0) {
        best = cand;
      } else if (SameThree(faces_.pos[face], faces_.pos[best.face])) {
        bool currentRuns = RunsAB(current, corner, b);
        // The two sides of a sheet lie at the same angle, so the winding decides: the side that
        // runs the edge against the current face is preferred, as Grow stops at the other.
        if (cand.runsAB != currentRuns && best.runsAB == currentRuns) best = cand;
      } else if (cand.y >= 0 ? (best.y < 0 || cand.x > best.x) : (best.y < 0 && cand.x < best.x)) {
        best = cand;
      }
    }
    return best;
  }

  const ModelBaseFrame* frame_;
  const FaceTable& faces_;
  int32_t* faceStamp_;
  int32_t* cornerGroup_;
  // A cosine, so a larger value is stricter: 0.5 lets a turn of up to 60 degrees pass, 0.866 about
  // 30.
  float threshold_;
};

// What one mesh becomes: its new vertices and, per list, its vertex index
// list and index triples.
struct MeshRebuild {
  // Starts at zero and grows while the corners are gone through; the vertices array has room for
  // one record per corner.
  uint32_t vertexCount;
  unsigned char* vertices;  // vertexCount records
  uint32_t* cornerVertex;   // new vertex of each corner of the mesh's faces
  // Holds the number of corners in each list at first, as an upper bound for the arrays, and the
  // true vertex count once the list is numbered.
  uint32_t* listVertexCount;
  uint32_t** listVertices;
  uint16_t** listIndices;
};

const char* const kRecalcMemoryMessage = "法線再計算用のメモリの確保に失敗しました\n";
const char* const kRecalcWorkMessage = "法線再計算に使用する作業用メモリの確保に失敗しました\n";
const char* const kListIndexMessage =
    "トライアングルリストのメッシュ頂点インデックス格納用メモリの確保に失敗しました\n";

// The work of one recalculation, all in work memory until the commit, so
// that nothing of the frame changes when a step cannot get its memory. Each
// step returns 0, or -1 after its log line.
class NormalRecalc {
 public:
  NormalRecalc(ModelBaseFrame* frame, float threshold)
      : frame_(frame),
        base_(frame->base),
        threshold_(threshold),
        positions_(static_cast<uint32_t>(frame->positionCount)),
        shapes_(frame->shapeCount) {}

  // Returns 1 when done and -1 on failure. Normals are committed before the meshes because
  // MV1CalcTangents writes into them through the new normal indices, and shapes come last because
  // they are built from the new mesh vertices. Meshes without faces are passed over in both loops;
  // having no faces, they do not disturb the frame-wide face count.
  int Run() {
    if (BuildFaceTable() < 0 || FileShapeOffsets() < 0) return -1;
    GroupCorners();
    if (TakeRebuildTables() < 0) return -1;
    for (int m = 0; m < frame_->meshCount; ++m)
      if (frame_->meshes[m].faceCount > 0 && (RebuildVertices(m) < 0 || NumberListVertices(m) < 0)) return -1;
    if (CommitNormals() < 0) return -1;
    int result = 1;
    for (int m = 0; m < frame_->meshCount; ++m) {
      if (frame_->meshes[m].faceCount <= 0) continue;
      int committed = CommitMesh(m);
      // -2 ends the work at once, while -1 is remembered and the other meshes are still finished.
      if (committed == -2) return -1;
      if (committed < 0) result = -1;
    }
    if (CommitShapes() < 0) return -1;
    return result;
  }

 private:
  // Face normals and the corners at each position.
  int BuildFaceTable() {
    int64_t faceCount = 0;
    for (int m = 0; m < frame_->meshCount; ++m) faceCount += frame_->meshes[m].faceCount;
    // Corner numbers are stored as int32_t, so at most 715,827,882 faces are accepted. The sum is
    // kept in 64 bits so that the test itself cannot overflow.
    if (faceCount * 3 > INT32_MAX) return LogFailure(kRecalcMemoryMessage);
    faces_.count = static_cast<int32_t>(faceCount);
    faces_.mesh = work_.Take<int32_t>(faceCount);
    faces_.local = work_.Take<int32_t>(faceCount);
    faces_.pos = work_.Take<int32_t[3]>(faceCount);
    faces_.normal = work_.Take<Vector3>(faceCount);
    if (!faces_.mesh || !faces_.local || !faces_.pos || !faces_.normal) return LogFailure(kRecalcMemoryMessage);
    cornerGroup_ = work_.Take<int32_t>(faceCount * 3);
    faceStamp_ = work_.Take<int32_t>(faceCount);
    groupNormal_ = work_.Take<Vector3>(faceCount * 3);
    if (!cornerGroup_ || !faceStamp_ || !groupNormal_)
      return LogFailure("法線再計算用のメモリの確保に失敗しました_2\n");
    faces_.first = work_.Take<uint32_t>(uint64_t{positions_} + 1);
    faces_.entries = work_.Take<uint32_t>(faceCount * 3);
    if (!faces_.first || !faces_.entries) return LogFailure("法線再計算用のメモリの確保に失敗しました_3\n");
    // f counts on through the meshes while i starts again in each. RebuildVertices goes through
    // the faces in the same order to find their corner groups.
    for (int32_t f = 0, m = 0; m < frame_->meshCount; ++m) {
      const ModelBaseMesh* mesh = &frame_->meshes[m];
      for (int i = 0; i < mesh->faceCount; ++i, ++f) {
        faces_.mesh[f] = m;
        faces_.local[f] = i;
        for (int c = 0; c < 3; ++c) faces_.pos[f][c] = FaceVertexAt(mesh, mesh->faces[i].vertices[c])->positionIndex;
        faces_.normal[f] = FaceNormal(frame_, mesh, mesh->faces[i]);
        faceStamp_[f] = -1;
        for (int c = 0; c < 3; ++c) {
          cornerGroup_[3 * f + c] = -1;
          faces_.first[faces_.pos[f][c] + 1]++;
        }
      }
    }
    // Each count was stored one place up, so the running sum turns counts into start offsets: 2, 0
    // and 3 corners at three positions give first = 0, 2, 2, 5.
    for (uint32_t p = 0; p < positions_; ++p) faces_.first[p + 1] += faces_.first[p];
    uint32_t* fill = work_.Take<uint32_t>(positions_ ? positions_ : 1);
    if (!fill) return LogFailure("法線再計算用のメモリの確保に失敗しました_3\n");
    // The filling advances these offsets, so it works on a copy and first keeps the starts.
    // Corners end up in ascending face order at each position.
    std::memcpy(fill, faces_.first, uint64_t{positions_} * 4);
    for (int32_t f = 0; f < faces_.count; ++f)
      for (int c = 0; c < 3; ++c) faces_.entries[fill[faces_.pos[f][c]]++] = static_cast<uint32_t>(3 * f + c);
    return 0;
  }

  // One row per position with a column for each shape: with 3 shapes, position 5 and shape 2 share
  // slot 17.
  uint64_t FiledSlot(int32_t position, int s) const { return uint64_t{static_cast<uint32_t>(position)} * shapes_ + s; }

  // Shape offsets filed under their positions, per shape of the frame.
  int FileShapeOffsets() {
    if (shapes_ <= 0) return 0;
    filedOffset_ = work_.Take<Vector3>(uint64_t{positions_} * shapes_);
    filed_ = work_.Take<uint8_t>(uint64_t{positions_} * shapes_);
    if (!filedOffset_ || !filed_) return LogFailure(kRecalcMemoryMessage);
    for (int s = 0; s < shapes_; ++s) {
      const ModelShape& shape = frame_->shapes[s];
      for (int k = 0; k < shape.meshCount; ++k) {
        const ModelShapeMesh& sm = shape.meshes[k];
        for (int v = 0; v < sm.vertexCount; ++v) {
          // Filed by position because the mesh vertices are about to be renumbered, while the
          // positions stay as they are. This has to happen before the commit replaces the vertices
          // that lead to them.
          uint64_t slot = FiledSlot(FaceVertexAt(sm.mesh, sm.vertices[v].meshVertex)->positionIndex, s);
          // A separate mark, since an offset of zero is still an offset. When several shape
          // vertices share a position, the last one's offset stays.
          filed_[slot] = 1;
          filedOffset_[slot] = sm.vertices[v].positionOffset;
        }
      }
    }
    return 0;
  }

  // Smoothing groups, numbered in the order of their first corner.
  void GroupCorners() {
    GroupWalker walker(frame_, faces_, faceStamp_, cornerGroup_, threshold_);
    for (int32_t f = 0; f < faces_.count; ++f)
      for (int c = 0; c < 3; ++c)
        if (cornerGroup_[3 * f + c] < 0) {
          // A walk always claims its starting corner, so each corner ends up in a group and there
          // are at most three groups per face, the size groupNormal_ was taken with.
          groupNormal_[groups_] = walker.Grow(groups_, f, c);
          ++groups_;
        }
  }

  int TakeRebuildTables() {
    rebuild_ = work_.Take<MeshRebuild>(static_cast<uint32_t>(frame_->meshCount));
    chainHead_ = work_.Take<uint32_t>(positions_ ? positions_ : 1);
    headStamp_ = work_.Take<int32_t>(positions_ ? positions_ : 1);
    if (!rebuild_ || !chainHead_ || !headStamp_)
      return LogFailure("法線再計算に使用する作業用メモリの確保に失敗しました_3\n");
    // Mesh numbers start at 0, so -1 stands for no mesh. The stamp tells which mesh a position's
    // chain belongs to and spares clearing the heads for each mesh.
    for (uint32_t p = 0; p < positions_; ++p) headStamp_[p] = -1;
    return 0;
  }

  // The new vertices of mesh m: each corner's vertex with its group's normal,
  // equal records at one position made one.
  int RebuildVertices(int m) {
    ModelBaseMesh* mesh = &frame_->meshes[m];
    MeshRebuild& r = rebuild_[m];
    const uint32_t stride = static_cast<uint32_t>(mesh->vertexStride);
    // The worst case, in which no two corners share a vertex.
    const uint64_t corners = uint64_t{static_cast<uint32_t>(mesh->faceCount)} * 3;
    r.vertices = work_.Take<unsigned char>(corners * stride);
    uint32_t* chainNext = work_.Take<uint32_t>(corners);
    r.cornerVertex = work_.Take<uint32_t>(corners);
    if (!r.vertices || !chainNext) return LogFailure(kRecalcWorkMessage);
    if (!r.cornerVertex) return LogFailure("法線再計算に使用する作業用メモリの確保に失敗しました_2\n");
    for (int i = 0; i < mesh->faceCount; ++i, ++nextFace_) {
      const int32_t f = nextFace_;
      for (int c = 0; c < 3; ++c) {
        // The candidate is written just past the accepted vertices. If an equal one turns up,
        // vertexCount stays and the next corner overwrites it.
        unsigned char* fresh = r.vertices + uint64_t{r.vertexCount} * stride;
        std::memcpy(fresh, VertexAt(mesh, mesh->faces[i].vertices[c]), stride);
        // The group's number becomes the normal index, as CommitNormals stores group g's normal at
        // index g. A vertex on a sharp edge thus splits by group, while vertices that differed
        // just in their old normal can become one.
        reinterpret_cast<ModelMeshVertex*>(fresh)->normalIndex = cornerGroup_[3 * f + c];
        int32_t p = faces_.pos[f][c];
        uint32_t found = UINT32_MAX;
        if (headStamp_[p] == m) {
          for (uint32_t v = chainHead_[p]; v != UINT32_MAX; v = chainNext[v]) {
            // Comparing only within the chain of one position is enough, because records with
            // different position indices cannot be equal. A cube with sharp edges and otherwise
            // equal corner data goes from 36 corners to 24 vertices.
            if (std::memcmp(r.vertices + uint64_t{v} * stride, fresh, stride) == 0) {
              found = v;
              break;
            }
          }
        } else {
          headStamp_[p] = m;
          chainHead_[p] = UINT32_MAX;
        }
        if (found == UINT32_MAX) {
          found = r.vertexCount++;
          chainNext[found] = chainHead_[p];
          chainHead_[p] = found;
        }
        r.cornerVertex[3 * i + c] = found;
      }
    }
    return 0;
  }

  // Each list numbers the new vertices its faces use in order of first use.
  int NumberListVertices(int m) {
    ModelBaseMesh* mesh = &frame_->meshes[m];
    MeshRebuild& r = rebuild_[m];
    r.listVertexCount = work_.Take<uint32_t>(static_cast<uint32_t>(mesh->listCount));
    r.listVertices = work_.Take<uint32_t*>(static_cast<uint32_t>(mesh->listCount));
    r.listIndices = work_.Take<uint16_t*>(static_cast<uint32_t>(mesh->listCount));
    int32_t* localOf = work_.Take<int32_t>(r.vertexCount);
    int32_t* localStamp = work_.Take<int32_t>(r.vertexCount);
    if (!r.listVertexCount || !r.listVertices || !r.listIndices || !localOf || !localStamp)
      return LogFailure(kListIndexMessage);
    // The stamp holds the last list that numbered a vertex, so localOf need not be cleared between
    // lists. -1 is needed because list 0 exists.
    for (uint32_t v = 0; v < r.vertexCount; ++v) localStamp[v] = -1;
    for (int i = 0; i < mesh->faceCount; ++i)
      if (mesh->faces[i].listIndex < mesh->listCount) r.listVertexCount[mesh->faces[i].listIndex] += 3;
    for (int l = 0; l < mesh->listCount; ++l) {
      ModelTriangleList* list = &mesh->lists[l];
      // At most one vertex for each corner of the list's faces.
      r.listVertices[l] = work_.Take<uint32_t>(uint64_t{r.listVertexCount[l]} + 1);
      // One element more than needed, so that an empty list does not ask for zero elements.
      r.listIndices[l] = work_.Take<uint16_t>(uint64_t{list->indexCount} + 1);
      if (!r.listVertices[l] || !r.listIndices[l]) return LogFailure(kListIndexMessage);
      uint32_t count = 0, at = 0;
      for (int i = 0; i < mesh->faceCount; ++i) {
        if (mesh->faces[i].listIndex != l) continue;
        for (int c = 0; c < 3; ++c) {
          uint32_t v = r.cornerVertex[3 * i + c];
          // The first use within this list gives the vertex the next number. Corners using
          // vertices 9, 4, 7, 4, 7, 2 give listVertices 9, 4, 7, 2 and indices 0, 1, 2, 1, 2, 3.
          if (localStamp[v] != l) {
            localStamp[v] = l;
            localOf[v] = static_cast<int32_t>(count);
            r.listVertices[l][count++] = v;
          }
          // 16-bit indices reach 65,536 vertices; the frame stays as it was
          // when a list would need more.
          if (count > 65536) return LogFailure(kListIndexMessage);
          // The list's index array keeps its size, so indices beyond indexCount are not stored.
          if (at < list->indexCount) r.listIndices[l][at++] = static_cast<uint16_t>(localOf[v]);
        }
      }
      r.listVertexCount[l] = count;
    }
    return 0;
  }

  // The commit begins with the normals; their array is taken before
  // anything of the frame changes.
  int CommitNormals() {
    ModelNormal* freshNormals = nullptr;
    // An array that is large enough is used again and only its count shrinks.
    if (groups_ > frame_->normalCount) {
      freshNormals = static_cast<ModelNormal*>(
          MemCalloc(static_cast<uint32_t>(groups_) * sizeof(ModelNormal), __FILE__, __LINE__));
      if (!freshNormals) return LogFailure("法線再計算で法線を格納するメモリの確保に失敗しました\n");
    }
    int normalDelta = groups_ - frame_->normalCount;
    if (freshNormals) ReplaceArray(frame_->normals, frame_->normalsOwned, freshNormals);
    // Tangents and binormals start at zero; CommitMesh fills them through MV1CalcTangents.
    for (int32_t g = 0; g < groups_; ++g) frame_->normals[g] = {groupNormal_[g], {0, 0, 0}, {0, 0, 0}};
    frame_->normalCount = groups_;
    base_->fill.normalCount += normalDelta;
    return 0;
  }

  // Mesh m's vertices, faces and lists: 0, -1 when its tangents could not be
  // made (the rest goes on), -2 after a failed allocation (the end).
  int CommitMesh(int m) {
    ModelBaseMesh* mesh = &frame_->meshes[m];
    MeshRebuild& r = rebuild_[m];
    const uint32_t stride = static_cast<uint32_t>(mesh->vertexStride);
    int oldCount = mesh->vertexCount;
    // A new array is needed only for growth. The new vertices already lie complete in work memory,
    // so the old ones may be freed or overwritten.
    if (static_cast<int64_t>(r.vertexCount) > oldCount) {
      void* fresh = MemAlloc(static_cast<uint32_t>(uint64_t{r.vertexCount} * stride), __FILE__, __LINE__);
      if (!fresh) {
        LogFailure(kRecalcWorkMessage);
        return -2;
      }
      ReplaceArray(mesh->vertices, mesh->verticesOwned, fresh);
    }
    std::memcpy(mesh->vertices, r.vertices, uint64_t{r.vertexCount} * stride);
    mesh->vertexCount = static_cast<int32_t>(r.vertexCount);
    AddMeshVertices(base_, mesh, mesh->vertexCount - oldCount);
    for (int i = 0; i < mesh->faceCount; ++i)
      for (int c = 0; c < 3; ++c) mesh->faces[i].vertices[c] = r.cornerVertex[3 * i + c];
    // Has to wait until vertices and faces carry their new numbers, since it reaches the normals
    // through both.
    const int result = MV1CalcTangents(mesh) < 0 ? -1 : 0;
    for (int l = 0; l < mesh->listCount; ++l)
      if (CommitList(&mesh->lists[l], r.listVertexCount[l], r.listVertices[l], r.listIndices[l]) < 0) return -2;
    return result;
  }

  int CommitList(ModelTriangleList* list, uint32_t count, const uint32_t* vertices, const uint16_t* indices) {
    DropListCopies(list);
    if (static_cast<int64_t>(count) > list->vertexCount) {
      auto* fresh = static_cast<uint32_t*>(MemAlloc(count * 4, __FILE__, __LINE__));
      if (!fresh) return LogFailure(kListIndexMessage);
      // Both arrays are obtained before either is replaced, so a failure here leaves the list's
      // old pair together; the first block is given back.
      void* data = MemCalloc(count * static_cast<uint32_t>(MV1ListVertexBytes(list)), __FILE__, __LINE__);
      if (!data) {
        MemFree(fresh);
        return LogFailure("トライアングルリストの座標データ格納用メモリの確保に失敗しました\n");
      }
      ReplaceArray(list->vertexIndices, list->vertexIndicesOwned, fresh);
      ReplaceArray(list->vertexData, list->vertexDataOwned, data);
    }
    std::memcpy(list->vertexIndices, vertices, uint64_t{count} * 4);
    std::memcpy(list->indices, indices, uint64_t{list->indexCount} * 2);
    // Uses the old vertexCount, so it must come before the assignment below. The setup call after
    // that works on the list with its new count and vertex indices.
    AddListVertices(base_, list, static_cast<int>(count) - list->vertexCount);
    list->vertexCount = static_cast<int32_t>(count);
    MV1SetupTriangleListVertices(list);
    MV1FilterTriangleList(list);
    return 0;
  }

  // Shape vertices follow the new vertices: one per vertex whose position has
  // an offset filed for the shape.
  int CommitShapes() {
    for (int s = 0; s < shapes_; ++s) {
      ModelShape& shape = frame_->shapes[s];
      for (int k = 0; k < shape.meshCount; ++k) {
        ModelShapeMesh& sm = shape.meshes[k];
        const ModelBaseMesh* mesh = sm.mesh;
        // Counts first, so that the array is replaced at most once. A vertex split by the new
        // normals now stands for several, and each of them receives the offset.
        int32_t count = 0;
        for (int v = 0; v < mesh->vertexCount; ++v)
          if (filed_[FiledSlot(FaceVertexAt(mesh, v)->positionIndex, s)]) ++count;
        if (count > sm.vertexCount) {
          auto* fresh = static_cast<ModelShapeVertex*>(
              MemAlloc(static_cast<uint32_t>(count) * sizeof(ModelShapeVertex), __FILE__, __LINE__));
          if (!fresh) return LogFailure("シェイプ頂点データ格納用メモリの確保に失敗しました\n");
          ReplaceArray(sm.vertices, sm.verticesOwned, fresh);
        }
        int32_t at = 0;
        for (int v = 0; v < mesh->vertexCount; ++v) {
          uint64_t slot = FiledSlot(FaceVertexAt(mesh, v)->positionIndex, s);
          // The normal offset is set to zero, as the old one belonged to a normal that no longer
          // exists.
          if (filed_[slot]) sm.vertices[at++] = {v, filedOffset_[slot], {0, 0, 0}};
        }
        base_->shapeVertexFill += count - sm.vertexCount;
        sm.vertexCount = count;
      }
    }
    return 0;
  }

  ModelBaseFrame* frame_;
  ModelBaseRecord* base_;
  float threshold_;
  uint32_t positions_;
  int shapes_;
  // The tables behind the pointers below are taken from here, so none of them is freed singly.
  WorkMemory work_;
  FaceTable faces_ = {};
  int32_t* cornerGroup_ = nullptr;
  int32_t* faceStamp_ = nullptr;
  Vector3* groupNormal_ = nullptr;
  Vector3* filedOffset_ = nullptr;
  uint8_t* filed_ = nullptr;
  // The next free group number while grouping, and after that the frame's new normal count.
  int32_t groups_ = 0;
  MeshRebuild* rebuild_ = nullptr;
  uint32_t* chainHead_ = nullptr;
  int32_t* headStamp_ = nullptr;
  int32_t nextFace_ = 0;  // the frame-wide number of the next mesh's first face
};

}  // namespace

// Returns 1 after a rebuild, 0 for a frame without meshes and -1 on failure. The angle and the
// rebuild mark are stored before the work starts, so they stay set even if it fails. The angle's
// cosine becomes the threshold, ready to be compared with dot products of unit normals.
int MV1RecalcNormals(ModelBaseFrame* frame, float smoothingAngle) {
  if (!ModelCore().system.initialised) return -1;
  if (frame->meshCount <= 0) return 0;
  frame->smoothingAngle = smoothingAngle;
  frame->rebuildNormals = 1;
  float sine, threshold;
  GetSinCos(smoothingAngle, &sine, &threshold);
  return NormalRecalc(frame, threshold).Run();
}

// ---------------------------------------------------------------- vertex merge

int MV1OptimizeVertices(ModelBaseFrame* frame) {
  // Positions are merged first because vertex records hold position indices. Two vertices at
  // positions 3 and 8 with equal contents differ in that index alone; once both positions have one
  // number, the byte comparison of the second stage joins the vertices too.
  const char* const kMessage = "頂点情報最適化処理用のメモリの確保に失敗しました\n";
  ModelBaseRecord* base = frame->base;
  WorkMemory work;
  const uint32_t positions = static_cast<uint32_t>(frame->positionCount);
  const uint32_t stride = static_cast<uint32_t>(frame->positionStride);

  // Positions: equal coordinates and equal pairs up to the first bone -1.
  if (positions > 0) {
    unsigned char* canonical = work.Take<unsigned char>(uint64_t{positions} * stride);
    uint32_t* remap = work.Take<uint32_t>(positions);
    if (!canonical || !remap) return LogFailure(kMessage);
    for (uint32_t i = 0; i < positions; ++i) {
      unsigned char* c = canonical + uint64_t{i} * stride;
      std::memcpy(c, PositionRecord(frame, i), stride);
      // Pairs from the first bone of -1 onwards are unused, and whatever they still hold would
      // keep equal positions apart. They are evened out in a copy, leaving the frame's own records
      // as they are.
      auto* pairs = reinterpret_cast<BoneWeightPair*>(c + sizeof(Vector3));
      bool ended = false;
      for (int k = 0; k < frame->maxWeights; ++k) {
        if (pairs[k].bone == -1) ended = true;
        if (ended) pairs[k] = {-1, 0.0f};
      }
    }
    int64_t unique = MV1NumberUniqueRecords(canonical, positions, stride, stride, remap);
    if (unique < 0) return LogFailure(kMessage);
    if (unique < positions) {
      uint32_t next = 0;
      for (uint32_t i = 0; i < positions; ++i) {
        // Only the first record of a kind carries the number next; a repeat has a smaller one.
        // With remap 0, 1, 0, 2 the records 0 and 1 stay, record 2 is skipped and record 3 moves
        // to place 2.
        if (remap[i] != next) continue;
        if (i != next) std::memcpy(PositionRecord(frame, next), PositionRecord(frame, i), stride);
        ++next;
      }
      for (int m = 0; m < frame->meshCount; ++m) {
        ModelBaseMesh* mesh = &frame->meshes[m];
        for (int v = 0; v < mesh->vertexCount; ++v) {
          auto* mv = reinterpret_cast<ModelMeshVertex*>(VertexAt(mesh, v));
          mv->positionIndex = static_cast<int32_t>(remap[mv->positionIndex]);
        }
      }
      // The array keeps its size; the counter drops by the bytes of the removed records.
      base->fill.positionBytes -= static_cast<int32_t>((positions - unique) * stride);
      frame->positionCount = static_cast<int32_t>(unique);
    }
  }

  // Mesh vertices: whole records equal byte for byte.
  for (int m = 0; m < frame->meshCount; ++m) {
    ModelBaseMesh* mesh = &frame->meshes[m];
    const uint32_t count = static_cast<uint32_t>(mesh->vertexCount);
    if (count == 0) continue;
    const uint32_t vstride = static_cast<uint32_t>(mesh->vertexStride);
    uint32_t* remap = work.Take<uint32_t>(count);
    if (!remap) return LogFailure(kMessage);
    int64_t unique = MV1NumberUniqueRecords(mesh->vertices, count, vstride, vstride, remap);
    if (unique < 0) return LogFailure(kMessage);
    if (unique == count) continue;
    // The first record of each kind moves down to its number; numbers grow
    // with the records, so a move never overwrites a record still to come.
    uint32_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (remap[i] != next) continue;
      if (i != next) std::memcpy(VertexAt(mesh, next), VertexAt(mesh, i), vstride);
      ++next;
    }
    for (int f = 0; f < mesh->faceCount; ++f)
      for (int c = 0; c < 3; ++c) mesh->faces[f].vertices[c] = remap[mesh->faces[f].vertices[c]];
    for (int s = 0; s < frame->shapeCount; ++s) {
      ModelShape& shape = frame->shapes[s];
      for (int k = 0; k < shape.meshCount; ++k) {
        // Shape vertices name mesh vertices by number, so those that belong to this mesh must
        // follow the renumbering.
        if (shape.meshes[k].mesh != mesh) continue;
        for (int v = 0; v < shape.meshes[k].vertexCount; ++v) {
          ModelShapeVertex& sv = shape.meshes[k].vertices[v];
          sv.meshVertex = static_cast<int32_t>(remap[sv.meshVertex]);
        }
      }
    }
    AddMeshVertices(base, mesh, static_cast<int>(unique) - mesh->vertexCount);
    mesh->vertexCount = static_cast<int32_t>(unique);

    // List vertices: one per mesh vertex, the earliest kept.
    for (int l = 0; l < mesh->listCount; ++l) {
      ModelTriangleList* list = &mesh->lists[l];
      DropListCopies(list);
      const uint32_t listCount = static_cast<uint32_t>(list->vertexCount);
      if (listCount == 0) continue;
      // After this, two entries of a list can name the same mesh vertex, and these are what the
      // numbering below brings together.
      for (uint32_t v = 0; v < listCount; ++v) list->vertexIndices[v] = remap[list->vertexIndices[v]];
      uint32_t* listRemap = work.Take<uint32_t>(listCount);
      if (!listRemap) return LogFailure(kMessage);
      int64_t kept = MV1NumberUniqueRecords(list->vertexIndices, listCount, 4, 4, listRemap);
      if (kept < 0) return LogFailure(kMessage);
      if (kept == listCount) continue;
      const int bytes = MV1ListVertexBytes(list);
      auto* data = static_cast<unsigned char*>(list->vertexData);
      uint32_t at = 0;
      for (uint32_t v = 0; v < listCount; ++v) {
        if (listRemap[v] != at) continue;
        if (v != at) {
          // The index and the vertex data of an entry move together, as both arrays are addressed
          // by the same list vertex number.
          list->vertexIndices[at] = list->vertexIndices[v];
          std::memcpy(data + uint64_t{at} * bytes, data + uint64_t{v} * bytes, bytes);
        }
        ++at;
      }
      // A new number is never above the old one, so it still fits into 16 bits.
      for (int i = 0; i < list->indexCount; ++i) list->indices[i] = static_cast<uint16_t>(listRemap[list->indices[i]]);
      for (int i = 0; i < list->secondIndexCount; ++i)
        list->secondIndices[i] = static_cast<uint16_t>(listRemap[list->secondIndices[i]]);
      AddListVertices(base, list, static_cast<int>(kept) - list->vertexCount);
      list->vertexCount = static_cast<int32_t>(kept);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- drivers

namespace {

// The buffers hold what the passes change: they go first and are built
// again from the changed lists.
template <class Pass>
int RunFramePasses(int baseHandle, int fromLoadingThread, Pass pass) {
  ModelBaseRecord* base = GetModelBaseRecord(baseHandle);
  if (!base) return -1;
  // Has to be read before the release, which takes the buffers away.
  bool hadBuffers = base->vertexBuffers.built != 0;
  MV1ReleaseBaseRecordBuffers(base);
  int result = 0;
  // Stops at the first failing frame; frames already done keep their changes. A pass counts as
  // failed only below zero, so the 1 from MV1RecalcNormals is a success.
  for (int f = 0; f < base->frameCount && result == 0; ++f) {
    ModelBaseFrame* frame = &base->frames[f];
    if (frame->meshCount <= 0) continue;
    if (pass(frame) < 0) result = -1;
  }
  // Also runs after a failure, so a base that had buffers has them set up again from whatever its
  // lists now hold.
  if (hadBuffers) MV1SetupBaseVertexBuffers(baseHandle, fromLoadingThread);
  return result;
}

}  // namespace

// async is handed on only to the buffer setup; the passes themselves run to their end within this
// call.
int MV1RecalcBaseNormals(int baseHandle, float smoothingAngle, int async) {
  return RunFramePasses(baseHandle, async,
                        [smoothingAngle](ModelBaseFrame* f) { return MV1RecalcNormals(f, smoothingAngle); });
}

int MV1OptimizeBaseVertices(int baseHandle) {
  return RunFramePasses(baseHandle, 0, [](ModelBaseFrame* f) { return MV1OptimizeVertices(f); });
}

}  // namespace zt
