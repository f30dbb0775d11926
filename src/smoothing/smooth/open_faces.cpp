// Open-face repair of tetrahedral meshes.
#include "smoothing/smooth/open_faces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/prism_quality.h"
#include "smoothing/smoother_mesh/face_traversal.h"
#include "smoothing/smoother_mesh/mesh_check.h"
#include "smoothing/smoother_mesh/open_face_table_hooks.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/tet_overlap.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Turns the open region of a tetrahedral mesh into a list of faces and edges, then edits the mesh
// until that list is empty or no repair applies. fix_open_faces drives it: it fills the table from
// a mesh traversal, closes edges used by one open face, deletes overlapping tetrahedra and then
// fills the cavity one tetrahedron at a time. All stages share the live table through the_fofd,
// and they never edit it themselves: connecting or disconnecting an element runs add_faces or
// remove_faces, which do. Face indices and edge lists therefore go stale with each mesh edit and
// are rebuilt afterwards. The table must be live before the first edit.
open_face_table* the_fofd = nullptr;

namespace {

constexpr double two_pi = 6.283185307179586;

// An edge of the open faces, its vertices ordered by number. count is the number of open faces
// using it and may pass 2, while el and face keep only the first two uses. face holds table
// indices, which are good only until the table next changes.
struct open_edge {
  base_vertex* v[2];
  int count;
  element* el[2];
  int face[2];
};

// Compares the corners as a set, so rotation and orientation do not matter. This relies on a, b
// and c being distinct, since a repeated vertex would score a hit each time.
bool same_face(const open_face& f, base_vertex* a, base_vertex* b, base_vertex* c) {
  int hits = 0;
  for (base_vertex* x : {a, b, c})
    if (f.v[0] == x || f.v[1] == x || f.v[2] == x) ++hits;
  return hits == 3;
}

int find_face(base_vertex* a, base_vertex* b, base_vertex* c) {
  for (int i = 0; i < the_fofd->n_faces; ++i)
    if (same_face(the_fofd->faces[i], a, b, c)) return i;
  return -1;
}

// The last face moves into slot i, so removal takes constant time but does not keep the order, and
// an index held for the last face no longer points at it. i must be a valid index.
void drop_face(int i) {
  the_fofd->faces[i] = the_fofd->faces[the_fofd->n_faces - 1];
  the_fofd->n_faces -= 1;
}

// Adds the face without looking for a duplicate; toggle_face does that. Storage starts at 4 faces
// and doubles, so it grows 4, 8, 16 and so on, and a pointer or reference into faces does not
// survive a growth.
void append_face(base_vertex* a, base_vertex* b, base_vertex* c, element* el) {
  open_face_table* t = the_fofd;
  if (t->n_faces >= t->capacity) {
    const int cap = t->capacity ? 2 * t->capacity : 4;
    t->faces = static_cast<open_face*>(checked_realloc("open faces", t->faces, std::size_t(cap) * sizeof(open_face)));
    t->capacity = cap;
  }
  open_face f{{a, b, c}, el};
  if (el && el->type() == TETRA_4) {
    // The corner of the tetrahedron that is not on the face; it tells which side the normal has to
    // point to.
    base_vertex* op = nullptr;
    for (int k = 0; k < 4; ++k) {
      base_vertex* x = el->vert(k);
      if (x != a && x != b && x != c) op = x;
    }
    GB_ASSERT(op != nullptr);
    vec3 pa, pb, pc, po;
    a->get_double(pa);
    b->get_double(pb);
    c->get_double(pc);
    op->get_double(po);
    // Stored with its normal towards the tetrahedron that has it.
    if ((pb - pa).cross(pc - pa).dot(po - pa) < 0.0) std::swap(f.v[1], f.v[2]);
  }
  t->faces[t->n_faces++] = f;
}

// A face already recorded for another element is now shared by two, so it leaves the table; an
// unrecorded one enters it. A tetrahedron put on one open face, with its other three unrecorded,
// drops one face and adds three, a net change of +2.
void toggle_face(base_vertex* a, base_vertex* b, base_vertex* c, element* el) {
  const int i = find_face(a, b, c);
  if (i >= 0) {
    if (the_fofd->faces[i].el == el) {
      the_fofd->printer("hey this face is already recorded!\n");
      return;
    }
    drop_face(i);
    return;
  }
  append_face(a, b, c, el);
}

// Writes one face for a triangle and four for anything else, which is read as a tetrahedron, so
// callers must filter the type first.
void element_faces(element* e, base_vertex* out[4][3], int* n) {
  if (e->type() == TRI_3) {
    out[0][0] = e->vert(0);
    out[0][1] = e->vert(1);
    out[0][2] = e->vert(2);
    *n = 1;
    return;
  }
  // The indices wrap: i = 0 to 3 gives corners 0 1 2, 1 2 3, 2 3 0 and 3 0 1, each face leaving
  // out one different corner. The orientation is not uniform; append_face corrects it.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) out[i][k] = e->vert((i + k) % 4);
  *n = 4;
}

struct setup_state {
  int unused = 0;
};

// Traversal callback that records a face with exactly one element on it, counting a surface
// triangle as one. A tetrahedron's face covered by a surface triangle totals 2 and is closed.
// Recording stops at MAX_OPEN_FACES, so a table of that size may be incomplete.
void collect_open_face(base_vertex* p, base_vertex* q1, base_vertex* q2, int count, base_vertex* const*,
                       element* const* elements, element* surface, void*) {
  if (the_fofd->n_faces >= MAX_OPEN_FACES) return;
  const int total = count + (surface ? 1 : 0);
  if (total != 1) return;
  element* el = count == 1 ? elements[0] : surface;
  if (el->type() != TETRA_4 && el->type() != TRI_3) return;
  append_face(p, q1, q2, el);
}

// Lists each edge of the open faces once with its number of uses. Where the open faces form a
// closed surface every edge is used twice: the four faces of a single tetrahedral hole give 12
// uses on 6 edges.
void build_edges(std::vector<open_edge>& edges) {
  edges.clear();
  for (int i = 0; i < the_fofd->n_faces; ++i) {
    const open_face& f = the_fofd->faces[i];
    for (int k = 0; k < 3; ++k) {
      base_vertex* a = f.v[k];
      base_vertex* b = f.v[(k + 1) % 3];
      // Neighbouring faces may run along the edge in opposite directions; ordering by vertex
      // number makes both find the same entry.
      if (b->number() < a->number()) std::swap(a, b);
      bool found = false;
      for (auto& e : edges) {
        if (e.v[0] == a && e.v[1] == b) {
          // A third use is still counted, so that callers can see the edge is not a plain one, but
          // it must not be written past the two slots.
          if (e.count < 2) {
            e.el[e.count] = f.el;
            e.face[e.count] = i;
          }
          e.count += 1;
          found = true;
          break;
        }
      }
      if (!found) edges.push_back({{a, b}, 1, {f.el, nullptr}, {i, -1}});
    }
  }
  GB_ASSERT(int(edges.size()) <= 3 * the_fofd->n_faces);
}

// Number for the next element made. fix_open_faces sets it above the highest number in the mesh
// before the first edit, which keeps new numbers unique.
int next_number = 0;

element* make_element(unstruct_mesh* mesh, int type, base_vertex* const* nodes, int family) {
  element* e = mesh->new_element(type);
  if (!e) return nullptr;
  e->connect(nodes, next_number++, family);
  return e;
}

// The disconnect comes first because its hook reads the element's vertices and compares its
// address with the table's records.
void free_element(unstruct_mesh* mesh, element* e) {
  e->disconnect(0);
  mesh->free_element(e);
}

// The sum of the dihedral angles at the edge (2 pi for a closed ring; 3 pi and the flag when the
// tetrahedra do not form one loop).
double edge_angle_sum(base_vertex* a, base_vertex* b, int* flag) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  *flag = 0;
  const int n = find_edge_neighbors(a, b, 1000, tets, ring, &n_others, others, &open_loop, &error);
  if (n == 0 || error || open_loop == 2) {
    *flag = 1;
    return 1.5 * two_pi;
  }
  // A closed ring is a full turn and needs no summing; only an open loop has its angles added up.
  if (open_loop == 0) return two_pi;
  return double(ring_dihedral_sum(a, b, n, ring));
}

