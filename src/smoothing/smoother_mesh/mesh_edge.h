// Edge keys and vertex dimensions of the smoother mesh: the hash-table entry that names an edge
// by its two vertices (lower number first), the dimension of a vertex from the lowest-dimensional
// element at it, and the one-time warning about two vertices sharing a number.
#pragma once

#include <cstdint>

namespace gridbrick {

class base_vertex;
class unstruct_mesh;

// An entry of a hashtable (utils/hashtable.h): the chain link must stay the first word.
struct mesh_edge {
  mesh_edge* link = nullptr;
  base_vertex* node[2] = {nullptr, nullptr};  // node[0] has the lower number
  uintptr_t data = 0;

  mesh_edge() = default;
  mesh_edge(base_vertex* first, base_vertex* second);
  ~mesh_edge();
  mesh_edge(const mesh_edge&) = default;
  mesh_edge& operator=(const mesh_edge&) = default;

  // Both node numbers folded to 16 bits, node[0] low, node[1] high, times 0x9e3779b7 mod 2^32.
  static uint32_t hash(const mesh_edge* e);
  // The callbacks a hashtable of mesh_edge entries is made with.
  static int table_hash(const void* e);
  static int table_equal(const void* in_table, const void* probe);

  // Splits the edge at x (null: at its best split point, made when every new element rates at
  // least 1e-5) and, with periodic, its image edge at a twin of x; with improve_level the edges
  // around x are improved afterwards. The vertex placed in the edge, or null (nothing changed).
  // Defined with the edge split (edits/split_point.cpp).
  base_vertex* refine(unstruct_mesh* mesh, int periodic, int options, int improve_level, base_vertex* x);
};

// Prints "different vertices have the same number (%d)\n" the first time it is called in the
// process; later calls print nothing.
void warn_same_number(int number);
// Tests only: arms the warning again.
void rearm_same_number_warning();
// Orders a vertex pair by number, equal numbers of different vertices by address after the
// warning; answers true when the pair was swapped.
bool order_by_number(base_vertex*& a, base_vertex*& b);

// 0 for a point, 1 on a curve, 2 on a surface, 3 in the volume, from the elements at the vertex;
// a vertex at 0 keeps it.
void classify_vertex_dim(base_vertex* v);

}  // namespace gridbrick
