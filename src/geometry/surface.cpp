// Surface records: the common part, slots and names in the model, deletion, families, sizes,
// the queries by surface id and the dispatch of the per-kind operations.
#include "geometry/surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "geometry/curve.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/surface_kind.h"
#include "geometry/tri_point_index.h"
#include "geometry/surface_undo.h"
#include "geometry/tri_tree.h"
#include "geometry/trim_loop.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/scoped_guards.h"

namespace gridbrick {

namespace {

// Holds the parallel lock for a scope, unless locking is disabled or skip is set. Scopes nest:
// pj_delete_surface holds one while delete_surface_record and the record's destructor open their
// own, so the same thread has to be able to enter again.
struct model_lock : parallel_lock_guard {
  explicit model_lock(bool skip = false) : parallel_lock_guard(!skip && proj_lock_enabled() != 0) {}
};

// The table is built at the first lookup that asks for it, from the names then in the slots. Until
// then hash_enter and hash_remove have nothing to do. When two surfaces share a name, the lower
// slot keeps the entry and the clash is only reported.
std::unordered_map<std::string, int>* name_hash(pj_model* m, bool build) {
  if (!m->surface_names && build && m->n_surfaces > 0) {
    m->surface_names = new std::unordered_map<std::string, int>();
    for (int i = 0; i < m->n_surfaces; ++i) {
      surface_record* s = m->surfaces[i];
      if (!s || !s->name) continue;
      if (!m->surface_names->emplace(s->name, i).second) myprintf("surface name %s appears twice!\n", s->name);
    }
  }
  return m->surface_names;
}

void hash_enter(pj_model* m, const char* name, int id) {
  if (!m->surface_names || !name) return;
  if (!m->surface_names->emplace(name, id).second) myprintf("surface name %s appears twice!\n", name);
}

void hash_remove(pj_model* m, const char* name, int id) {
  if (!m->surface_names || !name) return;
  // The entry goes only when it belongs to this id. With a name used twice, deleting the surface
  // that has no entry must leave the other one findable.
  auto it = m->surface_names->find(name);
  if (it != m->surface_names->end() && it->second == id) m->surface_names->erase(it);
}

}  // namespace

// The valid form of a surface name into out (1000 bytes); true when it had to change.
bool normalise_surface_name(const char* name, char* out) {
  if (std::strlen(name) >= 1000) {
    out[0] = 0;
    (void)pj_valid_name(2, name, out);
    if (!out[0]) {
      // Beyond the name limit without a family prefix: cut it, then make the cut form valid.
      char cut[1000];
      std::snprintf(cut, sizeof cut, "%.*s", 989, name);
      (void)pj_valid_name(2, cut, out);
    }
    return true;
  }
  // pj_valid_name gives 0 for a name that had to change, the reverse of this function's own
  // result.
  return pj_valid_name(2, name, out) == 0;
}

namespace {

// Takes the surface's node out of a binary tree by putting its sibling in the place of their
// parent, which is then destroyed. From top(A, inner(B, C)), removing B leaves top(A, C). The
// surface's own node is not freed here; it is still needed by the record's deletion. A node with
// an owner is the root of one surface, so the search does not go below it.
int remove_from_tree(surface_record* record, sub_surface* node, int i, sub_surface** parent) {
  if (!node) return 0;
  GB_ASSERT((*parent)->subsurfs[i] == node);
  if (node->owner) {
    if (node->owner != record) return 0;
    sub_surface* p = *parent;
    *parent = p->subsurfs[1 - i];
    // The links are cleared first so that the destroyed parent no longer refers to the sibling
    // that stays or to the surface's node.
    p->subsurfs[0] = p->subsurfs[1] = nullptr;
    proj_destroy(p);
    return 1;
  }
  for (int c = 0; c < 2; ++c) {
    if (!node->subsurfs[c]) continue;
    // n comes back as the sibling when node was the direct parent of the removed root, and
    // unchanged when the removal happened further down. Storing it in the parent's slot is right
    // in both cases.
    sub_surface* n = node;
    if (remove_from_tree(record, node->subsurfs[c], c, &n)) {
      (*parent)->subsurfs[i] = n;
      return 1;
    }
  }
  return 0;
}

}  // namespace

// ---- the common record ---------------------------------------------------------------------

surface_record::surface_record(uint8_t kind) : type(kind) {
  pj_model* m = pj_current_model();
  if (m) {
    ++m->modification_count;
    model_lock lock;
    m->surfaces_changed = 1;
    m->sizes_changed = 1;
  }
}

surface_record::~surface_record() {
  pj_model* m = pj_current_model();
  if (m) ++m->modification_count;
  if (type == DELETED_SURFACE_TYPE) std::fputs("surface has already been deleted!\n", stderr);
  proj_free(name);
  name = nullptr;
  // The mark lets pj_surface refuse a record that is already on its way out, and lets a second
  // destruction be noticed.
  type = DELETED_SURFACE_TYPE;
  orig_type = -1;
  // The slot is cleared only when it really holds this record; one that was built but not added to
  // the model has no slot to give up.
  if (m && id >= 0 && id < m->n_surfaces && m->surfaces[id] == this) {
    model_lock lock;
    m->surfaces[id] = nullptr;
  }
  id = -1;
  surface_delete_loops(this);
  proj_free(points);
  proj_free(curves);
  points = curves = nullptr;
  n_points = n_curves = 0;
  // These two arrays grow through checked_realloc in surface_set_mapped_vertex_type and are
  // released with std::free, while the name, point and curve arrays use the proj_ functions. The
  // two allocation families must not be mixed.
  std::free(mapped_vertices.types);
  std::free(mapped_vertices.points);
  mapped_vertices = mapped_vertex_list{};
}

void surface_record::set_family(int new_family) {
  // The family table is given both the new and the old family, so the move has to come before the
  // field is overwritten.
  family_move_entity(0, this, new_family, family);
  family = new_family;
}

void surface_record::set_max_size(float size) {
  // Zero, negative and not-a-number sizes all mean unset: a negative size would otherwise reach
  // the size trees, whose minimum sizes must stay positive.
  if (!(size > 0.0f) || size > 1e10f) size = 1e10f;
  tetra_size = size;
  sub_surface* root = define_surface_search(this);
  // The root's minimum is only ever lowered here. Raising a size leaves the smaller minimum in
  // place until it is recomputed, which is why pj_clear_surface_sizes runs a separate pass over
  // the model tree.
  if (root && size < root->minms) root->minms = size;
  const surface_kind_ops* k = surface_kind(type);
  if (k && k->drop_trees) k->drop_trees(this);
}

void surface_record::bounding_box(float* min, float* max) const {
  const surface_kind_ops* k = surface_kind(type);
  if (!k || !k->bounding_box) kind_not_implemented_fatal("bounding_box");
  k->bounding_box(this, min, max);
}

void delete_surface_record(surface_record* record) {
  if (!record) return;
  pj_model* m = pj_current_model();
  if (m && m->model_surface_tree && record->id >= 0 && record->id < m->n_surfaces &&
      m->surfaces[record->id] == record) {
    // The surface has to leave the combined tree before its kind destroys the record, because its
    // search root is the node looked for. When that root is the whole tree, the model is simply
    // left without one.
    model_lock lock;
    sub_surface* root = define_surface_search(record);
    if (m->model_surface_tree == root) {
      m->model_surface_tree = nullptr;
    } else {
      // top may be replaced: if the surface hangs directly below the root, its sibling becomes the
      // new root of the model tree.
      sub_surface* top = m->model_surface_tree;
      if (!remove_from_tree(record, top->subsurfs[0], 0, &top) && !remove_from_tree(record, top->subsurfs[1], 1, &top))
        myprintf("surface record not found it tree!\n");
      m->model_surface_tree = top;
    }
    // The per-family roots may have been inner nodes of the combined tree.
    proj_free(m->family_surface_trees);
    m->family_surface_trees = nullptr;
    m->max_surface_family = -1;
  }
  proj_free(record->lumps);
  record->lumps = nullptr;
  record->n_lumps = 0;
  const surface_kind_ops* k = surface_kind_of(record);
  if (!k || !k->destroy) kind_not_implemented_fatal("delete");
  k->destroy(record);
}

// ---- slots and names -----------------------------------------------------------------------

int pj_add_surface(surface_record* record, const char* name, int id, int no_lock) {
  pj_model* m = pj_current_model();
  GB_ASSERT(m != nullptr);
  GB_ASSERT(name != 0);
  model_lock lock(no_lock != 0);
  // Capacity starts at 100 and doubles until both the count and the requested id fit; an empty
  // model asked for id 250 goes through 100 and 200 to 400. The new slots are set to null because
  // an id may leave a gap before it.
  while (m->n_surfaces >= m->surface_capacity || id >= m->surface_capacity) {
    int cap = m->surface_capacity ? 2 * m->surface_capacity : 100;
    m->surfaces = static_cast<surface_record**>(
        proj_realloc(m->surfaces, sizeof(surface_record*) * static_cast<uint64_t>(cap)));
    for (int i = m->surface_capacity; i < cap; ++i) m->surfaces[i] = nullptr;
    m->surface_capacity = cap;
  }
  int slot = id;
  // A negative id appends. An explicit id must name an empty slot, else -1 is returned before the
  // record has been touched, and it stays the caller's to delete.
  if (slot >= 0) {
    if (slot < m->n_surfaces && m->surfaces[slot]) {
      myprintf("surface exists at given id\n");
      return -1;
    }
  } else {
    slot = m->n_surfaces;
  }
  m->surfaces[slot] = record;
  record->id = slot;
  // n_surfaces is one past the highest slot in use, not the number of surfaces: id 7 in an empty
  // model makes it 8 with seven empty slots.
  if (slot + 1 > m->n_surfaces) m->n_surfaces = slot + 1;
  m->last_surface = record;
  pj_invalidate_surface_tree();
  // A name the record already carries is kept when it equals the argument. Any other is dropped,
  // so that the argument goes through the validity check below.
  if (record->name && std::strcmp(record->name, name) != 0) {
    proj_free(record->name);
    record->name = nullptr;
  }
  if (!record->name) {
    char valid[1000];
    if (normalise_surface_name(name, valid)) {
      char fresh[1000];
      // A changed name may collide with an existing one: number it.
      if (pj_surface_index(valid) >= 0)
        numbered_surface_name(valid, fresh);
      else
        std::snprintf(fresh, sizeof fresh, "%s", valid);
      myprintf("proj: %s is not a valid surface name changing to %s\n", name, fresh);
      record->name = proj_strdup(fresh);
    } else {
      record->name = proj_strdup(name);
    }
  }
  // Entered only now that the name is final. If the lookup above has just built the table, it
  // skipped this record, whose slot was filled but whose name was still null.
  hash_enter(m, record->name, slot);
  ++m->surfaces_added;
  surface_log_creation(slot);
  return slot;
}

void pj_delete_surface(int id, int save, int shrink) {
  pj_model* m = pj_current_model();
  if (!m) return;
  model_lock lock;
  if (id < 0 || id >= m->n_surfaces) {
    myprintf("surface id out of range\n");
    return;
  }
  surface_record* s = m->surfaces[id];
  if (!s) return;
  // With an undo log the definition is saved there and the slot stays.
  if (undo_data()) {
    // The log needs the definition while the record still exists. Clearing save means the surface
    // count then drops only when the caller asked for shrink.
    surface_log_definition(id, 0);
    save = 0;
  }
  // This has to precede the deletion, which frees the name used as the key.
  hash_remove(m, s->name, id);
  pj_invalidate_surface_tree();
  delete_surface_record(s);
  m->surfaces[id] = nullptr;
  // Only the last slot can be given up, and just that one: empty slots before it stay counted. The
  // ids of other surfaces do not move.
  if ((shrink || save) && id == m->n_surfaces - 1) --m->n_surfaces;
}

void pj_delete_all_surfaces(pj_model* m) {
  if (!m) return;
  model_lock lock;
  for (int i = 0; i < m->n_surfaces; ++i) {
    surface_record* s = m->surfaces[i];
    if (!s) continue;
    delete_surface_record(s);
    // Cleared here as well, since the record's destructor empties slots of the current model only
    // and m is passed in separately.
    m->surfaces[i] = nullptr;
  }
  proj_free(m->surfaces);
  m->surfaces = nullptr;
  m->n_surfaces = m->surface_capacity = 0;
  m->last_surface = nullptr;
  delete m->surface_names;
  m->surface_names = nullptr;
}

int pj_surface_index(const char* name) {
  pj_model* m = pj_current_model();
  if (!name || !m || m->n_surfaces == 0) return -1;
  auto* h = name_hash(m, true);
  if (!h) return -1;
  auto it = h->find(name);
  if (it == h->end()) return -1;
  int id = it->second;
  surface_record* s = (id >= 0 && id < m->n_surfaces) ? m->surfaces[id] : nullptr;
  // The entry is checked against the record itself, so a table that has fallen out of step with
  // the slots gives a message and -1 instead of the wrong surface.
  if (!s || !s->name || std::strcmp(s->name, name) != 0) {
    myprintf("surface hash table corrupt!\n");
    return -1;
  }
  return id;
}

void set_surface_name(surface_record* record, const char* name) {
  if (!record) {
    myprintf("surface id out of range\n");
    return;
  }
  if (!name) return;
  char valid[1000];
  const char* use = name;
  if (normalise_surface_name(name, valid)) {
    myprintf("set_surface_name: %s is not a valid surface name, changing to %s\n", name, valid);
    use = valid;
  }
  pj_model* m = pj_current_model();
  if (record->name) {
    if (std::strcmp(record->name, use) == 0) return;
    // The old entry is looked up by the old name, so it must go before that string is freed. A
    // record without a slot has id -1 and is not entered under its new name.
    if (m) hash_remove(m, record->name, record->id);
    proj_free(record->name);
  }
  record->name = proj_strdup(use);
  if (m && record->id >= 0) hash_enter(m, record->name, record->id);
}

void pj_set_surface_name(int id, const char* name) { set_surface_name(pj_surface(id), name); }

void pj_set_surface_family(int id, int family) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("surface id out of range\n");
    return;
  }
  if (s->family == family) return;
  s->set_family(family);
  pj_invalidate_surface_tree();
}

