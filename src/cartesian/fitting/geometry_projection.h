// Projection of the vertices of the run's mesh onto the geometry: onto the triangles that cut
// the grid cells beside the vertex where they are few, else onto the vertex's families or the
// whole model.
#pragma once

#include "cartesian/geometry/faceted_geometry.h"
#include "mesh/element.h"

namespace gridbrick {

class CartMesh;
class Hex;

// Bits of CartMesh::blayer_status: the body-fitted buffer layer was made; its vertices were
// numbered before the layer (set by no pass of this system, so tests of it find it clear).
inline constexpr int BLAYER_MADE = 1;
inline constexpr int BLVERTEX_FIRST = 2;

// The most candidate triangles a local projection collects.
inline constexpr int max_projection_candidates = 49;

// The surface element's grid face from its external number (faces of axis 0, then 1, then 2);
// false when the number lies outside the face lists.
[[nodiscard]] bool grid_face_of_number(const CartMesh& mesh, int number, int* axis, int* index);

// The candidate triangles of a shrink-wrap vertex: those of the INTERSECTED cells on both sides of
// the grid faces of its surface elements, each once, in order of first appearance. 0 when a
// surface element is a TRI_3 or has no grid face, or when the cells hold more than the limit.
[[nodiscard]] int local_projection_triangles(const CartMesh& mesh, const base_vertex* v, int out[max_projection_candidates]);

// Nearest point q, unit normal n and surface number of the geometry to p for the vertex v;
// surface stays as the caller set it when nothing is found. Always 0.
int project_to_geometry(const CartMesh& mesh, const base_vertex* v, const double p[3], double q[3], double n[3],
                        int* surface);

// The triangles of the cell whose dual vertex v is (its external number names it; -uniform runs),
// when there are 1 to the limit of them; else 0.
[[nodiscard]] int cell_projection_triangles(const CartMesh& mesh, const base_vertex* v,
                                            int out[max_projection_candidates]);

// The candidates project_to_geometry searches for v (0: the families or the whole model), and the
// projection from such a list: a vertex projecting several points (its faces' centroids)
// collects them once.
[[nodiscard]] int vertex_projection_triangles(const CartMesh& mesh, const base_vertex* v,
                                              int out[max_projection_candidates]);
int project_to_geometry_from(const CartMesh& mesh, const base_vertex* v, const int* list, int count, const double p[3],
                             double q[3], double n[3], int* surface);
// The same with the list's boxes made once (FacetedGeometry::candidate_boxes) for several points.
int project_to_geometry_from(const CartMesh& mesh, const base_vertex* v, const int* list, int count,
                             const FacetedGeometry::candidate_box_list& boxes, const double p[3], double q[3],
                             double n[3], int* surface);

// Body-fitted runs: 1 when the triangles of the INTERSECTED cells named by v's surface elements'
// external numbers all belong to one surface (cells: the table those numbers index).
inline constexpr int MAX_PROJECTION_FAMILIES = 50;

[[nodiscard]] int vertex_faces_single_family(const CartMesh& mesh, Hex* const* cells, int n_cells, const base_vertex* v);

}  // namespace gridbrick
