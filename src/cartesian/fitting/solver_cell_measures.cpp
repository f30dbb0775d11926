// The measures a finite-volume solver's mesh check takes of one volume element and its faces.
#include "cartesian/fitting/solver_cell_measures.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "mesh/element.h"
#include "quality/face_geometry.h"
#include "mesh/element_type.h"

namespace gridbrick {

namespace {

// Degrees in a radian, 180 over pi: angles from acos are multiplied by it, and an angle given in
// degrees is divided by it before sin.
constexpr double k_degrees = 57.29577951308232;
// Added to the lengths a skewness divides by, so that a face or line of no length gives a large
// but finite value.
constexpr double k_rootvsmall = 1e-150;
// Corners turning by less than 10 degrees count as straight.
const double k_sin_aligned = std::sin(10.0 / k_degrees);

// Each add call appends one face and its corner count, so the order of the calls fixes the face
// numbers k used by the other functions.
element_face_cycles cycles_of(int type) {
  element_face_cycles f;
  const auto add = [&f](std::initializer_list<int> c) {
    int k = 0;
    for (int x : c) f.v[f.n][k++] = x;
    f.size[f.n++] = k;
  };
  switch (type) {
    case TETRA_4:  // (1 - 0) x (2 - 0) points to 3
      add({0, 2, 1}), add({0, 1, 3}), add({1, 2, 3}), add({2, 0, 3});
      break;
    case PYRA_5:  // (1 - 0) x (3 - 0) points to the apex
      add({0, 3, 2, 1}), add({0, 1, 4}), add({1, 2, 4}), add({2, 3, 4}), add({3, 0, 4});
      break;
    case PENTA_6:  // (1 - 0) x (2 - 0) points to 3
      add({0, 2, 1}), add({3, 4, 5}), add({0, 1, 4, 3}), add({1, 2, 5, 4}), add({2, 0, 3, 5});
      break;
    case HEXA_8:  // bit-coded corners: (1 - 0) x (2 - 0) points to 4
      // Corner c sits at x = bit 0, y = bit 1, z = bit 2. The first cycle 0, 2, 3, 1 goes along y
      // and then x, and y cross x is -z, which points out of the bottom face.
      add({0, 2, 3, 1}), add({4, 5, 7, 6}), add({0, 1, 5, 4}), add({2, 6, 7, 3}), add({0, 4, 6, 2}), add({1, 3, 7, 5});
      break;
    default:
      break;
  }
  return f;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference may be
// kept. The index chosen below must follow the order of the initialisers; the fifth entry has no
// faces and serves other types.
const element_face_cycles& element_faces(int type) {
  static const element_face_cycles table[5] = {cycles_of(TETRA_4), cycles_of(PYRA_5), cycles_of(PENTA_6),
                                               cycles_of(HEXA_8), element_face_cycles{}};
  return table[type == TETRA_4 ? 0 : type == PYRA_5 ? 1 : type == PENTA_6 ? 2 : type == HEXA_8 ? 3 : 4];
}

// Leaves out.n, the centre and the volume alone. The cell must have been measured in full once,
// and finish_solver_cell must follow when the changed faces are in.
void measure_solver_face(int type, const vec3* p, int k, solver_cell& out) {
  const element_face_cycles& f = element_faces(type);
  face_geometry(p, f.v[k], f.size[k], &out.face_centre[k], &out.face_area[k]);
}

void finish_solver_cell(solver_cell& out) {
  vec3 estimate;
  for (int k = 0; k < out.n; ++k) estimate += out.face_centre[k];
  if (out.n) estimate = estimate * (1.0 / out.n);
  vec3 sum;
  double volume = 0.0;
  for (int k = 0; k < out.n; ++k) {
    // Three times the signed volume of the pyramid from the estimate to face k. In a unit cube
    // each face gives 1 x 0.5 = 0.5, the six add up to 3, and the division by 3 below gives 1.
    const double v = out.face_area[k].dot(out.face_centre[k] - estimate);
    // A pyramid's centroid lies three quarters of the way from its apex to the centre of its base;
    // weighting by v gives the cell's centroid.
    sum += (out.face_centre[k] * 0.75 + estimate * 0.25) * v;
    volume += v;
  }
  // A flat cell, or one whose signed pyramids cancel, has no usable weights, so the mean of the
  // face centres stands in.
  out.centre = std::fabs(volume) > 1e-300 ? sum * (1.0 / volume) : estimate;
  out.volume = volume / 3.0;
}

void measure_solver_cell(int type, const vec3* p, solver_cell& out) {
  const element_face_cycles& f = element_faces(type);
  out.n = f.n;
  for (int k = 0; k < f.n; ++k) face_geometry(p, f.v[k], f.size[k], &out.face_centre[k], &out.face_area[k]);
  finish_solver_cell(out);
}

// Copies the corner positions at the time of the call; after a vertex moves, the cell has to be
// measured again.
void measure_solver_cell(const element* e, solver_cell& out) {
  vec3 p[8];
  const int n = std::min(e->n_verts(), 8);
  for (int k = 0; k < n; ++k) p[k] = e->vert(k)->position();
  measure_solver_cell(e->type(), p, out);
}

element* element_across_face(const element* e, int k) {
  const element_face_cycles& f = element_faces(e->type());
  if (k < 0 || k >= f.n) return nullptr;
  const base_vertex* corner[4];
  for (int i = 0; i < f.size[k]; ++i) corner[i] = e->vert(f.v[k][i]);
  element* o;
  // An element sharing the face must contain its first corner, so walking that corner's elements
  // is enough and the comparison below can start at corner 1.
  for (int i = vertex_incidence_first(corner[0], o); o; i = vertex_incidence_next(o, i)) {
    if (o == e) continue;
    // Most elements around the corner lack the face's next corner: the corners are compared
    // first, and only an element with them all is asked its kind.
    const int n = o->n_verts();
    base_vertex* const* verts = o->verts();
    bool all = true;
    for (int c = 1; c < f.size[k] && all; ++c) {
      all = false;
      for (int m = 0; m < n && !all; ++m) all = verts[m] == corner[c];
    }
    if (all && o->topo_dim() == 3 && element_faces(o->type()).n != 0) return o;
  }
  return nullptr;
}

double face_orthogonality_cosine(const vec3& area, const vec3& own, const vec3& across) {
  const vec3 d = across - own;
  const double m = d.length() * area.length();
  // Written as a negated comparison so that a NaN length also ends here.
  if (!(m > 0.0)) return -1.0;
  // Rounding can push the quotient slightly past 1, where acos would return NaN.
  return std::clamp(d.dot(area) / m, -1.0, 1.0);
}

double face_non_orthogonality(const vec3& area, const vec3& own, const vec3& across) {
  return std::acos(face_orthogonality_cosine(area, own, across)) * k_degrees;
}

namespace {

// What the face's centre is off by, sv, over the larger of `floor` and the reach of the face's
// corners along sv from its centre.
double skewness_over_reach(const vec3& sv, double floor, int type, const vec3* p, int k, const vec3& centre) {
  const element_face_cycles& f = element_faces(type);
  const double len = sv.length();
  // When sv has no length the direction is zero, the corners add nothing to the reach, and the
  // result is 0.
  const vec3 sv_hat = sv * (1.0 / (len + k_rootvsmall));
  double reach = floor + k_rootvsmall;
  for (int i = 0; i < f.size[k]; ++i) reach = std::max(reach, std::fabs(sv_hat.dot(p[f.v[k][i]] - centre)));
  return len / reach;
}

}  // namespace

double face_skewness(int type, const vec3* p, const solver_cell& c, int k, const vec3& across, vec3* off) {
  const vec3& fc = c.face_centre[k];
  const vec3& s = c.face_area[k];
  const vec3 d = across - c.centre;
  const vec3 cpf = fc - c.centre;
  // The line from the cell's centre along d meets the face's plane at the fraction (s.cpf) /
  // (s.d). With cpf = (0.5, 0, 0), d = (1, 0.2, 0) and s along x the fraction is 0.5 and sv is (0,
  // -0.1, 0); on a unit square face the reach is 0.5 and the skewness 0.2.
  const vec3 sv = cpf - d * (s.dot(cpf) / (s.dot(d) + k_rootvsmall));
  if (off) *off = sv;
  return skewness_over_reach(sv, 0.2 * d.length(), type, p, k, fc);
}

double boundary_face_skewness(int type, const vec3* p, const solver_cell& c, int k, vec3* off) {
  const vec3& fc = c.face_centre[k];
  const vec3& s = c.face_area[k];
  const vec3 cpf = fc - c.centre;
  const vec3 normal = s * (1.0 / (s.length() + k_rootvsmall));
  // The part of cpf along the normal, so sv comes out as the part lying in the face's plane: cpf =
  // (0.1, 0, 0.5) with the normal along z gives (0.1, 0, 0).
  const vec3 d = normal * normal.dot(cpf);
  const vec3 sv = cpf - d * (s.dot(cpf) / (s.dot(d) + k_rootvsmall));
  if (off) *off = sv;
  return skewness_over_reach(sv, 0.4 * d.length(), type, p, k, fc);
}

double solver_cell_determinant(const solver_cell& c, const bool* internal) {
  // The six distinct entries of a symmetric matrix, in the order xx, xy, xz, yy, yz, zz.
  double t[6] = {0, 0, 0, 0, 0, 0}, sum = 0.0;
  int n = 0;
  for (int k = 0; k < c.n; ++k) {
    if (!internal[k]) continue;
    const vec3& s = c.face_area[k];
    t[0] += s.pt[0] * s.pt[0], t[1] += s.pt[0] * s.pt[1], t[2] += s.pt[0] * s.pt[2];
    t[3] += s.pt[1] * s.pt[1], t[4] += s.pt[1] * s.pt[2], t[5] += s.pt[2] * s.pt[2];
    sum += s.length();
    ++n;
  }
  if (n == 0 || !(sum / n > 1e-300)) return 0.0;
  // Dividing by the squared mean area makes the result independent of the cell's size. A unit cube
  // with six internal faces has 2, 2, 2 on the diagonal, so 8 / 8 = 1; with one face on the
  // boundary it is still 2 x 2 x 1 / 8 = 0.5.
  const double avg2 = (sum / n) * (sum / n);
  for (double& x : t) x /= avg2;
  const double det = t[0] * (t[3] * t[5] - t[4] * t[4]) - t[1] * (t[1] * t[5] - t[4] * t[2]) + t[2] * (t[1] * t[4] - t[3] * t[2]);
  return std::fabs(det) / 8.0;
}

// c must have been measured from the same corners p, as its face centres and areas are combined
// with them here. For a type without faces least_tet stays infinite.
face_decomposition decompose_faces(int type, const vec3* p, const solver_cell& c) {
  const element_face_cycles& f = element_faces(type);
  face_decomposition out;
  out.least_tet = std::numeric_limits<double>::infinity();
  for (int k = 0; k < f.n; ++k) {
    const vec3& fc = c.face_centre[k];
    const double ms = c.face_area[k].length();
    const vec3 nf = c.face_area[k] * (1.0 / (ms + 1e-300));
    for (int i = 0; i < f.size[k]; ++i) {
      const vec3& a = p[f.v[k][i]];
      const vec3& b = p[f.v[k][(i + 1) % f.size[k]]];
      const vec3 t = (b - a).cross(fc - a);
      // t is twice the triangle's area vector, so the product is six times the tetrahedron's
      // signed volume, positive when the cell's centre lies on the inner side. In a unit cube each
      // of the 24 gives 0.5 x 0.5 = 0.25.
      out.least_tet = std::min(out.least_tet, t.dot(a - c.centre));
      if (f.size[k] > 3) {
        const double mt = t.length();
        if (mt > 1e-300) out.least_twist = std::min(out.least_twist, nf.dot(t) / mt);
      }
    }
    // Concave corners: consecutive edges turning against the face's normal.
    const int n = f.size[k];
    // Starts with the edge from the last corner into corner 0, so that step i compares the edges
    // entering and leaving corner i.
    vec3 prev = p[f.v[k][0]] - p[f.v[k][n - 1]];
    double prev_len = prev.length();
    prev = prev * (1.0 / (prev_len + 1e-300));
    for (int i = 0; i < n; ++i) {
      vec3 e = p[f.v[k][(i + 1) % n]] - p[f.v[k][i]];
      const double len = e.length();
      e = e * (1.0 / (len + 1e-300));
      if (prev_len > 1e-15 && len > 1e-15) {
        const vec3 turn = prev.cross(e);
        const double m = turn.length();
        // Both edges have unit length, so m is the sine of the turn between them. A product with
        // the normal near or below zero means the corner turns the wrong way round.
        if (m >= k_sin_aligned && turn.dot(nf) < 1e-15 * m) out.most_concave_sine = std::max(out.most_concave_sine, m);
      }
      // Taken over even when the edge has no length, so the corners at both ends of a collapsed
      // edge are left out.
      prev = e;
      prev_len = len;
    }
  }
  return out;
}

}  // namespace gridbrick
