// The density polyhedra of the model as the refinement sees them: their number, boxes and sizes.
#pragma once

namespace gridbrick {

[[nodiscard]] int n_density_polys();
void density_poly_box(int i, float lo[3], float hi[3]);
float density_poly_size(int i);

}  // namespace gridbrick