void pj_set_surface_dscell_id(int id, uint32_t value) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("no such surface\n");
    return;
  }
  s->set_dscell_id(value);
}

static char* make_unique_name(const char* base, char* buffer, const char* format) {
  // A null buffer makes the function allocate one of 1000 bytes, which then belongs to the caller.
  if (!buffer) buffer = static_cast<char*>(proj_malloc(1000));
  char b[1000];
  // Cutting the base to 989 characters leaves ten for the number and a possible dot within the
  // 1000 bytes of the candidate.
  std::snprintf(b, sizeof b, "%.*s", 989, base ? base : "surface");
  pj_model* m = pj_current_model();
  // Counting from the number of slots usually finds a free name at once. With 12 slots, "wing"
  // becomes "wing.12" or "wing12" depending on the format, and 13 is tried next if that name is
  // taken.
  long k = m ? m->n_surfaces : 0;
  for (;; ++k) {
    char candidate[1000];
    std::snprintf(candidate, sizeof candidate, format, b, static_cast<int>(k));
    // The name check can leave the buffer empty; the candidate is then used as it stands.
    if (pj_valid_name(2, candidate, buffer) == 0 && !buffer[0])
      std::snprintf(buffer, 1000, "%s", candidate);
    if (pj_surface_index(buffer) < 0) return buffer;
  }
}

