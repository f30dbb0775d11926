// Writes the models of the smoothing benchmark as domain files: a perturbed box of cubes split
// into six tetrahedra each (kuhn), or a hexahedral lower half under such a tetrahedral upper half
// (hexcore), with the box faces as surface elements.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geoprim/park_miller.h"
#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

using namespace gridbrick;

// Nodes come first, in an order that lets `at` find them by grid position, then volume elements
// cube by cube, then the box faces, which must be split as the cubes behind them are. One counter
// numbers the elements of all kinds from 0. The finished mesh is written in a single call.
int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "kuhn") && std::strcmp(argv[1], "hexcore"))) {
    std::fprintf(stderr, "usage: bench_smooth_model kuhn|hexcore n out.uns\n");
    return 1;
  }
  const bool hexcore = argv[1][0] == 'h';
  const int n = std::atoi(argv[2]);
  // Text that is no number reads as 0 and stops here. At 400 there are 384,000,000 tetrahedra,
  // which an int still counts.
  if (n < 2 || n > 400) return 1;
  const int split = hexcore ? n / 2 : 0;  // cubes below this layer are hexahedra
  std_mesh* m = std_mesh_create();
  std::vector<base_vertex*> v;
  // Matches the push order below, i fastest and k slowest: for n = 2, (1, 0, 2) is entry (2 * 3 +
  // 0) * 3 + 1 = 19.
  auto at = [&](int i, int j, int k) { return v[std::size_t((k * (n + 1) + j) * (n + 1) + i)]; };
  park_miller rng(17);
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        base_vertex* x = m->new_vertex();
        double p[3] = {double(i), double(j), double(k)};
        // Nodes up to and including layer `split` stay put, so the hexahedra remain unit cubes.
        const bool inner = i > 0 && j > 0 && k > 0 && i < n && j < n && k < n && k > split;
        if (inner)
          for (double& c : p) c += 0.3 * (2.0 * (rng.next() / 32767.0) - 1.0);
        x->set_position(vec3(p[0], p[1], p[2]));
        x->set_dim(inner ? 3 : (i > 0 && j > 0 && k > 0 && i < n && j < n && k < n ? 3 : 2));
        v.push_back(x);
      }
  static constexpr int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  int number = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        auto corner = [&](int b) { return at(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1)); };
        if (k < split) {
          base_vertex* h[8];
          for (int b = 0; b < 8; ++b) h[b] = corner(b);
          m->new_element(HEXA_8)->connect(h, number++, 3);
          continue;
        }
        // Each permutation is a walk along cube edges from corner 0 to corner 7: {1, 2, 0} gives
        // corners 0, 2, 6, 7. Every cube uses the same diagonals, so tetrahedra of neighbouring
        // cubes share whole faces.
        for (const auto& p : perms) {
          const int c1 = 1 << p[0], c2 = c1 | (1 << p[1]);
          base_vertex* t[4] = {corner(0), corner(c1), corner(c2), corner(7)};
          vec3 q[4];
          for (int a = 0; a < 4; ++a) t[a]->get_double(q[a]);
          // Odd permutations turn the other way; swapping two corners flips the sign of the
          // volume.
          if (vec3_tet_volume6(q[0], q[1], q[2], q[3]) < 0.0) std::swap(t[2], t[3]);
          m->new_element(TETRA_4)->connect(t, number++, 2);
        }
      }
  auto square = [&](base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, bool quad) {
    if (quad) {
      base_vertex* q[4] = {a, b, c, d};
      m->new_element(QUAD_4)->connect(q, number++, 1);
      return;
    }
    // The cut a-d runs from the low to the high corner, the diagonal the tetrahedra leave on that
    // face.
    base_vertex* t1[3] = {a, b, d};
    base_vertex* t2[3] = {a, d, c};
    m->new_element(TRI_3)->connect(t1, number++, 1);
    m->new_element(TRI_3)->connect(t2, number++, 1);
  };
  for (int u = 0; u < n; ++u)
    for (int w = 0; w < n; ++w)
      for (int s : {0, n}) {
        square(at(s, u, w), at(s, u + 1, w), at(s, u, w + 1), at(s, u + 1, w + 1), w < split);
        square(at(u, s, w), at(u + 1, s, w), at(u, s, w + 1), at(u + 1, s, w + 1), w < split);
        // The top is always triangles, since `split` is below n.
        square(at(u, w, s), at(u + 1, w, s), at(u, w + 1, s), at(u + 1, w + 1, s), s == 0 && split > 0);
      }
  const df_handle h = df_open(argv[3], DF_MODE_WRITE, UNSTRUCTURED_FILE);
  std::string err;
  // The close counts as part of the write: a failure there also ends in an error.
  if (h < 0 || !write_domain_file(m, h, nullptr, nullptr, 0, nullptr, 0, &err) || df_close(h) != 0) {
    std::fprintf(stderr, "cannot write %s %s\n", argv[3], err.c_str());
    return 1;
  }
  std::printf("%s: %d tetrahedra, %d hexahedra\n", argv[3], m->n_elements(TETRA_4), m->n_elements(HEXA_8));
  std_mesh_delete(m);
  return 0;
}
