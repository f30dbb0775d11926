// define_curve with an unstruct_curve section that names a domain file: the BAR_2 elements of
// the file become the curve, which then takes the command's options and answers projections.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_projection.h"
#include "geometry/model.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "utils/family_table.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {


// Each test gets a fresh current model, an empty family table and a small domain file written by
// SetUp. The tests then pass command words and a data line through run(), and check both the text
// gathered in g_out and the resulting model state.
class CurveDomain : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    pj_set_current_model(pj_new_model());
    g_out.clear();
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/bars.uns";
    df_handle h = df_open(path_.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
    ASSERT_GE(h, 0) << df_last_error();
    // The nodes form an L: (0,0,0), (1,0,0), (2,0,0), then up to (2,2,0).
    const double xyz[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 2, 0};
    ASSERT_EQ(df_write_nodes(h, 4, xyz), 0) << df_last_error();
    const int bars[] = {1, 0, 1, 1, 2, 1, 1, 2, 3};  // per bar: pid, then its two nodes
    ASSERT_GE(df_write_element_block(h, 3, bars, BAR_2), 0) << df_last_error();
    // The file is closed here because the command later opens it by path.
    ASSERT_EQ(df_close(h), 0) << df_last_error();
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  // Runs define_curve with the options and one data line.
  int run(std::vector<std::string> words, const std::string& data, int define = 1) {
    std::vector<char*> argv;
    // The pointers refer to the strings inside words, which is taken by value so they are writable
    // and last until the command returns.
    for (std::string& w : words) argv.push_back(w.data());
    FILE* in = fmemopen(const_cast<char*>(data.data()), data.size(), "r");
    int r = define ? define_curve_command(static_cast<int>(argv.size()), argv.data(), in, capture)
                   : define_curve_parse_only(static_cast<int>(argv.size()), argv.data(), in, capture);
    std::fclose(in);
    return r;
  }
  scratch_directory scratch_{"curve_domain_test"};
  std::string dir_, path_;
};

TEST_F(CurveDomain, BarsOfADomainFileBecomeACurveWithTheCommandsOptions) {
  ASSERT_EQ(run({"define_curve", "family", "RIM", "tetra_size", "0.25", "name", "rim"},
                "unstruct_curve " + path_ + "\n"),
            0);
  int id = pj_curve_index("rim");
  ASSERT_GE(id, 0) << g_out;
  auto* c = static_cast<mesh_curve*>(pj_curve(id));
  // Nodes shared by neighbouring bars count once, so three bars give 4 points, not 6.
  EXPECT_EQ(c->n_pnts, 4);
  EXPECT_EQ(c->root.n_edges, 3);
  // 0.25 is exact in binary floating point, so plain equality holds.
  EXPECT_EQ(c->max_size, 0.25f);
  EXPECT_STREQ(family_name(c->family), "RIM");
  EXPECT_TRUE(c->search_ready);
  double p[3] = {2.5, 1.0, 0.0}, out[3], tan[3];
  int got = -1;
  // The point is 0.5 from the upright bar at x = 2, within the 1.0 passed, and its foot is (2, 1,
  // 0).
  ASSERT_EQ(pj_project_to_curves(p, 1.0, out, tan, &got, nullptr), 1);
  EXPECT_EQ(got, id);
  EXPECT_NEAR(out[0], 2.0, 1e-12);
  EXPECT_NEAR(out[1], 1.0, 1e-12);
}

TEST_F(CurveDomain, AMissingDomainFileDefinesNothingAndParseOnlyNeverOpensIt) {
  std::string missing = dir_ + "/none.uns";
  // The command returns 0 even here, so the failure shows only in the output and the absent curve.
  EXPECT_EQ(run({"define_curve", "name", "lost"}, "unstruct_curve " + missing + "\n"), 0);
  EXPECT_NE(g_out.find("error defining curve lost"), std::string::npos) << g_out;
  EXPECT_EQ(pj_curve_index("lost"), -1);
  EXPECT_EQ(pj_n_curves(), 0);
  // Clearing drops the first run's error, so the empty check below covers the parse-only run
  // alone.
  g_out.clear();
  EXPECT_EQ(run({"define_curve", "name", "lost"}, "unstruct_curve " + missing + "\n", 0), 0);
  EXPECT_EQ(g_out, "");
  EXPECT_EQ(pj_n_curves(), 0);
}

}  // namespace
}  // namespace gridbrick
