// Evaluation and projection rates of the B-spline code: points of a bicubic 20 x 20 surface and of
// a rational biquadratic patch (with and without second derivatives), cubic curve points with two
// derivatives, and projections onto a 1000-point cubic curve in projection modes 0 and 1. Prints
// evaluations (or projections) per second for each, median of -runs runs.
//
//   bench_bspline [-runs N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/bspline_curve.h"
#include "geometry/curve_projection.h"
#include "geometry/model.h"
#include "geometry/surface_command.h"

using namespace gridbrick;

namespace {

std::vector<double> clamped(int n, int k) {
  std::vector<double> t;
  for (int i = 0; i < k; ++i) t.push_back(0.0);
  for (int i = 1; i < n - k + 1; ++i) t.push_back(double(i) / (n - k + 1));
  for (int i = 0; i < k; ++i) t.push_back(1.0);
  return t;
}

template <typename F>
double per_second(int count, F&& work) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) work(i);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return count / s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

volatile double g_sink = 0;

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  const std::vector<double> ku = clamped(20, 4);
  BSpline bicubic(3, 20, 20, 4, 4, ku.data(), ku.data());
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) {
      double* p = &bicubic.coefs[3 * static_cast<size_t>(j * 20 + i)];
      p[0] = i;
      p[1] = j;
      p[2] = std::sin(0.3 * i) * std::cos(0.2 * j);
    }
  bicubic.error = 1e-12;
  const double kq[] = {0, 0, 0, 1, 1, 1};
  BSpline patch(4, 3, 3, 3, 3, kq, kq);
  const double w = std::sqrt(0.5);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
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
  double out[9 * 4];
  for (int r = 0; r < runs; ++r) {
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
  for (int r = 0; r < runs; ++r) {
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
  std::printf("bicubic 20x20 surface points        %12.0f /s\n", median(a));
  std::printf("bicubic points, second derivatives  %12.0f /s\n", median(b));
  std::printf("rational biquadratic patch points   %12.0f /s\n", median(c));
  std::printf("cubic curve points, two derivatives %12.0f /s\n", median(d));
  std::printf("projections, 1000-point cubic, mode 0 %10.0f /s\n", median(e));
  std::printf("projections, 1000-point cubic, mode 1 %10.0f /s\n", median(f));
  return 0;
}
