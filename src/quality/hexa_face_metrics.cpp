// Hexahedron face kernels and the face, Ford, stretch and prism-thickness metrics.
#include "quality/hexa_face_metrics.h"

#include <algorithm>
#include <cmath>

#include "geoprim/element_measures.h"
#include "mesh/element_type.h"
#include "quality/face_warp.h"

namespace gridbrick {

namespace {

// Common exit for a metric that has no value: the marker goes to value, and the status 1 stands
// against 0 for success.
int undefined(double* value) {
  *value = undefined_quality;
  return 1;
}

bool is_hexa(int type) { return type == HEXA_8 || type == HEXA_20 || type == HEXA_27; }

vec3 corner(const double x[8], const double y[8], const double z[8], int c) { return vec3(x[c], y[c], z[c]); }

// Faces i0, i1, j0, j1, k0, k1 as Q1..Q4 in tensor numbering.
constexpr int face_corners[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 4, 1, 5}, {2, 6, 3, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};

// The larger of q and 1/q over the three pairs.
double worst_of_pairs(const double q[3]) {
  // Both q and 1/q are tried, so the order within a pair does not matter: ratios 0.5, 1 and 1 give
  // 2. No entry may be zero, which the callers check beforehand.
  double w = 0.0;
  for (int i = 0; i < 3; ++i) w = std::max({w, q[i], 1.0 / q[i]});
  return w;
}

// The cyclic corners of a hexahedron in tensor order, split by axis.
void tensor_axes(const vec3* p, double x[8], double y[8], double z[8]) {
  // Swaps 2 with 3 and 6 with 7, so that bits 0, 1 and 2 of a corner number give its side along i,
  // j and k. The face and edge tables below rely on that numbering.
  constexpr int order[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  for (int c = 0; c < 8; ++c) {
    x[c] = p[order[c]].pt[0];
    y[c] = p[order[c]].pt[1];
    z[c] = p[order[c]].pt[2];
  }
}

// Shared body of the four face metrics, for selectors 1 to 4; selector - 1 indexes both m and
// flags, so 0 is not allowed here. Null nodes answer 1 without writing value.
int face_metric(const vec3* p, int type, double* value, int selector) {
  if (!is_hexa(type)) return undefined(value);
  if (p == nullptr) return 1;
  double x[8], y[8], z[8];
  tensor_axes(p, x, y, z);
  double m[4] = {0, 0, 0, 0};
  int flags[4];
  hexa_face_metrics(selector, 1, x, y, z, &m[0], &m[1], &m[2], &m[3], flags);
  if (flags[selector - 1] == 0) return undefined(value);
  double v = m[selector - 1];
  // The aspect ratio is at least 1 and is reported inverted, so mean face sizes of 4 and 2 give 2
  // and then 0.5. The negated comparison also turns a NaN away.
  if (selector == 1) {
    if (!(std::fabs(v) > 1e-50)) return undefined(value);
    v = 1.0 / v;
  }
  *value = v;
  return 0;
}

// Angle in radians between u and v, guarded as the Ford scores take it.
double ford_angle(const vec3& u, const vec3& v) {
  // Very short sides count as angle 0, which avoids a division by nearly zero. The clamps below
  // catch a cosine that rounding pushed past 1 or -1, where acos would give NaN.
  const double l = u.length() * v.length();
  if (l < 5e-16) return 0.0;
  const double c = u.dot(v) / l;
  if (c > 1.0) return 0.0;
  if (c < -1.0) return 3.1415926;
  return std::acos(c);
}

// Doubles the score for each further multiple of h that s exceeds, from 1 up to a cap of 32. With
// s = 70 and h = 30 it passes 30 and 60 but not 90, giving 4; anything above 5 * h gives 32.
int ford_score(double s, double h) {
  int score = 1;
  for (int k = 1; score < 32 && s > k * h; ++k) score *= 2;
  return score;
}

}  // namespace

// The corners come in tensor order, so q1-q4 and q2-q3 are the diagonals. A unit square gives a
// vector of length 0.5; hexa_face_metrics takes only ratios and cosines of these vectors, where a
// common factor cancels. Orientation 0 reverses the direction.
void quad_area_vector(int orientation, const vec3& q1, const vec3& q2, const vec3& q3, const vec3& q4, vec3& area) {
  area = (q4 - q1).cross(q3 - q2) * 0.25;
  if (orientation == 0) area = area * -1.0;
}

// Volume by the divergence theorem, as a third of the sum of face centre times outward area
// vector. Moving the corners to their mean first keeps the products small for an element far from
// the origin.
double hexa_divergence_volume(int orientation, const double x[8], const double y[8], const double z[8]) {
  vec3 c(0, 0, 0);
  for (int i = 0; i < 8; ++i) c += corner(x, y, z, i);
  c = c * 0.125;
  vec3 P[8];
  for (int i = 0; i < 8; ++i) P[i] = corner(x, y, z, i) - c;
  // corners, then the two diagonals whose cross product points out of a positive element
  constexpr int faces[6][8] = {{0, 1, 2, 3, 3, 0, 1, 2}, {0, 1, 4, 5, 4, 1, 0, 5}, {4, 5, 6, 7, 6, 5, 4, 7},
                               {2, 3, 6, 7, 7, 2, 3, 6}, {0, 2, 4, 6, 6, 0, 2, 4}, {1, 3, 5, 7, 5, 3, 1, 7}};
  double sum = 0.0;
  for (const auto& f : faces) {
    // s is four times the face centre and the cross product twice the area vector, hence the
    // divisor 3 * 4 * 2 = 24. A unit cube adds 4 per face, so 24 / 24 = 1.
    const vec3 s = P[f[0]] + P[f[1]] + P[f[2]] + P[f[3]];
    const vec3 d1 = P[f[4]] - P[f[5]];
    const vec3 d2 = P[f[6]] - P[f[7]];
    sum += s.dot(d1.cross(d2));
  }
  const double v = sum / 24.0;
  return orientation == 0 ? -v : v;
}

// Selector 0 computes all four metrics, 1 to 4 just one. An output is written only when its flag
// is set, so callers must test the flag before reading it.
void hexa_face_metrics(int selector, int orientation, const double x[8], const double y[8], const double z[8],
                       double* aspect, double* distortion, double* area_ratio, double* parallelism, int flags[4]) {
  flags[0] = flags[1] = flags[2] = flags[3] = 0;
  // The cast turns a negative selector into a huge number, so one comparison rejects both ends.
  // The flags are already cleared by then.
  if (static_cast<unsigned>(selector) > 4u) return;
  const bool all = selector == 0;
  double V = 0.0;
  if (all || selector == 2) V = hexa_divergence_volume(orientation, x, y, z);
  vec3 A[6];
  double len[6] = {0, 0, 0, 0, 0, 0};
  if (selector != 2) {
    for (int f = 0; f < 6; ++f) {
      const int* q = face_corners[f];
      quad_area_vector(orientation, corner(x, y, z, q[0]), corner(x, y, z, q[1]), corner(x, y, z, q[2]),
                       corner(x, y, z, q[3]), A[f]);
      len[f] = A[f].length();
    }
  }
  if (all || selector == 1) {
    // Opposite faces are averaged per axis. A box of 1 by 2 by 3 has faces in the proportion 6, 3
    // and 2, so its ratio is 3.
    const double s[3] = {(len[0] + len[1]) / 2, (len[2] + len[3]) / 2, (len[4] + len[5]) / 2};
    if (s[0] != 0.0 && s[1] != 0.0 && s[2] != 0.0) {
      flags[0] = 1;
      *aspect = *std::max_element(s, s + 3) / *std::min_element(s, s + 3);
    }
  }
  if (all || selector == 2) {
    if (V != 0.0) {
      constexpr int edges[3][4][2] = {{{0, 1}, {2, 3}, {4, 5}, {6, 7}},
                                      {{0, 2}, {1, 3}, {4, 6}, {5, 7}},
                                      {{0, 4}, {1, 5}, {2, 6}, {3, 7}}};
      // The longest of the four edges along each axis are multiplied and divided by the volume. A
      // box gives 1, and shearing it raises the value because the edges grow while the volume
      // stays. A mirrored element gives a negative value through V.
      double product = 1.0;
      for (const auto& dir : edges) {
        double longest = 0.0;
        for (const auto& e : dir) longest = std::max(longest, corner(x, y, z, e[0]).dist(corner(x, y, z, e[1])));
        product *= longest;
      }
      flags[1] = 1;
      *distortion = product / V;
    }
  }
  // A face of zero area on either side of a pair leaves the pair's ratio and cosine undefined.
  const bool faces_ok = len[0] != 0.0 && len[1] != 0.0 && len[2] != 0.0 && len[3] != 0.0 && len[4] != 0.0 &&
                        len[5] != 0.0;
  if ((all || selector == 3) && faces_ok) {
    const double r[3] = {len[0] / len[1], len[2] / len[3], len[4] / len[5]};
    flags[2] = 1;
    *area_ratio = worst_of_pairs(r);
  }
  if ((all || selector == 4) && faces_ok) {
    // Both faces of a pair list their corners in the same tensor order, so their vectors point the
    // same way and parallel faces give a cosine of 1. A zero cosine has to be excluded since
    // worst_of_pairs takes 1/q.
    const double c[3] = {A[0].dot(A[1]) / (len[0] * len[1]), A[2].dot(A[3]) / (len[2] * len[3]),
                         A[4].dot(A[5]) / (len[4] * len[5])};
    if (c[0] != 0.0 && c[1] != 0.0 && c[2] != 0.0) {
      flags[3] = 1;
      *parallelism = worst_of_pairs(c);
    }
  }
}

// This and the next three metrics differ only in the selector handed to face_metric; the context
// argument is not used.
int hexa_face_aspect_ratio_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return face_metric(nodes, type, value, 1);
}
int hexa_face_distortion_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return face_metric(nodes, type, value, 2);
}
int opposite_face_area_ratio_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return face_metric(nodes, type, value, 3);
}
int opposite_face_parallelism_metric(const vec3* nodes, int type, double* value, diag_context*) {
  return face_metric(nodes, type, value, 4);
}

