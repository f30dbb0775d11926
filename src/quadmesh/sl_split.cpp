// The split of a loop along its splitting line into its pieces, and the filing of finished
// entries before nef in the loop/element list.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quadmesh/sl_base.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_shell.h"
#include "quadmesh/sl_steps.h"

namespace gridbrick {

namespace {

// Cuts an open loop into pieces and keeps the list ordered: entries before nef are done with,
// those from nef on are still to be treated. An entry holds its node count, then its nodes.
// SL_split_loop gets its pieces from six_node_pattern, merge_part or a plain two-way cut, copies
// them into new entries, frees the old loop and files the pieces. In serial mode it advances nef
// itself; otherwise finished pieces stay where they land, and SL_collect_elements can bring them
// forward. New nodes must already be numbered, as the last ones below nn.
bool finished(const int* e, const SL_params* p) { return e[0] == 4 || (e[0] == 3 && p->single_triangles != 0); }

int* make_entry(const std::vector<int>& nodes) {
  int* e = SL_iloc(int(nodes.size()) + 1);
  if (!e) SL_exit(3);
  e[0] = int(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); i++) e[i + 1] = nodes[i];
  return e;
}

void grow_list(int*** el, int count) {
  if (SL_iproc(el, count > 0 ? count : 1)) SL_exit(3);
}

}  // namespace

// Each index is compared with its successors before the next one is examined, so {5, 5, -1}
// answers 4 (repeat) and not 3 (negative after the first).
int SL_check_indices(int n, const int* ind) {
  if (!ind) return 1;
  for (int i = 0; i < n; i++) {
    if (ind[i] < 0) return i == 0 ? 2 : 3;
    for (int j = i + 1; j < n; j++)
      if (ind[i] == ind[j]) return 4;
  }
  return 0;
}

void SL_insert_element(int* ne, int*** el, int* nef, int nind, const int* ind, int nnt) {
  if (nind < 0) SL_prnt(-4, "illegal usage (nind = %d)\n", nind);
  if (*nef > *ne) SL_prnt(-4, "illegal usage (nef = %d, ne = %d)\n", *nef, *ne);
  for (int i = 0; i < nind; i++)
    if (ind[i] < 0 || ind[i] >= nnt) SL_prnt(-4, "unclear element (ind[%d] = %d, nnt = %d)\n", i, ind[i], nnt);
  int* e = SL_iloc(nind + 1);
  if (!e) SL_exit(3);
  e[0] = nind;
  for (int i = 0; i < nind; i++) e[i + 1] = ind[i];
  grow_list(el, *ne + 1);
  int** list = *el;
  // The open loop at nef moves to nef+1, the one at nef+1 to the end.
  if (*nef + 1 < *ne) list[*ne] = list[*nef + 1];
  // With nef = 2 and ne = 5, entry 3 has gone to slot 5, entry 2 now goes to slot 3 and the
  // element into slot 2. Once nef is 3 it points at the same open loop as before.
  if (*nef < *ne) list[*nef + 1 < *ne ? *nef + 1 : *ne] = list[*nef];
  list[*nef] = e;
  (*ne)++;
  (*nef)++;
}

void SL_collect_elements(int ne, int** el, const SL_context* ctx, int* nef) {
  for (int i = *nef; i < ne; i++) {
    if (finished(el[i], &ctx->p)) {
      int* t = el[*nef];
      el[*nef] = el[i];
      el[i] = t;
      (*nef)++;
    }
  }
}

