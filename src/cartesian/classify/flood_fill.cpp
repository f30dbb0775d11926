// Classification of the cells after every level: re-intersection, seeding from the material
// points, the depth-first flood fill over the face links with its leak check, the ray test when
// the model has no material points, deletion of the discarded cells, and the materials of the
// intersected cells at the end of refinement.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/classify/flood_fill.h"
#include "cartesian/classify/cut_cell_sides.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/refine.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/parallel_sort.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// What the material fill answers when a material point found no cell by the finest level: the
// run stops with the message already given.
constexpr int lost_seed_result = 2;

// Whether the cut cells get the materials of their sides at the end of refinement and become
// elements of them (the default run and its conformal and uniform forms; the other modes fill or
// fit the cut cells their own way).
bool cut_cells_by_side(const CartMesh& mesh) {
  return mesh.resolved.volume_family_mode != 0 && mesh.options.cut_cell_elements;
}

// The status whose cells are deleted after a level; -1 when nothing is.
int discarded_status(const resolved_grid& r) {
  switch (r.mesh_type) {
    case 0:
      return UNSET;
    case 1:
      return SOLID;
    case 2:
      return FLOW;
    default:
      return -1;
  }
}

const char* family_label(int64_t f) {
  const char* name = (f >= 0 && f < 0x7fffffff) ? family_name_or_null(static_cast<int>(f)) : nullptr;
  return name ? name : "";
}

bool painted(const Hex* h) { return h && (h->status() == FLOW || h->status() == SOLID); }

// Neighbour of a selected cell through face-link slot s.
inline Hex* slot_neighbor(HexFace* const* links, uintptr_t p, int s) {
  const HexFace* f = links[6 * p + s];
  if (!f) return nullptr;
  return f->adj[(s & 1) ? 1 : 0];
}

constexpr int link_chunk_faces = 4096;
constexpr std::size_t no_slot = ~std::size_t{0};

// The face-link slot that side l of face f (along axis) fills: that of its cell on that side when
// the cell is selected, else no_slot.
std::size_t link_slot(const HexFace* f, int axis, int l, int n) {
  const Hex* h = f->adj[l];
  if (!h || h->mark() != 2) return no_slot;
  const uintptr_t p = h->link;
  GB_ASSERT(p < static_cast<uintptr_t>(n) && "num < nunset");
  return 6 * p + 2 * static_cast<std::size_t>(axis) + static_cast<std::size_t>(1 - l);
}

void link_cell_faces_on_threads(CartMesh& mesh, int n, int threads) {
  // Each slot keeps 1 + the largest face number that claims it (the last in face order, as in
  // the single pass), whichever thread sees it first; the numbers then become the faces.
  std::vector<uint32_t> last;
  resize_on_touched_pages(last, 6 * static_cast<std::size_t>(n), threads);
  for (int a = 0; a < 3; ++a) {
    HexFace* const* list = mesh.faces[a];
    auto claim = [list, a, n, &last](int first, int end) {
      for (int i = first; i < end; ++i) {
        const HexFace* f = list[i];
        if (!f) continue;
        const uint32_t mine = static_cast<uint32_t>(i) + 1;
        for (int l = 0; l < 2; ++l) {
          const std::size_t slot = link_slot(f, a, l, n);
          if (slot == no_slot) continue;
          std::atomic_ref<uint32_t> held(last[slot]);
          uint32_t seen = held.load(std::memory_order_relaxed);
          while (seen < mine && !held.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
          }
        }
      }
    };
    enumerate_chunks(mesh.n_faces[a], link_chunk_faces, threads, claim);
  }
  HexFace** links = mesh.tables().cell_faces.data();
  auto fill = [&mesh, links, &last](int first, int end) {
    for (int c = first; c < end; ++c) {
      for (int s = 0; s < 6; ++s) {
        const std::size_t slot = 6 * static_cast<std::size_t>(c) + static_cast<std::size_t>(s);
        const uint32_t k = last[slot];
        links[slot] = k ? mesh.faces[s / 2][k - 1] : nullptr;
      }
    }
  };
  enumerate_chunks(n, link_chunk_faces, threads, fill);
}

// The selection of link_cell_faces on threads. The workers read the cells (the costly part: one
// record per cell) and give each selected cell its mark and its place, the count of selected
// cells before it, by per-chunk counts. The calling thread then makes the swaps of the single
// loop from the flags alone, so the cell list gets the very same order: the selected cells in
// list order first, the others in the order those swaps leave them.
template <class Takes>
int select_cells_on_threads(CartMesh& mesh, int threads, Takes& takes) {
  const int count = mesh.n_cells;
  Hex** cells = mesh.cells;
  std::vector<uint8_t> taken(static_cast<std::size_t>(count), 0);
  const int chunks = (count + link_chunk_faces - 1) / link_chunk_faces;
  std::vector<int> before(static_cast<std::size_t>(chunks) + 1, 0);
  auto flag = [&](int first, int end) {
    int k = 0;
    for (int i = first; i < end; ++i) {
      Hex* h = cells[i];
      if (!h || !takes(i, h)) continue;
      taken[static_cast<std::size_t>(i)] = 1;
      h->set_mark(h->mark() + 2);
      ++k;
    }
    before[static_cast<std::size_t>(first / link_chunk_faces) + 1] = k;
  };
  enumerate_chunks(count, link_chunk_faces, threads, flag);
  for (int c = 0; c < chunks; ++c) before[static_cast<std::size_t>(c) + 1] += before[static_cast<std::size_t>(c)];
  auto place = [&](int first, int end) {
    uintptr_t p = static_cast<uintptr_t>(before[static_cast<std::size_t>(first / link_chunk_faces)]);
    for (int i = first; i < end; ++i)
      if (taken[static_cast<std::size_t>(i)]) cells[i]->link = p++;
  };
  enumerate_chunks(count, link_chunk_faces, threads, place);
  int selected = 0;
  for (int i = 0; i < count; ++i) {
    if (!taken[static_cast<std::size_t>(i)]) continue;
    Hex* h = cells[i];
    cells[i] = cells[selected];
    cells[selected] = h;
    ++selected;
  }
  return selected;
}

}  // namespace

int CartMesh::kept_status() const { return resolved.mesh_type == 1 ? FLOW : SOLID; }

HexFace** cell_faces(CartMesh& mesh) {
  cart_tables& t = mesh.tables();
  GB_ASSERT(t.cell_faces_made && "mesh->cell_faces");
  return t.cell_faces.data();
}

void reserve_cell_faces(CartMesh& mesh, int n) {
  cart_tables& t = mesh.tables();
  const std::size_t need = 6 * static_cast<std::size_t>(n > 0 ? n : 1);
  // The pages of a large table are faulted in on the workers, not by the zeroing here. The link
  // pass that follows every reserve writes each slot again, so a table that grows is not copied
  // (the copy was most of this call) and the old one goes before the new is taken.
  if (t.cell_faces.size() < need) {
    std::vector<HexFace*>().swap(t.cell_faces);
    resize_on_touched_pages(t.cell_faces, need, mesh.n_threads);
  }
  t.cell_faces_made = true;
}

void reserve_cell_stack(CartMesh& mesh, int n) {
  cart_tables& t = mesh.tables();
  const std::size_t need = static_cast<std::size_t>(n > 0 ? n : 1);
  if (t.cell_stack.size() < need) t.cell_stack.resize(need);
}

