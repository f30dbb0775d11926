// The Cartesian mesher's settings and the Cartesian mesh object, the owner of one run: its
// settings, faceted geometry and triangle tree, octree tables, conversion and filler-exchange
// state, with the services the program frame calls on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cartesian/core_options.h"
#include "cartesian/octree/uns_node_table.h"
#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/octree/cell_pool.h"
#include "cartesian/octree/hex.h"
#include "utils/run_progress.h"

namespace gridbrick {

class base_vertex;
class unstruct_mesh;

// Settings of the Cartesian mesher, filled by the command line; the grid coordinates follow from
// them. Defaults are set when the Cartesian mesh object is created.
struct mesher_settings {
  int transition_ratio = 2;
  int max_refinement = -1;  // -1: unset
  float min_size = 0.0f;
  int start_divisions[3] = {2, 2, 2};
  int aspect_ratio[3] = {1, 1, 1};
  int axis_bits = 21;             // integer coordinate range per axis
  int mesh_type = 3;
  double bbox[2][3] = {{0, 0, 0}, {0, 0, 0}};  // -bbox: minimum corner, maximum corner
  int bbox_given = 0;
  int bodyfit = 0;
  int conformal = 0;
  int uniform = 0;
  int hexcore = 0;
  int atr_mode = 0;
  int use_pm_cavfill = 0;
  int marching_cubes = 0;
  int pure_cart = 0;
  int symmetry_flags = 0;  // bits: x 1, y 2, z 4
  int volume_fraction_given = 0;
  float volume_fraction = 0.5f;
  int create_faces = 0;
  int create_edges = 0;
  int write_vof = 0;
  int smooth_uns_mesh = 0;
  int n_smooth = 5;
  int n_untangle = 5;
  float proj_factor = 0.75f;
  int n_buffer_layers = 0;
  int tet2hex = 0;
  char tet2hex_family[1024] = {0};
  char volume_family[1024] = {0};
  int wrap_mode = 0;  // 0 none, 1 geowrap, 2 shrinkwrap
  int fix_multiple = 1;
  int force_load = 0;
  int cart_uns = 0;
  // Component compared by compare_by_sort_axis.
  int sort_axis = -1;

  // The transition ratio to the power n (a shift for ratio 2).
  [[nodiscard]] int ratio_pow(int n) const;
  // The smallest e >= 0 with ratio_pow(e) >= x, minus 1.
  [[nodiscard]] int level_for_range(double x) const;
};

// What the start grid works out for this run from the settings, the model and the box. The
// settings keep what the user gave; the passes read these.
struct resolved_grid {
  // 0 none, 1 cylindrical over the full circle (periodic angle), 2 Cartesian local system,
  // 3 cylindrical over part of the circle.
  int csys_mode = 0;
  // 0 one volume family; 1 the model's material points seed the regions; 2 only the points of
  // the chosen -volume_family do.
  int volume_family_mode = 0;
  // The family number of the volume elements (-1: none chosen yet).
  int volume_family_number = -1;
  // The smallest cell size: the user's -minsize, else what the model or its surfaces ask for
  // (0: none).
  float min_size = 0.0f;
  // 0 the cut cells themselves, 1 the flow side (FLOW is kept), 2 the solid side (SOLID is
  // kept): the user's -type, else what the mode forces or the box around the model tells (3,
  // the user's "undecided", stays only where the run works it out nowhere).
  int mesh_type = 3;
  // The finest refinement level: the user's -ref, else what the sizes ask for within the range
  // the start divisions leave (-1: not worked out).
  int max_refinement = -1;
  // The start grid's divisions per axis (n divisions are n - 1 start cells): the user's -div, else
  // what the aspect ratios, a grid file, the keypoint stations or the fitted sizes lay.
  int start_divisions[3] = {2, 2, 2};
  // The largest refinement level the integer range allows under the start divisions (at most
  // max_level_for_ratio of the transition ratio).
  int max_level_allowed = 20;
  // The grid box, minimum corner then maximum corner: the user's -bbox, else the model's box (in
  // the local system's coordinates with -csys) or the stations' span, widened as the levels ask.
  double bbox[2][3] = {{0, 0, 0}, {0, 0, 0}};
  // The grid coordinate of the box maximum per axis: ratio^max_level_allowed x (start divisions
  // - 1), the extent in cells of the finest level the integer range allows.
  int axis_extent[3] = {0, 0, 0};
  // The name of the volume family: the user's -volfam, else the one family the model's material
  // points name or the material family made for the run (empty: the points name several).
  std::string volume_family;
};

// Bits of the integer coordinate range per axis.
constexpr int cart_axis_bits = 21;
// The most start divisions an axis can have: n divisions are n - 1 start cells, and the grid
// coordinates of their corners must stay below 2^21.
constexpr int max_start_divisions = (1 << cart_axis_bits) - 1;

// The common multiple of three aspect ratios the start grid is built on (the largest when it is a
// multiple of the others, else their product), in 64 bits so that no set of ratios overflows it.
[[nodiscard]] long long aspect_ratio_multiple(const int ratio[3]);
// The start divisions that the most divided axis of a cube gets under these ratios.
[[nodiscard]] long long aspect_ratio_divisions(const int ratio[3]);

// The largest refinement level the integer range allows at a transition ratio: one less than the
// smallest level i with ratio^i >= 2^21 - 1 (20 at ratio 2). A ratio below 2 answers -1.
[[nodiscard]] int max_level_for_ratio(int ratio);
class CartMesh;
// Recomputes max_level_allowed and the per-axis extent from the transition ratio.
void fix_refinement_range(CartMesh& mesh);
// Grid coordinate of the box maximum per axis: ratio^max_level x (start divisions - 1).
void update_grid_range(CartMesh& mesh);


// Packed 63-bit keys of grid points: i << 42 | j << 21 | k.
inline uint64_t ijk_key3(int i, int j, int k) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(i)) << 42) |
         (static_cast<uint64_t>(static_cast<uint32_t>(j)) << 21) | static_cast<uint64_t>(static_cast<uint32_t>(k));
}
inline uint64_t ijk_key(const int ijk[3]) { return ijk_key3(ijk[0], ijk[1], ijk[2]); }
inline uint64_t cell_key(const Hex* hex) { return ijk_key(hex->ijk); }
[[nodiscard]] int ijk_key_component(uint64_t key, int c);

