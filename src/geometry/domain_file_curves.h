// Mesh curves read from the two-node bar elements of a domain file.
#pragma once

#include "mesh/domain_file.h"
#include "utils/messages.h"

namespace gridbrick {

// Opens a domain file a model names for reading; a relative path that does not open is tried
// again against the directory of the model file being read. A negative handle when neither opens.
df_handle open_model_domain_file(const char* path);

// Builds a mesh curve from the first non-empty BAR_2 section of the domain file at path: node i
// is point i, each bar an edge. A relative path that does not open is tried again against the
// directory of the model file being read. The curve is added to the model under name at slot id
// (-1: the next free one). Without create nothing is read and the result is -1. The new curve's
// id, or -1 after printing why (a missing or broken file, no BAR_2 section, a bar naming a node
// the file does not hold, a taken slot); nothing is left in the model then. A null printer means
// myprintf.
[[nodiscard]] int read_unstruct_curve_domain(const char* path, const char* name, int create, int id, printer_fn printer);

}  // namespace gridbrick
