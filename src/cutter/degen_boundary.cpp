// Degenerate boundary tetrahedra. A live tetrahedron touching the orphan side with two or more faces
// is a sliver unless it only rests on a curve edge or corner; a poor shape makes it degenerate.
#include "cutter/degen_boundary.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/face_lookup.h"
#include "cutter/tet_arrays.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

struct degen_hit {
  element* tet;
  int family;
};

// 1 degenerate, 0 not, -1 a boundary face without its face element.
int degenerate(element* t, float threshold, int* face_family) {
  bool boundary[4] = {false, false, false, false};
  int n_boundary = 0;
  for (int i = 0; i < 4; ++i) {
    element* across[2];
    if (tet_face_neighbors(t, i, 2, across, nullptr, nullptr) < 1) continue;
    if (across[0]->id() >= 1) continue;
    int f[3];
    tet_face_nodes(i, f);
    element* face = find_face(t->vert(f[0]), t->vert(f[1]), t->vert(f[2]));
    if (!face) return -1;
    boundary[i] = true;
    ++n_boundary;
    *face_family = face->id();
  }
  if (n_boundary < 2) return 0;
  // A node lies on every boundary face when the one face it is missing from (the face opposite
  // it) is not a boundary face.
  auto on_all = [&](int node) {
    for (int i = 0; i < 4; ++i)
      if (boundary[i] && i == node) return false;
    return true;
  };
  if (n_boundary == 2) {
    // The common edge of two faces is the pair of nodes opposite neither.
    bool low = true;
    for (int k = 0; k < 4; ++k)
      if (!boundary[k] && t->vert(k)->dim() >= 2) low = false;
    if (low) return 0;
  } else if (n_boundary == 3) {
    bool in_all = false, not_in_all = false;
    for (int k = 0; k < 4; ++k) {
      if (t->vert(k)->dim() >= 2) continue;
      if (on_all(k))
        in_all = true;
      else
        not_in_all = true;
    }
    if (in_all && not_in_all) return 0;
  }
  float p[4][3];
  const float* pp[4];
  for (int k = 0; k < 4; ++k) {
    t->vert(k)->get_single(p[k]);
    pp[k] = p[k];
  }
  return tet_shape_quality_abs(pp) <= threshold ? 1 : 0;
}

void collect_tet(element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }

void count_action(element*, int, void* data) { ++*static_cast<int*>(data); }

bool parse_threshold(const char* w, float* out) {
  if (!is_number_text(w)) return false;
  *out = std::strtof(w, nullptr);
  return true;
}

}  // namespace

int for_degenerate_boundary_tets(smoother_mesh& mesh, float threshold, degen_action_fn action, void* data) {
  std::vector<element*> tets;
  (void)mesh.enumerate_elements(TETRA_4, &collect_tet, &tets, 1);
  std::vector<degen_hit> hits;
  for (element* t : tets) {
    if (t->id() < 1) continue;
    int family = 0;
    const int d = degenerate(t, threshold, &family);
    if (d < 0) {
      // An inconsistent cut: nothing is edited, the caller hears of it.
      the_cutter_state().printer("missing face\n");
      return 1;
    }
    if (d) hits.push_back(degen_hit{t, family});
  }
  for (const degen_hit& h : hits) action(h.tet, h.family, data);
  return 0;
}

void remove_degenerate_tet(element* tet, int face_family, void* data) {
  smoother_mesh& mesh = *static_cast<smoother_mesh*>(data);
  set_tet_material(tet, -1, nullptr, 0);
  for (int i = 0; i < 4; ++i) {
    int f[3];
    tet_face_nodes(i, f);
    base_vertex* n[3] = {tet->vert(f[0]), tet->vert(f[1]), tet->vert(f[2])};
    if (find_face(n[0], n[1], n[2])) continue;
    element* face = create_face(mesh, n, face_family, 1);
    if (face) set_face_added_later(face, 1);
  }
}

int display_degen_boundary_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("remove degenerate boundary elements ");
    printer("from the domain");
    return 1;
  }
  float threshold = 0.0f;
  if (argc == 2 && !std::strcmp(argv[1], "erase")) return 0;
  if (argc != 2 || !parse_threshold(argv[1], &threshold)) {
    printer("Usage: %s threshold(unitized) | erase", argc > 0 ? argv[0] : "display_degen_boundary");
    return 1;
  }
  smoother_mesh* mesh = the_cutter_state().mesh;
  if (!mesh) return 1;
  int count = 0;
  if (for_degenerate_boundary_tets(*mesh, threshold, &count_action, &count)) return 1;
  the_cutter_state().printer("%d degenerate boundary elements found\n", count);
  return 0;
}

int remove_degen_boundary_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("remove degenerate boundary elements ");
    printer("from the domain");
    return 1;
  }
  float threshold = 0.0f;
  if (argc != 2 || !parse_threshold(argv[1], &threshold)) {
    printer("Usage: %s threshold (unitized)", argc > 0 ? argv[0] : "remove_degen_boundary");
    return 1;
  }
  smoother_mesh* mesh = the_cutter_state().mesh;
  if (!mesh) return 1;
  return for_degenerate_boundary_tets(*mesh, threshold, &remove_degenerate_tet, mesh);
}

}  // namespace gridbrick
