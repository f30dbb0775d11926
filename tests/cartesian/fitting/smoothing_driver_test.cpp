// The smoothing driver in process: the blend schedule, the iteration and cleanup messages by mode
// and -mtype, the interrupt, the hanging-node re-placement of modes 1 and 5 (also for couplings
// of a side split along one axis), the vertex step's choice of method, the point snap and its
// refusal over another surface, the lookups a pass keeps (and drops after a clean-up that splits
// quads), and the integer power.
#include <tcl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "cartesian/fitting/smoothing_cache.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/fitting/vertex_relaxation.h"
#include "cartesian/modes/core_options_of_mode.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"
#include "geometry/curve.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/pre_point.h"
#include "utils/family_table.h"
#include "utils/interrupt.h"

namespace gridbrick {
namespace {

// What the host saw at each progress check of a pass: the blend of the iteration before it.
struct host_record {
  CartMesh* mesh = nullptr;
  std::vector<double> blends;
  int interrupt_at = -1;  // the done value answered with an interrupt
};

int interrupt_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* r = static_cast<host_record*>(data);
  int answer = 0;
  if (objc >= 3 && std::string(Tcl_GetString(objv[1])) == "check") {
    int done = 0;
    (void)Tcl_GetIntFromObj(interp, objv[2], &done);
    r->blends.push_back(r->mesh->smoothing.relax_factor);
    if (done == r->interrupt_at) answer = 1;
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(answer));
  return TCL_OK;
}

class SmoothingDriver : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    mesh_->uns_mesh = std_mesh_create();
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    record_.mesh = mesh_;
    Tcl_CreateObjCommand(interp_, "interrupt", interrupt_command, &record_, nullptr);
    interrupt_reset_memory();
    // The pass asks the host of the run it is given whether to stop.
    mesh_->progress.host = interp_;
  }
  void TearDown() override {
    mesh_->progress.host = nullptr;
    Tcl_DeleteInterp(interp_);
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = nullptr;
    MesherTest::TearDown();
  }
  // A flat 3 x 3 patch of quads in z = 0 (mesh corner order), vertices of dim 2.
  void quad_patch() {
    base_vertex* g[4][4];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) g[j][i] = vertex(i, j, 0, 2);
    int number = 0;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        element* e = mesh_->uns_mesh->new_element(QUAD_4);
        base_vertex* c[4] = {g[j][i], g[j][i + 1], g[j + 1][i], g[j + 1][i + 1]};
        e->connect(c, number++, 1);
      }
  }
  Tcl_Interp* interp_ = nullptr;
  host_record record_;
};

TEST_F(SmoothingDriver, BlendGrowsToTheProjectionFactorInTheLastIteration) {
  struct schedule_case {
    int n;
    float proj;
  };
  const schedule_case cases[] = {{5, 0.75f}, {3, 1.0f}, {1, 0.5f}};
  for (const schedule_case& c : cases) {
    record_.blends.clear();
    mesh_->settings.n_smooth = c.n;
    mesh_->settings.proj_factor = c.proj;
    ASSERT_EQ(smooth_mesh(*mesh_, SMOOTH_VOLUME), 0);
    // The check of iteration i + 1 sees the blend of iteration i; the last one stays after the pass.
    record_.blends.push_back(mesh_->smoothing.relax_factor);
    ASSERT_EQ(static_cast<int>(record_.blends.size()), c.n + 1);
    for (int i = 1; i <= c.n; ++i)
      EXPECT_NEAR(record_.blends[std::size_t(i)], double(c.proj) / ipow(1.2, c.n - i), 1e-12) << c.n << " " << i;
    EXPECT_EQ(mesh_->smoothing.iteration, c.n);
  }
}

