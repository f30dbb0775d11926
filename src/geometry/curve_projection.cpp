// The model's curve trees, branch-and-bound projection onto curves, polyline evaluation, the
// stored polyline, lengths and end tangents.
#include "geometry/curve_projection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/box_partition.h"
#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_kind.h"
#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface_command.h"
#include "utils/gridbrick_error.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

// ---- trees -----------------------------------------------------------------------------------

sub_curve* curve_subcurve(curve_record* c) {
  // A kind without a tree function gives null, and callers take that as nothing to search.
  const curve_kind_ops* k = curve_kind_of(c);
  return k && k->tree ? k->tree(c) : nullptr;
}

void curve_initialize_search(curve_record* c) {
  const curve_kind_ops* k = curve_kind_of(c);
  if (k && k->initialize_search) k->initialize_search(c);
}

void curve_free_search(curve_record* c) {
  const curve_kind_ops* k = curve_kind_of(c);
  if (k && k->free_search) k->free_search(c);
}

// A kind that cannot say whether it is empty counts as not empty, so a search still asks it for a
// tree.
int curve_is_empty(const curve_record* c) {
  const curve_kind_ops* k = curve_kind_of(c);
  return k && k->is_empty ? k->is_empty(c) : 0;
}

namespace {

// The root a search may use: the curve's tree, built when needed, and only when the curve has a
// segment (the far corner of an empty curve's box would bound the search wrongly).
sub_curve* search_root(curve_record* c) {
  // The order matters: emptiness is tested before anything is built, and the tree is fetched after
  // the build step that may create it.
  if (!c) return nullptr;
  if (curve_is_empty(c)) return nullptr;
  curve_initialize_search(c);
  return curve_subcurve(c);
}

}  // namespace

// Recomputes the smallest size from the bottom up and stores it in each combined node it passes. A
// node whose owner's kind has its own reset function is handed over to that function whole. A null
// node gives FLT_MAX, which has no effect in the minimum taken by the parent.
float sub_curve_reset_minsize(sub_curve* node) {
  if (!node) return FLT_MAX;
  if (const curve_kind_ops* k = node->owner ? curve_kind_of(node->owner) : nullptr; k && k->reset_minsize)
    return k->reset_minsize(node);
  if (node->sub[0] && node->sub[1]) {
    node->minsize = std::min(sub_curve_reset_minsize(node->sub[0]), sub_curve_reset_minsize(node->sub[1]));
    return node->minsize;
  }
  myprintf("general sub_curve with no children!!!\n");
  return node->minsize;
}

namespace {

// Ratio and size are set as a pair or both cleared, so a later test for ratio above 1 and size
// above 0 sees either two usable values or none. The node must have an owner.
void take_owner_sizes(sub_curve* s) {
  const curve_record* o = s->owner;
  if (o->size_ratio > 1.0f && o->max_size > 0.0f) {
    s->ratio = o->size_ratio;
    s->size = o->max_size;
  } else {
    s->ratio = 0.0f;
    s->size = 0.0f;
  }
}

// Builds a binary tree over nodes[first .. first+n) and returns its root. The range is reordered
// in place, and the recursive calls reuse boxes and order as scratch space, so the split and the
// reordering must be finished before the first recursive call.
sub_curve* combine_range(std::vector<sub_curve*>& nodes, size_t first, size_t n, std::vector<float>& boxes,
                         std::vector<int>& order) {
  if (n == 0) return nullptr;
  if (n == 1) {
    // A lone node gets no parent and is returned itself, so the result can be a curve's own root
    // that still belongs to the curve. Whoever frees the tree must stop at such nodes.
    sub_curve* only = nodes[first];
    if (only->owner) take_owner_sizes(only);
    return only;
  }
  boxes.resize(6 * n);
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      boxes[6 * i + static_cast<size_t>(k)] = nodes[first + i]->box_min[k];
      boxes[6 * i + 3 + static_cast<size_t>(k)] = nodes[first + i]->box_max[k];
    }
  order.resize(n);
  size_t k = static_cast<size_t>(partition_boxes(static_cast<int>(n), boxes.data(), order.data()));
  std::vector<sub_curve*> reordered(n);
  // The entries of order count from first. With first 4 and order {2, 0, 1}, the range becomes old
  // nodes 6, 4, 5; with k equal to 1 the left child then takes node 6 and the right child takes
  // nodes 4 and 5.
  for (size_t i = 0; i < n; ++i) reordered[i] = nodes[first + static_cast<size_t>(order[i])];
  std::copy(reordered.begin(), reordered.end(), nodes.begin() + static_cast<long>(first));
  auto* node = proj_make<sub_curve>();
  node->sub[0] = combine_range(nodes, first, k, boxes, order);
  node->sub[1] = combine_range(nodes, first + k, n - k, boxes, order);
  // Starting from an inverted box lets the first child set all the limits through min and max.
  for (int a = 0; a < 3; ++a) {
    node->box_min[a] = FLT_MAX;
    node->box_max[a] = -FLT_MAX;
  }
  float ratio = 0.0f, size = 0.0f, minsize = FLT_MAX;
  bool any = false;
  for (sub_curve* child : node->sub) {
    if (!child) continue;
    float widen = 0.0f;
    // A curve's root is widened by max_size times width on each side, so a size of 2 and a width
    // of 3 add 6. The margin goes into the new parent's box and leaves the curve's own box alone.
    // Children without an owner already carry the margins of the curves below them.
    if (child->owner) {
      widen = child->owner->max_size * static_cast<float>(child->owner->width);
      take_owner_sizes(child);
    }
    for (int a = 0; a < 3; ++a) {
      node->box_min[a] = std::min(node->box_min[a], child->box_min[a] - widen);
      node->box_max[a] = std::max(node->box_max[a], child->box_max[a] + widen);
    }
    // The two minima are taken separately and may come from different children: (1.2, 5) and (1.5,
    // 3) combine to ratio 1.2 and size 3. The first usable child seeds both, because a start value
    // of 0 would win each comparison.
    if (child->ratio > 1.0f && child->size > 0.0f) {
      if (!any || child->ratio < ratio) ratio = child->ratio;
      if (!any || child->size < size) size = child->size;
      any = true;
    }
    minsize = std::min(minsize, child->minsize);
  }
  node->ratio = ratio;
  node->size = size;
  node->minsize = minsize;
  GB_ASSERT(node->minsize > 0.0f);
  return node;
}

