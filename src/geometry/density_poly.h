// Density polyhedra: convex regions with a wanted element size, a constant-size zone, a growth
// ratio away from them and an optional stretch; their tree, size query, metric and keyword.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

struct density_tree_node {
  float size = 0.0f;
  float box_min[3] = {0, 0, 0};
  float box_max[3] = {0, 0, 0};
  density_tree_node* left = nullptr;
  density_tree_node* right = nullptr;
};

struct density_poly : density_tree_node {
  int npnts = 0;
  float* points = nullptr;  // npnts triples, model allocator
  char* name = nullptr;
  int index = -1;
  float width = 0.0f;
  float size_ratio = 0.0f;
  float stretch = 1.0f;
  float stretch_dir[3] = {1, 0, 0};
  double metric[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int periodic_copy = 0;
};

struct density_query {
  float box_min[3];
  float box_max[3];
  float size;
  int npnts;
  const float* points;
};

[[nodiscard]] int pj_n_density_polys();
[[nodiscard]] int pj_density_poly_index(const char* name);
float pj_density_poly_size(int i);
float pj_density_poly_width(int i);
float pj_density_poly_size_ratio(int i);
[[nodiscard]] int pj_density_poly_npnts(int i);
const float* pj_density_poly_points(int i);
const char* pj_density_poly_name(int i);
void pj_density_poly_box(int i, float* min, float* max);
double pj_density_poly_stretch(int i, float* size, double* direction, double* metric);
[[nodiscard]] int pj_density_has_stretch();
// Takes over points (model allocator). 0 stretch direction with a stretch is refused (-1).
[[nodiscard]] int pj_new_density_poly(int npnts, float* points, float size, const char* name, int index, float width,
                        float size_ratio, float stretch, const float* direction);
[[nodiscard]] int pj_enter_density_poly(density_poly* record, int index);
[[nodiscard]] int pj_add_density_poly(density_poly* record);
// The record in slot i, null for an empty or missing slot.
const density_poly* density_poly_record(int i);
density_poly* pj_copy_density_poly(const density_poly* record, const char* name);
void pj_delete_density_poly(int i);
void pj_delete_all_density_polys();
void pj_transform_density_poly(int i, const float* matrix, const float* translation);
[[nodiscard]] int pj_density_poly_at(const density_query& query, int* out_index);
void pj_density_metric(const double* point, double* out_metric);
void density_stretch_metric(double factor, const double* direction, double* out);
void write_density_poly(int i, FILE* f, int version);

[[nodiscard]] int define_density_poly_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int define_density_poly_parse_only(int argc, char** argv, FILE* input, printer_fn printer);

// Undo replays: a creation, a deletion (its keyword text read back from the undo log through
// density_poly_recreate_handler under the saved index) and a transform.
struct UndoData;
[[nodiscard]] int density_poly_recreate_handler(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int density_poly_remove_undo(UndoData* data);
[[nodiscard]] int density_poly_recreate_undo(UndoData* data);
[[nodiscard]] int density_poly_transform_undo(UndoData* data);

}  // namespace gridbrick
