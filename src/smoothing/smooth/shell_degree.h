// Degree control of triangle shells after each Laplace pass: interior nodes are brought towards six
// triangles each by degree-balancing edge swaps, splits of nodes with eight or more triangles and
// collapses of edges between nodes with few triangles. Only interior manifold nodes take part; the
// triangle counts are those the shell hooks keep current while the edits run.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class element_selector;
class unstruct_mesh;

struct degree_pass_ctx {
  unstruct_mesh* mesh;
  const element_selector* selector;
  float laplace_tol;
  int laplace_edge;
  int display;
};

// Element callback over TRI_3: swaps an edge whose two ends have more than six triangles while the
// opposite corner has at most five (a score of two of those three).
void swap_for_degree(element* tri, void* ctx);
// Vertex callback: splits a node of degree 8 or more along the edge towards the ring node whose
// neighbours two steps on have the smallest degree sum (below 13).
void split_high_degree(base_vertex* v, void* ctx);
// Element callback over TRI_3: collapses an edge whose ends have ten or fewer triangles together,
// on a flat stretch of shell.
void collapse_low_degree(element* tri, void* ctx);

// True when the vertex has at most 10 triangles whose unit normals pairwise keep a squared dot
// product of at least 0.5.
bool shell_is_flat(const base_vertex* v);

// The three passes in order over a mesh, each over a list taken before it starts, so that the
// edits never disturb the walk.
void run_degree_control(unstruct_mesh* mesh, degree_pass_ctx& ctx);

}  // namespace gridbrick
