// The buffer layer where the surface carries hanging nodes.
#include "cartesian/fitting/layer_hanging_nodes.h"

#include <algorithm>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

namespace {

// Addresses become integers to sort and search by. Their order may differ from run to run, so
// results that must be repeatable need the mesh's order instead.
std::uintptr_t key_of(const base_vertex* v) { return reinterpret_cast<std::uintptr_t>(v); }

// The fine-to-coarse step of a coupling along one axis; 0 when the counts do not nest.
int ratio_of(int coarse, int fine) {
  // Counts are nodes, not cells: 3 coarse and 5 fine nodes give 4 / 2 = 2, while 3 and 6 do not
  // nest and give 0. Asking for two coarse nodes also keeps the divisor above zero.
  if (coarse < 2 || fine < coarse || (fine - 1) % (coarse - 1) != 0) return 0;
  return (fine - 1) / (coarse - 1);
}

// rx and ry are meaningful only when the answer is true; a coupling refused on its kind or a null
// list leaves them untouched.
bool structured(const coupling_info* c, int& rx, int& ry) {
  if (c->kind != 0 || !c->coarse || !c->fine) return false;
  rx = ratio_of(c->ncoarse[0], c->nfine[0]);
  ry = ratio_of(c->ncoarse[1], c->nfine[1]);
  return rx > 0 && ry > 0;
}

std::vector<const coupling_info*> couplings_of(unstruct_mesh& uns) {
  std::vector<const coupling_info*> out;
  uns.enumerate_couplings([](coupling_info* c, void* u) { static_cast<std::vector<const coupling_info*>*>(u)->push_back(c); },
                          &out);
  return out;
}

// A vertex's external number is its index into partners. nullptr covers a number outside the list
// as well as an empty entry, so callers need one test.
base_vertex* partner_of(const base_vertex* v, const std::vector<base_vertex*>& partners) {
  const int k = v->extnum();
  if (k < 0 || k >= static_cast<int>(partners.size())) return nullptr;
  return partners[static_cast<std::size_t>(k)];
}

// The corners of a shell in cyclic order.
int cyclic_corners(const element* s, const base_vertex* out[4]) {
  if (s->type() == QUAD_4) {
    // A quadrilateral's corners are stored bit-coded, 2 above 0 and 3 above 1; taken as 0 1 3 2,
    // successive corners share an edge.
    static constexpr int order[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i) out[i] = s->vert(order[i]);
    return 4;
  }
  if (s->type() == TRI_3) {
    for (int i = 0; i < 3; ++i) out[i] = s->vert(i);
    return 3;
  }
  // Other shapes answer 0, so a loop over their edges does nothing.
  return 0;
}

// Both directions of an edge give one key. The pair is returned by value because std::minmax
// answers references to the two temporaries, which end with this statement.
std::pair<std::uintptr_t, std::uintptr_t> edge_key(const base_vertex* a, const base_vertex* b) {
  return std::minmax(key_of(a), key_of(b));
}

}  // namespace

