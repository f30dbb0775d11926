// Reader and writer of the model-file section of trimmed B-spline surfaces.
#include "geometry/trim_surface_section.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/trim_setup.h"
#include "utils/command_interp.h"
#include "utils/gridbrick_error.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

// Reads the trim_surface section of a model file into a registered surface and writes such
// sections back. read_trim_surface takes the header, the embedded names, the loops and an optional
// thickness spline in file order, then lets the type line choose between define_param_surface and
// the mesh reader. With a.create off the same data is read but nothing is made. a.malformed means
// the place in the data is lost, a.rejected that a block was read to its end but its values were
// refused. The writers emit the layout the reader expects, so a change to one side needs the same
// change to the other.
constexpr int k_line = 4096;
constexpr int k_max_words = 100;

const char* shown(const char* name) { return name && *name ? name : "(no name)"; }

// Gives -1 for a supply that is not a file; report_place then leaves the line number out.
int supply_line(DataSupply* supply) {
  auto* f = dynamic_cast<FileDataSupply*>(supply);
  return f ? command_line_number(f->stream()) : -1;
}

// Where a refusal happened: the surface and the line just read.
void report_place(param_section_args& a, DataSupply* supply) {
  const int line = supply_line(supply);
  if (line > 0)
    a.printer("in the data of surface %s near line %d\n", shown(a.name), line);
  else
    a.printer("in the data of surface %s\n", shown(a.name));
}

// One line of the section split into words. A line longer than the buffer or with more than 100
// words is refused whole: splitting it would read its tail as the next line.
struct section_line {
  // The words point into this buffer, so they last only until the next read on the same object.
  // define_param_surface reads with a section_line of its own and so leaves its caller's argv
  // intact.
  char text[k_line];
  char* words[k_max_words + 1];
  int n = 0;

  // 1 read, 0 end of data, -1 refused.
  int read(DataSupply* supply, param_section_args& a) {
    n = 0;
    if (!supply->read_line(text, k_line)) return 0;
    const size_t len = std::strlen(text);
    // A full buffer without a newline at its end means the line goes on. The longest accepted line
    // is 4094 characters plus its newline, which is the limit the message gives.
    if (len == static_cast<size_t>(k_line - 1) && text[len - 1] != '\n') {
      a.printer("line longer than %d characters\n", k_line - 2);
      report_place(a, supply);
      a.malformed = true;
      return -1;
    }
    // Counts first without storing, so a line with too many words is refused before words is
    // filled.
    const int count = break_line(text, nullptr, 0);
    if (count > k_max_words) {
      a.printer("line with %d words, more than %d\n", count, k_max_words);
      report_place(a, supply);
      a.malformed = true;
      return -1;
    }
    n = count > 0 ? break_line(text, words, k_max_words + 1) : 0;
    if (n < 0) n = 0;
    return 1;
  }
  // False for an index past the last word, so it can be asked of an empty line without testing n
  // first.
  bool is(int i, const char* w) const { return i < n && std::strcmp(words[i], w) == 0; }
};

// A null word fails, which is how a keyword at the end of a line without its value is caught.
// Reading stops at the first character that cannot belong to the number, so "12abc" gives 12.
bool scan_int(const char* w, int* out) { return w && std::sscanf(w, "%d", out) == 1; }

// ---- the current surface name and the B-spline error callback --------------------------------

std::string g_defining_name;
// Set by the error callback and cleared when a bspline_report_scope starts. define_param_surface
// reads it after building and checking the spline, since the callback has no return value to
// signal with.
bool g_bspline_error = false;

// The callback receives only a text, so the surface's name reaches it through this global. Null
// clears it, and later errors are then reported without a name.
void set_defining_name(const char* name) {
  parallel_lock_guard lock(proj_lock_enabled() != 0);
  g_defining_name = name ? name : "";
}

void bspline_error_report(const char* text) {
  parallel_lock_guard lock(proj_lock_enabled() != 0);
  if (!g_defining_name.empty()) myprintf("error processing %s:\n", g_defining_name.c_str());
  myprintf("proj bspline error: %s\n", text ? text : "");
  g_bspline_error = true;
}

