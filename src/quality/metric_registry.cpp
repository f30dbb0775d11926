// The metric table, its range ends and the colour scale.
#include "quality/metric_registry.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "quality/angle_metrics.h"
#include "quality/coords_quality.h"
#include "quality/custom_quality.h"
#include "quality/determinant_metric.h"
#include "quality/element_hooks.h"
#include "quality/element_volume.h"
#include "quality/hexa_face_metrics.h"
#include "quality/jacobian_measure.h"
#include "quality/mid_node_metrics.h"
#include "quality/pelmo_skew.h"
#include "quality/sector_volume.h"
#include "quality/size_metrics.h"
#include "quality/surface_area.h"
#include "quality/surface_dev.h"
#include "quality/warp_metrics.h"

namespace gridbrick {

namespace {

// Keeps one table of element metrics with default and user range ends, and turns a metric value
// into a display colour. The name lookups scan the table up to its null-named end row. Setting or
// clearing a user end bumps a global generation number; diag_metric_colour compares it with the
// number in its thread's cache and reads the range afresh when they differ. The generation is
// atomic, but the table rows are plain memory shared by the threads.
constexpr double F = 3.4028234663852886e38;

// lo and hi are written twice, as default and as user ends, with both use flags at 0. The user
// copies therefore have no effect until diag_set_metric_range raises a flag.
#define GB_ROW(name, fn, kind, raw, lo, hi, flag, inv) {name, fn, kind, raw, lo, hi, flag, lo, hi, 0, 0, inv}

}  // namespace

// The loops over this table stop at the first null name, so the closing row must stay last. With F
// as upper end, an ordinary value gives t close to 0 and is coloured at the orange end until a
// user maximum is set.
diag_metric diag_metrics[diag_metric_count + 1] = {
    GB_ROW("Quality", quality_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Determinant", determinant_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Aspect ratio", aspect_ratio_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Mid node", mid_node_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Mid node Angle", mid_node_angle_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Tetra Special", tetra_special_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Max warp", max_warp_metric, 2, 0, 0, 90, 0, 1),
    GB_ROW("Max warpgls", max_warpgls_metric, 2, 0, 0, 90, 0, 1),
    GB_ROW("Skew", skew_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Pelmo Skew", pelmo_skew, 2, 0, 0, 1, 0, 1),
    GB_ROW("Orientation", orientation_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Max ortho", max_ortho_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Max orthogls", max_orthogls_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Min ortho", min_ortho_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Taper", taper_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Max dihedral angle", max_dihedral_angle_metric, 2, 0, 0, 180, 0, 0),
    GB_ROW("Custom quality", custom_quality_metric, 2, 0, 0, 1, 0, 0),
    GB_ROW("Surface dev", surface_dev_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Quadratic dev", quadratic_dev_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Max angle", max_angle_metric, 2, 1, 0, 180, 0, 0),
    GB_ROW("Min angle", min_angle_metric, 2, 1, 0, 180, 0, 0),
    GB_ROW("Max length", max_length_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Max side", max_side_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Min side", min_side_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Min side (Quad Optimized)", min_side_quad_optimized_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Max ratio", max_ratio_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("X size", x_size_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Y size", y_size_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Z size", z_size_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Volume", volume_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Volume change", volume_change_metric, 2, 1, 0, F, 1, 0),
    GB_ROW("Surface area", surface_area_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Distortion", distortion_metric, 2, 1, 0, 1, 0, 0),
    GB_ROW("Opp. Face Area Ratio", opposite_face_area_ratio_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Opp. Face Parallelism", opposite_face_parallelism_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Ford", ford_metric, 2, 1, 0, 32, 0, 0),
    GB_ROW("Prism thickness", prism_thickness_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Element stretch", element_stretch_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Equiangle Skewness", equiangle_skewness_metric, 3, 1, 0, 1, 0, 0),
    GB_ROW("Hex. Face Aspect Ratio", hexa_face_aspect_ratio_metric, 3, 1, 0, 1, 0, 0),
    GB_ROW("Hex. Face Distortion", hexa_face_distortion_metric, 3, 1, 0, F, 0, 0),
    GB_ROW("Volume/Area/Length", volume_area_length_metric, 2, 1, 0, F, 0, 0),
    GB_ROW("Mesh expansion factor", mesh_expansion_factor_metric, 3, 1, 1, F, 0, 0),
    GB_ROW("Max sector volume", max_sector_volume_metric, 3, 1, 0, F, 0, 0),
    GB_ROW("Min sector volume", min_sector_volume_metric, 3, 1, 0, F, 0, 0),
    GB_ROW("Mesh Distribution", mesh_distribution_metric, 2, 1, 0, 1, 0, 0),
    GB_ROW("Atrium Shape", atrium_shape_metric, 2, 1, 0, 1, 0, 0),
    GB_ROW("Orthogonal Quality", orthogonal_quality_metric, 2, 1, 0, 1, 0, 0),
    GB_ROW("Aspect Ratio (Corvane)", corvane_aspect_ratio_metric, 3, 1, 0, F, 0, 0),
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

#undef GB_ROW

namespace {

// Starts at 1 while a new colour_cache holds 0, so the first lookup in each thread finds its cache
// stale.
std::atomic<unsigned long> g_range_generation{1};

// row is an index into diag_metrics, and -1 means nothing is cached; lo, hi and span have a
// meaning only while row is 0 or more.
struct colour_cache {
  unsigned long generation = 0;
  int row = -1;
  double lo = -1.0, hi = -1.0, span = -1.0;
};
// Being per thread, the cache needs no lock. It remembers a single row, so colouring two metrics
// in turn scans the table at each switch.
thread_local colour_cache t_cache;

// A colour inside a band is base + f * change, where f is the position of t between lower and
// upper.
struct colour_band {
  const char* name;
  double lower, upper;
  double base[3];
  double change[3];
};
// The order matters, because the band index is computed from t. For the three inner bands base
// plus change equals the next band's base: orange (1, 0.647, 0) plus (0, 0.353, 0) is yellow (1,
// 1, 0), so the scale has no jump at the thirds.
constexpr colour_band diag_colour_bands[6] = {
    {"red", -99999999.0, 0.0, {1, 0, 0}, {0, 0.647, 0}},
    {"orange", 0.0, 0.333333, {1, 0.647, 0}, {0, 0.353, 0}},
    {"yellow", 0.333333, 0.666666, {1, 1, 0}, {-1, 0, 0}},
    {"green", 0.666666, 1.0, {0, 1, 0}, {0, -1, 1}},
    {"blue", 1.0, 1.0, {0, 0, 1}, {0, 1, 0}},
    {"cyan", 1.0, 99999999.0, {0, 1, 1}, {0, -1, -1}},
};

const vec3 grey_undefined(0.7421875, 0.7421875, 0.7421875);
const vec3 light_red(1.0, 0.2, 0.2);
const vec3 no_colour(-1.0, -1.0, -1.0);
const vec3 white(1.0, 1.0, 1.0);

// The relaxed increment makes the number differ but does not publish the row's fields to other
// threads, hence the rule to set ranges only while nothing is being coloured elsewhere.
void range_changed() { g_range_generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

const diag_metric* diag_metric_row(const char* name) {
  if (!name) return nullptr;
  for (const diag_metric* r = diag_metrics; r->name; ++r)
    if (std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

// The flag decides, not the number, so a user end of 0.0 is a valid override.
double diag_metric_row_min(const diag_metric& row) { return row.use_user_min ? row.user_min : row.default_min; }
double diag_metric_row_max(const diag_metric& row) { return row.use_user_max ? row.user_max : row.default_max; }

metric_fn diag_metric_function(const char* name) {
  const diag_metric* r = diag_metric_row(name);
  return r ? r->function : nullptr;
}
// The 0.0 for an unknown name looks the same as a real lower end of 0; callers that must tell them
// apart should test diag_metric_row for null.
double diag_metric_min(const char* name) {
  const diag_metric* r = diag_metric_row(name);
  return r ? diag_metric_row_min(*r) : 0.0;
}
double diag_metric_max(const char* name) {
  const diag_metric* r = diag_metric_row(name);
  return r ? diag_metric_row_max(*r) : 0.0;
}
int diag_metric_flag(const char* name) {
  const diag_metric* r = diag_metric_row(name);
  return r ? r->flag : 0;
}

// The two ends are not checked against each other here. A reversed or empty range is stored as
// given and shows up later as no_colour.
void diag_set_metric_range(const char* name, int is_min, double value) {
  if (!name) return;
  if (name[0] == '\0') {
    // Lowering the flags is enough: the old user values stay in the rows but are no longer read.
    for (diag_metric* r = diag_metrics; r->name; ++r) r->use_user_min = r->use_user_max = 0;
    range_changed();
    return;
  }
  // Casting const away is allowed because the lookup returns a pointer into diag_metrics, which is
  // itself not const.
  diag_metric* r = const_cast<diag_metric*>(diag_metric_row(name));
  if (!r) return;
  range_changed();
  if (is_min) {
    r->user_min = value;
    r->use_user_min = 1;
  } else {
    r->user_max = value;
    r->use_user_max = 1;
  }
}
void diag_set_metric_min(const char* name, double value) { diag_set_metric_range(name, 1, value); }
void diag_set_metric_max(const char* name, double value) { diag_set_metric_range(name, 0, value); }

unsigned long diag_range_generation() { return g_range_generation.load(std::memory_order_relaxed); }

int diag_is_expansion_factor(metric_fn function) {
  return function && function == mesh_expansion_factor_metric ? 1 : 0;
}

// The early tests come before the range is looked up, so a negative value is light red even if the
// user range runs from -5 to 5.
vec3 diag_metric_colour(metric_fn function, double value) {
  if (value == undefined_quality || std::isnan(value)) return grey_undefined;
  if (value < 0.0) return light_red;
  double lo = 0.0, hi = 1.0, span = 1.0;
  bool invert = false;
  if (function) {
    colour_cache& c = t_cache;
    const unsigned long gen = diag_range_generation();
    if (c.generation != gen) {
      // Resetting the whole cache puts row back to -1, which forces the lookup below even when the
      // function is the same as last time.
      c = colour_cache{};
      c.generation = gen;
    }
    // The test of row must come first, since -1 may not be used as an index.
    if (c.row < 0 || diag_metrics[c.row].function != function) {
      int row = -1;
      for (int i = 0; diag_metrics[i].name; ++i)
        if (diag_metrics[i].function == function) {
          row = i;
          break;
        }
      // Leaves before the cache is written, so a previously cached row stays usable.
      if (row < 0) return no_colour;
      c.row = row;
      c.lo = diag_metric_row_min(diag_metrics[row]);
      c.hi = diag_metric_row_max(diag_metrics[row]);
      c.span = c.hi - c.lo;
    }
    lo = c.lo, hi = c.hi, span = c.span;
    invert = diag_metrics[c.row].invert_colour != 0;
    // Must precede the next test: a NaN span also fails span > 0.0 and would otherwise come out as
    // no_colour.
    if (std::isnan(span)) return white;
    if (!(span > 0.0)) return no_colour;
  }
  // Mirrors the value inside its range. For "Max warp" with 0 to 90, a warp of 0 becomes 90 and
  // ends up blue, 90 becomes 0 and orange, and 100 becomes -10 and red.
  if (invert) value = hi - value + lo;
  // With t = 0.5 the band is int(1.5) + 1 = 2, yellow, and f is about 0.5, giving roughly (0.5, 1,
  // 0). Exactly t = 1 gives int(3) + 1 = 4, blue.
  const double t = (value - lo) / span;
  int band = 0;
  if (t < 0.0)
    band = 0;
  else if (t > 1.0)
    band = 5;
  else
    band = int(t * 3) + 1;
  const colour_band& b = diag_colour_bands[band];
  // The outer bands and blue are flat colours. Blue has equal bounds, so interpolating in it would
  // divide by zero.
  if (band == 0 || band >= 4) return vec3(b.base[0], b.base[1], b.base[2]);
  const double f = (t - b.lower) / (b.upper - b.lower);
  vec3 out;
  for (int k = 0; k < 3; ++k) out.pt[k] = b.change[k] == 0.0 ? b.base[k] : b.base[k] + f * b.change[k];
  return out;
}

vec3 diag_value_colour(double value) { return diag_metric_colour(nullptr, value); }

int mesh_distribution_metric(const vec3*, int, double* value, diag_context*) {
  // A distribution is a property of the whole mesh, not of one element.
  *value = undefined_quality;
  return 1;
}

}  // namespace gridbrick
