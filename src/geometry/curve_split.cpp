// Cutting a curve at a vertex. split_curve runs in two phases: a check phase that finds everything
// the cut needs (the place on every pcurve, the spline halves or the mesh pieces, the piece names,
// the corrected coedge senses) and can still fail without trace, then a commit phase that cannot
// fail.
#include "geometry/curve_split.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve_intersect.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/mesh_curve_split.h"
#include "geometry/param_surface.h"
#include "geometry/pcurve_queries.h"
#include "geometry/pre_point.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/trim_loop.h"
#include "geometry/vertex_merge.h"
#include "geoprim/search_tree.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

constexpr int k_name_room = 1000;
// From this number on a piece number is no longer doubled. The pieces get a fresh suffix after the
// whole name instead, which keeps the numbers bounded however often a curve is cut.
constexpr long long k_big_piece_number = 715827882;

double dist3(const double* a, const double* b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s);
}

// Counts digits by repeated division, so 0 to 9 give 1 and 1431655765 gives 10. split_piece_names
// uses it to judge the length of a name before building it.
int decimal_length(long long v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Merges v into the end vertex e as a split does; the split's result (0).
int merge_at_end(pre_point* v, pre_point* e, float tol, printer_fn printer, int keep) {
  // The rank is lowered before the keep test, so an embedded end vertex that leaves v unmerged
  // still has its rank reduced to 1.
  if (e->rank > 1) e->rank = 1;
  if (keep && e->embedded) return 0;
  (void)merge_vertices(v, e, tol, printer, 1);
  return 0;
}

// A correction is recorded here and written later by apply_senses. This lets split_curve derive
// the senses in its check phase and still return an error with the coedges untouched.
struct sense_change {
  coedge* c;
  int sense;
};

// The senses the coedges of a B-spline curve should have; false when the curve's range cannot be
// read (the derivation ends).
bool derive_coedge_senses(curve_record* k, std::vector<sense_change>* out) {
  // Two sample points near the ends of the pcurve (or around its middle on a closed curve) are
  // mapped through the surface into space and projected onto the curve. If the curve parameter
  // grows from the first sample to the second the sense is 0, if it falls the sense is 1, and if
  // it is equal the old sense stays.
  out->clear();
  if (!k || k->curve_type != PARAMETRIC_CURVE) return true;
  const bool closed = k->ends[0] && k->ends[0] == k->ends[1];
  for (coedge* ce = k->coedges; ce; ce = ce->next) {
    if (!ce->lp || !ce->lp->surface || !ce->p_curve || ce->sense < 0) continue;
    const pcurve& pc = *ce->p_curve;
    const int n = pc.npnts();
    if (n < 2) continue;
    auto p = [&](int i, int c) { return pc.pnts[2 * static_cast<size_t>(i) + static_cast<size_t>(c)]; };
    double s[2][2];
    bool around = false;
    // With a single segment the samples lie at 10% and 90% of it, off the end points themselves.
    if (n == 2) {
      for (int c = 0; c < 2; ++c) {
        s[0][c] = 0.9 * p(0, c) + 0.1 * p(1, c);
        s[1][c] = 0.1 * p(0, c) + 0.9 * p(1, c);
      }
    } else if (closed) {
      // At the ends of a closed curve both samples would lie near the seam, where the parameter
      // jumps, so they are taken on either side of the middle. With 20 points m is 2, i0 is 8 and
      // i1 is 11, which puts the samples at point positions 8.9 and 11.1. Below 10 points the
      // sense is left as it is.
      if (n < 10) continue;
      const int m = std::max(1, n / 10);
      const int i0 = n / 2 - m, i1 = n / 2 + m - 1;
      const double w = n >= 11 ? 0.1 : 0.9;
      for (int c = 0; c < 2; ++c) {
        s[0][c] = w * p(i0, c) + (1 - w) * p(i0 + 1, c);
        s[1][c] = w * p(i1 + 1, c) + (1 - w) * p(i1, c);
      }
      around = true;
    } else {
      // The samples sit just inside the two ends: a tenth of the first and last segment inward
      // with up to 10 points, nine tenths inward with more.
      const double w = n <= 10 ? 0.9 : 0.1;
      for (int c = 0; c < 2; ++c) {
        s[0][c] = w * p(0, c) + (1 - w) * p(1, c);
        s[1][c] = w * p(n - 1, c) + (1 - w) * p(n - 2, c);
      }
    }
    double t[2];
    bool ok = true;
    for (int q = 0; q < 2 && ok; ++q) {
      double x[3];
      if (pj_eval_surface(ce->lp->surface->id, s[q], x, 0) != 0) {
        ok = false;
        break;
      }
      const float xf[3] = {float(x[0]), float(x[1]), float(x[2])};
      float on[3], tan[3];
      curve_proj_record rec;
      if (!pj_project_to_curve_unlimited_f(k->id, xf, on, tan, &rec)) ok = false;
      t[q] = rec.u;
    }
    // If a sample cannot be evaluated or projected, this coedge keeps its sense and the loop goes
    // on with the next one.
    if (!ok) continue;
    const double a = t[0], b = t[1];
    int want = ce->sense;
    bool decided = false;
    if (around) {
      double r0 = 0, r1 = 1;
      if (pj_curve_param_range(k->id, &r0, &r1) != 0) return false;
      // When the way between the samples is longer than the way round through the seam, they
      // straddle the seam and the comparison is turned about. On a range of 0 to 1 with a = 0.95
      // and b = 0.05, 0.9 exceeds 0.05 + 0.05, so the pcurve runs forward across the seam and the
      // sense is 0, although a > b.
      if (std::fabs(a - b) > std::fabs(std::min(a, b) - r0) + std::fabs(r1 - std::max(a, b))) {
        if (b > a) want = 1;
        else if (b < a) want = 0;
        decided = true;
      }
    }
    if (!decided) {
      if (a < b) want = 0;
      else if (a > b) want = 1;
    }
    if (want != ce->sense) out->push_back({ce, want});
  }
  return true;
}

void apply_senses(curve_record* k, const std::vector<sense_change>& changes, printer_fn printer) {
  for (const sense_change& s : changes) {
    // The coedge pointers come from derive_coedge_senses, so the changes must be applied before
    // coedges are removed. That function skips coedges without a loop or surface, which is why
    // both are used here unchecked.
    s.c->sense = s.sense;
    if (printer)
      printer("Resetting revbit on curve %s, surface %s\n", k->name ? k->name : "",
              s.c->lp->surface->name ? s.c->lp->surface->name : "");
  }
}

// Where the vertex lies on one coedge's pcurve, found in the check phase.
struct pcurve_cut {
  coedge* c;
  // The segment index and the fraction along it: y = 3 with z = 0.25 is a quarter of the way from
  // point 3 to point 4.
  int y;
  double z;
};

// The place of v on every pcurve of k; false after the message of the failing coedge.
bool locate_on_pcurves(curve_record* k, const float v[3], const char* message, printer_fn printer,
                       std::vector<pcurve_cut>* cuts) {
  cuts->clear();
  for (coedge* ce = k->coedges; ce; ce = ce->next) {
    // A coedge without a pcurve gets no cut and is no error; the coedge that split_curve later
    // puts beside it has no pcurve either.
    if (!ce->p_curve) continue;
    int y = 0;
    double z = 0;
    double uv[2];
    const int r = ce->lp ? locate_point_on_pcurve(v, *ce->p_curve, *ce->lp, &y, &z, uv) : 1;
    const surface_record* s = ce->lp ? ce->lp->surface : nullptr;
    // A place at the very start of the pcurve is refused like a failed search, since the part
    // before it would have no length.
    if (r != 0 || (y == 0 && z < 1e-6)) {
      if (printer)
        printer(message, double(v[0]), double(v[1]), double(v[2]), k->name ? k->name : "",
                s && s->name ? s->name : "", s ? s->id : -1);
      return false;
    }
    // The end of a segment is rewritten as the start of the next one, as split_pcurve_at expects z
    // below 1.
    if (z >= 1.0) {
      ++y;
      z = 0.0;
    }
    const int t = ce->p_curve->type;
    if (t != pcurve::k_polyline && t != pcurve::k_bspline) {
      if (printer) printer("unknown pcurve type!\n");
      return false;
    }
    // Segment y needs the points y and y + 1. This also catches a place at the far end of the
    // pcurve: with 5 points, y = 3 and z = 1 became y = 4 above, and 5 < 6 fails.
    if (ce->p_curve->npnts() < y + 2) {
      if (printer) printer("internal error(1) in split_curve\n");
      return false;
    }
    cuts->push_back({ce, y, z});
  }
  return true;
}


void copy_parameters(const curve_record* k, curve_record* p) {
  p->set_family(k->family);
  p->max_size = k->max_size;
  p->width = k->width;
  p->height_ratio = k->height_ratio;
  p->size_ratio = k->size_ratio;
  p->nlayers = k->nlayers;
  p->min_size = k->min_size;
  p->natural_size = k->natural_size;
  p->dev = k->dev;
  p->height = k->height;
  p->dscell_id = k->dscell_id;
  p->touched = 1;
  // split_curves_at_vertices passes over curves without this mark, so a piece needs it to be cut
  // again at further vertices.
  p->topology_mark = 1;   // takes part in topology building
}

// Puts end `end` of the curve at the head of v's list.
void link_end(curve_record* c, int end, pre_point* v) {
  if (v) (void)pj_set_curve_end(c->id, end, v->id);
}

}  // namespace

