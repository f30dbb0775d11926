// The meshing driver of the surface mesher and its library entries.
#pragma once

#include "quadmesh/sl_context.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

int SL_mesh_loops(char** names, SL_out_names* output, int prod, int* nn, double*** xyz, int* ne, int*** el, int il,
                  int nl, int lp, int* ho, int* vx, int nup, double* up, int ngeo, int* geo, double ib1, double ib2,
                  int nthreads, SL_context* context);

// Library entry: meshes the loop (nodes xyz, boundary el[0] or all nodes) with the 32 user values
// up; the messages of the run are collected into *mes (which must be empty on entry).
int SL_lite(int* nn, double*** xyz, int* ne, int*** el, int lp, int* ho, double* up, char** mes);
// Extended entry: geometry list, progress share, worker threads, a context to reuse and whether
// messages are collected. Answers 10 after any fatal stop.
int SL_lite(int* nn, double*** xyz, int* ne, int*** el, int lp, int* ho, double* up, char** mes, int ngeo, int* geo,
            double ib1, double ib2, int nthreads, SL_context* context, int collect);

}  // namespace gridbrick