// Installs the report for one definition and restores the previous handler after it.
struct bspline_report_scope {
  bspline_error_fn previous;
  bspline_report_scope() : previous(bspline_error_handler()) {
    parallel_lock_guard lock(proj_lock_enabled() != 0);
    set_bspline_error_handler(bspline_error_report);
    g_bspline_error = false;
  }
  ~bspline_report_scope() { set_bspline_error_handler(previous); }
};

// ---- embedded ids ----------------------------------------------------------------------------

void add_id(int*& ids, int& n, int id) {
  for (int i = 0; i < n; ++i)
    if (ids[i] == id) return;
  ids = static_cast<int*>(proj_realloc(ids, sizeof(int) * static_cast<uint64_t>(n + 1)));
  ids[n++] = id;
}

// Hands the loops to the surface (it owns them from now on).
void attach_loops(surface_record* s, loop_list& loops) {
  for (std::unique_ptr<loop>& l : loops) {
    if (!l) continue;
    l->surface = s;
    s->loops = static_cast<loop**>(proj_realloc(s->loops, sizeof(loop*) * static_cast<uint64_t>(s->n_loops + 1)));
    s->loops[s->n_loops++] = l.release();
  }
  loops.clear();
}

void resolve_coedge_curves(surface_record* s) {
  for (int i = 0; i < s->n_loops; ++i)
    for (std::unique_ptr<coedge>& c : s->loops[i]->coedges) coedge_resolve_curve(*c);
}

// ---- the knot checks -------------------------------------------------------------------------

// Checks (and mends a too-high interior multiplicity) the knots of direction d; false after the
// message.
bool check_knots(std::vector<double>& knot, int n, int k, int d, param_section_args& a) {
  const int m = n + k;
  for (int l = 0; l < m; ++l) {
    if (l > 0 && knot[static_cast<size_t>(l - 1)] > knot[static_cast<size_t>(l)]) {
      a.printer("knot[i][%d] < knot[i][%d] (%f < %f)\n", l, l - 1, knot[static_cast<size_t>(l)],
                knot[static_cast<size_t>(l - 1)]);
      return false;
    }
    // Refuses k + 1 equal knots at either end: for k = 4 knot 4 must be greater than knot 0, and
    // the last knot greater than the one four places before it.
    if ((l == k || l == m - 1) && l - k >= 0 && knot[static_cast<size_t>(l - k)] >= knot[static_cast<size_t>(l)]) {
      a.printer("boundary knot multiplcity too high\n");
      a.printer("knot[%d][%d] <= knot[%d][%d] (%f %f)\n", d, l, d, l - k, knot[static_cast<size_t>(l)],
                knot[static_cast<size_t>(l - k)]);
      return false;
    }
    // Catches k equal knots in the interior. With k = 4 and knots 0,0,0,0,.5,.5,.5,.5,1,1,1,1 this
    // happens at l = 7, where knot 7 becomes 0.5000001. A fifth .5 would then be smaller than its
    // predecessor and fail the order test at the next l.
    if (k < l && l < m - 1 && knot[static_cast<size_t>(l)] <= knot[static_cast<size_t>(l - k + 1)]) {
      a.printer("interior knot multiplcity too high\n");
      a.printer("knot[%d][%d] <= knot[%d][%d] (%f %f)\n", d, l, d, l - k + 1, knot[static_cast<size_t>(l)],
                knot[static_cast<size_t>(l - k + 1)]);
      knot[static_cast<size_t>(l)] = knot[static_cast<size_t>(l - k + 1)] + 1e-7;
      a.printer("Try to fix with knot[%d][%d] = knot[%d][%d] + EPS.\n", d, l, d, l - k + 1);
    }
    // The first k knots must be equal, and so must the last k: for k = 4 knot 3 may not exceed
    // knot 0.
    if ((l == k - 1 || l == m - 1) && l - k + 1 >= 0 &&
        knot[static_cast<size_t>(l)] > knot[static_cast<size_t>(l - k + 1)]) {
      a.printer("boundary knot multiplicity too low\n");
      a.printer("knot[%d][%d] < knot[%d][%d] (%f %f)\n", d, l, d, l - k + 1, knot[static_cast<size_t>(l)],
                knot[static_cast<size_t>(l - k + 1)]);
      return false;
    }
  }
  return true;
}

