// Circumcircle, circumsphere and equiangle skewness of faces and cells.
#include "quality/pelmo_skew.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "mesh/element_type.h"

namespace gridbrick {

namespace {

std::atomic<double> g_skew_tolerance{1e-7};
// Kept at 1e-12 of the skew tolerance, as 1e-7 gives 1e-19. set_skew_tolerance stores both, so the
// two defaults have to change together.
std::atomic<double> g_skew_volume_tolerance{1e-19};

constexpr double kPi = 3.141592653589793;
constexpr double kEquilateralArea = 1.299038105676658;    // 3 sqrt(3) / 4
constexpr double kRegularTetVolume = 0.5132002392796673;  // 8 sqrt(3) / 27
constexpr double kFloatMax = 3.4028234663852886e38;

// Clears bits 5 to 7 and writes n there, leaving the rest of the tag alone. skew_cell::kind reads
// the same three bits, so n must lie in 0 to 7.
constexpr int32_t with_bits_5_to_7(int32_t tag, int n) { return (tag & ~0xE0) | ((n & 7) << 5); }

vec3 at(const skew_node* n) { return vec3(n->x, n->y, n->z); }

double skew_tolerance() { return g_skew_tolerance.load(std::memory_order_relaxed); }

// A zero-length vector returns 0 before the division. The clamp is needed because rounding can
// carry the cosine of parallel vectors just past 1, where acos gives NaN.
double skew_vector_angle(const vec3& u, const vec3& v) {
  const double l = u.length2() * v.length2();
  if (l == 0.0) return 0.0;
  return std::acos(std::clamp(u.dot(v) / std::sqrt(l), -1.0, 1.0));
}

// Collinear points have no circumcentre. The midpoint of p0 and p1 keeps the result finite, and
// the zero area then makes the skewness 1 whatever radius comes out.
vec3 skew_triangle_circumcenter(const vec3& p0, const vec3& p1, const vec3& p2) {
  const vec3 a = p1 - p0, b = p2 - p0;
  const vec3 n = a.cross(b);
  const double n2 = n.length2();
  if (n2 == 0.0) return (p0 + p1) * 0.5;
  return p0 + (b * a.length2() - a * b.length2()).cross(n) * (1.0 / (2.0 * n2));
}

// The limit is absolute, not relative to the edge lengths: with the default 1e-7 a right triangle
// with legs of 1e-4 has area 5e-9, counts as zero and scores skewness 1.
double skew_triangle_area(const vec3& p0, const vec3& p1, const vec3& p2) {
  const double a = (p1 - p0).cross(p2 - p0).length() / 2.0;
  return a < skew_tolerance() ? 0.0 : a;
}

// Positive when p3 lies on the side of p0, p1, p2 that their right-handed normal points to;
// swapping two nodes changes the sign.
double skew_tet_signed_volume(const vec3& p0, const vec3& p1, const vec3& p2, const vec3& p3) {
  return (p1 - p0).dot((p2 - p0).cross(p3 - p0)) / 6.0;
}

// d is twelve times the signed volume, so a flat tetrahedron would divide by zero.
// circumsphere_skewness compares the volume with its tolerance before calling this.
vec3 skew_tet_circumcenter(const vec3& p0, const vec3& p1, const vec3& p2, const vec3& p3) {
  const vec3 a = p1 - p0, b = p2 - p0, c = p3 - p0;
  const double d = 2.0 * a.dot(b.cross(c));
  return p0 + (b.cross(c) * a.length2() + c.cross(a) * b.length2() + a.cross(b) * c.length2()) * (1.0 / d);
}

// One minus the area over that of the equilateral triangle in the same circumcircle. A right
// triangle with unit legs has area 0.5 and r2 0.5, so ideal is 0.6495, q 0.770 and the skewness
// 0.230. Rounding can lift q above 1, hence the floor at 0.
double skew_triangle_skewness(const vec3& p0, const vec3& p1, const vec3& p2) {
  const vec3 o = skew_triangle_circumcenter(p0, p1, p2);
  const double r2 = p0.dist2(o);
  const double area = skew_triangle_area(p0, p1, p2);
  const double ideal = kEquilateralArea * r2;
  const double q = ideal == 0.0 ? 0.0 : area / ideal;
  const double s = 1.0 - q;
  return s < 0.0 ? 0.0 : s;
}

// The length is the face area and the direction follows the node order. Two nodes give the edge
// normal in the xy plane; a quadrilateral uses half the cross product of its diagonals, which also
// serves when its nodes are not coplanar.
vec3 skew_face_area_vector(const skew_face& f) {
  if (f.count == 2) {
    const skew_node *a = f.nodes[0], *b = f.nodes[1];
    return vec3(a->y - b->y, b->x - a->x, 0.0);
  }
  if (f.count == 3) return (at(f.nodes[1]) - at(f.nodes[0])).cross(at(f.nodes[2]) - at(f.nodes[0])) * 0.5;
  return (at(f.nodes[2]) - at(f.nodes[0])).cross(at(f.nodes[3]) - at(f.nodes[1])) * 0.5;
}

// Angle between A and B across their shared edge, measured on the side A's normal points to, from
// 0 to 2 pi. Edge i of a face runs from node i to node i + 1, and j is the same edge counted in B.
// A face without area gives 0.
double skew_dihedral_angle(const skew_face& A, int i, const skew_face& B, int j) {
  vec3 na = skew_face_area_vector(A), nb = skew_face_area_vector(B);
  const double la = na.length(), lb = nb.length();
  if (la == 0.0 || lb == 0.0) return 0.0;
  na = na * (1.0 / la);
  nb = nb * (1.0 / lb);
  const int m = B.count, n = A.count;
  // A negative j asks for a search: find A's start node in B, then step back one edge if B runs
  // along the shared edge the other way. Nodes are compared by pointer, so both faces must refer
  // to the same skew_node records.
  if (j < 0) {
    for (j = 0; j < m && B.nodes[j] != A.nodes[i]; ++j) {
    }
    if (j == m) return 0.0;
    if (B.nodes[(j + 1) % m] != A.nodes[(i + 1) % n]) j = (j + m - 1) % m;
  }
  // Neighbours of consistent orientation run along the shared edge in opposite directions. When B
  // starts at the same node as A, its normal is turned so that theta compares like with like.
  if (B.nodes[j] == A.nodes[i]) nb = nb * -1.0;
  double c = na.dot(nb);
  if (c != c) c = 1.0;
  const double theta = std::acos(std::clamp(c, -1.0, 1.0));
  double t;
  // t tells on which side of A the face B rises. For a quadrilateral the midpoint of the far edge
  // is first projected onto B's mean plane through the shared edge's midpoint, so that warping
  // does not decide the sign.
  if (m == 4) {
    const vec3 m1 = (at(B.nodes[j]) + at(B.nodes[(j + 1) % 4])) * 0.5;
    const vec3 m2 = (at(B.nodes[(j + 2) % 4]) + at(B.nodes[(j + 3) % 4])) * 0.5;
    t = na.dot((m2 + nb * nb.dot(m1 - m2)) - m1);
  } else if (n == 4) {
    const vec3 mid = (at(B.nodes[j]) + at(B.nodes[(j + 1) % m])) * 0.5;
    t = na.dot(at(B.nodes[(j + 2) % m]) - mid);
  } else {
    t = na.dot(at(B.nodes[(j + m - 1) % m]) - at(A.nodes[i]));
  }
  // Two neighbouring faces of a cube have perpendicular normals, so theta is pi / 2; B rises on
  // the positive side and the result is pi - pi / 2. A concave edge has t below 0 and gives more
  // than pi.
  return t > 0.0 ? kPi - theta : kPi + theta;
}

struct cell_kind {
  // Faces are wound so that their normals point into a cell of positive volume, which
  // skew_dihedral_angle needs to measure the inner angle. Triangles leave their fourth slot 0,
  // which is also a valid node index, so loops must stop at face_counts.
  int nodes;
  int faces;
  int face_nodes[6][4];
  int face_counts[6];
};

constexpr cell_kind tet_kind = {4, 4, {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}}, {3, 3, 3, 3}};
constexpr cell_kind hexa_kind = {
    8, 6, {{0, 1, 2, 3}, {1, 0, 4, 5}, {2, 1, 5, 6}, {3, 2, 6, 7}, {0, 3, 7, 4}, {4, 7, 6, 5}}, {4, 4, 4, 4, 4, 4}};
constexpr cell_kind pyramid_kind = {5, 5, {{0, 1, 2, 3}, {1, 0, 4}, {2, 1, 4}, {3, 2, 4}, {0, 3, 4}}, {4, 3, 3, 3, 3}};
constexpr cell_kind wedge_kind = {6, 5, {{0, 1, 2}, {1, 0, 3, 4}, {2, 1, 4, 5}, {0, 2, 5, 3}, {3, 5, 4}}, {3, 4, 4, 4, 3}};

const cell_kind* kind_table(int kind) {
  switch (kind) {
    case 2: return &tet_kind;
    case 4: return &hexa_kind;
    case 5: return &pyramid_kind;
    case 6: return &wedge_kind;
    default: return nullptr;
  }
}

struct pair_group {
  // Each pair reads face, edge in that face, neighbouring face, edge in the neighbour. theta is
  // the ideal dihedral angle in radians and range is pi - theta, the room left up to a flat edge.
  // Edges with different ideals need separate groups.
  int count;
  int pairs[12][4];
  double theta, range;
};

// The pair {1, 2, 2, 1} is edge 3-1 of face {1, 0, 3} and edge 1-3 of face {2, 1, 3}. Both indices
// depend on the face tables above, so a reordered face needs its pairs redone.
constexpr pair_group tet_groups[1] = {
    {6, {{0, 0, 1, 0}, {0, 1, 2, 0}, {0, 2, 3, 0}, {1, 2, 2, 1}, {2, 2, 3, 1}, {3, 2, 1, 1}}, 1.230959417, 1.910633237}};
constexpr pair_group hexa_groups[1] = {{12,
                                        {{0, 0, 1, 0},
                                         {0, 1, 2, 0},
                                         {0, 2, 3, 0},
                                         {0, 3, 4, 0},
                                         {5, 0, 4, 2},
                                         {5, 1, 3, 2},
                                         {5, 2, 2, 2},
                                         {5, 3, 1, 2},
                                         {1, 3, 2, 1},
                                         {2, 3, 3, 1},
                                         {3, 3, 4, 1},
                                         {4, 3, 1, 1}},
                                        1.570796327,
                                        1.570796327}};
constexpr pair_group pyramid_groups[2] = {
    {4, {{0, 0, 1, 0}, {0, 1, 2, 0}, {0, 2, 3, 0}, {0, 3, 4, 0}}, 0.955316618, 2.186276036},
    {4, {{1, 2, 2, 1}, {2, 2, 3, 1}, {3, 2, 4, 1}, {4, 2, 1, 1}}, 1.910633236, 1.230959418}};
constexpr pair_group wedge_groups[2] = {
    {6, {{0, 0, 1, 0}, {0, 1, 2, 0}, {0, 2, 3, 0}, {4, 0, 3, 2}, {4, 1, 2, 2}, {4, 2, 1, 2}}, 1.570796327, 1.570796327},
    {3, {{1, 3, 2, 1}, {2, 3, 3, 1}, {3, 3, 1, 1}}, 1.047197551, 2.094395102}};

// Flags for results already held in the record: skew, volume, and centre with radius2. They lie
// above bits 5 to 7 and leave the kind untouched. Moving a node does not clear them.
constexpr int32_t cache_bit = 0x100, volume_bit = 0x8000, sphere_bit = 0x10000;

// The face borrows the cell's node pointers, so neighbouring faces share records, and it must not
// outlive the cell.
skew_face cell_face(skew_cell& cell, const cell_kind& k, int f) {
  skew_face face;
  face.count = k.face_counts[f];
  face.tag = with_bits_5_to_7(0x40003002, face.count);
  face.cells[0] = &cell;
  for (int i = 0; i < face.count; ++i) face.nodes[i] = cell.nodes[k.face_nodes[f][i]];
  return face;
}

}  // namespace

