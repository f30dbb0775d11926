// The current geometry model: lifecycle, saved-model stack, family referrers, size trees over the
// surfaces, post-load processing and the model-wide accessors.
#include "geometry/model.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "geometry/bodies.h"
#include "geometry/box_partition.h"
#include "geometry/curve.h"
#include "geometry/curve_kind.h"
#include "geometry/density_poly.h"
#include "geometry/material_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "geometry/model_entities.h"
#include "geometry/periodic.h"
#include "geometry/pre_point.h"
#include "geometry/tri_tree.h"
#include "geometry/trim_loop.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/parallel_lock.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

pj_model* g_current = nullptr;
std::vector<pj_model*>& saved_models() {
  static std::vector<pj_model*> stack;
  return stack;
}

struct referrer {
  family_referrer_fn callback;
  unstruct_mesh* data;
};
std::vector<referrer>& referrers() {
  static std::vector<referrer> list;
  return list;
}

// Takes the process-wide lock only while the model runs with locking on.
struct model_lock : parallel_lock_guard {
  model_lock() : parallel_lock_guard(proj_lock_enabled() != 0) {}
};

void free_surface_tree_nodes(sub_surface* node) {
  // Owner-less nodes belong to the combined trees; nodes with an owner belong to their surfaces.
  if (!node || node->owner) return;
  free_surface_tree_nodes(node->subsurfs[0]);
  free_surface_tree_nodes(node->subsurfs[1]);
  node->subsurfs[0] = node->subsurfs[1] = nullptr;
  proj_destroy(node);
}

void check_tree(const sub_surface* node) {
  if (!node) return;
  if (!node->subsurfs[0] && !node->owner) myprintf("illegal tree!\n");
  check_tree(node->subsurfs[0]);
  check_tree(node->subsurfs[1]);
}

inline void take_owner_sizes(sub_surface* child) {
  const surface_record* o = child->owner;
  if (o->size_ratio > 1.0f && o->tetra_size > 0.0f) {
    child->ratio = o->size_ratio;
    child->size = o->tetra_size;
  } else {
    child->ratio = 0.0f;
    child->size = 0.0f;
  }
}

sub_surface* combine_range(std::vector<sub_surface*>& nodes, size_t first, size_t n, std::vector<float>& boxes,
                           std::vector<int>& order) {
  if (n == 0) return nullptr;
  if (n == 1) {
    sub_surface* only = nodes[first];
    if (only->owner) take_owner_sizes(only);
    return only;
  }
  boxes.resize(6 * n);
  for (size_t i = 0; i < n; ++i) {
    const sub_surface* s = nodes[first + i];
    for (int k = 0; k < 3; ++k) {
      boxes[6 * i + k] = s->box_min[k];
      boxes[6 * i + 3 + k] = s->box_max[k];
    }
  }
  order.resize(n);
  int k = partition_boxes(static_cast<int>(n), boxes.data(), order.data());
  // Reorder this range so that the two groups are contiguous; recursion then works in place.
  std::vector<sub_surface*> reordered(n);
  for (size_t i = 0; i < n; ++i) reordered[i] = nodes[first + static_cast<size_t>(order[i])];
  for (size_t i = 0; i < n; ++i) nodes[first + i] = reordered[i];
  sub_surface* node = proj_make<sub_surface>();
  node->subsurfs[0] = combine_range(nodes, first, static_cast<size_t>(k), boxes, order);
  node->subsurfs[1] = combine_range(nodes, first + static_cast<size_t>(k), n - static_cast<size_t>(k), boxes, order);
  for (int k3 = 0; k3 < 3; ++k3) {
    node->box_min[k3] = FLT_MAX;
    node->box_max[k3] = -FLT_MAX;
  }
  float best_ratio = 0.0f, best_size = 0.0f;
  bool any = false;
  float minms = FLT_MAX;
  for (int c = 0; c < 2; ++c) {
    sub_surface* child = node->subsurfs[c];
    if (!child) continue;
    float widen = 0.0f;
    if (child->owner) {
      widen = child->owner->tetra_size * child->owner->width;
      take_owner_sizes(child);
    }
    for (int k3 = 0; k3 < 3; ++k3) {
      float lo = child->box_min[k3] - widen, hi = child->box_max[k3] + widen;
      if (lo < node->box_min[k3]) node->box_min[k3] = lo;
      if (hi > node->box_max[k3]) node->box_max[k3] = hi;
    }
    if (child->ratio > 1.0f && child->size > 0.0f) {
      if (!any || child->ratio < best_ratio) best_ratio = child->ratio;
      if (!any || child->size < best_size) best_size = child->size;
      any = true;
    }
    if (child->minms < minms) minms = child->minms;
  }
  node->ratio = best_ratio;
  node->size = best_size;
  node->minms = minms;
  GB_ASSERT(node->minms > 0.0f);
  return node;
}