// Marks the section malformed and returns false. Callers that have already printed a detailed
// message pass an empty text, so only the place is added.
bool refuse(param_section_args& a, DataSupply* supply, const char* what) {
  a.printer("%s", what);
  report_place(a, supply);
  a.malformed = true;
  return false;
}

}  // namespace

// ---- the spline block ------------------------------------------------------------------------

std::unique_ptr<BSpline> read_bspline_surface(DataSupply* supply, param_section_args& a) {
  int c[5];
  for (int& x : c)
    if (supply->read_int(&x) != 0) {
      refuse(a, supply, "error reading spline surface\n");
      return nullptr;
    }
  const int nu = c[0], nv = c[1], ku = c[2], kv = c[3], r = c[4];
  // The counts decide every allocation after them: they are checked before anything is made.
  if (nu < 0 || nv < 0 || ku < 0 || kv < 0 || r < 0) {
    a.printer("error reading spline surface: negative count in %d,%d,%d,%d,%d\n", nu, nv, ku, kv, r);
    refuse(a, supply, "");
    return nullptr;
  }
  if (r > 1) {
    a.printer("error reading spline surface: rational flag %d is neither 0 nor 1\n", r);
    refuse(a, supply, "");
    return nullptr;
  }
  // These ranges keep each knot array at 100030 entries or fewer.
  if (ku < 1 || ku > 30 || kv < 1 || kv > 30 || nu < 1 || nu > 100000 || nv < 1 || nv > 100000) {
    refuse(a, supply, "error reading spline surface\n");
    return nullptr;
  }
  // Multiplied in 64 bits, since 100000 x 100000 is 10^10 and would overflow an int.
  if (int64_t(nu) * int64_t(nv) > k_max_surface_control_points) {
    a.printer("error reading spline surface: %d x %d control points, more than %lld\n", nu, nv,
              static_cast<long long>(k_max_surface_control_points));
    refuse(a, supply, "");
    return nullptr;
  }
  // From here on the counts say how many numbers the block holds: a surface refused for its
  // values is read to its end, so that the rest of the model reads on from a known place.
  bool rejected = false;
  if (nu < ku || nv < kv) {
    a.printer("error reading spline surface: fewer control points than the order (%d < %d or %d < %d)\n", nu, ku,
              nv, kv);
    rejected = true;
  }
  std::vector<double> knots[2];
  const int n[2] = {nu, nv}, k[2] = {ku, kv};
  for (int d = 0; d < 2; ++d) {
    knots[d].resize(static_cast<size_t>(n[d] + k[d]));
    for (double& x : knots[d])
      if (supply->read_double(&x) != 0 || !std::isfinite(x)) {
        refuse(a, supply, "error reading spline surface knots\n");
        return nullptr;
      }
  }
  // Checked only when a spline is to be built, because the check can alter the knots. After a
  // refusal the control points are still read below.
  if (a.create && !rejected)
    for (int d = 0; d < 2 && !rejected; ++d) rejected = !check_knots(knots[d], n[d], k[d], d, a);
  // A rational surface carries the weight as a fourth number after x, y and z.
  const int dim = 3 + r;
  const size_t count = static_cast<size_t>(nu) * static_cast<size_t>(nv);
  std::unique_ptr<BSpline> spline;
  if (a.create && !rejected)
    spline = std::make_unique<BSpline>(dim, nu, nv, ku, kv, knots[0].data(), knots[1].data());
  double m = 0.0;
  for (size_t i = 0; i < count; ++i)
    for (int j = 0; j < dim; ++j) {
      double x = 0.0;
      if (supply->read_double(&x) != 0 || !std::isfinite(x)) {
        refuse(a, supply, "error reading spline surface control points\n");
        return nullptr;
      }
      // The spline is dropped, but the loop keeps reading so that the supply ends up behind the
      // block; the flag also keeps the message from repeating.
      if (j == 3 && !(x > 0.0) && !rejected) {
        a.printer("error reading spline surface: weight %g of control point %zu is not positive\n", x, i);
        rejected = true;
        spline.reset();
      }
      m = std::fmax(m, std::fabs(x));
      // Points are stored one after the other: with dim 4 the weight of point 2 goes to index 11.
      if (spline) spline->coefs[i * static_cast<size_t>(dim) + static_cast<size_t>(j)] = x;
    }
  if (rejected) {
    report_place(a, supply);
    a.rejected = true;
    return nullptr;
  }
  if (!a.create) return nullptr;
  // Replaced by 1 so that the spline's error below never becomes zero. Normally it scales with the
  // data: a largest value of 2000 gives 2e-4.
  if (m == 0.0) {
    a.printer("control points are all zero!\n");
    m = 1.0;
  }
  spline->error = m * 1e-7;
  return spline;
}


