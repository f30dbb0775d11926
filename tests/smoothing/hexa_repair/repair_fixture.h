// Small meshes of the repair tests: a unit-spaced block of hexahedra with its boundary quads, and
// element counting.
#pragma once

#include <vector>

#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace gridbrick::repair_test {

inline base_vertex* add_vertex(std_mesh& m, double x, double y, double z, int dim = 3) {
  base_vertex* v = m.new_vertex();
  v->set_position(vec3(x, y, z));
  v->set_dim(dim);
  return v;
}

// The element is connected under its own number; nodes must hold as many vertices as the type
// needs, in the corner order of that type.
inline element* add_element(std_mesh& m, int type, std::vector<base_vertex*> nodes, int family = 1) {
  element* e = m.new_element(type);
  e->connect(nodes.data(), e->number(), family);
  return e;
}

// An nx x ny x nz block of unit hexahedra (family 1) with a QUAD_4 of family 2 on every boundary
// face; boundary vertices get dimension 2, those on block edges 1, block corners 0.
struct block {
  std_mesh mesh;
  int nx, ny, nz;
  std::vector<base_vertex*> v;

  block(int x, int y, int z, bool quads = true) : nx(x), ny(y), nz(z) {
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          // on counts the directions in which the vertex lies on the boundary: in a 4 x 4 x 4
          // block (0, 0, 2) has on = 2, hence dimension 1.
          const int on = (i == 0 || i == nx) + (j == 0 || j == ny) + (k == 0 || k == nz);
          v.push_back(add_vertex(mesh, i, j, k, 3 - on));
        }
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          std::vector<base_vertex*> n(8);
          for (int c = 0; c < 8; ++c) n[c] = at(i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1));
          add_element(mesh, HEXA_8, n, 1);
        }
    if (!quads) return;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j) {
        // Quad corners run row by row, not around the face: the third vertex sits above the first
        // and the fourth above the second.
        add_element(mesh, QUAD_4, {at(0, j, k), at(0, j + 1, k), at(0, j, k + 1), at(0, j + 1, k + 1)}, 2);
        add_element(mesh, QUAD_4, {at(nx, j, k), at(nx, j + 1, k), at(nx, j, k + 1), at(nx, j + 1, k + 1)}, 2);
      }
    for (int k = 0; k < nz; ++k)
      for (int i = 0; i < nx; ++i) {
        add_element(mesh, QUAD_4, {at(i, 0, k), at(i + 1, 0, k), at(i, 0, k + 1), at(i + 1, 0, k + 1)}, 2);
        add_element(mesh, QUAD_4, {at(i, ny, k), at(i + 1, ny, k), at(i, ny, k + 1), at(i + 1, ny, k + 1)}, 2);
      }
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        add_element(mesh, QUAD_4, {at(i, j, 0), at(i + 1, j, 0), at(i, j + 1, 0), at(i + 1, j + 1, 0)}, 2);
        add_element(mesh, QUAD_4, {at(i, j, nz), at(i + 1, j, nz), at(i, j + 1, nz), at(i + 1, j + 1, nz)}, 2);
      }
  }
  // The index follows the constructor's loops, with i fastest and k slowest, so changing either
  // order breaks the other: in a 4 x 4 x 4 block at(2, 2, 2) is v[(2 * 5 + 2) * 5 + 2] = v[62].
  base_vertex* at(int i, int j, int k) const { return v[(k * (ny + 1) + j) * (nx + 1) + i]; }
};

inline std::vector<element*> elements_of(std_mesh& m, int type) {
  std::vector<element*> out;
  // The lambda captures nothing, which lets it pass as a plain callback; the vector travels
  // through the void pointer.
  m.enumerate_elements(
      type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &out);
  return out;
}

inline vec3 position(const base_vertex* v) {
  vec3 p;
  v->get_double(p);
  return p;
}

}  // namespace gridbrick::repair_test