// Frees the owner-less nodes down to the nodes that belong to curves.
void free_combined_nodes(sub_curve* node) {
  // Stops at the first node with an owner, since that node and what hangs below it belong to the
  // curve. Children are freed before the parent because the links to them are read from it.
  if (!node || node->owner) return;
  free_combined_nodes(node->sub[0]);
  free_combined_nodes(node->sub[1]);
  proj_destroy(node);
}

// Only reports and changes nothing. A node without a first child is taken as a leaf and must have
// an owner with a real id.
void check_tree(const sub_curve* node) {
  if (!node) return;
  if (!node->sub[0] && (!node->owner || node->owner->id == -1)) myprintf("illegal tree!\n");
  check_tree(node->sub[0]);
  check_tree(node->sub[1]);
}

// Makes one tree for each family number from 0 to the highest in use, then joins the family roots
// into the model tree. The family trees are therefore parts of the model tree and share its nodes.
// A family with no searchable curve keeps a null entry.
void build_curve_trees(model_entities* e) {
  int maxf = -1;
  for (curve_record* c : e->curves)
    if (c) maxf = std::max(maxf, c->family);
  if (maxf < 0) return;
  e->family_curve_trees.assign(static_cast<size_t>(maxf) + 1, nullptr);
  std::vector<sub_curve*> leaves, roots;
  std::vector<float> boxes;
  std::vector<int> order;
  for (int f = 0; f <= maxf; ++f) {
    leaves.clear();
    for (curve_record* c : e->curves) {
      // A dormant curve still counts towards the highest family number above but never becomes a
      // leaf.
      if (!c || c->dormant || c->family != f) continue;
      sub_curve* root = search_root(c);
      if (!root) continue;
      GB_ASSERT(root->minsize > 0.0f);
      check_tree(root);
      leaves.push_back(root);
    }
    sub_curve* r = combine_range(leaves, 0, leaves.size(), boxes, order);
    e->family_curve_trees[static_cast<size_t>(f)] = r;
    if (r) roots.push_back(r);
  }
  e->model_curve_tree = combine_range(roots, 0, roots.size(), boxes, order);
  check_tree(e->model_curve_tree);
}

}  // namespace

// Works on a copy of the list, so the caller's array keeps its order; the nodes themselves are
// linked into the result, not copied.
sub_curve* combine_curve_nodes(int n, sub_curve** nodes) {
  if (n <= 0) return nullptr;
  std::vector<sub_curve*> list(nodes, nodes + n);
  std::vector<float> boxes;
  std::vector<int> order;
  return combine_range(list, 0, list.size(), boxes, order);
}

// Builds the trees on first use and keeps them until pj_invalidate_curve_tree. Returns null when
// there is no curve that is present, awake and not empty, which is found out before the lock is
// taken.
sub_curve* pj_model_curve_tree() {
  model_entities* e = pj_entities();
  if (!e) return nullptr;
  if (!e->model_curve_tree) {
    bool any = false;
    for (curve_record* c : e->curves)
      any = any || (c && !c->dormant && !curve_is_empty(c));
    if (!any) return nullptr;
    parallel_lock_guard lock;
    // Tested again under the lock, because another thread may have stored the tree while this one
    // waited; a second build would replace a tree already handed out.
    if (!e->model_curve_tree) {
      e->family_curve_trees.clear();
      build_curve_trees(e);
    }
  }
  return e->model_curve_tree;
}