// Drops loops that run out along some curves and back along the same ones, and collects the ids of
// those curves. It looks for a fold, two neighbouring coedges on one curve, then compares pairs
// outward from it. For curves A B B A the fold is at t = 1, and the pairs (1,2) and (0,3) must
// each share a curve with opposite senses.
void remove_there_and_back_loops(loop_list& loops, std::vector<int>& curves) {
  for (size_t li = 0; li < loops.size();) {
    loop& l = *loops[li];
    const int n = l.ncoedges();
    bool removed = false;
    if (n > 0 && n % 2 == 0) {
      bool named = true;
      for (std::unique_ptr<coedge>& c : l.coedges) {
        if (!c->curve && c->sense != -1) coedge_resolve_curve(*c);
        // One coedge without a curve is enough to keep the loop, as its pairs could not be
        // compared.
        if (!c->curve) named = false;
      }
      int t = -1;
      for (int i = 0; named && i < n && t < 0; ++i)
        if (l.coedges[static_cast<size_t>(i)]->curve == l.coedges[static_cast<size_t>((i + 1) % n)]->curve) t = i;
      if (named && t >= 0) {
        bool all = true;
        for (int i = 0; i < n / 2 && all; ++i) {
          // The remainder of a negative number is negative in C++, so n is added before the second
          // one: t = 0, i = 1, n = 4 gives index 3.
          const coedge& p = *l.coedges[static_cast<size_t>(((t - i) % n + n) % n)];
          const coedge& q = *l.coedges[static_cast<size_t>((t + 1 + i) % n)];
          all = p.curve == q.curve && p.sense != q.sense && p.sense >= 0 && q.sense >= 0;
        }
        if (all) {
          for (int i = 0; i < n / 2; ++i) curves.push_back(l.coedges[static_cast<size_t>(((t - i) % n + n) % n)]->curve->id);
          // li is not advanced after an erase, because the next loop has moved into this place.
          loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(li));
          removed = true;
        }
      }
    }
    if (!removed) ++li;
  }
}

// ---- the section -----------------------------------------------------------------------------

