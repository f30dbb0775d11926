// Edges of the border faces, the node table and the cell table, the octant order of the cells
// around a node, the corner rule of the degenerate-element pass, and the deletion of cells and
// faces with the compaction of their arrays.
#include "cartesian/octree/cell_faces.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/hex.h"
#include "utils/available_memory.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

void cart_tables_deleter::operator()(cart_tables* t) const { delete t; }

cart_tables& CartMesh::tables() {
  if (!octree_tables) {
    octree_tables.reset(new cart_tables);
    octree_tables->nodes.owner_ = this;
  }
  return *octree_tables;
}

// ---- records ---------------------------------------------------------------------------------

int HexEdge::n_faces() const {
  int n = 0;
  while (n < 4 && faces[n]) ++n;
  return n;
}

void HexEdge::set_adjacent_face(HexFace* face) {
  for (int i = 0; i < 4; ++i) {
    if (faces[i] == face) return;
    if (!faces[i]) {
      faces[i] = face;
      return;
    }
  }
  message_printer()("error: multiple edge in set_adjacent_face\n");
}

int HexNode::n_cells() const {
  int n = 0;
  while (n < 8 && cells[n]) ++n;
  return n;
}

bool HexNode::add_neighbor(Hex* hex) {
  for (int i = 0; i < 8; ++i) {
    if (cells[i] == hex) return true;
    if (!cells[i]) {
      cells[i] = hex;
      return true;
    }
  }
  return false;
}

void HexNode::set_neighbor(Hex* hex) {
  if (!add_neighbor(hex)) message_printer()("error: multiple hexas in set_neighbor\n");
}

void grid_point_coords(const CartMesh& mesh, const int ijk[3], double out[3]) {
  double local[3];
  for (int a = 0; a < 3; ++a) local[a] = mesh.grid_to_coord(ijk[a], a);
  local_point_coords(mesh, local, out);
}

namespace {

// A point through the -csys system one way or the other; unchanged without a system.
void through_system(const CartMesh& mesh, void (*transform)(int, const double*, double*), const double in[3],
                    double out[3]) {
  const int system = csys_index(mesh);
  if (system >= 0 && transform) {
    transform(system, in, out);
  } else {
    for (int a = 0; a < 3; ++a) out[a] = in[a];
  }
}

}  // namespace

void local_point_coords(const CartMesh& mesh, const double local[3], double out[3]) {
  through_system(mesh, facet_source().transform_from, local, out);
}

void model_point_local(const CartMesh& mesh, const double model[3], double out[3]) {
  through_system(mesh, facet_source().transform_to, model, out);
}

void grid_key_coords(const CartMesh& mesh, uint64_t key, double out[3]) {
  const int ijk[3] = {ijk_key_component(key, 0), ijk_key_component(key, 1), ijk_key_component(key, 2)};
  grid_point_coords(mesh, ijk, out);
}

// ---- edges -----------------------------------------------------------------------------------

void CartMesh::free_edges() {
  cart_tables& t = tables();
  t.edge_pool.release_all(n_threads > 1 ? n_threads : 1);
  n_edges = 0;
}

void CartMesh::release_edges() {
  free_edges();
  std::free(edges);
  edges = nullptr;
  edges_capacity = 0;
}

void CartMesh::release_refinement_tables() {
  release_edges();
  cart_tables& t = tables();
  std::vector<HexFace*>().swap(t.cell_faces);
  std::vector<Hex*>().swap(t.cell_stack);
  t.cell_faces_made = false;
  geometry.tree.reset();
  return_free_heap();
}

