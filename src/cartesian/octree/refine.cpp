// The refinement loop: per level the marking rules (uniform, size, buffer layers, density
// polyhedra, proximity, transition ratio), the split of the marked cells with the relinking of
// their faces, the classification and the rebuilt edges and node table; then the repair passes.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/refine.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/cell_memory.h"
#include "cartesian/geometry/density_sizes.h"
#include "geometry/model.h"
#include "utils/available_memory.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

double largest_extent(const CartMesh& mesh, const Hex* h) {
  double e[3];
  h->extent(mesh, e);
  double m = e[0];
  if (e[1] > m) m = e[1];
  if (e[2] > m) m = e[2];
  return m;
}

void print_counts(const CartMesh* mesh) {
  message_printer()("Num. cells = %d\n", mesh->n_cells);
  message_printer()("Num. faces = %d\n", mesh->total_faces());
  message_printer()("Num. edges = %d\n", mesh->n_edges);
}

void refit_after_split(CartMesh* mesh) {
  (void)enforce_transition(*mesh);
  (void)split_marked(*mesh);
  if (mesh->classify_cells() != 0) mesh->fill_failed = 1;
  mesh->build_edges();
  mesh->build_node_table();
}

// The split of the repair passes after the last level, which only shape the cells: a cut cell
// split there keeps its extent. Were its pieces that no triangle crosses classified and dropped,
// the cut cells beside them would face finer gone cells in turn (a coarse side no element
// closes), and the splits would creep along the wall pass after pass. Where the cut cells become
// elements of their own (the default run), those pieces stay cut cells.
void split_keeping_cut_cells(CartMesh* mesh) {
  (void)enforce_transition(*mesh);
  (void)split_marked(*mesh);
  if (mesh->options.cut_cell_elements) {
    std::vector<Hex*>& pieces = mesh->tables().cut_pieces;
    pieces.clear();
    for (int i = 0; i < mesh->n_cells; ++i)
      if (mesh->cells[i]->mark() != 0 && mesh->cells[i]->status() == UNSET) pieces.push_back(mesh->cells[i]);
  }
}

// The split above, then the cells classified again and the edges and node table made anew.
void refit_keeping_cut_cells(CartMesh* mesh, bool keep_node_storage = false) {
  split_keeping_cut_cells(mesh);
  if (mesh->classify_cells() != 0) mesh->fill_failed = 1;
  mesh->build_edges();
  mesh->build_node_table(keep_node_storage);
}

// Before a level is split: the cells it would create against the memory the system has left.
// A level that cannot fit ends the run with the usual out-of-memory stop (before any file is
// written); one that fits lets the pools grow by at most what is available, so an estimate that
// was too low ends the same way.
// Answers the number of cells the level splits.
int64_t check_level_fits(const CartMesh* mesh, int level, int ratio) {
  int64_t marked = 0;
  for (int i = 0; i < mesh->n_cells; ++i) {
    const Hex* h = mesh->cells[i];
    if (h && h->mark() != 0 && h->size[0] >= ratio && h->size[1] >= ratio && h->size[2] >= ratio) ++marked;
  }
  const int64_t per_split = static_cast<int64_t>(ratio) * ratio * ratio - 1;
  char what[64];
  std::snprintf(what, sizeof what, "Refinement level %d", level);
  const int64_t available = weigh_new_cells(marked * per_split, what);
  set_pool_allowance(available < 0 ? -1 : available);
  return marked;
}

// On several threads, the records that splitting the marked cells surely takes are taken from
// the system before the split, which runs on one thread: every piece but one is a new cell, and
// every face between two pieces is a new face (the outer ones may be too, but how many depends
// on the neighbours). Their pages are then zeroed on the workers instead of in the split.
void reserve_split_records(CartMesh* mesh, int64_t marked, int ratio) {
  if (mesh->n_threads < 2 || marked <= 0) return;
  const int64_t r = ratio;
  mesh->hex_pool.reserve(static_cast<std::size_t>(marked * (r * r * r - 1)), mesh->n_threads);
  mesh->face_pool.reserve(static_cast<std::size_t>(marked * 3 * r * r * (r - 1)), mesh->n_threads);
}

}  // namespace

int64_t weigh_new_cells(int64_t cells, const char* what) {
  const int64_t available = available_memory_bytes();
  if (available < 0) return -1;
  const int64_t bytes = cells * bytes_per_new_cell;
  if (bytes > available) {
    message_printer()("%s would need about %lld more cells and %lld bytes; %lld bytes are available\n", what,
                      static_cast<long long>(cells), static_cast<long long>(bytes), static_cast<long long>(available));
    out_of_memory();
  }
  return available;
}

int buffer_layer_count(const CartMesh& mesh) {
  return mesh.settings.n_buffer_layers + (mesh.level == mesh.resolved.max_refinement ? 1 : 0);
}

int mark_buffer_layers(CartMesh& mesh, int n) {
  // Each pass marks the neighbours of the cells marked before it with 2 and then turns them into
  // 1, so any number of layers can be counted without a counter in the cells.
  int total = 0;
  for (int pass = 0; pass < n; ++pass) {
    int added = 0;
    for (int d = 0; d < 3; ++d) {
      for (int i = 0; i < mesh.n_faces[d]; ++i) {
        HexFace* f = mesh.faces[d][i];
        if (!f || !f->adj[0] || !f->adj[1]) continue;
        Hex* a = f->adj[0];
        Hex* b = f->adj[1];
        if (a->mark() == 1 && b->mark() == 0) {
          b->set_mark(2);
          ++added;
        } else if (b->mark() == 1 && a->mark() == 0) {
          a->set_mark(2);
          ++added;
        }
      }
    }
    for (int i = 0; i < mesh.n_cells; ++i)
      if (mesh.cells[i]->mark() == 2) mesh.cells[i]->set_mark(1);
    total += added;
    if (added == 0) break;
  }
  return total;
}

