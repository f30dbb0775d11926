// Interface elements between the hexahedral core and the tetrahedral fill.
#include "cartesian/convert/interface_elements.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/octree/cell_faces.h"
#include "mesh/element_split.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/smoother_mesh/sound_element.h"
#include "utils/current_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The elements on a face, at most four looked at; the count of volume elements among them.
struct face_elements {
  element* e[4] = {nullptr, nullptr, nullptr, nullptr};
  int n = 0;
  int n_volume = 0;
  element* volume = nullptr;
  face_elements(base_vertex* const* nodes, int count) {
    n = find_incident_elements(count, nodes, 4, e, nullptr);
    if (n > 4) n = 4;
    for (int i = 0; i < n; ++i)
      if (e[i] && e[i]->topo_dim() == 3) {
        if (!volume) volume = e[i];
        ++n_volume;
      }
  }
  [[nodiscard]] int n_surface() const {
    int k = 0;
    for (int i = 0; i < n; ++i) k += e[i] && e[i]->topo_dim() == 2;
    return k;
  }
  [[nodiscard]] int count_type(int type) const {
    int k = 0;
    for (int i = 0; i < n; ++i) k += e[i] && e[i]->type() == type;
    return k;
  }
};

vec3 position_of(base_vertex* v) {
  vec3 p;
  v->get_double(p);
  return p;
}

}  // namespace

void pyramid_apex_init(pyramid_apex& record, unstruct_mesh& uns, base_vertex* apex, int mark) {
  record.mesh = &uns;
  record.apex = apex;
  record.mark = mark;
}

element* build_pyramid_on_quad(base_vertex** nodes, int nv, pyramid_apex& record) {
  GB_ASSERT(nv == 4 && "nv == 4");
  // Mesh corner order a, b, c, d is bit-coded: the cycle is a, b, d, c.
  base_vertex* base[5] = {nodes[0], nodes[1], nodes[3], nodes[2], record.apex};
  const vec3 p0 = position_of(base[0]), p1 = position_of(base[1]), p3 = position_of(base[3]);
  const vec3 t = position_of(record.apex);
  if ((p1 - p0).cross(p3 - p0).dot(t - p0) < 0) std::swap(base[1], base[3]);
  element* pyramid = record.mesh->new_element(PYRA_5);
  GB_ASSERT(pyramid && "new_element");
  pyramid->connect(base, next_element_number(*record.mesh), record.family);
  pyramid->set_mark(record.mark);
  return pyramid;
}

int build_pyramid_on_quad_cb(base_vertex** nodes, int nv, void* record) {
  (void)build_pyramid_on_quad(nodes, nv, *static_cast<pyramid_apex*>(record));
  return 0;
}

void delete_cartfaces_shell(unstruct_mesh& uns, element* e, int family, int mesh_type) {
  if (e->id() != family) return;
  if (mesh_type == 1 && e->type() == QUAD_4) {
    const face_elements f(e->verts(), 4);
    if (f.n_volume == 1 && f.volume->type() == HEXA_8) {
      e->set_mark(0);
      return;
    }
  }
  (void)delete_mesh_element(uns, e, nullptr);
}

int mesh_family_id(unstruct_mesh& uns, const char* name) {
  int id = uns.family_id(name);
  if (id < 0) {
    id = uns.n_families() + 1;
    uns.set_family_name(id, name);
  }
  return id;
}

int cartfaces_family(unstruct_mesh& uns) { return mesh_family_id(uns, "CARTFACES"); }

int add_cartfaces_family(unstruct_mesh& uns) {
  const int id = uns.n_families() + 1;
  uns.set_family_name(id, "CARTFACES");
  return id;
}

void mark_hexa_behind_cartfaces_quad(element* quad, int family, int mesh_type) {
  if (quad->type() != QUAD_4 || quad->id() != family) return;
  if (mesh_type == 1 && quad->mark() != 0) return;
  const face_elements f(quad->verts(), 4);
  if (f.n_volume != 1) return;
  if (f.volume->mark() != 2) f.volume->set_mark(1);
  quad->set_mark(1);
}

void delete_pyramids_on_quad(unstruct_mesh& uns, element* quad, int family) {
  if (quad->type() != QUAD_4 || quad->id() != family) return;
  const face_elements f(quad->verts(), 4);
  for (int i = 0; i < f.n; ++i)
    if (f.e[i]->type() == PYRA_5) (void)delete_mesh_element(uns, f.e[i], nullptr);
}

