// Conversion of the Cartesian grid into hexahedra, boundary quadrilaterals and families.
#include "cartesian/convert/convert_to_uns.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cartesian/convert/cart_domain_io.h"
#include "cartesian/convert/cylindrical_grid.h"
#include "cartesian/classify/cut_cell_sides.h"
#include "cartesian/convert/volume_elements.h"
#include "cartesian/geometry/predicates.h"
#include "cartesian/octree/cell_pool.h"
#include "cartesian/octree/couplings.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/octree/hex.h"
#include "cartesian/cart_mesh.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {


namespace {

constexpr uint8_t boundary_quad_bit = 0x40;

int live_status(const resolved_grid& r) { return r.mesh_type == 1 ? FLOW : SOLID; }

// Model coordinates of a grid point, through the local system when -csys names one.
void grid_coords(const CartMesh& mesh, const int ijk[3], double out[3]) {
  double local[3];
  for (int a = 0; a < 3; ++a) local[a] = mesh.grid_to_coord(ijk[a], a);
  const int system = mesh.csys_name ? csys_index(mesh) : -1;
  const facet_model_source& src = facet_source();
  if (system >= 0 && src.transform_from) {
    src.transform_from(system, local, out);
  } else {
    for (int a = 0; a < 3; ++a) out[a] = local[a];
  }
}

std::string volume_family_name(const CartMesh& mesh) {
  const mesher_settings& s = mesh.settings;
  if (mesh.resolved.mesh_type != 0 || mesh.options.one_sided_volume) {
    if (s.tet2hex) return s.tet2hex_family;
    if (mesh.resolved.volume_family_number < 1) return "LIVE";
    return mesh.resolved.volume_family;
  }
  return "CUTCELL";
}

int mesh_family(unstruct_mesh& uns, const char* name) {
  int id = uns.family_id(name);
  if (id < 0) {
    id = uns.n_families() + 1;
    uns.set_family_name(id, name);
  }
  return id;
}

// The hexa corner order of the mesh, and of the domain file, from the cell's bit-coded corners.
constexpr int hexa_mesh_order[8] = {4, 5, 0, 1, 6, 7, 2, 3};
constexpr int hexa_file_order[8] = {4, 5, 1, 0, 6, 7, 3, 2};
constexpr int quad_mesh_order[4] = {0, 1, 2, 3};
constexpr int quad_file_order[4] = {1, 0, 2, 3};

struct conversion {
  CartMesh* mesh;
  bool to_file;
  staged_domain_file out;
  df_handle h = -1;
  bool write_failed = false;
  int next_node = 0;
  int step = 0;
  // Positions of new nodes, written in batches to the file.
  std::vector<double> pending;
  // In memory, the vertices this conversion made, by node number from first_made: the hexahedra
  // and quads find their corners here, where the mesh's own lookup walks its vertex blocks.
  int first_made = 0;
  std::vector<base_vertex*> made;

  bool interrupted() {
    const int s = step++;
    return mesh->progress.interrupted(s, 10, "Converting cartesian to uns mesh");
  }

  // The first failure names the reason; the later ones of the same write add nothing.
  void note_failure() {
    if (!write_failed) message_printer()("%s\n", df_last_error());
    write_failed = true;
  }

  void write_nodes(const std::vector<double>& positions) {
    if (df_write_nodes(h, static_cast<int>(positions.size() / 3), positions.data()) < 0) note_failure();
  }

  void flush_nodes() {
    if (!to_file || pending.empty()) return;
    write_nodes(pending);
    pending.clear();
  }

  // The node number of a grid point, made when new with the given vertex dimension.
  int node(const int ijk[3], int dim) {
    bool inserted = false;
    const int n = mesh->node_table.find_or_insert(grid_node_key(*mesh, ijk), next_node, &inserted);
    if (!inserted) return n;
    ++next_node;
    double p[3];
    grid_coords(*mesh, ijk, p);
    if (to_file) {
      pending.insert(pending.end(), p, p + 3);
      if (pending.size() >= 3 * 8192) flush_nodes();
    } else {
      make_vertex(p, dim);
    }
    return n;
  }

  // The mesh vertex of the next node number (made in number order).
  void make_vertex(const double p[3], int dim) {
    base_vertex* v = mesh->uns_mesh->new_vertex();
    v->set_position(vec3(p[0], p[1], p[2]));
    v->set_dim(dim);
    made.push_back(v);
  }

