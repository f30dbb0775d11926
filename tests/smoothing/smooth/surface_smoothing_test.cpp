// The surface smoothing driver end to end: a perturbed flat shell of quads and triangles over the
// square wall model smoothed by the smooth command (the Cartesian surface vector and the
// worst-element form), the residual and its stop, the clean-up, and repeatable parallel passes.
#include "smoothing/smooth/surface_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "mesh/element.h"
#include "smoothing/smooth/shell_laplace.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smooth/shell_fixture.h"

namespace gridbrick {
namespace {

int run_smooth(std_mesh& mesh, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  smooth_target_mesh = &mesh;
  const int rc = smooth(int(words.size()), argv.data(), nullptr, &shell_capture);
  smooth_target_mesh = nullptr;
  remove_mesh_queues(&mesh);
  if (std::getenv("SHELL_DEBUG")) std::printf("%s", shell_log().c_str());
  return rc;
}

const std::vector<std::string> surface_vector = {
    "smooth_elements", "0.20",  "5",        "smooth", "TRI_3",  "smooth", "QUAD_4",  "float",
    "TETRA_4",         "float", "HEXA_8",   "float",  "PENTA_6", "float", "PYRA_5",  "laplace",
    "prism_warp_weight", "0.5"};

// The residuals printed after each Laplace iteration.
std::vector<double> residuals(const std::string& log) {
  std::vector<double> r;
  const std::string key = "completed (Residual ";
  for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1))
    r.push_back(std::atof(log.c_str() + at + key.size()));
  return r;
}

class FlatShell : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_log().clear();
    ASSERT_EQ(load_model(square_wall_path()), 0) << shell_log();
  }
  void TearDown() override { pj_delete_model(0); }
};

// Boundary nodes keep their edge line, corners keep their place, every node keeps z = 0.
void expect_on_square(flat_shell& s, const std::vector<vec3>& before) {
  for (std::size_t k = 0; k < s.node.size(); ++k) {
    base_vertex* v = s.node[k];
    const vec3 p = v->position();
    EXPECT_NEAR(p.pt[2], 0.0, 1e-6);
    const vec3& b = before[k];
    if (v->dim() == 0) {
      EXPECT_EQ(p.pt[0], b.pt[0]);
      EXPECT_EQ(p.pt[1], b.pt[1]);
    } else if (v->dim() == 1) {
      const bool on_x_edge = b.pt[0] == 0.0 || b.pt[0] == 1.0;
      if (on_x_edge)
        EXPECT_NEAR(p.pt[0], b.pt[0], 1e-6);
      else
        EXPECT_NEAR(p.pt[1], b.pt[1], 1e-6);
    }
  }
}

std::vector<vec3> positions(const flat_shell& s) {
  std::vector<vec3> out;
  for (base_vertex* v : s.node) out.push_back(v->position());
  return out;
}

TEST_F(FlatShell, SurfaceVectorSmoothsOntoThePlaneAndRaisesTheWorst) {
  flat_shell s(12, 0.3, 7);
  const shell_stats before = stats_of(s.mesh);
  ASSERT_EQ(before.flipped, 0);
  const std::vector<vec3> start = positions(s);
  ASSERT_EQ(run_smooth(s.mesh, surface_vector), 0) << shell_log();
  EXPECT_EQ(count_of(shell_log(), "smooth surface elements\n"), 1) << shell_log();
  const std::vector<double> r = residuals(shell_log());
  ASSERT_GE(r.size(), 2u) << shell_log();
  EXPECT_EQ(r[0], 1.0);
  for (std::size_t k = 1; k < r.size(); ++k) EXPECT_LT(r[k], r[k - 1]) << shell_log();
  const shell_stats after = stats_of(s.mesh);
  EXPECT_EQ(after.flipped, 0);
  EXPECT_GT(after.worst_tri, before.worst_tri);
  EXPECT_GT(after.worst_quad, before.worst_quad);
  // The degree steps may add or remove nodes; the grid's own nodes are checked.
  expect_on_square(s, start);
}

