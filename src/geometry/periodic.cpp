// Periodic models: the keyword, the transforms of one period, the duplication of the geometry
// that reaches beyond one period and the writer line.
#include "geometry/periodic.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/density_poly.h"
#include "geometry/pre_point.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "geoprim/coords.h"
#include "geoprim/point_ops.h"

namespace gridbrick {

namespace {

constexpr double k_pi = 3.14159265358979323846;

void identity(double T[12]) {
  // Transforms here are twelve doubles: a 3x3 rotation by rows, then the translation at index 9.
  const double I[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(T, I, sizeof I);
}

// Applies the rotation part alone, for directions. The result goes through q so that v and out may
// be the same array, which copy_counts relies on.
void turn(const double T[12], const double v[3], double out[3]) {
  double q[3];
  for (int r = 0; r < 3; ++r) q[r] = T[3 * r] * v[0] + T[3 * r + 1] * v[1] + T[3 * r + 2] * v[2];
  std::memcpy(out, q, sizeof q);
}

bool normalise(double v[3]) {
  const double l = std::sqrt(length2(v));
  // Written so that a NaN length fails as well as a zero one; v is then left as it was.
  if (!(l > 0)) return false;
  for (int k = 0; k < 3; ++k) v[k] /= l;
  return true;
}

int usage(const char* cmd, printer_fn printer) {
  printer("Usage: %s {x y z nx ny nz angle}|{translational dx dy dz}", cmd);
  // Returns the command's failure code so that callers can return the call itself.
  return 1;
}

bool scan(const char* word, double* out) { return word && std::sscanf(word, "%lf", out) == 1; }

}  // namespace

// Sets the kind that the rest of the code branches on: 0 for no periodicity, -1 for translation,
// and a positive number of periods per turn for rotation. Angle 0 selects translation, with axis
// as the full translation vector.
void pj_define_periodicity(pj_model* m, const double base[3], const double axis[3], double angle,
                           const double shift[3]) {
  if (angle == 0.0) {
    for (int k = 0; k < 3; ++k) {
      m->periodic_base[k] = 0.0;
      // Not normalised: its length is the period, which copy_counts and pj_periodic_duplicate
      // measure from it.
      m->periodic_axis[k] = axis[k];
      m->periodic_shift[k] = 0.0;
    }
    m->periodic_angle = 0.0;
    // A zero vector switches periodicity off.
    m->periodic_kind = length2(axis) > 0 ? -1 : 0;
    identity(m->forward_transform);
    identity(m->backward_transform);
    for (int k = 0; k < 3; ++k) {
      m->forward_transform[9 + k] = axis[k];
      m->backward_transform[9 + k] = -axis[k];
    }
    return;
  }
  // A full turn is one period, so moving on by a period changes nothing and both transforms are
  // the identity.
  if (angle == 360.0) {
    identity(m->forward_transform);
    identity(m->backward_transform);
    m->periodic_angle = 360.0;
    m->periodic_kind = 1;
    std::memcpy(m->periodic_base, base, 3 * sizeof(double));
    return;
  }
  double u[3] = {axis[0], axis[1], axis[2]};
  // Tested before anything is stored, so a zero axis leaves the model's earlier periodicity in
  // place.
  if (std::sqrt(length2(u)) < FLT_MIN || !normalise(u)) {
    myprintf("zero peridoic axis\n");
    return;
  }
  std::memcpy(m->periodic_axis, u, sizeof u);
  std::memcpy(m->periodic_base, base, 3 * sizeof(double));
  std::memcpy(m->periodic_shift, shift, 3 * sizeof(double));
  m->periodic_angle = angle;
  const double periods = 360.0 / angle;
  // Rounds to the nearest whole number of periods: 59.99 degrees gives 6.001 and so 6.
  const int n = static_cast<int>(std::floor(periods + 0.5));
  m->periodic_kind = n;
  // Just a message; the rounded kind is kept. An angle of 50 gives 7.2 periods, which is 0.2 away
  // from 7 and is reported.
  if (std::fabs(n - periods) > 0.1) myprintf("periodicity is not integral %d vs. %g\n", n, periods);
  double R[9], t[3], Ri[9], ti[3];
  // One call yields the forward transform and its backward partner, both including the shift.
  vec3_axis_rotation(u, base, angle * k_pi / 180.0, shift, R, t, Ri, ti);
  std::memcpy(m->forward_transform, R, sizeof R);
  std::memcpy(m->forward_transform + 9, t, sizeof t);
  std::memcpy(m->backward_transform, Ri, sizeof Ri);
  std::memcpy(m->backward_transform + 9, ti, sizeof ti);
}

int periodic_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("duplicate and transform all geometry");
    return 1;
  }
  const char* cmd = argv && argv[0] ? argv[0] : "periodic";
  if (argc == 1) return usage(cmd, printer);
  (void)pj_model_ensure();
  pj_model* m = pj_current_model();
  if (!m) return 1;
  const double zero[3] = {0, 0, 0};
  // The vector is passed in the axis position with angle 0, which is how pj_define_periodicity
  // recognises a translation.
  if (std::strcmp(argv[1], "translational") == 0) {
    double T[3];
    for (int k = 0; k < 3; ++k)
      if (2 + k >= argc || !scan(argv[2 + k], &T[k])) {
        printer("error scanning translation vector");
        return 1;
      }
    pj_define_periodicity(m, zero, T, 0.0, zero);
    return 0;
  }
  // Eight words are the command, base, axis and angle; eleven add the shift.
  if (argc != 8 && argc != 11) return usage(cmd, printer);
  double base[3], axis[3], shift[3] = {0, 0, 0}, angle = 0.0;
  for (int k = 0; k < 3; ++k) {
    if (!scan(argv[1 + k], &base[k])) {
      printer("error scanning periodic base");
      return 1;
    }
    if (!scan(argv[4 + k], &axis[k])) {
      printer("error scanning periodic axis");
      return 1;
    }
  }
  // The angle may be given as a count of periods, which avoids a rounded decimal: per_n=7 yields
  // 360/7 in double precision.
  if (std::strncmp(argv[7], "per_n=", 6) == 0) {
    int n = 0;
    if (std::sscanf(argv[7] + 6, "%d", &n) != 1) {
      printer("error scanning periodic n");
      return 1;
    }
    // A count of periods must be positive: 360 / 0 and negative counts define nothing.
    if (n <= 0) {
      printer("periodic n %d must be above 0", n);
      return 1;
    }
    angle = 360.0 / n;
  } else if (!scan(argv[7], &angle)) {
    printer("error scanning angle");
    return 1;
  }
  // Angle 0 would read as translational along the axis, and negative or larger angles give no
  // usable number of periods.
  if (!(angle > 0.0 && angle <= 360.0)) {
    printer("periodic angle %g is outside (0, 360]", angle);
    return 1;
  }
  if (argc == 11)
    for (int k = 0; k < 3; ++k)
      if (!scan(argv[8 + k], &shift[k])) {
        printer("error scanning periodic trans");
        return 1;
      }
  // Reached after each word has been scanned, so a faulty command line leaves the model untouched.
  pj_define_periodicity(m, base, axis, angle, shift);
  return 0;
}

