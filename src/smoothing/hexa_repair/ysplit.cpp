// Y-split of hexahedra and quads at a vertex.
#include "smoothing/hexa_repair/ysplit.h"

#include <cmath>

#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

// Refines the mesh around a marked vertex: the hexahedra and quads there give way to a small
// element at that vertex and one slab per axis. Vertex marks carry the choice from the marking
// functions to ysplit_at_vertex, which counts the new points first and splits only when its two
// point tables can hold them. Corners are numbered by bits, one bit per axis, so i ^ 1, i ^ 2 and
// i ^ 4 are the edge neighbours of corner i and i ^ 7 is the far corner of a hexahedron.
int ysplit_check_inverted = 1;

namespace {

constexpr int max_nodes = 100;
constexpr double pi = 3.14159265358979323846;

// Maps an old vertex to the new point made for it while one vertex is split. During counting n may
// run past max_nodes, so the searches stop at both bounds.
struct point_table {
  int n = 0;
  base_vertex* key[max_nodes];
  base_vertex* point[max_nodes];

  base_vertex* find(const base_vertex* k) const {
    for (int i = 0; i < n && i < max_nodes; ++i)
      if (key[i] == k) return point[i];
    return nullptr;
  }
  // Counting form used before the split: 1 when the key is new (and was recorded).
  bool note(base_vertex* k) {
    if (find_key(k)) return false;
    // Keys past the hundredth are not stored but still raise n, so n > max_nodes means at least
    // 101 different keys were met.
    if (n < max_nodes) key[n] = k, point[n] = nullptr;
    ++n;
    return true;
  }
  bool find_key(const base_vertex* k) const {
    for (int i = 0; i < n && i < max_nodes; ++i)
      if (key[i] == k) return true;
    return false;
  }
};

// Gives -1 when v is no corner of e; the callers pass elements reached from v itself and use the
// result as an index unchecked.
int local_corner(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return i;
  return -1;
}

int bit_count(int b) { return (b & 1) + ((b >> 1) & 1) + ((b >> 2) & 1); }

base_vertex* make_point(unstruct_mesh& mesh, const vec3& p, int dim) {
  base_vertex* w = mesh.new_vertex();
  GB_ASSERT(w && "new_vertex");
  w->set_extnum(-1);
  // With mark 0 a new point is passed over by ysplit_at_vertex should the running walk over the
  // vertices reach it.
  w->set_mark(0);
  w->set_dim(dim);
  w->set_position(p);
  return w;
}

int has_inverted_hexa(const base_vertex* v, double below) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != HEXA_8) continue;
    vec3 p[8];
    element_positions(e, p);
    if (hexa_det_ratio(p) < below) return 1;
  }
  return 0;
}

