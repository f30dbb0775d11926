// The flood fill: every tetrahedron gets the family of the material point whose region (what is
// reached without crossing an opaque face) it lies in, 0 for orphan regions, or a created material
// for a region no point reaches. A material reaching a tetrahedron another holds is a leak: with
// repair on, the leak is found on the marker path, the missing face added and the affected
// tetrahedra marked again.
#pragma once

#include "cutter/cutter_state.h"
#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;
struct drawing_table;

// 0 when at least one live part exists after the fill, 1 otherwise.
[[nodiscard]] int flood_fill_mesh(smoother_mesh* mesh, const drawing_table* drawing, int auto_volume, int do_repair,
                                  int compute_bars_flag, printer_fn printer, int* warning, const float* region_box,
                                  inside_test_fn inside_test, int pick_largest, int edge_flag);
[[nodiscard]] int fill_from_material_point(smoother_mesh& mesh, int index, const drawing_table* drawing, int do_repair,
                                           printer_fn printer);
[[nodiscard]] int fill_from_tet(smoother_mesh& mesh, element* tet, int family, int index,
                                const drawing_table* drawing, int do_repair, printer_fn printer);
// Marks the unmarked neighbours of every tetrahedron of the front (a next_tet list) and returns
// the next front (null when done or stopped); adds the number marked to count, or stores a
// negative conflict result in it. With restrict_vertex only faces holding that vertex are crossed.
element* mark_wave(element* front, int* count, int family, int do_repair, smoother_mesh& mesh,
                   base_vertex* restrict_vertex);
// Unmarks root and every tetrahedron whose marker chain leads to it; a next_tet list of them.
element* unmark_subtree(element* root, int* n_out);
// Tetrahedra of family sharing a node (or its twin) with one of the list, as a next_tet list.
element* collect_border_tets(element* list, int family);
// A material for a point: created family (or 0 when the inside test says outside).
[[nodiscard]] int create_material_point(const float location[3], printer_fn printer, int* index_out,
                                        inside_test_fn inside_test);
// The fill command of the console ("ff|flood_fill").
[[nodiscard]] int flood_fill_command(int argc, char** argv, FILE* input, printer_fn printer);

// The family with most tetrahedra from 1 up, or "LIVE"; every tetrahedron gets it.
void mark_all(smoother_mesh& mesh, int family);
void clear_vertex_marks(smoother_mesh& mesh);
// The first geometry set's box, or the mesh's extent when no geometry set was read.
void region_box_of(smoother_mesh& mesh, float box[6]);

}  // namespace gridbrick