void build_surface_trees(pj_model* m) {
  if (m->model_surface_tree || m->n_surfaces == 0) return;
  int was_changed = m->sizes_changed;
  int maxf = -1;
  for (int i = 0; i < m->n_surfaces; ++i)
    if (m->surfaces[i] && m->surfaces[i]->family > maxf) maxf = m->surfaces[i]->family;
  m->max_surface_family = maxf;
  if (maxf < 0) return;
  proj_free(m->family_surface_trees);
  m->family_surface_trees =
      static_cast<sub_surface**>(proj_malloc(sizeof(sub_surface*) * static_cast<uint64_t>(maxf + 1)));
  std::vector<sub_surface*> leaves;
  std::vector<float> boxes;
  std::vector<int> order;
  std::vector<sub_surface*> roots;
  for (int f = 0; f <= maxf; ++f) {
    leaves.clear();
    for (int i = 0; i < m->n_surfaces; ++i) {
      surface_record* s = m->surfaces[i];
      if (!s || s->family != f) continue;
      if (const surface_kind_ops* k = surface_kind_of(s); k && k->borrows_geometry) continue;
      sub_surface* root = subsurface(s);
      if (!root) continue;
      check_tree(root);
      leaves.push_back(root);
    }
    m->family_surface_trees[f] = combine_range(leaves, 0, leaves.size(), boxes, order);
    if (m->family_surface_trees[f]) roots.push_back(m->family_surface_trees[f]);
  }
  m->model_surface_tree = combine_range(roots, 0, roots.size(), boxes, order);
  check_tree(m->model_surface_tree);
  if (!was_changed) m->sizes_changed = 0;
}

void free_text(char*& p) {
  proj_free(p);
  p = nullptr;
}

}  // namespace

// ---- lifecycle ------------------------------------------------------------------------------

pj_model* pj_current_model() { return g_current; }

void pj_set_current_model(pj_model* model) { g_current = model; }

pj_model* pj_new_model() {
  pj_model* m = proj_make<pj_model>();
  parallel_init();
  parallel_lock_guard lock;
  pj_model* const previous = g_current;
  g_current = m;
  try {
    for (const referrer& r : referrers()) r.callback(r.data);
  } catch (...) {
    g_current = previous;
    throw;
  }
  g_current = previous;
  return m;
}

void pj_destroy_model(pj_model* m) {
  if (!m) return;
  pj_model* previous = g_current;
  // The teardown helpers of the entity kinds work on the current model.
  g_current = m;
  for (meshing_parameter* p = m->meshing_parameters; p;) {
    meshing_parameter* next = p->next;
    proj_free(p->name);
    proj_free(p->value);
    proj_free(p);
    p = next;
  }
  m->meshing_parameters = nullptr;
  delete m->surface_names;
  m->surface_names = nullptr;
  free_text(m->units);
  for (header_comment* h = m->header_first; h;) {
    header_comment* next = h->next;
    proj_free(h->text);
    proj_free(h);
    h = next;
  }
  m->header_first = m->header_last = nullptr;
  free_text(m->directory);
  free_text(m->family_boco_file);
  proj_free(m->family_surface_trees);
  m->family_surface_trees = nullptr;
  m->max_surface_family = -1;
  m->projection_mode = 0;
  pj_clear_load_batches(m);
  // The combined tree's inner nodes go before the surfaces whose roots are its leaves.
  free_surface_tree_nodes(m->model_surface_tree);
  m->model_surface_tree = nullptr;
  pj_delete_all_surfaces(m);
  pj_delete_all_material_points();
  pj_release_entities(m);
  m->flags &= ~1;
  g_current = previous == m ? nullptr : previous;
  proj_destroy(m);
}

