// The operations table of the mesh (polyline) curve kind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/curve_kind.h"
#include "geometry/domain_file_curves.h"
#include "geometry/pre_point.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Adapts mesh curves to the generic curve interface: small functions with the table's signatures
// cast the generic record to mesh_curve and mostly forward to the mesh routines. The casts are
// unchecked, so the table may serve only records that really are mesh curves. Reading, writing,
// projection, orientation and segment walks all work on the same point array, optional size array
// and edge list held in the root node. make_table gathers the functions, and mesh_curve_kind hands
// out the one shared table.
mesh_curve* as_mesh(curve_record* c) { return static_cast<mesh_curve*>(c); }
const mesh_curve* as_mesh(const curve_record* c) { return static_cast<const mesh_curve*>(c); }

// The unstruct_curve section: "unstruct_curve n_points N n_edges M" and the data, or
// "unstruct_curve <domain file>" whose BAR_2 elements are the edges.
int read_section(FILE* input, printer_fn printer, int nw, char** words, const char* name, int define, int ident) {
  // Two words mean the keyword and a domain file; other counts are read as keyword and value
  // pairs. In the file form a call without define answers -1 whatever the reader returned, while
  // -2 marks an error.
  if (nw == 2) {
    int id = read_unstruct_curve_domain(words[1], name, define, ident, printer);
    if (!define) return -1;
    if (id < 0) {
      printer("error defining curve %s", name);
      return -2;
    }
    return id;
  }
  int n = 0, m = 0;
  // words[0] is the section keyword, so pairs start at 1 and may come in either order. A count
  // that is not given stays 0, and a repeated one takes its last value.
  for (int i = 1; i < nw; i += 2) {
    bool pts = std::strcmp(words[i], "n_points") == 0;
    if (!pts && std::strcmp(words[i], "n_edges") != 0) {
      printer("unrecognized arg %s to unstruct_curve\n", words[i]);
      return -2;
    }
    if (i + 1 >= nw) {
      printer(pts ? "missing arg to n_points" : "missing arg to n_edges");
      return -2;
    }
    int v;
    if (std::sscanf(words[i + 1], "%d", &v) != 1 || v < 0) {
      printer(pts ? "error scanning number of points\n" : "error scanning number of edges\n");
      return -2;
    }
    (pts ? n : m) = v;
  }
  // This only reports; the reader below still runs with m = 0 and its result is what the caller
  // gets.
  if (m == 0) printer("unstruct curve %s has no edges and is not being defined\n", name);
  return read_unstruct_curve(input, printer, n, m, name, define, ident);
}

int write_skips(const curve_record* c) { return as_mesh(c)->root.n_edges < 1; }

void write_section(const curve_record* r, FILE* f) {
  const mesh_curve* c = as_mesh(r);
  // Uses the keyword and value form that read_section parses, so a curve that came from a domain
  // file is written out with its data inline.
  std::fprintf(f, "unstruct_curve n_points %d n_edges %d\n", c->n_pnts, c->root.n_edges);
  for (int i = 0; i < c->n_pnts; ++i)
    std::fprintf(f, "%.8g %.8g %.8g\n", double(c->pnts[3 * i]), double(c->pnts[3 * i + 1]),
                 double(c->pnts[3 * i + 2]));
  for (int i = 0; i < c->root.n_edges; ++i) {
    int a = c->root.edges[2 * i], b = c->root.edges[2 * i + 1];
    if (a < 0 || b < 0 || a >= c->n_pnts || b >= c->n_pnts) {
      myprintf("point index out of range\n");
      continue;
    }
    std::fprintf(f, "%d %d\n", a, b);
  }
}

void finish_definition(curve_record* c) {
  mesh_curve_define_size_array(as_mesh(c));
  mesh_curve_initialize_search(as_mesh(c));
}

// The root is a member of the curve, so the returned pointer is good only as long as the curve
// itself.
sub_curve* tree(curve_record* c) { return &as_mesh(c)->root; }
void initialize_search(curve_record* c) { mesh_curve_initialize_search(as_mesh(c)); }
void free_search(curve_record* c) { mesh_curve_free_search(as_mesh(c)); }
int is_empty(const curve_record* c) { return as_mesh(c)->root.n_edges < 1; }
float reset_minsize(sub_curve* node) { return mesh_subcurve_reset_minsize(static_cast<mesh_subcurve*>(node)); }

