// Point preparation of the chains of a trimmed piece before it is cut into rings: points inserted
// where a chain crosses grid lines, nearly straight points dropped; and surface points of (u,v)
// from the scanned grid or the spline.
#pragma once

#include <vector>

namespace gridbrick {

struct param_surface;
struct surface_record;
struct uv_chain;

// Cuts every chain at an interior point that lies on the start of another chain (within a
// thousandth of the piece's width du, dv, and a fifth of the segments next to either point), so
// that both chains meet there at an end: the cut-off part is appended as a new chain of the same
// loop. The number of cuts.
int cut_chains_at_starts(std::vector<uv_chain>& chains, double du, double dv);

// The chain of n (u,v) points with a point added, exactly on the line, wherever a segment crosses
// a grid line of s (in the order met); src receives for every point the segment it came from (the
// first point 0). The new count.
int refine_chain_at_grid_lines(const param_surface* s, int n, const double* points, std::vector<double>* out,
                               std::vector<int>* src);
// The same over any grid's lines.
int refine_chain_at_grid_lines(const std::vector<double>& grid_u, const std::vector<double>& grid_v, int n,
                               const double* points, std::vector<double>* out, std::vector<int>* src);
// Drops interior points where the chain goes on forward and turns by an angle whose sine is at
// most sine_limit (from the last but one back to the second, against the neighbours kept); the
// new count, points compacted in place.
int simplify_chain(int n, double* points, double sine_limit);
// The surface point of (u,v): mode 1 bilinear on the scanned grid (outside the grid from its
// outermost cell), any other mode the spline itself. 1, or 0 for a surface without (u,v)
// parameters or grid.
[[nodiscard]] int surface_grid_eval(const double uv[2], const surface_record* s, float out[3], int mode);

}  // namespace gridbrick
