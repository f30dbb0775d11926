// Feature cuts of triangulated surfaces: the segmentation of the triangle graph across feature
// edges, each piece a new surface named after the one it came from.
#include "geometry/surface_feature_split.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "geometry/edge_table.h"
#include "geometry/surface.h"
#include "geometry/tri_tree.h"

namespace gridbrick {

int feature_edge_test(const edge_key& e, void* data, const edge_table& table) {
  const auto* t = static_cast<const angle_test*>(data);
  return forms_angle(e, table, 0, t->points, t->tris, t->s2, t->d2) ? 0 : 1;
}

int split_surface_at_features(int surface_id, int family, int keep, float angle, float tol) {
  surface_record* r = pj_surface(surface_id);
  if (!r || r->type != UNSTRUCT_SURFACE_TYPE) return 0;
  auto* s = static_cast<unstruct_surface*>(r);
  if (family < 0) family = s->family;
  angle_test test;
  test.points = s->pnts;
  test.tris = s->root.tris;
  test.s2 = angle > 1.5707963267948966f ? 1.0f : std::sin(angle) * std::sin(angle);
  int n = 0;
  unstruct_surface** pieces = nullptr;
  segment_surface(s, feature_edge_test, &test, 0, tol, 0, &n, &pieces);
  if (n == 0) {
    delete[] pieces;
    return 0;
  }
  const std::string base = s->name ? s->name : "surface";
  int number = pj_n_surfaces();
  int added = 0;
  for (int i = 0; i < n; ++i) {
    std::string name;
    do {
      name = base + "." + std::to_string(number++);
    } while (pj_surface_index(name.c_str()) >= 0);
    pieces[i]->set_family(family);
    pieces[i]->dscell_id = s->dscell_id;
    pieces[i]->topology_mark = 1;  // takes part in topology building
    if (pj_add_surface(pieces[i], name.c_str(), -1, 0) < 0) {
      delete pieces[i];
      continue;
    }
    ++added;
  }
  delete[] pieces;
  if (!keep) pj_delete_surface(surface_id, 0, 0);
  return added;
}

}  // namespace gridbrick
