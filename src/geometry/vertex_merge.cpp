// Vertex and curve merging of topology building.
#include "geometry/vertex_merge.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_dup.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/model_entities.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/surface.h"
#include "geometry/topo_vertices.h"
#include "geometry/trim_loop.h"
#include "geometry/vertex_moves.h"
#include "utils/undo_data.h"

namespace gridbrick {

namespace {

// Merges vertices, and curves that coincide, while keeping the links between vertices, curves and
// coedges consistent. merge_close_vertices finds pairs within a tolerance, merge_vertices_checked
// refuses those that would join two loops of a surface, and merge_vertices picks the survivor,
// moves both and hands over the curve ends. Each vertex heads a list threaded through the curve
// records, which curve_ends_at reads and set_curve_ends rewrites; unmerge_points_undo parts such a
// list again. A merge can delete vertices and curves, so ids are kept and looked up again after
// each step. merge_curves expects the end vertices to be merged first and then moves the coedges
// over.
int v_merge_for_crv = 0;

double dist3(const double* a, const double* b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(s);
}

// Rounds the coordinates before subtracting. The pair search and merge_vertices both use it, so
// they judge the same pair by the same distance.
float dist3f(const double* a, const double* b) {
  float s = 0;
  for (int k = 0; k < 3; ++k) {
    float d = static_cast<float>(a[k]) - static_cast<float>(b[k]);
    s += d * d;
  }
  return std::sqrt(s);
}


// Rebuilds a vertex's list from entries in the order given, each end pointing at the vertex.
void set_curve_ends(pre_point* v, const std::vector<std::pair<curve_record*, int>>& entries) {
  v->first_curve = nullptr;
  v->first_curve_end = -1;
  // Goes through the entries backwards because each is put at the head, which leaves entries[0]
  // first. T's list can thus be moved and given back in its order. A pair must not occur twice, or
  // the list would loop.
  for (size_t i = entries.size(); i-- > 0;) {
    curve_record* c = entries[i].first;
    int end = entries[i].second;
    c->ends[end] = v;
    c->next[end] = v->first_curve;
    c->next_index[end] = v->first_curve_end;
    v->first_curve = c;
    v->first_curve_end = end;
  }
}

// The surfaces other than face surfaces that use the curve (at most 1000).
std::vector<int> nonface_surfaces(int curve_id) {
  std::vector<int> ids, out;
  (void)pj_curve_surfaces(curve_id, &ids);
  // Keeps the order of ids, which the binary search in merge_vertices_checked depends on.
  for (int s : ids) {
    const surface_record* r = pj_surface(s);
    if (r && r->type != FACE_SURFACE_TYPE) out.push_back(s);
    if (out.size() == 1000) break;
  }
  return out;
}

// The loop of the surface holding a coedge on the curve; -1 for none.
int loop_with_curve(const surface_record* s, const curve_record* c) {
  for (int i = 0; i < s->n_loops; ++i) {
    const loop* lp = s->loops[i];
    if (!lp) continue;
    for (const auto& ce : lp->coedges)
      if (ce && ce->curve == c) return i;
  }
  return -1;
}

bool on_some_surface(const pre_point* v) {
  for (auto& e : curve_ends_at(v))
    if (!nonface_surfaces(e.first->id).empty()) return true;
  return false;
}

// The mark text of an unmerge: the names in double quotes, cut so that the mark keeps its closing
// quote (the mark holds fewer characters than the 128 the text may have).
std::string unmerge_mark_text(const char* s_name, const char* t_name) {
  std::string text = std::string("\"point ") + (s_name ? s_name : "") + " and point " + (t_name ? t_name : "") +
                     " unmerged\"";
  // One character is held back for the terminating null. A text that is too long is cut to limit -
  // 1 characters, and the quote brings it to exactly limit.
  const size_t limit = std::min<size_t>(128, sizeof(undo_mark{}.text1)) - 1;
  if (text.size() > limit) {
    text.resize(limit - 1);
    text += '"';
  }
  return text;
}

}  // namespace

// Returns a snapshot, so a caller may relink the ends while going through it; the curve pointers
// still go stale when a curve is deleted. A closed curve appears twice, once per end. The next
// link to follow is the one stored for the end just visited.
std::vector<std::pair<curve_record*, int>> curve_ends_at(const pre_point* v) {
  std::vector<std::pair<curve_record*, int>> out;
  if (!v) return out;
  curve_record* c = v->first_curve;
  int end = v->first_curve_end;
  while (c && (end == 0 || end == 1)) {
    out.emplace_back(c, end);
    curve_record* next = c->next[end];
    end = c->next_index[end];
    c = next;
  }
  return out;
}

// Values other than 0 and 1 leave the setting alone, so a call with -1 just reads it. While it is
// 1, merge_vertices skips its refusal for short curves between the two vertices.
int do_v_merge_for_crv(int value) {
  if (value == 0 || value == 1) v_merge_for_crv = value;
  return v_merge_for_crv;
}

// An empty list stands for no restriction and matches each value, so pre_point_in_families also
// returns 1 for count 0.
int int_in_list(int count, const int* list, int value) {
  if (count == 0) return 1;
  for (int i = 0; i < count; ++i)
    if (list[i] == value) return 1;
  return 0;
}

int pre_point_in_families(const pre_point* p, int count, const int* families) {
  if (!p) return 0;
  if (int_in_list(count, families, p->family)) return 1;
  for (auto& e : curve_ends_at(p))
    if (int_in_list(count, families, e.first->family)) return 1;
  return 0;
}

// Works on ends that have a name but no vertex yet. An existing vertex of that name is linked as
// it is; otherwise one is made at the end point. Rank and the hidden flag are set just on new
// ones, and a negative family means the curve's own.
void attach_named_end_vertices(curve_record* c, printer_fn, int family, int hidden) {
  if (!c) return;
  int count = 0;
  const double* ends = nullptr;
  pj_curve_end_points(c->id, &count, &ends, nullptr);
  if (count != 2 || !ends) return;
  for (int i = 0; i < 2; ++i) {
    if (c->ends[i] || !c->end_names[i]) continue;
    int v = pj_pre_point_index(c->end_names[i]);
    if (v < 0) {
      v = pj_new_pre_point(ends + 3 * i, family < 0 ? c->family : family, c->end_names[i], -1);
      if (v < 0) continue;
      pre_point* p = pj_pre_point(v);
      p->rank = 1;
      if (hidden) p->hidden = 1;
    }
    (void)pj_set_curve_end(c->id, i, v);
  }
}

// Finds the vertex for a curve end by stepping to the neighbouring curve in a loop and asking for
// the end that meets this one, recursively. visited is shared by the whole recursion, so no loop
// is entered twice and the search ends, at the latest after 200 loops.
pre_point* lookup_vertex_from_topo(curve_record* c, int end, double tol, std::vector<loop*>* visited,
                                   printer_fn printer) {
  if (!c || (end != 0 && end != 1)) return nullptr;
  if (c->ends[end]) return c->ends[end];
  int count = 0;
  const double* ends = nullptr;
  pj_curve_end_points(c->id, &count, &ends, nullptr);
  if (count != 2 || !ends) return nullptr;
  const double d = dist3(ends, ends + 3);
  const double* at = ends + 3 * end;
  for (coedge* ce = c->coedges; ce; ce = ce->next) {
    loop* lp = ce->lp;
    if (!lp || std::find(visited->begin(), visited->end(), lp) != visited->end()) continue;
    if (visited->size() >= 200) {
      myprintf("ran out of space in lookup_vertex_from_topo\n");
      return nullptr;
    }
    visited->push_back(lp);
    const int n = lp->ncoedges();
    // In a loop of one coedge the neighbour is the coedge itself, and the search moves on to the
    // curve's other end. That makes sense only if both ends lie within tol of each other.
    if (!(d < tol || n > 1) || (ce->sense != 0 && ce->sense != 1)) continue;
    int k = 0;
    while (k < n && lp->coedges[static_cast<size_t>(k)].get() != ce) ++k;
    if (k == n) continue;
    // The coedge before this one in the loop when its sense equals the end, else the one after.
    const int at_k = (((ce->sense ^ end) * 2) + n + k - 1) % n;
    coedge* nb = lp->coedges[static_cast<size_t>(at_k)].get();
    if (!nb || !nb->curve || (nb->sense != 0 && nb->sense != 1)) continue;
    // Selects the neighbour's end at the shared corner. With both senses 0 and end 0 this is 1,
    // the finish of the coedge before.
    pre_point* v = lookup_vertex_from_topo(nb->curve, nb->sense ^ (1 - end) ^ ce->sense, tol, visited, printer);
    if (!v) continue;
    const double dv = dist3(v->location, at);
    // A tolerance of 0 accepts the vertex at whatever distance; a distant one is then merely
    // reported if there is a printer.
    if (tol != 0 && !(dv < tol)) continue;
    if (printer && dv > 0.1 * d) printer("vertex %s is suspiciously far (%g) from curve %s end\n", v->name, dv, c->name);
    return v;
  }
  return nullptr;
}

// Sorts the vertices by their projection on one direction and compares only those with close keys.
// Two points are never further apart in projection than in space, so keys further apart than the
// tolerance rule a pair out. Vertices without a topo_point are left out.
int merge_close_vertices(double tol, printer_fn printer) {
  // The direction is oblique, so points in line with an axis still get different keys: (0,0,0) and
  // (0,0,1) get 0 and about 0.80.
  float dir[3] = {1.0f, 2.0f, 3.0f};
  const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (float& x : dir) x /= len;
  struct keyed {
    float key;
    int id;
  };
  std::vector<keyed> order;
  const int n = pj_n_pre_points();
  order.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const pre_point* p = pj_pre_point(i);
    if (!p || !p->topo_point) continue;
    float key = 0;
    for (int k = 0; k < 3; ++k) key += dir[k] * static_cast<float>(p->location[k]);
    order.push_back({key, i});
  }
  // Equal keys keep the id order, so that the merges do not depend on the sort.
  std::sort(order.begin(), order.end(),
            [](const keyed& a, const keyed& b) { return a.key < b.key || (a.key == b.key && a.id < b.id); });
  const float ftol = static_cast<float>(tol);
  // The slots are read directly: this loop runs once per pair of keys within the tolerance. Only
  // a merge deletes vertices, so vertex i is looked up again after each one.
  const model_entities* e = pj_entities();
  if (!e) return 0;
  auto at = [e](int id) -> const pre_point* {
    return id < static_cast<int>(e->pre_points.size()) ? e->pre_points[static_cast<size_t>(id)] : nullptr;
  };
  int merged = 0;
  // j marks the start of the window and never moves back, because the keys ascend. The keys are
  // not renewed after a merge, while the distance test uses the present locations.
  size_t j = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const float ki = order[i].key;
    while (j < order.size() && order[j].key < ki - ftol) ++j;
    const pre_point* pi = at(order[i].id);
    // The window reaches to both sides of i, so a pair turned down once is met again from its
    // other vertex.
    for (size_t k = j; k < order.size(); ++k) {
      if (!pi || !pi->topo_point) break;
      if (k == i) continue;
      if (order[k].key > ki + ftol) break;
      const pre_point* pk = at(order[k].id);
      if (!pk || !pk->topo_point || dist3f(pi->location, pk->location) > ftol) continue;
      if (merge_vertices_checked(order[i].id, order[k].id, tol, printer, 1)) ++merged;
      // The survivor is chosen inside the merge and may be either of the two, so vertex i may be
      // gone now; the test at the top of the loop then ends its turn.
      pi = at(order[i].id);
    }
  }
  return merged;
}

