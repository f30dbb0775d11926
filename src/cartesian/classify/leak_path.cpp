// The path between the seed points of two leaking materials.
#include "cartesian/classify/leak_path.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/classify/flood_fill.h"
#include "geometry/material_point.h"
#include "utils/messages.h"
#include "utils/staged_file.h"

namespace gridbrick {

// Finds a cell-by-cell route between two leaking materials and writes it as a text file. One
// seeded material point is chosen per family, the kept cells of both families are linked across
// their faces, and a greedy walk steps from the first seed's cell towards the leak point. Cell
// marks are shared state: the walk uses them to record visited cells and clears them before and
// after. The seeds must be found before tracing, and the points gathered before writing.
int select_leak_cells(CartMesh* mesh, int64_t family1, int64_t family2) {
  const int k = mesh->kept_status();
  int n = 0;
  for (int i = 0; i < mesh->n_cells; ++i) {
    const Hex* h = mesh->cells[i];
    if (h && h->status() == k && (h->family == family1 || h->family == family2)) ++n;
  }
  if (n == 0) return 0;
  const int fams[2] = {static_cast<int>(family1), static_cast<int>(family2)};
  mesh->clear_marks();
  link_cell_faces(*mesh, n, k, fams, 2, -1, -1);
  return n;
}

LeakPath::LeakPath(int64_t family1, int64_t family2, const double p[3]) : families{family1, family2} {
  for (int a = 0; a < 3; ++a) leak_point[a] = p[a];
}

void LeakPath::append(const double p[3]) {
  for (int a = 0; a < 3; ++a) points.push_back(p[a]);
}

int LeakPath::find_material_points(CartMesh* mesh) {
  // The order is reversed, so the path starts in the second family given: families 3 and 7 become
  // 7 and 3, and material_points[0] then belongs to 7.
  std::swap(families[0], families[1]);
  const std::vector<int>& seeded = mesh->tables().seeded;
  const int n = pj_n_material_points();
  for (int i = 0; i < n && (material_points[0] < 0 || material_points[1] < 0); ++i) {
    if (i >= static_cast<int>(seeded.size()) || !seeded[static_cast<std::size_t>(i)]) continue;
    const int f = pj_material_point_family(i);
    for (int k = 0; k < 2; ++k) {
      if (families[k] == f && material_points[k] < 0) {
        material_points[k] = i;
        // One point fills one slot only, so two equal families still need two different points.
        break;
      }
    }
  }
  if (material_points[0] < 0 || material_points[1] < 0) {
    message_printer()("Error in finding leak matl_pnts\n");
    return 1;
  }
  return 0;
}

void LeakPath::trace(CartMesh* mesh) {
  const int k = mesh->kept_status();
  const int n = select_leak_cells(mesh, families[0], families[1]);
  Hex* s1 = find_seed_cell(*mesh, material_points[0]);
  Hex* s2 = find_seed_cell(*mesh, material_points[1]);
  float f1[3], f2[3];
  pj_material_point_location(material_points[0], f1);
  pj_material_point_location(material_points[1], f2);
  const double m1[3] = {f1[0], f1[1], f1[2]}, m2[3] = {f2[0], f2[1], f2[2]};
  double target[3] = {leak_point[0], leak_point[1], leak_point[2]};
  append(m1);
  // With no cells selected nothing was linked, so the walk is skipped and the path is just the two
  // seed points.
  Hex* current = n > 0 ? s1 : nullptr;
  mesh->clear_marks();
  // The walk never returns to a cell it has been on, so it ends within the selected cells.
  while (current && current != s2) {
    current->set_mark(1);
    Hex* around[6];
    const int na = current->face_neighbors(mesh, around);
    Hex* next = nullptr;
    double best = 0.0;
    for (int i = 0; i < na; ++i) {
      Hex* h = around[i];
      if (h->status() != k || h->mark() != 0) continue;
      // The goal cell wins at once, whatever its distance from the target.
      if (h == s2) {
        next = h;
        break;
      }
      double c[3];
      h->center(*mesh, c);
      const double d = (c[0] - target[0]) * (c[0] - target[0]) + (c[1] - target[1]) * (c[1] - target[1]) +
                       (c[2] - target[2]) * (c[2] - target[2]);
      // The first candidate is taken whatever its distance, as best starts at 0 and nothing could
      // be below it.
      if (!next || d < best) {
        next = h;
        best = d;
      }
    }
    // The walk does not back up from a dead end; the second seed point is still appended below.
    if (!next) {
      if (current != s2) message_printer()("Leak path walk ended: no unvisited neighbour left\n");
      break;
    }
    // The goal cell's centre is left out, since its seed point closes the path.
    if (next == s2) break;
    double c[3];
    next->center(*mesh, c);
    append(c);
    // best is a squared distance, hence the squared tolerance; on reaching the leak point the walk
    // heads for the second seed.
    if (best < 1e-12 * 1e-12)
      for (int a = 0; a < 3; ++a) target[a] = m2[a];
    current = next;
  }
  mesh->clear_marks();
  append(m2);
}

std::string leak_path_file_name(const char* output_file) {
  const std::string out = output_file ? output_file : "";
  const std::size_t slash = out.rfind('/');
  if (slash == std::string::npos) return "leak_path.dat";
  return out.substr(0, slash + 1) + "leak_path.dat";
}

int LeakPath::write(const char* file_name) const {
  // Asked before the commit, after which the file would exist in either case.
  const bool replacing = access(file_name, F_OK) == 0;
  staged_file out;
  FILE* f = out.open(file_name);
  if (!f) {
    message_printer()("Error in opening file: %s\n", file_name);
    message_printer()("%s\n", out.error().c_str());
    return 1;
  }
  std::fprintf(f, "%d\n", n_points());
  for (int i = 0; i < n_points(); ++i)
    std::fprintf(f, "%lg %lg %lg\n", points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  if (out.commit() != 0) {
    message_printer()("Error: %s: %s\n", file_name, out.error().c_str());
    return 1;
  }
  if (replacing) message_printer()("The leak path replaces the earlier file %s\n", file_name);
  message_printer()("Wrote material leak path to file: %s\n", file_name);
  return 0;
}

int LeakPath::trace_and_write(CartMesh* mesh, const char* output_file) {
  // Fills the material point indices that trace reads.
  if (find_material_points(mesh)) return 1;
  trace(mesh);
  return write(leak_path_file_name(output_file).c_str());
}

}  // namespace gridbrick
