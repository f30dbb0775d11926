// Crossing lists and patches of the cut cells.
#include "cartesian/dual/crossing_patches.h"

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

void build_xpts_list(const CartMesh& mesh, const Hex* hex, const dual_edge_table& table, cell_xpts_lists& lists) {
  if (hex->status() != INTERSECTED) return;
  bool inserted = false;
  uint64_t& slot = lists.by_cell.find_or_insert(cell_key(hex), &inserted);
  if (!inserted) return;
  const edge_crossing* found[12];
  const int n = hex_edge_xpts(mesh, hex, table, found);
  GB_ASSERT(n <= MAX_NXPTS && "nixpts <= MAX_NXPTS");
  // The list holds pointers to the crossing records, not copies, so the records must stay in place
  // until the patch is made. A cut cell with no crossings still gets an empty list.
  lists.lists.emplace_back(found, found + n);
  slot = lists.lists.size();
}

// Needs build_xpts_list to have run for the cell; a cell that was not INTERSECTED then has no list
// and gives 1.
int create_patch_from_xpts(CartMesh& mesh, const Hex* hex, const cell_xpts_lists& lists) {
  const uint64_t* slot = lists.by_cell.find(cell_key(hex));
  if (!slot) {
    message_printer()("could not find xcomp for surface element creation\n");
    return 1;
  }
  const std::vector<const edge_crossing*>& list = lists.lists[static_cast<std::size_t>(*slot - 1)];
  const int n = static_cast<int>(list.size());
  // Checked before any vertex is created, so an unusable count adds nothing to the mesh.
  if (n != 3 && n != 4) {
    message_printer()("could not create element because nxpts = %d\n", n);
    return 0;
  }
  base_vertex* v[4];
  for (int i = 0; i < n; ++i) {
    // Vertices are new for each call, so patches of neighbouring cells share none, even at a
    // common crossing.
    v[i] = mesh.uns_mesh->new_vertex();
    v[i]->set_position_single(list[static_cast<std::size_t>(i)]->point);
    v[i]->set_dim(2);
  }
  // Four points in list order may cross over; three form a triangle in any order.
  if (n == 4) order_quad_corners(v);
  (void)create_mesh_element(*mesh.uns_mesh, n == 3 ? TRI_3 : QUAD_4, v, mesh.resolved.volume_family_number);
  return 0;
}

}  // namespace gridbrick