namespace {

// The threaded edge build meets the edges of the border faces in the same order as the one-thread
// loop and keeps the first sighting of each, so the edges are numbered and their face lists
// filled exactly as there: workers list the sightings of fixed chunks of faces, sorted into a
// fixed number of parts by the first node key; each part then finds its first sightings by
// walking the chunks in order; a last serial pass takes the new edges in the order of their first
// sightings. The parts do not depend on the thread count, so neither does anything else.
constexpr int edge_parts = 16;
constexpr int edge_chunk_faces = 4096;
// Sightings a worker takes at a time when the new edges are made.
constexpr uint64_t edge_take_sightings = 1 << 16;

// One edge of a border face as the face loop meets it: ordered node keys, the face, and the
// place of the sighting within its chunk.
struct edge_sighting {
  uint64_t a;
  uint64_t b;
  HexFace* face;
  uint32_t pos;
};

struct edge_chunk {
  std::vector<edge_sighting> part[edge_parts];
  uint32_t count = 0;
};

// The edges one part found, in the order of their first sightings.
struct edge_part {
  std::vector<HexEdge> edges;
  int overflows = 0;  // fifth faces, dropped as the one-thread loop drops them
};

struct edge_build {
  CartMesh* mesh;
  std::vector<edge_chunk> chunks;
  std::vector<uint64_t> offset;       // first sighting number of each chunk
  std::vector<uint8_t> first_owner;   // by sighting number: the part whose new edge it is, or none
  edge_part parts[edge_parts];
};

constexpr uint8_t no_owner = 0xFF;

// High bits of a multiplicative hash: the parts' own tables index by the low bits of another mix,
// so a part's keys still spread over its table.
int edge_part_of(uint64_t key) { return static_cast<int>((key * 0x9E3779B97F4A7C15ull) >> 60); }

void collect_edge_chunk(int first, int end, int index, void* user) {
  edge_build& w = *static_cast<edge_build*>(user);
  const CartMesh& m = *w.mesh;
  edge_chunk& out = w.chunks[index];
  int d = 0;
  int i = first;
  while (i >= m.n_faces[d]) i -= m.n_faces[d++];
  uint32_t pos = 0;
  for (int g = first; g < end; ++g, ++i) {
    while (i >= m.n_faces[d]) {
      i = 0;
      ++d;
    }
    HexFace* f = m.faces[d][i];
    if (!f) continue;
    if ((f->adj[0] == nullptr) == (f->adj[1] == nullptr)) continue;
    if (m.resolved.mesh_type == 1 && face_on_box_boundary(m, f, d)) continue;
    int c[4][3];
    m.face_corner_ijk(f, d, c);
    static constexpr int pairs[4][2] = {{0, 1}, {0, 2}, {3, 2}, {3, 1}};
    for (const auto& pr : pairs) {
      uint64_t a = ijk_key(c[pr[0]]), b = ijk_key(c[pr[1]]);
      if (b < a) std::swap(a, b);
      out.part[edge_part_of(a)].push_back({a, b, f, pos++});
    }
  }
  out.count = pos;
}

void dedupe_edge_part(int first, int /*end*/, int /*index*/, void* user) {
  edge_build& w = *static_cast<edge_build*>(user);
  const int p = first;
  edge_part& out = w.parts[p];
  std::size_t n = 0;
  for (const edge_chunk& c : w.chunks) n += c.part[p].size();
  grid_key_map heads;  // by the first node: 1 + index of its newest chain entry
  struct chain {
    uint64_t second;
    std::size_t edge;
    uint64_t next;
  };
  std::vector<chain> chains;
  // About one node heads chains per face, and a face brings four sightings (see build_edges).
  heads.reserve(n / 4 + n / 64);
  chains.reserve(n);
  for (std::size_t ci = 0; ci < w.chunks.size(); ++ci) {
    for (const edge_sighting& s : w.chunks[ci].part[p]) {
      uint64_t& head = heads.find_or_insert(s.a, nullptr);
      std::size_t e = ~std::size_t(0);
      for (uint64_t k = head; k != 0; k = chains[k - 1].next) {
        if (chains[k - 1].second == s.b) {
          e = chains[k - 1].edge;
          break;
        }
      }
      if (e == ~std::size_t(0)) {
        e = out.edges.size();
        HexEdge edge;
        edge.nodes[0] = s.a;
        edge.nodes[1] = s.b;
        for (auto& ef : edge.faces) ef = nullptr;
        out.edges.push_back(edge);
        w.first_owner[w.offset[ci] + s.pos] = static_cast<uint8_t>(p);
        chains.push_back({s.b, e, head});
        head = chains.size();
      }
      HexFace** fs = out.edges[e].faces;
      int k = 0;
      for (; k < 4; ++k) {
        if (fs[k] == s.face) break;
        if (!fs[k]) {
          fs[k] = s.face;
          break;
        }
      }
      if (k == 4) ++out.overflows;
    }
  }
}

void build_edges_threaded(CartMesh& m) {
  const int threads = m.n_threads;
  edge_build w;
  w.mesh = &m;
  const int64_t total_faces = static_cast<int64_t>(m.n_faces[0]) + m.n_faces[1] + m.n_faces[2];
  GB_ASSERT(total_faces <= INT32_MAX);
  const int n = static_cast<int>(total_faces);
  w.chunks.resize(static_cast<std::size_t>(chunk_count(n, edge_chunk_faces)));
  enumerate_chunks(n, edge_chunk_faces, &collect_edge_chunk, &w, threads);
  w.offset.resize(w.chunks.size());
  uint64_t sightings = 0;
  for (std::size_t c = 0; c < w.chunks.size(); ++c) {
    w.offset[c] = sightings;
    sightings += w.chunks[c].count;
  }
  reserve_on_touched_pages(w.first_owner, sightings, threads);
  w.first_owner.assign(sightings, no_owner);
  enumerate_chunks(edge_parts, 1, &dedupe_edge_part, &w, threads);
  decltype(w.chunks)().swap(w.chunks);
  cart_tables& t = m.tables();
  // The new edges in the order of their first sightings: each chunk of sightings counts its new
  // edges per part on the workers, the records are taken from the pool and the list grown here in
  // that order, and the workers then copy each edge into its record at its place in the list.
  const int sighting_chunks = static_cast<int>((sightings + edge_take_sightings - 1) / edge_take_sightings);
  std::vector<std::array<uint32_t, edge_parts>> owned(static_cast<std::size_t>(sighting_chunks) + 1);
  auto count_owned = [&](int first, int end) {
    for (int c = first; c < end; ++c) {
      std::array<uint32_t, edge_parts>& n_owned = owned[static_cast<std::size_t>(c) + 1];
      n_owned.fill(0);
      const uint64_t s1 = std::min<uint64_t>(sightings, static_cast<uint64_t>(c + 1) * edge_take_sightings);
      for (uint64_t s = static_cast<uint64_t>(c) * edge_take_sightings; s < s1; ++s)
        if (w.first_owner[s] != no_owner) ++n_owned[w.first_owner[s]];
    }
  };
  enumerate_chunks(sighting_chunks, 1, threads, count_owned);
  owned[0].fill(0);
  std::vector<std::size_t> made_before(static_cast<std::size_t>(sighting_chunks) + 1, 0);
  for (std::size_t c = 1; c < owned.size(); ++c) {
    std::size_t made = 0;
    for (int p = 0; p < edge_parts; ++p) {
      made += owned[c][static_cast<std::size_t>(p)];
      owned[c][static_cast<std::size_t>(p)] += owned[c - 1][static_cast<std::size_t>(p)];
    }
    made_before[c] = made_before[c - 1] + made;
  }
  const std::size_t n_new = made_before.back();
  std::vector<void*> records;
  resize_on_touched_pages(records, n_new, threads);
  const int first_edge = m.n_edges;
  for (void*& r : records) {
    r = t.edge_pool.allocate();
    grow_edges(m);
    ++m.n_edges;
  }
  HexEdge** out_edges = m.edges;
  auto make_edges = [&](int first, int end) {
    for (int c = first; c < end; ++c) {
      std::array<uint32_t, edge_parts> taken = owned[static_cast<std::size_t>(c)];
      std::size_t at = made_before[static_cast<std::size_t>(c)];
      const uint64_t s1 = std::min<uint64_t>(sightings, static_cast<uint64_t>(c + 1) * edge_take_sightings);
      for (uint64_t s = static_cast<uint64_t>(c) * edge_take_sightings; s < s1; ++s) {
        const uint8_t p = w.first_owner[s];
        if (p == no_owner) continue;
        out_edges[static_cast<std::size_t>(first_edge) + at] = new (records[at]) HexEdge(w.parts[p].edges[taken[p]++]);
        ++at;
      }
    }
  };
  enumerate_chunks(sighting_chunks, 1, threads, make_edges);
  for (const edge_part& part : w.parts) {
    for (int k = 0; k < part.overflows; ++k) message_printer()("error: multiple edge in set_adjacent_face\n");
  }
}

}  // namespace

