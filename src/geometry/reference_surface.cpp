// Reference surfaces: the record, placement, parameter caches and periodic wrap, the geometry
// asked of the CAD system, the iproj_surface section and its writer, copies, and the operations
// table of the kind (the triangulated kind's faceted machinery with the CAD system's exact answers).
#include "geometry/reference_surface.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "geometry/cad_interface.h"
#include "geometry/curve.h"
#include "geometry/data_supply.h"
#include "geometry/line_hits.h"
#include "geometry/line_segment.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/projection.h"
#include "geometry/param_surface.h"
#include "geometry/param_leaf.h"
#include "geometry/pcurve_compute.h"
#include "geometry/proj_malloc.h"
#include "geometry/reference_grid.h"
#include "geometry/reference_loops.h"
#include "geometry/surface_command.h"
#include "geometry/surface_kind.h"
#include "geometry/tri_tree.h"
#include "geometry/trim_loop.h"
#include "utils/command_interp.h"
#include "utils/messages.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {
// Raised in the constructor and lowered in the destructor, so it follows copies as well as
// surfaces read from a model. The relaxed order keeps the number exact across threads but orders
// no other memory, so it must not be used to signal that a surface is ready or gone.
std::atomic<int> g_live_references{0};
}  // namespace

// The type tag set here is what as_reference_surface tests before its static_cast; an object
// without it would be taken for another kind.
reference_surface::reference_surface() {
  type = IPROJ_SURFACE_TYPE;
  g_live_references.fetch_add(1, std::memory_order_relaxed);
}
// The nodes of the grid tree hang on raw pointers, so they have to be deleted here; the vectors of
// the grid would free themselves.
reference_surface::~reference_surface() {
  iproj_surface_drop_grid(this);
  g_live_references.fetch_sub(1, std::memory_order_relaxed);
}

int live_reference_surfaces() { return g_live_references.load(std::memory_order_relaxed); }

// Checked downcast: null for a null pointer or for a surface of another kind, so a lookup by index
// can be passed straight in and only the result tested.
reference_surface* as_reference_surface(surface_record* s) {
  return s && s->type == IPROJ_SURFACE_TYPE ? static_cast<reference_surface*>(s) : nullptr;
}
const reference_surface* as_reference_surface(const surface_record* s) {
  return s && s->type == IPROJ_SURFACE_TYPE ? static_cast<const reference_surface*>(s) : nullptr;
}

// The gate before anything that works in (u, v): sampling grid, pcurves, loop orientation and
// exact line hits are left out for the kinds listed here. A null pointer answers false, so callers
// need no test of their own.
bool reference_surface_has_parameters(const reference_surface* s) {
  return s && s->kind != 0 && s->kind != 9 && s->kind != 10 && s->kind != 11;
}

