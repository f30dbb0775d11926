// Max-angle smoothing of boundary vertices.
#include "smoothing/hexa_repair/max_angle_smoothing.h"

#include <cmath>

#include "geoprim/point_ops.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr double pi = 3.14159265358979323846;

// Shared by the scan and the correction sweeps: limit and max_angle are in radians, and count is
// the number of moves in the current sweep, not of vertices.
struct angle_fix_record {
  int count = 0;
  double limit = 0.0;
  double max_angle = 0.0;
};

vec3 unit(const vec3& v) {
  vec3 u;
  (void)vec3_normalize_flt_tol(v.pt, u.pt);
  return u;
}

void scan_vertex(base_vertex* v, void* user) {
  if (v->dim() > 2) return;
  angle_fix_record* r = static_cast<angle_fix_record*>(user);
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != HEXA_8) continue;
    base_vertex* face[3];
    const double angle = corner_max_face_angle(e, i, face);
    if (angle > r->max_angle) r->max_angle = angle;
    // Marks are only set here, so they have to be cleared before the first scan.
    if (angle > r->limit) v->set_mark(1);
  }
}

void fix_max_angle(base_vertex* v, void* user) {
  if (v->mark() == 0) return;
  angle_fix_record* r = static_cast<angle_fix_record*>(user);
  vec3 p;
  v->get_double(p);
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != HEXA_8) continue;
    base_vertex* face[3];
    const double angle = corner_max_face_angle(e, i, face);
    // At a nearly straight corner the vertex almost coincides with the midpoint used below, which
    // leaves no dependable direction. It is pushed 2 percent further from the opposite face corner
    // instead, from distance 1 to 1.02.
    if (angle >= pi - 0.001) {
      vec3 d;
      face[2]->get_double(d);
      v->set_position(d + (p - d) * 1.02);
      ++r->count;
    } else if (angle > r->limit) {
      vec3 pb, pe;
      face[0]->get_double(pb);
      face[1]->get_double(pe);
      const vec3 eb = pb - p, ee = pe - p;
      // Both edges are drawn out to the longer length, so the triangle is isosceles and the line
      // from m to the vertex bisects the angle.
      const double lb = eb.length(), le = ee.length();
      const double l = lb > le ? lb : le;
      const vec3 rb = p + unit(eb) * l, re = p + unit(ee) * l;
      const vec3 m = vec3_div(rb + re, 2.0);
      const vec3 u = unit(p - m);
      const double w = rb.dist(re);
      // A base angle of (pi - limit + 0.001) / 2 leaves limit - 0.001 at the apex, as seen from rb
      // and re. With a limit of 150 degrees and w = 2 the height over m is about 0.268.
      v->set_position(m + u * ((w / 2.0) * std::tan((pi - r->limit + 0.001) / 2.0)));
      ++r->count;
    }
  }
}

}  // namespace

double corner_max_face_angle(const element* hexa, int corner, base_vertex* out[3]) {
  vec3 pc;
  hexa->vert(corner)->get_double(pc);
  double best = -1.0;
  for (int d = 0; d < 3; ++d) {
    const int a = (d + 1) % 3;
    // For corner 0 and d = 0 this gives b = 1, e = 2 and f = 3, where f is diagonal to the corner
    // in the face.
    const int b = corner ^ (1 << d), e = corner ^ (1 << a), f = corner ^ (1 << d) ^ (1 << a);
    vec3 pb, pe;
    hexa->vert(b)->get_double(pb);
    hexa->vert(e)->get_double(pe);
    const vec3 ub = unit(pb - pc), ue = unit(pe - pc);
    double cosine = ub.dot(ue);
    // Rounding can take the dot product of two unit vectors just past 1 or -1, where acos returns
    // NaN.
    if (cosine > 1.0) cosine = 1.0;
    if (cosine < -1.0) cosine = -1.0;
    const double angle = std::acos(cosine);
    if (angle > best) {
      best = angle;
      out[0] = hexa->vert(b);
      out[1] = hexa->vert(e);
      out[2] = hexa->vert(f);
    }
  }
  return best;
}

void smooth_max_angles(unstruct_mesh& mesh, double limit, int repeats) {
  clear_vertex_marks(mesh);
  angle_fix_record r;
  r.limit = limit;
  mesh.enumerate_vertices(scan_vertex, &r, 1);
  if (limit > r.max_angle) return;
  printer_fn print = message_printer();
  print("max. angle before smoothing = %lg\n", r.max_angle * 180.0 / pi);
  for (int k = 0; k < repeats; ++k) {
    r.count = 0;
    // The sweeps visit the vertices marked by the first scan; marks are not renewed between
    // sweeps.
    mesh.enumerate_vertices(fix_max_angle, &r, 1);
    if (r.count == 0) break;
    print("Num. bad angle hexas fixed = %d\n", r.count);
  }
  // scan_vertex only ever raises the maximum, so without this reset the old angle would be printed
  // again.
  r.max_angle = 0.0;
  mesh.enumerate_vertices(scan_vertex, &r, 1);
  print("max. angle after smoothing = %lg\n", r.max_angle * 180.0 / pi);
}

}  // namespace gridbrick