namespace {

struct free_pyramid_test {
  bool keep = false;
};

int pyramid_face_keeps(base_vertex** nodes, int n, void* user) {
  auto* t = static_cast<free_pyramid_test*>(user);
  const face_elements f(nodes, n);
  if (f.count_type(HEXA_8) > 0 || (n == 4 && f.count_type(QUAD_4) > 0)) t->keep = true;
  return 0;
}

// The nodes each coupling names, as (vertex, coupling) pairs sorted by vertex (by address: the
// table answers membership only, no output follows its order). A face all of whose corners one
// coupling names lies on a coarse face the coupling joins to finer ones: the hexahedron on its
// other side shares no face with it, yet it is there.
class coupling_node_sets {
 public:
  explicit coupling_node_sets(unstruct_mesh& m) {
    m.enumerate_couplings(
        [](coupling_info* ci, void* u) {
          auto* self = static_cast<coupling_node_sets*>(u);
          const int k = self->n_couplings_++;
          for (int i = 0; i < ci->n_coarse_entries(); ++i)
            if (ci->coarse[i]) self->entries_.emplace_back(ci->coarse[i], k);
          for (int i = 0; i < ci->n_fine_entries(); ++i)
            if (ci->fine[i]) self->entries_.emplace_back(ci->fine[i], k);
        },
        this);
    std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
  }
  [[nodiscard]] bool joins(base_vertex* const* nodes, int n) const {
    if (entries_.empty()) return false;
    const auto first = std::equal_range(entries_.begin(), entries_.end(), nodes[0], by_vertex());
    for (auto it = first.first; it != first.second; ++it) {
      bool all = true;
      for (int i = 1; i < n && all; ++i) all = std::binary_search(entries_.begin(), entries_.end(), entry(nodes[i], it->second));
      if (all) return true;
    }
    return false;
  }

 private:
  using entry = std::pair<const base_vertex*, int>;
  struct by_vertex {
    bool operator()(const entry& a, const base_vertex* v) const { return std::less<const base_vertex*>()(a.first, v); }
    bool operator()(const base_vertex* v, const entry& a) const { return std::less<const base_vertex*>()(v, a.first); }
  };
  std::vector<entry> entries_;
  int n_couplings_ = 0;
};

// The measure samples the pyramid at a few points in single precision: a pyramid of a warped
// hexahedron can pass it with a corner turned over, which the mesh check then refuses. A pyramid
// that is not sound by the check's own exact test is bad as well.
void mark_bad_or_unsound_pyramid(element* pyramid, void* pass) {
  mark_bad_pyramid(pyramid, pass);
  if (pyramid->mark() != 0 || element_is_sound(pyramid)) return;
  pyramid->set_mark(1);
  ++static_cast<repair_pass*>(pass)->count;
}

// A pyramid whose base is a piece of a coupled coarse face (or the coarse face itself) rests on
// the hexahedron the coupling joins it to: it stays. Taken away, it opens the coupled face to the
// cavity, which the filler takes as closed by the coupling, and the fill leaks there.
struct free_pyramid_pass {
  unstruct_mesh* mesh;
  const coupling_node_sets* coupled;
};

void delete_free_pyramid_beside_couplings(element* pyramid, void* user) {
  if (pyramid->type() != PYRA_5) return;
  const auto* p = static_cast<const free_pyramid_pass*>(user);
  base_vertex* base[4] = {pyramid->vert(0), pyramid->vert(1), pyramid->vert(2), pyramid->vert(3)};
  if (p->coupled->joins(base, 4)) return;
  delete_free_pyramid(*p->mesh, pyramid);
}

struct cover_pass {
  unstruct_mesh* mesh;
  int family;
  vec3 centre;
};

// A face pass that makes shells of a family in a mesh.
struct shell_pass {
  unstruct_mesh* mesh;
  int family;
};

int cover_open_pyramid_face(base_vertex** nodes, int n, void* user) {
  const auto* c = static_cast<const cover_pass*>(user);
  const face_elements f(nodes, n);
  if (f.n_volume != 1 || f.n_surface() != 0 || f.volume->type() != PYRA_5) return 0;
  if (n == 4) {
    message_printer()("Error: open faces in pyramids; please check the final mesh\n");
    return 0;
  }
  base_vertex* v[3] = {nodes[0], nodes[1], nodes[2]};
  const vec3 p0 = position_of(v[0]), p1 = position_of(v[1]), p2 = position_of(v[2]);
  if ((p1 - p0).cross(p2 - p0).dot(c->centre - p0) > 0) std::swap(v[1], v[2]);
  element* t = create_mesh_element(*c->mesh, TRI_3, v, c->family);
  t->set_mark(1);
  return 0;
}

int add_quad_between_hexa_and_pyramid(base_vertex** nodes, int n, void* pass) {
  if (n != 4) return 0;
  const face_elements f(nodes, n);
  if (f.n != 2 || f.count_type(HEXA_8) != 1 || f.count_type(PYRA_5) != 1) return 0;
  const auto* s = static_cast<const shell_pass*>(pass);
  element* q = create_mesh_element(*s->mesh, QUAD_4, nodes, s->family);
  q->set_mark(1);
  return 0;
}

int cover_open_quad_face(base_vertex** nodes, int n, void* pass) {
  if (n != 4) return 0;
  const face_elements f(nodes, n);
  if (f.n != 1) return 0;
  const auto* s = static_cast<const shell_pass*>(pass);
  (void)create_mesh_element(*s->mesh, QUAD_4, nodes, s->family);
  return 0;
}

int boundary_face_flag(base_vertex** nodes, int n, void* flag) {
  const face_elements f(nodes, n);
  if (f.n == 1) *static_cast<int*>(flag) = 1;
  return 0;
}

}  // namespace

