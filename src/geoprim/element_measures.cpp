// Element areas, volumes, stretch and angles, and the element topology table.
#include "geoprim/element_measures.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gridbrick {

namespace {

// An edge row is end node, midside node, end node. In the linear elements the middle 0 is only a
// filler, not node 0, so it must be read together with the element's midside column in the table.
const int bar2_edges[][3] = {{0, 0, 1}};
const int bar3_edges[][3] = {{0, 2, 1}};
// A face row lists the nodes around the face and ends with -1; eleven columns hold ten nodes and
// the end mark. Face f lies opposite corner f. The linear solids wind their faces alike, outward
// in the usual node numbering, and the dihedral angles depend on it.
const int tet4_faces[][11] = {{1, 2, 3, -1}, {0, 3, 2, -1}, {0, 1, 3, -1}, {0, 2, 1, -1}};
const int tet4_edges[][3] = {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1, 0, 2}, {1, 0, 3}, {2, 0, 3}};
const int tet10_faces[][11] = {{1, 5, 2, 9, 3, 8, -1}, {0, 6, 2, 9, 3, 7, -1}, {0, 4, 1, 8, 3, 7, -1},
                               {0, 4, 1, 5, 2, 6, -1}};
const int tet10_edges[][3] = {{0, 4, 1}, {0, 6, 2}, {0, 7, 3}, {1, 5, 2}, {1, 8, 3}, {2, 9, 3}};
// Faces 0 and 1 are opposite each other and 2 to 5 form the ring between them;
// element_extreme_dihedral_angle pairs neighbours by these positions, so the order must stay.
const int hex8_faces[][11] = {{0, 3, 2, 1, -1}, {4, 5, 6, 7, -1}, {0, 1, 5, 4, -1},
                              {1, 2, 6, 5, -1}, {2, 3, 7, 6, -1}, {3, 0, 4, 7, -1}};
const int hex8_edges[][3] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 0}, {4, 0, 5}, {5, 0, 6},
                             {6, 0, 7}, {7, 0, 4}, {0, 0, 4}, {1, 0, 5}, {2, 0, 6}, {3, 0, 7}};
// Corners and midside nodes alternate around each face. The face order differs from hex8_faces:
// face 3 has corners 2, 3, 7, 6 here and 1, 2, 6, 5 there, so a face number cannot be carried from
// one list to the other.
const int hex20_faces[][11] = {{0, 8, 1, 9, 2, 10, 3, 11, -1},   {4, 16, 5, 17, 6, 18, 7, 19, -1},
                               {0, 8, 1, 13, 5, 16, 4, 12, -1},  {2, 10, 3, 15, 7, 18, 6, 14, -1},
                               {1, 9, 2, 14, 6, 17, 5, 13, -1},  {3, 11, 0, 12, 4, 19, 7, 15, -1}};
const int hex20_edges[][3] = {{0, 8, 1},  {1, 9, 2},  {2, 10, 3}, {3, 11, 0}, {4, 16, 5}, {5, 17, 6},
                              {6, 18, 7}, {7, 19, 4}, {0, 12, 4}, {1, 13, 5}, {2, 14, 6}, {3, 15, 7}};
// As hex20_faces, with the face's centre node (20 to 25) appended last.
const int hex27_faces[][11] = {{0, 8, 1, 9, 2, 10, 3, 11, 20, -1},  {4, 16, 5, 17, 6, 18, 7, 19, 25, -1},
                               {0, 8, 1, 13, 5, 16, 4, 12, 21, -1}, {2, 10, 3, 15, 7, 18, 6, 14, 23, -1},
                               {1, 9, 2, 14, 6, 17, 5, 13, 22, -1}, {3, 11, 0, 12, 4, 19, 7, 15, 24, -1}};
const int tri3_faces[][11] = {{0, 1, 2, -1}};
const int tri3_edges[][3] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 0}};
const int tri6_faces[][11] = {{0, 3, 1, 4, 2, 5, -1}};
const int tri6_edges[][3] = {{0, 3, 1}, {1, 4, 2}, {2, 5, 0}};
// The two triangles come first, then the three quads in ring order; the dihedral pairing relies on
// this.
const int penta6_faces[][11] = {{0, 2, 1, -1}, {3, 4, 5, -1}, {0, 1, 4, 3, -1}, {1, 2, 5, 4, -1}, {2, 0, 3, 5, -1}};
const int penta6_edges[][3] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 0}, {3, 0, 4}, {4, 0, 5},
                               {5, 0, 3}, {0, 0, 3}, {1, 0, 4}, {2, 0, 5}};