void pj_delete_model(int /*log_for_undo*/) {
  if (!g_current) return;
  pj_model* m = g_current;
  pj_destroy_model(m);
  g_current = nullptr;
  unmap_model();
}

int pj_model_exists() { return g_current != nullptr; }

int pj_model_is_empty() {
  if (!g_current) return 1;
  return pj_n_surfaces() == 0 && pj_n_curves() == 0 && pj_n_material_points() == 0 && pj_n_pre_points() == 0 &&
         pj_n_density_polys() == 0;
}

int pj_model_ensure() {
  parallel_init();
  if (!g_current) g_current = pj_new_model();
  return g_current != nullptr;
}

void pj_push_model() {
  if (!g_current) return;
  saved_models().push_back(g_current);
  g_current = nullptr;
}

void pj_pop_model() {
  pj_delete_model(0);
  auto& stack = saved_models();
  if (!stack.empty()) {
    g_current = stack.back();
    stack.pop_back();
  }
}

int pj_n_saved_models() { return static_cast<int>(saved_models().size()); }

// ---- trees ----------------------------------------------------------------------------------

sub_surface* combine_surface_nodes(int n, sub_surface** nodes) {
  if (n <= 0) return nullptr;
  std::vector<sub_surface*> list(nodes, nodes + n);
  std::vector<float> boxes;
  std::vector<int> order;
  return combine_range(list, 0, list.size(), boxes, order);
}

void pj_set_tree_workers(int n) {
  if (g_current) g_current->tree_workers = n < 1 ? 1 : n;
}

int pj_tree_workers() { return g_current ? g_current->tree_workers : 1; }

sub_surface* pj_model_surface_tree(int lock_held) {
  pj_model* m = g_current;
  if (!m) return nullptr;
  if (!m->model_surface_tree && m->n_surfaces > 0) {
    parallel_lock_guard lock(!lock_held);
    build_surface_trees(m);
  }
  return m->model_surface_tree;
}

sub_surface* pj_family_surface_tree(int family) {
  pj_model* m = g_current;
  if (!m) return nullptr;
  if (!m->family_surface_trees && m->n_surfaces > 0) {
    // A surface removed from the combined tree takes the family array with it: build both again.
    if (m->model_surface_tree) pj_invalidate_surface_tree();
    pj_model_surface_tree(0);
  }
  if (!m->family_surface_trees || family < 0 || family > m->max_surface_family) return nullptr;
  return m->family_surface_trees[family];
}

void pj_invalidate_surface_tree() {
  pj_model* m = g_current;
  if (!m) return;
  model_lock lock;
  proj_free(m->family_surface_trees);
  m->family_surface_trees = nullptr;
  m->max_surface_family = -1;
  free_surface_tree_nodes(m->model_surface_tree);
  m->model_surface_tree = nullptr;
}

void pj_update_natural_sizes(int lock_held) {
  pj_model* m = g_current;
  if (!m || !m->sizes_changed) return;
  parallel_lock_guard lock(!lock_held);
  pj_invalidate_surface_tree();
  m->min_natural_size = m->natural_size;
  m->min_tree_size = FLT_MAX;
  for (int i = 0; i < pj_n_curves(); ++i) {
    curve_record* c = pj_curve(i);
    if (!c || c->dormant) continue;
    curve_define_size_array(c);
    if (m->natural_size > 0.0f) {
      float n = m->natural_size;
      if (c->min_size > 0.0f && c->min_size < n) n = c->min_size;
      c->natural_size = n;
      if (n < m->min_natural_size) m->min_natural_size = n;
      curve_set_natural_size(c, n);
      const curve_kind_ops* k = curve_kind_of(c);
      const sub_curve* root = k && k->tree ? k->tree(c) : nullptr;
      if (root && root->minsize < m->min_tree_size) m->min_tree_size = root->minsize;
    }
  }
  for (int i = 0; i < m->n_surfaces; ++i) {
    surface_record* s = m->surfaces[i];
    if (!s) continue;
    define_sizearray(s);
    if (m->natural_size > 0.0f) {
      float n = m->natural_size;
      if (s->min > 0.0f && s->min < n) n = s->min;
      if (n < m->min_natural_size) m->min_natural_size = n;
      surface_set_natural_size(s, n);
      sub_surface* root = define_surface_search(s);
      if (root && root->minms < m->min_tree_size) m->min_tree_size = root->minms;
    }
  }
  m->sizes_changed = 0;
}

