// The run driver: reads the input by kind, builds the search structures and the initial grid,
// hands the grid to one meshing mode (or refines, couples, converts and writes it in the default
// mode), prints the optional histogram and restores a pushed model.
#include "app/run_mesher.h"

#include <vector>

#include "app/ratio_histogram.h"
#include "cartesian/cart_mesh.h"
#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/convert/interface_elements.h"
#include "cartesian/fitting/output_check.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/modes/blocking/blocking.h"
#include "cartesian/modes/bodyfit/bodyfit.h"
#include "cartesian/modes/core_options_of_mode.h"
#include "cartesian/modes/hexcore/hexcore.h"
#include "cartesian/modes/marching_cubes/marching_cubes.h"
#include "cartesian/modes/pure_cart/pure_cart.h"
#include "cartesian/modes/shrinkwrap/shrinkwrap.h"
#include "cartesian/modes/wrapfit/wrapfit.h"
#include "geometry/geometry_hooks.h"
#include "geometry/model.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "utils/current_mesh.h"
#include "utils/interrupt.h"
#include "utils/messages.h"
#include "utils/params.h"

namespace gridbrick {

namespace {

bool has_text(const char* s) { return s && *s; }

// The elements a mesh holds, of every type.
std::vector<element*> elements_of(unstruct_mesh* m) {
  std::vector<element*> out;
  if (!m) return out;
  m->enumerate_elements_mask(~1u, [](element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); },
                             &out, 0, 0);
  return out;
}

// The surface a -uns input left in the mesh the conversion fills in memory is no part of the
// volume mesh written: its elements go, and with them every node no element holds any more.
void drop_input_elements(unstruct_mesh* m, const std::vector<element*>& input) {
  if (!m || input.empty()) return;
  for (element* e : input) {
    e->disconnect(0);
    m->free_element(e);
  }
  std::vector<base_vertex*> all;
  (void)m->enumerate_vertices(append_vertex, &all);
  for (base_vertex* v : all)
    if (!v->first()) m->free_vertex(v);
}

// The default mode: refine, couple, convert, write.
int default_mode(CartMesh& mesh, const char* out_file) {
  const int conformal = mesh.settings.conformal;
  // The ratio histogram reads the unstructured mesh, so with -rhisto the mesh is built in memory
  // and written afterwards instead of being streamed straight to the file. So is a mesh in a
  // cylindrical system: its cells on the axis and at the grid's ends are checked before it is
  // written.
  const bool cylindrical = mesh.resolved.csys_mode == 1 || mesh.resolved.csys_mode == 3;
  const int in_memory = conformal || mesh.histogram_ranges != 0 || cylindrical;
  int rc = mesh.refine();
  if (rc) return rc;
  // An empty grid would be written as a file without nodes or elements that no solver can use.
  if (mesh.n_cells == 0) {
    message_printer()("Error: no cell is left to mesh (nothing of the model lies in the mesh region, or every cell "
                      "was discarded); no file is written\n");
    return 1;
  }
  if (conformal) mesh.create_couplings();
  if (!in_memory) mesh.release_refinement_tables();
  const std::vector<element*> input = in_memory ? elements_of(mesh.uns_mesh) : std::vector<element*>();
  rc = mesh.convert_to_uns(out_file, in_memory ? 0 : 1);
  if (rc) return rc;
  mesh.free_cells();
  if (conformal) {
    rc = resolve_couplings_outside(&mesh);
    if (rc) return rc;
  }
  drop_input_elements(mesh.uns_mesh, input);
  if (cylindrical && mesh.uns_mesh) {
    rc = check_mesh_before_writing(*mesh.uns_mesh, "the cylindrical system", mesh.n_threads);
    if (rc) return rc;
  }
  if (in_memory && has_text(out_file)) rc = write_uns_domain_file(mesh.uns_mesh, out_file);
  return rc;
}

// The files a run names, as the modes see them.
struct run_files {
  const char* uns_file;
  const char* out_file;
  const char* geometry_file;
};

// When in the run a mode takes over: in place of the search structures (it works on the mesh the
// host holds), before the start grid (it reads its own input) or after it.
enum class mode_stage { host_mesh, before_grid, after_grid };

// One meshing mode of the run: the first entry of its stage whose test holds runs. A mode that
// leaves its mesh in memory has it written to the output file by the driver on success.
struct mode_entry {
  const char* name;
  mode_stage stage;
  bool (*selected)(const CartMesh& mesh, const mesher_settings& s, const run_files& f);
  int (*run)(CartMesh& mesh, const run_files& f);
  bool write_after;
  // The mode reads only the faceted surface of a -uns input (and the family names, which the
  // family table keeps), never the mesh it would be read into.
  bool surface_only = false;
};

constexpr mode_entry k_modes[] = {
    {"wrapfit", mode_stage::host_mesh,
     [](const CartMesh& m, const mesher_settings&, const run_files&) { return m.uns_mesh && m.inflate_type != 0; },
     [](CartMesh& m, const run_files&) { return run_wrapfit(m); }, true},
    {"blocking", mode_stage::before_grid,
     [](const CartMesh&, const mesher_settings& s, const run_files& f) { return s.bodyfit && has_text(f.uns_file); },
     [](CartMesh& m, const run_files& f) { return run_blocking(m, f.uns_file); }, true},
    {"pure_cart", mode_stage::after_grid,
     [](const CartMesh&, const mesher_settings& s, const run_files&) { return s.pure_cart != 0; },
     [](CartMesh& m, const run_files&) { return run_pure_cart(m); }, false},
    {"marching_cubes", mode_stage::after_grid,
     [](const CartMesh&, const mesher_settings& s, const run_files&) { return s.marching_cubes != 0; },
     [](CartMesh& m, const run_files&) { return run_marching_cubes(m); }, true, true},
    {"bodyfit", mode_stage::after_grid,
     [](const CartMesh&, const mesher_settings& s, const run_files&) { return s.bodyfit != 0; },
     [](CartMesh& m, const run_files&) { return run_bodyfit(m); }, true},
    {"shrinkwrap", mode_stage::after_grid,
     [](const CartMesh&, const mesher_settings& s, const run_files&) { return s.wrap_mode == 2; },
     [](CartMesh& m, const run_files&) { return run_shrinkwrap(m); }, true, true},
    {"hexcore", mode_stage::after_grid,
     [](const CartMesh&, const mesher_settings& s, const run_files&) { return s.hexcore != 0; },
     [](CartMesh& m, const run_files& f) { return run_hexcore(m, hexcore_files{f.out_file, f.geometry_file}); }, false},
    {"default", mode_stage::after_grid, [](const CartMesh&, const mesher_settings&, const run_files&) { return true; },
     [](CartMesh& m, const run_files& f) { return default_mode(m, f.out_file); }, false, true},
};

// The selected mode of a stage, or null.
const mode_entry* find_mode(mode_stage stage, const CartMesh& mesh, const run_files& files) {
  for (const mode_entry& e : k_modes)
    if (e.stage == stage && e.selected(mesh, mesh.settings, files)) return &e;
  return nullptr;
}

int run_mode(const mode_entry& e, CartMesh& mesh, const run_files& files) {
  int rc = e.run(mesh, files);
  if (rc == 0 && e.write_after && has_text(files.out_file)) rc = write_uns_domain_file(mesh.uns_mesh, files.out_file);
  return rc;
}

int meshing(CartMesh& mesh, const run_files& files) {
  if (const mode_entry* e = find_mode(mode_stage::before_grid, mesh, files)) return run_mode(*e, mesh, files);
  const int rc = mesh.initial_grid(1);
  if (rc) return rc;
  mesh.progress.report(1, "Initial grid done");
  return run_mode(*find_mode(mode_stage::after_grid, mesh, files), mesh, files);
}

// A -uns input read into a mesh of its own feeds only the faceted geometry when the default mode
// streams the grid straight to the file, and in the marching-cubes and shrink-wrap modes, which
// build their meshes anew; such a run reads the file's surface straight into the faceted geometry
// (a file with volume elements is still read into a mesh, freed before the tree is built), so the
// surface is held once and no mesh is built only to be freed. Every other mode, the in-memory
// default run and the -tet2hex, hexa-core and material runs still read the mesh.
bool input_mesh_unused(const CartMesh& mesh, const run_files& files) {
  const mesher_settings& s = mesh.settings;
  if (s.tet2hex || s.hexcore || mesh.resolved.volume_family_mode || s.conformal || mesh.histogram_ranges != 0) return false;
  // The -inflate run works on the mesh it reads; its mode is chosen once that mesh exists, so it
  // is ruled out here, before the read.
  if (mesh.inflate_type != 0) return false;
  if (find_mode(mode_stage::host_mesh, mesh, files) || find_mode(mode_stage::before_grid, mesh, files)) return false;
  const mode_entry* after = find_mode(mode_stage::after_grid, mesh, files);
  return after && after->surface_only;
}

// Options that only some modes read are said once to have no effect when the run's mode does not
// read them, so a run that writes the very file it would write without them does not pass for
// one that used them.
void report_idle_options(const CartMesh& mesh) {
  const mesher_settings& s = mesh.settings;
  if (s.smooth_uns_mesh && !s.hexcore)
    message_printer()("Note: -smooth has no effect in this mode (it smooths the -hexcore and -tet2hex meshes)\n");
  if (mesh.bfc_pyramids && !s.bodyfit)
    message_printer()("Note: -create_pyramids has no effect in this mode (it works with -bodyfit)\n");
  // Only the shrink-wrap envelope and the thin-cut regions of -pure_cart -bodyfit smooth with the
  // user's count; every other road's passes run the counts their steps need.
  if (s.n_smooth != mesher_settings{}.n_smooth && s.wrap_mode != 2 && !(s.pure_cart && s.bodyfit))
    message_printer()("Note: -nsmooth has no effect in this mode (it sets the smoothing iterations of -shrinkwrap "
                      "and of the thin-cut regions of -pure_cart -bodyfit)\n");
}

// The program boundary of a run's mesh: the run starts from the current mesh (the host's mesh, or
// none), and the mesh the run ends with becomes the current one, also when a pass throws.
class current_mesh_boundary {
 public:
  explicit current_mesh_boundary(CartMesh& run) : run_(run) { run_.uns_mesh = current_uns_mesh; }
  ~current_mesh_boundary() { current_uns_mesh = run_.uns_mesh; }
  current_mesh_boundary(const current_mesh_boundary&) = delete;
  current_mesh_boundary& operator=(const current_mesh_boundary&) = delete;

