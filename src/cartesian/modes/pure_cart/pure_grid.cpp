// Levels, fills and maps of the uniform grid of the pure Cartesian mode.
#include "cartesian/modes/pure_cart/pure_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "cartesian/classify/cut_cell_sides.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/octree/cell_faces.h"
#include "geometry/material_point.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

int closest_axis(const double dir[3]) {
  int best = 0;
  for (int a = 1; a < 3; ++a)
    if (std::fabs(dir[a]) > std::fabs(dir[best])) best = a;
  return dir[best] < 0.0 ? -(best + 1) : best + 1;
}

PureCartGrid::~PureCartGrid() { free_xcarts(); }

void PureCartGrid::free_xcarts() {
  for (Hex* h : xcart_list_) free_hex(&mesh_, h);
  xcart_list_.clear();
  xcarts_.clear();
}

void PureCartGrid::add_xcart(uint64_t index, Hex* hex) {
  hex->set_status(INTERSECTED);
  hex->family = static_cast<int64_t>(index);
  xcarts_.find_or_insert(index, nullptr) = reinterpret_cast<uint64_t>(hex);
  xcart_list_.push_back(hex);
}

Hex* PureCartGrid::xcart(uint64_t index) const {
  const uint64_t* v = xcarts_.find(index);
  return v ? reinterpret_cast<Hex*>(*v) : nullptr;
}

void PureCartGrid::cart_ijk(uint64_t index, int out[3]) const {
  const uint64_t nk = static_cast<uint64_t>(nijk[2]), nj = static_cast<uint64_t>(nijk[1]);
  out[2] = static_cast<int>(index % nk);
  const uint64_t rest = index / nk;
  out[1] = static_cast<int>(rest % nj);
  out[0] = static_cast<int>(rest / nj);
}

bool PureCartGrid::cart_neighbour(uint64_t index, int axis, int side, uint64_t* out) const {
  int ijk[3];
  cart_ijk(index, ijk);
  ijk[axis] += side ? 1 : -1;
  if (ijk[axis] < 0 || ijk[axis] >= nijk[axis]) return false;
  *out = index3d(ijk[0], ijk[1], ijk[2]);
  return true;
}

double PureCartGrid::station_coord(int axis, int station) const {
  return mesh_.resolved.bbox[0][axis] +
         static_cast<double>(stations[axis][static_cast<size_t>(station)]) / range[axis] * (mesh_.resolved.bbox[1][axis] - mesh_.resolved.bbox[0][axis]);
}

bool PureCartGrid::cart_of_point(const double p[3], uint64_t* out) const {
  int ijk[3];
  for (int a = 0; a < 3; ++a) {
    const double t = (p[a] - mesh_.resolved.bbox[0][a]) / (mesh_.resolved.bbox[1][a] - mesh_.resolved.bbox[0][a]);
    if (!(t >= 0.0 && t <= 1.0)) return false;
    // The stations rise: the first cell whose upper station reaches the coordinate brackets it.
    int lo = 0, hi = nijk[a] - 1;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (station_coord(a, mid + 1) >= p[a]) hi = mid; else lo = mid + 1;
    }
    if (!(station_coord(a, lo) <= p[a] && p[a] <= station_coord(a, lo + 1))) return false;
    ijk[a] = lo;
  }
  *out = index3d(ijk[0], ijk[1], ijk[2]);
  return true;
}

int PureCartGrid::station_index(double x, int axis) const {
  const double t = (x - mesh_.resolved.bbox[0][axis]) / (mesh_.resolved.bbox[1][axis] - mesh_.resolved.bbox[0][axis]);
  if (!(t >= 0.0 && t <= 1.0)) return -1;
  int lo = 0, hi = nijk[axis] - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (station_coord(axis, mid + 1) >= x) hi = mid; else lo = mid + 1;
  }
  const double g = station_coord(axis, lo), h = station_coord(axis, lo + 1);
  if (!(g <= x && x <= h)) return -1;
  return x - g < h - x ? lo : lo + 1;
}

Hex* PureCartGrid::cell_hex(uint64_t index) const {
  int ijk[3];
  cart_ijk(index, ijk);
  int corner[3], size[3];
  for (int a = 0; a < 3; ++a) {
    corner[a] = stations[a][static_cast<size_t>(ijk[a])];
    size[a] = stations[a][static_cast<size_t>(ijk[a]) + 1] - corner[a];
  }
  return new_hex(&mesh_, corner, size);
}

