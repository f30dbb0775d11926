// Preparation of the evaluation record.
#include "quality/metric_contract.h"

namespace gridbrick {

// Resets a caller's evaluation record to default sampling and the identity node map; it also
// clears the element, so attach one afterwards.
diag_context* node_map_init(diag_context* context) {
  context->sample_order = 0;
  context->aux = 0;
  context->element = nullptr;
  for (int k = 0; k < 27; ++k) context->node_map[k] = uint8_t(k);
  return context;
}

void node_map_set_data(diag_context* context, gridbrick::element* e) { context->element = e; }

}  // namespace gridbrick
