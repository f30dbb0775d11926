// The relaxation of inner vertices by the shape of their elements: a vertex of a poorly shaped
// volume element (thin, flat or needle-like) moves, alone or with another of the element's, to
// where the worst element around it is better shaped, while that improves anything; and a vertex
// of an element whose faces a finite-volume solver's check finds past its bars (non-orthogonal,
// lopsided, beside a much larger cell, or a cell whose faces nearly share one normal plane) moves
// while that brings them back.
#pragma once

namespace gridbrick {

class element;
class unstruct_mesh;

// The shape of a volume element: the smallest signed mean ratio 12 (3 V)^(2/3) / (sum of squared
// edges) of its corner tetrahedra (each corner with its edge neighbours) and, but for a
// tetrahedron, of the tetrahedra each face edge makes with the face's middle and the element's
// (how a solver splits its cells), and of the twist of its four-sided faces (the cosine between a
// face's normal and those of its triangles about its middle). 1 for a regular tetrahedron, 0.8
// for a cube, 0 when flat and below 0 when folded; 1 for an element of another type.
[[nodiscard]] double element_shape(const element* e);

// Elements whose shape is below this are poor.
constexpr double k_poor_shape = 0.1;

// Sweeps over the inner vertices of the poor volume elements (vertices with volume elements
// of one family alone around them, on no coupling): each moves to the best of a few points about it (the
// middle of its neighbours, part of the way there, small steps along the axes) while that lowers
// the sum of the inverse shapes around it; then the two inner ends of each edge of an element the
// single moves leave nearly flat (shape below 0.02) move together (both the same way or opposite
// ways, along the axes and the diagonals of the axis planes), where each alone would fold what the
// other flattens. No sound element becomes poor, no poor one falls below the worst of the mesh,
// none folds, and a pair's move turns none of the solver's face-centre tetrahedra. A sweep that
// leaves the worst element or the number of poor ones no better is undone and ends the pass, as
// does max_sweeps. Answers the number of vertex moves kept. The shapes of the whole mesh are
// taken on up to `threads` workers; the moves are the same at any count.
int relax_poor_element_vertices(unstruct_mesh& uns, int max_sweeps, int threads = 1);

// The non-orthogonality (degrees between a face's area vector and the way between the centres of
// its two volume elements, as a finite-volume solver takes both) past which a face is poor.
constexpr double k_orthogonality_bar = 65.0;

// Sweeps over the inner vertices (as the shape relaxation takes them) of the volume elements with
// a face past k_orthogonality_bar, past a face weight of 0.05, a volume ratio of 0.01 or a
// skewness of 4 (inside or on the boundary), or whose cell determinant is below 0.001: each moves
// to the best of a few points about it (and, by a skewed face, along the way its centre is off)
// while that lowers how far the faces and elements around it are past (or near) those bars. No
// measure goes past its bar, none past it gets worse, no face-centre tetrahedron turns and no
// element's shape falls as the shape relaxation forbids, but that a poor one may fall to half what
// the pass first found (never to a fold). The first sweep looks at every element, the next ones at
// those a move changed; ends when a sweep moves nothing or after max_sweeps. Answers the number of
// moves kept. A vertex with a face of a coupling among its elements' stays: the solver takes
// such a face as its finer faces, which the moves do not weigh. A sweep's measures of its
// elements are taken on up to `threads` workers; the moves are the same at any count.
int relax_non_orthogonal_faces(unstruct_mesh& uns, int max_sweeps, int threads = 1);

}  // namespace gridbrick
