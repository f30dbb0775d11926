/*
 * Moves one mesh vertex per call, blending a local average of its surroundings with a point on the
 * geometry. relax_vertex drives the step: it filters by mode, dimension and mark, lets
 * vertex_step_method choose the averaging helper, and finds the geometry point by a snap test, a
 * projection or the plane fit. The running pass is read from mesh.smoothing, whose cache is used
 * when present. Positions are written in place, so a vertex handled later sees the moves made
 * before it. A refused step leaves the position as it was.
 */
#include "cartesian/fitting/vertex_relaxation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/fitting/geometry_projection.h"
#include "cartesian/dual/qef_minimiser.h"
#include "cartesian/fitting/smoothing_cache.h"
#include "geometry/curve_projection.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/pre_point_surfaces.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geoprim/element_measures.h"
#include "geoprim/point_ops.h"
#include "mesh/find_edge_neighbors.h"
#include "quality/quad_face_quality.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// A sixth of the triple product of the three edges leaving corner a. The sign depends on the
// corner: in a unit cube with corner bits as x, y, z, corner 0 gives 1/6 and corner 1 gives -1/6,
// because one edge is reversed. Callers that need a weight must take the absolute value.
double hexa_corner_volume(int a, const vec3 corners[8]) {
  const vec3 e0 = corners[a ^ 1] - corners[a];
  const vec3 e1 = corners[a ^ 2] - corners[a];
  const vec3 e2 = corners[a ^ 4] - corners[a];
  return dot(cross(e0, e1), e2) / 6.0;
}

// Half the parallelogram spanned by the two edges at corner a, so each corner of a unit square
// gives 0.5.
double quad_corner_area(int a, const vec3 corners[4]) {
  const vec3 e0 = corners[a ^ 1] - corners[a];
  const vec3 e1 = corners[a ^ 2] - corners[a];
  return 0.5 * std::sqrt(length2(cross(e0, e1)));
}

// Answers 0 for fewer than 2 or more than 8 points, and also when all points coincide, so
// degenerate input reads as the worst ratio.
double polygon_edge_ratio(const vec3* points, int n) {
  vec3 cyc[8];
  if (n < 2 || n > 8) return 0.0;
  for (int i = 0; i < n; ++i) cyc[i] = points[i];
  // In corner order the ring around a quad is 0, 1, 3, 2. Without the swap two of the measured
  // lengths would be diagonals.
  if (n == 4) std::swap(cyc[2], cyc[3]);
  double lo = DBL_MAX, hi = 0.0;
  for (int i = 0; i < n; ++i) {
    const double l = std::sqrt(length2(cyc[(i + 1) % n] - cyc[i]));
    lo = std::min(lo, l);
    hi = std::max(hi, l);
  }
  return hi > 0.0 ? lo / hi : 0.0;
}

int accept_vertex_move(const base_vertex*, const double*) { return 0; }

namespace {

constexpr int max_step_elements = MAX_ELEMS;

// Answers -1 when v is not a vertex of e; the corner measures use the result as an index, so they
// need an element that holds v.
int vertex_corner(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return i;
  return -1;
}

// Copies the element's points, with the vertex moved replaced by the trial position at, so a move
// can be judged before it is made. The buffer must hold all vertices of e, of which at most 27 are
// read.
void element_points(const element* e, vec3* out, const base_vertex* moved = nullptr, const double* at = nullptr) {
  for (int i = 0; i < e->n_verts() && i < 27; ++i) {
    if (e->vert(i) == moved) {
      out[i] = vec3(at[0], at[1], at[2]);
    } else {
      e->vert(i)->get_double(out[i]);
    }
  }
}

// The mean of n points, summed in their order: what element::centroid answers for an element
// whose corners they are, taken from corners already read.
vec3 points_mean(const vec3* p, int n) {
  vec3 sum;
  for (int i = 0; i < n; ++i) sum += p[i];
  return n > 0 ? sum * (1.0 / n) : vec3();
}

// The weight of a surface element in the face mean and the plane fit: the corner area at v of a
// quad, the area of a triangle (other surface types, which these meshes do not hold, weigh 0).
// The element's centroid comes with it from the same corners.
double face_weight(const element* e, const base_vertex* v, vec3* centre) {
  vec3 p[4];
  if (e->type() == QUAD_4) {
    element_points(e, p);
    *centre = points_mean(p, 4);
    return std::fabs(quad_corner_area(vertex_corner(e, v), p));
  }
  if (e->type() == TRI_3) {
    element_points(e, p);
    *centre = points_mean(p, 3);
    return triangle_area(p[0], p[1], p[2]);
  }
  // The face gets no weight here, yet plane_fit still counts it and records a tangent plane for
  // it.
  e->centroid(*centre);
  return 0.0;
}

// Volume neighbours are skipped, since a snap is judged by the spacing on the boundary. Without a
// boundary neighbour the answer is FLT_MAX, which the closeness tests then read as plenty of room.
double smallest_neighbour_distance(base_vertex* v, base_vertex** nb, int n, const vec3& p) {
  double d = FLT_MAX;
  for (int i = 0; i < n; ++i) {
    if (nb[i]->dim() == 3) continue;
    d = std::min(d, std::sqrt(length2(nb[i]->position() - p)));
  }
  (void)v;
  return d;
}

// The vertices joined to v by element edges, in the mesh library's order, held on the stack: a
// vertex step runs for every vertex in every iteration and allocates nothing.
struct neighbour_list {
  base_vertex* items[MAX_VERTEX_NEIGHBORS];
  int n = 0;
  explicit neighbour_list(base_vertex* v) { (void)vertex_neighbors(v, take, 0, this); }
  neighbour_list(const neighbour_list&) = delete;
  neighbour_list& operator=(const neighbour_list&) = delete;

