// Closed bodies bounded by trimmed B-spline surfaces, as model-file text inside a triangulated
// outer box with a material point: boxes of six planar patches (optionally sharing B-spline edge
// curves whose pcurves the reader projects), cylinders and tubes with trimmed caps (discs, and
// annuli round a hole), spheres of one rational surface with two poles and tori of one surface
// closed both ways. Each writer returns 0,
// or 1 once the stream has failed.
#pragma once

#include <cmath>
#include <cstdio>

namespace bench_models {

// The outer box [0, L]^3 of family FARFIELD (12 triangles, normals out) and the material point.
inline void write_geodef_outer_box(FILE* f, double L, const double fluid[3]) {
  std::fputs("define_surface name outer_box family FARFIELD\nunstruct_mesh n_points 8 n_triangles 12\n", f);
  for (int c = 0; c < 8; ++c) std::fprintf(f, "%.14g %.14g %.14g\n", (c & 1) * L, (c >> 1 & 1) * L, (c >> 2 & 1) * L);
  std::fputs("0 2 3\n0 3 1\n4 5 7\n4 7 6\n0 1 5\n0 5 4\n2 6 7\n2 7 3\n0 4 6\n0 6 2\n1 3 7\n1 7 5\n", f);
  std::fprintf(f, "material_point %.14g %.14g %.14g name FLUID family FLUID\n", fluid[0], fluid[1], fluid[2]);
}

// A bilinear patch through four corners (u along a->b, v along a->d), trimmed by its parameter
// square: by a polyline, or (edge names given) by four coedges on the named curves without pcurves.
inline void write_bilinear_patch(FILE* f, const char* name, const char* family, const double a[3], const double b[3],
                                 const double c[3], const double d[3], const char* const* edges = nullptr,
                                 const int* reversed = nullptr) {
  std::fprintf(f, "define_surface name %s family %s\ntrim_surface n_loops 1\n", name, family);
  if (!edges) {
    std::fputs("loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n", f);
  } else {
    std::fputs("loop n_curves 4\n", f);
    for (int e = 0; e < 4; ++e) std::fprintf(f, "coedge 3dcurve %s%s\nnull_pcurve\n", reversed[e] ? "- " : "", edges[e]);
  }
  std::fputs("bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n", f);
  for (const double* p : {a, b, d, c}) std::fprintf(f, "%.14g,%.14g,%.14g\n", p[0], p[1], p[2]);
}

// The box [lo, lo + s]^3 with outward normals (u x v out of the body). With shared_edges its twelve
// edges are linear B-spline curves that the faces' loops name.
inline int write_geodef_trimmed_box(FILE* f, const double lo[3], double s, bool shared_edges, const char* family) {
  double P[8][3];
  for (int c = 0; c < 8; ++c)
    for (int k = 0; k < 3; ++k) P[c][k] = lo[k] + ((c >> k) & 1) * s;
  // Faces as corner quadruples a, b, c, d running counter-clockwise seen from outside.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  char names[12][32];
  int edge_of[8][8];
  int n_edges = 0;
  for (auto& row : edge_of)
    for (int& e : row) e = -1;
  if (shared_edges)
    for (const auto& q : faces)
      for (int e = 0; e < 4; ++e) {
        const int a = q[e], b = q[(e + 1) % 4];
        if (edge_of[a][b] >= 0) continue;
        std::snprintf(names[n_edges], sizeof names[n_edges], "%s_e%d", family, n_edges);
        std::fprintf(f, "define_curve family %s name %s\nbspline\n2,2,0\n0,0,1,1\n", family, names[n_edges]);
        std::fprintf(f, "%.14g,%.14g,%.14g\n%.14g,%.14g,%.14g\n", P[a][0], P[a][1], P[a][2], P[b][0], P[b][1], P[b][2]);
        edge_of[a][b] = n_edges;
        edge_of[b][a] = n_edges;
        ++n_edges;
      }
  for (int i = 0; i < 6; ++i) {
    const int* q = faces[i];
    char name[64];
    std::snprintf(name, sizeof name, "%s_face%d", family, i);
    // Parameter square corners (0,0) a, (1,0) b, (1,1) c, (0,1) d: the loop runs a b c d.
    const char* edges[4] = {nullptr, nullptr, nullptr, nullptr};
    int reversed[4] = {0, 0, 0, 0};
    if (shared_edges) {
      // Find each curve's direction from the order it was defined in: a face loop names a curve
      // reversed when the curve was defined from b to a.
      for (int e = 0; e < 4; ++e) {
        const int a = q[e], b = q[(e + 1) % 4];
        int first_a = -1;
        for (int j = 0; j < 6 && first_a < 0; ++j)
          for (int k = 0; k < 4; ++k) {
            const int x = faces[j][k], y = faces[j][(k + 1) % 4];
            if ((x == a && y == b) || (x == b && y == a)) {
              first_a = x;
              break;
            }
          }
        edges[e] = names[edge_of[a][b]];
        reversed[e] = first_a == a ? 0 : 1;
      }
    }
    write_bilinear_patch(f, name, family, P[q[0]], P[q[1]], P[q[2]], P[q[3]], shared_edges ? edges : nullptr,
                         reversed);
  }
  return std::ferror(f) ? 1 : 0;
}

// The rational quadratic full circle: 9 points (x, y, w) of the unit circle, counter-clockwise from
// (1, 0), and its knots.
constexpr const char* k_circle_knots = "0,0,0,0.25,0.25,0.5,0.5,0.75,0.75,1,1,1";
inline void unit_circle_point(int i, double* x, double* y, double* w) {
  const double h = std::sqrt(0.5);
  const double pts[9][3] = {{1, 0, 1}, {h, h, h}, {0, 1, 1}, {-h, h, h}, {-1, 0, 1},
                            {-h, -h, h}, {0, -1, 1}, {h, -h, h}, {1, 0, 1}};
  *x = pts[i][0] / pts[i][2];
  *y = pts[i][1] / pts[i][2];
  *w = pts[i][2];
}

// A circle of radius r round (cu, cv) in parameter space as a loop of one rational pcurve;
// counter-clockwise (an outer loop) or clockwise (a hole).
inline void write_circle_loop(FILE* f, double cu, double cv, double r, bool clockwise) {
  std::fprintf(f, "loop n_curves 1\nbspline\n9,3,1\n%s\n", k_circle_knots);
  for (int k = 0; k < 9; ++k) {
    double x, y, w;
    unit_circle_point(k, &x, &y, &w);
    if (clockwise) y = -y;
    const double u = cu + r * x, v = cv + r * y;
    std::fprintf(f, "%.14g,%.14g,%.14g\n", u * w, v * w, w);
  }
}

// The side of a cylinder of radius r round the z axis through (cx, cy), from z0 to z1: u round the
// circle, v up; outward when `outward`, else facing the axis (the wall of a hole). Trimmed by its
// parameter square.
inline void write_cylinder_side(FILE* f, const char* name, const char* family, double cx, double cy, double r,
                                double z0, double z1, bool outward) {
  std::fprintf(f, "define_surface name %s family %s\ntrim_surface n_loops 1\n", name, family);
  std::fputs("loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n", f);
  std::fprintf(f, "bspline\n9,2,3,2,1\n%s\n0,0,1,1\n", k_circle_knots);
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 9; ++k) {
      double x, y, w;
      unit_circle_point(k, &x, &y, &w);
      if (!outward) y = -y;
      const double z = j ? z1 : z0;
      std::fprintf(f, "%.14g,%.14g,%.14g,%.14g\n", (cx + r * x) * w, (cy + r * y) * w, z * w, w);
    }
}

