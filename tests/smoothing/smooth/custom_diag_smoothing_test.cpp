// Surface smoothing on the custom quality of the smooth command's "custom_diag" terms: the terms
// rate the shell for one run and the earlier custom quality comes back afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quality/custom_quality.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smooth/shell_fixture.h"

namespace gridbrick {
namespace {

// Runs the smooth command on the mesh with the given custom terms and returns its result code. The
// target mesh pointer is global, so it is set just for the call.
int run_custom_smooth(std_mesh& mesh, const std::vector<std::string>& terms) {
  std::vector<std::string> words = {"smooth", "0.3", "5", "custom_diag"};
  std::string specs;
  // Braces group the words of one term, and all terms travel in a single argument: two terms a and
  // b become "{a} {b} ".
  for (const std::string& t : terms) specs += "{" + t + "} ";
  words.push_back(specs);
  std::vector<char*> argv;
  // These pointers refer to the strings in words, which must not grow or change from here on.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  smooth_target_mesh = &mesh;
  const int rc = smooth(int(words.size()), argv.data(), nullptr, &shell_capture);
  smooth_target_mesh = nullptr;
  // The mesh belongs to the caller's local shell, so the queues kept for it are dropped before
  // that shell goes away.
  remove_mesh_queues(&mesh);
  return rc;
}

// Whether any custom term set is installed.
bool custom_set_installed() { return custom_quality_metric(nullptr, 0, nullptr, nullptr) == 1; }

// The custom quality set outlives a single test, so it is cleared before and after each one. The
// wall model is loaded first because the tests smooth their shells with it in place.
class CustomDiagSmoothing : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_log().clear();
    custom_quality_reset();
    ASSERT_EQ(load_model(square_wall_path()), 0) << shell_log();
  }
  void TearDown() override {
    custom_quality_reset();
    pj_delete_model(0);
  }
};

TEST_F(CustomDiagSmoothing, TheTermsRateTheShellForOneRunOnly) {
  flat_shell s(12, 0.35, 11);
  const shell_stats before = stats_of(s.mesh);
  ASSERT_EQ(before.flipped, 0);
  // Starting with no set installed gives the last check its meaning: a set found after the run
  // could only have come from the command.
  ASSERT_FALSE(custom_set_installed());
  ASSERT_EQ(run_custom_smooth(s.mesh, {"Quality TRI_3 acc_min 0.05 acc_max 1 des_min 0.5 des_max 1 ideal 1",
                                       "Quality QUAD_4 acc_min 0.05 acc_max 1 des_min 0.5 des_max 1 ideal 1"}),
            0)
      << shell_log();
  EXPECT_NE(shell_log().find("smooth surface elements"), std::string::npos) << shell_log();
  const shell_stats after = stats_of(s.mesh);
  EXPECT_EQ(after.flipped, 0);
  // The worst triangle has to improve strictly, so a run that accepts the terms but moves nothing
  // fails here.
  EXPECT_GT(after.worst_tri, before.worst_tri) << shell_log();
  EXPECT_FALSE(custom_set_installed()) << "the run's terms are taken away again";
}

TEST_F(CustomDiagSmoothing, ATermWithoutSuchAMetricStopsTheRunAndRestoresTheEarlierTerms) {
  // A set installed before the command stays the current one.
  ASSERT_EQ(custom_quality_add_term("Quality", 8, 0.5, 1, 1, 0.05, 1, 0), 0);
  ASSERT_TRUE(custom_set_installed());
  flat_shell s(6, 0.2, 3);
  const std::vector<base_vertex*> nodes = all_vertices(s.mesh);
  std::vector<vec3> start;
  // Positions are copied before the run, since the vertices themselves would show any move.
  for (base_vertex* v : nodes) start.push_back(v->position());
  EXPECT_EQ(run_custom_smooth(s.mesh, {"Nonsense TRI_3 acc_min 0.05 acc_max 1 des_min 0.5 des_max 1 ideal 1"}), 1);
  EXPECT_NE(shell_log().find("error setting metric"), std::string::npos) << shell_log();
  // The comparison is exact, without tolerance, because a run stopped by a bad term must not have
  // started moving nodes.
  for (std::size_t k = 0; k < nodes.size(); ++k) EXPECT_EQ(nodes[k]->position().pt[0], start[k].pt[0]);
  ASSERT_TRUE(custom_set_installed());
  const char* metric = nullptr;
  double range_min, acc_min, des_min, ideal, des_max, acc_max, range_max;
  // Reads back the first term for element number 8, the one installed above. The metric name tells
  // the two sets apart, since both use 0.5 for des_min.
  ASSERT_EQ(custom_quality_get_term(8, 0, &metric, &range_min, &acc_min, &des_min, &ideal, &des_max, &acc_max,
                                    &range_max),
            0);
  EXPECT_STREQ(metric, "Quality");
  EXPECT_DOUBLE_EQ(des_min, 0.5);
}

}  // namespace
}  // namespace gridbrick