namespace {

// Several CAD kinds share one original type (2 and 3 give 2, 5 and 6 give 1). Kind 7 gives 0,
// which iproj_surface_is_flat takes as flat without looking at a triangle, so a change to that row
// changes the flatness answers. An unlisted kind gives -1.
int orig_type_of_kind(int kind) {
  switch (kind) {
    case 1:
      return 5;
    case 2:
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
    case 6:
      return 1;
    case 7:
      return 0;
    case 8:
      return 4;
    case 9:
      return 6;
    default:
      return -1;
  }
}

// Multiplies by a matrix stored row by row and adds t; a null t leaves the translation out, as
// directions need. The input is copied first, so in and out may be the same array.
void apply(const double m[9], const double* t, const double in[3], double out[3]) {
  const double x[3] = {in[0], in[1], in[2]};
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * x[0] + m[3 * r + 1] * x[1] + m[3 * r + 2] * x[2] + (t ? t[r] : 0.0);
}

// Gauss-Jordan elimination with partial pivoting; false for a singular matrix.
bool invert3(const double m[9], double out[9]) {
  // The left half starts as m and the right half as the identity. The row steps that turn the left
  // half into the identity turn the right half into the inverse, which is copied out at the end;
  // out is untouched when the matrix is singular.
  double a[3][6];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 6; ++c) a[r][c] = c < 3 ? m[3 * r + c] : (c - 3 == r ? 1.0 : 0.0);
  for (int c = 0; c < 3; ++c) {
    int p = c;
    for (int r = c + 1; r < 3; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (a[p][c] == 0.0) return false;
    if (p != c)
      for (int k = 0; k < 6; ++k) std::swap(a[p][k], a[c][k]);
    const double d = a[c][c];
    for (int k = 0; k < 6; ++k) a[c][k] /= d;
    for (int r = 0; r < 3; ++r) {
      if (r == c) continue;
      // The factor is kept in f because the loop below overwrites a[r][c] itself at k == c;
      // reading it from the row would make the later columns subtract nothing.
      const double f = a[r][c];
      for (int k = 0; k < 6; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = a[r][3 + c];
  return true;
}

projection_context inside_context(const reference_surface* s);

// Turns a list of pairs from the CAD order into the model's order. The swap is its own inverse, so
// it must be applied exactly once to each list fetched.
void swap_pairs(std::vector<double>& uv) {
  for (size_t i = 0; i + 1 < uv.size(); i += 2) std::swap(uv[i], uv[i + 1]);
}

void set_box_from_nodes(reference_surface* s) {
  float mn[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, mx[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < s->npnts; ++i)
    for (int k = 0; k < 3; ++k) {
      mn[k] = std::min(mn[k], s->pnts[3 * i + k]);
      mx[k] = std::max(mx[k], s->pnts[3 * i + k]);
    }
  unstruct_surface_set_box(s, mn, mx);
}

}  // namespace

// ---- placement -------------------------------------------------------------------------------

void surface_transform_point(const reference_surface* s, int inverse, const double in[3], double out[3]) {
  // is_one stands for the identity placement, and the four placement arrays are then not read at
  // all. Code that fills them must also clear is_one, as transform does. The copy through x allows
  // in and out to be one array.
  if (s->is_one) {
    const double x[3] = {in[0], in[1], in[2]};
    std::copy(x, x + 3, out);
    return;
  }
  // The inverse translation is held as minus the inverse matrix times the translation, so both
  // ways are one matrix product and one sum. With a scale of 2 and a translation of 10, the
  // coordinate 3 goes to 16, and back by 0.5 * 16 - 5 = 3.
  if (inverse)
    apply(s->inverse, s->inverse_translation, in, out);
  else
    apply(s->matrix, s->translation, in, out);
}

// Directions take the matrix without the translation. Their length changes with any scale in the
// matrix, so callers that need a unit normal normalise after this call, not before.
void surface_transform_vector(const reference_surface* s, int inverse, const double in[3], double out[3]) {
  if (s->is_one) {
    const double x[3] = {in[0], in[1], in[2]};
    std::copy(x, x + 3, out);
    return;
  }
  apply(inverse ? s->inverse : s->matrix, nullptr, in, out);
}

// ---- parameters -------------------------------------------------------------------------------

namespace {

// Fills the limits once and in the model's directions. On a reversed surface whose CAD u runs 0 to
// 1 and CAD v 0 to 5, cad_limits becomes {0, 0, 5, 1}: both starts first, then both ends. Later
// calls return at once, so reversed has to be set before the first of them.
void fetch_limits(reference_surface* s) {
  if (s->limits_valid) return;
  const cad_interface& cad = current_cad_interface();
  // Stored as start u, start v, end u, end v of the model's directions.
  for (int d = 0; d < 2; ++d)
    for (int end = 0; end < 2; ++end) {
      double v = 0.0;
      const int cad_dir = s->reversed ? 1 - d : d;
      // A limit the CAD system does not give counts as 0. With both ends of a direction missing
      // its range is empty, and code that divides by the period has to test for that, as
      // iproj_surface_normalize_loops does.
      if (!cad.param_limit(s->dscell_id, cad_dir, end, &v)) v = 0.0;
      s->cad_limits[2 * end + d] = v;
    }
  s->limits_valid = 1;
}

}  // namespace

double surface_range_start(reference_surface* s, int direction) {
  fetch_limits(s);
  return s->cad_limits[direction ? 1 : 0];
}

double surface_range_end(reference_surface* s, int direction) {
  fetch_limits(s);
  return s->cad_limits[2 + (direction ? 1 : 0)];
}

// The cache keeps the order of cad_limits (start u, start v, end u, end v), but the caller gets
// low u, high u, low v, high v. Callers rely on that second order when they index range[2 * d] and
// range[2 * d + 1].
void surface_param_range(reference_surface* s, double range[4]) {
  if (!s->range_valid) {
    s->cached_range[0] = surface_range_start(s, 0);
    s->cached_range[1] = surface_range_start(s, 1);
    s->cached_range[2] = surface_range_end(s, 0);
    s->cached_range[3] = surface_range_end(s, 1);
    s->range_valid = 1;
  }
  range[0] = s->cached_range[0];
  range[1] = s->cached_range[2];
  range[2] = s->cached_range[1];
  range[3] = s->cached_range[3];
}

// The box of the pcurve points of the loops, found once and then served from loop_box until
// loop_box_valid is cleared. It is stored as low u, low v, high u, high v and handed out as low
// and high per direction, like surface_param_range.
void surface_loops_param_range(reference_surface* s, double range[4]) {
  if (!s->loop_box_valid) {
    bool any = false;
    for (int i = 0; i < s->n_loops; ++i) {
      if (!s->loops[i]) continue;
      for (const std::unique_ptr<coedge>& c : s->loops[i]->coedges) {
        if (!c || !c->p_curve) continue;
        const std::vector<double>& p = c->p_curve->pnts;
        for (size_t k = 0; k + 1 < p.size(); k += 2) {
          // The first point sets both ends of the box. From then on low is never above high, so a
          // later value can pass only one of them and the else branches below lose nothing.
          if (!any) {
            s->loop_box[0] = s->loop_box[2] = p[k];
            s->loop_box[1] = s->loop_box[3] = p[k + 1];
            any = true;
            continue;
          }
          if (p[k] < s->loop_box[0]) s->loop_box[0] = p[k];
          else if (p[k] > s->loop_box[2]) s->loop_box[2] = p[k];
          if (p[k + 1] < s->loop_box[1]) s->loop_box[1] = p[k + 1];
          else if (p[k + 1] > s->loop_box[3]) s->loop_box[3] = p[k + 1];
        }
      }
    }
    // Without a single pcurve point the whole limits stand in. cad_limits has the same layout as
    // loop_box, so it is copied as it is.
    if (!any) {
      fetch_limits(s);
      std::copy(s->cad_limits, s->cad_limits + 4, s->loop_box);
    }
    s->loop_box_valid = 1;
  }
  range[0] = s->loop_box[0];
  range[1] = s->loop_box[2];
  range[2] = s->loop_box[1];
  range[3] = s->loop_box[3];
}

// Forward, a shifted direction is brought into the range by one period at most and the step is
// noted in periods; backward, the noted step is undone. With shift_u and a range of 0 to 6.28, u =
// 7 becomes 0.72 with periods[0] = 1, and the backward call adds 6.28 again. Directions without a
// shift flag pass unchanged.
void surface_wrap_params(reference_surface* s, int unwrap, double* u, double* v, int* periods, int keep_order) {
  constexpr double unset = -9999.0;
  double r[4];
  if (s->shift_u || s->shift_v) surface_param_range(s, r);
  const double pu = s->shift_u || s->shift_v ? r[1] - r[0] : 0.0, pv = s->shift_u || s->shift_v ? r[3] - r[2] : 0.0;
  if (!unwrap) {
    if (periods) periods[0] = periods[1] = 0;
    // The value -9999 marks a parameter that is not set; moving it by a period would turn it into
    // a number that no longer compares equal to the mark.
    if (s->shift_u && *u != unset) {
      if (*u < r[0]) {
        *u += pu;
        if (periods) periods[0] = -1;
      }
      if (*u > r[1]) {
        *u -= pu;
        if (periods) periods[0] = 1;
      }
    }
    if (s->shift_v && *v != unset) {
      if (*v < r[2]) {
        *v += pv;
        if (periods) periods[1] = -1;
      }
      if (*v > r[3]) {
        *v -= pv;
        if (periods) periods[1] = 1;
      }
    }
  } else if (periods && ((s->shift_u && periods[0]) || (s->shift_v && periods[1]))) {
    if (s->shift_u && *u != unset && periods[0]) *u += periods[0] > 0 ? pu : -pu;
    if (s->shift_v && *v != unset && periods[1]) *v += periods[1] > 0 ? pv : -pv;
  }
  // The swap to the CAD order comes last, since the ranges, shift flags and periods above are all
  // in the model's order. With keep_order set the caller keeps the order it passed in.
  if (!keep_order && s->reversed) std::swap(*u, *v);
}

namespace {

// A negative cache entry means not asked yet. On a reversed surface the model's u reads and fills
// entry 1, so the two directions stay right whichever is asked first.
int closed_in(reference_surface* s, int d) {
  // The cache is held per CAD direction.
  const int cad_dir = s->reversed ? 1 - d : d;
  if (s->closed_cache[cad_dir] < 0)
    s->closed_cache[cad_dir] = current_cad_interface().is_closed(s->dscell_id, cad_dir) ? 1 : 0;
  return s->closed_cache[cad_dir];
}

}  // namespace

int iproj_surface_closed_u(reference_surface* s) { return closed_in(s, 0); }
int iproj_surface_closed_v(reference_surface* s) { return closed_in(s, 1); }

int iproj_surface_closed(reference_surface* s, int code) {
  if (code == 2) return iproj_surface_closed_u(s);
  if (code == 3) return iproj_surface_closed_v(s);
  return 0;
}

// The four answers are cached at 2 * direction + side in the CAD order: on a reversed surface,
// direction 0 and side 1 use entry 3. The range test comes first because both arguments become
// part of the index.
int iproj_surface_degenerate_side(reference_surface* s, int direction, int side) {
  if (direction < 0 || direction > 1 || side < 0 || side > 1) return 0;
  const int d = s->reversed ? 1 - direction : direction;
  int& c = s->degenerate_cache[2 * d + side];
  if (c < 0) c = current_cad_interface().is_degenerate(s->dscell_id, d, side) ? 1 : 0;
  return c;
}

// Gives the point, then the u and v derivatives, three numbers each. The parameters are wrapped
// and put in CAD order, the CAD system answers in its own frame, the answers are placed in the
// model, and the two derivatives change places again on a reversed surface. Each of these steps
// needs the one before it.
void iproj_surface_eval(reference_surface* s, const double uv[2], double out[9], int keep_order) {
  double u = uv[0], v = uv[1];
  surface_wrap_params(s, 0, &u, &v, nullptr, keep_order);
  // The result of the CAD call is not looked at; the zeros make sure that a call which writes
  // nothing gives defined numbers.
  double p[3] = {0, 0, 0}, du[3] = {0, 0, 0}, dv[3] = {0, 0, 0};
  (void)current_cad_interface().eval(s->cell, u, v, p, du, dv, nullptr, nullptr, nullptr);
  surface_transform_point(s, 0, p, out);
  surface_transform_vector(s, 0, du, out + 3);
  surface_transform_vector(s, 0, dv, out + 6);
  if (!keep_order && s->reversed)
    for (int k = 0; k < 3; ++k) std::swap(out[3 + k], out[6 + k]);
  // Both derivatives are negated, so they no longer point along growing u and v. A caller that
  // steps in the parameters has to undo this first, as newton_line_hit does.
  if (s->reverse_normal())
    for (int k = 3; k < 9; ++k) out[k] = -out[k];
}

// As iproj_surface_eval with the second derivatives added, in the order uu, uv, vv. The point, the
// six first and the nine second values go to separate arrays, all of which have to be given.
void iproj_surface_eval2(reference_surface* s, const double uv[2], double point[3], double first[6],
                         double second[9], int keep_order) {
  double u = uv[0], v = uv[1];
  surface_wrap_params(s, 0, &u, &v, nullptr, keep_order);
  double p[3] = {0, 0, 0}, d[5][3] = {};
  (void)current_cad_interface().eval(s->cell, u, v, p, d[0], d[1], d[2], d[3], d[4]);
  surface_transform_point(s, 0, p, point);
  surface_transform_vector(s, 0, d[0], first);
  surface_transform_vector(s, 0, d[1], first + 3);
  surface_transform_vector(s, 0, d[2], second);
  surface_transform_vector(s, 0, d[3], second + 3);
  surface_transform_vector(s, 0, d[4], second + 6);
  // Exchanging u and v exchanges the first derivatives, and uu with vv; the mixed derivative is
  // the same in either order and stays in place.
  if (!keep_order && s->reversed)
    for (int k = 0; k < 3; ++k) {
      std::swap(first[k], first[3 + k]);
      std::swap(second[k], second[6 + k]);
    }
  if (s->reverse_normal())
    for (int k = 0; k < 3; ++k) {
      first[k] = -first[k];
      first[3 + k] = -first[3 + k];
      second[k] = -second[k];
      second[6 + k] = -second[6 + k];
    }
}

// Returns 0 for success and 1 for failure, the opposite sense of the CAD call inside it. On
// failure point and normal are left as they were. The normal may be null, and then none is asked
// for.
int iproj_surface_point_normal(reference_surface* s, const double uv[2], double point[3], double* normal,
                               int keep_order) {
  double w[2] = {uv[0], uv[1]};
  surface_wrap_params(s, 0, &w[0], &w[1], nullptr, keep_order);
  double p[3], n[3];
  if (!current_cad_interface().point_normal(s->cell, w, p, normal ? n : nullptr)) return 1;
  surface_transform_point(s, 0, p, point);
  if (normal) {
    surface_transform_vector(s, 0, n, normal);
    if (s->reverse_normal())
      for (int k = 0; k < 3; ++k) normal[k] = -normal[k];
    const double l2 = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
    // A vector this short is left as it is: dividing by its length would give a direction made of
    // rounding error, or no number at all.
    if (l2 > 1.1754943508222875e-38) {
      const double l = std::sqrt(l2);
      for (int k = 0; k < 3; ++k) normal[k] /= l;
    }
  }
  return 0;
}

// p[0] is the point asked about and *n has to be 1 on entry; images are appended behind it. The
// caller needs room for five pairs: with u closed, v both closed and shifted, and the point in a
// corner, the seam tests add three images and the shift a fourth. A surface neither closed nor
// shifted returns at once and leaves low_out and high_out as the caller set them.
void surface_uv_images(reference_surface* s, int keep, double (*p)[2], int* n, double low[2], double high[2],
                       double** low_out, double** high_out) {
  const int cu = iproj_surface_closed_u(s), cv = iproj_surface_closed_v(s);
  if (!(s->shift_u || s->shift_v || cu || cv)) return;
  double r[4];
  surface_param_range(s, r);
  low[0] = r[0];
  low[1] = r[2];
  high[0] = r[1];
  high[1] = r[3];
  constexpr double eps = 1e-10;
  const double pu = r[1] - r[0], pv = r[3] - r[2];
  const double a = p[0][0], b = p[0][1];
  auto push = [&](double x, double y) {
    p[*n][0] = x;
    p[*n][1] = y;
    ++*n;
  };
  if (!keep) {
    bool u_image = false;
    // A point on the u seam also lies on the opposite side, and a corner of a surface closed both
    // ways has three images. On the unit square closed both ways, (0, 1) adds (1, 1), (0, 0) and
    // (1, 0). The range must not be empty, or the image would be the point itself.
    if (!s->shift_u && cu && std::fabs(r[0] - r[1]) > eps &&
        (std::fabs(a - r[0]) < eps || std::fabs(a - r[1]) < eps)) {
      const double u2 = std::fabs(a - r[0]) < eps ? r[1] : r[0];
      push(u2, b);
      u_image = true;
      if (cv && std::fabs(r[2] - r[3]) > eps && (std::fabs(b - r[2]) < eps || std::fabs(b - r[3]) < eps)) {
        const double v2 = std::fabs(b - r[2]) < eps ? r[3] : r[2];
        push(a, v2);
        push(u2, v2);
      }
    }
    // Only for a point that was not on the u seam, since the corner case above has already added
    // its v images and a second copy would be tested twice.
    if (!u_image && !s->shift_v && cv && std::fabs(r[2] - r[3]) > eps &&
        (std::fabs(b - r[2]) < eps || std::fabs(b - r[3]) < eps))
      push(a, std::fabs(b - r[2]) < eps ? r[3] : r[2]);
    // A point past the upper end gets its image one period down, any other one period up. With a
    // range of 0 to 6, a = 7 gives 1 and a = 2 gives 8.
    const double su = a > r[1] + eps ? -pu : pu, sv = b > r[3] + eps ? -pv : pv;
    if (s->shift_u && s->shift_v) {
      push(a + su, b);
      push(a + su, b + sv);
      push(a, b + sv);
    } else if (s->shift_u) {
      push(a + su, b);
    } else if (s->shift_v) {
      push(a, b + sv);
    }
  }
  // The seam box is handed out only when a closed direction has no shift; otherwise the pointers
  // stay as the caller set them, and a null there means no seam to the code that reads it. They
  // point at the caller's own low and high, so they live no longer than those.
  if ((cu && !s->shift_u) || (cv && !s->shift_v)) {
    if (low_out) *low_out = low;
    if (high_out) *high_out = high;
  }
}

// Weighs the parameters of the three nodes with the triangle coordinates: st[0] is the weight of
// the second node, st[1] of the third, and the first takes the rest. Each direction is handled
// alone, since a triangle may cross the seam in one and not in the other.
void triangle_point_params(const int closed[2], const double range[4], const double periods[2],
                           const double* node_params, const int triangle[3], const double st[2], double uv[2],
                           int* incomplete) {
  constexpr double unset = -9999.0;
  if (incomplete) *incomplete = 0;
  const double w[3] = {1.0 - st[0] - st[1], st[0], st[1]};
  for (int d = 0; d < 2; ++d) {
    const double lo = range[2 * d], hi = range[2 * d + 1];
    double val[3];
    bool set[3];
    int n_set = 0;
    for (int k = 0; k < 3; ++k) {
      val[k] = node_params[2 * triangle[k] + d];
      set[k] = val[k] != unset;
      if (set[k]) ++n_set;
    }
    bool straddle = false;
    // In a closed direction, nodes more than 0.7 of the range apart mean that the triangle crosses
    // the seam. With a range of 0 to 10, nodes 9.5, 0.5 and 9.8 and weights 0.2, 0.6 and 0.2, the
    // low node becomes 10.5, the sum 10.16 and the result 0.16; the plain sum of 4.16 would lie on
    // the far side of the surface.
    if (closed[d])
      for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
          if (set[a] && set[b] && std::fabs(val[a] - val[b]) > 0.7 * std::fabs(hi - lo)) straddle = true;
    const double period = periods[d];
    if (straddle)
      for (int k = 0; k < 3; ++k)
        if (set[k] && val[k] < lo + period / 2) val[k] += period;
    double x = 0.0;
    // With a parameter missing, the weighted sum would take in the mark as if it were a number. In
    // a closed direction the mean of the known nodes is used instead, or the start of the range
    // when there is none, and incomplete tells the caller that the value is rough.
    if (closed[d] && n_set < 3) {
      if (incomplete) *incomplete = 1;
      double sum = 0.0;
      for (int k = 0; k < 3; ++k)
        if (set[k]) sum += straddle && val[k] > hi ? val[k] - period : val[k];
      x = n_set > 0 ? sum / n_set : lo;
    } else {
      for (int k = 0; k < 3; ++k) x += w[k] * val[k];
    }
    if (straddle && x > hi) x -= period;
    uv[d] = x;
  }
}

// Looks the surface up by its id, so it must be registered already. Kind 1 takes the grid lines of
// the CAD system; any other kind gets evenly spaced lines, 3 a direction for kind 7 and 80
// otherwise. The outputs from lengths on, apart from limits, may be null. Returns 1 without lines
// when the id is of another kind or the CAD call fails.
int iproj_surface_sample_lines(int id, double range[4], int counts[2], std::vector<double> values[2],
                               std::vector<double>* lengths, double limits[4], int* steps,
                               std::vector<int>* multiplicities, int* knot_flags) {
  reference_surface* s = as_reference_surface(pj_surface(id));
  if (!s) return 1;
  for (int d = 0; d < 2; ++d) {
    limits[2 * d] = surface_range_start(s, d);
    limits[2 * d + 1] = surface_range_end(s, d);
  }
  surface_param_range(s, range);
  std::vector<double> raw[2];
  if (s->kind == 1) {
    int n[2] = {0, 0};
    double* lines[2] = {nullptr, nullptr};
    // The CAD system allocates both arrays through cad_array_alloc and they are released with
    // std::free, on failure too, because one may have been filled before the call gave up.
    if (current_cad_interface().grid_lines(s->cell, n, &lines[0], &lines[1], cad_array_alloc) != 0) {
      std::free(lines[0]);
      std::free(lines[1]);
      return 1;
    }
    for (int d = 0; d < 2; ++d) {
      const int src = s->reversed ? 1 - d : d;
      if (lines[src] && n[src] > 0) raw[d].assign(lines[src], lines[src] + n[src]);
    }
    std::free(lines[0]);
    std::free(lines[1]);
  } else {
    const int n = s->kind == 7 ? 3 : 80;
    for (int d = 0; d < 2; ++d) {
      const double lo = range[2 * d], hi = range[2 * d + 1];
      // Dividing by n - 1 puts the last line on the upper end of the range: three lines over 0 to
      // 10 fall at 0, 5 and 10.
      for (int k = 0; k < n; ++k) raw[d].push_back(lo + k * (hi - lo) / (n - 1));
    }
    if (knot_flags) knot_flags[0] = knot_flags[1] = 0;
  }
  for (int d = 0; d < 2; ++d) {
    // A value not above the one before it (in the order given) is a repetition of that line.
    std::vector<double>& out = values[d];
    out.clear();
    std::vector<int> mult;
    for (size_t k = 0; k < raw[d].size(); ++k) {
      if (k > 0 && !(raw[d][k] > raw[d][k - 1])) {
        if (!mult.empty()) ++mult.back();
        continue;
      }
      out.push_back(raw[d][k]);
      mult.push_back(1);
    }
    counts[d] = static_cast<int>(out.size());
    if (steps) steps[d] = counts[d] > 0 ? counts[d] - 1 : 0;
    if (multiplicities) multiplicities[d] = mult;
  }
  if (lengths) {
    // Running chord lengths along each direction, measured on the surface with the other parameter
    // held at the middle of its range. The first entry is 0 and each later one adds the straight
    // distance from the line before.
    for (int d = 0; d < 2; ++d) {
      lengths[d].assign(static_cast<size_t>(counts[d]), 0.0);
      const double other = 0.5 * (range[2 * (1 - d)] + range[2 * (1 - d) + 1]);
      double prev[9];
      for (int k = 0; k < counts[d]; ++k) {
        const double uv[2] = {d == 0 ? values[d][static_cast<size_t>(k)] : other,
                              d == 0 ? other : values[d][static_cast<size_t>(k)]};
        double cur[9];
        iproj_surface_eval(s, uv, cur, 0);
        if (k > 0) {
          double l2 = 0.0;
          for (int c = 0; c < 3; ++c) l2 += (cur[c] - prev[c]) * (cur[c] - prev[c]);
          lengths[d][static_cast<size_t>(k)] = lengths[d][static_cast<size_t>(k - 1)] + std::sqrt(l2);
        }
        std::copy(cur, cur + 9, prev);
      }
    }
  }
  return 0;
}

// ---- geometry from the CAD system ------------------------------------------------------------

namespace {

int inside_test(const surface_record* s, const double uv[2], double tolerance);
// Given to the CAD system in place of inside_test on an inverted surface, so that what the loops
// enclose counts as cut away.
int outside_test(const surface_record* s, const double uv[2], double tolerance) {
  return inside_test(s, uv, tolerance) ? 0 : 1;
}

// The trim test a CAD system asks back about a (u, v) point (in the CAD order).
int inside_test(const surface_record* s, const double uv[2], double tolerance) {
  // A surface without loops, or a null pair, counts as inside: nothing is cut away. The pcurves
  // are kept in the model's order, so a pair in CAD order is swapped before it is compared with
  // them.
  const reference_surface* r = as_reference_surface(s);
  if (!r || !uv || r->n_loops == 0) return 1;
  double w[2] = {uv[0], uv[1]};
  if (r->reversed) std::swap(w[0], w[1]);
  return iproj_surface_inside_loops(r, w, static_cast<float>(tolerance));
}

// Bundles what the CAD system needs to ask back: the trim test, the projection onto our surface,
// and the surface itself. The test is chosen when the context is made, so inverted has to be
// settled before that. The functions that fetch data or check the inversion put the plain
// inside_test back in.
projection_context inside_context(const reference_surface* s) {
  projection_context c;
  c.inside_test = (s->inverted || s->inversion_forced) ? outside_test : inside_test;
  c.projection_callback = iproj_projection_callback;
  c.surface = s;
  c.cell = s->cell;
  return c;
}

// Replaces the nodes by placed copies and clears what was derived from the old ones. The transform
// runs in double and only the result is rounded to float. Node parameters are dropped when the
// count changes, because they are read by node number.
void install_nodes(reference_surface* s, int n, const float* nodes) {
  float* pts = static_cast<float*>(proj_malloc(sizeof(float) * 3 * static_cast<uint64_t>(std::max(n, 1))));
  for (int i = 0; i < n; ++i) {
    const double p[3] = {nodes[3 * i], nodes[3 * i + 1], nodes[3 * i + 2]};
    double q[3];
    surface_transform_point(s, 0, p, q);
    for (int k = 0; k < 3; ++k) pts[3 * i + k] = static_cast<float>(q[k]);
  }
  if (s->npnts != n) s->node_params.clear();
  proj_free(s->pnts);
  s->pnts = pts;
  s->npnts = n;
  drop_feature_curve(s);
  // These cached flatness answers belong to the old nodes; -1 makes iproj_surface_is_flat work
  // them out again.
  s->planar = -1;
  s->flat[0] = s->flat[1] = -1;
}

}  // namespace

// The answer is checked in full before the surface is touched, so a failed call returns 1 and
// leaves the old nodes, triangles and grid in place. After that the order is nodes, triangles,
// box, parameters, and last the surface search tree, which was built on the old box.
int iproj_surface_fetch_triangulation(reference_surface* s) {
  projection_context ctx = inside_context(s);
  ctx.inside_test = inside_test;
  int nn = 0, nt = 0;
  float* nodes = nullptr;
  int* tris = nullptr;
  double* params = nullptr;
  const int r = current_cad_interface().tessellate(s->cell, &nn, &nodes, &nt, &tris, &params, cad_array_alloc, &ctx);
  if (r != 0 || nn < 0 || nt < 0 || (nn > 0 && !nodes) || (nt > 0 && !tris)) {
    std::free(nodes);
    std::free(tris);
    std::free(params);
    return 1;
  }
  // Later code uses these numbers as indices into pnts without testing the upper end, so a single
  // bad one refuses the whole triangulation.
  for (int i = 0; i < 3 * nt; ++i)
    if (tris[i] < 0 || tris[i] >= nn) {
      myprintf("iproj_surface %s: triangle node %d out of range\n", s->name ? s->name : "", tris[i]);
      std::free(nodes);
      std::free(tris);
      std::free(params);
      return 1;
    }
  // Grid mode requires a surface without nodes, so a grid has to go once nodes arrive. An answer
  // without nodes keeps the grid.
  if (nn > 0) iproj_surface_drop_grid(s);
  install_nodes(s, nn, nodes);
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * 3 * static_cast<uint64_t>(std::max(nt, 1))));
  if (nt > 0) std::memcpy(t, tris, sizeof(int) * 3 * static_cast<size_t>(nt));
  unstruct_surface_set_triangles(s, nt, t);
  set_box_from_nodes(s);
  s->node_params.clear();
  if (params) {
    s->node_params.assign(params, params + 2 * static_cast<size_t>(nn));
    if (s->reversed) swap_pairs(s->node_params);
  }
  std::free(nodes);
  std::free(tris);
  std::free(params);
  pj_invalidate_surface_tree();
  return 0;
}

// Control points exist for kind 1 only; other kinds return 0 with nothing fetched. The points are
// stored placed in the model, which is why transform has to move them as well.
int iproj_surface_fetch_control_points(reference_surface* s) {
  if (s->kind != 1) return 0;
  int n = 0;
  double* pts = nullptr;
  if (current_cad_interface().control_points(s->cell, &n, &pts, cad_array_alloc) != 0 || n < 0 || (n > 0 && !pts)) {
    std::free(pts);
    return 1;
  }
  s->control_points.assign(static_cast<size_t>(3 * n), 0.0);
  for (int i = 0; i < n; ++i) surface_transform_point(s, 0, pts + 3 * i, s->control_points.data() + 3 * i);
  std::free(pts);
  return 0;
}

// Fetched on first need and then served from the vector; the pointer is good until the vector
// changes. A failed fetch returns null and is tried again on the next call. The count is not
// compared with npnts here, so callers must check the size before they index by node.
const double* iproj_surface_node_params(reference_surface* s) {
  if (!s->node_params.empty()) return s->node_params.data();
  projection_context ctx = inside_context(s);
  ctx.inside_test = inside_test;
  int n = 0;
  double* params = nullptr;
  if (current_cad_interface().node_params(s->cell, &n, &params, cad_array_alloc, &ctx) != 0 || n <= 0 || !params) {
    std::free(params);
    return nullptr;
  }
  s->node_params.assign(params, params + 2 * static_cast<size_t>(n));
  if (s->reversed) swap_pairs(s->node_params);
  std::free(params);
  return s->node_params.data();
}

// A negative value means not known. With keep set the stored value is returned without asking;
// otherwise the CAD system is asked under the projection lock. If it cannot say, -1 stays and the
// next call asks again.
double iproj_surface_deviation(reference_surface* s, int keep) {
  if (!keep && s->deviation < 0) {
    parallel_lock_guard lock(proj_lock_enabled() != 0);
    projection_context ctx = inside_context(s);
    double d = -1.0;
    s->deviation = current_cad_interface().deviation(s->cell, &d, &ctx) ? d : -1.0;
  }
  return s->deviation;
}

// Only a direction that is closed and not shifted leaves open which side of the loops is meant, so
// any other surface is settled as not inverted without a CAD call. The same holds when the
// inversion is forced or the loops are checked here.
int iproj_surface_check_inversion(reference_surface* s) {
  const bool open_or_shifted = !((iproj_surface_closed_u(s) && !s->shift_u) || (iproj_surface_closed_v(s) && !s->shift_v));
  if (s->inversion_forced || s->check_loops || open_or_shifted) {
    s->inverted = 0;
    s->inversion_known = 1;
    return 1;
  }
  projection_context ctx = inside_context(s);
  ctx.inside_test = inside_test;
  const int r = current_cad_interface().check_inversion(s->cell, 1e-6, -1, -1, &ctx);
  // The CAD answer carries the sense in its size: 1000 and above is the normal sense, 0 to 999 is
  // inverted. A negative answer is a failure, which leaves inversion_known unset so that refine_uv
  // asks again.
  if (r < 0) return 1;
  s->inverted = r < 1000 ? 1 : 0;
  s->inversion_known = 1;
  return r >= 1000 ? 1 : 0;
}

// A box of six zeros is read as not computed yet. Otherwise the stored box is returned unless
// recompute is set, and a new box also invalidates the search tree over the surfaces.
void iproj_surface_bounding_box(reference_surface* s, float min[3], float max[3], int recompute) {
  bool zero = true;
  for (int k = 0; k < 3; ++k) zero = zero && s->root.box_min[k] == 0.0f && s->root.box_max[k] == 0.0f;
  if (recompute || zero) {
    if (s->is_one || s->npnts == 0) {
      double lo[3], hi[3];
      current_cad_interface().box(s->cell, lo, hi);
      float mn[3], mx[3];
      if (s->is_one) {
        for (int k = 0; k < 3; ++k) mn[k] = static_cast<float>(lo[k]), mx[k] = static_cast<float>(hi[k]);
      } else {
        myprintf("problem calculating bounding box\n");
        double a[3], b[3];
        surface_transform_point(s, 0, lo, a);
        surface_transform_point(s, 0, hi, b);
        for (int k = 0; k < 3; ++k) {
          mn[k] = static_cast<float>(std::min(a[k], b[k]));
          mx[k] = static_cast<float>(std::max(a[k], b[k]));
        }
      }
      unstruct_surface_set_box(s, mn, mx);
    } else {
      set_box_from_nodes(s);
      float mn[3], mx[3];
      // The box from the nodes is widened by 1e-4 on each side, so that a face lying in a
      // coordinate plane still has a box with some thickness.
      for (int k = 0; k < 3; ++k) mn[k] = s->root.box_min[k] - 1e-4f, mx[k] = s->root.box_max[k] + 1e-4f;
      unstruct_surface_set_box(s, mn, mx);
    }
    pj_invalidate_surface_tree();
  }
  for (int k = 0; k < 3; ++k) {
    min[k] = s->root.box_min[k];
    max[k] = s->root.box_max[k];
  }
}

int iproj_surface_is_flat(reference_surface* s, int coarse) {
  // One answer per angle limit: a coarse question must not answer a fine one.
  int& cache = s->flat[coarse ? 1 : 0];
  if (cache >= 0) return cache;
  if (s->orig_type == 0) return cache = 1;
  // The limit is 3 degrees for a coarse question and 0.1 degrees for a fine one. Normals are
  // compared by cosine, so a triangle fails when its dot product with the first normal falls below
  // about 0.99863 or 0.9999985.
  const double limit = (coarse ? 3.0 : 0.1) * 3.14159265358979323846 / 180.0;
  const int nt = s->root.n_triangles;
  if (s->npnts == 0 || nt == 0) return cache = 0;
  const double c = std::cos(limit);
  float first[3] = {0, 0, 0};
  bool have = false;
  for (int i = 0; i < nt; ++i) {
    const int* t = s->root.tris + 3 * i;
    if (t[0] < 0) continue;
    const float* a = s->pnts + 3 * t[0];
    const float* b = s->pnts + 3 * t[1];
    const float* d = s->pnts + 3 * t[2];
    const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double e2[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area has no normal to compare and is passed over; written this way round,
    // the test also rejects a length that is not a number.
    if (!(l > 0)) continue;
    const float u[3] = {static_cast<float>(n[0] / l), static_cast<float>(n[1] / l), static_cast<float>(n[2] / l)};
    if (!have) {
      std::copy(u, u + 3, first);
      have = true;
      continue;
    }
    // The sign counts: a triangle wound the other way gives about -1 and makes the surface not
    // flat. One failing triangle decides, so the loop ends there.
    if (double(u[0]) * first[0] + double(u[1]) * first[1] + double(u[2]) * first[2] < c) return cache = 0;
  }
  return cache = 1;
}

// Searches for another surface on the same CAD cell. The first one found decides: if its key
// differs the answer is null, and no further surface is tried.
reference_surface* iproj_surface_find_twin(reference_surface* s, int key) {
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    reference_surface* o = as_reference_surface(pj_surface(i));
    if (!o || o == s || !reference_surface_has_parameters(o) || o->dscell_id != s->dscell_id) continue;
    return o->key == key ? o : nullptr;
  }
  return nullptr;
}

// Meshes one surface again, or all of them when target is negative. The key packs mode and level
// into the number that tells whether a surface already has the mesh asked for: mode 1 with level 2
// gives 2 * 3 = 6, with level -2 it gives 2 * 2 = 4. Surfaces without parameters are left alone.
void iproj_surface_retessellate(int target, double tolerance, int mode, int level) {
  tolerance = std::max(tolerance, 5e-6);
  const int key = level >= 0 ? (mode + 1) * (level + 1) : (mode + 1) * -level;
  const int first = target < 0 ? 0 : target, last = target < 0 ? pj_n_surfaces() - 1 : target;
  for (int i = first; i <= last; ++i) {
    reference_surface* s = as_reference_surface(pj_surface(i));
    if (!s || !reference_surface_has_parameters(s)) continue;
    (void)iproj_surface_deviation(s, 0);
    // The cell is already meshed as asked, either for this surface or, when its loops are checked
    // here, for a twin on the same cell. Only the result has to be fetched, and the costly CAD
    // call is saved.
    if (s->key == key || (s->check_loops && iproj_surface_find_twin(s, key))) {
      (void)iproj_surface_fetch_triangulation(s);
      s->inverted = 0;
      s->inversion_known = 1;
      continue;
    }
    projection_context ctx = inside_context(s);
    ctx.inside_test = inside_test;
    const int r = current_cad_interface().retessellate(s->cell, tolerance, s->check_loops ? 1 : mode, level, &ctx);
    // An offset of 1000 is taken off before the answer is tested, so 1 and 1001 both fetch the new
    // mesh, while 0 and 1000 leave the nodes as they are. A negative answer is a failure and
    // fetches nothing.
    if (r >= 0 && (r >= 1000 ? r - 1000 : r) != 0) {
      (void)iproj_surface_fetch_triangulation(s);
      s->inversion_known = 1;
    }
    if (s->check_loops) {
      s->inverted = 0;
      s->inversion_known = 1;
    }
    s->key = key;
    // iproj_surface_deviation asks the CAD system only when the stored value is negative, so it
    // has to be reset here or the value of the old mesh would be kept.
    s->deviation = -1.0;
    (void)iproj_surface_deviation(s, 0);
  }
}

// ---- the model file --------------------------------------------------------------------------

namespace {

// One line of the model file split into words. The words point into text, so they hold only until
// the next read, and a copy of the struct would still point into the original.
struct line_words {
  char text[4096];
  char* words[128];
  int n = 0;
  bool read(DataSupply* supply) {
    if (!supply->read_line(text, sizeof text)) return false;
    n = break_line(text, words, 128);
    if (n < 0) n = 0;
    return true;
  }
};

// Negative ids are names the model did not know; they are dropped here, so the array holds only
// real indices. The array is left alone when nothing remains to be added.
void append_ids(int** array, int* count, const std::vector<int>& ids) {
  std::vector<int> add;
  for (int id : ids)
    if (id >= 0) add.push_back(id);
  if (add.empty()) return;
  *array = static_cast<int*>(proj_realloc(*array, sizeof(int) * static_cast<uint64_t>(*count + static_cast<int>(add.size()))));
  for (int id : add) (*array)[(*count)++] = id;
}

}  // namespace

// Reads the header words, then n_points point names, n_curves curve names and n_loops loops, in
// that order. Without define the same lines are consumed so that the file stays in step, but
// nothing is created and -1 is returned. With define, input that ends early after the surface is
// registered still returns its number, with no loops set.
int read_iproj_surface(int argc, char** argv, DataSupply* supply, const char* name, int define, int slot,
                       int ultra_thin, printer_fn printer) {
  if (!printer) printer = myprintf;
  const char* nm = name ? name : "";
  int n_loops = 0, n_points = 0, n_curves = 0, reversed = 0, check_loops = 0, is_one = 1, shift_u = 0, shift_v = 0;
  int mesh_type = -1, mesh_method = -1;
  unsigned id = 0;
  bool have_loops = false, have_id = false;
  double trans[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Reads the word after the current one as a number and moves i onto it, so the main loop does
  // not meet the value again as a keyword. The message is printed when the value is missing or no
  // number.
  auto int_value = [&](int& i, int* out, const char* message) {
    if (i + 1 >= argc || std::sscanf(argv[i + 1], "%d", out) != 1) {
      printer("%s", message);
      return false;
    }
    ++i;
    return true;
  };
  constexpr const char* k_curves = "error scanning number of curves\n";
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    if (!std::strcmp(w, "n_loops")) {
      if (!int_value(i, &n_loops, "error scanning number of loops\n")) return -1;
      have_loops = true;
    } else if (!std::strcmp(w, "id")) {
      if (i + 1 >= argc || std::sscanf(argv[i + 1], "%u", &id) != 1) {
        printer("error scanning ident number of surface\n");
        return -1;
      }
      have_id = true;
      ++i;
    } else if (!std::strcmp(w, "n_points")) {
      if (!int_value(i, &n_points, "error scanning number of points\n")) return -1;
    } else if (!std::strcmp(w, "n_curves")) {
      if (!int_value(i, &n_curves, k_curves)) return -1;
    } else if (!std::strcmp(w, "reversed")) {
      if (!int_value(i, &reversed, k_curves)) return -1;
    } else if (!std::strcmp(w, "check_loops")) {
      if (!int_value(i, &check_loops, k_curves)) return -1;
    } else if (!std::strcmp(w, "is_one")) {
      if (!int_value(i, &is_one, k_curves)) return -1;
    } else if (!std::strcmp(w, "shift_u")) {
      if (!int_value(i, &shift_u, k_curves)) return -1;
    } else if (!std::strcmp(w, "shift_v")) {
      if (!int_value(i, &shift_v, k_curves)) return -1;
    } else if (!std::strcmp(w, "mesh_type") && i + 1 < argc) {
      mesh_type = mesh_type_number(argv[++i]);
    } else if (!std::strcmp(w, "mesh_method") && i + 1 < argc) {
      mesh_method = mesh_method_number(argv[++i]);
    } else if (!std::strcmp(w, "trans")) {
      // Twelve numbers, the nine of the matrix row by row and then the translation. Values that
      // are not finite are refused, since they would spread into every node and box of the
      // surface.
      for (int k = 0; k < 12; ++k)
        if (i + 1 + k >= argc || std::sscanf(argv[i + 1 + k], "%lf", &trans[k]) != 1 || !std::isfinite(trans[k])) {
          printer("%s", k_curves);
          return -1;
        }
      i += 12;
    } else {
      // An unknown word is reported and passed over, not treated as an error; a value behind it is
      // met next and reported in the same way.
      printer("skipping iproj_surface argument %s\n", w);
    }
  }
  // A header without n_loops has the loop count on a line of its own. have_loops then stays false,
  // which also turns off the repair, orientation and period shift of the loops further down.
  if (!have_loops) {
    line_words l;
    if (!l.read(supply) || l.n < 1 || std::sscanf(l.words[0], "%d", &n_loops) != 1) return -1;
  }
  if (n_loops < 0) {
    printer("illegal number of loops in surface: %s\n", nm);
    return -1;
  }
  if (n_points < 0 || n_curves < 0) {
    printer("illegal number of %s in surface: %s\n", n_points < 0 ? "points" : "curves", nm);
    return -1;
  }
  reference_surface* s = nullptr;
  int sid = -1;
  if (define) {
    if (!have_id) {
      printer("id not set in iproj_surface: %s\n", nm);
      return -1;
    }
    const cad_interface& cad = current_cad_interface();
    // Both CAD handles are looked up before the surface is made, so a missing one can return
    // without anything to clean up.
    void* cell = cad.find_cell(id);
    if (!cell) {
      myprintf("cannot find DSCell to iproj_surface: %s\n", nm);
      return -1;
    }
    void* cad_surface = cad.find_surface(id);
    if (!cad_surface) {
      myprintf("cannot find IABrSurface to iproj_surface: %s\n", nm);
      return -1;
    }
    s = proj_make<reference_surface>();
    s->cell = cell;
    s->cad_surface = cad_surface;
    s->dscell_id = id;
    s->kind = cad.kind(cell);
    s->orig_type = static_cast<int8_t>(orig_type_of_kind(s->kind));
    s->reversed = reversed;
    s->check_loops = check_loops;
    s->shift_u = static_cast<int8_t>(shift_u & 0xff);
    s->shift_v = static_cast<int8_t>(shift_v & 0xff);
    s->is_one = is_one;
    if (!is_one) {
      std::copy(trans, trans + 9, s->matrix);
      std::copy(trans + 9, trans + 12, s->translation);
      // The inverse placement is derived here from the forward one: the inverse matrix times the
      // translation, negated. The triangulation and control points fetched next are placed with
      // the forward one, so both have to be set before.
      if (invert3(s->matrix, s->inverse)) {
        apply(s->inverse, nullptr, s->translation, s->inverse_translation);
        for (double& t : s->inverse_translation) t = -t;
      }
    }
    (void)iproj_surface_fetch_triangulation(s);
    if (s->kind == 1) (void)iproj_surface_fetch_control_points(s);
    // Until the model takes the surface it is owned here and destroyed on failure; afterwards it
    // is reached by its number. The sampling below must come later than this, because
    // iproj_surface_sample_lines finds the surface by its id.
    sid = pj_add_surface(s, name ? name : "iproj_surface", slot, 0);
    if (sid < 0) {
      proj_destroy(s);
      return -1;
    }
    s->loops_built = have_loops ? 1 : 0;
    // Without a triangulation the surface is searched on its sample grid.
    if (s->npnts == 0 && reference_surface_has_parameters(s)) (void)iproj_surface_scan(s);
  }
  std::vector<int> point_ids, curve_ids;
  auto name_lines = [&](int count, std::vector<int>* out, bool points) {
    for (int k = 0; k < count; ++k) {
      line_words l;
      if (!l.read(supply)) return false;
      // A line that is empty, holds several words or names nothing known still counts as one line
      // read and gives -1, which append_ids drops later.
      out->push_back(l.n == 1 ? (points ? pj_pre_point_index(l.words[0]) : pj_curve_index(l.words[0])) : -1);
    }
    return true;
  };
  if (!name_lines(n_points, &point_ids, true) || !name_lines(n_curves, &curve_ids, false)) return define ? sid : -1;
  loop_list loops;
  for (int k = 0; k < n_loops; ++k) {
    line_words l;
    if (!l.read(supply)) return define ? sid : -1;
    // Loops come in two forms: a line starting with the word loop opens one made of curves, and a
    // line holding a single number gives the count of points of a point loop. Any other line ends
    // the reading.
    if (l.n > 0 && !std::strcmp(l.words[0], "loop")) {
      std::unique_ptr<loop> lp = read_trim_loop(l.n, l.words, supply, define, s, printer);
      if (define && !lp) {
        printer("error defining loop %d\n", k);
        return sid;
      }
      if (lp) {
        lp->surface = nullptr;
        loops.push_back(std::move(lp));
      }
    } else if (l.n == 1) {
      int count = 0;
      if (std::sscanf(l.words[0], "%d", &count) != 1) return define ? sid : -1;
      std::unique_ptr<loop> lp = read_point_loop(count, supply, define);
      if (define && !lp) return sid;
      if (lp) loops.push_back(std::move(lp));
    } else {
      printer("error scanning number of points for loop %d\n", k);
      return define ? sid : -1;
    }
  }
  if (!define) return -1;
  // A loop that only runs out along curves and back is a slit: its curves are embedded instead.
  remove_there_and_back_loops(loops, &curve_ids);
  // The order matters: the repair may delete whole loops, so it runs first on the loops as read,
  // and pcurves are computed only for those that remain.
  if (reference_surface_has_parameters(s)) {
    if (ultra_thin & 1) s->flags |= 4u;
    if (have_loops) iproj_surface_repair_loops(s, loops);
    loops_compute_missing_pcurves(s, loops);
  }
  for (std::unique_ptr<loop>& lp : loops)
    if (lp)
      for (std::unique_ptr<coedge>& c : lp->coedges)
        if (c) coedge_resolve_curve(*c);
  // From here on the loops belong to the surface. The repair above worked on the loose list, while
  // the orientation and the period shift below read and change s->loops, so they cannot be moved
  // in front of this line.
  surface_set_loops(s, std::move(loops));
  if (s->n_loops > 0 && reference_surface_has_parameters(s)) {
    // The trim test reads the range and closedness from worker threads: ask for them now.
    double range[4];
    surface_param_range(s, range);
    (void)iproj_surface_closed_u(s);
    (void)iproj_surface_closed_v(s);
  }
  if (have_loops && reference_surface_has_parameters(s)) {
    iproj_surface_orient_loops(s);
    iproj_surface_normalize_loops(s);
  }
  // The grid made right after registration had no loops to cut it. It is built again now that they
  // are set, oriented and in range, which cuts the tree to the trimmed part; if that fails the
  // surface goes without a grid.
  if (iproj_surface_grid_mode(s) && s->n_loops > 0 && iproj_surface_build_grid(s) != 0) iproj_surface_drop_grid(s);
  append_ids(&s->points, &s->n_points, point_ids);
  append_ids(&s->curves, &s->n_curves, curve_ids);
  s->mesh_type = mesh_type;
  s->mesh_method = mesh_method;
  return sid;
}

// Writes what read_iproj_surface reads. From version 51 on, the header has the reversal, the loop
// check and the counts of points and curves; below it those counts are left out together with the
// name lines, so the reader does not look for them. The mesh words are written for versions 101 to
// 119 only.
int write_iproj_surface(const reference_surface* s, FILE* f, int version) {
  if (version >= 51) {
    std::fprintf(f, "iproj_surface id %u n_loops %d reversed %d check_loops %d", s->dscell_id, s->n_loops, s->reversed,
                 s->check_loops);
    if (s->n_points > 0) std::fprintf(f, " n_points %d", s->n_points);
    if (s->n_curves > 0) std::fprintf(f, " n_curves %d", s->n_curves);
    if (version >= 101 && version <= 119) {
      if (const char* t = mesh_type_name(s->mesh_type); t && *t) std::fprintf(f, " mesh_type %s", t);
      if (const char* t = mesh_method_name(s->mesh_method); t && *t) std::fprintf(f, " mesh_method %s", t);
    }
  } else {
    std::fprintf(f, "iproj_surface id %u n_loops %d", s->dscell_id, s->n_loops);
  }
  // The placement keeps its 14 digits, so that a written model reads back in place.
  std::fprintf(f, " is_one %d trans", s->is_one);
  for (double m : s->matrix) std::fprintf(f, " %.14g", m);
  for (double t : s->translation) std::fprintf(f, " %.14g", t);
  std::fprintf(f, " shift_u %d shift_v %d\n", s->shift_u, s->shift_v);
  if (version >= 51) {
    for (int i = 0; i < s->n_points; ++i) {
      const pre_point* p = pj_pre_point(s->points[i]);
      // A point or curve without a name still gets its empty line: the reader consumes exactly as
      // many lines as the header counts, and a missing one would make it take the next section for
      // a name.
      std::fprintf(f, "%s\n", p && p->name ? p->name : "");
    }
    for (int i = 0; i < s->n_curves; ++i) {
      const char* c = pj_curve_name(s->curves[i]);
      std::fprintf(f, "%s\n", c ? c : "");
    }
  }
  for (int i = 0; i < s->n_loops; ++i)
    if (!s->loops[i] || write_trim_loop(*s->loops[i], f, version) != 0) {
      myprintf("error writing loop %d of iproj_surface %s\n", i, s->name ? s->name : "");
      return 1;
    }
  return 0;
}

// Makes a separate surface on the same CAD handles. Nodes and triangles are copied into arrays of
// its own, and the cached limits and closedness answers go along so that they need not be asked
// again. The copy is not registered here; that is left to the caller.
reference_surface* iproj_surface_duplicate(const reference_surface* s, const char* name, int copy_loops) {
  reference_surface* c = proj_make<reference_surface>();
  c->set_family(s->family);
  c->width = s->width;
  c->set_max_size(s->tetra_size);
  c->size_ratio = s->size_ratio;
  c->min = s->min;
  c->current_size = s->current_size;
  c->dev = s->dev;
  c->height = s->height;
  c->height1 = s->height1;
  c->height2 = s->height2;
  c->height_ratio = s->height_ratio;
  c->height_ratio1 = s->height_ratio1;
  c->height_ratio2 = s->height_ratio2;
  c->nlayers = s->nlayers;
  c->nlayers1 = s->nlayers1;
  c->nlayers2 = s->nlayers2;
  c->body_ids_layers1 = s->body_ids_layers1;
  c->body_ids_layers2 = s->body_ids_layers2;
  set_surface_name(c, name);
  c->level = s->level;
  c->number = s->number;
  c->cell = s->cell;
  c->cad_surface = s->cad_surface;
  c->dscell_id = s->dscell_id;
  c->kind = s->kind;
  c->orig_type = s->orig_type;
  std::copy(s->closed_cache, s->closed_cache + 2, c->closed_cache);
  std::copy(s->degenerate_cache, s->degenerate_cache + 4, c->degenerate_cache);
  c->npnts = s->npnts;
  c->pnts = static_cast<float*>(proj_malloc(sizeof(float) * 3 * static_cast<uint64_t>(std::max(s->npnts, 1))));
  if (s->npnts > 0) std::memcpy(c->pnts, s->pnts, sizeof(float) * 3 * static_cast<size_t>(s->npnts));
  const int nt = s->root.n_triangles;
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * 3 * static_cast<uint64_t>(std::max(nt, 1))));
  if (nt > 0) std::memcpy(t, s->root.tris, sizeof(int) * 3 * static_cast<size_t>(nt));
  unstruct_surface_set_triangles(c, nt, t);
  float mn[3], mx[3];
  for (int k = 0; k < 3; ++k) mn[k] = s->root.box_min[k], mx[k] = s->root.box_max[k];
  unstruct_surface_set_box(c, mn, mx);
  c->control_points = s->control_points;
  c->limits_valid = s->limits_valid;
  c->range_valid = s->range_valid;
  c->loop_box_valid = s->loop_box_valid;
  std::copy(s->cad_limits, s->cad_limits + 4, c->cad_limits);
  std::copy(s->cached_range, s->cached_range + 4, c->cached_range);
  std::copy(s->loop_box, s->loop_box + 4, c->loop_box);
  c->reversed = s->reversed;
  // Only the lowest flag bit is taken over; the other bits stay as the constructor of the copy set
  // them.
  c->flags = (c->flags & ~1u) | (s->flags & 1u);
  c->shift_u = s->shift_u;
  c->shift_v = s->shift_v;
  c->is_one = s->is_one;
  std::copy(s->matrix, s->matrix + 9, c->matrix);
  std::copy(s->inverse, s->inverse + 9, c->inverse);
  std::copy(s->translation, s->translation + 3, c->translation);
  std::copy(s->inverse_translation, s->inverse_translation + 3, c->inverse_translation);
  c->check_loops = s->check_loops;
  // The loops have to be in place before the grid below is built, because the build clips the
  // copy's own loops to the tree.
  if (copy_loops) surface_set_loops(c, surface_copy_loops(s, c));
  if (iproj_surface_grid_mode(s)) {
    c->grid_nu = s->grid_nu;
    c->grid_nv = s->grid_nv;
    c->grid_u = s->grid_u;
    c->grid_v = s->grid_v;
    c->grid_points = s->grid_points;
    c->grid_sizes = s->grid_sizes;
    // The grid arrays are copied but the tree is built anew: its nodes carry a pointer to their
    // owner and chains cut from that owner's loops, so the nodes of s cannot serve the copy.
    if (iproj_surface_build_grid(c) != 0) iproj_surface_drop_grid(c);
  }
  c->is_copy = 1;
  return c;
}

