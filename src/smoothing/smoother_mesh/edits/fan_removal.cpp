// Edge removal by fan search, its undo, and face removal.
#include "smoothing/smoother_mesh/edits/fan_removal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/edits/boundary_swap.h"
#include "smoothing/smoother_mesh/edits/edge_swap.h"
#include "smoothing/smoother_mesh/corner_shapes.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr float k_dihedral_low = 2.827433388230814f;
constexpr float k_dihedral_high = 3.455751918948773f;
constexpr int k_ring_room = MAX_TETS + 2;

// One edge of the call: the edge itself (0) or its periodic copy (1).
struct rm_edge {
  // P is left unset: each point is read from its ring vertex before any use, and zeroing the room
  // for two hundred points took about a third of this function's own time in node removal.
  rm_edge() {}
  base_vertex* ends[2] = {nullptr, nullptr};
  int n_tets = 0;
  int open = 0;
  int n_ring = 0;
  int n_tris = 0;
  int n_quads = 0;
  double sign = 1.0;
  element* tets[MAX_TETS];
  base_vertex* ring[k_ring_room];
  element* tris[2] = {nullptr, nullptr};
  base_vertex* apex[2] = {nullptr, nullptr};
  vec3 E[2];
  union {
    vec3 P[k_ring_room];
  };
  // The edges from the first end to the second (D1) and to each ring point (D), set with P when
  // no point is NaN (finite): every ring, ear and first fan tetrahedron starts at that end.
  corner_edge D1;
  union {
    corner_edge D[k_ring_room];
  };
  bool finite = false;
  // The ops' rating of a tetrahedron of E and P is its shape quality, so one may stand for the other.
  bool shape_is_rating = false;
};

struct rm_data {
  rm_edge edge[2];
  int n_edges = 0;
  element* others[MAX_TETS];
  int n_others = 0;
};

struct rm_args {
  float ceiling;
  const tet_quality_ops* ops;
  triangle_vertex_quality_fn tri_quality;
  element_quality_fn elem_quality;
  int flags;
  unstruct_mesh* mesh;
  float min_asp;
  int extra;
};

int edge_call(base_vertex* a, base_vertex* b, const rm_args& x, int flags, int depth, float min_asp) {
  return remove_edge_func(a, b, x.ceiling, x.ops, x.tri_quality, x.elem_quality, flags, depth, x.mesh, min_asp,
                          x.extra);
}

int face_call(base_vertex* a, base_vertex* b, base_vertex* c, const rm_args& x, int depth, float min_asp) {
  return remove_face_func(a, b, c, x.ceiling, x.ops, x.tri_quality, x.elem_quality, x.flags, depth, x.mesh, min_asp,
                          x.extra);
}

base_vertex* off_edge(const element* t, const base_vertex* v1, const base_vertex* v2) {
  for (int i = 0; i < 3; ++i)
    if (t->vert(i) != v1 && t->vert(i) != v2) return t->vert(i);
  return nullptr;
}

double orientation_of(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  vec3 p[4];
  a->get_double(p[0]);
  b->get_double(p[1]);
  c->get_double(p[2]);
  d->get_double(p[3]);
  return orient3d(p[0], p[1], p[2], p[3]);
}

// The default rating reads the double positions unless its first vertex keeps single ones; then
// it is tet_shape_quality4 of the same points in the same order, the very same arithmetic.
bool shape_is_rating(tet_vertex_quality_fn tq, base_vertex* const* v, int n) {
  if (tq != &vertex_tet_quality) return false;
  for (int i = 0; i < n; ++i)
    if (v[i]->precision() == 1) return false;
  return true;
}
bool shape_is_rating(tet_vertex_quality_fn tq, const rm_edge& r) {
  return shape_is_rating(tq, r.ends, 2) && shape_is_rating(tq, r.ring, r.n_ring);
}

int tetra_count_at(const base_vertex* v) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->type() == TETRA_4) ++n;
  return n;
}

// 1 gathered, 0 refused, -1 too many elements.
int gather(rm_edge& r, rm_data& d, int flags, bool first) {
  int err = 0;
  r.n_tets = find_edge_neighbors(r.ends[0], r.ends[1], MAX_TETS, r.tets, r.ring, &d.n_others, d.others, &r.open, &err);
  if (err) return -1;
  if (first && r.n_tets == 0) return 0;
  if (r.open == 2) return 0;
  r.n_ring = r.n_tets + r.open;
  if (r.n_ring > MAX_TETS) return 0;
  for (int i = 0; i < d.n_others; ++i) {
    element* o = d.others[i];
    if (!o->ismutable()) return 0;
    switch (o->type()) {
      case BAR_2:
      case HEXA_8:
      case PENTA_6:
      case PYRA_5:
        return 0;
      case TRI_3:
        if (r.n_tris == 2) return 0;
        r.tris[r.n_tris++] = o;
        break;
      case QUAD_4:
        ++r.n_quads;
        break;
      default:
        break;
    }
  }
  if (r.n_tris > 0 && (flags & FAN_NO_BOUNDARY)) return 0;
  if ((flags & FAN_OPEN_NEEDS_TRIANGLES) && r.open && r.n_tris != 2) {
    vec3 p;
    r.ends[0]->get_double(p);
    myprintf("open edge encountered %d %d near %g %g %g\n", r.ends[0]->number(), r.ends[1]->number(), p[0], p[1],
             p[2]);
    return 0;
  }
  if (r.open && r.n_tris == 0 && r.n_tets > 0) {
    base_vertex* t0[3] = {r.ends[0], r.ends[1], r.ring[0]};
    base_vertex* t1[3] = {r.ends[0], r.ends[1], r.ring[r.n_ring - 1]};
    double n0[3], n1[3];
    (void)triangle_unit_normal(t0, n0);
    (void)triangle_unit_normal(t1, n1);
    if (n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2] > -0.5) return 0;
  }
  if (r.n_tris == 1) return 0;
  if (r.n_tris == 2 && r.tris[0]->id() != r.tris[1]->id()) return 0;
  if (r.n_quads > 0 && (flags & FAN_NO_BOUNDARY)) return 0;
  return 1;
}

