// Topological improvement of quadrilateral meshes: edge rotation towards regular node degrees,
// collapse of quadrilaterals between two three-element nodes, and removal of doublets (free
// nodes in only two elements).
#include <cmath>
#include <cstdlib>
#include <vector>

#include "quadmesh/sl_base.h"
#include "quadmesh/sl_final.h"
#include "quadmesh/sl_shell.h"

namespace gridbrick {

namespace {

constexpr double half_pi = 1.570796327;

// Row el[e] holds its node count at index 0 and the node numbers from index 1. The lists in at are
// a snapshot taken by build; edits to el do not update them, so each sweep builds anew and steers
// clear of nodes it has already changed.
struct quad_mesh {
  int ne;
  int** el;
  double** xyz;
  int fixed;
  int* marks;
  std::vector<std::vector<int>> at;  // live elements of each node
  std::vector<char> dead;            // elements dropped in this step

  bool is_fixed(int v) const { return v < fixed; }
  bool is_marked(int v) const { return marks && marks[v]; }
  // Nodes numbered below fixed, and nodes with a nonzero mark, are not free; marks may be null,
  // and then the number alone decides.
  bool is_free(int v) const { return !is_fixed(v) && !is_marked(v); }
  int deg(int v) const { return int(at[std::size_t(v)].size()); }

