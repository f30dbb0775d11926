// The surface smoothing driver end to end: a perturbed flat shell of quads and triangles over the
// square wall model smoothed by the smooth command (the Cartesian surface vector and the
// worst-element form), the residual and its stop, the clean-up, and repeatable parallel passes.
#include "smoothing/smooth/surface_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <memory>
#include <set>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/periodic.h"
#include "mesh/element.h"
#include "smoothing/smooth/moving_node.h"
#include "smoothing/smooth/shell_laplace.h"
#include "smoothing/smooth/shell_patterns.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/shell_ratio.h"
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

// The Laplace sweep holds the queues' position updates and re-rates the moved nodes' shells after
// it (on the workers, applied in order): every queued triangle and quad then holds the ratio of
// its current corners, and every one at or below the threshold is queued, on one worker and on
// four.
TEST_F(FlatShell, QueuedRatiosAreCurrentAfterTheLaplacePasses) {
  struct queue_case {
    int nproc;
    float threshold;  // 1: every shell has a record; 0.5: a shell that falls to it must get one
  };
  for (const queue_case c : {queue_case{1, 1.0f}, queue_case{4, 1.0f}, queue_case{1, 0.5f}, queue_case{4, 0.5f}}) {
    const int nproc = c.nproc;
    SCOPED_TRACE(testing::Message() << nproc << " workers, threshold " << c.threshold);
    flat_shell s(30, 0.3, 21);
    ASSERT_EQ(init_element_ratios(&s.mesh, &shell_capture, &shell_triangle_quality, &combined_element_quality, nullptr,
                                  c.threshold, nullptr, 0),
              0);
    shell_smooth_opts o;
    o.printer = &shell_capture;
    o.iterations = 2;
    o.nproc = nproc;
    smooth_shells(&s.mesh, o);
    struct tally {
      float threshold;
      int queued = 0, stale = 0, missing = 0, unqueued = 0;
    } t{c.threshold};
    for (int type : {TRI_3, QUAD_4})
      (void)s.mesh.enumerate_elements(
          type,
          [](element* e, void* u) {
            auto* c = static_cast<tally*>(u);
            const squeue_data* rec = queue_record(e);
            if (!rec) {
              ++c->unqueued;
              c->missing += shell_ratio_value(e) <= c->threshold;
              return;
            }
            ++c->queued;
            c->stale += rec->qdata.t != shell_ratio_value(e);
          },
          &t);
    remove_mesh_queues(&s.mesh);
    EXPECT_GT(t.queued, 0);
    EXPECT_EQ(t.stale, 0);
    EXPECT_EQ(t.missing, 0);
    if (c.threshold < 1.0f) {
      EXPECT_GT(t.unqueued, 0);
    }
  }
}

// A quad node with a periodic twin: the worst-element model holds the node's quads and the
// twin's, the twin's corners mapped into the node's frame. Every record's normal is given in
// that frame too, so all eight quads of the flat grid face the same way: through a rotational
// period (a quarter turn about the x axis, which stands the copy up on y = 0) as through a
// translational one.
TEST_F(FlatShell, ATwinsQuadsFaceTheNodesWayInItsFrame) {
  struct period_case {
    const char* name;
    double axis[3];
    double angle;
  };
  const period_case cases[] = {
      {"translation along z", {0, 0, 1}, 0.0},
      {"quarter turn about x", {1, 0, 0}, 90.0},
      {"turn of 60 degrees about x", {1, 0, 0}, 60.0},
  };
  set_shell_hooks();
  for (const period_case& pc : cases) {
    SCOPED_TRACE(pc.name);
    const double base[3] = {0, 0, 0}, shift[3] = {0, 0, 0};
    pj_define_periodicity(pj_current_model(), base, pc.axis, pc.angle, shift);
    double R[9], t[3];
    ASSERT_NE(pj_periodic_transform_d(R, t, 0), 0);
    flat_shell s(8, 0.0, 1);
    std::vector<element*> quads;
    (void)s.mesh.enumerate_elements(
        QUAD_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &quads);
    for (base_vertex* v : s.node) {
      const vec3 p = v->position();
      base_vertex* c = add_vertex(s.mesh, R[0] * p.pt[0] + R[1] * p.pt[1] + R[2] * p.pt[2] + t[0],
                                  R[3] * p.pt[0] + R[4] * p.pt[1] + R[5] * p.pt[2] + t[1],
                                  R[6] * p.pt[0] + R[7] * p.pt[1] + R[8] * p.pt[2] + t[2], v->dim());
      v->set_ptwin(c);
      c->set_ptwin(v);
    }
    std::set<const element*> copies;
    for (element* e : quads) {
      base_vertex* n[4];
      for (int k = 0; k < 4; ++k) n[k] = e->vert(k)->ptwin();
      element* c = s.mesh.new_element(QUAD_4);
      c->connect(n, c->number(), e->id());
      copies.insert(c);
    }
    auto m = std::make_unique<moving_node>();
    base_vertex* v = s.node[std::size_t(2 + 3 * (s.n + 1))];  // inside the quad half
    m->init(v, nullptr);
    const f3 here = pos3(v);
    ASSERT_EQ(m->count, 8) << "four quads of the node and four of its twin";
    int of_twin = 0;
    for (int i = 0; i < m->count; ++i) {
      of_twin += int(copies.count(m->rec[i].e));
      const f3 n = m->unit_normal(i, here);
      EXPECT_NEAR(n[2], 1.0, 1e-5) << "record " << i << ": " << n[0] << " " << n[1] << " " << n[2];
    }
    EXPECT_EQ(of_twin, 4);
  }
}

