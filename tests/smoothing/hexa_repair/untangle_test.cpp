// The untangling step: its driver and the smoother errors it catches, the patch store and the
// linear program of one vertex.
#include <gtest/gtest.h>

#include <cstdarg>
#include <random>
#include <string>

#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/optimiser/smoothing_error.h"
#include "smoothing/optimiser/maxmin_support.h"
#include "smoothing/optimiser/untangle_lp.h"
#include "smoothing/optimiser/untangle_vertex.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "repair_fixture.h"

namespace gridbrick {
namespace {

using repair_test::block;
using repair_test::position;

std::string g_printed;

// Takes the place of the message printer. Text beyond 511 characters is cut from g_printed, while
// the return value is still vsnprintf's count for the full text.
int capture(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  g_printed += buf;
  return n;
}

// Redirects messages for the life of the object and puts the old printer back in the destructor,
// so a failed ASSERT that leaves the test early restores it too. The text buffer is emptied at the
// start, not at the end.
struct captured_output {
  printer_fn saved = message_print_fn;
  captured_output() {
    message_print_fn = &capture;
    g_printed.clear();
  }
  ~captured_output() { message_print_fn = saved; }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;
};

// A block of 4^3 hexahedra with every inner vertex jittered (fixed seed) and one pushed along
// the diagonal just past the point where a hexahedron around it turns over.
struct tangled_block : block {
  // Without boundary quads the mesh holds 64 hexahedra and 125 vertices. The vertex at (2, 2, 2)
  // is jittered with the rest, then pushed from that jittered place.
  tangled_block() : block(4, 4, 4, false) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.03, 0.03);
    for (int k = 1; k < 4; ++k)
      for (int j = 1; j < 4; ++j)
        for (int i = 1; i < 4; ++i) at(i, j, k)->set_position(vec3(i + jitter(random), j + jitter(random), k + jitter(random)));
    const vec3 start = position(at(2, 2, 2));
    // Steps of 0.002 stop as soon as a hexahedron is inverted, which keeps the tangle slight; the
    // bound on t ends the loop even if none turns over.
    for (double t = 0.0; t < 1.0 && count_inverted_hexas(mesh) == 0; t += 0.002)
      at(2, 2, 2)->set_position(start + vec3(t, t, t));
  }
};

int pass_throws(unstruct_mesh&, int) { smoothing_error(3, __LINE__, "singular system in smoother\n"); }
int pass_does_nothing(unstruct_mesh&, int) { return 0; }

TEST(Untangle, DriverCatchesTheErrorAndStopsWhenAPassChangesNothing) {
  captured_output out;
  tangled_block b;
  ASSERT_GT(count_inverted_hexas(b.mesh), 0);
  set_untangle_pass(pass_throws);
  // The error does not leave the driver: it comes back as 1, with its text already sent to the
  // message printer.
  EXPECT_EQ(untangle_by_optimisation(b.mesh, 3), 1);
  EXPECT_NE(g_printed.find("Untangling mesh by optimization\n"), std::string::npos);
  EXPECT_NE(g_printed.find("singular system in smoother\n"), std::string::npos);
  set_untangle_pass(pass_does_nothing);
  EXPECT_EQ(untangle_by_optimisation(b.mesh, 3), 0);
  // The second count equals the first: two passes, the relaxation grown by half twice.
  EXPECT_FLOAT_EQ(untangle_relaxation, 0.002f * 1.5f * 1.5f);
  // Null puts the driver's own pass back. The installed pass is shared state that outlives the
  // test, so a test that sets one has to end with this call.
  set_untangle_pass(nullptr);
  EXPECT_EQ(untangle_by_optimisation(b.mesh, 3, 0), 0);  // -nuntangle 0: no pass
  // The call starts from 0.002 again, so the growth from the run before does not carry over.
  EXPECT_FLOAT_EQ(untangle_relaxation, 0.002f);
}

