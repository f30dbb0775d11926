// Density polyhedra of the model: records, the box tree, the size query, the stretch metric,
// the keyword and the writer text.
#include "geometry/density_poly.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/box_partition.h"
#include "geometry/convex_points.h"
#include "geometry/data_supply.h"
#include "geometry/model.h"
#include "geometry/model_entities.h"
#include "geometry/model_undo.h"
#include "geometry/proj_malloc.h"
#include "geoprim/point_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Keeps density polyhedra in an array of slots, where a slot number identifies a record and a
// deletion leaves a null behind. The size query builds a box tree over the records when it first
// needs one, with the polyhedra themselves as leaves, and entering, deleting or transforming a
// record drops that tree. Keyword text is parsed into a point array that passes through
// pj_new_density_poly to pj_enter_density_poly. Undo uses the same routes: a deletion writes the
// keyword text to the undo log, and its replay parses that text back into the old slot.
density_poly* slot(int i) {
  model_entities* e = pj_entities();
  if (!e || i < 0 || i >= static_cast<int>(e->density_polys.size())) return nullptr;
  return e->density_polys[static_cast<size_t>(i)];
}

density_poly* checked(int i) {
  density_poly* p = slot(i);
  if (!p) myprintf("poly index out of range\n");
  return p;
}

void free_tree(density_tree_node* n) {
  // The test reads the children of leaves as well, so the tree has to be freed while its polyhedra
  // still exist. Only the inner nodes made by build are destroyed here.
  if (!n || (!n->left && !n->right)) return;  // leaves are the polyhedra themselves
  free_tree(n->left);
  free_tree(n->right);
  proj_destroy(n);
}

void drop_tree(model_entities* e) {
  free_tree(e->density_tree);
  e->density_tree = nullptr;
}

// The box covers the whole reach of the polyhedron, not just its points, so that the tree search
// can reject by box alone. A record without points keeps an inverted box.
void update_box(density_poly* p) {
  for (int k = 0; k < 3; ++k) {
    p->box_min[k] = FLT_MAX;
    p->box_max[k] = -FLT_MAX;
  }
  for (int i = 0; i < p->npnts; ++i)
    for (int k = 0; k < 3; ++k) {
      float v = p->points[3 * i + k];
      if (v < p->box_min[k]) p->box_min[k] = v;
      if (v > p->box_max[k]) p->box_max[k] = v;
    }
  // The width counts in multiples of the element size. With size 1, width 2, size_ratio 1.5 and a
  // model maximum of 10, growth adds 9 / 0.5 = 18 and the box grows by 20 on each side.
  float e = p->width * p->size;
  if (p->size_ratio > 1.0f) {
    float grow = (pj_model_max_size() - p->size) / (p->size_ratio - 1.0f);
    // A ratio barely above 1 would give an enormous reach; the cap holds the growth part to a
    // million element sizes.
    float cap = p->size * 1e6f;
    e += grow < cap ? grow : cap;
  }
  for (int k = 0; k < 3; ++k) {
    p->box_min[k] -= e;
    p->box_max[k] += e;
  }
}

void free_poly(density_poly* p) {
  if (!p) return;
  proj_free(p->points);
  proj_free(p->name);
  proj_destroy(p);
}

// Builds the tree over items[lo, hi) and reorders that range in place. A single item is returned
// as its own leaf, so no node is allocated for it.
density_tree_node* build(std::vector<density_poly*>& items, size_t lo, size_t hi) {
  size_t n = hi - lo;
  if (n == 0) return nullptr;
  if (n == 1) return items[lo];
  std::vector<float> boxes(6 * n);
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      boxes[6 * i + static_cast<size_t>(k)] = items[lo + i]->box_min[k];
      boxes[6 * i + 3 + static_cast<size_t>(k)] = items[lo + i]->box_max[k];
    }
  std::vector<int> order(n);
  int split = partition_boxes(static_cast<int>(n), boxes.data(), order.data());
  // Both halves must be non-empty, or the recursion would not shrink and a child would be null
  // below. A split of 0 for five items becomes 2, giving halves of 2 and 3.
  if (split <= 0 || split >= static_cast<int>(n)) split = static_cast<int>(n / 2);
  // The permutation reads from a copy, because writing items in place would overwrite entries
  // still to be moved.
  std::vector<density_poly*> copy(items.begin() + static_cast<long>(lo), items.begin() + static_cast<long>(hi));
  for (size_t i = 0; i < n; ++i) items[lo + i] = copy[static_cast<size_t>(order[i])];
  auto* node = proj_make<density_tree_node>();
  node->left = build(items, lo, lo + static_cast<size_t>(split));
  node->right = build(items, lo + static_cast<size_t>(split), hi);
  // The smallest size in the subtree lets the search skip all of it when the query is already that
  // fine.
  node->size = node->left->size < node->right->size ? node->left->size : node->right->size;
  for (int k = 0; k < 3; ++k) {
    node->box_min[k] = std::fmin(node->left->box_min[k], node->right->box_min[k]);
    node->box_max[k] = std::fmax(node->left->box_max[k], node->right->box_max[k]);
  }
  return node;
}