// The model tree is asked for first because the same build fills the family list. Null means an
// unknown family or one with nothing to search.
sub_curve* pj_family_curve_tree(int family) {
  model_entities* e = pj_entities();
  if (!e || !pj_model_curve_tree()) return nullptr;
  if (family < 0 || family >= static_cast<int>(e->family_curve_trees.size())) return nullptr;
  return e->family_curve_trees[static_cast<size_t>(family)];
}

// Must run when a change to the curves makes the combined trees stale; the next query rebuilds
// them. Model and family roots fetched earlier must not be used afterwards, as their combined
// nodes are freed here.
void pj_invalidate_curve_tree() {
  model_entities* e = pj_entities();
  if (!e) return;
  // Every family root is a curve's own root or a node under the combined tree.
  free_combined_nodes(e->model_curve_tree);
  e->model_curve_tree = nullptr;
  e->family_curve_trees.clear();
}

// ---- closest points ------------------------------------------------------------------------

double closest_point_on_segment(const double a[3], const double b[3], const double q[3], double out[3]) {
  // N / M is the position of the foot of the perpendicular along a to b. For a = (0,0,0), b =
  // (4,0,0), q = (1,3,0), N is 4 and M is 16, giving 0.25 and the point (1,0,0).
  double N = 0, M = 0;
  for (int k = 0; k < 3; ++k) {
    double d = b[k] - a[k];
    N += (q[k] - a[k]) * d;
    M += d * d;
  }
  // Both ends are decided before the division and copied exactly, free of rounding. With q =
  // (6,1,0) in the same example N is 24, above 16, so the answer is b.
  if (N > M) {
    std::memcpy(out, b, 3 * sizeof(double));
    return 1.0;
  }
  // A segment of zero length has N and M both 0 and ends here with a, which keeps the division
  // below from being 0 / 0.
  if (N < 0 || M == 0) {
    std::memcpy(out, a, 3 * sizeof(double));
    return 0.0;
  }
  double s = N / M;
  for (int k = 0; k < 3; ++k) out[k] = a[k] + s * (b[k] - a[k]);
  return s;
}

float closest_point_on_segment_f(const float a[3], const float b[3], const float q[3], float out[3]) {
  float N = 0, M = 0;
  for (int k = 0; k < 3; ++k) {
    float d = b[k] - a[k];
    N += (q[k] - a[k]) * d;
    M += d * d;
  }
  if (N > M) {
    std::memcpy(out, b, 3 * sizeof(float));
    return 1.0f;
  }
  if (N < 0 || M == 0) {
    std::memcpy(out, a, 3 * sizeof(float));
    return 0.0f;
  }
  float s = N / M;
  for (int k = 0; k < 3; ++k) out[k] = a[k] + s * (b[k] - a[k]);
  return s;
}

// The ends are widened to double first, so the result keeps the precision of q instead of being
// rounded to float.
double closest_point_on_segment_fd(const float a[3], const float b[3], const double q[3], double out[3]) {
  double A[3] = {a[0], a[1], a[2]}, B[3] = {b[0], b[1], b[2]};
  return closest_point_on_segment(A, B, q, out);
}

double closest_point_on_segment_2d(const double a[2], const double b[2], const double q[2], double out[2]) {
  double N = (q[0] - a[0]) * (b[0] - a[0]) + (q[1] - a[1]) * (b[1] - a[1]);
  double M = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]);
  if (N > M) {
    out[0] = b[0];
    out[1] = b[1];
    return 1.0;
  }
  if (N < 0 || M == 0) {
    out[0] = a[0];
    out[1] = a[1];
    return 0.0;
  }
  double s = N / M;
  out[0] = a[0] + s * (b[0] - a[0]);
  out[1] = a[1] + s * (b[1] - a[1]);
  return s;
}

// ---- projection ----------------------------------------------------------------------------

