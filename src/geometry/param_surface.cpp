// Queries of trimmed B-spline surfaces: the record, evaluation, parameter ranges, closedness and
// poles, tolerances, boxes, planarity, the trimmed parameter box, the interval lookup and the
// inside test.
#include "geometry/param_surface.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/cad_interface.h"
#include "geometry/curve_projection.h"
#include "geometry/line_hits.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface_command.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_classify.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"
#include "geoprim/point_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// ---- the nodes -------------------------------------------------------------------------------

piece_arrays::~piece_arrays() { delete outside_triangulation; }

namespace {
// The accessors return references, so a node without a record needs an object that outlives the
// call. These shared empty vectors serve every such node, and a caller can loop over them without
// a null check.
const std::vector<uv_chain> k_no_chains;
const std::vector<xyz_chain> k_no_points;
const std::vector<int32_t> k_no_triangles;
// The record of every inner node that gave its chains to its children; never written.
const piece_arrays k_chains_given_away;
// The address is what counts: nodes compare their pointer with it to tell "chains handed to the
// children" from "no chains". The cast only lets it sit in a non-const field. edit and own_arrays
// keep callers from writing to it, and drop_arrays from freeing it.
piece_arrays* given_away() { return const_cast<piece_arrays*>(&k_chains_given_away); }
}  // namespace

// An inner node that gave its chains away also answers with an empty list here, because the shared
// record holds none. Use trimmed to tell it from an untrimmed node.
const std::vector<uv_chain>& param_subsurface::loops() const { return arrays ? arrays->loops : k_no_chains; }
const std::vector<xyz_chain>& param_subsurface::loops3D() const { return arrays ? arrays->loops3D : k_no_points; }
const std::vector<int32_t>& param_subsurface::triangles() const { return arrays ? arrays->triangles : k_no_triangles; }
const trim_polyline* param_subsurface::polylines(int* count) const {
  *count = arrays ? arrays->n_polylines : 0;
  // The count is written before the pointer is chosen, so the two agree: a zero count comes with
  // null, whether the record is absent or simply has no polylines.
  return *count > 0 ? arrays->polylines.get() : nullptr;
}

int param_subsurface::use_outside_triangulation() const {
  const outside_triangles* o = outside_triangulation();
  return o && o->n_triangles > 0 ? 1 : 0;
}

// The address is compared first because the shared record has no loops, and its emptiness alone
// would read as untrimmed. A record that exists but holds no chains does not count as trimmed.
bool param_subsurface::trimmed() const { return arrays && (arrays == given_away() || !arrays->loops.empty()); }

piece_arrays& param_subsurface::edit() {
  // The shared record is replaced by a fresh one instead of being written, since a write would
  // show up in every inner node that points at it. Nothing is freed here: the old pointer is
  // either null or shared.
  if (!arrays || arrays == given_away()) arrays = proj_make<piece_arrays>();
  return *arrays;
}

// Callers that mean to change or release the record get null for the shared one, and also null
// when the node has none.
piece_arrays* param_subsurface::own_arrays() const { return arrays == given_away() ? nullptr : arrays; }

void param_subsurface::drop_arrays() {
  // Only a record of the node's own is destroyed, matching the proj_make in edit. The shared
  // record is static and just gets unlinked.
  if (arrays && arrays != given_away()) proj_destroy(arrays);
  arrays = nullptr;
}

void param_subsurface::give_chains_away() {
  // The own record must go before the pointer is overwritten, or it would leak. Calling this twice
  // does no harm, as drop_arrays leaves the shared record alone.
  drop_arrays();
  arrays = given_away();
}

int param_subsurface::check() const {
  if (no_triangles()) return 0;
  int complaints = 0;
  // A size conflict is reported and counted but does not stop the check, so the chain test below
  // still runs. A node without an owner skips the comparison.
  if (owner && owner->max_size() < minms) {
    myprintf("illegal minms value in param_subsurface\n");
    ++complaints;
  }
  // The root keeps its chains for on-demand pieces without surface points of its own; a piece that
  // is walked (a leaf, or a node with triangles) has both forms of every chain.
  const bool walked = (!subsurfs[0] && !subsurfs[1]) || n_triangles() > 0;
  // A piece with no chains passes at once. Otherwise there must be one xyz_chain for each
  // uv_chain, since get_point uses the same chain index for both lists. Only the number of chains
  // is compared here; get_point compares the lengths of the chain it reads.
  if (walked) GB_ASSERT(n_loops() == 0 || static_cast<int>(loops3D().size()) == n_loops());
  return complaints;
}

// A node owns its children, so deleting the root releases the whole tree. Each pointer is cleared
// after its child is gone.
param_subsurface::~param_subsurface() {
  drop_arrays();
  for (sub_surface*& c : subsurfs) {
    if (c) delete_sub_surface(c);
    c = nullptr;
  }
}

