// The patch around a prescribed point that a splitting line reaches: a square ring of eight
// nodes around the point, four quadrilaterals filed as finished elements, and the point's inner
// part replaced by the ring so that the line ends on the ring.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_special.h"

namespace gridbrick {

void SL_point_patch(int* nnc, int* nn, double*** xyz, int* ne, int*** el, int* nef, int* sl, int* ho) {
  if (*nnc < 1) return;
  int* loop = (*el)[*nef];
  int n = loop[0];
  int a = sl[0], b = sl[1];
  int code = SL_line_ends(a, b, loop, *xyz, ho, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (code == 1 || code == 3 || code == 5) {
    SL_prnt(3, "somewhat mysterious (ip = %d)\n", code);
    return;
  }
  if (code != 2 && code != 4) return;
  if (!(ho && ho[0] > 0)) SL_prnt(-4, "ho != NULL && ho[0] > 0\n");
  // The inner part that holds position b.
  int nh = 0, end = n;
  for (int j = ho[0]; j >= 1 && nh == 0; j--) {
    int first = end - std::abs(ho[j]);
    if (b >= first && b < end) nh = j;
    end = first;
  }
  if (nh == 0) SL_prnt(-4, "nh\n");
  double N[3] = {0, 0, 0};
  SL_reference_plane(n, loop + 1, *xyz, N, nullptr, 0, nullptr, nullptr, nullptr, 0);
  const int count = *nnc;
  const int base = *nn - count;  // the line's first new node
  double B[3], Q[3], d[3], e[3];
  SL_copy3((*xyz)[loop[1 + b]], B);
  SL_copy3((*xyz)[*nn - 1], Q);
  SL_sub(B, Q, d);
  SL_cross(d, N, e);
  SL_set_length(SL_length(d), e, e);
  double ring[8][3];
  for (int k = 0; k < 3; k++) {
    ring[0][k] = Q[k] - e[k];
    ring[1][k] = B[k] - e[k];
    ring[2][k] = B[k] + d[k] - e[k];
    ring[3][k] = B[k] + d[k];
    ring[4][k] = B[k] + d[k] + e[k];
    ring[5][k] = B[k] + e[k];
    ring[6][k] = Q[k] + e[k];
    ring[7][k] = Q[k];
  }
  // The ring takes the slots where the line's nodes began; the line's other nodes move up.
  if (SL_dproc(xyz, *nn + 7)) SL_exit(3);
  double** t = *xyz;
  std::free(t[*nn - 1]);
  for (int i = count - 2; i >= 0; i--) t[base + 8 + i] = t[base + i];
  for (int r = 0; r < 8; r++) {
    double* v = SL_dloc(3);
    if (!v) SL_exit(3);
    SL_copy3(ring[r], v);
    t[base + r] = v;
  }
  *nn += 7;
  *nnc = count - 1;
  int point = loop[1 + b];
  // The point's part becomes the ring.
  int* grown = SL_iloc(n + 7 + 1);
  if (!grown) SL_exit(3);
  grown[0] = n + 7;
  std::memcpy(grown + 1, loop + 1, std::size_t(b) * sizeof(int));
  for (int r = 0; r < 8; r++) grown[1 + b + r] = base + r;
  std::memcpy(grown + 1 + b + 8, loop + 1 + b + 1, std::size_t(n - b - 1) * sizeof(int));
  std::free(loop);
  (*el)[*nef] = grown;
  ho[nh] = 8;
  sl[1] = b + 7;
  // Four quadrilaterals around the point, filed as finished elements.
  const int quads[4][4] = {{point, base + 1, base + 0, base + 7},
                           {point, base + 3, base + 2, base + 1},
                           {point, base + 5, base + 4, base + 3},
                           {point, base + 7, base + 6, base + 5}};
  // They stand before the open loops, which keep their order: the loop being split stays first.
  if (SL_iproc(el, *ne + 4)) SL_exit(3);
  int** list = *el;
  for (int i = *ne - 1; i >= *nef; i--) list[i + 4] = list[i];
  for (int q = 0; q < 4; q++) {
    int* e4 = SL_iloc(5);
    if (!e4) SL_exit(3);
    e4[0] = 4;
    std::memcpy(e4 + 1, quads[q], 4 * sizeof(int));
    list[*nef + q] = e4;
  }
  *ne += 4;
  *nef += 4;
}

}  // namespace gridbrick
