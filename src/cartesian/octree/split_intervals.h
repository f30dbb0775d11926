// Which intervals of the Cartesian grid's divisions the pure Cartesian mode splits, and where:
// all at their middle before any refinement, afterwards those along which the cut cells show the
// surface folding; or, from a grid file's stations, the intervals a station falls well inside.
#pragma once

#include <vector>

namespace gridbrick {

// The grid's division positions per axis (ascending integers; n intervals have n + 1 positions).
struct split_grid {
  int level = 0;  // refinement level built so far (0 before any)
  std::vector<int> divisions[3];
  // The split position of the grid edge from lo to hi (which differ along one axis), or -1 when
  // the cut cells along it show no folding of the surface.
  int (*edge_split_position)(const int lo[3], const int hi[3], void* context) = nullptr;
  void* context = nullptr;
};

// Per axis and interval: the split flag and position; per axis the number of split intervals.
struct split_choice {
  std::vector<int> flags[3];
  std::vector<int> positions[3];
  int counts[3] = {0, 0, 0};
};

// Answers 0.
int choose_split_intervals(const split_grid& grid, split_choice& out);
// stations[k]: the model coordinates of axis k's stations; to_grid converts one to the integer
// grid. Only the inner stations split, and only well inside an interval. Answers 0.
int split_intervals_at_stations(const split_grid& grid, const std::vector<double> stations[3],
                                int (*to_grid)(double x, int axis), split_choice& out);

}  // namespace gridbrick