// Fills R and t in any case, with the identity when there is no model or no periodicity, and
// returns the kind so that the caller can tell. which = 1 selects the backward transform, any
// other value the forward one.
int pj_periodic_transform_d(double R[9], double t[3], int which) {
  pj_model* m = pj_current_model();
  if (!m || m->periodic_kind == 0) {
    double I[12];
    identity(I);
    std::memcpy(R, I, 9 * sizeof(double));
    t[0] = t[1] = t[2] = 0.0;
    return 0;
  }
  const double* T = which == 1 ? m->backward_transform : m->forward_transform;
  std::memcpy(R, T, 9 * sizeof(double));
  std::memcpy(t, T + 9, 3 * sizeof(double));
  return m->periodic_kind;
}

int pj_periodic_transform(float R[9], float t[3], int which) {
  double r[9], s[3];
  int kind = pj_periodic_transform_d(r, s, which);
  for (int k = 0; k < 9; ++k) R[k] = static_cast<float>(r[k]);
  for (int k = 0; k < 3; ++k) t[k] = static_cast<float>(s[k]);
  return kind;
}

int pj_periodic_axis(float base[3], float axis[3], float* angle) {
  pj_model* m = pj_current_model();
  // The outputs are left unwritten here, so the caller must test the return value first. For a
  // translational model the axis is the translation vector.
  if (!m || m->periodic_kind == 0) return 0;
  for (int k = 0; k < 3; ++k) {
    base[k] = static_cast<float>(m->periodic_base[k]);
    axis[k] = static_cast<float>(m->periodic_axis[k]);
  }
  *angle = static_cast<float>(m->periodic_angle);
  return m->periodic_kind;
}

