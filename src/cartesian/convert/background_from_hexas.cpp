// The background mesh of a run built from the hexahedra of its converted mesh.
#include "cartesian/convert/background_from_hexas.h"

#include <vector>

#include "cartesian/background_mesh.h"
#include "cartesian/cart_mesh.h"
#include "cartesian/convert/cart_domain_io.h"
#include "cutter/cutter_run.h"
#include "cutter/cutter_state.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

base_vertex* copy_vertex_to_bg_mesh(smoother_mesh& bg, const base_vertex* v) {
  base_vertex* w = bg.new_vertex();
  w->set_position(v->position());
  w->set_dim(v->dim());
  w->set_number(v->number());
  w->set_extnum(v->number());
  return w;
}

int split_hexa_into_bg_tetras(smoother_mesh& bg, const element* hexa, base_vertex* const* vertex_of, int first_number) {
  // Six tetrahedra about the 0-7 diagonal, corners bit-coded (c = x + 2y + 4z).
  static constexpr int tets[6][4] = {{0, 6, 2, 7}, {0, 6, 4, 7}, {0, 5, 4, 7}, {0, 5, 1, 7}, {0, 3, 1, 7}, {0, 3, 2, 7}};
  int made = 0;
  for (const auto& t : tets) {
    base_vertex* v[4];
    for (int i = 0; i < 4; ++i) v[i] = vertex_of[hexa->vert(t[i])->number()];
    element* e = bg.new_element(TETRA_4);
    if (!e) continue;
    e->connect(v, first_number + made, hexa->id());
    (void)e->fix_orientation(1);
    ++made;
  }
  return made;
}

int cut_bg_mesh(const CartMesh& mesh, smoother_mesh* bg) {
  // The background settings, every one given: fill with auto-volume and repair, the orphan
  // search, surface preparation with projection, no spike repair, faces that separate nothing
  // pruned, the material points the run makes deleted again, one thread, no file.
  cutter_options o;
  cutter_options_init(o);
  o.mesh = bg;
  o.batch = 1;
  o.auto_orphan = 1;
  o.auto_volume = 1;
  o.no_projection = 0;
  o.do_repair = 1;
  o.fix_spikes = 0;
  o.geodef_path = nullptr;
  o.output_path = nullptr;
  o.threads = 1;
  o.prepare_surface = 1;
  o.keep_all_faces = 0;
  o.max_bar_elements = 0;
  o.interactive = 0;
  o.delete_added_points = 1;
  o.edge_flag = 0;
  o.inside_test = nullptr;
  float box[6];
  for (int a = 0; a < 3; ++a) {
    box[a] = static_cast<float>(mesh.resolved.bbox[0][a]);
    box[3 + a] = static_cast<float>(mesh.resolved.bbox[1][a]);
  }
  o.bbox = box;
  o.printer = message_printer();
  int warning = 0;
  const int rc = cutter_run(o, &warning);
  // The cutter leaves what lies outside every material as ORFN: those tetrahedra are no part of
  // the map from locations to materials.
  std::vector<element*> orphans;
  (void)bg->enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        if (e->id() == 0) static_cast<std::vector<element*>*>(u)->push_back(e);
      },
      &orphans);
  for (element* e : orphans) (void)delete_mesh_element(*bg, e, nullptr);
  return rc;
}

int bg_mesh_from_hexas(CartMesh& mesh) {
  if (mesh.bg_mesh) {
    message_printer()("error: back ground mesh exists already\n");
    return 1;
  }
  if (!mesh.uns_mesh) {
    message_printer()("Error: there is no mesh to build a background mesh from\n");
    return 1;
  }
  const int n = number_all_vertices(*mesh.uns_mesh);
  auto* bg = new smoother_mesh();
  bg->set_initial_vertices(static_cast<std::size_t>(n));
  struct copy_pass {
    smoother_mesh* bg;
    std::vector<base_vertex*> of;
  } pass{bg, std::vector<base_vertex*>(static_cast<std::size_t>(n), nullptr)};
  (void)mesh.uns_mesh->enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto& p = *static_cast<copy_pass*>(u);
        const int k = v->number();
        if (k >= 0 && static_cast<std::size_t>(k) < p.of.size()) p.of[static_cast<std::size_t>(k)] = copy_vertex_to_bg_mesh(*p.bg, v);
      },
      &pass);
  std::vector<element*> hexas;
  (void)mesh.uns_mesh->enumerate_elements(
      HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &hexas);
  for (std::size_t k = 0; k < hexas.size(); ++k)
    (void)split_hexa_into_bg_tetras(*bg, hexas[k], pass.of.data(), 6 * static_cast<int>(k));
  // The cutter deletes tetrahedra, so it runs before the element list and tree are made.
  (void)cut_bg_mesh(mesh, bg);
  return attach_background_mesh(mesh, bg, "of the current mesh's hexahedra");
}

}  // namespace gridbrick
