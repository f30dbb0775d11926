// The hexahedral repair passes on the mesh of a real run: the default run of the sample model,
// read back, needs no repair, and a perturbed copy is repaired by the diagonal sweeps and by the
// untangler.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "utils/messages.h"

extern char** environ;

namespace gridbrick {
namespace {

int quiet(const char*, ...) { return 0; }

struct mesh_deleter {
  void operator()(std_mesh* m) const { std_mesh_delete(m); }
};
using mesh_ptr = std::unique_ptr<std_mesh, mesh_deleter>;

// The sample's default run, meshed once for the whole suite.
class RepairOfARealMesh : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/gb_repair_run_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    out_ = dir_ + "/body.uns";
    const std::string log = dir_ + "/log.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> args = {GRIDBRICK_EXE, "-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef",
                                     "-out", out_, "-minsize", "0.2"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      ran_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&fa);
    unlink(log.c_str());
  }
  static void TearDownTestSuite() {
    unlink(out_.c_str());
    rmdir(dir_.c_str());
  }
  void SetUp() override {
    saved_ = message_print_fn;
    message_print_fn = &quiet;
    ASSERT_TRUE(ran_) << "the default run of the sample failed";
    mesh_.reset(std_mesh_create());
    const df_handle h = df_open(out_.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0) << df_last_error();
    ASSERT_EQ(read_domain_file(mesh_.get(), h, quiet, 1, 0), 1);
    (void)df_close(h);
    ASSERT_GT(mesh_->n_elements(HEXA_8), 0);
  }
  void TearDown() override { message_print_fn = saved_; }

  // Every free volume vertex moves by up to `jitter` of its shortest edge (fixed seed); then every
  // 40th is pushed along a random direction until a hexahedron around it just turns over. The
  // transition nodes of the refinement (their hexahedra close only one side) stay on the faces
  // of the coarse hexahedra they hang on: moving one off would open the mesh.
  void perturb(double jitter) {
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<base_vertex*> inner;
    (void)mesh_->enumerate_vertices(
        [](base_vertex* v, void* list) {
          if (v->dim() == 3 && closed_star(v)) static_cast<std::vector<base_vertex*>*>(list)->push_back(v);
        },
        &inner);
    for (base_vertex* v : inner) {
      const double h = shortest_edge(v);
      vec3 p;
      v->get_double(p);
      v->set_position(p + vec3(u(random), u(random), u(random)) * (jitter * h));
    }
    for (std::size_t i = 0; i < inner.size(); i += 40) {
      base_vertex* v = inner[i];
      const double h = shortest_edge(v);
      vec3 p;
      v->get_double(p);
      const vec3 d = vec3(u(random), u(random), u(random)) * (0.02 * h);
      vec3 q = p;
      for (int step = 0; step < 60 && !inverts_around(v); ++step) {
        q += d;
        v->set_position(q);
      }
    }
  }
  // The vertex's hexahedra close around it (every volume element a hexahedron, 2V - 4 of them).
  static bool closed_star(base_vertex* v) {
    int hexas = 0;
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->topo_dim() == 3 && e->type() != HEXA_8) return false;
      if (e->type() == HEXA_8) ++hexas;
    }
    const int neighbours = vertex_neighbors(v, [](base_vertex*, base_vertex*, void*) {}, 0, nullptr);
    return hexas == 2 * neighbours - 4;
  }
  static double shortest_edge(base_vertex* v) {
    double best = 1e300;
    vec3 p;
    v->get_double(p);
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->type() != HEXA_8) continue;
      for (int b = 1; b <= 4; b <<= 1) {
        vec3 q;
        e->vert(i ^ b)->get_double(q);
        best = std::min(best, p.dist(q));
      }
    }
    return best;
  }
  static bool inverts_around(base_vertex* v) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->type() != HEXA_8 || e->id() == 0) continue;
      vec3 p[8];
      for (int c = 0; c < 8; ++c) e->vert(c)->get_double(p[c]);
      for (int c = 0; c < 8; ++c) {
        const vec3 a = p[c ^ 1] - p[c], b = p[c ^ 2] - p[c], w = p[c ^ 4] - p[c];
        const int parity = ((c & 1) + ((c >> 1) & 1) + ((c >> 2) & 1)) % 2;
        const double det = parity == 0 ? a.cross(b).dot(w) : b.cross(a).dot(w);
        if (det <= 0.0) return true;
      }
    }
    return false;
  }

  static std::string dir_, out_;
  static bool ran_;
  printer_fn saved_ = nullptr;
  mesh_ptr mesh_;
};

std::string RepairOfARealMesh::dir_, RepairOfARealMesh::out_;
bool RepairOfARealMesh::ran_ = false;

TEST_F(RepairOfARealMesh, TheDefaultRunNeedsNoRepair) {
  EXPECT_EQ(count_inverted_hexas(*mesh_), 0);
  const int hexas = mesh_->n_elements(HEXA_8), quads = mesh_->n_elements(QUAD_4), vertices = mesh_->n_vertices();
  EXPECT_EQ(split_bad_quads(*mesh_), 0);
  EXPECT_EQ(delete_bad_hexas(*mesh_), 0);
  EXPECT_EQ(ysplit_hexas(*mesh_), 0);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), hexas);
  EXPECT_EQ(mesh_->n_elements(QUAD_4), quads);
  EXPECT_EQ(mesh_->n_elements(TRI_3), 0);
  EXPECT_EQ(mesh_->n_vertices(), vertices);
}

TEST_F(RepairOfARealMesh, DiagonalSweepsLowerTheInvertedCount) {
  perturb(0.05);
  const int before = count_inverted_hexas(*mesh_);
  ASSERT_GT(before, 0);
  fix_inverted_hexas(*mesh_);
  EXPECT_EQ(count_inverted_hexas(*mesh_), 0) << "of " << before;
}

TEST_F(RepairOfARealMesh, TheUntanglerLeavesNoInvertedHexahedron) {
  perturb(0.01);
  const int before = count_inverted_hexas(*mesh_);
  ASSERT_GT(before, 0);
  EXPECT_EQ(untangle_by_optimisation(*mesh_, 3), 0);
  EXPECT_EQ(count_inverted_hexas(*mesh_), 0) << "of " << before;
}

// A transition node has no closed star for the linear program: inverted at its own corner it
// stays where it is, and so does that inversion.
TEST_F(RepairOfARealMesh, TheUntanglerLeavesATransitionNodeWhereItIs) {
  base_vertex* hanging = nullptr;
  (void)mesh_->enumerate_vertices(
      [](base_vertex* v, void* out) {
        base_vertex*& h = *static_cast<base_vertex**>(out);
        if (!h && v->dim() == 3 && v->first() && !closed_star(v)) h = v;
      },
      &hanging);
  ASSERT_NE(hanging, nullptr);
  vec3 p;
  hanging->get_double(p);
  const vec3 d = vec3(0.3, -0.2, 0.25) * (0.05 * shortest_edge(hanging));
  for (int step = 0; step < 400 && !inverts_around(hanging); ++step) {
    p += d;
    hanging->set_position(p);
  }
  ASSERT_TRUE(inverts_around(hanging));
  EXPECT_EQ(untangle_by_optimisation(*mesh_, 3), 0);
  vec3 q;
  hanging->get_double(q);
  EXPECT_EQ(q.dist(p), 0.0);
  EXPECT_GT(count_inverted_hexas(*mesh_), 0);
}

}  // namespace
}  // namespace gridbrick