void CartMesh::build_edges() {
  free_edges();
  // No trim of the heap here: with large blocks mapped apart (map_large_blocks_apart) the old
  // pool's chunks serve the new pool, and the walk of every arena cost more than it returned.
  if (n_threads > 1) {
    build_edges_threaded(*this);
    return;
  }
  cart_tables& t = tables();
  grid_key_map first;  // by the first node: 1 + number of its newest edge, 0 for none
  // Edges are keyed by two node keys; the flat table holds one word, so the pair is folded into
  // a per-first-node list. The edges are numbered in the order they are made, so a list entry
  // needs no edge of its own; it keeps the second node beside the link, so a walk reads one
  // record a step and the edge record only when it is the one.
  struct node_link {
    uint64_t second;
    uint64_t next;  // 1 + number of the node's edge made before, 0 for none
  };
  std::vector<node_link> links;  // by edge number
  std::size_t border = 0;
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < n_faces[d]; ++i) {
      const HexFace* f = faces[d][i];
      if (f && ((f->adj[0] == nullptr) != (f->adj[1] == nullptr))) ++border;
    }
  }
  // A closed staircase surface has about as many nodes as faces (two more per body), an open one
  // a few more along its rim, and a node heads the chains of at most three edges, so the table is
  // sized for the nodes with a sixteenth to spare (a fuller one grows); a quarter to spare took a
  // table of twice the size as often as not, and the last level's table is a part of the run's
  // peak (4 MiB of the dense 500,000-triangle model's at ref 7). The link array keeps room for
  // every edge of every face, since untouched room costs no memory.
  first.reserve(border + border / 16, n_threads > 1 ? n_threads : 1);
  links.reserve(4 * border);
  // The table lookups miss the cache; the faces go in batches whose table slots are prefetched
  // before the batch's sightings are taken, in the order of the plain loop, so the misses overlap
  // and the edges come out numbered as before.
  constexpr int batch_faces = 16;
  struct sighting {
    uint64_t a;
    uint64_t b;
  };
  HexFace* batch[batch_faces];
  sighting seen[batch_faces][4];
  int n_batch = 0;
  auto take_batch = [&]() {
    for (int q = 0; q < n_batch; ++q) {
      HexFace* f = batch[q];
      for (const sighting& s : seen[q]) {
        uint64_t& head = first.find_or_insert(s.a, nullptr);
        HexEdge* edge = nullptr;
        for (uint64_t k = head; k != 0; k = links[k - 1].next) {
          if (links[k - 1].second == s.b) {
            edge = edges[k - 1];
            break;
          }
        }
        if (!edge) {
          edge = new (t.edge_pool.allocate()) HexEdge;
          edge->nodes[0] = s.a;
          edge->nodes[1] = s.b;
          for (auto& ef : edge->faces) ef = nullptr;
          add_edge(edge);
          links.push_back({s.b, head});
          head = links.size();
        }
        edge->set_adjacent_face(f);
      }
    }
    n_batch = 0;
  };
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < n_faces[d]; ++i) {
      HexFace* f = faces[d][i];
      if (!f) continue;
      if ((f->adj[0] == nullptr) == (f->adj[1] == nullptr)) continue;
      if (resolved.mesh_type == 1 && face_on_box_boundary(*this, f, d)) continue;
      int c[4][3];
      face_corner_ijk(f, d, c);
      static constexpr int pairs[4][2] = {{0, 1}, {0, 2}, {3, 2}, {3, 1}};
      for (int k = 0; k < 4; ++k) {
        uint64_t a = ijk_key(c[pairs[k][0]]), b = ijk_key(c[pairs[k][1]]);
        if (b < a) std::swap(a, b);
        seen[n_batch][k] = {a, b};
        first.prefetch(a);
      }
      batch[n_batch++] = f;
      if (n_batch == batch_faces) take_batch();
    }
  }
  take_batch();
}

// ---- node table ------------------------------------------------------------------------------

void CartMesh::build_node_table(bool keep_storage) {
  cart_tables& t = tables();
  // The old records describe faces that are gone; their memory is freed now, and the rebuild
  // waits for the first reader. A caller whose next step reads the table keeps the storage for
  // the rebuild instead: the pages stay in place, and the records and slots come out the same.
  if (keep_storage) {
    t.nodes.list_.clear();
    t.node_cells.empty_keeping_storage(n_threads > 1 ? n_threads : 1);
  } else {
    decltype(t.nodes.list_)().swap(t.nodes.list_);
    t.node_cells.clear();
  }
  t.nodes.stale_ = true;
  t.nodes.updated_in_place_ = false;
  t.node_table_built = true;
}

