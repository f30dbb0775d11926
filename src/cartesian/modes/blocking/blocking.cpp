// The dual blocking of a hexahedral mesh.
#include "cartesian/modes/blocking/blocking.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <cmath>

#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/dual/dual_mesh.h"
#include "cartesian/fitting/output_check.h"
#include "cartesian/fitting/post_mesh_operations.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/convert/volume_elements.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/multiple_edges.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The crossings of one hexahedron's edges while its dual vertex is placed.
// They are held as record indices: the records grow while the edges are visited, and a pointer
// into them would not survive the growth.
struct crossing_list {
  const CartMesh* mesh;
  blocking_state* state;
  int found[12];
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
  if (slot > 0 && list->n < 12) list->found[list->n++] = slot - 1;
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

// The hexahedron on the other side of face i of e, or null when the face is not one between two
// hexahedra (a mesh with hanging nodes or other elements there is no hexahedral mesh around the
// vertex).
element* across(const face_list& f, int i, const element* e) {
  element* on[4];
  const int m = find_incident_elements(f.size[i], f.v[i], 4, on, nullptr);
  if (m != 2 || (on[0] != e && on[1] != e)) return nullptr;
  element* other = on[0] == e ? on[1] : on[0];
  return other->type() == HEXA_8 ? other : nullptr;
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
  const char* name = mesh.resolved.volume_family_number >= 1 && s.volume_family[0] ? s.volume_family : "LIVE";
  int id = mesh.uns_mesh->family_id(name);
  if (id < 0) {
    id = mesh.uns_mesh->n_families() + 1;
    mesh.uns_mesh->set_family_name(id, name);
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

// The blocks of a blocking that the geometry moved: every block that a dual vertex on the
// geometry turns inside out takes its dual vertices back to their hexahedra's centroids, until no
// block changes (each vertex goes back at most once). The blocks were oriented on the centroids,
// where the dual of a valid hexahedral mesh is positive.
void fit_blocks_to_geometry(blocking_state& state, const std::vector<element*>& blocks) {
  std::vector<vec3> centroid(state.duals.size());
  for (std::size_t i = 0; i < state.duals.size(); ++i) {
    centroid[i] = state.duals[i]->position();
    state.duals[i]->set_extnum(static_cast<int>(i));
    state.duals[i]->set_position(state.fitted[i]);
  }
  std::vector<char> back(state.duals.size(), 0);
  long moved_back = 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (element* e : blocks) {
      if (dual_block_positive(e)) continue;
      for (int k = 0; k < e->n_verts(); ++k) {
        const int i = e->vert(k)->extnum();
        if (i < 0 || i >= static_cast<int>(back.size()) || back[static_cast<std::size_t>(i)]) continue;
        back[static_cast<std::size_t>(i)] = 1;
        const vec3& c = centroid[static_cast<std::size_t>(i)];
        const vec3 at = e->vert(k)->position();
        if (at[0] == c[0] && at[1] == c[1] && at[2] == c[2]) continue;
        e->vert(k)->set_position(c);
        changed = true;
        ++moved_back;
      }
    }
  }
  if (moved_back > 0)
    message_printer()("%ld dual vertices kept at their hexahedra's centroids: on the geometry they would invert "
                      "a block\n", moved_back);
}

// Every face of a block that no other block has gets a shell of the family.
void cover_block_faces(unstruct_mesh& uns, const std::vector<element*>& blocks, int family) {
  struct cover {
    unstruct_mesh* uns;
    int family;
  } c{&uns, family};
  for (element* e : blocks)
    (void)e->enumerate_faces([](base_vertex** f, int n, void* u) {
      if (n != 3 && n != 4) return 0;
      element* on[4];
      const int m = find_incident_elements(n, f, 4, on, nullptr);
      if (m != 1) return 0;
      const auto* c = static_cast<const cover*>(u);
      (void)create_shell_element(*c->uns, n == 3 ? TRI_3 : QUAD_4, f, c->family);
      return 0;
    }, &c);
}

// The family of the blocks' outer faces, "BOUNDARY", made when missing.
int boundary_family(unstruct_mesh& uns) {
  int id = uns.family_id("BOUNDARY");
  if (id < 0) {
    id = uns.n_families() + 1;
    uns.set_family_name(id, "BOUNDARY");
  }
  return id;
}

// Steps 3 to 7 of a blocking on the current mesh: dual vertices (their places on the geometry
// taken when with_geometry), blocks built on the centroids, the dual vertices moved onto the
// geometry where that inverts no block, the input hexahedra deleted; with_geometry also covers
// the blocks' outer faces. Answers the blocks made.
std::vector<element*> block_hexas(CartMesh& mesh, blocking_state& state, bool with_geometry) {
  unstruct_mesh& uns = *mesh.uns_mesh;
  state.mesh = &uns;
  state.family = blocking_family(mesh);
  (void)uns.enumerate_vertices(set_vertex_mark, nullptr);
  const std::vector<element*> hexas = hexas_of(uns);
  state.fitted.clear();
  state.fitted.reserve(hexas.size());
  for (element* h : hexas) {
    state.fitted.push_back(with_geometry ? hexa_dual_position(mesh, state, h) : vec3());
    (void)add_hexa_dual_vertex(state, h, nullptr);
  }
  for (element* h : hexas) set_element_mark(h, nullptr);
  std::vector<element*> blocks;
  for (base_vertex* v : vertices_of(uns))
    if (element* e = create_vertex_dual_block(state, v)) blocks.push_back(e);
  repair_pass pass;
  pass.mesh = &uns;
  for (element* h : hexas) delete_marked_element(h, &pass);
  if (with_geometry && !state.not_hexahedral) {
    fit_blocks_to_geometry(state, blocks);
    cover_block_faces(uns, blocks, boundary_family(uns));
  }
  return blocks;
}

// The faces of the hexahedra that no second hexahedron has: the mesh's boundary (with or without
// a shell there), as vertex lists.
struct open_faces {
  std::vector<std::array<base_vertex*, 4>> faces;
};

open_faces open_hexa_faces(unstruct_mesh& uns) {
  open_faces out;
  for (element* h : hexas_of(uns))
    (void)h->enumerate_faces([](base_vertex** f, int n, void* u) {
      if (n != 4) return 0;
      element* on[4];
      int hexas = 0;
      const int m = find_incident_elements(n, f, 4, on, nullptr);
      for (int i = 0; i < m && i < 4; ++i) hexas += on[i]->type() == HEXA_8;
      if (hexas < 2) static_cast<open_faces*>(u)->faces.push_back({f[0], f[1], f[2], f[3]});
      return 0;
    }, &out);
  return out;
}

// Whether the point lies in the plane of the quadrilateral (bit-coded corners) and inside it.
bool inside_quad(const std::array<base_vertex*, 4>& q, const vec3& p) {
  const vec3 c[4] = {q[0]->position(), q[1]->position(), q[3]->position(), q[2]->position()};  // cyclic
  const vec3 n = (c[2] - c[0]).cross(c[3] - c[1]);
  const double area2 = n.length();
  if (!(area2 > 0)) return false;
  const double size = std::sqrt(area2);
  if (std::fabs(n.dot(p - c[0])) / area2 > 1e-6 * size) return false;
  double sign = 0;
  for (int i = 0; i < 4; ++i) {
    const double s = (c[(i + 1) % 4] - c[i]).cross(p - c[i]).dot(n);
    if (std::fabs(s) <= 1e-9 * area2) return false;
    if (sign == 0) sign = s;
    if ((s > 0) != (sign > 0)) return false;
  }
  return true;
}

// A vertex where the open faces overlap, or null. The open faces of a conformal hexahedral mesh
// only meet at their edges; at a level step the finer faces lie inside the coarse face they touch
// (a corner in common, the centre of each inside it), which is where the hanging nodes are.
base_vertex* hanging_vertex(const open_faces& open) {
  std::vector<std::pair<int, int>> at;  // (vertex number, open face)
  at.reserve(open.faces.size() * 4);
  for (std::size_t f = 0; f < open.faces.size(); ++f)
    for (base_vertex* v : open.faces[f]) at.push_back({v->number(), static_cast<int>(f)});
  std::sort(at.begin(), at.end());
  for (std::size_t i = 0; i < at.size();) {
    std::size_t j = i;
    while (j < at.size() && at[j].first == at[i].first) ++j;
    for (std::size_t a = i; a < j; ++a)
      for (std::size_t b = i; b < j; ++b) {
        if (a == b) continue;
        const auto& outer = open.faces[static_cast<std::size_t>(at[a].second)];
        const auto& inner = open.faces[static_cast<std::size_t>(at[b].second)];
        vec3 centre;
        for (base_vertex* v : inner) centre += v->position();
        if (inside_quad(outer, centre * 0.25)) {
          for (base_vertex* v : outer)
            if (v->number() == at[i].first) return v;
        }
      }
    i = j;
  }
  return nullptr;
}

// The vertices of the open faces lie on the mesh's boundary: they get dim 2, so that they are
// blocked as boundary vertices.
void mark_open_face_vertices(const open_faces& open) {
  for (const auto& f : open.faces)
    for (base_vertex* v : f)
      if (v->dim() > 2) v->set_dim(2);
}

}  // namespace

base_vertex* add_hexa_dual_vertex(blocking_state& state, element* hexa, const vec3* position) {
  GB_ASSERT(hexa->type() == HEXA_8 && "el->type() == HEXA_8");
  vec3 p;
  if (position)
    p = *position;
  else
    hexa->centroid(p);
  base_vertex* v = state.mesh->new_vertex();
  v->set_position(p);
  v->set_dim(3);
  v->set_mark(0);
  hexa->set_extnum(static_cast<int>(state.duals.size()));
  state.duals.push_back(v);
  return v;
}

vec3 hexa_dual_position(CartMesh& mesh, blocking_state& state, element* hexa) {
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
  if (list.n == 0) return centroid;
  const edge_crossing* points[12];
  for (int i = 0; i < list.n; ++i) points[i] = &state.edges.records[static_cast<std::size_t>(list.found[i])];
  double start[3] = {centroid[0], centroid[1], centroid[2]}, out[3];
  if (compute_minQEF(mesh, points, list.n, out, start) != 0) {
    message_printer()("could not compute min QEF for hex: %d\n", hexa->number());
    return centroid;
  }
  const vec3 at(out[0], out[1], out[2]);
  // A minimiser that ran off (a degenerate set of planes) is no place for a vertex.
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(at[a])) return centroid;
  return at;
}

