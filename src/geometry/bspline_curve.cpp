// The B-spline curve kind: record, approximation and tree, the bspline data section (reader and
// writer), projection with the Newton refinement, sizes, end points, moves and copies, and the
// operations table that registers the kind.
#include "geometry/bspline_curve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/curve_kind.h"
#include "geometry/data_supply.h"
#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "geometry/proj_malloc.h"
#include "geometry/reference_curve.h"
#include "geometry/surface_command.h"
#include "geometry/surface_kind.h"
#include "geoprim/coords.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// An unchecked downcast: the caller must know that the record is of this kind. The pj_ functions
// below test curve_type first; the table functions rely on being reached through the table of this
// kind.
bspline_curve* as_bspline(curve_record* c) { return static_cast<bspline_curve*>(c); }
const bspline_curve* as_bspline(const curve_record* c) { return static_cast<const bspline_curve*>(c); }

// Frees the subtree below node but not node itself, because the root is a member of the curve. The
// child pointers are nulled, so a second call finds nothing to do.
void delete_children(sub_curve* node) {
  for (auto& child : node->sub) {
    if (!child) continue;
    delete_children(child);
    delete static_cast<bspline_subcurve*>(child);
    child = nullptr;
  }
}

// Smallest size over the points start..end, capped by max_size. Without a size array, or with an
// empty range, the result is max_size.
float node_minsize(const bspline_curve* c, int start, int end) {
  float m = c->max_size;
  if (c->sizearray)
    for (int i = start; i <= end; ++i) m = std::min(m, c->sizearray[i]);
  return m;
}

// Fills node for the points start..end and recurses until a leaf holds at most five points. It
// reads pnts, sizearray and max_size, so these must be final before the call; a rebuild on a used
// node first frees the old subtree.
void build_node(bspline_subcurve* node, int start, int end, bspline_curve* c) {
  node->start = start;
  node->end = end;
  node->owner = c;
  delete_children(node);
  // An inverted box, so that the first point sets both bounds.
  for (int k = 0; k < 3; ++k) {
    node->box_min[k] = FLT_MAX;
    node->box_max[k] = -FLT_MAX;
  }
  for (int i = start; i <= end; ++i)
    for (int k = 0; k < 3; ++k) {
      const float v = static_cast<float>(c->pnts[3 * static_cast<size_t>(i) + static_cast<size_t>(k)]);
      node->box_min[k] = std::min(node->box_min[k], v);
      node->box_max[k] = std::max(node->box_max[k], v);
    }
  // An empty range would leave the box inverted; it becomes a zero box at the origin instead.
  if (end < start)
    for (int k = 0; k < 3; ++k) node->box_min[k] = node->box_max[k] = 0.0f;
  if (c->max_size <= 0) {
    myprintf("illegal maxsize setting to MAXFLOAT\n");
    c->max_size = 1e10f;
  }
  node->minsize = node_minsize(c, start, end);
  if (end - start + 1 > 5) {
    // Both halves hold the point mid, otherwise the segment between them would belong to no leaf.
    // Points 0..5 give mid 2 and the children 0..2 and 2..5, which have two and three segments.
    const int mid = (start + end) / 2;
    auto* a = new bspline_subcurve;
    auto* b = new bspline_subcurve;
    node->sub[0] = a;
    node->sub[1] = b;
    build_node(a, start, mid, c);
    build_node(b, mid, end, c);
  }
}

// Recomputes minsize from the leaves up and leaves ranges and boxes alone. Enough after a change
// of the sizes; moved points need build_node.
float reset_node(bspline_subcurve* node) {
  auto* c = as_bspline(node->owner);
  if (node->sub[0] && node->sub[1]) {
    node->minsize = std::min(reset_node(static_cast<bspline_subcurve*>(node->sub[0])),
                             reset_node(static_cast<bspline_subcurve*>(node->sub[1])));
    node->minsize = std::min(node->minsize, c->max_size);
    return node->minsize;
  }
  // The leaf range indexes sizearray, so it must lie within the points. The empty root (0, -1)
  // passes with no points and gets max_size.
  GB_ASSERT(node->start >= 0 && node->end < c->n_points());
  node->minsize = node_minsize(c, node->start, node->end);
  return node->minsize;
}

// ---- sizes ---------------------------------------------------------------------------------------

void chord(const double* p, const double* a, const double* b, double* c2, double* h) {
  // Receives in c2 the squared length of the chord a-b and in h the distance of p from the line
  // through a and b.
  double d[3], w[3];
  for (int k = 0; k < 3; ++k) {
    d[k] = b[k] - a[k];
    w[k] = p[k] - a[k];
  }
  *c2 = length2(d);
  double x[3];
  // The cross product has length |d| times the distance sought, hence the division by c2. With a =
  // (0,0,0), b = (4,0,0), p = (2,1,0) its squared length is 16 and c2 is 16, so h is 1. Coinciding
  // a and b give 0.
  cross(d, w, x);
  *h = *c2 > 0 ? std::sqrt(length2(x) / *c2) : 0.0;
}

