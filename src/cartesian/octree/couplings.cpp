// Hanging-node couplings between coarse cell sides and the finer faces that lie on them.
#include "cartesian/octree/couplings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "cartesian/octree/coupling_data.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The mesh does not own the vertex lists of its couplings; they live here for the run.
std::vector<std::vector<base_vertex*>>& coupling_lists() {
  static std::vector<std::vector<base_vertex*>> lists;
  return lists;
}

using point3 = int[3];

// Sorts points by component t0, then each run of equal t0 by t1; counts distinct t0 values and
// the distinct t1 values of the first run.
void sort_grid(point3* p, int n, int t0, int t1, int nij[2]) {
  std::sort(reinterpret_cast<std::array<int, 3>*>(p), reinterpret_cast<std::array<int, 3>*>(p) + n,
            [t0](const std::array<int, 3>& a, const std::array<int, 3>& b) { return a[t0] < b[t0]; });
  nij[0] = nij[1] = 0;
  int i = 0;
  while (i < n) {
    int j = i;
    while (j < n && p[j][t0] == p[i][t0]) ++j;
    std::sort(reinterpret_cast<std::array<int, 3>*>(p) + i, reinterpret_cast<std::array<int, 3>*>(p) + j,
              [t1](const std::array<int, 3>& a, const std::array<int, 3>& b) { return a[t1] < b[t1]; });
    if (nij[0] == 0) {
      for (int k = i; k < j; ++k)
        if (k == i || p[k][t1] != p[k - 1][t1]) ++nij[1];
    }
    ++nij[0];
    i = j;
  }
}

// The four corners of the cell's side s on axis d, as grid points from the cell's own place. On a
// periodic angle axis these keep the end of the circle as its end, so that a side's corners and
// those of the faces on it sort into one grid; the node keys wrap it.
void side_corners(const Hex* h, int d, int s, int out[4][3]) {
  const int u = (d + 1) % 3, v = (d + 2) % 3;
  for (int k = 0; k < 4; ++k) {
    out[k][d] = h->ijk[d] + s * h->size[d];
    out[k][u] = h->ijk[u] + (k & 1) * h->size[u];
    out[k][v] = h->ijk[v] + ((k >> 1) & 1) * h->size[v];
  }
}

// The face's vertices in their cycle from its four grid corners (in side_corners' order), four
// slots with the last empty when two corners are one node (on the axis of a cylindrical grid).
void cycle_vertices(const CartMesh& mesh, const int corners[4][3], const uns_node_map& table, base_vertex* out[4]) {
  static constexpr int cycle[4] = {0, 1, 3, 2};
  int n = 0;
  for (int k : cycle) {
    const int number = table.find(grid_node_key(mesh, corners[k]));
    GB_ASSERT(number >= 0 && "new_vertex == 0");
    base_vertex* v = mesh.uns_mesh->lookup_vertex(number);
    if (n > 0 && out[n - 1] == v) continue;
    out[n++] = v;
  }
  if (n > 1 && out[n - 1] == out[0]) --n;
  for (int k = n; k < 4; ++k) out[k] = nullptr;
}

// Vertices of the sorted points, each distinct point once.
std::vector<base_vertex*> grid_vertices(const CartMesh& mesh, point3* p, int n, const uns_node_map& table) {
  std::vector<base_vertex*> out;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && p[i][0] == p[i - 1][0] && p[i][1] == p[i - 1][1] && p[i][2] == p[i - 1][2]) continue;
    const int number = table.find(grid_node_key(mesh, p[i]));
    GB_ASSERT(number >= 0 && "new_vertex == 0");
    out.push_back(mesh.uns_mesh->lookup_vertex(number));
  }
  return out;
}

}  // namespace

// The couplings of a conformal run stay in the mesh for whoever uses it; the run only says so.
int resolve_couplings_outside(CartMesh*) {
  message_printer()("do resolving couplings outside...\n");
  return 0;
}

void CartMesh::create_couplings() {
  message_printer()("creating couplings...\n");
  for (int d = 0; d < 3; ++d) collect_coupling_faces(this, d);
}

void collect_coupling_faces(CartMesh* mesh, int d) {
  for (int f = 0; f < mesh->n_faces[d]; ++f) {
    HexFace* face = mesh->faces[d][f];
    if (!face) continue;
    // The face lies on the high side of its low cell and on the low side of its high cell.
    for (int j = 0; j < 2; ++j)
      if (face->adj[j]) hex_add_coupling_face(face->adj[j], d, 1 - j, f);
  }
}

void sort_coupling_nodes(int (*coarse)[3], int n_coarse, int (*fine)[3], int n_fine, int nij_coarse[2],
                         int nij_fine[2], int d) {
  const int t0 = (d + 1) % 3, t1 = (d + 2) % 3;
  sort_grid(coarse, n_coarse, t0, t1, nij_coarse);
  sort_grid(fine, n_fine, t0, t1, nij_fine);
}

