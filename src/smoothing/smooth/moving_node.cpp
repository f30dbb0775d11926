// The moving-node model of a shell node and its relocation by quality optimisation.
#include "smoothing/smooth/moving_node.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "geometry/curve_projection.h"
#include "geometry/periodic.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/tet_quality.h"
#include "smoothing/optimiser/max_line.h"
#include "smoothing/smooth/shell_nodes.h"
#include "smoothing/smooth/shell_patterns.h"
#include "smoothing/smooth/shell_repairs.h"
#include "smoothing/smooth/shell_worst.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Models the ring of shell elements around one node and looks for a better place for that node.
// init copies the ring's corners into records, bringing those of a periodic twin into the node's
// own frame, so that trial positions can be rated without moving the mesh. The curve and surface
// optimisers share these records: each picks a direction, runs the line search and returns the
// result to or near the geometry. relocate_shell_node drives this, tries local repairs first, and
// keeps a move only if the tetrahedra and the edge lengths allow it.
struct affine {
  float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float t[3] = {0, 0, 0};
  f3 apply(const f3& p) const {
    return f3(R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + t[0], R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + t[1],
              R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + t[2]);
  }
};

// Each entry is an element with its two edge neighbours of the centre node, which is what open()
// needs to chain the elements into a loop.
struct ring_pairs {
  int n = 0;
  bool overflow = false;
  element* e[MOVING_NODE_MAX];
  base_vertex* p[MOVING_NODE_MAX][2];
  void add(element* el, base_vertex* a, base_vertex* b) {
    // A full list drops the entry but remembers that it did, so open() reports the ring as open
    // instead of judging the part that fitted.
    if (n == MOVING_NODE_MAX) {
      overflow = true;
      return;
    }
    e[n] = el;
    p[n][0] = a;
    p[n][1] = b;
    ++n;
  }
  // True when the pairs do not close one loop (or cannot be ordered).
  bool open() const {
    if (n == 0 || overflow) return true;
    base_vertex* ring[MOVING_NODE_MAX + 1];
    element* ordered[MOVING_NODE_MAX];
    // Starts at 1 so that the ring counts as closed only if order_edge_ring succeeds and sets it
    // to 0.
    int o = 1;
    if (order_edge_ring(n, e, p, ring, ordered, &o)) return true;
    return o != 0;
  }
};

// The other corners of a shell element after the node at local index i: two for a triangle,
// next, opposite and previous (cyclic) for a quad.
int corners_after(const element* e, int i, base_vertex* out[3]) {
  if (e->type() == TRI_3) {
    out[0] = e->vert((i + 1) % 3);
    out[1] = e->vert((i + 2) % 3);
    return 2;
  }
  // quad_cyclic serves in both directions here, from local index to cyclic position and back, so
  // it has to be its own inverse.
  const int c = quad_cyclic(i);
  for (int k = 0; k < 3; ++k) out[k] = e->vert(quad_cyclic((c + 1 + k) % 4));
  return 3;
}

// The surfaces that use a curve (through their coedges, or by naming it), at most capacity.
int curve_surfaces(int curve, int capacity, int* out) {
  std::vector<int> ids;
  const int n = std::min(pj_curve_surfaces(curve, &ids), capacity);
  for (int k = 0; k < n; ++k) out[k] = ids[static_cast<std::size_t>(k)];
  return n;
}

}  // namespace

f3 moving_node::map_to_twin(const f3& p) const {
  affine a;
  for (int k = 0; k < 9; ++k) a.R[k] = to_twin_R[k];
  for (int k = 0; k < 3; ++k) a.t[k] = to_twin_t[k];
  return a.apply(p);
}

