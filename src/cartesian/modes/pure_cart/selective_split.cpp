// The selective split of the pure Cartesian grid: only the axis intervals a chooser flags are cut,
// at the coordinate it gives; past level 0 an interval is cut where a grid edge along it runs
// through cut cells whose surfaces face opposite ways (a thin wall), at the middle of the edge.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/modes/pure_cart/pure_grid.h"
#include "cartesian/octree/split_intervals.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// The grid-point index of a station coordinate of an axis, -1 when no station has it.
int station_of(const std::vector<int32_t>& st, int coord) {
  // The binary search relies on the stations being in ascending order. With stations 0, 8, 16,
  // coordinate 8 gives index 1 and 12 gives -1.
  const auto it = std::lower_bound(st.begin(), st.end(), coord);
  return it != st.end() && *it == coord ? static_cast<int>(it - st.begin()) : -1;
}

// Callback of the interval chooser, which works in station coordinates while thin_wall_split wants
// grid-point indices. An end that is no station of this grid gives -1, the same answer as an edge
// without a thin wall.
int edge_split_position(const int lo[3], const int hi[3], void* context) {
  const auto* g = static_cast<const PureCartGrid*>(context);
  int plo[3], phi[3];
  for (int a = 0; a < 3; ++a) {
    plo[a] = station_of(g->stations[a], lo[a]);
    phi[a] = station_of(g->stations[a], hi[a]);
    if (plo[a] < 0 || phi[a] < 0) return -1;
  }
  return g->thin_wall_split(plo, phi);
}

}  // namespace

int PureCartGrid::edge_cells(const int lo[3], const int hi[3], uint64_t out[4]) const {
  int axis = 0;
  while (axis < 3 && lo[axis] == hi[axis]) ++axis;
  if (axis == 3) return 0;
  const int first = std::min(lo[axis], hi[axis]);
  // Only an edge of one grid interval has cells that hold both of its ends.
  if (std::max(lo[axis], hi[axis]) - first != 1 || first < 0 || first >= nijk[axis]) return 0;
  // The four cells around the edge differ only on the two other axes, by 0 or -1 from the edge's
  // point. The edge from (2,3,4) to (3,3,4) has cells (2,2,3), (2,2,4), (2,3,3) and (2,3,4); on
  // the boundary of the grid those outside are left out, so n can be less than 4.
  const int b = (axis + 1) % 3, c = (axis + 2) % 3;
  int n = 0;
  for (int db = -1; db <= 0; ++db)
    for (int dc = -1; dc <= 0; ++dc) {
      int ijk[3];
      ijk[axis] = first;
      ijk[b] = lo[b] + db;
      ijk[c] = lo[c] + dc;
      if (ijk[b] < 0 || ijk[b] >= nijk[b] || ijk[c] < 0 || ijk[c] >= nijk[c]) continue;
      out[n++] = index3d(ijk[0], ijk[1], ijk[2]);
    }
  return n;
}

int PureCartGrid::thin_wall_split(const int lo[3], const int hi[3]) const {
  int a = 0;
  while (a < 3 && lo[a] == hi[a]) ++a;
  if (a == 3) return -1;
  uint64_t cells[4];
  const int n = edge_cells(lo, hi, cells);
  const FacetedGeometry& g = mesh_.geometry;
  for (int i = 0; i < n; ++i) {
    if (codes[cells[i]] != CART_INTERSECTED) continue;
    const Hex* h = xcart(cells[i]);
    GB_ASSERT(h != nullptr && "xhex");
    // Start values outside the range of a unit normal's component, so the first triangle replaces
    // both. A cell without triangles keeps a spread of -4 and never counts as a wall.
    double low = 2.0, high = -2.0;
    for (int32_t t = 0; t < h->n_triangles; ++t) {
      double nrm[3];
      g.tris[h->triangles[t]].normal(g, nrm);
      low = std::min(low, nrm[a]);
      high = std::max(high, nrm[a]);
    }
    // For unit normals the spread is at most 2. Components 0.8 and -0.8 give 1.6 and pass, 0.7 and
    // -0.7 give 1.4 and do not, so both faces must lie nearly across the edge.
    if (high - low > 1.5) {
      // The middle comes from the station values, not the indices: stations 8 and 16 give 12. It
      // is the same for every cell around the edge, so the first cell that qualifies can answer.
      const double s0 = stations[a][static_cast<size_t>(lo[a])], s1 = stations[a][static_cast<size_t>(hi[a])];
      return static_cast<int>(s0 + 0.5 * (s1 - s0));
    }
  }
  return -1;
}

