// Generated triangle meshes for the collision tests and benchmark: a height
// field with walls, stacked floors, a course-like ribbon with walls and
// random triangle soup, and the model description that holds one.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "tests/model_desc/model_description.h"

namespace zt::test {

struct TriMesh {
  std::vector<modeldesc::Vec3> vertices;
  std::vector<int> triangles;  // index triples
  int TriangleCount() const { return static_cast<int>(triangles.size() / 3); }
  modeldesc::Vec3 Corner(int triangle, int k) const { return vertices[triangles[triangle * 3 + k]]; }
  void AddQuad(int a, int b, int c, int d) { triangles.insert(triangles.end(), {a, b, c, a, c, d}); }
};

// n x n cells over [-extent, extent] in x and z with bumps up to amplitude,
// and walls of the given height around it.
inline TriMesh HeightField(int n, float extent, float amplitude, float wallHeight, uint32_t seed) {
  TriMesh m;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> bump(-amplitude, amplitude);
  auto at = [n](int i, int j) { return j * (n + 1) + i; };
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      m.vertices.push_back({-extent + 2 * extent * i / n, bump(rng), -extent + 2 * extent * j / n});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) m.AddQuad(at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
  // Walls: a quad standing on each border edge.
  auto wall = [&](int a, int b) {
    int top = static_cast<int>(m.vertices.size());
    modeldesc::Vec3 pa = m.vertices[a], pb = m.vertices[b];
    m.vertices.push_back({pa.x, pa.y + wallHeight, pa.z});
    m.vertices.push_back({pb.x, pb.y + wallHeight, pb.z});
    m.AddQuad(a, b, top + 1, top);
  };
  for (int i = 0; i < n; ++i) {
    wall(at(i, 0), at(i + 1, 0));
    wall(at(i, n), at(i + 1, n));
    wall(at(0, i), at(0, i + 1));
    wall(at(n, i), at(n, i + 1));
  }
  return m;
}

// count flat floors of n x n cells, spacing apart, the lowest at y = 0.
inline TriMesh StackedFloors(int count, int n, float extent, float spacing) {
  TriMesh m;
  for (int f = 0; f < count; ++f) {
    int first = static_cast<int>(m.vertices.size());
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        m.vertices.push_back({-extent + 2 * extent * i / n, f * spacing, -extent + 2 * extent * j / n});
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        int a = first + j * (n + 1) + i;
        m.AddQuad(a, a + n + 1, a + n + 2, a + 1);
      }
  }
  return m;
}

// A closed road around a wobbly loop of the given radius, rising and
// falling, across quads over its width with a wall of wallHeight at each
// edge: segments x (across + 2) quads.
inline TriMesh CourseRibbon(int segments, int across, float radius, float width, float hills, float wallHeight) {
  TriMesh m;
  const int rowPoints = across + 3;  // wall top, road points, wall top
  for (int s = 0; s < segments; ++s) {
    float t = 6.2831853f * s / segments;
    float cx = radius * std::cos(t) + 0.15f * radius * std::sin(3 * t);
    float cz = 0.7f * radius * std::sin(t);
    float cy = hills * (std::sin(2 * t) + 0.5f * std::sin(5 * t));
    float dx = -radius * std::sin(t) + 0.45f * radius * std::cos(3 * t), dz = 0.7f * radius * std::cos(t);
    float len = std::sqrt(dx * dx + dz * dz);
    float sideX = dz / len, sideZ = -dx / len;  // across the road
    float bank = 0.05f * width * std::sin(4 * t);
    auto road = [&](int k) {
      float u = static_cast<float>(k) / across - 0.5f;
      return modeldesc::Vec3{cx + sideX * u * width, cy + bank * u, cz + sideZ * u * width};
    };
    modeldesc::Vec3 left = road(0), right = road(across);
    m.vertices.push_back({left.x, left.y + wallHeight, left.z});
    for (int k = 0; k <= across; ++k) m.vertices.push_back(road(k));
    m.vertices.push_back({right.x, right.y + wallHeight, right.z});
  }
  for (int s = 0; s < segments; ++s) {
    int a = s * rowPoints, b = ((s + 1) % segments) * rowPoints;
    for (int k = 0; k + 1 < rowPoints; ++k) m.AddQuad(a + k, b + k, b + k + 1, a + k + 1);
  }
  return m;
}

