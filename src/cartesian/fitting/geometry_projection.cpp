#include "cartesian/fitting/geometry_projection.h"

#include <algorithm>
#include <cfloat>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/octree/hex.h"
#include "geometry/projection.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

bool grid_face_of_number(const CartMesh& mesh, int number, int* axis, int* index) {
  if (number < 0) return false;
  for (int d = 0; d < 3; ++d) {
    if (number < mesh.n_faces[d]) {
      *axis = d;
      *index = number;
      return mesh.faces[d] && mesh.faces[d][number];
    }
    number -= mesh.n_faces[d];
  }
  // A number beyond the face lists names no grid face: the caller falls back to the model.
  return false;
}

namespace {

// The cut cells on both sides of the grid face of a surface element (null where none).
bool face_cut_cells(const CartMesh& mesh, const element* e, const Hex* out[2]) {
  int d = 0, f = 0;
  if (e->extnum() < 0 || e->type() == TRI_3 || !grid_face_of_number(mesh, e->extnum(), &d, &f)) return false;
  const HexFace* face = mesh.faces[d][f];
  for (int s = 0; s < 2; ++s) {
    const Hex* h = face->adj[s];
    out[s] = (h && h->status() == INTERSECTED) ? h : nullptr;
  }
  return true;
}

}  // namespace

int local_projection_triangles(const CartMesh& mesh, const base_vertex* v, int out[max_projection_candidates]) {
  // One walk gathers the cut cells and counts their triangles, so a crowded neighbourhood costs
  // no collection; more cells than the limit allows triangles cannot stay within it (each cell
  // counted has one or more), so the gathering stops there.
  const Hex* cells[max_projection_candidates + 1];
  int n_cells = 0;
  long total = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    const Hex* sides[2];
    if (!face_cut_cells(mesh, e, sides)) return 0;
    for (const Hex* h : sides) {
      if (!h) continue;
      total += h->n_triangles;
      if (h->n_triangles > 0 && n_cells <= max_projection_candidates) cells[n_cells++] = h;
    }
  }
  if (total < 1 || total > max_projection_candidates) return 0;
  int n = 0;
  for (int c = 0; c < n_cells; ++c) {
    const Hex* h = cells[c];
    for (int k = 0; k < h->n_triangles; ++k) {
      const int t = h->triangles[k];
      if (std::find(out, out + n, t) == out + n) out[n++] = t;
    }
  }
  return n;
}

namespace {

void project_whole_model(const double p[3], double q[3], double n[3], int* surface) {
  double at[3], normal[3];
  int id = -1;
  if (!pj_project_to_surfaces(p, DBL_MAX, at, normal, &id) || id < 0) return;
  for (int k = 0; k < 3; ++k) {
    q[k] = at[k];
    n[k] = normal[k];
  }
  *surface = id;
}

// Inflated, pure Cartesian and -csys runs have no cut cells to search; nor has a buffer layer
// whose vertices were numbered first.
bool whole_model_projection(const CartMesh& mesh) {
  const int layer_numbered_first = BLAYER_MADE | BLVERTEX_FIRST;
  return mesh.inflate_type || mesh.options.fitting.project_to_whole_model || (mesh.csys_name && mesh.csys_name[0]) ||
         (mesh.blayer_status & layer_numbered_first) == layer_numbered_first;
}

}  // namespace

int cell_projection_triangles(const CartMesh& mesh, const base_vertex* v, int out[max_projection_candidates]) {
  const int x = v->extnum();
  if (x < 0 || x >= mesh.n_cells) return 0;
  const Hex* h = mesh.cells[x];
  // The number counts only for the cell's own dual vertex: grid-node vertices, and vertices made
  // later with a default or reused number, stand for no cell.
  if (!h || dual_vertex(h) != v || h->n_triangles < 1 || h->n_triangles > max_projection_candidates) return 0;
  std::copy(h->triangles, h->triangles + h->n_triangles, out);
  return h->n_triangles;
}