bool in_ring(const rm_edge& r, const element* t) {
  for (int k = 0; k < r.n_tets; ++k)
    if (r.tets[k] == t) return true;
  return false;
}

bool both_faces_shared(const rm_edge& r) {
  for (base_vertex* e : {r.ends[1], r.ends[0]}) {
    base_vertex* face[3] = {r.ring[0], r.ring[1], e};
    element* found[4];
    if (find_incident_elements_triangle(face, 4, found) == 1) return false;
  }
  return true;
}

// The old elements of one edge, to rebuild them exactly when a swap is undone.
struct saved_element {
  base_vertex* nodes[4];
  int number, id, extnum;
};

struct saved_edge {
  saved_element tets[MAX_TETS];
  saved_element tris[2];
  int n_tets = 0, n_tris = 0;
};

void save(const element* e, int n, saved_element& s) {
  for (int i = 0; i < n; ++i) s.nodes[i] = e->vert(i);
  s.number = e->number();
  s.id = e->id();
  s.extnum = e->extnum();
}

void rebuild(element* e, const saved_element& s) {
  e->connect(s.nodes, s.number, s.id);
  e->set_extnum(s.extnum);
}

int fan_start(const rm_edge& r, int m) { return r.open ? (r.n_ring - 1) * m : m; }

// The new tetrahedra of an edge's fan, looked up by their nodes; n written.
int find_fan(const rm_edge& r, int start, element** out) {
  int n = 0;
  for (base_vertex* e : {r.ends[0], r.ends[1]})
    for (int i = 0; i < r.n_ring - 2; ++i) {
      base_vertex* a = r.ring[start];
      base_vertex* b = r.ring[(start + 1 + i) % r.n_ring];
      base_vertex* c = r.ring[(start + 2 + i) % r.n_ring];
      element* t = find_duplicate_tetra(e, a, b, c, nullptr);
      GB_ASSERT(t != nullptr);
      out[n++] = t;
    }
  return n;
}

void undo_swap(const rm_edge& r, int start, const saved_edge& s, unstruct_mesh* mesh) {
  element* made[MAX_TETS];
  int n = find_fan(r, start, made);
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  element* cavity[MAX_TETS + 2];
  int nc = 0;
  for (int k = 0; k < n; ++k) cavity[nc++] = made[k];
  for (int k = 0; k < r.n_tris; ++k) cavity[nc++] = r.tris[k];
  if (store) notify_before_edit(store->observers(), *store, cavity, nc);
  for (int k = 0; k < nc; ++k) cavity[k]->disconnect(0);
  element* back[MAX_TETS + 2];
  int nb = 0;
  for (int k = 0; k < s.n_tets; ++k) {
    element* e = k < n ? made[k] : mesh->new_element(TETRA_4);
    GB_ASSERT(e != nullptr);
    rebuild(e, s.tets[k]);
    back[nb++] = e;
  }
  for (int k = s.n_tets; k < n; ++k) mesh->free_element(made[k]);
  for (int k = 0; k < s.n_tris; ++k) {
    rebuild(r.tris[k], s.tris[k]);
    back[nb++] = r.tris[k];
  }
  if (store) notify_after_edit(store->observers(), *store, back, nb);
}


// What decided a refusal of an edge of the mesh.
struct fan_refusal {
  double worst;    // the worst rating around the edge
  float ring_asp;  // the smallest shape magnitude around it (float, as the gate keeps it)
  // When no fan beat the worst: the shape gate the fans failed at; a stricter gate fails them
  // too. Negative when the ceiling refused before any fan was tried.
  float fan_asp;
};

