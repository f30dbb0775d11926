// Domain-file input and output of the Cartesian mesher.
#include "cartesian/convert/cart_domain_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

// ---- vertex numbering ---------------------------------------------------------------------------

void unnumber_vertex(base_vertex* v, void*) { v->set_number(-1); }

void number_unnumbered_vertex(base_vertex* v, void* counter) {
  int* c = static_cast<int*>(counter);
  if (v->number() == -1) v->set_number((*c)++);
}

void set_vertex_extnum_counter(base_vertex* v, void* counter) {
  int* c = static_cast<int*>(counter);
  v->set_extnum((*c)++);
}

int number_all_vertices(unstruct_mesh& uns) {
  uns.enumerate_vertices(unnumber_vertex, nullptr);
  int counter = 0;
  uns.enumerate_vertices(number_unnumbered_vertex, &counter);
  return counter;
}

// ---- reading ------------------------------------------------------------------------------------

namespace {

df_handle open_domain_input(const char* path) {
  message_printer()("Reading domain file: %s...\n", path);
  const df_handle h = df_open(path, DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) std::printf("Error: %s: %s\n", path, df_last_error());
  return h;
}

// Reads the open file h (closed here) into a new mesh, made the target.
int read_open_domain_into_new_mesh(unstruct_mesh*& target, df_handle h, const char* path) {
  target = std_mesh_create();
  const int ok = read_domain_file(target, h, message_printer(), 0, 0);
  // The reader has said why: the domain library's last error may be of an earlier call.
  if (!ok) std::printf("Error: cannot read the mesh %s\n", path);
  (void)df_close(h);
  return ok ? 0 : 1;
}

}  // namespace

int read_domain_into_new_mesh(unstruct_mesh*& target, const char* path) {
  if (target) {
    message_printer()("std mesh exists already\n");
    return 1;
  }
  const df_handle h = open_domain_input(path);
  if (h < 0) {
    target = std_mesh_create();
    return 1;
  }
  return read_open_domain_into_new_mesh(target, h, path);
}

namespace {

// An element pass of the -uns input: the run it fills and the pass's flag or family.
struct input_pass {
  CartMesh* mesh;
  int value;
};

void surface_element_cb(element* e, void* pass) {
  auto* p = static_cast<input_pass*>(pass);
  surface_element_to_triangles(*p->mesh, e, p->value);
}

struct surface_count {
  long long tris = 0;
};
void count_surface_tris(element* e, void* user) {
  auto* c = static_cast<surface_count*>(user);
  if (e->type() == TRI_3) c->tris += 1;
  if (e->type() == QUAD_4) c->tris += 2;
}

void clear_mark_cb(element* e, void*) { e->set_mark(0); }

// A HEXA_8 face neighbour of the family (mark 1) joins the kept boundary layer (mark 2) and is
// pushed, so every hexahedron is pushed at most once.
void paint_boundary_hexa(element* neighbour, base_vertex**, int, void* user) {
  if (neighbour->type() != HEXA_8 || neighbour->mark() != 1) return;
  neighbour->set_mark(2);
  static_cast<std::vector<element*>*>(user)->push_back(neighbour);
}

void mark_family_volume_cb(element* e, void* pass) {
  auto* p = static_cast<input_pass*>(pass);
  mark_family_volume_elements(*p->mesh, e, p->value);
}
void mark_boundary_hexas_cb(element* quad, void* pass) {
  auto* p = static_cast<input_pass*>(pass);
  mark_boundary_hexas(*p->mesh, quad, &p->value);
}
void delete_marked_volume_cb(element* e, void* uns) { delete_marked_volume_element(*static_cast<unstruct_mesh*>(uns), e); }
void cover_open_faces_cb(element* e, void* pass) {
  auto* p = static_cast<input_pass*>(pass);
  cover_open_faces(*p->mesh, e, p->value);
}

// A shell on a face with one element (pass: the run and the shell family).
int cover_open_face(base_vertex** nodes, int n, void* pass) {
  if (n != 3 && n != 4) return 0;
  element* incident[4] = {nullptr, nullptr, nullptr, nullptr};
  if (find_incident_elements(n, nodes, 4, incident, nullptr) != 1) return 0;
  auto* p = static_cast<input_pass*>(pass);
  unstruct_mesh& uns = *p->mesh->uns_mesh;
  element* shell = uns.new_element(n == 3 ? TRI_3 : QUAD_4);
  if (!shell) return 0;
  shell->connect(nodes, next_element_number(uns), p->value);
  surface_element_to_triangles(*p->mesh, shell, 1);
  return 0;
}

// Whether some volume element has the face (3 or 4 vertices, bit-coded when 4).
bool face_on_volume_element(base_vertex* const* face, int n) {
  for (int i = 0; i < n; ++i)
    if (!face[i]) return false;
  element* on[4] = {nullptr, nullptr, nullptr, nullptr};
  const int m = find_incident_elements(n, face, 4, on, nullptr);
  for (int i = 0; i < m && i < 4; ++i)
    if (on[i]->topo_dim() == 3) return true;
  return false;
}

// Whether every face of both sides of the coupling is still a face of a volume element.
bool coupling_holds_faces(const coupling_info* c) {
  if (c->kind == 1) {
    const int n = c->nunstruct[0] + c->nunstruct[1];
    for (int f = 0; f < n; ++f) {
      base_vertex* const* v = (f < c->nunstruct[0] ? c->coarse + 4 * f : c->fine + 4 * (f - c->nunstruct[0]));
      // The items run round their faces; the face search takes a quadrilateral's corners
      // bit-coded (the fourth opposite the first).
      base_vertex* const q[4] = {v[0], v[1], v[3], v[2]};
      if (!(v[3] ? face_on_volume_element(q, 4) : face_on_volume_element(v, 3))) return false;
    }
    return true;
  }
  for (int side = 0; side < 2; ++side) {
    const int* size = side == 0 ? c->ncoarse : c->nfine;
    base_vertex* const* grid = side == 0 ? c->coarse : c->fine;
    for (int j = 0; j + 1 < size[1]; ++j)
      for (int i = 0; i + 1 < size[0]; ++i) {
        base_vertex* const q[4] = {grid[i + size[0] * j], grid[i + 1 + size[0] * j], grid[i + size[0] * (j + 1)],
                                   grid[i + 1 + size[0] * (j + 1)]};
        if (!face_on_volume_element(q, 4)) return false;
      }
  }
  return true;
}

// The couplings of the input whose faces went with the rebuilt volume's elements: they would
// join faces that no element has any more (the filler's result brings its own couplings).
void drop_couplings_without_faces(unstruct_mesh& uns) {
  std::vector<coupling_info*> stale;
  uns.enumerate_couplings([](coupling_info* c, void* u) {
    if (!coupling_holds_faces(c)) static_cast<std::vector<coupling_info*>*>(u)->push_back(c);
  }, &stale);
  for (coupling_info* c : stale) (void)uns.remove_coupling(c);
  if (!stale.empty()) message_printer()("Num. of couplings of the rebuilt volume removed = %zu\n", stale.size());
}

}  // namespace