// Angle at b between the sides to a and c, in radians. Without d it lies between 0 and pi. With
// the opposite corner d it becomes the quadrilateral's interior angle, which may exceed pi.
double ford_corner_angle(const vec3& a, const vec3& b, const vec3& c, const vec3* d) {
  const vec3 u = a - b, w = c - b;
  const double L = std::sqrt(u.length2() * w.length2());
  const double t = u.dot(w);
  double angle;
  if (L < 4.440892098500626e-16 || t > L)
    angle = 0.0;
  else if (t < -L)
    angle = 3.1415926;
  else
    angle = std::acos(t / L);
  if (d == nullptr) return angle;
  auto unit = [](const vec3& v) {
    const double l = v.length();
    return l > 5e-16 ? v * (1.0 / l) : vec3(0, 0, 0);
  };
  // v1 is perpendicular to side w and points towards u; v2 is perpendicular to u and points
  // towards w. If d lies behind either one, the corner is reflex: a = (1,0), b = (0,0), c = (0,1),
  // d = (-1,-1) gives 270 degrees and not 90. Sides on one line give zero vectors here, which
  // leave the angle unchanged.
  const vec3 n1 = unit(w.cross(u));
  const vec3 v1 = n1.cross(w);
  const vec3 n2 = unit(u.cross(w));
  const vec3 v2 = n2.cross(u);
  const vec3 db = *d - b;
  if (db.dot(v1) < 0.0 || db.dot(v2) < 0.0) angle = 6.283185307 - angle;
  return angle;
}