bool node_table_updated_in_place(const CartMesh& mesh) {
  const cart_tables* t = mesh.octree_tables.get();
  return t && t->nodes.updated_in_place_;
}

bool update_node_table_at_pieces(CartMesh& mesh) {
  cart_tables& t = mesh.tables();
  if (!t.node_table_built || t.nodes.stale_ || !t.nodes.owner_) return false;
  auto& list = t.nodes.list_;
  // A face takes part when a piece is on either side: the faces of a split cell are cut or handed
  // to its pieces, and a node on them keeps the cells of its other faces, which did not change.
  std::vector<std::pair<const HexFace*, int>> changed;
  std::vector<std::size_t> dirty;
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < mesh.n_faces[d]; ++i) {
      const HexFace* f = mesh.faces[d][i];
      if (!f || !((f->adj[0] && f->adj[0]->mark() != 0) || (f->adj[1] && f->adj[1]->mark() != 0))) continue;
      changed.emplace_back(f, d);
      int ijk[4][3];
      mesh.face_corner_ijk(f, d, ijk);
      for (int k = 0; k < 4; ++k) {
        bool inserted = false;
        uint64_t& slot = t.node_cells.find_or_insert(ijk_key(ijk[k]), &inserted);
        if (inserted) {
          HexNode node;
          for (int a = 0; a < 3; ++a) node.ijk[a] = ijk[k][a];
          for (auto& h : node.cells) h = nullptr;
          node.tag = -1;
          node.flags = 0;
          list.push_back(node);
          slot = list.size() - 1;
        }
        dirty.push_back(static_cast<std::size_t>(slot));
      }
    }
  }
  std::sort(dirty.begin(), dirty.end());
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  // The pieces (the split cells' records among them) leave the records and come back from the
  // faces they have now.
  for (const std::size_t at : dirty) {
    HexNode& node = list[at];
    int n = 0;
    for (int i = 0; i < 8 && node.cells[i]; ++i)
      if (node.cells[i]->mark() == 0) node.cells[n++] = node.cells[i];
    for (int i = n; i < 8; ++i) node.cells[i] = nullptr;
  }
  for (const auto& [f, d] : changed) {
    int ijk[4][3];
    mesh.face_corner_ijk(f, d, ijk);
    for (int k = 0; k < 4; ++k) {
      HexNode& node = list[*t.node_cells.find(ijk_key(ijk[k]))];
      for (Hex* h : f->adj)
        if (h) (void)node.add_neighbor(h);
    }
  }
  t.nodes.updated_in_place_ = true;
  return true;
}

void drop_cells_from_node_table(CartMesh& mesh, const std::vector<Hex*>& removed) {
  if (removed.empty()) return;
  cart_tables& t = mesh.tables();
  // A round deletes a few cells of the grid: a bit per hash of the address rules out nearly every
  // cell of the records before the search of the deleted list.
  constexpr int hash_bits = 12;
  auto hash = [](const Hex* h) {
    return static_cast<std::size_t>((reinterpret_cast<uintptr_t>(h) * 0x9E3779B97F4A7C15ull) >> (64 - hash_bits));
  };
  std::vector<uint64_t> maybe((std::size_t(1) << hash_bits) / 64, 0);
  for (const Hex* h : removed) maybe[hash(h) / 64] |= uint64_t(1) << (hash(h) % 64);
  auto gone = [&](Hex* h) {
    const std::size_t k = hash(h);
    return ((maybe[k / 64] >> (k % 64)) & 1) != 0 && std::binary_search(removed.begin(), removed.end(), h);
  };
  for (HexNode& node : t.nodes.list_) {
    int n = 0;
    for (int i = 0; i < 8 && node.cells[i]; ++i)
      if (!gone(node.cells[i])) node.cells[n++] = node.cells[i];
    for (int i = n; i < 8; ++i) node.cells[i] = nullptr;
  }
}

void node_record_list::refresh() {
  if (stale_ && owner_) rebuild();
}

