// Coordinate qualities, the composite quality and the orthogonal-quality hook metric.
#include "quality/coords_quality.h"

#include <algorithm>

#include "geoprim/element_measures.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "quality/angle_metrics.h"
#include "quality/determinant_checks.h"
#include "quality/determinant_metric.h"
#include "quality/element_hooks.h"
#include "quality/face_warp.h"
#include "quality/pelmo_skew.h"
#include "quality/quad_quality.h"
#include "quality/size_metrics.h"

namespace gridbrick {

namespace {

// Evaluates element metrics from bare node coordinates and joins them into combined qualities. The
// coords_ functions pass through run_on_copy, which hands the chosen metric a padded copy of the
// nodes, sized by the type's topology; a type code outside the table counts as having no nodes.
// Pairs of results then meet in combine, which picks the smaller defined one and clamps it. The
// composite and orthogonal metrics at the end choose their measure by element type, and result
// code 0 means defined throughout.
int node_count(int type) {
  if (type < 0 || type >= N_ELEMENT_TYPES) return 0;
  return element_topology_by_code(type)->n_nodes;
}

// The metric on a zero-padded copy of the type's nodes, so that no metric reads past what the
// caller gave; a stack copy keeps several threads apart.
int run_on_copy(metric_fn metric, const vec3* nodes, int type, double* value) {
  if (nodes == nullptr) return 1;
  // There is room for 27 nodes, so the type's node count must not exceed that; the two loops
  // together fill every slot.
  vec3 points[27];
  const int n = node_count(type);
  for (int i = 0; i < n; ++i) points[i] = nodes[i];
  for (int i = n; i < 27; ++i) points[i] = vec3(0, 0, 0);
  return metric(points, type, value, nullptr);
}

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Two straight pieces meet at 0.1, so that inverted elements still rank among themselves below
// valid ones: -1 gives 0, -0.5 gives 0.05, 0 gives 0.1 and 1 gives 1. Values under -1 come out
// negative and are clamped later in combine.
double mapped_determinant(double d) { return d < 0.0 ? (d + 1.0) * 0.1 : 0.1 + 0.9 * d; }

// The smaller of two components where both are defined, else the defined one, else 0 with 1.
int combine(int ra, double a, int rb, double b, double* value) {
  // ra and rb are the result codes of the two components, so a value whose code is not 0 is never
  // looked at.
  int result = 0;
  double v;
  if (ra == 0 && rb == 0)
    v = std::min(a, b);
  else if (ra == 0)
    v = a;
  else if (rb == 0)
    v = b;
  else {
    v = 0.0;
    result = 1;
  }
  *value = clamp01(v);
  return result;
}

}  // namespace

int coords_determinant(const vec3* nodes, int type, double* value) {
  return run_on_copy(determinant_metric, nodes, type, value);
}
int coords_aspect_ratio(const vec3* nodes, int type, double* value) {
  return run_on_copy(aspect_ratio_metric, nodes, type, value);
}
int coords_equiangle_skewness(const vec3* nodes, int type, double* value) {
  return run_on_copy(equiangle_skewness_metric, nodes, type, value);
}
int coords_pelmo_skew(const vec3* nodes, int type, double* value) {
  return run_on_copy(pelmo_skew, nodes, type, value);
}
int coords_quality(const vec3* nodes, int type, double* value) {
  return run_on_copy(quality_metric, nodes, type, value);
}
int coords_composite_quality(const vec3* nodes, int type, double* value) {
  return run_on_copy(composite_quality, nodes, type, value);
}

int coords_skew_quality(const vec3* nodes, int type, double* value) {
  double s = 0.0;
  // Skew counts 0 as best, so a defined skew is turned round: 0.25 becomes 0.75. Null nodes write
  // 0 here, although coords_pelmo_skew itself leaves its value alone.
  const int r = coords_pelmo_skew(nodes, type, &s);
  *value = clamp01(r == 0 ? 1.0 - s : (nodes ? s : 0.0));
  return r;
}

int coords_det_aspect_quality(const vec3* nodes, int type, double* value) {
  double d = 0.0, r = 0.0;
  const int a = coords_determinant(nodes, type, &d);
  // The mapping comes before the comparison, so both components share one scale: a determinant of
  // 0.5 becomes 0.55, and an aspect ratio value of 0.4 then decides the result.
  if (a == 0) d = mapped_determinant(d);
  const int b = coords_aspect_ratio(nodes, type, &r);
  return combine(a, d, b, r, value);
}

int coords_det_skew_quality(const vec3* nodes, int type, double* value) {
  double d = 0.0, s = 0.0;
  const int a = coords_determinant(nodes, type, &d);
  if (a == 0) d = mapped_determinant(d);
  const int b = coords_skew_quality(nodes, type, &s);
  return combine(a, d, b, s, value);
}

int coords_skew_aspect_quality(const vec3* nodes, int type, double* value) {
  double s = 0.0, r = 0.0;
  const int a = coords_skew_quality(nodes, type, &s);
  const int b = coords_aspect_ratio(nodes, type, &r);
  return combine(a, s, b, r, value);
}

int coords_equiangle_aspect_quality(const vec3* nodes, int type, double* value) {
  double e = 0.0, r = 0.0;
  const int a = coords_equiangle_skewness(nodes, type, &e);
  const int b = coords_aspect_ratio(nodes, type, &r);
  return combine(a, e, b, r, value);
}

// The diag_ functions from here to diag_equiangle_aspect_quality forward unchanged, so their
// result codes, clamping and treatment of null nodes are those of the coords_ functions.
int diag_determinant(const vec3* nodes, int type, double* value) { return coords_determinant(nodes, type, value); }
int diag_aspect_ratio(const vec3* nodes, int type, double* value) { return coords_aspect_ratio(nodes, type, value); }
int diag_pelmo_skew(const vec3* nodes, int type, double* value) { return coords_pelmo_skew(nodes, type, value); }
int diag_quality(const vec3* nodes, int type, double* value) { return coords_quality(nodes, type, value); }
int diag_composite_quality(const vec3* nodes, int type, double* value) {
  return coords_composite_quality(nodes, type, value);
}
int diag_det_aspect_quality(const vec3* nodes, int type, double* value) {
  return coords_det_aspect_quality(nodes, type, value);
}
int diag_det_skew_quality(const vec3* nodes, int type, double* value) {
  return coords_det_skew_quality(nodes, type, value);
}
int diag_skew_aspect_quality(const vec3* nodes, int type, double* value) {
  return coords_skew_aspect_quality(nodes, type, value);
}
int diag_equiangle_aspect_quality(const vec3* nodes, int type, double* value) {
  return coords_equiangle_aspect_quality(nodes, type, value);
}

// Called directly, this reads the caller's own array, which must hold as many nodes as the chosen
// metric reads; coords_composite_quality supplies the padded copy instead. Null nodes leave the
// value unwritten.
int composite_quality(const vec3* nodes, int type, double* value, diag_context* context) {
  if (nodes == nullptr) return 1;
  switch (type) {
    case TETRA_4:
    case TRI_3:
    case TRI_6:
      return aspect_ratio_metric(nodes, type, value, context);
    case TETRA_10:
      return tet10_metric(nodes, value);
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
      return determinant_metric(nodes, type, value, context);
    case PENTA_6:
    case PENTA_15:
    case PENTA_18: {
      double d = 0.0;
      // Without a defined determinant the side warp is not consulted, and the marker is written
      // instead of a partial score.
      if (determinant_metric(nodes, type, &d, context) != 0) {
        *value = undefined_quality;
        return 1;
      }
      *value = std::min(d, prism_side_warp(nodes, -1));
      return 0;
    }
    case QUAD_4:
    case QUAD_8:
    case QUAD_9: {
      vec3f c[4];
      // Only the four corners are used, for the quadratic quadrilaterals as well, narrowed to the
      // float vectors that the combined quality takes.
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) c[i][k] = float(nodes[i].pt[k]);
      *value = double(combined_element_quality(c, -1));
      return 0;
    }
    case PYRA_5:
    case PYRA_14:
    case PYRA_13:
      return gauss_point_det_metric(type, nodes, value);
    default:
      *value = undefined_quality;
      return 1;
  }
}

