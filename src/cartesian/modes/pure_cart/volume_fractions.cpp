// Volume fractions of the cut cells of the pure Cartesian grid, and the cut cells they turn ORFN.
#include <algorithm>
#include <vector>

#include "cartesian/modes/pure_cart/pure_grid.h"
#include "cartesian/modes/pure_cart/vof_data.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Cells in a 4 x 4 x 4 sub-grid, and also the number of lattice points tested in
// xcart_orfn_fraction; both divide their counts by it.
constexpr int sub_cells = 64;

// Saves the grid a volume fraction's sub-grid replaces and puts it back however the scope ends.
struct saved_grid {
  explicit saved_grid(CartMesh& mesh) : r_(mesh.resolved), saved_resolved_(mesh.resolved) {}
  // Puts back the fields that compute_volume_fractions overwrites for a sub-grid. A further field
  // changed there has to be added here too.
  ~saved_grid() {
    for (int k = 0; k < 2; ++k)
      for (int a = 0; a < 3; ++a) r_.bbox[k][a] = saved_resolved_.bbox[k][a];
    for (int a = 0; a < 3; ++a) {
      r_.axis_extent[a] = saved_resolved_.axis_extent[a];
      r_.start_divisions[a] = saved_resolved_.start_divisions[a];
    }
    r_.max_refinement = saved_resolved_.max_refinement;
    r_.max_level_allowed = saved_resolved_.max_level_allowed;
  }
  saved_grid(const saved_grid&) = delete;
  saved_grid& operator=(const saved_grid&) = delete;
  resolved_grid& r_;
  // A copy, not a reference: the loop also reads the run's own box from it while r_ holds a
  // sub-grid's.
  const resolved_grid saved_resolved_;
};

struct messages_off {
  messages_off() { set_messages_enabled(0); }
  ~messages_off() { set_messages_enabled(1); }
  messages_off(const messages_off&) = delete;
  messages_off& operator=(const messages_off&) = delete;
};

// Null for a missing cell, a cell without data and data of another kind, so callers need only one
// test.
const VOFData* vof_of(const Hex* h) {
  return (h && h->data && h->data->kind() == 2) ? static_cast<const VOFData*>(h->data) : nullptr;
}

}  // namespace

void PureCartGrid::cell_box(uint64_t index, double lo[3], double hi[3]) const {
  int ijk[3];
  cart_ijk(index, ijk);
  for (int a = 0; a < 3; ++a) {
    lo[a] = station_coord(a, ijk[a]);
    hi[a] = station_coord(a, ijk[a] + 1);
  }
}

// With volume_fraction 0.3 the ORFN share must exceed 0.7: 45 of 64 passes, 44 of 64 does not. A
// cell without a fraction, or with one for a live material, is never mostly ORFN.
bool PureCartGrid::mostly_orfn(const Hex* h) const {
  const VOFData* v = vof_of(h);
  return v && v->material == CART_ORFN && v->fraction > 1.0f - mesh_.settings.volume_fraction;
}

