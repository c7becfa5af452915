#include "tools/model_desc/model_description.h"

#include <cmath>

namespace zt::modeldesc {

void AddBoxMesh(FrameDesc* frame, Vec3 low, Vec3 high, int material) {
  int first = static_cast<int>(frame->positions.size());
  int firstNormal = static_cast<int>(frame->normals.size());
  Vec3 centre = {(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
  for (int i = 0; i < 8; ++i) {
    Vec3 p = {i & 1 ? high.x : low.x, i & 2 ? high.y : low.y, i & 4 ? high.z : low.z};
    frame->positions.push_back({p, {}});
    Vec3 d = {p.x - centre.x, p.y - centre.y, p.z - centre.z};
    float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    frame->normals.push_back(length > 0 ? Vec3{d.x / length, d.y / length, d.z / length} : Vec3{0, 1, 0});
  }
  MeshDesc mesh;
  mesh.material = material;
  for (int i = 0; i < 8; ++i) mesh.vertices.push_back({first + i, firstNormal + i});
  // Two triangles per side, wound outwards.
  const int sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  TriangleListDesc list;
  for (const auto& s : sides) list.triangles.insert(list.triangles.end(), {s[0], s[1], s[2], s[0], s[2], s[3]});
  mesh.lists.push_back(list);
  frame->meshes.push_back(mesh);
}

}  // namespace zt::modeldesc
