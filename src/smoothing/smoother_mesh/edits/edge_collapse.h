// Edge collapse: the two ends of an edge become one vertex. Elements holding both ends go (a
// quadrilateral on the edge becomes a triangle, a pyramid a tetrahedron), the removed vertex's
// other elements move to the kept one, which stays or moves to the midpoint. A long series of
// admission checks, all made before the first change, decides whether the collapse is allowed.
#pragma once

#include <cstdint>
#include <vector>

#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

class base_vertex;
class element;
class element_selector;
class unstruct_mesh;

using quad_points_quality_fn = float (*)(const float* const p[4]);

// Option bits of collapse_opts::flags.
inline constexpr int COLLAPSE_NEEDS_BOUNDARY_EDGE = 0x8;
inline constexpr int COLLAPSE_NO_TRIANGLE = 0x10;
inline constexpr int COLLAPSE_GEOMETRY_TEST = 0x20;
inline constexpr int COLLAPSE_NEEDS_EDGE_ELEMENT = 0x40;
inline constexpr int COLLAPSE_NO_FOLD_TEST = 0x400;
inline constexpr int COLLAPSE_MARK_NEW = 0x40000;
inline constexpr int COLLAPSE_FRESH_RATIOS = 0x80000;
inline constexpr int COLLAPSE_SURFACE_MODE = 0x2000000;
inline constexpr int COLLAPSE_FIXED_POINTS = 0x8000000;
inline constexpr int COLLAPSE_NO_QUAD = 0x10000000;
inline constexpr int FORCE_KEEP_FIRST = int(0x80000000u);

inline constexpr int REALLY_DO_IT = 1;

struct collapse_opts {
  float min_quality;
  int flags;
  const element_selector* selector;
  float bad_quality;
  int n_removed;
  int cleanup;
  int relax_boundary;
  float geometry_check_level;
  int doit;
  const tet_quality_ops* quality_ops;
  int zip_prisms;
  int allow_apex_collapse;
  int force;
  int volume_edges_only;
  int interior_only;
  int allow_dimension_change;
  int which_pos;
  quad_points_quality_fn quad_quality;

  collapse_opts();
  // Every field zero except the selector.
  void destroy();
};

// The (kept, removed) vertex of every vertex a collapse freed, sorted by the kept vertex's number.
struct collapse_pairs {
  std::vector<std::pair<base_vertex*, base_vertex*>> pairs;
};

// The kept vertex when collapsed; when only deciding (doit 0 or -1) the first vertex (after a
// periodic exchange) to say the collapse is admissible; null when refused, with the mesh as it
// was. e1 == e2: e1, nothing done. opts null: the defaults.
base_vertex* check_collapse(base_vertex* e1, base_vertex* e2, unstruct_mesh* mesh, collapse_opts* opts,
                            collapse_pairs* pairs);

// Unit normal of a pyramid's base (diagonals crossed), turned towards the apex.
void pyramid_base_normal(const element* pyramid, double normal[3]);
// True when the bases are at least 45 degrees from parallel (squared cosine at most 0.5).
bool pyramid_bases_oblique(const element* a, const element* b);

// The selector every collapse without its own uses: mode 2 for every element.
const element_selector* default_collapse_selector();

}  // namespace gridbrick