int PureCartGrid::build_material_map() {
  if (!material_map.empty()) return 0;
  const int n_points = pj_n_material_points();
  material_map.assign(5, -1);
  material_map.push_back(0);
  n_materials = 1;
  if (mesh_.resolved.volume_family_mode == 0) {
    material_map.push_back(mesh_.resolved.volume_family_number);
    n_materials = 2;
  } else {
    for (int i = 0; i < n_points; ++i) {
      if (!pj_material_point_exists(i)) continue;
      const int f = pj_material_point_family(i);
      if (std::find(material_map.begin() + 5, material_map.end(), f) != material_map.end()) continue;
      material_map.push_back(f);
      ++n_materials;
    }
  }
  if (n_materials > max_pure_materials) {
    message_printer()("Error in flood fill: Maximum num. of material families must be <= %d\n", max_pure_materials);
    return 1;
  }
  return 0;
}

int PureCartGrid::material_code(int family) const {
  for (int c = 5; c < n_materials + 5 && c < static_cast<int>(material_map.size()); ++c)
    if (material_map[static_cast<size_t>(c)] == family) return c;
  return -1;
}

int PureCartGrid::build_level0() {
  const resolved_grid& r = mesh_.resolved;
  ncarts = 1;
  for (int a = 0; a < 3; ++a) {
    // The grid coordinates are those of the octree (its extent per axis), so the cells' boxes,
    // intersections and ray tests are the cell record's own.
    range[a] = r.axis_extent[a];
    nijk[a] = r.start_divisions[a] - 1;
    const int step = range[a] / nijk[a];
    // A -grid file (or the keypoint splits) gave the start stations: the inner grid lines sit
    // on them instead of at even steps.
    const std::vector<double>& given = mesh_.tables().stations[a];
    const bool from_stations = mesh_.box_fixed && !sub_grid && given.size() == static_cast<size_t>(nijk[a]) + 1;
    stations[a].resize(static_cast<size_t>(nijk[a]) + 1);
    for (int j = 0; j < nijk[a]; ++j)
      stations[a][static_cast<size_t>(j)] = from_stations && j > 0 ? mesh_.coord_to_grid(given[static_cast<size_t>(j)], a) : j * step;
    stations[a][static_cast<size_t>(nijk[a])] = range[a];
    ncarts *= static_cast<uint64_t>(nijk[a]);
  }
  message_printer()("allocating %lu bytes of memory\n", static_cast<unsigned long>(ncarts));
  codes.assign(ncarts, CART_UNSET);
  if (build_material_map()) return 1;
  xcarts_.clear();
  const bool has_tree = !mesh_.geometry.empty() && mesh_.geometry.has_tree();
  if (sub_grid) {
    // The one cell of a volume fraction's grid is cut by construction: it takes the triangles of
    // the cell it stands for, without a test.
    Hex* h = cell_hex(0);
    h->set_triangles(&mesh_, sub_grid_triangles, n_sub_grid_triangles);
    codes[0] = CART_INTERSECTED;
    add_xcart(0, h);
  }
  for (uint64_t idx = 0; idx < ncarts && has_tree && !sub_grid; ++idx) {
    Hex* h = cell_hex(idx);
    (void)h->intersect(&mesh_, maxref == 0 ? 1 : 0);
    if (h->mark() != 0) {
      codes[idx] = CART_INTERSECTED;
      add_xcart(idx, h);
    } else {
      free_hex(&mesh_, h);
    }
  }
  if (classify_level()) return 1;
  level = 1;
  return 0;
}

