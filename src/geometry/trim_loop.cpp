// Readers, writer and copies of trim loops, their coedges and pcurves.
#include "geometry/trim_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/unlinked_coedges.h"
#include "utils/command_interp.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Includes the terminator: a line that fills all 4095 characters without ending in a newline
// counts as cut off.
constexpr int k_line = 4096;
constexpr int k_words = 128;
constexpr int k_max_words = 100;
// Below this a spread of control-point coordinates counts as none (the smallest normal float).
constexpr double k_flat_spread = 1.1754943508222875e-38;

// A second read overwrites text and words, so whatever is needed from one line has to be used
// before the next is read.
struct line_words {
  char text[k_line];
  char* words[k_words];
  int n = 0;
  // The next line split into words; false at the end of the data.
  // A line longer than the buffer or of more than 100 words is refused whole (as the end of the
  // data, after a message): splitting it would read its tail as the next line.
  bool read(DataSupply* supply, printer_fn printer = myprintf) {
    if (!supply->read_line(text, k_line)) return false;
    const size_t len = std::strlen(text);
    if (len == static_cast<size_t>(k_line - 1) && text[len - 1] != '\n') {
      printer("trim loop line longer than %d characters\n", k_line - 2);
      return false;
    }
    // This first call gets no word array and serves only for the count, so an overlong line is
    // refused before the word array is filled.
    if (break_line(text, nullptr, 0) > k_max_words) {
      printer("trim loop line with more than %d words\n", k_max_words);
      return false;
    }
    // A negative count is turned into an empty line; is() then answers false for any word, and
    // callers need no test of their own.
    n = break_line(text, words, k_words);
    if (n < 0) n = 0;
    return true;
  }
  bool is(int i, const char* w) const { return i < n && std::strcmp(words[i], w) == 0; }
};

bool scan_int(const char* w, int* out) { return w && std::sscanf(w, "%d", out) == 1; }
// An infinite or nan word has already been stored in *out when the result is false, so the caller
// must not use the value then.
bool scan_double(const char* w, double* out) { return w && std::sscanf(w, "%lf", out) == 1 && std::isfinite(*out); }

// The one-point curve a vertex coedge at prescribed point p lies on; false when it cannot be made.
bool attach_degenerate_curve(coedge& c, int point_id) {
  pre_point* p = pj_pre_point(point_id);
  if (!p) return false;
  char name[1024];
  pj_unique_curve_piece_name("degen_curve", name);
  const float xyz[3] = {static_cast<float>(p->location[0]), static_cast<float>(p->location[1]),
                        static_cast<float>(p->location[2])};
  int id = -1;
  if (!self_curve_new_mesh_curve(1, xyz, 0, nullptr, p->family, name, &id) || id < 0) return false;
  // Both ends get the same prescribed point. write_trim_loop relies on this when it takes the
  // vertex name from ends[0] alone.
  for (int end = 0; end < 2; ++end)
    if (pj_set_curve_end(id, end, point_id) != 0) return false;
  coedge_link_curve(c, pj_curve(id));
  // From here on the curve pointer stands for the vertex; the name was that of a point, not of a
  // curve.
  c.curve_name.clear();
  return c.curve != nullptr;
}

// Writes comma-separated values, five to a line, the last line being shorter if need be: 7 values
// give a line of 5 and a line of 2. The last value ends its line instead of leaving a comma; an
// empty vector writes nothing.
void write_numbers_by_five(const std::vector<double>& v, FILE* f) {
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    std::fprintf(f, "%.14g", v[i]);
    std::fputs((i % 5 == 4 || i + 1 == n) ? "\n" : ",", f);
  }
}

void write_polyline(const pcurve& pc, FILE* f) {
  std::fprintf(f, "polyline n_points %d\n", pc.npnts());
  for (int i = 0; i < pc.npnts(); ++i)
    std::fprintf(f, "%.14g,%.14g\n", pc.pnts[static_cast<size_t>(2 * i)], pc.pnts[static_cast<size_t>(2 * i + 1)]);
}

// Writes the pcurve in the form that read_coedge reads back, giving 0, or 1 for a type or order it
// cannot write. The pcurve is not const because a spline type without a spline is turned into a
// polyline for good, not just for the output.
int write_pcurve(pcurve& pc, FILE* f, int version) {
  if (pc.type == pcurve::k_bspline && !pc.spline) {
    myprintf("missing spline for pcurve!\n");
    myprintf("writing as standard pcurve\n");
    pc.type = pcurve::k_polyline;
  }
  // For versions up to 40 a spline pcurve goes out as its point approximation in pnts, without the
  // spline and its options.
  if (pc.type == pcurve::k_polyline || (pc.type == pcurve::k_bspline && version <= 40)) {
    write_polyline(pc, f);
    return 0;
  }
  if (pc.type != pcurve::k_bspline) {
    myprintf("unknown pcurve type\n");
    return 1;
  }
  const BSpline& s = *pc.spline;
  // A curve's own direction is dirs[1], so two directions must exist before its order can be
  // looked at.
  if (s.ndirs() < 2 || s.dirs[1].order <= 0) {
    myprintf("order out of range for bspline_pcurve\n");
    return 1;
  }
  std::fputs("bspline", f);
  // Full precision: "%lf" would cut tolerances and ends to six decimals.
  if (pc.ctol >= 0) std::fprintf(f, " ctol %.14g", pc.ctol);
  if (pc.flags & pcurve::k_use_start) std::fprintf(f, " use_start %.14g", pc.start);
  if (pc.flags & pcurve::k_use_end) std::fprintf(f, " use_end %.14g", pc.end);
  std::fputs("\n", f);
  const BSplineDir& d = s.dirs[1];
  const int dim = s.dim();
  // The third number is 0 for control points of two components and 1 for those of three.
  std::fprintf(f, "%d,%d,%d\n", d.n, d.order, dim - 2);
  write_numbers_by_five(d.knots, f);
  // The coefficients lie point after point, dim doubles each: with dim 3, point 2 starts at
  // coefs[6].
  for (int i = 0; i < d.n; ++i) {
    const double* c = s.coefs.data() + static_cast<size_t>(i) * static_cast<size_t>(dim);
    if (dim == 2)
      std::fprintf(f, "%.14g,%.14g\n", c[0], c[1]);
    else
      std::fprintf(f, "%.14g,%.14g,%.14g\n", c[0], c[1], c[2]);
  }
  return 0;
}

}  // namespace

// ---- pcurves ---------------------------------------------------------------------------------------

