// Tetrahedron callbacks for models with stretched densities.
#include "smoothing/smooth/stretched_quality.h"

#include "utils/messages.h"

namespace gridbrick {

tet_quality_ops stretched_tet_quality_ops() {
  // stand-in: the stretched-metric callbacks are not built yet; the isotropic ones are used and
  // the user is told so
  static int told = 0;
  if (!told) {
    told = 1;
    myprintf("Warning: stretched densities are not used by the volume smoother yet\n");
  }
  return tet_quality_ops();
}

}  // namespace gridbrick