TEST_F(FlatShell, WorstElementFormRaisesTheWorstTriangle) {
  flat_shell s(12, 0.35, 11);
  const shell_stats before = stats_of(s.mesh);
  ASSERT_EQ(before.flipped, 0);
  const std::vector<vec3> start = positions(s);
  ASSERT_EQ(run_smooth(s.mesh, {"smooth", "0.3", "5"}), 0) << shell_log();
  EXPECT_NE(shell_log().find("worst triangle aspect = "), std::string::npos) << shell_log();
  const shell_stats after = stats_of(s.mesh);
  EXPECT_EQ(after.flipped, 0);
  EXPECT_GT(after.worst_tri, before.worst_tri) << shell_log();
  for (base_vertex* v : all_vertices(s.mesh)) EXPECT_NEAR(v->position().pt[2], 0.0, 1e-6);
  (void)start;
}

TEST_F(FlatShell, DriverRunsAndStops) {
  struct stop_case {
    const char* name;
    int iterations;
    float residual_stop;
    int expect_iterations;  // -1: any number of them
    bool expect_stop_message;
  };
  const stop_case cases[] = {
      {"no iterations", 0, -1.0f, 0, false},
      {"stop after the first", 5, 1.0f, 1, true},
      {"all of them", 3, -1.0f, 3, false},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    shell_log().clear();
    flat_shell s(8, 0.3, 3);
    const std::vector<vec3> start = positions(s);
    shell_smooth_opts o;
    o.printer = &shell_capture;
    o.iterations = c.iterations;
    o.residual_stop = c.residual_stop;
    smooth_shells(&s.mesh, o);
    EXPECT_EQ(count_of(shell_log(), "iteration "), c.expect_iterations) << shell_log();
    EXPECT_EQ(count_of(shell_log(), "Residual 1.000000 reached. Stop\n"), c.expect_stop_message ? 1 : 0);
    if (c.iterations == 0) {
      EXPECT_TRUE(shell_log().empty());
      EXPECT_EQ(positions(s).size(), start.size());
      for (std::size_t k = 0; k < start.size(); ++k) EXPECT_EQ(s.node[k]->position().pt[0], start[k].pt[0]);
    }
    // Nothing of the run stays behind: no node record, no triangle hook, no queue it made.
    int with_data = 0;
    for (base_vertex* v : all_vertices(s.mesh)) with_data += shell_node(v) != nullptr;
    EXPECT_EQ(with_data, 0);
    EXPECT_FALSE(has_connect_hook(TRI_3, &shell_triangle_connected));
    EXPECT_FALSE(has_disconnect_hook(TRI_3, &shell_triangle_disconnected));
    EXPECT_LT(mesh_queue_index(&s.mesh), 0);
    EXPECT_EQ(queue_locking(), 1);
  }
}

TEST_F(FlatShell, NoSelectedShellIsSaidAndNothingMoves) {
  flat_shell s(4, 0.3, 5);
  const std::vector<vec3> start = positions(s);
  element_selector sel;
  sel.freeze_type(TRI_3);
  sel.freeze_type(QUAD_4);
  shell_smooth_opts o;
  o.printer = &shell_capture;
  o.selector = &sel;
  smooth_shells(&s.mesh, o);
  EXPECT_EQ(count_of(shell_log(), "no shells selected for smoothing\n"), 1) << shell_log();
  for (std::size_t k = 0; k < start.size(); ++k) EXPECT_EQ(s.node[k]->position().pt[0], start[k].pt[0]);
}

// Frozen quads are neither counted nor moved: the nodes inside the quad half stay put.
TEST_F(FlatShell, FrozenQuadsStayWhereTheyAre) {
  flat_shell s(8, 0.3, 9);
  const std::vector<vec3> start = positions(s);
  element_selector sel;
  sel.freeze_type(QUAD_4);
  shell_smooth_opts o;
  o.printer = &shell_capture;
  o.selector = &sel;
  o.iterations = 2;
  smooth_shells(&s.mesh, o);
  int moved_tri_side = 0;
  for (int j = 1; j < s.n; ++j)
    for (int i = 1; i < s.n; ++i) {
      const std::size_t k = std::size_t(i + j * (s.n + 1));
      const bool moved = s.node[k]->position().pt[0] != start[k].pt[0] || s.node[k]->position().pt[1] != start[k].pt[1];
      if (i <= s.n / 2)
        EXPECT_FALSE(moved) << i << " " << j;
      else
        moved_tri_side += moved;
    }
  EXPECT_GT(moved_tri_side, 0);
}

