// The final passes over the elements of a run (conversion to the element kind asked for,
// smoothing, edge swapping, the all-quadrilateral conversion of given triangles) and the quality
// report of the mesh.
#pragma once

#include "quadmesh/sl_context.h"

namespace gridbrick {

struct SL_run_flags {
  int error = 0;      // meshing not completed
  int smoothing = 0;  // smoothing not completed
  int refine = 0;
  int bad_mesh = 0;
  SL_context* geometry = nullptr;  // the run whose geometry smoothed nodes are projected onto
};

void SL_final_passes(int a, int* nn, double*** xyz, int* ne, int*** el, SL_params* p, int prod, SL_run_flags* flags);
void SL_split_quads(int* ne, int*** el, double** xyz, double limit, SL_run_flags* flags);
void SL_swap_edges(int ne, int** el, double** xyz, const SL_params* p, SL_run_flags* flags);
void SL_smooth(int a, int nn, double** xyz, int ne, int** el, SL_params* p, int prod, const int* marks,
               SL_run_flags* flags);
void SL_combine_triangles(int* ne, int*** el, double** xyz, double threshold, int* combined);
void SL_all_quads(int* a, int* nn, double*** xyz, int* ne, int*** el, SL_params* p, int** marks, SL_run_flags* flags);
void SL_midside_nodes(int* a, int* nn, double*** xyz, int ne, int** el, const SL_params* p, int prod, int** marks);
// Edge rotation, diagonal collapse and doublet removal on a quadrilateral mesh (product 5); nodes
// below a and marked nodes stay where they are.
void SL_improve(int a, int nn, double** xyz, int* ne, int** el, int* marks, const SL_params* p, SL_run_flags* flags);
void SL_remove_orphans(int* nn, double*** xyz, int ne, int** el, const SL_params* p);
void SL_unfinished_cleanup(int* ne, int*** el, const SL_params* p, const SL_run_flags* flags);
double SL_quad_deviation(const double* a, const double* b, const double* c, const double* d);

// Quality report; sets flags->bad_mesh when the identification differs from the reference file.
void SL_quality(double** xyz, int ne, int** el, const SL_params* p, int lp, const char* tessel_name, int new_nodes,
                SL_run_flags* flags);
// One line of what a loop's run made: elements by kind and the worst element (its penalty as in
// the quality report, 1 ideal; and its largest corner angle).
void SL_mesh_summary(double** xyz, int nn, int ne, int** el, int loop);
// The quadrilaterals with a corner of 180 degrees or more (folded over); *largest_angle: the
// largest corner angle of all quadrilaterals, in degrees.
int SL_folded_quads(double** xyz, int ne, int** el, double* largest_angle);
void SL_quality_id(const char* id, int lp, const char* tessel_name, int compare, SL_run_flags* flags);

}  // namespace gridbrick