// The refusals of the open fan_refusal_scope of a thread. A refusal at the ceiling, and the
// search of fans that found none better, read only the elements holding both ends of the edge, in
// the order the first end's incidence list gives, and their corners' positions; those stay while
// no edit removes, makes or changes an element holding both ends and no vertex moves. So each edit
// stamps every pair of corners of each element it names with its tick, and a refusal made at tick
// T stands while the stamp of its ends' pair is at most T. (Stamping the ends alone would forget
// every refusal at a vertex that any edit touched, though most of their rings stay as they were.)
// Face removal's refusals by its test of a face's two tetrahedra (the elements holding its three
// corners, in the order of the first corner's list) stand alike while none of its corner pairs is
// stamped.
// A pair's stamp lives in a slot chosen by hashing the pair, with no key: pairs that share a slot
// share the latest tick of any of them, so a stamp read is never older than the pair's own last
// one, and a collision costs only a repeated search. Ticks only grow (across scopes too), so the
// stamps need no clearing until the tick wraps. Vertices are keyed by address, which no two live
// vertices share (a freed one is disconnected first, so its pairs are stamped; a hit or a miss
// decides no output, only whether a search runs). Refusal slots are tagged with a generation, so
// forgetting them is one increment; they are forgotten too when half full, which costs only
// repeats.
class refusal_memo {
 public:
  static constexpr uint32_t k_slots = 4096;         // refusals; a power of two
  static constexpr uint32_t k_stamp_slots = 16384;  // pair stamps; a power of two

  unstruct_mesh* mesh = nullptr;  // of the open scope; null when none is open

  void open(unstruct_mesh* m) {
    mesh = m;
    forget();
  }
  void forget() {
    if (++gen_ == 0) {
      std::memset(refusals_, 0, sizeof refusals_);
      std::memset(faces_, 0, sizeof faces_);
      gen_ = 1;
    }
    n_refusals_ = n_faces_ = 0;
  }
  void stamp_edit(element* const* elements, int count) {
    if (++tick_ == 0) {
      // A wrapped tick would make old refusals look newer than the edits after them.
      std::memset(stamps_, 0, sizeof stamps_);
      forget();
      tick_ = 1;
    }
    for (int i = 0; i < count; ++i) {
      const element* e = elements[i];
      const int n = e->n_verts();
      for (int k = 0; k < n; ++k)
        if (const base_vertex* v = e->vert(k))
          for (int l = k + 1; l < n; ++l)
            if (const base_vertex* w = e->vert(l)) stamps_[pair_slot(v, w)] = tick_;
    }
  }
  // The refusal remembered for the ring of v1 v2, when nothing changed it since.
  const fan_refusal* find(const base_vertex* v1, const base_vertex* v2) const {
    const refusal_slot* r = find_refusal(v1, v2);
    if (!r) return nullptr;
    if (stamps_[pair_slot(v1, v2)] > r->tick) return nullptr;
    return &r->why;
  }
  // Whether face removal refused the face (v1, v2, v3), asked in that order, under this ceiling and
  // gate, with no edit touching an element holding two of its corners since.
  bool face_refused(const base_vertex* v1, const base_vertex* v2, const base_vertex* v3, float ceiling,
                    float min_asp) const {
    for (uint32_t h = face_hash(v1, v2, v3);; h = (h + 1) & (k_slots - 1)) {
      const face_slot& f = faces_[h];
      if (f.gen != gen_) return false;
      if (f.v[0] != v1 || f.v[1] != v2 || f.v[2] != v3) continue;
      if (f.ceiling != ceiling || f.min_asp != min_asp) return false;
      return stamps_[pair_slot(v1, v2)] <= f.tick && stamps_[pair_slot(v2, v3)] <= f.tick &&
             stamps_[pair_slot(v1, v3)] <= f.tick;
    }
  }
  void refuse_face(const base_vertex* v1, const base_vertex* v2, const base_vertex* v3, float ceiling, float min_asp) {
    if (n_faces_ >= k_slots / 2) forget();
    for (uint32_t h = face_hash(v1, v2, v3);; h = (h + 1) & (k_slots - 1)) {
      face_slot& f = faces_[h];
      if (f.gen == gen_ && (f.v[0] != v1 || f.v[1] != v2 || f.v[2] != v3)) continue;
      if (f.gen != gen_) ++n_faces_;
      f = {gen_, tick_, {v1, v2, v3}, ceiling, min_asp};
      return;
    }
  }
  void refused(const base_vertex* v1, const base_vertex* v2, const fan_refusal& why) {
    if (n_refusals_ >= k_slots / 2) forget();
    refusal_slot* r = slot_of(v1, v2);
    if (r->gen != gen_) {
      ++n_refusals_;
      r->gen = gen_;
      r->ends[0] = v1;
      r->ends[1] = v2;
    }
    r->tick = tick_;
    r->why = why;
  }

