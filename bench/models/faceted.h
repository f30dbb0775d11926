// A soup as the mesher's faceted geometry (triangle owners are families, as from a domain file),
// and the domain-file writer of a soup.
#pragma once

#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "triangle_soup.h"

namespace bench_models {

// Installs the soup (its arrays are left empty) and computes the box: 0, or the box's refusal.
[[nodiscard]] inline int install(gridbrick::FacetedGeometry& g, triangle_soup&& s, int hexcore = 0) {
  using namespace gridbrick;
  std::vector<vec3> points;
  points.reserve(static_cast<std::size_t>(s.n_points()));
  for (std::size_t i = 0; i + 2 < s.xyz.size(); i += 3) points.emplace_back(s.xyz[i], s.xyz[i + 1], s.xyz[i + 2]);
  std::vector<FacetTriangle> tris;
  tris.reserve(static_cast<std::size_t>(s.n_tris()));
  for (std::size_t t = 0; t < s.family.size(); ++t)
    tris.push_back(FacetedGeometry::new_triangle(s.tri[3 * t], s.tri[3 * t + 1], s.tri[3 * t + 2], s.family[t]));
  s = triangle_soup();
  g.install(std::move(points), std::move(tris), 0);
  return g.compute_bbox(hexcore);
}

// Installs the soup, then its triangle boxes and tree, ready for queries: 0 or 1.
[[nodiscard]] inline int install_with_tree(gridbrick::FacetedGeometry& g, triangle_soup&& s, int hexcore = 0) {
  if (install(g, std::move(s), hexcore) != 0) return 1;
  g.compute_triangle_bboxes();
  g.build_tree();
  return 0;
}

// Writes the soup as a domain file of triangles (through the staged writer): 0 or 1.
[[nodiscard]] inline int write_domain_file(triangle_soup&& s, const char* path) {
  gridbrick::FacetedGeometry g;
  if (install(g, std::move(s)) != 0) return 1;
  return g.write_domain_file(path);
}

}  // namespace bench_models