void PureCartGrid::split_all() {
  int old_n[3];
  std::vector<int32_t> old_st[3];
  for (int a = 0; a < 3; ++a) {
    old_n[a] = nijk[a];
    old_st[a].swap(stations[a]);
    nijk[a] = 2 * old_n[a];
    stations[a].resize(static_cast<size_t>(nijk[a]) + 1);
    for (int j = 0; j < old_n[a]; ++j) {
      stations[a][static_cast<size_t>(2 * j)] = old_st[a][static_cast<size_t>(j)];
      stations[a][static_cast<size_t>(2 * j + 1)] = (old_st[a][static_cast<size_t>(j)] + old_st[a][static_cast<size_t>(j) + 1]) / 2;
    }
    stations[a][static_cast<size_t>(nijk[a])] = old_st[a][static_cast<size_t>(old_n[a])];
  }
  std::vector<uint8_t> old_codes;
  old_codes.swap(codes);
  grid_key_map old_table;
  std::swap(old_table, xcarts_);
  std::vector<Hex*> old_list;
  old_list.swap(xcart_list_);
  ncarts = static_cast<uint64_t>(nijk[0]) * static_cast<uint64_t>(nijk[1]) * static_cast<uint64_t>(nijk[2]);
  codes.assign(ncarts, CART_UNSET);
  xcarts_.reserve(old_table.size() * 4);
  xcart_list_.reserve(old_list.size() * 4);
  uint64_t old_idx = 0;
  for (int i = 0; i < old_n[0]; ++i) {
    for (int j = 0; j < old_n[1]; ++j) {
      for (int k = 0; k < old_n[2]; ++k, ++old_idx) {
        const uint8_t c = old_codes[old_idx];
        if (c != CART_INTERSECTED) {
          for (int ci = 0; ci < 2; ++ci)
            for (int cj = 0; cj < 2; ++cj) {
              uint8_t* row = &codes[index3d(2 * i + ci, 2 * j + cj, 2 * k)];
              row[0] = row[1] = c;
            }
          continue;
        }
        const uint64_t* v = old_table.find(old_idx);
        Hex* parent = v ? reinterpret_cast<Hex*>(*v) : nullptr;
        for (int ci = 0; ci < 2; ++ci)
          for (int cj = 0; cj < 2; ++cj)
            for (int ck = 0; ck < 2; ++ck) {
              const uint64_t idx = index3d(2 * i + ci, 2 * j + cj, 2 * k + ck);
              if (!parent) continue;
              fill_split_child(idx, parent);
            }
      }
    }
  }
  for (Hex* h : old_list) free_hex(&mesh_, h);
}

void PureCartGrid::fill_split_child(uint64_t index, const Hex* parent) {
  Hex* h = cell_hex(index);
  h->filter_triangles(&mesh_, parent->triangles, parent->n_triangles);
  if (h->n_triangles > 0) {
    codes[index] = CART_INTERSECTED;
    add_xcart(index, h);
  } else {
    free_hex(&mesh_, h);
  }
}

void PureCartGrid::mark_boundary_carts() {
  const int n[3] = {nijk[0], nijk[1], nijk[2]};
  for (int i = 0; i < n[0]; ++i)
    for (int j = 0; j < n[1]; ++j) {
      const bool face_ij = i == 0 || i == n[0] - 1 || j == 0 || j == n[1] - 1;
      for (int k = 0; k < n[2]; ++k) {
        if (!face_ij && k != 0 && k != n[2] - 1) {
          k = n[2] - 2;  // jump to the upper face
          continue;
        }
        uint8_t& c = codes[index3d(i, j, k)];
        if (c == CART_UNSET) c = CART_ORFN;
      }
    }
}

uint64_t PureCartGrid::flood(uint64_t seed, uint8_t from, uint8_t to) {
  if (from == to || codes[seed] != from) return 0;
  uint64_t count = 1;
  codes[seed] = to;
  stack_.clear();
  stack_.push_back(seed);
  const uint64_t nk = static_cast<uint64_t>(nijk[2]), njk = nk * static_cast<uint64_t>(nijk[1]);
  while (!stack_.empty()) {
    const uint64_t idx = stack_.back();
    stack_.pop_back();
    const uint64_t k = idx % nk, j = (idx / nk) % static_cast<uint64_t>(nijk[1]), i = idx / njk;
    const uint64_t around[6] = {i > 0 ? idx - njk : ~0ULL, i + 1 < static_cast<uint64_t>(nijk[0]) ? idx + njk : ~0ULL,
                                j > 0 ? idx - nk : ~0ULL,  j + 1 < static_cast<uint64_t>(nijk[1]) ? idx + nk : ~0ULL,
                                k > 0 ? idx - 1 : ~0ULL,   k + 1 < nk ? idx + 1 : ~0ULL};
    for (uint64_t nb : around) {
      if (nb == ~0ULL || codes[nb] != from) continue;
      codes[nb] = to;
      ++count;
      stack_.push_back(nb);
    }
  }
  return count;
}

void PureCartGrid::paint_unset_by_rays() {
  for (uint64_t idx = 0; idx < ncarts; ++idx) {
    if (codes[idx] != CART_UNSET) continue;
    Hex* h = cell_hex(idx);
    int r = h->classify_by_ray(mesh_);
    free_hex(&mesh_, h);
    // No clean ray answer: the cell is taken as outside, so the region is decided once.
    if (r != CART_FLOW && r != CART_SOLID) r = CART_FLOW;
    (void)flood(idx, CART_UNSET, static_cast<uint8_t>(r));
  }
}

