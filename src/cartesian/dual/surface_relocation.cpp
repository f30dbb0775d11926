// Relocation of the surface vertices by per-vertex QEFs.
#include "cartesian/dual/surface_relocation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/dual/vertex_passes.h"
#include "geometry/curve_projection.h"
#include "geometry/pre_point.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

double distance(const double a[3], const vec3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

bool is_shell(const element* e) { return e->type() == TRI_3 || e->type() == QUAD_4; }

// The grid face of a shell's external number (the faces of the axes counted in turn), or null.
HexFace* face_of_number(const CartMesh& mesh, int f) {
  for (int a = 0; a < 3; ++a) {
    if (f < mesh.n_faces[a]) return mesh.faces[a][f];
    f -= mesh.n_faces[a];
  }
  return nullptr;
}

// The QEF point of a surface vertex from the crossings of the cut cells behind its shells; its
// external number becomes the new point vertex's number (-1 when there is none).
void surface_vertex_qef(CartMesh& mesh, const dual_edge_table& table, base_vertex* v) {
  // From here the external number means "number of the helper vertex". Clearing it first makes
  // each early return below read as "no QEF point" in set_minQEF_vertex.
  v->set_extnum(-1);
  const edge_crossing* points[MAX_ELEMS];
  int n = 0;
  element* e = nullptr;
  bool abandoned = false;
  for (int i = vertex_incidence_first(v, e); e && !abandoned; i = vertex_incidence_next(e, i)) {
    if (!is_shell(e)) continue;
    const int f = e->extnum();
    // One shell without a grid face number drops the whole vertex, even when crossings were
    // already gathered from its other shells.
    if (f < 0) {
      abandoned = true;
      break;
    }
    const HexFace* face = face_of_number(mesh, f);
    if (!face) continue;
    for (const Hex* h : face->adj) {
      if (!h || h->status() != INTERSECTED) continue;
      const edge_crossing* found[12];
      const int m = hex_edge_xpts(mesh, h, table, found);
      for (int k = 0; k < m; ++k) {
        // Cut cells that share an edge can answer the same crossing. It is recognised by its
        // address and taken once, since a repeated plane would count double in the least squares.
        if (std::find(points, points + n, found[k]) != points + n) continue;
        GB_ASSERT(n < MAX_ELEMS && "nxpts < MAX_ELEMS");
        points[n++] = found[k];
      }
    }
  }
  if (abandoned || n == 0) return;
  const vec3 p = v->position();
  // The vertex's own position serves as the start only when the mesh has feature_split set;
  // otherwise compute_minQEF overwrites it with the mean of the crossings.
  double start[3] = {p[0], p[1], p[2]}, out[3];
  if (compute_minQEF(mesh, points, n, out, start) != 0) {
    message_printer()("could not compute minQEF for vertex: %d\n", v->extnum());
    return;
  }
  // The helper vertex only carries the point to set_minQEF_vertex. No element is attached to it,
  // which is what lets delete_loose_vertices remove it afterwards.
  base_vertex* q = mesh.uns_mesh->new_vertex();
  q->set_position(vec3(out[0], out[1], out[2]));
  q->set_dim(2);
  q->set_extnum(-1);
  q->set_mark(0);
  v->set_extnum(q->number());
}

void set_minQEF_vertex(unstruct_mesh& uns, base_vertex* v) {
  const int n = v->extnum();
  if (n == -1) return;
  // The range test comes before the lookup, and the number is compared again afterwards, so v
  // moves only towards the vertex its external number names.
  base_vertex* q = n >= 0 && n < uns.n_vertices() ? uns.lookup_vertex(n) : nullptr;
  if (!q || q->number() != n) {
    message_printer()("error in set_minQEF_vertex\n");
    return;
  }
  v->set_position((v->position() + q->position()) * 0.5);
}

std::vector<base_vertex*> marked_vertices(unstruct_mesh& m) {
  std::vector<base_vertex*> out;
  (void)m.enumerate_vertices(
      [](base_vertex* v, void* u) {
        if (v->mark()) static_cast<std::vector<base_vertex*>*>(u)->push_back(v);
      },
      &out);
  return out;
}

}  // namespace

