// Whether a volume element is sound by the exact test the mesh check applies before a mesh is
// written: positive signed volume and every corner tetrahedron positive by the robust predicate.
// The smoothers rate moves by floating quality measures, which call a nearly flat element good
// enough on either side of zero; a move is kept only when this test agrees.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class base_vertex;
class element;

// True for a TETRA_4, PYRA_5, PENTA_6 or HEXA_8 that is sound at its corners' present positions,
// and for every element of another kind (the test does not judge those).
[[nodiscard]] bool element_is_sound(const element* e);

// The same test with the corners moved and also_moved (either may be null) taken at `at`: how the
// element would be after an edit that merges those vertices there.
[[nodiscard]] bool element_is_sound_with(const element* e, const base_vertex* moved, const base_vertex* also_moved,
                                         const vec3& at);

}  // namespace gridbrick
