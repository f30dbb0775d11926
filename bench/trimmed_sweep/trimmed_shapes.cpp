// Writes the models of the trimmed-surface sweep into a directory: closed bodies of trimmed
// B-spline surfaces (boxes, boxes sharing B-spline edge curves, cylinders, tubes with holed caps,
// spheres with poles) in a triangulated outer box, each also with a build_topo line. Prints one
// line per model: its name and the volume of the fluid around the body.
#include <cmath>
#include <cstdio>
#include <string>

#include "models/trimmed_solids.h"

namespace {

constexpr double k_box = 4.0;  // the outer box [0, 4]^3

struct shape {
  const char* name;
  int (*write)(FILE* f);
  double body_volume;
};

int box(FILE* f) {
  const double lo[3] = {1.2, 1.25, 1.3};
  return bench_models::write_geodef_trimmed_box(f, lo, 1.6, false, "BOX");
}
int box_shared_edges(FILE* f) {
  const double lo[3] = {1.2, 1.25, 1.3};
  return bench_models::write_geodef_trimmed_box(f, lo, 1.6, true, "BOX");
}
int cylinder(FILE* f) { return bench_models::write_geodef_trimmed_cylinder(f, 2.02, 1.97, 0.8, 1.1, 2.9, 0, "CYL"); }
int tube(FILE* f) { return bench_models::write_geodef_trimmed_cylinder(f, 2.02, 1.97, 0.8, 1.1, 2.9, 0.35, "TUBE"); }
int sphere(FILE* f) {
  const double c[3] = {2.02, 1.97, 2.03};
  return bench_models::write_geodef_trimmed_sphere(f, c, 0.9, "SPH");
}

const double k_pi = 3.14159265358979323846;
const shape k_shapes[] = {
    {"box", box, 1.6 * 1.6 * 1.6},
    {"box_shared_edges", box_shared_edges, 1.6 * 1.6 * 1.6},
    {"cylinder", cylinder, k_pi * 0.8 * 0.8 * 1.8},
    {"tube", tube, k_pi * (0.8 * 0.8 - 0.35 * 0.35) * 1.8},
    {"sphere", sphere, 4.0 / 3.0 * k_pi * 0.9 * 0.9 * 0.9},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 1;
  }
  const double fluid[3] = {0.31, 0.33, 0.29};
  for (const shape& s : k_shapes)
    for (int topo = 0; topo < 2; ++topo) {
      const std::string name = std::string(s.name) + (topo ? "_topo" : "");
      const std::string path = std::string(argv[1]) + "/" + name + ".geodef";
      FILE* f = std::fopen(path.c_str(), "w");
      if (!f) {
        std::perror(path.c_str());
        return 1;
      }
      std::fputs("// geodef file version 1.1\nset_triangulation_tolerance 0.001\n", f);
      int rc = s.write(f);
      bench_models::write_geodef_outer_box(f, k_box, fluid);
      if (topo) std::fputs("build_topo 0.001\n", f);
      std::fputs("define_model 0.5\nreturn\n", f);
      rc |= std::ferror(f);
      if (std::fclose(f) != 0 || rc) {
        std::fprintf(stderr, "%s: write failed\n", path.c_str());
        return 1;
      }
      std::printf("%s %.12g\n", name.c_str(), k_box * k_box * k_box - s.body_volume);
    }
  return 0;
}