char* unique_surface_name(const char* base, char* buffer) { return make_unique_name(base, buffer, "%s.%d"); }

char* numbered_surface_name(const char* base, char* buffer) { return make_unique_name(base, buffer, "%s%d"); }

// ---- sizes ---------------------------------------------------------------------------------

void define_sizearray(surface_record* record) {
  // A zero or not-a-number size is first turned into 1e10, the value that stands for unset, so
  // that the kind's own sizing starts from a positive size.
  if (!(record->tetra_size > 0.0f)) record->set_max_size(1e10f);
  record->current_size = record->tetra_size;
  const surface_kind_ops* k = surface_kind_of(record);
  if (!k || !k->define_sizearray) kind_not_implemented_fatal("define_sizearray");
  k->define_sizearray(record);
}

void surface_set_natural_size(surface_record* record, float size) {
  const surface_kind_ops* k = surface_kind_of(record);
  if (k && k->set_natural_size) k->set_natural_size(record, size);
}

void pj_clear_surface_sizes() {
  pj_model* m = pj_current_model();
  if (!m) return;
  model_lock lock;
  for (int i = 0; i < m->n_surfaces; ++i)
    if (m->surfaces[i]) m->surfaces[i]->set_max_size(1e10f);
  // Setting a larger size does not raise the minimum stored in a node, so the inner nodes have to
  // be worked out again once all surfaces are cleared.
  if (m->model_surface_tree) sub_surface_recompute_min_size(m->model_surface_tree);
}