// Splits one collected element; the tables are complete for every key it needs.
void split_element(unstruct_mesh& mesh, element* e, base_vertex* v, point_table& edges, point_table& faces) {
  const int d = e->topo_dim();
  const int i = local_corner(e, v);
  const int ncorner = 1 << d;
  base_vertex* node[8] = {};
  const vec3 pv = v->position();
  for (int b = 0; b < ncorner; ++b) {
    // With v at corner i = 5, b = 1, 2, 4 give its edge neighbours 4, 7, 1, b = 3 gives the face
    // corner 6 and b = 7 the far corner 2. Ascending b matters: the edge points for b = 1 and 2
    // exist before b = 3 needs them, and the three face points before b = 7.
    const int k = i ^ b;
    const int bits = bit_count(b);
    base_vertex* r = e->vert(k);
    if (bits == 0) {
      node[k] = v;
    } else if (bits == 1) {
      base_vertex* w = edges.find(r);
      if (!w) {
        const int dim = (v->dim() == 3 || r->dim() == 3) ? 3 : (v->dim() == 2 || r->dim() == 2) ? 2 : 1;
        w = make_point(mesh, pv * 0.5 + r->position() * 0.5, dim);
        edges.key[edges.n] = r;
        edges.point[edges.n++] = w;
      }
      node[k] = w;
    } else if (bits == 2) {
      // A face at v is identified by the corner diagonally across it, so two hexahedra on that
      // face, or a quad lying on it, find the same point.
      base_vertex* w = faces.find(r);
      if (!w) {
        // Separates the two axes of the face: b = 6 gives b1 = 2 and b2 = 4.
        const int b1 = b & -b, b2 = b ^ b1;
        base_vertex* m1 = edges.find(e->vert(i ^ b1));
        base_vertex* m2 = edges.find(e->vert(i ^ b2));
        GB_ASSERT(m1 && m2 && "yvert");
        const int dim = (v->dim() == 3 || r->dim() == 3 || e->vert(i ^ b1)->dim() == 3 || e->vert(i ^ b2)->dim() == 3)
                            ? 3
                            : 2;
        w = make_point(mesh, vec3_div(r->position() + m1->position() + m2->position(), 3.0), dim);
        faces.key[faces.n] = r;
        faces.point[faces.n++] = w;
      }
      node[k] = w;
    } else {
      base_vertex* f3 = faces.find(e->vert(i ^ 3));
      base_vertex* f5 = faces.find(e->vert(i ^ 5));
      base_vertex* f6 = faces.find(e->vert(i ^ 6));
      GB_ASSERT(f3 && f5 && f6 && "yvert");
      // The inner point belongs to this element alone, so it goes into no table.
      node[k] = make_point(mesh, vec3_div(f3->position() + f5->position() + f6->position() + r->position(), 4.0), 3);
    }
  }
  const int type = d == 3 ? HEXA_8 : QUAD_4;
  const int family = e->id();
  create_shell_element(mesh, type, node, family);
  for (int n = 0; n < d; ++n) {
    base_vertex* slab[8];
    // The slab along axis n keeps the old far side and takes the small element's far side as its
    // near one. With i = 0 and n = 0, slot 0 gets node[1] while slot 1 keeps the old corner 1.
    // Keeping the slots keeps the corner order of the old element.
    for (int k = 0; k < ncorner; ++k)
      slab[k] = ((k >> n) & 1) == ((i >> n) & 1) ? node[k ^ (1 << n)] : e->vert(k);
    create_shell_element(mesh, type, slab, family);
  }
  // Must come last, as the slabs above still read the corners of e.
  delete_mesh_element(mesh, e, nullptr);
}

}  // namespace

void ysplit_at_vertex(unstruct_mesh& mesh, base_vertex* v, int* counter) {
  if (v->mark() == 0) return;
  if (ysplit_check_inverted) {
    unmark_vertex_without_inverted_hexa(v, nullptr);
    if (v->mark() == 0) return;
  }
  // Collected before any split, because split_element creates and deletes elements at v and would
  // change the incidences under the walk.
  element* around[max_nodes];
  int n = 0;
  bool too_many = false;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    const int d = e->topo_dim();
    if (!((d == 3 && e->type() == HEXA_8) || (d == 2 && e->type() == QUAD_4))) continue;
    if (n == max_nodes) {
      too_many = true;
      break;
    }
    around[n++] = e;
  }
  // Count the shared points first, so a split beyond the tables leaves the mesh as it was.
  point_table edges, faces;
  for (int j = 0; j < n && !too_many; ++j) {
    const element* el = around[j];
    const int i = local_corner(el, v);
    for (int b = 1; b < (1 << el->topo_dim()); ++b) {
      if (bit_count(b) == 1) edges.note(el->vert(i ^ b));
      if (bit_count(b) == 2) faces.note(el->vert(i ^ b));
    }
  }
  if (too_many || edges.n > max_nodes || faces.n > max_nodes) {
    message_printer()("Y-split at vertex %d skipped: more than %d elements, edge points or face points\n",
                      v->number(), max_nodes);
    return;
  }
  // The counted keys are dropped and the tables filled again with real points; the count has shown
  // that split_element cannot overrun them.
  edges.n = 0;
  faces.n = 0;
  for (int j = 0; j < n; ++j) {
    split_element(mesh, around[j], v, edges, faces);
    if (counter) ++*counter;
  }
}

void unmark_vertex_without_inverted_hexa(base_vertex* v, void*) {
  if (!has_inverted_hexa(v, 0.0)) v->set_mark(0);
}

void mark_vertex_near_bad_hexa(base_vertex* v, void*) {
  if (v->dim() == 3 && has_inverted_hexa(v, 0.001)) v->set_mark(1);
}

