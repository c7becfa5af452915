#!/usr/bin/env python3
"""Writes test models in the published DirectX .x format, in the text
encoding, the binary encoding with 4-byte floats and the binary encoding
with 8-byte floats ("0064").

Usage: x_writer.py OUTDIR [TRIANGLES]

Writes into OUTDIR, each as NAME.x (text), NAME_bin.x and NAME_bin64.x:
  skinned   template definitions and a header; two materials (one with a
            texture file name) at the top, referenced in braces from the
            meshes' material lists; a frame tree Root > Hip > Leg; two
            meshes under Root that share the bones Hip and Leg, with
            normals, UVs, vertex colours, faces of 3, 4, 5, 8 and 32
            corners, an XSkinMeshHeader and SkinWeights; an animation set
            with rotation, scale and position keys on Hip and matrix keys
            on Leg
With TRIANGLES, also grid.x and grid_bin.x: one mesh of about that many
triangles with normals and UVs (for the benchmark).

Binary files follow the token rules of the format: NAME, STRING (with its
terminator token), INTEGER_LIST and FLOAT_LIST, braces, and the template
token for definitions; consecutive integers of an object go into one
INTEGER_LIST and consecutive floats into one FLOAT_LIST, as writers do.
"""
import math
import os
import struct
import sys

TOKEN_NAME, TOKEN_STRING, TOKEN_INTEGER, TOKEN_GUID = 1, 2, 3, 5
TOKEN_INTEGER_LIST, TOKEN_FLOAT_LIST = 6, 7
TOKEN_OBRACE, TOKEN_CBRACE, TOKEN_SEMICOLON, TOKEN_TEMPLATE = 10, 11, 20, 31
TOKEN_DWORD, TOKEN_ARRAY, TOKEN_OBRACKET, TOKEN_CBRACKET = 41, 52, 14, 15


class Text:
    """Text encoding: members end with ';', array elements are separated by
    ','."""

    def __init__(self):
        self.out = ["xof 0303txt 0032\n"]
        self.depth = 0

    def line(self, s):
        self.out.append("  " * self.depth + s + "\n")

    def template(self, name, guid, members):
        self.line("template %s {" % name)
        self.line(" <%s>" % guid)
        for m in members:
            self.line(" %s" % m)
        self.line("}")

    def open(self, template, name=None):
        self.line("%s %s{" % (template, name + " " if name else ""))
        self.depth += 1

    def close(self):
        self.depth -= 1
        self.line("}")

    def reference(self, name):
        self.line("{ %s }" % name)

    def ints(self, values, sep=";"):
        self.line(",".join(str(v) for v in values) + sep)

    def floats(self, values, sep=";"):
        self.line(";".join("%.6f" % v for v in values) + ";" + sep)

    def plain_floats(self, values, sep=";"):
        self.line(",".join("%.6f" % v for v in values) + sep)

    def int(self, v):
        self.line("%d;" % v)

    def float(self, v):
        self.line("%.6f;" % v)

    def string(self, s):
        self.line('"%s";' % s)

    def faces(self, faces):
        self.int(len(faces))
        self.line(",\n".join("%d;%s;" % (len(f), ",".join(str(i) for i in f)) for f in faces) + ";")

    def vectors(self, vs):
        self.int(len(vs))
        self.line(",\n".join(";".join("%.6f" % c for c in v) + ";" for v in vs) + ";")

    def data(self):
        return "".join(self.out).encode()


class Binary:
    """Binary encoding: runs of integers and floats become list tokens."""

    def __init__(self, doubles):
        self.doubles = doubles
        self.out = bytearray(b"xof 0303bin " + (b"0064" if doubles else b"0032"))
        self.run = None  # ("i" or "f", values)

    def flush(self):
        if not self.run:
            return
        kind, values = self.run
        if kind == "i":
            self.out += struct.pack("<HI", TOKEN_INTEGER_LIST, len(values))
            self.out += b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)
        else:
            fmt = "<d" if self.doubles else "<f"
            self.out += struct.pack("<HI", TOKEN_FLOAT_LIST, len(values))
            self.out += b"".join(struct.pack(fmt, v) for v in values)
        self.run = None

    def add(self, kind, values):
        if self.run and self.run[0] != kind:
            self.flush()
        if not self.run:
            self.run = (kind, [])
        self.run[1].extend(values)

    def token(self, code):
        self.flush()
        self.out += struct.pack("<H", code)

    def name(self, s):
        self.flush()
        b = s.encode()
        self.out += struct.pack("<HI", TOKEN_NAME, len(b)) + b

    def template(self, name, guid, members):
        self.token(TOKEN_TEMPLATE)
        self.name(name)
        self.token(TOKEN_OBRACE)
        self.token(TOKEN_GUID)
        self.out += bytes.fromhex(guid.replace("-", ""))
        for m in members:
            if m.startswith("array"):
                self.token(TOKEN_ARRAY)
                self.token(TOKEN_DWORD)
                self.name(m.split()[2].split("[")[0])
                self.token(TOKEN_OBRACKET)
                self.name(m.split("[")[1].rstrip("];"))
                self.token(TOKEN_CBRACKET)
            elif m.startswith("["):
                self.token(TOKEN_OBRACKET)
                self.token(18)
                self.token(18)
                self.token(18)
                self.token(TOKEN_CBRACKET)
            else:
                self.token(TOKEN_DWORD)
                self.name(m.split()[1].rstrip(";"))
            self.token(TOKEN_SEMICOLON)
        self.token(TOKEN_CBRACE)

    def open(self, template, name=None):
        self.name(template)
        if name:
            self.name(name)
        self.token(TOKEN_OBRACE)

    def close(self):
        self.token(TOKEN_CBRACE)

    def reference(self, name):
        self.token(TOKEN_OBRACE)
        self.name(name)
        self.token(TOKEN_CBRACE)

    def ints(self, values, sep=None):
        self.add("i", values)

    def floats(self, values, sep=None):
        self.add("f", values)

    plain_floats = floats

    def int(self, v):
        self.add("i", [v])

    def float(self, v):
        self.add("f", [v])

    def string(self, s):
        self.flush()
        b = s.encode()
        self.out += struct.pack("<HI", TOKEN_STRING, len(b)) + b + struct.pack("<H", TOKEN_SEMICOLON)

    def faces(self, faces):
        self.int(len(faces))
        for f in faces:
            self.ints([len(f)] + list(f))

    def vectors(self, vs):
        self.int(len(vs))
        for v in vs:
            self.floats(v)

    def data(self):
        self.flush()
        return bytes(self.out)


