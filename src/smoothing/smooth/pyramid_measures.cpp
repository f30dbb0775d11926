// The measures of create_pyramids' codes.
#include "smoothing/smooth/pyramid_measures.h"

#include "quality/coords_quality.h"
#include "smoothing/smooth/volume_smoothing.h"

namespace gridbrick {

namespace {

// Adapts the quality functions to the smoother's ratio callback and picks one by code. The measure
// is fixed at compile time in each template instance, so a plain function pointer is enough; a
// scope object installs it and clears it again.
template <coords_quality_fn F>
void measure(const vec3* points, int type, double* ratio) {
  double v = 0.0;
  *ratio = F(points, type, &v) == 0 ? v : 0.0;
}

}  // namespace

custom_ratio_fn pyramid_measure(int code, bool height_search) {
  switch (code) {
    case 1: return &measure<coords_aspect_ratio>;
    case 2: return &measure<coords_skew_quality>;
    case 3: return &measure<coords_skew_aspect_quality>;
    case 4: return &measure<coords_equiangle_aspect_quality>;
    case 5: return &measure<coords_determinant>;
    case 6: return &measure<coords_det_aspect_quality>;
    case 7: return &measure<coords_det_skew_quality>;
    default: return height_search ? &measure<coords_det_skew_quality> : nullptr;
  }
}

// The measures read the element's points only: any thread may call them.
ratio_callback_scope::ratio_callback_scope(custom_ratio_fn fn) { set_smooth_ratio_callback(fn, true); }
// Resets to none, not to the callback set before, so the end of a nested scope also clears the
// outer one's.
ratio_callback_scope::~ratio_callback_scope() { set_smooth_ratio_callback(nullptr); }

}  // namespace gridbrick
