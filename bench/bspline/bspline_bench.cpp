// Evaluation and projection rates of the B-spline code: points of a bicubic 20 x 20 surface and of
// a rational biquadratic patch (with and without second derivatives), cubic curve points with two
// derivatives, projections onto a 1000-point cubic curve in projection modes 0 and 1, Newton
// refinements of a projection onto the bicubic surface from a nearby facet answer, and sampled
// projections onto it. Prints evaluations (or projections) per second for each, median of -runs
// runs, and the heap allocations per call of the refinements, sampled and curve projections
// (counted by the global allocation operators of this program).
//
// Before the timings it prints a checksum of the bits of every result over a fixed sample set
// (points with and without errors, curve points, projections, refinements), so a faster kernel
// can be checked to give exactly the results of the one it replaced.
//
//   bench_bspline [-runs N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/bspline_curve.h"
#include "geometry/curve_projection.h"
#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/projection.h"
#include "geometry/surface_kind.h"
#include "geoprim/coords.h"
#include "geometry/surface_command.h"

using namespace gridbrick;

namespace {
// Raised by operator new and never reset, so a count for one section is the difference of two
// readings. Atomic because allocations may come from several threads at once.
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global operator for the whole program; the default array form forwards here, so
// vectors and arrays are counted too. A request of 0 bytes asks malloc for 1, since malloc(0) may
// return null and that would be taken for exhausted memory.
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from operator new above comes from malloc, so both forms must give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The surface the refinements run on, lent to the parametric table of type 0.
const BSpline* g_surface = nullptr;
// Handed out by the sample_grid callback on every call, so whatever one projection stores in it is
// still there for the next.
surface_sample_grid g_grid;

// Evaluates *g_surface whatever record is passed, so g_surface must be set before the first call.
// S is required; each derivative pointer may be null and is then skipped, though all derivatives
// are computed anyway. d1 holds Su then Sv, d2 holds Suu, Suv, Svv, three doubles each.
int surface_eval(const surface_record*, double u, double v, double S[3], double Su[3], double Sv[3], double Suu[3],
                 double Suv[3], double Svv[3], int) {
  const double uv[2] = {u, v};
  double d1[6], d2[9];
  eval_surface_derivs2(*g_surface, uv, S, d1, d2, 0);
  for (int k = 0; k < 3; ++k) {
    if (Su) Su[k] = d1[k];
    if (Sv) Sv[k] = d1[3 + k];
    if (Suu) Suu[k] = d2[k];
    if (Suv) Suv[k] = d2[3 + k];
    if (Svv) Svv[k] = d2[6 + k];
  }
  return 0;
}

// Clamped uniform knots on 0..1 for n control points of order k: k zeros, n - k interior knots, k
// ones, n + k in all. For n = 20, k = 4 that is 24 knots, the 16 interior ones at i/17, giving 17
// spans.
std::vector<double> clamped(int n, int k) {
  std::vector<double> t;
  for (int i = 0; i < k; ++i) t.push_back(0.0);
  for (int i = 1; i < n - k + 1; ++i) t.push_back(double(i) / (n - k + 1));
  for (int i = 0; i < k; ++i) t.push_back(1.0);
  return t;
}

// Times the whole loop with a single pair of clock readings, so the clock's cost is not in each
// call. Whatever work does to prepare its input counts in the rate.
template <typename F>
double per_second(int count, F&& work) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) work(i);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return count / s;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values (4 runs: the third smallest). The vector must not be empty, which runs >= 1
// ensures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Volatile, so the compiler must carry out each update and cannot drop the evaluations whose
// results go into it.
volatile double g_sink = 0;