namespace {

// The size rule of one cell: it reads the cell's own list and writes only the cell's mark, so the
// cells are marked on the worker threads.
struct size_rule {
  CartMesh* mesh;
};

void mark_cell_by_size(const CartMesh& mesh, Hex* h) {
  const mesher_settings& s = mesh.settings;
  const double m = mesh.resolved.min_size;
  const double L = largest_extent(mesh, h);
  if (h->status() != INTERSECTED) {
    if (!mesh.options.refine.split_uncut_cells_by_size || (s.uniform && mesh.resolved.volume_family_mode)) return;
    if (L > m) h->set_mark(1);
    return;
  }
  // Only whether some triangle is smaller than the cell matters, so the scan of the cell's list
  // stops at the first one (a coarse cell holds most of the model): an answer under L marks the
  // cell as the smallest would (an answer at 1e10 or more then means L is past 1e10, which marks
  // it in both rules below).
  const double surface = h->surface_size(mesh.geometry, L);
  if (L > m && surface == 1e10) {
    h->set_mark(1);
    return;
  }
  // Without model sizes a triangle's size is its box diagonal, so the surface size already is the
  // smallest own triangle size; with them it is the size the rule compares.
  if (L > surface) h->set_mark(1);
}

void mark_chunk_by_size(int first, int end, int, void* user) {
  const auto* rule = static_cast<const size_rule*>(user);
  for (int i = first; i < end; ++i) mark_cell_by_size(*rule->mesh, rule->mesh->cells[i]);
}

}  // namespace

void mark_by_size(CartMesh& mesh) {
  size_rule rule{&mesh};
  const int threads = mesh.n_threads > 1 ? mesh.n_threads : 1;
  // At the coarse levels a few cells hold most of the model, and a cell's rule reads its whole
  // list: there the chunks get smaller, down to one cell, so that every thread gets cells.
  const int chunk = std::clamp(mesh.n_cells / (8 * threads), 1, 2048);
  enumerate_chunks(mesh.n_cells, chunk, &mark_chunk_by_size, &rule, threads);
}

void mark_by_density(CartMesh& mesh) {
  if (mesh.settings.uniform || n_density_polys() == 0) return;
  for (int i = 0; i < mesh.n_cells; ++i) {
    Hex* h = mesh.cells[i];
    if (h->mark() != 0) continue;
    int k = -1;
    if (h->find_density_poly(mesh, &k) && largest_extent(mesh, h) > density_poly_size(k)) h->set_mark(1);
  }
}

void mark_by_proximity(CartMesh& mesh) {
  float natural = 0.0f, refinement = 0.0f, gap = 0.0f;
  int ignore = 0;
  if (pj_model_exists()) pj_natural_size_params(&natural, &refinement, &gap, &ignore);
  if (!(natural > 0.0f) || !mesh.options.refine.natural_size_levels || mesh.geometry.empty()) return;
  int count = 0;
  for (int i = 0; i < mesh.n_cells; ++i) {
    Hex* h = mesh.cells[i];
    if (h->status() != INTERSECTED || h->mark() != 0) continue;
    double p = 1e300;
    for (int32_t k = 0; k < h->n_triangles; ++k) {
      const double v = mesh.geometry.tris[h->triangles[k]].proximity;
      if (v < p) p = v;
    }
    if (largest_extent(mesh, h) > p / 3.5) {
      h->set_mark(1);
      ++count;
    }
  }
  if (count > 0) message_printer()("Num. cells tagged by proximity check = %d\n", count);
}

int mark_by_curvature(CartMesh& mesh, Hex* hex) {
  if (hex->status() != INTERSECTED || !pj_model_exists()) return 0;
  float natural = 0.0f, refinement = 0.0f, gap = 0.0f;
  int ignore = 0;
  pj_natural_size_params(&natural, &refinement, &gap, &ignore);
  if (!(natural > 0.0f)) return 0;
  bool split = largest_extent(mesh, hex) > pj_model_max_size();
  // Without a refinement count no angle is too wide.
  if (!split && refinement > 0.0f) split = hex->max_normal_angle(mesh.geometry) > 2.0 * 3.14159265358979323846 / refinement;
  if (!split) return 0;
  hex->set_mark(1);
  return 1;
}

int mark_rectangular(CartMesh& mesh) {
  int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (!h || h->mark() == 0) continue;
    for (int a = 0; a < 3; ++a) {
      if (!any || h->ijk[a] < lo[a]) lo[a] = h->ijk[a];
      if (!any || h->ijk[a] > hi[a]) hi[a] = h->ijk[a];
    }
    any = true;
  }
  if (!any) return 0;
  int count = 0;
  for (int i = 0; i < mesh.n_cells; ++i) {
    Hex* h = mesh.cells[i];
    if (!h || h->mark() != 0) continue;
    bool inside = true;
    for (int a = 0; a < 3 && inside; ++a) inside = h->ijk[a] >= lo[a] && h->ijk[a] <= hi[a];
    if (!inside) continue;
    h->set_mark(1);
    ++count;
  }
  if (count > 0) message_printer()("Num. cells marked by rectangular refinement = %d\n", count);
  return count;
}