void uv_chain_box(const uv_chain& chain, double min[2], double max[2]) {
  // The box starts inverted so that the first point sets both ends. A chain without points leaves
  // it that way, with min at DBL_MAX and max at -DBL_MAX, which a caller can recognise by min >
  // max.
  min[0] = min[1] = DBL_MAX;
  max[0] = max[1] = -DBL_MAX;
  for (int i = 0; i < chain.npnts(); ++i)
    for (int d = 0; d < 2; ++d) {
      const double x = chain.pnts[static_cast<size_t>(2 * i + d)];
      if (x < min[d]) min[d] = x;
      if (x > max[d]) max[d] = x;
    }
}

const float* get_point(vertex_ref r, const param_subsurface* piece, double uv[2]) {
  if (!piece) return nullptr;
  const param_surface* s = as_param_surface(piece->owner);
  // A box corner is not stored with the piece but read from the surface's scan grid. Bit 0 of the
  // point picks the upper u index and bit 1 the upper v index, so point 2 is (index_lo[0],
  // index_hi[1]).
  if (r.chain == k_corner_chain) {
    if (!s || r.point > 3) return nullptr;
    const int i = (r.point & 1) ? piece->index_hi[0] : piece->index_lo[0];
    const int j = (r.point & 2) ? piece->index_hi[1] : piece->index_lo[1];
    if (i >= s->grid_nu || j >= s->grid_nv) return nullptr;
    if (uv) {
      uv[0] = s->grid_u[static_cast<size_t>(i)];
      uv[1] = s->grid_v[static_cast<size_t>(j)];
    }
    // The grid points are packed with u running fastest, three floats each. The pointer leads into
    // the surface's own array, so it holds only as long as that array is neither resized nor
    // freed.
    return s->grid_points.data() + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(s->grid_nu));
  }
  // Unmatched corners (chain -2) end here too, and quietly: no message is printed for a bad chain
  // number, only for a bad point number.
  if (r.chain < 0 || r.chain >= piece->n_loops()) return nullptr;
  const int k = r.point;
  const std::vector<xyz_chain>& xyz = piece->loops3D();
  // A chain with no surface points yet gives a length of 0, so every point number then falls
  // through to the out-of-range message instead of reading past the list.
  const int n3 = r.chain < static_cast<int>(xyz.size()) ? xyz[static_cast<size_t>(r.chain)].npnts() : 0;
  if (k >= 0 && k < n3) {
    const uv_chain& c = piece->loops()[static_cast<size_t>(r.chain)];
    // The (u, v) and the surface point are read with the same number k, so chains of different
    // length could pair a point with the wrong parameters. Such a chain is refused even when k is
    // valid in both.
    if (c.npnts() != n3) {
      myprintf("internal error in get_point\n");
      return nullptr;
    }
    if (uv) {
      uv[0] = c.pnts[static_cast<size_t>(2 * k)];
      uv[1] = c.pnts[static_cast<size_t>(2 * k + 1)];
    }
    return xyz[static_cast<size_t>(r.chain)].pnts.data() + 3 * static_cast<size_t>(k);
  }
  myprintf("point number %d out of range: 0 to %d on %s %d, crv = %d\n", k, n3,
           piece->owner && piece->owner->name ? piece->owner->name : "", piece->owner ? piece->owner->id : -1,
           r.chain);
  return nullptr;
}

int vertex_ref_grid_point(vertex_ref r, const param_subsurface* piece) {
  if (!piece || r.chain != k_corner_chain || r.point > 3) return -1;
  const param_surface* s = as_param_surface(piece->owner);
  if (!s) return -1;
  const int i = (r.point & 1) ? piece->index_hi[0] : piece->index_lo[0];
  const int j = (r.point & 2) ? piece->index_hi[1] : piece->index_lo[1];
  // This is the same numbering as that of grid_points in get_point. With grid_nu 10 and index_hi
  // (4, 2), corner 3 gives 4 + 2 * 10 = 24.
  return i + j * s->grid_nu;
}

// ---- the record ------------------------------------------------------------------------------

param_surface::param_surface() : surface_record(PARAM_SURFACE_TYPE) {
  // The root lives inside the record and points back at it. get_point and vertex_ref_grid_point
  // reach the grid through this owner pointer, so it has to be set before the node is used.
  root.owner = this;
}

param_surface::~param_surface() = default;

param_surface* as_param_surface(surface_record* s) {
  // The type tag decides before the static_cast, so a record of another kind gives null. Many
  // queries here rely on that null to branch to the other kinds.
  return s && s->type == PARAM_SURFACE_TYPE ? static_cast<param_surface*>(s) : nullptr;
}
const param_surface* as_param_surface(const surface_record* s) {
  return s && s->type == PARAM_SURFACE_TYPE ? static_cast<const param_surface*>(s) : nullptr;
}