void set_skew_tolerance(double x) {
  g_skew_tolerance.store(x, std::memory_order_relaxed);
  g_skew_volume_tolerance.store(1e-12 * x, std::memory_order_relaxed);
}

double skew_face::circumcircle_skewness() const {
  return skew_triangle_skewness(at(nodes[0]), at(nodes[1]), at(nodes[2]));
}

// Largest relative departure of a corner angle from the ideal, 60 degrees for triangles and 90 for
// quadrilaterals. Angles of 45, 45 and 90 degrees give (60 - 45) / 60 and (90 - 60) / 120, both
// 0.25. Other node counts score 1.
double skew_face::equiangle_skewness() const {
  double s;
  if (count == 3) {
    const vec3 p0 = at(nodes[0]), p1 = at(nodes[1]), p2 = at(nodes[2]);
    const double a = skew_vector_angle(p0 - p1, p2 - p1);
    const double b = skew_vector_angle(p1 - p2, p0 - p2);
    const double c = kPi - a - b;
    const double lo = std::min({a, b, c}), hi = std::max({a, b, c});
    s = std::max((1.047197551 - lo) / 1.047197551, (hi - 1.047197551) / 2.094395102);
  } else if (count == 4) {
    const vec3 p0 = at(nodes[0]), p1 = at(nodes[1]), p2 = at(nodes[2]), p3 = at(nodes[3]);
    // Consecutive edge vectors enclose the exterior angle, pi minus the corner angle. The measure
    // is symmetric about 90 degrees, so this only swaps the roles of lo and hi: corners of 60 and
    // 120 degrees give 1/3 either way.
    const double a[4] = {skew_vector_angle(p0 - p1, p1 - p2), skew_vector_angle(p1 - p2, p2 - p3),
                         skew_vector_angle(p2 - p3, p3 - p0), skew_vector_angle(p0 - p3, p1 - p0)};
    const double lo = *std::min_element(a, a + 4), hi = *std::max_element(a, a + 4);
    s = std::max((1.570796327 - lo) / 1.570796327, (hi - 1.570796327) / 1.570796327);
  } else {
    s = 1.0;
  }
  return std::clamp(s, 0.0, 1.0);
}

