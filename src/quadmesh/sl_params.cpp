// Defaults, corrections and user-value mapping of the meshing parameters.
#include "quadmesh/sl_params.h"

#include <cfloat>
#include <cmath>

#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {

constexpr double defaults[SL_NPARAMS] = {
    0.5,    0.3,  0.2,   0.01, 4,    0,    0.2,     150,   2.41, 0,    // 0-9
    0.3,    0.5,  0.01,  2,    0,    4,    9,       10000, 0.0001, 0.0005,  // 10-19
    0.01,   15,   1,     1000, 0,    0.02, 5,       0,     2147483647, DBL_MAX,  // 20-29
    1,      0,    1.5,   10,   1,    0.01, 10,      5,     1.001, 5,   // 30-39
    0.05,   0,    0,     1,    0,    0,    100,     100,   500,  500,  // 40-49
    0,      0,    0,     0,    0.65, 150,  0,       0,     1,    719,  // 50-59
    0,      0,    0,     0,    0,    0,    0,       0,     1,    -20,  // 60-69
    0,      0.01, 0,     0,    10,   0,    20,      0,     4,    0,    // 70-79
    0,      0,    0.005, 10,   150,  0,    10,      90,    0,    3,    // 80-89
    9,      3,    2,     0,    9,    3,    0,       0,     0,    0,    // 90-99
    0,      150,  4.5,   10,   1.2,  10,   0,       1,     3000, 0.15,  // 100-109
    600,    0.3,  1,     0.05, 0,    30,   3,       0,     5,    0,    // 110-119
    1,      50};                                                       // 120-121

bool one_of(double v, double a, double b) { return v == a || v == b; }

}  // namespace

double SL_default(int i) {
  if (i < 0 || i >= SL_NPARAMS) SL_prnt(-4, "somewhat mysterious\n");
  return defaults[i];
}

void SL_print_defaults() {
  SL_prnt(0, "Defaults:\n");
  for (int i = 0; i < SL_NPARAMS; i++) SL_prnt(0, "[%s%d] %g\n", i < 10 ? "0" : "", i, defaults[i]);
  SL_prnt(0, "\n");
}

