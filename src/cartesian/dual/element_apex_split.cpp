// Splitting a volume element into pieces towards one apex.
#include "cartesian/dual/element_apex_split.h"

#include <algorithm>
#include <cmath>

#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_audit.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

namespace {

bool positive_towards(const vec3& a, const vec3& b, const vec3& c, const vec3& apex, double least = 0.0) {
  // The cycle is outward: the apex lies on its inner side.
  return tetra_volume6(a, c, b, apex) > least;
}

}  // namespace

face_cycles element_face_cycles(element* e) {
  struct ctx {
    element* e;
    face_cycles out;
  } c{e, {}};
  (void)e->enumerate_oriented_faces(
      [](base_vertex** f, int n, void* u) {
        auto* c = static_cast<ctx*>(u);
        if (c->out.n == 6 || n > 4) return 0;
        for (int i = 0; i < n; ++i)
          for (int k = 0; k < c->e->n_verts(); ++k)
            if (c->e->vert(k) == f[i]) c->out.corner[c->out.n][i] = k;
        c->out.size[c->out.n++] = n;
        return 0;
      },
      &c);
  return c.out;
}

int elements_holding(base_vertex* const* v, int n, element** out, int max) {
  int found = 0;
  element* e = nullptr;
  for (int i = vertex_incidence_first(v[0], e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) continue;
    bool all = true;
    for (int k = 1; k < n && all; ++k) {
      bool held = false;
      for (int c = 0; c < e->n_verts() && !held; ++c) held = e->vert(c) == v[k];
      all = held;
    }
    if (!all) continue;
    if (found < max) out[found] = e;
    ++found;
  }
  return found;
}


element_faces faces_of(element* e) {
  element_faces out;
  out.cycles = element_face_cycles(e);
  for (int k = 0; k < out.cycles.n; ++k) {
    if (out.cycles.size[k] != 4) continue;
    base_vertex* q[4];
    for (int i = 0; i < 4; ++i) q[i] = e->vert(out.cycles.corner[k][i]);
    element* on[2];
    out.free[k] = elements_holding(q, 4, on, 2) == 1;
  }
  return out;
}

