/*
 * Helpers for model descriptions: one appends a box mesh to a frame, two work out the stride and
 * vertex order of a triangle list, and one numbers the frames and meshes of the whole hierarchy.
 * They keep no state between calls.
 */
#include "tools/model_desc/model_description.h"

#include <cmath>

namespace zt::modeldesc {

void AddBoxMesh(FrameDesc* frame, Vec3 low, Vec3 high, int material) {
  int first = static_cast<int>(frame->positions.size());
  int firstNormal = static_cast<int>(frame->normals.size());
  Vec3 centre = {(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
  // The bits of i choose the corner, bit 0 for x, 1 for y and 2 for z, so corner 5 is high x, low
  // y, high z. The table of sides depends on this numbering.
  for (int i = 0; i < 8; ++i) {
    Vec3 p = {i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z};
    frame->positions.push_back({p, {}});
    Vec3 d = {p.x - centre.x, p.y - centre.y, p.z - centre.z};
    float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Normals point from the centre through the corner and are shared by the sides meeting there;
    // a box of no size gets straight up.
    frame->normals.push_back(length > 0 ? Vec3{d.x / length, d.y / length, d.z / length} : Vec3{0, 1, 0});
  }
  MeshDesc mesh;
  mesh.material = material;
  for (int i = 0; i < 8; ++i) {
    VertexDesc v;
    // Offset by what the frame already held, while triangles count from 0 within the mesh.
    v.position = first + i;
    v.normal = firstNormal + i;
    mesh.vertices.push_back(v);
  }
  // Two triangles per side, wound outwards.
  const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  TriangleListDesc list;
  for (const auto& s : sides) list.triangles.insert(list.triangles.end(), {s[0], s[1], s[2], s[0], s[2], s[3]});
  mesh.lists.push_back(list);
  frame->meshes.push_back(mesh);
}

}  // namespace zt::modeldesc

namespace zt::modeldesc {

int ListStride(const TriangleListDesc& l) {
  switch (l.skinningType) {
    case kRigid: return 32;
    case kFourBones: return 48;
    case kEightBones: return 64;
    // Rounded up to a multiple of 16: 5 weights give 72, then 80.
    default: return ((l.maxWeights + 4) * 8 + 15) / 16 * 16;
  }
}

// Vertices in order of first use, without repeats: 0 2 3 0 3 1 gives 0 2 3 1.
std::vector<int> ListVertices(const TriangleListDesc& l) {
  std::vector<int> order;
  std::vector<bool> seen;
  for (int v : l.triangles) {
    if (v >= static_cast<int>(seen.size())) seen.resize(v + 1, false);
    if (seen[v]) continue;
    seen[v] = true;
    order.push_back(v);
  }
  return order;
}

ChangeNumbering NumberChanges(const ModelDescription& d) {
  int frames = static_cast<int>(d.frames.size());
  ChangeNumbering n;
  n.meshStart.assign(frames + 1, 0);
  for (int f = 0; f < frames; ++f) n.meshStart[f + 1] = n.meshStart[f] + static_cast<int>(d.frames[f].meshes.size());
  n.frameNumber.assign(frames, 0);
  n.frameDrawCount.assign(frames, 0);
  n.matrixNumber.assign(frames, 0);
  n.matrixCount.assign(frames, 0);
  n.meshNumber.assign(n.meshStart.back(), 0);
  std::vector<std::vector<int>> children(frames);
  for (int i = 0; i < frames; ++i)
    if (d.frames[i].parent >= 0) children[d.frames[i].parent].push_back(i);
  int draw = 0, matrix = 0;
  // Parents come before their meshes, and those before child frames, so each subtree has an
  // unbroken range of numbers. A root with two meshes and a child with one takes draw numbers 0 to
  // 4: root 0, meshes 1 and 2, child 3, its mesh 4. The root's draw count is 5, its matrix count
  // 2.
  auto walk = [&](auto&& self, int f) -> void {
    n.frameNumber[f] = draw++;
    n.matrixNumber[f] = matrix++;
    for (size_t m = 0; m < d.frames[f].meshes.size(); ++m) n.meshNumber[n.meshStart[f] + m] = draw++;
    for (int c : children[f]) self(self, c);
    n.frameDrawCount[f] = draw - n.frameNumber[f];
    n.matrixCount[f] = matrix - n.matrixNumber[f];
  };
  for (int i = 0; i < frames; ++i)
    if (d.frames[i].parent < 0) walk(walk, i);
  return n;
}

}  // namespace zt::modeldesc