// Comparators: integer triples by the component *axis points to (qsort_r), and plain ints (qsort).
[[nodiscard]] int compare_by_sort_axis(const void* a, const void* b, void* axis);
[[nodiscard]] int compare_ints(const void* a, const void* b);

struct HexEdge;
struct cart_tables;
struct background_mesh;
// Frees the background mesh of a run with its tree.
struct background_mesh_deleter {
  void operator()(background_mesh* bg) const;
};
// Frees the octree tables (edges, node and cell tables, fill links, stations) of a mesh.
struct cart_tables_deleter {
  void operator()(cart_tables* t) const;
};

// The exchange with the external filler: exchange_nodes[k] is the vertex of file node k of the
// last written exchange file, for k below node_count; mesh is the mesh that numbering belongs to.
// The surface of a -uns input while it is gathered: the points and triangles that become the
// faceted geometry.
struct uns_surface_input {
  std::vector<vec3> points;
  std::vector<FacetTriangle> tris;
  // False when the input mesh holds no volume element, so no shell can bound one.
  bool volume_elements = true;
};

struct filler_exchange {
  std::vector<base_vertex*> exchange_nodes;
  int exchange_node_count = 0;
  unstruct_mesh* mesh = nullptr;
};

// The smoothing pass under way (kept after it until the next pass sets it again). Only one pass
// runs at a time: the vertex step reads it.
class smoothing_pass_cache;

struct smoothing_state {
  int mode = 0;              // a smoothing_mode
  int iteration = 0;         // counted from 1; 0 before the first
  int iterations = 0;        // how many the pass runs
  double relax_factor = 0.0; // blend of the running iteration
  int check_hexas = 0;       // refuse boundary moves that invert a neighbouring HEXA_8
  // Lookups kept across the iterations of the running smooth_mesh (null outside it: vertex steps
  // asked by other passes look everything up afresh).
  smoothing_pass_cache* cache = nullptr;
};

// What a node lookup of CartMesh::node_hexes found wrong, if anything; say_node_lookup says it.
enum class node_lookup { found, missing, unsorted };
void say_node_lookup(node_lookup problem);

class CartMesh {
 public:
  // Starts from the default settings and fixes the coordinate range, the largest refinement
  // level and the start divisions.
  CartMesh();
  // Frees the cells; the mesh stays (see uns_mesh).
  ~CartMesh();
  CartMesh(const CartMesh&) = delete;
  CartMesh& operator=(const CartMesh&) = delete;