void mark_opposite_corner_of_boundary_hexa(base_vertex* v, void*) {
  if (v->dim() >= 3) return;
  element* hexa = nullptr;
  int corner = -1, volumes = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) continue;
    ++volumes;
    hexa = e;
    // The incidence index is the corner of v in e. It is used only when a single volume element
    // was found, so the last one seen is the right one.
    corner = i;
  }
  if (volumes == 1 && hexa->type() == HEXA_8) hexa->vert(corner ^ 7)->set_mark(1);
}

void mark_ysplit_vertex_of_quad(element* quad, void*) {
  int corners[2];
  if (find_three_shell_corners(quad, corners, 1) != 1) return;
  vec3 q[4];
  element_positions(quad, q);
  for (int c = 0; c < 4; ++c)
    if (quad_corner_angle(q, c) >= pi - 0.2617993877991494) {
      // Only the first flat corner counts: a flat corner 1 marks corner 2.
      quad->vert(c ^ 3)->set_mark(1);
      return;
    }
}

// Looks at the four corners of all six faces. It only adds marks, so the caller clears old ones
// first.
void mark_flat_corner_vertices(element* hexa) {
  vec3 p[8];
  element_positions(hexa, p);
  if (hexa_det_ratio(p) > 0.0) return;
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s)
      for (int j = 0; j < 4; ++j) {
        const int c = hexa_face_corners[k][s][j];
        const int a1 = (k + 1) % 3, a2 = (k + 2) % 3;
        const vec3 u = p[c ^ (1 << a1)] - p[c], w = p[c ^ (1 << a2)] - p[c];
        const double lu = u.length(), lw = w.length();
        // An edge of zero length counts as angle 0 and so never as flat; the clamping below keeps
        // rounding from pushing acos out of its range.
        double cosine = (lu > 0.0 && lw > 0.0) ? u.dot(w) / (lu * lw) : 1.0;
        if (cosine > 1.0) cosine = 1.0;
        if (cosine < -1.0) cosine = -1.0;
        const double angle = std::acos(cosine);
        // For k = 0 the face axes are 1 and 2, so corner 0 has far corner 6. A far vertex with dim
        // 3 is marked from 150 degrees, others from 165.
        base_vertex* far = hexa->vert(c ^ (1 << a1) ^ (1 << a2));
        if ((far->dim() < 3 && angle >= pi - 0.2617993877991494) || (far->dim() == 3 && angle >= pi - 0.5235987755982988))
          far->set_mark(1);
      }
}

void ysplit_inverted_hexa(element* hexa, void* pass) {
  vec3 p[8];
  element_positions(hexa, p);
  if (hexa_det_ratio(p) > 0.0) return;
  for (int i = 0; i < 8; ++i) hexa->vert(i)->set_mark(0);
  mark_flat_corner_vertices(hexa);
  for (int i = 0; i < 8; ++i)
    if (hexa->vert(i)->mark()) {
      repair_pass* rp = static_cast<repair_pass*>(pass);
      ysplit_at_vertex(*rp->mesh, hexa->vert(i), &rp->count);
      // A completed split has deleted this hexahedron, so its other marked corners must not be
      // looked at.
      return;
    }
}

namespace {

void ysplit_vertex_cb(base_vertex* v, void* pass) {
  repair_pass* rp = static_cast<repair_pass*>(pass);
  ysplit_at_vertex(*rp->mesh, v, &rp->count);
}

}  // namespace

int ysplit_hexas(unstruct_mesh& mesh) {
  // Stays 0 after the pass. Were it set, the vertices marked from quads would lose their marks
  // wherever no hexahedron is inverted.
  ysplit_check_inverted = 0;
  clear_vertex_marks(mesh);
  // All quads are marked before the first split, so the choice rests on the unsplit mesh.
  mesh.enumerate_elements(QUAD_4, mark_ysplit_vertex_of_quad, nullptr, 1);
  repair_pass pass{&mesh, 0, nullptr};
  mesh.enumerate_vertices(ysplit_vertex_cb, &pass, 1);
  if (pass.count) message_printer()("Num. hexas Y-split = %d\n", pass.count);
  return pass.count;
}

}  // namespace gridbrick