void add_surface_point(CartMesh& mesh, base_vertex* v) {
  uns_surface_input* in = mesh.uns_input;
  if (!in || v->number() != -1) return;
  v->set_number(static_cast<int>(in->points.size()));
  vec3 p;
  v->get_double(p);
  in->points.push_back(p);
}

namespace {

// A -tet2hex input's shell family found inside the volume to fill is an internal wall from then
// on: the classification and the filler keep both its sides.
void mark_internal_wall_family(int number) {
  family* f = family_record(number);
  if (!f || f->internal_wall()) return;
  f->set_internal_wall(1);
  message_printer()("Note: family %s has the volume to fill on both sides: it is kept as an internal wall\n",
                    f->name.c_str());
}

}  // namespace

void surface_element_to_triangles(CartMesh& mesh, element* e, int surface_flag) {
  if (e->type() != TRI_3 && e->type() != QUAD_4) return;
  uns_surface_input* in = mesh.uns_input;
  element* incident[4] = {nullptr, nullptr, nullptr, nullptr};
  base_vertex* face[4];
  const int n = e->n_verts();
  for (int i = 0; i < n; ++i) face[i] = e->vert(i);
  // A surface-only input (the usual one) has no volume element to look for.
  const int found = in && !in->volume_elements ? 0 : find_incident_elements(n, face, 4, incident, nullptr);
  element* volume = nullptr;
  int n_volume = 0, n_filled = 0;
  for (int i = 0; i < found && i < 4; ++i) {
    if (incident[i] && incident[i]->topo_dim() == 3) {
      ++n_volume;
      if (incident[i]->mark() != 0) ++n_filled;
      if (!volume && incident[i]->mark() != 0) volume = incident[i];
    }
  }
  bool blocked = false;
  if (n_volume > 0) {
    if (!mesh.settings.tet2hex || !volume) return;
    // The family to fill on both sides of a shell: the shell stands inside the volume, a baffle,
    // and the fill must reach both its sides. The file does not say so (a model would), the
    // mesh does.
    if (n_filled >= 2) mark_internal_wall_family(e->id());
    blocked = surface_flag == 0 && volume->type() != TETRA_4 && volume->type() != PYRA_5;
  }
  if (surface_flag == 0) e->set_mark(1);
  if (blocked || !in) return;
  int num[4];
  for (int i = 0; i < n; ++i) {
    add_surface_point(mesh, e->vert(i));
    num[i] = e->vert(i)->number();
  }
  add_surface_face(*in, num, n, e->id());
}

void add_surface_face(uns_surface_input& in, const int num[4], int n, int owner) {
  if (n == 3) {
    in.tris.push_back(FacetedGeometry::new_triangle(num[0], num[1], num[2], owner));
  } else {
    in.tris.push_back(FacetedGeometry::new_triangle(num[0], num[1], num[3], owner));
    in.tris.push_back(FacetedGeometry::new_triangle(num[0], num[3], num[2], owner));
  }
}

void mark_family_volume_elements(CartMesh& mesh, element* e, int family) {
  e->set_mark(0);
  if (e->topo_dim() == 3 && e->id() == family) {
    e->set_mark(1);
    ++mesh.hexcore_volume_count;
  }
}

