// Flat tetrahedra of the fill opened by edge removal. Without quality refinement (walls with
// needle corners) TetGen keeps tetrahedra whose four corners lie in one plane within rounding: a
// needle wall triangle has a circumcircle far wider than itself, and a node of the cavity in the
// wall's plane inside that circle (a pyramid apex on a core face whose centre lies in the plane)
// makes a Delaunay tetrahedron with it of no volume. No move of the frozen wall and core nodes
// opens it. An edge of such a tetrahedron that no wall holds is removed: the tetrahedra around it
// are replaced by the best triangulation of their ring, taken only when every new tetrahedron is
// positive by the exact predicate and the worst of them is better than the worst it replaces.
// The ring's outer faces stay as they are, so every wall face and every face the fill shares with
// the core is kept.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filler/cavity.h"
#include "geoprim/orient_predicates.h"

namespace gridbrick {

namespace {

using tri_key = std::array<int, 3>;

tri_key sorted_tri(int a, int b, int c) {
  tri_key k{a, b, c};
  std::sort(k.begin(), k.end());
  return k;
}

// The largest ring an edge removal takes: its triangulations are searched whole (O(n^3)).
constexpr int k_max_ring = 12;
// Passes over the flat tetrahedra: a removal can leave a neighbour flat that a later one opens.
constexpr int k_max_passes = 8;

class flat_opener {
 public:
  flat_opener(const cavity& c, const tetgen_input& in, const tetgen_result& r, std::vector<int>& tets)
      : c_(c), in_(in), r_(r), tets_(tets) {
    for (size_t t = 0; t < c.tris.size() / 3; ++t)
      walls_.push_back(sorted_tri(c.tris[3 * t], c.tris[3 * t + 1], c.tris[3 * t + 2]));
    std::sort(walls_.begin(), walls_.end());
  }

  const vec3& at(int n) const {
    const size_t i = static_cast<size_t>(n);
    return i < c_.nodes.size() ? c_.nodes[i] : r_.nodes[in_.points.size() + (i - c_.nodes.size())];
  }

  // Six times the volume against the longest edge cubed; -1 for a tetrahedron that is not
  // positive by the exact predicate.
  double quality(int a, int b, int c, int d) const {
    const vec3 &p = at(a), &q = at(b), &r = at(c), &s = at(d);
    const double v6 = orient3d(p, q, r, s);
    if (!(v6 > 0)) return -1.0;
    const double l2 = std::max({p.dist2(q), p.dist2(r), p.dist2(s), q.dist2(r), q.dist2(s), r.dist2(s)});
    return v6 / (l2 * std::sqrt(l2));
  }
  double quality(int t) const {
    const int* v = tets_.data() + 4 * static_cast<size_t>(t);
    return quality(v[0], v[1], v[2], v[3]);
  }

  bool is_wall(int a, int b, int c) const { return std::binary_search(walls_.begin(), walls_.end(), sorted_tri(a, b, c)); }

  int run(double flat_share, int& found) {
    const int n_tets = static_cast<int>(tets_.size() / 4);
    std::vector<int> flat;
    for (int t = 0; t < n_tets; ++t)
      if (quality(t) < flat_share) flat.push_back(t);
    found = static_cast<int>(flat.size());
    if (flat.empty()) return 0;
    build_incidence();
    for (int pass = 0; pass < k_max_passes && !flat.empty(); ++pass) {
      bool changed = false;
      for (int t : flat)
        if (alive(t) && quality(t) < flat_share) changed = open(t) || changed;
      flat.clear();
      for (int t = 0; t < static_cast<int>(tets_.size() / 4); ++t)
        if (alive(t) && quality(t) < flat_share) flat.push_back(t);
      if (!changed) break;
    }
    compact();
    return static_cast<int>(flat.size());
  }

 private:
  bool alive(int t) const { return tets_[4 * static_cast<size_t>(t)] >= 0; }

  void build_incidence() {
    int top = 0;
    for (int v : tets_) top = std::max(top, v + 1);
    around_.assign(static_cast<size_t>(top), {});
    for (int t = 0; t < static_cast<int>(tets_.size() / 4); ++t)
      for (int k = 0; k < 4; ++k) around_[static_cast<size_t>(tets_[4 * static_cast<size_t>(t) + static_cast<size_t>(k)])].push_back(t);
  }

