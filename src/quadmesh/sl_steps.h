// The meshing step of one loop after the search: the choice of a splitting line with its weights
// and node count, the spacing laws and the placement of the new nodes, the split of the loop
// into its pieces and the filing of finished entries in the loop/element list.
#pragma once

#include "quadmesh/sl_context.h"

namespace gridbrick {

// ---- line choice ----
int SL_choose_line(int* loop, double** xyz, int* ns, int** sl, SL_context* context, int* nnc, int* pattern,
                   const int* ho, int* status, int step, int general_flag, double loop_ratio, int no_normal,
                   double* diameter, int* distorted, int* last_pair, double* normal);
int SL_weigh_line(int a, int b, double bound, double* weight, double D, double loop_ratio, const int* loop,
                  double** xyz, SL_context* context, int case_in, int* case_out, const int* ho);
double SL_boundary_error(int a, int b, const int* loop, double** xyz, int inner, const double* A, const double* Ap,
                         const double* An, const double* B, const double* Bp, const double* Bn, const SL_params* p,
                         int code, double* mindist);
double SL_corner_guard(int a, int b, int n, const double* A, const double* Ap, const double* An, const double* B,
                       const double* Bp, const double* Bn, double max_angle, int c);
int SL_six_node_case(const double* A, const double* Ap, const double* An, const double* B, const double* Bp,
                     const double* Bn, int case_in, double p7, double p8, double p101, double nc, int* c,
                     const double* axis);
int SL_parity_free(int inner, int n, double p53);
int SL_round_count(int a, int b, double nc, int free);
double SL_loop_diameter(const int* loop, double** xyz, const int* ho, const SL_params* p);
int SL_point_line(int n, const int* ho, int* ns, int** sl, int* nnc, int level);

// ---- spacing and placement ----
double SL_nuel(const double* A, const double* Ap, const double* An, const double* B, const double* Bp, const double* Bn,
               const SL_params* p, double L, double sL, double sR);
int SL_end_sizes(const double* A, const double* Ap, const double* An, const double* B, const double* Bp,
                 const double* Bn, double* sL, double* sR, double print);
double SL_spacing(int i, int n, const double* A, const double* Ap, const double* An, const double* B,
                  const double* Bp, const double* Bn, const SL_context* context, int six);
double SL_preferred_spacing(double L, double ll, double lr, const SL_params* p, int n, int i);
void SL_place_nodes(int* nnc, const int* loop, int* nn, double*** xyz, const int* sl, SL_context* context,
                    int pattern, const int* ho, int prod, int* status);
int SL_check_edge(const double* a, const double* b, double largest, double smallest, const char* name, double print);

// ---- split and filing ----
void SL_insert_element(int* ne, int*** el, int* nef, int nind, const int* ind, int nnt);
void SL_split_loop(int* ne, int*** el, int* nef, int ns, const int* s, int nn, int nnc, int pattern, int* ho,
                   SL_context* context, int* status, int c);
void SL_collect_elements(int ne, int** el, const SL_context* context, int* nef);
int SL_check_indices(int n, const int* ind);

}  // namespace gridbrick
