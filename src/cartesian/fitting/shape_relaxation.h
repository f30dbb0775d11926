// The relaxation of inner vertices by the shape of their elements: a vertex of a poorly shaped
// volume element (thin, flat or needle-like) moves to where the worst element around it is
// better shaped, while that improves anything.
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
// the sum of the inverse shapes around it. No sound element becomes poor, no poor one falls
// below the worst of the mesh, none folds. A sweep that leaves the worst element or the number
// of poor ones no better is undone and ends the pass, as does max_sweeps. Answers the number of
// moves kept.
int relax_poor_element_vertices(unstruct_mesh& uns, int max_sweeps);

}  // namespace gridbrick