// Triangles with corners within size of a random centre in the box
// [-extent, extent]^3.
inline TriMesh TriangleSoup(int count, float extent, float size, uint32_t seed) {
  TriMesh m;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> where(-extent, extent), spread(-size, size);
  for (int t = 0; t < count; ++t) {
    modeldesc::Vec3 c = {where(rng), where(rng), where(rng)};
    for (int k = 0; k < 3; ++k) {
      m.vertices.push_back({c.x + spread(rng), c.y + spread(rng), c.z + spread(rng)});
      m.triangles.push_back(static_cast<int>(m.vertices.size()) - 1);
    }
  }
  return m;
}

// A closed lumpy surface about the size of a scanned statuette: a sphere of
// the given radius with slices x (rings - 1) x 2 triangles (a pole at each
// end), its radius varied by a few smooth bumps so that the triangles face
// every way and are never aligned with the axes. 180 slices and 194 rings
// give 69,480 triangles.
inline TriMesh Blob(int slices, int rings, float radius) {
  TriMesh m;
  auto point = [&](double polar, double azimuth) {
    const double r = radius * (1.0 + 0.18 * std::sin(3 * polar) * std::cos(2 * azimuth) +
                               0.07 * std::sin(7 * polar + 1.3) * std::sin(5 * azimuth + 0.4) +
                               0.12 * std::cos(polar) * std::cos(azimuth));
    return modeldesc::Vec3{static_cast<float>(r * std::sin(polar) * std::cos(azimuth)),
                           static_cast<float>(r * std::cos(polar) * 0.8),
                           static_cast<float>(r * std::sin(polar) * std::sin(azimuth))};
  };
  const double pi = 3.14159265358979;
  m.vertices.push_back(point(0, 0));
  for (int ring = 1; ring < rings; ++ring)
    for (int s = 0; s < slices; ++s) m.vertices.push_back(point(pi * ring / rings, 2 * pi * (s + 0.5 * ring) / slices));
  const int south = static_cast<int>(m.vertices.size());
  m.vertices.push_back(point(pi, 0));
  auto at = [slices](int ring, int s) { return 1 + (ring - 1) * slices + (s % slices); };
  for (int s = 0; s < slices; ++s) m.triangles.insert(m.triangles.end(), {0, at(1, s + 1), at(1, s)});
  for (int ring = 1; ring + 1 < rings; ++ring)
    for (int s = 0; s < slices; ++s) m.AddQuad(at(ring, s), at(ring, s + 1), at(ring + 1, s + 1), at(ring + 1, s));
  for (int s = 0; s < slices; ++s)
    m.triangles.insert(m.triangles.end(), {south, at(rings - 1, s), at(rings - 1, s + 1)});
  return m;
}

// One frame holding the mesh, cut into meshes of at most trianglesPerMesh
// triangles (a list indexes with 16 bits), each of one rigid list, with
// materials 0 and 1 in turn. The collision set keeps the triangle order.
inline modeldesc::ModelDescription MeshModel(const TriMesh& mesh, int trianglesPerMesh = 20000) {
  modeldesc::ModelDescription d;
  d.materials.resize(2);
  d.frames.resize(1);
  modeldesc::FrameDesc& f = d.frames[0];
  f.name = "mesh";
  for (const modeldesc::Vec3& v : mesh.vertices) f.positions.push_back({v, {}});
  f.normals.push_back({0, 1, 0});
  for (int first = 0; first < mesh.TriangleCount(); first += trianglesPerMesh) {
    modeldesc::MeshDesc md;
    md.material = static_cast<int>(f.meshes.size() % 2);
    std::unordered_map<int, int> slot;
    modeldesc::TriangleListDesc list;
    int last = std::min(mesh.TriangleCount(), first + trianglesPerMesh);
    for (int i = first * 3; i < last * 3; ++i) {
      int p = mesh.triangles[i];
      auto [it, added] = slot.emplace(p, static_cast<int>(md.vertices.size()));
      if (added) md.vertices.push_back({p, 0});
      list.triangles.push_back(it->second);
    }
    md.lists.push_back(list);
    f.meshes.push_back(md);
  }
  return d;
}

}  // namespace zt::test
