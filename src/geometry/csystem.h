// Named local coordinate systems of the model: cartesian, cylindrical and spherical frames, the
// conversions between them and the model frame, and their commands.
#pragma once

#include "geoprim/coords.h"
#include "utils/messages.h"

namespace gridbrick {

struct csystem {
  char* name = nullptr;
  int type = 0;  // 0 cartesian, 1 cylindrical, 2 spherical
  vec3 axes[3];
  vec3 origin;
};

extern const char* const csystem_type_names[4];

[[nodiscard]] int pj_csystem_index(const char* name);
[[nodiscard]] int pj_n_csystems();
[[nodiscard]] int pj_csystem_type(int i);
const csystem* pj_csystem(int i);
[[nodiscard]] int pj_new_csystem(const char* name, int type, const vec3 axes[3], const vec3& origin, printer_fn printer);
void pj_delete_csystem(int i);
void pj_delete_all_csystems();
void pj_transform_from(int i, const vec3& p, vec3* out);
void pj_transform_to(int i, const vec3& p, vec3* out);
void pj_transform_from_f(int i, const float* p, float* out);
void pj_transform_to_f(int i, const float* p, float* out);
void write_csystem(const csystem* c, printer_fn printer);

[[nodiscard]] int define_coordinate_system_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int delete_coordinate_system_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int list_coordinate_systems_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int print_coordinate_system_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