void create_hexa_dual_vertex(CartMesh& mesh, blocking_state& state, element* hexa) {
  const vec3 at = hexa_dual_position(mesh, state, hexa);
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
  if (!list[1] || !list[2]) return -1;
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
      element* next = across(f, j, list[i]);
      if (!next) return -1;
      list[n++] = next;
      break;
    }
  }
  for (int i = 0; i < n; ++i) out[i] = list[i];
  if (n != k) {
    // The element is built from the hexahedra found; out holds no more than those.
    message_printer()("error in ordering neighbor hexas\n");
    return n;
  }
  return k;
}

element* create_vertex_dual_block(blocking_state& state, base_vertex* v) {
  if (v->mark() == 0 || v->dim() != 3) return nullptr;
  element* around[8];
  const int k = neighbor_hexas_inorder(v, around);
  if (k < 0) {
    if (!state.not_hexahedral) state.not_hexahedral = v;
    return nullptr;
  }
  if (k != 8 && k != 6 && k != 4) return nullptr;
  base_vertex* corners[8];
  int n = 0;
  for (int i = 0; i < k; ++i) {
    const int d = around[i]->extnum();
    if (d >= 0 && d < static_cast<int>(state.duals.size())) corners[n++] = state.duals[static_cast<std::size_t>(d)];
  }
  element* e = create_volume_element(*state.mesh, n, corners, state.family, 1);
  if (e) e->set_extnum(-1);
  return e;
}