// A shell periodic along z by 1: the perturbed grid over the square wall and its copy one period
// up, every node twinned with its copy. In Laplace mode the node of lower number moves its pair;
// in worst-element mode a node's elements and its twin's (mapped into its frame) are rated
// together and the move is applied to both. Either way the copy follows through the model's
// period, on one worker and on four, and nothing is left behind. The worst-element case has the
// wall at both levels, as a periodic model has its geometry on both sides of the period: each
// member of a pair is relocated in its own frame.
TEST_F(FlatShell, PeriodicTwinsMoveTogetherByTheModelsPeriod) {
  struct periodic_case {
    const char* name;
    int mode, nproc;
    bool both_levels;
  };
  const periodic_case cases[] = {
      {"laplace, one worker", 6, 1, false},
      {"laplace, four workers", 6, 4, false},
      {"worst elements", 0, 1, true},
  };
  model_dir dir;
  for (const periodic_case& pc : cases) {
    SCOPED_TRACE(pc.name);
    if (pc.both_levels) {
      ASSERT_EQ(load_model(dir.write("two_walls.geodef",
                                     "set_triangulation_tolerance 0.001\n"
                                     "define_surface name low family WALL tetra_size 0.5\n"
                                     "unstruct_mesh n_points 4 n_triangles 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n"
                                     "define_surface name high family WALL tetra_size 0.5\n"
                                     "unstruct_mesh n_points 4 n_triangles 2\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n0 1 2\n0 2 3\n"
                                     "define_model 1 natural_size 0.1\nreturn\n")),
                0)
          << shell_log();
    }
    const double base[3] = {0, 0, 0}, period[3] = {0, 0, 1}, shift[3] = {0, 0, 0};
    pj_define_periodicity(pj_current_model(), base, period, 0.0, shift);
    flat_shell s(22, 0.3, 5);
    const shell_stats before = stats_of(s.mesh);
    const std::vector<vec3> start = positions(s);
    std::vector<base_vertex*> copy;
    for (base_vertex* v : s.node) {
      const vec3 p = v->position();
      base_vertex* c = add_vertex(s.mesh, p.pt[0], p.pt[1], p.pt[2] + 1.0, v->dim());
      v->set_ptwin(c);
      c->set_ptwin(v);
      copy.push_back(c);
    }
    std::vector<element*> shells;
    for (int type : {TRI_3, QUAD_4, BAR_2, NODE})
      (void)s.mesh.enumerate_elements(
          type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &shells);
    for (element* e : shells) {
      base_vertex* n[4];
      for (int k = 0; k < e->n_verts(); ++k) n[k] = e->vert(k)->ptwin();
      element* c = s.mesh.new_element(e->type());
      c->connect(n, c->number(), e->id());
    }
    shell_smooth_opts o;
    o.printer = &shell_capture;
    o.iterations = 3;
    o.nproc = pc.nproc;
    o.mode = pc.mode;
    smooth_shells(&s.mesh, o);
    remove_mesh_queues(&s.mesh);
    // Degree control may add or remove nodes (a removed one stays in this mesh without elements):
    // every node in use still has its twin one period away and both levels keep the same shells.
    int low = 0, high = 0;
    for (base_vertex* v : all_vertices(s.mesh)) {
      if (!v->first()) continue;
      base_vertex* t = v->ptwin();
      ASSERT_NE(t, nullptr) << v->number();
      ASSERT_EQ(t->ptwin(), v);
      const vec3 p = v->position(), q = t->position();
      const double up = p.pt[2] < 0.5 ? 1.0 : -1.0;
      (up > 0 ? low : high) += 1;
      EXPECT_NEAR(q.pt[0], p.pt[0], 1e-6) << v->number();
      EXPECT_NEAR(q.pt[1], p.pt[1], 1e-6) << v->number();
      EXPECT_NEAR(q.pt[2], p.pt[2] + up, 1e-6) << v->number();
    }
    EXPECT_EQ(low, high);
    // Each shell's image through the twins is a shell of the mesh.
    std::set<std::vector<int>> faces;
    std::vector<element*> after;
    for (int type : {TRI_3, QUAD_4})
      (void)s.mesh.enumerate_elements(
          type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &after);
    auto key = [](element* e, bool image) {
      std::vector<int> k;
      for (int c = 0; c < e->n_verts(); ++c) k.push_back((image ? e->vert(c)->ptwin() : e->vert(c))->number());
      std::sort(k.begin(), k.end());
      return k;
    };
    for (element* e : after) faces.insert(key(e, false));
    int unmatched = 0;
    for (element* e : after) unmatched += faces.count(key(e, true)) == 0;
    EXPECT_EQ(unmatched, 0);
    double moved = 0.0;
    for (std::size_t k = 0; k < s.node.size(); ++k) {
      const vec3 p = s.node[k]->position();
      if (s.node[k]->first() && s.node[k]->dim() == 2)
        moved = std::max(moved, std::abs(p.pt[0] - start[k].pt[0]) + std::abs(p.pt[1] - start[k].pt[1]));
    }
    EXPECT_GT(moved, 0.01) << "the pairs were smoothed, not left in place";
    if (pc.mode != 6) {
      EXPECT_GT(stats_of(s.mesh).worst_tri, before.worst_tri) << shell_log();
    }
    shell_log().clear();
  }
}