// The hull distance, or, when its closest-point step fails (-1), the width of the slab that
// separates the two sets: a failure must never read as touching.
double hull_gap(const density_poly* p, const density_query& q) {
  const double dist = convex_hull_distance(p->npnts, p->points, q.npnts, q.points);
  if (dist >= 0.0) return dist;
  std::vector<classified_point> pts;
  pts.reserve(static_cast<size_t>(p->npnts + q.npnts));
  for (int i = 0; i < p->npnts; ++i) pts.push_back({p->points + 3 * i, 1});
  for (int i = 0; i < q.npnts; ++i) pts.push_back({q.points + 3 * i, 0});
  const float width = point_sets_separation(static_cast<int>(pts.size()), pts.data());
  return width > 0.0f ? double(width) : 0.0;
}

bool poly_matches(const density_poly* p, const density_query& q) {
  double dist = hull_gap(p, q);
  // Inside the constant zone a match needs no size test, because search has already required the
  // query to be coarser. Beyond it the allowed size grows linearly: size 1, width 2, ratio 1.5 and
  // distance 6 allow 1 + 4 * 0.5 = 3, so a query of size 4 matches and one of 2.5 does not.
  double ws = double(p->width) * p->size;
  if (dist <= ws) return true;
  return p->size_ratio > 1.0f && q.size > p->size + (dist - ws) * (p->size_ratio - 1.0);
}

const density_poly* search(const density_tree_node* n, const density_query& q) {
  // An equal size is no match. Written as a negated comparison, the test also rejects a NaN size.
  if (!n || !(n->size < q.size)) return nullptr;
  for (int k = 0; k < 3; ++k)
    if (n->box_max[k] < q.box_min[k] || q.box_max[k] < n->box_min[k]) return nullptr;
  if (!n->left && !n->right) {
    const auto* p = static_cast<const density_poly*>(n);
    return poly_matches(p, q) ? p : nullptr;
  }
  // The first match in tree order wins, left side first; it need not be the polyhedron with the
  // smallest size.
  if (const density_poly* p = search(n->left, q)) return p;
  return search(n->right, q);
}

}  // namespace

// Counts slots, including those emptied by deletion, so it is the upper bound for indices and not
// the number of live records.
int pj_n_density_polys() {
  model_entities* e = pj_entities();
  return e ? static_cast<int>(e->density_polys.size()) : 0;
}

int pj_density_poly_index(const char* name) {
  model_entities* e = pj_entities();
  if (!name || !e) return -1;
  for (size_t i = 0; i < e->density_polys.size(); ++i) {
    density_poly* p = e->density_polys[i];
    if (p && p->name && std::strcmp(p->name, name) == 0) return static_cast<int>(i);
  }
  return -1;
}