TEST_F(SmoothingDriver, MessagesAndCleanupPassesByModeAndIterationCount) {
  quad_patch();
  struct message_case {
    int mode, n, mtype;
    int iterations, bowtie_lines, skinny_lines;
  };
  const message_case cases[] = {
      {SMOOTH_ENVELOPE, 5, 0, 5, 2, 1},  // the last two iterations clean up, the last one also triangles
      {SMOOTH_ENVELOPE, 1, 0, 1, 1, 1},  // a single iteration runs all six passes
      {SMOOTH_ENVELOPE, 5, 2, 5, 0, 0},  // all-quad envelopes are not cleaned up
      {SMOOTH_ENVELOPE, 0, 0, 0, 0, 0},  // no iteration: the start line only
      {SMOOTH_SURFACE, 2, 0, 2, 0, 0},
  };
  for (const message_case& c : cases) {
    test_models::captured_log().clear();
    mesh_->settings.n_smooth = c.n;
    mesh_->surface_mesh_type = c.mtype;
    EXPECT_EQ(smooth_mesh(*mesh_, c.mode), 0);
    EXPECT_EQ(count(c.mode == SMOOTH_ENVELOPE ? "smoothing shrinkwrap envelope...\n" : "smoothing surface...\n"), 1);
    EXPECT_EQ(count("Smoothing Iteration: "), c.iterations) << c.mode << " " << c.n;
    EXPECT_EQ(count("Num. bowtie elements fixed"), c.bowtie_lines) << c.mode << " " << c.n << " " << c.mtype;
    EXPECT_EQ(count("Num. of skinny triangles fixed"), c.skinny_lines) << c.mode << " " << c.n;
    EXPECT_EQ(count("Num. of degenerate triangles fixed"), c.skinny_lines) << c.mode << " " << c.n;
    if (c.n == 0) {
      EXPECT_EQ(log(), "smoothing shrinkwrap envelope...\n");
    }
  }
}

// A mode's pass runs its own count: the iterations, the blend schedule and the clean-up of the
// last two iterations follow it, and the user's -nsmooth in the settings is left as it was.
TEST_F(SmoothingDriver, PassWithItsOwnCountLeavesTheUsersCount) {
  quad_patch();
  struct pass_case {
    int iterations, user;
    int bowtie_lines;
  };
  const pass_case cases[] = {{1, 5, 1}, {2, 5, 2}, {3, 1, 2}, {0, 3, 0}};
  for (const pass_case& c : cases) {
    test_models::captured_log().clear();
    record_.blends.clear();
    mesh_->settings.n_smooth = c.user;
    mesh_->settings.proj_factor = 0.5f;
    mesh_->surface_mesh_type = 0;
    EXPECT_EQ(smooth_mesh(*mesh_, smoothing_pass{SMOOTH_ENVELOPE, c.iterations, 1.0f}), 0);
    EXPECT_EQ(mesh_->settings.n_smooth, c.user) << c.iterations;
    EXPECT_EQ(mesh_->settings.proj_factor, 0.5f);
    EXPECT_EQ(mesh_->smoothing.iterations, c.iterations);
    EXPECT_EQ(count("Smoothing Iteration: "), c.iterations) << c.iterations << " " << c.user;
    EXPECT_EQ(count("Num. bowtie elements fixed"), c.bowtie_lines) << c.iterations << " " << c.user;
    EXPECT_EQ(count("Num. of skinny triangles fixed"), c.iterations > 0 ? 1 : 0) << c.iterations;
    EXPECT_NEAR(mesh_->smoothing.relax_factor, 1.0, 1e-12) << c.iterations;
  }
}

TEST_F(SmoothingDriver, InterruptInTheThirdIterationAnswersOneAfterTwo) {
  mesh_->settings.n_smooth = 5;
  record_.interrupt_at = 2;
  EXPECT_EQ(smooth_mesh(*mesh_, SMOOTH_VOLUME), 1);
  EXPECT_EQ(mesh_->smoothing.iteration, 2);
  EXPECT_EQ(count("Smoothing Iteration: 3..."), 1);
  EXPECT_EQ(count("Smoothing Iteration: 4..."), 0);
  EXPECT_EQ(count("Cartesian shrink wrap smoothing interrupted.\n"), 1);
}

