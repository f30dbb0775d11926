// The tetrahedron across a triangle from a known one, found with an early stop: a walk through a
// mesh asks this once per step, and the rest of a long incidence list need not be read.
#pragma once

namespace gridbrick {

class base_vertex;
class element;

// The first TETRA_4 other than skip among the first max elements find_incident_elements_triangle
// would list for face, or nullptr.
[[nodiscard]] element* find_tetra_across_triangle(base_vertex* const* face, const element* skip, int max);

}  // namespace gridbrick