int pj_count_family_surfaces(int family, int any) {
  // Positive families are answered from the family table with the full count, whatever any says.
  // Zero and negative families are counted over the slots, where any stops at the first match and
  // gives 1.
  if (family > 0) return family_entity_count(0, family);
  pj_model* m = pj_current_model();
  if (!m) return 0;
  int n = 0;
  for (int i = 0; i < m->n_surfaces; ++i) {
    if (m->surfaces[i] && m->surfaces[i]->family == family) {
      if (any) return 1;
      ++n;
    }
  }
  return n;
}

// ---- mapped vertex types -------------------------------------------------------------------

static const char* const k_vertex_type_names[5] = {"reversal_vertex", "corner_vertex", "side_vertex",
                                                   "end_vertex", "tip_vertex"};

// The number is the position in the name table less 2, so "reversal_vertex" is -2, "side_vertex" 0
// and "tip_vertex" 2. The value 3 stands for no type and is given for null or unknown names.
int vertex_type_number(const char* name) {
  if (name)
    for (int i = 0; i < 5; ++i)
      if (std::strcmp(name, k_vertex_type_names[i]) == 0) return i - 2;
  return 3;
}

const char* vertex_type_name(int number) {
  if (number < -2 || number > 2) return "";
  return k_vertex_type_names[number + 2];
}

void surface_set_mapped_vertex_type(surface_record* record, int point, int type) {
  mapped_vertex_list& l = record->mapped_vertices;
  for (int i = 0; i < l.count; ++i) {
    if (l.points[i] == point) {
      l.types[i] = type;
      return;
    }
  }
  // No entry is made just to say that a point has no type. A point already listed keeps its entry
  // with type 3, which pj_surface_mapped_vertex_types passes over.
  if (type == 3) return;
  if (l.count >= l.capacity) {
    int cap = l.capacity ? 2 * l.capacity : 2;
    l.types = static_cast<int*>(checked_realloc("mapped vertices", l.types, sizeof(int) * static_cast<size_t>(cap)));
    l.points = static_cast<int*>(checked_realloc("mapped vertices", l.points, sizeof(int) * static_cast<size_t>(cap)));
    l.capacity = cap;
  }
  l.types[l.count] = type;
  l.points[l.count] = point;
  ++l.count;
}