int create_dual_blocking(CartMesh& mesh, const char* path) {
  const int rc = read_domain_into_new_mesh(mesh.uns_mesh, path);
  if (rc) return rc;
  unstruct_mesh& uns = *mesh.uns_mesh;
  if (uns.n_elements(HEXA_8) == 0) {
    message_printer()("Error: %s: the mesh has no HEXA_8 elements to block\n", path);
    return 1;
  }
  if (const int couplings = uns.n_couplings(); couplings > 0) {
    message_printer()("Error: %s: the mesh has %d hanging-node couplings; the dual blocking needs a conformal "
                      "hexahedral mesh\n",
                      path, couplings);
    return 1;
  }
  set_vertex_dims_by_elements(uns);
  std::vector<element*> quads;
  (void)uns.enumerate_elements(QUAD_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &quads);
  for (element* q : quads) (void)delete_mesh_element(uns, q, nullptr);
  const open_faces open = open_hexa_faces(uns);
  if (const base_vertex* v = hanging_vertex(open)) {
    message_printer()("Error: %s: the hexahedra have hanging nodes (a level step whose faces are not joined face "
                      "to face, near vertex %d); the dual blocking needs a conformal hexahedral mesh\n",
                      path, v->number());
    return 1;
  }
  mark_open_face_vertices(open);
  blocking_state state;
  (void)block_hexas(mesh, state, true);
  if (state.not_hexahedral) {
    message_printer()("Error: %s: around vertex %d a face is not between two hexahedra (hanging nodes or other "
                      "elements); the dual blocking needs a conformal hexahedral mesh\n",
                      path, state.not_hexahedral->number());
    return 1;
  }
  delete_loose_vertices(uns);
  return check_mesh_before_writing(uns, "the dual blocking", mesh.n_threads);
}