namespace {

// The node records built on the worker threads, the same records in the same order as the single
// face scan below. A sighting is a face corner, numbered face position * 4 + corner over the three
// face lists in turn; a node's record number follows from its first sighting. The table first
// keeps each node's first sighting (the largest of `first_mark` - sighting); every sighting then
// notes its node's first one, and every chunk of faces counts the first sightings in it, whose
// counts in chunk order give each chunk its first number; each sighting then takes the number of
// its first one. A node's cells come in the order of its sightings, so they are gathered by parts
// of the records, each part reading the sightings in order: no two threads write one record.
// False, with the table emptied, when the table filled up before every node was in (the caller
// then builds in the single scan).
constexpr int node_chunk_faces = 4096;
constexpr uint64_t first_mark = uint64_t(1) << 62;

// Global face positions over the three face lists.
struct face_lists {
  const CartMesh& mesh;
  int offset[4];
  explicit face_lists(const CartMesh& m) : mesh(m) {
    offset[0] = 0;
    for (int d = 0; d < 3; ++d) offset[d + 1] = offset[d] + m.n_faces[d];
  }
  int total() const { return offset[3]; }
  const HexFace* face(int g, int* axis) const {
    int d = 0;
    while (g >= offset[d + 1]) ++d;
    *axis = d;
    return mesh.faces[d][g - offset[d]];
  }
  // Calls visit(g, keys, ijk) for the faces at positions [first, end) in order.
  template <class Visit>
  void each(int first, int end, Visit&& visit) const {
    for (int d = 0; d < 3; ++d) {
      const int from = first > offset[d] ? first : offset[d];
      const int to = end < offset[d + 1] ? end : offset[d + 1];
      for (int g = from; g < to; ++g) {
        const HexFace* f = mesh.faces[d][g - offset[d]];
        if (!f) continue;
        int ijk[4][3];
        mesh.face_corner_ijk(f, d, ijk);
        uint64_t keys[4];
        for (int k = 0; k < 4; ++k) keys[k] = ijk_key(ijk[k]);
        visit(g, keys, ijk);
      }
    }
  }
};

bool rebuild_nodes_on_threads(const CartMesh& m, std::vector<HexNode, untouched_huge_page_allocator<HexNode>>& list,
                              grid_key_map& table, int threads) {
  const face_lists faces(m);
  const int nf = faces.total();
  // Sightings and record numbers in 31 bits; the top bit marks a number.
  constexpr uint32_t numbered = uint32_t(1) << 31;
  if (4 * static_cast<uint64_t>(nf) >= numbered) return false;
  std::atomic<bool> full{false};
  auto offer = [&](int first, int end) {
    grid_key_map::insert_tally tally;
    faces.each(first, end, [&](int g, const uint64_t keys[4], const int(*)[3]) {
      if (full.load(std::memory_order_relaxed)) return;
      for (int k = 0; k < 4; ++k)
        if (!table.keep_largest(keys[k], first_mark - (4 * static_cast<uint64_t>(g) + k), tally)) {
          full.store(true, std::memory_order_relaxed);
          return;
        }
    });
    if (!table.settle(tally)) full.store(true, std::memory_order_relaxed);
  };
  enumerate_chunks(nf, node_chunk_faces, threads, offer);
  if (full.load()) {
    table.clear();
    return false;
  }
  // Per sighting its node's first sighting (the empty sightings of gone faces: none), later its
  // node's record number (marked).
  constexpr uint32_t none = UINT32_MAX;
  std::vector<uint32_t> sight;
  resize_on_touched_pages(sight, 4 * static_cast<std::size_t>(nf), threads);
  const int chunks = chunk_count(nf, node_chunk_faces);
  std::vector<uint32_t> firsts(static_cast<std::size_t>(chunks) + 1, 0);
  auto find_firsts = [&](int first, int end) {
    for (std::size_t q = 4 * static_cast<std::size_t>(first); q < 4 * static_cast<std::size_t>(end); ++q) sight[q] = none;
    uint32_t count = 0;
    faces.each(first, end, [&](int g, const uint64_t keys[4], const int(*)[3]) {
      for (int k = 0; k < 4; ++k) {
        const uint32_t q = 4 * static_cast<uint32_t>(g) + static_cast<uint32_t>(k);
        sight[q] = static_cast<uint32_t>(first_mark - *table.find(keys[k]));
        count += sight[q] == q;
      }
    });
    firsts[static_cast<std::size_t>(first / node_chunk_faces) + 1] = count;
  };
  enumerate_chunks(nf, node_chunk_faces, threads, find_firsts);
  for (int c = 0; c < chunks; ++c) firsts[static_cast<std::size_t>(c) + 1] += firsts[static_cast<std::size_t>(c)];
  const std::size_t n_nodes = firsts[static_cast<std::size_t>(chunks)];
  reserve_on_touched_pages(list, n_nodes, threads);
  list.resize(n_nodes);
  // First sightings take their numbers (and make their records) in chunk order ...
  auto number = [&](int first, int end) {
    uint32_t next = firsts[static_cast<std::size_t>(first / node_chunk_faces)];
    for (int g = first; g < end; ++g) {
      bool any = false;
      for (uint32_t q = 4 * static_cast<uint32_t>(g); q < 4 * static_cast<uint32_t>(g) + 4 && !any; ++q) any = sight[q] == q;
      if (!any) continue;
      faces.each(g, g + 1, [&](int, const uint64_t keys[4], const int ijk[4][3]) {
        for (int k = 0; k < 4; ++k) {
          const uint32_t q = 4 * static_cast<uint32_t>(g) + static_cast<uint32_t>(k);
          if (sight[q] != q) continue;
          *table.find(keys[k]) = next;
          HexNode& node = list[next];
          for (int a = 0; a < 3; ++a) node.ijk[a] = ijk[k][a];
          for (auto& h : node.cells) h = nullptr;
          node.tag = -1;
          node.flags = 0;
          sight[q] = numbered | next++;
        }
      });
    }
  };
  enumerate_chunks(nf, node_chunk_faces, threads, number);
  // ... and every later sighting reads its number from its first one (which no thread changes now).
  auto take_numbers = [&](int first, int end) {
    for (std::size_t q = 4 * static_cast<std::size_t>(first); q < 4 * static_cast<std::size_t>(end); ++q) {
      const uint32_t at = sight[q];
      if (at != none && !(at & numbered)) sight[q] = sight[at];
    }
  };
  enumerate_chunks(nf, node_chunk_faces, threads, take_numbers);
  // Ninth cells of a node, said once per cell after the parts, as the single scan says them.
  const int parts = threads < max_enumerate_threads ? threads : max_enumerate_threads;
  std::vector<int64_t> dropped(static_cast<std::size_t>(parts), 0);
  auto gather = [&](int part, int) {
    int64_t lost = 0;
    for (std::size_t q = 0; q < sight.size(); ++q) {
      if (sight[q] == none) continue;
      const uint32_t rec = sight[q] & ~numbered;
      if (static_cast<int>(rec % static_cast<uint32_t>(parts)) != part) continue;
      int axis = 0;
      const HexFace* f = faces.face(static_cast<int>(q / 4), &axis);
      HexNode& node = list[rec];
      for (Hex* h : f->adj)
        if (h && !node.add_neighbor(h)) ++lost;
    }
    dropped[static_cast<std::size_t>(part)] = lost;
  };
  enumerate_chunks(parts, 1, threads, gather);
  for (const int64_t lost : dropped)
    for (int64_t i = 0; i < lost; ++i) message_printer()("error: multiple hexas in set_neighbor\n");
  return true;
}

}  // namespace

