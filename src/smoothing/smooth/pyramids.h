// The create_pyramids command: every free quadrilateral face of a hexahedral block (or prism,
// pyramid base, surface quad) facing a tetrahedral fill gets a pyramid, most folded face first,
// and the mesh around the new pyramids is smoothed.
#pragma once

#include <cstdio>
#include <vector>

#include "geoprim/coords.h"

#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// A candidate face: corners in tensor order (diagonals 0-3 and 1-2) and its flatness key.
struct interface_quad {
  base_vertex* c[4];
  float quad_flatness;
};

// The smaller of the two diagonal fold cosines of a quad in tensor order (1 flat and convex).
[[nodiscard]] float quad_flatness(const vec3 c[4]);
// The free quadrilateral faces of QUAD_4, HEXA_8, PENTA_6 and PYRA_5 elements, sorted by rising
// flatness (most folded first).
std::vector<interface_quad> collect_interface_quads(unstruct_mesh* mesh);

// The command procedure (stream unused). 0 on success, 1 on bad words (usage, mesh unchanged).
int create_pyramids(int argc, char** argv, FILE* input, printer_fn printer);
// Merges interior pyramid apexes (marked 1) that are the two closest marked corners of a poor
// tetrahedron; prints the count ("Create pyramids: %d pyramid apexes merged \n") and answers it.
int merge_pyramid_apexes(unstruct_mesh* mesh, printer_fn printer);
// The driver; 0, or 1 when faces could not be included.
int build_interface_pyramids(unstruct_mesh* mesh, int display, printer_fn printer, int steps, int smooth_before,
                             int best_ratio, int orientation_check, int apex_merging);

}  // namespace gridbrick