// ---- the kind's table --------------------------------------------------------------------------

namespace {

// Unchecked cast for the functions of the table below, which are meant to be called with surfaces
// of this kind only; elsewhere as_reference_surface does the check.
reference_surface* as_ref(surface_record* s) { return static_cast<reference_surface*>(s); }
const reference_surface* as_ref(const surface_record* s) { return static_cast<const reference_surface*>(s); }

void destroy(surface_record* s) { proj_destroy(as_ref(s)); }

int write_section(const surface_record* s, FILE* f, int version) { return write_iproj_surface(as_ref(s), f, version); }

surface_record* duplicate(const surface_record* s, const char* new_name) {
  return iproj_surface_duplicate(as_ref(s), new_name, 1);
}

// The placement takes the move along, so the CAD answers keep landing on the moved copy.
void transform(surface_record* s, const float m[9], const float t[3]) {
  // The move is put after the placement already there: the new matrix is M times the old one, and
  // the new translation is M times the old one plus T. An old translation of 5 under a move with
  // scale 2 and shift 10 becomes 20. An identity placement starts from the unit matrix, because
  // its stored arrays are not valid.
  reference_surface* r = as_ref(s);
  double M[9], T[3];
  for (int k = 0; k < 9; ++k) M[k] = m[k];
  for (int k = 0; k < 3; ++k) T[k] = t[k];
  double base[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, base_t[3] = {0, 0, 0};
  if (!r->is_one) {
    std::copy(r->matrix, r->matrix + 9, base);
    std::copy(r->translation, r->translation + 3, base_t);
  }
  double nm[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, nt[3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) nm[3 * i + j] += M[3 * i + k] * base[3 * k + j];
  apply(M, T, base_t, nt);
  double inv[9];
  // The inverse is worked out before anything is stored, so a move that makes the placement
  // singular returns with the surface unchanged.
  if (!invert3(nm, inv)) return;
  std::copy(nm, nm + 9, r->matrix);
  std::copy(inv, inv + 9, r->inverse);
  std::copy(nt, nt + 3, r->translation);
  apply(inv, nullptr, nt, r->inverse_translation);
  for (double& x : r->inverse_translation) x = -x;
  r->is_one = 0;
  // The triangulated kind moves the data it knows. The control points and the sample grid belong
  // to this kind alone and follow below; leaving them out would part them from the nodes.
  unstruct_surface_kind().transform(s, m, t);
  for (size_t i = 0; i + 2 < r->control_points.size(); i += 3) {
    double p[3];
    apply(M, T, r->control_points.data() + i, p);
    std::copy(p, p + 3, r->control_points.data() + i);
  }
  // A matrix with unequal scales changes the angles between triangles, so the old flatness answers
  // no longer hold.
  r->flat[0] = r->flat[1] = -1;
  if (iproj_surface_grid_mode(r)) {
    for (size_t i = 0; i + 2 < r->grid_points.size(); i += 3) {
      const double p[3] = {r->grid_points[i], r->grid_points[i + 1], r->grid_points[i + 2]};
      double q[3];
      apply(M, T, p, q);
      for (int k = 0; k < 3; ++k) r->grid_points[i + static_cast<size_t>(k)] = static_cast<float>(q[k]);
    }
    // The boxes of the tree and the trim polylines in space are built from the moved points and
    // the new placement, so the tree is made again, not moved.
    if (iproj_surface_build_grid(r) != 0) iproj_surface_drop_grid(r);
  }
}

int is_planar(surface_record* s, int coarse) { return iproj_surface_is_flat(as_ref(s), coarse); }

// In grid mode the tree is the one over the sample grid.
sub_surface* search_root(surface_record* s) {
  reference_surface* r = as_ref(s);
  return iproj_surface_grid_mode(r) ? r->grid_root : &r->root;
}

// A new size reaches the nodes of the grid-mode tree too.
void drop_trees(surface_record* s) {
  unstruct_surface_kind().drop_trees(s);
  iproj_grid_reset_minsize(as_ref(s));
}

// In grid mode the sizes are kept per grid point; each size update starts them afresh, so that a
// coarser natural size than the last one takes effect.
void define_sizearray(surface_record* s) {
  reference_surface* r = as_ref(s);
  if (!iproj_surface_grid_mode(r)) {
    unstruct_surface_kind().define_sizearray(s);
    return;
  }
  // The swap gives the memory back and leaves the sizes empty, so the next step starts from the
  // size of the surface. With dev above zero the sizes are then lowered by curvature, not below
  // r->min; otherwise only the minimum sizes of the tree are set again.
  std::vector<float>().swap(r->grid_sizes);
  if (r->dev > 0) iproj_surface_grid_natural_size(r, r->min);
  else iproj_grid_reset_minsize(r);
}

void set_natural_size(surface_record* s, float size) {
  reference_surface* r = as_ref(s);
  if (iproj_surface_grid_mode(r)) iproj_surface_grid_natural_size(r, size);
  else unstruct_surface_kind().set_natural_size(s, size);
}

// Nodes of the grid tree are another type than those of the triangulated kind, and each must be
// destroyed as the type it was made as.
void delete_node(sub_surface* node) {
  if (iproj_grid_node(node)) {
    iproj_grid_delete_node(node);
    return;
  }
  unstruct_surface_kind().delete_node(node);
}

int traverse_triangles(surface_record* s, int arg, triangle_fn_f fcb, triangle_fn_d dcb, void* data, int* stop) {
  reference_surface* r = as_ref(s);
  if (!iproj_surface_grid_mode(r)) return unstruct_surface_kind().traverse_triangles(s, arg, fcb, dcb, data, stop);
  if (stop) *stop = 0;
  // In grid mode a stop by the callback is reported through stop alone and the return value stays
  // 0, unlike node_triangles, which returns it as well.
  const int stopped = iproj_grid_traverse_triangles(r, arg, fcb, dcb, data);
  if (stopped && stop) *stop = 1;
  return 0;
}

// The triangles of one search node: a grid node's pieces or cells, else its own triangles.
int node_triangles(const sub_surface* node, int step, triangle_fn_f callback, void* data, int* stop) {
  if (!iproj_grid_node(node)) return unstruct_surface_kind().node_triangles(node, step, callback, data, stop);
  if (stop) *stop = 0;
  const int r = iproj_grid_node_triangles(node, step, callback, data);
  if (r && stop) *stop = 1;
  return r;
}

bool leaf_triangles(const sub_surface* node, const float** points, const int** tris, int* count) {
  // A grid node holds no plain point and triangle arrays to hand out, so the answer is false; its
  // triangles come through node_triangles.
  if (iproj_grid_node(node)) return false;
  return unstruct_surface_kind().leaf_triangles(node, points, tris, count);
}

// The faceted foot with the (u, v) of its triangle point in the record (the start of the CAD
// refinement) when the node parameters are known.
// The (u, v) at edge parameters st of the triangle of node numbers tri; false when a node has none.
struct foot_params {
  reference_surface* r;
  const double* np;
  int closed_dirs[2];
  double range[4];
  double periods[2];
  // Gathers once per projection what triangle_point_params needs for every triangle tried. The
  // node parameters may be fetched from the CAD system here, and np is null when there are none,
  // so usable() has to be asked before at().
  explicit foot_params(reference_surface* s) : r(s), np(iproj_surface_node_params(s)) {
    closed_dirs[0] = iproj_surface_closed_u(s);
    closed_dirs[1] = iproj_surface_closed_v(s);
    surface_param_range(s, range);
    periods[0] = range[1] - range[0];
    periods[1] = range[3] - range[2];
  }
  // Two values a node are needed. With this settled, at() only has to check that the three node
  // numbers lie within npnts.
  bool usable() const { return np && static_cast<int>(r->node_params.size()) >= 2 * r->npnts; }
  bool at(const int tri[3], const double st[2], double uv[2]) const {
    for (int k = 0; k < 3; ++k)
      if (tri[k] < 0 || tri[k] >= r->npnts) return false;
    int incomplete = 0;
    triangle_point_params(closed_dirs, range, periods, np, tri, st, uv, &incomplete);
    return true;
  }
};

// With check_loops set, a foot outside the trim loops is passed over.
bool foot_inside_loops(const mesh_subsurface*, const int tri[3], double s, double t, void* user) {
  // A foot whose (u, v) cannot be found is let through, since nothing shows that it lies outside;
  // only one found outside the loops is refused.
  const auto* f = static_cast<const foot_params*>(user);
  const double st[2] = {s, t};
  double uv[2];
  return !f->at(tri, st, uv) || iproj_surface_inside_loops(f->r, uv, 0.0f) != 0;
}

// A CAD normal in the model frame: placed, made unit, reversed with the surface's flag.
void place_normal(const reference_surface* r, const double n[3], double normal[3]) {
  surface_transform_vector(r, 0, n, normal);
  const double l = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  if (l > 0)
    for (int k = 0; k < 3; ++k) normal[k] /= l;
  if (r->reverse_normal())
    for (int k = 0; k < 3; ++k) normal[k] = -normal[k];
}

// The nearest point as the CAD system finds it (in place of the triangulation, whose feet cannot
// be trimmed without node parameters): 1 when it lies strictly within bound (squared).
int cad_project_leaf(reference_surface* r, const double* point, double bound, double* out_point, double* out_normal,
                     double* params) {
  // The CAD system works in its own frame, so the point goes through the inverse placement and the
  // foot comes back through the forward one. The distance is then measured in the model frame, the
  // frame of the bound, and the outputs are written only once that test has passed.
  double local[3];
  surface_transform_point(r, 1, point, local);
  projection_context ctx = inside_context(r);
  double foot[3], n[3] = {0, 0, 0}, uv[2] = {0, 0};
  int triple[3] = {0, 1, 2};
  if (!current_cad_interface().project(r->cell, local, bound, foot, n, uv, triple, nullptr, &ctx)) return 0;
  double placed[3];
  surface_transform_point(r, 0, foot, placed);
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) d2 += (point[k] - placed[k]) * (point[k] - placed[k]);
  // Written as a negation so that a distance that is not a number is refused as well.
  if (!(d2 < bound)) return 0;
  std::copy(placed, placed + 3, out_point);
  if (out_normal) place_normal(r, n, out_normal);
  if (params) {
    if (r->reversed) std::swap(uv[0], uv[1]);
    projection_record_set_triangle(params, uv[0], uv[1], triple);
  }
  return 1;
}

// Set while the model projects for the CAD system: the projection then never asks the CAD system
// again, so a CAD request cannot recurse.
thread_local int t_projecting_for_cad = 0;

// A grid node goes to the parametric leaf code. With check_loops set, a surface without usable
// node parameters asks the CAD system, and one with loops searches its facets while passing over
// feet outside them. All others take the nearest facet. Where node parameters are known, the
// triangle coordinates in params are replaced by (u, v).
int project_leaf(const sub_surface* node, const double* point, double bound, double* out_point, double* out_normal,
                 double* params, double*) {
  if (iproj_grid_node(node)) return param_subsurface_project(node, point, bound, out_point, out_normal, params, 0);
  const auto* leaf = static_cast<const mesh_subsurface*>(node);
  reference_surface* r = const_cast<reference_surface*>(as_ref(node->owner));
  const bool parametric = reference_surface_has_parameters(r);
  if (parametric && r->check_loops) {
    const foot_params f(r);
    // While the CAD system is itself waiting for a projection, this branch is skipped and the
    // plain facets below answer.
    if (!f.usable() && !t_projecting_for_cad) return cad_project_leaf(r, point, bound, out_point, out_normal, params);
    if (f.usable() && r->n_loops > 0) {
      if (!mesh_subsurface_project_leaf(leaf, point, bound, out_point, out_normal, params, foot_inside_loops,
                                        const_cast<foot_params*>(&f)))
        return 0;
      if (!params) return 1;
      int tri[3];
      projection_record_triangle(params, tri);
      // The leaf projection leaves the triangle coordinates in the first two values. They are
      // copied before (u, v) is written over the same places.
      const double st[2] = {params[0], params[1]};
      double uv[2];
      if (f.at(tri, st, uv)) params[0] = uv[0], params[1] = uv[1];
      return 1;
    }
  }
  if (!mesh_subsurface_project_leaf(leaf, point, bound, out_point, out_normal, params)) return 0;
  if (!params || !parametric) return 1;
  const double* np = iproj_surface_node_params(r);
  // Without parameters for every node the foot still counts as found; the record then keeps the
  // triangle coordinates in place of (u, v).
  if (!np || static_cast<int>(r->node_params.size()) < 2 * r->npnts) return 1;
  int tri[3];
  projection_record_triangle(params, tri);
  for (int k : tri)
    if (k < 0 || k >= r->npnts) return 1;
  const int closed_dirs[2] = {iproj_surface_closed_u(r), iproj_surface_closed_v(r)};
  double range[4];
  surface_param_range(r, range);
  const double periods[2] = {range[1] - range[0], range[3] - range[2]};
  const double st[2] = {params[0], params[1]};
  double uv[2];
  int incomplete = 0;
  triangle_point_params(closed_dirs, range, periods, np, tri, st, uv, &incomplete);
  params[0] = uv[0];
  params[1] = uv[1];
  return 1;
}

// Newton's method on S(u, v) = P + t d from (t, uv); true with t and uv at the crossing.
bool newton_line_hit(reference_surface* r, const line_segment* L, double* t, double uv[2]) {
  // Each step solves the linear system Su du + Sv dv - d dt = -F by Cramer's rule, where F is the
  // gap between the surface point and the line point. The caller's t and uv are written only on
  // success, so after a failure it can go on from its old values.
  const double* P = L->start.pt;
  const double* d = L->dir.pt;
  double T = *t, w[2] = {uv[0], uv[1]};
  double scale = 1.0;
  // The stop limit grows with the coordinates, because a fixed one could never be met far from the
  // origin: with coordinates up to 1000 the gap must fall below 1e-10. The scale is at least 1.
  for (int k = 0; k < 3; ++k) scale = std::max({scale, std::fabs(P[k]), std::fabs(P[k] + d[k])});
  for (int it = 0; it < 30; ++it) {
    double e[9];
    iproj_surface_eval(r, w, e, 0);
    // The derivatives as the parameters run, whatever side the surface's normal is on.
    if (r->reverse_normal())
      for (int k = 3; k < 9; ++k) e[k] = -e[k];
    double F[3];
    for (int k = 0; k < 3; ++k) F[k] = e[k] - (P[k] + T * d[k]);
    if (std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]) < 1e-13 * scale) {
      *t = T;
      uv[0] = w[0];
      uv[1] = w[1];
      return true;
    }
    const double* Su = e + 3;
    const double* Sv = e + 6;
    const double a[3] = {-d[0], -d[1], -d[2]};
    auto det3 = [](const double* x, const double* y, const double* z) {
      return x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) +
             x[2] * (y[0] * z[1] - y[1] * z[0]);
    };
    const double det = det3(Su, Sv, a);
    // The determinant vanishes when the line lies in the tangent plane or a derivative is zero,
    // and then there is no step to take. The form of the test also catches a value that is not a
    // number.
    if (!(std::fabs(det) > 0.0)) return false;
    const double rhs[3] = {-F[0], -F[1], -F[2]};
    w[0] += det3(rhs, Sv, a) / det;
    w[1] += det3(Su, rhs, a) / det;
    T += det3(Su, Sv, rhs) / det;
    if (!std::isfinite(T) || !std::isfinite(w[0]) || !std::isfinite(w[1])) return false;
  }
  return false;
}

