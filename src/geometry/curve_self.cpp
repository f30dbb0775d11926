// Splitting a mesh curve whose segments are not one simple chain (branches, self-touching,
// stray pieces) into one new curve per chain.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_fit.h"
#include "geometry/curve_kind.h"
#include "geometry/curve_ops.h"
#include "geometry/proj_malloc.h"
#include "utils/family_table.h"

namespace gridbrick {

// Breaks an edge soup into chains and registers each one as a curve of its own. pj_self_curve
// looks up the curve's kind and calls its self_curve hook. self_curve_split cleans the edges,
// joins loose ends that nearly touch another end or branch, then walks unused edges into chains;
// each chain long enough becomes a fitted curve or, failing that, a mesh curve made by
// self_curve_new_mesh_curve. The joining must come before the walk, since it renumbers edge ends
// and so decides which edges connect.
int self_curve_new_mesh_curve(int n, const float* points, int m, const int* edges, int family, const char* name,
                              int* id_out) {
  int kept = 0;
  // Counted ahead because the mesh_curve is constructed for a fixed number of edges; edges joining
  // a point to itself are left out by the same test in the copy loop.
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
  // A refused curve still belongs to this function and is deleted here; after a successful add it
  // must not be.
  if (id < 0) {
    delete c;
    return 0;
  }
  pj_set_curve_family(id, family);
  if (id_out) *id_out = id;
  return 1;
}

namespace {

// Coordinates are widened to double before subtracting, so the differences of nearby points are
// not rounded to float.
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
    // The smaller point number goes in the upper 32 bits and the larger in the lower, so edges 7 3
    // and 3 7 share one key and the second is skipped.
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
  // g is the largest absolute coordinate, so the second test rejects a total length too small to
  // be told from float rounding at that magnitude.
  if (g < eps || L < g * eps) return 0;
  // The limit scales with the total length: edges adding up to 10 give 0.002.
  double close = L / 5000.0;
  // Loose ends near another special point are joined to it.
  std::vector<int> special;
  for (int i = 0; i < n; ++i)
    if (count[static_cast<size_t>(i)] == 1 || count[static_cast<size_t>(i)] > 2) special.push_back(i);
  // A single open chain has just its two ends here and is left alone, so it is not closed even if
  // those ends nearly meet.
  if (special.size() > 2) {
    // Loose ends in a grid of cells of the closeness limit: only neighbouring cells can hold one
    // that is close enough, so the nearest close one is found there.
    auto cell = [&](int p, int k) { return static_cast<long long>(std::floor(double(P[3 * p + k]) / close)); };
    // Different cells may share a hash. That only adds candidates, because the real distance is
    // checked for each one found.
    auto key = [](long long x, long long y, long long z) {
      unsigned long long h = static_cast<unsigned long long>(x) * 0x9e3779b97f4a7c15ULL;
      h ^= static_cast<unsigned long long>(y) * 0xc2b2ae3d27d4eb4fULL + (h << 6) + (h >> 2);
      h ^= static_cast<unsigned long long>(z) * 0x165667b19e3779f9ULL + (h << 6) + (h >> 2);
      return h;
    };
    std::unordered_multimap<unsigned long long, int> loose;
    for (int q : special)
      if (count[static_cast<size_t>(q)] == 1) loose.emplace(key(cell(q, 0), cell(q, 1), cell(q, 2)), q);
    std::vector<std::vector<int>> edges_at(static_cast<size_t>(n));
    for (size_t i = 0; i < E.size(); ++i) {
      edges_at[static_cast<size_t>(E[i].first)].push_back(static_cast<int>(i));
      edges_at[static_cast<size_t>(E[i].second)].push_back(static_cast<int>(i));
    }
    std::vector<char> merged(static_cast<size_t>(n), 0);
    std::vector<char> dropped(E.size(), 0);
    for (int q : special) {
      if (merged[static_cast<size_t>(q)]) continue;
      int r = -1;
      double best = close;
      long long cx = cell(q, 0), cy = cell(q, 1), cz = cell(q, 2);
      for (long long dx = -1; dx <= 1; ++dx)
        for (long long dy = -1; dy <= 1; ++dy)
          for (long long dz = -1; dz <= 1; ++dz) {
            auto range = loose.equal_range(key(cx + dx, cy + dy, cz + dz));
            for (auto it = range.first; it != range.second; ++it) {
              int s2 = it->second;
              // The count is read afresh because earlier joins change it: an end that has already
              // taken in another now has two edges and is no longer loose.
              if (s2 == q || merged[static_cast<size_t>(s2)] || count[static_cast<size_t>(s2)] != 1) continue;
              double d = seg_length(P, q, s2);
              // Among equally near ends the lowest point number wins, so the result does not
              // depend on the order of the hash table.
              if (d < best || (d == best && r >= 0 && s2 < r)) {
                best = d;
                r = s2;
              }
            }
          }
      if (r < 0) continue;
      // A loose end has one live edge, so the search stops at the first match. With q = 4 and r =
      // 9, edge 9 2 becomes 4 2 and point 4 gains an edge.
      for (int i : edges_at[static_cast<size_t>(r)]) {
        if (dropped[static_cast<size_t>(i)] || (E[static_cast<size_t>(i)].first != r && E[static_cast<size_t>(i)].second != r))
          continue;
        auto& e = E[static_cast<size_t>(i)];
        int other = e.first == r ? e.second : e.first;
        // Moving r onto q would turn this edge into a point joined to itself, so it is dropped and
        // q loses one edge instead.
        if (other == q) {
          dropped[static_cast<size_t>(i)] = 1;
          --count[static_cast<size_t>(q)];
        } else {
          (e.first == r ? e.first : e.second) = q;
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
  // Incidence is built anew, since joining has changed edge ends and removed edges.
  for (size_t i = 0; i < E.size(); ++i) {
    at[static_cast<size_t>(E[i].first)].push_back(static_cast<int>(i));
    at[static_cast<size_t>(E[i].second)].push_back(static_cast<int>(i));
  }
  std::vector<char> used(E.size(), 0);
  std::vector<size_t> cursor(static_cast<size_t>(n), 0);
  // Used edges are never released, so each cursor only moves forward and an edge list is scanned
  // once over the whole run.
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
    // Edges 0 1, 1 2 and 2 0 start as 0 1 and grow at the front to 1 2 0 1: a closed loop repeats
    // its meeting point. With 0 1, 0 2 and 0 3 the first chain is 2 0 1, running through the
    // branch, and 0 3 is left for a second chain.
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
    // Points are copied in chain order and renumbered from 0, so the edges simply join neighbours:
    // three points give 0 1 and 1 2.
    for (int k = 0; k < np; ++k) {
      for (int a = 0; a < 3; ++a) pts[3 * static_cast<size_t>(k) + static_cast<size_t>(a)] = P[3 * chain[static_cast<size_t>(k)] + a];
      if (k + 1 < np) {
        ce[2 * static_cast<size_t>(k)] = k;
        ce[2 * static_cast<size_t>(k) + 1] = k + 1;
      }
    }
    char name[1000];
    // Asked for inside the loop because the curves of earlier chains are already registered when
    // the next name is chosen.
    pj_unique_curve_name(base ? base : "curve", name);
    int id = -1;
    // A chain that cannot be fitted stays a mesh curve.
    if (fit) id = pj_add_curve_from_points(np, pts.data(), close, name, family);
    if (id < 0 && !self_curve_new_mesh_curve(np, pts.data(), np - 1, ce.data(), family, name, &id)) continue;
    ids.push_back(id);
    text += std::to_string(id);
    text += ' ';
  }
  // The ids of the new curves, each followed by a blank.
  if (!ids.empty() && printer) printer("%s", text.c_str());
  // The caller owns this array and releases it with delete[]; with no new curves the pointer stays
  // null.
  if (ids_out && !ids.empty()) {
    *ids_out = new int[ids.size()];
    std::copy(ids.begin(), ids.end(), *ids_out);
  }
  return static_cast<int>(ids.size());
}

// Matches the signature of the self_curve hook and reports the curve as its own single result,
// making nothing new. The one-element array belongs to the caller, as with self_curve_split.
int self_curve_is_itself(curve_record* c, int, const char*, printer_fn printer, int** ids_out) {
  if (printer) printer("%d", c->id);
  if (ids_out) {
    *ids_out = new int[1];
    (*ids_out)[0] = c->id;
  }
  return 1;
}

// Clears the output pointer first, so an unknown curve or a kind without the hook leaves it null
// and returns 0.
int pj_self_curve(int id, int family, const char* base, printer_fn printer, int** ids_out) {
  if (ids_out) *ids_out = nullptr;
  curve_record* c = pj_curve(id);
  if (!c) {
    if (printer) printer("no such curve %d\n", id);
    return 0;
  }
  const curve_kind_ops* k = curve_kind_of(c);
  if (k && k->self_curve) return k->self_curve(c, family, base, printer, ids_out);
  if (printer) printer("illegal curve type\n");
  return 0;
}

}  // namespace gridbrick
