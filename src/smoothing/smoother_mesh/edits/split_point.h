// Where an edge split would put its new vertex, with which dimension, and how good the elements
// of the split would be; the new vertex made from a good answer; and the refinement of one edge
// (with its periodic image) at that point.
#pragma once

namespace gridbrick {

class base_vertex;
class unstruct_mesh;

// Forbids splitting an edge that a surface triangle holds.
inline constexpr int SPLIT_POINT_NO_SURFACE = 0x40000000;

// The worst shape quality of the elements that splitting (e0, e1) at point_out would make, or
// -1 when the split is refused (no tetrahedron on the edge, a type that cannot be split, given
// already a node of an element on the edge). current_out: the worst quality around the edge now,
// every tetrahedron taken as positive. The point is given's position, else the midpoint, moved
// onto the model's curves (dimension 1, a bar on the edge) or surfaces (dimension 2, a triangle);
// a failed projection keeps the midpoint.
float edge_split_point_quality(base_vertex* e0, base_vertex* e1, base_vertex* given, int flags, void* ignored,
                               float* current_out, double point_out[3], int* dim_out);
// Null when refused or when the worst new quality is below min(limit, the current worst);
// otherwise given, or a new vertex of the mesh at the split point with its dimension. dim_out
// (may be null) receives the dimension whenever it was computed.
base_vertex* make_edge_split_vertex(base_vertex* e0, base_vertex* e1, base_vertex* given, int flags,
                                    unstruct_mesh* mesh, float limit, int* dim_out);

}  // namespace gridbrick
