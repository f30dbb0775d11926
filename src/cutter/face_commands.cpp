// Face display settings, face picking and the interactive face commands of the console.
#include "cutter/face_commands.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/face_lookup.h"
#include "cutter/opaque_faces.h"
#include "cutter/periodic_faces.h"
#include "cutter/tet_arrays.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/command_interp.h"
#include "utils/display.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// Decides which faces are shown, finds the one a pick ray points at, and edits the mesh through
// picked faces and tetrahedra. The display command fills g_display, face_displayed tests a face
// against it, and pick_face considers only faces that pass, so the display settings also limit
// what the interactive commands can reach. The commands share one calling convention: argc 0 asks
// for the help text and returns 1, and argc 1 is the command name alone.
struct display_settings {
  std::vector<int> families;
  bool added_later = false;
  int kind = 0;  // 0 all, 1 boundary, 2 internal
  bool root = false;
  int colour = 1;
};
display_settings g_display;

struct faces {
  std::vector<element*> v;
};
void collect(element* e, void* u) { static_cast<faces*>(u)->v.push_back(e); }

// Empty without a mesh, so a pick then finds no face.
std::vector<element*> all_faces() {
  faces f;
  if (the_cutter_state().mesh) (void)the_cutter_state().mesh->enumerate_elements(TRI_3, &collect, &f, 1);
  return f.v;
}

// The ray passes through the triangle: the three edge tests agree in sign.
bool ray_hits(const element* f, const float* ray, double* t_out) {
  // The first three numbers of the ray are its origin, the last three its direction.
  const vec3 O(ray[0], ray[1], ray[2]), D(ray[3], ray[4], ray[5]);
  vec3 P[3];
  for (int k = 0; k < 3; ++k) P[k] = f->vert(k)->position();
  const vec3 n = (P[1] - P[0]).cross(P[2] - P[0]);
  const double nd = n.dot(D);
  // Zero for a ray parallel to the plane and for a triangle without area; neither gives a
  // parameter, and the division below needs a nonzero value.
  if (nd == 0.0) return false;
  int sign = 0;
  for (int j = 0; j < 3; ++j) {
    const double s = (P[j] - O).cross(P[(j + 1) % 3] - P[j]).dot(D);
    const int sj = s > 0.0 ? 1 : s < 0.0 ? -1 : 0;
    // A zero means the ray's line meets the line of this edge. It counts for neither sign, so a
    // hit exactly on an edge or a corner is accepted.
    if (sj == 0) continue;
    if (sign == 0)
      sign = sj;
    else if (sj != sign)
      return false;
  }
  *t_out = n.dot(P[0] - O) / nd;
  // The hit point is O + t * D; t may be negative, as the whole line is tested.
  return true;
}

int read_key() { return display_get_pick().key; }

// Leaves family untouched when there is no neighbour, so the value the caller put there stands;
// swap_tetra depends on this.
element* tet_across(element* t, int i, int* family) {
  element* nb[1];
  const int n = tet_face_neighbors(t, i, 1, nb, nullptr, nullptr);
  if (n == 0) return nullptr;
  *family = nb[0]->id();
  return nb[0];
}

// Offers the candidates in turn: '^' accepts, '>' goes back, any other key the next one; going
// back from the first or past the last chooses nothing.
element* offer(const std::vector<element*>& candidates, printer_fn printer) {
  int i = 0;
  while (i >= 0 && i < int(candidates.size())) {
    printer("element is in family %s\n", family_name(candidates[std::size_t(i)]->id()));
    const int key = read_key();
    if (key == 0) return nullptr;  // the window gave no answer
    if (key == '^') return candidates[std::size_t(i)];
    i += key == '>' ? -1 : 1;
  }
  return nullptr;
}

element* choose_tet(printer_fn printer, int* chosen_family) {
  printer("select first face\n");
  int key = 0;
  element* first = pick_face(&key);
  if (!first) {
    printer("No face selected\n");
    return nullptr;
  }
  *chosen_family = first->id();
  printer("select second face\n");
  element* second = pick_face(&key);
  if (!second) return nullptr;
  element* a[2];
  const int na = face_tets(first, 2, a, 1, nullptr, nullptr, 1);
  // The same face picked twice asks for one of its own tetrahedra; if it has just one, that is
  // returned without a question.
  if (first == second) {
    if (na == 1) return a[0];
    return offer(std::vector<element*>(a, a + na), printer);
  }
  element* b[2];
  const int nb = face_tets(second, 2, b, 1, nullptr, nullptr, 1);
  // A tetrahedron that has both faces is offered alone. Without one, the tetrahedra of the first
  // face are offered, then those of the second.
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      if (a[i] == b[j]) return offer({a[i]}, printer);
  std::vector<element*> all(a, a + na);
  all.insert(all.end(), b, b + nb);
  return offer(all, printer);
}