  // Tries the six edges of the tetrahedron, the ones whose removal gives the best worst first.
  bool open(int t) {
    const int* v = tets_.data() + 4 * static_cast<size_t>(t);
    const int e[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    double best = -1;
    int best_p = -1, best_q = -1;
    std::vector<int> ring, ring_tets, choice;
    for (const auto& ab : e) {
      const int p = v[ab[0]], q = v[ab[1]];
      double worst_old = 0;
      if (!ring_of(p, q, ring, ring_tets, worst_old)) continue;
      const double got = best_triangulation(p, q, ring, choice);
      if (got > worst_old && got > best) best = got, best_p = p, best_q = q;
    }
    if (best_p < 0) return false;
    double worst_old = 0;
    (void)ring_of(best_p, best_q, ring, ring_tets, worst_old);
    (void)best_triangulation(best_p, best_q, ring, choice);
    replace(best_p, best_q, ring, ring_tets, choice);
    return true;
  }

  // The ring of nodes around edge pq in the order where every tetrahedron (p, q, r_i, r_i+1) is
  // positive, with the tetrahedra; false when the edge is on the fill's border or a wall holds one
  // of the faces around it (an internal wall between two filled sides).
  bool ring_of(int p, int q, std::vector<int>& ring, std::vector<int>& ring_tets, double& worst) {
    ring.clear();
    ring_tets.clear();
    struct link {
      int a, b, t;
    };
    std::vector<link> links;
    for (int t : around_[static_cast<size_t>(p)]) {
      if (!alive(t)) continue;
      const int* v = tets_.data() + 4 * static_cast<size_t>(t);
      int o[2], k = 0;
      bool has_q = false;
      for (int i = 0; i < 4; ++i) {
        if (v[i] == q) has_q = true;
        else if (v[i] != p && k < 2) o[k++] = v[i];
      }
      if (!has_q || k != 2) continue;
      // Orient the link so that (p, q, a, b) is positive.
      if (orient3d(at(p), at(q), at(o[0]), at(o[1])) > 0) links.push_back({o[0], o[1], t});
      else links.push_back({o[1], o[0], t});
      if (static_cast<int>(links.size()) > k_max_ring) return false;
    }
    if (links.size() < 3) return false;
    worst = 2.0;
    int at_node = links[0].a;
    std::vector<char> used(links.size(), 0);
    for (size_t step = 0; step < links.size(); ++step) {
      size_t found = links.size();
      for (size_t i = 0; i < links.size(); ++i)
        if (!used[i] && links[i].a == at_node) {
          found = i;
          break;
        }
      if (found == links.size()) return false;
      used[found] = 1;
      ring.push_back(links[found].a);
      ring_tets.push_back(links[found].t);
      worst = std::min(worst, quality(links[found].t));
      if (is_wall(p, q, links[found].a)) return false;
      at_node = links[found].b;
    }
    return at_node == links[0].a;
  }

  // The triangulation of the ring whose worst new tetrahedron is best (dynamic programme over the
  // ring's sub-polygons); answers that worst, -1 when none has every tetrahedron positive.
  // choice[i * n + j] is the apex k of the triangle on the ring's chord i-j.
  double best_triangulation(int p, int q, const std::vector<int>& ring, std::vector<int>& choice) {
    const int n = static_cast<int>(ring.size());
    std::vector<double> best(static_cast<size_t>(n * n), 2.0);
    choice.assign(static_cast<size_t>(n * n), -1);
    for (int len = 2; len < n; ++len)
      for (int i = 0; i + len < n; ++i) {
        const int j = i + len;
        double b = -1;
        for (int k = i + 1; k < j; ++k) {
          const int a = ring[static_cast<size_t>(i)], m = ring[static_cast<size_t>(k)], z = ring[static_cast<size_t>(j)];
          double here = std::min(quality(a, m, z, q), quality(m, a, z, p));
          if (k - i > 1) here = std::min(here, best[static_cast<size_t>(i * n + k)]);
          if (j - k > 1) here = std::min(here, best[static_cast<size_t>(k * n + j)]);
          if (here > b) b = here, choice[static_cast<size_t>(i * n + j)] = k;
        }
        best[static_cast<size_t>(i * n + j)] = b;
      }
    return best[static_cast<size_t>(n - 1)];
  }

  void replace(int p, int q, const std::vector<int>& ring, const std::vector<int>& ring_tets, const std::vector<int>& choice) {
    for (int t : ring_tets) tets_[4 * static_cast<size_t>(t)] = -1;
    const int n = static_cast<int>(ring.size());
    std::vector<std::array<int, 2>> chords{{0, n - 1}};
    while (!chords.empty()) {
      const auto [i, j] = chords.back();
      chords.pop_back();
      const int k = choice[static_cast<size_t>(i * n + j)];
      const int a = ring[static_cast<size_t>(i)], m = ring[static_cast<size_t>(k)], z = ring[static_cast<size_t>(j)];
      add({a, m, z, q});
      add({m, a, z, p});
      if (k - i > 1) chords.push_back({i, k});
      if (j - k > 1) chords.push_back({k, j});
    }
  }

  void add(const std::array<int, 4>& v) {
    const int t = static_cast<int>(tets_.size() / 4);
    tets_.insert(tets_.end(), v.begin(), v.end());
    for (int x : v) around_[static_cast<size_t>(x)].push_back(t);
  }

  void compact() {
    size_t w = 0;
    for (size_t t = 0; t < tets_.size() / 4; ++t) {
      if (tets_[4 * t] < 0) continue;
      for (size_t k = 0; k < 4; ++k) tets_[4 * w + k] = tets_[4 * t + k];
      ++w;
    }
    tets_.resize(4 * w);
  }

  const cavity& c_;
  const tetgen_input& in_;
  const tetgen_result& r_;
  std::vector<int>& tets_;
  std::vector<tri_key> walls_;
  std::vector<std::vector<int>> around_;
};

}  // namespace

int open_flat_tetrahedra(const cavity& c, const tetgen_input& in, const tetgen_result& r, std::vector<int>& tets,
                         double flat_share, int* found) {
  flat_opener f(c, in, r, tets);
  int n = 0;
  const int left = f.run(flat_share, n);
  if (found) *found = n;
  return left;
}

}  // namespace gridbrick