uint64_t PureCartGrid::split_carts(int selective) {
  const uint64_t before = ncarts;
  if (!selective) {
    split_all();
    return ncarts - before;
  }
  // The chooser gets copies of the stations and calls back into this grid through context, so the
  // grid must stay unchanged until the choice is complete.
  split_grid sg;
  sg.level = level;
  for (int a = 0; a < 3; ++a) sg.divisions[a].assign(stations[a].begin(), stations[a].end());
  sg.edge_split_position = edge_split_position;
  sg.context = this;
  split_choice choice;
  (void)choose_split_intervals(sg, choice);
  if (choice.counts[0] + choice.counts[1] + choice.counts[2] == 0) {
    message_printer()("Nothing to split\n");
    return 0;
  }
  split_selected(choice);
  return ncarts - before;
}

// Rebuilds stations, codes and the xcart table at the new size, then fills them from the old ones
// cell by cell. The old state is moved aside first because old and new linear indices do not
// agree.
void PureCartGrid::split_selected(const split_choice& choice) {
  int old_n[3];
  std::vector<int32_t> old_st[3];
  // The new index of each old grid line, and per old interval whether it is cut.
  std::vector<int> new_line[3];
  for (int a = 0; a < 3; ++a) {
    old_n[a] = nijk[a];
    old_st[a].swap(stations[a]);
    new_line[a].resize(static_cast<size_t>(old_n[a]) + 1);
    for (int l = 0; l < old_n[a]; ++l) {
      new_line[a][static_cast<size_t>(l)] = static_cast<int>(stations[a].size());
      stations[a].push_back(old_st[a][static_cast<size_t>(l)]);
      // The position has to lie between the two old lines, or the stations lose the order that
      // station_of searches by.
      if (choice.flags[a][static_cast<size_t>(l)]) stations[a].push_back(choice.positions[a][static_cast<size_t>(l)]);
    }
    new_line[a][static_cast<size_t>(old_n[a])] = static_cast<int>(stations[a].size());
    stations[a].push_back(old_st[a][static_cast<size_t>(old_n[a])]);
    nijk[a] = static_cast<int>(stations[a].size()) - 1;
  }
  std::vector<uint8_t> old_codes;
  old_codes.swap(codes);
  grid_key_map old_table;
  std::swap(old_table, xcarts_);
  std::vector<Hex*> old_list;
  old_list.swap(xcart_list_);
  ncarts = static_cast<uint64_t>(nijk[0]) * static_cast<uint64_t>(nijk[1]) * static_cast<uint64_t>(nijk[2]);
  codes.assign(ncarts, CART_UNSET);
  // Counted along with k running fastest, the order of the old linear index. index3d cannot give
  // it here, as nijk already holds the new counts.
  uint64_t old_idx = 0;
  for (int i = 0; i < old_n[0]; ++i)
    for (int j = 0; j < old_n[1]; ++j)
      for (int k = 0; k < old_n[2]; ++k, ++old_idx) {
        const int at[3] = {i, j, k};
        int split[3], base[3];
        for (int a = 0; a < 3; ++a) {
          split[a] = choice.flags[a][static_cast<size_t>(at[a])] ? 1 : 0;
          base[a] = new_line[a][static_cast<size_t>(at[a])];
        }
        const uint8_t c = old_codes[old_idx];
        const uint64_t* v = c == CART_INTERSECTED ? old_table.find(old_idx) : nullptr;
        Hex* parent = v ? reinterpret_cast<Hex*>(*v) : nullptr;
        GB_ASSERT((c != CART_INTERSECTED || parent) && "phex");
        // An uncut axis runs once and a cut axis twice, so an old cell becomes 1, 2, 4 or 8 new
        // ones.
        for (int di = 0; di <= split[0]; ++di)
          for (int dj = 0; dj <= split[1]; ++dj)
            for (int dk = 0; dk <= split[2]; ++dk) {
              const uint64_t idx = index3d(base[0] + di, base[1] + dj, base[2] + dk);
              if (!parent) {
                // No triangle reaches an uncut cell, so its children simply inherit its code.
                codes[idx] = c;
                continue;
              }
              fill_split_child(idx, parent);
            }
      }
  // The parents are freed only now, since fill_split_child reads their triangles for each child.
  for (Hex* h : old_list) free_hex(&mesh_, h);
}

}  // namespace gridbrick
