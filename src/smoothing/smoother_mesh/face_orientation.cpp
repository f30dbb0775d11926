// The one-face orientation test and the duplicate choice it makes.
#include "smoothing/smoother_mesh/face_orientation.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "utils/parallel_lock.h"

namespace gridbrick {

namespace {

struct locked {
  locked() { parallel_lock(); }
  ~locked() { parallel_unlock(); }
  locked(const locked&) = delete;
  locked& operator=(const locked&) = delete;
};

// Takes one unit of the budget; true when the group is to be printed. Call under the lock.
bool take_budget(int* budget, printer_fn printer) {
  if (!budget) return printer != nullptr;
  const bool print = *budget > 0 && printer;
  --*budget;
  return print;
}

bool has_node(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return true;
  return false;
}

bool same_point(const vec3& a, const vec3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

void record_bad_element(face_check_state* state, element* e) {
  if (!state || !state->bad_count || !state->bad_list || !e) return;
  locked hold;
  void* grown = std::realloc(*state->bad_list, sizeof(element*) * std::size_t(*state->bad_count + 1));
  // Out of memory: the element goes unrecorded; the fault itself is still reported.
  if (!grown) return;
  *state->bad_list = static_cast<element**>(grown);
  (*state->bad_list)[(*state->bad_count)++] = e;
}

int face_contact_score(element* tetra) {
  int score = 0;
  for (int i = 0; i < 4; ++i) {
    base_vertex* face[3] = {tetra->vert(i), tetra->vert((i + 1) % 4), tetra->vert((i + 2) % 4)};
    element* found[6];
    int m = find_incident_elements_triangle(face, 6, found);
    if (m > 6) m = 6;
    bool foreign = false, other_tet = false;
    for (int k = 0; k < m; ++k) {
      if (found[k]->type() != TETRA_4)
        foreign = true;
      else if (found[k] != tetra)
        other_tet = true;
    }
    score += foreign ? 10 : other_tet ? 1 : 0;
  }
  return score;
}

element* pick_duplicate(int n, element* const* tetrahedra) {
  element* best = nullptr;
  int best_score = 0;
  for (int k = 0; k < n; ++k) {
    int s = face_contact_score(tetrahedra[k]);
    if (!best || s < best_score) {
      best = tetrahedra[k];
      best_score = s;
    }
  }
  return best;
}

face_and_opposites read_face_and_opposites(base_vertex* p, base_vertex* q, base_vertex* r, base_vertex* o0,
                                           base_vertex* o1) {
  face_and_opposites f;
  p->get_double(f.p1);
  q->get_double(f.p2);
  r->get_double(f.p3);
  o0->get_double(f.o0);
  o1->get_double(f.o1);
  f.normal = (f.p2 - f.p1).cross(f.p3 - f.p1);
  f.s0 = f.normal.dot(f.o0 - f.p1);
  f.s1 = f.normal.dot(f.o1 - f.p1);
  return f;
}

bool opposite_on_a_corner(const face_and_opposites& f) {
  for (const vec3* c : {&f.p1, &f.p2, &f.p3})
    if (same_point(*c, f.o0) || same_point(*c, f.o1)) return true;
  return false;
}

bool two_sided_face_is_clean(base_vertex* p, base_vertex* q, base_vertex* r, base_vertex* o0v, base_vertex* o1v,
                             double tolerance) {
  const face_and_opposites f = read_face_and_opposites(p, q, r, o0v, o1v);
  if (opposite_on_a_corner(f)) return true;
  if (f.s0 * f.s1 <= 0) return true;
  return std::fmin(std::fabs(f.s0), std::fabs(f.s1)) <= std::fmax(std::fabs(f.s0), std::fabs(f.s1)) * tolerance;
}

int check_face_orientation1(base_vertex* p, base_vertex* q, base_vertex* r, int n, base_vertex* const* opposite,
                            element* const* elements, double tolerance, element* shell, int* budget,
                            printer_fn printer, int repair, int* n_duplicates, element** duplicates,
                            face_check_state* state) {
  if (n <= 1) {
    if ((state && state->skip_open_faces) || shell) return 0;
    vec3 a;
    p->get_double(a);
    {
      locked hold;
      if (take_budget(budget, printer)) {
        printer("face at %d %d %d has one volume\n", p->number(), q->number(), r->number());
        printer("neighbor and no shell element\n");
        printer("vt1 loc = %g %g %g\n", a[0], a[1], a[2]);
      }
    }
    if (n == 1) record_bad_element(state, elements[0]);
    return 0;
  }

  if (n == 2 && opposite[0] == opposite[1] && elements[0] != elements[1] && elements[0]->type() == TETRA_4 &&
      elements[1]->type() == TETRA_4) {
    {
      locked hold;
      if (take_budget(budget, printer))
        printer("two elements at %d %d %d %d\n", p->number(), q->number(), r->number(), opposite[0]->number());
    }
    record_bad_element(state, elements[0]);
    record_bad_element(state, elements[1]);
    if (duplicates && n_duplicates) {
      locked hold;
      if (*n_duplicates < FACE_CHECK_MAX_DUPLICATES) {
        element* t = p->find_tetra(q, r, opposite[0]);
        bool listed = false;
        for (int k = 0; k < *n_duplicates && !listed; ++k) listed = duplicates[k] == t;
        if (t && !listed) duplicates[(*n_duplicates)++] = t;
      }
    }
    return 1;
  }

  if (n == 2) {
    if (two_sided_face_is_clean(p, q, r, opposite[0], opposite[1], tolerance)) return 0;
    vec3 p1;
    p->get_double(p1);
    for (int k = 0; k < 2; ++k) {
      const element* e = elements[k];
      if (!has_node(e, p) || !has_node(e, q) || !has_node(e, r) || !has_node(e, opposite[k])) {
        if (printer) printer("internal error in check_face_orientation1\n");
        return 0;
      }
    }
    {
      locked hold;
      elements[0]->set_mark(elements[0]->mark() + 1);
      elements[1]->set_mark(elements[1]->mark() + 1);
      if (take_budget(budget, printer)) {
        printer("cells near %f %f %f occupy the same volume\n", p1[0], p1[1], p1[2]);
        printer("cells %d and %d\n", elements[0]->number(), elements[1]->number());
        printer("face node numbers %d %d %d\n", p->number(), q->number(), r->number());
        printer("opposite vertices %d %d\n", opposite[0]->number(), opposite[1]->number());
      }
    }
    record_bad_element(state, elements[0]);
    record_bad_element(state, elements[1]);
    return 1;
  }

  const face_and_opposites face = read_face_and_opposites(p, q, r, opposite[0], opposite[1]);
  if (opposite_on_a_corner(face)) return 0;
  const vec3& p1 = face.p1;
  const vec3& normal = face.normal;

  if (!repair) {
    {
      locked hold;
      if (take_budget(budget, printer)) printer("%d elements at face near %f %f %f\n", n, p1[0], p1[1], p1[2]);
    }
    record_bad_element(state, elements[0]);
    return 1;
  }

  for (int k = 0; k < n; ++k) {
    if (elements[k]->type() == TETRA_4) continue;
    {
      locked hold;
      if (take_budget(budget, printer)) {
        printer("%d elements at face %d %d %d, not all tets\n", n, p->number(), q->number(), r->number());
        for (int j = 0; j < n; ++j) printer(" %s", element_type_name(elements[j]->type()));
        printer("\n");
      }
    }
    // The element that is not a tetrahedron is the odd one out at a face of tetrahedra.
    record_bad_element(state, elements[k]);
    return 1;
  }

  element* negative[4];
  element* positive[4];
  int n_neg = 0, n_pos = 0;
  for (int k = 0; k < n && k < 4; ++k) {
    vec3 o;
    opposite[k]->get_double(o);
    if (normal.dot(o - p1) < 0)
      negative[n_neg++] = elements[k];
    else
      positive[n_pos++] = elements[k];
  }
  element** side = n_neg >= 2 ? negative : positive;
  int n_side = n_neg >= 2 ? n_neg : n_pos;

  locked hold;
  if (duplicates && n_duplicates) {
    for (int k = 0; k < n_side;) {
      bool listed = false;
      for (int j = 0; j < *n_duplicates && !listed; ++j) listed = duplicates[j] == side[k];
      if (listed)
        side[k] = side[--n_side];
      else
        ++k;
    }
  }
  if (n_side < 2) return 0;
  if (duplicates && n_duplicates && *n_duplicates < FACE_CHECK_MAX_DUPLICATES)
    duplicates[(*n_duplicates)++] = pick_duplicate(n_side, side);
  return 1;
}

}  // namespace gridbrick