int merge_vertices_checked(int a, int b, double tol, printer_fn printer, int remove) {
  pre_point* pa = pj_pre_point(a);
  pre_point* pb = pj_pre_point(b);
  // Looks for a curve at a and another at b that lie on the same surface but in different loops,
  // and refuses the merge if there are such curves. Surfaces with fewer than two loops cannot have
  // this case.
  for (auto& r : curve_ends_at(pa)) {
    std::vector<int> sr = nonface_surfaces(r.first->id);
    if (sr.empty()) continue;
    for (auto& q : curve_ends_at(pb)) {
      if (q.first == r.first) continue;
      std::vector<int> sq = nonface_surfaces(q.first->id);
      for (int s : sr) {
        // Needs sq in ascending order.
        if (!std::binary_search(sq.begin(), sq.end(), s)) continue;
        const surface_record* rec = pj_surface(s);
        if (!rec || rec->n_loops < 2) continue;
        int lr = loop_with_curve(rec, r.first), lq = loop_with_curve(rec, q.first);
        if (lr >= 0 && lq >= 0 && lr != lq) return 0;
      }
    }
  }
  return merge_vertices(pa, pb, tol, printer, remove);
}

// S survives and T gives up its curve ends. Returns 1 when the vertices are merged, also if a step
// on the way has already removed one of them, and 0 when the merge is refused. Both pointers must
// be the model's current entries for their ids. A tol of 0 or less sets no limit on the distance.
int merge_vertices(pre_point* a, pre_point* b, double tol, printer_fn printer, int remove) {
  if (!a || !b || a == b || pj_pre_point(a->id) != a || pj_pre_point(b->id) != b) return 0;
  pre_point* S = a;
  pre_point* T = b;
  int cS = pre_point_curve_chain(S->id, nullptr, nullptr);
  int cT = pre_point_curve_chain(T->id, nullptr, nullptr);
  bool keep_location = false;
  // A vertex with curves wins over one without, and then one on a surface over one that is not. In
  // both cases the survivor also keeps its place.
  if ((cS == 0) != (cT == 0)) {
    if (cS < cT) std::swap(S, T);
    keep_location = true;
  } else {
    const bool sS = on_some_surface(S), sT = on_some_surface(T);
    if (sS != sT) {
      if (sT) std::swap(S, T);
      // The swap also happens when S has fewer curves, whatever the ranks are. The survivor can
      // therefore have the higher rank, which the choice of location below allows for.
      keep_location = true;
    } else if (S->rank > T->rank || cS < cT || (cS == cT && S->id > T->id)) {
      std::swap(S, T);
    }
  }
  const float distance = dist3f(S->location, T->location);
  if (tol > 0 && distance > tol) return 0;

  // Curves joining the two: a two-point mesh curve collapses; any other that is short against
  // the distance stops the merge unless asked for.
  std::vector<int> collapse;
  // Deletion waits until all curves have been seen, because a later one can still refuse the
  // merge. At distance 1 a curve of extent 2.9 refuses it, as 2.9 / 3 is below 1, and one of
  // extent 3.1 does not.
  for (auto& e : curve_ends_at(T)) {
    curve_record* c = e.first;
    if (c->ends[1 - e.second] != S) continue;
    if (c->curve_type == MESH_CURVE && static_cast<mesh_curve*>(c)->n_pnts == 2) {
      if (std::find(collapse.begin(), collapse.end(), c->id) == collapse.end()) collapse.push_back(c->id);
    } else if (!do_v_merge_for_crv(-1) && pj_curve_extent(c->id) / 3 < distance) {
      return 0;
    }
  }
  for (int id : collapse) pj_delete_curve(id, 0);

  const int s_id = S->id, t_id = T->id;
  std::vector<int> remembered;
  // Before the vertices move, curves shorter than the move are collapsed by merging their own
  // ends. At distance 1 that applies to an extent of 0.9, since 1.1 * 0.9 = 0.99. Each such merge
  // may delete S, T or curves in the snapshot, so the scan starts over from the ids.
  for (bool again = true; again;) {
    again = false;
    S = pj_pre_point(s_id);
    T = pj_pre_point(t_id);
    // An inner merge has already used up one of the two vertices, so this counts as done.
    if (!S || !T) return 1;
    remembered.clear();
    for (pre_point* v : {S, T}) {
      pre_point* other = v == S ? T : S;
      for (auto& e : curve_ends_at(v)) {
        curve_record* c = e.first;
        if (c->ends[1 - e.second] == other) continue;
        const float extent = pj_curve_extent(c->id);
        // A closed curve has nothing to collapse onto.
        if (c->ends[0] != c->ends[1] && c->ends[0] && c->ends[1] && extent > FLT_EPSILON && 1.1f * extent < distance) {
          if (!merge_vertices(c->ends[0], c->ends[1], tol, printer, remove)) return 0;
          again = true;
          break;
        }
        remembered.push_back(c->id);
      }
      if (again) break;
    }
  }

  double location[3];
  for (int k = 0; k < 3; ++k) location[k] = S->location[k];
  // The place follows the rank, not the survivor: the higher rank gives the location and equal
  // ranks meet halfway, so x = 0 and x = 2 give x = 1.
  if (!keep_location) {
    if (S->rank == T->rank)
      for (int k = 0; k < 3; ++k) location[k] = 0.5 * (S->location[k] + T->location[k]);
    else if (S->rank < T->rank)
      for (int k = 0; k < 3; ++k) location[k] = T->location[k];
  }
  // Both vertices go to the new place together with the curve and triangulation points on them.
  pre_point target;
  for (int k = 0; k < 3; ++k) target.location[k] = location[k];
  pre_point_move_between(S, S, &target, printer, static_cast<float>(tol));
  S = pj_pre_point(s_id);
  T = pj_pre_point(t_id);
  if (!S || !T) return 1;
  pre_point_move_between(T, T, &target, printer, static_cast<float>(tol));
  S = pj_pre_point(s_id);
  T = pj_pre_point(t_id);
  if (!S || !T) return 1;

  // The curve ends of T go to the head of S's list as one block in their own order, so that the
  // undo can give T back its list as it was; the undo record keeps every moved end.
  std::vector<int> moved{0};
  std::vector<std::pair<curve_record*, int>> block = curve_ends_at(T);
  for (auto& e : block) {
    moved.push_back(e.first->id);
    moved.push_back(e.second);
  }
  std::vector<std::pair<curve_record*, int>> joined = block;
  for (auto& e : curve_ends_at(S)) joined.push_back(e);
  // T's list is emptied before the ends are relinked; otherwise T would still head a chain that
  // now belongs to S.
  T->first_curve = nullptr;
  T->first_curve_end = -1;
  set_curve_ends(S, joined);
  moved[0] = static_cast<int>(moved.size() / 2);
  // Recorded while T still exists. The items are the survivor's id, the other id and the moved
  // ends, in the order unmerge_points_undo reads them.
  if (UndoManager* m = undo_data()) {
    UndoData d(3, 2);
    d.set_item(0, &s_id, sizeof s_id);
    d.set_item(1, &t_id, sizeof t_id);
    d.set_item(2, moved.data(), static_cast<int64_t>(sizeof(int) * moved.size()));
    model_undo_push(m, &d, &unmerge_points_undo, 2);
  }
  if (remove) {
    pj_delete_pre_point(t_id);
  } else {
    // stand-in: embedding the kept-apart vertex into the surfaces of the survivor; it stays a free point
  }
  // These are the curves seen at both vertices in the last complete scan. They are kept by id
  // because some may have been deleted since.
  for (int id : remembered)
    if (pj_curve(id)) drop_stale_two_point_curve(id, printer);
  return 1;
}