// Derives a size per point from the deviation dev and the bend of the polyline there, then passes
// the sizes on to the tree. natural_size ends as the smallest of them.
void define_size_array(curve_record* r) {
  bspline_curve* c = as_bspline(r);
  if (c->max_size <= 0) c->max_size = 1e10f;
  c->natural_size = c->max_size;
  proj_free(c->sizearray);
  c->sizearray = nullptr;
  const int n = c->n_points();
  // Without a deviation no array is kept, and the users of the sizes fall back to max_size or the
  // node's minsize.
  if (c->dev > 0 && n > 0) {
    c->sizearray = static_cast<float*>(proj_malloc(sizeof(float) * static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) {
      float s = c->max_size;
      // An end point has no neighbour on one side, so no bend can be measured and it keeps
      // max_size.
      if (i > 0 && i + 1 < n) {
        double c2, h;
        chord(&c->pnts[3 * static_cast<size_t>(i)], &c->pnts[3 * static_cast<size_t>(i - 1)],
              &c->pnts[3 * static_cast<size_t>(i + 1)], &c2, &h);
        // On an arc c2 / h is about eight times the radius, so the root is the length of a chord
        // that strays from the arc by dev. With dev 0.01, c2 4 and h 0.1 the size is sqrt(0.4),
        // about 0.63. A straight run (h of 0) keeps max_size, which also wins over a larger
        // min_size.
        if (c2 > 0 && h > 0)
          s = static_cast<float>(std::min(std::max(std::sqrt(double(c->dev) * c2 / h), double(c->min_size)),
                                          double(c->max_size)));
      }
      c->sizearray[i] = s;
      c->natural_size = std::min(c->natural_size, s);
    }
  }
  reset_node(&c->root);
}

void set_natural_size(curve_record* r, float x) {
  bspline_curve* c = as_bspline(r);
  // The stored value can only grow here; a smaller x leaves it as it was.
  c->natural_size = std::max(x, c->natural_size);
  const int n = c->n_points();
  if (n < 1) return;
  // An existing array is reused: it has one entry per point, since free_search drops points and
  // sizes together.
  if (!c->sizearray) c->sizearray = static_cast<float*>(proj_malloc(sizeof(float) * static_cast<size_t>(n)));
  pj_model* m = pj_current_model();
  // With no current model the factor 10 / refinement below becomes 1.
  const double refinement = m ? m->natural_size_refinement : 10.0;
  for (int i = 0; i < n; ++i) {
    if (i == 0 || i + 1 == n) {
      c->sizearray[i] = c->max_size;
      continue;
    }
    const double* pa = &c->pnts[3 * static_cast<size_t>(i - 1)];
    const double* pb = &c->pnts[3 * static_cast<size_t>(i + 1)];
    double c2, h;
    chord(&c->pnts[3 * static_cast<size_t>(i)], pa, pb, &c2, &h);
    // The second test compares the chord with the distance of its ends from the origin: neighbours
    // that nearly coincide at that scale give no usable bend. They count as straight, as does h of
    // 0, and end at max_size.
    const double R = (h == 0 || c2 <= 1e-14 * (length2(pa) + length2(pb))) ? FLT_MAX : c2 / (4 * h);
    // The size is bounded below by x and above by max_size. With c2 4, h 0.1 and refinement 10, R
    // is 10 and the size 6.7; doubling the refinement halves it to 3.35.
    c->sizearray[i] =
        static_cast<float>(std::min(std::max(double(x), R * 0.67 * 10 / refinement), double(c->max_size)));
  }
  reset_node(&c->root);
}

// Brings the node sizes in line with the present array and max_size; the array itself stays.
void clear_sizes(curve_record* c) { reset_node(&as_bspline(c)->root); }

// ---- search --------------------------------------------------------------------------------------

void initialize_search(curve_record* r, float tol, int relative) {
  bspline_curve* c = as_bspline(r);
  // Callers may ask before each use; the work is done once, until free_search clears the flag.
  if (c->search_ready) return;
  c->search_ready = 1;
  // Points that are already there are kept with their parameters, and tol is then not used.
  // create_isocurve relies on this to place its own points.
  if (c->pnts.empty()) c->apprx_tol = static_cast<float>(bspline_curve_apprx(c->spline, c->pnts, tol, relative,
                                                                              &c->params, 3));
  if (c->max_size <= 0) {
    myprintf("illegal maxsize setting to MAXFLOAT\n");
    c->max_size = 1e10f;
  }
  // The order matters: the sizes are measured on the points, and build_node below reads both.
  define_size_array(c);
  c->end_cache = 0;
  build_node(&c->root, 0, c->n_points() - 1, c);
  c->length = -1.0;
}

void initialize_search_default(curve_record* r) {
  int relative = 0;
  float tol = get_triangulation_tolerance(&relative);
  initialize_search(r, tol, relative);
}

// Drops what was derived from the spline and keeps the spline, so the next initialize_search
// approximates it afresh.
void free_search(curve_record* r) {
  bspline_curve* c = as_bspline(r);
  c->search_ready = 0;
  c->pnts.clear();
  c->params.clear();
  proj_free(c->sizearray);
  c->sizearray = nullptr;
  delete_children(&c->root);
  c->root.start = 0;
  // The range 0..-1 stands for no points: polyline counts root.end + 1, and reset_node accepts it.
  c->root.end = -1;
  c->end_cache = 0;
  c->length = -1.0;
}

sub_curve* tree(curve_record* c) { return &as_bspline(c)->root; }
// A curve whose points are not made yet does not count as empty. Fewer than two points give no
// segment.
int is_empty(const curve_record* c) { return as_bspline(c)->search_ready && as_bspline(c)->n_points() < 2; }
float reset_minsize(sub_curve* node) { return reset_node(static_cast<bspline_subcurve*>(node)); }

// Tests each segment of the leaf and keeps the nearest point. The tangent is the chord of that
// segment, not normalized, and the parameter is an estimate that refine can improve.
int project_leaf(const sub_curve* leaf, const double p[3], double out[3], double tangent[3], curve_proj_record* rec) {
  const auto* node = static_cast<const bspline_subcurve*>(leaf);
  const bspline_curve* c = as_bspline(leaf->owner);
  if (node->start >= node->end) return 0;
  double best = DBL_MAX;
  for (int j = node->start; j < node->end; ++j) {
    const double* a = &c->pnts[3 * static_cast<size_t>(j)];
    const double* b = &c->pnts[3 * static_cast<size_t>(j + 1)];
    double q[3];
    const double s = closest_point_on_segment(a, b, p, q);
    const double d = dist2(p, q);
    // The strict comparison keeps the earlier segment when two are equally near, as at a shared
    // point.
    if (d < best) {
      best = d;
      std::memcpy(out, q, sizeof q);
      sub(b, a, tangent);
      // Linear between the parameters of the segment's ends: 0.2 and 0.4 with s = 0.25 give 0.25.
      // The true parameter of the foot point differs where the curve's speed varies.
      const double t = double(c->params[static_cast<size_t>(j)]) * (1 - s) + double(c->params[static_cast<size_t>(j + 1)]) * s;
      rec->u = rec->t = t;
      rec->a = j;
      rec->b = j + 1;
      rec->extra = 0;
    }
  }
  return best < DBL_MAX ? 1 : 0;
}

// Starts from the parameter project_leaf left in rec. If the iteration does not settle, out,
// tangent and rec keep the polyline's answer.
void refine(const curve_record* c, const double p[3], double out[3], double tangent[3], curve_proj_record* rec) {
  double t = rec->u;
  if (refine_curve_projection(as_bspline(c), p, out, tangent, &t)) rec->u = rec->t = t;
}

void refine_pair(const curve_record* c, const double p[3], double out[2][3], double tangent[2][3],
                 curve_proj_record* rec[2]) {
  // As refine, for two candidate feet of the same p; each one keeps its polyline answer unless it
  // settled itself.
  double t[2] = {rec[0]->u, rec[1]->u};
  int settled[2];
  refine_curve_projection_pair(as_bspline(c), p, out, tangent, t, settled);
  for (int i = 0; i < 2; ++i)
    if (settled[i]) rec[i]->u = rec[i]->t = t[i];
}

// ---- geometry ------------------------------------------------------------------------------------

int end_points(curve_record* r, const double** points, const double** tangents) {
  bspline_curve* c = as_bspline(r);
  // Computed on the first call and kept; initialize_search and free_search clear the flag when the
  // points change. The pointers handed out lead into the record itself, so they last no longer
  // than it does.
  if (!c->end_cache) {
    const int n = c->n_points();
    // The zeros remain when there are no points, and the tangents stay zero when there is a single
    // one.
    for (double& v : c->end_pnts) v = 0.0;
    for (double& v : c->end_tans) v = 0.0;
    if (n > 0) {
      std::memcpy(c->end_pnts, &c->pnts[0], 3 * sizeof(double));
      std::memcpy(c->end_pnts + 3, &c->pnts[3 * static_cast<size_t>(n - 1)], 3 * sizeof(double));
    }
    if (n > 1) {
      // Both tangents follow the order of the points: the first leads into the curve, the second
      // out of it. They are the directions of the end segments, not derivatives of the spline.
      sub(&c->pnts[3], &c->pnts[0], c->end_tans);
      sub(&c->pnts[3 * static_cast<size_t>(n - 1)], &c->pnts[3 * static_cast<size_t>(n - 2)], c->end_tans + 3);
      for (int e = 0; e < 2; ++e) {
        const double l = std::sqrt(length2(c->end_tans + 3 * e));
        // Coinciding end points have no direction; their tangent stays zero rather than being
        // divided by 0.
        if (l > 0)
          for (int k = 0; k < 3; ++k) c->end_tans[3 * e + k] /= l;
      }
    }
    c->end_cache = 1;
  }
  if (points) *points = c->end_pnts;
  if (tangents) *tangents = c->end_tans;
  return 2;
}

// Takes the middle of the parameter range, which need not be the middle of the length. The
// direction is the first derivative, not normalized.
void text_point(const curve_record* r, float point[3], float direction[3]) {
  const BSpline& s = as_bspline(r)->spline;
  const BSplineDir& D = s.dirs[1];
  eval_curve(s, (D.first_knot() + D.last_knot()) / 2, point, direction, 3, nullptr);
}

int exact(const curve_record*) { return 1; }
int one_chain(curve_record*) { return 1; }

int evaluate(curve_record* c, double t, double point[3], double d1[3], double d2[3]) {
  return eval_curve_d(as_bspline(c)->spline, t, point, d1, 3, d2);
}

// The points exist in double precision only, so the unnamed float output is not written. The
// pointer lasts until the points are dropped or replaced.
void polyline(curve_record* r, int* count, const float**, const double** dpoints) {
  bspline_curve* c = as_bspline(r);
  initialize_search_default(c);
  *count = c->root.end >= 0 ? c->root.end + 1 : 0;
  if (dpoints) *dpoints = c->pnts.data();
}

// Sums the chords of the polyline, so the result depends on the tolerance the points were made
// with. It is computed anew on each call.
int length(curve_record* r, double* out) {
  bspline_curve* c = as_bspline(r);
  initialize_search_default(c);
  double l = 0.0;
  for (int i = 0; i + 1 < c->n_points(); ++i)
    l += std::sqrt(dist2(&c->pnts[3 * static_cast<size_t>(i)], &c->pnts[3 * static_cast<size_t>(i + 1)]));
  c->length = l;
  *out = l;
  return 0;
}

// ---- edits ---------------------------------------------------------------------------------------

curve_record* duplicate(const curve_record* r, const char* new_name) {
  const bspline_curve* c = as_bspline(r);
  auto* d = new bspline_curve;
  d->family = c->family;
  d->max_size = c->max_size;
  d->width = c->width;
  d->name = new_name ? proj_strdup(new_name) : nullptr;
  d->min_size = c->min_size;
  d->natural_size = c->natural_size;
  d->dev = c->dev;
  d->dscell_id = c->dscell_id;
  d->length = c->length;
  d->spline = c->spline;
  d->pnts = c->pnts;
  d->params = c->params;
  d->apprx_tol = c->apprx_tol;
  if (c->sizearray && c->n_points() > 0) {
    d->sizearray = static_cast<float*>(proj_malloc(sizeof(float) * static_cast<size_t>(c->n_points())));
    std::memcpy(d->sizearray, c->sizearray, sizeof(float) * static_cast<size_t>(c->n_points()));
  }
  d->end_cache = c->end_cache;
  std::memcpy(d->end_pnts, c->end_pnts, sizeof d->end_pnts);
  std::memcpy(d->end_tans, c->end_tans, sizeof d->end_tans);
  d->search_ready = c->search_ready;
  // The nodes point to their owner, so the tree is built again for the copy instead of being
  // copied.
  if (d->search_ready) build_node(&d->root, 0, d->n_points() - 1, d);
  d->is_copy = 1;
  return d;
}

// Applies M, stored by rows, and then t. The result goes through q because each row needs the old
// values of all three coordinates.
void move_point(const float M[9], const float t[3], double* p) {
  double q[3];
  for (int r = 0; r < 3; ++r) q[r] = double(M[3 * r]) * p[0] + double(M[3 * r + 1]) * p[1] + double(M[3 * r + 2]) * p[2] + t[r];
  std::memcpy(p, q, sizeof q);
}

// An affine map of the control points maps the curve the same way, so points, control points and
// end data are moved alike and the parameters stay valid without a new approximation.
int transform(curve_record* r, const float M[9], const float t[3]) {
  bspline_curve* c = as_bspline(r);
  // Logged only when the model holds this very record under its id; a copy or a curve not yet
  // entered is skipped.
  if (c->id >= 0 && pj_curve(c->id) == c) curve_log_transform(c->id, M, t);
  for (int i = 0; i < c->n_points(); ++i) move_point(M, t, &c->pnts[3 * static_cast<size_t>(i)]);
  const int d = c->spline.dim();
  const float zero[3] = {0, 0, 0};
  for (size_t i = 0; i + static_cast<size_t>(d) <= c->spline.coefs.size(); i += static_cast<size_t>(d)) {
    double* p = &c->spline.coefs[i];
    // Rational coefficients are stored multiplied by the weight, so the translation must be
    // applied to the divided point. (2,0,0) with weight 2 is the point (1,0,0); moved by (1,0,0)
    // it is (2,0,0) and is stored as (4,0,0) with weight 2.
    if (d == 4) {
      const double w = p[3];
      double q[3] = {p[0] / w, p[1] / w, p[2] / w};
      move_point(M, t, q);
      for (int k = 0; k < 3; ++k) p[k] = q[k] * w;
    } else if (d == 3) {
      move_point(M, t, p);
    }
  }
  // End points take the whole move; tangents are directions and take the matrix alone.
  for (int e = 0; e < 2; ++e) {
    move_point(M, t, c->end_pnts + 3 * e);
    move_point(M, zero, c->end_tans + 3 * e);
  }
  // The boxes are aligned with the axes, so they are built again from the moved points.
  if (c->search_ready) build_node(&c->root, 0, c->n_points() - 1, c);
  c->length = -1.0;
  return 0;
}

void traverse_segments(curve_record* r, curve_segment_fn callback, curve_segment_ex_fn callback_ex, void* data) {
  bspline_curve* c = as_bspline(r);
  initialize_search_default(c);
  for (int j = 0; j + 1 < c->n_points(); ++j) {
    float a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = static_cast<float>(c->pnts[3 * static_cast<size_t>(j) + static_cast<size_t>(k)]);
      b[k] = static_cast<float>(c->pnts[3 * static_cast<size_t>(j + 1) + static_cast<size_t>(k)]);
    }
    // A segment takes the smaller size of its two ends.
    const float size = c->sizearray ? std::min(c->sizearray[j], c->sizearray[j + 1]) : c->root.minsize;
    const double t0 = c->params[static_cast<size_t>(j)], t1 = c->params[static_cast<size_t>(j + 1)];
    // callback_ex, which also receives the point indices, is used only when callback is null.
    if (callback) callback(a, b, t0, t1, size, data);
    else if (callback_ex) callback_ex(a, b, t0, t1, size, j, j + 1, data);
  }
}

