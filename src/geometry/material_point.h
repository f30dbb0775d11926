// Material points: named locations whose family names the material the mesher fills from them.
#pragma once

#include <cstdio>

#include "geoprim/coords.h"
#include "utils/messages.h"

namespace gridbrick {

struct material_point_record {
  vec3f location;
  char* name;
  int index;
  int family;
};

[[nodiscard]] int pj_resolve_material_point(int i);
[[nodiscard]] int pj_n_material_points();
[[nodiscard]] int pj_material_point_exists(int i);
[[nodiscard]] int pj_material_point_index(const char* name);
void pj_material_point_location(int i, float* out);
[[nodiscard]] int pj_material_point_family(int i);
[[nodiscard]] int pj_get_material_point_family(int i);
void pj_set_material_point_family(int i, int family);
const char* pj_material_point_name(int i);
[[nodiscard]] int pj_n_material_points_in_family(int family, int first_only);
[[nodiscard]] int pj_new_material_point(const float* location, int family, const char* name, int index);
// buffer holds 1000 bytes.
void pj_unique_material_point_name(const char* base, char* buffer);
void pj_delete_material_point(int i);
void pj_delete_all_material_points();
void write_material_point(int i, FILE* file);

struct UndoData;
[[nodiscard]] int material_point_remove_undo(UndoData* data);
[[nodiscard]] int material_point_recreate_undo(UndoData* data);

// The model-file keyword: material_point x y z [name NAME] [family FAMILY].
[[nodiscard]] int material_point_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
