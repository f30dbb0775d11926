// Edge split by vertex insertion and the prism column split under it.
#include "smoothing/smoother_mesh/edits/edge_split.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/vertex_ball.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_max_others = 32;

// Null for a mesh that is not a smoother_mesh; the callers then skip the notifications.
edit_observers* observers_of(unstruct_mesh* mesh) {
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  return store ? &store->observers() : nullptr;
}

int local_index(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return i;
  return -1;
}

// Reconnects e with node i replaced by x (and node j by y when j >= 0), number and family kept.
void reconnect_replacing(element* e, int i, base_vertex* x, int j, base_vertex* y) {
  // Corners, number and family are read before the disconnect and handed back afterwards, so the
  // element keeps its identity while its corners change.
  base_vertex* n[27];
  const int nv = e->n_verts();
  for (int k = 0; k < nv; ++k) n[k] = e->vert(k);
  n[i] = x;
  if (j >= 0) n[j] = y;
  const int number = e->number(), id = e->id();
  e->disconnect(0);
  e->connect(n, number, id);
}

// A new element of e's type and family from e's nodes with node i replaced by x (and j by y).
element* copy_replacing(unstruct_mesh* mesh, const element* e, base_vertex* const* old, int i, base_vertex* x, int j,
                        base_vertex* y) {
  // The corners come from old rather than from e, because the callers have already reconnected e
  // with the new vertex. The copy shares e's family but has a number of its own.
  base_vertex* n[27];
  for (int k = 0; k < e->n_verts(); ++k) n[k] = old[k];
  n[i] = x;
  if (j >= 0) n[j] = y;
  element* f = mesh->new_element(e->type());
  GB_ASSERT(f != nullptr);
  f->connect(n, f->number(), e->id());
  return f;
}

// Snapshot of one edge, filled by edge_refusal and handed on to split_one. It holds as long as
// nothing on the edge changes in between.
struct around_edge {
  int n_tets = 0;
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 1];
  int n_others = 0;
  element* others[MAX_TETS];
  int open = 0;
  int error = 0;
};

// The refusals of one edge, in the order the split meets them; the prism-layer limit is tested
// before any layer is split.
int edge_refusal(base_vertex* e1, base_vertex* e2, base_vertex* p, const element_selector* selector, around_edge& a) {
  a.n_tets = find_edge_neighbors(e1, e2, MAX_TETS, a.tets, a.ring, &a.n_others, a.others, &a.open, &a.error);
  for (int k = 0; k < a.n_tets; ++k)
    if (!a.tets[k]->ismutable()) return SPLIT_IMMUTABLE;
  int prisms = 0;
  for (int k = 0; k < a.n_others; ++k) {
    element* e = a.others[k];
    if (!e->ismutable()) return SPLIT_IMMUTABLE;
    // A null selector skips this test. It applies to the other elements on the edge, not to the
    // tetrahedra checked above.
    if (selector && selector->mode(e) == 0) return SPLIT_FROZEN;
    switch (e->type()) {
      case BAR_2:
      case TRI_3:
      case PYRA_5:
      case HEXA_8:
      case QUAD_4: break;
      case PENTA_6: ++prisms; break;
      default: return SPLIT_BAD_TYPE;
    }
  }
  if (a.n_tets == 0 && a.n_others == 0) return SPLIT_NO_ELEMENTS;
  for (int k = 0; k < a.n_others; ++k) {
    element* e = a.others[k];
    // Corner 4 is the apex. The split can handle an edge running from the base to the apex, but
    // not one lying in the base.
    if (e->type() == PYRA_5 && e->vert(4) != e1 && e->vert(4) != e2) return SPLIT_PYRAMID_BASE;
  }
  if (prisms > MAX_LAYER_PRISMS) return SPLIT_PRISM_LAYER;
  // A tetrahedron that already has p as a corner would end up with p twice after the split.
  for (int k = 0; k < a.n_tets; ++k)
    if (local_index(a.tets[k], p) >= 0) return SPLIT_ALREADY_CONNECTED;
  return SPLIT_DONE;
}

