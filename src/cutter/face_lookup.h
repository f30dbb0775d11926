// Lookup of the cutter's face element (TRI_3) on three nodes.
#pragma once

namespace gridbrick {

class base_vertex;
class element;

// The TRI_3 whose nodes are a, b and c in any order (the first in c's incidence list), or null.
element* find_face(const base_vertex* a, const base_vertex* b, const base_vertex* c);

}  // namespace gridbrick