// Four workers on more than 400 candidates: the same positions twice, bit for bit.
TEST_F(FlatShell, FourWorkersGiveTheSameResultTwice) {
  std::vector<std::vector<vec3>> runs;
  for (int run = 0; run < 2; ++run) {
    flat_shell s(30, 0.3, 21);
    shell_smooth_opts o;
    o.printer = &shell_capture;
    o.iterations = 2;
    o.nproc = 4;
    smooth_shells(&s.mesh, o);
    std::vector<vec3> out;
    for (base_vertex* v : all_vertices(s.mesh)) out.push_back(v->position());
    runs.push_back(out);
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (std::size_t k = 0; k < runs[0].size(); ++k)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(runs[0][k].pt[c], runs[1][k].pt[c]) << k;
}

// One worker below 200 candidates: the pass runs without queue locking and turns it on again.
TEST_F(FlatShell, OneWorkerPassTurnsLockingBackOn) {
  flat_shell s(8, 0.3, 4);
  shell_smooth_opts o;
  o.printer = &shell_capture;
  o.iterations = 1;
  o.nproc = 8;
  smooth_shells(&s.mesh, o);
  EXPECT_EQ(laplace_worker_count(49, 8), 1);
  EXPECT_EQ(queue_locking(), 1);
  // After a pass every vertex's external number is its number + 1.
  for (base_vertex* v : all_vertices(s.mesh)) EXPECT_EQ(v->extnum(), v->number() + 1);
}


// A printer that throws in the middle of the run: everything the driver attached still comes off.
int throwing_printer(const char* format, ...) {
  if (std::strstr(format, "beginning iteration")) throw std::runtime_error("stop");
  return 0;
}

TEST_F(FlatShell, CleanUpRunsWhenTheRunThrows) {
  flat_shell s(6, 0.3, 2);
  shell_smooth_opts o;
  o.printer = &throwing_printer;
  EXPECT_THROW(smooth_shells(&s.mesh, o), std::runtime_error);
  int with_data = 0;
  for (base_vertex* v : all_vertices(s.mesh)) with_data += shell_node(v) != nullptr;
  EXPECT_EQ(with_data, 0);
  EXPECT_FALSE(has_connect_hook(TRI_3, &shell_triangle_connected));
  EXPECT_FALSE(has_disconnect_hook(TRI_3, &shell_triangle_disconnected));
  EXPECT_LT(mesh_queue_index(&s.mesh), 0);
}

// Short edges collapse shortest first; edges whose node an earlier collapse took are passed over.
TEST_F(FlatShell, ShortEdgeCollapsesPassOverEdgesOfRemovedNodes) {
  flat_shell s(6, 0.0, 1);
  // Two nodes of the triangle half squeezed against a third: three short edges meet.
  base_vertex* a = s.node[std::size_t(4 + 3 * 7)];
  const vec3 p = a->position();
  s.node[std::size_t(5 + 3 * 7)]->set_position(vec3(p.pt[0] + 0.004, p.pt[1], 0));
  s.node[std::size_t(4 + 4 * 7)]->set_position(vec3(p.pt[0], p.pt[1] + 0.005, 0));
  shell_smooth_opts o;
  o.printer = &shell_capture;
  o.mode = 0;
  o.iterations = 2;
  o.flags = 0x100000;
  const int tris_before = s.mesh.n_elements(TRI_3);
  EXPECT_NO_THROW(smooth_shells(&s.mesh, o));
  EXPECT_LT(s.mesh.n_elements(TRI_3), tris_before) << shell_log();
  s.mesh.check_incidence();
  const shell_stats after = stats_of(s.mesh);
  EXPECT_EQ(after.flipped, 0);
  // Every corner of every element is a live vertex of the mesh.
  std::vector<base_vertex*> live = all_vertices(s.mesh);
  std::sort(live.begin(), live.end());
  for (int type : {TRI_3, QUAD_4, BAR_2}) {
    std::vector<element*> els;
    (void)s.mesh.enumerate_elements(type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                                    &els);
    for (element* e : els)
      for (int k = 0; k < e->n_verts(); ++k) EXPECT_TRUE(std::binary_search(live.begin(), live.end(), e->vert(k)));
  }
}

}  // namespace
}  // namespace gridbrick
