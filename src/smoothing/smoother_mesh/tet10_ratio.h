// Quality of ten-node tetrahedra for the queues and the edits: of an element, and of four corner
// vertices whose mid nodes are looked up (or taken at the edge midpoints).
#pragma once

namespace gridbrick {

class base_vertex;
class element;

double tet10_element_ratio(element* e);
double tet10_element_quality(element* e);
double vertex_tet10_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d);

}  // namespace gridbrick
