// Local repairs of mixed triangle and quad shells by small rewrites of two neighbouring elements:
// a triangle walks across a warped quad, a quad over a triangle or over another quad is removed or
// merged, a nearly triangular quad is collapsed along a diagonal and a sliver triangle re-splits
// the pentagon it forms with its quad. Each keeps the family id, checks quality through the
// run's quality functions first, and applies completely or not at all.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class element_selector;
class unstruct_mesh;

// Warp of a quad (corners in cyclic order) in degrees.
float shell_quad_warp(base_vertex* const q[4]);
// The run's quad quality of four cyclic corners.
float shell_quad_aspect(base_vertex* const q[4]);
float shell_tri_aspect(base_vertex* a, base_vertex* b, base_vertex* c);

// The quad repairs in order until one applies; nothing for a quad warped less than 10 degrees.
void repair_quad(element* quad, unstruct_mesh* mesh);
bool walk_triangle(base_vertex* a, base_vertex* b, unstruct_mesh* mesh);
bool remove_quad_over_triangle(element* quad, unstruct_mesh* mesh);
bool remove_quad_over_quad(element* quad, unstruct_mesh* mesh);
// a and b: two quads with three corners in common.
bool merge_quads_sharing_corner(element* a, element* b, unstruct_mesh* mesh);
void collapse_flat_quad(element* quad, unstruct_mesh* mesh);
bool repair_sliver_triangle(element* tri, const element_selector* selector, unstruct_mesh* mesh);

// Connects a new element of the type on the nodes (QUAD_4 nodes in cyclic order) with the family.
element* connect_shell(unstruct_mesh* mesh, int type, base_vertex* const* nodes, int family);
// Reconnects a disconnected shell element on new nodes (QUAD_4 nodes in cyclic order).
void reconnect_shell(element* e, base_vertex* const* nodes, int family);
// Disconnects and frees an element.
void delete_shell(unstruct_mesh* mesh, element* e);

}  // namespace gridbrick
