// Edge improvement around a vertex: the edges of the faces opposite the vertex in its bad
// elements, and the edges from the vertex to those faces' corners, are offered to check_remove.
#pragma once

#include <cstdint>
#include <vector>

#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

class base_vertex;
class element_selector;
class unstruct_mesh;
struct mesh_edge;

// The answers of the edge tests of a run of calls that only test (with edge_list) on a mesh that
// does not change meanwhile, with the same arguments: neighbouring vertices offer the same edges,
// and an edge asked again gets its first answer without a second test. Keyed by the two vertex
// numbers in the order asked (an edge's test need not be symmetric).
class edge_test_memo {
 public:
  // -1 when (a, b) was not tested yet, else its answer (0 or 1).
  int find(const base_vertex* a, const base_vertex* b) const;
  void store(const base_vertex* a, const base_vertex* b, int answer);
  void clear();

 private:
  // A slot holds the two numbers and, in the top bit (a vertex number never reaches it), the
  // answer: a whole pass's edges stay in 8 bytes each.
  static constexpr uint64_t k_empty = ~uint64_t(0);
  static constexpr uint64_t k_answer = uint64_t(1) << 63;
  std::vector<uint64_t> keys_;
  std::size_t used_ = 0;
  std::size_t slot(uint64_t key) const;
  void grow();
};

// One edge ModifyAdjacentEdges would offer to check_remove, ends in the order it asks them.
struct edge_offer {
  base_vertex* a;
  base_vertex* b;
};
// Appends the edges around v that ModifyAdjacentEdges(v, ...) offers to check_remove, in its
// order, without testing them: a caller that tests many vertices' edges at once can test each
// edge once and hand out the answers in the order the calls would have met them.
void offer_adjacent_edges(base_vertex* v, triangle_vertex_quality_fn triangle_quality, const tet_quality_ops* ops,
                          std::vector<edge_offer>& out);

// 1 when at least one edge was removed (or, with edge_list, found removable). With edge_list
// the mesh is left alone and each removable edge is prepended to *edge_list as a new record
// (free the list with free_mesh_edge_list); a memo, if given, answers edges tested before in the
// same run (only with edge_list). ops null: the defaults.
int ModifyAdjacentEdges(base_vertex* v, int depth, int flags, const element_selector* selector, unstruct_mesh* mesh,
                        triangle_vertex_quality_fn triangle_quality, const tet_quality_ops* ops, int verbose,
                        mesh_edge** edge_list, int extra, edge_test_memo* memo = nullptr);

// Gives back every record of a list made by ModifyAdjacentEdges.
void free_mesh_edge_list(mesh_edge* head);

}  // namespace gridbrick
