// Writes the model pair of the surface smoothing benchmark: a quad sphere (a cube's faces mapped
// onto the unit sphere, the cells of the two x faces split into triangles) with its nodes moved
// along the surface, as a domain file, and a finely triangulated unit sphere as the geodef model
// the smoother projects onto.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "models/geodef_writer.h"
#include "models/spheres.h"

using namespace gridbrick;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_shell_model n shell.uns sphere.geodef\n");
    return 1;
  }
  const int n = std::atoi(argv[1]);
  if (n < 2 || n > 2000) return 1;
  std_mesh* m = std_mesh_create();
  std::unordered_map<long, base_vertex*> at;
  bench_models::uniform_sequence rnd(29);
  const double h = 2.0 / n;  // cell size on the cube [-1, 1]^3
  auto node = [&](int i, int j, int k) {
    const long key = (long(i) * (n + 1) + j) * (n + 1) + k;
    auto it = at.find(key);
    if (it != at.end()) return it->second;
    double p[3] = {-1 + i * h, -1 + j * h, -1 + k * h};
    // Along the surface: a tangent shake of up to a third of a cell, then back onto the sphere.
    for (double& c : p) c += (2 * rnd.next() - 1) * h / 3;
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    base_vertex* v = m->new_vertex();
    v->set_position(vec3(p[0] / l, p[1] / l, p[2] / l));
    v->set_dim(2);
    at.emplace(key, v);
    return v;
  };
  int number = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (int side : {0, n}) {
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      // e_u x e_w is +e_axis: outwards on the high side, inwards on the low one.
      const bool flip = side == 0;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          base_vertex* c[4];
          const int du[4] = {0, 1, 1, 0}, dw[4] = {0, 0, 1, 1};
          for (int q = 0; q < 4; ++q) {
            int ijk[3];
            ijk[axis] = side;
            ijk[u] = a + du[q];
            ijk[w] = b + dw[q];
            c[q] = node(ijk[0], ijk[1], ijk[2]);
          }
          if (flip) std::swap(c[1], c[3]);
          if (axis == 0) {
            base_vertex* t1[3] = {c[0], c[1], c[2]};
            base_vertex* t2[3] = {c[0], c[2], c[3]};
            m->new_element(TRI_3)->connect(t1, number++, 1);
            m->new_element(TRI_3)->connect(t2, number++, 1);
          } else {
            base_vertex* t[4] = {c[0], c[1], c[3], c[2]};  // tensor order
            m->new_element(QUAD_4)->connect(t, number++, 1);
          }
        }
    }
  const df_handle hd = df_open(argv[2], DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (hd < 0) return 1;
  std::string err;
  if (write_domain_file(m, hd, nullptr, nullptr, 0, nullptr, 0, &err) != 1) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  if (df_close(hd) != 0) return 1;
  std::printf("%d elements, %d nodes\n", m->n_elements(TRI_3) + m->n_elements(QUAD_4), m->n_vertices());
  std_mesh_delete(m);

  bench_models::triangle_soup sphere;
  const double centre[3] = {0, 0, 0};
  bench_models::add_icosphere(sphere, centre, 1.0, 6, 1);
  FILE* f = std::fopen(argv[3], "w");
  if (!f) return 1;
  int bad = bench_models::write_geodef_header(f, 1e-5);
  bad |= bench_models::write_geodef_surface(f, sphere, "sphere", "WALL", 0.05);
  bad |= bench_models::write_geodef_end(f, 0.05);
  bad |= std::fclose(f);
  return bad ? 1 : 0;
}