// Parts S's list by the recorded pairs and gives those ends back to T, keeping the order within
// both lists. The end index matters: a curve that joined S and T has both ends at S after the
// merge, and only the recorded end returns. If either vertex is missing nothing is relinked, but
// the mark is still written.
int unmerge_points_undo(UndoData* data) {
  int s_id = -1, t_id = -1, k = 0;
  const auto* moved = static_cast<const int*>(undo_item_bytes(data, 2));
  if (!undo_item(data, 0, &s_id) || !undo_item(data, 1, &t_id) || !moved) return 0;
  k = moved[0];
  pre_point* S = pj_pre_point(s_id);
  pre_point* T = pj_pre_point(t_id);
  if (S && T && k >= 0) {
    std::vector<std::pair<curve_record*, int>> keep, back;
    for (auto& e : curve_ends_at(S)) {
      bool was_moved = false;
      for (int i = 0; i < k && !was_moved; ++i)
        was_moved = moved[1 + 2 * i] == e.first->id && moved[2 + 2 * i] == e.second;
      (was_moved ? back : keep).push_back(e);
    }
    set_curve_ends(S, keep);
    set_curve_ends(T, back);
  }
  model_undo_mark("point", s_id, 2, unmerge_mark_text(S ? S->name : "", T ? T->name : "").c_str(), "NOT_SET");
  return 0;
}

