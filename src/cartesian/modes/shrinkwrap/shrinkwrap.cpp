#include "cartesian/modes/shrinkwrap/shrinkwrap.h"

#include <string>
#include <utility>
#include <vector>

#include "cartesian/classify/part_families.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/modes/shrinkwrap/envelope.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "utils/available_memory.h"
#include "utils/messages.h"

namespace gridbrick {

family_names drop_input_mesh(unstruct_mesh*& uns) {
  family_names names;
  if (uns && uns->n_elements(0) > 0) {
    (void)uns->enumerate_families(
        [](int id, const char* name, void* u) {
          if (name) static_cast<family_names*>(u)->emplace_back(id, name);
        },
        &names);
    delete uns;
    uns = nullptr;
  }
  return names;
}

void restore_family_names(unstruct_mesh& uns, const family_names& names) {
  for (const auto& [id, name] : names)
    if (!uns.family_name(id)) uns.set_family_name(id, name.c_str());
}

int run_shrinkwrap(CartMesh& mesh) {
  // The input goes before the refinement, which reads only the faceted geometry, so its room
  // serves the cells. Its family names stay: the envelope's faces take the families of the input
  // triangles.
  const family_names names = drop_input_mesh(mesh.uns_mesh);
  int rc = mesh.refine();
  if (rc) return rc;
  // The cell edges serve only the refinement: the conversion and the envelope read the faces,
  // the cells and the node table, so the edges' room is free for the conversion's elements. The
  // last edge build leaves its tables' pages resident, nearly as much as the conversion takes.
  mesh.release_edges();
  return_free_heap();
  rc = mesh.convert_to_uns(nullptr, 0);
  if (rc) return rc;
  restore_family_names(*mesh.uns_mesh, names);
  if (build_envelope(mesh)) return 1;
  // The triangle tree served the cut cells and the envelope's region walk; the smoothing projects
  // through the cells' triangle lists and the model's own trees, so the tree's pool goes now, with
  // the rest of what only the refinement reads.
  mesh.release_refinement_tables();
  vertex_positions staircase;
  staircase.keep_all(*mesh.uns_mesh, mesh.n_threads);
  const int smoothed = smooth_mesh(mesh, SMOOTH_ENVELOPE);
  // An all-triangle envelope is split also after an interrupted smoothing.
  if (mesh.surface_mesh_type == 1) (void)split_quads_into_triangles(*mesh.uns_mesh);
  if (smoothed) return 1;
  // The smoothing's splits of poor faces may leave a few edges on more than two faces again.
  if (mesh.settings.fix_multiple) (void)separate_crowded_edges(*mesh.uns_mesh);
  (void)remove_folded_pockets(*mesh.uns_mesh);
  // The staircase faces keep the turn of their grid faces, half of them against their neighbours.
  (void)orient_envelope_outward(*mesh.uns_mesh);
  // The smoothing may pull the two sides of a wall thinner than a cell through each other: those
  // corners go back towards the staircase; an envelope that still crosses itself is not written.
  const double reach = mesh.resolved.min_size > 0 ? 4.0 * mesh.resolved.min_size : 1e300;
  std::vector<long> first;
  const long crossing = undo_envelope_crossings(*mesh.uns_mesh, staircase, reach, &first);
  if (crossing > 0) {
    std::string faces;
    for (long f : first) {
      if (!faces.empty()) faces += ' ';
      faces += std::to_string(f);
    }
    message_printer()("Error: the shrink-wrap envelope crosses itself at %ld pairs of faces (faces %s%s in file order), "
                      "where the geometry is thinner than its cells; no envelope is written\n",
                      crossing, faces.c_str(), crossing > 4 ? " ..." : "");
    return 1;
  }
  set_closest_family(mesh.uns_mesh, 0);
  return 0;
}

}  // namespace gridbrick
