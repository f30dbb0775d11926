// The cutter's edge table: one entry per edge of its surface (TRI_3 faces) with the number of
// faces using it, filed in three classes (open: 1 use, manifold: 2, multiple: any other count) so
// that the open and multiple edges are counted in constant time and walked without touching the
// manifold ones. An edge and its periodic image share one entry. Entries live in stable chunks
// and are found through a flat open-addressing table keyed by the canonical node pair.
#pragma once

#include <cstdint>

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;

struct edge_entry {
  base_vertex* node[2];  // canonical: node[0] has the lower number
  int32_t prev;          // class list links (entry indices, -1 none)
  int32_t next;
  int16_t id;       // family of the triangle that created the entry
  uint16_t count;   // faces using the edge; wide, so a busy edge never wraps into another class
  uint8_t bar;      // the edge lies on a curve and carries (or is to carry) a BAR_2
  uint8_t cls;      // 0 open, 1 manifold, 2 multiple, 3 free
  float weight;
  int32_t self;  // the entry's own index in the table's storage
};

enum edge_class { EDGE_OPEN = 0, EDGE_MANIFOLD = 1, EDGE_MULTIPLE = 2 };
[[nodiscard]] int edge_class_of(int count);

// Creates the tables when absent. With fill: numbers the tetrahedra, enters every TRI_3 (marking
// the tetrahedron faces it covers), makes the face bits valid and arms the reset hook.
void edge_table_build(smoother_mesh& mesh, int fill);
[[nodiscard]] int edge_table_exists();
// Adds one use (count + 1, or a new entry with count 1 and this id); null without a table.
edge_entry* edge_table_add(base_vertex* a, base_vertex* b, int id);
// Enters the three edges of a TRI_3 and marks the tetrahedron faces it covers.
void edge_table_add_triangle(element* tri);
edge_entry* edge_table_find(base_vertex* a, base_vertex* b);
void edge_table_set_count(edge_entry* e, int count);
void edge_table_remove(edge_entry* e);
[[nodiscard]] int edge_table_n_open();
[[nodiscard]] int edge_table_n_multiple();
[[nodiscard]] int edge_table_n_entries();
// The segments an entry stands for: one pair, or two for an edge with periodic twins.
[[nodiscard]] int edge_entry_segments(const edge_entry* e, base_vertex* pairs[2][2]);
// Calls cb for every entry of each selected class (open, manifold, multiple in that order). The
// entries are listed before the first call, so a callback may change counts; an entry removed
// during the walk is skipped.
using edge_visit_fn = void (*)(edge_entry* e, void* user);
void edge_table_enumerate(edge_visit_fn cb, void* user, int open, int manifold, int multiple);
// Canonical form again for every entry (after the nodes were renumbered).
void edge_table_rehash();
void edge_table_delete();
// While armed, disconnecting any tetrahedron discards the whole table.
void edge_table_arm();
void edge_table_disarm();
[[nodiscard]] int edge_table_armed();

// Lowers the face count of the edge (a, b) by -change (change <= 0); a count of 0 removes the
// entry. A positive change, a missing edge or a negative result is reported and changes nothing.
void change_edge_count(base_vertex* a, base_vertex* b, int change);

// The family of the edge's entry, or -1 when the edge is not in the table.
[[nodiscard]] int edge_family(base_vertex* a, base_vertex* b);
// The face count of an edge (0 when absent).
[[nodiscard]] int edge_count(base_vertex* a, base_vertex* b);

}  // namespace gridbrick