double triangle_quality_of(base_vertex* a, base_vertex* b, base_vertex* c) {
  float p[3][3];
  a->get_single(p[0]);
  b->get_single(p[1]);
  c->get_single(p[2]);
  return triangle_quality(p[0], p[1], p[2]);
}

// Finds a surface triangle on the face, or null. The count includes that triangle and may exceed
// the 8 entries of found, hence the double bound on the loop.
element* triangle_on(base_vertex* a, base_vertex* b, base_vertex* c, int* n_elements) {
  base_vertex* f[3] = {a, b, c};
  element* found[8];
  const int n = find_incident_elements_triangle(f, 8, found);
  *n_elements = n;
  for (int i = 0; i < n && i < 8; ++i)
    if (found[i]->type() == TRI_3) return found[i];
  return nullptr;
}

// 0 when the mesh was changed.
int close_open_edge(const open_edge& edge, const std::vector<open_edge>& edges, int family, unstruct_mesh* mesh,
                    printer_fn p) {
  // Looks for the third corner t of the hole at the edge r s, then either takes away a surface
  // triangle lying on r s t or adds one there. Both put r s t into the table through the hooks,
  // giving its edges the second use they lacked.
  base_vertex* r = edge.v[0];
  base_vertex* s = edge.v[1];
  base_vertex* t = nullptr;
  // Starts at 1 for the edge itself, so a plain three-edge hole, with two more edges meeting at
  // one far vertex, ends at 3.
  int n_touching = 1;
  bool two_far = false;
  for (const auto& e : edges) {
    if (&e == &edge || e.count != 1) continue;
    base_vertex* far = nullptr;
    if (e.v[0] == r || e.v[0] == s) far = e.v[1];
    if (e.v[1] == r || e.v[1] == s) far = e.v[0];
    if (!far) continue;
    ++n_touching;
    if (!t)
      t = far;
    else if (far != t)
      two_far = true;
  }
  // Several holes meet here, so the far vertices do not settle t. The fan of tetrahedra around r s
  // does: one end of it should carry the only surface triangle at the edge, and the other end is
  // then the uncovered side, whose vertex is t.
  if (two_far) {
    p("found open edge near %d %d\n", r->number(), s->number());
    element* tets[MAX_TETS];
    base_vertex* ring[MAX_TETS + 2];
    element* others[MAX_TETS];
    int n_others = 0, open_loop = 0, error = 0;
    const int n = find_edge_neighbors(r, s, 1000, tets, ring, &n_others, others, &open_loop, &error);
    if (open_loop != 1 || n == 0) {
      char msg[200];
      std::snprintf(msg, sizeof msg, "expecting open loop around %d %d got %d n_tets = %d", r->number(), s->number(),
                    open_loop, n);
      p("%s\n", msg);
      return 1;
    }
    element* tri = nullptr;
    int n_tris = 0;
    for (int i = 0; i < n_others && i < MAX_TETS; ++i)
      if (others[i]->type() == TRI_3) {
        tri = others[i];
        ++n_tris;
      }
    if (n_tris != 1) {
      p("found %d tris expecting 1\n", n_tris);
      return 1;
    }
    base_vertex* third = nullptr;
    for (int k = 0; k < 3; ++k)
      if (tri->vert(k) != r && tri->vert(k) != s) third = tri->vert(k);
    if (!third) {
      p("couldn't find oposite node\n");
      return 1;
    }
    // An open loop of n tetrahedra has n + 1 ring vertices, so its ends are ring[0] and ring[n];
    // with 3 tetrahedra these are ring[0] and ring[3].
    if (ring[0] == third) {
      t = ring[n];
    } else if (ring[n] == third) {
      t = ring[0];
    } else {
      p("vertex %d is neither end of loop\n", third->number());
      return 1;
    }
  } else if (n_touching != 3 || !t) {
    p("expecting 3 open edges for face\n");
    return 1;
  }
  int n_el = 0;
  element* tri = triangle_on(r, s, t, &n_el);
  // The face has the triangle and one other element. Once the triangle is gone, remove_faces
  // records the face as open for that other element.
  if (tri && n_el == 2) {
    p("disconnecting tri face at %d %d %d\n", r->number(), s->number(), t->number());
    free_element(mesh, tri);
    return 0;
  }
  const double q = triangle_quality_of(r, s, t);
  p("triangle aspect = %g\n", q);
  char msg[200];
  if (tri) {
    std::snprintf(msg, sizeof msg, "can't fix edge at %d %d shell = %d n_tets = %d", r->number(), s->number(), 1,
                  n_el - 1);
    p("%s\n", msg);
    return 1;
  }
  // A nearly degenerate triangle is refused and the edge is reported instead. A non-zero family
  // from the caller wins over the one taken from the neighbours.
  if (q > 0.01) {
    p("adding tri face at %d %d %d\n", r->number(), s->number(), t->number());
    base_vertex* nodes[3] = {r, s, t};
    (void)make_element(mesh, TRI_3, nodes, family ? family : neighbour_triangle_family(r, s, t));
    return 0;
  }
  std::snprintf(msg, sizeof msg, "can't fix edge at %d %d n_tets = %d", r->number(), s->number(), n_el);
  p("%s\n", msg);
  return 1;
}