std::unique_ptr<pcurve> split_pcurve_at(pcurve& x, int y, double z) {
  auto p = std::make_unique<pcurve>();
  p->type = x.type;
  p->tolerance = x.tolerance;
  p->ctol = x.ctol;
  const int n = x.npnts();
  // k is the first old point that goes to the second part. With 5 points, y = 1 and z = 0.95, k is
  // 3: the new point replaces point 2, and the second part is the new point, then 3 and 4. In the
  // last segment the end point must stay even for z > 0.9, or the second part would shrink to a
  // single point.
  const int k = (z > 0.9 && y < n - 2) ? y + 2 : y + 1;
  const double w[2] = {(1 - z) * x.pnts[2 * static_cast<size_t>(y)] + z * x.pnts[2 * static_cast<size_t>(y) + 2],
                       (1 - z) * x.pnts[2 * static_cast<size_t>(y) + 1] + z * x.pnts[2 * static_cast<size_t>(y) + 3]};
  p->pnts.push_back(w[0]);
  p->pnts.push_back(w[1]);
  p->pnts.insert(p->pnts.end(), x.pnts.begin() + 2 * k, x.pnts.end());
  // keep is the number of points left in the first part, the last of which is overwritten by the
  // cut point. For y = 1 and z = 0.05 it is 2, so the cut point replaces point 1; for z = 0.5 it
  // is 3 and point 1 stays. In segment 0 the start point must stay, otherwise one point would
  // remain.
  const int keep = (z < 0.1 && y >= 1) ? y + 1 : y + 2;
  if (x.type == pcurve::k_bspline) {
    const bool marks = static_cast<int>(x.point_marks.size()) >= n;
    float pm = 0.0f;
    if (marks) {
      // The spline is cut at a parameter interpolated between the marks of the segment's two
      // points, with the same z that places the cut point.
      pm = static_cast<float>((1 - z) * x.point_marks[static_cast<size_t>(y)] + z * x.point_marks[static_cast<size_t>(y) + 1]);
      if (!(x.point_marks[static_cast<size_t>(y)] < x.point_marks[static_cast<size_t>(y) + 1]))
        myprintf("corrupt bspline pcurve1\n");
    }
    BSpline halves[2];
    if (marks && x.spline && x.spline->subdivide(1, pm, halves)) {
      for (BSpline& h : halves)
        if (h.error < 0) h.error = x.spline->error;
      for (const BSpline& h : halves)
        if (h.dirs.size() > 1 && h.dirs[1].first_knot() == h.dirs[1].last_knot()) bspline_error("created a degenerate curve!");
      *x.spline = std::move(halves[0]);
      p->spline = std::make_unique<BSpline>(std::move(halves[1]));
      p->point_marks.push_back(pm);
      // The marks are cut with the same k and keep as the points, so that mark i still belongs to
      // point i in both parts.
      p->point_marks.insert(p->point_marks.end(), x.point_marks.begin() + k, x.point_marks.end());
      x.point_marks.resize(static_cast<size_t>(keep));
      x.point_marks.back() = pm;
    } else {
      bspline_error("failed to split bspline bcurve!");
      // Both parts must change kind together with the loss of the spline and its marks; the points
      // are still cut below and carry the shape alone.
      x.type = p->type = pcurve::k_polyline;
      x.spline.reset();
      x.point_marks.clear();
    }
  }
  x.pnts.resize(2 * static_cast<size_t>(keep));
  // The first part ends in exactly the values the second part starts with, so the two parts meet
  // without a gap.
  x.pnts[2 * static_cast<size_t>(keep) - 2] = w[0];
  x.pnts[2 * static_cast<size_t>(keep) - 1] = w[1];
  return p;
}

