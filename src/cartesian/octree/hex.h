// The Cartesian cell (72 bytes): integer position and extent, family, the packed mark/status
// byte, the link word, the triangle list and attached data; its corners, boxes, sizes, the split
// along one axis and the classification by rays; and the corner geometry of cell faces.
#pragma once

#include <cstdint>

namespace gridbrick {

class AppData;
class CartMesh;
class FacetedGeometry;
struct HexFace;

// Cell status values (bits 3-5 of the status byte).
enum hex_status : int {
  UNSET = 0,
  INTERSECTED = 1,
  FLOW = 2,    // outside the closed surfaces
  SOLID = 3,   // inside the closed surfaces
  CONVERTED_INTERSECTED = 4,
};

constexpr int64_t hex_no_family = 2147483647;

class Hex {
 public:
  int32_t ijk[3];
  int32_t size[3];
  int64_t family;
  uint8_t bits;  // bits 0-2 mark, bits 3-5 status, borrowed_list_bit
  // The triangle list is the one of the cell this one was split from, shared until the level's
  // filter gives every piece its own: a split copies nothing, and only the list's owner releases it.
  static constexpr uint8_t borrowed_list_bit = 0x40;
  // The piece most recently split off this cell during a split step, or (once the cell face
  // table exists) the cell's number in the cell list.
  uintptr_t link;
  int32_t* triangles;
  int32_t n_triangles;
  AppData* data;

  void init(const int ijk_in[3], const int size_in[3]);

  [[nodiscard]] int mark() const { return bits & 7; }
  void set_mark(int m) { bits = static_cast<uint8_t>((bits & ~7) | (m & 7)); }
  [[nodiscard]] int status() const { return (bits >> 3) & 7; }
  void set_status(int s) { bits = static_cast<uint8_t>((bits & ~0x38) | ((s & 7) << 3)); }

  Hex* link_hex() const { return reinterpret_cast<Hex*>(link); }
  void set_link_hex(Hex* h) { link = reinterpret_cast<uintptr_t>(h); }

  // Corner c has offset bit (c >> a) & 1 on axis a; periodic angle replacement applied.
  void corner_ijk(const CartMesh& mesh, int out[8][3]) const;
  void corner_keys(const CartMesh& mesh, uint64_t out[8]) const;
  // The four corners of face 2 * axis + side.
  void face_corner_ijk(const CartMesh& mesh, int axis, int side, int out[4][3]) const;
  // Size in model (or local-system) units per axis.
  void extent(const CartMesh& mesh, double out[3]) const;
  void corner_coords(const CartMesh& mesh, double out[8][3]) const;
  void center(const CartMesh& mesh, double out[3]) const;
  // Minimum then maximum corner in model coordinates; plain skips the local system.
  void bbox(const CartMesh& mesh, double out[6], int plain) const;
  void bbox_f(const CartMesh& mesh, float out[6]) const;

  // The smallest size of the cell's triangles (1e10 when uncut or larger). With stop_below
  // set, the first size found under it may be answered in its place: a caller that only asks
  // whether some size is under a bound then reads a crowded cell's list no further.
  double surface_size(const FacetedGeometry& g, double stop_below = 0.0) const;
  double own_triangle_size(const FacetedGeometry& g) const;
  double max_normal_angle(const FacetedGeometry& g) const;
  [[nodiscard]] int mark_by_normal_spread(const FacetedGeometry& g);

  // Cuts a piece off along axis at this split step (1 .. ratio - 1); the new cell joins the
  // mesh's cell list and a face between the two joins its face list.
  Hex* split(CartMesh* mesh, int axis, int step);
  // The storage a split takes from the mesh's pools, in the order one split takes it: the
  // piece's record, the face's record and, when the piece needs a list of its own, that list.
  struct split_records {
    void* piece;
    void* face;
    int32_t* list;
  };
  // Whether the piece of a split needs a list of its own from the arena.
  bool split_piece_needs_list() const {
    return n_triangles > 0 && status() != UNSET && status() != INTERSECTED;
  }
  // The split into the given storage, leaving the lists of the mesh alone: it writes only this
  // cell and the new records, so splits of different cells can run at once.
  Hex* split_into(const CartMesh& mesh, int axis, int step, const split_records& r, HexFace** face);
  // FLOW, SOLID, or 0 when no ray gave a clean answer.
  [[nodiscard]] int classify_by_ray(const CartMesh& mesh) const;
  [[nodiscard]] int corner_inside(const CartMesh& mesh, int c) const;

  // Copies a triangle list into the mesh's arena (replacing the current one).
  void set_triangles(CartMesh* mesh, const int32_t* list, int32_t n);
  void release_triangles(CartMesh* mesh);
  void delete_attached_data();