namespace {

// Marks the cells the 2 to 1 (or 3 to 1) transition needs beside the marked ones, until none is
// added; returns how many it marked.
int mark_for_transition(CartMesh* mesh) {
  const int r = mesh->settings.transition_ratio;
  HexFace** const* faces = mesh->faces;
  const int* n_faces = mesh->n_faces;
  int total = 0;
  for (;;) {
    int marked = 0;
    for (int d = 0; d < 3; ++d) {
      const int t = (d + 1) % 3;
      for (int i = 0; i < n_faces[d]; ++i) {
        HexFace* f = faces[d][i];
        if (!f || !f->hanging() || !f->adj[0] || !f->adj[1]) continue;
        Hex* lo = f->adj[0];
        Hex* hi = f->adj[1];
        const bool lm = lo->mark() != 0, hm = hi->mark() != 0;
        if (lm == hm) continue;
        if (lm) {
          if (static_cast<int>(static_cast<double>(hi->size[t]) / lo->size[t] + 0.1) >= r) {
            hi->set_mark(1);
            ++marked;
          }
        } else if (static_cast<int>(static_cast<double>(lo->size[t]) / hi->size[t] + 0.1) >= r) {
          lo->set_mark(1);
          ++marked;
        }
      }
    }
    total += marked;
    if (marked == 0) break;
  }
  return total;
}

}  // namespace

int enforce_transition(CartMesh& mesh) {
  const int total = mark_for_transition(&mesh);
  flag_faces_of_marked_coarse_cells(mesh);
  if (total > 0)
    message_printer()("num. cells tagged by enforcing %d to 1 transition = %d\n", mesh.settings.transition_ratio, total);
  return total;
}

void mark_level(CartMesh& mesh) {
  mesh.clear_marks();
  const mesher_settings& s = mesh.settings;
  if (s.uniform) {
    for (int i = 0; i < mesh.n_cells; ++i)
      if (!mesh.resolved.volume_family_mode || mesh.cells[i]->status() == INTERSECTED) mesh.cells[i]->set_mark(1);
  }
  mark_by_size(mesh);
  (void)mark_buffer_layers(mesh, buffer_layer_count(mesh));
  mark_by_density(mesh);
  mark_by_proximity(mesh);
  (void)enforce_transition(mesh);
  if (mesh.options.refine.unmark_unreached_cells) unmark_unreached_cells(mesh);
}

void unmark_unreached_cells(CartMesh& mesh) {
  if (!mesh.unreached_cells_are_dropped()) return;
  const auto unreached = [](const Hex* h) { return h->status() == UNSET && h->n_triangles == 0; };
  // The unreached cells touching a kept one split as before: their pieces shape the faces the
  // kept cells are left with when they go. The link word is free between the splits.
  for (int i = 0; i < mesh.n_cells; ++i)
    if (mesh.cells[i]) mesh.cells[i]->link = 0;
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < mesh.n_faces[d]; ++i) {
      const HexFace* f = mesh.faces[d][i];
      if (!f || !f->adj[0] || !f->adj[1]) continue;
      const bool u0 = unreached(f->adj[0]), u1 = unreached(f->adj[1]);
      if (u0 && !u1) f->adj[0]->link = 1;
      if (u1 && !u0) f->adj[1]->link = 1;
    }
  }
  int unmarked = 0;
  for (int i = 0; i < mesh.n_cells; ++i) {
    Hex* h = mesh.cells[i];
    if (h && h->mark() != 0 && h->link == 0 && unreached(h)) {
      h->set_mark(0);
      ++unmarked;
    }
  }
  for (int i = 0; i < mesh.n_cells; ++i)
    if (mesh.cells[i]) mesh.cells[i]->link = 0;
  if (unmarked == 0) return;
  // The transition only adds marks, so marking back from the smaller set cannot reach a cell the
  // first pass left unmarked: every other cell splits as it would have.
  (void)mark_for_transition(&mesh);
  flag_faces_of_marked_coarse_cells(mesh);
}

namespace {

constexpr int split_chunk_cells = 4096;

// The splits of one step on the worker threads. The workers find the cells of the step, per
// chunk, and count them; the calling thread then takes the records from the pools in cell order
// (so the pools hand out the same records in the same order as one loop) and grows the lists as
// that loop would; the workers then make the splits, each writing only its cell and its records,
// and put the pieces and faces at the places the loop would give them.
int split_step_on_threads(CartMesh& mesh, int axis, int step, int threads) {
  const int n0 = mesh.n_cells;
  Hex** cells = mesh.cells;
  const int chunks = (n0 + split_chunk_cells - 1) / split_chunk_cells;
  std::vector<int> before(static_cast<std::size_t>(chunks) + 1, 0);
  auto count = [&](int first, int end) {
    int k = 0;
    for (int i = first; i < end; ++i) k += cells[i]->mark() == step ? 1 : 0;
    before[static_cast<std::size_t>(first / split_chunk_cells) + 1] = k;
  };
  enumerate_chunks(n0, split_chunk_cells, threads, count);
  for (int c = 0; c < chunks; ++c) before[static_cast<std::size_t>(c) + 1] += before[static_cast<std::size_t>(c)];
  const int k = before[static_cast<std::size_t>(chunks)];
  if (k == 0) return 0;
  std::vector<int> which;
  std::vector<int32_t> list_size;
  resize_on_touched_pages(which, static_cast<std::size_t>(k), threads);
  resize_on_touched_pages(list_size, static_cast<std::size_t>(k), threads);
  auto gather = [&](int first, int end) {
    int q = before[static_cast<std::size_t>(first / split_chunk_cells)];
    for (int i = first; i < end; ++i) {
      const Hex* h = cells[i];
      if (h->mark() != step) continue;
      which[static_cast<std::size_t>(q)] = i;
      list_size[static_cast<std::size_t>(q)] = h->split_piece_needs_list() ? h->n_triangles : 0;
      ++q;
    }
  };
  enumerate_chunks(n0, split_chunk_cells, threads, gather);
  std::vector<Hex::split_records> records;
  resize_on_touched_pages(records, static_cast<std::size_t>(k), threads);
  for (std::size_t q = 0; q < records.size(); ++q) {
    records[q].piece = mesh.hex_pool.allocate();
    records[q].face = mesh.face_pool.allocate();
    records[q].list = list_size[q] > 0 ? mesh.triangle_arena.allocate(list_size[q]) : nullptr;
  }
  const int f0 = mesh.n_faces[axis];
  reserve_cells(mesh, static_cast<long long>(n0) + k);
  reserve_faces(mesh, axis, static_cast<long long>(f0) + k);
  mesh.n_cells += k;
  mesh.n_faces[axis] += k;
  Hex** out_cells = mesh.cells;
  HexFace** out_faces = mesh.faces[axis];
  auto split = [&](int first, int end) {
    for (int q = first; q < end; ++q) {
      HexFace* face = nullptr;
      Hex* piece = out_cells[which[static_cast<std::size_t>(q)]]->split_into(mesh, axis, step,
                                                                             records[static_cast<std::size_t>(q)], &face);
      out_cells[n0 + q] = piece;
      out_faces[f0 + q] = face;
    }
  };
  enumerate_chunks(k, split_chunk_cells, threads, split);
  return k;
}

}  // namespace

