// Elements of grid nodes at level changes of a graded grid: a node on the edge of a coarser cell
// whose other three quarters are fine cells, and one whose single fine quarter makes a convex edge
// of the refined region.
#pragma once

#include <cstdint>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"

namespace gridbrick {

class unstruct_mesh;

// A node of seven cells, six fine ones in two layers of three quarters and one coarser cell
// across the fourth quarter (it spans the node along one axis), fills the space its element would
// take with four pyramids and two tetrahedra on the faces its neighbours' elements share with it,
// joined at a new vertex in its middle. Answers false (nothing made) when the cells are not in that
// layout; vertices[i] is the dual vertex of cells[i]. A mark that is not negative goes on every
// element made.
[[nodiscard]] bool create_graded_seven_node_dual(unstruct_mesh& uns, uint64_t node_key, Hex* const* cells, base_vertex* const* vertices,
                                                 int family, int mark);

// Six times the volume of a piece's tetrahedron on a triangle (an inward cycle) for its apex at
// x: n . x - c.
struct apex_bound {
  vec3 n;
  double c = 0.0;
};
[[nodiscard]] apex_bound bound_of(const base_vertex* a, const base_vertex* b, const base_vertex* c);
// The smallest of the bounds at x.
[[nodiscard]] double least_bound(const apex_bound* bounds, int n, const vec3& x);

// Where an apex may go: the box of the corners its pieces stand on. Around a vertex at the walls
// the pieces do not close round it, and the smallest bound grows without end away from them.
struct apex_box {
  vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  void add(const vec3& p);
  [[nodiscard]] bool holds(const vec3& p) const;
};

// The point in the box where the smallest of the bounds is largest. At such a point four of them
// are equal (each is linear in the apex), so the point where each four are is tried; a fan has up
// to 24 bounds. False when no four meet in one point inside the box.
[[nodiscard]] bool deepest_apex(const apex_bound* bounds, int n, const apex_box& within, vec3& at);

// Fills a node's dual cell with a fan of pyramids and tetrahedra on its faces (pieces[k] holds
// face k's inward cycle of sizes[k] corners, 3 or 4, with room for one more) joined at a new
// vertex: the centre, unless a piece would fold or be flat there (below the mesh check's share of
// the fan's size cubed), then the point where the smallest piece is largest, when that leaves
// them all above it. A mark that is not negative goes on every element made.
void fan_faces_to_apex(unstruct_mesh& uns, base_vertex* (*pieces)[5], const int* sizes, int n, const vec3& centre, int family, int mark);

// The six faces of a hexahedron on bit-coded corners (bit 0, 1, 2: the x, y, z side), some of
// which may be one vertex: face k's cycle turned inwards (by the right hand) in pieces[k], without
// repeated corners, and its number of corners in sizes[k] (below 3 for a face that collapsed to an
// edge or a point).
void collapsed_hexa_faces(base_vertex* const* hexa, base_vertex* (*pieces)[5], int* sizes);

// A node of six cells, two coarser cells that span the node along one axis in quarters across
// the node's edge from each other and two fine cells in each of the other quarters: its dual cell
// is no prism (two quads towards the layers and four triangles, one on each coarse cell's side)
// and is filled by a fan to a new vertex in its middle, keeping every face whole. Answers false
// (nothing made) for any other layout; vertices and mark as for the seven-cell node.
[[nodiscard]] bool create_graded_six_node_dual(unstruct_mesh& uns, uint64_t node_key, Hex* const* cells, base_vertex* const* vertices,
                                               int family, int mark);

// A node of five cells whose four cells on one side of the node along some axis fill one
// octant each and whose fifth lies wholly on the other side (a coarser cell across the node in
// the other two axes, or one cell of a uniform grid): its element is the pyramid on the four, in
// their cyclic order, to the fifth's vertex. The four's quad is the face the node's neighbour on
// that side shares, the triangles are those of the neighbours beside it; a base picked among the
// five points by its shape could take the fifth cell's vertex into it and meet none of them. The
// pyramid turns by the layout, not by points that may fold. Answers null (nothing made) for any
// other layout; vertices as for the seven-cell node, the element's mark 0.
[[nodiscard]] element* create_five_node_dual(unstruct_mesh& uns, uint64_t node_key, Hex* const* cells, base_vertex* const* vertices,
                                             int family);

// A node of four cells in the middle of a coarse edge: two fine cells stacked in one quarter and
// two coarse cells across the node in the quarters beside it (the coarse cell of the fourth
// quarter has no face corner at the node, so the node table does not list it). Its dual cell is
// the tetrahedron (lo, hi, c1, c2) of the fine cells below and above the node and the two coarse
// cells.
struct convex_edge_node {
  base_vertex* lo = nullptr;
  base_vertex* hi = nullptr;
  base_vertex* c1 = nullptr;
  base_vertex* c2 = nullptr;
  int family = 0;
  int mark = -1;  // not negative: the mark of the tetrahedron
};

// The node's layout from its four cells in node order (vertices[i]: the dual vertex of cells[i]);
// false when they are in no such layout.
[[nodiscard]] bool convex_edge_node_layout(uint64_t node_key, Hex* const* cells, base_vertex* const* vertices,
                                           int family, int mark, convex_edge_node& out);

// The tetrahedra of the nodes, once the elements of the nodes around them exist. The elements of
// the coarse-corner nodes meet a tetrahedron on quads (fine, coarse, fourth, coarse); each such
// element is cut into pieces towards an apex (its centroid or a corner) so that those quads split
// on their coarse-coarse diagonals, and the tetrahedron fills the gap. Nothing is done for a node
// whose tetrahedron would fold over a neighbour or whose neighbour has no split with every piece
// of positive volume. Answers the number of tetrahedra made; the nodes left open go to left when
// it is given. With wide, a neighbour may also be split as a folded element is (its free quads cut
// on a diagonal, more apexes), which only a mesh past its void filling may take: a free quad
// cut in two would make the fillers see open triangles. With wide, a node whose quad a fold split
// cut on the diagonal through its fine cell's vertex (and could not be turned back) is filled by
// two tetrahedra on the diagonals its quads have instead.
int create_convex_edge_duals(unstruct_mesh& uns, const std::vector<convex_edge_node>& nodes, std::vector<convex_edge_node>* left = nullptr,
                             bool wide = false);

}  // namespace gridbrick
