// The dual blocking of a hexahedral mesh.
#include "cartesian/modes/blocking/blocking.h"

#include <algorithm>
#include <cmath>

#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/convert/dual_mesh.h"
#include "cartesian/convert/vertex_passes.h"
#include "cartesian/convert/volume_elements.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "utils/current_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The crossings of one hexahedron's edges while its dual vertex is placed.
struct crossing_list {
  const CartMesh* mesh;
  blocking_state* state;
  const edge_crossing* found[12];
  int n = 0;
};

int blocking_edge_crossing(base_vertex** v, int, void* user) {
  auto* list = static_cast<crossing_list*>(user);
  dual_edge_table& table = list->state->edges;
  bool inserted = false;
  const uint64_t a = static_cast<uint64_t>(static_cast<uint32_t>(v[0]->number()));
  const uint64_t b = static_cast<uint64_t>(static_cast<uint32_t>(v[1]->number()));
  int32_t& slot = table.map.find_or_insert(a, b, &inserted);
  if (inserted) {
    float seg[6];
    const vec3 p = v[0]->position(), q = v[1]->position();
    for (int k = 0; k < 3; ++k) {
      seg[k] = static_cast<float>(p[k]);
      seg[3 + k] = static_cast<float>(q[k]);
    }
    float pts[2][3], normals[2][3];
    const int hits = list->mesh->geometry.segment_intersections(seg, pts, normals, 1e-6f, 0);
    GB_ASSERT(hits < 2 && "nxpts < 2");
    if (hits == 1) {
      edge_crossing rec;
      for (int k = 0; k < 3; ++k) {
        rec.point[k] = pts[0][k];
        rec.normal[k] = normals[0][k];
      }
      table.records.push_back(rec);
      slot = static_cast<int32_t>(table.records.size());
    }
  }
  if (slot > 0 && list->n < 12) list->found[list->n++] = &table.records[static_cast<std::size_t>(slot - 1)];
  return 0;
}

// The faces of an element, gathered (at most 6 of at most 4 vertices).
struct face_list {
  base_vertex* v[6][4];
  int size[6];
  int n = 0;
};

int gather_face(base_vertex** f, int n, void* user) {
  auto* list = static_cast<face_list*>(user);
  if (list->n >= 6 || n > 4) return 0;
  for (int i = 0; i < n; ++i) list->v[list->n][i] = f[i];
  list->size[list->n++] = n;
  return 0;
}

bool face_has(const face_list& f, int i, const base_vertex* v) {
  for (int k = 0; k < f.size[i]; ++k)
    if (f.v[i][k] == v) return true;
  return false;
}

// The element on the other side of face i of e.
element* across(const face_list& f, int i, const element* e) {
  element* on[4];
  const int m = find_incident_elements(f.size[i], f.v[i], 4, on, nullptr);
  GB_ASSERT(m == 2 && "nadj == 2");
  return on[0] == e ? on[1] : on[0];
}

// The elements that have (v, u) as an edge, at most 50.
int edge_elements(base_vertex* v, base_vertex* u, element* out[50]) {
  element* holding[50];
  const int n = std::min(50, find_elements_with_vertex_pair(v, u, 50, holding, -1));
  int m = 0;
  for (int i = 0; i < n; ++i)
    if (holding[i]->has_edge(v, u)) out[m++] = holding[i];
  return m;
}

bool listed(element* const* list, int n, const element* e) {
  for (int i = 0; i < n; ++i)
    if (list[i] == e) return true;
  return false;
}

struct neighbor_walk {
  std::vector<base_vertex*> v;
};

// The family of the blocks: the volume family, "LIVE" when none was chosen (a block of no family
// would not be a family of the written file).
int blocking_family(CartMesh& mesh) {
  const mesher_settings& s = mesh.settings;
  const char* name = s.volume_family_number >= 1 && s.volume_family[0] ? s.volume_family : "LIVE";
  int id = current_uns_mesh->family_id(name);
  if (id < 0) {
    id = current_uns_mesh->n_families() + 1;
    current_uns_mesh->set_family_name(id, name);
  }
  return id;
}