int PureCartGrid::material_point_at(int i, double p[3]) const {
  if (!pj_material_point_exists(i)) return CART_ORFN;
  const int code = material_code(pj_material_point_family(i));
  if (code <= CART_ORFN) return CART_ORFN;
  float loc[3];
  pj_material_point_location(i, loc);
  const double m[3] = {loc[0], loc[1], loc[2]};
  model_point_local(mesh_, m, p);
  return code;
}

bool PureCartGrid::seed_material_point(int i) {
  double p[3];
  const int code = material_point_at(i, p);
  if (code <= CART_ORFN) return false;
  uint64_t seed = 0;
  const bool in_grid = cart_of_point(p, &seed);
  // A point inside a cut cell seeds nothing at a coarse level (finer cells may free it); at the
  // finest it seeds the nearest cell of its region.
  if (in_grid && codes[seed] == CART_INTERSECTED && level == maxref) (void)seed_cell_beside(p, &seed);
  if (!in_grid || codes[seed] == CART_INTERSECTED) {
    if (in_grid && level == maxref && seed_cut_cell(i, p, seed, static_cast<uint8_t>(code))) return false;
    if (level == maxref) {
      const char* name = family_name_or_null(pj_material_point_family(i));
      message_printer()("internal error in flood-fill;Could not locate the seed cell for matl. family: %s\n", name ? name : "");
    }
    return in_grid && level == maxref;
  }
  if (seeded_points_.size() <= static_cast<std::size_t>(i)) seeded_points_.resize(static_cast<std::size_t>(i) + 1, 0);
  seeded_points_[static_cast<std::size_t>(i)] = 1;
  // Paint along grid lines: i both ways from the seed, j from every cell reached, k from every
  // cell reached there; each walk stops before a cut cell or at the grid's end.
  int s[3];
  cart_ijk(seed, s);
  const uint8_t c = static_cast<uint8_t>(code);
  auto walk_range = [&](int ijk[3], int axis, int* lo, int* hi) {
    const int at = ijk[axis];
    int a = at, b = at;
    while (a - 1 >= 0) {
      ijk[axis] = a - 1;
      if (codes[index3d(ijk[0], ijk[1], ijk[2])] == CART_INTERSECTED) break;
      --a;
    }
    while (b + 1 < nijk[axis]) {
      ijk[axis] = b + 1;
      if (codes[index3d(ijk[0], ijk[1], ijk[2])] == CART_INTERSECTED) break;
      ++b;
    }
    ijk[axis] = at;
    *lo = a;
    *hi = b;
  };
  int p0[3] = {s[0], s[1], s[2]};
  int ilo, ihi;
  walk_range(p0, 0, &ilo, &ihi);
  for (int i2 = ilo; i2 <= ihi; ++i2) {
    int p1[3] = {i2, s[1], s[2]};
    int jlo, jhi;
    walk_range(p1, 1, &jlo, &jhi);
    for (int j2 = jlo; j2 <= jhi; ++j2) {
      int p2[3] = {i2, j2, s[2]};
      int klo, khi;
      walk_range(p2, 2, &klo, &khi);
      for (int k2 = klo; k2 <= khi; ++k2) codes[index3d(i2, j2, k2)] = c;
    }
  }
  return false;
}

int PureCartGrid::majority_neighbour_code(uint64_t index) const {
  // At most six codes are collected, so the tally is a scan of them (no table per cell).
  uint8_t seen[6];
  int n = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      uint64_t nb;
      if (!cart_neighbour(index, axis, side, &nb)) continue;
      const uint8_t c = codes[nb];
      if (c <= 4) continue;
      if (!xcart(nb)) return c;
      seen[n++] = c;
    }
  int best = 0, best_count = 0;
  for (int i = 0; i < n; ++i) {
    int count = 0;
    for (int j = 0; j < n; ++j) count += seen[j] == seen[i];
    if (count > best_count || (count == best_count && seen[i] > best)) {
      best = seen[i];
      best_count = count;
    }
  }
  return best;
}

void PureCartGrid::paint_unset_by_neighbours() {
  for (uint64_t idx = 0; idx < ncarts; ++idx) {
    if (codes[idx] != CART_UNSET) continue;
    const int c = majority_neighbour_code(idx);
    if (c > 4) (void)flood(idx, CART_UNSET, static_cast<uint8_t>(c));
  }
}