TEST_F(SmoothingDriver, HangingNodesGoToTheCoarseMidpointsInModesOneAndFive) {
  struct coupling_case {
    int mode, uniform, fi, fj;
    bool moves;
  };
  const coupling_case cases[] = {
      {SMOOTH_STAIRCASE, 0, 3, 3, true}, {SMOOTH_FITTED, 0, 3, 3, true},   {SMOOTH_STAIRCASE, 1, 3, 3, false},
      {SMOOTH_VOLUME, 0, 3, 3, false},   {SMOOTH_STAIRCASE, 0, 3, 2, true}, {SMOOTH_STAIRCASE, 0, 2, 3, true},
  };
  for (const coupling_case& c : cases) {
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    mesh_->settings.n_smooth = 1;
    mesh_->settings.uniform = c.uniform;
    base_vertex* coarse[4] = {vertex(0, 0, 0, 2), vertex(2, 0, 0, 2), vertex(0, 2, 0, 2), vertex(2, 2, 0, 2)};
    std::vector<base_vertex*> fine;
    for (int j = 0; j < c.fj; ++j)
      for (int i = 0; i < c.fi; ++i) {
        const double x = 2.0 * i / (c.fi - 1), y = 2.0 * j / (c.fj - 1);
        const bool corner = (i == 0 || i == c.fi - 1) && (j == 0 || j == c.fj - 1);
        fine.push_back(corner ? coarse[(i ? 1 : 0) + (j ? 2 : 0)] : vertex(x + 0.3, y - 0.2, 0.1, 2));
      }
    ASSERT_EQ(mesh_->uns_mesh->add_coupling(2, 2, coarse, c.fi, c.fj, fine.data()), 1);
    ASSERT_EQ(smooth_mesh(*mesh_, c.mode), 0);
    for (int j = 0; j < c.fj; ++j)
      for (int i = 0; i < c.fi; ++i) {
        const vec3 p = fine[std::size_t(j * c.fi + i)]->position();
        const bool corner = (i == 0 || i == c.fi - 1) && (j == 0 || j == c.fj - 1);
        if (corner) continue;
        const vec3 mid(2.0 * i / (c.fi - 1), 2.0 * j / (c.fj - 1), 0);
        if (c.moves) {
          EXPECT_NEAR(std::sqrt(length2(p - mid)), 0.0, 1e-12) << c.mode << " " << c.fi << "x" << c.fj;
        } else {
          EXPECT_GT(std::sqrt(length2(p - mid)), 0.1) << c.mode << " uniform " << c.uniform;
        }
      }
  }
}