int vertex_projection_triangles(const CartMesh& mesh, const base_vertex* v, int out[max_projection_candidates]) {
  const mesher_settings& s = mesh.settings;
  if (whole_model_projection(mesh)) return 0;
  if (s.uniform) return cell_projection_triangles(mesh, v, out);
  if (mesh.options.fitting.fit_to_face_families) return 0;
  return local_projection_triangles(mesh, v, out);
}

namespace {

int project_from(const CartMesh& mesh, const base_vertex* v, const int* list, int count,
                 const FacetedGeometry::candidate_box_list* boxes, const double p[3], double q[3], double n[3],
                 int* surface) {
  // A search that finds nothing leaves the point where it was, never an unset answer.
  for (int k = 0; k < 3; ++k) {
    q[k] = p[k];
    n[k] = 0.0;
  }
  if (whole_model_projection(mesh)) {
    project_whole_model(p, q, n, surface);
    return 0;
  }
  if (count > 0) {
    int tri = -1;
    const int found = boxes ? mesh.geometry.nearest_triangle_point(*boxes, list, p, DBL_MAX, q, n, &tri)
                            : mesh.geometry.nearest_triangle_point(count, list, p, DBL_MAX, q, n, &tri);
    if (found && tri >= 0) {
      *surface = mesh.geometry.tris[static_cast<std::size_t>(tri)].owner;
      return 0;
    }
  }
  if (mesh.options.fitting.fit_to_face_families) {
    int families[MAX_PROJECTION_FAMILIES];
    int nf = 0;
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->topo_dim() != 2) continue;
      if (std::find(families, families + nf, e->id()) != families + nf) continue;
      GB_ASSERT(nf < MAX_PROJECTION_FAMILIES && "nfams <= MAX_ELEMS");
      families[nf++] = e->id();
    }
    (void)pj_project_to_families(nf, families, p, DBL_MAX, q, n, surface);
    return 0;
  }
  project_whole_model(p, q, n, surface);
  return 0;
}

}  // namespace

int project_to_geometry_from(const CartMesh& mesh, const base_vertex* v, const int* list, int count, const double p[3],
                             double q[3], double n[3], int* surface) {
  return project_from(mesh, v, list, count, nullptr, p, q, n, surface);
}

int project_to_geometry_from(const CartMesh& mesh, const base_vertex* v, const int* list, int count,
                             const FacetedGeometry::candidate_box_list& boxes, const double p[3], double q[3],
                             double n[3], int* surface) {
  GB_ASSERT(boxes.count == count && "boxes made for this list");
  return project_from(mesh, v, list, count, &boxes, p, q, n, surface);
}

int project_to_geometry(const CartMesh& mesh, const base_vertex* v, const double p[3], double q[3], double n[3],
                        int* surface) {
  int list[max_projection_candidates];
  const int count = vertex_projection_triangles(mesh, v, list);
  return project_to_geometry_from(mesh, v, list, count, p, q, n, surface);
}

int vertex_faces_single_family(const CartMesh& mesh, Hex* const* cells, int n_cells, const base_vertex* v) {
  if (!mesh.options.fitting.fit_to_face_families) return 0;
  int reference = -1;
  bool first = true;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    const int x = e->extnum();
    if (x < 0 || e->type() == TRI_3) return 0;
    GB_ASSERT(x < n_cells && "xhex_index < ncells");
    const Hex* h = cells[x];
    GB_ASSERT(h && h->status() == INTERSECTED && "xhex->status == INTERSECTED");
    for (int k = 0; k < h->n_triangles; ++k) {
      const int owner = mesh.geometry.tris[static_cast<std::size_t>(h->triangles[k])].owner;
      if (first) {
        reference = owner;
        first = false;
      } else if (owner != reference) {
        return 0;
      }
    }
  }
  return 1;
}

}  // namespace gridbrick
