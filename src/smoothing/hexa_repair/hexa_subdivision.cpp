// Hexahedron subdivision into tetrahedra and prisms.
#include "smoothing/hexa_repair/hexa_subdivision.h"

#include <vector>

#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "mesh/orient.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Callers may pass the four nodes in any order, because orient_tetra_nodes settles the order from
// the positions before the element is created.
void make_tetra(unstruct_mesh& mesh, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int family) {
  base_vertex* t[4] = {a, b, c, d};
  vec3 p[4];
  for (int i = 0; i < 4; ++i) t[i]->get_double(p[i]);
  orient_tetra_nodes(p, t);
  create_mesh_element(mesh, TETRA_4, t, family);
}

}  // namespace

// Corners are bit-coded, one bit per axis, so c ^ 7 is the far end of the diagonal. Each
// tetrahedron spans a path of three edges from c to o: for c = 0 and i = 0, f is 6 and the
// tetrahedra are (0, 6, 2, 7) and (0, 6, 4, 7).
void split_hexa_six_tetras(unstruct_mesh& mesh, element* hexa, int c) {
  const int o = c ^ 7;
  for (int i = 0; i < 3; ++i) {
    const int a = (i + 1) % 3, b = (i + 2) % 3;
    const int f = c ^ (1 << a) ^ (1 << b);
    for (const int e : {a, b})
      make_tetra(mesh, hexa->vert(c), hexa->vert(f), hexa->vert(c ^ (1 << e)), hexa->vert(o), hexa->id());
  }
}

void split_vertex_hexas_into_tetras(base_vertex* v, void* pass) {
  repair_pass* rp = static_cast<repair_pass*>(pass);
  // Gathered before any split, since creating and deleting elements changes the incidences this
  // walk follows.
  std::vector<std::pair<element*, int>> hexas;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->type() == HEXA_8) hexas.emplace_back(e, i);
  for (const auto& [h, corner] : hexas) {
    // The split reads the hexahedron's vertices and family, so it has to come before the deletion.
    split_hexa_six_tetras(*rp->mesh, h, corner);
    delete_mesh_element(*rp->mesh, h, nullptr);
  }
  rp->count += int(hexas.size());
}

int split_all_hexas_into_tetras(unstruct_mesh& mesh) {
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_elements(
      HEXA_8, [](element* h, void* u) { split_hexa_six_tetras(*static_cast<repair_pass*>(u)->mesh, h, 0); }, &pass,
      1);
  mesh.enumerate_elements(
      HEXA_8, [](element* h, void* u) { delete_mesh_element(*static_cast<repair_pass*>(u)->mesh, h, nullptr); },
      &pass, 1);
  return 0;
}

// All of face must lie on one side of axis a, with face[0] and face[3] diagonally opposite;
// flipping the bit of a then gives the matching corner of the other face.
int split_hexa_prisms_tetras(unstruct_mesh& mesh, element* hexa, const int face[4], int a) {
  GB_ASSERT(hexa->type() == HEXA_8 && "el->type() == HEXA_8");
  vec3 p[8];
  element_positions(hexa, p);
  const int bit = 1 << a;
  vec3 c0, c1;
  for (int i = 0; i < 4; ++i) {
    c0 += p[face[i]];
    c1 += p[face[i] ^ bit];
  }
  c0 = vec3_div(c0, 4.0);
  c1 = vec3_div(c1, 4.0);
  base_vertex* n[2];
  // The new vertices lie at 0.4 and 0.6 of the way from c0 to c1, so n[0] belongs to the given
  // face and n[1] to the opposite one.
  const vec3 np[2] = {c0 * 0.6 + c1 * 0.4, c1 * 0.6 + c0 * 0.4};
  for (int i = 0; i < 2; ++i) {
    n[i] = mesh.new_vertex();
    n[i]->set_extnum(-1);
    n[i]->set_position(np[i]);
  }
  const int family = hexa->id();
  const int edges[4][2] = {{face[0], face[1]}, {face[0], face[2]}, {face[3], face[2]}, {face[3], face[1]}};
  for (const auto& ed : edges) {
    base_vertex* pr[6] = {hexa->vert(ed[0]), hexa->vert(ed[1]), n[0], hexa->vert(ed[0] ^ bit), hexa->vert(ed[1] ^ bit),
                          n[1]};
    vec3 q[6] = {p[ed[0]], p[ed[1]], np[0], p[ed[0] ^ bit], p[ed[1] ^ bit], np[1]};
    orient_prism_nodes(q, pr);
    create_mesh_element(mesh, PENTA_6, pr, family);
  }
  // The prisms leave a pyramid between each of the two faces and its new vertex; two tetrahedra
  // sharing the diagonal g[0] to g[3] fill it.
  for (int i = 0; i < 2; ++i) {
    int g[4];
    for (int k = 0; k < 4; ++k) g[k] = i == 0 ? face[k] : face[k] ^ bit;
    for (int j = 1; j <= 2; ++j) make_tetra(mesh, hexa->vert(g[0]), hexa->vert(g[j]), hexa->vert(g[3]), n[i], family);
  }
  return 0;
}

// The tetrahedra overlap and are no partition: in a unit cube each has volume 1/6, which makes 4
// in all. Edge (0, 1) gives (0, 1, 2, 5) and (0, 1, 4, 3).
void hexa_edge_tetras(unstruct_mesh& mesh, element* hexa) {
  for (int j = 0; j < 3; ++j) {
    const int A = (j + 1) % 3, B = (j + 2) % 3;
    for (int k = 0; k < 4; ++k) {
      const int e0 = hexa_edge_corners[4 * j + k][0], e1 = hexa_edge_corners[4 * j + k][1];
      make_tetra(mesh, hexa->vert(e0), hexa->vert(e1), hexa->vert(e0 ^ (1 << A)), hexa->vert(e1 ^ (1 << B)),
                 hexa->id());
      make_tetra(mesh, hexa->vert(e0), hexa->vert(e1), hexa->vert(e0 ^ (1 << B)), hexa->vert(e1 ^ (1 << A)),
                 hexa->id());
    }
  }
}

}  // namespace gridbrick
