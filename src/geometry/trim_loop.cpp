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
#include "geometry/surface.h"
#include "utils/command_interp.h"

namespace gridbrick {

namespace {

constexpr int k_line = 4096;
constexpr int k_words = 128;
constexpr int k_max_words = 100;
// Below this a spread of control-point coordinates counts as none (the smallest normal float).
constexpr double k_flat_spread = 1.1754943508222875e-38;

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
    if (break_line(text, nullptr, 0) > k_max_words) {
      printer("trim loop line with more than %d words\n", k_max_words);
      return false;
    }
    n = break_line(text, words, k_words);
    if (n < 0) n = 0;
    return true;
  }
  bool is(int i, const char* w) const { return i < n && std::strcmp(words[i], w) == 0; }
};

bool scan_int(const char* w, int* out) { return w && std::sscanf(w, "%d", out) == 1; }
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
  for (int end = 0; end < 2; ++end)
    if (pj_set_curve_end(id, end, point_id) != 0) return false;
  c.curve = pj_curve(id);
  c.curve_name.clear();
  return c.curve != nullptr;
}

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

int write_pcurve(pcurve& pc, FILE* f, int version) {
  if (pc.type == pcurve::k_bspline && !pc.spline) {
    myprintf("missing spline for pcurve!\n");
    myprintf("writing as standard pcurve\n");
    pc.type = pcurve::k_polyline;
  }
  if (pc.type == pcurve::k_polyline || (pc.type == pcurve::k_bspline && version <= 40)) {
    write_polyline(pc, f);
    return 0;
  }
  if (pc.type != pcurve::k_bspline) {
    myprintf("unknown pcurve type\n");
    return 1;
  }
  const BSpline& s = *pc.spline;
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
  std::fprintf(f, "%d,%d,%d\n", d.n, d.order, dim - 2);
  write_numbers_by_five(d.knots, f);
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
  if (!pc.spline) return 1;
  std::vector<double> pts;
  std::vector<float> params;
  (void)bspline_curve_apprx(*pc.spline, pts, tol, 0, &params, 2);
  pc.pnts.swap(pts);
  pc.point_marks.assign(params.begin(), params.end());
  pc.point_marks.resize(static_cast<size_t>(pc.npnts()), 0.0);
  pc.tolerance = tol;
  return 0;
}

void compress_polyline(pcurve& pc) {
  const int n = pc.npnts();
  if (n <= 2) return;
  double* p = pc.pnts.data();
  // A coordinate of exactly 0 never counts as equal: the test is relative to the newer point.
  auto same = [](double a, double b, double c) {
    const double lim = 1e-10 * std::fabs(c);
    return std::fabs(a - c) < lim && std::fabs(b - c) < lim;
  };
  int kept = 2;
  for (int i = 2; i < n; ++i) {
    const double* a = p + 2 * (kept - 2);
    const double* b = p + 2 * (kept - 1);
    const double* c = p + 2 * i;
    const bool run = same(a[0], b[0], c[0]) || same(a[1], b[1], c[1]);
    const int at = run ? kept - 1 : kept;
    p[2 * at] = c[0];
    p[2 * at + 1] = c[1];
    if (!run) ++kept;
  }
  pc.pnts.resize(static_cast<size_t>(2 * kept));
}