void mark_boundary_hexas(CartMesh& mesh, element* quad, int* counter) {
  if (quad->type() != QUAD_4) return;
  std::vector<element*> stack;
  stack.reserve(static_cast<std::size_t>(mesh.hexcore_volume_count > 0 ? mesh.hexcore_volume_count : 0));
  quad->visit_neighbors(paint_boundary_hexa, &stack, 4, 1);
  while (!stack.empty()) {
    element* h = stack.back();
    stack.pop_back();
    h->set_mark(2);
    ++*counter;
    h->visit_neighbors(paint_boundary_hexa, &stack, 4, 1);
  }
}

int face_touches_prism(base_vertex** nodes, int n, void* flag) {
  int* f = static_cast<int*>(flag);
  if (*f) return 0;
  element* incident[4] = {nullptr, nullptr, nullptr, nullptr};
  const int found = find_incident_elements(n, nodes, 4, incident, nullptr);
  for (int i = 0; i < found && i < 4; ++i)
    if (incident[i] && incident[i]->type() == PENTA_6) *f = 1;
  return 0;
}

void delete_marked_volume_element(unstruct_mesh& uns, element* e) {
  if (e->topo_dim() != 3 || e->mark() != 1) return;
  if (e->type() == PENTA_6) return;
  if (e->type() == PYRA_5) {
    int touches = 0;
    e->enumerate_faces(face_touches_prism, &touches);
    if (touches) return;
  }
  e->disconnect(0);
  uns.free_element(e);
}

void cover_open_faces(CartMesh& mesh, element* e, int family) {
  if (e->topo_dim() != 3 || e->mark() == 0) return;
  input_pass pass{&mesh, family};
  e->enumerate_faces(cover_open_face, &pass);
}

void unmark_shell_at_prism(element* e) {
  if (e->mark() == 0 || e->topo_dim() != 2) return;
  int touches = 0;
  e->enumerate_faces(face_touches_prism, &touches);
  if (touches) e->set_mark(0);
}

int CartMesh::read_uns_input(const char* path) {
  if (!uns_mesh) {
    const int rc = read_domain_into_new_mesh(uns_mesh, path);
    if (rc) return rc;
  }
  uns_mesh->enumerate_elements(0, clear_mark_cb, nullptr);
  int hexcore_family = -1;
  if (settings.tet2hex) {
    hexcore_family = uns_mesh->family_id(settings.tet2hex_family);
    if (hexcore_family < 0) {
      message_printer()("Error: %s: there is no family %s to fill\n", path, settings.tet2hex_family);
      return 1;
    }
    hexcore_volume_count = 0;
    input_pass pass{this, hexcore_family};
    uns_mesh->enumerate_elements(0, mark_family_volume_cb, &pass);
  }
  uns_mesh->enumerate_vertices(unnumber_vertex, nullptr);
  // The arrays are sized once the element counts are known; the shells closing a -tet2hex
  // cavity add to them as they are made.
  surface_count count;
  uns_mesh->enumerate_elements(0, count_surface_tris, &count);
  uns_surface_input state;
  state.points.reserve(static_cast<size_t>(uns_mesh->n_vertices()));
  state.tris.reserve(static_cast<size_t>(count.tris));
  state.volume_elements = false;
  for (int t = 1; t < N_ELEMENT_TYPES && !state.volume_elements; ++t)
    state.volume_elements = element_type_dim(t) == 3 && uns_mesh->n_elements(t) > 0;
  uns_input = &state;
  input_pass surface_pass{this, 0};
  uns_mesh->enumerate_elements(0, surface_element_cb, &surface_pass);
  if (settings.tet2hex) {
    input_pass painted{this, 0};
    uns_mesh->enumerate_elements(QUAD_4, mark_boundary_hexas_cb, &painted);
    if (painted.value) message_printer()("Num. of boundary hexas marked = %d\n", painted.value);
    uns_mesh->enumerate_elements(0, delete_marked_volume_cb, uns_mesh);
    drop_couplings_without_faces(*uns_mesh);
    int cartfaces = uns_mesh->family_id("CARTFACES");
    if (cartfaces < 0) {
      cartfaces = uns_mesh->n_families() + 1;
      uns_mesh->set_family_name(cartfaces, "CARTFACES");
    }
    input_pass cover{this, cartfaces};
    uns_mesh->enumerate_elements(0, cover_open_faces_cb, &cover);
  }
  uns_input = nullptr;
  int counter = static_cast<int>(state.points.size());
  const int n_tris = static_cast<int>(state.tris.size());
  geometry.install(std::move(state.points), std::move(state.tris), 0);
  uns_mesh->enumerate_vertices(number_unnumbered_vertex, &counter);
  message_printer()("\nTotal Num. tris = %d\n", n_tris);
  return 0;
}