float pj_density_poly_size(int i) {
  density_poly* p = checked(i);
  return p ? p->size : 0.0f;
}
float pj_density_poly_width(int i) {
  density_poly* p = checked(i);
  return p ? p->width : 0.0f;
}
float pj_density_poly_size_ratio(int i) {
  density_poly* p = checked(i);
  return p ? p->size_ratio : 0.0f;
}
int pj_density_poly_npnts(int i) {
  // An index out of range prints a message and gives 0, while an empty slot gives -1 silently. A
  // loop over the slots can thus recognise deleted records.
  if (i < 0 || i >= pj_n_density_polys()) {
    myprintf("poly index out of range\n");
    return 0;
  }
  density_poly* p = slot(i);
  return p ? p->npnts : -1;
}
const float* pj_density_poly_points(int i) {
  density_poly* p = checked(i);
  return p ? p->points : nullptr;
}
const char* pj_density_poly_name(int i) {
  if (i < 0 || i >= pj_n_density_polys()) {
    myprintf("poly index out of range\n");
    return nullptr;
  }
  density_poly* p = slot(i);
  return p && p->name && *p->name ? p->name : nullptr;
}
void pj_density_poly_box(int i, float* min, float* max) {
  density_poly* p = checked(i);
  if (!p) return;
  for (int k = 0; k < 3; ++k) {
    min[k] = p->box_min[k];
    max[k] = p->box_max[k];
  }
}
// Each output pointer may be null. For a missing record the outputs stay untouched and the neutral
// factor 1 is returned.
double pj_density_poly_stretch(int i, float* size, double* direction, double* metric) {
  density_poly* p = checked(i);
  if (!p) return 1.0;
  if (size) *size = p->size;
  if (direction)
    for (int k = 0; k < 3; ++k) direction[k] = p->stretch_dir[k];
  if (metric) std::memcpy(metric, p->metric, sizeof p->metric);
  return p->stretch;
}
int pj_density_has_stretch() {
  model_entities* e = pj_entities();
  if (!e) return 0;
  for (density_poly* p : e->density_polys)
    if (p && p->stretch != 1.0f) return 1;
  return 0;
}

void density_stretch_metric(double s, const double* v, double* M) {
  GB_ASSERT(s > 0.0);
  double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  GB_ASSERT(l > 0.0);
  double d[3] = {v[0] / l, v[1] / l, v[2] / l};
  // M = I + (1/s - 1) d d^T: the metric shrinks lengths along d by the factor.
  double c = 1.0 / s - 1.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[3 * i + j] = (i == j ? 1.0 : 0.0) + c * d[i] * d[j];
}

// Takes ownership of the record and gives it a slot: a negative index appends, another one must
// name a free slot. Index 5 in an array of two grows it to six, with slots 2 to 4 left empty.
int pj_enter_density_poly(density_poly* record, int index) {
  model_entities* e = pj_entities(1);
  if (index < 0) {
    index = static_cast<int>(e->density_polys.size());
    e->density_polys.push_back(nullptr);
  } else if (index >= static_cast<int>(e->density_polys.size())) {
    e->density_polys.resize(static_cast<size_t>(index) + 1, nullptr);
  }
  GB_ASSERT(!e->density_polys[static_cast<size_t>(index)]);
  record->index = index;
  e->density_polys[static_cast<size_t>(index)] = record;
  update_box(record);
  drop_tree(e);
  // The undo entry holds only the index, which is enough for density_poly_remove_undo to delete
  // the record again.
  if (UndoManager* m = undo_data()) {
    UndoData d(1, 2);
    d.set_item(0, &index, sizeof index);
    model_undo_push(m, &d, &density_poly_remove_undo, 0);
  }
  return index;
}

const density_poly* density_poly_record(int i) { return slot(i); }

int pj_add_density_poly(density_poly* record) { return pj_enter_density_poly(record, -1); }

int pj_new_density_poly(int npnts, float* points, float size, const char* name, int index, float width,
                        float size_ratio, float stretch, const float* direction) {
  if (stretch != 1.0f) {
    double d[3] = {direction[0], direction[1], direction[2]};
    // The negated comparisons refuse NaN as well as zero. The direction is read only when the
    // stretch differs from 1, so it may be null otherwise.
    if (!(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 0.0) || !(stretch > 0.0f)) {
      myprintf("stretch direction of a density polyhedron must not be zero\n");
      // The function owns the points from the call on, so a refusal has to free them too.
      proj_free(points);
      return -1;
    }
  }
  auto* p = proj_make<density_poly>();
  p->npnts = npnts;
  p->points = points;
  p->size = size;
  p->width = width;
  p->size_ratio = size_ratio;
  p->stretch = stretch;
  if (stretch != 1.0f) {
    for (int k = 0; k < 3; ++k) p->stretch_dir[k] = direction[k];
    double d[3] = {direction[0], direction[1], direction[2]};
    density_stretch_metric(stretch, d, p->metric);
  }
  if (name && *name) {
    char valid[1000];
    (void)pj_valid_name(4, name, valid);
    p->name = proj_strdup(valid);
  }
  return pj_enter_density_poly(p, index);
}

