// The shrink-wrap envelope: the staircase surface of the cut cells, kept where the material points
// (or, without them, the outermost face) reach it across edges and hanging-node steps, closed
// with a triangle at every hanging node, with multiple edges repaired and loose vertices dropped.
#pragma once

#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Builds the envelope from the QUAD_4 staircase in the run's mesh; 0, or 1 when interrupted.
[[nodiscard]] int build_envelope(CartMesh& mesh);

// Mean of the first four vertices.
void quad_centroid(const element* e, vec3& out);
// Quads per chunk of the seed searches below on the workers.
constexpr int envelope_seed_chunk = 4096;
// The quad whose centroid is nearest p, the first of equals in list order; null when no distance
// is finite. The same quad at any thread count.
[[nodiscard]] element* nearest_quad(const std::vector<element*>& quads, const vec3& p, int threads);
// The quad whose centroid has the largest x (rounded to float), the first of equals in list
// order; null when there is none. The same quad at any thread count.
[[nodiscard]] element* outermost_quad(const std::vector<element*>& quads, int threads);
// The surface elements that continue the surface across the edge (p, q): those that have the edge,
// or, when only one has it, the elements at p and q with an edge that covers (p, q) or lies
// within it. At most capacity; answers the count.
[[nodiscard]] int edge_neighbour_faces(base_vertex* p, base_vertex* q, element** list, int capacity);
// 1 when one box lies within the other on all three axes (1e-10 slack).
[[nodiscard]] int boxes_nested(const double a[2][3], const double b[2][3]);
// Closes a step at a hanging node v: a flat TRI_3 (v, a, b) on the coarse face's edge (a, b) with
// that face's family; counted in *counter. Regular vertices (4 faces, 4 neighbours) get nothing.
void add_interface_triangle(unstruct_mesh& uns, base_vertex* v, int* counter);
// Turns the QUAD_4 and TRI_3 elements of the mesh so that each connected shell runs one way
// round (faces across an edge of exactly two faces run it opposite ways) with its normals out of
// the volume it encloses; answers the number of elements turned.
int orient_envelope_outward(unstruct_mesh& mesh);
// Where more than two faces share an edge, the faces around each end fall into fans that meet
// only there; each fan past the first gets its own copy of the vertex, so that every edge ends up
// on two faces. Answers the number of copies made.
int separate_crowded_edges(unstruct_mesh& mesh);

// Where a triangle lies on three corners of a quad whose corner between the two edges they share
// is on no other face (the two folded flat onto each other, a pocket the smoothing's edits
// leave), both go and the quad's other half stays as a triangle; two triangles on one set of
// corners whose edges are on them alone go both. Answers the pockets removed.
int remove_folded_pockets(unstruct_mesh& mesh);

// Positions of vertices kept before a pass moved them: one flat list of (vertex, place) taken in
// one walk of the vertices and sorted by vertex on the workers, read by a search (a table node per
// vertex cost the walk an allocation each).
class vertex_positions {
 public:
  // Every vertex of the mesh at its place now.
  void keep_all(unstruct_mesh& mesh, int threads);
  // The kept place of v, null when it has none (it may be moved).
  [[nodiscard]] vec3* find(const base_vertex* v);
  [[nodiscard]] const vec3* find(const base_vertex* v) const;

 private:
  std::vector<std::pair<const base_vertex*, vec3>> places_;
};
// Where the smoothing pulled the envelope through itself (a wall thinner than a cell wrapped on
// both sides), the corners of the crossing faces go back towards their staircase places, half
// way and then all the way, while faces still cross. Corners farther than reach from their kept
// place, and vertices the smoothing made, go to the middle of their neighbours. Answers the pairs
// of faces still crossing; first receives the first few of their faces (file positions from 1).
long undo_envelope_crossings(unstruct_mesh& mesh, const vertex_positions& staircase, double reach,
                             std::vector<long>* first);

}  // namespace gridbrick
