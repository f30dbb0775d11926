// Mesh (polyline) curves: construction, the search tree split at corners, sizes, end points,
// joining, duplication and the corner segmentation that the search set-up uses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "geometry/curve.h"
#include "geometry/model.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// A count of zero or less gives null, so empty arrays are held as null pointers. The memory is not
// initialised. Callers widen the count to 64 bits before multiplying it, to avoid int overflow.
template <class T>
T* alloc(int64_t n) {
  return n > 0 ? static_cast<T*>(proj_malloc(sizeof(T) * static_cast<uint64_t>(n))) : nullptr;
}

void clear_children(mesh_subcurve* node);

// Frees a heap node with its whole subtree. It must not be given the root of a curve, which is a
// member of the curve object.
void delete_node(sub_curve* n) {
  if (!n) return;
  auto* m = static_cast<mesh_subcurve*>(n);
  clear_children(m);
  proj_free(m->edges);
  proj_destroy(m);
}

// Children that belong to a piece curve go with the piece; the rest are freed here.
void clear_children(mesh_subcurve* node) {
  for (auto& child : node->sub) {
    if (!child) continue;
    curve_record* o = child->owner;
    // A piece carries the id of the curve it was cut from but is not registered, so looking up its
    // id gives a different object. Its root is a member of the piece, so the piece has to be
    // deleted as a whole. Nodes below a piece's root have the same owner as their parent and take
    // the other branch.
    if (o && o != node->owner && pj_curve(o->id) != o && o->curve_type == MESH_CURVE &&
        child == &static_cast<mesh_curve*>(o)->root) {
      delete o;
    } else {
      delete_node(child);
    }
    // Nulling the link makes the node a leaf again and lets a second call find nothing to free.
    child = nullptr;
  }
}

float dist(const float* a, const float* b) {
  float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

}  // namespace

// Points start at zero, but the edge list is not initialised, so it must be filled before anything
// walks it. Negative edge counts are stored as zero.
mesh_curve::mesh_curve(int n, int m) : curve_record(MESH_CURVE) {
  n_pnts = n;
  pnts = alloc<float>(3 * static_cast<int64_t>(n));
  if (pnts) std::memset(pnts, 0, sizeof(float) * 3 * static_cast<size_t>(n));
  root.owner = this;
  root.n_edges = m > 0 ? m : 0;
  root.edges = alloc<int>(2 * static_cast<int64_t>(m));
}

mesh_curve::~mesh_curve() {
  end_point_count = -1;
  // The root is a member, so its children and its edge list are released separately instead of
  // through delete_node.
  clear_children(&root);
  proj_free(root.edges);
  root.edges = nullptr;
  proj_free(end_pnts);
  proj_free(end_tans);
  proj_free(point_map);
  proj_free(pnts);
}

edge_incidence::~edge_incidence() {
  delete[] records;
  delete[] heads;
}

// Builds, for each point, a linked list of its edges inside one int array. A record holds the two
// end points, the next record in the list of each end, and a group number that starts as the
// record itself. Edges (0,1) and (1,2) give the records 0,1,-1,-1,0 and 1,2,0,-1,1, and the heads
// 0,1,1. The arrays of out are overwritten without being freed, so it must come in fresh.
void build_edge_incidence(int n_pnts, int n_edges, const int* edges, edge_incidence* out) {
  out->heads = new int[static_cast<size_t>(n_pnts > 0 ? n_pnts : 1)];
  std::fill(out->heads, out->heads + (n_pnts > 0 ? n_pnts : 0), -1);
  out->records = new int[5 * static_cast<size_t>(n_edges > 0 ? n_edges : 1)];
  int r = 0;
  for (int i = 0; i < n_edges; ++i) {
    int a = edges[2 * i], b = edges[2 * i + 1];
    // Edges with equal ends or points out of range get no record, so a record number can differ
    // from the edge number. The list walks choose the next link by comparing a record's ends with
    // the point, which needs the two ends to differ.
    if (a == b || a < 0 || b < 0 || a >= n_pnts || b >= n_pnts) continue;
    int* rec = out->records + 5 * r;
    rec[0] = a;
    rec[1] = b;
    rec[2] = out->heads[a];
    rec[3] = out->heads[b];
    rec[4] = r;
    out->heads[a] = r;
    out->heads[b] = r;
    ++r;
  }
  out->n_records = r;
}

// Tells whether point k is an end, a junction or a corner (1), or a point the curve runs through
// or no edge uses (0). The threshold t is a squared sine. A nonzero tangent is given for free ends
// alone, while shortest covers all edges at the point.
int extract_points(int k, const int* heads, const int* records, int n_pnts, const float* pnts, float t,
                   float* tangent, float* shortest) {
  if (tangent) tangent[0] = tangent[1] = tangent[2] = 0.0f;
  if (shortest) *shortest = FLT_MAX;
  GB_ASSERT(k >= 0 && k < n_pnts);
  int r = heads[k];
  if (r < 0) return 0;
  int list[100];
  int n = 0;
  while (r >= 0) {
    const int* rec = records + 5 * r;
    // Stops on a broken list and on more than 99 edges at one point, which keeps the fixed array
    // from overflowing.
    if ((rec[0] != k && rec[1] != k) || n >= 99) {
      myprintf("internal error in extract_points\n");
      return 0;
    }
    list[n++] = r;
    if (shortest) {
      float l = dist(pnts + 3 * rec[0], pnts + 3 * rec[1]);
      if (l < *shortest) *shortest = l;
    }
    // The link to follow depends on which end of the record k is.
    r = rec[0] == k ? rec[2] : rec[3];
  }
  auto other = [&](int rr) {
    const int* rec = records + 5 * rr;
    return rec[0] == k ? rec[1] : rec[0];
  };
  auto u = [&](int rr, double* out) {
    int o = other(rr);
    // The vectors point from the neighbour towards k, so on a straight run the two are opposed and
    // their dot product is negative.
    for (int q = 0; q < 3; ++q) out[q] = double(pnts[3 * k + q]) - pnts[3 * o + q];
  };
  auto sin2 = [](const double* a, const double* b, double* dotp) {
    double c0 = a[1] * b[2] - a[2] * b[1], c1 = a[2] * b[0] - a[0] * b[2], c2 = a[0] * b[1] - a[1] * b[0];
    double la = a[0] * a[0] + a[1] * a[1] + a[2] * a[2], lb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    *dotp = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    double den = la * lb;
    // The squared sine is the squared cross product over the product of the squared lengths, which
    // needs no square root. An edge of zero length counts as parallel.
    return den > 0 ? (c0 * c0 + c1 * c1 + c2 * c2) / den : 0.0;
  };
  if (n > 2) {
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n;) {
        double ui[3], uj[3], d;
        u(list[i], ui);
        u(list[j], uj);
        double s = sin2(ui, uj, &d);
        // Edges that leave in nearly the same direction count as one, so doubled edges do not make
        // a junction. A squared sine of 0.1 is an angle of about 18 degrees. The last entry
        // replaces the removed one, so j stays where it is to test it too.
        if (d > 0 && s < 0.1) {
          list[j] = list[n - 1];
          --n;
        } else {
          ++j;
        }
      }
    if (n > 2) return 1;
  }
  if (n == 1) {
    const int* rec = records + 5 * list[0];
    // The tangent is the unnormalised difference from the edge's second point to its first,
    // whichever of them k is. Its sign therefore depends on the edge direction.
    if (tangent)
      for (int q = 0; q < 3; ++q) tangent[q] = pnts[3 * rec[0] + q] - pnts[3 * rec[1] + q];
    return 1;
  }
  // A threshold of 1 or more switches the corner test off, so a point with two edges is no end
  // however sharply it bends.
  if (t >= 1.0f) return 0;
  double u1[3], u2[3], d;
  u(list[0], u1);
  u(list[1], u2);
  double s = sin2(u1, u2, &d);
  // A positive dot product means the path folds back by more than a right angle. It is a corner
  // whatever the sine, which becomes small again for a full reversal.
  if (d > 0) return 1;
  // With t at 0.5, a bend of 30 degrees has a squared sine of 0.25 and passes as smooth, while a
  // right angle has 1 and is a corner.
  return double(t) < s ? 1 : 0;
}