// The periodic image is split too when both ends and p have twins, unless the ends are twins of
// each other or the edge is its own image.
bool has_image(base_vertex* e1, base_vertex* e2, base_vertex* p) {
  base_vertex* t1 = e1->ptwin();
  base_vertex* t2 = e2->ptwin();
  return t1 && t2 && t1 != e2 && !(t1 == e1 && t2 == e2) && p->ptwin();
}

// known: the edge's elements as edge_refusal found them, with no refusal, and nothing changed since.
int split_one(base_vertex* e1, base_vertex* e2, base_vertex* p, unstruct_mesh* mesh, int options, int set_dim,
              const element_selector* selector, const around_edge* known = nullptr);

// split_insert_refusal, leaving the edge's own elements in a.
int refusal_around(base_vertex* e1, base_vertex* e2, base_vertex* p, const element_selector* selector,
                   around_edge& a) {
  const int r = edge_refusal(e1, e2, p, selector, a);
  if (r != SPLIT_DONE || !has_image(e1, e2, p)) return r;
  around_edge b;
  // The image edge is checked before either edge changes, so a refusal there leaves both whole. It
  // is checked without the selector, and its elements are not kept: split_insert searches them
  // again.
  return edge_refusal(e1->ptwin(), e2->ptwin(), p->ptwin(), nullptr, b);
}

}  // namespace

// Works through a column of prisms layer by layer. Each round splits the elements on edge (a, b)
// at p, places a vertex q on the opposite edge of the prisms and goes on there. On return the
// three references name the edge and vertex where the walk stopped, which the caller still has to
// split; the result is the number of layers split.
int split_prisms(base_vertex*& v1, base_vertex*& v2, base_vertex*& p_io, unstruct_mesh* mesh, int) {
  base_vertex* a = v1;
  base_vertex* b = v2;
  base_vertex* p = p_io;
  int layers = 0;
  edit_observers* obs = observers_of(mesh);
  for (;;) {
    element* found[k_max_others];
    const int n = std::min(k_max_others, find_edge_elements(a, b, found, k_max_others));
    std::vector<element*> prisms, quads, tris;
    bool stop = false;
    for (int k = 0; k < n && !stop; ++k) {
      element* e = found[k];
      if (!e->ismutable()) stop = true;
      if (e->type() == PENTA_6) prisms.push_back(e);
      if (e->type() == QUAD_4) quads.push_back(e);
      if (e->type() == TRI_3) tris.push_back(e);
    }
    if (stop || prisms.empty()) break;
    // Each prism adds one to the layer: a layer beyond the limit is refused before it is split.
    if (int(prisms.size()) > MAX_LAYER_PRISMS) break;
    // Every prism here already holds p: there is no upper edge to go on with.
    bool any = false;
    for (element* e : prisms) any = any || local_index(e, p) < 0;
    if (!any) break;
    bool cross = false;
    for (element* e : prisms) {
      if (local_index(e, p) >= 0) continue;
      const int ia = local_index(e, a), ib = local_index(e, b);
      // Corners 0 to 2 form one triangle of the prism and 3 to 5 the other. An edge from one to
      // the other, such as 1 to 4, runs along the column and cannot be split this way, so the walk
      // stops before changing the layer.
      if ((ia < 3) != (ib < 3)) cross = true;
    }
    if (cross) {
      myprintf("internal error in split_prisms\n");
      break;
    }
    std::vector<element*> cavity(prisms);
    cavity.insert(cavity.end(), quads.begin(), quads.end());
    cavity.insert(cavity.end(), tris.begin(), tris.end());
    if (obs) notify_before_edit(*obs, *mesh, cavity.data(), int(cavity.size()));
    std::vector<element*> made;
    base_vertex* q = nullptr;
    base_vertex *next_a = nullptr, *next_b = nullptr;
    for (element* e : prisms) {
      if (local_index(e, p) >= 0) continue;
      const int ia = local_index(e, a), ib = local_index(e, b);
      // The corner straight across the prism: 1 gives 4, and 5 gives 2.
      const int oa = (ia + 3) % 6, ob = (ib + 3) % 6;
      // Created at the first prism and shared by the others of the layer, so that the neighbouring
      // halves meet in one vertex.
      if (!q) {
        vec3 pa, pb, pp, x, y;
        a->get_double(pa);
        b->get_double(pb);
        p->get_double(pp);
        e->vert(oa)->get_double(x);
        e->vert(ob)->get_double(y);
        const vec3 da3 = pp - pa, db3 = pp - pb;
        const double da = std::sqrt(da3.dot(da3)), db = std::sqrt(db3.dot(db3));
        const double w = da + db > 0 ? 1.0 / (da + db) : 0.5;
        q = mesh->new_vertex();
        GB_ASSERT(q != nullptr);
        // Places q at the same fraction of its edge as p has on (a, b). Distances 1 and 3 give the
        // weights 0.75 for the corner across from a and 0.25 for the one across from b. If p
        // coincides with both ends, the midpoint is taken.
        const double s = da + db > 0 ? db * w : 0.5, t = da + db > 0 ? da * w : 0.5;
        q->set_position(vec3(s * x.pt[0] + t * y.pt[0], s * x.pt[1] + t * y.pt[1], s * x.pt[2] + t * y.pt[2]));
        q->set_dim(3);
        // Read before the prism is reconnected, since that puts q in the place of corner oa.
        next_a = e->vert(oa);
        next_b = e->vert(ob);
      }
      base_vertex* old[6];
      for (int k = 0; k < 6; ++k) old[k] = e->vert(k);
      // The existing prism gives up a and keeps the half at b; the copy made from the old corners
      // becomes the half at a.
      reconnect_replacing(e, ia, p, oa, q);
      made.push_back(e);
      made.push_back(copy_replacing(mesh, e, old, ib, p, ob, q));
    }
    for (element* e : quads) {
      const int ia = local_index(e, a), ib = local_index(e, b);
      // Quadrilateral corners are numbered by bits, so corners joined by a side differ in one bit
      // and m is the other bit. With ia = 1 and ib = 3, m is 1 and the corners across are 0 and 2.
      const int m = 3 - (ia ^ ib);
      base_vertex* old[4];
      for (int k = 0; k < 4; ++k) old[k] = e->vert(k);
      reconnect_replacing(e, ia, p, ia ^ m, q);
      made.push_back(e);
      made.push_back(copy_replacing(mesh, e, old, ib, p, ib ^ m, q));
    }
    for (element* e : tris) {
      // Finds the corner off the edge; the two that follow it cyclically are the edge's ends.
      // Replacing them in place keeps the orientation of both halves.
      int i = 0;
      while (i < 3 && (e->vert(i) == a || e->vert(i) == b)) ++i;
      base_vertex* old[3] = {e->vert(0), e->vert(1), e->vert(2)};
      reconnect_replacing(e, (i + 1) % 3, p, -1, nullptr);
      made.push_back(e);
      made.push_back(copy_replacing(mesh, e, old, (i + 2) % 3, p, -1, nullptr));
    }
    if (obs) notify_after_edit(*obs, *mesh, made.data(), int(made.size()));
    // The opposite edge and its vertex become the edge and vertex of the next round.
    a = next_a;
    b = next_b;
    p = q;
    ++layers;
  }
  v1 = a;
  v2 = b;
  p_io = p;
  return layers;
}

