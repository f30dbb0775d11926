// The geometry-model projections the domain-file mesh reader needs to find the projection target
// of a vertex. The model lives in a higher module, which registers these hooks at start-up; with
// none registered there is no model to project onto, and nothing is found.
#pragma once

namespace gridbrick {

struct df_projection_hooks {
  // Nearest curve within limit: non-zero when found (curve id 0 or more).
  int (*project_to_curves)(const double point[3], double limit, double nearest[3], double tangent[3],
                           int* curve_id, double* distance) = nullptr;
  // Nearest surface within limit: non-zero when found.
  int (*project_to_surfaces)(const double point[3], double limit, double nearest[3], double normal[3],
                             int* surface_id, double uv[2]) = nullptr;
  // Nearest prescribed point, optionally among the listed families; index -1 when none.
  void (*nearest_pre_point)(int n_families, const int* families, const double point[3], double location[3],
                            int* index, int include_flagged) = nullptr;
};

// Registers the hooks (copied); null removes them.
void register_df_projection_hooks(const df_projection_hooks* hooks);
const df_projection_hooks& df_projection();

}  // namespace gridbrick