int PureCartGrid::compute_volume_fractions() {
  message_printer()("\nComputing volume fractions for intersected cells...\n");
  mesher_settings& s = mesh_.settings;
  int failed = 0;
  {
    messages_off quiet;
    saved_grid keep(mesh_);
    // The sub-grid's integer range: the ratio to the largest level it allows, so that it fits the
    // grid coordinates at every ratio (3^13 at ratio 3).
    const int sub_level = max_level_for_ratio(s.transition_ratio);
    const int sub_range = s.ratio_pow(sub_level);
    for (uint64_t idx = 0; idx < ncarts; ++idx) {
      if (codes[idx] != CART_INTERSECTED) continue;
      Hex* x = xcart(idx);
      if (!x) {
        message_printer()("Could not find xcart in the hash table\n");
        ++failed;
        continue;
      }
      // The cell's box in the run's own grid box (the previous sub-grid replaced it).
      for (int k = 0; k < 2; ++k)
        for (int a = 0; a < 3; ++a) mesh_.resolved.bbox[k][a] = keep.saved_resolved_.bbox[k][a];
      double lo[3], hi[3];
      cell_box(idx, lo, hi);
      for (int a = 0; a < 3; ++a) {
        mesh_.resolved.bbox[0][a] = lo[a];
        mesh_.resolved.bbox[1][a] = hi[a];
        mesh_.resolved.start_divisions[a] = 2;
        mesh_.resolved.axis_extent[a] = sub_range;
      }
      mesh_.resolved.max_level_allowed = sub_level;
      mesh_.resolved.max_refinement = 2;
      PureCartGrid sub(mesh_);
      sub.sub_grid = true;
      // The sub-grid borrows the cell's triangle list, so x has to outlive sub, which ends with
      // this pass of the loop.
      sub.sub_grid_triangles = x->triangles;
      sub.n_sub_grid_triangles = x->n_triangles;
      // With the same map and count, a code in the sub-grid means the same material as in this
      // grid.
      sub.material_map = material_map;
      sub.n_materials = n_materials;
      if (sub.build() != 0) {
        ++failed;
        continue;
      }
      int o = 0, l = 0;
      for (uint8_t c : sub.codes) {
        o += c == CART_ORFN;
        l += c > CART_ORFN && c < n_materials + 5;
      }
      if (o > 0) {
        hex_set_vof(x, CART_ORFN, static_cast<double>(o) / sub_cells);
        continue;
      }
      const int code = material_code(xcart_family(idx));
      if (l > 0 && code >= CART_ORFN) {
        // Without ORFN sub-cells the number stored is the share that is not live: 48 live
        // sub-cells give 0.25.
        hex_set_vof(x, code, 1.0 - static_cast<double>(l) / sub_cells);
        continue;
      }
      // The negative fraction records the material but no usable share; orfn_by_intersection still
      // takes such a cell up.
      if (l == 0 && code >= CART_ORFN) hex_set_vof(x, code, -1.0);
      ++failed;
    }
  }
  if (failed > 0) message_printer()("Warning: Could not find volume fraction for %d cells\n", failed);
  (void)orfn_by_volume_fraction();
  return 0;
}

// Repeats passes over the cut cells until one marks nothing. A mark can unblock an axis of a
// neighbour, so one pass is not enough; marked cells never become cut again, so the loop ends.
uint64_t PureCartGrid::orfn_by_volume_fraction() {
  const int mark = n_materials + 5;
  uint64_t total = 0;
  auto live = [&](uint8_t c) { return c > CART_ORFN && c < mark; };
  for (;;) {
    uint64_t marked = 0;
    for (uint64_t idx = 0; idx < ncarts; ++idx) {
      if (codes[idx] != CART_INTERSECTED || !mostly_orfn(xcart(idx))) continue;
      int open = 0, pairs = 0;
      for (int axis = 0; axis < 3; ++axis) {
        int m = 0, l = 0;
        bool block = false;
        for (int side = 0; side < 2; ++side) {
          uint64_t nb;
          if (!cart_neighbour(idx, axis, side, &nb)) continue;
          const uint8_t c = codes[nb];
          if (c == CART_ORFN) {
            ++m;
          } else if (live(c)) {
            ++l;
          } else if (c == CART_INTERSECTED) {
            const Hex* h = xcart(nb);
            const VOFData* v = vof_of(h);
            if (!v) continue;
            // A cut neighbour that is not mostly ORFN counts as live when its fraction belongs to
            // a live material.
            if (!mostly_orfn(h)) {
              if (v->material > CART_ORFN) ++l;
              continue;
            }
            // A mostly ORFN neighbour may be marked itself, so the cell beyond it decides: ORFN or
            // the end of the grid there blocks the axis, a live cell counts as live.
            uint64_t beyond;
            if (!cart_neighbour(nb, axis, side, &beyond) || codes[beyond] == CART_ORFN) block = true;
            else if (live(codes[beyond])) ++l;
          }
        }
        if (m > 0 && !block) ++open;
        if (m == 1 && l == 1) ++pairs;
      }
      // Two open axes are enough, or a single one with ORFN on one side and live on the other.
      // ORFN on both sides of one axis alone gives open 1 and pairs 0, and the cell stays cut.
      if (open > 1 || (open == 1 && pairs == 1)) {
        // The mark is neither ORFN nor live, so a cell marked in this pass does not count as an
        // ORFN neighbour of the next ones.
        codes[idx] = static_cast<uint8_t>(mark);
        ++marked;
      }
    }
    total += marked;
    if (marked == 0) break;
  }
  message_printer()("Num.of cells set to ORFN by volume fraction < %g = %lu\n", static_cast<double>(mesh_.settings.volume_fraction),
                    static_cast<unsigned long>(total));
  return total;
}