int pj_surface_mapped_vertex_types(int id, int capacity, int* types, int* points) {
  surface_record* s = pj_surface(id);
  if (!s || s->mapped_vertices.count == 0) return 0;
  // With mesh method 0 the types are reported whatever the mz type is; with any other method only
  // mz type 1 has them.
  if (s->mesh_method != 0 && s->mz_type() != 1) return 0;
  const mapped_vertex_list& l = s->mapped_vertices;
  int n = 0;
  for (int i = 0; i < l.count; ++i) {
    if (l.types[i] < -2 || l.types[i] > 2 || !pj_pre_point_exists(l.points[i])) continue;
    if (types && points) {
      if (n < capacity) {
        types[n] = l.types[i];
        points[n] = l.points[i];
      } else {
        myprintf("Warning: array size too small in pj_surface_mapped_vertex_types\n");
      }
    }
    // Counted even when the arrays are full or null, so the result is the size needed. Calling
    // with null arrays first tells the caller how much to allocate.
    ++n;
  }
  return n;
}

int pj_surface_mesh_method(int id) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("no such surface\n");
    return 0;
  }
  return s->mesh_method;
}

int pj_surface_mz_type(int id) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("no such surface\n");
    return 0;
  }
  return s->mz_type();
}

// ---- queries by id -------------------------------------------------------------------------

surface_record* pj_surface(int id) {
  pj_model* m = pj_current_model();
  if (!m || id < 0) return nullptr;
  // The lock covers only the reading of the slot. The pointer handed back is not protected against
  // a later deletion of the surface.
  model_lock lock;
  if (id >= m->n_surfaces) return nullptr;
  surface_record* s = m->surfaces[id];
  if (!s || s->type == DELETED_SURFACE_TYPE) return nullptr;
  return s;
}

int pj_n_surfaces() {
  pj_model* m = pj_current_model();
  // Empty slots are included, so a loop up to this number has to expect ids without a surface.
  return m ? m->n_surfaces : 0;
}

int pj_surface_exists(int id) { return pj_surface(id) != nullptr; }

int pj_surface_type(int id) {
  surface_record* s = pj_surface(id);
  return s ? s->type : -1;
}

int pj_surface_family(int id) {
  surface_record* s = pj_surface(id);
  return s ? s->family : -1;
}

const char* pj_surface_name(int id) {
  surface_record* s = pj_surface(id);
  return s ? s->name : nullptr;
}

float pj_surface_max_size(int id) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("surface id out of range\n");
    return 0.0f;
  }
  return s->tetra_size;
}

int pj_surface_is_copy(int id) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("pj_surface_is_copy: no such surface\n");
    return 0;
  }
  return s->is_copy;
}

int pj_surface_bbox(int id, float* box) {
  surface_record* s = pj_surface(id);
  if (!s) {
    for (int k = 0; k < 3; ++k) {
      // A missing surface gives an inverted box, which changes nothing when merged into another by
      // minimum and maximum, and the result 1.
      box[k] = FLT_MAX;
      box[k + 3] = -FLT_MAX;
    }
    return 1;
  }
  s->bounding_box(box, box + 3);
  return 0;
}

int pj_surface_radius(int id, float* radius) {
  float box[6];
  if (pj_surface_bbox(id, box)) return 1;
  if (radius) {
    // Half the diagonal of the bounding box: sides 2, 3 and 6 have a diagonal of 7 and give 3.5.
    float dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    *radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return 0;
}

float pj_max_surface_radius() {
  float best = 0.0f;
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    float r = 0.0f;
    if (pj_surface_radius(i, &r) == 0 && r > best) best = r;
  }
  return best;
}

void pj_grow_model_box(int id) {
  float box[6];
  if (pj_surface_bbox(id, box)) return;
  pj_model* m = pj_current_model();
  model_lock lock;
  for (int k = 0; k < 3; ++k) {
    // The model box only grows here, so it can stay larger than the surfaces after one has been
    // moved or deleted.
    if (box[k] < m->model_box[k]) m->model_box[k] = box[k];
    if (box[k + 3] > m->model_box[k + 3]) m->model_box[k + 3] = box[k + 3];
  }
}

unstruct_surface* pj_unstruct_surface(int id, int drop) {
  surface_record* s = pj_surface(id);
  if (!s) {
    std::fputs("no such surface found\n", stderr);
    return nullptr;
  }
  if (s->type != UNSTRUCT_SURFACE_TYPE) {
    std::fputs("dest surface must be unstructured\n", stderr);
    return nullptr;
  }
  unstruct_surface* u = static_cast<unstruct_surface*>(s);
  // For callers about to edit the triangles: the search trees describe the old ones and must not
  // outlive the change.
  if (drop) unstruct_surface_free_trees(u);
  return u;
}

