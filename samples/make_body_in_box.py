#!/usr/bin/env python3
"""Writes body_in_box.geodef: a cube and an icosphere inside a closed box, with families, a
material point in the fluid between them and a density polyhedron around the sphere."""
import math

def box(x0, y0, z0, x1, y1, z1):
    p = [(x, y, z) for z in (z0, z1) for y in (y0, y1) for x in (x0, x1)]
    # Outward-facing quads of the bit-coded corners, split into triangles.
    quads = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    t = []
    for a, b, c, d in quads:
        t += [(a, b, c), (a, c, d)]
    return p, t

def icosphere(cx, cy, cz, r, levels):
    g = (1 + 5 ** 0.5) / 2
    v = [(-1, g, 0), (1, g, 0), (-1, -g, 0), (1, -g, 0), (0, -1, g), (0, 1, g), (0, -1, -g), (0, 1, -g),
         (g, 0, -1), (g, 0, 1), (-g, 0, -1), (-g, 0, 1)]
    f = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
         (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5),
         (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    v = [tuple(c / math.sqrt(sum(x * x for x in p)) for c in p) for p in v]
    for _ in range(levels):
        mid = {}
        def m(a, b):
            k = (min(a, b), max(a, b))
            if k not in mid:
                p = [(v[a][i] + v[b][i]) / 2 for i in range(3)]
                n = math.sqrt(sum(x * x for x in p))
                v.append(tuple(x / n for x in p))
                mid[k] = len(v) - 1
            return mid[k]
        nf = []
        for a, b, c in f:
            ab, bc, ca = m(a, b), m(b, c), m(c, a)
            nf += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        f = nf
    return [(cx + r * x, cy + r * y, cz + r * z) for x, y, z in v], f

def surface(out, name, family, pts, tris):
    out.append(f"define_surface name {name} family {family} tetra_size 0.5")
    out.append(f"unstruct_mesh n_points {len(pts)} n_triangles {len(tris)}")
    out += [f"{x:.9g} {y:.9g} {z:.9g}" for x, y, z in pts]
    out += [f"{a} {b} {c}" for a, b, c in tris]

out = ["// geodef file version 1.1", "// gridbrick sample: a cube and a sphere in a box", "set_triangulation_tolerance 0.001"]
surface(out, "outer_box", "FARFIELD", *box(0, 0, 0, 4, 2, 2))
surface(out, "cube", "CUBE", *box(0.6, 0.6, 0.6, 1.4, 1.4, 1.4))
surface(out, "sphere", "SPHERE", *icosphere(2.8, 1.0, 1.0, 0.45, 2))
out.append("define_density_poly npnts 8 size 0.1 name near_sphere")
out += [f"{x} {y} {z}" for z in (0.4, 1.6) for y in (0.4, 1.6) for x in (2.2, 3.4)]
out.append("material_point 2.0 1.0 1.0 name FLUID family FLUID")
out.append("define_model 0.5 natural_size 0.1")
out.append("return")
open(__file__.replace("make_body_in_box.py", "body_in_box.geodef"), "w").write("\n".join(out) + "\n")
