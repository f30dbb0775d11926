// Finding the element that holds a point near a vertex: the tetrahedron for a point in the
// volume, the shell triangle (of given families) for a point on the surface. Each picks the
// element at the vertex whose corner points toward the point, then walks along the line.
#pragma once

namespace gridbrick {

class base_vertex;
class element;

// The tetrahedron holding point, or null. error_out (may be null) is set to 0, and to 1 when a
// hexahedron, prism or pyramid is met at v; without error_out that is reported as an internal
// error (message, then the assertion path), never an exit.
element* find_containing_tet(base_vertex* v, const double point[3], int* error_out);
// n_ids 0: every triangle qualifies; otherwise only triangles of the listed families.
element* find_containing_triangle(base_vertex* v, const double point[3], int n_ids, const int* ids);
element* find_containing_triangle_f(base_vertex* v, const float point[3], int n_ids, const int* ids);
element* walk_triangles(const float start[3], element* tri, const float target[3], int display, int n_ids,
                        const int* ids);
// The TRI_3 at v that hold w (into tris_out, at most 100) and the QUAD_4 (into quads_out); 0 when
// v is w.
int edge_shell_elements(base_vertex* v, base_vertex* w, element** tris_out, int* n_quads_out, element** quads_out);
bool point_in_triangle_prism(const float corners[3][3], const float point[3]);

}  // namespace gridbrick