// What the queue locking was while nodes moved (a position hook looks).
std::atomic<int> moves_unlocked{0}, moves_locked{0};
void note_locking(base_vertex*) { (queue_locking() ? moves_locked : moves_unlocked).fetch_add(1); }

// One worker below 200 candidates: the pass moves its nodes without queue locking and turns it on
// again; with several workers the moves run locked.
TEST_F(FlatShell, OneWorkerPassTurnsLockingOffThenOn) {
  struct locking_case {
    int cells, nproc;
    bool locked;
  };
  for (const locking_case c : {locking_case{8, 8, false}, locking_case{30, 4, true}}) {
    SCOPED_TRACE(c.cells);
    flat_shell s(c.cells, 0.3, 4);
    shell_smooth_opts o;
    o.printer = &shell_capture;
    o.iterations = 1;
    o.nproc = c.nproc;
    moves_unlocked = 0;
    moves_locked = 0;
    add_position_hook(&note_locking, 1);
    smooth_shells(&s.mesh, o);
    remove_position_hook(&note_locking, 1);
    EXPECT_GT(c.locked ? moves_locked.load() : moves_unlocked.load(), 0);
    EXPECT_EQ(c.locked ? moves_unlocked.load() : moves_locked.load(), 0);
    EXPECT_EQ(queue_locking(), 1);
  }
  EXPECT_EQ(laplace_worker_count(49, 8), 1);
  flat_shell s(8, 0.3, 4);
  shell_smooth_opts o;
  o.printer = &shell_capture;
  o.iterations = 1;
  smooth_shells(&s.mesh, o);
  // After a pass every vertex's external number is its number + 1.
  for (base_vertex* v : all_vertices(s.mesh)) EXPECT_EQ(v->extnum(), v->number() + 1);
}


// A pass's first visit lists the candidates in enumeration order and marks every vertex, by chunks
// on the workers when there are several: the same list and marks at every worker count. The
// 100 x 100 shell has more vertices than two chunks hold, and every seventh node is a volume node
// (fixed), so candidates and fixed nodes mix across the chunk ends.
TEST_F(FlatShell, CandidatesAreListedAlikeAtEveryWorkerCount) {
  flat_shell s(100, 0.05, 3);
  for (std::size_t k = 0; k < s.node.size(); k += 7) s.node[k]->set_dim(3);
  shell_smooth_opts o;
  o.printer = &shell_capture;
  shell_smooth_session session(s.mesh, o, false);
  shell_selection_count all;
  for (const int type : {TRI_3, QUAD_4}) (void)s.mesh.enumerate_elements(type, count_selected_shell, &all);
  std::vector<base_vertex*> serial;
  list_shell_candidates(&s.mesh, nullptr, 1, serial);
  ASSERT_GT(serial.size(), 8192u);
  ASSERT_LT(serial.size(), s.node.size());
  std::vector<int> marks;
  for (base_vertex* v : s.node) marks.push_back(v->mark());
  for (const int nproc : {2, 3, 4, 16}) {
    SCOPED_TRACE(testing::Message() << nproc << " workers");
    // Stale values from an earlier pass, which the visit must replace.
    for (base_vertex* v : s.node) {
      v->set_mark(6);
      v->set_extnum(5);
    }
    std::vector<base_vertex*> listed;
    list_shell_candidates(&s.mesh, nullptr, nproc, listed);
    EXPECT_TRUE(listed == serial);
    int wrong_marks = 0, wrong_numbers = 0;
    for (std::size_t k = 0; k < s.node.size(); ++k) {
      wrong_marks += s.node[k]->mark() != marks[k];
      wrong_numbers += s.node[k]->extnum() != -1;
    }
    EXPECT_EQ(wrong_marks, 0);
    EXPECT_EQ(wrong_numbers, 0);
  }
}