int pj_n_family_surfaces(int family) {
  pj_model* m = g_current;
  if (!m) return 0;
  int n = 0;
  for (int i = 0; i < m->n_surfaces; ++i)
    if (m->surfaces[i] && m->surfaces[i]->family == family) ++n;
  return n;
}

// ---- post-load processing -----------------------------------------------------------------

int pj_finish_model(float max_size, printer_fn printer, int report) {
  if (!g_current) g_current = pj_new_model();
  pj_model* m = g_current;
  {
    model_lock lock;
    m->max_size = max_size <= 0.0f ? 1e10f : max_size;
    m->finished = 1;
  }
  pj_link_model_coedges();
  pj_resolve_curve_ends();
  pj_swap_reversed_curve_ends();
  pj_split_model_loops(printer, report);
  pj_repair_model_loops(printer, report);
  // The copies are made once per model: a second define_model would copy the originals again.
  if (m->periodic_duplicated) return 0;
  const int r = pj_periodic_duplicate(m, printer);
  if (r == 0 && m->periodic_kind != 0) m->periodic_duplicated = 1;
  return r;
}

// ---- accessors ----------------------------------------------------------------------------

float pj_model_max_size() { return g_current ? g_current->max_size : 0.0f; }

void pj_set_model_max_size(float size) {
  if (!g_current) return;
  model_lock lock;
  g_current->max_size = (size <= 0.0f || size == 1e10f) ? 1e10f : size;
  g_current->finished = 1;
}

int pj_model_size_cap(float* out) {
  model_lock lock;
  float cap = g_current ? g_current->size_cap : 1e10f;
  if (cap < 1e10f) {
    if (out) *out = cap;
    return 1;
  }
  if (out) *out = 1e10f;
  return 0;
}

void pj_natural_size_params(float* natural_size, float* refinement, float* cells_in_gap,
                            int* ignore_wall_thickness) {
  pj_model* m = g_current;
  if (natural_size) *natural_size = m ? m->natural_size : 0.0f;
  if (refinement) *refinement = m ? m->natural_size_refinement : 0.0f;
  if (cells_in_gap) *cells_in_gap = m ? m->n_cells_in_gap : 0.0f;
  if (ignore_wall_thickness) *ignore_wall_thickness = m ? m->ignore_wall_thickness : 0;
}

float pj_reference_size() { return g_current ? g_current->reference_size : 0.0f; }

void pj_prism_parameters(prism_parameters* out) {
  if (!out) return;
  model_lock lock;
  *out = g_current ? g_current->prism : prism_parameters{};
}

void pj_set_prism_parameters(const prism_parameters& v) {
  if (!g_current) return;
  model_lock lock;
  int law = g_current->prism.law;
  g_current->prism = v;
  g_current->prism.law = (v.law >= 0 && v.law <= 3) ? v.law : law;
}

void pj_set_meshing_parameter(const char* name, const char* value) {
  if (!g_current || !name) return;
  model_lock lock;
  for (meshing_parameter* p = g_current->meshing_parameters; p; p = p->next) {
    if (std::strcmp(p->name, name) == 0) {
      proj_free(p->value);
      p->value = proj_strdup(value ? value : "");
      return;
    }
  }
  meshing_parameter* p = static_cast<meshing_parameter*>(proj_malloc(sizeof(meshing_parameter)));
  p->name = proj_strdup(name);
  p->value = proj_strdup(value ? value : "");
  p->next = g_current->meshing_parameters;
  g_current->meshing_parameters = p;
}

const char* pj_meshing_parameter(const char* name) {
  if (!g_current || !name) return nullptr;
  for (meshing_parameter* p = g_current->meshing_parameters; p; p = p->next)
    if (std::strcmp(p->name, name) == 0) return p->value;
  return nullptr;
}

const char* pj_family_boco_file() {
  if (!g_current) return "";
  return g_current->family_boco_file ? g_current->family_boco_file : "";
}

