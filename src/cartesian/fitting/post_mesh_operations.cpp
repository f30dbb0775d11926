// The shared steps after the elements of a body-fitted hexahedral mesh.
#include "cartesian/fitting/post_mesh_operations.h"

#include <cmath>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/folded_elements.h"
#include "cartesian/fitting/boundary_faces.h"
#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/element_smoothing.h"
#include "cartesian/fitting/feature_elements.h"
#include "cartesian/fitting/offset_layer.h"
#include "cartesian/fitting/smoothing_cache.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "geometry/curve_projection.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/max_angle_smoothing.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// 179 degrees: the largest face angle the angle smoothing leaves at a boundary vertex.
constexpr double k_max_face_angle = 3.12413936106985;

// Point vertices first, so that the curve test sees the corners it must leave alone. The model
// stays the same meanwhile: the prescribed points sorted once find each vertex's nearest one.
void classify_feature_vertices(CartMesh& mesh, unstruct_mesh& uns) {
  smoothing_pass_cache cache;
  const smoothing_cache_scope scope(mesh.smoothing, cache);
  (void)uns.enumerate_vertices(
      [](base_vertex* v, void* m) { classify_point_vertex(*static_cast<CartMesh*>(m), v, nullptr); }, &mesh);
  (void)uns.enumerate_vertices(
      [](base_vertex* v, void* m) { classify_curve_vertex(*static_cast<CartMesh*>(m), v, nullptr); }, &mesh);
}

// Every vertex may move, boundary moves that invert a hexahedron are refused, all-quad boundary.
void init_wrapfit_smoothing(CartMesh& mesh, unstruct_mesh& uns) {
  (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
  mesh.smoothing.check_hexas = 1;
  mesh.surface_mesh_type = 2;
}

// Both ends of every shell edge on a bend of the shell (a feature bar's edge is one).
void hold_feature_edge_vertices(element* shell, void*) {
  static constexpr int k_tri_sides[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  static constexpr int k_quad_sides[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
  const bool tri = shell->type() == TRI_3;
  const int n = tri ? 3 : 4;
  for (int k = 0; k < n; ++k) {
    base_vertex* a = shell->vert(tri ? k_tri_sides[k][0] : k_quad_sides[k][0]);
    base_vertex* b = shell->vert(tri ? k_tri_sides[k][1] : k_quad_sides[k][1]);
    if (a->mark() == 0 && b->mark() == 0) continue;
    if (!shell_edge_is_feature(a, b)) continue;
    a->set_mark(0);
    b->set_mark(0);
  }
}

// A vertex between volume elements of two materials.
void hold_material_interface_vertex(base_vertex* v, void*) {
  element* e;
  int family = 0;
  bool first = true;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) continue;
    if (first) {
      family = e->id();
      first = false;
    } else if (e->id() != family) {
      v->set_mark(0);
      return;
    }
  }
}

// Bad hexahedra give way to pyramids and tetrahedra. A fill that fails leaves holes where the
// hexahedra were, so the run ends non-zero after the suggestion. The vertices on the bends of the
// shell (the feature bars and points, and the bends between triangles, which get no bar) stay
// where they are: the smoothing has no curve of the model to bring them back to, so moved they
// leave the edges they lie on, the projection afterwards puts them on one of the faces there,
// and the edge is cut off. So do the vertices between two materials, whose faces lie on a wall
// of the model that the smoothing does not see, and would carry volume from one to the other.
int create_pyramids_at_bad_hexas(CartMesh& mesh, unstruct_mesh& uns) {
  (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
  for (int type : {TRI_3, QUAD_4}) (void)uns.enumerate_elements(type, hold_feature_edge_vertices, nullptr);
  (void)uns.enumerate_vertices(hold_material_interface_vertex, nullptr);
  (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_FITTED, 2, mesh.settings.proj_factor});
  (void)delete_bad_hexas(uns);
  (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_ENVELOPE, 2, mesh.settings.proj_factor});
  (void)split_bad_quads(uns);
  (void)delete_bad_hexas(uns);
  if (fill_bad_hexa_holes(mesh) != 0) {
    message_printer()("Suggestion: check surface mesh for any penetrating/overlapping elements\n");
    return 1;
  }
  (void)smooth_tetra_elements(mesh);
  return 0;
}

}  // namespace

void reassociate_curve_node_bar(element* bar, int& count) {
  GB_ASSERT(bar->type() == BAR_2 && "el->type() == BAR_2");
  vec3 a;
  vec3 b;
  bar->vert(0)->get_double(a);
  bar->vert(1)->get_double(b);
  const double length = (a - b).length();
  for (int end = 0; end < 2; ++end) {
    base_vertex* v = bar->vert(end);
    if (v->dim() != 2) continue;
    vec3 p;
    v->get_double(p);
    const double at[3] = {p[0], p[1], p[2]};
    double on[3];
    double tangent[3];
    int id = -1;
    if (!pj_project_to_curves(at, 1e30, on, tangent, &id, nullptr)) continue;
    const double dx = on[0] - at[0];
    const double dy = on[1] - at[1];
    const double dz = on[2] - at[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > 0.2 * length) continue;
    v->set_dim(1);
    ++count;
  }
}

int reassociate_curve_nodes(unstruct_mesh& uns) {
  int count = 0;
  (void)uns.enumerate_elements(BAR_2, [](element* e, void* u) { reassociate_curve_node_bar(e, *static_cast<int*>(u)); },
                               &count);
  if (count > 0) message_printer()("Num. of curve nodes re-associated = %d\n", count);
  return count;
}

int post_mesh_operations(CartMesh& mesh) {
  GB_ASSERT(mesh.uns_mesh != nullptr);
  unstruct_mesh& uns = *mesh.uns_mesh;
  (void)create_feature_elements(mesh, uns);
  if (mesh.inflate_type) {
    if (const int rc = create_offset_layer(mesh)) return rc;
    mesh.progress.report(7, "boundary layer creation done", 87);
  } else {
    fix_inverted_hexas(uns, mesh.n_threads);
    mesh.progress.report(7, "inverted hexas fixed", 87);
  }
  // A hexahedron whose first corner is negative is turned only where that makes it run opposite
  // to its neighbours: one the repairs left folded at that corner, turned, would overlap them.
  (void)uns.enumerate_elements(HEXA_8, [](element* e, void*) {
    if (e->fix_orientation(0)) (void)turn_to_neighbours(e);
  }, nullptr);
  classify_feature_vertices(mesh, uns);
  mesh.progress.report(5, "node dimensions set", 89);
  mesh.progress.report(1, "smoothing wrapfit mesh...", 89);
  init_wrapfit_smoothing(mesh, uns);
  if (mesh.split_degen) {
    (void)ysplit_hexas(uns);
    fix_inverted_hexas(uns, mesh.n_threads);
  }
  mesh.progress.report(1, "Smoothing max angle by optimization...", 90);
  smooth_max_angles(uns, k_max_face_angle, 3);
  if (mesh.bfc_pyramids) {
    if (const int rc = create_pyramids_at_bad_hexas(mesh, uns)) return rc;
  }
  // The sweeps ask again for the vertices whose moves were refused, from where they stand: the
  // memo answers those from the first asking.
  facet_point_memo memo;
  (void)project_boundary_onto_geometry(mesh, uns, &memo);
  (void)reassociate_curve_nodes(uns);
  mesh.progress.report(2, "post mesh operations done", 92);
  return 0;
}

}  // namespace gridbrick
