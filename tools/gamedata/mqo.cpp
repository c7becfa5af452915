/*
 * Collects faces in memory and turns them into MQO text. Builders add materials and objects to a
 * model, and the Add functions on an object store corners and face together, so the indexes in a
 * face are valid from the start. WriteMqo then walks the model once, applying the scale and the z
 * flip on output only. Triangles reads the same data unscaled and unflipped.
 */
#include "tools/gamedata/mqo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zt::gamedata {

// The index counts within this object alone; every object starts again from 0.
int MqoObject::AddVertex(Vec3 p) {
  vertices.push_back(p);
  return static_cast<int>(vertices.size()) - 1;
}

// Each corner becomes a new vertex even where faces touch, so one point can carry different
// texture coordinates in different faces.
void MqoObject::AddTriangle(Vec3 a, Vec3 b, Vec3 c, int material, Vec2 ua, Vec2 ub, Vec2 uc) {
  MqoFace f;
  f.count = 3;
  f.v[0] = AddVertex(a);
  f.v[1] = AddVertex(b);
  f.v[2] = AddVertex(c);
  f.uv[0] = ua;
  f.uv[1] = ub;
  f.uv[2] = uc;
  f.material = material;
  faces.push_back(f);
}

void MqoObject::AddQuad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, int material, Vec2 ua, Vec2 ub, Vec2 uc, Vec2 ud) {
  MqoFace f;
  f.count = 4;
  f.v[0] = AddVertex(a);
  f.v[1] = AddVertex(b);
  f.v[2] = AddVertex(c);
  f.v[3] = AddVertex(d);
  f.uv[0] = ua;
  f.uv[1] = ub;
  f.uv[2] = uc;
  f.uv[3] = ud;
  f.material = material;
  faces.push_back(f);
}

void MqoObject::AddQuadFacing(Vec3 facing, Vec3 a, Vec3 b, Vec3 c, Vec3 d, int material, Vec2 ua, Vec2 ub, Vec2 uc,
                              Vec2 ud) {
  // Only the first three corners decide, so a quad should be close to flat. A zero result, as from
  // a collapsed face, keeps the given order.
  if (Dot(Cross(b - a, c - a), facing) >= 0)
    AddQuad(a, b, c, d, material, ua, ub, uc, ud);
  else
    AddQuad(d, c, b, a, material, ud, uc, ub, ua);
}

void MqoObject::AddTriangleFacing(Vec3 facing, Vec3 a, Vec3 b, Vec3 c, int material, Vec2 ua, Vec2 ub, Vec2 uc) {
  if (Dot(Cross(b - a, c - a), facing) >= 0)
    AddTriangle(a, b, c, material, ua, ub, uc);
  else
    AddTriangle(a, c, b, material, ua, uc, ub);
}

size_t MqoObject::TriangleCount() const {
  size_t n = 0;
  for (const MqoFace& f : faces) n += f.count == 4 ? 2 : 1;
  return n;
}

int MqoModel::AddMaterial(const MqoMaterial& m) {
  materials.push_back(m);
  return static_cast<int>(materials.size()) - 1;
}

// The place in the list is the frame number, so the order of calls matters. The reference may be
// kept while more objects are added.
MqoObject& MqoModel::AddObject(const std::string& name, bool visible) {
  objects.push_back(MqoObject{});
  objects.back().name = name;
  objects.back().visible = visible;
  return objects.back();
}

// Passing true leaves out hidden objects, such as a damaged body.
size_t MqoModel::TriangleCount(bool visibleOnly) const {
  size_t n = 0;
  for (const MqoObject& o : objects) {
    if (!visibleOnly || o.visible) n += o.TriangleCount();
  }
  return n;
}

std::vector<std::string> MqoModel::Textures() const {
  std::vector<std::string> out;
  for (const MqoMaterial& m : materials) {
    // An empty name means no texture and is skipped; the linear search is fine for a handful of
    // materials and keeps the order.
    if (!m.texture.empty() && std::find(out.begin(), out.end(), m.texture) == out.end()) out.push_back(m.texture);
  }
  return out;
}

namespace {

// Fixed-point text; "-0.0000" is written as "0.0000" so equal inputs give
// equal bytes.
void Num(std::string& out, double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Drops the sign only if nothing but zeros follows: -0.00004 at four decimals prints "-0.0000"
  // and loses it, while -0.5 keeps it.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  out += s;
}

}  // namespace