namespace {

std::vector<std::vector<int>> six_node_pattern(const int* loop, int s0, int nn, int nnc, int pattern) {
  auto L = [&](int k) { return loop[1 + (k - 1 + 6) % 6]; };  // L1 .. L6
  auto P = [&](int k) { return loop[1 + (s0 + k - 1) % 6]; };  // P1 = L(s0 + 1)
  int c = nn - 1, d = nn - 2, e = nn - 3;
  (void)nnc;
  switch (pattern) {
    case 1: case 2: case -1: case -2: {
      // The three quadrilaterals meet at c, joined to L2, L4, L6 or to L1, L3, L5. Position s0 = 1
      // is L2, so patterns 1 and 2 then take the even set and -1 and -2 the odd one.
      bool even = ((pattern == -1 || pattern == -2) && s0 != 1) || ((pattern == 1 || pattern == 2) && s0 == 1);
      if (even) return {{L(6), L(1), L(2), c}, {L(2), L(3), L(4), c}, {L(4), L(5), L(6), c}};
      return {{L(5), L(6), L(1), c}, {L(1), L(2), L(3), c}, {L(3), L(4), L(5), c}};
    }
    case 3: case -3:
      return {{P(1), P(2), c, d}, {P(2), P(3), P(4), c}, {P(4), P(5), d, c}, {P(5), P(6), P(1), d}};
    case 4:
      return {{P(1), P(2), c, d}, {P(2), P(3), P(4), c}, {P(4), e, d, c}, {P(4), P(5), P(6), e}, {P(6), P(1), d, e}};
    case -4:
      return {{P(1), P(2), P(3), c}, {P(3), P(4), d, c}, {P(4), P(5), e, d}, {P(5), P(6), P(1), e}, {P(1), c, d, e}};
    default:
      SL_prnt(-4, "illegal case number\n");
  }
  return {};
}

// The loop merged with the inner part that s1 lies on; 0 on success.
int merge_part(const int* loop, int s0, int s1, int nn, int nnc, int* ho, std::vector<int>& out) {
  int m = loop[0];
  if (!ho || ho[0] == 0) {
    SL_prnt(3, "somewhat mysterious\n");
    return 1;
  }
  int pa = 0, fa = 0, la = 0, pb = 0, fb = 0, lb = 0;
  if (SL_locate_part(s0, s1, ho, m, &pa, &fa, &la, &pb, &fb, &lb, 0) == 1) return 3;
  auto pos = [&](int i) { return loop[1 + i]; };
  bool a_point = fa == la, b_point = fb == lb;
  out.clear();
  // The merged block takes the place of part a: along the line, round b from s1 to s1, back along
  // the line, round a from s0 to s0. The parts between and after keep their order, so ho still
  // matches the loop.
  for (int i = 0; i < fa; i++) out.push_back(pos(i));
  for (int k = 0; k < nnc; k++) out.push_back(nn - nnc + k);
  std::vector<int> brun;
  for (int i = s1; i <= lb; i++) brun.push_back(pos(i));
  if (!b_point)
    for (int i = fb; i <= s1; i++) brun.push_back(pos(i));
  std::vector<int> arun;
  for (int i = s0; i <= la; i++) arun.push_back(pos(i));
  if (!a_point)
    for (int i = fa; i <= s0; i++) arun.push_back(pos(i));
  // Here each run loses its starting copy, so s0 and s1 occur once instead of twice; if both parts
  // are single points, only the node of b remains.
  if (nnc == -1) {
    arun.erase(arun.begin());
    if (!(a_point && b_point)) brun.erase(brun.begin());
  }
  out.insert(out.end(), brun.begin(), brun.end());
  for (int k = nnc - 1; k >= 0; k--) out.push_back(nn - nnc + k);
  out.insert(out.end(), arun.begin(), arun.end());
  for (int i = la + 1; i < fb; i++) out.push_back(pos(i));
  for (int i = lb + 1; i < m; i++) out.push_back(pos(i));
  // Line ends and new nodes occur twice, the node of a single-point part once. An outer boundary
  // of 8, an inner part of 4 and nnc = 1 give 12 + 2 + 2 = 16.
  int planned = m + 2 + 2 * nnc;
  if (nnc == -1 && a_point && b_point) planned -= 1;
  else planned -= (a_point ? 1 : 0) + (b_point ? 1 : 0);
  int merged_sub = int(arun.size() + brun.size()) + 2 * (nnc > 0 ? nnc : 0);
  // Part b disappears and its successors move down. Since s0 < s1, part a lies before b and keeps
  // its index; pa = 0 has no size entry, as ho[0] is the number of parts.
  for (int j = pb; j < ho[0]; j++) ho[j] = ho[j + 1];
  ho[0]--;
  if (pa > 0) ho[pa] = merged_sub;
  if (int(out.size()) != planned) {
    SL_prnt(3, "somewhat mysterious (ii = %d != ni = %d)\n", int(out.size()), planned);
    return 4;
  }
  return 0;
}

}  // namespace

