// Splitting a mesh curve whose segments are not one simple chain (branches, self-touching,
// stray pieces) into one new curve per chain.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/proj_malloc.h"
#include "utils/family_table.h"

namespace gridbrick {

int self_curve_new_mesh_curve(int n, const float* points, int m, const int* edges, int family, const char* name,
                              int* id_out) {
  int kept = 0;
  for (int i = 0; i < m; ++i) kept += edges[2 * i] != edges[2 * i + 1] ? 1 : 0;
  auto* c = new mesh_curve(n, kept);
  if (n > 0) std::memcpy(c->pnts, points, sizeof(float) * 3 * static_cast<size_t>(n));
  for (int i = 0, k = 0; i < m; ++i) {
    if (edges[2 * i] == edges[2 * i + 1]) continue;
    c->root.edges[2 * k] = edges[2 * i];
    c->root.edges[2 * k + 1] = edges[2 * i + 1];
    ++k;
  }
  c->set_family(family);
  mesh_curve_set_box(c);
  int id = pj_add_curve(c, name, -1);
  if (id < 0) {
    delete c;
    return 0;
  }
  pj_set_curve_family(id, family);
  if (id_out) *id_out = id;
  return 1;
}

namespace {

float seg_length(const float* P, int a, int b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (double(P[3 * a + k]) - P[3 * b + k]) * (double(P[3 * a + k]) - P[3 * b + k]);
  return static_cast<float>(std::sqrt(s));
}

}  // namespace

int self_curve_split(int n, const float* P, int m, const int* edges_in, int family, const char* base,
                     printer_fn printer, int fit, int** ids_out) {
  if (ids_out) *ids_out = nullptr;
  // Edges without repeats (either orientation) and without degenerate or out-of-range ones.
  std::vector<std::pair<int, int>> E;
  E.reserve(static_cast<size_t>(m > 0 ? m : 0));
  std::unordered_set<unsigned long long> seen;
  for (int i = 0; i < m; ++i) {
    int a = edges_in[2 * i], b = edges_in[2 * i + 1];
    if (a < 0 || b < 0 || a >= n || b >= n || a == b) continue;
    unsigned long long key = (static_cast<unsigned long long>(std::min(a, b)) << 32) | static_cast<unsigned>(std::max(a, b));
    if (!seen.insert(key).second) continue;
    E.emplace_back(a, b);
  }
  double g = 0, L = 0;
  for (int i = 0; i < 3 * n; ++i) g = std::max(g, std::fabs(double(P[i])));
  std::vector<int> count(static_cast<size_t>(n), 0);
  for (auto& e : E) {
    L += seg_length(P, e.first, e.second);
    ++count[static_cast<size_t>(e.first)];
    ++count[static_cast<size_t>(e.second)];
  }
  // Nothing to split in a curve of no extent.
  const double eps = 1.1920929e-7;
  if (g < eps || L < g * eps) return 0;
  double close = L / 5000.0;
  // Loose ends near another special point are joined to it.
  std::vector<int> special;
  for (int i = 0; i < n; ++i)
    if (count[static_cast<size_t>(i)] == 1 || count[static_cast<size_t>(i)] > 2) special.push_back(i);
  if (special.size() > 2) {
    std::vector<char> merged(static_cast<size_t>(n), 0);
    std::vector<char> dropped(E.size(), 0);
    for (int q : special) {
      if (merged[static_cast<size_t>(q)]) continue;
      int r = -1;
      double best = DBL_MAX;
      for (int s : special) {
        if (s == q || merged[static_cast<size_t>(s)] || count[static_cast<size_t>(s)] != 1) continue;
        double d = seg_length(P, q, s);
        if (d < best) {
          best = d;
          r = s;
        }
      }
      if (r < 0 || best >= close) continue;
      for (size_t i = 0; i < E.size(); ++i) {
        if (dropped[i] || (E[i].first != r && E[i].second != r)) continue;
        int other = E[i].first == r ? E[i].second : E[i].first;
        if (other == q) {
          dropped[i] = 1;
          --count[static_cast<size_t>(q)];
        } else {
          (E[i].first == r ? E[i].first : E[i].second) = q;
          ++count[static_cast<size_t>(q)];
        }
        break;
      }
      count[static_cast<size_t>(r)] = 0;
      merged[static_cast<size_t>(r)] = 1;
    }
    std::vector<std::pair<int, int>> keep;
    for (size_t i = 0; i < E.size(); ++i)
      if (!dropped[i]) keep.push_back(E[i]);
    E.swap(keep);
  }
  // Chains: each grows at its front, then at its back, by the first unused edge at that end.
  std::vector<std::vector<int>> at(static_cast<size_t>(n));
  for (size_t i = 0; i < E.size(); ++i) {
    at[static_cast<size_t>(E[i].first)].push_back(static_cast<int>(i));
    at[static_cast<size_t>(E[i].second)].push_back(static_cast<int>(i));
  }
  std::vector<char> used(E.size(), 0);
  std::vector<size_t> cursor(static_cast<size_t>(n), 0);
  auto next_at = [&](int p) {
    auto& list = at[static_cast<size_t>(p)];
    size_t& k = cursor[static_cast<size_t>(p)];
    while (k < list.size() && used[static_cast<size_t>(list[k])]) ++k;
    return k < list.size() ? list[k] : -1;
  };
  std::vector<int> ids;
  std::string text;
  for (size_t i = 0; i < E.size(); ++i) {
    if (used[i]) continue;
    used[i] = 1;
    std::deque<int> chain = {E[i].first, E[i].second};
    for (int j; (j = next_at(chain.front())) >= 0;) {
      used[static_cast<size_t>(j)] = 1;
      auto e = E[static_cast<size_t>(j)];
      chain.push_front(e.first == chain.front() ? e.second : e.first);
    }
    for (int j; (j = next_at(chain.back())) >= 0;) {
      used[static_cast<size_t>(j)] = 1;
      auto e = E[static_cast<size_t>(j)];
      chain.push_back(e.first == chain.back() ? e.second : e.first);
    }
    // Chains shorter than the closeness limit are dropped; the others become curves.
    double len = 0;
    for (size_t k = 1; k < chain.size(); ++k) len += seg_length(P, chain[k - 1], chain[k]);
    if (len < close) continue;
    int np = static_cast<int>(chain.size());
    std::vector<float> pts(3 * static_cast<size_t>(np));
    std::vector<int> ce(2 * static_cast<size_t>(np - 1));
    for (int k = 0; k < np; ++k) {
      for (int a = 0; a < 3; ++a) pts[3 * static_cast<size_t>(k) + static_cast<size_t>(a)] = P[3 * chain[static_cast<size_t>(k)] + a];
      if (k + 1 < np) {
        ce[2 * static_cast<size_t>(k)] = k;
        ce[2 * static_cast<size_t>(k) + 1] = k + 1;
      }
    }
    char name[1000];
    pj_unique_curve_name(base ? base : "curve", name);
    int id = -1;
    if (fit) {
      // stand-in: fitting a B-spline curve through the chain (B-spline curves are not built); the chain stays a mesh curve
    }
    if (!self_curve_new_mesh_curve(np, pts.data(), np - 1, ce.data(), family, name, &id)) continue;
    ids.push_back(id);
    text += std::to_string(id);
    text += ' ';
  }
  // The ids of the new curves, each followed by a blank.
  if (!ids.empty() && printer) printer("%s", text.c_str());
  if (ids_out && !ids.empty()) {
    *ids_out = new int[ids.size()];
    std::copy(ids.begin(), ids.end(), *ids_out);
  }
  return static_cast<int>(ids.size());
}

int pj_self_curve(int id, int family, const char* base, printer_fn printer, int** ids_out) {
  if (ids_out) *ids_out = nullptr;
  curve_record* c = pj_curve(id);
  if (!c) {
    if (printer) printer("no such curve %d\n", id);
    return 0;
  }
  if (c->curve_type == MESH_CURVE) {
    auto* mc = static_cast<mesh_curve*>(c);
    return self_curve_split(mc->n_pnts, mc->pnts, mc->root.n_edges, mc->root.edges, family, base, printer, 1,
                            ids_out);
  }
  if (c->curve_type == PARAMETRIC_CURVE) {
    if (printer) printer("%d", id);
    if (ids_out) {
      *ids_out = new int[1];
      (*ids_out)[0] = id;
    }
    return 1;
  }
  if (printer) printer("illegal curve type\n");
  return 0;
}

}  // namespace gridbrick