int bspline_pcurve::make_points(pcurve& pc, double tol) {
  // Replaces pnts and point_marks by an approximation of the spline within tol; 1 and no change
  // without a spline.
  if (!pc.spline) return 1;
  std::vector<double> pts;
  std::vector<float> params;
  (void)bspline_curve_apprx(*pc.spline, pts, tol, 0, &params, 2);
  pc.pnts.swap(pts);
  pc.point_marks.assign(params.begin(), params.end());
  // The points are already swapped in, so npnts() is the new count and the marks come out at
  // exactly one per point.
  pc.point_marks.resize(static_cast<size_t>(pc.npnts()), 0.0);
  pc.tolerance = tol;
  check(pc);
  return 0;
}

// Reports problems by message only and returns nothing, so callers go on with the pcurve as it is.
void bspline_pcurve::check(const pcurve& pc) {
  if (!pc.spline)
    myprintf("missing bspline in bspline_pcurve::check\n");
  else
    (void)pc.spline->check();
  // The negated comparison catches equal marks and nan as well as falling ones. Writing i + 1 <
  // size keeps an empty vector from wrapping round to a huge bound.
  for (size_t i = 0; i + 1 < pc.point_marks.size(); ++i)
    if (!(pc.point_marks[i] < pc.point_marks[i + 1])) myprintf("corrupt bspline pcurve\n");
}

void pcurve_check(const pcurve& pc) {
  if (pc.type == pcurve::k_bspline) bspline_pcurve::check(pc);
}

// Turns the direction of the pcurve round and, with swap_uv, exchanges u and v as well. Points,
// marks and spline are changed together, since they describe the same curve.
void pcurve_reverse(pcurve& pc, int swap_uv) {
  const size_t n = pc.pnts.size() / 2;
  // Pairs are swapped from both ends towards the middle; with an odd count the middle one stays.
  // For no points both indices are 0 and nothing is touched.
  for (size_t i = 0, j = n ? n - 1 : 0; i < j; ++i, --j) {
    std::swap(pc.pnts[2 * i], pc.pnts[2 * j]);
    std::swap(pc.pnts[2 * i + 1], pc.pnts[2 * j + 1]);
  }
  if (swap_uv)
    for (size_t i = 0; i < n; ++i) std::swap(pc.pnts[2 * i], pc.pnts[2 * i + 1]);
  // Marks of a polyline just follow their points; the change of sign further down is for spline
  // parameters alone.
  if (pc.type != pcurve::k_bspline) {
    std::reverse(pc.point_marks.begin(), pc.point_marks.end());
    return;
  }
  if (pc.spline && pc.spline->ndirs() >= 2) {
    pc.spline->reverse_dir(1);
    // Only the first two components change places; a third one stays with its control point.
    if (swap_uv) {
      const int dim = pc.spline->dim();
      for (int i = 0; i < pc.spline->dirs[1].n; ++i) {
        double* c = pc.spline->coefs.data() + static_cast<size_t>(i) * static_cast<size_t>(dim);
        std::swap(c[0], c[1]);
      }
    }
  }
  // Reversal maps t to -t: the parameters stay increasing.
  std::reverse(pc.point_marks.begin(), pc.point_marks.end());
  // Marks 0, 0.25, 1 are reversed to 1, 0.25, 0 and then negated to -1, -0.25, 0, which ascend
  // again as bspline_pcurve::check demands.
  for (double& t : pc.point_marks) t = -t;
}

// Both the order of the coedges and the direction of each must turn: A, B, C becomes C, B, A, each
// run backwards, so that the end of one still meets the start of the next.
void loop_reverse(loop& lp, int swap_uv) {
  std::reverse(lp.coedges.begin(), lp.coedges.end());
  for (std::unique_ptr<coedge>& c : lp.coedges)
    if (c) c->flip(swap_uv);
}

// Merges runs of points along lines of constant u or v, in place; slanted straight runs are kept.
// For example (1,0), (1,1), (1,2), (2,2) becomes (1,0), (1,2), (2,2): the third point replaces the
// second, and the fourth shares no coordinate with both kept points before it.
void compress_polyline(pcurve& pc) {
  const int n = pc.npnts();
  if (n <= 2) return;
  double* p = pc.pnts.data();
  // A coordinate of exactly 0 never counts as equal: the test is relative to the newer point.
  auto same = [](double a, double b, double c) {
    const double lim = 1e-10 * std::fabs(c);
    return std::fabs(a - c) < lim && std::fabs(b - c) < lim;
  };
  // kept never exceeds i, so a point is written no further on than where it was read and no unread
  // point is lost.
  int kept = 2;
  for (int i = 2; i < n; ++i) {
    // a and b are the last two points kept so far, not the input neighbours of c, so a long run
    // shrinks step by step to its two ends.
    const double* a = p + 2 * (kept - 2);
    const double* b = p + 2 * (kept - 1);
    const double* c = p + 2 * i;
    // Only a point on the way from a to c goes: a run that turns back (a jump across a seam
    // along the line, from one side of the range to the other) keeps its turning point.
    auto on_the_way = [&](int d) { return (b[d] - a[d]) * (c[d] - b[d]) >= 0.0; };
    const bool run = (same(a[0], b[0], c[0]) && on_the_way(1)) || (same(a[1], b[1], c[1]) && on_the_way(0));
    // In a run the new point takes the place of b; otherwise it is appended behind it.
    const int at = run ? kept - 1 : kept;
    p[2 * at] = c[0];
    p[2 * at + 1] = c[1];
    if (!run) ++kept;
  }
  pc.pnts.resize(static_cast<size_t>(2 * kept));
}

// Reads the numbers that follow a polyline header line, whose words are argv with the type word
// first. Unknown words are skipped with a message; a missing or negative count, a non-finite
// number or the end of the data gives null. Counts 0 and 1 are accepted here, and read_trim_loop
// drops a coedge with a single point.
std::unique_ptr<pcurve> read_polyline_pcurve(int argc, char** argv, DataSupply* supply, printer_fn printer) {
  int n = -1;
  bool have = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "n_points") == 0 && i + 1 < argc) {
      // A repeated n_points overrides the earlier one, and a failed scan makes the count missing
      // again.
      have = scan_int(argv[++i], &n);
    } else {
      printer("skipping polyline argument %s\n", argv[i]);
    }
  }
  if (!have) {
    printer("mandatory agrument n_points missing\n");
    return nullptr;
  }
  if (n < 0) {
    printer("illegal number of polyline points %d\n", n);
    return nullptr;
  }
  auto pc = std::make_unique<pcurve>();
  // Grown as the numbers arrive: a count beyond the data fails at its end, not in an allocation.
  for (int64_t i = 0; i < 2 * int64_t(n); ++i) {
    double v = 0;
    if (supply->read_double(&v) != 0) return nullptr;
    if (!coordinate_is_finite(v)) {
      printer("polyline pcurve point %d is not a finite number\n", static_cast<int>(i / 2));
      return nullptr;
    }
    pc->pnts.push_back(v);
  }
  return pc;
}