// Leaves count at 0, meaning the node must not be moved, when an incident element of whatever type
// is immutable or has selector mode 0, or when the records run out. Elements in a mode other than
// 2 get no record but still feed the full ring, the families and shortest_ring.
void moving_node::init(base_vertex* v, const element_selector* sel) {
  node = v;
  count = 0;
  selected_open = full_open = true;
  all_selected = true;
  shortest_ring = FLT_MAX;
  n_families = 0;
  ring_pairs selected, full;
  const f3 here = pos3(v);
  base_vertex* twin = v->ptwin();
  affine from_twin;
  for (int pass = 0; pass < (twin ? 2 : 1); ++pass) {
    base_vertex* w = pass == 0 ? v : twin;
    if (pass == 1) {
      affine fwd, back;
      (void)pj_periodic_transform(fwd.R, fwd.t, 0);
      (void)pj_periodic_transform(back.R, back.t, 1);
      // Either periodic transform may be the one that leads from v to its twin; the one landing
      // nearer the twin is taken, and the other becomes the way back.
      const bool forward = dist3(fwd.apply(here), pos3(twin)) <= dist3(back.apply(here), pos3(twin));
      const affine& to = forward ? fwd : back;
      for (int k = 0; k < 9; ++k) to_twin_R[k] = to.R[k];
      for (int k = 0; k < 3; ++k) to_twin_t[k] = to.t[k];
      from_twin = forward ? back : fwd;
      for (int k = 0; k < 9; ++k) from_twin_R[k] = from_twin.R[k];
    }
    element* e;
    for (int i = vertex_incidence_first(w, e); e; i = vertex_incidence_next(e, i)) {
      const int mode = selector_mode(sel, e);
      if (mode == 0 || !e->ismutable()) {
        count = 0;
        return;
      }
      if (e->type() != TRI_3 && e->type() != QUAD_4) continue;
      base_vertex* c[3];
      const int nc = corners_after(e, i, c);
      base_vertex* a = c[0];
      base_vertex* b = c[nc - 1];
      full.add(e, a, b);
      const int fam = e->id();
      bool known = false;
      for (int k = 0; k < n_families; ++k) known = known || families[k] == fam;
      if (!known && n_families < 3) families[n_families++] = fam;
      for (int k = 0; k < nc; ++k) {
        const f3 x = pass == 0 ? pos3(c[k]) : from_twin.apply(pos3(c[k]));
        // Only the first and last corners share an edge with the node. The middle corner of a quad
        // lies across the diagonal and must not count as a ring edge.
        if (k == 0 || k == nc - 1) shortest_ring = std::min(shortest_ring, dist3(here, x));
      }
      if (mode != 2) {
        all_selected = false;
        continue;
      }
      if (count == MOVING_NODE_MAX) {
        shell_printer("too many triangles in moving_node::init\n");
        count = 0;
        return;
      }
      moving_record& r = rec[count++];
      r.e = e;
      r.type = e->type();
      for (int k = 0; k < nc; ++k) r.corner[k] = pass == 0 ? pos3(c[k]) : from_twin.apply(pos3(c[k]));
      r.mid = (r.corner[0] + r.corner[1]) * 0.5f;
      r.of_twin = pass == 1;
      selected.add(e, a, b);
    }
  }
  // The side of each triangle's far edge that the node belongs on comes from the orientation of
  // the shell around it (the sum of the element normals), not from where the node is now: a node
  // dragged across that edge must count as folded there.
  f3 normal;
  // Both cross products have twice the element's area as length (for a quad they take the two
  // diagonals), so large elements weigh more in the summed normal.
  for (int i = 0; i < count; ++i) {
    const moving_record& r = rec[i];
    if (r.type == TRI_3)
      normal = normal + cross3(r.corner[0] - here, r.corner[1] - here);
    else
      normal = normal + cross3(r.corner[1] - here, r.corner[2] - r.corner[0]);
  }
  for (int i = 0; i < count; ++i) {
    moving_record& r = rec[i];
    const f3 edge = r.corner[1] - r.corner[0];
    const float ee = dot3(edge, edge);
    f3 side = cross3(normal, edge);
    // The cross product is already perpendicular to the edge in exact arithmetic; this takes out
    // what rounding left along it. An edge of zero length would divide by zero and is passed over.
    if (ee > 0.0f) side = side - edge * (dot3(side, edge) / ee);
    r.inward = side;
  }
  selected_open = selected.open();
  full_open = all_selected ? selected_open : full.open();
  // Comes last because element_value reads the inward side set in the loop above.
  for (int i = 0; i < count; ++i) rec[i].value = element_value(i, here);
}

