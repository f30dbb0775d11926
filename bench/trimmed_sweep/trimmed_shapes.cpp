// Writes the models of the trimmed-surface sweep into a directory: closed bodies of trimmed
// B-spline surfaces (boxes, boxes sharing B-spline edge curves, cylinders, tubes with holed caps,
// spheres with poles, a torus closed both ways, and a cylinder and a sphere with curves across
// their closed surfaces) in a triangulated outer box, each also with a build_topo line. Prints
// one line per model: its name and the volume of the fluid around the body.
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

int torus(FILE* f) {
  const double c[3] = {2.02, 1.97, 2.03};
  return bench_models::write_geodef_trimmed_torus(f, c, 1.2, 0.4, "TOR");
}

const double k_pi = 3.14159265358979323846;

// A polyline curve of n points p(t), t from 0 to 1.
template <class F>
void write_curve(FILE* f, const char* name, const char* family, int n, F p) {
  std::fprintf(f, "define_curve name %s family %s\nunstruct_curve n_points %d n_edges %d\n", name, family, n, n - 1);
  for (int k = 0; k < n; ++k) {
    double x[3];
    p(static_cast<double>(k) / (n - 1), x);
    std::fprintf(f, "%.14g %.14g %.14g\n", x[0], x[1], x[2]);
  }
  for (int k = 0; k + 1 < n; ++k) std::fprintf(f, "%d %d\n", k, k + 1);
}

// The cylinder with two lines along its side, a quarter and three quarters of the way round.
int cylinder_cut(FILE* f) {
  int rc = cylinder(f);
  for (int k = 0; k < 2; ++k) {
    const double y = k ? 1.97 - 0.8 : 1.97 + 0.8;
    write_curve(f, k ? "CYL_cut1" : "CYL_cut0", "CYL", 2, [&](double t, double* x) {
      x[0] = 2.02, x[1] = y, x[2] = 1.1 + 1.8 * t;
    });
  }
  return rc | std::ferror(f);
}

// The sphere with two meridians from pole to pole.
int sphere_cut(FILE* f) {
  int rc = sphere(f);
  for (int k = 0; k < 2; ++k) {
    const double a = k ? 1.5 * k_pi : 0.5 * k_pi;
    write_curve(f, k ? "SPH_cut1" : "SPH_cut0", "SPH", 33, [&](double t, double* x) {
      const double phi = -0.5 * k_pi + k_pi * t;
      x[0] = 2.02 + 0.9 * std::cos(phi) * std::cos(a), x[1] = 1.97 + 0.9 * std::cos(phi) * std::sin(a);
      x[2] = 2.03 + 0.9 * std::sin(phi);
    });
  }
  return rc | std::ferror(f);
}

const shape k_shapes[] = {
    {"box", box, 1.6 * 1.6 * 1.6},
    {"box_shared_edges", box_shared_edges, 1.6 * 1.6 * 1.6},
    {"cylinder", cylinder, k_pi * 0.8 * 0.8 * 1.8},
    {"tube", tube, k_pi * (0.8 * 0.8 - 0.35 * 0.35) * 1.8},
    {"sphere", sphere, 4.0 / 3.0 * k_pi * 0.9 * 0.9 * 0.9},
    {"cylinder_cut", cylinder_cut, k_pi * 0.8 * 0.8 * 1.8},
    {"sphere_cut", sphere_cut, 4.0 / 3.0 * k_pi * 0.9 * 0.9 * 0.9},
    {"torus", torus, 2 * k_pi * k_pi * 1.2 * 0.4 * 0.4},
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