namespace {

// Squared distance to the nearest point of the box, 0 inside it: nothing in the box can be closer
// than this.
double box_dist2(const sub_curve* s, const double p[3]) {
  double d = 0;
  for (int k = 0; k < 3; ++k) {
    double lo = s->box_min[k], hi = s->box_max[k];
    if (p[k] < lo) d += (lo - p[k]) * (lo - p[k]);
    else if (p[k] > hi) d += (p[k] - hi) * (p[k] - hi);
  }
  return d;
}

// Squared distance to the farthest corner: whatever the box holds is no farther than this. For the
// unit box and p = (3,0,0) the near value is 4 and the far value is 9 + 1 + 1 = 11.
double box_far2(const sub_curve* s, const double p[3]) {
  double d = 0;
  for (int k = 0; k < 3; ++k) {
    double a = std::fabs(p[k] - double(s->box_min[k])), b = std::fabs(p[k] - double(s->box_max[k]));
    double m = std::max(a, b);
    d += m * m;
  }
  return d;
}

// Leaf projection by the owning curve's kind.
int project_leaf(const sub_curve* leaf, const double p[3], double out[3], double tangent[3], curve_proj_record* rec) {
  const curve_record* o = leaf->owner;
  if (!o) return 0;
  const curve_kind_ops* k = curve_kind_of(o);
  if (!k || !k->project_leaf) {
    kind_not_implemented("project");
    return 0;
  }
  return k->project_leaf(leaf, p, out, tangent, rec);
}

// A zero vector is left as it is, so a missing tangent does not turn into NaN.
void normalise(double t[3]) {
  double l = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  if (l > 0)
    for (int k = 0; k < 3; ++k) t[k] /= l;
}

}  // namespace

// Searches the trees level by level, dropping boxes that cannot hold the closest point, then
// projects onto the remaining leaves and takes the nearest. Returns 1 only for a point strictly
// closer than the limit; otherwise 0 with the outputs untouched. Null nodes are skipped, and
// tangent, out_id and record may be null.
int project_to_subcurves(int n, sub_curve* const* nodes, double limit, const double p[3], double out[3],
                         double tangent[3], int* out_id, curve_proj_record* record, int raise_limit) {
  const int mode = pj_projection_mode();
  float tol = 0.0f;
  int relative = 0;
  if (mode >= 1) tol = get_triangulation_tolerance(&relative);
  // Zero in modes below 1. A relative tolerance is scaled by the longest edge of the box, so 0.01
  // on a box 20 long gives 0.2.
  auto gap = [&](const sub_curve* s) {
    if (mode < 1) return 0.0;
    double g = tol;
    if (relative) {
      double e = 0;
      for (int k = 0; k < 3; ++k) e = std::max(e, double(s->box_max[k]) - s->box_min[k]);
      g *= e;
    }
    return g;
  };
  double L = limit;
  // The work lists live per thread, so that a search allocates nothing once they have grown.
  thread_local std::vector<const sub_curve*> cur, next;
  // The lists are shared by all calls on one thread, so a kind's projection or refinement function
  // must not start another search through here while one is running.
  cur.clear();
  for (int i = 0; i < n; ++i)
    if (nodes[i]) cur.push_back(nodes[i]);
  bool replaced = true;
  while (replaced && !cur.empty()) {
    replaced = false;
    // The bound is squared to match the box distances, and limits from 1e154 up use DBL_MAX
    // because their square could overflow. It is recomputed in each pass, since smaller boxes give
    // closer far corners: a limit of 10 starts at 100, and a far corner at distance 5 lowers it to
    // 25.
    double B = L >= 1e154 ? DBL_MAX : L * L;
    for (const sub_curve* s : cur) B = std::min(B, box_far2(s, p));
    next.clear();
    double lowest_gap = DBL_MAX;
    for (const sub_curve* s : cur) {
      double d = box_dist2(s, p);
      if (mode >= 1) d = std::max(0.0, d - gap(s));
      // The comparison is strict because a box shrunk to a point has equal near and far distances
      // and would otherwise drop itself.
      if (d > B) continue;
      if (s->sub[0] && s->sub[1]) {
        next.push_back(s->sub[0]);
        next.push_back(s->sub[1]);
        replaced = true;
      } else {
        // Leaves are carried along while other branches are still being split, so they are tested
        // again against the tighter bounds of later passes.
        next.push_back(s);
        lowest_gap = std::min(lowest_gap, gap(s));
      }
    }
    // With raise_limit, a limit smaller than the tolerance is lifted to the smallest gap among the
    // leaves kept in this pass: a limit of 0.001 with a gap of 0.05 becomes 0.05. The limit is
    // never lowered here.
    if (raise_limit && lowest_gap < DBL_MAX) L = std::max(L, lowest_gap);
    std::swap(cur, next);
  }
  bool found = false;
  double best_point[3] = {0, 0, 0}, best_tan[3] = {0, 0, 0};
  curve_proj_record best_rec;
  int best_id = -1;
  // The answer of each leaf: its projection, refined in mode 1. Neither depends on the others, so
  // all are made first (refinements of one curve two at a time where its kind can) and then
  // compared in leaf order.
  struct leaf_answer {
    double q[3], t[3];
    curve_proj_record r;
    const sub_curve* s;
  };
  thread_local std::vector<leaf_answer> answers;
  answers.clear();
  for (const sub_curve* s : cur) {
    leaf_answer a;
    a.s = s;
    // A leaf for which the kind reports no projection simply leaves no answer.
    if (project_leaf(s, p, a.q, a.t, &a.r)) answers.push_back(a);
  }
  if (mode >= 1) {
    for (size_t i = 0; i < answers.size(); ++i) {
      leaf_answer& a = answers[i];
      const curve_record* o = a.s->owner;
      if (!o) continue;
      const curve_kind_ops* k = curve_kind_of(o);
      if (!k || !k->refine) continue;
      // Two answers are refined together only when they are neighbours in the list and belong to
      // the same curve; any other answer goes through the single refinement.
      if (k->refine_pair && i + 1 < answers.size() && answers[i + 1].s->owner == o) {
        leaf_answer& b = answers[i + 1];
        double q[2][3], t[2][3];
        std::memcpy(q[0], a.q, sizeof a.q), std::memcpy(q[1], b.q, sizeof b.q);
        std::memcpy(t[0], a.t, sizeof a.t), std::memcpy(t[1], b.t, sizeof b.t);
        curve_proj_record* r[2] = {&a.r, &b.r};
        k->refine_pair(o, p, q, t, r);
        std::memcpy(a.q, q[0], sizeof a.q), std::memcpy(b.q, q[1], sizeof b.q);
        std::memcpy(a.t, t[0], sizeof a.t), std::memcpy(b.t, t[1], sizeof b.t);
        // The partner has been refined with this answer, so it is passed over.
        ++i;
      } else {
        k->refine(o, p, a.q, a.t, &a.r);
      }
    }
  }
  for (const leaf_answer& a : answers) {
    const double* q = a.q;
    // The distance is measured after refinement, so the moved points are what compete. An equal
    // distance does not replace the earlier leaf, which makes the first one win a tie.
    double d = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
    if (d < L) {
      L = d;
      found = true;
      std::memcpy(best_point, a.q, sizeof a.q);
      std::memcpy(best_tan, a.t, sizeof a.t);
      best_rec = a.r;
      best_id = a.s->owner ? a.s->owner->id : -1;
    }
  }
  if (!found) return 0;
  std::memcpy(out, best_point, sizeof best_point);
  if (tangent) {
    normalise(best_tan);
    std::memcpy(tangent, best_tan, sizeof best_tan);
  }
  if (record) *record = best_rec;
  if (out_id) *out_id = best_id;
  return 1;
}

