// Polyline path: chaining, orientation and arc-length parameters.
#include "geoprim/path.h"

#include <algorithm>
#include <cfloat>

#include "geoprim/point_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Copies 3 * n doubles, so the caller's array need not outlive the call. m_pts and m_params stay
// as they were until build() runs.
int path::add_piece(const double* pts, int n) {
  GB_ASSERT(n >= 0);
  m_pieces.emplace_back(pts, pts + 3 * static_cast<std::size_t>(n));
  m_piece_npts.push_back(n);
  m_npieces++;
  return 0;
}

// The pieces must be in chain order before orient_pieces turns each one to meet its predecessor.
// Joint points are not merged: where two pieces touch, the point appears twice in m_pts with equal
// parameters.
int path::build() {
  (void)chain_pieces();
  orient_pieces();
  int total = 0;
  for (int k = 0; k < m_npieces; k++) total += m_piece_npts[std::size_t(k)];
  m_npts = total;
  m_pts.clear();
  m_pts.reserve(3 * std::size_t(total));
  for (const std::vector<double>& p : m_pieces) m_pts.insert(m_pts.end(), p.begin(), p.end());
  m_params.assign(std::size_t(total), 0.0);
  (void)compute_params();
  return 0;
}

// Normalised cumulative chord length: points at arc lengths 0, 1 and 4 get 0, 0.25 and 1. An empty
// path returns 1 with nothing changed.
int path::compute_params() {
  if (m_npts <= 0) return 1;
  std::size_t n = std::size_t(m_npts);
  m_params.resize(n);
  std::vector<double> s(n, 0.0);
  for (std::size_t i = 1; i < n; i++) s[i] = s[i - 1] + vec3_dist(&m_pts[3 * (i - 1)], &m_pts[3 * i]);
  double total = s[n - 1];
  for (std::size_t i = 1; i + 1 < n; i++)
    // A path whose points all coincide has no length to divide by: spread the points evenly.
    m_params[i] = total > 0.0 ? s[i] / total : double(i) / double(n - 1);
  // The ends are assigned, not divided, so they are exact. With a single point the second
  // assignment wins and its parameter is 1.
  m_params[0] = 0.0;
  m_params[n - 1] = 1.0;
  return 0;
}

const double* path::point(int n) const {
  GB_ASSERT(n >= 0 && n < m_npts);
  return &m_pts[3 * std::size_t(n)];
}

// Compares squared distances; a tie keeps the lower index. The last point is not a candidate, and
// paths of fewer than three points give 0.
int path::nearest_point_index(const vec3& q) const {
  if (m_npts < 3) return 0;
  int best = 0;
  double bd = vec3_dist2(&m_pts[0], q.pt);
  for (int i = 1; i <= m_npts - 2; i++) {
    double d = vec3_dist2(&m_pts[3 * std::size_t(i)], q.pt);
    if (d < bd) {
      bd = d;
      best = i;
    }
  }
  return best;
}

double path::piece_length(int k) const {
  if (k < 0 || k >= m_npieces) return 0.0;
  const std::vector<double>& p = m_pieces[std::size_t(k)];
  int n = m_piece_npts[std::size_t(k)];
  double len = 0.0;
  for (int i = 1; i < n; i++) len += vec3_dist(&p[3 * std::size_t(i - 1)], &p[3 * std::size_t(i)]);
  return len;
}

// Swaps whole points in place, so pointers into the piece stay valid but then see the opposite
// end.
void path::reverse_piece(int k) {
  GB_ASSERT(k >= 0 && k < m_npieces);
  std::vector<double>& p = m_pieces[std::size_t(k)];
  int n = m_piece_npts[std::size_t(k)];
  for (int i = 0, j = n - 1; i < j; i++, j--)
    for (int c = 0; c < 3; c++) std::swap(p[3 * std::size_t(i) + c], p[3 * std::size_t(j) + c]);
}

namespace {
// Both helpers need a piece with at least one point; their callers check the counts first.
const double* first_of(const path& p, int k) { return &p.m_pieces[std::size_t(k)][0]; }
const double* last_of(const path& p, int k) {
  return &p.m_pieces[std::size_t(k)][3 * std::size_t(p.m_piece_npts[std::size_t(k)] - 1)];
}
}  // namespace

void path::orient_pieces() {
  if (m_npieces < 2) return;
  for (int k = 0; k < m_npieces; k++)
    if (m_piece_npts[std::size_t(k)] <= 0) return;
  // Indexed by the ends that meet: 0 last-first, 1 first-first, 2 last-last, 3 first-last. In
  // cases 1 and 3 piece 0 touches piece 1 with its first point and must be turned; piece 1 itself
  // is left to the loop.
  double d[4] = {vec3_dist(last_of(*this, 0), first_of(*this, 1)), vec3_dist(first_of(*this, 0), first_of(*this, 1)),
                 vec3_dist(last_of(*this, 0), last_of(*this, 1)), vec3_dist(first_of(*this, 0), last_of(*this, 1))};
  int best = 0;
  for (int i = 1; i < 4; i++)
    if (d[i] < d[best]) best = i;
  if (best == 1 || best == 3) reverse_piece(0);
  for (int i = 1; i < m_npieces; i++) {
    // Read after piece i - 1 has its final direction, so each decision carries on down the chain.
    const double* e = last_of(*this, i - 1);
    if (vec3_dist(e, last_of(*this, i)) < vec3_dist(e, first_of(*this, i))) reverse_piece(i);
  }
}