void write_periodic(FILE* f) {
  pj_model* m = pj_current_model();
  if (!m || m->periodic_kind == 0) return;
  // Values are cut to single precision before printing, so the line carries the float value of
  // each number.
  auto s = [](double v) { return double(static_cast<float>(v)); };
  if (m->periodic_kind < 0) {
    std::fprintf(f, "periodic translational %.14g %.14g %.14g\n", s(m->periodic_axis[0]), s(m->periodic_axis[1]),
                 s(m->periodic_axis[2]));
    return;
  }
  const double a = s(m->periodic_angle);
  char text[64];
  const double periods = 360.0 / a;
  const int n = static_cast<int>(std::floor(periods + 0.5));
  // An angle that is no multiple of 0.01 degrees but gives nearly a whole number of periods is
  // written as a count. 360/7 = 51.428... becomes per_n=7, which reads back without the float
  // rounding, while 60 is written as it is.
  if (a * 100 != std::floor(a * 100) && std::fabs(periods - n) <= 0.01) {
    std::fprintf(f, "# the periodic angle is 360/%d = %.14g\n", n, a);
    std::snprintf(text, sizeof text, " per_n=%d", n);
  } else {
    std::snprintf(text, sizeof text, " %.14g", a);
  }
  // The shift is written even when it is zero, so the line is the eleven-word form that
  // periodic_command reads.
  std::fprintf(f, "periodic %.14g %.14g %.14g %.14g %.14g %.14g %s %.14g %.14g %.14g\n", s(m->periodic_base[0]),
               s(m->periodic_base[1]), s(m->periodic_base[2]), s(m->periodic_axis[0]), s(m->periodic_axis[1]),
               s(m->periodic_axis[2]), text, s(m->periodic_shift[0]), s(m->periodic_shift[1]), s(m->periodic_shift[2]));
}

// ---- duplication -----------------------------------------------------------------------------------

namespace {

// The span of points about the axis as the normals h0, h1 of two half-planes through it; false
// when it exceeds 180 degrees.
struct angular_span {
  // A point at offset d from the base is within the span when its dot products with h[0] and h[1]
  // are both at least 0. For an axis along z, points in directions x and y give h[0] = (1,0,0) and
  // h[1] = (0,1,0), the first quadrant.
  double h[2][3] = {{0, 0, 0}, {0, 0, 0}};
  bool started = false;

  bool add(const pj_model* m, const double p[3]) {
    double d[3], n[3];
    sub(p, m->periodic_base, d);
    cross(d, m->periodic_axis, n);
    if (!started) {
      // A point on the axis has no direction about it, so the span waits for the next one.
      if (!normalise(n)) return true;
      std::memcpy(h[0], n, sizeof n);
      // The first point gives a span of zero width, with the two normals opposite.
      for (int k = 0; k < 3; ++k) h[1][k] = -n[k];
      started = true;
      return true;
    }
    // Skips points almost on the axis as seen from the base, whose direction would be mostly
    // rounding noise.
    if (length2(n) <= 1e-7 * length2(d)) return true;
    bool changed = false;
    for (int j = 0; j < 2; ++j) {
      // A bound moves just when the point lies outside it, and then passes through that point.
      if (!(dot(h[j], d) < 0)) continue;
      double u[3] = {n[0], n[1], n[2]};
      if (!normalise(u)) return false;
      for (int k = 0; k < 3; ++k) h[j][k] = j == 1 ? -u[k] : u[k];
      changed = true;
    }
    if (changed) {
      double c[3];
      cross(h[0], h[1], c);
      // The cross product of the bounds follows the axis up to half a turn; pointing against it
      // means the span has grown too wide for two half-planes to describe.
      if (dot(m->periodic_axis, c) < 0) return false;
    }
    return true;
  }
};

// Finds how many copies forward (f) and backward (b) bring the points across the period centred on
// the model's reference. The reference is a point for translation and a unit direction from the
// axis for rotation, so pj_periodic_duplicate must set it first. No points give no copies.
void copy_counts(const pj_model* m, const std::vector<double>& pts, int* f, int* b) {
  *f = *b = 0;
  if (pts.empty()) return;
  const size_t n = pts.size() / 3;
  if (m->periodic_kind < 0) {
    double u[3] = {m->periodic_axis[0], m->periodic_axis[1], m->periodic_axis[2]};
    const double g = static_cast<float>(std::sqrt(length2(u)));
    normalise(u);
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (size_t i = 0; i < n; ++i) {
      const double v = dot(u, &pts[3 * i]);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // Counts the period steps that separate the extremes from the period centred on v. With g = 10
    // and v = 5 the period is 0 to 10; points from -12 to 8 give ceil(2.2) - 1 = 2 forward copies
    // and ceil(0.8) - 1 = 0 backward ones.
    const double r[3] = {m->periodic_reference[0], m->periodic_reference[1], m->periodic_reference[2]};
    const double v = dot(u, r);
    *f = std::max(0, static_cast<int>(std::ceil((v - lo + g / 2) / g)) - 1);
    *b = std::max(0, static_cast<int>(std::ceil((hi - v + g / 2) / g)) - 1);
    return;
  }
  angular_span span;
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) ok = span.add(m, &pts[3 * i]);
  const int kind = m->periodic_kind;
  // Points spread over more than half a turn get the full set: with the original, kind - 1 forward
  // copies fill the circle.
  if (!ok) {
    *f = kind - 1;
    *b = 0;
    return;
  }
  // Widen the span by a degree on either side.
  const double zero[3] = {0, 0, 0}, noshift[3] = {0, 0, 0};
  // The turn is about the origin because the normals are directions; the last three slots just
  // receive the translation.
  double Rp[12], Rm[12];
  vec3_axis_rotation(m->periodic_axis, zero, k_pi / 180.0, noshift, Rp, Rp + 9, Rm, Rm + 9);
  double h0[3], h1[3];
  turn(Rp, span.h[0], h0);
  turn(Rm, span.h[1], h1);
  const double r[3] = {m->periodic_reference[0], m->periodic_reference[1], m->periodic_reference[2]};
  // With two periods the period is a half circle. c0 and c1 are the directions of the span's two
  // edges; when both are less than 90 degrees from the reference the points fit and no copy is
  // needed, otherwise the one possible copy is made.
  if (kind == 2) {
    double c0[3], c1[3];
    cross(m->periodic_axis, h0, c0);
    cross(h1, m->periodic_axis, c1);
    *f = dot(r, c0) > 0 && dot(r, c1) > 0 ? 0 : 1;
    *b = 0;
    return;
  }
  const double a = m->periodic_angle * k_pi / 180.0;
  double rx[3];
  cross(r, m->periodic_axis, rx);
  // The two boundary directions of the period, the reference turned half a period either way. For
  // 60 degrees they lie at -30 and +30 from it.
  double s[2][3];
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 3; ++c) s[k][c] = (1 - 2 * k) * std::sin(a / 2) * rx[c] + std::cos(a / 2) * r[c];
  // True when both period boundaries are outside w0's half-plane and within w1's, which puts the
  // turned span wholly to one side of the period.
  auto inside = [&](const double* w0, const double* w1) {
    return dot(w0, s[0]) < 0 && dot(w1, s[0]) > 0 && dot(w0, s[1]) < 0 && dot(w1, s[1]) > 0;
  };
  auto count = [&](const double* T, bool swap) {
    double w0[3], w1[3];
    std::memcpy(w0, swap ? h1 : h0, sizeof w0);
    std::memcpy(w1, swap ? h0 : h1, sizeof w1);
    // Starting at -1 leaves the turn that ends the search out of the count: a test that first
    // holds after two turns gives 1. The bound on j stops the loop when the test does not come
    // true.
    int j = -1;
    while (j < kind) {
      if (swap ? inside(w1, w0) : inside(w0, w1)) break;
      turn(T, w0, w0);
      turn(T, w1, w1);
      ++j;
    }
    return j >= 1 ? j : 0;
  };
  *b = count(m->backward_transform, false);
  *f = count(m->forward_transform, true);
  // If the copies and the original would reach round the whole circle, backward and forward copies
  // could land on the same period. Taking kind - 1 forward copies gives each period one instance:
  // for kind 6, b = 2 and f = 3 become f = 5 and b = 0.
  if (*b + *f + 1 >= kind) {
    *f = kind - 1;
    *b = 0;
  }
}