void node_record_list::rebuild() {
  stale_ = false;
  CartMesh& m = *owner_;
  cart_tables& t = m.tables();
  list_.clear();
  // A refined grid has about as many nodes as cells (a quarter more on small meshes).
  const std::size_t estimate = static_cast<std::size_t>(m.n_cells) + static_cast<std::size_t>(m.n_cells) / 4 + 64;
  const int threads = m.n_threads > 1 ? m.n_threads : 1;
  t.node_cells.reset(estimate, threads);
  if (threads > 1 && m.total_faces() >= 2 * node_chunk_faces) {
    if (rebuild_nodes_on_threads(m, list_, t.node_cells, threads)) return;
    list_.clear();
    t.node_cells.reserve(estimate, threads);
  }
  list_.reserve(estimate);
  // Faces go in batches: the table slots of a batch's corners are prefetched before the batch is
  // entered in face order, so the cache misses overlap and the order of first sight (which
  // numbers the records) stays that of the plain scan.
  constexpr int batch = 16;
  const HexFace* batch_faces[batch];
  uint64_t keys[batch][4];
  int ijk[batch][4][3];
  for (int d = 0; d < 3; ++d) {
    const int nf = m.n_faces[d];
    for (int i0 = 0; i0 < nf; i0 += batch) {
      int n = 0;
      for (int i = i0; i < nf && i < i0 + batch; ++i) {
        const HexFace* f = m.faces[d][i];
        if (!f) continue;
        m.face_corner_ijk(f, d, ijk[n]);
        for (int k = 0; k < 4; ++k) {
          keys[n][k] = ijk_key(ijk[n][k]);
          t.node_cells.prefetch(keys[n][k]);
        }
        batch_faces[n++] = f;
      }
      for (int b = 0; b < n; ++b) {
        const HexFace* f = batch_faces[b];
        for (int k = 0; k < 4; ++k) {
          bool inserted = false;
          uint64_t& slot = t.node_cells.find_or_insert(keys[b][k], &inserted);
          if (inserted) {
            HexNode node;
            for (int a = 0; a < 3; ++a) node.ijk[a] = ijk[b][k][a];
            for (auto& h : node.cells) h = nullptr;
            node.tag = -1;
            node.flags = 0;
            list_.push_back(node);
            slot = list_.size() - 1;
          }
          HexNode& node = list_[slot];
          for (Hex* h : f->adj)
            if (h) node.set_neighbor(h);
        }
      }
    }
  }
}

namespace {

// 1 when the cell lies in the octant o (each component -1 or 0) around the node. On a periodic
// angle axis (its length `period`, 0 when none) a node at the seam is both the start and the end:
// the cells that end there lie below it whatever their place in the grid.
bool in_octant(const Hex* h, const int node[3], const int o[3], int period) {
  for (int a = 0; a < 3; ++a) {
    bool below = h->ijk[a] < node[a];
    if (a == 1 && period > 0 && node[a] % period == 0) below = h->ijk[a] != 0;
    if ((o[a] == -1) != below) return false;
  }
  return true;
}

// Places the cells octant by octant with axis m varying fastest; answers the number placed and,
// through three_below, how many fall in the octants with o[(m + 2) % 3] = -1.
int sort_by_octant(Hex* const* in, int n, const int node[3], int period, int m, Hex** out, int* three_below) {
  bool used[8] = {false, false, false, false, false, false, false, false};
  int placed = 0, below = 0;
  const int a0 = m, a1 = (m + 1) % 3, a2 = (m + 2) % 3;
  for (int o2 = -1; o2 <= 0; ++o2) {
    for (int o1 = -1; o1 <= 0; ++o1) {
      for (int o0 = -1; o0 <= 0; ++o0) {
        int o[3];
        o[a0] = o0;
        o[a1] = o1;
        o[a2] = o2;
        for (int i = 0; i < n; ++i) {
          if (used[i] || !in_octant(in[i], node, o, period)) continue;
          used[i] = true;
          out[placed++] = in[i];
          if (o2 == -1) ++below;
          break;
        }
      }
    }
  }
  *three_below = below;
  return placed;
}

}  // namespace

int CartMesh::node_hexes(const Hex* hex, uint64_t node_key, Hex* out[8]) {
  (void)hex;
  cart_tables& t = tables();
  if (t.node_table_built) t.nodes.refresh();
  node_lookup problem = node_lookup::found;
  const int n = node_hexes_unsaid(node_key, out, &problem);
  say_node_lookup(problem);
  return n;
}

void say_node_lookup(node_lookup problem) {
  if (problem == node_lookup::missing) message_printer()("internal error: could not find neighbors for node\n");
  if (problem == node_lookup::unsorted) message_printer()("internal error in sorting ijk of node neighbors\n");
}