// The line hits of a leaf: the faceted crossings moved onto the exact surface by Newton's method
// from the CAD foot of the faceted crossing; when that fails, by at most two steps of projecting the
// line point onto the surface and the foot back onto the line. A crossing that leaves the segment
// keeps its faceted parameter.
int intersect_leaf_line(const sub_surface* node, const line_segment* L, double x, int capacity, double* parameters,
                        float* misses, double tolerance) {
  if (!node || node->skip || capacity <= 0) return 0;
  if (iproj_grid_node(node))
    return param_subsurface_intersect_leaf_line(node, L, x, capacity, parameters, misses, tolerance);
  const auto* m = static_cast<const mesh_subsurface*>(node);
  reference_surface* r = const_cast<reference_surface*>(as_ref(node->owner));
  if (!r || !r->pnts) return 0;
  const bool exact = reference_surface_has_parameters(r);
  // The triangulation read with the surface may lie off the exact surface by its deviation: a
  // segment ending on the exact surface can miss the facets. Such a segment is searched widened
  // (by the deviation, else by its own length at each end) and its hits mapped back onto it.
  line_segment wide;
  double part[2] = {0.0, 1.0};
  if (r->key == -1 && !L->unbounded) {
    const double len = std::sqrt(L->dir.pt[0] * L->dir.pt[0] + L->dir.pt[1] * L->dir.pt[1] + L->dir.pt[2] * L->dir.pt[2]);
    if (len < 1e-30) return 0;
    const double o = r->deviation;
    // With length 10 and deviation 1, grow is 0.1 and the widened segment has length 12; the given
    // segment covers its part from 0.1 / 1.2 = 0.083 to 1.1 / 1.2 = 0.917. Without a known
    // deviation grow is 1, the segment becomes three times as long and the given one is its middle
    // third.
    const double grow = o > 0.0 ? o / len : 1.0;
    vec3 a, b;
    for (int k = 0; k < 3; ++k) {
      a.pt[k] = L->start.pt[k] - grow * L->dir.pt[k];
      b.pt[k] = L->end.pt[k] + grow * L->dir.pt[k];
    }
    line_segment_init(&wide, a, b);
    part[0] = grow / (1.0 + 2.0 * grow);
    part[1] = (1.0 + grow) / (1.0 + 2.0 * grow);
    // From here on L is the widened segment, and lambda and d refer to it until the mapping at the
    // end of the loop. Its address also serves as the mark that widening took place.
    L = &wide;
  }
  const bool widened = L == &wide;
  const double* d = L->dir.pt;
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  int n = 0;
  for (int i = 0; i < m->n_triangles && n < capacity; ++i) {
    const int* t = m->tris + 3 * i;
    if (t[0] < 0 || t[1] < 0 || t[2] < 0) continue;
    double lambda = 0.0, st[2];
    float m2 = 0.0f;
    if (!intersect_line_triangle(L, x, r->pnts + 3 * t[0], r->pnts + 3 * t[1], r->pnts + 3 * t[2], &lambda, st, &m2))
      continue;
    if (exact && dd > 0.0) {
      double lam = lambda, X[3], local[3], foot[3], normal[3], uv[2];
      for (int k = 0; k < 3; ++k) X[k] = L->start.pt[k] + lam * d[k];
      surface_transform_point(r, 1, X, local);
      // The projection gives the start for Newton's method: the foot near the faceted crossing and
      // its (u, v) in CAD order, hence the swap after it.
      bool found = current_cad_interface().project(r->cell, local, 1.0, foot, normal, uv, nullptr, nullptr, nullptr);
      if (found && r->reversed) std::swap(uv[0], uv[1]);
      if (!found || !newton_line_hit(r, L, &lam, uv)) {
        // newton_line_hit leaves lam alone when it fails, so these steps start from the first
        // foot. Each drops the foot onto the line, which gives a new lam, and projects that line
        // point again; a projection that finds nothing ends them.
        for (int step = 0; found && step < 2; ++step) {
          double F[3], along = 0.0;
          surface_transform_point(r, 0, foot, F);
          for (int k = 0; k < 3; ++k) along += (F[k] - L->start.pt[k]) * d[k];
          lam = along / dd;
          for (int k = 0; k < 3; ++k) X[k] = L->start.pt[k] + lam * d[k];
          surface_transform_point(r, 1, X, local);
          found = current_cad_interface().project(r->cell, local, 1.0, foot, normal, uv, nullptr, nullptr, nullptr);
        }
      }
      // On a widened segment the exact parameter is taken as it is, since the test against part
      // below decides. Otherwise it must lie in the segment within 1e-5 and is clamped to it; on
      // an unbounded line any value will do.
      if (widened)
        lambda = lam;
      else if (L->unbounded || (lam >= -1e-5 && lam <= 1.0 + 1e-5))
        lambda = L->unbounded ? lam : std::clamp(lam, 0.0, 1.0);
    }
    if (widened) {
      // Crossings in the added ends are dropped, with 1e-5 of slack, and the rest are mapped back:
      // with the part from 0.083 to 0.917, the widened parameter 0.5 gives 0.5 again and 0.083
      // gives 0.
      if (lambda < part[0] - 1e-5 || lambda > part[1] + 1e-5) continue;
      lambda = std::clamp((lambda - part[0]) / (part[1] - part[0]), 0.0, 1.0);
    }
    // m2 is the squared miss distance, while the list takes the distance itself. The list returns
    // its new length, which also ends the loop once the capacity is reached.
    n = insert_line_intersection(n, capacity, parameters, misses, lambda, std::sqrt(m2), 0, nullptr, nullptr,
                                 tolerance, nullptr, nullptr);
  }
  return n;
}

