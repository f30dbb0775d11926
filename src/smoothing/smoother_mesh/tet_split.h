// Splitting one tetrahedron into four at a vertex inside it: the quality the four would have, and
// the split itself. The smoothing commands use it to put a vertex back into the mesh.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// -1 when the vertex is not a volume vertex (dimension below 3) or the tetrahedron is frozen;
// else the smallest |shape quality| (at most 1) of the four tetrahedra that each replace one node
// of the tetrahedron by the vertex.
[[nodiscard]] double split_tetra_quality(element* tetra, base_vertex* vertex);

// Refuses (0, mesh untouched) when one of the four tetrahedra has |quality| below limit; quality,
// when given, receives the smallest |quality| found so far. Otherwise, with a mesh, the
// tetrahedron becomes the first of the four (it keeps its number and family), three new TETRA_4
// of its family are the others, and the answer is 1; without a mesh the answer 1 only says that
// the split is possible. unused is not read. verbose prints the vertices and elements involved.
[[nodiscard]] int split_tetra_at_vertex(element* tetra, base_vertex* vertex, void* unused, unstruct_mesh* mesh,
                                        int verbose, double limit, double* quality);

// The name the smoothing commands call it by.
[[nodiscard]] inline int split_tet_at_vertex(element* tetra, base_vertex* vertex, void* unused, unstruct_mesh* mesh,
                                             int verbose, double limit, double* quality) {
  return split_tetra_at_vertex(tetra, vertex, unused, mesh, verbose, limit, quality);
}

}  // namespace gridbrick
