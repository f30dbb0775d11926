// Edge collapse: admission checks, candidate positions, then the change.
#include "smoothing/smoother_mesh/edits/edge_collapse.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "geometry/curve_projection.h"
#include "geometry/projection.h"
#include "geometry/size_queries.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/edit_services.h"
#include "smoothing/smoother_mesh/edits/collapse_evaluation.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/sound_element.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Merges the two ends of an edge into one vertex, or reports whether that would be allowed.
// check_collapse sorts the elements around both ends into those on the edge, which vanish, and the
// rest, which are hung onto the survivor. It rates up to three target positions on these lists,
// runs the topology and geometry refusals on the chosen one, and then edits the mesh. It calls
// itself for a periodic image and for the far side of a prism layer, so an edit in one place
// carries its counterpart along. Refusals that concern this edge come before its own elements are
// touched, and the result is null for a refusal.
constexpr int k_max_list = 1000;
constexpr int k_max_ring = 100;
constexpr double k_no_limit = 1e30;

// These make each overflow message appear once per process: exchange hands back the former value,
// so just the first caller prints. They are atomic because collapses may run on several threads.
std::atomic<bool> g_too_many_triangles{false};
std::atomic<bool> g_too_many_opposite{false};

int index_of(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return i;
  return -1;
}

bool has_node(const element* e, const base_vertex* v) { return index_of(e, v) >= 0; }

bool is_volume_type(int t) {
  switch (t) {
    case TETRA_4:
    case TETRA_10:
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
    case PENTA_6:
    case PENTA_15:
    case PENTA_18:
    case PYRA_5:
    case PYRA_13:
    case PYRA_14:
      return true;
    default:
      return false;
  }
}

// Fixed-size list meant for the stack. push answers false when full instead of growing, and
// check_collapse then gives up. erase closes the gap and keeps the order, so a loop that erases
// while it walks must run backwards.
struct elem_list {
  element* e[k_max_list];
  int n = 0;
  bool push(element* x) {
    if (n == k_max_list) return false;
    e[n++] = x;
    return true;
  }
  void erase(int i) {
    for (int k = i + 1; k < n; ++k) e[k - 1] = e[k];
    --n;
  }
  int find(const element* x) const {
    for (int k = 0; k < n; ++k)
      if (e[k] == x) return k;
    return -1;
  }
};

// The edges opposite a vertex in the triangles (or prism end faces) around it. Around an interior
// shell vertex they join into one loop; at the rim of a shell they stay open.
struct ring_edges {
  base_vertex* v[k_max_ring][2];
  int n = 0;
  bool push(base_vertex* a, base_vertex* b) {
    if (n == k_max_ring) return false;
    v[n][0] = a;
    v[n][1] = b;
    ++n;
    return true;
  }
};

// The edges form exactly one closed loop.
bool one_closed_loop(const ring_edges& r) {
  // Fewer than three edges cannot close a loop. The walk starts along edge 0 and takes any unused
  // edge that touches the current vertex until it is back at the start.
  if (r.n < 3) return false;
  bool used[k_max_ring] = {};
  base_vertex* start = r.v[0][0];
  base_vertex* cur = r.v[0][1];
  used[0] = true;
  int count = 1;
  while (cur != start) {
    int next = -1;
    for (int k = 0; k < r.n && next < 0; ++k)
      if (!used[k] && (r.v[k][0] == cur || r.v[k][1] == cur)) next = k;
    if (next < 0) return false;
    used[next] = true;
    ++count;
    cur = r.v[next][0] == cur ? r.v[next][1] : r.v[next][0];
  }
  // Being back at the start is not enough, since edges may be left over. Two separate triangles
  // give 6 edges, but the walk returns after 3, so the answer is false.
  return count == r.n;
}

// One way to merge the ends. Kind 0 keeps e1 at its place, kind 1 keeps e2 at its place, and kind
// 2 keeps e1 but shifts it to a point between the two, the one case where moved is set.
struct candidate {
  vec3 pos;
  bool moved;
  int kind;
  base_vertex* kept;
  base_vertex* removed;
};

// Without queues there is nothing cached or to refresh: the ratio is computed.
double ratio_of(element* e, int flags) {
  if (n_mesh_queues() == 0) return compute_ratio(e);
  return (flags & COLLAPSE_FRESH_RATIOS) ? update_element_ratio(e) : element_ratio(e);
}

// Swaps one node of an element and keeps its identity. Nodes, number, id and external number are
// read before disconnect, so connect can restore them around the new vertex.
void reconnect_replacing(element* e, base_vertex* from, base_vertex* to) {
  base_vertex* nodes[MAX_ELEMENT_NODES];
  const int nv = e->n_verts();
  GB_ASSERT(nv <= MAX_ELEMENT_NODES);
  for (int j = 0; j < nv; ++j) {
    nodes[j] = e->vert(j) == from ? to : e->vert(j);
    GB_ASSERT(nodes[j] != 0);
  }
  const int number = e->number(), id = e->id(), ext = e->extnum();
  e->disconnect(0);
  e->connect(nodes, number, id);
  e->set_extnum(ext);
}

void free_elem(unstruct_mesh* mesh, element* e) {
  e->disconnect(0);
  mesh->free_element(e);
}