// Faces of the tetrahedron that no element other than surface triangles shares.
int exposed_faces(element* t) {
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    base_vertex* f[3] = {t->vert(i), t->vert((i + 1) % 4), t->vert((i + 2) % 4)};
    element* found[8];
    const int k = find_incident_elements_triangle(f, 8, found);
    bool shared = false;
    for (int j = 0; j < k && j < 8; ++j)
      if (found[j] != t && found[j]->type() != TRI_3) shared = true;
    if (!shared) ++n;
  }
  return n;
}

// The triangles are collected while the tetrahedron still exists, since its vertices are needed to
// find them. A triangle goes too only if no other tetrahedron or solid element holds it. Freeing
// the tetrahedron first records such a face under its triangle, and freeing the triangle then
// drops that record.
void delete_tet_with_its_triangles(unstruct_mesh* mesh, element* t) {
  std::vector<element*> tris;
  for (int i = 0; i < 4; ++i) {
    base_vertex* f[3] = {t->vert(i), t->vert((i + 1) % 4), t->vert((i + 2) % 4)};
    element* found[8];
    const int k = find_incident_elements_triangle(f, 8, found);
    element* tri = nullptr;
    int others = 0;
    for (int j = 0; j < k && j < 8; ++j) {
      if (found[j]->type() == TRI_3)
        tri = found[j];
      else if (found[j] != t)
        ++others;
    }
    if (tri && others == 0) tris.push_back(tri);
  }
  free_element(mesh, t);
  for (element* tri : tris) free_element(mesh, tri);
}

