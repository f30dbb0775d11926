// The link structures of the octree beside the faces: edge records of the border faces, the node
// table (cells around every grid node), the cell table (cell by position), the face links and
// stack of the flood fill, the station arrays of the start grid and the material seed flags, all
// on flat tables keyed by packed 63-bit grid keys; and the run's lists of cells and faces grown,
// thinned by status and compacted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cartesian/octree/cell_pool.h"
#include "cartesian/octree/grid_key_map.h"
#include "cartesian/octree/hex.h"

namespace gridbrick {

// An edge of the staircase surface: its two end nodes (smaller key first) and up to four faces.
struct HexEdge {
  uint64_t nodes[2];
  HexFace* faces[4];

  [[nodiscard]] int n_faces() const;
  // Adds a face unless already present; a fifth face is reported and dropped.
  void set_adjacent_face(HexFace* face);
};

// One grid node of the node table: its position and up to eight cells (list ends at a null).
struct HexNode {
  int32_t ijk[3];
  Hex* cells[8];
  int16_t tag;
  uint8_t flags;

  [[nodiscard]] int n_cells() const;
  // Adds a cell unless already present; a ninth cell is reported and dropped.
  void set_neighbor(Hex* hex);
  // The same without the report: false for a ninth cell (dropped).
  [[nodiscard]] bool add_neighbor(Hex* hex);
};

class CartMesh;
enum class node_lookup;

// The node table brought up to date in place after a split of the marked cells (every piece
// carries a mark, no other cell does): the records of the nodes on the pieces' faces are made
// again from those faces, and the nodes first seen there are added. The cells around every node
// then equal a rebuild's, but new nodes come last and a node's cells may come in another order:
// the table is fit for rules that read a node's cells as a set, and is marked stale again by
// CartMesh::build_node_table before anything reads it in order. False (nothing done) when the
// table was not current.
[[nodiscard]] bool update_node_table_at_pieces(CartMesh& mesh);
// Drops the given cells (sorted by address; cells the fill deleted) from every node record of
// a table updated in place.
void drop_cells_from_node_table(CartMesh& mesh, const std::vector<Hex*>& removed);
// True while the node table holds updates in place (see update_node_table_at_pieces).
[[nodiscard]] bool node_table_updated_in_place(const CartMesh& mesh);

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
  friend bool update_node_table_at_pieces(CartMesh& mesh);
  friend void drop_cells_from_node_table(CartMesh& mesh, const std::vector<Hex*>& removed);
  friend bool node_table_updated_in_place(const CartMesh& mesh);
  // The records and the node table from the faces of the owner.
  void rebuild();
  std::vector<HexNode, untouched_huge_page_allocator<HexNode>> list_;
  CartMesh* owner_ = nullptr;
  bool stale_ = false;
  // Updated in place since the last rebuild (records not in the rebuild's order).
  bool updated_in_place_ = false;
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
  // Unset cells that no seed reached yet but that stay for the finer levels (see paint_materials).
  std::vector<Hex*> held_unset;
  // Material points in the mesh box's coordinates (three numbers each) whose regions held cut
  // cells alone at the finest level (a gap narrower than its cells): the gap rounds after the
  // levels split those cut cells (see CartMesh::refine_gaps).
  std::vector<double> gap_points;
  // While the gap rounds run, the cells no seed reached stay: a region's cells are reached only
  // once the cut cells between them are split.
  bool gap_rounds = false;
  // Pieces of cut cells split to match finer cells that are gone: those no triangle crosses stay
  // with the cut cells (see refit_keeping_cut_cells in refine.cpp).
  std::vector<Hex*> cut_pieces;
  // Grid nodes of the dual mesh with fewer than four cells around them: no element, counted.
  int degenerate_node_duals = 0;
};

// Model coordinates of a grid node (with the local system when one is set).
void grid_point_coords(const CartMesh& mesh, const int ijk[3], double out[3]);
// Model coordinates of a point given in the mesh box's coordinates (those of the -csys system
// when one is set; the point itself otherwise).
void local_point_coords(const CartMesh& mesh, const double local[3], double out[3]);
// The reverse: a model point in the mesh box's coordinates.
void model_point_local(const CartMesh& mesh, const double model[3], double out[3]);
void grid_key_coords(const CartMesh& mesh, uint64_t key, double out[3]);

// Lists grow from 1024 entries by doubling.
void grow_cells(CartMesh& mesh);
void grow_faces(CartMesh& mesh, int axis);
void grow_edges(CartMesh& mesh);
// Room for n cells (n faces on the axis) in all, taken at once where a step knows its count.
void reserve_cells(CartMesh& mesh, long long n);
void reserve_faces(CartMesh& mesh, int axis, long long n);
// The gap-corner rule of one cell, read only: at each of its corners with seven cells around,
// one of them of the kept status, the largest of the seven go to marks (each time the rule names
// them); the node lookups that fail go to problems, in the order met. The node table is read as
// it is (refreshed before).
void find_gap_corners(const CartMesh& mesh, const Hex* cell, int kept, std::vector<Hex*>& marks,
                      std::vector<node_lookup>& problems);
void delete_cells_of_status(CartMesh& mesh, int status);
void delete_marked_cells(CartMesh& mesh);
void compact_cells(CartMesh& mesh);
void detach_faces_of_status(CartMesh& mesh, int status);
void drop_empty_faces(CartMesh& mesh);
void compact_faces(CartMesh& mesh, int axis);
void clear_face_split_flags(CartMesh& mesh);
void flag_faces_of_marked_coarse_cells(CartMesh& mesh);

}  // namespace gridbrick