// A cap at height z: the planar square [cx - r, cx + r] x [cy - r, cy + r] trimmed to the disc of
// radius r, less the disc of radius hole round the centre when hole > 0. Facing up when `up`.
inline void write_disc_cap(FILE* f, const char* name, const char* family, double cx, double cy, double r, double z,
                           double hole, bool up) {
  std::fprintf(f, "define_surface name %s family %s\ntrim_surface n_loops %d\n", name, family, hole > 0 ? 2 : 1);
  // Parameter square [0, 1]^2; the disc is the circle of radius 1/2 round its centre.
  write_circle_loop(f, 0.5, 0.5, 0.5, false);
  if (hole > 0) write_circle_loop(f, 0.5, 0.5, 0.5 * hole / r, true);
  std::fputs("bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n", f);
  // u along x; v along +y facing up, along -y facing down (u x v points the way the cap faces).
  const double y0 = up ? cy - r : cy + r, y1 = up ? cy + r : cy - r;
  std::fprintf(f, "%.14g,%.14g,%.14g\n%.14g,%.14g,%.14g\n", cx - r, y0, z, cx + r, y0, z);
  std::fprintf(f, "%.14g,%.14g,%.14g\n%.14g,%.14g,%.14g\n", cx - r, y1, z, cx + r, y1, z);
}