// A coupling of faces: the fine node in the middle of a coarse edge (the pyramid side cut at a
// level step, a quad cut across) goes back to the edge's midpoint; a face cut along its diagonal or
// around an inner node keeps its nodes.
TEST_F(SmoothingDriver, FineNodesOnCoarseEdgesOfCouplingsOfFacesGoToTheMidpoints) {
  struct face_case {
    const char* what;
    std::vector<int> coarse, fine;  // four slots a face into the points below, -1 empty
    std::vector<int> placed;        // the points that go to a midpoint, with the edge's ends
  };
  // A(0) B(1) C(2) D(3) a square, T(4) an apex, M(5) N(6) off the middles of A-B and C-D, X(7)
  // inside.
  const double at[8][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 1}, {1.2, 0.3, 0.1}, {0.9, 1.7, -0.1}, {1.1, 0.8, 0}};
  const std::vector<face_case> cases = {
      {"pyramid side", {0, 1, 4, -1}, {0, 5, 4, -1, 5, 1, 4, -1}, {5, 0, 1}},
      {"quad cut across", {0, 1, 2, 3}, {0, 5, 6, 3, 5, 1, 2, 6}, {5, 0, 1, 6, 2, 3}},
      {"quad cut along its diagonal", {0, 1, 2, 3}, {0, 1, 2, -1, 0, 2, 3, -1}, {}},
      {"quad around an inner node", {0, 1, 2, 3}, {0, 1, 7, -1, 1, 2, 7, -1, 2, 3, 7, -1, 3, 0, 7, -1}, {}},
      // M beside both cut edges A-B and B-T: which one it belongs to is not known.
      {"a node by two cut edges", {0, 1, 4, -1}, {0, 5, 4, -1, 5, 1, 7, -1}, {}},
  };
  for (const face_case& c : cases) {
    base_vertex* p[8];
    for (int k = 0; k < 8; ++k) p[k] = vertex(at[k][0], at[k][1], at[k][2], 3);
    auto slots = [&p](const std::vector<int>& ids) {
      std::vector<base_vertex*> out;
      for (int id : ids) out.push_back(id < 0 ? nullptr : p[id]);
      return out;
    };
    std::vector<base_vertex*> coarse = slots(c.coarse), fine = slots(c.fine);
    coupling_info ci;
    ci.kind = 1;
    ci.nunstruct[0] = static_cast<int>(coarse.size() / 4);
    ci.nunstruct[1] = static_cast<int>(fine.size() / 4);
    ci.coarse = coarse.data();
    ci.fine = fine.data();
    EXPECT_EQ(place_face_coupling_nodes(&ci), static_cast<int>(c.placed.size() / 3)) << c.what;
    std::vector<bool> moved(8, false);
    for (std::size_t k = 0; k < c.placed.size(); k += 3) {
      const vec3 a = p[c.placed[k + 1]]->position(), b = p[c.placed[k + 2]]->position();
      EXPECT_NEAR(std::sqrt(length2(p[c.placed[k]]->position() - (a + b) * 0.5)), 0.0, 1e-15) << c.what;
      moved[std::size_t(c.placed[k])] = true;
    }
    for (int k = 0; k < 8; ++k) {
      if (moved[std::size_t(k)]) continue;
      EXPECT_EQ(length2(p[k]->position() - vec3(at[k][0], at[k][1], at[k][2])), 0.0) << c.what << " point " << k;
    }
  }
}

// At ratio 3 the couplings are only checked: a face split 3 ways both ways (4 x 4) and a buffer
// layer's side face split 3 ways along one axis (4 x 2, 2 x 4) pass, and their nodes stay.
TEST_F(SmoothingDriver, RatioThreeCouplingsOfFacesAndLayerSidesPassTheCheck) {
  const int forms[][2] = {{4, 4}, {4, 2}, {2, 4}};
  for (const auto& f : forms) {
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    mesh_->settings.n_smooth = 1;
    mesh_->settings.uniform = 0;
    mesh_->settings.transition_ratio = 3;
    base_vertex* coarse[4] = {vertex(0, 0, 0, 2), vertex(3, 0, 0, 2), vertex(0, 3, 0, 2), vertex(3, 3, 0, 2)};
    std::vector<base_vertex*> fine;
    for (int j = 0; j < f[1]; ++j)
      for (int i = 0; i < f[0]; ++i) {
        const bool corner = (i == 0 || i == f[0] - 1) && (j == 0 || j == f[1] - 1);
        fine.push_back(corner ? coarse[(i ? 1 : 0) + (j ? 2 : 0)] : vertex(i + 0.3, j - 0.2, 0.1, 2));
      }
    ASSERT_EQ(mesh_->uns_mesh->add_coupling(2, 2, coarse, f[0], f[1], fine.data()), 1);
    ASSERT_EQ(smooth_mesh(*mesh_, SMOOTH_STAIRCASE), 0) << f[0] << "x" << f[1];
    EXPECT_NEAR(fine[static_cast<std::size_t>(f[0] + 1)]->position()[2], 0.1, 1e-12) << f[0] << "x" << f[1];
  }
  mesh_->settings.transition_ratio = 2;
}