  // Triangle list from the box tree (exact: only triangles passing the overlap test); the count.
  [[nodiscard]] int intersect(CartMesh* mesh, int exact);
  // Keeps of the given list the triangles that overlap the cell (the list may be the cell's own).
  void filter_triangles(CartMesh* mesh, const int32_t* list, int32_t n);
  // Re-filters the own list after a split; 1 when the cell is then INTERSECTED.
  [[nodiscard]] int update_intersection(CartMesh* mesh);
  // Writes the triangles of the own list that overlap the cell to out (room for n_triangles), in
  // their order, and answers how many there are. Reads only: the cells of a level, which may share
  // their parent's list, can be filtered on several threads at once.
  int32_t overlapping_triangles(const CartMesh& mesh, int32_t* out) const;
  // The same for n pieces (at most pieces_at_once) that share one list: each triangle record is
  // loaded once and tested against every piece, whose kept triangles go, in list order, to
  // out + k * n_triangles for piece k, their number to counts[k]. Every pair gets the same test
  // as in overlapping_triangles, so the lists are the same.
  static constexpr int pieces_at_once = 8;
  static void overlapping_triangles_of_pieces(const CartMesh& mesh, const Hex* const* pieces, int n, int32_t* out,
                                              int32_t* counts);
  // The same for the part [first, end) of the shared list only: piece k's kept triangles of that
  // part go to out + k * (end - first). The parts of a long list can so be filtered on several
  // threads, and joined in list order they are the whole list's answer.
  static void overlapping_triangles_of_pieces(const CartMesh& mesh, const Hex* const* pieces, int n, int32_t first,
                                              int32_t end, int32_t* out, int32_t* counts);
  // Replaces the list by a list of the mesh's arena holding list[0 .. n - 1] (none when n is 0);
  // a borrowed list is left to its owner.
  void replace_triangles(CartMesh* mesh, const int32_t* list, int32_t n);
  [[nodiscard]] bool borrows_triangles() const { return (bits & borrowed_list_bit) != 0; }
  // A borrowed list becomes a copy of its own (for splits that no filter follows).
  void own_triangles(CartMesh* mesh);
  void free_triangles(CartMesh* mesh) { release_triangles(mesh); }
  [[nodiscard]] int touches_geometry(const CartMesh& mesh) const;
  [[nodiscard]] int find_density_poly(const CartMesh& mesh, int* out_index) const;
  // 1 when the point lies in the cell box (out untouched); else 0 with out the point where the
  // segment from the cell centre to the point crosses the first box plane (x-min, x-max, y-min,
  // ... in that order) that it properly crosses, or the point itself when none.
  [[nodiscard]] int clip_to_box(const CartMesh& mesh, const double point[3], double out[3]) const;
  // Face-link queries of a cell selected by CartMesh::link_cell_faces.
  [[nodiscard]] int64_t painted_neighbor(CartMesh* mesh, int* out_status) const;
  [[nodiscard]] int64_t foreign_neighbor_family(CartMesh* mesh, int64_t fam) const;
  [[nodiscard]] int face_neighbors(CartMesh* mesh, Hex* out[6]) const;
  [[nodiscard]] int mark_gap_corners(CartMesh* mesh);
};
static_assert(sizeof(Hex) == 72, "the cell record stays 72 bytes");

// One face between two cells along a direction: adj[0] on the low side, adj[1] on the high side.
struct HexFace {
  Hex* adj[2];
  uint8_t flags;

  static constexpr uint8_t coarse_high_bit = 0x01;
  static constexpr uint8_t position_mask = 0x1e;
  static constexpr uint8_t hanging_bit = 0x20;
  static constexpr uint8_t coarse_marked_bit = 0x40;

  [[nodiscard]] int coarse_side() const { return flags & coarse_high_bit; }
  [[nodiscard]] int position() const { return (flags & position_mask) >> 1; }
  [[nodiscard]] bool hanging() const { return (flags & hanging_bit) != 0; }
};

// A new cell from the mesh's pool (not yet in its cell list).
Hex* new_hex(CartMesh* mesh, const int ijk[3], const int size[3]);
// Releases the triangle list and the attached data and returns the record to the pool.
void free_hex(CartMesh* mesh, Hex* hex);
HexFace* new_face(CartMesh* mesh, Hex* low, Hex* high);
// Moves the triangle lists of the mesh's cells into fresh blocks of its arena, in cell order, and
// frees the old blocks, when those hold more released entries than live ones (and than a block):
// a level's filter gives back the lists of the level before, which the finer lists mostly do not
// fit, so the dead lists of every level stayed to the end of the run (the dense 500,000-triangle
// model at ref 7: 19 MB of blocks for 6 MB of lists). Only the lists' places change. Nothing is
// moved while some cell shares its list (a split not yet filtered) or holds an empty one.
// Answers whether the lists were moved.
bool compact_triangle_lists(CartMesh& mesh);

// Whether the grid is laid out in a cylindrical system (radius, angle, height), over the whole
// circle or a part of it.
[[nodiscard]] bool cylindrical_grid(const CartMesh& mesh);
// Whether the grid is cylindrical and its radius starts at the axis: its points at radius 0 are
// one point per height, whatever their angle (not for a shrink-wrap staircase, which keeps them).
[[nodiscard]] bool grid_reaches_axis(const CartMesh& mesh);
// The key of the mesh node at a grid point: the point's key, with the periodic angle's end read
// as its start and, on the axis, the angle read as 0, so that points at one place are one node.
[[nodiscard]] uint64_t grid_node_key(const CartMesh& mesh, const int ijk[3]);

// The four corner grid points of a face normal to axis.
void face_corner_ijk(const CartMesh& mesh, const HexFace* face, int axis, int out[4][3]);
// 0 after storing the position of a fine face in its coarse cell's face; 1 when it does not fit.
[[nodiscard]] int face_set_subface_position(const CartMesh& mesh, HexFace* face, int axis);
// 1 when the face lies on a plane of the grid's box (every corner at the box's extent along axis).
[[nodiscard]] int face_on_box_boundary(const CartMesh& mesh, const HexFace* face, int axis);

}  // namespace gridbrick