TEST(Untangle, LinearProgramUntanglesAJitteredBlock) {
  captured_output out;
  tangled_block b;
  const int before = count_inverted_hexas(b.mesh);
  ASSERT_GT(before, 0);
  const vec3 corner = position(b.at(0, 0, 0));
  EXPECT_EQ(untangle_by_optimisation(b.mesh, 3), 0);
  EXPECT_EQ(count_inverted_hexas(b.mesh), 0);
  EXPECT_EQ(position(b.at(0, 0, 0)).dist(corner), 0.0);  // no marked element around it
  // at(2, 2, 2) is v[62], the sixty-third vertex created, and external numbers start at 1.
  EXPECT_EQ(b.at(2, 2, 2)->extnum(), 63);                // external numbers stay
}

// Each sweep walks every vertex and lets the callback pick those with a marked hexahedron around.
optsm_context* g_walk_context = nullptr;
// A pass takes no user pointer, so the context reaches the callback through g_walk_context, which
// must be created before the driver runs and stay alive until it returns.
int pass_walks_every_vertex(unstruct_mesh& mesh, int sweeps) {
  for (int s = 0; s < sweeps; ++s) (void)mesh.enumerate_vertices(untangle_vertex_cb, g_walk_context, 1);
  return 0;
}

// The driver steps only the vertices it lists once per pass; every sweep over all vertices must
// leave each vertex at the same bits (a vertex missed, one too many or another order would not),
// and the vertex marks the listing borrows as they were.
TEST(Untangle, ListedVerticesMoveAsASweepOverAllVerticesMovesThem) {
  captured_output out;
  // The fixed seed gives three identical meshes: one for the listing driver, one for the full
  // sweeps and one left alone to measure movement against.
  tangled_block listed, walked, start;
  ASSERT_GT(count_inverted_hexas(listed.mesh), 0);
  for (std::size_t i = 0; i < listed.v.size(); ++i) {
    // Marks 0 to 6 in turn make a mark that was cleared or overwritten show up in the comparison
    // below.
    listed.v[i]->set_mark(int(i % 7));
    walked.v[i]->set_mark(int(i % 7));
  }
  ASSERT_EQ(optsm_create(3, -1, -1, -1.0, &g_walk_context), 0);
  EXPECT_EQ(untangle_by_optimisation(listed.mesh, 3), 0);
  set_untangle_pass(pass_walks_every_vertex);
  EXPECT_EQ(untangle_by_optimisation(walked.mesh, 3), 0);
  set_untangle_pass(nullptr);
  (void)optsm_release(g_walk_context);
  g_walk_context = nullptr;
  int moved = 0;
  for (std::size_t i = 0; i < listed.v.size(); ++i) {
    const vec3 a = position(listed.v[i]), b = position(walked.v[i]);
    // The comparison is exact, since a different visiting order could still end within a
    // tolerance.
    EXPECT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << "vertex " << i;
    EXPECT_EQ(listed.v[i]->mark(), int(i % 7)) << "vertex " << i;
    if (a.dist(position(start.v[i])) > 0.0) ++moved;
  }
  // Without this check, two runs that moved nothing would pass.
  EXPECT_GT(moved, 0);
}