// The HEXA_8 of the mesh, gathered (the passes below add and delete elements).
std::vector<element*> hexas_of(unstruct_mesh& m) {
  std::vector<element*> out;
  (void)m.enumerate_elements(HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                             &out);
  return out;
}

std::vector<base_vertex*> vertices_of(unstruct_mesh& m) {
  std::vector<base_vertex*> out;
  (void)m.enumerate_vertices([](base_vertex* v, void* u) { static_cast<std::vector<base_vertex*>*>(u)->push_back(v); },
                             &out);
  return out;
}

// Steps 3 to 7 of a blocking on the current mesh: dual vertices (on the geometry when with_geometry),
// blocks, the input hexahedra deleted.
void block_hexas(CartMesh& mesh, blocking_state& state, bool with_geometry) {
  unstruct_mesh& uns = *current_uns_mesh;
  state.family = blocking_family(mesh);
  (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
  const std::vector<element*> hexas = hexas_of(uns);
  for (element* h : hexas) {
    if (with_geometry)
      create_hexa_dual_vertex(mesh, state, h);
    else
      (void)add_hexa_dual_vertex(state, h, nullptr);
  }
  for (element* h : hexas) set_element_mark(h, nullptr);
  for (base_vertex* v : vertices_of(uns)) create_vertex_dual_block(state, v);
  repair_pass pass;
  pass.mesh = &uns;
  for (element* h : hexas) delete_marked_element(h, &pass);
}

}  // namespace

base_vertex* add_hexa_dual_vertex(blocking_state& state, element* hexa, const vec3* position) {
  GB_ASSERT(hexa->type() == HEXA_8 && "el->type() == HEXA_8");
  vec3 p;
  if (position)
    p = *position;
  else
    hexa->centroid(p);
  base_vertex* v = current_uns_mesh->new_vertex();
  v->set_position(p);
  v->set_dim(3);
  v->set_mark(0);
  hexa->set_extnum(static_cast<int>(state.duals.size()));
  state.duals.push_back(v);
  return v;
}

void create_hexa_dual_vertex(CartMesh& mesh, blocking_state& state, element* hexa) {
  double box[6];
  for (int k = 0; k < 8; ++k) {
    const vec3 p = hexa->vert(k)->position();
    for (int a = 0; a < 3; ++a) {
      box[a] = k == 0 ? p[a] : std::min(box[a], p[a]);
      box[3 + a] = k == 0 ? p[a] : std::max(box[3 + a], p[a]);
    }
  }
  crossing_list list{&mesh, &state, {}, 0};
  box_item_list found;
  if (mesh.geometry.has_tree()) (void)mesh.geometry.query_tree(box, found);
  if (!found.empty()) (void)hexa->enumerate_edges(blocking_edge_crossing, &list);
  vec3 centroid;
  hexa->centroid(centroid);
  vec3 at = centroid;
  if (list.n > 0) {
    double start[3] = {centroid[0], centroid[1], centroid[2]}, out[3];
    if (compute_minQEF(mesh, list.found, list.n, out, start) != 0) {
      message_printer()("could not compute min QEF for hex: %d\n", hexa->number());
    } else {
      at = vec3(out[0], out[1], out[2]);
    }
  }
  (void)add_hexa_dual_vertex(state, hexa, &at);
}

