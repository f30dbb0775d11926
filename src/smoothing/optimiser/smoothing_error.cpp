// The optimisation smoother's error routine.
#include "smoothing/optimiser/smoothing_error.h"

#include "utils/gridbrick_error.h"

namespace gridbrick {

void smoothing_error(int, int, const char* message) { throw optimiser_error(message ? message : ""); }

}  // namespace gridbrick