  // The settings of this run.
  mesher_settings settings;
  // The values the start grid worked out from the settings for this run.
  resolved_grid resolved;
  // What the shared passes do on this run's road, set once by the run before the grid is laid.
  core_options options;
  // The unstructured mesh of this run: the one its conversion and modes build, its -uns input or
  // the host's mesh it adds to (null until one of them is there). A pass that replaces it frees
  // the old one itself. The run does not free the mesh it ends with: the program hands it on as
  // its current mesh (to the writer's caller, the histogram, the host), and a host's mesh stays
  // the host's.
  unstruct_mesh* uns_mesh = nullptr;
  // The faceted model with the tree of its triangle boxes.
  FacetedGeometry geometry;
  // The conversion's node table (packed grid keys to node numbers); the shrink-wrap passes keep
  // using it after the conversion.
  uns_node_map node_table;
  // Volume and hexahedron counts of the -tet2hex cavity.
  int hexcore_volume_count = 0;
  int hexcore_hexa_count = 0;
  filler_exchange exchange;
  // The smoothing pass under way (its mode, iteration and blend), read by the vertex step.
  smoothing_state smoothing;
  // The -uns input being gathered (null outside read_uns_input).
  uns_surface_input* uns_input = nullptr;
  // The grid file being read (for the messages of its commands).
  const char* grid_path = "";
  // Where the passes of this run report their progress and ask the host whether to stop (silent
  // and never stopped until the program sets it up).
  run_progress progress;

  // The grid coordinates of the run: the ratio's powers, then model coordinate to grid coordinate,
  // rounded; the truncated form for a point; a length; and grid coordinate to model coordinate
  // (local-system coordinates when -csys is set).
  [[nodiscard]] int ratio_pow(int n) const { return settings.ratio_pow(n); }
  [[nodiscard]] int level_for_range(double x) const { return settings.level_for_range(x); }
  [[nodiscard]] int coord_to_grid(double x, int axis) const;
  void point_to_grid_trunc(const double p[3], int ijk[3]) const;
  void length_to_grid(const double d[3], int ijk[3]) const;
  [[nodiscard]] double grid_to_coord(double g, int axis) const;

  // The refinement level built next.
  int level = 0;
  // The grid box is fixed: given by the user (settings.bbox_given, left as given) or laid by a
  // grid file or the keypoint stations. Set by the initial grid.
  int box_fixed = 0;
  // Set when a fill after a repair split failed (a material leak): the run must not go on.
  int fill_failed = 0;
  Hex** cells = nullptr;
  int n_cells = 0;
  int cells_capacity = 0;
  HexFace** faces[3] = {nullptr, nullptr, nullptr};
  int n_faces[3] = {0, 0, 0};
  int faces_capacity[3] = {0, 0, 0};
  HexEdge** edges = nullptr;
  int n_edges = 0;
  int edges_capacity = 0;

  // Storage of the cell and face records and of the cells' triangle lists.
  record_pool<Hex> hex_pool;
  record_pool<HexFace> face_pool;
  index_arena triangle_arena;

  void add_cell(Hex* hex);
  void add_face(HexFace* face, int axis);
  void add_edge(HexEdge* edge);
  // Corners of a face for the boundary test and the conversion (even sub-face pieces, periodic
  // angle replacement also on hanging faces).
  void face_corner_ijk(const HexFace* face, int axis, int out[4][3]) const;

  // Option fields written by the command line.
  int feature_split = 0;
  float keypoint_tol = 0.0f;
  int use_aspect_ratio = 0;
  int fill_holes = 0;
  int split_degen = 0;
  int bfc_pyramids = 0;
  int surface_mesh_type = 0;  // 0 quad dominant, 1 all tri, 2 all quad
  int inflate_type = 0;       // 1 selected families, 2 all
  int inflate_project = 0;
  int blayer_status = 0;  // bit 1: the buffer layer of the body-fitted mode was made
  const char* csys_name = nullptr;  // the command-line word itself
  int blocking = 0;
  int histogram_ranges = 0;

  // Worker threads of the parallel steps (-ncpus, clamped by set_thread_count).
  int n_threads = 1;

  // Mesher core.
  [[nodiscard]] int read_uns_input(const char* file_name);
  // read_uns_input for a run that keeps no input mesh: the file's surface goes straight into
  // the faceted geometry, with the same points and triangles in the same order, and no mesh is
  // built unless the file holds volume elements (the run's mesh is then that mesh).
  [[nodiscard]] int read_uns_surface(const char* file_name);
  [[nodiscard]] int initial_grid(int from_model);
  [[nodiscard]] int refine();
  void create_couplings();
  [[nodiscard]] int convert_to_uns(const char* out_file, int write_directly);
  void free_cells();

