// The volume fraction and material of a cell of the pure Cartesian mode with volume fractions.
#pragma once

#include <cstdint>

#include "mesh/unstruct_mesh.h"

namespace gridbrick {

class Hex;

class VOFData : public AppData {
 public:
  VOFData(int material_in, double fraction_in)
      : fraction(static_cast<float>(fraction_in)), material(static_cast<uint8_t>(material_in)) {}
  [[nodiscard]] int kind() const override { return 2; }

  float fraction;
  uint8_t material;
};

// Attaches a VOFData to the cell, or overwrites the one it has.
void hex_set_vof(Hex* hex, int material, double fraction);

}  // namespace gridbrick
