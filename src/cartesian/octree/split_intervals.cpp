// Choice of the grid intervals to split.
#include "cartesian/octree/split_intervals.h"

namespace gridbrick {

namespace {

// Sizes the outputs to one entry per interval and zeroes them, so a reused out carries nothing
// over; an axis with fewer than two positions gets empty lists.
void reset(const split_grid& grid, split_choice& out) {
  for (int k = 0; k < 3; ++k) {
    const std::size_t n = grid.divisions[k].size() > 1 ? grid.divisions[k].size() - 1 : 0;
    out.flags[k].assign(n, 0);
    out.positions[k].assign(n, 0);
    out.counts[k] = 0;
  }
}

int intervals(const split_grid& grid, int k) {
  return grid.divisions[k].size() > 1 ? static_cast<int>(grid.divisions[k].size()) - 1 : 0;
}

}  // namespace

int choose_split_intervals(const split_grid& grid, split_choice& out) {
  reset(grid, out);
  if (grid.level <= 0) {
    for (int k = 0; k < 3; ++k) {
      const std::vector<int>& d = grid.divisions[k];
      for (int j = 0; j < intervals(grid, k); ++j) {
        out.flags[k][static_cast<std::size_t>(j)] = 1;
        // Integer division drops the half: divisions 3 and 8 split at 5.
        out.positions[k][static_cast<std::size_t>(j)] = (d[static_cast<std::size_t>(j)] + d[static_cast<std::size_t>(j) + 1]) / 2;
      }
      out.counts[k] = intervals(grid, k);
    }
    return 0;
  }
  // Without the callback the choice stays as reset left it, with no interval flagged.
  if (!grid.edge_split_position) return 0;
  for (int k = 0; k < 3; ++k) {
    const int a = (k + 1) % 3, b = (k + 2) % 3;
    const std::vector<int>& dk = grid.divisions[k];
    for (int j = 0; j < intervals(grid, k); ++j) {
      int found = -1;
      // Tries the grid edges that span interval j at each pair of positions on the other two axes.
      // The first non-negative answer ends both loops, so the scan order decides which position is
      // kept when several edges would give one.
      for (std::size_t l = 0; l < grid.divisions[a].size() && found < 0; ++l) {
        for (std::size_t m = 0; m < grid.divisions[b].size() && found < 0; ++m) {
          int lo[3], hi[3];
          lo[k] = dk[static_cast<std::size_t>(j)];
          hi[k] = dk[static_cast<std::size_t>(j) + 1];
          lo[a] = hi[a] = grid.divisions[a][l];
          lo[b] = hi[b] = grid.divisions[b][m];
          found = grid.edge_split_position(lo, hi, grid.context);
        }
      }
      if (found < 0) continue;
      out.flags[k][static_cast<std::size_t>(j)] = 1;
      out.positions[k][static_cast<std::size_t>(j)] = found;
      ++out.counts[k];
    }
  }
  return 0;
}

int split_intervals_at_stations(const split_grid& grid, const std::vector<double> stations[3],
                                int (*to_grid)(double x, int axis), split_choice& out) {
  reset(grid, out);
  for (int k = 0; k < 3; ++k) {
    const std::vector<int>& d = grid.divisions[k];
    // Writing s + 1 < size rather than subtracting keeps an empty list from wrapping around; two
    // or fewer stations split nothing.
    for (std::size_t s = 1; s + 1 < stations[k].size(); ++s) {
      const int a = to_grid(stations[k][s], k);
      for (int j = 0; j < intervals(grid, k); ++j) {
        const int lo = d[static_cast<std::size_t>(j)], hi = d[static_cast<std::size_t>(j) + 1];
        // Both bounds are strict, so a station exactly on a division splits neither neighbour.
        if (!(lo < a && a < hi)) continue;
        // The fraction is taken in single precision, as the grid file's reader always has.
        const float fraction = static_cast<float>(a - lo) / static_cast<float>(hi - lo);
        // Between 0 and 100, a station at 5 is rejected and one at 6 accepted. The first accepted
        // station keeps the interval, so later ones neither move the position nor raise the count.
        if (fraction > 0.05f && fraction < 0.95f && !out.flags[k][static_cast<std::size_t>(j)]) {
          out.flags[k][static_cast<std::size_t>(j)] = 1;
          out.positions[k][static_cast<std::size_t>(j)] = a;
          ++out.counts[k];
        }
        // Ascending divisions let only one interval contain the station, so the search ends even
        // when it was rejected.
        break;
      }
    }
  }
  return 0;
}

}  // namespace gridbrick