int define_param_surface(int argc, char** argv, DataSupply* supply, param_section_args& a, loop_list&& loops,
                         int regularized) {
  bspline_report_scope report;
  param_surface* s = nullptr;
  int id = -1;
  if (a.create) {
    s = proj_make<param_surface>();
    id = pj_add_surface(s, a.name ? a.name : "surface", a.slot, 0);
    if (id < 0) {
      // The surface got no id, so it is destroyed directly and not through pj_delete_surface.
      proj_destroy(s);
      return -1;
    }
    set_defining_name(a.name);
  }
  auto fail = [&]() {
    if (s) pj_delete_surface(id, 0, 0);
    set_defining_name(nullptr);
    return -1;
  };
  (void)argc;
  std::unique_ptr<BSpline> thickness;
  if (argc > 0 && std::strcmp(argv[0], "thickness") == 0) {
    thickness = read_bspline_surface(supply, a);
    // Only malformed data stops here. A thickness spline refused for its values leaves a.rejected
    // set; the main spline is still read, and the test after it then refuses the whole surface.
    if (a.malformed) return fail();
    section_line l;
    const int got = l.read(supply, a);
    if (got < 0) return fail();
    if (got == 0) {
      a.printer("error reading surface type\n");
      report_place(a, supply);
      a.malformed = true;
      return fail();
    }
    if (!(l.n == 1 && l.is(0, "bspline"))) {
      a.printer("expecting bspline");
      a.printer("\n");
      report_place(a, supply);
      a.malformed = true;
      return fail();
    }
  }
  std::unique_ptr<BSpline> spline = read_bspline_surface(supply, a);
  if (!a.create) return -1;
  // g_bspline_error catches errors reported through the callback even when check() returns 0.
  if (!spline || a.rejected || spline->check() != 0 || g_bspline_error) {
    if (!a.malformed && !a.rejected) a.printer("error defining surface %s\n", shown(a.name));
    // A spline refused for its values was read whole: the rest of the model still reads.
    if (!spline && !a.rejected) a.malformed = true;
    // Leaves exactly one of the two flags set, so the caller knows whether reading can go on
    // behind this surface.
    a.rejected = !a.malformed;
    return fail();
  }
  s->spline = std::move(spline);
  s->thickness = std::move(thickness);
  // A null shift leaves both shift fields as the new surface has them.
  if (a.shift) {
    s->shift_u = static_cast<uint8_t>(a.shift[0] != 0);
    s->shift_v = static_cast<uint8_t>(a.shift[1] != 0);
  }
  if (a.ultra_thin)
    s->flags |= k_surface_ultra_thin;
  else
    s->flags &= ~k_surface_ultra_thin;
  // Records which form the loops were read in; write_trim_section_head chooses the form it writes
  // by this flag.
  s->loops_built = static_cast<uint8_t>(regularized ? 1 : 0);
  attach_loops(s, loops);
  for (int d = 0; d < 2; ++d) {
    s->param_start[d] = param_surface_param_min(s, d);
    s->param_end[d] = param_surface_param_max(s, d);
  }
  // The side and closedness tests the set-up asks are cached before anything else reads them.
  param_surface_fill_caches(s);
  // The block has been read in full by now, so a failed set-up sets neither a.malformed nor
  // a.rejected.
  if (param_surface_setup(s, regularized) != 0) {
    a.printer("error defining surface %s\n", shown(a.name));
    set_defining_name(nullptr);
    pj_delete_surface(id, 0, 0);
    return -1;
  }
  set_defining_name(nullptr);
  return id;
}