int usage_unless_one(int argc, char** argv, printer_fn printer) {
  if (argc != 1) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  return 0;
}

}  // namespace

int face_displayed(const element* face) {
  const display_settings& s = g_display;
  if (s.added_later && !face_added_later(face)) return 0;
  // An empty list lets every family through.
  if (!s.families.empty()) {
    bool listed = false;
    for (int f : s.families)
      if (f == face->id()) listed = true;
    if (!listed) return 0;
  }
  element* t[2];
  const int n = face_tets(face, 2, t, 1, nullptr, nullptr, 1);
  // A face with a single tetrahedron is settled here: it shows only with the root option, whatever
  // the kind.
  if (n == 1) return s.root ? 1 : 0;
  if (s.kind == 1) return face_on_material_boundary(face, nullptr, 0);
  // Internal means the same family on both sides, and one above 0.
  if (s.kind == 2) return (n == 2 && t[0]->id() == t[1]->id() && t[0]->id() > 0) ? 1 : 0;
  return 1;
}

element* pick_face(int* key) {
  // The key is passed on even when the ray hits nothing, so change_pid_command can take its d and
  // c keys from a pick beside the mesh.
  const display_pick p = display_get_pick();
  *key = p.key;
  element* best = nullptr;
  double best_t = 0.0;
  for (element* f : all_faces()) {
    if (!face_displayed(f)) continue;
    double t = 0.0;
    if (!ray_hits(f, p.ray, &t)) continue;
    // Of faces with equal parameters, the one enumerated first stays.
    if (!best || t > best_t) {
      best = f;
      best_t = t;
    }
  }
  return best;
}

void swap_tetra(element* t, int a) {
  cutter_state& st = the_cutter_state();
  smoother_mesh& mesh = *st.mesh;
  const int b = t->id();
  // -2 stands for no other family met yet; -1 would not do, because a tetrahedron that no fill has
  // reached carries it.
  int removed = 0, added = 0, other = -2;
  element* other_nb = nullptr;
  for (int i = 0; i < 4; ++i) {
    int f3[3];
    tet_face_nodes(i, f3);
    base_vertex* n[3] = {t->vert(f3[0]), t->vert(f3[1]), t->vert(f3[2])};
    // Starting from the tetrahedron's own family makes an outer face, which has no neighbour,
    // count as a face towards the same family.
    int d = b;
    element* nb = tet_across(t, i, &d);
    if (d == b) {
      // Once the tetrahedron changes family, this side separates two families and needs a face;
      // one that is already there is kept.
      element* face = find_face(n[0], n[1], n[2]);
      if (!face) {
        face = create_face(mesh, n, a, 1);
        if (face) {
          set_face_added_later(face, 1);
          ++added;
        }
      }
    } else if (other == -2 || d == other) {
      // The first different family met becomes the target, and only faces towards it are removed.
      // Those towards a third family still separate two families and stay.
      other = d;
      other_nb = nb;
      if (destroy_face(mesh, n, 1)) ++removed;
    }
  }
  // The tetrahedron joins the neighbouring family; the chosen family a goes only to the new faces.
  // With family 2 and neighbours 2, 2, 5 and 7, the two sides towards 2 get faces, the face
  // towards 5 goes, the one towards 7 stays, and the tetrahedron moves to 5. With no other family
  // around, 0 becomes 1 and anything else becomes 0.
  if (other != -2)
    set_tet_material(t, other, other_nb, 0);
  else
    t->set_id(b == 0 ? 1 : 0);
  st.printer("%d faces removed, %d faces added\n", removed, added);
}

int change_pid_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("Modify the property id of a face");
    return 1;
  }
  if (usage_unless_one(argc, argv, printer)) return 1;
  printer("select reference face by pressing any key\n");
  int key = 0;
  element* ref = pick_face(&key);
  if (!ref) return 0;
  printer("select faces to with pid to change\n");
  printer("a-key to add a face\n");
  printer("d-key to remove a face\n");
  printer("c-key for complete\n");
  std::vector<element*> chosen;
  // The hundredth face ends the selection just as the c key does.
  while (int(chosen.size()) < 100) {
    element* f = pick_face(&key);
    if (key == 0) return 0;  // the window gave no answer: nothing changes
    // A face added twice is stored twice, which only sets the same id again; one d then takes back
    // one of the two.
    if (key == 'a' && f) {
      chosen.push_back(f);
    } else if (key == 'd') {
      // The d key takes back the latest face, whatever the ray hits; on an empty list it leaves
      // the command with nothing changed.
      if (chosen.empty()) return 0;
      chosen.pop_back();
    } else if (key == 'c') {
      break;
    }
  }
  // Ids are written only after the selection is complete, so every earlier return leaves the mesh
  // as it was.
  for (element* f : chosen) f->set_id(ref->id());
  return 0;
}

