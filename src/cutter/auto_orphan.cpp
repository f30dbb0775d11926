// Automatic orphan regions. Families whose faces lie mostly inside one material are leaks; for one
// face of such a family the two marker paths of its tetrahedra lead back through the hole, and the
// most constricted link on the longer-scoring path is taken as the hole. A material point halfway
// back on that path starts a repairing re-fill.
#include "cutter/auto_orphan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cutter/containment.h"
#include "cutter/cut_mesh_output.h"
#include "cutter/cutter_state.h"
#include "cutter/drawing_table.h"
#include "cutter/edge_table.h"
#include "cutter/flood_fill.h"
#include "cutter/leak_search.h"
#include "cutter/tet_arrays.h"
#include "geometry/material_point.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Upper limit on the faces of one family that may end without a usable constriction. The test for
// more than 9 tries in resolve_family relies on this value.
constexpr int MAX_TRIES = 10;
// Links that path_constriction follows before it starts to watch for a loop. A longer chain that
// ends at a root is still accepted.
constexpr int CIRCULAR_LINKS = 10000;

struct attempt {
  // Positive values count failed re-fills: the first takes 0 to 1 and the search goes on, the
  // second would give 2 and becomes -1. A negative value ends the loop over the faces.
  int state = 0;  // 0 working, -1 given up, -2 resolved, -3 marker information lost
  int mode = 0;
  int family = 0;
  printer_fn printer = nullptr;
  smoother_mesh* mesh = nullptr;
  // Faces given up because their two paths have different roots or no constriction at all; faces
  // that fail the earlier tests are not counted.
  int tries = 0;
  int drawing = 0;
};

void collect(element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }

// Takes a snapshot of element pointers. It goes stale when a re-fill changes the mesh, which is
// why resolve_family collects the faces again.
std::vector<element*> all_of(smoother_mesh& mesh, int type) {
  std::vector<element*> out;
  (void)mesh.enumerate_elements(type, &collect, &out, 1);
  return out;
}

// Selects the leaked side by material id: with mode 0 an id of 3 fits and 0 or -1 does not, with
// any other mode it is the reverse.
bool fits_mode(int f, int mode) { return mode == 0 ? f > 0 : f <= 0; }

// 2 when exactly two nodes are volume nodes and the other two form a surface edge used once, 1 when
// that edge is used three or more times, else 0.
int tet_constriction(const element* t) {
  // Has four places because all four nodes may be surface nodes; the count is checked only after
  // the loop.
  base_vertex* other[4];
  int n_volume = 0, n_other = 0;
  for (int k = 0; k < 4; ++k) {
    if (t->vert(k)->dim() == 3)
      ++n_volume;
    else
      other[n_other++] = t->vert(k);
  }
  if (n_volume != 2 || n_other != 2) return 0;
  // Needs the edge table that auto_orphan_run builds before the search; an edge that is not in it
  // scores 0.
  edge_entry* e = edge_table_find(other[0], other[1]);
  if (!e) return 0;
  if (e->count == 1) return 2;
  if (e->count >= 3) return 1;
  return 0;
}

void centroid_of(const element* t, float c[3]) {
  c[0] = c[1] = c[2] = 0.0f;
  for (int k = 0; k < 4; ++k) {
    float p[3];
    t->vert(k)->get_single(p);
    for (int d = 0; d < 3; ++d) c[d] += p[d] / 4.0f;
  }
}