namespace {

// The file's faces straight into the arrays of the faceted geometry: a point gets its index when
// a face first names it, in the order the faces come, as add_surface_point numbers the vertices
// of a read mesh. The faces are kept as they come and turned into points and triangles by finish,
// on the workers: a point's number is the rank of the first place (face, corner) that names it
// among all first places, and each chunk of faces writes its points and triangles at the offsets
// the chunks before it leave, so the arrays are those of the face-by-face numbering.
class faceted_surface_sink final : public df_surface_sink {
 public:
  faceted_surface_sink(uns_surface_input& in, int threads) : in_(in), threads_(threads) {}
  // The reader fills the sink's own array, on pages the workers touched first.
  double* coordinate_room(int nodes) override {
    resize_on_touched_pages(xyz_, 3 * static_cast<std::size_t>(nodes), threads_);
    return xyz_.data();
  }
  void begin(int nodes, const double* xyz, int64_t tri3, int64_t quad4) override {
    const std::size_t coordinates = 3 * static_cast<std::size_t>(nodes > 0 ? nodes : 0);
    // Coordinates read elsewhere (none without nodes) are copied: the reader's are gone once it returns.
    if (xyz != xyz_.data() || xyz_.size() != coordinates) {
      reserve_on_touched_pages(xyz_, coordinates, threads_);
      xyz_.assign(xyz, xyz + coordinates);
    }
    n_nodes_ = nodes;
    const auto faces = static_cast<std::size_t>(tri3 + quad4);
    reserve_on_touched_pages(corners_, 4 * faces, threads_);
    corners_.reserve(4 * faces);
    reserve_on_touched_pages(family_, faces, threads_);
    family_.reserve(faces);
  }
  [[nodiscard]] int threads() const override { return threads_; }
  void face(const int* nodes, int n, int family) override {
    for (int i = 0; i < 4; ++i) corners_.push_back(i < n ? nodes[i] : -1);
    family_.push_back(family);
  }
  void finish(int threads) {
    const int faces = static_cast<int>(family_.size());
    // Places are numbered 4 * face + corner in 32 bits; a larger file is numbered face by face.
    if (static_cast<int64_t>(faces) * 4 >= int64_t{std::numeric_limits<int32_t>::max()}) threads = 1;
    const int chunks = chunk_count(faces, face_chunk);
    std::vector<int32_t> first(static_cast<std::size_t>(n_nodes_), std::numeric_limits<int32_t>::max());
    std::vector<int32_t> point_of(static_cast<std::size_t>(n_nodes_), -1);
    std::vector<int64_t> points_before(static_cast<std::size_t>(chunks) + 1, 0),
        tris_before(static_cast<std::size_t>(chunks) + 1, 0);
    // The first place of every node: the least place naming it, whichever chunk saw it first.
    auto first_places = [&](int c0, int c1) {
      for (int p = 4 * c0; p < 4 * c1; ++p) {
        const int node = corners_[static_cast<std::size_t>(p)];
        if (node < 0) continue;
        std::atomic_ref<int32_t> at(first[static_cast<std::size_t>(node)]);
        int32_t seen = at.load(std::memory_order_relaxed);
        while (p < seen && !at.compare_exchange_weak(seen, p, std::memory_order_relaxed)) {
        }
      }
    };
    auto count = [&](int f0, int f1) {
      int64_t points = 0, tris = 0;
      for (int f = f0; f < f1; ++f) {
        int corners = 0;
        for (int i = 0; i < 4; ++i) {
          const int p = 4 * f + i;
          const int node = corners_[static_cast<std::size_t>(p)];
          if (node < 0) continue;
          ++corners;
          points += first[static_cast<std::size_t>(node)] == p;
        }
        tris += corners == 3 ? 1 : 2;
      }
      points_before[static_cast<std::size_t>(f0 / face_chunk) + 1] = points;
      tris_before[static_cast<std::size_t>(f0 / face_chunk) + 1] = tris;
    };
    enumerate_chunks(faces, face_chunk, threads, first_places);
    enumerate_chunks(faces, face_chunk, threads, count);
    for (int c = 0; c < chunks; ++c) {
      points_before[static_cast<std::size_t>(c) + 1] += points_before[static_cast<std::size_t>(c)];
      tris_before[static_cast<std::size_t>(c) + 1] += tris_before[static_cast<std::size_t>(c)];
    }
    resize_on_touched_pages(in_.points, static_cast<std::size_t>(points_before[static_cast<std::size_t>(chunks)]), threads);
    auto number = [&](int f0, int f1) {
      auto at = static_cast<std::size_t>(points_before[static_cast<std::size_t>(f0 / face_chunk)]);
      for (int p = 4 * f0; p < 4 * f1; ++p) {
        const int node = corners_[static_cast<std::size_t>(p)];
        if (node < 0 || first[static_cast<std::size_t>(node)] != p) continue;
        point_of[static_cast<std::size_t>(node)] = static_cast<int32_t>(at);
        const double* x = xyz_.data() + 3 * static_cast<std::size_t>(node);
        in_.points[at++] = vec3(x[0], x[1], x[2]);
      }
    };
    enumerate_chunks(faces, face_chunk, threads, number);
    const std::size_t before = in_.tris.size();
    resize_on_touched_pages(in_.tris, before + static_cast<std::size_t>(tris_before[static_cast<std::size_t>(chunks)]), threads);
    auto triangles = [&](int f0, int f1) {
      FacetTriangle* out = in_.tris.data() + before + tris_before[static_cast<std::size_t>(f0 / face_chunk)];
      for (int f = f0; f < f1; ++f) {
        const int* c = &corners_[4 * static_cast<std::size_t>(f)];
        int num[4];
        for (int i = 0; i < 4; ++i) num[i] = c[i] < 0 ? -1 : point_of[static_cast<std::size_t>(c[i])];
        const int owner = family_[static_cast<std::size_t>(f)];
        // As add_surface_face cuts a face.
        if (c[3] < 0) {
          *out++ = FacetedGeometry::new_triangle(num[0], num[1], num[2], owner);
        } else {
          *out++ = FacetedGeometry::new_triangle(num[0], num[1], num[3], owner);
          *out++ = FacetedGeometry::new_triangle(num[0], num[3], num[2], owner);
        }
      }
    };
    enumerate_chunks(faces, face_chunk, threads, triangles);
    std::vector<int32_t>().swap(corners_);
    std::vector<int32_t>().swap(family_);
    std::vector<double>().swap(xyz_);
  }