const int penta15_faces[][11] = {{0, 6, 1, 7, 2, 8, -1},
                                 {3, 12, 4, 13, 5, 14, -1},
                                 {0, 6, 1, 10, 4, 12, 3, 9, -1},
                                 {1, 7, 2, 11, 5, 13, 4, 10, -1},
                                 {2, 8, 0, 9, 3, 14, 5, 11, -1}};
const int penta15_edges[][3] = {{0, 6, 1},  {1, 7, 2},  {2, 8, 0},  {3, 12, 4}, {4, 13, 5},
                                {5, 14, 3}, {0, 9, 3},  {1, 10, 4}, {2, 11, 5}};
const int penta18_faces[][11] = {{0, 6, 1, 7, 2, 8, -1},
                                 {3, 12, 4, 13, 5, 14, -1},
                                 {0, 6, 1, 10, 4, 12, 3, 9, 15, -1},
                                 {1, 7, 2, 11, 5, 13, 4, 10, 16, -1},
                                 {2, 8, 0, 9, 3, 14, 5, 11, 17, -1}};
const int quad4_faces[][11] = {{0, 1, 2, 3, -1}};
const int quad4_edges[][3] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 0}};
const int quad8_faces[][11] = {{0, 4, 1, 5, 2, 6, 3, 7, -1}};
const int quad8_edges[][3] = {{0, 4, 1}, {1, 5, 2}, {2, 6, 3}, {3, 7, 0}};
// The base is face 0 and the four sides follow in ring order, again as the dihedral pairing
// expects.
const int pyra5_faces[][11] = {{0, 3, 2, 1, -1}, {0, 1, 4, -1}, {1, 2, 4, -1}, {2, 3, 4, -1}, {3, 0, 4, -1}};
const int pyra5_edges[][3] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 0}, {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}};
const int pyra13_faces[][11] = {{0, 8, 3, 7, 2, 6, 1, 5, -1},
                                {0, 5, 1, 10, 4, 9, -1},
                                {1, 6, 2, 11, 4, 10, -1},
                                {2, 7, 3, 12, 4, 11, -1},
                                {3, 8, 0, 9, 4, 12, -1}};
const int pyra13_edges[][3] = {{0, 5, 1}, {1, 6, 2}, {2, 7, 3}, {3, 8, 0}, {0, 9, 4}, {1, 10, 4}, {2, 11, 4}, {3, 12, 4}};

constexpr double pi = 3.141592653589793;

}  // namespace

// Columns: name, code, dimension, nodes, faces, edges, midside flag, face list, edge list. Each
// row stands at the index equal to its code, and element_topology_linear indexes by that, so rows
// must not be moved. Some types share lists: QUAD_9 uses those of QUAD_8, so its ninth node is on
// no face.
const element_topology element_topology_table[element_topology_count] = {
    {"MIXED", 0, 0, 0, 0, 0, 0, nullptr, nullptr},
    {"NODE", 1, 0, 1, 0, 0, 0, nullptr, nullptr},
    {"BAR_2", 2, 1, 2, 0, 1, 0, nullptr, bar2_edges},
    {"BAR_3", 3, 1, 3, 0, 1, 1, nullptr, bar3_edges},
    {"TETRA_4", 4, 3, 4, 4, 6, 0, tet4_faces, tet4_edges},
    {"TETRA_10", 5, 3, 10, 4, 6, 1, tet10_faces, tet10_edges},
    {"HEXA_8", 6, 3, 8, 6, 12, 0, hex8_faces, hex8_edges},
    {"HEXA_20", 7, 3, 20, 6, 12, 1, hex20_faces, hex20_edges},
    {"TRI_3", 8, 2, 3, 1, 3, 0, tri3_faces, tri3_edges},
    {"TRI_3_X", 9, 2, 4, 1, 3, 0, tri3_faces, tri3_edges},
    {"TRI_6", 10, 2, 6, 1, 3, 1, tri6_faces, tri6_edges},
    {"TRI_6_X", 11, 2, 6, 1, 3, 1, tri6_faces, tri6_edges},
    {"PENTA_6", 12, 3, 6, 5, 9, 0, penta6_faces, penta6_edges},
    {"PENTA_15", 13, 3, 15, 5, 9, 1, penta15_faces, penta15_edges},
    {"QUAD_4", 14, 2, 4, 1, 4, 0, quad4_faces, quad4_edges},
    {"QUAD_4_X", 15, 2, 4, 1, 4, 0, quad4_faces, quad4_edges},
    {"QUAD_8", 16, 2, 8, 1, 4, 1, quad8_faces, quad8_edges},
    {"QUAD_8_X", 17, 2, 8, 1, 4, 1, quad8_faces, quad8_edges},
    {"PYRA_5", 18, 3, 5, 5, 8, 0, pyra5_faces, pyra5_edges},
    {"QUAD_9", 19, 2, 9, 1, 4, 1, quad8_faces, quad8_edges},
    {"HEXA_27", 20, 3, 27, 6, 12, 1, hex27_faces, hex20_edges},
    {"PENTA_18", 21, 3, 18, 5, 9, 1, penta18_faces, penta15_edges},
    {"PYRA_14", 22, 3, 14, 5, 8, 1, pyra13_faces, pyra13_edges},
    {"POLYGON", 23, 2, 0, 0, 0, 0, nullptr, nullptr},
    {"PYRA_13", 24, 3, 13, 5, 8, 1, pyra13_faces, pyra13_edges},
};

