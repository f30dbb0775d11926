// Benchmark of the model-file reader: writes a triangulated sphere of about a million triangles
// (plain and gzip-compressed) into a private temporary directory and prints the seconds each
// read takes.
//
//   bench_geodef_read [n_longitude [n_latitude [runs]]]   (defaults 1000 500 5)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "geometry/geometry_hooks.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"

using namespace gridbrick;

namespace {

void write_sphere(FILE* f, int nlon, int nlat) {
  int npts = 2 + nlon * (nlat - 1);
  int ntri = 2 * nlon * (nlat - 1);
  std::fprintf(f, "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n");
  std::fprintf(f, "define_surface name sphere family WALL tetra_size 0.1\n");
  std::fprintf(f, "unstruct_mesh n_points %d n_triangles %d\n", npts, ntri);
  const double pi = 3.14159265358979323846;
  std::fprintf(f, "0 0 1\n0 0 -1\n");
  for (int j = 1; j < nlat; ++j) {
    double th = pi * j / nlat;
    for (int i = 0; i < nlon; ++i) {
      double ph = 2 * pi * i / nlon;
      std::fprintf(f, "%.8g %.8g %.8g\n", std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
    }
  }
  auto p = [&](int j, int i) { return 2 + (j - 1) * nlon + (i % nlon); };
  for (int i = 0; i < nlon; ++i) std::fprintf(f, "0 %d %d\n", p(1, i), p(1, i + 1));
  for (int j = 1; j < nlat - 1; ++j)
    for (int i = 0; i < nlon; ++i) {
      std::fprintf(f, "%d %d %d\n", p(j, i), p(j + 1, i), p(j + 1, i + 1));
      std::fprintf(f, "%d %d %d\n", p(j, i), p(j + 1, i + 1), p(j, i + 1));
    }
  for (int i = 0; i < nlon; ++i) std::fprintf(f, "1 %d %d\n", p(nlat - 1, i + 1), p(nlat - 1, i));
  std::fprintf(f, "material_point 0 0 0 name FLUID family FLUID\ndefine_model 0.1\nreturn\n");
}

int quiet_printer(const char*, ...) { return 0; }

double time_read(const std::string& path, int* ntri) {
  pj_delete_model(0);
  auto t0 = std::chrono::steady_clock::now();
  int rc = read_model(path.c_str(), 0.0, quiet_printer, 0, 0, 1, nullptr);
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return -1.0;
  *ntri = 0;
  (void)pj_surface_triangle_arrays(0, ntri, nullptr, nullptr, nullptr);
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int nlon = argc > 1 ? std::atoi(argv[1]) : 1000;
  int nlat = argc > 2 ? std::atoi(argv[2]) : 500;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (nlon < 3 || nlat < 2 || runs < 1) {
    std::fprintf(stderr, "usage: %s [n_longitude >= 3 [n_latitude >= 2 [runs]]]\n", argv[0]);
    return 2;
  }
  register_geometry_hooks();
  char tmpl[] = "/tmp/geodef_bench.XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl;
  std::string plain = dir + "/sphere.geodef", gz = dir + "/sphere.geodef.gz";
  FILE* f = std::fopen(plain.c_str(), "w");
  FILE* g = gz_stream_open(gz.c_str(), "w");
  if (!f || !g) {
    std::perror("open");
    return 1;
  }
  write_sphere(f, nlon, nlat);
  write_sphere(g, nlon, nlat);
  bool written = std::fclose(f) == 0;
  written = std::fclose(g) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "could not write the benchmark models\n");
    return 1;
  }
  int status = 0;
  for (const std::string* p : {&plain, &gz}) {
    for (int r = 0; r < runs; ++r) {
      int ntri = 0;
      double s = time_read(*p, &ntri);
      if (s < 0) {
        std::fprintf(stderr, "reading %s failed\n", p->c_str());
        status = 1;
        break;
      }
      std::printf("%s: %d triangles read in %.3f s\n", p == &plain ? "plain" : "gzip", ntri, s);
    }
  }
  pj_delete_model(0);
  std::remove(plain.c_str());
  std::remove(gz.c_str());
  rmdir(dir.c_str());
  return status;
}