// Returns the new surface's id or -1. *defined becomes 1 only once a spline surface was defined; a
// mesh surface leaves it 0.
int read_trim_surface(int argc, char** argv, DataSupply* supply, param_section_args& a, int* defined) {
  GB_ASSERT(argc > 0 && std::strcmp(argv[0], "trim_surface") == 0);
  if (defined) *defined = 0;
  int nloops = -1, npoints = 0, ncurves = 0, mesh_type = -1, mesh_method = -1;
  bool have_loops = false;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    int* target = nullptr;
    const char* msg = nullptr;
    if (!std::strcmp(w, "n_loops")) {
      target = &nloops, msg = "error scanning number of loops\n";
      have_loops = true;
    } else if (!std::strcmp(w, "n_points")) {
      target = &npoints, msg = "error scanning number of points\n";
    } else if (!std::strcmp(w, "n_curves")) {
      target = &ncurves, msg = "error scanning number of curves\n";
    } else if (!std::strcmp(w, "mesh_type")) {
      mesh_type = mesh_type_number(v);
      ++i;
      continue;
    } else if (!std::strcmp(w, "mesh_method")) {
      mesh_method = mesh_method_number(v);
      ++i;
      continue;
    } else {
      // Only this word is skipped. A value behind it is looked at as an argument in its own right
      // on the next turn.
      a.printer("skipping trim_surface argument %s\n", w);
      continue;
    }
    if (!scan_int(v, target) || *target < 0) {
      a.printer("%s", msg);
      report_place(a, supply);
      a.malformed = true;
      return -1;
    }
    ++i;
  }
  section_line l;
  // Without n_loops in the header the count stands alone on the next line, as the writer does for
  // point loops.
  if (!have_loops) {
    if (l.read(supply, a) != 1 || l.n != 1 || !scan_int(l.words[0], &nloops) || nloops < 0) {
      // A refused line has already been reported by read(), so the message is printed only for the
      // other failures.
      if (!a.malformed) refuse(a, supply, "error scanning number of loops\n");
      return -1;
    }
  }
  std::vector<int> point_ids, curve_ids;
  // Point names come first, then curve names, one to a line. A line that does not hold exactly one
  // word is stored as -1 and left out when the ids are added at the end.
  for (int i = 0; i < npoints + ncurves; ++i) {
    if (l.read(supply, a) != 1) {
      if (!a.malformed) refuse(a, supply, i < npoints ? "error reading embedded point name\n" : "error reading embedded curve name\n");
      return -1;
    }
    if (i < npoints)
      point_ids.push_back(l.n == 1 ? pj_pre_point_index(l.words[0]) : -1);
    else
      curve_ids.push_back(l.n == 1 ? pj_curve_index(l.words[0]) : -1);
  }
  loop_list loops;
  for (int i = 0; i < nloops; ++i) {
    const int got = l.read(supply, a);
    if (got < 0) return -1;
    int npts = 0;
    // Each loop announces its own form: a line starting with "loop" opens a coedge loop, a lone
    // count a point loop with that many points.
    if (got == 1 && l.is(0, "loop")) {
      std::unique_ptr<loop> lp = read_trim_loop(l.n, l.words, supply, a.create, nullptr, a.printer);
      if (a.create && !lp) {
        a.printer("error defining loop %d\n", i);
        report_place(a, supply);
        a.malformed = true;
        return -1;
      }
      if (lp) loops.push_back(std::move(lp));
    } else if (got == 1 && l.n == 1 && scan_int(l.words[0], &npts) && npts >= 0) {
      std::unique_ptr<loop> lp = read_point_loop(npts, supply, a.create);
      if (a.create && !lp) {
        report_place(a, supply);
        a.malformed = true;
        return -1;
      }
      if (lp) loops.push_back(std::move(lp));
    } else {
      a.printer("error scanning number of points for loop %d\n", i);
      report_place(a, supply);
      a.malformed = true;
      return -1;
    }
  }
  int got = l.read(supply, a);
  if (got < 0) return -1;
  std::unique_ptr<BSpline> thickness;
  // A thickness block stands before the type line, so another line has to be read to learn the
  // type.
  if (got == 1 && l.is(0, "thickness")) {
    thickness = read_bspline_surface(supply, a);
    if (a.malformed) return -1;
    got = l.read(supply, a);
    if (got < 0) return -1;
  }
  if (got == 0 || l.n == 0) {
    a.printer("unhandled surface type %s\n", "");
    report_place(a, supply);
    a.malformed = true;
    return -1;
  }
  const bool bspline = l.is(0, "bspline");
  if (a.create) {
    (void)prune_trim_loops(loops, bspline ? 1 : 0);
    // Curves of the removed loops live on as embedded curves of the surface, behind those named in
    // the section; add_id drops the repeats.
    std::vector<int> embedded;
    remove_there_and_back_loops(loops, embedded);
    curve_ids.insert(curve_ids.end(), embedded.begin(), embedded.end());
  }
  // 1 for a header such as "trim_surface n_loops 2", 0 when the count stood on a line of its own.
  const int regularized = have_loops && a.create ? 1 : 0;
  int id = -1;
  if (bspline) {
    id = define_param_surface(l.n, l.words, supply, a, std::move(loops), regularized);
    if (id < 0) {
      a.printer("error defining new param surface %s\n", shown(a.name));
      return -1;
    }
    if (defined) *defined = 1;
    surface_record* s = pj_surface(id);
    if (!s) {
      a.printer("error defining surface %s\n", shown(a.name));
      return -1;
    }
    auto* p = as_param_surface(s);
    // Moved in after the definition, so param_surface_setup has run without this thickness.
    if (p && thickness) p->thickness = std::move(thickness);
    resolve_coedge_curves(s);
  } else if (l.is(0, "unstruct_mesh")) {
    int n = -1, m = 0;
    for (int i = 1; i + 1 < l.n; i += 2) {
      if (l.is(i, "n_points"))
        (void)scan_int(l.words[i + 1], &n);
      else if (l.is(i, "n_triangles"))
        (void)scan_int(l.words[i + 1], &m);
    }
    // n_points has to be given, while a missing n_triangles counts as 0 and leads to the case
    // below.
    if (n < 0 || m < 0) {
      refuse(a, supply, "error scanning n_points\n");
      return -1;
    }
    int error = 0, define = a.create;
    // The mesh is still read with define off, which moves the supply past its data.
    if (m == 0) {
      myprintf("surface %s has no triangles and is not being defined\n", shown(a.name));
      define = 0;
    }
    id = read_unstruct_mesh(supply, n, m, a.name, define, &error, a.slot, a.printer);
    if (error) {
      a.malformed = true;
      return -1;
    }
    if (!define || id < 0) return -1;
    surface_record* s = pj_surface(id);
    if (!s) return -1;
    // A mesh surface only receives the loops and the flag here; the set-up of spline surfaces is
    // not run on it.
    s->loops_built = static_cast<uint8_t>(regularized);
    attach_loops(s, loops);
  } else {
    a.printer("unhandled surface type %s\n", l.words[0]);
    report_place(a, supply);
    a.malformed = true;
    return -1;
  }
  surface_record* s = pj_surface(id);
  if (!s) return -1;
  for (int p : point_ids)
    if (p != -1) surface_add_embedded_point(s, p);
  for (int c : curve_ids)
    if (c != -1) surface_add_embedded_curve(s, c);
  // Stays -1 when the header did not name a type or method.
  s->mesh_type = mesh_type;
  s->mesh_method = mesh_method;
  return id;
}

