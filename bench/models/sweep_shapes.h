// The shapes of the mode sweeps: bodies of welded triangles inside the closed box [-1, 1]^3 of
// family FARFIELD, whose grid planes (at multiples of a power of two) the bodies' faces meet on,
// just off (1e-12 beside the plane x = 0, as float keeps it) or between; thin plates and gaps
// narrower than a cell; concave and sharp convex edges; a slender rod and a tiny cube; several
// bodies; a block with a hole through it; nested bodies with two materials; faces cut into long
// slivers (aspect ratio about 1000); a dense bumpy scan; a box split into two materials by an
// internal wall; a baffle inside one material. Each shape carries its material points (off the
// grid planes) and the volume every material must get.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "dense_body.h"
#include "spheres.h"
#include "triangle_soup.h"

namespace bench_models {

struct sweep_shape {
  std::string name;
  std::string what;
  triangle_soup soup;                       // triangle families number family_names from 1
  std::vector<std::string> family_names;
  std::vector<std::string> internal_walls;  // families that are internal walls
  struct material_point {
    double x, y, z;
    std::string family;
  };
  std::vector<material_point> points;
  std::vector<std::pair<std::string, double>> volumes;  // per material

  // The area of the triangles of every family but FARFIELD.
  [[nodiscard]] double body_area() const {
    double a = 0;
    for (int t = 0; t < soup.n_tris(); ++t) {
      if (family_names[std::size_t(soup.family[std::size_t(t)] - 1)] == "FARFIELD") continue;
      const double* p[3];
      for (int k = 0; k < 3; ++k) p[k] = &soup.xyz[3 * std::size_t(soup.tri[3 * std::size_t(t) + std::size_t(k)])];
      const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double w[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      a += 0.5 * std::sqrt(std::pow(u[1] * w[2] - u[2] * w[1], 2) + std::pow(u[2] * w[0] - u[0] * w[2], 2) +
                           std::pow(u[0] * w[1] - u[1] * w[0], 2));
    }
    return a;
  }

  int family(const std::string& f) {
    for (std::size_t i = 0; i < family_names.size(); ++i)
      if (family_names[i] == f) return int(i) + 1;
    family_names.push_back(f);
    return int(family_names.size());
  }
};

// The signed volume of the triangles added since `first`.
inline double soup_volume(const triangle_soup& s, int first_tri) {
  double v = 0;
  for (int t = first_tri; t < s.n_tris(); ++t) {
    const double* a = &s.xyz[3 * std::size_t(s.tri[3 * std::size_t(t)])];
    const double* b = &s.xyz[3 * std::size_t(s.tri[3 * std::size_t(t) + 1])];
    const double* c = &s.xyz[3 * std::size_t(s.tri[3 * std::size_t(t) + 2])];
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return v / 6;
}

// A box with welded corners, each side cut into n[u] x n[v] squares of two triangles facing out
// (inward with `inward`): the volume it adds.
inline double add_cut_box(triangle_soup& s, const double lo[3], const double hi[3], const int n[3], int family,
                          bool inward = false) {
  const int first = s.n_tris();
  std::map<std::array<int, 3>, int> at;
  auto point = [&](int i, int j, int k) {
    auto [it, fresh] = at.emplace(std::array<int, 3>{i, j, k}, 0);
    if (fresh)
      it->second = s.add_point(lo[0] + (hi[0] - lo[0]) * i / n[0], lo[1] + (hi[1] - lo[1]) * j / n[1],
                               lo[2] + (hi[2] - lo[2]) * k / n[2]);
    return it->second;
  };
  for (int d = 0; d < 3; ++d) {
    const int u = (d + 1) % 3, w = (d + 2) % 3;
    for (int side = 0; side < 2; ++side)
      for (int a = 0; a < n[u]; ++a)
        for (int b = 0; b < n[w]; ++b) {
          int q[4];
          const int du[4] = {0, 1, 1, 0}, dw[4] = {0, 0, 1, 1};
          for (int c = 0; c < 4; ++c) {
            int ijk[3];
            ijk[d] = side ? n[d] : 0;
            ijk[u] = a + du[c];
            ijk[w] = b + dw[c];
            q[c] = point(ijk[0], ijk[1], ijk[2]);
          }
          // (u, w) turn counter-clockwise about +d: the high side faces out as it is.
          const bool flip = (side == 0) != inward;
          if (flip) {
            s.add_tri(q[0], q[2], q[1], family);
            s.add_tri(q[0], q[3], q[2], family);
          } else {
            s.add_tri(q[0], q[1], q[2], family);
            s.add_tri(q[0], q[2], q[3], family);
          }
        }
  }
  return soup_volume(s, first);
}

inline double add_plain_box(triangle_soup& s, double x0, double y0, double z0, double x1, double y1, double z1,
                            int family) {
  const double lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
  const int n[3] = {1, 1, 1};
  return add_cut_box(s, lo, hi, n, family);
}

// A prism over a counter-clockwise polygon in (x, y) that is star-shaped from its first corner,
// from z0 to z1: the volume it adds.
inline double add_extrusion(triangle_soup& s, const std::vector<std::array<double, 2>>& poly, double z0, double z1,
                            int family) {
  const int first = s.n_tris();
  const int n = int(poly.size());
  std::vector<int> lo, hi;
  for (const auto& p : poly) lo.push_back(s.add_point(p[0], p[1], z0));
  for (const auto& p : poly) hi.push_back(s.add_point(p[0], p[1], z1));
  for (int i = 1; i + 1 < n; ++i) {
    s.add_tri(lo[0], lo[size_t(i + 1)], lo[size_t(i)], family);
    s.add_tri(hi[0], hi[size_t(i)], hi[size_t(i + 1)], family);
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    s.add_tri(lo[size_t(i)], lo[size_t(j)], hi[size_t(j)], family);
    s.add_tri(lo[size_t(i)], hi[size_t(j)], hi[size_t(i)], family);
  }
  return soup_volume(s, first);
}

// A cylinder of n sides about the axis through c along x, closed by fans: the volume it adds.
inline double add_rod(triangle_soup& s, const double c[3], double r, double length, int n, int family) {
  const int first = s.n_tris();
  const double pi = 3.14159265358979323846;
  const int a = s.add_point(c[0] - length / 2, c[1], c[2]), b = s.add_point(c[0] + length / 2, c[1], c[2]);
  std::vector<int> lo, hi;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * pi * i / n;
    lo.push_back(s.add_point(c[0] - length / 2, c[1] + r * std::cos(t), c[2] + r * std::sin(t)));
    hi.push_back(s.add_point(c[0] + length / 2, c[1] + r * std::cos(t), c[2] + r * std::sin(t)));
  }
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    s.add_tri(a, lo[size_t(j)], lo[size_t(i)], family);
    s.add_tri(b, hi[size_t(i)], hi[size_t(j)], family);
    s.add_tri(lo[size_t(i)], lo[size_t(j)], hi[size_t(j)], family);
    s.add_tri(lo[size_t(i)], hi[size_t(j)], hi[size_t(i)], family);
  }
  return soup_volume(s, first);
}

// A square frame: the square of side `outer` with a square hole of side `inner` through it along
// z, from z0 to z1: the volume it adds.
inline double add_frame(triangle_soup& s, double outer, double inner, double z0, double z1, int family) {
  const int first = s.n_tris();
  const double o = outer / 2, i = inner / 2;
  const double sq[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  int O[2][4], I[2][4];
  for (int k = 0; k < 4; ++k)
    for (int h = 0; h < 2; ++h) {
      O[h][k] = s.add_point(o * sq[k][0], o * sq[k][1], h ? z1 : z0);
      I[h][k] = s.add_point(i * sq[k][0], i * sq[k][1], h ? z1 : z0);
    }
  auto quad = [&](int a, int b, int c, int d) {
    s.add_tri(a, b, c, family);
    s.add_tri(a, c, d, family);
  };
  for (int k = 0; k < 4; ++k) {
    const int m = (k + 1) % 4;
    quad(O[1][k], O[1][m], I[1][m], I[1][k]);  // top, facing +z
    quad(O[0][k], I[0][k], I[0][m], O[0][m]);  // bottom, facing -z
    quad(O[0][k], O[0][m], O[1][m], O[1][k]);  // outer side
    quad(I[0][m], I[0][k], I[1][k], I[1][m]);  // side of the hole, facing into it
  }
  return soup_volume(s, first);
}

// Moves and scales the points added since `first_point`.
inline void place(triangle_soup& s, int first_point, double scale, double dx, double dy, double dz) {
  for (std::size_t i = 3 * std::size_t(first_point); i + 2 < s.xyz.size(); i += 3) {
    s.xyz[i] = s.xyz[i] * scale + dx;
    s.xyz[i + 1] = s.xyz[i + 1] * scale + dy;
    s.xyz[i + 2] = s.xyz[i + 2] * scale + dz;
  }
}

// Every shape, each in the closed box [-1, 1]^3 (8 units of volume) with material FLUID near a
// corner unless it says otherwise.
inline std::vector<sweep_shape> sweep_shapes() {
  std::vector<sweep_shape> out;
  auto start = [&](const char* name, const char* what, bool farfield = true) -> sweep_shape& {
    out.emplace_back();
    sweep_shape& s = out.back();
    s.name = name;
    s.what = what;
    if (farfield) add_plain_box(s.soup, -1, -1, -1, 1, 1, 1, s.family("FARFIELD"));
    return s;
  };
  auto fluid = [](sweep_shape& s, double bodies) {
    s.points.push_back({-0.9, -0.9, -0.9, "FLUID"});
    s.volumes.push_back({"FLUID", 8 - bodies});
  };
  {
    sweep_shape& s = start("cube_on_planes", "a box whose faces lie on grid planes");
    fluid(s, add_plain_box(s.soup, 0, -0.25, -0.25, 0.5, 0.25, 0.25, s.family("BODY")));
  }
  {
    sweep_shape& s = start("cube_1e-12_off", "a box with two faces 1e-12 beside the grid planes x = 0 and y = 0");
    fluid(s, add_plain_box(s.soup, 1e-12, -0.25, -0.25, 0.5, 1e-12, 0.25, s.family("BODY")));
  }
  {
    sweep_shape& s = start("cube_between", "a box with its faces between grid planes");
    fluid(s, add_plain_box(s.soup, 0.0123, -0.2377, -0.2129, 0.5123, 0.2623, 0.2871, s.family("BODY")));
  }
  {
    sweep_shape& s = start("thin_plate", "a plate 0.01 thick");
    fluid(s, add_plain_box(s.soup, -0.3, -0.3, 0.0031, 0.3, 0.3, 0.0131, s.family("PLATE")));
  }
  {
    sweep_shape& s = start("thin_gap", "two blocks 0.01 apart");
    double v = add_plain_box(s.soup, -0.5, -0.3, -0.3, -0.005, 0.3, 0.3, s.family("LEFT"));
    v += add_plain_box(s.soup, 0.005, -0.3, -0.3, 0.5, 0.3, 0.3, s.family("RIGHT"));
    fluid(s, v);
  }
  {
    sweep_shape& s = start("l_block", "an L-shaped block: a concave edge");
    fluid(s, add_extrusion(s.soup, {{-0.3, -0.3}, {0.3, -0.3}, {0.3, 0.01}, {0.01, 0.01}, {0.01, 0.3}, {-0.3, 0.3}},
                           -0.3, 0.3, s.family("BODY")));
  }
  {
    sweep_shape& s = start("wedge", "a wedge with a 14 degree convex edge");
    fluid(s, add_extrusion(s.soup, {{-0.4, -0.1}, {0.4, 0.0123}, {-0.4, 0.1}}, -0.3, 0.3, s.family("BODY")));
  }
  {
    sweep_shape& s = start("slender_rod", "a rod of radius 0.02 and length 1.4");
    const double c[3] = {0, 0.0123, 0.0123};
    fluid(s, add_rod(s.soup, c, 0.02, 1.4, 24, s.family("ROD")));
  }
  {
    sweep_shape& s = start("tiny_feature", "a block and a cube of side 0.02 beside it");
    double v = add_plain_box(s.soup, -0.5, -0.25, -0.25, 0.3, 0.25, 0.25, s.family("BODY"));
    v += add_plain_box(s.soup, 0.5, 0.5, 0.5, 0.52, 0.52, 0.52, s.family("TINY"));
    fluid(s, v);
  }
  {
    sweep_shape& s = start("several_bodies", "four spheres in a row");
    double v = 0;
    for (int k = 0; k < 4; ++k) {
      const double c[3] = {-0.6 + 0.4 * k, 0.03 * k, 0.0};
      const int first = s.soup.n_tris();
      add_lat_long_sphere(s.soup, c, 0.15, lat_rings_for(2000), s.family("BODY" + std::to_string(k + 1)));
      v += soup_volume(s.soup, first);
    }
    fluid(s, v);
  }
  {
    sweep_shape& s = start("hole_through", "a square frame: a hole through the body");
    fluid(s, add_frame(s.soup, 0.8, 0.3, -0.15, 0.15, s.family("FRAME")));
  }
  {
    sweep_shape& s = start("nested_two_materials", "a hollow box around a core, faces on grid planes: FLUID outside, GAP inside");
    const double lo[3] = {-0.75, -0.75, -0.75}, hi[3] = {0.75, 0.75, 0.75}, ilo[3] = {-0.5, -0.5, -0.5},
                 ihi[3] = {0.5, 0.5, 0.5};
    const int n[3] = {1, 1, 1};
    const int shell = s.family("SHELL");
    const double outer = add_cut_box(s.soup, lo, hi, n, shell);
    const double cavity = -add_cut_box(s.soup, ilo, ihi, n, shell, true);
    const double core = add_plain_box(s.soup, -0.25, -0.25, -0.25, 0.25, 0.25, 0.25, s.family("CORE"));
    s.points.push_back({-0.9, -0.9, -0.9, "FLUID"});
    s.points.push_back({0.3712, 0.3812, 0.3912, "GAP"});
    s.volumes.push_back({"FLUID", 8 - outer});
    s.volumes.push_back({"GAP", cavity - core});
  }
  {
    sweep_shape& s = start("slivers", "a box whose faces are cut into slivers of aspect ratio 1000");
    const double lo[3] = {-0.25, -0.25, -0.25}, hi[3] = {0.25, 0.25, 0.25};
    const int n[3] = {1000, 1, 1};
    fluid(s, add_cut_box(s.soup, lo, hi, n, s.family("BODY")));
  }
  {
    sweep_shape& s = start("dense_scan", "a bumpy body of 100,000 jittered small triangles");
    uniform_sequence jitter(20240601);
    const int first_point = s.soup.n_points(), first = s.soup.n_tris();
    add_bumpy_body(s.soup, jitter, 100000, s.family("SCAN"));
    place(s.soup, first_point, 0.45, 0.0123, 0, 0);
    fluid(s, std::fabs(soup_volume(s.soup, first)));
  }
  {
    sweep_shape& s = start("two_materials", "the box split at x = 0.1 by an internal wall: materials A and B", false);
    const int far = s.family("FARFIELD"), wall = s.family("WALL");
    s.internal_walls.push_back("WALL");
    const double xs[3] = {-1, 0.1, 1};
    int p[3][2][2];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) p[i][j][k] = s.soup.add_point(xs[i], j ? 1 : -1, k ? 1 : -1);
    auto quad = [&](int a, int b, int c, int d, int f) {
      s.soup.add_tri(a, b, c, f);
      s.soup.add_tri(a, c, d, f);
    };
    quad(p[0][0][0], p[0][0][1], p[0][1][1], p[0][1][0], far);  // x = -1, facing -x
    quad(p[2][0][0], p[2][1][0], p[2][1][1], p[2][0][1], far);  // x = 1
    quad(p[1][0][0], p[1][1][0], p[1][1][1], p[1][0][1], wall);  // the wall, facing +x
    for (int h = 0; h < 2; ++h) {
      const int a = h, b = h + 1;
      quad(p[a][0][0], p[b][0][0], p[b][0][1], p[a][0][1], far);  // y = -1
      quad(p[a][1][0], p[a][1][1], p[b][1][1], p[b][1][0], far);  // y = 1
      quad(p[a][0][0], p[a][1][0], p[b][1][0], p[b][0][0], far);  // z = -1
      quad(p[a][0][1], p[b][0][1], p[b][1][1], p[a][1][1], far);  // z = 1
    }
    s.points.push_back({-0.4567, 0.0123, 0.0234, "A"});
    s.points.push_back({0.5432, 0.0123, 0.0234, "B"});
    s.volumes.push_back({"A", 1.1 * 4});
    s.volumes.push_back({"B", 0.9 * 4});
  }
  {
    sweep_shape& s = start("baffle", "a zero-thickness baffle (internal wall) inside one material");
    const int baffle = s.family("BAFFLE");
    s.internal_walls.push_back("BAFFLE");
    const int a = s.soup.add_point(-0.4, -0.4, 0.0123), b = s.soup.add_point(0.4, -0.4, 0.0123),
              c = s.soup.add_point(0.4, 0.4, 0.0123), d = s.soup.add_point(-0.4, 0.4, 0.0123);
    s.soup.add_tri(a, b, c, baffle);
    s.soup.add_tri(a, c, d, baffle);
    fluid(s, 0);
  }
  return out;
}

}  // namespace bench_models