// Reads the options of a bspline header line as pairs of name and value, then the spline itself.
// The first bad option ends the option scan with a message but not the reading: the spline data
// follow anyway and must be consumed. The result may be a plain polyline where the spline is no
// more than that.
std::unique_ptr<pcurve> read_bspline_pcurve(int argc, char** argv, DataSupply* supply, printer_fn printer) {
  double ctol = -1.0, start = 0.0, end = 0.0;
  unsigned flags = 0;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    // Null when the option is the last word; scan_double answers false for null, so a missing
    // value is treated like an unreadable one.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(w, "ctol") == 0) {
      if (!scan_double(v, &ctol)) {
        printer("error scanning bspline pcurve tolerance");
        // The failed scan may have stored a non-finite value, so the mark for no tolerance is put
        // back.
        ctol = -1.0;
        break;
      }
    } else if (std::strcmp(w, "use_start") == 0) {
      if (!scan_double(v, &start)) {
        printer("error scanning bspline pcurve start_end[0]");
        break;
      }
      // Set only after a successful scan, so a start without its flag means nothing; the same goes
      // for the end.
      flags |= pcurve::k_use_start;
    } else if (std::strcmp(w, "use_end") == 0) {
      if (!scan_double(v, &end)) {
        printer("error scanning bspline pcurve start_end[1]");
        break;
      }
      flags |= pcurve::k_use_end;
    } else {
      printer("unknown option %s", w);
      break;
    }
    // Steps over the value, which is already used; the loop header then moves to the next option
    // name.
    ++i;
  }
  BSpline s;
  if (!read_spline_curve(supply, 2, 1, printer, &s)) {
    printer("error defining parameter space bspline curve\n");
    return nullptr;
  }
  auto pc = std::make_unique<pcurve>();
  const int n = s.dirs[1].n, dim = s.dim();
  const double* cp = s.coefs.data();
  auto flat = [&](int c) {
    const double r = s.coord_range(c);
    return r >= 0 && r < k_flat_spread;
  };
  // A spline of constant u or constant v becomes the straight line from its first to its last
  // control point. Control points (0.5,0), (0.5,0.4), (0.5,1) have no spread in u and give the two
  // points (0.5,0) and (0.5,1). The options of the header line do not apply to such a line.
  if (flat(0) || flat(1)) {
    const double* last = cp + static_cast<size_t>(n - 1) * static_cast<size_t>(dim);
    pc->pnts = {cp[0], cp[1], last[0], last[1]};
    return pc;
  }
  // A spline of order 2 is linear between its control points, so these are the polyline itself.
  // With a third component they are not plain (u,v) pairs, and the spline is kept.
  if (s.dirs[1].order == 2 && dim == 2) {
    pc->pnts.assign(cp, cp + static_cast<size_t>(2 * n));
    return pc;
  }
  // pnts stays empty for a spline; bspline_pcurve::make_points fills it from the spline for a
  // given tolerance.
  pc->type = pcurve::k_bspline;
  pc->spline = std::make_unique<BSpline>(std::move(s));
  pc->ctol = ctol;
  pc->flags = flags;
  pc->start = start;
  pc->end = end;
  return pc;
}

// ---- coedges on their curves -------------------------------------------------------------------------

coedge::~coedge() {
  // The destructor takes the coedge off its curve's list, so the curve must still exist when a
  // linked coedge dies. Walking by the address of the link handles the head of the list like any
  // other place.
  if (curve) {
    coedge** at = &curve->coedges;
    while (*at && *at != this) at = &(*at)->next;
    if (*at)
      *at = next;
    else
      myprintf("coedge %p not on list of coedges at curve %s\n", static_cast<void*>(this),
               curve->name ? curve->name : "");
  }
  curve = nullptr;
  next = nullptr;
  coedge_unindex_name(*this);
}

// Sense and pcurve turn together; changing one alone would make the coedge run one way on the 3D
// curve and the other way in the parameter plane.
void coedge::flip(int swap_uv) {
  sense = sense == 0 ? 1 : 0;
  if (p_curve) pcurve_reverse(*p_curve, swap_uv);
}

// Takes the coedge off its curve's list and forgets the name too, so it will not be linked again
// by name. The coedge itself and its pcurve live on.
void coedge_detach_curve(coedge& c) {
  if (c.curve) {
    coedge** at = &c.curve->coedges;
    while (*at && *at != &c) at = &(*at)->next;
    if (*at) *at = c.next;
  }
  c.curve = nullptr;
  c.next = nullptr;
  c.curve_name.clear();
}

void coedge_link_curve(coedge& c, curve_record* curve) {
  // Linking twice to the same curve would make the coedge its own successor and the list endless.
  if (c.curve == curve) return;
  if (c.curve) {
    // Detaching clears the name, but a change of curve is meant to keep it, so it is saved across
    // the call.
    const std::string name = c.curve_name;
    coedge_detach_curve(c);
    c.curve_name = name;
  }
  c.curve = curve;
  // Without a new curve the coedge is left unlinked, and its name is entered in the record of
  // unlinked coedges that pj_curve_surfaces asks.
  if (!curve) {
    coedge_index_name(c);
    return;
  }
  // The coedge becomes the head of the curve's list. Its name is not cleared here; callers that
  // want only the pointer clear it themselves.
  c.next = curve->coedges;
  curve->coedges = &c;
}

// Unlinks the coedges of a curve but leaves them its name, so that surface_relink_coedge can
// attach them to a later curve of that name. Compare curve_drop_coedges, which forgets the name.
void curve_release_coedges(curve_record* c) {
  for (coedge* e = c->coedges; e;) {
    // Saved first, because the link is cleared before the step to the next coedge.
    coedge* next = e->next;
    if (e->curve == c) {
      e->curve = nullptr;
      // A name the coedge already carries wins over the curve's.
      if (e->curve_name.empty() && c->name) e->curve_name = c->name;
      coedge_index_name(*e);
    } else {
      myprintf("corrupt curve pointer\n");
    }
    e->next = nullptr;
    e = next;
  }
  c->coedges = nullptr;
}