int pj_surface_triangle_arrays(int id, int* ntriangles, const int** triangles, int* npoints,
                               const float** points) {
  surface_record* s = pj_surface(id);
  if (!s || s->type != UNSTRUCT_SURFACE_TYPE) return 0;
  const unstruct_surface* u = static_cast<const unstruct_surface*>(s);
  // The pointers lead into the surface's own arrays and are not copies, so they must not be kept
  // across an edit or deletion. Here 1 means success, unlike pj_surface_bbox, where it means a
  // missing surface.
  if (ntriangles) *ntriangles = u->root.n_triangles;
  if (triangles) *triangles = u->root.tris;
  if (npoints) *npoints = u->npnts;
  if (points) *points = u->pnts;
  return 1;
}

// ---- per-kind dispatch ---------------------------------------------------------------------

sub_surface* define_surface_search(surface_record* record) {
  const surface_kind_ops* k = surface_kind_of(record);
  if (k && k->search_root) return k->search_root(record);
  kind_not_implemented("define_surface_search");
  return nullptr;
}

sub_surface* subsurface(surface_record* record) {
  const surface_kind_ops* k = surface_kind_of(record);
  if (!k || !k->tree) kind_not_implemented_fatal("subsurface");
  return k->tree(record);
}

int traverse_triangles(surface_record* record, int arg, triangle_fn_f fcb, triangle_fn_d dcb, void* data,
                       int* stop) {
  int local = 0;
  if (!stop) stop = &local;
  *stop = 0;
  const surface_kind_ops* k = surface_kind_of(record);
  if (!k || !k->traverse_triangles) {
    kind_not_implemented("traverse_triangles");
    return 1;
  }
  return k->traverse_triangles(record, arg, fcb, dcb, data, stop);
}

int pj_traverse_surface_triangles(int id, int arg, triangle_fn_f fcb, triangle_fn_d dcb, void* data) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("pj_traverse_surface_triangles: no such surface\n");
    return 1;
  }
  // When both callbacks are given, the float one wins and the double one is not passed on.
  return traverse_triangles(s, arg, fcb, fcb ? nullptr : dcb, data, nullptr);
}

int pj_traverse_surface_triangles_f(int id, int arg, triangle_fn_f fcb, void* data) {
  return pj_traverse_surface_triangles(id, arg, fcb, nullptr, data);
}

void sub_surface_clear(sub_surface* node) {
  for (int k = 0; k < 3; ++k) {
    node->box_min[k] = 1.0f;
    node->box_max[k] = -1.0f;
  }
  node->minms = node->ratio = node->size = 0.0f;
  for (int c = 0; c < 2; ++c) {
    sub_surface* child = node->subsurfs[c];
    // The child is unlinked before it is deleted, so that nothing reached during its deletion can
    // find it through this node again.
    node->subsurfs[c] = nullptr;
    if (child) delete_sub_surface(child);
  }
  node->owner = nullptr;
}

void delete_sub_surface(sub_surface* node) {
  if (!node) return;
  // A node that is the search root of its surface takes the whole surface with it. Deleting a
  // combined tree from the top therefore deletes the surfaces below it, not just the nodes.
  if (node->owner && define_surface_search(node->owner) == node) {
    delete_surface_record(node->owner);
    return;
  }
  if (const surface_kind_ops* k = node->owner ? surface_kind_of(node->owner) : nullptr; k && k->delete_node) {
    k->delete_node(node);
    return;
  }
  sub_surface_clear(node);
  std::free(node->items);
  std::free(node->index_array);
  proj_destroy(node);
}

void sub_surface_recompute_min_size(sub_surface* node) {
  // A node without a first child gets FLT_MAX, meaning no size limit, whatever it held before.
  // Inner nodes then take the smallest value of their children.
  if (!node->subsurfs[0]) {
    node->minms = FLT_MAX;
    return;
  }
  float m = FLT_MAX;
  for (int c = 0; c < 2; ++c) {
    if (!node->subsurfs[c]) continue;
    sub_surface_recompute_min_size(node->subsurfs[c]);
    if (node->subsurfs[c]->minms < m) m = node->subsurfs[c]->minms;
  }
  node->minms = m;
}

int is_planar(surface_record* record, int coarse) {
  const surface_kind_ops* k = surface_kind_of(record);
  if (!k || !k->is_planar) {
    kind_not_implemented("is_planar");
    return 0;
  }
  return k->is_planar(record, coarse);
}

}  // namespace gridbrick

// ---- further queries and edits of surfaces -------------------------------------------------