  // The mesh vertex of a node number.
  base_vertex* vertex(int number) const {
    const long at = static_cast<long>(number) - first_made;
    return at >= 0 && at < static_cast<long>(made.size()) ? made[static_cast<std::size_t>(at)]
                                                          : mesh->uns_mesh->lookup_vertex(number);
  }
};

// Cells whose corners are looked up together.
constexpr int corner_batch = 8;

// Records encoded on the workers and written in order, a slab at a time: slab k's chunks are
// encoded into one of two buffers while a worker writes slab k - 1 from the other, so the file's
// writes leave the calling thread and overlap the encoding. chunks(k) is slab k's chunk count,
// encode(k, c, buffer) encodes its chunk c into the buffer (each chunk to its own bytes),
// write(k, buffer) writes slab k and answers false when the write failed; max_bytes bounds a
// slab's bytes. Between slabs, before(k) on the calling thread may stop the run (answering
// false, with no more written). Answers false when a write failed or before() stopped.
template <class Chunks, class Encode, class Write, class Before>
bool encode_and_write_slabs(int slabs, std::size_t max_bytes, int threads, Chunks chunks, Encode encode, Write write,
                            Before before) {
  std::unique_ptr<unsigned char[]> buffers[2];
  for (auto& b : buffers) b.reset(new unsigned char[max_bytes > 0 ? max_bytes : 1]);
  std::atomic<bool> failed{false};
  for (int k = 0; k <= slabs && !failed.load(); ++k) {
    if (k < slabs && !before(k)) return false;
    const int writes = k > 0 ? 1 : 0;
    const int encodes = k < slabs ? chunks(k) : 0;
    auto body = [&](int first, int end) {
      for (int i = first; i < end; ++i) {
        if (i < writes) {
          if (!write(k - 1, buffers[(k - 1) & 1].get())) failed.store(true);
        } else {
          encode(k, i - writes, buffers[k & 1].get());
        }
      }
    };
    enumerate_chunks(writes + encodes, 1, threads, body);
  }
  return !failed.load();
}

// A refined grid has about as many nodes as cells (3 to 25 percent more, the more the smaller the
// mesh); a table that runs fuller grows once.
void reserve_node_table(CartMesh& mesh) {
  const int n = mesh.n_cells;
  mesh.node_table.reserve(static_cast<size_t>(n) + static_cast<size_t>(n) / 8 + 64, mesh.n_threads > 1 ? mesh.n_threads : 1);
}

// The cell corners numbered on the worker threads, with the numbers of the single scan below: a
// grid point's number follows from the first place (cell * 8 + corner) where it appears. The
// table first keeps each point's first place, every chunk of cells then counts the first places
// in it, and the counts in chunk order give each chunk its first number. The positions of the new
// nodes go to the file (or become the mesh's vertices) in number order, a slab of chunks at a
// time, so only a slab's positions (2^13 nodes per thread) are held at once. False, with the
// table emptied, when the table filled up before every corner was in, even at its largest (the
// caller then numbers in the single scan).
//
// A slab is written by one worker while the others encode the next, so a slab must hold several
// chunks for every worker or most of them wait: a chunk of fine cells brings about seven new
// nodes a cell. The slabs grow with the workers (and so do the two buffers, a few hundred KiB a
// worker); the file is the same for any slab size.
constexpr int corner_chunk_cells = 256;
constexpr int corner_slab_nodes_per_thread = 1 << 13;
// Cell chunks per thread in a slab of hexahedra encoded before they are written: 2 Ki records of
// 40 bytes per thread held at once.
constexpr int hexa_slab_chunks_per_thread = 8;
// Face chunks (of 4096) per thread in a slab of quads encoded before they are written (192 KiB
// per thread).
constexpr int quad_slab_chunks_per_thread = 2;

bool number_corners_on_threads(conversion& cv, int32_t* corner_nodes, int threads) {
  CartMesh& mesh = *cv.mesh;
  uns_node_map& table = mesh.node_table;
  const int n_cells = mesh.n_cells;
  Hex* const* cells = mesh.cells;
  // As in the single scan, the table slots of a batch of cells are prefetched before the batch's
  // corners go in, so the cache misses overlap.
  auto batch_keys = [&](int i0, int n, uint64_t keys[corner_batch][8]) {
    for (int b = 0; b < n; ++b) {
      int c[8][3];
      cells[i0 + b]->corner_ijk(mesh, c);
      for (int k = 0; k < 8; ++k) {
        keys[b][k] = grid_node_key(mesh, c[k]);
        table.prefetch(keys[b][k]);
      }
    }
  };
  std::atomic<bool> full{false};
  auto offer = [&](int first, int end) {
    uns_node_map::offer_tally tally;
    for (int i0 = first; i0 < end && !full.load(std::memory_order_relaxed); i0 += corner_batch) {
      const int n = end - i0 < corner_batch ? end - i0 : corner_batch;
      uint64_t keys[corner_batch][8];
      batch_keys(i0, n, keys);
      for (int b = 0; b < n; ++b)
        for (int k = 0; k < 8; ++k)
          if (!table.offer_place(keys[b][k], 8 * static_cast<int64_t>(i0 + b) + k, tally)) {
            full.store(true, std::memory_order_relaxed);
            return;
          }
    }
    if (!table.settle(tally)) full.store(true, std::memory_order_relaxed);
  };
  // The table is reserved for the default run's grids, whose nodes are a little more than their
  // cells; a thin shell of cells (the wraps keep only the cells about the surface) has about two
  // nodes a cell. A table that fills up is made twice as large and the places offered again, up
  // to the eight corners of every cell.
  const std::size_t most = 8 * static_cast<std::size_t>(n_cells) + 64;
  for (std::size_t room = static_cast<std::size_t>(n_cells) + static_cast<std::size_t>(n_cells) / 8 + 64;;) {
    enumerate_chunks(n_cells, corner_chunk_cells, threads, offer);
    if (!full.load()) break;
    table.clear();
    if (room >= most) {
      reserve_node_table(mesh);
      return false;
    }
    room = std::min(most, 2 * room);
    table.reserve(room, threads);
    full.store(false);
  }
  // Per corner -1 where the point appears first, else -2 - its first place; per chunk the count
  // of first places.
  const int chunks = chunk_count(n_cells, corner_chunk_cells);
  std::vector<int32_t> firsts(static_cast<std::size_t>(chunks) + 1, 0);
  auto find_firsts = [&](int first, int end) {
    int32_t count = 0;
    for (int i0 = first; i0 < end; i0 += corner_batch) {
      const int n = end - i0 < corner_batch ? end - i0 : corner_batch;
      uint64_t keys[corner_batch][8];
      batch_keys(i0, n, keys);
      for (int b = 0; b < n; ++b)
        for (int k = 0; k < 8; ++k) {
          const int64_t place = 8 * static_cast<int64_t>(i0 + b) + k;
          const int64_t at = table.first_place(keys[b][k]);
          corner_nodes[place] = at == place ? -1 : static_cast<int32_t>(-2 - at);
          count += at == place;
        }
    }
    firsts[static_cast<std::size_t>(first / corner_chunk_cells) + 1] = count;
  };
  enumerate_chunks(n_cells, corner_chunk_cells, threads, find_firsts);
  firsts[0] = cv.next_node;
  for (int c = 0; c < chunks; ++c) firsts[static_cast<std::size_t>(c) + 1] += firsts[static_cast<std::size_t>(c)];
  // The first cells of the list bring most of their corners, the later ones few: a slab is cut
  // by its count of new nodes, not of cells.
  const int slab_nodes = corner_slab_nodes_per_thread * threads;
  std::vector<int> slab_starts{0};
  std::size_t max_nodes = 0;
  for (int slab = 0, slab_end = 0; slab < chunks; slab = slab_end) {
    for (slab_end = slab + 1; slab_end < chunks; ++slab_end)
      if (firsts[static_cast<std::size_t>(slab_end) + 1] - firsts[static_cast<std::size_t>(slab)] > slab_nodes) break;
    slab_starts.push_back(slab_end);
    max_nodes = std::max<std::size_t>(max_nodes, static_cast<std::size_t>(firsts[static_cast<std::size_t>(slab_end)] -
                                                                           firsts[static_cast<std::size_t>(slab)]));
  }
  const int slabs = static_cast<int>(slab_starts.size()) - 1;
  auto slab_first_node = [&](int k) { return firsts[static_cast<std::size_t>(slab_starts[static_cast<std::size_t>(k)])]; };
  // A node's number goes into the table slot of its key, a miss on a table much larger than the
  // caches: the new nodes of a few cells are gathered and their slots prefetched first, so the
  // misses overlap as in the passes above. made(number, position) takes each new node, on the
  // worker of its chunk, in number order within the chunk.
  struct new_node {
    uint64_t key;
    int ijk[3];
    int32_t number;
  };
  constexpr int new_node_batch = 32;
  auto number_chunk = [&](int c0, auto&& made) {
    int32_t next = firsts[static_cast<std::size_t>(c0)];
    new_node batch[new_node_batch + 8];
    int held = 0;
    auto settle = [&] {
      for (int b = 0; b < held; ++b) {
        const new_node& nn = batch[b];
        table.set_number(nn.key, nn.number);
        double position[3];
        grid_coords(mesh, nn.ijk, position);
        made(nn.number, position);
      }
      held = 0;
    };
    const int i1 = c0 + 1 < chunks ? (c0 + 1) * corner_chunk_cells : n_cells;
    for (int i = c0 * corner_chunk_cells; i < i1; ++i) {
      int32_t* out = corner_nodes + 8 * static_cast<std::size_t>(i);
      int c[8][3];
      bool any = false;
      for (int k2 = 0; k2 < 8 && !any; ++k2) any = out[k2] == -1;
      if (!any) continue;
      cells[i]->corner_ijk(mesh, c);
      for (int k2 = 0; k2 < 8; ++k2) {
        if (out[k2] != -1) continue;
        new_node& nn = batch[held++];
        nn.key = grid_node_key(mesh, c[k2]);
        table.prefetch(nn.key);
        for (int a = 0; a < 3; ++a) nn.ijk[a] = c[k2][a];
        nn.number = next;
        out[k2] = next++;
      }
      if (held >= new_node_batch) settle();
    }
    settle();
  };
  auto slab_chunks = [&](int k) {
    return slab_starts[static_cast<std::size_t>(k) + 1] - slab_starts[static_cast<std::size_t>(k)];
  };
  if (cv.to_file) {
    // The node records are encoded on the workers, each at its number's place in the slab's buffer.
    const int number_base = df_next_node_number(cv.h) - firsts[0];
    auto number = [&](int k, int chunk, unsigned char* records) {
      const int32_t slab_first = slab_first_node(k);
      number_chunk(slab_starts[static_cast<std::size_t>(k)] + chunk, [&](int32_t node, const double position[3]) {
        df_encode_node(records + DF_NODE_RECORD_BYTES * static_cast<std::size_t>(node - slab_first), position,
                       node + number_base);
      });
    };
    auto write = [&](int k, const unsigned char* records) {
      const int count = slab_first_node(k + 1) - slab_first_node(k);
      return df_write_encoded_nodes(cv.h, count, records) >= 0;
    };
    if (!encode_and_write_slabs(slabs, DF_NODE_RECORD_BYTES * max_nodes, threads, slab_chunks, number, write,
                                [](int) { return true; }))
      cv.note_failure();
  } else {
    // In memory the workers put a slab's positions at their numbers' places and this thread then
    // makes the slab's vertices in number order, as the single scan makes them.
    std::vector<double> positions(3 * max_nodes);
    for (int k = 0; k < slabs; ++k) {
      const int32_t slab_first = slab_first_node(k);
      auto place = [&](int first, int end) {
        for (int chunk = first; chunk < end; ++chunk)
          number_chunk(slab_starts[static_cast<std::size_t>(k)] + chunk, [&](int32_t node, const double position[3]) {
            double* to = &positions[3 * static_cast<std::size_t>(node - slab_first)];
            for (int a = 0; a < 3; ++a) to[a] = position[a];
          });
      };
      enumerate_chunks(slab_chunks(k), 1, threads, place);
      const int count = slab_first_node(k + 1) - slab_first;
      for (int i = 0; i < count; ++i) cv.make_vertex(&positions[3 * static_cast<std::size_t>(i)], 3);
    }
  }
  cv.next_node = firsts[static_cast<std::size_t>(chunks)];
  auto copy_numbers = [corner_nodes](int first, int end) {
    for (std::size_t p = 8 * static_cast<std::size_t>(first); p < 8 * static_cast<std::size_t>(end); ++p)
      if (corner_nodes[p] <= -2) corner_nodes[p] = corner_nodes[-2 - static_cast<int64_t>(corner_nodes[p])];
  };
  enumerate_chunks(n_cells, corner_chunk_cells, threads, copy_numbers);
  return true;
}

// A cut cell whose triangles all keep out of the cell shrunk by a hundredth of its size on every
// side: the surface only grazes its faces (a model face on a grid plane, up to the grid's
// widening off it), and the whole cell but that skin lies on one side.
bool surface_grazes_cell(const CartMesh& mesh, const Hex* h) {
  double box[6];
  h->bbox(mesh, box, 0);
  for (int a = 0; a < 3; ++a) {
    const double skin = 0.01 * (box[3 + a] - box[a]);
    box[a] += skin;
    box[3 + a] -= skin;
  }
  const FacetedGeometry& g = mesh.geometry;
  for (int t = 0; t < h->n_triangles; ++t) {
    const FacetTriangle& tri = g.tris[static_cast<std::size_t>(h->triangles[t])];
    if (tri.flags & FacetTriangle::non_finite_bit) return false;
    const double* p0 = g.points[static_cast<std::size_t>(tri.v[0])].pt;
    const double* p1 = g.points[static_cast<std::size_t>(tri.v[1])].pt;
    const double* p2 = g.points[static_cast<std::size_t>(tri.v[2])].pt;
    if (triangle_box_overlap(p0, p1, p2, box)) return false;
  }
  return h->n_triangles > 0;
}

// The body-fitted staircase keeps the cut cells the surface only grazes on the side of a kept
// neighbour (the segment between their centres touches no triangle). Dropped, they took a whole
// layer off a model face that lies on a grid plane, and a coarse cell at its edge with it: a notch
// that no projection of single vertices fills, so the edge was cut off. Answers the number kept.
int keep_grazed_cells(CartMesh& mesh, HexFace** const faces[3], const int n_faces[3]) {
  std::vector<signed char> grazed(static_cast<std::size_t>(mesh.n_cells), -1);
  const auto is_grazed = [&](Hex* h) {
    signed char& g = grazed[static_cast<std::size_t>(h->link)];
    if (g < 0) g = surface_grazes_cell(mesh, h) ? 1 : 0;
    return g == 1;
  };
  box_item_list found;
  int kept = 0;
  for (int round = 0; round < 4; ++round) {
    int now = 0;
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < n_faces[d]; ++f) {
        Hex* a = faces[d][f]->adj[0];
        Hex* b = faces[d][f]->adj[1];
        if (!a || !b || (a->mark() != 0) == (b->mark() != 0)) continue;
        Hex* from = a->mark() != 0 ? a : b;
        Hex* cut = from == a ? b : a;
        if (cut->status() != INTERSECTED || !is_grazed(cut)) continue;
        double p[3], q[3];
        from->center(mesh, p);
        cut->center(mesh, q);
        if (segment_touches_surface(mesh.geometry, p, q, found)) continue;
        cut->set_mark(1);
        cut->family = from->family;
        ++now;
      }
    kept += now;
    if (now == 0) break;
  }
  return kept;
}