bool PureCartGrid::seed_cell_beside(const double p[3], uint64_t* out) const {
  // The uncut cells within two cells of the cut cell that holds the point (every cell that shares
  // a face, an edge or a corner with it, and the ring beyond), nearest first, equal distances in
  // grid order: the first whose centre the point sees without touching the surface lies in its
  // region. At a corner of an outer box most of the nearest cells lie beyond the surface, so
  // every one within reach is tried.
  uint64_t at = 0;
  if (!cart_of_point(p, &at)) return false;
  int c[3];
  cart_ijk(at, c);
  std::vector<std::pair<double, uint64_t>> near;
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max(0, c[a] - 2);
    hi[a] = std::min(nijk[a] - 1, c[a] + 2);
  }
  for (int i = lo[0]; i <= hi[0]; ++i)
    for (int j = lo[1]; j <= hi[1]; ++j)
      for (int k = lo[2]; k <= hi[2]; ++k) {
        const uint64_t idx = index3d(i, j, k);
        if (codes[idx] == CART_INTERSECTED) continue;
        const int ijk[3] = {i, j, k};
        double d = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double m = 0.5 * (station_coord(a, ijk[a]) + station_coord(a, ijk[a] + 1));
          d += (m - p[a]) * (m - p[a]);
        }
        near.push_back({d, idx});
      }
  std::sort(near.begin(), near.end());
  double from[3];
  local_point_coords(mesh_, p, from);
  box_item_list scratch;
  for (const auto& [d, idx] : near) {
    int ijk[3];
    cart_ijk(idx, ijk);
    double m[3], to[3];
    for (int a = 0; a < 3; ++a) m[a] = 0.5 * (station_coord(a, ijk[a]) + station_coord(a, ijk[a] + 1));
    local_point_coords(mesh_, m, to);
    if (!segment_touches_surface(mesh_.geometry, from, to, scratch)) {
      *out = idx;
      return true;
    }
  }
  return false;
}

bool PureCartGrid::seed_cut_cell(int i, const double p[3], uint64_t cell, uint8_t code) {
  const Hex* h = xcart(cell);
  if (!h) return false;
  box_item_list found;
  double witnesses[8][3];
  const int nw = cut_cell_witnesses(mesh_, *h, found, witnesses);
  double from[3];
  local_point_coords(mesh_, p, from);
  if (reached_witness(mesh_.geometry, from, witnesses, nw, found) < 0) return false;
  // The mesh of the region is built about its grid nodes: a region thinner than that has no node
  // off the surfaces, and its cells, decided or not, give it no elements of its own (what the
  // surfaces' other sides are given fills it instead). So one corner of the cell must lie clear
  // of the surfaces (a short cross of segments about it, a sixteenth of the cell's sides each way,
  // touches none) where the point sees it; else the point seeds nothing and the run says so.
  int ijk[3];
  cart_ijk(cell, ijk);
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = station_coord(a, ijk[a]);
    hi[a] = station_coord(a, ijk[a] + 1);
  }
  bool clear_corner = false;
  for (int c = 0; c < 8 && !clear_corner; ++c) {
    double at[3], corner[3];
    for (int a = 0; a < 3; ++a) at[a] = (c >> a) & 1 ? hi[a] : lo[a];
    local_point_coords(mesh_, at, corner);
    if (segment_touches_surface(mesh_.geometry, from, corner, found)) continue;
    clear_corner = true;
    for (int a = 0; a < 3 && clear_corner; ++a) {
      double e0[3] = {at[0], at[1], at[2]}, e1[3] = {at[0], at[1], at[2]};
      e0[a] -= (hi[a] - lo[a]) / 16.0;
      e1[a] += (hi[a] - lo[a]) / 16.0;
      double l0[3], l1[3];
      local_point_coords(mesh_, e0, l0);
      local_point_coords(mesh_, e1, l1);
      clear_corner = !segment_touches_surface(mesh_.geometry, l0, l1, found);
    }
  }
  if (!clear_corner) return false;
  cut_seeds_.push_back({cell, code, {from[0], from[1], from[2]}});
  if (seeded_points_.size() <= static_cast<std::size_t>(i)) seeded_points_.resize(static_cast<std::size_t>(i) + 1, 0);
  seeded_points_[static_cast<std::size_t>(i)] = 1;
  return true;
}