// Unlinks the coedges of a curve for good: with pointer and name both gone, no later lookup by
// name brings them back. Wrong back pointers are reported and cleared like the right ones.
void curve_drop_coedges(curve_record* c) {
  for (coedge* e = c->coedges; e;) {
    coedge* next = e->next;
    if (!e->curve)
      myprintf("coedge should have pointed to this but didn't\n");
    else if (e->curve != c)
      myprintf("coedge is pointing to something wrong\n");
    e->curve = nullptr;
    e->curve_name.clear();
    e->next = nullptr;
    e = next;
  }
  c->coedges = nullptr;
}

// ---- loops of surfaces -------------------------------------------------------------------------------

void surface_delete_loops(surface_record* s) {
  // Deleting a loop destroys its coedges, and their destructors take them off the lists of their
  // curves, so the curves have to outlive this call.
  for (int i = 0; i < s->n_loops; ++i) {
    loop* l = s->loops[i];
    if (!l) continue;
    for (const std::unique_ptr<coedge>& c : l->coedges) GB_ASSERT(!c || c->lp == l);
    delete l;
  }
  // The array comes from proj_malloc and the loops from new, so each is released in its own way.
  proj_free(s->loops);
  s->loops = nullptr;
  s->n_loops = 0;
}

// Deletes the surface's present loops and takes ownership of the given ones. The list keeps its
// length but holds null pointers afterwards. Null entries become null slots, which is why walks
// over a surface's loops test for them.
void surface_set_loops(surface_record* s, loop_list&& loops) {
  surface_delete_loops(s);
  if (loops.empty()) return;
  s->loops = static_cast<loop**>(proj_malloc(static_cast<uint64_t>(sizeof(loop*) * loops.size())));
  s->n_loops = static_cast<int>(loops.size());
  for (size_t i = 0; i < loops.size(); ++i) {
    if (loops[i]) loops[i]->surface = s;
    s->loops[i] = loops[i].release();
  }
}

// To be called once the curves are defined: coedge_resolve_curve drops the name even when no curve
// answers to it, so a coedge tried too early could not be linked by name later. Vertex coedges are
// passed over because their name is that of a point.
void pj_link_model_coedges() {
  const int n = pj_n_surfaces();
  for (int id = 0; id < n; ++id) {
    surface_record* s = pj_surface(id);
    if (!s) continue;
    for (int i = 0; i < s->n_loops; ++i) {
      if (!s->loops[i]) continue;
      for (const std::unique_ptr<coedge>& c : s->loops[i]->coedges)
        if (c && c->sense != -1 && !c->curve_name.empty()) coedge_resolve_curve(*c);
    }
  }
}

namespace {

// The surfaces holding a coedge that still carries the name, by a walk over every loop: the
// record of unlinked coedges is checked against it in debug builds.
[[maybe_unused]] std::vector<int> surfaces_naming_by_scan(const char* name) {
  // Ids come out ascending and once each, since surfaces are visited in order and the walk stops
  // at the first match; the comparison in pj_curve_surfaces needs that form.
  std::vector<int> found;
  const int n = pj_n_surfaces();
  for (int id = 0; id < n; ++id) {
    surface_record* s = pj_surface(id);
    if (!s) continue;
    bool uses = false;
    for (int i = 0; i < s->n_loops && !uses; ++i) {
      if (!s->loops[i]) continue;
      for (const std::unique_ptr<coedge>& e : s->loops[i]->coedges)
        if (e && !e->curve && e->sense != -1 && e->curve_name == name) {
          uses = true;
          break;
        }
    }
    if (uses) found.push_back(id);
  }
  return found;
}

}  // namespace

// Collects the surfaces that use a curve, ascending and without repeats, and returns their number;
// ids may be null. Two sources are joined: the coedges linked on the curve's list and the unlinked
// ones that only carry its name.
int pj_curve_surfaces(int curve_id, std::vector<int>* ids) {
  curve_record* c = pj_curve(curve_id);
  if (ids) ids->clear();
  if (!c) return 0;
  std::vector<int> found;
  for (const coedge* e = c->coedges; e; e = e->next)
    if (e->lp && e->lp->surface && e->lp->surface->id >= 0) found.push_back(e->lp->surface->id);
  // Coedges that still carry the name (not linked yet, or left by a deletion) use the curve too.
  if (c->name) {
    std::vector<int> named;
    unlinked_coedge_surfaces(c->name, &named);
#ifndef NDEBUG
    // The scan walks the loops of the whole model on each call, so the check is limited to models
    // of moderate size.
    if (pj_n_surfaces() <= 2000) {
      std::sort(named.begin(), named.end());
      named.erase(std::unique(named.begin(), named.end()), named.end());
      GB_ASSERT(named == surfaces_naming_by_scan(c->name));
    }
#endif
    found.insert(found.end(), named.begin(), named.end());
  }
  // A surface turns up more than once when several of its coedges run on the curve, as along a
  // seam: 7, 3, 7 becomes 3, 7 and the result is 2.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (ids) *ids = found;
  return static_cast<int>(found.size());
}

// Links at most one waiting coedge per call and tells with 1 that it did; a surface that names the
// curve twice needs two calls, and 0 means none is left.
int surface_relink_coedge(surface_record* s, curve_record* c) {
  if (!s || !c || !c->name) return 0;
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    for (const std::unique_ptr<coedge>& e : s->loops[i]->coedges)
      if (e && !e->curve && e->sense != -1 && e->curve_name == c->name) {
        coedge_link_curve(*e, c);
        e->curve_name.clear();
        return 1;
      }
  }
  return 0;
}

// ---- coedges and loops -------------------------------------------------------------------------------

std::unique_ptr<coedge> read_coedge(DataSupply* supply, printer_fn printer) {
  // Reads one coedge: an optional line beginning with "coedge" that names the 3D curve or vertex,
  // then a line that opens the pcurve. Null means an error in the pcurve or no line at all.
  line_words l;
  if (!l.read(supply, printer)) return nullptr;
  auto c = std::make_unique<coedge>();
  if (l.is(0, "coedge")) {
    for (int i = 1; i < l.n; ++i) {
      if (l.is(i, "3dcurve") && i + 1 < l.n) {
        ++i;
        c->sense = 0;
        // "3dcurve - name" gives sense 1 and "3dcurve name" sense 0. A "-" with no word after it
        // is taken as the name itself.
        if (l.is(i, "-") && i + 1 < l.n) {
          c->sense = 1;
          ++i;
        }
        // A name this file defined a curve under stands for the curve's current name.
        const int id = file_curve_name_lookup(l.words[i]);
        curve_record* rec = id >= 0 ? pj_curve(id) : nullptr;
        coedge_set_curve_name(*c, rec && rec->name ? rec->name : l.words[i]);
      } else if (l.is(i, "vertex") && i + 1 < l.n) {
        // Sense -1 marks a vertex coedge; curve_name then holds the name of a point, so lookups of
        // curves by name must leave it out.
        c->sense = -1;
        coedge_set_curve_name(*c, l.words[++i]);
      } else {
        printer("skipping coedge parameter %s\n", l.words[i]);
      }
    }
    // When no further line can be read, the coedge is still returned, without a pcurve.
    if (!l.read(supply, printer)) return c;
  }
  // l now holds the pcurve line, either the one just read or the first one when there was no
  // coedge line.
  if (l.is(0, "polyline")) {
    c->p_curve = read_polyline_pcurve(l.n, l.words, supply, printer);
    if (!c->p_curve) return nullptr;
  } else if (l.is(0, "bspline")) {
    c->p_curve = read_bspline_pcurve(l.n, l.words, supply, printer);
    if (!c->p_curve) {
      printer("error reading coedge\n");
      return nullptr;
    }
  } else if (!l.is(0, "null_pcurve")) {
    printer("unknown 2d curve type %s\n", l.n > 0 ? l.words[0] : "");
    return nullptr;
  }
  // A vertex with a parameter curve is an ordinary coedge without 3D curve.
  if (c->sense == -1 && c->p_curve) {
    c->sense = 0;
    c->curve_name.clear();
  }
  return c;
}

