// The element hooks and the metrics read from them.
#include "quality/element_hooks.h"

#include "mesh/element.h"
#include "mesh/element_type.h"

namespace gridbrick {

// Serves two metrics along one path: own_element takes the element from the context record, the
// type is checked, and a hook supplies the value. Both store undefined_quality first, so a return
// of 1 leaves that in *value. The nodes are never read.
double element_shape_hook(const element*) { return 0.0; }
double element_orthogonality_hook(const element*) { return 0.0; }
double element_aspect_hook(const element*) { return 0.0; }

namespace {

const element* own_element(int type, const diag_context* context) {
  if (!context || !context->element) return nullptr;
  return context->element->type() == type ? context->element : nullptr;
}

}  // namespace

int atrium_shape_metric(const vec3*, int type, double* value, diag_context* context) {
  *value = undefined_quality;
  const element* e = own_element(type, context);
  if (!e) return 1;
  // The range test leans on the numeric order of the type constants, so renumbering them would
  // change which types pass.
  if (type < TETRA_4 || type > PYRA_13 || type == TRI_3_X || type == TRI_6_X || type == QUAD_4_X ||
      type == QUAD_8_X || type == POLYGON)
    return 1;
  *value = element_shape_hook(e);
  return 0;
}

int corvane_aspect_ratio_metric(const vec3*, int type, double* value, diag_context* context) {
  *value = undefined_quality;
  const element* e = own_element(type, context);
  if (!e) return 1;
  switch (type) {
    case TETRA_4:
    case HEXA_8:
    case TRI_3:
    case PENTA_6:
    case QUAD_4:
    case PYRA_5:
      *value = element_aspect_hook(e);
      return 0;
    default:
      return 1;
  }
}

// Puts the bare element in a context of its own, so the metric's type check still applies.
int diag_corvane_aspect_ratio(const vec3*, int type, double* value, element* e) {
  diag_context ctx;
  node_map_set_data(node_map_init(&ctx), e);
  return corvane_aspect_ratio_metric(nullptr, type, value, &ctx);
}

}  // namespace gridbrick