namespace gridbrick {

int pj_surface_cp_radius(int id, float* value, int dir) {
  surface_record* s = pj_surface(id);
  if (!s) return 1;
  if (value) *value = 0.0f;
  const surface_kind_ops* k = surface_kind_of(s);
  if (!k || !k->cp_radius) {
    kind_not_implemented("pj_surface_cp_radius");
    return 0;
  }
  return k->cp_radius(s, value, dir);
}

void pj_surface_closed(int id, int closed[2]) {
  closed[0] = closed[1] = 0;
  const surface_kind_ops* k = surface_kind_of(pj_surface(id));
  if (k && k->closed) k->closed(pj_surface(id), closed);
}

int pj_surface_grid(int id, int dims[2], const float** points, const float* aux[2]) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("surface id out of range\n");
    return 1;
  }
  const surface_kind_ops* k = surface_kind_of(s);
  if (!k || !k->grid) {
    kind_not_implemented("surface grid");
    return 1;
  }
  return k->grid(s, dims, points, aux);
}

int pj_check_surface_curvature(int id, int verbosity, printer_fn printer, float* max_u, float* max_v, int inset,
                               int fine) {
  if (max_u) *max_u = 0.0f;
  if (max_v) *max_v = 0.0f;
  surface_record* s = pj_surface(id);
  const surface_kind_ops* k = surface_kind_of(s);
  if (!k || !k->check_curvature) return -1;
  return k->check_curvature(s, verbosity, printer, max_u, max_v, inset, fine);
}

void pj_rebuild_surface_tree(int id) {
  surface_record* s = pj_surface(id);
  if (!s) return;
  // The loops are checked before the tree is built over them: a loop that lost its surface is
  // pointed back, and a triangulated surface's coedges must all lie on curves.
  for (int l = 0; l < s->n_loops; ++l) {
    loop* lp = s->loops[l];
    if (!lp) continue;
    if (lp->surface != s) {
      myprintf("surface %s loop %d not pointing to surface\n", s->name ? s->name : "", l);
      lp->surface = s;
    }
    for (int c = 0; c < lp->ncoedges(); ++c) {
      const coedge* e = lp->coedges[static_cast<size_t>(c)].get();
      if (s->type == 1 && (!e || !e->curve)) myprintf("missing curve from coedge loop %d coedge %d\n", l, c);
    }
  }
  const surface_kind_ops* k = surface_kind_of(s);
  if (k && k->rebuild_tree) k->rebuild_tree(s);
}

int pj_duplicate_surface(int id, int /*flag*/) {
  surface_record* s = pj_surface(id);
  if (!s || !s->name) return -1;
  char name[1000];
  unique_surface_name(s->name, name);
  const surface_kind_ops* k = surface_kind_of(s);
  if (!k || !k->duplicate) {
    kind_not_implemented("duplicate");
    return -1;
  }
  surface_record* copy = k->duplicate(s, name);
  if (!copy) return -1;
  int slot = pj_add_surface(copy, copy->name ? copy->name : name, -1, 0);
  // When the model refuses the copy, it has no slot and no other owner, so it is deleted here.
  if (slot < 0) delete_surface_record(copy);
  pj_invalidate_surface_tree();
  return slot;
}

void pj_transform_surface(int id, const double matrix[9], const double translation[3], int detach) {
  surface_record* s = pj_surface(id);
  if (!s) {
    myprintf("pj_transform_surface: no such surface\n");
    return;
  }
  // The curves stay where they are: a moved surface no longer runs along them.
  if (detach)
    for (int l = 0; l < s->n_loops; ++l)
      for (std::unique_ptr<coedge>& c : s->loops[l]->coedges) {
        if (!c || !c->curve) continue;
        // The walk only checks that the curve lists this coedge. One that is missing is reported,
        // and the coedge is detached all the same.
        const coedge* on = c->curve->coedges;
        while (on && on != c.get()) on = on->next;
        if (!on) myprintf("coedge not on curve\n");
        coedge_detach_curve(*c);
      }
  const surface_kind_ops* k = surface_kind_of(s);
  if (!k || !k->transform) {
    kind_not_implemented("trans");
    return;
  }
  float m[9], t[3];
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(matrix[i]);
  for (int i = 0; i < 3; ++i) t[i] = static_cast<float>(translation[i]);
  k->transform(s, m, t);
}

