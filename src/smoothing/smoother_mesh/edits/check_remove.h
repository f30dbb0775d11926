// Edge removal by test: whether removing the edge (v1, v2) by an edge swap raises the worst
// quality around it, and, when asked, the removal and the follow-up removals of the edges around
// it, recursively up to a depth.
#pragma once

#include <cstdint>

#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

class base_vertex;
class element_selector;
class unstruct_mesh;

// Option bits of check_remove (others are passed on unread).
inline constexpr int REMOVE_TRY_NEIGHBOURS = 0x4;
inline constexpr int REMOVE_NEED_CLOSED_OPEN_RING = 0x8;
inline constexpr int REMOVE_NO_TRIANGLES = 0x10;
inline constexpr int REMOVE_NO_INSERT = 0x20000;
inline constexpr int REMOVE_SKIP_FLAT_BORDER = 0x200000;
inline constexpr int REMOVE_DEVIATION = 0x400000;
inline constexpr int REMOVE_SURFACE = 0x2000000;
inline constexpr int REMOVE_SURFACE_ZERO = 0x4000000;
inline constexpr int REMOVE_SURFACE_GEOMETRY = 0x8000000;

// 1 when the edge can be (doit 0) or has been (doit 1) removed. min_quality -1: automatic (a
// volume edge only when its worst tetrahedron is at most 0.6). Refusals are 0 and leave the mesh
// unchanged, except that a duplicate boundary triangle found on the edge is deleted (also when
// only testing). With REMOVE_TRY_NEIGHBOURS and doit, an open ring of three that nothing else
// removes gets an inner point (unless REMOVE_NO_INSERT) and is tried again; the point is taken
// out again unless the removal then beats the old ring. Surface edges may also be judged by
// their distance from the model's surfaces (REMOVE_SURFACE_GEOMETRY; REMOVE_DEVIATION with
// REMOVE_SURFACE, deviation 0 or less meaning 0.2). When both ends have periodic twins the copy
// (twin of v1, twin of v2) is decided and removed with the edge: both swaps are tested before
// the first is made, so both go or neither. An edge whose ring is made of ten-node tetrahedra
// (and no linear ones) is rated, with the edges around it, by the ten-node quality and swapped in
// mid-node mode; such a ring gets no inserted point.

// While one lives on a thread, no vertex of the mesh moves, is made or is freed but by
// check_remove itself on that thread (elements may come and go): check_remove then remembers the
// ratings it made of ring tetrahedra, keyed by the element and its corners.
class check_remove_fixed_points_scope {
 public:
  check_remove_fixed_points_scope();
  ~check_remove_fixed_points_scope();
  check_remove_fixed_points_scope(const check_remove_fixed_points_scope&) = delete;
  check_remove_fixed_points_scope& operator=(const check_remove_fixed_points_scope&) = delete;

 private:
  uint64_t saved_scope_;
};

// While one lives on a thread, the tests (doit 0) that check_remove runs on that thread leave a
// duplicate boundary triangle in place and refuse the edge as before, so that they only read the
// mesh and several threads may test at once; a removal that meets the duplicate later deletes it.
// Nothing may change the mesh while it lives; it holds a fixed-points scope.
class check_remove_read_only_scope {
 public:
  check_remove_read_only_scope();
  ~check_remove_read_only_scope();
  check_remove_read_only_scope(const check_remove_read_only_scope&) = delete;
  check_remove_read_only_scope& operator=(const check_remove_read_only_scope&) = delete;

 private:
  bool saved_;
  check_remove_fixed_points_scope fixed_;
};

int check_remove(base_vertex* v1, base_vertex* v2, int flags, int depth, unstruct_mesh* mesh, float min_quality,
                 int n_protected, base_vertex* const* protected_verts, const element_selector* selector,
                 triangle_vertex_quality_fn triangle_quality, int verbose, int doit, const tet_quality_ops* ops,
                 int strict, float deviation, int extra);

}  // namespace gridbrick