 private:
  CartMesh& run_;
};

}  // namespace

int run_mesher() {
  // The model and the mesh library reach the registry and the model through these hooks.
  register_geometry_hooks();
  CartMesh* mesh = cart_mesh;
  // The repair passes turn grid cells into hexahedra again through the run.
  register_reconversion_hook(mesh);
  // The gradient hexahedral smoother relaxes single nodes through the Cartesian vertex step.
  register_smoothing_hooks(mesh);
  if (!mesh || !params) {
    message_printer()("gridbrick is not initialised\n");
    return 1;
  }
  // The run works on its own mesh; the program's current mesh is set from it whichever way the
  // run ends.
  const current_mesh_boundary boundary(*mesh);
  // The run's passes print their progress lines through the parameters record and ask the
  // embedding host (if any) whether to stop.
  mesh->progress = run_progress{params, host_interp};
  mesh->progress.report(0, "gridbrick mesher started");
  report_idle_options(*mesh);
  // The shared passes read what their road asks of them from the run, never the mode words.
  mesh->options = core_options_of_mode(mesh->settings);
  // The box is fixed as given until the initial grid's stations fix it (runs on a mesh of the
  // host lay no grid).
  mesh->box_fixed = mesh->settings.bbox_given;
  if (mesh->settings.hexcore && !has_text(params->uns_file)) {
    message_printer()("Error: -hexcore and -tet2hex take the boundary surface from the -uns file; give it with -uns\n");
    return 1;
  }
  const int force_load = mesh->settings.force_load;
  bool pushed = false;
  int rc = 0;
  switch (params->input_type) {
    case 1:
      if (force_load) {
        pj_push_model();
        pushed = true;
      }
      // -bodyfit with -uns dual-blocks that file's hexahedra on the model: without the model the
      // run has nothing to fit them to, and a surface given with -uns is no hexahedral mesh.
      if (mesh->settings.bodyfit && has_text(params->uns_file) && !has_text(params->geometry_file) &&
          !pj_model_exists()) {
        message_printer()("Error: -bodyfit with -uns %s dual-blocks the hexahedral mesh of that file on the model "
                          "given with -geodef, and no -geodef is given (a surface to fit is given with -geodef)\n",
                          params->uns_file);
        rc = 1;
        break;
      }
      rc = load_and_facet_model(&mesh->geometry, params->geometry_file);
      break;
    case 3: {
      const bool own_input_mesh = mesh->uns_mesh == nullptr;
      const bool unused =
          own_input_mesh && input_mesh_unused(*mesh, run_files{params->uns_file, params->out_file, params->geometry_file});
      rc = unused ? mesh->read_uns_surface(params->uns_file) : mesh->read_uns_input(params->uns_file);
      if (rc == 0 && unused && mesh->uns_mesh) {
        delete mesh->uns_mesh;
        mesh->uns_mesh = nullptr;
      }
      if (rc == 0 && has_text(params->geometry_file)) rc = load_geometry_model(&mesh->geometry, params->geometry_file);
      break;
    }
    case 4:
      rc = facet_model(&mesh->geometry);
      break;
    default:
      rc = mesh->inflate_type != 0 ? 0 : 1;
      break;
  }
  // The model's surface trees are first built when a pass asks for them: on the run's workers.
  if (rc == 0) pj_set_tree_workers(mesh->n_threads);
  if (rc) {
    // A pushed model is restored also when reading failed, so the host's model survives.
    if (pushed) pj_pop_model();
    return rc;
  }
  mesh->progress.report(5, "Read geometry/mesh done");
  if (has_text(params->bg_mesh_file)) {
    rc = mesh->load_background_mesh(params->bg_mesh_file);
    mesh->progress.report(2, "Read background mesh done");
    if (rc) {
      if (pushed) pj_pop_model();
      return rc;
    }
  }
  const run_files files{params->uns_file, params->out_file, params->geometry_file};
  if (const mode_entry* e = find_mode(mode_stage::host_mesh, *mesh, files)) {
    rc = run_mode(*e, *mesh, files);
  } else if (mesh->geometry.compute_bbox(mesh->settings.hexcore) != 0) {
    // A model without triangles has no box: there is nothing to mesh, and the grid is never built.
    rc = 1;
  } else {
    mesh->geometry.compute_triangle_bboxes(mesh->n_threads);
    mesh->geometry.build_tree(mesh->n_threads);
    mesh->progress.report(2, "Setup ADT Tree of tri bboxes done");
    rc = meshing(*mesh, files);
  }
  if (mesh->histogram_ranges != 0) ratio_histogram(mesh, mesh->histogram_ranges);
  if (pushed) pj_pop_model();
  mesh->progress.report(100, "gridbrick mesher finished");
  return rc;
}

}  // namespace gridbrick
