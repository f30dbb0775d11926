// The steps of the refinement loop: per level the marking rules (uniform, size, buffer layers,
// density polyhedra, proximity, transition ratio), the split of the marked cells with the relinking
// of their faces, and the repair and gap passes after the last level.
#pragma once

namespace gridbrick {

class CartMesh;
class Hex;

// Refinement loop and marking rules.
void mark_level(CartMesh& mesh);
[[nodiscard]] int buffer_layer_count(const CartMesh& mesh);
[[nodiscard]] int mark_buffer_layers(CartMesh& mesh, int n);
void mark_by_size(CartMesh& mesh);
void mark_by_density(CartMesh& mesh);
void mark_by_proximity(CartMesh& mesh);
[[nodiscard]] int enforce_transition(CartMesh& mesh);
// Unmarks the cells no seed can reach any more (see unreached_cells_are_dropped) and marks back
// those the 2 to 1 transition still needs; the other cells keep their marks.
void unmark_unreached_cells(CartMesh& mesh);
[[nodiscard]] int split_marked(CartMesh& mesh);
void update_faces_after_split(CartMesh& mesh, int axis, int step);
void update_hanging_flags(CartMesh& mesh);
void extra_passes(CartMesh& mesh);
// Whether a cut cell is larger than the cells of the finest level (-minsize) and can still be
// split: the gap rounds split such cells of a region that has no other.
[[nodiscard]] bool splits_for_gap(const CartMesh& mesh, const Hex* hex);
// The gap rounds after the last level: the cut cells of the regions that held cut cells alone
// are split, round by round, down to the cells of the finest level; answers 0, or 1 after a
// message when a point still has no cell then, or the classification's error.
[[nodiscard]] int refine_gaps(CartMesh& mesh);
[[nodiscard]] int resolve_dangling_faces(CartMesh& mesh);
// Marks (after clearing every mark) what Hex::mark_gap_corners marks over every cell in cell
// order, the searches on the run's workers, and answers the count it would answer summed.
[[nodiscard]] int mark_gap_corner_cells(CartMesh& mesh);
[[nodiscard]] int resolve_degenerate_corners(CartMesh& mesh);
// Splits, round by round, every cell more than one level coarser than another cell at one of
// its corners, so that no grid node sees more than two cell sizes (the dual of a graded grid
// needs that); answers the number of cells marked in all rounds.
[[nodiscard]] int balance_node_sizes(CartMesh& mesh);
// One round of it: marks those cells (the node table current) and answers how many.
[[nodiscard]] int mark_unbalanced_nodes(CartMesh& mesh);
void enforce_uniform(CartMesh& mesh);
// Offered beside the loop: the curvature rule of one cell (1 when it marks it) and the marking
// of every cell inside the box of the marked cells' positions (the count).
[[nodiscard]] int mark_by_curvature(CartMesh& mesh, Hex* hex);
[[nodiscard]] int mark_rectangular(CartMesh& mesh);

}  // namespace gridbrick
