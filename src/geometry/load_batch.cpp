// Loaded geometry sets (one per model file read) and the model's extent about a line.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"

namespace gridbrick {

// Appends a batch to the current model and returns its index, or -1 when no model is current. The
// ids are copied, so the caller keeps its array; a count of zero or less stores an empty batch
// without reading ids.
int pj_add_load_batch(int count, const int* ids, const float* box_min, const float* box_max) {
  pj_model* m = pj_current_model();
  if (!m) return -1;
  if (m->n_load_batches >= m->load_batch_capacity) {
    // Capacity goes 8, 16, 32 and so on. Only the pointer array may move, so a batch pointer got
    // from pj_load_batch outlives growth.
    int cap = m->load_batch_capacity ? 2 * m->load_batch_capacity : 8;
    m->load_batches = static_cast<load_batch**>(
        proj_realloc(m->load_batches, sizeof(load_batch*) * static_cast<uint64_t>(cap)));
    m->load_batch_capacity = cap;
  }
  load_batch* b = proj_make<load_batch>();
  b->count = count > 0 ? count : 0;
  if (b->count) {
    b->ids = static_cast<int*>(proj_malloc(sizeof(int) * static_cast<uint64_t>(b->count)));
    std::memcpy(b->ids, ids, sizeof(int) * static_cast<size_t>(b->count));
  }
  for (int k = 0; k < 3; ++k) {
    b->box_min[k] = box_min[k];
    b->box_max[k] = box_max[k];
  }
  // The given box is only a start: surface boxes can widen it but not shrink it. A surface whose
  // box query fails is skipped.
  for (int i = 0; i < b->count; ++i) {
    float box[6];
    if (pj_surface_bbox(b->ids[i], box) != 0) continue;
    for (int k = 0; k < 3; ++k) {
      if (box[k] < b->box_min[k]) b->box_min[k] = box[k];
      if (box[k + 3] > b->box_max[k]) b->box_max[k] = box[k + 3];
    }
  }
  m->load_batches[m->n_load_batches] = b;
  return m->n_load_batches++;
}

const load_batch* pj_load_batch(int i) {
  pj_model* m = pj_current_model();
  if (!m || i < 0 || i >= m->n_load_batches) return nullptr;
  return m->load_batches[i];
}

void pj_loaded_set_bbox(int i, float* min, float* max) {
  const load_batch* b = pj_load_batch(i);
  // A bad index gives an inverted box, which changes nothing when merged into another by min and
  // max.
  for (int k = 0; k < 3; ++k) {
    min[k] = b ? b->box_min[k] : FLT_MAX;
    max[k] = b ? b->box_max[k] : -FLT_MAX;
  }
}

int pj_n_load_batches() {
  pj_model* m = pj_current_model();
  return m ? m->n_load_batches : 0;
}

void pj_clear_load_batches(pj_model* m) {
  if (!m) return;
  // ids goes first, since its pointer lives in the batch.
  for (int i = 0; i < m->n_load_batches; ++i) {
    proj_free(m->load_batches[i]->ids);
    proj_destroy(m->load_batches[i]);
  }
  proj_free(m->load_batches);
  m->load_batches = nullptr;
  m->n_load_batches = 0;
  m->load_batch_capacity = 0;
}

namespace {

// Largest squared length of (corner - o) x d over the eight corners; the bits of c pick them, so 5
// is max x, min y, max z.
double box_line_value(const sub_surface* s, const double* o, const double* d) {
  double best = 0.0;
  for (int c = 0; c < 8; ++c) {
    float p[3] = {(c & 1) ? s->box_max[0] : s->box_min[0], (c & 2) ? s->box_max[1] : s->box_min[1],
                  (c & 4) ? s->box_max[2] : s->box_min[2]};
    float e[3];
    for (int k = 0; k < 3; ++k) e[k] = static_cast<float>(p[k] - o[k]);
    float x = static_cast<float>(e[1] * d[2] - e[2] * d[1]);
    float y = static_cast<float>(e[2] * d[0] - e[0] * d[2]);
    float z = static_cast<float>(e[0] * d[1] - e[1] * d[0]);
    double v = double(x) * x + double(y) * y + double(z) * z;
    if (v > best) best = v;
  }
  return best;
}

void max_from_line(const sub_surface* node, const double* o, const double* d, double* m) {
  if (!node) return;
  double v = box_line_value(node, o, d);
  // This skip counts on child boxes lying inside their parent's: nothing below could then beat the
  // best so far.
  if (v <= *m) return;
  // A node with an owner is a leaf of the combined tree: its box value is the answer.
  if (node->owner || (!node->subsurfs[0] && !node->subsurfs[1])) {
    *m = v;
    return;
  }
  max_from_line(node->subsurfs[0], o, d, m);
  max_from_line(node->subsurfs[1], o, d, m);
}

}  // namespace

// The value comes from leaf boxes, so it can exceed the true extent of the geometry. It is a
// distance only for a unit direction: a length of 2 doubles it.
float pj_max_distance_from_line(const double* origin, const double* direction) {
  sub_surface* root = pj_model_surface_tree(0);
  if (!root) return FLT_MAX;
  double m = 0.0;
  max_from_line(root, origin, direction, &m);
  return std::sqrt(static_cast<float>(m));
}

float pj_max_distance_from_line_f(const float* origin, const float* direction) {
  double o[3] = {origin[0], origin[1], origin[2]};
  double d[3] = {direction[0], direction[1], direction[2]};
  return pj_max_distance_from_line(o, d);
}

}  // namespace gridbrick