int swap_tetra_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("swap a tetrahedron");
    return 1;
  }
  if (usage_unless_one(argc, argv, printer)) return 1;
  if (!the_cutter_state().mesh) return 1;
  int family = 0;
  element* t = choose_tet(printer, &family);
  if (!t) return 1;
  // The count is only shown to the user before the confirming key; it doesn't affect the swap.
  int opaque = 0;
  for (int i = 0; i < 4; ++i) {
    int f3[3];
    tet_face_nodes(i, f3);
    if (find_face(t->vert(f3[0]), t->vert(f3[1]), t->vert(f3[2]))) ++opaque;
  }
  printer("element is in family %s\n", family_name(t->id()));
  printer("element has %d opaque faces\n", opaque);
  if (read_key() == '^') swap_tetra(t, family);
  return 0;
}

int check_intersection_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("display the intersection computation ");
    printer("for this face ");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  printer("indicate face for check\n");
  int key = 0;
  element* f = pick_face(&key);
  if (!f) {
    printer("no face selected!\n");
    return 0;
  }
  printer("node numbers:");
  for (int k = 0; k < 3; ++k) printer(" %d", f->vert(k)->number());
  printer("\n");
  element* t[2];
  const int n = face_tets(f, 2, t, 1, nullptr, nullptr, 1);
  if (n != 2) {
    printer("face has only %d neighbors", n);
    return 1;
  }
  base_vertex* fn[3] = {f->vert(0), f->vert(1), f->vert(2)};
  base_vertex* opp[2] = {nullptr, nullptr};
  // Finds in each tetrahedron the vertex that is not on the face. Across a periodic boundary a
  // tetrahedron may hold the twins of the face's nodes, so a twin counts as on the face too.
  for (int s = 0; s < 2; ++s)
    for (int l = 0; l < 4 && !opp[s]; ++l) {
      base_vertex* v = t[s]->vert(l);
      bool on = false;
      for (base_vertex* x : fn)
        if (v == x || (x->ptwin() && v == x->ptwin())) on = true;
      if (!on) opp[s] = v;
    }
  if (!opp[0] || !opp[1]) {
    printer("internal error\n");
    return 1;
  }
  const int periodic = fn[0]->ptwin() && fn[1]->ptwin() && fn[2]->ptwin();
  int family = 0;
  if (is_opaque(fn, opp[0], opp[1], periodic, &family, 0) == FACE_OPAQUE)
    printer("face is in family %s\n", family_name(family));
  else
    printer("face is clear\n");
  return 0;
}

int display_faces_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("display the opaque faces");
    return 1;
  }
  auto usage = [&] {
    printer("Usage: %s [%s] [%s] [%s] [name name1 name2 ...] [added_later]", argv[0], "s|solid", "b|boundary",
            "r|root");
    printer(" [%s]", "internal");
    // Drops the families read before the error, so that a half-read list doesn't filter the
    // display; the other settings read so far stay.
    g_display.families.clear();
    return 1;
  };
  if (argc < 0) return usage();
  // Each call starts from the defaults instead of adding to the last one. The bare command
  // therefore shows every face except those with a single tetrahedron.
  g_display = display_settings{};
  for (int i = 1; i < argc; ++i) {
    const char* w = argv[i];
    if (match_command_name(w, "added_later"))
      g_display.added_later = true;
    else if (match_command_name(w, "black"))
      g_display.colour = 3;
    else if (match_command_name(w, "internal"))
      g_display.kind = 2;
    else if (match_command_name(w, "b|boundary"))
      g_display.kind = 1;
    else if (match_command_name(w, "r|root"))
      g_display.root = true;
    else if (match_command_name(w, "s|solid"))
      g_display.colour = 2;
    else if (!std::strcmp(w, "pid")) {
      if (i + 1 >= argc || !is_number_text(argv[i + 1])) return usage();
      g_display.families.push_back(std::atoi(argv[++i]));
    } else if (!std::strcmp(w, "name")) {
      if (i + 1 >= argc) return usage();
      int found = 0;
      // Takes all the remaining words as names, so other options have to come before it.
      for (++i; i < argc; ++i) {
        const int f = family_number(argv[i], nullptr, 0);
        if (f < 0) {
          printer("name %s not found\n", argv[i]);
        } else {
          g_display.families.push_back(f);
          ++found;
        }
      }
      // Unknown names are reported and skipped; the command fails only when not one of them is
      // known.
      if (!found) return 1;
    } else {
      return usage();
    }
  }
  return 0;
}

int erase_faces_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("erase faces");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  return 0;
}

int check_periodic_faces_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("check periodic faces");
    return 1;
  }
  if (usage_unless_one(argc, argv, printer)) return 1;
  if (!the_cutter_state().mesh) {
    printer("mesh is null\n");
    return 1;
  }
  check_periodic_faces(*the_cutter_state().mesh);
  return 0;
}

}  // namespace gridbrick
