// Edge crossings of the cut cells and the placement of the dual vertices.
#include "cartesian/dual/edge_crossings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

const int cell_edge_corners[12][2] = {{0, 1}, {4, 5}, {2, 3}, {6, 7}, {0, 2}, {4, 6},
                                      {1, 3}, {5, 7}, {0, 4}, {2, 6}, {1, 5}, {3, 7}};

namespace {

// The crossing record of a segment: the mean of its hits and of their normals (1), or 0 where it
// misses the geometry. Reads the geometry only, so workers may call it side by side.
int segment_crossing(const CartMesh& mesh, const float segment[6], const box_item_list* nodes, edge_crossing* out) {
  float pts[2][3], normals[2][3];
  const int n = nodes ? mesh.geometry.segment_intersections_among(*nodes, segment, pts, normals, 1e-6f, 1)
                      : mesh.geometry.segment_intersections(segment, pts, normals, 1e-6f, 1);
  GB_ASSERT(n <= 2 && "nxpts <= 2");
  if (n == 0) return 0;
  edge_crossing& rec = *out;
  float len2 = 0.0f;
  for (int a = 0; a < 3; ++a) {
    float p = 0.0f, nn = 0.0f;
    for (int k = 0; k < n; ++k) {
      p += pts[k][a];
      nn += normals[k][a];
    }
    rec.point[a] = p / static_cast<float>(n);
    rec.normal[a] = nn / static_cast<float>(n);
    len2 += rec.normal[a] * rec.normal[a];
  }
  const float len = std::sqrt(len2);
  for (float& c : rec.normal) c = len > 0.0f ? c / len : 0.0f;
  return 1;
}

}  // namespace

int edge_intersection(const CartMesh& mesh, const uint64_t keys[2], const float segment[6], dual_edge_table& table,
                      int drop, const box_item_list* nodes) {
  bool inserted = false;
  int32_t& slot = table.map.find_or_insert(keys[0], keys[1], &inserted);
  if (!inserted) return 0;
  edge_crossing rec;
  if (!segment_crossing(mesh, segment, nodes, &rec)) {
    // The entry stays (without a record) so the edge is not asked again; a dropped edge goes.
    if (drop) table.map.erase(keys[0], keys[1]);
    return 0;
  }
  table.records.push_back(rec);
  slot = static_cast<int32_t>(table.records.size());
  return 1;
}

namespace {

// A cell's corners as floats (the segments' precision) and its corner keys.
void cell_corners(const CartMesh& mesh, const Hex* hex, uint64_t keys[8], float corners[8][3]) {
  double coords[8][3];
  hex->corner_keys(mesh, keys);
  hex->corner_coords(mesh, coords);
  for (int c = 0; c < 8; ++c)
    for (int a = 0; a < 3; ++a) corners[c][a] = static_cast<float>(coords[c][a]);
}

void edge_segment(const float corners[8][3], int e, float seg[6]) {
  for (int a = 0; a < 3; ++a) {
    seg[a] = corners[cell_edge_corners[e][0]][a];
    seg[3 + a] = corners[cell_edge_corners[e][1]][a];
  }
}

}  // namespace

void hex_find_edge_intersections(const CartMesh& mesh, const Hex* hex, dual_edge_table& table) {
  uint64_t keys[8];
  float corners[8][3];
  cell_corners(mesh, hex, keys, corners);
  // Most edges are shared with cut neighbours met before; where two or more are new, one tree
  // walk around the cell serves them all.
  int fresh = 0;
  for (const auto& e : cell_edge_corners) fresh += table.map.find(keys[e[0]], keys[e[1]]) == nullptr;
  if (fresh == 0) return;
  box_item_list nodes;
  if (fresh >= 2) mesh.geometry.tree_nodes_around(corners[0], 8, nodes);
  for (int e = 0; e < 12; ++e) {
    const uint64_t k[2] = {keys[cell_edge_corners[e][0]], keys[cell_edge_corners[e][1]]};
    float seg[6];
    edge_segment(corners, e, seg);
    (void)edge_intersection(mesh, k, seg, table, 0, fresh >= 2 ? &nodes : nullptr);
  }
}