// Turns a position on one edge into a fraction of the total length of the node's edges. With edge
// lengths 2, 3 and 5 and u = 0.5 on the second, t is 3.5 / 10 = 0.35. The root must be a
// mesh_subcurve owned by a mesh_curve, as the casts are not checked.
int mesh_subcurve_projection_parameter(const sub_curve* root, curve_proj_record* rec) {
  auto* node = static_cast<const mesh_subcurve*>(root);
  auto* c = static_cast<const mesh_curve*>(root->owner);
  if (!c || !node->edges) return 0;
  double total = 0, before = 0;
  bool found = false;
  for (int i = 0; i < node->n_edges; ++i) {
    const float* pa = c->pnts + 3 * node->edges[2 * i];
    const float* pb = c->pnts + 3 * node->edges[2 * i + 1];
    double l = std::sqrt((double(pb[0]) - pa[0]) * (double(pb[0]) - pa[0]) +
                         (double(pb[1]) - pa[1]) * (double(pb[1]) - pa[1]) +
                         (double(pb[2]) - pa[2]) * (double(pb[2]) - pa[2]));
    // The edge must match in the same direction, since u is measured from its first point.
    if (!found && node->edges[2 * i] == rec->a && node->edges[2 * i + 1] == rec->b) {
      found = true;
      before = total + rec->u * l;
    }
    // The sum goes on after the match because the division needs the full length.
    total += l;
  }
  // An unmatched edge or a curve of practically no length leaves t as it was.
  if (!found || total <= 1e-30) return 0;
  rec->t = std::min(1.0, before / total);
  return 1;
}

// An unknown id copies p to out and zeroes the tangent. An empty curve, or one with nothing inside
// the limit, also returns 0 but leaves the outputs untouched.
int pj_project_to_curve(int id, const double p[3], double limit, double out[3], double* tangent,
                        curve_proj_record* record) {
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("curve ident out of range in pj_project_to_curve\n");
    std::memcpy(out, p, 3 * sizeof(double));
    if (tangent) tangent[0] = tangent[1] = tangent[2] = 0.0;
    return 0;
  }
  sub_curve* root = search_root(c);
  if (!root) return 0;
  curve_proj_record local;
  int found_id = -1;
  int found = project_to_subcurves(1, &root, limit, p, out, tangent, &found_id, &local, 0);
  if (!found) return 0;
  if (found_id != id) myprintf("internal error in pj_project_to_curve\n");
  // Completion runs on the local record before it is copied out, so the caller's record is written
  // once, and only on success.
  if (const curve_kind_ops* k = curve_kind_of(c); k && k->complete_record) k->complete_record(root, &local);
  if (record) *record = local;
  return 1;
}

