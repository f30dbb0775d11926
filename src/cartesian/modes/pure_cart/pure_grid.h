// The uniform grid of the pure Cartesian mode: one code byte per cell in a dense array, refined by
// splitting every cell, with a Hex (and its triangle list) only for the cells the triangles cut,
// the xcarts, in a flat table keyed by the cell's linear index. Its levels, material map and
// material fills, symmetry and coordinate maps.
#pragma once

#include <cstdint>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/grid_key_map.h"

namespace gridbrick {

struct split_choice;

// Cell codes of the grid.
enum pure_cart_code : uint8_t {
  CART_UNSET = 0,
  CART_INTERSECTED = 1,
  CART_FLOW = 2,
  CART_SOLID = 3,
  CART_ORFN = 5,  // material code of ORFN (material index 0); live materials follow
};

// The most material map entries from code 5 on (ORFN included): every code, the mark code
// n_materials + 5 too, then fits one byte.
constexpr int max_pure_materials = 250;

// The code of the coordinate axis closest to a direction: +(axis + 1) or -(axis + 1) by the sign
// of its largest component (the lowest axis on a tie).
[[nodiscard]] int closest_axis(const double dir[3]);

// A Cartesian face (the grid face at a grid point, normal to axis, across which the code changes)
// or a Cartesian edge (the grid edge from a grid point along axis, following a curve): family and
// the closest_axis code of the surface normal or curve tangent.
struct cart_feature {
  int32_t ijk[3];
  int32_t family;
  uint8_t axis;
  int8_t code;
};

// The model surface all of the cut cell's triangles come from, or -1 (none, or several).
[[nodiscard]] int xcart_single_surface(const FacetedGeometry& g, const Hex* h);

class PureCartGrid {
 public:
  explicit PureCartGrid(CartMesh& mesh) : mesh_(mesh) {}
  ~PureCartGrid();
  PureCartGrid(const PureCartGrid&) = delete;
  PureCartGrid& operator=(const PureCartGrid&) = delete;

  // Levels 0 to maxref, the materials of the cut cells and the painting of what is left. 0, or 1
  // after a message (too many material families). The codes stay material codes (5 and up).
  [[nodiscard]] int build();
  // Every code of 5 or more loses 5 (ORFN becomes 0); other codes (cells no rule reached) become 0.
  // Prints the number of live cells.
  void codes_to_material_indices();
  // Mirrors the codes across the middle of the grid along the axes whose flag bit is set.
  int enforce_symmetry(int flags);

  // Level 0, one split and the classification of a level (exposed for the tests).
  [[nodiscard]] int build_level0();
  void split_all();
  // The split of a level: every cell (selective 0), or only the intervals the chooser flags
  // (selective 1: all at their middle at level 0, afterwards where thin_wall_split answers). The
  // number of cells added; 0 after "Nothing to split" when nothing is flagged.
  uint64_t split_carts(int selective);
  void split_selected(const split_choice& choice);
  // The cells (at most 4) around the grid edge between grid points lo and hi (indices, one axis
  // apart by one interval); their number.
  int edge_cells(const int lo[3], const int hi[3], uint64_t out[4]) const;
  // The middle of the edge (an integer grid coordinate on its axis) when a cut cell around it
  // holds triangles whose normals face opposite ways along it, else -1.
  [[nodiscard]] int thin_wall_split(const int lo[3], const int hi[3]) const;
  [[nodiscard]] int classify_level();
  [[nodiscard]] int build_material_map();
  // The material code of a family (first map position from 5 on holding it), or -1.
  [[nodiscard]] int material_code(int family) const;
  void assign_xcart_materials();
  // The cut cells a decided cell reaches without crossing the surface take its code; their number.
  uint64_t assign_xcarts_by_side();
  // 1 after "Error: Material leak from %s to %s" when two live materials share a face of cells no
  // triangle touches.
  [[nodiscard]] int report_leak() const;
  int paint_remaining();

  // Index operations: the linear index k + nk (j + nj i), and back.
  [[nodiscard]] uint64_t index3d(int i, int j, int k) const {
    return static_cast<uint64_t>(k) + static_cast<uint64_t>(nijk[2]) * (static_cast<uint64_t>(j) + static_cast<uint64_t>(nijk[1]) * static_cast<uint64_t>(i));
  }
  void cart_ijk(uint64_t index, int out[3]) const;
  // The face neighbour on the side (0 lower, 1 upper) of the axis; false outside the grid.
  [[nodiscard]] bool cart_neighbour(uint64_t index, int axis, int side, uint64_t* out) const;
  // The cell holding a point (ends of a station range included; the lower cell on a shared face).
  [[nodiscard]] bool cart_of_point(const double p[3], uint64_t* out) const;
  // The code material point i paints (CART_ORFN when it paints nothing) and its position in the
  // grid's coordinates (those of the -csys system when one is set).
  [[nodiscard]] int material_point_at(int i, double p[3]) const;
  // Model coordinate of a station of an axis.
  [[nodiscard]] double station_coord(int axis, int station) const;
  // The grid line nearest to a coordinate (the upper one on a tie), -1 outside the box.
  [[nodiscard]] int station_index(double x, int axis) const;
  [[nodiscard]] Hex* xcart(uint64_t index) const;
  [[nodiscard]] CartMesh& mesh() const { return mesh_; }