void link_cell_faces(CartMesh& mesh, int n, int status, const int* families, int n_families, int first, int last) {
  auto takes = [&](int i, const Hex* h) {
    GB_ASSERT(h->mark() < 2 && "cells[i]->mark < 2");
    bool take;
    if (first >= 0 && last >= 0) {
      take = i >= first && i < last;
    } else {
      take = h->status() == status && (status != INTERSECTED || h->family == 0);
    }
    if (take && families && n_families > 0) {
      bool match = false;
      for (int k = 0; k < n_families && !match; ++k) match = h->family == families[k];
      take = match;
    }
    return take;
  };
  const int threads = mesh.n_threads > 1 ? mesh.n_threads : 1;
  int selected = 0;
  if (threads == 1 || mesh.n_cells < 2 * link_chunk_faces) {
    for (int i = 0; i < mesh.n_cells; ++i) {
      Hex* h = mesh.cells[i];
      if (!h || !takes(i, h)) continue;
      h->set_mark(h->mark() + 2);
      h->link = static_cast<uintptr_t>(selected);
      mesh.cells[i] = mesh.cells[selected];
      mesh.cells[selected] = h;
      ++selected;
    }
  } else {
    selected = select_cells_on_threads(mesh, threads, takes);
  }
  GB_ASSERT(selected == n && "n == nunset");
  reserve_cell_faces(mesh, n);
  HexFace** links = mesh.tables().cell_faces.data();
  // A side of a coarse cell can hold several hanging faces: the last one in face order takes the
  // slot.
  if (threads == 1 || mesh.total_faces() < 2 * link_chunk_faces) {
    for (std::size_t s = 0; s < 6 * static_cast<std::size_t>(n); ++s) links[s] = nullptr;
    for (int a = 0; a < 3; ++a) {
      for (int i = 0; i < mesh.n_faces[a]; ++i) {
        HexFace* f = mesh.faces[a][i];
        if (!f) continue;
        for (int l = 0; l < 2; ++l) {
          const std::size_t slot = link_slot(f, a, l, n);
          if (slot != no_slot) links[slot] = f;
        }
      }
    }
  } else {
    link_cell_faces_on_threads(mesh, n, threads);
  }
  auto unmark = [&mesh](int first, int end) {
    for (int i = first; i < end; ++i)
      if (mesh.cells[i] && mesh.cells[i]->mark() > 1) mesh.cells[i]->set_mark(mesh.cells[i]->mark() - 2);
  };
  enumerate_chunks(mesh.n_cells, link_chunk_faces, threads, unmark);
}

int64_t Hex::painted_neighbor(CartMesh* mesh, int* out_status) const {
  HexFace** links = cell_faces(*mesh);
  for (int s = 0; s < 6; ++s) {
    const Hex* n = slot_neighbor(links, link, s);
    if (painted(n)) {
      *out_status = n->status();
      return n->family;
    }
  }
  *out_status = 0;
  return -1;
}

int64_t Hex::foreign_neighbor_family(CartMesh* mesh, int64_t fam) const {
  HexFace** links = cell_faces(*mesh);
  for (int s = 0; s < 6; ++s) {
    const Hex* n = slot_neighbor(links, link, s);
    if (painted(n) && n->family != fam) return n->family;
  }
  return -1;
}

int Hex::face_neighbors(CartMesh* mesh, Hex* out[6]) const {
  HexFace** links = cell_faces(*mesh);
  int k = 0;
  for (int s = 0; s < 6; ++s) {
    Hex* n = slot_neighbor(links, link, s);
    if (n) out[k++] = n;
  }
  return k;
}

namespace {

void report_undecided(int undecided) {
  if (undecided > 0) message_printer()("Warning: ray test undecided for %d cells; their regions stay unset\n", undecided);
}

// The fill without materials when the cells are many. The workers turn the face links of the n
// selected cells into the places of their unset neighbours (the costly part: every link is a
// face and a cell read at random). The calling thread then walks those places depth first, in
// the order of the single walk, keeping the paint in a byte per cell, and the workers finally
// give the cells their paint and the walk's mark. The ray tests read only the geometry, so they
// give what they give in the single walk.
int paint_unset_cells_on_threads(CartMesh& mesh, int n, int threads) {
  HexFace** links = mesh.tables().cell_faces.data();
  Hex** cells = mesh.cells;
  const std::size_t count = static_cast<std::size_t>(n);
  std::vector<int32_t> next;
  resize_on_touched_pages(next, 6 * count, threads);
  // The status of each cell's first painted neighbour in slot order (0: none). No cell painted by
  // this fill is a neighbour of one it leaves unset, so the statuses from before the fill are the
  // ones the single walk reads.
  std::vector<uint8_t> beside(count, 0);
  auto neighbours = [&](int first, int end) {
    for (int p = first; p < end; ++p) {
      for (int s = 0; s < 6; ++s) {
        const Hex* nb = slot_neighbor(links, static_cast<uintptr_t>(p), s);
        int32_t at = -1;
        if (nb && nb->status() == UNSET) {
          GB_ASSERT(nb->link < static_cast<uintptr_t>(n) && "unset neighbour outside the selection");
          at = static_cast<int32_t>(nb->link);
        } else if (painted(nb) && !beside[static_cast<std::size_t>(p)]) {
          beside[static_cast<std::size_t>(p)] = static_cast<uint8_t>(nb->status());
        }
        next[6 * static_cast<std::size_t>(p) + static_cast<std::size_t>(s)] = at;
      }
    }
  };
  enumerate_chunks(n, link_chunk_faces, threads, neighbours);
  // A cell gets its paint when it goes on the stack, as the single walk marks it then; so each
  // cell goes on at most once and the stack never holds more than n.
  std::vector<uint8_t> paint(count, 0);
  std::vector<int32_t> stack(count);
  int undecided = 0;
  for (bool by_ray = false;;) {
    int painted_cells = 0;
    for (int j = 0; j < n; ++j) {
      if (paint[static_cast<std::size_t>(j)]) continue;
      int v = beside[static_cast<std::size_t>(j)];
      if (by_ray) {
        v = cells[j]->classify_by_ray(mesh);
        if (v == 0) ++undecided;
      }
      if (v == 0) continue;
      std::size_t top = 0;
      stack[top++] = j;
      paint[static_cast<std::size_t>(j)] = static_cast<uint8_t>(v);
      while (top > 0) {
        const std::size_t c = static_cast<std::size_t>(stack[--top]);
        ++painted_cells;
        for (int s = 0; s < 6; ++s) {
          const int32_t nb = next[6 * c + static_cast<std::size_t>(s)];
          if (nb < 0 || paint[static_cast<std::size_t>(nb)]) continue;
          paint[static_cast<std::size_t>(nb)] = static_cast<uint8_t>(v);
          stack[top++] = nb;
        }
      }
    }
    if (painted_cells == 0) {
      if (by_ray) break;
      by_ray = true;
    }
  }
  auto apply = [&](int first, int end) {
    for (int p = first; p < end; ++p) {
      const uint8_t v = paint[static_cast<std::size_t>(p)];
      if (!v) continue;
      cells[p]->set_mark(1);
      cells[p]->set_status(v);
    }
  };
  enumerate_chunks(n, link_chunk_faces, threads, apply);
  report_undecided(undecided);
  return 0;
}

}  // namespace

