#!/usr/bin/env python3
"""Writes test models in the published MQO text format, and the same
geometry as Wavefront OBJ for an outside importer to read.

Usage: mqo_writer.py OUTDIR

Writes into OUTDIR:
  shapes.mqo / shapes.obj   a cube, a sphere, a cylinder, a torus, a
                            two-level hierarchy and mirrored objects (the OBJ
                            holds the mirrored copies written out)
  sphere.mqo, cube.mqo, cylinder.mqo
                            one object each, for normals known in advance
  materials.mqo             materials with "tex", "aplane" and "bump" and
                            faces with "COL"; its images are made by the
                            caller
Positions are written as given; the MQO reader is expected to negate z.
"""
import math
import os
import sys


class Obj:
    """One object: positions, faces (tuples of position indices), material
    and UV per face, and its MQO fields."""

    def __init__(self, name, depth=0):
        self.name = name
        self.depth = depth
        self.positions = []
        self.faces = []  # (indices, material, uvs or None, cols or None)
        self.facet = 59.5
        self.mirror_axis = 0

    def point(self, p):
        self.positions.append(tuple(float(v) for v in p))
        return len(self.positions) - 1

    def face(self, indices, material=0, uvs=None, cols=None):
        self.faces.append((tuple(indices), material, uvs, cols))


def fmt(v):
    return "%.6f" % v