// Rates record i as if the node were at p, with the other corners as recorded. Only a triangle
// gets the fold sign: with corners (1, 0) and (0, 1) and normal +z, inward is (-1, -1), so p = (1,
// 1) gives a dot product of -1 and a negated quality.
float moving_node::element_value(int i, const f3& p) const {
  const moving_record& r = rec[i];
  if (r.type == TRI_3) {
    GB_ASSERT(tri_aspect_func != nullptr);
    float q = float(tri_aspect_func(p.x, r.corner[0].x, r.corner[1].x));
    if (dot3(p - r.corner[0], r.inward) < 0.0f) q = -q;
    return q;
  }
  GB_ASSERT(r.type == QUAD_4);
  GB_ASSERT(quad_aspect_func != nullptr);
  vec3f q[4];
  for (int k = 0; k < 3; ++k) {
    q[0][k] = p[k];
    q[1][k] = r.corner[0][k];
    q[2][k] = r.corner[1][k];
    q[3][k] = r.corner[2][k];
  }
  return quad_aspect_func(q, -1);
}

// Besides returning the lowest value, this overwrites every rec[i].value with the value at p, so
// the records reflect the last position tried. With a single record, second is FLT_MAX.
float moving_node::worst_two(const f3& p, float* second, int* worst_index) {
  float lo = FLT_MAX, lo2 = FLT_MAX;
  int at = -1;
  for (int i = 0; i < count; ++i) {
    const float q = element_value(i, p);
    rec[i].value = q;
    if (q < lo) {
      lo2 = lo;
      lo = q;
      at = i;
    } else if (q < lo2) {
      lo2 = q;
    }
  }
  if (second) *second = lo2;
  if (worst_index) *worst_index = at;
  return lo;
}

float moving_node::line_search(float a, float b, const f3& p, const f3& d, float* at_zero, float* best) {
  float t[5], y[5];
  t[0] = a;
  t[2] = 0.5f * (a + b);
  t[4] = b;
  y[0] = worst_two(p + d * t[0]);
  y[2] = worst_two(p + d * t[2]);
  y[4] = worst_two(p + d * t[4]);
  if (at_zero) *at_zero = a == 0.0f ? y[0] : t[2] == 0.0f ? y[2] : worst_two(p);
  // Three samples kept at 0, 2 and 4 between the rounds.
  while (t[4] - t[0] > 0.001f) {
    t[1] = 0.5f * (t[0] + t[2]);
    t[3] = 0.5f * (t[2] + t[4]);
    y[1] = worst_two(p + d * t[1]);
    y[3] = worst_two(p + d * t[3]);
    int k = 0;
    for (int j = 1; j < 5; ++j)
      if (y[j] > y[k]) k = j;
    // Keeps the best sample and its neighbours, or the end three when the best is at an end. With
    // samples at 0, 0.25, 0.5, 0.75 and 1 and the best at 0.25, the next round works on 0 to 0.5.
    const int first = k <= 1 ? 0 : k == 2 ? 1 : 2;
    // Copied out first: when first is 0, t[4] needs the old t[2], which has been overwritten by
    // then.
    const float nt[3] = {t[first], t[first + 1], t[first + 2]};
    const float ny[3] = {y[first], y[first + 1], y[first + 2]};
    t[0] = nt[0];
    t[2] = nt[1];
    t[4] = nt[2];
    y[0] = ny[0];
    y[2] = ny[1];
    y[4] = ny[2];
  }
  int k = 0;
  for (int j : {2, 4})
    if (y[j] > y[k]) k = j;
  if (best) *best = y[k];
  return t[k];
}

// Measures from the node's present position in the mesh to the recorded corners, so a caller that
// wants the lengths after a move must set the position first.
float moving_node::shortest_edge() const {
  const f3 here = pos3(node);
  float s = FLT_MAX;
  for (int i = 0; i < count; ++i) {
    const moving_record& r = rec[i];
    s = std::min(s, dist3(here, r.corner[0]));
    s = std::min(s, dist3(here, r.type == TRI_3 ? r.corner[1] : r.corner[2]));
  }
  return s;
}

