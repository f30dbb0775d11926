// The cutter driver: state set-up, surface preparation, the batch sequence (fill, orphan search,
// spike repair, face pruning, output, node dimensions) and the console branch.
#include "cutter/cutter_run.h"

#include <algorithm>
#include <vector>

#include "cutter/auto_orphan.h"
#include "cutter/containment.h"
#include "cutter/cut_mesh_output.h"
#include "cutter/cutter_faces.h"
#include "cutter/drawing_table.h"
#include "cutter/edge_table.h"
#include "cutter/flood_fill.h"
#include "cutter/spike_repair.h"
#include "cutter/surface_preparation.h"
#include "cutter/tet_arrays.h"
#include "geometry/material_point.h"
#include "geometry/periodic.h"
#include "geometry/surface.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/command_interp.h"
#include "utils/family_table.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

// Deletes the surviving material points from index first upward. cutter_run passes the slot count
// it took before the fill or console, so points that were already there keep their place and only
// later ones go.
void delete_added_points(int first) {
  for (int i = pj_n_material_points() - 1; i >= first; --i)
    if (pj_material_point_exists(i)) pj_delete_material_point(i);
}

struct faces {
  std::vector<element*> v;
};
// Enumeration callback: u must point to a faces record, which gathers the elements so that
// prune_faces can destroy them after the enumeration has ended.
void collect(element* e, void* u) { static_cast<faces*>(u)->v.push_back(e); }

bool twins_at_all_nodes(const element* f) {
  return f->vert(0)->ptwin() && f->vert(1)->ptwin() && f->vert(2)->ptwin();
}

// Removes the faces that fail the keep test, with no family selection applied. It works in two
// passes, counting first and destroying second, so the decision to keep everything falls before
// any face is lost.
void prune_faces(smoother_mesh& mesh) {
  cutter_state& st = the_cutter_state();
  faces fs;
  (void)mesh.enumerate_elements(TRI_3, &collect, &fs, 1);
  // Faces whose three nodes all have periodic twins are left out of this count. A mesh whose only
  // kept faces are of that kind therefore counts 0 and is not pruned.
  int boundary = 0;
  for (element* f : fs.v)
    if (!twins_at_all_nodes(f) && face_on_material_boundary(f, nullptr, 0)) ++boundary;
  if (boundary == 0) {
    // Pruning would leave nothing: every face stays.
    st.keep_all_faces = 1;
    return;
  }
  for (element* f : fs.v) {
    if (face_on_material_boundary(f, nullptr, 0)) continue;
    base_vertex* n[3] = {f->vert(0), f->vert(1), f->vert(2)};
    (void)destroy_face(mesh, n, 1);
  }
}

}  // namespace

namespace {

// The face swaps whose points found no surface, in one line.
void report_projection_failures(cutter_state& st) {
  // A single failure gets no summary because it was already printed with its point. Resetting the
  // count keeps a later call from reporting the same failures again.
  if (st.projection_failures > 1)
    st.printer("error projecting: %d points found no surface in all\n", st.projection_failures);
  st.projection_failures = 0;
}

}  // namespace

