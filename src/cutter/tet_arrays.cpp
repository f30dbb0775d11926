// Per-tetrahedron arrays, their numbering and growth, the face bits and the hooks that keep them
// valid, region assignment and the triangle and face adjacency queries.
#include "cutter/tet_arrays.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "cutter/cutter_state.h"
#include "cutter/face_lookup.h"
#include "geometry/periodic.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// For two different nodes a and b, entries [a][b] and [b][a] together name the other two nodes;
// the diagonal is unused.
const int tet_face_table[4][4] = {{-1, 2, 1, 1}, {3, -1, 0, 0}, {3, 3, -1, 0}, {2, 2, 1, -1}};

// Face a is the one opposite node a. For a = 0, b is 1 and the table gives 2 and 3, so the face is
// (1, 2, 3); for a = 3 it is (0, 2, 1).
void tet_face_nodes(int a, int out[3]) {
  const int b = (a + 1) % 4;
  out[0] = b;
  out[1] = tet_face_table[a][b];
  out[2] = tet_face_table[b][a];
}

namespace {

// All arrays are indexed by the element number and share one capacity. The has_ flags tell an
// array that was never made from one that exists, and the hook flags keep a hook from being added
// or removed twice.
struct tet_store {
  int capacity = 0;
  // Largest number seen so far. It only rises, even when the arrays are freed.
  int highest = 0;
  int overflow = 0;
  std::vector<element*> next;
  std::vector<element*> marker;
  // Bit i stands for the face opposite node i, so the value 5 marks faces 0 and 2.
  std::vector<uint8_t> opaque;
  bool has_next = false, has_marker = false, has_opaque = false;
  // Nonzero while the opaque bits may be read; freeing the arrays resets it.
  int initialized = 0;
  bool tri_hooks = false;
  bool tet_hook = false;
};

tet_store& store() {
  static tet_store s;
  return s;
}

void tri_connected(element* e, int*);
void tri_disconnected(element* e, int*);
void tet_connected(element* e, int*);

void remove_tri_hooks() {
  tet_store& s = store();
  if (!s.tri_hooks) return;
  remove_connect_hook(TRI_3, &tri_connected);
  remove_disconnect_hook(TRI_3, &tri_disconnected);
  s.tri_hooks = false;
}

void remove_tet_hook() {
  tet_store& s = store();
  if (!s.tet_hook) return;
  remove_connect_hook(TETRA_4, &tet_connected);
  s.tet_hook = false;
}

bool model_periodic() {
  float R[9], t[3];
  return pj_periodic_transform(R, t, 0) != 0;
}

// Keeps the bits in step with new triangles. Once the bits are invalid there is nothing to
// maintain, so the hook takes itself and its partner out.
void tri_connected(element* e, int*) {
  if (store().initialized)
    mark_face_tets(e, 1, 0);
  else
    remove_tri_hooks();
}

void tri_disconnected(element* e, int*) {
  if (!store().initialized) {
    remove_tri_hooks();
    return;
  }
  element* tets[4];
  int faces[4];
  base_vertex* n[3] = {e->vert(0), e->vert(1), e->vert(2)};
  const int k = face_tets_nodes(n, 4, tets, 0, nullptr, faces, 1);
  for (int i = 0; i < k; ++i) set_tet_opaque_face(tets[i], faces[i], 0);
}

// During a recovery the bits of the new tetrahedron are worked out at once from the triangles
// found on its faces. Otherwise the whole set of bits is declared invalid.
void tet_connected(element* e, int*) {
  tet_store& s = store();
  if (!s.has_opaque) {
    remove_tet_hook();
    return;
  }
  if (the_cutter_state().recovery) {
    GB_ASSERT(e->type() == TETRA_4);
    tet_arrays_grow(std::max(e->number(), 0));
    for (int i = 0; i < 4; ++i) {
      int f[3];
      tet_face_nodes(i, f);
      const bool on = find_face(e->vert(f[0]), e->vert(f[1]), e->vert(f[2])) != nullptr;
      // Off is written as well as on, because the slot may still hold bits of an earlier
      // tetrahedron with the same number.
      set_tet_opaque_face(e, i, on ? 1 : 0);
    }
  } else if (s.initialized) {
    // A tetrahedron made outside a recovery: its faces are unknown, so the bits cannot be trusted
    // until they are computed again.
    remove_tet_hook();
    if (!model_periodic()) remove_tri_hooks();
    s.initialized = 0;
  }
}

void free_arrays(tet_store& s) {
  // Swapping with an empty vector gives the memory back, which clear() need not do. The capacity
  // is left for the caller to set.
  std::vector<element*>().swap(s.next);
  std::vector<element*>().swap(s.marker);
  std::vector<uint8_t>().swap(s.opaque);
  s.has_next = s.has_marker = s.has_opaque = false;
  s.initialized = 0;
}

void raise_highest(element* e, void* user) {
  auto* s = static_cast<tet_store*>(user);
  s->highest = std::max(s->highest, e->number());
}

// The first tetrahedron to claim a number keeps it; a duplicate, negative or too large number is
// replaced by highest + 1. Without room for that, the element is only counted, and the caller
// enlarges the arrays and starts again.
void enter_number(element* e, void* user) {
  auto* s = static_cast<tet_store*>(user);
  const int n = e->number();
  if (n >= 0 && n < s->capacity && !s->next[std::size_t(n)]) {
    s->next[std::size_t(n)] = e;
    return;
  }
  if (s->highest + 1 < s->capacity) {
    ++s->highest;
    e->set_number(s->highest);
    // No number exceeds highest, so the slot just above it has to be empty.
    GB_ASSERT(s->next[std::size_t(e->number())] == nullptr);
    s->next[std::size_t(e->number())] = e;
  } else {
    ++s->overflow;
  }
}

}  // namespace