void box_corners(const float* mn, const float* mx, std::vector<double>& out) {
  out.clear();
  // The bits of c choose the minimum or maximum per coordinate: c = 5 takes the maximum x, the
  // minimum y and the maximum z.
  for (int c = 0; c < 8; ++c)
    for (int k = 0; k < 3; ++k) out.push_back((c >> k) & 1 ? mx[k] : mn[k]);
}

// Traversal callback; data is the point vector, which grows by three points per triangle. Shared
// vertices are repeated, which does no harm where just the extremes matter.
int collect_triangle(const float* a, const float* b, const float* c, float, void* data) {
  auto* v = static_cast<std::vector<double>*>(data);
  for (const float* p : {a, b, c}) v->insert(v->end(), p, p + 3);
  return 0;
}

// The smaller pair (by sum; the box pair on a tie) of the counts from the box and from the points.
void smaller_counts(const pj_model* m, const std::vector<double>& box, const std::vector<double>& pts, int* f,
                    int* b) {
  int f1, b1, f2, b2;
  copy_counts(m, box, &f1, &b1);
  copy_counts(m, pts, &f2, &b2);
  // An empty point list counts as zero copies and would win against the box, so it is ruled out
  // first.
  if (!pts.empty() && f2 + b2 < f1 + b1) {
    *f = f2;
    *b = b2;
  } else {
    *f = f1;
    *b = b1;
  }
}

// Each copy is made from the one before, so a single one-period transform is enough for any
// distance. f = 2 and b = 1 give the names base.1, base.2 and base.-1.
void copy_surface(const pj_model* m, int id, int f, int b) {
  const std::string base = pj_surface_name(id) ? pj_surface_name(id) : "surface";
  for (int side = 0; side < 2; ++side) {
    const int count = side == 0 ? f : b;
    const double* T = side == 0 ? m->forward_transform : m->backward_transform;
    int from = id;
    for (int i = 1; i <= count; ++i) {
      const int c = pj_duplicate_surface(from, 0);
      // A failed duplication ends this direction; the other one is still tried.
      if (c < 0) break;
      pj_transform_surface(c, T, T + 9, 0);
      const std::string name = base + "." + std::to_string(side == 0 ? i : -i);
      pj_set_surface_name(c, name.c_str());
      // A periodic copy is a copy: the cutter counts winding numbers only when the model has one,
      // and its projections skip copies for the original surface.
      if (surface_record* s = pj_surface(c)) s->periodic_copy = s->is_copy = 1;
      from = c;
    }
  }
}

