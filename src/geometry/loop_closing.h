// Closing the loops of a parametric surface in parameter space before topology building adds
// the outer loop: loops that wind round a closed direction several times are split into one loop
// a winding, and gaps between consecutive pcurves are closed by reordering coedges, merging
// loops or walking the parameter box.
#pragma once

namespace gridbrick {

struct surface_record;

// 1 when (u,v) points a and b are the same place of surface s: their surface points lie within
// tol (> 0) and each direction matches (on the seam from either side in a closed one, within
// 1e-7 in an open one); otherwise, within tol, the point inside is moved onto the seam where the
// other lies on it (not across a box corner the surface does not bend back to), and the answer
// is 1 too. distance gets the points' distance; lo and hi are the parameter box.
[[nodiscard]] int uv_points_joined(double a[2], double b[2], surface_record* s, double tol, double* distance,
                                   const double lo[2], const double hi[2]);

// Prepares the loops of surface s (its triangulation is made first; a surface whose
// triangulation fails is left alone); tol 0: 0.01 of the largest extent of its box. Single
// embedded curves (a loop of one coedge made by topology building) are left alone.
void close_loops_in_parameter_space(surface_record* s, double tol);

}  // namespace gridbrick
