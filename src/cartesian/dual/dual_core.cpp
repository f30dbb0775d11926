// The dual hexahedral core of the hexa-core mode.
#include "cartesian/dual/dual_core.h"

#include <algorithm>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/dual_mesh.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

namespace {

int mesh_family(unstruct_mesh& uns, const char* name) {
  int id = uns.family_id(name);
  if (id < 0) {
    id = uns.n_families() + 1;
    uns.set_family_name(id, name);
  }
  return id;
}

int count_open(base_vertex** f, int n, void* user) {
  element* on[2];
  if (find_incident_elements(n, f, 2, on, nullptr) < 2) *static_cast<int*>(user) = 1;
  return 0;
}

std::vector<element*> elements_of(unstruct_mesh& m, int type) {
  std::vector<element*> out;
  (void)m.enumerate_elements(type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                             &out);
  return out;
}

// Whether the element's box, grown by half its extent on every side, meets a triangle of the
// geometry: the pyramids on its faces and the tetrahedra beyond them need that room before the
// surface (the rim the dual construction leaves can touch the surface at an edge or a corner, or
// come within rounding of it).
bool too_near_the_walls(const CartMesh& mesh, const element* e) {
  double box[6];
  for (int i = 0; i < e->n_verts(); ++i) {
    vec3 p;
    e->vert(i)->get_double(p);
    for (int a = 0; a < 3; ++a) {
      if (i == 0 || p[a] < box[a]) box[a] = p[a];
      if (i == 0 || p[a] > box[3 + a]) box[3 + a] = p[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    const double grow = 0.5 * (box[3 + a] - box[a]);
    box[a] -= grow;
    box[3 + a] += grow;
  }
  return mesh.geometry.tree_box_touches(box) != 0;
}

}  // namespace

int build_hexcore_dual_core(CartMesh& mesh) {
  const mesher_settings& s = mesh.settings;
  if (!mesh.uns_mesh) mesh.uns_mesh = std_mesh_create();
  const char* name = s.tet2hex ? s.tet2hex_family : (mesh.resolved.volume_family_number <= 0 ? "LIVE" : mesh.resolved.volume_family.c_str());
  const int volume = mesh_family(*mesh.uns_mesh, name);
  int cartfaces = mesh_family(*mesh.uns_mesh, "CARTFACES");
  mesh.resolved.volume_family_number = volume;
  mesh.build_node_table();
  const int rc = create_dual_mesh(mesh, dual_plain);
  unstruct_mesh& uns = *mesh.uns_mesh;
  std::vector<element*> doomed;
  if (s.conformal) {
    for (int type : {TETRA_4, PYRA_5, PENTA_6, HEXA_8})
      for (element* e : elements_of(uns, type)) {
        if (e->id() != volume) continue;
        int open = 0;
        (void)e->enumerate_faces(count_open, &open);
        if (open) doomed.push_back(e);
      }
  } else if (s.uniform) {
    for (element* e : elements_of(uns, HEXA_8))
      if (e->mark() == 1) doomed.push_back(e);
  }
  if (mesh.geometry.n_tris() > 0) {
    if (!mesh.geometry.has_tree()) mesh.geometry.build_tree(1);
    std::sort(doomed.begin(), doomed.end());
    const std::size_t already = doomed.size();
    for (int type : {TETRA_4, PYRA_5, PENTA_6, HEXA_8})
      for (element* e : elements_of(uns, type))
        if (e->id() == volume && !std::binary_search(doomed.begin(), doomed.begin() + static_cast<long>(already), e) && too_near_the_walls(mesh, e))
          doomed.push_back(e);
  }
  for (element* e : doomed) (void)delete_mesh_element(uns, e, nullptr);
  const unsigned covered = s.conformal ? ((1u << TETRA_4) | (1u << PYRA_5) | (1u << PENTA_6) | (1u << HEXA_8)) : (1u << HEXA_8);
  (void)cover_uncovered_faces(uns, covered, &cartfaces, mesh.n_threads);
  return rc;
}

}  // namespace gridbrick
