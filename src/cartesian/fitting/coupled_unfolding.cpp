// Folded volume elements at hanging nodes: the smoothing re-places a hanging node on its coarse
// edge or face after every step, so a corner decided by hanging nodes and the coarse nodes they
// follow stays folded however the free vertices around it move. Here the coarse node moves, and
// its hanging nodes go along by the same placement rule.
#include "cartesian/fitting/coupled_unfolding.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

namespace {

// The step starts at this part of the shortest edge at the vertex and halves down to the last.
constexpr double k_first_step = 0.25;
constexpr double k_last_step = 1.0 / 256.0;
// Moves tried for one vertex before the next one is taken.
constexpr int k_max_moves = 64;

// The couplings the placement rule of 2-to-1 faces re-places (a 2 x 2 coarse face against a
// 3 x 3, 3 x 2 or 2 x 3 fine one).
bool placed_by_rule(const coupling_info* ci) {
  if (ci->kind != 0 || ci->ncoarse[0] * ci->ncoarse[1] != 4 || !ci->coarse || !ci->fine) return false;
  const int fi = ci->nfine[0], fj = ci->nfine[1];
  return (fi == 3 && fj == 3) || (fi == 3 && fj == 2) || (fi == 2 && fj == 3);
}

bool in_coarse(const coupling_info* ci, const base_vertex* v) {
  for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
    if (ci->coarse[i] == v) return true;
  return false;
}

// Every coupling by the vertices it holds: as a coarse node, and as a hanging one (a fine node
// that is no coarse node of the same coupling).
struct coupling_index {
  std::vector<coupling_info*> couplings;
  std::vector<std::pair<const base_vertex*, int>> coarse;
  std::vector<std::pair<const base_vertex*, int>> hanging;

  void build(unstruct_mesh& uns) {
    uns.enumerate_couplings([](coupling_info* ci, void* u) { static_cast<coupling_index*>(u)->couplings.push_back(ci); },
                            this);
    for (int k = 0; k < static_cast<int>(couplings.size()); ++k) {
      const coupling_info* ci = couplings[static_cast<std::size_t>(k)];
      for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
        if (ci->coarse[i]) coarse.emplace_back(ci->coarse[i], k);
      for (int i = 0, n = ci->n_fine_entries(); i < n; ++i)
        if (ci->fine[i] && !in_coarse(ci, ci->fine[i])) hanging.emplace_back(ci->fine[i], k);
    }
    std::sort(coarse.begin(), coarse.end());
    coarse.erase(std::unique(coarse.begin(), coarse.end()), coarse.end());
    std::sort(hanging.begin(), hanging.end());
    hanging.erase(std::unique(hanging.begin(), hanging.end()), hanging.end());
  }
  // The couplings of v in one of the lists, by index.
  static std::vector<int> of(const std::vector<std::pair<const base_vertex*, int>>& list, const base_vertex* v) {
    std::vector<int> out;
    auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(v, -1));
    for (; it != list.end() && it->first == v; ++it) out.push_back(it->second);
    return out;
  }
};

// Drops the repeats of a short list, keeping the first of each where it was (the order of the
// sums over it must not hang on addresses).
template <typename T>
void keep_first_of_each(std::vector<T*>& items) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (std::find(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n), items[i]) ==
        items.begin() + static_cast<std::ptrdiff_t>(n))
      items[n++] = items[i];
  items.resize(n);
}

// A vertex with the nodes that follow it (the hanging nodes of its couplings), when it may move.
struct mover {
  base_vertex* v = nullptr;
  std::vector<coupling_info*> couplings;
  std::vector<base_vertex*> followers;
};

bool make_mover(const coupling_index& index, base_vertex* v, mover* m) {
  if (v->dim() != 3 || !coupling_index::of(index.hanging, v).empty()) return false;
  m->v = v;
  m->couplings.clear();
  m->followers.clear();
  for (const int k : coupling_index::of(index.coarse, v)) {
    coupling_info* ci = index.couplings[static_cast<std::size_t>(k)];
    if (!placed_by_rule(ci)) return false;
    m->couplings.push_back(ci);
    for (int i = 0, n = ci->n_fine_entries(); i < n; ++i)
      if (ci->fine[i] && !in_coarse(ci, ci->fine[i])) m->followers.push_back(ci->fine[i]);
  }
  keep_first_of_each(m->followers);
  return true;
}

bool element_positive(const element* e) {
  vec3 c[8];
  const int n = std::min(e->n_verts(), 8);
  for (int i = 0; i < n; ++i) c[i] = e->vert(i)->position();
  return volume_corners_positive(e->type(), c);
}

// How far a folded element is from positive: the sum of its negative hexahedral corners (0 for
// other types, whose positivity alone is compared).
double folded_amount(const element* e) {
  if (e->type() != HEXA_8) return 0.0;
  vec3 p[8];
  element_positions(e, p);
  double sum = 0.0;
  for (int c = 0; c < 8; ++c) sum += std::min(0.0, hexa_corner_det(p, c));
  return sum;
}

void add_volume_elements(const base_vertex* v, std::vector<element*>& out) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 3) out.push_back(e);
}

double shortest_edge(const base_vertex* v) {
  const vec3 p = v->position();
  double shortest = 0.0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    for (int k = 0; k < e->n_verts(); ++k) {
      const double d = (e->vert(k)->position() - p).length();
      if (d > 0.0 && (shortest == 0.0 || d < shortest)) shortest = d;
    }
  }
  return shortest;
}

// The elements a move of the mover changes, their positivity and how folded they are.
struct neighbourhood {
  std::vector<element*> elements;
  std::vector<char> positive;
  double folded = 0.0;
  int n_folded = 0;