double signed_volume(element* t) {
  vec3 p[4];
  for (int k = 0; k < 4; ++k) t->vert(k)->get_double(p[k]);
  return vec3_tet_volume6(p[0], p[1], p[2], p[3]);
}

// A new tetrahedron must neither repeat nor cut an existing element.
bool tet_in_the_way(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  base_vertex* t[4] = {a, b, c, d};
  return tet_overlaps_mesh(t) != nullptr;
}

// Exchanging two corners flips the sign of the volume, so a negative order becomes positive. A
// volume of exactly zero is passed on unchanged.
element* make_positive_tet(unstruct_mesh* mesh, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d,
                           int family) {
  base_vertex* nodes[4] = {a, b, c, d};
  vec3 p[4];
  for (int k = 0; k < 4; ++k) nodes[k]->get_double(p[k]);
  if (vec3_tet_volume6(p[0], p[1], p[2], p[3]) < 0.0) std::swap(nodes[2], nodes[3]);
  return make_element(mesh, TETRA_4, nodes, family);
}

int face_family(const open_face& f) { return f.el ? f.el->id() : 0; }

// Releases the table on every return path of fix_open_faces, so the hooks do not stay registered
// after the repair.
struct table_guard {
  ~table_guard() { open_face_table_release(); }
};

// Starts from -1, so a mesh without elements of these types gets numbers from 0.
int max_element_number(unstruct_mesh* mesh) {
  int mx = -1;
  for (int type : {TETRA_4, TRI_3, PYRA_5, PENTA_6, HEXA_8, QUAD_4, BAR_2, NODE})
    (void)mesh->enumerate_elements(
        type, [](element* e, void* u) { *static_cast<int*>(u) = std::max(*static_cast<int*>(u), e->number()); }, &mx);
  return mx;
}

}  // namespace

