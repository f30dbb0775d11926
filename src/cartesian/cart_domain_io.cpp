// Domain-file input and output of the Cartesian mesher.
#include "cartesian/cart_domain_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/convert_to_uns.h"
#include "cartesian/faceted_geometry.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "utils/current_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

// ---- staged output ------------------------------------------------------------------------------

staged_output::~staged_output() { abandon(); }

// Any file still pending from an earlier open is dropped first, so one object can be reused. A
// null or empty path is refused before anything is created.
df_handle staged_output::open(const char* path) {
  abandon();
  target_ = path ? path : "";
  if (target_.empty()) {
    error_ = "no output file name";
    return -1;
  }
  std::vector<char> name(target_.begin(), target_.end());
  const char suffix[] = ".partXXXXXX";
  // sizeof counts the terminating zero, which mkstemp needs because it edits the buffer in place
  // as a C string.
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error_ = std::strerror(errno);
    return -1;
  }
  // mkstemp makes the file private; the finished file gets the permissions of a plain create.
  const mode_t mask = umask(0);
  // umask can be read only by setting it, so the old value is put back at once. With a mask of 022
  // the file ends up 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_ = name.data();
  handle_ = df_open(temp_.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (handle_ < 0) {
    error_ = df_last_error();
    // Clearing temp_ after the unlink makes a later commit answer 1 and leaves abandon nothing to
    // remove.
    unlink(temp_.c_str());
    temp_.clear();
    return -1;
  }
  return handle_;
}

// The close comes before the rename, so a failure reported by the close still keeps the target
// untouched. When ok is already false, a close error does not replace error_, as the caller holds
// the first reason.
int staged_output::commit(bool ok) {
  if (handle_ >= 0) {
    if (df_close(handle_) != 0) {
      if (ok) error_ = df_last_error();
      ok = false;
    }
    handle_ = -1;
  }
  // Nothing is pending when open failed or an earlier commit or abandon finished the file; that
  // counts as failure.
  if (temp_.empty()) return 1;
  if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = std::strerror(errno);
    ok = false;
  }
  if (!ok) unlink(temp_.c_str());
  // After a successful rename the temporary name is gone; forgetting it keeps the destructor from
  // unlinking it.
  temp_.clear();
  return ok ? 0 : 1;
}