namespace {

// The edges each cell sees first (in cell order, as the serial pass meets them) and their records,
// filled by the workers.
struct crossing_pass {
  const CartMesh* mesh;
  const Hex* const* cells;
  const std::vector<int>* first;    // per cell, its first fresh edge; one more at the end
  const std::vector<uint8_t>* edge;  // per fresh edge, its edge number in the cell
  std::vector<edge_crossing>* records;
  std::vector<uint8_t>* crossed;
};

void crossing_chunk(int begin, int end, int, void* user) {
  const auto& pass = *static_cast<const crossing_pass*>(user);
  box_item_list nodes;
  for (int i = begin; i < end; ++i) {
    const int lo = (*pass.first)[static_cast<std::size_t>(i)], hi = (*pass.first)[static_cast<std::size_t>(i) + 1];
    if (lo == hi) continue;
    uint64_t keys[8];
    float corners[8][3];
    cell_corners(*pass.mesh, pass.cells[i], keys, corners);
    nodes.clear();
    if (hi - lo >= 2) pass.mesh->geometry.tree_nodes_around(corners[0], 8, nodes);
    for (int j = lo; j < hi; ++j) {
      float seg[6];
      edge_segment(corners, (*pass.edge)[static_cast<std::size_t>(j)], seg);
      (*pass.crossed)[static_cast<std::size_t>(j)] = static_cast<uint8_t>(
          segment_crossing(*pass.mesh, seg, hi - lo >= 2 ? &nodes : nullptr, &(*pass.records)[static_cast<std::size_t>(j)]));
    }
  }
}

}  // namespace

void cells_find_edge_intersections(const CartMesh& mesh, const Hex* const* cells, int n, dual_edge_table& table,
                                   int threads, void (*progress)(int done, int n, void* user), void* user) {
  // The table's entries go in serially, in the order one cell after another would make them; the
  // workers only test segments against the geometry; the records then go in in that same order.
  std::vector<int> first(static_cast<std::size_t>(n) + 1);
  std::vector<uint8_t> edge;
  std::vector<uint64_t> edge_keys;
  for (int i = 0; i < n; ++i) {
    first[static_cast<std::size_t>(i)] = static_cast<int>(edge.size());
    uint64_t keys[8];
    cells[i]->corner_keys(mesh, keys);
    for (int e = 0; e < 12; ++e) {
      const uint64_t a = keys[cell_edge_corners[e][0]], b = keys[cell_edge_corners[e][1]];
      bool inserted = false;
      (void)table.map.find_or_insert(a, b, &inserted);
      if (!inserted) continue;
      edge.push_back(static_cast<uint8_t>(e));
      edge_keys.push_back(a);
      edge_keys.push_back(b);
    }
    if (progress) progress(i + 1, n, user);
  }
  first[static_cast<std::size_t>(n)] = static_cast<int>(edge.size());
  std::vector<edge_crossing> records(edge.size());
  std::vector<uint8_t> crossed(edge.size());
  crossing_pass pass{&mesh, cells, &first, &edge, &records, &crossed};
  enumerate_chunks(n, 64, crossing_chunk, &pass, std::max(1, threads));
  for (std::size_t j = 0; j < edge.size(); ++j) {
    if (!crossed[j]) continue;
    table.records.push_back(records[j]);
    bool inserted = false;
    table.map.find_or_insert(edge_keys[2 * j], edge_keys[2 * j + 1], &inserted) =
        static_cast<int32_t>(table.records.size());
  }
}

