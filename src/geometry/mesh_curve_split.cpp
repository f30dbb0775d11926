// Cutting mesh curves into chains and at one position. The cut at a position works on a scratch
// copy of the curve, so that the curve itself changes only once the pieces exist.
#include "geometry/mesh_curve_split.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/curve_ops.h"
#include "geometry/mesh_curve_insert.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/topo_vertices.h"
#include "geometry/tri_insert.h"
#include "geometry/tri_point_index.h"
#include "geometry/trim_loop.h"
#include "geometry/vertex_moves.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

template <class T>
T* alloc_n(int64_t n) {
  return n > 0 ? static_cast<T*>(proj_malloc(sizeof(T) * static_cast<uint64_t>(n))) : nullptr;
}

double dist_f(const float* a, const float* b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
  return std::sqrt(s);
}

double dist_fd(const float* a, const double* b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
  return std::sqrt(s);
}

// The curve's geometry (points, edges, per-point sizes) in a new unregistered record.
mesh_curve* scratch_copy(const mesh_curve* c) {
  auto* s = new mesh_curve(c->n_pnts, c->root.n_edges);
  if (c->n_pnts > 0) std::memcpy(s->pnts, c->pnts, sizeof(float) * 3 * static_cast<size_t>(c->n_pnts));
  if (c->root.n_edges > 0)
    std::memcpy(s->root.edges, c->root.edges, sizeof(int) * 2 * static_cast<size_t>(c->root.n_edges));
  if (c->sizearray && c->n_pnts > 0) {
    s->sizearray = alloc_n<float>(c->n_pnts);
    std::memcpy(s->sizearray, c->sizearray, sizeof(float) * static_cast<size_t>(c->n_pnts));
  }
  s->family = c->family;
  mesh_curve_set_box(s);
  return s;
}

// Appends a point (a copy of point `from` when x is null); its number.
int append_point(mesh_curve* c, const float* x, int from) {
  const int n = c->n_pnts;
  float* p = alloc_n<float>(3 * static_cast<int64_t>(n + 1));
  if (n > 0) std::memcpy(p, c->pnts, sizeof(float) * 3 * static_cast<size_t>(n));
  const float* src = x ? x : c->pnts + 3 * from;
  for (int k = 0; k < 3; ++k) p[3 * n + k] = src[k];
  proj_free(c->pnts);
  c->pnts = p;
  if (c->sizearray) {
    float* s = alloc_n<float>(n + 1);
    std::memcpy(s, c->sizearray, sizeof(float) * static_cast<size_t>(n));
    s[n] = from >= 0 ? c->sizearray[from] : 0.0f;
    proj_free(c->sizearray);
    c->sizearray = s;
  }
  c->n_pnts = n + 1;
  return n;
}

void geometry_changed(mesh_curve* c) {
  mesh_curve_clear_end_points(c);
  mesh_curve_free_search(c);
  mesh_curve_set_box(c);
}

// Opens a ring at point j: a copy of j becomes a new point, and the first edge slot holding j
// takes it. False when j is not used by exactly two edge slots (nothing changed then).
bool open_ring_at(mesh_curve* c, int j) {
  int uses = 0;
  for (int e = 0; e < 2 * c->root.n_edges; ++e) uses += c->root.edges[e] == j;
  if (uses != 2) return false;
  const int n = append_point(c, nullptr, j);
  for (int e = 0; e < 2 * c->root.n_edges; ++e)
    if (c->root.edges[e] == j) {
      c->root.edges[e] = n;
      break;
    }
  geometry_changed(c);
  return true;
}

// Exchanges the numbers (and coordinates) of points i and j of a piece.
void exchange_points(mesh_curve* c, int i, int j) {
  for (int k = 0; k < 3; ++k) std::swap(c->pnts[3 * i + k], c->pnts[3 * j + k]);
  if (c->sizearray) std::swap(c->sizearray[i], c->sizearray[j]);
  if (c->point_map) std::swap(c->point_map[i], c->point_map[j]);
  for (int e = 0; e < 2 * c->root.n_edges; ++e) {
    int& v = c->root.edges[e];
    if (v == i) v = j;
    else if (v == j) v = i;
  }
  mesh_curve_clear_end_points(c);
}

// The points used by exactly one edge (at most the first two) and their number.
int piece_ends(const mesh_curve* c, int ends[2]) {
  std::vector<int> uses(static_cast<size_t>(c->n_pnts), 0);
  for (int e = 0; e < 2 * c->root.n_edges; ++e) ++uses[static_cast<size_t>(c->root.edges[e])];
  int n = 0;
  for (int p = 0; p < c->n_pnts; ++p)
    if (uses[static_cast<size_t>(p)] == 1) {
      if (n < 2) ends[n] = p;
      ++n;
    }
  return n;
}