int split_marked(CartMesh& mesh) {
  const int r = mesh.settings.transition_ratio;
  const int threads = mesh.n_threads > 1 ? mesh.n_threads : 1;
  // A cell whose extent is already below the ratio on some axis cannot be cut again.
  auto stop_thin = [&mesh, r](int first, int end) {
    for (int i = first; i < end; ++i) {
      Hex* h = mesh.cells[i];
      if (h->mark() != 0 && (h->size[0] < r || h->size[1] < r || h->size[2] < r)) h->set_mark(0);
    }
  };
  enumerate_chunks(mesh.n_cells, split_chunk_cells, threads, stop_thin);
  // Every marked cell ends as at most r pieces along each axis: the cell list is grown once for
  // all the steps (it was copied several times over as the steps added their pieces).
  std::vector<int> marked(static_cast<std::size_t>(chunk_count(mesh.n_cells, split_chunk_cells)), 0);
  auto count_marked = [&mesh, &marked](int first, int end) {
    int k = 0;
    for (int i = first; i < end; ++i) k += mesh.cells[i]->mark() != 0 ? 1 : 0;
    marked[static_cast<std::size_t>(first / split_chunk_cells)] = k;
  };
  enumerate_chunks(mesh.n_cells, split_chunk_cells, threads, count_marked);
  long long n_marked = 0;
  for (const int k : marked) n_marked += k;
  if (n_marked > 0) reserve_cells(mesh, mesh.n_cells + n_marked * (static_cast<long long>(r) * r * r - 1));
  int cuts = 0;
  for (int a = 0; a < 3; ++a) {
    for (int s = 1; s < r; ++s) {
      auto clear_links = [&mesh](int first, int end) {
        for (int i = first; i < end; ++i) mesh.cells[i]->link = 0;
      };
      enumerate_chunks(mesh.n_cells, split_chunk_cells, threads, clear_links);
      const int n0 = mesh.n_cells;
      if (threads > 1 && n0 >= 2 * split_chunk_cells) {
        cuts += split_step_on_threads(mesh, a, s, threads);
      } else {
        for (int i = 0; i < n0; ++i) {
          if (mesh.cells[i]->mark() == s) {
            mesh.cells[i]->split(&mesh, a, s);
            ++cuts;
          }
        }
      }
      update_faces_after_split(mesh, a, s);
    }
  }
  update_hanging_flags(mesh);
  return cuts;
}

namespace {

// A face that a split makes: its two cells and its flags. The threaded relinking collects these
// per chunk of old faces and makes them in face order afterwards, so the pool hands out the same
// records and the face lists grow in the same order as in one pass.
struct made_face {
  Hex* pair[2];
  uint8_t flags;
};

constexpr int relink_chunk_faces = 1024;

}  // namespace