void add_faces(element* e, int*) {
  GB_ASSERT(the_fofd != 0);
  if (e->type() != TRI_3 && e->type() != TETRA_4) {
    the_fofd->printer("unhandled type if add_faces\n");
    return;
  }
  base_vertex* f[4][3];
  int n = 0;
  element_faces(e, f, &n);
  for (int i = 0; i < n; ++i) toggle_face(f[i][0], f[i][1], f[i][2], e);
}

// Handles each face by its record. One recorded for e disappears with it, one recorded for another
// element is reported and kept, and an unrecorded one may become open for the element that
// remains. A tetrahedron whose four faces were each shared with one neighbour leaves four open
// faces.
void remove_faces(element* e, int*) {
  GB_ASSERT(the_fofd != 0);
  if (e->type() != TRI_3 && e->type() != TETRA_4) {
    the_fofd->printer("unhandled type if remove_faces\n");
    return;
  }
  base_vertex* f[4][3];
  int n = 0;
  element_faces(e, f, &n);
  for (int i = 0; i < n; ++i) {
    const int k = find_face(f[i][0], f[i][1], f[i][2]);
    if (k >= 0) {
      if (the_fofd->faces[k].el != e) {
        the_fofd->printer("hey this face wasn't recorded!\n");
        continue;
      }
      drop_face(k);
      continue;
    }
    // e is filtered out of the result, so the count is right whether or not e is still attached to
    // its vertices.
    element* found[8];
    const int m = find_incident_elements_triangle(f[i], 8, found);
    element* other = nullptr;
    int n_other = 0;
    for (int j = 0; j < m && j < 8; ++j)
      if (found[j] != e) {
        other = found[j];
        ++n_other;
      }
    // With no other element the face vanishes, and with two or more it is still shared; only a
    // single remaining element makes it open.
    if (n_other == 1 && (other->type() == TETRA_4 || other->type() == TRI_3))
      toggle_face(f[i][0], f[i][1], f[i][2], other);
  }
}

namespace {

// The table set-up made itself, as against one a caller of open_face_table_begin holds.
open_face_table* g_owned_table = nullptr;

// Frees the face storage but not the table object, which belongs to whoever made it. The hooks are
// removed only if this table is the live one, so ending an old table does not disturb its
// successor. Clearing faces makes a second call harmless.
void end_table(open_face_table* table) {
  if (!table) return;
  if (table == the_fofd) {
    for (int type : {TETRA_4, TRI_3}) {
      remove_connect_hook(type, &add_faces);
      remove_disconnect_hook(type, &remove_faces);
    }
    the_fofd = nullptr;
  }
  std::free(table->faces);
  table->faces = nullptr;
  table->n_faces = 0;
  table->capacity = 0;
  table->printer = nullptr;
}

open_face_table* begin_table(open_face_table* table, unstruct_mesh* mesh, printer_fn printer) {
  // One live table at a time: the hooks of another would toggle its faces twice.
  if (the_fofd == table)
    end_table(table);
  else
    open_face_table_release();
  table->printer = printer ? printer : &myprintf;
  table->n_faces = 0;
  table->capacity = 0;
  table->faces = nullptr;
  // Must be set before the traversal, because collect_open_face writes through the_fofd. The hooks
  // follow after the traversal, once the table matches the mesh.
  the_fofd = table;
  traverse_mesh_faces(*mesh, &collect_open_face, 1, nullptr, 0);
  for (int type : {TETRA_4, TRI_3}) {
    add_connect_hook(type, &add_faces);
    add_disconnect_hook(type, &remove_faces);
  }
  return table;
}

}  // namespace