void SL_check_params(double* p, int prod) {
  if (p[0] < 0) {
    p[0] = 0;
    SL_prnt(3, "angles error = %g\n", p[0]);
  }
  if (!(p[4] == 0 || p[4] == 1 || p[4] == 2 || p[4] == 3 || p[4] == 4)) {
    p[4] = 4;
    SL_prnt(3, "use geometrical spacing\n");
  }
  if (p[5] <= 0 && p[4] == 3) {
    SL_prnt(3, "can't use preferred element size\n");
    p[4] = 1;
    SL_prnt(3, "use linear spacing\n");
  }
  if (p[6] < 0 || p[6] > 1) {
    p[6] = 0.2;
    SL_prnt(3, "use %g as refinement factor\n", p[6]);
  } else if (p[6] > 0.8) {
    SL_prnt(3, "refinement factor > 0.8 makes no sense!\n");
  } else if (p[6] > 0.5) {
    SL_prnt(3, "refinement factor > 0.5 is very careless!\n");
  }
  if (p[7] <= 90 || p[7] >= 180) {
    SL_prnt(3, "creation of large interior angles not suppressed\n");
    p[7] = DBL_MAX;
  }
  if (!(p[9] == 0 || p[9] == 1 || p[9] == 2 || p[9] == 3 || p[9] == 4 || p[9] == 5)) {
    p[9] = 4;
    SL_prnt(3, "use general method searching for splitting lines\n");
  } else if (p[9] == 1) {
    SL_prnt(2, "use hidden-line algorithm at your own risk\n");
  }
  if (p[10] < 0 || p[10] > 0.9) {
    p[10] = 0.3;
    SL_prnt(3, "use %g as node placement factor for six-node loops\n", p[10]);
  }
  if (p[11] < 0) {
    p[11] = 0;
    SL_prnt(3, "don't force splitting of concave edges\n");
  }
  if (p[12] < 0) {
    p[12] = 0;
    SL_prnt(3, "boundary error = %g\n", p[12]);
  }
  if (p[13] < 0) {
    p[13] = 0;
    SL_prnt(3, "don't suppress creation of small interior angles\n");
  }
  if (!(p[15] == 3 || p[15] == 4 || p[15] == 6 || p[15] == 8)) {
    p[15] = 4;
    SL_prnt(3, "create 4-node elements\n");
  }
  if (p[16] < 0) {
    p[16] = 0;
    SL_prnt(3, "weighting value of splitting line not checked\n");
  }
  if (p[17] < 0) {
    p[17] = 0;
    SL_prnt(3, "maximum element size not checked\n");
  }
  if (p[18] < 0) {
    p[18] = 0;
    SL_prnt(3, "minimum element size not checked\n");
  }
  if (p[21] < 0) {
    p[21] = 0;
    SL_prnt(3, "no iterations to splitting plane\n");
  }
  if (p[22] != 1 && !(one_of(p[22], 0, 2) && p[27] != 0 && prod == 4)) {
    p[22] = 1;
    SL_prnt(3, "error: reset p[22] = %g\n", p[22]);
  }
  if (p[26] < 0) {
    p[26] = 0;
    SL_prnt(3, "no iterations for node placement\n");
  }
  double g = std::fabs(p[27]);
  if (p[27] != 0 && !(g == 1 || g == 2 || g == 3)) {
    p[27] = 0;
    SL_prnt(3, "don't use geometry\n");
  } else if (p[27] != 0 && prod != 2 && prod != 4 && g != 3) {
    p[27] = -3;
    SL_prnt(3, "error: reset p[27] = %g\n", p[27]);
  }
  if (p[31] != 0 && p[14] != 0) SL_prnt(3, "latest possible sls are saved\n");
  if (p[32] <= 1) {
    p[32] = 1.5;
    SL_prnt(3, "use %g as growth factor for preferred spacing\n", p[32]);
  }
  if (p[34] != 0 && (p[34] < 1 || p[34] > 2)) {
    p[34] = 0;
    SL_prnt(3, "no smoothing\n");
  }
  if (p[35] <= 0 && p[34] != 0) {
    p[35] = 0.01;
    SL_prnt(3, "use %g as convergence value for smoothing\n", p[35]);
  }
  if (p[36] < 1 && p[34] != 0) {
    p[36] = 10;
    SL_prnt(3, "use %g as maximum iterations for smoothing\n", p[36]);
  }
  if (p[37] < 1) {
    p[37] = 5;
    SL_prnt(3, "print %g significant digits\n", p[37]);
  }
  if ((p[38] < 0 && p[38] != -1) || p[38] > 2) {
    p[38] = 0;
    SL_prnt(3, "don't merge nodes having identical coordinates\n");
  }
  if (p[41] < 0) {
    p[41] = 2;
    SL_prnt(3, "use %g as maximum number of refinement steps\n", p[41]);
  } else if (p[41] > 4) {
    SL_prnt(3, "refinement level %g is very careless!\n", p[41]);
  } else if (p[41] > 3) {
    SL_prnt(2, "refinement level %g is careless!\n", p[41]);
  }
  if (!one_of(p[42], 0, 1)) {
    p[42] = 0;
    if (p[41] != 0) SL_prnt(3, "use refinement type = %g\n", p[42]);
  }
  if (p[44] < 0) {
    p[44] = 0;
    SL_prnt(3, "angles error not checked during search for splitting lines\n");
  }
  if (p[45] != 0 && (std::floor(p[46]) >= std::ceil(p[48]) || std::floor(p[47]) >= std::ceil(p[49]))) {
    SL_prnt(3, "can't write PostScript-file (illegal bounding box)\n");
    p[45] = 0;
  }
  if (!(p[53] == 0 || p[53] == 1 || p[53] == 2)) {
    p[53] = 0;
    SL_prnt(3, "no single triangles allowed\n");
  } else if (p[53] != 2 && !one_of(p[15], 4, 8)) {
    SL_prnt(3, "you should allow transition triangles\n");
  }
  if (p[55] < 90 || p[55] > 360) {
    p[55] = 0;
    if (prod != 1) SL_prnt(3, "don't split quadrangles\n");
  }
  if (!one_of(p[57], 0, 1)) {
    p[57] = 0;
    SL_prnt(3, "don't create layers of offset elements\n");
  }
  if (p[68] == 0 && one_of(p[15], 4, 8)) {
    SL_prnt(3, "you should resolve six-node loops by special patterns\n");
  } else if (p[68] != 0 && !one_of(p[15], 4, 8)) {
    SL_prnt(3, "you should not resolve six-node loops by special patterns\n");
  }
  if (p[70] == 0 && !one_of(p[15], 4, 8)) {
    SL_prnt(3, "you should set all-triangular meshing\n");
  } else if (p[70] != 0 && !one_of(p[15], 3, 6)) {
    SL_prnt(3, "you should not set all-triangular meshing\n");
  }
  if (p[71] < 1e-8 || p[71] > 0.99999999) {
    p[71] = 0.01;
    SL_prnt(3, "constant spacing if quotient = %g ... %g\n", 1 / (1 + p[71]), 1 + p[71]);
  }
  if (p[73] != 0 && p[77] == 0 && p[27] != 0) {
    p[77] = 1;
    SL_prnt(3, "error: reset p[77] = %g\n", p[77]);
  }
  if (p[74] < 0) {
    p[74] = 10;
    SL_prnt(3, "error: reset p[74] = %g\n", p[74]);
  }
  if (p[78] < 0) {
    p[78] = 0;
    SL_prnt(3, "error: reset p[78] = %g\n", p[78]);
  }
  if (p[93] != 0 && p[15] != 3) {
    p[93] = 0;
    SL_prnt(3, "error: reset p[93] = %g\n", p[93]);
  }
}