namespace {

int split_one(base_vertex* e1, base_vertex* e2, base_vertex* p, unstruct_mesh* mesh, int options, int set_dim,
              const element_selector* selector, const around_edge* known) {
  around_edge fresh;
  if (!known) {
    const int refusal = edge_refusal(e1, e2, p, selector, fresh);
    if (refusal != SPLIT_DONE) return refusal;
  }
  const around_edge& a = known ? *known : fresh;
  // Fixed lists (the elements on an edge are bounded): a split allocates nothing but elements.
  int prisms = 0, n_bars = 0, n_tris = 0, n_pyramids = 0;
  element* bars[MAX_TETS];
  element* tris[MAX_TETS];
  element* pyramids[MAX_TETS];
  for (int k = 0; k < a.n_others; ++k) {
    element* e = a.others[k];
    if (e->type() == PENTA_6) ++prisms;
    if (e->type() == BAR_2) bars[n_bars++] = e;
    if (e->type() == TRI_3) tris[n_tris++] = e;
    if (e->type() == PYRA_5) pyramids[n_pyramids++] = e;
  }
  if (prisms > 0) {
    base_vertex *t1 = e1, *t2 = e2, *tp = p;
    // After the layers, the elements beyond the last one still hold an unsplit edge: with three
    // layers, t1, t2 and tp name the edge and vertex on the far side of the third, and this call
    // splits what remains there.
    if (split_prisms(t1, t2, tp, mesh, options) > 0) (void)split_one(t1, t2, tp, mesh, options, set_dim, nullptr);
    // The triangles on the edge were already split together with the first prism layer.
    n_tris = 0;
  }
  // The tetrahedra again: the column split may have changed nothing here, but the lists must be
  // current before the tetrahedra are rebuilt.
  base_vertex* wings[MAX_TETS][2];
  int ids[MAX_TETS];
  for (int k = 0; k < a.n_tets; ++k) {
    int nv = 0;
    for (int i = 0; i < 4; ++i) {
      base_vertex* x = a.tets[k]->vert(i);
      if (x != e1 && x != e2) {
        GB_ASSERT(nv < 2);
        wings[k][nv++] = x;
      }
    }
    GB_ASSERT(nv == 2);
    ids[k] = a.tets[k]->id();
  }
  {
    // Unlinking the tetrahedra walks their wing corners' lists: read them side by side first.
    base_vertex* ring[2 * MAX_TETS];
    int n_ring = 0;
    for (int k = 0; k < a.n_tets; ++k)
      for (base_vertex* w : wings[k])
        if (std::find(ring, ring + n_ring, w) == ring + n_ring) ring[n_ring++] = w;
    warm_incidence_lists(ring, n_ring);
  }
  edit_observers* obs = observers_of(mesh);
  // Room for both lists on the edge, tetrahedra and others, each of at most MAX_TETS elements.
  element* cavity[2 * MAX_TETS];
  int n_cavity = 0;
  for (int k = 0; k < a.n_tets; ++k) cavity[n_cavity++] = a.tets[k];
  for (int k = 0; k < n_tris; ++k) cavity[n_cavity++] = tris[k];
  for (int k = 0; k < n_bars; ++k) cavity[n_cavity++] = bars[k];
  for (int k = 0; k < n_pyramids; ++k) cavity[n_cavity++] = pyramids[k];
  if (obs) notify_before_edit(*obs, *mesh, cavity, n_cavity);
  // A tetrahedron yields two elements and any other kind at most three (a pyramid becomes a
  // pyramid and two tetrahedra), hence 2 + 3 times MAX_TETS.
  element* made[5 * MAX_TETS];
  int n_made = 0;
  int numbers[MAX_TETS];
  for (int k = 0; k < a.n_tets; ++k) {
    numbers[k] = a.tets[k]->number();
    a.tets[k]->disconnect(0);
  }
  for (int half = 0; half < 2; ++half) {
    base_vertex* end = half == 0 ? e1 : e2;
    for (int k = 0; k < a.n_tets; ++k) {
      base_vertex* n[4] = {p, end, wings[k][0], wings[k][1]};
      if (vertex_tet_volume(n[0], n[1], n[2], n[3]) < 0) std::swap(n[2], n[3]);
      // The half at e1 reuses the old tetrahedra with their numbers, the half at e2 is new: 6
      // tetrahedra around the edge become 12, of which 6 are new. Both halves stay in the old
      // family.
      element* e = half == 0 ? a.tets[k] : mesh->new_element(TETRA_4);
      GB_ASSERT(e != nullptr);
      e->connect(n, half == 0 ? numbers[k] : e->number(), ids[k]);
      made[n_made++] = (e);
    }
  }
  for (element* t : std::span(tris, std::size_t(n_tris))) {
    // As in the prism layers, i is the corner off the edge, and each half swaps one end for p in
    // place, which keeps the orientation.
    int i = 0;
    while (i < 3 && (t->vert(i) == e1 || t->vert(i) == e2)) ++i;
    base_vertex* old[3] = {t->vert(0), t->vert(1), t->vert(2)};
    reconnect_replacing(t, (i + 1) % 3, p, -1, nullptr);
    made[n_made++] = (t);
    made[n_made++] = (copy_replacing(mesh, t, old, (i + 2) % 3, p, -1, nullptr));
  }
  for (element* b : std::span(bars, std::size_t(n_bars))) {
    const int number = b->number(), id = b->id();
    // The bar is rebuilt as (p, e1) and a new one as (p, e2), both in its old family.
    b->disconnect(0);
    base_vertex* n0[2] = {p, e1};
    b->connect(n0, number, id);
    element* c = mesh->new_element(BAR_2);
    GB_ASSERT(c != nullptr);
    base_vertex* n1[2] = {p, e2};
    c->connect(n1, c->number(), id);
    made[n_made++] = (b);
    made[n_made++] = (c);
  }
  for (element* py : std::span(pyramids, std::size_t(n_pyramids))) {
    base_vertex* apex = py->vert(4);
    // edge_refusal admits a pyramid only if its apex is an end of the edge, so the other end is a
    // base corner and the search for j succeeds.
    base_vertex* other = apex == e1 ? e2 : e1;
    int j = 0;
    while (j < 4 && py->vert(j) != other) ++j;
    GB_ASSERT(j < 4);
    base_vertex* base[4] = {py->vert(0), py->vert(1), py->vert(2), py->vert(3)};
    const int number = py->number(), id = py->id();
    py->disconnect(0);
    // The old pyramid keeps its base, number and family and gets p as its apex.
    base_vertex* n[5] = {base[0], base[1], base[2], base[3], p};
    py->connect(n, number, id);
    made[n_made++] = (py);
    for (int s = 1; s <= 2; ++s) {
      base_vertex* t[4] = {base[(j + s) % 4], base[(j + s + 1) % 4], p, apex};
      // Base corners are bit-coded, so the pair's order does not tell the side: the volume does.
      if (vertex_tet_volume(t[0], t[1], t[2], t[3]) < 0) std::swap(t[0], t[1]);
      element* e = mesh->new_element(TETRA_4);
      GB_ASSERT(e != nullptr);
      e->connect(t, e->number(), id);
      made[n_made++] = (e);
    }
  }
  // p takes the dimension of the lowest kind of element split here: 1 with a bar, 2 with a
  // triangle, otherwise 3. With set_dim 0 its dimension stays as the caller chose it.
  if (set_dim) p->set_dim(n_bars > 0 ? 1 : n_tris > 0 ? 2 : 3);
  if (obs) notify_after_edit(*obs, *mesh, made, n_made);
  return SPLIT_DONE;
}

}  // namespace