// ---- the spline's measures -------------------------------------------------------------------

namespace {

// Control point (i, j) of a surface spline in space (divided by the weight when rational).
void control_point(const BSpline& b, int i, int j, double out[3]) {
  const int d = b.dim();
  const int nu = b.dirs[1].n;
  // Coefficients are packed with u running fastest: point (i, j) starts at d * (i + j * nu). With
  // d 4 and nu 5, point (2, 1) starts at 4 * (2 + 5) = 28. The u and v directions are dirs[1] and
  // dirs[2].
  const double* c = b.coefs.data() + static_cast<size_t>(d) * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(nu));
  const double w = d == 4 ? c[3] : 1.0;
  for (int k = 0; k < 3; ++k) out[k] = k < d ? c[k] / w : 0.0;
}

double point_distance(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(dot(d, d));
}

// Three directions are asked for although a surface has two parameters, because u and v sit at
// entries 1 and 2 of dirs. Dimension 4 is the rational form with the weight last.
bool is_surface(const BSpline& b) { return b.ndirs() == 3 && (b.dim() == 3 || b.dim() == 4); }

// Length of the control polygon of row r along u (along == 0) or column r along v.
double polygon_length(const BSpline& b, int along, int r) {
  const int n = b.dirs[static_cast<size_t>(1 + along)].n;
  double len = 0.0, p[3], q[3];
  for (int k = 0; k < n; ++k) {
    if (along == 0)
      control_point(b, k, r, q);
    else
      control_point(b, r, k, q);
    // The first point has no predecessor, so a row of n points adds n - 1 distances. A row with a
    // single point has length 0.
    if (k > 0) len += point_distance(p, q);
    std::memcpy(p, q, sizeof p);
  }
  return len;
}

}  // namespace

int bspline_surface_is_closed(const BSpline& b, int code) {
  if (!is_surface(b) || (code != 2 && code != 3)) return 0;
  // Code 2 tests along u and code 3 along v. The rows tested are counted in the other direction,
  // hence entry 2 - along: 2 (v) for u and 1 (u) for v.
  const int along = code - 2;
  const int n = b.dirs[static_cast<size_t>(1 + along)].n;
  const int rows = b.dirs[static_cast<size_t>(2 - along)].n;
  // With fewer than three control points a row cannot go around and come back, so the surface is
  // taken as open.
  if (n < 3) return 0;
  const double ext = b.max_extent();
  for (int r = 0; r < rows; ++r) {
    const double len = polygon_length(b, along, r);
    // A border row may shrink to a pole, as at the tip of a cone. Its length is then close to
    // nothing and the relative test below would be meaningless, so it does not take part. Inner
    // rows are tested whatever their length.
    if ((r == 0 || r == rows - 1) && len <= 0.001 * ext) continue;
    double a[3], e[3];
    if (along == 0) {
      control_point(b, 0, r, a);
      control_point(b, n - 1, r, e);
    } else {
      control_point(b, r, 0, a);
      control_point(b, r, n - 1, e);
    }
    // The gap between the row's ends is measured against its own length: a row of length 100 may
    // miss by 0.1. One open row is enough to call the surface open.
    if (point_distance(a, e) > 0.001 * len) return 0;
  }
  return 1;
}

int bspline_is_degenerate_edge(const BSpline& b, int dir, int side, double tol) {
  if (!is_surface(b) || dir < 0 || dir > 1 || side < 0 || side > 1) return 0;
  const int nu = b.dirs[1].n, nv = b.dirs[2].n;
  // Lines parallel to the edge: for dir 0 the columns (fixed u), for dir 1 the rows (fixed v).
  const int nlines = dir == 0 ? nu : nv;
  const int len = dir == 0 ? nv : nu;
  auto at = [&](int line, int k, double out[3]) {
    if (dir == 0)
      control_point(b, line, k, out);
    else
      control_point(b, k, line, out);
  };
  // The spread is the largest distance from the first control point of a line to any other point
  // on that line, over all lines parallel to the edge. It gives the size against which a collapsed
  // edge is judged.
  double spread = 0.0, p0[3], q[3];
  for (int l = 0; l < nlines; ++l) {
    at(l, 0, p0);
    for (int k = 1; k < len; ++k) {
      at(l, k, q);
      const double d = point_distance(p0, q);
      if (d > spread) spread = d;
    }
  }
  // A negative tol asks for the relative tolerance: with a spread of 50 the edge may measure 0.05.
  // If all lines are collapsed, the spread and the tolerance are 0, and the strict comparison
  // below still accepts the edge.
  const double t = tol >= 0 ? tol : 0.001 * spread;
  const int edge = side == 0 ? 0 : nlines - 1;
  at(edge, 0, p0);
  for (int k = 1; k < len; ++k) {
    at(edge, k, q);
    if (point_distance(p0, q) > t) return 0;
  }
  return 1;
}