// Must run after the points change. A curve without points keeps the inverted box, which adds
// nothing when merged by minimum and maximum. The length is set to -1 because the old value no
// longer fits the points.
void mesh_curve_set_box(mesh_curve* c) {
  for (int k = 0; k < 3; ++k) {
    c->root.box_min[k] = FLT_MAX;
    c->root.box_max[k] = -FLT_MAX;
  }
  for (int i = 0; i < c->n_pnts; ++i)
    for (int k = 0; k < 3; ++k) {
      c->root.box_min[k] = std::min(c->root.box_min[k], c->pnts[3 * i + k]);
      c->root.box_max[k] = std::max(c->root.box_max[k], c->pnts[3 * i + k]);
    }
  c->length = -1.0;
}

// Splits the node's edges at the median of their midpoints along the widest axis and recurses.
// Nodes with fewer than ten edges stay leaves. Each split leaves at least one edge on both sides,
// so the recursion ends. The smallest size below each node is passed upwards.
void mesh_subcurve_build_tree(mesh_subcurve* node) {
  auto* c = static_cast<mesh_curve*>(node->owner);
  int n = node->n_edges;
  if (c->sizearray) {
    node->minsize = 1e10f;
    for (int i = 0; i < 2 * n; ++i) {
      float s = c->sizearray[node->edges[i]];
      GB_ASSERT(s >= 0.0f);
      node->minsize = std::min(node->minsize, s);
    }
  } else {
    node->minsize = c->max_size;
  }
  node->sub[0] = node->sub[1] = nullptr;
  if (n < 10) return;
  float smin[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, smax[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  std::vector<float> s(3 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      // The sum of both ends is twice the midpoint. The factor is the same for all edges, so it
      // changes neither the axis nor the order.
      float v = c->pnts[3 * node->edges[2 * i] + k] + c->pnts[3 * node->edges[2 * i + 1] + k];
      s[3 * static_cast<size_t>(i) + static_cast<size_t>(k)] = v;
      smin[k] = std::min(smin[k], v);
      smax[k] = std::max(smax[k], v);
    }
  int axis = -1;
  float ext = 0;
  for (int k = 0; k < 3; ++k)
    if (smax[k] - smin[k] > ext) {
      ext = smax[k] - smin[k];
      axis = k;
    }
  // No axis has any extent when all midpoints coincide, and the node stays a leaf whatever its
  // edge count.
  if (axis < 0) return;
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = s[3 * static_cast<size_t>(i) + static_cast<size_t>(axis)];
  std::sort(v.begin(), v.end());
  // Midpoint sums 0 to 9 give m = 4.5 and a split into five and five. The position is then moved
  // to the first value not below m, so that the child sizes agree with the "less than m" test that
  // hands out the edges.
  float m = (v[static_cast<size_t>(n / 2 - 1)] + v[static_cast<size_t>(n / 2)]) / 2;
  int j = n / 2;
  while (j > 0 && v[static_cast<size_t>(j - 1)] >= m) --j;
  while (j < n - 1 && v[static_cast<size_t>(j)] < m) ++j;
  int k = j;
  // Happens when many edges share the lowest value: if six of ten values are 1 and the rest
  // larger, m is 1 and nothing lies below it. The node then stays a leaf.
  if (k == 0 || k == n) return;
  mesh_subcurve* child[2];
  int room[2] = {k, n - k}, fill[2] = {0, 0};
  for (int q = 0; q < 2; ++q) {
    child[q] = proj_make<mesh_subcurve>();
    child[q]->owner = c;
    child[q]->edges = alloc<int>(2 * static_cast<int64_t>(room[q]));
    child[q]->n_edges = room[q];
    child[q]->minsize = c->max_size;
    for (int a = 0; a < 3; ++a) {
      child[q]->box_min[a] = FLT_MAX;
      child[q]->box_max[a] = -FLT_MAX;
    }
  }
  for (int i = 0; i < n; ++i) {
    // The same comparison as in the count above, so each child receives exactly the number of
    // edges it has room for.
    int q = s[3 * static_cast<size_t>(i) + static_cast<size_t>(axis)] < m ? 0 : 1;
    GB_ASSERT(fill[q] < room[q]);
    mesh_subcurve* ch = child[q];
    for (int e = 0; e < 2; ++e) {
      int p = node->edges[2 * i + e];
      ch->edges[2 * fill[q] + e] = p;
      for (int a = 0; a < 3; ++a) {
        ch->box_min[a] = std::min(ch->box_min[a], c->pnts[3 * p + a]);
        ch->box_max[a] = std::max(ch->box_max[a], c->pnts[3 * p + a]);
      }
    }
    ++fill[q];
  }
  // The root keeps its edges because they are also the edge list of the whole curve, which other
  // functions read. Inner nodes drop theirs once the children hold copies.
  if (node != &c->root) {
    proj_free(node->edges);
    node->edges = nullptr;
  }
  node->sub[0] = child[0];
  node->sub[1] = child[1];
  mesh_subcurve_build_tree(child[0]);
  mesh_subcurve_build_tree(child[1]);
  node->minsize = std::min(child[0]->minsize, child[1]->minsize);
}

// Recomputes the minima from the leaves upwards after sizes have changed, leaving the shape of the
// tree alone. Each node reads the sizes of its own owner, which for nodes of a piece is the piece.
float mesh_subcurve_reset_minsize(mesh_subcurve* node) {
  auto* c = static_cast<mesh_curve*>(node->owner);
  node->minsize = c->max_size;
  if (node->sub[0] && node->sub[1]) {
    float a = mesh_subcurve_reset_minsize(static_cast<mesh_subcurve*>(node->sub[0]));
    float b = mesh_subcurve_reset_minsize(static_cast<mesh_subcurve*>(node->sub[1]));
    node->minsize = std::min(a, b);
  } else if (c->sizearray && node->edges) {
    for (int i = 0; i < 2 * node->n_edges; ++i) {
      int p = node->edges[i];
      GB_ASSERT(p >= 0 && p < c->n_pnts);
      node->minsize = std::min(node->minsize, c->sizearray[p]);
    }
    GB_ASSERT(node->minsize > 0.0f);
  }
  return node->minsize;
}

namespace {

// Finds the representative of a record's group; a record whose fifth entry is itself is one. The
// second loop points the records on the way straight at it, so later searches are short. With the
// chain 3 to 2 to 1, a search from 3 returns 1 and links 3 directly to 1.
int find_group(int* records, int r) {
  int root = r;
  while (records[5 * root + 4] != root) root = records[5 * root + 4];
  while (records[5 * r + 4] != root) {
    int next = records[5 * r + 4];
    records[5 * r + 4] = root;
    r = next;
  }
  return root;
}

// Links end `end` of an unregistered piece to a vertex: the end goes to the head of the
// vertex's list of curve ends.
void link_piece_end(mesh_curve* c, int end, pre_point* v) {
  // The old head is saved in the curve before the vertex is pointed at this one. The other order
  // would lose the rest of the list.
  c->next[end] = v->first_curve;
  c->next_index[end] = v->first_curve_end;
  v->first_curve = c;
  v->first_curve_end = end;
  c->ends[end] = v;
}

}  // namespace

// Makes a named point in the model. A positive family gives a unique name derived from the family
// name, and other values are stored as family 0 with a name built from the point count. Returns
// null when the point cannot be created, so callers must test the result.
pre_point* new_topo_vertex(const double point[3], int family) {
  char name[1000];
  if (family > 0) {
    (void)pj_unique_pre_point_name(family_name(family), name);
  } else {
    std::snprintf(name, sizeof name, "topo_point/%d", pj_n_pre_points());
    family = 0;
  }
  int id = pj_new_pre_point(point, family, name, -1);
  return id >= 0 ? pj_pre_point(id) : nullptr;
}

// Cuts a mesh curve at its corners. Each edge starts as a group of its own, groups merge at points
// the curve runs through smoothly, and segment_curve_build makes a curve from each group left. The
// angle is in radians; at zero or below no corners are looked for, and just the unconnected parts
// are separated. With fewer than two groups the count stays 0 and the caller goes on with the
// whole curve.
void segment_curve(curve_record* curve, float angle, int* out_count, mesh_curve*** out_curves, int keep_map) {
  *out_count = 0;
  *out_curves = nullptr;
  if (!curve || curve->curve_type != MESH_CURVE) {
    myprintf("curve must be unstructured\n");
    return;
  }
  auto* c = static_cast<mesh_curve*>(curve);
  int np = c->n_pnts;
  edge_incidence inc;
  for (int i = 0; i < 2 * c->root.n_edges; ++i) GB_ASSERT(c->root.edges[i] < np);
  build_edge_incidence(np, c->root.n_edges, c->root.edges, &inc);
  float s = std::sin(angle);
  for (int i = 0; i < np; ++i) {
    int h = inc.heads[i];
    if (h < 0) continue;
    // Nothing is merged at a corner, but edges meeting there can still share a group by another
    // way round: a ring with a single corner stays in one piece. The sine is squared to match the
    // threshold of extract_points.
    if (angle > 0 && extract_points(i, inc.heads, inc.records, np, c->pnts, s * s, nullptr, nullptr)) continue;
    int root = find_group(inc.records, h);
    for (int r = h; r >= 0;) {
      const int* rec = inc.records + 5 * r;
      if (rec[0] != i && rec[1] != i) {
        myprintf("internal error in segment_curve\n");
        return;
      }
      int rr = find_group(inc.records, r);
      // The representative of the old group is relinked, not just the record itself, because the
      // other members reach the new group through it.
      inc.records[5 * rr + 4] = root;
      inc.records[5 * r + 4] = root;
      r = rec[0] == i ? rec[2] : rec[3];
    }
  }
  segment_curve_build(inc.n_records, inc.records, inc.heads, c, out_count, out_curves, 0, 0, 0.0f, keep_map);
}

// Turns groups of edge records into separate curves: it counts points and edges for each group,
// allocates, fills, and checks the fill against the counts. The group entries in records are
// rewritten. On success the caller owns the curves and the array, which is released with delete[].
// On failure, or with fewer than two groups, the count is 0 and the array null.
void segment_curve_build(int nr, int* records, const int* heads, const mesh_curve* c, int* out_count,
                         mesh_curve*** out_curves, int make_vertices, int vertex_family, float tolerance,
                         int keep_map) {
  *out_count = 0;
  *out_curves = nullptr;
  int np = c->n_pnts;
  // After this pass each record names its representative directly, so group_of is a plain read.
  for (int r = 0; r < nr; ++r) records[5 * r + 4] = find_group(records, r);
  auto group_of = [&](int r) { return records[5 * r + 4]; };
  // Vertices at the points where pieces meet, sorted along the axis of the largest extent.
  std::vector<pre_point*> vertices;
  int axis = 0;
  if (make_vertices) {
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int i = 0; i < np; ++i) {
      int h = heads[i];
      if (h < 0) continue;
      bool one = true;
      for (int r = h; r >= 0 && one;) {
        const int* rec = records + 5 * r;
        one = group_of(r) == group_of(h);
        r = rec[0] == i ? rec[2] : rec[3];
      }
      // A vertex is made where edges of different groups meet, not at free ends or at points
      // inside one piece.
      if (one) continue;
      double p[3] = {c->pnts[3 * i], c->pnts[3 * i + 1], c->pnts[3 * i + 2]};
      pre_point* v = new_topo_vertex(p, vertex_family);
      if (!v) continue;
      vertices.push_back(v);
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], c->pnts[3 * i + k]);
        hi[k] = std::max(hi[k], c->pnts[3 * i + k]);
      }
    }
    for (int k = 1; k < 3; ++k)
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    // Sorted by the same float key that the search for piece ends uses below.
    std::stable_sort(vertices.begin(), vertices.end(), [axis](const pre_point* a, const pre_point* b) {
      return static_cast<float>(a->location[axis]) < static_cast<float>(b->location[axis]);
    });
  }
  // Groups numbered in record order.
  std::vector<int> gid(static_cast<size_t>(nr), -1);
  int ng = 0;
  for (int r = 0; r < nr; ++r) {
    int g = group_of(r);
    if (gid[static_cast<size_t>(g)] < 0) gid[static_cast<size_t>(g)] = ng++;
  }
  // A single group means there is nothing to cut. No vertex exists in that case either, since no
  // point has edges of two groups.
  if (ng < 2) return;
  auto gnum = [&](int r) { return gid[static_cast<size_t>(group_of(r))]; };
  std::vector<int> ne(static_cast<size_t>(ng), 0), npts(static_cast<size_t>(ng), 0);
  for (int r = 0; r < nr; ++r) ++ne[static_cast<size_t>(gnum(r))];
  // Local number of each (record, end) in its group's curve.
  std::vector<int> local(2 * static_cast<size_t>(nr), -1);
  std::vector<int> seen;
  for (int i = 0; i < np; ++i) {
    seen.clear();
    for (int r = heads[i]; r >= 0;) {
      const int* rec = records + 5 * r;
      int g = gnum(r);
      if (std::find(seen.begin(), seen.end(), g) == seen.end()) seen.push_back(g);
      r = rec[0] == i ? rec[2] : rec[3];
    }
    // A point counts once for each group that meets there, so cut points are duplicated. The chain
    // 0-1-2 cut at 1 gives two pieces of two points each, four in total.
    for (int g : seen) ++npts[static_cast<size_t>(g)];
  }
  auto** out = new mesh_curve*[static_cast<size_t>(ng)];
  for (int g = 0; g < ng; ++g) {
    out[g] = new mesh_curve(npts[static_cast<size_t>(g)], ne[static_cast<size_t>(g)]);
    // The arrays have their full size already. The counts restart at zero and serve as fill
    // positions below.
    out[g]->n_pnts = 0;
    out[g]->root.n_edges = 0;
    for (int a = 0; a < 3; ++a) {
      out[g]->root.box_min[a] = FLT_MAX;
      out[g]->root.box_max[a] = -FLT_MAX;
    }
    if (keep_map) {
      out[g]->point_map = alloc<int>(npts[static_cast<size_t>(g)]);
      std::fill(out[g]->point_map, out[g]->point_map + npts[static_cast<size_t>(g)], -1);
    }
  }
  std::vector<int> gl;  // (group, local) pairs at the point
  for (int i = 0; i < np; ++i) {
    gl.clear();
    for (int r = heads[i]; r >= 0;) {
      const int* rec = records + 5 * r;
      int g = gnum(r);
      int l = -1;
      for (size_t q = 0; q < gl.size(); q += 2)
        if (gl[q] == g) l = gl[q + 1];
      // The first edge of a group seen at this point copies the point into the piece, and further
      // edges of the same group reuse that number.
      if (l < 0) {
        mesh_curve* pc = out[g];
        l = pc->n_pnts++;
        for (int a = 0; a < 3; ++a) {
          float v = c->pnts[3 * i + a];
          pc->pnts[3 * l + a] = v;
          pc->root.box_min[a] = std::min(pc->root.box_min[a], v);
          pc->root.box_max[a] = std::max(pc->root.box_max[a], v);
        }
        // When c has a map itself, the numbers are passed through it, so the new map refers to the
        // original curve.
        if (pc->point_map) pc->point_map[l] = c->point_map ? c->point_map[i] : i;
        gl.push_back(g);
        gl.push_back(l);
      }
      // A record is met twice, once from each of its points, and each visit fills one of its two
      // entries.
      local[2 * static_cast<size_t>(r) + (rec[0] == i ? 0 : 1)] = l;
      r = rec[0] == i ? rec[2] : rec[3];
    }
  }
  for (int r = 0; r < nr; ++r) {
    mesh_curve* pc = out[gnum(r)];
    // Edges go in by record order and keep their direction.
    int e = pc->root.n_edges++;
    pc->root.edges[2 * e] = local[2 * static_cast<size_t>(r)];
    pc->root.edges[2 * e + 1] = local[2 * static_cast<size_t>(r) + 1];
  }
  for (int g = 0; g < ng; ++g) {
    // Counting and filling walk the lists separately, so a difference means the lists are
    // inconsistent. All pieces and the new vertices are then removed, and the model keeps no
    // vertices without curves.
    if (out[g]->n_pnts != npts[static_cast<size_t>(g)] || out[g]->root.n_edges != ne[static_cast<size_t>(g)]) {
      myprintf(out[g]->n_pnts != npts[static_cast<size_t>(g)] ? "number of points not correct\n"
                                                                : "number of edges not correct\n");
      for (int q = 0; q < ng; ++q) delete out[q];
      delete[] out;
      for (pre_point* v : vertices) pj_delete_pre_point(v->id);
      return;
    }
    bool in_range = true;
    for (int e = 0; e < 2 * out[g]->root.n_edges; ++e)
      if (out[g]->root.edges[e] < 0 || out[g]->root.edges[e] >= out[g]->n_pnts) in_range = false;
    if (!in_range) {
      // Pieces with edges to points they lack cannot be used: none is handed out.
      myprintf("edge node out of range\n");
      for (int q = 0; q < ng; ++q) delete out[q];
      delete[] out;
      for (pre_point* v : vertices) pj_delete_pre_point(v->id);
      return;
    }
  }
  // Ends of open pieces take the nearest vertex within the tolerance.
  if (make_vertices && !vertices.empty()) {
    // Distances are compared squared and must be strictly smaller, so a tolerance of zero links
    // nothing.
    float t2 = tolerance * tolerance;
    std::vector<int> uses;
    for (int g = 0; g < ng; ++g) {
      mesh_curve* pc = out[g];
      uses.assign(static_cast<size_t>(pc->n_pnts), 0);
      for (int e = 0; e < 2 * pc->root.n_edges; ++e) {
        int p = pc->root.edges[e];
        if (p >= 0 && p < pc->n_pnts) ++uses[static_cast<size_t>(p)];
      }
      int ends[2], n_ends = 0;
      for (int p = 0; p < pc->n_pnts; ++p)
        if (uses[static_cast<size_t>(p)] == 1) {
          // Further ends are still counted but not stored, so the test below sees the true number
          // without writing past the array.
          if (n_ends < 2) ends[n_ends] = p;
          ++n_ends;
        }
      // Closed pieces have no ends and branched ones can have more than two. Both stay unlinked.
      if (n_ends != 2) continue;
      for (int end = 0; end < 2; ++end) {
        const float* q = pc->pnts + 3 * ends[end];
        float key = q[axis];
        // A vertex farther away than the tolerance along this axis cannot be within it in space,
        // so the scan covers just that window of the sorted list.
        auto first = std::lower_bound(vertices.begin(), vertices.end(), key - tolerance,
                                      [axis](const pre_point* v, float x) { return static_cast<float>(v->location[axis]) < x; });
        pre_point* best = nullptr;
        float best_d = t2;
        for (auto it = first; it != vertices.end() && static_cast<float>((*it)->location[axis]) <= key + tolerance; ++it) {
          float d = 0;
          for (int k = 0; k < 3; ++k) {
            float x = static_cast<float>((*it)->location[k]) - q[k];
            d += x * x;
          }
          if (d < best_d) {
            best_d = d;
            best = *it;
          }
        }
        if (best) link_piece_end(pc, end, best);
      }
    }
  }
  *out_count = ng;
  *out_curves = out;
}