TEST_F(SmoothingDriver, EnvelopeSurfaceVerticesFitPlanesBeforeTheLastTwoIterations) {
  base_vertex* surface = vertex(0, 0, 0, 2);
  base_vertex* curve = vertex(0, 0, 0, 1);
  mesh_->smoothing.iterations = 5;
  mesh_->smoothing.mode = SMOOTH_ENVELOPE;
  for (int i = 1; i <= 5; ++i) {
    mesh_->smoothing.iteration = i;
    EXPECT_EQ(vertex_step_method(*mesh_, surface), i <= 3 ? step_method::plane_fit : step_method::face_mean) << i;
    EXPECT_EQ(vertex_step_method(*mesh_, curve), step_method::face_mean) << i;
  }
  mesh_->smoothing.mode = SMOOTH_FITTED;
  EXPECT_EQ(vertex_step_method(*mesh_, surface), step_method::plane_fit);
  mesh_->smoothing.mode = SMOOTH_SURFACE;
  EXPECT_EQ(vertex_step_method(*mesh_, surface), step_method::edge_mean);
  mesh_->smoothing.mode = SMOOTH_STAIRCASE;
  EXPECT_EQ(vertex_step_method(*mesh_, surface), step_method::volume_mean);
}

TEST_F(SmoothingDriver, PointVertexLandsOnItsPrescribedPointInTheLastIteration) {
  pj_set_current_model(pj_new_model());
  const double at[3] = {1.1, 1.15, 0.0};
  ASSERT_GE(pj_new_pre_point(at, 0, "CORNER", -1), 0);
  quad_patch();
  base_vertex* corner = nullptr;
  (void)mesh_->uns_mesh->enumerate_vertices(
      [](base_vertex* v, void* u) {
        const vec3 p = v->position();
        if (p[0] == 1.0 && p[1] == 1.0) *static_cast<base_vertex**>(u) = v;
      },
      &corner);
  ASSERT_NE(corner, nullptr);
  // The rest of the open patch is held (an envelope pass moves no volume vertex), so only the
  // blend towards the point moves the corner.
  (void)mesh_->uns_mesh->enumerate_vertices([](base_vertex* v, void*) { v->set_dim(3); }, nullptr);
  corner->set_dim(2);
  mesh_->settings.n_smooth = 5;
  mesh_->surface_mesh_type = 2;  // no cleanup pass changes the patch
  ASSERT_EQ(smooth_mesh(*mesh_, SMOOTH_ENVELOPE), 0);
  EXPECT_EQ(corner->dim(), 0);
  const vec3 p = corner->position();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], at[k], 1e-12) << k;
}

