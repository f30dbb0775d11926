// Element centres, diagonal midpoints, volumes and boxes from the node positions.
#include "smoothing/hexa_repair/element_geometry.h"

#include <algorithm>
#include <cmath>

#include "geoprim/element_measures.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

vec3 node_position(const element* e, int i) {
  vec3 p;
  e->vert(i)->get_double(p);
  return p;
}

double distance(const vec3& a, const vec3& b) {
  const double dx = a.pt[0] - b.pt[0], dy = a.pt[1] - b.pt[1], dz = a.pt[2] - b.pt[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Volume of n corners; the eight corners of a hexahedron come bit-coded (corner c = x + 2y + 4z)
// and the volume formula walks them around the faces, so corners 2, 3 and 6, 7 trade places.
double corner_volume(int n, vec3 p[8]) {
  switch (n) {
    case 4:
    case 5:
    case 6:
      return gridbrick::element_volume(n, p);
    case 8: {
      vec3 cyclic[8] = {p[0], p[1], p[3], p[2], p[4], p[5], p[7], p[6]};
      return gridbrick::element_volume(7, cyclic);
    }
    default:
      return 0.0;
  }
}

}  // namespace

void element_diagonal_center(const element* e, vec3& out) {
  int pairs = 0, partner = 0;
  if (e->type() == HEXA_8) {
    pairs = 4;
    partner = 7;
  } else if (e->type() == QUAD_4) {
    pairs = 2;
    partner = 3;
  } else {
    e->centroid(out);
    return;
  }
  double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
  for (int i = 0; i < pairs; ++i) {
    const vec3 a = node_position(e, i), b = node_position(e, i ^ partner);
    const double w = distance(a, b);
    for (int k = 0; k < 3; ++k) sum[k] += w * (a.pt[k] + b.pt[k]) / 2.0;
    weight += w;
  }
  // All diagonals of zero length: the element is one point.
  if (!(weight > 0.0)) {
    e->centroid(out);
    return;
  }
  for (int k = 0; k < 3; ++k) out.pt[k] = sum[k] / weight;
}

void element_diagonal_midpoints(const element* e, vec3 out[4]) {
  GB_ASSERT(e->type() == HEXA_8 && "el->type() == HEXA_8");
  for (int i = 0; i < 4; ++i) {
    const vec3 a = node_position(e, i), b = node_position(e, i ^ 7);
    for (int k = 0; k < 3; ++k) out[i].pt[k] = (a.pt[k] + b.pt[k]) / 2.0;
  }
}

void quad_center(const vec3 p[4], vec3& out) {
  for (int k = 0; k < 3; ++k) out.pt[k] = ((p[0].pt[k] + p[3].pt[k]) / 2.0 + (p[1].pt[k] + p[2].pt[k]) / 2.0) / 2.0;
}

double element_volume(const element* e) {
  const int n = e->n_verts();
  if (n < 4 || n > 8) return 0.0;
  vec3 p[8];
  for (int i = 0; i < n; ++i) p[i] = node_position(e, i);
  return corner_volume(n, p);
}

double vertex_list_volume(int n, base_vertex* const* vertices) {
  if (n < 4 || n > 8) return 0.0;
  vec3 p[8];
  for (int i = 0; i < n; ++i) vertices[i]->get_double(p[i]);
  return corner_volume(n, p);
}

void element_bbox(const element* e, double lo[3], double hi[3]) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = 3.4028234663852886e38;
    hi[k] = -3.4028234663852886e38;
  }
  // Without branches: on jittered corners the comparisons are a coin toss each. std::min(lo, p)
  // keeps lo unless p is below it, as a test would (ties and NaN alike).
  for (int i = 0; i < e->n_verts(); ++i) {
    const vec3 p = node_position(e, i);
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p.pt[k]);
      hi[k] = std::max(hi[k], p.pt[k]);
    }
  }
}

}  // namespace gridbrick