// Reads the coedges announced by a loop header line. Null has two meanings: an error, or create
// being 0, where the data are read and checked but the loop is thrown away. The caller has to tell
// them apart by create.
std::unique_ptr<loop> read_trim_loop(int argc, char** argv, DataSupply* supply, int create,
                                     surface_record* surface, printer_fn printer) {
  int k = -1;
  bool have = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "n_curves") == 0 && i + 1 < argc) {
      have = scan_int(argv[++i], &k);
    } else {
      printer("skipping loop argument %s", argv[i]);
    }
  }
  if (!have) {
    printer("mandatory agrument n_curves missing\n");
    return nullptr;
  }
  if (k < 0) {
    printer("illegal number of coedges %d in loop\n", k);
    return nullptr;
  }
  auto lp = std::make_unique<loop>();
  lp->surface = surface;
  // The reserve is capped so that an absurd count in the data fails when the data end, not by a
  // huge allocation.
  lp->coedges.reserve(static_cast<size_t>(std::min(k, 1024)));
  const bool parametric = surface && surface->type == 0;
  for (int i = 0; i < k; ++i) {
    std::unique_ptr<coedge> c = read_coedge(supply, printer);
    if (!c) {
      printer("error reading coedge %d of loop\n", i);
      return nullptr;
    }
    // A single point gives no direction, so the whole coedge goes, and the loop may end up with
    // fewer coedges than announced.
    if (c->p_curve && c->p_curve->npnts() == 1) {
      printer("1 point pcurve skipped\n");
      continue;
    }
    // Only a vertex without a pcurve still has sense -1 here, as read_coedge turns the others into
    // ordinary coedges. If no prescribed point has the name, the coedge keeps it.
    if (create && c->sense == -1) {
      const int point = pj_pre_point_index(c->curve_name.c_str());
      if (point >= 0) (void)attach_degenerate_curve(*c, point);
    }
    // On a surface of type 0 the polyline keeps each of its points; elsewhere, or without a
    // surface, runs along u or v are merged.
    if (c->p_curve && c->p_curve->type == pcurve::k_polyline && !parametric) compress_polyline(*c->p_curve);
    // The back pointer is what leads pj_curve_surfaces from a curve to the surface, and
    // surface_delete_loops asserts it.
    c->lp = lp.get();
    lp->coedges.push_back(std::move(c));
  }
  if (!create) return nullptr;
  return lp;
}

// Makes a loop of a single coedge whose pcurve is a polyline through n points, read as bare
// numbers without header lines. Null stands for an error and for create 0 alike.
std::unique_ptr<loop> read_point_loop(int n, DataSupply* supply, int create) {
  if (n < 0) return nullptr;
  auto pc = std::make_unique<pcurve>();
  for (int64_t i = 0; i < 2 * int64_t(n); ++i) {
    float v = 0;
    if (supply->read_float(&v) != 0 || !coordinate_is_finite(v)) return nullptr;
    pc->pnts.push_back(v);
  }
  if (!create) return nullptr;
  auto lp = std::make_unique<loop>();
  auto c = std::make_unique<coedge>();
  c->p_curve = std::move(pc);
  c->lp = lp.get();
  lp->coedges.push_back(std::move(c));
  return lp;
}

// Reads count loops and appends them to out; 0 when all were read, -1 at the first error. Loops
// read before the error stay in out, so the caller decides what becomes of them.
int read_face_loops(int count, DataSupply* supply, int create, surface_record* surface, printer_fn printer,
                    loop_list* out) {
  if (count < 0) {
    printer("illegal number of loops %d\n", count);
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    line_words l;
    if (!l.read(supply, printer)) {
      printer("error reading loop %d: the data ends\n", i);
      return -1;
    }
    // Only coedge loops belong to a face; any other line is an error, not a loop to skip.
    if (!l.is(0, "loop")) {
      printer("error reading loop %d: expected \"loop\", got \"%s\"\n", i, l.n > 0 ? l.words[0] : "");
      return -1;
    }
    std::unique_ptr<loop> lp = read_trim_loop(l.n, l.words, supply, create, surface, printer);
    // Without create a null loop is the normal result, so it counts as an error only when loops
    // are wanted.
    if (create) {
      if (!lp) {
        printer("error defining loop %d\n", i);
        return -1;
      }
      if (out) out->push_back(std::move(lp));
    }
  }
  return 0;
}

// Swaps the name for a link to the curve. The name is cleared whether or not a curve was found,
// unlike in linked_curve, which keeps it.
void coedge_resolve_curve(coedge& c) {
  if (c.curve || c.curve_name.empty() || c.sense == -1) return;
  const int id = pj_curve_index(c.curve_name.c_str());
  if (id >= 0) coedge_link_curve(c, pj_curve(id));
  c.curve_name.clear();
}