int pj_project_to_curve_unlimited(int id, const double p[3], double out[3], double* tangent,
                                  curve_proj_record* record) {
  return pj_project_to_curve(id, p, double(FLT_MAX), out, tangent, record);
}

// Unlike the double version, a failed search always gives a zero point and a zero tangent here;
// record is left alone.
int pj_project_to_curve_f(int id, const float p[3], float limit, float out[3], float* tangent,
                          curve_proj_record* record) {
  double P[3] = {p[0], p[1], p[2]}, O[3], T[3] = {0, 0, 0};
  int r = pj_project_to_curve(id, P, double(limit), O, T, record);
  for (int k = 0; k < 3; ++k) {
    out[k] = r ? static_cast<float>(O[k]) : 0.0f;
    if (tangent) tangent[k] = r ? static_cast<float>(T[k]) : 0.0f;
  }
  return r;
}

int pj_project_to_curve_unlimited_f(int id, const float p[3], float out[3], float* tangent,
                                    curve_proj_record* record) {
  return pj_project_to_curve_f(id, p, FLT_MAX, out, tangent, record);
}

// Without a tree, out is set to the far point (1e10, 1e10, 1e10); when curves exist but none is
// within the limit, out stays as it was. The parameter is the u of the winning leaf's record,
// without the completion step that pj_project_to_curve applies.
int pj_project_to_curves(const double p[3], double limit, double out[3], double* tangent, int* out_id,
                         double* parameter) {
  if (out_id) *out_id = -1;
  sub_curve* tree = pj_model_curve_tree();
  if (!tree) {
    out[0] = out[1] = out[2] = 1e10;
    return 0;
  }
  curve_proj_record rec;
  int id = -1;
  if (!project_to_subcurves(1, &tree, limit, p, out, tangent, &id, &rec, 0)) return 0;
  if (out_id) *out_id = id;
  if (parameter) *parameter = rec.u;
  if (id >= pj_n_curves()) myprintf("internal error in pj_project_to_curves\n");
  return 1;
}

int pj_project_to_curves_f(const float p[3], float limit, float out[3], float* tangent, int* out_id,
                           float* parameter) {
  double P[3] = {p[0], p[1], p[2]}, O[3] = {0, 0, 0}, T[3] = {0, 0, 0}, par = 0.0;
  int r = pj_project_to_curves(P, double(limit), O, T, out_id, &par);
  for (int k = 0; k < 3; ++k) {
    out[k] = r ? static_cast<float>(O[k]) : 0.0f;
    if (tangent) tangent[k] = r ? static_cast<float>(T[k]) : 0.0f;
  }
  if (parameter) *parameter = static_cast<float>(par);
  return r;
}

int pj_project_to_curves_unlimited_f(const float p[3], float out[3], float* tangent, int* out_id,
                                     float* parameter) {
  return pj_project_to_curves_f(p, FLT_MAX, out, tangent, out_id, parameter);
}

// The shared model tree cannot leave curves out, so with exclusions the search starts from the
// separate roots of the remaining curves. An empty exclusion list takes the cheaper way through
// the model tree.
int pj_project_to_curves_excl(const double p[3], double limit, int n, const int* ids, double out[3],
                              double* tangent, int* out_id, double* parameter) {
  if (n == 0) return pj_project_to_curves(p, limit, out, tangent, out_id, parameter);
  if (out_id) *out_id = -1;
  std::vector<sub_curve*> list;
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c || std::find(ids, ids + n, i) != ids + n) continue;
    if (sub_curve* r = search_root(c)) list.push_back(r);
  }
  if (list.empty()) {
    out[0] = out[1] = out[2] = 1e10;
    return 0;
  }
  curve_proj_record rec;
  int id = -1;
  if (!project_to_subcurves(static_cast<int>(list.size()), list.data(), limit, p, out, tangent, &id, &rec, 0))
    return 0;
  if (out_id) *out_id = id;
  if (parameter) *parameter = rec.u;
  return 1;
}

// On failure point, tangent and parameter keep their old values, whereas pj_project_to_curves_f
// clears them.
int pj_project_to_curves_excl_f(const float p[3], float limit, int n, const int* ids, float out[3],
                                float* tangent, int* out_id, float* parameter) {
  double P[3] = {p[0], p[1], p[2]}, O[3] = {0, 0, 0}, T[3] = {0, 0, 0}, par = 0.0;
  int r = pj_project_to_curves_excl(P, double(limit), n, ids, O, T, out_id, &par);
  if (r) {
    for (int k = 0; k < 3; ++k) {
      out[k] = static_cast<float>(O[k]);
      if (tangent) tangent[k] = static_cast<float>(T[k]);
    }
    if (parameter) *parameter = static_cast<float>(par);
  }
  return r;
}