// A floor under the patch and a face far above it whose one curve ends at the prescribed point:
// a corner over the floor is not pulled onto a point of the far face only, but is onto a point
// no curve ends at (outside a pass at once, inside one from the next pass on).
TEST_F(SmoothingDriver, PointSnapIsRefusedWhenThePointIsOnOtherSurfacesOnly) {
  const char* model =
      "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n"
      "define_surface name floor family FLOOR tetra_size 0.5\n"
      "unstruct_mesh n_points 4 n_triangles 2\n-1 -1 0\n4 -1 0\n4 4 0\n-1 4 0\n0 1 2\n0 2 3\n"
      "define_surface name far family FAR tetra_size 0.5\n"
      "unstruct_mesh n_points 4 n_triangles 2\n0 0 9\n1 0 9\n1 1 9\n0 1 9\n0 1 2\n0 2 3\n"
      "define_curve family EDGE name c\nunstruct_curve n_points 2 n_edges 1\n1.1 1.15 0\n1 1 9\n0 1\n"
      "define_surface name top family FAR mesh_type structured\n"
      "face_surface n_loops 1 n_surfaces 1 n_corners 0\nloop n_curves 1\n"
      "coedge 3dcurve c\nnull_pcurve\nfar\n"
      "define_model 1 natural_size 0.1\nreturn\n";
  ASSERT_EQ(test_models::read_model_text(model), 0) << log();
  const int curve = pj_curve_index("c");
  ASSERT_GE(curve, 0);
  const double at[3] = {1.1, 1.15, 0.0};
  int point = pj_curve(curve)->ends[0] ? pj_curve(curve)->ends[0]->id : pj_new_pre_point(at, 0, "TIP", -1);
  ASSERT_GE(point, 0);
  if (!pj_curve(curve)->ends[0]) {
    ASSERT_EQ(pj_set_curve_end(curve, 0, point), 0);
  }
  quad_patch();
  base_vertex* corner = nullptr;
  (void)mesh_->uns_mesh->enumerate_vertices(
      [](base_vertex* v, void* u) {
        const vec3 p = v->position();
        if (p[0] == 1.0 && p[1] == 1.0) *static_cast<base_vertex**>(u) = v;
      },
      &corner);
  ASSERT_NE(corner, nullptr);
  double q[3];
  EXPECT_EQ(point_snap_target(*mesh_, corner, q, 0), 0) << "the point lies on the far face only";
  // A smoothing pass looks the point's surfaces up once: the model does not change under it, and
  // an edit made in between is seen by the next pass.
  smoothing_pass_cache pass, next;
  mesh_->smoothing.cache = &pass;
  EXPECT_EQ(point_snap_target(*mesh_, corner, q, 0), 0) << "within a pass";
  ASSERT_EQ(pj_unset_curve_end(curve, 0), 0);
  EXPECT_EQ(point_snap_target(*mesh_, corner, q, 0), 0) << "the pass keeps what it found";
  mesh_->smoothing.cache = &next;
  EXPECT_EQ(point_snap_target(*mesh_, corner, q, 0), 1) << "the next pass asks again";
  mesh_->smoothing.cache = nullptr;
  EXPECT_EQ(point_snap_target(*mesh_, corner, q, 0), 1) << "no curve ends at the point any more";
  for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k], at[k]) << k;
}

// The pass's nearest prescribed point (points sorted by x) answers as the model's scan over its
// list: dormant points count, a point without a number for x never wins, and of points at the
// same distance the earlier in the list does (two at one place; two mirrored about a query).
TEST_F(SmoothingDriver, NearestPrescribedPointOfAPassAnswersAsTheModelsScan) {
  pj_set_current_model(pj_new_model());
  const double nan = std::nan("");
  const double places[][3] = {{2, 0, 0}, {-1, 0.5, 0}, {2, 0, 0}, {0.5, 3, 1}, {nan, 0, 0},
                              {-3, -3, 0}, {4, 1, 0}, {0, 0, 0}, {1, -1, 0}, {2, 2, 2}};
  for (const auto& at : places) ASSERT_GE(pj_new_pre_point(at, 0, nullptr, -1), 0);
  pj_pre_point(3)->dormant = 1;
  smoothing_pass_cache pass;
  std::vector<std::array<double, 3>> queries = {{1, 0, 0}, {2, 0, 0}, {0.5, 0.25, 0}, {1e6, 0, 0}, {-1e6, 5, 5},
                                                {0.5, 2.9, 1}, {1.5, -0.5, 0}, {3, 0.5, 0}, {nan, 0, 0}};
  for (int i = -8; i <= 8; ++i)
    for (int j = -8; j <= 8; ++j) queries.push_back({0.5 * i, 0.5 * j, 0.25 * ((i + j) % 3)});
  for (const auto& x : queries) {
    double q1[3], q2[3];
    int i1 = -2, i2 = -2;
    pass.nearest_pre_point(x.data(), q1, &i1);
    pj_nearest_pre_point(0, nullptr, x.data(), q2, &i2, 1);
    EXPECT_EQ(i1, i2) << x[0] << " " << x[1] << " " << x[2];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(q1[k], q2[k]) << x[0] << " " << x[1] << " " << k;
  }
  double q[3];
  int index = -1;
  const double between[3] = {0.5, -0.5, 0};  // as far from (0, 0, 0) as from (1, -1, 0)
  pass.nearest_pre_point(between, q, &index);
  EXPECT_EQ(index, 7);
  pass.nearest_pre_point(places[0], q, &index);
  EXPECT_EQ(index, 0) << "the first of the two points at one place";
}

