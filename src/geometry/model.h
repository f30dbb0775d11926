// The one current geometry model: its record and defaults, construction and teardown, the size
// trees over the surfaces, the post-load processing, the family referrers, the name check, the
// small model-wide accessors, the stack of saved models and the loaded geometry sets.
#pragma once

#include <cfloat>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "utils/messages.h"

namespace gridbrick {

struct surface_record;
struct sub_surface;
struct material_point_record;

// One named text parameter of global_meshing_parameter / define_surface_model.
struct meshing_parameter {
  char* name;
  char* value;
  meshing_parameter* next;
};

struct header_comment {
  char* text;
  header_comment* next;
};

// One loaded geometry set: the surfaces one read added and a box around them.
struct load_batch {
  int count = 0;
  int* ids = nullptr;
  float box_min[3] = {0, 0, 0};
  float box_max[3] = {0, 0, 0};
};

struct prism_parameters {
  int law = 0;
  int nlay = 0;
  float height = 0.0f;
  float hratio = 0.0f;
  float tot_height = 0.0f;
  float height_limit = 0.0f;
  float max_height_ratio = 0.0f;
  int stair_step = 1;
  int auto_red = 0;
  float min_quality = 0.01f;
  float max_angle = 180.0f;
  float fillet = 0.1f;
  float tetra_smooth_limit = 0.3f;
  int n_tetra_smoothing_steps = 10;
  int n_triangle_smoothing_steps = 5;
};

struct pj_model {
  int periodic_kind = 0;  // 0: not periodic, -1 translational, n > 0 rotational with n periods
  double periodic_base[3] = {0, 0, 0};
  double periodic_axis[3] = {0, 0, 0};   // unit axis, or the translation
  double periodic_shift[3] = {0, 0, 0};  // added to each forward rotation
  double periodic_angle = 0.0;           // degrees; 0 for translational
  double forward_transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};   // rotation by rows, translation
  double backward_transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float periodic_reference[3] = {0, 0, 0};
  int periodic_duplicated = 0;  // the copies of one period were made
  float size_cap = 1e10f;
  float natural_size = 0.0f;
  float min_natural_size = 0.0f;
  float min_tree_size = FLT_MAX;
  float natural_size_refinement = 10.0f;
  float n_cells_in_gap = 1.0f;
  int sizes_changed = 0;
  int report_interfering = 0;
  float growth_ratio = 1.5f;
  int ignore_wall_thickness = 0;
  int hgrid_jump = 1;
  int hgrid_n_layers = 1;
  float edge_criterion = 0.2f;
  float reference_size = 1.0f;
  float on_surface_eps = 0.01f;
  char* units = nullptr;
  meshing_parameter* meshing_parameters = nullptr;
  prism_parameters prism;

  int n_material_points = 0;
  material_point_record** material_points = nullptr;

  float model_box[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};

  int n_surfaces = 0;
  int surface_capacity = 0;
  surface_record** surfaces = nullptr;
  surface_record* last_surface = nullptr;

  int n_load_batches = 0;
  int load_batch_capacity = 0;
  load_batch** load_batches = nullptr;

  sub_surface* model_surface_tree = nullptr;
  char* family_boco_file = nullptr;
  char* directory = nullptr;
  float max_size = 1e10f;
  int projection_mode = 0;
  sub_surface** family_surface_trees = nullptr;
  int max_surface_family = -1;
  int tree_workers = 1;  // workers of a surface tree's first build: the run's thread count

  header_comment* header_first = nullptr;
  header_comment* header_last = nullptr;

  int finished = 0;
  int change_count = 0;
  int modification_count = 0;
  int surfaces_changed = 0;
  int surfaces_added = 0;  // successful pj_add_surface calls

  std::mutex touch_table_mutex;
  // Surface names to slots; built on the first lookup by name.
  std::unordered_map<std::string, int>* surface_names = nullptr;
  int flags = 0;  // bit 0: quiet

  [[nodiscard]] int quiet() const { return flags & 1; }
};

// ---- the current model and its lifecycle ------------------------------------------------------