def identity(tx=0.0, ty=0.0, tz=0.0):
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, tx, ty, tz, 1]


def rotation_z(angle, tx, ty, tz, scale=1.0):
    c, s = math.cos(angle) * scale, math.sin(angle) * scale
    return [c, s, 0, 0, -s, c, 0, 0, 0, 0, scale, 0, tx, ty, tz, 1]


def polygon(center, radius, corners, z):
    return [(center[0] + radius * math.cos(2 * math.pi * i / corners),
             center[1] + radius * math.sin(2 * math.pi * i / corners), z) for i in range(corners)]


class Mesh:
    def __init__(self, name):
        self.name = name
        self.positions = []
        self.faces = []
        self.materials = []  # per face

    def face(self, points, material):
        base = len(self.positions)
        self.positions.extend(points)
        self.faces.append(list(range(base, base + len(points))))
        self.materials.append(material)


def skinned_meshes():
    body = Mesh("Body")
    body.face([(0, 0, 0), (1, 0, 0), (0, 1, 0)], 0)
    body.face([(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)], 1)
    body.face(polygon((3, 0), 1, 5, 0), 0)
    body.face(polygon((6, 0), 1, 8, 0.5), 1)
    body.face(polygon((0, 5), 2, 32, 1), 0)
    arm = Mesh("Arm")
    arm.face([(0, 0, 2), (1, 0, 2), (1, 2, 2), (0, 2, 2)], 0)
    arm.face([(0, 2, 2), (1, 2, 2), (0.5, 3, 2)], 1)
    return [body, arm]


TEMPLATES = [
    ("Vector", "3D82AB5E-62DA-11cf-AB39-0020AF71E433", ["DWORD x;", "DWORD y;", "DWORD z;"]),
    ("Mesh", "3D82AB44-62DA-11cf-AB39-0020AF71E433",
     ["DWORD nVertices;", "array Vector vertices[nVertices];", "[...]"]),
]


def write_mesh(w, mesh, bones):
    w.open("Mesh", mesh.name)
    w.vectors(mesh.positions)
    w.faces(mesh.faces)
    # One normal per face, each corner of a face naming it.
    w.open("MeshNormals")
    w.vectors([(0.0, 0.0, -1.0 if i % 2 else 1.0) for i in range(len(mesh.faces))])
    w.faces([[i] * len(f) for i, f in enumerate(mesh.faces)])
    w.close()
    w.open("MeshTextureCoords")
    w.int(len(mesh.positions))
    uvs = [((p[0] % 1.0), (p[1] % 1.0)) for p in mesh.positions]
    for k, uv in enumerate(uvs):
        w.floats(uv, "," if k + 1 < len(uvs) else ";")
    w.close()
    w.open("MeshVertexColors")
    w.int(len(mesh.positions))
    for k in range(len(mesh.positions)):
        w.int(k)
        w.floats((k % 3 / 2.0, 0.25, 1.0 - k % 5 / 4.0, 1.0), "," if k + 1 < len(mesh.positions) else ";")
    w.close()
    w.open("MeshMaterialList")
    w.int(2)
    w.int(len(mesh.faces))
    w.ints(mesh.materials, ";;")
    w.reference("Skin")
    w.reference("Cloth")
    w.close()
    w.open("XSkinMeshHeader")
    w.int(2)
    w.int(4)
    w.int(len(bones))
    w.close()
    n = len(mesh.positions)
    for b, bone in enumerate(bones):
        # Every position is weighted by every bone; weights of a position sum to 1.
        w.open("SkinWeights")
        w.string(bone)
        w.int(n)
        w.ints(list(range(n)))
        weights = [(1.0 + b * ((k % 3) - 1) * 0.25) / len(bones) for k in range(n)]
        if b == len(bones) - 1:
            weights = [1.0 - sum((1.0 + c * ((k % 3) - 1) * 0.25) / len(bones) for c in range(b)) for k in range(n)]
        w.plain_floats(weights)
        w.plain_floats(identity(-b * 0.5, 0.0, b * 0.25), ";;")
        w.close()
    w.close()