double skew_face::skewness() const {
  const double s = count == 3 ? circumcircle_skewness() : equiangle_skewness();
  return s < 0.0 ? 0.0 : s;
}

// One minus the volume over that of the regular tetrahedron in the same circumsphere. The result
// is cached in skew under the same bit as equiangle_skewness, so on one record whichever runs
// first fixes the answer of both.
double skew_cell::circumsphere_skewness() {
  if (tag & cache_bit) return skew;
  const vec3 p0 = at(nodes[0]), p1 = at(nodes[1]), p2 = at(nodes[2]), p3 = at(nodes[3]);
  if (!(tag & sphere_bit)) {
    const double v = skew_tet_signed_volume(p0, p1, p2, p3);
    vec3 o;
    if (v < g_skew_volume_tolerance.load(std::memory_order_relaxed)) {
      o = (p0 + p1 + p2 + p3) * 0.25;
      // Stands in for an unbounded sphere: radius2 to the power 1.5 is kFloatMax / 32768, about
      // 1e34, so ideal dwarfs an ordinary volume and the skewness comes out as 1. Inverted
      // tetrahedra come here too, as v is signed.
      radius2 = std::pow(kFloatMax, 2.0 / 3.0) / 1024.0;
    } else {
      o = skew_tet_circumcenter(p0, p1, p2, p3);
      radius2 = o.dist2(p0);
    }
    for (int k = 0; k < 3; ++k) centre[k] = o.pt[k];
    volume = v;
    tag |= volume_bit | sphere_bit;
  } else if (!(tag & volume_bit)) {
    const double v = skew_tet_signed_volume(p0, p1, p2, p3);
    volume = std::fabs(v) < skew_tolerance() ? 0.0 : v;
    tag |= volume_bit;
  }
  const double ideal = kRegularTetVolume * radius2 * std::sqrt(radius2);
  const double q = ideal == 0.0 ? 0.0 : volume / ideal;
  double s = 1.0 - q;
  // an inverted cell far from the origin gives q < 0; a NaN cell is not positive either
  s = s > 0.0 ? std::min(s, 1.0) : 0.0;
  skew = s;
  tag |= cache_bit;
  return s;
}