// The tree splits the CAD triangulation at the median of the triangle centroids. Unlike a
// triangulated surface the triangulation is not cut into smooth pieces first: the CAD faces are
// smooth already, and pieces would go unused.
sub_surface* tree(surface_record* s) {
  reference_surface* r = as_ref(s);
  if (iproj_surface_grid_mode(r)) return r->grid_root;
  // The tree is built once; without nodes the bare root is returned and tree_built stays unset, so
  // the tree can still be built when nodes arrive. The owner is set before the build because the
  // leaf functions reach the surface through it.
  if (r->tree_built || r->npnts == 0) return &r->root;
  r->tree_built = 1;
  r->root.owner = r;
  r->root.minms = r->tetra_size;
  mesh_subsurface_build(&r->root);
  return &r->root;
}

void closed(const surface_record* s, int c[2]) {
  // The closedness answers are fetched from the CAD system on first use and stored in the surface,
  // so const has to be cast away although nothing visible changes.
  reference_surface* r = const_cast<reference_surface*>(as_ref(s));
  c[0] = iproj_surface_closed_u(r);
  c[1] = iproj_surface_closed_v(r);
}

int has_parameters(const surface_record* s) { return reference_surface_has_parameters(as_ref(s)) ? 1 : 0; }

int evaluate(const surface_record* s, double u, double v, double S[3], double Su[3], double Sv[3], double Suu[3],
             double Suv[3], double Svv[3], int) {
  reference_surface* r = const_cast<reference_surface*>(as_ref(s));
  const double uv[2] = {u, v};
  double first[6], second[9];
  iproj_surface_eval2(r, uv, S, first, second, 0);
  if (Su) std::copy(first, first + 3, Su);
  if (Sv) std::copy(first + 3, first + 6, Sv);
  if (Suu) std::copy(second, second + 3, Suu);
  if (Suv) std::copy(second + 3, second + 6, Suv);
  if (Svv) std::copy(second + 6, second + 9, Svv);
  return 0;
}