namespace {

bool same_corner_set(const int* a, const int* b) {
  for (int i = 0; i < 4; ++i) {
    bool held = false;
    for (int j = 0; j < 4; ++j) held = held || a[i] == b[j];
    if (!held) return false;
  }
  return true;
}

// The share of the element's size cubed (the largest distance among its corners and the apex)
// under which the mesh check calls an element collapsed: on a flat facet of the geometry the
// corners of a folded cap and the apex can lie in one plane, where only rounding gives a piece its
// sign. One plan tries every face towards one apex, so it is taken once per plan.
double collapsed_floor(const element* e, const vec3& apex) {
  vec3 p[27];
  const int n = e->n_verts();
  for (int i = 0; i < n; ++i) p[i] = e->vert(i)->position();
  double size2 = 0.0;
  for (int i = 0; i < n; ++i) {
    size2 = std::max(size2, p[i].dist2(apex));
    for (int j = 0; j < i; ++j) size2 = std::max(size2, p[i].dist2(p[j]));
  }
  return 6.0 * k_collapsed_share * size2 * std::sqrt(size2);
}

// A piece on the face (an outward cycle of corners, a fourth corner of -1: a triangle) towards
// the apex has a positive volume, above least (collapsed_floor); a pyramid in both of its base's
// diagonal splits.
bool piece_is_positive(const element* e, const int* f, const vec3& apex, double least) {
  const vec3 a = e->vert(f[0])->position(), b = e->vert(f[1])->position(), c = e->vert(f[2])->position();
  if (!positive_towards(a, b, c, apex, least)) return false;
  if (f[3] < 0) return true;
  const vec3 d = e->vert(f[3])->position();
  return positive_towards(a, c, d, apex, least) && positive_towards(a, b, d, apex, least) &&
         positive_towards(b, c, d, apex, least);
}


// The plan towards the apex with every cut quad split into its two triangles. False when the
// apex lies on a cut quad or on a quad that has a neighbour. With split_free_quads, a quad that
// no other element holds and whose pyramid would not be positive is cut on the diagonal whose
// two tetrahedra are. With shared_cuts, a quad a neighbour holds may be cut too (through the
// apex, or on a diagonal whose two tetrahedra are positive where its pyramid is not): each such
// quad is listed there, its cycle started at a corner off the cut diagonal.
bool plan_split(element* e, const element_faces& faces_of_e, const quad_cut* cuts, int n_cuts, int apex_corner,
                const vec3& new_apex, bool split_free_quads, split_plan& plan, apex_quads* shared_cuts = nullptr) {
  plan = split_plan();
  plan.apex_corner = apex_corner;
  plan.apex = apex_corner >= 0 ? e->vert(apex_corner)->position() : new_apex;
  const double least = collapsed_floor(e, plan.apex);
  const face_cycles& faces = faces_of_e.cycles;
  auto add = [&plan](int a, int b, int c, int d) {
    int* f = plan.faces[plan.n_faces++];
    f[0] = a;
    f[1] = b;
    f[2] = c;
    f[3] = d;
  };
  auto note_cut = [shared_cuts](const int* cyc, int off_diagonal) {
    for (int i = 0; i < 4; ++i) shared_cuts->corner[shared_cuts->n][i] = cyc[(off_diagonal + i) % 4];
    ++shared_cuts->n;
  };
  for (int k = 0; k < faces.n; ++k) {
    const int* cyc = faces.corner[k];
    const int size = faces.size[k];
    int apex_at = -1;
    for (int i = 0; i < size; ++i)
      if (cyc[i] == apex_corner) apex_at = i;
    const quad_cut* cut = nullptr;
    for (int c = 0; c < n_cuts && size == 4 && !cut; ++c)
      if (same_corner_set(cyc, cuts[c].corner)) cut = &cuts[c];
    if (apex_at >= 0) {
      // The pieces beside such a face cover it; a quad comes out cut on its diagonal through the
      // apex, which only a face without a neighbour may be, and never one to cut the other way.
      if (size == 4 && cut) return false;
      if (size == 4 && !faces_of_e.free[k]) {
        if (!shared_cuts) return false;
        note_cut(cyc, apex_at + 1);
      }
      continue;
    }
    if (cut) {
      // The element's own direction stays: cycle f, a, x, b gives (f, a, b) and (a, x, b).
      int at = 0;
      while (cyc[at] != cut->corner[0]) ++at;
      const int f = cyc[at], a = cyc[(at + 1) % 4], x = cyc[(at + 2) % 4], b = cyc[(at + 3) % 4];
      add(f, a, b, -1);
      add(a, x, b, -1);
      continue;
    }
    const int whole[4] = {cyc[0], cyc[1], cyc[2], size == 4 ? cyc[3] : -1};
    if (size == 4 && !piece_is_positive(e, whole, plan.apex, least)) {
      const bool free = faces_of_e.free[k];
      if ((free && split_free_quads) || (!free && shared_cuts)) {
        bool done = false;
        for (int d = 0; d < 2 && !done; ++d) {
          const int t0[4] = {cyc[d], cyc[d + 1], cyc[d + 2], -1};
          const int t1[4] = {cyc[d], cyc[d + 2], cyc[(d + 3) % 4], -1};
          if (!piece_is_positive(e, t0, plan.apex, least) || !piece_is_positive(e, t1, plan.apex, least)) continue;
          add(t0[0], t0[1], t0[2], -1);
          add(t1[0], t1[1], t1[2], -1);
          if (!free) note_cut(cyc, d + 1);
          done = true;
        }
        // Neither diagonal: the whole face stays, and the plan is found wanting below.
        if (!done) add(whole[0], whole[1], whole[2], whole[3]);
        continue;
      }
    }
    add(whole[0], whole[1], whole[2], whole[3]);
  }
  return true;
}

bool plan_is_valid(const element* e, const split_plan& plan) {
  const double least = collapsed_floor(e, plan.apex);
  for (int k = 0; k < plan.n_faces; ++k)
    if (!piece_is_positive(e, plan.faces[k], plan.apex, least)) return false;
  return true;
}

vec3 corner_centroid(const element* e) {
  const int n = e->n_verts();
  vec3 centroid(0.0, 0.0, 0.0);
  for (int i = 0; i < n; ++i) centroid = centroid + e->vert(i)->position();
  return centroid * (1.0 / n);
}

}  // namespace

