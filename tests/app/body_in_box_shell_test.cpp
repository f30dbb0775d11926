// The surface smoother on a real shell: the border quads of the body-in-box sample meshed by
// gridbrick (hexahedra dropped, a share split into triangles, flat-region nodes shaken in their
// plane) smoothed against the unshaken shell as the model, by the Cartesian surface vector (nodes
// on the shell, crease nodes on their creases, no element turned, the worst triangle raised) and
// by smooth 0.3 5 (nodes on the shell, the worst triangle raised).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/geometry_hooks.h"
#include "geometry/model.h"
#include "geometry/projection.h"
#include "geometry/read_model.h"
#include "mesh/domain_file.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "quality/prism_quality.h"
#include "quality/quad_quality.h"
#include "smoothing/smooth/gbsmooth_program.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/quality_queues.h"

namespace gridbrick {
namespace {

int quiet(const char*, ...) { return 0; }

vec3 unit_normal_of(const element* e) {
  double n[3];
  surface_element_normal(e, n);
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return l > 0 ? vec3(n[0] / l, n[1] / l, n[2] / l) : vec3();
}

std::vector<element*> elements_of(std_mesh& m, int type) {
  std::vector<element*> out;
  (void)m.enumerate_elements(type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                             &out);
  return out;
}

std::vector<base_vertex*> shell_nodes_of(std_mesh& m) {
  std::vector<base_vertex*> out;
  (void)m.enumerate_vertices(
      [](base_vertex* v, void* u) {
        element* e;
        for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
          if (e->type() == TRI_3 || e->type() == QUAD_4) {
            static_cast<std::vector<base_vertex*>*>(u)->push_back(v);
            return;
          }
      },
      &out);
  return out;
}

// The normals of a node's shell elements.
std::vector<vec3> normals_at(const base_vertex* v) {
  std::vector<vec3> n;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->type() == TRI_3 || e->type() == QUAD_4) n.push_back(unit_normal_of(e));
  return n;
}

struct worst {
  float tri = FLT_MAX, quad = FLT_MAX;
};
worst worst_of(std_mesh& m) {
  worst w;
  for (element* e : elements_of(m, TRI_3)) {
    float p[3][3];
    for (int k = 0; k < 3; ++k) e->vert(k)->get_single(p[k]);
    w.tri = std::min(w.tri, triangle_quality(p[0], p[1], p[2]));
  }
  for (element* e : elements_of(m, QUAD_4)) {
    vec3f p[4];
    const int cyc[4] = {0, 1, 3, 2};
    for (int k = 0; k < 4; ++k) e->vert(cyc[k])->get_single(p[k]);
    w.quad = std::min(w.quad, combined_element_quality(p, -1));
  }
  return w;
}

class BodyInBoxShell : public ::testing::Test {
 protected:
  void SetUp() override {
    register_geometry_hooks();
    char tmpl[] = "/tmp/bib_shell_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string geodef = std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef";
    const std::string out = dir_ + "/bib.uns";
    std::vector<std::string> args = {GRIDBRICK_EXE, "-geodef", geodef, "-uniform", "-out", out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(90);
      execv(argv[0], argv.data());
      _exit(92);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  void TearDown() override {
    for (const char* n : {"bib.uns", "shell.geodef"}) unlink((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
    pj_delete_model(0);
  }

  // Reads the mesh, drops the volume, writes the shell as the model, splits every third quad and
  // shakes the flat-region nodes; remembers the crease nodes with their planes.
  void prepare(std_mesh& m) {
    const df_handle h = df_open((dir_ + "/bib.uns").c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0);
    ASSERT_TRUE(read_domain_file(&m, h, &quiet, 0, 0));
    (void)df_close(h);
    for (int type : {HEXA_8, TETRA_4, PENTA_6, PYRA_5})
      for (element* e : elements_of(m, type)) m.free_element(e);
    const std::vector<element*> quads = elements_of(m, QUAD_4);
    ASSERT_GT(quads.size(), 100u);
    // The model: every quad as two triangles.
    std::unordered_map<const base_vertex*, int> index;
    std::vector<const base_vertex*> points;
    std::string tris;
    for (element* q : quads) {
      const int cyc[4] = {0, 1, 3, 2};
      int id[4];
      for (int k = 0; k < 4; ++k) {
        const base_vertex* v = q->vert(cyc[k]);
        auto it = index.find(v);
        if (it == index.end()) {
          it = index.emplace(v, int(points.size())).first;
          points.push_back(v);
        }
        id[k] = it->second;
      }
      tris += std::to_string(id[0]) + " " + std::to_string(id[1]) + " " + std::to_string(id[2]) + "\n" +
              std::to_string(id[0]) + " " + std::to_string(id[2]) + " " + std::to_string(id[3]) + "\n";
    }
    FILE* f = std::fopen((dir_ + "/shell.geodef").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "set_triangulation_tolerance 0.0001\ndefine_surface name shell family SHELL tetra_size 1\n");
    std::fprintf(f, "unstruct_mesh n_points %zu n_triangles %zu\n", points.size(), 2 * quads.size());
    for (const base_vertex* v : points) {
      const vec3 p = v->position();
      std::fprintf(f, "%.17g %.17g %.17g\n", p.pt[0], p.pt[1], p.pt[2]);
    }
    std::fprintf(f, "%sdefine_model 1 natural_size 1\nreturn\n", tris.c_str());
    std::fclose(f);
    pj_delete_model(0);
    ASSERT_EQ(read_model((dir_ + "/shell.geodef").c_str(), 0.0, &quiet, 0, 0, 0, nullptr), 0);
    // Every third quad into two triangles, turned like it.
    for (element* q : quads) {
      if (q->number() % 3) continue;
      base_vertex* c[4] = {q->vert(0), q->vert(1), q->vert(3), q->vert(2)};
      const int fam = q->id();
      m.free_element(q);
      base_vertex* t1[3] = {c[0], c[1], c[2]};
      base_vertex* t2[3] = {c[0], c[2], c[3]};
      element* a = m.new_element(TRI_3);
      a->connect(t1, a->number(), fam);
      element* b = m.new_element(TRI_3);
      b->connect(t2, b->number(), fam);
    }
    set_vertex_dims_from_elements(&m);
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (base_vertex* v : shell_nodes_of(m)) {
      const std::vector<vec3> n = normals_at(v);
      bool flat = true;
      for (const vec3& x : n) flat = flat && std::fabs(x.dot(n[0])) > 0.999;
      if (!flat) {
        creases_.push_back({v, v->position(), n});
        continue;
      }
      // The shortest edge at the node sets the shake.
      double h = DBL_MAX;
      element* e;
      for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
        for (int k = 0; k < e->n_verts(); ++k)
          if (e->vert(k) != v) {
            const vec3 dv = e->vert(k)->position() - v->position();
            h = std::min(h, std::sqrt(dv.dot(dv)));
          }
      const vec3 a = std::fabs(n[0].pt[0]) < 0.9 ? vec3(1, 0, 0) : vec3(0, 1, 0);
      vec3 t1 = n[0].cross(a);
      t1 = t1 * (1.0 / std::sqrt(t1.dot(t1)));
      const vec3 t2 = n[0].cross(t1);
      v->set_position(v->position() + t1 * (0.25 * h * d(gen)) + t2 * (0.25 * h * d(gen)));
    }
    ASSERT_GT(creases_.size(), 10u);
  }

  void expect_on_shell_and_creases(std_mesh& m, bool creases) {
    int off = 0;
    for (base_vertex* v : shell_nodes_of(m)) {
      const vec3 p = v->position();
      double out[3], n[3];
      int id = -1;
      ASSERT_TRUE(pj_project_to_surfaces(p.pt, DBL_MAX, out, n, &id));
      const double dd = std::sqrt((out[0] - p.pt[0]) * (out[0] - p.pt[0]) + (out[1] - p.pt[1]) * (out[1] - p.pt[1]) +
                                  (out[2] - p.pt[2]) * (out[2] - p.pt[2]));
      off += dd > 1e-4;
    }
    EXPECT_EQ(off, 0);
    // A crease node stays in the plane of every face it touched.
    int left = 0;
    for (const crease& c : creases_) {
      if (!creases) break;
      if (!c.node->first()) continue;
      const vec3 p = c.node->position();
      bool l = false;
      for (const vec3& n : c.normals) l = l || std::fabs((p - c.was).dot(n)) > 1e-4;
      left += l;
    }
    EXPECT_EQ(left, 0);
    // No element turned over: each faces like the model where its centre lies.
    int flipped = 0;
    for (int type : {TRI_3, QUAD_4})
      for (element* e : elements_of(m, type)) {
        vec3 c;
        element_centroid(e, c, 1);
        double out[3], n[3];
        int id = -1;
        if (!pj_project_to_surfaces(c.pt, DBL_MAX, out, n, &id)) continue;
        flipped += unit_normal_of(e).dot(vec3(n[0], n[1], n[2])) <= 0.0;
      }
    EXPECT_EQ(flipped, 0);
  }

  int run_smooth(std_mesh& m, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    smooth_target_mesh = &m;
    const int rc = smooth(int(words.size()), argv.data(), nullptr, &quiet);
    smooth_target_mesh = nullptr;
    remove_mesh_queues(&m);
    return rc;
  }

  struct crease {
    base_vertex* node;
    vec3 was;
    std::vector<vec3> normals;
  };
  std::vector<crease> creases_;
  std::string dir_;
};

TEST_F(BodyInBoxShell, SurfaceVectorKeepsTheShellAndItsCreasesAndRaisesTheWorstTriangle) {
  std_mesh m;
  prepare(m);
  const worst before = worst_of(m);
  ASSERT_EQ(run_smooth(m, {"smooth_elements", "0.20", "5", "smooth", "TRI_3", "smooth", "QUAD_4", "float", "TETRA_4",
                           "float", "HEXA_8", "float", "PENTA_6", "float", "PYRA_5", "laplace", "prism_warp_weight",
                           "0.5"}),
            0);
  const worst after = worst_of(m);
  EXPECT_GT(after.tri, before.tri);
  // Quads the patterns make from triangles or reshape are held to the worst quad of the input, and
  // the node moves to the worst around them: the worst quad never falls.
  EXPECT_GE(after.quad, before.quad);
  expect_on_shell_and_creases(m, true);
}

TEST_F(BodyInBoxShell, WorstElementFormKeepsTheShellAndRaisesTheWorstTriangle) {
  std_mesh m;
  prepare(m);
  const worst before = worst_of(m);
  ASSERT_EQ(run_smooth(m, {"smooth", "0.3", "5"}), 0);
  EXPECT_GT(worst_of(m).tri, before.tri);
  // The worst-element scheme holds nodes on the shell; creases it keeps only at curve nodes.
  expect_on_shell_and_creases(m, false);
}

}  // namespace
}  // namespace gridbrick