// A node spans the points start..end; its segments are the consecutive pairs.
int node_segments(const sub_curve* node, sub_curve_segment_fn callback, void* data) {
  const auto* n = static_cast<const bspline_subcurve*>(node);
  const auto* c = static_cast<const bspline_curve*>(n->owner);
  // Works for inner nodes too, since start..end covers the whole subtree. The second bound keeps j
  // + 1 within the points.
  for (int j = n->start; j < n->end && j + 1 < c->n_points(); ++j) {
    float a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = static_cast<float>(c->pnts[3 * static_cast<size_t>(j) + static_cast<size_t>(k)]);
      b[k] = static_cast<float>(c->pnts[3 * static_cast<size_t>(j + 1) + static_cast<size_t>(k)]);
    }
    const float size = c->sizearray ? std::min(c->sizearray[j], c->sizearray[j + 1]) : n->minsize;
    // A nonzero result of the callback ends the walk and is handed to the caller.
    if (int r = callback(a, b, size, data)) return r;
  }
  return 0;
}

// ---- the model file ------------------------------------------------------------------------------

// Counts the numbers that could not be read: a section whose data ran out or holds a word that is
// no number leaves the reader at an unknown place in the file.
class counting_supply : public DataSupply {
 public:
  // Holds a reference only: the inner supply must outlive this object.
  explicit counting_supply(DataSupply& inner) : inner_(inner) {}
  char* read_line(char* buffer, int size) override {
    char* line = inner_.read_line(buffer, size);
    if (!line) ++failures_;
    return line;
  }
  int read_double(double* out) override { return note(inner_.read_double(out)); }
  int read_float(float* out) override { return note(inner_.read_float(out)); }
  int read_int(int* out) override { return note(inner_.read_int(out)); }
  [[nodiscard]] int failures() const { return failures_; }