void update_faces_after_split(CartMesh& mesh, int axis, int step) {
  const int r = mesh.settings.transition_ratio;
  const int threads = mesh.n_threads > 1 ? mesh.n_threads : 1;
  // Each pass below writes only the face it looks at and reads cells' links, which the split
  // set and nothing here changes: chunks of faces go to the worker threads.
  HexFace** along = mesh.faces[axis];
  auto move_low_sides = [along](int first, int end) {
    for (int i = first; i < end; ++i) {
      HexFace* f = along[i];
      if (!f || !f->adj[0]) continue;
      Hex* l = f->adj[0]->link_hex();
      if (l && l != f->adj[1]) f->adj[0] = l;
    }
  };
  enumerate_chunks(mesh.n_faces[axis], relink_chunk_faces, threads, move_low_sides);
  for (int d = 0; d < 3; ++d) {
    if (d == axis) continue;
    const int n0 = mesh.n_faces[d];
    HexFace** list = mesh.faces[d];
    auto move_coarse_side = [axis, d, r, step](HexFace* f) {
      if (!(f->flags & HexFace::coarse_marked_bit)) return;
      const int side = f->coarse_side();
      Hex* coarse = f->adj[side];
      if (!coarse || !coarse->link) return;
      const int p = f->position();
      int q = axis == (d + 1) % 3 ? p % r : p / r;
      if (step == 1) {
        if (q >= 1) f->adj[side] = coarse->link_hex();
      } else if (q >= 1) {
        q -= step - 1;
        if (q >= 1) f->adj[side] = coarse->link_hex();
      }
    };
    // A face beside a split cell gets a twin towards the cell's new piece.
    auto twin_of = [](const HexFace* f, made_face& m) {
      const bool marked_coarse = (f->flags & HexFace::coarse_marked_bit) != 0;
      m.pair[0] = f->adj[0];
      m.pair[1] = f->adj[1];
      bool took = false;
      for (int l = 0; l < 2; ++l) {
        if (!m.pair[l] || !m.pair[l]->link) continue;
        if (marked_coarse && l == f->coarse_side()) continue;
        m.pair[l] = m.pair[l]->link_hex();
        took = true;
      }
      m.flags = marked_coarse ? static_cast<uint8_t>(f->flags & 0x7f) : 0;
      return took;
    };
    auto make = [&mesh, d](const made_face& m) {
      HexFace* nf = new_face(&mesh, m.pair[0], m.pair[1]);
      nf->flags = m.flags;
      mesh.add_face(nf, d);
    };
    const int chunks = chunk_count(n0, relink_chunk_faces);
    if (threads == 1 || chunks < 2) {
      // One walk: a face's coarse side moves to the piece that holds it, then the face is split
      // for the cells cut on either side. Each step reads and changes only its own face (the new
      // faces go after the walked ones, and the list may move as it grows), so doing both per
      // face changes nothing.
      for (int i = 0; i < n0; ++i) {
        HexFace* f = mesh.faces[d][i];
        if (!f) continue;
        move_coarse_side(f);
        made_face m;
        if (twin_of(f, m)) make(m);
      }
      continue;
    }
    auto move_coarse_sides = [list, &move_coarse_side](int first, int end) {
      for (int i = first; i < end; ++i)
        if (list[i]) move_coarse_side(list[i]);
    };
    enumerate_chunks(n0, relink_chunk_faces, threads, move_coarse_sides);
    std::vector<std::vector<made_face>> made(static_cast<std::size_t>(chunks));
    auto find_twins = [list, &made, &twin_of](int first, int end) {
      std::vector<made_face>& out = made[static_cast<std::size_t>(first / relink_chunk_faces)];
      for (int i = first; i < end; ++i) {
        made_face m;
        if (list[i] && twin_of(list[i], m)) out.push_back(m);
      }
    };
    enumerate_chunks(n0, relink_chunk_faces, threads, find_twins);
    // The records are taken from the pool and the list grown here, in face order, as make would
    // take and grow them one by one; the faces are then filled in on the workers (the first
    // touch of fresh pool pages with them), each at the place make would have put it.
    std::vector<std::size_t> made_before(made.size() + 1, 0);
    for (std::size_t c = 0; c < made.size(); ++c) made_before[c + 1] = made_before[c] + made[c].size();
    const std::size_t n_made = made_before[made.size()];
    std::vector<void*> records;
    resize_on_touched_pages(records, n_made, threads);
    for (void*& r : records) r = mesh.face_pool.allocate();
    reserve_faces(mesh, d, static_cast<long long>(n0) + static_cast<long long>(n_made));
    mesh.n_faces[d] += static_cast<int>(n_made);
    HexFace** out_faces = mesh.faces[d];
    auto fill = [&](int first, int end) {
      for (int c = first; c < end; ++c) {
        std::size_t at = made_before[static_cast<std::size_t>(c)];
        for (const made_face& m : made[static_cast<std::size_t>(c)]) {
          HexFace* nf = new (records[at]) HexFace;
          nf->adj[0] = m.pair[0];
          nf->adj[1] = m.pair[1];
          nf->flags = m.flags;
          out_faces[static_cast<std::size_t>(n0) + at] = nf;
          ++at;
        }
      }
    };
    enumerate_chunks(chunks, 1, threads, fill);
  }
}

void update_hanging_flags(CartMesh& mesh) {
  // Each face's flags follow from the face and its two cells alone: chunks of faces go to the
  // worker threads.
  for (int d = 0; d < 3; ++d) {
    const int t = d == 0 ? 1 : 0;
    HexFace** list = mesh.faces[d];
    auto body = [&mesh, list, d, t](int first, int end) {
      for (int i = first; i < end; ++i) {
        HexFace* f = list[i];
        if (!f) continue;
        if (f->flags & HexFace::coarse_marked_bit) f->flags = static_cast<uint8_t>(f->flags & ~HexFace::hanging_bit);
        if (!f->adj[0] || !f->adj[1]) {
          if (f->hanging() && !f->adj[f->coarse_side()])
            f->flags = static_cast<uint8_t>(f->flags & ~HexFace::hanging_bit);
          continue;
        }
        if (f->adj[0]->size[t] != f->adj[1]->size[t] && face_set_subface_position(mesh, f, d) == 0) {
          f->flags = static_cast<uint8_t>(f->flags | HexFace::hanging_bit);
        } else {
          f->flags = static_cast<uint8_t>(f->flags & ~HexFace::hanging_bit);
        }
      }
    };
    enumerate_chunks(mesh.n_faces[d], 4096, mesh.n_threads > 1 ? mesh.n_threads : 1, body);
  }
}

