// The link structures of the octree beside the faces: edge records of the border faces, the node
// table (cells around every grid node), the cell table (cell by position), the face links and
// stack of the flood fill, the station arrays of the start grid and the material seed flags, all
// on flat tables keyed by packed 63-bit grid keys.
#pragma once

#include <cstdint>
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

// Open-addressing table from packed grid keys (63 bits) to 64-bit values; reserved once per
// rebuild, so the hot loops never allocate per entry.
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
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0 && keys_.empty(); }

 private:
  std::size_t slot_of(uint64_t key) const;
  void rehash(std::size_t capacity);
  std::vector<uint64_t> keys_;
  std::vector<uint64_t> values_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};

struct cart_tables {
  record_pool<HexEdge> edge_pool;
  // Node records; the node table holds indices into it.
  std::vector<HexNode> nodes;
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