// Gives every tetrahedron a unique number that fits the arrays. The opaque bits are not computed
// here; init_opaque_per_tet does that.
void tet_arrays_init(smoother_mesh& mesh) {
  tet_store& s = store();
  (void)mesh.enumerate_elements(TETRA_4, &raise_highest, &s, 1);
  if (s.highest + 1 > s.capacity) {
    s.capacity = s.highest + 1;
    free_arrays(s);
  }
  // Repeats until all fit. With highest 10, capacity 11 and two elements numbered 5, the first
  // pass overflows by one; the capacity becomes 12 and the second pass hands out number 11.
  for (;;) {
    s.next.assign(std::size_t(s.capacity), nullptr);
    s.has_next = true;
    s.overflow = 0;
    (void)mesh.enumerate_elements(TETRA_4, &enter_number, &s, 1);
    if (s.overflow == 0) break;
    s.capacity += s.overflow;
    free_arrays(s);
  }
  if (!s.has_marker) {
    s.marker.assign(std::size_t(s.capacity), nullptr);
    s.has_marker = true;
  }
  // The numbering used next as a table of taken slots, so those entries must go before the array
  // serves as links between tetrahedra.
  std::fill(s.next.begin(), s.next.end(), nullptr);
  if (!s.has_opaque) {
    s.opaque.assign(std::size_t(s.capacity), 0);
    s.has_opaque = true;
  }
}

void tet_arrays_free() {
  tet_store& s = store();
  free_arrays(s);
  s.capacity = 0;
  remove_tet_hook();
  if (!model_periodic()) remove_tri_hooks();
}

void tet_arrays_grow(int number) {
  tet_store& s = store();
  if (number < s.capacity) return;
  // Doubling keeps repeated growth cheap: number 100 at capacity 100 gives 200, whereas number 500
  // gives 501.
  int cap = std::max({number + 1, 2 * s.capacity, 128});
  auto grow = [&](std::vector<element*>& v, bool present) {
    if (!present) return;
    try {
      v.resize(std::size_t(cap), nullptr);
    } catch (const std::bad_alloc&) {
      myprintf("failed to allocate %d bytes\n", int(std::size_t(cap) * sizeof(element*)));
      // Falls back to the smallest size that holds the number. cap is shared, so the later arrays
      // use the smaller size too and the final capacity exceeds none of them. A second failure is
      // passed on to the caller.
      cap = number + 1;
      v.resize(std::size_t(cap), nullptr);
    }
  };
  grow(s.next, s.has_next);
  grow(s.marker, s.has_marker);
  if (s.has_opaque) {
    try {
      s.opaque.resize(std::size_t(cap), 0);
    } catch (const std::bad_alloc&) {
      myprintf("failed to allocated %d bytes\n", cap);
      throw;
    }
  }
  // An array that was never made stays absent: its entries read as null.
  s.capacity = cap;
}

int tet_arrays_capacity() { return store().capacity; }

// Drops all contents and makes every array with exactly n entries. The opaque bits are zero but
// count as invalid until they are computed.
void tet_arrays_reserve_exact(int n) {
  tet_store& s = store();
  free_arrays(s);
  s.capacity = n;
  s.next.assign(std::size_t(n), nullptr);
  s.marker.assign(std::size_t(n), nullptr);
  s.opaque.assign(std::size_t(n), 0);
  s.has_next = s.has_marker = s.has_opaque = true;
}
int tet_arrays_highest() { return store().highest; }