// Whether the conversion makes a HEXA_8 of the cell (the hexa-core and the other modes alike).
bool makes_hexa(const CartMesh& mesh, const Hex* h, unsigned fam_max) {
  const conversion_options& o = mesh.options.conversion;
  if (mesh.resolved.volume_family_mode &&
      (h->status() == UNSET || static_cast<uint64_t>(h->family) > static_cast<uint64_t>(fam_max)))
    return false;
  if (o.uncut_core) return h->status() != INTERSECTED && h->status() != CONVERTED_INTERSECTED;
  return !(o.marked_cells && h->mark() == 0);
}

bool face_is_boundary(const CartMesh& mesh, const HexFace* f, int live, unsigned fam_max) {
  const conversion_options& o = mesh.options.conversion;
  const Hex* a = f->adj[0];
  const Hex* b = f->adj[1];
  if (o.uncut_core) {
    // Between a hexahedron of the core and any cell that is not one (gap, wall or a cell left
    // out), so no face of a core hexahedron is left without its quad.
    (void)live;
    if (a && b) return makes_hexa(mesh, a, fam_max) != makes_hexa(mesh, b, fam_max);
    const Hex* one = a ? a : b;
    return one && one->status() != INTERSECTED;
  }
  if (o.marked_cells) {
    if (a && b) return (a->mark() != 0) != (b->mark() != 0);
    const Hex* one = a ? a : b;
    return one && one->mark() != 0;
  }
  // Between two materials the wall between them is written, and a kept cell never borders a cell
  // that makes no hexahedron without a quad between them.
  if (a && b && mesh.resolved.volume_family_mode && o.material_walls) {
    const bool ha = makes_hexa(mesh, a, fam_max), hb = makes_hexa(mesh, b, fam_max);
    return ha != hb || (ha && a->family != b->family);
  }
  return (a != nullptr) != (b != nullptr);
}