int CartMesh::node_hexes_unsaid(uint64_t node_key, Hex* out[8], node_lookup* problem) const {
  *problem = node_lookup::found;
  const cart_tables* t = octree_tables.get();
  const uint64_t* slot = t && t->node_table_built ? t->node_cells.find(node_key) : nullptr;
  if (!slot) {
    *problem = node_lookup::missing;
    return 0;
  }
  const HexNode& node = t->nodes[*slot];
  Hex* list[8];
  const int n = node.n_cells();
  for (int i = 0; i < n; ++i) list[i] = node.cells[i];
  const int p[3] = {node.ijk[0], node.ijk[1], node.ijk[2]};
  const int period = resolved.csys_mode == 1 && csys_name ? resolved.axis_extent[1] : 0;
  bool ok = false;
  int below = 0;
  if (n != 6) {
    ok = sort_by_octant(list, n, p, period, 0, out, &below) == n;
  } else {
    for (int m = 0; m < 3 && !ok; ++m) {
      const int placed = sort_by_octant(list, n, p, period, m, out, &below);
      ok = placed == n && below == 3;
    }
  }
  if (!ok) *problem = node_lookup::unsorted;
  return n;
}

int CartMesh::edge_hexes(const Hex* hex, uint64_t key_a, uint64_t key_b, Hex* out[4]) {
  Hex* a[8];
  Hex* b[8];
  const int na = node_hexes(hex, key_a, a);
  const int nb = node_hexes(hex, key_b, b);
  int n = 0;
  for (int i = 0; i < na; ++i) {
    for (int j = 0; j < nb; ++j) {
      if (a[i] != b[j]) continue;
      GB_ASSERT(n < 4 && "nngh <= 4");
      out[n++] = a[i];
      break;
    }
  }
  return n;
}

// ---- cell table ------------------------------------------------------------------------------

int CartMesh::build_cell_table() {
  cart_tables& t = tables();
  if (t.cell_table_built) {
    message_printer()("cell table exists already\n");
    return 1;
  }
  t.cell_table.reserve(static_cast<std::size_t>(n_cells), n_threads > 1 ? n_threads : 1);
  for (int i = 0; i < n_cells; ++i) {
    Hex* h = cells[i];
    if (!h) continue;
    bool inserted = false;
    uint64_t& slot = t.cell_table.find_or_insert(cell_key(h), &inserted);
    if (!inserted) {
      message_printer()("internal error: Duplicate entry in cells array\n");
      continue;
    }
    slot = reinterpret_cast<uintptr_t>(h);
  }
  t.cell_table_built = true;
  return 0;
}

Hex* CartMesh::face_neighbor(const Hex* hex, int axis, int high) {
  cart_tables& t = tables();
  if (!t.cell_table_built) {
    message_printer()("error: cellTable not built\n");
    return nullptr;
  }
  int p[3] = {hex->ijk[0], hex->ijk[1], hex->ijk[2]};
  p[axis] += high ? hex->size[axis] : -hex->size[axis];
  if (p[axis] < 0 || p[axis] > resolved.axis_extent[axis]) return nullptr;
  const uint64_t* slot = t.cell_table.find(ijk_key(p));
  if (!slot) return nullptr;
  Hex* n = reinterpret_cast<Hex*>(static_cast<uintptr_t>(*slot));
  for (int a = 0; a < 3; ++a)
    if (n->size[a] != hex->size[a]) return nullptr;
  return n;
}

// ---- corner rule -----------------------------------------------------------------------------

void find_gap_corners(const CartMesh& mesh, const Hex* cell, int kept, std::vector<Hex*>& marks,
                      std::vector<node_lookup>& problems) {
  const cart_tables& t = *mesh.octree_tables;
  uint64_t keys[8];
  cell->corner_keys(mesh, keys);
  for (uint64_t key : keys) t.node_cells.prefetch(key);
  for (uint64_t key : keys) {
    const uint64_t* slot = t.node_table_built ? t.node_cells.find(key) : nullptr;
    if (!slot) {
      problems.push_back(node_lookup::missing);
      continue;
    }
    // Only a node with seven cells around it matters, and the rule does not depend on their
    // order: the octant sort (and its check) runs for those nodes alone, and the rule reads the
    // node's own list, which is whole even where the sort fails.
    const HexNode& node = t.nodes[*slot];
    const int n = node.n_cells();
    if (n != 7) continue;
    Hex* sorted[8];
    node_lookup problem = node_lookup::found;
    (void)mesh.node_hexes_unsaid(key, sorted, &problem);
    if (problem != node_lookup::found) problems.push_back(problem);
    bool any_kept = false;
    int largest = cell->size[0];
    for (int i = 0; i < n; ++i) {
      if (node.cells[i]->status() == kept) any_kept = true;
      if (node.cells[i]->size[0] > largest) largest = node.cells[i]->size[0];
    }
    if (!any_kept) continue;
    for (int i = 0; i < n; ++i)
      if (node.cells[i]->size[0] == largest) marks.push_back(node.cells[i]);
  }
}

int Hex::mark_gap_corners(CartMesh* mesh) {
  cart_tables& t = mesh->tables();
  if (t.node_table_built) t.nodes.refresh();
  std::vector<Hex*> marks;
  std::vector<node_lookup> problems;
  find_gap_corners(*mesh, this, mesh->kept_status(), marks, problems);
  for (node_lookup problem : problems) say_node_lookup(problem);
  for (Hex* h : marks) h->set_mark(1);
  return static_cast<int>(marks.size());
}

// ---- marks, deletion and compaction ----------------------------------------------------------

// The passes over every face or cell below write only their own item, so they run on the worker
// threads in chunks; what changes a pool (a release) stays in item order on the calling thread.
constexpr int pass_chunk = 4096;

void CartMesh::clear_marks() {
  auto body = [this](int first, int end) {
    for (int i = first; i < end; ++i)
      if (cells[i]) cells[i]->set_mark(0);
  };
  enumerate_chunks(n_cells, pass_chunk, n_threads > 1 ? n_threads : 1, body);
}