// A triangle's normal follows the trial point p; a quad's comes from the element as it stands in
// the mesh and ignores p.
f3 moving_node::unit_normal(int i, const f3& p) const {
  const moving_record& r = rec[i];
  if (r.type == TRI_3) return unit3(cross3(r.corner[0] - p, r.corner[1] - p));
  double n[3];
  surface_element_normal(r.e, n);
  const f3 own = f3(float(n[0]), float(n[1]), float(n[2]));
  if (!r.of_twin) return unit3(own);
  // The element lies in the twin's frame: its normal turns with the period (a translation leaves
  // it as it is).
  const float* R = from_twin_R;
  return unit3(f3(R[0] * own[0] + R[1] * own[1] + R[2] * own[2], R[3] * own[0] + R[4] * own[1] + R[5] * own[2],
                  R[6] * own[0] + R[7] * own[1] + R[8] * own[2]));
}

namespace {

// Bounds the squared length, so lengths from about 0.95 to 1.05 pass. A NaN fails both comparisons
// and is refused as well.
bool curve_tangent_ok(const f3& t) {
  const float tl = dot3(t, t);
  return tl > 0.9f && tl < 1.1f;
}

// Moves the node along the tangent of its curve and projects back. p and best are written only on
// success, current before the first return.
bool optimise_curve_node(moving_node& m, f3& p, float* current, float* best) {
  const f3 here = pos3(m.node);
  *current = m.worst_two(here);
  float out[3], tan[3];
  int id = -1;
  if (!pj_project_to_curves_unlimited_f(here.x, out, tan, &id, nullptr) || id < 0) {
    shell_printer("no curves in geodef file to project to\n");
    return false;
  }
  // The nearest curve may be the wrong one where several run close together, so on an open ring or
  // between families its surfaces are checked against the elements around the node.
  if (m.full_open || m.n_families > 1) {
    int excluded[10];
    int n_ex = 0;
    for (int tries = 0; tries < 10; ++tries) {
      int surfaces[10];
      const int ns = curve_surfaces(id, 10, surfaces);
      bool accept;
      if (!m.full_open) {
        // On a closed ring a curve is accepted if it has no surfaces, or if every stored family is
        // found among its surfaces. An open ring takes a curve with fewer than two.
        accept = ns == 0;
        for (int f = 0; f < m.n_families && !accept; ++f) {
          bool seen = false;
          for (int s = 0; s < ns && !seen; ++s) seen = pj_surface_family(surfaces[s]) == m.families[f];
          if (!seen) break;
          if (f == m.n_families - 1) accept = true;
        }
      } else {
        accept = ns < 2;
      }
      if (accept) break;
      excluded[n_ex++] = id;
      int nid = -1;
      if (n_ex == 10 ||
          !pj_project_to_curves_excl_f(here.x, 0.1f * m.shortest_ring, n_ex, excluded, out, tan, &nid, nullptr)) {
        // No suitable curve within a tenth of the shortest ring edge, or ten rejected: the nearest
        // curve is used after all. Projecting again makes out, tan and id belong to the same
        // curve.
        if (!pj_project_to_curves_unlimited_f(here.x, out, tan, &id, nullptr)) return false;
        break;
      }
      id = nid;
    }
  }
  const f3 start(out);
  float d = 0.0f;
  for (int i = 0; i < m.count; ++i) d = std::max(d, dist3(start, m.rec[i].mid));
  // The model is outside input: a tangent that is not of unit length gives up the move.
  if (!curve_tangent_ok(f3(tan))) return false;
  const f3 dir = f3(tan) * d;
  float at_zero = 0.0f, value = 0.0f;
  const float t = m.line_search(-1.0f, 1.0f, start, dir, &at_zero, &value);
  const f3 found = start + dir * t;
  float on[3], tan2[3];
  if (!pj_project_to_curve_unlimited_f(id, found.x, on, tan2, nullptr)) {
    myprintf("no such curve %d for vertex\n", id);
    return false;
  }
  f3 q(on);
  float v = m.worst_two(q);
  // Projection can lose what the search gained, so the value is measured again on the curve. If it
  // is not above current, the nearest of all curves gets one try.
  if (!(v > *current)) {
    int any = -1;
    if (!pj_project_to_curves_unlimited_f(found.x, on, tan2, &any, nullptr)) {
      myprintf("no curves to project to\n");
      return false;
    }
    q = f3(on);
    v = m.worst_two(q);
    if (!(v > *current)) return false;
  }
  p = q;
  *best = v;
  return true;
}


// Projects onto the whole family of the given surface, not just that surface, so a point may slide
// onto another member of the family.
bool project_to_family(const f3& p, int surface, f3& out) {
  const int fam = pj_surface_family(surface);
  float o[3], n[3];
  int id = -1;
  if (!pj_project_to_families_f(1, &fam, p.x, FLT_MAX, o, n, &id)) return false;
  out = f3(o);
  return true;
}

// Climbs from the gradients of the worst records. ctx.violate sets the tie to the geometry: 0
// keeps a surface node on it, a positive value is the largest distance allowed, and a negative one
// is that distance as a fraction of the farthest mid.
bool optimise_surface_node(moving_node& m, f3& p, float* current, float* best, const node_move_ctx& ctx) {
  const f3 here = pos3(m.node);
  const float e = m.worst_two(here);
  *current = e;
  // Records within 5 % of the worst (measured on its magnitude, so that a folded worst element
  // is among them).
  const float cut = e + 0.05f * std::fabs(e);
  vec3f grads[10];
  int n_grad = 0;
  float g = 0.0f;
  for (int i = 0; i < m.count && n_grad < 10; ++i) {
    // The values are still those at here, from the worst_two call above. For e = -0.4 the cut is
    // -0.38; 1.05 * e would be -0.42 and shut out even the worst record.
    if (m.rec[i].value > cut) continue;
    // Forward differences with a step of 1 % of the distance to the first corner; a node lying on
    // that corner has no usable step.
    const float step = 0.01f * dist3(here, m.rec[i].corner[0]);
    if (step == 0.0f) return false;
    const float v0 = m.element_value(i, here);
    f3 grad;
    for (int k = 0; k < 3; ++k) {
      f3 q = here;
      q[k] += step;
      grad[k] = (m.element_value(i, q) - v0) / step;
    }
    const float gl = dot3(grad, grad);
    if (!(gl > 0.0f) || !std::isfinite(gl)) continue;
    for (int k = 0; k < 3; ++k) grads[n_grad][k] = grad[k];
    ++n_grad;
    g = std::max(g, std::sqrt(gl));
  }
  if (n_grad == 0) return false;
  float h = 0.0f;
  for (int i = 0; i < m.count; ++i) {
    const f3 d = m.rec[i].mid - here;
    h = std::max(h, dot3(d, d));
  }
  float violate = ctx.violate;
  // h is a squared distance: with violate = -0.1 and the farthest mid 2 away, the limit becomes
  // 0.2.
  if (violate < 0.0f) violate = -violate * std::sqrt(h);
  const float scale = std::sqrt(h / g);
  for (int i = 0; i < n_grad; ++i)
    for (int k = 0; k < 3; ++k) grads[i][k] *= scale;
  float dirv[3];
  (void)best_common_direction(n_grad, grads, dirv);
  f3 dir = f3(dirv) * std::sqrt(h);
  f3 point = here;
  int s = -1;
  const bool surface_node = m.node->dim() == 2;
  if (ctx.violate == 0.0f && surface_node) {
    float o[3], n[3];
    if (!pj_project_to_surfaces_f(here.x, FLT_MAX, o, n, &s) || s < 0) return false;
    point = f3(o);
    // f becomes the one id that all records share, or -1 when they differ. If it disagrees with
    // the nearest surface, the node may have been projected onto the wrong sheet.
    int f = m.count > 0 ? m.rec[0].e->id() : -1;
    for (int i = 1; i < m.count && f >= 0; ++i)
      if (m.rec[i].e->id() != f) f = -1;
    if (f > 0 && f != pj_surface_family(s)) {
      int fs = -1;
      if (pj_project_to_families_f(1, &f, here.x, FLT_MAX, o, n, &fs) && fs >= 0) {
        const f3 off = unit3(f3(o) - here);
        bool normal_to_all = true;
        for (int i = 0; i < m.count && normal_to_all; ++i) {
          const float c = dot3(off, m.unit_normal(i, here));
          // At least 0.5 for the squared cosine means within 45 degrees of the normal line, on
          // either side. Only then is the other family's surface taken as lying straight above or
          // below the node.
          normal_to_all = c * c >= 0.5f;
        }
        if (normal_to_all) {
          point = f3(o);
          s = fs;
        }
      }
    }
    f3 tip;
    // Bends the direction to the surface: a point a sixteenth of the way along is projected, and
    // the chord to it is scaled back to full length. Without a projection the straight direction
    // stays.
    if (project_to_family(point + dir * (1.0f / 16.0f), s, tip)) dir = (tip - point) * 16.0f;
  }
  float at_zero = 0.0f, value = 0.0f;
  const float t = m.line_search(0.0f, 1.0f, point, dir, &at_zero, &value);
  if (t == 0.0f) return false;
  f3 cand = point + dir * t;
  if (violate > 0.0f) {
    f3 proj;
    bool have = false;
    if (m.node->dim() == 1) {
      float o[3], tan[3];
      int id = -1;
      have = pj_project_to_curves_unlimited_f(cand.x, o, tan, &id, nullptr) != 0;
      proj = f3(o);
    } else {
      GB_ASSERT(m.node->dim() == 2);
      float o[3], n[3];
      int id = -1;
      if (s < 0) {
        have = pj_project_to_surfaces_f(cand.x, FLT_MAX, o, n, &id) != 0;
        proj = f3(o);
      } else {
        have = project_to_family(cand, s, proj);
      }
    }
    if (have) {
      const float H = dist3(cand, proj);
      // Shortens the whole step in proportion: 0.4 off the geometry with a limit of 0.1 leaves a
      // quarter of the step.
      if (H > violate) cand = point + (cand - point) * (violate / H);
    }
  } else if (surface_node) {
    f3 proj;
    if (!project_to_family(cand, s, proj)) return false;
    cand = proj;
  }
  const float v = m.worst_two(cand);
  // An equal value still returns true here; relocate_shell_node asks for a strict gain before it
  // moves anything.
  if (v < *current) return false;
  p = cand;
  *best = v;
  return true;
}

// The tetrahedra at w with w put at target: each keeps its side of the opposite face and a shape
// quality magnitude above floor.
bool volume_move_ok(base_vertex* w, const f3& target, float floor) {
  element* e;
  const vec3 to(target[0], target[1], target[2]);
  for (int i = vertex_incidence_first(w, e); e; i = vertex_incidence_next(e, i)) {
    // init already turned away nodes with an immutable element.
    GB_ASSERT(e->ismutable());
    if (e->type() != TETRA_4) continue;
    vec3 x[4];
    for (int k = 0; k < 4; ++k) e->vert(k)->get_double(x[k]);
    const vec3& a = x[(i + 1) % 4];
    const vec3& b = x[(i + 2) % 4];
    const vec3& c = x[(i + 3) % 4];
    const vec3 n = (b - a).cross(c - a);
    // The direction of n depends on which corner i is, so the old and new signs are compared with
    // each other, not with a fixed sign. A tetrahedron that is flat before or after the move is
    // refused.
    const double s_old = n.dot(x[i] - a), s_new = n.dot(to - a);
    if (!((s_old > 0 && s_new > 0) || (s_old < 0 && s_new < 0))) return false;
    x[i] = to;
    if (!(std::fabs(tet_shape_quality4(&x[0], &x[1], &x[2], &x[3])) > double(floor))) return false;
  }
  return true;
}

float tri_vertex_aspect(base_vertex* a, base_vertex* b, base_vertex* c, void*) { return shell_tri_aspect(a, b, c); }

}  // namespace

