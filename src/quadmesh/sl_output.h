// Outputs of a run of the surface mesher: the tessel mesh file (one block per loop, then the
// run's result line), the EPS picture of each loop and the domain-file stub. Files are written
// under a temporary name beside the target and renamed when complete.
#pragma once

#include "quadmesh/sl_params.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

void SL_output(const SL_out_names* output, int nn, double** xyz, int ne, int** el, int il, int nl, SL_params* p,
               int prod, int* code);
void SL_write_tessel(const char* name, int nn, double** xyz, int ne, int** el, int il, int nl, SL_params* p, int prod,
                     int* code);
void SL_write_eps(const char* name, int nn, double** xyz, int ne, int** el, SL_params* p, int il);
void SL_write_domain(const char* name);
// Frees the splitting lines and, for products 0 and 3, the node table and the list.
void SL_free_input(int** sl, int* nn, double*** xyz, int* ne, int*** el, int prod);
// Drops a tessel file left unfinished by a run that stopped (no half-written file remains).
void SL_output_abandon();
// Forgets the bounds shared by the pictures of eps_picture = 2.
void SL_eps_reset_bounds();

}  // namespace gridbrick
