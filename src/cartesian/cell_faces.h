// The link structures of the octree beside the faces: edge records of the border faces, the node
// table (cells around every grid node), the cell table (cell by position), the face links and
// stack of the flood fill, the station arrays of the start grid and the material seed flags, all
// on flat tables keyed by packed 63-bit grid keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cartesian/cell_pool.h"
#include "cartesian/hex.h"

namespace gridbrick {

// An edge of the staircase surface: its two end nodes (smaller key first) and up to four faces.
struct HexEdge {
  uint64_t nodes[2];
  HexFace* faces[4];

  int n_faces() const;
  // Adds a face unless already present; a fifth face is reported and dropped.
  void set_adjacent_face(HexFace* face);
};

// One grid node of the node table: its position and up to eight cells (list ends at a null).
struct HexNode {
  int32_t ijk[3];
  Hex* cells[8];
  int16_t tag;
  uint8_t flags;

  int n_cells() const;
  // Adds a cell unless already present; a ninth cell is reported and dropped.
  void set_neighbor(Hex* hex);
};

// Vector storage from huge_page_storage: the tables below are touched at random.
template <class T>
struct huge_page_allocator {
  using value_type = T;
  huge_page_allocator() = default;
  template <class U>
  huge_page_allocator(const huge_page_allocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(huge_page_storage(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  bool operator==(const huge_page_allocator<U>&) const {
    return true;
  }
};

// Open-addressing table from packed grid keys (63 bits) to 64-bit values, key and value side by
// side so that a probe touches one cache line; reserved once per rebuild, so the hot loops never
// allocate per entry.
class grid_key_map {
 public:
  static constexpr uint64_t empty_key = ~uint64_t(0);

  void clear();
  // Room for n entries at a load of at most one half.
  void reserve(std::size_t n);
  // The value slot of key, created (value 0) when missing; inserted is set when it was new.
  uint64_t& find_or_insert(uint64_t key, bool* inserted);
  // Null when missing.
  const uint64_t* find(uint64_t key) const;
  // A hint that key is looked up soon (lookups of a batch then overlap their cache misses).
  void prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(key)]);
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0 && slots_.empty(); }

 private:
  struct slot {
    uint64_t key;
    uint64_t value;
  };
  std::size_t slot_of(uint64_t key) const {
    // Grid keys have long runs of zero low bits (coordinates are multiples of a power of the
    // ratio), so every bit is mixed before the mask is taken.
    uint64_t h = key;
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<std::size_t>(h) & mask_;
  }
  void rehash(std::size_t capacity);
  std::vector<slot, huge_page_allocator<slot>> slots_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};

class CartMesh;

// The node records in the order the face scan first meets their nodes. Most runs never read
// the node table, so CartMesh::build_node_table only drops the old records and marks the table
// stale; the first read after that (node_hexes, or a range-for over the records) rebuilds it
// from the faces of that moment.
class node_record_list {
 public:
  HexNode* begin() {
    refresh();
    return list_.data();
  }
  HexNode* end() {
    refresh();
    return list_.data() + list_.size();
  }
  std::size_t size() {
    refresh();
    return list_.size();
  }
  // Rebuilds the records and the node table when they are stale.
  void refresh();
  // Record i (of a table refreshed before).
  const HexNode& operator[](std::size_t i) const { return list_[i]; }

 private:
  friend class CartMesh;
  // The records and the node table from the faces of the owner.
  void rebuild();
  std::vector<HexNode, huge_page_allocator<HexNode>> list_;
  CartMesh* owner_ = nullptr;
  bool stale_ = false;
};

struct cart_tables {
  record_pool<HexEdge> edge_pool;
  // Node records; the node table holds indices into it.
  node_record_list nodes;
  grid_key_map node_cells;
  bool node_table_built = false;
  grid_key_map cell_table;
  bool cell_table_built = false;
  // Six face links per selected cell and the stack of the fill.
  std::vector<HexFace*> cell_faces;
  std::vector<Hex*> cell_stack;
  bool cell_faces_made = false;
  // Start grid stations per axis, and the array before cell-centre stations replaced it.
  std::vector<double> stations[3];
  std::vector<double> stations_saved[3];
  int nijk[3] = {0, 0, 0};
  int nijk_saved[3] = {0, 0, 0};
  // Per material point: 1 once its seed cell was decided.
  std::vector<int> seeded;
};

// Model coordinates of a grid node (with the local system when one is set).
void grid_point_coords(const int ijk[3], double out[3]);
void grid_key_coords(uint64_t key, double out[3]);

}  // namespace gridbrick
