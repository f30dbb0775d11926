// The meshing driver of the surface mesher and its library entries.
#include "quadmesh/sl_driver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "quadmesh/sl_input.h"
#include "quadmesh/sl_output.h"
#include "quadmesh/sl_search.h"

namespace gridbrick {

int SL_mesh_loops(char** names, SL_out_names* output, int prod, int* nn, double*** xyz, int* ne, int*** el, int il,
                  int nl, int lp, int* ho, int* vx, int nup, double* up, int ngeo, int* geo, double ib1, double ib2,
                  int nthreads, SL_context* context) {
  (void)vx;
  (void)ngeo;
  (void)geo;
  (void)ib1;
  (void)ib2;
  (void)nthreads;
  SL_context local_context;
  if (!context) context = SL_context_init(&local_context);
  int local_nn = 0, local_ne = 0;
  double** local_xyz = nullptr;
  int** local_el = nullptr;
  if (!nn || !xyz) {
    nn = &local_nn;
    xyz = &local_xyz;
  }
  if (!ne || !el) {
    ne = &local_ne;
    el = &local_el;
  }
  int* run_ho = ho;
  int input_error = 0, loop_counter = 0;
  int* lines = nullptr;
  auto release = [&]() {
    if (run_ho != ho) std::free(run_ho);
    SL_free_input(&lines, nn, xyz, ne, el, prod == 0 || prod == 3 ? prod : 1);
    SL_trigrid_close();
  };
  try {
    SL_time_limit(-1);
    SL_read_input(names, output, nn, xyz, ne, context->p, prod, &il, &nl, &lp, &run_ho, &input_error, &loop_counter);
    SL_user_params(nup, up, context->p, prod);
    // stand-in: loop meshing (line choice, node placement, splitting, final passes) is missing
    SL_prnt(3, "meshing is not available yet\n");
  } catch (const sl_stop&) {
    SL_output_abandon();
    release();
    throw;
  }
  release();
  return SL_ERR_OTHER;
}

namespace {

int run_lite(int* nn, double*** xyz, int* ne, int*** el, int lp, int* ho, double* up, char** mes, int ngeo, int* geo,
             double ib1, double ib2, int nthreads, SL_context* context, bool collect, bool extended) {
  int code = 0;
  bool fatal = false;
  try {
    if (collect) SL_collect(90);
    if (*mes) {
      *mes = nullptr;
      SL_prnt(-2, "mes != NULL when calling SL_lite\n");
    }
    int prod = 1;
    if (up && up[0] < 0) {
      prod = 5;
      up[0] = std::fabs(up[0]);
    }
    int nup = up ? 32 : 0;
    code = SL_mesh_loops(nullptr, nullptr, prod, nn, xyz, ne, el, 1, 1, lp, ho, nullptr, nup, up, ngeo, geo, ib1,
                         ib2, nthreads, context);
  } catch (const sl_stop& stop) {
    code = stop.code;
    fatal = true;
  }
  try {
    if (collect) {
      *mes = SL_collect(92);
      SL_collect(93);
    } else {
      std::fflush(stdout);
    }
  } catch (const sl_stop& stop) {
    fatal = true;
    if (code == 0) code = stop.code ? stop.code : 4;
  }
  if (extended && fatal) return SL_FATAL;
  return code;
}

}  // namespace

int SL_lite(int* nn, double*** xyz, int* ne, int*** el, int lp, int* ho, double* up, char** mes) {
  return run_lite(nn, xyz, ne, el, lp, ho, up, mes, 0, nullptr, 0, 1, 0, nullptr, true, false);
}

int SL_lite(int* nn, double*** xyz, int* ne, int*** el, int lp, int* ho, double* up, char** mes, int ngeo, int* geo,
            double ib1, double ib2, int nthreads, SL_context* context, int collect) {
  return run_lite(nn, xyz, ne, el, lp, ho, up, mes, ngeo, geo, ib1, ib2, nthreads, context, collect != 0, true);
}

}  // namespace gridbrick
