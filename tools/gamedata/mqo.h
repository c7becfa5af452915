// Models as the engine's MQO reader takes them: one "Material" chunk, then
// one depth-0 object per frame (frame index = object order), each face
// naming its material. Geometry is kept as the engine will see it after
// loading (y up, +z forward; the reader negates z), and the writer negates z
// on the way out, so corner order and the face normals (V1 - V0) x (V2 - V0)
// are the same on both sides.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tools/gamedata/basics.h"
#include "tools/gamedata/canvas.h"

namespace zt::gamedata {

struct MqoMaterial {
  std::string name;
  Colour colour{1, 1, 1, 1};  // col; its alpha is the material's opacity
  double diffuse = 0.8, ambient = 0.6, emissive = 0.0, specular = 0.0, power = 5.0;
  std::string texture;  // file beside the model; empty for none
};

struct MqoFace {
  int count = 3;  // 3 or 4 corners
  int v[4] = {0, 0, 0, 0};
  int material = 0;
  Vec2 uv[4];
};

struct MqoObject {
  std::string name;
  bool visible = true;
  double facet = 59.5;  // smoothing angle in degrees
  std::vector<Vec3> vertices;
  std::vector<MqoFace> faces;

  int AddVertex(Vec3 p);
  // Corners in the order given; the face's normal is (b - a) x (c - a).
  void AddTriangle(Vec3 a, Vec3 b, Vec3 c, int material, Vec2 ua = {}, Vec2 ub = {}, Vec2 uc = {});
  void AddQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, int material, Vec2 ua = {}, Vec2 ub = {}, Vec2 uc = {}, Vec2 ud = {});
  // The same, with the corner order reversed when the normal would not point
  // along `facing`.
  void AddQuadFacing(Vec3 facing, Vec3 a, Vec3 b, Vec3 c, Vec3 d, int material, Vec2 ua = {}, Vec2 ub = {},
                     Vec2 uc = {}, Vec2 ud = {});
  void AddTriangleFacing(Vec3 facing, Vec3 a, Vec3 b, Vec3 c, int material, Vec2 ua = {}, Vec2 ub = {}, Vec2 uc = {});
  size_t TriangleCount() const;
};

struct MqoModel {
  std::vector<MqoMaterial> materials;
  std::deque<MqoObject> objects;  // a deque: references stay valid as objects are added
  double scale = 1.0;             // file units per model unit (the writer multiplies)

  int AddMaterial(const MqoMaterial& m);
  MqoObject& AddObject(const std::string& name, bool visible = true);
  size_t TriangleCount(bool visibleOnly) const;
  // The texture files the materials name, each once, in first-use order.
  std::vector<std::string> Textures() const;
};

// The file's bytes: "Metasequoia Document\r\nFormat Text Ver 1.0\r\n", CRLF
// lines, fixed-point numbers (the reader takes no exponents).
std::string WriteMqo(const MqoModel& model);

// A triangle of a model in model units, as the engine will hold it.
struct Triangle {
  Vec3 p[3];
  int frame;
  Vec3 Normal() const { return Unit(Cross(p[1] - p[0], p[2] - p[0])); }
};
// Every triangle (quads split 0-1-2, 0-2-3), optionally of one frame only.
std::vector<Triangle> Triangles(const MqoModel& model, int frame = -1);

}  // namespace zt::gamedata
