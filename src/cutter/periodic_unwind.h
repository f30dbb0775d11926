// Periodic unwinding after a fill: a material region that crosses the periodic boundary carries
// tetrahedra of several winding numbers. The unwinding keeps the material tetrahedra, splits the
// nodes between two winding numbers, moves every node into the copy of the domain its winding
// number names, merges twins that come to lie on one another and re-creates the faces, so that
// the region is one connected piece.
#pragma once

namespace gridbrick {

class base_vertex;
class smoother_mesh;

// The whole unwinding; does nothing once the run's mesh was unwound.
void unwind_periodic_mesh(smoother_mesh& mesh);
// Moves the material tetrahedra of the second winding number at node to fresh.
void split_node(base_vertex* node, base_vertex* fresh);
// Moves the elements of give_up to keep (an element holding both keeps give_up).
void merge_node(base_vertex* give_up, base_vertex* keep);
// The node of a twin pair that keeps the elements.
base_vertex* periodic_survivor(base_vertex* node);
// The distinct winding numbers of the node's material tetrahedra (at most 10) and their count.
int count_node_windings(const base_vertex* node, int values[10]);
[[nodiscard]] int has_material_tet(const base_vertex* node);
// The winding number of the node's first material tetrahedron; else, with follow_twin, its twin's.
[[nodiscard]] int node_winding(const base_vertex* node, int follow_twin);
// The mirror partner of a node while the twins are rebuilt (null: none).
base_vertex* node_mirror(const base_vertex* node);

}  // namespace gridbrick
