// The gbsmooth program on a shell: a shaken sphere of triangles and quads written as a domain file
// with a sphere model, smoothed by the Cartesian surface vector, read back; two runs with four
// workers write the same file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "models/geodef_writer.h"
#include "models/spheres.h"
#include "quality/prism_quality.h"

namespace gridbrick {
namespace {

// Reads the whole file in binary mode, so the bytes can be compared unchanged. A file that can't
// be opened gives an empty string.
std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Takes the lowest triangle quality in the mesh, starting from 1.0, which is also the answer for a
// mesh without triangles.
double worst_triangle(std_mesh* m) {
  double w = 1.0;
  (void)m->enumerate_elements(
      TRI_3,
      [](element* e, void* u) {
        float p[3][3];
        for (int k = 0; k < 3; ++k) e->vert(k)->get_single(p[k]);
        *static_cast<double*>(u) = std::min(*static_cast<double*>(u), double(triangle_quality(p[0], p[1], p[2])));
      },
      &w);
  return w;
}

// Gives each test a fresh temporary directory holding a sphere model and a shaken shell. SetUp
// writes both and records the shell's worst triangle in before_, and run then starts the program
// on them and keeps its printed text in output_.
class GbsmoothShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/gbsmooth_shell_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The model: a fine sphere. The shell: a coarse latitude-longitude sphere shaken off it.
    FILE* f = std::fopen(path("sphere.geodef").c_str(), "w");
    ASSERT_NE(f, nullptr);
    bench_models::triangle_soup model;
    const double c[3] = {0, 0, 0};
    bench_models::add_icosphere(model, c, 1.0, 4, 1);
    ASSERT_EQ(bench_models::write_geodef_header(f, 0.0001), 0);
    ASSERT_EQ(bench_models::write_geodef_surface(f, model, "sphere", "WALL", 0.1), 0);
    ASSERT_EQ(bench_models::write_geodef_end(f, 0.1), 0);
    std::fclose(f);
    bench_models::triangle_soup shell;
    bench_models::add_lat_long_sphere(shell, c, 1.0, 24, 1);
    std_mesh* m = std_mesh_create();
    // The fixed start value gives the same shaken shell in each test.
    bench_models::uniform_sequence rnd(3);
    std::vector<base_vertex*> v;
    for (int i = 0; i < shell.n_points(); ++i) {
      const double* p = &shell.xyz[std::size_t(3 * i)];
      // The shake shrinks with the distance from the axis, as the triangles do towards the poles:
      // about 0.013 per coordinate at the equator and 0 at a pole, so small triangles aren't
      // turned over.
      const double h = 0.1 * std::min(3.14159 / 24, std::hypot(p[0], p[1]) * 3.14159 / 24);
      base_vertex* x = m->new_vertex();
      x->set_position(vec3(p[0] + (2 * rnd.next() - 1) * h, p[1] + (2 * rnd.next() - 1) * h,
                           p[2] + (2 * rnd.next() - 1) * h));
      v.push_back(x);
    }
    int number = 0;
    for (int t = 0; t < shell.n_tris(); ++t) {
      base_vertex* n[3];
      for (int k = 0; k < 3; ++k) n[k] = v[std::size_t(shell.tri[std::size_t(3 * t + k)])];
      m->new_element(TRI_3)->connect(n, number++, 1);
    }
    // Measured now because the mesh is deleted at the end of SetUp.
    before_ = worst_triangle(m);
    const df_handle h = df_open(path("in.uns").c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    std::string err;
    ASSERT_EQ(write_domain_file(m, h, nullptr, nullptr, 0, nullptr, 0, &err), 1) << err;
    ASSERT_EQ(df_close(h), 0);
    std_mesh_delete(m);
  }
  void TearDown() override {
    // rmdir removes nothing but an empty directory, so a new file written by a test must be added
    // to this list. Names a test did not create just make unlink fail, which is ignored.
    for (const char* n : {"in.uns", "out.uns", "out2.uns", "log.txt", "sphere.geodef"}) unlink(path(n).c_str());
    rmdir(dir_.c_str());
  }
  // Starts the program in a child process and returns its exit code, or -1 if it could not be
  // started, could not be waited for, or was ended by a signal.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), GBSMOOTH_EXE);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = path("log.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      FILE* f = std::freopen(log.c_str(), "w", stdout);
      // Standard error joins standard output in the log. The child leaves through _exit, so it
      // doesn't flush output buffers inherited from the test or run its exit handlers. Codes 90
      // and 92 tell a failed redirection from a failed execv.
      if (!f || dup2(1, 2) < 0) _exit(90);
      execv(argv[0], argv.data());
      _exit(92);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // The log is read after the child has ended, so it holds the complete output.
    output_ = file_text(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string path(const char* n) const { return dir_ + "/" + n; }
  std::string dir_, output_;
  double before_ = 0.0;
};

// The whole vector is passed as one argument after -c. Its 5 is the iteration count that the first
// test looks for in the output, and nproc 4 sets the workers.
const char* const surface_vector =
    "smooth_elements 0.20 5 smooth TRI_3 smooth QUAD_4 float TETRA_4 float HEXA_8 float PENTA_6 float PYRA_5 "
    "laplace prism_warp_weight 0.5 nproc 4";

TEST_F(GbsmoothShell, SurfaceVectorBringsTheShellOntoTheModel) {
  ASSERT_EQ(run({"-in", path("in.uns"), "-geodef", path("sphere.geodef"), "-out", path("out.uns"), "-c", surface_vector}),
            0)
      << output_;
  EXPECT_NE(output_.find("smooth surface elements"), std::string::npos) << output_;
  EXPECT_NE(output_.find("iteration 5 completed (Residual "), std::string::npos) << output_;
  std_mesh* m = std_mesh_create();
  const df_handle h = df_open(path("out.uns").c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(read_domain_file(m, h, &myprintf, 0, 0));
  (void)df_close(h);
  EXPECT_GT(worst_triangle(m), before_);
  // The shaken nodes were up to 0.02 off the sphere; nearly all now lie on the faceted model
  // (within its 0.0005 of the sphere), a few whose moves were refused keep their place.
  struct radius_count {
    int on = 0, all = 0;
  } r;
  (void)m->enumerate_vertices(
      [](base_vertex* v, void* u) {
        const vec3 p = v->position();
        const double l = std::sqrt(p.pt[0] * p.pt[0] + p.pt[1] * p.pt[1] + p.pt[2] * p.pt[2]);
        auto* rr = static_cast<radius_count*>(u);
        // The tolerance of 0.001 is twice the distance between the faceted model and the true
        // sphere, so a node lying on a facet counts as on.
        rr->on += std::fabs(l - 1.0) < 0.001;
        ++rr->all;
      },
      &r);
  // The limit is computed in integers: with 1000 nodes it is 950, so at least 951 must lie on the
  // model.
  EXPECT_GT(r.on, r.all * 95 / 100) << r.on << " of " << r.all;
  std_mesh_delete(m);
}

TEST_F(GbsmoothShell, TwoRunsWithFourWorkersWriteTheSameFile) {
  ASSERT_EQ(run({"-in", path("in.uns"), "-geodef", path("sphere.geodef"), "-out", path("out.uns"), "-c", surface_vector}),
            0)
      << output_;
  ASSERT_EQ(run({"-in", path("in.uns"), "-geodef", path("sphere.geodef"), "-out", path("out2.uns"), "-c", surface_vector}),
            0)
      << output_;
  std::string a = file_text(path("out.uns")), b = file_text(path("out2.uns"));
  // Two missing or empty files would compare equal, so a minimum size is required first. It also
  // keeps the header bytes cleared below within range.
  ASSERT_GT(a.size(), 1000u);
  ASSERT_EQ(a.size(), b.size());
  // The header's second word is the time of writing; everything else must agree.
  for (int k = 4; k < 8; ++k) a[std::size_t(k)] = b[std::size_t(k)] = 0;
  EXPECT_TRUE(a == b);
}

}  // namespace
}  // namespace gridbrick