// Materials come first because faces refer to them by position. Counts stand before each block and
// are taken from the lists themselves, so they always match. Names are written as they are,
// without escaping, so they must not contain quotes.
std::string WriteMqo(const MqoModel& model) {
  std::string out = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n";
  out += "Material " + std::to_string(model.materials.size()) + " {\r\n";
  for (const MqoMaterial& m : model.materials) {
    out += "\t\"" + m.name + "\" col(";
    Num(out, m.colour.r, 3);
    out += ' ';
    Num(out, m.colour.g, 3);
    out += ' ';
    Num(out, m.colour.b, 3);
    out += ' ';
    Num(out, m.colour.a, 3);
    out += ") dif(";
    Num(out, m.diffuse, 3);
    out += ") amb(";
    Num(out, m.ambient, 3);
    out += ") emi(";
    Num(out, m.emissive, 3);
    out += ") spc(";
    Num(out, m.specular, 3);
    out += ") power(";
    Num(out, m.power, 2);
    out += ")";
    if (!m.texture.empty()) out += " tex(\"" + m.texture + "\")";
    out += "\r\n";
  }
  out += "}\r\n";
  for (const MqoObject& o : model.objects) {
    out += "Object \"" + o.name + "\" {\r\n\tdepth 0\r\n\tfolding 0\r\n\tscale 1.000000 1.000000 1.000000\r\n";
    out += "\trotation 0.000000 0.000000 0.000000\r\n\ttranslation 0.000000 0.000000 0.000000\r\n";
    out += o.visible ? "\tvisible 15\r\n" : "\tvisible 0\r\n";
    out += "\tlocking 0\r\n\tshading 1\r\n\tfacet ";
    Num(out, o.facet, 1);
    out += "\r\n\tcolor 0.898 0.498 0.698\r\n\tcolor_type 0\r\n";
    out += "\tvertex " + std::to_string(o.vertices.size()) + " {\r\n";
    for (const Vec3& v : o.vertices) {
      out += "\t\t";
      // Scale is applied here and nowhere else in this code: with a scale of 2, x = 40 is written
      // as 80.0000.
      Num(out, v.x * model.scale, 4);
      out += ' ';
      Num(out, v.y * model.scale, 4);
      out += ' ';
      // Negating a z of 0 gives -0, which Num writes as plain 0.
      Num(out, -v.z * model.scale, 4);
      out += "\r\n";
    }
    out += "\t}\r\n\tface " + std::to_string(o.faces.size()) + " {\r\n";
    for (const MqoFace& f : o.faces) {
      out += "\t\t" + std::to_string(f.count) + " V(";
      // Corner order is written unchanged, since the flip of z here is undone by the reader.
      for (int i = 0; i < f.count; ++i) out += (i ? " " : "") + std::to_string(f.v[i]);
      out += ") M(" + std::to_string(f.material) + ") UV(";
      for (int i = 0; i < f.count; ++i) {
        if (i) out += ' ';
        Num(out, f.uv[i].x, 5);
        out += ' ';
        Num(out, f.uv[i].y, 5);
      }
      out += ")\r\n";
    }
    out += "\t}\r\n}\r\n";
  }
  out += "Eof\r\n";
  return out;
}

// A negative frame takes all objects, hidden ones included; a number past the last object gives an
// empty list.
std::vector<Triangle> Triangles(const MqoModel& model, int frame) {
  std::vector<Triangle> out;
  for (size_t k = 0; k < model.objects.size(); ++k) {
    if (frame >= 0 && static_cast<int>(k) != frame) continue;
    const MqoObject& o = model.objects[k];
    for (const MqoFace& f : o.faces) {
      out.push_back({{o.vertices[f.v[0]], o.vertices[f.v[1]], o.vertices[f.v[2]]}, static_cast<int>(k)});
      // The second half starts again at corner 0, which keeps the winding, so both halves of a
      // flat quad have the same normal.
      if (f.count == 4)
        out.push_back({{o.vertices[f.v[0]], o.vertices[f.v[2]], o.vertices[f.v[3]]}, static_cast<int>(k)});
    }
  }
  return out;
}

}  // namespace zt::gamedata