int paintUnsetCells(CartMesh& mesh, int n) {
  if (n == 0) return 0;
  reserve_cell_faces(mesh, n);
  link_cell_faces(mesh, n, UNSET, nullptr, 0, -1, -1);
  mesh.clear_marks();
  const bool material_mode = mesh.resolved.volume_family_mode != 0;
  const int threads = mesh.n_threads > 1 ? mesh.n_threads : 1;
  if (!material_mode && threads > 1 && n >= 2 * link_chunk_faces) return paint_unset_cells_on_threads(mesh, n, threads);
  reserve_cell_stack(mesh, n);
  HexFace** links = mesh.tables().cell_faces.data();
  Hex** stack = mesh.tables().cell_stack.data();
  int undecided = 0;
  // Without materials a region of unset cells that shares a face with a painted cell lies on that
  // cell's side (no triangle crosses either), so it takes that cell's status first; only the
  // regions that touch none are told by the ray test. A surface with holes or crossing itself
  // leaves the ray test unsure of its parity, and two cells sharing an open face must not end on
  // two sides of it.
  for (bool by_ray = false;;) {
    int painted_cells = 0;
    for (int j = 0; j < n; ++j) {
      Hex* start = mesh.cells[j];
      if (start->status() != UNSET || start->mark() != 0) continue;
      int64_t fam = -1;
      int v = 0;
      if (material_mode || !by_ray) {
        fam = start->painted_neighbor(&mesh, &v);
        if (fam < 0 && v == 0) continue;
      } else {
        v = start->classify_by_ray(mesh);
        // Without a clean answer the region stays unset (and is dropped at the last level);
        // another cell of it may still decide it in this pass.
        if (v == 0) {
          ++undecided;
          continue;
        }
      }
      int top = 0;
      stack[top++] = start;
      start->set_mark(1);
      while (top > 0) {
        Hex* c = stack[--top];
        if (material_mode) {
          const int64_t g = c->foreign_neighbor_family(&mesh, fam);
          c->family = fam;
          if (g >= 0) {
            message_printer()("Error: Material leak from %s to %s\n", family_label(fam), family_label(g));
            return 1;
          }
        }
        c->set_status(v);
        ++painted_cells;
        for (int s = 0; s < 6; ++s) {
          Hex* nb = slot_neighbor(links, c->link, s);
          if (!nb || nb->status() != UNSET || nb->mark() != 0) continue;
          if (top >= n) {
            message_printer()("stack overflow in paintUnsetCells\n");
            return 1;
          }
          nb->set_mark(1);
          stack[top++] = nb;
        }
      }
    }
    if (painted_cells == 0) {
      if (material_mode || by_ray) break;
      by_ray = true;
    }
  }
  report_undecided(undecided);
  return 0;
}

namespace {

// Grid box test of a material point: its location, or false when it lies outside the grid box.
bool material_point_in_grid(const CartMesh& mesh, int i, double p[3]) {
  float loc[3];
  pj_material_point_location(i, loc);
  // With a local system the grid box is in that system's coordinates.
  {
    const double m[3] = {loc[0], loc[1], loc[2]};
    double q[3];
    model_point_local(mesh, m, q);
    for (int a = 0; a < 3; ++a) loc[a] = static_cast<float>(q[a]);
  }
  for (int a = 0; a < 3; ++a) {
    p[a] = loc[a];
    const double t = (p[a] - mesh.resolved.bbox[0][a]) / (mesh.resolved.bbox[1][a] - mesh.resolved.bbox[0][a]);
    if (t < 0.0 || t > 1.0) return false;
  }
  return true;
}

// Whether a cell's box (low corner, then high corner), faces included, holds p, both in one system.
bool box_holds(const double box[6], const double p[3]) {
  for (int a = 0; a < 3; ++a)
    if (!(p[a] >= box[a] && p[a] <= box[3 + a])) return false;  // a NaN is held by no box
  return true;
}

}  // namespace

std::vector<Hex*> find_seed_cells(CartMesh& mesh, const std::vector<int>& points) {
  std::vector<Hex*> found(points.size(), nullptr);
  std::vector<double> where(3 * points.size());
  std::vector<std::size_t> open;
  for (std::size_t k = 0; k < points.size(); ++k)
    if (material_point_in_grid(mesh, points[k], &where[3 * k])) open.push_back(k);
  for (int c = 0; c < mesh.n_cells && !open.empty(); ++c) {
    Hex* h = mesh.cells[c];
    if (!h || h->status() == INTERSECTED) continue;
    double box[6];
    h->bbox(mesh, box, 1);
    for (std::size_t o = 0; o < open.size();) {
      if (box_holds(box, &where[3 * open[o]])) {
        found[open[o]] = h;
        open[o] = open.back();
        open.pop_back();
      } else {
        ++o;
      }
    }
  }
  // A point inside a cut cell (a coarse cell at a wall, say) when the unseeded cells are about to
  // go (at the finest level, or at every level when the undecided cells are the discarded ones)
  // would seed nothing, and its whole region would be dropped: it seeds the nearest cell that no
  // triangle crosses and whose centre it sees without crossing the surface, which lies in its
  // region.
  if (mesh.level >= mesh.resolved.max_refinement || discarded_status(mesh.resolved) == UNSET)
    for (std::size_t k : open) find_seed_cell_beside(mesh, &where[3 * k], found[k]);
  return found;
}

void find_seed_cell_beside(CartMesh& mesh, const double p[3], Hex*& found) {
  // The cells that hold the point are all cut; their largest bounds how far "beside" reaches: an
  // uncut cell that shares a face with one of them (up to twice its size) has its centre within
  // two of its diagonals. Nearer cells go first, equal distances in cell-array order. At a corner
  // of an outer box most of the nearest uncut cells lie beyond the surface: every one within
  // reach is tried, not a fixed few.
  double reach2 = 0.0;
  for (int c = 0; c < mesh.n_cells; ++c) {
    const Hex* h = mesh.cells[c];
    if (!h) continue;
    double box[6];
    h->bbox(mesh, box, 1);
    if (!box_holds(box, p)) continue;
    // The distances are taken in model coordinates (those of a -csys system's box are not).
    h->bbox(mesh, box, 0);
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) d2 += (box[3 + a] - box[a]) * (box[3 + a] - box[a]);
    reach2 = std::max(reach2, 4.0 * d2);
  }
  if (reach2 == 0.0) return;
  double from[3];
  local_point_coords(mesh, p, from);
  std::vector<std::pair<double, int>> near;
  for (int c = 0; c < mesh.n_cells; ++c) {
    const Hex* h = mesh.cells[c];
    if (!h || h->status() == INTERSECTED) continue;
    double m[3];
    h->center(mesh, m);
    const double d = (m[0] - from[0]) * (m[0] - from[0]) + (m[1] - from[1]) * (m[1] - from[1]) + (m[2] - from[2]) * (m[2] - from[2]);
    if (d <= reach2) near.push_back({d, c});
  }
  std::sort(near.begin(), near.end());
  box_item_list scratch;
  for (const auto& [d, c] : near) {
    double m[3];
    mesh.cells[c]->center(mesh, m);
    if (!segment_touches_surface(mesh.geometry, from, m, scratch)) {
      found = mesh.cells[c];
      return;
    }
  }
}

bool point_decides_cut_cell(CartMesh& mesh, const double p[3]) {
  double from[3];
  local_point_coords(mesh, p, from);
  box_item_list scratch;
  double witnesses[8][3];
  for (int c = 0; c < mesh.n_cells; ++c) {
    const Hex* h = mesh.cells[c];
    if (!h) continue;
    double box[6];
    h->bbox(mesh, box, 1);
    if (!box_holds(box, p) || h->status() != INTERSECTED) continue;
    const int n = cut_cell_witnesses(mesh, *h, scratch, witnesses);
    if (reached_witness(mesh.geometry, from, witnesses, n, scratch) >= 0) return true;
  }
  return false;
}