std::unique_ptr<pcurve> read_polyline_pcurve(int argc, char** argv, DataSupply* supply, printer_fn printer) {
  int n = -1;
  bool have = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "n_points") == 0 && i + 1 < argc) {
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

std::unique_ptr<pcurve> read_bspline_pcurve(int argc, char** argv, DataSupply* supply, printer_fn printer) {
  double ctol = -1.0, start = 0.0, end = 0.0;
  unsigned flags = 0;
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(w, "ctol") == 0) {
      if (!scan_double(v, &ctol)) {
        printer("error scanning bspline pcurve tolerance");
        ctol = -1.0;
        break;
      }
    } else if (std::strcmp(w, "use_start") == 0) {
      if (!scan_double(v, &start)) {
        printer("error scanning bspline pcurve start_end[0]");
        break;
      }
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
  if (flat(0) || flat(1)) {
    const double* last = cp + static_cast<size_t>(n - 1) * static_cast<size_t>(dim);
    pc->pnts = {cp[0], cp[1], last[0], last[1]};
    return pc;
  }
  if (s.dirs[1].order == 2 && dim == 2) {
    pc->pnts.assign(cp, cp + static_cast<size_t>(2 * n));
    return pc;
  }
  pc->type = pcurve::k_bspline;
  pc->spline = std::make_unique<BSpline>(std::move(s));
  pc->ctol = ctol;
  pc->flags = flags;
  pc->start = start;
  pc->end = end;
  return pc;
}

// ---- coedges and loops -------------------------------------------------------------------------------

std::unique_ptr<coedge> read_coedge(DataSupply* supply, printer_fn printer) {
  line_words l;
  if (!l.read(supply, printer)) return nullptr;
  auto c = std::make_unique<coedge>();
  if (l.is(0, "coedge")) {
    for (int i = 1; i < l.n; ++i) {
      if (l.is(i, "3dcurve") && i + 1 < l.n) {
        ++i;
        c->sense = 0;
        if (l.is(i, "-") && i + 1 < l.n) {
          c->sense = 1;
          ++i;
        }
        // A name this file defined a curve under stands for the curve's current name.
        const int id = file_curve_name_lookup(l.words[i]);
        curve_record* rec = id >= 0 ? pj_curve(id) : nullptr;
        c->curve_name = rec && rec->name ? rec->name : l.words[i];
      } else if (l.is(i, "vertex") && i + 1 < l.n) {
        c->sense = -1;
        c->curve_name = l.words[++i];
      } else {
        printer("skipping coedge parameter %s\n", l.words[i]);
      }
    }
    if (!l.read(supply, printer)) return c;
  }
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
  lp->coedges.reserve(static_cast<size_t>(std::min(k, 1024)));
  const bool parametric = surface && surface->type == 0;
  for (int i = 0; i < k; ++i) {
    std::unique_ptr<coedge> c = read_coedge(supply, printer);
    if (!c) {
      printer("error reading coedge %d of loop\n", i);
      return nullptr;
    }
    if (c->p_curve && c->p_curve->npnts() == 1) {
      printer("1 point pcurve skipped\n");
      continue;
    }
    if (create && c->sense == -1) {
      const int point = pj_pre_point_index(c->curve_name.c_str());
      if (point >= 0) (void)attach_degenerate_curve(*c, point);
    }
    if (c->p_curve && c->p_curve->type == pcurve::k_polyline && !parametric) compress_polyline(*c->p_curve);
    c->lp = lp.get();
    lp->coedges.push_back(std::move(c));
  }
  if (!create) return nullptr;
  return lp;
}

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

void coedge_resolve_curve(coedge& c) {
  if (c.curve || c.curve_name.empty() || c.sense == -1) return;
  const int id = pj_curve_index(c.curve_name.c_str());
  if (id >= 0) c.curve = pj_curve(id);
  c.curve_name.clear();
}

int write_trim_loop(loop& lp, FILE* f, int version) {
  std::fprintf(f, "loop n_curves %d\n", lp.ncoedges());
  for (int i = 0; i < lp.ncoedges(); ++i) {
    coedge& c = *lp.coedges[static_cast<size_t>(i)];
    coedge_resolve_curve(c);
    std::fputs("coedge", f);
    if (c.sense == -1) {
      if (!c.curve_name.empty())
        std::fprintf(f, " vertex %s", c.curve_name.c_str());
      else if (c.curve && c.curve->ends[0] && c.curve->ends[0]->name)
        std::fprintf(f, " vertex %s", c.curve->ends[0]->name);
    } else if (c.curve) {
      std::fprintf(f, " 3dcurve %c %s", c.sense == 1 ? '-' : ' ', c.curve->name ? c.curve->name : "");
    }
    std::fputs("\n", f);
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

// ---- copies ------------------------------------------------------------------------------------------

std::unique_ptr<pcurve> pcurve_copy(const pcurve& pc) {
  auto out = std::make_unique<pcurve>();
  out->type = pc.type;
  out->pnts = pc.pnts;
  if (pc.type == pcurve::k_bspline) {
    if (pc.spline) out->spline = std::make_unique<BSpline>(*pc.spline);
    out->point_marks = pc.point_marks;
  }
  return out;
}

std::unique_ptr<coedge> coedge_copy(const coedge& c, loop* new_loop) {
  auto out = std::make_unique<coedge>();
  out->sense = c.sense;
  out->curve_name = c.curve_name;
  if (c.p_curve) out->p_curve = pcurve_copy(*c.p_curve);
  out->curve = c.curve;
  out->lp = new_loop;
  return out;
}

loop_list surface_copy_loops(const loop_list& source, surface_record* target) {
  loop_list out;
  out.reserve(source.size());
  for (const std::unique_ptr<loop>& l : source) {
    if (!l || l->coedges.empty()) {
      out.emplace_back();
      continue;
    }
    auto nl = std::make_unique<loop>();
    nl->first_word = l->first_word;
    nl->surface = target;
    for (const std::unique_ptr<coedge>& c : l->coedges) nl->coedges.push_back(coedge_copy(*c, nl.get()));
    out.push_back(std::move(nl));
  }
  return out;
}

}  // namespace gridbrick