// Resets the shared state from the options, prepares the surface, then runs either the batch
// sequence or the console. The state is filled before the mesh is used, because the operations
// called below read it.
int cutter_run(cutter_options& o, int* warning) {
  cutter_state& st = the_cutter_state();
  if (warning) *warning = 0;
  st.winding_resolved = 0;
  st.regions_discovered = 0;
  st.has_copy_surfaces = 0;
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (pj_surface_is_copy(i)) st.has_copy_surfaces = 1;
  // Only zero switches an option off: a field left at its default of -1 counts as on here and in
  // the tests below.
  st.keep_all_faces = st.keep_all_faces_default = o.keep_all_faces ? 1 : 0;
  st.max_bar_elements = o.max_bar_elements;
  st.printer = o.printer ? o.printer : &myprintf;
  st.threads = std::max(1, o.threads);
  st.output_path = o.output_path ? o.output_path : "";
  st.geodef_path = o.geodef_path ? o.geodef_path : "";
  st.auto_volume = o.auto_volume ? 1 : 0;
  st.mesh = o.mesh;
  st.edge_flag = o.edge_flag;
  st.periodic_count = 0;
  if (o.bbox)
    std::copy(o.bbox, o.bbox + 6, st.region_box);
  else if (o.mesh)
    region_box_of(*o.mesh, st.region_box);
  st.do_repair = o.do_repair ? 1 : 0;
  if (!st.do_repair && o.auto_orphan) {
    myprintf("auto orphan is on but do_repair is off.\n");
    myprintf("That's a bad choice, I'm turning do_repair on.\n");
    st.do_repair = 1;
  }
  st.model_modified = 0;
  st.projection_failures = 0;
  if (!o.mesh) {
    st.printer("mesh is null\n");
    return 1;
  }
  smoother_mesh& mesh = *o.mesh;
  // The edge table is built from faces already present; a mesh without any goes through
  // prepare_surface even when the option is off.
  if (mesh.n_elements(TRI_3) > 0) edge_table_build(mesh, 1);
  (void)pj_periodic_transform(st.periodic_rotation, st.periodic_translation, 0);
  if (o.prepare_surface || mesh.n_elements(TRI_3) == 0) prepare_surface(mesh, o.no_projection ? 1 : 0, o.edge_flag);
  // m counts slots, including empty ones, and later marks where added points begin; k counts the
  // points that exist.
  const int m = pj_n_material_points();
  int k = 0;
  for (int i = 0; i < m; ++i)
    if (pj_material_point_exists(i)) ++k;
  if (k == 1 && !st.auto_volume && pj_material_point_exists(0) && pj_material_point_family(0) == 0) {
    st.printer("Assuming the material point indicates an active region\n");
    pj_set_material_point_family(0, 1);
  }
  int result = 0;
  if (o.batch) {
    float R[9], t[3];
    // With no material point to start from, a nonzero answer from pj_periodic_transform turns
    // automatic volumes on. R and t are not used further.
    if (k == 0 && pj_periodic_transform(R, t, 0) != 0) st.auto_volume = 1;
    int fill_warning = 0;
    // A failed fill releases the same state as the normal end and returns before anything is
    // pruned or written.
    if (flood_fill_mesh(&mesh, nullptr, st.auto_volume, st.do_repair, 1, st.printer, &fill_warning, st.region_box,
                        o.inside_test, 0, o.edge_flag) != 0) {
      report_projection_failures(st);
      edge_table_delete();
      if (o.delete_added_points) delete_added_points(m);
      free_containment();
      tet_arrays_free();
      st.mesh = nullptr;
      return 1;
    }
    if (o.auto_orphan) {
      int orphan_warning = 0;
      auto_orphan_run(mesh, 100, 0.01f, st.printer, 0, &orphan_warning, 0);
      if (orphan_warning && warning) *warning = 1;
    }
    if (o.fix_spikes) (void)fix_spikes(mesh, 0);
    if (!st.keep_all_faces) prune_faces(mesh);
    if (!st.output_path.empty()) {
      // One byte per family number from 0 to highest, all selected except family 0. With highest 3
      // the bytes are 0 1 1 1; the lower limit of 0 keeps sel[0] valid when there are no families.
      const int highest = std::max(family_max_number(), 0);
      std::vector<unsigned char> sel(std::size_t(highest + 1), 1);
      sel[0] = 0;
      result = write_cut_mesh(mesh, st.output_path.c_str(), 0, highest, sel.data());
    }
    reclassify_node_dims(mesh);
    tet_arrays_free();
  } else {
    if (o.bbox) std::copy(o.bbox, o.bbox + 6, st.region_box);
    st.keep_all_faces = o.keep_all_faces ? 1 : 0;
    if (!o.interactive) {
      // The frame stays pushed so that the caller can run cutter commands itself.
      push_command_frame("cutter%% ");
      register_cutter_commands();
      // This early return leaves st.mesh set, since commands such as remove_degen_boundary take
      // their mesh from the state.
      edge_table_delete();
      return 0;
    }
    command_frame_guard frame("cutter%% ");
    register_cutter_commands();
    // A failing command is reported and the console goes on, from a script file as from a terminal;
    // a script with a failed line ends the run as a failure.
    int failed = 0;
    result = run_commands_counting(cutter_console_input() ? cutter_console_input() : stdin, nullptr, 1, &failed);
    if (failed) {
      st.printer("%d command%s of the script failed\n", failed, failed == 1 ? "" : "s");
      result = 1;
    }
    st.keep_forest = 0;
  }
  report_projection_failures(st);
  free_containment();
  edge_table_delete();
  tet_arrays_free();
  if (o.delete_added_points) delete_added_points(m);
  // The caller owns the mesh: once the run is over no cutter state points at it.
  st.mesh = nullptr;
  return result;
}

}  // namespace gridbrick