// Built with several workers, the queues rate the shells on them: the same elements are queued
// with the same ratios in the same heap places as in a one-thread build. The 100 x 100 shell has
// 5,000 quads and 10,000 triangles (several chunks of each); the threshold queues only a part.
TEST_F(FlatShell, QueuesBuiltOnWorkersMatchTheOneThreadBuild) {
  flat_shell s(100, 0.35, 5);
  struct heap_places {
    std::vector<const void*> things;
    std::vector<float> keys;
  };
  auto build = [&s](int workers) {
    heap_places out;
    EXPECT_EQ(init_element_ratios(&s.mesh, nullptr, &shell_triangle_quality, &combined_element_quality, nullptr, 0.6f,
                                  nullptr, 0, workers),
              0);
    const int row = mesh_queue_index(&s.mesh);
    for (const int type : {TRI_3, QUAD_4}) {
      const heap_queue* q = mesh_queue(row, type);
      if (!q) continue;
      for (uint32_t at = 1; at <= uint32_t(q->n_mems); ++at) {
        const heap_item* item = q->item_at(at);
        out.things.push_back(item ? item->thing() : nullptr);
        out.keys.push_back(item ? item->t : -1.0f);
      }
    }
    remove_mesh_queues(&s.mesh);
    return out;
  };
  const heap_places one = build(1);
  ASSERT_GT(one.things.size(), 100u);
  ASSERT_LT(one.things.size(), 14000u);
  for (const int workers : {2, 4}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    const heap_places several = build(workers);
    EXPECT_TRUE(several.things == one.things);
    EXPECT_TRUE(several.keys == one.keys);
  }
}

// The quad patterns start by marking each vertex 1 for a triangle corner, 2 for a quad corner
// and 3 for both, by chunks on the workers. The 100 x 100 shell (quads on the left half,
// triangles on the right) has every kind, and a vertex of no element must lose its stale mark.
// With no pattern chosen nothing else changes the marks.
TEST_F(FlatShell, PatternMarksAreThoseOfTheElementsAtEveryWorkerCount) {
  flat_shell s(100, 0.05, 9);
  base_vertex* lone = add_vertex(s.mesh, 2.0, 2.0, 0.0, 2);
  struct expected_marks {
    std::vector<base_vertex*> v;
    std::vector<int> mark;
  } want;
  (void)s.mesh.enumerate_vertices(
      [](base_vertex* v, void* u) {
        static_cast<expected_marks*>(u)->v.push_back(v);
        static_cast<expected_marks*>(u)->mark.push_back(0);
      },
      &want);
  for (std::size_t k = 0; k < want.v.size(); ++k) want.v[k]->set_extnum(int(k));
  for (const int type : {TRI_3, QUAD_4})
    (void)s.mesh.enumerate_elements(
        type,
        [](element* e, void* u) {
          auto* w = static_cast<expected_marks*>(u);
          for (int k = 0; k < e->n_verts(); ++k) w->mark[std::size_t(e->vert(k)->extnum())] |= e->type() == TRI_3 ? 1 : 2;
        },
        &want);
  int kinds[4] = {0, 0, 0, 0};
  for (const int m : want.mark) ++kinds[m];
  ASSERT_GT(kinds[0], 0);
  ASSERT_GT(kinds[1], 0);
  ASSERT_GT(kinds[2], 0);
  ASSERT_GT(kinds[3], 0);
  for (const int workers : {1, 2, 4, 16}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    for (base_vertex* v : want.v) v->set_mark(7);
    apply_quad_patterns(&s.mesh, nullptr, 0, FLT_MAX, 0, workers);
    int wrong = 0;
    for (std::size_t k = 0; k < want.v.size(); ++k) wrong += want.v[k]->mark() != want.mark[k];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lone->mark(), 0);
  }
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