double bspline_max_polygon_length(const BSpline& b, int code) {
  if (!is_surface(b) || (code != 2 && code != 3)) return 0.0;
  const int along = code - 2;
  const int rows = b.dirs[static_cast<size_t>(2 - along)].n;
  double best = 0.0;
  // Rows are counted across the measured direction, as in bspline_surface_is_closed. The result is
  // the longest control polygon, not the length of a curve on the surface.
  for (int r = 0; r < rows; ++r) best = std::fmax(best, polygon_length(b, along, r));
  return best;
}

// ---- caches ----------------------------------------------------------------------------------

namespace {

// A box of six zeros stands for "not computed", so no separate flag is needed. A surface whose
// real box is all zero is simply computed again on each request.
bool box_cached(const param_surface* s) {
  const float* a = s->root.box_min;
  const float* b = s->root.box_max;
  for (int k = 0; k < 3; ++k)
    if (a[k] != 0.0f || b[k] != 0.0f) return true;
  return false;
}

void compute_box(const BSpline& b, float mn[3], float mx[3]) {
  for (int k = 0; k < 3; ++k) {
    mn[k] = FLT_MAX;
    mx[k] = -FLT_MAX;
  }
  const int d = b.dim();
  const size_t n = d > 0 ? b.coefs.size() / static_cast<size_t>(d) : 0;
  for (size_t i = 0; i < n; ++i) {
    const double* c = b.coefs.data() + i * static_cast<size_t>(d);
    for (int k = 0; k < 3; ++k) {
      // Rational coefficients are stored multiplied by their weight and must be divided first.
      // With positive weights a B-spline surface lies in the convex hull of its control points, so
      // their box encloses it, though usually not tightly.
      const float x = static_cast<float>(d == 4 ? c[k] / c[3] : c[k]);
      if (x < mn[k]) mn[k] = x;
      if (x > mx[k]) mx[k] = x;
    }
  }
}

}  // namespace