// Which side of a boundary face holds the element it closes: 0 the low side, 1 the high side, -1
// when both do (a wall between two materials) or neither is told apart.
int kept_side(const CartMesh& mesh, const HexFace* f, unsigned fam_max) {
  const Hex* a = f->adj[0];
  const Hex* b = f->adj[1];
  if (!a || !b) return a ? 0 : (b ? 1 : -1);
  const bool ha = makes_hexa(mesh, a, fam_max), hb = makes_hexa(mesh, b, fam_max);
  if (ha == hb) return -1;
  return ha ? 0 : 1;
}

// The turn of a face's quad, its corners as they are listed (bit-coded) and put in the file's
// corner order: about +axis (1) or -axis (-1). A plain face lists its cell's corners, the lower
// remaining axis fastest, which turns about -x, +y and -z; a piece of a hanging face lists them with
// axis + 2 fastest, about +axis. The mesh's own corner order (0 and 3 diagonal) turns the other way.
int listed_turn(const HexFace* f, int axis, bool to_file) {
  const int turn = f->hanging() || axis == 1 ? 1 : -1;
  return to_file ? turn : -turn;
}

// The surface family of every boundary quadrilateral of one axis that takes it from the cells'
// triangles, found on the worker threads: each face's answer reads only the mesh and lands in
// its own slot, so the writer, which then reads them in face order, writes the same file for every
// thread count.
struct face_family_job {
  const CartMesh* mesh;
  int axis;
  int* family;
  // Whether a wall quad with no triangle in its cells takes the family of the nearest one.
  bool nearest;
  // The model triangles' unit normals, three a triangle (null: each is worked out when read).
  const double* normals = nullptr;
};

// The family of the triangle of the quad's cells most nearly normal to the axis (the first of
// equals, the cell on side 0 first), -1 when they hold none; with normals given, a triangle's
// normal is read there.
int wall_family(const CartMesh* mesh, int f, int d, const double* normals) {
  const HexFace* face = mesh->faces[d][f];
  const FacetedGeometry& geometry = mesh->geometry;
  double best = 0.0;
  int result = -1;
  for (int j = 0; j < 2; ++j) {
    const Hex* h = face->adj[j];
    if (!h) continue;
    for (int t = 0; t < h->n_triangles; ++t) {
      const auto k = static_cast<std::size_t>(h->triangles[t]);
      double computed[3];
      const double* n = normals ? normals + 3 * k : computed;
      if (!normals) geometry.tris[k].normal(geometry, computed);
      const double c = n[d] < 0 ? -n[d] : n[d];
      if (c > best) {
        best = c;
        result = geometry.tris[k].family(geometry);
      }
    }
  }
  return result;
}

// A cut cell's list is read once for every wall quad of the cell, so the normals of the model's
// triangles are worked out once, on the workers, before the families: each is the value the
// quads' loop would work out itself.
void triangle_normals(const FacetedGeometry& g, std::vector<double>& normals, int threads) {
  const int n = static_cast<int>(g.tris.size());
  resize_on_touched_pages(normals, 3 * static_cast<std::size_t>(n), threads);
  auto body = [&](int first, int end) {
    for (int t = first; t < end; ++t) g.tris[static_cast<std::size_t>(t)].normal(g, &normals[3 * static_cast<std::size_t>(t)]);
  };
  enumerate_chunks(n, 8192, threads, body);
}

// The family of the triangle nearest to the centre of a wall quad whose cells hold none: a kept
// cell beside a cut cell that went (its side of the surface in no material region) closes the
// volume where that cut cell's triangles were. The search reaches a few of the quad's sizes; -1
// when no triangle is that near.
int nearest_wall_family(const CartMesh& m, const HexFace* face, int axis, box_item_list& found,
                        std::vector<int>& list) {
  const FacetedGeometry& g = m.geometry;
  if (!g.has_tree()) return -1;
  int c[4][3];
  face_corner_ijk(m, face, axis, c);
  double centre[3] = {0.0, 0.0, 0.0}, lo[3], hi[3];
  for (int k = 0; k < 4; ++k) {
    double p[3];
    grid_coords(m, c[k], p);
    for (int a = 0; a < 3; ++a) {
      centre[a] += 0.25 * p[a];
      lo[a] = k == 0 ? p[a] : std::min(lo[a], p[a]);
      hi[a] = k == 0 ? p[a] : std::max(hi[a], p[a]);
    }
  }
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  if (!(extent > 0.0)) return -1;
  // Small cells (the conformal road's corner splits) stand a few -minsize cells off the surface
  // as well: the reach is the larger of the two.
  const double reach = 16.0 * std::max(extent, static_cast<double>(m.resolved.min_size));
  for (double r = 2.0 * extent; r <= 2.0 * reach; r *= 2.0) {
    double q[3], n[3];
    int tri = -1;
    if (g.nearest_point_within(centre, r, found, list, q, n, &tri) && tri >= 0)
      return g.tris[static_cast<std::size_t>(tri)].family(g);
  }
  return -1;
}

void face_family_chunk(int first, int end, int, void* user) {
  const auto* job = static_cast<const face_family_job*>(user);
  const CartMesh& m = *job->mesh;
  box_item_list found;
  std::vector<int> list;
  for (int f = first; f < end; ++f) {
    const HexFace* face = m.faces[job->axis][f];
    if (!(face->flags & boundary_quad_bit)) continue;
    if (m.resolved.mesh_type == 1 && face_on_box_boundary(m, face, job->axis)) continue;
    // The second pass (nearest) looks only at the quads the first left without a family.
    if (!job->nearest) {
      job->family[f] = wall_family(&m, f, job->axis, job->normals);
    } else if (job->family[f] < 0) {
      job->family[f] = nearest_wall_family(m, face, job->axis, found, list);
    }
  }
}

}  // namespace

int boundary_face_family(const CartMesh* mesh, int f, int d) { return wall_family(mesh, f, d, nullptr); }

