// The hexahedral repair passes on the mesh of a real run: the default run of the sample model,
// read back, needs no repair, and a perturbed copy is repaired by the diagonal sweeps and by the
// untangler.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "program_run.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "mesh/mesh_io.h"
#include "mesh/std_mesh.h"
#include "quality/hexa_quality.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smooth/laplace_smoothing.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/messages.h"

extern char** environ;

namespace gridbrick {
namespace {

int quiet(const char*, ...) { return 0; }

std::string g_printed;
int capture(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  g_printed += buf;
  return n;
}

// The eight hexahedra around the vertex are equal axis-aligned boxes.
bool in_uniform_region(base_vertex* v) {
  int n = 0;
  double size[3] = {-1.0, -1.0, -1.0};
  element* e;
  for (int c = vertex_incidence_first(v, e); e; c = vertex_incidence_next(e, c)) {
    if (e->topo_dim() != 3) continue;
    if (e->type() != HEXA_8) return false;
    ++n;
    vec3 p[8];
    for (int k = 0; k < 8; ++k) e->vert(k)->get_double(p[k]);
    for (int k = 0; k < 8; ++k)
      for (int d = 0; d < 3; ++d) {
        // The edge runs along one axis, as long as every other edge along it.
        const vec3 edge = p[k ^ (1 << d)] - p[k];
        const double l = edge.length();
        int axis = 0;
        for (int a = 1; a < 3; ++a)
          if (std::fabs(edge.pt[a]) > std::fabs(edge.pt[axis])) axis = a;
        if (size[axis] < 0.0) size[axis] = l;
        if (std::fabs(l - size[axis]) > 1e-5 * l || std::fabs(std::fabs(edge.pt[axis]) - l) > 1e-5 * l) return false;
      }
  }
  return n == 8;
}

// Every queued hexahedron carries the ratio of its current nodes.
void expect_current_ratios(std_mesh& mesh) {
  const int row = mesh_queue_index(&mesh);
  ASSERT_GE(row, 0);
  EXPECT_EQ(check_queue(row, &mesh, HEXA_8), 0);
  (void)mesh.enumerate_elements(
      HEXA_8,
      [](element* h, void*) {
        vec3f p[8];
        for (int c = 0; c < 8; ++c) h->vert(c)->get_single(p[c]);
        EXPECT_FLOAT_EQ(float(element_ratio(h)), hexa_jacobian_ratio_f(p));
      },
      nullptr);
}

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
    ran_ = test::run_program(GRIDBRICK_EXE, {"-geodef", std::string(GRIDBRICK_SAMPLES) + "/body_in_box.geodef",
                                     "-out", out_, "-minsize", "0.2"}, log) == 0;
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

TEST_F(RepairOfARealMesh, TheCommonStepSmootherRaisesTheWorstRatioOfTheUntangledMesh) {
  perturb(0.01);
  ASSERT_EQ(untangle_by_optimisation(*mesh_, 3), 0);
  message_print_fn = &capture;
  g_printed.clear();
  hex_aspect_smooth_mesh(*mesh_, 1, 0);
  message_print_fn = &quiet;
  double from = 0.0, to = 0.0, moved = 0.0;
  const std::size_t at = g_printed.find("determinant improved from ");
  ASSERT_NE(at, std::string::npos) << g_printed;
  ASSERT_EQ(std::sscanf(g_printed.c_str() + at, "determinant improved from %lf to %lf (%lf movement)", &from, &to, &moved), 3);
  EXPECT_GE(to, from);
  expect_current_ratios(*mesh_);
  remove_mesh_queues(mesh_.get());
}

TEST_F(RepairOfARealMesh, LaplaceKeepsUniformRegionsAndItsQueuesCurrent) {
  std::vector<std::pair<base_vertex*, vec3>> uniform;
  (void)mesh_->enumerate_vertices(
      [](base_vertex* v, void* list) {
        if (v->dim() != 3 || !in_uniform_region(v)) return;
        vec3 p;
        v->get_double(p);
        static_cast<std::vector<std::pair<base_vertex*, vec3>>*>(list)->emplace_back(v, p);
      },
      &uniform);
  ASSERT_GT(uniform.size(), 100u);
  laplace_smooth_mesh(*mesh_, 1, nullptr, 0, 0, nullptr);
  for (const auto& [v, p] : uniform) {
    vec3 q;
    v->get_double(q);
    ASSERT_LT(q.dist(p), 1e-5 * shortest_edge(v));
  }
  expect_current_ratios(*mesh_);
  remove_mesh_queues(mesh_.get());
  // On the perturbed mesh the queues follow every move as well.
  perturb(0.01);
  laplace_smooth_mesh(*mesh_, 1, nullptr, 0, 0, nullptr);
  expect_current_ratios(*mesh_);
  remove_mesh_queues(mesh_.get());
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

