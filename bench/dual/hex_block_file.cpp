// Writes an N x N x N block of unit HEXA_8 from an origin, with QUAD_4 shells on its boundary, as a
// domain file: the input of the dual blocking benchmark; with -sphere also a model file of a
// sphere (centre, radius) for the blocking's triangles.
//
//   bench_hex_block_file -n N -origin X Y Z -write PATH [-sphere X Y Z R GEODEF]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"

#include "../models/geodef_writer.h"
#include "../models/spheres.h"

using namespace gridbrick;

int main(int argc, char** argv) {
  int n = 10;
  double origin[3] = {0, 0, 0};
  const char* path = nullptr;
  const char* sphere_path = nullptr;
  double sphere[4] = {0, 0, 0, 1};
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-n") && i + 1 < argc) {
      n = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "-origin") && i + 3 < argc) {
      for (double& o : origin) o = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "-sphere") && i + 5 < argc) {
      for (double& c : sphere) c = std::atof(argv[++i]);
      sphere_path = argv[++i];
    } else if (!std::strcmp(argv[i], "-write") && i + 1 < argc) {
      path = argv[++i];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if (n < 1 || n > 400 || !path) return 1;
  if (sphere_path) {
    bench_models::triangle_soup soup;
    bench_models::add_lat_long_sphere(soup, sphere, sphere[3], 64, 1);
    FILE* f = std::fopen(sphere_path, "w");
    if (!f || bench_models::write_geodef_header(f, 0.001) || bench_models::write_geodef_surface(f, soup, "SPHERE", "SPHERE", 0.5) ||
        std::fprintf(f, "return\n") < 0 || std::fclose(f) != 0) {
      std::fprintf(stderr, "could not write %s\n", sphere_path);
      return 1;
    }
  }
  std_mesh* m = std_mesh_create();
  m->set_family_name(1, "BLOCK");
  m->set_family_name(2, "WALL");
  std::vector<base_vertex*> v;
  v.reserve(static_cast<std::size_t>(n + 1) * (n + 1) * (n + 1));
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j)
      for (int k = 0; k <= n; ++k) {
        v.push_back(m->new_vertex());
        v.back()->set_position(vec3(origin[0] + i, origin[1] + j, origin[2] + k));
      }
  auto at = [&](int i, int j, int k) { return v[static_cast<std::size_t>((i * (n + 1) + j) * (n + 1) + k)]; };
  int number = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        base_vertex* c[8];
        for (int q = 0; q < 8; ++q) c[q] = at(i + (q & 1), j + ((q >> 1) & 1), k + ((q >> 2) & 1));
        m->new_element(HEXA_8)->connect(c, number++, 1);
      }
  // The shells of the six sides, bit-coded like the hexahedra's faces.
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          base_vertex* q[4];
          for (int c = 0; c < 4; ++c) {
            int p[3];
            p[axis] = side * n;
            p[(axis + 1) % 3] = a + (c & 1);
            p[(axis + 2) % 3] = b + ((c >> 1) & 1);
            q[c] = at(p[0], p[1], p[2]);
          }
          m->new_element(QUAD_4)->connect(q, number++, 2);
        }
  const df_handle h = df_open(path, DF_MODE_WRITE, UNSTRUCTURED_FILE);
  if (h < 0 || write_domain_file(m, h, nullptr, nullptr, 0, nullptr, 0, nullptr) != 1 || df_close(h) != 0) {
    std::fprintf(stderr, "could not write %s: %s\n", path, df_last_error());
    return 1;
  }
  std::printf("hexahedra %d\n", n * n * n);
  return 0;
}
