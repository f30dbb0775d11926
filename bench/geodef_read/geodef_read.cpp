// Benchmark of the model-file reader: writes a triangulated sphere of about a million triangles
// (plain and gzip-compressed) and a model of trimmed bicubic patches with two loops each into a
// private temporary directory and prints the seconds each read takes (and, for the trimmed model,
// the megabytes of text read a second); then a model of about 20,000 B-spline curves and 5,000
// face surfaces of four coedges each, with the seconds of its read and of its write.
//
//   bench_geodef_read [n_longitude [n_latitude [runs [n_patches]]]]   (defaults 1000 500 5 10000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "geometry/curve.h"
#include "geometry/geometry_hooks.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"

#include "../models/face_grid.h"
#include "../models/geodef_writer.h"
#include "../models/spheres.h"
#include "../models/trimmed_patches.h"

using namespace gridbrick;

namespace {

// The unit sphere as one surface of family WALL, with a material point at its centre.
int write_sphere(FILE* f, const bench_models::triangle_soup& ball) {
  int rc = bench_models::write_geodef_header(f, 0.001);
  rc |= bench_models::write_geodef_surface(f, ball, "sphere", "WALL", 0.1);
  rc |= bench_models::write_geodef_material_point(f, 0, 0, 0, "FLUID", "FLUID");
  return rc | bench_models::write_geodef_end(f, 0.1);
}

int quiet_printer(const char*, ...) { return 0; }

// side x side trimmed patches.
int write_trimmed(FILE* f, int side) {
  int rc = bench_models::write_geodef_header(f, 0.001);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) rc |= bench_models::write_geodef_trimmed_patch(f, i, j);
  std::fputs("return\n", f);
  return rc | (std::ferror(f) ? 1 : 0);
}

double time_model_read(const std::string& path) {
  pj_delete_model(0);
  auto t0 = std::chrono::steady_clock::now();
  int rc = read_model(path.c_str(), 0.0, quiet_printer, 0, 0, 1, nullptr);
  auto t1 = std::chrono::steady_clock::now();
  return rc != 0 ? -1.0 : std::chrono::duration<double>(t1 - t0).count();
}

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
  int patches = argc > 4 ? std::atoi(argv[4]) : 10000;
  if (nlon < 3 || nlat < 2 || runs < 1 || patches < 1) {
    std::fprintf(stderr, "usage: %s [n_longitude >= 3 [n_latitude >= 2 [runs [n_patches >= 1]]]]\n", argv[0]);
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
  bench_models::triangle_soup ball;
  const double centre[3] = {0.0, 0.0, 0.0};
  bench_models::add_lat_long_sphere(ball, centre, 1.0, nlat, 0, nlon);
  bool written = write_sphere(f, ball) == 0;
  written = write_sphere(g, ball) == 0 && written;
  written = std::fclose(f) == 0 && written;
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
  // The trimmed model: the side of the square array of patches.
  const int side = std::max(1, static_cast<int>(std::lround(std::sqrt(double(patches)))));
  const std::string trimmed = dir + "/trimmed.geodef";
  FILE* t = std::fopen(trimmed.c_str(), "w");
  if (!t || write_trimmed(t, side) != 0 || std::fclose(t) != 0) {
    std::fprintf(stderr, "could not write the trimmed model\n");
    status = 1;
  } else {
    FILE* probe = std::fopen(trimmed.c_str(), "r");
    std::fseek(probe, 0, SEEK_END);
    const double mb = double(std::ftell(probe)) / 1e6;
    std::fclose(probe);
    for (int r = 0; r < runs; ++r) {
      const double s = time_model_read(trimmed);
      if (s < 0) {
        std::fprintf(stderr, "reading %s failed\n", trimmed.c_str());
        status = 1;
        break;
      }
      std::printf("trimmed: %d surfaces, %.1f MB read in %.3f s (%.1f MB/s)\n", pj_n_surfaces(), mb, s, mb / s);
    }
  }
  // 100 x 50 cells: 10,150 edge curves, 9,850 free curves and 5,000 faces.
  const std::string faces = dir + "/faces.geodef", back = dir + "/faces_out.geodef";
  FILE* h = std::fopen(faces.c_str(), "w");
  bool made = h && bench_models::write_geodef_header(h, 0.001) == 0 && bench_models::write_face_grid(h, 100, 50, 9850) == 0 &&
              bench_models::write_geodef_end(h, 0.1) == 0;
  made = h && std::fclose(h) == 0 && made;
  if (!made) {
    std::fprintf(stderr, "could not write the face model\n");
    status = 1;
  }
  for (int r = 0; made && r < runs; ++r) {
    pj_delete_model(0);
    auto t0 = std::chrono::steady_clock::now();
    const int rc = read_model(faces.c_str(), 0.0, quiet_printer, 0, 0, 1, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    const int wc = rc == 0 ? pj_write_geodef(back.c_str(), "bench", 182) : 1;
    auto t2 = std::chrono::steady_clock::now();
    if (rc != 0 || wc != 0) {
      std::fprintf(stderr, "face model %s failed\n", rc != 0 ? "read" : "write");
      status = 1;
      break;
    }
    std::printf("faces: %d curves and %d surfaces read in %.3f s, written in %.3f s\n", pj_n_curves(), pj_n_surfaces(),
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
  }
  pj_delete_model(0);
  std::remove(plain.c_str());
  std::remove(gz.c_str());
  std::remove(faces.c_str());
  std::remove(back.c_str());
  std::remove(trimmed.c_str());
  rmdir(dir.c_str());
  return status;
}
