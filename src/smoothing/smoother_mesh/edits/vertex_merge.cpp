// Vertex merge: two collapse attempts, the fallback without shared elements, and the survivor's
// dimension and position afterwards.
#include "smoothing/smoother_mesh/edits/vertex_merge.h"

#include <cfloat>
#include <cmath>

#include "geometry/curve_projection.h"
#include "geometry/projection.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/vertex_checks.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// The result is dropped because this is an attempt at improvement only; the merge carries on
// whether or not an edge was changed.
void improve_around(base_vertex* v, unstruct_mesh* mesh) {
  (void)ModifyAdjacentEdges(v, 1, 0x80010, nullptr, mesh, &vertex_triangle_quality, nullptr, 0, nullptr, 0);
}

// Exact on purpose of its use: finish_vertex_merge asks whether the survivor stands at a recorded
// position, not near it.
bool same_point(const vec3& a, const vec3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Settles the dimension last, since merge_two_vertices may have swapped the two dimensions for the
// collapse. dims and pos hold first at index 0 and second at 1. Without a survivor both vertices
// get their own dimension back; a survivor that is neither of them is left as it is.
void finish_vertex_merge(base_vertex* second, base_vertex* first, base_vertex* survivor, int midpoint, int either_way,
                         const int dims[2], const vec3 pos[2]) {
  if (!survivor) {
    first->set_dim(dims[0]);
    second->set_dim(dims[1]);
    return;
  }
  int own, other;
  if (survivor == second) {
    own = 1;
    other = 0;
  } else if (survivor == first) {
    own = 0;
    other = 1;
  } else {
    return;
  }
  survivor->set_dim(dims[own]);
  if (!midpoint && !either_way) return;
  vec3 now;
  survivor->get_double(now);
  if (same_point(now, pos[own])) return;
  // A survivor standing where the other vertex was takes over that vertex's dimension. With dims
  // {2, 1}, first surviving at second's place ends with dimension 1.
  if (same_point(now, pos[other])) {
    survivor->set_dim(dims[other]);
    return;
  }
  // From here the survivor is at a new place, such as the midpoint. A volume vertex may stay
  // there; the others are brought back onto the geometry.
  if (survivor->dim() == 3) return;
  bool curve = survivor->dim() == 1;
  if (survivor->dim() == 0) {
    element* e;
    // A vertex of dimension 0 no longer at its corner counts as a curve vertex if a bar element
    // holds it.
    for (int i = vertex_incidence_first(survivor, e); e; i = vertex_incidence_next(e, i))
      curve |= e->type() == BAR_2 || e->type() == BAR_3;
  }
  double cp[3], sp[3], tangent[3], normal[3], param = 0;
  int id = -1;
  bool on_curve = curve && pj_project_to_curves(now.pt, DBL_MAX, cp, tangent, &id, &param);
  bool on_surface = pj_project_to_surfaces(now.pt, DBL_MAX, sp, normal, &id);
  auto dist2 = [&](const double* q) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (q[k] - now[k]) * (q[k] - now[k]);
    return d;
  };
  // The curve is preferred, also at equal distance, and gives way only to a strictly nearer
  // surface point: squared distances of 0.04 to the curve and 0.01 to the surface choose the
  // surface. If neither projection succeeds, position and dimension stay.
  if (curve && on_curve && !(on_surface && dist2(sp) < dist2(cp))) {
    survivor->set_dim(1);
    survivor->set_position(vec3(cp[0], cp[1], cp[2]));
  } else if (on_surface) {
    survivor->set_dim(2);
    survivor->set_position(vec3(sp[0], sp[1], sp[2]));
  }
}

}  // namespace

// Tells whether second may be merged into first. With different dimensions first must have the
// lower one, and the midpoint is ruled out since it would pull first off its curve or corner: 1
// and 2 pass, 2 and 1 do not. Two vertices of dimension 0 never merge, two on curves only if both
// project to the same curve, and two of dimension 2 or 3 do so without a further test.
int can_merge_vertices(base_vertex* first, base_vertex* second, int midpoint) {
  const int d1 = first->dim(), d2 = second->dim();
  if (d1 != d2) return d1 < d2 && !midpoint ? 1 : 0;
  if (d1 == 0) return 0;
  if (d1 == 1) {
    vec3 p, q;
    first->get_double(p);
    second->get_double(q);
    double out[3], t[3];
    double dparam = 0;
    int id1 = -1, id2 = -1;
    if (!pj_project_to_curves(p.pt, DBL_MAX, out, t, &id1, &dparam)) return 0;
    if (!pj_project_to_curves(q.pt, DBL_MAX, out, t, &id2, &dparam)) return 0;
    return id1 == id2 ? 1 : 0;
  }
  return 1;
}