void split_piece_names(const char* name, std::string* first, std::string* second) {
  static long long fallback_counter = 0;
  std::string s = name ? std::string(name, strnlen(name, k_name_room - 1)) : std::string();
  // j ends at the first of the trailing digits. They count as a piece number only after a dot:
  // "wall.3" has base "wall" and number 3, while "wall3" is a base of its own and gives "wall3.2"
  // and "wall3.3".
  size_t j = s.size();
  while (j > 0 && std::isdigit(static_cast<unsigned char>(s[j - 1]))) --j;
  std::string base = s;
  long long k = 1;
  if (j > 0 && s[j - 1] == '.') {
    base = s.substr(0, j - 1);
    k = 0;
    for (size_t i = j; i < s.size(); ++i) {
      k = k * 10 + (s[i] - '0');
      // Stopping here keeps a long run of digits from overflowing. The exact value no longer
      // matters, because numbers this large are all handled by the appended suffix.
      if (k > 4 * k_big_piece_number) {
        k = 4 * k_big_piece_number;
        break;
      }
    }
    if (k == 0) k = 1;
  }
  // The larger of the two numbers gives the longer name, so testing its length covers both pieces.
  const long long next = k < k_big_piece_number ? 2 * k + 1 : 2 * k_big_piece_number + 1;
  if (static_cast<long long>(base.size()) + 1 + decimal_length(next) >= k_name_room ||
      (k > k_big_piece_number && static_cast<long long>(s.size()) + 3 >= k_name_room)) {
    std::string* out[2] = {first, second};
    for (std::string* o : out) {
      do {
        *o = "long_name." + std::to_string(++fallback_counter);
      } while (*o == base);
    }
    return;
  }
  // The whole name becomes the new base: "wall.715827882" gives "wall.715827882.2" and
  // "wall.715827882.3", and a later cut of the first counts on from 2 to 4 and 5.
  if (k >= k_big_piece_number) {
    *first = s + ".2";
    *second = s + ".3";
    return;
  }
  *first = base + "." + std::to_string(2 * k);
  *second = base + "." + std::to_string(2 * k + 1);
}