// With extend, the straight continuations past the curve ends compete with the closest point
// found. The return value reports the search alone: an extension may fill the outputs without
// changing it.
int pj_project_to_curve_list(const double p[3], double limit, int n, const int* ids, double out[3],
                             double* tangent, int* out_id, double* parameter, int extend) {
  std::vector<sub_curve*> list;
  for (int i = 0; i < n; ++i) {
    if (sub_curve* r = search_root(pj_curve(ids[i]))) list.push_back(r);
  }
  curve_proj_record rec;
  int id = -1;
  double t[3] = {0, 0, 0};
  int found = list.empty() ? 0
                           : project_to_subcurves(static_cast<int>(list.size()), list.data(), limit, p, out, t,
                                                  &id, &rec, 0);
  if (found) {
    if (tangent) std::memcpy(tangent, t, sizeof t);
    if (out_id) *out_id = id;
    if (parameter) *parameter = rec.u;
  }
  if (!extend) return found;
  // The distance an extension has to beat. When the search found nothing it is measured from what
  // out held on entry, so a caller using extend must set out beforehand.
  double D = std::sqrt((out[0] - p[0]) * (out[0] - p[0]) + (out[1] - p[1]) * (out[1] - p[1]) +
                       (out[2] - p[2]) * (out[2] - p[2]));
  for (int i = 0; i < n; ++i) {
    curve_record* c = pj_curve(ids[i]);
    const curve_kind_ops* k = curve_kind_of(c);
    if (!k || !k->end_points) continue;
    const double* E = nullptr;
    const double* T = nullptr;
    if (k->end_points(c, &E, &T) != 2) continue;
    for (int e = 0; e < 2; ++e) {
      // Tangents follow the direction of the curve, so beyond the start h is negative and beyond
      // the end it is positive. For a start at (0,0,0) with tangent (1,0,0) and p = (-3,4,0), h is
      // -3, the foot is (-3,0,0) and its distance 4.
      double s = e == 0 ? -1.0 : 1.0;
      double u[3], l = 0;
      for (int k = 0; k < 3; ++k) l += T[3 * e + k] * T[3 * e + k];
      l = std::sqrt(l);
      if (l <= 0) continue;
      for (int k = 0; k < 3; ++k) u[k] = T[3 * e + k] / l;
      double h = 0;
      for (int k = 0; k < 3; ++k) h += u[k] * (p[k] - E[3 * e + k]);
      // A foot on the curve's side of the end is no extension and is left out.
      if (s * h <= 0) continue;
      double F[3], d = 0;
      for (int k = 0; k < 3; ++k) {
        F[k] = E[3 * e + k] + h * u[k];
        d += (F[k] - p[k]) * (F[k] - p[k]);
      }
      d = std::sqrt(d);
      if (d < D) {
        D = d;
        std::memcpy(out, F, sizeof F);
        if (tangent) std::memcpy(tangent, u, sizeof u);
        if (out_id) *out_id = c->id;
        // The extension continues the curve's own parameter range beyond the end it leaves
        // (0 .. 1 for curves without a range of their own).
        if (parameter) {
          double lo = 0.0, hi = 1.0;
          pj_curve_param_range(c->id, &lo, &hi);
          *parameter = e == 0 ? lo - std::fabs(h) : hi + std::fabs(h);
        }
      }
    }
  }
  return found;
}

// ---- evaluation, polyline, length, end tangent ---------------------------------------------

int eval_polyline_curve(int id, double t, double point[3], double d1[3], double d2[3]) {
  // Treats t as a fraction of the polyline's total length. With segments of 2 and 3 and t = 0.6,
  // the target length is 3, which lies a third of the way along the second segment. Returns 0 on
  // success.
  curve_record* r = pj_curve(id);
  if (!r) return 1;
  const curve_kind_ops* k = curve_kind_of(r);
  // The preparation must come before pj_curve_apprx, which merely reads the polyline the kind
  // offers.
  if (k && k->prepare_polyline && k->prepare_polyline(r) != 0) return 1;
  int n = 0;
  const float* fp = nullptr;
  const double* dp = nullptr;
  pj_curve_apprx(id, &n, &fp, &dp);
  if (n < 1) return 1;
  auto P = [&](int i, int k) { return fp ? double(fp[3 * i + k]) : dp[3 * i + k]; };
  auto seglen = [&](int i) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (P(i + 1, k) - P(i, k)) * (P(i + 1, k) - P(i, k));
    return std::sqrt(s);
  };
  double S = 0;
  for (int i = 0; i + 1 < n; ++i) S += seglen(i);
  double s = t * S, a = 0;
  for (int i = 0; i + 1 < n; ++i) {
    double l = seglen(i);
    // The half-open test never picks a segment of zero length, so the divisions by l are sound; a
    // target on a shared point belongs to the following segment.
    if (a <= s && s < a + l) {
      double u = (s - a) / l;
      double D[3], Dp[3], lp = 0;
      for (int k = 0; k < 3; ++k) {
        point[k] = (1 - u) * P(i, k) + u * P(i + 1, k);
        D[k] = (P(i + 1, k) - P(i, k)) / l;
        Dp[k] = i > 0 ? P(i, k) - P(i - 1, k) : P(0, k) - P(1, k);
        lp += Dp[k] * Dp[k];
      }
      lp = std::sqrt(lp);
      for (int k = 0; k < 3; ++k) {
        if (d1) d1[k] = D[k];
        // d1 is a unit direction, a derivative by length and not by t. Past the first segment, d2
        // is the change of unit direction divided by l: turning from x to y on a segment of length
        // 2 gives (-0.5, 0.5, 0).
        if (d2) d2[k] = (D[k] - (lp > 0 ? Dp[k] / lp : 0.0)) / l;
      }
      return 0;
    }
    a += l;
  }
  // Reached at t = 1, where the half-open test finds no segment, and for a polyline of one point.
  // d1 and d2 are not written here.
  for (int k = 0; k < 3; ++k) point[k] = P(n - 1, k);
  return 0;
}