 private:
  // Counts a nonzero code and passes it on unchanged, so the reader still sees the failure.
  int note(int r) {
    if (r != 0) ++failures_;
    return r;
  }
  DataSupply& inner_;
  int failures_ = 0;
};

// Gives the id of the new curve, -1 when define is 0, -2 when the data does not make a curve, and
// -3 when numbers could not be read. With define 0 the data is read to move past it.
int read_section(FILE* input, printer_fn printer, int, char**, const char* name, int define, int ident) {
  FileDataSupply file(input);
  counting_supply supply(file);
  BSpline spline;
  if (!read_spline_curve(&supply, 3, define, printer, &spline)) {
    // Tested before define, because a lost place in the file matters to a caller that merely skips
    // the section. read_spline_curve also returns false after a good read when create is 0, so its
    // result alone cannot tell.
    if (supply.failures() > 0) {
      printer("the data section of curve %s is truncated or unreadable\n", name ? name : "");
      return -3;
    }
    if (!define) return -1;
    printer("error defining spline curve %s", name);
    return -2;
  }
  if (!define) return -1;
  int relative = 0;
  const float tol = get_triangulation_tolerance(&relative);
  int id = pj_new_bspline_curve(std::move(spline), name, tol, relative, 1e10f, 0.0f, 0.0f, ident);
  if (id < 0) {
    printer("error defining spline curve %s", name);
    return -2;
  }
  return id;
}