// Decides which curve survives, then merges if the two coincide. The first rule that tells them
// apart decides: EDGE over FACE names, the lower touched value, a name that is not an edge name,
// mesh over parametric, more non-face surfaces, the higher family, and last the name that sorts
// first. Returns the survivor's id or -1.
int merge_coincident_curve_pair(int a, int b, double tol, int first_deletable, printer_fn printer) {
  if (a == b) return -1;
  curve_record* A = pj_curve(a);
  curve_record* B = pj_curve(b);
  if (!A || !B) return -1;
  const int n_a = static_cast<int>(nonface_surfaces(a).size());
  const int n_b = static_cast<int>(nonface_surfaces(b).size());
  auto starts = [](const curve_record* c, const char* prefix) {
    return c->name && std::strncmp(c->name, prefix, std::strlen(prefix)) == 0;
  };
  curve_record* K = A;
  if (starts(B, "EDGE") && starts(A, "FACE")) K = B;
  else if (starts(A, "EDGE") && starts(B, "FACE")) K = A;
  else if (A->touched != B->touched) K = A->touched < B->touched ? A : B;
  else if (curve_is_edge_name(A) != curve_is_edge_name(B)) K = curve_is_edge_name(A) ? B : A;
  else if (A->curve_type == PARAMETRIC_CURVE && B->curve_type == MESH_CURVE) K = B;
  else if (A->curve_type == MESH_CURVE && B->curve_type == PARAMETRIC_CURVE) K = A;
  else if (n_a != n_b) K = n_a > n_b ? A : B;
  else if (A->family != B->family) K = A->family > B->family ? A : B;
  else K = std::strcmp(A->name ? A->name : "", B->name ? B->name : "") <= 0 ? A : B;
  curve_record* other = K == A ? B : A;
  // A negative tolerance asks for the larger approximation tolerance of the parametric curves.
  // Mesh curves contribute none, so with two of them tol stays negative.
  if (tol < 0) {
    for (curve_record* c : {A, B})
      if (c->curve_type == PARAMETRIC_CURVE) tol = std::max(tol, double(static_cast<bspline_curve*>(c)->apprx_tol));
  }
  double largest = 0;
  int flag = 0;
  if (!curves_coincide(K, other, tol, &largest, &flag, printer)) return -1;
  return merge_curves_by_id(K->id, other->id, tol, printer, first_deletable);
}