int CartMesh::convert_to_uns(const char* path, int to_file) {
  const mesher_settings& s = settings;
  const conversion_options& o = options.conversion;
  progress.begin_checks();
  conversion cv;
  cv.mesh = this;
  cv.to_file = to_file != 0;
  auto interrupted_exit = [&]() {
    progress.end_checks();
    message_printer()("Conversion to uns mesh interrupted\n");
    cv.out.abandon();
    return 1;
  };
  if (!cv.to_file && !uns_mesh) uns_mesh = std_mesh_create();

  // Families.
  const std::string volume_name = volume_family_name(*this);
  int volume_family, cartfaces_family, boundary_family;
  if (cv.to_file) {
    const int m = family_max_number();
    volume_family = m + 1;
    cartfaces_family = m + 2;
    boundary_family = m + 3;
  } else {
    volume_family = mesh_family(*uns_mesh, volume_name.c_str());
    cartfaces_family = mesh_family(*uns_mesh, "CARTFACES");
    boundary_family = mesh_family(*uns_mesh, "BOUNDARY");
  }
  resolved.volume_family_number = volume_family;
  if (cv.interrupted()) return interrupted_exit();

  const int live = live_status(resolved);
  if (o.marked_cells) {
    for (int i = 0; i < n_cells; ++i) cells[i]->link = static_cast<uintptr_t>(i);
    for (int i = 0; i < n_cells; ++i) cells[i]->set_mark(0);
  }
  if (o.uncut_core) {
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < n_faces[d]; ++f) {
        HexFace* face = faces[d][f];
        Hex* a = face->adj[0];
        Hex* b = face->adj[1];
        if (!a || !b) continue;
        if (a->status() == INTERSECTED && b->status() == live) b->set_status(CONVERTED_INTERSECTED);
        if (b->status() == INTERSECTED && a->status() == live) a->set_status(CONVERTED_INTERSECTED);
      }
  }
  if (o.marked_cells) {
    geometry.clear_tags();
    if (!s.uniform) geometry.tag_boundary_family();
    for (int i = 0; i < n_cells; ++i) {
      Hex* h = cells[i];
      if (h->status() == live) {
        h->set_mark(1);
      } else if (h->status() == INTERSECTED) {
        bool all_tagged = true;
        for (int t = 0; t < h->n_triangles && all_tagged; ++t)
          all_tagged = geometry.tris[static_cast<size_t>(h->triangles[t])].tag() != 0;
        h->set_mark(all_tagged ? 1 : 0);
        if (all_tagged) h->family = volume_family;
      }
    }
    if (const int kept = keep_grazed_cells(*this, faces, n_faces); kept > 0)
      message_printer()("Num. of cut cells the surface only grazes kept = %d\n", kept);
  }

  if (cv.to_file) {
    message_printer()("Writing uns domain file: %s...\n", path);
    cv.h = cv.out.open(path);
    if (cv.h < 0) {
      message_printer()("Error: %s: %s\n", path, cv.out.error().c_str());
      progress.end_checks();
      return 1;
    }
    message_printer()("Writing nodes...\n");
    cv.next_node = 0;
  } else {
    message_printer()("Converting cartesian mesh -> uns mesh...\n");
    cv.next_node = uns_mesh->n_vertices();
    cv.first_made = cv.next_node;
    cv.made.reserve(static_cast<std::size_t>(n_cells) + static_cast<std::size_t>(n_cells) / 8 + 64);
    message_printer()("Uniqifying nodes...\n");
  }
  reserve_node_table(*this);

  // Cell corners, each grid point once. The cells go in batches whose corner slots are
  // prefetched before the batch is numbered in cell order: the cache misses overlap, and the
  // numbers stay those of the plain scan. The numbers of every cell's corners are kept for the
  // hexa pass, which then reads them in order instead of probing the table again.
  std::unique_ptr<int32_t, void (*)(void*)> corner_nodes(
      static_cast<int32_t*>(huge_page_storage(sizeof(int32_t) * 8 * (static_cast<size_t>(n_cells) + 1))), std::free);
  const int corner_threads = n_threads > 1 ? n_threads : 1;
  // Past 2^31 corner places, or with numbers left in the table by an earlier conversion, the
  // corners are numbered in the single scan.
  const bool threaded_corners = corner_threads > 1 && n_cells >= 2 * corner_chunk_cells &&
                                n_cells < (1 << 28) && node_table.size() == 0 &&
                                number_corners_on_threads(cv, corner_nodes.get(), corner_threads);
  for (int i0 = 0; i0 < n_cells && !threaded_corners; i0 += corner_batch) {
    const int n = n_cells - i0 < corner_batch ? n_cells - i0 : corner_batch;
    int c[corner_batch][8][3];
    for (int b = 0; b < n; ++b) {
      cells[i0 + b]->corner_ijk(*this, c[b]);
      for (const auto& p : c[b]) node_table.prefetch(grid_node_key(*this, p));
    }
    for (int b = 0; b < n; ++b) {
      int32_t* out = corner_nodes.get() + 8 * static_cast<size_t>(i0 + b);
      for (int k = 0; k < 8; ++k) out[k] = cv.node(c[b][k], 3);
    }
  }
  // Boundary faces; a hanging one may have corners that no cell has. A face's flag reads only the
  // cells beside it, so the flags are set on the workers, each chunk listing its hanging boundary
  // faces; their corners are then numbered here in face order, as one scan numbers them.
  {
    const auto fam_now = static_cast<unsigned>(family_max_number());
    for (int d = 0; d < 3; ++d) {
      HexFace** along = faces[d];
      std::vector<std::vector<int32_t>> hanging(static_cast<std::size_t>(chunk_count(n_faces[d], 4096)));
      auto flag = [&](int first, int end) {
        std::vector<int32_t>& mine = hanging[static_cast<std::size_t>(first / 4096)];
        for (int f = first; f < end; ++f) {
          HexFace* face = along[f];
          const bool boundary = face_is_boundary(*this, face, live, fam_now);
          face->flags =
              static_cast<uint8_t>(boundary ? (face->flags | boundary_quad_bit) : (face->flags & ~boundary_quad_bit));
          if (boundary && face->hanging()) mine.push_back(f);
        }
      };
      enumerate_chunks(n_faces[d], 4096, corner_threads, flag);
      for (const std::vector<int32_t>& part : hanging)
        for (const int32_t f : part) {
          int c[4][3];
          face_corner_ijk(along[f], d, c);
          for (auto& p : c) cv.node(p, 2);
        }
    }
  }
  cv.flush_nodes();

  // Hexahedra.
  const auto fam_max = static_cast<unsigned>(family_max_number());
  // The hexa-core and body-fitted modes couple their hexas unless the run is conformal; the
  // default conformal run writes the couplings it collected, so its hanging nodes stay joined.
  const bool couple_cells = !cv.to_file && !s.uniform && (o.couple_unless_conformal ? !s.conformal : s.conformal != 0);
  // A cylindrical grid from the axis: its cells there are wedges (made in memory only).
  const bool on_axis = grid_reaches_axis(*this);
  GB_ASSERT(!(on_axis && cv.to_file) && "a cylindrical grid is converted in memory");
  if (o.make_elements) {
    message_printer()(cv.to_file ? "Writing elements...\n" : "Creating elements...\n");
    std::vector<int> records;
    if (cv.to_file) records.reserve(9 * 4096);
    auto flush_hexas = [&]() {
      if (!records.empty() && df_write_element_block(cv.h, static_cast<int>(records.size() / 9), records.data(), HEXA_8) < 0)
        cv.note_failure();
      records.clear();
    };
    auto hexa_family = [&](const Hex* h) {
      if (o.hexas_take_cell_family || (options.one_sided_volume && h->status() == INTERSECTED) || resolved.volume_family_mode)
        return static_cast<int>(h->family);
      return volume_family;
    };
    // The interrupt is checked at the eighths of the cell list, at the same cells whichever way
    // the hexahedra are written.
    auto interrupted_in = [&](int p0, int p1) {
      for (int p = p0;;) {
        const long long at = (static_cast<long long>(cv.step - 1) * n_cells) / 8;
        if (at < p || at >= p1) return false;
        if (cv.interrupted()) return true;
        p = static_cast<int>(at) + 1;
      }
    };
    // Writing a file, the records are encoded on the workers, a slab of cell chunks at a time: the
    // chunks first count their hexahedra, which gives every record its place and ordinal, then
    // each chunk encodes its own into the slab's buffer, which goes to the file in cell order.
    const bool encode_on_workers = cv.to_file && corner_threads > 1 && n_cells >= 2 * corner_chunk_cells;
    if (encode_on_workers) {
      const int chunks = chunk_count(n_cells, corner_chunk_cells);
      std::vector<int32_t> before(static_cast<std::size_t>(chunks) + 1, 0);
      auto count = [&](int first, int end) {
        int32_t n = 0;
        for (int p = first; p < end; ++p) n += makes_hexa(*this, cells[p], fam_max) ? 1 : 0;
        before[static_cast<std::size_t>(first / corner_chunk_cells) + 1] = n;
      };
      enumerate_chunks(n_cells, corner_chunk_cells, corner_threads, count);
      for (int c = 0; c < chunks; ++c) before[static_cast<std::size_t>(c) + 1] += before[static_cast<std::size_t>(c)];
      const int ordinal0 = df_next_element_ordinal(cv.h);
      constexpr std::size_t record_bytes = df_element_record_bytes(8);
      const int slab_chunks = hexa_slab_chunks_per_thread * corner_threads;
      const int slabs = chunk_count(chunks, slab_chunks);
      auto slab_chunk = [&](int k) { return std::min(chunks, k * slab_chunks); };
      std::size_t max_records = 0;
      for (int k = 0; k < slabs; ++k)
        max_records = std::max<std::size_t>(
            max_records, static_cast<std::size_t>(before[static_cast<std::size_t>(slab_chunk(k + 1))] -
                                                  before[static_cast<std::size_t>(slab_chunk(k))]));
      auto encode = [&](int k, int chunk, unsigned char* bytes) {
        const int c = slab_chunk(k) + chunk;
        const int32_t h0 = before[static_cast<std::size_t>(slab_chunk(k))];
        int32_t at = before[static_cast<std::size_t>(c)];
        const int i1 = c + 1 < chunks ? (c + 1) * corner_chunk_cells : n_cells;
        for (int p = c * corner_chunk_cells; p < i1; ++p) {
          const Hex* h = cells[p];
          if (!makes_hexa(*this, h, fam_max)) continue;
          const int32_t* corners = corner_nodes.get() + 8 * static_cast<size_t>(p);
          int nodes[8];
          for (int k2 = 0; k2 < 8; ++k2) nodes[k2] = corners[hexa_file_order[k2]];
          df_encode_element(bytes + record_bytes * static_cast<std::size_t>(at - h0), ordinal0 + at, hexa_family(h),
                            nodes, 8);
          ++at;
        }
      };
      auto write = [&](int k, const unsigned char* bytes) {
        const int32_t count = before[static_cast<std::size_t>(slab_chunk(k + 1))] - before[static_cast<std::size_t>(slab_chunk(k))];
        return count == 0 || df_write_encoded_elements(cv.h, count, bytes, HEXA_8) >= 0;
      };
      bool stopped = false;
      auto check = [&](int k) {
        const int p1 = k + 1 == slabs ? n_cells : slab_chunk(k + 1) * corner_chunk_cells;
        stopped = interrupted_in(slab_chunk(k) * corner_chunk_cells, p1);
        return !stopped;
      };
      if (!encode_and_write_slabs(
              slabs, record_bytes * max_records, corner_threads,
              [&](int k) { return slab_chunk(k + 1) - slab_chunk(k); }, encode, write, check)) {
        if (stopped) return interrupted_exit();
        cv.note_failure();
      }
    }
    // In memory each hexahedron links itself into its corners' lists, and the corners shared with
    // the layer of cells below were made long before: those of a few cells ahead are asked for
    // first, so the misses overlap.
    constexpr int hexa_ahead = 8;
    for (int p = 0; p < n_cells && !encode_on_workers; ++p) {
      if (p == static_cast<int>((static_cast<long long>(cv.step - 1) * n_cells) / 8) && cv.interrupted())
        return interrupted_exit();
      if (!cv.to_file && p + hexa_ahead < n_cells) {
        const int32_t* ahead = corner_nodes.get() + 8 * static_cast<size_t>(p + hexa_ahead);
        for (int k = 0; k < 8; ++k) __builtin_prefetch(cv.vertex(ahead[k]), 1);
      }
      Hex* h = cells[p];
      if (!makes_hexa(*this, h, fam_max)) continue;
      const int family = hexa_family(h);
      const int32_t* nodes = corner_nodes.get() + 8 * static_cast<size_t>(p);
      if (cv.to_file) {
        records.push_back(family);
        for (int k : hexa_file_order) records.push_back(nodes[k]);
        if (records.size() >= 9 * 4096) flush_hexas();
      } else if (on_axis && h->ijk[0] == 0) {
        // Its corners at radius 0 are one node per height: the wedge of the two triangles at its
        // heights (corners 0, 1, 3 and 4, 5, 7; 2 and 6 are 0 and 4).
        static constexpr int wedge[6] = {0, 1, 3, 4, 5, 7};
        base_vertex* v[6];
        for (int k = 0; k < 6; ++k) v[k] = cv.vertex(nodes[wedge[k]]);
        if (element* e = create_volume_element(*uns_mesh, 6, v, family, 1)) {
          e->set_mark(1);
          if (couple_cells && couple_cell(this, h, node_table) != 0)
            message_printer()("error in add coupling for hex element id: %d\n", e->number());
        }
      } else {
        element* e = uns_mesh->new_element(HEXA_8);
        base_vertex* v[8];
        for (int k = 0; k < 8; ++k) v[k] = cv.vertex(nodes[hexa_mesh_order[k]]);
        e->connect(v, next_element_number(*uns_mesh), family);
        e->set_mark(1);
        if (couple_cells && couple_cell(this, h, node_table) != 0) {
          message_printer()("error in add coupling for hex element id: %d\n", e->number());
          for (int k = 0; k < 8; ++k) {
            vec3 q;
            v[k]->get_double(q);
            message_printer()("v%d = (%lg %lg %lg)\n", k, q.pt[0], q.pt[1], q.pt[2]);
          }
        }
      }
    }
    if (cv.to_file) flush_hexas();
  }
  corner_nodes.reset();
  if (cv.interrupted()) return interrupted_exit();

  // Boundary quadrilaterals.
  message_printer()(cv.to_file ? "writing faces...\n" : "Creating faces...\n");
  {
    std::vector<int> records;
    std::vector<int> surface_family;
    // A family read from the model goes through its services; one read from a domain file is
    // the triangle's own number, safe on any thread.
    const int family_threads = geometry.size_source == 0 && n_threads > 1 ? n_threads : 1;
    // The corner numbers of an axis's boundary quads are looked up on the workers (the table is
    // only read here), 16 bytes a face; the corner list they take the place of is gone by now.
    // With one thread the loop looks them up itself.
    const int node_threads = n_threads > 1 ? n_threads : 1;
    std::vector<int32_t> quad_nodes;
    std::vector<double> normals;
    if (!o.uncut_core && !geometry.empty()) triangle_normals(geometry, normals, node_threads);
    int running = 0;
    for (int d = 0; d < 3; ++d) {
      if (!o.uncut_core) {
        reserve_on_touched_pages(surface_family, static_cast<std::size_t>(n_faces[d]), family_threads);
        surface_family.assign(static_cast<std::size_t>(n_faces[d]), -1);
        face_family_job job{this, d, surface_family.data(), false, normals.empty() ? nullptr : normals.data()};
        enumerate_chunks(n_faces[d], 4096, &face_family_chunk, &job, family_threads);
        // In the roads whose walls are the cut cells' faces, a wall quad whose cells hold no
        // triangle takes the nearest triangle's family; the others hand their quads to passes
        // that read the Cartesian family (the body-fitted projection, the wraps).
        if (options.cut_cell_elements && !geometry.empty()) {
          bool missing = false;
          for (int f = 0; f < n_faces[d] && !missing; ++f)
            missing = (faces[d][f]->flags & boundary_quad_bit) && surface_family[static_cast<std::size_t>(f)] < 0 &&
                      !(resolved.mesh_type == 1 && face_on_box_boundary(*this, faces[d][f], d));
          if (missing) {
            if (!geometry.has_tree()) geometry.build_tree(1);
            job.nearest = true;
            enumerate_chunks(n_faces[d], 4096, &face_family_chunk, &job, family_threads);
          }
        }
      }
      HexFace** along = faces[d];
      const bool nodes_found = node_threads > 1 && n_faces[d] > 4096;
      // A wall's quad turns so that its normal leaves the element it closes, the same way on every
      // axis and side (readers take the outward side of a boundary from it). The modes that hand
      // their quads to later passes of their own (hexa-core, body-fitted, the wraps, which orient
      // their envelopes themselves) keep the listed order.
      const bool outward = o.walls_outward;
      auto quad_corner_nodes = [&](const HexFace* face, int32_t nodes[4]) {
        int c[4][3];
        face_corner_ijk(face, d, c);
        for (int k = 0; k < 4; ++k) nodes[k] = node_table.find(grid_node_key(*this, c[k]));
        const int side = outward ? kept_side(*this, face, fam_max) : -1;
        // Swapping the two corners beside the first reverses the cycle in both corner orders.
        if (side >= 0 && listed_turn(face, d, cv.to_file) != (side == 0 ? 1 : -1)) std::swap(nodes[1], nodes[2]);
      };
      auto quad_family = [&](const HexFace* face, int f) {
        if (o.uncut_core) return cartfaces_family;
        if (resolved.mesh_type == 1 && face_on_box_boundary(*this, face, d)) return boundary_family;
        const int family = surface_family[static_cast<std::size_t>(f)];
        return family < 0 ? cartfaces_family : family;
      };
      // Writing a file, the quads' records are encoded on the workers as the hexahedra's are, a
      // slab of face chunks at a time, their corners looked up on the way.
      if (nodes_found && cv.to_file) {
        // An earlier axis's quads still held go first.
        if (!records.empty() &&
            df_write_element_block(cv.h, static_cast<int>(records.size() / 5), records.data(), QUAD_4) < 0)
          cv.note_failure();
        records.clear();
        const int chunks = chunk_count(n_faces[d], 4096);
        std::vector<int32_t> before(static_cast<std::size_t>(chunks) + 1, 0);
        auto count = [&](int first, int end) {
          int32_t n = 0;
          for (int f = first; f < end; ++f) n += (along[f]->flags & boundary_quad_bit) ? 1 : 0;
          before[static_cast<std::size_t>(first / 4096) + 1] = n;
        };
        enumerate_chunks(n_faces[d], 4096, node_threads, count);
        for (int c = 0; c < chunks; ++c) before[static_cast<std::size_t>(c) + 1] += before[static_cast<std::size_t>(c)];
        const int ordinal0 = df_next_element_ordinal(cv.h);
        constexpr std::size_t record_bytes = df_element_record_bytes(4);
        const int slab_chunks = quad_slab_chunks_per_thread * node_threads;
        const int slabs = chunk_count(chunks, slab_chunks);
        auto slab_chunk = [&](int k) { return std::min(chunks, k * slab_chunks); };
        auto slab_quads = [&](int k) {
          return before[static_cast<std::size_t>(slab_chunk(k + 1))] - before[static_cast<std::size_t>(slab_chunk(k))];
        };
        std::size_t max_quads = 0;
        for (int k = 0; k < slabs; ++k) max_quads = std::max<std::size_t>(max_quads, static_cast<std::size_t>(slab_quads(k)));
        auto encode = [&](int k, int chunk, unsigned char* bytes) {
          const int c = slab_chunk(k) + chunk;
          const int32_t q0 = before[static_cast<std::size_t>(slab_chunk(k))];
          int32_t at = before[static_cast<std::size_t>(c)];
          const int f1 = c + 1 < chunks ? (c + 1) * 4096 : n_faces[d];
          for (int f = c * 4096; f < f1; ++f) {
            const HexFace* face = along[f];
            if (!(face->flags & boundary_quad_bit)) continue;
            int32_t found[4];
            quad_corner_nodes(face, found);
            for (int k2 = 0; k2 < 4; ++k2) GB_ASSERT(found[k2] >= 0 && "new_vertex == 0");
            int nodes[4];
            for (int k2 = 0; k2 < 4; ++k2) nodes[k2] = found[quad_file_order[k2]];
            df_encode_element(bytes + record_bytes * static_cast<std::size_t>(at - q0), ordinal0 + at,
                              quad_family(face, f), nodes, 4);
            ++at;
          }
        };
        auto write = [&](int k, const unsigned char* bytes) {
          const int32_t count = slab_quads(k);
          return count == 0 || df_write_encoded_elements(cv.h, count, bytes, QUAD_4) >= 0;
        };
        if (!encode_and_write_slabs(
                slabs, record_bytes * max_quads, node_threads,
                [&](int k) { return slab_chunk(k + 1) - slab_chunk(k); }, encode, write, [](int) { return true; }))
          cv.note_failure();
        running += n_faces[d];
        continue;
      }
      if (nodes_found) {
        resize_on_touched_pages(quad_nodes, 4 * static_cast<std::size_t>(n_faces[d]), node_threads);
        auto look_up = [&](int first, int end) {
          for (int f = first; f < end; ++f)
            if (along[f]->flags & boundary_quad_bit) quad_corner_nodes(along[f], &quad_nodes[4 * static_cast<std::size_t>(f)]);
        };
        enumerate_chunks(n_faces[d], 4096, node_threads, look_up);
      }
      // The quads meet their corners in face order, far from the cell order they were made in:
      // with the corners found ahead, those of the next few boundary quads are asked for first.
      constexpr int quads_ahead = 8;
      int ahead = 0, queued = 0;
      const bool ask_ahead = nodes_found && !cv.to_file;
      for (int f = 0; f < n_faces[d]; ++f) {
        HexFace* face = along[f];
        if (!(face->flags & boundary_quad_bit)) continue;
        if (ask_ahead) {
          if (ahead <= f) {
            ahead = f + 1;
            queued = 0;
          } else {
            --queued;
          }
          for (; ahead < n_faces[d] && queued < quads_ahead; ++ahead) {
            if (!(along[ahead]->flags & boundary_quad_bit)) continue;
            for (int k = 0; k < 4; ++k) __builtin_prefetch(cv.vertex(quad_nodes[4 * static_cast<std::size_t>(ahead) + k]), 1);
            ++queued;
          }
        }
        const int family = quad_family(face, f);
        int32_t found[4];
        if (!nodes_found) quad_corner_nodes(face, found);
        const int32_t* nodes = nodes_found ? &quad_nodes[4 * static_cast<std::size_t>(f)] : found;
        for (int k = 0; k < 4; ++k) GB_ASSERT(nodes[k] >= 0 && "new_vertex == 0");
        if (cv.to_file) {
          records.push_back(family);
          for (int k : quad_file_order) records.push_back(nodes[k]);
          if (records.size() >= 5 * 4096) {
            if (df_write_element_block(cv.h, static_cast<int>(records.size() / 5), records.data(), QUAD_4) < 0)
              cv.note_failure();
            records.clear();
          }
        } else {
          base_vertex* v[4];
          for (int k = 0; k < 4; ++k) v[k] = cv.vertex(nodes[quad_mesh_order[k]]);
          int type = QUAD_4;
          if (on_axis) {
            // On the axis a face of the radius-0 plane is a line (no face), and a face that
            // reaches the axis has its two corners there on one node: a triangle.
            base_vertex* cycle[4] = {v[0], v[1], v[3], v[2]};
            int m = 0;
            for (int k = 0; k < 4; ++k)
              if (cycle[k] != cycle[(k + 3) % 4]) v[m++] = cycle[k];
            if (m < 3) continue;
            if (m == 3) type = TRI_3;
            else std::swap(v[2], v[3]);
          }
          for (int k = 0; k < (type == TRI_3 ? 3 : 4); ++k) v[k]->set_dim(2);
          element* e = uns_mesh->new_element(type);
          e->connect(v, next_element_number(*uns_mesh), family);
          e->set_extnum(running + f);
          const bool one_cell = !face->adj[0] || !face->adj[1];
          if (resolved.mesh_type == 1 && ((o.uncut_core && one_cell) || (o.marked_cells && family == boundary_family)))
            e->set_mark(1);
        }
      }
      running += n_faces[d];
    }
    std::vector<int32_t>().swap(quad_nodes);
    std::vector<double>().swap(normals);
    if (cv.to_file && !records.empty() &&
        df_write_element_block(cv.h, static_cast<int>(records.size() / 5), records.data(), QUAD_4) < 0)
      cv.note_failure();
  }

  int rc = 0;
  if (cv.to_file) {
    // Every family number the file uses is named, also the outer box's "BOUNDARY".
    if (df_add_family(cv.h, "CARTFACES", cartfaces_family) < 0) cv.note_failure();
    if (df_add_family(cv.h, "BOUNDARY", boundary_family) < 0) cv.note_failure();
    for (int n = 0; n <= static_cast<int>(fam_max); ++n) {
      const char* name = family_name_or_null(n);
      if (name && df_add_family(cv.h, name, n) < 0) cv.note_failure();
    }
    if (!resolved.volume_family_mode && df_add_family(cv.h, volume_name.c_str(), volume_family) < 0) cv.note_failure();
    if (cv.out.commit(!cv.write_failed) != 0) {
      message_printer()("Error: %s: %s\n", path, cv.write_failed ? "the domain file was not written completely"
                                                               : cv.out.error().c_str());
      rc = 1;
    }
  }
  // A cylindrical grid's finer cells bend their nodes off the faces of the coarser ones they meet.
  if (!cv.to_file) {
    const int placed = place_hanging_nodes_on_coarse_faces(*this);
    if (placed) message_printer()("Num. of nodes put on the faces of coarser cells = %d\n", placed);
  }
  // The hexa-core mesh keeps the table: the multiple-edge cleanup turns cells into hexahedra again.
  if (!o.keep_node_table) node_table.clear();
  progress.end_checks();
  return rc;
}

