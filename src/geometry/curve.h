// Curve records of the model (the common part of every curve kind), the mesh (polyline) curve
// kind with its search tree, sizes and end points, the curve list, the define_curve keyword and
// the curve writer.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct pre_point;
struct curve_record;
struct coedge;
struct curve_bunching;

enum : int16_t { PARAMETRIC_CURVE = 0, MESH_CURVE = 1, IPROJ_CURVE = 2 };

// Bits of curve_record::inherited: values that came from the family.
enum : uint32_t {
  CURVE_INHERIT_MAX_SIZE = 0x1,
  CURVE_INHERIT_HEIGHT = 0x2,
  CURVE_INHERIT_SIZE_RATIO = 0x4,
  CURVE_INHERIT_HEIGHT_RATIO = 0x8,
  CURVE_INHERIT_WIDTH = 0x10,
  CURVE_INHERIT_MIN = 0x20,
  CURVE_INHERIT_DEV = 0x40,
  CURVE_INHERIT_NLAYERS = 0x80,
  CURVE_INHERIT_HEIGHT_LIMIT = 0x100,
  CURVE_INHERIT_LAW = 0x200
};

struct sub_curve {
  float box_min[3] = {0, 0, 0};
  float box_max[3] = {0, 0, 0};
  float minsize = FLT_MAX;
  float ratio = 0.0f;
  float size = 0.0f;
  sub_curve* sub[2] = {nullptr, nullptr};
  curve_record* owner = nullptr;
};

struct mesh_subcurve : sub_curve {
  int n_edges = 0;
  int* edges = nullptr;  // pairs of point numbers, model allocator
};

struct curve_record {
  float max_size = 1e10f;
  int family = 0;
  uint32_t dscell_id = 0;
  int width = 0;
  float height_ratio = 0.0f;
  float size_ratio = 0.0f;
  int nlayers = 0;
  float prism_height_limit = 0.0f;
  int law = -1;
  char* name = nullptr;
  float min_size = 0.0f;
  float natural_size = 0.0f;
  float dev = 0.0f;
  float height = 0.0f;
  double length = -1.0;
  uint32_t inherited = 0;
  int id = -1;
  int16_t curve_type;
  uint8_t dormant = 0;
  uint8_t protect = 0;
  uint8_t topology_mark = 1;
  uint8_t hard_size = 0;
  uint8_t is_copy = 0;
  uint8_t periodic_copy = 0;  // made by the periodic duplication: the writer leaves it out
  uint8_t search_ready = 0;
  uint8_t topology_state = 0;
  // The topology build that last changed the curve (0: none); of two coincident curves the one
  // changed earlier is kept.
  int touched = 0;
  // The viewer's handle of the curve's drawing; 0 when it is not shown.
  int display_handle = 0;
  float* sizearray = nullptr;
  char* end_names[2] = {nullptr, nullptr};
  pre_point* ends[2] = {nullptr, nullptr};
  curve_record* next[2] = {nullptr, nullptr};
  int next_index[2] = {-1, -1};
  int scobj_version = 0;
  int scobj_value = 0;
  // Node distributions along the curve: the single one, or the list (bunchings that split the
  // curve); owned.
  int n_bunchings = 0;
  curve_bunching** bunching_list = nullptr;
  curve_bunching* bunching = nullptr;
  // Head of the list of coedges on this curve (chained through coedge::next); not owned.
  coedge* coedges = nullptr;

  explicit curve_record(int16_t kind);
  virtual ~curve_record();
  curve_record(const curve_record&) = delete;
  curve_record& operator=(const curve_record&) = delete;
  void set_max_size(float size) { max_size = (size <= 0.0f || size > 1e10f) ? 1e10f : size; }
  void set_family(int new_family);
};

struct mesh_curve : curve_record {
  int n_pnts = 0;
  float* pnts = nullptr;  // 3 floats per point, model allocator
  mesh_subcurve root;
  int end_point_count = -1;
  double* end_pnts = nullptr;
  double* end_tans = nullptr;
  int* point_map = nullptr;  // parent's point of each point, for pieces

  mesh_curve(int n, int m);
  ~mesh_curve() override;
  [[nodiscard]] int n_edges() const { return root.n_edges; }
  int* edges() const { return root.edges; }
};

// ---- the curve list ---------------------------------------------------------------------------