// Many points, so the pass's search splits them into boxes: a lattice on two planes (queries at
// half steps are equally far from several points, which can lie in different boxes), copies of
// lattice points later in the list, and points with an infinite or missing coordinate.
TEST_F(SmoothingDriver, NearestPrescribedPointAmongManyAnswersAsTheModelsScan) {
  pj_set_current_model(pj_new_model());
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::array<double, 3>> places;
  for (int z : {0, 3})
    for (int j = 0; j < 10; ++j)
      for (int i = 0; i < 10; ++i) places.push_back({double(i), double(j), double(z)});
  for (int c = 0; c < 40; c += 3) places.push_back(places[static_cast<std::size_t>(c * 5 % 200)]);
  places.push_back({4.5, inf, 1.5});
  places.push_back({4.5, 4.5, std::nan("")});
  for (const auto& at : places) ASSERT_GE(pj_new_pre_point(at.data(), 0, nullptr, -1), 0);
  smoothing_pass_cache pass;
  for (int i = -3; i <= 22; ++i)
    for (int j = -3; j <= 22; ++j)
      for (int k = -2; k <= 8; k += 2) {
        const double x[3] = {0.5 * i, 0.5 * j, 0.5 * k};
        double q1[3], q2[3];
        int i1 = -2, i2 = -2;
        pass.nearest_pre_point(x, q1, &i1);
        pj_nearest_pre_point(0, nullptr, x, q2, &i2, 1);
        ASSERT_EQ(i1, i2) << x[0] << " " << x[1] << " " << x[2];
        for (int m = 0; m < 3; ++m) EXPECT_EQ(q1[m], q2[m]) << x[0] << " " << x[1] << " " << x[2];
      }
}

// A pass's lookups are read only inside it: on every way out of smooth_mesh (done, interrupted,
// the single curve-node pass) the cache before it is back, and nested scopes unwind in order.
TEST_F(SmoothingDriver, PassCacheIsPutBackOnEveryWayOutOfAPass) {
  quad_patch();
  smoothing_pass_cache outer, inner;
  {
    const smoothing_cache_scope a(mesh_->smoothing, outer);
    EXPECT_EQ(mesh_->smoothing.cache, &outer);
    {
      const smoothing_cache_scope b(mesh_->smoothing, inner);
      EXPECT_EQ(mesh_->smoothing.cache, &inner);
    }
    EXPECT_EQ(mesh_->smoothing.cache, &outer) << "the inner scope puts the outer cache back";
  }
  EXPECT_EQ(mesh_->smoothing.cache, nullptr);
  struct way_out {
    int mode, n, interrupt_at, result;
  };
  const way_out cases[] = {
      {SMOOTH_ENVELOPE, 2, -1, 0},
      {SMOOTH_ENVELOPE, 5, 2, 1},
      {SMOOTH_CURVE_NODES, 1, -1, 0},
      {SMOOTH_VOLUME, 3, 0, 1},
  };
  for (const way_out& c : cases) {
    mesh_->settings.n_smooth = c.n;
    record_.interrupt_at = c.interrupt_at;
    mesh_->smoothing.cache = &outer;
    EXPECT_EQ(smooth_mesh(*mesh_, c.mode), c.result) << c.mode << " " << c.interrupt_at;
    EXPECT_EQ(mesh_->smoothing.cache, &outer) << c.mode << " " << c.interrupt_at;
  }
  mesh_->smoothing.cache = nullptr;
}