 private:
  struct refusal_slot {
    uint32_t gen;
    uint32_t tick;
    const base_vertex* ends[2];
    fan_refusal why;
  };
  struct face_slot {
    uint32_t gen;
    uint32_t tick;
    const base_vertex* v[3];
    float ceiling;
    float min_asp;
  };
  static uint32_t face_hash(const base_vertex* a, const base_vertex* b, const base_vertex* c) {
    uint64_t x = uint64_t(reinterpret_cast<std::uintptr_t>(a)) * 0x9e3779b97f4a7c15ull;
    x ^= uint64_t(reinterpret_cast<std::uintptr_t>(b)) * 0xc2b2ae3d27d4eb4full;
    x ^= uint64_t(reinterpret_cast<std::uintptr_t>(c)) * 0x165667b19e3779f9ull;
    return uint32_t(x >> 40) & (k_slots - 1);
  }
  static uint32_t hash(const base_vertex* v, const base_vertex* w, uint32_t slots) {
    uint64_t x = uint64_t(reinterpret_cast<std::uintptr_t>(v)) * 0x9e3779b97f4a7c15ull;
    x ^= uint64_t(reinterpret_cast<std::uintptr_t>(w)) * 0xc2b2ae3d27d4eb4full;
    return uint32_t(x >> 40) & (slots - 1);
  }
  // The stamp slot of the unordered pair v w.
  static uint32_t pair_slot(const base_vertex* v, const base_vertex* w) {
    return std::less<const base_vertex*>()(v, w) ? hash(v, w, k_stamp_slots) : hash(w, v, k_stamp_slots);
  }
  bool holds(const refusal_slot& r, const base_vertex* v1, const base_vertex* v2) const {
    return r.gen == gen_ && r.ends[0] == v1 && r.ends[1] == v2;
  }
  // The slot holding the edge, or the free slot where it would go.
  refusal_slot* slot_of(const base_vertex* v1, const base_vertex* v2) {
    for (uint32_t h = hash(v1, v2, k_slots);; h = (h + 1) & (k_slots - 1))
      if (refusals_[h].gen != gen_ || holds(refusals_[h], v1, v2)) return &refusals_[h];
  }
  const refusal_slot* find_refusal(const base_vertex* v1, const base_vertex* v2) const {
    for (uint32_t h = hash(v1, v2, k_slots);; h = (h + 1) & (k_slots - 1)) {
      if (refusals_[h].gen != gen_) return nullptr;
      if (holds(refusals_[h], v1, v2)) return &refusals_[h];
    }
  }

  uint32_t stamps_[k_stamp_slots] = {};
  refusal_slot refusals_[k_slots] = {};
  face_slot faces_[k_slots] = {};
  uint32_t gen_ = 1, tick_ = 0, n_refusals_ = 0, n_faces_ = 0;
};

thread_local std::unique_ptr<refusal_memo> the_memo;

// The memo that may answer for this call, or null.
refusal_memo* memo_for(unstruct_mesh* mesh, const base_vertex* v1, const base_vertex* v2, const tet_quality_ops* ops,
                       element_quality_fn element_quality) {
  refusal_memo* m = the_memo.get();
  if (!m || !m->mesh || m->mesh != mesh || element_quality || ops->tet_quality != &vertex_tet_quality) return nullptr;
  // A periodic pair's refusal also reads the copy's ring.
  if (v1->ptwin() && v2->ptwin()) return nullptr;
  return m;
}

}  // namespace

fan_refusal_scope::fan_refusal_scope(unstruct_mesh* mesh) {
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  if (!store) return;
  if (!the_memo) the_memo = std::make_unique<refusal_memo>();
  if (the_memo->mesh) return;
  hooks_.context = the_memo.get();
  hooks_.before_edit = [](void* c, unstruct_mesh&, element* const* cavity, int count) {
    static_cast<refusal_memo*>(c)->stamp_edit(cavity, count);
  };
  hooks_.after_edit = [](void* c, unstruct_mesh&, element* const* made, int count) {
    static_cast<refusal_memo*>(c)->stamp_edit(made, count);
  };
  hooks_.vertex_moved = [](void* c, unstruct_mesh&, base_vertex*) { static_cast<refusal_memo*>(c)->forget(); };
  if (add_edit_observer(store->observers(), &hooks_) != 0) return;
  the_memo->open(mesh);
  owned_ = mesh;
}

fan_refusal_scope::~fan_refusal_scope() {
  if (!owned_) return;
  remove_edit_observer(static_cast<smoother_mesh*>(owned_)->observers(), &hooks_);
  the_memo->mesh = nullptr;
}

namespace {
}  // namespace

