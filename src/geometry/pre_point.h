// Prescribed points: named points the mesh must contain, with their keyword and writer line.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct curve_record;

struct pre_point {
  double location[3] = {0, 0, 0};
  char* name = nullptr;
  float height = 0.0f;
  float height_ratio = 0.0f;
  float size_ratio = 0.0f;
  unsigned char topo_state = 0;
  int family_defaults = 0;
  curve_record* first_curve = nullptr;
  int first_curve_end = -1;
  int id = -1;
  unsigned char dormant = 0;
  unsigned char protect = 0;
  unsigned char topo_point = 1;
  unsigned char periodic_copy = 0;
  unsigned char embedded = 0;
  int scobj_version = 0;
  int scobj_value = 0;
  int family = 0;
  // 1 for a vertex made at a curve end by topology building, 2 at a curve intersection; reset to
  // 0 before a build. The lower rank keeps its place when two vertices merge.
  int rank = 0;
  // Made while loading a model for a curve end that named no existing point.
  unsigned char hidden = 0;
};

[[nodiscard]] int pj_n_pre_points();
pre_point* pj_pre_point(int i);
[[nodiscard]] int pj_pre_point_exists(int i);
[[nodiscard]] int pj_pre_point_location(int i, double* out, int include_dormant);
[[nodiscard]] int pj_pre_point_location_f(int i, float* out, int include_dormant);
[[nodiscard]] int pj_pre_point_is_dormant(int i);
[[nodiscard]] int pj_pre_point_family(int i);
const char* pj_pre_point_name(int i);
[[nodiscard]] int pj_pre_point_index(const char* name);
void pj_set_pre_point_height(int i, float v);
void pj_set_pre_point_height_ratio(int i, float v);
void pj_set_pre_point_size_ratio(int i, float v);
void pj_set_pre_point_family(pre_point* p, int family);
void pj_set_pre_point_location(int i, const double* location);
[[nodiscard]] int pj_new_pre_point(const double* location, int family, const char* name, int id);
[[nodiscard]] int pj_new_pre_point_f(const float* location, int family, const char* name, int id);
void pj_delete_pre_point(int i);
// Logs point i so that an undo re-creates it as it is now; with flag set the replay first deletes
// whatever point holds the id then (a point about to be changed in place).
void pj_log_pre_point_replacement(int i, int flag);
void pj_delete_all_pre_points();
[[nodiscard]] int pj_unique_pre_point_name(const char* base, char* out);
void pj_rebuild_pre_point_hash();
void pj_nearest_pre_point(int n_families, const int* families, const double* point, double* out_location,
                          int* out_index, int include_dormant);
void pj_nearest_pre_point_f(int n_families, const int* families, const float* point, float* out_location,
                            int* out_index, int include_dormant);
[[nodiscard]] int pj_file_point_index(const char* name);
void pj_reset_file_point_names();

struct UndoData;
[[nodiscard]] int pre_point_remove_undo(UndoData* data);
[[nodiscard]] int pre_point_recreate_undo(UndoData* data);
[[nodiscard]] int pre_point_transform_undo(UndoData* data);

void write_pre_point(const pre_point* p, FILE* f, int ident, int version);
[[nodiscard]] int prescribed_point_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int prescribed_point_skip(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
