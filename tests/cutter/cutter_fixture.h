// Fixtures of the cutter tests: a box of n^3 cubes split into six positive tetrahedra each (the
// split around the main diagonal, conforming across cubes), built straight into a smoother mesh,
// and the writers of the nested-cube models (geodef text and domain file through the project's
// writers) that the end-to-end tests cut.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/domain_file.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick::test {

// The six tetrahedra of the cube with corner bits (x 1, y 2, z 4): the paths from corner 0 to 7
// along the axes in each order.
inline void kuhn_tets(const int corner[8], int out[6][4]) {
  static const int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int t = 0; t < 6; ++t) {
    int bits = 0;
    out[t][0] = corner[0];
    for (int s = 0; s < 3; ++s) {
      bits |= 1 << order[t][s];
      out[t][s + 1] = corner[bits];
    }
  }
}

// Points and tetrahedra of a grid of cells cubes per side over [lo, hi]^3.
struct grid_tets {
  int n;
  double lo, hi;
  std::vector<vec3> pts;
  std::vector<int> tets;
  grid_tets(int cells, double low, double high) : n(cells), lo(low), hi(high) {
    const double h = (hi - lo) / n;
    for (int k = 0; k <= n; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pts.push_back(vec3(lo + i * h, lo + j * h, lo + k * h));
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          int c[8], t6[6][4];
          for (int b = 0; b < 8; ++b) c[b] = index(i + (b & 1), j + (b >> 1 & 1), k + (b >> 2 & 1));
          kuhn_tets(c, t6);
          for (auto& t : t6) {
            if (orient3d(pts[std::size_t(t[0])], pts[std::size_t(t[1])], pts[std::size_t(t[2])],
                         pts[std::size_t(t[3])]) < 0)
              std::swap(t[2], t[3]);
            tets.insert(tets.end(), t, t + 4);
          }
        }
  }
  int index(int i, int j, int k) const { return (k * (n + 1) + j) * (n + 1) + i; }
};

// The grid built into a smoother mesh (vertex numbers = point indices).
struct cutter_box {
  std::unique_ptr<smoother_mesh> mesh;
  grid_tets grid;
  std::vector<base_vertex*> verts;
  explicit cutter_box(int cells, double lo = 0.0, double hi = 1.0) : mesh(new smoother_mesh), grid(cells, lo, hi) {
    for (const vec3& p : grid.pts) {
      base_vertex* v = mesh->new_vertex();
      v->set_internal(p);
      verts.push_back(v);
    }
    for (std::size_t t = 0; t < grid.tets.size() / 4; ++t) {
      base_vertex* n[4];
      for (int k = 0; k < 4; ++k) n[k] = verts[std::size_t(grid.tets[4 * t + std::size_t(k)])];
      element* e = mesh->new_element(TETRA_4);
      e->connect(n, int(t), 0);
    }
  }
  ~cutter_box() {
    for (int type : {TRI_3, BAR_2, TETRA_4, NODE}) {
      std::vector<element*> all = elements(type);
      for (element* e : all) {
        e->disconnect(0);
        mesh->free_element(e);
      }
    }
  }
  cutter_box(const cutter_box&) = delete;
  cutter_box& operator=(const cutter_box&) = delete;
  base_vertex* at(int i, int j, int k) const { return verts[std::size_t(grid.index(i, j, k))]; }
  std::vector<element*> elements(int type) const {
    std::vector<element*> out;
    (void)mesh->enumerate_elements(
        type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &out, 1);
    std::sort(out.begin(), out.end(), [](element* a, element* b) { return a->number() < b->number(); });
    return out;
  }
  std::vector<element*> tets() const { return elements(TETRA_4); }
};

// Keeps what a printer was given (tests read the cutter's messages from it).
inline std::string& captured() {
  static std::string text;
  return text;
}
inline int capture_printer(const char* format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  captured() += buf;
  return n;
}

}  // namespace gridbrick::test
