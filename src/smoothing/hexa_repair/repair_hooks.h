// What the repair passes need of the Cartesian mesher above them, reached through one record of
// hooks that the mesher fills at start-up, and the run settings the passes read.
#pragma once

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Settings of the run that steer the passes (the mesher copies them from its command line).
struct repair_settings {
  int create_pyramids = 0;     // -create_pyramids
  int split_degen = 0;         // -split_degen
  int surface_mesh_type = 0;   // -mtype: 0 quad dominant, 1 all triangles, 2 all quads
  int offset_layer_built = 0;  // the body-fitted mode has built its offset layer
  int bodyfit = 0;             // -bodyfit
  int fix_multiple = 1;        // -fix_multiple (on unless switched off)
};

// Each entry is called with the record's context (the run that registered the record, null when
// none did).
struct hexa_repair_hooks {
  void* context = nullptr;
  // Gives a new shell of family 0 the family of the closest model surface; 0 when done.
  int (*closest_surface_family)(void* context, element* shell) = nullptr;
  // Flags the grid cell faces behind every marked QUAD_4 and converts the grid again, adding the
  // elements that resolve the marked quads; 0 when done.
  int (*add_hexas_at_marked_quads)(void* context, unstruct_mesh& mesh) = nullptr;
  // Collapses the edge (a, b) of the mesh: the surviving vertex, or null when refused.
  base_vertex* (*collapse_edge)(void* context, unstruct_mesh& mesh, base_vertex* a, base_vertex* b) = nullptr;
};

// The record in force; entries the mesher has not filled answer "not done".
const hexa_repair_hooks& repair_hooks();
void set_hexa_repair_hooks(const hexa_repair_hooks& hooks);

}  // namespace gridbrick