float curve_split_extent(int curve_id, int end) {
  curve_record* k = pj_curve(curve_id);
  if (!k || end < 0 || end > 1) return 0.0f;
  float e = pj_curve_extent(curve_id);
  if (k->ends[end]) e = std::min(e, vertex_min_curve_extent(k->ends[end]->id));
  return e;
}

void reset_coedge_senses(int curve_id, int unused, printer_fn printer) {
  (void)unused;
  // An unknown id yields no curve and so an empty list of changes, which makes the call do
  // nothing.
  curve_record* k = pj_curve(curve_id);
  std::vector<sense_change> changes;
  (void)derive_coedge_senses(k, &changes);
  apply_senses(k, changes, printer);
}

int split_curve(curve_record* k, pre_point* v, float tol, int first, printer_fn printer, curve_record* pieces[2],
                int keep) {
  // Both stay null unless the curve is replaced. A ring opened at v also returns 1 with null
  // pieces, so a caller must test the pieces before using them.
  pieces[0] = pieces[1] = nullptr;
  if (!k || !v || pj_curve(k->id) != k) {
    if (printer) printer("cr doesn't seem to exist\n");
    return -1;
  }
  // ---- check phase: nothing changes until every step that can fail has passed.
  std::vector<sense_change> senses;
  (void)derive_coedge_senses(k, &senses);
  double q[3], tan[3];
  curve_proj_record rec;
  if (!pj_project_to_curve_unlimited(k->id, v->location, q, tan, &rec)) {
    if (printer) printer("cr doesn't seem to exist\n");
    return -1;
  }
  // The distance allowed between v and the curve is tol, but at most 0.5% of the curve length,
  // with lengths below 1 counted as 1. With tol = 0.1, a curve of length 40 allows 0.1 and one of
  // length 2 allows 0.01.
  const float f = static_cast<float>(std::min(0.005 * std::max(pj_curve_length(k->id), 1.0), double(tol)));
  if (dist3(v->location, q) > f) return -1;
  for (int j = 0; j < 2; ++j) {
    pre_point* e = k->ends[j];
    if (!e) continue;
    if (e == v) return 0;
    const double d = dist3(v->location, e->location);
    // Being within tol is not enough on a short curve, where it could cover the whole curve. With
    // tol = 0.1 and an extent of 0.05, a vertex 0.02 from the end is merged into it, while one at
    // 0.04 exceeds half the extent and goes on to the cut.
    if (d <= tol && (d <= 0.5 * curve_split_extent(k->id, j) || d <= FLT_EPSILON)) {
      apply_senses(k, senses, printer);
      return merge_at_end(v, e, tol, printer, keep);
    }
  }
  const float vf[3] = {float(v->location[0]), float(v->location[1]), float(v->location[2])};
  std::vector<pcurve_cut> cuts;
  BSpline halves[2];
  mesh_curve* mesh_pieces[2] = {nullptr, nullptr};
  if (k->curve_type == PARAMETRIC_CURVE) {
    auto* b = static_cast<bspline_curve*>(k);
    const BSplineDir& d = b->spline.dirs[1];
    const double t0 = d.first_knot(), t1 = d.last_knot();
    // The margin scales with the knot values: a range of 0 to 10 gives 1e-6. A parameter within it
    // counts as the curve's end, where a cut would leave a half of no length.
    const double eps = 1e-7 * std::max(std::fabs(t0), std::fabs(t1));
    const float t = static_cast<float>(rec.u);
    for (int j = 0; j < 2; ++j) {
      const bool at_end = j == 0 ? t <= t0 + eps : t >= t1 - eps;
      if (!at_end) continue;
      apply_senses(k, senses, printer);
      if (k->ends[j]) return merge_at_end(v, k->ends[j], tol, printer, keep);
      if (printer) printer("missing curve end from curve %s\n", k->name ? k->name : "");
      return 0;
    }
    if (!locate_on_pcurves(k, vf, "error-1 projecting (%f %f %f) to pcurve of curve %s on surface %s %d\n", printer,
                           &cuts))
      return -1;
    // The halves are built in local splines and the curve's own spline is not replaced, so a
    // failure here leaves nothing to undo.
    bool halves_ok = b->spline.check() == 0 && b->spline.subdivide(1, t, halves);
    for (int p = 0; p < 2 && halves_ok; ++p) {
      if (halves[p].error < 0) halves[p].error = b->spline.error;
      halves_ok = halves[p].check() == 0;
    }
    if (!halves_ok) {
      if (printer) printer("error splitting curve\n");
      return -1;
    }
  } else if (k->curve_type == MESH_CURVE) {
    if (!locate_on_pcurves(k, vf, "error-2 projecting (%f %f %f) to pcurve of curve %s on surface %s %d\n", printer,
                           &cuts))
      return -1;
    auto* m = static_cast<mesh_curve*>(k);
    const int r = split_mesh_curve(m, rec.a, rec.b, vf, mesh_pieces, printer, tol);
    if (r < -1) {
      // Results below -1 name an end of the curve: -2 means end 0 and -3 means end 1.
      const int e = -2 - r;
      apply_senses(k, senses, printer);
      if (k->ends[e]) return merge_at_end(v, k->ends[e], tol, printer, keep);
      link_end(k, e, v);
      return 0;
    }
    // Both pieces being the curve itself means a ring that v opens. It stays one curve under its
    // own id, with v linked as both of its ends.
    if (r == 0 && mesh_pieces[0] == k && mesh_pieces[1] == k) {
      if (k->ends[0] || k->ends[1]) {
        if (printer) printer("loop curve already has ends!\n");
        return -1;
      }
      apply_senses(k, senses, printer);
      link_end(k, 0, v);
      link_end(k, 1, v);
      return 1;
    }
    if (r != 0 || !mesh_pieces[0] || !mesh_pieces[1] || mesh_pieces[0] == mesh_pieces[1]) {
      if (printer) printer("error splitting mesh curve\n");
      return -1;
    }
  } else {
    if (printer) printer("internal error(2) in split_curve, cr name = %s\n", k->name ? k->name : "");
    return -1;
  }
  std::string names[2];
  split_piece_names(k->name ? k->name : "curve", &names[0], &names[1]);
  // If either name is taken, both are derived again from the first one: with "wall.3" in use,
  // "wall" moves on from 2 and 3 to "wall.4" and "wall.5".
  while (pj_curve_index(names[0].c_str()) >= 0 || pj_curve_index(names[1].c_str()) >= 0) {
    const std::string from = names[0];
    split_piece_names(from.c_str(), &names[0], &names[1]);
  }

  // ---- commit phase.
  apply_senses(k, senses, printer);
  curve_record* made[2] = {nullptr, nullptr};
  if (k->curve_type == PARAMETRIC_CURVE) {
    int relative = 0;
    const float ttol = get_triangulation_tolerance(&relative);
    for (int p = 0; p < 2; ++p) {
      const int id = pj_new_bspline_curve(std::move(halves[p]), names[p].c_str(), ttol, relative, 1e10f, 0.0f, 0.0f, -1);
      GB_ASSERT(id >= 0);
      made[p] = pj_curve(id);
    }
  } else {
    for (int p = 0; p < 2; ++p) {
      const int id = pj_add_curve(mesh_pieces[p], names[p].c_str(), -1);
      GB_ASSERT(id >= 0);
      made[p] = mesh_pieces[p];
    }
  }
  for (int p = 0; p < 2; ++p) {
    copy_parameters(k, made[p]);
    if (made[p]->curve_type == MESH_CURVE) mesh_curve_initialize_search(static_cast<mesh_curve*>(made[p]));
    pieces[p] = made[p];
  }
  // The end vertices are noted before the curve is unlinked from them, because the pieces are
  // linked to them afterwards. The first piece runs from the old start to v, the second from v to
  // the old end.
  pre_point* old_ends[2] = {k->ends[0], k->ends[1]};
  if (k->id >= first) {
    curve_unlink_end(k, 0);
    curve_unlink_end(k, 1);
  }
  link_end(made[0], 0, old_ends[0]);
  link_end(made[0], 1, v);
  link_end(made[1], 0, v);
  link_end(made[1], 1, old_ends[1]);
  // The coedges: each old one keeps the part of its pcurve before v, a new one beside it in the
  // loop takes the part after v.
  std::vector<coedge*> old;
  // The coedges are gathered first because linking one to a piece moves it out of this list, and
  // following next would then leave the old curve.
  for (coedge* ce = k->coedges; ce; ce = ce->next) old.push_back(ce);
  for (coedge* o : old) {
    // With sense 1 the pcurve runs against the curve, so its part before v belongs to the second
    // piece. The old coedge then goes to made[1] and the new one to made[0]; with other senses it
    // is the other way round.
    const int s = o->sense == 1 ? 1 : 0;
    auto n = std::make_unique<coedge>();
    n->sense = o->sense;
    n->lp = o->lp;
    coedge_link_curve(*o, made[s]);
    coedge_link_curve(*n, made[1 - s]);
    for (const pcurve_cut& c : cuts)
      if (c.c == o && o->p_curve) n->p_curve = split_pcurve_at(*o->p_curve, c.y, c.z);
    if (loop* lp = o->lp) {
      // The new coedge goes directly after the old one, whatever the sense, because it holds the
      // later part of the pcurve and the loop order follows the pcurves.
      auto it = std::find_if(lp->coedges.begin(), lp->coedges.end(),
                             [o](const std::unique_ptr<coedge>& p) { return p.get() == o; });
      lp->coedges.insert(it == lp->coedges.end() ? it : it + 1, std::move(n));
    }
  }
  // Deletion comes last, since the parameters, ends and coedges above are still read from the old
  // curve.
  if (k->id >= first) pj_delete_curve(k->id, 0);
  return 1;
}