void face_attempt(element* face, attempt& a) {
  if (a.state < 0 || a.tries >= MAX_TRIES || face->id() != a.family) return;
  element* t[4];
  // Both sides must be tetrahedra of the same material, which is what a leak looks like at a face.
  // A face on the mesh boundary has only one and is skipped.
  if (face_tets(face, 4, t, 0, nullptr, nullptr, 1) != 2 || t[0]->id() != t[1]->id()) return;
  if (!fits_mode(t[0]->id(), a.mode)) return;
  // All three edges must be used exactly twice, so a face at the rim of a hole or at a junction of
  // surfaces is not used as a start.
  for (int k = 0; k < 3; ++k)
    if (edge_count(face->vert(k), face->vert((k + 1) % 3)) != 2) return;
  element* root[2];
  int best[2], pos[2], len[2];
  for (int s = 0; s < 2; ++s) len[s] = path_constriction(t[s], &root[s], &best[s], &pos[s]);
  // Neither tetrahedron has a marker parent, so there is no path to follow from either side of the
  // face.
  if (root[0] == t[0] && root[1] == t[1]) {
    if (a.drawing) a.printer("%s\n", "marker information destroyed");
    a.state = -3;
    return;
  }
  if (len[0] < 0 || len[1] < 0) a.state = -3;
  // The paths can only be compared when they lead back to one common root; otherwise this face
  // costs a try.
  if (root[0] != root[1]) {
    if (a.drawing) a.printer("%s\n", "not same marker");
    ++a.tries;
    return;
  }
  int side;
  // The higher score wins. On a tie above zero the longer path is taken, and side 1 if the lengths
  // are equal too: scores 2 and 2 with lengths 12 and 30 give side 1.
  if (best[0] != best[1]) {
    side = best[1] > best[0] ? 1 : 0;
  } else if (best[0] == 0) {
    if (a.drawing) a.printer("%s\n", "max_constrict[0] == 0");
    ++a.tries;
    return;
  } else {
    side = len[0] <= len[1] ? 1 : 0;
  }
  const int k = pos[side];
  a.printer("going back %d steps on path\n", k / 2);
  element* at = t[side];
  // Half of the link number, rounded up: a constriction at link 7 gives 4 steps, one at link 1
  // gives 1. The chosen side has a score above 0, so its position is at least 1.
  const int steps = (k + 1) / 2;
  for (int i = 0; i < steps; ++i) {
    element* up = get_marker_tet(at);
    if (!up) {
      a.printer("woops! went of the end\n");
      at = t[side];
      break;
    }
    at = up;
  }
  float c[3];
  centroid_of(at, c);
  // Taken before the seed is added, so n is also the slot that an appended point would get.
  const int n = pj_n_material_points();
  int index = -1;
  // Mode 0 seeds an orphan point, in family 0 under a unique name; other modes create a regular
  // material point, which supplies its own index.
  if (a.mode == 0) {
    char name[1000];
    pj_unique_material_point_name(family_name(0), name);
    index = pj_new_material_point(c, 0, name, -1);
    a.printer("adding new material point %s inside object (%g %g %g)\n", name, double(c[0]), double(c[1]),
              double(c[2]));
  } else {
    (void)create_material_point(c, a.printer, &index, nullptr);
  }
  if (index < 0) index = n;
  cutter_state& st = the_cutter_state();
  // The tetrahedron of the seed is already known, so a table that covers the n old points is
  // extended by one slot. Its size then matches the new point count, which table_still_valid
  // compares.
  if (st.containment && st.containment->n_slots == n) containment_set(n, at, 0);
  a.printer("re-doing flood fill\n");
  const int ok = fill_from_material_point(*a.mesh, index, &no_op_drawing_table(), 1, a.printer);
  if (ok == 1) {
    a.state = -2;
    return;
  }
  a.printer("flood fill failed: removing material point %s\n", pj_material_point_name(index));
  // Without this the seed of a failed re-fill would stay in the model and take part in later
  // fills.
  pj_delete_material_point(index);
  ++a.state;
  if (a.state > 1) {
    a.printer("I am giving up on resolving family %s\n", family_name(a.family));
    a.state = -1;
  }
}

}  // namespace

