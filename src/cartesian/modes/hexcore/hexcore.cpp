// The hexa-core mode: refinement, the hexahedral core with "CARTFACES" quads on its border, the
// interface pyramids, the tetrahedral fill, smoothing, the summary and the written mesh.
#include "cartesian/modes/hexcore/hexcore.h"

#include "cartesian/dual/dual_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/dual/dual_core.h"
#include "cartesian/fitting/element_smoothing.h"
#include "cartesian/convert/interface_elements.h"
#include "cartesian/fitting/output_check.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/convert/tetra_fill.h"
#include "geometry/model.h"
#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

bool has_text(const char* s) { return s && *s; }

struct interface_pass {
  unstruct_mesh* mesh;
  int cartfaces;
  int mesh_type;
};

vec3 point_of(const base_vertex* v) {
  vec3 p;
  v->get_double(p);
  return p;
}

// True when every corner of the quad lies on the hexahedron side f (bit-coded face corners) and
// inside it: on its plane and on the inner side of each of its edges.
bool quad_on_hexa_side(const element* quad, const element* hexa, const int* f) {
  const vec3 p[4] = {point_of(hexa->vert(f[0])), point_of(hexa->vert(f[1])), point_of(hexa->vert(f[3])),
                     point_of(hexa->vert(f[2]))};  // cyclic
  const vec3 n = (p[1] - p[0]).cross(p[3] - p[0]);
  const double size = (p[2] - p[0]).length();
  if (!(n.length() > 0)) return false;
  const vec3 u = n * (1.0 / n.length());
  for (int k = 0; k < 4; ++k) {
    const vec3 q = point_of(quad->vert(k));
    if (std::fabs(u.dot(q - p[0])) > 1e-9 * size) return false;
    for (int e = 0; e < 4; ++e)
      if ((p[(e + 1) % 4] - p[e]).cross(q - p[e]).dot(u) < -1e-9 * size * size) return false;
  }
  return true;
}

// The HEXA_8 around one of the quad's corners whose side holds the quad (not one kept for the
// boundary), or null.
element* coarse_hexa_under(const element* quad) {
  for (int k = 0; k < 4; ++k) {
    element* e = nullptr;
    for (int i = vertex_incidence_first(quad->vert(k), e); e; i = vertex_incidence_next(e, i)) {
      if (e->type() != HEXA_8 || e->mark() == 2) continue;
      for (const auto& axis : hexa_face_corners)
        for (const int* f : {axis[0], axis[1]})
          if (quad_on_hexa_side(quad, e, f)) return e;
    }
  }
  return nullptr;
}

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
  // A quad of a finer cell on a coarse hexahedron's side shares only some of its corners with
  // that hexahedron (the others are hanging nodes): the hexahedron is the one whose side holds it.
  bool hanging = false;
  if (n_volume == 0) {
    hexa = coarse_hexa_under(quad);
    n_volume = hexa ? 1 : 0;
    hanging = true;
  }
  if (n_volume != 1 || !hexa) return;
  vec3 qc, hc;
  quad->centroid(qc);
  hexa->centroid(hc);
  if (hanging) {
    // The coarse centre lies off the quad's axis: the apex goes straight out from the quad, as
    // high as on a hexahedron of the quad's own size, so it does not lean over its neighbours.
    const vec3 p0 = point_of(quad->vert(0)), p1 = point_of(quad->vert(1)), p2 = point_of(quad->vert(2)),
               p3 = point_of(quad->vert(3));
    vec3 n = (p1 - p0).cross(p2 - p0);  // bit-coded corners: 0, 1 and 2 span the quad
    n = n * (1.0 / n.length());
    if (n.dot(qc - hc) < 0) n = n * -1.0;
    const double edge = 0.25 * (p0.dist(p1) + p1.dist(p3) + p3.dist(p2) + p2.dist(p0));
    hc = qc - n * (0.5 * edge);
  }
  // Half the way from the centre to the face again beyond it, but no higher than a quarter of the
  // base's shortest edge. On a cube the two agree; on a cell longer across the face than along it
  // (graded or stretched cells) the first alone makes a pyramid taller than half its base is wide,
  // and at a concave edge of the core the pyramids on the two faces there then overlap (the filler
  // meets walls that cross). Two pyramids of height at most a quarter of their bases' widths
  // meeting at a right angle stay apart.
  vec3 rise = (qc - hc) * 0.5;
  {
    const vec3 c[4] = {point_of(quad->vert(0)), point_of(quad->vert(1)), point_of(quad->vert(3)),
                       point_of(quad->vert(2))};  // cyclic
    double shortest = c[0].dist(c[1]);
    for (int k = 1; k < 4; ++k) shortest = std::min(shortest, c[k].dist(c[(k + 1) % 4]));
    const double height = rise.length();
    if (height > 0.25 * shortest && height > 0) rise = rise * (0.25 * shortest / height);
  }
  const vec3 apex = qc + rise;
  base_vertex* v = p->mesh->new_vertex();
  v->set_position(apex);
  v->set_dim(3);
  pyramid_apex record;
  pyramid_apex_init(record, *p->mesh, v, 1);
  record.family = hexa->id();
  base_vertex* nodes[4];
  for (int i = 0; i < 4; ++i) nodes[i] = quad->vert(i);
  (void)build_pyramid_on_quad(nodes, 4, record);
  (void)delete_mesh_element(*p->mesh, quad, nullptr);
}