// nb and nd are normals of the two triangles sharing diagonal a-c, nc and na of the two sharing
// b-d. Each pair's angle is the fold along that diagonal, and the larger is returned in degrees. A
// flat square gives 0.
double quad_diagonal_fold_angle(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const vec3 nb = (a - b).cross(c - b);
  const vec3 nd = (c - d).cross(a - d);
  const vec3 nc = (b - c).cross(d - c);
  const vec3 na = (d - a).cross(b - a);
  const double x = ford_angle(nc, na);
  const double y = ford_angle(nb, nd);
  return std::max(y, x) * 57.29577951;
}

// Subtracts a penalty of 1 to 32 from 32, so the best result is 31 and the worst 0.
int ford_metric(const vec3* p, int type, double* value, diag_context*) {
  if (p == nullptr || (type != TRI_3 && type != QUAD_4)) return undefined(value);
  if (type == TRI_3) {
    const vec3 &a = p[0], &b = p[1], &c = p[2];
    const double angles[3] = {ford_angle(a - b, c - b), ford_angle(b - c, a - c), ford_angle(c - a, b - a)};
    // Sums how far the angles are from 60 degrees. An equilateral triangle keeps score 1 and gets
    // 31; angles of 120, 30 and 30 sum to 120, pass all five steps of 20 and get 0.
    double s = 0.0;
    for (double an : angles) s += std::fabs(60.0 - an * 57.29577951);
    *value = 32.0 - ford_score(s, 20.0);
    return 0;
  }
  const vec3 &a = p[0], &b = p[1], &c = p[2], &d = p[3];
  const double angles[4] = {ford_corner_angle(a, b, c, &d), ford_corner_angle(b, c, d, &a),
                            ford_corner_angle(c, d, a, &b), ford_corner_angle(d, a, b, &c)};
  // Three penalties are averaged: corner angles against 90 degrees, fold and side ratio. A 1 by 10
  // rectangle scores 1, 1 and 4 (its ratio 10 passes 4 and 8), so the result is 32 - 2 = 30.
  double s1 = 0.0;
  for (double an : angles) s1 += std::fabs(90.0 - an * 57.29577951);
  const int e = ford_score(s1, 30.0);
  const int g = ford_score(quad_diagonal_fold_angle(a, b, c, d), 3.0);
  const double sides[4] = {a.dist(b), b.dist(c), c.dist(d), d.dist(a)};
  const double longest = *std::max_element(sides, sides + 4);
  const double shortest = *std::min_element(sides, sides + 4);
  const double r = (std::fabs(longest) < 5e-16 || std::fabs(shortest) < 5e-16) ? 0.0 : longest / shortest;
  const int w = ford_score(r, 4.0);
  *value = 32.0 - double(e + g + w) / 3.0;
  return 0;
}

