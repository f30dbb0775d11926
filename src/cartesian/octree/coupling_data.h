// Per-cell lists of the faces on each of a cell's six sides, attached to the cell while the
// hanging-node couplings of a conformal or hexa-core run are built.
#pragma once

#include <cstdint>

#include "mesh/unstruct_mesh.h"

namespace gridbrick {

class Hex;

class CouplingData : public AppData {
 public:
  CouplingData() = default;
  ~CouplingData() override;
  CouplingData(const CouplingData&) = delete;
  CouplingData& operator=(const CouplingData&) = delete;
  [[nodiscard]] int kind() const override { return 1; }

  // Appends one face number of direction d to side s.
  void add_face(int d, int s, int32_t face);

  int32_t counts[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  int32_t* lists[3][2] = {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};

 private:
  int32_t capacity[3][2] = {{0, 0}, {0, 0}, {0, 0}};
};

// Creates the cell's CouplingData when it has no attached data, then adds the face.
void hex_add_coupling_face(Hex* hex, int d, int s, int32_t face);

}  // namespace gridbrick