// The current model or null.
pj_model* pj_current_model();
// A new record with the defaults; the family referrers declare their families into it. Not made
// current: the caller does that with pj_set_current_model.
pj_model* pj_new_model();
void pj_set_current_model(pj_model* model);
// Releases everything the record owns and frees it.
void pj_destroy_model(pj_model* model);
// Destroys the current model (undo logging is never on here); none is current afterwards.
void pj_delete_model(int log_for_undo);
[[nodiscard]] int pj_model_exists();
// 1 when there is no current model or it holds no surface, curve, material point, prescribed
// point or density polyhedron (the placeholder every mesh construction makes).
[[nodiscard]] int pj_model_is_empty();
// Makes a current model when none exists; 1 when one exists afterwards.
[[nodiscard]] int pj_model_ensure();
void pj_push_model();
void pj_pop_model();
// Number of saved models on the stack.
[[nodiscard]] int pj_n_saved_models();

// ---- size trees over the surfaces ------------------------------------------------------------

sub_surface* combine_surface_nodes(int n, sub_surface** nodes);
sub_surface* pj_model_surface_tree(int lock_held);
sub_surface* pj_family_surface_tree(int family);
// The workers the current model's surface trees are first built on (clamped to at least 1; 1
// without a model); the trees are the same at any count.
void pj_set_tree_workers(int n);
[[nodiscard]] int pj_tree_workers();
void pj_invalidate_surface_tree();
void pj_update_natural_sizes(int lock_held);
[[nodiscard]] int pj_n_family_surfaces(int family);

// ---- post-load processing --------------------------------------------------------------------

[[nodiscard]] int pj_finish_model(float max_size, printer_fn printer, int report);

// ---- accessors -------------------------------------------------------------------------------

float pj_model_max_size();
void pj_set_model_max_size(float size);
[[nodiscard]] int pj_model_size_cap(float* out);
void pj_natural_size_params(float* natural_size, float* refinement, float* cells_in_gap,
                            int* ignore_wall_thickness);
float pj_reference_size();
void pj_prism_parameters(prism_parameters* out);
void pj_set_prism_parameters(const prism_parameters& values);
void pj_set_meshing_parameter(const char* name, const char* value);
// Value of a named meshing parameter, null when absent.
const char* pj_meshing_parameter(const char* name);
const char* pj_family_boco_file();
void pj_set_family_boco_file(const char* text);
void pj_model_changed();
[[nodiscard]] int pj_model_bbox(float* min, float* max);
void pj_add_header_comment(const char* text);
[[nodiscard]] int pj_n_header_comments();
const char* pj_header_comment(int i);

// Entity kinds: 0 point, 1 curve, 2 surface, 3 material, 4 density, 5 loop, 6 body, 7 shell,
// 8 lump, 9 solid.
extern const char* const pj_entity_kind_names[10];
[[nodiscard]] int pj_entity_kind(const char* kind_word, const char* name, int* kind, int* index);
const char* pj_entity_name(int kind, int index);
[[nodiscard]] int pj_entity_family(int kind, int index);
void pj_set_scobject_id(int kind, int index, int first, int second);

// ---- family referrers (every live mesh declares its families into a new model) ---------------

// The same alias as the mesh library's: the referrers are meshes.
class unstruct_mesh;
using family_referrer_fn = void (*)(unstruct_mesh* mesh);
void pj_register_family_referrer(family_referrer_fn callback, unstruct_mesh* mesh);
void pj_remove_family_referrer(family_referrer_fn callback, unstruct_mesh* mesh);

// ---- names -----------------------------------------------------------------------------------

// kinds 0 prescribed point, 1 curve, 2 surface, 3 material point, -1 family. out receives the
// valid form (at least 1000 bytes when given); 1 when the name was already valid.
[[nodiscard]] int pj_valid_name(int kind, const char* name, char* out);

// ---- directory -------------------------------------------------------------------------------

const char* pj_model_directory();
void pj_set_model_directory(const char* text);

// ---- loaded geometry sets and the extent about a line ----------------------------------------

[[nodiscard]] int pj_add_load_batch(int count, const int* ids, const float* box_min, const float* box_max);
const load_batch* pj_load_batch(int i);
void pj_loaded_set_bbox(int i, float* min, float* max);
[[nodiscard]] int pj_n_load_batches();
void pj_clear_load_batches(pj_model* model);
float pj_max_distance_from_line(const double* origin, const double* direction);
float pj_max_distance_from_line_f(const float* origin, const float* direction);

}  // namespace gridbrick
