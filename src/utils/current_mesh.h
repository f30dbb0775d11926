// The current unstructured mesh of a run: set by a host, by the unstructured reader and by the
// conversion and the meshing modes; read by the writer, the histogram and the repair passes.
#pragma once

namespace gridbrick {

class unstruct_mesh;

// None at start-up; cleared when the Cartesian mesh object is destroyed.
extern unstruct_mesh* current_uns_mesh;

}  // namespace gridbrick