// The worst of the faces' own skewness and of the dihedral angles, each group judged against its
// own ideal. A kind without a table keeps the initial 1.
double skew_cell::equiangle_skewness() {
  if (tag & cache_bit) return skew;
  const cell_kind* k = kind_table(kind());
  double s = 1.0;
  const pair_group* groups = nullptr;
  int group_count = 0;
  switch (kind()) {
    case 2: groups = tet_groups; group_count = 1; break;
    case 4: groups = hexa_groups; group_count = 1; break;
    case 5: groups = pyramid_groups; group_count = 2; break;
    case 6: groups = wedge_groups; group_count = 2; break;
    default: break;
  }
  if (k) {
    s = 0.0;
    skew_face faces_here[6];
    for (int f = 0; f < k->faces; ++f) {
      faces_here[f] = cell_face(*this, *k, f);
      s = std::max(s, faces_here[f].equiangle_skewness());
    }
    for (int g = 0; g < group_count; ++g) {
      const pair_group& grp = groups[g];
      double lo = kFloatMax, hi = -kFloatMax;
      for (int p = 0; p < grp.count; ++p) {
        const int* pr = grp.pairs[p];
        const double a = skew_dihedral_angle(faces_here[pr[0]], pr[1], faces_here[pr[2]], pr[3]);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
      }
      // Only the extremes of a group matter. In a hexahedron, dihedral angles from 60 to 120
      // degrees give 30 / 90 on both sides, so 1/3.
      s = std::max({s, (grp.theta - lo) / grp.theta, (hi - grp.theta) / grp.range});
    }
  }
  s = std::clamp(s, 0.0, 1.0);
  if (s != s) s = 1.0;
  skew = s;
  tag |= cache_bit;
  return s;
}