void delete_free_pyramid(unstruct_mesh& uns, element* pyramid) {
  if (pyramid->type() != PYRA_5) return;
  free_pyramid_test t;
  (void)pyramid->enumerate_faces(pyramid_face_keeps, &t);
  if (!t.keep) (void)delete_mesh_element(uns, pyramid, nullptr);
}

namespace {

// The mesh keeps the corners of quadrilaterals and hexahedra bit-coded (0 1 3 2 around a side);
// the split wants them cyclic: positions 2 and 3 of each group of four change places.
void corner_numbers_to_cyclic(int* numbers, int corners) {
  for (int g = 0; g + 4 <= corners; g += 4) std::swap(numbers[g + 2], numbers[g + 3]);
}

bool has_bit_coded_corners(int type) {
  return type == QUAD_4 || type == QUAD_8 || type == QUAD_9 || type == HEXA_8 || type == HEXA_20 ||
         type == HEXA_27;
}

}  // namespace

void split_marked_element_into_simplices(unstruct_mesh& uns, element* e) {
  if (e->mark() == 0) return;
  const int type = e->type();
  const int nv = e->n_verts();
  constexpr int k_max_nodes = 27;
  GB_ASSERT(nv <= k_max_nodes && "nv <= 27");
  int numbers[k_max_nodes], twins[k_max_nodes];
  for (int i = 0; i < nv; ++i) {
    const base_vertex* v = e->vert(i);
    numbers[i] = v->number();
    twins[i] = v->ptwin() ? v->ptwin()->number() : -1;
  }
  // Only the corners take part in the split; higher-order nodes stay where they are.
  if (has_bit_coded_corners(type)) {
    corner_numbers_to_cyclic(numbers, element_type_corners(type));
    corner_numbers_to_cyclic(twins, element_type_corners(type));
  }
  int pieces[4 * 6];
  const int count = split_element_to_simplices(type, numbers, twins, pieces);
  if (count == 0) return;
  const int piece_type = count > 0 ? TETRA_4 : TRI_3;
  const int piece_nodes = count > 0 ? 4 : 3;
  const int n_pieces = count > 0 ? count : -count;
  for (int p = 0; p < n_pieces; ++p) {
    base_vertex* nodes[4];
    for (int j = 0; j < piece_nodes; ++j) {
      int k = 0;
      while (k < nv && e->vert(k)->number() != pieces[4 * p + j]) ++k;
      GB_ASSERT(k < nv && "k < nv");
      nodes[j] = e->vert(k);
    }
    (void)create_mesh_element(uns, piece_type, nodes, e->id());
  }
  (void)delete_mesh_element(uns, e, nullptr);
}

void cover_open_pyramid_faces(unstruct_mesh& uns, element* e, int cartfaces) {
  cover_pass c{&uns, cartfaces, vec3()};
  e->centroid(c.centre);
  (void)e->enumerate_faces(cover_open_pyramid_face, &c);
}

void add_quads_between_hexas_and_pyramids(unstruct_mesh& uns, element* e, int family) {
  shell_pass s{&uns, family};
  (void)e->enumerate_faces(add_quad_between_hexa_and_pyramid, &s);
}

void cover_open_quad_faces(unstruct_mesh& uns, element* e, int family) {
  shell_pass s{&uns, family};
  (void)e->enumerate_faces(cover_open_quad_face, &s);
}

void flag_element_with_boundary_face(element* e, int* flag) {
  if (*flag) return;
  (void)e->enumerate_faces(boundary_face_flag, flag);
}

namespace {

struct layer_pass {
  unstruct_mesh* mesh;
  int family;
  int mesh_type;
};

}  // namespace

