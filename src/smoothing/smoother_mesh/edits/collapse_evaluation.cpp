// Position quality of a collapse and the surface fold test.
#include "smoothing/smoother_mesh/edits/collapse_evaluation.h"

#include <cmath>
#include <utility>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "quality/hexa_quality.h"
#include "quality/prism_quality.h"
#include "quality/pyramid_quality.h"
#include "quality/quad_quality.h"
#include "smoothing/optimiser/max_line.h"
#include "smoothing/smoother_mesh/quality_queues.h"

namespace gridbrick {

namespace {

// Ring limit of the fan walk in collapse_folds_surface. The arrays there have two spare entries
// because the normals run one ahead of the ring after the turn from e1 to e2, and the extra
// quadrilateral corner is added without another test of the limit.
constexpr int k_max_fan = 1000;

bool is_mover(const base_vertex* v, const base_vertex* m1, const base_vertex* m2) {
  return v == m1 || (m2 && v == m2);
}

// use_cached matters only while mesh queues exist; without them the ratio is computed directly
// each time.
double ratio_of(element* e, int use_cached) {
  if (n_mesh_queues() == 0) return compute_ratio(e);
  return use_cached ? element_ratio(e) : update_element_ratio(e);
}

// A zero cross product stays the zero vector instead of being divided by 0. In the fold test such
// a normal has dot product 0 with the common direction, so a new triangle without area counts as
// folded.
void unit_cross(const float* a, const float* b, const float* c, float out[3]) {
  // unit((a - b) x (c - b))
  float u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  float v[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
  float l = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (l > 0) {
    out[0] /= l;
    out[1] /= l;
    out[2] /= l;
  }
}


int index_of(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return i;
  return -1;
}

}  // namespace

float bitcoded_quad_quality(const float* const p[4]) {
  vec3f pts[4];
  // In bit-coded order corners i and i ^ 3 are opposite while i ^ 1 and i ^ 2 are neighbours, so
  // 0, 1, 3, 2 runs round the boundary.
  const int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) pts[i][k] = p[order[i]][k];
  return combined_element_quality(pts, -1);
}

// The mesh is not moved: the position replaces the movers' coordinates in local copies. In surface
// mode the answer is the worst new face quality and the volume elements can only reject; otherwise
// it is the worst new volume quality. Both minima start at 1, the highest possible answer. force
// skips the limit tests and the sign corrections of tetrahedra and pyramids, so the plain minimum
// comes back even when it is negative.
float collapse_position_quality(const vec3& position, int flags, int n_edge, element* const* edge_list, int n_union,
                                element* const* union_list, int use_cached, base_vertex* mover1,
                                base_vertex* mover2, int n_bad, float volume_limit, float surface_limit,
                                float bad_quality, const collapse_opts* opts, int zip, int force) {
  tet_quality_ops defaults;
  const tet_quality_ops* ops = opts && opts->quality_ops ? opts->quality_ops : &defaults;
  const quad_points_quality_fn quad_q = opts && opts->quad_quality ? opts->quad_quality : &bitcoded_quad_quality;
  const float pos_f[3] = {float(position[0]), float(position[1]), float(position[2])};
  const bool surface = (flags & COLLAPSE_SURFACE_MODE) != 0;
  double f = 1.0;
  if (surface) {
    // e becomes the quality to beat: the lower of surface_limit and the worst present ratio. With
    // a limit of 0.3 and faces at 0.5 and 0.2, e is 0.2 and the worst moved face must exceed 0.2.
    double e = surface_limit;
    for (int i = 0; i < n_union; ++i) {
      element* el = union_list[i];
      const int t = el->type();
      if (t != TRI_3 && t != QUAD_4) continue;
      e = std::min(e, ratio_of(el, use_cached));
      const int n = t == TRI_3 ? 3 : 4;
      float pts[4][3];
      const float* pp[4];
      bool moved = false;
      for (int k = 0; k < n; ++k) {
        if (is_mover(el->vert(k), mover1, mover2)) {
          moved = true;
          for (int c = 0; c < 3; ++c) pts[k][c] = pos_f[c];
        } else {
          el->vert(k)->get_single(pts[k]);
        }
        pp[k] = pts[k];
      }
      if (!moved) continue;
      f = std::min(f, t == TRI_3 ? queue_triangle_quality(pts[0], pts[1], pts[2]) : double(quad_q(pp)));
    }
    for (int i = 0; i < n_edge; ++i) {
      element* el = edge_list[i];
      if (el->type() != QUAD_4) continue;
      int m1 = index_of(el, mover1), m2 = mover2 ? index_of(el, mover2) : -1;
      // Movers at opposite corners (indices 0 and 3, or 1 and 2) fold the quadrilateral along its
      // diagonal, which leaves no triangle to rate.
      if (m1 >= 0 && m2 >= 0 && (m1 ^ m2) == 3) continue;
      float pts[4][3];
      int n = 0;
      // With both movers on one side, the quadrilateral shrinks to a triangle of its two fixed
      // corners and the position. With a single mover the three fixed corners fill the triangle
      // and the position is not used.
      for (int k = 0; k < 4 && n < 3; ++k)
        if (!is_mover(el->vert(k), mover1, mover2)) el->vert(k)->get_single(pts[n++]);
      if (n < 3)
        for (int c = 0; c < 3; ++c) pts[n][c] = pos_f[c];
      f = std::min(f, queue_triangle_quality(pts[0], pts[1], pts[2]));
    }
    if (!force && e >= f) return -1.0f;
  }
  double g = 1.0;
  int count = 0;
  for (int i = 0; i < n_union; ++i) {
    element* el = union_list[i];
    const int t = el->type();
    if (t == TETRA_4) {
      vec3 p[4];
      const vec3* pp[4];
      int mover = -1;
      for (int k = 0; k < 4; ++k) {
        el->vert(k)->get_double(p[k]);
        pp[k] = &p[k];
        // Only the first mover found is placed at the position; the other corners keep their
        // coordinates.
        if (mover < 0 && is_mover(el->vert(k), mover1, mover2)) mover = k;
      }
      const double old = ops->points_quality(pp);
      if (mover < 0) continue;
      p[mover] = position;
      double m = ops->points_quality(pp);
      // A tetrahedron that is already inverted is judged by its own orientation: old -0.3 and new
      // -0.5 count as 0.5, while a change of sign counts as negative.
      if (old < 0 && !force) m = -m;
      if (surface) {
        if (!force && m < 0.01) return -1.0f;
      } else if (!force && n_bad == 0 && m < volume_limit) {
        return -1.0f;
      }
      if (m < bad_quality) ++count;
      g = std::min(g, m);
    } else if (t == PYRA_5 || t == PENTA_6 || t == HEXA_8) {
      vec3 p[8], old[8];
      bool moved = false;
      for (int k = 0; k < el->n_verts(); ++k) {
        el->vert(k)->get_double(old[k]);
        p[k] = old[k];
        if (is_mover(el->vert(k), mover1, mover2)) {
          p[k] = position;
          moved = true;
        }
      }
      if (!moved) continue;
      double m;
      if (t == PYRA_5) {
        m = pyramid_quality(p, 1);
        if (!force && pyramid_quality(old, 1) < 0) m = -m;
      } else if (t == PENTA_6) {
        m = zip ? prism_triangle_quality(p, -1) : prism_quality(p, -1);
      } else {
        vec3f c[8];
        for (int k = 0; k < 8; ++k)
          for (int d = 0; d < 3; ++d) c[k][d] = float(p[k][d]);
        // Orientation is read from the moved corners; the two swaps mirror the node order before
        // the ratio is taken.
        if (hexa_center_jacobian_f(c) < 0) {
          std::swap(p[1], p[2]);
          std::swap(p[5], p[6]);
        }
        m = hexa_jacobian_ratio(p);
      }
      // Unlike tetrahedra, these types must meet volume_limit whatever n_bad is, also in surface
      // mode.
      if (!force && m < volume_limit) return -1.0f;
      g = std::min(g, m);
    }
  }
  if (surface) return float(f);
  if (force) return float(g);
  if (g >= volume_limit) return float(g);
  // A neighbourhood under volume_limit still passes when it has fewer bad tetrahedra than n_bad.
  // With volume_limit 0.2, bad_quality 0.1 and n_bad 3, two tetrahedra at 0.05 give count 2 and g
  // 0.05, above -0.1, so 0.05 is returned.
  if (count < n_bad && g > -bad_quality) return float(g);
  return -1.0f;
}

base_vertex* next_fan_vertex(const element* e, int n, element* const* list, base_vertex* a, base_vertex* b,
                             float normal[3], element** found) {
  for (int i = 0; i < n; ++i) {
    element* el = list[i];
    if (el == e || (el->type() != TRI_3 && el->type() != QUAD_4)) continue;
    const int ia = index_of(el, a), ib = index_of(el, b);
    if (ia < 0 || ib < 0) continue;
    base_vertex* r = nullptr;
    if (el->type() == TRI_3) {
      for (int k = 0; k < 3; ++k)
        if (k != ia && k != ib) r = el->vert(k);
    } else {
      // With b next to a, the corner opposite a is b's other neighbour: for a at 0 and b at 1 it
      // is 3. The fan around b therefore goes on across the quadrilateral.
      r = el->vert(ia ^ 3);
    }
    if (!r) continue;
    float fa[3], fb[3], fr[3];
    a->get_single(fa);
    b->get_single(fb);
    r->get_single(fr);
    unit_cross(fa, fb, fr, normal);
    *found = el;
    return r;
  }
  *found = nullptr;
  return nullptr;
}

// Walks the closed ring around both ends of the edge, gathering the old face normals, then joins
// each ring side to the position and compares the new normals with the old. An open or overlong
// ring, or old normals without a common direction, answers 0, so 0 does not prove that the fan was
// checked.
int collapse_folds_surface(const vec3& position, int n_edge, element* const* edge_list, int n_union,
                           element* const* union_list, base_vertex* e1, base_vertex* e2) {
  element* start = nullptr;
  for (int i = 0; i < n_edge && !start; ++i)
    if (edge_list[i]->type() == TRI_3 || edge_list[i]->type() == QUAD_4) start = edge_list[i];
  if (!start) return 0;
  base_vertex* s = nullptr;
  bool quad_adjacent = false;
  if (start->type() == TRI_3) {
    for (int k = 0; k < 3; ++k)
      if (start->vert(k) != e1 && start->vert(k) != e2) s = start->vert(k);
  } else {
    const int a = index_of(start, e1), b = index_of(start, e2);
    if (a < 0 || b < 0) return 0;
    quad_adjacent = (a ^ b) != 3;
    // For a quadrilateral the ring starts at the neighbour of e1 that is not e2.
    s = start->vert(start->vert(a ^ 1) == e2 ? a ^ 2 : a ^ 1);
  }
  if (!s) return 0;
  base_vertex* ring[k_max_fan + 2];
  vec3f normals[k_max_fan + 2];
  int nr = 0, nn = 0;
  float f1[3], f2[3], fs[3];
  e1->get_single(f1);
  e2->get_single(f2);
  s->get_single(fs);
  ring[nr++] = s;
  unit_cross(f2, f1, fs, normals[nn++]);
  element* cur_el = start;
  base_vertex* cur = s;
  // Around e1 through the union list, back to the edge, around e2, back to the edge.
  for (int side = 0; side < 2; ++side) {
    base_vertex* centre = side == 0 ? e1 : e2;
    base_vertex* other = side == 0 ? e2 : e1;
    for (;;) {
      if (nr >= k_max_fan - 1) return 0;
      element* found;
      float nrm[3];
      base_vertex* v = next_fan_vertex(cur_el, n_union, union_list, cur, centre, nrm, &found);
      if (!v) break;
      ring[nr++] = v;
      for (int c = 0; c < 3; ++c) normals[nn][c] = nrm[c];
      ++nn;
      cur = v;
      cur_el = found;
    }
    element* found;
    float nrm[3];
    // Leaving the union list, the walk must meet a face on the edge that leads to the other end;
    // at a surface border it does not, and the test gives up.
    if (next_fan_vertex(cur_el, n_edge, edge_list, cur, centre, nrm, &found) != other) return 0;
    if (side == 1) break;
    for (int c = 0; c < 3; ++c) normals[nn][c] = nrm[c];
    ++nn;
    cur_el = found;
    // Where the edge is a side of two quadrilaterals, the second one has a corner beside e2 that
    // the walk around e1 did not reach. It joins the ring here, and the walk around e2 starts from
    // it.
    if (start->type() == QUAD_4 && quad_adjacent && found->type() == QUAD_4) {
      base_vertex* corner = nullptr;
      for (int k = 0; k < 4; ++k) {
        base_vertex* w = found->vert(k);
        if (w != cur && w != e1 && w != e2) corner = w;
      }
      if (corner) {
        float fc[3];
        corner->get_single(fc);
        ring[nr++] = corner;
        unit_cross(f1, f2, fc, normals[nn++]);
        cur = corner;
      }
    }
  }
  float D[3];
  if (!best_common_direction(nn, normals, D)) return 0;
  // The walk around e2 may end on the starting vertex; keeping it twice would make a ring side of
  // zero length, which would count as a fold.
  if (nr > 1 && ring[nr - 1] == ring[0]) --nr;
  if (nr < 2) return 0;
  const float P[3] = {float(position[0]), float(position[1]), float(position[2])};
  vec3f N[k_max_fan + 2];
  for (int k = 0; k < nr; ++k) {
    float a[3], b[3];
    ring[k]->get_single(a);
    ring[(k + 1) % nr]->get_single(b);
    // unit((a - P) x (b - P))
    unit_cross(a, P, b, N[k]);
    if (dot(D, N[k]) <= 0.0f) return 1;
  }
  // t is the sharpest bend between neighbouring old normals. If t is 0 or more, new neighbours may
  // bend up to 90 degrees: 0.1 passes, -0.2 folds. If t is already -0.3, then -0.25 passes and
  // -0.4 folds. The 1e-7 absorbs rounding.
  float t = 1.0f;
  for (int k = 0; k < nn; ++k) t = std::min(t, dot(normals[k], normals[(k + 1) % nn]));
  for (int k = 0; k < nr; ++k) {
    float s_k = dot(N[k], N[(k + 1) % nr]);
    if (t >= 0 ? s_k < -1e-7f : s_k < t - 1e-7f) return 1;
  }
  return 0;
}

}  // namespace gridbrick
