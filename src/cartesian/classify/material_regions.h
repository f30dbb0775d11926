// Material regions of the hexahedral mesh the body-fitted mode has built: every hexahedron ends
// in exactly one material family or is removed. Regions are flooded face by face from the seeds
// at the model's material points; floods stop at boundary faces, the model geometry and orphan
// hexahedra (family 0); regions no material point reaches are first given a created family and
// then merged into a neighbouring real material, or removed.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// What the pass reads of the run; the mesher fills it from its own state.
struct material_region_settings {
  // The run has a background mesh (-bg_mesh): live marks come from the families alone.
  int background_mesh = 0;
  // Share of the way a volume vertex of a single hexahedron moves to the surface (capped at 0.5);
  // 0 or less: the hanging nodes stay.
  float surface_projection_factor = 0.75f;
  // The single live material of the material set-up (null or empty: none) and its family.
  const char* live_material_name = nullptr;
  int live_material_family = -1;
  // Smooths the region left after hexahedra in thin cuts are removed (the envelope stage, then
  // the volume stage, with the boundary-vertex check on); 0 when done. It is called with the
  // context given here (the run that owns the mesh).
  int (*smooth_thin_cut_region)(void* context, unstruct_mesh& mesh) = nullptr;
  void* smooth_thin_cut_context = nullptr;
};

// The working record of resolving one created material by its neighbours.
struct material_probe {
  int found_conflict = 0;
  int family = -1;
  int slots[6] = {-1, -1, -1, -1, -1, -1};
  element* probed = nullptr;
};

// Splits the volume of mesh into material regions and finishes it (faces, thin cuts, interface
// families); answers 0.
int cut_material_regions(unstruct_mesh& mesh, const material_region_settings& settings);
// The closing face repair, thin-cut treatment and interface family reset.
void finish_material_regions(unstruct_mesh& mesh, const material_region_settings& settings);

// The steps of the pass, open to the tests.
void seed_material_points(unstruct_mesh& mesh);
void flood_mark_materials(unstruct_mesh& mesh);
void resolve_created_materials(unstruct_mesh& mesh);

// 1 when no model triangle lies between the two elements: the segment between their centres
// crosses none; thorough adds the segments towards b's corners and from a's diagonal midpoints.
int element_pair_unblocked(const element* a, const element* b, int thorough);
// The family of the first material point inside the hexahedron's box, -1 when none.
int material_point_in_hexa(const element* hexa);
// The family most neighbours of the hexahedron carry across its faces when at least five faces
// see a material and one family holds more than two of them; else -1.
int majority_neighbor_material(const element* hexa, material_probe& probe);
// Families named as created materials that at least one HEXA_8 carries.
int count_created_materials_in_use(unstruct_mesh& mesh);
// 1 when the family's name marks it as created by the pass.
int is_created_material(int family);
// Element callback of the background-mesh path: an element of family 0 gets mark 1.
void mark_family0_live(element* e, void* unused);

}  // namespace gridbrick
