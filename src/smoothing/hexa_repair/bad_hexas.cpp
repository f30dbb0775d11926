// Poor hexahedra: deletion, pyramids, boundary conversion and face covers.
#include "smoothing/hexa_repair/bad_hexas.h"

#include "mesh/element_type.h"
#include "quality/determinant_checks.h"
#include "quality/quad_face_quality.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "mesh/orient.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr double bad_ratio = double(0.01f);
constexpr double poor_boundary = double(0.1f);

element* first_of_type(element* const* list, int n, int type) {
  for (int i = 0; i < n; ++i)
    if (list[i]->type() == type) return list[i];
  return nullptr;
}

}  // namespace

void mark_bad_hexa(element* hexa, void* pass) {
  vec3 p[8];
  element_positions(hexa, p);
  if (hexa_det_ratio(p) < bad_ratio) {
    hexa->set_mark(1);
    ++static_cast<repair_pass*>(pass)->count;
  }
}

int delete_bad_hexas(unstruct_mesh& mesh) {
  clear_element_marks(mesh, HEXA_8);
  repair_pass marks{&mesh, 0, nullptr};
  mesh.enumerate_elements(HEXA_8, mark_bad_hexa, &marks, 1);
  repair_pass deletion{&mesh, 0, nullptr};
  mesh.enumerate_elements(HEXA_8, delete_marked_element, &deletion, 1);
  if (marks.count) message_printer()("Num. of hexas with det < 0.01 deleted = %d\n", marks.count);
  return marks.count;
}

void split_hexa_into_pyramids(unstruct_mesh& mesh, element* e, base_vertex** apex) {
  if (e->type() != HEXA_8 || e->mark() != 1) return;
  vec3 p[8], centre;
  element_positions(e, p);
  for (int i = 0; i < 8; ++i) centre += p[i];
  centre = vec3_div(centre, 8.0);
  base_vertex* c = mesh.new_vertex();
  c->set_dim(3);
  c->set_position(centre);
  const int family = e->id();
  base_vertex* corners[8];
  for (int i = 0; i < 8; ++i) corners[i] = e->vert(i);
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) {
      const int* f = hexa_face_corners[k][s];
      // Base in cyclic order; the orientation step turns it towards the apex.
      base_vertex* v[5] = {corners[f[0]], corners[f[1]], corners[f[3]], corners[f[2]], c};
      vec3 q[5] = {p[f[0]], p[f[1]], p[f[3]], p[f[2]], centre};
      if (tetra_volume6(q[0], q[1], q[2], q[4]) < 0.0) std::swap(v[0], v[2]);
      create_mesh_element(mesh, PYRA_5, v, family);
    }
  delete_mesh_element(mesh, e, nullptr);
  if (apex) *apex = c;
}

void split_marked_hexa_into_pyramids(element* e, void* pass) {
  split_hexa_into_pyramids(*static_cast<repair_pass*>(pass)->mesh, e, nullptr);
}

int convert_bad_hexas_to_pyramids(unstruct_mesh& mesh) {
  repair_pass marks{&mesh, 0, nullptr};
  mesh.enumerate_elements(HEXA_8, mark_bad_hexa, &marks, 1);
  repair_pass split{&mesh, 0, nullptr};
  mesh.enumerate_elements(0, split_marked_hexa_into_pyramids, &split, 1);
  if (marks.count) message_printer()("Num. of hexas converted to pyramids = %d\n", marks.count);
  return marks.count;
}

void delete_hexa_behind_diamond_quad(element* quad, void* pass) {
  int corners[2];
  if (find_three_shell_corners(quad, corners, 0) != 2) return;
  element* found[4] = {};
  const int n = find_incident_elements(4, quad->verts(), 4, found, nullptr);
  if (n > 2) return;
  if (element* h = first_of_type(found, n, HEXA_8)) {
    repair_pass* p = static_cast<repair_pass*>(pass);
    delete_mesh_element(*p->mesh, h, nullptr);
    ++p->count;
  }
}

