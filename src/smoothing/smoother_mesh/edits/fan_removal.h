// Edge removal by fan search and face removal. remove_edge_func replaces the tetrahedra around
// an edge (and its periodic copy, with the same fan index) by the best fan of the ring when the
// worst tetrahedron is below a ceiling and the fan raises it, undoing a swap that turns out
// worse; remove_face_func replaces two tetrahedra on a face by the three around the edge between
// their apexes. Both follow a success with removals around the new configuration.
#pragma once

#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// Rates a tetrahedron element in place of the ops' quality of its four nodes.
using element_quality_fn = double (*)(element* e);

// Option bits of remove_edge_func (others are passed on unread).
inline constexpr int FAN_TRY_NEIGHBOURS = 0x4;
inline constexpr int FAN_NO_BOUNDARY = 0x10;
inline constexpr int FAN_SKIP_FLAT_BORDER = 0x200000;
inline constexpr int FAN_AT_MOST_FOUR = 0x800000;
inline constexpr int FAN_OPEN_NEEDS_TRIANGLES = 0x1000000;

// 1: removed (also when it disappeared while its neighbours were cleared), 0: not, -1: the
// search around an edge met more elements than a ring holds. ops is required; triangle_quality
// and element_quality may be null. min_asp >= 0 (broken invariant otherwise): every new
// tetrahedron's shape must beat it (lowered first to the worst current shape). Refusals and undone
// swaps leave the mesh as it was.
int remove_edge_func(base_vertex* v1, base_vertex* v2, float ceiling, const tet_quality_ops* ops,
                     triangle_vertex_quality_fn triangle_quality, element_quality_fn element_quality, int flags,
                     int depth, unstruct_mesh* mesh, float min_asp, int extra);

// While one lives on a thread (the outermost counts; remove_edge_func opens one for its nested
// removals when none is open), remove_edge_func remembers the edges of mesh it refused because the
// worst tetrahedron around them was at or above the ceiling, or not positive, and refuses a repeat
// whose ring nothing changed without searching it again; so too an edge whose fans, searched, beat
// nothing, when asked again under no looser shape gate and without neighbour retries. It learns of
// changes through the store's edit observers, so it keeps nothing when mesh is not a smoother_mesh
// or its observer table is full; while it lives, every change must go through the edits and no
// vertex may move (the position setters reach no edit observer; a notified move forgets all).
// Only rings rated by the default rating and no element rating are remembered.
class fan_refusal_scope {
 public:
  explicit fan_refusal_scope(unstruct_mesh* mesh);
  ~fan_refusal_scope();
  fan_refusal_scope(const fan_refusal_scope&) = delete;
  fan_refusal_scope& operator=(const fan_refusal_scope&) = delete;

 private:
  edit_hooks hooks_;
  unstruct_mesh* owned_ = nullptr;
};

// 1 when the face (v1, v2, v3) was removed. ceiling <= 0: the new tetrahedra need only beat
// min(current, -ceiling). mesh is required.
int remove_face_func(base_vertex* v1, base_vertex* v2, base_vertex* v3, float ceiling, const tet_quality_ops* ops,
                     triangle_vertex_quality_fn triangle_quality, element_quality_fn element_quality, int flags,
                     int depth, unstruct_mesh* mesh, float min_asp, int extra);

// The test of remove_face_func before its duplicate check, on the two elements it found on the
// face (in that order): 1 when both are mutable tetrahedra whose swap to the edge between their
// apexes passes the shape gate and beats the current quality (as ceiling asks); apex gets the
// apexes. Reads only, so it may run on several threads over an unchanging mesh.
[[nodiscard]] int face_removal_gains(base_vertex* const face[3], element* const pair[2], float ceiling,
                                     const tet_quality_ops* ops, float min_asp, base_vertex* apex[2]);

// Replaces the two tetrahedra on face by (apexes[0], apexes[1], face[i], face[i + 1]), i = 0..2,
// reusing the two old elements; all take the first one's family.
void swap_face_to_edge(element* const tets[2], base_vertex* const face[3], base_vertex* const apexes[2],
                       unstruct_mesh* mesh, int extra);

}  // namespace gridbrick
