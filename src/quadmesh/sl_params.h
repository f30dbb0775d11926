// The 122 meshing parameters p[0] .. p[121] of the surface mesher: their defaults, the
// corrections applied before a run and the mapping of a caller's user-defined values into them.
#pragma once

namespace gridbrick {

constexpr int SL_NPARAMS = 122;

// Default of p[i]; an index outside 0..121 stops the run.
double SL_default(int i);
// Replaces unusable values (with a message each), in index order.
void SL_check_params(double* p, int prod);
// Copies nup user values up into p by product, then SL_check_params.
void SL_user_params(int nup, const double* up, double* p, int prod);
// "Defaults:" and one line per parameter.
void SL_print_defaults();

}  // namespace gridbrick
