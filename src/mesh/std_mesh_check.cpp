// Compaction of the standard store's element blocks (whole groups of types, or one type in the
// middle of an enumeration) and the store's consistency check.
#include "mesh/std_elements.h"
#include "mesh/std_mesh.h"
#include "mesh/std_mesh_internal.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

void strip_app_data(element* e) {
  // An element may carry several records of one kind, so each kind is asked for again until
  // nothing comes back.
  for (int kind = 0; kind <= 43; ++kind)
    while (e->remove_app_data(kind)) {
    }
}

// Handles each block by its number of connected elements: full blocks stay, empty ones are
// dropped, and the rest move into an array of exactly the live size. With 7 slots used and 5
// connected, the block ends with used and capacity both 5. Moved elements change address, so
// pointers held elsewhere go stale; only *tracked is updated.
void compact_blocks(int t, std_mesh* mesh, element** tracked) {
  if (!mesh->first_block_[t]) return;
  mesh->release_deleted(t);
  mesh_block* prev = nullptr;
  mesh_block* b = mesh->first_block_[t];
  while (b) {
    mesh_block* next = b->next;
    int live = 0;
    for (int i = 0; i < b->used; ++i)
      if (element_connected(static_cast<element*>(b->slot(i)))) ++live;
    if (live == b->used) {
      prev = b;
      b = next;
      continue;
    }
    if (live == 0) {
      destroy_element_block(t, b->data, b->used);
      if (prev)
        prev->next = next;
      else
        mesh->first_block_[t] = next;
      delete b;
      b = next;
      continue;
    }
    void* fresh = alloc_element_block(t, live);
    // When no memory is to be had the block stays as it is, and its elements keep their addresses.
    if (!fresh) {
      prev = b;
      b = next;
      continue;
    }
    int k = 0;
    base_vertex* nodes[MAX_ELEMENT_NODES];
    for (int i = 0; i < b->used; ++i) {
      element* q = static_cast<element*>(b->slot(i));
      if (!element_connected(q)) continue;
      element* p = reinterpret_cast<element*>(static_cast<char*>(fresh) + std::size_t(k++) * b->stride);
      copy_std_element(p, q);
      if (tracked && *tracked == q) *tracked = p;
      // The nodes, number, id and list links are all read from q, so q must stay connected until p
      // has taken its place.
      for (int j = 0; j < q->n_verts(); ++j) nodes[j] = q->vert(j);
      p->connect(nodes, q->number(), q->id());
      element* after = q->get_next();
      while (after && !element_connected(after)) after = after->get_next();
      element* before = q->get_prev();
      while (before && !element_connected(before)) before = before->get_prev();
      // p takes q's position in the live list, so the enumeration order survives the move.
      p->set_next(after);
      p->set_prev(before);
      if (before)
        before->set_next(p);
      else
        mesh->first_el_[t] = p;
      if (after) after->set_prev(p);
      // The records now belong to the moved copy alone; q only forgets its list head, since
      // unlinking records one by one would cut them out of the copy's list too.
      q->set_app_data_list(nullptr);
      q->disconnect(0);
    }
    // The old array is destroyed with its old slot count, so this must come before used is
    // overwritten.
    destroy_element_block(t, b->data, b->used);
    b->data = static_cast<char*>(fresh);
    b->used = b->capacity = live;
    prev = b;
    b = next;
  }
  // Free entries may point into destroyed arrays, and the former last block may be gone.
  mesh->first_free_[t] = nullptr;
  mesh->last_block_[t] = mesh_block_list_last(mesh->first_block_[t]);
}

void std_mesh::compact_type(int type, element** tracked) {
  if (!valid_store_type(type) || type == NODE || element_size(type) == 0) return;
  compact_blocks(type, this, tracked);
}

// One call covers one group only: nonzero flag the first list, zero the second.
void std_mesh::garbage_collection(int flag) {
  static const int linear[] = {BAR_2, TRI_3, QUAD_4, TETRA_4, PYRA_5, PENTA_6, HEXA_8};
  static const int quadratic[] = {BAR_3, TRI_6, TETRA_10, QUAD_9, QUAD_8, PENTA_18,
                                  PENTA_15, HEXA_27, HEXA_20, PYRA_14, PYRA_13};
  if (flag) {
    for (int t : linear) compact_type(t, nullptr);
  } else {
    for (int t : quadratic) compact_type(t, nullptr);
  }
}

namespace {
void check_vertex(base_vertex* v, void*) {
  check_vertex_incidence(v);
  vec3 p;
  v->get_double(p);
}
void nothing(element*, void*) {}
}  // namespace

int std_mesh::check() {
  for (int i = 0; i < N_ELEMENT_TYPES; ++i) {
    int n = 0;
    for (element* e = first_el_[i]; e; e = e->get_next()) ++n;
    GB_ASSERT(n == nelements_[i]);
  }
  enumerate_vertices(check_vertex, this, 0);
  // The callback does nothing because only the count returned by the walk is wanted.
  return enumerate_elements(0, nothing, this, 1, 0, 0);
}

}  // namespace gridbrick