// A live cell stays in the core only when its box, grown by half its size on every side, meets
// no triangle of the geometry: the pyramids on its faces reach a quarter of its size out, and the
// tetrahedra need as much again before the surface. The gap left by the cut cells and their face
// neighbours alone lets a core cell touch the surface along an edge or at a corner, or come within
// rounding of it where the surface lies just off a grid plane; the filler then gets walls that
// cross. Cells that fail join the gap (the status the conversion gives the cut cells'
// neighbours). Answers how many were pulled back.
int pull_core_back_from_walls(CartMesh& mesh) {
  const FacetedGeometry& geometry = mesh.geometry;
  if (geometry.n_tris() == 0) return 0;
  if (!geometry.has_tree()) mesh.geometry.build_tree(1);
  const int live = mesh.resolved.mesh_type == 1 ? FLOW : SOLID;
  // The tree queries only read: the cells are judged on the workers, then pulled back in order.
  std::vector<uint8_t> touches(static_cast<std::size_t>(std::max(0, mesh.n_cells)), 0);
  auto judge = [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const Hex* h = mesh.cells[i];
      if (!h || h->status() != live) continue;
      double box[6];
      h->bbox(mesh, box, 0);
      for (int a = 0; a < 3; ++a) {
        const double grow = 0.5 * (box[3 + a] - box[a]);
        box[a] -= grow;
        box[3 + a] += grow;
      }
      touches[static_cast<std::size_t>(i)] = geometry.tree_box_touches(box) ? 1 : 0;
    }
  };
  enumerate_chunks(mesh.n_cells, 256, std::max(1, mesh.n_threads), judge);
  int pulled = 0;
  for (int i = 0; i < mesh.n_cells; ++i) {
    if (!touches[static_cast<std::size_t>(i)]) continue;
    mesh.cells[i]->set_status(CONVERTED_INTERSECTED);
    ++pulled;
  }
  return pulled;
}

// Faces of the fill's tetrahedra and pyramids that more than two volume elements share: a second
// fill over a closed cavity (-fill_holes) puts its pyramids where tetrahedra already are. Every
// face's search of its corners' incidence only reads the mesh, so the elements are shared out.
int count_overshared_faces(unstruct_mesh& uns, int threads) {
  const std::vector<element*> fill = elements_of_types(uns, (1u << TETRA_4) | (1u << PYRA_5));
  return static_cast<int>(count_over_elements(fill, threads, [](element* e) {
    int overshared = 0;
    (void)e->enumerate_faces([](base_vertex** f, int n, void* v) {
      element* on[8];
      int k = find_incident_elements(n, f, 8, on, nullptr);
      if (k > 8) k = 8;
      int volumes = 0;
      for (int i = 0; i < k; ++i) volumes += on[i]->topo_dim() == 3;
      if (volumes > 2) ++*static_cast<int*>(v);
      return 0;
    }, &overshared);
    return long(overshared);
  }));
}

int fix_orientation_of(unstruct_mesh& uns, int type) {
  uns.enumerate_elements(type, fix_element_orientation, nullptr);
  return 0;
}

}  // namespace

