// The outside CAD interface: the table in use, and the one of this program, where nothing is
// attached and every request is refused.
#include "geometry/cad_interface.h"

#include <cstdlib>

#include "utils/messages.h"

namespace gridbrick {

// Holds the table of functions through which geometry is requested from an outside CAD system, and
// supplies the default entries that refuse each request. The refusing functions share one message
// and answer, and a constant table gathers them. The table in use is a separate copy that starts
// out equal to that constant, can be overwritten by an installed one, and is put back by
// installing null. Callers reach it by reference through current_cad_interface.
int cad_interface_unavailable() {
  myprintf("should not be called\n");
  return 0;
}

double cad_polygon_length(unsigned, int) {
  myprintf("should not be called\n");
  return -1.0;
}

void* cad_array_alloc(int type, int n) {
  if (n <= 0) return nullptr;
  // The type selects the item size in bytes: three items of type 4 take 24 bytes. An unknown type
  // gives null before anything is allocated.
  size_t item = 0;
  switch (type) {
    case 0:
    case 1:
    case 3:
      item = 4;
      break;
    case 2:
      item = 1;
      break;
    case 4:
      item = 8;
      break;
    default:
      return nullptr;
  }
  // The memory comes zeroed, and from the C heap because the receiver releases it with std::free.
  return std::calloc(static_cast<size_t>(n), item);
}

namespace {

void* no_handle(unsigned) {
  (void)cad_interface_unavailable();
  return nullptr;
}
int no_kind(void*) { return cad_interface_unavailable(); }
int no_tessellation(void*, int*, float**, int*, int**, double**, cad_alloc_fn, projection_context*) {
  return cad_interface_unavailable();
}
int no_control_points(void*, int*, double**, cad_alloc_fn) { return cad_interface_unavailable(); }
int no_node_params(void*, int*, double**, cad_alloc_fn, projection_context*) { return cad_interface_unavailable(); }
int no_retessellation(void*, double, int, int, projection_context*) { return cad_interface_unavailable(); }
int no_inversion(void*, double, int, int, projection_context*) { return cad_interface_unavailable(); }
int no_deviation(void*, double*, projection_context*) { return cad_interface_unavailable(); }
int no_limit(unsigned, int, int, double*) { return cad_interface_unavailable(); }
int no_closed(unsigned, int) { return cad_interface_unavailable(); }
int no_degenerate(unsigned, int, int) { return cad_interface_unavailable(); }
int no_eval(void*, double, double, double*, double*, double*, double*, double*, double*) {
  return cad_interface_unavailable();
}
int no_point_normal(void*, const double*, double*, double*) { return cad_interface_unavailable(); }
int no_projection(void*, const double*, double, double*, double*, double*, int*, double*, projection_context*) {
  return cad_interface_unavailable();
}
int no_uv_projection(void*, const double*, double*, double*, double*, int, projection_context*) {
  return cad_interface_unavailable();
}
void no_box(void*, double min[3], double max[3]) {
  (void)cad_interface_unavailable();
  // The function has no return value to signal refusal, so both corners are written; otherwise a
  // caller would read uninitialised numbers.
  for (int k = 0; k < 3; ++k) min[k] = max[k] = 0.0;
}
int no_grid(void*, int*, double**, double**, cad_alloc_fn) { return cad_interface_unavailable(); }
int no_curve_tessellation(void*, int*, float**, cad_alloc_fn, projection_context*) {
  return cad_interface_unavailable();
}
int no_curve_projection(const double*, double*, double*, int*, unsigned) { return cad_interface_unavailable(); }
int no_curve_range(void*, double*, double*) { return cad_interface_unavailable(); }

// The entries are matched to the struct's members by position. Neighbours with the same signature,
// such as no_retessellation and no_inversion, could be swapped without a compile error, so a new
// member needs its entry at the same place here.
const cad_interface k_unattached = {
    no_handle,           no_handle,      no_kind,         no_tessellation, no_control_points,     no_node_params,
    no_retessellation,   no_inversion,   no_deviation,    no_limit,        no_closed,             no_degenerate,
    no_eval,             no_point_normal, no_projection,  no_uv_projection, no_box,               no_grid,
    no_curve_tessellation, no_curve_projection, no_curve_range, cad_polygon_length};

cad_interface& installed() {
  // Being local, the table is initialised at the first call, whichever of the functions below
  // comes first.
  static cad_interface table = k_unattached;
  return table;
}

}  // namespace

const cad_interface& current_cad_interface() { return installed(); }
const cad_interface& unattached_cad_interface() { return k_unattached; }
// The struct is copied whole, so the caller's table need not outlive the call. References handed
// out earlier see the new entries, since they refer to this same object.
void install_cad_interface(const cad_interface* table) { installed() = table ? *table : k_unattached; }

}  // namespace gridbrick