Hex* CartMesh::walk_point_region(const double p[3], std::vector<Hex*>& cut, bool whole) {
  cut.clear();
  // The face neighbours of every cell, by cell number; the link words lend the numbers and get
  // their values back.
  std::vector<uintptr_t> saved(static_cast<std::size_t>(n_cells));
  for (int i = 0; i < n_cells; ++i) {
    if (!cells[i]) continue;
    saved[static_cast<std::size_t>(i)] = cells[i]->link;
    cells[i]->link = static_cast<uintptr_t>(i);
  }
  std::vector<int32_t> first(static_cast<std::size_t>(n_cells) + 1, 0);
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < n_faces[d]; ++i) {
      const HexFace* f = faces[d][i];
      if (!f || !f->adj[0] || !f->adj[1]) continue;
      ++first[f->adj[0]->link + 1];
      ++first[f->adj[1]->link + 1];
    }
  for (int i = 0; i < n_cells; ++i) first[static_cast<std::size_t>(i) + 1] += first[static_cast<std::size_t>(i)];
  std::vector<int32_t> next(first.begin(), first.end() - 1);
  std::vector<int32_t> around(static_cast<std::size_t>(first.back()));
  for (int d = 0; d < 3; ++d)
    for (int i = 0; i < n_faces[d]; ++i) {
      const HexFace* f = faces[d][i];
      if (!f || !f->adj[0] || !f->adj[1]) continue;
      const uintptr_t a = f->adj[0]->link, b = f->adj[1]->link;
      around[static_cast<std::size_t>(next[a]++)] = static_cast<int32_t>(b);
      around[static_cast<std::size_t>(next[b]++)] = static_cast<int32_t>(a);
    }
  for (int i = 0; i < n_cells; ++i)
    if (cells[i]) cells[i]->link = saved[static_cast<std::size_t>(i)];
  // Breadth first in cell order; each reached cell keeps the witness it was reached at.
  std::vector<uint8_t> seen(static_cast<std::size_t>(n_cells), 0);
  std::vector<int32_t> queue;
  std::vector<double> reached_at;
  box_item_list scratch;
  double witnesses[9][3];
  Hex* seed = nullptr;
  auto take = [&](int32_t c, const double from[3]) {
    Hex* h = cells[c];
    // A cut cell may hold pieces of several regions: its centre speaks for one of them, the
    // centres of its octants off the surface for the others. A cell no triangle crosses is one
    // piece, its centre.
    double centre[3];
    h->center(*this, centre);
    for (int a = 0; a < 3; ++a) witnesses[0][a] = centre[a];
    int nw = 1;
    if (h->status() == INTERSECTED) {
      if (segment_touches_surface(geometry, centre, centre, scratch)) nw = 0;
      double corners[8][3];
      h->corner_coords(*this, corners);
      for (int o = 0; o < 8; ++o) {
        for (int a = 0; a < 3; ++a) witnesses[nw][a] = 0.5 * (centre[a] + corners[o][a]);
        if (!segment_touches_surface(geometry, witnesses[nw], witnesses[nw], scratch)) ++nw;
      }
    }
    const int k = reached_witness(geometry, from, witnesses, nw, scratch);
    if (k < 0) return;
    seen[static_cast<std::size_t>(c)] = 1;
    if (h->status() != INTERSECTED && !whole) {
      seed = h;
      return;
    }
    queue.push_back(c);
    reached_at.insert(reached_at.end(), witnesses[k], witnesses[k] + 3);
  };
  double from[3];
  local_point_coords(*this, p, from);
  // The cut cells holding the point belong to its region even where none of their witnesses is
  // in reach (a cell much larger than the gap): splitting them brings witnesses nearer.
  std::vector<int32_t> holding;
  for (int c = 0; c < n_cells && !seed; ++c) {
    const Hex* h = cells[c];
    if (!h || (h->status() != INTERSECTED && !whole)) continue;
    double box[6];
    h->bbox(*this, box, 1);
    if (!box_holds(box, p)) continue;
    take(c, from);
    if (!seen[static_cast<std::size_t>(c)] && h->status() == INTERSECTED) holding.push_back(c);
  }
  for (std::size_t q = 0; q < queue.size() && !seed; ++q) {
    const int32_t c = queue[q];
    const double at[3] = {reached_at[3 * q], reached_at[3 * q + 1], reached_at[3 * q + 2]};
    for (int32_t e = first[static_cast<std::size_t>(c)]; e < first[static_cast<std::size_t>(c) + 1] && !seed; ++e) {
      const int32_t nb = around[static_cast<std::size_t>(e)];
      if (!seen[static_cast<std::size_t>(nb)]) take(nb, at);
    }
  }
  if (seed) return seed;
  for (int32_t c : holding) cut.push_back(cells[c]);
  for (int32_t c : queue)
    if (cells[c]->status() == INTERSECTED) cut.push_back(cells[c]);
  return nullptr;
}

Hex* find_seed_cell(CartMesh& mesh, int i) { return find_seed_cells(mesh, std::vector<int>{i})[0]; }

int seed_material_cell(CartMesh& mesh, int i) { return seed_with_cell(mesh, i, find_seed_cell(mesh, i)); }

int seed_with_cell(CartMesh& mesh, int i, Hex* h) {
  if (!h) {
    // Reported once, at the finest level or, for a point that waited for them, in the gap round
    // that leaves it without a cell; the point stays unseeded and its region, unless another
    // seed reaches it, is dropped with the cells no seed reached.
    if (mesh.level == mesh.resolved.max_refinement || mesh.tables().gap_rounds)
      message_printer()("internal error in flood-fill:Could not locate the seed cell for material: %s\n",
                        pj_material_point_name(i) ? pj_material_point_name(i) : "");
    return 0;
  }
  if (h->status() != UNSET) return 1;
  const int fam = pj_material_point_family(i);
  h->family = fam;
  h->set_status(mesh.kept_status());
  message_printer()("Seed cell for flood-fill  marked in material family: %s\n", family_label(fam));
  return 1;
}

namespace {

// Whether the fill seeds the region of material point i.
bool seeds_its_region(const CartMesh& mesh, int i) {
  const mesher_settings& s = mesh.settings;
  if (!pj_material_point_exists(i)) return false;
  const char* fname = family_label(pj_material_point_family(i));
  // Only a -tet2hex run names the one volume it rebuilds; a plain hexa-core run fills every
  // material region, so each material point seeds its own.
  if (s.tet2hex && std::strcmp(fname, s.tet2hex_family) != 0) return false;
  if (mesh.resolved.volume_family_mode == 2 && std::strcmp(fname, mesh.resolved.volume_family.c_str()) != 0) return false;
  return true;
}

}  // namespace

bool CartMesh::unreached_cells_are_dropped() {
  if (resolved.volume_family_mode == 0 || discarded_status(resolved) <= 0) return false;
  const cart_tables& t = tables();
  const int n_points = pj_n_material_points();
  bool any = false;
  for (int i = 0; i < n_points; ++i) {
    if (!seeds_its_region(*this, i)) continue;
    if (static_cast<int>(t.seeded.size()) <= i || !t.seeded[static_cast<std::size_t>(i)]) return false;
    any = true;
  }
  return any;
}

namespace {

// The unset cells among the first n (the fill's selection) that no seed reached and that lie in a
// region closed in by cut cells on every side, on the side of the surfaces of some seed by the ray
// test. Such a region may be a seed's own although its way there runs through cut cells alone,
// which the finer levels split.
void enclosed_unreached_cells(CartMesh& mesh, int n, const std::vector<int>& parities, std::vector<Hex*>& out) {
  HexFace** links = mesh.tables().cell_faces.data();
  Hex** cells = mesh.cells;
  std::vector<uint8_t> seen(static_cast<std::size_t>(n), 0);
  std::vector<int32_t> region;
  for (int j = 0; j < n; ++j) {
    if (seen[static_cast<std::size_t>(j)] || cells[j]->status() != UNSET || cells[j]->mark() != 0) continue;
    region.clear();
    region.push_back(j);
    seen[static_cast<std::size_t>(j)] = 1;
    bool enclosed = true;
    for (std::size_t k = 0; k < region.size(); ++k) {
      const uintptr_t c = static_cast<uintptr_t>(region[k]);
      for (int s = 0; s < 6; ++s) {
        const Hex* nb = slot_neighbor(links, c, s);
        if (!nb || (nb->status() != UNSET && nb->status() != INTERSECTED)) {
          enclosed = false;
          continue;
        }
        if (nb->status() != UNSET) continue;
        const std::size_t at = static_cast<std::size_t>(nb->link);
        if (at >= static_cast<std::size_t>(n) || seen[at]) continue;
        seen[at] = 1;
        region.push_back(static_cast<int32_t>(at));
      }
    }
    if (!enclosed) continue;
    const int v = cells[j]->classify_by_ray(mesh);
    if (v == 0 || std::find(parities.begin(), parities.end(), v) == parities.end()) continue;
    for (int32_t c : region) out.push_back(cells[c]);
  }
}

}  // namespace