void knot_range(const surface_record* s, double range[4]) {
  surface_param_range(const_cast<reference_surface*>(as_ref(s)), range);
}

void bounding_box(const surface_record* s, float mn[3], float mx[3]) {
  for (int k = 0; k < 3; ++k) mn[k] = as_ref(s)->root.box_min[k], mx[k] = as_ref(s)->root.box_max[k];
}

// The refinement asks the CAD system from the start parameters; nothing changes without answer.
void refine_uv(int, const surface_record* s, const double* p, double* point, double* normal, double* uv, int local,
               int, int) {
  reference_surface* r = const_cast<reference_surface*>(as_ref(s));
  if (!reference_surface_has_parameters(r)) return;
  // Has to be settled before the context below is made, as inside_context chooses the inside or
  // the outside test by it.
  if (!r->inversion_known) (void)iproj_surface_check_inversion(r);
  double local_p[3];
  surface_transform_point(r, 1, p, local_p);
  double w[2] = {uv ? uv[0] : 0.0, uv ? uv[1] : 0.0};
  int periods[2] = {0, 0};
  // The start is wrapped into the range and put in CAD order, with the period step kept in
  // periods. With a shifted range of 0 to 6.28, a start of 7 goes out as 0.72; if the answer is
  // 0.75 the caller gets 7.03, so the result stays on the same turn as the start.
  surface_wrap_params(r, 0, &w[0], &w[1], periods, 0);
  projection_context ctx = inside_context(r);
  double foot[3], n[3];
  if (!current_cad_interface().project_from_uv(r->cell, local_p, foot, n, w, local, &ctx)) return;
  surface_transform_point(r, 0, foot, point);
  if (r->reversed) std::swap(w[0], w[1]);
  // The order was already restored on the line before, and periods is in the model's order, so the
  // wrap is undone with keep_order set; otherwise a reversed surface would be swapped twice.
  surface_wrap_params(r, 1, &w[0], &w[1], periods, 1);
  if (uv) {
    uv[0] = w[0];
    uv[1] = w[1];
  }
  if (normal) place_normal(r, n, normal);
}