  void gather(const mover& m) {
    elements.clear();
    add_volume_elements(m.v, elements);
    for (const base_vertex* f : m.followers) add_volume_elements(f, elements);
    keep_first_of_each(elements);
    measure();
  }
  void measure() {
    positive.resize(elements.size());
    folded = 0.0;
    n_folded = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      positive[i] = element_positive(elements[i]) ? 1 : 0;
      if (!positive[i]) {
        ++n_folded;
        folded += folded_amount(elements[i]);
      }
    }
  }
};

void restore(const mover& m, const std::vector<vec3>& saved) {
  m.v->set_position(saved[0]);
  for (std::size_t k = 0; k < m.followers.size(); ++k) m.followers[k]->set_position(saved[k + 1]);
}

// Puts the mover at x and moves its hanging nodes as far as their placement rule moves them with
// it (a hanging node kept off its rule by an earlier pass stays as far off); false, with nothing
// changed, when a node of the surface or of a curve would have to move.
bool place(const mover& m, const vec3& x, std::vector<vec3>& saved, std::vector<vec3>& rule) {
  const std::size_t n = m.followers.size();
  saved.resize(n + 1);
  rule.resize(n);
  saved[0] = m.v->position();
  for (std::size_t i = 0; i < n; ++i) saved[i + 1] = m.followers[i]->position();
  const int move = 1;
  for (coupling_info* ci : m.couplings) place_coupled_nodes_2to1(ci, &move);
  for (std::size_t i = 0; i < n; ++i) rule[i] = m.followers[i]->position();
  m.v->set_position(x);
  for (coupling_info* ci : m.couplings) place_coupled_nodes_2to1(ci, &move);
  bool fits = true;
  for (std::size_t i = 0; i < n; ++i) {
    const vec3 shift = m.followers[i]->position() - rule[i];
    if (m.followers[i]->dim() != 3 && (shift[0] != 0.0 || shift[1] != 0.0 || shift[2] != 0.0)) fits = false;
    m.followers[i]->set_position(saved[i + 1] + shift);
  }
  if (!fits) restore(m, saved);
  return fits;
}

// A compass search on the mover's position: a step along an axis is kept when it turns no
// positive element non-positive and leaves the folded ones fewer or less folded. True when every
// element around it ends positive. The positions before each kept step go to the journal.
bool unfold_by(const mover& m, std::vector<std::pair<base_vertex*, vec3>>& journal) {
  neighbourhood around;
  around.gather(m);
  if (around.n_folded == 0) return true;
  const std::vector<char> was_positive = around.positive;
  double step = k_first_step * shortest_edge(m.v);
  const double last = k_last_step * step / k_first_step;
  std::vector<vec3> saved;
  std::vector<vec3> rule;
  static constexpr double k_axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int moves = 0; moves < k_max_moves && around.n_folded > 0 && step >= last;) {
    const vec3 p = m.v->position();
    int best = -1;
    int best_folded = around.n_folded;
    double best_amount = around.folded;
    for (int a = 0; a < 6; ++a) {
      if (!place(m, p + vec3(k_axes[a][0], k_axes[a][1], k_axes[a][2]) * step, saved, rule)) continue;
      neighbourhood trial = around;
      trial.measure();
      restore(m, saved);
      bool kept = true;
      for (std::size_t i = 0; i < trial.elements.size() && kept; ++i) kept = trial.positive[i] || !was_positive[i];
      if (!kept) continue;
      if (trial.n_folded < best_folded || (trial.n_folded == best_folded && trial.folded > best_amount)) {
        best = a;
        best_folded = trial.n_folded;
        best_amount = trial.folded;
      }
    }
    if (best < 0) {
      step *= 0.5;
      continue;
    }
    journal.emplace_back(m.v, p);
    for (base_vertex* f : m.followers) journal.emplace_back(f, f->position());
    (void)place(m, p + vec3(k_axes[best][0], k_axes[best][1], k_axes[best][2]) * step, saved, rule);
    around.measure();
    ++moves;
  }
  return around.n_folded == 0;
}

void collect_folded(element* e, void* user) {
  if (e->topo_dim() == 3 && !element_positive(e)) static_cast<std::vector<element*>*>(user)->push_back(e);
}

}  // namespace

coupled_unfolding_counts unfold_at_couplings(unstruct_mesh& uns) {
  coupled_unfolding_counts counts;
  std::vector<element*> folded;
  (void)uns.enumerate_elements(0, collect_folded, &folded);
  if (folded.empty()) return counts;
  coupling_index index;
  index.build(uns);
  for (element* e : folded) {
    // The element's own inner vertices first, then the coarse nodes its hanging nodes follow.
    std::vector<base_vertex*> tried;
    for (int i = 0; i < e->n_verts(); ++i) tried.push_back(e->vert(i));
    for (int i = 0; i < e->n_verts(); ++i)
      for (const int k : coupling_index::of(index.hanging, e->vert(i))) {
        const coupling_info* ci = index.couplings[static_cast<std::size_t>(k)];
        for (int c = 0, n = ci->n_coarse_entries(); c < n; ++c)
          if (ci->coarse[c]) tried.push_back(ci->coarse[c]);
      }
    keep_first_of_each(tried);
    std::vector<std::pair<base_vertex*, vec3>> journal;
    for (std::size_t i = 0; i < tried.size() && !element_positive(e); ++i) {
      mover m;
      if (make_mover(index, tried[i], &m)) (void)unfold_by(m, journal);
    }
    // Not mended: the mesh goes back to what it was.
    if (!element_positive(e))
      for (auto it = journal.rbegin(); it != journal.rend(); ++it) it->first->set_position(it->second);
  }
  for (element* e : folded) ++(element_positive(e) ? counts.unfolded : counts.left);
  return counts;
}

}  // namespace gridbrick
