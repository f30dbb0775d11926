// Projects a million points onto a sphere of about 100,000 triangles through the model-wide tree
// and prints the seconds of the tree build and of the projections, then classifies 200,000 cubes
// about the sphere by size (pj_classify_cell; the sphere asks for size 0.02 within width 2, ratio
// 1.2) and casts 200,000 segments of length 1 from the query points through the model (segment
// hits), and prints their rates (medians of 3 runs).
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/size_queries.h"
#include "geometry/surface.h"

#include "../models/spheres.h"

using namespace gridbrick;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n_points = argc > 1 ? std::atoi(argv[1]) : 1000000;
  bench_models::triangle_soup ball;
  const double centre[3] = {0.0, 0.0, 0.0};
  bench_models::add_lat_long_sphere(ball, centre, 1.0, 200, 1, 250);
  const std::vector<float> p = ball.float_points();
  const std::vector<int>& t = ball.tri;
  const int n_tris = ball.n_tris();

  // Query points in a shell about the sphere, from a fixed linear congruential sequence.
  std::vector<double> q(3 * static_cast<size_t>(n_points));
  bench_models::uniform_sequence sequence(12345);
  auto next = [&]() { return sequence.next(); };
  for (int i = 0; i < n_points; ++i) {
    double d[3], l2;
    do {
      for (double& v : d) v = 2 * next() - 1;
      l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    } while (l2 < 1e-6 || l2 > 1);
    double r = 0.5 + next();
    for (int k = 0; k < 3; ++k) q[3 * size_t(i) + size_t(k)] = r * d[k] / std::sqrt(l2);
  }

  std::vector<double> build_s, project_s, classify_s, segment_s;
  int segment_hits = 0;
  const int n_cells = std::min(n_points, 200000);
  int refined = 0;
  double checksum = 0;
  for (int run = 0; run < 3; ++run) {
    pj_delete_model(0);
    (void)pj_model_ensure();
    float* pts = static_cast<float*>(proj_malloc(sizeof(float) * p.size()));
    std::copy(p.begin(), p.end(), pts);
    int* tr = static_cast<int*>(proj_malloc(sizeof(int) * t.size()));
    std::copy(t.begin(), t.end(), tr);
    unstruct_surface* made[1];
    if (make_unstruct_surfaces(n_tris, tr, static_cast<int>(p.size() / 3), pts, nullptr, -1, made, 1) != 1) return 1;
    made[0]->set_max_size(0.02f);
    made[0]->width = 2.0f;
    made[0]->size_ratio = 1.2f;
    (void)pj_add_surface(made[0], "ball", -1, 1);
    auto t0 = std::chrono::steady_clock::now();
    pj_model_surface_tree(0);
    build_s.push_back(seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    int found = 0;
    checksum = 0;
    for (int i = 0; i < n_points; ++i) {
      double x[3], nrm[3];
      int id = -1;
      found += pj_project_to_surfaces(&q[3 * size_t(i)], DBL_MAX, x, nrm, &id);
      checksum += x[0] + x[1] + x[2];
    }
    project_s.push_back(seconds_since(t0));
    if (found != n_points) std::printf("only %d of %d points found\n", found, n_points);
    t0 = std::chrono::steady_clock::now();
    refined = 0;
    for (int i = 0; i < n_cells; ++i) {
      // Cubes of edge 0.01 to 0.2 with their lowest corner at the query point.
      const float e = 0.01f + 0.19f * float(i % 20) / 19.0f;
      float cube[24];
      for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 3; ++k) cube[3 * c + k] = float(q[3 * size_t(i) + size_t(k)]) + ((c >> k) & 1 ? e : 0.0f);
      refined += pj_classify_cell(8, cube, 0) != 0;
    }
    classify_s.push_back(seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    segment_hits = 0;
    for (int i = 0; i < n_cells; ++i) {
      // From the query point towards the next one, one unit long.
      const size_t a = 3 * size_t(i), b = 3 * size_t((i + 1) % n_points);
      double d[3] = {q[b] - q[a], q[b + 1] - q[a + 1], q[b + 2] - q[a + 2]};
      const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (l > 0)
        for (double& v : d) v /= l;
      const float p0[3] = {float(q[a]), float(q[a + 1]), float(q[a + 2])};
      const float p1[3] = {float(q[a] + d[0]), float(q[a + 1] + d[1]), float(q[a + 2] + d[2])};
      float par[MAX_LINE_HITS], miss[MAX_LINE_HITS];
      int ids[MAX_LINE_HITS];
      segment_hits += pj_intersect_segment_surfaces(p0, p1, 0.0f, par, ids, miss);
    }
    segment_s.push_back(seconds_since(t0));
  }
  std::sort(segment_s.begin(), segment_s.end());
  std::sort(classify_s.begin(), classify_s.end());
  std::sort(build_s.begin(), build_s.end());
  std::sort(project_s.begin(), project_s.end());
  std::printf("sphere of %d triangles, %d projections (checksum %.6f)\n", n_tris, n_points, checksum);
  std::printf("tree build %.3f s, projections %.3f s, %.0f projections per second (medians of 3)\n", build_s[1],
              project_s[1], n_points / project_s[1]);
  std::printf("%d cells classified, %d refined: %.3f s, %.0f cells per second (median of 3)\n", n_cells, refined,
              classify_s[1], n_cells / classify_s[1]);
  std::printf("%d segments, %d hits: %.3f s, %.0f segments per second (median of 3)\n", n_cells, segment_hits,
              segment_s[1], n_cells / segment_s[1]);
  pj_delete_model(0);
  return 0;
}