namespace {

// Tree items are vertex ids (plus one, so that none is null): a cut may merge vertices away,
// and an id can be looked up again where a pointer could not.
search_item vertex_item(int id) { return reinterpret_cast<search_item>(static_cast<intptr_t>(id) + 1); }
int vertex_of(search_item item) { return static_cast<int>(reinterpret_cast<intptr_t>(item) - 1); }

void point_box(search_item item, float mn[3], float mx[3]) {
  const pre_point* p = pj_pre_point(vertex_of(item));
  for (int a = 0; a < 3; ++a) mn[a] = mx[a] = p ? static_cast<float>(p->location[a]) : 0.0f;
}

void collect_vertex(search_item item, void* data) { static_cast<std::vector<int>*>(data)->push_back(vertex_of(item)); }

}  // namespace

void split_curves_at_vertices(float tol, printer_fn printer, int first, int choice) {
  std::vector<search_item> items;
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (pre_point* p = pj_pre_point(i); p && p->topo_point) items.push_back(vertex_item(i));
  if (items.empty()) return;
  search_tree tree;
  tree.build(static_cast<int>(items.size()), items.data(), point_box);
  // The number of curves is read again on each pass, so pieces added by a cut are visited too and
  // can be cut at their remaining vertices.
  for (int i = std::max(first, 0); i < pj_n_curves(); ++i) {
    curve_record* k = pj_curve(i);
    if (!k || !k->topology_mark) continue;
    float t = tol;
    if (choice < 0) t = k->curve_type == PARAMETRIC_CURVE ? static_cast<bspline_curve*>(k)->apprx_tol : 0.01f;
    float lo[3], hi[3];
    if (!pj_curve_bbox(i, lo, hi)) continue;
    for (int a = 0; a < 3; ++a) {
      lo[a] -= t;
      hi[a] += t;
    }
    // Found vertices go by id, so that the cut order does not depend on the tree's layout.
    std::vector<int> found;
    tree.query(lo, hi, collect_vertex, &found);
    std::sort(found.begin(), found.end());
    for (int vid : found) {
      // Curve and vertex are looked up afresh for each id, because an earlier split_curve call in
      // this loop may have merged a vertex away or given the curve a new end.
      curve_record* kk = pj_curve(i);
      pre_point* v = pj_pre_point(vid);
      if (!kk || !v || !v->topo_point || kk->ends[0] == v || kk->ends[1] == v) continue;
      float blo[3], bhi[3];
      if (!pj_curve_bbox(i, blo, bhi)) break;
      // This is the squared distance from the vertex to the curve's box, zero inside it. The tree
      // query also returns vertices near the corners of the enlarged box: with t = 0.1, one that
      // is 0.08 outside in both x and y passes the query, but 0.0128 exceeds 0.01 and saves the
      // projection.
      double d2 = 0;
      for (int a = 0; a < 3; ++a) {
        const double x = v->location[a];
        const double e = x < blo[a] ? blo[a] - x : x > bhi[a] ? x - bhi[a] : 0.0;
        d2 += e * e;
      }
      if (d2 > double(t) * t) continue;
      double q[3], tan[3];
      curve_proj_record rec;
      if (!pj_project_to_curve_unlimited(i, v->location, q, tan, &rec) &&
          !pj_project_to_curve_unlimited(i, v->location, q, tan, &rec)) {
        if (printer) printer("curve doesn't exist!\n");
        continue;
      }
      if (dist3(v->location, q) > t) continue;
      curve_record* pieces[2];
      // A result of 1 does not by itself end the loop. An opened ring keeps its id, so the
      // remaining vertices are still tried on it.
      const int r = split_curve(kk, v, t, first, printer, pieces, 0);
      // The curve was replaced: its pieces come later in the visit.
      if (r == 1 && !pj_curve(i)) break;
    }
  }
  tree.clear();
}

}  // namespace gridbrick
