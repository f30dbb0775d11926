// The convert_boundary_hexa command over the smoothing target.
#include "smoothing/smooth/boundary_hexa_command.h"

#include <vector>

#include "mesh/element.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/hexa_repair/repair_hooks.h"
#include "smoothing/smooth/smooth_command.h"

namespace gridbrick {

// Returns 0 only once the pass has run, even when no quad was converted; the summary, the usage
// and a missing mesh all return 1. The argc 0 case is tested first because every later branch may
// read argv[0].
int convert_boundary_hexa_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("convert poor boundary quads and the hexas behind them into pyramids and tetras");
    return 1;
  }
  if (argc != 1) {
    printer("Usage: %s\n", argv[0]);
    return 1;
  }
  if (!smooth_target_mesh) {
    printer("%s: no mesh\n", argv[0]);
    return 1;
  }
  unstruct_mesh& mesh = *smooth_target_mesh;
  // The conversion deletes the quad it acts on: the quads are listed first.
  std::vector<element*> quads;
  (void)mesh.enumerate_elements(
      QUAD_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &quads);
  const repair_settings settings;
  // The same pass object goes to every call below, so the count that starts at 0 here is the total
  // printed at the end.
  repair_pass pass{&mesh, 0, &settings};
  for (element* q : quads) convert_boundary_hexa(q, &pass);
  printer("%d boundary quad%s converted\n", pass.count, pass.count == 1 ? "" : "s");
  return 0;
}

}  // namespace gridbrick
