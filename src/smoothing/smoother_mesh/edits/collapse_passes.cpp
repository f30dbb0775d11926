// collapse_edge and the triangle passes built on it.
#include "smoothing/smoother_mesh/edits/collapse_passes.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/quad_face_quality.h"
#include "quality/quad_quality.h"
#include "smoothing/smoother_mesh/edits/vertex_merge.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Capacity of the edge neighbourhood arrays. The found count is clamped to it before each loop, so
// elements beyond the first 50 are not considered.
constexpr int k_max_elems = 50;

// What is needed to build a freed volume element again. The rebuilt element is a new object, so
// pointers to the old one must not be used after a refused collapse.
struct saved_volume {
  int type, number, id, extnum, n;
  base_vertex* nodes[MAX_ELEMENT_NODES];
};

float distance(const float* a, const float* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

struct pass_state {
  unstruct_mesh* mesh;
  int count;
};

}  // namespace

void replace_vertex_everywhere(base_vertex* keep, base_vertex* old) {
  element* e;
  int i = vertex_incidence_first(old, e);
  while (e) {
    element* cur = e;
    // The walk steps on before the replacement, because replace_vertex changes the incidences of
    // old that are being walked.
    i = vertex_incidence_next(e, i);
    cur->replace_vertex(old, keep);
  }
}

// Volume elements on the edge are freed before the merge and rebuilt if it fails. The result is
// the surviving vertex, which callers must compare with their own pointers, or null when nothing
// merged. Elements around the edge may be gone afterwards, so callers copy the nodes they still
// need first.
base_vertex* collapse_edge(unstruct_mesh& mesh, base_vertex* v1, base_vertex* v2) {
  element* around[k_max_elems];
  int n = std::min(find_edge_elements(v1, v2, around, k_max_elems), k_max_elems);
  saved_volume saved[k_max_elems];
  int ns = 0;
  for (int i = 0; i < n; ++i) {
    element* e = around[i];
    if (element_type_dim(e->type()) != 3) continue;
    saved_volume& s = saved[ns++];
    s.type = e->type();
    s.number = e->number();
    s.id = e->id();
    s.extnum = e->extnum();
    s.n = e->n_verts();
    for (int k = 0; k < s.n; ++k) s.nodes[k] = e->vert(k);
    e->disconnect(0);
    mesh.free_element(e);
  }
  int removed = 0, status = 0;
  base_vertex* r = merge_two_vertices(v1, v2, &removed, &status, 1, &mesh, 0, 0, 0);
  // Second chance for two vertices that no longer share an element: v2 is replaced by v1 in its
  // elements. Were an element still shared, the replacement would put v1 into it twice.
  if (!r && !find_shared_element(v1, v2, 0)) {
    replace_vertex_everywhere(v1, v2);
    r = v1;
  }
  if (!r) {
    // Nothing merged: the volume elements come back as they were.
    for (int i = 0; i < ns; ++i) {
      element* e = mesh.new_element(saved[i].type);
      e->connect(saved[i].nodes, saved[i].number, saved[i].id);
      e->set_extnum(saved[i].extnum);
    }
    return nullptr;
  }
  element* e;
  // The faces around the survivor have changed shape, so their external numbers are reset to -1.
  for (int i = vertex_incidence_first(r, e); e; i = vertex_incidence_next(e, i))
    if (element_type_dim(e->type()) == 2) e->set_extnum(-1);
  return r;
}

namespace {

// Twice the vector area of a face, its corners read with gone standing at at.
vec3 face_area_vector(const element* f, const base_vertex* gone, const vec3& at) {
  const int n = f->n_verts();
  vec3 p[4];
  for (int k = 0; k < n && k < 4; ++k) {
    if (f->vert(k) == gone)
      p[k] = at;
    else
      f->vert(k)->get_double(p[k]);
  }
  if (n == 3) return (p[1] - p[0]).cross(p[2] - p[0]);
  return (p[2] - p[0]).cross(p[3] - p[1]);
}

}  // namespace

// Tries moving gone to where keep stands and compares the area vector of each face at gone before
// and after. Faces that also hold keep are left out, since the collapse takes their common edge
// away. The mesh is only read, so this must run before collapse_edge.
bool collapse_folds_faces(const base_vertex* keep, const base_vertex* gone) {
  vec3 at;
  keep->get_double(at);
  element* e;
  for (int i = vertex_incidence_first(gone, e); e; i = vertex_incidence_next(e, i)) {
    if (element_type_dim(e->type()) != 2 || e->n_verts() > 4) continue;
    bool has_keep = false;
    for (int k = 0; k < e->n_verts(); ++k) has_keep = has_keep || e->vert(k) == keep;
    if (has_keep) continue;
    vec3 here;
    gone->get_double(here);
    const vec3 before = face_area_vector(e, gone, here);
    const vec3 after = face_area_vector(e, gone, at);
    // Written as a negation so that a face left with zero area, or with a value that is not a
    // number, counts as folding too.
    if (!(after.dot(before) > 0.0)) return true;
  }
  return false;
}