int project_leaf(const sub_curve* leaf, const double p[3], double out[3], double tangent[3], curve_proj_record* rec) {
  double u = 0;
  int a = -1, b = -1;
  // A leaf that yields no projection returns 0 with rec untouched, so a caller may keep an earlier
  // result in it.
  if (!mesh_subcurve_project(static_cast<const mesh_subcurve*>(leaf), p, out, tangent, &u, &a, &b)) return 0;
  rec->u = u;
  rec->t = u;
  rec->a = a;
  rec->b = b;
  rec->extra = 0;
  return 1;
}

void complete_record(sub_curve* root, curve_proj_record* rec) { (void)mesh_subcurve_projection_parameter(root, rec); }

int end_points(curve_record* c, const double** points, const double** tangents) {
  return mesh_curve_end_points(as_mesh(c), points, tangents);
}

void text_point(const curve_record* c, float point[3], float direction[3]) {
  mesh_curve_text_point(as_mesh(c), point, direction);
}

int organize(curve_record* c) { return organized(as_mesh(c), 0); }

// The polyline evaluation runs from end 0: when the points run the other way they are turned
// around together with their sizes; edges stay (i, i + 1).
int prepare_polyline(curve_record* r) {
  mesh_curve* c = as_mesh(r);
  // Here 1 means the curve could not be organized and 0 that the polyline is ready, including when
  // an end is unset and the point order is left alone.
  if (!organized(c, 0)) return 1;
  if (c->ends[0] && c->ends[1] && c->n_pnts > 1) {
    const double* E0 = c->ends[0]->location;
    const double* E1 = c->ends[1]->location;
    const float* F = c->pnts;
    const float* L = c->pnts + 3 * (c->n_pnts - 1);
    auto dist = [](const double* a, const float* b) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
      return std::sqrt(s);
    };
    // Compares the two ways of pairing ends with the first and last point. With F at 0, L at 10,
    // E0 at 10 and E1 at 0 on a line, the sums are 20 and 0, so the points are turned. A tie, as
    // when both ends coincide, keeps the order.
    if (dist(E1, L) + dist(E0, F) > dist(E0, L) + dist(E1, F)) {
      // Point i trades places with point n_pnts - 1 - i, and a middle point stays put. Consecutive
      // points remain neighbours, which is why edges of the form (i, i + 1) stay valid without
      // being rewritten.
      for (int i = 0, j = c->n_pnts - 1; i < j; ++i, --j) {
        for (int k = 0; k < 3; ++k) std::swap(c->pnts[3 * i + k], c->pnts[3 * j + k]);
        if (c->sizearray) std::swap(c->sizearray[i], c->sizearray[j]);
      }
      // The search data and end points describe the old numbering. They are cleared only after the
      // comparison, because E0 and E1 are read through c->ends.
      mesh_curve_free_search(c);
      mesh_curve_clear_end_points(c);
    }
  }
  return 0;
}

void polyline(curve_record* c, int* count, const float** fpoints, const double**) {
  *count = as_mesh(c)->n_pnts;
  // Lends the curve's own array, not a copy, so the pointer goes stale once the points are
  // reallocated, as when a point is inserted. The points are floats, so the double output is left
  // unset.
  if (fpoints) *fpoints = as_mesh(c)->pnts;
}

int length(curve_record* c, double* out) {
  // The length routine takes the curve's id and its result is picked up from the record; on
  // failure out is not written.
  if (mesh_curve_length(c->id) != 0) return -1;
  *out = c->length;
  return 0;
}

int self_curve(curve_record* c, int family, const char* base, printer_fn printer, int** ids_out) {
  mesh_curve* mc = as_mesh(c);
  return self_curve_split(mc->n_pnts, mc->pnts, mc->root.n_edges, mc->root.edges, family, base, printer, 1, ids_out);
}

void define_size_array(curve_record* c) { mesh_curve_define_size_array(as_mesh(c)); }
void set_natural_size(curve_record* c, float size) { mesh_curve_set_natural_size(as_mesh(c), size); }
void clear_sizes(curve_record* c) { mesh_subcurve_reset_minsize(&as_mesh(c)->root); }