// True when moving R onto K would leave a shell edge (K, w) on more triangles than two and more
// than either (K, w) or (R, w) has now: w is a neighbour of both ends on the shell that is not
// the apex of a triangle on the edge (the surface would pinch there). The triangles on the edge
// go with the collapse; the others around R are counted as if already on K.
bool collapse_overuses_shell_edge(const elem_list& uni, const elem_list& edge, base_vertex* K, base_vertex* R) {
  // Triangle counts for a neighbour w: those holding K and w, those holding R and w, and those on
  // the collapsing edge with w as apex.
  struct tally {
    base_vertex* w;
    int at_k, at_r, on_edge;
  };
  tally t[2 * k_max_ring];
  int n = 0;
  auto slot = [&](base_vertex* w) -> tally* {
    for (int i = 0; i < n; ++i)
      if (t[i].w == w) return &t[i];
    // A full table yields null, which makes count fail and the whole test answer true: a
    // neighbourhood too large to judge is refused.
    if (n == 2 * k_max_ring) return nullptr;
    t[n] = tally{w, 0, 0, 0};
    return &t[n++];
  };
  auto count = [&](const elem_list& list, bool on_edge) {
    for (int i = 0; i < list.n; ++i) {
      element* el = list.e[i];
      if (!el || el->type() != TRI_3) continue;
      const bool k = has_node(el, K), r = has_node(el, R);
      if (on_edge != (k && r) || (!k && !r)) continue;
      for (int j = 0; j < 3; ++j) {
        base_vertex* w = el->vert(j);
        if (w == K || w == R) continue;
        tally* s = slot(w);
        if (!s) return false;
        if (on_edge)
          ++s->on_edge;
        else if (k)
          ++s->at_k;
        else
          ++s->at_r;
      }
    }
    return true;
  };
  if (!count(uni, false) || !count(edge, true)) return true;
  for (int i = 0; i < n; ++i) {
    // An ordinary apex w has one triangle on the edge and one more at each end: after = 1 + 1 = 2,
    // which passes. A w with two triangles at each end and none on the edge gives after = 4
    // against before = 2, so the collapse is refused.
    const int after = t[i].at_k + t[i].at_r;
    const int before = std::max(t[i].at_k, t[i].at_r) + t[i].on_edge;
    if (t[i].at_k > 0 && t[i].at_r > 0 && after > 2 && after > before) return true;
  }
  return false;
}

}  // namespace

// The negative min_quality means no fixed quality floor: the worst present ratio becomes the
// limit, and the neighbour-count test in check_collapse is switched on. which_pos -1 leaves the
// choice of survivor open.
collapse_opts::collapse_opts()
    : min_quality(-1.0f),
      flags(0x48),
      selector(default_collapse_selector()),
      bad_quality(1e-6f),
      n_removed(0),
      cleanup(1),
      relax_boundary(0),
      geometry_check_level(0.01f),
      doit(REALLY_DO_IT),
      quality_ops(nullptr),
      zip_prisms(0),
      allow_apex_collapse(0),
      force(0),
      volume_edges_only(0),
      interior_only(0),
      allow_dimension_change(0),
      which_pos(-1),
      quad_quality(&bitcoded_quad_quality) {}

// Resets to a zeroed state, which differs from the defaults: doit 0 asks for a check without a
// change, and which_pos 0 keeps the first vertex. The selector is saved first because the
// assignment would replace it with the default one.
void collapse_opts::destroy() {
  const element_selector* keep = selector;
  *this = collapse_opts();
  min_quality = 0;
  flags = 0;
  bad_quality = 0;
  cleanup = 0;
  geometry_check_level = 0;
  doit = 0;
  which_pos = 0;
  quad_quality = nullptr;
  selector = keep;
}

const element_selector* default_collapse_selector() {
  // A static local lives until the program ends, so option objects can hold its address without
  // owning it.
  static const element_selector s;
  return &s;
}

void pyramid_base_normal(const element* pyramid, double normal[3]) {
  vec3 p[5];
  for (int i = 0; i < 5; ++i) pyramid->vert(i)->get_double(p[i]);
  // The cross product of the two base diagonals uses all four corners, so it also gives a mean
  // normal for a warped base. The sign is then set so that the normal points to the apex side.
  vec3 n = (p[2] - p[0]).cross(p[3] - p[1]);
  double l = std::sqrt(n.dot(n));
  if (l > 0) n = n * (1.0 / l);
  if (n.dot(p[4] - p[0]) < 0) n = n * -1.0;
  for (int k = 0; k < 3; ++k) normal[k] = n[k];
}

bool pyramid_bases_oblique(const element* a, const element* b) {
  double na[3], nb[3];
  pyramid_base_normal(a, na);
  pyramid_base_normal(b, nb);
  double d = na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2];
  // The square drops the sign and avoids a root: 0.5 is the squared cosine of 45 degrees, so the
  // bases count as oblique when their normals are 45 to 135 degrees apart.
  return d * d <= 0.5;
}