int fix_skinny_triangle(unstruct_mesh& mesh, element* t) {
  float p[3][3];
  for (int i = 0; i < 3; ++i) t->vert(i)->get_single(p[i]);
  float shortest = FLT_MAX, longest = -FLT_MAX;
  int s = 0;
  for (int i = 0; i < 3; ++i) {
    float l = distance(p[i], p[(i + 1) % 3]);
    if (l < shortest) {
      shortest = l;
      s = i;
    }
    if (l > longest) longest = l;
  }
  if (!(shortest / longest < 0.2f)) return 0;
  if (collapse_folds_faces(t->vert(s), t->vert((s + 1) % 3))) return 0;
  return collapse_edge(mesh, t->vert(s), t->vert((s + 1) % 3)) ? 1 : 0;
}

// Handles a nearly flat triangle by merging the node opposite its longest side with the ends of
// that side, one after the other. The answer is the number of collapses, 0 to 2, so the pass total
// counts collapses, not triangles.
int fix_degenerate_triangle(unstruct_mesh& mesh, element* t) {
  vec3f p[3];
  for (int i = 0; i < 3; ++i) t->vert(i)->get_single(p[i]);
  if (triangle_skewness_f(p) > 0.01f) return 0;
  float longest = -FLT_MAX;
  int l = 0;
  for (int i = 0; i < 3; ++i) {
    float d = distance(p[i], p[(i + 1) % 3]);
    if (d > longest) {
      longest = d;
      l = i;
    }
  }
  // The first collapse may free the triangle: its nodes are read before.
  base_vertex* nodes[3] = {t->vert(0), t->vert(1), t->vert(2)};
  // Side l joins nodes l and l + 1, so the remaining node is l + 2 modulo 3: for l = 2 the ends
  // are nodes 2 and 0, and c is node 1.
  base_vertex* c = nodes[(l + 2) % 3];
  int fixed = 0;
  for (int k = 0; k < 2; ++k) {
    if (collapse_folds_faces(c, nodes[(l + k) % 3])) break;
    base_vertex* r = collapse_edge(mesh, c, nodes[(l + k) % 3]);
    if (r) ++fixed;
    // The second collapse needs c alive; a refusal (null) or a merge that kept the other vertex
    // ends the loop.
    if (r != c) break;
  }
  return fixed;
}

namespace {

struct fix_pass {
  unstruct_mesh* mesh;
  int (*fix)(unstruct_mesh&, element*);
  int count;
};

// Sums the answers of fix over the elements of one type. message must hold a single %d for that
// sum.
int run_pass(unstruct_mesh& mesh, int type, int (*fix)(unstruct_mesh&, element*), const char* message) {
  // The walk survives the elements the collapses free; a list taken first would not.
  fix_pass st{&mesh, fix, 0};
  (void)mesh.enumerate_elements(
      type, [](element* e, void* u) {
        auto* s = static_cast<fix_pass*>(u);
        s->count += s->fix(*s->mesh, e);
      },
      &st);
  message_printer()(message, st.count);
  return st.count;
}

// The two-node edges of an element, copied, so that a collapse that frees the element leaves
// the caller's list intact.
struct edge_list {
  int n = 0;
  base_vertex* v[12][2];
};

edge_list edges_of(element* e) {
  edge_list out;
  (void)e->enumerate_edges(
      [](base_vertex** nodes, int n, void* u) {
        auto* l = static_cast<edge_list*>(u);
        // Edges with mid nodes are skipped, so an element having only such edges yields an empty
        // list and the passes leave it unchanged.
        if (n == 2 && l->n < 12) {
          l->v[l->n][0] = nodes[0];
          l->v[l->n][1] = nodes[1];
          ++l->n;
        }
        return 0;
      },
      &out);
  return out;
}

vec3 unit(const vec3& a) {
  const double l = a.length();
  return l > 0 ? a * (1.0 / l) : a;
}

}  // namespace

int fix_skinny_triangles(unstruct_mesh& mesh) {
  return run_pass(mesh, TRI_3, &fix_skinny_triangle, "Num. of skinny triangles fixed = %d\n");
}