void pj_set_family_boco_file(const char* text) {
  if (!g_current) return;
  char* copy = proj_strdup(text ? text : "");
  proj_free(g_current->family_boco_file);
  g_current->family_boco_file = copy;
}

void pj_model_changed() {
  if (!g_current) return;
  model_lock lock;
  ++g_current->change_count;
}

int pj_model_bbox(float* min, float* max) {
  for (int k = 0; k < 3; ++k) {
    min[k] = FLT_MAX;
    max[k] = -FLT_MAX;
  }
  pj_model* m = g_current;
  if (!m) return 1;
  bool any = false;
  auto grow = [&](const float* lo, const float* hi) {
    if (lo[0] > hi[0]) return;
    for (int k = 0; k < 3; ++k) {
      if (lo[k] < min[k]) min[k] = lo[k];
      if (hi[k] > max[k]) max[k] = hi[k];
    }
    any = true;
  };
  for (int i = 0; i < m->n_surfaces; ++i) {
    float box[6];
    if (pj_surface_bbox(i, box) == 0) grow(box, box + 3);
  }
  // A model of curves and points alone has an extent too (the topology build's radius).
  for (int i = 0; i < pj_n_curves(); ++i) {
    float lo[3], hi[3];
    if (pj_curve(i) && pj_curve_bbox(i, lo, hi)) grow(lo, hi);
  }
  for (int i = 0; i < pj_n_pre_points(); ++i) {
    float p[3];
    if (pj_pre_point(i) && !pj_pre_point_is_dormant(i) && pj_pre_point_location_f(i, p, 0) == 0) grow(p, p);
  }
  return any ? 0 : 1;
}

void pj_add_header_comment(const char* text) {
  pj_model* m = g_current;
  if (!m || !text) return;
  if (m->header_last && std::strcmp(m->header_last->text, text) == 0) return;
  header_comment* h = static_cast<header_comment*>(proj_malloc(sizeof(header_comment)));
  h->text = proj_strdup(text);
  h->next = nullptr;
  if (m->header_last)
    m->header_last->next = h;
  else
    m->header_first = h;
  m->header_last = h;
}

int pj_n_header_comments() {
  int n = 0;
  if (g_current)
    for (header_comment* h = g_current->header_first; h; h = h->next) ++n;
  return n;
}

const char* pj_header_comment(int i) {
  if (!g_current || i < 0) return nullptr;
  for (header_comment* h = g_current->header_first; h; h = h->next)
    if (i-- == 0) return h->text;
  return nullptr;
}

const char* const pj_entity_kind_names[10] = {"point", "curve", "surface", "material", "density",
                                              "loop",  "body",  "shell",   "lump",     "solid"};

int pj_entity_kind(const char* kind_word, const char* name, int* kind, int* index) {
  int k = -1;
  for (int i = 0; i < 10; ++i)
    if (kind_word && std::strcmp(kind_word, pj_entity_kind_names[i]) == 0) k = i;
  int idx = -1;
  switch (k) {
    case 0:
      idx = pj_pre_point_index(name);
      break;
    case 1:
      idx = name ? pj_curve_index(name) : -1;
      break;
    case 2:
    case 5:
      idx = pj_surface_index(name);
      break;
    case 3:
      idx = pj_material_point_index(name);
      break;
    case 4:
      idx = name ? pj_density_poly_index(name) : -1;
      break;
    case 6:
      idx = pj_body_index(name);
      break;
    case 7:
      idx = pj_shell_index(name);
      break;
    case 8:
      idx = pj_lump_index(name);
      break;
    case 9:
      idx = pj_solid_index(name);
      break;
    default:
      // An unknown kind word resolves nothing.
      break;
  }
  if (kind) *kind = k < 0 ? 0 : k;
  if (index) *index = idx;
  return idx >= 0;
}

const char* pj_entity_name(int kind, int index) {
  switch (kind) {
    case 0: {
      const pre_point* p = pj_pre_point(index);
      return p ? p->name : nullptr;
    }
    case 1:
      return pj_curve(index) ? pj_curve_name(index) : nullptr;
    case 2:
    case 5:
      return pj_surface(index) ? pj_surface_name(index) : nullptr;
    case 3:
      return index >= 0 && index < pj_n_material_points() ? pj_material_point_name(index) : nullptr;
    case 4:
      return index >= 0 && index < pj_n_density_polys() ? pj_density_poly_name(index) : nullptr;
    case 6:
      return pj_body_name(index);
    case 7:
      return pj_shell_name(index);
    case 8:
      return pj_lump_name(index);
    case 9:
      return pj_solid(index) ? pj_solid(index)->name.c_str() : nullptr;
    default:
      return nullptr;
  }
}

