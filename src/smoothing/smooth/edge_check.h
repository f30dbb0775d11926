// Whether the elements around an edge still form a proper, non-overlapping neighbourhood; the
// volume smoother asks it about the edges at a vertex it has just moved.
#pragma once

namespace gridbrick {

class base_vertex;

// 0 nothing wrong (also without a tetrahedron on the edge), 1 malformed neighbourhood, 2 the
// elements around the edge overlap.
[[nodiscard]] int check_edge(base_vertex* a, base_vertex* b);

}  // namespace gridbrick