int PureCartGrid::xcart_orfn_fraction(uint64_t index) {
  // The code alone is not enough: apply_orfn_marks turns cut cells ORFN but leaves their Hex in
  // the table.
  auto seed_ok = [&](uint64_t c) { return codes[c] == CART_ORFN && !xcart(c); };
  bool found = false;
  uint64_t seed = 0;
  // n / 2 is the axis and n % 2 the side. Each face neighbour is tried first, then the cells
  // beside it on the other two axes, which share an edge with this cell; the first match is the
  // seed.
  for (int n = 0; n < 6 && !found; ++n) {
    uint64_t nb;
    if (!cart_neighbour(index, n / 2, n % 2, &nb)) continue;
    if (seed_ok(nb)) {
      seed = nb;
      found = true;
      break;
    }
    for (int other = 0; other < 3 && !found; ++other) {
      if (other == n / 2) continue;
      for (int side = 0; side < 2; ++side) {
        uint64_t nn;
        if (cart_neighbour(nb, other, side, &nn) && seed_ok(nn)) {
          seed = nn;
          found = true;
          break;
        }
      }
    }
  }
  if (!found) return 1;
  std::vector<int> obstacles;
  for (int n = 0; n < 6; ++n) {
    uint64_t nb;
    if (!cart_neighbour(index, n / 2, n % 2, &nb)) continue;
    const Hex* h = xcart(nb);
    if (!h) continue;
    obstacles.insert(obstacles.end(), h->triangles, h->triangles + h->n_triangles);
  }
  // A triangle that reaches into several neighbours is listed once for each; sorting and unique
  // leave it to be tested once.
  std::sort(obstacles.begin(), obstacles.end());
  obstacles.erase(std::unique(obstacles.begin(), obstacles.end()), obstacles.end());
  double slo[3], shi[3], lo[3], hi[3];
  cell_box(seed, slo, shi);
  cell_box(index, lo, hi);
  int seen = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        const int q[3] = {i, j, k};
        float seg[6];
        for (int a = 0; a < 3; ++a) {
          seg[a] = static_cast<float>(0.5 * (slo[a] + shi[a]));
          // Lattice points are the centres of the 4 x 4 x 4 sub-cells: on an axis from 0 to 8 they
          // lie at 1, 3, 5 and 7.
          seg[3 + a] = static_cast<float>(lo[a] + (q[a] + 0.5) / 4.0 * (hi[a] - lo[a]));
        }
        if (obstacles.empty() ||
            !mesh_.geometry.any_triangle_touches_segment(obstacles.data(), static_cast<int>(obstacles.size()), seg))
          ++seen;
      }
  if (seen == 0) return 1;
  const double fraction = static_cast<double>(seen) / sub_cells;
  hex_set_vof(xcart(index), CART_ORFN, fraction);
  if (fraction > 1.0 - mesh_.settings.volume_fraction) {
    codes[index] = static_cast<uint8_t>(n_materials + 5);
    return 0;
  }
  return 1;
}

int PureCartGrid::orfn_by_intersection() {
  int count = 0;
  for (Hex* h : xcart_list_) {
    const VOFData* v = vof_of(h);
    // Only cells with no fraction or the negative one go on. The Hex of a cut cell carries the
    // cell's linear index in family.
    if (v && v->fraction >= 0) continue;
    if (xcart_orfn_fraction(static_cast<uint64_t>(h->family)) == 0) ++count;
  }
  if (count > 0) message_printer()("Num of xcarts set to orfn by intersection = %d\n", count);
  return count;
}

// Live codes end at n_materials + 4, so the comparison catches marks only. The Hex and its
// fraction stay.
void PureCartGrid::apply_orfn_marks() {
  const int mark = n_materials + 5;
  for (uint8_t& c : codes)
    if (c >= mark) c = CART_ORFN;
}

// Cells with the fraction -1 are counted as well.
int PureCartGrid::vof_count() const {
  int n = 0;
  for (const Hex* h : xcart_list_) n += vof_of(h) != nullptr;
  return n;
}

}  // namespace gridbrick