int path_constriction(element* tet, element** root_out, int* max_out, int* position_out) {
  int best = 0, position = -1, links = 0;
  element* child = tet;
  element* remembered = nullptr;
  for (;;) {
    // Walks from child to marker parent until a tetrahedron has none; that one is the root. If tet
    // itself has none, the result is 0 links, root tet and position -1.
    element* parent = get_marker_tet(child);
    if (!parent) break;
    ++links;
    base_vertex* common[4];
    int periodic = 0;
    const int nc = shared_tet_nodes(child, parent, common, &periodic, tet_winding(child) != tet_winding(parent));
    int score;
    // Tetrahedra joined through a full face are scored by that face. With fewer shared nodes there
    // is no face to score, so the child and the parent are scored themselves.
    if (nc == 3) {
      int fam = 0;
      score = face_constriction(common, &fam);
    } else {
      const int own = tet_constriction(child);
      if (own > best) {
        best = own;
        position = links;
      }
      score = tet_constriction(parent);
    }
    // The strict comparison keeps the link nearest to the start on ties: scores 0, 2, 1, 2 give a
    // maximum of 2 at position 2.
    if (score > best) {
      best = score;
      position = links;
    }
    // The parent at this link is remembered, and meeting it again later proves a loop. The root is
    // then reported as tet itself and the length as -1.
    if (links == CIRCULAR_LINKS) remembered = parent;
    else if (links > CIRCULAR_LINKS && parent == remembered) {
      the_cutter_state().printer("marker list is circular\n");
      if (root_out) *root_out = tet;
      if (max_out) *max_out = best;
      if (position_out) *position_out = position;
      return -1;
    }
    child = parent;
  }
  if (root_out) *root_out = child;
  if (max_out) *max_out = best;
  if (position_out) *position_out = position;
  return links;
}

int resolve_family(smoother_mesh& mesh, int family, printer_fn printer, int mode, int drawing, int* gave_up) {
  attempt a;
  a.mode = mode;
  a.family = family;
  a.printer = printer;
  a.mesh = &mesh;
  a.drawing = drawing;
  std::vector<element*> faces = all_of(mesh, TRI_3);
  // Stops at the first resolved family state, at a lost or given up one, or when the tries run
  // out. The index carries on even when the face list is replaced.
  for (std::size_t i = 0; i < faces.size() && a.state >= 0 && a.tries < MAX_TRIES; ++i) {
    const int before = pj_n_material_points();
    const int state = a.state;
    face_attempt(faces[i], a);
    // A re-fill may have added or removed faces: go on over the faces as they are now.
    if (pj_n_material_points() != before || a.state != state) faces = all_of(mesh, TRI_3);
  }
  if (a.state == -3 && mode == 0) {
    printer("It looks like the marker information has been deleted\n");
    printer("please run flood fill again\n");
    return 0;
  }
  if (a.tries > 9) {
    printer("giving up on family %s after %d tries\n", family_name(family), a.tries);
    if (gave_up) *gave_up = 1;
  }
  if (a.state == -1 && gave_up) *gave_up = 1;
  return a.state == -2 ? 1 : 0;
}

int check_family_leaks(smoother_mesh& mesh, printer_fn printer, float threshold, int mode, int drawing) {
  // At least 0, so that both count arrays have an entry for family 0 even when the table reports
  // no families.
  const int highest = std::max(family_max_number(), 0);
  std::vector<int> internal(std::size_t(highest + 1), 0), boundary(std::size_t(highest + 1), 0);
  for (element* f : all_of(mesh, TRI_3)) {
    const int fam = f->id();
    GB_ASSERT(fam >= 0 && fam <= highest);
    element* t[4];
    const int k = face_tets(f, 4, t, 0, nullptr, nullptr, 1);
    // A face with one tetrahedron lies on the mesh boundary, and one between two materials
    // separates them; both count as proper boundary faces.
    if (k == 1 || (k == 2 && t[0]->id() != t[1]->id())) {
      ++boundary[std::size_t(fam)];
    } else if (k == 2 && fits_mode(t[0]->id(), mode)) {
      ++internal[std::size_t(fam)];
    }
  }
  for (int fam = 0; fam <= highest; ++fam) {
    const int in = internal[std::size_t(fam)], bd = boundary[std::size_t(fam)];
    // With a threshold of 0.01 and 1000 boundary faces, 11 internal faces are a leak and 9 are
    // not. A family without boundary faces is suspect from its first internal face.
    if (!(float(in) > threshold * float(bd)) || family_internal_wall(fam)) continue;
    printer("family %s has %d internal faces and %d boundary faces\n", family_name(fam), in, bd);
    printer("but is not marked as internal_wall\n");
    int gave_up = 0;
    // Returns at once because the re-fill makes the counts of the remaining families out of date;
    // the next iteration counts again.
    if (resolve_family(mesh, fam, printer, mode, drawing, &gave_up)) return 1;
  }
  return 0;
}