def write_key(w, key_type, keys):
    w.open("AnimationKey")
    w.int(key_type)
    w.int(len(keys))
    for k, (time, values) in enumerate(keys):
        w.int(time)
        w.int(len(values))
        w.plain_floats(values, ";;" + ("," if k + 1 < len(keys) else ";"))
    w.close()


def write_skinned(w):
    for name, guid, members in TEMPLATES:
        w.template(name, guid, members)
    w.open("Header")
    w.int(1)
    w.int(0)
    w.int(1)
    w.close()
    w.open("Material", "Skin")
    w.floats((1.0, 0.8, 0.6, 1.0), ";")
    w.float(20.0)
    w.floats((0.5, 0.5, 0.5), ";")
    w.floats((0.0, 0.1, 0.0), ";")
    w.open("TextureFilename")
    w.string("skin.png")
    w.close()
    w.close()
    w.open("Material", "Cloth")
    w.floats((0.2, 0.3, 0.9, 0.5), ";")
    w.float(5.0)
    w.floats((0.0, 0.0, 0.0), ";")
    w.floats((0.0, 0.0, 0.0), ";")
    w.close()
    w.open("Frame", "Root")
    w.open("FrameTransformMatrix")
    w.plain_floats(identity(0.0, 1.0, 0.0), ";;")
    w.close()
    w.open("Frame", "Hip")
    w.open("FrameTransformMatrix")
    w.plain_floats(rotation_z(0.3, 0.5, 0.0, 0.0), ";;")
    w.close()
    w.open("Frame", "Leg")
    w.open("FrameTransformMatrix")
    w.plain_floats(identity(0.0, -1.0, 0.0), ";;")
    w.close()
    w.close()
    w.close()
    for mesh in skinned_meshes():
        write_mesh(w, mesh, ["Hip", "Leg"])
    w.close()
    w.open("AnimationSet", "Walk")
    w.open("Animation", "HipMotion")
    w.reference("Hip")
    half = math.sqrt(0.5)
    write_key(w, 0, [(0, (1.0, 0.0, 0.0, 0.0)), (10, (half, 0.0, 0.0, half)), (20, (0.0, 0.0, 0.0, 1.0))])
    write_key(w, 1, [(0, (1.0, 1.0, 1.0)), (20, (2.0, 2.0, 2.0))])
    write_key(w, 2, [(0, (0.5, 0.0, 0.0)), (5, (0.5, 1.0, 0.0)), (20, (0.5, 0.0, 3.0))])
    w.close()
    w.open("Animation", "LegMotion")
    w.reference("Leg")
    write_key(w, 4, [(0, tuple(identity(0.0, -1.0, 0.0))), (15, tuple(rotation_z(1.0, 0.0, -1.0, 0.0))),
                     (30, tuple(rotation_z(2.0, 0.0, -1.5, 0.0, 2.0)))])
    w.close()
    w.close()


def grid_mesh(triangles):
    side = max(1, int(math.sqrt(triangles / 2)))
    positions, normals, uvs, faces = [], [], [], []
    for y in range(side + 1):
        for x in range(side + 1):
            h = 0.1 * math.sin(x * 0.3) * math.cos(y * 0.2)
            positions.append((x * 0.1, h, y * 0.1))
            normals.append((0.0, 1.0, 0.0))
            uvs.append((x / side, y / side))
    for y in range(side):
        for x in range(side):
            a = y * (side + 1) + x
            faces.append([a, a + side + 1, a + 1])
            faces.append([a + 1, a + side + 1, a + side + 2])
    return positions, normals, uvs, faces


def write_grid(w, triangles):
    positions, normals, uvs, faces = grid_mesh(triangles)
    w.open("Frame", "Grid")
    w.open("Mesh", "GridMesh")
    w.vectors(positions)
    w.faces(faces)
    w.open("MeshNormals")
    w.vectors(normals)
    w.faces(faces)
    w.close()
    w.open("MeshTextureCoords")
    w.int(len(uvs))
    for k, uv in enumerate(uvs):
        w.floats(uv, "," if k + 1 < len(uvs) else ";")
    w.close()
    w.close()
    w.close()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for suffix, writer in (("", Text), ("_bin", lambda: Binary(False)), ("_bin64", lambda: Binary(True))):
        w = writer()
        write_skinned(w)
        with open(os.path.join(out, "skinned%s.x" % suffix), "wb") as f:
            f.write(w.data())
    if len(sys.argv) > 2:
        triangles = int(sys.argv[2])
        for suffix, writer in (("", Text), ("_bin", lambda: Binary(False))):
            w = writer()
            write_grid(w, triangles)
            with open(os.path.join(out, "grid%s.x" % suffix), "wb") as f:
                f.write(w.data())


if __name__ == "__main__":
    main()