// Null for an unknown code; callers must check.
const element_topology* element_topology_by_code(int code) {
  for (const element_topology& t : element_topology_table)
    if (t.type == code) return &t;
  return nullptr;
}

// Null, empty and "all" select row 0, MIXED. The LINE names are aliases, so the row returned for
// them carries the BAR name.
const element_topology* element_topology_by_name(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strcmp(name, "all") == 0) return &element_topology_table[0];
  if (std::strcmp(name, "LINE_2") == 0) name = "BAR_2";
  if (std::strcmp(name, "LINE_3") == 0) name = "BAR_3";
  for (const element_topology& t : element_topology_table)
    if (std::strcmp(t.type_name, name) == 0) return &t;
  return nullptr;
}

// Unlike element_topology_by_name, null, empty and "all" give -1 here.
int element_type_code_by_name(const char* name) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, "LINE_2") == 0) name = "BAR_2";
  if (std::strcmp(name, "LINE_3") == 0) name = "BAR_3";
  for (const element_topology& t : element_topology_table)
    if (std::strcmp(t.type_name, name) == 0) return t.type;
  return -1;
}

// Maps each surface or solid type to the row of its corner-only form: 7 and 20 give HEXA_8. Bars
// are not reduced, so code 3 returns its own row, and an unknown code returns null.
const element_topology* element_topology_linear(int code) {
  switch (code) {
    case 4: case 5: return &element_topology_table[4];
    case 6: case 7: case 20: return &element_topology_table[6];
    case 8: case 9: case 10: case 11: return &element_topology_table[8];
    case 12: case 13: case 21: return &element_topology_table[12];
    case 14: case 15: case 16: case 17: case 19: return &element_topology_table[14];
    case 18: case 22: case 24: return &element_topology_table[18];
    default: return element_topology_by_code(code);
  }
}

double triangle_area(const vec3& a, const vec3& b, const vec3& c) { return (b - a).cross(c - a).length() / 2.0; }

// Split along the diagonal a-c; for a warped quad the other diagonal would give a different area.
double quad_area(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  return triangle_area(a, b, c) + triangle_area(c, d, a);
}

double element_area(int corners, const vec3* P) {
  if (corners == 3) return triangle_area(P[0], P[1], P[2]);
  if (corners == 4) return quad_area(P[0], P[1], P[2], P[3]);
  return 0.0;
}

// The absolute value drops the orientation, so an inverted tetrahedron cannot be told from its
// result. The volumes below inherit this.
double tetra_volume(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  return std::fabs((b - a).cross(c - a).dot(d - a)) / 6.0;
}

// P[0..3] is the base in ring order, P[4] the apex. Fanning the base around its mean point m
// treats all four corners alike even when the base is warped. A unit square base with height 3
// gives four times 0.25 = 1.
double pyramid_volume(const vec3* P) {
  vec3 m = vec3_div(P[0] + P[1] + P[2] + P[3], 4.0);
  double v = 0.0;
  for (int i = 0; i < 4; i++) v += tetra_volume(m, P[4], P[i], P[(i + 1) % 4]);
  return v;
}

namespace {
double pyramid_on(const vec3& a, const vec3& b, const vec3& c, const vec3& d, const vec3& apex) {
  const vec3 p[5] = {a, b, c, d, apex};
  return pyramid_volume(p);
}
}  // namespace

// Cut from the mean of the six corners: a tetrahedron on each triangle and a pyramid on each quad.
// The parts are unsigned, so they add up to the volume only while that point lies on the inner
// side of every face.
double prism_volume(const vec3* P) {
  vec3 m;
  for (int i = 0; i < 6; i++) m += P[i];
  m = vec3_div(m, 6.0);
  return tetra_volume(P[0], P[1], P[2], m) + tetra_volume(P[3], P[4], P[5], m) + pyramid_on(P[0], P[1], P[4], P[3], m) +
         pyramid_on(P[1], P[2], P[5], P[4], m) + pyramid_on(P[2], P[0], P[3], P[5], m);
}

