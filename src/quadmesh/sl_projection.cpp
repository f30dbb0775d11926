// Projection of mesher nodes onto the surfaces of the current geometry model: the listed
// entities of the run, or every surface when none are listed.
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "geometry/projection.h"
#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_special.h"

namespace gridbrick {

namespace {

// Moves the node onto the nearest listed surface (all surfaces without a list); unchanged when
// nothing is found within the limit.
void move_onto_geometry(double* node, int ngeo, const int* geo, double limit, int mode) {
  double out[3], normal[3], params[4];
  int id = -1;
  int found;
  if (ngeo > 0 && geo)
    found = pj_project_to_surface_list(ngeo, geo, node, nullptr, out, normal, &id, mode, params, 0, 0, limit);
  else
    found = pj_project_to_surfaces(node, limit, out, normal, &id, params, mode);
  if (found == 1 && std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2])) SL_copy3(out, node);
}

}  // namespace

void SL_project(double* node, const double* direction, int puse, int single, double size, int uncounted,
                const SL_params* p, long* counters, int ngeo, const int* geo, double limit) {
  (void)size;
  if (puse == -1 || puse == -2) return;
  if (puse != 0 && puse != 1) SL_prnt(-4, "somewhat mysterious (puse = %d)\n", puse);
  int kind = puse == 1 ? 4 : int(std::fabs(p->geometry_use)) + 1;
  if (!direction && kind != 4) SL_prnt(-4, "error (d = NULL, case %d)\n", kind);
  int times = (p->projection_mode == 0 && !single) ? 2 : 1;
  double bound = limit < 0 ? DBL_MAX : limit;
  for (int t = 0; t < times; t++) {
    int shown = times == 2 && t == 0 ? kind + 10 : kind;
    if (p->projection_print_level != 0) SL_prnt(2, "projection (case %d)\n", shown);
    if (p->projection_print_level > 2 && direction)
      SL_prnt(0, "d = %g %g %g\n", direction[0], direction[1], direction[2]);
    if (p->projection_print_level > 1) SL_prnt(0, "point_0 = %g %g %g\n", node[0], node[1], node[2]);
    move_onto_geometry(node, ngeo, geo, bound, int(p->projection_option));
    if (counters) {
      counters[0]++;
      if (!uncounted) counters[1]++;
    }
    if (p->run_clock != 0 && SL_time_limit(p->time_limit)) SL_exit(6);
    if (p->projection_print_level > 1) SL_prnt(0, "point = %g %g %g\n", node[0], node[1], node[2]);
  }
}

void SL_project_new_nodes(int ne, int** el, int a, int nn, double** xyz, const SL_params* p, int mode, long* counters,
                          int ngeo, const int* geo, int* error) {
  if (p->geometry_use == 0 || *error) return;
  // The reference size of a node: the first two nodes of the first element that holds it.
  int count = nn - a;
  if (count <= 0) return;
  double* size = static_cast<double*>(std::calloc(std::size_t(count), sizeof(double)));
  if (!size) SL_exit(3);
  for (int e = 0; e < ne; e++) {
    int m = el[e][0];
    if (m < 2) {
      SL_prnt(3, "illegal element (i = %d, nne = %d)\n", e, m);
      *error = 1;
      std::free(size);
      return;
    }
    double d = SL_dist(xyz[el[e][1]], xyz[el[e][2]]);
    for (int k = 1; k <= m; k++) {
      int v = el[e][k];
      if (v >= a && v < nn && size[v - a] == 0) size[v - a] = d > 0 ? d : -1;
    }
  }
  for (int v = a; v < nn; v++)
    SL_project(xyz[v], nullptr, 1, 1, std::fabs(size[v - a]), 0, p, counters, ngeo, geo, -1);
  std::free(size);
  (void)mode;
}

}  // namespace gridbrick