void build_interface_pyramids(CartMesh& mesh) {
  unstruct_mesh& m = *mesh.uns_mesh;
  interface_pass p{&m, m.family_id("CARTFACES"), mesh.resolved.mesh_type};
  m.enumerate_elements(HEXA_8, [](element* e, void*) { if (e->mark() != 2) e->set_mark(0); }, nullptr);
  if (p.cartfaces >= 0) m.enumerate_elements(QUAD_4, pyramid_on_cartfaces_quad, &p);
  int family = mesh.resolved.volume_family_number;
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
  } cp{&mesh, mesh.uns_mesh->family_id(family)};
  mesh.uns_mesh->enumerate_elements(0, [](element* e, void* u) {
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
  (void)run_smooth_words_holding_couplings(mesh.uns_mesh, hexcore_smooth_words());
  (void)fix_orientation_of(*mesh.uns_mesh, TETRA_4);
  return check_mesh_before_writing(*mesh.uns_mesh, "the hexa-core smoothing", mesh.n_threads);
}

int run_hexcore(CartMesh& mesh, const hexcore_files& files) {
  mesher_settings& s = mesh.settings;
  int rc = mesh.refine();
  if (rc) return rc;
  message_printer()("Creating hexa-core mesh\n");
  const bool dual = (s.uniform || (s.conformal && s.transition_ratio == 2)) && !mesh.csys_name;
  if (dual) {
    // An interrupted dual construction has said so; the fill goes on with the core that exists.
    (void)build_hexcore_dual_core(mesh);
  } else {
    mesh.create_couplings();
    (void)pull_core_back_from_walls(mesh);
    rc = mesh.convert_to_uns(files.out_file, 0);
    if (rc) return rc;
    mesh.free_cell_triangles();
  }
  build_interface_pyramids(mesh);
  if (dual) {
    // The dual core also holds prisms, pyramids and tetrahedra of the volume family (at its
    // corners and grading steps); they bound the cavity as much as the hexahedra, so they go to
    // the filler too, or it fills their space again.
    int family = mesh.resolved.volume_family_number;
    for (int type : {TETRA_4, PYRA_5, PENTA_6})
      mesh.uns_mesh->enumerate_elements(type, [](element* e, void* f) {
        if (e->id() == *static_cast<int*>(f)) e->set_mark(1);
      }, &family);
  }
  rc = run_tetra_fill(mesh);
  if (rc) return rc;
  if (!s.tet2hex && mesh.resolved.volume_family_mode) {
    // Materials come from material points, yet the fill's family is the placeholder: the material
    // set-up found none of them (its flood fill said why), and tetrahedra the material pass could
    // not reach would go out in no material the user named. The run fails instead.
    const char* name = mesh.uns_mesh->family_name(mesh.resolved.volume_family_number);
    struct unassigned_count {
      int family, n;
    } u{mesh.resolved.volume_family_number, 0};
    mesh.uns_mesh->enumerate_elements(TETRA_4, [](element* e, void* p) {
      auto* c = static_cast<unassigned_count*>(p);
      if (e->id() == c->family && e->mark() == 0) ++c->n;
    }, &u);
    if (u.n > 0 && name && std::string(name) == "LIVE") {
      message_printer()("Error: %d tetrahedra of the fill touch no element of a material point's material; the mesh is "
                        "not written\n", u.n);
      return 1;
    }
  }
  unstruct_mesh& uns = *mesh.uns_mesh;
  interface_pass p{&uns, uns.family_id("CARTFACES"), mesh.resolved.mesh_type};
  uns.enumerate_elements(0, [](element* e, void* u) {
    auto* q = static_cast<interface_pass*>(u);
    delete_cartfaces_shell(*q->mesh, e, q->cartfaces, q->mesh_type);
  }, &p);
  (void)fix_orientation_of(uns, TETRA_4);
  (void)fix_orientation_of(uns, PYRA_5);
  if (const int overshared = count_overshared_faces(uns, mesh.n_threads); overshared > 0) {
    message_printer()("Error: %d faces of the filled gap are shared by more than two volume elements (the fill "
                      "overlaps itself); the mesh is not written\n", overshared);
    return 1;
  }
  if (s.smooth_uns_mesh && smooth_hexcore_mesh(mesh, files.geometry_file) != 0) return 1;
  // Unsmoothed, the fill goes out as the filler made it: it gets the same check before writing.
  if (!s.smooth_uns_mesh && check_mesh_before_writing(uns, "the hexa-core fill", mesh.n_threads) != 0) return 1;
  if (s.tet2hex) print_hexcore_summary(mesh);
  // A mesh that could not be written is a failed run: the staged writer leaves no file behind.
  if (has_text(files.out_file)) return write_uns_domain_file(mesh.uns_mesh, files.out_file);
  return 0;
}

}  // namespace gridbrick