// Six pyramids from the mean corner, each face given in ring order; a unit cube gives six times
// 1/6. A face is fanned around its own centre, so two elements sharing a warped face are cut by
// the same surface.
double hexa_volume_by_pyramids(const vec3* P) {
  vec3 m;
  for (int i = 0; i < 8; i++) m += P[i];
  m = vec3_div(m, 8.0);
  return pyramid_on(P[0], P[1], P[2], P[3], m) + pyramid_on(P[1], P[2], P[6], P[5], m) +
         pyramid_on(P[2], P[3], P[7], P[6], m) + pyramid_on(P[3], P[7], P[4], P[0], m) +
         pyramid_on(P[4], P[5], P[6], P[7], m) + pyramid_on(P[5], P[4], P[0], P[1], m);
}

// These codes are not those of the topology table: 5, 6 and 7 mean pyramid, prism and hexahedron
// here but TETRA_10, HEXA_8 and HEXA_20 there.
double element_volume(int code, const vec3* P) {
  switch (code) {
    case 4: return tetra_volume(P[0], P[1], P[2], P[3]);
    case 5: return pyramid_volume(P);
    case 6: return prism_volume(P);
    case 7: return hexa_volume_by_pyramids(P);
    default: return 0.0;
  }
}

double triangle_stretch(const vec3& a, const vec3& b, const vec3& c) {
  double A = triangle_area(a, b, c);
  double l0 = (a - b).length(), l1 = (a - c).length(), l2 = (c - b).length();
  double s = l0 + l1 + l2;
  double L = std::max(l0, std::max(l1, l2));
  if (almostZero(s)) {
    std::fputs("Error: can't compute triangle stretch\n", stderr);
    return -1.0;
  }
  // 2A / s is the inradius; over the longest edge and times sqrt(12) it is 1 for an equilateral
  // triangle. With side 1: 0.2887 / 1 * 3.4641 = 1. Collinear points give 0, coincident ones the
  // -1 above.
  return (2.0 * A / s) / L * std::sqrt(12.0);
}

// Shortest over longest distance among all pairs of corners, diagonals included. The factor makes
// a square or cube 1; a 1 by 2 rectangle gives 1 / 2.236 * 1.414 = 0.632. P must hold four points
// with quad set, eight otherwise.
double quad_hexa_stretch(const vec3* P, int quad) {
  int n = quad ? 4 : 8;
  double factor = quad ? std::sqrt(2.0) : std::sqrt(3.0);
  double dmin = 0.0, dmax = 0.0;
  bool first = true;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      double d = P[i].dist(P[j]);
      if (first) {
        dmin = dmax = d;
        first = false;
      } else {
        dmin = std::min(dmin, d);
        dmax = std::max(dmax, d);
      }
    }
  if (almostZero(dmax)) {
    std::fputs("Error: can't compute quad stretch\n", stderr);
    return -1.0;
  }
  return dmin / dmax * factor;
}

double edge_angle(const vec3& u, const vec3& v, int ortho) {
  double m = u.length() * v.length();
  // A zero-length edge gives 0 in both modes.
  if (almostZero(m)) return 0.0;
  double c = u.dot(v) / m;
  // Rounding can push the cosine just past 1, where acos returns NaN.
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  double a = std::acos(c);
  // With ortho the result is the deviation from a right angle: 60 degrees becomes 30, still in
  // radians.
  return ortho ? std::fabs(pi / 2.0 - a) : a;
}