// The piece order and numbering that follow the curve: piece 0 from the curve's start to x, piece
// 1 from x on; in piece 0 the end at x has the larger number, in piece 1 the smaller.
void orient_pieces(mesh_curve* k, const float x[3], mesh_curve* out[2], printer_fn printer) {
  const double* ref = nullptr;
  if (k->ends[0]) {
    ref = k->ends[0]->location;
  } else {
    if (printer) printer("curve has no end!\n");
    const double* ends = nullptr;
    if (mesh_curve_end_points(k, &ends, nullptr) >= 1) ref = ends;
  }
  int ends[2][2] = {{-1, -1}, {-1, -1}};
  int n_ends[2];
  double near[2] = {0, 0};
  for (int p = 0; p < 2; ++p) {
    n_ends[p] = piece_ends(out[p], ends[p]);
    near[p] = DBL_MAX;
    for (int q = 0; q < std::min(n_ends[p], 2) && ref; ++q)
      near[p] = std::min(near[p], dist_fd(out[p]->pnts + 3 * ends[p][q], ref));
  }
  if (ref && near[0] > near[1]) {
    std::swap(out[0], out[1]);
    std::swap(ends[0], ends[1]);
    std::swap(n_ends[0], n_ends[1]);
  }
  for (int p = 0; p < 2; ++p) {
    if (n_ends[p] != 2) continue;
    const int lo = std::min(ends[p][0], ends[p][1]), hi = std::max(ends[p][0], ends[p][1]);
    const bool lo_nearer = dist_f(out[p]->pnts + 3 * lo, x) < dist_f(out[p]->pnts + 3 * hi, x);
    if ((p == 0 && lo_nearer) || (p == 1 && !lo_nearer && dist_f(out[p]->pnts + 3 * hi, x) < dist_f(out[p]->pnts + 3 * lo, x)))
      exchange_points(out[p], lo, hi);
  }
}

}  // namespace

void segment_curve_at_tees(mesh_curve* m, int* out_count, mesh_curve*** out_pieces, int make_vertices, int family,
                           float threshold, float tol, const std::vector<int>* junctions) {
  *out_count = 0;
  *out_pieces = nullptr;
  if (!m) return;
  const int np = m->n_pnts;
  for (int i = 0; i < 2 * m->root.n_edges; ++i)
    if (m->root.edges[i] < 0 || m->root.edges[i] >= np) {
      myprintf("edge node out of range\n");
      return;
    }
  edge_incidence inc;
  build_edge_incidence(np, m->root.n_edges, m->root.edges, &inc);
  std::vector<char> junction(static_cast<size_t>(np > 0 ? np : 1), 0);
  if (junctions)
    for (int j : *junctions)
      if (j >= 0 && j < np) junction[static_cast<size_t>(j)] = 1;
  auto root_of = [&](int r) {
    while (inc.records[5 * r + 4] != r) r = inc.records[5 * r + 4];
    return r;
  };
  for (int i = 0; i < np; ++i) {
    const int h = inc.heads[i];
    if (h < 0) continue;
    if (junction[static_cast<size_t>(i)] ||
        extract_points(i, inc.heads, inc.records, np, m->pnts, threshold, nullptr, nullptr))
      continue;
    int at[2], n = 0;
    bool broken = false;
    for (int r = h; r >= 0;) {
      const int* rec = inc.records + 5 * r;
      if (rec[0] != i && rec[1] != i) {
        myprintf("internal error in segment_curve_at_tees\n");
        broken = true;
        break;
      }
      if (n < 2) at[n] = r;
      ++n;
      r = rec[0] == i ? rec[2] : rec[3];
    }
    if (broken || n != 2) continue;
    const int r0 = root_of(at[0]), r1 = root_of(at[1]);
    if (r0 != r1) inc.records[5 * r1 + 4] = r0;
  }
  segment_curve_build(inc.n_records, inc.records, inc.heads, m, out_count, out_pieces, make_vertices, family, tol, 0);
}

int split_mesh_curve_at_tees(int curve_id, int family, int keep, float threshold, float tol, printer_fn printer) {
  (void)printer;
  curve_record* c = pj_curve(curve_id);
  if (!c || c->curve_type != MESH_CURVE) return 0;
  auto* m = static_cast<mesh_curve*>(c);
  if (family < 0) family = m->family;
  int n = 0;
  mesh_curve** pieces = nullptr;
  segment_curve_at_tees(m, &n, &pieces, 1, family, threshold, tol);
  if (n == 0) return 0;
  int added = 0;
  for (int i = 0; i < n; ++i) {
    char name[1000];
    pj_unique_curve_piece_name(m->name ? m->name : "curve", name);
    pieces[i]->set_family(family);
    pieces[i]->dscell_id = m->dscell_id;
    pieces[i]->topology_mark = 1;
    if (pj_add_curve(pieces[i], name, -1) < 0) {
      delete pieces[i];
      continue;
    }
    mesh_curve_initialize_search(pieces[i]);
    ++added;
  }
  delete[] pieces;
  if (!keep) pj_delete_curve(curve_id, 0);
  return added;
}