// Projects through the CAD system and returns the distance, or -1 when no foot is found, in which
// case the outputs are left alone.
double project_sampled(int, const surface_record* s, const double* p, double* point, double* normal, double* uv, int,
                       int, int many, int) {
  reference_surface* r = const_cast<reference_surface*>(as_ref(s));
  double local_p[3];
  surface_transform_point(r, 1, p, local_p);
  double foot[3], n[3], w[2] = {uv ? uv[0] : 0.0, uv ? uv[1] : 0.0};
  if (!current_cad_interface().project(r->cell, local_p, many ? 9999.0 : 1.0, foot, n, w, nullptr, nullptr, nullptr))
    return -1.0;
  surface_transform_point(r, 0, foot, point);
  if (uv) {
    uv[0] = r->reversed ? w[1] : w[0];
    uv[1] = r->reversed ? w[0] : w[1];
  }
  if (normal) place_normal(r, n, normal);
  // The distance is taken between the placed points, since a scale in the placement would make one
  // measured in the CAD frame wrong for the model.
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) d2 += (p[k] - point[k]) * (p[k] - point[k]);
  return std::sqrt(d2);
}

// Starts from a copy of the triangulated kind's table, so an entry not set here keeps working on
// the facets. Entries set to null are switched off on purpose of this kind and not inherited.
// reference_grid_node_ops fills in the part for grid nodes.
surface_kind_ops make_table() {
  surface_kind_ops k = unstruct_surface_kind();
  k.name = "iproj_surface";
  k.destroy = destroy;
  k.write_skips = nullptr;
  k.write_section = write_section;
  k.duplicate = duplicate;
  k.transform = transform;
  k.is_planar = is_planar;
  k.tree = tree;
  k.search_root = search_root;
  k.delete_node = delete_node;
  k.drop_trees = drop_trees;
  k.define_sizearray = define_sizearray;
  k.set_natural_size = set_natural_size;
  k.traverse_triangles = traverse_triangles;
  k.leaf_triangles = leaf_triangles;
  k.node_triangles = node_triangles;
  k.project_leaf = project_leaf;
  k.intersect_leaf_line = intersect_leaf_line;
  k.closed = closed;
  k.check_curvature = nullptr;
  k.refine_uv = refine_uv;
  k.project_sampled = project_sampled;
  parametric_surface_ops& o = k.parametric;
  o.has_parameters = has_parameters;
  o.evaluate = evaluate;
  o.knot_range = knot_range;
  o.piece_range = knot_range;
  o.closed = closed;
  o.bounding_box = bounding_box;
  reference_grid_node_ops(o);
  return k;
}

}  // namespace