 private:
  static void take(base_vertex*, base_vertex* w, void* user) {
    auto* list = static_cast<neighbour_list*>(user);
    list->items[list->n++] = w;
  }
};

}  // namespace

// Reaches the faces through the edges from v to its boundary neighbours and tests each with v at x
// and the other vertices where they are now. The first bad face ends the search.
int move_spoils_faces(base_vertex* v, const double x[3]) {
  neighbour_list nb(v);
  for (int i = 0; i < nb.n; ++i) {
    base_vertex* u = nb.items[i];
    if (u->dim() == 3) continue;
    element* around[max_step_elements];
    // The count is clamped to the array's size so that the loop cannot read past it.
    const int m = std::min(find_edge_elements(v, u, around, max_step_elements), max_step_elements);
    for (int k = 0; k < m; ++k) {
      element* e = around[k];
      // The point buffer holds eight vertices, so larger surface elements are passed over without
      // a test.
      if (e->topo_dim() != 2 || e->n_verts() > 8) continue;
      vec3 p[8];
      element_points(e, p, v, x);
      if (e->type() == QUAD_4 && quad_face_quality(p) < 0.0) return 1;
      if (polygon_edge_ratio(p, e->n_verts()) < 0.001) return 1;
    }
  }
  return 0;
}

// The tests run in order: a point exists, it is close compared with the boundary spacing, the
// faces survive the move, and the surface under v is one the point lies on. q can be overwritten
// even when the answer is 0.
int point_snap_target(CartMesh& mesh, base_vertex* v, double q[3], int check) {
  if (v->dim() == 3) return 0;
  // The model is asked before the vertex's neighbours are walked: most models have no point near
  // most vertices, and every surface vertex is classified in every iteration.
  const vec3 p = v->position();
  int index = -1;
  if (mesh.smoothing.cache) {
    mesh.smoothing.cache->nearest_pre_point(p.pt, q, &index);
  } else {
    pj_nearest_pre_point(0, nullptr, p.pt, q, &index, 1);
  }
  if (index < 0) return 0;
  neighbour_list nb(v);
  if (nb.n == 0) return 0;
  const double dp = std::sqrt(length2(vec3(q[0], q[1], q[2]) - p));
  const double dn = smallest_neighbour_distance(v, nb.items, nb.n, p);
  // With the nearest boundary neighbour at 1.0, a point 0.6 away is refused by the first test
  // (0.5) but accepted by the second (0.9) once the relax factor has reached 1.
  const bool close = 0.5 * dn > dp || (mesh.smoothing.relax_factor >= 1.0 && 0.9 * dn > dp);
  if (!close) return 0;
  if (check && move_spoils_faces(v, q)) return 0;
  // A vertex lying over a surface the point is not on would be dragged across a feature.
  // The point's list is asked first: most points have none, and then no projection is needed.
  std::vector<int> fresh;
  const std::vector<int>* listed = &fresh;
  if (mesh.smoothing.cache) {
    listed = &mesh.smoothing.cache->pre_point_surfaces(index);
  } else {
    (void)pj_pre_point_surfaces(index, &fresh);
  }
  const std::vector<int>& at_point = *listed;
  // A point with no listed surfaces has nothing to contradict the snap, so closeness alone
  // decides.
  if (at_point.empty()) return 1;
  double on[3], normal[3];
  int surface = -1;
  if (pj_project_to_surfaces(p.pt, DBL_MAX, on, normal, &surface) && surface >= 0 &&
      std::find(at_point.begin(), at_point.end(), surface) == at_point.end())
    return 0;
  return 1;
}

