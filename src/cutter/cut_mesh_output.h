// The cut mesh written as a domain file: the nodes of the selected families ordered by dimension,
// their tetrahedra (or only the surface), the kept faces pointing into their material, bars and
// prescribed-point nodes, with the element, node-class and periodic node domains. Also the node
// dimension reclassification and the console's write command.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

class smoother_mesh;

// 0 on success, 1 after "error writing domain_file:" with the reason. The file is written under a
// temporary name and renamed on success, so a failed write leaves no file (and never a user's
// file damaged); the mesh's node numbering is complete again on every way out.
[[nodiscard]] int write_cut_mesh(smoother_mesh& mesh, const char* path, int only_surface, int highest_family,
                                 const unsigned char* selection);
void reclassify_node_dims(smoother_mesh& mesh);
// "wf|write_file|save".
[[nodiscard]] int write_file_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