void auto_orphan_run(smoother_mesh& mesh, int iterations, float threshold, printer_fn printer, int mode, int* warning,
                     int drawing) {
  if (warning) *warning = 0;
  cutter_state& st = the_cutter_state();
  if (st.keep_all_faces == 0) {
    // Every face's nodes count as surface nodes while the leaks are looked for.
    st.keep_all_faces = 1;
    reclassify_node_dims(mesh);
    st.keep_all_faces = st.keep_all_faces_default;
  }
  // The arrays and the edge table must exist before the first check, since the edge counts and the
  // constriction scores are read from them.
  tet_arrays_init(mesh);
  edge_table_build(mesh, 1);
  int i = 0;
  for (; i < iterations; ++i)
    if (!check_family_leaks(mesh, printer, threshold, mode, drawing)) break;
  // Set when no pass came up without a resolved family, so leaks may remain. Zero iterations also
  // set it.
  if (i == iterations && warning) *warning = 1;
  // In mode 0, tetrahedra still at id -1 are put into material 0 at the end.
  if (mode == 0)
    for (element* t : all_of(mesh, TETRA_4))
      if (t->id() == -1) set_tet_material(t, 0, nullptr, 0);
}

int auto_orphan_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("automatically detect holes in objects");
    return 1;
  }
  if (argc < 0) {
    printer("Usage: %s", argv[0]);
    return 1;
  }
  float threshold = 0.01f;
  int iterations = 100;
  int drawing = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "threshold") && i + 1 < argc) {
      char* end = nullptr;
      threshold = std::strtof(argv[++i], &end);
      // The whole word must be a number: 0.5x and an empty word are both rejected.
      if (!end || *end || end == argv[i]) {
        printer("error scanning threshold\n");
        return 1;
      }
    } else if (!std::strcmp(argv[i], "n_iter") && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (!end || *end || end == argv[i] || v < 0 || v > 1000000) {
        printer("error scanning number of iterations\n");
        return 1;
      }
      iterations = int(v);
    } else if (!std::strcmp(argv[i], "-graphics")) {
      drawing = 1;
    } else {
      printer("Usage: %s", argv[0]);
      return 1;
    }
  }
  cutter_state& st = the_cutter_state();
  if (!st.mesh) return 1;
  // The search needs the result of a repairing fill, so one is run first; when it returns 0 the
  // command ends without searching.
  if (st.do_repair == 0) {
    printer("do repair wasn't on for flood fill so let's\n");
    printer("try flood fill with repair on first\n");
    st.do_repair = 1;
    float box[6];
    region_box_of(*st.mesh, box);
    int warning = 0;
    if (flood_fill_mesh(st.mesh, &no_op_drawing_table(), st.auto_volume, 1, 1, st.printer, &warning, box, nullptr, 0,
                        0) == 0)
      return 0;
  }
  const int before = pj_n_material_points();
  int warning = 0;
  auto_orphan_run(*st.mesh, iterations, threshold, st.printer, 0, &warning, drawing);
  // Only a net gain in material points marks the model as modified; seeds of failed fills have
  // been deleted again by then.
  if (pj_n_material_points() > before) st.model_modified = 1;
  return 0;
}

}  // namespace gridbrick