// The curve search has no distance limit; the comparison with the neighbour spacing does the
// limiting. As in point_snap_target, q may hold a curve point although the snap is refused.
int curve_snap_target(CartMesh&, base_vertex* v, double q[3], int check) {
  if (v->dim() == 3) return 0;
  const vec3 p = v->position();
  int id = -1;
  if (!pj_project_to_curves(p.pt, DBL_MAX, q, nullptr, &id, nullptr) || id < 0) return 0;
  neighbour_list nb(v);
  if (nb.n == 0) return 0;
  const double dc = std::sqrt(length2(vec3(q[0], q[1], q[2]) - p));
  const double dn = smallest_neighbour_distance(v, nb.items, nb.n, p);
  // Stricter than the point test: with the nearest boundary neighbour at 1.0, a curve 0.2 away is
  // taken and one 0.3 away is not. The negated form also refuses a NaN distance.
  if (!(0.25 * dn > dc)) return 0;
  if (check && move_spoils_faces(v, q)) return 0;
  return 1;
}

namespace {

}  // namespace

// Volume vertices use the volume mean in every mode; the mode matters for boundary vertices only.
step_method vertex_step_method(const CartMesh& mesh, const base_vertex* v) {
  const smoothing_state& st = mesh.smoothing;
  if (v->dim() == 3) return step_method::volume_mean;
  switch (st.mode) {
    case SMOOTH_ENVELOPE:
      if (v->dim() == 2) {
        // With 10 iterations the test holds from iteration 9 on, and only when the option asks for
        // it.
        const bool last_two = st.iteration >= st.iterations - 1 && mesh.options.fitting.envelope_ends_by_face_mean;
        return last_two ? step_method::face_mean : step_method::plane_fit;
      }
      return step_method::face_mean;
    case SMOOTH_STAIRCASE:
      return step_method::volume_mean;
    case SMOOTH_SURFACE:
      return step_method::edge_mean;
    case SMOOTH_FITTED:
      return v->dim() == 2 ? step_method::plane_fit : step_method::face_mean;
    default:
      return step_method::face_mean;
  }
}

namespace {

// Each offset is weighted by its own length, so far neighbours pull harder: neighbours at +3 and
// -1 on a line give (9 - 1) / 4 = 2, where a plain mean gives 1. If all neighbours coincide with v
// the displacement is zero.
vec3 edge_mean(base_vertex* v, const vec3& p, bool* none) {
  neighbour_list nb(v);
  vec3 d;
  *none = nb.n == 0;
  double total = 0.0;
  vec3 sum;
  for (int i = 0; i < nb.n; ++i) {
    const vec3 di = nb.items[i]->position() - p;
    const double w = std::sqrt(length2(di));
    sum += di * w;
    total += w;
  }
  if (total > 0.0) d = sum * (1.0 / total);
  return d;
}

// Answers a displacement from p, not a position. A hexahedron weighs by its corner at v alone,
// other volume elements by their whole volume; with no weight at all the displacement stays zero.
vec3 volume_mean(base_vertex* v, const vec3& p) {
  double total = 0.0;
  vec3 sum, d;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) continue;
    double w;
    vec3 centre;
    if (e->type() == HEXA_8) {
      vec3 c[8];
      element_points(e, c);
      w = std::fabs(hexa_corner_volume(vertex_corner(e, v), c));
      centre = points_mean(c, 8);
    } else {
      w = std::fabs(element_volume(e));
      e->centroid(centre);
    }
    sum += (centre - p) * w;
    total += w;
  }
  if (total > 0.0) d = sum * (1.0 / total);
  return d;
}

// Same scheme as volume_mean over the surface elements: the weighted mean of centroid offsets, or
// zero when no face has weight.
vec3 face_mean(base_vertex* v, const vec3& p) {
  double total = 0.0;
  vec3 sum, d;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    vec3 centre;
    const double w = face_weight(e, v, &centre);
    sum += (centre - p) * w;
    total += w;
  }
  if (total > 0.0) d = sum * (1.0 / total);
  return d;
}

// The BOUNDARY family's number, from the running pass's cache when there is one.
int boundary_family(CartMesh& mesh) {
  return mesh.smoothing.cache ? mesh.smoothing.cache->boundary_family() : family_number("BOUNDARY", nullptr, 0);
}