int pj_entity_family(int kind, int index) {
  switch (kind) {
    case 0: {
      const pre_point* p = pj_pre_point(index);
      return p ? p->family : -1;
    }
    case 1:
      return pj_curve(index) ? pj_curve_family(index) : -1;
    case 2:
    case 5:
      return pj_surface(index) ? pj_surface_family(index) : -1;
    case 3:
      return pj_material_point_exists(index) ? pj_material_point_family(index) : -1;
    case 6:
      return pj_body(index) ? pj_body(index)->family : -1;
    case 7:
      return pj_shell(index) ? pj_shell(index)->family : -1;
    case 8:
      return pj_lump(index) ? pj_lump(index)->family : -1;
    case 9:
      return pj_solid(index) ? pj_solid(index)->family : -1;
    default:
      // Density polyhedra have no family.
      return -1;
  }
}

void pj_set_scobject_id(int kind, int index, int first, int second) {
  switch (kind) {
    case 0:
      if (pre_point* p = pj_pre_point(index)) {
        p->scobj_version = first;
        p->scobj_value = second;
      }
      break;
    case 1:
      if (curve_record* c = pj_curve(index)) {
        c->scobj_version = first;
        c->scobj_value = second;
      }
      break;
    case 2:
      if (surface_record* s = pj_surface(index)) {
        s->scobj_id[0] = first;
        s->scobj_id[1] = second;
      }
      break;
    case 3:
      if (solid_record* s = pj_solid(index)) {
        s->scobj_version = first;
        s->scobj_value = second;
      }
      break;
    default:
      myprintf("unhandled type in pj_set_scobject_id\n");
  }
}

// ---- family referrers -----------------------------------------------------------------------

void pj_register_family_referrer(family_referrer_fn callback, unstruct_mesh* data) {
  parallel_init();
  parallel_lock_guard lock;
  auto& list = referrers();
  list.insert(list.begin(), referrer{callback, data});
}

void pj_remove_family_referrer(family_referrer_fn callback, unstruct_mesh* data) {
  parallel_init();
  bool found = false;
  {
    parallel_lock_guard lock;
    auto& list = referrers();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->callback == callback && it->data == data) {
        list.erase(it);
        found = true;
        break;
      }
    }
  }
  if (!found) std::fputs("no such family referrer entry\n", stderr);
}

// ---- names ----------------------------------------------------------------------------------

int pj_valid_name(int kind, const char* name, char* out) {
  if (!name) return 0;
  size_t len = std::strlen(name);
  if (len < 1000) {
    if (!out) return valid_family_name(kind, name, nullptr);
    std::string valid;
    int r = valid_family_name(kind, name, &valid);
    std::snprintf(out, 1000, "%s", valid.empty() ? name : valid.c_str());
    return r;
  }
  if (!out) return 0;
  int n = family_table_size();
  for (int f = 1; f <= n; ++f) {
    const char* fname = family_name_or_null(f);
    if (!fname || !*fname) continue;
    size_t fl = std::strlen(fname);
    if (fl >= 990 || std::strncmp(name, fname, fl) != 0) continue;
    char prefix[1000];
    std::snprintf(prefix, sizeof prefix, "%s/", fname);
    if (kind == 2) {
      unique_surface_name(prefix, out);
    } else if (kind == 3) {
      pj_unique_material_point_name(prefix, out);
    } else {
      myprintf("unhandled type in  pj_valid_name\n");
      std::snprintf(out, 1000, "%s/1", fname);
    }
    return 0;
  }
  return 0;
}

// ---- directory ------------------------------------------------------------------------------

const char* pj_model_directory() { return g_current ? g_current->directory : nullptr; }

void pj_set_model_directory(const char* text) {
  if (!g_current) g_current = pj_new_model();
  char* copy = proj_strdup(text ? text : "");
  proj_free(g_current->directory);
  g_current->directory = copy;
}

}  // namespace gridbrick
