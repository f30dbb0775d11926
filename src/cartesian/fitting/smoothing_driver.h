// The one smoothing entry of the Cartesian meshing modes: every iteration relaxes each vertex of
// the run's mesh towards evenly spaced positions and pulls the boundary vertices onto the
// geometry with a blend that grows to -proj in the last iteration; with it the re-placement of
// hanging nodes, the classification of boundary vertices into point, curve and surface vertices,
// the curve-node straightening pass and the integer power.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

class CartMesh;

// Which vertices a pass moves and by which rule.
enum smoothing_mode : int {
  SMOOTH_ENVELOPE = 0,     // shrink-wrap envelope: boundary vertices, plane fit, cleanup passes
  SMOOTH_STAIRCASE = 1,    // every vertex by the volume mean, hanging nodes re-placed
  SMOOTH_SURFACE = 2,      // boundary vertices by the edge mean
  SMOOTH_VOLUME = 3,       // volume vertices only
  SMOOTH_FITTED = 5,       // body-fitted: every vertex, hanging nodes re-placed
  SMOOTH_CURVE_NODES = 6   // a single pass that straightens curve vertices
};

// The fraction of the smoothing displacement applied per iteration.
inline constexpr double smoothing_relax_weight = 0.63;

// A smoothing pass a mode asks for with its own iteration count and projection factor (the blend
// towards the geometry reached in the last iteration), so that the run's settings keep the
// user's -nsmooth and -proj. Every field is named at the call.
struct smoothing_pass {
  int mode;  // a smoothing_mode
  int iterations;
  float proj_factor;
};

// One smoothing pass over the run's mesh: 0 when done, 1 when the user interrupted (after
// "Cartesian shrink wrap smoothing interrupted."; moves made so far stay).
[[nodiscard]] int smooth_mesh(CartMesh& mesh, const smoothing_pass& pass);
// The pass of the mode with the user's -nsmooth iterations and -proj factor.
[[nodiscard]] int smooth_mesh(CartMesh& mesh, int mode);
// smooth_mesh with SMOOTH_ENVELOPE; answers 0 whatever the pass answered.
int smooth_shrinkwrap_envelope(CartMesh& mesh);

// The smoothing of the region left after the hexahedra in thin cuts go (the material-region
// pass's smoother): the envelope stage, then the volume stage, with the hexahedron check on, over
// the mesh of the run given as the context; 0 when done, 1 when interrupted, without a run or
// when the mesh is not the run's.
int smooth_thin_cut_region(void* run, unstruct_mesh& mesh);

// Re-places the hanging nodes of every coupling of the run's mesh by the transition ratio.
void interpolate_hanging_nodes(CartMesh& mesh);
// Coupling callbacks; argument: null, or an int (1 move the nodes, 0 clear their marks instead).
void place_coupled_nodes(CartMesh& mesh, coupling_info* ci, const int* argument);
void place_coupled_nodes_2to1(coupling_info* ci, const int* argument);
void check_coupling_3to1(coupling_info* ci, const int* argument);
// A coupling of faces (a coarse face against the finer faces on it): each fine node in the middle
// of a coarse edge (both of the edge's ends its neighbours on fine faces, the edge itself on none)
// goes back to the edge's midpoint, the place the level step gave it; answers the nodes placed.
int place_face_coupling_nodes(coupling_info* ci);

// Vertex classification (check: whether the snap tests refuse moves that spoil faces; null = 1).
void classify_point_vertex(CartMesh& mesh, base_vertex* v, const int* check);
void classify_curve_vertex(CartMesh& mesh, base_vertex* v, const int* check);
// A curve vertex between exactly two curve or point vertices moves to the curve point nearest
// their midpoint.
void smooth_curve_node(base_vertex* v);

// x to the power n by repeated squaring (the reciprocal for negative n, 1 for n = 0).
[[nodiscard]] double int_power(double x, int n);
[[nodiscard]] inline double ipow(double x, int n) { return int_power(x, n); }

// Lets the gradient hexahedral smoother reach the vertex step of the run (the hooks' context; null
// leaves them doing nothing).
void register_smoothing_hooks(CartMesh* run);

}  // namespace gridbrick