// The candidates of v's projections, from the running pass's cache when there is one.
int step_projection_triangles(CartMesh& mesh, const base_vertex* v, int out[max_projection_candidates]) {
  if (mesh.smoothing.cache) return mesh.smoothing.cache->projection_triangles(mesh, v, out);
  return vertex_projection_triangles(mesh, v, out);
}

// The minimiser of the tangent planes at the projections of the face centroids; false when v has
// no face to fit. The faces take the family of the surface under them on the way.
bool plane_fit(CartMesh& mesh, base_vertex* v, const vec3& p, vec3* target, vec3* displacement) {
  edge_crossing records[MAX_ELEMS];
  const edge_crossing* list[MAX_ELEMS];
  vec3 offsets[MAX_ELEMS];
  double weights[MAX_ELEMS];
  int n_faces = 0, n_records = 0;
  double total = 0.0;
  // -2 stands for not looked up yet; the family is asked for when a projection first reports a
  // surface.
  int boundary = -2;
  int candidates[max_projection_candidates];
  const int n_candidates = step_projection_triangles(mesh, v, candidates);
  // Every face centroid is projected onto the same candidates: their boxes are made once.
  FacetedGeometry::candidate_box_list boxes;
  mesh.geometry.candidate_boxes(n_candidates, candidates, &boxes);
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    GB_ASSERT(n_faces < MAX_ELEMS && "nxpts <= MAX_ELEMS");
    vec3 c;
    weights[n_faces] = face_weight(e, v, &c);
    offsets[n_faces] = c - p;
    total += weights[n_faces];
    ++n_faces;
    double q[3], nrm[3];
    int surface = -1;
    (void)project_to_geometry_from(mesh, v, candidates, n_candidates, boxes, c.pt, q, nrm, &surface);
    if (surface != -1) {
      if (boundary == -2) boundary = boundary_family(mesh);
      // A surface read from a mesh file has no family of its own: its faces keep theirs.
      const int family = pj_surface_family(surface);
      // Faces of the BOUNDARY family keep their number, because relax_vertex recognises box faces
      // by it.
      if (e->id() != boundary && family >= 0) e->set_id(family);
    }
    double o[3] = {c[0] - q[0], c[1] - q[1], c[2] - q[2]}, on[3], nn[3];
    (void)vec3_normalize_flt_tol(o, on);
    (void)vec3_normalize_flt_tol(nrm, nn);
    // The normal is turned to the side of the face centroid: with the projection at z = 0, the
    // centroid at z = 0.5 and a normal of (0, 0, -1), the plane is stored with (0, 0, 1).
    if (dot(on, nn) < 0.0)
      for (double& x : nn) x = -x;
    edge_crossing& r = records[n_records];
    for (int k = 0; k < 3; ++k) {
      r.point[k] = static_cast<float>(q[k]);
      r.normal[k] = static_cast<float>(nn[k]);
    }
    // The list holds pointers into records, so that array must stay in place until the minimiser
    // has run.
    list[n_records] = &r;
    ++n_records;
  }
  if (n_records == 0 || n_faces == 0) return false;
  vec3 m = p;
  if (total > 0.0) {
    vec3 sum;
    for (int f = 0; f < n_faces; ++f) sum += offsets[f] * (weights[f] / total);
    // The weights already sum to 1 and the division by the face count comes on top: four faces
    // with a weighted mean offset of 0.4 put m at 0.1 from p.
    m += sum * (1.0 / n_faces);
  }
  double q[3];
  (void)compute_minQEF(mesh, list, n_records, q, m.pt, qef_solver::symmetric_eigen);
  *target = vec3(q[0], q[1], q[2]);
  *displacement = m - p;
  return true;
}

// Replaces a single coordinate of x, that of the closest of the six planes. In a unit box (0.5,
// 0.02, 0.9) becomes (0.5, 0, 0.9). On a tie the plane met first stays, lower side before upper.
bool nearest_box_plane(const resolved_grid& grid, vec3& x) {
  int best_axis = 0;
  double best_value = grid.bbox[0][0], best = DBL_MAX;
  for (int side = 0; side < 2; ++side)
    for (int k = 0; k < 3; ++k) {
      const double d = std::fabs(x[k] - grid.bbox[side][k]);
      if (d < best) {
        best = d;
        best_axis = k;
        best_value = grid.bbox[side][k];
      }
    }
  x[best_axis] = best_value;
  return true;
}

}  // namespace

