#!/usr/bin/env python3
# Writes x7.geodef: the unit cube as six bilinear B-spline faces (du x dv outward), each trimmed
# by one loop of four two-point polyline coedges round its parameter square; the top face has a
# clockwise square hole (0.25..0.75) that a seventh bilinear patch fills.
faces = {
    "bottom": lambda u, v: (v, u, 0),
    "top": lambda u, v: (u, v, 1),
    "xlo": lambda u, v: (0, v, u),
    "xhi": lambda u, v: (1, u, v),
    "ylo": lambda u, v: (u, 0, v),
    "yhi": lambda u, v: (v, 1, u),
    "lid": lambda u, v: (0.25 + 0.5 * u, 0.25 + 0.5 * v, 1),
}


def loop(corners):
    out = ["loop n_curves 4"]
    for i in range(4):
        a, b = corners[i], corners[(i + 1) % 4]
        out += ["polyline n_points 2", "%g %g" % a, "%g %g" % b]
    return out


square = [(0, 0), (1, 0), (1, 1), (0, 1)]
hole = [(0.25, 0.25), (0.25, 0.75), (0.75, 0.75), (0.75, 0.25)]
lines = ["// geodef file version 1.1", "// written by make_x7.py - a closed trimmed box", "set_triangulation_tolerance 0.001"]
for name, f in faces.items():
    loops = [square] + ([hole] if name == "top" else [])
    lines += ["define_surface name %s family WALL" % name, "trim_surface n_loops %d" % len(loops)]
    for l in loops:
        lines += loop(l)
    lines += ["bspline", "2,2,2,2,0", "0,0,1,1", "0,0,1,1"]
    for v in (0, 1):
        for u in (0, 1):
            lines.append("%g,%g,%g" % f(u, v))
lines += ["material_point 0.5 0.5 0.5 name FLUID family FLUID", "return"]
open(__file__.replace("make_x7.py", "x7.geodef"), "w").write("\n".join(lines) + "\n")