curve_record* pj_curve(int id);
[[nodiscard]] int pj_curve_exists(int id);
[[nodiscard]] int pj_n_curves();
[[nodiscard]] int pj_add_curve(curve_record* record, const char* name, int id);
[[nodiscard]] int pj_curve_index(const char* name);
void pj_unique_curve_name(const char* base, char* out);
void pj_unique_curve_piece_name(const char* base, char* out);
void pj_delete_curve(int id, int flag);
void pj_delete_all_curves();
void set_curve_name(curve_record* record, const char* name);
const char* pj_curve_name(int id);
[[nodiscard]] int pj_curve_family(int id);
[[nodiscard]] int pj_curve_type(int id);
float pj_curve_max_size(int id);
[[nodiscard]] int pj_curve_end_vertex(int id, int end);
[[nodiscard]] int pj_set_curve_end(int id, int end, int point);
[[nodiscard]] int pj_unset_curve_end(int id, int end);
// Takes end `end` of the record off its vertex's list of curve ends (the end name stays).
void curve_unlink_end(curve_record* c, int end);
// Links the curve ends named in end_names to prescribed points of those names.
void pj_resolve_curve_ends();
// A B-spline curve whose end vertices lie nearer its opposite ends gets them swapped (with a
// message), so that end 0 is the vertex at the spline's start.
void pj_swap_reversed_curve_ends();
void pj_clear_curve_sizes();
mesh_curve* pj_mesh_curve(int id, int drop_search);
[[nodiscard]] int pj_organize_new_curve(int id);
void write_curve(const curve_record* record, FILE* f, int ident, int version);

// ---- mesh curves -------------------------------------------------------------------------------

// Reads the data of an unstruct_curve section (n points, m edges); the new id, -1 when nothing
// was made, -2 on a data error, -3 when the numbers end early or cannot be read (the rest of the
// file cannot be trusted: the read fails).
[[nodiscard]] int read_unstruct_curve(FILE* input, printer_fn printer, int n, int m, const char* name, int create, int id);

[[nodiscard]] int define_mesh_curve(const char* name, int family, int n, int m, const float* points, const int* edges,
                      int make_sizes);
void mesh_curve_set_box(mesh_curve* c);
mesh_curve* mesh_curve_duplicate(const mesh_curve* c, const char* new_name);
[[nodiscard]] int mesh_curve_length(int id);
void mesh_curve_text_point(const mesh_curve* c, float* point, float* direction);
mesh_curve* mesh_curve_join(mesh_curve* a, mesh_curve* b, int vertex);
void mesh_curve_initialize_search(mesh_curve* c);
void mesh_curve_free_search(mesh_curve* c);
void mesh_subcurve_build_tree(mesh_subcurve* node);
float mesh_subcurve_reset_minsize(mesh_subcurve* node);
[[nodiscard]] int mesh_curve_end_points(mesh_curve* c, const double** points, const double** tangents);
void mesh_curve_clear_end_points(mesh_curve* c);
// On a simple chain (edge i from point i to i + 1) with two cached ends: clears the cache after
// "end_points out of date" when the ends are not the first and last points, or after
// "end_tans out of date" when a cached tangent is not along the end segment. 1 when it cleared.
int mesh_curve_check_end_points(mesh_curve* c);
void mesh_curve_define_size_array(mesh_curve* c);
void mesh_curve_set_natural_size(mesh_curve* c, float size);
// Nearest point of a node's edges: 1 when found. rec gets u, the curve fraction u and the two
// point numbers.
[[nodiscard]] int mesh_subcurve_project(const mesh_subcurve* node, const double* p, double* out, double* tangent, double* u,
                          int* a, int* b);
[[nodiscard]] int organized(mesh_curve* c, int allow_closed);

// Incidence records over non-degenerate edges: per record (p0, p1, next at p0, next at p1, id).
struct edge_incidence {
  int n_records = 0;
  int* records = nullptr;  // 5 ints per record
  int* heads = nullptr;    // one per point
  ~edge_incidence();
};
void build_edge_incidence(int n_pnts, int n_edges, const int* edges, edge_incidence* out);
[[nodiscard]] int extract_points(int k, const int* heads, const int* records, int n_pnts, const float* pnts, float threshold,
                   float* tangent, float* shortest);

// Cuts a mesh curve at its corners; count stays 0 when it is not cut.
void segment_curve(curve_record* curve, float angle, int* out_count, mesh_curve*** out_curves, int keep_map);
// Turns edge records grouped through their fifth int (a union-find parent) into one unregistered
// curve per group; nothing when there are fewer than two groups. With make_vertices, a vertex is
// made at every point where groups meet and the ends of open pieces are linked to the nearest
// vertex within the tolerance.
void segment_curve_build(int n_records, int* records, const int* heads, const mesh_curve* source, int* out_count,
                         mesh_curve*** out_curves, int make_vertices, int vertex_family, float tolerance,
                         int keep_map);
// A topology vertex (prescribed point) at the point, named after the family when it is above 0.
pre_point* new_topo_vertex(const double point[3], int family);

// ---- the keyword -----------------------------------------------------------------------------

[[nodiscard]] int define_curve_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int define_curve_parse_only(int argc, char** argv, FILE* input, printer_fn printer);
// The define_curve handler of a deletion's undo replay: defines the curve under the id being
// restored and ends the command run (2); 1 after "Error in recreating the curve Id:%d" (standard
// error) when the option line is rejected.
[[nodiscard]] int define_curve_replay(int argc, char** argv, FILE* input, printer_fn printer);
// The id define_curve_replay defines the next curve under (-1: none).
void set_curve_replay_ident(int id);
[[nodiscard]] int file_curve_name_lookup(const char* name);
void file_curve_names_reset();

}  // namespace gridbrick