void open_face_table_setup(unstruct_mesh* mesh, printer_fn printer) {
  open_face_table_release();
  // Ended from outside, the old one is no longer live but still ours.
  delete g_owned_table;
  g_owned_table = new open_face_table;
  (void)begin_table(g_owned_table, mesh, printer);
}

// Keeps the pointer, as end_table clears the_fofd. Only a table made by open_face_table_setup is
// deleted; one handed in by a caller is emptied and stays the caller's. Without a live table
// nothing happens.
void open_face_table_release() {
  open_face_table* t = the_fofd;
  end_table(t);
  if (t && t == g_owned_table) {
    delete g_owned_table;
    g_owned_table = nullptr;
  }
}

// Adds up, per family, the lengths of the edges of (a, b, c) that its triangles have, and returns
// the largest total. If family 3 has edges of length 2 and 1.5 and family 7 one of length 3,
// family 3 wins with 3.5. On a tie the family met first stays.
int neighbour_triangle_family(base_vertex* a, base_vertex* b, base_vertex* c) {
  std::vector<std::pair<int, double>> totals;
  base_vertex* v[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    base_vertex* p = v[k];
    base_vertex* q = v[(k + 1) % 3];
    vec3 pp, pq;
    p->get_double(pp);
    q->get_double(pq);
    const double len = pp.dist(pq);
    element* e = nullptr;
    for (int li = vertex_incidence_first(p, e); e; li = vertex_incidence_next(e, li)) {
      if (e->type() != TRI_3 || !e->has_edge(p, q)) continue;
      bool found = false;
      for (auto& t : totals)
        if (t.first == e->id()) {
          t.second += len;
          found = true;
        }
      if (!found) totals.emplace_back(e->id(), len);
    }
  }
  int best = -1;
  double best_total = 0.0;
  for (const auto& t : totals)
    if (t.second > best_total) {
      best_total = t.second;
      best = t.first;
    }
  // Without a triangle at any edge of positive length, the first triangle touching a corner
  // decides, and 0 is returned if there is none.
  if (best_total > 0.0) return best;
  for (base_vertex* x : v) {
    element* e = nullptr;
    for (int li = vertex_incidence_first(x, e); e; li = vertex_incidence_next(e, li))
      if (e->type() == TRI_3) return e->id();
  }
  return 0;
}