int delete_diamond_face_hexas(unstruct_mesh& mesh) {
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(QUAD_4, delete_hexa_behind_diamond_quad, &pass, 1);
  if (pass.count) message_printer()("Num. of diamond face hexas deleted = %d\n", pass.count);
  return pass.count;
}

void mark_hexas_below_marked_pyramid(element* pyramid, void* pass) {
  if (pyramid->mark() == 0) return;
  base_vertex* face[4] = {pyramid->vert(0), pyramid->vert(1), pyramid->vert(3), pyramid->vert(2)};
  element* found[4] = {};
  const int n = find_incident_elements(4, face, 4, found, nullptr);
  for (int i = 0; i < n && i < 4; ++i)
    if (found[i]->type() == HEXA_8) {
      found[i]->set_mark(1);
      ++static_cast<repair_pass*>(pass)->count;
    }
}

void mark_bad_pyramid(element* pyramid, void* pass) {
  vec3 p[5];
  element_positions(pyramid, p);
  double ratio = 0.0;
  if (gauss_point_det_ratio(p, PYRA_5, 4, ratio) != 0) return;
  if (ratio < bad_ratio) {
    pyramid->set_mark(1);
    ++static_cast<repair_pass*>(pass)->count;
  }
}

namespace {

// The quality of the partner quad of an offset layer: the quad is poor when it is.
bool partner_quad_poor(unstruct_mesh& mesh, const element* quad) {
  base_vertex* partner[4];
  for (int i = 0; i < 4; ++i) {
    const int n = quad->vert(i)->extnum();
    if (n == -1) return false;
    partner[i] = mesh.lookup_vertex(n);
    if (!partner[i]) return false;
  }
  vec3 q[4];
  for (int i = 0; i < 4; ++i) partner[i]->get_double(q[i]);
  int corner[4];
  return quad_face_quality(q) < poor_boundary || find_bad_angle_corner(partner, corner);
}

}  // namespace

void convert_boundary_hexa(element* quad, void* pass) {
  repair_pass* rp = static_cast<repair_pass*>(pass);
  unstruct_mesh& mesh = *rp->mesh;
  const repair_settings* settings = static_cast<const repair_settings*>(rp->data);
  bool on_curve = false;
  for (int i = 0; i < 4; ++i)
    if (quad->vert(i)->dim() < 2) on_curve = true;
  if (!on_curve) return;
  vec3 q[4];
  element_positions(quad, q);
  bool bad = settings && settings->offset_layer_built && partner_quad_poor(mesh, quad);
  if (quad_face_quality(q) < poor_boundary) bad = true;
  element* found[4] = {};
  int n = find_incident_elements(4, quad->verts(), 4, found, nullptr);
  element* h = first_of_type(found, n, HEXA_8);
  if (!h && !bad) return;
  base_vertex* apex = nullptr;
  if (h) {
    vec3 p[8];
    element_positions(h, p);
    if (!bad && hexa_det_ratio(p) < poor_boundary) bad = true;
    if (!bad) return;
    h->set_mark(1);
    split_hexa_into_pyramids(mesh, h, &apex);
    n = find_incident_elements(4, quad->verts(), 4, found, nullptr);
  }
  element* pyramid = first_of_type(found, n, PYRA_5);
  if (!pyramid) {
    message_printer()("could not find attached pyramid\n");
    return;
  }
  if (!apex)
    for (int i = 0; i < 5 && !apex; ++i) {
      base_vertex* v = pyramid->vert(i);
      if (v != quad->vert(0) && v != quad->vert(1) && v != quad->vert(2) && v != quad->vert(3)) apex = v;
    }
  int c = 0;
  double best = -3.4028234663852886e38;
  for (int k = 0; k < 4; ++k) {
    const double a = quad_corner_angle(q, k);
    if (a > best) {
      best = a;
      c = k;
    }
  }
  const int shell_family = quad->id(), volume_family = pyramid->id();
  for (const int nb : {c ^ 1, c ^ 2}) {
    base_vertex* tri[3] = {quad->vert(c), quad->vert(nb), quad->vert(c ^ 3)};
    create_mesh_element(mesh, TRI_3, tri, shell_family);
    base_vertex* tet[4] = {tri[0], tri[1], tri[2], apex};
    vec3 tp[4];
    for (int i = 0; i < 4; ++i) tet[i]->get_double(tp[i]);
    orient_tetra_nodes(tp, tet);
    create_mesh_element(mesh, TETRA_4, tet, volume_family);
  }
  delete_mesh_element(mesh, quad, nullptr);
  delete_mesh_element(mesh, pyramid, nullptr);
  ++rp->count;
}

