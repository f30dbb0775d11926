// The per-vertex untangling step over a hexahedral mesh.
#include "smoothing/optimiser/untangle_vertex.h"

#include "mesh/element_type.h"

namespace gridbrick {

float untangle_relaxation = 0.002f;

namespace {

// The patch's local numbering lives here, not in the vertices: a mesh may read their external
// numbers as links of its own.
struct neighbour_scratch {
  int n = 0;
  bool overflow = false;
  base_vertex* vertex[MAX_VERTEX_NEIGHBORS];
};

void collect_neighbour(base_vertex*, base_vertex* w, void* user) {
  neighbour_scratch* s = static_cast<neighbour_scratch*>(user);
  if (s->n == optsm_max_neighbours) {
    s->overflow = true;
    return;
  }
  s->vertex[s->n++] = w;
}

int local_number(const neighbour_scratch& s, const base_vertex* w) {
  for (int i = 0; i < s.n; ++i)
    if (s.vertex[i] == w) return i;
  return -1;
}

}  // namespace

bool untangle_vertex_wanted(const base_vertex* v) {
  bool marked = false;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() == 3 && e->type() != HEXA_8) return false;
    if (e->mark() != 0) marked = true;
  }
  return marked;
}

void untangle_vertex_cb(base_vertex* v, void* user) {
  if (untangle_vertex_wanted(v)) untangle_wanted_vertex(v, static_cast<optsm_context*>(user));
}

void untangle_wanted_vertex(base_vertex* v, optsm_context* context) {
  element* e;
  vec3 p;
  v->get_double(p);
  neighbour_scratch s;
  (void)vertex_neighbors(v, collect_neighbour, 0, &s);
  if (s.overflow) return;
  double rows[optsm_max_neighbours][3];
  for (int k = 0; k < s.n; ++k) {
    vec3 q;
    s.vertex[k]->get_double(q);
    for (int c = 0; c < 3; ++c) rows[k][c] = q.pt[c];
  }
  int triangles[optsm_max_triangles][3];
  int nt = 0;
  for (int c = vertex_incidence_first(v, e); e; c = vertex_incidence_next(e, c)) {
    if (e->topo_dim() != 3) continue;
    if (nt == optsm_max_triangles) return;
    // Corners of even parity take their edge neighbours in axis order, the others with the first
    // two exchanged, so the corner tetrahedron of a good hexahedron is positive.
    const bool even = ((c & 1) + ((c >> 1) & 1) + ((c >> 2) & 1)) % 2 == 0;
    const int corner[3] = {even ? c ^ 1 : c ^ 2, even ? c ^ 2 : c ^ 1, c ^ 4};
    for (int k = 0; k < 3; ++k) {
      const int local = local_number(s, e->vert(corner[k]));
      if (local < 0) return;
      triangles[nt][k] = local;
    }
    ++nt;
  }
  if (nt != 2 * s.n - 4) return;
  double position[3] = {p.pt[0], p.pt[1], p.pt[2]};
  if (untangle_patch(s.n, nt, position, rows, triangles, context) != 0) return;
  vec3 q;
  v->get_double(q);
  const double keep = double(1.0f - untangle_relaxation);
  const double f = double(untangle_relaxation);
  v->set_position(vec3(keep * q.pt[0] + f * position[0], keep * q.pt[1] + f * position[1], keep * q.pt[2] + f * position[2]));
}

}  // namespace gridbrick