// Makes a record that is in no slot yet; its index and reach box are set when it is entered. The
// points are duplicated because each record frees its own array, and the name comes from the
// argument, not from the source record.
density_poly* pj_copy_density_poly(const density_poly* r, const char* name) {
  auto* p = proj_make<density_poly>();
  p->size = r->size;
  p->width = r->width;
  p->size_ratio = r->size_ratio;
  p->npnts = r->npnts;
  if (r->npnts > 0) {
    p->points = static_cast<float*>(proj_malloc(sizeof(float) * 3 * static_cast<uint64_t>(r->npnts)));
    std::memcpy(p->points, r->points, sizeof(float) * 3 * static_cast<size_t>(r->npnts));
  }
  if (name) {
    char valid[1000];
    (void)pj_valid_name(4, name, valid);
    p->name = proj_strdup(valid);
  }
  return p;
}

void pj_delete_density_poly(int i) {
  density_poly* p = checked(i);
  if (!p) return;
  // The undo text must be written before the slot is cleared, since write_density_poly finds the
  // record through its index.
  if (UndoManager* m = undo_data()) {
    UndoData d(1, 2);
    d.set_item(0, &i, sizeof i);
    model_undo_push(m, &d, &density_poly_recreate_undo, 1);
    if (FILE* f = model_undo_text_log(m)) {
      write_density_poly(i, f, 182);
      std::fputs("return\n", f);
      std::fflush(f);
    }
  }
  model_entities* e = pj_entities();
  // The slot is emptied, not erased, so the indices of the other polyhedra stay valid. The tree is
  // then dropped before the record is freed, as free_tree still reads its leaves.
  e->density_polys[static_cast<size_t>(i)] = nullptr;
  drop_tree(e);
  free_poly(p);
}

void pj_delete_all_density_polys() {
  model_entities* e = pj_entities();
  if (!e) return;
  // The tree goes first, while its leaves are alive. No undo entry is made, and clearing the array
  // makes numbering start from 0 again.
  drop_tree(e);
  for (density_poly* p : e->density_polys) free_poly(p);
  e->density_polys.clear();
}

void pj_transform_density_poly(int i, const float* M, const float* t) {
  density_poly* p = checked(i);
  if (!p) return;
  if (UndoManager* m = undo_data()) {
    float inv[9], back[3];
    // A singular map cannot be undone; nothing is logged for it.
    if (mat3f_invert(M, inv) == 0) {
      // The inverse of q = M x + t is x = inv q - inv t, so the translation back is -inv t.
      // Doubling with t = (4, 0, 0) takes x = 1 to 6; the inverse gives 0.5 * 6 - 2 = 1.
      for (int k = 0; k < 3; ++k) back[k] = -(inv[3 * k] * t[0] + inv[3 * k + 1] * t[1] + inv[3 * k + 2] * t[2]);
      UndoData d(3, 2);
      d.set_item(0, &i, sizeof i);
      d.set_item(1, inv, sizeof inv);
      d.set_item(2, back, sizeof back);
      model_undo_push(m, &d, &density_poly_transform_undo, 2);
    }
  }
  for (int j = 0; j < p->npnts; ++j) {
    float* q = p->points + 3 * j;
    // The result is collected in r because all three rows need the old coordinates.
    float r[3];
    for (int k = 0; k < 3; ++k) r[k] = M[3 * k] * q[0] + M[3 * k + 1] * q[1] + M[3 * k + 2] * q[2] + t[k];
    for (int k = 0; k < 3; ++k) q[k] = r[k];
  }
  update_box(p);
  drop_tree(pj_entities());
}

int pj_density_poly_at(const density_query& query, int* out_index) {
  model_entities* e = pj_entities();
  if (!e) return 0;
  if (!e->density_tree) {
    std::vector<density_poly*> items;
    for (density_poly* p : e->density_polys)
      if (p) {
        // The reach depends on pj_model_max_size, which may have changed since the record was
        // entered, so the boxes are computed again before the tree is built.
        update_box(p);
        items.push_back(p);
      }
    e->density_tree = build(items, 0, items.size());
  }
  if (!e->density_tree) return 0;
  const density_poly* p = search(e->density_tree, query);
  if (!p) return 0;
  if (out_index) *out_index = p->index;
  return 1;
}