namespace {

struct cover_data {
  unstruct_mesh* mesh;
  int family;
  // A hexahedron with eight distinct corners: the elements on its six sides are found by two
  // incidence walks (at the first face that needs them) instead of a search per face. Its faces
  // come in the face list's order; side[k] is the side of face k.
  element* hexa = nullptr;
  bool sides_known = false;
  int face = 0;
  int counts[6] = {0, 0, 0, 0, 0, 0};
};

constexpr int k_side_of_face[6] = {4, 5, 2, 0, 3, 1};

// The volume and shell elements holding face number `at` (at most 4).
int elements_on_face(cover_data& d, base_vertex** face, int n, int at) {
  if (!d.hexa) {
    element* found[4] = {};
    return find_incident_elements(n, face, 4, found, nullptr);
  }
  if (!d.sides_known) {
    element* out[6][4];
    (void)hexa_side_elements(d.hexa, out, d.counts);
    d.sides_known = true;
  }
  return d.counts[k_side_of_face[at]];
}

int cover_face(base_vertex** face, int n, void* user) {
  cover_data* d = static_cast<cover_data*>(user);
  const int at = d->face++;
  // A face of marked vertices alone stays as it is: the marks are read first, the element search
  // around the face (most of the time of a pass over a large mesh) is made only for the others.
  bool all_marked = true;
  for (int i = 0; i < n; ++i)
    if (face[i]->mark() == 0) all_marked = false;
  if (all_marked) return 0;
  if (elements_on_face(*d, face, n, at) > 1) return 0;
  int type = 0;
  if (n == 3) type = TRI_3;
  if (n == 4) type = QUAD_4;
  if (!type) {
    message_printer()("internal error in adding uncovered faces\n");
    return 0;
  }
  element* shell = create_shell_element(*d->mesh, type, face, d->family);
  if (d->family == 0 && repair_hooks().closest_surface_family(repair_hooks().context, shell) != 0)
    message_printer()("internal error: could not set surf fam for element\n");
  for (int i = 0; i < n; ++i)
    if (face[i]->dim() == 3) face[i]->set_dim(2);
  return 0;
}

}  // namespace

void cover_hexa_faces(element* e, void* pass) {
  if (e->topo_dim() != 3) return;
  // A face of marked vertices alone stays as it is, so an element of marked corners alone has no
  // face to cover: its faces are not walked (a pass after a few deletions touches few elements).
  bool unmarked = false;
  for (int i = 0, n = e->n_verts(); i < n && !unmarked; ++i) unmarked = e->vert(i)->mark() == 0;
  if (!unmarked) return;
  repair_pass* p = static_cast<repair_pass*>(pass);
  cover_data d{p->mesh, p->data ? *static_cast<const int*>(p->data) : 0};
  // The shell a face gets holds that face's corners alone, none of the other faces' of a
  // hexahedron with distinct corners: the sides found before stay right for its later faces.
  if (e->type() == HEXA_8 && element_has_distinct_corners(e, 8)) d.hexa = e;
  e->enumerate_faces(cover_face, &d);
}

}  // namespace gridbrick