element* get_next_tet(const element* tet) {
  const tet_store& s = store();
  const int n = tet->number();
  if (n < 0 || n >= s.capacity || !s.has_next) return nullptr;
  return s.next[std::size_t(n)];
}

// Does not grow the array, unlike set_marker_tet: a tetrahedron without a slot may only be given
// null, which is what get_next_tet returns for it.
void set_next_tet(element* tet, element* next) {
  tet_store& s = store();
  const int n = tet->number();
  if (n < 0 || n >= s.capacity || !s.has_next) {
    GB_ASSERT(next == 0);
    return;
  }
  s.next[std::size_t(n)] = next;
}

element* get_marker_tet(const element* tet) {
  const tet_store& s = store();
  const int n = tet->number();
  if (n < 0 || n >= s.capacity || !s.has_marker) return nullptr;
  return s.marker[std::size_t(n)];
}

void set_marker_tet(element* tet, element* mrk) {
  tet_store& s = store();
  const int n = tet->number();
  if (n < 0) {
    GB_ASSERT(mrk == 0);
    return;
  }
  if (n >= s.capacity || !s.has_marker) {
    // A missing slot already reads as null, so storing null needs no memory.
    if (!mrk) return;
    // The array has to exist before tet_arrays_grow, which skips absent ones.
    if (!s.has_marker) {
      s.marker.assign(std::size_t(s.capacity), nullptr);
      s.has_marker = true;
    }
    tet_arrays_grow(n);
  }
  s.marker[std::size_t(n)] = mrk;
}

// Stricter than the setter: reading requires a slot and valid bits, since a stale bit would look
// like a real answer.
int tet_opaque_face(const element* el, int i) {
  const tet_store& s = store();
  GB_ASSERT(i >= 0 && i <= 4);
  GB_ASSERT(el->number() >= 0 && el->number() < s.capacity);
  GB_ASSERT(s.has_opaque);
  GB_ASSERT(s.initialized);
  return (s.opaque[std::size_t(el->number())] >> i) & 1;
}

// May be called while the bits are still invalid, which is how init_opaque_per_tet fills them.
// Missing storage is made on demand; the number must not be negative.
void set_tet_opaque_face(element* el, int i, int on) {
  tet_store& s = store();
  GB_ASSERT(i >= 0 && i <= 4);
  const int num = el->number();
  GB_ASSERT(num >= 0);
  if (!s.has_opaque) {
    s.opaque.assign(std::size_t(s.capacity), 0);
    s.has_opaque = true;
  }
  if (num >= s.capacity) tet_arrays_grow(num);
  GB_ASSERT(num < s.capacity);
  uint8_t& b = s.opaque[std::size_t(num)];
  // From the value 5, switching face 1 on gives 7 and switching face 0 off gives 4.
  if (on)
    b = uint8_t(b | (1u << i));
  else
    b = uint8_t(b & ~(1u << i));
}

void clear_tet_faces(element* tet) {
  for (int i = 0; i < 4; ++i) set_tet_opaque_face(tet, i, 0);
}

int opaque_bits_valid() { return store().initialized; }

namespace {
void clear_bits_cb(element* e, void*) {
  if (e->number() >= 0) clear_tet_faces(e);
}
void set_bits_cb(element* tri, void*) {
  element* tets[3];
  int faces[3];
  const int k = face_tets(tri, 3, tets, 0, nullptr, faces, 1);
  for (int i = 0; i < k; ++i) set_tet_opaque_face(tets[i], faces[i], 1);
}
}  // namespace

// Does nothing while the bits are valid. All bits are cleared before any is set from the
// triangles, and the hooks then keep them current.
void init_opaque_per_tet(smoother_mesh& mesh) {
  tet_store& s = store();
  if (s.initialized) return;
  if (!s.has_opaque) {
    s.opaque.assign(std::size_t(s.capacity), 0);
    s.has_opaque = true;
  }
  // Periodic models get neither bits from this pass nor triangle hooks; only the tetrahedron hook
  // below is added for them.
  if (!model_periodic()) {
    (void)mesh.enumerate_elements(TETRA_4, &clear_bits_cb, nullptr, 1);
    (void)mesh.enumerate_elements(TRI_3, &set_bits_cb, nullptr, 1);
    if (!s.tri_hooks) {
      add_connect_hook(TRI_3, &tri_connected);
      add_disconnect_hook(TRI_3, &tri_disconnected);
      s.tri_hooks = true;
    }
  }
  if (!s.tet_hook) {
    add_connect_hook(TETRA_4, &tet_connected);
    s.tet_hook = true;
  }
  s.initialized = 1;
}