void delete_cells_of_status(CartMesh& mesh, int status) {
  Hex** cells = mesh.cells;
  auto body = [cells, status](int first, int end) {
    for (int i = first; i < end; ++i)
      if (cells[i]) cells[i]->set_mark(cells[i]->status() == status ? 1 : 0);
  };
  enumerate_chunks(mesh.n_cells, pass_chunk, mesh.n_threads > 1 ? mesh.n_threads : 1, body);
  delete_marked_cells(mesh);
}

void delete_marked_cells(CartMesh& mesh) {
  // Which cells go is read on the workers, a byte a cell, so the releases (in cell order, for the
  // pool's free list of one thread) visit only the cells that go.
  std::vector<uint8_t> marked(static_cast<std::size_t>(mesh.n_cells), 0);
  {
    Hex** cells = mesh.cells;
    uint8_t* goes = marked.data();
    auto body = [cells, goes](int first, int end) {
      for (int i = first; i < end; ++i) goes[i] = cells[i] && cells[i]->mark() != 0 ? 1 : 0;
    };
    enumerate_chunks(mesh.n_cells, pass_chunk, mesh.n_threads > 1 ? mesh.n_threads : 1, body);
  }
  for (int d = 0; d < 3; ++d) {
    HexFace** list = mesh.faces[d];
    auto body = [list](int first, int end) {
      for (int i = first; i < end; ++i) {
        HexFace* f = list[i];
        if (!f) continue;
        for (Hex*& h : f->adj)
          if (h && h->mark() != 0) h = nullptr;
      }
    };
    enumerate_chunks(mesh.n_faces[d], pass_chunk, mesh.n_threads > 1 ? mesh.n_threads : 1, body);
  }
  for (int i = 0; i < mesh.n_cells; ++i) {
    if (marked[static_cast<std::size_t>(i)]) {
      free_hex(&mesh, mesh.cells[i]);
      mesh.cells[i] = nullptr;
    }
  }
  compact_cells(mesh);
}

void compact_cells(CartMesh& mesh) {
  int k = 0;
  for (int i = 0; i < mesh.n_cells; ++i)
    if (mesh.cells[i]) mesh.cells[k++] = mesh.cells[i];
  mesh.n_cells = k;
}

void compact_faces(CartMesh& mesh, int axis) {
  int k = 0;
  for (int i = 0; i < mesh.n_faces[axis]; ++i)
    if (mesh.faces[axis][i]) mesh.faces[axis][k++] = mesh.faces[axis][i];
  mesh.n_faces[axis] = k;
}

void detach_faces_of_status(CartMesh& mesh, int status) {
  std::vector<uint8_t> released;
  for (int d = 0; d < 3; ++d) {
    HexFace** list = mesh.faces[d];
    released.assign(static_cast<std::size_t>(mesh.n_faces[d]), 0);
    uint8_t* gone = released.data();
    auto body = [list, gone, status](int first, int end) {
      for (int i = first; i < end; ++i) {
        HexFace* f = list[i];
        if (!f) continue;
        int sum = 0;
        for (Hex*& h : f->adj) {
          if (!h) continue;
          if (h->status() == status) {
            h = nullptr;
            ++sum;
          } else {
            --sum;
          }
        }
        gone[i] = sum == 1 ? 1 : 0;
      }
    };
    enumerate_chunks(mesh.n_faces[d], pass_chunk, mesh.n_threads > 1 ? mesh.n_threads : 1, body);
    // The releases in face order, so the pool's free list is the one of a single thread.
    for (int i = 0; i < mesh.n_faces[d]; ++i) {
      if (!gone[i]) continue;
      mesh.face_pool.release(list[i]);
      list[i] = nullptr;
    }
    compact_faces(mesh, d);
  }
}

void drop_empty_faces(CartMesh& mesh) {
  // A face's test and its flag read and write only the face, so they run on the workers; the
  // releases of the empty ones stay in face order on the calling thread.
  std::vector<uint8_t> empty;
  for (int d = 0; d < 3; ++d) {
    HexFace** list = mesh.faces[d];
    empty.assign(static_cast<std::size_t>(mesh.n_faces[d]), 0);
    uint8_t* gone = empty.data();
    auto body = [list, gone](int first, int end) {
      for (int i = first; i < end; ++i) {
        HexFace* f = list[i];
        if (!f) continue;
        if (!f->adj[0] && !f->adj[1]) {
          gone[i] = 1;
          continue;
        }
        if (f->hanging() && !f->adj[f->coarse_side()]) f->flags = static_cast<uint8_t>(f->flags & ~HexFace::hanging_bit);
      }
    };
    enumerate_chunks(mesh.n_faces[d], pass_chunk, mesh.n_threads > 1 ? mesh.n_threads : 1, body);
    for (int i = 0; i < mesh.n_faces[d]; ++i) {
      if (!gone[i]) continue;
      mesh.face_pool.release(list[i]);
      list[i] = nullptr;
    }
    compact_faces(mesh, d);
  }
}

void clear_face_split_flags(CartMesh& mesh) {
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < mesh.n_faces[d]; ++i)
      if (mesh.faces[d][i]) mesh.faces[d][i]->flags = static_cast<uint8_t>(mesh.faces[d][i]->flags & ~HexFace::coarse_marked_bit);
}

void flag_faces_of_marked_coarse_cells(CartMesh& mesh) {
  clear_face_split_flags(mesh);
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < mesh.n_faces[d]; ++i) {
      HexFace* f = mesh.faces[d][i];
      if (!f || !f->hanging()) continue;
      const Hex* coarse = f->adj[f->coarse_side()];
      if (coarse && coarse->mark() != 0) f->flags = static_cast<uint8_t>(f->flags | HexFace::coarse_marked_bit);
    }
  }
}

}  // namespace gridbrick