void write_section(const curve_record* c, FILE* f) { write_spline(as_bspline(c)->spline, f); }

void finish_definition(curve_record* r) {
  bspline_curve* c = as_bspline(r);
  c->natural_size = c->min_size;
  define_size_array(c);
}

curve_kind_ops make_table() {
  curve_kind_ops k;
  k.name = "bspline";
  k.section = "bspline";
  k.read_section = read_section;
  k.write_section = write_section;
  k.finish_definition = finish_definition;
  k.tree = tree;
  // The table's entry takes the tolerance from the current triangulation setting;
  // pj_new_bspline_curve and create_isocurve call initialize_search with one of their own.
  k.initialize_search = initialize_search_default;
  k.free_search = free_search;
  k.is_empty = is_empty;
  k.reset_minsize = reset_minsize;
  k.project_leaf = project_leaf;
  k.refine = refine;
  k.refine_pair = refine_pair;
  k.end_points = end_points;
  k.text_point = text_point;
  k.is_parametric = exact;
  k.organize = one_chain;
  k.evaluate = evaluate;
  k.polyline = polyline;
  k.length = length;
  k.self_curve = self_curve_is_itself;
  k.define_size_array = define_size_array;
  k.set_natural_size = set_natural_size;
  k.clear_sizes = clear_sizes;
  k.duplicate = duplicate;
  k.transform = transform;
  k.traverse_segments = traverse_segments;
  k.node_segments = node_segments;
  return k;
}

}  // namespace

// The owner is set here because define_size_array runs reset_node on the root before the first
// build_node.
bspline_curve::bspline_curve() : curve_record(PARAMETRIC_CURVE) { root.owner = this; }

bspline_curve::~bspline_curve() { delete_children(&root); }

// ---- reader and writer ---------------------------------------------------------------------------