  // Volume fractions of the cut cells (-volfrac): each cut cell meshed again as a grid of 4 x 4 x 4
  // sub-cells with its own triangles; its ORFN part, or its live part, becomes a VOFData on its
  // xcart. Then mostly-ORFN cut cells with open axes are marked to become ORFN.
  int compute_volume_fractions();
  // The marking by volume fraction; the number of cells marked.
  uint64_t orfn_by_volume_fraction();
  // Cut cells without a fraction: the share of their lattice points that an ORFN seed cell next to
  // them sees past the neighbours' triangles. The number of cells marked.
  int orfn_by_intersection();
  // Marks (code n_materials + 5) become ORFN.
  void apply_orfn_marks();
  // Number of xcarts with a volume fraction.
  [[nodiscard]] int vof_count() const;
  // The xcarts in order of creation.
  [[nodiscard]] const std::vector<Hex*>& xcart_list() const { return xcart_list_; }
  // Set for the one-cell grid of a volume fraction: level 0 is the one cell with these triangles.
  bool sub_grid = false;
  const int32_t* sub_grid_triangles = nullptr;
  int32_t n_sub_grid_triangles = 0;

  // Cartesian faces and edges (made after the codes are final).
  [[nodiscard]] bool cart_face_needed(const int p[3], int axis) const;
  void create_cart_faces();
  void create_cart_edges();
  // Follows a curve over grid edges from its first point to its last; 0 when it got to the end.
  [[nodiscard]] int trace_curve_edges(const class path& curve_path, int curve);
  void grid_point_xyz(const int p[3], double out[3]) const;
  std::vector<cart_feature> cart_faces;
  std::vector<cart_feature> cart_edges;
  // The geometry wrap (-geowrap): every cut cell takes the first live code among its face
  // neighbours that are not cut (ORFN when none); then, with the codes turned into material
  // indices, the surfaces that the cut cells of a live material lie on alone are kept, all
  // others deleted from the model, and the model is written to out_path. 0, or 1 when the write
  // failed.
  void set_xcart_wrap_codes();
  [[nodiscard]] int neighbour_material_code(uint64_t index) const;
  [[nodiscard]] int mark_wrapped_surfaces(const char* out_path);
  // The highest triangle family of an xcart, an interface family A:B read as A when both exist.
  [[nodiscard]] int xcart_family(uint64_t index) const;

  int nijk[3] = {0, 0, 0};
  int range[3] = {0, 0, 0};
  std::vector<int32_t> stations[3];
  std::vector<uint8_t> codes;
  uint64_t ncarts = 0;
  int level = 0;
  int maxref = 0;
  // Family per material code: 0 to 4 -1, 5 ORFN (0), then the live families.
  std::vector<int> material_map;
  int n_materials = 0;
  // Codes of the inside and outside of the closed geometry.
  uint8_t volume_code = CART_SOLID;
  uint8_t non_volume_code = CART_FLOW;

 private:
  void add_xcart(uint64_t index, Hex* hex);
  // A child cell of a split cut cell keeps the parent's triangles that reach into it: cut when any
  // do, else its cell record goes.
  void fill_split_child(uint64_t index, const Hex* parent);
  void free_xcarts();
  void mark_boundary_carts();
  void paint_unset_by_rays();
  // The number of material points inside the grid that found no uncut cell by the finest level;
  // their indices are left in lost_points_ for the report.
  [[nodiscard]] int paint_from_material_points();
  // Paints the region of material point i; true when the point lies inside the grid but in a cut
  // cell at the finest level, so that it seeds nothing.
  [[nodiscard]] bool seed_material_point(int i);
  // The nearest uncut cell beside the cut cell that holds p whose centre p sees without touching
  // the surface: for a point inside a cut cell at the finest level, a cell of its region.
  [[nodiscard]] bool seed_cell_beside(const double p[3], uint64_t* out) const;
  // The cut cell that holds material point i (at p, painting code) stands for the point's region
  // when p reaches one of the cell's witnesses without touching the surface: recorded for the
  // assignment of the cut cells, the point counted as seeded.
  [[nodiscard]] bool seed_cut_cell(int i, const double p[3], uint64_t cell, uint8_t code);
  void paint_unset_by_neighbours();
  [[nodiscard]] int majority_neighbour_code(uint64_t index) const;
  // Floods the face-connected region of cells holding from, starting at seed, with to; the count.
  uint64_t flood(uint64_t seed, uint8_t from, uint8_t to);
  void print_counts() const;
  [[nodiscard]] Hex* cell_hex(uint64_t index) const;
  [[nodiscard]] bool mostly_orfn(const Hex* h) const;
  [[nodiscard]] int xcart_orfn_fraction(uint64_t index);
  void cell_box(uint64_t index, double lo[3], double hi[3]) const;

  CartMesh& mesh_;
  grid_key_map xcarts_;
  // The xcarts in the order they were made (the table's owner list: freeing walks it).
  std::vector<Hex*> xcart_list_;
  std::vector<uint64_t> stack_;
  // Per material point: 1 once it painted its region.
  std::vector<char> seeded_points_;
  // The material points the last classification found no cell for, in point order.
  std::vector<int> lost_points_;
  // A material point at the finest level in a cut cell with no uncut cell of its region beside
  // it (a region every cell of which a surface touches): the cell, the point's code and the
  // point in local coordinates, which decides the cell when the cut cells are assigned.
  struct cut_seed {
    uint64_t index;
    uint8_t code;
    double at[3];
  };
  std::vector<cut_seed> cut_seeds_;
};

}  // namespace gridbrick
