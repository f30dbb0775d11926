// The on-demand point index of a triangulated surface: a hash from exact point positions to point
// numbers and, per point, the fan of triangles that use it; the single-triangle edits that keep it
// current, the adjacency queries built on it, and the growth of the point and triangle arrays.
#pragma once

#include <cstdint>

#include "geometry/surface.h"

namespace gridbrick {

// Exact-position hash: open addressing over (x, y, z, point number) slots. Keys compare with float
// equality (so 0 and -0 are one key; a NaN coordinate never matches).
class point_hash {
 public:
  point_hash() = default;
  ~point_hash();
  point_hash(const point_hash&) = delete;
  point_hash& operator=(const point_hash&) = delete;

  // The number stored for exactly that position, -1 when none.
  [[nodiscard]] int find(const float p[3]) const;
  // Enters a position that is not in the table yet.
  void insert(const float p[3], int number);
  // Takes out the entry of that position with that number (nothing when there is none).
  void erase(const float p[3], int number);
  void clear();
  [[nodiscard]] int size() const { return count_; }

 private:
  struct slot {
    float x, y, z;
    int number;  // -1: empty
  };
  static_assert(sizeof(slot) == 16, "four words a slot");
  [[nodiscard]] uint32_t home(const float p[3]) const;
  void grow();
  slot* slots_ = nullptr;
  uint32_t mask_ = 0;
  int count_ = 0;
};

// The fans: every triangle with corners (a, b, c) is in the fan lists of a, b and c exactly once,
// and an empty slot (-1 -1 -1) is in none. The lists are threaded through the corner slots of the
// triangles (3 t + k), so that reordering a triangle's corners never breaks a list.
struct point_index {
  int n_pnts = 0;
  int n_pnts_alloc = 0;
  int n_tris = 0;
  int n_tris_alloc = 0;
  int* first_triangle = nullptr;  // per point: the first corner slot of its fan, -1 for none
  int* next_triangle = nullptr;   // per corner slot: the next corner slot of the same point's fan
  point_hash hash;

  // Counts and capacities n and m, every list empty, an empty hash.
  static point_index* init(int n, int m);
  point_index() = default;
  ~point_index() { clear(); }
  point_index(const point_index&) = delete;
  point_index& operator=(const point_index&) = delete;
  // Frees both arrays and the hash; counts and capacities become 0.
  void clear();

  // Links triangle t (corners from tris) into the fans of its corners.
  void add_triangle(const int* tris, int t);
  // Unlinks triangle t from the fans of its corners (as tris holds them now).
  void remove_triangle(const int* tris, int t);
  // Enters a new point at the next number (asserts room and that the position is not yet known).
  int add_point(const float p[3]);
  // The first triangle around a whose other corners are b and c (any order), -1 when none.
  [[nodiscard]] int find_triangle(const unstruct_surface* s, int a, int b, int c) const;
  // Walks the fan of point p: visit(t) for each triangle; a true answer stops the walk.
  template <class Visit>
  void for_each_triangle(int p, Visit visit) const {
    if (p < 0 || p >= n_pnts) return;
    for (int k = first_triangle[p]; k >= 0; k = next_triangle[k])
      if (visit(k / 3)) return;
  }
};

// The surface's index when it matches the surface's counts; a stale one is dropped (null).
point_index* unstruct_surface_current_index(unstruct_surface* s);
// Builds the index when the surface has none (or a stale one): equal positions become one point
// (the point array is compacted), triangles left with a repeated corner are removed with
// "removing %d degenerate triangles from surface %s", and the search trees are dropped when
// anything was merged or removed.
point_index* unstruct_surface_build_point_index(unstruct_surface* s);
void unstruct_surface_drop_point_index(unstruct_surface* s);

// The point stored at exactly that position, -1 when none (builds the index first).
[[nodiscard]] int surface_find_point(unstruct_surface* s, const float p[3]);
// Up to max triangles around a that also use b, in fan order; 0 for a = b or a point out of range.
[[nodiscard]] int unstruct_surface_triangles_with_edge(unstruct_surface* s, int a, int b, int max, int* out);
// The first triangle around a that uses b, -1 when none.
[[nodiscard]] int unstruct_surface_edge_triangle(unstruct_surface* s, int a, int b);

// Writes triangle t (t < n_triangles) of a triangulated surface's root and links it into the fans.
// A slot that still holds a triangle is unlinked first.
void pj_surface_set_triangle(mesh_subsurface* sub, int t, const int corners[3]);
// Unlinks triangle t and empties its slot (-1 -1 -1).
void pj_surface_delete_triangle(mesh_subsurface* sub, int t);
// Moves point i to p, rehashing it ("already a point at that location" and an assertion when
// another point sits there).
void unstruct_surface_set_point(unstruct_surface* s, int i, const float p[3]);

// Room for count points: the point array (and the index) grow by a tenth beyond count when they
// are too small; new point slots are (0, 0, 0).
void unstruct_surface_reserve_points(unstruct_surface* s, int count);
// Room for count triangles, grown the same way: new slots are -1 -1 -1, their tags copy the last
// triangle's (0 when there is none) and their values are -1.
void unstruct_surface_reserve_triangles(unstruct_surface* s, int count);

}  // namespace gridbrick
