// Cartesian faces and edges of the pure Cartesian grid: the grid faces across which the cell code
// changes, tagged by the nearest surface, and chains of grid edges that follow the model's curves.
#include <cfloat>
#include <cmath>
#include <vector>

#include "cartesian/modes/pure_cart/pure_grid.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geoprim/path.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Builds two feature lists on a grid whose cell codes and stations are already in place. The face
// pass compares each cell's code with its lower neighbour's, then projects the face centres found
// onto the model for a family and a direction. The edge pass gathers each curve's segments into a
// polyline, makes a path of it and walks from grid point to grid point beside the curve, one grid
// edge a step. Each pass clears and refills its own list, so either can be run again alone.
void collect_segment_points(const float a[3], const float b[3], double, double, float, void* data) {
  auto* pts = static_cast<std::vector<double>*>(data);
  if (pts->empty()) pts->insert(pts->end(), {a[0], a[1], a[2]});
  pts->insert(pts->end(), {b[0], b[1], b[2]});
}

double distance(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A zero vector is left as it is, so the walk below gets a dot product of 0 from it and not a NaN.
void normalise(double v[3]) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n > 0)
    for (int a = 0; a < 3; ++a) v[a] /= n;
}

}  // namespace

void PureCartGrid::grid_point_xyz(const int p[3], double out[3]) const {
  for (int a = 0; a < 3; ++a) out[a] = station_coord(a, p[a]);
}

// The face lies on the low side of cell p along axis, between p and the cell one lower. Outside
// the grid counts as code 0: at p[axis] = nijk[axis] only the lower cell exists, and the face is
// needed when its code is not 0. With neither cell in the grid there is no face.
bool PureCartGrid::cart_face_needed(const int p[3], int axis) const {
  auto code_at = [&](const int c[3], uint8_t* out) {
    for (int a = 0; a < 3; ++a)
      if (c[a] < 0 || c[a] >= nijk[a]) return false;
    *out = codes[index3d(c[0], c[1], c[2])];
    return true;
  };
  int below[3] = {p[0], p[1], p[2]};
  --below[axis];
  uint8_t c0 = 0, c1 = 0;
  const bool has1 = code_at(p, &c1), has0 = code_at(below, &c0);
  if (!has0 && !has1) return false;
  if (has0 && has1) return c0 != c1;
  return (has0 ? c0 : c1) != 0;
}

void PureCartGrid::create_cart_faces() {
  cart_faces.clear();
  int p[3];
  // The loops include nijk itself, since the last layer of faces along an axis has only a cell
  // below it.
  for (p[0] = 0; p[0] <= nijk[0]; ++p[0])
    for (p[1] = 0; p[1] <= nijk[1]; ++p[1])
      for (p[2] = 0; p[2] <= nijk[2]; ++p[2])
        for (int a = 0; a < 3; ++a)
          if (cart_face_needed(p, a))
            cart_faces.push_back(cart_feature{{p[0], p[1], p[2]}, 0, static_cast<uint8_t>(a), static_cast<int8_t>(a + 1)});
  message_printer()("setting family for cart faces...\n");
  for (cart_feature& f : cart_faces) {
    // q is the corner diagonally opposite f.ijk in the face's plane, so their midpoint is the face
    // centre. It stays in the grid because a needed face has a cell beside it.
    const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
    int q[3] = {f.ijk[0], f.ijk[1], f.ijk[2]};
    ++q[u];
    ++q[v];
    double a[3], b[3], centre[3];
    grid_point_xyz(f.ijk, a);
    grid_point_xyz(q, b);
    for (int c = 0; c < 3; ++c) centre[c] = 0.5 * (a[c] + b[c]);
    double on[3], normal[3];
    int id = -1;
    // When no surface is found, the face keeps family 0 and the code axis + 1 it was created with.
    if (!pj_project_to_surfaces(centre, DBL_MAX, on, normal, &id) || id < 0) continue;
    f.code = static_cast<int8_t>(closest_axis(normal));
    f.family = pj_surface_family(id);
  }
}

void PureCartGrid::create_cart_edges() {
  cart_edges.clear();
  message_printer()("creating cart edges closest to curves...\n");
  const int n_curves = pj_n_curves();
  for (int c = 0; c < n_curves; ++c) {
    std::vector<double> pts;
    pj_traverse_curve_segments(c, collect_segment_points, &pts, 0);
    // Six doubles are two points, the least that makes a segment.
    if (pts.size() < 6) continue;
    path curve_path;
    if (curve_path.add_piece(pts.data(), static_cast<int>(pts.size() / 3)) != 0 || curve_path.build() != 0) continue;
    // The trace appends edges as it goes, so a curve reported here can still have left its first
    // edges in the list.
    if (trace_curve_edges(curve_path, c) != 0) {
      const char* name = pj_curve_name(c);
      message_printer()("could not find cart edges for curve: %s\n", name ? name : "");
    }
  }
}