// The winding is that of the marker plus crs, or crs alone without a marker. A nonzero crs is
// accepted only with copy surfaces whose winding is not yet resolved.
void set_tet_material(element* tet, int id, element* marker, int crs) {
  const cutter_state& st = the_cutter_state();
  if (st.winding_resolved || !st.has_copy_surfaces) GB_ASSERT(crs == 0);
  tet->set_id(id);
  set_marker_tet(tet, marker);
  const int base = marker ? tet_winding(marker) : 0;
  tet->set_mark(uint16_t(normalize_winding(base + crs)));
}

int tet_listed(const element* e) { return (e->status() & 0x20) ? 1 : 0; }

void set_tet_listed(element* e, int on) {
  if (on)
    e->set_status(e->status() | 0x20);
  else
    e->set_status(e->status() & 0x1f);
}

int tet_winding(const element* e) {
  if (the_cutter_state().winding_resolved) return 0;
  // The mark is unsigned, so the cast restores the sign: -1 is stored as 65535 and comes back as
  // -1.
  return normalize_winding(int16_t(e->mark()));
}

void set_tet_winding(element* e, int w) { e->set_mark(uint16_t(normalize_winding(w))); }

namespace {
// Every node needs a twin, and no twin may itself belong to the face; a node that is its own twin
// also rules the pass out.
bool twin_pass_possible(base_vertex* const n[3]) {
  for (int i = 0; i < 3; ++i) {
    base_vertex* t = n[i]->ptwin();
    if (!t) return false;
    for (int j = 0; j < 3; ++j)
      if (t == n[j]) return false;
  }
  return true;
}
}  // namespace

// Walks the elements around the first node and keeps those that hold the other two as well. A
// second pass repeats this with the periodic twins. At most max entries are written, and the
// optional outputs may be null.
int face_tets_nodes(base_vertex* const nodes[3], int max, element** out, int periodic, int* dirs, int* faces,
                    int tets_only) {
  int found = 0;
  const int passes = (periodic && twin_pass_possible(nodes)) ? 2 : 1;
  for (int pass = 0; pass < passes && found < max; ++pass) {
    base_vertex* n[3];
    for (int i = 0; i < 3; ++i) n[i] = pass ? nodes[i]->ptwin() : nodes[i];
    element* e = nullptr;
    for (int li = vertex_incidence_first(n[0], e); e && found < max; li = vertex_incidence_next(e, li)) {
      int face = -1;
      if (e->type() == TETRA_4) {
        int has1 = -1, has2 = -1;
        for (int k = 0; k < 4; ++k) {
          if (k == li) continue;
          if (e->vert(k) == n[1]) has1 = k;
          if (e->vert(k) == n[2]) has2 = k;
        }
        if (has1 < 0 || has2 < 0) continue;
        // The local indices 0 to 3 add up to 6, so what remains is the node opposite the face: 0,
        // 1 and 3 give face 2.
        face = 6 - li - has1 - has2;
      } else if (e->type() == PENTA_6 && !tets_only) {
        // Only the two triangular ends of a wedge can match, nodes 0 to 2 or 3 to 5; all three
        // nodes must lie on the same end.
        const int base = li < 3 ? 0 : 3;
        int ok = 0;
        for (int k = base; k < base + 3; ++k)
          if (e->vert(k) == n[1] || e->vert(k) == n[2]) ++ok;
        if (ok != 2) continue;
        face = li < 3 ? 0 : 1;
      } else {
        continue;
      }
      out[found] = e;
      if (dirs) {
        if (pass == 0) {
          dirs[found] = 0;
        } else {
          float a[3], b[3];
          nodes[0]->ptwin()->get_single(a);
          nodes[0]->get_single(b);
          dirs[found] = periodic_direction(a, b);
        }
      }
      if (faces) faces[found] = face;
      ++found;
    }
  }
  return found;
}

int face_tets(const element* tri, int max, element** out, int periodic, int* dirs, int* faces, int tets_only) {
  base_vertex* n[3] = {tri->vert(0), tri->vert(1), tri->vert(2)};
  return face_tets_nodes(n, max, out, periodic, dirs, faces, tets_only);
}

namespace {
void centroid_f(const element* t, float c[3]) {
  c[0] = c[1] = c[2] = 0.0f;
  for (int k = 0; k < 4; ++k) {
    float p[3];
    t->vert(k)->get_single(p);
    for (int d = 0; d < 3; ++d) c[d] += p[d];
  }
  for (int d = 0; d < 3; ++d) c[d] *= 0.25f;
}
}  // namespace