TEST_F(SmoothingDriver, HexahedronCheckRefusesAnInvertingMove) {
  // A unit hexahedron whose corner 0 is a boundary vertex pulled far past the opposite corner by
  // a long triangle: the edge mean would invert the hexahedron.
  for (const int check : {0, 1}) {
    std_mesh_delete(static_cast<std_mesh*>(mesh_->uns_mesh));
    mesh_->uns_mesh = std_mesh_create();
    base_vertex* c[8];
    for (int k = 0; k < 8; ++k) c[k] = vertex(k & 1, (k >> 1) & 1, (k >> 2) & 1, k == 0 ? 2 : 3);
    element* hexa = mesh_->uns_mesh->new_element(HEXA_8);
    hexa->connect(c, 0, 1);
    element* tri = mesh_->uns_mesh->new_element(TRI_3);
    base_vertex* t[3] = {c[0], vertex(9, 9, 9, 2), vertex(9, 9, 8, 2)};
    tri->connect(t, 1, 1);
    mesh_->smoothing.mode = SMOOTH_SURFACE;
    mesh_->smoothing.relax_factor = 0.0;
    mesh_->smoothing.check_hexas = check;
    relax_vertex(*mesh_, c[0], smoothing_relax_weight);
    const double moved = std::sqrt(length2(c[0]->position()));
    if (check) {
      EXPECT_EQ(moved, 0.0);
    } else {
      EXPECT_GT(moved, 1.0);
    }
  }
  mesh_->smoothing.check_hexas = 0;
}

TEST_F(SmoothingDriver, VertexOnABoundaryFaceReturnsToTheNearestBoxPlane) {
  set_box(0.0, 10.0);
  mesh_->settings.bodyfit = 1;
  mesh_->options = core_options_of_mode(mesh_->settings);
  const int boundary = family_number("BOUNDARY", nullptr, 1);
  ASSERT_GE(boundary, 0);
  base_vertex* v = vertex(0.0, 5.0, 5.0, 2);
  v->set_mark(1);
  element* wall = mesh_->uns_mesh->new_element(QUAD_4);
  base_vertex* w[4] = {v, vertex(0, 6, 5, 2), vertex(0, 5, 6, 2), vertex(0, 6, 6, 2)};
  wall->connect(w, 0, boundary);
  element* body = mesh_->uns_mesh->new_element(QUAD_4);
  base_vertex* b[4] = {v, vertex(1, 5, 5, 2), vertex(0, 4, 5, 2), vertex(1, 4, 5, 2)};
  body->connect(b, 1, boundary + 1);
  mesh_->smoothing.mode = SMOOTH_SURFACE;
  mesh_->smoothing.relax_factor = 0.0;
  relax_vertex(*mesh_, v, smoothing_relax_weight);
  const vec3 p = v->position();
  EXPECT_EQ(p[0], 0.0);  // the edge mean pulled it inwards; the box plane x = 0 takes it back
  EXPECT_NEAR(p[2], 5.0 + 0.25 * smoothing_relax_weight, 1e-12);
  mesh_->settings.bodyfit = 0;
  mesh_->options = core_options{};
}

TEST(IntegerPower, RepeatedSquaringWithReciprocals) {
  struct power_case {
    double x;
    int n;
    double expected;
  };
  const power_case cases[] = {{2, -3, 0.125}, {1.2, 0, 1.0}, {1.2, 4, 1.2 * 1.2 * 1.2 * 1.2}, {3, 5, 243}, {-2, 3, -8}};
  for (const power_case& c : cases) EXPECT_DOUBLE_EQ(ipow(c.x, c.n), c.expected) << c.x << "^" << c.n;
}

TEST(VertexMeasures, EdgeRatioAndCornerArea) {
  const vec3 square[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)};
  EXPECT_DOUBLE_EQ(polygon_edge_ratio(square, 4), 1.0);
  const vec3 collapsed[4] = {vec3(0, 0, 0), vec3(0, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)};
  EXPECT_DOUBLE_EQ(polygon_edge_ratio(collapsed, 4), 0.0);
  for (int a = 0; a < 4; ++a) EXPECT_DOUBLE_EQ(quad_corner_area(a, square), 0.5) << a;
  const vec3 cube[8] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0),
                        vec3(0, 0, 1), vec3(1, 0, 1), vec3(0, 1, 1), vec3(1, 1, 1)};
  EXPECT_DOUBLE_EQ(std::fabs(hexa_corner_volume(0, cube)), 1.0 / 6);
}

}  // namespace
}  // namespace gridbrick