// Walks from the grid point nearest the curve's start, each time to the neighbour closest to the
// curve that does not lead backwards. Returns 0 once an end test is met, and 1 when the start lies
// in no cell, no neighbour qualifies or the step cap is reached.
int PureCartGrid::trace_curve_edges(const path& curve_path, int curve) {
  if (curve_path.m_npts < 2) return 1;
  const double* p0 = curve_path.point(0);
  uint64_t cell = 0;
  if (!cart_of_point(p0, &cell)) return 1;
  const int family = pj_curve_family(curve);
  const int nseg = curve_path.m_npts - 1;
  const double* pend = curve_path.point(curve_path.m_npts - 1);
  int ijk[3];
  cart_ijk(cell, ijk);
  int g[3] = {0, 0, 0};
  double nearest = FLT_MAX;
  for (int di = -1; di <= 1; ++di)
    for (int dj = -1; dj <= 1; ++dj)
      for (int dk = -1; dk <= 1; ++dk) {
        // Grid points run from 0 to nijk inclusive, one more than the cells along each axis.
        const int q[3] = {ijk[0] + di, ijk[1] + dj, ijk[2] + dk};
        bool inside = true;
        for (int a = 0; a < 3; ++a) inside = inside && q[a] >= 0 && q[a] <= nijk[a];
        if (!inside) continue;
        double x[3];
        grid_point_xyz(q, x);
        const double d = distance(x, p0);
        if (d < nearest) {
          nearest = d;
          for (int a = 0; a < 3; ++a) g[a] = q[a];
        }
      }
  double qpos[3], r[3], t[3];
  grid_point_xyz(g, qpos);
  if (!pj_project_to_ident(qpos, 1, curve, r, t, nullptr, 0, 0, 0)) return 1;
  normalise(t);
  int seg = curve_path.nearest_point_index(vec3{r[0], r[1], r[2]});
  // While min_seg is -1, neither the fall-back test nor the half-step end test can stop the walk.
  // The -1 entries of h match no grid point, so the first step may go to any neighbour.
  int min_seg = -1;
  int h[3] = {-1, -1, -1};
  // Each step moves one grid edge; a walk cannot take more steps than there are grid edges.
  const long long step_cap = 3LL * (nijk[0] + 1) * (nijk[1] + 1) * (nijk[2] + 1);
  for (long long step = 0; step < step_cap; ++step) {
    double best = FLT_MAX;
    int chosen_n[3] = {0, 0, 0}, chosen_m = -1, chosen_s = 0;
    double chosen_x[3] = {0, 0, 0}, chosen_r[3] = {0, 0, 0}, chosen_t[3] = {0, 0, 0};
    for (int m = 0; m < 3; ++m)
      for (int s = -1; s <= 1; s += 2) {
        int n[3] = {g[0], g[1], g[2]};
        n[m] += s;
        if (n[m] < 0 || n[m] > nijk[m]) continue;
        // Without this the walk could step straight back to the point it just left.
        if (n[0] == h[0] && n[1] == h[1] && n[2] == h[2]) continue;
        double x[3], r2[3], t2[3];
        grid_point_xyz(n, x);
        if (!pj_project_to_ident(x, 1, curve, r2, t2, nullptr, 0, 0, 0)) continue;
        double d[3] = {x[0] - qpos[0], x[1] - qpos[1], x[2] - qpos[2]};
        normalise(d);
        const double ahead = d[0] * t[0] + d[1] * t[1] + d[2] * t[2];
        const double off = distance(x, r2);
        // A step at right angles to the tangent is allowed: for t = (1, 0, 0), -x gives -1 and is
        // refused, while both y steps give 0 and compete on distance.
        if (ahead >= 0 && off < best) {
          best = off;
          chosen_m = m;
          chosen_s = s;
          for (int a = 0; a < 3; ++a) {
            chosen_n[a] = n[a];
            chosen_x[a] = x[a];
            chosen_r[a] = r2[a];
            chosen_t[a] = t2[a];
          }
        }
      }
    if (chosen_m < 0) return 1;
    normalise(chosen_t);
    cart_feature e{{g[0], g[1], g[2]}, family, static_cast<uint8_t>(chosen_m), static_cast<int8_t>(closest_axis(chosen_t))};
    // An edge is stored by its lower end: a step from (4, 2, 2) to (3, 2, 2) becomes ijk (3, 2, 2)
    // with axis 0.
    if (chosen_s < 0)
      for (int a = 0; a < 3; ++a) e.ijk[a] = chosen_n[a];
    cart_edges.push_back(e);
    const double e_end = distance(chosen_r, pend), step_len = distance(qpos, chosen_x);
    const int seg2 = curve_path.nearest_point_index(vec3{chosen_r[0], chosen_r[1], chosen_r[2]});
    // These tests follow the push, so the edge that reaches the end is kept.
    if (min_seg != -1 && e_end < 0.5 * step_len) return 0;
    if (seg2 == nseg - 1 && nseg > 1 && e_end < step_len) return 0;
    if (seg2 < min_seg) return 0;
    for (int a = 0; a < 3; ++a) {
      h[a] = g[a];
      g[a] = chosen_n[a];
      qpos[a] = chosen_x[a];
      t[a] = chosen_t[a];
    }
    // min_seg trails by one step: with nseg = 10 and positions 2, 4, 3, the 3 is compared with 2
    // and the walk goes on. A start at 9 leaves it unset, so a closed curve that starts near its
    // seam is not ended at once.
    if (min_seg != -1 || seg < 0.5 * nseg) min_seg = seg;
    seg = seg2;
  }
  return 1;
}

}  // namespace gridbrick