int resolve_dangling_faces(CartMesh& mesh) {
  const mesher_settings& s = mesh.settings;
  const int r = s.transition_ratio;
  mesh.clear_marks();
  int count = 0;
  if (mesh.options.refine.split_at_open_hanging_faces) {
    for (int d = 0; d < 3; ++d) {
      for (int i = 0; i < mesh.n_faces[d]; ++i) {
        HexFace* f = mesh.faces[d][i];
        if (!f || !f->hanging()) continue;
        Hex* coarse = f->adj[f->coarse_side()];
        Hex* fine = f->adj[1 - f->coarse_side()];
        if (fine || !coarse || coarse->mark() != 0) continue;
        coarse->set_mark(1);
        ++count;
      }
    }
  }
  for (int e = 0; e < mesh.n_edges; ++e) {
    const HexEdge* edge = mesh.edges[e];
    const int nf = edge->n_faces();
    if (nf <= 2) continue;
    Hex* around[8];
    int n = 0;
    int m = 0x7fffffff;
    for (int k = 0; k < nf; ++k) {
      const HexFace* f = edge->faces[k];
      for (Hex* h : f->adj) {
        if (!h) continue;
        around[n++] = h;
        if (h->size[0] < m) m = h->size[0];
      }
      if (!f->adj[1] && f->hanging() && f->adj[0]) {
        const int c = f->adj[0]->size[0] / r;
        if (c < m) m = c;
      }
    }
    // The divisor stays at least one grid unit.
    if (m < 1) m = 1;
    for (int k = 0; k < n; ++k) {
      Hex* h = around[k];
      if (h->size[0] / m >= r && h->size[0] >= r && h->size[1] >= r && h->size[2] >= r) {
        h->set_mark(1);
        ++count;
      }
    }
  }
  if (count == 0) return 0;
  refit_keeping_cut_cells(&mesh);
  message_printer()("Num of coarse cells split = %d\n", count);
  print_counts(&mesh);
  return count;
}

namespace {

// refit_keeping_cut_cells for a degenerate-corner round, whose rule reads the cells around a node
// as a set: the node table follows the split and the fill's deletions in place (a round splits a
// few hundred cells of a grid whose whole table each rebuild remade).
void refit_updating_node_table(CartMesh* mesh) {
  split_keeping_cut_cells(mesh);
  const bool in_place = update_node_table_at_pieces(*mesh);
  std::vector<Hex*> before;
  if (in_place) before.assign(mesh->cells, mesh->cells + mesh->n_cells);
  if (mesh->classify_cells() != 0) mesh->fill_failed = 1;
  mesh->build_edges();
  if (!in_place) {
    mesh->build_node_table(true);
    return;
  }
  if (mesh->n_cells == static_cast<int>(before.size())) return;
  // The fill only deletes, and its compaction keeps the order of the cells left: one walk down both
  // lists finds the deleted ones. Should the order not hold, the lists are compared as sets.
  std::vector<Hex*> removed;
  int left = 0;
  for (Hex* h : before) {
    if (left < mesh->n_cells && mesh->cells[left] == h) ++left;
    else removed.push_back(h);
  }
  if (left != mesh->n_cells) {
    std::vector<Hex*> after(mesh->cells, mesh->cells + mesh->n_cells);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    removed.clear();
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
  }
  std::sort(removed.begin(), removed.end());
  drop_cells_from_node_table(*mesh, removed);
}

// What Hex::mark_gap_corners does over a run of cells, without doing it: the cells it would mark
// and the node lookups it would report, each in its order. Runs of cells go to the workers.
struct gap_corner_run {
  std::vector<Hex*> marks;
  std::vector<node_lookup> problems;
};

}  // namespace

int mark_gap_corner_cells(CartMesh& mesh) {
  mesh.clear_marks();
  cart_tables& t = mesh.tables();
  if (t.node_table_built) t.nodes.refresh();
  // The marks go on in cell order afterwards: a mark is never read by the search, so the marks
  // and the lookup messages are those of the walk that marks as it goes.
  constexpr int run_cells = 2048;
  const int kept = mesh.kept_status();
  std::vector<gap_corner_run> runs(static_cast<std::size_t>(chunk_count(mesh.n_cells, run_cells)));
  auto search = [&](int first, int end) {
    gap_corner_run& run = runs[static_cast<std::size_t>(first / run_cells)];
    for (int i = first; i < end; ++i) find_gap_corners(mesh, mesh.cells[i], kept, run.marks, run.problems);
  };
  enumerate_chunks(mesh.n_cells, run_cells, std::max(1, mesh.n_threads), search);
  int count = 0;
  for (const gap_corner_run& run : runs) {
    for (node_lookup problem : run.problems) say_node_lookup(problem);
    for (Hex* h : run.marks) h->set_mark(1);
    count += static_cast<int>(run.marks.size());
  }
  return count;
}

int resolve_degenerate_corners(CartMesh& mesh) {
  if (mark_gap_corner_cells(mesh) == 0) return 0;
  refit_updating_node_table(&mesh);
  return 1;
}

namespace {

// The cell of the mesh whose extent, `scale` or a larger power of 2 times that of `unit` (at most
// `limit` grid units on an axis), holds the finest grid cell at p; null when the grid has none. Cells are found by their least corner, which
// a cell of ratio 2 has at a multiple of its extent.
Hex* holding_cell(const cart_tables& t, const int p[3], const Hex* unit, int scale, int limit) {
  for (int64_t m = scale; m * unit->size[0] <= limit && m * unit->size[1] <= limit && m * unit->size[2] <= limit;
       m *= 2) {
    int q[3];
    for (int a = 0; a < 3; ++a) {
      const int s = static_cast<int>(unit->size[a] * m);
      if (p[a] < 0) return nullptr;
      q[a] = p[a] / s * s;
    }
    const uint64_t* slot = t.cell_table.find(ijk_key(q));
    if (!slot) continue;
    Hex* h = reinterpret_cast<Hex*>(static_cast<uintptr_t>(*slot));
    bool holds = true;
    for (int a = 0; a < 3; ++a) holds = holds && h->size[a] == unit->size[a] * m;
    if (holds) return h;
  }
  return nullptr;
}

}  // namespace

