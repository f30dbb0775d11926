// Trim loops and iso-parameter lines of trimmed surfaces as line segments.
#include "geometry/iso_lines.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/param_subsurface.h"
#include "geometry/param_surface.h"
#include "geometry/trim_classify.h"

namespace gridbrick {

namespace {

// A leaf is broken when it has fewer 3D chains than parameter loops, or when a chain it needs has
// no points. A leaf without loops is not broken.
bool broken(const param_subsurface* leaf) {
  const std::vector<xyz_chain>& xyz = leaf->loops3D();
  if (xyz.size() < leaf->loops().size()) return true;
  for (size_t i = 0; i < leaf->loops().size(); ++i)
    if (xyz[i].pnts.empty() || xyz[i].npnts() < 1) return true;
  return false;
}

// The grid point (bilinear between the four grid points around uv); false without a grid.
bool grid_point(const param_surface* s, const double uv[2], float out[3]) {
  const int nu = s->grid_nu, nv = s->grid_nv;
  if (nu < 2 || nv < 2 || s->grid_points.size() < 3 * static_cast<size_t>(nu) * static_cast<size_t>(nv)) return false;
  // Clamped to the last interval, so that i + 1 and j + 1 stay inside the grid even for a point on
  // or past its far edge.
  int i = std::clamp(interval_index(nu - 1, s->grid_u.data(), uv[0]), 0, nu - 2);
  int j = std::clamp(interval_index(nv - 1, s->grid_v.data(), uv[1]), 0, nv - 2);
  const double du = s->grid_u[static_cast<size_t>(i + 1)] - s->grid_u[static_cast<size_t>(i)];
  const double dv = s->grid_v[static_cast<size_t>(j + 1)] - s->grid_v[static_cast<size_t>(j)];
  // An interval of no width gets weight 0 instead of a division by zero, and points outside are
  // held at the edge.
  const double a = du > 0 ? std::clamp((uv[0] - s->grid_u[static_cast<size_t>(i)]) / du, 0.0, 1.0) : 0.0;
  const double b = dv > 0 ? std::clamp((uv[1] - s->grid_v[static_cast<size_t>(j)]) / dv, 0.0, 1.0) : 0.0;
  // Points are stored with u running fastest, three floats each: with nu = 4, grid point (1, 2)
  // starts at 3 * (1 + 2 * 4) = 27.
  auto at = [&](int ii, int jj, int k) {
    return static_cast<double>(s->grid_points[3 * (static_cast<size_t>(ii) + static_cast<size_t>(jj) * nu) + k]);
  };
  for (int k = 0; k < 3; ++k)
    out[k] = static_cast<float>((1 - a) * (1 - b) * at(i, j, k) + a * (1 - b) * at(i + 1, j, k) +
                                (1 - a) * b * at(i, j + 1, k) + a * b * at(i + 1, j + 1, k));
  return true;
}

// A point of the line: crossings with the trim exactly, grid samples from the grid.
bool line_point(const param_surface* s, const double uv[2], int64_t kind, float out[3]) {
  // A grid sample falls back to evaluating the surface when there is no usable grid. Crossings are
  // evaluated every time, since interpolated points would not sit on the trim.
  if (kind == k_grid_sample && grid_point(s, uv, out)) return true;
  const float f[2] = {static_cast<float>(uv[0]), static_cast<float>(uv[1])};
  return pj_eval_surface_f(s->id, f, out, 0) == 0;
}

// c of the n grid lines spread evenly, ends included.
std::vector<int> spread_lines(int n, int c) {
  std::vector<int> out;
  if (c >= n) {
    for (int i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  // Rounds down but hits both ends: 5 of 11 lines are 0, 2, 5, 7 and 10. The product is taken in
  // 64 bits so it can't overflow, and c == 1 is kept away from the division by c - 1.
  for (int k = 0; k < c; ++k) out.push_back(c == 1 ? 0 : static_cast<int>((static_cast<int64_t>(k) * (n - 1)) / (c - 1)));
  return out;
}

}  // namespace

// out needs room for na + nb entries. The test takes from b unless a is strictly smaller, so a =
// {0, 1} and b = {1} give 0, the 1 of b, then the 1 of a. draw_iso_lines depends on this order to
// put a crossing before a sample at the same place.
int merge_by_key(int na, const line_entry* a, int nb, const line_entry* b, line_entry* out) {
  int i = 0, j = 0, n = 0;
  while (i < na || j < nb) {
    if (j < nb && (i >= na || !(a[i].t < b[j].t)))
      out[n++] = b[j++];
    else
      out[n++] = a[i++];
  }
  return n;
}

// A selection sort, so entries with equal keys may change their order. The time grows with the
// square of n, which k_max_crossings keeps bounded for the crossings.
void sort_by_key(int n, line_entry* e) {
  for (int i = 0; i + 1 < n; ++i) {
    int m = i;
    for (int j = i + 1; j < n; ++j)
      if (e[j].t < e[m].t) m = j;
    std::swap(e[i], e[m]);
  }
}

uint32_t color_ramp(float value) {
  static const float ramp[6][3] = {{1, 0.5f, 0}, {0.5f, 1, 0}, {0, 1, 0.5f}, {0, 0.5f, 1}, {0.5f, 0, 1}, {1, 0, 0.5f}};
  const float v = std::clamp(value, 0.0f, 1.0f) * 5.0f;
  // The value 1 gives i = 5, the last colour, which is used alone because there is no seventh to
  // blend with. For 0.1, v is 0.5: halfway between the first two colours, (0.75, 0.75, 0), packed
  // as 191, 191, 0.
  const int i = std::min(static_cast<int>(std::floor(v)), 5);
  const float f = v - static_cast<float>(i);
  uint32_t packed = 0;
  for (int k = 0; k < 3; ++k) {
    const float x = i == 5 ? ramp[5][k] : (1.0f - f) * ramp[i][k] + f * ramp[i + 1][k];
    const uint32_t c = std::min<uint32_t>(static_cast<uint32_t>(x * 255.0f), 255u);
    packed |= c << (8 * k);
  }
  return packed;
}

float surface_pick_distance(const surface_record*, const float*, const float*) { return FLT_MAX; }

void draw_trim_loops(param_surface* s, param_subsurface* piece, int level, line_point_fn callback, void* data) {
  if (!piece) return;
  // Only leaves are drawn; a piece with children passes the work on to them.
  if (piece->subsurfs[0] || piece->subsurfs[1]) {
    for (sub_surface* child : piece->subsurfs)
      if (child) draw_trim_loops(s, static_cast<param_subsurface*>(child), level, callback, data);
    return;
  }
  if (broken(piece)) {
    std::fputs("Error: couldn't find loops for surface: untrimming\n", stderr);
    // The chains go with their memory (and the triangles that name them); the piece answers as
    // untrimmed from now on.
    piece->drop_arrays();
    return;
  }
  // Levels 0 and 1 use every point, level 2 every second, level 3 every fourth.
  const int step = 1 << std::max(level - 1, 0);
  for (size_t i = 0; i < piece->loops().size(); ++i) {
    const xyz_chain& c = piece->loops3D()[i];
    const int n = c.npnts();
    if (callback) callback(0, &c.pnts[0], 0, data);
    int k = step;
    for (; k < n; k += step)
      if (callback) callback(1, &c.pnts[3 * static_cast<size_t>(k)], k, data);
    // Adds the last point when the step jumped over it, so the loop still reaches its end. With 6
    // points and step 4, points 0 and 4 are sent and then 5; with 5 points the step already lands
    // on 4.
    if ((k - step) != n - 1 && n > 1 && callback) callback(1, &c.pnts[3 * static_cast<size_t>(n - 1)], n - 1, data);
  }
}

int draw_iso_lines(param_surface* s, int level, line_point_fn callback, void* data, int mode) {
  const bool chains = !s->root.loops().empty();
  // A positive r stands for the coarse drawing: nothing from here when there are trim loops, else
  // the two boundary lines of each direction. A negative r leaves out the boundary lines, and 0
  // draws all the chosen lines. From level 2 on, a mode of 0 or more becomes 1.
  int r = (level < 2 || mode < 0) ? mode : 1;
  for (int m = 0; m < 2; ++m) {
    // m is the direction held fixed along a line and o the one that runs.
    const int o = 1 - m;
    const std::vector<double>& gm = m == 0 ? s->grid_u : s->grid_v;
    const std::vector<double>& go = o == 0 ? s->grid_u : s->grid_v;
    const int nm = m == 0 ? s->grid_nu : s->grid_nv, no = o == 0 ? s->grid_nu : s->grid_nv;
    if (nm < 2 || no < 2) return r;
    int c = level == 0 ? nm : level == 1 ? (chains ? 5 : 3) : (chains ? 3 : 2);
    // Once set to 0 here, r stays 0 for the second direction as well and is what the caller gets
    // back.
    if (r < 0 && s->spline && bspline_surface_is_closed(*s->spline, m == 0 ? 2 : 3)) r = 0;
    if (r > 0) {
      if (chains) return r;
      c = 2;
    }
    std::vector<int> lines = spread_lines(nm, c);
    // Drops the first and last line, which lie on the boundary. The size test keeps the iterators
    // from crossing; two lines leave none.
    if (r < 0 && lines.size() >= 2) lines = std::vector<int>(lines.begin() + 1, lines.end() - 1);
    double smallest_gap = go[static_cast<size_t>(no - 1)] - go[0];
    for (int k = 0; k + 1 < no; ++k) smallest_gap = std::min(smallest_gap, go[static_cast<size_t>(k + 1)] - go[static_cast<size_t>(k)]);
    // Entries closer than d are treated as one place. Half the smallest gap keeps neighbouring
    // grid samples apart: for a range of 0 to 1 with a smallest gap of 0.1, d is min(0.05, 0.001)
    // = 0.001.
    const double d = std::min(0.5 * smallest_gap, 0.001 * (go[static_cast<size_t>(no - 1)] - go[0]));
    std::vector<line_entry> crossings, samples, merged;
    for (int line : lines) {
      const double V = gm[static_cast<size_t>(line)];
      crossings.clear();
      for (const uv_chain& ch : s->root.loops())
        for (int k = 0; k + 1 < ch.npnts() && static_cast<int>(crossings.size()) < k_max_crossings; ++k) {
          const double a = ch.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(m)];
          const double b = ch.pnts[2 * static_cast<size_t>(k + 1) + static_cast<size_t>(m)];
          // Skips segments with both ends on one side of V, and those running along the line,
          // where b - a would be a zero divisor. An end exactly on V counts, so a corner there may
          // be entered by both its segments.
          if ((a - V) * (b - V) > 0.0 || std::fabs(b - a) <= 2.2250738585072014e-308) continue;
          const double ao = ch.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(o)];
          const double bo = ch.pnts[2 * static_cast<size_t>(k + 1) + static_cast<size_t>(o)];
          // Linear along the segment: from a = 0 to b = 2 with V = 1, and ao = 4 to bo = 8, the
          // crossing is at 6.
          crossings.push_back({ao + (V - a) / (b - a) * (bo - ao), k_trim_crossing});
        }
      sort_by_key(static_cast<int>(crossings.size()), crossings.data());
      samples.clear();
      if (level > 1) {
        int n = no >> (level - 1);
        if (n < 3) n = 2;
        // Rounded down, so the last sample is added separately. At level 2 with 11 grid values, n
        // is 5 and the step 2: samples 0, 2, 4, 6 and then 10.
        const int step = (no - 1) / (n - 1);
        for (int k = 0; k <= n - 2; ++k) samples.push_back({go[static_cast<size_t>(k * step)], k_grid_sample});
        samples.push_back({go[static_cast<size_t>(no - 1)], k_grid_sample});
      } else {
        for (int k = 0; k < no; ++k) samples.push_back({go[static_cast<size_t>(k)], k_grid_sample});
      }
      merged.resize(crossings.size() + samples.size());
      const int nmerged = merge_by_key(static_cast<int>(samples.size()), samples.data(),
                                       static_cast<int>(crossings.size()), crossings.data(), merged.data());
      std::vector<line_entry> kept;
      for (int k = 0; k < nmerged; ++k) {
        const line_entry& e = merged[static_cast<size_t>(k)];
        // Crossings next to each other are both kept, however close, as each may change the side
        // of the trim. A crossing just after a sample replaces it, and a sample just after a
        // crossing is dropped.
        if (kept.empty() || (e.kind == k_trim_crossing && kept.back().kind == k_trim_crossing) ||
            e.t >= kept.back().t + d) {
          kept.push_back(e);
        } else if (kept.back().kind == k_grid_sample) {
          kept.back() = e;
        }
      }
      if (kept.empty()) continue;
      auto uv_of = [&](double t, double uv[2]) {
        uv[m] = V;
        uv[o] = t;
      };
      double uv[2];
      uv_of(kept[0].t, uv);
      float prev[3];
      bool have_prev = line_point(s, uv, kept[0].kind, prev);
      bool inside = false, was_inside = false;
      for (size_t k = 1; k < kept.size(); ++k) {
        // The side can change only at a crossing, so the middle of an interval is classified for
        // the first one and after each crossing; in between, the last answer holds. Classifying
        // the middle avoids asking about a point on the trim itself.
        if (k == 1 || kept[k - 1].kind == k_trim_crossing) {
          double mid[2];
          uv_of(0.5 * (kept[k - 1].t + kept[k].t), mid);
          int error = 0;
          inside = !chains || trimmed_piece_classify_point(s, &s->root, mid, 0.0f, nullptr, nullptr, 1, &error) != 0;
        }
        uv_of(kept[k].t, uv);
        float p[3];
        const bool have = line_point(s, uv, kept[k].kind, p);
        if (inside && have && have_prev && callback) {
          // A new line starts from the previous point on entering the region, and also after a
          // point that couldn't be computed, since was_inside is then false.
          if (!was_inside) callback(0, prev, 0, data);
          callback(1, p, static_cast<int>(k), data);
        }
        was_inside = inside && have && have_prev;
        std::copy(p, p + 3, prev);
        have_prev = have;
      }
    }
  }
  return r;
}

int param_surface_line_segments(surface_record* r, int level, line_point_fn callback, void* data, int mode) {
  param_surface* s = as_param_surface(r);
  if (!s) return 0;
  // The loops go first because a broken root loses its chains there, and draw_iso_lines then
  // treats the surface as untrimmed. A negative mode skips the loops.
  if (mode >= 0) draw_trim_loops(s, &s->root, level, callback, data);
  return draw_iso_lines(s, level, callback, data, mode);
}

}  // namespace gridbrick