// Chains copies in the same way as copy_surface. The transform is handed over as one array of
// twelve, and a non-zero result ends the direction.
void copy_curve(const pj_model* m, int id, int f, int b) {
  const std::string base = pj_curve_name(id) ? pj_curve_name(id) : "curve";
  for (int side = 0; side < 2; ++side) {
    const int count = side == 0 ? f : b;
    const double* T = side == 0 ? m->forward_transform : m->backward_transform;
    int from = id;
    for (int i = 1; i <= count; ++i) {
      const int c = pj_duplicate_curve(from);
      if (c < 0) break;
      if (pj_transform_curve(c, T, 0) != 0) break;
      const std::string name = base + "." + std::to_string(side == 0 ? i : -i);
      pj_set_curve_name(c, name.c_str());
      if (curve_record* r = pj_curve(c)) r->periodic_copy = r->is_copy = 1;
      from = c;
    }
  }
}

// Rotation and translation together. out must not be p, since it is written while p is still being
// read.
void move_point(const double* T, const double* p, double* out) {
  for (int r = 0; r < 3; ++r) out[r] = T[3 * r] * p[0] + T[3 * r + 1] * p[1] + T[3 * r + 2] * p[2] + T[9 + r];
}

// Copies one period further on at each step, named "<name>.<k>" (k = 1.. forward, -1.. backward).
void copy_pre_point(const pj_model* m, int id, int f, int b) {
  const pre_point* p = pj_pre_point(id);
  if (!p) return;
  // Name, family and location are taken out before the loop, so p is not used once new points are
  // being added.
  const std::string base = p->name ? p->name : "point";
  const int family = pj_pre_point_family(id);
  for (int side = 0; side < 2; ++side) {
    const int count = side == 0 ? f : b;
    const double* T = side == 0 ? m->forward_transform : m->backward_transform;
    double at[3] = {p->location[0], p->location[1], p->location[2]};
    for (int i = 1; i <= count; ++i) {
      double next[3];
      move_point(T, at, next);
      std::copy(next, next + 3, at);
      const std::string name = base + "." + std::to_string(side == 0 ? i : -i);
      const int c = pj_new_pre_point(at, family, name.c_str(), -1);
      if (c < 0) break;
      if (pre_point* q = pj_pre_point(c)) q->periodic_copy = 1;
    }
  }
}

void copy_density_poly(const pj_model* m, int id, int f, int b) {
  const char* name = pj_density_poly_name(id);
  const std::string base = name ? name : "density";
  for (int side = 0; side < 2; ++side) {
    const int count = side == 0 ? f : b;
    const double* T = side == 0 ? m->forward_transform : m->backward_transform;
    // The density poly transform takes single precision, so the model's doubles are narrowed once
    // per direction.
    float R[9], t[3];
    for (int k = 0; k < 9; ++k) R[k] = static_cast<float>(T[k]);
    for (int k = 0; k < 3; ++k) t[k] = static_cast<float>(T[9 + k]);
    int from = id;
    for (int i = 1; i <= count; ++i) {
      // The record is looked up again at each step, because the source is the copy just added.
      const density_poly* src = density_poly_record(from);
      if (!src) break;
      const std::string copy_name = base + "." + std::to_string(side == 0 ? i : -i);
      density_poly* d = pj_copy_density_poly(src, copy_name.c_str());
      if (!d) break;
      d->periodic_copy = 1;
      const int c = pj_add_density_poly(d);
      if (c < 0) break;
      pj_transform_density_poly(c, R, t);
      from = c;
    }
  }
}

}  // namespace

// ---- what needs copies ---------------------------------------------------------------------------

namespace {

// The control points of a spline divided by their weights: 3 doubles each.
void spline_points(const BSpline& s, std::vector<double>& out) {
  out.clear();
  const int d = s.dim();
  // Fewer than three coordinates leave the list empty, which callers catch by its size.
  if (d < 3) return;
  const size_t n = s.coefs.size() / static_cast<size_t>(d);
  for (size_t i = 0; i < n; ++i) {
    const double* c = s.coefs.data() + i * static_cast<size_t>(d);
    // Four coordinates are read as weighted ones: (2, 4, 6, 2) becomes (1, 2, 3). A zero weight is
    // treated as 1 to avoid the division.
    const double w = d == 4 && c[3] != 0.0 ? c[3] : 1.0;
    for (int k = 0; k < 3; ++k) out.push_back(d == 4 ? c[k] / w : c[k]);
  }
}

double largest_extent(const std::vector<double>& p) {
  if (p.empty()) return 0.0;
  double mn[3] = {p[0], p[1], p[2]}, mx[3] = {p[0], p[1], p[2]};
  for (size_t i = 0; i + 2 < p.size(); i += 3)
    for (int k = 0; k < 3; ++k) mn[k] = std::min(mn[k], p[i + k]), mx[k] = std::max(mx[k], p[i + k]);
  return std::max({mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]});
}