void pj_remove_surface_triangles(int id, int count, const int* triangles, int save) {
  unstruct_surface* u = pj_unstruct_surface(id, 1);
  if (!u) return;
  // The definition is logged before any triangle is marked, so that the log receives the full
  // list.
  if (save && undo_data()) surface_log_definition(id, 1);
  int n = u->root.n_triangles;
  int* t = u->root.tris;
  for (int i = 0; i < count; ++i) {
    int k = triangles[i];
    if (k < 0 || k >= n) continue;
    // Triangles are marked first and moved later, so the given numbers keep their meaning
    // throughout, and a number given twice does no harm.
    t[3 * k] = t[3 * k + 1] = t[3 * k + 2] = -1;
  }
  drop_feature_curve(u);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const int* a = t + 3 * i;
    // Drops the marked triangles, whose corners are all -1, and also any that already had two
    // equal corners. The rest keep their order: removing 1 and 3 of five moves 2 to place 1 and 4
    // to place 2, with sizes and pids alongside.
    if (a[0] == a[1] || a[1] == a[2] || a[0] == a[2]) continue;
    if (kept != i) {
      std::memmove(t + 3 * kept, a, 3 * sizeof(int));
      if (u->root.triangle_sizes) u->root.triangle_sizes[kept] = u->root.triangle_sizes[i];
      if (u->triangle_pids) u->triangle_pids[kept] = u->triangle_pids[i];
    }
    ++kept;
  }
  u->root.n_triangles = kept;
  unstruct_surface_drop_point_index(u);
  u->planar = -1;
  unstruct_surface_free_trees(u);
  pj_invalidate_surface_tree();
}

void surface_text_point(surface_record* record, float* point, float* direction) {
  for (int k = 0; k < 3; ++k) point[k] = direction[k] = 0.0f;
  const surface_kind_ops* k = surface_kind_of(record);
  if (!k || !k->text_point) {
    kind_not_implemented("text point");
    return;
  }
  k->text_point(record, point, direction);
}

int traverse_line_segments(surface_record* record, int level, line_point_fn callback, void* data, int level2) {
  const surface_kind_ops* k = surface_kind_of(record);
  if (!k || !k->traverse_line_segments) {
    kind_not_implemented("traverse_line_segments");
    return 1;
  }
  return k->traverse_line_segments(record, level, callback, data, level2);
}

}  // namespace gridbrick

namespace gridbrick {

namespace {

// An embedded id list of a surface: the array and its count.
struct id_list {
  // Both members are references into the surface record, so growing or freeing the array through
  // an id_list, itself passed by value, updates the record directly.
  int*& ids;
  int& n;
};

void list_add(id_list l, int id) {
  for (int i = 0; i < l.n; ++i)
    if (l.ids[i] == id) return;
  l.ids = static_cast<int*>(proj_realloc(l.ids, sizeof(int) * static_cast<uint64_t>(l.n + 1)));
  l.ids[l.n++] = id;
}

void list_prune(id_list l, int (*exists)(int)) {
  for (int i = 0; i < l.n;) {
    if (l.ids[i] >= 0 && exists(l.ids[i])) {
      ++i;
      continue;
    }
    // The last id fills the hole and i stays put, because the id moved in has not been tested yet.
    // The order is not kept: 4, 9, 7 without 4 becomes 7, 9.
    l.ids[i] = l.ids[--l.n];
  }
  if (l.n == 0) {
    proj_free(l.ids);
    l.ids = nullptr;
  }
}

void list_remove(id_list l, int id, int (*exists)(int)) {
  for (int i = 0; i < l.n; ++i)
    if (l.ids[i] == id) {
      // The id is overwritten with -1, which list_prune drops without asking whether it exists.
      // The same pass also removes any other id whose entity is gone.
      l.ids[i] = -1;
      break;
    }
  list_prune(l, exists);
}

void list_release(id_list l) {
  proj_free(l.ids);
  l.ids = nullptr;
  l.n = 0;
}

}  // namespace

void surface_add_curve(surface_record* s, int curve) {
  if (s && pj_curve_exists(curve)) list_add({s->curves, s->n_curves}, curve);
}
void surface_add_point(surface_record* s, int point) {
  if (s && pj_pre_point_exists(point)) list_add({s->points, s->n_points}, point);
}
void surface_remove_curve(surface_record* s, int curve) {
  if (s) list_remove({s->curves, s->n_curves}, curve, pj_curve_exists);
}
void surface_remove_point(surface_record* s, int point) {
  if (s) list_remove({s->points, s->n_points}, point, pj_pre_point_exists);
}
void surface_prune_curves(surface_record* s) {
  if (s) list_prune({s->curves, s->n_curves}, pj_curve_exists);
}
void surface_prune_points(surface_record* s) {
  if (s) list_prune({s->points, s->n_points}, pj_pre_point_exists);
}
void surface_release_curves(surface_record* s) {
  if (s) list_release({s->curves, s->n_curves});
}
void surface_release_points(surface_record* s) {
  if (s) list_release({s->points, s->n_points});
}

int pj_surface_add_curve(int id, int curve) {
  surface_record* s = pj_surface(id);
  if (!s) return 1;
  // The result 1 means a missing surface. A curve that does not exist, or is already listed, is
  // passed over quietly and still gives 0.
  surface_add_curve(s, curve);
  return 0;
}

int pj_surface_add_point(int id, int point) {
  surface_record* s = pj_surface(id);
  if (!s) return 1;
  surface_add_point(s, point);
  return 0;
}

}  // namespace gridbrick