int paint_materials(CartMesh& mesh) {
  cart_tables& t = mesh.tables();
  const int n_points = pj_n_material_points();
  if (static_cast<int>(t.seeded.size()) < n_points) t.seeded.resize(static_cast<std::size_t>(n_points), 0);
  std::vector<int> pending;
  for (int i = 0; i < n_points; ++i) {
    if (t.seeded[static_cast<std::size_t>(i)] || !seeds_its_region(mesh, i)) continue;
    pending.push_back(i);
  }
  // One pass over the cells finds the seed cells of all pending points.
  std::vector<Hex*> found = find_seed_cells(mesh, pending);
  std::vector<int> lost;
  for (std::size_t k = 0; k < pending.size(); ++k) {
    const int i = pending[k];
    double p[3];
    const bool in_grid = material_point_in_grid(mesh, i, p);
    // At the finest level a point that no cell holds seeds the first cell of its region that the
    // walk through the cut cells reaches. A region of cut cells alone (a gap narrower than its
    // cells) waits for the gap rounds after the levels, which split its cut cells until it has
    // cells, while they are larger than the finest level's.
    if (!found[k] && in_grid && mesh.level >= mesh.resolved.max_refinement) {
      std::vector<Hex*> cut;
      found[k] = mesh.walk_point_region(p, cut, false);
      if (!found[k] && std::any_of(cut.begin(), cut.end(), [&mesh](const Hex* c) { return splits_for_gap(mesh, c); })) {
        t.gap_points.insert(t.gap_points.end(), p, p + 3);
        continue;
      }
    }
    // At the finest level a point whose region holds no uncut cell (a gap narrower than the cells
    // that cross it) still decides the cut cells that hold it, by their side of the surface, where
    // the cut cells are given materials and become elements.
    if (!found[k] && in_grid && mesh.level >= mesh.resolved.max_refinement && cut_cells_by_side(mesh) &&
        point_decides_cut_cell(mesh, p)) {
      t.seeded[static_cast<std::size_t>(i)] = 1;
      message_printer()("Seed for flood-fill in the cut cells of material family: %s\n",
                        family_label(pj_material_point_family(i)));
      continue;
    }
    t.seeded[static_cast<std::size_t>(i)] = seed_with_cell(mesh, i, found[k]);
    // A material point inside the grid that finds no cell by the finest level would have its
    // volume filled from elsewhere or dropped: the mesh would not be the one asked for.
    if (!found[k] && mesh.level >= mesh.resolved.max_refinement && in_grid) lost.push_back(i);
  }
  if (!lost.empty()) {
    // A mistake in the input or the sizes, not in the fill: said once, in the user's terms.
    for (int i : lost) {
      const char* name = pj_material_point_name(i);
      message_printer()("Error: a material point inside the mesh region found no cell to seed its volume (%s, family "
                        "%s: the cells around it all cross the surfaces and none has its centre on its side); no mesh "
                        "is made (move the point away from the surfaces, or make the cells at the surfaces smaller: "
                        "they follow the surface sizes, or the triangles' own sizes for a surface read from a "
                        "domain file)\n",
                        name ? name : "", family_label(pj_material_point_family(i)));
    }
    return lost_seed_result;
  }
  int n = 0;
  for (int i = 0; i < mesh.n_cells; ++i)
    if (mesh.cells[i] && mesh.cells[i]->status() == UNSET) ++n;
  const int result = paintUnsetCells(mesh, n);
  if (result) message_printer()("internal error in painting of unset cells\n");
  const int discarded = discarded_status(mesh.resolved);
  // Where the cells no seed reached go at every level, a region closed in by cut cells at a coarse
  // level would be lost even when it is a seed's own (a block of the volume behind a wall's cut
  // cells): it stays unset for the finer levels to reach, and the finest drops it if none does.
  t.held_unset.clear();
  if (result == 0 && n > 0 && discarded == UNSET && mesh.level < mesh.resolved.max_refinement) {
    std::vector<int> parities;
    for (int i = 0; i < n_points; ++i) {
      double p[3];
      if (!seeds_its_region(mesh, i) || !material_point_in_grid(mesh, i, p)) continue;
      const int v = mesh.geometry.point_inside(p);
      if (v != 0) parities.push_back(v);
    }
    if (!parities.empty()) enclosed_unreached_cells(mesh, n, parities, t.held_unset);
  }
  if (discarded > 0) {
    for (int i = 0; i < mesh.n_cells; ++i)
      if (mesh.cells[i] && mesh.cells[i]->family == 0) mesh.cells[i]->set_status(discarded);
  }
  // Cells that no seed reached by the finest level (or in any pass after it) are dropped, but for
  // a point that waits for the gap rounds, or while they run: its region may hold them.
  if (mesh.level >= mesh.resolved.max_refinement && discarded > 0 && t.gap_points.empty() && !t.gap_rounds) {
    for (int i = 0; i < mesh.n_cells; ++i)
      if (mesh.cells[i] && mesh.cells[i]->status() == UNSET) mesh.cells[i]->set_status(discarded);
  }
  return result;
}

namespace {

// The cells of a level, filtered on the worker threads. The cells that share a list (the pieces
// of one split cell) go one after another, so the triangle records of the list are loaded once
// for all of them instead of once per piece. The work goes in units: a run of cells of that order
// whose lists are short, or one part of a long list for the run of pieces that share it (at the
// coarse levels a few cells hold most of the model, and whole cells would leave the other threads
// idle). Each unit leaves its kept triangles in its own output, and the merge takes every cell's
// part from there in cell order (a long list's parts joined in list order), so the result depends
// neither on the order (which follows the lists' addresses) nor on which thread ran which unit.
struct listed_cell {
  // First the sort key (from the list's address), then the number of kept triangles, then where
  // they start in the unit's output.
  uint32_t value;
  int32_t cell;
};

// Places [first, end) of the order; for a part of a long list, the pieces that share it and the
// part [list_first, list_end), with the kept count of each piece.
struct filter_unit {
  int32_t first;
  int32_t end;
  int32_t list_first;
  int32_t list_end;
  int32_t counts[Hex::pieces_at_once];
  bool is_part() const { return list_first >= 0; }
};

struct level_filter {
  const CartMesh* mesh;
  listed_cell* order;
  // A unit's thread writes only that unit's counts and output.
  filter_unit* units;
  std::vector<int32_t>* kept_lists;
  // Room for the pieces of one unit, kept by each worker from unit to unit and given back when
  // the level's filter is done. At the coarse levels a unit's lists hold millions of entries, and
  // the workers are parked between stages: room kept by each of them stayed through the finer
  // levels and the conversion, so the peak grew with the thread count. Null inside another
  // enumeration (whose worker numbers are not unique): each unit then takes room of its own.
  worker_scratch<std::vector<int32_t>>* room;
};

constexpr int filter_chunk_cells = 512;
// Cells per chunk of the fill's passes over the cell list.
constexpr int fill_chunk_cells = 4096;
// Lists longer than this are filtered in parts of this many triangles.
constexpr int32_t filter_part_triangles = 8192;

std::vector<int32_t>& filter_room(const level_filter& job, std::vector<int32_t>& own) {
  return job.room ? job.room->mine() : own;
}

// The run of pieces from place k (before end) that share the list of the first.
int shared_run(Hex* const* cells, const listed_cell* order, int k, int end, const Hex* pieces[Hex::pieces_at_once]) {
  pieces[0] = cells[order[k].cell];
  int n_pieces = 1;
  while (k + n_pieces < end && n_pieces < Hex::pieces_at_once) {
    const Hex* h = cells[order[k + n_pieces].cell];
    if (h->triangles != pieces[0]->triangles || h->n_triangles != pieces[0]->n_triangles) break;
    pieces[n_pieces++] = h;
  }
  return n_pieces;
}

// The kept parts of n pieces, each written to a slot of size entries from base, moved down to lie
// one after another in piece order; answers their total.
std::size_t pack_piece_parts(int32_t* base, std::size_t size, const int32_t* counts, int n) {
  std::size_t at = 0;
  for (int p = 0; p < n; ++p) {
    const int32_t* from = base + static_cast<std::size_t>(p) * size;
    if (from != base + at) std::memmove(base + at, from, sizeof(int32_t) * static_cast<std::size_t>(counts[p]));
    at += static_cast<std::size_t>(counts[p]);
  }
  return at;
}

void filter_part_unit(const level_filter& job, int index) {
  filter_unit& unit = job.units[index];
  Hex* const* cells = job.mesh->cells;
  const Hex* pieces[Hex::pieces_at_once];
  const int n_pieces = unit.end - unit.first;
  for (int p = 0; p < n_pieces; ++p) pieces[p] = cells[job.order[unit.first + p].cell];
  const std::size_t size = static_cast<std::size_t>(unit.list_end - unit.list_first);
  std::vector<int32_t> own;
  std::vector<int32_t>& scratch = filter_room(job, own);
  if (scratch.size() < size * static_cast<std::size_t>(n_pieces)) scratch.resize(size * static_cast<std::size_t>(n_pieces));
  Hex::overlapping_triangles_of_pieces(*job.mesh, pieces, n_pieces, unit.list_first, unit.list_end, scratch.data(),
                                       unit.counts);
  const std::size_t used = pack_piece_parts(scratch.data(), size, unit.counts, n_pieces);
  job.kept_lists[index].assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(used));
}