// The distance measure of a point from the axis through base.
double axis_measure(const double* p, const double* base, const double* a) {
  const double d[3] = {p[0] - base[0], p[1] - base[1], p[2] - base[2]};
  const double x = d[2] * a[0] - a[2] * d[0], y = a[2] * d[1] - d[2] * a[1];
  return std::sqrt(x * x + y * y);
}

// 0: the rows along direction dir are no circles about the axis; 1 full circles; 2 parts of circles.
int revolution_direction(const std::vector<double>& p, int nu, int nv, int dir, const double* base, const double* a,
                         double t) {
  // Each row of control points must keep the same position along the axis and the same axis
  // measure; the first row that does not ends the search with 0.
  const int along = dir == 0 ? nu : nv, rows = dir == 0 ? nv : nu;
  int answer = 1;
  for (int r = 0; r < rows; ++r) {
    // The first direction runs fastest in the list, so a step along it is 1 and a step along the
    // second is nu.
    auto at = [&](int k) { return p.data() + 3 * (dir == 0 ? k + r * nu : r + k * nu); };
    const double* first = at(0);
    const double axial = dot(first, a), m0 = axis_measure(first, base, a);
    double length = 0.0;
    for (int k = 0; k < along; ++k) {
      const double* q = at(k);
      if (std::fabs(dot(q, a) - axial) > t) return 0;
      if (std::fabs(axis_measure(q, base, a) - m0) > t * t) return 0;
      if (k > 0) length += std::sqrt(dist2(q, at(k - 1)));
    }
    // A row whose control polygon differs from the full circumference by more than 5 percent is
    // taken as part of a circle: a length of 3.1 at radius 1 is far from 6.28. Rows within t of
    // the axis are passed over because their circumference is too small to compare.
    const double circle = 2.0 * k_pi * m0;
    if (m0 > t && std::fabs(length - circle) > 0.05 * circle) answer = 2;
  }
  return answer;
}

}  // namespace

// The answer is 1 unless the surface is shown to need nothing, so any doubt leads to copies. It is
// 0 for an untrimmed B-spline surface of revolution that closes on itself or whose arc reaches
// past both ends of the period. The arc test reads the reference direction, so that must be set
// first.
int surface_needs_periodic_copies(const surface_record* s) {
  const pj_model* m = pj_current_model();
  if (!m || m->periodic_kind <= 0 || !s || s->type != PARAM_SURFACE_TYPE || s->n_loops > 0) return 1;
  const surface_kind_ops* k = surface_kind_of(s);
  if (!k || !k->parametric.spline || (k->parametric.has_trim_loops && k->parametric.has_trim_loops(s))) return 1;
  const BSpline* b = k->parametric.spline(s);
  if (!b || b->ndirs() != 3) return 1;
  const int nu = b->dirs[1].n, nv = b->dirs[2].n;
  std::vector<double> p;
  spline_points(*b, p);
  // Also catches the empty list that spline_points gives for a spline with too few coordinates.
  if (p.size() != static_cast<size_t>(3 * nu * nv)) return 1;
  // The tolerance is 1 percent of the control points' largest extent, so it scales with the
  // surface.
  const double t = 0.01 * largest_extent(p);
  const double* base = m->periodic_base;
  const double* a = m->periodic_axis;
  int dir = -1, kind = 0;
  // The first direction is tried before the second, and the first that qualifies is used.
  for (int d = 0; d < 2 && dir < 0; ++d) {
    const int r = revolution_direction(p, nu, nv, d, base, a, t);
    if (r) dir = d, kind = r;
  }
  if (dir < 0) return 1;
  const int along = dir == 0 ? nu : nv, rows = dir == 0 ? nv : nu;
  auto at = [&](int r, int k) { return p.data() + 3 * (dir == 0 ? k + r * nu : r + k * nu); };
  if (kind == 1) {
    bool closed = true;
    // If each row ends where it began, turning the surface about the axis brings it onto itself
    // and copies would coincide with it.
    for (int r = 0; r < rows && closed; ++r) closed = std::sqrt(dist2(at(r, 0), at(r, along - 1))) <= t;
    if (closed) return 0;
  }
  if (m->periodic_angle >= 180.0) return 1;
  const double half = 0.5 * m->periodic_angle * k_pi / 180.0;
  const double ref[3] = {m->periodic_reference[0], m->periodic_reference[1], m->periodic_reference[2]};
  double rxa[3];
  cross(ref, a, rxa);
  double q[2][3];
  // Normals of the two period boundaries, pointing so that a negative product means beyond that
  // boundary, as seen from the reference.
  for (int j = 0; j < 2; ++j)
    for (int c = 0; c < 3; ++c) q[j][c] = (1 - 2 * j) * std::cos(half) * rxa[c] + std::sin(half) * ref[c];
  for (int r = 0; r < rows; ++r) {
    double P[3], Q[3];
    for (int c = 0; c < 3; ++c) P[c] = at(r, 0)[c] - base[c], Q[c] = at(r, along - 1)[c] - base[c];
    // Despite its name this holds when the row's ends lie beyond opposite boundaries, so that the
    // arc spans the whole period. For a period of 60 degrees, ends at -40 and 45 from the
    // reference pass, while ends at -20 and 20 fail and lead to copies.
    const bool inside = (dot(q[0], Q) < 0 && dot(q[1], P) < 0) || (dot(q[1], Q) < 0 && dot(q[0], P) < 0);
    if (!inside) return 1;
  }
  return 0;
}