// The kind's own evaluation is preferred; the polyline stands in for kinds that have none. Zero
// means success.
int pj_eval_curve(int id, double t, double point[3], double d1[3], double d2[3]) {
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("no such curve %d\n", id);
    return 1;
  }
  const curve_kind_ops* k = curve_kind_of(c);
  if (k && k->evaluate) return k->evaluate(c, t, point, d1, d2);
  return eval_polyline_curve(id, t, point, d1, d2);
}

int pj_eval_curve_f(int id, float t, float point[3], float d1[3], float d2[3]) {
  double P[3] = {0, 0, 0}, A[3] = {0, 0, 0}, B[3] = {0, 0, 0};
  // The caller's values go in first, so a derivative the evaluation does not write comes back
  // unchanged instead of as zero.
  if (d1)
    for (int k = 0; k < 3; ++k) A[k] = d1[k];
  if (d2)
    for (int k = 0; k < 3; ++k) B[k] = d2[k];
  int r = pj_eval_curve(id, double(t), P, A, B);
  if (r == 0)
    for (int k = 0; k < 3; ++k) {
      point[k] = static_cast<float>(P[k]);
      if (d1) d1[k] = static_cast<float>(A[k]);
      if (d2) d2[k] = static_cast<float>(B[k]);
    }
  return r;
}

// The outputs are cleared first, so an unknown curve or a kind without a polyline reads as zero
// points.
void pj_curve_apprx(int id, int* count, const float** fpoints, const double** dpoints) {
  *count = 0;
  if (fpoints) *fpoints = nullptr;
  if (dpoints) *dpoints = nullptr;
  curve_record* c = pj_curve(id);
  if (!c) {
    myprintf("curve not found in pj_curve_apprx\n");
    return;
  }
  const curve_kind_ops* k = curve_kind_of(c);
  if (k && k->polyline) k->polyline(c, count, fpoints, dpoints);
}

int pj_get_curve_length(int id, double* out) {
  curve_record* c = pj_curve(id);
  if (!c) return -1;
  // A negative stored length means it is not known and has to be asked from the kind.
  if (c->length >= 0) {
    *out = c->length;
    return 0;
  }
  const curve_kind_ops* k = curve_kind_of(c);
  if (!k || !k->length) {
    kind_not_implemented("length");
    return -1;
  }
  return k->length(c, out);
}

// The preset -1 is what the caller gets for an unknown curve or a kind without a length.
double pj_curve_length(int id) {
  double l = -1.0;
  (void)pj_get_curve_length(id, &l);
  return l;
}

int pj_curve_end_tangent(int curve, int point, double tangent[3]) {
  curve_record* c = pj_curve(curve);
  if (!c) return 1;
  // When both ends are the same point, the first end is taken.
  int end = c->ends[0] && c->ends[0]->id == point ? 0 : c->ends[1] && c->ends[1]->id == point ? 1 : -1;
  if (end < 0) {
    myprintf("point is not an end of the curve\n");
    return 1;
  }
  double loc[3], q[3], t[3] = {0, 0, 0};
  if (pj_pre_point_location(point, loc, 1) != 0) {
    myprintf("corrupt prescribed point\n");
    return 1;
  }
  if (!pj_project_to_curve_unlimited(curve, loc, q, t, nullptr)) return 1;
  // The tangent at the second end is turned round, so at either end it points from the end into
  // the curve.
  for (int k = 0; k < 3; ++k) tangent[k] = end == 1 ? -t[k] : t[k];
  return 0;
}

}  // namespace gridbrick