int PureCartGrid::paint_from_material_points() {
  const int n_points = pj_n_material_points();
  lost_points_.clear();
  cut_seeds_.clear();
  for (int i = 0; i < n_points; ++i)
    if (seed_material_point(i)) lost_points_.push_back(i);
  paint_unset_by_neighbours();
  return static_cast<int>(lost_points_.size());
}

void PureCartGrid::print_counts() const {
  uint64_t vol = 0, nonvol = 0, unset = 0, cut = 0;
  for (uint64_t idx = 0; idx < ncarts; ++idx) {
    const uint8_t c = codes[idx];
    if (c == volume_code || c > CART_ORFN) ++vol;
    else if (c == non_volume_code || c == CART_ORFN) ++nonvol;
    else if (c == CART_UNSET) ++unset;
    else if (c == CART_INTERSECTED) ++cut;
  }
  printer_fn out = message_printer();
  out("Total Num. of cells = %lu\n", static_cast<unsigned long>(ncarts));
  out("Num. volume  cells = %lu\n", static_cast<unsigned long>(vol));
  out("Num. non-volume cells = %lu\n", static_cast<unsigned long>(nonvol));
  out("Num. unset cells = %lu\n", static_cast<unsigned long>(unset));
  out("Num. intersected cells = %lu\n", static_cast<unsigned long>(cut));
}

int PureCartGrid::classify_level() {
  // The outer faces of the grid are ORFN. Not so for the sub-grid of a cut cell classified by
  // rays: its outer faces lie inside the model, and marking them would make nearly every sub-cell
  // ORFN, so that every cut cell would read as mostly ORFN whichever side of the surface it
  // lies on. The rays decide each of its regions instead.
  if (!(sub_grid && mesh_.resolved.volume_family_mode == 0)) mark_boundary_carts();
  int lost = 0;
  if (mesh_.resolved.volume_family_mode == 0) paint_unset_by_rays();
  else lost = paint_from_material_points();
  print_counts();
  // The volume of a material point that seeds nothing would be filled from its neighbours or
  // left out: the grid would not be the one asked for. (A cut cell's own sub-grid holds the
  // point only by chance; its volume fraction stands without it.)
  if (lost > 0 && !sub_grid) {
    // Each point by its name, family and place: a model with several points of one family
    // otherwise leaves the user guessing which one to move.
    for (int i : lost_points_) {
      const char* name = pj_material_point_name(i);
      const char* family = family_name_or_null(pj_material_point_family(i));
      float loc[3];
      pj_material_point_location(i, loc);
      message_printer()("Error: a material point inside the grid lies in a cut cell at the finest level and seeds no "
                        "volume (%s, family %s, at %g %g %g); no grid is written (move the point away from the "
                        "surfaces, or refine with -ref or -minsize)\n",
                        name ? name : "", family ? family : "", static_cast<double>(loc[0]),
                        static_cast<double>(loc[1]), static_cast<double>(loc[2]));
    }
    return 1;
  }
  if (mesh_.resolved.volume_family_mode != 0 && !sub_grid && report_leak()) return 1;
  if (level == maxref) {
    const int vol = material_code(mesh_.resolved.volume_family_number);
    for (uint8_t& c : codes) {
      if (c == non_volume_code) c = CART_ORFN;
      else if (mesh_.resolved.volume_family_mode == 0 && c == volume_code && vol > CART_ORFN) c = static_cast<uint8_t>(vol);
    }
  }
  return 0;
}

int PureCartGrid::xcart_family(uint64_t index) const {
  const Hex* h = xcart(index);
  if (!h || h->n_triangles == 0) return -1;
  const FacetedGeometry& g = mesh_.geometry;
  int best = -1;
  for (int32_t t = 0; t < h->n_triangles; ++t) best = std::max(best, g.tris[h->triangles[t]].family(g));
  const char* name = family_name_or_null(best);
  const char* colon = name ? std::strchr(name, ':') : nullptr;
  if (colon) {
    const std::string a(name, static_cast<size_t>(colon - name));
    const int fa = family_number(a.c_str(), message_printer(), 0);
    const int fb = family_number(colon + 1, message_printer(), 0);
    if (fa >= 0 && fb >= 0) return fa;
  }
  return best;
}