// Writes a loop in the form read_trim_loop reads, linking coedges by name first so that a curve's
// current name is written. Gives 1 at the first pcurve that cannot be written; the lines before it
// are already in the file.
int write_trim_loop(loop& lp, FILE* f, int version) {
  std::fprintf(f, "loop n_curves %d\n", lp.ncoedges());
  for (int i = 0; i < lp.ncoedges(); ++i) {
    coedge& c = *lp.coedges[static_cast<size_t>(i)];
    coedge_resolve_curve(c);
    std::fputs("coedge", f);
    // A vertex coedge has either its point's name or, after attach_degenerate_curve, a one-point
    // curve with that point at its ends.
    if (c.sense == -1) {
      if (!c.curve_name.empty())
        std::fprintf(f, " vertex %s", c.curve_name.c_str());
      else if (c.curve && c.curve->ends[0] && c.curve->ends[0]->name)
        std::fprintf(f, " vertex %s", c.curve->ends[0]->name);
    } else if (c.curve) {
      std::fprintf(f, " 3dcurve %c %s", c.sense == 1 ? '-' : ' ', c.curve->name ? c.curve->name : "");
    }
    std::fputs("\n", f);
    // The line is written even without a pcurve, because read_coedge takes the line after a coedge
    // line as its pcurve.
    if (!c.p_curve) {
      std::fputs("null_pcurve\n", f);
    } else if (write_pcurve(*c.p_curve, f, version) != 0) {
      myprintf("error writing coedge pcurve\n");
      myprintf("error writing coedge %d of Loop\n", i);
      return 1;
    }
  }
  return 0;
}

// ---- pruning -----------------------------------------------------------------------------------------

namespace {

// The curve a coedge runs on, linked from its name when it has none yet.
curve_record* linked_curve(coedge& c) {
  if (!c.curve && !c.curve_name.empty() && c.sense != -1) {
    const int id = pj_curve_index(c.curve_name.c_str());
    if (id >= 0) coedge_link_curve(c, pj_curve(id));
  }
  return c.curve;
}

// The name of the curve a coedge names: its curve's, or the one it carries.
const char* coedge_curve_word(const coedge& c) {
  if (c.curve) return c.curve->name;
  return c.curve_name.empty() ? nullptr : c.curve_name.c_str();
}

// Comparing names as well lets a linked coedge match one that only carries the name. Two coedges
// with neither curve nor name are not the same.
bool same_curve(const coedge& a, const coedge& b) {
  if (a.curve && a.curve == b.curve) return true;
  const char* x = coedge_curve_word(a);
  const char* y = coedge_curve_word(b);
  return x && y && std::strcmp(x, y) == 0;
}

// Removes slot i by moving the last entry into it.
template <class V>
void take_out(V& v, size_t i) {
  // Quick but does not keep the order: taking slot 1 out of A, B, C, D leaves A, D, C. The test
  // avoids moving the last entry onto itself.
  if (i + 1 != v.size()) v[i] = std::move(v.back());
  v.pop_back();
}

}  // namespace

// Drops coedges without a curve, then one-coedge loops that repeat the curve of an earlier one,
// then empty loops, and returns how many loops remain. With bspline set a pcurve alone is enough
// to keep a coedge; otherwise a curve or a name is required.
int prune_trim_loops(loop_list& loops, int bspline) {
  for (std::unique_ptr<loop>& l : loops) {
    if (!l) continue;
    // The index advances only past a kept coedge, since a removal brings the last one into this
    // slot and it has to be tested too.
    for (size_t i = 0; i < l->coedges.size();) {
      coedge* c = l->coedges[i].get();
      bool keep = false;
      if (c) {
        if (bspline)
          keep = c->p_curve || linked_curve(*c);
        else
          keep = c->curve || !c->curve_name.empty();
      }
      if (keep)
        ++i;
      else
        take_out(l->coedges, i);
    }
  }
  for (size_t i = 0; i < loops.size(); ++i) {
    loop* l = loops[i].get();
    if (!l || l->coedges.size() != 1) continue;
    // Only earlier loops are compared, so the first of several equal ones stays. The repeat is
    // emptied here and removed in the last pass, which keeps the indices valid meanwhile.
    for (size_t j = 0; j < i; ++j) {
      const loop* e = loops[j].get();
      if (e && e->coedges.size() == 1 && same_curve(*e->coedges[0], *l->coedges[0])) {
        l->coedges.clear();
        break;
      }
    }
  }
  for (size_t i = 0; i < loops.size();) {
    if (!loops[i] || loops[i]->coedges.empty())
      take_out(loops, i);
    else
      ++i;
  }
  return static_cast<int>(loops.size());
}

// Removes loops that run along a chain of curves and back again, which enclose nothing, and
// appends the ids of their curves to embedded_curves when given. The other loops keep their order.
void remove_there_and_back_loops(loop_list& loops, std::vector<int>* embedded_curves) {
  for (size_t li = 0; li < loops.size();) {
    loop* l = loops[li].get();
    const size_t n = l ? l->coedges.size() : 0;
    bool out_and_back = false;
    std::vector<int> ids;
    if (n > 0 && n % 2 == 0) {
      bool all = true;
      for (std::unique_ptr<coedge>& c : l->coedges) all = all && c && linked_curve(*c);
      // t is the place where the loop turns back: coedge t and the next one lie on the same curve.
      // The value n means no such place was found.
      size_t t = n;
      for (size_t k = 0; all && k < n && t == n; ++k)
        if (l->coedges[k]->curve == l->coedges[(k + 1) % n]->curve) t = k;
      if (all && t < n) {
        out_and_back = true;
        // Compares outwards from the turn. For A, B, B, A the turn is t = 1; the pairs are slots 1
        // and 2 (B with B), then 0 and 3 (A with A), and each pair must run in opposite senses.
        for (size_t i = 0; i < n / 2 && out_and_back; ++i) {
          const coedge& a = *l->coedges[(t + n - i) % n];
          const coedge& b = *l->coedges[(t + 1 + i) % n];
          out_and_back = a.curve == b.curve && a.sense != b.sense && a.sense >= 0 && b.sense >= 0;
          if (out_and_back) ids.push_back(a.curve->id);
        }
      }
    }
    if (!out_and_back) {
      ++li;
      continue;
    }
    // Reached only after all pairs matched, so ids gathered from a loop that failed half way are
    // never handed out.
    if (embedded_curves) embedded_curves->insert(embedded_curves->end(), ids.begin(), ids.end());
    loops.erase(loops.begin() + static_cast<long>(li));
  }
}

// ---- junction repair -----------------------------------------------------------------------------------

namespace {

// The coedge's curve when it has one with both end vertices.
const curve_record* junction_curve(const coedge* c) {
  // Accepting only sense 0 or 1 matters beyond the test itself: start_of and end_of use the sense
  // as an index into ends.
  return c && c->curve && c->curve->ends[0] && c->curve->ends[1] && (c->sense == 0 || c->sense == 1) ? c->curve
                                                                                                      : nullptr;
}
// Sense 0 runs from ends[0] to ends[1], sense 1 the other way. The coedge must have passed
// junction_curve.
const pre_point* start_of(const coedge* c) { return c->curve->ends[c->sense]; }
const pre_point* end_of(const coedge* c) { return c->curve->ends[1 - c->sense]; }
bool on_curve(const pre_point* p, const curve_record* c) { return c->ends[0] == p || c->ends[1] == p; }
const char* curve_word(const coedge* c) { return c->curve && c->curve->name ? c->curve->name : ""; }

}  // namespace