int orthogonal_quality_metric(const vec3* nodes, int type, double* value, diag_context* context) {
  *value = undefined_quality;
  // The marker is already in the value at this point, so each refusal below leaves it there.
  if (!context || !context->element || context->element->type() != type) return 1;
  const double hook = element_orthogonality_hook(context->element);
  switch (type) {
    case TETRA_4:
    case TRI_3:
    case PENTA_6:
    case PYRA_5: {
      // The hook is the upper limit and a defined skew can only lower it: a hook of 0.9 with a
      // skew of 0.3 gives 0.7. A failed skew leaves the hook as it is.
      double v = hook;
      double skew = 0.0;
      // Without nodes (the element-only entry point) the skew part has nothing to measure.
      if (nodes && coords_pelmo_skew(nodes, type, &skew) == 0) v = std::min(v, 1.0 - skew);
      *value = v;
      return 0;
    }
    case HEXA_8:
    case QUAD_4:
      *value = hook;
      return 0;
    default:
      return 1;
  }
}

int diag_orthogonal_quality(const vec3*, int type, double* value, element* e) {
  diag_context ctx;
  // The element has to be attached before the metric runs, because the metric refuses a context
  // without one. The context lives only for this call, and the node argument is ignored, so the
  // skew limit does not apply.
  node_map_set_data(node_map_init(&ctx), e);
  return orthogonal_quality_metric(nullptr, type, value, &ctx);
}

}  // namespace gridbrick
