// Edge and face recovery: making a tetrahedral mesh contain a wanted edge between two of its
// vertices, or a wanted triangle as a face of a volume element, by local edits only (flat
// tetrahedra removed, improvement around the ends, flips along the path the segment crosses,
// removal of vertices near it, collapse of obstacles, gaps closed with new tetrahedra).
#pragma once

#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// Option bits of recover_edge.
inline constexpr int RECOVER_PERIODIC = 0x2;
inline constexpr int RECOVER_KEEP_SURFACE = 0x10;
inline constexpr int RECOVER_NO_INSERT = 0x20000;
inline constexpr int RECOVER_REMOVE_NODES = 0x100000;
inline constexpr int RECOVER_NO_GAP_CLOSING = 0x1000000;

// 1 when the mesh holds the edge (e0, e1) in the region (negative: any) at the end, 0 when it is
// still missing (edits made on the way stay; the mesh is valid). counter (may be null) is
// incremented once when edits made the edge. limit: the least quality of new or flipped
// tetrahedra; val: the collapse's volume_edges_only. Messages go to printer.
int recover_edge(base_vertex* e0, base_vertex* e1, unstruct_mesh* mesh, printer_fn printer, int region, int flags,
                 float limit, int* counter, int val, int extra);
int recover_edge_bool(base_vertex* e0, base_vertex* e1, printer_fn printer, int flags, unstruct_mesh* mesh,
                      int* counter, int region, float limit, int val, int extra);
// Flags 0x300010, with RECOVER_PERIODIC when periodic and RECOVER_NO_INSERT unless option is 1;
// limit 1e-5.
int recover_edge_with_defaults(base_vertex* e0, base_vertex* e1, int periodic, printer_fn printer,
                               unstruct_mesh* mesh, int* counter, int region, int option, int val, int extra);
// ops_out (may be null) receives the quality record the recovery used; it stays valid until the
// next recovery on the same thread.
int recover_edge_impl(base_vertex* e0, base_vertex* e1, unstruct_mesh* mesh, printer_fn printer, int region,
                      int flags, float limit, const tet_quality_ops** ops_out, int* counter, int val, int extra);

// 1 when the triangle face is a face of a volume element at the end, else 0 (edits made on the
// way stay). triangle: the TRI_3 on the face, or null; it is no obstacle. periodic 0 or 1.
int recover_face(element* triangle, base_vertex* const face[3], int periodic, unstruct_mesh* mesh,
                 printer_fn printer, float limit, void* ignored, int val);

// The shape quality of the tetrahedron after every position is stretched by the ratio r along
// the unit direction u of the edge being recovered (set by the recovery of an edge with a thin
// triangle on it).
double stretched_tet_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d);
// Sets the stretch that stretched_tet_quality applies.
void set_tet_stretch(const float u[3], float r);

// A vertex near the segment being recovered, with its distance from it.
struct vertex_distance {
  base_vertex* vertex;
  float distance;
};
// Increasing distance; equal distances compare equal (0).
int compare_by_distance(const vertex_distance& a, const vertex_distance& b);

}  // namespace gridbrick
