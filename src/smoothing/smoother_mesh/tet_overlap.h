// Whether a proposed tetrahedron would overlap an element already in the mesh: tested at each of
// its corners against the elements there, by the number of vertices they share.
#pragma once

namespace gridbrick {

class base_vertex;
class element;

// The first element that overlaps the tetrahedron tet, tested at tet[0..3] in turn (the face
// opposite tet[i] is tet[i+1], tet[i+2], tet[i+3], indices mod 4), or null. An existing
// tetrahedron on the same four vertices counts as overlapping.
element* tet_overlaps_mesh(base_vertex* const tet[4]);
// The first element at v that overlaps the tetrahedron (v, face), or null. Tetrahedra, prisms,
// pyramids and hexahedra are tested; other types never overlap.
element* tet_overlaps_at_vertex(base_vertex* v, base_vertex* const face[3]);
// Whether the tetrahedra (v, a) and (v, b), which share only v, overlap near v: false when a
// plane through v separates their corner cones.
bool corner_cones_overlap(base_vertex* v, base_vertex* const a[3], base_vertex* const b[3]);

}  // namespace gridbrick
