// Surface records of the geometry model: the common part of every surface kind, the search-tree
// node all surface trees are made of, the triangulated kind, and the queries by surface id.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstdio>

#include "geoprim/coords.h"
#include "utils/messages.h"

namespace gridbrick {

struct surface_record;
struct loop;
struct pj_model;
struct mesh_curve;
struct point_index;

enum : uint8_t {
  PARAM_SURFACE_TYPE = 0,
  UNSTRUCT_SURFACE_TYPE = 1,
  FACE_SURFACE_TYPE = 2,
  IPROJ_SURFACE_TYPE = 3,
  DELETED_SURFACE_TYPE = 255
};

// Bits of surface_record::inherited: values that came from the family.
enum : uint32_t {
  INHERIT_TETRA_SIZE = 0x1,
  INHERIT_HEIGHT = 0x2,
  INHERIT_SIZE_RATIO = 0x4,
  INHERIT_HEIGHT_RATIO = 0x8,
  INHERIT_WIDTH = 0x10,
  INHERIT_MIN = 0x20,
  INHERIT_DEV = 0x40,
  INHERIT_NLAYERS = 0x80,
  INHERIT_PRISM_HEIGHT_LIMIT = 0x100,
  INHERIT_LAW = 0x200
};

// Node of every surface search tree and of the model-wide and per-family trees of surface roots.
struct sub_surface {
  vec3f box_min = {0, 0, 0};
  vec3f box_max = {0, 0, 0};
  float minms = FLT_MAX;
  float ratio = 0.0f;  // size bookkeeping: growth ratio of the subtree
  float size = 0.0f;   // size bookkeeping: size of the subtree
  sub_surface* subsurfs[2] = {nullptr, nullptr};
  surface_record* owner = nullptr;
  uint16_t skip = 0;
  int n_items = 0;
  int* items = nullptr;        // heap
  int* index_array = nullptr;  // heap
};

// Root node of a triangulated surface: it owns the triangle list.
struct mesh_subsurface : sub_surface {
  int n_triangles = 0;
  int* tris = nullptr;              // 3 point numbers per triangle, model allocator
  float* triangle_sizes = nullptr;  // one per triangle or null, model allocator
};

struct mapped_vertex_list {
  int capacity = 0;
  int count = 0;
  int* types = nullptr;
  int* points = nullptr;
};

struct surface_record {
  int display_handle = 0;
  int topology_mark = 0;
  uint32_t flags = 0;  // bit 0 reverse_normal, bit 2 ultra_thin_boundary
  float width = 0.0f;
  float tetra_size = 1e10f;
  int family = 0;
  float size_ratio = 0.0f;
  float height_ratio = 0.0f;
  float height_ratio1 = 0.0f, height_ratio2 = 0.0f;
  int body_ids_height_ratio1 = -1, body_ids_height_ratio2 = -1;
  float min = 0.0f;
  float current_size = 0.0f;
  uint8_t hard_size = 0;
  float dev = 0.0f;
  float prism_height_limit = 0.0f;
  int law = -1;
  float height = 0.0f;
  float height1 = 0.0f, height2 = 0.0f;
  int body_ids_height1 = -1, body_ids_height2 = -1;
  int nlayers = 0;
  int nlayers1 = 0, nlayers2 = 0;
  int body_ids_layers1 = -1, body_ids_layers2 = -1;
  uint32_t inherited = 0;
  char* name = nullptr;
  int level = 0;
  int number = 0;
  int8_t display_mode = 0;
  uint8_t type;
  int8_t orig_type = -1;
  uint8_t loops_built = 1;
  uint8_t is_copy = 0;
  uint8_t periodic_copy = 0;  // made by the periodic duplication: the writer leaves it out
  int8_t periodic = -1;
  int mesh_type = -1;
  int mesh_method = -1;
  mapped_vertex_list mapped_vertices;
  int n_radial_divisions = -1;
  int n_lumps = 0;
  int* lumps = nullptr;
  uint32_t mz_flags = 0;  // bits 0-1 body bookkeeping, bits 2-5 mz_type
  int scobj_id[2] = {0, 0};
  uint8_t tree_built = 0;
  uint32_t dscell_id = 0;
  int id = -1;
  int n_loops = 0;
  loop** loops = nullptr;
  int n_points = 0;
  int* points = nullptr;
  int n_curves = 0;
  int* curves = nullptr;
  uint8_t topology_work_mark = 0;
  uint8_t regularized = 0;  // the trim loops were made consistent by regularisation
  uint8_t split_piece = 0;  // a piece of a surface that regularisation split
  // Set once a failed projection onto the surface was reported: the next ones say nothing.
  uint8_t projection_failure_reported = 0;
  // A free work mark of the passes that pick surfaces (the geometry wrap marks the ones it keeps).
  int mark = 0;

  explicit surface_record(uint8_t kind);
  ~surface_record();
  surface_record(const surface_record&) = delete;
  surface_record& operator=(const surface_record&) = delete;

