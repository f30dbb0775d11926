// Surface quads with tetrahedra on both sides (a wall inside the fill): the test that finds such a
// quad, the split that moves one side's elements onto duplicate corners with a temporary quad of
// their own, so that each side can take its pyramid, and the merge that joins the sides again.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;
struct pyramid_context;

// True when two tetrahedra with a face on the quad lie on opposite sides of that face.
[[nodiscard]] bool quad_is_two_sided(element* quad, base_vertex* const corners[4]);

// Moves the elements on one side of the quad (the side of the second tetrahedron of the first pair
// across it, spread through the volume elements around the corners) onto four new duplicate
// corners and makes a QUAD_4 of the quad's family on them; the elements around the corners that
// the spread does not reach (bars, nodes, elements lying in the quad) are copied onto the
// duplicates. Answers the temporary quad, dups receiving the duplicates in corner order; null
// (nothing changed) when no pair lies across the quad.
element* split_two_sided_quad(element* quad, base_vertex* const corners[4], base_vertex* dups[4], pyramid_context& ctx);

// Frees the temporary quad and reconnects every element at a duplicate to the quad's own corners;
// one that would repeat an element of its type on the same vertices is freed instead. The
// duplicates are freed.
void merge_split_quad(element* temporary, base_vertex* const corners[4], base_vertex* const dups[4],
                      unstruct_mesh* mesh);

}  // namespace gridbrick