int split_mesh_curve(mesh_curve* k, int a, int b, const float x[3], mesh_curve* out[2], printer_fn printer,
                     float tol) {
  out[0] = out[1] = nullptr;
  if (!k || a < 0 || b < 0 || a >= k->n_pnts || b >= k->n_pnts) return -1;
  mesh_curve* s = scratch_copy(k);
  const int n_before = s->n_pnts;
  const int at = mesh_curve_insert_point(s, x, tol, a, b, printer);
  if (at < 0) {
    delete s;
    return at;
  }
  const bool added = s->n_pnts > n_before;
  const bool moved = !added && (s->pnts[3 * at] != x[0] || s->pnts[3 * at + 1] != x[1] || s->pnts[3 * at + 2] != x[2]);
  if (moved) {
    for (int q = 0; q < 3; ++q) s->pnts[3 * at + q] = x[q];
    geometry_changed(s);
  }
  // A ring whose ends are one vertex opens at its point nearest that vertex.
  if (k->ends[0] && k->ends[0] == k->ends[1] && s->n_pnts == s->root.n_edges) {
    int j = 0;
    double best = DBL_MAX;
    for (int i = 0; i < s->n_pnts; ++i) {
      const double d = dist_fd(s->pnts + 3 * i, k->ends[0]->location);
      if (d < best) {
        best = d;
        j = i;
      }
    }
    if (!open_ring_at(s, j)) {
      if (printer) printer("unhandled case in split_mesh_curve\n");
      delete s;
      return -1;
    }
  }
  const std::vector<int> junction = {at};
  int count = 0;
  mesh_curve** pieces = nullptr;
  segment_curve_at_tees(s, &count, &pieces, 0, 0, 1.0f, tol, &junction);
  if (count == 0) {
    delete[] pieces;
    // Nothing to cut: a ring. Without end vertices it opens at x and keeps x as its both ends;
    // with them it stays as it was and the caller reports it.
    if (!k->ends[0] && !k->ends[1] && open_ring_at(s, at)) {
      std::swap(k->pnts, s->pnts);
      std::swap(k->n_pnts, s->n_pnts);
      std::swap(k->root.edges, s->root.edges);
      std::swap(k->root.n_edges, s->root.n_edges);
      std::swap(k->sizearray, s->sizearray);
      geometry_changed(k);
    }
    delete s;
    out[0] = out[1] = k;
    return 0;
  }
  if (count != 2) {
    for (int i = 0; i < count; ++i) delete pieces[i];
    delete[] pieces;
    delete s;
    if (printer) printer("error splitting edge %s\n", k->name ? k->name : "");
    return -1;
  }
  out[0] = pieces[0];
  out[1] = pieces[1];
  delete[] pieces;
  orient_pieces(k, x, out, printer);
  for (int p = 0; p < 2; ++p) mesh_curve_set_box(out[p]);
  // The triangulations along the curve get the new point on the segment it cut.
  if (added)
    for (const coedge* ce = k->coedges; ce; ce = ce->next) {
      surface_record* sr = ce->lp ? ce->lp->surface : nullptr;
      if (!sr || sr->type != UNSTRUCT_SURFACE_TYPE) continue;
      auto* us = static_cast<unstruct_surface*>(sr);
      const int ia = surface_find_point(us, k->pnts + 3 * a), ib = surface_find_point(us, k->pnts + 3 * b);
      if (ia >= 0 && ib >= 0) (void)insert_point(us, ia, ib, x);
    }
  if (moved) {
    // The point moves in the curve (which may stay in the model beside its pieces) and in the
    // triangulations along it; a triangulation left without triangles goes.
    const float old_point[3] = {k->pnts[3 * at], k->pnts[3 * at + 1], k->pnts[3 * at + 2]};
    for (int q = 0; q < 3; ++q) k->pnts[3 * at + q] = x[q];
    geometry_changed(k);
    std::vector<int> emptied;
    for (const coedge* ce = k->coedges; ce; ce = ce->next) {
      surface_record* sr = ce->lp ? ce->lp->surface : nullptr;
      if (!sr || sr->type != UNSTRUCT_SURFACE_TYPE) continue;
      mesh_surface_options o;
      mesh_surface_options_init(&o);
      o.move_curves = 0;
      o.vertex_mode = 0;
      o.tolerance = tol;
      o.printer = printer;
      o.undo = 1;
      if (mesh_surface(static_cast<unstruct_surface*>(sr), old_point, x, o) == 1 &&
          std::find(emptied.begin(), emptied.end(), sr->id) == emptied.end())
        emptied.push_back(sr->id);
    }
    for (int id : emptied) pj_delete_surface(id, 0, 0);
    // The moved point may have pulled the curve off its vertices or pcurves: say so now.
    (void)check_curve(k->id, tol, printer, 1);
  }
  delete s;
  return 0;
}

}  // namespace gridbrick