int fix_degenerate_triangles(unstruct_mesh& mesh) {
  return run_pass(mesh, TRI_3, &fix_degenerate_triangle, "Num. of degenerate triangles fixed = %d\n");
}

// Repairs a quadrilateral of negative quality with at least two corners of dimension 1 by merging
// the closer pair of opposite corners. The type is tested here because the pass visits elements of
// type 0, not just quadrilaterals.
int fix_bowtie_quad(unstruct_mesh& mesh, element* e) {
  if (e->type() != QUAD_4) return 0;
  int on_curve = 0;
  for (int k = 0; k < 4; ++k) on_curve += e->vert(k)->dim() == 1;
  if (on_curve < e->n_verts() - 2) return 0;
  vec3 p[4];
  for (int k = 0; k < 4; ++k) e->vert(k)->get_double(p[k]);
  if (!(quad_face_quality(p) < 0)) return 0;
  // d picks the shorter diagonal: 1 pairs corners 1 and 2, 0 pairs corners 0 and 3.
  const int d = (p[1] - p[2]).length() < (p[0] - p[3]).length() ? 1 : 0;
  base_vertex* a = e->vert(d);
  base_vertex* b = e->vert(3 - d);
  // The volume elements on the face go first; when the collapse then refuses they come back.
  element* found[4];
  int n = find_incident_elements(4, e->verts(), 4, found, nullptr);
  if (n > 4) n = 4;
  saved_volume saved[4];
  int ns = 0;
  for (int k = 0; k < n; ++k) {
    element* v = found[k];
    if (v->topo_dim() != 3) continue;
    saved_volume& s = saved[ns++];
    s.type = v->type();
    s.number = v->number();
    s.id = v->id();
    s.extnum = v->extnum();
    s.n = v->n_verts();
    for (int i = 0; i < s.n; ++i) s.nodes[i] = v->vert(i);
    v->disconnect(0);
    mesh.free_element(v);
  }
  if (collapse_edge(mesh, a, b)) return 1;
  for (int k = 0; k < ns; ++k) {
    element* v = mesh.new_element(saved[k].type);
    v->connect(saved[k].nodes, saved[k].number, saved[k].id);
    v->set_extnum(saved[k].extnum);
  }
  return 0;
}

int fix_bowtie_quads(unstruct_mesh& mesh) {
  return run_pass(mesh, 0, &fix_bowtie_quad, "Num. bowtie elements fixed = %d\n");
}

int collapse_quad_face(unstruct_mesh& mesh, element* shell) {
  base_vertex* three[4];
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    base_vertex* v = shell->vert(k);
    // The callback does nothing; only the returned neighbour count matters. Up to four corners can
    // qualify, hence the array size, but only exactly two name a pair to merge.
    if (vertex_neighbors(v, [](base_vertex*, base_vertex*, void*) {}, 0, nullptr) == 3) three[n++] = v;
  }
  if (n != 2) return 0;
  return collapse_edge(mesh, three[0], three[1]) ? 1 : 0;
}

int collapse_collapsed_faces(unstruct_mesh& mesh) {
  return run_pass(mesh, QUAD_4, &collapse_quad_face, "Num collapsed faces = %d\n");
}