bool choose_split(element* e, const quad_cut* cuts, int n_cuts, split_plan& plan) {
  const int type = e->type();
  if (type != HEXA_8 && type != PENTA_6 && type != PYRA_5) return false;
  const element_faces faces = faces_of(e);
  const vec3 none(0.0, 0.0, 0.0);
  if (type == PYRA_5) return plan_split(e, faces, cuts, n_cuts, 4, none, false, plan) && plan_is_valid(e, plan);
  if (type != HEXA_8 && type != PENTA_6) return false;
  const int n = e->n_verts();
  const vec3 centroid = corner_centroid(e);
  if (plan_split(e, faces, cuts, n_cuts, -1, centroid, false, plan) && plan_is_valid(e, plan)) return true;
  // A thin element at the geometry is seen whole only from near its inner corner.
  for (int c = 0; c < n; ++c) {
    const vec3 at = (centroid + e->vert(c)->position()) * 0.5;
    if (plan_split(e, faces, cuts, n_cuts, -1, at, false, plan) && plan_is_valid(e, plan)) return true;
  }
  for (int c = 0; c < n; ++c)
    if (plan_split(e, faces, cuts, n_cuts, c, none, false, plan) && plan_is_valid(e, plan)) return true;
  return false;
}

bool choose_unfolding_split(element* e, split_plan& plan) {
  const int type = e->type();
  if (type != HEXA_8 && type != PENTA_6 && type != PYRA_5) return false;
  const element_faces faces = faces_of(e);
  int corner = -1;
  vec3 apex;
  for (int k = 0; unfolding_apex(e, k, corner, apex); ++k)
    if (plan_split(e, faces, nullptr, 0, corner, apex, true, plan) && plan_is_valid(e, plan)) return true;
  return false;
}

bool choose_matching_split(element* e, const quad_cut* cuts, int n_cuts, split_plan& plan) {
  if (choose_split(e, cuts, n_cuts, plan)) return true;
  const element_faces faces = faces_of(e);
  int corner = -1;
  vec3 apex;
  for (int k = 0; unfolding_apex(e, k, corner, apex); ++k)
    if (plan_split(e, faces, cuts, n_cuts, corner, apex, true, plan) && plan_is_valid(e, plan)) return true;
  return false;
}

bool unfolding_apex(const element* e, int k, int& apex_corner, vec3& apex) {
  const int n = e->n_verts();
  const vec3 centroid = corner_centroid(e);
  apex_corner = -1;
  apex = centroid;
  if (k == 0) return true;
  --k;
  static constexpr double towards[3] = {0.5, 0.25, 0.75};
  if (k < 3 * n) {
    apex = centroid + (e->vert(k % n)->position() - centroid) * towards[k / n];
    return true;
  }
  k -= 3 * n;
  if (k >= n) return false;
  apex_corner = k;
  apex = e->vert(k)->position();
  return true;
}

bool plan_unfolding_split(element* e, const element_faces& faces, const quad_cut* cut, int apex_corner,
                          const vec3& apex, split_plan& plan, apex_quads& shared) {
  shared = apex_quads();
  return plan_split(e, faces, cut, cut ? 1 : 0, apex_corner, apex, true, plan, &shared) && plan_is_valid(e, plan);
}

void apply_split(unstruct_mesh& uns, element* e, const split_plan& plan) {
  base_vertex* corners[8];
  const int n = e->n_verts();
  for (int i = 0; i < n; ++i) corners[i] = e->vert(i);
  base_vertex* apex = nullptr;
  if (plan.apex_corner >= 0) {
    apex = corners[plan.apex_corner];
  } else {
    apex = uns.new_vertex();
    apex->set_position(plan.apex);
  }
  const int family = e->id();
  const int mark = e->mark();
  (void)delete_mesh_element(uns, e, nullptr);
  for (int k = 0; k < plan.n_faces; ++k) {
    const int* f = plan.faces[k];
    // The inward cycle as the base, the apex last.
    element* piece = nullptr;
    if (f[3] < 0) {
      base_vertex* v[4] = {corners[f[0]], corners[f[2]], corners[f[1]], apex};
      piece = create_mesh_element(uns, TETRA_4, v, family);
    } else {
      base_vertex* v[5] = {corners[f[0]], corners[f[3]], corners[f[2]], corners[f[1]], apex};
      piece = create_mesh_element(uns, PYRA_5, v, family);
    }
    if (piece) piece->set_mark(mark);
  }
}

}  // namespace gridbrick