int create_tagged_hexas(CartMesh* mesh) {
  for (int i = 0; i < mesh->n_cells; ++i) {
    Hex* h = mesh->cells[i];
    if (h->mark() == 0) continue;
    int c[8][3];
    h->corner_ijk(*mesh, c);
    base_vertex* v[8];
    for (int k = 0; k < 8; ++k) {
      const int n = mesh->node_table.find(grid_node_key(*mesh, c[hexa_mesh_order[k]]));
      GB_ASSERT(n >= 0 && "new_vertex == 0");
      v[k] = mesh->uns_mesh->lookup_vertex(n);
    }
    element* e = mesh->uns_mesh->new_element(HEXA_8);
    e->connect(v, next_element_number(*mesh->uns_mesh), static_cast<int>(h->family));
  }
  return 0;
}

void count_family_volume_elements(CartMesh& mesh, element* e, int family) {
  if (e->topo_dim() != 3) return;
  if (e->id() == family) ++mesh.hexcore_volume_count;
  if (e->type() == HEXA_8) ++mesh.hexcore_hexa_count;
}

int face_touches_hexa(base_vertex** nodes, int n, void* flag) {
  int* f = static_cast<int*>(flag);
  if (*f) return 0;
  element* incident[4] = {nullptr, nullptr, nullptr, nullptr};
  const int found = find_incident_elements(n, nodes, 4, incident, nullptr);
  for (int i = 0; i < found && i < 4; ++i)
    if (incident[i] && incident[i]->type() == HEXA_8) *f = 1;
  return 0;
}

}  // namespace gridbrick
