// Element splits into simplices and the volume and area measures built on them.
#include "mesh/element_split.h"

#include <cmath>

#include "mesh/element_type.h"

namespace gridbrick {

// Cuts elements into tetrahedra or triangles and measures volume and area from the pieces. A
// node's key decides each cut: a quadrilateral is divided along the diagonal through its corner of
// largest key, so two elements that see the same keys on a shared face cut it alike. The
// hexahedron is first divided into pyramids, which go through the pyramid split. The splitters
// write records of four ids into a buffer the caller provides, 24 ints for a hexahedron, and the
// sign of the result tells tetrahedra from triangles. The measures pass local node numbers as ids,
// so that the records index the positions directly.
int split_key(const int* ids, const int* keys, int i) {
  if (keys && keys[i] >= 0) return ids[i] > keys[i] ? ids[i] : keys[i];
  return ids[i];
}

namespace {

// Position (among the listed nodes) of the first node of largest key; -1 when no key exceeds -1.
int largest_key(const int* ids, const int* keys, const int* nodes, int n) {
  int best = -1, at = -1;
  for (int p = 0; p < n; ++p) {
    int k = split_key(ids, keys, nodes[p]);
    // The strict comparison lets the first of several equal keys win. The answer is a position in
    // the list, not a node number, so callers with a reordered list must map it back.
    if (k > best) {
      best = k;
      at = p;
    }
  }
  return at;
}

void put(int* out, int a, int b, int c, int d) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

void sort3(int* v) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2 - i; ++j)
      if (v[j] > v[j + 1]) {
        int t = v[j];
        v[j] = v[j + 1];
        v[j + 1] = t;
      }
}

}  // namespace

int split_quad(const int* ids, const int* keys, int* out) {
  int m = 0;
  for (int i = 0; i < 4; ++i)
    if (ids[i] != -1) out[m++] = ids[i];
  // One id of -1 marks a triangle stored as a quadrilateral; the loop above has already closed the
  // gap, so the three ids are in order.
  if (m == 3) {
    out[3] = -1;
    return -1;
  }
  static const int corners[4] = {0, 1, 2, 3};
  int a = largest_key(ids, keys, corners, 4);
  if (a < 0) return 0;
  // Starts at the lower end of the diagonal, and both triangles keep the cyclic order. Ids 10, 11,
  // 12, 13 without keys give a = 3 and r = 1, hence triangles 11 12 13 and 11 13 10.
  int r = a < (a + 2) % 4 ? a : (a + 2) % 4;
  put(out, ids[r], ids[(r + 1) % 4], ids[(r + 2) % 4], -1);
  put(out + 4, ids[r], ids[(r + 2) % 4], ids[(r + 3) % 4], -1);
  return -2;
}

int split_pyramid(const int* ids, const int* keys, int* out) {
  static const int base[4] = {0, 1, 2, 3};
  int a = largest_key(ids, keys, base, 4);
  if (a < 0) return 0;
  int t1[3] = {a, (a + 2) % 4, (a + 1) % 4};
  int t2[3] = {a, (a + 2) % 4, (a + 3) % 4};
  // Any three base corners in ascending order run the same way round as 0 1 2 3, so sorting gives
  // both tetrahedra the same orientation whichever corner won. For a = 3 the bases are 0 1 3 and 1
  // 2 3.
  sort3(t1);
  sort3(t2);
  put(out, ids[t1[0]], ids[t1[1]], ids[t1[2]], ids[4]);
  put(out + 4, ids[t2[0]], ids[t2[1]], ids[t2[2]], ids[4]);
  return 2;
}

int split_prism(const int* ids, const int* keys, int* out) {
  // Positions 1 and 2 of each face are the upright edge it shares with the next face, where they
  // are positions 0 and 3. The loop below relies on this order.
  static const int F[3][4] = {{0, 2, 5, 3}, {2, 1, 4, 5}, {1, 0, 3, 4}};
  int D[3][2];
  for (int i = 0; i < 3; ++i) {
    int j = largest_key(ids, keys, F[i], 4);
    if (j < 0) return 0;
    int k = (j + 2) % 4;
    D[i][0] = j < k ? j : k;
    D[i][1] = j < k ? k : j;
  }
  for (int i = 0; i < 3; ++i) {
    int n = (i + 1) % 3;
    // t selects the end of the next face's diagonal that lies off the shared edge, and s the end
    // that lies on it.
    int s = D[n][0] == 1 ? 1 : 0;
    int t = 1 - s;
    int d0 = D[i][0], d1 = D[i][1];
    // Different starts mean the two diagonals meet on the shared edge, so a third corner of face i
    // completes the tetrahedron; otherwise their four ends form it. Ids 0 to 5 without keys give 0
    // 2 5 1, then 1 4 5 0, then 0 3 4 5.
    if (D[i][0] != D[n][0])
      put(out + 4 * i, ids[F[i][d0]], ids[F[i][d0 + 1]], ids[F[i][d1]], ids[F[n][D[n][t]]]);
    else
      put(out + 4 * i, ids[F[i][d0]], ids[F[n][D[n][s]]], ids[F[i][d1]], ids[F[n][D[n][t]]]);
  }
  return 3;
}