int PureCartGrid::report_leak() const {
  // Two cells that no triangle touches share a face only inside one region, so two materials
  // meeting there came through a hole in the surface between them.
  for (uint64_t idx = 0; idx < ncarts; ++idx) {
    const uint8_t c = codes[idx];
    if (c <= CART_ORFN) continue;
    for (int axis = 0; axis < 3; ++axis) {
      uint64_t nb;
      if (!cart_neighbour(idx, axis, 1, &nb)) continue;
      const uint8_t g = codes[nb];
      if (g <= CART_ORFN || g == c) continue;
      const char* a = family_name_or_null(material_map[c]);
      const char* b = family_name_or_null(material_map[g]);
      message_printer()("Error: Material leak from %s to %s\n", a ? a : "", b ? b : "");
      return 1;
    }
  }
  return 0;
}

uint64_t PureCartGrid::assign_xcarts_by_side() {
  // A cut cell whose witness point a decided cell (a painted one, or a cut cell decided before)
  // reaches along a segment that touches no triangle lies in that cell's region. The cut cells
  // next to painted cells go first, in index order, then the rest breadth first from them.
  struct reached {
    uint64_t index;
    double at[3];
  };
  std::vector<reached> queue;
  box_item_list found;
  double witnesses[8][3];
  const FacetedGeometry& g = mesh_.geometry;
  auto take = [&](uint64_t idx, const double from[3], uint8_t code) {
    const Hex* h = xcart(idx);
    if (!h) return;
    const int nw = cut_cell_witnesses(mesh_, *h, found, witnesses);
    const int k = reached_witness(g, from, witnesses, nw, found);
    if (k < 0) return;
    codes[idx] = code;
    queue.push_back({idx, {witnesses[k][0], witnesses[k][1], witnesses[k][2]}});
  };
  // A material point whose region has no uncut cell speaks for the cut cell that holds it.
  for (const cut_seed& c : cut_seeds_)
    if (codes[c.index] == CART_INTERSECTED) take(c.index, c.at, c.code);
  for (uint64_t idx = 0; idx < ncarts; ++idx) {
    if (codes[idx] != CART_INTERSECTED) continue;
    for (int n = 0; n < 6 && codes[idx] == CART_INTERSECTED; ++n) {
      uint64_t nb;
      if (!cart_neighbour(idx, n / 2, n % 2, &nb) || codes[nb] <= CART_ORFN || xcart(nb)) continue;
      double from[3];
      Hex* c = cell_hex(nb);
      c->center(mesh_, from);
      free_hex(&mesh_, c);
      take(idx, from, codes[nb]);
    }
  }
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const reached r = queue[q];
    for (int n = 0; n < 6; ++n) {
      uint64_t nb;
      if (!cart_neighbour(r.index, n / 2, n % 2, &nb) || codes[nb] != CART_INTERSECTED) continue;
      take(nb, r.at, codes[r.index]);
    }
  }
  // When every material point seeded its region (from the cell that holds it, or one beside it),
  // a cut cell that none of them reaches but whose witnesses lie off the surface is in a region
  // no material point seeds (inside a body, beyond the outer wall): it is no live cell.
  bool all_seeded = true;
  const int n_points = pj_n_material_points();
  for (int i = 0; i < n_points && all_seeded; ++i) {
    double p[3];
    if (material_point_at(i, p) <= CART_ORFN) continue;
    all_seeded = static_cast<std::size_t>(i) < seeded_points_.size() && seeded_points_[static_cast<std::size_t>(i)];
  }
  if (all_seeded) {
    for (uint64_t idx = 0; idx < ncarts; ++idx) {
      if (codes[idx] != CART_INTERSECTED) continue;
      const Hex* h = xcart(idx);
      if (h && cut_cell_witnesses(mesh_, *h, found, witnesses) > 0) codes[idx] = CART_ORFN;
    }
  }
  return queue.size();
}

