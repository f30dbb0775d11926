// The density polyhedra of the model as the refinement sees them.
#include "cartesian/geometry/density_sizes.h"

#include "geometry/density_poly.h"
#include "geometry/model.h"

namespace gridbrick {

int n_density_polys() { return pj_model_exists() ? pj_n_density_polys() : 0; }

void density_poly_box(int i, float lo[3], float hi[3]) { pj_density_poly_box(i, lo, hi); }

float density_poly_size(int i) { return pj_density_poly_size(i); }

}  // namespace gridbrick