curve_record* duplicate(const curve_record* c, const char* new_name) { return mesh_curve_duplicate(as_mesh(c), new_name); }

int transform(curve_record* c, const float M[9], const float t[3]) {
  mesh_curve_transform(as_mesh(c), M, t);
  return 0;
}

void traverse_segments(curve_record* r, curve_segment_fn callback, curve_segment_ex_fn callback_ex, void* data) {
  mesh_curve* c = as_mesh(r);
  const mesh_subcurve& root = c->root;
  // Segment i covers the parameters i to i + 1 by its place in the edge list, so a skipped edge
  // leaves a gap instead of shifting later ones.
  for (int i = 0; i < root.n_edges; ++i) {
    int a = root.edges[2 * i], b = root.edges[2 * i + 1];
    if (a < 0 || b < 0 || a >= c->n_pnts || b >= c->n_pnts) continue;
    // The smaller end size rules the whole segment: 0.5 and 2 give 0.5. Without per-point sizes
    // the root's minsize stands in.
    float size = c->sizearray ? std::min(c->sizearray[a], c->sizearray[b]) : root.minsize;
    // When both callbacks are given only the plain one is called; the extended one also receives
    // the point numbers.
    if (callback) callback(c->pnts + 3 * a, c->pnts + 3 * b, double(i), double(i + 1), size, data);
    else if (callback_ex)
      callback_ex(c->pnts + 3 * a, c->pnts + 3 * b, double(i), double(i + 1), size, a, b, data);
  }
}

// Walks the tree depth first, child 0 before child 1. A nonzero callback result stops the walk at
// once and is passed up unchanged through each level; 0 means the walk ran to its end.
int node_segments(const sub_curve* node, sub_curve_segment_fn callback, void* data) {
  const auto* m = static_cast<const mesh_subcurve*>(node);
  // One child is enough to make an inner node, whose own edges are then not visited, so segments
  // are reported from leaves only.
  if (m->sub[0] || m->sub[1]) {
    for (const sub_curve* child : m->sub)
      if (child)
        if (int r = node_segments(child, callback, data)) return r;
    return 0;
  }
  // A leaf of a segmented curve belongs to its piece, whose points its edges number.
  const auto* c = static_cast<const mesh_curve*>(m->owner);
  for (int i = 0; i < m->n_edges; ++i) {
    const int a = m->edges[2 * i], b = m->edges[2 * i + 1];
    if (a < 0 || b < 0 || a >= c->n_pnts || b >= c->n_pnts) continue;
    const float size = c->sizearray ? std::min(c->sizearray[a], c->sizearray[b]) : m->minsize;
    if (int r = callback(c->pnts + 3 * a, c->pnts + 3 * b, size, data)) return r;
  }
  return 0;
}

curve_kind_ops make_table() {
  curve_kind_ops k;
  k.name = "unstruct_curve";
  k.section = "unstruct_curve";
  k.read_section = read_section;
  k.write_skips = write_skips;
  k.write_section = write_section;
  k.finish_definition = finish_definition;
  k.tree = tree;
  k.initialize_search = initialize_search;
  k.free_search = free_search;
  k.is_empty = is_empty;
  k.reset_minsize = reset_minsize;
  k.project_leaf = project_leaf;
  k.complete_record = complete_record;
  k.end_points = end_points;
  k.text_point = text_point;
  k.organize = organize;
  k.prepare_polyline = prepare_polyline;
  k.polyline = polyline;
  k.length = length;
  k.self_curve = self_curve;
  k.define_size_array = define_size_array;
  k.set_natural_size = set_natural_size;
  k.clear_sizes = clear_sizes;
  k.duplicate = duplicate;
  k.transform = transform;
  k.traverse_segments = traverse_segments;
  k.node_segments = node_segments;
  return k;
}

}  // namespace

const curve_kind_ops& mesh_curve_kind() {
  // Built on the first call and kept for the rest of the program, so callers may hold the
  // reference. The language makes this initialization happen once even when threads race to it.
  static const curve_kind_ops table = make_table();
  return table;
}

}  // namespace gridbrick