bool dual_block_positive(const element* e) {
  vec3 p[8];
  const int n = e->n_verts();
  if (n > 8) return false;
  for (int i = 0; i < n; ++i) p[i] = e->vert(i)->position();
  auto corner = [&](int a, int b, int c, int d) { return orient3d(p[a], p[b], p[c], p[d]) > 0; };
  switch (e->type()) {
    case TETRA_4:
      return corner(0, 1, 2, 3);
    case PENTA_6:
      return corner(0, 1, 2, 3) && corner(1, 2, 0, 4) && corner(2, 0, 1, 5) && corner(3, 5, 4, 0) &&
             corner(4, 3, 5, 1) && corner(5, 4, 3, 2);
    case HEXA_8:
      // Corner c = x + 2y + 4z: its edges go to c^1, c^2 and c^4, a right-handed frame at the
      // corners with an even number of set bits and a mirrored one at the others.
      for (int c = 0; c < 8; ++c) {
        const bool even = ((c ^ (c >> 1) ^ (c >> 2)) & 1) == 0;
        if (!(even ? corner(c, c ^ 1, c ^ 2, c ^ 4) : corner(c, c ^ 2, c ^ 1, c ^ 4))) return false;
      }
      return true;
    default:
      return false;
  }
}

int run_blocking(CartMesh& mesh, const char* uns_file) { return create_dual_blocking(mesh, uns_file); }

int bodyfit_dual_blocking(CartMesh& mesh) {
  int rc = mesh.refine();
  if (rc) return rc;
  mesh.free_edges();
  if (!mesh.uns_mesh) mesh.uns_mesh = std_mesh_create();
  mesh.build_node_table();
  rc = create_dual_mesh(mesh, dual_bodyfit);
  if (rc) return rc;
  rc = post_mesh_operations(mesh);
  if (rc) return rc;
  repair_settings repair;
  repair.bodyfit = 1;
  repair.fix_multiple = mesh.settings.fix_multiple;
  repair.split_degen = mesh.split_degen;
  repair.surface_mesh_type = mesh.surface_mesh_type;
  fix_multiple_edges(*mesh.uns_mesh, repair);
  blocking_state state;
  (void)block_hexas(mesh, state, false);
  delete_loose_vertices(*mesh.uns_mesh);
  return 0;
}

}  // namespace gridbrick
