// The leak search on the fill's marker paths: find the link that crosses a model surface (or the
// most constricted face on the path), add the missing face there, and re-mark the neighbourhood
// of an interior node a path passes through.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;

// The tetrahedron below the added face, or null when nothing was added.
element* check_path_to_root(element* tet, smoother_mesh& mesh);
// check_path_to_root on a, then on b (with do_repair); 1 when a face was added.
[[nodiscard]] int check_both_paths(element* a, element* b, int do_repair, smoother_mesh& mesh);
// 0 on success, 1 after an internal error message.
[[nodiscard]] int redo_neighborhood(base_vertex* vertex, smoother_mesh& mesh);
// The nodes of a that b shares, directly or through twins; periodic_out 1 for twins.
[[nodiscard]] int shared_tet_nodes(const element* a, const element* b, base_vertex** out, int* periodic_out,
                                   int windings_differ);
// Constriction score of a face from its edges' use counts; family_out the last edge's family.
[[nodiscard]] int face_constriction(base_vertex* const nodes[3], int* family_out);
// 0 when the marker chain from tet is sound, else 1 after the message.
[[nodiscard]] int check_marker_chain(const element* tet);

}  // namespace gridbrick
