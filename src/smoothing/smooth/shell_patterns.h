// Patterns of quad-dominant shells: where the neighbourhood of triangles among quads follows one
// of a fixed set of shapes, the triangles are turned into quads (two triangles merged, a node with
// two triangles and two quads removed, a triangle pushed along a row of quads, ...). Each checks
// its topology exactly, keeps the family id, guards the new elements' quality, and applies
// completely or leaves the mesh alone.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class element_selector;
class unstruct_mesh;
struct moving_node;

// Pattern bits.
inline constexpr int PATTERN_BOUNDARY_TRIANGLE = 0x1;
inline constexpr int PATTERN_TWO_TRIANGLE_NODE = 0x2;
inline constexpr int PATTERN_TRIANGLE_ROW = 0x4;
inline constexpr int PATTERN_BOUNDARY_EDGE = 0x8;
inline constexpr int PATTERN_OPPOSITE_TRIANGLES = 0x10;
inline constexpr int PATTERN_TRIANGLE_PAIR_EDGE = 0x20;
inline constexpr int PATTERN_TWO_TRIANGLES = 0x40;
inline constexpr int PATTERN_QUAD_BETWEEN_CURVES = 0x80;

// The worst rating of the mesh's quads (FLT_MAX without quads), rated on that many workers: the
// floor that the quads the patterns make must keep (up to 0.25).
[[nodiscard]] float worst_quad_rating(unstruct_mesh* mesh, int workers);

// Runs the patterns of the set (-1: all) over the whole mesh; the vertex marks are overwritten.
// The workers rate the quads for the patterns' floor; the patterns themselves run on this thread.
void apply_quad_patterns(unstruct_mesh* mesh, const element_selector* selector, int display, float min_edge_len,
                         int set, int workers = 1);

// The node patterns on a node's local model; true when applied.
bool boundary_triangle_pattern(moving_node& m, unstruct_mesh* mesh, int display, float min_edge_len);
bool two_triangle_node_pattern(moving_node& m, unstruct_mesh* mesh, int display);
bool triangle_row_pattern(moving_node& m, unstruct_mesh* mesh, const element_selector* selector);
bool two_triangle_four_quad_pattern(moving_node& m, unstruct_mesh* mesh);
// The edge patterns on a triangle edge.
bool triangle_pair_edge_collapse(base_vertex* v1, base_vertex* v2, unstruct_mesh* mesh, int display,
                                 const element_selector* selector);
bool two_triangles_into_quad(base_vertex* v1, base_vertex* v2, unstruct_mesh* mesh);
// The quad patterns.
bool opposite_triangles_pattern(element* quad, unstruct_mesh* mesh);
bool quad_between_curves(element* quad, unstruct_mesh* mesh, int display, const element_selector* selector);

}  // namespace gridbrick