// Answers the surviving vertex, or null when refused. With doit 0 or -1 a positive answer is e1
// and nothing is collapsed; e1 may by then have been exchanged with e2 by the periodic rules, so
// callers should test such an answer for null rather than rely on its identity.
base_vertex* check_collapse(base_vertex* e1, base_vertex* e2, unstruct_mesh* mesh, collapse_opts* opts,
                            collapse_pairs* pairs) {
  // Local options stand in for a null opts, so that n_removed can be written in either case.
  collapse_opts defaults;
  collapse_opts* o = opts ? opts : &defaults;
  o->n_removed = 0;
  if (e1 == e2) return e1;
  int flags = o->flags;
  int which_pos = o->which_pos;
  const element_selector* sel = o->selector;

  // 1-6: dimensions, twins, frozen surfaces.
  if (o->interior_only && e1->dim() < 3) return nullptr;
  for (base_vertex* v : {e1, e2}) {
    base_vertex* t = v->ptwin();
    if (!t) continue;
    // Twin links must be mutual. A one-sided link would make the paired collapse below work on the
    // wrong vertex.
    if (t->ptwin() != v) return nullptr;
    if (t->dim() != v->dim()) myprintf("dimensions of %d and twin %d don't match\n", v->number(), t->number());
  }
  const bool frozen_surfaces = selector_type_mode(sel, TRI_3) == 0 && selector_type_mode(sel, QUAD_4) == 0;
  if (flags & FORCE_KEEP_FIRST) {
    if (which_pos > 0) myprintf("ccopts->which_pos is in conflict with FORCE_KEEP_FIRST\n");
    which_pos = 0;
  }
  vec3 p1, p2;
  e1->get_double(p1);
  e2->get_double(p2);
  float f1[3], f2[3];
  e1->get_single(f1);
  e2->get_single(f2);
  // Ends at the same place (L zero) are exempt from the corner rule and from the boundary-edge
  // rule further down, so coincident vertices can be merged even where no bar or face joins them.
  const float L = std::sqrt((f1[0] - f2[0]) * (f1[0] - f2[0]) + (f1[1] - f2[1]) * (f1[1] - f2[1]) +
                            (f1[2] - f2[2]) * (f1[2] - f2[2]));
  if (which_pos != 0) {
    if (!(flags & COLLAPSE_FIXED_POINTS) && !o->relax_boundary && e1->dim() == 0 && e2->dim() == 0 && L > 0)
      return nullptr;
    if (frozen_surfaces && e1->dim() < 3 && e2->dim() < 3) return nullptr;
  }
  if (e1->ptwin() == e2) return nullptr;

  // 7: periodic twins.
  const bool self_periodic = e1->ptwin() == e1 && e2->ptwin() == e2;
  // Set when the edge has a periodic image that must be collapsed along with it.
  bool twin_edge = false;
  if (!self_periodic) {
    // doit -1 marks the nested check on the image edge. Without this test that check would call
    // back for the first edge and never end.
    if (e1->ptwin() && e2->ptwin() && o->doit != -1) {
      // The end of lower dimension becomes the first and is kept, as a vertex on a curve or corner
      // cannot give way to one on a surface. The position is fixed too, so both images change
      // alike.
      if (e2->dim() < e1->dim()) std::swap(e1, e2);
      which_pos = 0;
      flags |= FORCE_KEEP_FIRST;
      if (e1->ptwin() == e2) return nullptr;
      collapse_opts twin = *o;
      twin.doit = -1;
      twin.flags = flags | FORCE_KEEP_FIRST;
      twin.which_pos = 0;
      // A dry run on the image: if that side refuses, this side does too, before anything has
      // changed.
      if (!check_collapse(e1->ptwin(), e2->ptwin(), mesh, &twin, pairs)) return nullptr;
      twin_edge = true;
    } else if (e1->ptwin()) {
      which_pos = 0;
      flags |= FORCE_KEEP_FIRST;
    } else if (e2->ptwin()) {
      // Just one end is periodic, so it becomes the kept one; removing it would leave its twin
      // without a partner.
      std::swap(e1, e2);
      which_pos = 0;
      flags |= FORCE_KEEP_FIRST;
    }
    // The ends may have changed places, so their positions are read again; p1 must belong to e1
    // when the candidates are built.
    if (e1 != e2) {
      e1->get_double(p1);
      e2->get_double(p2);
    }
  }
  const bool both_twins = !self_periodic && e1->ptwin() && e2->ptwin();

  // 8: the neighbourhood of both ends.
  elem_list uni, edge, free_bars;
  ring_edges ring[2];
  bool moving_has_volume = false, prisms[2] = {false, false}, bottom[2] = {false, false}, top[2] = {false, false};
  base_vertex* partner[2] = {nullptr, nullptr};
  bool partners_consistent = true;
  int apex_count[2] = {0, 0}, tet_count[2] = {0, 0}, n_bad = 0;
  element* apex_pyr[2] = {nullptr, nullptr};
  double vol_min = 1.0, surf_min = 1.0;
  // A held end stays where it is and stays in the mesh: it is the one kept, at its own place. The
  // elements on the edge may still go (unlike a frozen element's, they lose no held vertex).
  if (selector_vertex_frozen(sel, e1)) {
    which_pos = 0;
    flags |= FORCE_KEEP_FIRST;
  }
  // The second end is held, which is acceptable just when it is the one to stay.
  if (selector_vertex_frozen(sel, e2) && which_pos != 1) return nullptr;
  for (int side = 0; side < 2; ++side) {
    base_vertex* v = side == 0 ? e1 : e2;
    element* el;
    // a is the local index of v in el. The prism partner, the apex test and the opposite edges are
    // all read off it.
    for (int a = vertex_incidence_first(v, el); el; a = vertex_incidence_next(el, a)) {
      const int t = el->type();
      const bool frozen = !el->ismutable() || selector_mode(sel, el) == 0;
      // A frozen element at the first end forces that end to stay. At the second end it refuses
      // the collapse unless that end is already chosen to stay, since the element would otherwise
      // be changed.
      if (frozen) {
        if (side == 0) {
          which_pos = 0;
          flags |= FORCE_KEEP_FIRST;
        } else if (which_pos != 1) {
          return nullptr;
        }
      }
      // With which_pos -1 no side is settled yet, so the elements of both ends count as moving and
      // enter the quality minima.
      const bool moving = side != which_pos;
      if (moving && (t == TETRA_4 || t == HEXA_8 || t == PENTA_6 || t == PYRA_5)) moving_has_volume = true;
      if (t == PENTA_6 || t == HEXA_8) prisms[side] = true;
      if (t == PENTA_6) {
        if (a < 3) {
          // Corners 0 to 2 are one end face of the prism and corner a + 3 lies across from corner
          // a. If the prisms at this end name different partners, the layer cannot be zipped.
          base_vertex* p = el->vert(a + 3);
          if (!partner[side])
            partner[side] = p;
          else if (partner[side] != p)
            partners_consistent = false;
          bottom[side] = true;
        } else {
          top[side] = true;
        }
      }
      if (t == PYRA_5 && a == 4) {
        ++apex_count[side];
        apex_pyr[side] = el;
      }
      if (t == BAR_2) {
        element* tets[MAX_TETS];
        base_vertex* rr[MAX_TETS + 1];
        element* others[MAX_TETS];
        int n_others = 0, open = 0, err = 0;
        int n = find_edge_neighbors(el->vert(0), el->vert(1), MAX_TETS, tets, rr, &n_others, others, &open, &err);
        if (!err && n == 0 && n_others == 1 && free_bars.find(el) < 0 && !free_bars.push(el)) return nullptr;
      }
      if (both_twins) {
        for (int k = 0; k < el->n_verts(); ++k) {
          base_vertex* w = el->vert(k);
          // An element that holds an end's twin spans the periodic direction; moving both images
          // would deform it from two sides at once.
          if ((w == e1->ptwin() && w != e1) || (w == e2->ptwin() && w != e2)) return nullptr;
        }
      }
      if (side == 0) {
        if (!uni.push(el)) return nullptr;
      } else {
        // Second meeting with an element that also holds e1: it moves from uni to edge, so the two
        // lists stay disjoint. A frozen one refuses here, because elements on the edge are
        // deleted.
        int at = has_node(el, e1) ? uni.find(el) : -1;
        if (at >= 0) {
          if (((flags & COLLAPSE_NO_TRIANGLE) && t == TRI_3) || ((flags & COLLAPSE_NO_QUAD) && t == QUAD_4) || frozen)
            return nullptr;
          if (!edge.push(el)) return nullptr;
          uni.erase(at);
        } else if (!uni.push(el)) {
          return nullptr;
        }
      }
      if (t == TETRA_4) {
        ++tet_count[side];
        double r = ratio_of(el, flags);
        if (r < o->bad_quality) ++n_bad;
        if (moving) vol_min = std::min(vol_min, r);
      } else if (t == PENTA_6 || t == PYRA_5 || t == HEXA_8) {
        if (moving) vol_min = std::min(vol_min, ratio_of(el, flags));
      } else if (t == TRI_3 || t == QUAD_4) {
        if (moving) surf_min = std::min(surf_min, ratio_of(el, flags));
      }
      if (t == TRI_3) {
        if (!ring[side].push(el->vert((a + 1) % 3), el->vert((a + 2) % 3))) return nullptr;
      } else if (t == PENTA_6) {
        int base = a < 3 ? 0 : 3;
        // The edge opposite corner a within its own end face. For a = 4 the base is 3 and the
        // corners are 3 + 5 % 3 = 5 and 3 + 6 % 3 = 3.
        if (!ring[side].push(el->vert(base + (a + 1) % 3), el->vert(base + (a + 2) % 3))) return nullptr;
      }
    }
  }

  // 9-12: the edge.
  bool volume_on_edge = false, prism_on_edge = false, bar_on_edge = false, face_on_edge = false;
  int n_quads = 0, n_pyrs = 0;
  for (int i = 0; i < edge.n; ++i) {
    const int t = edge.e[i]->type();
    volume_on_edge |= is_volume_type(t);
    prism_on_edge |= t == PENTA_6;
    bar_on_edge |= t == BAR_2;
    face_on_edge |= t == TRI_3 || t == QUAD_4;
    n_quads += t == QUAD_4;
    n_pyrs += t == PYRA_5;
  }
  if (o->volume_edges_only && edge.n > 0 && !volume_on_edge) return nullptr;
  // With no volume element at a moving end, the collapse is judged as one of a pure shell.
  if (!moving_has_volume) flags |= COLLAPSE_SURFACE_MODE;
  // Both ends lie in prisms or hexahedra, yet no prism holds the edge: merging them would join
  // separate parts of the layer. This is let through when the first end is fixed as survivor.
  if (edge.n > 0 && which_pos != 0 && prisms[0] && prisms[1] && !prism_on_edge) return nullptr;
  if (!o->allow_apex_collapse && which_pos != 0 && apex_count[0] > 0 && apex_count[1] > 0) {
    // Two apexes may merge just when each end has a single one and the two bases share exactly two
    // corners and stand at an angle to each other.
    if (apex_count[0] > 1 || apex_count[1] > 1) return nullptr;
    int shared = 0;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) shared += apex_pyr[0]->vert(i) == apex_pyr[1]->vert(k);
    if (shared != 2 || !pyramid_bases_oblique(apex_pyr[0], apex_pyr[1])) return nullptr;
  }
  // For a neighbourhood that is already good, the collapse must not drive the element count round
  // the survivor further from the ideal than the worse end is now.
  if (vol_min > 0.1 && o->min_quality < 0) {
    bool test = true;
    int target = 24, s0 = 0, s1 = 0, merged = 0;
    if (ring[0].n > 0 && ring[1].n > 0) {
      if ((flags & COLLAPSE_SURFACE_MODE) && one_closed_loop(ring[0]) && one_closed_loop(ring[1])) {
        target = 6;
        s0 = ring[0].n;
        s1 = ring[1].n;
        // Two inner shell vertices with 6 triangles each share 2, so 4 + 4 = 8 remain: 2 off the
        // target of 6 against 0 now, refused. With 5 each, 3 + 3 = 6 remain, which hits the target
        // and passes.
        for (int i = 0; i < uni.n; ++i) merged += uni.e[i]->type() == TRI_3;
      } else {
        test = false;
      }
    } else {
      // A vertex on a shell sees about half a ball of tetrahedra, so its count is doubled before
      // it is compared with the target of 24.
      s0 = tet_count[0] * (ring[0].n > 0 ? 2 : 1);
      s1 = tet_count[1] * (ring[1].n > 0 ? 2 : 1);
      for (int i = 0; i < uni.n; ++i) merged += uni.e[i]->type() == TETRA_4;
      if (ring[0].n > 0 || ring[1].n > 0) merged *= 2;
    }
    if (test && std::abs(merged - target) > std::max(std::abs(s0 - target), std::abs(s1 - target))) return nullptr;
  }
  for (int i = 0; i < edge.n; ++i) {
    const int t = edge.e[i]->type();
    // The change below knows how to remove or replace just these types. Any other type on the
    // edge, a hexahedron for instance, refuses the collapse.
    if (t != BAR_2 && t != TETRA_4 && t != TRI_3 && t != PENTA_6 && t != QUAD_4 && t != PYRA_5) return nullptr;
  }
  if ((flags & COLLAPSE_NEEDS_EDGE_ELEMENT) && edge.n == 0) return nullptr;
  if ((flags & COLLAPSE_NEEDS_BOUNDARY_EDGE) && L > 0) {
    if (e1->dim() < 2 && e2->dim() < 2) {
      if (!bar_on_edge) return nullptr;
    } else if (e1->dim() < 3 && e2->dim() < 3) {
      if (!face_on_edge) return nullptr;
    }
  }

  // 13-14: limits and candidate positions.
  float vol_limit = float(vol_min), surf_limit = float(surf_min);
  if (o->min_quality > 0) {
    // The floor asked for is lowered when the neighbourhood is already near or below it. With
    // min_quality 0.2, a present worst of 0.4 gives min(0.38, 0.2) = 0.2, while a present worst of
    // 0.1 gives 0.095.
    vol_limit = std::min(float(0.95 * vol_min), o->min_quality);
    surf_limit = std::min(float(0.95 * surf_min), o->min_quality);
  }
  candidate cand[3];
  int nc = 0;
  auto add = [&](int kind) {
    candidate& c = cand[nc++];
    c.kind = kind;
    c.moved = kind == 2;
    c.pos = kind == 1 ? p2 : p1;
    c.kept = kind == 1 ? e2 : e1;
    c.removed = kind == 1 ? e1 : e2;
  };
  const int d1 = e1->dim(), d2 = e2->dim();
  if (which_pos == 0) {
    // Keeping the end of higher dimension would lose a vertex that represents a curve or a corner
    // of the model.
    if (!o->allow_dimension_change && d1 > d2) return nullptr;
    add(0);
  } else if (which_pos == 1) {
    // Kept at the second position, so that frozen elements there never move.
    if (!o->allow_dimension_change && d2 > d1) return nullptr;
    add(1);
  } else if (prisms[0] && !prisms[1]) {
    // The end in the prism layer stays and the other is drawn onto it, so the layer keeps its
    // shape.
    if (!o->allow_dimension_change && d2 < d1) return nullptr;
    add(0);
  } else if (prisms[1] && !prisms[0]) {
    if (!o->allow_dimension_change && d1 < d2) return nullptr;
    add(1);
  } else if (d1 == d2 || (o->relax_boundary && d1 < 3 && d2 < 3)) {
    add(0);
    add(1);
    const int high = std::max(d1, d2);
    // Two corners offer just their own positions. Otherwise a midpoint is tried as well, projected
    // to the curves or surfaces when an end lies on one; if the projection finds nothing, the
    // plain midpoint is used.
    if (high != 0) {
      add(2);
      vec3 mid = (p1 + p2) * 0.5;
      double out[3], n[3], param = 0;
      int id = -1;
      if (high == 1) {
        if (pj_project_to_curves(mid.pt, k_no_limit, out, n, &id, &param)) mid = vec3(out[0], out[1], out[2]);
      } else if (high == 2) {
        if (pj_project_to_surfaces(mid.pt, k_no_limit, out, n, &id)) mid = vec3(out[0], out[1], out[2]);
      }
      cand[2].pos = mid;
    }
  } else {
    // The end of lower dimension stays: with d1 = 1 and d2 = 2, the curve vertex e1 is kept.
    add(d1 < d2 ? 0 : 1);
  }

  // 15: prism zipping.
  bool zipping;
  if (o->zip_prisms) {
    if (o->which_pos < 0) {
      myprintf("which_pos not set in zip prisms\n");
      return nullptr;
    }
    int found = -1;
    // The caller's layer has already picked a side, and this layer must follow it or the prisms
    // between them would be sheared. Other candidates are dropped.
    for (int i = 0; i < nc && found < 0; ++i)
      if (cand[i].kind == o->which_pos) found = i;
    if (found < 0) {
      myprintf("no compatible postion in zip prisms\n");
      return nullptr;
    }
    cand[0] = cand[found];
    nc = 1;
    zipping = true;
  } else {
    // Zipping starts from the base side of a prism layer. An end that is also the far corner of a
    // prism lies between two layers and does not qualify.
    zipping = (bottom[0] || bottom[1]) && !(top[0] || top[1]);
  }
  if (!partners_consistent) zipping = false;
  if (!zipping && prism_on_edge) return nullptr;

  // 16-18: evaluation. The ratings are floating; an element that is sound now must stay sound
  // by the exact test as well, or a nearly flat one may come out turned over.
  bool sound_now[k_max_list];
  // Elements that are unsound already are exempt, so a damaged neighbourhood can still be
  // collapsed.
  for (int i = 0; i < uni.n; ++i) sound_now[i] = element_is_sound(uni.e[i]);
  auto keeps_sound = [&](base_vertex* m1, base_vertex* m2, const vec3& at) {
    for (int i = 0; i < uni.n; ++i)
      if (sound_now[i] && !element_is_sound_with(uni.e[i], m1, m2, at)) return false;
    return true;
  };
  int chosen = -1;
  float best = -1.0f;
  for (int i = 0; i < nc; ++i) {
    const candidate& c = cand[i];
    // m1 and m2 are the vertices that take the new position: the removed one for kinds 0 and 1,
    // both ends for the midpoint.
    base_vertex* m1 = c.kind == 0 ? e2 : e1;
    base_vertex* m2 = c.kind == 2 ? e2 : nullptr;
    if (!keeps_sound(m1, m2, c.pos)) continue;
    float q = collapse_position_quality(c.pos, flags, edge.n, edge.e, uni.n, uni.e,
                                        (flags & COLLAPSE_FRESH_RATIOS) ? 0 : 1, m1, m2, n_bad, vol_limit, surf_limit,
                                        o->bad_quality, o, zipping, o->force);
    // The fold test runs just for a candidate that beats the best so far. The comparison is
    // strict, so on a tie the earlier candidate stays.
    if (q > best && ((flags & COLLAPSE_NO_FOLD_TEST) || !collapse_folds_surface(c.pos, edge.n, edge.e, uni.n, uni.e, e1, e2))) {
      best = q;
      chosen = i;
    }
  }
  if (zipping && !(partner[0] && partner[1] && partner[0] != partner[1])) zipping = false;
  // Without force, a missing or negative rating refuses. With force, the first candidate is taken
  // when none passed.
  if (!o->force) {
    if (chosen < 0 || best < 0) return nullptr;
  } else if (chosen < 0) {
    chosen = 0;
  }
  const candidate& C = cand[chosen];
  base_vertex* K = C.kept;
  base_vertex* R = C.removed;

  // 19: rings of opposite edges.
  ring_edges opp[2];  // 0: R, 1: K
  for (int s = 0; s < 2; ++s) {
    base_vertex* v = s == 0 ? R : K;
    for (int i = 0; i < uni.n; ++i) {
      element* el = uni.e[i];
      if (el->type() != TRI_3) continue;
      int a = index_of(el, v);
      if (a < 0) continue;
      base_vertex* x = el->vert((a + 1) % 3);
      base_vertex* y = el->vert((a + 2) % 3);
      (void)order_by_number(x, y);
      // The ends are put in number order first, so that the same edge seen from R and from K
      // compares equal entry by entry.
      if (!opp[s].push(x, y)) {
        if (!g_too_many_triangles.exchange(true)) myprintf("too many triangles\n");
        return nullptr;
      }
    }
  }
  if (which_pos != 0 && edge.n > 0) {
    for (int i = 0; i < opp[0].n; ++i)
      for (int k = 0; k < opp[1].n; ++k) {
        // Triangles (R, x, y) and (K, x, y) would become the same face. That refuses, unless
        // relax_boundary is set: then R's triangle joins the edge list and is deleted with it.
        if (opp[0].v[i][0] != opp[1].v[k][0] || opp[0].v[i][1] != opp[1].v[k][1]) continue;
        if (!o->relax_boundary) return nullptr;
        element* t = find_triangle_of(R, opp[0].v[i][0], opp[0].v[i][1]);
        if (!t) {
          myprintf("where is this triangle?\n");
          return nullptr;
        }
        int at = uni.find(t);
        if (at < 0) {
          myprintf("still can't find triangle\n");
          return nullptr;
        }
        if (edge.find(t) < 0) {
          if (!edge.push(t)) return nullptr;
        }
        uni.erase(at);
      }
    if (!o->relax_boundary) {
      base_vertex* nodes[k_max_ring];
      int counts[k_max_ring][2] = {};
      int nn = 0;
      for (int s = 0; s < 2; ++s)
        for (int i = 0; i < opp[s].n; ++i)
          for (int j = 0; j < 2; ++j) {
            base_vertex* w = opp[s].v[i][j];
            int at = 0;
            while (at < nn && nodes[at] != w) ++at;
            if (at == nn) {
              if (nn == k_max_ring) {
                if (!g_too_many_opposite.exchange(true)) myprintf("too many opposite nodes\n");
                return nullptr;
              }
              nodes[nn++] = w;
            }
            ++counts[at][s];
          }
      for (int i = 0; i < nn; ++i)
        if (counts[i][0] >= 2 && counts[i][1] >= 2) return nullptr;
    }
  }

  // Whatever the position rule, a collapse never pinches the shell: a triangle edge it would put
  // on more triangles than before (and than two) refuses it.
  if (collapse_overuses_shell_edge(uni, edge, K, R)) return nullptr;

  // 20: geometry.
  // A tetrahedron the model would ask to be smaller (a surface, curve or density polyhedron
  // inside it, or a gap it spans) must not be made by a collapse.
  if ((flags & COLLAPSE_GEOMETRY_TEST) && vol_limit > o->geometry_check_level) {
    for (int i = 0; i < uni.n; ++i) {
      element* el = uni.e[i];
      if (el->type() != TETRA_4) continue;
      float pts[12];
      for (int k = 0; k < 4; ++k) {
        base_vertex* v = el->vert(k);
        // Elements in uni hold one of the two ends, and whichever it is will sit at the chosen
        // position, so both are replaced by it here.
        if (v == e1 || v == e2) {
          for (int d = 0; d < 3; ++d) pts[3 * k + d] = float(C.pos[d]);
        } else {
          v->get_single(pts + 3 * k);
        }
      }
      if (pj_classify_cell(4, pts, 0) != 0) return nullptr;
    }
  }

  // 23-24, decided before anything changes: duplicates, quadrilaterals and pyramids on the edge.
  for (int i = 0; i < uni.n; ++i) {
    element* el = uni.e[i];
    if (el->type() != TETRA_4 || !has_node(el, R)) continue;
    base_vertex* n[4];
    // The tetrahedron as it will be after the merge. If another one already has these four nodes,
    // the two would fill the same space.
    for (int k = 0; k < 4; ++k) n[k] = el->vert(k) == R ? K : el->vert(k);
    if (find_duplicate_tetra(n[0], n[1], n[2], n[3], el)) {
      myprintf("collapse prevented because tet");
      for (int k = 0; k < 4; ++k) myprintf(" %d", el->vert(k)->number());
      myprintf(" already exists\n");
      return nullptr;
    }
  }
  if (n_quads > 2 || n_pyrs > 2) return nullptr;
  {
    element* diag[2];
    int nd = 0;
    for (int i = 0; i < edge.n; ++i) {
      element* el = edge.e[i];
      // Corners are numbered row by row, so diagonal pairs are 0-3 and 1-2, whose indices give 3
      // under exclusive or. Such a quadrilateral folds flat and leaves no triangle behind.
      if (el->type() == QUAD_4 && (index_of(el, K) ^ index_of(el, R)) == 3 && nd < 2) diag[nd++] = el;
      // An edge that runs up to the apex is refused, as the replacement by a tetrahedron below
      // covers base edges.
      if (el->type() == PYRA_5 && (el->vert(4) == K || el->vert(4) == R)) return nullptr;
    }
    if (nd == 2) {
      const int k0 = index_of(diag[0], K), k1 = index_of(diag[1], K);
      for (int b : {1, 2}) {
        // k0 ^ 1 and k0 ^ 2 are the two corners off the diagonal. If both vanishing quadrilaterals
        // share such a corner and it is a model corner, the collapse is refused.
        base_vertex* c = diag[0]->vert(k0 ^ b);
        if (c->dim() == 0 && (diag[1]->vert(k1 ^ 1) == c || diag[1]->vert(k1 ^ 2) == c)) return nullptr;
      }
    }
  }

  // 21.
  if (o->doit == 0 || o->doit == -1) return e1;
  GB_ASSERT(o->doit == REALLY_DO_IT);

  // 22: the prism layer above is collapsed first.
  if (zipping) {
    int taken = 0;
    // These elements will be freed by the nested call, so they leave the list first; otherwise the
    // loop further down would free them twice.
    for (int i = edge.n - 1; i >= 0; --i)
      if (edge.e[i]->has_edge(partner[0], partner[1])) {
        edge.erase(i);
        ++taken;
      }
    // The partner collapse frees what holds both partners; it must not stay listed here.
    for (int i = uni.n - 1; i >= 0; --i)
      if (has_node(uni.e[i], partner[0]) && has_node(uni.e[i], partner[1])) uni.erase(i);
    collapse_opts zip = *o;
    zip.zip_prisms = 1;
    zip.which_pos = C.kind;
    // A refusal on the partner side ends the collapse when this call is itself part of a zip or
    // when elements were taken off the list for it. Otherwise this edge goes on alone.
    if (!check_collapse(partner[0], partner[1], mesh, &zip, pairs) && (o->zip_prisms || taken > 0)) return nullptr;
  }

  // 26: the periodic image first; a refusal puts the twin links back.
  if (twin_edge) {
    GB_ASSERT(which_pos == 0);
    base_vertex* t1 = e1->ptwin();
    base_vertex* t2 = e2->ptwin();
    // All four links are cut so that the nested call sees ordinary vertices: it neither calls back
    // for this edge nor trips over the twin link when it frees its removed vertex.
    e1->set_ptwin(nullptr);
    e2->set_ptwin(nullptr);
    t1->set_ptwin(nullptr);
    t2->set_ptwin(nullptr);
    collapse_opts twin = *o;
    twin.which_pos = 0;
    twin.flags = flags | FORCE_KEEP_FIRST;
    twin.doit = REALLY_DO_IT;
    base_vertex* tk = check_collapse(t1, t2, mesh, &twin, pairs);
    if (!tk) {
      e1->set_ptwin(t1);
      t1->set_ptwin(e1);
      e2->set_ptwin(t2);
      t2->set_ptwin(e2);
      return nullptr;
    }
    // The two survivors become each other's twins, which restores the mutual link.
    e1->set_ptwin(tk);
    tk->set_ptwin(e1);
  }

  // 27-29: the change.
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  // Observers are told while the old connections still stand. A mesh that is not a smoother_mesh
  // has none and skips both notices.
  if (store) {
    element* cavity[2 * k_max_list];
    int n = 0;
    for (int i = 0; i < edge.n; ++i) cavity[n++] = edge.e[i];
    for (int i = 0; i < uni.n; ++i)
      if (has_node(uni.e[i], R)) cavity[n++] = uni.e[i];
    notify_before_edit(store->observers(), *store, cavity, n);
  }
  element* made[2 * k_max_list];
  int n_made = 0;
  for (int i = 0; i < edge.n; ++i) {
    element* el = edge.e[i];
    const int t = el->type();
    const int ik = index_of(el, K), ir = index_of(el, R);
    element* repl = nullptr;
    // An edge along a side of the quadrilateral leaves a triangle. With R at corner 1, the cyclic
    // order 0 1 3 2 gives the nodes 0, 3, 2.
    if (t == QUAD_4 && ik >= 0 && ir >= 0 && (ik ^ ir) != 3) {
      // Cyclic corner order 0 1 3 2 without R keeps the orientation.
      static const int cyc[4] = {0, 1, 3, 2};
      base_vertex* n[3];
      int k = 0;
      for (int c : cyc)
        if (c != ir) n[k++] = el->vert(c);
      repl = mesh->new_element(TRI_3);
      GB_ASSERT(repl != nullptr);
      repl->connect(n, repl->number(), el->id());
    } else if (t == PYRA_5 && ik >= 0 && ir >= 0 && ik < 4 && ir < 4 && ((ik - ir + 4) % 4 == 1 || (ik - ir + 4) % 4 == 3)) {
      base_vertex* n[4];
      int k = 0;
      for (int c = 0; c < 4; ++c)
        if (c != ir) n[k++] = el->vert(c);
      n[3] = el->vert(4);
      repl = mesh->new_element(TETRA_4);
      GB_ASSERT(repl != nullptr);
      repl->connect(n, repl->number(), el->id());
    }
    if (repl) {
      if (flags & COLLAPSE_MARK_NEW) mark_element(repl, EDIT_MARK_COLLAPSE);
      made[n_made++] = repl;
    }
    // Freed last, because the replacement reads its nodes and id from el.
    free_elem(mesh, el);
  }
  if (C.moved) K->set_position(C.pos);
  for (int i = 0; i < uni.n; ++i) {
    element* el = uni.e[i];
    if (!has_node(el, R)) continue;
    reconnect_replacing(el, R, K);
    made[n_made++] = el;
  }

  // 30: doubled triangles and bars left alone.
  if (o->cleanup) {
    for (int i = 0; i < uni.n; ++i) {
      element* el = uni.e[i];
      if (!el || el->type() != TRI_3) continue;
      base_vertex* face[3] = {el->vert(0), el->vert(1), el->vert(2)};
      element* found[16];
      int n = std::min(find_incident_elements_triangle(face, 16, found), 16);
      element* tris[16];
      int nt = 0, nv = 0;
      for (int k = 0; k < n; ++k) {
        if (found[k]->type() == TRI_3)
          tris[nt++] = found[k];
        else if (element_type_dim(found[k]->type()) == 3)
          ++nv;
      }
      if (nt < 2) continue;
      // Next to a volume element one surplus triangle goes and the face stays covered. With no
      // volume there, exactly two triangles are a flap folded shut and both go; three or more are
      // left as they are.
      int kill = 0;
      if (nv > 0)
        kill = 1;
      else if (nt == 2)
        kill = 2;
      for (int k = 0; k < kill; ++k) {
        int at = uni.find(tris[k]);
        // The entry is nulled rather than erased so that the running index stays valid, and the
        // triangle is taken out of made so that observers are not handed a freed element.
        if (at >= 0) uni.e[at] = nullptr;
        for (int m = 0; m < n_made; ++m)
          if (made[m] == tris[k]) made[m] = made[--n_made];
        free_elem(mesh, tris[k]);
      }
    }
    for (int i = 0; i < uni.n; ++i) {
      element* el = uni.e[i];
      // Bars that stood alone before the collapse were meant to, so they stay. The others go when
      // nothing but bars is left around them, as they no longer border anything.
      if (!el || el->type() != BAR_2 || free_bars.find(el) >= 0) continue;
      element* tets[MAX_TETS];
      base_vertex* rr[MAX_TETS + 1];
      element* others[MAX_TETS];
      int n_others = 0, open = 0, err = 0;
      int n = find_edge_neighbors(el->vert(0), el->vert(1), MAX_TETS, tets, rr, &n_others, others, &open, &err);
      if (err || n > 0) continue;
      bool only_bars = true;
      for (int k = 0; k < n_others; ++k) only_bars &= others[k]->type() == BAR_2;
      if (!only_bars) continue;
      for (int k = 0; k < n_others; ++k) {
        int at = uni.find(others[k]);
        if (at >= 0) uni.e[at] = nullptr;
        for (int m = 0; m < n_made; ++m)
          if (made[m] == others[k]) made[m] = made[--n_made];
        free_elem(mesh, others[k]);
      }
    }
  }
  if (store) notify_after_edit(store->observers(), *store, made, n_made);

  // 31-32.
  if (!zipping) {
    GB_ASSERT(R->first() == 0);
    GB_ASSERT(R->ptwin() == 0 || R->ptwin() == R);
  }
  if (!R->first() && (!R->ptwin() || R->ptwin() == R)) {
    if (pairs) {
      pairs->pairs.emplace_back(K, R);
      // Ordered by the survivor's number; the stable sort keeps pairs with equal numbers in the
      // order they were added.
      std::stable_sort(pairs->pairs.begin(), pairs->pairs.end(),
                       [](const auto& a, const auto& b) { return a.first->number() < b.first->number(); });
    }
    R->set_ptwin(nullptr);
    mesh->free_vertex(R);
  }
  // Counts the elements deleted on this edge. Those freed by the nested calls are not included.
  o->n_removed = edge.n;
  GB_ASSERT(!K->ptwin() || K->ptwin()->ptwin() == K);
  return K;
}

}  // namespace gridbrick