int merge_curves_by_id(int kept, int removed, double tol, printer_fn printer, int first_deletable) {
  curve_record* K = pj_curve(kept);
  curve_record* R = pj_curve(removed);
  if (!K || !R) return -1;
  curve_record* out = merge_curves(K, R, tol, printer, first_deletable);
  return out ? out->id : -1;
}

curve_record* merge_curves(curve_record* K, curve_record* R, double tol, printer_fn printer, int first_deletable) {
  if (!K || !R || K == R) return nullptr;
  // f is 1 when R runs against K, in which case its coedges must change sense as they move over.
  int f = 0;
  auto say = [&](const char* format, auto... args) {
    if (printer) printer(format, args...);
  };
  auto name_of = [](const pre_point* p) { return p && p->name ? p->name : "none"; };
  if (K->ends[0] && K->ends[1]) {
    if (R->ends[0] == K->ends[0] && R->ends[1] == K->ends[1]) {
      f = 0;
      // On closed curves the end vertices cannot show the direction, so the end tangents are
      // compared: (1,0,0) against (-1,0,0) gives -1 and sets f. If a tangent cannot be had, f
      // stays 0.
      if (K->ends[0] == K->ends[1]) {
        double tk[3], tr[3];
        if (pj_curve_end_tangent(K->id, K->ends[0]->id, tk) == 0 && pj_curve_end_tangent(R->id, R->ends[0]->id, tr) == 0 &&
            tk[0] * tr[0] + tk[1] * tr[1] + tk[2] * tr[2] <= 0)
          f = 1;
      }
    } else if (R->ends[0] == K->ends[1] && R->ends[1] == K->ends[0]) {
      f = 1;
    } else {
      if (!R->ends[0] || !R->ends[1]) {
        say("curve %s is missing its endpoint\n", R->name);
      } else {
        say("curves must share end points\n");
        say("current end points are\n");
        for (const curve_record* c : {K, R}) say("curve %s : start %s  end %s\n", c->name, name_of(c->ends[0]), name_of(c->ends[1]));
      }
      return nullptr;
    }
  } else if (K->ends[0] || K->ends[1]) {
    say("curve has one end in merge_curves\n");
    return K;
  } else {
    f = 1;
  }
  if (K->curve_type == MESH_CURVE && R->curve_type == MESH_CURVE) {
    const int k_id = K->id, r_id = R->id;
    match_mesh_curve_points(k_id, r_id, static_cast<float>(tol), printer);
    // Matching the points may remove a curve, so both are fetched again by id. If R is gone, K is
    // the finished result.
    K = pj_curve(k_id);
    R = pj_curve(r_id);
    if (!K) return nullptr;
    if (!R) return K;
  }
  // The loop relies on coedge_link_curve taking the coedge off R's list, as that is what brings
  // the next one to the head. Senses other than 0 and 1 are passed on unchanged.
  while (coedge* ce = R->coedges) {
    if (f && (ce->sense == 0 || ce->sense == 1)) ce->sense ^= 1;
    coedge_link_curve(*ce, K);
  }
  // Curves with ids below first_deletable stay in the model, though their coedges now belong to K.
  if (R->id < first_deletable) return K;
  // Both ends are taken out of the vertex lists before the deletion, so that no vertex keeps a
  // link to R.
  curve_unlink_end(R, 0);
  curve_unlink_end(R, 1);
  pj_delete_curve(R->id, 0);
  return K;
}

}  // namespace gridbrick