// A cylinder (hole 0) or a tube round a hole of radius hole, from z0 to z1.
inline int write_geodef_trimmed_cylinder(FILE* f, double cx, double cy, double r, double z0, double z1, double hole,
                                         const char* family) {
  char name[64];
  std::snprintf(name, sizeof name, "%s_side", family);
  write_cylinder_side(f, name, family, cx, cy, r, z0, z1, true);
  if (hole > 0) {
    std::snprintf(name, sizeof name, "%s_hole", family);
    write_cylinder_side(f, name, family, cx, cy, hole, z0, z1, false);
  }
  std::snprintf(name, sizeof name, "%s_top", family);
  write_disc_cap(f, name, family, cx, cy, r, z1, hole, true);
  std::snprintf(name, sizeof name, "%s_bottom", family);
  write_disc_cap(f, name, family, cx, cy, r, z0, hole, false);
  return std::ferror(f) ? 1 : 0;
}

// A sphere of radius r round c: one rational biquadratic surface, u round the polar axis (z), v
// from the south pole to the north pole, normals out; trimmed by its parameter square.
inline int write_geodef_trimmed_sphere(FILE* f, const double c[3], double r, const char* family) {
  std::fprintf(f, "define_surface name %s_sphere family %s\ntrim_surface n_loops 1\n", family, family);
  std::fputs("loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n", f);
  std::fprintf(f, "bspline\n9,5,3,3,1\n%s\n0,0,0,0.5,0.5,1,1,1\n", k_circle_knots);
  // The half circle from the south pole to the north pole in the (radius, z) plane.
  const double h = std::sqrt(0.5);
  const double meridian[5][3] = {{0, -1, 1}, {1, -1, h}, {1, 0, 1}, {1, 1, h}, {0, 1, 1}};
  for (const auto& m : meridian)
    for (int k = 0; k < 9; ++k) {
      double x, y, w;
      unit_circle_point(k, &x, &y, &w);
      const double W = w * m[2];
      const double px = c[0] + r * m[0] * x, py = c[1] + r * m[0] * y, pz = c[2] + r * m[1];
      std::fprintf(f, "%.14g,%.14g,%.14g,%.14g\n", px * W, py * W, pz * W, W);
    }
  return std::ferror(f) ? 1 : 0;
}

// A torus round the z axis through c, of major radius R and minor radius r: one rational
// biquadratic surface closed both ways, u round the axis, v round the tube from its outer
// equator, normals out; trimmed by its parameter square.
inline int write_geodef_trimmed_torus(FILE* f, const double c[3], double R, double r, const char* family) {
  std::fprintf(f, "define_surface name %s_torus family %s\ntrim_surface n_loops 1\n", family, family);
  std::fputs("loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n", f);
  std::fprintf(f, "bspline\n9,9,3,3,1\n%s\n%s\n", k_circle_knots, k_circle_knots);
  for (int j = 0; j < 9; ++j) {
    double a, b, wj;
    unit_circle_point(j, &a, &b, &wj);
    for (int i = 0; i < 9; ++i) {
      double x, y, wi;
      unit_circle_point(i, &x, &y, &wi);
      const double W = wi * wj, rad = R + r * a;
      std::fprintf(f, "%.14g,%.14g,%.14g,%.14g\n", (c[0] + rad * x) * W, (c[1] + rad * y) * W, (c[2] + r * b) * W, W);
    }
  }
  return std::ferror(f) ? 1 : 0;
}

}  // namespace bench_models