void PureCartGrid::assign_xcart_materials() {
  printer_fn out = message_printer();
  out("\nAssigning materials for intersected cells...\n");
  if (mesh_.resolved.volume_family_mode != 0) (void)assign_xcarts_by_side();
  int unassigned = 0;
  for (uint64_t idx = 0; idx < ncarts; ++idx) {
    if (codes[idx] != CART_INTERSECTED) continue;
    const int code = material_code(xcart_family(idx));
    if (code > CART_ORFN) codes[idx] = static_cast<uint8_t>(code);
    else ++unassigned;
  }
  if (unassigned == 0) return;
  out("\nWarning: Could not assign material to %d intersecting cells\n", unassigned);
  out("Assigning surfaces to material family may fix this problem\n\n");
  out("Trying material flood-fill for unset cells...\n");
  for (int sweep = 0; sweep < 3; ++sweep)
    for (uint64_t idx = 0; idx < ncarts; ++idx) {
      if (codes[idx] != CART_INTERSECTED) continue;
      for (int n = 0; n < 6; ++n) {
        uint64_t nb;
        if (!cart_neighbour(idx, n / 2, n % 2, &nb) || codes[nb] <= CART_ORFN) continue;
        codes[idx] = codes[nb];
        break;
      }
    }
  uint64_t left = 0;
  for (uint8_t c : codes) left += c == CART_INTERSECTED;
  if (left == 0) return;
  uint64_t painted = 0;
  for (uint64_t idx = 0; idx < ncarts; ++idx) {
    if (codes[idx] != CART_INTERSECTED) continue;
    for (int n = 0; n < 6; ++n) {
      uint64_t nb;
      if (!cart_neighbour(idx, n / 2, n % 2, &nb) || codes[nb] <= CART_ORFN) continue;
      painted += flood(idx, CART_INTERSECTED, codes[nb]);
      break;
    }
  }
  out("Num. unset xcarts = %d\n", static_cast<int>(left - painted));
  if (left == painted) return;
  out("Setting unset xcart matls to first live region\n");
  for (uint8_t& c : codes)
    if (c == CART_INTERSECTED) c = CART_ORFN + 1;
}

int PureCartGrid::paint_remaining() {
  paint_unset_by_neighbours();
  int n = 0;
  for (uint8_t c : codes) n += c < CART_ORFN;
  message_printer()("Final Number of unset cells = %d\n", n);
  return 0;
}

int PureCartGrid::build() {
  const mesher_settings& s = mesh_.settings;
  maxref = std::max(0, mesh_.resolved.max_refinement);
  volume_code = mesh_.resolved.mesh_type == 1 ? CART_FLOW : CART_SOLID;
  non_volume_code = mesh_.resolved.mesh_type == 1 ? CART_SOLID : CART_FLOW;
  level = 0;
  message_printer()("\n********** Ref. level = %d *************\n", level);
  if (build_level0()) return 1;
  mesh_.progress.report(2, "default initial grid done");
  while (maxref >= level) {
    message_printer()("\n********** Ref. level = %d *************\n", level);
    (void)split_carts(0);  // every cell; the selective form is for callers that choose intervals
    if (classify_level()) return 1;
    ++level;
    mesh_.progress.report(level, "refining", 80);
  }
  if (sub_grid) {
    (void)paint_remaining();
    return 0;
  }
  if (s.wrap_mode == 1) {
    set_xcart_wrap_codes();
    for (uint8_t& c : codes) c = c >= CART_ORFN ? static_cast<uint8_t>(c - CART_ORFN) : 0;
    return 0;
  }
  if (s.volume_fraction_given && compute_volume_fractions()) return 1;
  assign_xcart_materials();
  (void)paint_remaining();
  if (s.volume_fraction_given) (void)orfn_by_intersection();
  apply_orfn_marks();
  mesh_.progress.report(5, "xcart material assignments done");
  return 0;
}

void PureCartGrid::codes_to_material_indices() {
  uint64_t live = 0;
  for (uint8_t& c : codes) {
    c = c >= CART_ORFN ? static_cast<uint8_t>(c - CART_ORFN) : 0;
    live += c > 0;
  }
  message_printer()("\nTotal Number of live cells = %lu\n\n", static_cast<unsigned long>(live));
}

int PureCartGrid::enforce_symmetry(int flags) {
  if ((flags & 7) == 0) return 0;
  int copied = 0;
  for (int d = 0; d < 3; ++d) {
    if (!(flags & (1 << d))) continue;
    message_printer()("Enforcing mesh symmetry in Dir: %d\n", d);
    for (int i = 0; i < nijk[0]; ++i)
      for (int j = 0; j < nijk[1]; ++j)
        for (int k = 0; k < nijk[2]; ++k) {
          int at[3] = {i, j, k};
          if (at[d] >= nijk[d] / 2) continue;
          int mirror[3] = {i, j, k};
          mirror[d] = nijk[d] - 1 - at[d];
          const uint8_t c = codes[index3d(i, j, k)];
          uint8_t& m = codes[index3d(mirror[0], mirror[1], mirror[2])];
          if (m != c) {
            m = c;
            ++copied;
          }
        }
  }
  myprintf("Num. of cells forced set to symmetry = %d\n\n", copied);
  return 0;
}

}  // namespace gridbrick