  [[nodiscard]] int mz_type() const { return static_cast<int>((mz_flags >> 2) & 0xf); }
  void set_mz_type(int v) { mz_flags = (mz_flags & ~0x3cu) | ((static_cast<uint32_t>(v) & 0xf) << 2); }
  [[nodiscard]] int reverse_normal() const { return flags & 1; }
  float max_size() const { return tetra_size; }
  void set_family(int new_family);
  void set_max_size(float size);
  void set_dscell_id(uint32_t v) { dscell_id = v; }
  void bounding_box(float* min, float* max) const;
};

// The triangulated surface kind (type 1).
struct unstruct_surface : surface_record {
  int npnts = 0;
  float* pnts = nullptr;  // 3 floats per point, model allocator
  int* point_numbers = nullptr;
  mesh_subsurface root;
  int* triangle_pids = nullptr;
  int planar = -1;
  int tri_flags = 0;
  // The feature edges drawn as the surface's outline, extracted on first use; dropped when the
  // points move.
  mesh_curve* feature_curve = nullptr;
  // Positions and triangle fans, built on demand by the edits that need them (tri_point_index.h).
  struct point_index* point_index = nullptr;

  unstruct_surface();
  ~unstruct_surface();
  [[nodiscard]] int n_tris() const { return root.n_triangles; }
};

// Frees the cached outline curve (the points or triangles changed).
void drop_feature_curve(unstruct_surface* s);

// ---- records ---------------------------------------------------------------------------------

// Destroys a record by its kind (detaching it from the model-wide tree first).
void delete_surface_record(surface_record* record);
[[nodiscard]] int pj_add_surface(surface_record* record, const char* name, int id, int no_lock);
void pj_delete_surface(int id, int save, int shrink);
[[nodiscard]] int pj_surface_index(const char* name);
void set_surface_name(surface_record* record, const char* name);
void pj_set_surface_name(int id, const char* name);
void pj_set_surface_family(int id, int family);
void pj_set_surface_dscell_id(int id, uint32_t value);
// A name not used by any surface: "%s.%d" from the slot count upwards. buffer holds 1000 bytes;
// with null one is allocated with the model allocator.
char* unique_surface_name(const char* base, char* buffer);
// The valid form of a surface name into out (1000 bytes); true when it had to change.
bool normalise_surface_name(const char* name, char* out);
char* numbered_surface_name(const char* base, char* buffer);
void define_sizearray(surface_record* record);
// The curvature sizes of the surface with the natural size as their lower bound (kinds without
// curvature sizes keep theirs).
void surface_set_natural_size(surface_record* record, float size);
void pj_clear_surface_sizes();
[[nodiscard]] int pj_count_family_surfaces(int family, int any);
[[nodiscard]] int vertex_type_number(const char* name);
const char* vertex_type_name(int number);
void surface_set_mapped_vertex_type(surface_record* record, int point, int type);
[[nodiscard]] int pj_surface_mapped_vertex_types(int id, int capacity, int* types, int* points);
[[nodiscard]] int pj_surface_mesh_method(int id);
[[nodiscard]] int pj_surface_mz_type(int id);
// Model teardown: every surface record and the slot array.
void pj_delete_all_surfaces(pj_model* model);

// ---- queries by id ---------------------------------------------------------------------------

surface_record* pj_surface(int id);
[[nodiscard]] int pj_n_surfaces();
[[nodiscard]] int pj_surface_exists(int id);
// The surface's work mark (0 for a missing surface); the setter does nothing for a missing one.
[[nodiscard]] int pj_surface_mark(int id);
void pj_set_surface_mark(int id, int value);
// The topology-building mark of a surface; the getter answers 0 for a missing surface, the setter
// answers the surface (null when missing).
surface_record* pj_set_surface_in_topology(int id, int value);
[[nodiscard]] int pj_surface_in_topology(int id);
// Stores a trimmed or reference surface's parameter start and end of direction 0 or 1, or of both
// directions for any other value.
void surface_set_param_range(surface_record* s, const double start[2], const double end[2], int direction);
struct pre_point;
// 1 when an open, not point-sized curve at the vertex has a coedge in a loop of the surface.
[[nodiscard]] int pre_point_on_surface_curve(const pre_point* v, const surface_record* s);
[[nodiscard]] int pj_surface_type(int id);
[[nodiscard]] int pj_surface_family(int id);
const char* pj_surface_name(int id);
float pj_surface_max_size(int id);
[[nodiscard]] int pj_surface_is_copy(int id);
[[nodiscard]] int pj_surface_bbox(int id, float* box);
[[nodiscard]] int pj_surface_radius(int id, float* radius);
float pj_max_surface_radius();
void pj_grow_model_box(int id);
unstruct_surface* pj_unstruct_surface(int id, int drop);
// 1 with the triangle and point arrays of a triangulated surface; 0 for other kinds.
[[nodiscard]] int pj_surface_triangle_arrays(int id, int* ntriangles, const int** triangles, int* npoints,
                               const float** points);

// Triangle walk: the float callback gets the three corners, the triangle's size and the data;
// a non-zero answer stops the walk.
using triangle_fn_f = int (*)(const float* a, const float* b, const float* c, float size, void* data);
using triangle_fn_d = int (*)(const double* a, const double* b, const double* c, double size, void* data);
[[nodiscard]] int traverse_triangles(surface_record* record, int arg, triangle_fn_f fcb, triangle_fn_d dcb, void* data,
                       int* stop);
[[nodiscard]] int pj_traverse_surface_triangles(int id, int arg, triangle_fn_f fcb, triangle_fn_d dcb, void* data);
[[nodiscard]] int pj_traverse_surface_triangles_f(int id, int arg, triangle_fn_f fcb, void* data);

// Box-diagonal radius of a triangulated surface (dir is for parametric kinds); 0, or 1 absent.
[[nodiscard]] int pj_surface_cp_radius(int id, float* value, int dir);
// Closedness in u and v; triangulated surfaces are never closed.
void pj_surface_closed(int id, int closed[2]);
// The point grid of a surface: for a triangulated surface (point count, 1) and its points.
[[nodiscard]] int pj_surface_grid(int id, int dims[2], const float** points, const float* aux[2]);
// -1: the surface has no (u, v) parameterisation (only parametric kinds are checked).
[[nodiscard]] int pj_check_surface_curvature(int id, int verbosity, printer_fn printer, float* max_u, float* max_v, int inset,
                               int fine);
void pj_rebuild_surface_tree(int id);
// Copies surface id under a fresh "<name>.<n>" name into the next slot; the new slot or -1.
[[nodiscard]] int pj_duplicate_surface(int id, int flag);
// Applies a 3x3 matrix (rows) and a translation to a surface's geometry. With detach, every
// coedge of its loops first leaves its curve (the curve stays where it was).
void pj_transform_surface(int id, const double matrix[9], const double translation[3], int detach);
// Removes the listed triangles (and any degenerate ones) from a triangulated surface; with save
// and an undo log, the surface's definition is saved first so that undo brings them back.
void pj_remove_surface_triangles(int id, int count, const int* triangles, int save);

// ---- embedded curves and points ----------------------------------------------------------------
// Adds an existing curve (point) to the surface's embedded list once; an id naming none is ignored.
void surface_add_curve(surface_record* s, int curve);
void surface_add_point(surface_record* s, int point);
// Takes the first entry of the id out of the list, then prunes it.
void surface_remove_curve(surface_record* s, int curve);
void surface_remove_point(surface_record* s, int point);
// Drops the entries that no longer name a curve (point), the last entry moving into each place;
// an emptied list is freed.
void surface_prune_curves(surface_record* s);
void surface_prune_points(surface_record* s);
// Empties the list and frees it.
void surface_release_curves(surface_record* s);
void surface_release_points(surface_record* s);
// 1 when there is no such surface, else the curve (point) is added as above and 0.
[[nodiscard]] int pj_surface_add_curve(int id, int curve);
[[nodiscard]] int pj_surface_add_point(int id, int point);
// A label point of the surface and the direction of its normal there.
void surface_text_point(surface_record* record, float* point, float* direction);
// Outline segments: the callback gets (0 move | 1 line, point, point number, data).
using line_point_fn = void (*)(int code, const float* point, int number, void* data);
[[nodiscard]] int traverse_line_segments(surface_record* record, int level, line_point_fn callback, void* data, int level2);

// ---- nodes and trees -------------------------------------------------------------------------

sub_surface* subsurface(surface_record* record);
sub_surface* define_surface_search(surface_record* record);
void delete_sub_surface(sub_surface* node);
void sub_surface_clear(sub_surface* node);
void sub_surface_recompute_min_size(sub_surface* node);
[[nodiscard]] int is_planar(surface_record* record, int coarse);

// ---- triangulated surfaces -------------------------------------------------------------------

void unstruct_surface_set_triangles(unstruct_surface* s, int n, int* tris);
void unstruct_surface_free_trees(unstruct_surface* s);
void unstruct_surface_set_box(unstruct_surface* s, const float* min, const float* max);
[[nodiscard]] int unstruct_surface_is_planar(unstruct_surface* s, int coarse);
unstruct_surface* unstruct_surface_duplicate(const unstruct_surface* s, const char* new_name);
[[nodiscard]] int unstruct_surface_write(const unstruct_surface* s, FILE* file, int version);
// Builds surfaces from a triangle list; the point array is taken over by a single surface (pid -1)
// and freed otherwise. Returns the number made (written to out, capacity max_out).
[[nodiscard]] int make_unstruct_surfaces(int ntri, int* tris, int npnts, float* pnts, int* pids, int pid,
                           unstruct_surface** out, int max_out);

class DataSupply;
// Reads n points and m triangles of an unstruct_mesh section; the new surface's slot or -1.
[[nodiscard]] int read_unstruct_mesh(DataSupply* supply, int n, int m, const char* name, int define, int* error, int id,
                       printer_fn printer);
// Reads a surface's triangles from a domain file; out_id -1 and out_count 0 on failure.
void read_unstruct_domain_file(const char* path, int pid, const char* family_name, int* out_id, int* out_count,
                               const char* surface_name, int define, printer_fn printer);

}  // namespace gridbrick