namespace {

void map_library_values(const double* u, double* p) {
  if (u[0] == 3 && u[2] < 0) {
    // Triangles without smoothing.
    p[15] = 3;
    p[16] = 0;
    p[34] = 0;
    p[38] = 0;
    p[75] = 1;
    if (u[2] == -1) p[93] = 1;
    return;
  }
  if (u[10] > 0) {
    p[4] = 3;
    p[5] = u[10];
    p[6] = 0;
    p[32] = u[22];
  }
  p[101] = u[21];
  p[15] = u[0];
  p[27] = u[1] != 0 ? -3 : 0;
  p[117] = u[26];
  p[1] = p[1] * u[27];
  p[119] = u[28];
  p[40] = u[5];
  p[38] = u[8];
  p[41] = 3;
  p[42] = 0;
  if (p[40] < 0) {
    p[40] = std::fabs(p[40]);
    p[42] = 1;
  }
  p[75] = 3;
  p[53] = u[2];
  p[36] = u[3];
  p[35] = u[4];
  if (p[36] == 0) {
    p[34] = 0;
    p[55] = 0;
  }
  p[97] = u[20];
  p[106] = u[23];
  p[111] = u[24];
  p[114] = u[25];
  p[95] = u[29];
}

void map_grid_values(int nup, const double* u, double* p, int prod) {
  p[4] = u[0];
  p[5] = u[1];
  p[6] = u[2];
  p[27] = u[3] != 0 ? 2 * u[4] - 1 : 0;
  if (p[9] != 0) {
    p[9] = u[5] != 0 ? 3 : 4;
  } else if (u[5] != 0) {
    p[59] = 0;
  }
  p[23] = u[6];
  p[15] = u[7];
  p[34] = u[8];
  p[41] = u[9];
  p[40] = u[10];
  if (prod == 2) p[42] = 0;
  p[53] = u[11];
  if (u[12] != 0) {
    if (p[27] == 0) {
      p[27] = 2 * u[4] - 1;
      p[22] = 2;
    } else {
      p[22] = 0;
    }
  }
  p[29] = u[13];
  if (u[14] != 0) p[61] = 3;
  if (prod == 4) {
    p[43] = -1;
    p[75] = 1;
  }
  if (prod == 2) p[27] *= 2;
  if (nup > 15) SL_prnt(2, "can't use all user defined grid parameters\n");
}

}  // namespace

void SL_user_params(int nup, const double* up, double* p, int prod) {
  bool all32 = false;
  if (prod == 0 || prod == 3) {
    p[35] = 0.02;
    if (nup != 0) SL_prnt(3, "can't select user defined meshing parameters\n");
  } else if (prod == 1 || prod == 2 || prod == 4 || prod == 5) {
    int need = (prod == 1 || prod == 5) ? 32 : 15;
    if (nup < 1 || !up) {
      if (prod != 1) SL_prnt(2, "can't find user defined meshing parameters\n");
    } else if (nup < need) {
      SL_prnt(2, "can't find all %d user defined meshing parameters\n", need);
    } else {
      all32 = need == 32;
      if (p[60] == 1) {
        SL_prnt(2, "ignore user defined meshing parameters\n");
      } else if (need == 32) {
        map_library_values(up, p);
      } else {
        map_grid_values(nup, up, p, prod);
      }
    }
    if (prod == 1 && all32) {
      const double* u = up;
      p[23] = 36;
      p[39] = 4;
      p[43] = -1;
      p[29] = u[6];
      p[28] = u[7];
      p[96] = u[9];
      p[73] = u[11];
      if (p[73] != 0) p[77] = 1;
      for (int i = 0; i < 6; i++) p[62 + i] = u[12 + i];
      p[99] = u[18];
      p[100] = u[19];
    }
  } else {
    SL_prnt(-4, "unknown product (prod = %d)\n", prod);
  }
  if (p[15] == 3 || p[15] == 6) {
    p[53] = 2;
    p[68] = 0;
    p[70] = 1;
  }
  if (all32) {
    p[120] = up[30];
    p[121] = up[31];
  }
  SL_check_params(p, prod);
  if (p[60] == 2) SL_version(nullptr);
  if (p[79] != 0) SL_prnt(-4, "emergency exit\n");
}

}  // namespace gridbrick
