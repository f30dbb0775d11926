// The offset layer: one row of elements cut along the boundary of the open loop before the
// recursive splitting, with one offset node per regular boundary node, a shared node inside sharp
// corners and fans of three or five nodes around reflex corners.
#include <cmath>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_special.h"
#include "quadmesh/sl_steps.h"

namespace gridbrick {

namespace {

int corner_class(double g) {
  if (g > 5.7595865316) return 2;
  if (g > 4.1887902048) return 1;
  if (g < 2.0943951024) return -1;
  return 0;
}

int append_node(int* nn, double*** xyz, const double* point) {
  if (SL_dproc(xyz, *nn + 1)) SL_exit(3);
  double* node = SL_dloc(3);
  if (!node) SL_exit(3);
  SL_copy3(point, node);
  (*xyz)[*nn] = node;
  return (*nn)++;
}

void unit_cross(const double* N, const double* from, const double* to, double* out) {
  double d[3], c[3];
  SL_sub(to, from, d);
  SL_cross(N, d, c);
  double l = SL_length(c);
  for (int k = 0; k < 3; k++) out[k] = l > 0 ? c[k] / l : 0;
}

}  // namespace

int SL_offset(int* nn, double*** xyz, int* ne, int*** el, int* nef, const int* ho, SL_context* ctx, int error) {
  const SL_params* p = &ctx->p;
  if (p->offset_layer <= 0 || *nef >= *ne) return error;
  if (error) {
    if (p->print_level != 0) SL_prnt(3, "no offset elements (meshing not completed)\n");
    return error;
  }
  if (ho && ho[0] != 0) {
    SL_prnt(3, "offset elements not yet available for loops having inner loops\n");
    return error;
  }
  int* loop = (*el)[*nef];
  int n = loop[0];
  double N[3] = {0, 0, 0};
  SL_reference_plane(n, loop + 1, *xyz, N, nullptr, 0, nullptr, nullptr, nullptr, 0);
  std::vector<int> cls(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) {
    double** t = *xyz;
    double g = SL_angle_about_axis(t[loop[1 + (i + 1) % n]], t[loop[1 + i]], t[loop[1 + (i + n - 1) % n]], N);
    cls[std::size_t(i)] = corner_class(g);
  }
  int start = -1;
  for (int i = 0; i < n; i++) {
    if (cls[std::size_t(i)] == -1 && cls[std::size_t((i + 1) % n)] == -1) {
      SL_prnt(3, "offset error (adjacent small angles, i = %d)\n", i);
      return 2;
    }
  }
  for (int i = 0; i < n && start < 0; i++)
    if (cls[std::size_t(i)] == 0 && cls[std::size_t((i + n - 1) % n)] == 0) start = i;
  if (start < 0) {
    SL_prnt(3, "offset error (no regular edge found)\n");
    return 1;
  }
  SL_rotate(start, n, loop + 1);
  SL_rotate(start, n, cls.data());
  // The boundary nodes in their rotated order; the loop itself changes with every cut.
  std::vector<int> P(loop + 1, loop + 1 + n);
  const double c = p->offset_factor;
  // Position of the last offset node of the layer in the open loop; the boundary nodes not yet
  // passed follow it.
  int t = -1;
  // Cuts the open loop from position p0 to p1 through the k nodes ending before node f.
  auto cut = [&](int p0, int p1, int f, int k) {
    int line[2] = {p0, p1};
    int status = 0;
    SL_split_loop(ne, el, nef, 1, line, f, k, 0, nullptr, ctx, &status, -1);
    return status;
  };
  for (int i = 0; i < n; i++) {
    int kind = cls[std::size_t(i)];
    double** tab = *xyz;
    const double* Pn = tab[P[std::size_t(i)]];
    const double* A = tab[P[std::size_t((i + n - 1) % n)]];
    const double* B = tab[P[std::size_t((i + 1) % n)]];
    double dA = SL_dist(A, Pn), dB = SL_dist(B, Pn);
    double uA[3], uB[3], point[3];
    unit_cross(N, A, Pn, uA);
    unit_cross(N, Pn, B, uB);
    int first = *nn, made = 0;
    auto add = [&](const double* q) {
      append_node(nn, xyz, q);
      made++;
    };
    double P0[3], Aa[3], Bb[3];
    SL_copy3(Pn, P0);
    SL_copy3(A, Aa);
    SL_copy3(B, Bb);
    if (kind == 0) {
      double u[3];
      unit_cross(N, Aa, Bb, u);
      for (int k = 0; k < 3; k++) point[k] = P0[k] + 0.5 * c * (dA + dB) * u[k];
      add(point);
    } else if (kind == -1) {
      double* last = (*xyz)[*nn - 1];
      for (int k = 0; k < 3; k++) last[k] = (1 - 2 * c) * P0[k] + c * (Aa[k] + Bb[k]);
      first = *nn - 1;
    } else {
      double a[3], b[3];
      for (int k = 0; k < 3; k++) {
        a[k] = P0[k] + c * dA * uA[k];
        b[k] = P0[k] + c * dB * uB[k];
      }
      add(a);
      if (kind == 1) {
        for (int k = 0; k < 3; k++) point[k] = (1 - 2 * c) * P0[k] + c * (a[k] + b[k]);
        add(point);
      } else {
        for (int k = 0; k < 3; k++) point[k] = a[k] + c * (P0[k] - Aa[k]);
        add(point);
        for (int k = 0; k < 3; k++) point[k] = (1 + c) * P0[k] - 0.5 * c * (Aa[k] + Bb[k]);
        add(point);
        for (int k = 0; k < 3; k++) point[k] = b[k] + c * (P0[k] - Bb[k]);
        add(point);
      }
      add(b);
    }
    if (p->geometry_use != 0 && p->no_projection == 0) {
      for (int j = first; j < *nn; j++)
        SL_project((*xyz)[j], nullptr, 1, 0, 0.5 * (dA + dB), 0, p, ctx->projections, ctx->ngeo, ctx->geo,
                   -1);
    }
    // The cuts of this position: the element between the previous offset node, the boundary
    // edge before the node and the node's first offset node, then the fan of a reflex corner.
    int status = 0;
    if (i == 1) {
      if (kind == -1) {
        status = cut(0, 2, *nn, 1);
        t = 1;
        i++;  // the corner's successor shares the corner's offset node
      } else {
        status = cut(0, 1, first + 1, 2);
        t = 2;
      }
    } else if (i > 1) {
      if (kind == -1) {
        status = cut(t, t + 3, *nn, 0);
        i++;
      } else {
        status = cut(t, t + 2, first + 1, 1);
        t += 1;
      }
    }
    // The rest of a reflex corner's fan: two nodes at a time on the edge from the last offset
    // node to the corner.
    for (int j = 1; i >= 1 && j + 1 < made && !status; j += 2) {
      status = cut(t, t + 1, first + j + 2, 2);
      t += 2;
    }
    if (status) return 1;
    if (*nef >= *ne) break;
    if (i >= n - 1) {
      // Close the layer: the last boundary node, the first one and their offset nodes.
      if (cut(1, t, *nn, 0)) return 1;
    }
  }
  return 0;
}

}  // namespace gridbrick