void relax_vertex(CartMesh& mesh, base_vertex* v, double w) {
  const smoothing_state& st = mesh.smoothing;
  const mesher_settings& s = mesh.settings;
  const bool volume = v->dim() == 3;
  if (st.mode == SMOOTH_VOLUME && !volume) return;
  if ((st.mode == SMOOTH_ENVELOPE || st.mode == SMOOTH_SURFACE) && volume) return;
  bool on_boundary = false;
  if (mesh.options.fitting.relax_marked_vertices || mesh.inflate_type) {
    // In this mode the marks select what moves, so they must be set before the pass.
    if (v->mark() == 0) return;
    if (!volume) {
      const int boundary = boundary_family(mesh);
      bool all = true;
      element* e;
      for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
        if (e->topo_dim() != 2) continue;
        if (boundary >= 0 && e->id() == boundary) {
          on_boundary = true;
        } else {
          all = false;
        }
      }
      // A vertex whose faces are all BOUNDARY stays put when that family has no geometry surfaces
      // to follow. One face of another family is enough to let it move.
      if (all && (boundary < 0 || pj_n_family_surfaces(boundary) == 0)) return;
    }
  }
  const vec3 p = v->position();
  const step_method method = vertex_step_method(mesh, v);
  vec3 d, q = p;
  double f = st.relax_factor;
  if (volume) {
    // A volume vertex has no target on the geometry, so the blend reduces to the displacement
    // alone, and the caller's weight is replaced by 1 or 0.5.
    f = 0.0;
    w = s.uniform ? 1.0 : ((st.mode == SMOOTH_STAIRCASE || st.mode == SMOOTH_FITTED) ? 0.5 : 1.0);
  }
  // plane_fit supplies its own target, so the snaps and the projection are skipped for it.
  if (f > 0.0 && !volume && method != step_method::plane_fit) {
    bool snapped = false;
    if (st.mode != SMOOTH_STAIRCASE) {
      if (v->dim() == 0) snapped = point_snap_target(mesh, v, q.pt, 1) != 0;
      if (v->dim() == 1) snapped = curve_snap_target(mesh, v, q.pt, 1) != 0;
      if (snapped && st.iterations > 0)
        f = st.relax_factor + st.iteration * (1.0 - st.relax_factor) / st.iterations;
    }
    if (!snapped) {
      double nrm[3];
      int surface = -1;
      // A refused snap may have left its candidate in q, so the target starts again from p.
      q = p;
      int candidates[max_projection_candidates];
      const int n_candidates = step_projection_triangles(mesh, v, candidates);
      (void)project_to_geometry_from(mesh, v, candidates, n_candidates, p.pt, q.pt, nrm, &surface);
    }
  }
  switch (method) {
    case step_method::edge_mean: {
      bool none = false;
      d = edge_mean(v, p, &none);
      if (none) return;
      break;
    }
    case step_method::volume_mean:
      d = volume_mean(v, p);
      break;
    case step_method::face_mean:
      d = face_mean(v, p);
      break;
    case step_method::plane_fit:
      if (!plane_fit(mesh, v, p, &q, &d)) return;
      break;
  }
  // Above 1 the displaced position would enter the blend with a negative weight.
  f = std::min(f, 1.0);
  const vec3 moved = p + d * w;
  // Along one axis with p = 0, d = 1, w = 0.5, q = 2 and f = 0.25, moved is 0.5 and x is 0.5 +
  // 0.375 = 0.875.
  vec3 x = q * f + moved * (1.0 - f);
  if (st.check_hexas && !volume) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->type() != HEXA_8) continue;
      vec3 c[8];
      element_points(e, c, v, x.pt);
      // One hexahedron with a negative ratio at the trial position cancels the whole step; no
      // shorter step is tried.
      if (hexa_det_ratio(c) < 0.0) return;
    }
  }
  // Blending may have drawn the vertex off the box, so it is put back onto the closest box plane.
  if (on_boundary) (void)nearest_box_plane(mesh.resolved, x);
  if (!volume && accept_vertex_move(v, x.pt) != 0) return;
  v->set_position(x);
  // Volume neighbours follow the moved boundary vertex at once. The recursion ends after one level
  // because a volume vertex does not enter this block.
  if (!volume && (st.mode == SMOOTH_STAIRCASE || st.mode == SMOOTH_FITTED)) {
    neighbour_list nb(v);
    for (int i = 0; i < nb.n; ++i)
      if (nb.items[i]->dim() == 3) relax_vertex(mesh, nb.items[i], w);
  }
}

}  // namespace gridbrick
