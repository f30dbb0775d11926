#include "cartesian/fitting/wall_fit.h"

#include <algorithm>
#include <cmath>

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

struct shell_vertices {
  int boundary;
  std::vector<base_vertex*> items;
};

// The longest edge of v's shell faces and whether v is on a shell at all, on none of the box's.
double shell_edge(const base_vertex* v, int boundary) {
  const vec3 p = v->position();
  double longest2 = 0.0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    if (boundary >= 0 && e->id() == boundary) return -1.0;
    for (int k = 0; k < e->n_verts(); ++k) longest2 = std::max(longest2, e->vert(k)->position().dist2(p));
  }
  return std::sqrt(longest2);
}

}  // namespace

wall_fit_report wall_vertices_off_geometry(const CartMesh& mesh, unstruct_mesh& uns, double bar, int keep) {
  wall_fit_report report;
  if (!mesh.geometry.has_tree()) return report;
  shell_vertices all{family_number("BOUNDARY", nullptr, 0), {}};
  (void)uns.enumerate_vertices([](base_vertex* v, void* a) { static_cast<shell_vertices*>(a)->items.push_back(v); }, &all);
  box_item_list items;
  std::vector<int> list;
  for (const base_vertex* v : all.items) {
    const double edge = shell_edge(v, all.boundary);
    if (!(edge > 0.0)) continue;
    const vec3 p = v->position();
    // Searched a little beyond the bar, so that the worst ratio reads true up to there.
    const double r = 2.0 * bar * edge;
    vec3 q, n;
    int index = -1;
    const bool found = mesh.geometry.nearest_point_within(p.pt, r, items, list, q.pt, n.pt, &index) != 0;
    const double ratio = found ? (q - p).length() / edge : 2.0 * bar;
    report.worst = std::max(report.worst, ratio);
    if (ratio <= bar) continue;
    ++report.n;
    if (static_cast<int>(report.first.size()) < keep) report.first.push_back(p);
  }
  return report;
}

}  // namespace gridbrick