// FNV-1a over the bytes of the results.
struct bit_checksum {
  // The state runs on through every add, so the digest depends on the order of the calls as well
  // as on the values.
  unsigned long long h = 1469598103934665603ull;
  // Hashes the stored bytes, not the numeric values: 0.0 and -0.0 compare equal but give different
  // digests.
  void add(const double* v, int n) {
    const auto* b = reinterpret_cast<const unsigned char*>(v);
    for (size_t i = 0; i < sizeof(double) * static_cast<size_t>(n); ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void add(double v) { add(&v, 1); }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  // Stops one short of the end so that argv[i + 1] exists; a trailing -runs without a number is
  // ignored. Text that is no number gives 0 and is raised to 1.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  const std::vector<double> ku = clamped(20, 4);
  BSpline bicubic(3, 20, 20, 4, 4, ku.data(), ku.data());
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) {
      // i runs fastest, with three doubles per control point: i = 2, j = 1 starts at 3 * 22 = 66.
      double* p = &bicubic.coefs[3 * static_cast<size_t>(j * 20 + i)];
      p[0] = i;
      p[1] = j;
      p[2] = std::sin(0.3 * i) * std::cos(0.2 * j);
    }
  bicubic.error = 1e-12;
  // Order 3 with no interior knots: a single quadratic Bezier span in each direction.
  const double kq[] = {0, 0, 0, 1, 1, 1};
  BSpline patch(4, 3, 3, 3, 3, kq, kq);
  const double w = std::sqrt(0.5);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // A quarter of the unit circle swept along z from 0 to 1. Coordinates are stored already
      // multiplied by the weight, so a point is the first three sums divided by the fourth.
      // Halfway round the arc x is (0.25 + 0.5w) / (0.5 + 0.5w) = 0.7071, as on a true circle.
      const double wi = i == 1 ? w : 1.0;
      const double x[3][2] = {{1, 0}, {1, 1}, {0, 1}};
      double* p = &patch.coefs[4 * static_cast<size_t>(j * 3 + i)];
      p[0] = x[i][0] * wi;
      p[1] = x[i][1] * wi;
      p[2] = j * 0.5 * wi;
      p[3] = wi;
    }
  patch.error = 1e-12;
  const std::vector<double> kc = clamped(1000, 4);
  BSpline curve(3, 1000, 4, kc.data());
  for (int i = 0; i < 1000; ++i) {
    curve.coefs[3 * static_cast<size_t>(i)] = i * 0.01;
    curve.coefs[3 * static_cast<size_t>(i) + 1] = std::sin(0.05 * i);
    curve.coefs[3 * static_cast<size_t>(i) + 2] = std::cos(0.03 * i);
  }
  curve.error = 1e-12;

