// End-to-end runs of the gridbrick executable in the default mode: the written domain file is read
// back and checked for counts, named families and positive volumes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh_file_checker.h"
#include "program_run.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"

extern char** environ;

namespace gridbrick {
namespace {

struct mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};
using mesh_ptr = std::unique_ptr<std_mesh, mesh_deleter>;

int quiet_printer(const char*, ...) { return 0; }

class MesherRun : public test::gridbrick_run_test {
 protected:
  MesherRun() : gridbrick_run_test("gb_mesher_run") {}
  // True while the build has no grid or refinement yet (the stand-ins say so).
  bool meshing_unavailable() const { return output_.find("is not available in this build") != std::string::npos; }
  // The last "Num. cells = n" the refinement printed: the kept cells.
  int kept_cells() const {
    const std::string key = "Num. cells = ";
    const auto at = output_.rfind(key);
    return at == std::string::npos ? -1 : std::atoi(output_.c_str() + at + key.size());
  }
  static bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  mesh_ptr read(const std::string& p) {
    mesh_ptr m(std_mesh_create());
    const df_handle h = df_open(p.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
    EXPECT_GE(h, 0) << df_last_error();
    if (h < 0) return nullptr;
    const int ok = read_domain_file(m.get(), h, quiet_printer, 1, 0);
    (void)df_close(h);
    EXPECT_EQ(ok, 1);
    return m;
  }
  // Writes a geodef of closed boxes (family per box) and optional material point.
  std::string model(const std::string& name, const std::vector<std::vector<double>>& boxes, const char* extra) {
    const std::string p = path(name);
    std::ofstream o(p);
    o << "set_triangulation_tolerance 0.001\n";
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    int k = 0;
    for (const auto& b : boxes) {
      o << "define_surface name S" << k << " family F" << k << " tetra_size 0.5\n";
      o << "unstruct_mesh n_points 8 n_triangles 12\n";
      for (int c = 0; c < 8; ++c)
        o << ((c & 1) ? b[3] : b[0]) << " " << ((c & 2) ? b[4] : b[1]) << " " << ((c & 4) ? b[5] : b[2]) << "\n";
      for (const auto& q : quads) o << q[0] << " " << q[1] << " " << q[2] << "\n" << q[0] << " " << q[2] << " " << q[3] << "\n";
      ++k;
    }
    if (extra) o << extra;
    o << "return\n";
    return p;
  }

};

struct hexa_summary {
  int hexas = 0;
  int quads = 0;
  int non_positive = 0;
  int unnamed = 0;
  double volume = 0;
};

hexa_summary summarise(std_mesh* m) {
  hexa_summary s;
  struct ctx {
    hexa_summary* s;
    std_mesh* m;
  } c{&s, m};
  m->enumerate_elements(
      HEXA_8,
      [](element* e, void* u) {
        auto* c = static_cast<ctx*>(u);
        vec3 p[8];
        for (int i = 0; i < 8; ++i) e->vert(i)->get_double(p[i]);
        // Bit-coded corners: edges from corner 0 to corners 1, 2 and 4.
        const vec3 a = p[1] - p[0], b = p[2] - p[0], d = p[4] - p[0];
        const double det = a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
                           a[2] * (b[0] * d[1] - b[1] * d[0]);
        ++c->s->hexas;
        if (!(det > 0)) ++c->s->non_positive;
        c->s->volume += det;
        if (!c->m->family_name(e->id())) ++c->s->unnamed;
      },
      &c);
  m->enumerate_elements(
      QUAD_4,
      [](element* e, void* u) {
        auto* c = static_cast<ctx*>(u);
        ++c->s->quads;
        if (!c->m->family_name(e->id())) ++c->s->unnamed;
      },
      &c);
  return s;
}

TEST_F(MesherRun, CubeMeshesToPositiveHexasWithNamedFamilies) {
  const std::string geo = model("cube.geodef", {{0, 0, 0, 1, 1, 1}}, nullptr);
  const std::string out = path("cube.uns");
  const int rc = run({"-geodef", geo, "-out", out, "-minsize", "0.1"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  ASSERT_EQ(rc, 0) << output_;
  mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  const hexa_summary s = summarise(m.get());
  EXPECT_GT(s.hexas, 0);
  EXPECT_EQ(s.hexas, kept_cells());
  EXPECT_EQ(m->n_elements(HEXA_8), s.hexas);
  EXPECT_GT(s.quads, 0);
  EXPECT_EQ(s.non_positive, 0);
  EXPECT_EQ(s.unnamed, 0);
}

TEST_F(MesherRun, RatioHistogramOfADefaultRunCountsEveryHexahedron) {
  const std::string geo = model("cube.geodef", {{0, 0, 0, 1, 1, 1}}, nullptr);
  const std::string out = path("cube.uns");
  const int rc = run({"-geodef", geo, "-out", out, "-minsize", "0.1", "-rhisto", "5"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  ASSERT_EQ(rc, 0) << output_;
  mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  // Axis-aligned cells all have ratio 1: every one lands in the last of the 5 ranges.
  const std::string last = std::to_string(m->n_elements(HEXA_8)) + " 0.8 1 100\n";
  EXPECT_NE(output_.find("\n1 1\n0 0 0.2 0\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find(last), std::string::npos) << output_;
}

TEST_F(MesherRun, MaterialPointDecidesTheKeptSide) {
  // A body inside a box; the kept volume changes with the side the material point is on.
  const char* fluid = "material_point 0.3 0.3 0.3 name FLUID family FLUID\n";
  const std::string geo = model("body.geodef", {{0, 0, 0, 4, 2, 2}, {1.5, 0.5, 0.5, 2.5, 1.5, 1.5}}, fluid);
  const std::string out = path("body.uns");
  const int rc = run({"-geodef", geo, "-out", out, "-minsize", "0.25"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  ASSERT_EQ(rc, 0) << output_;
  mesh_ptr outside = read(out);
  ASSERT_TRUE(outside);
  const hexa_summary a = summarise(outside.get());
  const char* solid = "material_point 2 1 1 name SOLID family SOLIDFAM\n";
  const std::string geo2 = model("body2.geodef", {{0, 0, 0, 4, 2, 2}, {1.5, 0.5, 0.5, 2.5, 1.5, 1.5}}, solid);
  const std::string out2 = path("body2.uns");
  ASSERT_EQ(run({"-geodef", geo2, "-out", out2, "-minsize", "0.25"}), 0) << output_;
  mesh_ptr inside = read(out2);
  ASSERT_TRUE(inside);
  const hexa_summary b = summarise(inside.get());
  EXPECT_EQ(a.non_positive + b.non_positive, 0);
  EXPECT_EQ(a.unnamed + b.unnamed, 0);
  // The gap around the body is far larger than the body.
  EXPECT_GT(a.volume, 2 * b.volume);
  EXPECT_GT(b.volume, 0);
}

TEST_F(MesherRun, ShowProgressPrintsTheDriverSteps) {
  const std::string geo = model("cube.geodef", {{0, 0, 0, 1, 1, 1}}, nullptr);
  const int rc = run({"-geodef", geo, "-out", path("p.uns"), "-minsize", "0.2", "-show_progress"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  ASSERT_EQ(rc, 0) << output_;
  std::vector<int> steps;
  for (std::size_t at = output_.find("@@@"); at != std::string::npos; at = output_.find("@@@", at + 3))
    steps.push_back(std::atoi(output_.c_str() + at + 3));
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps[0], 0);
  EXPECT_EQ(steps[1], 5);
  EXPECT_EQ(steps[2], 7);
  EXPECT_EQ(steps[3], 8);
  EXPECT_EQ(steps.back(), 100);
}

TEST_F(MesherRun, ConformalRunWritesCouplings) {
  const std::string geo = model("body.geodef", {{0, 0, 0, 4, 2, 2}, {1.5, 0.5, 0.5, 2.5, 1.5, 1.5}},
                                "material_point 0.3 0.3 0.3 name FLUID family FLUID\n");
  const std::string out = path("conf.uns");
  const int rc = run({"-geodef", geo, "-out", out, "-minsize", "0.1", "-conformal"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  ASSERT_EQ(rc, 0) << output_;
  const df_handle h = df_open(out.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0) << df_last_error();
  int n = 0;
  ASSERT_EQ(df_n_couplings(h, &n), 0);
  EXPECT_GT(n, 0);
  int full = 0;
  for (int k = 0; k < n; ++k) {
    int cd[2], fd[2];
    ASSERT_EQ(df_get_n_couplings(h, k, cd, fd), 0);
    EXPECT_EQ(cd[0] * cd[1], 4);
    if (fd[0] == 3 && fd[1] == 3) ++full;
  }
  EXPECT_GT(full, 0);
  (void)df_close(h);
  mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  EXPECT_EQ(summarise(m.get()).non_positive, 0);
}

// A closed unit-cube surface of family SKIN, each side n x n QUAD_4 elements (corners in the order
// the quadrilateral's two triangles are cut from), written to path.
void write_cube_skin(const std::string& path, int n = 1) {
  mesh_ptr skin(std_mesh_create());
  const int m = n + 1;
  std::vector<base_vertex*> grid(static_cast<std::size_t>(m * m * m), nullptr);
  auto vertex = [&](const int p[3]) {
    base_vertex*& v = grid[static_cast<std::size_t>((p[0] * m + p[1]) * m + p[2])];
    if (!v) {
      v = skin->new_vertex();
      v->set_position(vec3(double(p[0]) / n, double(p[1]) / n, double(p[2]) / n));
    }
    return v;
  };
  skin->set_family_name(1, "SKIN");
  int number = 0;
  for (int a = 0; a < 3; ++a) {
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          base_vertex* q[4];
          for (int c = 0; c < 4; ++c) {
            int p[3];
            p[a] = side * n;
            p[(a + 1) % 3] = i + (c & 1);
            p[(a + 2) % 3] = j + (c >> 1);
            q[c] = vertex(p);
          }
          element* e = skin->new_element(QUAD_4);
          e->connect(q, number++, 1);
        }
      }
    }
  }
  const df_handle h = df_open(path.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0) << df_last_error();
  ASSERT_EQ(write_domain_file(skin.get(), h, nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
  ASSERT_EQ(df_close(h), 0);
}

TEST_F(MesherRun, UnsInputOfQuadsIsMeshedAround) {
  const std::string in = path("skin.uns");
  write_cube_skin(in);
  ASSERT_FALSE(HasFatalFailure());
  const std::string out = path("around.uns");
  const int rc = run({"-uns", in, "-out", out, "-minsize", "0.1", "-type", "2"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  ASSERT_EQ(rc, 0) << output_;
  EXPECT_NE(output_.find("Total Num. tris = 12"), std::string::npos) << output_;
  mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  const hexa_summary s = summarise(m.get());
  EXPECT_GT(s.hexas, 0);
  EXPECT_EQ(s.non_positive, 0);
  EXPECT_EQ(s.unnamed, 0);
}

// The default run frees the mesh a -uns input was read into once the surface is copied out. The
// in-memory runs (-rhisto, -conformal) add the grid to that mesh; the input surface is no part of
// the volume mesh (its quads would lie on no element, its nodes in none), so it is dropped before
// the write: every run's file holds the grid's own boundary quads of the SKIN family alone.
TEST_F(MesherRun, InMemoryRunsOfUnsInputWriteTheGridWithoutTheInputSurface) {
  const std::string in = path("skin.uns");
  write_cube_skin(in);
  ASSERT_FALSE(HasFatalFailure());
  struct run_case {
    std::vector<std::string> extra;
    bool writes_input;
  };
  const run_case cases[] = {{{}, false}, {{"-ncpus", "3"}, false}, {{"-rhisto", "4"}, false}, {{"-conformal"}, false}};
  int grid_skin_quads = -1;
  for (const run_case& c : cases) {
    const std::string out = path("again.uns");
    unlink(out.c_str());
    std::vector<std::string> args = {"-uns", in, "-out", out, "-minsize", "0.1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const int rc = run(args);
    if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
    const std::string name = c.extra.empty() ? "the default run" : c.extra[0];
    ASSERT_EQ(rc, 0) << name << "\n" << output_;
    mesh_ptr m = read(out);
    ASSERT_TRUE(m) << name;
    const hexa_summary s = summarise(m.get());
    EXPECT_GT(s.hexas, 0) << name;
    EXPECT_EQ(s.non_positive, 0) << name;
    const int skin = m->family_id("SKIN");
    int skin_quads = 0;
    if (skin >= 0) (void)m->enumerate_elements_by_pid(QUAD_4, skin, [](element*, void* n) { ++*static_cast<int*>(n); }, &skin_quads);
    if (grid_skin_quads < 0) grid_skin_quads = skin_quads;
    EXPECT_GT(grid_skin_quads, 0) << name;
    EXPECT_EQ(skin_quads, grid_skin_quads + (c.writes_input ? 6 : 0)) << name;
    // No quad on no element, no node in none (the default run leaves its level steps unjoined).
    const mesh_check::report r = mesh_check::check_file(out);
    ASSERT_TRUE(r.read) << name << ": " << r.error;
    for (const std::string& f : r.failures) EXPECT_EQ(f, "hanging_faces") << name;
  }
}

// The shrink-wrap mode (as the marching-cubes one) builds its mesh anew, so a -uns input goes
// straight into the faceted geometry and no mesh is made of it; the names of its families stay
// all the same: every envelope face is of the input's SKIN family.
TEST_F(MesherRun, ShrinkWrapOfAUnsSurfaceKeepsTheSurfacesFamilyNames) {
  const std::string in = path("skin.uns");
  write_cube_skin(in, 4);
  ASSERT_FALSE(HasFatalFailure());
  const std::string out = path("wrapped.uns");
  const int rc = run({"-shrinkwrap", "-uns", in, "-out", out, "-minsize", "0.1"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  ASSERT_EQ(rc, 0) << output_;
  mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  struct faces {
    unstruct_mesh* mesh;
    int skin = 0, other = 0;
  } f{m.get()};
  (void)m->enumerate_elements(
      0,
      [](element* e, void* u) {
        auto* f = static_cast<faces*>(u);
        if (e->topo_dim() != 2) return;
        const char* name = f->mesh->family_name(e->id());
        ++(name && std::string(name) == "SKIN" ? f->skin : f->other);
      },
      &f);
  EXPECT_GT(f.skin, 0);
  EXPECT_EQ(f.other, 0);
}

TEST_F(MesherRun, FailuresEndNonZeroAndLeaveNoFile) {
  const std::string geo = model("cube.geodef", {{0, 0, 0, 1, 1, 1}}, nullptr);
  const std::string missing_dir = dir_ + "/no_such_dir/m.uns";
  EXPECT_NE(run({"-geodef", geo, "-out", missing_dir, "-minsize", "0.2"}), 0);
  EXPECT_NE(output_.find("Error: "), std::string::npos) << output_;
  EXPECT_FALSE(exists(missing_dir));
  const std::string out = path("never.uns");
  EXPECT_NE(run({"-geodef", dir_ + "/missing.geodef", "-out", out, "-minsize", "0.2"}), 0);
  EXPECT_FALSE(exists(out));
  // Two materials in one region of the sample: this placement of the second point shows the leak
  // only in the repair passes after the last level, which must fail the run as well.
  const std::string leaky = path("leak.geodef");
  {
    std::ifstream in(std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef");
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    const std::string fluid = "material_point 2.0 1.0 1.0 name FLUID family FLUID\n";
    const auto at = body.find(fluid);
    ASSERT_NE(at, std::string::npos);
    body.insert(at + fluid.size(), "material_point 0.2 0.2 0.2 name AIR family AIR\n");
    std::ofstream o(leaky);
    o << body;
  }
  const std::string leak_out = path("leak.uns");
  const int rc = run({"-geodef", leaky, "-out", leak_out, "-minsize", "0.2"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  EXPECT_NE(rc, 0) << output_;
  EXPECT_NE(output_.find("Error: Material leak from FLUID to AIR"), std::string::npos) << output_;
  EXPECT_FALSE(exists(leak_out));
}

TEST_F(MesherRun, EveryThreadCountWritesTheSameFile) {
  const std::string geo = std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef";
  std::string first;
  for (const char* threads : {"1", "2", "4", "8"}) {
    const std::string out = path(std::string("t") + threads + ".uns");
    const int rc = run({"-geodef", geo, "-out", out, "-minsize", "0.1", "-ncpus", threads});
    if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
    ASSERT_EQ(rc, 0) << output_;
    const std::string bytes = mesh_check::bytes_but_time_stamp(out);
    ASSERT_GT(bytes.size(), 1000u);
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_TRUE(bytes == first) << "-ncpus " << threads << " wrote a different file";
    }
  }
}

// The same from a -uns input, whose boundary families the conversion finds on the threads: fine
// enough that every axis has several chunks of faces.
TEST_F(MesherRun, EveryThreadCountWritesTheSameFileFromUnsInput) {
  const std::string in = path("skin.uns");
  write_cube_skin(in, 24);
  ASSERT_FALSE(HasFatalFailure());
  std::string first;
  for (const char* threads : {"1", "2", "4", "8"}) {
    const std::string out = path(std::string("u") + threads + ".uns");
    const int rc = run({"-uns", in, "-out", out, "-ref", "5", "-type", "2", "-ncpus", threads});
    if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
    ASSERT_EQ(rc, 0) << output_;
    const std::string bytes = mesh_check::bytes_but_time_stamp(out);
    ASSERT_GT(bytes.size(), 100000u) << output_;
    const auto faces = output_.rfind("Num. faces = ");
    ASSERT_NE(faces, std::string::npos) << output_;
    EXPECT_GT(std::atoi(output_.c_str() + faces + 13), 3 * 2 * 4096) << "too few faces for several chunks per axis";
    // The quads are encoded a slab of two chunks a thread at a time: several slabs per axis at 2.
    EXPECT_GT(std::atoi(output_.c_str() + faces + 13), 3 * 2 * (2 * 2 * 4096)) << "too few faces for several slabs";
    // The hexahedra are encoded and written a slab of 2 Ki cells a thread at a time, the nodes a
    // slab of 8 Ki a thread: several slabs of both up to 4 threads.
    const auto cells = output_.rfind("Num. cells = ");
    ASSERT_NE(cells, std::string::npos) << output_;
    EXPECT_GT(std::atoi(output_.c_str() + cells + 13), 3 * 8192) << "too few cells for several slabs";
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_TRUE(bytes == first) << "-ncpus " << threads << " wrote a different file";
    }
  }
}

TEST_F(MesherRun, ALevelThatCannotFitStopsWithStatusTwoAndNoFile) {
  const std::string geo = std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef";
  const std::string out = path("big.uns");
  ASSERT_EQ(setenv("GRIDBRICK_TEST_AVAILABLE_BYTES", "4000000", 1), 0);
  const int rc = run({"-geodef", geo, "-out", out, "-minsize", "0.02"});
  ASSERT_EQ(unsetenv("GRIDBRICK_TEST_AVAILABLE_BYTES"), 0);
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  EXPECT_EQ(rc, 2) << output_;
  const auto line = output_.find("Refinement level ");
  ASSERT_NE(line, std::string::npos) << output_;
  EXPECT_NE(output_.find("bytes are available\nCould not allocate sufficient memory in gridbrick\n", line),
            std::string::npos)
      << output_;
  EXPECT_FALSE(exists(out));
  // The same run with room for it meshes.
  ASSERT_EQ(run({"-geodef", geo, "-out", out, "-minsize", "0.2"}), 0) << output_;
  EXPECT_TRUE(exists(out));
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// B-spline curves of the model take part in the run: a cubic along one edge and a rational
// quarter circle on the top face place keypoints, and an order-2 spline through three points of
// an edge gives the mesh that a mesh curve through the same points gives.
// Mesh curves up the z edge and along the y edge, so that every direction has keypoints.
const std::string k_frame =
    "define_curve name V family FRAME\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n0 0 1\n0 1\n"
    "define_curve name Y family FRAME\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n0 1 0\n0 1\n";

TEST_F(MesherRun, BSplineCurvesPlaceKeypointsLikeMeshCurves) {
  const std::string splines = k_frame +
      "define_curve name C1 family EDGE\nbspline\n4,4,0\n0,0,0,0,1,1,1,1\n0,0,0\n0.3,0,0\n0.7,0,0\n1,0,0\n"
      "define_curve name C2 family ARC\nbspline\n3,3,1\n0,0,0,1,1,1\n1,0,1,1\n"
      "0.7071067811865476,0.7071067811865476,0.7071067811865476,0.7071067811865476\n0,1,1,1\n";
  const std::string geo = model("curves.geodef", {{0, 0, 0, 1, 1, 1}}, splines.c_str());
  const std::string out = path("curves.uns");
  const int rc = run({"-geodef", geo, "-out", out, "-minsize", "0.1", "-feature_split"});
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  ASSERT_EQ(rc, 0) << output_;
  mesh_ptr m = read(out);
  ASSERT_TRUE(m);
  const hexa_summary s = summarise(m.get());
  EXPECT_GT(s.hexas, 0);
  EXPECT_EQ(s.non_positive, 0);

  const std::string order2 = k_frame + "define_curve name L family EDGE\nbspline\n3,2,0\n0,0,0.5,1,1\n0,1,0\n0.5,1,0\n1,1,0\n";
  const std::string polyline = k_frame + "define_curve name L family EDGE\nunstruct_curve n_points 3 n_edges 2\n0 1 0\n0.5 1 0\n1 1 0\n0 1\n1 2\n";
  hexa_summary got[2];
  for (int k = 0; k < 2; ++k) {
    const std::string g = model(k ? "poly.geodef" : "order2.geodef", {{0, 0, 0, 1, 1, 1}}, (k ? polyline : order2).c_str());
    const std::string o = path(k ? "poly.uns" : "order2.uns");
    ASSERT_EQ(run({"-geodef", g, "-out", o, "-minsize", "0.1", "-feature_split"}), 0) << output_;
    mesh_ptr mk = read(o);
    ASSERT_TRUE(mk);
    got[k] = summarise(mk.get());
  }
  EXPECT_GT(got[0].hexas, 0);
  EXPECT_EQ(got[0].hexas, got[1].hexas);
  EXPECT_EQ(got[0].quads, got[1].quads);
  EXPECT_DOUBLE_EQ(got[0].volume, got[1].volume);
}

TEST_F(MesherRun, AFaceSurfaceAndTheModelsTopologyLeaveTheMeshAsItIs) {
  // The same box with and without a face surface over four curves inside it; both carry a shell,
  // a lump, a body, a subset, a bunching and the grid commands.
  const std::string data = std::string(GB_TEST_DATA_DIR) + "/geodef/";
  const std::string with = path("with.uns"), without = path("without.uns");
  ASSERT_EQ(run({"-geodef", data + "face_box.geodef", "-out", with, "-minsize", "0.1"}), 0) << output_;
  if (meshing_unavailable()) GTEST_SKIP() << "no refinement in this build";
  const int cells = kept_cells();
  ASSERT_EQ(run({"-geodef", data + "face_box_without_face.geodef", "-out", without, "-minsize", "0.1"}), 0) << output_;
  EXPECT_EQ(kept_cells(), cells);
  mesh_ptr a = read(with), b = read(without);
  ASSERT_TRUE(a && b);
  EXPECT_GT(a->n_elements(HEXA_8), 0);
  EXPECT_EQ(a->n_elements(HEXA_8), b->n_elements(HEXA_8));
  EXPECT_EQ(a->n_elements(QUAD_4), b->n_elements(QUAD_4));
  EXPECT_EQ(summarise(a.get()).non_positive, 0);
}

}  // namespace
}  // namespace gridbrick