int split_hexa(const int* ids, const int* keys, int* out) {
  static const int all[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  int b = largest_key(ids, keys, all, 8);
  if (b < 0) return 0;
  int o, step;
  // Corner b becomes the apex of three pyramids standing on the three faces that do not touch it.
  // The first base is the ring opposite b, walked backwards when that is the top one. For b = 7
  // the bases are 1 2 3 0, 1 5 6 2 and 0 4 5 1.
  if (b > 3) {
    o = 0;
    step = 1;
  } else {
    o = 4;
    step = -1;
  }
  int pyr[3][5];
  // Adding 4 before the last remainder matters for step -1: b = 0 and e = 3 give -1, which must
  // become 3.
  for (int e = 0; e < 4; ++e) pyr[0][e] = o + (((b + 2 + step * e) % 4) + 4) % 4;
  for (int p = 1; p <= 2; ++p) {
    int x = p == 1 ? o + (b + 2) % 4 : o + (b + 1) % 4;
    int y = p == 1 ? o + (b + 3) % 4 : o + (b + 2) % 4;
    int xp = o == 0 ? x + 4 : x - 4;
    int yp = o == 0 ? y + 4 : y - 4;
    if (step == 1) {
      pyr[p][0] = x;
      pyr[p][1] = xp;
      pyr[p][2] = yp;
      pyr[p][3] = y;
    } else {
      pyr[p][0] = x;
      pyr[p][1] = y;
      pyr[p][2] = yp;
      pyr[p][3] = xp;
    }
  }
  for (int p = 0; p < 3; ++p) {
    pyr[p][4] = b;
    int pid[5], pkey[5];
    for (int k = 0; k < 5; ++k) {
      pid[k] = ids[pyr[p][k]];
      pkey[k] = keys ? keys[pyr[p][k]] : -1;
    }
    if (split_pyramid(pid, keys ? pkey : nullptr, out + 8 * p) != 2) return 0;
  }
  return 6;
}

int split_element_to_simplices(int type, const int* ids, const int* keys, int* out) {
  switch (type) {
    case TETRA_4:
    case TETRA_10:
      put(out, ids[0], ids[1], ids[2], ids[3]);
      return 1;
    case TRI_3:
    case TRI_6:
      put(out, ids[0], ids[1], ids[2], -1);
      return -1;
    case QUAD_4:
    case QUAD_8:
    case QUAD_9:
      return split_quad(ids, keys, out);
    case PYRA_5:
    case PYRA_14:
    case PYRA_13:
      return split_pyramid(ids, keys, out);
    case PENTA_6:
    case PENTA_15:
    case PENTA_18:
      return split_prism(ids, keys, out);
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
      return split_hexa(ids, keys, out);
    default:
      return 0;
  }
}

int simplex_count_of_type(int type) {
  switch (type) {
    case BAR_2:
    case TRI_3:
    case TETRA_4:
      return 1;
    case QUAD_4:
    case PYRA_5:
      return 2;
    case PENTA_6:
      return 3;
    case HEXA_8:
      return 6;
    default:
      return 0;
  }
}

bool is_simplex_type(int type) { return type == BAR_2 || type == TRI_3 || type == TETRA_4; }

double element_volume_by_split(int type, const vec3* p) {
  // Admits first-order types only, so a TETRA_10 gets -1 here although the split accepts it. BAR_2
  // and TRI_3 pass but yield no tetrahedra and are turned away below.
  if (simplex_count_of_type(type) == 0) return -1.0;
  int ids[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  int out[4 * 6];
  int n = split_element_to_simplices(type, ids, nullptr, out);
  if (n <= 0) return -1.0;
  double sum = 0.0;
  for (int t = 0; t < n; ++t) {
    const int* r = out + 4 * t;
    vec3 a = p[r[1]] - p[r[0]], b = p[r[2]] - p[r[0]], c = p[r[3]] - p[r[0]];
    sum += a.cross(b).dot(c) / 6.0;
  }
  return sum;
}

namespace {
double twice_area(const vec3& a, const vec3& b, const vec3& c) {
  vec3 u = b - a, v = c - a;
  double uv = u.dot(v);
  // The squared length of the cross product, by Lagrange's identity. Rounding can push it slightly
  // below zero for a flat triangle, hence the test before the root. Sides 3 and 4 at a right angle
  // give 144 and so 12.
  double s = u.length2() * v.length2() - uv * uv;
  return s > 0.0 ? std::sqrt(s) : 0.0;
}
}  // namespace

double element_area_by_split(int type, const vec3* p) {
  switch (type) {
    case TRI_3:
    case TRI_6:
      return twice_area(p[0], p[1], p[2]);
    case QUAD_4:
    case QUAD_8:
    case QUAD_9: {
      int ids[4] = {0, 1, 2, 3};
      int out[8];
      // With ids 0 to 3 and no keys corner 3 wins, so the cut runs along 1-3; n is -2 and the loop
      // negates it.
      int n = split_quad(ids, nullptr, out);
      double sum = 0.0;
      for (int t = 0; t < -n; ++t) sum += twice_area(p[out[4 * t]], p[out[4 * t + 1]], p[out[4 * t + 2]]);
      return sum;
    }
    default:
      return -1.0;
  }
}

void points_centroid(int n, const vec3* p, vec3& out) {
  // out is reset before the points are read, so it must not refer to one of them.
  out = vec3();
  if (n <= 0) return;
  vec3 s;
  for (int i = 0; i < n; ++i) s += p[i];
  out = vec3_div(s, double(n));
}

}  // namespace gridbrick