bool read_spline_curve(DataSupply* supply, int base_dim, int create, printer_fn printer, BSpline* out) {
  double v[3];
  for (double& x : v)
    if (supply->read_double(&x) != 0) return false;
  // Counts are read as numbers and truncated; values no int can hold count as out of range.
  auto count = [](double x) { return std::isfinite(x) ? static_cast<int>(std::clamp(x, -1e9, 1e9)) : -1; };
  // Order in the data: number of control points, order, rational flag. The clamp comes before the
  // cast because converting a double outside the range of int is undefined.
  const int n = count(v[0]), k = count(v[1]), r = count(v[2]);
  if (k < 1 || k > k_bspline_max_order) {
    printer("order %d out of range 1, %d\n", k, k_bspline_max_order);
    return false;
  }
  if (n < 1 || n > k_bspline_max_points) {
    printer("n control points %d out of range 1, %d\n", n, k_bspline_max_points);
    return false;
  }
  // Only 0 and 1 give control points of a dimension the curve code knows.
  if (r != 0 && r != 1) {
    printer("illegal rational flag %d in read_spline_curve (0 or 1)\n", r);
    return false;
  }
  std::vector<double> knots(static_cast<size_t>(n + k));
  // A bad value does not stop the reading, so the supply still ends behind the section. The flag
  // also limits the messages about values to one.
  bool bad = false;
  for (int i = 0; i < n + k; ++i) {
    if (supply->read_double(&knots[static_cast<size_t>(i)]) != 0) return false;
    // Equal neighbours are allowed, since a repeated knot is how multiplicity is stored; only a
    // decrease or a value that is not finite is refused.
    if (!std::isfinite(knots[static_cast<size_t>(i)]) ||
        (i > 0 && knots[static_cast<size_t>(i)] < knots[static_cast<size_t>(i - 1)])) {
      if (create && !bad) printer("illegal knot in read_spline_curve\n");
      bad = true;
    }
  }
  const int d = base_dim + r;
  std::vector<double> coefs(static_cast<size_t>(n) * static_cast<size_t>(d));
  double largest = 0.0;
  for (size_t i = 0; i < coefs.size(); ++i) {
    if (supply->read_double(&coefs[i]) != 0) return false;
    if (!std::isfinite(coefs[i])) bad = true;
    largest = std::max(largest, std::fabs(coefs[i]));
  }
  // The weight is the last value of each point. The negated test also catches a NaN.
  if (r == 1)
    for (int i = 0; i < n; ++i)
      if (!(coefs[static_cast<size_t>(i * d + d - 1)] > 0)) {
        if (create && !bad) printer("weights of a rational spline must be above 0\n");
        bad = true;
      }
  // With create 0 the result is false even for good data; the caller gets no spline.
  if (!create || bad) return false;
  BSpline s(d, n, k, knots.data());
  s.coefs.swap(coefs);
  // The accuracy is relative to the largest coefficient: 500 gives 5e-5. All zeros get a small
  // positive value, because a negative error means unset.
  s.error = largest > 0 ? 1e-7 * largest : 1e-14;
  // Broken knot patterns (a run of order equal interior knots) are the check's to report.
  struct handler_scope {
    // The destructor puts the former handler back on each way out, the failing return included.
    bspline_error_fn saved = bspline_error_handler();
    ~handler_scope() { set_bspline_error_handler(saved); }
  } scope;
  // The handler is a plain function pointer and cannot capture printer, so the printer is passed
  // through this variable, one per thread.
  static thread_local printer_fn t_printer = nullptr;
  t_printer = printer;
  set_bspline_error_handler([](const char* message) { t_printer("proj bspline error: %s\n", message); });
  if (s.check() != 0) {
    printer("error defining bspline curve");
    return false;
  }
  *out = std::move(s);
  return true;
}

// Writes the section word and then the numbers in the order read_spline_curve takes them: counts,
// knots, control points. The flag is d - 3, so 0 for three values per point and 1 for four.
void write_spline(const BSpline& s, FILE* f) {
  const BSplineDir& D = s.dirs[1];
  const int d = s.dim();
  std::fprintf(f, "bspline\n%d,%d,%d\n", D.n, D.order, d - 3);
  const int nk = D.n + D.order;
  for (int i = 0; i < nk; ++i) {
    std::fprintf(f, "%.14g", D.knots[static_cast<size_t>(i)]);
    // Five knots to a line, and the last one ends its line too: eight knots make lines of five and
    // three.
    std::fputs((i % 5 == 4 || i == nk - 1) ? "\n" : ",", f);
  }
  for (int i = 0; i < D.n; ++i) {
    for (int c = 0; c < d; ++c)
      std::fprintf(f, c + 1 < d ? "%.14g," : "%.14g\n", s.coefs[static_cast<size_t>(i * d + c)]);
  }
}

// ---- model functions -----------------------------------------------------------------------------

int pj_new_bspline_curve(BSpline&& spline, const char* name, float tol, int relative, float max_size, float dev,
                         float min_size, int id) {
  // A curve has two directions, the coordinates and one parameter. The spline is moved from only
  // after this test, so a refused one is still the caller's.
  if (spline.ndirs() != 2 || spline.check() != 0) return -1;
  auto* c = new bspline_curve;
  c->spline = std::move(spline);
  if (max_size <= 0) {
    myprintf("illegal maxsize setting to PJ_UNLIMITED\n");
    max_size = 1e10f;
  }
  c->set_max_size(max_size);
  c->dev = dev;
  c->min_size = min_size;
  c->natural_size = min_size;
  // Points, sizes and tree are ready before the model receives the record.
  initialize_search(c, tol, relative);
  int entered = pj_add_curve(c, name ? name : "", id);
  // After a failed entry the record still belongs to this function.
  if (entered < 0) delete c;
  return entered;
}

// The pointer leads into the record, so it is valid only while the curve exists.
const BSpline* pj_curve_spline(int id) {
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("curve id out of range in pj_curve_spline(%d)\n", id);
    return nullptr;
  }
  if (c->curve_type != PARAMETRIC_CURVE) {
    myprintf("curve is not a bspline curve\n");
    return nullptr;
  }
  return &as_bspline(c)->spline;
}

// Gives 1 for an unknown id and 2 for a curve of another kind. The spline is not checked here: the
// caller must pass a valid curve spline.
int pj_set_curve_spline(int id, BSpline&& spline) {
  curve_record* c = pj_curve(id);
  if (!c) return 1;
  if (c->curve_type != PARAMETRIC_CURVE) return 2;
  bspline_curve* b = as_bspline(c);
  // Needed before the exchange: with search_ready still set, initialize_search would return at
  // once and the points of the old spline would stay.
  free_search(b);
  b->spline = std::move(spline);
  initialize_search_default(b);
  pj_invalidate_curve_tree();
  return 0;
}