int fix_open_faces(unstruct_mesh* mesh, int, int family, printer_fn printer) {
  printer_fn p = printer ? printer : &myprintf;
  next_number = max_element_number(mesh) + 1;
  open_face_table_setup(mesh, p);
  table_guard guard;
  // Collection stops at this size, so a full table may miss faces and its edges could not be
  // relied on.
  if (the_fofd->n_faces >= MAX_OPEN_FACES) {
    p("too many open faces\n");
    return 1;
  }
  std::vector<open_edge> edges;
  // Each change either removes a face of the open region or closes a hole, so the repairs are
  // bounded by the faces there were; the bound only guards against a mesh that cycles.
  const int limit = 4 * (the_fofd->n_faces + 4);
  // Counts triangle edits and deleted tetrahedra together. Starting from 12 open faces the limit
  // is 4 * (12 + 4) = 64.
  int changes = 0;
  for (;;) {
    build_edges(edges);
    p("%d edges\n", int(edges.size()));
    bool restarted = false;
    for (const auto& e : edges) {
      if (e.count != 1) continue;
      if (close_open_edge(e, edges, family, mesh, p) == 0) {
        // The edit has changed the table, so the rest of this edge list is stale and the scan has
        // to start again from a fresh one.
        restarted = true;
        break;
      }
    }
    // At the limit control falls through to the check below, which finds the single-use edge still
    // in this pass's list and returns 1.
    if (restarted && ++changes < limit) continue;
    for (const auto& e : edges)
      if (e.count != 2) {
        p("edge count != 2\n");
        return 1;
      }
    bool overlapped = false;
    for (const auto& e : edges) {
      int flag = 0;
      // An unflagged edge passes while its angles total less than 2 pi; from 2 pi on, one of the
      // tetrahedra at it is deleted. A flagged edge has no usable sum and is decided by
      // wings_overlap instead.
      const double sum = edge_angle_sum(e.v[0], e.v[1], &flag);
      if (flag) {
        // Tetrahedra that do not form one loop overlap when one's wings cut into the other's wedge.
        if (!e.el[0] || !e.el[1] || e.el[0] == e.el[1] || e.el[0]->type() != TETRA_4 || e.el[1]->type() != TETRA_4)
          continue;
        base_vertex* op[2][2];
        for (int t = 0; t < 2; ++t) {
          int n_op = 0;
          for (int k = 0; k < 4; ++k)
            if (base_vertex* x = e.el[t]->vert(k); x != e.v[0] && x != e.v[1] && n_op < 2) op[t][n_op++] = x;
          GB_ASSERT(n_op == 2);
        }
        base_vertex* edge[2] = {e.v[0], e.v[1]};
        if (!wings_overlap(edge, op[0], op[1])) continue;
      } else if (sum < two_pi) {
        continue;
      }
      if (!e.el[0] || !e.el[1] || e.el[0]->type() != TETRA_4 || e.el[1]->type() != TETRA_4) return 1;
      const int x0 = exposed_faces(e.el[0]), x1 = exposed_faces(e.el[1]);
      // The tetrahedron with more exposed faces goes, as with 3 against 1. On a tie the smaller
      // signed volume goes, so an inverted one is deleted before a positive one.
      element* victim = x0 > x1 ? e.el[0] : (x1 > x0 ? e.el[1] : (signed_volume(e.el[0]) < signed_volume(e.el[1]) ? e.el[0] : e.el[1]));
      delete_tet_with_its_triangles(mesh, victim);
      overlapped = true;
      break;
    }
    if (overlapped && ++changes < limit) continue;
    break;
  }
  int added = 0;
  // Needed because a tetrahedron built across an edge need not reduce the number of open faces, so
  // the loop could otherwise run on.
  const int add_limit = 4 * (the_fofd->n_faces + 4);
  while (the_fofd->n_faces > 0) {
    if (added >= add_limit) {
      p("I can't re-mesh this!\n");
      break;
    }
    // Number of open faces at each vertex. A vertex with exactly three is a corner that one
    // tetrahedron may cap.
    std::vector<std::pair<base_vertex*, int>> uses;
    for (int i = 0; i < the_fofd->n_faces; ++i)
      for (base_vertex* x : the_fofd->faces[i].v) {
        bool found = false;
        for (auto& u : uses)
          if (u.first == x) {
            u.second += 1;
            found = true;
          }
        if (!found) uses.emplace_back(x, 1);
      }
    // Four vertices with three faces each are the four faces of one tetrahedral hole. Connecting
    // the tetrahedron toggles all of them out, which is why the loop can end here.
    if (uses.size() == 4 && std::all_of(uses.begin(), uses.end(), [](const auto& u) { return u.second == 3; })) {
      (void)make_positive_tet(mesh, uses[0].first, uses[1].first, uses[2].first, uses[3].first,
                              face_family(the_fofd->faces[0]));
      ++added;
      break;
    }
    bool made = false;
    for (const auto& u : uses) {
      if (u.second != 3) continue;
      // The three faces at this vertex should span it and three neighbours. The tetrahedron on
      // those four covers all three faces and opens at most one new one, so a cap shrinks the
      // region.
      int fi[3], nf = 0;
      for (int i = 0; i < the_fofd->n_faces && nf < 3; ++i) {
        const open_face& f = the_fofd->faces[i];
        if (f.v[0] == u.first || f.v[1] == u.first || f.v[2] == u.first) fi[nf++] = i;
      }
      std::vector<base_vertex*> span;
      for (int k = 0; k < 3; ++k)
        for (base_vertex* x : the_fofd->faces[fi[k]].v)
          if (std::find(span.begin(), span.end(), x) == span.end()) span.push_back(x);
      if (span.size() > 4) {
        p("internal error\n");
        return 1;
      }
      if (span.size() != 4) {
        p("internal error in fix_open_faces\n");
        continue;
      }
      // This refers into the table, which the hooks rewrite while the tetrahedron is being
      // connected. It must not be used after make_positive_tet, and the loop is left right after
      // that call.
      const open_face& f0 = the_fofd->faces[fi[0]];
      base_vertex* fourth = nullptr;
      for (base_vertex* x : span)
        if (x != f0.v[0] && x != f0.v[1] && x != f0.v[2]) fourth = x;
      // Takes the family of the first of the three faces whose element has an id other than -1;
      // without one the vertex is passed over.
      int fam = -1;
      for (int k = 0; k < 3 && fam < 0; ++k)
        if (the_fofd->faces[fi[k]].el && the_fofd->faces[fi[k]].el->id() != -1) fam = the_fofd->faces[fi[k]].el->id();
      if (fam < 0) continue;
      if (tet_in_the_way(f0.v[0], f0.v[1], f0.v[2], fourth)) continue;
      (void)make_positive_tet(mesh, f0.v[0], f0.v[1], f0.v[2], fourth, fam);
      ++added;
      made = true;
      break;
    }
    if (made) continue;
    // No vertex could be capped, so a tetrahedron is tried across two open faces sharing an edge.
    // It covers those two and exposes its other two, which often makes a corner that the next pass
    // can cap.
    build_edges(edges);
    std::vector<std::pair<double, int>> order;
    for (int i = 0; i < int(edges.size()); ++i) {
      int flag = 0;
      // The key is the angle still open at the edge, so the narrowest gap is tried first: a sum of
      // 5.5 leaves about 0.78 and comes before a sum of 3.1, which leaves about 3.18. Flagged
      // edges have a key of -pi and come before both.
      order.emplace_back(two_pi - edge_angle_sum(edges[std::size_t(i)].v[0], edges[std::size_t(i)].v[1], &flag), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& o : order) {
      const open_edge& e = edges[std::size_t(o.second)];
      if (e.count != 2) {
        p("internal error\n");
        continue;
      }
      base_vertex* t[2] = {nullptr, nullptr};
      int fam = -1;
      for (int k = 0; k < 2; ++k) {
        const open_face& f = the_fofd->faces[e.face[k]];
        for (base_vertex* x : f.v)
          if (x != e.v[0] && x != e.v[1]) t[k] = x;
        if (f.el && f.el->id() != -1) fam = f.el->id();
      }
      // If both faces have the same far vertex there are only three distinct corners and no
      // tetrahedron to build.
      if (!t[0] || !t[1] || t[0] == t[1] || fam < 0) continue;
      if (tet_in_the_way(e.v[0], e.v[1], t[0], t[1])) continue;
      (void)make_positive_tet(mesh, e.v[0], e.v[1], t[0], t[1], fam);
      ++added;
      made = true;
      break;
    }
    if (!made) {
      p("I can't re-mesh this!\n");
      break;
    }
  }
  // The result depends on the table alone, so giving up above still returns 1 while faces remain.
  // The count is read before the guard releases the table.
  return the_fofd->n_faces == 0 ? 0 : 1;
}

// Registers begin_table and end_table themselves, so a table supplied by a caller follows the same
// one-live-table rule as the one the repair makes.
void install_open_face_repair() {
  set_open_face_repair(&fix_open_faces);
  open_face_table_hooks hooks;
  hooks.begin = &begin_table;
  hooks.end = &end_table;
  set_open_face_table_hooks(hooks);
}

}  // namespace gridbrick