// The tetrahedra across face a, without tet itself, and for each the node opposite the shared
// face. The periodic twin face is searched too until the winding is resolved.
int tet_face_neighbors(element* tet, int a, int max, element** out, base_vertex** apex, int* dirs) {
  int f[3];
  tet_face_nodes(a, f);
  base_vertex* s = tet->vert(f[0]);
  base_vertex* p = tet->vert(f[1]);
  base_vertex* q = tet->vert(f[2]);
  int found = 0;
  for (int pass = 0; pass < 2 && found < max; ++pass) {
    if (pass == 1) {
      if (the_cutter_state().winding_resolved) break;
      // A face whose nodes are twins of one another has no separate twin face to search. Null
      // twins pass this test and are caught after the nodes are replaced.
      if (s->ptwin() == p || s->ptwin() == q || p->ptwin() == q) break;
      s = s->ptwin();
      p = p->ptwin();
      q = q->ptwin();
      if (!s || !p || !q) break;
    }
    element* e = nullptr;
    for (int li = vertex_incidence_first(s, e); e && found < max; li = vertex_incidence_next(e, li)) {
      if (e->type() != TETRA_4 || e == tet) continue;
      int hp = -1, hq = -1;
      for (int k = 0; k < 4; ++k) {
        if (k == li) continue;
        if (e->vert(k) == p) hp = k;
        if (e->vert(k) == q) hq = k;
      }
      if (hp < 0 || hq < 0) continue;
      out[found] = e;
      if (apex) apex[found] = e->vert(6 - li - hp - hq);
      if (dirs) {
        if (pass == 0) {
          dirs[found] = 0;
        } else {
          float ca[3], cb[3];
          centroid_f(tet, ca);
          centroid_f(e, cb);
          dirs[found] = periodic_direction(ca, cb);
        }
      }
      ++found;
    }
  }
  return found;
}

// Sign of the step from a to b: -1 along the translation axis or counterclockwise about the
// rotation axis, 1 the other way, and 0 without copy surfaces. A step with no such component gives
// -1.
int periodic_direction(const float a[3], const float b[3]) {
  if (!the_cutter_state().has_copy_surfaces) return 0;
  float base[3], axis[3], angle = 0.0f;
  (void)pj_periodic_axis(base, axis, &angle);
  const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  if (angle > 0.0f) {
    const float r[3] = {b[0] - base[0], b[1] - base[1], b[2] - base[2]};
    // With the base at the origin and the axis along z, going from (1,0,0) to (0,1,0) gives d =
    // (-1,1,0), r = (0,1,0) and c[2] = -1, hence the result -1.
    const float c[3] = {d[1] * r[2] - d[2] * r[1], d[2] * r[0] - d[0] * r[2], d[0] * r[1] - d[1] * r[0]};
    return axis[0] * c[0] + axis[1] * c[1] + axis[2] * c[2] > 0.0f ? 1 : -1;
  }
  return axis[0] * d[0] + axis[1] * d[1] + axis[2] * d[2] < 0.0f ? 1 : -1;
}

void mark_face_tets(element* face, int periodic, int warn) {
  element* tets[8];
  int faces[8];
  const int k = face_tets(face, 8, tets, periodic, nullptr, faces, 0);
  if (k == 0 && warn)
    myprintf("face with nodes %d %d %d has no tet neighbors\n", face->vert(0)->number(), face->vert(1)->number(),
             face->vert(2)->number());
  // Without the periodic pass, only elements with a positive id count towards the limit of two per
  // face.
  int live = 0;
  for (int i = 0; i < k; ++i)
    if (periodic || tets[i]->id() > 0) ++live;
  if (live > 2) {
    printer_fn pr = the_cutter_state().printer;
    pr("%d elements attached to face %d %d %d\n", k, face->vert(0)->number(), face->vert(1)->number(),
       face->vert(2)->number());
    for (int i = 0; i < k; ++i) pr(" %d", tets[i]->number());
    pr("\n");
  }
  // Wedges were collected for the count above but have no opaque bits.
  for (int i = 0; i < k; ++i)
    if (tets[i]->type() == TETRA_4 && tets[i]->number() >= 0) set_tet_opaque_face(tets[i], faces[i], 1);
  for (int j = 0; j < 3; ++j) {
    base_vertex* v = face->vert(j);
    // Nodes of a face lie on the surface, so a higher dim drops to 2; curve and corner nodes keep
    // their lower one.
    if (v->dim() > 2) v->set_dim(2);
  }
}

}  // namespace gridbrick