// A negative s stands for no result through the whole switch and becomes the undefined marker at
// the end. Prisms and pyramids take the smallest stretch among their faces.
int element_stretch_metric(const vec3* p, int type, double* value, diag_context*) {
  double s = 0.0;
  switch (type) {
    case TETRA_4: {
      s = -1.0;
      const double S = triangle_area(p[0], p[1], p[2]) + triangle_area(p[0], p[1], p[3]) +
                       triangle_area(p[0], p[2], p[3]) + triangle_area(p[1], p[2], p[3]);
      if (!almostZero(S)) {
        // Three times the volume over the surface is the radius of the inscribed sphere. Divided
        // by the longest edge and scaled by the root of 24, it gives 1 for a regular tetrahedron.
        const double r = 3.0 * tetra_volume(p[0], p[1], p[2], p[3]) / S;
        double L = -1.0;
        for (int i = 0; i < 4; ++i)
          for (int j = i + 1; j < 4; ++j) L = std::max(L, p[i].dist(p[j]));
        if (L > 0.0 && !almostZero(L)) s = (r / L) * std::sqrt(24.0);
      }
      break;
    }
    case TRI_3:
      s = triangle_stretch(p[0], p[1], p[2]);
      break;
    case QUAD_4:
      s = quad_hexa_stretch(p, 1);
      break;
    case HEXA_8:
      s = quad_hexa_stretch(p, 0);
      break;
    case PENTA_6: {
      s = triangle_stretch(p[0], p[1], p[2]);
      if (s >= 0.0) {
        // Lowers s to a smaller face value and passes over a negative one, so only the first
        // triangle can make the prism undefined.
        auto take = [&](double c) {
          if (c >= 0.0 && c < s) s = c;
        };
        take(triangle_stretch(p[3], p[4], p[5]));
        constexpr int sides[3][4] = {{1, 2, 5, 4}, {2, 0, 3, 5}, {0, 1, 4, 3}};
        for (const auto& q : sides) {
          const vec3 quad[4] = {p[q[0]], p[q[1]], p[q[2]], p[q[3]]};
          take(quad_hexa_stretch(quad, 1));
        }
      }
      break;
    }
    case PYRA_5: {
      // The base decides whether there is a result at all. The four side triangles with apex p[4]
      // can then only lower it, with % 4 closing the ring of base corners.
      s = quad_hexa_stretch(p, 1);
      if (s >= 0.0) {
        for (int i = 0; i < 4; ++i) {
          const double c = triangle_stretch(p[i], p[(i + 1) % 4], p[4]);
          if (c >= 0.0 && c < s) s = c;
        }
      }
      break;
    }
    default:
      return undefined(value);
  }
  if (s < 0.0) return undefined(value);
  *value = s;
  return 0;
}

int prism_thickness_metric(const vec3* p, int type, double* value, diag_context*) {
  if (type != PENTA_6 && type != PENTA_15 && type != PENTA_18) return undefined(value);
  // The first six nodes are the prism's corners, so the higher-order types are measured without
  // their remaining nodes. The value is what prism_lateral_lengths returns; the separate lengths
  // are dropped.
  const vec3 c[6] = {p[0], p[1], p[2], p[3], p[4], p[5]};
  double lengths[4];
  *value = prism_lateral_lengths(c, lengths);
  return 0;
}

}  // namespace gridbrick