void surface_add_embedded_point(surface_record* s, int id) { add_id(s->points, s->n_points, id); }
void surface_add_embedded_curve(surface_record* s, int id) { add_id(s->curves, s->n_curves, id); }

// ---- writing ---------------------------------------------------------------------------------

namespace {

// A newline follows each fifth number and the last one, commas the rest: seven numbers make a line
// of five and a line of two. An empty vector writes nothing.
void write_numbers_by_five(const std::vector<double>& v, FILE* f) {
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    std::fprintf(f, "%.14g", v[i]);
    std::fputs((i % 5 == 4 || i + 1 == n) ? "\n" : ",", f);
  }
}

}  // namespace

// Writes the counts in the order the reader takes them, with direction 1 as u and direction 2 as
// v. The last count is dim - 3, so 0 for plain and 1 for rational points.
void write_bspline_surface(const BSpline& b, FILE* f) {
  const int d = b.dim();
  std::fprintf(f, "%d,%d,%d,%d,%d\n", b.dirs[1].n, b.dirs[2].n, b.dirs[1].order, b.dirs[2].order, d - 3);
  write_numbers_by_five(b.dirs[1].knots, f);
  write_numbers_by_five(b.dirs[2].knots, f);
  const size_t n = static_cast<size_t>(b.dirs[1].n) * static_cast<size_t>(b.dirs[2].n);
  for (size_t i = 0; i < n; ++i) {
    const double* c = b.coefs.data() + i * static_cast<size_t>(d);
    std::fprintf(f, "%.14g", c[0]);
    for (int k = 1; k < d; ++k) std::fprintf(f, ",%.14g", c[k]);
    std::fputc('\n', f);
  }
}

// The thickness block goes first and the word "bspline" separates it from the main spline, which
// is the order the reader insists on. Returns 1 when there is no spline to write.
int write_param_surface_data(const surface_record* r, FILE* f) {
  const param_surface* s = as_param_surface(r);
  if (!s || !s->spline) {
    myprintf("error writing surface %s: no spline\n", r && r->name ? r->name : "");
    return 1;
  }
  if (s->thickness) {
    std::fputs("thickness\n", f);
    write_bspline_surface(*s->thickness, f);
  }
  std::fputs("bspline\n", f);
  write_bspline_surface(*s->spline, f);
  return 0;
}