namespace {

constexpr double k_fold_angle = 0.2617993877991494;  // 15 degrees

// Counters of one overlap sweep and the element under test.
struct overlap_sweep {
  unstruct_mesh* mesh;
  int found = 0;
  int collapsed = 0;
};

// The direction across the edge (m, t) toward c, in the plane of edge and c, as a unit vector.
vec3 across(const vec3& c, const vec3& m, const vec3& t) {
  const vec3 d = unit(c - m);
  // The double cross product removes the part of d along t. For t = (1, 0, 0) and d = (0.6, 0.8,
  // 0) it gives (0, 0.8, 0), then (0, 1, 0) as a unit vector.
  return unit(t.cross(d).cross(t));
}

// A shell around one of S's edges folds onto S (within 15 degrees on the same side): S and every
// shell around that edge are marked.
bool overlap_edge_test(element* s, const vec3& centroid, base_vertex* v0, base_vertex* v1) {
  element* around[k_max_elems];
  const int n = std::min(find_edge_elements(v0, v1, around, k_max_elems), k_max_elems);
  vec3 p0, p1;
  v0->get_double(p0);
  v1->get_double(p1);
  const vec3 m = (p0 + p1) * 0.5;
  const vec3 t = unit(p0 - p1);
  const vec3 ws = across(centroid, m, t);
  for (int k = 0; k < n; ++k) {
    element* other = around[k];
    if (other == s || other->topo_dim() != 2) continue;
    vec3 c;
    other->centroid(c);
    double dot = ws.dot(across(c, m, t));
    // Rounding can push the product just past 1, where acos is not a number and an exact fold
    // would be missed. Flat neighbours give about 180 degrees, a shell lying on S about 0.
    dot = dot > 1 ? 1 : dot < -1 ? -1 : dot;
    if (std::acos(dot) <= k_fold_angle) {
      s->set_mark(1);
      for (int j = 0; j < n; ++j)
        if (around[j]->topo_dim() == 2) around[j]->set_mark(1);
      return true;
    }
  }
  return false;
}

void mark_overlapping_shell(element* e, void* u) {
  if (e->topo_dim() != 2) return;
  vec3 c;
  e->centroid(c);
  const edge_list edges = edges_of(e);
  for (int k = 0; k < edges.n; ++k)
    if (overlap_edge_test(e, c, edges.v[k][0], edges.v[k][1])) {
      ++static_cast<overlap_sweep*>(u)->found;
      // Stopping at the first folded edge counts a shell at most once in found.
      return;
    }
}

// Collapses the first edge of a marked shell whose shells are all marked.
void collapse_overlapping_shell(element* e, void* u) {
  if (e->topo_dim() != 2 || e->mark() == 0) return;
  auto* sweep = static_cast<overlap_sweep*>(u);
  const edge_list edges = edges_of(e);
  for (int k = 0; k < edges.n; ++k) {
    element* around[k_max_elems];
    const int n = std::min(find_edge_elements(edges.v[k][0], edges.v[k][1], around, k_max_elems), k_max_elems);
    bool all_marked = true;
    for (int j = 0; j < n && all_marked; ++j)
      if (around[j]->topo_dim() == 2 && around[j]->mark() == 0) all_marked = false;
    if (!all_marked) continue;
    // Marks are cleared before the collapse, which may free these shells. Since e is itself on
    // each of its edges, a refused collapse leaves it unmarked and no later edge of e qualifies in
    // this sweep.
    for (int j = 0; j < n; ++j)
      if (around[j]->topo_dim() == 2) around[j]->set_mark(0);
    if (collapse_edge(*sweep->mesh, edges.v[k][0], edges.v[k][1])) {
      ++sweep->collapsed;
      return;
    }
  }
}

}  // namespace

// Each sweep clears all element marks, marks the folded shells and then collapses, so marks set
// earlier by a caller are lost. A second sweep runs only if the first collapsed something, as the
// merged surface may hold new folds. The answer is the count of the last sweep: 3 collapses and
// then none give 0.
int fix_overlapping_elements(unstruct_mesh& mesh) {
  overlap_sweep sweep{&mesh};
  for (int pass = 0; pass < 2; ++pass) {
    message_printer()("checking for overlapping elements\n");
    sweep.found = 0;
    (void)mesh.enumerate_elements(0, [](element* e, void*) { e->set_mark(0); }, nullptr);
    (void)mesh.enumerate_elements(0, &mark_overlapping_shell, &sweep);
    if (sweep.found) message_printer()("Num. of overlapping elements found = %d\n", sweep.found);
    sweep.collapsed = 0;
    if (sweep.found) {
      (void)mesh.enumerate_elements(0, &collapse_overlapping_shell, &sweep);
      if (sweep.collapsed) message_printer()("Num. of overlapping element edges collapsed = %d\n", sweep.collapsed);
    }
    if (sweep.collapsed == 0) break;
  }
  return sweep.collapsed;
}

// Expects the marks to be set already. It takes the first edge with exactly four quadrilaterals
// around it, all marked; other element types there are ignored. A refused collapse also ends the
// search, and counter may be null.
int collapse_marked_element_edge(unstruct_mesh& mesh, element* e, int* counter) {
  if (e->mark() == 0) return 0;
  const edge_list edges = edges_of(e);
  for (int k = 0; k < edges.n; ++k) {
    element* around[k_max_elems];
    const int n = std::min(find_edge_elements(edges.v[k][0], edges.v[k][1], around, k_max_elems), k_max_elems);
    int quads = 0;
    bool unmarked = false;
    for (int j = 0; j < n; ++j)
      if (around[j]->type() == QUAD_4) {
        ++quads;
        unmarked |= around[j]->mark() == 0;
      }
    if (unmarked || quads != 4) continue;
    // One collapse per element.
    const int done = collapse_edge(mesh, edges.v[k][0], edges.v[k][1]) ? 1 : 0;
    if (counter) *counter += done;
    return done;
  }
  return 0;
}

}  // namespace gridbrick