int mark_unbalanced_nodes(CartMesh& mesh) {
  const int r = mesh.settings.transition_ratio;
  const int kept = mesh.kept_status();
  cart_tables& t = mesh.tables();
  if (!t.node_table_built) mesh.build_node_table();
  // A coarse cell can hold a node inside one of its edges without any face having the node as a
  // corner: such cells are found by position (ratio 2 keeps every cell at a multiple of its
  // extent).
  const bool by_position = r == 2 && !t.cell_table_built && mesh.build_cell_table() == 0;
  const int limit = std::max({mesh.resolved.axis_extent[0], mesh.resolved.axis_extent[1], mesh.resolved.axis_extent[2]});
  int marked = 0;
  auto mark = [&](Hex* h, int smallest) {
    // The same reading of a size ratio as the transition rule, one level further.
    if (h->mark() != 0 || static_cast<int>(static_cast<double>(h->size[0]) / smallest + 0.1) < r * r) return;
    if (h->size[0] < r || h->size[1] < r || h->size[2] < r) return;
    h->set_mark(1);
    ++marked;
  };
  for (const HexNode& node : t.nodes) {
    const int n = node.n_cells();
    if (n < 1) continue;
    const Hex* finest = node.cells[0];
    bool any_kept = false;
    int covered = 0;  // bit o: octant o round the node (bit a of o: the high side of axis a) is held
    for (int i = 0; i < n; ++i) {
      const Hex* h = node.cells[i];
      if (h->size[0] < finest->size[0]) finest = h;
      if (h->status() == kept || h->status() == INTERSECTED) any_kept = true;
      int sides[3];  // bit 0: the cell reaches below the node on the axis, bit 1: above it
      for (int a = 0; a < 3; ++a)
        sides[a] = (h->ijk[a] < node.ijk[a] ? 1 : 0) | (h->ijk[a] + h->size[a] > node.ijk[a] ? 2 : 0);
      for (int o = 0; o < 8; ++o) {
        bool in = true;
        for (int a = 0; a < 3; ++a) in = in && (sides[a] & ((o >> a & 1) ? 2 : 1)) != 0;
        if (in) covered |= 1 << o;
      }
    }
    const int smallest = finest->size[0];
    if (!any_kept || smallest < 1) continue;
    for (int i = 0; i < n; ++i) mark(node.cells[i], smallest);
    if (!by_position || covered == 0xff) continue;
    for (int o = 0; o < 8; ++o) {
      if (covered & (1 << o)) continue;
      int p[3];
      for (int a = 0; a < 3; ++a) p[a] = (o >> a & 1) ? node.ijk[a] : node.ijk[a] - 1;
      if (Hex* h = holding_cell(t, p, finest, r * r, limit)) mark(h, smallest);
    }
  }
  if (by_position) {
    t.cell_table.clear();
    t.cell_table_built = false;
  }
  return marked;
}

int balance_node_sizes(CartMesh& mesh) {
  int total = 0;
  // Each round splits the coarse cells of every unbalanced node once, so the levels bound the
  // rounds.
  for (int round = 0; round <= mesh.resolved.max_level_allowed; ++round) {
    mesh.clear_marks();
    const int marked = mark_unbalanced_nodes(mesh);
    if (marked == 0) break;
    refit_after_split(&mesh);
    total += marked;
  }
  if (total > 0) {
    message_printer()("Num. cells split to balance grid nodes = %d\n", total);
    print_counts(&mesh);
  }
  return total;
}

bool splits_for_gap(const CartMesh& mesh, const Hex* h) {
  const int r = mesh.settings.transition_ratio;
  if (h->status() != INTERSECTED || h->size[0] < r || h->size[1] < r || h->size[2] < r) return false;
  // The finest level's cells have the extent -minsize itself, up to rounding.
  return largest_extent(mesh, h) > static_cast<double>(mesh.resolved.min_size) * (1.0 + 1e-6);
}

int refine_gaps(CartMesh& mesh) {
  cart_tables& t = mesh.tables();
  // Every point that waited once: its region is refined down to the finest cells, not only until
  // the point has a cell (a region one cell thick would be all staircase, and a hexa-core would
  // pull that cell back from the walls).
  std::vector<double> points;
  int total = 0;
  std::vector<Hex*> cut;
  // Each round halves (or thirds) the cut cells of the regions, so the levels bound the rounds.
  for (int round = 0; !t.gap_points.empty() || round > 0; ++round) {
    for (std::size_t k = 0; k + 2 < t.gap_points.size(); k += 3) {
      bool known = false;
      for (std::size_t q = 0; q + 2 < points.size() && !known; q += 3)
        known = points[q] == t.gap_points[k] && points[q + 1] == t.gap_points[k + 1] &&
                points[q + 2] == t.gap_points[k + 2];
      if (!known) points.insert(points.end(), &t.gap_points[k], &t.gap_points[k] + 3);
    }
    if (round > mesh.resolved.max_level_allowed) break;
    mesh.clear_marks();
    int marked = 0;
    for (std::size_t q = 0; q + 2 < points.size(); q += 3) {
      (void)mesh.walk_point_region(&points[q], cut, true);
      for (Hex* h : cut) {
        if (h->mark() != 0 || !splits_for_gap(mesh, h)) continue;
        h->set_mark(1);
        ++marked;
      }
    }
    if (marked == 0) break;
    t.gap_points.clear();
    t.gap_rounds = true;
    total += marked;
    (void)enforce_transition(mesh);
    reserve_split_records(&mesh, check_level_fits(&mesh, mesh.level, mesh.settings.transition_ratio), mesh.settings.transition_ratio);
    (void)split_marked(mesh);
    // The fill seeds the points again; one whose region is still cut cells alone comes back in
    // gap_points, or is refused there when they cannot be split any more.
    const int result = mesh.classify_cells();
    if (result) {
      t.gap_rounds = false;
      return result;
    }
    mesh.build_edges();
    mesh.build_node_table();
  }
  if (t.gap_rounds) {
    // The cells no seed reached go now, as at the end of the levels.
    t.gap_rounds = false;
    mesh.clear_marks();
    if (t.gap_points.empty()) {
      if (const int result = mesh.classify_cells()) return result;
      mesh.build_edges();
      mesh.build_node_table();
    }
  }
  if (!t.gap_points.empty()) {
    t.gap_points.clear();
    message_printer()("Error: a material point in a gap still has no cell after its cut cells were split down to "
                      "-minsize; no mesh is made\n");
    return 1;
  }
  if (total > 0) {
    message_printer()("Num. cut cells split to resolve the gaps at material points = %d\n", total);
    print_counts(&mesh);
  }
  return 0;
}