// Goes once over the loops and mends coedges whose vertices do not meet their neighbours': by
// turning the coedge, removing it, or fetching a missing one from another loop. Returns 1 when
// something changed. *broken is set by a gap found even if this pass closes it, so only a pass
// without changes tells the final state.
int surface_repair_loops_pass(surface_record* s, printer_fn printer, int report, int* broken) {
  if (!printer) printer = myprintf;
  if (broken) *broken = 0;
  if (!s || s->type == FACE_SURFACE_TYPE) return 0;
  const char* sname = s->name ? s->name : "";
  int changed = 0;
  for (int li = 0; li < s->n_loops; ++li) {
    loop* l = s->loops[li];
    if (!l) continue;
    for (int i = 0; i < l->ncoedges() && l->ncoedges() > 2;) {
      // Read anew at each step, because coedges are removed and inserted on the way.
      const int n = l->ncoedges();
      coedge* c = l->coedges[static_cast<size_t>(i)].get();
      coedge* p = l->coedges[static_cast<size_t>((i + n - 1) % n)].get();
      coedge* x = l->coedges[static_cast<size_t>((i + 1) % n)].get();
      if (!junction_curve(c) || !junction_curve(p) || !junction_curve(x)) {
        ++i;
        continue;
      }
      const bool end_ok = end_of(c) == start_of(x), start_ok = start_of(c) == end_of(p);
      if (end_ok && start_ok) {
        ++i;
        continue;
      }
      if (broken) *broken = 1;
      // Both ends miss, yet each would touch the neighbour on its far side: the coedge is the
      // wrong way round. Either end of the neighbour's curve will do, as the neighbour may itself
      // still need turning.
      if (!end_ok && on_curve(start_of(c), x->curve) && !start_ok && on_curve(end_of(c), p->curve)) {
        c->flip(0);
        changed = 1;
        ++i;
        continue;
      }
      // The neighbours meet each other without this coedge. After the removal the next coedge sits
      // in slot i, so i stays.
      if (end_of(p) == start_of(x)) {
        printer("curve %s of surface %s seems unnecessary, removing\n", curve_word(c), sname);
        l->coedges.erase(l->coedges.begin() + i);
        changed = 1;
        continue;
      }
      if (!end_ok && start_ok) {
        const pre_point* a = end_of(c);
        const pre_point* b = start_of(x);
        bool found = false;
        // Looks only in later loops, and only in loops of one coedge, for a curve that joins the
        // end of c to the start of x in either direction.
        for (int lj = li + 1; lj < s->n_loops && !found; ++lj) {
          loop* o = s->loops[lj];
          if (!o || o->ncoedges() != 1) continue;
          coedge* e = o->coedges[0].get();
          if (!e || !e->curve || !e->curve->ends[0] || !e->curve->ends[1]) continue;
          int sense = -1;
          if (e->curve->ends[0] == a && e->curve->ends[1] == b)
            sense = 0;
          else if (e->curve->ends[0] == b && e->curve->ends[1] == a)
            sense = 1;
          if (sense < 0) continue;
          printer("missing coedge curve %s in surface %s found in another loop\n", curve_word(e), sname);
          // Moved out before the loop is deleted, as the loop owns its coedges and would destroy
          // it too.
          std::unique_ptr<coedge> moved = std::move(o->coedges[0]);
          o->coedges.clear();
          moved->sense = sense;
          moved->lp = l;
          l->coedges.insert(l->coedges.begin() + i + 1, std::move(moved));
          delete o;
          // The pointers close up so that loop order is kept; the array keeps its size and only
          // n_loops shrinks.
          for (int k = lj; k + 1 < s->n_loops; ++k) s->loops[k] = s->loops[k + 1];
          --s->n_loops;
          found = true;
        }
        if (found) {
          changed = 1;
          // i stays, so the same coedge is tested again against its new successor.
          continue;
        }
      }
      if (report) printer("problems with coedge curve %s of surface %s\n", curve_word(c), sname);
      ++i;
    }
  }
  return changed;
}

namespace {

// The coedge's curve: its pointer, or while unresolved the curve of its name.
curve_record* split_curve(const coedge* c) {
  // Looks the curve up without linking it, unlike linked_curve, so testing a loop for breaks
  // leaves its coedges unchanged.
  if (!c || c->sense < 0) return nullptr;
  if (c->curve) return c->curve;
  if (c->curve_name.empty()) return nullptr;
  const int id = pj_curve_index(c->curve_name.c_str());
  return id >= 0 ? pj_curve(id) : nullptr;
}
// Vertex `end` of the curve, through its name while the pointer is not set.
const pre_point* split_vertex(const curve_record* c, int end) {
  if (c->ends[end]) return c->ends[end];
  if (!c->end_names[end]) return nullptr;
  const int id = pj_pre_point_index(c->end_names[end]);
  return id >= 0 ? pj_pre_point(id) : nullptr;
}
// A one-point mesh curve stands for a point and joins whatever meets it.
bool point_curve(const curve_record* c) { return c->curve_type == MESH_CURVE && pj_mesh_curve_n_points(c->id) == 1; }

struct loop_break {
  const pre_point* end;    // where the earlier coedge ends
  const pre_point* start;  // where the later coedge starts
  int at;                  // index of the later coedge
};

}  // namespace

