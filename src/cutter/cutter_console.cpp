// The cutter console: its 44 commands in their fixed order, the small commands of the console
// (model flag, geodef writing, ignored window commands, diagnostics, face display and picks); the
// model's viewer commands come from the geometry model.
// The face commands are in face_commands.cpp.
#include <cstring>
#include <string>
#include <vector>

#include "cutter/cut_mesh_output.h"
#include "cutter/cutter_faces.h"
#include "cutter/cutter_run.h"
#include "cutter/auto_orphan.h"
#include "cutter/cutter_state.h"
#include "cutter/degen_boundary.h"
#include "cutter/hole_closing.h"
#include "cutter/spike_repair.h"
#include "cutter/edge_table.h"
#include "cutter/face_commands.h"
#include "cutter/face_lookup.h"
#include "cutter/flood_fill.h"
#include "cutter/missing_faces.h"
#include "cutter/opaque_faces.h"
#include "cutter/tet_arrays.h"
#include "geometry/csystem.h"
#include "geometry/display_commands.h"
#include "geometry/display_curves.h"
#include "geometry/read_model.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/command_interp.h"
#include "utils/family_commands.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Holds the small console commands that need little beyond the cutter state, and registers them in
// one table together with the commands of other modules. Apart from the two placeholders, the
// handlers here share a convention: argc 0 asks for a one-line description, and 1 is returned for
// that as well as for a usage error. Those that walk the mesh return 0 quietly when there is none.
// The input stream is only stored here and handed back.
FILE* g_console_input = nullptr;

int graphics_loc_cmd(int, char**, FILE*, printer_fn) { return 0; }
// Returns 1 whatever the arguments are and prints nothing, so the window commands bound to it have
// no description for argc 0.
int ignored_cmd(int, char**, FILE*, printer_fn) { return 1; }

int model_modified_cmd(int argc, char**, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("print 1 if the CAD model has been modified");
    return 1;
  }
  printer("%d\n", the_cutter_state().model_modified);
  return 0;
}

int write_geodef_cmd(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("write the geodef file");
    return 1;
  }
  const cutter_state& st = the_cutter_state();
  // The path comes from the state and not from the arguments; without one nothing is written.
  if (st.geodef_path.empty()) {
    printer("Usage: %s (no geodef output path is set)\n", argv[0]);
    return 1;
  }
  // A nonzero result of any value is folded to 1, the failure code of the other commands.
  return pj_write_geodef(st.geodef_path.c_str(), "Morvik CUTTER", 182) == 0 ? 0 : 1;
}

int depthcue_cmd(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("turn depthcueing on or off");
    return 1;
  }
  // The words on and off are checked and accepted, but no state changes.
  if (argc == 2 && (!std::strcmp(argv[1], "on") || !std::strcmp(argv[1], "off"))) return 0;
  printer("Usage: %s on|off", argv[0]);
  return 1;
}

int erase_diagnostics_cmd(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("erase diagnostics");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  the_cutter_state().diagnostic_handle = 0;
  return 0;
}

int conformality_handle = 0;
int nodes_handle = 0;

struct single_faces {
  int count = 0;
};
// The second tetrahedron is null when a face has a tetrahedron on one side only, and those are the
// faces counted.
void count_single(base_vertex* const[3], element* const tets[2], base_vertex* const[2], int, void* value) {
  if (!tets[1]) ++static_cast<single_faces*>(value)->count;
}

int check_conformality_cmd(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("check the conformality of the grid");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  conformality_handle = 0;
  if (argc == 2 && !std::strcmp(argv[1], "erase")) return 0;
  cutter_state& st = the_cutter_state();
  if (!st.mesh) return 0;
  // enumerate_vertex_faces reports a face only from its lowest-numbered node, so walking every
  // vertex does not count a face three times. The 1 passed to it asks for faces with a single
  // tetrahedron too, which count_single needs.
  single_faces sf;
  (void)st.mesh->enumerate_vertices(
      [](base_vertex* v, void* u) { enumerate_vertex_faces(v, &count_single, 1, u); }, &sf, 1);
  return 0;
}