  void build(int nn) {
    at.assign(std::size_t(nn), {});
    dead.assign(std::size_t(ne), 0);
    for (int e = 0; e < ne; e++)
      for (int k = 1; k <= el[e][0]; k++) at[std::size_t(el[e][k])].push_back(e);
  }
  // Removes the dropped elements: the last entry moves into each hole.
  void compact() {
    // Going down from the end means that whatever sits at ne - 1 has already been examined and is
    // live, or is e itself. With four elements and 1 and 3 dead, 3 is cut off first, then 2 moves
    // into slot 1 and two remain. Element numbers change here, so at is out of date afterwards.
    for (int e = ne - 1; e >= 0; e--) {
      if (!dead[std::size_t(e)]) continue;
      std::free(el[e]);
      el[e] = el[ne - 1];
      dead[std::size_t(e)] = dead[std::size_t(ne - 1)];
      ne--;
    }
  }
};

// The deviation of a new quadrilateral that counts for the rotation check.
double counted_deviation(const quad_mesh& m, int q0, int q1, int q2, int q3) {
  // The deviation counts only if the middle side q1-q2 has both ends fixed or both marked, and q0
  // or q3 is fixed or marked too. Otherwise the answer is 0, which cannot stop a rotation.
  bool ends = (m.is_fixed(q1) && m.is_fixed(q2)) || (m.is_marked(q1) && m.is_marked(q2));
  bool side = m.is_fixed(q0) || m.is_marked(q0) || m.is_fixed(q3) || m.is_marked(q3);
  if (!(ends && side)) return 0;
  return SL_quad_deviation(m.xyz[q0], m.xyz[q1], m.xyz[q2], m.xyz[q3]);
}

void set_quad(int* e, int a, int b, int c, int d) {
  e[1] = a;
  e[2] = b;
  e[3] = c;
  e[4] = d;
}

// Looks at the two quadrilaterals sharing an edge c-e as one hexagon and replaces that edge by
// another diagonal, g-h or u-v, when the node degrees gain from it. Rows are rewritten in place,
// so the element count stays the same.
int rotate_edges(quad_mesh& m, int nn, const SL_params* p) {
  m.build(nn);
  std::vector<char> emptied(static_cast<std::size_t>(nn), 0);
  int rotations = 0;
  for (int q = 0; q < m.ne; q++) {
    int* Q = m.el[q];
    if (Q[0] != 4) continue;
    for (int k = 0; k < 4; k++) {
      int c = Q[1 + k], e = Q[1 + (k + 1) % 4], u = Q[1 + (k + 2) % 4], g = Q[1 + (k + 3) % 4];
      if ((m.is_fixed(c) && m.is_fixed(e)) || (m.is_marked(c) && m.is_marked(e))) continue;
      // Degrees and lists date from the build at the start, so an edge with an end noted in an
      // earlier rotation waits for the next pass.
      if (emptied[std::size_t(c)] || emptied[std::size_t(e)]) continue;
      int nb = -1, at_e = 0;
      for (int f : m.at[std::size_t(c)]) {
        if (f == q || m.el[f][0] != 4) continue;
        // The neighbour must run the shared edge the other way, e then c, which holds for two
        // elements of equal orientation. Q is then c, e, u, g and F is e, c, v, h.
        for (int j = 0; j < 4; j++)
          if (m.el[f][1 + j] == e && m.el[f][1 + (j + 1) % 4] == c) {
            nb = f;
            at_e = j;
          }
        if (nb >= 0) break;
      }
      if (nb < 0) continue;
      int* F = m.el[nb];
      int v = F[1 + (at_e + 2) % 4], h = F[1 + (at_e + 3) % 4];
      int dc = m.deg(c), de = m.deg(e);
      if (dc + de < p->rotation_degree_sum) continue;
      // B1 is the gain of the new edge g-h, B2 that of u-v. The larger gain picks the edge, but
      // the smaller must also reach rotation_gain. With degrees 5 and 5 at c and e, 3 and 3 at g
      // and h, 4 and 4 at u and v, B1 = 4 and B2 = 2, so g-h is taken if rotation_gain is at most
      // 2.
      int B1 = dc + de - m.deg(h) - m.deg(g), B2 = dc + de - m.deg(v) - m.deg(u);
      bool first = B1 >= B2 && B2 >= p->rotation_gain;
      bool second = !first && B2 > B1 && B1 >= p->rotation_gain;
      if (!first && !second) continue;
      if (first) {
        // A refused shape moves on to the next edge of Q; the other diagonal is not tried for this
        // one.
        if (counted_deviation(m, e, u, g, h) > half_pi || counted_deviation(m, c, v, h, g) > half_pi) continue;
        set_quad(Q, h, e, u, g);
        set_quad(F, c, v, h, g);
        for (int w : {h, e, u, g, v}) emptied[std::size_t(w)] = 1;
      } else {
        if (counted_deviation(m, e, u, v, h) > half_pi || counted_deviation(m, c, v, u, g) > half_pi) continue;
        set_quad(Q, c, v, u, g);
        set_quad(F, u, v, h, e);
        for (int w : {c, v, u, g, h}) emptied[std::size_t(w)] = 1;
      }
      rotations++;
      // Q now has other corners, so c, e, u and g can no longer be taken from it for the remaining
      // k.
      break;
    }
  }
  return rotations;
}

// One sweep of diagonal collapses; answers how many were made.
int collapse_diagonals(quad_mesh& m, int nn) {
  m.build(nn);
  std::vector<char> touched(static_cast<std::size_t>(nn), 0);
  int done = 0;
  for (int q = 0; q < m.ne; q++) {
    int* Q = m.el[q];
    if (Q[0] != 4 || m.dead[std::size_t(q)]) continue;
    bool stale = false;
    for (int k = 1; k <= 4; k++) stale = stale || touched[std::size_t(Q[k])];
    // A corner touched earlier in this sweep may have an outdated list; the caller repeats sweeps
    // until one makes no change, so the element gets another chance.
    if (stale) continue;
    for (int d = 0; d < 2; d++) {
      int a = Q[1 + d], b = Q[3 + d];
      if (m.deg(a) != 3 || m.deg(b) != 3 || !m.is_free(a) || !m.is_free(b)) continue;
      for (int f : m.at[std::size_t(b)]) {
        if (f == q) continue;
        for (int k = 1; k <= m.el[f][0]; k++)
          if (m.el[f][k] == b) m.el[f][k] = a;
      }
      // Node a stays where it is, without averaging with b. Its mark takes it out of the free
      // nodes, so later sweeps neither collapse nor remove it.
      if (m.marks) m.marks[a] = 1;
      m.dead[std::size_t(q)] = 1;
      for (int k = 1; k <= 4; k++) touched[std::size_t(Q[k])] = 1;
      for (int f : m.at[std::size_t(b)])
        for (int k = 1; k <= m.el[f][0]; k++) touched[std::size_t(m.el[f][k])] = 1;
      done++;
      break;
    }
  }
  m.compact();
  return done;
}

// One sweep of doublet removals; answers how many were made.
int remove_doublets(quad_mesh& m, int nn) {
  m.build(nn);
  std::vector<char> touched(static_cast<std::size_t>(nn), 0);
  int done = 0;
  for (int v = 0; v < nn; v++) {
    if (!m.is_free(v) || m.deg(v) != 2 || touched[std::size_t(v)]) continue;
    int e1 = m.at[std::size_t(v)][0], e2 = m.at[std::size_t(v)][1];
    int* A = m.el[e1];
    int* B = m.el[e2];
    if (A[0] != 4 || B[0] != 4) continue;
    bool stale = false;
    for (int k = 1; k <= 4; k++) stale = stale || touched[std::size_t(A[k])] || touched[std::size_t(B[k])];
    if (stale) continue;
    int opposite = -1;
    for (int k = 0; k < 4; k++)
      if (B[1 + k] == v) opposite = B[1 + (k + 2) % 4];
    if (opposite < 0) continue;
    for (int k = 1; k <= 4; k++)
      if (A[k] == v) A[k] = opposite;
    m.dead[std::size_t(e2)] = 1;
    // Node v now belongs to no element but keeps its slot in the table; the mark records that it
    // is no longer free.
    if (m.marks) m.marks[v] = 1;
    for (int k = 1; k <= 4; k++) touched[std::size_t(A[k])] = touched[std::size_t(B[k])] = 1;
    touched[std::size_t(v)] = 1;
    done++;
  }
  m.compact();
  return done;
}

}  // namespace

void SL_improve(int a, int nn, double** xyz, int* ne, int** el, int* marks, const SL_params* p, SL_run_flags* flags) {
  int passes = int(std::fabs(p->improve_passes));
  if (passes == 0 || *ne <= 1) return;
  if (flags->error) {
    if (p->print_level != 0) SL_prnt(3, "no improving (meshing not completed)\n");
    return;
  }
  if (p->element_kind != 4) {
    SL_prnt(3, "no improving (element type = %g)\n", p->element_kind);
    return;
  }
  // The mesh works directly on the caller's rows in el; only the element count is a copy, written
  // back at the end.
  quad_mesh m{*ne, el, xyz, a, marks, {}, {}};
  int n1 = 0, n2 = 0, n3 = 0, step = 0;
  for (step = 1; step <= passes; step++) {
    int rotated = rotate_edges(m, nn, p);
    n1 += rotated;
    // A collapse can leave doublets and a removed doublet can lower degrees to three, so both
    // sweeps repeat until neither finds anything.
    for (;;) {
      int changed = 0, c;
      while ((c = collapse_diagonals(m, nn)) > 0) {
        n2 += c;
        changed += c;
      }
      while ((c = remove_doublets(m, nn)) > 0) {
        n3 += c;
        changed += c;
      }
      if (!changed) break;
    }
    // Without a rotation the next pass would start from the same mesh, so further passes are
    // pointless.
    if (!rotated) break;
  }
  // A loop that runs out leaves step one too high: with 3 passes it ends at 4 and is reported as
  // 3.
  if (step > passes) step = passes;
  *ne = m.ne;
  if (p->print_level != 0)
    SL_prnt(2, "improved (n1 = %d, n2 = %d, n3 = %d, step %d/%g)\n", n1, n2, n3, step, p->improve_passes);
}

}  // namespace gridbrick
