// Rates a hexahedron or prism of any order by its corner nodes, with one rating per shape; other
// types answer 0.
#pragma once

#include "geoprim/coords.h"
#include "mesh/element_type.h"

namespace gridbrick {

template <class HexaRating, class PrismRating>
int rate_solid_corners(const vec3* nodes, int type, double* value, HexaRating hexa, PrismRating prism) {
  vec3 c[8];
  switch (type) {
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
      for (int k = 0; k < 8; ++k) c[k] = nodes[k];
      *value = hexa(c);
      break;
    case PENTA_6:
    case PENTA_15:
    case PENTA_18:
      for (int k = 0; k < 6; ++k) c[k] = nodes[k];
      *value = prism(c);
      break;
    default:
      *value = 0.0;
      break;
  }
  return 0;
}

}  // namespace gridbrick