 private:
  static constexpr int face_chunk = 16384;
  uns_surface_input& in_;
  int threads_;
  std::vector<double> xyz_;
  int n_nodes_ = 0;
  std::vector<int32_t> corners_;  // four a face, -1 past a triangle's third
  std::vector<int32_t> family_;
};

}  // namespace

int CartMesh::read_uns_surface(const char* path) {
  if (uns_mesh) return read_uns_input(path);
  const df_handle h = open_domain_input(path);
  if (h < 0) return 1;
  uns_surface_input state;
  state.volume_elements = false;
  int n_tris = 0;
  {
    faceted_surface_sink sink(state, n_threads);
    const int rc = read_domain_surface(h, message_printer(), 0, sink);
    if (rc < 0) {
      // Faces that bound volume elements are found through the mesh.
      const int read = read_open_domain_into_new_mesh(uns_mesh, h, path);
      return read ? read : read_uns_input(path);
    }
    (void)df_close(h);
    if (rc == 0) {
      // The reader has said why: the domain library's last error may be of an earlier call.
      std::printf("Error: cannot read the mesh %s\n", path);
      return 1;
    }
    sink.finish(n_threads);
    n_tris = static_cast<int>(state.tris.size());
    geometry.install(std::move(state.points), std::move(state.tris), 0);
  }
  message_printer()("\nTotal Num. tris = %d\n", n_tris);
  return 0;
}

// ---- exchange with the filler -------------------------------------------------------------------

namespace {

struct marked_writer {
  filler_exchange* exchange = nullptr;
  df_handle h = -1;
  bool failed = false;
  std::vector<double> xyz;
  std::vector<int> records;
  int type = -1;
  int count = 0;

  void note_failure() {
    if (!failed) message_printer()("%s\n", df_last_error());
    failed = true;
  }
  void flush() {
    if (count > 0 && df_write_element_block(h, count, records.data(), type) < 0) note_failure();
    records.clear();
    count = 0;
  }
};

void write_marked_element_nodes(element* e, void* user) {
  if (e->mark() == 0) return;
  auto* w = static_cast<marked_writer*>(user);
  filler_exchange& x = *w->exchange;
  for (int i = 0; i < e->n_verts(); ++i) {
    base_vertex* v = e->vert(i);
    if (v->number() != -1) continue;
    GB_ASSERT(x.exchange_node_count < static_cast<int>(x.exchange_nodes.size()));
    v->set_number(x.exchange_node_count);
    x.exchange_nodes[static_cast<std::size_t>(x.exchange_node_count)] = v;
    vec3 p;
    v->get_double(p);
    w->xyz.insert(w->xyz.end(), p.pt, p.pt + 3);
    ++x.exchange_node_count;
  }
}

void write_marked_element(element* e, void* user) {
  if (e->mark() == 0) return;
  auto* w = static_cast<marked_writer*>(user);
  // Consecutive elements of one type go out as one block.
  if (e->type() != w->type || w->count >= 4096) {
    w->flush();
    w->type = e->type();
  }
  const int n = e->n_verts();
  int nodes[MAX_ELEMENT_NODES];
  for (int i = 0; i < n; ++i) nodes[i] = e->vert(i)->number();
  // The mesh keeps quadrilateral and hexahedron corners bit-coded, the file cyclic.
  switch (e->type()) {
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
      std::swap(nodes[6], nodes[7]);
      [[fallthrough]];
    case QUAD_4:
    case QUAD_8:
    case QUAD_9:
      std::swap(nodes[2], nodes[3]);
      break;
    default:
      break;
  }
  w->records.push_back(e->id());
  w->records.insert(w->records.end(), nodes, nodes + n);
  ++w->count;
}

void write_coupling(coupling_info* c, void* user) {
  auto* w = static_cast<marked_writer*>(user);
  const int nc = c->n_coarse_entries(), nf = c->n_fine_entries();
  std::vector<int> coarse(static_cast<std::size_t>(nc)), fine(static_cast<std::size_t>(nf));
  // A coupling that names a vertex outside the file would make the file unreadable; an empty slot
  // (after a triangle's corners in a coupling of faces) stays -1.
  auto numbers = [](base_vertex* const* list, std::vector<int>& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = list[i] ? list[i]->number() : -1;
      if (list[i] && out[i] < 0) return false;
    }
    return true;
  };
  if (!numbers(c->coarse, coarse) || !numbers(c->fine, fine)) return;
  const int rc = c->kind == 1 ? df_add_unstruct_coupling(w->h, c->nunstruct[0], coarse.data(), c->nunstruct[1], fine.data())
                              : df_add_coupling(w->h, c->ncoarse, coarse.data(), c->nfine, fine.data());
  if (rc != 0) w->note_failure();
}

}  // namespace