// Builds the search tree once; later calls return at the flag. A curve with corners is cut into
// pieces that each get a tree, and those trees are joined under the curve's root. The sizes and
// limits have to be set beforehand, because the pieces take copies.
void mesh_curve_initialize_search(mesh_curve* c) {
  if (c->search_ready) return;
  c->search_ready = 1;
  int count = 0;
  mesh_curve** pieces = nullptr;
  // The angle is a quarter of pi, 45 degrees, and the point maps are kept so that results can be
  // given in the curve's own numbering.
  segment_curve(c, 0.7853982f, &count, &pieces, 1);
  if (count == 0) {
    mesh_subcurve_build_tree(&c->root);
    return;
  }
  // The pieces answer for the curve itself; their roots become leaves of the curve's tree.
  std::vector<mesh_subcurve*> roots;
  for (int i = 0; i < count; ++i) {
    mesh_curve* p = pieces[i];
    p->max_size = c->max_size;
    p->width = c->width;
    p->height_ratio = c->height_ratio;
    p->size_ratio = c->size_ratio;
    p->min_size = c->min_size;
    p->natural_size = c->natural_size;
    p->dev = c->dev;
    // The piece shares the curve's id without being registered, and clear_children recognises it
    // by that.
    p->id = c->id;
    if (c->sizearray) {
      p->sizearray = alloc<float>(p->n_pnts);
      // Sizes are copied through the map before the tree is built, because the build reads them
      // for its minima.
      for (int j = 0; j < p->n_pnts; ++j) p->sizearray[j] = c->sizearray[p->point_map[j]];
    }
    mesh_subcurve_build_tree(&p->root);
    p->search_ready = 1;
    roots.push_back(&p->root);
  }
  // Frees the array of pointers alone. The pieces live on through their roots in the tree and go
  // when clear_children reaches them.
  delete[] pieces;
  // Join the piece roots pairwise along the longest axis of their centres.
  struct builder {
    static sub_curve* join(std::vector<mesh_subcurve*>& r, size_t lo, size_t hi, curve_record* owner) {
      // A single entry is the piece's own root, which becomes a child as it is, without a node
      // around it.
      if (hi - lo == 1) return r[lo];
      float cmin[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, cmax[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (size_t i = lo; i < hi; ++i)
        for (int a = 0; a < 3; ++a) {
          float cc = r[i]->box_min[a] + r[i]->box_max[a];
          cmin[a] = std::min(cmin[a], cc);
          cmax[a] = std::max(cmax[a], cc);
        }
      int axis = 0;
      for (int a = 1; a < 3; ++a)
        if (cmax[a] - cmin[a] > cmax[axis] - cmin[axis]) axis = a;
      std::stable_sort(r.begin() + static_cast<long>(lo), r.begin() + static_cast<long>(hi),
                       [axis](const mesh_subcurve* x, const mesh_subcurve* y) {
                         return x->box_min[axis] + x->box_max[axis] < y->box_min[axis] + y->box_max[axis];
                       });
      size_t mid = lo + (hi - lo) / 2;
      auto* node = proj_make<mesh_subcurve>();
      // Joining nodes belong to the whole curve while the roots below them belong to pieces.
      // clear_children relies on this difference to find the pieces.
      node->owner = owner;
      node->sub[0] = join(r, lo, mid, owner);
      node->sub[1] = join(r, mid, hi, owner);
      node->minsize = std::min(node->sub[0]->minsize, node->sub[1]->minsize);
      for (int a = 0; a < 3; ++a) {
        node->box_min[a] = std::min(node->sub[0]->box_min[a], node->sub[1]->box_min[a]);
        node->box_max[a] = std::max(node->sub[0]->box_max[a], node->sub[1]->box_max[a]);
      }
      return node;
    }
  };
  // There are at least two pieces here, so neither half is empty.
  size_t half = roots.size() / 2;
  c->root.sub[0] = builder::join(roots, 0, half, c);
  c->root.sub[1] = builder::join(roots, half, roots.size(), c);
  c->root.minsize = std::min(c->root.sub[0]->minsize, c->root.sub[1]->minsize);
}

// Has to run before the points or edges are replaced, because the tree refers to them by number.
// Clearing the flag lets the next initialisation rebuild it.
void mesh_curve_free_search(mesh_curve* c) {
  c->search_ready = 0;
  clear_children(&c->root);
}

// Finds the nearest point on the edges below a node by searching both children; boxes are not used
// to skip any. Returns 0 when there are no edges, and the outputs are then left alone. Otherwise u
// runs from 0 at point a to 1 at point b, and the tangent is the unnormalised edge vector.
int mesh_subcurve_project(const mesh_subcurve* node, const double* p, double* out, double* tangent, double* u,
                          int* a, int* b) {
  // Below the root the owner can be a piece with its own points, so coordinates and map are taken
  // from the node's owner.
  auto* c = static_cast<const mesh_curve*>(node->owner);
  if (node->sub[0] && node->sub[1]) {
    double o1[3], t1[3], u1;
    int a1, b1;
    // The first child writes straight into the caller's outputs. The second uses locals that are
    // copied over if it is strictly nearer, so a tie keeps the first result.
    int f0 = mesh_subcurve_project(static_cast<const mesh_subcurve*>(node->sub[0]), p, out, tangent, u, a, b);
    int f1 = mesh_subcurve_project(static_cast<const mesh_subcurve*>(node->sub[1]), p, o1, t1, &u1, &a1, &b1);
    if (f1) {
      double d0 = 0, d1 = 0;
      for (int k = 0; k < 3; ++k) {
        d0 += (out[k] - p[k]) * (out[k] - p[k]);
        d1 += (o1[k] - p[k]) * (o1[k] - p[k]);
      }
      if (!f0 || d1 < d0) {
        std::memcpy(out, o1, sizeof o1);
        std::memcpy(tangent, t1, sizeof t1);
        *u = u1;
        *a = a1;
        *b = b1;
      }
    }
    return f0 || f1;
  }
  if (!node->edges || node->n_edges < 1) return 0;
  double best = DBL_MAX;
  for (int i = 0; i < node->n_edges; ++i) {
    int ia = node->edges[2 * i], ib = node->edges[2 * i + 1];
    const float* pa = c->pnts + 3 * ia;
    const float* pb = c->pnts + 3 * ib;
    double d[3], w[3], dd = 0, wd = 0;
    for (int k = 0; k < 3; ++k) {
      d[k] = double(pb[k]) - pa[k];
      w[k] = p[k] - pa[k];
      dd += d[k] * d[k];
      wd += w[k] * d[k];
    }
    // The clamp keeps the result on the edge. For an edge from (0,0,0) to (4,0,0) and the point
    // (5,3,0), 20/16 = 1.25 becomes 1 and the nearest point is (4,0,0). An edge of zero length
    // answers with its first point.
    double t = dd > 0 ? std::clamp(wd / dd, 0.0, 1.0) : 0.0;
    double q[3], d2 = 0;
    for (int k = 0; k < 3; ++k) {
      q[k] = pa[k] + t * d[k];
      d2 += (q[k] - p[k]) * (q[k] - p[k]);
    }
    if (d2 < best) {
      best = d2;
      std::memcpy(out, q, sizeof q);
      std::memcpy(tangent, d, sizeof d);
      *u = t;
      *a = c->point_map ? c->point_map[ia] : ia;
      *b = c->point_map ? c->point_map[ib] : ib;
    }
  }
  return 1;
}

// A count of -1 means not computed, as opposed to 0 for a curve without ends, such as a ring.
// Pointers handed out earlier by mesh_curve_end_points become invalid.
void mesh_curve_clear_end_points(mesh_curve* c) {
  c->end_point_count = -1;
  proj_free(c->end_pnts);
  proj_free(c->end_tans);
  c->end_pnts = c->end_tans = nullptr;
}

// Compares the cached ends with the present points and drops the cache when they disagree,
// returning 1. A return of 0 means either that they agree or that the curve is not a plain chain
// with its points in order, which is not checked.
int mesh_curve_check_end_points(mesh_curve* c) {
  if (!c || c->end_point_count != 2 || c->n_pnts < 2 || c->n_pnts != c->root.n_edges + 1) return 0;
  for (int i = 0; i < c->root.n_edges; ++i)
    if (c->root.edges[2 * i] != i || c->root.edges[2 * i + 1] != i + 1) return 0;
  const int last = c->n_pnts - 1;
  const float* ends[2] = {c->pnts, c->pnts + 3 * last};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 3; ++k)
      if (c->end_pnts[3 * e + k] != double(ends[e][k])) {
        myprintf("end_points out of date\n");
        mesh_curve_clear_end_points(c);
        return 1;
      }
  for (int e = 0; e < 2; ++e) {
    const float* a = e == 0 ? c->pnts : c->pnts + 3 * (last - 1);
    const float* b = a + 3;
    const double* t = c->end_tans + 3 * e;
    double tq = 0, tt = 0, qq = 0;
    for (int k = 0; k < 3; ++k) {
      const double q = double(b[k]) - a[k];
      tq += t[k] * q, tt += t[k] * t[k], qq += q * q;
    }
    // The squared cosine must reach 0.99, which allows about 5.7 degrees. Squaring ignores the
    // sign, as it must, since the cached tangents run against the edge direction.
    if (tq * tq < 0.99 * tt * qq) {
      myprintf("end_tans out of date\n");
      mesh_curve_clear_end_points(c);
      return 1;
    }
  }
  return 0;
}

// Computes the end points on the first call and returns the cached arrays afterwards, so code that
// changes the points has to clear the cache. The returned pointers belong to the curve.
int mesh_curve_end_points(mesh_curve* c, const double** points, const double** tangents) {
  if (c->end_point_count < 0) {
    edge_incidence inc;
    build_edge_incidence(c->n_pnts, c->root.n_edges, c->root.edges, &inc);
    std::vector<double> pts, tans;
    for (int k = 0; k < c->n_pnts; ++k) {
      float t[3];
      // The threshold of 1 leaves out bends, so free ends and junctions are collected. Junctions
      // come with a zero tangent.
      if (!extract_points(k, inc.heads, inc.records, c->n_pnts, c->pnts, 1.0f, t, nullptr)) continue;
      for (int q = 0; q < 3; ++q) {
        pts.push_back(c->pnts[3 * k + q]);
        tans.push_back(t[q]);
      }
    }
    c->end_point_count = static_cast<int>(pts.size() / 3);
    c->end_pnts = alloc<double>(static_cast<int64_t>(pts.size()));
    c->end_tans = alloc<double>(static_cast<int64_t>(tans.size()));
    if (!pts.empty()) {
      std::memcpy(c->end_pnts, pts.data(), sizeof(double) * pts.size());
      std::memcpy(c->end_tans, tans.data(), sizeof(double) * tans.size());
    }
  }
  if (points) *points = c->end_pnts;
  if (tangents) *tangents = c->end_tans;
  return c->end_point_count;
}

namespace {

// The other ends of the two edges at a point with exactly two edges; false otherwise.
bool two_neighbours(const edge_incidence& inc, int k, int* a, int* b) {
  int n = 0, o[2] = {-1, -1};
  // Stops at the third edge, which is enough to know that the point is not a simple one.
  for (int r = inc.heads[k]; r >= 0 && n <= 2;) {
    const int* rec = inc.records + 5 * r;
    if (n < 2) o[n] = rec[0] == k ? rec[1] : rec[0];
    ++n;
    r = rec[0] == k ? rec[2] : rec[3];
  }
  *a = o[0];
  *b = o[1];
  return n == 2;
}

// |a - b|^2 and the distance of p from the line through a and b.
void chord(const float* p, const float* a, const float* b, double* c2, double* h) {
  double d[3], w[3];
  for (int k = 0; k < 3; ++k) {
    d[k] = double(b[k]) - a[k];
    w[k] = double(p[k]) - a[k];
  }
  *c2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // The distance from the line is the length of the cross product divided by the chord length. It
  // is reported as 0 when both neighbours coincide.
  double x0 = d[1] * w[2] - d[2] * w[1], x1 = d[2] * w[0] - d[0] * w[2], x2 = d[0] * w[1] - d[1] * w[0];
  *h = *c2 > 0 ? std::sqrt((x0 * x0 + x1 * x1 + x2 * x2) / *c2) : 0.0;
}

}  // namespace

// Sets a size at each point from the bend there and the permitted deviation dev. With dev at zero
// or below there are no separate sizes and max_size holds throughout. Free ends, junctions and
// straight points also get max_size.
void mesh_curve_define_size_array(mesh_curve* c) {
  if (c->max_size <= 0) c->max_size = 1e10f;
  c->natural_size = c->max_size;
  if (c->dev <= 0) {
    proj_free(c->sizearray);
    c->sizearray = nullptr;
  } else {
    if (!c->sizearray) c->sizearray = alloc<float>(c->n_pnts);
    edge_incidence inc;
    build_edge_incidence(c->n_pnts, c->root.n_edges, c->root.edges, &inc);
    for (int k = 0; k < c->n_pnts; ++k) {
      float s = c->max_size;
      int a, b;
      if (two_neighbours(inc, k, &a, &b)) {
        double c2, h;
        chord(c->pnts + 3 * k, c->pnts + 3 * a, c->pnts + 3 * b, &c2, &h);
        if (c2 > 0 && h > 0) {
          // On a circular arc the height over the chord grows with the square of the chord, so
          // this is the chord length whose height is dev. A chord of 2 with height 0.5 and dev 0.1
          // gives sqrt(0.1 * 4 / 0.5), about 0.89. The upper limit is applied last and wins if the
          // limits conflict.
          double v = std::sqrt(double(c->dev) * c2 / h);
          v = std::max(v, double(c->min_size));
          v = std::min(v, double(c->max_size));
          s = static_cast<float>(v);
        }
      }
      c->sizearray[k] = s;
      c->natural_size = std::min(c->natural_size, s);
    }
  }
  // The tree's minima come from these sizes and have to follow each change.
  mesh_subcurve_reset_minsize(&c->root);
}

// Lowers the sizes at bends and does not raise any. The value x is the floor for the bend size and
// is itself lifted to min_size first.
void mesh_curve_set_natural_size(mesh_curve* c, float x) {
  x = std::max(x, c->min_size);
  if (!c->sizearray) {
    c->sizearray = alloc<float>(c->n_pnts);
    for (int k = 0; k < c->n_pnts; ++k) c->sizearray[k] = c->max_size;
  }
  pj_model* m = pj_current_model();
  double refinement = m ? m->natural_size_refinement : 10.0;
  edge_incidence inc;
  build_edge_incidence(c->n_pnts, c->root.n_edges, c->root.edges, &inc);
  for (int k = 0; k < c->n_pnts; ++k) {
    int a, b;
    if (two_neighbours(inc, k, &a, &b)) {
      double c2, h;
      const float* pa = c->pnts + 3 * a;
      const float* pb = c->pnts + 3 * b;
      chord(c->pnts + 3 * k, pa, pb, &c2, &h);
      double la = double(pa[0]) * pa[0] + double(pa[1]) * pa[1] + double(pa[2]) * pa[2];
      double lb = double(pb[0]) * pb[0] + double(pb[1]) * pb[1] + double(pb[2]) * pb[2];
      // Neighbours that coincide up to rounding, judged against the size of their coordinates, and
      // straight points count as having no bend. Their size then stays as it was.
      double R = (h == 0 || c2 <= 1e-14 * (la + lb)) ? FLT_MAX : c2 / (4 * h);
      // A squared chord of 4 and height 0.5 give R = 2. At refinement 10 that is a size of 1.34,
      // and at 20 it is 0.67, which x = 1 would lift to 1. A smaller size already present is kept.
      double v = std::min(double(c->sizearray[k]), std::max(double(x), R * 0.67 * 10 / refinement));
      c->sizearray[k] = static_cast<float>(v);
    }
    c->natural_size = std::min(c->natural_size, c->sizearray[k]);
  }
  mesh_subcurve_reset_minsize(&c->root);
}

// Copies the arrays into a new curve, adds it to the model and builds its search tree. Returns the
// id, or -1 when an edge names a missing point or the curve cannot be added. The edges are checked
// before anything is allocated.
int define_mesh_curve(const char* name, int family, int n, int m, const float* points, const int* edges,
                      int make_sizes) {
  for (int i = 0; i < 2 * m; ++i)
    if (edges[i] < 0 || edges[i] >= n) {
      myprintf("point index out of range\n");
      return -1;
    }
  auto* c = new mesh_curve(n, m);
  if (n > 0) std::memcpy(c->pnts, points, sizeof(float) * 3 * static_cast<size_t>(n));
  mesh_curve_set_box(c);
  if (m > 0) std::memcpy(c->root.edges, edges, sizeof(int) * 2 * static_cast<size_t>(m));
  if (make_sizes && n >= 2) {
    c->sizearray = alloc<float>(n);
    const float* p = c->pnts;
    auto seg = [&](int i, int j) { return dist(p + 3 * i, p + 3 * j); };
    if (n == 2) {
      c->sizearray[0] = c->sizearray[1] = seg(0, 1);
    } else {
      // The curve counts as closed when its last edge ends at the start of its first. Both ends
      // then share the mean of the first and last segment.
      bool closed = m > 0 && edges[2 * (m - 1) + 1] == edges[0];
      if (closed) {
        c->sizearray[0] = c->sizearray[n - 1] = (seg(0, 1) + seg(n - 2, n - 1)) / 2;
      } else {
        c->sizearray[0] = seg(0, 1);
        c->sizearray[n - 1] = seg(n - 2, n - 1);
      }
      // Neighbours are taken by point number and not from the edges, so the points are expected in
      // curve order. Positions 0, 1 and 3 on a line give sizes 1, 1.5 and 2, and max_size becomes
      // 2.
      for (int i = 1; i < n - 1; ++i) c->sizearray[i] = (seg(i - 1, i) + seg(i, i + 1)) / 2;
    }
    float mx = 0;
    for (int i = 0; i < n; ++i) mx = std::max(mx, c->sizearray[i]);
    c->max_size = mx;
    mesh_subcurve_reset_minsize(&c->root);
  }
  char valid[1000];
  (void)pj_valid_name(1, name ? name : "curve", valid);
  c->set_family(family);
  int id = pj_add_curve(c, valid, -1);
  if (id < 0) {
    // A curve the model did not take still belongs to this function.
    delete c;
    return -1;
  }
  // Comes after max_size, sizes and id are set, because the pieces made here copy them.
  mesh_curve_initialize_search(c);
  (void)family_update_dimension(family, 1);
  return id;
}

// Makes a separate curve with its own arrays. It is not added to the model, and neither the links
// to end vertices nor the tree below the root are copied. Without a new name it takes the name of
// the source.
mesh_curve* mesh_curve_duplicate(const mesh_curve* s, const char* new_name) {
  auto* c = new mesh_curve(s->n_pnts, s->root.n_edges);
  c->family = s->family;
  c->max_size = s->max_size;
  c->width = s->width;
  c->name = proj_strdup(new_name ? new_name : s->name);
  c->min_size = s->min_size;
  c->natural_size = s->natural_size;
  c->dev = s->dev;
  c->dscell_id = s->dscell_id;
  c->length = s->length;
  c->is_copy = 1;
  if (s->n_pnts > 0) std::memcpy(c->pnts, s->pnts, sizeof(float) * 3 * static_cast<size_t>(s->n_pnts));
  if (s->root.n_edges > 0)
    std::memcpy(c->root.edges, s->root.edges, sizeof(int) * 2 * static_cast<size_t>(s->root.n_edges));
  std::memcpy(c->root.box_min, s->root.box_min, sizeof c->root.box_min);
  std::memcpy(c->root.box_max, s->root.box_max, sizeof c->root.box_max);
  c->root.minsize = s->root.minsize;
  if (s->sizearray) {
    c->sizearray = alloc<float>(s->n_pnts);
    std::memcpy(c->sizearray, s->sizearray, sizeof(float) * static_cast<size_t>(s->n_pnts));
  }
  return c;
}

// The result goes into the curve's length field; the return value is 0 for success and -1 when the
// id names no mesh curve.
int mesh_curve_length(int id) {
  curve_record* r = pj_curve(id);
  if (!r || r->curve_type != MESH_CURVE) return -1;
  auto* c = static_cast<mesh_curve*>(r);
  double L = 0;
  for (int i = 0; i < c->root.n_edges; ++i) L += dist(c->pnts + 3 * c->root.edges[2 * i], c->pnts + 3 * c->root.edges[2 * i + 1]);
  c->length = L;
  return 0;
}

void mesh_curve_text_point(const mesh_curve* c, float* point, float* direction) {
  for (int k = 0; k < 3; ++k) point[k] = direction[k] = 0.0f;
  if (c->root.n_edges > 0) {
    // Takes the middle edge by number, not by length along the curve: edge 2 of five. The
    // direction is that edge's unnormalised vector, and it stays zero for a curve without edges.
    int e = c->root.n_edges / 2;
    const float* a = c->pnts + 3 * c->root.edges[2 * e];
    const float* b = c->pnts + 3 * c->root.edges[2 * e + 1];
    for (int k = 0; k < 3; ++k) {
      point[k] = (a[k] + b[k]) / 2;
      direction[k] = b[k] - a[k];
    }
  } else if (c->n_pnts > 0) {
    for (int k = 0; k < 3; ++k) point[k] = c->pnts[k];
  }
}

namespace {

// The points of a simple chain in chain order; false when the edges are not one.
bool chain_points(const mesh_curve* c, std::vector<int>* out) {
  out->clear();
  int m = c->root.n_edges;
  if (m == 0) {
    for (int i = 0; i < c->n_pnts; ++i) out->push_back(i);
    return true;
  }
  for (int i = 0; i < m; ++i) {
    // Each edge has to start where the previous one ended, so (0,1), (1,2) passes and gives 0, 1,
    // 2, while (0,1), (2,1) is refused.
    if (i > 0 && c->root.edges[2 * i] != c->root.edges[2 * i - 1]) return false;
    out->push_back(c->root.edges[2 * i]);
  }
  out->push_back(c->root.edges[2 * m - 1]);
  return true;
}

}  // namespace

// Merges two registered curves of one family at a shared vertex, then deletes the absorbed curve
// and the vertex. The survivor is returned and can be the one passed as b, because the two may be
// swapped. All refusals return null before either curve is changed.
mesh_curve* mesh_curve_join(mesh_curve* a, mesh_curve* b, int vertex) {
  if (!a || !b || a == b || a->curve_type != MESH_CURVE || b->curve_type != MESH_CURVE) return nullptr;
  if (a->family != b->family) return nullptr;
  for (mesh_curve* c : {a, b})
    if (!c->ends[0] || !c->ends[1] || c->ends[0] == c->ends[1]) return nullptr;
  pre_point* v = pj_pre_point(vertex);
  if (!v) return nullptr;
  // When a starts at the vertex and b does not, the two change places, so that the first runs into
  // the vertex and the second leaves it. Neither has to be reversed then.
  if (a->ends[0] == v && b->ends[0] != v) std::swap(a, b);
  int va = a->ends[1] == v ? 1 : a->ends[0] == v ? 0 : -1;
  int vb = b->ends[1] == v ? 1 : b->ends[0] == v ? 0 : -1;
  if (va < 0 || vb < 0) return nullptr;
  // Pieces of a search tree carry a registered curve's id, so the object itself is compared.
  if (pj_curve(a->id) != a || pj_curve(b->id) != b || a->n_pnts < 2 || b->n_pnts < 2) return nullptr;
  std::vector<int> ca, cb;
  if (!chain_points(a, &ca) || !chain_points(b, &cb)) return nullptr;
  bool backwards = va == vb;
  std::vector<int> bpart;  // b's chain without its copy of v, in the order it joins a
  if (va == 1) {
    // The shared point is dropped from b so that it appears once. If a has four points and b
    // three, the result has six points and five edges. When both curves end at the vertex, b is
    // added in reverse.
    if (vb == 0) bpart.assign(cb.begin() + 1, cb.end());
    else bpart.assign(cb.rbegin() + 1, cb.rend());
  } else {
    if (vb == 1) bpart.assign(cb.begin(), cb.end() - 1);
    else bpart.assign(cb.rbegin(), cb.rend() - 1);
  }
  std::vector<float> pts;
  auto push = [&](const mesh_curve* c, int p) {
    for (int k = 0; k < 3; ++k) pts.push_back(c->pnts[3 * p + k]);
  };
  if (va == 1) {
    for (int p : ca) push(a, p);
    for (int p : bpart) push(b, p);
  } else {
    for (int p : bpart) push(b, p);
    for (int p : ca) push(a, p);
  }
  (void)backwards;
  int np = static_cast<int>(pts.size() / 3);
  // The tree and the cached ends describe the old arrays, so they go before those are replaced.
  mesh_curve_free_search(a);
  mesh_curve_clear_end_points(a);
  proj_free(a->pnts);
  a->pnts = alloc<float>(3 * static_cast<int64_t>(np));
  std::memcpy(a->pnts, pts.data(), sizeof(float) * pts.size());
  a->n_pnts = np;
  proj_free(a->root.edges);
  a->root.n_edges = np - 1;
  a->root.edges = alloc<int>(2 * static_cast<int64_t>(np - 1));
  for (int i = 0; i < np - 1; ++i) {
    a->root.edges[2 * i] = i;
    a->root.edges[2 * i + 1] = i + 1;
  }
  // The old sizes describe the old points.
  proj_free(a->sizearray);
  a->sizearray = nullptr;
  mesh_curve_set_box(a);
  // Read before the links are cleared, since it becomes the new end of a.
  pre_point* far = b->ends[1 - vb];
  (void)pj_unset_curve_end(a->id, va);
  (void)pj_unset_curve_end(b->id, 1 - vb);
  (void)pj_unset_curve_end(b->id, vb);
  (void)pj_set_curve_end(a->id, va, far->id);
  // b is absorbed into a: its deletion is no undo step of its own.
  UndoManager* um = undo_data();
  if (um) undo_disable(um);
  pj_delete_curve(b->id, 0);
  if (um) undo_enable(um);
  // The sizes come first because the pieces made by the search copy them.
  mesh_curve_define_size_array(a);
  mesh_curve_initialize_search(a);
  pj_delete_pre_point(vertex);
  return a;
}

}  // namespace gridbrick