int split_insert_refusal(base_vertex* e1, base_vertex* e2, base_vertex* p, const element_selector* selector) {
  around_edge a;
  return refusal_around(e1, e2, p, selector, a);
}

int split_insert(base_vertex* e1, base_vertex* e2, base_vertex* p, unstruct_mesh* mesh, int options, int set_dim,
                 const element_selector* selector, int) {
  // The refusal test reads the edge's elements; the split takes them from it rather than search again.
  around_edge a;
  const int refusal = refusal_around(e1, e2, p, selector, a);
  if (refusal != SPLIT_DONE) return refusal;
  // Decided before the first split, from the twin links as they were when the refusal was tested.
  const bool image = has_image(e1, e2, p);
  const int r = split_one(e1, e2, p, mesh, options, set_dim, selector, &a);
  if (r != SPLIT_DONE || !image) return r;
  base_vertex* t = p->ptwin();
  // The link from the twin back to p is cut while the image is split and restored on success.
  t->set_ptwin(nullptr);
  // No known elements are passed, so the image edge is searched again after the first split has
  // changed the mesh.
  if (split_one(e1->ptwin(), e2->ptwin(), t, mesh, options, set_dim, nullptr) != SPLIT_DONE) {
    // Refusals of the image were tested above; only a prism column can still get in the way.
    myprintf("I could split the edge but not the twin!\n");
    // The first split stands, so the result is still success, but p and its would-be twin stay
    // unlinked because the image edge does not hold the twin.
    p->set_ptwin(nullptr);
    return SPLIT_DONE;
  }
  t->set_ptwin(p);
  return SPLIT_DONE;
}

int split_insert_vertex(base_vertex* e0, base_vertex* e1, base_vertex* p, int periodic, unstruct_mesh* mesh, int extra) {
  // A periodic call becomes option value 2. No selector is given, and the dimension of p is left
  // alone.
  return split_insert(e0, e1, p, mesh, periodic ? 2 : 0, 0, nullptr, extra);
}

}  // namespace gridbrick