  std::vector<double> a, b, c, d, e, f;
  // Room for the largest result: nval = 3 gives 9 values and derivatives, each with the patch's 4
  // homogeneous coordinates.
  double out[9 * 4];
  bit_checksum sum_eval;
  // 7 and 2001 have no common factor, so the second parameter also takes each of the 2001 values
  // once, in a scattered order instead of along the diagonal.
  for (int i = 0; i <= 2000; ++i) {
    // Knots and range ends fall on the sample set (i multiple of 125 for the 17 spans, ends).
    const double uv[2] = {i / 2000.0, (i * 7 % 2001) / 2000.0};
    for (int nval = 1; nval <= 3; ++nval) {
      // All nine entries go into the checksum even when nval is 1, so they need definite values
      // before the call.
      double errs[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
      tensor_bspline_eval(bicubic, uv, nval, out, errs);
      sum_eval.add(out, nval * nval * 3);
      sum_eval.add(errs, 9);
      tensor_bspline_eval(patch, uv, nval, out, errs);
      sum_eval.add(out, nval * nval * 4);
      sum_eval.add(errs, 9);
    }
    double P[3], d1[3], d2[3];
    eval_curve_d(curve, uv[0], P, d1, 3, d2);
    sum_eval.add(P, 3), sum_eval.add(d1, 3), sum_eval.add(d2, 3);
    // Once more without second derivatives, so the checksum also covers the call with a null d2.
    eval_curve_d(curve, uv[1], P, d1, 3, nullptr);
    sum_eval.add(P, 3), sum_eval.add(d1, 3);
    double S[3], D1[6], D2[9];
    eval_surface_derivs2(bicubic, uv, S, D1, D2, 0);
    sum_eval.add(S, 3), sum_eval.add(D1, 6), sum_eval.add(D2, 9);
    eval_surface_derivs2(patch, uv, S, D1, D2, 0);
    sum_eval.add(S, 3), sum_eval.add(D1, 6), sum_eval.add(D2, 9);
  }
  for (int r = 0; r < runs; ++r) {
    // 1733 and 1291 are distinct primes, so a parameter pair comes back only after 2237303 calls.
    // Both parameters stay below 1. The null last argument asks for no error values.
    a.push_back(per_second(3000000, [&](int i) {
      const double uv[2] = {(i % 1733) / 1733.0, (i % 1291) / 1291.0};
      tensor_bspline_eval(bicubic, uv, 1, out, nullptr);
      g_sink = g_sink + out[0];
    }));
    b.push_back(per_second(1000000, [&](int i) {
      const double uv[2] = {(i % 1733) / 1733.0, (i % 1291) / 1291.0};
      tensor_bspline_eval(bicubic, uv, 3, out, nullptr);
      g_sink = g_sink + out[0];
    }));
    c.push_back(per_second(3000000, [&](int i) {
      const double uv[2] = {(i % 1733) / 1733.0, (i % 1291) / 1291.0};
      tensor_bspline_eval(patch, uv, 1, out, nullptr);
      // The division by the weight is part of the measured work, as a caller needs it to get a
      // real coordinate.
      g_sink = g_sink + out[0] / out[3];
    }));
    d.push_back(per_second(5000000, [&](int i) {
      double P[3], d1[3], d2[3];
      eval_curve_d(curve, (i % 99991) / 99991.0, P, d1, 3, d2);
      g_sink = g_sink + P[0] + d2[1];
    }));
  }
  (void)pj_model_ensure();
  set_triangulation_tolerance(0.001f, 1);
  BSpline copy = curve;
  const int id = pj_new_bspline_curve(std::move(copy), "bench", 0.001f, 1, 1e10f, 0.0f, 0.0f, -1);
  bit_checksum sum_proj;
  // The mode is a setting of the current model, so it is set before the projections it applies to.
  // Both modes feed the same checksum, mode 0 first.
  for (int mode = 0; mode < 2; ++mode) {
    pj_current_model()->projection_mode = mode;
    for (int i = 0; i < 3000; ++i) {
      const double p[3] = {(i % 9973) * 0.003, 0.3 * std::sin(i * 0.7), 0.3 * std::cos(i * 0.3)};
      double q[3], t[3];
      curve_proj_record rec;
      // The returned value is hashed along with the foot point, the tangent and the record, so a
      // change in any of them shows.
      sum_proj.add(pj_project_to_curve(id, p, 1e10, q, t, &rec));
      sum_proj.add(q, 3), sum_proj.add(t, 3), sum_proj.add(rec.u), sum_proj.add(rec.t);
    }
  }
  for (int r = 0; r < runs; ++r) {
    // The modes alternate within each run, so a slow drift in machine speed affects both medians
    // alike.
    for (int mode = 0; mode < 2; ++mode) {
      pj_current_model()->projection_mode = mode;
      (mode ? f : e).push_back(per_second(300000, [&](int i) {
        const double p[3] = {(i % 9973) * 0.001, 0.3 * std::sin(i * 0.7), 0.3 * std::cos(i * 0.3)};
        double q[3], t[3];
        curve_proj_record rec;
        (void)pj_project_to_curve(id, p, 1e10, q, t, &rec);
        g_sink = g_sink + q[0];
      }));
    }
  }
  // Refinements onto the bicubic surface: from 0.02 beside the foot of a point 0.3 off the surface.
  g_surface = &bicubic;
  // Registered by address, so it must outlive every projection; the registration is taken back
  // before main ends. The callbacks capture nothing and reach their data through g_surface and
  // g_grid.
  parametric_surface_ops ops;
  ops.evaluate = surface_eval;
  ops.knot_range = [](const surface_record*, double r[4]) { r[0] = 0, r[1] = 1, r[2] = 0, r[3] = 1; };
  ops.closed = [](const surface_record*, int c[2]) { c[0] = c[1] = 0; };
  // A B-spline with these knots stays within the hull of its control points: x and y in 0..19, and
  // z in -1..1 as a product of a sine and a cosine.
  ops.bounding_box = [](const surface_record*, float mn[3], float mx[3]) {
    mn[0] = mn[1] = 0, mn[2] = -1, mx[0] = mx[1] = 19, mx[2] = 1;
  };
  ops.sample_grid = [](const surface_record*) { return &g_grid; };
  register_parametric_surface_ops(PARAM_SURFACE_TYPE, &ops);
  surface_record rec(PARAM_SURFACE_TYPE);
  // Gives a point 0.3 along the unit normal from the surface at (u, v), and start parameters moved
  // off that foot. Both u and v lie in 0.05..0.95, so the shifted start stays within 0.03..0.97,
  // inside the knot range. For i = 0 the foot is (0.05, 0.05) and the start (0.07, 0.03).
  auto query = [&](int i, double* p, double* uv) {
    const double u = 0.05 + 0.9 * (i % 1733) / 1733.0, v = 0.05 + 0.9 * (i % 1291) / 1291.0;
    double S[3], Su[3], Sv[3], n[3];
    surface_eval(&rec, u, v, S, Su, Sv, nullptr, nullptr, nullptr, 0);
    cross(Su, Sv, n);
    const double l = std::sqrt(dot(n, n));
    for (int k = 0; k < 3; ++k) p[k] = S[k] + 0.3 * n[k] / l;
    uv[0] = u + 0.02;
    uv[1] = v - 0.02;
  };
  std::vector<double> g, h;
  for (int i = 0; i < 3000; ++i) {
    double p[3], uv[2], x[3], nrm[3] = {0, 0, 0};
    query(i * 3, p, uv);
    // Makes x the surface point at the shifted parameters, so the start point and uv agree, as
    // they would for a facet hit.
    surface_eval(&rec, uv[0], uv[1], x, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    pj_project_to_surface_uv(20, &rec, p, x, nrm, uv, 1, 1, 0);
    sum_proj.add(x, 3), sum_proj.add(nrm, 3), sum_proj.add(uv, 2);
    if (i % 4 == 0) {
      query(i * 3 + 1, p, uv);
      sum_proj.add(pj_project_to_surface_sampled(20, &rec, p, x, nrm, uv, 1, 0, 0, 0));
      sum_proj.add(x, 3), sum_proj.add(nrm, 3), sum_proj.add(uv, 2);
    }
  }
  // Overwritten in each run, so the printed figures come from the last run, not from a median.
  long newton_allocs = 0, sampled_allocs = 0, curve_allocs = 0;
  const int n_newton = 200000, n_sampled = 50000, n_curve = 100000;
  for (int r = 0; r < runs; ++r) {
    long before = g_allocations;
    g.push_back(per_second(n_newton, [&](int i) {
      double p[3], uv[2], x[3], nrm[3] = {0, 0, 0};
      query(i, p, uv);
      surface_eval(&rec, uv[0], uv[1], x, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      pj_project_to_surface_uv(20, &rec, p, x, nrm, uv, 1, 1, 0);
      g_sink = g_sink + x[0];
    }));
    // The window also takes in a possible growth of g in push_back, at most one allocation in
    // 200000 calls, which vanishes in the three printed decimals.
    newton_allocs = g_allocations - before;
    before = g_allocations;
    h.push_back(per_second(n_sampled, [&](int i) {
      double p[3], uv[2], x[3], nrm[3];
      query(i, p, uv);
      g_sink = g_sink + pj_project_to_surface_sampled(20, &rec, p, x, nrm, uv, 1, 0, 0, 0);
    }));
    sampled_allocs = g_allocations - before;
  }
  pj_current_model()->projection_mode = 1;
  // A separate untimed loop, in mode 1 alone, so the curve figure says nothing about mode 0.
  long before = g_allocations;
  for (int i = 0; i < n_curve; ++i) {
    const double p[3] = {(i % 9973) * 0.001, 0.3 * std::sin(i * 0.7), 0.3 * std::cos(i * 0.3)};
    double q[3], t[3];
    curve_proj_record rec1;
    (void)pj_project_to_curve(id, p, 1e10, q, t, &rec1);
    g_sink = g_sink + q[0];
  }
  curve_allocs = g_allocations - before;
  // ops is a local of main, so the table must not keep its address after main returns.
  register_parametric_surface_ops(PARAM_SURFACE_TYPE, nullptr);

  std::printf("result checksums: evaluation %016llx, projection %016llx\n", sum_eval.h, sum_proj.h);
  std::printf("bicubic 20x20 surface points        %12.0f /s\n", median(a));
  std::printf("bicubic points, second derivatives  %12.0f /s\n", median(b));
  std::printf("rational biquadratic patch points   %12.0f /s\n", median(c));
  std::printf("cubic curve points, two derivatives %12.0f /s\n", median(d));
  std::printf("projections, 1000-point cubic, mode 0 %10.0f /s\n", median(e));
  std::printf("projections, 1000-point cubic, mode 1 %10.0f /s\n", median(f));
  std::printf("Newton refinements from a facet hit %12.0f /s\n", median(g));
  std::printf("sampled projections                 %12.0f /s\n", median(h));
  std::printf("heap allocations per call: refinement %.3f, sampled %.3f, curve projection %.3f\n",
              double(newton_allocs) / n_newton, double(sampled_allocs) / n_sampled, double(curve_allocs) / n_curve);
  return 0;
}