int neighbor_hexas_inorder(base_vertex* v, element* out[8]) {
  if (v->dim() != 3) return 0;
  int k = 0;
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != HEXA_8) continue;
    if (k == 8) {
      message_printer()("error: polyhedral element for dual at vertex %d\n", v->number());
      return 0;
    }
    out[k++] = e;
  }
  if (k != 8 && k != 6) return k;
  neighbor_walk walk;
  (void)v->for_each_neighbor([](base_vertex*, base_vertex* w, void* u) { static_cast<neighbor_walk*>(u)->v.push_back(w); },
                             &walk);
  base_vertex* u = nullptr;
  element* on_edge[50];
  int n_on_edge = 0;
  for (base_vertex* w : walk.v) {
    const int m = edge_elements(v, w, on_edge);
    if (m == 0) continue;
    if (k == 8 || m == 3) {
      u = w;
      n_on_edge = m;
      break;
    }
  }
  if (!u) {
    message_printer()("could not order prism verts in neighbor_hexas_inorder\n");
    return 0;
  }
  element* h0 = on_edge[0];
  face_list faces;
  (void)h0->enumerate_faces(gather_face, &faces);
  int with_edge[2] = {-1, -1}, n_with = 0;
  for (int i = 0; i < faces.n && n_with < 2; ++i)
    if (face_has(faces, i, v) && face_has(faces, i, u)) with_edge[n_with++] = i;
  GB_ASSERT(n_with == 2);
  element* list[8];
  int n = 0;
  list[n++] = h0;
  list[n++] = across(faces, with_edge[0], h0);
  list[n++] = across(faces, with_edge[1], h0);
  if (k == 8) {
    for (int i = 0; i < n_on_edge; ++i)
      if (!listed(list, n, on_edge[i])) {
        list[n++] = on_edge[i];
        break;
      }
  }
  const int ring = n;
  for (int i = 0; i < ring && n < 8; ++i) {
    face_list f;
    (void)list[i]->enumerate_faces(gather_face, &f);
    for (int j = 0; j < f.n; ++j) {
      if (!face_has(f, j, v) || face_has(f, j, u)) continue;
      list[n++] = across(f, j, list[i]);
      break;
    }
  }
  if (n != k) message_printer()("error in ordering neighbor hexas\n");
  for (int i = 0; i < n; ++i) out[i] = list[i];
  return k;
}

void create_vertex_dual_block(blocking_state& state, base_vertex* v) {
  if (v->mark() == 0 || v->dim() != 3) return;
  element* around[8];
  const int k = neighbor_hexas_inorder(v, around);
  if (k != 8 && k != 6 && k != 4) return;
  base_vertex* corners[8];
  int n = 0;
  for (int i = 0; i < k; ++i) {
    const int d = around[i]->extnum();
    if (d >= 0 && d < static_cast<int>(state.duals.size())) corners[n++] = state.duals[static_cast<std::size_t>(d)];
  }
  element* e = create_volume_element(n, corners, state.family, 0, 0, 1);
  if (e) e->set_extnum(-1);
}

int create_dual_blocking(CartMesh& mesh, const char* path) {
  const int rc = read_domain_into_new_mesh(path);
  if (rc) return rc;
  unstruct_mesh& uns = *current_uns_mesh;
  if (uns.n_elements(HEXA_8) == 0) {
    message_printer()("Error: %s: the mesh has no HEXA_8 elements to block\n", path);
    return 1;
  }
  set_vertex_dims_by_elements(uns);
  std::vector<element*> quads;
  (void)uns.enumerate_elements(QUAD_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &quads);
  for (element* q : quads) (void)delete_mesh_element(uns, q, nullptr);
  blocking_state state;
  block_hexas(mesh, state, true);
  delete_loose_vertices(uns);
  return 0;
}

int run_blocking(CartMesh& mesh, const char* uns_file) { return create_dual_blocking(mesh, uns_file); }

int bodyfit_dual_blocking(CartMesh& mesh) {
  int rc = mesh.refine();
  if (rc) return rc;
  mesh.free_edges();
  if (!current_uns_mesh) current_uns_mesh = std_mesh_create();
  mesh.build_node_table();
  rc = create_dual_mesh(mesh, dual_bodyfit);
  if (rc) return rc;
  repair_settings repair;
  repair.bodyfit = 1;
  repair.fix_multiple = mesh.settings.fix_multiple;
  repair.split_degen = mesh.split_degen;
  repair.surface_mesh_type = mesh.surface_mesh_type;
  fix_multiple_edges(*current_uns_mesh, repair);
  blocking_state state;
  block_hexas(mesh, state, false);
  delete_loose_vertices(*current_uns_mesh);
  return 0;
}

}  // namespace gridbrick
