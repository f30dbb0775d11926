// Repair of self-crossing (u,v) rings.
#include "geometry/trim_rings.h"

#include <algorithm>
#include <vector>

namespace gridbrick {

namespace {

// The first crossing pair (edge l and edge m, l < m, the closing edge counted as l = n - 1 with m
// from 1) of the ring's nodes; false when there is none.
bool first_crossing(const std::vector<uv_node*>& q, int* l_out, int* m_out) {
  const int n = static_cast<int>(q.size());
  for (int l = 0; l + 1 < n; ++l)
    for (int m = l + 2; m + 1 < n; ++m)
      if (segment_crosses_loops(0, nullptr, q[static_cast<size_t>(l)], q[static_cast<size_t>(l + 1)],
                                q[static_cast<size_t>(m)], q[static_cast<size_t>(m + 1)])) {
        *l_out = l, *m_out = m;
        return true;
      }
  for (int m = 1; m + 3 <= n; ++m)
    if (segment_crosses_loops(0, nullptr, q[static_cast<size_t>(n - 1)], q[0], q[static_cast<size_t>(m)],
                              q[static_cast<size_t>(m + 1)])) {
      *l_out = n - 1, *m_out = m;
      return true;
    }
  return false;
}

}  // namespace

int fix_over_crossing(int count, uv_node** heads) {
  int repairs = 0;
  std::vector<uv_node*> q;
  for (int r = 0; r < count; ++r) {
    uv_node* h = heads[r];
    if (!h) continue;
    q.clear();
    uv_node* p = h;
    do {
      q.push_back(p);
      p = p->next;
    } while (p && p != h && q.size() < (1u << 30));
    const int n = static_cast<int>(q.size());
    if (n < 4) continue;
    for (int done = 0; done < n; ++done) {
      int l = 0, m = 0;
      if (!first_crossing(q, &l, &m)) break;
      if (l == n - 1)
        std::reverse(q.begin() + m + 1, q.end());
      else
        std::reverse(q.begin() + l + 1, q.begin() + m + 1);
      for (int k = 0; k < n; ++k) q[static_cast<size_t>(k)]->next = q[static_cast<size_t>((k + 1) % n)];
      heads[r] = q[0];
      ++repairs;
    }
  }
  return repairs;
}

}  // namespace gridbrick