int remove_edge_func(base_vertex* v1, base_vertex* v2, float ceiling, const tet_quality_ops* ops,
                     triangle_vertex_quality_fn triangle_quality, element_quality_fn element_quality, int flags,
                     int depth, unstruct_mesh* mesh, float min_asp, int extra) {
  GB_ASSERT(min_asp >= 0.0);
  if (depth <= 0) return 0;
  if (!v1 || !v2) {
    myprintf("null pointers in remove_edge_func\n");
    return 0;
  }
  GB_ASSERT(ops != nullptr);
  // The nested removals below ask many rings again, often unchanged.
  std::optional<fan_refusal_scope> scope;
  if (depth > 1 && !(the_memo && the_memo->mesh)) scope.emplace(mesh);
  refusal_memo* memo = memo_for(mesh, v1, v2, ops, element_quality);
  if (const fan_refusal* why = memo ? memo->find(v1, v2) : nullptr) {
    if (why->worst >= ceiling || why->worst <= 0.0) return 0;
    // The same fans fail a gate at least as strict; retrying neighbours would change the mesh.
    if (why->fan_asp >= 0.0f && !(flags & FAN_TRY_NEIGHBOURS) && std::min(min_asp, why->ring_asp) >= why->fan_asp)
      return 0;
  }
  rm_args x{ceiling, ops, triangle_quality, element_quality, flags, mesh, min_asp, extra};
  rm_data d;
  d.edge[0].ends[0] = v1;
  d.edge[0].ends[1] = v2;
  d.n_edges = 1;
  if (v1->ptwin() && v2->ptwin()) {
    d.edge[1].ends[0] = v1->ptwin();
    d.edge[1].ends[1] = v2->ptwin();
    d.n_edges = 2;
  }
  for (int k = 0; k < d.n_edges; ++k) {
    int g = gather(d.edge[k], d, flags, k == 0);
    if (g <= 0) return g;
  }
  rm_edge& r0 = d.edge[0];
  rm_edge& r1 = d.edge[1];
  // A copy without tetrahedra has nothing to swap.
  const bool copy = d.n_edges == 2 && r1.n_tets > 0;
  if (d.n_edges == 2 && !copy) d.n_edges = 1;

  // Pair and border checks.
  if (copy) {
    for (int k = 0; k < r1.n_tets; ++k)
      if (in_ring(r0, r1.tets[k])) return 0;
  }
  if ((flags & FAN_AT_MOST_FOUR) && r0.n_tets + (copy ? r1.n_tets : 0) > 4) return 0;
  if (copy) {
    if (!r0.open || !r1.open) return 0;
    base_vertex* a0 = r0.ring[0];
    base_vertex* al = r0.ring[r0.n_ring - 1];
    base_vertex* b0 = r1.ring[0]->ptwin();
    base_vertex* bl = r1.ring[r1.n_ring - 1]->ptwin();
    if (!((b0 == a0 && bl == al) || (bl == a0 && b0 == al))) return 0;
  } else if (r0.open) {
    if (r0.n_tets == 1 && !both_faces_shared(r0)) return 0;
    if (!(flags & FAN_SKIP_FLAT_BORDER)) {
      float sum = ring_dihedral_sum(v1, v2, r0.n_tets, r0.ring);
      if (sum < k_dihedral_low || sum > k_dihedral_high) return 0;
    }
  }
  for (int t = 0; t < r0.n_tris; ++t) {
    r0.apex[t] = off_edge(r0.tris[t], v1, v2);
    if (!r0.apex[t]) return 0;
  }
  if (r0.n_tris == 2) {
    // A doubled triangle is not a boundary to swap.
    if (r0.apex[0] == r0.apex[1]) return 0;
    if (boundary_swap_rejected(v1, v2, r0.apex, r0.tris)) return 0;
  }
  if (copy) {
    for (int t = 0; t < r1.n_tris; ++t) {
      r1.apex[t] = off_edge(r1.tris[t], r1.ends[0], r1.ends[1]);
      if (!r1.apex[t]) return 0;
    }
    if (r1.n_tris == 2 && r1.apex[0] == r1.apex[1]) return 0;
  }
  if (!copy && r0.open && r0.n_tets == 1) {
    element* t = r0.tets[0];
    for (int i = 0; i < 4; ++i)
      if (tetra_count_at(t->vert(i)) < 2) return 0;
  }
  for (int k = 0; k < d.n_edges; ++k)
    for (int i = 0; i < d.edge[k].n_tets; ++i)
      if (!d.edge[k].tets[i]->ismutable()) return 0;

  // Current quality.
  const tet_vertex_quality_fn tq = ops->tet_quality;
  float asp = min_asp;
  float ring_asp = HUGE_VALF;
  double V = 1.0;
  for (int k = 0; k < d.n_edges; ++k) {
    rm_edge& r = d.edge[k];
    r.ends[0]->get_double(r.E[0]);
    r.ends[1]->get_double(r.E[1]);
    for (int i = 0; i < r.n_ring; ++i) r.ring[i]->get_double(r.P[i]);
    r.finite = corner_points_finite(r.E[0], &r.E[1], 1) && corner_points_finite(r.E[0], r.P, r.n_ring);
    if (r.finite) {
      r.D1 = corner_edge_of(r.E[0], r.E[1]);
      for (int i = 0; i < r.n_ring; ++i) r.D[i] = corner_edge_of(r.E[0], r.P[i]);
    }
    r.shape_is_rating = shape_is_rating(tq, r);
    double biggest = -1.0, biggest_value = 1.0;
    double shape[MAX_TETS];
    for (int i = 0; i < r.n_tets; ++i) {
      const int j = (i + 1) % r.n_ring;
      double s = r.finite ? corner_shape(r.D1, r.D[i], r.D[j]) : tet_shape_quality4(&r.E[0], &r.E[1], &r.P[i], &r.P[j]);
      shape[i] = s;
      if (std::fabs(s) > biggest) {
        biggest = std::fabs(s);
        biggest_value = s;
      }
      if (std::fabs(s) < asp) asp = float(std::fabs(s));
      ring_asp = std::min(ring_asp, float(std::fabs(s)));
    }
    r.sign = biggest_value < 0 ? -1.0 : 1.0;
    for (int i = 0; i < r.n_tets; ++i) {
      double q = element_quality    ? element_quality(r.tets[i])
                 : r.shape_is_rating ? r.sign * shape[i]
                                     : r.sign * tq(r.ends[0], r.ends[1], r.ring[i], r.ring[(i + 1) % r.n_ring]);
      if (q < V) V = q;
    }
    if (V >= ceiling || V <= 0.0) {
      if (memo && d.n_edges == 1) memo->refused(v1, v2, {V, ring_asp, -1.0f});
      return 0;
    }
  }

  // Candidates.
  const int n_cand = r0.open ? 2 : (r0.n_tets < 5 ? r0.n_tets - 2 : r0.n_tets);
  double E = 1.0;
  if (triangle_quality && r0.n_tris == 2) {
    double w1 = std::fabs(triangle_quality(r0.apex[0], r0.apex[1], v1, nullptr));
    double w2 = std::fabs(triangle_quality(r0.apex[0], r0.apex[1], v2, nullptr));
    if (w1 < E) E = w1;
    if (w2 < E) E = w2;
  }
  if (V > E) return 0;
  // An ear's two tetrahedra are the first two of the fan from the ear's first vertex. When the
  // shape is the rating, their shapes are kept for that fan's gate (the second only if rated).
  double ear[k_ring_room], ear_shape[2][k_ring_room];
  bool ear_second[k_ring_room];
  const bool ears = !r0.open && !copy;
  if (ears) {
    const int n = r0.n_ring;
    for (int k = 0; k < n; ++k) {
      const int j = (k + 1) % n, l = (k + 2) % n;
      base_vertex* a = r0.ring[k];
      base_vertex* b = r0.ring[j];
      base_vertex* c = r0.ring[l];
      ear_second[j] = false;
      double q;
      if (r0.shape_is_rating) {
        q = ear_shape[0][j] = r0.sign * (r0.finite ? corner_shape(r0.D[k], r0.D[j], r0.D[l])
                                                   : tet_shape_quality4(&r0.E[0], &r0.P[k], &r0.P[j], &r0.P[l]));
        if (q >= V) {
          const double shape2 = r0.finite ? shape_of_points(r0.P[k], r0.E[1], r0.P[j], r0.P[l])
                                          : tet_shape_quality4(&r0.P[k], &r0.E[1], &r0.P[j], &r0.P[l]);
          const double q2 = ear_shape[1][j] = r0.sign * shape2;
          ear_second[j] = true;
          if (q2 < q) q = q2;
        }
      } else {
        q = r0.sign * tq(v1, a, b, c);
        if (q >= V) {
          double q2 = r0.sign * tq(a, v2, b, c);
          if (q2 < q) q = q2;
        }
      }
      ear[j] = q;
    }
  }
  double best = V;
  int best_m = -1;
  // A candidate counts only when every one of its tests passes, so the tests run cheapest first:
  // the ears' ratings are already known, and when the shape is the rating a first shape that
  // does not beat the best fails the pair without the second one.
  for (int m = 0; m < n_cand; ++m) {
    double K = E;
    bool ok = true;
    for (int k = 0; k < d.n_edges && ok; ++k) {
      const rm_edge& r = d.edge[k];
      const int n = r.n_ring;
      const int s = fan_start(r, m);
      if (ears && (!(ear[(s + 1) % n] > best) || (n > 3 && !(ear[(s + n - 1) % n] > best)))) {
        ok = false;
        break;
      }
      for (int i = 0; i < n - 2 && ok; ++i) {
        const int a = (s + 1 + i) % n, b = (s + 2 + i) % n;
        const bool rated_ear = ears && (i == 0 || i == n - 3);
        const bool kept = ears && i == 0 && r.shape_is_rating;
        const double s1 = kept      ? ear_shape[0][a]
                          : r.finite ? r.sign * corner_shape(r.D[s], r.D[a], r.D[b])
                                     : r.sign * tet_shape_quality4(&r.E[0], &r.P[s], &r.P[a], &r.P[b]);
        if (!(s1 > asp) || (r.shape_is_rating && !rated_ear && !(s1 > best))) {
          ok = false;
          break;
        }
        const double s2 = kept && ear_second[a] ? ear_shape[1][a]
                          : r.finite ? r.sign * shape_of_points(r.P[s], r.E[1], r.P[a], r.P[b])
                                     : r.sign * tet_shape_quality4(&r.P[s], &r.E[1], &r.P[a], &r.P[b]);
        if (!(s2 > asp)) {
          ok = false;
          break;
        }
        double q;
        if (ears && i == 0) {
          q = ear[a];
        } else if (ears && i == n - 3) {
          q = ear[b];
        } else if (r.shape_is_rating) {
          // The two shapes just gated are these tetrahedra's ratings, bit for bit.
          q = s1;
          if (s2 < q) q = s2;
        } else {
          q = r.sign * tq(r.ends[0], r.ring[s], r.ring[a], r.ring[b]);
          if (q > best) {
            double q2 = r.sign * tq(r.ring[s], r.ends[1], r.ring[a], r.ring[b]);
            if (q2 < q) q = q2;
          }
        }
        if (!(q > best)) ok = false;
        if (q < K) K = q;
      }
    }
    if (ok && K > best) {
      best = K;
      best_m = m;
    }
  }

  if (best_m < 0 || best <= V + std::fabs(V) * 1e-4) {
    // Without boundary triangles the fans' cap E is 1 whatever the triangle rating.
    if (memo && d.n_edges == 1 && r0.n_tris == 0) memo->refused(v1, v2, {V, ring_asp, asp});
    if (!(flags & FAN_TRY_NEIGHBOURS)) return 0;
    const int nested = flags & ~FAN_TRY_NEIGHBOURS;
    for (int k = 0; k < d.n_edges; ++k) {
      const rm_edge& r = d.edge[k];
      for (int i = 0; i < r.n_ring; ++i)
        for (base_vertex* e : {r.ends[0], r.ends[1]}) (void)edge_call(e, r.ring[i], x, nested, depth - 1, asp);
    }
    element* tets[MAX_TETS];
    base_vertex* ring[k_ring_room];
    int n_others = 0, open = 0, err = 0;
    int n = find_edge_neighbors(v1, v2, MAX_TETS, tets, ring, &n_others, d.others, &open, &err);
    if (err) return -1;
    if (n == 0) return 1;
    return edge_call(v1, v2, x, nested, depth - 1, asp) != 0 ? 1 : 0;
  }

  // Improvement: swap every edge with the chosen fan, undo when the result is not better.
  saved_edge saved[2];
  for (int k = 0; k < d.n_edges; ++k) {
    const rm_edge& r = d.edge[k];
    saved[k].n_tets = r.n_tets;
    saved[k].n_tris = r.n_tris;
    for (int i = 0; i < r.n_tets; ++i) save(r.tets[i], 4, saved[k].tets[i]);
    for (int i = 0; i < r.n_tris; ++i) save(r.tris[i], 3, saved[k].tris[i]);
  }
  int swapped = 0;
  for (; swapped < d.n_edges; ++swapped) {
    const rm_edge& r = d.edge[swapped];
    if (!do_edge_swap(r.n_tets, r.open, fan_start(r, best_m), r.ends, r.ring, r.tets, r.n_tris, r.tris, mesh, 0,
                      extra))
      break;
  }
  double L = 1e30;
  if (swapped == d.n_edges) {
    for (int k = 0; k < d.n_edges; ++k) {
      element* made[MAX_TETS];
      int n = find_fan(d.edge[k], fan_start(d.edge[k], best_m), made);
      for (int i = 0; i < n; ++i) {
        double q = std::fabs(tq(made[i]->vert(0), made[i]->vert(1), made[i]->vert(2), made[i]->vert(3)));
        if (q < L) L = q;
      }
    }
  }
  if (swapped < d.n_edges || V >= L) {
    for (int k = swapped - 1; k >= 0; --k) undo_swap(d.edge[k], fan_start(d.edge[k], best_m), saved[k], mesh);
    return 0;
  }
  if (depth > 1) {
    for (int k = 0; k < d.n_edges; ++k) {
      const rm_edge& r = d.edge[k];
      for (int i = 0; i < r.n_ring; ++i)
        for (base_vertex* e : {r.ends[0], r.ends[1]}) (void)edge_call(r.ring[i], e, x, flags, depth - 1, asp);
      for (int i = 0; i < r.n_tets; ++i)
        for (base_vertex* e : {r.ends[0], r.ends[1]})
          (void)face_call(r.ring[i], r.ring[(i + 1) % r.n_ring], e, x, depth - 1, asp);
      const int n_edges = r.open ? r.n_ring - 1 : r.n_ring;
      for (int i = 0; i < n_edges; ++i)
        (void)edge_call(r.ring[i], r.ring[(i + 1) % r.n_ring], x, flags, depth - 1, asp);
    }
  }
  return 1;
}