int display_nodes_cmd(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("display the nodes");
    return 1;
  }
  bool erase = false;
  // The limit is the highest node dimension that counts: the default 3 takes in volume nodes,
  // curve_nodes lowers it to 1 and surface_nodes to 2. When both words are given, the later one
  // holds.
  int limit = 3;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "curve_nodes"))
      limit = 1;
    else if (!std::strcmp(argv[i], "surface_nodes"))
      limit = 2;
    else if (!std::strcmp(argv[i], "erase"))
      erase = true;
    else {
      printer("Usage: %s [erase] [surface_nodes]", argv[0]);
      return 1;
    }
  }
  // Reset even when there is no mesh or when erase was given, but not after a usage error, which
  // returns from the loop above.
  nodes_handle = 0;
  cutter_state& st = the_cutter_state();
  if (erase || !st.mesh) return 0;
  // The nodes of the displayed faces up to the dimension limit are labelled (nothing is drawn).
  struct ctx {
    // Travels through the void pointer, because the lambda becomes a plain function pointer and
    // cannot capture limit.
    int limit;
    int labelled;
  } c{limit, 0};
  (void)st.mesh->enumerate_elements(
      TRI_3,
      [](element* f, void* u) {
        auto* c = static_cast<ctx*>(u);
        // Hidden faces contribute nothing. A node shared by several displayed faces is counted
        // once for each of them.
        if (!face_displayed(f)) return;
        for (int k = 0; k < 3; ++k)
          if (f->vert(k)->dim() <= c->limit) ++c->labelled;
      },
      &c, 1);
  return 0;
}

}  // namespace

void set_cutter_console_input(FILE* input) { g_console_input = input; }
FILE* cutter_console_input() { return g_console_input; }

void register_cutter_commands() {
  struct entry {
    const char* pattern;
    command_proc proc;
  };
  // The array length is fixed by cutter_command_count: an entry too many does not compile, and one
  // too few leaves a null pattern and procedure that would still be registered, so change the
  // count with the table. A bar in a pattern separates the names of one command. display_surfaces
  // and erase_surfaces share one procedure.
  static const entry table[cutter_command_count] = {
      {"check_periodic_faces", &check_periodic_faces_command},
      {"write_geodef_file", &write_geodef_cmd},
      {"model_modified", &model_modified_cmd},
      {"remove_triangle_boxes", &remove_triangle_boxes_command},
      {"auto_orphan", &auto_orphan_command},
      {"print_coordinate_system", &print_coordinate_system_command},
      {"list_coordinate_systems", &list_coordinate_systems_command},
      {"define_coordinate_system", &define_coordinate_system_command},
      {"delete_coordinate_system", &delete_coordinate_system_command},
      {"display_materials", &display_materials_command},
      {"fix_spikes", &fix_spikes_command},
      {"display_spikes", &display_spikes_command},
      {"dp|display_points", &display_points_command},
      {"sc|select_curve", &select_curve_command},
      {"select_surface", &select_surface_command},
      {"check_conformality", &check_conformality_cmd},
      {"display_nodes", &display_nodes_cmd},
      {"delete_face", &delete_face_command},
      {"close_hole", &close_hole_command},
      {"display_axes", &display_axes_command},
      {"erase_axes", &erase_axes_command},
      {"graphics_loc", &graphics_loc_cmd},
      {"set_background", &ignored_cmd},
      {"orient", &orient_command},
      {"region_zoom", &ignored_cmd},
      {"create_window", &ignored_cmd},
      {"dq|depthcue", &depthcue_cmd},
      {"cp|change_pid", &change_pid_command},
      {"st|swap_tetra", &swap_tetra_command},
      {"ci|check_intersection", &check_intersection_command},
      {"dd|display_density_poly", &display_density_poly_command},
      {"display_surfaces", &display_surfaces_command},
      {"erase_surfaces", &display_surfaces_command},
      {"de|display_edges", &display_edges_command},
      {"ee|erase_edges", &erase_edges_command},
      {"ff|flood_fill", &flood_fill_command},
      {"df|display_faces", &display_faces_command},
      {"ef|erase_faces", &erase_faces_command},
      {"wf|write_file|save", &write_file_command},
      {"list", &list_families_command},
      {"ed|erase_diagnostics", &erase_diagnostics_cmd},
      {"rdb|remove_degen_boundary", &remove_degen_boundary_command},
      {"ddb|display_degen_boundary", &display_degen_boundary_command},
      {"dc|display_curves", &display_curves},
  };
  for (const entry& e : table) register_command(e.pattern, e.proc, 1);
}

}  // namespace gridbrick