int pj_curve_param_range(int id, double* start, double* end) {
  *start = 0.0;
  *end = 1.0;
  // Curves without a parameter range of their own keep the 0 to 1 set above and still return 0.
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("curve number %d out of range\n", id);
    return 1;
  }
  if (c->curve_type == PARAMETRIC_CURVE) {
    const BSplineDir& D = as_bspline(c)->spline.dirs[1];
    *start = D.first_knot();
    *end = D.last_knot();
  } else if (c->curve_type == IPROJ_CURVE && curve_is_parametric(c)) {
    // The CAD system knows the range of its curve.
    if (reference_curve_param_range(static_cast<const reference_curve*>(c), start, end) != 0) {
      // The defaults are set again in case the failed call wrote one of the outputs.
      myprintf("error in IProjCurve param_range\n");
      *start = 0.0;
      *end = 1.0;
      return 1;
    }
  }
  return 0;
}

namespace {

// One Newton iteration of a projection onto the curve, stepped from outside so that two of them
// can run side by side (their evaluations are independent, so the processor overlaps them).
struct newton_lane {
  const double* p = nullptr;
  // a and b bound the parameter, t is the next one to evaluate, the best_ values belong to the
  // last accepted step, and prev is its squared distance.
  double a = 0, b = 0, t = 0, best_t = 0, best_X[3] = {0, 0, 0}, best_T[3] = {0, 0, 0}, prev = DBL_MAX;
  bool have = false;
  int span = -1;  // the steps mostly stay in the span of the one before
  int step = 0;
  int state = 0;  // 0 running, 1 settled, -1 failed

  // The best values start as the caller's estimate, and the start is brought into the knot range.
  void begin(const bspline_curve* c, const double* p_, const double point[3], const double tangent[3], double start) {
    const BSplineDir& D = c->spline.dirs[1];
    p = p_;
    a = D.first_knot();
    b = D.last_knot();
    t = std::clamp(start, a, b);
    best_t = t;
    std::memcpy(best_X, point, sizeof best_X);
    std::memcpy(best_T, tangent, sizeof best_T);
  }
  // One step from the point and tangent at t (evaluation status r); leaves state 0 to go on.
  void advance(int r, const double X[3], const double X1[3]) {
    if (r != 0) {
      state = -1;
      return;
    }
    const double o = dist2(p, X);
    // The iteration ends on an exact hit or when the distance no longer falls; the negated test
    // also ends it on a NaN. A step that did not improve is not kept, so the answer is the step
    // before it.
    if (o == 0.0 || o >= FLT_MAX || !(o < prev)) {
      if (o < prev) keep(X, X1);
      state = have ? 1 : -1;
      return;
    }
    prev = o;
    keep(X, X1);
    const double s = length2(X1);
    // Without a tangent there is no direction to step in, and s is the divisor below.
    if (s == 0.0) {
      state = -1;
      return;
    }
    double d[3];
    sub(p, X, d);
    // The step projects the remaining offset on the tangent. For X(t) = (2t,0,0), p = (1,1,0) and
    // t = 0.1 it is 1.6 / 4 = 0.4, which lands on the foot at 0.5. The clamp holds t at an end of
    // the curve, where the repeated distance then settles it.
    t = std::clamp(t + dot(d, X1) / s, a, b);
    // A hundred steps without settling: no answer.
    if (step++ == 99) state = -1;
  }
  void keep(const double X[3], const double X1[3]) {
    best_t = t;
    std::memcpy(best_X, X, 3 * sizeof(double));
    std::memcpy(best_T, X1, 3 * sizeof(double));
    have = true;
  }
  // Writes the outputs only for a settled iteration, so otherwise the caller's estimate survives.
  int finish(double point[3], double tangent[3], double* parameter) const {
    if (state != 1) return 0;
    std::memcpy(point, best_X, sizeof best_X);
    std::memcpy(tangent, best_T, sizeof best_T);
    *parameter = best_t;
    return 1;
  }
};

}  // namespace

int refine_curve_projection(const bspline_curve* c, const double p[3], double point[3], double tangent[3],
                            double* parameter) {
  newton_lane l;
  l.begin(c, p, point, tangent, *parameter);
  while (l.state == 0) {
    double X[3], X1[3];
    // The evaluation is an argument of advance, so X and X1 are filled before its body reads them.
    l.advance(eval_curve_d_near(c->spline, l.t, X, X1, 3, nullptr, &l.span), X, X1);
  }
  return l.finish(point, tangent, parameter);
}

void refine_curve_projection_pair(const bspline_curve* c, const double p[3], double point[2][3],
                                  double tangent[2][3], double parameter[2], int settled[2]) {
  newton_lane l[2];
  for (int i = 0; i < 2; ++i) l[i].begin(c, p, point[i], tangent[i], parameter[i]);
  // Both advance together while both run; the loop below finishes whichever is left. Each lane has
  // its own state and span, so the results are those of two single calls.
  while (l[0].state == 0 && l[1].state == 0) {
    double X[2][3], X1[2][3];
    const int r0 = eval_curve_d_near(c->spline, l[0].t, X[0], X1[0], 3, nullptr, &l[0].span);
    const int r1 = eval_curve_d_near(c->spline, l[1].t, X[1], X1[1], 3, nullptr, &l[1].span);
    l[0].advance(r0, X[0], X1[0]);
    l[1].advance(r1, X[1], X1[1]);
  }
  for (newton_lane& one : l)
    while (one.state == 0) {
      double X[3], X1[3];
      one.advance(eval_curve_d_near(c->spline, one.t, X, X1, 3, nullptr, &one.span), X, X1);
    }
  for (int i = 0; i < 2; ++i) settled[i] = l[i].finish(point[i], tangent[i], &parameter[i]);
}

