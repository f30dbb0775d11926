// Vertex insertion into a tetrahedral or mixed mesh: a point inside a tetrahedron goes in by
// splitting one of its edges, one of its faces or the tetrahedron itself, whichever leaves the best
// worst element; the tetrahedron holding a point is found by walking from a start tetrahedron.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// 1 inserted, 0 an existing node within min_dist was reused, -1 failed (mesh unchanged). count is
// in: the true capacity of vertices (at least 5), out: the number stored (the start tetrahedron's
// four nodes, the nodes met by the walk, then the result vertex); every append is checked against
// the capacity.
int insert_vertex_d(const double point[3], const double origin[3], int dim, element* start_tetra, int options,
                    double min_dist, unstruct_mesh* mesh, int* count, base_vertex** vertices, double limit,
                    int allow_prisms);
// 1 inserted, 0 refused (mesh unchanged). The vertex has its position and dimension, no elements.
int insert_vertex_in_tetra(base_vertex* vertex, element* tetra, unstruct_mesh* mesh, int options, int verbose,
                           double limit, int allow_prisms);
// Worst quality after splitting the edge at the vertex's position, or -1.
double edge_split_quality(base_vertex* e1, base_vertex* e2, base_vertex* vertex, int allow_prisms);
double pyramid_split_quality(element* pyramid, base_vertex* e1, base_vertex* e2, const double point[3]);
// With a mesh: the face split into three (1 done, 0 refused). Without: only the evaluation, the
// worst new quality in quality_out (required then).
int insert_face(base_vertex* f1, base_vertex* f2, base_vertex* f3, base_vertex* vertex, void* ignored,
                unstruct_mesh* mesh, int set_dim, double limit, float* quality_out);
float insert_face_quality(base_vertex* f1, base_vertex* f2, base_vertex* f3, base_vertex* vertex);
bool vertices_same_side(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* p, base_vertex* q);
// The tetrahedron reached from start along the line from origin to point, or null (off the mesh,
// into another family, or more visited nodes than max_steps).
element* walk_to_point(const double origin[3], element* start, const double point[3], int display, int max_steps,
                       base_vertex** visited, int* count);
// 1 when the point lies in the closed tetrahedron (exact orientation signs).
bool point_in_tetra(const element* tetra, const double point[3]);

}  // namespace gridbrick
