// The periodic face check: the twin relation made symmetric, and faces of periodic families that
// cannot be periodic moved to the family of a non-periodic neighbour face.
#pragma once

namespace gridbrick {

class smoother_mesh;

void check_periodic_faces(smoother_mesh& mesh);

}  // namespace gridbrick