void filter_unset_chunk(int, int, int index, void* user_data) {
  auto* job = static_cast<level_filter*>(user_data);
  const filter_unit& unit = job->units[index];
  if (unit.is_part()) {
    filter_part_unit(*job, index);
    return;
  }
  const int first = unit.first, end = unit.end;
  Hex* const* cells = job->mesh->cells;
  std::vector<int32_t> own;
  std::vector<int32_t>& scratch = filter_room(*job, own);
  std::size_t need = 0;
  for (int k = first; k < end; ++k) need += static_cast<std::size_t>(cells[job->order[k].cell]->n_triangles);
  if (scratch.size() < need) scratch.resize(need);
  std::size_t used = 0;
  for (int k = first; k < end;) {
    // The run of pieces that share the list of the first (the sort put them side by side).
    const Hex* pieces[Hex::pieces_at_once];
    const int n_pieces = shared_run(cells, job->order, k, end, pieces);
    if (n_pieces == 1) {
      const int32_t n = pieces[0]->overlapping_triangles(*job->mesh, scratch.data() + used);
      job->order[k].value = static_cast<uint32_t>(n);
      used += static_cast<std::size_t>(n);
      ++k;
      continue;
    }
    // Each piece fills a slot of the list's length (the room reserved for it above); the kept
    // parts are then moved down to lie one after another in piece order.
    int32_t counts[Hex::pieces_at_once];
    int32_t* base = scratch.data() + used;
    Hex::overlapping_triangles_of_pieces(*job->mesh, pieces, n_pieces, base, counts);
    used += pack_piece_parts(base, static_cast<std::size_t>(pieces[0]->n_triangles), counts, n_pieces);
    for (int p = 0; p < n_pieces; ++p) job->order[k + p].value = static_cast<uint32_t>(counts[p]);
    k += n_pieces;
  }
  job->kept_lists[index].assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(used));
}

// The units of the order: a long list's run of pieces in parts, the other cells in runs of at
// most filter_chunk_cells. unit_of[k] is the unit of place k (for a long list, its first part).
std::vector<filter_unit> filter_units(Hex* const* cells, const listed_cell* order, int n_order,
                                      std::vector<int32_t>& unit_of) {
  std::vector<filter_unit> units;
  unit_of.assign(static_cast<std::size_t>(n_order), -1);
  auto is_long = [&](int k) { return cells[order[k].cell]->n_triangles > filter_part_triangles; };
  for (int k = 0; k < n_order;) {
    const int32_t u = static_cast<int32_t>(units.size());
    if (is_long(k)) {
      const Hex* pieces[Hex::pieces_at_once];
      const int n_pieces = shared_run(cells, order, k, n_order, pieces);
      const int32_t n = pieces[0]->n_triangles;
      for (int32_t t = 0; t < n; t += filter_part_triangles)
        units.push_back({k, k + n_pieces, t, n - t > filter_part_triangles ? t + filter_part_triangles : n, {}});
      for (int p = 0; p < n_pieces; ++p) unit_of[static_cast<std::size_t>(k + p)] = u;
      k += n_pieces;
      continue;
    }
    int end = k + 1;
    while (end < n_order && end - k < filter_chunk_cells && !is_long(end)) ++end;
    units.push_back({k, end, -1, -1, {}});
    for (int q = k; q < end; ++q) unit_of[static_cast<std::size_t>(q)] = u;
    k = end;
  }
  return units;
}

// Key of a list for the order: pieces of one cell share the address, so they get one key; two
// lists that meet on a key only end up less close together.
uint32_t list_key(const int32_t* list) {
  uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(list));
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(h >> 32);
}

}  // namespace