// Built on the first call and kept for the life of the program, so the reference may be stored.
const curve_kind_ops& bspline_curve_kind() {
  static const curve_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick

// ---- isocurves of parametric surfaces ------------------------------------------------------------

namespace gridbrick {

// Direction 0 holds u at x and the curve runs along v; direction 1 is the reverse. A range trims
// the curve, and one given from high to low also turns it round. The curve is not entered in the
// model: the caller owns it, or gets null.
bspline_curve* create_isocurve(int surface_id, int dir, double x, const char* name, int family, const double* range) {
  const surface_record* s = pj_surface(surface_id);
  if (!s) {
    myprintf("create_isocurve: no such surface\n");
    return nullptr;
  }
  const surface_kind_ops* k = surface_kind_of(s);
  const BSpline* surf = s->type == PARAM_SURFACE_TYPE && k && k->parametric.spline ? k->parametric.spline(s) : nullptr;
  if (!surf || surf->ndirs() != 3) {
    myprintf("surface is not parametric\n");
    return nullptr;
  }
  if (dir < 0 || dir > 1) {
    myprintf("dir out of range\n");
    return nullptr;
  }
  // The coefficients at x along direction dir + 1 are the control points of the curve along the
  // other direction.
  const int fixed = dir + 1, other = 2 - dir;
  const BSplineDir& od = surf->dirs[static_cast<size_t>(other)];
  const int d = surf->dim();
  BSpline curve(d, od.n, od.order, od.knots.data());
  curve.error = surf->error;
  // An x outside the surface gives the curve at the nearer edge.
  const double t = std::clamp(x, surf->dirs[static_cast<size_t>(fixed)].first_knot(),
                              surf->dirs[static_cast<size_t>(fixed)].last_knot());
  // The block written for one value has the size and order of the curve's coefficients. With u
  // fixed, 3 values per point and 5 points along v it is 5 * 3 = 15 doubles.
  surf->eval_in_dir(fixed, t, 1, curve.coefs.data(), nullptr);
  const double first = od.first_knot(), last = od.last_knot();
  double lo = first, hi = last;
  bool reversed = false;
  if (range) {
    lo = std::min(range[0], range[1]);
    hi = std::max(range[0], range[1]);
    const double e = od.param_tolerance();
    // A range no wider than two tolerances is too short for a curve and gives null without a
    // message.
    if (2.0 * e >= hi - lo) return nullptr;
    // A bound within the tolerance of the end, or beyond it, needs no cut, and subdivide would
    // refuse one there.
    if (lo > first + e) {
      BSpline parts[2];
      if (!curve.subdivide(1, lo, parts)) {
        myprintf("tminmax out of range\n");
        return nullptr;
      }
      curve = std::move(parts[1]);
    }
    if (hi < last - e) {
      BSpline parts[2];
      if (!curve.subdivide(1, hi, parts)) {
        myprintf("tminmax out of range\n");
        return nullptr;
      }
      curve = std::move(parts[0]);
    }
    // Turned after the cuts, because lo and hi are parameters of the curve before the reversal.
    if (range[0] > range[1]) {
      curve.reverse_dir(1);
      reversed = true;
    }
  }
  // The scan parameters of the direction the curve runs along place its points.
  std::vector<double> list;
  param_scan_grid g;
  if (k->parametric.scan_grid && k->parametric.scan_grid(s, &g)) {
    // The curve runs along the other direction, so a curve with u fixed takes the v parameters.
    const double* sp = dir == 0 ? g.v : g.u;
    const int ns = dir == 0 ? g.nv : g.nu;
    if (sp && ns >= 2) {
      // Finds by bisection the last interval whose start is not above y, or 0 when y lies below
      // them all. Rounding mid up makes a = mid a real advance; rounded down, the loop would hang
      // at b = a + 1.
      auto interval = [&](double y) {
        int a = 0, b = ns - 2;
        while (a < b) {
          const int mid = (a + b + 1) / 2;
          if (sp[mid] <= y) a = mid;
          else b = mid - 1;
        }
        return a;
      };
      const int ilo = interval(lo), ihi = interval(hi);
      list.push_back(lo);
      // Adds the scan parameters strictly between the ends and drops repeats. For the scan 0, 1,
      // 2, 3 with lo 0.5 and hi 2.5 the list becomes 0.5, 1, 2, 2.5.
      for (int i = ilo + 1; i <= ihi; ++i)
        if (sp[i] > list.back() && sp[i] < hi) list.push_back(sp[i]);
      list.push_back(hi);
      // The reversed spline has the parameters -t, so the list is turned and negated to rise
      // again: 0.5, 1, 2, 2.5 becomes -2.5, -2, -1, -0.5.
      if (reversed) {
        std::reverse(list.begin(), list.end());
        for (double& v : list) v = -v;
      }
    }
  }
  auto* c = new bspline_curve;
  c->spline = std::move(curve);
  c->set_max_size(FLT_MAX);
  c->dev = 0.0f;
  c->min_size = 0.0f;
  c->natural_size = 0.0f;
  for (double v : list) {
    double p[3];
    if (eval_curve_d(c->spline, v, p, nullptr, 3, nullptr) != 0) break;
    c->pnts.insert(c->pnts.end(), p, p + 3);
    c->params.push_back(static_cast<float>(v));
  }
  // If an evaluation failed, the partial points are dropped and initialize_search makes the usual
  // approximation. The same happens without scan parameters, where the list is empty.
  if (c->pnts.size() != 3 * list.size()) {
    c->pnts.clear();
    c->params.clear();
  }
  int relative = 0;
  const float tol = get_triangulation_tolerance(&relative);
  initialize_search(c, tol, relative);
  c->name = proj_strdup(name ? name : "");
  c->family = family;
  return c;
}

}  // namespace gridbrick
