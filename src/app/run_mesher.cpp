// The run driver: reads the input by kind, builds the search structures and the initial grid,
// hands the grid to one meshing mode (or refines, couples, converts and writes it in the default
// mode), prints the optional histogram and restores a pushed model.
#include "app/run_mesher.h"

#include "app/ratio_histogram.h"
#include "cartesian/adt.h"
#include "cartesian/cart_domain_io.h"
#include "cartesian/cart_mesh.h"
#include "cartesian/faceted_geometry.h"
#include "geometry/geometry_hooks.h"
#include "geometry/model.h"
#include "utils/current_mesh.h"
#include "utils/messages.h"
#include "utils/params.h"

namespace gridbrick {

namespace {

void progress(int step, const char* text) {
  if (params) params->report_progress(step, text, 0);
}

bool has_text(const char* s) { return s && *s; }

// The default mode: refine, couple, convert, write.
int default_mode(CartMesh* mesh, const char* out_file) {
  const int conformal = g_settings.conformal;
  // The ratio histogram reads the unstructured mesh, so with -rhisto the mesh is built in memory
  // and written afterwards instead of being streamed straight to the file.
  const int in_memory = conformal || mesh->histogram_ranges != 0;
  int rc = mesh->refine();
  if (rc) return rc;
  // An empty grid would be written as a file without nodes or elements that no solver can use.
  if (mesh->n_cells == 0) {
    message_printer()("Error: no cell is left to mesh (nothing of the model lies in the mesh region, or every cell "
                      "was discarded); no file is written\n");
    return 1;
  }
  if (conformal) mesh->create_couplings();
  rc = mesh->convert_to_uns(out_file, in_memory ? 0 : 1);
  if (rc) return rc;
  mesh->free_cells();
  if (conformal) {
    rc = resolve_couplings_outside(mesh);
    if (rc) return rc;
  }
  if (in_memory && has_text(out_file)) rc = write_uns_domain_file(out_file);
  return rc;
}

int meshing(CartMesh* mesh, const char* uns_file, const char* out_file) {
  const mesher_settings& s = g_settings;
  if (s.bodyfit && has_text(uns_file)) {
    int rc = bodyfit_blocking_from_file(mesh, uns_file);
    if (rc == 0 && has_text(out_file)) rc = write_uns_domain_file(out_file);
    return rc;
  }
  int rc = mesh->initial_grid(1);
  if (rc) return rc;
  progress(1, "Initial grid done");
  if (s.pure_cart && s.bodyfit) return mesh->bodyfit_from_pure_cart();
  if (s.pure_cart) return mesh->pure_cartesian_mesh();
  if (s.marching_cubes) {
    rc = mesh->marching_cubes_mesh();
    if (rc == 0 && has_text(out_file)) rc = write_uns_domain_file(out_file);
    return rc;
  }
  if (s.bodyfit) {
    rc = mesh->bodyfit_mesh();
    if (rc == 0 && has_text(out_file)) rc = write_uns_domain_file(out_file);
    return rc;
  }
  if (s.wrap_mode == 2) return mesh->shrinkwrap_mesh();
  if (s.hexcore) return mesh->hexcore_mesh();
  return default_mode(mesh, out_file);
}

}  // namespace

int run_mesher() {
  // The model and the mesh library reach the registry and the model through these hooks.
  register_geometry_hooks();
  CartMesh* mesh = cart_mesh;
  if (!mesh || !params || !faceted_geometry) {
    message_printer()("gridbrick is not initialised\n");
    return 1;
  }
  progress(0, "gridbrick mesher started");
  const int force_load = g_settings.force_load;
  bool pushed = false;
  int rc = 0;
  switch (params->input_type) {
    case 1:
      if (force_load) {
        pj_push_model();
        pushed = true;
      }
      rc = load_and_facet_model(faceted_geometry, params->geometry_file);
      break;
    case 3:
      rc = mesh->read_uns_input(params->uns_file);
      if (rc == 0 && has_text(params->geometry_file)) rc = load_geometry_model(faceted_geometry, params->geometry_file);
      break;
    case 4:
      rc = facet_model(faceted_geometry);
      break;
    default:
      rc = mesh->inflate_type != 0 ? 0 : 1;
      break;
  }
  if (rc) {
    // A pushed model is restored also when reading failed, so the host's model survives.
    if (pushed) pj_pop_model();
    return rc;
  }
  progress(5, "Read geometry/mesh done");
  if (has_text(params->bg_mesh_file)) {
    rc = mesh->load_background_mesh(params->bg_mesh_file);
    progress(2, "Read background mesh done");
    if (rc) {
      if (pushed) pj_pop_model();
      return rc;
    }
  }
  if (current_uns_mesh && mesh->inflate_type != 0) {
    rc = mesh->inflate_host_mesh();
    if (rc == 0 && has_text(params->out_file)) rc = write_uns_domain_file(params->out_file);
  } else {
    faceted_geometry->compute_bbox();
    faceted_geometry->compute_triangle_bboxes();
    build_triangle_adt();
    progress(2, "Setup ADT Tree of tri bboxes done");
    rc = meshing(mesh, params->uns_file, params->out_file);
  }
  if (mesh->histogram_ranges != 0) ratio_histogram(mesh, mesh->histogram_ranges);
  if (pushed) pj_pop_model();
  progress(100, "gridbrick mesher finished");
  return rc;
}

}  // namespace gridbrick