int fill_level(CartMesh& mesh) {
  mesh.clear_marks();
  // The exact tests of the new cells run on the worker threads and only read the lists (the
  // pieces of a split still share their parent's); the arena and the statuses are then updated
  // here in cell order, so every thread count leaves the same lists and the same arena.
  const int count = mesh.n_cells > 0 ? mesh.n_cells : 0;
  const int threads = mesh.n_threads > 1 ? mesh.n_threads : 1;
  // The cells with a list to filter, in cell order: counted and listed per chunk on the workers.
  auto listed = [](const Hex* h) { return h && h->status() == UNSET && h->n_triangles > 0; };
  std::vector<std::size_t> listed_before(static_cast<std::size_t>(chunk_count(count, fill_chunk_cells)) + 1, 0);
  auto count_listed = [&](int first, int end) {
    std::size_t k = 0;
    for (int i = first; i < end; ++i) k += listed(mesh.cells[i]) ? 1 : 0;
    listed_before[static_cast<std::size_t>(first / fill_chunk_cells) + 1] = k;
  };
  enumerate_chunks(count, fill_chunk_cells, threads, count_listed);
  for (std::size_t c = 1; c < listed_before.size(); ++c) listed_before[c] += listed_before[c - 1];
  const std::size_t n_listed = listed_before.back();
  std::vector<listed_cell> order;
  resize_on_touched_pages(order, n_listed, threads);
  auto list_cells = [&](int first, int end) {
    std::size_t at = listed_before[static_cast<std::size_t>(first / fill_chunk_cells)];
    for (int i = first; i < end; ++i)
      if (listed(mesh.cells[i])) order[at++] = {list_key(mesh.cells[i]->triangles), i};
  };
  enumerate_chunks(count, fill_chunk_cells, threads, list_cells);
  // The cell number breaks every tie: one sorted order, whatever the thread count.
  sort_on_threads(
      order.data(), order.size(),
      [](const listed_cell& a, const listed_cell& b) { return a.value != b.value ? a.value < b.value : a.cell < b.cell; },
      mesh.n_threads);
  // place[i]: 1 + the cell's place in the order, 0 for a cell without a list to filter.
  std::vector<int32_t> place;
  resize_on_touched_pages(place, static_cast<std::size_t>(count), threads);
  std::fill(place.begin(), place.end(), 0);
  const int n_order = static_cast<int>(n_listed);
  auto find_places = [&](int first, int end) {
    for (int k = first; k < end; ++k) place[static_cast<std::size_t>(order[static_cast<std::size_t>(k)].cell)] = k + 1;
  };
  enumerate_chunks(n_order, fill_chunk_cells, threads, find_places);
  std::vector<int32_t> unit_of;
  std::vector<filter_unit> units = filter_units(mesh.cells, order.data(), n_order, unit_of);
  const int n_units = static_cast<int>(units.size());
  std::vector<std::vector<int32_t>> kept_lists(units.size());
  worker_scratch<std::vector<int32_t>> room;
  level_filter job{&mesh, order.data(), units.data(), kept_lists.data(), enumeration_depth() == 0 ? &room : nullptr};
  enumerate_chunks(n_units, 1, &filter_unset_chunk, &job, threads);
  room.give_back();
  // Counts to starts within each run's output; a cell's count is then the distance to the next
  // start (or to the end of the run's output).
  for (const filter_unit& unit : units) {
    if (unit.is_part()) continue;
    uint32_t start = 0;
    for (int k = unit.first; k < unit.end; ++k) {
      const uint32_t n = order[static_cast<std::size_t>(k)].value;
      order[static_cast<std::size_t>(k)].value = start;
      start += n;
    }
  }
  // Pieces held with the cut cells they came from (see refit_keeping_cut_cells) keep the lists of
  // their parents where none of those triangles crosses them: the walls beside them take their
  // families from the triangles of the cut cell they were part of.
  std::vector<std::vector<int32_t>> held_lists;
  const std::vector<Hex*>& held = mesh.tables().cut_pieces;
  for (const Hex* h : held) held_lists.emplace_back(h->triangles, h->triangles + h->n_triangles);
  // Each listed cell's kept count is found on the workers; the calling thread then gives back the
  // old lists and takes the new ones in cell order, so the arena hands out the same lists in the
  // same order as one loop; the kept triangles are copied into them on the workers (the copies,
  // with the faults of fresh arena blocks, were most of the loop's time). A list filtered in
  // parts is copied part by part.
  auto first_part = [&](int32_t at) -> const filter_unit& { return units[static_cast<std::size_t>(unit_of[static_cast<std::size_t>(at)])]; };
  std::vector<int32_t> kept;
  resize_on_touched_pages(kept, n_listed, threads);
  auto count_kept = [&](int first, int end) {
    for (int32_t at = first; at < end; ++at) {
      const int32_t u = unit_of[static_cast<std::size_t>(at)];
      const filter_unit& unit = first_part(at);
      int32_t k = 0;
      if (!unit.is_part()) {
        const uint32_t begin = order[static_cast<std::size_t>(at)].value;
        const uint32_t finish = at + 1 == unit.end ? static_cast<uint32_t>(kept_lists[static_cast<std::size_t>(u)].size())
                                                   : order[static_cast<std::size_t>(at) + 1].value;
        k = static_cast<int32_t>(finish - begin);
      } else {
        const int piece = at - unit.first;
        for (int32_t q = u; q < n_units && units[static_cast<std::size_t>(q)].first == unit.first; ++q)
          k += units[static_cast<std::size_t>(q)].counts[piece];
      }
      kept[static_cast<std::size_t>(at)] = k;
    }
  };
  enumerate_chunks(n_order, fill_chunk_cells, threads, count_kept);
  int n = 0;
  for (int i = 0; i < count; ++i) {
    Hex* h = mesh.cells[i];
    if (!h || h->status() != UNSET) continue;
    const int32_t at = place[static_cast<std::size_t>(i)] - 1;
    h->release_triangles(&mesh);
    const int32_t k = at < 0 ? 0 : kept[static_cast<std::size_t>(at)];
    if (k > 0) {
      // As replace_triangles, with the copy left to the workers.
      h->triangles = mesh.triangle_arena.allocate(k);
      h->n_triangles = k;
      h->set_status(INTERSECTED);
    } else {
      ++n;
    }
  }
  auto copy_lists = [&](int first, int end) {
    for (int32_t at = first; at < end; ++at) {
      const int32_t k = kept[static_cast<std::size_t>(at)];
      if (k == 0) continue;
      int32_t* to = mesh.cells[order[static_cast<std::size_t>(at)].cell]->triangles;
      const int32_t u = unit_of[static_cast<std::size_t>(at)];
      const filter_unit& unit = first_part(at);
      if (!unit.is_part()) {
        const std::vector<int32_t>& out = kept_lists[static_cast<std::size_t>(u)];
        std::memcpy(to, out.data() + order[static_cast<std::size_t>(at)].value, static_cast<std::size_t>(k) * sizeof(int32_t));
        continue;
      }
      // The parts of the long list, in list order: each holds the pieces' kept triangles one
      // after another.
      const int piece = at - unit.first;
      for (int32_t q = u; q < n_units && units[static_cast<std::size_t>(q)].first == unit.first; ++q) {
        const filter_unit& part = units[static_cast<std::size_t>(q)];
        std::size_t from = 0;
        for (int p = 0; p < piece; ++p) from += static_cast<std::size_t>(part.counts[p]);
        const std::size_t m = static_cast<std::size_t>(part.counts[piece]);
        std::memcpy(to, kept_lists[static_cast<std::size_t>(q)].data() + from, m * sizeof(int32_t));
        to += m;
      }
    }
  };
  enumerate_chunks(n_order, 1024, threads, copy_lists);
  for (std::size_t k = 0; k < held.size(); ++k) {
    Hex* h = held[k];
    if (h->status() != UNSET) continue;
    h->replace_triangles(&mesh, held_lists[k].data(), static_cast<int32_t>(held_lists[k].size()));
    h->set_status(INTERSECTED);
    --n;
  }
  mesh.tables().cut_pieces.clear();
  (void)compact_triangle_lists(mesh);
  mesh.clear_marks();
  if (mesh.resolved.mesh_type == 0 && !mesh.options.one_sided_volume) return 0;
  const int result = mesh.resolved.volume_family_mode != 0 ? paint_materials(mesh) : paintUnsetCells(mesh, n);
  if (result == lost_seed_result) return 1;
  if (result) message_printer()("internal error: paint_unset_cells failed\n");
  return result;
}

void delete_orfn_cells(CartMesh& mesh) {
  mesh.clear_marks();
  int n = 0;
  for (int i = 0; i < mesh.n_cells; ++i) {
    if (mesh.cells[i] && mesh.cells[i]->family == 0) {
      mesh.cells[i]->set_mark(1);
      ++n;
    }
  }
  if (n == 0) return;
  delete_marked_cells(mesh);
  drop_empty_faces(mesh);
  message_printer()("Num. of ORFN cells deleted = %d\n", n);
}

int paint_all_unset(CartMesh& mesh) {
  mesh.clear_marks();
  int n = 0;
  for (int i = 0; i < mesh.n_cells; ++i)
    if (mesh.cells[i] && mesh.cells[i]->status() == UNSET) ++n;
  return paintUnsetCells(mesh, n);
}

int CartMesh::classify_cells() {
  const int result = fill_level(*this);
  if (result) {
    tables().held_unset.clear();
    return result;
  }
  const int discarded = discarded_status(resolved);
  if (discarded >= 0) {
    // The held cells are kept out of the deletion by a status of their own for its time.
    std::vector<Hex*>& held = tables().held_unset;
    for (Hex* h : held) h->set_status(FLOW);
    detach_faces_of_status(*this, discarded);
    delete_cells_of_status(*this, discarded);
    for (Hex* h : held) h->set_status(UNSET);
    held.clear();
  }
  drop_empty_faces(*this);
  return 0;
}