void extra_passes(CartMesh& mesh) {
  message_printer()("\nAdditional pass for resolving dangling faces, multiple edges...\n");
  for (int k = 0; k < 5 && resolve_dangling_faces(mesh) != 0; ++k) {
  }
  if (mesh.settings.transition_ratio == 2 && mesh.settings.conformal) {
    message_printer()("\nAdditional pass for resolving degenerate elements...\n");
    for (int k = 0; k < 5 && resolve_degenerate_corners(mesh) != 0; ++k) {
    }
    // What follows reads the records in the rebuild's order: the next reader rebuilds them.
    if (node_table_updated_in_place(mesh)) mesh.build_node_table(true);
  }
}

void enforce_uniform(CartMesh& mesh) {
  message_printer()("enforcing uniform refinement...\n");
  const int kept = mesh.kept_status();
  int total = 0;
  // Every round splits the coarse sides once, so the levels bound the rounds.
  for (int round = 0; round <= mesh.resolved.max_level_allowed; ++round) {
    mesh.clear_marks();
    int marked = 0;
    for (int d = 0; d < 3; ++d) {
      for (int i = 0; i < mesh.n_faces[d]; ++i) {
        HexFace* f = mesh.faces[d][i];
        if (!f || !f->hanging()) continue;
        Hex* c = f->adj[f->coarse_side()];
        if (c && c->status() == kept && c->mark() == 0) {
          c->set_mark(1);
          ++marked;
        }
      }
    }
    if (marked == 0) break;
    (void)enforce_transition(mesh);
    (void)split_marked(mesh);
    // No filter follows these splits: pieces keep a copy of their parent's list.
    for (int i = 0; i < mesh.n_cells; ++i)
      if (mesh.cells[i]) mesh.cells[i]->own_triangles(&mesh);
    drop_empty_faces(mesh);
    mesh.build_edges();
    mesh.build_node_table();
    total += marked;
  }
  if (total > 0) {
    message_printer()("Num of cells split by enforcing uniform size = %d\n", total);
    print_counts(&mesh);
  }
}

int CartMesh::refine() {
  const facet_model_source& src = facet_source();
  if (src.interrupt_init) src.interrupt_init();
  const mesher_settings& s = settings;
  const pool_allowance_scope allowance;
  bool edges_of_last_level = false;
  while (level <= resolved.max_refinement) {
    char text[64];
    std::snprintf(text, sizeof text, "Refining level: %d", level);
    if (src.interrupt_check && src.interrupt_check(level, resolved.max_refinement, text)) {
      if (src.interrupt_finish) src.interrupt_finish();
      message_printer()("Cartesian mesh generation interrupted.\n");
      return 1;
    }
    message_printer()("\n********** Ref. level = %d *************\n", level);
    mark_level(*this);
    reserve_split_records(this, check_level_fits(this, level, s.transition_ratio), s.transition_ratio);
    // A level that marks no cell splits none and flags no face of a marked coarse cell, so the
    // split leaves every face's flags as they were; if the classification then drops no cell
    // (the counts stay), every face keeps its cells too, and the edges of the level before stand.
    bool none_marked = true;
    for (int i = 0; i < n_cells && none_marked; ++i) none_marked = cells[i]->mark() == 0;
    const int cells_before = n_cells;
    const int faces_before[3] = {n_faces[0], n_faces[1], n_faces[2]};
    (void)split_marked(*this);
    const int result = classify_cells();
    if (result) {
      if (src.interrupt_finish) src.interrupt_finish();
      return result;
    }
    const bool unchanged = edges_of_last_level && none_marked && n_cells == cells_before &&
                           n_faces[0] == faces_before[0] && n_faces[1] == faces_before[1] &&
                           n_faces[2] == faces_before[2];
    if (!unchanged) build_edges();
    edges_of_last_level = true;
    build_node_table();
    print_counts(this);
    level += 1;
    progress.report(level, "refining...", 60);
  }
  if (const int result = refine_gaps(*this)) {
    if (src.interrupt_finish) src.interrupt_finish();
    return result;
  }
  fill_failed = 0;
  // The dual of a graded grid needs every node between cells of at most two sizes; the face
  // rule alone lets a cell meet one four times smaller at a corner.
  const bool balance = options.refine.balance_node_sizes && !s.uniform;
  if (balance) (void)balance_node_sizes(*this);
  extra_passes(*this);
  if (balance && balance_node_sizes(*this) > 0) extra_passes(*this);
  if (fill_failed) {
    if (src.interrupt_finish) src.interrupt_finish();
    return 1;
  }
  if (resolved.volume_family_mode && s.uniform) enforce_uniform(*this);
  if (options.refine.families_by_majority) {
    set_intersected_families_by_majority();
  } else if (options.cut_cell_elements && resolved.volume_family_mode) {
    assign_intersected_materials();
  }
  progress.report(2, "All Refinements done");
  if (src.interrupt_finish) src.interrupt_finish();
  return 0;
}

}  // namespace gridbrick
