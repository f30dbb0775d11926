// The Cartesian mesh object: its creation (settings defaults, coordinate range), its growing
// lists, the integer grid coordinates and packed keys, and the worker count.
#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "smoothing/hexa_repair/repair_hooks.h"
#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smooth/smooth_command.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/parallel_lock.h"
#include "utils/threads.h"

namespace gridbrick {

CartMesh* cart_mesh = nullptr;

namespace {

int g_parallel_enabled = 0;

// Ratio powers taken with the given ratio (the settings' ratio may not be the one asked about).
int pow_for_ratio(int ratio, int n) {
  if (ratio == 2) return static_cast<int>(1u << (static_cast<unsigned>(n) & 31u));
  return static_cast<int>(std::pow(static_cast<double>(ratio), n));
}

int level_for_ratio(int ratio, double x) {
  // A ratio below 2 never reaches the range. Powers are taken in double so that a large x
  // cannot overflow them.
  if (ratio < 2) return -1;
  double power = 1.0;
  for (int e = 0; e < 64; ++e) {
    if (power >= x) return e - 1;
    power *= ratio;
  }
  return 63;
}

}  // namespace

int mesher_settings::ratio_pow(int n) const { return pow_for_ratio(transition_ratio, n); }

int mesher_settings::level_for_range(double x) const { return level_for_ratio(transition_ratio, x); }

int max_level_for_ratio(int ratio) { return level_for_ratio(ratio, static_cast<double>((1 << cart_axis_bits) - 1)); }

long long aspect_ratio_multiple(const int ratio[3]) {
  long long v[3];
  for (int a = 0; a < 3; ++a) v[a] = ratio[a] > 0 ? ratio[a] : 1;
  const long long m = std::max({v[0], v[1], v[2]});
  if (m % v[0] == 0 && m % v[1] == 0 && m % v[2] == 0) return m;
  // Three ratios near the int limit overflow even 64 bits: such a product saturates, which is
  // refused as too many divisions all the same.
  long long p = 0;
  if (__builtin_mul_overflow(v[0], v[1], &p) || __builtin_mul_overflow(p, v[2], &p)) return LLONG_MAX;
  return p;
}

long long aspect_ratio_divisions(const int ratio[3]) {
  long long smallest = 1LL << 62;
  for (int a = 0; a < 3; ++a) smallest = std::min(smallest, ratio[a] > 0 ? static_cast<long long>(ratio[a]) : 1LL);
  const long long m = aspect_ratio_multiple(ratio);
  return m == LLONG_MAX ? LLONG_MAX : m / smallest + 1;
}

void fix_refinement_range(CartMesh& mesh) {
  mesher_settings& s = mesh.settings;
  s.axis_bits = cart_axis_bits;
  mesh.resolved.max_level_allowed = max_level_for_ratio(s.transition_ratio);
  const int extent = pow_for_ratio(s.transition_ratio, mesh.resolved.max_level_allowed);
  for (int& e : mesh.resolved.axis_extent) e = extent;
}

void update_grid_range(CartMesh& mesh) {
  mesher_settings& s = mesh.settings;
  const long long unit = s.ratio_pow(mesh.resolved.max_level_allowed);
  for (int a = 0; a < 3; ++a) {
    const long long r = unit * (mesh.resolved.start_divisions[a] - 1);
    GB_ASSERT(r >= 0 && r < (1LL << cart_axis_bits));
    mesh.resolved.axis_extent[a] = static_cast<int>(r);
  }
}

namespace {

// Points far outside the box (a model cropped by -bbox) map beyond any int, and a box without
// extent on an axis maps to NaN: the conversion saturates well outside the 21-bit grid (NaN to
// the low side), so such a point still compares as outside instead of being undefined.
constexpr double grid_saturation = 1 << 30;

int saturated_grid(double g) {
  if (!(g > -grid_saturation)) return -(1 << 30);
  if (g > grid_saturation) return 1 << 30;
  return static_cast<int>(g);
}

}  // namespace

int CartMesh::coord_to_grid(double x, int axis) const {
  const int* extent = resolved.axis_extent;
  return saturated_grid(extent[axis] * (x - resolved.bbox[0][axis]) / (resolved.bbox[1][axis] - resolved.bbox[0][axis]) + 0.5);
}

void CartMesh::point_to_grid_trunc(const double p[3], int ijk[3]) const {
  const int* extent = resolved.axis_extent;
  for (int a = 0; a < 3; ++a)
    ijk[a] = saturated_grid(extent[a] * (p[a] - resolved.bbox[0][a]) / (resolved.bbox[1][a] - resolved.bbox[0][a]));
}

void CartMesh::length_to_grid(const double d[3], int ijk[3]) const {
  const int* extent = resolved.axis_extent;
  for (int a = 0; a < 3; ++a) ijk[a] = saturated_grid(extent[a] * d[a] / (resolved.bbox[1][a] - resolved.bbox[0][a]));
}

double CartMesh::grid_to_coord(double g, int axis) const {
  return resolved.bbox[0][axis] + g / resolved.axis_extent[axis] * (resolved.bbox[1][axis] - resolved.bbox[0][axis]);
}

int ijk_key_component(uint64_t key, int c) {
  const int v = static_cast<int>((key >> (42 - 21 * c)) & 0x1FFFFFu);
  GB_ASSERT(v >= 0 && "index >=0");
  return v;
}

int compare_by_sort_axis(const void* a, const void* b, void* sort_axis) {
  const int axis = *static_cast<const int*>(sort_axis);
  GB_ASSERT(axis >= 0 && axis < 3);
  const int x = static_cast<const int*>(a)[axis];
  const int y = static_cast<const int*>(b)[axis];
  return (x > y) - (x < y);
}

int compare_ints(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

CartMesh::CartMesh() {
  // Every setting starts from its default, so nothing of an earlier run in the same process
  // carries over into this one.
  fix_refinement_range(*this);
  for (int& d : settings.start_divisions) d = 2;
}

CartMesh::~CartMesh() {
  free_cells();
  // The hooks registered with this run must not reach it once it is gone.
  if (repair_hooks().context == this) {
    hexa_repair_hooks h = repair_hooks();
    h.context = nullptr;
    set_hexa_repair_hooks(h);
  }
  if (smoothing_hooks().context == this) {
    hexa_smoothing_hooks h = smoothing_hooks();
    h.context = nullptr;
    set_hexa_smoothing_hooks(h);
  }
  if (cart_mesh == this) cart_mesh = nullptr;
}

void create_cart_mesh() {
  delete cart_mesh;
  cart_mesh = new CartMesh();
}

namespace {

// Lists from this size on live in mappings of their own (map_large_blocks_apart), which realloc
// moves by remapping their pages: no copy, and no fresh pages to fault for what they hold.
constexpr size_t remapped_list_bytes = size_t(4) << 20;

// Room for need entries of which the first count are in use; the room at least doubles. The
// first room is already remapped_list_bytes: its pages cost nothing until they are written, and
// every later growth is a remap, never a copy (the copies of lists of a few MiB, with the faults
// of their fresh pages, took 3-4% of the calling thread of a run at 4 threads).
template <class T>
void grow_list(T**& list, long long need, int& capacity, const char* what) {
  if (need <= capacity) return;
  long long fresh = capacity == 0 ? static_cast<long long>(remapped_list_bytes / sizeof(T*)) : 2LL * capacity;
  if (fresh < need) fresh = need;
  GB_ASSERT(fresh <= 0x7fffffffLL);
  const size_t bytes = sizeof(T*) * static_cast<size_t>(fresh);
  list = static_cast<T**>(list ? checked_realloc(what, list, bytes) : checked_malloc(what, bytes));
  capacity = static_cast<int>(fresh);
}

}  // namespace

void grow_cells(CartMesh& mesh) { grow_list(mesh.cells, mesh.n_cells + 1LL, mesh.cells_capacity, "cells"); }
void grow_faces(CartMesh& mesh, int axis) {
  grow_list(mesh.faces[axis], mesh.n_faces[axis] + 1LL, mesh.faces_capacity[axis], "faces");
}
void grow_edges(CartMesh& mesh) { grow_list(mesh.edges, mesh.n_edges + 1LL, mesh.edges_capacity, "edges"); }
void reserve_cells(CartMesh& mesh, long long n) { grow_list(mesh.cells, n, mesh.cells_capacity, "cells"); }
void reserve_faces(CartMesh& mesh, int axis, long long n) {
  grow_list(mesh.faces[axis], n, mesh.faces_capacity[axis], "faces");
}

void CartMesh::add_cell(Hex* hex) {
  grow_cells(*this);
  cells[n_cells++] = hex;
}

void CartMesh::add_face(HexFace* face, int axis) {
  grow_faces(*this, axis);
  faces[axis][n_faces[axis]++] = face;
}

void CartMesh::add_edge(HexEdge* edge) {
  grow_edges(*this);
  edges[n_edges++] = edge;
}

void CartMesh::free_cells() {
  // The pools and the arena are given back whole below, so a cell has only its attached data to
  // drop: the workers find the chunks with cells holding some, and those are freed here in cell
  // order (each cell's give-back to the pools, at the end of every run, was a cache miss or two
  // per cell on the calling thread).
  static_assert(std::is_trivially_destructible_v<Hex>);
  constexpr int chunk = 4096;
  std::vector<uint8_t> holds(static_cast<std::size_t>(chunk_count(n_cells, chunk)), 0);
  auto find = [this, &holds](int first, int end) {
    for (int i = first; i < end; ++i)
      if (cells[i] && cells[i]->data) holds[static_cast<std::size_t>(first / chunk)] = 1;
  };
  enumerate_chunks(n_cells, chunk, n_threads > 1 ? n_threads : 1, find);
  for (std::size_t c = 0; c < holds.size(); ++c) {
    if (!holds[c]) continue;
    const int end = std::min(n_cells, static_cast<int>(c + 1) * chunk);
    for (int i = static_cast<int>(c) * chunk; i < end; ++i)
      if (cells[i]) cells[i]->delete_attached_data();
  }
  std::free(cells);
  cells = nullptr;
  n_cells = cells_capacity = 0;
  for (int a = 0; a < 3; ++a) {
    std::free(faces[a]);
    faces[a] = nullptr;
    n_faces[a] = faces_capacity[a] = 0;
  }
  // The edge records belong to the edge builder; only the list is the mesh's.
  std::free(edges);
  edges = nullptr;
  n_edges = edges_capacity = 0;
  const int threads = n_threads > 1 ? n_threads : 1;
  hex_pool.release_all(threads);
  face_pool.release_all(threads);
  triangle_arena.release_all(threads);
}

int parallel_enabled() { return g_parallel_enabled; }

void set_parallel_enabled(int flag) { g_parallel_enabled = flag; }

int set_thread_count(CartMesh* mesh, int n) {
  // The one place the requested count is read and clamped: every stage of the run takes its
  // workers from mesh->n_threads, and the smoothing passes the modes run from the smoother's
  // count, set here to the same number (their results do not depend on it).
  if (n == 0) n = number_of_processors();
  n = n < 1 ? 1 : (n > max_thread_count ? max_thread_count : n);
  mesh->n_threads = n;
  smoother_default_nproc = n;
  set_parallel_enabled(n > 1 ? 1 : 0);
  if (n < 2) return 0;
  parallel_init();
  myprintf("Num. of processors = %d\n", n);
  return 1;
}

int report_not_available(const char* what) {
  message_printer()("%s is not available in this build of gridbrick\n", what);
  return 1;
}

int csys_index(const CartMesh& mesh) {
  if (!mesh.csys_name) return -1;
  const facet_model_source& src = facet_source();
  return src.csystem_index ? src.csystem_index(mesh.csys_name) : -1;
}

}  // namespace gridbrick