void param_surface_bounding_box(const param_surface* s, float min[3], float max[3], int recompute) {
  if (!s) return;
  auto* cache = const_cast<param_surface*>(s);
  float* cmin = cache->root.box_min;
  float* cmax = cache->root.box_max;
  if (recompute || !box_cached(s)) {
    float mn[3], mx[3];
    for (int k = 0; k < 3; ++k) {
      mn[k] = FLT_MAX;
      mx[k] = -FLT_MAX;
    }
    const int d = s->spline ? s->spline->dim() : 0;
    if (d != 3 && d != 4) {
      myprintf("unexpected dimension %d for surface\n", d);
    } else {
      compute_box(*s->spline, mn, mx);
    }
    // A forced computation answers from the fresh values and leaves the cache as it was. With an
    // unexpected dimension it hands back the inverted starting box, while the unforced path hands
    // back whatever the cache holds.
    if (recompute) {
      for (int k = 0; k < 3; ++k) {
        min[k] = mn[k];
        max[k] = mx[k];
      }
      return;
    }
    if (d == 3 || d == 4) {
      // Filled once, at set-up, before any worker reads it.
      for (int k = 0; k < 3; ++k) {
        cmin[k] = mn[k];
        cmax[k] = mx[k];
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    min[k] = cmin[k];
    max[k] = cmax[k];
  }
}

int param_surface_closed_u(const param_surface* s) {
  if (!s) return 0;
  // A negative cache value means not yet asked; afterwards 0 or 1 stays for good. The const_cast
  // makes this a write during a query, which param_surface_fill_caches brings forward.
  if (s->closed_u_cache < 0)
    const_cast<param_surface*>(s)->closed_u_cache = s->spline ? bspline_surface_is_closed(*s->spline, 2) : 0;
  return s->closed_u_cache;
}

int param_surface_closed_v(const param_surface* s) {
  if (!s) return 0;
  if (s->closed_v_cache < 0)
    const_cast<param_surface*>(s)->closed_v_cache = s->spline ? bspline_surface_is_closed(*s->spline, 3) : 0;
  return s->closed_v_cache;
}

int param_surface_degenerate_side(const param_surface* s, int dir, int side) {
  if (!s || dir < 0 || dir > 1 || side < 0 || side > 1) return 0;
  // The four answers lie in the order u start, u end, v start, v end: dir 1 with side 0 is entry
  // 2. The tolerance of -1 passed below selects the one relative to the spread.
  int& c = const_cast<param_surface*>(s)->degenerate_side_cache[2 * dir + side];
  if (c < 0) c = s->spline ? bspline_is_degenerate_edge(*s->spline, dir, side, -1.0) : 0;
  return c;
}

double param_surface_param_min(const param_surface* s, int dir) {
  if (!s || !s->spline) return 0.0;
  // Any dir above 0 means v. The knot range is the spline's full domain and can differ from
  // param_start and param_end, which pj_surface_params offers separately.
  return s->spline->dirs[dir > 0 ? 2 : 1].first_knot();
}

double param_surface_param_max(const param_surface* s, int dir) {
  if (!s || !s->spline) return 0.0;
  return s->spline->dirs[dir > 0 ? 2 : 1].last_knot();
}

int param_surface_is_planar(const param_surface* s, int loose) {
  if (!s) return 0;
  auto* c = const_cast<param_surface*>(s);
  // The first computation fixes the value for both flag values.
  std::call_once(c->planar_once, [&] {
    int planar = 0;
    if (s->orig_type == 0) {
      planar = 1;
    } else {
      float cu = 0.0f, cv = 0.0f;
      const int rc = pj_check_surface_curvature(s->id, 0, myprintf, &cu, &cv, 100, 1);
      const float m = cu > cv ? cu : cv;
      // A failed curvature check (negative rc) counts as not planar. A larger curvature value of 2
      // is planar only when loose is set. Because this runs once, the loose of the first call
      // decides the answer for all later calls.
      planar = rc >= 0 && (m <= 0.1f || (loose && m <= 3.0f)) ? 1 : 0;
    }
    c->planar_cache = planar;
  });
  return s->planar_cache;
}

void param_surface_fill_caches(param_surface* s) {
  if (!s || !s->spline) return;
  (void)param_surface_closed_u(s);
  (void)param_surface_closed_v(s);
  for (int d = 0; d < 2; ++d)
    for (int e = 0; e < 2; ++e) (void)param_surface_degenerate_side(s, d, e);
  float mn[3], mx[3];
  // The box is asked for only to fill its cache, so the local result is dropped. Planarity is not
  // filled here; it stays lazy behind its own call_once.
  param_surface_bounding_box(s, mn, mx, 0);
}

// ---- tolerances ------------------------------------------------------------------------------

float surface_param_tolerance(const surface_record* s) {
  const param_surface* p = as_param_surface(s);
  double range[4];
  if (p && p->spline) {
    range[0] = param_surface_param_min(p, 0);
    range[1] = param_surface_param_max(p, 0);
    range[2] = param_surface_param_min(p, 1);
    range[3] = param_surface_param_max(p, 1);
  } else if (s && s->type == IPROJ_SURFACE_TYPE && pj_surface_is_parametric(s)) {
    const surface_kind_ops* k = surface_kind_of(s);
    if (!k || !k->parametric.knot_range) return 0.0f;
    k->parametric.knot_range(s, range);
  } else {
    return 0.0f;
  }
  const float ru = static_cast<float>(range[1] - range[0]);
  const float rv = static_cast<float>(range[3] - range[2]);
  // The shorter parameter range sets the scale, so that the tolerance suits both directions. With
  // ranges 10 and 2 and a relative tolerance of 0.05, the factor is capped at 0.01 and the result
  // is 0.02.
  const float r = ru < rv ? ru : rv;
  int relative = 1;
  const float t = get_triangulation_tolerance(&relative);
  const float f = relative ? (t < 0.01f ? t : 0.01f) : 0.001f;
  return f * r;
}

// ---- evaluation ------------------------------------------------------------------------------

int pj_eval_surface(int id, const double uv[2], double point[3], int flag) {
  // The point is cleared before any check, so a failing call leaves the origin and not old data.
  // The float version copies the result whatever the return code and relies on this.
  point[0] = point[1] = point[2] = 0.0;
  surface_record* r = pj_surface(id);
  if (!r) {
    myprintf("pj_eval_surface: no such surface\n");
    return 1;
  }
  if (!pj_surface_is_parametric(r)) return 1;
  const param_surface* s = as_param_surface(r);
  if (!s) return cad_interface_unavailable() ? 0 : 1;
  if (!s->spline) return 1;
  eval_surface(*s->spline, uv, point, nullptr, flag);
  return 0;
}

int pj_eval_surface_f(int id, const float uv[2], float point[3], int flag) {
  const double d[2] = {uv[0], uv[1]};
  double p[3];
  const int rc = pj_eval_surface(id, d, p, flag);
  for (int k = 0; k < 3; ++k) point[k] = static_cast<float>(p[k]);
  return rc;
}

int pj_eval_param_surface(int id, const double uv[2], double point[3], double normal[3]) {
  for (int k = 0; k < 3; ++k) point[k] = normal[k] = 0.0;
  surface_record* r = pj_surface(id);
  if (!r) {
    myprintf("pj_eval_surface: no such surface\n");
    return 1;
  }
  if (!pj_surface_is_parametric(r)) {
    myprintf("surface is not parametric\n");
    return 1;
  }
  const param_surface* s = as_param_surface(r);
  if (!s) return cad_interface_unavailable() ? 0 : 1;
  if (!s->spline) return 1;
  double blocks[12] = {0};
  eval_surface_derivs(*s->spline, uv, blocks, nullptr);
  double n[3];
  // The blocks hold the point first, then the two first derivatives at offsets 3 and 6. Their
  // cross product is the normal, and its direction follows from that order.
  cross(blocks + 3, blocks + 6, n);
  const double l2 = dot(n, n);
  // The test is on the squared length. Where the derivatives vanish or are parallel, as at a pole,
  // dividing would blow up, so the normal stays unscaled and close to zero while the call still
  // returns 0.
  if (l2 > 1.1754943508222875e-38) {
    const double l = std::sqrt(l2);
    for (int k = 0; k < 3; ++k) n[k] /= l;
  }
  for (int k = 0; k < 3; ++k) {
    point[k] = blocks[k];
    normal[k] = n[k];
  }
  return 0;
}

int pj_eval_param_surface_f(int id, const float uv[2], float point[3], float normal[3]) {
  const double d[2] = {uv[0], uv[1]};
  double p[3], n[3];
  const int rc = pj_eval_param_surface(id, d, p, n);
  for (int k = 0; k < 3; ++k) {
    point[k] = static_cast<float>(p[k]);
    normal[k] = static_cast<float>(n[k]);
  }
  return rc;
}

int pj_surface_params(int id, double range[4], int flag) {
  surface_record* r = pj_surface(id);
  if (!r || !pj_surface_is_parametric(r)) {
    myprintf("surface is not parametric\n");
    return 1;
  }
  const param_surface* s = as_param_surface(r);
  if (!s) {
    const surface_kind_ops* k = surface_kind_of(r);
    if (k && k->parametric.knot_range) k->parametric.knot_range(r, range);
    return 0;
  }
  // A set flag gives the spline's whole knot range, a clear one the start and end values kept in
  // the record. Both are written as u min, u max, v min, v max, unlike the box of
  // trimmed_param_box.
  if (flag) {
    range[0] = param_surface_param_min(s, 0);
    range[1] = param_surface_param_max(s, 0);
    range[2] = param_surface_param_min(s, 1);
    range[3] = param_surface_param_max(s, 1);
  } else {
    range[0] = s->param_start[0];
    range[1] = s->param_end[0];
    range[2] = s->param_start[1];
    range[3] = s->param_end[1];
  }
  return 0;
}

// ---- the trimmed box and the interval lookup --------------------------------------------------

void trimmed_param_box(const surface_record* r, double box[4]) {
  double start[2] = {0, 0}, end[2] = {1, 1};
  int closed[2] = {0, 0}, degenerate[2][2] = {{0, 0}, {0, 0}};
  if (const param_surface* s = as_param_surface(r)) {
    for (int d = 0; d < 2; ++d) {
      start[d] = param_surface_param_min(s, d);
      end[d] = param_surface_param_max(s, d);
      for (int e = 0; e < 2; ++e) degenerate[d][e] = param_surface_degenerate_side(s, d, e);
    }
    closed[0] = param_surface_closed_u(s);
    closed[1] = param_surface_closed_v(s);
  } else if (const surface_kind_ops* k = surface_kind_of(r); k && k->parametric.knot_range) {
    double range[4];
    k->parametric.knot_range(r, range);
    start[0] = range[0], end[0] = range[1], start[1] = range[2], end[1] = range[3];
    if (k->parametric.closed) k->parametric.closed(r, closed);
  }
  // The box order is u min, v min, u max, v max, so direction d has its ends at d and 2 + d. A
  // surface without loops keeps its full range.
  box[0] = start[0], box[1] = start[1], box[2] = end[0], box[3] = end[1];
  if (!r || r->n_loops == 0) return;
  box[0] = box[1] = FLT_MAX;
  box[2] = box[3] = -FLT_MAX;
  // Every coedge must have curve points before any are used, as a box from only some of the curves
  // would be too small. If one lacks them, the function returns with the inverted box set just
  // above.
  for (int i = 0; i < r->n_loops; ++i) {
    const loop* l = r->loops[i];
    if (!l) return;
    for (const std::unique_ptr<coedge>& c : l->coedges)
      if (!c || !c->p_curve || c->p_curve->npnts() == 0) return;
  }
  for (int i = 0; i < r->n_loops; ++i)
    for (const std::unique_ptr<coedge>& c : r->loops[i]->coedges) {
      const std::vector<double>& p = c->p_curve->pnts;
      for (size_t k = 0; k + 1 < p.size(); k += 2)
        for (int d = 0; d < 2; ++d) {
          if (p[k + static_cast<size_t>(d)] < box[d]) box[d] = p[k + static_cast<size_t>(d)];
          if (p[k + static_cast<size_t>(d)] > box[2 + d]) box[2 + d] = p[k + static_cast<size_t>(d)];
        }
    }
  for (int d = 0; d < 2; ++d) {
    double& lo = box[d];
    double& hi = box[2 + d];
    if (start[d] > lo) lo = start[d];
    if (end[d] < hi) hi = end[d];
    // After clipping, curves that lie wholly outside the range leave the ends crossed. With range
    // 0 to 1 and curves from 1.2 to 1.5, hi becomes 1 while lo stays 1.2, so lo is set back to 0
    // and the full range results.
    if (end[d] < lo) lo = start[d];
    if (start[d] > hi) hi = end[d];
    // Curve points do not bound the region in a closed direction, where it may run across the
    // seam, so the full range is taken. Likewise a collapsed side is a single point in space that
    // the curves may not trace, and the box is stretched to reach it.
    if (closed[d]) {
      lo = start[d];
      hi = end[d];
    }
    if (degenerate[d][0]) lo = start[d];
    if (degenerate[d][1]) hi = end[d];
  }
}

int pj_surface_trimmed_box(int id, double box[4]) {
  surface_record* r = pj_surface(id);
  if (!r) return 1;
  // The two failures have their own codes: 1 for an unknown id, 2 for a surface that is not
  // parametric. The box is not written in either case.
  if (!pj_surface_is_parametric(r)) return 2;
  trimmed_param_box(r, box);
  return 0;
}

// values must ascend, and hi is the index of the last one. The search keeps values[lo] <= x <
// values[hi]. For {0, 1, 2, 5} with hi 3, x = 1.5 gives 1; x = 5 or more gives 3, and x below 0
// gives -1. A caller that wants a cell has to handle these two ends.
int interval_index(int hi, const double* values, double x) {
  if (x >= values[hi]) return hi;
  if (x < values[0]) return -1;
  int lo = 0;
  while (lo + 1 < hi) {
    const int mid = (lo + hi) / 2;
    if (x >= values[mid])
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// ---- the inside test -------------------------------------------------------------------------

int pj_surface_uv_inside(int id, float uv[2]) {
  surface_record* r = pj_surface(id);
  if (!r) {
    myprintf("surface id out of range\n");
    return 0;
  }
  if (r->type == IPROJ_SURFACE_TYPE) return 0;
  const param_surface* s = as_param_surface(r);
  if (!s) {
    myprintf("surface is not a bspline or iproj surface(2)\n");
    return 0;
  }
  const param_subsurface* node = &s->root;
  const bool scanned = s->grid_nu >= 2 && s->grid_nv >= 2;
  const int closed[2] = {param_surface_closed_u(s), param_surface_closed_v(s)};
  auto bounds = [&](const param_subsurface* n, int d, double* lo, double* hi) {
    if (scanned) {
      const std::vector<double>& g = d == 0 ? s->grid_u : s->grid_v;
      *lo = g[n->index_lo[d]];
      *hi = g[n->index_hi[d]];
    } else {
      // Before the surface is scanned its one piece spans the parameter box.
      *lo = s->param_start[d];
      *hi = s->param_end[d];
    }
  };
  // A point up to 1e-7 outside an open direction is pulled onto the border, and the caller's uv
  // changes with it: with hi 0.5, 0.50000006 becomes 0.5. A closed direction is neither rejected
  // nor clamped here, but the bounds of child nodes still apply to it.
  for (int d = 0; d < 2; ++d) {
    if (closed[d]) continue;
    double lo, hi;
    bounds(node, d, &lo, &hi);
    if (uv[d] > hi + 1e-7 || uv[d] < lo - 1e-7) return 0;
    if (uv[d] > hi) uv[d] = static_cast<float>(hi);
    if (uv[d] < lo) uv[d] = static_cast<float>(lo);
  }
  // The walk goes down to the leaf that covers the point. Neighbouring children share a border and
  // the 1e-7 margin makes them overlap, so the first child that fits is taken. If none fits, the
  // point is outside.
  while (node->subsurfs[0] || node->subsurfs[1]) {
    const param_subsurface* next = nullptr;
    for (sub_surface* c : node->subsurfs) {
      const auto* child = static_cast<const param_subsurface*>(c);
      if (!child) continue;
      bool in = true;
      for (int d = 0; d < 2 && in; ++d) {
        double lo, hi;
        bounds(child, d, &lo, &hi);
        in = uv[d] >= lo - 1e-7 && uv[d] <= hi + 1e-7;
      }
      if (in) {
        next = child;
        break;
      }
    }
    if (!next) return 0;
    node = next;
  }
  // The grid box alone does not settle the answer, since trim loops may cut through the leaf; the
  // classification of the piece has the last word.
  return trimmed_piece_classify_point_f(s, node, uv, 0.0f, nullptr, nullptr, 1, nullptr);
}

// ---- the nearest point -----------------------------------------------------------------------

int param_surface_project_point(const param_surface* s, const double p[3], double point[3], double normal[3],
                                double uv[2], int /*count*/, const double* /*guides*/) {
  if (!s) return 0;
  if (s->root.n_loops() > 0) {
    // A trimmed surface: the nearest point of its pieces, through the tree (built on first use;
    // the tree's own lock guards the build). The whole tree is searched, so guide points, which
    // would only narrow the candidates, are not needed.
    if (s->grid_nu < 2 || s->grid_nv < 2 || !s->spline) return 0;
    sub_surface* root = param_surface_subsurface(const_cast<param_surface*>(s), nullptr);
    double params[4] = {0, 0, 0, 0};
    int id = -1;
    // DBL_MAX as the bound means the search is not limited by distance. Only the first two entries
    // of the parameter record are the (u, v) of the hit.
    if (!pj_project_to_tree_list(1, &root, p, DBL_MAX, point, normal, &id, params, 0, 0)) return 0;
    uv[0] = params[0];
    uv[1] = params[1];
    return 1;
  }
  // An untrimmed surface: the nearest point on the boundary lines of its scanned grid.
  const int nu = s->grid_nu, nv = s->grid_nv;
  if (nu < 2 || nv < 2) return 0;
  auto P = [&](int i, int j) { return s->grid_points.data() + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(nu)); };
  double best = DBL_MAX;
  bool found = false;
  // Lines: v lines j = 0 and nv - 1 (segments along u), u lines i = 0 and nu - 1 (along v).
  for (int line = 0; line < 4; ++line) {
    const bool along_u = line < 2;
    const int fixed = (line % 2 == 0) ? 0 : (along_u ? nv - 1 : nu - 1);
    const int n = along_u ? nu : nv;
    for (int k = 0; k + 1 < n; ++k) {
      const float* a = along_u ? P(k, fixed) : P(fixed, k);
      const float* b = along_u ? P(k + 1, fixed) : P(fixed, k + 1);
      double x[3];
      const double t = closest_point_on_segment_fd(a, b, p, x);
      const double d[3] = {x[0] - p[0], x[1] - p[1], x[2] - p[2]};
      const double d2 = dot(d, d);
      // Only a strictly smaller distance replaces the current best, so a corner shared by two
      // lines keeps the line met first, along with its normal.
      if (found && !(d2 < best)) continue;
      found = true;
      best = d2;
      for (int c = 0; c < 3; ++c) point[c] = x[c];
      const std::vector<double>& g = along_u ? s->grid_u : s->grid_v;
      // The position t along the segment is carried over linearly to the grid parameters: between
      // 2.0 and 3.0, t = 0.25 gives 2.25. On the curved surface this is an approximation, as the
      // segment is a chord.
      const double w = g[static_cast<size_t>(k)] + t * (g[static_cast<size_t>(k + 1)] - g[static_cast<size_t>(k)]);
      uv[0] = along_u ? w : s->grid_u[static_cast<size_t>(fixed)];
      uv[1] = along_u ? s->grid_v[static_cast<size_t>(fixed)] : w;
      // The cell's du x dv: the segment and the direction to the neighbouring line, each taken
      // the way its parameter grows, so that opposite sides agree.
      const int next = fixed == 0 ? 1 : fixed - 1;
      const float* c = along_u ? P(k, next) : P(next, k);
      double seg[3], nb[3], nn[3];
      for (int q = 0; q < 3; ++q) {
        seg[q] = double(b[q]) - a[q];
        // On the far lines the neighbour lies at the lower index, so the difference points against
        // the growing parameter and is negated. Without this, normals on opposite sides would
        // point opposite ways.
        nb[q] = (fixed == 0 ? 1.0 : -1.0) * (double(c[q]) - a[q]);
      }
      if (along_u)
        cross(seg, nb, nn);
      else
        cross(nb, seg, nn);
      // A collapsed cell, for example at a pole, has no usable cross product. The normal is then
      // zero, while the point and its (u, v) still count as found.
      if (vec3_normalize(nn, normal) != 0) normal[0] = normal[1] = normal[2] = 0.0;
    }
  }
  return found ? 1 : 0;
}

}  // namespace gridbrick
