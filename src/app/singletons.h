// The process-wide singletons of a run, created in a fixed order and destroyed together.
#pragma once

namespace gridbrick {

// Creates, in this order (each first destroying an instance that already exists): the host
// holder, the run parameters, the faceted geometry, the Cartesian mesh object (which fixes the
// coordinate range and the largest refinement level), the triangle box trees, the new-handler
// holder and the display holder.
void init_singletons();

// Destroys, each only when present: the host holder, the Cartesian mesh object (clearing
// current_uns_mesh), the faceted geometry, the run parameters, the triangle-tree holder and the
// new-handler holder. The display holder is left alone.
void free_singletons();

}  // namespace gridbrick
