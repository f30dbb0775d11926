// The Cartesian mesh object: its creation (settings defaults, coordinate range), its growing
// lists, the integer grid coordinates and packed keys, and the worker count.
#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "smoothing/smooth/smooth_command.h"
#include "utils/current_mesh.h"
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

void fix_refinement_range(mesher_settings& s) {
  s.axis_bits = cart_axis_bits;
  s.max_level_allowed = max_level_for_ratio(s.transition_ratio);
  const int extent = pow_for_ratio(s.transition_ratio, s.max_level_allowed);
  for (int& e : s.axis_extent) e = extent;
}

void mesher_settings::update_range() {
  mesher_settings& s = *this;
  const long long unit = ratio_pow(s.max_level_allowed);
  for (int a = 0; a < 3; ++a) {
    const long long r = unit * (s.start_divisions[a] - 1);
    GB_ASSERT(r >= 0 && r < (1LL << cart_axis_bits));
    s.axis_extent[a] = static_cast<int>(r);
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

int mesher_settings::coord_to_grid(double x, int axis) const {
  const mesher_settings& s = *this;
  return saturated_grid(s.axis_extent[axis] * (x - s.bbox[0][axis]) / (s.bbox[1][axis] - s.bbox[0][axis]) + 0.5);
}

void mesher_settings::point_to_grid_trunc(const double p[3], int ijk[3]) const {
  const mesher_settings& s = *this;
  for (int a = 0; a < 3; ++a)
    ijk[a] = saturated_grid(s.axis_extent[a] * (p[a] - s.bbox[0][a]) / (s.bbox[1][a] - s.bbox[0][a]));
}

void mesher_settings::length_to_grid(const double d[3], int ijk[3]) const {
  const mesher_settings& s = *this;
  for (int a = 0; a < 3; ++a) ijk[a] = saturated_grid(s.axis_extent[a] * d[a] / (s.bbox[1][a] - s.bbox[0][a]));
}

double mesher_settings::grid_to_coord(double g, int axis) const {
  const mesher_settings& s = *this;
  return s.bbox[0][axis] + g / s.axis_extent[axis] * (s.bbox[1][axis] - s.bbox[0][axis]);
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
  fix_refinement_range(settings);
  for (int& d : settings.start_divisions) d = 2;
}

CartMesh::~CartMesh() {
  free_cells();
  if (cart_mesh == this) cart_mesh = nullptr;
  current_uns_mesh = nullptr;
}

void create_cart_mesh() {
  delete cart_mesh;
  cart_mesh = new CartMesh();
}

namespace {

// From this many entries a list that grows is copied to its new storage on the workers: the
// copy of a list of millions of cells or faces (with the faults of the fresh pages) was a large
// part of the serial time of a split step.
constexpr int copy_on_threads_entries = 1 << 18;
constexpr int copy_chunk_entries = 1 << 16;

template <class T>
void grow_list(T**& list, int count, int& capacity, const char* what, int threads) {
  if (count < capacity) return;
  const long long fresh = capacity == 0 ? 1024 : 2LL * capacity;
  GB_ASSERT(fresh <= 0x7fffffffLL);
  const size_t bytes = sizeof(T*) * static_cast<size_t>(fresh);
  if (list && threads > 1 && count >= copy_on_threads_entries && enumeration_depth() == 0) {
    T** grown = static_cast<T**>(checked_malloc(what, bytes));
    T** const old = list;
    auto copy = [grown, old](int first, int end) {
      std::memcpy(grown + first, old + first, sizeof(T*) * static_cast<size_t>(end - first));
    };
    enumerate_chunks(count, copy_chunk_entries, threads, copy);
    std::free(old);
    list = grown;
  } else {
    list = static_cast<T**>(list ? checked_realloc(what, list, bytes) : checked_malloc(what, bytes));
  }
  capacity = static_cast<int>(fresh);
}

}  // namespace

void grow_cells(CartMesh& mesh) { grow_list(mesh.cells, mesh.n_cells, mesh.cells_capacity, "cells", mesh.n_threads); }
void grow_faces(CartMesh& mesh, int axis) {
  grow_list(mesh.faces[axis], mesh.n_faces[axis], mesh.faces_capacity[axis], "faces", mesh.n_threads);
}
void grow_edges(CartMesh& mesh) { grow_list(mesh.edges, mesh.n_edges, mesh.edges_capacity, "edges", mesh.n_threads); }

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
  for (int i = 0; i < n_cells; ++i) {
    if (cells[i]) free_hex(this, cells[i]);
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
  hex_pool.release_all();
  face_pool.release_all();
  triangle_arena.release_all();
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
