// The outer box of a body-fitted dual mesh: its vertices on the box planes, its faces there of
// the box's family.
#include "cartesian/dual/dual_box_faces.h"

#include <algorithm>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/octree/hex.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Moves the dual vertices of uncut cells at the grid's limits onto the box planes, then gives the
// shells lying there their family. The vertex list with its side bits links the two steps:
// create_dual_mesh fills it before any element is made and hands it back once the open faces have
// shells. It holds plain pointers, so its vertices must outlive the steps between.
bool dual_mesh_meets_box(const CartMesh& mesh) {
  return mesh.options.dual.meets_box && mesh.resolved.csys_mode == 0 && !mesh.csys_name;
}

bool grid_node_on_box(const CartMesh& mesh, uint64_t key) {
  for (int a = 0; a < 3; ++a) {
    const int g = ijk_key_component(key, a);
    if (g <= 0 || g >= mesh.resolved.axis_extent[a]) return true;
  }
  return false;
}

box_vertex_sides place_box_dual_vertices(CartMesh& mesh) {
  box_vertex_sides sides;
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (!h || h->status() == INTERSECTED) continue;
    base_vertex* v = dual_vertex(h);
    if (!v) continue;
    uint8_t bits = 0;
    vec3 p = v->position();
    for (int a = 0; a < 3; ++a) {
      if (h->ijk[a] <= 0) {
        bits |= uint8_t(1u << (2 * a));
        p[a] = mesh.resolved.bbox[0][a];
      }
      // Not an else: a cell spanning the whole axis gets both bits, and its vertex ends on the
      // high plane.
      if (h->ijk[a] + h->size[a] >= mesh.resolved.axis_extent[a]) {
        bits |= uint8_t(1u << (2 * a + 1));
        p[a] = mesh.resolved.bbox[1][a];
      }
    }
    if (!bits) continue;
    v->set_position(p);
    sides.emplace_back(v, bits);
  }
  // sides_of searches this list by bisection, so it must be sorted.
  std::sort(sides.begin(), sides.end());
  return sides;
}

namespace {

struct box_shell_pass {
  const box_vertex_sides* sides;
  int family;
  int count;
};

// Stored bits are nonzero, so searching with 0 lands on the vertex's first entry; an unlisted
// vertex answers 0.
uint8_t sides_of(const box_vertex_sides& sides, const base_vertex* v) {
  const auto at = std::lower_bound(sides.begin(), sides.end(), std::make_pair(v, uint8_t(0)));
  return at != sides.end() && at->first == v ? at->second : uint8_t(0);
}

void set_box_shell_family(element* shell, void* user) {
  auto* p = static_cast<box_shell_pass*>(user);
  // Starts with all six sides and keeps those shared by every vertex: 5, 1 and 17 leave 1, the low
  // side of axis 0, while 1 and 4 leave 0 and the shell keeps its family.
  uint8_t common = 0x3f;
  for (int i = 0; i < shell->n_verts() && common; ++i) common &= sides_of(*p->sides, shell->vert(i));
  if (!common) return;
  shell->set_id(p->family);
  ++p->count;
}

}  // namespace

int set_box_shell_families(unstruct_mesh& uns, const box_vertex_sides& sides) {
  if (sides.empty()) return 0;
  int family = uns.family_id("BOUNDARY");
  if (family < 0) {
    family = uns.n_families() + 1;
    uns.set_family_name(family, "BOUNDARY");
  }
  box_shell_pass pass{&sides, family, 0};
  for (int type : {TRI_3, QUAD_4}) (void)uns.enumerate_elements(type, set_box_shell_family, &pass);
  return pass.count;
}

}  // namespace gridbrick