int element_extreme_angle(const vec3* P, int type, double* out, int minimum, int ortho) {
  if (type == 14) {
    // The cross product of the diagonals serves as the quad's normal, against which the turn at
    // each corner is judged. If it vanishes no turn can be judged, and the extreme value is
    // reported.
    vec3 q = (P[2] - P[0]).cross(P[3] - P[1]);
    if (almostZero(q.length())) {
      *out = minimum ? 0.0 : 360.0;
      return 0;
    }
    vec3 e[4];
    for (int i = 0; i < 4; i++) e[i] = vec3_unit(P[(i + 1) % 4] - P[i]);
    double mn = 2.0 * pi, mx = 0.0;
    for (int i = 0; i < 4; i++) {
      const vec3& a = e[i];
      const vec3& b = e[(i + 1) % 4];
      double ang = edge_angle(vec3_negate(a), b, ortho);
      mn = std::min(mn, ang);
      mx = std::max(mx, ang);
      // A turn against the normal marks a reflex corner. With 150 degrees between its edges the
      // minimum takes -150 and the maximum 210, so a concave quad shows up in either mode. Ortho
      // skips this because ang is then a deviation.
      if (!ortho && a.cross(b).dot(q) < 0) {
        mn = std::min(mn, -ang);
        mx = std::max(mx, 2.0 * pi - ang);
      }
    }
    *out = (minimum ? mn : mx) * 180.0 / pi;
    return 0;
  }
  const element_topology* t = element_topology_by_code(type);
  // An unknown code, MIXED or NODE returns without writing out, so the caller must preset it.
  if (t == nullptr || t->dim == 0) return 0;
  bool have = false;
  double ext = 0.0;
  auto take = [&](const vec3& at, const vec3& prev, const vec3& next) {
    double a = edge_angle(prev - at, next - at, ortho);
    if (!have) {
      ext = a;
      have = true;
    } else {
      ext = minimum ? std::min(ext, a) : std::max(ext, a);
    }
  };
  int n = t->n_nodes;
  if (t->dim == 1) {
    // A bar is measured only at nodes with a neighbour on both sides; BAR_2 has none and ends with
    // 0.
    for (int i = 1; i + 1 < n; i++) take(P[i], P[i - 1], P[i + 1]);
  } else if (t->dim == 2) {
    for (int i = 0; i < n; i++) take(P[i], P[(i + n - 1) % n], P[(i + 1) % n]);
  } else {
    for (int f = 0; f < t->n_faces; f++) {
      const int* face = t->faces[f];
      // m counts the nodes up to the -1.
      int m = 0;
      while (m < 10 && face[m] >= 0) m++;
      // Midside nodes count as ring nodes too, so a straight quadratic edge contributes 180
      // degrees.
      for (int i = 0; i < m; i++) take(P[face[i]], P[face[(i + m - 1) % m]], P[face[(i + 1) % m]]);
    }
  }
  *out = have ? ext * 180.0 / pi : 0.0;
  return 0;
}

int element_extreme_dihedral_angle(const vec3* P, int type, double* out, int minimum) {
  const element_topology* t = element_topology_by_code(type);
  // Only the linear solids are handled; for others the return value is 180 and out stays
  // untouched.
  if (t == nullptr || (type != 4 && type != 18 && type != 6 && type != 12)) return 180;
  vec3 nrm[6];
  for (int f = 0; f < t->n_faces; f++) {
    const int* fc = t->faces[f];
    vec3 n;
    if (fc[3] < 0)
      n = (P[fc[1]] - P[fc[0]]).cross(P[fc[2]] - P[fc[0]]);
    else
      n = (P[fc[2]] - P[fc[0]]).cross(P[fc[3]] - P[fc[1]]);
    // A collapsed face gets a zero normal, whose products are 0, so its dihedral angles count as
    // 90 degrees.
    nrm[f] = vec3_unit(n);
  }
  double lo = DBL_MAX, hi = -DBL_MAX;
  // Only the cosines are gathered; a single acos at the end turns the extreme one into an angle.
  auto pair = [&](int a, int b) {
    double d = nrm[a].dot(nrm[b]);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  };
  // In a tetrahedron every two faces share an edge. The other shapes pair only faces that meet,
  // the modulo closing the ring of sides: for the hexahedron face 5 is followed by face 2.
  if (type == 4) {
    for (int a = 0; a < 4; a++)
      for (int b = a + 1; b < 4; b++) pair(a, b);
  } else if (type == 18) {
    for (int i = 1; i <= 4; i++) {
      pair(i, 0);
      pair(i, i % 4 + 1);
    }
  } else if (type == 6) {
    for (int i = 2; i <= 5; i++) {
      pair(i, 0);
      pair(i, 1);
      pair(i, (i - 1) % 4 + 2);
    }
  } else {
    for (int i = 2; i <= 4; i++) {
      pair(i, 0);
      pair(i, 1);
      pair(i, (i - 1) % 3 + 2);
    }
  }
  // The angle pi - acos(x) grows with x, so the smallest product gives the smallest angle. Cube
  // faces have product 0 and give 90 degrees; a regular tetrahedron has -1/3 and gives 70.5.
  double x = minimum ? lo : hi;
  if (x > 1.0) x = 1.0;
  if (x < -1.0) x = -1.0;
  *out = (pi - std::acos(x)) * 180.0 / pi;
  return 0;
}

}  // namespace gridbrick