void pj_density_metric(const double* point, double* M) {
  static const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(M, I, sizeof I);
  model_entities* e = pj_entities();
  if (!e) return;
  for (density_poly* p : e->density_polys) {
    if (!p) continue;
    // Depth is the largest distance outside the reach box along one axis, and 0 inside or on it.
    double depth = 0;
    for (int k = 0; k < 3; ++k) {
      double out = std::fmax(p->box_min[k] - point[k], point[k] - p->box_max[k]);
      if (out > depth) depth = out;
    }
    if (depth > p->size) continue;
    if (depth == 0) {
      std::memcpy(M, p->metric, sizeof p->metric);
    } else {
      double s = p->stretch;
      double d[3] = {p->stretch_dir[0], p->stretch_dir[1], p->stretch_dir[2]};
      // The factor fades linearly from the full stretch at the box to 1 at one element size away.
      // With stretch 3, size 2 and depth 1 it is -2 * 1 / 2 + 3 = 2.
      density_stretch_metric((1.0 - s) * depth / p->size + s, d, M);
    }
    // The first polyhedron in slot order that is near enough decides the metric; later ones are
    // not blended in.
    return;
  }
}

void write_density_poly(int i, FILE* f, int version) {
  density_poly* p = slot(i);
  // Periodic copies are made again when the written model is read back.
  if (!p || p->npnts < 1 || p->periodic_copy) return;
  std::fprintf(f, "define_density_poly npnts %d size %.8g", p->npnts, double(p->size));
  // Versions below 50 get only the point count, size and name; the deletion log passes 182 and so
  // keeps width, ratio and stretch.
  if (version >= 50) {
    if (p->width > 0) std::fprintf(f, " width %.8g", double(p->width));
    if (p->size_ratio > 1) std::fprintf(f, " size_ratio %g", double(p->size_ratio));
    if (p->stretch != 1.0f)
      std::fprintf(f, " stretch %.8g %.14g %.14g %.14g", double(p->stretch), double(p->stretch_dir[0]),
                   double(p->stretch_dir[1]), double(p->stretch_dir[2]));
  }
  if (p->name && *p->name) std::fprintf(f, " name %s", p->name);
  std::fputc('\n', f);
  // Fourteen significant digits are more than the nine a float needs, so the coordinates read back
  // unchanged.
  for (int j = 0; j < p->npnts; ++j)
    std::fprintf(f, "%.14g %.14g %.14g\n", double(p->points[3 * j]), double(p->points[3 * j + 1]),
                 double(p->points[3 * j + 2]));
}

namespace {

// Shared by the defining and the parse-only command. Returns 0 on success and 1 after printing a
// message; without create nothing is stored, but the coordinate lines are still consumed so that
// the input stands behind them.
int density_keyword(int argc, char** argv, FILE* input, printer_fn printer, bool create, int index) {
  if (argc == 0) {
    printer("define a polyhedron specifying an element size");
    return 1;
  }
  const char* cmd = argc > 0 && argv ? argv[0] : "define_density_poly";
  auto usage = [&]() {
    printer("Usage: %s npnts %%d size %%f width %%f size_ratio %%f\n", cmd);
    printer("x y z triples on following lines");
    return 1;
  };
  if (argc < 0) return usage();
  int npnts = 0;
  float size = 0, width = 0, ratio = 0, stretch = 1, dir[3] = {1, 0, 0};
  const char* name = nullptr;
  for (int i = 1; i < argc; i += 2) {
    const char* w = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return usage();
    if (std::strcmp(w, "npnts") == 0) {
      if (std::sscanf(v, "%d", &npnts) != 1) return usage();
      if (npnts < 1) {
        printer("number of points must be positive");
        return 1;
      }
    } else if (std::strcmp(w, "size") == 0) {
      if (std::sscanf(v, "%f", &size) != 1) return usage();
      if (size <= 0) {
        printer("size must be positive");
        return 1;
      }
    } else if (std::strcmp(w, "width") == 0) {
      if (std::sscanf(v, "%f", &width) != 1) return usage();
      if (width < 0) {
        printer("width cannot be less than 0");
        return 1;
      }
    } else if (std::strcmp(w, "size_ratio") == 0) {
      if (std::sscanf(v, "%f", &ratio) != 1) return usage();
      if (!(ratio == 0 || ratio > 1)) {
        printer("ratio must be 0.0 or > 1.0");
        return 1;
      }
    } else if (std::strcmp(w, "stretch") == 0) {
      if (std::sscanf(v, "%f", &stretch) != 1) return usage();
      if (stretch < 1) {
        printer("stretch factor cannot be less than 1");
        return 1;
      }
      for (int k = 0; k < 3; ++k)
        if (i + 2 + k >= argc || std::sscanf(argv[i + 2 + k], "%f", &dir[k]) != 1) return usage();
      // Stretch takes four values instead of one. With the word at position 3, the factor is at 4
      // and the direction at 5 to 7; these 3 and the loop's 2 lead to the next word at 8.
      i += 3;
      if (stretch != 1.0f && !(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2] > 0.0f)) {
        // A zero direction would make the stretch metric undefined.
        printer("stretch direction must not be zero");
        return 1;
      }
    } else if (std::strcmp(w, "name") == 0) {
      // Only points into argv; the record gets its own copy when it is created.
      name = v;
    } else {
      return usage();
    }
  }
  // Grown as the lines arrive: a count beyond the data fails at its end, not in an allocation.
  std::vector<float> pts;
  char line[1000];
  for (int j = 0; j < npnts; ++j) {
    if (!comment_fgets(line, sizeof line, input)) {
      printer("error reading coordinate line");
      return 1;
    }
    if (!create) continue;
    // Read as double so that a value too large for float is caught before the narrowing.
    double xyz[3];
    if (std::sscanf(line, "%lf %lf %lf", &xyz[0], &xyz[1], &xyz[2]) != 3) {
      printer("error scanning coordinate line");
      return 1;
    }
    // The corners are kept as float: one that is not finite there makes the size box meaningless.
    for (int k = 0; k < 3; ++k) {
      if (!coordinate_fits_float(xyz[k])) {
        const std::string entity = std::string("density polyhedron ") + (name ? name : "") + " point " +
                                   std::to_string(j + 1);
        const char axis[2] = {"xyz"[k], 0};
        return refuse_coordinate(printer, entity.c_str(), axis, xyz[k], true, command_line_number(input));
      }
    }
    for (int k = 0; k < 3; ++k) pts.push_back(static_cast<float>(xyz[k]));
  }
  if (!create) return 0;
  float* owned = nullptr;
  if (npnts > 0) {
    // The points move to the model allocator because the record later releases them with
    // proj_free. Ownership passes on in the call below, even if that refuses the record.
    owned = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
    std::memcpy(owned, pts.data(), sizeof(float) * pts.size());
  }
  return pj_new_density_poly(npnts, owned, size, name, index, width, ratio, stretch, dir) < 0 ? 1 : 0;
}

}  // namespace