double skew_cell::skewness() {
  const double s = kind() == 2 ? circumsphere_skewness() : equiangle_skewness();
  return s < 0.0 ? 0.0 : s;
}

int pelmo_face_skew(double* value, const vec3* points, int count) {
  skew_node nodes[4];
  skew_face face;
  face.count = count < 4 ? 3 : 4;
  face.tag = with_bits_5_to_7(0x40007002, face.count);
  for (int i = 0; i < face.count; ++i) {
    nodes[i].x = points[i].pt[0];
    nodes[i].y = points[i].pt[1];
    nodes[i].z = points[i].pt[2];
    face.nodes[i] = &nodes[i];
  }
  *value = face.skewness();
  return 0;
}

// The kind codes are not node counts: 8 points become kind 4 and 4 points kind 2. The nodes live
// on this stack frame, so the cell is evaluated before returning. points must hold at least n
// entries.
int pelmo_cell_skew(double* value, const vec3* points, int count) {
  int kind, n;
  switch (count) {
    case 5: kind = 5; n = 5; break;
    case 6: kind = 6; n = 6; break;
    case 8: kind = 4; n = 8; break;
    default: kind = 2; n = 4; break;
  }
  skew_node nodes[8];
  skew_cell cell;
  cell.tag = with_bits_5_to_7(0x40000003, kind);
  for (int i = 0; i < n; ++i) {
    nodes[i].x = points[i].pt[0];
    nodes[i].y = points[i].pt[1];
    nodes[i].z = points[i].pt[2];
    cell.nodes[i] = &nodes[i];
  }
  *value = cell.skewness();
  return 0;
}

// Higher-order types reuse the linear evaluation, which relies on the corner nodes coming first in
// the list. An unlisted type still writes value and answers 1.
int pelmo_skew(const vec3* nodes, int type, double* value, diag_context*) {
  switch (type) {
    case TETRA_4:
    case TETRA_10: return pelmo_cell_skew(value, nodes, 4);
    case HEXA_8:
    case HEXA_20:
    case HEXA_27: return pelmo_cell_skew(value, nodes, 8);
    case PENTA_6:
    case PENTA_15:
    case PENTA_18: return pelmo_cell_skew(value, nodes, 6);
    case PYRA_5:
    case PYRA_13:
    case PYRA_14: return pelmo_cell_skew(value, nodes, 5);
    case TRI_3:
    case TRI_6: return pelmo_face_skew(value, nodes, 3);
    case QUAD_4:
    case QUAD_8:
    case QUAD_9: return pelmo_face_skew(value, nodes, 4);
    default: *value = undefined_quality; return 1;
  }
}

}  // namespace gridbrick