// Returns 0 without writing for other surface types and for surfaces with no loops, embedded
// points or embedded curves; 1 when a loop cannot be written, with the text before it already in
// the file.
int write_trim_section_head(const surface_record* s, FILE* f, int version) {
  if (!s || (s->type != PARAM_SURFACE_TYPE && s->type != UNSTRUCT_SURFACE_TYPE)) return 0;
  if (s->n_loops == 0 && s->n_points == 0 && s->n_curves == 0) return 0;
  if (s->loops_built || s->n_loops == 0) {
    // Versions up to 50 get only the loop count, so embedded points and curves are left out there,
    // and nothing is written if there are no loops either.
    if (version > 50) {
      std::fprintf(f, "trim_surface n_loops %d", s->n_loops);
      if (s->n_points > 0) std::fprintf(f, " n_points %d", s->n_points);
      if (s->n_curves > 0) std::fprintf(f, " n_curves %d", s->n_curves);
      if (version >= 101 && version <= 119) {
        if (mesh_type_name(s->mesh_type)) std::fprintf(f, " mesh_type %s", mesh_type_name(s->mesh_type));
        if (mesh_method_name(s->mesh_method)) std::fprintf(f, " mesh_method %s", mesh_method_name(s->mesh_method));
      }
      std::fputc('\n', f);
      for (int i = 0; i < s->n_points; ++i) {
        const pre_point* p = pj_pre_point(s->points[i]);
        // A point without a name still gets a line, because the reader counts lines against
        // n_points. The curves below do the same with an empty line.
        std::fprintf(f, "%s\n", p && p->name ? p->name : "unnamed");
      }
      for (int i = 0; i < s->n_curves; ++i) {
        const char* name = pj_curve_name(s->curves[i]);
        std::fprintf(f, "%s\n", name ? name : "");
      }
    } else if (s->n_loops > 0) {
      std::fprintf(f, "trim_surface n_loops %d\n", s->n_loops);
    }
    for (int i = 0; i < s->n_loops; ++i)
      if (write_trim_loop(*s->loops[i], f, version) != 0) {
        myprintf("error writing loop %d of surface %s\n", i, s->name ? s->name : "");
        return 1;
      }
    return 0;
  }
  // Loops that are not coedge loops are written as point loops: the chains of the root once the
  // surface is cut into them, the loops' own points before that.
  std::fputs("trim_surface\n", f);
  const param_surface* p = as_param_surface(s);
  // Chain points are stored as u,v pairs, so point k sits at 2k and 2k + 1.
  if (p && p->root.n_loops() > 0) {
    std::fprintf(f, "%d\n", p->root.n_loops());
    for (const uv_chain& c : p->root.loops()) {
      std::fprintf(f, "%d\n", c.npnts());
      for (int k = 0; k < c.npnts(); ++k)
        std::fprintf(f, "%.14g,%.14g\n", c.pnts[static_cast<size_t>(2 * k)], c.pnts[static_cast<size_t>(2 * k + 1)]);
    }
    return 0;
  }
  std::fprintf(f, "%d\n", s->n_loops);
  for (int i = 0; i < s->n_loops; ++i) {
    // The count has to precede the points, so the coedges are walked twice with the same p_curve
    // test. Pcurves of 3 and 2 points give a count of 5; a coedge without a pcurve adds nothing to
    // either pass.
    int n = 0;
    for (const std::unique_ptr<coedge>& c : s->loops[i]->coedges)
      if (c->p_curve) n += c->p_curve->npnts();
    std::fprintf(f, "%d\n", n);
    for (const std::unique_ptr<coedge>& c : s->loops[i]->coedges)
      if (c->p_curve)
        for (int k = 0; k < c->p_curve->npnts(); ++k)
          std::fprintf(f, "%.14g,%.14g\n", c->p_curve->pnts[static_cast<size_t>(2 * k)],
                       c->p_curve->pnts[static_cast<size_t>(2 * k + 1)]);
  }
  return 0;
}

}  // namespace gridbrick
