// The orientation test of one mesh face: do the volume elements on it lie on opposite sides, is it
// open, is a tetrahedron doubled or are several crowded on one side. The mesh check runs it on
// every face; the vertex checks on the faces around one vertex.
#pragma once

#include "geoprim/coords.h"
#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class element_selector;

// The most tetrahedra one check pass puts on its duplicate list.
inline constexpr int FACE_CHECK_MAX_DUPLICATES = 100;

// What one run of the mesh check shares between its faces. Every update made while faces are
// tested (duplicates, open faces, budget, errors, work marks, bad elements) is made under the
// process-wide lock.
struct face_check_state {
  double tolerance = 0.0001;
  int repair = 1;
  int n_duplicates = 0;
  element* duplicates[FACE_CHECK_MAX_DUPLICATES] = {};
  printer_fn printer = nullptr;
  // Message groups left to print; it goes below 0 by one per group not printed.
  int budget = 20;
  int errors = 0;
  int open_faces = 0;
  // When both are given every blamed element is appended (the array grows by one entry per
  // append with realloc; the caller frees it).
  int* bad_count = nullptr;
  element*** bad_list = nullptr;
  const element_selector* selector = nullptr;
  int (*progress)(float fraction) = nullptr;
  int skip_open_faces = 0;
};

// Appends e to the state's bad-element list (when it has one), under the process-wide lock.
void record_bad_element(face_check_state* state, element* e);

// The face (p, q, r) with n volume elements (at most four), their vertices off the face
// (opposite[k] belongs to elements[k]) and the surface element on it (or null). budget is the
// caller's message counter (see face_check_state::budget). Answers 1 when the face is faulty:
// two tetrahedra with the same nodes, two elements on the same side (their work marks go up by
// one), or three or more elements (with repair set, the most open of the crowded side joins the
// duplicate list, when one is given and holds fewer than 100). A face with at most one volume
// element is reported (answer 0) unless a shell covers it or the state skips open faces.
// Without a state nothing is recorded as bad.
int check_face_orientation1(base_vertex* p, base_vertex* q, base_vertex* r, int n, base_vertex* const* opposite,
                            element* const* elements, double tolerance, element* shell, int* budget,
                            printer_fn printer, int repair, int* n_duplicates, element** duplicates,
                            face_check_state* state);

// A face (p, q, r) and the two vertices o0, o1 off it, read in double, with the face's normal
// (p2 - p1) x (p3 - p1) and each off vertex's signed side s = normal . (o - p1).
struct face_and_opposites {
  vec3 p1, p2, p3, o0, o1, normal;
  double s0 = 0, s1 = 0;
};
face_and_opposites read_face_and_opposites(base_vertex* p, base_vertex* q, base_vertex* r, base_vertex* o0,
                                           base_vertex* o1);
// Whether a face corner stands exactly at o0 or o1.
bool opposite_on_a_corner(const face_and_opposites& f);

// True when two volume elements with the vertices o0 and o1 off the face (p, q, r) are in order
// there: a face vertex is at o0 or o1, the two lie on two sides of the face, or the nearer lies
// within tolerance (relative) of its plane. check_face_orientation1 then answers 0 for them
// without a word. The same for (o0, o1) and (o1, o0).
bool two_sided_face_is_clean(base_vertex* p, base_vertex* q, base_vertex* r, base_vertex* o0, base_vertex* o1,
                             double tolerance);

// 10 for each face of the tetrahedron that a non-tetrahedron shares, 1 for each that only
// other tetrahedra share, 0 for a face it has alone: low means open.
int face_contact_score(element* tetra);
// The first of the n tetrahedra with the lowest score.
element* pick_duplicate(int n, element* const* tetrahedra);

}  // namespace gridbrick