void swap_face_to_edge(element* const tets[2], base_vertex* const face[3], base_vertex* const apexes[2],
                       unstruct_mesh* mesh, int extra) {
  (void)extra;  // element creation takes no extra argument
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  if (store) notify_before_edit(store->observers(), *store, tets, 2);
  // The new tetrahedra turn the way the old ones do, whatever the order the face came in.
  const bool positive = orientation_of(tets[0]->vert(0), tets[0]->vert(1), tets[0]->vert(2), tets[0]->vert(3)) > 0;
  const int id = tets[0]->id();
  int number[2], ext[2];
  for (int k = 0; k < 2; ++k) {
    number[k] = tets[k]->number();
    ext[k] = tets[k]->extnum();
    tets[k]->disconnect(0);
  }
  element* made[3];
  for (int i = 0; i < 3; ++i) {
    base_vertex* n[4] = {apexes[0], apexes[1], face[i], face[(i + 1) % 3]};
    if ((orientation_of(n[0], n[1], n[2], n[3]) > 0) != positive) std::swap(n[2], n[3]);
    element* e = i < 2 ? tets[i] : mesh->new_element(TETRA_4);
    GB_ASSERT(e != nullptr);
    e->connect(n, i < 2 ? number[i] : e->number(), id);
    if (i < 2) e->set_extnum(ext[i]);
    made[i] = e;
  }
  if (store) notify_after_edit(store->observers(), *store, made, 3);
}

