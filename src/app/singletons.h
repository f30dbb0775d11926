// The process-wide singletons of a run, created in a fixed order and destroyed together.
#pragma once

namespace gridbrick {

// Creates, in this order (each first destroying an instance that already exists): the host
// holder, the run parameters, the Cartesian mesh object (the run: it owns the settings, which fix
// the coordinate range and the largest refinement level, the faceted geometry and its triangle
// tree), the new-handler holder and the display holder.
void init_singletons();

// Destroys, each only when present: the host holder, the Cartesian mesh object (forgetting
// current_uns_mesh, and with it the faceted geometry and the triangle tree), the run parameters
// and the new-handler holder. The display holder is left alone.
void free_singletons();

}  // namespace gridbrick