int triangle_material(CartMesh& mesh, const Hex* hex) {
  if (hex->n_triangles == 0) return 0;
  int best = -1;
  for (int32_t i = 0; i < hex->n_triangles; ++i) {
    const int f = mesh.geometry.tris[hex->triangles[i]].family(mesh.geometry);
    if (f > best) best = f;
  }
  const int n_points = pj_n_material_points();
  for (int i = 0; i < n_points; ++i)
    if (pj_material_point_exists(i) && pj_material_point_family(i) == best) return best;
  return 0;
}

int neighbor_material(CartMesh& mesh, const Hex* hex, int pass) {
  Hex* around[6];
  const int n = hex->face_neighbors(&mesh, around);
  int best = -1;
  for (int i = 0; i < n; ++i) {
    const Hex* h = around[i];
    if (h->status() == UNSET || h->family == 0) continue;
    if (pass == 0 && !painted(h)) continue;
    if (h->family > best && h->family < 0x7fffffff) best = static_cast<int>(h->family);
  }
  return best;
}

namespace {

bool decided_family(int64_t f) { return f > 0 && f < 0x7fffffff; }

}  // namespace

// The cut cells take the material of the side of the surface their witness points lie on: a cut
// cell whose witness a decided cell (a painted one, or a cut cell decided before) reaches along a
// segment that touches no triangle lies in that cell's region. The cells next to painted cells
// go first, in list order, then the rest breadth first from them. Answers how many got a family.
int assign_cut_cells_by_side(CartMesh& mesh, int n) {
  HexFace** links = mesh.tables().cell_faces.data();
  std::vector<double> reached_at(3 * static_cast<std::size_t>(n));
  std::vector<int32_t> queue;
  queue.reserve(static_cast<std::size_t>(n));
  box_item_list found;
  double witnesses[8][3];
  auto take = [&](Hex* c, const double from[3], int64_t fam) {
    const int nw = cut_cell_witnesses(mesh, *c, found, witnesses);
    const int k = reached_witness(mesh.geometry, from, witnesses, nw, found);
    if (k < 0) return false;
    c->family = fam;
    const std::size_t p = static_cast<std::size_t>(c->link);
    for (int a = 0; a < 3; ++a) reached_at[3 * p + static_cast<std::size_t>(a)] = witnesses[k][a];
    queue.push_back(static_cast<int32_t>(p));
    return true;
  };
  // A material point inside cut cells (where the cells around it are all cut, no seed cell was
  // found) decides the cut cells that hold it and whose witnesses it reaches.
  const int n_points = pj_n_material_points();
  for (int i = 0; i < n_points; ++i) {
    if (!seeds_its_region(mesh, i)) continue;
    const int fam = pj_material_point_family(i);
    if (!decided_family(fam)) continue;
    float loc[3];
    pj_material_point_location(i, loc);
    const double p[3] = {loc[0], loc[1], loc[2]};
    for (int j = 0; j < n; ++j) {
      Hex* c = mesh.cells[j];
      if (c->family != 0) continue;
      double box[6];
      c->bbox(mesh, box, 0);
      if (box_holds(box, p)) (void)take(c, p, fam);
    }
  }
  for (int j = 0; j < n; ++j) {
    Hex* c = mesh.cells[j];
    for (int s = 0; s < 6 && c->family == 0; ++s) {
      const Hex* nb = slot_neighbor(links, static_cast<uintptr_t>(j), s);
      if (!painted(nb) || !decided_family(nb->family)) continue;
      double from[3];
      nb->center(mesh, from);
      (void)take(c, from, nb->family);
    }
  }
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const uintptr_t p = static_cast<uintptr_t>(queue[q]);
    const Hex* c = mesh.cells[p];
    for (int s = 0; s < 6; ++s) {
      Hex* nb = slot_neighbor(links, p, s);
      if (!nb || nb->status() != INTERSECTED || nb->family != 0) continue;
      if (nb->link >= static_cast<uintptr_t>(n) || mesh.cells[nb->link] != nb) continue;
      (void)take(nb, &reached_at[3 * p], c->family);
    }
  }
  return static_cast<int>(queue.size());
}

int drop_unreached_cut_cells(CartMesh& mesh, int n) {
  mesh.clear_marks();
  box_item_list found;
  double witnesses[8][3];
  for (int j = 0; j < n; ++j) {
    Hex* c = mesh.cells[j];
    if (c->family != 0 || cut_cell_witnesses(mesh, *c, found, witnesses) == 0) continue;
    c->set_mark(1);
  }
  // A cell that stays beside a smaller one that goes would keep a face that no quad and no cell
  // closes (the small cell's face is only part of it): such a small cell stays too, until no kept
  // cell borders a smaller deleted one.
  HexFace** links = mesh.tables().cell_faces.data();
  for (bool changed = true; changed;) {
    changed = false;
    for (int j = 0; j < n; ++j) {
      Hex* c = mesh.cells[j];
      if (c->mark() == 0) continue;
      for (int s = 0; s < 6; ++s) {
        const Hex* nb = slot_neighbor(links, static_cast<uintptr_t>(j), s);
        if (!nb || nb->mark() != 0) continue;
        if (nb->size[0] > c->size[0] || nb->size[1] > c->size[1] || nb->size[2] > c->size[2]) {
          c->set_mark(0);
          changed = true;
          break;
        }
      }
    }
  }
  int dropped = 0;
  for (int j = 0; j < n; ++j) dropped += mesh.cells[j]->mark() != 0;
  if (dropped == 0) return 0;
  delete_marked_cells(mesh);
  drop_empty_faces(mesh);
  // The edges and the node table named the cells just freed.
  mesh.build_edges();
  mesh.build_node_table();
  message_printer()("Num. of cut cells in no material region deleted = %d\n", dropped);
  return dropped;
}

void CartMesh::assign_intersected_materials() {
  message_printer()("\n");
  message_printer()("Assigning materials for intersected cells...\n");
  int n = 0;
  for (int i = 0; i < n_cells; ++i) {
    Hex* h = cells[i];
    if (!h || h->status() != INTERSECTED) continue;
    h->family = 0;
    ++n;
  }
  if (n == 0) return;
  clear_marks();
  link_cell_faces(*this, n, INTERSECTED, nullptr, 0, -1, -1);
  (void)assign_cut_cells_by_side(*this, n);
  // Where every material point found its region and the cells no seed reached are dropped, a cut
  // cell whose centre (or an octant centre) lies off the surface but no decided cell reaches it
  // lies in such an unseeded region (inside a body, say), and goes with it.
  if (unreached_cells_are_dropped() && drop_unreached_cut_cells(*this, n) > 0) {
    // The cells still undecided are linked again for the rules below.
    n = 0;
    for (int i = 0; i < n_cells; ++i) {
      Hex* h = cells[i];
      if (!h || h->status() != INTERSECTED || h->family != 0) continue;
      ++n;
    }
    if (n == 0) return;
    clear_marks();
    link_cell_faces(*this, n, INTERSECTED, nullptr, 0, -1, -1);
  }
  // What the sides leave open (a cell whose witnesses no decided cell reaches: in a region no
  // material point seeds, or where the surface leaves no clear way) takes the material of its
  // triangles, then of its neighbours.
  int unset = 0;
  for (int j = 0; j < n; ++j) {
    Hex* h = cells[j];
    if (h->family != 0) continue;
    h->family = triangle_material(*this, h);
    if (h->family == 0) ++unset;
  }
  if (unset == 0) return;
  message_printer()("Trying material flood-fill for unset intersected cells...\n");
  for (int pass = 0; pass < 3; ++pass) {
    for (int j = 0; j < n; ++j) {
      Hex* h = cells[j];
      if (h->family != 0) continue;
      const int m = neighbor_material(*this, h, pass);
      if (m > 0) h->family = m;
    }
  }
  int left = 0;
  for (int i = 0; i < n_cells; ++i)
    if (cells[i] && cells[i]->status() == INTERSECTED && cells[i]->family == 0) ++left;
  message_printer()("Num. unset cells = %d\n", left);
}

}  // namespace gridbrick