void staged_output::abandon() {
  if (handle_ >= 0) df_close(handle_);
  handle_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

// ---- vertex numbering ---------------------------------------------------------------------------

void unnumber_vertex(base_vertex* v, void*) { v->set_number(-1); }

// The value -1 marks a vertex without a number. Vertices numbered earlier keep theirs, and the
// counter is left at the next free number.
void number_unnumbered_vertex(base_vertex* v, void* counter) {
  int* c = static_cast<int*>(counter);
  if (v->number() == -1) v->set_number((*c)++);
}

void set_vertex_extnum_counter(base_vertex* v, void* counter) {
  int* c = static_cast<int*>(counter);
  v->set_extnum((*c)++);
}

// Two passes are needed because the second skips vertices that already have a number. The result
// is the vertex count, with numbers running from 0 to count - 1, or 0 without a mesh.
int number_all_vertices() {
  if (!current_uns_mesh) return 0;
  current_uns_mesh->enumerate_vertices(unnumber_vertex, nullptr);
  int counter = 0;
  current_uns_mesh->enumerate_vertices(number_unnumbered_vertex, &counter);
  return counter;
}

// ---- reading ------------------------------------------------------------------------------------

int read_domain_into_new_mesh(const char* path) {
  if (current_uns_mesh) {
    message_printer()("std mesh exists already\n");
    return 1;
  }
  current_uns_mesh = std_mesh_create();
  message_printer()("Reading domain file: %s...\n", path);
  const df_handle h = df_open(path, DF_MODE_READ, UNSTRUCTURED_FILE);
  if (h < 0) {
    std::printf("Error: %s: %s\n", path, df_last_error());
    return 1;
  }
  if (!read_domain_file(current_uns_mesh, h, message_printer(), 0, 0)) {
    std::printf("Error: %s: %s\n", path, df_last_error());
    df_close(h);
    return 1;
  }
  df_close(h);
  return 0;
}

namespace {

struct uns_input_state {
  std::vector<vec3> points;
  std::vector<FacetTriangle> tris;
};
// Set only while read_uns_input walks the elements, because the callback's single user pointer
// already carries the surface flag.
uns_input_state* g_input = nullptr;

// The vertex number serves both as the visited mark and as the index into points, so a corner
// shared by several facets is stored once. Numbers must be reset to -1 before the walk.
void add_surface_point(base_vertex* v) {
  if (v->number() != -1) return;
  v->set_number(static_cast<int>(g_input->points.size()));
  vec3 p;
  v->get_double(p);
  g_input->points.push_back(p);
}

void surface_element_cb(element* e, void* flag) { surface_element_to_triangles(e, flag ? *static_cast<int*>(flag) : 0); }

struct surface_count {
  long long tris = 0;
};
// Gives an upper bound for the reserve: a quad yields two triangles, and faces on volume elements
// are counted though they may be skipped later.
void count_surface_tris(element* e, void* user) {
  auto* c = static_cast<surface_count*>(user);
  if (e->type() == TRI_3) c->tris += 1;
  if (e->type() == QUAD_4) c->tris += 2;
}

void clear_mark_cb(element* e, void*) { e->set_mark(0); }

}  // namespace

void surface_element_to_triangles(element* e, int surface_flag) {
  if (e->type() != TRI_3 && e->type() != QUAD_4) return;
  element* incident[4] = {nullptr, nullptr, nullptr, nullptr};
  base_vertex* face[4];
  const int n = e->n_verts();
  for (int i = 0; i < n; ++i) face[i] = e->vert(i);
  const int found = find_incident_elements(n, face, 4, incident, nullptr);
  element* volume = nullptr;
  int n_volume = 0;
  // The count is also held to 4, the size of the incident array.
  for (int i = 0; i < found && i < 4; ++i) {
    if (incident[i] && incident[i]->topo_dim() == 3) {
      ++n_volume;
      if (!volume && incident[i]->mark() != 0) volume = incident[i];
    }
  }
  bool blocked = false;
  if (n_volume > 0) {
    // Without tet2hex, one volume neighbour is enough to drop the face. With it, the face goes on
    // only if a neighbouring volume element carries a non-zero mark.
    if (!g_settings.tet2hex || !volume) return;
    blocked = surface_flag == 0 && volume->type() != TETRA_4 && volume->type() != PYRA_5;
  }
  // The mark is set before the blocked test, so a blocked face is marked too although it adds no
  // triangles.
  if (surface_flag == 0) e->set_mark(1);
  if (blocked || !g_input) return;
  // Corners get their numbers here, before num reads them as point indices.
  for (int i = 0; i < n; ++i) add_surface_point(e->vert(i));
  auto num = [&](int i) { return e->vert(i)->number(); };
  if (e->type() == TRI_3) {
    g_input->tris.push_back(FacetedGeometry::new_triangle(num(0), num(1), num(2), e->id()));
  } else {
    // The halves run along the shared edge 0-3 in opposite directions, so both have the same
    // orientation, and both are given the quad's id.
    g_input->tris.push_back(FacetedGeometry::new_triangle(num(0), num(1), num(3), e->id()));
    g_input->tris.push_back(FacetedGeometry::new_triangle(num(0), num(3), num(2), e->id()));
  }
}

int CartMesh::read_uns_input(const char* path) {
  if (!current_uns_mesh) {
    const int rc = read_domain_into_new_mesh(path);
    if (rc) return rc;
  }
  current_uns_mesh->enumerate_elements(0, clear_mark_cb, nullptr);
  if (g_settings.tet2hex) {
    // stand-in: the -tet2hex cavity of the hexa-core mode is not built yet
    message_printer()("-tet2hex input is not available in this build of gridbrick\n");
    return 1;
  }
  // add_surface_point skips any vertex whose number is not -1, so leftover numbers would lose
  // points and index the wrong ones.
  current_uns_mesh->enumerate_vertices(unnumber_vertex, nullptr);
  // The arrays are sized once the element counts are known.
  surface_count count;
  current_uns_mesh->enumerate_elements(0, count_surface_tris, &count);
  uns_input_state state;
  state.points.reserve(static_cast<size_t>(current_uns_mesh->n_vertices()));
  state.tris.reserve(static_cast<size_t>(count.tris));
  g_input = &state;
  int flag = 0;
  current_uns_mesh->enumerate_elements(0, surface_element_cb, &flag);
  g_input = nullptr;
  // Both sizes are taken before install, since the vectors are moved from there.
  int counter = static_cast<int>(state.points.size());
  const int n_tris = static_cast<int>(state.tris.size());
  faceted_geometry->install(std::move(state.points), std::move(state.tris), 0);
  // Vertices off the surface are numbered after the surface points, whose numbers must keep
  // matching the point indices. With 8 surface points among 20 vertices, the others get 8 to 19.
  current_uns_mesh->enumerate_vertices(number_unnumbered_vertex, &counter);
  message_printer()("\nTotal Num. tris = %d\n", n_tris);
  return 0;
}

// ---- writing ------------------------------------------------------------------------------------

int write_uns_domain_file(const char* path) {
  if (!current_uns_mesh) {
    message_printer()("Error: %s: %s\n", path, "there is no mesh to write");
    return 1;
  }
  // External numbers start at 1, unlike the internal numbers, which start at 0 and are not changed
  // here.
  int counter = 1;
  current_uns_mesh->enumerate_vertices(set_vertex_extnum_counter, &counter);
  message_printer()("Writing uns domain file: %s...\n", path);
  staged_output out;
  const df_handle h = out.open(path);
  if (h < 0) {
    message_printer()("Error: %s: %s\n", path, out.error().c_str());
    return 1;
  }
  std::string why;
  const bool ok = write_domain_file(current_uns_mesh, h, nullptr, nullptr, 0, nullptr, 0, &why) == 1;
  if (!ok) why = why.empty() ? df_last_error() : why;
  // commit is called even after a failed write, since it then closes and removes the temporary
  // file. If ok is true here, the failure came from the close or the rename, so the reason is in
  // out.error().
  if (out.commit(ok) != 0) {
    message_printer()("Error: %s: %s\n", path, ok ? out.error().c_str() : why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace gridbrick
