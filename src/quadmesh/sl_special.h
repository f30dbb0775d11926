// The optional steps of a run around the recursive splitting: projection of nodes onto the
// geometry, the structured re-sampling of four sides, the offset layer along the boundary, the
// hand-over of the loop to an external 2-D triangulator, and the flat images of a curved surface
// (an interpolation surface, or a cone or cylinder unrolled into a plane) with their way back.
#pragma once

#include <vector>

#include "quadmesh/sl_context.h"

namespace gridbrick {

// ---- projection onto the geometry ----

// Moves node onto the nearest of the ngeo listed surfaces (all surfaces with none). puse 0 or 1
// projects (twice when projection_mode is 0 and single is not set); -1 and -2 do nothing; other modes stop
// the run. counters[0] counts every projection, counters[1] the counted ones.
void SL_project(double* node, const double* direction, int puse, int single, double size, int uncounted,
                const SL_params* p, long* counters, int ngeo, const int* geo, double limit);
// Projects every node from a on once (nothing when geometry_use is 0 or *error is set).
void SL_project_new_nodes(int ne, int** el, int a, int nn, double** xyz, const SL_params* p, int mode, long* counters,
                          int ngeo, const int* geo, int* error);

// ---- prescribed points ----

// Surrounds the prescribed point at the end b of the line sl (the open loop at *nef) with a ring
// of eight nodes and four quadrilaterals; the line then ends on the ring with one node less.
void SL_point_patch(int* nnc, int* nn, double*** xyz, int* ne, int*** el, int* nef, int* sl, int* ho);

// ---- structured sides ----

// Re-samples the four sides of entry 0 (projection_mode 0 or 2, product 4, no error yet); with structured_side_bars the
// pieces of the re-sampled sides become 2-node elements.
void SL_structured_edges(int* nn, double*** xyz, int* ne, int*** el, int* nef, int* vx, const SL_params* p, int prod,
                         int error);
// The divisions m1 (sides 1 and 3) and m2 (sides 2 and 4) and the re-sampled points of each side.
void SL_edge_bunching(const int* loop, double** xyz, const int* vx, int* m1, int* m2,
                      std::vector<std::vector<double>>* sides, const SL_params* p);

// Fills the loop at loop_index (sides of a, b, a and b intervals) with a x b quadrilaterals,
// interior nodes numbered from c. The elements take the slots from *position on (the list grows
// as needed) and the last one the loop's slot; answers the new loop index.
int SL_structured_patch(int a, int b, int c, int* position, int*** el, int* ne, int loop_index);

// ---- offset layer ----

// Cuts one layer of elements along the open loop at *nef (offset_layer set); answers the error code.
int SL_offset(int* nn, double*** xyz, int* ne, int*** el, int* nef, const int* ho, SL_context* context, int error);

// ---- external triangulator ----

// Writes the exchange file of the open loop and runs the triangulator and its viewer (external_meshing = 2);
// every loop is then marked finished. Answers 1 when it ran (or was asked for and could not), so
// that the run reports meshing not completed; 0 when the step was not asked for.
int SL_external(int nn, double** xyz, int ne, int** el, int* nef, const int* ho, const SL_params* p, int error);
// Writes the exchange file of a loop to an open descriptor; 0 on success.
int SL_write_exchange(int fd, int nn, double** xyz, const int* loop);

// ---- interpolation surface and unrolling ----

struct SL_interp {
  double C[8][3] = {};
  int n = 0;
  std::vector<double> grid;  // n x n points of five doubles (x, y, z, s_i, s_j)
};

void SL_serendipity(double xi, double eta, double* N);
// Corners and middles of the loop (flattening > 0, interpolation_points set); answers the error code (0 or 1).
int SL_interp_corners(const int* loop, double** xyz, SL_interp* surface, const SL_params* p);
void SL_interp_grid(SL_interp* surface, const SL_params* p);
void SL_interp_output(int* nn, double*** xyz, int* ne, int*** el, int* nef, SL_interp* surface, const SL_params* p);
void SL_to_grid(double* node, const SL_interp* surface);
void SL_from_grid(double* node, const SL_interp* surface);

struct SL_cone_state {
  int nn0 = 0, nn1 = 0;
  std::vector<double> saved;  // 3 doubles per node of the first mode
  std::vector<int> copies;    // for each duplicate (nn0 + k) the node that it copies
  int reference = -1;
  double centre = 0, apex = 0;
  bool active = false;
};

// mode 0: nodes into flat coordinates before the splitting; mode 1: back after the final passes,
// with the duplicates folded onto their nodes and the node table closed up.
void SL_cone(int* nn, double*** xyz, SL_interp* surface, const SL_params* p, int mode, int* ne, int*** el,
             const int* ho, SL_cone_state* state);

}  // namespace gridbrick
