// One Laplace iteration of the surface smoother: every movable shell node goes to the weighted
// average of its ring of neighbours, is put back on its curve or surface and kept there only when
// no shell element folds or falls below the worst of its neighbourhood and no tetrahedron is
// damaged. The nodes are relocated in a fixed order on up to 16 workers, with the result of one
// sweep in that order; the topology clean-up (degree balancing and the quad patterns) follows on
// the calling thread.
#pragma once

#include <vector>

#include "geoprim/coords.h"
#include "smoothing/smooth/shell_nodes.h"

namespace gridbrick {

class base_vertex;
class element_selector;
class unstruct_mesh;

// Most incident elements a node may have and still be relocated; most ring pairs its ring holds.
inline constexpr int SHELL_MAX_INCIDENT = 1000;
inline constexpr int SHELL_MAX_RING_PAIRS = 200;

// One pass: 1 after a pass, 0 when no node could move. Adds the pass's displacements and visits
// to opts.residual_sum and opts.residual_count.
int laplace_shell_pass(unstruct_mesh* mesh, shell_smooth_opts& opts);

// The pass's first visit of every vertex: all get external number -1, the fixed ones mark 1 and
// the candidates mark 0; the candidates are appended to nodes in enumeration order. With nproc
// above 1 the vertices are visited by chunks on up to 16 workers, with the same result.
void list_shell_candidates(unstruct_mesh* mesh, const element_selector* selector, int nproc,
                           std::vector<base_vertex*>& nodes);

// Relocates one candidate (and its periodic twin) by laplace_smooth_no_mark; the representative
// of a twin pair is the one of lower external number. residual: the displacement, 0 when still.
void smooth_shell_node(base_vertex* node, int parallel, unstruct_mesh* mesh, const element_selector* selector,
                       float laplace_tol, int laplace_edge, double* residual);

// The Laplace move of one curve or surface node. mesh null (parallel mode) defers moves that
// would need tetrahedron edits: bit 1 of the node's mark is set for the serial sweep.
void laplace_smooth_no_mark(base_vertex* node, int parallel, unstruct_mesh* mesh, const element_selector* selector,
                            float laplace_tol, int laplace_edge, double* residual);

// The projection is accepted when it is within 1 % of h of the point, or when the offset lies
// nearly along the surface normal (squared cosine above 0.9).
bool projection_is_close(float h, const float point[3], const float projection[3], const float normal[3]);

// The workers of the pass in progress wait here for a neighbour with a lower external number to
// be relocated. 0 when the node may read the neighbour, 1 on an ordering fault.
int wait_for_shell_vertex(const base_vertex* node, const base_vertex* other);

}  // namespace gridbrick
