// The ratio histogram of -rhisto: corner-Jacobian ratios of the final mesh's hexahedra counted in
// equal ranges of [0, 1].
#pragma once

#include "utils/messages.h"

namespace gridbrick {

class CartMesh;
class unstruct_mesh;

// Prints the histogram of the run's mesh over n ranges through message_printer.
void ratio_histogram(CartMesh* cart_mesh, int n);
// The same for a given mesh and printer.
void print_ratio_histogram(unstruct_mesh* mesh, int n, printer_fn printer);

}  // namespace gridbrick