namespace {
// The node of a tetrahedron outside the face (the last one, null when none).
base_vertex* face_apex(const element* tet, base_vertex* const face[3]) {
  base_vertex* apex = nullptr;
  for (int i = 0; i < 4; ++i) {
    base_vertex* w = tet->vert(i);
    if (w != face[0] && w != face[1] && w != face[2]) apex = w;
  }
  return apex;
}
}  // namespace

int face_removal_gains(base_vertex* const face[3], element* const pair[2], float ceiling, const tet_quality_ops* ops,
                       float min_asp, base_vertex* apex[2]) {
  GB_ASSERT(ops != nullptr);
  base_vertex *v1 = face[0], *v2 = face[1], *v3 = face[2];
  for (int k = 0; k < 2; ++k)
    if (pair[k]->type() != TETRA_4 || !pair[k]->ismutable()) return 0;
  for (int k = 0; k < 2; ++k) {
    apex[k] = face_apex(pair[k], face);
    if (!apex[k]) return 0;
  }
  vec3 A[2], F[3];
  apex[0]->get_double(A[0]);
  apex[1]->get_double(A[1]);
  for (int i = 0; i < 3; ++i) face[i]->get_double(F[i]);
  double o0 = vec3_tet_volume6(A[0], F[0], F[1], F[2]);
  double o1 = -vec3_tet_volume6(A[1], F[0], F[1], F[2]);
  const double f = (std::fabs(o0) >= std::fabs(o1) ? o0 : o1) < 0 ? -1.0 : 1.0;
  const tet_vertex_quality_fn tq = ops->tet_quality;
  // The answer is 1 only when every test passes, so the two current tetrahedra, which the ceiling
  // often refuses, are rated before the three new ones; their shapes, gated, are their ratings
  // when the rating is the shape.
  const bool shapes_rate = shape_is_rating(tq, apex, 2) && shape_is_rating(tq, face, 3);
  // With the shape as the rating, every tetrahedron below is rated inline from the points read
  // above; the three new ones share their first corner.
  const bool inline_shapes = shapes_rate && corner_points_finite(A[0], &A[1], 1) && corner_points_finite(A[0], F, 3);
  double o = f * (inline_shapes ? shape_of_points(A[0], F[0], F[1], F[2]) : tq(apex[0], v1, v2, v3));
  double o2 = f * (inline_shapes ? shape_of_points(A[1], F[1], F[0], F[2]) : tq(apex[1], v2, v1, v3));
  if (o2 < o) o = o2;
  if (ceiling > 0.0f) {
    if (o >= ceiling) return 0;
  } else if (-ceiling < o) {
    o = -ceiling;
  }
  double u = 1.0;
  corner_edge to_face[3] = {}, to_apex = {};
  if (inline_shapes) {
    for (int i = 0; i < 3; ++i) to_face[i] = corner_edge_of(A[0], F[i]);
    to_apex = corner_edge_of(A[0], A[1]);
  }
  for (int i = 0; i < 3; ++i) {
    const double shape = f * (inline_shapes ? corner_shape(to_face[i], to_face[(i + 1) % 3], to_apex)
                                            : tet_shape_quality4(&A[0], &F[i], &F[(i + 1) % 3], &A[1]));
    if (!(shape > min_asp)) return 0;
    double q = shapes_rate ? shape : f * tq(apex[0], face[i], face[(i + 1) % 3], apex[1]);
    if (q < u) u = q;
    if (u <= o) return 0;
  }
  return 1;
}