double finest_cell_size(const CartMesh& mesh) {
  double extent = DBL_MAX;
  for (int a = 0; a < 3; ++a) extent = std::min(extent, mesh.resolved.bbox[1][a] - mesh.resolved.bbox[0][a]);
  // A box of 8 x 4 x 2 whose ratio power at the finest level is 8 gives 2 / 8 = 0.25. A negative
  // finest level counts as 0.
  return extent / mesh.ratio_pow(std::max(0, mesh.resolved.max_refinement));
}

void snap_vertex_to_points_and_curves(base_vertex* v, double h) {
  if (v->dim() > 2) return;
  const vec3 p = v->position();
  const double at[3] = {p[0], p[1], p[2]};
  double near_point[3];
  int index = -1;
  pj_nearest_pre_point(0, nullptr, at, near_point, &index, 0);
  // Points are tried before curves, so a vertex within reach of both ends on the point with dim 0.
  // For h = 0.25 the reach is 0.025.
  if (index >= 0 && distance(near_point, p) < 0.1 * h) {
    v->set_position(vec3(near_point[0], near_point[1], near_point[2]));
    v->set_dim(0);
    return;
  }
  double on_curve[3];
  int id = -1;
  if (pj_project_to_curves(at, DBL_MAX, on_curve, nullptr, &id, nullptr) && id >= 0 && distance(on_curve, p) < 0.1 * h) {
    v->set_position(vec3(on_curve[0], on_curve[1], on_curve[2]));
    v->set_dim(1);
  }
}

// Positions change in place, so in a walk over the mesh a vertex averages neighbours that may
// already have moved, and the result depends on the order of the walk.
void average_surface_neighbours(base_vertex* v, void*) {
  if (!v->mark() || v->extnum() != -1) return;
  struct mean {
    vec3 sum{0.0, 0.0, 0.0};
    int n = 0;
  } m;
  (void)v->for_each_neighbor(
      [](base_vertex*, base_vertex* w, void* u) {
        if (w->dim() >= 3) return;
        auto* m = static_cast<mean*>(u);
        m->sum = m->sum + w->position();
        ++m->n;
      },
      &m);
  if (m.n == 0) {
    message_printer()("No neighbor minQEF vert found\n");
    return;
  }
  v->set_position(m.sum * (1.0 / m.n));
}

int relocate_surface_vertices(CartMesh& mesh) {
  unstruct_mesh& uns = *mesh.uns_mesh;
  dual_edge_table table;
  (void)find_edge_intersections(mesh, table);
  const double h = finest_cell_size(mesh);
  std::vector<base_vertex*> all;
  (void)uns.enumerate_vertices([](base_vertex* v, void* u) { static_cast<std::vector<base_vertex*>*>(u)->push_back(v); },
                               &all);
  for (base_vertex* v : all) snap_vertex_to_points_and_curves(v, h);
  // This must follow the snapping: snapped vertices now have dim 0 or 1, get mark 0 and so stay
  // where they were put.
  for (base_vertex* v : all) v->set_mark(v->dim() == 2 ? 1 : 0);
  const int boundary = uns.family_id("BOUNDARY");
  if (boundary >= 0) {
    for (int type : {TRI_3, QUAD_4})
      (void)uns.enumerate_elements(
          type,
          [](element* e, void* u) {
            if (e->id() != *static_cast<const int*>(u)) return;
            // A vertex shared by a "BOUNDARY" shell and another surface shell loses its mark too,
            // so the rim between them stays fixed.
            for (int k = 0; k < e->n_verts(); ++k) e->vert(k)->set_mark(0);
          },
          const_cast<int*>(&boundary));
  }
  // The list is taken before the next loop adds helper vertices to the same store.
  const std::vector<base_vertex*> marked = marked_vertices(uns);
  for (base_vertex* v : marked) surface_vertex_qef(mesh, table, v);
  for (base_vertex* v : marked) set_minQEF_vertex(uns, v);
  // The helpers are looked up by number in the loop above, so they can go only now. Any other
  // vertex without elements goes with them.
  delete_loose_vertices(uns);
  return 0;
}

}  // namespace gridbrick