int find_edge_intersections(CartMesh& mesh, dual_edge_table& table) {
  message_printer()("Finding edge intersections for xcells...\n");
  const int n = mesh.n_cells;
  std::vector<const Hex*> cut;
  for (int i = 0; i < n; ++i) {
    const Hex* h = mesh.cells[i];
    if (h && h->status() == INTERSECTED && h->mark() != 0) cut.push_back(h);
  }
  cells_find_edge_intersections(mesh, cut.data(), static_cast<int>(cut.size()), table, std::max(1, mesh.n_threads));
  // A line at every tenth of the cells, as a walk over them reports.
  const int every = n < 10 ? 1 : n / 10;
  for (int i = 0; i < n; i += every) mesh.progress.report(1, "finding edge intersections...", 55);
  return 0;
}

int hex_edge_xpts(const CartMesh& mesh, const Hex* hex, const dual_edge_table& table, const edge_crossing* out[12]) {
  if (hex->status() != INTERSECTED) return 0;
  uint64_t keys[8];
  hex->corner_keys(mesh, keys);
  int m = 0;
  for (const auto& e : cell_edge_corners) {
    const edge_crossing* rec = table.crossing(keys[e[0]], keys[e[1]]);
    if (rec) out[m++] = rec;
  }
  return m;
}

int place_dual_vertices(CartMesh& mesh, const dual_edge_table& table) {
  message_printer()("Finding quadratic minimizer point for xcells...\n");
  const int n = mesh.n_cells;
  // The minimisers depend on each cell alone: they are found on the workers for the marked cells,
  // then the vertices are made on this thread in cell order, as one walk would make them.
  std::vector<int> marked;
  for (int i = 0; i < n; ++i)
    if (mesh.cells[i] && mesh.cells[i]->mark() != 0) marked.push_back(i);
  const int n_marked = static_cast<int>(marked.size());
  std::vector<double> at(3 * static_cast<std::size_t>(n_marked));
  std::vector<uint8_t> failed(static_cast<std::size_t>(n_marked), 0);
  auto minimise = [&](int first, int end) {
    for (int k = first; k < end; ++k) {
      const Hex* h = mesh.cells[marked[static_cast<std::size_t>(k)]];
      double* out = &at[3 * static_cast<std::size_t>(k)];
      const edge_crossing* pts[12];
      const int m = hex_edge_xpts(mesh, h, table, pts);
      if (m > 0) {
        double start[3];
        h->center(mesh, start);
        failed[static_cast<std::size_t>(k)] = compute_minQEF(mesh, pts, m, out, start) != 0;
      } else {
        h->center(mesh, out);
      }
    }
  };
  enumerate_chunks(n_marked, 256, std::max(1, mesh.n_threads), minimise);
  mesh.progress.begin_checks();
  const int every = n < 5 ? 1 : n / 5;
  int checks = 0;
  int k = 0;
  for (int i = 0; i < n; ++i) {
    Hex* h = mesh.cells[i];
    if (!h) continue;
    if (h->mark() == 0) {
      h->link = 0;
      continue;
    }
    // At or past the next tenth: a cell without a vertex at the exact index must not end the checks.
    if (checks <= 10 && i >= static_cast<int>(static_cast<long long>(checks) * n / 10)) {
      const int stop = mesh.progress.interrupted(checks, 10, "finding quadratic minimizer point for xcells");
      ++checks;
      if (stop) {
        message_printer()("body-fitted cartesian mesh creation interrupted\n");
        break;
      }
    }
    const double* out = &at[3 * static_cast<std::size_t>(k)];
    if (failed[static_cast<std::size_t>(k)])
      message_printer()("could not compute min QEF for hex: %d\n", static_cast<int>(h->family));
    ++k;
    base_vertex* v = mesh.uns_mesh->new_vertex();
    v->set_position(vec3(out[0], out[1], out[2]));
    v->set_dim(3);
    v->set_extnum(i);
    v->set_mark(0);
    h->link = reinterpret_cast<uintptr_t>(v);
    if (i % every == 0) mesh.progress.report(1, "finding quadratic minimizers...", 60);
  }
  mesh.progress.end_checks();
  return 0;
}

}  // namespace gridbrick