// Curve nodes go to the curve search only when they must stay on the geometry; with a nonzero
// violate they share the surface search, which limits their distance from the curves instead.
bool optimise_position(moving_node& m, f3& p, float* current, float* best, const node_move_ctx& ctx) {
  if (m.node->dim() == 1 && ctx.violate == 0.0f) return optimise_curve_node(m, p, current, best);
  return optimise_surface_node(m, p, current, best, ctx);
}

// The repairs come before the move, and one that reports success ends the call, since the records
// in m describe the ring as it was before. A nonzero retry permits one further attempt after the
// adjacent edges have been modified.
void relocate_shell_node(base_vertex* v, node_move_ctx& ctx, int retry) {
  // Large: kept off the stack, and relocation never nests.
  thread_local moving_node m;
  m.init(v, ctx.selector);
  if (m.count == 0) {
    if (ctx.edits_allowed) node_edge_cleanup(v, ctx.display, ctx.mesh, ctx.selector);
    return;
  }
  if (boundary_triangle_pattern(m, ctx.mesh, ctx.display, ctx.min_edge_len)) return;
  if (two_triangle_node_pattern(m, ctx.mesh, ctx.display)) return;
  for (int i = 0; i < m.count; ++i)
    for (int j = i + 1; j < m.count; ++j) {
      element* a = m.rec[i].e;
      element* b = m.rec[j].e;
      int shared = 0;
      for (int x = 0; x < a->n_verts(); ++x)
        for (int y = 0; y < b->n_verts(); ++y) shared += a->vert(x) == b->vert(y);
      // Three shared corners mean that two quads overlap in a corner or that a triangle lies on a
      // quad.
      if (shared < 3) continue;
      if (a->type() == QUAD_4 && b->type() == QUAD_4) {
        if (merge_quads_sharing_corner(a, b, ctx.mesh)) return;
      } else if (a->type() == QUAD_4 || b->type() == QUAD_4) {
        if (remove_quad_over_triangle(a->type() == QUAD_4 ? a : b, ctx.mesh)) return;
      }
    }
  // Only curve and surface nodes are moved; the repairs above apply to the other dimensions too.
  if (v->dim() == 0 || v->dim() == 3) return;
  f3 p = pos3(v);
  float current = 0.0f, best = 0.0f;
  if (!optimise_position(m, p, &current, &best, ctx) || !(best > current)) return;
  base_vertex* twin = v->ptwin();
  const f3 twin_target = twin ? m.map_to_twin(p) : f3();
  bool ok = volume_move_ok(v, p, ctx.tet_floor) && (!twin || volume_move_ok(twin, twin_target, ctx.tet_floor));
  if (ok) {
    const f3 old = pos3(v);
    v->set_position_single(p.x);
    const float mlen = ctx.min_edge_len;
    if (mlen > 0.0f && mlen < 1e10f) {
      // A ring that is already too short must just not get shorter: with a minimum of 0.5 and a
      // shortest edge of 0.3, a move leaving 0.35 stays and one leaving 0.25 is undone.
      const float limit = std::min(mlen, m.shortest_ring);
      // The records hold the corners as they were; the node's new place is what counts.
      if (m.shortest_edge() < limit) {
        v->set_position_single(old.x);
        return;
      }
    }
    // The twin follows only after the length check, so an undone move leaves both nodes where they
    // were.
    if (twin) twin->set_position_single(twin_target.x);
    return;
  }
  if (!retry) return;
  (void)ModifyAdjacentEdges(v, 1, ctx.display ? 2 : 0, ctx.selector, ctx.mesh, &tri_vertex_aspect, nullptr, 0,
                            nullptr, 0);
  // Reads the changed surroundings afresh through init; passing 0 stops a third attempt.
  relocate_shell_node(v, ctx, 0);
}

}  // namespace gridbrick
