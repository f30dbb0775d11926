// Connectivity improvement at the boundary and the relaxation of the nodes of inverted hexahedra.
#include "cartesian/fitting/hexa_improvement.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cartesian/fitting/offset_layer.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/optimiser/untangle_vertex.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The list is a snapshot: vertices added to the mesh afterwards are not in it, so a loop over it
// may add to the mesh without walking what it adds.
std::vector<base_vertex*> vertices_of(unstruct_mesh& uns) {
  std::vector<base_vertex*> out;
  out.reserve(static_cast<std::size_t>(uns.n_vertices()));
  (void)uns.enumerate_vertices([](base_vertex* v, void* u) { static_cast<std::vector<base_vertex*>*>(u)->push_back(v); },
                               &out);
  return out;
}

// neighbor_vertices hands over a malloc'ed list that the caller owns, hence the free on the single
// way out; the search itself stops at the first vertex of dimension 3.
bool has_volume_neighbour(base_vertex* v) {
  base_vertex** list = nullptr;
  const int n = v->neighbor_vertices(&list);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) found = list[i]->dim() == 3;
  std::free(list);
  return found;
}

// Vertices are compared by address, so a different vertex at the same place does not count as
// held.
bool holds_all(const element* e, const element* s) {
  for (int i = 0; i < s->n_verts(); ++i) {
    bool in = false;
    for (int k = 0; k < e->n_verts() && !in; ++k) in = e->vert(k) == s->vert(i);
    if (!in) return false;
  }
  return true;
}

}  // namespace

int improve_connectivity(unstruct_mesh& uns) {
  const std::vector<base_vertex*> vs = vertices_of(uns);
  for (base_vertex* v : vs)
    if (v->dim() != 3) v->set_mark(has_volume_neighbour(v) ? 1 : 0);
  std::vector<element*> quads;
  (void)uns.enumerate_elements(QUAD_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &quads);
  int tagged = 0;
  for (element* q : quads) {
    bool bare = false;
    // Only vertices off the volume were given a fresh mark above; the marks of volume vertices may
    // be stale, so the dimension is tested first.
    for (int i = 0; i < 4 && !bare; ++i) bare = q->vert(i)->dim() != 3 && q->vert(i)->mark() == 0;
    if (!bare) continue;
    element* e = nullptr;
    // An element holding the whole quad must hold its corner 0, so that corner's incidences are
    // enough. The mark test keeps a hexahedron behind two such quads from being counted twice.
    for (int i = vertex_incidence_first(q->vert(0), e); e; i = vertex_incidence_next(e, i))
      if (e->type() == HEXA_8 && e->mark() == 0 && holds_all(e, q)) {
        e->set_mark(1);
        ++tagged;
      }
  }
  if (tagged > 0) message_printer()("Num. of hexas marked for improving connectivity = %d\n", tagged);
  repair_pass del{&uns, 0, nullptr};
  (void)uns.enumerate_elements(HEXA_8, delete_marked_element, &del);
  // Gathered anew, because vs dates from before the deletion pass.
  const std::vector<base_vertex*> left = vertices_of(uns);
  for (base_vertex* v : left) {
    // The marks still carry the neighbour test. They must be cleared, since a nonzero mark on a
    // boundary vertex turns it into a volume vertex below.
    v->set_mark(0);
    v->set_extnum(-1);
  }
  std::vector<base_vertex*> partners;
  int total = 0;
  // Dimensions change only after a whole sweep, so every vertex of a sweep sees the same boundary.
  // Sweeps repeat until one appends nothing to partners.
  for (;;) {
    const std::size_t before = partners.size();
    for (base_vertex* v : left) create_offset_vertex_by_normals(uns, v, partners);
    for (base_vertex* v : left)
      if (v->dim() != 3 && v->mark() != 0) v->set_dim(3);
    // The list grows across sweeps: 40 entries before and 52 after mean 12 made in this one.
    const int made = static_cast<int>(partners.size() - before);
    total += made;
    if (made == 0) break;
  }
  message_printer()("Num. of boundary nodes moved internal = %d\n", total);
  return 0;
}

void relax_to_cell_node(base_vertex* v, double relax, const cell_grid_points* grid) {
  bool tagged = false;
  element* e = nullptr;
  // One marked element at the vertex is enough to move it.
  for (int i = vertex_incidence_first(v, e); e && !tagged; i = vertex_incidence_next(e, i)) tagged = e->mark() != 0;
  if (!tagged) return;
  const int cell = v->number();
  if (!grid || !grid->point_of || cell < 0 || cell >= grid->n_cells) return;
  const vec3 g = grid->point_of(grid->grid, cell);
  // A relax of 0.003 covers 0.3 percent of the way to the grid point; 1 would land on it.
  v->set_position(g * relax + v->position() * (1.0 - relax));
}

int relax_inverted_hexa_nodes(unstruct_mesh& uns, int sweeps, const cell_grid_points* grid) {
  message_printer()("relaxing invreted hexa nodes...\n");
  untangle_relaxation = 0.002f;
  // Without a grid the sweeps move no vertex, so the count after them finds the hexahedra the
  // first one found: it is not made again (the run on a whole mesh costs a pass over every
  // hexahedron), only its line printed.
  const bool moves = sweeps > 0 && grid && grid->point_of;
  // No count can equal -1, so the first round never stops as unchanged.
  int previous = -1;
  for (int round = 0; round < 5; ++round) {
    // The factor grows before use: the five rounds blend with 0.003, 0.0045, 0.00675, about 0.0101
    // and about 0.0152. The variable is shared and keeps its last value after the return.
    untangle_relaxation = std::min(1.0f, 1.5f * untangle_relaxation);
    int n = previous;
    if (moves || previous < 0) {
      n = count_inverted_hexas(uns);
    } else if (n > 0) {
      message_printer()("Num. of inverted Hexa elements = %d\n", n);
    }
    if (n == 0 || n == previous) break;
    previous = n;
    struct relax_pass {
      double relax;
      const cell_grid_points* grid;
    } rp{double(untangle_relaxation), grid};
    // Marks stay as counted during the sweeps. Each sweep leaves 1 - relax of the distance, so ten
    // sweeps at 0.003 leave about 97 percent.
    for (int s = 0; moves && s < sweeps; ++s)
      (void)uns.enumerate_vertices(
          [](base_vertex* v, void* u) {
            const relax_pass* p = static_cast<const relax_pass*>(u);
            relax_to_cell_node(v, p->relax, p->grid);
          },
          &rp);
  }
  return 0;
}

}  // namespace gridbrick