def cube(name, size=1.0, center=(0.0, 0.0, 0.0)):
    o = Obj(name)
    h = size / 2
    cx, cy, cz = center
    for z in (-h, h):
        for y in (-h, h):
            for x in (-h, h):
                o.point((cx + x, cy + y, cz + z))
    # Index = x + 2y + 4z; each face counter-clockwise seen from outside.
    for quad in ((0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (1, 3, 7, 5), (0, 4, 6, 2)):
        o.face(quad, 0, [(0, 0), (1, 0), (1, 1), (0, 1)])
    return o


def sphere(name, radius=1.0, slices=64, stacks=32):
    o = Obj(name)
    top = o.point((0, radius, 0))
    rings = []
    for i in range(1, stacks):
        phi = math.pi * i / stacks
        ring = []
        for j in range(slices):
            theta = 2 * math.pi * j / slices
            ring.append(o.point((radius * math.sin(phi) * math.cos(theta), radius * math.cos(phi),
                                 radius * math.sin(phi) * math.sin(theta))))
        rings.append(ring)
    bottom = o.point((0, -radius, 0))
    for j in range(slices):
        k = (j + 1) % slices
        o.face((top, rings[0][k], rings[0][j]))
        for i in range(stacks - 2):
            o.face((rings[i][j], rings[i][k], rings[i + 1][k], rings[i + 1][j]))
        o.face((bottom, rings[-1][j], rings[-1][k]))
    o.facet = 89.5
    return o


def cylinder(name, radius=1.0, height=2.0, slices=16):
    o = Obj(name)
    low = [o.point((radius * math.cos(2 * math.pi * j / slices), -height / 2,
                    radius * math.sin(2 * math.pi * j / slices))) for j in range(slices)]
    high = [o.point((radius * math.cos(2 * math.pi * j / slices), height / 2,
                     radius * math.sin(2 * math.pi * j / slices))) for j in range(slices)]
    for j in range(slices):
        k = (j + 1) % slices
        o.face((low[j], high[j], high[k], low[k]))
    # The caps as polygons of every corner.
    o.face(tuple(reversed(high)))
    o.face(tuple(low))
    o.facet = 60.0
    return o


def torus(name, major=2.0, minor=0.5, slices=24, sides=12):
    o = Obj(name)
    grid = []
    for i in range(slices):
        a = 2 * math.pi * i / slices
        row = []
        for j in range(sides):
            b = 2 * math.pi * j / sides
            r = major + minor * math.cos(b)
            row.append(o.point((r * math.cos(a), minor * math.sin(b), r * math.sin(a))))
        grid.append(row)
    for i in range(slices):
        for j in range(sides):
            i2, j2 = (i + 1) % slices, (j + 1) % sides
            o.face((grid[i][j], grid[i][j2], grid[i2][j2], grid[i2][j]))
    return o


def write_mqo(path, objects, materials):
    out = ["Metasequoia Document", "Format Text Ver 1.0", "",
           "Scene {", "\tpos 0.0000 0.0000 1500.0000", "\tlookat 0.0000 0.0000 0.0000", "\thead -0.5236",
           "\tpich 0.5236", "\tortho 0", "\tzoom2 5.0000", "\tamb 0.250 0.250 0.250", "}"]
    if materials:
        out.append("Material %d {" % len(materials))
        for m in materials:
            out.append("\t" + m)
        out.append("}")
    for o in objects:
        out += ["Object \"%s\" {" % o.name, "\tdepth %d" % o.depth, "\tfolding 0",
                "\tscale 1.000000 1.000000 1.000000", "\trotation 0.000000 0.000000 0.000000",
                "\ttranslation 0.000000 0.000000 0.000000", "\tvisible 15", "\tlocking 0", "\tshading 1",
                "\tfacet %.1f" % o.facet, "\tcolor 0.898 0.498 0.698", "\tcolor_type 0"]
        if o.mirror_axis:
            out += ["\tmirror 1", "\tmirror_axis %d" % o.mirror_axis]
        out.append("\tvertex %d {" % len(o.positions))
        for p in o.positions:
            out.append("\t\t" + " ".join(fmt(v) for v in p))
        out.append("\t}")
        out.append("\tface %d {" % len(o.faces))
        for indices, material, uvs, cols in o.faces:
            line = "\t\t%d V(%s)" % (len(indices), " ".join(str(i) for i in indices))
            if materials:
                line += " M(%d)" % material
            if uvs:
                line += " UV(%s)" % " ".join("%.5f %.5f" % uv for uv in uvs)
            if cols:
                line += " COL(%s)" % " ".join(str(c) for c in cols)
            out.append(line)
        out.append("\t}")
        out.append("}")
    out.append("Eof")
    with open(path, "wb") as f:
        f.write(("\r\n".join(out) + "\r\n").encode("ascii"))


def mirrored(o):
    """The faces and positions that mirroring adds, written out: for every
    axis combination, positions with those coordinates negated and faces
    with their corner order reversed for an odd number of axes."""
    positions = list(o.positions)
    faces = [f[0] for f in o.faces]
    n = len(o.positions)
    block = 0
    for combination in range(1, 8):
        if combination & ~o.mirror_axis:
            continue
        block += 1
        axes = [a for a in range(3) if combination & (1 << a)]
        for p in o.positions:
            positions.append(tuple(-v if a in axes else v for a, v in enumerate(p)))
        for indices, _, _, _ in o.faces:
            moved = [i + n * block for i in indices]
            faces.append(tuple(reversed(moved)) if len(axes) % 2 else tuple(moved))
    return positions, faces


def write_obj(path, objects):
    out = []
    base = 1
    for o in objects:
        positions, faces = mirrored(o) if o.mirror_axis else (o.positions, [f[0] for f in o.faces])
        out.append("o %s" % o.name)
        for p in positions:
            out.append("v " + " ".join(fmt(v) for v in p))
        for f in faces:
            # Only triangles and quadrangles are models' faces.
            if len(f) in (3, 4):
                out.append("f " + " ".join(str(i + base) for i in f))
        base += len(positions)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    parent = cube("parent", 1.0, (0, 3, 0))
    child = torus("child")
    child.depth = 1
    shapes = [cube("cube"), sphere("sphere", 1.0, 24, 12), cylinder("cylinder"), parent, child]
    for axis in (1, 2, 4, 7):
        m = cube("mirror%d" % axis, 1.0, (2.0, 3.0, 4.0))
        m.mirror_axis = axis
        shapes.append(m)
    # The cylinder's caps are polygons of 16 corners: a model keeps only
    # triangles and quadrangles, so the OBJ leaves them out too.
    write_mqo(os.path.join(outdir, "shapes.mqo"), shapes, [])
    write_obj(os.path.join(outdir, "shapes.obj"), shapes)

    write_mqo(os.path.join(outdir, "sphere.mqo"), [sphere("sphere")], [])
    hard = cube("cube")
    hard.facet = 89.5
    write_mqo(os.path.join(outdir, "cube.mqo"), [hard], [])
    cyl = cylinder("cylinder")
    # Caps as fans of triangles around their centres, so that they are kept.
    cyl.faces = cyl.faces[:-2]
    top = cyl.point((0, 1.0, 0))
    bottom = cyl.point((0, -1.0, 0))
    slices = 16
    for j in range(slices):
        k = (j + 1) % slices
        cyl.face((top, slices + k, slices + j))
        cyl.face((bottom, j, k))
    write_mqo(os.path.join(outdir, "cylinder.mqo"), [cyl], [])

    materials = [
        '"paint" col(1.000 0.500 0.500 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00) tex("paint.png")',
        '"decal" col(1.000 1.000 1.000 1.000) dif(1.000) amb(0.600) emi(0.000) spc(0.000) power(5.00) '
        'tex("decal.png") aplane("decal_alpha.png")',
        '"rough" col(0.500 0.500 0.500 1.000) dif(1.000) amb(0.600) emi(0.000) spc(0.000) power(5.00) '
        'bump("height.png")',
    ]
    boxes = []
    for i in range(3):
        b = cube("box%d" % i, 1.0, (2.0 * i, 0, 0))
        b.faces = [(f[0], i, f[2], [0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF]) for f in b.faces]
        boxes.append(b)
    write_mqo(os.path.join(outdir, "materials.mqo"), boxes, materials)


if __name__ == "__main__":
    main()