const surface_kind_ops& reference_surface_kind() {
  // Made on the first call and kept for the whole run; the language makes that first call happen
  // once even when several threads arrive together.
  static const surface_kind_ops table = make_table();
  return table;
}

// The way back from the CAD system into the model: point and foot are in the CAD frame for a
// reference surface, so the point is placed before the search and the foot taken back after it.
// Returns 0 when the model finds no foot.
int iproj_projection_callback(const surface_record* s, const double point[3], double foot[3], double* uv, int n_extra,
                              const double* extra) {
  // The surface must be the one registered under its id, because the search below finds it by
  // number. A surface still being read, before pj_add_surface, therefore answers 0.
  if (!s || s->id < 0 || pj_surface(s->id) != s) return 0;
  if (const param_surface* p = as_param_surface(s)) {
    double n[3], w[2] = {0, 0};
    if (!param_surface_project_point(p, point, foot, n, w, n_extra + 1, extra)) return 0;
    if (uv) uv[0] = w[0], uv[1] = w[1];
    return 1;
  }
  const reference_surface* r = as_reference_surface(s);
  // The extra points guide only the trimmed kind's projection; the others project the point alone.
  double p[3];
  if (r)
    surface_transform_point(r, 0, point, p);
  else
    std::copy(point, point + 3, p);
  // Raises the counter of this thread for the time of the search and lowers it on every way out,
  // so project_leaf does not turn to the CAD system for the answer it is waiting for. A counter,
  // not a flag, keeps nested calls right.
  struct cad_scope {
    cad_scope() { ++t_projecting_for_cad; }
    ~cad_scope() { --t_projecting_for_cad; }
    cad_scope(const cad_scope&) = delete;
    cad_scope& operator=(const cad_scope&) = delete;
  } scope;
  double f[3], n[3], record[4] = {0, 0, 0, 0};
  if (!pj_project_point_to_surface(s->id, p, DBL_MAX, f, n, record, PROJECTION_NO_REFINE)) return 0;
  if (!r) {
    std::copy(f, f + 3, foot);
    if (uv) uv[0] = record[0], uv[1] = record[1];
    return 1;
  }
  surface_transform_point(r, 1, f, foot);
  // Without node parameters the record holds the triangle's own coordinates, no (u, v).
  const bool has_uv = reference_surface_has_parameters(r) && r->npnts > 0 &&
                      static_cast<int>(r->node_params.size()) >= 2 * r->npnts;
  // The record is in the model's order and the caller expects the CAD order, hence the swap.
  // Without usable node parameters uv is left as the caller had it, while the foot is still valid
  // and 1 is returned.
  if (uv && has_uv) {
    uv[0] = r->reversed ? record[1] : record[0];
    uv[1] = r->reversed ? record[0] : record[1];
  }
  return 1;
}

}  // namespace gridbrick