hanging_node_index::hanging_node_index(unstruct_mesh& uns) {
  const std::vector<const coupling_info*> couplings = couplings_of(uns);
  // The counter also advances over couplings that are skipped, which leaves gaps but keeps the
  // mesh's order.
  for (std::size_t order = 0; order < couplings.size(); ++order) {
    const coupling_info* c = couplings[order];
    int rx = 0, ry = 0;
    if (!structured(c, rx, ry)) continue;
    for (int k = 0; k < c->ncoarse[0] * c->ncoarse[1]; ++k) coarse_.push_back({key_of(c->coarse[k]), order, c});
    const int ci = c->ncoarse[0], cj = c->ncoarse[1], fi = c->nfine[0], fj = c->nfine[1];
    for (int j = 0; j < fj; ++j)
      for (int i = 0; i < fi; ++i) {
        // Off the coarse lines on both axes, a node lies strictly inside one coarse cell: with
        // ratios of 2, fine node (3, 1) is in cell (1, 0). A ratio of 1 on either axis yields no
        // such node.
        if (i % rx != 0 && j % ry != 0) interior_.push_back({key_of(c->fine[j * fi + i]), c, i / rx, j / ry});
        // Nodes on the coarse edges count here too, unlike in interior_.
        if (i % rx != 0 || j % ry != 0) hanging_.push_back(key_of(c->fine[j * fi + i]));
      }
    // Coarse edges along i, then along j, with the fine nodes between their ends.
    auto add_chain = [&](int ca, int cb, int f0, int step, int n) {
      if (n < 2) return;
      edge_chain e{key_of(c->coarse[ca]), key_of(c->coarse[cb]), {}};
      // f0 is the fine node at coarse node ca, and step is 1 along i or a whole row fi along j.
      // Both ends are left out of the chain.
      for (int k = 1; k < n; ++k) e.nodes.push_back(c->fine[f0 + k * step]);
      // Swapping the ends without reversing the nodes would break the rule that nodes run from a
      // to b.
      if (e.a > e.b) {
        std::swap(e.a, e.b);
        std::reverse(e.nodes.begin(), e.nodes.end());
      }
      chains_.push_back(std::move(e));
    };
    // With 3 by 3 coarse and 5 by 5 fine nodes, the edge from coarse node 4 to 5 starts at fine
    // node 2 * 5 + 2 = 12, and its chain is node 13 alone.
    for (int j = 0; j < cj; ++j)
      for (int i = 0; i + 1 < ci; ++i) add_chain(j * ci + i, j * ci + i + 1, (j * ry) * fi + i * rx, 1, rx);
    for (int j = 0; j + 1 < cj; ++j)
      for (int i = 0; i < ci; ++i) add_chain(j * ci + i, (j + 1) * ci + i, (j * ry) * fi + i * rx, fi, ry);
  }
  // The stable sort keeps the mesh's order among equal vertices, so a lookup finds the earliest
  // coupling.
  std::stable_sort(interior_.begin(), interior_.end(),
            [](const interior_node& x, const interior_node& y) { return x.vertex < y.vertex; });
  // An edge of two couplings has the same chain in both: the first is kept.
  std::stable_sort(chains_.begin(), chains_.end(),
                   [](const edge_chain& x, const edge_chain& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  chains_.erase(std::unique(chains_.begin(), chains_.end(),
                            [](const edge_chain& x, const edge_chain& y) { return x.a == y.a && x.b == y.b; }),
                chains_.end());
  std::sort(hanging_.begin(), hanging_.end());
  hanging_.erase(std::unique(hanging_.begin(), hanging_.end()), hanging_.end());
  // Ties go by the coupling's place, so the couplings of one vertex come out in mesh order
  // whatever the addresses.
  std::sort(coarse_.begin(), coarse_.end(), [](const coarse_use& x, const coarse_use& y) {
    return x.vertex != y.vertex ? x.vertex < y.vertex : x.order < y.order;
  });
}

// Entries of one vertex and one coupling stand next to each other, so comparing with the last
// element of out is enough to skip repeats. out is not cleared first.
void hanging_node_index::couplings_with_coarse_node(const base_vertex* v, std::vector<const coupling_info*>& out) const {
  const std::uintptr_t k = key_of(v);
  auto it = std::lower_bound(coarse_.begin(), coarse_.end(), k,
                             [](const coarse_use& u, std::uintptr_t x) { return u.vertex < x; });
  for (; it != coarse_.end() && it->vertex == k; ++it)
    if (out.empty() || out.back() != it->coupling) out.push_back(it->coupling);
}

bool hanging_node_index::is_hanging(const base_vertex* v) const {
  return std::binary_search(hanging_.begin(), hanging_.end(), key_of(v));
}

bool hanging_node_index::on_coarse_face_of(const element* s, int family) const {
  return coarse_volume_of(s, family) != nullptr;
}

// One interior vertex fixes the coupling and the coarse cell; the other vertices are then checked
// against that cell, and a volume element holding its four corners is sought. A shell without an
// interior vertex answers nullptr.
const element* hanging_node_index::coarse_volume_of(const element* s, int family) const {
  const interior_node* at = nullptr;
  for (int k = 0; k < s->n_verts() && !at; ++k) {
    const std::uintptr_t v = key_of(s->vert(k));
    auto it = std::lower_bound(interior_.begin(), interior_.end(), v,
                               [](const interior_node& n, std::uintptr_t x) { return n.vertex < x; });
    if (it != interior_.end() && it->vertex == v) at = &*it;
  }
  if (!at) return nullptr;
  const coupling_info* c = at->coupling;
  // The constructor indexed only couplings that passed this test, so the call serves just to get
  // the ratios back.
  int rx = 0, ry = 0;
  (void)structured(c, rx, ry);
  const int ci = c->ncoarse[0], fi = c->nfine[0];
  // Every vertex of the shell within the coarse cell's block of fine nodes.
  for (int k = 0; k < s->n_verts(); ++k) {
    bool in = false;
    // Both ends belong to the block: with a ratio of 2, cell 1 spans fine columns 2 to 4.
    for (int j = at->cell_j * ry; j <= (at->cell_j + 1) * ry && !in; ++j)
      for (int i = at->cell_i * rx; i <= (at->cell_i + 1) * rx && !in; ++i) in = c->fine[j * fi + i] == s->vert(k);
    if (!in) return nullptr;
  }
  const base_vertex* corners[4] = {c->coarse[at->cell_j * ci + at->cell_i], c->coarse[at->cell_j * ci + at->cell_i + 1],
                                   c->coarse[(at->cell_j + 1) * ci + at->cell_i],
                                   c->coarse[(at->cell_j + 1) * ci + at->cell_i + 1]};
  element* e = nullptr;
  // An element with all four corners is among the incidences of the first, so no other corner's
  // need walking.
  for (int i = vertex_incidence_first(corners[0], e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3 || (family >= 0 && e->id() != family)) continue;
    int held = 0;
    for (const base_vertex* corner : corners)
      for (int k = 0; k < e->n_verts(); ++k)
        if (e->vert(k) == corner) {
          // The break counts a corner once per element, so 4 means that all of them were found.
          ++held;
          break;
        }
    if (held == 4) return e;
  }
  return nullptr;
}

const std::vector<base_vertex*>* hanging_node_index::chain(const base_vertex* a, const base_vertex* b) const {
  // The stored nodes run from the lower address to the higher, whichever way the caller names the
  // edge; couple_layer_sides reverses them where needed. The pointer leads into the index and
  // lives no longer than it.
  const auto [lo, hi] = edge_key(a, b);
  auto it = std::lower_bound(chains_.begin(), chains_.end(), std::make_pair(lo, hi),
                             [](const edge_chain& x, const std::pair<std::uintptr_t, std::uintptr_t>& k) {
                               return x.a != k.first ? x.a < k.first : x.b < k.second;
                             });
  if (it == chains_.end() || it->a != lo || it->b != hi) return nullptr;
  return &it->nodes;
}

void place_coupling_layer_vertices(const coupling_info* c, const std::vector<base_vertex*>& partners) {
  int rx = 0, ry = 0;
  if (!structured(c, rx, ry)) return;
  const int ci = c->ncoarse[0], fi = c->nfine[0], fj = c->nfine[1];
  for (int j = 0; j < fj; ++j)
    for (int i = 0; i < fi; ++i) {
      const int xi = i % rx, yj = j % ry;
      // Such a node coincides with a coarse node, whose layer vertex is an input here and must
      // stay put.
      if (xi == 0 && yj == 0) continue;
      base_vertex* l = partner_of(c->fine[j * fi + i], partners);
      if (!l) continue;
      const double tx = static_cast<double>(xi) / rx, ty = static_cast<double>(yj) / ry;
      const int i0 = i / rx, j0 = j / ry;
      vec3 at;
      bool complete = true;
      for (int dj = 0; dj < 2 && complete; ++dj)
        for (int di = 0; di < 2 && complete; ++di) {
          const double w = (di ? tx : 1 - tx) * (dj ? ty : 1 - ty);
          // Skipping zero weights also keeps the index inside the grid: on the last column tx is
          // 0, and the coarse node at i0 + 1 does not exist. With a ratio of 4, the node one step
          // along an edge takes 0.75 of one end and 0.25 of the other.
          if (w <= 0) continue;
          const base_vertex* cl = partner_of(c->coarse[(j0 + dj) * ci + i0 + di], partners);
          // Without all the coarse layer vertices that carry weight the sum would be lopsided, so
          // the node keeps its place.
          if (!cl) {
            complete = false;
            continue;
          }
          at += cl->position() * w;
        }
      if (complete) l->set_position(at);
    }
}

// Places are updated as the loop goes, so each round settles at least one more level, and three
// rounds settle three levels in whatever order the couplings are listed.
void place_hanging_layer_vertices(unstruct_mesh& uns, const std::vector<base_vertex*>& partners) {
  const std::vector<const coupling_info*> couplings = couplings_of(uns);
  // A coarse node of one coupling may be a fine node of a coarser one: a few rounds let every
  // level see its coarse nodes' final places.
  for (int round = 0; round < 3; ++round)
    for (const coupling_info* c : couplings) place_coupling_layer_vertices(c, partners);
}

int couple_layer_sides(unstruct_mesh& uns, const hanging_node_index& index, const std::vector<element*>& layer_shells,
                       const std::vector<base_vertex*>& partners) {
  // Surface edges of the layer shells with their number of uses: an edge of one layer shell is a
  // side face of one layer element.
  struct use {
    std::pair<std::uintptr_t, std::uintptr_t> key;
    const base_vertex* a;
    const base_vertex* b;
  };
  std::vector<use> in_order;
  for (const element* s : layer_shells) {
    const base_vertex* v[4];
    const int n = cyclic_corners(s, v);
    for (int i = 0; i < n; ++i) in_order.push_back({edge_key(v[i], v[(i + 1) % n]), v[i], v[(i + 1) % n]});
  }
  // Sorted by address only to count; the couplings follow the shells' order.
  std::vector<use> uses = in_order;
  std::sort(uses.begin(), uses.end(), [](const use& x, const use& y) { return x.key < y.key; });
  // The equal range in the sorted copy gives the number of layer shells on an edge, in either
  // direction.
  auto count = [&](const base_vertex* a, const base_vertex* b) {
    const auto k = edge_key(a, b);
    auto lo = std::lower_bound(uses.begin(), uses.end(), k, [](const use& x, const auto& y) { return x.key < y; });
    auto hi = std::upper_bound(uses.begin(), uses.end(), k, [](const auto& y, const use& x) { return y < x.key; });
    return static_cast<int>(hi - lo);
  };
  int made = 0;
  for (const use& u : in_order) {
    const base_vertex* a = u.a;
    const base_vertex* b = u.b;
    // An edge used once has a layer element on one side only, so its side face is open. Two uses
    // mean that two layer elements already share the face. The test also means no edge is coupled
    // twice.
    if (count(a, b) != 1) continue;
    const std::vector<base_vertex*>* between = index.chain(a, b);
    if (!between) continue;
    // The chain from a to b, whichever end the index starts from.
    std::vector<base_vertex*> nodes;
    nodes.push_back(const_cast<base_vertex*>(a));
    if (key_of(a) < key_of(b)) {
      nodes.insert(nodes.end(), between->begin(), between->end());
    } else {
      nodes.insert(nodes.end(), between->rbegin(), between->rend());
    }
    nodes.push_back(const_cast<base_vertex*>(b));
    bool fine_side = true;
    // Each piece of the chain must likewise be the open side of one finer layer element; otherwise
    // there is no complete fine side to join.
    for (std::size_t k = 0; k + 1 < nodes.size() && fine_side; ++k) fine_side = count(nodes[k], nodes[k + 1]) == 1;
    // Every node, ends included, needs a layer vertex, as the second rows below are filled from
    // them without another test.
    for (const base_vertex* v : nodes) fine_side = fine_side && partner_of(v, partners) != nullptr;
    if (!fine_side) continue;
    const int nf = static_cast<int>(nodes.size());
    // The arrays come from the mesh's own storage and are not freed here.
    base_vertex** coarse = uns.coupling_storage(4);
    base_vertex** fine = uns.coupling_storage(2 * static_cast<std::size_t>(nf));
    // Both grids run along the edge first, then from the surface to the layer vertices. For a
    // chain with one hanging node nf is 3: fine 0 to 2 lie on the surface and 3 to 5 are their
    // layer vertices.
    coarse[0] = nodes.front();
    coarse[1] = nodes.back();
    coarse[2] = partner_of(nodes.front(), partners);
    coarse[3] = partner_of(nodes.back(), partners);
    for (int k = 0; k < nf; ++k) {
      fine[k] = nodes[static_cast<std::size_t>(k)];
      fine[nf + k] = partner_of(nodes[static_cast<std::size_t>(k)], partners);
    }
    // Only couplings the mesh accepts, with a positive answer, are counted.
    if (uns.add_coupling(2, 2, coarse, nf, 2, fine) > 0) ++made;
  }
  return made;
}

}  // namespace gridbrick