// An answer of 1 makes pj_periodic_duplicate leave the curve uncopied. It needs a B-spline curve
// whose first and last control points meet within 1 percent of its extent and whose control points
// share one axis measure. Translational models get 0.
int curve_circles_axis(const curve_record* c) {
  const pj_model* m = pj_current_model();
  if (!m || m->periodic_kind <= 0 || !c || c->curve_type != PARAMETRIC_CURVE) return 0;
  const BSpline& b = static_cast<const bspline_curve*>(c)->spline;
  std::vector<double> p;
  spline_points(b, p);
  if (p.size() < 6) return 0;
  const double t = 0.01 * largest_extent(p);
  const size_t n = p.size() / 3;
  if (std::sqrt(dist2(p.data(), p.data() + 3 * (n - 1))) > t) return 0;
  const double m0 = axis_measure(p.data(), m->periodic_base, m->periodic_axis);
  for (size_t i = 1; i < n; ++i)
    if (std::fabs(axis_measure(p.data() + 3 * i, m->periodic_base, m->periodic_axis) - m0) > t * t) return 0;
  return 1;
}

// Fixes the reference, stops early when the surfaces already make up one period, and otherwise
// copies surfaces, curves, points and density polys in turn. A result of 1 means that the
// reference lies on the axis; nothing has been copied then.
int pj_periodic_duplicate(pj_model* m, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (!m || m->periodic_kind == 0) return 0;
  double ref[3] = {0, 0, 0};
  bool found = false;
  for (int i = 0; i < pj_n_material_points() && !found; ++i) {
    // The first material point with a positive family marks the period to keep; others are
    // ignored.
    if (pj_material_point_family(i) <= 0) continue;
    float loc[3];
    pj_material_point_location(i, loc);
    for (int k = 0; k < 3; ++k) ref[k] = loc[k];
    found = true;
  }
  if (!found) {
    printer("couldn't find a live point when defining\n");
    printer("periodic surfaces: if there are problems please\n");
    printer("try creating one before running tetra.\n");
    printer("In the mean time I will make a guess\n");
    // The middle of the model box, whose minimum is at 0 to 2 and maximum at 3 to 5.
    for (int k = 0; k < 3; ++k) ref[k] = 0.5 * (double(m->model_box[k]) + double(m->model_box[k + 3]));
  }
  for (int k = 0; k < 3; ++k) m->periodic_reference[k] = static_cast<float>(ref[k]);
  if (m->periodic_kind > 0 && m->periodic_angle > 0) {
    double d[3], r[3];
    // For rotation the reference becomes the unit direction from the axis to the point, with the
    // part along the axis removed. A point on the axis has no such direction, hence the message
    // and the failure.
    sub(ref, m->periodic_base, d);
    const double along = dot(d, m->periodic_axis);
    for (int k = 0; k < 3; ++k) r[k] = d[k] - along * m->periodic_axis[k];
    if (!normalise(r)) {
      printer("please re-check periodic axis (%g %g %g) and base point (%g %g %g)\n", m->periodic_axis[0],
              m->periodic_axis[1], m->periodic_axis[2], m->periodic_base[0], m->periodic_base[1], m->periodic_base[2]);
      return 1;
    }
    for (int k = 0; k < 3; ++k) m->periodic_reference[k] = static_cast<float>(r[k]);
  }
  // Does everything fit in one period already?
  const int n_surfaces = pj_n_surfaces();
  // This check looks at surface triangles alone and stops at the first point that breaks the
  // limit.
  bool fits = true;
  double u[3] = {m->periodic_axis[0], m->periodic_axis[1], m->periodic_axis[2]};
  const double g = std::sqrt(length2(u));
  if (m->periodic_kind < 0) normalise(u);
  double lo = DBL_MAX, hi = -DBL_MAX;
  angular_span span;
  std::vector<double> pts;
  for (int i = 0; i < n_surfaces && fits; ++i) {
    if (!pj_surface(i)) continue;
    pts.clear();
    // A kind without triangles leaves the point list empty.
    (void)pj_traverse_surface_triangles_f(i, 0, collect_triangle, &pts);
    for (size_t j = 0; j + 2 < pts.size() && fits; j += 3) {
      if (m->periodic_kind < 0) {
        const double v = dot(u, &pts[j]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // The slight excess keeps a model exactly one period long from failing through rounding.
        if (hi - lo > g * 1.0000001) fits = false;
      } else {
        fits = span.add(m, &pts[j]);
      }
    }
  }
  if (fits) {
    if (m->periodic_kind < 0) {
      // Centres the period on the geometry: an extent of 2 to 10 along x puts the reference at x =
      // 6. Without any triangles lo stays above hi and the reference is kept.
      if (lo <= hi)
        for (int k = 0; k < 3; ++k) m->periodic_reference[k] = static_cast<float>(u[k] * (lo + hi) / 2);
      return 0;
    }
    // The normals are opposite for a span of zero width, so the negated product is the cosine of
    // the span: perpendicular normals give 90 degrees. The clamp keeps rounding from pushing acos
    // out of its domain.
    const double c = std::clamp(-dot(span.h[0], span.h[1]), -1.0, 1.0);
    const double degrees = std::acos(c) * 180.0 / k_pi;
    // Just a span equal to the period, within 0.1 percent, ends here. A narrower one goes on,
    // since it may still lie across a boundary of the period round the reference.
    if (std::fabs(degrees - m->periodic_angle) < 0.001 * m->periodic_angle) {
      double s[3];
      // The sum of the two normals points along the middle of the span: (1,0,0) and (0,1,0) give
      // the direction at 45 degrees.
      for (int k = 0; k < 3; ++k) s[k] = span.h[0][k] + span.h[1][k];
      if (normalise(s))
        for (int k = 0; k < 3; ++k) m->periodic_reference[k] = static_cast<float>(s[k]);
      return 0;
    }
  }
  std::vector<double> box;
  for (int i = 0; i < n_surfaces; ++i) {
    surface_record* s = pj_surface(i);
    // Skipping earlier copies keeps a second run from copying copies. The loop bound was read
    // before any copy was made, so it does not grow as surfaces are added.
    if (!s || s->periodic_copy || !surface_needs_periodic_copies(s)) continue;
    float bb[6];
    // A non-zero result means no box here, whereas pj_curve_bbox below signals that with zero.
    if (pj_surface_bbox(i, bb) != 0) continue;
    box_corners(bb, bb + 3, box);
    pts.clear();
    // A kind without triangles leaves the point list empty.
    (void)pj_traverse_surface_triangles_f(i, 0, collect_triangle, &pts);
    int f, b;
    // The box corners can reach further than the surface itself, so the triangles may show that
    // fewer copies are enough.
    smaller_counts(m, box, pts, &f, &b);
    copy_surface(m, i, f, b);
  }
  const int n_curves = pj_n_curves();
  for (int i = 0; i < n_curves; ++i) {
    curve_record* c = pj_curve(i);
    if (!c || c->dormant || c->periodic_copy || curve_circles_axis(c)) continue;
    float mn[3], mx[3];
    if (!pj_curve_bbox(i, mn, mx)) continue;
    box_corners(mn, mx, box);
    pts.clear();
    int count = 0;
    const float* fp = nullptr;
    const double* dp = nullptr;
    pj_curve_apprx(i, &count, &fp, &dp);
    // The polyline comes in single or double precision; the float array is used when there is one.
    for (int j = 0; j < 3 * count; ++j) pts.push_back(fp ? double(fp[j]) : dp[j]);
    int f, b;
    smaller_counts(m, box, pts, &f, &b);
    copy_curve(m, i, f, b);
  }
  const int n_points = pj_n_pre_points();
  for (int i = 0; i < n_points; ++i) {
    const pre_point* p = pj_pre_point(i);
    if (!p || p->dormant || p->periodic_copy) continue;
    const std::vector<double> at(p->location, p->location + 3);
    int f, b;
    // A single point is its own box, so both lists are the same and the tie gives the same counts.
    smaller_counts(m, at, at, &f, &b);
    copy_pre_point(m, i, f, b);
  }
  const int n_polys = pj_n_density_polys();
  for (int i = 0; i < n_polys; ++i) {
    const int count = pj_density_poly_npnts(i);
    const float* fp = pj_density_poly_points(i);
    const density_poly* d = density_poly_record(i);
    if (!d || d->periodic_copy || count < 1 || !fp) continue;
    // All points of the poly are measured together, so it is copied as a whole and not cut at a
    // period boundary.
    const std::vector<double> at(fp, fp + 3 * count);
    int f, b;
    smaller_counts(m, at, at, &f, &b);
    copy_density_poly(m, i, f, b);
  }
  return 0;
}

}  // namespace gridbrick