// Splits a loop whose coedges really form several closed chains one after the other. Breaks are
// the places where a coedge does not start where the one before ends; if each chain between two
// breaks closes on itself, it becomes a loop of its own. Otherwise the loop is left as it is.
void surface_split_loops(surface_record* s, printer_fn printer, int verbose) {
  if (!s) return;
  if (!printer) printer = myprintf;
  const char* sname = s->name ? s->name : "";
  const bool face = s->type == FACE_SURFACE_TYPE;
  constexpr int k_max_breaks = 5;
  for (int li = 0; li < s->n_loops; ++li) {
    loop* l = s->loops[li];
    if (!l) continue;
    const int n = l->ncoedges();
    loop_break breaks[k_max_breaks];
    int count = 0;
    for (int k = 0; k < n; ++k) {
      const coedge* later = l->coedges[static_cast<size_t>(k)].get();
      const coedge* earlier = l->coedges[static_cast<size_t>((k + n - 1) % n)].get();
      const curve_record* ce = split_curve(earlier);
      const curve_record* cl = split_curve(later);
      // Where a curve is unknown or stands for a point, the vertices say nothing about a gap, so
      // no break is counted.
      if (!ce || !cl || point_curve(ce) || point_curve(cl)) continue;
      const pre_point* e = split_vertex(ce, earlier->sense == 0 ? 1 : 0);
      const pre_point* f = split_vertex(cl, later->sense == 0 ? 0 : 1);
      if (!e || !f || e == f) continue;
      // Counting goes on when the array is full, so that six breaks are told from five and refused
      // below.
      if (count < k_max_breaks) breaks[count] = {e, f, k};
      ++count;
    }
    // A single break leaves just one chain, so there is nothing to split.
    if (count < 2 || count > k_max_breaks) continue;
    bool chained = true;
    // Take coedges P-Q, Q-P, R-S, S-R. The breaks are at 0 (end R, start P) and at 2 (end P, start
    // R). Chain 0 starts at P and ends where break 1 has its end, P; chain 1 likewise goes from R
    // to R, so both close.
    for (int i = 0; i < count && chained; ++i) chained = breaks[i].start == breaks[(i + 1) % count].end;
    if (!chained) {
      if (!face && verbose) printer("curve ends don't match and can't be fixed, for surface %s\n", sname);
      continue;
    }
    if (!face) printer("splitting loop %d of surface %s into %d loops\n", li, sname, count);
    // Chain i runs from break i up to the coedge before break i + 1, cyclically.
    std::vector<std::unique_ptr<coedge>> old = std::move(l->coedges);
    auto take_chain = [&](loop* target, int i) {
      const int from = breaks[i].at, to = breaks[(i + 1) % count].at;
      // Cyclic length: with n = 4 and breaks at 0 and 2, chain 1 goes from 2 to 0 and has (0 + 4 -
      // 2) % 4 = 2 coedges. It is never 0, as the breaks lie at different places.
      const int len = (to + n - from) % n;
      target->coedges.clear();
      target->coedges.reserve(static_cast<size_t>(len));
      for (int m = 0; m < len; ++m) {
        std::unique_ptr<coedge>& c = old[static_cast<size_t>((from + m) % n)];
        if (c) c->lp = target;
        target->coedges.push_back(std::move(c));
      }
    };
    const int grown = s->n_loops + count - 1;
    auto** loops = static_cast<loop**>(proj_malloc(static_cast<uint64_t>(sizeof(loop*) * static_cast<size_t>(grown))));
    for (int i = 0; i <= li; ++i) loops[i] = s->loops[i];
    // Loops behind the split one move up by count - 1, leaving the slots right after li for the
    // added loops.
    for (int i = li + 1; i < s->n_loops; ++i) loops[i + count - 1] = s->loops[i];
    // The existing loop object keeps the first chain, so pointers to it stay valid.
    take_chain(l, 0);
    for (int i = 1; i < count; ++i) {
      auto* added = new loop();
      added->surface = l->surface;
      take_chain(added, i);
      loops[li + i] = added;
    }
    proj_free(s->loops);
    s->loops = loops;
    // The outer loop goes on over the added loops as well; their chains close and have no inner
    // breaks, so they are not split again.
    s->n_loops = grown;
  }
}

void pj_split_model_loops(printer_fn printer, int verbose) {
  for (int id = 0; id < pj_n_surfaces(); ++id) surface_split_loops(pj_surface(id), printer, verbose);
}

void pj_repair_model_loops(printer_fn printer, int report) {
  if (!printer) printer = myprintf;
  for (int id = 0; id < pj_n_surfaces(); ++id) {
    surface_record* s = pj_surface(id);
    if (!s || s->type == FACE_SURFACE_TYPE || s->n_loops == 0) continue;
    int broken = 0;
    // Each change removes a coedge, moves one in or flips one that then meets; the bound only
    // guards against a pair of flips that undo each other.
    for (int pass = 0; pass < 1000 && surface_repair_loops_pass(s, printer, 0, &broken); ++pass) {
    }
    // broken comes from the last pass made. The further pass with reporting on names the coedges
    // that still do not fit before the surface is given up.
    if (broken && report) {
      (void)surface_repair_loops_pass(s, printer, 1, &broken);
      printer("problems with surface %s could not be fixed\n", s->name ? s->name : "");
    }
  }
}

// ---- copies ------------------------------------------------------------------------------------------

std::unique_ptr<pcurve> pcurve_copy(const pcurve& pc) {
  auto out = std::make_unique<pcurve>();
  out->type = pc.type;
  out->pnts = pc.pnts;
  if (pc.type == pcurve::k_bspline) {
    // The spline is duplicated, not shared, so reversing one pcurve leaves the other alone.
    if (pc.spline) out->spline = std::make_unique<BSpline>(*pc.spline);
    out->point_marks = pc.point_marks;
  }
  return out;
}

// Copies a coedge with its own pcurve and puts the copy on the list of the same 3D curve. Only the
// pointer to new_loop is set; adding the coedge to that loop is left to the caller.
std::unique_ptr<coedge> coedge_copy(const coedge& c, loop* new_loop) {
  auto out = std::make_unique<coedge>();
  out->sense = c.sense;
  out->curve_name = c.curve_name;
  if (c.p_curve) out->p_curve = pcurve_copy(*c.p_curve);
  coedge_link_curve(*out, c.curve);
  // Needed for a source without a curve: coedge_link_curve returns at once when both pointers are
  // null and so does not enter the name.
  coedge_index_name(*out);
  out->lp = new_loop;
  return out;
}

namespace {

std::unique_ptr<loop> copy_loop(const loop* l, surface_record* target) {
  if (!l || l->coedges.empty()) return nullptr;
  auto nl = std::make_unique<loop>();
  nl->first_word = l->first_word;
  nl->surface = target;
  for (const std::unique_ptr<coedge>& c : l->coedges) nl->coedges.push_back(coedge_copy(*c, nl.get()));
  return nl;
}

}  // namespace

// The result has one entry per source loop, null for an empty or missing one, so positions agree.
// The caller owns the copies; they point at target but are not yet among its loops.
loop_list surface_copy_loops(const loop_list& source, surface_record* target) {
  loop_list out;
  out.reserve(source.size());
  for (const std::unique_ptr<loop>& l : source) out.push_back(copy_loop(l.get(), target));
  return out;
}

loop_list surface_copy_loops(const surface_record* source, surface_record* target) {
  loop_list out;
  out.reserve(static_cast<size_t>(source->n_loops));
  for (int i = 0; i < source->n_loops; ++i) out.push_back(copy_loop(source->loops[i], target));
  return out;
}

}  // namespace gridbrick