int couple_cell(CartMesh* mesh, Hex* hex, const uns_node_map& table) {
  if (!hex->data || hex->data->kind() != 1) return 0;
  const auto* cd = static_cast<const CouplingData*>(hex->data);
  GB_ASSERT(mesh->uns_mesh != nullptr);
  std::vector<std::array<int, 3>> fine;
  // On the axis of a cylindrical grid the corners at radius 0 are one node per height: a side
  // there is a triangle, and so are the finer faces at the axis, which no grid of nodes holds;
  // such a side is coupled face by face.
  const bool at_axis = hex->ijk[0] == 0 && grid_reaches_axis(*mesh);
  for (int d = 0; d < 3; ++d) {
    for (int s = 0; s < 2; ++s) {
      const int count = cd->counts[d][s];
      if (count <= 1) continue;
      int coarse[4][3];
      side_corners(hex, d, s, coarse);
      fine.resize(4 * static_cast<size_t>(count));
      for (int k = 0; k < count; ++k) {
        const HexFace* face = mesh->faces[d][cd->lists[d][s][k]];
        const Hex* nb = face->adj[s];
        GB_ASSERT(nb != hex && "face->adj[n] != hex");
        if (!nb) return 1;
        int c[4][3];
        side_corners(nb, d, 1 - s, c);
        for (int q = 0; q < 4; ++q)
          for (int a = 0; a < 3; ++a) fine[4 * static_cast<size_t>(k) + q][a] = c[q][a];
      }
      if (at_axis && d != 0) {
        auto& lists = coupling_lists();
        std::vector<base_vertex*> cf(4), ff(4 * static_cast<size_t>(count));
        cycle_vertices(*mesh, coarse, table, cf.data());
        for (int k = 0; k < count; ++k) {
          int c[4][3];
          for (int q = 0; q < 4; ++q)
            for (int a = 0; a < 3; ++a) c[q][a] = fine[4 * static_cast<size_t>(k) + q][a];
          cycle_vertices(*mesh, c, table, ff.data() + 4 * k);
        }
        lists.push_back(std::move(cf));
        base_vertex** coarse_faces = lists.back().data();
        lists.push_back(std::move(ff));
        base_vertex** fine_faces = lists.back().data();
        (void)mesh->uns_mesh->add_unstruct_coupling(1, coarse_faces, count, fine_faces);
        continue;
      }
      int nij_coarse[2], nij_fine[2];
      auto* fp = reinterpret_cast<int(*)[3]>(fine.data());
      sort_coupling_nodes(coarse, 4, fp, 4 * count, nij_coarse, nij_fine, d);
      std::vector<base_vertex*> cv = grid_vertices(*mesh, coarse, 4, table);
      std::vector<base_vertex*> fv = grid_vertices(*mesh, fp, 4 * count, table);
      // Fine faces whose corners do not sort into one grid of nodes give no coupling; the caller
      // reports the cell and the run's check judges the mesh.
      if (static_cast<int>(cv.size()) != nij_coarse[0] * nij_coarse[1] ||
          static_cast<int>(fv.size()) != nij_fine[0] * nij_fine[1])
        return 1;
      auto& lists = coupling_lists();
      lists.push_back(std::move(cv));
      base_vertex** coarse_list = lists.back().data();
      lists.push_back(std::move(fv));
      base_vertex** fine_list = lists.back().data();
      mesh->uns_mesh->add_coupling(nij_coarse[0], nij_coarse[1], coarse_list, nij_fine[0], nij_fine[1], fine_list);
    }
  }
  return 0;
}

int coupling_fine_count(const coupling_info* c) { return c->n_fine_entries(); }

void coupling_mark_vertices(coupling_info* c, void* holder) {
  const int mark = holder ? *static_cast<const unsigned char*>(holder) : 1;
  for (int i = 0; i < c->n_coarse_entries(); ++i)
    if (c->coarse[i]) c->coarse[i]->set_mark(mark);
  for (int i = 0; i < c->n_fine_entries(); ++i)
    if (c->fine[i]) c->fine[i]->set_mark(mark);
}

namespace {

void print_coupling(coupling_info* c, void*) {
  printer_fn p = message_printer();
  p(c->kind == 1 ? "coupling faces" : "coupling nodes");
  for (int i = 0; i < c->n_coarse_entries(); ++i) p(" %d", c->coarse[i] ? c->coarse[i]->number() : -1);
  p(" <->");
  for (int i = 0; i < c->n_fine_entries(); ++i) p(" %d", c->fine[i] ? c->fine[i]->number() : -1);
  p("\n");
}

}  // namespace

void print_couplings(unstruct_mesh* mesh) {
  message_printer()("Num. of couplings = %d\n", mesh->n_couplings());
  mesh->enumerate_couplings(print_coupling, nullptr);
}

}  // namespace gridbrick