int write_marked_elements(CartMesh& mesh, const char* path) {
  filler_exchange& x = mesh.exchange;
  message_printer()("Writing uns domain file: %s...\n", path);
  if (!mesh.uns_mesh) {
    message_printer()("Error: %s: %s\n", path, "there is no mesh to write");
    return 1;
  }
  marked_writer w;
  w.exchange = &x;
  staged_domain_file out;
  w.h = out.open(path);
  if (w.h < 0) {
    message_printer()("Error: %s: %s\n", path, out.error().c_str());
    return 1;
  }
  x.exchange_nodes.assign(static_cast<std::size_t>(mesh.uns_mesh->n_vertices()), nullptr);
  x.exchange_node_count = 0;
  x.mesh = mesh.uns_mesh;
  mesh.uns_mesh->enumerate_vertices(unnumber_vertex, nullptr);

  mesh.uns_mesh->enumerate_elements(0, write_marked_element_nodes, &w);
  if (x.exchange_node_count > 0 && df_write_nodes(w.h, x.exchange_node_count, w.xyz.data()) != 0) w.note_failure();
  w.xyz = std::vector<double>();
  mesh.uns_mesh->enumerate_elements(0, write_marked_element, &w);
  w.flush();
  mesh.uns_mesh->enumerate_couplings(write_coupling, &w);

  int counter = x.exchange_node_count;
  mesh.uns_mesh->enumerate_vertices(number_unnumbered_vertex, &counter);

  const int n_families = mesh.uns_mesh->n_families();
  for (int n = 0; n <= n_families; ++n) {
    const char* name = mesh.uns_mesh->family_name(n);
    if (name && df_add_family(w.h, name, n) < 0) w.note_failure();
  }
  // The filler must never start on a file that is missing part of the cavity.
  if (out.commit(!w.failed) != 0) {
    if (!out.error().empty()) message_printer()("Error: %s: %s\n", path, out.error().c_str());
    return 1;
  }
  return 0;
}

namespace {

// Marked elements of one type keyed by their vertex numbers in node order, sorted for lookup.
template <int N>
struct element_keys {
  std::vector<std::array<int, N>> keys;
  void add(const element* e) {
    std::array<int, N> k;
    for (int i = 0; i < N; ++i) k[static_cast<std::size_t>(i)] = e->vert(i)->number();
    keys.push_back(k);
  }
  // Sorts the keys; false when one is met twice.
  bool seal() {
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  }
  bool has(const std::array<int, N>& k) const { return std::binary_search(keys.begin(), keys.end(), k); }
};

struct filler_keys {
  element_keys<5> pyramids;
  element_keys<4> tetras;
};

void collect_marked_keys(element* e, void* user) {
  if (e->mark() == 0) return;
  auto* k = static_cast<filler_keys*>(user);
  if (e->type() == PYRA_5) k->pyramids.add(e);
  if (e->type() == TETRA_4) k->tetras.add(e);
}

// The element records of every section of one type: (pid, nodes) per element.
struct section_records {
  int type;
  int n_nodes;
  std::vector<int> records;
  int count = 0;
};

int filler_error(const char* path, const char* why, df_handle h) {
  message_printer()("Error: %s: %s\n", path, why);
  if (h >= 0) (void)df_close(h);
  return 1;
}

// A coupling of faces whose coarse face is a triangle no volume element holds: a shell (an internal
// wall, the outer boundary) that the fill meets through finer pieces, where the filler cut the
// shell's edges at points it needed there. A coupling to a face that bounds no element is no
// coupling: each such shell is replaced by shells of its family and mark on the pieces, turned as
// it faces. slots: the coarse face, then the fine ones, four slots each. False, the mesh
// unchanged, when the coarse face is a volume element's (the coupling stays) or no shell's.
template <class vertex_fn>
bool split_shell_at_fine_faces(unstruct_mesh& uns, const int* slots, int n_fine, const vertex_fn& vertex_of) {
  base_vertex* coarse[3] = {vertex_of(slots[0]), vertex_of(slots[1]), vertex_of(slots[2])};
  element* on[8];
  const int n = find_incident_elements(3, coarse, 8, on, nullptr);
  if (n < 1 || n > 8) return false;
  for (int i = 0; i < n; ++i)
    if (on[i]->topo_dim() != 2 || on[i]->type() != TRI_3) return false;
  const auto normal_of = [](base_vertex* const* v) {
    return (v[1]->position() - v[0]->position()).cross(v[2]->position() - v[0]->position());
  };
  for (int i = 0; i < n; ++i) {
    element* shell = on[i];
    const vec3 facing = normal_of(shell->verts());
    for (int f = 1; f <= n_fine; ++f) {
      const int* fine = slots + 4 * f;
      base_vertex* v[3] = {vertex_of(fine[0]), vertex_of(fine[1]), vertex_of(fine[2])};
      if (normal_of(v).dot(facing) < 0) std::swap(v[1], v[2]);
      element* piece = uns.new_element(TRI_3);
      if (!piece) return false;
      piece->connect(v, next_element_number(uns), shell->id());
      piece->set_mark(shell->mark());
    }
    shell->disconnect(0);
    uns.free_element(shell);
  }
  return true;
}

}  // namespace