  // The background mesh beside the model (-bg_mesh): 0, or 1 after a message (a second load, an
  // unreadable file, no volume element, an element of more than 8 nodes).
  [[nodiscard]] int load_background_mesh(const char* file_name);
  std::unique_ptr<background_mesh, background_mesh_deleter> bg_mesh;

  // Octree tables owned by the mesh (edge records, node table, cell table, fill links, stations,
  // material seed flags); made on first use.
  std::unique_ptr<cart_tables, cart_tables_deleter> octree_tables;
  cart_tables& tables();

  // Intersection of the cells with the triangles.
  void intersect_initial_cells();
  void free_cell_triangles();
  // Faces, edges, node table and cell table.
  void build_edges();
  void free_edges();
  // free_edges and the edge list's own array, for a run that builds no edges again.
  void release_edges();
  // Frees what only the refinement reads (the triangle tree, the edges, the fill's links and
  // stack) and gives the freed pages back to the system, for a run whose conversion streams the
  // grid to its file and then ends: the conversion's tables then take the room of these.
  void release_refinement_tables();
  // Marks the node table stale; keep_storage keeps its memory for a rebuild that comes next.
  void build_node_table(bool keep_storage = false);
  [[nodiscard]] int node_hexes(const Hex* hex, uint64_t node_key, Hex* out[8]);
  // node_hexes without its messages, for worker threads (the node table refreshed before): the
  // problem it would have reported is left in problem, for say_node_lookup.
  [[nodiscard]] int node_hexes_unsaid(uint64_t node_key, Hex* out[8], node_lookup* problem) const;
  [[nodiscard]] int edge_hexes(const Hex* hex, uint64_t key_a, uint64_t key_b, Hex* out[4]);
  [[nodiscard]] int build_cell_table();
  Hex* face_neighbor(const Hex* hex, int axis, int high);
  void clear_marks();
  // Classification and material flood fill.
  [[nodiscard]] int kept_status() const;
  [[nodiscard]] int classify_cells();
  // True when every material point the fill seeds has its seed and the cells no seed reached are
  // dropped at the finest level: such cells (outside the outer surface, inside bodies without a
  // point) are waste, and splitting them only costs time and memory.
  [[nodiscard]] bool unreached_cells_are_dropped();
  // The region of a point (in the mesh box's coordinates), walked from the cut cells holding it
  // through face neighbours, each reached from a witness of the cell before along a segment that
  // touches no triangle. Unless `whole`, the walk ends at the first cell no triangle crosses (the
  // point's seed, answered); else, or when there is none, it answers null. `cut` gets the cut
  // cells of the walk, those holding the point first.
  Hex* walk_point_region(const double p[3], std::vector<Hex*>& cut, bool whole);
  void assign_intersected_materials();
  [[nodiscard]] int total_faces() const { return n_faces[0] + n_faces[1] + n_faces[2]; }
  // Cell family rules.
  void set_intersected_families_by_majority();
  [[nodiscard]] int mark_material_corner_cells();
};

// The current run, for the command callbacks that have no context of their own (the grid
// file's define_grid); created by init_singletons, destroyed by free_singletons.
extern CartMesh* cart_mesh;
// Deletes the current run and makes a fresh one current.
void create_cart_mesh();

// Makes a run current for a scope and restores the previous one however the scope is left, so a
// command that throws never leaves the callbacks pointing at a run that is going away.
class current_run_scope {
 public:
  explicit current_run_scope(CartMesh* run) : previous_(cart_mesh) { cart_mesh = run; }
  ~current_run_scope() { cart_mesh = previous_; }
  current_run_scope(const current_run_scope&) = delete;
  current_run_scope& operator=(const current_run_scope&) = delete;

 private:
  CartMesh* previous_;
};

// Stores the worker count (0: all processors). Below 2 switches parallel work off and answers 0;
// otherwise caps the count at 256, switches parallel work on, sets the lock layer up, prints
// "Num. of processors = %d" and answers 1.
[[nodiscard]] int set_thread_count(CartMesh* mesh, int n);

constexpr int max_thread_count = 256;

[[nodiscard]] int parallel_enabled();
void set_parallel_enabled(int flag);

[[nodiscard]] int resolve_couplings_outside(CartMesh* mesh);
[[nodiscard]] int write_uns_domain_file(unstruct_mesh* uns, const char* file_name);

// Prints "<what> is not available in this build of gridbrick" and answers 1: the answer of a
// service that is not built yet, so a run never reports work it did not do.
[[nodiscard]] int report_not_available(const char* what);

// Index of the -csys system in the model (-1 when none is set or the model does not know it).
[[nodiscard]] int csys_index(const CartMesh& mesh);

}  // namespace gridbrick
