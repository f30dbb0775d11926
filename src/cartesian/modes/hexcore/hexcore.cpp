// The hexa-core mode: refinement, the hexahedral core with "CARTFACES" quads on its border, the
// interface pyramids, the tetrahedral fill, smoothing, the summary and the written mesh.
#include "cartesian/modes/hexcore/hexcore.h"

#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/convert/element_smoothing.h"
#include "cartesian/convert/interface_elements.h"
#include "cartesian/convert/tetra_fill.h"
#include "geometry/model.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/current_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

bool has_text(const char* s) { return s && *s; }

struct interface_pass {
  int cartfaces;
  int mesh_type;
};

// A CARTFACES quad whose one volume element is a hexahedron (not one kept for the boundary) gets a
// pyramid beyond it, apex half the way from the hexahedron's centre to the face again beyond it.
void pyramid_on_cartfaces_quad(element* quad, void* user) {
  const auto* p = static_cast<const interface_pass*>(user);
  if (quad->id() != p->cartfaces) return;
  if (p->mesh_type == 1 && quad->mark() != 0) return;
  element* found[4] = {nullptr, nullptr, nullptr, nullptr};
  int k = find_incident_elements(4, quad->verts(), 4, found, nullptr);
  if (k > 4) k = 4;
  int n_volume = 0;
  element* hexa = nullptr;
  for (int i = 0; i < k; ++i) {
    if (found[i]->topo_dim() != 3) continue;
    ++n_volume;
    if (!hexa && found[i]->type() == HEXA_8 && found[i]->mark() != 2) hexa = found[i];
  }
  if (n_volume != 1 || !hexa) return;
  vec3 qc, hc;
  quad->centroid(qc);
  hexa->centroid(hc);
  const vec3 apex = qc + (qc - hc) * 0.5;
  base_vertex* v = current_uns_mesh->new_vertex();
  v->set_position(apex);
  v->set_dim(3);
  pyramid_apex record;
  pyramid_apex_init(record, v, 1);
  record.family = hexa->id();
  base_vertex* nodes[4];
  for (int i = 0; i < 4; ++i) nodes[i] = quad->vert(i);
  (void)build_pyramid_on_quad(nodes, 4, record);
  (void)delete_mesh_element(*current_uns_mesh, quad, nullptr);
}

int fix_orientation_of(int type) {
  current_uns_mesh->enumerate_elements(type, fix_element_orientation, nullptr);
  return 0;
}

// The dual-mesh core of -uniform and of -conformal at ratio 2.
int dual_hexcore(CartMesh&) {
  // stand-in: the dual-mesh hexa core (-uniform, -conformal at ratio 2) comes with the dual mode
  return report_not_available("The dual hexa core (-uniform, or -conformal at ratio 2)");
}

}  // namespace

void build_interface_pyramids(CartMesh& mesh) {
  unstruct_mesh& m = *current_uns_mesh;
  interface_pass p{m.family_id("CARTFACES"), mesh.settings.mesh_type};
  m.enumerate_elements(HEXA_8, [](element* e, void*) { if (e->mark() != 2) e->set_mark(0); }, nullptr);
  if (p.cartfaces >= 0) m.enumerate_elements(QUAD_4, pyramid_on_cartfaces_quad, &p);
  int family = mesh.settings.volume_family_number;
  m.enumerate_elements(HEXA_8, [](element* e, void* f) { if (e->id() == *static_cast<int*>(f)) e->set_mark(1); },
                       &family);
}

void print_hexcore_summary(CartMesh& mesh) {
  printer_fn print = message_printer();
  const char* family = mesh.settings.tet2hex_family;
  print("\n***** Hexa-core mesh summary for volume: %s ***********\n", family);
  print("Total original volume elements = %d\n", mesh.hexcore_volume_count);
  mesh.hexcore_volume_count = 0;
  mesh.hexcore_hexa_count = 0;
  struct count_pass {
    CartMesh* mesh;
    int family;
  } cp{&mesh, current_uns_mesh->family_id(family)};
  current_uns_mesh->enumerate_elements(0, [](element* e, void* u) {
    auto* c = static_cast<count_pass*>(u);
    count_family_volume_elements(*c->mesh, e, c->family);
  }, &cp);
  print("Total volume elements with Hexa-core = %d\n", mesh.hexcore_volume_count);
  if (mesh.hexcore_hexa_count == 0)
    print("Warning: No hexa elements created; please set smaller mesh size for part: %s\n", family);
}

int smooth_hexcore_mesh(CartMesh& mesh, const char* geometry_file) {
  printer_fn print = message_printer();
  if (!pj_model_exists() && has_text(geometry_file)) (void)load_geometry_model(&mesh.geometry, geometry_file);
  if (!pj_model_exists()) print("Warning: smoothing without geometry\n");
  print("smoothing Hexa-Core mesh...\n");
  const int rc = run_smooth_words(hexcore_smooth_words());
  (void)fix_orientation_of(TETRA_4);
  return rc;
}

int run_hexcore(CartMesh& mesh, const hexcore_files& files) {
  mesher_settings& s = mesh.settings;
  int rc = mesh.refine();
  if (rc) return rc;
  message_printer()("Creating hexa-core mesh\n");
  const bool dual = (s.uniform || (s.conformal && s.transition_ratio == 2)) && !mesh.csys_name;
  if (dual) {
    rc = dual_hexcore(mesh);
    if (rc) return rc;
  } else {
    mesh.create_couplings();
    rc = mesh.convert_to_uns(files.out_file, 0);
    if (rc) return rc;
    mesh.free_cell_triangles();
  }
  build_interface_pyramids(mesh);
  rc = run_tetra_fill(mesh);
  if (rc) return rc;
  interface_pass p{current_uns_mesh->family_id("CARTFACES"), s.mesh_type};
  current_uns_mesh->enumerate_elements(0, [](element* e, void* u) {
    auto* q = static_cast<interface_pass*>(u);
    delete_cartfaces_shell(e, q->cartfaces, q->mesh_type);
  }, &p);
  (void)fix_orientation_of(TETRA_4);
  (void)fix_orientation_of(PYRA_5);
  if (s.smooth_uns_mesh) (void)smooth_hexcore_mesh(mesh, files.geometry_file);
  if (s.tet2hex) print_hexcore_summary(mesh);
  // A mesh that could not be written is a failed run: the staged writer leaves no file behind.
  if (has_text(files.out_file)) return write_uns_domain_file(files.out_file);
  return 0;
}

}  // namespace gridbrick
