// The shared steps after the elements of a body-fitted hexahedral mesh.
#include "cartesian/convert/post_mesh_operations.h"

#include <cmath>

#include "cartesian/cart_mesh.h"
#include "cartesian/convert/feature_elements.h"
#include "cartesian/convert/offset_layer.h"
#include "geometry/curve_projection.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/max_angle_smoothing.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "utils/current_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/params.h"

namespace gridbrick {

namespace {

// 179 degrees: the largest face angle the angle smoothing leaves at a boundary vertex.
constexpr double k_max_face_angle = 3.12413936106985;

void progress(int step, const char* text, int cap) {
  if (params) params->report_progress(step, text, cap);
}

// stand-in: the vertex classification by feature elements (point and curve vertices) and the
// smoothing setup of the Cartesian smoothing driver are not available yet; the vertices keep the
// dimensions their elements gave them.
void classify_feature_vertices(unstruct_mesh&) {}

// stand-in: replacing bad hexahedra by pyramids and tetrahedra needs the Cartesian smoothing
// driver, which is not available yet
int create_pyramids_at_bad_hexas(CartMesh&) {
  return report_not_available("Replacing bad hexahedra by pyramids (-create_pyramids)");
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
  GB_ASSERT(current_uns_mesh != nullptr);
  unstruct_mesh& uns = *current_uns_mesh;
  (void)create_feature_elements(mesh, uns);
  if (mesh.inflate_type) {
    if (const int rc = create_offset_layer(mesh)) return rc;
    progress(7, "boundary layer creation done", 87);
  } else {
    fix_inverted_hexas(uns);
    progress(7, "inverted hexas fixed", 87);
  }
  (void)uns.enumerate_elements(HEXA_8, fix_element_orientation, nullptr);
  classify_feature_vertices(uns);
  progress(5, "node dimensions set", 89);
  progress(1, "smoothing wrapfit mesh...", 89);
  (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
  if (mesh.split_degen) {
    (void)ysplit_hexas(uns);
    fix_inverted_hexas(uns);
  }
  progress(1, "Smoothing max angle by optimization...", 90);
  smooth_max_angles(uns, k_max_face_angle, 3);
  if (mesh.bfc_pyramids) {
    if (const int rc = create_pyramids_at_bad_hexas(mesh)) return rc;
  }
  (void)reassociate_curve_nodes(uns);
  progress(2, "post mesh operations done", 92);
  return 0;
}

}  // namespace gridbrick
