// The agreement of one coedge with its curve and surface: distance of the curve from the
// surface, of the pcurve's image from the curve, the curve ends against the coedge and against
// the end vertices, and the sense.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct coedge;

enum : int {
  COEDGE_FAR = 1,
  COEDGE_POINT_MISSING = 2,
  COEDGE_SENSE_WRONG = 8,
  COEDGE_START_FAR = 16,
  COEDGE_END_FAR = 32
};

// The bits above for the coedge at tolerance t (negative: 1/200 of the length of the curve, or
// of the pcurve's image without curve). With exact, curve samples are projected onto the surface
// itself, else through its sample grid. Messages only with a printer.
[[nodiscard]] int check_coedge(coedge* c, float t, int exact, printer_fn printer);

}  // namespace gridbrick