// The six axis neighbours of the origin with the eight octant triangles, oriented so that each
// corner tetrahedron (origin, triangle) is positive.
struct star {
  double neighbours[optsm_max_neighbours][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  int triangles[optsm_max_triangles][3];
  star() {
    int t = 0;
    for (int o = 0; o < 8; ++o) {
      int a = (o & 1) ? 1 : 0, b = (o & 2) ? 3 : 2, c = (o & 4) ? 5 : 4;
      // Mirroring one axis reverses the orientation, so octants with an odd number of negative
      // axes swap two corners. For o = 1 the triangle (1, 2, 4) becomes (2, 1, 4), that is +y, -x,
      // +z, whose determinant is +1.
      if (((o & 1) + ((o >> 1) & 1) + ((o >> 2) & 1)) % 2) std::swap(a, b);
      triangles[t][0] = a;
      triangles[t][1] = b;
      triangles[t][2] = c;
      ++t;
    }
  }
};

// Smallest signed volume, determinant over 6, of the tetrahedra from x to the star's triangles. In
// the regular star the origin gives 1/6; a negative result means x lies on the wrong side of at
// least one triangle.
double smallest_measure(const star& s, const double x[3]) {
  double best = 1e300;
  for (int i = 0; i < 8; ++i) {
    const int* t = s.triangles[i];
    const double* a = s.neighbours[t[0]];
    const double* b = s.neighbours[t[1]];
    const double* c = s.neighbours[t[2]];
    const double u[3] = {a[0] - x[0], a[1] - x[1], a[2] - x[2]}, v[3] = {b[0] - x[0], b[1] - x[1], b[2] - x[2]},
                 w[3] = {c[0] - x[0], c[1] - x[1], c[2] - x[2]};
    const double det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
    best = std::min(best, det / 6.0);
  }
  return best;
}

struct context_guard {
  optsm_context* c = nullptr;
  // A constructor cannot use ASSERT_EQ, which returns from the function, so a failure here is
  // recorded and the test goes on.
  context_guard() { EXPECT_EQ(optsm_create(3, -1, -1, -1.0, &c), 0); }
  ~context_guard() { (void)optsm_release(c); }
  context_guard(const context_guard&) = delete;
  context_guard& operator=(const context_guard&) = delete;
};

TEST(UntangleLp, SetUpDefaultsAndPatchCounts) {
  captured_output out;
  context_guard g;
  EXPECT_EQ(g.c->params->technique, 4);
  EXPECT_EQ(g.c->params->quality_id, -1);
  EXPECT_EQ(g.c->params->values_per_element, 4);
  EXPECT_DOUBLE_EQ(g.c->params->active_threshold, -0.017452391697363293);
  EXPECT_EQ(optsm_set_quality(g.c, 27), 0);
  EXPECT_EQ(optsm_set_threshold(g.c, 0.3), 0);
  EXPECT_DOUBLE_EQ(g.c->params->active_threshold, 0.3);
  EXPECT_EQ(g.c->params->values_per_element, 4);
  EXPECT_EQ(optsm_set_quality(g.c, 26), 0);
  // A threshold of -1 asks for the default of the quality in use: 0.5 for number 26, and the value
  // checked above for a fresh context.
  EXPECT_EQ(optsm_set_threshold(g.c, -1.0), 0);
  EXPECT_DOUBLE_EQ(g.c->params->active_threshold, 0.5);
  star s;
  const double x[3] = {0, 0, 0};
  EXPECT_EQ(patch_setup(6, 8, x, s.neighbours, s.triangles, g.c->patch, g.c->params), 0);
  // A closed triangulated surface has 2V - 4 triangles: 6 vertices need 8, so 7 is refused. Below,
  // 76 vertices come with the matching 148, which leaves the vertex limit as the cause of the
  // error.
  EXPECT_THROW((void)patch_setup(6, 7, x, s.neighbours, s.triangles, g.c->patch, g.c->params), GridbrickError);
  EXPECT_NE(g_printed.find("Number of incident vertices and elements are mismatched \n"), std::string::npos);
  EXPECT_THROW((void)patch_setup(76, 148, x, s.neighbours, s.triangles, g.c->patch, g.c->params), GridbrickError);
  EXPECT_NE(g_printed.find("Number of incident vertices exceeds 75\n"), std::string::npos);
}

// What set-up builds beside the patch: the tuning defaults, the installed quality functions, the
// quality-measure catalogue, the statistics and spare blocks, and the max-min state; patch_setup
// clears the values and counters a method would read.
TEST(UntangleLp, SetUpBuildsTheCatalogueAndInstallsTheFunctions) {
  captured_output out;
  context_guard g;
  const optsm_params& p = *g.c->params;
  EXPECT_EQ(p.tuning_ints[0], 0);
  EXPECT_EQ(p.tuning_ints[1], -1);
  EXPECT_EQ(p.tuning_ints[2], 20);
  EXPECT_EQ(p.tuning_reals[0], 1e-10);
  EXPECT_EQ(p.tuning_reals[1], 3e-5);
  EXPECT_EQ(p.tuning_reals[3], 1e-6);
  EXPECT_EQ(p.previous_minimum, 1e300);
  EXPECT_EQ(p.value_2d, &tri_corner_sines);
  EXPECT_EQ(p.gradient_2d, &tri_corner_sines_grad);
  EXPECT_EQ(p.value_3d, &tet_corner_scaled_jacobians);
  EXPECT_EQ(p.gradient_3d, &tet_corner_scaled_jacobians_grad);
  ASSERT_NE(g.c->catalogue, nullptr);
  ASSERT_EQ(g.c->catalogue->count, 10);
  const struct {
    const char* name;
    int dimension;
    double reference;
  } rows[10] = {{"Triangle Area", 2, 0},    {"Angle", 2, 60},          {"Deviation from Equil", 2, 0},
                {"Scaled Jacobian", 2, 0.86}, {"Condition Number", 2, 1}, {"Tet Area", 3, 0},
                {"Dihedral Angle", 3, 72},  {"Scaled Jacobian", 3, 0.86}, {"Edge Length/Volume", 3, 0.1},
                {"Condition Number", 3, 1}};
  for (int i = 0; i < 10; ++i) {
    const quality_measure_entry& e = g.c->catalogue->rows[i];
    EXPECT_STREQ(e.name, rows[i].name) << i;
    EXPECT_EQ(e.dimension, rows[i].dimension) << i;
    EXPECT_EQ(e.reference, rows[i].reference) << i;
    // The extremes start reversed so that the first recorded value replaces both.
    EXPECT_EQ(e.smallest, 1e300) << i;
    EXPECT_EQ(e.largest, -1e300) << i;
  }
  ASSERT_NE(g.c->statistics, nullptr);
  EXPECT_EQ(g.c->statistics->first, 0);
  EXPECT_NE(g.c->spare, nullptr);
  free_vertex_patch* patch = g.c->patch;
  ASSERT_NE(patch->maxmin, nullptr);
  ASSERT_NE(patch->spare_values, nullptr);
  EXPECT_EQ(patch->maxmin->dimension, 3);
  EXPECT_EQ(patch->maxmin->n_values, 1050);
  EXPECT_EQ(patch->n_values, 1050);
  for (double v : patch->spare_values->slots) ASSERT_EQ(v, 0.0);
  // The fields are filled first, otherwise the zeros seen after patch_setup could be left over
  // from creation.
  for (double& v : patch->start_values) v = 7.0;
  patch->step_counters[0] = patch->step_counters[1] = 3;
  patch->maxmin->active.num_active = 5;
  star s;
  const double x[3] = {0, 0, 0};
  ASSERT_EQ(patch_setup(6, 8, x, s.neighbours, s.triangles, patch, g.c->params), 0);
  // 8 elements with 4 values each make 32; the check below covers these slots and not the rest of
  // the array.
  EXPECT_EQ(patch->n_values, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(patch->start_values[i], 0.0) << i;
  EXPECT_EQ(patch->step_counters[0] + patch->step_counters[1], 0);
  EXPECT_EQ(patch->maxmin->active.num_active, 0);
  // A 2-D context keeps the triangle slots' defaults and still takes four values per element.
  optsm_context* c2 = nullptr;
  // This context has no guard, so it is released by hand at the end.
  ASSERT_EQ(optsm_create(2, -1, 6, -1.0, &c2), 0);
  EXPECT_EQ(c2->patch->dimension, 2);
  EXPECT_EQ(c2->patch->maxmin->dimension, 2);
  EXPECT_EQ(c2->params->values_per_element, 4);
  EXPECT_EQ(c2->params->value_2d, &tri_corner_sines);
  EXPECT_EQ(c2->params->active_threshold, 0.25);
  EXPECT_EQ(optsm_release(c2), 0);
}

TEST(UntangleLp, RegularStarIsDegeneratePerturbedOneReachesItsBestMeasure) {
  captured_output out;
  context_guard g;
  star s;
  // x starts outside the star, beyond the neighbour at (1, 0, 0), so some tetrahedra are inverted.
  double x[3] = {1.5, 0.2, -0.1};
  ASSERT_EQ(patch_setup(6, 8, x, s.neighbours, s.triangles, g.c->patch, g.c->params), 0);
  int degenerate = 0;
  ASSERT_EQ(lp_untangle(g.c->patch, &degenerate), 0);
  // On the symmetric star the program is reported as degenerate through the flag, not the return
  // code, and the free vertex stays where it was.
  EXPECT_EQ(degenerate, 1);
  EXPECT_EQ(g.c->patch->free_position[0], 1.5);
  const double moved[6][3] = {{1.1, 0.05, -0.02}, {-0.9, 0.1, 0.03}, {0.04, 1.2, 0.1},
                              {-0.06, -0.8, 0.02}, {0.1, -0.05, 1.05}, {-0.03, 0.07, -0.95}};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 3; ++k) s.neighbours[i][k] = moved[i][k];
  // Makes sure the start is tangled, so that a positive t later is the solver's work.
  ASSERT_LT(smallest_measure(s, x), 0.0);
  ASSERT_EQ(patch_setup(6, 8, x, s.neighbours, s.triangles, g.c->patch, g.c->params), 0);
  double t = 0.0;
  ASSERT_EQ(lp_untangle(g.c->patch, &degenerate, &t), 0);
  EXPECT_EQ(degenerate, 0);
  EXPECT_GT(t, 0.0);
  // t is the optimum of the program, the largest value the smallest volume can reach, and it must
  // equal the volume recomputed independently at the new position.
  EXPECT_NEAR(smallest_measure(s, g.c->patch->free_position), t, 1e-12);
  // Only the neighbours enter the program.
  double other[3] = {-0.3, 0.4, 0.2};
  ASSERT_EQ(patch_setup(6, 8, other, s.neighbours, s.triangles, g.c->patch, g.c->params), 0);
  double t2 = 0.0;
  ASSERT_EQ(lp_untangle(g.c->patch, &degenerate, &t2), 0);
  EXPECT_NEAR(t2, t, 1e-12);
}

TEST(UntangleLp, CoincidentNeighboursEndInTheMismatchError) {
  captured_output out;
  context_guard g;
  star s;
  // Neighbour 5 becomes a copy of neighbour 4. Dropping the duplicate leaves 5 vertices, which
  // call for 6 triangles by 2V - 4, but 8 remain, so the set-up fails.
  for (int k = 0; k < 3; ++k) s.neighbours[5][k] = s.neighbours[4][k];
  double x[3] = {0, 0, 0};
  ::testing::internal::CaptureStdout();
  EXPECT_THROW((void)untangle_patch(6, 8, x, s.neighbours, s.triangles, g.c), GridbrickError);
  const std::string stdout_text = ::testing::internal::GetCapturedStdout();
  // This message goes to stdout directly, the next one through the redirected printer, hence two
  // captures.
  EXPECT_NE(stdout_text.find("Problems eliminating identical vertex; num_incident_vtx 5 and num_tri 8\n"), std::string::npos);
  EXPECT_NE(g_printed.find("Number of incident vertices and elements are mismatched \n"), std::string::npos);
}

int pass_breaks_an_invariant(unstruct_mesh&, int) {
  // The condition is false on purpose and raises invariant_error, a type the driver does not turn
  // into a return value as it does with smoothing errors.
  GB_ASSERT(1 + 1 == 3);
  return 0;
}

TEST(SmoothingError, UntanglingLetsABrokenInvariantThrough) {
  captured_output out;
  tangled_block b;  // a pass runs only while hexahedra are inverted
  set_untangle_pass(pass_breaks_an_invariant);
  EXPECT_THROW((void)untangle_by_optimisation(b.mesh, 2), invariant_error);
  set_untangle_pass(nullptr);
}

}  // namespace
}  // namespace gridbrick