int remove_face_func(base_vertex* v1, base_vertex* v2, base_vertex* v3, float ceiling, const tet_quality_ops* ops,
                     triangle_vertex_quality_fn triangle_quality, element_quality_fn element_quality, int flags,
                     int depth, unstruct_mesh* mesh, float min_asp, int extra) {
  GB_ASSERT(mesh != nullptr);
  GB_ASSERT(ops != nullptr);
  refusal_memo* memo = memo_for(mesh, v1, v2, ops, element_quality);
  if (memo && memo->face_refused(v1, v2, v3, ceiling, min_asp)) return 0;
  base_vertex* face[3] = {v1, v2, v3};
  element* found[3];
  int n = find_incident_elements_triangle(face, 3, found);
  if (n != 2) return 0;
  base_vertex* apex[2] = {nullptr, nullptr};
  if (!face_removal_gains(face, found, ceiling, ops, min_asp, apex)) {
    // Remembered only for two mutable tetrahedra: a marker taken off later would let the test pass.
    if (memo && found[0]->type() == TETRA_4 && found[1]->type() == TETRA_4 && found[0]->ismutable() &&
        found[1]->ismutable())
      memo->refuse_face(v1, v2, v3, ceiling, min_asp);
    return 0;
  }
  for (int i = 0; i < 3; ++i)
    if (find_duplicate_tetra(apex[0], face[i], face[(i + 1) % 3], apex[1], nullptr)) {
      myprintf("cell already exists in remove_face_func\n");
      return 0;
    }
  swap_face_to_edge(found, face, apex, mesh, extra);
  if (depth < 2) return 1;
  rm_args x{ceiling, ops, triangle_quality, element_quality, flags, mesh, min_asp, extra};
  for (int i = 0; i < 3; ++i) {
    base_vertex* a = face[i];
    base_vertex* b = face[(i + 1) % 3];
    for (base_vertex* ap : {apex[0], apex[1]}) {
      (void)face_call(ap, a, b, x, depth - 1, min_asp);
      (void)edge_call(ap, a, x, flags, depth - 1, min_asp);
    }
    (void)edge_call(a, b, x, flags, depth - 1, min_asp);
  }
  return 1;
}

}  // namespace gridbrick