// Links piece ends that lie within a tolerance, then walks the links to get the new order. On a
// line, pieces 0-1, 2-3 and 1-2 come out in the order 0, 2, 1. Directions are not changed here.
int path::chain_pieces() {
  const int n = m_npieces;
  if (n < 3) return 0;
  for (int k = 0; k < n; k++)
    if (m_piece_npts[std::size_t(k)] <= 0) return 0;
  double shortest = FLT_MAX;
  for (int k = 0; k < n; k++) {
    double l = piece_length(k);
    if (l > 0.0 && l < shortest) shortest = l;
  }
  // A thousandth of the shortest non-zero piece, but at least 1e-6: a shortest length of 2 gives
  // 0.002.
  const double tol = std::max(shortest / 1000.0, 1e-6);
  // prev holds the neighbour at a piece's first point, next the one at its last point; -1 marks a
  // free end.
  std::vector<int> prev(std::size_t(n), -1), next(std::size_t(n), -1);
  // Distance from point p to the nearer end of piece l; *last tells which end.
  auto nearer_end = [&](const double* p, int l, bool* last) {
    double df = vec3_dist(p, first_of(*this, l)), dl = vec3_dist(p, last_of(*this, l));
    if (last) *last = dl < df;
    return std::min(df, dl);
  };
  for (int k = 0; k + 1 < n; k++) {
    const double* fk = first_of(*this, k);
    const double* lk = last_of(*this, k);
    int v = prev[std::size_t(k)];
    double dv = v >= 0 ? nearer_end(fk, v, nullptr) : 0.0;
    int w = next[std::size_t(k)];
    double dw = w >= 0 ? nearer_end(lk, w, nullptr) : 0.0;
    // Only later pieces are searched; a link already set by an earlier piece stands unless a later
    // one is strictly nearer.
    for (int l = k + 1; l < n; l++) {
      double d = nearer_end(fk, l, nullptr);
      if (v < 0 || d < dv) v = l, dv = d;
      d = nearer_end(lk, l, nullptr);
      if (w < 0 || d < dw) w = l, dw = d;
    }
    if (v >= 0 && dv < tol) {
      bool last;
      nearer_end(fk, v, &last);
      // The link is written on both sides. Pieces may meet first to first, so the neighbour's slot
      // depends on which of its ends is nearer.
      prev[std::size_t(k)] = v;
      (last ? next : prev)[std::size_t(v)] = k;
    }
    if (w >= 0 && dw < tol) {
      bool last;
      nearer_end(lk, w, &last);
      next[std::size_t(k)] = w;
      (last ? next : prev)[std::size_t(w)] = k;
    }
  }
  auto is_open = [&](int k) { return prev[std::size_t(k)] < 0 || next[std::size_t(k)] < 0; };
  int open_count = 0;
  for (int k = 0; k < n; k++)
    if (is_open(k)) open_count++;
  std::vector<char> placed(std::size_t(n), 0);
  std::vector<int> order;
  order.reserve(std::size_t(n));
  int consumed = 0;
  bool conflict = false;
  auto place = [&](int k) {
    placed[std::size_t(k)] = 1;
    order.push_back(k);
    if (is_open(k)) consumed++;
  };
  for (;;) {
    int start = -1;
    // Open pieces start first, so open chains are entered at an end; closed loops wait until every
    // open piece is placed.
    for (int k = 0; k < n && start < 0; k++)
      if (!placed[std::size_t(k)] && (is_open(k) || consumed >= open_count)) start = k;
    if (start < 0) break;
    place(start);
    int cur = start;
    int nb = next[std::size_t(cur)] >= 0 ? next[std::size_t(cur)] : prev[std::size_t(cur)];
    while (nb >= 0 && !placed[std::size_t(nb)] && nb != start) {
      int cont;
      // Leave nb by the side opposite the one that points back to cur. If neither side does, the
      // link is one-sided and the walk stops.
      if (prev[std::size_t(nb)] == cur)
        cont = next[std::size_t(nb)];
      else if (next[std::size_t(nb)] == cur)
        cont = prev[std::size_t(nb)];
      else {
        conflict = true;
        break;
      }
      place(nb);
      cur = nb;
      nb = cont;
    }
  }
  bool changed = false;
  for (std::size_t i = 0; i < order.size(); i++)
    if (order[i] != int(i)) changed = true;
  if (order.size() != std::size_t(n)) changed = true;
  if (changed) {
    std::vector<std::vector<double>> pieces;
    std::vector<int> counts;
    pieces.reserve(std::size_t(n));
    for (int k : order) {
      pieces.push_back(std::move(m_pieces[std::size_t(k)]));
      counts.push_back(m_piece_npts[std::size_t(k)]);
    }
    for (int k = 0; k < n; k++)
      if (!placed[std::size_t(k)]) {
        pieces.push_back(std::move(m_pieces[std::size_t(k)]));
        counts.push_back(m_piece_npts[std::size_t(k)]);
      }
    m_pieces = std::move(pieces);
    m_piece_npts = std::move(counts);
  }
  // 1 means no one-sided link was met, not that there is a single chain: separate chains also give
  // 1.
  return (!conflict && order.size() == std::size_t(n)) ? 1 : 0;
}

}  // namespace gridbrick
