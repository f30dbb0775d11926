// The body-fitted mode: the refined octree becomes a hexahedral mesh whose boundary follows the
// geometry. Grids without hanging nodes take the dual mesh with its vertices on the geometry;
// grids with hanging nodes would morph the converted staircase onto it.
#include "cartesian/modes/bodyfit/bodyfit.h"

#include <algorithm>

#include "cartesian/classify/part_families.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "cartesian/convert/dual_mesh.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "utils/current_mesh.h"
#include "utils/params.h"

namespace gridbrick {

namespace {

void progress(int step, const char* text, int cap) {
  if (params) params->report_progress(step, text, cap);
}

// The dual mesh needs every cell node to have its eight cells at one level.
bool takes_dual_road(const mesher_settings& s) { return s.uniform || (s.transition_ratio == 2 && s.conformal); }

// A shell the repair passes add takes the family of the nearest model surface.
int closest_surface_family(element* shell) {
  family_reset_counter counter;
  element_reset_to_closest_family(shell, &counter);
  return shell->id() == 0 ? 1 : 0;
}

int dual_road(CartMesh& mesh) {
  hexa_repair_hooks hooks = repair_hooks();
  hooks.closest_surface_family = closest_surface_family;
  set_hexa_repair_hooks(hooks);
  mesh.build_node_table();
  if (const int rc = create_dual_mesh(mesh, dual_bodyfit)) return rc;
  repair_settings repair;
  repair.bodyfit = 1;
  repair.fix_multiple = mesh.settings.fix_multiple;
  repair.split_degen = mesh.split_degen;
  repair.surface_mesh_type = mesh.surface_mesh_type;
  fix_multiple_edges(*current_uns_mesh, repair);
  set_closest_family(1);
  progress(20, "cart->uns dual done", 80);
  return 0;
}

// stand-in: the morphing road needs the Cartesian smoothing driver, which is not available yet
int morphing_road(CartMesh&) { return report_not_available("Body-fitted meshing of grids with hanging nodes"); }

}  // namespace

void reset_shell_family_by_neighbours(element* quad, int& counter) {
  // The sides in the bit-coded corner order of the quadrilateral.
  static constexpr int k_sides[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
  constexpr int k_max = 50;
  int unique[4];
  for (int s = 0; s < 4; ++s) {
    element* around[k_max];
    const int n = std::min(find_edge_elements(quad->vert(k_sides[s][0]), quad->vert(k_sides[s][1]), around, k_max), k_max);
    int family = -1;
    bool mixed = false;
    for (int i = 0; i < n; ++i) {
      if (around[i] == quad || around[i]->topo_dim() != 2) continue;
      if (family < 0) family = around[i]->id();
      else if (around[i]->id() != family) mixed = true;
    }
    unique[s] = mixed ? -1 : family;
  }
  int f = -1;
  if (unique[0] >= 0 && unique[0] == unique[1]) f = unique[0];
  else if (unique[1] >= 0 && unique[1] == unique[3]) f = unique[1];
  if (f < 0 || f == quad->id()) return;
  quad->set_id(f);
  ++counter;
}

int run_bodyfit(CartMesh& mesh) {
  const float saved_proj = mesh.settings.proj_factor;
  // A failed refinement (a leak between materials) leaves no mesh worth writing.
  if (const int rc = mesh.refine()) return rc;
  mesh.free_edges();
  if (!current_uns_mesh) current_uns_mesh = std_mesh_create();
  const int rc = takes_dual_road(mesh.settings) ? dual_road(mesh) : morphing_road(mesh);
  mesh.settings.proj_factor = saved_proj;
  return rc;
}

}  // namespace gridbrick
