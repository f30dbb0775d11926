// Start-up registration of the geometry model with the lower modules that reach up to it.
#pragma once

namespace gridbrick {

// Registers the model's hooks with the family registry and the command language (utils) and,
// where they exist, with the mesh library (the current model, family referrers, and the
// projections the domain-file reader uses to find projection targets; curves are left to the
// curve projection's owner). Call once at start-up before any model file is read.
void register_geometry_hooks();

}  // namespace gridbrick