// A negative c means serial mode, working at nef; otherwise the loop at nef + c is split, its
// first piece reuses the slot, the others go to the end of the list and nef stays put.
void SL_split_loop(int* ne, int*** el, int* nef, int ns, const int* s, int nn, int nnc, int pattern, int* ho,
                   SL_context* ctx, int* status, int c) {
  const SL_params* p = &ctx->p;
  bool serial = c < 0;
  int at = c > 0 ? *nef + c : *nef;
  if (ns != 1) {
    if (p->print_level != 0) SL_prnt(3, "unclear element request\n");
    if (serial) (*nef)++;
    *status = 6;
    return;
  }
  bool inner = ho && ho[0] > 0;
  if (nnc < -1 || (nnc == -1 && !inner)) SL_prnt(-4, "illegal usage (nnc = %d)\n", nnc);
  if (at >= *ne) SL_prnt(-4, "illegal usage (nefo = %d, ne = %d)\n", at, *ne);
  int* loop = (*el)[at];
  int m = loop[0];
  int s0 = s[0], s1 = s[1];
  if (!(0 <= s0 && s0 < s1 && s1 < m)) SL_prnt(-4, "illegal pointers (s = [%d, %d], nn = %d)\n", s0, s1, m);
  std::vector<std::vector<int>> pieces;
  auto pos = [&](int i) { return loop[1 + i]; };
  if (pattern != 0) {
    pieces = six_node_pattern(loop, s0, nn, nnc, pattern);
  } else if (inner && s1 >= m - SL_inner_size(ho)) {
    std::vector<int> merged;
    int rc = merge_part(loop, s0, s1, nn, nnc, ho, merged);
    if (rc) {
      *status = 6;
      return;
    }
    pieces.push_back(merged);
  } else {
    // With m = 8, s0 = 1, s1 = 5 and one new node c the pieces are 0 1 c 5 6 7 and 1 2 3 4 5 c.
    // The second takes the line backwards to keep the loop's direction. Inner parts at the tail
    // stay with the first.
    std::vector<int> first, second;
    for (int i = 0; i <= s0; i++) first.push_back(pos(i));
    for (int k = 0; k < nnc; k++) first.push_back(nn - nnc + k);
    for (int i = s1; i < m; i++) first.push_back(pos(i));
    for (int i = s0; i <= s1; i++) second.push_back(pos(i));
    for (int k = nnc - 1; k >= 0; k--) second.push_back(nn - nnc + k);
    pieces.push_back(first);
    pieces.push_back(second);
  }
  int k = int(pieces.size());
  int limit = m + 2 + 2 * (nnc > 0 ? nnc : 0);
  for (const auto& piece : pieces) {
    if (int(piece.size()) > limit) {
      *status = 4;
      return;
    }
    if (piece.size() < 4 && SL_check_indices(int(piece.size()), piece.data())) {
      SL_prnt(3, "illegal element\n");
      SL_prnt(0, "\n*** illegal element ***\n\n");
      *status = 6;
    }
  }
  std::vector<int*> made;
  for (const auto& piece : pieces) made.push_back(make_entry(piece));
  // The pieces are copies, so the loop is no longer needed. The list pointer is read again after
  // growing because the array may have moved.
  std::free(loop);
  grow_list(el, *ne + k - 1);
  int** list = *el;
  auto small = [&](const std::vector<int>& piece) { return piece.size() <= 4; };
  if (!serial) {
    list[at] = made[0];
    for (int i = 1; i < k; i++) list[*ne + i - 1] = made[std::size_t(i)];
    *ne += k - 1;
    return;
  }
  int nef0 = *nef;
  if (k == 1) {
    list[*nef] = made[0];
  } else if (k == 2 && !(small(pieces[0]) && small(pieces[1]))) {
    if (small(pieces[0])) {
      list[*nef] = made[0];
      list[*ne] = made[1];
      (*nef)++;
    } else if (small(pieces[1])) {
      list[*nef] = made[1];
      list[*ne] = made[0];
      (*nef)++;
    } else {
      list[*nef] = made[1];
      list[*ne] = made[0];
    }
  } else {
    // The loops at nef+1 .. nef+k-1 move behind the pieces to make room for them.
    std::vector<int*> displaced;
    for (int i = 1; i < k; i++)
      if (*nef + i < *ne) displaced.push_back(list[*nef + i]);
    for (int i = 0; i < k; i++) list[*nef + i] = made[std::size_t(i)];
    // With nef = 3, ne = 5 and k = 3 the pieces fill slots 3 to 5 and old entry 4 moves to slot 6,
    // because slot 5 is now taken; nef becomes 6 and ne 7.
    int slot = *ne > *nef + k ? *ne : *nef + k;
    for (int* d : displaced) list[slot++] = d;
    *nef += k;
  }
  *ne += k - 1;
  // A loop that now stands at nef may itself be finished already. If nef did not move, its slot
  // holds a piece just made and needs no scan.
  if (*nef != nef0)
    while (*nef < *ne && finished(list[*nef], p)) (*nef)++;
}

}  // namespace gridbrick