// Replaces s by a new vertex that takes over its twin, mark, dimension, position, application data
// and elements, but carries the numbers of first. Nothing is done when s is first or an argument
// is null. s is freed, so the caller must go on with the returned vertex.
base_vertex* rebuild_kept_vertex(unstruct_mesh* mesh, base_vertex* s, base_vertex* first) {
  if (!mesh || !s || !first || s == first) return s;
  base_vertex* n = mesh->new_vertex();
  n->set_ptwin(s->ptwin());
  // The twin has to point at n before s is freed, or it would keep a dangling link.
  if (s->ptwin()) s->ptwin()->set_ptwin(n);
  s->set_ptwin(nullptr);
  n->set_mark(s->mark());
  n->set_dim(s->dim());
  vec3 p;
  s->get_double(p);
  n->set_position(p);
  for (int kind = 0; kind <= 43; ++kind)
    if (app_data* r = s->remove_app_data(kind)) n->add_app_data(r);
  // Disconnecting takes the element off the list of s and reconnecting puts it on that of n, so
  // the loop ends when s has no elements. Number, id and extnum are read beforehand and handed
  // back.
  while (element* e = s->first()) {
    const int index = s->first_index();
    GB_ASSERT(e->vert(index) == s);
    base_vertex* nodes[MAX_ELEMENT_NODES];
    for (int k = 0; k < e->n_verts(); ++k) nodes[k] = e->vert(k) == s ? n : e->vert(k);
    const int number = e->number(), id = e->id(), ext = e->extnum();
    e->disconnect(0);
    e->connect(nodes, number, id);
    e->set_extnum(ext);
  }
  mesh->free_vertex(s);
  n->set_number(first->number());
  n->set_extnum(first->extnum());
  return n;
}

base_vertex* merge_two_vertices(base_vertex* first, base_vertex* second, int* removed_count, int* status, int cleanup,
                                unstruct_mesh* mesh, int either_way, int midpoint, int mark) {
  if (first == second) return nullptr;
  const int dims[2] = {first->dim(), second->dim()};
  // first is the vertex to be kept, so it gets the lower dimension for the attempts: {3, 1}
  // becomes 1 for first and 3 for second. dims keeps the true values for finish_vertex_merge.
  if (either_way && dims[1] < dims[0]) {
    first->set_dim(dims[1]);
    second->set_dim(dims[0]);
  }
  vec3 pos[2];
  first->get_double(pos[0]);
  second->get_double(pos[1]);
  if (!either_way && !can_merge_vertices(first, second, midpoint)) {
    first->set_dim(dims[0]);
    second->set_dim(dims[1]);
    return nullptr;
  }
  if (status) *status = 0;
  const vec3 target = (pos[0] + pos[1]) * 0.5;
  collapse_opts o;
  o.min_quality = 1e-4f;
  o.flags = FORCE_KEEP_FIRST | COLLAPSE_FRESH_RATIOS | COLLAPSE_NO_FOLD_TEST;
  if (either_way) o.flags |= COLLAPSE_FIXED_POINTS;
  if (mark) o.flags |= COLLAPSE_MARK_NEW;
  o.bad_quality = 1e-6f;
  o.cleanup = cleanup;
  o.allow_apex_collapse = 1;
  o.allow_dimension_change = 0;
  base_vertex* survivor = check_collapse(first, second, mesh, &o, nullptr);
  // The second try swaps the roles and allows a change of dimension. If it keeps second, the
  // vertex is rebuilt under the numbers of first.
  if (!survivor && midpoint && either_way) {
    o.allow_dimension_change = 1;
    survivor = check_collapse(second, first, mesh, &o, nullptr);
    if (survivor && survivor != first) survivor = rebuild_kept_vertex(mesh, survivor, first);
    o.allow_dimension_change = 0;
  }
  if (removed_count) *removed_count = o.n_removed;
  if (survivor) {
    improve_around(survivor, mesh);
    if (midpoint) survivor->set_position(target);
  } else {
    // Neither collapse worked, so the edges around both vertices are modified and the collapse is
    // tried again, now without forcing first to be the one kept.
    improve_around(first, mesh);
    improve_around(second, mesh);
    // The modification may have changed the position of first, so it is read again, except for a
    // midpoint merge.
    if (!midpoint) first->get_double(pos[0]);
    o.flags = COLLAPSE_FRESH_RATIOS | COLLAPSE_NO_FOLD_TEST | (mark ? COLLAPSE_MARK_NEW : 0);
    o.allow_dimension_change = 0;
    o.allow_apex_collapse = 1;
    survivor = check_collapse(first, second, mesh, &o, nullptr);
    if (!survivor && midpoint && either_way) {
      o.allow_dimension_change = 1;
      survivor = check_collapse(second, first, mesh, &o, nullptr);
      o.allow_dimension_change = 0;
    }
    if (removed_count) *removed_count = o.n_removed;
    if (survivor) {
      if (midpoint) survivor->set_position(target);
      improve_around(survivor, mesh);
      if (!check_vertex_move(survivor, pos[0], 1e-4)) {
        survivor->set_position(pos[0]);
        improve_around(survivor, mesh);
      }
    } else if (find_shared_element(first, second, 0)) {
      // An element holding both vertices would have first in it twice after the replacement below,
      // so the merge is given up and the dimensions are restored. Without such an element it is
      // enough to put first in place of second in each element.
      o.destroy();
      finish_vertex_merge(second, first, nullptr, midpoint, either_way, dims, pos);
      return nullptr;
    } else {
      while (element* e = second->first()) e->replace_vertex(second, first);
      if (midpoint) first->set_position(target);
      survivor = first;
    }
  }
  o.destroy();
  finish_vertex_merge(second, first, survivor, midpoint, either_way, dims, pos);
  return survivor;
}

}  // namespace gridbrick
