// The rules by which the meshing modes set what the shared passes do: the one place that reads
// the mode words for the core.
#include "cartesian/modes/core_options_of_mode.h"

namespace gridbrick {

core_options core_options_of_mode(const mesher_settings& s) {
  const bool hexcore = s.hexcore != 0, bodyfit = s.bodyfit != 0, mc = s.marching_cubes != 0;
  const bool pure_cart = s.pure_cart != 0, wrap = s.wrap_mode != 0, shrinkwrap = s.wrap_mode == 2;
  core_options o;
  o.cut_cell_elements = !hexcore && !bodyfit && !mc && !wrap;
  o.one_sided_volume = mc || bodyfit;

  grid_options& g = o.grid;
  g.resolve_mesh_type = !wrap;
  g.forced_mesh_type = pure_cart ? 2 : mc ? 0 : -1;
  g.make_start_cells = !pure_cart;
  g.min_size_from_natural_size = hexcore;
  g.stations_are_finest = bodyfit;
  g.uniform_box_margin = bodyfit;
  g.tight_level_tolerance = hexcore || bodyfit;
  g.fit_axes_without_projection = bodyfit;
  g.grow_box_per_axis = bodyfit;
  g.wedges_on_axis = !shrinkwrap;

  refine_options& r = o.refine;
  r.natural_size_levels = !hexcore;
  r.split_uncut_cells_by_size = !wrap;
  r.unmark_unreached_cells = bodyfit;
  r.split_at_open_hanging_faces = !wrap;
  r.balance_node_sizes = mc;
  r.families_by_majority = wrap || mc || bodyfit;

  conversion_options& c = o.conversion;
  c.make_elements = !shrinkwrap;
  c.uncut_core = hexcore;
  c.marked_cells = bodyfit;
  c.material_walls = !wrap && !mc;
  c.hexas_take_cell_family = wrap;
  c.couple_unless_conformal = hexcore || bodyfit;
  c.walls_outward = !hexcore && !bodyfit && !wrap;
  c.keep_node_table = wrap || hexcore;
  c.filler_fills_holes = !bodyfit;

  dual_options& d = o.dual;
  d.edge_crossings = !hexcore;
  d.meets_box = bodyfit && !hexcore && !mc && !pure_cart;
  d.graded_node_duals = mc;
  d.five_cell_pyramids_by_place = mc || bodyfit;
  // A body-fitted grid coarse beside the box and fine at a body leaves the nodes in a narrow gap
  // between them with cut cells alone: without elements there the gap is a hole in the volume.
  d.duals_of_cut_nodes = mc || bodyfit;
  d.share_coincident_vertices = mc;
  d.untangle_after_splits = mc;
  d.cell_order_hexas = bodyfit;
  d.mark_wall_duals = hexcore;

  fitting_options& f = o.fitting;
  f.project_to_whole_model = pure_cart;
  f.fit_to_face_families = bodyfit;
  f.envelope_ends_by_face_mean = !bodyfit;
  f.relax_marked_vertices = bodyfit;
  return o;
}

}  // namespace gridbrick