int define_density_poly_command(int argc, char** argv, FILE* input, printer_fn printer) {
  return density_keyword(argc, argv, input, printer, true, -1);
}

int define_density_poly_parse_only(int argc, char** argv, FILE* input, printer_fn printer) {
  return density_keyword(argc, argv, input, printer, false, -1);
}

namespace {

// Carries the wanted slot to the recreate handler, whose command signature has no place for it. It
// is set only while a replay runs; at -1 the handler reports an error.
int g_recreate_index = -1;

}  // namespace

int density_poly_recreate_handler(int argc, char** argv, FILE* input, printer_fn printer) {
  // Without arguments this only prints the help or usage text and creates nothing.
  if (argc <= 0) return density_keyword(argc, argv, input, printer, true, -1);
  int index = g_recreate_index;
  // A slot taken since the deletion is not overwritten.
  if (index >= 0 && !slot(index) && density_keyword(argc, argv, input, printer, true, index) == 0 && slot(index))
    return 2;
  std::fprintf(stderr, "Error in recreating the density polygon Id:%d\n", index);
  return 1;
}

int density_poly_remove_undo(UndoData* data) {
  int index;
  if (!undo_item(data, 0, &index)) return 0;
  // This is the ordinary deletion, so it records its own undo entry whenever undo_data supplies a
  // manager.
  pj_delete_density_poly(index);
  model_undo_mark("density", index, 1, "NOT_SET", "NOT_SET");
  return 0;
}

int density_poly_recreate_undo(UndoData* data) {
  int index;
  if (!undo_item(data, 0, &index)) return 0;
  // The index must be set before the text is replayed and reset afterwards, or a later call of the
  // handler could aim at a stale slot.
  g_recreate_index = index;
  (void)model_undo_run_text(nullptr, "density_undo%", "define_density_poly", &density_poly_recreate_handler);
  g_recreate_index = -1;
  model_undo_mark("density", index, 0, "NOT_SET", "NOT_SET");
  return 0;
}

int density_poly_transform_undo(UndoData* data) {
  int index;
  float inv[9], back[3];
  // All three items have to be read before the points are touched; a missing one leaves the
  // polyhedron as it is.
  if (!undo_item(data, 0, &index) || !undo_item(data, 1, &inv) || !undo_item(data, 2, &back)) return 0;
  pj_transform_density_poly(index, inv, back);
  model_undo_mark("density", index, 2, "transformed", "NOT_SET");
  return 0;
}

}  // namespace gridbrick
