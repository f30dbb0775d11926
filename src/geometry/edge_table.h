// A flat table of the edges of a triangulation: each edge with up to four owner triangles and a
// flag, enumerated in the order the edges were first met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gridbrick {

struct edge_key {
  int lo = 0, hi = 0;  // smaller and larger point number
  int count = 0;       // owners seen, at most 4 stored and counted
  int owners[4] = {-1, -1, -1, -1};
  int flag = 0;
};

class edge_table {
 public:
  void reserve(size_t n);
  // The edge (a, b), made when absent; the owner is recorded while fewer than four are.
  edge_key& add(int a, int b, int owner);
  const edge_key* find(int a, int b) const;
  edge_key* find(int a, int b);
  // Every triangle's three edges, in triangle order.
  void add_triangles(int n, const int* tris);
  size_t size() const { return edges_.size(); }
  edge_key& operator[](size_t i) { return edges_[i]; }
  const edge_key& operator[](size_t i) const { return edges_[i]; }

 private:
  size_t slot_of(uint64_t key) const;
  void grow();
  std::vector<edge_key> edges_;
  std::vector<int> slots_;  // open addressing, -1 empty
};

// The crossing points of the plane through origin with the given normal, walked across the
// triangulation from the triangle (b, c, q) away from edge (b, c); the number of points written,
// 0 when an edge of the walk is not in the table.
[[nodiscard]] int trace_plane_section(const float* origin, const float* normal, int b, int c, int q, const edge_table& table,
                        const float* points, float limit2, const int* tris, int max_count, float* out);

// A root of f in [a, b] by Newton steps kept inside the bracket; failure sets *failed and
// returns the fallback.
using root_eval_fn = void (*)(void* context, double x, double* f, double* df);
double safe_newton_root(void* context, root_eval_fn evaluate, double fallback, double a, double b, double tol,
                        int count, int* failed);

}  // namespace gridbrick