int read_filler_volume(CartMesh& mesh, const char* path) {
  const filler_exchange& x = mesh.exchange;
  const int exchange_node_count = x.exchange_node_count;
  message_printer()("Reading tetra and pyramids from : %s...\n", path);
  if (!mesh.uns_mesh) return filler_error(path, "there is no mesh to join the filler's elements to", -1);
  unstruct_mesh& uns = *mesh.uns_mesh;
  if (exchange_node_count > 0 && x.mesh != &uns)
    return filler_error(path, "the filler's input was written from another mesh", -1);

  filler_keys keys;
  uns.enumerate_elements(PYRA_5, collect_marked_keys, &keys);
  uns.enumerate_elements(TETRA_4, collect_marked_keys, &keys);
  GB_ASSERT(keys.pyramids.seal() && "newp");
  GB_ASSERT(keys.tetras.seal() && "newt");

  const df_handle h = df_open(path, DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) return filler_error(path, df_last_error(), -1);
  const int V = uns.n_vertices();
  const int F = df_first_element(h);
  if (F < 0) return filler_error(path, df_last_error(), h);
  if (F < exchange_node_count) {
    message_printer()("error reading volume mesh\n");
    char why[160];
    std::snprintf(why, sizeof why, "the file has %d nodes, fewer than the %d that were sent", F, exchange_node_count);
    return filler_error(path, why, h);
  }
  if (static_cast<long long>(V) + (F - exchange_node_count) > std::numeric_limits<int>::max())
    return filler_error(path, "too many nodes", h);

  // Everything is read and checked before the mesh changes, so a bad file adds nothing.
  const int n_new = F - exchange_node_count;
  std::vector<double> xyz;
  constexpr int node_chunk = 4096;
  for (int at = 0; at < n_new; at += node_chunk) {
    const int c = std::min(node_chunk, n_new - at);
    const std::size_t base = xyz.size();
    xyz.resize(base + 3 * static_cast<std::size_t>(c));
    if (df_read_nodes(h, exchange_node_count + at, c, xyz.data() + base) != 0)
      return filler_error(path, df_last_error(), h);
  }

  // Every section of each type: the filler may split its output into several.
  section_records sections[2] = {{PYRA_5, 5, {}}, {TETRA_4, 4, {}}};
  const int n_sections = df_n_sections(h);
  if (n_sections < 0) return filler_error(path, df_last_error(), h);
  for (section_records& out : sections) {
    for (int s = 0; s < n_sections; ++s) {
      int first = 0, last = -1, type = -1;
      if (df_get_section(h, s, &first, &last, &type) != 0) return filler_error(path, df_last_error(), h);
      if (type != out.type) continue;
      const int n = out.n_nodes;
      constexpr int element_chunk = 4096;
      for (long long at = first; at <= last; at += element_chunk) {
        const int c = static_cast<int>(std::min<long long>(element_chunk, last - at + 1));
        const std::size_t base = out.records.size();
        out.records.resize(base + static_cast<std::size_t>(c) * static_cast<std::size_t>(n + 1));
        int* rec = out.records.data() + base;
        if (df_read_elements(h, static_cast<int>(at), c, rec, 0) != type) return filler_error(path, df_last_error(), h);
        for (int k = 0; k < c; ++k, rec += n + 1) {
          for (int i = 1; i <= n; ++i) {
            if (rec[i] < 0 || rec[i] >= F) {
              char why[160];
              std::snprintf(why, sizeof why, "element %lld names node %d of %d", at + k, rec[i], F);
              return filler_error(path, why, h);
            }
            for (int j = 1; j < i; ++j)
              if (rec[j] == rec[i]) {
                char why[160];
                std::snprintf(why, sizeof why, "element %lld names node %d twice", at + k, rec[i]);
                return filler_error(path, why, h);
              }
          }
        }
        out.count += c;
      }
    }
  }
  // Couplings of faces: a wall face the filler met through finer pieces (four slots per face, a
  // triangle's fourth -1).
  std::vector<int> coupling_sides;  // per coupling: the two face counts, then the slots
  int n_face_couplings = 0;
  if (df_n_unstruct_couplings(h, &n_face_couplings) != 0) return filler_error(path, df_last_error(), h);
  for (int k = 0; k < n_face_couplings; ++k) {
    int counts[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
      if (df_get_unstruct_coupling_size(h, k, side, &counts[side]) != 0) return filler_error(path, df_last_error(), h);
    char why[160];
    std::snprintf(why, sizeof why, "coupling %d has %d and %d faces", k, counts[0], counts[1]);
    if (counts[0] < 1 || counts[1] < 1 || counts[0] > 64 || counts[1] > 64) return filler_error(path, why, h);
    coupling_sides.insert(coupling_sides.end(), {counts[0], counts[1]});
    for (int side = 0; side < 2; ++side) {
      const std::size_t base = coupling_sides.size();
      coupling_sides.resize(base + 4 * static_cast<std::size_t>(counts[side]));
      int* slots = coupling_sides.data() + base;
      if (df_get_unstruct_coupling(h, k, side, slots) != 0) return filler_error(path, df_last_error(), h);
      for (int f = 0; f < counts[side]; ++f, slots += 4)
        for (int i = 0; i < 4; ++i)
          if ((slots[i] < 0 && (i < 3 || slots[i] != -1)) || slots[i] >= F) {
            std::snprintf(why, sizeof why, "coupling %d names node %d of %d", k, slots[i], F);
            return filler_error(path, why, h);
          }
    }
  }
  (void)df_close(h);

  std::vector<base_vertex*> new_vertices(static_cast<std::size_t>(n_new));
  for (int j = 0; j < n_new; ++j) {
    base_vertex* v = uns.new_vertex();
    if (!v) return filler_error(path, "out of memory creating vertices", -1);
    vec3 p;
    for (int a = 0; a < 3; ++a) p.pt[a] = xyz[3 * static_cast<std::size_t>(j) + static_cast<std::size_t>(a)];
    v->set_internal(p);
    v->set_dim(3);
    v->set_number(V + j);
    new_vertices[static_cast<std::size_t>(j)] = v;
  }
  auto vertex_of = [&](int k) {
    return k < exchange_node_count ? x.exchange_nodes[static_cast<std::size_t>(k)]
                                   : new_vertices[static_cast<std::size_t>(k - exchange_node_count)];
  };
  const int family = mesh.resolved.volume_family_number;
  for (const section_records& sec : sections) {
    const int n = sec.n_nodes;
    const int* rec = sec.records.data();
    for (int k = 0; k < sec.count; ++k, rec += n + 1) {
      base_vertex* v[5];
      std::array<int, 5> key5{};
      std::array<int, 4> key4{};
      for (int i = 0; i < n; ++i) {
        v[i] = vertex_of(rec[1 + i]);
        if (n == 5) key5[static_cast<std::size_t>(i)] = v[i]->number();
        else key4[static_cast<std::size_t>(i)] = v[i]->number();
      }
      // Marked elements the filler received and handed back are there already.
      if (n == 5 ? keys.pyramids.has(key5) : keys.tetras.has(key4)) continue;
      element* e = uns.new_element(sec.type);
      if (!e) return filler_error(path, "out of memory creating elements", -1);
      e->connect(v, next_element_number(uns), family);
      e->set_mark(1);
    }
  }
  for (std::size_t at = 0; at < coupling_sides.size();) {
    const int counts[2] = {coupling_sides[at], coupling_sides[at + 1]};
    at += 2;
    if (counts[0] == 1 && coupling_sides[at + 3] == -1 && split_shell_at_fine_faces(uns, coupling_sides.data() + at, counts[1], vertex_of)) {
      at += 4 * static_cast<std::size_t>(counts[0] + counts[1]);
      continue;
    }
    base_vertex** lists[2];
    for (int side = 0; side < 2; ++side) {
      const std::size_t n = 4 * static_cast<std::size_t>(counts[side]);
      lists[side] = uns.coupling_storage(n);
      for (std::size_t i = 0; i < n; ++i, ++at) lists[side][i] = coupling_sides[at] < 0 ? nullptr : vertex_of(coupling_sides[at]);
    }
    (void)uns.add_unstruct_coupling(counts[0], lists[0], counts[1], lists[1]);
  }
  return 0;
}

// ---- writing ------------------------------------------------------------------------------------

int write_uns_domain_file(unstruct_mesh* uns, const char* path) {
  if (!uns) {
    message_printer()("Error: %s: %s\n", path, "there is no mesh to write");
    return 1;
  }
  int counter = 1;
  uns->enumerate_vertices(set_vertex_extnum_counter, &counter);
  message_printer()("Writing uns domain file: %s...\n", path);
  staged_domain_file out;
  const df_handle h = out.open(path);
  if (h < 0) {
    message_printer()("Error: %s: %s\n", path, out.error().c_str());
    return 1;
  }
  std::string why;
  const bool ok = write_domain_file(uns, h, nullptr, nullptr, 0, nullptr, 0, &why) == 1;
  if (!ok) why = why.empty() ? df_last_error() : why;
  if (out.commit(ok) != 0) {
    message_printer()("Error: %s: %s\n", path, ok ? out.error().c_str() : why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace gridbrick