int build_bodyfit_pyramid_layer(CartMesh& mesh) {
  unstruct_mesh& m = *mesh.uns_mesh;
  const int cartfaces = cartfaces_family(m);
  const int mesh_type = mesh.resolved.mesh_type;
  m.enumerate_elements(HEXA_8, [](element* e, void*) { if (e->mark() != 2) e->set_mark(0); }, nullptr);
  layer_pass lp{&m, cartfaces, mesh_type};
  m.enumerate_elements(QUAD_4, [](element* q, void* p) {
    auto* l = static_cast<layer_pass*>(p);
    mark_hexa_behind_cartfaces_quad(q, l->family, l->mesh_type);
  }, &lp);
  repair_pass split{&m, 0, nullptr};
  m.enumerate_elements(HEXA_8, split_marked_hexa_into_pyramids, &split);
  m.enumerate_elements(QUAD_4, [](element* q, void* p) {
    auto* l = static_cast<layer_pass*>(p);
    delete_pyramids_on_quad(*l->mesh, q, l->family);
  }, &lp);
  m.enumerate_elements(QUAD_4, [](element* q, void* p) {
    auto* l = static_cast<layer_pass*>(p);
    delete_cartfaces_shell(*l->mesh, q, l->family, l->mesh_type);
  }, &lp);
  repair_pass bad{&m, 0, nullptr};
  m.enumerate_elements(PYRA_5, mark_bad_or_unsound_pyramid, &bad);
  repair_pass below{&m, 0, nullptr};
  m.enumerate_elements(PYRA_5, mark_hexas_below_marked_pyramid, &below);
  if (bad.count > 0) {
    repair_pass del{&m, 0, nullptr};
    m.enumerate_elements(PYRA_5, delete_marked_element, &del);
    message_printer()("Num. of bad quality pyramids deleted = %d\n", bad.count);
  }
  if (below.count > 0) {
    m.enumerate_elements(HEXA_8, split_marked_hexa_into_pyramids, &split);
    message_printer()("Num. of adj hexas converted to pyramids = %d\n", below.count);
  }
  const coupling_node_sets coupled(m);
  free_pyramid_pass fp{&m, &coupled};
  m.enumerate_elements(PYRA_5, delete_free_pyramid_beside_couplings, &fp);
  (void)split_standalone_quads(m);
  m.enumerate_elements(0, set_element_mark, nullptr);
  return 0;
}

void flag_face_of_quad(CartMesh& mesh, const element* quad) {
  int k = quad->extnum();
  if (k < 0) return;
  for (int d = 0; d < 3; ++d) {
    if (k < mesh.n_faces[d]) {
      HexFace* f = mesh.faces[d][k];
      if (f) f->flags = static_cast<uint8_t>(f->flags | HexFace::coarse_marked_bit);
      return;
    }
    k -= mesh.n_faces[d];
  }
  // Beyond the three lists: a quad that was not made from a Cartesian face.
}

void mark_cells_at_marked_quads(CartMesh& mesh) {
  for (int d = 0; d < 3; ++d)
    for (int f = 0; f < mesh.n_faces[d]; ++f) {
      HexFace* face = mesh.faces[d][f];
      if (!face || !(face->flags & HexFace::coarse_marked_bit)) continue;
      for (Hex* h : face->adj)
        if (h) h->set_mark(1);
    }
}

int add_hexas_at_marked_quads(CartMesh& mesh) {
  if (!mesh.uns_mesh || mesh.n_cells == 0 || mesh.node_table.size() == 0) {
    message_printer()("Error: the Cartesian grid is gone; no hexahedra can be added at the marked quads\n");
    return 1;
  }
  mesh.clear_marks();
  clear_face_split_flags(mesh);
  struct flag_pass {
    CartMesh* mesh;
  } fp{&mesh};
  mesh.uns_mesh->enumerate_elements(QUAD_4, [](element* q, void* p) {
    if (q->mark() != 0) flag_face_of_quad(*static_cast<flag_pass*>(p)->mesh, q);
  }, &fp);
  mark_cells_at_marked_quads(mesh);
  return create_tagged_hexas(&mesh);
}

namespace {

// The grid of the run the hook was registered with is converted again, and only for that run's
// own mesh.
int reconvert_run(void* context, unstruct_mesh& m) {
  auto* run = static_cast<CartMesh*>(context);
  if (!run || run->uns_mesh != &m) {
    message_printer()("adding elements at marked quads needs the Cartesian grid of a meshing run\n");
    return 1;
  }
  return add_hexas_at_marked_quads(*run);
}

}  // namespace

void register_reconversion_hook(CartMesh* run) {
  hexa_repair_hooks h = repair_hooks();
  h.context = run;
  h.add_hexas_at_marked_quads = reconvert_run;
  set_hexa_repair_hooks(h);
}

}  // namespace gridbrick
